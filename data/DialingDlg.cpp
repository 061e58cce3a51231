// The Connect and Dialing dialogs of an outbound data call.
#include "DialingDlg.h"

#include "DataStrings.h"
#include "ModaraTapi.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

const char kDialListName[] = "DialList.DEF";

// The cast keeps bytes from 128 up from turning negative and counting as control characters. Tab,
// carriage return and line feed do count, which keeps a dial list entry on one line.
bool HasControlChars(const char* s) {
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 32 || c == 127) return true;
    }
    return false;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The controller's beep (its hook), three times with the link's idle wait
// between them.
void Beep() {
    // The current hook can be had just by swapping it out, so it is set to null and put back at
    // once. One call gives one beep; the repetition is in ConnectedBeeps.
    ControllerBeepHook hook = SetControllerBeepHook(nullptr);
    SetControllerBeepHook(hook);
    if (hook) hook();
}

// The history combo box's entries, through its window handle.
CString ComboText(HWND combo, int i) {
    // The length excludes the terminating zero that CB_GETLBTEXT also writes, hence one byte more.
    // A negative length means there is no such item and gives an empty string.
    LRESULT len = ::SendMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    if (len < 0) return CString();
    std::string buf(static_cast<size_t>(len) + 1, '\0');
    ::SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&buf[0]));
    return CString(buf.c_str());
}

// Called by the TAPI layer on a change of call state. The dialog object outlives its window, so
// the handle tells whether there is a status line to refresh.
void CallStateChanged() {
    CDialingDlg& dlg = TheDialingDlg();
    if (dlg.m_hWnd) dlg.ShowCallState();
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

CString NumberLettersToDigits(const CString& text) {
    // The table is indexed by letter minus 'A', so Q and Z need places in it although they are
    // never looked up. "1-800-Flowers" becomes "1-800-3569377"; a small q or z comes out as a
    // capital.
    static const char kKeys[] = "22233344455566677778889999";  // A..Z; Q and Z stay
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (c >= 'A' && c <= 'Z' && c != 'Q' && c != 'Z') c = kKeys[c - 'A'];
        out += c;
    }
    return out;
}

// A single character outside the set refuses the whole number: "555-1234" passes, "555/1234" does
// not. The colon is not in the set, so a number can't contain the separator of the dial list.
bool IsDialingNumber(const char* number) {
    if (!number || !*number) return false;
    for (const char* p = number; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) continue;
        if (!std::strchr("*#+-(),. !@$?;", c)) return false;
    }
    return true;
}

BOOL AddToDialList(CConnectionController& controller, const CString& entry) {
    // Only a well-formed entry reaches the file: it must read back as one.
    std::string e = static_cast<const char*>(entry);
    // The number is what follows the last colon: "Office:555-1234" checks "555-1234". An entry
    // that ends in a colon fails, because an empty number is not dialable.
    size_t colon = e.find(':');
    if (colon == std::string::npos || e.size() > DIAL_LINE_MAX || HasControlChars(e.c_str()) ||
        !IsDialingNumber(e.substr(e.rfind(':') + 1).c_str()))
        return FALSE;
    std::string path = std::string(static_cast<const char*>(CConnectionController::GetInstallFolder())) + "/" +
                       kDialListName;
    // Mode "a+" creates a missing file, allows reading from the start after the rewind, and puts
    // every write at the end.
    std::FILE* f = std::fopen(path.c_str(), "a+");
    if (!f) return FALSE;
    std::rewind(f);
    const std::string wanted = Lower(e);
    bool found = false;
    // Room for the longest entry, its line feed and the terminating zero.
    char line[DIAL_LINE_MAX + 2];
    while (!found && std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // False for a line cut by the buffer and also for a last line without a line break; in the
        // second case the skipping loop below meets the end of the file at once.
        bool whole = n > 0 && line[n - 1] == '\n';
        if (whole) line[--n] = 0;
        if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
        if (Lower(line) == wanted) found = true;
        // The rest of a line longer than the buffer is not a line of its own.
        int c;
        if (!whole)
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
    }
    BOOL added = FALSE;
    if (!found) {
        // C requires a repositioning between reading and writing on the same stream, so this seek,
        // and the one after the last byte is read, must stay.
        std::fseek(f, 0, SEEK_END);
        // A last line without its line break is ended first.
        long size = std::ftell(f);
        bool needBreak = false;
        if (size > 0) {
            std::fseek(f, size - 1, SEEK_SET);
            needBreak = std::fgetc(f) != '\n';
            std::fseek(f, 0, SEEK_END);
        }
        added = std::fprintf(f, "%s%s\n", needBreak ? "\n" : "", e.c_str()) > 0;
    }
    // Buffered text may reach the disk no earlier than here, so a failed close counts as not added
    // and keeps the entry out of the list in memory.
    if (std::fclose(f) != 0) added = FALSE;
    // With the list full, the entry is still in the file and the result is still TRUE; it is just
    // not held in memory.
    if (added && controller.m_nDialListCount < DIAL_LIST_SIZE)
        controller.m_strDialList[controller.m_nDialListCount++] = entry;
    return added;
}

