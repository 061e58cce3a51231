// The attendant's line, call and phone objects: keys kept for the script,
// which call states start a script and which reach it, media modes, rings,
// and the phone paired with its line on the simulated switch.
#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "Script.h"

#include "attn_traced_main.h"
#include "../../OrbHost/tests/host_process.h"
#include "../../Util/Util.h"

#include <gtest/gtest.h>

#include <control/switchctl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The trace is decided when the program starts; main turns it on for this
// program and starts it again.
using attntest::TracePath;
// The trace is read afresh at each call, which lets WaitUntil poll it for text that another thread
// is still writing.
std::string Trace() { return hosttest::ReadText(TracePath()); }

// Polls done every 10 ms. The bound counts the sleeps alone, so 20000 means at most 2000 of them,
// and a slow condition makes the real wait longer. The check after the loop catches a condition
// that came true during the last sleep, and with a bound of 0 it is the one check made.
bool WaitUntil(const std::function<bool()>& done, int boundMs = 20000) {
    for (int waited = 0; waited < boundMs; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The application records the scripts it is asked to start instead of
// starting them.
class CRecordingAttn : public COrbAttnMain {
public:
    // The call pointer is kept for comparison only: no reference is taken, so it must not be
    // followed once the test has released the call.
    struct Start {
        CDynamicCall* pCall;
        int nValue;
    };
    std::vector<Start> starts;
    // Only the call and the start value are recorded; the line is ignored. As no script is made
    // here, a test can count the starts and stay on its own thread.
    void StartScriptIn(CDynamicLine*, CDynamicCall* pCall, int nStartValue) override {
        starts.push_back({pCall, nStartValue});
    }
    // Gives the pointer itself by reference, so that a fixture can put its own TAPI object in and
    // take it out again.
    CTapiApp*& Tapi() { return m_pTapiApp; }
};

// One application object serves every test of the program, so recorded starts stay in it until a
// test or SetUp clears them.
CRecordingAttn theApp;

// A line with one call that is on no switch: the TAPI notices are given by
// hand. A script object that never runs stands for the line's script.
class AttnCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        theApp.starts.clear();
        line.m_strLineId = "00010001";
        // The call is counted by references: it is given up with Release, never with delete. Its
        // line is set by hand because no switch reports it.
        call = new CDynamicCall;
        call->m_pLine = &line;
    }
    // The line lets go of the script before the script is deleted, and the script goes before the
    // call it was set up with, so neither is left pointing at a deleted object. Tests that dispose
    // of their script themselves set it to null first, which makes the delete here do nothing.
    void TearDown() override {
        line.m_pScriptIn = NULL;
        line.m_pScriptOut = NULL;
        delete script;
        if (call) call->Release();
    }
    // Hooks the script to one direction of the line and leaves the other pointer as it is. A
    // former script is overwritten, not deleted, so a test that attaches in a loop must delete the
    // old one before it calls this again.
    CScriptIn* AttachScript(BOOL fOutbound = FALSE) {
        script = new CScriptIn;
        script->Setup(0, call, &line, NULL, 0x31, 1, 2);
        (fOutbound ? line.m_pScriptOut : line.m_pScriptIn) = script;
        return script;
    }
    // Whether the script's event was set (and clears it).
    bool Signalled(int nEvent) { return ::WaitForSingleObject(script->m_hEvents[nEvent], 0) == WAIT_OBJECT_0; }
    // Reading with TRUE takes each key out, so this empties the buffer and a second call gives an
    // empty string.
    std::string Buffer() {
        std::string s;
        char ch;
        while (call->GetDigit(ch, TRUE)) s += ch;
        return s;
    }
    // The cast through unsigned char keeps a character above 0x7F from being sign-extended into a
    // huge DWORD.
    void Keys(const std::string& keys) {
        for (char ch : keys) call->OnMonitorDigits(DWORD((unsigned char)ch), LINEDIGITMODE_DTMF);
    }

    CDynamicLine line;
    CDynamicCall* call = nullptr;
    CScriptIn* script = nullptr;
};

