// The dial dialog on template 214 with its line tree, against a telephony
// server with its simulated switch on a thread of the test: the lines and
// calls the tree shows, the dial pad, dial/answer, hang-up, the volume
// steps and the refusal to close during an own call.
#include "DialDlg.h"
#include "DialTapi.h"
#include "DialTree.h"

#include <Util.h>

#include "control/switchctl.h"

#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>
#include <gtest/gtest.h>
#include <tapi.h>
#include <windows.h>

#include <QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using ntx::switchctl::Switch;

namespace {

// Polls a condition while pumping this thread's messages, because the dialog and the tree live on
// the test's own thread and would stand still if it merely slept. The condition is tested after
// each pump, and once more past the deadline, so a change that arrives during the last 2 ms sleep
// still counts. A timeout is only reported as false, and the caller decides whether that is fatal.
bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    afx::test::PumpUntilIdle();
    return pred();
}

// The values go into the registry before SetUp starts the switch, so that the switch can find them
// there from its start.
void FastSwitch() {
    const char* kKey = "Software\\NorvelTelvix\\Telephony";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "RingPeriodMs", DWORD(40)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "MaxRings", DWORD(200)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "HangupToneMs", DWORD(60)));
}

// The user-interface side's callbacks are not under test here.
class CTestDialTapi : public CDialTapiApp {
public:
    void AcceptHandoff(CDialCall*) override {}
    // Unlike its two neighbours this one does the real work: a drop asked for through the callback
    // must end the call, or the tests that wait for the line to become free would time out.
    void Drop(CDialCall* pCall) override { pCall->DoDrop(); }
    void SetSpeakerOff(CDialLine*) override {}
};

// One answer for all lines. The dialog asks through a function pointer, so a test can change the
// value between two presses, and SetUp puts it back to 0 for the next test.
DWORD g_caps = 0;
DWORD TestCaps(CDialLine*) { return g_caps; }

