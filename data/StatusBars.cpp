// The status bar, the modem status bar and the time bar.
#include "StatusBars.h"

#include "ModaraTapi.h"

#include <ntx_res.h>

#include <algorithm>
#include <cstdio>

#ifndef SS_SUNKEN
#define SS_SUNKEN 0x00001000L
#endif
#ifndef ANSI_VAR_FONT
#define ANSI_VAR_FONT 12
#endif

namespace {

// Both fonts are stock objects, which belong to the system, so callers use the handle without
// deleting it.
HFONT GuiFont() {
    HGDIOBJ f = ::GetStockObject(DEFAULT_GUI_FONT);
    if (!f) f = ::GetStockObject(ANSI_VAR_FONT);
    return static_cast<HFONT>(f);
}

const COLORREF kLampRed = RGB(255, 0, 0);
// The same grey as the one LoadLamps replaces with the button face. Lamps are filled after that
// replacement, so a dark lamp keeps this grey whatever the face colour is.
const COLORREF kLampGrey = RGB(192, 192, 192);

}  // namespace

// ===========================================================================
// Status bar.

BEGIN_MESSAGE_MAP(CDataStatusBar, CStatusBar)
    ON_WM_TIMER()
    ON_WM_RBUTTONDOWN()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CDataStatusBar::Create(CWnd* pParentWnd) {
    if (!CStatusBar::Create(pParentWnd, WS_CHILD | WS_VISIBLE | CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP, IDW_DATA_STATUSBAR))
        return FALSE;
    // The order must follow the PANE_ constants, since SetPane and the right-click test address
    // panes by position.
    static const UINT kPanes[PANE_COUNT] = {ID_SEPARATOR, 59147, 59146, 59143, 59145};
    if (!SetIndicators(kPanes, PANE_COUNT)) return FALSE;
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), FALSE);
    // The ten texts have consecutive resource IDs, so a text's index is its ID minus
    // IDS_SB_DISCONNECTED. Update and PortText rely on this, and new texts must keep the run
    // unbroken.
    for (int i = 0; i < 10; ++i) m_strTexts[i].LoadString(static_cast<UINT>(IDS_SB_DISCONNECTED + i));
    for (int i = PANE_CAPTURE; i < PANE_COUNT; ++i) SetPane(i, "");
    // Started last, so the texts are loaded before the first tick calls Update.
    SetTimer(STATUS_TIMER, STATUS_TIMER_MS, NULL);
    return TRUE;
}

void CDataStatusBar::OnDestroy() {
    KillTimer(STATUS_TIMER);
    CStatusBar::OnDestroy();
}

// Each pane as wide as its new text.
void CDataStatusBar::SetPane(int nIndex, const CString& text) {
    UINT id = 0, style = 0;
    int width = 0;
    // SetPaneInfo replaces ID, style and width together, so the first two are read here in order
    // to be passed back unchanged.
    GetPaneInfo(nIndex, id, style, width);
    int measured = 0;
    if (!text.IsEmpty()) {
        CClientDC dc(this);
        // Measuring must use the font given to the bar in Create, or the width would not match the
        // text drawn. The old font goes back before the device context is released.
        HGDIOBJ old = dc.SelectObject(static_cast<HGDIOBJ>(GuiFont()));
        measured = dc.GetTextExtent(text).cx;
        dc.SelectObject(old);
    }
    // Update runs on every tick, so the pane is resized only when its width differs. Empty text
    // measures 0 and closes the pane up.
    if (measured != width) SetPaneInfo(nIndex, id, style, measured);
    SetPaneText(nIndex, text);
}

CString CDataStatusBar::PortText() const {
    CConnectionController& c = m_controller;
    if (c.m_bTapiMode) {
        int i = g_Tapi.nSelectedLine;
        // The index must lie within both the line count and the fixed table. Otherwise the text is
        // empty and the pane shrinks to nothing.
        if (i < 0 || i >= g_Tapi.nLineCount || i >= TAPI_MAX_LINES) return CString();
        char name[TAPI_LINE_NAME + 1] = {};
        // The precision stops the copy after TAPI_LINE_NAME characters, even if the name fills its
        // field without a terminator.
        std::snprintf(name, sizeof name, "%.*s", TAPI_LINE_NAME, g_Tapi.lines[i].szLineName);
        return CString(name);
    }
    CString s;
    // Port 0 at 9600 baud with 8 data bits, parity N and 1 stop bit gives "1:9600-8-N-1" after the
    // leading text. The explicit loads are needed because an atomic object cannot be passed to a
    // variable argument list.
    s.Format("%s%d:%d-%d-%c-%d", static_cast<LPCSTR>(m_strTexts[IDS_SB_COM - IDS_SB_DISCONNECTED]), c.m_nComPort + 1,
             c.m_nPortBaud.load(), c.m_nPortDataBits.load(), c.m_chPortParity.load(), c.m_nPortStopBits.load());
    return s;
}

