// The inbound script on real components: the host, the telephony server with
// its simulated switch, the attendant and the stand-in phone program run as
// programs; the script is followed through what the caller hears, what the
// phone program is told, what the host holds and the suite's debug trace.
#include "e2e_util.h"

#include <DynamicLine.h>
#include <Script.h>
#include <ScriptVoiceSpool.h>
#include <Sound.h>
#include <Util.h>
#include <gtest/gtest.h>

using namespace attne2e;

namespace {

// Prompt ids, as the caller hears them.
enum {
    kGreeting = 279,
    kMailboxGreeting = 246,
    kBeforeRecording = 181,
    kPassword = 236,
    kWrongPassword = 273,
    kMenuIntro = 201,
    kGoodbye = 268,
};

// States of the screening window (CCallScreen::CALL_SCREEN_STATE).
enum { kRing = 0, kAnswering = 3, kUserReplied = 30 };

const char kDebugKey[] = "Software\\NorvelTelvix\\Debug";

void SetString(const char* key, const char* name, const std::string& v) {
    HKEY k;
    if (::RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL) != 0) return;
    ::RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    ::RegCloseKey(k);
}

class ScriptTest : public ::testing::Test {
protected:
    static System* sys;

    static void SetUpTestSuite() {
        // Every program of the suite traces to one file.
        SetString(kDebugKey, "Enable", "On");
        SetString(kDebugKey, "Path", TracePath());
        // The first line has a handset the attendant pairs with it.
        SetDword("Software\\NorvelTelvix\\Telephony\\Line1", "Phone", 1);
        sys = new System;
        SystemOptions o;
        if (!sys->Start(o)) return;
        sys->link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}});
    }
    static void TearDownTestSuite() {
        delete sys;
        sys = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sys->error.empty()) << sys->error;
        scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
    }

    static std::string TracePath() { return Env("NTX_ROOT") + "/debug.log"; }
    static std::string Trace() { return ReadText(TracePath()); }
    static size_t TraceCount(const std::string& what) { return CountOf(Trace(), what); }
    // The trace from the last script start on.
    static std::string LastScriptTrace() {
        std::string t = Trace();
        size_t at = t.rfind("ScriptIn::ScriptIn()*****");
        return at == std::string::npos ? std::string() : t.substr(at);
    }
    // Waits until the script of this test has run its end steps.
    bool ScriptEnded(int boundMs = 30000) {
        return WaitUntil([&] { return TraceCount("CScriptIn::~InitInstance()") > scriptsBefore; }, boundMs);
    }

    std::string Voice(const std::string& tag, int ms) {
        std::string path = sys->root + "/voice-" + tag + ".wav";
        WritePcm(path, attne2e::Voice(ms));
        return path;
    }
    // A new voice message of the user, beyond those already known.
    bool NewMessage(const char* user, const std::vector<std::string>& known, std::string* msg, int boundMs = 30000) {
        return WaitUntil(
            [&] {
                for (const auto& m : sys->Messages(user))
                    if (std::find(known.begin(), known.end(), m) == known.end()) return *msg = m, true;
                return false;
            },
            boundMs);
    }
    // bob's greeting: a recording of ten seconds, or the standard one.
    void LongGreeting(bool on) {
        if (on) {
            CSound snd;
            ASSERT_TRUE(snd.Load(Voice("greeting", 10000).c_str()));
            ASSERT_EQ(0u, sys->link->SetUserPrompt("bob", "long", &snd));
        }
        ASSERT_EQ(0u, sys->link->SetUserProps("bob", {{RD_GREETING, on ? "long" : ""}}));
    }
    std::string PhoneLogFrom(size_t line) {
        std::vector<std::string> log = sys->PhoneLog();
        std::string s;
        for (size_t i = line; i < log.size(); ++i) s += log[i] + "\n";
        return s;
    }

    size_t scriptsBefore = 0;
};
System* ScriptTest::sys = nullptr;

