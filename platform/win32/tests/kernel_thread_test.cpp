// Threads: suspended start, exit codes, ids, priorities, the exit hook.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace {

// Checks the Win32 thread calls against real threads: held starts, exit codes, ids, priorities,
// mutexes left owned at thread end, and thread-local slots. The thread routines give each test a
// known ending, either a fixed exit code or mutexes still held, and the test waits for the thread
// to end before it reads the result. Where a live thread is needed, the routine blocks on a
// manual-reset event that the test sets once its checks are done. gRuns outlives a single test, so
// the test that reads it sets it to zero first.
std::atomic<int> gRuns{0};

// Hands its argument back as the exit code, so a pointer made from 42 returns as 42, while the
// counter shows whether the body has run at all.
DWORD WINAPI countRun(LPVOID arg) {
    ++gRuns;
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
}

// Keeps a thread alive until the event is set. One event may hold many threads, so it has to be
// manual-reset: a single SetEvent must let all of them go.
DWORD WINAPI waitThenReturn(LPVOID ev) {
    WaitForSingleObject(static_cast<HANDLE>(ev), INFINITE);
    return 1;
}

// Kept out of line so that ExitThread is called from a frame below the thread routine and has to
// end the thread from there.
[[gnu::noinline]] void leaveFromHelper(int code) { ExitThread(static_cast<DWORD>(code)); }

DWORD WINAPI exitsDeep(LPVOID) {
    leaveFromHelper(7);
    // A code of 99 would show that ExitThread had returned to its caller.
    return 99;  // never reached
}

TEST(Threads, SuspendedStartAndResumeCounts) {
    gRuns = 0;
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, countRun, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(h), tid);
    // A zero timeout only polls: a thread held at its start has not ended, so its handle is not
    // signaled.
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(SuspendThread(h), 1u);  // still held at its start: counts up
    // Both calls return the count from before the change: suspend goes 1 to 2, this resume 2 to 1.
    // One hold is left, so the body still must not run.
    EXPECT_EQ(ResumeThread(h), 2u);
    EXPECT_EQ(gRuns.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // The count goes from 1 to 0 here, and only this lets the body start.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(gRuns.load(), 1);
    // The thread has ended and its count is already 0, so there is nothing to lower.
    EXPECT_EQ(ResumeThread(h), 0u);
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(h);
}