// ---------------------------------------------------------------------------
// Connect dialog

BEGIN_MESSAGE_MAP(CConnectDlg, CDialog)
    ON_CBN_SELCHANGE(IDC_CONNECT_HISTORY, OnHistoryChange)
    ON_BN_CLICKED(IDC_CONNECT_PROPERTIES, OnProperties)
END_MESSAGE_MAP()

CConnectDlg::CConnectDlg(CConnectionController& controller, CWnd* pParent)
    : CDialog(IDD_CONNECT, pParent), m_controller(controller) {}

// Used for filling the controls, since OnOK reads them itself. While filling, DDV_MaxChars also
// limits what can be typed, and it must directly follow the DDX call of its control.
void CConnectDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_CONNECT_NUMBER, m_strNumber);
    DDV_MaxChars(pDX, m_strNumber, DIAL_FIELD_MAX);
    DDX_Text(pDX, IDC_CONNECT_NAME, m_strName);
    DDV_MaxChars(pDX, m_strName, DIAL_FIELD_MAX);
    DDX_CBIndex(pDX, IDC_CONNECT_HISTORY, m_nHistory);
}

BOOL CConnectDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (CWnd* p = GetDlgItem(IDC_CONNECT_PROPERTIES)) p->EnableWindow(m_controller.m_bTapiMode ? TRUE : FALSE);
    if (HWND history = ::GetDlgItem(m_hWnd, IDC_CONNECT_HISTORY)) {
        int count = m_controller.m_nDialListCount;
        // The list array has DIAL_LIST_SIZE places, so a larger count must not drive the loop past
        // its end.
        if (count > DIAL_LIST_SIZE) count = DIAL_LIST_SIZE;
        for (int i = 0; i < count; ++i)
            ::SendMessage(history, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(static_cast<LPCSTR>(m_controller.m_strDialList[i])));
        // Selecting by message sends no CBN_SELCHANGE, so the name and number given by the caller
        // stay in their fields.
        if (count > 0) ::SendMessage(history, CB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
    }
    return TRUE;
}

// Splits at the first colon: "Office:555-1234" fills in "Office" and "555-1234". With nothing
// selected, or no colon in the item, the fields stay as they are.
void CConnectDlg::OnHistoryChange() {
    HWND history = ::GetDlgItem(m_hWnd, IDC_CONNECT_HISTORY);
    if (!history) return;
    int sel = static_cast<int>(::SendMessage(history, CB_GETCURSEL, 0, 0));
    if (sel < 0) return;
    CString entry = ComboText(history, sel);
    int colon = entry.Find(':');
    if (colon < 0) return;
    SetDlgItemText(IDC_CONNECT_NAME, entry.Left(colon));
    SetDlgItemText(IDC_CONNECT_NUMBER, entry.Mid(colon + 1));
}

// Takes the number from the control, as m_strNumber does not follow the typing.
void CConnectDlg::OnProperties() {
    CString number;
    GetDlgItemText(IDC_CONNECT_NUMBER, number);
    ShowDialingProperties(m_hWnd, number);
}

