// The phone program's callback servers through the real link: the
// attendant's CCallScreen and the host's CUser call this process's servers,
// and the screening user's reply goes back to an attendant served here.
#include "DialApp.h"
#include "DialServer.h"
#include "DialStatus.h"
#include "DialTapi.h"
#include "MainFrm.h"
#include "RealTimeSound.h"

#include "../../OrbLink/tests/LinkFakes.h"

#include <afxext.h>
#include <afxtest.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <ntx_mm_test.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fakes;
using ntx::mm::test::NullSound;

// The application object of the test process (its notices post to the main
// window and set the named events).
CDialApp theApp;

// Plays the program's line table for the servers. An id matches by exact string, so "2A" would not
// find "0000002A", and an unknown id gives null. The lines belong to the fixture, not to this
// object. Each test gets a fixture of its own and so a player of its own, which it can inspect and
// close.
struct Site : CDialStatusSite {
    std::vector<std::pair<std::string, CDialLine*>> lines;
    CRealTimeSound player;
    CDialLine* FindLine(const char* szLineId) override {
        for (auto& l : lines)
            if (l.first == szLineId) return l.second;
        return nullptr;
    }
    BOOL IsDND() override { return FALSE; }
    void BringForward() override {}
    CDialLine* CurrentLine() override { return nullptr; }
    void PlayRing() override {}
    void StopSounds() override {}
    CRealTimeSound& Player() override { return player; }
};

// The status objects the rundowns handed over for deletion.
std::mutex g_mu;
// Signalled after each entry added to g_deleted; both the vector and the wait go by g_mu, since a
// rundown need not run on the test's thread.
std::condition_variable g_cv;
std::vector<CDialStatus*> g_deleted;

// The deletion comes before the entry in the list, so a test that WaitDeleted lets go on knows
// that the destructor has finished and can check at once that the line's pointer is gone.
void RecordDelete(CDialStatus* p) {
    DialDeleteStatusDefault(p);  // no main window: deleted here
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_deleted.push_back(p);  // the address only, for comparing
    }
    g_cv.notify_all();
}

// The count n is the total since SetUp cleared the list, not the number of new deletions: a test
// that has already waited for 1 waits for 2 next. A deletion that came before the call counts too,
// and after 30 seconds without enough of them the result is false.
bool WaitDeleted(size_t n) {
    std::unique_lock<std::mutex> lock(g_mu);
    return g_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_deleted.size() >= n; });
}

// A context handle must be non-null to count as open on the link, so the fake attendant hands out
// this value. It is compared or passed on, never dereferenced.
void* const kOne = reinterpret_cast<void*>(1);

class DialServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("NTX_SOUND", "null", 1); }
    void SetUp() override {
        afx::test::Init();
        NullSound::reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(lib);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            // Entries of the test before would otherwise satisfy WaitDeleted(1) at once.
            g_deleted.clear();
        }
        line1.m_dwPermanentLineID = 0x2A;
        line2.m_dwPermanentLineID = 0x2B;
        // The keys are the permanent ids as eight upper-case hex digits: 0x2A becomes "0000002A".
        site.lines = {{"0000002A", &line1}, {"0000002B", &line2}};
        // The site, the deletion hook and the fakes are all in place before StartListen below,
        // because a call may come in as soon as the server listens.
        oldSite = CDialStatusSite::Set(&site);
        g_pfnDialDeleteStatus = &RecordDelete;
        On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
        On<IAttnLink_SetUserReply_proc>() = [this](HAttnLink, const char* line, LONG reply, const char*) {
            std::lock_guard<std::mutex> lock(mu);
            replies.push_back(std::string(line) + " " + std::to_string(reply));
            return 0u;
        };
        ASSERT_EQ(0u, server.Register(DialUserLinkServerIf(), TRUE));
        ASSERT_EQ(0u, server.Register(DialCallScreenLinkServerIf(), TRUE));
        // With the attendant's interface registered beside the phone's two, one process plays both
        // ends and a reply travels over the link back to this fixture.
        ASSERT_EQ(0, Serve(FakeAttnIf(), false));
        ASSERT_EQ(0u, server.StartListen());
    }
    void TearDown() override {
        site.player.Close(CDialStatus::LIVE_CHANNEL);
        // Calls have to stop before the fakes are cleared and the old site returns, since a served
        // call uses both.
        server.StopListen();
        // The last argument makes this wait for running calls, so none is still inside a fake when
        // the next line clears them.
        RpcServerUnregisterIf(FakeAttnIf(), nullptr, TRUE);
        FAKES_CLEAR(IATTNLINK_PROCS)
        g_pfnDialDeleteStatus = &DialDeleteStatusDefault;
        CDialStatusSite::Set(oldSite);
        theApp.m_pMainWnd = nullptr;
    }
    // Gives a copy made under the lock, so the caller can compare it while the fake may still
    // append.
    std::vector<std::string> Replies() {
        std::lock_guard<std::mutex> lock(mu);
        return replies;
    }

    CRpcServer server;
    CDialLine line1, line2;
    Site site;
    CDialStatusSite* oldSite = nullptr;
    std::mutex mu;
    std::vector<std::string> replies;
};