TEST(Threads, ExitCodesAndStillActive) {
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE running = CreateThread(nullptr, 0, waitThenReturn, ev, 0, nullptr);
    // Passes an explicit stack size of 65536 bytes, where the other threads pass 0 for the
    // default.
    HANDLE exiting = CreateThread(nullptr, 64 * 1024, exitsDeep, nullptr, 0, nullptr);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(exiting, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(exiting, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(exiting, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // A running thread cannot be suspended here.
    SetLastError(0);
    EXPECT_EQ(SuspendThread(running), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetEvent(ev);
    HANDLE both[] = {running, exiting};
    // TRUE asks for both handles at once; the first thread ended long ago, so its handle must stay
    // signaled.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(code, 1u);
    for (HANDLE h : both) EXPECT_TRUE(CloseHandle(h));
    CloseHandle(ev);
    SetLastError(0);
    // A null start routine is refused at creation, before there is any thread to clean up.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Threads, IdsAndPseudoHandles) {
    EXPECT_EQ(reinterpret_cast<intptr_t>(GetCurrentThread()), -2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(GetCurrentProcess()), -1);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // Closing a pseudo handle succeeds but changes nothing: the next call still uses it.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // Seeded with the caller's own id, so eight new threads must bring the set to nine. The gate
    // keeps them all alive until the count is checked, as an ended thread's id may be used again.
    std::set<DWORD> ids{GetCurrentThreadId()};
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> hs;
    for (int i = 0; i < 8; ++i) {
        DWORD tid = 0;
        hs.push_back(CreateThread(nullptr, 0, waitThenReturn, gate, 0, &tid));
        ids.insert(tid);
    }
    EXPECT_EQ(ids.size(), 9u);  // unique among live threads
    SetEvent(gate);
    for (HANDLE h : hs) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    CloseHandle(gate);
}

TEST(Threads, PrioritiesLowerTheNiceValueAndRaisingNeverFails) {
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, waitThenReturn, gate, 0, &tid);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    struct Case {
        int prio;
        // The lowering cases come first and go 5, 10, 19, so the nice value only rises, which
        // needs no privilege. Going back down may, so for those rows only the stored priority is
        // checked.
        int nice;  // expected nice when lowering; -100: raise, may be refused
    } cases[] = {
        {THREAD_PRIORITY_BELOW_NORMAL, 5}, {THREAD_PRIORITY_LOWEST, 10}, {THREAD_PRIORITY_IDLE, 19},
        {THREAD_PRIORITY_ABOVE_NORMAL, -100}, {THREAD_PRIORITY_HIGHEST, -100}, {THREAD_PRIORITY_NORMAL, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prio);
        EXPECT_TRUE(SetThreadPriority(h, c.prio));
        EXPECT_EQ(GetThreadPriority(h), c.prio);
        if (c.nice != -100) {
            // Linux keeps a nice value per thread and takes a thread id here, so this also
            // requires CreateThread to report the kernel's own id.
            EXPECT_EQ(getpriority(PRIO_PROCESS, tid), c.nice);
        }
    }
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(h, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    SetEvent(gate);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    CloseHandle(gate);
}

// Ends while owning both mutexes, the first one taken twice, so that the exit hook has something
// to abandon.
DWORD WINAPI holdMutexesAndEnd(LPVOID arg) {
    auto* hs = static_cast<HANDLE*>(arg);
    WaitForSingleObject(hs[0], INFINITE);
    WaitForSingleObject(hs[0], INFINITE);  // recursion: still one owner
    WaitForSingleObject(hs[1], INFINITE);
    return 0;
}

TEST(Threads, ExitHookAbandonsOwnedMutexes) {
    HANDLE ms[] = {CreateMutex(nullptr, FALSE, nullptr), CreateMutex(nullptr, FALSE, nullptr)};
    HANDLE t = CreateThread(nullptr, 0, holdMutexesAndEnd, ms, 0, nullptr);
    // Waiting on the thread handle: by then its mutexes are abandoned.
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ms[0], 0), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(ms[1], 0), WAIT_ABANDONED);
    // One release is enough although the dead thread had taken this mutex twice: the new owner
    // starts at a count of one. The next thread's endless wait depends on it.
    EXPECT_TRUE(ReleaseMutex(ms[0]));
    EXPECT_TRUE(ReleaseMutex(ms[1]));
    // A std::thread (not made by CreateThread) gets the same hook.
    std::thread foreign([&] { WaitForSingleObject(ms[0], INFINITE); });
    // The poll right after the join allows no delay, so the mutex must be abandoned before join
    // returns.
    foreign.join();
    EXPECT_EQ(WaitForSingleObject(ms[0], 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(ms[0]));
    for (HANDLE h : {ms[0], ms[1], t}) CloseHandle(h);
}

TEST(Threads, TlsSlotsArePerThreadAndStartEmpty) {
    DWORD a = TlsAlloc(), b = TlsAlloc();
    ASSERT_NE(a, TLS_OUT_OF_INDEXES);
    ASSERT_NE(b, a);
    int x = 1, y = 2;
    EXPECT_TRUE(TlsSetValue(a, &x));
    // A leftover error is planted to show that a successful read clears it.
    SetLastError(5);
    EXPECT_EQ(TlsGetValue(a), &x);
    EXPECT_EQ(GetLastError(), 0u);  // a NULL value is told from a failure by the last error
    std::thread other([&] {
        EXPECT_EQ(TlsGetValue(a), nullptr);
        EXPECT_TRUE(TlsSetValue(a, &y));
        EXPECT_EQ(TlsGetValue(a), &y);
    });
    other.join();
    EXPECT_EQ(TlsGetValue(a), &x);
    EXPECT_TRUE(TlsFree(a));
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(a), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsFree(a));
    DWORD again = TlsAlloc();
    // The other slot is still allocated, so the freed index is the one expected back.
    EXPECT_EQ(again, a);                 // the slot is reused...
    EXPECT_EQ(TlsGetValue(again), nullptr);  // ...without the old value
    EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, &x));
    TlsFree(again);
    TlsFree(b);
}

}  // namespace