void CDataStatusBar::Update() {
    CConnectionController& c = m_controller;
    auto text = [&](UINT id) { return m_strTexts[id - IDS_SB_DISCONNECTED]; };
    // A closed port takes precedence over the online flag; an open port without that flag counts
    // as connected.
    SetPane(PANE_STATE, !c.m_bPortOpen ? text(IDS_SB_DISCONNECTED) : c.m_bOnline ? text(IDS_SB_ONLINE) : text(IDS_SB_CONNECTED));
    // The number is added to a text ID and ends up as an array index, so a value outside the known
    // range is shown as ANSI.
    int emulation = c.m_nEmulation >= EMU_ANSI && c.m_nEmulation <= EMU_TTY ? c.m_nEmulation : EMU_ANSI;
    SetPane(PANE_EMULATION, text(static_cast<UINT>(IDS_SB_EMU_ANSI + emulation)));
    SetPane(PANE_PORT, PortText());
    if (c.m_bCapture)
        SetPane(PANE_CAPTURE, text(IDS_SB_CAPTURE) + c.m_strCaptureName + " (ON)");
    else
        SetPane(PANE_CAPTURE, text(IDS_SB_CAPTURE_OFF));

    // exchange reads and clears the flag in one step, so a request is acted on once and one raised
    // at the same moment is not wiped out. The message is posted, so the download does not start
    // inside this timer call.
    if (c.m_bAutoDownloadSeen.exchange(0)) {
        if (CWnd* frame = Frame()) frame->PostMessage(WM_SB_START_DOWNLOAD);
    }
    // The hang-up is carried out here, on the bar's tick, for whoever set the flag. In TAPI mode
    // the call is dropped before TAPI is stopped; in port mode the controller hangs up.
    if (c.m_bHangUpRequest.exchange(0)) {
        c.m_bBusy = 0;
        if (c.m_bTapiMode) {
            DropDataCall();
            StopTapi();
        } else {
            c.HangUp();
        }
    }
}

void CDataStatusBar::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == STATUS_TIMER)
        Update();
    else
        CStatusBar::OnTimer(nIDEvent);
}

// Returns null unless the frame has a window, so callers test the result before sending to it.
CWnd* CDataStatusBar::Frame() const {
    CWnd* frame = GetDockingFrame();
    if (!frame) frame = GetParent();
    return frame && frame->m_hWnd ? frame : nullptr;
}

void CDataStatusBar::ShowPopup(int nPopup, CPoint screen) {
    CMenu menu;
    if (!menu.LoadMenu(IDR_STATUS_POPUPS)) return;
    CMenu* popup = menu.GetSubMenu(nPopup);
    // The popup belongs to the menu loaded above, which is destroyed on return. TrackPopupMenu
    // waits until the popup closes, and the chosen command goes to the frame as a posted message,
    // so nothing needs the menu afterwards.
    if (popup) popup->TrackPopupMenu(TPM_RIGHTBUTTON, screen.x, screen.y, Frame());
}

// A click outside every pane leaves the index at -1 and does nothing. Pane rectangles are in
// client coordinates, while a popup needs screen coordinates, hence the converted copy of the
// point.
void CDataStatusBar::OnRButtonDown(UINT, CPoint point) {
    int pane = -1;
    for (int i = 0; i < PANE_COUNT; ++i) {
        CRect rc;
        GetItemRect(i, &rc);
        if (rc.PtInRect(point)) {
            pane = i;
            break;
        }
    }
    CPoint screen = point;
    ClientToScreen(&screen);
    switch (pane) {
    case PANE_EMULATION: ShowPopup(0, screen); break;
    case PANE_PORT:
        if (CWnd* frame = Frame()) frame->SendMessage(WM_COMMAND, ID_SB_OPTIONS);
        break;
    case PANE_CAPTURE: ShowPopup(2, screen); break;
    default: break;
    }
}

// ===========================================================================
// Modem status bar.

BEGIN_MESSAGE_MAP(CModemStatusBar, CToolBar)
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CModemStatusBar::~CModemStatusBar() {
    // A bitmap cannot be deleted while it is selected into a device context, so the original one
    // goes back before the members are destroyed.
    if (m_dcLamps.m_hDC && m_pOldBitmap) m_dcLamps.SelectObject(m_pOldBitmap);
}

