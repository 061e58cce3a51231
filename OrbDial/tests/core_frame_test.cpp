// The phone program's hidden main frame: closing and hiding, the private
// messages, the tray icon, the dial pad's keys, and starting the suite's
// other programs.
#include <DialApp.h>
#include <MainFrm.h>

#include <Util.h>
#include <afxtest.h>
#include <ntx_process_ext.h>

#include "control/switchctl.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using ntx::switchctl::Switch;

// Sends window messages and direct calls to a live main frame and checks what follows: visibility,
// bar buttons, menus, message boxes and recorded program launches. The fixture builds a new frame
// for each test and stores it in the one global application object, so changes made to that object
// last into later tests unless they are undone. Answers to menus, boxes and modal dialogs are
// registered before the message that opens them, because SendMessage does not return until the
// handler is done. Work that finishes later is reached by pumping messages.
CDialApp theApp;

namespace {

// Pumps the message queue between polls, because the windows belong to the test thread and nothing
// posted to them would arrive while it merely slept. It returns at the first success. After the
// deadline the condition is tried one last time, so a change made during the final sleep still
// counts.
bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        afx::test::Init();
        HINSTANCE hRes = ::LoadLibrary("NTXRes.dll");
        ASSERT_NE(nullptr, hRes);
        AfxSetResourceHandle(hRes);
        // The install path holds a space on purpose: a command line built without quoting it would
        // come apart into two arguments, which the launch test would notice.
        ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", "/opt/ntx test"));
    }
    void SetUp() override {
        frame = new CMainFrame;
        ASSERT_TRUE(frame->LoadFrame(406, WS_OVERLAPPEDWINDOW));
        theApp.m_pMainWnd = frame;
        // The handle is kept apart from the object because a test may close the window. IsWindow
        // can still be asked about the handle then, while the frame pointer may no longer be used:
        // an MFC frame deletes itself with its window.
        hFrame = frame->m_hWnd;
    }
    void TearDown() override {
        // The close test has already destroyed its window by now, hence the check. The frame is
        // not deleted here, as destroying the window takes care of that.
        if (::IsWindow(hFrame)) ::DestroyWindow(hFrame);
        theApp.m_pMainWnd = NULL;
        theApp.SetDialDlg(NULL, NULL);
        // Telephony stops before the in-process switch is released, so the application is not left
        // using a switch that has gone.
        theApp.GetDialTapi().Stop();
        sw.reset();
    }
    CMainFrame* frame = nullptr;
    HWND hFrame = NULL;
    // Empty unless a test starts a switch; resetting an empty pointer in TearDown does nothing.
    std::unique_ptr<Switch> sw;
};

TEST_F(Frame, HasItsOwnClassAndTheCloseBoxOnlyHides) {
    char szClass[64] = {};
    ::GetClassName(hFrame, szClass, sizeof szClass);
    EXPECT_STREQ(DIAL_FRAME_CLASS, szClass);
    EXPECT_EQ(hFrame, ::FindWindow(DIAL_FRAME_CLASS, NULL));
    // SetUp asks for WS_OVERLAPPEDWINDOW, which includes both of these styles, so the frame itself
    // must have taken them out during creation.
    EXPECT_FALSE(::GetWindowLong(hFrame, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX));

    frame->ShowWindow(SW_SHOWNORMAL);
    ::SendMessage(hFrame, WM_SYSCOMMAND, SC_CLOSE, 0);
    // SC_CLOSE leaves the window alive and merely hidden. WM_CLOSE takes another path, which can
    // end the window, as the close test shows.
    EXPECT_TRUE(::IsWindow(hFrame));
    EXPECT_FALSE(::IsWindowVisible(hFrame));

    // A double click on the tray icon brings it back.
    ::SendMessage(hFrame, WM_DIAL_TRAY, 0, WM_LBUTTONDBLCLK);
    // The tray message carries the mouse event in lParam, so one private message serves both the
    // double click here and the right click that opens the menu.
    EXPECT_TRUE(::IsWindowVisible(hFrame));
    ::SendMessage(hFrame, WM_COMMAND, 34061, 0);
    EXPECT_FALSE(::IsWindowVisible(hFrame));
}