TEST_F(ScriptTest, RingsAreCountedForTheScreeningWindowBeforeTheAnswer) {
    struct Case {
        const char* name;
        LONG rings, tollSaverRings;  // tollSaverRings 0: no toll saver
        bool newMessage;             // bob has a new voice message
        int toWait;
    } cases[] = {
        {"the system's rings", 2, 0, false, 2},
        {"the toll saver without new messages", 3, 1, false, 3},
        {"the toll saver with a new message", 3, 1, true, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
        ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_RINGS, k.rings},
                                                 {RD_SYS_TOLL_SAVER, LONG(k.tollSaverRings != 0)},
                                                 {RD_SYS_TOLL_SAVER_RINGS, k.tollSaverRings}}));
        if (k.newMessage) {
            const std::string wav = sys->root + "/new-message.wav";
            WritePcm(wav, attne2e::Voice(1000));
            CVoiceMessage m;
            m.strRecipient = "bob";
            m.strCallerID = "5550100";
            m.ullSubmitTime = GetCurrentFileTime();
            m.lSeconds = 1;
            m.strWaveFile = wav.c_str();
            ASSERT_EQ(0u, CVoiceSpool::Submit(sys->link, m, NULL));
        }
        const size_t from = sys->PhoneLog().size();
        Caller c;
        ASSERT_TRUE(c.Ring(*sys, 0, "5550101", "rings"));
        ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
        ASSERT_TRUE(c.HangUp());
        ASSERT_TRUE(ScriptEnded());
        const std::string log = PhoneLogFrom(from);
        // Rings to wait in the high word, rings counted in the low one, then
        // the answer.
        size_t last = 0;
        for (int n = 1; n <= k.toWait; ++n) {
            const size_t at = log.find("screen SetCallState 0 " + std::to_string((k.toWait << 16) | n) + "\n");
            ASSERT_NE(std::string::npos, at) << n << "\n" << log;
            EXPECT_GE(at, last);
            last = at;
        }
        const size_t answer = log.find("screen SetCallState 3 0\n");
        ASSERT_NE(std::string::npos, answer) << log;
        EXPECT_LT(last, answer);
        EXPECT_EQ(0u, CountOf(log, "screen SetCallState 0 " + std::to_string((k.toWait << 16) | (k.toWait + 1))));
    }
    sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(0)}, {RD_SYS_TOLL_SAVER, LONG(FALSE)}});
}

TEST_F(ScriptTest, ACallerWhoHangsUpWhileItRingsIsNeverAnswered) {
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(6)}}));
    Control ctl;
    ASSERT_TRUE(ctl.Connect());
    std::string id;
    ASSERT_TRUE(ctl.Command("call 0 --from 5550102 --name \"Gone Early\"", &id)) << id;
    // The first rings reach the script, then the caller gives up.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(LastScriptTrace(), "CScriptIn::Wait() \t returns RING") >= 1; }));
    ASSERT_TRUE(ctl.Command("hangup " + id));
    ASSERT_TRUE(ScriptEnded());
    sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(0)}});
    const std::string t = LastScriptTrace();
    EXPECT_NE(std::string::npos, t.find("Break script before answer")) << t;
    EXPECT_EQ(std::string::npos, t.find("Answer Call Now")) << t;
    EXPECT_NE(std::string::npos, t.find("Do not need to submit a message")) << t;
}

// The script's waits on a call of its own, without a line or a thread: the
// key buffer, not the key's signal, tells whether a key is there.
class ScriptWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        script.m_pCall = call;
        call->SetDigitsOfInterest("");
    }
    void TearDown() override {
        script.m_pCall = NULL;
        delete call;
    }
    void Key(char ch) { call->OnMonitorDigits(DWORD(ch), LINEDIGITMODE_DTMF); }
    void Signal(int nEvent) { ::SetEvent(script.m_hEvents[nEvent]); }

    CScriptIn script;  // never started
    CDynamicCall* call = new CDynamicCall;
};

TEST_F(ScriptWaitTest, AKeyIsReportedWhenItIsBufferedAndOnlyThen) {
    // A key whose signal was spent (reset by an earlier wait) is still there.
    Key('5');
    EXPECT_EQ(CScript::eeDigit, script.Wait(0));
    char ch = 0;
    ASSERT_TRUE(call->GetDigit(ch, TRUE));
    EXPECT_EQ('5', ch);
    // A signal left over from a key that was taken reports nothing.
    Signal(CScript::eeDigit);
    EXPECT_EQ(CScript::eeTimeout, script.Wait(0));
    // Other events come through as themselves.
    Signal(CScript::eeWave);
    EXPECT_EQ(CScript::eeWave, script.Wait(0));
}