class DialDlgTest : public ::testing::Test {
protected:
    // The order matters: resources before any window that loads from them, the switch before the
    // telephony client, and the client before the dialog, whose tree attaches itself to it. Each
    // step is an ASSERT, so a failure skips the test body, but TearDown still runs and must cope
    // with a half-built fixture.
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        // Dialog templates, strings and pictures are looked up in this module from here on, so it
        // has to be set before the dialog is created.
        AfxSetResourceHandle(lib);
        FastSwitch();
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        ASSERT_TRUE(tapi.Start());
        g_caps = 0;
        CDialDlg::s_pfnLineCaps = &TestCaps;
        frame = new CFrameWnd;  // deletes itself when destroyed
        ASSERT_TRUE(frame->Create(NULL, "phone"));
        dlg = std::make_unique<CDialDlg>();
        ASSERT_TRUE(dlg->Create(frame, FALSE));
        dlg->ShowWindow(SW_SHOW);
        frame->ShowWindow(SW_SHOW);
        // Creating the dialog has made its tree the observer of the telephony object. The cast to
        // the interface matters, as a base class pointer may differ in value from the pointer to
        // the whole object.
        ASSERT_EQ(static_cast<IDialObserver*>(&dlg->GetTree()), tapi.GetObserver());
    }
    // Takes things down in the reverse order: dialog, frame, telephony client, then the switch
    // that the client talks to. The tests for null are needed because googletest also comes here
    // after a SetUp that stopped early.
    void TearDown() override {
        if (dlg && dlg->m_hWnd) {
            // Own calls go first, so that the dialog may close.
            for (int i = 0; i < tapi.GetLineCount(); ++i)
                if (CDialCall* c = tapi.GetLine(i)->GetCall()) c->DoDrop();
            // Dropping a call finishes only when the switch has answered and the messages have
            // been pumped. The result is ignored on purpose of the cleanup: after a timeout the
            // rest is still taken down.
            WaitUntil([&] { return !tapi.HasOwnCalls(); });
            dlg->DestroyWindow();
        }
        dlg.reset();
        if (frame) frame->DestroyWindow();
        afx::test::PumpUntilIdle();
        tapi.Stop();
        sw.reset();
    }
    CDialTree& Tree() { return dlg->GetTree(); }
    // Sends the command straight to the dialog, so the handler runs even when the button is
    // disabled, and it has returned before the pump starts. The pump then delivers what the
    // handler posted. A test that cares about the button's state has to ask Enabled separately.
    void Press(int id) {
        dlg->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)::GetDlgItem(dlg->m_hWnd, id));
        afx::test::PumpUntilIdle();
    }
    BOOL Enabled(int id) { return ::IsWindowEnabled(::GetDlgItem(dlg->m_hWnd, id)); }
    // A control that does not exist reads as an empty string, just like one without text.
    CString Text(int id) {
        CString s;
        if (CWnd* p = dlg->GetDlgItem(id)) p->GetWindowText(s);
        return s;
    }
    // Needs a filled tree, since a line gets its item handle only there. After the pump it asks
    // the tree which line is selected, so a selection that the tree did not take over fails here
    // and not in a later check.
    void Select(CDialLine* line) {
        ASSERT_NE(nullptr, line->m_hItem);
        Tree().SelectItem(static_cast<HTREEITEM>(line->m_hItem));
        afx::test::PumpUntilIdle();
        ASSERT_EQ(line, Tree().GetSelectedLine(FALSE));
    }
    // Rings a line, counted from 0, and returns once three things hold: the line has a call, the
    // call is offering, and the tree has given it an item. The wait covers the way from the switch
    // through the client to the tree. On a timeout the result may be null, so callers assert it.
    // The caller does not own the call. The switch's own number for it, handed out through callId,
    // is what a test needs to hang up from the far side.
    CDialCall* Inbound(unsigned line, const char* id, const char* name, unsigned* callId = nullptr) {
        ntx::switchctl::CallerOptions o;
        o.callerId = id ? id : "";
        o.name = name ? name : "";
        auto c = sw->placeInbound(line, o);
        EXPECT_NE(0u, c.id());
        if (callId) *callId = c.id();
        CDialCall* call = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            CDialLine* l = tapi.GetLine(int(line));
            return l && (call = l->GetCall()) != nullptr && (call->m_dwCallState & LINECALLSTATE_OFFERING) &&
                   call->m_hItem != nullptr;
        }));
        return call;
    }
    // An item has one picture for its normal and one for its selected state. They must be the
    // same, or the state shown would change with a mere click. Without an answer from the tree the
    // result stays -1.
    int Image(void* hItem) {
        int img = -1, sel = -1;
        Tree().GetItemImage(static_cast<HTREEITEM>(hItem), img, sel);
        EXPECT_EQ(img, sel);
        return img;
    }
    std::unique_ptr<Switch> sw;
    CTestDialTapi tapi;
    CFrameWnd* frame = nullptr;
    std::unique_ptr<CDialDlg> dlg;
};

// One step is 6553, a tenth of 65535 rounded down. 62000 + 6553 would be 68553 and is held at
// 65535, while 3000 - 6553 would be negative and is held at 0. Ten steps from 0 give 65530, so the
// full range takes eleven.
TEST(DialDlgValues, VolumeStepsStopAtEitherEndAndTimesShowHoursOnlyWhenThere) {
    struct {
        int from;
        BOOL up;
        int to;
    } steps[] = {{0, TRUE, 6553}, {62000, TRUE, 65535}, {65535, TRUE, 65535}, {3000, FALSE, 0}, {0, FALSE, 0},
                 {65535, FALSE, 65535 - 6553}};
    for (const auto& s : steps) EXPECT_EQ(CDialDlg::StepVolume(s.from, s.up), s.to) << s.from;
    // Hours appear from 3600 seconds on, with two digits: 36061 is 10 * 3600 + 60 + 1, shown as
    // 10:01:01. A negative time counts as zero.
    struct {
        long secs;
        const char* text;
    } times[] = {{0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "01:00:00"}, {-5, "00:00"},
                 {36061, "10:01:01"}};
    for (const auto& t : times) EXPECT_STREQ(CDialDlg::FormatElapsed(t.secs), t.text) << t.secs;
}

