/*
 * Tests the codec through files on disk and through bytes built in memory. Pattern makes the
 * pages; Dcx assembles a table and page blobs without DcxWriter, so the reader can be given
 * layouts the writer would not produce. The DcxFiles fixture gives each of its tests a fresh
 * folder, which also lets them count leftover files. The mutation test hands its bytes to
 * DcxFuzzOne, which aborts the whole run instead of reporting a failed expectation.
 */
#include "dcx.h"
#include "dcx_fuzz_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace ntxdcx;

namespace {

// A page with a known pattern: a diagonal, a border and a block of ink.
Page Pattern(int w, int h, int ydpi = kFaxFineYDpi) {
    Page p(w, h, kFaxXDpi, ydpi);
    for (int y = 0; y < h; ++y) {
        // The diagonal wraps at the right edge, so pages taller than they are wide have ink at a
        // changing column in each row.
        p.setInk(y % w, y, true);
        p.setInk(0, y, true);
        p.setInk(w - 1, y, true);
    }
    // For 64 by 16 this fills rows 5 to 7, columns 16 to 31. At height 1 both row bounds are 0 and
    // no block is drawn.
    for (int y = h / 3; y < h / 2; ++y)
        for (int x = w / 4; x < w / 2; ++x) p.setInk(x, y, true);
    return p;
}

// Overwrites four existing bytes, low byte first; the vector is not grown, so at + 4 must not
// exceed its size.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 does not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// DCX bytes: the full table, then the given page blobs in order.
std::vector<uint8_t> Dcx(const std::vector<std::vector<uint8_t>>& pcx) {
    std::vector<uint8_t> b(kTableBytes, 0);
    Put32(b, 0, kDcxMagic);
    for (size_t i = 0; i < pcx.size(); ++i) {
        // The offset is taken before the blob is appended, so it marks the blob's first byte; the
        // first page gets 4104. Slots that are not filled stay 0 and end the list.
        Put32(b, 4 + 4 * i, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), pcx[i].begin(), pcx[i].end());
    }
    return b;
}

class DcxFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dcxtestXXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the name is copied to dir only
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<uint8_t> Slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    fs::path dir;
};

}  // namespace

TEST_F(DcxFiles, PagesOfSeveralSizesComeBackBitForBit) {
    // The set covers both fax resolutions, a single line, a width that does not fill its last byte
    // (13) and the greatest width allowed (4864).
    std::vector<Page> pages = {Pattern(1728, 2292), Pattern(1728, 1, kFaxStandardYDpi), Pattern(13, 7),
                               Pattern(1728, 1146, kFaxStandardYDpi), Pattern(4864, 40)};
    const fs::path out = dir / "fax.dcx";
    std::string err;
    ASSERT_TRUE(WriteDcxFile(out, pages, &err)) << err;

    // The table: magic, one offset per page increasing from 4104, zeros.
    std::vector<uint8_t> raw = Slurp(out);
    ASSERT_GT(raw.size(), kTableBytes);
    EXPECT_EQ(Get32(raw, 0), kDcxMagic);
    EXPECT_EQ(Get32(raw, 4), kTableBytes);
    // Slot i is at 4 + 4 * i, so the slot before it is at 4 * i: for i = 1 this compares bytes 8
    // to 11 with bytes 4 to 7.
    for (size_t i = 1; i < pages.size(); ++i) EXPECT_GT(Get32(raw, 4 + 4 * i), Get32(raw, 4 * i));
    for (size_t at = 4 + 4 * pages.size(); at < kTableBytes; at += 4) ASSERT_EQ(Get32(raw, at), 0u) << at;
    // The first page's PCX header as the fax wants it.
    const uint8_t* h = raw.data() + kTableBytes;
    EXPECT_EQ(h[0], 10);
    EXPECT_EQ(h[1], 5);
    EXPECT_EQ(h[2], 1);
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(h[65], 1);
    // The header holds the last column, not the width, hence 1727 for 1728 pixels. Bytes per line
    // below are 1728 / 8 = 216.
    EXPECT_EQ(h[8] | (h[9] << 8), 1727);
    EXPECT_EQ(h[12] | (h[13] << 8), 204);
    EXPECT_EQ(h[14] | (h[15] << 8), 196);
    EXPECT_EQ(h[66] | (h[67] << 8), 216);

    std::vector<Page> back;
    ASSERT_TRUE(ReadDcxFile(out, back, &err)) << err;
    ASSERT_EQ(back.size(), pages.size());
    // Equality covers size, resolution and the raw bit buffer, so a wrong padding bit fails too,
    // even though it is not a visible pixel.
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(back[i] == pages[i]) << "page " << i;
    EXPECT_EQ(back[1].ydpi, kFaxStandardYDpi);
    // No temporary file is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(DcxFiles, PcxFileRoundTripAndOddWidthPadding) {
    // A width of 1001 leaves one pixel in the last byte of a row; the other seven bits must come
    // back as paper for the comparison to hold.
    Page p = Pattern(1001, 33);
    const fs::path out = dir / "one.pcx";
    std::string err;
    ASSERT_TRUE(WritePcxFile(out, p, &err)) << err;
    std::vector<uint8_t> raw = Slurp(out);
    EXPECT_EQ(raw[66] | (raw[67] << 8), 126);  // 1001 bits -> 126 bytes, even
    Page back;
    ASSERT_TRUE(ReadPcxFile(out, back, &err)) << err;
    EXPECT_TRUE(back == p);
    EXPECT_EQ(back.inkCount(), p.inkCount());
}

