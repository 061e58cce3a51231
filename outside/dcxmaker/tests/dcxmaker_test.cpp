// dcxmaker through its command line: one small fixture per kind of input,
// the order of several documents, bad lists and inputs, the time limit; and
// the list parser and text decoding in process.
#include "render.h"
#include "converter_test_support.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>
#include <windows.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <sys/stat.h>

#ifdef DCXMAKER_HAVE_TIFF
#include <tiffio.h>
#endif

namespace fs = std::filesystem;
using ntxdcx::Page;

namespace {

using convtest::Result;
using convtest::Slurp;
using convtest::Spit;

using convtest::InkIn;

// Runs the real program on files written under work, then reads back its exit code, stderr text
// and pages. The output path is shared by the runs of one test, so a check that no image was
// written means something only while no earlier run in that test has left one there.
class DcxMaker : public ::testing::Test {
protected:
    // Both folders come from the environment, so NTX_ROOT and NTX_TEMP must be set before a test
    // starts. create_directories accepts folders that already exist.
    void SetUp() override {
        root = fs::path(NtxGetEnv("NTX_ROOT"));
        work = root / "work";
        fs::create_directories(work);
        tempDir = fs::path(NtxGetEnv("NTX_TEMP"));
        fs::create_directories(tempDir);
    }

    Result RunArgs(const std::vector<std::string>& args) {
        return convtest::RunProgram("dcxmaker", args, root / "stderr.txt");
    }

    // Writes the list file of `docs` and runs dcxmaker into out.dcx.
    Result Render(const std::vector<std::string>& docs) {
        // A zero byte ends each path and one more ends the list: documents a and b give the five
        // bytes a, 0, b, 0, 0. The zero is appended as a character, since a string literal holding
        // only a zero would append nothing.
        std::string list;
        for (const auto& d : docs) list += d + '\0';
        list += '\0';
        Spit(work / "list", list);
        return RunArgs({(work / "list").string(), out.string()});
    }

    std::vector<Page> Pages() { return convtest::PagesOf(out); }

    // rfind with start 0 can match only at the beginning, so this is a prefix test on the entries
    // directly inside the temp folder. Tests call it after good, failed and timed-out runs to see
    // that nothing was left behind.
    bool PrivateFoldersLeft() {
        for (const auto& e : fs::directory_iterator(tempDir))
            if (e.path().filename().string().rfind("dcxmaker.", 0) == 0) return true;
        return false;
    }

    fs::path root, work, tempDir;
    // Set by its initializer and not in SetUp; it lies in the same folder as work, which SetUp
    // creates before a run writes here.
    fs::path out = fs::path(NtxGetEnv("NTX_ROOT")) / "work" / "out.dcx";
};

// Qt encodes into memory, which needs the buffer opened for writing first. The conversion to
// std::string goes by length, so zero bytes inside the picture survive.
std::string Encode(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes.toStdString();
}

// A 1x1 black GIF (Qt writes none).
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// The box is centred across and starts at the top edge. With a box as large as the picture the
// result is one solid colour, which is how the cases below use it.
QImage BlackBox(int w, int h, int boxW, int boxH, QColor colour = Qt::black) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect((w - boxW) / 2, 0, boxW, boxH, colour);
    return img;
}

}  // namespace

