// The prompt language of the call scripts: what each token puts into the
// queue, numbers, digits and times spoken, missing files skipped. Every
// prompt file of the fixture is a few samples holding its own id, so the
// queue's bytes tell which files were appended, in order.
#include <gtest/gtest.h>

#include "Script.h"
#include "../../Util/Util.h"

#include <ntx_kernel_ext.h>

#include <windows.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A prompt is this many 16-bit samples, 16 bytes of data. WriteTagWave fills a file by this count
// and QueuedFiles steps through the queue by it, so a block in the queue lines up with one file.
const int kSamplesPerPrompt = 8;

// Puts out the low n bytes of v, lowest first, as RIFF fields need whatever the machine's own byte
// order: 8000 (0x1F40) in four bytes becomes 40 1F 00 00.
void WriteLE(FILE* f, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) fputc((int)((v >> (8 * i)) & 0xFF), f);
}

// A PCM 8000 Hz 16-bit mono file of kSamplesPerPrompt samples of `value`.
bool WriteTagWave(const std::string& path, int16_t value) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t cbData = kSamplesPerPrompt * 2;
    fwrite("RIFF", 1, 4, f);
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of
    // the data chunk's header, then the samples. With 16 bytes of samples that makes 52.
    WriteLE(f, 36 + cbData, 4);
    fwrite("WAVEfmt ", 1, 8, f);
    WriteLE(f, 16, 4);
    WriteLE(f, 1, 2);      // PCM
    WriteLE(f, 1, 2);      // mono
    WriteLE(f, 8000, 4);   // samples per second
    WriteLE(f, 16000, 4);  // bytes per second
    WriteLE(f, 2, 2);      // block
    WriteLE(f, 16, 2);     // bits
    fwrite("data", 1, 4, f);
    WriteLE(f, cbData, 4);
    for (int i = 0; i < kSamplesPerPrompt; ++i) WriteLE(f, (uint16_t)value, 2);
    // Writes are buffered, so a full disk may show up only when the file is closed.
    return fclose(f) == 0;
}

// The ids whose files make up the queue, read back from its samples.
std::vector<int> QueuedFiles(CSound& snd) {
    std::vector<int> ids;
    const BYTE* pb = snd.GetBuffer();
    const DWORD cb = snd.GetDataSize();
    // A queue without a buffer counts as an empty list, not as an error.
    if (pb == NULL) return ids;
    const int16_t* ps = reinterpret_cast<const int16_t*>(pb);
    // i counts bytes and ps counts samples, hence i / 2: the second file starts at byte 16, sample
    // 8. Only the first sample of a block is read, and an incomplete block at the end is left out.
    for (DWORD i = 0; i + kSamplesPerPrompt * 2 <= cb; i += kSamplesPerPrompt * 2) ids.push_back(ps[i / 2]);
    return ids;
}

// The fields are not checked, which lets the tests build times such as month 13 or hour 24. The
// weekday stays 0 whatever the date.
SYSTEMTIME Date(int y, int m, int d, int hh = 0, int mm = 0) {
    SYSTEMTIME st = {};
    st.wYear = (WORD)y;
    st.wMonth = (WORD)m;
    st.wDay = (WORD)d;
    st.wHour = (WORD)hh;
    st.wMinute = (WORD)mm;
    return st;
}