// The dialog stays open on an empty number, without a message, and after the warning. A colon in
// the name is refused because it would move the point where the entry is split.
void CConnectDlg::OnOK() {
    CString name, number;
    GetDlgItemText(IDC_CONNECT_NAME, name);
    GetDlgItemText(IDC_CONNECT_NUMBER, number);
    if (number.IsEmpty()) return;
    // Only dialling characters go on: the number reaches the modem's dial
    // command and the dial list.
    bool dialable = number.GetLength() <= DIAL_FIELD_MAX && IsDialingNumber(number) &&
                    name.GetLength() <= DIAL_FIELD_MAX && !HasControlChars(name) && name.Find(':') < 0;
    // In TAPI mode the translation gets the letters as digits, while the caller and the dial list
    // keep the number as typed.
    if (dialable && m_controller.m_bTapiMode) dialable = TranslateNumber(NumberLettersToDigits(number)) != FALSE;
    if (!dialable) {
        MessageBox("Unable to dial phone number", "Warning", MB_OK | MB_ICONERROR);
        return;
    }
    CString entry = name + ":" + number;
    if (HWND history = ::GetDlgItem(m_hWnd, IDC_CONNECT_HISTORY)) {
        bool present = false;
        int items = static_cast<int>(::SendMessage(history, CB_GETCOUNT, 0, 0));
        // This comparison is exact, whereas AddToDialList ignores case when it searches the file.
        for (int i = 0; i < items && !present; ++i) present = ComboText(history, i) == entry;
        int count = m_controller.m_nDialListCount;
        if (!present && count >= 0 && count < DIAL_LIST_SIZE) {
            ::SendMessage(history, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(static_cast<LPCSTR>(entry)));
            // The next free place; the count rises once the call connects.
            m_controller.m_strDialList[count] = entry;
        }
    }
    // EndDialog is called directly instead of CDialog::OnOK, so no data exchange runs and the
    // results must be stored here.
    m_strName = name;
    m_strNumber = number;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------
// Dialing dialog

BEGIN_MESSAGE_MAP(CDialingDlg, CDialog)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_DIALING_REDIAL, OnRedial)
END_MESSAGE_MAP()

CDialingDlg& TheDialingDlg() {
    // Created on first use and not deleted, so that the TAPI callback can ask for it at any time.
    // It starts on g_Controller; RunDialingDialog sets the controller for each run.
    static CDialingDlg* dlg = new CDialingDlg(g_Controller);
    return *dlg;
}

CDialingDlg::CDialingDlg(CConnectionController& controller, CWnd* pParent)
    : CDialog(IDD_DIALING, pParent), m_pController(&controller) {}

CDialingDlg::~CDialingDlg() {
    // Clears the callback just when it is still this one, so that another function installed since
    // then stays.
    if (g_pfnTapiCallStateChanged == &CallStateChanged) g_pfnTapiCallStateChanged = nullptr;
}

void CDialingDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_DIALING_NUMBER, m_strNumber);
    DDV_MaxChars(pDX, m_strNumber, DIAL_FIELD_MAX);
    DDX_Text(pDX, IDC_DIALING_NAME, m_strName);
    DDV_MaxChars(pDX, m_strName, DIAL_FIELD_MAX);
}

BOOL CDialingDlg::OnInitDialog() {
    // Fields longer than the dialog takes are shown cut, never refused.
    if (m_strNumber.GetLength() > DIAL_FIELD_MAX) m_strNumber = m_strNumber.Left(DIAL_FIELD_MAX);
    if (m_strName.GetLength() > DIAL_FIELD_MAX) m_strName = m_strName.Left(DIAL_FIELD_MAX);
    // The base call copies the members into the controls, so the cutting above must come first.
    // The status line takes no part in that exchange; its first text is read back from the dialog
    // template.
    m_strStatus.Empty();
    CDialog::OnInitDialog();
    if (CWnd* status = GetDlgItem(IDC_DIALING_STATUS)) status->GetWindowText(m_strStatus);
    if (CWnd* redial = GetDlgItem(IDC_DIALING_REDIAL)) redial->EnableWindow(FALSE);
    m_bStarted = 0;
    m_bInTick = 0;
    m_bConnected = 0;
    m_modemAnswer.clear();
    g_pfnTapiCallStateChanged = &CallStateChanged;
    // In modem mode the dialog reads the modem's answers itself; the reader
    // thread would take them from it.
    CConnectionController& c = *m_pController;
    m_bReaderWasRunning = 0;
    if (!c.m_bTapiMode && c.m_bReaderRunning) {
        m_bReaderWasRunning = 1;
        c.StopReader();
    }
    // The dialing starts with the first tick, half a second later, so the modal loop is already
    // running when the call is placed.
    SetTimer(TIMER_DIALING, 500, nullptr);
    m_bTimerOn = 1;
    return TRUE;
}

void CDialingDlg::OnDestroy() {
    if (g_pfnTapiCallStateChanged == &CallStateChanged) g_pfnTapiCallStateChanged = nullptr;
    CDialog::OnDestroy();
}

