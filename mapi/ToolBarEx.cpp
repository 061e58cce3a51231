// CToolBarEx: flat painting, hot tracking and the owner's custom-draw
// notices over the window layer's tool bar control.
#include "ToolBarEx.h"

// Paints the tool bar in place of the control and keeps the state that painting needs. Size and
// image-list messages go to the control first and are then mirrored into cached sizes and image
// offsets; the system colours are cached too. Mouse moves pick the hot button and restart a timer,
// which drops it once the pointer has gone. Both only invalidate rectangles; OnPaint turns the
// cached state into pixels and consults the owner through a custom-draw record that lives for one
// paint.
IMPLEMENT_DYNAMIC(CToolBarEx, CToolBar)

BEGIN_MESSAGE_MAP(CToolBarEx, CToolBar)
    ON_WM_PAINT()
    ON_MESSAGE(WM_SYSCOLORCHANGE, OnSysColorChange)
    ON_WM_MOUSEMOVE()
    ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
    ON_WM_TIMER()
    ON_WM_CREATE()
    ON_MESSAGE(TB_SETBUTTONSIZE, OnSetButtonSize)
    ON_MESSAGE(TB_SETBITMAPSIZE, OnSetBitmapSize)
    ON_MESSAGE(TB_SETIMAGELIST, OnSetImageList)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------
// Custom draw.

CToolBarCustomDraw::CToolBarCustomDraw(CToolBarEx* pBar, CDC* pDC) : m_pBar(pBar) {
    m_nmcd.hdr.hwndFrom = pBar->m_hWnd;
    m_nmcd.hdr.idFrom = static_cast<UINT_PTR>(pBar->GetDlgCtrlID());
    m_nmcd.hdr.code = NM_CUSTOMDRAW;
    m_nmcd.hdc = pDC ? pDC->m_hDC : NULL;
    // An owner that was not recorded or is already destroyed leaves m_pOwner null. Notify then
    // returns 0 and painting goes on with the defaults.
    m_pOwner = ::IsWindow(pBar->m_hWndOwner) ? CWnd::FromHandle(pBar->m_hWndOwner) : NULL;
}

// One record serves the whole paint: stage, rectangle, id and state are overwritten here, while
// the header and device context stay from the constructor. SendMessage waits for the answer, so
// the record may live on the caller's stack.
LRESULT CToolBarCustomDraw::Notify(DWORD dwStage, const RECT* pItem, UINT nItemID, UINT nItemState) {
    m_nmcd.dwDrawStage = dwStage;
    m_nmcd.rc = pItem ? *pItem : RECT{0, 0, 0, 0};
    m_nmcd.dwItemSpec = nItemID;
    m_nmcd.uItemState = nItemState;
    m_nmcd.lItemlParam = 0;
    if (!m_pOwner) return 0;
    return m_pOwner->SendMessage(WM_NOTIFY, m_nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&m_nmcd));
}

// ---------------------------------------------------------------------------
// The bar.

CToolBarEx::CToolBarEx() { ReadColors(); }

CToolBarEx::~CToolBarEx() = default;

void CToolBarEx::ReadColors() {
    m_clrFace = ::GetSysColor(COLOR_BTNFACE);
    m_clrHighlight = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    m_clrShadow = ::GetSysColor(COLOR_BTNSHADOW);
}

void CToolBarEx::ComputeImageOffsets() {
    // With the default 23x22 button and 16x15 image this gives (23 - 16) / 2 = 3 and (22 - 15) / 2
    // = 3. The offsets stay 0 until a size or image-list message is accepted.
    m_nImageOffsetX = (m_sizeButton.cx - m_sizeImage.cx) / 2;
    m_nImageOffsetY = (m_sizeButton.cy - m_sizeImage.cy) / 2;
}

int CToolBarEx::OnCreate(LPCREATESTRUCT lpcs) {
    if (Default() == -1) return -1;
    m_hWndOwner = lpcs->hwndParent;
    return 0;
}

LRESULT CToolBarEx::OnSysColorChange(WPARAM, LPARAM) {
    Default();
    ReadColors();
    return 0;
}

