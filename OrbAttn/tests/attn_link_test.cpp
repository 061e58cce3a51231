// The attendant's IAttnLink server, called through the link library's CAttn
// as the host and the phone program call it: before TAPI runs, with lines of
// the simulated switch, replies handed to the line's script, and a reply
// racing a script's end.
#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "Script.h"

#include "attn_traced_main.h"
#include "../../OrbHost/tests/host_process.h"
#include "../../OrbLink/Attn.h"
#include "../../OrbLink/Host.h"
#include "../../OrbLink/LinkIfaces.h"
#include "../../Util/Util.h"
#include "../../Util/tapi/TapiApp.h"

#include <gtest/gtest.h>

#include <control/switchctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

NTXLINK_DECLARE_MANAGERS(IATTNLINK_PROCS)

namespace {

using attntest::TracePath;
// Counts occurrences rather than just finding one, so a test can also prove that something was
// traced once or not at all.
size_t Traced(const std::string& what) { return hosttest::CountOf(hosttest::ReadText(TracePath()), what); }

class CTestAttn : public COrbAttnMain {
public:
    // Usable only after StartLines: the pointer is followed without a check, and the TAPI object
    // is there only once the first tick has run.
    CDynamicLine* Line(int i) { return static_cast<CDynamicLine*>(m_pTapiApp->GetLine(i)); }
};

CTestAttn theApp;

class AttnLinkTest : public ::testing::Test {
protected:
    // The host is only prepared here, not started. The attendant's server has to be up before
    // Connect, as CAttn is its client.
    void SetUp() override {
        ASSERT_TRUE(host.SetUp());
        ASSERT_EQ(0u, theApp.OnStart());
        attn = CAttn::Connect();
        ASSERT_NE(nullptr, attn);
    }
    // Undoes SetUp and StartLines in a fixed order: scripts, client, server, host, switch. A test
    // that never called StartLines has null lines and no host process, so both are checked.
    void TearDown() override {
        for (CScriptIn* p : scripts) {
            {
                CSingleLock lock(&theApp.LineScriptsLock(), TRUE);
                // A script does not say where it was hooked, so both pointers of both lines are
                // compared. They are cleared under the lock and the script is deleted after it,
                // when no reply can still find it there.
                for (CDynamicLine* pLine : {line0, line1}) {
                    if (pLine && pLine->m_pScriptIn == p) pLine->m_pScriptIn = NULL;
                    if (pLine && pLine->m_pScriptOut == p) pLine->m_pScriptOut = NULL;
                }
            }
            delete p;
        }
        if (attn) attn->Release();
        theApp.OnStop();
        if (host.pid > 0) host.Stop();
        sw.reset();
    }
    // The host and the switch, and a first tick: both lines open.
    void StartLines() {
        std::string e;
        sw = ntx::switchctl::Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        ASSERT_TRUE(host.Start());
        // The first tick connects to the host and opens the lines, so the switch and the host must
        // both be running by now.
        ASSERT_EQ(0u, theApp.OnTimer());
        ASSERT_TRUE(theApp.IsConnected());
        line0 = theApp.Line(0);
        line1 = theApp.Line(1);
        ASSERT_NE(0u, line0->m_hLine);
        ASSERT_NE(0u, line1->m_hLine);
    }
    // A script object that never runs: only its receivers are used.
    CScriptIn* Script(CDynamicLine* pLine, BOOL fOutbound) {
        CScriptIn* p = new CScriptIn;
        p->Setup(0, NULL, pLine, NULL, 0x31, 1, 2);
        // Taken after Setup, so that a reply from another thread can find only a finished script.
        CSingleLock lock(&theApp.LineScriptsLock(), TRUE);
        (fOutbound ? pLine->m_pScriptOut : pLine->m_pScriptIn) = p;
        scripts.push_back(p);
        return p;
    }
    // Clears what the first tick or an earlier notice left, so a flag seen later comes from the
    // notice under test. StartLines must have set both lines.
    void ClearFlags() {
        for (CDynamicLine* p : {line0, line1}) {
            p->m_fRefresh = FALSE;
            p->m_fPoll = FALSE;
        }
    }

