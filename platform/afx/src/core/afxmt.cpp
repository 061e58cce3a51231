/*
 * Wraps Win32 synchronization objects and adds scoped locks over them. Kernel objects are created
 * in the constructors, which throw if no handle results, and CSyncObject closes the handle at the
 * end. CCriticalSection works without a handle and supplies its own locking. CSingleLock and
 * CMultiLock borrow objects they do not own, remember what they acquired and release it on
 * destruction, so the objects must outlive the locks.
 */
#include <afxmt.h>

#include <chrono>
#include <thread>

IMPLEMENT_DYNAMIC(CSyncObject, CObject)
IMPLEMENT_DYNAMIC(CSemaphore, CSyncObject)
IMPLEMENT_DYNAMIC(CMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CEvent, CSyncObject)
IMPLEMENT_DYNAMIC(CCriticalSection, CSyncObject)

CSyncObject::CSyncObject(LPCSTR) : m_hObject(NULL) {}

CSyncObject::~CSyncObject() {
    if (m_hObject) CloseHandle(m_hObject);
    m_hObject = NULL;
}

void CSyncObject::Check() {
    // Called at the end of a constructor; a throw here still runs the base destructor, which
    // accepts the NULL handle.
    if (!m_hObject) AfxThrowResourceException();
}

BOOL CSyncObject::Lock(DWORD dwTimeout) {
    if (!m_hObject) return FALSE;
    // A timeout and a failed wait both come back as FALSE.
    return WaitForSingleObject(m_hObject, dwTimeout) == WAIT_OBJECT_0;
}

BOOL CSyncObject::Unlock(LONG, LPLONG) { return TRUE; }

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCSTR pstrName, LPSECURITY_ATTRIBUTES lpsa)
    : CSyncObject(pstrName) {
    m_hObject = CreateSemaphore(lpsa, lInitialCount, lMaxCount, pstrName);
    Check();
}

BOOL CSemaphore::Unlock() { return Unlock(1, NULL); }

// A release that would pass the maximum fails and adds nothing: with a maximum of 3 and a count of
// 2, releasing 2 returns FALSE and the count stays 2.
BOOL CSemaphore::Unlock(LONG lCount, LPLONG lprevCount) { return ReleaseSemaphore(m_hObject, lCount, lprevCount); }

CMutex::CMutex(BOOL bInitiallyOwn, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsa) : CSyncObject(lpszName) {
    m_hObject = CreateMutex(lpsa, bInitiallyOwn, lpszName);
    Check();
}

BOOL CMutex::Lock(DWORD dwTimeout) {
    if (!m_hObject) return FALSE;
    DWORD r = WaitForSingleObject(m_hObject, dwTimeout);
    // An abandoned mutex is owned by this caller too, so it must be reported as locked or it would
    // never be released. The data it guards may be half updated.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsa)
    : CSyncObject(lpszName) {
    // CreateEvent takes the reset mode before the initial state, the reverse of this constructor.
    // bInitiallyOwn means the event starts signalled.
    m_hObject = CreateEvent(lpsa, bManualReset, bInitiallyOwn, lpszName);
    Check();
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }
BOOL CEvent::PulseEvent() { return ::PulseEvent(m_hObject); }
BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }

CCriticalSection::CCriticalSection() : CSyncObject(NULL) { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock() {
    EnterCriticalSection(&m_sect);
    return TRUE;
}

BOOL CCriticalSection::Lock(DWORD dwTimeout) {
    // INFINITE must leave here, as the loop below would treat it as a finite number of
    // milliseconds.
    if (dwTimeout == INFINITE) return Lock();
    // The deadline is on the process clock; the polling naps are real time,
    // so a release is seen at once even while a test holds the clock still.
    ULONGLONG start = GetTickCount64();
    for (;;) {
        // Trying before checking the time gives even a zero timeout one attempt.
        if (TryEnterCriticalSection(&m_sect)) return TRUE;
        if (GetTickCount64() - start >= dwTimeout) return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BOOL CCriticalSection::Unlock() {
    LeaveCriticalSection(&m_sect);
    return TRUE;
}

// ---------------------------------------------------------------------------

CSingleLock::CSingleLock(CSyncObject* pObject, BOOL bInitialLock) : m_pObject(pObject), m_bAcquired(FALSE) {
    if (!pObject) AfxThrowInvalidArgException();
    if (bInitialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD dwTimeOut) {
    // A second Lock is not passed on, so one Unlock always balances what this object holds.
    if (m_bAcquired) return TRUE;
    m_bAcquired = m_pObject->Lock(dwTimeOut);
    return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
    // The flag clears only if the release worked; after a failure the lock still counts as held.
    // Unlocking when nothing is held returns TRUE.
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}

BOOL CSingleLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock(lCount, lPrevCount);
    return !m_bAcquired;
}

CMultiLock::CMultiLock(CSyncObject* ppObjects[], DWORD dwCount, BOOL bInitialLock)
    : m_ppObjectArray(ppObjects), m_pHandleArray(m_hPreallocated), m_bLockedArray(m_bPreallocated),
      m_dwCount(dwCount) {
    if (!ppObjects || dwCount == 0 || dwCount > MAXIMUM_WAIT_OBJECTS) AfxThrowInvalidArgException();
    // Small counts use the arrays inside the object; larger ones allocate both together, which is
    // why the destructor tests only one pointer.
    if (dwCount > _countof(m_hPreallocated)) {
        m_pHandleArray = new HANDLE[dwCount];
        m_bLockedArray = new BOOL[dwCount];
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        if (!ppObjects[i]) AfxThrowInvalidArgException();
        m_pHandleArray[i] = ppObjects[i]->m_hObject;
        m_bLockedArray[i] = FALSE;
    }
    if (bInitialLock) Lock();
}

CMultiLock::~CMultiLock() {
    Unlock();
    if (m_pHandleArray != m_hPreallocated) {
        delete[] m_pHandleArray;
        delete[] m_bLockedArray;
    }
}

DWORD CMultiLock::Lock(DWORD dwTimeOut, BOOL bWaitForAll, DWORD dwWakeMask) {
    for (DWORD i = 0; i < m_dwCount; ++i)
        if (!m_pHandleArray[i]) return WAIT_FAILED;  // critical sections cannot be waited on
    DWORD r;
    if (dwWakeMask == 0)
        r = WaitForMultipleObjects(m_dwCount, m_pHandleArray, bWaitForAll, dwTimeOut);
    else
        r = MsgWaitForMultipleObjects(m_dwCount, m_pHandleArray, bWaitForAll, dwTimeOut, dwWakeMask);
    // Abandoned results have their own range. With 3 objects, WAIT_ABANDONED_0 + 1 selects that
    // base and so index 1.
    DWORD base = r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + m_dwCount ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    // Timeouts, failures and the message-arrived result, WAIT_OBJECT_0 + m_dwCount, fall outside
    // the range and mark nothing as locked.
    if (r >= base && r < base + m_dwCount) {
        if (bWaitForAll) {
            for (DWORD i = 0; i < m_dwCount; ++i) m_bLockedArray[i] = TRUE;
        } else {
            // Waiting for any one object acquires just the one the result names.
            m_bLockedArray[r - base] = TRUE;
        }
    }
    return r;
}

BOOL CMultiLock::Unlock() {
    // Only objects marked as acquired are released, through the caller's own array, which must
    // therefore still exist.
    for (DWORD i = 0; i < m_dwCount; ++i)
        if (m_bLockedArray[i]) m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock();
    return TRUE;
}

BOOL CMultiLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    BOOL ok = TRUE;
    for (DWORD i = 0; i < m_dwCount; ++i)
        if (m_bLockedArray[i]) {
            m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock(lCount, lPrevCount);
            // A failure is noted but the loop goes on, so the remaining objects still get
            // released.
            if (m_bLockedArray[i]) ok = FALSE;
        }
    return ok;
}

BOOL CMultiLock::IsLocked(DWORD dwItem) const { return dwItem < m_dwCount && m_bLockedArray[dwItem]; }