TEST_F(DialServerTest, AnAttendantThatOnlyConnectsLeavesNoStatusObjectBehind) {
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    // Releasing the client's side closes its context, and the server answers that with the rundown
    // that deletes the status object.
    screen->Release();
    ASSERT_TRUE(WaitDeleted(1));
    EXPECT_NE(nullptr, g_deleted[0]);
    // The address is looked up but not followed, as the object is already freed. A false result
    // means that the main frame's list no longer holds it.
    EXPECT_FALSE(CMainFrame::UnregisterStatus(g_deleted[0])) << "it went with the rundown";
}

TEST_F(DialServerTest, AScreenedCallFollowsTheAttendantAndTheReplyGoesBack) {
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    // Names the second line, so a server that simply took the first one would fail the two checks
    // below.
    EXPECT_EQ(0u, screen->BeginNotification("Default", "0000002B", TRUE));
    // Kept in a local because EndNotification sets the line's pointer to null while the object
    // itself lives on until the release.
    CDialStatus* st = line2.m_pDialStatus;
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(nullptr, line1.m_pDialStatus);
    EXPECT_EQ(0u, screen->SetUserName("bob"));
    EXPECT_EQ(0u, screen->SetCallerID("555 0199", "Ann Other"));
    EXPECT_EQ(0u, screen->SetCallState(CCallScreen::UserAccess, 0));
    EXPECT_STREQ("bob", st->GetUserName());
    EXPECT_STREQ("555 0199", st->GetSnapshot().strCallerID);
    EXPECT_STREQ("Ann Other", line2.GetPendingName());
    const CString text = st->GetStatusText();
    // Position 0 means that the text starts with the user name; the wording after it comes from
    // the resource library and is not compared here.
    EXPECT_EQ(0, text.Find("bob: "));
    // States outside the table are answered and change nothing.
    EXPECT_EQ(0u, screen->SetCallState(static_cast<CCallScreen::CALL_SCREEN_STATE>(34), 0));
    EXPECT_EQ(0u, screen->SetCallState(static_cast<CCallScreen::CALL_SCREEN_STATE>(63), 0));
    EXPECT_STREQ(text, st->GetStatusText());

    // The user's press on the user-interface side reaches the attendant.
    st->OnTransfer();
    EXPECT_EQ(std::vector<std::string>{"0000002B 2"}, Replies());

    // The end of the notice only takes the call off its line.
    EXPECT_EQ(0u, screen->EndNotification());
    EXPECT_EQ(nullptr, line2.m_pDialStatus);
    EXPECT_TRUE(g_deleted.empty());
    screen->Release();
    ASSERT_TRUE(WaitDeleted(1));
    // The same object served from the notice to the rundown; none was made in between.
    EXPECT_EQ(st, g_deleted[0]);
}