BOOL CModemStatusBar::Create(CWnd* pParentWnd) {
    const DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY |
                        CBRS_SIZE_DYNAMIC;
    if (!CToolBar::Create(pParentWnd, style, IDW_DATA_BARS)) return FALSE;
    const UINT one[1] = {IDW_DATA_BARS};
    if (!SetButtons(one, 1)) return FALSE;
    // A button must exceed its image by at least 7 pixels across and 6 down: 120 x 10 needs 127 x
    // 16, which 135 x 22 covers.
    SetSizes(CSize(135, 22), CSize(120, 10));
    if (!LoadLamps()) return FALSE;
    SetTimer(MODEMBAR_TIMER, MODEMBAR_TIMER_MS, NULL);
    return TRUE;
}

// Bitmap 142 in a memory context compatible with the bar's, its light grey
// turned into the button face.
BOOL CModemStatusBar::LoadLamps() {
    res::Dib dib;
    bool found = false;
    // The first module in the resource chain that has the bitmap wins.
    for (HINSTANCE h : AfxResourceChain())
        if ((found = res::GetDib(h, MAKEINTRESOURCE(IDB_MODEM_LAMPS), &dib))) break;
    HBITMAP bitmap = found ? NtxCreateDIBitmapBounded(dib.data, dib.size) : NULL;
    CClientDC dc(this);
    if (!m_dcLamps.CreateCompatibleDC(&dc) || !m_dcSpare.CreateCompatibleDC(&dc)) return FALSE;
    BITMAP info{};
    if (bitmap && ::GetObject(bitmap, sizeof info, &info)) {
        m_bmLamps.Attach(bitmap);
        m_nBitmapWidth = info.bmWidth;
        m_nBitmapHeight = info.bmHeight;
    } else {
        // Without the resource: a plain face-coloured strip of the same size.
        if (bitmap) ::DeleteObject(bitmap);
        m_nBitmapWidth = 135;
        m_nBitmapHeight = 20;
        // Made from the window's context on purpose: a new memory context holds a monochrome
        // bitmap, and a bitmap compatible with it would have no colour.
        if (!m_bmLamps.CreateCompatibleBitmap(&dc, m_nBitmapWidth, m_nBitmapHeight)) return FALSE;
    }
    m_pOldBitmap = m_dcLamps.SelectObject(&m_bmLamps);
    COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    if (!found) m_dcLamps.FillSolidRect(0, 0, m_nBitmapWidth, m_nBitmapHeight, face);
    for (int y = 0; y < m_nBitmapHeight; ++y)
        for (int x = 0; x < m_nBitmapWidth; ++x)
            if (m_dcLamps.GetPixel(x, y) == RGB(192, 192, 192)) m_dcLamps.SetPixel(x, y, face);
    return TRUE;
}

void CModemStatusBar::OnDestroy() {
    KillTimer(MODEMBAR_TIMER);
    CToolBar::OnDestroy();
}

// The ellipse inside lamp i's box, (13 + 21 i, 13) to (18 + 21 i, 17).
void CModemStatusBar::FillLamp(int i, COLORREF c) {
    const int left = 13 + 21 * i, top = 13, right = 18 + 21 * i, bottom = 17;
    // Right and bottom are exclusive, hence the -1 in the centre. For lamp 1 the box is x 34 to
    // 38, y 13 to 16, with centre (36, 14.5) and radii 2.5 and 2. Pixel (34, 13) gives 0.64 +
    // 0.5625, above 1, and is skipped; (35, 13) gives 0.7225 and is filled. Only the four corners
    // stay untouched.
    const double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) m_dcLamps.SetPixel(x, y, c);
        }
}

COLORREF CModemStatusBar::LampColor(int i) {
    // Column 15 + 21 i is the middle of the lamp's box and row 15 lies inside its ellipse, so this
    // reads the colour FillLamp last put there.
    return m_dcLamps.GetPixel(15 + 21 * i, 15);
}

BOOL CModemStatusBar::Update() {
    bool changed = false;
    for (int i = 0; i < LAMP_COUNT; ++i) {
        // All values are copied before any lamp is drawn, so comparison and drawing agree even if
        // the controller changes a lamp meanwhile.
        m_nValue[i] = m_controller.m_nLamp[i];
        changed |= m_nValue[i] != m_nPrevious[i];
    }
    if (!changed) return FALSE;
    for (int i = 0; i < LAMP_COUNT; ++i) {
        switch (m_nValue[i]) {
        case LAMP_LIT: FillLamp(i, kLampRed); break;
        case LAMP_DARK: FillLamp(i, kLampGrey); break;
        case LAMP_BLINK:
        case LAMP_BLINK_AUX:
            FillLamp(i, m_bPhase[i] ? kLampRed : kLampGrey);
            m_bPhase[i] = !m_bPhase[i];
            break;
        default: break;
        }
        m_nPrevious[i] = m_nValue[i];
    }
    // OnPaint fills the whole client area itself, so no erase is asked for, which avoids flicker.
    // UpdateWindow then paints at once.
    Invalidate(FALSE);
    UpdateWindow();
    return TRUE;
}