// Digits, ',', '*' and '#' stay, while letters, blanks and punctuation go. A '+' is kept only in
// front of the number, which is why "12+34" becomes "1234". A null pointer gives the empty string.
TEST(DialDlgValues, OnlyDiallingCharactersAreDialled) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"+1 (555) 123-4567", "+15551234567"}, {"555,,1*2#", "555,,1*2#"}, {"12+34", "1234"},
                 {"Ann: 555 1000", "5551000"}, {"", ""}, {nullptr, ""}, {"\n\r\t9", "9"}};
    for (const auto& c : cases) EXPECT_STREQ(CDialDlg::DialableNumber(c.in), c.out) << (c.in ? c.in : "(null)");
    // Input longer than the limit is cut, not refused: 500 digits come back as exactly MAX_NUMBER
    // characters.
    EXPECT_EQ(CDialDlg::MAX_NUMBER, CDialDlg::DialableNumber(std::string(500, '7').c_str()).GetLength());
}

TEST_F(DialDlgTest, TreeShowsTheOpenLinesAndSelectsTheStoredOne) {
    ASSERT_EQ(2, tapi.GetLineCount());
    CDialLine* second = tapi.GetLine(1);
    Tree().Fill(second->GetName(), 1234);
    afx::test::PumpUntilIdle();
    for (int i = 0; i < 2; ++i) {
        CDialLine* line = tapi.GetLine(i);
        ASSERT_NE(nullptr, line->m_hItem);
        EXPECT_EQ(std::string(line->GetName()), std::string(Tree().GetItemText(static_cast<HTREEITEM>(line->m_hItem))));
        // A line shows either the fixed line picture or one added behind the fixed ones while the
        // tree was filled. Those added pictures are what Clear has to remove again below.
        const int img = Image(line->m_hItem);
        EXPECT_TRUE(img == CDialTree::IMG_LINE || img >= CDialTree::FIXED_IMAGES) << img;
    }
    // The argument tells how strict the question is. FALSE asks for the line, address or call that
    // the selection belongs to or stands for, TRUE only for the selected item itself. With a line
    // selected, the address is therefore found with FALSE but not with TRUE.
    EXPECT_EQ(second, Tree().GetSelectedLine(FALSE));
    EXPECT_EQ(second, Tree().GetSelectedLine(TRUE));
    EXPECT_EQ(nullptr, Tree().GetSelectedCall(TRUE));
    EXPECT_EQ(second->GetSingleAddress(), Tree().GetSelectedAddress(FALSE));
    EXPECT_EQ(nullptr, Tree().GetSelectedAddress(TRUE));
    // The tree also passes its selection on to the telephony object, so both must name the same
    // line.
    EXPECT_EQ(second, tapi.GetSelectedLine());

    // Clearing leaves nothing selected and only the fixed images.
    Tree().Clear();
    EXPECT_EQ(0u, Tree().GetCount());
    EXPECT_EQ(nullptr, Tree().GetSelectedLine(FALSE));
    EXPECT_EQ(CDialTree::FIXED_IMAGES, Tree().GetImages().GetImageCount());
    // Clearing resets the handles stored in the lines too. A handle left behind would point to an
    // item that no longer exists.
    EXPECT_EQ(nullptr, tapi.GetLine(0)->m_hItem);

    // A name that is not among the open lines: the first line.
    Tree().Fill("no such line", 0);
    EXPECT_EQ(tapi.GetLine(0), Tree().GetSelectedLine(FALSE));
}

