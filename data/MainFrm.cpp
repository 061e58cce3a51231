// The data program's main frame: bars, the command map and the private
// window messages.
#include "MainFrm.h"

#include "DataDoc.h"
#include "DataStrings.h"
#include "DialingDlg.h"
#include "SetSystemSheet.h"
#include "ModaraApp.h"
#include "ModaraTapi.h"
#include "TermView.h"

#include <afxdlgs.h>

#include <cctype>
#include <cstdio>

// Runs the main window: it builds and docks the bars and turns menu, tool bar and private window
// messages into calls on the shared connection controller. Dialling settles a name and number,
// stores them in the controller and hands over to the dialling dialog. A transfer first stops the
// reader, which uses the same link, then runs in the modeless dialog or, for scripts, directly in
// the message handler. Both ways end in WM_FRAME_TRANSFER_END, whose handler starts the reader
// again. Bar visibility and window placement are taken up at creation and stored on closing.
IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

CConnectionController* CMainFrame::s_pController = &g_Controller;

namespace {

const char kWindowClass[] = "NTXDataClass";
// Settings entry with five numbers in the order tool, time, quick, modem and status bar. OnCreate
// reads and OnClose writes it, so both have to keep the same order.
const char kMenuState[] = "SavedMenuState";

// The hooks below are plain functions without an object and reach the frame through this pointer.
// It is null when no frame exists, so they test it.
CMainFrame* g_pFrame = nullptr;

void OnViewShown(CModaraView* view) {
    if (g_pFrame) g_pFrame->m_pView = view;
}

void OnQuickKey(int index) {
    if (g_pFrame) g_pFrame->m_nQuickKey = index;
}

// Indexed by the distance from ID_BAUD_FIRST, so the order must follow the menu commands:
// ID_BAUD_FIRST + 5 is 9600.
const int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
// The position is the port index. The ids are not in sequence (32890 is at index 4, before 32883
// at index 5), so the port cannot be had by subtraction.
const UINT kComCommands[] = {32822, 32823, 32824, 32825, 32890, 32883, 32884, 32885, 32886, 32887, 32888, 32889};

}  // namespace

// Menu, tool bar and context menu ids share one handler per action. The two port ranges together
// cover exactly the twelve ids of kComCommands. Mark parity has an entry of its own because
// OnParity handles just the four ids of its range.
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_SYSCOLORCHANGE, OnSysColorChange)
    ON_MESSAGE(WM_FRAME_TERM_MENU, OnTermMenu)
    ON_MESSAGE(WM_FRAME_SCRIPT_SEND, OnScriptSend)
    ON_MESSAGE(WM_FRAME_SCRIPT_RECEIVE, OnScriptReceive)
    ON_MESSAGE(WM_FRAME_AUTOANSWER_ON, OnAutoAnswerOn)
    ON_MESSAGE(WM_FRAME_AUTOANSWER_OFF, OnAutoAnswerOff)
    ON_MESSAGE(WM_FRAME_START_DOWNLOAD, OnStartDownload)
    ON_MESSAGE(WM_FRAME_TRANSFER_END, OnTransferEnd)
    ON_COMMAND(ID_OPTIONS, OnOptions)
    ON_COMMAND(ID_CONNECT_DIAL, OnDial)
    ON_COMMAND(ID_TB_DIAL, OnDial)
    ON_COMMAND(ID_CTX_DIAL, OnDial)
    ON_COMMAND(ID_CONNECT_ANSWER, OnAnswer)
    ON_COMMAND(ID_TB_ANSWER, OnAnswer)
    ON_COMMAND(ID_CTX_ANSWER, OnAnswer)
    ON_COMMAND(ID_CONNECT_HANGUP, OnHangUp)
    ON_COMMAND(ID_TB_HANGUP, OnHangUp)
    ON_COMMAND(ID_CTX_HANGUP, OnHangUp)
    ON_COMMAND(ID_CONNECT_AUTOANSWER, OnAutoAnswer)
    ON_UPDATE_COMMAND_UI(ID_CONNECT_AUTOANSWER, OnUpdateAutoAnswer)
    ON_COMMAND(ID_TRANSFER_SEND, OnSendFile)
    ON_COMMAND(ID_TB_SEND, OnSendFile)
    ON_COMMAND(ID_CTX_SEND, OnSendFile)
    ON_COMMAND(ID_TRANSFER_RECEIVE, OnReceiveFile)
    ON_COMMAND(ID_TB_RECEIVE, OnReceiveFile)
    ON_COMMAND(ID_CTX_RECEIVE, OnReceiveFile)
    ON_COMMAND(ID_FILE_CAPTURE, OnCapture)
    ON_COMMAND(ID_STATUS_CAPTURE, OnCapture)
    ON_COMMAND(ID_STATUS_CAPTURE2, OnCapture)
    ON_COMMAND(ID_CONNECT_INITMODEM, OnInitModem)
    ON_COMMAND(ID_CONNECT_DETACH, OnDetach)
    ON_COMMAND(ID_EDIT_CLEANSCREEN, OnCleanScreen)
    ON_COMMAND(ID_VIEW_SCRBUF, OnScreenBuffer)
    ON_COMMAND(ID_TB_SCRBUF, OnScreenBuffer)
    ON_COMMAND_EX(ID_VIEW_TOOLBAR, OnToggleBar)
    ON_COMMAND_EX(ID_VIEW_STATUS_BAR, OnToggleBar)
    ON_COMMAND_EX(ID_VIEW_TIMEBAR, OnToggleBar)
    ON_COMMAND_EX(ID_VIEW_MODEMBAR, OnToggleBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TIMEBAR, OnUpdateBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_MODEMBAR, OnUpdateBar)
    ON_COMMAND_RANGE(ID_EMU_VT100, ID_EMU_ANSI, OnEmulation)
    ON_COMMAND(ID_EMU_TTY, OnEmulationTty)
    ON_COMMAND_RANGE(32822, 32825, OnComPort)
    ON_COMMAND_RANGE(32883, 32890, OnComPort)
    ON_COMMAND_RANGE(ID_BAUD_FIRST, ID_BAUD_LAST, OnBaud)
    ON_COMMAND_RANGE(ID_DATABITS_FIRST, ID_DATABITS_LAST, OnDataBits)
    ON_COMMAND_RANGE(ID_STOPBITS_1, ID_STOPBITS_2, OnStopBits)
    ON_COMMAND_RANGE(ID_PARITY_NONE, ID_PARITY_SPACE, OnParity)
    ON_COMMAND(ID_PARITY_MARK, OnParityMark)