void CModemStatusBar::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == MODEMBAR_TIMER)
        Update();
    else
        CToolBar::OnTimer(nIDEvent);
}

void CModemStatusBar::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(rc, ::GetSysColor(COLOR_BTNFACE));
    // The bar is visible from its creation, so a paint can come before LoadLamps has made the
    // context; only the background is drawn then.
    if (m_dcLamps.m_hDC) dc.BitBlt(0, 2, m_nBitmapWidth, m_nBitmapHeight, &m_dcLamps, 0, 0, SRCCOPY);
}

// ===========================================================================
// Time bar.

BEGIN_MESSAGE_MAP(CTimeBar, CToolBar)
    ON_WM_CREATE()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

int CTimeBar::OnCreate(LPCREATESTRUCT lpcs) {
    // A result of -1 makes window creation fail, so no timer is started for it.
    if (Default() == -1) return -1;
    SetTimer(TIMEBAR_TIMER, TIMEBAR_TIMER_MS, NULL);
    return 0;
}

void CTimeBar::OnDestroy() {
    KillTimer(TIMEBAR_TIMER);
    CToolBar::OnDestroy();
}

BOOL CTimeBar::Create(CWnd* pParentWnd) {
    const DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY |
                        CBRS_SIZE_DYNAMIC;
    if (!CToolBar::Create(pParentWnd, style, IDW_DATA_BARS)) return FALSE;
    const UINT one[1] = {IDC_TIMEBAR_ELAPSED};
    if (!SetButtons(one, 1)) return FALSE;
    SetSizes(CSize(120, 22), CSize(80, 12));
    m_strLabel.LoadString(IDS_SB_ELAPSED);
    if (m_strLabel.IsEmpty()) m_strLabel = "Elapsed:";
    if (!m_wndTime.Create("Elapsed: 0:00", WS_CHILD | SS_SUNKEN | SS_CENTER, CRect(0, 0, 120, 22), this, IDC_TIMEBAR_ELAPSED))
        return FALSE;
    m_wndTime.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GuiFont()), FALSE);
    SetBarStyle(GetBarStyle() | CBRS_ALIGN_TOP);
    // For a separator the last argument is a width: this reserves 120 pixels in the bar for the
    // time text. It must come before GetItemRect, which supplies the place the control is moved
    // to.
    SetButtonInfo(0, IDC_TIMEBAR_ELAPSED, TBBS_SEPARATOR, 120);
    CRect rc;
    GetItemRect(0, &rc);
    m_wndTime.MoveWindow(&rc);
    m_wndTime.ShowWindow(SW_SHOW);
    m_wndTime.EnableWindow(FALSE);
    return TRUE;
}

CString CTimeBar::ElapsedText(const CString& label, CTimeSpan elapsed) {
    CString s;
    // 75 seconds after the label "Elapsed:" gives "Elapsed: 1:15"; 3725 seconds has an hour part
    // and gives "Elapsed: 01:02:05".
    if (elapsed.GetHours() > 0) {
        s.Format("%s %02ld:%02ld:%02ld", static_cast<LPCSTR>(label), static_cast<long>(elapsed.GetHours()),
                 static_cast<long>(elapsed.GetMinutes()), static_cast<long>(elapsed.GetSeconds()));
    } else {
        s.Format("%s %ld:%02ld", static_cast<LPCSTR>(label), static_cast<long>(elapsed.GetMinutes()),
                 static_cast<long>(elapsed.GetSeconds()));
    }
    return s;
}

void CTimeBar::Update() {
    CConnectionController& c = m_controller;
    // m_bOnline is the bar's own copy of the controller's flag, so each branch runs once per
    // change. Time counts from the tick that notices the connection, not from the connection
    // itself.
    if (!m_bOnline && c.m_bOnline) {
        m_bOnline = 1;
        m_wndTime.EnableWindow(TRUE);
        m_timeStart = CTime::GetCurrentTime();
    } else if (m_bOnline && !c.m_bOnline) {
        m_bOnline = 0;
        m_wndTime.SetWindowText(m_strLabel + "0:00");
        m_wndTime.EnableWindow(FALSE);
    }
    if (m_bOnline) {
        CTimeSpan elapsed = CTime::GetCurrentTime() - m_timeStart;
        // Setting the system clock back can put the start in the future; the display then holds at
        // 0:00.
        if (elapsed.GetTotalSeconds() < 0) elapsed = CTimeSpan(0);
        m_wndTime.SetWindowText(ElapsedText(m_strLabel, elapsed));
    }
}

void CTimeBar::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == TIMEBAR_TIMER)
        Update();
    else
        CToolBar::OnTimer(nIDEvent);
}
