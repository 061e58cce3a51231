// The form view: a view whose window is a child dialog made from a template.
#include <afxext.h>

#include <ntx_res_views.h>

namespace {

// Makes the dialog window (controls, fonts, WM_INITDIALOG, the template's
// item lists) with the layer's own dialog code, then hands it over.
class FormMaker : public CDialog {
public:
    BOOL Make(const res::Dialog& t, HWND parent) { return CreateFromTemplate(t, parent, false); }
    WNDPROC Super() const { return m_pfnSuper; }
    // The dialog code's initial focus and data pass are the view's business.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        return FALSE;
    }
    void OnOK() override {}
    void OnCancel() override {}
    void PostNcDestroy() override {}
};

}  // namespace

IMPLEMENT_DYNAMIC(CFormView, CView)

BEGIN_MESSAGE_MAP(CFormView, CView)
    ON_WM_PAINT()
END_MESSAGE_MAP()

CFormView::CFormView(UINT nIDTemplate) : m_lpszTemplateName(MAKEINTRESOURCE(nIDTemplate)), m_nIDHelp(nIDTemplate) {}
CFormView::CFormView(LPCSTR lpszTemplateName) : m_lpszTemplateName(lpszTemplateName) {}
CFormView::~CFormView() = default;

BOOL CFormView::Create(LPCSTR, LPCSTR, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID, void* pContext) {
    res::Dialog t;
    if (!m_lpszTemplateName || !AfxFindDialogTemplate(m_lpszTemplateName, &t)) {
        TRACE("CFormView: no dialog template\n");
        PostNcDestroy();  // as a view that cannot be made
        return FALSE;
    }
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | DS_CENTER | DS_MODALFRAME)) |
              WS_CHILD;
    t.exStyle = 0;
    FormMaker maker;
    if (!maker.Make(t, pParentWnd ? pParentWnd->m_hWnd : NULL)) {
        PostNcDestroy();
        return FALSE;
    }
    HWND h = maker.Detach();
    Attach(h);
    m_pfnSuper = maker.Super();
    ::SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(nID));
    ::SetWindowLong(h, GWL_STYLE, ::GetWindowLong(h, GWL_STYLE) | static_cast<LONG>(dwStyle & (WS_BORDER | WS_DISABLED)));
    ::MoveWindow(h, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    auto* ctx = static_cast<CCreateContext*>(pContext);
    if (ctx && ctx->m_pCurrentDoc) ctx->m_pCurrentDoc->AddView(this);
    if (dwStyle & WS_VISIBLE) ShowWindow(SW_SHOW);
    return TRUE;
}

void CFormView::OnInitialUpdate() {
    if (!UpdateData(FALSE)) TRACE("CFormView: UpdateData(FALSE) failed\n");
    CView::OnInitialUpdate();
}

void CFormView::OnDraw(CDC*) {}

// The dialog procedure paints the background; the controls draw themselves.
void CFormView::OnPaint() { Default(); }

BOOL CFormView::PreTranslateMessage(MSG* pMsg) {
    if (CView::PreTranslateMessage(pMsg)) return TRUE;
    // The dialog keys of the form's controls.
    if ((pMsg->message == WM_KEYDOWN || pMsg->message == WM_CHAR) && m_hWnd &&
        (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)))
        return ::IsDialogMessage(m_hWnd, pMsg);
    return FALSE;
}
