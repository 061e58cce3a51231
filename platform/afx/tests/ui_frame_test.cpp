// A main frame from a resource id (menu, accelerators, tool bar, status
// bar) over a single-document template: layout, update handlers of the tool
// bar, the menu bar and the panes, accelerators, and the command route
// view -> document -> frame -> application.
#include <afxext.h>
#include <afxtest.h>
#include <afxtest_dialogs.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

enum {
    IDR_FRAME = 128,
    ID_LINE_MUTE = 32771,
    ID_LINE_ORPHAN = 32772,
    ID_LINE_SHIFTED = 32773,
    ID_PANE_LINE = 32780,
    ID_PANE_MISSING = 32781,
    ID_ROUTED = 32790,
};

// Who saw the routed command, in order, and who takes it.
std::vector<std::string> g_trace;
std::vector<std::string> g_takers;
bool Takes(const char* who) {
    g_trace.push_back(who);
    for (const std::string& t : g_takers)
        if (t == who) return true;
    return false;
}

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp("FrameTest") {}
    int newCount = 0;

protected:
    afx_msg void OnNew() { ++newCount; }
    afx_msg BOOL OnRouted(UINT) { return Takes("app"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_FILE_NEW, OnNew)
    ON_COMMAND_EX(ID_ROUTED, OnRouted)
END_MESSAGE_MAP()
CTestApp theApp;

class CCallDoc : public CDocument {
    DECLARE_DYNCREATE(CCallDoc)
protected:
    afx_msg BOOL OnRouted(UINT) { return Takes("doc"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CCallDoc, CDocument)
BEGIN_MESSAGE_MAP(CCallDoc, CDocument)
    ON_COMMAND_EX(ID_ROUTED, OnRouted)
END_MESSAGE_MAP()

class CCallView : public CView {
    DECLARE_DYNCREATE(CCallView)
public:
    int initialUpdates = 0;
    void OnInitialUpdate() override {
        ++initialUpdates;
        CView::OnInitialUpdate();
    }
    void OnDraw(CDC* dc) override {
        RECT rc;
        GetClientRect(&rc);
        dc->FillSolidRect(&rc, RGB(255, 255, 255));
        dc->TextOut(8, 8, "No calls");
    }

protected:
    afx_msg BOOL OnRouted(UINT) { return Takes("view"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CCallView, CView)
BEGIN_MESSAGE_MAP(CCallView, CView)
    ON_COMMAND_EX(ID_ROUTED, OnRouted)
END_MESSAGE_MAP()

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CToolBar m_wndToolBar;
    CStatusBar m_wndStatusBar;
    bool canMute = true, muted = false;
    int opened = 0, shifted = 0;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !m_wndToolBar.LoadToolBar(IDR_FRAME))
            return -1;
        static const UINT indicators[] = {ID_SEPARATOR, ID_PANE_LINE, ID_INDICATOR_CAPS};
        if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 3)) return -1;
        return 0;
    }
    afx_msg void OnOpen() { ++opened; }
    afx_msg void OnShifted() { ++shifted; }
    afx_msg void OnMute() { muted = !muted; }
    afx_msg void OnUpdateMute(CCmdUI* ui) {
        ui->Enable(canMute);
        ui->SetCheck(muted);
    }
    afx_msg void OnUpdatePaneLine(CCmdUI* ui) { ui->SetText("Line 07"); }
    afx_msg BOOL OnRouted(UINT) { return Takes("frame"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_COMMAND(ID_FILE_OPEN, OnOpen)
    ON_COMMAND(ID_LINE_SHIFTED, OnShifted)
    ON_COMMAND(ID_LINE_MUTE, OnMute)
    ON_UPDATE_COMMAND_UI(ID_LINE_MUTE, OnUpdateMute)
    ON_UPDATE_COMMAND_UI(ID_PANE_LINE, OnUpdatePaneLine)
    ON_COMMAND_EX(ID_ROUTED, OnRouted)
END_MESSAGE_MAP()

std::string GrabDir() {
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    mkdir(dir.c_str(), 0755);
    return dir;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // What a program's main does: the executable's resources join the chain.
        static char* argv[] = {const_cast<char*>("afx_ui_frame_test"), nullptr};
        AfxWinInit(1, argv);
        g_trace.clear();
        g_takers.clear();
        tmpl = new CSingleDocTemplate(IDR_FRAME, RUNTIME_CLASS(CCallDoc), RUNTIME_CLASS(CMainFrame),
                                      RUNTIME_CLASS(CCallView));
        theApp.AddDocTemplate(tmpl);
        theApp.m_pMainWnd = nullptr;
        doc = tmpl->OpenDocumentFile(NULL);
        ASSERT_NE(doc, nullptr);
        frame = dynamic_cast<CMainFrame*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        hFrame = frame->m_hWnd;
        afx::test::PumpUntilIdle();
        afx::test::IdleUpdate(hFrame);
    }
    void TearDown() override {
        if (IsWindow(hFrame)) doc->OnCloseDocument();
        // The main window's end asked the loop to quit: not this test's loop.
        MSG m;
        while (PeekMessage(&m, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        afx::test::PumpUntilIdle();
        EXPECT_FALSE(IsWindow(hFrame));
        theApp.m_pMainWnd = nullptr;
    }
    CToolBar& Bar() { return frame->m_wndToolBar; }
    UINT ButtonStyle(UINT id) { return Bar().GetButtonStyle(Bar().CommandToIndex(id)); }
    void ClickButton(UINT id) {
        RECT rc;
        Bar().GetItemRect(Bar().CommandToIndex(id), &rc);
        afx::test::ClickAt(Bar().m_hWnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        afx::test::PumpUntilIdle();
        afx::test::IdleUpdate(hFrame);
    }
    CSingleDocTemplate* tmpl = nullptr;
    CDocument* doc = nullptr;
    CMainFrame* frame = nullptr;
    HWND hFrame = NULL;
};

TEST_F(FrameTest, FrameFromItsResourceIdWithBarsAroundTheView) {
    // The frame's resources: menu bar, accelerators, the title with the
    // document's name in front (the template's document name).
    HMENU menu = GetMenu(hFrame);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 3);
    CString text;
    CMenu::FromHandle(menu)->GetMenuString(1, text, MF_BYPOSITION);
    EXPECT_EQ(text, "&Line");
    EXPECT_NE(frame->m_hAccelTable, nullptr);
    EXPECT_TRUE(afx::test::HasWindowIcon(hFrame));
    // The menu bar sits above the client area: the window is taller.
    RECT outer, inner;
    GetWindowRect(hFrame, &outer);
    GetClientRect(hFrame, &inner);
    POINT clientTop{0, 0};
    ClientToScreen(hFrame, &clientTop);
    EXPECT_GT(clientTop.y, outer.top);
    EXPECT_EQ(outer.bottom - outer.top, inner.bottom + (clientTop.y - outer.top));
    // Without it the client area is the whole window again.
    HMENU bar = GetMenu(hFrame);
    ASSERT_TRUE(SetMenu(hFrame, NULL));
    GetClientRect(hFrame, &inner);
    EXPECT_EQ(inner.bottom, outer.bottom - outer.top);
    ASSERT_TRUE(SetMenu(hFrame, bar));
    afx::test::PumpUntilIdle();
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title, "Call - Frame Test");
    EXPECT_TRUE(IsWindowVisible(hFrame));

    // The view made from the template is active, on its document, and
    // started once.
    auto* view = dynamic_cast<CCallView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument(), doc);
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    EXPECT_EQ(view->initialUpdates, 1);
    EXPECT_EQ(GetDlgCtrlID(view->m_hWnd), AFX_IDW_PANE_FIRST);

    // Tool bar on top, status bar at the bottom, the view in between.
    RECT client, tb, sb, pane;
    GetClientRect(hFrame, &client);
    GetWindowRect(Bar().m_hWnd, &tb);
    GetWindowRect(frame->m_wndStatusBar.m_hWnd, &sb);
    GetWindowRect(view->m_hWnd, &pane);
    POINT origin{0, 0};
    ClientToScreen(hFrame, &origin);
    EXPECT_EQ(tb.top, origin.y);
    EXPECT_GT(tb.bottom - tb.top, 20);
    EXPECT_EQ(sb.bottom, origin.y + client.bottom);
    EXPECT_EQ(pane.top, tb.bottom);
    EXPECT_EQ(pane.bottom, sb.top);
    EXPECT_EQ(pane.right - pane.left, client.right);

    // Hiding a bar through its View command gives its room to the view.
    afx::ChooseFromMenuBar(hFrame, 2, ID_VIEW_TOOLBAR);
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(IsWindowVisible(Bar().m_hWnd));
    GetWindowRect(view->m_hWnd, &pane);
    EXPECT_EQ(pane.top, origin.y);
    UINT state = 0;
    afx::ChooseFromMenuBar(hFrame, 2, ID_VIEW_TOOLBAR, &state);
    EXPECT_EQ(state & MF_CHECKED, 0u);  // shown unchecked, then shown again
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(IsWindowVisible(Bar().m_hWnd));
}

TEST_F(FrameTest, ClosingTheMainFrameEndsItsDocumentAndTheLoop) {
    // A modified document asks first; Cancel keeps everything.
    doc->SetModifiedFlag(TRUE);
    afx::test::ExpectBox(0, IDCANCEL);
    ::SendMessage(hFrame, WM_CLOSE, 0, 0);
    ASSERT_EQ(afx::test::Boxes().size(), 1u);
    EXPECT_NE(afx::test::Boxes()[0].text.Find("Call"), -1);  // names the document
    EXPECT_TRUE(IsWindow(hFrame));
    // No: closes without saving.
    afx::test::ExpectBox(0, IDNO);
    ::SendMessage(hFrame, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hFrame));
    EXPECT_EQ(tmpl->GetFirstDocPosition(), nullptr);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    MSG m;
    EXPECT_TRUE(PeekMessage(&m, NULL, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

TEST_F(FrameTest, OpeningAFileReusesTheSingleDocument) {
    // File Open asks with the template's filter; cancelled, nothing changes.
    afx::test::CancelFileDialog();
    theApp.OnFileOpen();
    ASSERT_EQ(afx::test::FileDialogs().size(), 1u);
    const auto& filters = afx::test::FileDialogs()[0].filters;
    ASSERT_GE(filters.size(), 2u);
    EXPECT_EQ(filters[0].first, "Call lists (*.calls)");
    EXPECT_EQ(filters[0].second, "*.calls");
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    EXPECT_TRUE(doc->GetPathName().IsEmpty());

    // A file opened in the one document and its frame: its name in the title.
    std::string root = getenv("NTX_USER_ROOT") ? getenv("NTX_USER_ROOT") : "/tmp";
    std::string path = root + "/monday.calls";
    fclose(fopen(path.c_str(), "w"));
    EXPECT_EQ(tmpl->OpenDocumentFile(path.c_str()), doc);
    EXPECT_EQ(doc->GetPathName(), path.c_str());
    afx::test::IdleUpdate(hFrame);
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title, "monday.calls - Frame Test");
    afx::test::ResetDialogs();
}

TEST_F(FrameTest, DockedBarsShareRows) {
    frame->EnableDocking(CBRS_ALIGN_ANY);
    Bar().EnableDocking(CBRS_ALIGN_ANY);
    frame->DockControlBar(&Bar(), AFX_IDW_DOCKBAR_TOP);
    CToolBar second, third;
    for (CToolBar* b : {&second, &third}) {
        ASSERT_TRUE(b->Create(frame, WS_CHILD | WS_VISIBLE | CBRS_TOP));
        ASSERT_TRUE(b->LoadToolBar(IDR_FRAME));
        b->EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    }
    // A bar docked at the first one's rectangle moved far to the right
    // joins its row, pulled back to end inside the frame.
    frame->RecalcLayout();
    RECT r1;
    GetWindowRect(Bar().m_hWnd, &r1);
    RECT far = r1;
    far.left += 1024;
    far.right += 1024;
    frame->DockControlBar(&second, AFX_IDW_DOCKBAR_TOP, &far);
    // Without a rectangle a bar starts a row of its own.
    frame->DockControlBar(&third, AFX_IDW_DOCKBAR_TOP);
    RECT r2, r3, client, pane;
    GetWindowRect(Bar().m_hWnd, &r1);
    GetWindowRect(second.m_hWnd, &r2);
    GetWindowRect(third.m_hWnd, &r3);
    GetWindowRect(frame->GetActiveView()->m_hWnd, &pane);
    GetClientRect(hFrame, &client);
    POINT origin{0, 0};
    ClientToScreen(hFrame, &origin);
    EXPECT_EQ(r2.top, r1.top);
    EXPECT_GE(r2.left, r1.right);
    EXPECT_EQ(r2.right, origin.x + client.right);
    EXPECT_EQ(r3.top, r1.bottom);
    EXPECT_EQ(pane.top, r3.bottom);
    // Hidden, a row's bar leaves the others where they are.
    frame->ShowControlBar(&second, FALSE, FALSE);
    RECT again;
    GetWindowRect(Bar().m_hWnd, &again);
    EXPECT_EQ(again.top, r1.top);
}

TEST_F(FrameTest, UpdateHandlersSetToolBarButtonsAndMenuItems) {
    struct Case {
        bool canMute, muted;
    };
    for (Case c : {Case{true, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "canMute " << c.canMute << " muted " << c.muted);
        frame->canMute = c.canMute;
        frame->muted = c.muted;
        afx::test::IdleUpdate(hFrame);
        UINT style = ButtonStyle(ID_LINE_MUTE);
        EXPECT_EQ((style & TBBS_DISABLED) != 0, !c.canMute);
        EXPECT_EQ((style & TBBS_CHECKED) != 0, c.muted);
        EXPECT_EQ(Bar().GetToolBarCtrl().IsButtonEnabled(ID_LINE_MUTE) != 0, c.canMute);
        UINT item = 0;
        afx::ChooseFromMenuBar(hFrame, 1, 0, &item);  // opens the popup only
        item = GetMenuState(GetMenu(hFrame), ID_LINE_MUTE, MF_BYCOMMAND);
        EXPECT_EQ((item & MF_GRAYED) != 0, !c.canMute);
        EXPECT_EQ((item & MF_CHECKED) != 0, c.muted);
    }
    // No handler anywhere on the route: disabled in the bar and the menu,
    // and neither a click nor the menu gives a command.
    EXPECT_NE(ButtonStyle(ID_LINE_ORPHAN) & TBBS_DISABLED, 0u);
    UINT orphan = 0;
    EXPECT_FALSE(afx::ChooseFromMenuBar(hFrame, 1, ID_LINE_ORPHAN, &orphan));
    EXPECT_NE(orphan & MF_GRAYED, 0u);
    // A handler on the application's end of the route keeps New enabled.
    EXPECT_EQ(ButtonStyle(ID_FILE_NEW) & TBBS_DISABLED, 0u);

    // A click on the enabled button is the command; the update at the next
    // idle shows its effect.
    frame->canMute = true;
    frame->muted = false;
    afx::test::IdleUpdate(hFrame);
    ClickButton(ID_LINE_MUTE);
    EXPECT_TRUE(frame->muted);
    EXPECT_NE(ButtonStyle(ID_LINE_MUTE) & TBBS_CHECKED, 0u);
    ClickButton(ID_FILE_NEW);
    EXPECT_EQ(theApp.newCount, 1);
    // A disabled button gives nothing.
    frame->canMute = false;
    afx::test::IdleUpdate(hFrame);
    ClickButton(ID_LINE_MUTE);
    EXPECT_TRUE(frame->muted);
}

TEST_F(FrameTest, AcceleratorsOfTheFrameBecomeCommands) {
    HWND view = frame->GetActiveView()->m_hWnd;
    struct Case {
        int vk;
        bool shift, ctrl, alt;
        bool canMute;
        int opened, shifted;
        bool muted;
    };
    const Case cases[] = {
        {'O', false, true, false, true, 1, 0, false},   // Ctrl+O
        {'O', true, true, false, true, 0, 1, false},    // Ctrl+Shift+O is its own entry
        {'O', false, false, false, true, 0, 0, false},  // plain O is no accelerator
        {'O', false, true, true, true, 0, 0, false},    // Ctrl+Alt+O neither
        {VK_F5, false, false, false, true, 0, 0, true}, // F5, enabled
        {VK_F5, false, false, false, false, 0, 0, false},  // F5 while its handler disables it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vk " << c.vk << " shift " << c.shift << " ctrl " << c.ctrl << " alt " << c.alt
                                        << " canMute " << c.canMute);
        frame->opened = frame->shifted = 0;
        frame->muted = false;
        frame->canMute = c.canMute;
        // The keys reach the frame through the view that has them.
        afx::test::Chord(view, c.vk, c.shift, c.ctrl, c.alt);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(frame->opened, c.opened);
        EXPECT_EQ(frame->shifted, c.shifted);
        EXPECT_EQ(frame->muted, c.muted);
    }
}

TEST_F(FrameTest, CommandsRouteThroughViewDocumentFrameAndApplication) {
    struct Case {
        std::vector<std::string> takers;
        std::vector<std::string> trace;
        bool handled;
    };
    const Case cases[] = {
        {{"view", "doc", "frame", "app"}, {"view"}, true},
        {{"doc", "app"}, {"view", "doc"}, true},
        {{"frame"}, {"view", "doc", "frame"}, true},
        {{"app"}, {"view", "doc", "frame", "app"}, true},
        {{}, {"view", "doc", "frame", "app"}, false},
    };
    for (const Case& c : cases) {
        g_takers = c.takers;
        g_trace.clear();
        BOOL handled = frame->OnCmdMsg(ID_ROUTED, CN_COMMAND, nullptr, nullptr);
        EXPECT_EQ(g_trace, c.trace);
        EXPECT_EQ(handled != 0, c.handled);
    }
    // A menu command sent to the frame takes the same route.
    g_takers = {"doc"};
    g_trace.clear();
    ::SendMessage(hFrame, WM_COMMAND, MAKEWPARAM(ID_ROUTED, 0), 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"view", "doc"}));
}

TEST_F(FrameTest, StatusPanesPromptsAndToolTipsComeFromTheStrings) {
    CStatusBar& sb = frame->m_wndStatusBar;
    // The idle text in the prompt pane, the pane's update handler's text,
    // a key indicator without a known state shown empty.
    EXPECT_EQ(sb.GetPaneText(0), "Ready");
    EXPECT_EQ(sb.GetPaneText(1), "Line 07");
    char buf[64] = "";
    ::SendMessage(sb.m_hWnd, SB_GETTEXT, 2, reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, "");
    EXPECT_NE(sb.GetPaneStyle(2) & SBPS_DISABLED, 0u);
    EXPECT_EQ(sb.CommandToIndex(ID_PANE_LINE), 1);

    // A command's prompt shown on request, the idle text back afterwards.
    ::SendMessage(hFrame, WM_SETMESSAGESTRING, ID_FILE_OPEN, 0);
    EXPECT_EQ(sb.GetPaneText(0), "Open a call list");
    frame->m_nIDLastMessage = ID_FILE_OPEN;
    afx::test::IdleUpdate(hFrame);
    EXPECT_EQ(sb.GetPaneText(0), "Ready");

    // The pointer over a button of a fly-by bar: its prompt, then the idle
    // text once the pointer has left; the tip of the button under it.
    RECT open;
    Bar().GetItemRect(Bar().CommandToIndex(ID_FILE_OPEN), &open);
    afx::test::MoveTo(Bar().m_hWnd, (open.left + open.right) / 2, (open.top + open.bottom) / 2);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(sb.GetPaneText(0), "Open a call list");
    EXPECT_EQ(afx::test::ToolTipOf(Bar().m_hWnd), "Open");
    afx::test::IdleUpdate(hFrame);
    EXPECT_EQ(sb.GetPaneText(0), "Open a call list");  // idle keeps it while the pointer is there
    afx::test::Leave(Bar().m_hWnd);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(sb.GetPaneText(0), "Ready");

    // Tool tips: the part of the command's string after the line break.
    EXPECT_EQ(afx::BarToolTipText(Bar().m_hWnd, 1), "Open");
    EXPECT_EQ(afx::BarToolTipText(Bar().m_hWnd, 2), "");  // the separator
    EXPECT_EQ(afx::BarToolTipText(Bar().m_hWnd, 3), "Mute");

    // An indicator whose string is missing fails the call.
    CStatusBar other;
    ASSERT_TRUE(other.Create(frame, WS_CHILD | CBRS_BOTTOM, 0xE8F0));
    const UINT missing[] = {ID_SEPARATOR, ID_PANE_MISSING};
    EXPECT_FALSE(other.SetIndicators(missing, 2));
    other.DestroyWindow();
}

TEST_F(FrameTest, GrabShowsTheBarsAsDrawn) {
    frame->canMute = true;
    frame->muted = true;
    afx::test::IdleUpdate(hFrame);
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(hFrame);
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(QString::fromStdString(GrabDir() + "/frame_bars.png"), "PNG"));

    auto at = [&](HWND child, const RECT& r, int dx, int dy) {
        // The grab is the whole window, its menu bar included.
        POINT p{r.left + dx, r.top + dy};
        ::ClientToScreen(child, &p);
        RECT w;
        ::GetWindowRect(hFrame, &w);
        return img.pixelColor(p.x - w.left, p.y - w.top);
    };
    RECT rNew, rOrphan;
    Bar().GetItemRect(Bar().CommandToIndex(ID_FILE_NEW), &rNew);
    Bar().GetItemRect(Bar().CommandToIndex(ID_LINE_ORPHAN), &rOrphan);
    // The New image: a white page inside the button.
    int cx = (rNew.right - rNew.left) / 2, cy = (rNew.bottom - rNew.top) / 2;
    EXPECT_EQ(at(Bar().m_hWnd, rNew, cx, cy), QColor(255, 255, 255));
    // The disabled image is embossed: none of its blue is left.
    bool blue = false;
    for (int y = rOrphan.top; y < rOrphan.bottom; ++y)
        for (int x = rOrphan.left; x < rOrphan.right; ++x) {
            QColor c = at(Bar().m_hWnd, RECT{x, y, x, y}, 0, 0);
            if (c.blue() > 150 && c.red() < 100) blue = true;
        }
    EXPECT_FALSE(blue);
}