TEST_F(Frame, BarsCarryTheCommandsTheirTipsAndTheApplicationsFlags) {
    HWND hCommands = frame->m_wndCommandBar.m_hWnd, hStates = frame->m_wndStateBar.m_hWnd;
    ASSERT_NE(nullptr, hCommands);
    ASSERT_NE(nullptr, hStates);
    EXPECT_EQ(7, ::SendMessage(hCommands, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ(3, ::SendMessage(hStates, TB_BUTTONCOUNT, 0, 0));
    EXPECT_EQ(std::string(GetResString(2418)), std::string(afx::BarToolTipText(hCommands, 2)));
    EXPECT_EQ(std::string(GetResString(3002)), std::string(afx::BarToolTipText(hStates, 1)));

    // Start-up states: the attendant button by the line check, the manual
    // fax button off.
    frame->InitButtonStates();
    // Nothing in these tests runs the line check, so the attendant button 33004 is expected to
    // stay disabled.
    EXPECT_FALSE(::SendMessage(hStates, TB_ISBUTTONENABLED, 33004, 0));
    EXPECT_FALSE(::SendMessage(hStates, TB_ISBUTTONENABLED, 34062, 0));
    EXPECT_FALSE(::SendMessage(hStates, TB_ISBUTTONCHECKED, 33044, 0));
    // The do-not-disturb command checks its button.
    theApp.OnDnd();
    EXPECT_TRUE(::SendMessage(hStates, TB_ISBUTTONCHECKED, 33044, 0));
    // The second call also restores the flag, which lives in the global application object and
    // would otherwise be seen by the tests after this one.
    theApp.OnDnd();
    EXPECT_FALSE(::SendMessage(hStates, TB_ISBUTTONCHECKED, 33044, 0));
}

TEST_F(Frame, RightClickOnTheTrayIconShowsTheTrayMenu) {
    std::vector<UINT> ids;
    // The handler receives the menu in place of a user. It notes the item ids in order, and its
    // return value acts as the chosen command.
    afx::test::OnMenu([&](HMENU h) -> UINT {
        for (int i = 0; i < ::GetMenuItemCount(h); ++i) ids.push_back(::GetMenuItemID(h, i));
        return 34051;
    });
    ::SendMessage(hFrame, WM_DIAL_TRAY, 0, WM_RBUTTONDOWN);
    // A chosen command may be posted rather than sent, so the queue is emptied before its effect
    // is checked.
    afx::test::PumpUntilIdle();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(34051u, ids[0]);
    // The chosen command shows the phone.
    EXPECT_TRUE(::IsWindowVisible(hFrame));
}

TEST_F(Frame, DeleteStatusTakesOnlyObjectsTheLinkRegistered) {
    // Any other value (another program can post this message) is left alone.
    int notAStatus = 0;
    // The lParam is a real address but not a registered one. The handler has to look it up before
    // using it as an object, since this one points at a plain int on the stack.
    EXPECT_EQ(0, ::SendMessage(hFrame, WM_DIAL_DELETE_STATUS, 0, reinterpret_cast<LPARAM>(&notAStatus)));
    EXPECT_EQ(0, ::SendMessage(hFrame, WM_DIAL_DELETE_STATUS, 0, 0));
    // Registration goes by address alone, so an int will do. No message is sent while it is
    // registered, because the handler would then take it for a real status object. The first
    // removal succeeds and the second fails, so a pointer can be claimed once per registration.
    CMainFrame::RegisterStatus(&notAStatus);
    EXPECT_TRUE(CMainFrame::UnregisterStatus(&notAStatus));
    EXPECT_FALSE(CMainFrame::UnregisterStatus(&notAStatus));
}

TEST_F(Frame, CloseAsksBeforeDroppingTheProgramsOwnCall) {
    std::string e;
    // The switch has to be running before the telephony layer starts, which then finds its lines
    // there.
    sw = Switch::startInProcess(&e);
    ASSERT_TRUE(sw) << e;
    ASSERT_TRUE(theApp.GetDialTapi().Start());
    CDialLine* line = theApp.GetDialTapi().GetLine(1);
    ASSERT_TRUE(line->DoDial(NULL, NULL, "5551000", FALSE, FALSE));
    ASSERT_TRUE(theApp.GetDialTapi().HasOwnCalls());
    // Held here, so that its state stays readable whoever else holds it.
    CDialCall* call = line->GetCall();
    ASSERT_NE(nullptr, call);
    call->AddRef();

    // No keeps the call and the window.
    afx::test::ExpectBox(20118, IDNO);
    ::SendMessage(hFrame, WM_CLOSE, 0, 0);
    // No box left pending proves that the question was really asked, not just that the window
    // survived.
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    EXPECT_TRUE(::IsWindow(hFrame));
    EXPECT_TRUE(theApp.GetDialTapi().HasOwnCalls());

    // Yes drops it and closes.
    afx::test::ExpectBox(20118, IDYES);
    ::SendMessage(hFrame, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, afx::test::PendingBoxes());
    // Closing goes on after SendMessage returns, so both the window and the call state are waited
    // for while messages are pumped.
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(hFrame); }));
    // Either state is accepted: a dropped call can move from disconnected to idle between two
    // polls.
    EXPECT_TRUE(WaitUntil([&] { return (call->m_dwCallState & (LINECALLSTATE_DISCONNECTED | LINECALLSTATE_IDLE)) != 0; }));
    call->Release();
}

