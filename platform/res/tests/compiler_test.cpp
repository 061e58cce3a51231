// The compiler: diagnostics, what it writes (read back through the listing
// and the format's decoders), manifests and the command line.
#include "ntx_res_format.h"
#include "ntx_res_views.h"
#include "ntxrc.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

using namespace res;
using restest::Scratch;

namespace {

// A compiled bundle, copied to aligned memory and opened.
struct Opened {
    // Four-byte words give the bundle its alignment. The size rounds up, so 53 bytes take 14 words
    // and the zeroed tail pads the last one. Being declared before the bundle, the buffer is also
    // destroyed after it.
    std::vector<uint32_t> words;
    fmt::Bundle bundle;
    explicit Opened(const std::vector<uint8_t>& bytes) : words((bytes.size() + 3) / 4) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
        std::string why;
        // Open gets the true byte count, not the padded one. EXPECT is used because gtest's ASSERT
        // macros return from the function and can't be used in a constructor; a failed open
        // therefore doesn't stop the test here.
        EXPECT_TRUE(bundle.Open(words.data(), bytes.size(), &why)) << why;
    }
};

// One script and the single diagnostic it must produce. The severity at the end of the position
// text also tells the loop whether the compile should succeed.
struct DiagCase {
    const char* label;
    const char* script;
    // Files placed beside the script before it is compiled, keyed by name. Empty when the script
    // needs none, or when a missing file is the point of the case.
    std::map<std::string, std::vector<uint8_t>> files;
    // Matched as a prefix once the scratch folder is cut off. Ending in the severity pins the
    // whole column: ":3:5: error" can't match column 53.
    const char* where;  // "a.ntxr:3:5: error"
    // Matched anywhere in the formatted line, so a fragment of the message is enough.
    const char* what;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(CompilerDiagnostics, ReportFileLineAndColumn) {
    // An 8x8 image at 8 bits needs 64 bytes of pixels. Cutting ten bytes off the end leaves the
    // headers in place, so the error has to come from comparing the announced size with the real
    // one.
    std::vector<uint8_t> shortBmp = restest::MakeBmp(8, 8, 8, 256);
    shortBmp.resize(shortBmp.size() - 10);
    // Positions count from 1 and point at the offending token. In "  style WS_POPUP | WS_NOSUCH"
    // the unknown name starts at column 20. A duplicate is reported at its second definition, a
    // missing string at the token found in its place, and an include cycle in the file that closes
    // it. The byte-order mark takes no columns, so the statement after it is still at 1:1.
    const DiagCase cases[] = {
        {"duplicate id", "strings {\n    1 \"a\"\n    1 \"b\"\n}\n", {}, "a.ntxr:3:5: error", "duplicate string 1"},
        {"same id, other kind is fine; duplicate menu is not", "menu 1 { item \"a\" 5 }\nstrings { 1 \"x\" }\nmenu 1 { item \"b\" 6 }\n",
         {}, "a.ntxr:3:1: error", "duplicate menu 1"},
        {"unknown style", "dialog 1 {\n  style WS_POPUP | WS_NOSUCH\n}\n", {}, "a.ntxr:2:20: error",
         "unknown symbol 'WS_NOSUCH'"},
        {"items on an edit", "dialog 1 {\n  edit 10 at 0 0 10 10 items { \"x\" }\n}\n", {}, "a.ntxr:2:24: error",
         "'items' is allowed on listbox and combobox only"},
        {"image on a text", "dialog 1 {\n  ltext 5 \"x\" at 0 0 40 8 image 3\n}\n", {}, "a.ntxr:2:27: error",
         "'image' is allowed on"},
        {"duplicate control id",
         "dialog 1 {\n  rect 0 0 100 100\n  pushbutton 5 \"A\" at 0 0 20 10\n  pushbutton 5 \"B\" at 0 20 20 10\n}\n", {},
         "a.ntxr:4:3: error", "duplicate control id 5"},
        {"coordinate too large", "dialog 1 {\n  ltext -1 \"x\" at 0 40000 10 8\n}\n", {}, "a.ntxr:2:21: error",
         "coordinate 40000 outside 0..32767"},
        {"negative coordinate", "dialog 1 {\n  ltext -1 \"x\" at -4 0 10 8\n}\n", {}, "a.ntxr:2:19: error",
         "coordinate -4 outside"},
        {"id out of range", "strings { 70000 \"x\" }\n", {}, "a.ntxr:1:11: error", "string id 70000 outside 1..65535"},
        {"missing asset", "bitmap 1 \"nope.bmp\"\n", {}, "a.ntxr:1:10: error", "cannot read bitmap nope.bmp"},
        {"not a wave", "wave \"RingIn\" \"w.wav\"\n", {{"w.wav", bytesOf("hello, not a wave file")}}, "a.ntxr:1:15: error",
         "not a RIFF/WAVE file"},
        {"truncated BMP", "bitmap 2 \"t.bmp\"\n", {{"t.bmp", shortBmp}}, "a.ntxr:1:10: error", "truncated BMP"},
        {"include cycle", "include \"b.ntxr\"\n", {{"b.ntxr", bytesOf("strings { 1 \"x\" }\ninclude \"a.ntxr\"\n")}},
         "b.ntxr:2:1: error", "include cycle"},
        {"invalid UTF-8", "strings {\n  1 \"caf\\xC3(\"\n}\n", {}, "a.ntxr:2:5: error", "not valid UTF-8"},
        {"zero byte", "strings { 1 \"a\\x00b\" }\n", {}, "a.ntxr:1:15: error", "cannot hold a zero byte"},
        {"syntax error", "strings {\n  1 \"a\"\n  2\n}\n", {}, "a.ntxr:4:1: error", "expected a string, found '}'"},
        {"unterminated string", "strings {\n  1 \"abc\n}\n", {}, "a.ntxr:2:5: error", "unterminated string"},
        {"unknown statement", "strings { 1 \"a\" }\nstring { 2 \"b\" }\n", {}, "a.ntxr:2:1: error",
         "unknown statement 'string'"},
        {"byte-order mark skipped", "\xEF\xBB\xBFstring { 2 \"b\" }\n", {}, "a.ntxr:1:1: error", "unknown statement 'string'"},
        {"unknown control kind", "dialog 1 {\n  button 1 \"x\" at 0 0 10 10\n}\n", {}, "a.ntxr:2:3: error",
         "unknown dialog attribute or control kind 'button'"},
        {"empty string", "strings {\n  1 \"\"\n}\n", {}, "a.ntxr:2:5: warning", "is empty: it reads as missing"},
        {"text wider than its control", "dialog 1 {\n  rect 0 0 100 50\n  ltext -1 \"A rather long label\" at 0 0 20 8\n}\n",
         {}, "a.ntxr:3:3: warning", "needs more than its width of 20"},
        {"control outside the dialog", "dialog 1 {\n  rect 0 0 50 50\n  ltext -1 \"x\" at 40 0 20 8\n}\n", {},
         "a.ntxr:3:3: warning", "outside the dialog rectangle"},
        {"overlapping tab stops",
         "dialog 1 {\n  rect 0 0 100 100\n  edit 1 at 0 0 50 12\n  edit 2 at 40 5 50 12\n}\n", {}, "a.ntxr:4:3: warning",
         "overlaps control 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps one case's files from satisfying another, which the
        // missing-asset case depends on.
        Scratch s;
        for (const auto& [name, bytes] : c.files) s.Write(name, bytes);
        res::rc::Result r = s.Compile(c.script);
        bool found = false;
        for (const auto& d : r.diagnostics) {
            std::string f = d.Format();
            // Strips the folder and its slash: with a folder "/tmp/s1", eight characters go and
            // "a.ntxr:3:5: error..." remains. This expects each diagnostic to start with a path in
            // the scratch folder; substr throws if the text is shorter than the cut.
            std::string rel = f.substr(s.dir().string().size() + 1);
            // rfind with position 0 is a starts-with test. Other diagnostics may appear as well;
            // one that matches both texts is enough.
            if (rel.rfind(c.where, 0) == 0 && rel.find(c.what) != std::string::npos) found = true;
        }
        EXPECT_TRUE(found) << r.Messages();
        // Error cases must fail the compile, while warning cases must still succeed.
        bool error = std::strstr(c.where, "error") != nullptr;
        EXPECT_EQ(r.ok, !error) << r.Messages();
        if (!error) {
            // The same script is compiled again with warnings promoted, so a diagnostic that is
            // only a warning must now make the result fail.
            EXPECT_FALSE(s.Compile(c.script, {}, true).ok) << "--werror fails on the warning";
        }
    }
}

TEST(CompilerOutput, EveryKindReadsBack) {
    Scratch s;
    // The three defines cover a plain decimal, a parenthesised number and a hexadecimal one
    // followed by a line comment. They reach the listing as 220, 1114 and 2000.
    s.Write("resource.h", "#pragma once\n#define IDD_MIXER 220\n#define IDC_LINES  (1114)\n#define IDS_NAME 0x7D0 // 2000\n");
    s.Write("i16.png", restest::MakePng(16, 16, 4));
    s.Write("i32.png", restest::MakePng(32, 32, 4));
    s.Write("c.png", restest::MakePng(32, 32, 0));
    s.Write("ring.wav", restest::MakeWave(10));
    s.Write("blob.bin", std::string("\x01\x02\x03", 3));
    // Covers constant arithmetic (ID_PLAY + 1 gives 33001), adjacent strings joined into one, and
    // "not" removing a default style bit. The name "#23203" becomes the number 23203, while
    // "RingIn" is stored in capitals.
    const char* script = R"R(include "resource.h"
define ID_PLAY 33000
strings {
    IDS_NAME "Line\t1\n" "(\"x\")"
    ID_PLAY + 1 "Play\nPlay the sound"
}
dialog IDD_MIXER {
    rect 0 0 220 140  caption "Speaker lines"  font 8 "Sans" weight 700 italic
    style DS_MODALFRAME | WS_POPUP | WS_CAPTION
    menu 404
    ltext     -1   "Mixer:"            at 7 9 40 8
    combobox  1112                     at 50 7 163 80  items { "(no mixer)" "Line in" }
    listbox   IDC_LINES                at 7 26 206 86  style LBS_OWNERDRAWFIXED | not WS_TABSTOP
    iconstatic 1200                    at 7 120 20 20  image 406
    control "GXWND" 1300 ""            at 30 118 60 20 exstyle WS_EX_CLIENTEDGE
    defpushbutton IDOK "OK"            at 109 119 50 14
}
menu 404 {
    popup "&File" {
        item "&Play\tCtrl+P" ID_PLAY default
        separator
        popup "&More" { item "&Deep" 33001 checked grayed }
    }
    item "&Help" 33002 break disabled
}
accelerators 405 { "p" ID_PLAY virtkey ctrl  "?" 33002  VK_F1 33002 virtkey shift alt noinvert }
toolbar 415 size 16 15 { ID_PLAY separator 33001 }
icon 406 "i16.png" "i32.png"
cursor "#23203" "c.png" hotspot 3 4
wave "RingIn" "ring.wav"
data 7 type "BLOB" "blob.bin"
data "Raw" "blob.bin"
version { fileversion 1 2 3 4  productversion 5 6 7 8  filetype dll  value "ProductName" "Telvix" " Phone" }
)R";
    res::rc::Result r = res::rc::Compile({s.Write("a.ntxr", script)}, {});
    ASSERT_TRUE(r.ok) << r.Messages();
    Opened o(r.bundle);
    // The listing doesn't follow script order: the menu comes before the dialog and the wave is
    // last. Styles include bits the script doesn't spell out: the dialog's font adds DS_SETFONT
    // (0x40), turning 0x80C00080 into 0x80C000C0, and controls gain WS_CHILD and WS_VISIBLE
    // (0x50000000). The virtual key "p" reads back as 0x50, capital P, and a toolbar separator as
    // 0.
    EXPECT_EQ(fmt::Dump(o.bundle), R"R(menu 404
  popup "&File"
    item "&Play\tCtrl+P" 33000 default
    separator
    popup "&More"
      item "&Deep" 33001 checked grayed
  item "&Help" 33002 disabled break
dialog 220 rect 0 0 220 140 style 0x80C000C0 caption "Speaker lines" font 8 "Sans" weight 700 italic menu 404
  static -1 "Mixer:" at 7 9 40 8 style 0x50020000
  combobox 1112 "" at 50 7 163 80 style 0x50210003 items { "(no mixer)" "Line in" }
  listbox 1114 "" at 7 26 206 86 style 0x50000010
  static 1200 "" at 7 120 20 20 style 0x50000003 image 406
  control "GXWND" 1300 "" at 30 118 60 20 style 0x50000000 exstyle 0x200
  button 1 "OK" at 109 119 50 14 style 0x50010001
string 2000 "Line\t1\n(\"x\")"
string 33001 "Play\nPlay the sound"
accelerators 405
  key 0x50 id 33000 virtkey ctrl
  key 0x3F id 33002
  key 0x70 id 33002 virtkey shift alt noinvert
data "RAW" size 3
cursor 23203 32x32 hotspot 3 4
icon 406 16x16 32x32
version 1 fileversion 1 2 3 4 productversion 5 6 7 8 filetype dll
  value "ProductName" "Telvix Phone"
toolbar 415 size 16 15: 33000 0 33001
data type "BLOB" 7 size 3
wave "RINGIN" size 64
)R");
    // The dependencies name the header and every asset.
    std::string deps;
    // Keeps the part after the last slash. Without a slash, npos + 1 wraps to 0 and the whole path
    // is kept.
    for (const auto& d : r.dependencies) deps += d.substr(d.rfind('/') + 1) + " ";
    // The order is the script, its include, then assets as the statements use them. blob.bin
    // appears twice because two data statements read it; the list isn't deduplicated.
    EXPECT_EQ(deps, "a.ntxr resource.h i16.png i32.png c.png ring.wav blob.bin blob.bin ");
}

TEST(CompilerOutput, BmpIsKeptByteForByte) {
    Scratch s;
    std::vector<uint8_t> bmp = restest::MakeBmp(5, 3, 8, 256);
    s.Write("p.bmp", bmp);
    res::rc::Result r = s.Compile("bitmap 103 \"p.bmp\"\n");
    ASSERT_TRUE(r.ok) << r.Messages();
    Opened o(r.bundle);
    fmt::Entry e;
    ASSERT_TRUE(o.bundle.Find(fmt::kBitmap, "", 103, "", &e));
    // The resource is the file without its 14-byte BITMAPFILEHEADER. Comparing whole vectors
    // checks the length too, so lost row padding or palette entries would show.
    EXPECT_EQ(std::vector<uint8_t>(e.data, e.data + e.size), std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
}

TEST(CompilerOutput, PalettedPngKeepsItsIndexes) {
    Scratch s;
    s.Write("p.png", restest::MakePng(5, 3, 16));
    s.Write("rgb.png", restest::MakePng(4, 2, 0));
    res::rc::Result r = s.Compile("bitmap 1 \"p.png\"\nbitmap 2 \"rgb.png\"\n");
    ASSERT_TRUE(r.ok) << r.Messages();
    Opened o(r.bundle);
    fmt::Entry e;
    Dib dib;
    ASSERT_TRUE(o.bundle.Find(fmt::kBitmap, "", 1, "", &e));
    ASSERT_TRUE(DecodeDib(o.bundle, e, &dib));
    // Sixteen colours would fit in 4 bits, but the image is stored at 8 bits per pixel with a
    // palette of just 16 entries.
    EXPECT_EQ(dib.info.bitCount, 8);
    EXPECT_EQ(dib.info.colors, 16u);
    EXPECT_FALSE(dib.info.topDown);
    for (int i = 0; i < 16; ++i) {  // palette as BGR0
        // The palette follows the 40-byte info header, four bytes an entry. Blue is byte 0 and red
        // byte 2, so entry 15 must hold 105 and 45.
        EXPECT_EQ(dib.data[40 + 4 * i], uint8_t(i * 7));
        EXPECT_EQ(dib.data[40 + 4 * i + 2], uint8_t(i * 3));
    }
    // Five one-byte pixels are padded to a multiple of four, hence 8 bytes a row.
    const int stride = 8;
    // Rows are stored bottom-up, so row y lies at (2 - y) * stride. Pixel (4, 2) is in the first
    // stored row at offset 4 and must hold index 6.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(dib.data[dib.info.bitsOffset + (2 - y) * stride + x], (x + y) % 16) << x << "," << y;

    ASSERT_TRUE(o.bundle.Find(fmt::kBitmap, "", 2, "", &e));
    ASSERT_TRUE(DecodeDib(o.bundle, e, &dib));
    // Without a palette, four pixels of three bytes make a 12-byte row that needs no padding. The
    // pixel checked below is therefore 12 + 9 = 21 bytes into the bits.
    EXPECT_EQ(dib.info.bitCount, 24);
    // Pixel (3, 0) is RGB (3, 0, 200): the last row, stored as BGR.
    const uint8_t* px = dib.data + dib.info.bitsOffset + 1 * 12 + 3 * 3;
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 3);
}

TEST(Manifest, EachRequirementMetAndMissed) {
    Scratch s;
    s.Write("b8.bmp", restest::MakeBmp(4, 4, 8, 256));
    s.Write("b24.bmp", restest::MakeBmp(4, 4, 24, 0));
    s.Write("i16.png", restest::MakePng(16, 16, 2));
    s.Write("i32.png", restest::MakePng(32, 32, 2));
    s.Write("ring.wav", restest::MakeWave(4));
    // Shared by all the cases. String 14 is left out and string 15 is empty on purpose: the first
    // must be reported as missing, the second as empty. The empty one is a warning at most, so the
    // script itself still compiles.
    const std::string script = R"R(
strings {
    10 "%d calls, %d minutes"
    11 "Delete the mailbox %1?"
    12 "%s: %lu bytes (%-3d%%)"
    13 "Plain"
    15 ""
}
dialog 220 {
    combobox 1112 at 50 7 163 80 items { "(no mixer)" }
    listbox 1114 at 7 26 206 86
    autoradio 1081 "A" at 0 0 20 10
    autocheckbox 1082 "B" at 0 20 20 10
    ltext -1 "c" at 0 40 10 8
    control "GXWND" 19081 "" at 0 60 10 10
}
bitmap 103 "b8.bmp"
bitmap 104 "b24.bmp"
icon 406 "i16.png" "i32.png"
menu 404 { popup "&File" { item "&Open" 33034 } item "E&xit" 33033 }
accelerators 405 { "A" 33034 virtkey }
toolbar 415 size 16 15 { 33034 }
wave "RingIn" "ring.wav"
)R";
    struct Case {
        const char* manifest;
        const char* error;  // nullptr: met
    };
    // Requirements are compared by meaning, not spelling. String 12 reduces to "%s %lu %d %%", so
    // asking for %u instead of %lu fails. Both auto buttons count as "button", and the class
    // "gxwnd" and the wave "ringin" match whatever their case.
    const Case cases[] = {
        {"require string 10 expect \"%d %d\"", nullptr},
        {"require string 10 expect \"%d %s\"", "string 10: conversions \"%d %d\" differ from the required \"%d %s\""},
        {"require string 11 expect \"%1\"", nullptr},
        {"require string 13 expect \"%1\"", "string 13: conversions \"\" differ"},
        {"require string 12 expect \"%s %lu %d %%\"", nullptr},
        {"require string 12 expect \"%s %u %d %%\"", "differ"},
        {"require strings 10..13", nullptr},
        {"require strings 10..14", "string 14 is missing"},
        {"require string 15", "string 15 is empty"},
        {"require dialog 220 { 1112 combobox items 1; 1114 listbox; 1081..1082 button; 19081 \"gxwnd\" }", nullptr},
        {"require dialog 220 { 1114 combobox }", "dialog 220 control 1114 is of another kind"},
        {"require dialog 220 { 1112 combobox items 2 }", "has 1 items, not 2"},
        {"require dialog 220 { 1083 any }", "dialog 220 control 1083 is missing"},
        {"require dialog 221", "dialog 221 is missing"},
        {"require bitmap 103 dib 8 palette 256", nullptr},
        {"require bitmap 104 dib 8 palette 256", "bitmap 104 has 24 bits per pixel, not 8"},
        {"require icon 406 sizes 16 32", nullptr},
        {"require icon 406 sizes 16 48", "icon 406 has no 48x48 image"},
        {"require menu 404 { 33034 33033 }", nullptr},
        {"require menu 404 { 33035 }", "menu 404 command 33035 is missing"},
        {"require accelerators 405 ; require toolbar 415 ; require wave \"ringin\"", nullptr},
        {"require wave \"RingOut\"", "wave \"RINGOUT\" is missing"},
        {"require toolbar 416", "toolbar 416 is missing"},
        {"require sound 1", "unknown resource kind 'sound'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        res::rc::Result r = s.Compile(script, {std::string("-- a manifest\n") + c.manifest + "\n"});
        if (!c.error) {
            EXPECT_TRUE(r.ok) << r.Messages();
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.Messages().find(c.error), std::string::npos) << r.Messages();
        EXPECT_NE(r.Messages().find("m0.manifest:2:"), std::string::npos) << r.Messages();
        // An unmet requirement withholds the whole bundle, although the script compiled without
        // errors.
        EXPECT_TRUE(r.bundle.empty());
    }
}

TEST(Manifest, ConversionSignatures) {
    // Flags, width, precision and "*" are dropped while the length modifier stays: "%-5.2ld%%"
    // becomes "%ld %%" and "%*d" becomes "%d". A percent sign at the end of the text, or before an
    // unknown letter, gives "%?".
    const std::pair<const char*, const char*> cases[] = {
        {"%d calls", "%d"},
        {"%-5.2ld%%", "%ld %%"},
        {"%1 and %2", "%1 %2"},
        {"%hs %lu %X %c %5.1f", "%hs %lu %X %c %f"},
        {"%I64d of %*d", "%I64d %d"},
        {"100%", "%?"},
        {"%y", "%?"},
        {"no conversions", ""},
    };
    for (const auto& [text, sig] : cases) EXPECT_EQ(res::rc::ConversionSignature(text), sig) << text;
}

TEST(CommandLine, WritesBundleSourceAndDepfile) {
    Scratch s;
    s.Write("ring.wav", restest::MakeWave(4));
    std::string script = s.Write("x.ntxr", "strings { 1 \"one\" }\nwave \"RingIn\" \"ring.wav\"\n");
    std::string manifest = s.Write("x.manifest", "require string 1\nrequire wave \"RingIn\"\n");
    std::string out = (s.dir() / "x.ntxres").string(), cpp = (s.dir() / "x.cpp").string(),
                dep = (s.dir() / "x.d").string();
    std::vector<std::string> args = {"ntxrc", "--manifest", manifest, "-o", out, "--emit-cpp", cpp, "--depfile", dep, script};
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must be complete before this loop and
    // stay unchanged until Main returns.
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream so, se;
    ASSERT_EQ(res::rc::Main(int(argv.size()), argv.data(), so, se), 0) << se.str();
    std::ifstream d(dep);
    std::string depText((std::istreambuf_iterator<char>(d)), {});
    // The rule's target is the generated C++ file, not the bundle, and it has to open the depfile.
    EXPECT_EQ(depText.rfind(cpp + ":", 0), 0u) << depText;
    EXPECT_NE(depText.find("ring.wav"), std::string::npos);
    // With the manifest listed as a dependency, changing a requirement triggers a rebuild just as
    // changing an asset does.
    EXPECT_NE(depText.find("x.manifest"), std::string::npos);
    std::ifstream c(cpp);
    std::string source((std::istreambuf_iterator<char>(c)), {});
    EXPECT_NE(source.find("NtxResourceBundle(std::size_t* size)"), std::string::npos);

    // Reads the bundle back from disk through the tool's own --dump, which proves the file was
    // written whole. The wave's 52 bytes are a 44-byte header and four 2-byte samples.
    std::vector<std::string> dumpArgs = {"ntxrc", "--dump", out};
    std::vector<char*> dv;
    for (auto& a : dumpArgs) dv.push_back(a.data());
    std::ostringstream dumpOut;
    ASSERT_EQ(res::rc::Main(int(dv.size()), dv.data(), dumpOut, se), 0);
    EXPECT_EQ(dumpOut.str(), "string 1 \"one\"\nwave \"RINGIN\" size 52\n");

    // A failing script: exit code 1, the message on stderr, nothing written.
    std::string bad = s.Write("bad.ntxr", "strings { 1 \"a\" 1 \"b\" }\n");
    std::string badOut = (s.dir() / "bad.ntxres").string();
    std::vector<std::string> badArgs = {"ntxrc", "-o", badOut, bad};
    std::vector<char*> bv;
    for (auto& a : badArgs) bv.push_back(a.data());
    std::ostringstream be;
    EXPECT_EQ(res::rc::Main(int(bv.size()), bv.data(), so, be), 1);
    // Column 17 is the second "1", the repeated id, not the start of the statement.
    EXPECT_NE(be.str().find("bad.ntxr:1:17: error: duplicate string 1"), std::string::npos) << be.str();
    EXPECT_FALSE(std::filesystem::exists(badOut));
}

// The real NTXRes scripts checked against a manifest that asks for one more
// string: the build of the library fails.
TEST(Manifest, NtxResFailsOnAMissingId) {
    const char* src = std::getenv("NTX_SOURCE_DIR");
    // Must stop the test here, because building a std::string from a null pointer is undefined.
    ASSERT_TRUE(src);
    std::string dir = std::string(src) + "/outside/NTXRes";
    Scratch s;
    res::rc::Options o;
    // The test depends on string 2127 being absent from both scripts. Defining it there would make
    // the first compile succeed and this test fail.
    o.manifests = {dir + "/NTXRes.manifest", s.Write("extra.manifest", "require string 2127\n")};
    res::rc::Result r = res::rc::Compile({dir + "/utility.ntxr", dir + "/attendant.ntxr"}, o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.Messages().find("extra.manifest:1:9: error: string 2127 is missing"), std::string::npos) << r.Messages();
    // Dropping only the extra manifest and compiling again must succeed, which shows that the
    // failure came from that one requirement and not from the scripts or their own manifest.
    o.manifests.pop_back();
    EXPECT_TRUE(res::rc::Compile({dir + "/utility.ntxr", dir + "/attendant.ntxr"}, o).ok);
}

}  // namespace
