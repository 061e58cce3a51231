// The loader: lookups by id and by name, LoadString's bounded copies, the
// typed views, the executable's own bundle and version record, and damaged
// bundles that must read as no resources.
#include "ntx_res.h"
#include "ntx_res_format.h"
#include "res_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>

using restest::Scratch;

// Hands over the bytes of a bundle linked into the test program and stores their length through
// size. EmbeddedBundleBesideTheProgramsOwn registers them by hand.
const void* ResLoaderEmbedded(std::size_t* size);

namespace {

// Bundles registered as modules must outlive the test.
std::deque<std::vector<uint32_t>>& keep() {
    // Allocated once and not freed, so handles into these buffers stay valid even while static
    // objects are destroyed at exit. Growing a deque at the end does not move the vectors already
    // in it.
    static auto* d = new std::deque<std::vector<uint32_t>>;
    return *d;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed compile
// the test goes on with whatever bundle the result holds, and the messages are in the log.
std::vector<uint8_t> compile(const Scratch& s, const std::string& script) {
    res::rc::Result r = s.Compile(script);
    EXPECT_TRUE(r.ok) << r.Messages();
    return r.bundle;
}

// Copies the bytes into 32-bit words so the bundle starts on a 4-byte boundary; 21 bytes take (21
// + 3) / 4 = 6 words. The exact byte count is registered, not the rounded one, so a truncated
// bundle is seen with its real length.
HMODULE registerBytes(const std::vector<uint8_t>& bytes, const char* name = "test") {
    keep().emplace_back((bytes.size() + 3) / 4);
    std::memcpy(keep().back().data(), bytes.data(), bytes.size());
    return res::RegisterEmbeddedBundle(name, keep().back().data(), bytes.size());
}

// In this raw literal \xC3\xA9 is eight plain characters, so it is the script compiler that must
// turn them into the two bytes of the accented letter. The tests below depend on these ids, names
// and file names; SetUp writes the files.
const char* kScript = R"R(
strings {
    1 "Caf\xC3\xA9!"
    2 ""
    3 "%d calls, %d minutes"
}
dialog 220 {
    rect 0 0 100 60 caption "Lines" font 8 "Sans"
    combobox 1112 at 5 5 90 40 items { "(none)" "Line 1" }
    picture 1113 at 5 20 20 20 image "Logo"
    defpushbutton IDOK "OK" at 45 40 50 14
}
menu 404 { popup "&File" { item "&Open" 100 checked separator popup "&Recent" { item "One" 101 } } item "E&xit" 102 }
accelerators 405 { "O" 100 virtkey ctrl }
toolbar 415 size 16 15 { 100 separator 102 }
bitmap "Logo" "logo.bmp"
icon 406 "i16.png" "i32.png"
cursor 23203 "i16.png" hotspot 8 8
wave "RingIn" "ring.wav"
data 7 "blob.bin"
data 8 type "Custom" "blob.bin"
)R";

class Loader : public ::testing::Test {
protected:
    // Builds the bundle once, in whichever test runs first, and shares it through the static
    // members. The files must exist before the script that names them is compiled. The folder may
    // vanish at the end of the block because the bundle is held in memory.
    void SetUp() override {
        if (!module) {
            Scratch s;
            s.Write("logo.bmp", restest::MakeBmp(6, 4, 8, 256));
            s.Write("i16.png", restest::MakePng(16, 16, 2));
            s.Write("i32.png", restest::MakePng(32, 32, 2));
            s.Write("ring.wav", restest::MakeWave(20));
            s.Write("blob.bin", std::string("abcdef"));
            bytes = compile(s, kScript);
            module = registerBytes(bytes);
        }
        ASSERT_NE(module, nullptr);
    }
    static inline HMODULE module = nullptr;
    // The undamaged bundle. The damage tests edit copies of it, and changing it here would leak
    // into the tests that follow.
    static inline std::vector<uint8_t> bytes;
};

TEST_F(Loader, LoadStringCopiesBoundedUtf8) {
    // "Café!" is 6 bytes: C a f 0xC3 0xA9 !
    struct Case {
        UINT id;
        int cch;
        int result;
        const char* text;
        DWORD error;
    };
    // cch counts the terminator. With cch 5 there is room for 4 bytes, C a f 0xC3, and the lone
    // lead byte is dropped, leaving 3. An error of 0 means that the last error is not compared for
    // that row.
    const Case cases[] = {
        {1, 7, 6, "Caf\xC3\xA9!", 0},  // exact fit with its terminator
        {1, 100, 6, "Caf\xC3\xA9!", 0},
        {1, 6, 5, "Caf\xC3\xA9", 0},   // one short: the last character goes
        {1, 5, 3, "Caf", 0},           // the cut falls inside the two-byte character
        {1, 1, 0, "", 0},
        {2, 10, 0, "", ERROR_RESOURCE_NAME_NOT_FOUND},  // empty reads as missing
        {9, 10, 0, "", ERROR_RESOURCE_NAME_NOT_FOUND},
        {1, 0, 0, "untouched", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " cch " << c.cch);
        char buf[128];
        // The marker tells an untouched buffer from an emptied one: cch 0 must write nothing,
        // while a missing id must still store an empty string.
        std::strcpy(buf, "untouched");
        // Cleared so that a code left by the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LoadString(module, c.id, buf, c.cch), c.result);
        EXPECT_STREQ(buf, c.text);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    std::string s;
    EXPECT_TRUE(res::LoadString(module, 3, s));
    EXPECT_EQ(s, "%d calls, %d minutes");
    EXPECT_FALSE(res::LoadString(module, 2, s));
    // The listing has three entries although LoadString reports string 2 as missing: the empty
    // string is still stored, and id 3 comes last.
    auto all = res::ListStrings(module);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, 1u);
    EXPECT_EQ(all[2].second, "%d calls, %d minutes");
}

TEST_F(Loader, FindResourceByIdByNameAndType) {
    struct Case {
        LPCSTR name;
        LPCSTR type;
        DWORD size;   // 0: not found
        DWORD error;
    };
    // The sizes follow from the inputs. The wave is a 44-byte header plus 20 samples of 2 bytes,
    // 84. The bitmap loses its 14-byte file header: 40 for the info header, 256 * 4 for the
    // colours and 4 rows of 8 bytes. String 3 is 20 bytes without a terminator. "#7" means id 7,
    // while "#0" and "#x1" match nothing. An absent type gives a different error from an absent
    // name.
    const Case cases[] = {
        {"RingIn", "WAVE", 84, 0},
        {"ringin", "wave", 84, 0},
        {"RINGIN", "Wave", 84, 0},
        {MAKEINTRESOURCE(7), RT_RCDATA, 6, 0},
        {"#7", RT_RCDATA, 6, 0},
        {"#7", "#10", 6, 0},
        {MAKEINTRESOURCE(8), "custom", 6, 0},
        {"logo", RT_BITMAP, 40 + 1024 + 4 * 8, 0},
        {MAKEINTRESOURCE(3), RT_STRING, 20, 0},
        {"RingOut", "WAVE", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCE(9), RT_RCDATA, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"#0", RT_RCDATA, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"#x1", RT_RCDATA, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCE(1), RT_VERSION, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"RingIn", "SOUND", 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // An integer resource name is a small number cast to a pointer, so it must be printed as a
        // number; reading it as text would crash.
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(reinterpret_cast<uintptr_t>(c.name)) : c.name);
        SetLastError(0);
        HRSRC r = FindResource(module, c.name, c.type);
        if (!c.size) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(SizeofResource(module, r), c.size);
        HGLOBAL g = LoadResource(module, r);
        const void* p = LockResource(g);
        ASSERT_NE(p, nullptr);
        // Data starts on a 4-byte boundary whatever the entry's length, even for the 6-byte blobs,
        // so its 32-bit fields can be read in place.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        EXPECT_TRUE(FreeResource(g));
    }
    // FindResourceEx takes the type before the name, the reverse of FindResource. The script gives
    // the wave no language, yet asking for 0x0409 still finds it.
    HRSRC w = FindResourceEx(module, "WAVE", "RingIn", 0x0409);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(module, w)), "RIFF", 4), 0);
    // A handle that is no resource of any bundle.
    int local = 0;
    // The address of a local variable stands for a stray handle: the answer must be 0, not
    // something read through the pointer.
    EXPECT_EQ(SizeofResource(module, reinterpret_cast<HRSRC>(&local)), 0u);
    EXPECT_EQ(LoadResource(module, nullptr), nullptr);
}

