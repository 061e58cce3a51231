// The scroll view: window scroll bars over a total size, scrolling by
// ScrollWindow, the logical origin at the scroll position.
#include <afxext.h>

#include <algorithm>

IMPLEMENT_DYNAMIC(CScrollView, CView)

BEGIN_MESSAGE_MAP(CScrollView, CView)
    ON_WM_SIZE()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

const SIZE CScrollView::sizeDefault = {0, 0};

void CScrollView::SetScrollSizes(int mapMode, SIZE total, const SIZE& page, const SIZE& line) {
    (void)mapMode;
    m_nMapMode = MM_TEXT;  // the one mode of the layer
    m_totalLog = CSize(std::max<LONG>(total.cx, 0), std::max<LONG>(total.cy, 0));
    m_totalDev = m_totalLog;
    m_pageDev = CSize(page.cx > 0 ? page.cx : m_totalDev.cx / 10, page.cy > 0 ? page.cy : m_totalDev.cy / 10);
    m_lineDev = CSize(line.cx > 0 ? line.cx : m_pageDev.cx / 10, line.cy > 0 ? line.cy : m_pageDev.cy / 10);
    if (m_lineDev.cx <= 0) m_lineDev.cx = 1;
    if (m_lineDev.cy <= 0) m_lineDev.cy = 1;
    // The sizes may be set before the window exists; OnSize() then sets up the bars.
    if (m_hWnd) {
        UpdateBars();
        Invalidate(TRUE);
    }
}

// A bar that is not shown counts as position 0, because its stored position survives hiding.
CPoint CScrollView::GetDeviceScrollPosition() const {
    DWORD style = m_hWnd ? static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE)) : 0;
    int x = (style & WS_HSCROLL) ? ::GetScrollPos(m_hWnd, SB_HORZ) : 0;
    int y = (style & WS_VSCROLL) ? ::GetScrollPos(m_hWnd, SB_VERT) : 0;
    return CPoint(x, y);
}

CPoint CScrollView::GetScrollPosition() const { return GetDeviceScrollPosition(); }

void CScrollView::GetDeviceScrollSizes(int& mapMode, SIZE& total, SIZE& page, SIZE& line) const {
    mapMode = m_nMapMode;
    total = m_totalDev;
    page = m_pageDev;
    line = m_lineDev;
}

void CScrollView::OnPrepareDC(CDC* pDC, void* pInfo) {
    CView::OnPrepareDC(pDC, pInfo);
    if (!pDC) return;
    pDC->SetMapMode(MM_TEXT);
    CPoint pos = GetDeviceScrollPosition();
    // The negative origin moves the content up and left: scrolled down by 120, logical y 120 lands
    // on the first row of the window.
    pDC->SetViewportOrg(-pos.x, -pos.y);
}

void CScrollView::ScrollToPosition(POINT pt) {
    CPoint now = GetDeviceScrollPosition();
    OnScrollBy(CSize(pt.x - now.x, pt.y - now.y), TRUE);
}

void CScrollView::UpdateBars() {
    // ShowScrollBar() and SetScrollInfo() can send WM_SIZE, which leads through OnSize() back to
    // this method; the flag ends that round at once.
    if (m_bInsideUpdate || !m_hWnd) return;
    m_bInsideUpdate = TRUE;
    CRect client;
    GetClientRect(&client);
    DWORD style = static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE));
    int bar = ::GetSystemMetrics(SM_CXVSCROLL);
    // The room with no bars at all, then what each bar takes.
    int w = client.Width() + ((style & WS_VSCROLL) ? bar : 0);
    int h = client.Height() + ((style & WS_HSCROLL) ? bar : 0);
    bool needH = m_totalDev.cx > w, needV = m_totalDev.cy > h;
    if (needV) w -= bar;
    if (needH) h -= bar;
    // One bar can make the other necessary. With a bar of 16, a total of 200 by 300 in a room of
    // 210 by 250 first needs only the vertical one; that leaves a width of 194, so the horizontal
    // one is needed too.
    if (!needH && m_totalDev.cx > w) {
        needH = true;
        h -= bar;
    }
    if (!needV && m_totalDev.cy > h) {
        needV = true;
        w -= bar;
    }
    CPoint pos = GetDeviceScrollPosition();
    CPoint want(needH ? std::clamp<LONG>(pos.x, 0, std::max(0L, static_cast<long>(m_totalDev.cx - w))) : 0,
                needV ? std::clamp<LONG>(pos.y, 0, std::max(0L, static_cast<long>(m_totalDev.cy - h))) : 0);
    // A window that grows while at the end must pull the content back. With a total of 1000 at
    // position 800, a height going from 200 to 300 allows only 700, so the pixels move down by
    // 100.
    if (want != pos) ::ScrollWindow(m_hWnd, pos.x - want.x, pos.y - want.y, NULL, NULL);
    ::ShowScrollBar(m_hWnd, SB_HORZ, needH);
    ::ShowScrollBar(m_hWnd, SB_VERT, needV);
    if (needH) {
        // With max at total - 1 and the page at the visible size, the last position is total - w,
        // the same bound that want was clamped to.
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(m_totalDev.cx) - 1,
                      static_cast<UINT>(std::max(w, 0)), static_cast<int>(want.x), 0};
        ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    }
    if (needV) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, static_cast<int>(m_totalDev.cy) - 1,
                      static_cast<UINT>(std::max(h, 0)), static_cast<int>(want.y), 0};
        ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    }
    m_bInsideUpdate = FALSE;
}