LRESULT CToolBarEx::OnSetButtonSize(WPARAM, LPARAM lParam) {
    LRESULT ok = Default();
    // A size the control refuses must not reach the cache, or images would be centred for buttons
    // of another size.
    if (ok) {
        m_sizeButton = CSize(LOWORD(lParam), HIWORD(lParam));
        ComputeImageOffsets();
    }
    return ok;
}

LRESULT CToolBarEx::OnSetBitmapSize(WPARAM, LPARAM lParam) {
    LRESULT ok = Default();
    if (ok) {
        m_sizeImage = CSize(LOWORD(lParam), HIWORD(lParam));
        ComputeImageOffsets();
    }
    return ok;
}

// An image list given to the bar sets its image size (as the control does).
LRESULT CToolBarEx::OnSetImageList(WPARAM, LPARAM lParam) {
    LRESULT old = Default();
    int cx = 0, cy = 0;
    // A null list, or one whose icon size cannot be read, keeps the previous image size.
    if (lParam && ImageList_GetIconSize(reinterpret_cast<HIMAGELIST>(lParam), &cx, &cy)) {
        m_sizeImage = CSize(cx, cy);
        ComputeImageOffsets();
    }
    return old;
}

BOOL CToolBarEx::LoadBitmap(UINT nIDResource) {
    if (!CToolBar::LoadBitmap(nIDResource)) return FALSE;
    m_nBitmapID = nIDResource;
    return TRUE;
}

// Pair each call with ReleaseImageList, which uses the flag set here to tell the control's own
// list from one built for this paint.
HIMAGELIST CToolBarEx::GetImageList() {
    m_bTempImageList = FALSE;
    auto list = reinterpret_cast<HIMAGELIST>(SendMessage(TB_GETIMAGELIST));
    if (list || !m_nBitmapID) return list;
    // A masked list of the bitmap's images, the face colour transparent.
    CImageList temp;
    if (!temp.Create(m_nBitmapID, m_sizeImage.cx, 1, m_clrFace)) return NULL;
    temp.SetBkColor(m_clrFace);
    m_bTempImageList = TRUE;
    // Detach passes the handle to the caller; otherwise temp's destructor would destroy the list
    // on return.
    return temp.Detach();
}

void CToolBarEx::ReleaseImageList(HIMAGELIST hList) {
    if (hList && m_bTempImageList) ImageList_Destroy(hList);
    m_bTempImageList = FALSE;
}

void CToolBarEx::Draw3dRect(CDC* pDC, int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
    // The top and left edges stop one pixel short, so the top-right and bottom-left corners take
    // the second colour. With cx = 2, as for a separator, each colour gets one column above the
    // last row.
    pDC->FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
    pDC->FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
    pDC->FillSolidRect(x + cx - 1, y, 1, cy, clrBottomRight);
    pDC->FillSolidRect(x, y + cy - 1, cx, 1, clrBottomRight);
}

