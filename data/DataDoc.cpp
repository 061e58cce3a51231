// CModaraDoc and CModaraView: the terminal's document and view host.
#include "DataDoc.h"

#include "ModaraTapi.h"
#include "TermScreenDriver.h"
#include "TermView.h"

namespace {
// Null until SetModaraViewHook is called; OnInitialUpdate tests it first, so a view also works
// with no hook set.
ModaraViewHook g_viewHook = nullptr;

}  // namespace

// Hands back the previous hook so that the caller can put it back later. Passing null turns the
// notification off.
ModaraViewHook SetModaraViewHook(ModaraViewHook hook) {
    ModaraViewHook old = g_viewHook;
    g_viewHook = hook;
    return old;
}

IMPLEMENT_DYNCREATE(CModaraDoc, CDocument)

BOOL CModaraDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

// Shared by all views. Ctl() dereferences it without a test, so it must point to a live controller
// as long as a view exists.
CConnectionController* CModaraView::s_pController = &g_Controller;

IMPLEMENT_DYNCREATE(CModaraView, CScrollView)

BEGIN_MESSAGE_MAP(CModaraView, CScrollView)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_WM_RBUTTONDOWN()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_TERM_SCROLLBARS, OnScrollBars)
    ON_MESSAGE(WM_TERM_SCROLLSIZES, OnScrollSizes)
    ON_MESSAGE(WM_TERM_SENDKEY, OnSendKey)
    ON_MESSAGE(WM_VIEW_CLEAR, OnClearScreen)
    ON_MESSAGE(WM_VIEW_SETCURSOR, OnSetCursor)
END_MESSAGE_MAP()

CModaraView::CModaraView() = default;

// The controller's pointer is cleared before the driver is deleted, and only when it still names
// this view's driver, so one installed by another view stays. The terminal's window goes before
// its C++ object; m_hWnd is already null when the window was destroyed earlier.
CModaraView::~CModaraView() {
    if (s_pController->m_pScreenDriver == m_pDriver) s_pController->m_pScreenDriver = nullptr;
    delete m_pDriver;
    if (m_pTermWnd && m_pTermWnd->m_hWnd) m_pTermWnd->DestroyWindow();
    delete m_pTermWnd;
}

// Returning -1 makes the window creation fail; the destructor then frees whatever was allocated.
// The driver comes last because it needs the finished terminal window, and the controller does not
// get it until OnInitialUpdate.
int CModaraView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CScrollView::OnCreate(lpcs) == -1) return -1;
    GetClientRect(&m_rcClient);
    m_pTermWnd = new CTermView(Ctl());
    if (!m_pTermWnd->CreateTerm(this)) return -1;
    m_pTermWnd->ShowWindow(SW_SHOW);
    m_pTermWnd->UpdateWindow();
    m_pTermWnd->SetFocus();
    m_pDriver = new CTermScreenDriver(Ctl());
    m_pDriver->m_pTermView = m_pTermWnd;
    return 0;
}

// The order matters: the hook has seen the view and the controller has its screen driver before
// FirstOpen, which may start the reader.
void CModaraView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    if (g_viewHook) g_viewHook(this);
    if (CDocument* doc = GetDocument()) doc->SetTitle("");
    Ctl().m_pScreenDriver = m_pDriver;
    FirstOpen();
    // Text-mode sizes until the terminal tells its own: twice the screen,
    // page half the total, line a hundredth of it.
    CSize total(m_pTermWnd ? m_pTermWnd->m_rcWindow.Width() * 2 : 0, m_pTermWnd ? m_pTermWnd->m_rcWindow.Height() * 2 : 0);
    // A terminal of 640 by 400 gives a total of 1280 by 800, a page of 640 by 400 and a line of 12
    // by 8, as the division drops the fraction.
    SetScrollSizes(MM_TEXT, total, CSize(total.cx / 2, total.cy / 2), CSize(total.cx / 100, total.cy / 100));
    if (m_pTermWnd) m_pTermWnd->Layout();
}

// TAPI is started here just to list the lines and is stopped again at once; the Dialing dialog
// starts it anew when it places a call.
void CModaraView::FirstOpen() {
    CConnectionController& c = Ctl();
    if (StartTapi()) {
        if (ListDataLines() && g_Tapi.nLineCount > 0) {
            c.m_bTapiMode = 1;
            // The index counts from zero, so three lines select number 2.
            g_Tapi.nSelectedLine = g_Tapi.nLineCount - 1;
        }
        StopTapi();
        return;
    }
    if (c.OpenWithMessage() && c.ResetModem()) c.StartReader();
}

