// The edit view in a frame of a single-document template: it fills the
// frame's client area, its window text is the edit's text, typed characters
// come to the view first, a person's change marks the document modified,
// and the edit commands follow the selection.
#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <string>

namespace {

enum { IDR_VIEWS = 0x7A10 };

class CViewsApp : public CWinApp {
public:
    CViewsApp() : CWinApp("ViewsTest") {}
};
CViewsApp theApp;

class CNoteDoc : public CDocument {
    DECLARE_DYNCREATE(CNoteDoc)
};
IMPLEMENT_DYNCREATE(CNoteDoc, CDocument)

class CNoteFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CNoteFrame)
};
IMPLEMENT_DYNCREATE(CNoteFrame, CFrameWnd)

// Collects the typed characters as a line and lets the edit show them.
class CLineView : public CEditView {
    DECLARE_DYNCREATE(CLineView)
public:
    std::string seen;

protected:
    afx_msg void OnChar(UINT ch, UINT rep, UINT flags) {
        seen += static_cast<char>(ch);
        CEditView::OnChar(ch, rep, flags);
    }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CLineView, CEditView)
BEGIN_MESSAGE_MAP(CLineView, CEditView)
    ON_WM_CHAR()
END_MESSAGE_MAP()

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        tmpl = new CSingleDocTemplate(IDR_VIEWS, RUNTIME_CLASS(CNoteDoc), RUNTIME_CLASS(CNoteFrame),
                                      RUNTIME_CLASS(CLineView));
        theApp.AddDocTemplate(tmpl);
        theApp.m_pMainWnd = nullptr;
        doc = tmpl->OpenDocumentFile(NULL);
        ASSERT_NE(doc, nullptr);
        frame = dynamic_cast<CFrameWnd*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        hFrame = frame->m_hWnd;
        POSITION pos = doc->GetFirstViewPosition();
        view = dynamic_cast<CLineView*>(doc->GetNextView(pos));
        ASSERT_NE(view, nullptr);
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        if (IsWindow(hFrame)) doc->OnCloseDocument();
        MSG m;
        while (PeekMessage(&m, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        afx::test::PumpUntilIdle();
        theApp.m_pMainWnd = nullptr;
    }
    CString Text() const {
        CString s;
        view->GetWindowText(s);
        return s;
    }
    // The state the frame's update pass gives a command.
    struct Probe : CCmdUI {
        BOOL on = -1;
        void Enable(BOOL b) override { on = b; }
    };
    BOOL Enabled(UINT id) {
        Probe p;
        p.m_nID = id;
        view->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &p, nullptr);
        return p.on;
    }
    CSingleDocTemplate* tmpl = nullptr;
    CDocument* doc = nullptr;
    CFrameWnd* frame = nullptr;
    HWND hFrame = NULL;
    CLineView* view = nullptr;
};

TEST_F(ViewsTest, EditViewFillsTheFrameAndHoldsTheText) {
    // The view is the frame's pane, as large as its client area, and the
    // window is the edit control.
    EXPECT_EQ(view->m_hWnd, ::GetDlgItem(hFrame, AFX_IDW_PANE_FIRST));
    frame->MoveWindow(0, 0, 400, 300);
    afx::test::PumpUntilIdle();
    RECT fc, vr;
    ::GetClientRect(hFrame, &fc);
    ::GetWindowRect(view->m_hWnd, &vr);
    EXPECT_EQ(fc.right - fc.left, vr.right - vr.left);
    EXPECT_EQ(fc.bottom - fc.top, vr.bottom - vr.top);
    EXPECT_EQ(view->m_hWnd, view->GetEditCtrl().m_hWnd);

    // The text through the window, through the edit's messages, and its length.
    view->SetWindowText("first\r\nsecond");
    EXPECT_STREQ("first\r\nsecond", Text());
    EXPECT_EQ(13u, view->GetBufferLength());
    view->GetEditCtrl().SetSel(0, 5);
    CHARRANGE cr{};
    view->SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    EXPECT_EQ(0, cr.cpMin);
    EXPECT_EQ(5, cr.cpMax);
    EXPECT_FALSE(doc->IsModified()) << "the program's text is no change of the document";

    // Typed characters pass the view first, then show in the edit; the
    // document is now modified.
    view->GetEditCtrl().SetSel(-1, 0);
    view->SendMessage(EM_SETSEL, 13, 13);
    afx::test::Type(view->m_hWnd, "ab");
    afx::test::Key(view->m_hWnd, VK_RETURN);
    afx::test::PumpUntilIdle();
    EXPECT_EQ("ab\r", view->seen);
    EXPECT_STREQ("first\r\nsecondab\r\n", Text());
    EXPECT_TRUE(doc->IsModified());

    // A read-only view shows the text and takes no typing.
    view->GetEditCtrl().SetReadOnly(TRUE);
    afx::test::Type(view->m_hWnd, "z");
    afx::test::PumpUntilIdle();
    EXPECT_STREQ("first\r\nsecondab\r\n", Text());
}

TEST_F(ViewsTest, EditCommandsFollowTheSelection) {
    view->SetWindowText("alpha beta");
    view->SendMessage(EM_SETSEL, 3, 3);
    EXPECT_FALSE(Enabled(ID_EDIT_COPY));
    EXPECT_FALSE(Enabled(ID_EDIT_CUT));
    EXPECT_TRUE(Enabled(ID_EDIT_SELECT_ALL));

    // Select all, copy, then paste over a selection through the frame's
    // command route.
    frame->SendMessage(WM_COMMAND, ID_EDIT_SELECT_ALL);
    CHARRANGE cr{};
    view->SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    EXPECT_EQ(0, cr.cpMin);
    EXPECT_EQ(10, cr.cpMax);
    EXPECT_TRUE(Enabled(ID_EDIT_COPY));
    view->SendMessage(EM_SETSEL, 0, 5);
    frame->SendMessage(WM_COMMAND, ID_EDIT_COPY);
    EXPECT_TRUE(Enabled(ID_EDIT_PASTE));
    view->SendMessage(EM_SETSEL, 6, 10);
    frame->SendMessage(WM_COMMAND, ID_EDIT_PASTE);
    EXPECT_STREQ("alpha alpha", Text());
    EXPECT_TRUE(Enabled(ID_EDIT_UNDO));
    frame->SendMessage(WM_COMMAND, ID_EDIT_UNDO);
    EXPECT_STREQ("alpha beta", Text());
    view->SendMessage(EM_SETSEL, 0, 6);
    frame->SendMessage(WM_COMMAND, ID_EDIT_CUT);
    EXPECT_STREQ("beta", Text());
    view->SendMessage(EM_SETSEL, 0, -1);
    frame->SendMessage(WM_COMMAND, ID_EDIT_CLEAR);
    EXPECT_STREQ("", Text());
    EXPECT_FALSE(Enabled(ID_EDIT_SELECT_ALL));
}

}  // namespace