TEST_F(DialDlgTest, CallsAppearUnderTheirLineWithTheirStateAndGoWhenIdle) {
    Tree().Fill("", 0);
    Select(tapi.GetLine(0));
    unsigned id = 0;
    // The id is kept because the caller's side hangs up through the switch, which knows the call
    // by this number and not by the pointer.
    CDialCall* call = Inbound(0, "5551234", "Ann Lee", &id);
    ASSERT_NE(nullptr, call);
    HTREEITEM hLine = static_cast<HTREEITEM>(tapi.GetLine(0)->m_hItem);
    EXPECT_EQ(hLine, Tree().GetParentItem(static_cast<HTREEITEM>(call->m_hItem)));
    EXPECT_EQ(CDialTree::IMG_OFFERING, Image(call->m_hItem));
    EXPECT_NE(-1, std::string(Tree().GetItemText(static_cast<HTREEITEM>(call->m_hItem))).find("Ann Lee"));
    EXPECT_EQ(1, Tree().GetHeldCallCount());
    // The line is selected, not the call, yet its ringing call is found with FALSE. That is how
    // the dial/answer button can act on a call the user has not clicked.
    EXPECT_EQ(call, Tree().GetSelectedCall(FALSE));
    EXPECT_EQ(nullptr, Tree().GetSelectedCall(TRUE));

    // A ringing call: dial/answer is offered, hang-up is not (not owned).
    EXPECT_TRUE(WaitUntil([&] { return Enabled(CDialDlg::IDC_DIALANS) && !Enabled(CDialDlg::IDC_HANGUP); }));
    EXPECT_FALSE(Enabled(CDialDlg::IDC_REDIAL));

    // Lines cannot be collapsed.
    Tree().Expand(hLine, TVE_COLLAPSE);
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(Tree().GetItemState(hLine, TVIS_EXPANDED) & TVIS_EXPANDED);

    // The caller goes: the call leaves the tree, and the tree's reference.
    ASSERT_TRUE(ntx::switchctl::CallRef(sw.get(), id).hangUp());
    // The held count reaching 0 means that the tree has let go of the call. The call may be gone
    // from then on, so its pointer is not used again below.
    ASSERT_TRUE(WaitUntil([&] { return Tree().GetHeldCallCount() == 0; }));
    EXPECT_EQ(nullptr, Tree().GetChildItem(hLine));
    EXPECT_EQ(tapi.GetLine(0), Tree().GetSelectedLine(FALSE));

    // The next call of the line still finds its parent.
    CDialCall* next = Inbound(0, "5550000", "Bo", nullptr);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(hLine, Tree().GetParentItem(static_cast<HTREEITEM>(next->m_hItem)));
}

TEST_F(DialDlgTest, RingingLineWithoutAnswerVoiceIsNotAnswered) {
    Tree().Fill("", 0);
    Select(tapi.GetLine(0));
    CDialCall* call = Inbound(0, "5551234", "Ann Lee");
    ASSERT_NE(nullptr, call);
    g_caps = 0;
    // The expected box and its answer are set up before the press, because the box comes up while
    // the press is still being handled. No box left pending afterwards proves that it was really
    // shown.
    afx::test::ExpectBox(20125, IDOK);
    Press(CDialDlg::IDC_DIALANS);
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    EXPECT_FALSE(call->m_fOwn);
    EXPECT_TRUE(call->m_dwCallState & LINECALLSTATE_OFFERING);

    // With the capability the call is answered.
    g_caps = ORB_CAPS_ANSWER_VOICE;
    // The same call is still ringing, so only the capability has changed between the two presses.
    // Ownership is set by the time the press returns, whereas the hang-up button follows later and
    // has to be waited for.
    Press(CDialDlg::IDC_DIALANS);
    EXPECT_TRUE(call->m_fOwn);
    EXPECT_TRUE(WaitUntil([&] { return Enabled(CDialDlg::IDC_HANGUP); }));
}