void CToolBarEx::DrawSeparator(CDC* pDC, const CRect& rc) {
    if (rc.Width() > MAX_SEPARATOR_WIDTH) return;
    bool horizontal = (m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0;
    if (horizontal) {
        // Centres the two-pixel line: for rc.left 100 and rc.right 108, x is 103 and columns 103
        // and 104 are painted.
        int x = (rc.left + rc.right) / 2 - 1;
        Draw3dRect(pDC, x, rc.top, 2, rc.Height(), m_clrShadow, m_clrHighlight);
    } else {
        Draw3dRect(pDC, rc.left - m_sizeButton.cx, rc.bottom + 1, m_sizeButton.cx, 2, m_clrShadow, m_clrHighlight);
    }
}

// The disabled look: every pixel of the button that is neither face nor
// highlight colour becomes the shadow colour, the rest the face colour. The
// mask is built white where the image is and black elsewhere, which is the
// source the raster operation 0xE20746 (source ? pattern : destination)
// needs with the shadow brush as pattern.
void CToolBarEx::DrawDisabled(CDC* pDC, const CRect& rc) {
    int w = rc.Width(), h = rc.Height();
    if (w <= 0 || h <= 0) return;
    CDC mem;
    if (!mem.CreateCompatibleDC(pDC)) return;
    CBitmap mask;
    if (!mask.CreateCompatibleBitmap(pDC, w, h)) return;
    CBitmap* old = mem.SelectObject(&mask);
    mem.FillSolidRect(0, 0, w, h, RGB(0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // GetPixel returns 0xFFFFFFFF for a point outside the clipping region; such pixels
            // stay black in the mask.
            COLORREF c = pDC->GetPixel(rc.left + x, rc.top + y);
            if (c != m_clrFace && c != m_clrHighlight && c != 0xFFFFFFFF) mem.SetPixel(x, y, RGB(255, 255, 255));
        }
    // This fill must follow the mask loop, because it wipes the pixels the loop reads.
    pDC->FillSolidRect(rc, m_clrFace);
    CBrush shadow(m_clrShadow);
    CBrush* oldBrush = pDC->SelectObject(&shadow);
    COLORREF oldBk = pDC->SetBkColor(RGB(0, 0, 0));
    COLORREF oldText = pDC->SetTextColor(RGB(255, 255, 255));
    pDC->BitBlt(rc.left, rc.top, w, h, &mem, 0, 0, 0x00E20746);
    pDC->SetBkColor(oldBk);
    pDC->SetTextColor(oldText);
    pDC->SelectObject(oldBrush);
    mem.SelectObject(old);
}

void CToolBarEx::OnPaint() {
    HIMAGELIST list = GetImageList();
    // This choice and the GetUpdateRect call below must come before CPaintDC. Its BeginPaint
    // validates the update region, which would leave the control nothing to paint and the query an
    // empty rectangle.
    if (!m_bFlat || !list) {
        ReleaseImageList(list);
        Default();
        return;
    }
    CRect update;
    if (!::GetUpdateRect(m_hWnd, &update, FALSE) || update.IsRectEmpty()) {
        ReleaseImageList(list);
        return;
    }
    CPaintDC dc(this);
    dc.FillSolidRect(update, m_clrFace);

    CToolBarCustomDraw cd(this, &dc);
    cd.m_lPrePaint = cd.Notify(CDDS_PREPAINT);

    int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    for (int i = 0; i < n; ++i) {
        CRect rc;
        GetItemRect(i, &rc);
        UINT id = 0, style = 0;
        int image = 0;
        GetButtonInfo(i, id, style, image);
        if (style & TBBS_HIDDEN) continue;
        if (style & TBBS_SEPARATOR) {
            // Separators are drawn ahead of the update test because the vertical form paints
            // outside rc; the paint DC clips the rest.
            DrawSeparator(&dc, rc);
            continue;
        }
        CRect meet;
        if (!meet.IntersectRect(&rc, &update)) continue;
        BOOL enabled = SendMessage(TB_ISBUTTONENABLED, id) != 0;
        BOOL checked = (style & (TBBS_CHECKED | TBBS_INDETERMINATE)) != 0;
        // Items are announced only if the pre-paint answer asked for it. CDRF_SKIPDEFAULT leaves
        // the whole button to the owner, and no item post-paint notice follows.
        if (cd.m_lPrePaint & CDRF_NOTIFYITEMDRAW) {
            UINT state = (enabled ? 0 : CDIS_DISABLED) | (checked ? CDIS_CHECKED : 0);
            cd.m_lItemPaint = cd.Notify(CDDS_ITEMPREPAINT, &rc, id, state);
            if (cd.m_lItemPaint & CDRF_SKIPDEFAULT) continue;
        } else {
            cd.m_lItemPaint = 0;
        }
        dc.FillSolidRect(rc, m_clrFace);
        if (checked)
            Draw3dRect(&dc, rc.left, rc.top, rc.Width(), rc.Height(), m_clrShadow, m_clrHighlight);
        else if (enabled && i == m_nHotButton)
            Draw3dRect(&dc, rc.left, rc.top, rc.Width(), rc.Height(), m_clrHighlight, m_clrShadow);
        else if (enabled)
            Draw3dRect(&dc, rc.left, rc.top, rc.Width(), rc.Height(), m_clrFace, m_clrFace);
        int shift = checked ? 1 : 0;
        ImageList_Draw(list, image, dc.m_hDC, rc.left + m_nImageOffsetX + shift, rc.top + m_nImageOffsetY + shift,
                       ILD_TRANSPARENT);
        // DrawDisabled reads the button back from the device context, so the image must already be
        // there.
        if (!enabled) DrawDisabled(&dc, rc);
        if (cd.m_lItemPaint & CDRF_NOTIFYPOSTPAINT) cd.Notify(CDDS_ITEMPOSTPAINT, &rc, id, 0);
    }
    ReleaseImageList(list);
    if (cd.m_lPrePaint & CDRF_NOTIFYPOSTPAINT) cd.Notify(CDDS_POSTPAINT);
}

void CToolBarEx::InvalidateButton(int nIndex) {
    if (nIndex < 0) return;
    CRect rc;
    GetItemRect(nIndex, &rc);
    InvalidateRect(&rc, FALSE);
}

void CToolBarEx::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_bFlat) {
        CRect client;
        GetClientRect(&client);
        m_bPointerInside = client.PtInRect(point);
        int old = m_nHotButton;
        m_nHotButton = -1;
        int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
        for (int i = 0; i < n; ++i) {
            UINT id = 0, style = 0;
            int image = 0;
            GetButtonInfo(i, id, style, image);
            if (style & (TBBS_SEPARATOR | TBBS_HIDDEN)) continue;
            if (!SendMessage(TB_ISBUTTONENABLED, id)) continue;
            CRect rc;
            GetItemRect(i, &rc);
            if (rc.PtInRect(point)) {
                m_nHotButton = i;
                if (i != old) InvalidateButton(i);
                break;
            }
        }
        // Only a change repaints: going from button 2 to 3 invalidates both, moving within button
        // 2 invalidates neither.
        if (old >= 0 && old != m_nHotButton) InvalidateButton(old);
        if (m_nTimer) KillTimer(m_nTimer);
        m_nTimer = SetTimer(HOT_TIMER, HOT_TIMER_MS, NULL);
    }
    Default();
}

