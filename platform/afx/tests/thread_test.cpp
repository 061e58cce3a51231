// CWinThread and AfxBeginThread: real threads with a queue, thread message
// maps, idle, exit codes, suspension and auto-delete.
#include <afx.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Runs real threads through their whole life: creation, the message loop or worker function, exit
// code and deletion. Handlers of CWorkerThread add to m_sum and m_trace on the new thread, and
// ExitInstance turns the sum into the exit code that WaitExit fetches. CFailingThread covers a
// thread whose start is refused, and Worker covers plain functions. Tests that look at a thread
// object after its end keep it from deleting itself and delete it on their own.
constexpr UINT WM_ADD = WM_APP + 1;
constexpr UINT WM_STOP = WM_APP + 2;
// A variable and not a constant, because the message map refers to it by address; registered
// messages lie from 0xC000 to 0xFFFF.
UINT g_registeredMsg = 0xC123;

// Atomic because a thread that deletes itself counts from its own thread while the test reads from
// another.
std::atomic<int> g_destroyed{0};
HANDLE g_idle = NULL;  // set on each first idle pass of a worker

class CWorkerThread : public CWinThread {
    DECLARE_DYNCREATE(CWorkerThread)
public:
    // Keeps the object after the thread ends, so the tests can read its fields; whoever started it
    // must delete it.
    CWorkerThread() { m_bAutoDelete = FALSE; }
    ~CWorkerThread() override { ++g_destroyed; }
    BOOL InitInstance() override {
        m_initThread = GetCurrentThreadId();
        // Shows that AfxGetThread, called on the new thread, answers this object.
        m_sawSelf = AfxGetThread() == this;
        return TRUE;
    }
    int ExitInstance() override {
        m_trace += "exit;";
        return 100 + m_sum;  // the thread's exit code
    }
    BOOL OnIdle(LONG lCount) override {
        // A count of 0 marks the first pass of an idle period. Returning FALSE asks for no further
        // passes until another message has come.
        if (lCount == 0) {
            ++m_idlePasses;
            if (g_idle) SetEvent(g_idle);
        }
        return FALSE;
    }
    void OnAdd(WPARAM w, LPARAM l) { m_sum += static_cast<int>(w + l); }
    void OnStop(WPARAM, LPARAM) {
        m_trace += "stop;";
        PostQuitMessage(0);
    }
    void OnRegistered(WPARAM w, LPARAM) { m_sum += 1000 * static_cast<int>(w); }

    // Plain fields, written on the worker's thread. The tests read them after WaitExit, or before
    // a suspended thread is resumed, so they need no lock.
    DWORD m_initThread = 0;
    bool m_sawSelf = false;
    int m_sum = 0;
    int m_idlePasses = 0;
    std::string m_trace;
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CWorkerThread, CWinThread)
BEGIN_MESSAGE_MAP(CWorkerThread, CWinThread)
    ON_THREAD_MESSAGE(WM_ADD, OnAdd)
    ON_THREAD_MESSAGE(WM_STOP, OnStop)
    ON_REGISTERED_THREAD_MESSAGE(g_registeredMsg, OnRegistered)
END_MESSAGE_MAP()

std::atomic<int> g_failingExits{0};
HANDLE g_failingGone = NULL;  // set by the destructor

// Leaves automatic deletion on, so the test can follow the object through the counters and the
// event alone.
class CFailingThread : public CWinThread {
    DECLARE_DYNCREATE(CFailingThread)
public:
    ~CFailingThread() override {
        // Counted before the event is set, so a test woken by the event sees the new value.
        ++g_destroyed;
        SetEvent(g_failingGone);
    }
    BOOL InitInstance() override { return FALSE; }
    int ExitInstance() override {
        ++g_failingExits;
        return 7;
    }
};
IMPLEMENT_DYNCREATE(CFailingThread, CWinThread)

DWORD WaitExit(HANDLE h) {
    // The limit of 20 seconds turns a stuck thread into a failure. EXPECT is used because the
    // ASSERT macros cannot return from a function with a result.
    EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    return code;
}