END_MESSAGE_MAP()

// ---------------------------------------------------------------------------
// Helpers

void CMainFrame::SplitNameNumber(const CString& text, bool numberAfterLastColon, CString* name, CString* number) {
    // Text without a colon is taken as a number with no name. "Office:9:5551234" gives the name
    // "Office" and, depending on the flag, the number "9:5551234" or, after the last colon,
    // "5551234".
    int first = text.Find(':');
    if (first < 0) {
        name->Empty();
        *number = text;
        return;
    }
    *name = text.Left(first);
    int from = numberAfterLastColon ? text.ReverseFind(':') : first;
    *number = text.Mid(from + 1);
}

// Replaces letters by the digits of a telephone keypad and leaves other characters alone:
// "1-800-FLOWERS" becomes "1-800-3569377". Q and Z are not translated, but they do come out in
// upper case.
CString CMainFrame::KeypadDigits(const CString& number) {
    static const char kDigits[] = "22233344455566677778889999";  // A..Z, with Q and Z kept below
    CString out = number;
    out.MakeUpper();
    for (int i = 0; i < out.GetLength(); ++i) {
        char c = out[i];
        if (c >= 'A' && c <= 'Z' && c != 'Q' && c != 'Z') out.SetAt(i, kDigits[c - 'A']);
    }
    return out;
}

// Script numbers differ from the controller's protocol indexes: "1" to "5" agree with them, while
// "6" means Zmodem and "7" Kermit. The whole text is compared, so "12", an empty text and null all
// give ASCII.
int CMainFrame::ScriptProtocol(LPCSTR text) {
    CString t = text ? text : "";
    if (t == "1" || t == "2" || t == "3" || t == "4" || t == "5") return t[0] - '0';
    if (t == "6") return PROTO_ZMODEM;
    if (t == "7") return PROTO_KERMIT;
    return PROTO_ASCII;
}

// Gives -1 for an id outside the table.
int CMainFrame::ComPortOfCommand(UINT id) {
    for (int i = 0; i < 12; ++i)
        if (kComCommands[i] == id) return i;
    return -1;
}

// The range test keeps the index inside kBauds, and 0 tells OnBaud that the id is no speed
// command.
int CMainFrame::BaudOfCommand(UINT id) {
    if (id < ID_BAUD_FIRST || id > ID_BAUD_LAST) return 0;
    return kBauds[id - ID_BAUD_FIRST];
}

// ---------------------------------------------------------------------------
// Creation