// The prompt files are written once and shared by the tests, while the script and the log are new
// for each test. A test that changes a file has to put it back.
class PromptsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With the manual clock, today is what NtxClockSetUtc last set, so the expected day
        // prompts do not depend on when the tests run.
        NtxClockInstall(NTX_CLOCK_MANUAL);
        s_dir = std::string(getenv("NTX_ROOT") ? getenv("NTX_ROOT") : "/tmp") + "/prompts-fixture";
        // The result is ignored because the directory may remain from an earlier run. If it cannot
        // be used, writing the prompt files below fails.
        mkdir(s_dir.c_str(), 0755);
        mkdir((s_dir + "/Prompts").c_str(), 0755);
        // Set before the loop below asks for the first prompt filename.
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", s_dir.c_str()));
        // The range covers the ids the tests expect, 101 to 320, and each id fits the 16-bit
        // sample that carries it.
        for (int id = 100; id <= 329; ++id) ASSERT_TRUE(WriteTagWave((const char*)GetPromptFilename(id), (int16_t)id));
    }

    void SetUp() override {
        // Sunday 15 March 2026, noon (TZ is UTC in the tests).
        SYSTEMTIME now = Date(2026, 3, 15, 12, 0);
        ASSERT_TRUE(NtxClockSetUtc(&now));
        // The spoken form of a time follows the LC_TIME locale, so each test starts from a known
        // one.
        std::setlocale(LC_TIME, "C");
        m_script.m_pQueuedPrompts = &m_log;
        m_script.ResetQueue();
    }
    void TearDown() override {
        // m_log is declared after m_script and so is destroyed before it; the script must not keep
        // a pointer to it.
        m_script.m_pQueuedPrompts = NULL;
        std::setlocale(LC_TIME, "C");
    }

    // Both views of the queue must agree: the ids asked for, and the files
    // that really went in.
    void ExpectQueue(const std::vector<int>& expected, const std::string& what) {
        EXPECT_EQ(expected, m_log) << what;
        EXPECT_EQ(expected, QueuedFiles(m_script.m_sound)) << what;
    }

    static std::string s_dir;
    CScriptIn m_script;
    std::vector<int> m_log;
};
std::string PromptsTest::s_dir;

// The call is held as a function because AddPrompts takes a different argument list in each case.
// The script is passed in, so the table needs nothing from the fixture.
struct SequenceCase {
    const char* name;
    std::function<void(CScriptIn&)> add;
    std::vector<int> expected;
};

TEST_F(PromptsTest, TokensQueueTheirSounds) {
    // Number tokens follow the number table tested below: 3 gives 146, anything above 99 gives 320
    // and anything negative 207. Digit strings give one id per character, and 'a' falls to 304
    // like other characters that are no key. An unknown token must leave the arguments alone, or
    // the next %A would take the wrong one.
    const SequenceCase cases[] = {
        {"prompt, number, prompt", [](CScriptIn& s) { s.AddPrompts("%A %N %A", 281, 3, 218); }, {281, 146, 218}},
        {"a token read as a number", [](CScriptIn& s) { s.AddPrompts("%12 %A", 218); }, {111, 218}},
        {"the token 0", [](CScriptIn& s) { s.AddPrompts("%0 %A", 218); }, {102, 218}},
        {"numbers beyond int", [](CScriptIn& s) { s.AddPrompts("%99999999999 %-99999999999"); }, {320, 207}},
        {"unknown tokens take no argument", [](CScriptIn& s) { s.AddPrompts("%x %A %zz %A", 281, 218); }, {281, 218}},
        {"blanks and adjacent tokens", [](CScriptIn& s) { s.AddPrompts("   %A%A   %N  ", 281, 218, 7); },
         {281, 218, 165}},
        {"text outside tokens is ignored", [](CScriptIn& s) { s.AddPrompts("say %A then", 281); }, {281}},
        {"no token at all", [](CScriptIn& s) { s.AddPrompts("nothing here"); }, {}},
        {"digits", [](CScriptIn& s) { s.AddPrompts("%Ds %A", "09*#a", 218); }, {101, 171, 266, 249, 304, 218}},
        {"empty digits", [](CScriptIn& s) { s.AddPrompts("%Ds %A", "", 218); }, {218}},
        {"a time by SYSTEMTIME",
         [](CScriptIn& s) {
             // Three days before the fixture's today, so only the day is queued, as 148, and 9:30
             // is not spoken.
             SYSTEMTIME st = Date(2026, 3, 12, 9, 30);
             s.AddPrompts("%A %Ts %A", 254, &st, 218);
         },
         {254, 148, 218}},
        {"a time by FILETIME",
         [](CScriptIn& s) {
             // Ten days back, beyond the week in which a day is named, which leaves the single id
             // 214.
             SYSTEMTIME st = Date(2026, 3, 5, 9, 30);
             FILETIME ft;
             SystemTimeToFileTime(&st, &ft);
             s.AddPrompts("%A %Tf", 254, &ft);
         },
         {254, 214}},
        {"the same file twice", [](CScriptIn& s) { s.AddPrompts("%A %A", 281, 281); }, {281, 281}},
    };
    for (const auto& c : cases) {
        // The log and the sound are separate stores; both are emptied so that a case sees nothing
        // of the one before.
        m_log.clear();
        m_script.ResetQueue();
        c.add(m_script);
        ExpectQueue(c.expected, c.name);
    }
}

