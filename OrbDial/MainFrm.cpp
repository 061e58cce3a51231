/*
 * Builds the frame with its three rebar bands and the dial dialog below them, then serves the
 * window messages of the program. CreateBars turns the row tables into tool bars, and the same
 * tables later answer the requests for tool tips. OnCreate makes the bars before the dialog;
 * m_fCreating holds RecalcLayout off until both exist, and then the frame is sized around them.
 * Handlers that need lines, calls or the host fetch DialGetApp() anew and test it for NULL.
 * Closing goes through CloseWithConfirmation, which ends calls, tray icon, dialog and frame in
 * that order.
 */
#include "MainFrm.h"

#include "DialApp.h"
#include "DialSettings.h"

#include <Util.h>

#include <afxcmn.h>
#include <ntx_process_ext.h>
#include <windows.h>


#include <iterator>
#include <mutex>
#include <vector>
#include <set>

#ifdef NTX_DIAL_HAVE_DIALDLG
#include "DialDlg.h"
#endif

#if __has_include("DialStatus.h")
#include "DialStatus.h"
#define NTX_DIAL_HAVE_STATUS 1
#endif

namespace {

// Guards the set below. Both RegisterStatus and UnregisterStatus take it, so an object may be
// registered on one thread and removed on another.
std::mutex g_mxStatus;
// The set is made on first use and never freed, so it is not destroyed with the static objects at
// exit. The reference returned has no protection of its own: callers must hold g_mxStatus for as
// long as they use it.
std::set<void*>& Statuses() {
    static std::set<void*>* s = new std::set<void*>;
    return *s;
}

}  // namespace

// Keeps the bare address and no reference on the object. It must be a CDialStatus* converted
// directly to void*, because OnUserDeleteDlg casts it straight back to that type. The same address
// registered twice leaves one entry.
void CMainFrame::RegisterStatus(void* pStatus) {
    if (pStatus == NULL) return;
    std::lock_guard<std::mutex> lock(g_mxStatus);
    Statuses().insert(pStatus);
}

// Finding and removing are one step under the lock, so of two requests for the same address just
// one gets TRUE and goes on to delete. NULL is never in the set and gives FALSE.
BOOL CMainFrame::UnregisterStatus(void* pStatus) {
    std::lock_guard<std::mutex> lock(g_mxStatus);
    return Statuses().erase(pStatus) != 0;
}

// One button of a tool bar: command (0: separator), normal, hot and mask
// (state bar: normal, hot, disabled, mask) bitmaps, state, style, tip.
struct DialBarRow {
    UINT nCommand;
    // The place of the mask depends on the number of image lists: FillBar reads it at
    // nImages[nLists], which is index 2 for the command bar and index 3 for the state bar.
    UINT nImages[4];
    BYTE fsState;
    BYTE fsStyle;
    UINT nTip;
};

