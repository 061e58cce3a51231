/*
 * Paints small dialler controls from resource bitmaps and system colours. The setters for text
 * colour, lamp and counters store their state and call RedrawNow on request, so that the drawing
 * code reads the state back at once. Button pictures pass through DialLoadButtonBitmap, which
 * fixes the current system colours into the bitmap; their owners therefore keep the resource ID
 * and load again on WM_SYSCOLORCHANGE. The digit displays copy cells out of one strip bitmap,
 * choosing the source column by cell index. A missing bitmap means that less is drawn, not that an
 * error is raised.
 */
#include "DialCtrls.h"

#include <afxcmn.h>
#include <afxstate.h>
#include <windows.h>

#include <new>

#ifndef RT_BITMAP
#define RT_BITMAP MAKEINTRESOURCE(2)
#endif

namespace {

void RedrawNow(CWnd* pWnd) {
    // Without a window the call does nothing, so setters may run before creation. UpdateWindow
    // forces the paint before the return instead of waiting for the message loop.
    if (pWnd->GetSafeHwnd() == NULL) return;
    pWnd->Invalidate(TRUE);
    pWnd->UpdateWindow();
}

// The raised frame of a push button, or the sunken one while pushed.
void DrawPushFrame(CDC& dc, const CRect& rc, BOOL bPushed) {
    const COLORREF hi = ::GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF sh = ::GetSysColor(COLOR_BTNSHADOW);
    const COLORREF dk = ::GetSysColor(COLOR_3DDKSHADOW);
    const COLORREF lt = ::GetSysColor(COLOR_3DLIGHT);
    // The frame is two nested one-pixel rectangles. Draw3dRect takes the top-left colour first, so
    // swapping light and dark turns raised into sunken. The copy keeps the caller's rc whole for
    // centring the picture.
    CRect r = rc;
    if (bPushed) {
        dc.Draw3dRect(&r, dk, hi);
        r.DeflateRect(1, 1);
        dc.Draw3dRect(&r, sh, lt);
    } else {
        dc.Draw3dRect(&r, hi, dk);
        r.DeflateRect(1, 1);
        dc.Draw3dRect(&r, lt, sh);
    }
}

// A dotted focus frame.
void DrawDottedRect(CDC& dc, const CRect& rc) {
    // A small button can leave an inverted rectangle after DeflateRect. With only the width empty,
    // the second loop would still draw dots.
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    const COLORREF c = ::GetSysColor(COLOR_BTNTEXT);
    for (int x = rc.left; x < rc.right; x += 2) {
        dc.SetPixel(x, rc.top, c);
        dc.SetPixel(x, rc.bottom - 1, c);
    }
    for (int y = rc.top; y < rc.bottom; y += 2) {
        dc.SetPixel(rc.left, y, c);
        dc.SetPixel(rc.right - 1, y, c);
    }
}

void FrameBlack(CDC& dc, CRect& rc) {
    // The caller's rectangle shrinks as well, so whatever it draws next lies inside the black
    // frame.
    dc.Draw3dRect(&rc, RGB(0, 0, 0), RGB(0, 0, 0));
    rc.DeflateRect(1, 1);
}

// Copies the bitmap centred in rc, moved by dx, dy.
void BlitCentred(CDC& dc, CBitmap& bitmap, const CRect& rc, int dx, int dy) {
    if (bitmap.GetSafeHandle() == NULL) return;
    BITMAP bm{};
    if (!bitmap.GetBitmap(&bm)) return;
    CDC mem;
    if (!mem.CreateCompatibleDC(&dc)) return;
    CBitmap* pOld = mem.SelectObject(&bitmap);
    // The picture is not scaled. A 16-pixel picture in a 40-pixel width starts 12 pixels in; one
    // of 30 in 20 starts at -5 and loses both edges to clipping.
    const int x = rc.left + (rc.Width() - bm.bmWidth) / 2 + dx;
    const int y = rc.top + (rc.Height() - bm.bmHeight) / 2 + dy;
    dc.BitBlt(x, y, bm.bmWidth, bm.bmHeight, &mem, 0, 0, SRCCOPY);
    // A bitmap can be selected into one memory DC at a time and cannot be deleted while selected,
    // so it is released before mem goes.
    mem.SelectObject(pOld);
}

}  // namespace