TEST_F(DialServerTest, AudioIsPlayedOnlyWhileTheUserListens) {
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    ASSERT_EQ(0u, screen->BeginNotification("Default", "0000002A", FALSE));
    CDialStatus* st = line1.m_pDialStatus;
    ASSERT_NE(nullptr, st);
    std::vector<BYTE> block(3200, 0x22);
    // The attendant gets 0 although nobody listens, so it can go on sending without treating the
    // dropped block as an error.
    EXPECT_EQ(0u, screen->WaveData((ULONG)block.size(), block.data())) << "accepted and dropped";
    EXPECT_FALSE(site.player.IsOpen());

    st->OnListen();
    ASSERT_TRUE(site.player.IsOpen());
    // The press does two things: it opens the player here and sends reply 3 with the line id.
    EXPECT_EQ(std::vector<std::string>{"0000002A 3"}, Replies());
    EXPECT_EQ(0u, screen->WaveData(0, block.data()));
    // A block beyond the player's bound is answered and dropped.
    std::vector<BYTE> huge(CRealTimeSound::MAX_BLOCK_BYTES + 2, 0x33);
    EXPECT_EQ(0u, screen->WaveData((ULONG)huge.size(), huge.data()));
    EXPECT_EQ(0u, screen->WaveData((ULONG)block.size(), block.data()));
    // What is queued or already handed to the device is that one block.
    auto played = [&] {
        // There is one capture for each device opened, so the last belongs to the current player.
        auto caps = NullSound::captured();
        return caps.empty() ? 0u : (unsigned)caps.back().bytes.size();
    };
    // An upper bound, because the worker may already have taken the block from the queue. More
    // than 3200 bytes would mean that the block sent before listening, or the oversized one, got
    // in.
    EXPECT_LE(site.player.GetQueuedBytes(), block.size());
    // Closing first stops the worker, so the count that follows can't grow while it is compared.
    site.player.Close(CDialStatus::LIVE_CHANNEL);
    EXPECT_LE(played(), block.size());
    screen->Release();
    ASSERT_TRUE(WaitDeleted(1));
}

TEST_F(DialServerTest, TwoScreenedLinesHaveTwoStatusObjects) {
    CCallScreen* a = CCallScreen::Connect();
    CCallScreen* b = CCallScreen::Connect();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(0u, a->BeginNotification("Default", "0000002A", FALSE));
    ASSERT_EQ(0u, b->BeginNotification("Default", "0000002B", FALSE));
    ASSERT_TRUE(line1.m_pDialStatus && line2.m_pDialStatus);
    EXPECT_NE(line1.m_pDialStatus, line2.m_pDialStatus);
    a->SetCallState(CCallScreen::Answering, 0);
    b->SetCallState(CCallScreen::CSS_DIALING, 0);
    // Compares the texts for difference alone: each connection got another state, so equal texts
    // would mean that both calls share one object.
    EXPECT_STRNE(line1.m_pDialStatus->GetStatusText(), line2.m_pDialStatus->GetStatusText());
    // Remembered so that the check after the first rundown shows the second line's object to be
    // the same one, not a replacement.
    CDialStatus* second = line2.m_pDialStatus;
    a->Release();
    ASSERT_TRUE(WaitDeleted(1));
    EXPECT_EQ(nullptr, line1.m_pDialStatus) << "the rundown ran without an end of the notice";
    EXPECT_EQ(second, line2.m_pDialStatus);
    b->Release();
    ASSERT_TRUE(WaitDeleted(2));
}

TEST_F(DialServerTest, TheCallerNameImageIsCheckedBeforeItIsOffered) {
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    ASSERT_EQ(0u, screen->BeginNotification("Default", "0000002A", FALSE));
    CDialStatus* st = line1.m_pDialStatus;
    ASSERT_NE(nullptr, st);
    BYTE junk[64] = "not a wave";
    // The call returns 0 even for bytes that are no wave image; the refusal shows in the snapshot,
    // where playing the name is not offered.
    EXPECT_EQ(0u, screen->SetCallerWaveName(sizeof junk, junk));
    EXPECT_FALSE(st->GetSnapshot().fPlayName);
    screen->Release();
    ASSERT_TRUE(WaitDeleted(1));
}

// Posts of the main window counted on its own thread.
int CountPosts(HWND hwnd, UINT msg) {
    // Counted messages are removed from the queue, so each count starts from zero: the notice
    // after OnNewMail gives 1 again, not 2.
    int n = 0;
    MSG m;
    while (::PeekMessage(&m, hwnd, msg, msg, PM_REMOVE)) ++n;
    return n;
}