namespace {

// The buttons appear in this order. CreateBars gives this band seven button widths, one for each
// row including the separator, so a row added here needs that number raised as well.
const DialBarRow kCommandRows[] = {
    {34052, {657, 651, 652, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2416},
    {34053, {658, 659, 660, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2417},
    {34054, {666, 664, 665, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2418},
    {34055, {663, 661, 662, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2419},
    {0, {0, 0, 0, 0}, 0, TBSTYLE_SEP, 0},
    {33029, {765, 766, 767, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2284},
    {34069, {745, 746, 748, 0}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 3001},
};

// The two TBSTYLE_CHECK rows show a state and are pressed or released by OnButtonState and
// InitButtonStates. The third is a plain button that EnableManualFax turns on and off.
const DialBarRow kStateRows[] = {
    {33004, {752, 750, 753, 751}, TBSTATE_ENABLED, TBSTYLE_CHECK, 3003},
    {33044, {754, 749, 755, 756}, TBSTATE_ENABLED, TBSTYLE_CHECK, 3002},
    {34062, {729, 727, 730, 728}, TBSTATE_ENABLED, TBSTYLE_BUTTON, 2423},
};

}  // namespace

UINT CMainFrame::ToolTipOf(UINT nCommand) {
    // The separator row has command 0; the extra test keeps a lookup of 0 from matching it. The
    // state rows have no separator and need no such test.
    for (const auto& r : kCommandRows)
        if (r.nCommand && r.nCommand == nCommand) return r.nTip;
    for (const auto& r : kStateRows)
        if (r.nCommand == nCommand) return r.nTip;
    return 0;
}

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_CLOSE()
    ON_WM_SETFOCUS()
    ON_MESSAGE(WM_DIAL_CREATE_STATUS, OnUserCreateDlg)
    ON_MESSAGE(WM_DIAL_DELETE_STATUS, OnUserDeleteDlg)
    ON_MESSAGE(WM_DIAL_RECOUNT, OnRecount)
    ON_MESSAGE(WM_DIAL_TRAY, OnTray)
    ON_MESSAGE(WM_DIAL_TRAY_DONE, OnTrayDone)
    ON_MESSAGE(WM_APP, OnMarshalled)
    ON_COMMAND(34061, OnHide)
    ON_COMMAND(34052, OnRunLauncher)
    ON_COMMAND(34053, OnViewMessages)
    ON_COMMAND(34054, OnRunViewer)
    ON_COMMAND(34055, OnRunData)
    ON_COMMAND(34069, OnCallLog)
    ON_COMMAND(34062, OnManualFax)
    ON_UPDATE_COMMAND_UI(34062, OnUpdateManualFax)
    ON_MESSAGE(WM_USER + 2, OnButtonState)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : m_lFax(0), m_lVoice(0), m_fCreating(FALSE), m_fManualFax(FALSE), m_pDialDlg(NULL) {}

CMainFrame::~CMainFrame() {
    // The dial dialog is the frame's; its window went with the frame's.
#ifdef NTX_DIAL_HAVE_DIALDLG
    if (m_pDialDlg) {
        CDialApp* pApp = DialGetApp();
        // The application's pointer is cleared before the delete, so GetDialDlg() does not hand
        // out a dead dialog. The comparison leaves a different dialog's pointer alone.
        if (pApp && pApp->GetDialDlg() == m_pDialDlg) pApp->SetDialDlg(NULL, NULL);
        delete m_pDialDlg;
    }
#endif
    m_pDialDlg = NULL;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    WNDCLASS wc;
    HINSTANCE hInst = AfxGetInstanceHandle();
    // The class is registered once in the process; a later frame finds it and skips this block. It
    // starts as a copy of the class the base picked, keeping its window procedure and other
    // settings, and gets its own icon and name.
    if (!::GetClassInfo(hInst, DIAL_FRAME_CLASS, &wc)) {
        if (!::GetClassInfo(hInst, cs.lpszClass, &wc)) std::memset(&wc, 0, sizeof wc);
        // When the base's class is not found either, the zeroed structure has no window procedure,
        // and RegisterClass needs one.
        if (wc.lpfnWndProc == NULL) wc.lpfnWndProc = ::DefWindowProc;
        wc.hInstance = hInst;
        wc.hIcon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(406));
        wc.lpszClassName = DIAL_FRAME_CLASS;
        if (!::RegisterClass(&wc)) AfxThrowResourceException();
    }
    cs.lpszClass = DIAL_FRAME_CLASS;
    // The user can neither drag the border nor maximize, because RecalcLayout derives the frame's
    // size from the dial dialog.
    cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
    cs.dwExStyle &= ~(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE);
    cs.x = cs.y = cs.cx = cs.cy = CW_USEDEFAULT;
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs) {
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    // Making child windows can lead to layout calls. While this flag is set RecalcLayout stops
    // after the base's part, so it does not measure half-made bars. Each way out of OnCreate below
    // clears it again, the failing ones too.
    m_fCreating = TRUE;
    BOOL fBars = CreateBars();
    if (!fBars) {
        m_fCreating = FALSE;
        return -1;
    }
#ifdef NTX_DIAL_HAVE_DIALDLG
    // The dial dialog: a modeless child from template 214; it tells the
    // application about itself.
    CDialDlg* pDlg = new CDialDlg;
    // Not self-deleting: the frame's destructor deletes it.
    if (!pDlg->Create(this, FALSE)) {
        delete pDlg;
        // The dialog may have made itself known to the application before Create failed, so that
        // pointer is taken back.
        if (CDialApp* pApp = DialGetApp()) pApp->SetDialDlg(NULL, NULL);
        m_fCreating = FALSE;
        return -1;
    }
    m_pDialDlg = pDlg;
    m_fCreating = FALSE;
    // The first full layout. It has to follow the clearing of m_fCreating, or it would return
    // without sizing anything.
    RecalcLayout(TRUE);
#endif
    m_fCreating = FALSE;
    return 0;
}

// Works from the inside out: the dialog keeps its size, and the frame is sized to hold it and the
// rebar. The base's layout runs first and is all that happens when there is no dialog to fit.
void CMainFrame::RecalcLayout(BOOL bNotify) {
    CFrameWnd::RecalcLayout(bNotify);
    if (m_fCreating || m_hWnd == NULL) return;
    CDialApp* pApp = DialGetApp();
    HWND hDlg = pApp ? pApp->GetMarshalWnd() : NULL;
    // GetMarshalWnd() may be the frame itself or a window with another parent; neither can be
    // fitted inside this frame.
    if (hDlg == NULL || hDlg == m_hWnd || ::GetParent(hDlg) != m_hWnd) return;
    CRect rcWindow, rcClient, rcDlg, rcRebar(0, 0, 0, 0);
    GetWindowRect(&rcWindow);
    GetClientRect(&rcClient);
    ::GetWindowRect(hDlg, &rcDlg);
    if (m_wndRebar.m_hWnd) m_wndRebar.GetWindowRect(&rcRebar);
    // Window size minus client size is the room for border and caption. With a window of 306 x
    // 330, a client area of 300 x 300, a dialog of 280 x 200 and a rebar 30 high, cx is 6 + 280 =
    // 286 and cy is 30 + 200 + 30 = 260. The dialog is then moved to y = 30.
    int cx = rcWindow.Width() - rcClient.Width() + rcDlg.Width();
    int cy = rcWindow.Height() - rcClient.Height() + rcDlg.Height() + rcRebar.Height();
    SetWindowPos(NULL, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_wndRebar.m_hWnd) m_wndRebar.SetWindowPos(NULL, 0, 0, cx, rcRebar.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetWindowPos(hDlg, NULL, 0, rcRebar.Height(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(m_hWnd, NULL, FALSE);
    ::UpdateWindow(m_hWnd);
}

// Creates the image lists and the buttons from one table. pLists must hold nLists lists that are
// not created yet, and at least two, since the normal and the hot list are both set without a
// test. A tool bar does not own its image lists, so they have to outlive it; here they are members
// of the frame. FALSE may leave some lists filled and no buttons added.
BOOL CMainFrame::FillBar(CToolBarCtrl& bar, const DialBarRow* pRows, int nRows, CImageList* pLists, int nLists) {
    bar.SendMessage(TB_BUTTONSTRUCTSIZE, 20, 0);
    bar.SetBitmapSize(CSize(16, 16));
    for (int l = 0; l < nLists; ++l)
        if (!pLists[l].Create(16, 16, ILC_MASK, 0, nRows)) return FALSE;
    int nImage = 0;
    std::vector<TBBUTTON> buttons;
    for (int i = 0; i < nRows; ++i) {
        const DialBarRow& r = pRows[i];
        TBBUTTON b{};
        if (r.nCommand == 0) {
            b.fsStyle = TBSTYLE_SEP;
            // A separator has no picture, so nImage does not advance. In kCommandRows the button
            // after it, 33029, is row 5 but gets picture 4.
            buttons.push_back(b);
            continue;
        }
        CBitmap mask;
        if (!mask.LoadBitmap(r.nImages[nLists])) return FALSE;
        for (int l = 0; l < nLists; ++l) {
            CBitmap image;
            if (!image.LoadBitmap(r.nImages[l])) return FALSE;
            // An image list copies the bitmaps, so the local objects may go at the end of each
            // pass. Each list receives its picture for a row in the same pass, which keeps one
            // iBitmap index right for normal, hot and disabled images.
            pLists[l].Add(&image, &mask);
        }
        b.iBitmap = nImage++;
        b.idCommand = static_cast<int>(r.nCommand);
        b.fsState = r.fsState;
        b.fsStyle = r.fsStyle;
        buttons.push_back(b);
    }
    bar.SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(pLists[0].m_hImageList));
    bar.SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(pLists[1].m_hImageList));
    if (nLists > 2) bar.SendMessage(TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(pLists[2].m_hImageList));
    bar.AddButtons(static_cast<int>(buttons.size()), buttons.data());
    bar.SendMessage(TB_SETBUTTONWIDTH, 0, MAKELONG(16, 16));
    return TRUE;
}

// The rebar comes first because the bands are inserted into it, and each bar is filled before its
// button size is asked for. Any FALSE makes OnCreate return -1, and the frame is not created.
BOOL CMainFrame::CreateBars() {
    CRect rcEmpty(0, 0, 0, 0);
    if (!m_wndRebar.CreateEx(WS_EX_TOOLWINDOW, "ReBarWindow32", NULL,
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | RBS_BANDBORDERS |
                                 RBS_VARHEIGHT | RBS_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN,
                             0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(0x8008))))
        return FALSE;
    const DWORD dwBar = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                        CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE;
    // The frame's lists are shared out by position: 0 and 1 go to this bar, 2 to 4 to the state
    // bar. The ranges must not overlap, because FillBar creates each list it is given.
    if (!m_wndCommandBar.Create(dwBar, rcEmpty, this, 0x8009) ||
        !FillBar(m_wndCommandBar, kCommandRows, int(std::size(kCommandRows)), &m_aImages[0], 2))
        return FALSE;
    if (!m_wndStateBar.Create(dwBar, rcEmpty, this, 0x8009) ||
        !FillBar(m_wndStateBar, kStateRows, int(std::size(kStateRows)), &m_aImages[2], 3))
        return FALSE;
    // The message counter (fax and voice).
    if (!m_wndDisplay.Create(this, 0x800B, 0, 0)) return FALSE;
    struct {
        CToolBarCtrl* pBar;
        int nWidths;
    } bands[] = {{&m_wndCommandBar, 7}, {&m_wndStateBar, 4}};
    for (const auto& band : bands) {
        // The reply holds the width in the low word and the height in the high word. With buttons
        // 24 wide and 22 high the command band asks for 7 * 24 = 168 by 22, and the state band for
        // 4 * 24 = 96.
        DWORD dwSize = static_cast<DWORD>(band.pBar->SendMessage(TB_GETBUTTONSIZE, 0, 0));
        REBARBANDINFO rbi{};
        rbi.cbSize = REBARBANDINFO_V3_SIZE;
        rbi.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
        rbi.fStyle = RBBS_CHILDEDGE;
        rbi.hwndChild = band.pBar->m_hWnd;
        rbi.cxMinChild = 0;
        rbi.cyMinChild = HIWORD(dwSize);
        rbi.cx = static_cast<UINT>(band.nWidths) * LOWORD(dwSize);
        m_wndRebar.SendMessage(RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&rbi));
    }
    {
        DWORD dwSize = static_cast<DWORD>(m_wndStateBar.SendMessage(TB_GETBUTTONSIZE, 0, 0));
        REBARBANDINFO rbi{};
        rbi.cbSize = REBARBANDINFO_V3_SIZE;
        rbi.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
        rbi.fStyle = RBBS_CHILDEDGE;
        rbi.hwndChild = m_wndDisplay.m_hWnd;
        // The counter is no tool bar and has its own fixed height; just its width, four button
        // widths, is borrowed from the state bar.
        rbi.cyMinChild = CDigitDisplay::HEIGHT;
        rbi.cx = 4u * LOWORD(dwSize);
        m_wndRebar.SendMessage(RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&rbi));
    }
    // Tool tips of the bars come from TTN_NEEDTEXT below.
    return TRUE;
}

// Passes tip requests up to the frame, whose OnNotify has the tables to answer them, and hands the
// frame's result back. TRUE ends the handling here. Other notifications, or a rebar without a
// parent, go to the base class.
BOOL CRebarCtrl::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
    if (pHdr && pHdr->code == TTN_NEEDTEXT) {
        if (HWND hParent = ::GetParent(m_hWnd)) {
            LRESULT l = ::SendMessage(hParent, WM_NOTIFY, wParam, lParam);
            if (pResult) *pResult = l;
            return TRUE;
        }
    }
    return CWnd::OnNotify(wParam, lParam, pResult);
}

BOOL CMainFrame::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
    if (pHdr && pHdr->code == TTN_NEEDTEXT) {
        auto* pInfo = reinterpret_cast<TOOLTIPTEXT*>(lParam);
        UINT_PTR nID = pHdr->idFrom;
        // With TTF_IDISHWND set, idFrom is a window handle and not a command, so the control's id
        // is fetched before the lookup.
        if (pInfo->uFlags & TTF_IDISHWND) nID = static_cast<UINT_PTR>(::GetDlgCtrlID(reinterpret_cast<HWND>(nID)));
        if (UINT nTip = ToolTipOf(static_cast<UINT>(nID))) {
            // A string number together with hinst lets the tip control load the text itself, so no
            // text buffer has to be kept alive. A command without a tip falls through to the base
            // class.
            pInfo->lpszText = MAKEINTRESOURCE(nTip);
            pInfo->hinst = AfxGetResourceHandle();
            if (pResult) *pResult = 0;
            return TRUE;
        }
    }
    return CFrameWnd::OnNotify(wParam, lParam, pResult);
}