CMainFrame::CMainFrame() : m_dlgTransfer(s_pController) {
    // Set before the hooks are installed, because they reach the frame through this pointer.
    g_pFrame = this;
    SetModaraViewHook(&OnViewShown);
    SetTermQuickKeyHandler(&OnQuickKey);
}

CMainFrame::~CMainFrame() {
    // A frame created later has taken over the pointer and the hooks, and must not lose them when
    // an older one is destroyed.
    if (g_pFrame == this) {
        g_pFrame = nullptr;
        SetModaraViewHook(nullptr);
        SetTermQuickKeyHandler(nullptr);
    }
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    WNDCLASS wc{};
    // The class is registered once per process; a later frame finds it and skips this block.
    if (!GetClassInfo(AfxGetInstanceHandle(), kWindowClass, &wc)) {
        WNDCLASS base{};
        if (GetClassInfo(AfxGetInstanceHandle(), cs.lpszClass ? cs.lpszClass : "AfxFrameOrView", &base)) {
            // Without these styles a change of size does not repaint the whole window, which
            // reduces flicker.
            base.style &= ~(CS_HREDRAW | CS_VREDRAW);
            HICON icon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
            if (icon) base.hIcon = icon;
            base.lpszClassName = kWindowClass;
            RegisterClass(&base);
        }
    }
    // The lookup is repeated because registration may have failed. In that case the frame keeps
    // the class the base chose.
    if (GetClassInfo(AfxGetInstanceHandle(), kWindowClass, &wc)) cs.lpszClass = kWindowClass;
    return TRUE;
}

// Pairs a view command with its bar and its visibility flag. For an unknown id both results are
// null, so callers test the bar before they touch the flag.
CControlBar* CMainFrame::BarOf(UINT nID, int** visible) {
    switch (nID) {
    case ID_VIEW_TOOLBAR: *visible = &m_bShowToolBar; return &m_wndToolBar;
    case ID_VIEW_TIMEBAR: *visible = &m_bShowTimeBar; return &m_wndTimeBar;
    case ID_VIEW_MODEMBAR: *visible = &m_bShowModemBar; return &m_wndModemBar;
    case ID_VIEW_STATUS_BAR: *visible = &m_bShowStatusBar; return &m_wndStatusBar;
    default: *visible = nullptr; return nullptr;
    }
}

// Docks pBar on the row of pLeftOf, right of it.
void CMainFrame::DockRightOf(CControlBar* pBar, CControlBar* pLeftOf) {
    // The position read next is correct only after pending docking changes have been laid out.
    RecalcLayout(TRUE);
    CRect rect;
    pLeftOf->GetWindowRect(&rect);
    // A shift to the right alone keeps the vertical position, and with it the row, while placing
    // the new bar after the other one.
    rect.OffsetRect(1024, 0);
    DWORD style = pLeftOf->GetBarStyle();
    // Uses the side on which the other bar is docked now, so the two stay together after the user
    // has moved it.
    UINT id = (style & CBRS_ALIGN_TOP)      ? AFX_IDW_DOCKBAR_TOP
              : (style & CBRS_ALIGN_BOTTOM) ? AFX_IDW_DOCKBAR_BOTTOM
              : (style & CBRS_ALIGN_LEFT)   ? AFX_IDW_DOCKBAR_LEFT
                                            : AFX_IDW_DOCKBAR_RIGHT;
    DockControlBar(pBar, id, &rect);
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs) {
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    Ctl().SetOwnerWindow(m_hWnd);

    // 1. The placement the settings gave.
    if (CModaraApp* app = GetModaraApp()) {
        const RECT& r = app->m_wpWindow.rcNormalPosition;
        // An empty rectangle means that no placement is stored, and the default size stays.
        if (r.right > r.left && r.bottom > r.top) MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    }

    // 2. The bars; any one missing fails the frame.
    if (!m_wndToolBar.Create(this) || !m_wndTimeBar.Create(this) || !m_wndModemBar.Create(this) ||
        !m_wndStatusBar.Create(this))
        return -1;

    // 3, 4. Styles and docking: the time bar right of the tool bar at the
    // top; the modem status bar at the bottom.
    const DWORD extra = CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC;
    // The existing style is kept by the OR, as it holds the alignment.
    m_wndToolBar.SetBarStyle(m_wndToolBar.GetBarStyle() | extra);
    m_wndTimeBar.SetBarStyle(m_wndTimeBar.GetBarStyle() | extra);
    m_wndModemBar.SetBarStyle(m_wndModemBar.GetBarStyle() | extra);
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    m_wndTimeBar.EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    m_wndModemBar.EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    // The frame has to allow docking before the first DockControlBar call, because this creates
    // the dock areas.
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar, AFX_IDW_DOCKBAR_TOP);
    // Needs the tool bar docked already, since its position decides where the time bar goes.
    DockRightOf(&m_wndTimeBar, &m_wndToolBar);
    DockControlBar(&m_wndModemBar, AFX_IDW_DOCKBAR_BOTTOM);

    // 5. Which bars the user had hidden.
    CString state = AfxGetApp()->GetProfileString(DATA_SETTINGS_SECTION, kMenuState, "");
    if (!state.IsEmpty()) {
        int v[5] = {1, 1, 1, 1, 1};
        int n = std::sscanf(state, "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        int* members[5] = {&m_bShowToolBar, &m_bShowTimeBar, &m_bShowQuickBar, &m_bShowModemBar, &m_bShowStatusBar};
        // Runs just over the values that were read, so a short or damaged entry leaves the
        // remaining flags as they were. The quick bar's value is merely kept, for OnClose to write
        // back.
        for (int i = 0; i < n && i < 5; ++i) *members[i] = v[i] != 0 ? 1 : 0;
        if (!m_bShowToolBar) ShowControlBar(&m_wndToolBar, FALSE, FALSE);
        if (!m_bShowTimeBar) ShowControlBar(&m_wndTimeBar, FALSE, FALSE);
        if (!m_bShowModemBar) ShowControlBar(&m_wndModemBar, FALSE, FALSE);
        if (!m_bShowStatusBar) ShowControlBar(&m_wndStatusBar, FALSE, FALSE);
    }

    // 6. The start-up dial.
    SetTimer(TIMER_STARTUP_DIAL, 2000, nullptr);
    return 0;
}

