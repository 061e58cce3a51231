// The file-transfer dialogs: Send File and Receive File choose the protocol
// and the files, Receive File Name asks for the name the Xmodem protocols do
// not send, and the modeless File Transfer dialog runs the transfer inside
// its timer and shows its progress. Its status part (CTransferStatusUI) is
// the status object the controller gives the protocol engine.
#pragma once

#include "Controller.h"
#include "XferProtocolSheet.h"

#include <afxcmn.h>
#include <afxwin.h>

#include <ctime>

enum {
    IDD_FILE_TRANSFER = 152,
    IDD_SEND_FILE = 153,
    IDD_RECEIVE_FILE = 154,
    IDD_RECEIVE_NAME = 175,
};

// Timers of the File Transfer dialog.
enum { TIMER_XFER_START = 2, TIMER_XFER_PROGRESS = 3 };

// The eight protocol names, by the controller's protocol index.
extern const char* const g_szProtocolNames[8];
inline bool IsXmodemFamily(int protocol) { return protocol >= PROTO_XMODEM && protocol <= PROTO_XMODEM1KG; }

class CSendFileDlg : public CDialog {
public:
    explicit CSendFileDlg(CWnd* pParent = NULL, CConnectionController* controller = &g_Controller);

    CSetFileXferProtocolSheet m_ProtocolSheet;
    CString m_strProtocol;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg void OnBrowse();
    afx_msg void OnAdd();
    afx_msg void OnRemove();
    afx_msg void OnRemoveAll();
    afx_msg void OnSetting();
    afx_msg void OnProtocolChange();
    DECLARE_MESSAGE_MAP()

    void AddToList(const CString& path);
    CConnectionController& m_c;
    int m_nExtent = 0;
};

class CReceiveFileDlg : public CDialog {
public:
    explicit CReceiveFileDlg(CWnd* pParent = NULL, CConnectionController* controller = &g_Controller);

    CSetFileXferProtocolSheet m_ProtocolSheet;
    CString m_strProtocol;
    int m_bScan = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg void OnBrowse();
    afx_msg void OnSetting();
    afx_msg void OnProtocolChange();
    DECLARE_MESSAGE_MAP()

    CConnectionController& m_c;
};

class CReceiveNameDlg : public CDialog {
public:
    explicit CReceiveNameDlg(CWnd* pParent = NULL) : CDialog(IDD_RECEIVE_NAME, pParent) {}
    CString m_strFileName;
    CString m_strFolder;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
};

// The transfer status of the dialogs: its abort test keeps the windows
// alive, one message at a time, and answers the controller's running flag.
class CTransferStatusUI : public CTransferStatus {
public:
    explicit CTransferStatusUI(CConnectionController* controller = &g_Controller) : m_pController(controller) {}
    int CheckAbort() override;

protected:
    CConnectionController* m_pController;
};

class CFileTransferDlg : public CDialog, public CTransferStatusUI {
public:
    explicit CFileTransferDlg(CConnectionController* controller = &g_Controller);

    // Remembers the owner (told of the end with WM_FRAME_TRANSFER_END) and
    // makes the modeless window; the transfer starts from its timer.
    BOOL CreateFor(CWnd* owner);
    BOOL IsOpen() const { return m_hWnd != NULL && ::IsWindow(m_hWnd); }

    int Update(int result) override { return result; }
    // The abort test; a receive also lists the file under way here, so that
    // a file too short for a progress refresh is listed too.
    int CheckAbort() override;

    // One refresh of the progress fields (timer 3 runs it while the
    // transfer runs).
    void RefreshProgress();
    // The statistics of a new run, and which fields the run shows.
    void ResetStatistics();
    void ArrangeFields();

    // The clock of the statistics, whole seconds (the process clock).
    time_t (*m_pfnNow)() = nullptr;

    CWnd* m_pOwner = nullptr;
    HWND m_hOwner = NULL;
    int m_bClosed = 0;
    int m_nTransferResult = 0;  // TRANSFER_DONE, _CANCELLED or _FAILED

    // Progress statistics of one run.
    int m_nLastFile = -1;
    time_t m_tFileStart = 0;
    time_t m_tTotalStart = 0;
    int m_bTotalStarted = 0;
    long long m_nMaxElapsed = 0;
    long long m_nMaxTotalElapsed = 0;

    // The link's idle wait between the closing beeps (ms).
    int m_nCloseWaitMs = 500;

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    DECLARE_MESSAGE_MAP()

    void RunTimerStart();
    void NoteReceivedName();
    void ClearStatus();
    void CloseWait();
    time_t Now() const;
    CConnectionController& Ctl() const { return *m_pController; }
};

// "%H:%M:%S" of a number of seconds (negative shows 00:00:00).
CString FormatTransferTime(long long seconds);

// What a beep of the transfer dialogs does (the default rings the terminal
// bell on standard error when it is one).
typedef void (*XferBeepHook)();
XferBeepHook SetXferBeepHook(XferBeepHook hook);