// The first file mixes a tab, both kinds of line end and a byte that is not valid UTF-8; the
// second is long enough to overflow a page. Each document starts its own page, so pages[0] belongs
// to the first file alone and pages[1] begins the listing.
TEST_F(DcxMaker, TextPagesAreFaxWidthWithInkInsideTheMargins) {
    Spit(work / "a.txt", "Hello\tworld\r\nSecond line caf\xE9\n");
    std::string many;
    for (int i = 0; i < 300; ++i) many += "line " + std::to_string(i) + " of a long listing\n";
    Spit(work / "long.txt", many);
    ASSERT_EQ(Render({(work / "a.txt").string(), (work / "long.txt").string()}).code, 0);
    std::vector<Page> pages = Pages();
    ASSERT_GE(pages.size(), 4u);  // one page, then several for 300 lines
    for (const Page& p : pages) {
        EXPECT_EQ(p.width, 1728);
        EXPECT_EQ(p.height, dcxmaker::kPageHeight);
        EXPECT_EQ(p.ydpi, 196);
        // Nothing in the margins.
        EXPECT_EQ(InkIn(p, 0, 0, 1728, dcxmaker::kMarginY), 0u);
        EXPECT_EQ(InkIn(p, 0, 0, dcxmaker::kMarginX, p.height), 0u);
        EXPECT_EQ(InkIn(p, 0, p.height - dcxmaker::kMarginY, 1728, p.height), 0u);
    }
    // Page 1: two short lines at the top left, the rest blank.
    const Page& first = pages[0];
    // The ink minimum is loose, so it does not depend on exact letter shapes. The two zero counts
    // after it are strict: nothing from column 900 rightwards and nothing from row 300 down.
    EXPECT_GT(InkIn(first, 80, 77, 900, 200), 500u);
    EXPECT_EQ(InkIn(first, 900, 77, 1728, 2292), 0u);
    EXPECT_EQ(InkIn(first, 0, 300, 1728, 2292), 0u);
    // A full page of the listing has ink near its bottom.
    EXPECT_GT(InkIn(pages[1], 80, 1900, 900, 2215), 0u);
    EXPECT_FALSE(PrivateFoldersLeft());

    // A form feed starts a new page.
    Spit(work / "ff.txt", "page one\fpage two\r\n\fpage three");
    // The second form feed follows a line end directly, yet exactly three pages are expected, so
    // that line end must not add a blank page. Ink is looked for near the top of each page, where
    // its text has to start.
    ASSERT_EQ(Render({(work / "ff.txt").string()}).code, 0);
    pages = Pages();
    ASSERT_EQ(pages.size(), 3u);
    for (const Page& p : pages) EXPECT_GT(InkIn(p, 80, 77, 900, 120), 100u);
}

