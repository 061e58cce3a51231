/*
 * Runs a program as a service, under the service control manager on Windows NT and as a plain
 * process elsewhere, and installs, removes or stops it by command-line switch. main passes control
 * to the object recorded in s_pApp, which must therefore exist before main is called and outlive
 * the run. DoMain picks the action; the running paths meet in RunService, which calls OnStart,
 * waits on a named event with OnTimer at each timeout, and ends with OnStop. Setting that event,
 * from this process or another, is what stops the service.
 */
#include "ServiceApp.h"
#include "Util.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CServiceApp, CWinApp)

CServiceApp* CServiceApp::s_pApp = NULL;

namespace {

const char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

// Throws the code of a failing step after logging it.
#define FAIL_STEP(expr, code)                          \
    do {                                               \
        DWORD dwStepError_ = (code);                   \
        ReportError(__FILE__, __LINE__, expr, dwStepError_); \
        throw dwStepError_;                            \
    } while (0)

CString QuoteIfBlank(const CString& str) {
    if (str.Find(' ') < 0 && str.Find('\t') < 0) return str;
    CString quoted;
    quoted.Format("\"%s\"", (const char*)str);
    return quoted;
}

}  // namespace

CServiceApp::CServiceApp(const char* szServiceName, const char* szDisplayName, const char* szDependencies)
    : CWinApp(NULL),
      m_strServiceName(szServiceName ? szServiceName : ""),
      m_hServiceStatus(NULL),
      m_dwCheckPoint(0),
      m_dwTimerPeriod(INFINITE),
      m_hStopEvent(NULL),
      m_fSecondInstance(FALSE),
      m_dwExitCode(0) {
    // The object constructed last is the one that main and the static callbacks use.
    s_pApp = this;
    m_strDisplayName = (szDisplayName && *szDisplayName) ? CString(szDisplayName) : m_strServiceName;

    std::memset(m_szDependencies, 0, sizeof m_szDependencies);
    if (szDependencies) {
        // Copy up to, not including, the closing double zero; the list must
        // fit in 254 characters.
        size_t n = 0;
        // Stops where the current and the previous character are both zero. For "RpcSs\0Tcpip\0\0"
        // n ends at 12, so both names are copied with their own terminators, and the zero-filled
        // array supplies the closing one. An empty list stops at n = 0.
        while (n < sizeof m_szDependencies - 2 && !(szDependencies[n] == '\0' && (n == 0 || szDependencies[n - 1] == '\0')))
            ++n;
        std::memcpy(m_szDependencies, szDependencies, n);
    }

    std::memset(&m_stServiceStatus, 0, sizeof m_stServiceStatus);
    m_stServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_stServiceStatus.dwCurrentState = SERVICE_STOPPED;

    // The event is auto-reset, starts unset and is named after the service, so a process started
    // with -stop opens the very event that the running instance waits on.
    m_hStopEvent = ::CreateEvent(NULL, FALSE, FALSE, m_strServiceName);
    // CreateEvent also succeeds when the name exists and reports that only through the last error,
    // which has to be read before another call changes it.
    if (m_hStopEvent != NULL && ::GetLastError() == ERROR_ALREADY_EXISTS) m_fSecondInstance = TRUE;
}

CServiceApp::~CServiceApp() {
    if (m_hStopEvent != NULL && m_hStopEvent != INVALID_HANDLE_VALUE) ::CloseHandle(m_hStopEvent);
    m_hStopEvent = NULL;
    // A later object may have taken over the pointer; it is cleared only if it still points here.
    if (s_pApp == this) s_pApp = NULL;
}

int CServiceApp::main(int argc, char** argv) {
    if (s_pApp == NULL) return static_cast<int>(ERROR_INVALID_FUNCTION);
    return s_pApp->DoMain(argc, argv);
}