// wParam is the command and a nonzero lParam presses its button. Other commands are ignored, as is
// a message that comes before the bar exists.
LRESULT CMainFrame::OnButtonState(WPARAM wParam, LPARAM lParam) {
    // The application's attendant and do-not-disturb commands check their buttons.
    if (m_wndStateBar.m_hWnd && (wParam == 33004 || wParam == 33044))
        m_wndStateBar.CheckButton(static_cast<int>(wParam), lParam != 0);
    return 0;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The close box only hides the window.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        // The system uses the low four bits of wParam in WM_SYSCOMMAND, hence the mask: 0xF063
        // still counts as 0xF060. A WM_CLOSE sent directly does not pass here; it reaches OnClose
        // and really closes the program.
        OnHide();
        return 0;
    }
    if (message == WM_ENDSESSION) {
        // A wParam of zero means that the session is not ending after all, and the program stays.
        if (wParam) CloseWithConfirmation();
        return 0;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CMainFrame::OnPaint() {
    // The empty pair marks the window as painted. Without it Windows would keep sending WM_PAINT.
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}

BOOL CMainFrame::CloseWithConfirmation() {
    CDialApp* pApp = DialGetApp();
    if (pApp && pApp->GetDialTapi().HasOwnCalls()) {
        // No is the preset button, and any answer but Yes returns before a call, the icon or a
        // window has been touched.
        if (AfxMessageBox(20118, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return FALSE;
        CDialTapiApp& tapi = pApp->GetDialTapi();
        for (int i = 0; i < tapi.GetLineCount(); ++i) {
            CDialLine* pLine = tapi.GetLine(i);
            if (pLine == NULL) continue;
            CArray<CDialCall*, CDialCall*> calls;
            pLine->GetOwnCalls(calls);
            for (INT_PTR j = 0; j < calls.GetSize(); ++j) {
                // Each call in the array is released once after its drop and must not be used
                // after that.
                calls[j]->DoDrop();
                calls[j]->Release();
            }
        }
    }
    if (pApp) pApp->DoShellIcon(NIM_DELETE);
    ShowWindow(SW_HIDE);
    if (pApp) {
        HWND hDlg = pApp->GetMarshalWnd();
        // The marshal window can be the frame itself, which is left to OnClose below. Just the
        // dialog's window goes here; its object stays until the frame's destructor deletes it.
        if (hDlg && hDlg != m_hWnd) ::DestroyWindow(hDlg);
    }
    // A frame deletes its own object when its window is destroyed, so no member may be touched
    // after this call.
    CFrameWnd::OnClose();
    return TRUE;
}

void CMainFrame::OnClose() { CloseWithConfirmation(); }

void CMainFrame::OnSetFocus(CWnd*) {
    CDialApp* pApp = DialGetApp();
    // Keyboard input belongs to the dialog. The comparison keeps the frame from handing the focus
    // to itself.
    if (pApp && pApp->GetMarshalWnd() && pApp->GetMarshalWnd() != m_hWnd) ::SetFocus(pApp->GetMarshalWnd());
}

LRESULT CMainFrame::OnUserCreateDlg(WPARAM, LPARAM) {
    DebugTrace("CMainFrame::OnUserCreateDlg()");
    // Nothing in the suite sends this; the status objects are made by the
    // call-screen link itself.
    return 0;
}

LRESULT CMainFrame::OnUserDeleteDlg(WPARAM, LPARAM lParam) {
    DebugTrace("CMainFrame::OnUserDeleteDlg()");
    void* p = reinterpret_cast<void*>(lParam);
    // Only a status object the call-screen link registered is deleted: the
    // message may come from outside the program with any value.
    if (p == NULL || !UnregisterStatus(p)) return 0;
#ifdef NTX_DIAL_HAVE_STATUS
    delete static_cast<CDialStatus*>(p);
#endif
    return 0;
}

// The sums are built in locals and stored at the end. Without an application or a host both become
// 0. Fax counts of 2, 3 and -1 for three users add up to 5, since the negative one is taken as 0.
LRESULT CMainFrame::OnRecount(WPARAM, LPARAM) {
    LONG lFax = 0, lVoice = 0;
    CDialApp* pApp = DialGetApp();
    CHost* pHost = pApp ? pApp->GetHost() : NULL;
    if (pHost) {
        CStringArray users;
        pHost->GetAllUsers(&users);
        for (INT_PTR i = 0; i < users.GetSize(); ++i) {
            LONG lV = 0, lF = 0;
            pHost->GetUserMsgsNb(users[i], 8, 1, lV);
            pHost->GetUserMsgsNb(users[i], 8, 2, lF);
            // Counts from the host are never negative.
            if (lV < 0) lV = 0;
            if (lF < 0) lF = 0;
            DebugTrace("User %s: Fax = %d, Voice = %d", (const char*)users[i], lF, lV);
            lFax += lF;
            lVoice += lV;
        }
    }
    m_lFax = lFax;
    m_lVoice = lVoice;
    if (m_wndDisplay.m_hWnd) m_wndDisplay.SetValues(int(lFax), int(lVoice), 0, TRUE);
    return 0;
}

LRESULT CMainFrame::OnTray(WPARAM, LPARAM lParam) {
    if (lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(SW_SHOWNORMAL);
        ::SetForegroundWindow(m_hWnd);
    } else if (lParam == WM_RBUTTONDOWN) {
        if (CDialApp* pApp = DialGetApp()) pApp->ShowTrayMenu();
    }
    return 0;
}

LRESULT CMainFrame::OnTrayDone(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnMarshalled(WPARAM wParam, LPARAM lParam) {
    if (CDialApp* pApp = DialGetApp()) pApp->RunMarshalled(wParam, lParam);
    return 0;
}

void CMainFrame::OnHide() { ShowWindow(SW_HIDE); }

// fResult starts as FALSE, so a missing application, line or host, or a failed read, leaves the
// button off. It goes on when the selected line's stored capabilities include
// ORB_CAPS_RECEIVE_FAX.
void CMainFrame::EnableManualFax(BOOL bEnable) {
    BOOL fResult = FALSE;
    CDialApp* pApp = DialGetApp();
    if (bEnable && pApp) {
        CDialLine* pLine = pApp->GetDialTapi().GetSelectedLine();
        if (pLine && pApp->GetHost()) {
            LONG lCaps = 0;
            CString strKey;
            // This must match the key under which VerifyLinesConfig stores the line: eight
            // hexadecimal digits, so 0x2F becomes "0000002F".
            strKey.Format("%08X", pLine->m_dwPermanentLineID);
            if (pApp->GetHost()->GetAttnLineProps("Default", strKey, {{RD_LINE_DEV_CAPS, &lCaps}}) == 0)
                fResult = (lCaps & ORB_CAPS_RECEIVE_FAX) != 0;
        }
    }
    DebugTrace("CMainFrame::EnableManualFax(%d)", fResult);
    // Kept even when there is no state bar yet; InitButtonStates and OnUpdateManualFax apply it
    // later.
    m_fManualFax = fResult;
    if (m_wndStateBar.m_hWnd) m_wndStateBar.EnableButton(34062, fResult);
}

void CMainFrame::InitButtonStates() {
    CDialApp* pApp = DialGetApp();
    if (pApp == NULL || m_wndStateBar.m_hWnd == NULL) return;
    m_wndStateBar.EnableButton(33004, pApp->IsLinesVerified());
    m_wndStateBar.CheckButton(33044, pApp->IsDND());
    // The attendant button is pressed just when the lines are verified as well, so it does not
    // show as active while it is disabled.
    m_wndStateBar.CheckButton(33004, pApp->IsLinesVerified() && pApp->IsAM());
    m_wndStateBar.EnableButton(34062, m_fManualFax);
}

void CMainFrame::OnUpdateManualFax(CCmdUI* pCmdUI) { pCmdUI->Enable(m_fManualFax); }

void CMainFrame::OnManualFax() {
#ifdef NTX_DIAL_HAVE_DIALDLG
    CDialApp* pApp = DialGetApp();
    if (pApp && pApp->GetDialDlg()) pApp->GetDialDlg()->ManualFax();
#endif
}

// ---------------------------------------------------------------------------
// The suite's other programs

CString CMainFrame::InstallPath(const char* szName) {
    CString strInstall;
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH);
    return MakePath(strInstall, szName);
}

// A NULL szClass skips the search for a running window, and a NULL szWindow accepts any title.
// TRUE means that a window was brought forward or a process was started, not that the new program
// is ready.
BOOL CMainFrame::LaunchProgram(const char* szPath, const char* szClass, const char* szWindow) {
    if (szClass) {
        if (HWND hWnd = ::FindWindowEx(NULL, NULL, szClass, szWindow)) {
            ::BringWindowToTop(hWnd);
            ::ShowWindow(hWnd, SW_SHOWNORMAL);
            ::SetForegroundWindow(hWnd);
            return TRUE;
        }
    }
    // The program's path is one argument, whatever it holds.
    PROCESS_INFORMATION pi{};
    const char* argv[] = {szPath, NULL};
    if (!NtxCreateProcessArgv(szPath, argv, NORMAL_PRIORITY_CLASS, NULL, SW_SHOWNORMAL, &pi)) {
        // Our own text with one %s for the program.
        CString strFormat = GetResString(59394), strText;
        if (strFormat.Find("%s") >= 0)
            strText.Format(strFormat, szPath);
        else
            strText = szPath;
        AfxMessageBox(strText, MB_ICONERROR);
        return FALSE;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return TRUE;
}

void CMainFrame::OnRunLauncher() {
    // A running launcher gets a message besides being brought forward. LaunchProgram looks for the
    // class once more, which covers a window that has appeared in between.
    if (HWND hWnd = ::FindWindow("NTXRun", NULL)) {
        DebugTrace("NTXRun found, post message");
        ::SetForegroundWindow(hWnd);
        ::PostMessage(hWnd, WM_APP, 0x8001, 0);
        return;
    }
    DebugTrace("NTXRun not found, execute it");
    LaunchProgram(InstallPath("NTXRun.exe"), "NTXRun", NULL);
}

// With no class to look for, each use of the command starts the program anew.
void CMainFrame::OnRunViewer() { LaunchProgram(InstallPath("NTXView.exe"), NULL, NULL); }

void CMainFrame::OnRunData() { LaunchProgram(InstallPath("NTXData.exe"), "NTXDataClass", NULL); }

void CMainFrame::OnViewMessages() {
    CString strClient;
    DialRegGetString(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User", "MapiClientPath", strClient, MAX_PATH);
    DebugTrace("COrbUserApp::OnViewMessages() \t strMapiClientPath = %s", (const char*)strClient);
    if (strClient.IsEmpty()) return;
    // There are no short names here; a client file that does not exist
    // (yet) keeps its path.
    CString strShort = GetShortPathName(strClient);
    if (strShort.IsEmpty()) strShort = strClient;
    CString strInstall;
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH);
    // A new process inherits the environment of its parent, so the install folder is put on the
    // path before the start and the old path is set again afterwards, whether or not the start
    // worked.
    CString strOldPath = GetEnvironmentVariable("Path");
    CString strNewPath = CDialApp::AppendFolderToPath(strOldPath, strInstall);
    BOOL fChanged = strNewPath != strOldPath;
    if (fChanged) {
        ::SetEnvironmentVariable("Path", strNewPath);
        DebugTrace("COrbUserApp::OnViewMessages() \t MODIFIED Path = %s", (const char*)strNewPath);
    } else {
        DebugTrace("COrbUserApp::OnViewMessages() \t OK Path = %s", (const char*)strOldPath);
    }
    CString strFolder;
    int n = strShort.ReverseFind('/');
    // The client runs in its own folder: "/opt/mail/client" has its last slash at 9 and gives
    // "/opt/mail". With no slash, or just the leading one, no folder is passed.
    if (n > 0) strFolder = strShort.Left(n);
    PROCESS_INFORMATION pi{};
    const char* argv[] = {strShort, NULL};
    if (NtxCreateProcessArgv(strShort, argv, NORMAL_PRIORITY_CLASS, strFolder.IsEmpty() ? NULL : (const char*)strFolder,
                             SW_SHOWNORMAL, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    if (fChanged) ::SetEnvironmentVariable("Path", strOldPath);
}

void CMainFrame::OnCallLog() {
    CString strLog = InstallPath("CallLog.b");
    // Access 0 asks whether the file exists without reading it, and the share flags let others
    // keep it open.
    HANDLE h = ::CreateFile(strLog, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        AfxMessageBox(3000, MB_OK);
        return;
    }
    ::CloseHandle(h);
    // The call-log window is not part of this program yet.
    DebugTrace("CMainFrame::OnCallLog() \t no call-log window in this program");
}