TEST_F(Loader, TypedViews) {
    res::Dialog d;
    ASSERT_TRUE(res::GetDialog(module, MAKEINTRESOURCE(220), &d));
    EXPECT_STREQ(d.caption, "Lines");
    EXPECT_TRUE(d.hasFont);
    EXPECT_EQ(d.pointSize, 8u);
    ASSERT_EQ(d.controls.size(), 3u);
    EXPECT_EQ(d.controls[0].kind, res::fmt::kComboBox);
    ASSERT_EQ(d.controls[0].items.size(), 2u);
    EXPECT_STREQ(d.controls[0].items[1], "Line 1");
    // The script says "Logo" but the stored name is upper case. That is why the direct
    // Bundle::Find calls in the damage tests pass "LOGO" and "RINGIN".
    EXPECT_STREQ(d.controls[1].image.text, "LOGO");
    EXPECT_EQ(d.controls[2].id, 1);
    EXPECT_STREQ(d.controls[2].text, "OK");

    res::Menu m;
    ASSERT_TRUE(res::GetMenu(module, MAKEINTRESOURCE(404), &m));
    ASSERT_EQ(m.items.size(), 2u);
    ASSERT_TRUE(m.items[0].popup);
    ASSERT_EQ(m.items[0].children.size(), 3u);
    EXPECT_EQ(m.items[0].children[0].flags, res::kMenuChecked);
    EXPECT_TRUE(m.items[0].children[1].separator);
    ASSERT_EQ(m.items[0].children[2].children.size(), 1u);
    EXPECT_EQ(m.items[0].children[2].children[0].id, 101u);
    EXPECT_EQ(m.items[1].id, 102u);

    res::Accelerators a;
    ASSERT_TRUE(res::GetAccelerators(module, MAKEINTRESOURCE(405), &a));
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].flags, res::kAccVirtKey | res::kAccControl);
    EXPECT_EQ(a.entries[0].key, uint32_t('O'));

    res::Toolbar t;
    ASSERT_TRUE(res::GetToolbar(module, MAKEINTRESOURCE(415), &t));
    // A separator takes a place in the list as id 0, so positions match the script.
    EXPECT_EQ(t.ids, (std::vector<uint32_t>{100, 0, 102}));

    res::Dib dib;
    ASSERT_TRUE(res::GetDib(module, "Logo", &dib));
    EXPECT_EQ(dib.info.width, 6);
    EXPECT_EQ(dib.info.height, 4);
    EXPECT_EQ(dib.info.colors, 256u);

    res::IconGroup g;
    ASSERT_TRUE(res::GetIconGroup(module, MAKEINTRESOURCE(406), &g));
    ASSERT_EQ(g.images.size(), 2u);
    EXPECT_EQ(g.images[1].width, 32u);
    // The image is still a whole PNG file, beginning with the PNG signature, not converted pixels.
    EXPECT_EQ(std::memcmp(g.images[1].png, "\x89PNG", 4), 0);
    res::CursorGroup c;
    ASSERT_TRUE(res::GetCursorGroup(module, MAKEINTRESOURCE(23203), &c));
    EXPECT_EQ(c.images.at(0).hotX, 8);

    res::Wave w;
    ASSERT_TRUE(res::GetWave(module, "RingIn", &w));
    EXPECT_EQ(w.size, 84u);
    res::Data data;
    ASSERT_TRUE(res::GetData(module, "#8", "CUSTOM", &data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data), data.size), "abcdef");
    EXPECT_FALSE(res::GetDialog(module, MAKEINTRESOURCE(221), &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// Every damaged form of a good bundle reads as no resources: no lookups, no
// wild reads (the sanitizer build watches).
TEST_F(Loader, DamagedBundlesHaveNoResources) {
    using namespace res::fmt;
    const uint8_t* base = bytes.data();
    BundleHeader h;
    std::memcpy(&h, base, sizeof h);
    // Offsets of a few entries in the good bundle.
    std::vector<uint32_t> good((bytes.size() + 3) / 4);
    std::memcpy(good.data(), bytes.data(), bytes.size());
    Bundle b;
    ASSERT_TRUE(b.Open(good.data(), bytes.size(), nullptr));
    // Turns an entry's data pointer into an offset from the start of the bundle, which is then
    // valid in each copy that a case damages. Type 0 with a text looks up a named type such as
    // "WAVE".
    auto offsetOf = [&](uint32_t type, const char* typeText, uint32_t id, const char* name) {
        Entry e;
        EXPECT_TRUE(b.Find(type, typeText, id, name, &e));
        return uint32_t(e.data - reinterpret_cast<const uint8_t*>(good.data()));
    };
    const uint32_t dialog = offsetOf(kDialog, "", 220, ""), dib = offsetOf(kBitmap, "", 0, "LOGO"),
                   wave = offsetOf(0, "WAVE", 0, "RINGIN"), icon = offsetOf(kGroupIcon, "", 406, ""),
                   menu = offsetOf(kMenu, "", 404, "");
    // The pool begins with its own byte count, and the strings follow those 4 bytes. Its last byte
    // is therefore at poolOffset + 4 + poolBytes - 1, where the unterminated-string case writes.
    const uint32_t poolBytes = Rd32(base + h.poolOffset);
    auto set32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); };
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Raw offsets used below: in the header, 8 is the version, 12 the entry count and 24 the total
    // size; in an index entry, 4 is the name, 8 the data offset and 12 the size. A size of
    // 0xFFFFFFF0 tests 32-bit wrap: added to offset 64 it would give 48, which looks in range. In
    // the DIB, 8 is the height and 32 the colour count; 400 rows of 8 bytes need 3200, but 32 are
    // there.
    const Case cases[] = {
        {"short header", [](auto& v) { v.resize(20); }},
        {"wrong magic", [](auto& v) { v[0] = 'X'; }},
        {"wrong version", [&](auto& v) { set32(v, 8, 2); }},
        {"total size differs", [&](auto& v) { set32(v, 24, uint32_t(v.size() + 4)); }},
        {"truncated", [](auto& v) { v.resize(v.size() - 8); }},
        {"huge entry count", [&](auto& v) { set32(v, 12, 0x40000000); }},
        {"pool past the end", [&](auto& v) { set32(v, h.poolOffset, 0x7FFFFFF0); }},
        {"unterminated pool string", [&](auto& v) { v[h.poolOffset + 4 + poolBytes - 1] = 'X'; }},
        {"entry past the end", [&](auto& v) { set32(v, h.indexOffset + 8, uint32_t(v.size() - 4)); set32(v, h.indexOffset + 12, 64); }},
        {"entry size overflows", [&](auto& v) { set32(v, h.indexOffset + 12, 0xFFFFFFF0); }},
        {"unsorted index", [&](auto& v) {
             // Swaps the first two index entries. Both stay valid on their own, so only the check
             // of their order can reject the bundle.
             std::vector<uint8_t> first(v.begin() + h.indexOffset, v.begin() + h.indexOffset + kEntrySize);
             std::memcpy(v.data() + h.indexOffset, v.data() + h.indexOffset + kEntrySize, kEntrySize);
             std::memcpy(v.data() + h.indexOffset + kEntrySize, first.data(), kEntrySize);
         }},
        {"duplicate entry", [&](auto& v) { std::memcpy(v.data() + h.indexOffset + kEntrySize, v.data() + h.indexOffset, kEntrySize); }},
        {"name outside the pool", [&](auto& v) { set32(v, h.indexOffset + 4, kStringRef | 0x00FFFFFF); }},
        {"huge dialog item count", [&](auto& v) { set32(v, dialog + offsetof(DialogRecord, itemCount), 0x10000000); }},
        {"dialog caption outside the pool", [&](auto& v) { set32(v, dialog + offsetof(DialogRecord, caption), poolBytes + 4); }},
        {"control items outside the list", [&](auto& v) {
             // The first control, the combo box, follows the dialog record directly.
             set32(v, dialog + sizeof(DialogRecord) + offsetof(DialogItem, listItemCount), 0x7FFFFFFF);
         }},
        {"menu out of order", [&](auto& v) { set32(v, menu + sizeof(MenuRecord) + offsetof(MenuItem, depth), 3); }},
        {"DIB bits shorter than its header says", [&](auto& v) { set32(v, dib + 8, 400); }},
        {"DIB colour table too large", [&](auto& v) { set32(v, dib + 32, 0x01000000); }},
        {"RIFF size past the entry", [&](auto& v) { set32(v, wave + 4, 0x00100000); }},
        {"icon image outside the entry", [&](auto& v) { set32(v, icon + sizeof(IconRecord) + offsetof(IconImage, size), 0x00100000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> v = bytes;
        c.damage(v);
        // Registration succeeds even for damaged bytes; the damage shows only in the lookups, as
        // ERROR_RESOURCE_DATA_NOT_FOUND rather than a missing name.
        HMODULE h2 = registerBytes(v, c.label);
        ASSERT_NE(h2, nullptr);
        SetLastError(0);
        // String 3 is itself intact in cases such as the damaged dialog or wave. Its lookup must
        // fail all the same, because one bad entry rejects the whole bundle.
        EXPECT_EQ(FindResource(h2, MAKEINTRESOURCE(3), RT_STRING), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
        char buf[16];
        EXPECT_EQ(LoadString(h2, 3, buf, sizeof buf), 0);
        res::Dialog d;
        EXPECT_FALSE(res::GetDialog(h2, MAKEINTRESOURCE(220), &d));
    }
}

// Random damage to a good bundle: whatever passes validation must decode
// and list without reading outside the bytes (exact-size copies, so the
// sanitizer build sees any overrun).
TEST_F(Loader, RandomDamageStaysInsideTheBundle) {
    using namespace res::fmt;
    // The fixed seed makes each run produce the same edits, so a failing round can be repeated.
    std::mt19937 rng(20261226);
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> v = bytes;
        int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            size_t at = rng() % v.size();
            if (rng() % 2) {
                v[at] = uint8_t(rng());
            } else {
                // A whole word: small counts and sizes, or huge ones.
                at &= ~size_t(3);
                // About a third of the words take any 32-bit value; the rest are 0 to 63, small
                // enough to look like plausible counts and sizes.
                uint32_t x = rng() % 3 == 0 ? rng() : rng() % 64;
                // Rounding down can land on a last partial word when the size is not a multiple of
                // 4; that edit is skipped.
                if (at + 4 <= v.size()) std::memcpy(v.data() + at, &x, 4);
            }
        }
        // registerBytes rounds up to whole words, which could hide a read of up to 3 bytes past
        // the end, so it is not used here.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[v.size()]);
        std::memcpy(exact.get(), v.data(), v.size());
        Bundle b;
        if (!b.Open(exact.get(), v.size(), nullptr)) continue;
        ++accepted;
        std::string listing = Dump(b);
        EXPECT_FALSE(listing.empty());
        Entry e;
        // The results are ignored: found or not found are both right, as long as nothing outside
        // the block is read.
        b.Find(kString, "", 3, "", &e);
        b.Find(0, "WAVE", 0, "RINGIN", &e);
    }
    // Damage inside texts and pixels is still a valid bundle.
    EXPECT_GT(accepted, 0u);
}

TEST(ExecutableBundle, NullModuleIsTheExecutable) {
    char buf[64];
    EXPECT_EQ(LoadString(nullptr, 1, buf, sizeof buf), 19);
    EXPECT_STREQ(buf, "From the executable");
    // The executable's explicit handle must give the same string as a null module; 19 is the
    // text's length without its terminator.
    EXPECT_EQ(LoadString(GetModuleHandle(nullptr), 1, buf, sizeof buf), 19);
    EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(2), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// A bundle linked in under its own name is registered by its code and does
// not pass for the executable's.
TEST(ExecutableBundle, EmbeddedBundleBesideTheProgramsOwn) {
    size_t size = 0;
    const void* data = ResLoaderEmbedded(&size);
    HMODULE h = res::RegisterEmbeddedBundle("embedded", data, size);
    ASSERT_NE(h, nullptr);
    // Registering the same name and data again returns the existing handle.
    EXPECT_EQ(res::RegisterEmbeddedBundle("embedded", data, size), h);
    std::string s;
    ASSERT_TRUE(res::LoadString(h, 1, s));
    EXPECT_EQ(s, "From the embedded bundle");
    // Id 1 exists in both bundles, so the text shows which one answered.
    ASSERT_TRUE(res::LoadString(nullptr, 1, s));
    EXPECT_EQ(s, "From the executable");
}

TEST(ExecutableBundle, VersionRecordOfTheRunningProgram) {
    char path[4096];
    ASSERT_GT(GetModuleFileName(nullptr, path, sizeof path), 0u);
    // Starts non-zero so that the check below proves the call stored 0.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSize(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<uint32_t> block((size + 3) / 4);
    // A buffer one byte too small must be refused, not filled in part.
    EXPECT_FALSE(GetFileVersionInfo(path, 0, size - 1, block.data()));
    ASSERT_TRUE(GetFileVersionInfo(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(len, 52u);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(HIWORD(fixed->dwProductVersionMS), 2);
    EXPECT_EQ(LOWORD(fixed->dwProductVersionMS), 1);
    EXPECT_EQ(HIWORD(fixed->dwProductVersionLS), 37);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    char* text = nullptr;
    // The block name is the language 0x0409 followed by the code page 0x04B0, the pair that
    // Translation returns below. The lower-case spelling checks that case is ignored. The length
    // counts the terminator: 8 characters plus 1.
    ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904b0\\productversion", reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_STREQ(text, "2.1.37.0");
    EXPECT_EQ(len, 9u);
    WORD* tr = nullptr;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&tr), &len));
    EXPECT_EQ(tr[0], 0x0409);
    EXPECT_EQ(tr[1], 0x04B0);
    // The block exists but the value does not, so this fails on the last part of the path alone.
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\NoSuchValue", reinterpret_cast<LPVOID*>(&text), &len));

    // A file that is neither the program nor a loaded module.
    EXPECT_EQ(GetFileVersionInfoSize("/etc/passwd", &handle), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_FALSE(GetFileVersionInfo("/etc/passwd", 0, size, block.data()));
}

}  // namespace