int CServiceApp::DoMain(int argc, char** argv) {
    if (argc <= 1)
        DebugTrace("CServiceApp::DoMain( argc = %i, argv[ 0 ] = %s)", argc, argc > 0 ? argv[0] : NULL);
    else
        DebugTrace("CServiceApp::DoMain( argc = %i, argv[ 0 ] = %s, argv[ 1 ] = %s )", argc, argv[0], argv[1]);

    // Both '-' and '/' introduce a switch. The names are compared with case, so "-Stop" matches
    // none of them and leads to DispatchService, like a start without arguments.
    const char* szSwitch = (argc > 1 && argv[1] && (argv[1][0] == '-' || argv[1][0] == '/')) ? argv[1] + 1 : NULL;
    if (szSwitch && std::strcmp(szSwitch, "install") == 0)
        return InstallService() ? 0 : 1;
    if (szSwitch && std::strcmp(szSwitch, "remove") == 0)
        return RemoveService() ? 0 : 1;
    if (szSwitch && std::strcmp(szSwitch, "stop") == 0)
        return StopService() ? 0 : 1;
    if (szSwitch && std::strcmp(szSwitch, "run") == 0)
        RunService(FALSE);
    else
        DispatchService();
    return static_cast<int>(m_dwExitCode);
}

BOOL CServiceApp::InstallService() {
    DebugTrace("CServiceApp::InstallService() \t %s", (const char*)m_strServiceName);
    if (!IsWindowsNT()) {
        CString strProgram = ::GetModuleFileName();
        // Adding 1 keeps the closing slash: "/opt/ntx/bin/host" gives "/opt/ntx/bin/".
        CString strFolder = strProgram.Left(strProgram.ReverseFind('/') + 1);
        CString strLauncher = MakePath(strFolder, "NTXExec");
        CString strShortLauncher = ::GetShortPathName(strLauncher);
        CString strShortProgram = ::GetShortPathName(strProgram);
        // Paths have no short form here: a path that can't be shortened is
        // used as it stands, quoted when it holds blanks.
        if (strShortLauncher.IsEmpty()) strShortLauncher = strLauncher;
        if (strShortProgram.IsEmpty()) strShortProgram = strProgram;
        CString strCommand;
        // A program at "/opt/my apps/host" is written in quotes after /Run, so the blank does not
        // split it in two. The temporaries from QuoteIfBlank live until this statement ends, which
        // is as long as Format needs their pointers.
        strCommand.Format("%s /Run %s", (const char*)QuoteIfBlank(strShortLauncher),
                          (const char*)QuoteIfBlank(strShortProgram));
        dwRegSetValue(HKEY_LOCAL_MACHINE, kRunServicesKey, m_strServiceName, strCommand);
        RegisterSimpleService();
        // Returns only when the service has ended, so on this branch the installing process
        // becomes the service itself. The registry value has to be written before this call.
        RunService(FALSE);
        return TRUE;
    }

    BOOL fOk = TRUE;
    SC_HANDLE hManager = ::OpenSCManager(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (hManager == NULL) {
        ReportError(__FILE__, __LINE__, "OpenSCManager( NULL, NULL, SC_MANAGER_ALL_ACCESS )", ::GetLastError());
        return FALSE;
    }
    CString strPath = ::GetModuleFileName();
    SC_HANDLE hService = ::CreateService(hManager, m_strServiceName, m_strDisplayName, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, strPath,
                                         NULL, NULL, m_szDependencies, NULL, NULL);
    if (hService == NULL) {
        ReportError(__FILE__, __LINE__,
                    "CreateService( hSCManager, m_strServiceName, m_strDisplayName, SERVICE_ALL_ACCESS, "
                    "SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, szPath, NULL, NULL, "
                    "m_szDependencies, NULL, NULL )",
                    ::GetLastError());
        fOk = FALSE;
    } else {
        // A service that was created but can't be started stays registered, although the result is
        // FALSE.
        if (!::StartService(hService, 0, NULL)) {
            ReportError(__FILE__, __LINE__, "StartService( hService, 0, NULL )", ::GetLastError());
            fOk = FALSE;
        }
        ::CloseServiceHandle(hService);
    }
    ::CloseServiceHandle(hManager);
    return fOk;
}

BOOL CServiceApp::RemoveService() {
    DebugTrace("CServiceApp::RemoveService() \t %s", (const char*)m_strServiceName);
    if (!IsWindowsNT()) {
        // Sets the named event, which wakes an instance waiting in another process. Nothing here
        // waits for that instance to finish.
        StopService();
        dwRegDelValue(HKEY_LOCAL_MACHINE, kRunServicesKey, m_strServiceName);
        return TRUE;
    }

    SC_HANDLE hManager = ::OpenSCManager(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (hManager == NULL) {
        ReportError(__FILE__, __LINE__, "OpenSCManager( NULL, NULL, SC_MANAGER_ALL_ACCESS )", ::GetLastError());
        return FALSE;
    }
    BOOL fOk = TRUE;
    SC_HANDLE hService = ::OpenService(hManager, m_strServiceName, SERVICE_ALL_ACCESS);
    if (hService == NULL) {
        ReportError(__FILE__, __LINE__, "OpenService( hSCManager, m_strServiceName, SERVICE_ALL_ACCESS )",
                    ::GetLastError());
        fOk = FALSE;
    } else {
        SERVICE_STATUS status;
        std::memset(&status, 0, sizeof status);
        // The call fails for a service that is not running. That is not counted as an error, and
        // the deletion below goes ahead.
        if (::ControlService(hService, SERVICE_CONTROL_STOP, &status)) {
            DebugTrace("RemoveService() \t Stopping service");
            ::Sleep(1000);
            BOOL fQueried = ::QueryServiceStatus(hService, &status);
            // Asks once a second for as long as the stop is pending, with no upper limit. A failed
            // query or any other state ends the loop.
            while (fQueried && status.dwCurrentState == SERVICE_STOP_PENDING) {
                DebugTrace("RemoveService() \t ...");
                ::Sleep(1000);
                fQueried = ::QueryServiceStatus(hService, &status);
            }
            if (!fQueried) {
                ReportError(__FILE__, __LINE__, "QueryServiceStatus( hService, &ssStatus )", ::GetLastError());
                fOk = FALSE;
            } else if (status.dwCurrentState == SERVICE_STOPPED) {
                DebugTrace("RemoveService() \t stopped");
            } else {
                DebugTrace("RemoveService() \t failed to stop");
            }
        }
        // Tried even if the service did not stop: the system marks it for deletion and removes it
        // once it has stopped and its open handles are closed.
        if (!::DeleteService(hService)) {
            ReportError(__FILE__, __LINE__, "DeleteService( hService )", ::GetLastError());
            fOk = FALSE;
        }
        ::CloseServiceHandle(hService);
    }
    ::CloseServiceHandle(hManager);
    return fOk;
}

// Only signals. The shutdown work is done by RunService when its wait returns, and TRUE says
// nothing about whether an instance was there to hear it.
BOOL CServiceApp::StopService() {
    DebugTrace("CServiceApp::StopService() \t %s", (const char*)m_strServiceName);
    ::SetEvent(m_hStopEvent);
    return TRUE;
}

void CServiceApp::DispatchService() {
    DebugTrace("CServiceApp::DispatchService() \t %s", (const char*)m_strServiceName);
    if (!IsWindowsNT()) {
        RunService(FALSE);
        return;
    }
    // The service table wants a writable char pointer, which GetBuffer supplies; it must stay
    // valid until the dispatcher returns.
    char* szName = m_strServiceName.GetBuffer(m_strServiceName.GetLength());
    SERVICE_TABLE_ENTRY table[] = {{szName, &CServiceApp::ServiceMain}, {NULL, NULL}};
    // Blocks while the service runs, with ServiceMain on another thread, and returns once it has
    // stopped. It fails when the program was not started by the service control manager, and the
    // code then becomes the exit code.
    if (!::StartServiceCtrlDispatcher(table)) {
        DWORD dwError = ::GetLastError();
        if (dwError != 0) {
            ReportError(__FILE__, __LINE__, "GetLastError()", dwError);
            m_dwExitCode = dwError;
        }
    }
    m_strServiceName.ReleaseBuffer();
}

void WINAPI CServiceApp::ServiceMain(DWORD, LPSTR*) {
    if (s_pApp) s_pApp->RunService(TRUE);
}

void WINAPI CServiceApp::ServiceControl(DWORD dwControl) {
    if (s_pApp == NULL) return;
    if (dwControl == SERVICE_CONTROL_STOP) {
        // Reported before the event is set. In the other order, RunService could already have
        // reported SERVICE_STOPPED when this pending state arrived.
        s_pApp->ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, 3000);
        s_pApp->StopService();
    } else {
        // Any other control is answered by repeating the current state.
        s_pApp->ReportStatusToSCMgr(s_pApp->m_stServiceStatus.dwCurrentState, NO_ERROR, 3000);
    }
}

DWORD CServiceApp::ReportStatusToSCMgr(DWORD dwCurrentState, DWORD dwWin32ExitCode, DWORD dwWaitHint) {
    m_stServiceStatus.dwCurrentState = dwCurrentState;
    m_stServiceStatus.dwWin32ExitCode = dwWin32ExitCode;
    m_stServiceStatus.dwWaitHint = dwWaitHint;
    // The state is stored before this return because RunService reads dwCurrentState even where no
    // service control manager listens.
    if (!IsWindowsNT() || m_hServiceStatus == NULL) return 0;

    DebugTrace("CServiceApp::ReportStatusToSCMgr( dwCurrentState = %ld, dwWin32ExitCode = %ld, dwWaitHint = %ld)",
               dwCurrentState, dwWin32ExitCode, dwWaitHint);
    // No stop is accepted during the start, so a stop request from the manager does not arrive
    // while OnStart is running under SERVICE_START_PENDING.
    m_stServiceStatus.dwControlsAccepted = dwCurrentState == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    // Pending states must show a rising check point. In a normal run SERVICE_START_PENDING reports
    // 0, SERVICE_RUNNING 0, the SERVICE_STOP_PENDING from ServiceControl 1, the one from
    // RunService 2, and SERVICE_STOPPED 0.
    m_stServiceStatus.dwCheckPoint =
        (dwCurrentState == SERVICE_RUNNING || dwCurrentState == SERVICE_STOPPED) ? 0 : m_dwCheckPoint;
    m_dwCheckPoint = m_stServiceStatus.dwCheckPoint + 1;
    if (!::SetServiceStatus(m_hServiceStatus, &m_stServiceStatus)) return ::GetLastError();
    return 0;
}

void CServiceApp::RunService(BOOL fFromServiceMain) {
    DebugTrace("CServiceApp::RunService( fFromServiceMain = %s ) \t %s", fFromServiceMain ? "TRUE" : "FALSE",
               (const char*)m_strServiceName);
    DWORD dwFailure = 0;
    try {
        DWORD dwError;
        if (fFromServiceMain) {
            DebugTrace("CServiceApp::RunService()");
            m_hServiceStatus = ::RegisterServiceCtrlHandler(m_strServiceName, &CServiceApp::ServiceControl);
            if (m_hServiceStatus == NULL)
                FAIL_STEP("RegisterServiceCtrlHandler( m_strServiceName, ServiceControl )", ::GetLastError());
        } else {
            ::FreeConsole();
            // Outside the service control manager, the named event is what prevents two running
            // instances. This check comes before the first status report, so the state is still
            // SERVICE_STOPPED and OnStop is not called for the rejected instance.
            if (m_fSecondInstance) FAIL_STEP("m_fSecondInstance", ERROR_ALREADY_EXISTS);
        }
        if ((dwError = ReportStatusToSCMgr(SERVICE_START_PENDING, NO_ERROR, 6000)) != 0)
            FAIL_STEP("ReportStatusToSCMgr( SERVICE_START_PENDING, NO_ERROR, 6000 )", dwError);
        if ((dwError = OnStart()) != 0) FAIL_STEP("OnStart()", dwError);
        if ((dwError = ReportStatusToSCMgr(SERVICE_RUNNING, NO_ERROR, 3000)) != 0)
            FAIL_STEP("ReportStatusToSCMgr( SERVICE_RUNNING, NO_ERROR, 3000 )", dwError);
        LogEvent("Started");

        // The default period is INFINITE, so OnTimer is called only if a period has been set. The
        // period is read again for each wait; a set event and a failed wait both end the loop.
        while (::WaitForSingleObject(m_hStopEvent, m_dwTimerPeriod) == WAIT_TIMEOUT) {
            if ((dwError = OnTimer()) != 0) FAIL_STEP("OnTimer()", dwError);
        }
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, NO_ERROR, 3000);
    } catch (DWORD dwError) {
        dwFailure = dwError;
        // Repeats the state reached so far, now with the error code. The state itself must not
        // change here, since the test below decides by it whether OnStop is due.
        ReportStatusToSCMgr(m_stServiceStatus.dwCurrentState, dwError, 0);
        LogEvent("Failed");
    }
    // From SERVICE_START_PENDING on, OnStop is called after a failure too, even when OnStart was
    // the step that failed, so an override must cope with a partial start. SERVICE_STOPPED is
    // reported only after that cleanup.
    if (m_stServiceStatus.dwCurrentState != SERVICE_STOPPED) {
        OnStop();
        ReportStatusToSCMgr(SERVICE_STOPPED, NO_ERROR, 0);
        LogEvent("Stopped");
    }
    m_dwExitCode = dwFailure;
}

