// CWinThread: real threads with a message queue, and AfxBeginThread.
#include <afx.h>

#include <atomic>

#include <cstdio>
#include <mutex>
#include <vector>

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

namespace {

thread_local CWinThread* t_thread = nullptr;
// Installed once at start-up; read from any thread.
std::atomic<AFX_THREAD_START_HOOK> g_startHook{nullptr};
// Installed once at start-up; read from any thread.
std::atomic<AFX_PRETRANSLATE_HOOK> g_preTranslateHook{nullptr};
// Installed once at start-up; read from any thread.
std::atomic<AFX_IDLE_HOOK> g_idleHook{nullptr};

// Unwinds a thread to its entry for AfxEndThread.
struct AfxThreadExitSignal {
    UINT nExitCode;
    BOOL bDelete;
};


}  // namespace

// What the new thread needs from its creator.
struct AfxThreadStart {
    CWinThread* pThread;
    AFX_MODULE_STATE* pModuleState;
    HANDLE hStarted;  // set once the queue exists; owned by the creator
};

DWORD WINAPI AfxThreadEntry(LPVOID param) {
    AfxThreadStart start = *static_cast<AfxThreadStart*>(param);
    delete static_cast<AfxThreadStart*>(param);
    CWinThread* pThread = start.pThread;
    t_thread = pThread;
    AfxSetModuleState(start.pModuleState);
    MSG msg;
    PeekMessage(&msg, NULL, 0, 0, PM_NOREMOVE);  // the queue exists from here on
    SetEvent(start.hStarted);

    UINT nResult = 0;
    BOOL bDelete = TRUE;
    try {
        if (pThread->m_pfnThreadProc) {
            nResult = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
        } else if (!pThread->InitInstance()) {
            nResult = static_cast<UINT>(pThread->ExitInstance());
        } else {
            nResult = static_cast<UINT>(pThread->Run());
        }
    } catch (const AfxThreadExitSignal& e) {
        nResult = e.nExitCode;
        bDelete = e.bDelete;
    }
    t_thread = nullptr;
    if (bDelete) pThread->Delete();
    return nResult;
}

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pThreadParams(pParam), m_pfnThreadProc(pfnThreadProc) {}

static HANDLE TakePending(CWinThread* p);

CWinThread::~CWinThread() {
    // A thread object dropped before its first resume: its start event goes.
    if (HANDLE hStarted = TakePending(this)) CloseHandle(hStarted);
    if (m_hThread && this != static_cast<CWinThread*>(AfxGetApp())) CloseHandle(m_hThread);
    m_hThread = NULL;
    if (t_thread == this) t_thread = nullptr;
}

namespace {
// The creator's side of a start: the event the new thread sets when its
// queue exists. Kept per thread object until the first resume.
struct PendingStart {
    CWinThread* pThread;
    HANDLE hStarted;
};
std::mutex g_pendingLock;
std::vector<PendingStart> g_pending;

}  // namespace

static HANDLE TakePending(CWinThread* p) {
    std::lock_guard<std::mutex> lock(g_pendingLock);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (it->pThread == p) {
            HANDLE h = it->hStarted;
            g_pending.erase(it);
            return h;
        }
    }
    return NULL;
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (m_hThread) return FALSE;  // already started
    HANDLE hStarted = CreateEvent(NULL, TRUE, FALSE, NULL);
    if (!hStarted) return FALSE;
    auto* start = new AfxThreadStart{this, AfxGetModuleState(), hStarted};
    DWORD tid = 0;
    HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, AfxThreadEntry, start, CREATE_SUSPENDED, &tid);
    if (!h) {
        delete start;
        CloseHandle(hStarted);
        return FALSE;
    }
    m_hThread = h;
    m_nThreadID = tid;
    {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        g_pending.push_back({this, hStarted});
    }
    if (!(dwCreateFlags & CREATE_SUSPENDED)) ResumeThread();
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    // The first resume waits until the thread has its queue, so that
    // PostThreadMessage works as soon as this returns. The thread object may
    // be gone by then (auto-delete), so nothing of it is read afterwards.
    HANDLE hStarted = TakePending(this);
    DWORD r = ::ResumeThread(m_hThread);
    if (hStarted) {
        if (r != static_cast<DWORD>(-1)) WaitForSingleObject(hStarted, INFINITE);
        CloseHandle(hStarted);
    }
    return r;
}

DWORD CWinThread::SuspendThread() { return ::SuspendThread(m_hThread); }

int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }

BOOL CWinThread::SetThreadPriority(int nPriority) {
    if (nPriority > THREAD_PRIORITY_NORMAL && nPriority != THREAD_PRIORITY_ERROR_RETURN) return TRUE;
    return ::SetThreadPriority(m_hThread, nPriority);
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessage(m_nThreadID, message, wParam, lParam);
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

void CWinThread::Delete() {
    if (m_bAutoDelete) delete this;
}

BOOL CWinThread::OnIdle(LONG lCount) {
    AFX_IDLE_HOOK hook = g_idleHook.load();
    return hook ? hook(this, lCount) : FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    // Paint and the caret's system timer come back by themselves.
    return !(pMsg->message == WM_PAINT || pMsg->message == 0x0118);
}

BOOL CWinThread::DispatchThreadMessageEx(MSG* pMsg) {
    if (pMsg->message == 0 && pMsg->hwnd == NULL) return FALSE;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : NULL) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            bool match;
            if (e->nMessage == 0xC000) {
                // Registered message: nSig holds the address of its id.
                const UINT* id = reinterpret_cast<const UINT*>(e->nSig);
                match = id && *id == pMsg->message && pMsg->message >= 0xC000;
            } else {
                match = e->nSig == AfxSig_vwl && e->nMessage == pMsg->message && e->nMessage < 0xC000;
            }
            if (!match) continue;
            union {
                AFX_PMSG generic;
                void (CWinThread::*typed)(WPARAM, LPARAM);
            } u;
            u.generic = e->pfn;  // stored by ON_THREAD_MESSAGE from this type
            (this->*u.typed)(pMsg->wParam, pMsg->lParam);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->hwnd == NULL && DispatchThreadMessageEx(pMsg)) return TRUE;
    AFX_PRETRANSLATE_HOOK hook = g_preTranslateHook.load();
    return hook ? hook(this, pMsg) : FALSE;
}

BOOL CWinThread::PumpMessage() {
    BOOL r = GetMessage(&m_msgCur, NULL, 0, 0);
    if (r == 0) return FALSE;  // WM_QUIT
    if (r == -1) return TRUE;
    if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessage(&m_msgCur);
    }
    m_msgLast = m_msgCur;
    return TRUE;
}

int CWinThread::Run() {
    BOOL bIdle = TRUE;
    LONG lIdleCount = 0;
    MSG peek;
    for (;;) {
        while (bIdle && !PeekMessage(&peek, NULL, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(lIdleCount++)) bIdle = FALSE;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                bIdle = TRUE;
                lIdleCount = 0;
            }
        } while (PeekMessage(&peek, NULL, 0, 0, PM_NOREMOVE));
    }
}

CWinThread* AFXAPI AfxGetThread() {
    if (t_thread) return t_thread;
    return AfxGetApp();
}

void AfxSetCurrentThread(CWinThread* p) { t_thread = p; }

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                                  DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pfnThreadProc) return NULL;
    CWinThread* pThread = new CWinThread(pfnThreadProc, pParam);
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        pThread->Delete();
        return NULL;
    }
    pThread->SetThreadPriority(nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}

CWinThread* AFXAPI AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pThreadClass || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) return NULL;
    CObject* obj = pThreadClass->CreateObject();
    if (!obj) return NULL;
    CWinThread* pThread = static_cast<CWinThread*>(obj);
    AFX_THREAD_START_HOOK hook = g_startHook.load();
    if (hook && hook(pThread, nPriority, nStackSize, dwCreateFlags)) return pThread;
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        pThread->Delete();
        return NULL;
    }
    pThread->SetThreadPriority(nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}

void AFXAPI AfxEndThread(UINT nExitCode, BOOL bDelete) {
    if (!t_thread || t_thread == static_cast<CWinThread*>(AfxGetApp())) {
        // Not a thread of the layer: end it the platform's way.
        ExitThread(nExitCode);
    }
    throw AfxThreadExitSignal{nExitCode, bDelete};
}

AFX_THREAD_START_HOOK AFXAPI AfxSetThreadStartHook(AFX_THREAD_START_HOOK pfn) {
    AFX_THREAD_START_HOOK old = g_startHook.exchange(pfn);
    return old;
}

AFX_PRETRANSLATE_HOOK AFXAPI AfxSetPreTranslateHook(AFX_PRETRANSLATE_HOOK pfn) {
    AFX_PRETRANSLATE_HOOK old = g_preTranslateHook.exchange(pfn);
    return old;
}

AFX_IDLE_HOOK AFXAPI AfxSetIdleHook(AFX_IDLE_HOOK pfn) {
    AFX_IDLE_HOOK old = g_idleHook.exchange(pfn);
    return old;
}