TEST(WinThread, MessageLoopLifecycle) {
    g_destroyed = 0;
    // An automatic event, not set at first, so the wait below needs an idle pass that happens
    // after this point.
    g_idle = CreateEvent(NULL, FALSE, FALSE, NULL);
    auto* t = static_cast<CWorkerThread*>(AfxBeginThread(RUNTIME_CLASS(CWorkerThread)));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->m_hThread, nullptr);
    // With its queue empty the thread idles.
    EXPECT_EQ(WaitForSingleObject(g_idle, 20000), WAIT_OBJECT_0);
    // The queue exists once AfxBeginThread returned.
    EXPECT_TRUE(t->PostThreadMessage(WM_ADD, 1, 2));
    // Posting by thread id goes to the same queue and reaches the same handler as the member
    // function.
    EXPECT_TRUE(PostThreadMessage(t->m_nThreadID, WM_ADD, 3, 4));
    EXPECT_TRUE(t->PostThreadMessage(g_registeredMsg, 2, 0));
    EXPECT_TRUE(t->PostThreadMessage(WM_APP + 50, 0, 0));  // no handler: ignored
    EXPECT_TRUE(t->PostThreadMessage(WM_STOP, 0, 0));
    // The sum is (1 + 2) + (3 + 4) = 10 plus 1000 * 2, and ExitInstance adds 100, giving 2110. The
    // stop message was posted last, so the others are handled before it.
    EXPECT_EQ(WaitExit(t->m_hThread), 100u + 10u + 2000u);
    EXPECT_EQ(t->m_initThread, t->m_nThreadID);
    EXPECT_NE(t->m_initThread, GetCurrentThreadId());
    EXPECT_TRUE(t->m_sawSelf);
    EXPECT_EQ(t->m_trace, "stop;exit;");
    EXPECT_GE(t->m_idlePasses, 1);
    // Closed after the thread has ended, as OnIdle signals this handle while it is set.
    CloseHandle(g_idle);
    g_idle = NULL;
    EXPECT_EQ(g_destroyed, 0);  // m_bAutoDelete was cleared
    delete t;
    EXPECT_EQ(g_destroyed, 1);
}

TEST(WinThread, QuitCodeAndSuspendedStart) {
    auto* t = static_cast<CWorkerThread*>(
        AfxBeginThread(RUNTIME_CLASS(CWorkerThread), THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t->m_hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(t->m_initThread, 0u);  // nothing ran yet
    // The answer is the suspend count before the call, so 1 means the thread is now running.
    EXPECT_EQ(t->ResumeThread(), 1u);
    EXPECT_TRUE(t->PostThreadMessage(WM_ADD, 5, 0));
    // Quitting directly bypasses OnStop, so the trace holds "exit;" alone. The 3 is not the exit
    // code: ExitInstance answers 100 + 5.
    EXPECT_TRUE(t->PostThreadMessage(WM_QUIT, 3, 0));
    EXPECT_EQ(WaitExit(t->m_hThread), 105u);
    EXPECT_EQ(t->m_trace, "exit;");
    delete t;
}

TEST(WinThread, FailedInitInstanceRunsExitInstanceAndDeletes) {
    g_destroyed = 0;
    g_failingGone = CreateEvent(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(g_failingGone, nullptr);
    // The thread may delete its object at once, so t is compared with null but not dereferenced.
    CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CFailingThread));
    ASSERT_NE(t, nullptr);
    // The object deletes itself (and closes its handle) at the end.
    EXPECT_EQ(WaitForSingleObject(g_failingGone, 20000), WAIT_OBJECT_0);
    // ExitInstance runs once even though InitInstance answered FALSE.
    EXPECT_EQ(g_failingExits, 1);
    EXPECT_EQ(g_destroyed, 1);
    CloseHandle(g_failingGone);
    EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CStringArray)), nullptr);  // not a thread class
}

// The argument points to a counter. The call that raises it to 2 ends inside AfxEndThread with
// code 55; other calls return 9.
UINT Worker(LPVOID p) {
    auto* n = static_cast<std::atomic<int>*>(p);
    ++*n;
    if (*n == 2) AfxEndThread(55);
    return 9;
}

TEST(WinThread, WorkerFunctions) {
    std::atomic<int> calls{0};
    CWinThread* t = AfxBeginThread(Worker, &calls, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    EXPECT_EQ(calls, 0);
    t->ResumeThread();
    EXPECT_EQ(WaitExit(t->m_hThread), 9u);
    EXPECT_EQ(calls, 1);
    delete t;

    // This call ends early through AfxEndThread. (Started suspended so that
    // the object cannot delete itself before m_bAutoDelete is cleared.)
    t = AfxBeginThread(Worker, &calls, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    EXPECT_EQ(WaitExit(t->m_hThread), 55u);
    delete t;
    // The cast picks the overload that takes a function; a null function gives no thread.
    EXPECT_EQ(AfxBeginThread(static_cast<AFX_THREADPROC>(nullptr), nullptr), nullptr);
}

TEST(WinThread, PriorityRules) {
    // Started without a parameter, which Worker would dereference, so m_pThreadParams must be set
    // before the thread is resumed.
    CWinThread* t = AfxBeginThread(Worker, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    EXPECT_TRUE(t->SetThreadPriority(THREAD_PRIORITY_HIGHEST));  // accepted, not applied
    EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(t->SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    // Worker raises 5 to 6, which avoids the early end at 2, so the exit code is 9. The counter
    // must stay alive until WaitExit returns.
    std::atomic<int> n{5};
    t->m_pThreadParams = &n;
    t->ResumeThread();
    EXPECT_EQ(WaitExit(t->m_hThread), 9u);
    delete t;
}

}  // namespace