// A stand-in dial dialog: the dial-pad buttons and a number field.
class CPadWnd : public CWnd {
public:
    // Indexed directly by control id, so the size must stay above the highest button used, 19069.
    int clicks[20000] = {};
    // Counts button clicks and ignores other notifications, such as those from the edit field. The
    // range check guards the array, as a 16-bit id can reach 65535. TRUE marks the command as
    // handled.
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        UINT id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id < 20000) ++clicks[id];
        return TRUE;
    }
};

TEST_F(Frame, TypedDialCharactersPressThePadUnlessAnEditHasTheFocus) {
    auto* pad = new CPadWnd;
    ASSERT_TRUE(pad->CreateEx(0, NULL, "pad", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, NULL, NULL));
    for (UINT id : {1081u, 1082u, 1090u, 1094u, 1095u, 19068u, 19069u})
        ASSERT_NE(nullptr, ::CreateWindowEx(0, "Button", "b", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, pad->m_hWnd,
                                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), NULL, NULL));
    HWND hEdit = ::CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE, 20, 20, 80, 20, pad->m_hWnd,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1140)), NULL, NULL);
    ASSERT_NE(nullptr, hEdit);
    theApp.SetDialDlg(NULL, pad);

    struct Case {
        WPARAM ch;
        UINT button;
    };
    ::SetFocus(pad->m_hWnd);
    // Digits map to 1081 plus their value, so '9' gives 1090. Codes 8 and 127, backspace and
    // delete in ASCII, share button 19069.
    for (const Case& c : {Case{'0', 1081}, Case{'1', 1082}, Case{'9', 1090}, Case{'#', 1094}, Case{'*', 1095},
                          Case{',', 19068}, Case{8, 19069}, Case{127, 19069}}) {
        MSG m{};
        m.hwnd = pad->m_hWnd;
        m.message = WM_CHAR;
        m.wParam = c.ch;
        // The count is compared with its earlier value because 19069 is pressed by two cases: it
        // goes from 0 to 1, then from 1 to 2.
        int before = pad->clicks[c.button];
        // TRUE means the character was used up. The click itself is counted after the queue has
        // been pumped.
        EXPECT_TRUE(theApp.PreTranslateMessage(&m)) << c.ch;
        afx::test::PumpUntilIdle();
        EXPECT_EQ(before + 1, pad->clicks[c.button]) << c.ch;
    }
    // Other characters pass on.
    MSG m{};
    m.hwnd = pad->m_hWnd;
    m.message = WM_CHAR;
    m.wParam = 'a';
    EXPECT_FALSE(theApp.PreTranslateMessage(&m));

    // With the number field focused the digit goes to it.
    ::SetFocus(hEdit);
    m.hwnd = hEdit;
    m.wParam = '5';
    int before = pad->clicks[1086];
    // FALSE lets normal dispatch carry the digit to the edit. As a pad key, '5' would have been
    // 1081 + 5 = 1086.
    EXPECT_FALSE(theApp.PreTranslateMessage(&m));
    EXPECT_EQ(before, pad->clicks[1086]);

    // The application must forget the pad before the object is deleted, or it would keep a
    // dangling pointer.
    theApp.SetDialDlg(NULL, NULL);
    pad->DestroyWindow();
    delete pad;
}