BOOL DialLoadButtonBitmap(CBitmap& bitmap, UINT nID, BOOL bText) {
    // Attach needs an empty object, and a reload must drop the old picture. After a failed load
    // the bitmap stays empty and BlitCentred draws nothing.
    bitmap.DeleteObject();
    COLORMAP map[4] = {
        {RGB(255, 255, 255), ::GetSysColor(COLOR_BTNHIGHLIGHT)},
        {RGB(192, 192, 192), ::GetSysColor(COLOR_BTNFACE)},
        {RGB(128, 128, 128), ::GetSysColor(COLOR_BTNSHADOW)},
        {RGB(0, 0, 0), ::GetSysColor(COLOR_BTNTEXT)},
    };
    LPCSTR name = MAKEINTRESOURCE(nID);
    HINSTANCE hInst = AfxFindResourceHandle(name, RT_BITMAP);
    // Black is the last entry of the map, so a count of 3 leaves it out and keeps black pixels out
    // of the mapping.
    HBITMAP h = ::NtxLoadMappedBitmap(hInst, name, map, bText ? 4 : 3);
    return h != NULL && bitmap.Attach(h);
}

// ---------------------------------------------------------------------------
// CColorStatic

CColorStatic::CColorStatic() : m_pBrush(new (std::nothrow) BrushRecord) {
    // A failed allocation gives NULL here instead of an exception; the other methods test for it.
    if (m_pBrush) {
        // The brush has the same colour as crBack, so the area around the text matches the
        // background behind the letters.
        m_pBrush->brush.CreateSolidBrush(RGB(0, 0, 0));
        m_pBrush->crText = RGB(0, 255, 0);
        m_pBrush->crBack = RGB(0, 0, 0);
    }
}

CColorStatic::~CColorStatic() {
    if (m_pBrush) m_pBrush->brush.DeleteObject();
    delete m_pBrush;
}

BOOL CColorStatic::SetTextColor(COLORREF crText, BOOL bRedraw) {
    if (m_pBrush == NULL) return FALSE;
    m_pBrush->crText = crText;
    if (bRedraw) RedrawNow(this);
    return TRUE;
}

BOOL CColorStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_CTLCOLORSTATIC && m_pBrush) {
        HDC hdc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(hdc, m_pBrush->crText);
        ::SetBkColor(hdc, m_pBrush->crBack);
        // The brush stays owned by the record. The static fills its background with it after this
        // call returns, so it has to live on.
        if (pResult) *pResult = reinterpret_cast<LRESULT>(static_cast<HBRUSH>(m_pBrush->brush));
        return TRUE;
    }
    return CStatic::OnChildNotify(message, wParam, lParam, pResult);
}

// ---------------------------------------------------------------------------
// CBitmapStatic

CBitmapStatic::CBitmapStatic() : m_nID(0) {}

BOOL CBitmapStatic::SetBitmap(UINT nID) {
    // The ID is stored before the load, so a load that failed is tried again at the next colour
    // change.
    m_nID = nID;
    return DialLoadButtonBitmap(m_bitmap, nID, FALSE);
}

LRESULT CBitmapStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The low five style bits hold the type of a static. An SS_OWNERDRAW one goes on to the base
    // class and is drawn through DrawItem.
    if (message == WM_PAINT && (GetStyle() & 0x1F) != SS_OWNERDRAW) {
        OnPaint();
        return 0;
    }
    if (message == WM_SYSCOLORCHANGE) {
        if (m_nID) SetBitmap(m_nID);
        Invalidate(TRUE);
    }
    return CStatic::WindowProc(message, wParam, lParam);
}

void CBitmapStatic::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (lpDIS == NULL || lpDIS->CtlType != ODT_STATIC) return;
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc(lpDIS->rcItem);
    pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
    BlitCentred(*pDC, m_bitmap, rc, 0, 0);
}

void CBitmapStatic::OnPaint() {
    // The paint DC is needed even when there is no bitmap: it validates the window, and without it
    // WM_PAINT would come again and again.
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    BlitCentred(dc, m_bitmap, rc, 0, 0);
}

// ---------------------------------------------------------------------------
// CBitmapPushButton

CBitmapPushButton::CBitmapPushButton() : m_nID(0) {}

BOOL CBitmapPushButton::SetBitmap(UINT nID) {
    m_nID = nID;
    return DialLoadButtonBitmap(m_bitmap, nID, TRUE);
}