TEST_F(DialDlgTest, DialPadBuildsTheNumberAndDialAnswerDialsIt) {
    Tree().Fill("", 0);
    CDialLine* line = tapi.GetLine(1);
    Select(line);
    // Digit d has the control id 1081 + d, so 1082 is '1' and 1086 is '5'. 19068 is the comma,
    // 1095 the star and 1094 the hash. Three backspaces then remove "0*#" from "15,0*#", and
    // another '1' gives "15,1".
    for (int id : {1082, 1086, 19068, 1081, 1095, 1094}) Press(id);
    EXPECT_STREQ(dlg->GetNumberDisplay().GetText(), "15,0*#");
    Press(CDialDlg::IDC_BACKSPACE);
    Press(CDialDlg::IDC_BACKSPACE);
    Press(CDialDlg::IDC_BACKSPACE);
    Press(1082);
    EXPECT_STREQ(dlg->GetNumberDisplay().GetText(), "15,1");

    // No number and no voice delivery: nothing to dial.
    CNumberDisplay& num = dlg->GetNumberDisplay();
    num.Clear();
    // The capabilities are still 0 from SetUp and the line has no call, so with an empty display
    // neither dialling nor answering is possible. A box says so and no call comes into being.
    afx::test::ExpectBox(20124, IDOK);
    Press(CDialDlg::IDC_DIALANS);
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    EXPECT_EQ(nullptr, line->GetCall());

    for (int id : {1086, 1086, 1086, 1082, 1081, 1081, 1081}) Press(id);
    Press(CDialDlg::IDC_DIALANS);
    // The call object is there as soon as the press returns, without a wait. Its tree item, its
    // connected state and the enabled hang-up button come later with the switch's messages.
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    EXPECT_TRUE(call->m_fOwn);
    EXPECT_STREQ(dlg->GetLastNumber(), "5551000");
    ASSERT_TRUE(WaitUntil([&] { return call->m_hItem != nullptr && Enabled(CDialDlg::IDC_HANGUP); }));
    EXPECT_FALSE(Enabled(CDialDlg::IDC_REDIAL));
    // The keys act by the state of the call: before it they edit the number, once it is connected
    // they send tones. Without this wait the next digit could meet a call that cannot take it yet.
    ASSERT_TRUE(WaitUntil([&] { return (call->m_dwCallState & LINECALLSTATE_CONNECTED) != 0; }));

    // During the call digits are sent, ',' is ignored.
    CString before = num.GetText();
    // 1084 is '3'. It must turn up both in the call's sent digits and at the end of the display,
    // while the comma after it changes neither.
    Press(1084);
    Press(CDialDlg::IDC_COMMA);
    EXPECT_STREQ(call->m_strDigits, "3");
    EXPECT_STREQ(num.GetText(), before + "3");

    // Closing with an own call keeps the dialog.
    afx::test::ExpectBox(2065, IDOK);
    dlg->SendMessage(WM_CLOSE);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    EXPECT_TRUE(::IsWindow(dlg->m_hWnd));

    Press(CDialDlg::IDC_HANGUP);
    // Two ends are accepted, as the line may lose the call altogether or keep one for a while that
    // is no longer its own.
    ASSERT_TRUE(WaitUntil([&] { return line->GetCall() == nullptr || !line->HasOwnCall(); }));
    ASSERT_TRUE(WaitUntil([&] { return Enabled(CDialDlg::IDC_REDIAL); }));
}

TEST_F(DialDlgTest, TabsShowOnePanelAtATime) {
    CTabCtrl* tabs = static_cast<CTabCtrl*>(dlg->GetDlgItem(CDialDlg::IDC_TABS));
    ASSERT_NE(nullptr, tabs);
    EXPECT_EQ(3, tabs->GetItemCount());
    for (int t : {CDialDlg::TAB_SCREENING, CDialDlg::TAB_ADDRBOOK, CDialDlg::TAB_SPEED}) {
        // Setting the tab from code does not send TCN_SELCHANGE, which Windows keeps for changes
        // by the user. The test therefore sends the notification itself, and without it the panels
        // would not switch.
        tabs->SetCurSel(t);
        NMHDR hdr{tabs->m_hWnd, (UINT_PTR)CDialDlg::IDC_TABS, (UINT)TCN_SELCHANGE};
        dlg->SendMessage(WM_NOTIFY, CDialDlg::IDC_TABS, (LPARAM)&hdr);
        for (int i = 0; i < 3; ++i) {
            // A panel has the index of its tab. Hidden panels must be disabled as well as
            // invisible, so both states are compared for all three.
            EXPECT_EQ(i == t, (bool)dlg->GetPanel(i)->IsWindowVisible()) << t << " " << i;
            EXPECT_EQ(i == t, (bool)dlg->GetPanel(i)->IsWindowEnabled()) << t << " " << i;
        }
    }
}

