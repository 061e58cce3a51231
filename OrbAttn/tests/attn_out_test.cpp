// Outbound jobs: the texts of pages and the job log's rows as tables, then
// jobs end to end with the host, the telephony server and the attendant as
// programs: a voice message delivered to the switch's answering party (what
// it hears told apart by the tone prompts), busy and unanswered numbers
// retried by the host, jobs with nothing to send, and the job log.
#include "ScriptOut.h"

#include "e2e_util.h"

#include <dcx.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace attne2e;

namespace {

// ---------------------------------------------------------------------------
// Page texts.

TEST(OutboundPagerText, MessagePagesGiveSenderStringAndBodyOrKeypadDigitsForNumericPagers) {
    struct Row {
        LONG lProtocol;
        const char *szSender, *sz03, *szBody, *szCallback, *szUser;
        const char* szWant;
    } rows[] = {
        // TAP: sender, then each non-empty part after a bar.
        {1, "ann", "Call me", "", "", "bob", "ann|Call me"},
        {1, "ann", "", "", "", "bob", "ann"},
        {1, "ann", "Call me", "at five", "", "bob", "ann|Call me|at five"},
        {1, "ann", "", "at five", "", "bob", "ann|at five"},
        // Numeric: the string, else the user's callback number, else the user,
        // in keypad digits; what is no key is left out.
        {2, "ann", "555-1234 CALL", "body", "999", "bob", "55512342255"},
        {2, "ann", "", "body", "555 9876#", "bob", "5559876#"},
        {2, "ann", "", "", "", "bob", "262"},
        {2, "ann", "", "", "", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(r.szWant),
                  std::string(CScriptOut::PagerMessageText(r.lProtocol, r.szSender, r.sz03, r.szBody, r.szCallback,
                                                           r.szUser)))
            << r.lProtocol << " " << r.szSender << "|" << r.sz03 << "|" << r.szBody;
    }
}

TEST(OutboundPagerText, NewMailPagesOnlyWithFlagBitZeroAndNewMessages) {
    const char* kFormat = "%d voice, %d fax for %s";
    struct Row {
        LONG lProtocol;
        DWORD dwFlags;
        LONG lVoice, lFax;
        const char *szCallback, *szFormat;
        const char* szWant;
    } rows[] = {
        {1, 0, 3, 1, "", kFormat, ""},             // no paging asked for
        {1, 2, 3, 1, "", kFormat, ""},             // another flag only
        {1, 1, 0, 0, "", kFormat, ""},             // nothing new
        {1, 1, -2, 0, "", kFormat, ""},            // a count that makes no sense is none
        {1, 1, 3, 1, "", kFormat, "3 voice, 1 fax for ann"},
        {1, 3, 0, 2, "", kFormat, "0 voice, 2 fax for ann"},
        // The installation's text must have its three values in order;
        // anything else is not used as a format.
        {1, 1, 3, 1, "", "%s has %d", "3 new voice messages, 1 new faxes for ann"},
        {1, 1, 3, 1, "", "%d %d %s %n", "3 new voice messages, 1 new faxes for ann"},
        {1, 1, 3, 1, "", "100%% sure: %d, %d, %s", "100% sure: 3, 1, ann"},
        // Numeric pagers: the callback number, else the name, as keys.
        {2, 1, 1, 0, "555 1234", kFormat, "5551234"},
        {2, 1, 1, 0, "", kFormat, "266"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(r.szWant), std::string(CScriptOut::PagerNotificationText(
                                             r.lProtocol, r.dwFlags, r.lVoice, r.lFax, "ann", r.szCallback, r.szFormat)))
            << r.lProtocol << " flags " << r.dwFlags << " " << r.lVoice << "/" << r.lFax << " " << r.szFormat;
    }
}

TEST(OutboundDialable, OnlyDialCharactersPassSeparatorsAreDropped) {
    static const std::string kTooLong(61, '5');
    struct Row {
        const char* szIn;
        bool fOk;
        const char* szClean;
    } rows[] = {
        {"5551000", true, "5551000"},
        {"555-1000", true, "5551000"},
        {"(555) 100.0", true, "5551000"},
        {"9,5551000#", true, "9,5551000#"},
        {"*70W5551000", true, "*70W5551000"},
        {"", false, ""},
        {" - ", false, ""},
        {"5551000;ATH0", false, ""},   // a modem command behind the number
        {"5551000\rATZ", false, ""},
        {"555+1000", false, ""},
        {kTooLong.c_str(), false, ""},
    };
    for (const Row& r : rows) {
        CString strClean = "x";
        EXPECT_EQ(r.fOk, bool(CScriptOut::CheckDialable(r.szIn, &strClean))) << r.szIn;
        EXPECT_EQ(std::string(r.szClean), std::string(strClean)) << r.szIn;
    }
}

// ---------------------------------------------------------------------------
// The job log.

TEST(OutboundJobLog, RowsCarryTheRetryCountAndResultAndNoFieldBreaksTheRow) {
    EXPECT_EQ("t0\tJ1\tVOICE\t5551000\tCarol\t3(5)\tt1\tt2\t",
              std::string(CScriptOut::JobLogRowStart("t0", "J1", 1, "5551000", "Carol", 2, 5, "t1", "t2")));
    EXPECT_EQ("t0\tJ1\tPAGE\t5 1\tA B C\t1(0)\tt1\tt2\t",
              std::string(CScriptOut::JobLogRowStart("t0", "J1", 8, "5\t1", "A\nB\rC", 0, 0, "t1", "t2")));
    struct Type {
        DWORD dw;
        const char* sz;
    } types[] = {{1, "VOICE"}, {2, "FAX"}, {8, "PAGE"}, {4, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (const Type& t : types) EXPECT_EQ(std::string(t.sz), std::string(CScriptOut::JobLogTypeName(t.dw)));
    EXPECT_EQ("OK\n", std::string(CScriptOut::JobLogRowEnd(0, 0)));
    EXPECT_EQ("ERR: 0x1\t0xFFFFFFFF\n", std::string(CScriptOut::JobLogRowEnd(1, DWORD(-1))));
    EXPECT_EQ("ERR: 0x57\t0xFFFFFFFC\n", std::string(CScriptOut::JobLogRowEnd(87, DWORD(-4))));
    // 2026-12-26 12:00:00 UTC (the tests run with TZ=UTC and the C locale).
    EXPECT_EQ("Sat Dec 26 12:00:00 2026", std::string(CScriptOut::JobLogTime(134427600000000000ULL)));
    EXPECT_EQ("", std::string(CScriptOut::JobLogTime(0)));
}

TEST(OutboundJobLog, ANewFileGetsTheHeaderOnceAndUnusablePathsAreRefused) {
    const std::string dir = Env("NTX_ROOT") + "/joblog";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/jobs.log";
    std::remove(path.c_str());
    ASSERT_TRUE(CScriptOut::AppendJobLog(path.c_str(), "row 1\n"));
    ASSERT_TRUE(CScriptOut::AppendJobLog(path.c_str(), "row 2\n"));
    EXPECT_EQ(std::string(CScriptOut::JobLogHeader()) + "row 1\nrow 2\n", ReadText(path));

    // A file that was there already gets no header.
    const std::string old = dir + "/old.log";
    {
        FILE* f = std::fopen(old.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("kept\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(CScriptOut::AppendJobLog(old.c_str(), "row\n"));
    EXPECT_EQ("kept\nrow\n", ReadText(old));

    // Relative paths, control characters, folders: nothing is written.
    for (const std::string& bad : {std::string("jobs.log"), dir + "/a\nb.log", dir, std::string("")})
        EXPECT_FALSE(CScriptOut::AppendJobLog(bad.c_str(), "row\n")) << bad;
    EXPECT_FALSE(Exists("jobs.log"));
}

// ---------------------------------------------------------------------------
// End to end.

enum {
    kHello = 306,
    kSeconds = 309,
    kMessage = 350,  // the tone the test's message is made of
    kEnd1 = 310,
    kEnd2 = 311,
};
// Screening states (CCallScreen).
const int kPagerDialing = 22, kPagerSent = 24;
const int kFaxTPhaseC = 15;
const int kDialing = 25, kPlayGreeting = 28, kUserReplied = 30, kPlayMessage = 31, kCallCompleted = 32;

// A tone prompt as the prompt files are made: the number's low digit's pitch
// then its high digit's, 180 ms each, 60 ms apart.
std::vector<int16_t> PromptTone(int promptId) {
    const int n = PromptNumber(promptId);
    std::vector<int16_t> s;
    auto tone = [&](int digit) {
        for (int i = 0; i < 8 * 180; ++i)
            s.push_back(int16_t(8000 * std::sin(2 * M_PI * PromptPitch(digit) * i / 8000.0)));
    };
    std::vector<int16_t> gap(8 * 60, 0), pause(8 * 300, 0);
    s.insert(s.end(), pause.begin(), pause.end());
    tone(n % 16);
    s.insert(s.end(), gap.begin(), gap.end());
    tone(n / 16);
    s.insert(s.end(), pause.begin(), pause.end());
    return s;
}

void SetText(const char* szValue, const std::string& text) {
    HKEY k;
    if (::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL) != 0)
        return;
    ::RegSetValueEx(k, szValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    ::RegCloseKey(k);
}

// The far end of an outbound call: found on the switch by its number as
// soon as the attendant dials, and recorded from then on.
class FarEnd {
public:
    unsigned id = 0;
    std::string heard;

    bool Find(System& sys, const std::string& number, const std::string& tag) {
        if (!ctl_.Connect()) return false;
        heard = sys.root + "/far-" + tag + ".wav";
        const bool found = WaitUntil(
            [&] {
                std::string a;
                ctl_.Command("calls", &a);
                for (const auto& l : Lines(a + "\n")) {
                    if (l.find("direction=out") == std::string::npos ||
                        l.find(" to=" + number + " ") == std::string::npos || l.find("state=IDLE") != std::string::npos ||
                        l.find("state=idle") != std::string::npos)
                        continue;
                    unsigned n = unsigned(std::strtoul(l.c_str() + 5, nullptr, 10));
                    if (n > seen_) id = n;
                }
                return id != 0;
            },
            40000);
        if (!found) return false;
        seen_ = id;
        return ctl_.Command("record " + std::to_string(id) + " " + Control::Quote(heard));
    }
    bool Keys(const std::string& keys) { return ctl_.Command("keys " + std::to_string(id) + " " + keys); }
    // The prompts heard so far (the last known ones once the call is gone).
    std::vector<int> Heard() {
        std::vector<int16_t> s;
        if (ctl_.Command("save " + std::to_string(id) + " " + Control::Quote(heard + ".now")) &&
            ReadPcm(heard + ".now", &s))
            last_ = PromptsHeard(s);
        else if (ReadPcm(heard, &s) && !s.empty())
            last_ = PromptsHeard(s);
        return last_;
    }
    bool WaitPrompt(int promptId, int times = 1) {
        return WaitUntil([&] {
            std::vector<int> h = Heard();
            return std::count(h.begin(), h.end(), PromptNumber(promptId)) >= times;
        });
    }
    bool WaitIdle() { return ctl_.Command("wait " + std::to_string(id) + " idle 60000"); }

private:
    Control ctl_;
    std::vector<int> last_;
    unsigned seen_ = 0;
};

int CountOfPrompt(const std::vector<int>& heard, int promptId) {
    return int(std::count(heard.begin(), heard.end(), PromptNumber(promptId)));
}

class OutboundTest : public ::testing::Test {
protected:
    static System* sys;
    static std::string logPath;
    static std::string messageWave;

    static void SetUpTestSuite() { StartSystem(""); }
    // The system with one line; the stand-in phone program sends that
    // screening reply to every notice ("" none).
    static void StartSystem(const std::string& reply) {
        sys = new System;
        // A number that never answers gives up quickly.
        SetDword("Software\\NorvelTelvix\\Telephony", "NoAnswerMs", 1500);
        SystemOptions o;
        o.lines = 1;
        o.reply = reply;
        if (!sys->Start(o)) return;
        logPath = sys->root + "/log/jobs-out.log";
        std::remove(logPath.c_str());
        SetText("LogFile", logPath);
        messageWave = sys->root + "/message-350.wav";
        WritePcm(messageWave, PromptTone(kMessage));
        SetDelays(0, 10, TRUE);
    }
    static void TearDownTestSuite() {
        delete sys;
        sys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sys->error.empty()) << sys->error; }

    static void SetDelays(LONG lGreeting, LONG lMessage, BOOL fRepeat) {
        sys->link->SetSystemProps({{RD_SYS_VOICE_GREETING_DELAY, lGreeting},
                                   {RD_SYS_VOICE_MESSAGE_DELAY, lMessage},
                                   {RD_SYS_VOICE_REPEAT, LONG(fRepeat)}});
    }

    // A voice message from ann, made of one tone prompt.
    std::string VoiceMessage() {
        CString strMsg;
        EXPECT_EQ(0u, sys->link->CreateMessage(&strMsg));
        EXPECT_EQ(0u, sys->link->SetMessageProps(strMsg, {{RD_WAVE_FILE, messageWave.c_str()},
                                                          {RD_SENDER_NAME, "ann"},
                                                          {RD_MEDIA_TYPE, LONG(1)}}));
        return std::string(strMsg);
    }

    // A job spooled now; its RD_JOB_ERROR starts at a value no release gives.
    std::string Spool(LONG lMedia, const char* szTo, const char* szName, const std::string& msg = "",
                      LONG lRetryWas = 0, LONG lRetryTimes = 5) {
        CString strJob;
        EXPECT_EQ(0u, sys->link->CreateJob(msg.c_str(), &strJob));
        EXPECT_EQ(0u, sys->link->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, lMedia},
                                                      {RD_JOB_RECIPIENT, szTo},
                                                      {RD_JOB_RECIPIENT_NAME, szName},
                                                      {RD_JOB_RETRY_WAS, lRetryWas},
                                                      {RD_JOB_RETRY_TIMES, lRetryTimes},
                                                      {RD_JOB_ERROR, LONG(kUnreleased)}}));
        EXPECT_EQ(0u, sys->link->SpoolJob(strJob));
        return std::string(strJob);
    }

    struct JobState {
        LONG lError = kUnreleased, lRetryWas = -1;
        BOOL fDelivered = FALSE;
        bool fQueued = false;
    };
    JobState State(const std::string& job) {
        JobState s;
        sys->link->GetJobProps(job.c_str(), {{RD_JOB_ERROR, &s.lError},
                                             {RD_JOB_RETRY_WAS, &s.lRetryWas},
                                             {RD_JOB_DELIVERED, &s.fDelivered}});
        CStringArray jobs;
        jobs.Add(job.c_str());
        CByteArray delivered;
        if (sys->link->GetJobsDelivery(&jobs, &delivered) == 0 && delivered.GetSize() == 1)
            s.fQueued = delivered[0] == 0;
        return s;
    }
    // Waits until the attendant gave the job back and its script ended.
    JobState WaitReleased(const std::string& job) {
        JobState s;
        bool released = WaitUntil([&] { return (s = State(job)).lError != kUnreleased; }, 90000);
        EXPECT_TRUE(released) << "job " << job << " was not released\n" << sys->AttnTrace();
        ++s_nJobs;
        EXPECT_TRUE(WaitUntil([&] { return Traced("CScriptOut::~InitInstance()") >= s_nJobs; }, 20000));
        return s;
    }

    // The job log's row of a job ("" when there is none).
    std::string LogRow(const std::string& job) {
        for (const auto& l : Lines(ReadText(logPath)))
            if (l.find("\t" + job + "\t") != std::string::npos) return l;
        return "";
    }
    std::vector<std::string> Fields(const std::string& row) {
        std::vector<std::string> v;
        size_t at = 0;
        for (size_t tab; (tab = row.find('\t', at)) != std::string::npos; at = tab + 1) v.push_back(row.substr(at, tab - at));
        v.push_back(row.substr(at));
        return v;
    }
    size_t ScreenStates(int state) { return sys->PhoneLogCount("screen SetCallState " + std::to_string(state) + " "); }

    // How often the attendant traced that text (its whole trace).
    static size_t Traced(const std::string& what) { return CountOf(ReadText(sys->root + "/log/debug.log"), what); }
    static size_t CallsMade() {
        return Traced("CScriptOut::MakeTAPIVoiceCall( '") + Traced("CScriptOut::MakePassThroughCall( '");
    }

    static constexpr LONG kUnreleased = 0x5A5A;
    static size_t s_nJobs;
};
size_t OutboundTest::s_nJobs = 0;
System* OutboundTest::sys = nullptr;
std::string OutboundTest::logPath;
std::string OutboundTest::messageWave;

TEST_F(OutboundTest, TheGreetingRepeatsWhileTheDelayRunsThenTheMessagePlaysAndTheJobIsDelivered) {
    // A second of quiet after the answer; the message twelve seconds after it.
    SetDelays(1, 12, TRUE);
    const size_t dialingBefore = ScreenStates(kDialing);
    const std::string job = Spool(1, "5551000", "Carol", VoiceMessage(), 2, 5);
    FarEnd far;
    ASSERT_TRUE(far.Find(*sys, "5551000", "delay")) << sys->Calls() << sys->AttnTrace();
    const JobState s = WaitReleased(job);
    SetDelays(0, 10, TRUE);
    EXPECT_EQ(0, s.lError);
    EXPECT_TRUE(s.fDelivered);
    EXPECT_FALSE(s.fQueued);
    ASSERT_TRUE(far.WaitIdle());

    // The first greeting tells of the seconds left (about ten), the later
    // ones (eight or fewer left) do not; then the message and the closing
    // prompts.
    std::vector<int> heard = far.Heard();
    EXPECT_GE(CountOfPrompt(heard, kHello), 2) << Describe(heard);
    EXPECT_EQ(1, CountOfPrompt(heard, kSeconds)) << Describe(heard);
    EXPECT_EQ(1, CountOfPrompt(heard, kMessage)) << Describe(heard);
    EXPECT_TRUE(HeardInOrder(heard, {kHello, kSeconds, kHello, kMessage, kEnd1, kEnd2})) << Describe(heard);
    std::vector<int> afterMessage(std::find(heard.begin(), heard.end(), PromptNumber(kMessage)), heard.end());
    EXPECT_EQ(0, CountOfPrompt(afterMessage, kHello)) << Describe(heard);

    // The screening window followed the call.
    EXPECT_GT(ScreenStates(kDialing), dialingBefore);
    EXPECT_GE(ScreenStates(kPlayGreeting), 1u);
    EXPECT_GE(ScreenStates(kPlayMessage), 1u);
    EXPECT_GE(ScreenStates(kCallCompleted), 1u);

    // The log was made with its header; the row has the third of five tries.
    std::vector<std::string> log = Lines(ReadText(logPath));
    ASSERT_FALSE(log.empty()) << logPath;
    EXPECT_EQ(std::string(CScriptOut::JobLogHeader()), log[0] + "\n");
    std::vector<std::string> f = Fields(LogRow(job));
    ASSERT_EQ(9u, f.size()) << LogRow(job);
    EXPECT_EQ("VOICE", f[2]);
    EXPECT_EQ("5551000", f[3]);
    EXPECT_EQ("Carol", f[4]);
    EXPECT_EQ("3(5)", f[5]);
    EXPECT_FALSE(f[0].empty());
    EXPECT_FALSE(f[6].empty());
    EXPECT_FALSE(f[7].empty());
    EXPECT_EQ("OK", f[8]);
}

TEST_F(OutboundTest, AKeyDuringTheGreetingPlaysTheMessageAtOnce) {
    // A minute of delay: without the key the greeting would go on and on.
    SetDelays(0, 60, TRUE);
    const size_t repliedBefore = ScreenStates(kUserReplied);
    const std::string job = Spool(1, "5551000", "Carol", VoiceMessage());
    FarEnd far;
    ASSERT_TRUE(far.Find(*sys, "5551000", "key")) << sys->Calls() << sys->AttnTrace();
    ASSERT_TRUE(far.WaitPrompt(kHello)) << Describe(far.Heard());
    ASSERT_TRUE(far.Keys("5"));
    // The greeting the key cut short is the last one heard.
    const int nHellos = CountOfPrompt(far.Heard(), kHello);
    const JobState s = WaitReleased(job);
    SetDelays(0, 10, TRUE);
    EXPECT_EQ(0, s.lError);
    EXPECT_TRUE(s.fDelivered);
    ASSERT_TRUE(far.WaitIdle());
    std::vector<int> heard = far.Heard();
    EXPECT_LE(CountOfPrompt(heard, kHello), nHellos + 1) << Describe(heard);
    EXPECT_TRUE(HeardInOrder(heard, {kHello, kMessage, kEnd1, kEnd2})) << Describe(heard);
    std::vector<int> afterMessage(std::find(heard.begin(), heard.end(), PromptNumber(kMessage)), heard.end());
    EXPECT_EQ(0, CountOfPrompt(afterMessage, kHello)) << Describe(heard);
    EXPECT_GT(ScreenStates(kUserReplied), repliedBefore);
    EXPECT_EQ("OK", Fields(LogRow(job)).back());
}

TEST_F(OutboundTest, JobsThatCannotBeCarriedOutAreReleasedAsFailedAndRetriedByTheHost) {
    struct Row {
        const char* szNumber;
        const char* szWhy;
        const char* szLogEnd;
    } rows[] = {
        {"5550000", "busy", "ERR: 0x1\t0xFFFFFFFF"},
        {"5559999", "never answers", "ERR: 0x1\t0xFFFFFFFF"},
        // Modem commands behind the number: nothing is dialled at all.
        {"5551000;ATH0", "no dial string", "ERR: 0x57\t0xFFFFFFFF"},
    };
    for (const Row& r : rows) {
        const std::string job = Spool(1, r.szNumber, "Dave", VoiceMessage());
        const JobState s = WaitReleased(job);
        EXPECT_EQ(-1, s.lError) << r.szWhy;
        EXPECT_FALSE(s.fDelivered) << r.szWhy;
        EXPECT_EQ(1, s.lRetryWas) << r.szWhy;
        EXPECT_TRUE(s.fQueued) << r.szWhy;  // due again after the retry delay
        const std::string row = LogRow(job);
        EXPECT_EQ(r.szLogEnd, row.substr(row.size() >= std::strlen(r.szLogEnd) ? row.size() - std::strlen(r.szLogEnd) : 0))
            << r.szWhy << ": " << row;
        EXPECT_EQ(0u, sys->link->DeleteJob(job.c_str()));
    }

    // A page of a protocol nobody speaks is not taken for sent.
    CString strMsg;
    ASSERT_EQ(0u, sys->link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, sys->link->SetMessageProps(strMsg, {{RD_SENDER_NAME, "ann"}, {RD_MSG_STRING_03, "Call me"}}));
    const size_t callsBefore = CallsMade();
    const std::string job = Spool(8, "5553000", "bob", std::string(strMsg));
    ASSERT_EQ(0u, sys->link->SetJobProps(job.c_str(), {{RD_JOB_PAGER_PROTOCOL, LONG(7)}}));
    const JobState s = WaitReleased(job);
    EXPECT_EQ(-1, s.lError);
    EXPECT_FALSE(s.fDelivered);
    EXPECT_EQ(callsBefore, CallsMade());
    EXPECT_NE(std::string::npos, LogRow(job).find("\tERR: 0x57\t0xFFFFFFFF")) << LogRow(job);
    EXPECT_EQ(0u, sys->link->DeleteJob(job.c_str()));
}

TEST_F(OutboundTest, JobsWithNothingToSendAreDeliveredWithoutACall) {
    // ann asks for pages but has no new messages; bob has not asked.
    ASSERT_EQ(0u, sys->link->SetUserProps("ann", {{RD_UN_FLAGS, LONG(1)}}));
    ASSERT_EQ(0u, sys->link->SetUserProps("bob", {{RD_UN_FLAGS, LONG(0)}}));
    struct Row {
        LONG lMedia;
        const char* szName;
        const char* szWhy;
        const char* szLogName;
    } rows[] = {
        {8, "ann", "new-mail page, nothing new", "ann"},
        {8, "bob", "new-mail page, not asked for", "bob"},
        // A media type this attendant does not know (handed out through its
        // pager bit); its name's tab and line end do not break the log row.
        {8 | 4, "Tab\tName\nEnd", "unknown media", "Tab Name End"},
    };
    const size_t callsBefore = CallsMade();
    const size_t ignoredBefore = Traced("Ignoring this pager job (Nothing send)");
    for (const Row& r : rows) {
        const std::string job = Spool(r.lMedia, "5553000", r.szName);
        if (r.lMedia == 8) {
            ASSERT_EQ(0u, sys->link->SetJobProps(job.c_str(), {{RD_JOB_PAGER_PROTOCOL, LONG(1)}}));
        }
        const JobState s = WaitReleased(job);
        EXPECT_EQ(0, s.lError) << r.szWhy;
        EXPECT_TRUE(s.fDelivered) << r.szWhy;
        std::vector<std::string> f = Fields(LogRow(job));
        ASSERT_EQ(9u, f.size()) << r.szWhy << ": " << LogRow(job);
        EXPECT_EQ(r.lMedia == 8 ? "PAGE" : "UNKNOWN", f[2]) << r.szWhy;
        EXPECT_EQ(r.szLogName, f[4]) << r.szWhy;
        EXPECT_EQ("OK", f[8]) << r.szWhy;
    }
    EXPECT_EQ(callsBefore, CallsMade());
    EXPECT_EQ(ignoredBefore + 2, Traced("Ignoring this pager job (Nothing send)"));
}

TEST_F(OutboundTest, AJobThatEndsWhileTheHostIsDownIsReleasedWhenTheHostIsBack) {
    // One greeting, then the wait for the delay to run out: time enough to
    // stop the host while the call goes on.
    SetDelays(0, 12, FALSE);
    const std::string job = Spool(1, "5551000", "Carol", VoiceMessage());
    FarEnd far;
    ASSERT_TRUE(far.Find(*sys, "5551000", "hostdown")) << sys->Calls() << sys->AttnTrace();
    ASSERT_TRUE(far.WaitPrompt(kHello)) << Describe(far.Heard());
    sys->link->Release();
    sys->link = nullptr;
    ASSERT_EQ(0, sys->host.Stop());
    ASSERT_TRUE(far.WaitIdle());
    ASSERT_TRUE(WaitUntil([&] { return Traced("no host - the result of job '" + job + "' is kept") +
                                           Traced("ReleaseJob( " + job + " ) = ") >= 1; }, 60000))
        << sys->AttnTrace();
    std::vector<int> heard = far.Heard();
    EXPECT_TRUE(HeardInOrder(heard, {kHello, kMessage, kEnd1, kEnd2})) << Describe(heard);

    // Back: the kept result is given before any line asks for jobs, so the
    // job is neither lost nor delivered twice.
    ASSERT_TRUE(sys->host.Start());
    ASSERT_TRUE(WaitUntil([&] { return (sys->link = CHost::Connect()) != nullptr; }, 20000));
    SetDelays(0, 10, TRUE);
    JobState s;
    ASSERT_TRUE(WaitUntil([&] { return (s = State(job)).lError != kUnreleased; }, 60000)) << sys->AttnTrace();
    EXPECT_EQ(0, s.lError);
    EXPECT_TRUE(s.fDelivered);
    EXPECT_EQ(0, s.lRetryWas);
    EXPECT_EQ(1u, Traced("CScriptOut::MakeTAPIVoiceCall( '5551000' )"));
    EXPECT_EQ("OK", Fields(LogRow(job)).back());
}

TEST_F(OutboundTest, PagesGoThroughTheLinesModemToThePagingServiceAndToANumericPager) {
    auto party = [&](const char* szNumber) {
        std::string a;
        sys->sw->ctl.Command(std::string("party ") + szNumber, &a);
        return a;
    };
    const size_t dialingBefore = ScreenStates(kPagerDialing), sentBefore = ScreenStates(kPagerSent);

    // A message page by TAP: the sender and the message's text.
    CString strMsg;
    ASSERT_EQ(0u, sys->link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, sys->link->SetMessageProps(strMsg, {{RD_SENDER_NAME, "ann"}, {RD_MSG_STRING_03, "Call me"}}));
    std::string job = Spool(8, "5553000", "bob", std::string(strMsg));
    ASSERT_EQ(0u, sys->link->SetJobProps(job.c_str(), {{RD_JOB_PAGER_PIN, "1234"}, {RD_JOB_PAGER_PROTOCOL, LONG(1)}}));
    JobState s = WaitReleased(job);
    EXPECT_EQ(0, s.lError) << sys->AttnTrace();
    EXPECT_TRUE(s.fDelivered);
    EXPECT_NE(std::string::npos, party("5553000").find("page id=\"1234\" message=\"ann|Call me\" checksum=ok"))
        << party("5553000");
    EXPECT_EQ("OK", Fields(LogRow(job)).back());
    EXPECT_GT(ScreenStates(kPagerDialing), dialingBefore);
    EXPECT_GT(ScreenStates(kPagerSent), sentBefore);

    // A new-mail page to a numeric pager: bob has a new message and asks for
    // pages; his callback number is keyed.
    CString strNew;
    ASSERT_EQ(0u, sys->link->CreateMessage(&strNew));
    ASSERT_EQ(0u, sys->link->SetMessageProps(strNew, {{RD_WAVE_FILE, messageWave.c_str()},
                                                      {RD_MEDIA_TYPE, LONG(1)},
                                                      {RD_RECIPIENT, "bob"}}));
    ASSERT_EQ(0u, sys->link->SubmitMessage(strNew, "bob"));
    ASSERT_EQ(0u, sys->link->SetUserProps("bob", {{RD_UN_FLAGS, LONG(1)}, {RD_CALLBACK_NUMBER, "555-1234"}}));
    job = Spool(8, "5554000", "bob");
    ASSERT_EQ(0u, sys->link->SetJobProps(job.c_str(), {{RD_JOB_PAGER_PROTOCOL, LONG(2)}}));
    s = WaitReleased(job);
    EXPECT_EQ(0, s.lError) << sys->AttnTrace();
    EXPECT_NE(std::string::npos, party("5554000").find("digits \"5551234")) << party("5554000");
    EXPECT_EQ("OK", Fields(LogRow(job)).back());
    FILETIME ftLast = {0, 0};
    ASSERT_EQ(0u, sys->link->GetUserProps("bob", {{RD_UN_LAST_TIME, &ftLast}}));
    EXPECT_NE(0u, ftLast.dwHighDateTime);
}

// A fax message of ann's: a DCX of two pages.
std::string FaxMessage(CHost* pLink, const std::string& root, const char* szSubject) {
    const std::string path = root + "/fax-" + std::to_string(::NtxTime(NULL)) + "-" + szSubject + ".dcx";
    std::vector<ntxdcx::Page> pages;
    for (int n = 0; n < 2; ++n) {
        ntxdcx::Page page(ntxdcx::kFaxWidth, 200);
        for (int y = 20 + 40 * n; y < 30 + 40 * n; ++y)
            for (int x = 100; x < 1600; ++x) page.setInk(x, y, true);
        pages.push_back(page);
    }
    std::string why;
    if (!ntxdcx::WriteDcxFile(path, pages, &why)) return "";
    CString strMsg;
    if (pLink->CreateMessage(&strMsg) != 0) return "";
    pLink->SetMessageProps(strMsg, {{RD_DATA_FILE, path.c_str()},
                                                  {RD_SENDER_NAME, "ann"},
                                                  {RD_MSG_STRING_03, szSubject},
                                                  {RD_MEDIA_TYPE, LONG(2)}});
    return std::string(strMsg);
}

TEST_F(OutboundTest, AFaxJobGoesThroughTheLinesModemToTheFaxMachineAndAFailedOneIsTriedAgain) {
    auto party = [&] {
        std::string a;
        sys->sw->ctl.Command("party 5552000", &a);
        return a;
    };
    const size_t phaseCBefore = ScreenStates(kFaxTPhaseC);
    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 clear"));
    const std::string msg = FaxMessage(sys->link, sys->root, "offer");
    ASSERT_FALSE(msg.empty());
    const std::string job = Spool(2, "5552000", "'Erin'", msg);
    JobState s = WaitReleased(job);
    EXPECT_EQ(0, s.lError) << sys->AttnTrace();
    EXPECT_TRUE(s.fDelivered);
    EXPECT_FALSE(s.fQueued);
    // Both pages reached the fax machine (no cover page: the message has no
    // template), and the screen followed the pages.
    const std::string rec = party();
    EXPECT_NE(std::string::npos, rec.find("role=receive pages=2 ")) << rec;
    EXPECT_NE(std::string::npos, rec.find("completion=0 ")) << rec;
    EXPECT_GT(ScreenStates(kFaxTPhaseC), phaseCBefore);
    EXPECT_EQ("OK", Fields(LogRow(job)).back());
    EXPECT_EQ("FAX", Fields(LogRow(job))[2]);

    // The fax machine hangs up after the first page: the job is released
    // with the fax library's code (a failure, not an abort) and goes back
    // into the queue for another try.
    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 clear"));
    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 script --abort-after 1"));
    const std::string job2 = Spool(2, "5552000", "Erin", FaxMessage(sys->link, sys->root, "again"), 0, 1);
    s = WaitReleased(job2);
    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 script"));
    EXPECT_NE(0, s.lError);
    EXPECT_NE(-4, s.lError);
    EXPECT_EQ(1, s.lRetryWas);
    EXPECT_TRUE(s.fQueued);
    const std::vector<std::string> f = Fields(LogRow(job2));
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ("ERR: 0x1", f[f.size() - 2]);
    EXPECT_NE("0x0", f.back());
    EXPECT_NE("0xFFFFFFFC", f.back());
    EXPECT_EQ(0u, sys->link->DeleteJob(job2.c_str()));
}

TEST_F(OutboundTest, AFaxBackJobSendsTheSendersCoverPageBeforeItsDocument) {
    auto party = [&] {
        std::string a;
        sys->sw->ctl.Command("party 5552000", &a);
        return a;
    };
    // The install folder's converter and ann's cover page template.
    const std::string install = sys->root + "/install";
    ::mkdir((install + "/COVER").c_str(), 0755);
    ::unlink((install + "/faxrender").c_str());
    ASSERT_EQ(0, ::symlink((sys->bin + "/faxrender").c_str(), (install + "/faxrender").c_str()));
    {
        FILE* f = std::fopen((install + "/COVER/Standard.rtf").c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("{\\rtf1\\ansi Fax for <<rn>> at <<rf>> from <<sn>>\\par Pages: <<pc>>}", f);
        std::fclose(f);
    }
    SetText("Path", install);
    ASSERT_EQ(0u, sys->link->SetUserProps("ann", {{RD_COVER_PAGE, "Standard"}, {RD_COVER_INDEX, LONG(1)}}));

    // ann's document: one page.
    const std::string doc = sys->root + "/faxback-doc.dcx";
    ntxdcx::Page page(ntxdcx::kFaxWidth, 200);
    for (int x = 100; x < 1600; ++x) page.setInk(x, 50, true);
    std::string why;
    ASSERT_TRUE(ntxdcx::WriteDcxFile(doc, {page}, &why)) << why;
    CString strDoc;
    ASSERT_EQ(0u, sys->link->CreateUserDoc("ann", &strDoc));
    ASSERT_EQ(0u, sys->link->SetUserDocProps("ann", strDoc, {{RD_DOC_CODE, LONG(7)}, {RD_DOC_FILE, doc.c_str()}}));

    ASSERT_TRUE(sys->sw->ctl.Command("party 5552000 clear"));
    CString strJob;
    ASSERT_EQ(0u, sys->link->CreateJob("", &strJob));
    ASSERT_EQ(0u, sys->link->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, LONG(2)},
                                                  {RD_JOB_RECIPIENT, "5552000"},
                                                  {RD_JOB_ITEM_TYPE, LONG(1)},
                                                  {RD_JOB_ITEM_IDS, (const char*)strDoc},
                                                  {RD_SENDER_NAME, "ann"},
                                                  {RD_JOB_RETRY_TIMES, LONG(1)},
                                                  {RD_JOB_ERROR, LONG(kUnreleased)}}));
    ASSERT_EQ(0u, sys->link->SpoolJob(strJob));
    const JobState s = WaitReleased(std::string(strJob));
    EXPECT_EQ(0, s.lError) << sys->AttnTrace();
    const std::string rec = party();
    EXPECT_NE(std::string::npos, rec.find("role=receive pages=2 ")) << rec << sys->AttnTrace();
    EXPECT_NE(std::string::npos, rec.find("completion=0 ")) << rec;
    EXPECT_EQ(1u, Traced("CFaxHeader::BuildCoverPage() \t Done."));
}