void CMainFrame::OnSize(UINT nType, int cx, int cy) {
    CFrameWnd::OnSize(nType, cx, cy);
    // Sizing can happen before the bars exist, for instance through the MoveWindow call in
    // OnCreate, so their handles are tested. Docking both again keeps the time bar next to the
    // tool bar.
    if (m_wndTimeBar.m_hWnd && m_wndTimeBar.IsWindowVisible() && m_wndToolBar.m_hWnd) {
        DockControlBar(&m_wndToolBar, AFX_IDW_DOCKBAR_TOP);
        DockRightOf(&m_wndTimeBar, &m_wndToolBar);
    }
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != TIMER_STARTUP_DIAL) {
        CFrameWnd::OnTimer(nIDEvent);
        return;
    }
    // Stopped before dialling, as the dialog handles messages and would otherwise let the timer
    // start another dial.
    KillTimer(TIMER_STARTUP_DIAL);
    CWinApp* app = AfxGetApp();
    CString line = app && app->m_lpCmdLine ? app->m_lpCmdLine : "";
    line.TrimLeft();
    line.TrimRight();
    if (line.IsEmpty()) return;
    // The command line has the form "Name:Number" or just a number. Here everything after the
    // first colon belongs to the number.
    CString name, number;
    SplitNameNumber(line, false, &name, &number);
    Ctl().m_strNumber = number;
    Ctl().m_strName = name;
    SetTapiDialNumber(number);
    RunDialing();
}

// ---------------------------------------------------------------------------
// Closing