bool IsSet(const char* szEvent) {
    // An event that nobody has created can't be opened and counts as not set. The wait below has a
    // zero timeout, so it tests the state without blocking.
    HANDLE h = ::OpenEvent(SYNCHRONIZE, FALSE, szEvent);
    if (h == NULL) return false;
    const bool set = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return set;
}

TEST_F(DialServerTest, TheHostsNoticesPostTheRecountAndSetTheEvents) {
    CFrameWnd* frame = new CFrameWnd;  // deletes itself when destroyed
    ASSERT_TRUE(frame->Create(NULL, "main"));
    theApp.m_pMainWnd = frame;
    // Checked before any notice, so that an event found set later was set by the call just made.
    for (const char* ev : {"NTXUserXp", "NTXUserSync", "NTXJobsDelivered"}) EXPECT_FALSE(IsSet(ev)) << ev;

    CUser* user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0u, user->OnJobsDelivered());
    EXPECT_EQ(0, CountPosts(frame->m_hWnd, WM_DIAL_RECOUNT));
    EXPECT_TRUE(IsSet("NTXJobsDelivered"));
    EXPECT_FALSE(IsSet("NTXUserXp"));

    EXPECT_EQ(0u, user->OnNewMail());
    EXPECT_EQ(1, CountPosts(frame->m_hWnd, WM_DIAL_RECOUNT));
    EXPECT_TRUE(IsSet("NTXUserXp"));
    EXPECT_FALSE(IsSet("NTXUserSync"));

    EXPECT_EQ(0u, user->OnChangeMessages());
    EXPECT_EQ(1, CountPosts(frame->m_hWnd, WM_DIAL_RECOUNT));
    EXPECT_TRUE(IsSet("NTXUserSync"));

    // The rest are answered and change nothing.
    EXPECT_EQ(0u, user->OnChangeProperties());
    EXPECT_EQ(0u, user->NotifyMail("bob", TRUE));
    EXPECT_EQ(0u, user->FaxMessages("bob", "555 0100"));
    EXPECT_EQ(0u, user->Logoff("bob", nullptr, TRUE));
    EXPECT_EQ(0, CountPosts(frame->m_hWnd, WM_DIAL_RECOUNT));
    user->Release();
    // Taken back before the window goes, so that nothing can post to a destroyed window through
    // the application object.
    theApp.m_pMainWnd = nullptr;
    frame->DestroyWindow();
}

// Pumps the test thread's windows until pred holds (bounded in real time).
bool PumpUntil(const std::function<bool()>& pred) {
    // Bounds the wait at 15000 rounds of 2 ms, about 30 seconds. Pumping is essential here: the
    // deletion waits as a message for this thread, and sleeping alone would never let it run.
    for (int i = 0; i < 15000; ++i) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

TEST_F(DialServerTest, TheRundownHasTheMainWindowDeleteTheStatusObjectOnItsThread) {
    // Replaces the recording hook from SetUp, so g_deleted stays empty in this test and the line's
    // pointer is what tells of the deletion.
    g_pfnDialDeleteStatus = &DialDeleteStatusDefault;
    CMainFrame* frame = new CMainFrame;  // deletes itself when destroyed
    ASSERT_TRUE(frame->LoadFrame(406, WS_OVERLAPPEDWINDOW));
    theApp.m_pMainWnd = frame;
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    ASSERT_EQ(0u, screen->BeginNotification("Default", "0000002A", FALSE));
    CDialStatus* st = line1.m_pDialStatus;
    ASSERT_NE(nullptr, st);
    // The attendant goes without ending the notice: the object is deleted
    // by the window's thread, which clears the line's pointer.
    screen->Release();
    EXPECT_TRUE(PumpUntil([&] { return line1.m_pDialStatus == nullptr; }));
    EXPECT_FALSE(CMainFrame::UnregisterStatus(st)) << "deleted by the main frame";
    theApp.m_pMainWnd = nullptr;
    frame->DestroyWindow();
}

TEST_F(DialServerTest, TheAdministrationLinkIsNotServed) {
    // SetUp registers the user, call-screen and attendant interfaces but not this one, so the
    // connect finds no server.
    EXPECT_EQ(nullptr, CAdmin::Connect());
    EXPECT_NE(nullptr, DialAdminLinkServerIf()) << "compiled in all the same";
}

}  // namespace