    hosttest::HostProgram host;
    std::unique_ptr<ntx::switchctl::Switch> sw;
    CAttn* attn = nullptr;
    CDynamicLine* line0 = nullptr;
    CDynamicLine* line1 = nullptr;
    std::vector<CScriptIn*> scripts;
};

// Without StartLines there are no lines, yet each call returns 0: a line that is not found is told
// by the trace, not by the result.
TEST_F(AttnLinkTest, BeforeTheFirstTickNothingIsFound) {
    EXPECT_EQ(0u, attn->OnChangeSystemProperties());
    EXPECT_EQ(0u, attn->OnSpoolerQueueReady());
    EXPECT_EQ(0u, attn->OnChangeLineProperties("00010001"));
    EXPECT_EQ(0u, attn->SetUserReply("00010001", CAttn::UR_TRANSFER, "x"));
    EXPECT_EQ(1u, Traced("COrbAttnMain::OnChangeLineProperties( szLine = 00010001 )\tERROR - line is not found"));
    EXPECT_EQ(1u, Traced("IAttnLink_SetUserReply( 00010001, UR_TRANSFER, x  )"));
}

TEST_F(AttnLinkTest, RepliesOutOfRangeAreRefused) {
    StartLines();
    CScriptIn* in = Script(line0, FALSE);
    // The valid replies run from 0 up to but not including UR_nb. 87 is the Windows code for an
    // invalid parameter.
    for (LONG l : {5L, 7L}) {
        SCOPED_TRACE(l);
        EXPECT_EQ(87u, attn->SetUserReply("00010001", static_cast<CAttn::USER_REPLY>(l), "x"));
    }
    // Values no client's enumeration holds arrive as they were sent.
    for (LONG l : {-1L, 0x7FFFFFFFL}) {
        SCOPED_TRACE(l);
        // Calls the link function itself with a plain LONG, so that -1 and the largest value get
        // to the range check without passing through the enumeration.
        EXPECT_EQ(87u, IAttnLink_SetUserReply(reinterpret_cast<HAttnLink>(1), "00010001", l, "x"));
    }
    // Two refusals from each loop make four. The refusal comes before the call is traced and
    // before any script hears of it, as the zero counts below show.
    EXPECT_EQ(4u, Traced("0 <= dwUserReply && dwUserReply < CAttn::UR_nb"));
    EXPECT_EQ(0u, Traced("IAttnLink_SetUserReply( 00010001"));
    EXPECT_EQ(0u, Traced("CScriptIn::OnUserReply"));
    EXPECT_EQ(0u, in->m_dwUserReply);
}

TEST_F(AttnLinkTest, RepliesReachTheScriptOfTheirLine) {
    StartLines();
    CScriptIn* in0 = Script(line0, FALSE);
    CScriptIn* out0 = Script(line0, TRUE);
    CScriptIn* out1 = Script(line1, TRUE);
    // The inbound script of a line takes its replies; the outbound one only
    // when no inbound script runs there.
    EXPECT_EQ(0u, attn->SetUserReply("00010001", CAttn::UR_TRANSFER, "Hello"));
    EXPECT_EQ(DWORD(CAttn::UR_TRANSFER), in0->m_dwUserReply);
    EXPECT_EQ("Hello", std::string(in0->m_strGreeting));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(in0->m_hEvents[CScript::eeUser], 0));
    // Both scripts are on the same line, so an untouched outbound one proves that the reply went
    // to the inbound script alone.
    EXPECT_EQ(0u, out0->m_dwUserReply);

    EXPECT_EQ(0u, attn->SetUserReply("00010002", CAttn::UR_REJECT, ""));
    EXPECT_EQ(DWORD(CAttn::UR_REJECT), out1->m_dwUserReply);

    // Unknown lines find nothing.
    for (const char* sz : {"00010003", "", "0001000"}) {
        SCOPED_TRACE(sz);
        EXPECT_EQ(0u, attn->SetUserReply(sz, CAttn::UR_ABORT, ""));
    }
    EXPECT_FALSE(in0->m_fAbort);
    EXPECT_FALSE(out1->m_fAbort);
    EXPECT_EQ(0u, attn->SetUserReply("00010001", CAttn::UR_ABORT, ""));
    EXPECT_TRUE(in0->m_fAbort);
}

TEST_F(AttnLinkTest, NoticesSetTheLinesFlags) {
    StartLines();
    ClearFlags();
    // Only the named line is marked for a refresh. An unknown id also returns 0 and shows up in
    // the trace alone.
    EXPECT_EQ(0u, attn->OnChangeLineProperties("00010002"));
    EXPECT_FALSE(line0->m_fRefresh);
    EXPECT_TRUE(line1->m_fRefresh);
    EXPECT_EQ(0u, attn->OnChangeLineProperties("00010009"));
    EXPECT_EQ(1u, Traced("OnChangeLineProperties( szLine = 00010009 )\tERROR - line is not found"));

    ClearFlags();
    EXPECT_EQ(0u, attn->OnChangeSystemProperties());
    EXPECT_TRUE(line0->m_fRefresh && line1->m_fRefresh);
    // Refresh and poll are separate requests: a change of properties must not start a poll, nor a
    // ready queue a refresh.
    EXPECT_FALSE(line0->m_fPoll || line1->m_fPoll);

    ClearFlags();
    EXPECT_EQ(0u, attn->OnSpoolerQueueReady());
    EXPECT_TRUE(line0->m_fPoll && line1->m_fPoll);
    EXPECT_FALSE(line0->m_fRefresh || line1->m_fRefresh);
    EXPECT_EQ(1u, Traced("IAttnLink_OnSpoolerQueueReady()"));
}

// One thread sends replies without pause while this one hooks and deletes 200 scripts. There is
// nothing to compare at the end: the test passes if no reply uses a deleted object. That holds as
// long as SetUserReply finds and uses the script under the same lock.
TEST_F(AttnLinkTest, ReplyRacingTheScriptsEndNeverTouchesAGoneScript) {
    StartLines();
    std::atomic<bool> fDone{false};
    std::thread replier([&] {
        while (!fDone) theApp.SetUserReply("00010001", CAttn::UR_REJECT, "x");
    });
    for (int i = 0; i < 200; ++i) {
        // Not added to the fixture's list, because the loop deletes it itself and TearDown would
        // delete it a second time.
        CScriptIn* p = new CScriptIn;
        p->Setup(0, NULL, line0, NULL, 0x31, 1, 2);
        {
            CSingleLock lock(&theApp.LineScriptsLock(), TRUE);
            line0->m_pScriptIn = p;
        }
        // Gives the replying thread a chance to run while the script is hooked.
        std::this_thread::yield();
        // The script's end: the pointer goes under the lock, then the object.
        {
            CSingleLock lock(&theApp.LineScriptsLock(), TRUE);
            line0->m_pScriptIn = NULL;
        }
        delete p;
    }
    fDone = true;
    // The thread uses fDone by reference, so it must have ended before this function returns.
    replier.join();
}

}  // namespace

int main(int argc, char** argv) { return attntest::RunTracedTests(argc, argv); }