TEST_F(DialDlgTest, AddressesShownHoldTheCallsOfTheirLine) {
    // Set before Fill, which builds the items. The tree then has three levels, line, address and
    // call, instead of calls directly below their line.
    Tree().SetShowAddresses(TRUE);
    Tree().Fill("", 0);
    CDialLine* line = tapi.GetLine(0);
    CDialAddr* addr = line->GetSingleAddress();
    ASSERT_NE(nullptr, addr);
    ASSERT_NE(nullptr, addr->m_hItem);
    EXPECT_EQ(static_cast<HTREEITEM>(line->m_hItem), Tree().GetParentItem(static_cast<HTREEITEM>(addr->m_hItem)));
    EXPECT_EQ(CDialTree::IMG_PRIVATE, Image(addr->m_hItem));
    EXPECT_EQ(std::string(addr->m_strAddress), std::string(Tree().GetItemText(static_cast<HTREEITEM>(addr->m_hItem))));
    Tree().SelectItem(static_cast<HTREEITEM>(addr->m_hItem));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(addr, Tree().GetSelectedAddress(TRUE));
    EXPECT_EQ(line, Tree().GetSelectedLine(FALSE));
    CDialCall* call = Inbound(0, "5551234", "Ann Lee");
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(static_cast<HTREEITEM>(addr->m_hItem), Tree().GetParentItem(static_cast<HTREEITEM>(call->m_hItem)));
    Tree().SelectItem(static_cast<HTREEITEM>(call->m_hItem));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(call, Tree().GetSelectedCall(TRUE));
    EXPECT_EQ(line, Tree().GetSelectedLine(FALSE));
}

TEST_F(DialDlgTest, ForeignPostsToTheTreeRunNothing) {
    Tree().Fill("", 0);
    const UINT before = Tree().GetCount();
    // A WM_APP the tree did not post names no code that runs.
    Tree().SendMessage(WM_APP, reinterpret_cast<WPARAM>(&CDialTree::DoLineRemoved),
                       reinterpret_cast<LPARAM>(tapi.GetLine(0)));
    // The message above was sent and reached the tree at once, while this one goes through the
    // queue and is handled in the pump below. Both ways have to leave the item count and the
    // line's handle as they were.
    Tree().PostMessage(WM_APP, 0x1234, 0x5678);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(before, Tree().GetCount());
    EXPECT_NE(nullptr, tapi.GetLine(0)->m_hItem);
}

TEST_F(DialDlgTest, SpeakerVolumeStepsOnThePhoneLineAndRedialRepeatsTheNumber) {
    Tree().Fill("", 0);
    ASSERT_GE(tapi.GetPhoneCount(), 1);
    // The line comes from the phone device and not from a fixed index, because the volume steps
    // need a line that has a phone.
    CDialLine* line = tapi.GetPhone(0)->m_pLine;
    ASSERT_NE(nullptr, line);
    Select(line);
    for (int id : {1086, 1086, 1086, 1082, 1081, 1081, 1081}) Press(id);
    Press(CDialDlg::IDC_DIALANS);
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(WaitUntil([&] { return Enabled(CDialDlg::IDC_VOL_UP); }));
    // The starting volume is not assumed. The value expected after one step is worked out from
    // whatever is shown here.
    const int start = dlg->GetSpeakerVolumeShown();
    Press(CDialDlg::IDC_VOL_UP);
    EXPECT_EQ(CDialDlg::StepVolume(start, TRUE), dlg->GetSpeakerVolumeShown());
    // Twelve steps of 6553 make 78636, more than the whole range, so the end is reached from any
    // starting value. The same holds for the twelve steps down on the microphone gain.
    for (int i = 0; i < 12; ++i) Press(CDialDlg::IDC_VOL_UP);
    EXPECT_EQ(65535, dlg->GetSpeakerVolumeShown());
    EXPECT_EQ(65535, (int)::SendDlgItemMessage(dlg->m_hWnd, CDialDlg::IDC_VOL_METER, PBM_GETPOS, 0, 0));
    // The dialog shows the new value at once, but the line reports it only after the change has
    // gone through, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return line->GetSpeakerVolume() == 65535; }));
    for (int i = 0; i < 12; ++i) Press(CDialDlg::IDC_GAIN_DOWN);
    EXPECT_EQ(0, dlg->GetMicGainShown());

    Press(CDialDlg::IDC_HANGUP);
    // Redial needs a free line, so the old call has to be gone and the button enabled before the
    // press. Otherwise the call found afterwards could still be the first one.
    ASSERT_TRUE(WaitUntil([&] { return line->GetCall() == nullptr && Enabled(CDialDlg::IDC_REDIAL); }));
    Press(CDialDlg::IDC_REDIAL);
    CDialCall* again = line->GetCall();
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(again->m_fOwn);
    EXPECT_NE(std::string::npos, std::string(line->GetPendingDisplay()).find("5551000"));
}