// Each case gives the size the picture must have on the page; the test works out its place from
// that and compares the share of ink inside with the bounds. Solid black must stay almost solid,
// while mid grey must come out as roughly half ink after dithering.
TEST_F(DcxMaker, PicturesAreScaledToFitAndDithered) {
    struct Case {
        const char* name;
        std::string bytes;
        double minInk, maxInk;  // share of ink inside the picture's place
        int w, h;               // the picture's size on the page
    };
    // Heights shrink by 196/204, the ratio of rows to columns per inch: 200 rows become 192 and
    // 300 become 288. The 3136-wide BMP is also halved to the 1568 columns between the margins, so
    // its 100 rows come to 50 and then 48. The GIF keeps its one pixel.
    const std::vector<Case> cases = {
        {"black PNG box", Encode(BlackBox(400, 200, 400, 200), "PNG"), 0.98, 1.0, 400, 192},
        {"grey JPEG", Encode(BlackBox(300, 300, 300, 300, QColor(128, 128, 128)), "JPEG"), 0.3, 0.7, 300, 288},
        {"BMP wider than the page", Encode(BlackBox(3136, 100, 3136, 100), "BMP"), 0.98, 1.0, 1568, 48},
        {"GIF", std::string(kGif, sizeof kGif - 1), 1.0, 1.0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(work / "pic", c.bytes);
        Result r = Render({(work / "pic").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<Page> pages = Pages();
        ASSERT_EQ(pages.size(), 1u);
        const Page& p = pages[0];
        EXPECT_EQ(p.width, 1728);
        // Pictures are centred on column 864, half of 1728, and start at the top margin. A width
        // of 1568 gives x0 = 864 - 784 = 80.
        const int x0 = 864 - c.w / 2, y0 = dcxmaker::kMarginY;
        const double area = static_cast<double>(c.w) * c.h;
        // The counted area is one pixel wider at the left, right and bottom to allow for rounding
        // in the scaling. This can add a little ink beyond the nominal area, hence the extra 0.02
        // on the upper bound.
        const size_t inside = InkIn(p, x0 - 1, y0, x0 + c.w + 1, y0 + c.h + 1);
        EXPECT_GE(inside / area, c.minInk);
        EXPECT_LE(inside / area, c.maxInk + 0.02);
        EXPECT_EQ(p.inkCount(), inside);  // no ink outside its place
    }
}

// Pages that are already 1728 wide must come back equal to the originals, including the one at 98
// rows per inch. The 864-wide page must be doubled both ways.
TEST_F(DcxMaker, FaxImagesAreCopiedAndBroughtToFaxWidth) {
    Page a(1728, 100), b(1728, 60, 204, 98), narrow(864, 50);
    for (int x = 0; x < 1728; x += 3) a.setInk(x, 10, true);
    for (int y = 0; y < 60; ++y) b.setInk(y, y, true);
    for (int x = 100; x < 200; ++x)
        for (int y = 10; y < 20; ++y) narrow.setInk(x, y, true);
    std::string err;
    ASSERT_TRUE(ntxdcx::WriteDcxFile(work / "in.dcx", {a, b}, &err)) << err;
    ASSERT_TRUE(ntxdcx::WritePcxFile(work / "in.pcx", narrow, &err)) << err;
    Spit(work / "note.txt", "x");
    // The two DCX pages, one text page and one PCX page make four. Putting the text between the
    // images shows that pages follow the order of the list and not the kind of input.
    ASSERT_EQ(Render({(work / "in.dcx").string(), (work / "note.txt").string(), (work / "in.pcx").string()}).code, 0);
    std::vector<Page> pages = Pages();
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_TRUE(pages[0] == a);
    EXPECT_TRUE(pages[1] == b);
    EXPECT_EQ(pages[2].height, dcxmaker::kPageHeight);  // the text page between them
    const Page& wide = pages[3];
    EXPECT_EQ(wide.width, 1728);
    EXPECT_EQ(wide.height, 100);
    // The box at 100..200 by 10..20 doubles to 200..400 by 20..40. The check looks 2 pixels inside
    // that, 196 by 16 = 3136 pixels, and asks for more than 2660; the next one keeps 10 columns
    // clear on both sides for rounding.
    EXPECT_GT(InkIn(wide, 202, 22, 398, 38), 190u * 14u);
    EXPECT_EQ(InkIn(wide, 0, 0, 190, 100) + InkIn(wide, 410, 0, 1728, 100), 0u);
}

// The alignment word stands in the first paragraph only, and \pard resets it for each following
// one. With 80 more paragraphs the text has to run on to a second page.
TEST_F(DcxMaker, RtfKeepsItsAlignmentAndPages) {
    std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\qr {\\b RIGHT}\\par";
    for (int i = 0; i < 80; ++i) rtf += "\\pard line\\par";
    Spit(work / "doc.rtf", rtf + "}");
    Result r = Render({(work / "doc.rtf").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Page> pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    // The first line sits at the right margin; the others at the left.
    EXPECT_GT(InkIn(pages[0], 1300, 77, 1648, 140), 500u);
    // The first line must leave the columns before 1300 empty, and the later lines must leave
    // those from 400 on empty, so an alignment that leaked in either direction would show up as
    // ink.
    EXPECT_EQ(InkIn(pages[0], 80, 77, 1300, 110), 0u);
    EXPECT_GT(InkIn(pages[0], 80, 140, 300, 300), 500u);
    EXPECT_EQ(InkIn(pages[0], 400, 140, 1728, 2292), 0u);
}

#ifdef DCXMAKER_HAVE_TIFF
// Writes two directories that differ in vertical resolution and in the row holding the black run,
// so a page that was dropped, repeated or swapped fails the checks.
TEST_F(DcxMaker, TiffPagesEveryDirectory) {
    TIFF* t = TIFFOpen((work / "f.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 40);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, page ? 98.0f : 196.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 40);
        // One row of 1728 pixels at one bit each takes 216 bytes. Zero bits are white under
        // MINISWHITE, so ten bytes of 0xFF make 80 black pixels.
        std::vector<uint8_t> row(216, 0);
        for (int y = 0; y < 40; ++y) {
            // The buffer is reused, so it is cleared for each row; otherwise the black run would
            // carry on into the rows after 5 + page.
            std::fill(row.begin(), row.end(), 0);
            if (y == 5 + page) std::fill(row.begin(), row.begin() + 10, 0xFF);  // 80 black pixels
            TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        }
        // Ends the current directory and starts a fresh one, which is why the loop sets the tags
        // again for each page.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    Result r = Render({(work / "f.tif").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Page> pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pages[i].width, 1728);
        EXPECT_EQ(pages[i].inkCount(), 80u);
        // The end coordinates are exclusive: this area is one row of 80 columns. Together with the
        // total count it proves that no ink lies anywhere else.
        EXPECT_EQ(InkIn(pages[i], 0, 5 + i, 80, 6 + i), 80u);
    }
    EXPECT_EQ(pages[0].ydpi, 196);
    EXPECT_EQ(pages[1].ydpi, 98);
}
#endif

// Two pages: a thick bar across the first, nothing on the second.
const char kPostScript[] =
    "%!PS-Adobe-3.0\n"
    "<< /PageSize [612 792] >> setpagedevice\n"
    "newpath 72 700 moveto 540 700 lineto 20 setlinewidth stroke showpage\n"
    "showpage\n";

// Without TIFF support or Ghostscript the program must refuse the document with exit code 2 and
// name PostScript; that much is checked before the rest is skipped.
TEST_F(DcxMaker, PostScriptAndPdfThroughGhostscript) {
    Spit(work / "doc.ps", kPostScript);
    if (!dcxmaker::HaveTiff() || !fs::exists("/usr/bin/gs")) {
        Result r = Render({(work / "doc.ps").string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("PostScript"), std::string::npos) << r.err;
        GTEST_SKIP() << "Ghostscript or TIFF support missing";
    }
    // A PDF of the same pages, made by Ghostscript itself.
    {
        std::string outArg = "-sOutputFile=" + (work / "doc.pdf").string();
        std::string in = (work / "doc.ps").string();
        // posix_spawn takes non-const pointers and an array ended by a null. The two built
        // arguments are held in named strings so that their characters stay valid during the call.
        char* argv[] = {const_cast<char*>("gs"), const_cast<char*>("-q"), const_cast<char*>("-dSAFER"),
                        const_cast<char*>("-dBATCH"), const_cast<char*>("-dNOPAUSE"),
                        const_cast<char*>("-sDEVICE=pdfwrite"), outArg.data(), in.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/usr/bin/gs", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char* name : {"doc.ps", "doc.pdf"}) {
        SCOPED_TRACE(name);
        Result r = Render({(work / name).string()});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<Page> pages = Pages();
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].width, 1728);
        EXPECT_EQ(pages[1].inkCount(), 0u);
        // The bar: 1 inch from the left and 92 points from the top, 20 points thick.
        const int y = static_cast<int>((792 - 700) / 72.0 * 196 * 1728.0 / 1734);
        // y comes to 92 / 72 * 196 * 1728 / 1734, cut to 249. The line is centred there and about
        // 54 rows thick, so the 20 rows tested lie well inside it: 1100 columns by 20 rows is
        // 22000 pixels, of which more than 18000 must be black.
        EXPECT_GT(InkIn(pages[0], 300, y - 10, 1400, y + 10), 1000u * 18);
        EXPECT_EQ(InkIn(pages[0], 0, 0, 1728, y - 40), 0u);
    }
    Spit(work / "bad.ps", "%!PS\n(unclosed string\n");
    // The loop above left an image here, so it is removed first; otherwise the later check that
    // the failed run wrote none could not pass.
    fs::remove(out);
    Result r = Render({(work / "bad.ps").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Ghostscript"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(PrivateFoldersLeft());
}

TEST_F(DcxMaker, BadInputsExitTwoAndWriteNothing) {
    Spit(work / "ok.txt", "fine");
    // The length is given explicitly because the bytes contain a zero, at which a plain literal
    // would stop.
    Spit(work / "binary", std::string("\x01\x02\x00\x03\x04", 5));
    Spit(work / "doc.rtf", "{\\rtf1 " + std::string(600, '{') + "deep}");
    Spit(work / "bad.dcx", std::string("\xB1\x68\xDE\x3A\x00\x00\x00\x00", 8));
    Spit(work / "bad.png", "\x89PNG\r\n\x1a\nnot really");
    struct Case {
        const char* name;
        std::string doc;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing", (work / "missing.txt").string(), "No such file"},
        {"folder", work.string(), "not a regular file"},
        {"binary", (work / "binary").string(), "unsupported document type"},
        {"rtf nested too deep", (work / "doc.rtf").string(), "deep"},
        {"dcx without pages", (work / "bad.dcx").string(), "no pages"},
        {"broken png", (work / "bad.png").string(), "picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good document comes first, so the failure happens after a page could already have been
        // rendered. That page must not reach the output either.
        Result r = Render({(work / "ok.txt").string(), c.doc});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("dcxmaker: cannot render " + c.doc + ": ", 0), 0u) << r.err;
        // The first line feed must also be the last character. On an empty text both sides would
        // be equal too, but the prefix check above already rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // that one line
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_FALSE(PrivateFoldersLeft());
}

TEST_F(DcxMaker, MalformedListsAndUsage) {
    Spit(work / "ok.txt", "fine");
    const std::string ok = (work / "ok.txt").string();
    // Each entry breaks one rule of the list. The 5000-character path is ended correctly and fails
    // by its length alone, and the insert and append chain builds a good path, its zero, then a
    // tail without one.
    const std::vector<std::pair<const char*, std::string>> lists = {
        {"empty file", ""},
        {"no documents", std::string(1, '\0')},
        {"no final empty name", ok + '\0'},
        {"path without its zero", std::string(1, '\0').insert(0, ok).append("tail")},
        {"path too long", std::string(5000, 'a') + std::string(2, '\0')},
        {"larger than 1 MiB", std::string((1 << 20) + 10, 'a')},
    };
    for (const auto& [name, bytes] : lists) {
        SCOPED_TRACE(name);
        Spit(work / "list", bytes);
        Result r = RunArgs({(work / "list").string(), out.string()});
        EXPECT_EQ(r.code, 2);
        // The message names the list file and not a document, since the fault is in the list
        // itself.
        EXPECT_EQ(r.err.rfind("dcxmaker: cannot render " + (work / "list").string() + ": ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(RunArgs({(work / "nolist").string(), out.string()}).code, 2);
    // A wrong number of arguments is a usage error with code 1, distinct from the 2 for a list
    // that cannot be read.
    EXPECT_EQ(RunArgs({out.string()}).code, 1);
    EXPECT_EQ(RunArgs({"a", "b", "c"}).code, 1);
}

// The limit is set to one second in the registry before the program starts, and both runs below
// are held to it.
TEST_F(DcxMaker, TimeLimitEndsTheRunWith124AndLeavesNothing) {
    HKEY key = NULL;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disp),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueEx(key, "ConverterSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A list that never comes: a pipe nobody writes.
    ASSERT_EQ(mkfifo((work / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, so the run hangs on its list
    // before it has any document to render.
    Result r = RunArgs({(work / "pipe").string(), out.string()});
    EXPECT_EQ(r.code, 124) << r.err;
    EXPECT_NE(r.err.find("time limit"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(PrivateFoldersLeft());

    // A document that never ends rendering: Ghostscript in a loop is
    // stopped with the program.
    if (dcxmaker::HaveTiff() && fs::exists("/usr/bin/gs")) {
        // Pushes and pops a number for ever, so the stack stays level and the loop does not end by
        // itself.
        Spit(work / "loop.ps", "%!PS\n{ 1 pop } loop\n");
        r = Render({(work / "loop.ps").string()});
        EXPECT_EQ(r.code, 124) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(PrivateFoldersLeft());
    }
}

TEST(DcxMakerParts, ListParsing) {
    std::vector<std::string> paths;
    std::string why;
    // The explicit length 8 keeps the zero bytes of the literal. The space belongs to the first
    // path, as only a zero byte separates names.
    ASSERT_TRUE(dcxmaker::ParseList(QByteArray("a b\0/c\0\0", 8), paths, why)) << why;
    EXPECT_EQ(paths, (std::vector<std::string>{"a b", "/c"}));
    QByteArray many;
    // 1025 names are one more than the limit, which the reason has to mention.
    for (int i = 0; i < 1025; ++i) many.append("x\0", 2);
    many.append('\0');
    EXPECT_FALSE(dcxmaker::ParseList(many, paths, why));
    EXPECT_NE(why.find("1024"), std::string::npos);
}

TEST(DcxMakerParts, TextDecodingAndTabs) {
    EXPECT_EQ(dcxmaker::DecodeText("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"));
    // A lone E9 before a space is not valid UTF-8, so the text is read as Windows-1252, where 80
    // is the euro sign and 93 an opening quotation mark.
    EXPECT_EQ(dcxmaker::DecodeText("caf\xE9 \x80 \x93"), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C"));
    EXPECT_EQ(dcxmaker::DecodeText("\xEF\xBB\xBFok"), QString("ok"));
    // Tab stops stand every 8 columns and the count restarts after a line feed: after one letter a
    // tab becomes 7 spaces. After eight characters the column is already on a stop, so the next
    // case gets a full 8.
    EXPECT_EQ(dcxmaker::ExpandTabs("a\tb\n\tc\t"), QString("a       b\n        c       "));
    EXPECT_EQ(dcxmaker::ExpandTabs("12345678\tx"), QString("12345678        x"));
}