TEST_F(PromptsTest, SoundTokenAppendsACopy) {
    CSound other;
    ASSERT_TRUE(other.Load(GetPromptFilename(300)));
    m_script.AddPrompts("%A %S %A", 281, &other, 218);
    EXPECT_EQ((std::vector<int>{281, 300, 218}), QueuedFiles(m_script.m_sound));
    EXPECT_EQ((std::vector<int>{300}), QueuedFiles(other)) << "the sound given stays as it was";
    // A NULL or empty sound adds nothing and takes its argument.
    CSound empty;
    m_script.ResetQueue();
    // The cast matters: in a variable argument list a bare NULL may be passed as an integer of
    // another size than a pointer. If either %S left its argument untaken, %A would not get 218.
    m_script.AddPrompts("%S %S %A", (CSound*)NULL, &empty, 218);
    EXPECT_EQ((std::vector<int>{218}), QueuedFiles(m_script.m_sound));
}

TEST_F(PromptsTest, MissingPromptFileIsSkippedAndTheRestPlays) {
    // 146 is the file the number 3 asks for.
    const std::string path = (const char*)GetPromptFilename(146);
    ASSERT_EQ(0, remove(path.c_str()));
    m_script.AddPrompts("%A %N %A", 281, 3, 218);
    // Only the samples are compared, since the log holds the ids asked for and these include the
    // file that is gone.
    EXPECT_EQ((std::vector<int>{281, 218}), QueuedFiles(m_script.m_sound));
    // A file that is not a wave file is skipped the same way.
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("not a wave file", f);
    fclose(f);
    m_script.ResetQueue();
    m_script.AddPrompts("%A %N %A", 281, 3, 218);
    EXPECT_EQ((std::vector<int>{281, 218}), QueuedFiles(m_script.m_sound));
    // The later tests share this file, so it is written again with its own id.
    ASSERT_TRUE(WriteTagWave(path, 146));
}

TEST_F(PromptsTest, ResetQueueLeavesAnEmptyStandardSound) {
    m_script.AddPrompts("%A %A", 281, 218);
    m_script.ResetQueue();
    EXPECT_EQ(0u, m_script.m_sound.GetDataSize());
    const WAVEFORMATEX* pwfx = m_script.m_sound.GetFormat();
    ASSERT_NE(nullptr, pwfx);
    EXPECT_EQ(WAVE_FORMAT_PCM, pwfx->wFormatTag);
    EXPECT_EQ(8000u, pwfx->nSamplesPerSec);
    EXPECT_EQ(16, pwfx->wBitsPerSample);
    EXPECT_EQ(1, pwfx->nChannels);
}

