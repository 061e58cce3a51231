// The block checks, the file engine's dates, files and walk, and the
// framework's name helpers.
#include "crc.h"
#include "filexfer.h"
#include "peer.h"
#include "xfer.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace peer;

// The array also holds the terminating zero, so sizeof would give 10. The calls below pass 9 to
// leave that byte out.
const unsigned char kDigits[] = "123456789";

// Update takes the running value and returns the next one without a final inversion. CRC-32
// therefore starts from all ones and yields 0x340BC6D9, and the caller complements it to get the
// customary 0xCBF43926. The 16-bit CRC starts from 0 and needs no complement.
TEST(Checks, KnownValues) {
    CCrc16 crc16;
    CCrc32 crc32;
    EXPECT_EQ(crc16.Update(kDigits, 9, 0), 0x31C3u);
    EXPECT_EQ(crc32.Update(kDigits, 9, 0xFFFFFFFFu), 0x340BC6D9u);
    EXPECT_EQ(~crc32.Update(kDigits, 9, 0xFFFFFFFFu), 0xCBF43926u);
    unsigned step = 0;
    // One byte per step, with each result fed into the next call, must end at the same value as
    // the block calculation above.
    for (int i = 0; i < 9; ++i) step = Crc16Byte(kDigits[i], step);
    EXPECT_EQ(step, 0x31C3u);

    // 128 bytes of 0xFF add up to 32640, or 0x7F80. The 8-bit sum keeps only the low byte 0x80,
    // while the 16-bit sum holds the whole total.
    unsigned char ff[128];
    std::memset(ff, 0xFF, sizeof ff);
    CChecksum sum;
    EXPECT_EQ(sum.Update(ff, 128, 0), 0x80u);
    // The digits sum to 477, or 0x1DD, so 0xDD is left. Passing 0 starts afresh, and the 0x80 from
    // the call before must not leak in.
    EXPECT_EQ(sum.Update(kDigits, 9, 0), (unsigned)((0x31 + 0x39) * 9 / 2 & 0xFF));  // no carry-over
    CChecksum16 sum16;
    EXPECT_EQ(sum16.Update(ff, 128, 0), 128u * 255u);
    EXPECT_EQ(sum.GetWidth(), 8);
    EXPECT_EQ(crc32.GetWidth(), 32);
}

// A receiver can run the check over the data and the check bytes together and compare the end
// value with a constant, without cutting the check off first. The byte order matters: the 16-bit
// check goes high byte first, the 32-bit one low byte first.
TEST(Checks, ABlockFollowedByItsCheckGivesTheResidue) {
    std::string data = RandomBytes(1000, 3);
    auto* p = (const unsigned char*)data.data();
    CCrc16 crc16;
    CCrc32 crc32;
    unsigned c16 = crc16.Update(p, 1000, 0);
    unsigned char hi[2] = {(unsigned char)(c16 >> 8), (unsigned char)c16};
    EXPECT_EQ(crc16.Update(hi, 2, c16), 0u);
    unsigned c32 = ~crc32.Update(p, 1000, 0xFFFFFFFFu);
    unsigned char lo[4] = {(unsigned char)c32, (unsigned char)(c32 >> 8), (unsigned char)(c32 >> 16),
                           (unsigned char)(c32 >> 24)};
    // The run continues from the uncomplemented value, although the four appended bytes are the
    // complemented one. That is why the end value is a fixed non-zero constant instead of 0.
    EXPECT_EQ(crc32.Update(lo, 4, crc32.Update(p, 1000, 0xFFFFFFFFu)), CRC32_RESIDUE);
}

// The expected seconds are 0 for the date before 1970, because times before the epoch come back as
// 0.
struct DateCase {
    int y, mo, d, h, mi, s;
    long long unix;
};