void CDialingDlg::SetStatus(UINT id) {
    m_strStatus = DataString(id);
    SetDlgItemText(IDC_DIALING_STATUS, m_strStatus);
}

// Clearing m_bTimerOn matters besides killing the timer: a call state may arrive while Tick is
// still waiting inside PlaceDataCall, and Tick tests the flag afterwards.
void CDialingDlg::StopAndOfferRedial() {
    KillTimer(TIMER_DIALING);
    m_bTimerOn = 0;
    if (CWnd* redial = GetDlgItem(IDC_DIALING_REDIAL)) redial->EnableWindow(TRUE);
}

// Three beeps with two waits of half a second. The lock lives for one pass of the loop, so it is
// held during the wait and released before the next beep.
void CDialingDlg::ConnectedBeeps() {
    CConnectionController& c = *m_pController;
    for (int i = 0; i < 3; ++i) {
        Beep();
        if (i == 2) break;
        CLinkLock lock(c);
        if (c.m_pTerminal)
            ChannelIdleWait(c.m_pTerminal, 500);
        else
            Sleep(500);
    }
}

// Searches for the words anywhere in the text, so echoes and line breaks around them don't matter.
// If several are present, the order of the tests decides.
UINT CDialingDlg::ModemResultText(const std::string& answer) {
    if (answer.find("NO CARRIER") != std::string::npos) return IDS_DIAL_NO_CARRIER;
    if (answer.find("NO DIALTONE") != std::string::npos) return IDS_DIAL_NO_DIALTONE;
    if (answer.find("BUSY") != std::string::npos) return IDS_DIAL_BUSY;
    return 0;
}

UINT CDialingDlg::CallStateText(DWORD state, DWORD detail, bool* failed) {
    *failed = false;
    switch (state) {
    case LINECALLSTATE_DIALTONE:
    case LINECALLSTATE_DIALING:
    case LINECALLSTATE_PROCEEDING: return IDS_DIAL_WAITING;
    case LINECALLSTATE_RINGBACK: return IDS_DIAL_RINGING;
    case LINECALLSTATE_BUSY: *failed = true; return IDS_DIAL_LINE_BUSY;
    case LINECALLSTATE_CONNECTED: return IDS_DIAL_CONNECTED;
    case LINECALLSTATE_DISCONNECTED: {
        *failed = true;
        // Normal has its own text; the twelve single bits map to consecutive ids. Detail 2 gives
        // 61217, 32 is 2 << 4 and gives 61221, and 4096 gives 61228. A detail with no bit or
        // several bits set ends at the text below the loop.
        if (detail == LINEDISCONNECTMODE_NORMAL) return IDS_DIAL_DISC_NORMAL;
        // UNKNOWN (2) ... NODIALTONE (4096): one bit each, in order.
        for (UINT i = 0; i < 12; ++i)
            if (detail == (2u << i)) return IDS_DIAL_DISC_UNKNOWN + i;
        return IDS_DIAL_DISC_BAD;
    }
    default: return 0;
    }
}

// Reads the state last recorded in g_Tapi. A state without a text changes neither the status nor
// the buttons; a failed one also ends the ticking until Redial.
void CDialingDlg::ShowCallState() {
    if (!m_hWnd) return;
    bool failed = false;
    UINT id = CallStateText(g_Tapi.dwLastCallState, g_Tapi.dwLastStateParam, &failed);
    if (!id) return;
    SetStatus(id);
    if (failed) StopAndOfferRedial();
}

void CDialingDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != TIMER_DIALING) {
        CDialog::OnTimer(nIDEvent);
        return;
    }
    // The TAPI layer's waits dispatch messages, this timer's too.
    if (m_bInTick) return;
    // A tick that arrives while one is running is dropped, not queued; the timer brings the next
    // one anyway.
    m_bInTick = 1;
    Tick();
    m_bInTick = 0;
}