TEST_F(AttnCallTest, KeysOutsideTheDigitsOfInterestAreDropped) {
    // An empty set of interest keeps every key. A set given later also filters what is already
    // buffered: "12#3*" followed by "#*" leaves "#*", though all five keys had signalled on
    // arrival. Going back to the empty set removes nothing, so "98" stays.
    struct Row {
        const char* szInterest;   // set before the keys
        const char* szKeys;
        const char* szLater;      // set after the keys (NULL: none)
        const char* szKept;
        int nSignals;
    } rows[] = {
        {"", "12#3*", NULL, "12#3*", 5},
        {"#*", "5", NULL, "", 0},
        {"#*", "1#2*", NULL, "#*", 2},
        {"", "12#3*", "#*", "#*", 5},
        {"0123456789", "9#8", "", "98", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.szInterest) + " / " + r.szKeys);
        AttachScript();
        call->SetDigitsOfInterest(r.szInterest);
        int nSignals = 0;
        // Keys go in one at a time with a look at the event after each, because an event holds no
        // count: several keys at once would show as a single signal. For "1#2*" with "#*" the
        // looks give no, yes, no, yes, which makes 2.
        for (char ch : std::string(r.szKeys)) {
            Keys(std::string(1, ch));
            if (Signalled(CScript::eeDigit)) ++nSignals;
        }
        if (r.szLater) call->SetDigitsOfInterest(r.szLater);
        // Buffer also drains the call, which is shared by all rows, so the next row starts with no
        // keys.
        EXPECT_EQ(r.szKept, Buffer());
        EXPECT_EQ(r.nSignals, nSignals);
        line.m_pScriptIn = NULL;
        delete script;
        script = nullptr;
    }
}

TEST_F(AttnCallTest, DigitBufferIsReadInOrderAndCleared) {
    Keys("47");
    char ch = 0;
    // FALSE only looks at the first key and leaves it there, so the following read with TRUE gives
    // '4' once more before '7' comes up.
    ASSERT_TRUE(call->GetDigit(ch, FALSE));
    EXPECT_EQ('4', ch);
    ASSERT_TRUE(call->GetDigit(ch, TRUE));
    EXPECT_EQ('4', ch);
    ASSERT_TRUE(call->GetDigit(ch, TRUE));
    EXPECT_EQ('7', ch);
    EXPECT_FALSE(call->GetDigit(ch, TRUE));
    // The result tells whether there was anything to clear: false here on the drained buffer, true
    // below with one key waiting.
    EXPECT_FALSE(call->ClearDigits());
    Keys("1");
    EXPECT_TRUE(call->ClearDigits());
    EXPECT_FALSE(call->GetDigit(ch, FALSE));
}

TEST_F(AttnCallTest, SecretKeysAreKeptButNeverTraced) {
    AttachScript();
    Keys("1");
    // Secrecy touches the trace alone. The keys 9 and 8 still signal the script and stay in the
    // buffer between 1 and #, while only the keys sent before and after the secret stretch are
    // traced.
    call->SetDigitsSecret(TRUE);
    Keys("98");
    EXPECT_TRUE(Signalled(CScript::eeDigit));
    call->SetDigitsSecret(FALSE);
    Keys("#");
    EXPECT_EQ("198#", Buffer());
    const std::string trace = Trace();
    EXPECT_EQ(1u, hosttest::CountOf(trace, "OnMonitorDigits()\t1 found in[  ]"));
    EXPECT_EQ(1u, hosttest::CountOf(trace, "OnMonitorDigits()\t# found in[  ]"));
    EXPECT_EQ(0u, hosttest::CountOf(trace, "\t9 found")) << trace;
    EXPECT_EQ(0u, hosttest::CountOf(trace, "\t8 found")) << trace;
}

