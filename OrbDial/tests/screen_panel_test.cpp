// The connect-status panel on template 692: what it shows of the current
// line's screened call and what its buttons do with it.
#include "ConnectStatus.h"
#include "DialStatus.h"
#include "DialTapi.h"
#include "RealTimeSound.h"

#include "../../OrbLink/tests/LinkFakes.h"

#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_test.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace fakes;
using ntx::mm::test::NullSound;

// Answers the questions a status object asks of the phone program. The line found by its id and
// the current line are separate pointers, so a test can take away the current line while the
// status stays attached. The one id it knows is 0x2A in eight hex digits, as SetUp gives it to the
// line, and others find nothing.
struct Site : CDialStatusSite {
    CDialLine* line = nullptr;
    CDialLine* current = nullptr;
    CRealTimeSound player;
    CDialLine* FindLine(const char* szLineId) override { return std::string(szLineId) == "0000002A" ? line : nullptr; }
    BOOL IsDND() override { return FALSE; }
    void BringForward() override {}
    CDialLine* CurrentLine() override { return current; }
    void PlayRing() override {}
    void StopSounds() override {}
    CRealTimeSound& Player() override { return player; }
};

// A context handle only has to be non-null to count as open. This one is never followed as a
// pointer here.
void* const kOne = reinterpret_cast<void*>(1);

class ConnectStatusTest : public ::testing::Test {
protected:
    // Done once, before any test opens the player or reads the time. With the manual clock, time
    // moves only through NtxClockAdvance, so recording times come out exact.
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        NtxClockInstall(NTX_CLOCK_MANUAL);
    }
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        NullSound::reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        AfxSetResourceHandle(lib);
        line.m_dwPermanentLineID = 0x2A;
        site.line = &line;
        site.current = &line;
        oldSite = CDialStatusSite::Set(&site);
        On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
        // Replies can arrive on a thread of the RPC server, so the list is written under the lock
        // and Replies() hands out a copy taken under the same lock.
        On<IAttnLink_SetUserReply_proc>() = [this](HAttnLink, const char*, LONG reply, const char*) {
            std::lock_guard<std::mutex> lock(mu);
            replies.push_back(reply);
            return 0u;
        };
        ASSERT_EQ(0, Serve(FakeAttnIf()));
        frame = new CFrameWnd;  // deletes itself when destroyed
        ASSERT_TRUE(frame->Create(NULL, "phone"));
        ASSERT_TRUE(panel.Create(CConnectStatus::IDD, frame));
        panel.ShowWindow(SW_SHOW);
        frame->ShowWindow(SW_SHOW);
    }
    // The status object goes first, while the panel and the site it works with still exist. The
    // server is stopped before its handlers are cleared, so no late call finds an empty one.
    void TearDown() override {
        status.reset();
        panel.DestroyWindow();
        if (frame) frame->DestroyWindow();
        site.player.Close(CDialStatus::LIVE_CHANNEL);
        StopServing(FakeAttnIf());
        FAKES_CLEAR(IATTNLINK_PROCS)
        CDialStatusSite::Set(oldSite);
        afx::test::PumpUntilIdle();
    }

    // A screened call on the current line, as the attendant starts it.
    CDialStatus& Screened() {
        // The new object is built before the old one is deleted. Tests that call this repeatedly
        // deactivate the panel in between, so that it does not stay tied to the old call.
        status.reset(new CDialStatus);
        status->AttachToLine("Default", "0000002A", TRUE);
        status->SetCallerID("555 0199", "Ann Other");
        status->SetCallState(CCallScreen::Answering, 0);
        return *status;
    }
    std::vector<LONG> Replies() {
        std::lock_guard<std::mutex> lock(mu);
        return replies;
    }
    CString Text(int id) {
        char sz[512] = "";
        ::GetDlgItemText(panel.m_hWnd, id, sz, sizeof sz);
        return sz;
    }
    // One digit for each button, in the order listen, reject, transfer, abort, play name. "11100"
    // thus means that the first three can be pressed.
    std::string Buttons() {
        std::string s;
        for (int id : {IDC_CS_LISTEN, IDC_CS_REJECT, IDC_CS_TRANSFER, IDC_CS_ABORT, IDC_CS_PLAY_NAME})
            s += ::IsWindowEnabled(::GetDlgItem(panel.m_hWnd, id)) ? '1' : '0';
        return s;
    }
    // Clicks the button itself, which then notifies the panel. Where the handler has to run
    // whatever the button's state, the tests send WM_COMMAND to the panel instead.
    void Press(int id) {
        ::SendMessage(::GetDlgItem(panel.m_hWnd, id), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
    }
    static CString Str(UINT id) {
        CString s;
        s.LoadString(id);
        return s;
    }

    CDialLine line;
    Site site;
    CFrameWnd* frame = nullptr;
    CConnectStatus panel;
    std::unique_ptr<CDialStatus> status;
    CDialStatusSite* oldSite = nullptr;
    std::mutex mu;
    std::vector<LONG> replies;
};

TEST_F(ConnectStatusTest, WithoutAScreenedCallThePanelIsIdle) {
    EXPECT_STREQ(Str(2080), Text(IDC_CS_STATUS));
    // Without this check a missing string would go unnoticed, since two empty texts compare as
    // equal.
    EXPECT_FALSE(Str(2080).IsEmpty());
    EXPECT_NE(0, ::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PLAY_NAME, BM_GETIMAGE, IMAGE_ICON, 0)) << "icon 344";
    panel.SetActive(TRUE);
    EXPECT_STREQ(Str(2080), Text(IDC_CS_STATUS));
    EXPECT_EQ("00000", Buttons());
    // The buttons do nothing without a status object.
    for (int id : {IDC_CS_LISTEN, IDC_CS_REJECT, IDC_CS_TRANSFER, IDC_CS_ABORT, IDC_CS_PLAY_NAME})
        panel.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    EXPECT_TRUE(Replies().empty());
    // Enter and Esc leave it open.
    panel.SendMessage(WM_COMMAND, IDOK, 0);
    panel.SendMessage(WM_COMMAND, IDCANCEL, 0);
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(::IsWindow(panel.m_hWnd));
}