LRESULT CBitmapPushButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOLORCHANGE) {
        if (m_nID) SetBitmap(m_nID);
        Invalidate(TRUE);
    }
    return CButton::WindowProc(message, wParam, lParam);
}

void CBitmapPushButton::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (lpDIS == NULL || lpDIS->CtlType != ODT_BUTTON) return;
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc(lpDIS->rcItem);
    const BOOL bFocus = (lpDIS->itemState & ODS_FOCUS) != 0;
    const BOOL bPushed = (lpDIS->itemState & ODS_SELECTED) != 0;
    pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
    // This comes before the push frame because it shrinks rc; the raised or sunken frame then fits
    // inside the black one.
    if (bFocus) FrameBlack(*pDC, rc);
    DrawPushFrame(*pDC, rc, bPushed);
    BlitCentred(*pDC, m_bitmap, rc, bPushed ? 2 : 0, bPushed ? 2 : 0);
    if (bFocus) {
        CRect rf = rc;
        // Two of the three pixels are the push frame, which leaves one pixel between it and the
        // dots.
        rf.DeflateRect(3, 3);
        DrawDottedRect(*pDC, rf);
    }
}

// ---------------------------------------------------------------------------
// CLedButton

CLedButton::CLedButton() : m_bLight(FALSE) {}

void CLedButton::SetLight(BOOL bOn, BOOL bRedraw) {
    m_bLight = bOn ? TRUE : FALSE;
    if (bRedraw) RedrawNow(this);
}

void CLedButton::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (lpDIS == NULL || lpDIS->CtlType != ODT_BUTTON) return;
    if ((lpDIS->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) == 0) return;
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc(lpDIS->rcItem);
    const BOOL bPushed = (lpDIS->itemState & ODS_SELECTED) != 0;
    pDC->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
    if (lpDIS->itemState & ODS_FOCUS) FrameBlack(*pDC, rc);
    DrawPushFrame(*pDC, rc, bPushed);
    CRect client;
    ::GetClientRect(lpDIS->hwndItem, &client);
    // The lamp moves two pixels down and right with the push. A 50 by 24 client gives
    // (4,4)-(14,20) at rest and (6,6)-(16,22) while pushed.
    const int off = bPushed ? 6 : 4;
    CRect lamp(off, off, off + client.Width() / 5, off + client.Height() - 8);
    pDC->Draw3dRect(&lamp, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
    lamp.DeflateRect(1, 1);
    pDC->FillSolidRect(&lamp, m_bLight ? (COLORREF)LAMP_ON : (COLORREF)LAMP_OFF);
}

// ---------------------------------------------------------------------------
// CDigitDisplay

CDigitDisplay::CDigitDisplay() : m_nFax(0), m_nVoice(0), m_nThird(0) {}

BOOL CDigitDisplay::Create(CWnd* pParent, UINT nID, int x, int y) {
    // Windows sends WM_LBUTTONDBLCLK only to classes with CS_DBLCLKS, and WindowProc relies on
    // that message.
    LPCSTR cls = AfxRegisterWndClass(CS_DBLCLKS);
    return CWnd::Create(cls, "", WS_CHILD | WS_VISIBLE, CRect(x, y, x + WIDTH, y + HEIGHT), pParent, nID);
}

void CDigitDisplay::SetValues(int nFax, int nVoice, int nThird, BOOL bRedraw) {
    if (nFax >= 0) m_nFax = nFax;
    if (nVoice >= 0) m_nVoice = nVoice;
    if (nThird >= 0) m_nThird = nThird;
    if (bRedraw) RedrawNow(this);
}

void CDigitDisplay::CellsOf(int v, int cells[3]) {
    const int hundreds = (v / 100) % 10;
    // Leading zeros become blanks: 7 gives blank, blank, 7 and 305 gives 3, 0, 5. From 1000 on the
    // zeros stay, so 1005 shows as 005 and not as a lone 5.
    cells[0] = (hundreds == 0 && v / 1000 == 0) ? CELL_BLANK : hundreds;
    const int tens = (v / 10) % 10;
    cells[1] = (tens == 0 && cells[0] == CELL_BLANK) ? CELL_BLANK : tens;
    cells[2] = v % 10;
}