void CMainFrame::OnClose() {
    // A transfer runs inside the File Transfer dialog, which lives in this
    // frame: closing now is an Abort, and the frame stays until it ended.
    if (m_dlgTransfer.IsOpen()) {
        // Runs the dialog's OnCancel, which clears the running flag. The user has to close the
        // frame again once the transfer has ended.
        m_dlgTransfer.SendMessage(WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // 1. The placement, for the settings.
    if (CModaraApp* app = GetModaraApp()) {
        CRect r;
        GetWindowRect(&r);
        DataWindowPlacement& w = app->m_wpWindow;
        w.length = sizeof w;
        bool maximised = (GetStyle() & WS_MAXIMIZE) != 0;
        // A maximised window's rectangle is not its normal one, so the earlier normal position is
        // kept for restoring.
        if (!maximised) w.rcNormalPosition = r;
        w.showCmd = maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
        if (maximised) w.flags |= 2;
    }
    // 2. The bars.
    CString state;
    state.Format("%d,%d,%d,%d,%d", m_bShowToolBar, m_bShowTimeBar, m_bShowQuickBar, m_bShowModemBar,
                 m_bShowStatusBar);
    AfxGetApp()->WriteProfileString(DATA_SETTINGS_SECTION, kMenuState, state);
    // 3. The phone book is not used by this program build.
    Ctl().m_bPhoneBookUsed = 0;
    // 4.
    if (AskHangUp() == -1) return;
    // Reached when the line was free or the user agreed to hang up. Placement and bars are stored
    // even if the user then chose to stay.
    CFrameWnd::OnClose();
}

// ---------------------------------------------------------------------------
// Connecting

void CMainFrame::HangUpLine() {
    if (Ctl().m_bTapiMode) {
        // The call is dropped while TAPI is still running.
        DropDataCall();
        StopTapi();
    } else {
        Ctl().HangUp();
    }
}

// Returns 0 when the line is free or has been hung up, and -1 when the user wants to stay
// connected. OnClose stops closing on -1. The busy flag is cleared in both cases.
int CMainFrame::AskHangUp() {
    Ctl().m_bBusy = 0;
    if (!Ctl().m_bOnline && !g_Tapi.bConnected) return 0;
    if (MessageBox(DataString(IDS_SURE_HANG_UP), DataString(IDS_MODARA), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return -1;
    HangUpLine();
    return 0;
}

int CMainFrame::RunDialing() {
    // The Dialing dialog places the call (modem or TAPI) and shows its progress.
    return RunDialingDialog(this, Ctl().m_strName, Ctl().m_strNumber, Ctl());
}

void CMainFrame::DoDial() {
    CConnectionController& c = Ctl();
    if (c.m_bOnline) {
        if (MessageBox(DataString(IDS_ONLINE_DIAL), DataString(IDS_MODARA), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
            return;
        HangUpLine();
    }
    CString name, number;
    if (m_bNumberFromPhoneBook) {
        // The mark holds for one dial; the next one falls back on the dial list.
        m_bNumberFromPhoneBook = 0;
        name = c.m_strName;
        number = c.m_strNumber;
    } else if (c.m_nDialListCount > 0) {
        // The newest entry is the last one, and its number follows the last colon.
        SplitNameNumber(c.m_strDialList[c.m_nDialListCount - 1], true, &name, &number);
    }
    if (c.m_bOpenFailed) {
        MessageBox("Invalid port : Please configure your port and try again", "Dial Error...", MB_OK | MB_ICONWARNING);
        return;
    }
    if (RunConnectDialog(this, name, number, c) != IDOK) {
        c.m_bBusy = 0;
        return;
    }
    // Set after the connect dialog was accepted; AskHangUp or a cancelled connect dialog clears
    // it.
    c.m_bBusy = 1;
    // The controller and TAPI get the number with its letters turned into digits, while the
    // dialling dialog below gets the text before that change.
    c.m_strNumber = KeypadDigits(number);
    c.m_strName = name;
    SetTapiDialNumber(c.m_strNumber);
    if (RunDialingDialog(this, name, number, c) == IDCANCEL) OnCleanScreen();
}

void CMainFrame::OnDial() { DoDial(); }

void CMainFrame::OnOptions() { RunOptionsSheet(this, m_pView, Ctl()); }

void CMainFrame::OnAnswer() {
    if (Ctl().m_bTapiMode) {
        // With a call already up nothing is started, and listening begins only after TAPI has
        // started.
        if (!g_Tapi.bConnected && StartTapi()) ListenForDataCall();
    } else if (!Ctl().m_bOnline) {
        Ctl().Answer();
    }
}

void CMainFrame::OnHangUp() { AskHangUp(); }

void CMainFrame::OnAutoAnswer() {
    CConnectionController& c = Ctl();
    // The modem has its own auto-answer setting, switched through the controller. In TAPI mode the
    // program itself listens for a data call instead.
    if (!c.m_bTapiMode) {
        c.SetAutoAnswer(c.m_bAutoAnswer ? 0 : 1);
    } else if (c.m_bAutoAnswer == 1) {
        DropDataCall();
        StopTapi();
        c.m_bAutoAnswer = 0;
    } else {
        if (StartTapi()) ListenForDataCall();
        c.m_bAutoAnswer = 1;
    }
}

void CMainFrame::OnUpdateAutoAnswer(CCmdUI* pCmdUI) { pCmdUI->SetCheck(Ctl().m_bAutoAnswer ? 1 : 0); }

// Starts listening without changing m_bAutoAnswer, which the menu command maintains.
LRESULT CMainFrame::OnAutoAnswerOn(WPARAM, LPARAM) {
    if (StartTapi()) ListenForDataCall();
    return 1;
}

LRESULT CMainFrame::OnAutoAnswerOff(WPARAM, LPARAM) {
    DropDataCall();
    StopTapi();
    return 1;
}

void CMainFrame::OnInitModem() {
    if (Ctl().m_bPortOpen) Ctl().InitModem();
}

// Outside TAPI mode this one command switches between attached and detached, depending on whether
// the port is open.
void CMainFrame::OnDetach() {
    CConnectionController& c = Ctl();
    CMenu* menu = ::GetMenu(m_hWnd) ? CMenu::FromHandle(::GetMenu(m_hWnd)) : nullptr;
    if (c.m_bTapiMode) {
        DropDataCall();
        StopTapi();
    } else if (c.m_bPortOpen) {
        // The reader has to stop before the modem is detached and the port closed, as it works on
        // that port.
        if (c.m_bReaderRunning) c.StopReader();
        c.DetachModem();
        c.Close();
        // The id stays the same and just the text changes, so the next click comes back to this
        // handler.
        if (menu) menu->ModifyMenu(ID_CONNECT_DETACH, MF_BYCOMMAND | MF_STRING, ID_CONNECT_DETACH, DataString(IDS_ATTACH));
    } else {
        // Open gives 0 on success. The reader starts after the modem has been attached, and just
        // if the port is really open.
        if (c.Open(c.m_pScreenDriver) == 0) c.AttachModem();
        if (c.m_bPortOpen && !c.m_bReaderRunning) c.StartReader();
        if (menu) menu->ModifyMenu(ID_CONNECT_DETACH, MF_BYCOMMAND | MF_STRING, ID_CONNECT_DETACH, DataString(IDS_DETACH));
    }
}

// ---------------------------------------------------------------------------
// Port parameters and emulation

void CMainFrame::OnEmulation(UINT nID) {
    // An id in the range other than VT100 and VT52 selects ANSI.
    Ctl().m_nEmulation = nID == ID_EMU_VT100 ? EMU_VT100 : nID == ID_EMU_VT52 ? EMU_VT52 : EMU_ANSI;
    if (!Ctl().m_bTapiMode) Ctl().Reconnect();
}

void CMainFrame::OnEmulationTty() {
    Ctl().m_nEmulation = EMU_TTY;
    if (!Ctl().m_bTapiMode) Ctl().Reconnect();
}

void CMainFrame::OnComPort(UINT nID) {
    int port = ComPortOfCommand(nID);
    if (port < 0) return;
    Ctl().m_nComPort = port;
    Ctl().Reconnect();
}

void CMainFrame::OnBaud(UINT nID) {
    int baud = BaudOfCommand(nID);
    if (baud) Ctl().SetBaud(baud);
}

// The first command means 5 data bits, so the one three places on means 8.
void CMainFrame::OnDataBits(UINT nID) { Ctl().SetDataBits(5 + static_cast<int>(nID - ID_DATABITS_FIRST)); }

void CMainFrame::OnStopBits(UINT nID) { Ctl().SetStopBits(nID == ID_STOPBITS_2 ? 2 : 1); }

void CMainFrame::OnParity(UINT nID) {
    // The order must match the ids from ID_PARITY_NONE upwards, because the offset is the index.
    static const char letters[] = {'N', 'O', 'E', 'S'};
    Ctl().SetParity(letters[nID - ID_PARITY_NONE]);
}

void CMainFrame::OnParityMark() { Ctl().SetParity('M'); }

// ---------------------------------------------------------------------------
// Screen, bars, capture

void CMainFrame::OnCleanScreen() {
    // Commands can arrive while no view is shown.
    if (!m_pView || !m_pView->m_hWnd) return;
    m_pView->SendMessage(WM_VIEW_CLEAR, 0, 0);
    m_pView->SendMessage(WM_VIEW_SETCURSOR, 1, 1);
}

void CMainFrame::OnScreenBuffer() {
    if (m_pView && m_pView->m_pTermWnd) m_wndScrBuf.Open(m_pView->m_pTermWnd, Ctl());
}

BOOL CMainFrame::OnToggleBar(UINT nID) {
    int* visible = nullptr;
    CControlBar* bar = BarOf(nID, &visible);
    // FALSE tells the framework that the command was not handled, so its routing goes on.
    if (!bar || !bar->m_hWnd) return FALSE;
    // Goes by the window itself rather than the stored flag, which is then brought into line for
    // OnClose to save.
    BOOL show = !bar->IsWindowVisible();
    ShowControlBar(bar, show, FALSE);
    *visible = show ? 1 : 0;
    RecalcLayout();
    return TRUE;
}

void CMainFrame::OnUpdateBar(CCmdUI* pCmdUI) {
    int* visible = nullptr;
    CControlBar* bar = BarOf(pCmdUI->m_nID, &visible);
    pCmdUI->SetCheck(bar && bar->m_hWnd && bar->IsWindowVisible() ? 1 : 0);
}

void CMainFrame::OnCapture() {
    CConnectionController& c = Ctl();
    CMenu* menu = ::GetMenu(m_hWnd) ? CMenu::FromHandle(::GetMenu(m_hWnd)) : nullptr;
    // One command both starts and ends a capture, and the menu text shows which comes next.
    if (c.m_bCapture) {
        c.CloseCapture();
        if (menu)
            menu->ModifyMenu(ID_FILE_CAPTURE, MF_BYCOMMAND | MF_STRING, ID_FILE_CAPTURE, DataString(IDS_CAPTURE_START));
        return;
    }
    CFileDialog dlg(TRUE, "*.*", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "Capture Files (*.CAP)|*.CAP||",
                    this);
    // Needs a variable of its own: the dialog holds just a pointer to the text while it runs.
    CString title = DataString(IDS_SELECT_CAPTURE);
    dlg.m_ofn.lpstrTitle = title;
    CModaraApp* app = GetModaraApp();
    if (app) dlg.m_ofn.lpstrInitialDir = app->m_szCaptureFolder;
    if (dlg.DoModal() != IDOK) return;
    // If the file cannot be opened, the menu text and the capture name stay as they were.
    if (!c.OpenCapture(dlg.GetPathName())) return;
    c.m_strCaptureName = dlg.GetFileName();
    if (menu) menu->ModifyMenu(ID_FILE_CAPTURE, MF_BYCOMMAND | MF_STRING, ID_FILE_CAPTURE, DataString(IDS_CAPTURE_END));
}

// The new colours reach the bars too (only top-level windows are told).
LRESULT CMainFrame::OnSysColorChange(WPARAM wParam, LPARAM lParam) {
    CControlBar* bars[] = {&m_wndToolBar, &m_wndTimeBar, &m_wndModemBar, &m_wndStatusBar};
    for (CControlBar* bar : bars)
        if (bar->m_hWnd) bar->SendMessage(WM_SYSCOLORCHANGE, wParam, lParam);
    return Default();
}

LRESULT CMainFrame::OnTermMenu(WPARAM, LPARAM lParam) {
    CMenu menu;
    if (!menu.LoadMenu(210)) return 0;
    CMenu* popup = menu.GetSubMenu(0);
    // The sender packs x in the high word and y in the low word, the reverse of mouse messages.
    if (popup) popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, HIWORD(lParam), LOWORD(lParam), this);
    return 0;
}

// ---------------------------------------------------------------------------
// Transfers

void CMainFrame::OnSendFile() {
    CConnectionController& c = Ctl();
    if (!c.m_bPortOpen) {
        MessageBox(DataString(IDS_SEND_PORT_CLOSED), DataString(IDS_MODARA), MB_OK | MB_ICONERROR);
        return;
    }
    // Emptied first, so that a list from an earlier transfer cannot be sent again.
    c.m_strSendList.Empty();
    CSendFileDlg dlg(this, &c);
    if (dlg.DoModal() != IDOK || c.m_strSendList.IsEmpty()) return;
    StartTransfer(TRUE);
}

void CMainFrame::OnReceiveFile() {
    CConnectionController& c = Ctl();
    if (!c.m_bPortOpen) {
        MessageBox(DataString(IDS_RECEIVE_PORT_CLOSED), DataString(IDS_MODARA), MB_OK | MB_ICONERROR);
        return;
    }
    CReceiveFileDlg dlg(this, &c);
    // The setting goes in before the dialog and comes back after OK, so Cancel leaves it
    // unchanged.
    dlg.m_bScan = c.m_bScanDownloads;
    if (dlg.DoModal() != IDOK) return;
    c.m_bScanDownloads = dlg.m_bScan;
    StartTransfer(FALSE);
}

void CMainFrame::StartTransfer(BOOL bSend) {
    // There is one dialog object, and one transfer at a time can use it.
    if (m_dlgTransfer.IsOpen()) return;
    CConnectionController& c = Ctl();
    c.m_pTransferStatus = &m_dlgTransfer;
    c.m_bSend = bSend ? 1 : 0;
    // The reader would otherwise take bytes that belong to the protocol. OnTransferEnd starts it
    // again.
    c.StopReader();
    if (!m_dlgTransfer.CreateFor(this)) {
        // Without its window no transfer runs: the reader goes on.
        if (c.m_bPortOpen) c.StartReader();
        return;
    }
    m_dlgTransfer.ShowWindow(SW_SHOW);
    m_dlgTransfer.UpdateWindow();
}

// Runs the transfer to its end before returning, without the dialog, so the script's message is
// answered when the transfer is over.
void CMainFrame::RunScriptTransfer(BOOL bSend) {
    if (m_dlgTransfer.IsOpen()) return;
    CConnectionController& c = Ctl();
    CTransferStatusUI status(&c);
    c.m_pTransferStatus = &status;
    c.m_bSend = bSend ? 1 : 0;
    c.StopReader();
    c.m_bTransferGoOn = 1;
    int result = c.RunTransfer();
    c.m_bTransferGoOn = 0;
    // The status object lives on this stack frame, so the controller must not keep its address.
    c.m_pTransferStatus = nullptr;
    // Posted, so the reader restarts and message boxes appear after the script's handler has
    // returned.
    PostMessage(WM_FRAME_TRANSFER_END, static_cast<WPARAM>(result), 0);
}

// Starts a Zmodem receive without asking for a protocol or folder.
LRESULT CMainFrame::OnStartDownload(WPARAM, LPARAM) {
    Ctl().SetProtocol(PROTO_ZMODEM);
    StartTransfer(FALSE);
    return 1;
}

LRESULT CMainFrame::OnTransferEnd(WPARAM wParam, LPARAM) {
    CConnectionController& c = Ctl();
    // A Zmodem request the reader saw before it stopped was this transfer's.
    c.m_bAutoDownloadSeen = 0;
    // Comes before the message boxes, so the link is read again whatever the result and while a
    // box is open.
    if (c.m_bPortOpen) c.StartReader();
    if (wParam == TRANSFER_CANCELLED && !c.m_bHostMode) {
        MessageBox("Transfer cancelled by user.", "File Transfer", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (wParam == TRANSFER_FAILED && !c.m_bHostMode) {
        MessageBox("Transfer errors occured.", "File Transfer", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // Removes the leading blank that NoteReceivedName puts before the first name: " a.txt b.txt"
    // becomes "a.txt b.txt".
    c.m_strReceiveName.TrimLeft();
    c.m_strReceiveName.TrimRight();
    return 1;
}

LRESULT CMainFrame::OnScriptSend(WPARAM wParam, LPARAM lParam) {
    CConnectionController& c = Ctl();
    // Both parameters are pointers to text, so the sender has to keep the strings valid until this
    // handler returns.
    LPCSTR file = reinterpret_cast<LPCSTR>(wParam);
    LPCSTR protocol = reinterpret_cast<LPCSTR>(lParam);
    c.m_strSendList.Empty();
    CModaraApp* app = GetModaraApp();
    // Only a plain name in the upload folder, and only a file that is there.
    CString name = file ? file : "";
    if (app && !name.IsEmpty() && name.Find('/') < 0 && name.Find('\\') < 0 && name != "." && name != "..") {
        CString path = CString(app->m_szUploadFolder) + "/" + name;
        if (path.GetLength() <= 255 && GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) c.m_strSendList = path;
    }
    c.SetProtocol(ScriptProtocol(protocol));
    // A refused name leaves the list empty and nothing is sent; the answer is 1 in that case too.
    if (!c.m_strSendList.IsEmpty()) RunScriptTransfer(TRUE);
    return 1;
}

LRESULT CMainFrame::OnScriptReceive(WPARAM wParam, LPARAM lParam) {
    CConnectionController& c = Ctl();
    LPCSTR file = reinterpret_cast<LPCSTR>(wParam);
    LPCSTR protocol = reinterpret_cast<LPCSTR>(lParam);
    CModaraApp* app = GetModaraApp();
    CString name = file ? file : "";
    // The received file stays inside the download folder.
    int slash = std::max(name.ReverseFind('/'), name.ReverseFind('\\'));
    // Cuts at the rightmost separator of either kind: "../x/a.txt" becomes "a.txt". Without a
    // separator the position is -1 and the name stays whole.
    if (slash >= 0) name = name.Mid(slash + 1);
    c.m_strReceiveName = app ? CString(app->m_szDownloadFolder) + "/" + name : name;
    c.SetProtocol(ScriptProtocol(protocol));
    RunScriptTransfer(FALSE);
    return 1;
}
