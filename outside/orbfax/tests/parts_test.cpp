// The engine's parts without a line: the configuration a call runs with,
// station ids from outside, and the image bridge (DCX and TIFF in, the send
// TIFF out, received TIFF back to pages).
#include "fax_engine.h"
#include "fax_image.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

ORBFAX_CONFIG Valid() {
    ORBFAX_CONFIG c;
    orbfax::DefaultConfig(&c);
    return c;
}

TEST(FaxConfig, AForeignOrShortBlockGivesTheDefaultsButKeepsTheAttendantsFields) {
    ORBFAX_CONFIG defaults = Valid();
    struct Case {
        const char* what;
        void (*change)(ORBFAX_CONFIG&);
    } foreign[] = {
        {"all zero", [](ORBFAX_CONFIG& c) { std::memset(&c, 0, sizeof c); }},
        {"wrong magic", [](ORBFAX_CONFIG& c) { c.magic = 0x12345678; }},
        {"wrong version", [](ORBFAX_CONFIG& c) { c.version = 2; }},
        {"wrong size", [](ORBFAX_CONFIG& c) { c.size = 300; }},
        // What the attendant's copy of a 40-byte blob looks like: the rest zero.
        {"short blob", [](ORBFAX_CONFIG& c) {
             c.size = 40;
             std::memset(reinterpret_cast<BYTE*>(&c) + 40, 0, sizeof c - 40);
         }},
    };
    for (const Case& c : foreign) {
        SCOPED_TRACE(c.what);
        ORBFAX_CONFIG given = Valid();
        given.maxBitRate = 4800;
        given.t1Ms = 60000;
        given.options = 0;
        c.change(given);
        given.coverFlag = ORBFAX_COVER_FIRST;
        std::strcpy(given.stationId, "+1 555 0100");
        ORBFAX_CONFIG used = orbfax::EffectiveConfig(given);
        EXPECT_EQ(defaults.maxBitRate, used.maxBitRate);
        EXPECT_EQ(defaults.t1Ms, used.t1Ms);
        EXPECT_EQ(defaults.options, used.options);
        EXPECT_EQ(defaults.capabilities, used.capabilities);
        EXPECT_EQ(static_cast<DWORD>(ORBFAX_COVER_FIRST), used.coverFlag);
        EXPECT_STREQ("+1 555 0100", used.stationId);
    }

    // A good block is used, with values out of range put right.
    ORBFAX_CONFIG given = Valid();
    given.maxBitRate = 9600;
    given.options = ORBFAX_OPT_ECM;
    given.t1Ms = 1;              // too short to find a peer
    given.minBitRate = 99999;    // above the maximum
    given.coverFlag = 7;         // neither 1 nor 2
    std::memset(given.modemId, 'x', sizeof given.modemId);  // no terminator
    ORBFAX_CONFIG used = orbfax::EffectiveConfig(given);
    EXPECT_EQ(9600u, used.maxBitRate);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_OPT_ECM), used.options);
    EXPECT_EQ(35000u, used.t1Ms);
    EXPECT_EQ(2400u, used.minBitRate);
    EXPECT_EQ(static_cast<DWORD>(ORBFAX_COVER_NONE), used.coverFlag);
    EXPECT_EQ(sizeof used.modemId - 1, ::strnlen(used.modemId, sizeof used.modemId));
}

TEST(FaxConfig, StationIdsArePrintableTrimmedAndShort) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  OFFICE 1  ", "OFFICE 1"},
        {"", ""},
        {"     ", ""},
        {"ABC\x1B[2J", ""},  // a control character: the whole id is refused
        {"caf\xC3\xA9", ""},
        {"123456789012345678901234", "12345678901234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, orbfax::CleanStationId(c.in, std::strlen(c.in)));
    }
    // A full field without a terminator is read only within its size.
    char field[21];
    std::memset(field, 'A', sizeof field);
    EXPECT_EQ(std::string(20, 'A'), orbfax::CleanStationId(field, sizeof field));
}