TEST_F(AttnCallTest, OfferAndHandOffStartScripts) {
    // An offer starts a script with value 0 whatever the privilege. Value 1 needs a call already
    // seen as connected that is reported connected again, now with owner privilege. A first
    // connect after dialing or offering starts nothing, nor does a repeated one as monitor.
    struct Row {
        const char* szName;
        std::vector<DWORD> before;  // states reported first (monitor privilege)
        DWORD dwState;
        DWORD dwPrivilege;
        int nStartValue;  // -1: no start
    } rows[] = {
        {"offered", {}, LINECALLSTATE_OFFERING, LINECALLPRIVILEGE_OWNER, 0},
        {"offered to a monitor", {}, LINECALLSTATE_OFFERING, LINECALLPRIVILEGE_MONITOR, 0},
        {"connected call handed over", {LINECALLSTATE_CONNECTED}, LINECALLSTATE_CONNECTED, LINECALLPRIVILEGE_OWNER, 1},
        {"dialing call connects", {LINECALLSTATE_DIALING}, LINECALLSTATE_CONNECTED, LINECALLPRIVILEGE_OWNER, -1},
        {"connected again as monitor", {LINECALLSTATE_CONNECTED}, LINECALLSTATE_CONNECTED, LINECALLPRIVILEGE_MONITOR,
         -1},
        {"answered offer", {LINECALLSTATE_OFFERING}, LINECALLSTATE_CONNECTED, LINECALLPRIVILEGE_OWNER, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szName);
        // Each row needs a new call, since the outcome depends on the last state the call
        // remembers.
        CDynamicCall* c = new CDynamicCall;
        c->m_pLine = &line;
        for (DWORD dw : r.before) c->OnCallState(dw, 0, LINECALLPRIVILEGE_MONITOR);
        // The earlier states may record starts of their own, as the offer in the last row does;
        // only the state under test may count.
        theApp.starts.clear();
        c->OnCallState(r.dwState, 0, r.dwPrivilege);
        if (r.nStartValue < 0) {
            EXPECT_TRUE(theApp.starts.empty());
        } else {
            ASSERT_EQ(1u, theApp.starts.size());
            EXPECT_EQ(c, theApp.starts[0].pCall);
            EXPECT_EQ(r.nStartValue, theApp.starts[0].nValue);
        }
        EXPECT_EQ(r.dwState, c->GetCallState());
        c->Release();
    }
    // The recorded pointers belong to calls that are released by now, so they are dropped.
    theApp.starts.clear();
    EXPECT_NE(std::string::npos, Trace().find("###<Handoff offer>###"));
}

TEST_F(AttnCallTest, CallStatesReachTheLinesScript) {
    // An inbound script wakes on seven states only; an outbound one on every
    // change.
    const DWORD kInbound = LINECALLSTATE_IDLE | LINECALLSTATE_BUSY | LINECALLSTATE_CONNECTED | LINECALLSTATE_ONHOLD |
                           LINECALLSTATE_ONHOLDPENDCONF | LINECALLSTATE_ONHOLDPENDTRANSFER |
                           LINECALLSTATE_DISCONNECTED;
    for (BOOL fOutbound : {FALSE, TRUE}) {
        SCOPED_TRACE(fOutbound ? "outbound" : "inbound");
        AttachScript(fOutbound);
        // TAPI gives each call state its own bit, so shifting left visits them in turn, beginning
        // past idle and offering. Dialing, 0x10, is not in the inbound mask and must leave that
        // script asleep; busy, 0x40, is in it and must wake it.
        for (DWORD dw = LINECALLSTATE_ACCEPTED; dw <= LINECALLSTATE_DISCONNECTED; dw <<= 1) {
            call->OnCallState(dw, 0, LINECALLPRIVILEGE_OWNER);
            const bool fExpected = fOutbound || (dw & kInbound) != 0;
            EXPECT_EQ(fExpected, Signalled(CScript::eeCallState)) << std::hex << dw;
        }
        // The walk holds no offer and never reports connected twice in a row, so nothing in it may
        // start a script.
        EXPECT_TRUE(theApp.starts.empty());
        (fOutbound ? line.m_pScriptOut : line.m_pScriptIn) = NULL;
        delete script;
        script = nullptr;
    }
}