// Best effort: if no event source can be opened, the entry is dropped and the run goes on.
void CServiceApp::LogEvent(const char* szWord) {
    HANDLE hSource = ::RegisterEventSource(NULL, m_strServiceName);
    if (hSource == NULL) return;
    const char* strings[2] = {m_strServiceName, szWord};
    ::ReportEvent(hSource, EVENTLOG_INFORMATION_TYPE, 0, 0, NULL, 2, 0, strings, NULL);
    ::DeregisterEventSource(hSource);
}

// RegisterServiceProcess is exported only by the KERNEL32 of the Windows 95 family, so it is
// looked up at run time; a direct import would keep the program from loading on NT. Registering as
// a simple service keeps the process alive when the user logs off.
DWORD CServiceApp::RegisterSimpleService() {
    HMODULE hKernel = ::LoadLibrary("KERNEL32.DLL");
    if (hKernel == NULL) {
        DWORD dwError = ::GetLastError();
        ReportError(__FILE__, __LINE__, "LoadLibrary( \"KERNEL32.DLL\" )", dwError);
        return dwError;
    }
    DWORD dwResult = 0;
    typedef DWORD (*PFNREGISTERSERVICEPROCESS)(DWORD, DWORD);
    PFNREGISTERSERVICEPROCESS pfn =
        reinterpret_cast<PFNREGISTERSERVICEPROCESS>(::GetProcAddress(hKernel, "RegisterServiceProcess"));
    if (pfn == NULL) {
        // Saved first, because ReportError makes system calls that can change the last error.
        dwResult = ::GetLastError();
        ReportError(__FILE__, __LINE__, "GetProcAddress( hKernel, \"RegisterServiceProcess\" )", dwResult);
    } else if (!pfn(::GetCurrentProcessId(), RSP_SIMPLE_SERVICE)) {
        dwResult = ::GetLastError();
        ReportError(__FILE__, __LINE__, "RegisterServiceProcess( GetCurrentProcessId(), RSP_SIMPLE_SERVICE )",
                    dwResult);
    }
    ::FreeLibrary(hKernel);
    return dwResult;
}

// Defaults for derived classes. A nonzero result from OnStart or OnTimer ends the run with that
// code; the result of OnStop is ignored.
DWORD CServiceApp::OnStart() { return 0; }
DWORD CServiceApp::OnTimer() { return 0; }
DWORD CServiceApp::OnStop() { return 0; }
