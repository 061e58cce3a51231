// CDialApp, the application object of NTXDial: start-up, program-wide state
// (system type, host connection, do-not-disturb and attendant flags, the
// named events), the tray icon, the system property sheet, and the bodies of
// the TAPI callbacks that must run on the user-interface thread.
#pragma once

#include <afx.h>
#include <afxmt.h>
#include <afxwin.h>

#include <Host.h>
#include <RpcClient.h>

#include "DialTapi.h"

#include <mutex>
#include <set>
#include <utility>

class CDialDlg;
class CDialAddrBook;
class COptions;
class CDialStatus;
class CPropertySheet;

// Private messages of the main frame.
#define WM_DIAL_CREATE_STATUS 0x8001   // creates a call-screening status object
#define WM_DIAL_DELETE_STATUS 0x8002   // lParam: the status object to delete (sent)
#define WM_DIAL_RECOUNT 0x8003         // recount the new messages
#define WM_DIAL_TRAY 0x8004            // tray-icon callback
#define WM_DIAL_TRAY_DONE 0x8005       // posted after the tray menu closes

// The marshalled TAPI callbacks: posted as WM_APP with the body in wParam
// and its argument in lParam; the receiving window's WM_APP handler calls
// CDialApp::RunMarshalled(wParam, lParam).
typedef void (*DIAL_MARSHAL_PROC)(LPARAM lParam, BOOL fRelease);

class CDialApp : public CWinApp {
public:
    CDialApp();
    ~CDialApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The bodies of CDialTapiApp's four callbacks. On the TAPI thread they
    // post themselves to the user-interface thread (the call with an added
    // reference, the request copied); there they act and, with the flag,
    // release what was posted.
    void _AcceptHandoff(CDialCall* pCall, BOOL fRelease);
    void _Drop(CDialCall* pCall, BOOL fRelease);
    void _SetSpeakerOff(CDialLine* pLine);
    void _Request(LINEREQMAKECALL* pRequest, BOOL fFree);
    // The dial dialog's (or, without it, the main frame's) WM_APP handler:
    // runs a body this application posted; anything else is refused
    // (FALSE) and touches nothing.
    BOOL RunMarshalled(WPARAM wParam, LPARAM lParam);
    // The window the marshalled callbacks are posted to.
    HWND GetMarshalWnd();
    // Bodies posted and not run yet.
    int GetPendingMarshalCount();

    // Notifications of the callback servers (RPC threads).
    void RefreshDND();
    void OnNewMail();
    void OnChangeMessages();
    void OnJobsDelivered();
    void NotifyMail(const char* szUserName, BOOL fNotify);

    BOOL DoShellIcon(DWORD dwMessage);
    // The tray icon's resource id for the flags now (306 attendant off, 307
    // on with do-not-disturb, 304 on).
    UINT GetTrayIconID() const;
    // The tray menu at the cursor (the main frame's right click on the icon).
    void ShowTrayMenu();

    BOOL VerifyLinesConfig();
    CDialStatus* CreateDialStatus();

    // Shows the main window (SW_SHOWNORMAL) and brings it to the foreground.
    void ShowMainWindow();

    // Commands.
    void OnAppAbout();
    void OnOptions();
    void OnSolvoProperties();
    void OnDnd();
    void OnAm();
    void OnAddressBook();
    void OnLineTranslate();
    void OnLineConfig();
    void OnLineMixer();
    void OnAppBar();
    void OnShowMain();
    void OnUpdateSolvoProperties(CCmdUI* pCmdUI);
    void OnUpdateDnd(CCmdUI* pCmdUI);
    void OnUpdateAm(CCmdUI* pCmdUI);
    void OnUpdateAddressBook(CCmdUI* pCmdUI);
    void OnUpdateCurrentLine(CCmdUI* pCmdUI);
    void OnUpdateLineMixer(CCmdUI* pCmdUI);
    void OnUpdateAppBar(CCmdUI* pCmdUI);