TEST_F(ScriptWaitTest, TheAnsweredCallsOwnConnectedReportDoesNotEndAWait) {
    call->OnCallState(LINECALLSTATE_CONNECTED, 0, LINECALLPRIVILEGE_OWNER);
    Signal(CScript::eeCallState);
    EXPECT_EQ(CScript::eeCallState, script.Wait(0));  // not answered yet: a change
    script.m_fAnswered = TRUE;
    Signal(CScript::eeCallState);
    EXPECT_EQ(CScript::eeTimeout, script.Wait(0));
    call->OnCallState(LINECALLSTATE_DISCONNECTED, 0, 0);
    Signal(CScript::eeCallState);
    EXPECT_EQ(CScript::eeCallState, script.Wait(0));
}

TEST_F(ScriptWaitTest, GatheringStopsAtATerminatorOrTheCountAndLeavesTheRest) {
    struct Case {
        const char* typed;
        int n;
        const char* terminators;
        const char* gathered;
        const char* left;
    } cases[] = {
        {"12#9", 6, "#", "12#", "9"},
        {"345", 2, NULL, "34", "5"},
        {"*", 1, NULL, "*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        call->ClearDigits();
        for (const char* p = c.typed; *p; ++p) Key(*p);
        EXPECT_EQ(std::string(c.gathered), std::string((const char*)script.GatherDigits(c.n, c.terminators)));
        std::string left;
        char ch;
        while (call->GetDigit(ch, TRUE)) left += ch;
        EXPECT_EQ(std::string(c.left), left);
    }
    // The secret form gathers the same way.
    call->ClearDigits();
    for (char k : std::string("4711#")) Key(k);
    EXPECT_EQ(std::string("4711#"), std::string((const char*)script.GatherSecretDigits(9, "#")));
    EXPECT_FALSE(script.m_fSecretKeys);  // over with the gathering
}

// A switch whose rings come further apart than the script waits for one.
class SlowRingTest : public ScriptTest {
protected:
    static void SetUpTestSuite() {
        SetString(kDebugKey, "Enable", "On");
        SetString(kDebugKey, "Path", TracePath());
        sys = new System;
        SystemOptions o;
        o.rings = 3;
        o.ringPeriodMs = 15000;
        sys->Start(o);
    }
};

TEST_F(SlowRingTest, NoRingWithinTenSecondsEndsTheScriptWithoutAnswering) {
    Control ctl;
    ASSERT_TRUE(ctl.Connect());
    std::string id;
    ASSERT_TRUE(ctl.Command("call 0 --from 5550113", &id)) << id;
    // The first ring comes at once, the next one only after the script has
    // given up.
    ASSERT_TRUE(ScriptEnded(60000)) << LastScriptTrace();
    const std::string t = LastScriptTrace();
    EXPECT_EQ(1u, CountOf(t, "CScriptIn::Wait() \t returns RING")) << t;
    EXPECT_NE(std::string::npos, t.find("CScriptIn::Wait() \t returns TIMEOUT")) << t;
    EXPECT_NE(std::string::npos, t.find("Break script before answer")) << t;
    EXPECT_EQ(std::string::npos, t.find("Answer Call Now")) << t;
    std::string calls;
    ctl.Command("calls", &calls);
    EXPECT_EQ(std::string::npos, calls.find("connected")) << calls;
    ctl.Command("hangup " + id);
}

TEST_F(ScriptTest, AHangUpBeforeTheRecordingSubmitsNothingAndOneDuringItSubmitsTheMessage) {
    const std::vector<std::string> known = sys->Messages("bob");

    // Gone during the mailbox greeting: nothing was recorded.
    {
        LongGreeting(true);
        Caller c;
        ASSERT_TRUE(c.Ring(*sys, 0, "5550103", "greeting"));
        ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
        ASSERT_TRUE(c.Keys("13#"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        ASSERT_TRUE(c.HangUp());
        LongGreeting(false);
        ASSERT_TRUE(ScriptEnded());
        EXPECT_NE(std::string::npos, LastScriptTrace().find("Do not need to submit a message")) << LastScriptTrace();
        EXPECT_EQ(known, sys->Messages("bob"));
    }

    // Gone while speaking: the recording up to the hang-up is the message,
    // also where the host sets no maximum length.
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_MAX_MESSAGE_SECONDS, LONG(0)}}));
    scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
    Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5550104", "recording"));
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("13#"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
    // Hung up while still speaking, well past the last 4 s that a hang-up
    // cuts (the busy tone).
    ASSERT_TRUE(c.Say(Voice("recording", 9000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(ScriptEnded());
    sys->link->SetSystemProps({{RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}});
    std::string msg;
    ASSERT_TRUE(NewMessage("bob", known, &msg)) << LastScriptTrace();
    CString strCaller, strName, strRecipient, strFile;
    LONG lSeconds = -1, lMedia = -1;
    FILETIME ftSubmit{};
    ASSERT_EQ(0u, sys->link->GetMessageProps(msg.c_str(), {{RD_SUBMIT_TIME, &ftSubmit},
                                                           {RD_CALLER_ID, &strCaller},
                                                           {RD_CALLER_NAME, &strName},
                                                           {RD_RECIPIENT, &strRecipient},
                                                           {RD_MSG_SECONDS, &lSeconds},
                                                           {RD_MEDIA_TYPE, &lMedia},
                                                           {RD_WAVE_FILE, &strFile}}));
    // Stamped at the end of the call, on the attendant's clock.
    const ULONGLONG ullSubmit = (ULONGLONG(ftSubmit.dwHighDateTime) << 32) | ftSubmit.dwLowDateTime;
    const ULONGLONG ullNow = GetCurrentFileTime();
    EXPECT_LE(ullSubmit, ullNow);
    EXPECT_GE(ullSubmit + 600ull * 10000000ull, ullNow);
    EXPECT_EQ("5550104", std::string(strCaller));
    EXPECT_EQ("Caller recording", std::string(strName));
    EXPECT_EQ("bob", std::string(strRecipient));
    EXPECT_EQ(1, lMedia);
    EXPECT_GE(lSeconds, 1);
    EXPECT_LE(lSeconds, 9) << LastScriptTrace();
    EXPECT_TRUE(Exists((const char*)strFile)) << (const char*)strFile;
    // Only the host keeps the recording: the attendant's temporary file went.
    EXPECT_NE(std::string::npos, LastScriptTrace().find("Message submited"));
}

TEST_F(ScriptTest, AKeyPressedDuringTheMailboxGreetingDoesNotEndTheRecordingBeforeItStarts) {
    const std::vector<std::string> known = sys->Messages("bob");
    Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5550105", "skip"));
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    LongGreeting(true);
    ASSERT_TRUE(c.Keys("13#"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(c.Keys("#"));  // skips the greeting
    LongGreeting(false);
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
    ASSERT_TRUE(c.Say(Voice("skip", 9000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(ScriptEnded());
    std::string msg;
    ASSERT_TRUE(NewMessage("bob", known, &msg)) << LastScriptTrace();
    LONG lSeconds = -1;
    ASSERT_EQ(0u, sys->link->GetMessageProps(msg.c_str(), {{RD_MSG_SECONDS, &lSeconds}}));
    EXPECT_GE(lSeconds, 1);
}

TEST_F(ScriptTest, OwnerAccessTakesThePasswordKeysWithoutTracingOrReportingThem) {
    struct Case {
        const char* name;
        std::vector<std::string> tries;  // keyed after each password prompt
        bool opens;
    } cases[] = {
        {"the right password", {"1234#"}, true},
        {"three wrong ones end the call", {"9876#", "5#", "7777#"}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
        const size_t logFrom = sys->PhoneLog().size();
        const size_t traceFrom = Trace().size();
        Caller c;
        ASSERT_TRUE(c.Ring(*sys, 0, "5550106", "owner"));
        ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
        ASSERT_TRUE(c.Keys("#12#"));
        for (size_t i = 0; i < k.tries.size(); ++i) {
            ASSERT_TRUE(c.WaitPrompt(kPassword, int(i + 1))) << Describe(c.Heard());
            ASSERT_TRUE(c.Keys(k.tries[i]));
            if (!k.opens) {
                ASSERT_TRUE(c.WaitPrompt(kWrongPassword, int(i + 1))) << Describe(c.Heard());
            }
        }
        if (k.opens) {
            ASSERT_TRUE(c.WaitPrompt(kMenuIntro)) << Describe(c.Heard());
            ASSERT_TRUE(c.HangUp());
        } else {
            // Goodbye, and the attendant drops the call.
            ASSERT_TRUE(c.WaitPrompt(kGoodbye)) << Describe(c.Heard());
            ASSERT_TRUE(c.WaitState("idle"));
            EXPECT_EQ(0, c.Count(kMenuIntro));
        }
        ASSERT_TRUE(ScriptEnded());
        const std::string trace = Trace().substr(traceFrom);
        const std::string log = PhoneLogFrom(logFrom);
        // The extension's keys are traced and reported; none of the password's.
        EXPECT_NE(std::string::npos, trace.find("1 found in[")) << trace;
        for (const std::string& t : k.tries)
            for (char key : t) {
                if (key == '#' || key == '1' || key == '2') continue;
                EXPECT_EQ(std::string::npos, trace.find(std::string(1, key) + " found in[")) << key;
                EXPECT_EQ(0u, CountOf(log, "screen SetCallState " + std::to_string(kUserReplied) + " " +
                                               std::to_string(int(key)) + "\n"))
                    << key;
            }
    }
}

TEST_F(ScriptTest, ATransferRequestedWhileItRingsAnswersAtOnceAndFallsBackToAMessageWithoutAPhoneProgram) {
    // The phone program asks for the call while it rings but cannot take
    // the hand-off: the caller is offered the recording instead.
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}}));
    ::kill(sys->phone, SIGTERM);
    Wait(sys->phone);
    SystemOptions o;
    o.reply = "transfer";
    ASSERT_TRUE(sys->StartPhone(o)) << sys->error;
    const size_t from = sys->PhoneLog().size();
    const std::vector<std::string> known = sys->Messages("bob");
    Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5550107", "transfer"));
    // No mailbox was chosen yet: the caller chooses one, hears its greeting
    // whole and leaves the message there.
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("13#"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
    EXPECT_TRUE(HeardInOrder(c.Heard(), {kGreeting, kMailboxGreeting, kBeforeRecording})) << Describe(c.Heard());
    ASSERT_TRUE(c.Say(Voice("transfer", 9000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(ScriptEnded());
    std::string msg;
    EXPECT_TRUE(NewMessage("bob", known, &msg)) << LastScriptTrace();
    sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(0)}});
    const std::string log = PhoneLogFrom(from);
    const std::string t = LastScriptTrace();
    // Answered before the fourth ring.
    EXPECT_EQ(0u, CountOf(log, "screen SetCallState 0 " + std::to_string((4 << 16) | 4))) << log;
    EXPECT_NE(std::string::npos, log.find("screen SetCallState 3 0")) << log;
    EXPECT_NE(std::string::npos, t.find("CScriptIn::OnTransfer()")) << t;
    EXPECT_NE(std::string::npos, t.find("Cannot start dialer")) << t;
    EXPECT_NE(std::string::npos, t.find("CScriptIn::OnTakeMessage()")) << t;

    // A phone program that takes the hand-off gets the call, which the
    // attendant leaves up.
    ::kill(sys->phone, SIGTERM);
    Wait(sys->phone);
    o.handoff = true;
    ASSERT_TRUE(sys->StartPhone(o)) << sys->error;
    scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
    Caller d;
    ASSERT_TRUE(d.Ring(*sys, 0, "5550108", "handoff"));
    ASSERT_TRUE(WaitUntil([&] { return sys->PhoneLogCount("handoff") >= 1; })) << ReadText(sys->phoneLog);
    ASSERT_TRUE(ScriptEnded());
    EXPECT_NE(std::string::npos, LastScriptTrace().find("it was handed off to another app")) << LastScriptTrace();
    EXPECT_EQ(0, d.Count(kBeforeRecording));
    d.HangUp();
    d.WaitState("idle");

    // Back to a phone program that does not reply.
    ::kill(sys->phone, SIGTERM);
    Wait(sys->phone);
    ASSERT_TRUE(sys->StartPhone(SystemOptions())) << sys->error;
}

TEST_F(ScriptTest, AScreeningUserWhoListensGetsTheCallsSoundAndTheCallIsAnsweredAtOnce) {
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}}));
    ::kill(sys->phone, SIGTERM);
    Wait(sys->phone);
    SystemOptions o;
    o.reply = "listen";
    ASSERT_TRUE(sys->StartPhone(o)) << sys->error;
    const size_t from = sys->PhoneLog().size();
    Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5550114", "listen"));
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("13#"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
    ASSERT_TRUE(c.Say(Voice("listen", 3000)));
    // The prompts played and the recording's blocks both reach the window.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(PhoneLogFrom(from), "screen WaveData 32000") >= 1; }))
        << PhoneLogFrom(from);
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(ScriptEnded());
    sys->link->SetSystemProps({{RD_SYS_RINGS, LONG(0)}});
    const std::string log = PhoneLogFrom(from);
    EXPECT_GE(CountOf(log, "screen WaveData"), 3u) << log;
    EXPECT_EQ(0u, CountOf(log, "screen SetCallState 0 " + std::to_string((4 << 16) | 4))) << log;
    ::kill(sys->phone, SIGTERM);
    Wait(sys->phone);
    ASSERT_TRUE(sys->StartPhone(SystemOptions())) << sys->error;
}

TEST_F(ScriptTest, AMessageRecordedWhileTheHostIsGoneIsKeptAndSubmittedWhenItIsBack) {
    const std::vector<std::string> known = sys->Messages("bob");
    Caller c;
    ASSERT_TRUE(c.Ring(*sys, 0, "5550109", "kept"));
    ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("13#"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
    const auto spoke = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Say(Voice("kept", 9000)));
    // The host dies while the caller speaks.
    sys->link->Release();
    sys->link = nullptr;
    sys->host.Kill();
    std::this_thread::sleep_until(spoke + std::chrono::milliseconds(6500));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(ScriptEnded());
    EXPECT_NE(std::string::npos, LastScriptTrace().find("message kept")) << LastScriptTrace();

    ASSERT_TRUE(sys->host.Start()) << sys->host.Events();
    ASSERT_TRUE(WaitUntil([&] { return (sys->link = CHost::Connect()) != nullptr; }));
    // The attendant's tick finds the host again and hands the message over.
    std::string msg;
    ASSERT_TRUE(NewMessage("bob", known, &msg, 60000)) << Trace().substr(Trace().size() > 4000 ? Trace().size() - 4000 : 0);
    CString strCaller;
    LONG lSeconds = -1;
    ASSERT_EQ(0u, sys->link->GetMessageProps(msg.c_str(), {{RD_CALLER_ID, &strCaller}, {RD_MSG_SECONDS, &lSeconds}}));
    EXPECT_EQ("5550109", std::string(strCaller));
    EXPECT_GE(lSeconds, 1);
    EXPECT_EQ(1u, TraceCount("kept message for 'bob' submited"));
}

TEST_F(ScriptTest, TheWaitForTheHandsetAtTheEndEndsWithTheCallToo) {
    struct Case {
        const char* name;
        bool handsetDownFirst;  // else the caller hangs up with the handset still up
    } cases[] = {{"the handset goes back", true}, {"the caller hangs up", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        scriptsBefore = TraceCount("CScriptIn::~InitInstance()");
        const size_t traceFrom = Trace().size();
        Caller c;
        ASSERT_TRUE(c.Ring(*sys, 0, "5550110", "handset"));
        ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
        Control ctl;
        ASSERT_TRUE(ctl.Connect());
        ASSERT_TRUE(ctl.Command("handset 0 up"));
        ASSERT_TRUE(WaitUntil([&] { return Trace().find("Waiting for user to hangup", traceFrom) != std::string::npos; }))
            << Trace().substr(traceFrom);
        if (k.handsetDownFirst) {
            // Held while the handset is up and the call goes on (past a
            // look at the phone).
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_EQ(std::string::npos, Trace().find("Finished waiting.", traceFrom));
            ASSERT_TRUE(ctl.Command("handset 0 down"));
            ASSERT_TRUE(ScriptEnded()) << Trace().substr(traceFrom);
            c.HangUp();
        } else {
            ASSERT_TRUE(c.HangUp());
            ASSERT_TRUE(ScriptEnded()) << Trace().substr(traceFrom);
            ASSERT_TRUE(ctl.Command("handset 0 down"));
        }
        const std::string t = Trace().substr(traceFrom);
        EXPECT_NE(std::string::npos, t.find("exeption with hook switch")) << t;
        EXPECT_NE(std::string::npos, t.find("Finished waiting.")) << t;
        EXPECT_NE(std::string::npos, t.find("Do not need to submit a message")) << t;
        ASSERT_TRUE(c.WaitState("idle"));
    }
}

TEST_F(ScriptTest, KeptMessagesGoToTheHostWithTheirPropertiesAndDamagedOnesStay) {
    const std::vector<std::string> known = sys->Messages("bob");
    ASSERT_EQ(0u, sys->link->SetSystemProps({{RD_SYS_MIN_MESSAGE_SECONDS, LONG(2)}}));
    const std::string wav = sys->root + "/kept-voice.wav";
    WritePcm(wav, attne2e::Voice(3000));
    struct Case {
        const char* recipient;
        const char* callerName;
        LONG seconds;
    } cases[] = {
        {"bob", "Ann = Lee\n100%", 3},  // escaped on disk, whole on the host
        {"nobody", "No Mailbox", 3},       // refused for good: dropped
        {"bob", "Too Short", 1},           // below the minimum: dropped unsent
    };
    ULONGLONG ullTime = GetCurrentFileTime();
    for (const auto& k : cases) {
        CVoiceMessage m;
        m.strRecipient = k.recipient;
        m.strCallerID = "5550111";
        m.strCallerName = k.callerName;
        m.ullSubmitTime = ullTime++;
        m.lSeconds = k.seconds;
        m.strWaveFile = wav.c_str();
        ASSERT_TRUE(CVoiceSpool::Keep(m, NULL)) << k.callerName;
    }
    // Not a kept message: left alone.
    const std::string damaged = std::string((const char*)CVoiceSpool::Folder()) + "/damaged.msg";
    {
        FILE* f = std::fopen(damaged.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("Recipient=bob\nSeconds=x\n", f);
        std::fclose(f);
    }
    EXPECT_TRUE(Exists(wav));  // the caller's file stays where it was
    // The attendant's tick takes them.
    ASSERT_TRUE(WaitUntil([&] { return CVoiceSpool::KeptCount() == 1; }, 30000)) << CVoiceSpool::KeptCount();
    EXPECT_TRUE(Exists(damaged));
    std::string msg;
    ASSERT_TRUE(NewMessage("bob", known, &msg));
    CString strName;
    LONG lSeconds = -1;
    ASSERT_EQ(0u, sys->link->GetMessageProps(msg.c_str(), {{RD_CALLER_NAME, &strName}, {RD_MSG_SECONDS, &lSeconds}}));
    EXPECT_EQ("Ann = Lee\n100%", std::string(strName));
    EXPECT_EQ(3, lSeconds);
    EXPECT_EQ(known.size() + 1, sys->Messages("bob").size());  // the short one was not sent
    EXPECT_EQ(1u, TraceCount("host refused the kept message for 'nobody'"));
    EXPECT_EQ(1u, TraceCount("message for 'bob' shorter than the minimum - dropped"));
    std::remove(damaged.c_str());
    sys->link->SetSystemProps({{RD_SYS_MIN_MESSAGE_SECONDS, LONG(0)}});
}

TEST_F(ScriptTest, AFaxMachineCallingALineThatTakesFaxesIsLeftToFaxReception) {
    LONG lCaps = 0;
    ASSERT_EQ(0u, sys->link->GetAttnLineProps("Default", "00010001", {{RD_LINE_CAPS, &lCaps}}));
    if (!(lCaps & 0x04)) GTEST_SKIP() << "the first line does not receive faxes (caps " << lCaps << ")";
    Control ctl;
    ASSERT_TRUE(ctl.Connect());
    std::string id;
    ASSERT_TRUE(ctl.Command("call 0 --from 5550112 --kind fax", &id)) << id;
    ASSERT_TRUE(ScriptEnded());
    const std::string t = LastScriptTrace();
    // Its calling tone within the first two seconds; fax reception (not in
    // this build) ends the call.
    EXPECT_NE(std::string::npos, t.find("CScriptIn::ReceiveFax()")) << t;
    EXPECT_EQ(std::string::npos, t.find("CScriptIn::OnTopMenu()")) << t;
    EXPECT_NE(std::string::npos, t.find("do drop")) << t;
    EXPECT_TRUE(ctl.Command("wait " + id + " idle 30000"));
}

}  // namespace
