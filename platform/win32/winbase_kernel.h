// Kernel family: interlocked operations, kernel objects and waits, critical
// sections, threads, time and the clock, and (through winuser_core.h) the
// thread message queues. See windows.h.
#pragma once

#include "ntx_types.h"

// ---------------------------------------------------------------------------
// Wait results and limits.
#define WAIT_OBJECT_0 0x00000000u
// The abandoned results start at 0x80, above the largest WAIT_OBJECT_0 + index (63, as
// MAXIMUM_WAIT_OBJECTS is 64), so a multiple wait can add a handle's index to either base: 0x05 is
// handle 5 signalled, 0x85 is handle 5 as an abandoned mutex.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
// All ones in an unsigned DWORD, so it is greater than any WAIT_OBJECT_0 + index: a range test on
// a wait result needs its upper bound, or failure passes for a signalled handle.
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259
#endif
#ifndef CREATE_SUSPENDED
// winbase_process.h defines this too, under the same guard; the two values must stay equal, since
// the header read first wins without a warning.
#define CREATE_SUSPENDED 0x00000004
#endif
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

// Access rights (accepted and ignored: access is the run folder's group).
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#endif
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x001F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x001F0001
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS 0x001F0003
#define THREAD_ALL_ACCESS 0x001FFFFF

// Thread priorities.
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
// Lies outside the range -15 to 15. Zero is THREAD_PRIORITY_NORMAL, so compare with this value
// instead of testing for zero.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Time zones.
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

// Date and time texts.
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_USE_ALT_CALENDAR 0x00000004
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008
#define LOCALE_NOUSEROVERRIDE 0x80000000

// Biases are minutes, with UTC = local time + Bias, so zones east of Greenwich are negative: at
// UTC+1 Bias is -60, and a DaylightBias of -60 is added to it in summer, giving -120.
typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    // By Win32 convention wYear 0 makes this a yearly rule: wDay is then the occurrence of
    // wDayOfWeek within wMonth, 5 meaning the last one.
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

// ---------------------------------------------------------------------------
// Interlocked operations: sequentially consistent. Increment and Decrement
// answer the new value, the others the previous one.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// When a count falls from 1 to 0, just the thread that made the last step gets 0, so a release
// must test this result and not read *p again.
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Mind the argument order: the new value comes before the expected one. With *p at 5, (p, 9, 5)
// stores 9 and answers 5, while (p, 9, 4) stores nothing and also answers 5; the swap happened
// exactly when the answer equals the comparand passed in.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into comparand, and on a match comparand
    // already equals it, so the local copy holds the previous value either way. The false asks for
    // the strong form: a weak one may fail spuriously, and the returned comparand would then look
    // like success.
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Compares the address alone: if a block is freed and another allocated at the same place between
// the caller's read and this call, the exchange still succeeds.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---------------------------------------------------------------------------
// Critical sections: recursive within a thread, process-local, not waitable.
// LockCount is the lock word, OwningThread the owner's thread id.
typedef struct _RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    // Holds an id in spite of its type, so it must not be closed or waited on.
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// Has to run before the first EnterCriticalSection, and the structure must stay at its address
// while in use, because threads find the lock word through the pointer they pass.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---------------------------------------------------------------------------
// Kernel objects and waits.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE OpenEvent(DWORD access, BOOL bInherit, LPCSTR lpName);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutex(DWORD access, BOOL bInherit, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE h);
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES sa, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName);
HANDLE OpenSemaphore(DWORD access, BOOL bInherit, LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE h, LONG lReleaseCount, LPLONG lpPreviousCount);
BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
// Alertable waits: there are no APCs here, so these are the plain waits.
DWORD WaitForSingleObjectEx(HANDLE h, DWORD dwMilliseconds, BOOL bAlertable);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable);

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
// Within the current process only (both process handles GetCurrentProcess()):
// the new value names the same object; other processes: 50.
BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE lpTarget,
                     DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// ---------------------------------------------------------------------------
// Threads.
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// Answers the previous suspend count: a thread created with CREATE_SUSPENDED has count 1, so the
// first call answers 1 and lets it run.
DWORD ResumeThread(HANDLE hThread);
DWORD SuspendThread(HANDLE hThread);
// [[noreturn]] lets a DWORD thread function end with this call and no return statement; an
// implementation that came back would be undefined behaviour.
[[noreturn]] void ExitThread(DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
DWORD GetThreadId(HANDLE hThread);

// Thread-local slots.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64
// Slot 0 is a valid index, so test for failure with TLS_OUT_OF_INDEXES, not with zero.
DWORD TlsAlloc();
BOOL TlsFree(DWORD dwTlsIndex);
// A null answer may be a stored null or a failure; the last error tells them apart, 0 meaning the
// slot really holds null.
LPVOID TlsGetValue(DWORD dwTlsIndex);  // last error 0 on success
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

// ---------------------------------------------------------------------------
// Time, on the process clock (ntx_kernel_ext.h).
DWORD GetTickCount();
// The 32-bit count wraps after 2^32 ms, about 49.7 days. Differences taken in DWORD survive one
// wrap (0x10 - 0xFFFFFFF0 = 0x20, or 32 ms), but direct comparisons do not; this wider count has
// no such limit in practice.
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);  // 0
// Microseconds of the clock's monotonic time; the frequency is 1 000 000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* tz, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi);
BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);
// The DOS time counts seconds in steps of two and the date counts years from 1980, so a round trip
// through this pair loses precision; 1 January 1980 is date 0x0021, day 1 plus month 1 shifted
// left by 5.
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);
int GetDateFormat(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate);
int GetTimeFormat(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);

#include "winuser_core.h"  // message queues without a display
