// Views in a frame of a single-document template. The edit view fills the
// frame's client area, its window text is the edit's text, typed characters
// come to the view first, a person's change marks the document modified,
// and the edit commands follow the selection. The form view is made from a
// dialog template, its controls notify it, and its data moves with DDX.
#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <string>

namespace {

enum { IDR_VIEWS = 0x7A10, IDD_FORM = 0x7A20, IDC_NAME = 1401, IDC_GO = 1402, IDC_NOTE = 1403 };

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

// A form with a name edit, a button and a second edit; DDX of the name.
class CNameForm : public CFormView {
    DECLARE_DYNCREATE(CNameForm)
public:
    CNameForm() : CFormView(IDD_FORM) {}
    CString m_name = "Ada";
    int clicks = 0;
    int initialUpdates = 0;
    void OnInitialUpdate() override {
        ++initialUpdates;
        CFormView::OnInitialUpdate();
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_NAME, m_name); }
    afx_msg void OnGo() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CNameForm, CFormView)
BEGIN_MESSAGE_MAP(CNameForm, CFormView)
    ON_BN_CLICKED(IDC_GO, OnGo)
END_MESSAGE_MAP()

// The form's template, as a resource compiler would give it: a popup with
// a caption, which the view takes as a child.
void RegisterForm() {
    uitest::Template form(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_CENTER, 160, 60);
    form.Caption("Form")
        .Control(res::fmt::kEdit, IDC_NAME, WS_TABSTOP | ES_AUTOHSCROLL, 4, 4, 100, 12)
        .Control(res::fmt::kButton, IDC_GO, "Go", WS_TABSTOP | BS_PUSHBUTTON, 110, 4, 40, 14)
        .Control(res::fmt::kEdit, IDC_NOTE, WS_TABSTOP, 4, 24, 100, 12);
    AfxRegisterDialogTemplate(IDD_FORM, form);
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        RegisterForm();
    }
    void Open(CRuntimeClass* viewClass) {
        tmpl = new CSingleDocTemplate(IDR_VIEWS, RUNTIME_CLASS(CNoteDoc), RUNTIME_CLASS(CNoteFrame), viewClass);
        theApp.AddDocTemplate(tmpl);
        theApp.m_pMainWnd = nullptr;
        doc = tmpl->OpenDocumentFile(NULL);
        ASSERT_NE(doc, nullptr);
        frame = dynamic_cast<CFrameWnd*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        hFrame = frame->m_hWnd;
        POSITION pos = doc->GetFirstViewPosition();
        anyView = doc->GetNextView(pos);
        ASSERT_NE(anyView, nullptr);
        view = dynamic_cast<CLineView*>(anyView);
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        if (hFrame && IsWindow(hFrame)) doc->OnCloseDocument();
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
    CView* anyView = nullptr;
    CLineView* view = nullptr;
};

TEST_F(ViewsTest, EditViewFillsTheFrameAndHoldsTheText) {
    ASSERT_NO_FATAL_FAILURE(Open(RUNTIME_CLASS(CLineView)));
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
    ASSERT_NO_FATAL_FAILURE(Open(RUNTIME_CLASS(CLineView)));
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

TEST_F(ViewsTest, FormViewFromATemplateWithItsDataAndNotifications) {
    ASSERT_NO_FATAL_FAILURE(Open(RUNTIME_CLASS(CNameForm)));
    auto* form = dynamic_cast<CNameForm*>(anyView);
    ASSERT_NE(form, nullptr);
    HWND h = form->m_hWnd;
    // A child of the frame in the pane's place, without the template's
    // caption, filling the client area.
    EXPECT_EQ(h, ::GetDlgItem(hFrame, AFX_IDW_PANE_FIRST));
    DWORD style = static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE));
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_POPUP);
    EXPECT_NE(DWORD(WS_CAPTION), style & WS_CAPTION);
    EXPECT_TRUE(::IsWindowVisible(h));
    frame->MoveWindow(0, 0, 420, 260);
    afx::test::PumpUntilIdle();
    RECT fc, vr;
    ::GetClientRect(hFrame, &fc);
    ::GetWindowRect(h, &vr);
    EXPECT_EQ(fc.right - fc.left, vr.right - vr.left);

    // The template's controls are the view's; the initial update put the
    // data into them, once.
    HWND name = ::GetDlgItem(h, IDC_NAME), go = ::GetDlgItem(h, IDC_GO);
    ASSERT_TRUE(name && go && ::GetDlgItem(h, IDC_NOTE));
    EXPECT_EQ(1, form->initialUpdates);
    char buf[32] = {};
    ::GetWindowText(name, buf, sizeof(buf));
    EXPECT_STREQ("Ada", buf);
    EXPECT_EQ(form, CWnd::FromHandlePermanent(h));

    // A person's typing comes back with UpdateData; a click reaches the
    // view's map.
    ::SetWindowText(name, "");
    afx::test::Type(name, "Grace");
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(form->UpdateData(TRUE));
    EXPECT_STREQ("Grace", form->m_name);
    afx::test::Click(go);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(1, form->clicks);
    form->m_name = "Lin";
    form->UpdateData(FALSE);
    ::GetWindowText(name, buf, sizeof(buf));
    EXPECT_STREQ("Lin", buf);

    // Tab moves through the form's controls as in a dialog.
    ::SetFocus(name);
    afx::test::PumpUntilIdle();
    afx::test::Key(name, VK_TAB);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(go, ::GetFocus());
}

// A form whose template is missing is not made, and the frame fails with it.
class CLostForm : public CFormView {
    DECLARE_DYNCREATE(CLostForm)
public:
    CLostForm() : CFormView(0x7A2F) {}
};
IMPLEMENT_DYNCREATE(CLostForm, CFormView)

TEST_F(ViewsTest, FormViewWithoutItsTemplateIsNotMade) {
    tmpl = new CSingleDocTemplate(IDR_VIEWS, RUNTIME_CLASS(CNoteDoc), RUNTIME_CLASS(CNoteFrame), RUNTIME_CLASS(CLostForm));
    theApp.AddDocTemplate(tmpl);
    theApp.m_pMainWnd = nullptr;
    EXPECT_EQ(nullptr, tmpl->OpenDocumentFile(NULL));
    afx::test::PumpUntilIdle();
}

}  // namespace