TEST_F(DialDlgTest, MuteLampFollowsTheConnectedOwnCall) {
    Tree().Fill("", 0);
    CDialLine* line = tapi.GetPhone(0)->m_pLine;
    Select(line);
    EXPECT_FALSE(Enabled(CDialDlg::IDC_MUTE));
    for (int id : {1086, 1086, 1086, 1082, 1081, 1081, 1081}) Press(id);
    Press(CDialDlg::IDC_DIALANS);
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(WaitUntil([&] { return (call->m_dwCallState & LINECALLSTATE_CONNECTED) != 0; }));
    // Called directly so that the buttons are up to date now and the checks do not depend on when
    // the dialog next refreshes itself.
    dlg->UpdateDialogControls();
    EXPECT_TRUE(Enabled(CDialDlg::IDC_MUTE));
    EXPECT_TRUE(Enabled(CDialDlg::IDC_FLASH));
    // Whether the line starts muted is left open. The test only demands that a press flips the
    // state and that the lamp agrees with the line after each of the two presses.
    const BOOL wasMuted = line->IsMuted();
    Press(CDialDlg::IDC_MUTE);
    EXPECT_NE(wasMuted, line->IsMuted());
    dlg->UpdateDialogControls();
    EXPECT_EQ(line->IsMuted(), dlg->GetMuteButton().GetLight());
    Press(CDialDlg::IDC_MUTE);
    dlg->UpdateDialogControls();
    EXPECT_EQ(line->IsMuted(), dlg->GetMuteButton().GetLight());
}

TEST_F(DialDlgTest, HandOverToTheFaxProgramNeedsAnOwnCallAndDropsOneThatFails) {
    Tree().Fill("", 0);
    // No fax program runs here, so waiting for one would only cost time. The value is static and
    // outlives the fixture, which is why it is set again at the end.
    CDialDlg::s_dwManualFaxWaitMs = 0;
    // Somebody else's ringing call is not handed over.
    Select(tapi.GetLine(0));
    CDialCall* inbound = Inbound(0, "5551234", "Ann Lee");
    ASSERT_NE(nullptr, inbound);
    afx::test::ExpectBox(2430, IDOK);
    EXPECT_FALSE(dlg->HandoffToFax(inbound, LINEMEDIAMODE_G3FAX));
    EXPECT_EQ(0u, afx::test::PendingBoxes());

    // An own call that no fax program takes is dropped.
    CDialLine* line = tapi.GetLine(1);
    Select(line);
    for (int id : {1086, 1086, 1086, 1082, 1081, 1081, 1081}) Press(id);
    Press(CDialDlg::IDC_DIALANS);
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(WaitUntil([&] { return (call->m_dwCallState & DIAL_ACTIVE_CALL_STATES) != 0; }));
    afx::test::ExpectBox(2429, IDOK);
    dlg->ManualFax();
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    // The failed hand-over does not take away ownership at once. The drop finishes later, so the
    // wait below accepts a line without a call, one without an own call, or a call that is idle or
    // disconnected.
    EXPECT_TRUE(call->m_fOwn);
    ASSERT_TRUE(WaitUntil([&] { return line->GetCall() == nullptr || !line->HasOwnCall() ||
                                       (line->GetCall()->m_dwCallState & (LINECALLSTATE_IDLE | LINECALLSTATE_DISCONNECTED)); }));
    CDialDlg::s_dwManualFaxWaitMs = 5000;
}