// Each pass grows the rectangle by one pixel and draws a ring, so the first table row lies next to
// the terminal and the last outermost. A terminal at (10,10)-(110,60) gets its first ring at
// (9,9)-(111,61) and its fourth at (6,6)-(114,64).
void CModaraView::OnDraw(CDC* pDC) {
    if (!m_pTermWnd || !m_pTermWnd->m_hWnd) return;
    CRect rc = m_pTermWnd->m_rcWindow;
    static const COLORREF kEdges[4][2] = {
        {RGB(0, 0, 0), RGB(255, 255, 255)},
        {RGB(128, 128, 128), RGB(192, 192, 192)},
        {RGB(192, 192, 192), RGB(128, 128, 128)},
        {RGB(255, 255, 255), RGB(0, 0, 0)},
    };
    for (const auto& e : kEdges) {
        rc.InflateRect(1, 1);
        pDC->FillSolidRect(rc.left, rc.top, rc.Width(), 1, e[0]);
        pDC->FillSolidRect(rc.left, rc.top, 1, rc.Height(), e[0]);
        // The right and bottom edges of a CRect are exclusive, hence the -1. Being drawn second,
        // these two sides own the corners they share with the top and left.
        pDC->FillSolidRect(rc.right - 1, rc.top, 1, rc.Height(), e[1]);
        pDC->FillSolidRect(rc.left, rc.bottom - 1, rc.Width(), 1, e[1]);
    }
}

// The terminal gets a WM_SIZE with no dimensions in it, as a signal to adapt itself. The test
// covers sizes that arrive while no terminal window exists.
void CModaraView::OnSize(UINT nType, int cx, int cy) {
    CScrollView::OnSize(nType, cx, cy);
    GetClientRect(&m_rcClient);
    if (m_pTermWnd && m_pTermWnd->m_hWnd) m_pTermWnd->SendMessage(WM_SIZE, SIZE_RESTORED, 0);
}

void CModaraView::OnSetFocus(CWnd*) {
    if (m_pTermWnd && m_pTermWnd->m_hWnd) m_pTermWnd->SetFocus();
}

// The frame receives screen coordinates with x in the high word and y in the low one, the reverse
// of the usual mouse message: (100,50) arrives as 6553650. The comparison with this keeps a view
// without a parent from sending the message to itself.
void CModaraView::OnRButtonDown(UINT, CPoint point) {
    ClientToScreen(&point);
    CWnd* frame = GetParentFrame();
    if (!frame) frame = GetTopLevelParent();
    if (frame && frame->m_hWnd && frame != this)
        frame->SendMessage(WM_TERM_CONTEXTMENU, 0, static_cast<LPARAM>(point.x) * 65536 + point.y);
}

// Invalidating the whole view makes the border and background repaint too, not just the strip that
// scrolling uncovers.
void CModaraView::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
    Invalidate(TRUE);
    CScrollView::OnHScroll(nSBCode, nPos, pScrollBar);
}

void CModaraView::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
    Invalidate(TRUE);
    CScrollView::OnVScroll(nSBCode, nPos, pScrollBar);
}

// Each mode is undone from the user down to the resource: the call is dropped before TAPI stops,
// and the reader is stopped before the modem is detached and the port closed.
void CModaraView::OnDestroy() {
    CScrollView::OnDestroy();
    CConnectionController& c = Ctl();
    if (c.m_bTapiMode) {
        DropDataCall();
        StopTapi();
    } else {
        if (c.m_bReaderRunning) c.StopReader();
        c.DetachModem();
        c.Close();
    }
}

// The request is also kept in m_nScrollBars. A value other than 0, 1 or 2 hides both bars.
LRESULT CModaraView::OnScrollBars(WPARAM wParam, LPARAM) {
    m_nScrollBars = static_cast<int>(wParam);
    ShowScrollBar(SB_HORZ, wParam == 0 || wParam == 1);
    ShowScrollBar(SB_VERT, wParam == 0 || wParam == 2);
    return 0;
}

// Replaces the provisional sizes of OnInitialUpdate: the page is left to MFC's default and one
// line step is one character cell.
LRESULT CModaraView::OnScrollSizes(WPARAM, LPARAM) {
    if (!m_pTermWnd) return 0;
    SetScrollSizes(MM_TEXT, m_pTermWnd->m_rcWindow.Size(), sizeDefault,
                   CSize(m_pTermWnd->m_nCharWidth, m_pTermWnd->m_nCharHeight));
    return 0;
}

// Just the low byte is the key, so 0x141 sends 0x41. The lock is held until the handler returns,
// so the whole send runs under it.
LRESULT CModaraView::OnSendKey(WPARAM wParam, LPARAM) {
    CLinkLock lock(Ctl());
    Ctl().SendKey(static_cast<int>(wParam & 0xFF));
    return 0;
}

LRESULT CModaraView::OnClearScreen(WPARAM, LPARAM) {
    CLinkLock lock(Ctl());
    if (m_pDriver) m_pDriver->Clear();
    return 0;
}

// As in OnClearScreen, the link lock is taken before the driver is touched, and without a driver
// the message does nothing.
LRESULT CModaraView::OnSetCursor(WPARAM wParam, LPARAM lParam) {
    CLinkLock lock(Ctl());
    if (m_pDriver) m_pDriver->SetCursor(static_cast<int>(wParam), static_cast<int>(lParam));
    return 0;
}
