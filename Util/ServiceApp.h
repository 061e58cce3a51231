// The application frame of the suite's services: one program that installs,
// removes, stops or runs itself, and runs as a loop on its service thread
// between one start and one stop operation, calling its timer operation at
// every period.
#pragma once

#include <afx.h>
#include <afxapp.h>
#include <windows.h>

class CServiceApp : public CWinApp {
    DECLARE_DYNAMIC(CServiceApp)

public:
    // szDependencies: names each ended by a zero, the list by a second zero
    // (NULL for none).
    CServiceApp(const char* szServiceName, const char* szDisplayName, const char* szDependencies);
    virtual ~CServiceApp();

    // The program's entry: runs DoMain of the one application object and
    // answers the process exit code (0, or the code that stopped the run).
    static int main(int argc, char** argv);

    int DoMain(int argc, char** argv);

    BOOL InstallService();
    BOOL RemoveService();
    BOOL StopService();
    void DispatchService();
    void RunService(BOOL fFromServiceMain);
    DWORD ReportStatusToSCMgr(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint);
    void LogEvent(const char* szWord);
    DWORD RegisterSimpleService();

    static void WINAPI ServiceMain(DWORD dwArgc, LPSTR* lpszArgv);
    static void WINAPI ServiceControl(DWORD dwControl);

    // The derived class's operations; 0 = success, else a Win32, RPC or
    // HRESULT code.
    virtual DWORD OnStart();
    virtual DWORD OnTimer();
    virtual DWORD OnStop();

    // The one application object of the process.
    static CServiceApp* GetApp() { return s_pApp; }

    const SERVICE_STATUS& GetStatus() const { return m_stServiceStatus; }
    BOOL IsSecondInstance() const { return m_fSecondInstance; }
    DWORD GetExitCode() const { return m_dwExitCode; }

protected:
    CString m_strServiceName;
    CString m_strDisplayName;
    char m_szDependencies[256];
    SERVICE_STATUS_HANDLE m_hServiceStatus;
    SERVICE_STATUS m_stServiceStatus;
    DWORD m_dwCheckPoint;
    DWORD m_dwTimerPeriod;
    HANDLE m_hStopEvent;
    BOOL m_fSecondInstance;

private:
    DWORD m_dwExitCode;
    static CServiceApp* s_pApp;
};