TEST_F(AttnCallTest, MediaModesReachTheScriptByTheLinesCapabilities) {
    // A fax tone raises the fax event only on a line that can receive fax; on a voice-only line it
    // is an ordinary media change. Unknown and interactive voice raise nothing on a line that
    // answers voice.
    struct Row {
        DWORD dwCaps;
        DWORD dwMode;
        int nEvent;  // -1: none
    } rows[] = {
        {LINECAP_ANSWER_VOICE, LINEMEDIAMODE_UNKNOWN, -1},
        {LINECAP_ANSWER_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, -1},
        {LINECAP_RECEIVE_FAX, LINEMEDIAMODE_AUTOMATEDVOICE, CScript::eeMediaMode},
        {LINECAP_ANSWER_VOICE | LINECAP_RECEIVE_FAX, LINEMEDIAMODE_G3FAX, CScript::eeFax},
        {LINECAP_ANSWER_VOICE, LINEMEDIAMODE_G3FAX, CScript::eeMediaMode},
        {LINECAP_ANSWER_VOICE, LINEMEDIAMODE_DATAMODEM, CScript::eeMediaMode},
    };
    AttachScript();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.dwCaps) + " / " + std::to_string(r.dwMode));
        line.m_dwCaps = r.dwCaps;
        call->OnMonitorMedia(r.dwMode);
        // The mode is remembered even when no event is raised for it.
        EXPECT_EQ(r.dwMode, call->GetLastMediaMode());
        // Both events are examined in every row. That proves the other one stayed unset, and as
        // looking clears them, nothing carries over to the next row.
        for (int e : {int(CScript::eeMediaMode), int(CScript::eeFax)}) EXPECT_EQ(e == r.nEvent, Signalled(e));
    }
}

TEST_F(AttnCallTest, RingsAreTracedAndCountedWhileTheCallIsOffered) {
    AttachScript();
    call->OnCallState(LINECALLSTATE_OFFERING, 0, LINECALLPRIVILEGE_OWNER);
    // The third argument is the ring count, which the trace repeats.
    for (int n = 1; n <= 3; ++n) {
        line.OnLineDevState(LINEDEVSTATE_RINGING, 0, DWORD(n));
        EXPECT_TRUE(Signalled(CScript::eeRing)) << n;
    }
    call->OnCallState(LINECALLSTATE_CONNECTED, 0, LINECALLPRIVILEGE_OWNER);
    // Once the call is connected a fourth ring is still traced but no longer wakes the script.
    line.OnLineDevState(LINEDEVSTATE_RINGING, 0, 4);
    EXPECT_FALSE(Signalled(CScript::eeRing));
    const std::string trace = Trace();
    for (const char* s : {"\t1 rings", "\t2 rings", "\t3 rings", "\t4 rings"}) EXPECT_EQ(1u, hosttest::CountOf(trace, s));
    // Other line states are not rings.
    line.OnLineDevState(LINEDEVSTATE_CONNECTED, 0, 5);
    EXPECT_EQ(0u, hosttest::CountOf(Trace(), "\t5 rings"));
}

TEST_F(AttnCallTest, ClosedLineAsksForARefresh) {
    // Cleared first, so that a true value afterwards can only come from OnClose.
    line.m_fRefresh = FALSE;
    line.OnClose();
    EXPECT_TRUE(line.m_fRefresh);
}

// The phone of the switch's first line, paired by the application and lifted
// by a simulated handset.
class AttnPhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string e;
        // The switch must be running before TAPI is queried, or its two lines would not be found.
        sw = ntx::switchctl::Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        // TAPI is told which classes to create for lines, calls and phones; the unchecked casts
        // from GetLine and GetPhone in these tests rest on that.
        app = CTapiApp::QueryTapi(RUNTIME_CLASS(CDynamicLine), NULL, RUNTIME_CLASS(CDynamicCall),
                                  RUNTIME_CLASS(CDynamicPhone));
        ASSERT_NE(nullptr, app);
        theApp.Tapi() = app;
        ASSERT_EQ(2, app->GetLineCount());
        for (int i = 0; i < 2; ++i) {
            lines[i] = static_cast<CDynamicLine*>(app->GetLine(i));
            ASSERT_TRUE(lines[i]->MakeLineId());
            ASSERT_EQ(0, lines[i]->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, lines[i]->m_dwMediaModes));
            theApp.AttachPhone(lines[i]);
        }
    }
    // This runs even when an ASSERT in SetUp has failed, hence the null checks. Scripts are
    // unhooked before the delete, the application forgets the TAPI object before it is released,
    // and the switch goes last because the lines live on it.
    void TearDown() override {
        for (CDynamicLine* p : lines)
            if (p) p->m_pScriptIn = NULL;
        delete script;
        if (call) call->Release();
        theApp.Tapi() = NULL;
        if (app) app->Release();
        sw.reset();
    }
    std::unique_ptr<ntx::switchctl::Switch> sw;
    CTapiApp* app = nullptr;
    CDynamicLine* lines[2] = {};
    CDynamicCall* call = nullptr;
    CScriptIn* script = nullptr;
};