// The service is stopped while a job runs.
class OutboundStopTest : public OutboundTest {};

TEST_F(OutboundStopTest, AJobRunningWhenTheServiceStopsIsReleasedForAnotherTry) {
    // A minute of greetings ahead; the stop does not wait for them.
    SetDelays(0, 60, TRUE);
    const std::string job = Spool(1, "5551000", "Carol", VoiceMessage());
    FarEnd far;
    ASSERT_TRUE(far.Find(*sys, "5551000", "stop")) << sys->Calls() << sys->AttnTrace();
    ASSERT_TRUE(far.WaitPrompt(kHello)) << Describe(far.Heard());
    ASSERT_EQ(0, attne2e::Run({sys->bin + "/NTXAttn", "-stop"}));
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(sys->attn, nullptr, WNOHANG) == sys->attn; }, 40000));
    sys->attn = -1;
    const JobState s = State(job);
    EXPECT_EQ(-1, s.lError) << sys->AttnTrace();
    EXPECT_EQ(1, s.lRetryWas);
    EXPECT_TRUE(s.fQueued);
    EXPECT_EQ(0u, Traced("scripts still running after"));
    std::vector<int> heard = far.Heard();
    EXPECT_EQ(0, CountOfPrompt(heard, kMessage)) << Describe(heard);
    EXPECT_NE(std::string::npos, LogRow(job).find("\tERR: 0x1\t0xFFFFFFFF")) << LogRow(job);
}