TEST_F(DialDlgTest, DialPadKeysTakeTheNewButtonColours) {
    CWnd* key = dlg->GetDlgItem(1088);  // '7'
    ASSERT_NE(nullptr, key);
    INT which[] = {COLOR_BTNFACE};
    COLORREF was = ::GetSysColor(COLOR_BTNFACE);
    COLORREF now[] = {RGB(20, 160, 40)};
    ASSERT_TRUE(::SetSysColors(1, which, now));
    // Sent by hand so that the dialog redraws its key pictures now, whether or not the system
    // passes the colour change on.
    dlg->SendMessage(WM_SYSCOLORCHANGE);
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(key->m_hWnd);
    ASSERT_FALSE(img.isNull());
    CRect rc;
    key->GetClientRect(&rc);
    // The picture's light grey, at its top left corner, is the new face colour.
    const int x = (rc.Width() - 16) / 2 + 1, y = (rc.Height() - 16) / 2 + 1;
    EXPECT_EQ(img.pixel(x, y), qRgb(20, 160, 40));
    ::SetSysColors(1, which, &was);
}

// A status object whose panel the test can see.
struct ShownStatus : CDialStatus {
    using CDialStatus::PanelWnd;
};

TEST_F(DialDlgTest, LeavingALineTakesItsScreenedCallOffThePanel) {
    Tree().Fill("", 0);
    CDialLine* first = tapi.GetLine(0);
    CDialLine* second = tapi.GetLine(1);
    Select(first);
    ShownStatus status;
    // The line only points to this local object, so the pointer has to be cleared before the test
    // ends. Otherwise TearDown would work on a line that refers to a destroyed status.
    first->m_pDialStatus = &status;
    status.Activate(&dlg->GetConnectStatus());
    EXPECT_EQ(dlg->GetConnectStatus().m_hWnd, status.PanelWnd());
    EXPECT_EQ(&status, Tree().GetSelectedStatusPanel());
    // Another item of the same line keeps it.
    CDialCall* call = Inbound(0, "5551234", "Ann Lee");
    ASSERT_NE(nullptr, call);
    Tree().SelectItem(static_cast<HTREEITEM>(call->m_hItem));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(call, Tree().GetSelectedCall(TRUE));
    EXPECT_EQ(first, Tree().GetSelectedLine(FALSE));
    EXPECT_EQ(nullptr, Tree().GetSelectedLine(TRUE));
    EXPECT_EQ(dlg->GetConnectStatus().m_hWnd, status.PanelWnd());
    Select(second);
    EXPECT_EQ(nullptr, status.PanelWnd());
    EXPECT_EQ(nullptr, Tree().GetSelectedStatusPanel());
    first->m_pDialStatus = nullptr;
}

TEST_F(DialDlgTest, ScreeningTextsFromOtherThreadsArriveBoundedOnTheDialog) {
    const std::string longName(400, 'x');
    std::thread rpc([&] {
        dlg->SetCallerTexts(longName.c_str(), "555\n1234");
        dlg->SetStatusText("Ringing: ring 1 of 4.");
    });
    // The thread is joined before any message is pumped. The setters must therefore hand their
    // texts over without waiting for the dialog's thread, or this join would never return.
    rpc.join();
    // The status text was set last, so once it shows, the name and the number have arrived too.
    // The name is then cut from 400 characters to MAX_TEXT, and the line break in the number has
    // become a blank.
    ASSERT_TRUE(WaitUntil([&] { return !Text(CDialDlg::IDC_TEXT_STATE).IsEmpty(); }));
    EXPECT_EQ(CDialDlg::MAX_TEXT, Text(CDialDlg::IDC_TEXT_NAME).GetLength());
    EXPECT_STREQ(Text(CDialDlg::IDC_TEXT_NUMBER), "555 1234");
    EXPECT_STREQ(Text(CDialDlg::IDC_TEXT_STATE), "Ringing: ring 1 of 4.");
    std::thread rpc2([&] { dlg->ClearCallTexts(); });
    rpc2.join();
    ASSERT_TRUE(WaitUntil([&] { return Text(CDialDlg::IDC_TEXT_STATE).IsEmpty(); }));
    EXPECT_TRUE(Text(CDialDlg::IDC_TEXT_NAME).IsEmpty());
}

}  // namespace
