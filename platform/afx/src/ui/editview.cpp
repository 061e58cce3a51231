// The edit view: a view whose window is a plain-text rich edit control.
#include <afxcmn.h>
#include <afxext.h>

// Wraps a multiline rich edit control in a view: the view's own window is the control, so the edit
// commands are messages the view sends to itself. m_edit borrows the same handle from OnCreate
// until OnDestroy. Change notices come back through OnChildNotify, where OnEditChange marks the
// document modified. The update handlers ask the control for its present state instead of keeping
// copies of it.
IMPLEMENT_DYNCREATE(CEditView, CView)

BEGIN_MESSAGE_MAP(CEditView, CView)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_COMMAND(ID_EDIT_CUT, OnEditCut)
    ON_COMMAND(ID_EDIT_COPY, OnEditCopy)
    ON_COMMAND(ID_EDIT_PASTE, OnEditPaste)
    ON_COMMAND(ID_EDIT_CLEAR, OnEditClear)
    ON_COMMAND(ID_EDIT_UNDO, OnEditUndo)
    ON_COMMAND(ID_EDIT_SELECT_ALL, OnEditSelectAll)
    ON_UPDATE_COMMAND_UI(ID_EDIT_CUT, OnUpdateNeedSel)
    ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, OnUpdateNeedSel)
    ON_UPDATE_COMMAND_UI(ID_EDIT_CLEAR, OnUpdateNeedSel)
    ON_UPDATE_COMMAND_UI(ID_EDIT_PASTE, OnUpdateNeedClip)
    ON_UPDATE_COMMAND_UI(ID_EDIT_SELECT_ALL, OnUpdateNeedText)
    ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, OnUpdateEditUndo)
END_MESSAGE_MAP()

CEditView::CEditView() = default;

// m_edit shares the view's handle, so it is cleared before the member's own destructor can run and
// find a window that is not its own.
CEditView::~CEditView() { m_edit.m_hWnd = NULL; }

BOOL CEditView::PreCreateWindow(CREATESTRUCT& cs) {
    cs.lpszClass = RICHEDIT_CLASS;
    cs.style |= ES_MULTILINE;
    return CView::PreCreateWindow(cs);
}

int CEditView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CView::OnCreate(lpcs) == -1) return -1;
    m_edit.m_hWnd = m_hWnd;
    // Without this mask a rich edit control sends no EN_CHANGE, and OnEditChange would not run.
    SendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE);
    // As much text as a document may hold, not the control's first limit.
    SendMessage(EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    return 0;
}

void CEditView::OnDestroy() {
    CView::OnDestroy();
    m_edit.m_hWnd = NULL;
}

// The control draws itself.
void CEditView::OnPaint() { Default(); }
void CEditView::OnDraw(CDC*) {}
void CEditView::OnUpdate(CView*, LPARAM, CObject*) {}

UINT CEditView::GetBufferLength() const { return static_cast<UINT>(::SendMessage(m_hWnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL CEditView::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE && reinterpret_cast<HWND>(lParam) == m_hWnd && OnEditChange())
        return TRUE;
    return CView::OnChildNotify(message, wParam, lParam, pResult);
}

// Returns FALSE so that OnChildNotify still passes the notice on to CView; TRUE would end it
// there.
BOOL CEditView::OnEditChange() {
    if (CDocument* d = GetDocument()) d->SetModifiedFlag();
    return FALSE;
}

void CEditView::OnEditCut() { SendMessage(WM_CUT); }
void CEditView::OnEditCopy() { SendMessage(WM_COPY); }
void CEditView::OnEditPaste() { SendMessage(WM_PASTE); }
void CEditView::OnEditClear() { SendMessage(WM_CLEAR); }
void CEditView::OnEditUndo() { SendMessage(EM_UNDO); }
void CEditView::OnEditSelectAll() { SendMessage(EM_SETSEL, 0, -1); }

void CEditView::OnUpdateNeedSel(CCmdUI* pCmdUI) {
    // An empty selection has equal ends: a caret at 5 gives cpMin 5 and cpMax 5, which disables
    // the command.
    CHARRANGE cr{};
    SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    pCmdUI->Enable(cr.cpMin != cr.cpMax);
}
void CEditView::OnUpdateNeedClip(CCmdUI* pCmdUI) { pCmdUI->Enable(static_cast<BOOL>(SendMessage(EM_CANPASTE))); }
void CEditView::OnUpdateNeedText(CCmdUI* pCmdUI) { pCmdUI->Enable(GetBufferLength() != 0); }
void CEditView::OnUpdateEditUndo(CCmdUI* pCmdUI) { pCmdUI->Enable(static_cast<BOOL>(SendMessage(EM_CANUNDO))); }