void CScrollView::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    UpdateBars();
}

void CScrollView::OnHScroll(UINT code, UINT pos, CScrollBar* pScrollBar) {
    if (pScrollBar) return;  // a scroll bar control's message is not the view's
    ScrollBar(SB_HORZ, code, pos, TRUE);
}

void CScrollView::OnVScroll(UINT code, UINT pos, CScrollBar* pScrollBar) {
    if (pScrollBar) return;
    ScrollBar(SB_VERT, code, pos, TRUE);
}

BOOL CScrollView::OnScroll(UINT code, UINT pos, BOOL doScroll) {
    // The horizontal code in the low byte, the vertical one in the high byte
    // (0xFF: that bar did not move).
    BOOL moved = FALSE;
    if (LOBYTE(code) != 0xFF) moved |= ScrollBar(SB_HORZ, LOBYTE(code), pos, doScroll);
    if (HIBYTE(code) != 0xFF) moved |= ScrollBar(SB_VERT, HIBYTE(code), pos, doScroll);
    return moved;
}

BOOL CScrollView::ScrollBar(int nBar, UINT code, UINT pos, BOOL doScroll) {
    bool vert = nBar == SB_VERT;
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    if (!::GetScrollInfo(m_hWnd, nBar, &si)) return FALSE;
    int now = si.nPos, limit = GetScrollLimit(nBar);
    int page = static_cast<int>(vert ? m_pageDev.cy : m_pageDev.cx);
    int line = static_cast<int>(vert ? m_lineDev.cy : m_lineDev.cx);
    int want = now;
    switch (code) {
    case SB_TOP: want = 0; break;
    case SB_BOTTOM: want = limit; break;
    case SB_LINEUP: want = now - line; break;
    case SB_LINEDOWN: want = now + line; break;
    case SB_PAGEUP: want = now - page; break;
    case SB_PAGEDOWN: want = now + page; break;
    case SB_THUMBTRACK:
    // Both codes read the track position that the bar stored during the drag.
    case SB_THUMBPOSITION: want = si.nTrackPos; break;
    // Codes that move nothing, such as SB_ENDSCROLL, end here.
    default: return FALSE;
    }
    (void)pos;  // 16 bits only: the track position is taken whole above
    // A step past the end is shortened: a page of 100 from 790 with limit 800 moves by 10.
    want = std::clamp(want, 0, std::max(limit, 0));
    return OnScrollBy(vert ? CSize(0, want - now) : CSize(want - now, 0), doScroll);
}

// With doScroll FALSE it only tells whether a scroll would move anything. The result is clamped
// here as well, because ScrollToPosition() passes its distance unchecked.
BOOL CScrollView::OnScrollBy(CSize size, BOOL doScroll) {
    DWORD style = static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE));
    CPoint now = GetDeviceScrollPosition();
    int x = (style & WS_HSCROLL) ? std::clamp<int>(now.x + size.cx, 0, std::max(GetScrollLimit(SB_HORZ), 0)) : 0;
    int y = (style & WS_VSCROLL) ? std::clamp<int>(now.y + size.cy, 0, std::max(GetScrollLimit(SB_VERT), 0)) : 0;
    if (x == now.x && y == now.y) return FALSE;
    if (doScroll) {
        ::ScrollWindow(m_hWnd, now.x - x, now.y - y, NULL, NULL);
        // The position follows the pixels: going down by 40 shifts them by -40, and the uncovered
        // strip is only marked for painting. OnPrepareDC() then reads the new position when that
        // strip is painted.
        if (x != now.x) ::SetScrollPos(m_hWnd, SB_HORZ, x, TRUE);
        if (y != now.y) ::SetScrollPos(m_hWnd, SB_VERT, y, TRUE);
    }
    return TRUE;
}