// A multiple-document template: a frame per document; closing a frame
// closes its document, the others stay.
TEST(MultiDocTest, EachDocumentHasItsOwnFrame) {
    afx::test::Init();
    afx::test::Reset();
    static char* argv[] = {const_cast<char*>("afx_ui_frame_test"), nullptr};
    AfxWinInit(1, argv);
    // The application's document manager owns its templates.
    auto* multi = new CMultiDocTemplate(IDR_FRAME, RUNTIME_CLASS(CCallDoc), RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CCallView));
    theApp.AddDocTemplate(multi);
    theApp.m_pMainWnd = nullptr;
    CDocument* a = multi->OpenDocumentFile(NULL);
    CDocument* b = multi->OpenDocumentFile(NULL);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetTitle(), "Call1");
    EXPECT_EQ(b->GetTitle(), "Call2");
    POSITION pa = a->GetFirstViewPosition(), pb = b->GetFirstViewPosition();
    CFrameWnd* fa = a->GetNextView(pa)->GetParentFrame();
    CFrameWnd* fb = b->GetNextView(pb)->GetParentFrame();
    ASSERT_NE(fa, fb);
    HWND ha = fa->m_hWnd, hb = fb->m_hWnd;
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);  // no frame becomes the main window by itself
    afx::test::IdleUpdate(ha);
    CString title;
    fa->GetWindowText(title);
    EXPECT_EQ(title, "Call1 - Frame Test");

    ::SendMessage(ha, WM_CLOSE, 0, 0);
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(ha));
    EXPECT_TRUE(IsWindow(hb));
    POSITION pos = multi->GetFirstDocPosition();
    EXPECT_EQ(multi->GetNextDoc(pos), b);  // a is gone with its frame
    EXPECT_EQ(pos, nullptr);
    ::SendMessage(hb, WM_CLOSE, 0, 0);
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(hb));
    EXPECT_EQ(multi->GetFirstDocPosition(), nullptr);
}

// Plain windows leave a tracked popup's items alone; only frames ask
// their route.
TEST(PlainOwnerTest, PopupOfAPlainWindowKeepsItsStates) {
    afx::test::Init();
    afx::test::Reset();
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, NULL, "plain", WS_POPUP, 0, 0, 20, 20, NULL, NULL));
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, ID_LINE_ORPHAN, "Orphan");
    UINT seen = 0;
    afx::test::OnMenu([&](HMENU m) {
        seen = GetMenuState(m, ID_LINE_ORPHAN, MF_BYCOMMAND);
        return 0u;
    });
    menu.TrackPopupMenu(0, 0, 0, &owner);
    EXPECT_EQ(seen & MF_GRAYED, 0u);
}

}  // namespace