class ImageBridge : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orbfax-images-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        m_dir = std::string(tmpl) + "/";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)!::system(cmd.c_str());
    }
    // A TIFF of one page from a 1-bit page (MINISWHITE, as fax TIFFs are),
    // or with other sample sizes for the refusals.
    std::string WriteTiff(const char* name, const ntxdcx::Page& page, uint16_t bitsPerSample = 1,
                          uint16_t compression = COMPRESSION_CCITTFAX4) {
        std::string path = m_dir + name;
        TIFF* t = TIFFOpen(path.c_str(), "w");
        EXPECT_NE(nullptr, t);
        if (!t) return path;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, bitsPerSample == 1 ? compression : COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.ydpi));
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
        for (int y = 0; y < page.height; ++y) {
            if (bitsPerSample == 1)
                for (int i = 0; i < page.stride(); ++i) line[i] = static_cast<uint8_t>(~page.row(y)[i]);
            TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0);
        }
        TIFFClose(t);
        return path;
    }
    static ntxdcx::Page Stripes(int width, int height, int ydpi) {
        ntxdcx::Page p(width, height, ntxdcx::kFaxXDpi, ydpi);
        for (int y = 0; y < height; ++y)
            for (int x = (y % 7); x < width; x += 5) p.setInk(x, y, true);
        return p;
    }
    std::vector<ntxdcx::Page> ReadBack(const std::string& tiff) {
        std::vector<ntxdcx::Page> pages;
        std::string why;
        EXPECT_TRUE(orbfax::ReadFaxTiff(
            tiff, [&](const ntxdcx::Page& p) { pages.push_back(p); return true; }, &why))
            << why;
        return pages;
    }
    std::string m_dir;
};

TEST_F(ImageBridge, DcxAndTiffPagesBecomeOneFaxTiffOfTheFaxWidth) {
    ntxdcx::Page narrow = Stripes(1000, 40, ntxdcx::kFaxStandardYDpi);
    ntxdcx::Page wide = Stripes(2000, 30, 200);
    ntxdcx::Page exact = Stripes(ntxdcx::kFaxWidth, 20, ntxdcx::kFaxFineYDpi);
    std::string why;
    ASSERT_TRUE(ntxdcx::WriteDcxFile(m_dir + "a.dcx", {narrow, exact}, &why)) << why;
    std::string tif = WriteTiff("b.tif", wide);

    std::vector<uint32_t> bytes;
    ASSERT_TRUE(orbfax::BuildSendTiff({m_dir + "a.dcx", tif}, m_dir + "out.tif", &bytes, &why)) << why;
    ASSERT_EQ(3u, bytes.size());
    for (uint32_t b : bytes) EXPECT_GT(b, 0u);

    std::vector<ntxdcx::Page> got = ReadBack(m_dir + "out.tif");
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[0] == orbfax::ToFaxWidth(narrow));
    EXPECT_TRUE(got[1] == exact);
    ntxdcx::Page cropped = orbfax::ToFaxWidth(wide);
    cropped.ydpi = ntxdcx::kFaxFineYDpi;  // 200 dpi goes as fine
    EXPECT_TRUE(got[2] == cropped);
    EXPECT_EQ(ntxdcx::kFaxStandardYDpi, got[0].ydpi);

    // Widening keeps every ink dot and adds none; cropping keeps the left.
    EXPECT_EQ(narrow.inkCount(), got[0].inkCount());
    for (int y = 0; y < wide.height; ++y)
        for (int x = 0; x < ntxdcx::kFaxWidth; x += 97) ASSERT_EQ(wide.ink(x, y), got[2].ink(x, y));
}

TEST_F(ImageBridge, FilesBeyondTheBoundsOrOfAnotherKindAreRefused) {
    std::string good = m_dir + "good.dcx";
    std::string why;
    ASSERT_TRUE(ntxdcx::WriteDcxFile(good, {Stripes(ntxdcx::kFaxWidth, 10, 196)}, &why));
    std::ofstream(m_dir + "text.txt") << "no image here";
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"too wide", WriteTiff("wide.tif", Stripes(ntxdcx::kMaxWidth + 8, 4, 196))},
        {"grey", WriteTiff("grey.tif", Stripes(64, 4, 196), 8)},
        {"text", m_dir + "text.txt"},
        {"missing", m_dir + "missing.dcx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> bytes;
        why.clear();
        EXPECT_FALSE(orbfax::BuildSendTiff({good, c.file}, m_dir + "out.tif", &bytes, &why));
        EXPECT_FALSE(why.empty());
    }
    std::vector<uint32_t> bytes;
    EXPECT_FALSE(orbfax::BuildSendTiff({}, m_dir + "out.tif", &bytes, &why));
}

// Damaged TIFFs (bytes changed all over a good one) are read or refused,
// never more: the sanitizer build sees every read and allocation.
TEST_F(ImageBridge, DamagedTiffsAreReadOrRefusedSafely) {
    std::string good = WriteTiff("good.tif", Stripes(300, 40, 196), 1, COMPRESSION_CCITTFAX3);
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 16u);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string damaged = bytes;
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < changes; ++k) damaged[next() % damaged.size()] = static_cast<char>(next());
        if (round % 10 == 0) damaged.resize(next() % damaged.size());
        std::ofstream(m_dir + "damaged.tif", std::ios::binary) << damaged;
        std::vector<uint32_t> sizes;
        std::string why;
        if (!orbfax::BuildSendTiff({m_dir + "damaged.tif"}, m_dir + "out.tif", &sizes, &why)) ++refused;
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