    // Read access for the other parts of the program.
    CDialTapiApp& GetDialTapi() { return m_DialTapiApp; }
    CHost* GetHost() const { return m_pHost; }
    int GetSystemTypeValue() const { return m_nSystemType; }
    BOOL IsDND() const { return m_fDND; }
    BOOL IsAM() const { return m_fAM; }
    BOOL IsLinesVerified() const { return m_fLinesVerified; }
    BOOL IsUserMode() const { return m_fUserMode; }
    const CString& GetUserNameValue() const { return m_strUserName; }
    const CString& GetComputerNameValue() const { return m_strComputerName; }
    const CString& GetHostComputer() const { return m_strHostComputer; }
    CDialDlg* GetDialDlg() const { return m_pDialDlg; }
    void SetDialDlg(CDialDlg* pDlg) { m_pDialDlg = pDlg; }
    // The dial dialog with its window (the keypad's buttons and the target
    // of the marshalled callbacks).
    void SetDialDlg(CDialDlg* pDlg, CWnd* pWnd) {
        m_pDialDlg = pDlg;
        m_pDialWnd = pWnd;
    }
    COptions* GetOptions() const { return m_pOptions; }
    CDialAddrBook* GetAddrBook() const { return m_pAddrBook; }
    HACCEL GetAccelerators() const { return m_hAccel; }

    // Start-up steps that tests drive one by one.
    // Step 11: the mail client's search path gets the install folder.
    static void AddInstallFolderToMailPath();
    // The "Path" value that results from appending szFolder to szPath (the
    // value itself when it already holds the folder, in any letter case).
    static CString AppendFolderToPath(const char* szPath, const char* szFolder);
    // Step 15: the host connection (up to nTries tries, dwSleepMs after
    // each failed one).
    BOOL ConnectHost(int nTries, DWORD dwSleepMs);
    // The attendant flag from the host's line records.
    void RefreshAM();

    CDialTapiApp m_DialTapiApp;
    HANDLE m_hHandoffEvent;
    CDialDlg* m_pDialDlg;
    CDialAddrBook* m_pAddrBook;
    COptions* m_pOptions;
    HACCEL m_hAccel;
    HANDLE m_hMutex;
    int m_nSystemType;
    CRpcServer m_RpcServer;
    CHost* m_pHost;
    CHostReg* m_pHostReg;
    CString m_strComputerName;
    CString m_strHostComputer;
    CString m_strUserName;
    CString m_strPassword;
    BOOL m_fUserMode;
    BOOL m_fLinesVerified;
    BOOL m_fAM;
    BOOL m_fDND;
    HICON m_hIconAmOn;
    HICON m_hIconAmOnDnd;
    HICON m_hIconAmOff;
    CPropertySheet* m_pPropSheet;
    // The app bar (its own class; NULL until it exists).
    CWnd* m_pAppBar;
    BOOL m_fAppBarShown;
    CEvent m_evUserXp;
    CEvent m_evUserSync;
    CEvent m_evJobsDelivered;

    // Test seams: the host connector and the sleep between tries.
    static CHost* (*s_pfnConnectHost)();

protected:
    // Posts one marshalled body; FALSE when nothing could be posted.
    BOOL PostMarshalled(DIAL_MARSHAL_PROC pfn, LPARAM lParam);
    void EndSplash();
    BOOL FailStart(UINT nMessage);

    // The bodies this application posted and has not run yet.
    std::mutex m_mxMarshal;
    std::multiset<std::pair<WPARAM, LPARAM>> m_pending;

    CString m_strTitle;
    CString m_strHelpPath;
    CWnd* m_pDialWnd;
    BOOL m_fMapiInitialized;

    DECLARE_MESSAGE_MAP()
};

// The application object of the process (NULL when it is no CDialApp).
CDialApp* DialGetApp();

// The server interfaces of the two callback links (defined with the
// callback servers' manager routines).
RPC_IF_HANDLE DialUserLinkServerIf();
RPC_IF_HANDLE DialCallScreenLinkServerIf();
