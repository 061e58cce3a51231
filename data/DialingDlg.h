// The Connect and Dialing dialogs of an outbound data call. The Connect
// dialog asks for the name and number and offers the dial list as history;
// the Dialing dialog places the call through the controller's modem or, in
// TAPI mode, through the TAPI line layer, shows its progress in one status
// line, offers Redial after a failure and closes itself once the connection
// stands. The Dialing dialog is one object for the whole program, so that
// the TAPI layer can refresh its status line while it is shown.
#pragma once

#include "Controller.h"

#include <afxwin.h>

#include <string>

enum {
    IDD_CONNECT = 218,
    IDC_CONNECT_HISTORY = 1155,
    IDC_CONNECT_NAME = 1156,
    IDC_CONNECT_NUMBER = 1157,
    IDC_CONNECT_PROPERTIES = 1158,
    IDC_CONNECT_DELETE = 32897,

    IDD_DIALING = 144,
    IDC_DIALING_NAME = 1002,
    IDC_DIALING_NUMBER = 1003,
    IDC_DIALING_STATUS = 1006,
    IDC_DIALING_REDIAL = 3,
};

// Status lines of the Dialing dialog.
enum {
    IDS_DIAL_BEGIN = 61207,
    IDS_DIAL_CONNECTED = 61208,
    IDS_DIAL_WAITING = 61209,
    IDS_DIAL_BUSY = 61210,
    IDS_DIAL_NO_CARRIER = 61211,
    IDS_DIAL_NO_DIALTONE = 61212,
    IDS_DIAL_RINGING = 61213,
    IDS_DIAL_LINE_BUSY = 61214,
    IDS_DIAL_DISC_NORMAL = 61216,
    IDS_DIAL_DISC_UNKNOWN = 61217,  // ... 61228 in the order of the disconnect modes
    IDS_DIAL_DISC_BAD = 61229,
};

enum { DIAL_FIELD_MAX = 30, TIMER_DIALING = 5 };

// Letters as the keypad's digits, after conversion to upper case: A-C 2,
// D-F 3, G-I 4, J-L 5, M-O 6, P R S 7, T-V 8, W-Y 9; Q, Z and every other
// character stay.
CString NumberLettersToDigits(const CString& text);

// Whether `number` holds only characters a modem or TAPI dials (digits,
// letters of the keypad, * # + - ( ) , . blanks and the dial modifiers), and
// at least one.
bool IsDialingNumber(const char* number);

// Appends `entry` (name, ":", number) and a line break to "DialList.DEF" of
// the install folder when no line of the file equals it (compared in lower
// case), and then takes it into the controller's dial list and raises the
// count. FALSE when the entry is already there, is not a well-formed entry
// (a name without control characters, a dialable number, at most 255
// characters in all), or the file cannot be opened.
BOOL AddToDialList(CConnectionController& controller, const CString& entry);

class CConnectDlg : public CDialog {
public:
    explicit CConnectDlg(CConnectionController& controller, CWnd* pParent = NULL);

    // Filled by the caller before DoModal, read after IDOK.
    CString m_strNumber;
    CString m_strName;
    int m_nHistory = -1;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg void OnHistoryChange();
    afx_msg void OnProperties();
    DECLARE_MESSAGE_MAP()

    CConnectionController& m_controller;
};

class CDialingDlg : public CDialog {
public:
    explicit CDialingDlg(CConnectionController& controller, CWnd* pParent = NULL);
    ~CDialingDlg() override;

    // The TAPI layer's call state as the status line (and Redial) show it.
    void ShowCallState();
    // The status text id for a TAPI call state and its detail, 0 for a state
    // that leaves the line as it is; *failed tells whether the attempt ended.
    static UINT CallStateText(DWORD state, DWORD detail, bool* failed);
    // The modem result word found in `answer`, as its status text id (0 when
    // none is there yet).
    static UINT ModemResultText(const std::string& answer);

    // What the modem answered to this attempt (the last 64 characters).
    const std::string& ModemAnswer() const { return m_modemAnswer; }

    void SetController(CConnectionController& controller) { m_pController = &controller; }
    void SetParentWindow(CWnd* pParent) { m_pParentWnd = pParent; }

    CString m_strNumber;
    CString m_strName;
    CString m_strStatus;
    int m_bStarted = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCancel() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnRedial();
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

    void SetStatus(UINT id);
    void StopAndOfferRedial();
    void Tick();
    void ConnectedBeeps();

    CConnectionController* m_pController;
    std::string m_modemAnswer;  // what the modem said since the dial
    int m_bReaderWasRunning = 0;
    int m_bTimerOn = 0;
    int m_bInTick = 0;
    int m_bConnected = 0;  // this attempt saw the connection
};

// The program's one Dialing dialog.
CDialingDlg& TheDialingDlg();

// What the main frame runs. RunConnectDialog: the Connect dialog over
// name and number (in and out), IDOK or IDCANCEL. RunDialingDialog: the
// Dialing dialog for the number and name (the number also goes to the
// TAPI dial buffer by the caller); IDCANCEL when it ended.
int RunConnectDialog(CWnd* parent, CString& name, CString& number,
                     CConnectionController& controller = g_Controller);
int RunDialingDialog(CWnd* parent, const CString& name, const CString& number,
                     CConnectionController& controller = g_Controller);
