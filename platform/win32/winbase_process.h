// Processes, modules, system information, the environment block and the
// console, in their single-byte forms. See ntx_process_ext.h for the
// layer's own additions (argument-vector starts, launchers, test overrides).
#pragma once
#include "ntx_types.h"

// ---------------------------------------------------------------------------
// Constants

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259
#endif

// Creation flags
#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004
#endif
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
// The priority classes share one DWORD with the creation flags, so they are combined with | in
// dwCreationFlags; at most one class should be given.
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
// Says that lpEnvironment holds wide characters. Leave it out when passing a block in the
// single-byte form that this header's functions use.
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u

// STARTUPINFO flags
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USECOUNTCHARS 0x00000008u
#define STARTF_USEFILLATTRIBUTE 0x00000010u
#define STARTF_FORCEONFEEDBACK 0x00000040u
#define STARTF_FORCEOFFFEEDBACK 0x00000080u
// Without this bit in dwFlags the three hStd fields of STARTUPINFO are not meant to be read; the
// other STARTF_USE bits gate their own fields in the same way.
#define STARTF_USESTDHANDLES 0x00000100u

// Show states
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

// Platform ids of OSVERSIONINFO
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// Excludes the terminating null, so a buffer for GetComputerName needs 16 characters; UNLEN
// likewise calls for 257.
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

// RegisterServiceProcess (exported by the "KERNEL32.DLL" module on the
// Windows 95 platform only; reach it through GetProcAddress).
#define RSP_UNREGISTER_SERVICE 0
#define RSP_SIMPLE_SERVICE 1
typedef DWORD(WINAPI* LPFN_REGISTERSERVICEPROCESS)(DWORD dwProcessId, DWORD dwType);

// Security descriptors: accepted and ignored; access to the suite's objects
// is governed by the run folder's group and the peer checks of the RPC layer.
#define SECURITY_DESCRIPTOR_REVISION 1
// Matches sizeof(SECURITY_DESCRIPTOR) with 8-byte pointers: 1 + 1 + 2 bytes, 4 of padding, then
// four pointers of 8, making 40. Adding a field would break callers that reserve a raw buffer of
// this length.
#define SECURITY_DESCRIPTOR_MIN_LENGTH 40

typedef PVOID PSID;
// An 8-byte header; in the Win32 layout the entries follow it directly in memory, and AclSize
// counts the header and entries together.
typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PSECURITY_DESCRIPTOR;

// ---------------------------------------------------------------------------
// Structures

typedef struct _OSVERSIONINFO {
    // The caller sets this to sizeof(OSVERSIONINFO) before GetVersionEx, as Win32 uses it to tell
    // structure versions apart: five DWORDs and 128 characters make 148.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFO, *POSVERSIONINFO, *LPOSVERSIONINFO;

typedef struct _STARTUPINFO {
    // Set to sizeof(STARTUPINFO) and zero the rest before CreateProcess, or stray bits in dwFlags
    // would switch on fields that were not filled in.
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFO, *LPSTARTUPINFO;

typedef struct _PROCESS_INFORMATION {
    // After a successful CreateProcess both handles belong to the caller and each needs its own
    // CloseHandle; closing them does not end the process.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Cast to the entry's own type before calling.
typedef void(WINAPI* FARPROC)();

// ---------------------------------------------------------------------------
// Processes

BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                   LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                   LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFO lpStartupInfo,
                   LPPROCESS_INFORMATION lpProcessInformation);
// Follows the old 16-bit convention: a result above 31 means success, and smaller values are error
// codes, so a nonzero test is not enough.
UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);
// A successful call can still deliver STILL_ACTIVE (259) for a running process; wait on the handle
// first if the final code is needed.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE hProcess);
// Not marked [[noreturn]], unlike ExitThread, so the compiler treats the code after a call as
// reachable and a function with a result still needs its return.
void ExitProcess(UINT uExitCode);

// ---------------------------------------------------------------------------
// Modules

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Does not add a reference in Win32, so its result must not be passed to FreeLibrary; LoadLibrary
// does add one and is paired with it.
HMODULE GetModuleHandle(LPCSTR lpModuleName);
HMODULE LoadLibrary(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// ---------------------------------------------------------------------------
// System information

BOOL GetVersionEx(LPOSVERSIONINFO lpVersionInformation);
// Win32 packs the major version in the low byte and the minor in the next, so the low word for
// 4.10 is 0x0A04 and cannot be compared as a plain number.
DWORD GetVersion();
BOOL GetComputerName(LPSTR lpBuffer, LPDWORD nSize);
BOOL GetUserName(LPSTR lpBuffer, LPDWORD pcbBuffer);

// ---------------------------------------------------------------------------
// Environment block and command line

DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariable(LPCSTR lpName, LPCSTR lpValue);
// The block is a run of NAME=value strings, each ended by a null, with one more null closing the
// list: "A=1\0B=2\0\0". Walk it by string length until an empty string, then hand the same pointer
// to FreeEnvironmentStrings.
LPSTR GetEnvironmentStrings();
BOOL FreeEnvironmentStrings(LPSTR lpszEnvironmentBlock);
// The result counts the terminating null, and one larger than nSize means the text did not fit:
// enlarge lpDst to that count and call again.
DWORD ExpandEnvironmentStrings(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
LPSTR GetCommandLine();
void GetStartupInfo(LPSTARTUPINFO lpStartupInfo);

// ---------------------------------------------------------------------------
// Console

BOOL FreeConsole();
BOOL AllocConsole();

// ---------------------------------------------------------------------------
// Security descriptors

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted);