LRESULT CToolBarEx::OnMouseLeave(WPARAM, LPARAM) {
    m_bPointerInside = FALSE;
    return Default();
}

void CToolBarEx::OnTimer(UINT_PTR nIDEvent) {
    if (!m_bFlat || nIDEvent != HOT_TIMER || m_nHotButton < 0) {
        CToolBar::OnTimer(nIDEvent);
        return;
    }
    // The pointer is over the bar while its moves say so (until the bar's
    // WM_MOUSELEAVE) and the pointer position lies in the bar's rectangle.
    POINT pt{0, 0};
    CRect bar;
    GetWindowRect(&bar);
    // If the cursor position cannot be read, the moves alone decide and the button stays hot.
    // After WM_MOUSELEAVE the position is not consulted.
    if (m_bPointerInside && (!::GetCursorPos(&pt) || bar.PtInRect(pt))) return;
    InvalidateButton(m_nHotButton);
    m_nHotButton = -1;
    KillTimer(m_nTimer);
    m_nTimer = 0;
}

void CToolBarEx::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) {
    if (!m_bFlat) {
        CToolBar::OnUpdateCmdUI(pTarget, bDisableIfNoHndler);
        return;
    }
    int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    m_arrStyles.SetSize(n);
    // The base class may change styles while it updates the commands. This snapshot lets the loop
    // below repaint only the buttons that really changed.
    for (int i = 0; i < n; ++i) m_arrStyles[i] = GetButtonStyle(i);
    CToolBar::OnUpdateCmdUI(pTarget, bDisableIfNoHndler);
    for (int i = 0; i < n && i < static_cast<int>(SendMessage(TB_BUTTONCOUNT)); ++i) {
        if (GetButtonStyle(i) == m_arrStyles[i]) continue;
        CRect rc;
        GetItemRect(i, &rc);
        InvalidateRect(&rc, TRUE);
    }
}