TEST(FileEngineDates, JulianDaysAndSecondsSince1970) {
    // The engine's fields are local time, so UTC makes them equal to the seconds without an
    // offset. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    CWin32FileEngine e;
    for (const DateCase& c : {DateCase{1970, 1, 1, 0, 0, 0, 0}, DateCase{2000, 2, 29, 12, 30, 15, 951827415},
                              DateCase{2026, 12, 26, 23, 59, 59, 1798329599}, DateCase{1969, 12, 31, 23, 59, 59, 0}}) {
        e.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(e.GetUnixTime(), c.unix) << c.y << "-" << c.mo << "-" << c.d;
        // The 1969 case has collapsed to 0, which would read back as 1970-01-01, so it has no
        // round trip to check.
        if (c.unix == 0 && c.y < 1970) continue;
        // Unrelated fields go in first, so the comparison below cannot pass on what the first
        // SetDateTime left behind.
        e.SetDateTime(1, 1, 1, 0, 0, 0);
        e.SetFromUnixTime(c.unix);
        int y, mo, d, h, mi, s;
        e.GetDateTime(&y, &mo, &d, &h, &mi, &s);
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}));
    }
    EXPECT_EQ(CFileEngine::JulianDay(1970, 1, 1), 2440588);
    // This is 11017 days after the epoch's 2440588 and the day after 29 February 2000, so a missed
    // leap day would show here.
    e.SetDateFromJulian(2451605);  // 2000-03-01
    int y, mo, d;
    e.GetDateTime(&y, &mo, &d, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::vector<int>({y, mo, d}), std::vector<int>({2000, 3, 1}));
}

TEST(FileEngineDates, LocalFieldsConvertToUtcBothWaysAcrossDaylightSaving) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    CWin32FileEngine e;
    // 2026-07-01 12:00:00 UTC is 14:00 in summer time; 2026-01-01 12:00 UTC is 13:00.
    for (auto [utc, hour] : {std::pair<long long, int>{1782907200, 14}, {1767268800, 13}}) {
        // The offset must follow the date being converted, not the current season: Berlin is two
        // hours ahead in July and one in January. Converting back has to remove the same offset.
        e.SetFromUnixTime(utc);
        int h;
        e.GetDateTime(nullptr, nullptr, nullptr, &h, nullptr, nullptr);
        EXPECT_EQ(h, hour);
        EXPECT_EQ(e.GetUnixTime(), utc);
    }
    // The environment belongs to the whole process, so Berlin must not stay in force for later
    // tests.
    setenv("TZ", "UTC", 1);
    tzset();
}

// Members are destroyed in reverse order, so the engine goes before the folder it has worked in.
struct FileEngineTest : ::testing::Test {
    TempDir dir;
    CWin32FileEngine e;
};

TEST_F(FileEngineTest, OpenModesAndErrors) {
    std::string p = dir / "f";
    WriteAll(p, "0123456789");
    ASSERT_EQ(e.Open(p.c_str(), "ab"), 0);
    // A second Open is refused while a file is open, and the first file stays usable, as the write
    // that follows shows.
    EXPECT_EQ(e.Open(p.c_str(), "rb"), FILE_E_OPEN);
    EXPECT_EQ(e.Write("ab", 2), 2);
    EXPECT_EQ(e.Close(), 0);
    EXPECT_EQ(ReadAll(p), "0123456789ab");
    // Mode "wb" cuts the existing file: its twelve bytes are replaced by three, where "ab" above
    // added to the end.
    ASSERT_EQ(e.Open(p.c_str(), "wb"), 0);
    EXPECT_EQ(e.Write("xyz", 3), 3);
    EXPECT_EQ(e.Tell(), 3);
    EXPECT_EQ(e.Close(), 0);
    EXPECT_EQ(ReadAll(p), "xyz");
    EXPECT_EQ(e.Close(), FILE_E_NOTOPEN);
    EXPECT_EQ(e.Seek(0, 0), FILE_E_NOTOPEN);
    EXPECT_EQ(e.Open((dir / "missing").c_str(), "rb"), FILE_E_OPENFAIL);
    EXPECT_EQ(e.Open(dir.path.c_str(), "rb"), FILE_E_OPENFAIL);  // a folder is not sent
    // A link planted where a received file goes is not followed.
    symlink((dir / "f").c_str(), (dir / "link").c_str());
    EXPECT_EQ(e.Open((dir / "link").c_str(), "wb"), FILE_E_OPENFAIL);
    // Had the link been followed, "wb" would have emptied this file.
    EXPECT_EQ(ReadAll(p), "xyz");
}