// Tokens are handled from left to right: what stood before the throwing one stays queued, and the
// 218 after it never gets in.
TEST_F(PromptsTest, TokensThatAskTheHostThrowNoHostWithoutOne) {
    // No application, so no host link: the no-host event leaves the state.
    const SequenceCase cases[] = {
        {"system prompt", [](CScriptIn& s) { s.AddPrompts("%A %Gp", 281, "Greeting"); }, {281}},
        {"user prompt", [](CScriptIn& s) { s.AddPrompts("%A %Up", 281, "Greeting"); }, {281}},
        {"recorded name", [](CScriptIn& s) { s.AddPrompts("%A %U %A", 281, 218); }, {281}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        m_script.ResetQueue();
        int nThrown = 0;
        // The event leaves AddPrompts as a thrown int; it is caught here so that the queue can
        // still be examined.
        try {
            c.add(m_script);
        } catch (int n) {
            nThrown = n;
        }
        EXPECT_EQ(CScript::eeNoHost, nThrown) << c.name;
        ExpectQueue(c.expected, c.name);
    }
}

// Values up to 32 in the table have a file of their own, while 33 is put together from 30 (149)
// and 3 (146), and 45 from 314 and 157. From 100 on a single id stands for any number.
TEST_F(PromptsTest, NumbersAreSpokenByTheTables) {
    const struct {
        int n;
        std::vector<int> expected;
    } cases[] = {
        {-1, {207}},       {-1000, {207}},    {0, {102}},        {1, {105}},       {9, {172}},
        {10, {107}},       {19, {125}},       {20, {131}},       {29, {144}},      {30, {149}},
        {32, {151}},       {33, {149, 146}},  {40, {314}},       {45, {314, 157}}, {90, {319}},
        {99, {319, 172}},  {100, {320}},      {12345, {320}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        m_script.ResetQueue();
        m_script.SayNumber(c.n);
        ExpectQueue(c.expected, "SayNumber(" + std::to_string(c.n) + ")");
    }
}

// Keys have files apart from the numbers': the key '3' is 145, the number 3 is 146. Characters
// that are no key share 304.
TEST_F(PromptsTest, KeyPromptTable) {
    const struct {
        char key;
        int id;
    } cases[] = {{'0', 101}, {'1', 104}, {'2', 127}, {'3', 145}, {'4', 152}, {'5', 156}, {'6', 160},
                 {'7', 164}, {'8', 168}, {'9', 171}, {'*', 266}, {'#', 249}, {'A', 304}, {' ', 304}};
    for (const auto& c : cases) EXPECT_EQ(c.id, CScriptIn::DigitPrompt(c.key)) << "key '" << c.key << "'";
}

// The time of day must not count: 00:01 against 23:59 the evening before is two minutes but one
// day. From 28 February to 1 March is two days in 2024 because of the 29th. A date still to come
// gives a negative count.
TEST_F(PromptsTest, DaysAgoCountsCalendarDays) {
    const struct {
        SYSTEMTIME today;
        SYSTEMTIME date;
        int days;
    } cases[] = {
        {Date(2026, 3, 15, 12), Date(2026, 3, 15, 23, 59), 0},
        {Date(2026, 3, 15, 0, 1), Date(2026, 3, 14, 23, 59), 1},
        {Date(2026, 3, 1, 12), Date(2026, 2, 26, 12), 3},
        {Date(2024, 3, 1, 12), Date(2024, 2, 28, 12), 2},  // leap year
        {Date(2027, 1, 1, 0), Date(2026, 12, 31, 23, 59), 1},
        {Date(2026, 3, 15, 12), Date(2025, 3, 15, 12), 365},
        {Date(2026, 3, 15, 12), Date(2026, 3, 16, 0), -1},
    };
    for (const auto& c : cases) {
        // Moves today for this case; SetUp sets the clock back before the next test.
        ASSERT_TRUE(NtxClockSetUtc(&c.today));
        EXPECT_EQ(c.days, CScriptIn::DaysAgo(c.date))
            << c.date.wYear << "-" << c.date.wMonth << "-" << c.date.wDay << " seen on " << c.today.wYear << "-"
            << c.today.wMonth << "-" << c.today.wDay;
    }
}

struct TimeCase {
    SYSTEMTIME t;
    std::vector<int> expected;
};

// Stands outside the fixture and so repeats both comparisons of ExpectQueue. The mode goes into
// the message because both modes test some of the same times.
void RunTimeCases(CScriptIn& script, std::vector<int>& log, const std::vector<TimeCase>& cases,
                  const char* mode) {
    for (const auto& c : cases) {
        log.clear();
        script.ResetQueue();
        script.SayTime(c.t);
        std::string what = std::string(mode) + " " + std::to_string(c.t.wMonth) + "/" + std::to_string(c.t.wDay) +
                           " " + std::to_string(c.t.wHour) + ":" + std::to_string(c.t.wMinute);
        EXPECT_EQ(c.expected, log) << what;
        EXPECT_EQ(c.expected, QueuedFiles(script.m_sound)) << what;
    }
}

// 13:45 today becomes 274 for the day, 179, 106 for the hour, 314 and 157 for 45 minutes, and 248
// for the half of the day from noon on; before noon the last is 175. Midnight and noon both use
// hour 112. A full hour has no minute ids, and five past has 103 before the minute.
TEST_F(PromptsTest, TimesInTwelveHourMode) {
    // The name of the locale is spelled differently from system to system. A failed setlocale
    // changes nothing, so the second spelling is tried only after the first is refused.
    if (std::setlocale(LC_TIME, "en_US.UTF-8") == NULL && std::setlocale(LC_TIME, "en_US.utf8") == NULL)
        GTEST_SKIP() << "no 12-hour locale installed";
    ASSERT_FALSE(CScriptIn::Is24HourClock());
    // Today is 15 March 2026.
    RunTimeCases(m_script, m_log,
                 {
                     {Date(2026, 3, 15, 0, 5), {274, 179, 112, 103, 158, 175}},
                     {Date(2026, 3, 15, 0, 0), {274, 179, 112, 175}},
                     {Date(2026, 3, 15, 11, 59), {274, 179, 110, 315, 172, 175}},
                     {Date(2026, 3, 15, 12, 0), {274, 179, 112, 248}},
                     {Date(2026, 3, 15, 13, 45), {274, 179, 106, 314, 157, 248}},
                     {Date(2026, 3, 15, 23, 10), {274, 179, 110, 107, 248}},
                     {Date(2026, 3, 14, 18, 30), {280, 179, 162, 149, 248}},
                     // A date after today is spoken as today's.
                     {Date(2026, 3, 17, 8, 0), {274, 179, 170, 175}},
                 },
                 "12h");
}

// In this mode the hour is a single id and the minutes are dropped: 23:59 gives 138 and 222 just
// as a full hour would. The week ends at seven days: 8 March still gets its day, 7 March gets 214.
TEST_F(PromptsTest, TimesInTwentyFourHourModeAndOlderDates) {
    ASSERT_TRUE(CScriptIn::Is24HourClock()) << "the C locale writes 23 for eleven at night";
    RunTimeCases(m_script, m_log,
                 {
                     {Date(2026, 3, 15, 0, 5), {274, 179, 103, 222}},
                     {Date(2026, 3, 15, 23, 59), {274, 179, 138, 222}},
                     {Date(2026, 3, 14, 13, 0), {280, 179, 114, 222}},
                     // Two to seven days back: the day only, no time.
                     {Date(2026, 3, 13, 9, 0), {130}},
                     {Date(2026, 3, 12, 9, 0), {148}},
                     {Date(2026, 3, 8, 9, 0), {167}},
                     // More than a week back.
                     {Date(2026, 3, 7, 23, 59), {214}},
                     {Date(2025, 1, 1, 0, 0), {214}},
                     // Not a time at all: nothing is said.
                     {Date(2026, 13, 1, 0, 0), {}},
                     {Date(2026, 3, 15, 24, 0), {}},
                 },
                 "24h");
}

}  // namespace