TEST_F(AttnPhoneTest, LinesPairWithTheirOwnPhoneOnly) {
    EXPECT_EQ("00010001", std::string(lines[0]->GetLineId()));
    EXPECT_EQ("00010002", std::string(lines[1]->GetLineId()));
    ASSERT_NE(nullptr, lines[0]->m_pPhone);
    // The pairing must hold in both directions, since a phone's notices find the script through
    // the phone's line.
    EXPECT_EQ(lines[0], lines[0]->m_pPhone->m_pLine);
    EXPECT_NE(0u, lines[0]->m_pPhone->m_hPhone);
    EXPECT_EQ(nullptr, lines[1]->m_pPhone);
    // No phone is left open that is not paired.
    for (int i = 0; i < app->GetPhoneCount(); ++i) {
        CDynamicPhone* p = static_cast<CDynamicPhone*>(app->GetPhone(i));
        // A phone is open exactly when it has a line: both sides true or both false passes.
        EXPECT_EQ(p->m_pLine != NULL, p->m_hPhone != 0) << i;
    }
    // Media modes: only automated voice, data modem and fax are asked for.
    EXPECT_EQ(0u, lines[0]->m_dwMediaModes & ~0x38u);
}

TEST_F(AttnPhoneTest, HandsetReachesTheScriptOfThePairedLine) {
    CDynamicPhone* phone = lines[0]->m_pPhone;
    ASSERT_NE(nullptr, phone);
    // Without a script the phone's states are only traced.
    ASSERT_TRUE(sw->handset(0, true));
    // Handset moves are reported from another thread, so each is awaited before the next. The
    // count must reach 1 for the lift and 2 for the hang-up.
    ASSERT_TRUE(WaitUntil([&] { return hosttest::CountOf(Trace(), "PHONESTATE_HANDSETHOOKSWITCH") >= 1; }));
    ASSERT_TRUE(sw->handset(0, false));
    ASSERT_TRUE(WaitUntil([&] { return hosttest::CountOf(Trace(), "PHONESTATE_HANDSETHOOKSWITCH") >= 2; }));

    call = new CDynamicCall;
    call->m_pLine = lines[0];
    script = new CScriptIn;
    script->Setup(0, call, lines[0], phone, 0x31, 1, 2);
    {
        // The script is completely set up before the line shows it to other threads, and the lock
        // ends with the block, before the handset moves.
        CSingleLock lock(&theApp.LineScriptsLock(), TRUE);
        lines[0]->m_pScriptIn = script;
    }
    ASSERT_TRUE(sw->handset(0, true));
    ASSERT_TRUE(WaitUntil([&] { return script->m_fOffHook == TRUE; }));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(script->m_hEvents[CScript::eeHookSwitch], 0));
    ASSERT_TRUE(sw->handset(0, false));
    ASSERT_TRUE(WaitUntil([&] { return script->m_fOffHook == FALSE; }));
    // A successful wait also clears the event, so the check after the display change starts from
    // an unset one.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(script->m_hEvents[CScript::eeHookSwitch], 0));

    // A display change is no hook switch.
    phone->OnState(PHONESTATE_DISPLAY, 0);
    EXPECT_NE(WAIT_OBJECT_0, ::WaitForSingleObject(script->m_hEvents[CScript::eeHookSwitch], 0));
    EXPECT_EQ(1u, hosttest::CountOf(Trace(), "CPhone::OnState( dwPhoneState = PHONESTATE_DISPLAY )"));
    // A bit that names no phone state must be traced as unknown, while several known bits, as
    // below, are joined in one text.
    phone->OnState(0x01000000, 0);
    EXPECT_EQ(1u, hosttest::CountOf(Trace(), "CPhone::OnState( dwPhoneState = [ unknown ] )"));
    phone->OnState(PHONESTATE_OWNER | PHONESTATE_LAMP, 0);
    EXPECT_EQ(1u, hosttest::CountOf(Trace(), "CPhone::OnState( dwPhoneState = PHONESTATE_OWNER | PHONESTATE_LAMP )"));
}

}  // namespace

int main(int argc, char** argv) { return attntest::RunTracedTests(argc, argv, ""); }