TEST_F(Frame, ProgramsAreStartedOrTheirWindowBroughtForward) {
    NtxFakeLauncher launcher;
    NtxSetProcessLauncher(&launcher);

    // The viewer starts anew every time, its path one argument.
    ::SendMessage(hFrame, WM_COMMAND, 34054, 0);
    ::SendMessage(hFrame, WM_COMMAND, 34054, 0);
    auto r = launcher.Records();
    ASSERT_EQ(2u, r.size());
    // One argument shows that the space survived. Split at it, the path would give "/opt/ntx" and
    // "test/NTXView.exe".
    ASSERT_EQ(1u, r[0].argv.size());
    EXPECT_EQ("/opt/ntx test/NTXView.exe", r[0].argv[0]);
    EXPECT_EQ(WORD(SW_SHOWNORMAL), r[0].show);

    // A running data program is only brought forward.
    launcher.Clear();
    ::SendMessage(hFrame, WM_COMMAND, 34055, 0);
    ASSERT_EQ(1u, launcher.Count());
    EXPECT_EQ("/opt/ntx test/NTXData.exe", launcher.Records()[0].argv[0]);
    WNDCLASS wc{};
    wc.lpfnWndProc = ::DefWindowProc;
    wc.lpszClassName = "NTXDataClass";
    ::RegisterClass(&wc);
    // Created without WS_VISIBLE, so finding it visible afterwards shows that the command acted on
    // this window instead of starting a program.
    HWND hData = ::CreateWindowEx(0, "NTXDataClass", "data", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(nullptr, hData);
    launcher.Clear();
    ::SendMessage(hFrame, WM_COMMAND, 34055, 0);
    EXPECT_EQ(0u, launcher.Count());
    EXPECT_TRUE(::IsWindowVisible(hData));
    ::DestroyWindow(hData);

    // A program that does not start says so.
    launcher.FailProgram("NTXRun.exe");
    afx::test::AnswerBoxes(IDOK);
    // The box log keeps growing through the test run, so the check is for one more entry than
    // before.
    size_t nBoxes = afx::test::Boxes().size();
    ::SendMessage(hFrame, WM_COMMAND, 34052, 0);
    ASSERT_EQ(nBoxes + 1, afx::test::Boxes().size());
    afx::test::AnswerBoxes(0);

    // The mail client gets the install folder on its search path, only it.
    std::string mail = std::string(std::getenv("NTX_ROOT")) + "/mail";
    ::CreateDirectory(mail.c_str(), NULL);
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User", "MapiClientPath",
                                (mail + "/client").c_str()));
    // The parent's own search path is saved here and compared after the launch: the folder may be
    // added to the child's environment, not to this process.
    CString strPath = GetEnvironmentVariable("Path");
    launcher.Clear();
    ::SendMessage(hFrame, WM_COMMAND, 34053, 0);
    r = launcher.Records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(mail + "/client", r[0].argv[0]);
    EXPECT_EQ(mail, r[0].cwd);
    bool found = false;
    // Searching backwards from position 0 is a prefix test. Both spellings are accepted because
    // Windows ignores case in variable names.
    for (const auto& v : r[0].environment)
        if (v.rfind("PATH=", 0) == 0 || v.rfind("Path=", 0) == 0) found = found || v.find("/opt/ntx test") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(std::string(strPath), std::string(GetEnvironmentVariable("Path")));

    // The fake launcher is a local object, so it is unhooked before it goes out of scope.
    NtxSetProcessLauncher(NULL);
}

TEST_F(Frame, AboutCommandShowsTheAboutBox) {
    afx::test::OnModal({200, 0, ""}, [](afx::test::ModalContext& c) {
        c.End(IDOK);
        return true;
    });
    ::SendMessage(hFrame, WM_COMMAND, 57664, 0);
    // Zero pending handlers proves that the dialog opened and was ended by the handler.
    EXPECT_EQ(0u, afx::test::PendingModalHandlers());
}

TEST_F(Frame, CallLogWithoutItsFileShowsTheMessage) {
    afx::test::ExpectBox(3000, IDOK);
    ::SendMessage(hFrame, WM_COMMAND, 34069, 0);
    EXPECT_EQ(0u, afx::test::PendingBoxes());
}

}  // namespace