// One step of the attempt. The first tick places the call and then goes on to look at the result;
// later ticks just look, until a connection, a failure or Cancel stops the timer.
void CDialingDlg::Tick() {
    CConnectionController& c = *m_pController;
    if (!m_bStarted) {
        SetStatus(IDS_DIAL_BEGIN);
        m_bStarted = 1;
        m_modemAnswer.clear();
        if (c.m_bTapiMode) {
            // A call that cannot even be placed ends the attempt.
            if (!StartTapi() || !PlaceDataCall()) {
                // The dialog may have been closed while the call was being placed, so the window
                // is tested before its buttons are touched.
                if (m_hWnd && !g_Tapi.bConnected) StopAndOfferRedial();
                return;
            }
        } else {
            c.Dial();
        }
    }
    // Placing the call may have let Cancel or a failed call state in; either one has stopped the
    // timer, and the attempt must not go on.
    if (!m_hWnd || !m_bTimerOn) return;
    if (!c.m_bTapiMode) {
        c.RefreshModemLamps();
        if (c.m_bOnline) {
            // Must be set before OnCancel, which would otherwise hang up the connection just made.
            m_bConnected = 1;
            SetStatus(IDS_DIAL_CONNECTED);
            ConnectedBeeps();
            OnCancel();
            return;
        }
        SetStatus(IDS_DIAL_WAITING);
        char buffer[32];
        c.ReadPending(buffer, sizeof buffer);
        // Answers can arrive in pieces: "NO CAR" in one tick and "RIER" in the next are recognised
        // once joined.
        m_modemAnswer += buffer;
        // Keep only what a result word split over two reads needs.
        if (m_modemAnswer.size() > 64) m_modemAnswer.erase(0, m_modemAnswer.size() - 64);
        if (UINT id = ModemResultText(m_modemAnswer)) {
            SetStatus(id);
            StopAndOfferRedial();
        }
    } else if (g_Tapi.bConnected) {
        SetStatus(IDS_DIAL_CONNECTED);
        ConnectedBeeps();
        // Raises the count over the place that the Connect dialog filled in advance, if the file
        // did not have the entry yet.
        AddToDialList(c, m_strName + ":" + m_strNumber);
        OnCancel();
    }
}

// Clearing m_bStarted makes the next tick dial again. The old answer must go too, or its BUSY
// would end the new attempt at once.
void CDialingDlg::OnRedial() {
    if (CWnd* redial = GetDlgItem(IDC_DIALING_REDIAL)) redial->EnableWindow(FALSE);
    m_bStarted = 0;
    m_modemAnswer.clear();
    SetTimer(TIMER_DIALING, 500, nullptr);
    m_bTimerOn = 1;
}

// The way out for the user's Cancel and for a connection alike. The timer goes first so that no
// tick starts during the cleanup. The reader is restarted last, after the hang-up and ReadInput,
// and just when it ran before and the port is still open.
void CDialingDlg::OnCancel() {
    KillTimer(TIMER_DIALING);
    m_bTimerOn = 0;
    CConnectionController& c = *m_pController;
    if (!c.m_bTapiMode) {
        // Connected is what this dialog saw: it closes through here then.
        if (!m_bConnected) c.HangUp();
        c.ReadInput();
        if (m_bReaderWasRunning && c.m_bPortOpen) c.StartReader();
        m_bReaderWasRunning = 0;
    } else if (!g_Tapi.bConnected) {
        DropDataCall();
        StopTapi();
    }
    // The result is IDCANCEL even after a connection, so a caller must learn the outcome from the
    // controller or g_Tapi.
    EndDialog(IDCANCEL);
}

// ---------------------------------------------------------------------------
// What the main frame runs

int RunConnectDialog(CWnd* parent, CString& name, CString& number, CConnectionController& controller) {
    // Both texts are cut to the field limit before they are shown. The caller's strings change on
    // IDOK alone.
    CConnectDlg dlg(controller, parent);
    dlg.m_strName = name.Left(DIAL_FIELD_MAX);
    dlg.m_strNumber = number.Left(DIAL_FIELD_MAX);
    int r = static_cast<int>(dlg.DoModal());
    if (r == IDOK) {
        name = dlg.m_strName;
        number = dlg.m_strNumber;
    }
    return r;
}

int RunDialingDialog(CWnd* parent, const CString& name, const CString& number, CConnectionController& controller) {
    CDialingDlg& dlg = TheDialingDlg();
    // The one object can hold just one window; a second request gets the same result as a dialog
    // that has ended.
    if (dlg.m_hWnd) return IDCANCEL;  // one dialing at a time
    dlg.SetController(controller);
    dlg.SetParentWindow(parent);
    dlg.m_strName = name;
    dlg.m_strNumber = number;
    return static_cast<int>(dlg.DoModal());
}