LRESULT CDigitDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        // Passing -1 on makes the window creation fail, so no bitmaps are loaded for it.
        if (r == -1) return -1;
        m_bmCells.DeleteObject();
        m_bmBackground.DeleteObject();
        m_bmCells.LoadBitmap(IDB_CELLS);
        m_bmBackground.LoadBitmap(IDB_BACKGROUND);
        // The size is fixed to that of the background picture's blit, whatever rectangle the
        // window was created with.
        SetWindowPos(NULL, 0, 0, WIDTH, HEIGHT, SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER);
        return r;
    }
    case WM_DESTROY: {
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        m_bmCells.DeleteObject();
        m_bmBackground.DeleteObject();
        return r;
    }
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_LBUTTONDBLCLK:
        // The command is posted, so the main window handles it after this message has returned.
        if (CWnd* pMain = AfxGetMainWnd()) pMain->PostMessage(WM_COMMAND, 34053, 0);
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

void CDigitDisplay::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    CRect fill = rc;
    fill.right += 1;
    fill.bottom += 1;
    dc.FillSolidRect(&fill, ::GetSysColor(COLOR_BTNFACE));
    CDC mem;
    if (!mem.CreateCompatibleDC(&dc)) return;
    if (m_bmBackground.GetSafeHandle()) {
        CBitmap* pOld = mem.SelectObject(&m_bmBackground);
        dc.BitBlt(0, 0, WIDTH, HEIGHT, &mem, 0, 0, SRCCOPY);
        mem.SelectObject(pOld);
    }
    dc.Draw3dRect(&rc, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
    // The strip is selected once for both counters; DrawValue expects to find it in mem.
    if (m_bmCells.GetSafeHandle()) {
        CBitmap* pOld = mem.SelectObject(&m_bmCells);
        DrawValue(dc, mem, FAX_X, m_nFax);
        DrawValue(dc, mem, VOICE_X, m_nVoice);
        mem.SelectObject(pOld);
    }
}

void CDigitDisplay::DrawValue(CDC& dc, CDC& dcCells, int x, int nValue) {
    if (nValue < 0) nValue = 0;
    int cells[3];
    CellsOf(nValue, cells);
    // Digits stand 10 pixels apart and are 8 wide, so two pixels of background show between them.
    // At x 26 they start at 26, 36 and 46; the blank cell is copied from column 80.
    for (int i = 0; i < 3; ++i)
        dc.BitBlt(x + 10 * i, COUNT_Y, CELL_CX, CELL_CY, &dcCells, CELL_CX * cells[i], 0, SRCCOPY);
}

// ---------------------------------------------------------------------------
// CNumberDisplay

int CNumberDisplay::CellOf(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    switch (ch) {
    case ',': return 11;
    case '*': return 12;
    case '#': return 13;
    // Other characters, such as a leading '+', stay in the text but have no picture.
    default: return -1;
    }
}

void CNumberDisplay::Redraw() { RedrawNow(this); }

void CNumberDisplay::Append(LPCTSTR lpsz) {
    if (lpsz) m_strText += lpsz;
    Redraw();
}

void CNumberDisplay::Append(char ch) {
    if (ch != '\0') m_strText += ch;
    Redraw();
}

void CNumberDisplay::Backspace(int n) {
    const int len = m_strText.GetLength();
    if (len == 0) return;
    // Zero or a negative count other than -1 keeps the text: both branches are passed by.
    if (n == -1 || n >= len) m_strText.Empty();
    else if (n > 0) m_strText = m_strText.Left(len - n);
    Redraw();
}

void CNumberDisplay::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (lpDIS == NULL || lpDIS->CtlType != ODT_STATIC) return;
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc(lpDIS->rcItem);
    pDC->FillSolidRect(&rc, RGB(0, 0, 0));
    if (m_strText.IsEmpty() || m_bmCells.GetSafeHandle() == NULL) return;
    CDC mem;
    if (!mem.CreateCompatibleDC(pDC)) return;
    CBitmap* pOld = mem.SelectObject(&m_bmCells);
    // Drawing runs from the last character leftwards until no whole cell fits. A width of 45 gives
    // positions 35, 25, 15 and 5, so the newest four characters show.
    int x = rc.Width() - CELL_CX;
    for (int i = m_strText.GetLength() - 1; i >= 0 && x >= 0; --i) {
        const int cell = CellOf(m_strText[i]);
        // A skipped character does not move x, so it leaves no gap.
        if (cell < 0) continue;
        pDC->BitBlt(rc.left + x, rc.top, CELL_CX, CELL_CY, &mem, CELL_CX * cell, 0, SRCCOPY);
        x -= CELL_CX;
    }
    mem.SelectObject(pOld);
}