TEST_F(FileEngineTest, ReceivedDateIsStampedAsTheSameInstant) {
    std::string p = dir / "d";
    ASSERT_EQ(e.Open(p.c_str(), "wb"), 0);
    // The date is set and stamped while the file is open, and stat looks at it only after Close,
    // so closing must not replace the stamp with the current time.
    e.SetFromUnixTime(1600000000);
    EXPECT_EQ(e.SetFileDate(), 0);
    e.Close();
    struct stat st{};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
}

// Begin sets the list and the recursion flag, then NextFile steps until it returns 0. Each name is
// copied into a string before the next step.
std::vector<std::string> Walk(CWin32FileEngine& e, const std::string& list, int recurse) {
    std::vector<std::string> got;
    e.Begin(list.c_str(), recurse);
    while (e.NextFile()) got.push_back(e.GetName());
    return got;
}

TEST_F(FileEngineTest, ListsPatternsAndSubFolders) {
    WriteAll(dir / "A.TXT", "a");
    WriteAll(dir / "B.TXT", "b");
    WriteAll(dir / "C.TXT", "c");
    WriteAll(dir / "x.bin", "x");
    std::string d = dir.path + "/";
    // A comma, a blank and a semicolon all separate entries. The missing file is passed over
    // without ending the walk.
    EXPECT_EQ(Walk(e, d + "A.TXT, " + d + "missing " + d + "B.TXT;" + d + "C.TXT", 0),
              (std::vector<std::string>{d + "A.TXT", d + "B.TXT", d + "C.TXT"}));
    // Ten levels of folders, each with one matching file.
    std::string sub = d;
    // The path grows with each round, so folder i lies i levels down and holds only its own file.
    for (int i = 1; i <= 10; ++i) {
        sub += "s" + std::to_string(i) + "/";
        std::filesystem::create_directories(sub);
        WriteAll(sub + "f" + std::to_string(i) + ".TXT", "f");
    }
    auto flat = Walk(e, d + "*.TXT", 0);
    EXPECT_EQ(flat.size(), 3u);
    auto deep = Walk(e, d + "*.TXT", 1);
    ASSERT_EQ(deep.size(), 3u + 9u);  // folders 1 to 9 below; the tenth is too deep
    // The starting folder's three matches come before those of its sub-folders, so index 3 is the
    // first file from below.
    EXPECT_EQ(deep[3], d + "s1/f1.TXT");
    EXPECT_EQ(deep.back(), d + "s1/s2/s3/s4/s5/s6/s7/s8/s9/f9.TXT");
    EXPECT_TRUE(Walk(e, "", 0).empty());
}

TEST(TransferNames, StrippingAndSafeNames) {
    EXPECT_STREQ(CXferProtocol::StripPath("C:\\DATA\\FILE.TXT"), "FILE.TXT");
    EXPECT_STREQ(CXferProtocol::StripPath("A:FILE.TXT"), "FILE.TXT");
    EXPECT_STREQ(CXferProtocol::StripPath("/home/u/f.txt"), "f.txt");
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"../../x", "x"}, {"/etc/x", "x"}, {"..\\..\\x", "x"}, {"..", ""}, {"dir/..", ""},
                 {"", ""},         {"a/", ""},      {"bad\x01name", ""}, {"ok.txt", "ok.txt"}};
    // An empty result means the name is refused: nothing is left after the last separator, it is a
    // parent reference, or it holds a control character.
    for (auto& c : cases) {
        char out[64];
        CXferProtocol::SafeName(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[4];
    // The name needs nine bytes with its terminator and the buffer has four. It becomes empty
    // instead of being cut to "lon", which would name a different file.
    CXferProtocol::SafeName("long.txt", small, sizeof small);
    EXPECT_STREQ(small, "");
}

}  // namespace