TEST_F(DcxFiles, WriterWithoutCommitLeavesTheOldOutput) {
    const fs::path out = dir / "keep.dcx";
    { std::ofstream(out) << "old"; }
    {
        // The inner scope ends the writer's life before the folder is examined, so its destructor
        // has already removed the temporary file.
        DcxWriter w;
        ASSERT_TRUE(w.open(out));
        ASSERT_TRUE(w.addPage(Pattern(64, 64)));
    }  // destroyed without commit
    EXPECT_EQ(Slurp(out), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    DcxWriter w;
    EXPECT_FALSE(w.open(dir / "missing" / "x.dcx"));
    // A writer whose open failed must refuse pages as well, not only report the first error.
    EXPECT_FALSE(w.addPage(Pattern(8, 8)));
}

TEST_F(DcxFiles, WriterStopsAt1023Pages) {
    DcxWriter w;
    ASSERT_TRUE(w.open(dir / "many.dcx"));
    Page small(8, 1);
    for (int i = 0; i < kMaxPages; ++i) ASSERT_TRUE(w.addPage(small)) << i;
    // The refused page must not spoil the writer: the commit that follows still has to succeed
    // with the 1023 pages already added.
    EXPECT_FALSE(w.addPage(small));
    ASSERT_TRUE(w.commit()) << w.error();
    DcxReader r;
    ASSERT_TRUE(r.open(dir / "many.dcx")) << r.error();
    EXPECT_EQ(r.pageCount(), kMaxPages);
    Page last;
    EXPECT_TRUE(r.readPage(kMaxPages - 1, last)) << r.error();
    // Indexes start at 0, so kMaxPages is the first one past the end.
    EXPECT_FALSE(r.readPage(kMaxPages, last));
}

TEST_F(DcxFiles, APipeOrAFolderIsRefusedWithoutWaiting) {
    const fs::path fifo = dir / "pipe.dcx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nobody writes it: an open that waits would hang here
    // A folder can be opened read-only on Linux, so it is the check of the file type, not the
    // open, that has to turn it away.
    for (const fs::path& p : {fifo, dir}) {
        Page page;
        std::vector<Page> pages;
        std::string err;
        EXPECT_FALSE(ReadPcxFile(p, page, &err)) << p;
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        err.clear();
        EXPECT_FALSE(ReadDcxFile(p, pages, &err)) << p;
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        DcxReader r;
        EXPECT_FALSE(r.open(p)) << p;
    }
}

// Malformed files: each case changes a good two-page file.
TEST(DcxReaderBounds, MalformedTablesAndPagesAreRefused) {
    // At 64 pixels a line takes 8 bytes, the figure that the bytes-per-line and run cases below
    // are measured against.
    const std::vector<uint8_t> page = EncodePcx(Pattern(64, 16));
    const std::vector<uint8_t> good = Dcx({page, page});
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool opens;  // the table is accepted (the fault is in a page)
    };
    // The edits sit just past a limit or contradict the 64-pixel page. A last column of 0x1300 =
    // 4864 means width 4865; 4 bytes per line cannot hold 64 pixels, and 0x1000 = 4096 exceeds
    // 1024. The run byte 0xC0 | 63 asks for 63 bytes in a line of 8. The offset 10 bytes before
    // the end leaves no room for a 128-byte header.
    const std::vector<Case> cases = {
        {"bad magic", [](auto& b) { b[0] ^= 1; }, false},
        {"zero pages", [](auto& b) { Put32(b, 4, 0); Put32(b, 8, 0); }, false},
        {"offset beyond the end", [](auto& b) { Put32(b, 8, static_cast<uint32_t>(b.size() + 10)); }, false},
        {"offset near the end", [](auto& b) { Put32(b, 8, static_cast<uint32_t>(b.size() - 10)); }, false},
        {"offsets decreasing", [](auto& b) { uint32_t a = Get32(b, 4); Put32(b, 4, Get32(b, 8)); Put32(b, 8, a); }, false},
        {"offsets equal", [](auto& b) { Put32(b, 8, Get32(b, 4)); }, false},
        {"offset inside the table", [](auto& b) { Put32(b, 4, 8); }, false},
        {"truncated table", [](auto& b) { b.resize(6); }, false},
        {"1024 pages", [](auto& b) {
             // Offsets 4104 to 5127 rise by one and stay inside the file once it is resized to
             // 6104 bytes, so order and range hold while the count exceeds 1023. The last slot
             // ends at byte 4100, which leaves the closing zero word untouched.
             for (int i = 0; i < 1024; ++i) Put32(b, 4 + 4 * i, static_cast<uint32_t>(kTableBytes + i));
             b.resize(kTableBytes + 2000, 0);
         }, false},
        {"not a PCX page", [](auto& b) { b[kTableBytes] = 11; }, true},
        {"8 bits per pixel", [](auto& b) { b[kTableBytes + 3] = 8; }, true},
        {"4 planes", [](auto& b) { b[kTableBytes + 65] = 4; }, true},
        {"width 4865", [](auto& b) { b[kTableBytes + 8] = 0x00; b[kTableBytes + 9] = 0x13; }, true},
        {"height 65536", [](auto& b) { b[kTableBytes + 10] = 0xFF; b[kTableBytes + 11] = 0xFF; }, true},
        {"bytes per line too small", [](auto& b) { b[kTableBytes + 66] = 4; }, true},
        {"bytes per line huge", [](auto& b) { b[kTableBytes + 66] = 0; b[kTableBytes + 67] = 0x10; }, true},
        {"run past the line's end", [](auto& b) { b[kTableBytes + 128] = 0xC0 | 63; b[kTableBytes + 129] = 0xFF; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so faults do not add up from one case to the next.
        std::vector<uint8_t> b = good;
        c.edit(b);
        DcxReader r;
        if (!c.opens) {
            EXPECT_FALSE(r.openMemory(b.data(), b.size()));
            // A failed open must leave no pages behind, or a caller could go on to read through a
            // rejected table.
            EXPECT_EQ(r.pageCount(), 0);
            EXPECT_FALSE(r.error().empty());
            continue;
        }
        ASSERT_TRUE(r.openMemory(b.data(), b.size())) << r.error();
        Page p;
        EXPECT_FALSE(r.readPage(0, p));
        // Messages count pages from 1, so index 0 is reported as page 1.
        EXPECT_NE(r.error().find("page 1"), std::string::npos) << r.error();
        // The page still has its default width, which shows that a failed decode wrote nothing
        // into it.
        EXPECT_EQ(p.width, 0);
        // The other page is still readable.
        EXPECT_TRUE(r.readPage(1, p)) << r.error();
    }
}

TEST(DcxReaderBounds, TruncatedRunLengthDataStopsAtTheEnd) {
    const std::vector<uint8_t> page = EncodePcx(Pattern(200, 50));
    // The cuts lose the last byte, lose half the page, and keep only the 128-byte header with one
    // byte of data.
    for (size_t cut : {page.size() - 1, page.size() / 2, size_t{129}}) {
        std::vector<uint8_t> b = Dcx({std::vector<uint8_t>(page.begin(), page.begin() + static_cast<long>(cut))});
        DcxReader r;
        ASSERT_TRUE(r.openMemory(b.data(), b.size())) << cut;
        Page p;
        EXPECT_FALSE(r.readPage(0, p)) << cut;
        EXPECT_NE(r.error().find("truncated"), std::string::npos) << r.error();
    }
    // A page followed by the next one: its data ends where the next begins.
    std::vector<uint8_t> shortPage(page.begin(), page.end() - 5);
    // The missing 5 bytes must not be made up from the second page, whose header starts right
    // where the first page's data stops.
    std::vector<uint8_t> b = Dcx({shortPage, page});
    DcxReader r;
    ASSERT_TRUE(r.openMemory(b.data(), b.size()));
    Page p;
    EXPECT_FALSE(r.readPage(0, p));
    EXPECT_TRUE(r.readPage(1, p));
}

TEST(PcxDecode, ReversedPaletteAndOtherWritersLines) {
    // A hand-made 16x2 PCX: palette entry 0 white, entry 1 black, lines of
    // four bytes (padding to four), a zero-length run.
    std::vector<uint8_t> pcx(128, 0);
    pcx[0] = 10; pcx[1] = 5; pcx[2] = 1; pcx[3] = 1; pcx[65] = 1;
    // Last column 15 and last row 1 mean 16 by 2 pixels. Those need two bytes a line, so the other
    // two of the four are padding to be dropped.
    pcx[8] = 15; pcx[10] = 1; pcx[66] = 4;
    pcx[16] = pcx[17] = pcx[18] = 0xFF;
    const uint8_t data[] = {0xC0, 0x55, 0xC2, 0xFF, 0xC2, 0x00,   // line 0: all ink
                            0x0F, 0xC3, 0x00};                    // line 1
    pcx.insert(pcx.end(), std::begin(data), std::end(data));
    Page p;
    std::string err;
    ASSERT_TRUE(DecodePcx(pcx.data(), pcx.size(), p, &err)) << err;
    EXPECT_EQ(p.width, 16);
    EXPECT_EQ(p.height, 2);
    for (int x = 0; x < 16; ++x) EXPECT_TRUE(p.ink(x, 0)) << x;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(p.ink(x, 1), x >= 4 && x < 8) << x;
}

// Mutations of a good file, the same every run: the readers refuse or
// bound what they get, never reading past the data (the sanitizer build
// checks that).
TEST(DcxReaderBounds, MutatedFilesAreSurvived) {
    Page a = Pattern(200, 30), b = Pattern(17, 5);
    const std::vector<uint8_t> good = Dcx({EncodePcx(a), EncodePcx(b)});
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> v = good;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
            case 0: v[rng() % v.size()] = static_cast<uint8_t>(rng()); break;
            case 1: v[kTableBytes + rng() % 128] = static_cast<uint8_t>(rng()); break;    // first header
            case 2: Put32(v, 4 + 4 * (rng() % 3), static_cast<uint32_t>(rng() % (v.size() + 64))); break;
            // The new size lies between 1 and the old one, so the vector never becomes empty and a
            // later edit does not take a remainder by zero.
            default: v.resize(rng() % v.size() + 1); break;
            }
        }
        DcxFuzzOne(v.data(), v.size());
        // The PCX page alone, cut and changed.
        std::vector<uint8_t> pcx(v.begin() + static_cast<long>(std::min(v.size(), kTableBytes)), v.end());
        DcxFuzzOne(pcx.data(), pcx.size());
    }
}