// The screening user aborts every job as soon as the window is told of it.
class OutboundAbortTest : public OutboundTest {
protected:
    static void SetUpTestSuite() { StartSystem("abort"); }
};

TEST_F(OutboundAbortTest, AnAbortedJobIsReleasedAsAbortedAndNotTriedAgain) {
    // A voice delivery, and a fax (stopped before the send or by the fax
    // library at its next step).
    const struct {
        const char* name;
        LONG lMedia;
        const char* szTo;
    } cases[] = {{"voice", 1, "5551000"}, {"fax", 2, "5552000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string msg = c.lMedia == 1 ? VoiceMessage() : FaxMessage(sys->link, sys->root, "aborted");
        const size_t repliesBefore = sys->PhoneLogCount("reply abort ");
        const std::string job = Spool(c.lMedia, c.szTo, "Carol", msg);
        const JobState s = WaitReleased(job);
        EXPECT_EQ(-4, s.lError) << sys->AttnTrace();
        EXPECT_TRUE(s.fDelivered);  // finished: the host does not try it again
        EXPECT_FALSE(s.fQueued);
        EXPECT_EQ(0, s.lRetryWas);
        EXPECT_GT(sys->PhoneLogCount("reply abort "), repliesBefore) << ReadText(sys->phoneLog);
        const std::string row = LogRow(job);
        EXPECT_NE(std::string::npos, row.find("\t0xFFFFFFFC")) << row;
        EXPECT_EQ(std::string::npos, row.find("\tOK")) << row;
        // Whatever call was made is gone.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string calls = sys->Calls();
            return calls.find(std::string("to=") + c.szTo) == std::string::npos || calls.find("state=idle") != std::string::npos;
        }));
    }
}

}  // namespace
