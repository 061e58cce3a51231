// The service control manager, the service side (dispatcher, control handler,
// status reports) and the event log. The manager's backend is chosen by
// NTX_SCM (systemd, dir or fake) and the event-log sink by NTX_EVENTLOG
// (syslog, file or memory); see ntx_process_ext.h.
#pragma once
#include "ntx_types.h"

// winbase_process.h has the same typedef. C++ allows the repeat as long as both name the same
// type, so change them together.
typedef PVOID PSID;

// Service types
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
// A mask covering both kinds, 0x30: test a type with & and not ==, since a single service carries
// one of the two bits.
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
// A modifier rather than a type of its own; combined with SERVICE_WIN32_OWN_PROCESS it gives
// 0x110.
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u

// Error control
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

// States
#define SERVICE_STOPPED 0x00000001u
// States are consecutive numbers, not bits, so compare them with ==: SERVICE_RUNNING &
// SERVICE_PAUSE_PENDING is 4 & 6, which is nonzero.
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

// Controls
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u

// Controls accepted
#define SERVICE_ACCEPT_STOP 0x00000001u
// One bit covers two controls, SERVICE_CONTROL_PAUSE and SERVICE_CONTROL_CONTINUE. These are mask
// bits while the control codes are plain numbers, so shutdown is 4 here and 5 there.
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

// Access rights
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
// An access right for OpenService. It is easily confused with SERVICE_CONTROL_STOP, the code sent
// through ControlService, and SERVICE_STOPPED, the resulting state; the three values differ and
// the compiler accepts any of them as a DWORD.
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
// The standard rights 0x000F0000 plus the nine service bits above, 0x01FF.
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Event types
#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    // Has meaning just when dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR; otherwise the Win32
    // code stands alone.
    DWORD dwServiceSpecificExitCode;
    // Raised with each report during a lengthy pending state to show progress, and zero when
    // nothing is pending. dwWaitHint is the time in milliseconds until the next report is due.
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTION)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD dwControl);

// The dispatcher receives no count, so the table must end with an entry whose two members are
// null; without it the scan would run past the array.
typedef struct _SERVICE_TABLE_ENTRY {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
} SERVICE_TABLE_ENTRY, *LPSERVICE_TABLE_ENTRY;

// ---------------------------------------------------------------------------
// The manager

SC_HANDLE OpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
// lpDependencies is a list in one buffer, each name ended by a null and the whole by a second one:
// "A\0B\0\0". The handle returned is released with CloseServiceHandle, not CloseHandle.
SC_HANDLE CreateService(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                        DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                        LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                        LPCSTR lpServiceStartName, LPCSTR lpPassword);
SC_HANDLE OpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
BOOL StartService(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// ---------------------------------------------------------------------------
// The service side

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* lpServiceStartTable);
// Called at the start of the service main that the dispatcher runs: SetServiceStatus needs the
// handle returned here, so no state can be reported before it.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

// ---------------------------------------------------------------------------
// The event log

HANDLE RegisterEventSource(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
// wNumStrings must match the pointers in lpStrings and dwDataSize the bytes at lpRawData, as
// neither array carries its own length; pass 0 with a null pointer for an unused one.
BOOL ReportEvent(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                 DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);
BOOL DeregisterEventSource(HANDLE hEventLog);