TEST_F(ConnectStatusTest, ActivatingShowsTheCallAndDeactivatingClearsThePanel) {
    CDialStatus& st = Screened();
    st.SetCallState(CCallScreen::MsgRecStarted, 30);
    panel.SetActive(TRUE);
    EXPECT_STREQ("Ann Other", Text(IDC_CS_CALLER_NAME));
    EXPECT_STREQ("555 0199", Text(IDC_CS_CALLER_ID));
    EXPECT_STREQ(st.GetStatusText(), Text(IDC_CS_STATUS));
    // With FALSE the message returns the upper limit of the bar. A recording of 30 seconds gives
    // 29, as the positions count from 0.
    EXPECT_EQ(29, (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETRANGE, FALSE, 0));
    EXPECT_EQ("11100", Buttons());

    // The panel is now the call's window: later states show on it at once.
    st.SetCallState(CCallScreen::CSS_PLAYGREETING, 0);
    EXPECT_STREQ(Str(20092), Text(IDC_CS_STATUS));
    // The dial dialog's timer moves the recording time while the panel shows.
    NtxClockAdvance(3000);
    panel.OnDialTimer();
    // 3000 ms on the manual clock move the bar to 3, one position for each second. The next 3000
    // ms pass while the panel is hidden, and the bar has to stay at 3.
    EXPECT_EQ(3, (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETPOS, 0, 0));
    panel.ShowWindow(SW_HIDE);
    NtxClockAdvance(3000);
    panel.OnDialTimer();
    EXPECT_EQ(3, (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETPOS, 0, 0)) << "hidden";
    panel.ShowWindow(SW_SHOW);

    panel.SetActive(FALSE);
    EXPECT_STREQ("", Text(IDC_CS_CALLER_NAME));
    EXPECT_STREQ("", Text(IDC_CS_CALLER_ID));
    EXPECT_STREQ(Str(2080), Text(IDC_CS_STATUS));
    EXPECT_EQ(0, (int)::SendDlgItemMessage(panel.m_hWnd, IDC_CS_PROGRESS, PBM_GETPOS, 0, 0));
    EXPECT_EQ("00000", Buttons());
    st.SetCallState(CCallScreen::Answering, 0);
    EXPECT_STREQ(Str(2080), Text(IDC_CS_STATUS)) << "no longer the call's window";
}

TEST_F(ConnectStatusTest, TheButtonsSendTheirRepliesForTheCurrentLine) {
    struct Case {
        int id;
        LONG reply;
        std::string after;
    } cases[] = {{IDC_CS_REJECT, CAttn::UR_REJECT, "00000"},
                 {IDC_CS_TRANSFER, CAttn::UR_TRANSFER, "00000"},
                 {IDC_CS_LISTEN, CAttn::UR_LISTEN, "01100"}};
    // Reject and transfer settle the call and disable everything. Listening leaves those two
    // choices open, hence "01100". Each round starts with a new call, but the replies add up
    // across rounds and are compared in order at the end.
    for (const auto& c : cases) {
        Screened();
        panel.SetActive(TRUE);
        Press(c.id);
        EXPECT_EQ(c.after, Buttons()) << c.id;
        panel.SetActive(FALSE);
    }
    Screened();
    status->SetCallState(CCallScreen::FaxIn, 0);
    panel.SetActive(TRUE);
    // An incoming fax can only be aborted, so the other buttons are off.
    EXPECT_EQ("00010", Buttons());
    Press(IDC_CS_ABORT);
    EXPECT_EQ((std::vector<LONG>{CAttn::UR_REJECT, CAttn::UR_TRANSFER, CAttn::UR_LISTEN, CAttn::UR_ABORT}), Replies());

    // A line without a screened call: the panel's buttons reach nothing.
    site.current = nullptr;
    // Sent to the panel directly, so the handler does run. With no current line it finds no status
    // object, and the count stays at the four replies from before.
    panel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CS_REJECT, BN_CLICKED), 0);
    EXPECT_EQ(4u, Replies().size());
}

TEST_F(ConnectStatusTest, PlayingTheNameWhileListeningStopsTheLiveAudioAndOffersListenAgain) {
    Screened();
    panel.SetActive(TRUE);
    Press(IDC_CS_LISTEN);
    // Listening opens the player for the live audio. Playing the recorded name closes it again
    // below, and listen is then enabled once more.
    ASSERT_TRUE(site.player.IsOpen());
    EXPECT_EQ('0', Buttons()[0]);
    // The recorded name arrives: the sound's notice (content changed) makes
    // play-name available.
    ::PostMessage(panel.m_hWnd, WM_DIAL_STATUS_SOUND, TRUE, 0);
    afx::test::PumpUntilIdle();
    EXPECT_EQ('1', Buttons()[4]);
    Press(IDC_CS_PLAY_NAME);
    EXPECT_FALSE(site.player.IsOpen());
    EXPECT_EQ('1', Buttons()[0]);
    // The end of playing changes nothing.
    ::PostMessage(panel.m_hWnd, WM_DIAL_STATUS_SOUND, FALSE, 0);
    // The message's first parameter tells the two notices apart: TRUE made play-name available
    // above, while FALSE marks the end of playing and leaves all five buttons as they are.
    afx::test::PumpUntilIdle();
    EXPECT_EQ("11101", Buttons());
}

}  // namespace
