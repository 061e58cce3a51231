// Thread message queues: posting, sending, timers, message waits, the window
// core and the drop handlers.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Drives the message queues of real threads and checks what arrives, in which order and with which
// last error. Pump supplies a thread with a running loop, small window procedures return values
// that show which message reached them, and NtxQueueProbe looks into another thread's queue.
// Helper threads store their ids and windows before setting an event, and the test reads them
// after waiting for it. Timed tests install the manual clock and advance it by hand. Many tests
// use the calling thread's own queue, so messages left there would reach the next test.
LRESULT CALLBACK DefWindowProcForTest(HWND, UINT msg, WPARAM wp, LPARAM) { return static_cast<LRESULT>(msg + wp); }

// A thread with a queue that runs a GetMessage loop until WM_QUIT.
class Pump {
public:
    // Returns once the queue exists and tid_ and hwnd_ are stored, so both can be read without the
    // lock. The thread is started in the body and not in the initialiser list, because mu_ and
    // got_ are declared after thread_ and must exist before the loop uses them.
    explicit Pump(WNDPROC proc = nullptr) {
        HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, proc, ready] {
            MSG m;
            PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            tid_ = GetCurrentThreadId();
            if (proc) hwnd_ = NtxWindowCreate(tid_, proc, this);
            SetEvent(ready);
            // Greater than 0 and not just non-zero, since GetMessage gives -1 on an error and that
            // would otherwise loop for good.
            while (GetMessage(&m, nullptr, 0, 0) > 0) {
                {
                    // The lock covers the copy only and is gone before the dispatch, so a window
                    // procedure that blocks or sends does not hold up got().
                    std::lock_guard<std::mutex> g(mu_);
                    got_.push_back(m);
                }
                DispatchMessage(&m);
            }
            // WM_QUIT ends the loop before it is recorded, so it does not show up in got().
            exitCode_ = static_cast<int>(m.wParam);
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~Pump() { quit(); }
    // The quit message queues behind what was posted earlier, so after the join those messages
    // have been handled. A second call, such as the one from the destructor, finds nothing to join
    // and does nothing.
    void quit() {
        if (thread_.joinable()) {
            PostThreadMessage(tid_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }
    DWORD tid() const { return tid_; }
    HWND hwnd() const { return hwnd_; }
    // Hands out a copy, so the caller can walk it while the thread goes on adding.
    std::vector<MSG> got() {
        std::lock_guard<std::mutex> g(mu_);
        return got_;
    }
    int exitCode() const { return exitCode_; }

private:
    std::thread thread_;
    DWORD tid_ = 0;
    HWND hwnd_ = nullptr;
    std::mutex mu_;
    std::vector<MSG> got_;
    int exitCode_ = -1;
};

TEST(Queues, PostedMessagesComeInOrderAndQuitAfterThem) {
    // Own queue: the quit flag waits until the posted messages are out.
    PostQuitMessage(3);
    // The negative lParam checks that the sign survives the queue: i = 2 must come back as WM_USER
    // + 2, 2 and -2.
    for (UINT i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(nullptr, WM_USER + i, i, -static_cast<LPARAM>(i)));
    MSG m;
    for (UINT i = 1; i <= 3; ++i) {
        ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, WM_USER + i);
        EXPECT_EQ(m.wParam, i);
        EXPECT_EQ(m.lParam, -static_cast<LPARAM>(i));
        EXPECT_EQ(m.hwnd, nullptr);
    }
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // retrieved once

    // From other threads: each poster's order is kept.
    Pump pump;
    std::vector<std::thread> posters;
    for (WPARAM p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (LPARAM i = 0; i < 500; ++i) ASSERT_TRUE(PostThreadMessage(pump.tid(), WM_APP, p, i));
        });
    for (auto& t : posters) t.join();
    // Joins the pump before the count is taken, so that the 4 x 500 posts have been read.
    pump.quit();
    auto got = pump.got();
    ASSERT_EQ(got.size(), 2000u);
    // The next lParam expected from each poster. How the four streams mix is left open; a gap or
    // swap within one stream fails.
    LPARAM next[4] = {0, 0, 0, 0};
    for (const MSG& g : got) {
        ASSERT_EQ(g.lParam, next[g.wParam]);
        ++next[g.wParam];
    }
}

TEST(Queues, PostingErrors) {
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Atomic because this thread spins on it while the other writes it.
    std::atomic<DWORD> plainTid{0};
    std::thread plain([&] {
        plainTid = GetCurrentThreadId();
        WaitForSingleObject(gate, INFINITE);  // a thread without a queue
    });
    while (plainTid.load() == 0) std::this_thread::yield();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(plainTid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    EXPECT_FALSE(NtxQueueProbe(plainTid).exists());  // posting made none
    SetEvent(gate);
    plain.join();
    SetLastError(0);
    // An id with no thread behind it gives the same error as a thread that has no queue.
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    // A full queue refuses the 10001st message, and takes posts again once read.
    MSG m;
    // Makes this thread's queue first, as posting by thread id fails without one.
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    DWORD me = GetCurrentThreadId();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostThreadMessage(me, WM_USER, 0, i));
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(me, WM_USER, 0, 10000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_EQ(NtxQueueProbe(me).count(), 10000u);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    // The oldest message is still at the front, so the refused post pushed nothing out.
    EXPECT_EQ(m.lParam, 0);
    EXPECT_TRUE(PostThreadMessage(me, WM_USER, 0, 10000));
    // Empties the queue so that the 10000 messages do not reach the tests after this one.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }

    HWND w = NtxWindowCreate(me, DefWindowProcForTest, nullptr);
    ASSERT_TRUE(NtxWindowDestroy(w));
    SetLastError(0);
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(w));
    SetLastError(0);
    // -1 is neither the FALSE of a quit nor a message, which is why the loops in these tests
    // compare with > 0.
    EXPECT_EQ(GetMessage(&m, w, 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    CloseHandle(gate);
}

// A window procedure whose behaviour the tests set per message.
struct Chain {
    // a belongs to the test's thread, b to the pump's. chainProc reads a, so it must be set before
    // anything is sent.
    HWND a = nullptr, b = nullptr;
    std::atomic<int> servedOnA{0};
};
Chain gChain;

// Each branch answers with a value that shows the route taken. With wp 4, WM_USER + 1 on B sends
// WM_USER + 2 to A, gets 4 * 10 = 40 and returns 41.
LRESULT CALLBACK chainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_USER + 1) return SendMessage(gChain.a, WM_USER + 2, wp, 1) + 1;  // B asks A back
    if (msg == WM_USER + 2) {
        ++gChain.servedOnA;
        // InSendMessage must be true only while a send from another thread is served. The direct
        // call from the same thread passes lp 0 and expects false.
        EXPECT_EQ(InSendMessage() != FALSE, lp != 0);  // lp 1: sent from another thread
        return static_cast<LRESULT>(wp * 10);
    }
    if (msg == WM_USER + 3) return SendMessage(gChain.a, WM_USER + 4, 0, 0);  // A answers while waiting on B
    if (msg == WM_USER + 4) return 77;
    return 0;
}

TEST(Queues, NestedSendsBetweenTwoThreadsDoNotDeadlock) {
    // Made before the pump starts, because the procedure running there sends to gChain.a.
    gChain.a = NtxWindowCreate(GetCurrentThreadId(), chainProc, nullptr);
    Pump b(chainProc);
    gChain.b = b.hwnd();
    EXPECT_EQ(GetWindowThreadProcessId(gChain.b, nullptr), b.tid());
    DWORD pid = 0;
    GetWindowThreadProcessId(gChain.a, &pid);
    EXPECT_EQ(pid, GetCurrentProcessId());
    // A -> B -> A: the inner send is served by A while it waits for B.
    EXPECT_EQ(SendMessage(gChain.b, WM_USER + 1, 4, 0), 41);
    EXPECT_EQ(gChain.servedOnA.load(), 1);
    // Same thread: a direct call.
    EXPECT_EQ(SendMessage(gChain.a, WM_USER + 2, 5, 0), 50);
    // Several senders at once into B, each chained back to A's thread, which pumps.
    std::atomic<int> done{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            EXPECT_EQ(SendMessage(gChain.b, WM_USER + 3, 0, 0), 77);
            ++done;
        });
    MSG m;
    // This thread has to keep serving its queue and not simply join: each sender waits on B, and B
    // waits for A's answer from here, so a join would deadlock. Sends are served inside the wait
    // without ending it, and nothing wakes it when a sender finishes, so the 10 ms time-out is
    // what gets done looked at again.
    while (done.load() < 3) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT) == WAIT_OBJECT_0) {
            while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        }
    }
    for (auto& t : senders) t.join();
    auto log = NtxQueueProbe(b.tid()).sends();
    // One WM_USER + 1 and three WM_USER + 3. The log keeps sends already served, and the calls to
    // A are not in it because they went to another thread.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_USER + 1));
    NtxWindowDestroy(gChain.a);
}

// The 5 lets a test tell an answer from the 0 that a failed send returns.
LRESULT CALLBACK countingProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_USER ? 5 : 0; }

TEST(Queues, SendToAThreadThatEndsOrTimesOut) {
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND w = nullptr;
    DWORD tid = 0;
    std::thread busy([&] {
        tid = GetCurrentThreadId();
        w = NtxWindowCreate(tid, countingProc, nullptr);
        SetEvent(made);
        WaitForSingleObject(release, INFINITE);  // serves nothing, then ends
    });
    WaitForSingleObject(made, INFINITE);
    // Waits until the send is recorded in the other thread's queue and only then lets that thread
    // end. This way it ends with a send pending, and the sender must be woken with an error
    // instead of waiting for good.
    std::thread ender([&] {
        while (NtxQueueProbe(tid).sends().empty()) std::this_thread::yield();
        SetEvent(release);
    });
    SetLastError(0);
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    busy.join();
    ender.join();
    // Its window went with it: a later send fails at once.
    EXPECT_FALSE(IsWindow(w));
    SetLastError(0);
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    // A time-out on the clock, and the message is not served later.
    NtxClockInstall(NTX_CLOCK_MANUAL);
    // Both events are manual-reset and still set from the first half; without the resets the new
    // thread would run straight through.
    ResetEvent(release);
    ResetEvent(made);
    std::atomic<int> served{0};
    // A WNDPROC is a plain function pointer, so the lambda cannot capture the counter and reaches
    // it through this static instead.
    static std::atomic<int>* servedPtr;
    servedPtr = &served;
    WNDPROC proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        ++*servedPtr;
        return 1;
    };
    std::thread slow([&] {
        tid = GetCurrentThreadId();
        w = NtxWindowCreate(tid, proc, nullptr);
        SetEvent(made);
        WaitForSingleObject(release, INFINITE);
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);  // would serve a pending send
    });
    WaitForSingleObject(made, INFINITE);
    // Moves the clock only when the timed send is asleep on it. If it moved earlier, the 1000 ms
    // would count from the later time and nothing would end the send.
    std::thread advancer([] {
        NtxClockWaitSleepers(1, 10000);
        NtxClockAdvance(1000);
    });
    DWORD_PTR result = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeout(w, WM_USER, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 1000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The 99 must be overwritten: on a time-out the result is cleared, not left as it was.
    EXPECT_EQ(result, 0u);
    advancer.join();
    SetEvent(release);
    slow.join();
    // The slow thread looked at its queue after the time-out, so 0 shows that the send had been
    // withdrawn and not just given up by the sender.
    EXPECT_EQ(served.load(), 0);
    CloseHandle(release);
    CloseHandle(made);
}

TEST(Queues, SendTimeoutAbortsAtOnceForAHungThread) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND w = nullptr;
    std::thread busy([&] {
        w = NtxWindowCreate(GetCurrentThreadId(), countingProc, nullptr);
        SetEvent(made);
        WaitForSingleObject(release, INFINITE);  // not looking at its queue
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    });
    WaitForSingleObject(made, INFINITE);
    DWORD busyTid = GetWindowThreadProcessId(w, nullptr);
    NtxClockAdvance(6000);  // longer without a look at its queue than a live thread goes
    DWORD_PTR r = 1;
    SetLastError(0);
    // Nothing advances the clock during this call, so a send that really waited its 60000 ms would
    // hang the test.
    EXPECT_EQ(SendMessageTimeout(w, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 60000, &r), 0);  // no wait at all
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The send was refused before it was queued, so the thread has nothing to serve once it wakes
    // up.
    EXPECT_TRUE(NtxQueueProbe(busyTid).sends().empty());
    SetEvent(release);
    busy.join();

    // A thread blocked in a message wait is not hung, however long it waits.
    ResetEvent(made);
    ResetEvent(release);
    DWORD tid = 0;
    std::thread waiting([&] {
        tid = GetCurrentThreadId();
        w = NtxWindowCreate(tid, countingProc, nullptr);
        SetEvent(made);
        MsgWaitForMultipleObjects(1, &release, FALSE, INFINITE, QS_ALLINPUT);
    });
    WaitForSingleObject(made, INFINITE);
    // The thread must be inside its message wait before the clock jumps, or it would count as not
    // looking at its queue, like the busy one above.
    ASSERT_TRUE(NtxQueueProbe(tid).waitBlocked(10000));
    NtxClockAdvance(6000);
    r = 0;
    EXPECT_EQ(SendMessageTimeout(w, WM_USER, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 1000, &r), 1);
    // 5 is countingProc's answer to WM_USER, so the send was served inside the wait even after
    // 6000 ms of silence.
    EXPECT_EQ(r, 5u);
    SetEvent(release);
    waiting.join();
    CloseHandle(release);
    CloseHandle(made);
}

TEST(Queues, TimersOnTheManualClock) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    MSG m;
    // With no window the id passed in is not used; the returned one identifies the timer in the
    // messages and in KillTimer.
    UINT_PTR id = SetTimer(nullptr, 0, 100, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    NtxClockAdvance(350);  // three periods missed
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.wParam, id);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));  // one, not a backlog
    NtxClockAdvance(100);
    // Looks without removing, so that a WM_TIMER is pending at the moment the timer is killed.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(KillTimer(nullptr, id));  // takes the pending one with it
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(KillTimer(nullptr, id));

    // A timer procedure is called by DispatchMessage even without a window.
    static int calls;
    // Static because the timer procedure is a plain function pointer and cannot capture; set back
    // to 0 here in case the test is repeated.
    calls = 0;
    UINT_PTR tp = SetTimer(nullptr, 0, 5, [](HWND, UINT msg, UINT_PTR, DWORD) {
        EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
        ++calls;
    });
    NtxClockAdvance(10);  // the minimum period is 10 ms
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    EXPECT_EQ(calls, 1);
    KillTimer(nullptr, tp);

    // Window timers: same id replaces; another thread's window is refused.
    HWND w = NtxWindowCreate(GetCurrentThreadId(), countingProc, nullptr);
    EXPECT_NE(SetTimer(w, 7, 100, nullptr), 0u);
    // Replaces the period as well as the timer: nothing is due at 100, and the message comes when
    // the clock has moved 300.
    EXPECT_NE(SetTimer(w, 7, 300, nullptr), 0u);
    NtxClockAdvance(100);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    NtxClockAdvance(200);
    ASSERT_TRUE(PeekMessage(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 7u);
    Pump other(countingProc);
    SetLastError(0);
    EXPECT_EQ(SetTimer(other.hwnd(), 1, 100, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    NtxWindowDestroy(w);
}

TEST(Queues, AdvanceDeliversTimersOfABlockedThreadInOrder) {
    // The clock starts at 1000, so m.time - 1000 is the time since the start of the test.
    NtxClockInstall(NTX_CLOCK_MANUAL, 1.0, 1000);
    std::vector<std::pair<UINT_PTR, DWORD>> seen;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    UINT_PTR fast = 0, slow = 0;
    std::thread t([&] {
        fast = SetTimer(nullptr, 0, 100, nullptr);
        slow = SetTimer(nullptr, 0, 250, nullptr);
        SetEvent(ready);
        MSG m;
        while (seen.size() < 7 && GetMessage(&m, nullptr, 0, 0) > 0) seen.emplace_back(m.wParam, m.time - 1000);
    });
    WaitForSingleObject(ready, INFINITE);
    // Both timers are set and the thread is waiting in GetMessage before the clock moves, so the
    // whole step falls into that wait.
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    // The one step has to stop at each due time and let the thread take its message. In 500 ms
    // that is five for the fast timer and two for the slow one, the 7 at which the loop ends. A
    // plain jump would merge missed periods into one, as the previous test shows. At 500 both are
    // due and the fast one comes first.
    NtxClockAdvance(500);
    t.join();
    std::vector<std::pair<UINT_PTR, DWORD>> expected{{fast, 100}, {fast, 200}, {slow, 250}, {fast, 300},
                                                     {fast, 400}, {fast, 500}, {slow, 500}};
    EXPECT_EQ(seen, expected);
    CloseHandle(ready);
}

LRESULT CALLBACK servedProc(HWND, UINT msg, WPARAM wp, LPARAM) { return static_cast<LRESULT>(wp + 1); }

TEST(Queues, MsgWaitIsLevelTriggeredAndServesSends) {
    MSG m;
    ASSERT_TRUE(PostMessage(nullptr, WM_USER, 0, 0));
    // The message was there before the wait: it still counts, twice.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The queue counts as the entry after the handles: with one handle, a waiting message gives
    // WAIT_OBJECT_0 + 1. With none, as above, it gives WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    SetLastError(0);
    // The queue takes up one of the 64 places, so 63 handles are the most that can be passed.
    EXPECT_EQ(MsgWaitForMultipleObjects(64, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A sent message is served inside the wait and does not end it.
    DWORD result = 0;
    HWND w = nullptr;
    DWORD tid = 0;
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter([&] {
        tid = GetCurrentThreadId();
        w = NtxWindowCreate(tid, servedProc, nullptr);
        SetEvent(made);
        result = MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT);
    });
    WaitForSingleObject(made, INFINITE);
    EXPECT_EQ(SendMessage(w, WM_USER, 41, 0), 42);
    EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 2);
    // The thread is blocked again after serving two sends, which shows that neither ended its
    // wait; only then is the event set.
    ASSERT_TRUE(NtxQueueProbe(tid).waitBlocked(10000));
    SetEvent(ev);
    waiter.join();
    // Index 0 is the event. Had a send ended the wait, the result would be WAIT_OBJECT_0 + 1.
    EXPECT_EQ(result, WAIT_OBJECT_0);

    // NtxWaitServingSends serves too.
    ResetEvent(ev);
    ResetEvent(made);
    std::thread waiter2([&] {
        tid = GetCurrentThreadId();
        w = NtxWindowCreate(tid, servedProc, nullptr);
        SetEvent(made);
        // Takes no wake mask: the thread serves sends while it waits, and the result tells about
        // the handle alone.
        result = NtxWaitServingSends(1, &ev, FALSE, INFINITE);
    });
    WaitForSingleObject(made, INFINITE);
    EXPECT_EQ(SendMessage(w, WM_USER, 9, 0), 10);
    SetEvent(ev);
    waiter2.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(ev);
    CloseHandle(made);
}

// Has no lock: the tests read it after the destroying call has returned or the owner thread has
// been joined, so no drop is under way then.
std::vector<std::pair<UINT, LPARAM>> gDropped;
void recordDrop(HWND, UINT msg, WPARAM, LPARAM lp) { gDropped.emplace_back(msg, lp); }

TEST(Queues, DroppedPostsGoToTheirHandler) {
    gDropped.clear();
    // The handler is tied to one message number, so the WM_APP + 2 post further down is dropped
    // without being recorded.
    NtxSetPostDropHandler(WM_APP + 1, recordDrop);
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWND w1 = nullptr, w2 = nullptr;
    DWORD tid = 0;
    std::thread owner([&] {
        tid = GetCurrentThreadId();
        w1 = NtxWindowCreate(tid, countingProc, nullptr);
        w2 = NtxWindowCreate(tid, countingProc, nullptr);
        SetEvent(made);
        WaitForSingleObject(gate, INFINITE);
    });
    WaitForSingleObject(made, INFINITE);
    for (LPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(w1, WM_APP + 1, 0, i));
    ASSERT_TRUE(PostMessage(w1, WM_APP + 2, 0, 9));  // no handler for this one
    ASSERT_TRUE(PostMessage(w2, WM_APP + 1, 0, 4));
    // Called from a thread that does not own the window. The posts still waiting for w1 are handed
    // to the handler in the order they were posted.
    ASSERT_TRUE(NtxWindowDestroy(w1));
    EXPECT_EQ(gDropped, (std::vector<std::pair<UINT, LPARAM>>{{WM_APP + 1, 1}, {WM_APP + 1, 2}, {WM_APP + 1, 3}}));
    EXPECT_EQ(NtxQueueProbe(tid).count(), 1u);  // w2's post stays
    // The thread ends: its queue is dropped too.
    SetEvent(gate);
    owner.join();
    // Three from the destroyed window and one, with lParam 4, from the queue of the ended thread.
    EXPECT_EQ(gDropped.size(), 4u);
    EXPECT_EQ(gDropped.back().second, 4);
    // Takes the handler out again so that drops in later tests are not recorded here.
    NtxSetPostDropHandler(WM_APP + 1, nullptr);
    CloseHandle(gate);
    CloseHandle(made);
}

TEST(Queues, DispatchFiltersAndStatus) {
    HWND w = NtxWindowCreate(GetCurrentThreadId(), DefWindowProcForTest, nullptr);
    MSG m;
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 2, 0));
    ASSERT_TRUE(PostMessage(nullptr, WM_USER + 5, 0, 0));
    ASSERT_TRUE(PostMessage(w, WM_USER + 9, 0, 0));
    // The high word tells what is in the queue, the low word what has arrived since the last call.
    // Reading clears the low word, so the second call finds it empty while the messages are still
    // there.
    DWORD st = GetQueueStatus(QS_ALLINPUT);
    EXPECT_EQ(HIWORD(st) & QS_POSTMESSAGE, static_cast<DWORD>(QS_POSTMESSAGE));
    EXPECT_EQ(LOWORD(GetQueueStatus(QS_ALLINPUT)) & QS_POSTMESSAGE, 0u);  // nothing new since
    // Thread messages only; then a range; then a window.
    ASSERT_TRUE(PeekMessage(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(DispatchMessage(&m), 0);  // a thread message is not dispatched
    // The range takes the message posted last and leaves the earlier WM_USER + 1 in place, so a
    // filter skips messages without losing them.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    ASSERT_TRUE(PeekMessage(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    // The procedure adds message and wParam, so this value shows that the window's own procedure
    // ran with both intact.
    EXPECT_EQ(DispatchMessage(&m), static_cast<LRESULT>(WM_USER + 1 + 2));
    EXPECT_FALSE(TranslateMessage(&m));
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0u);
    NtxWindowSetUser(w, &m);
    EXPECT_EQ(NtxWindowUser(w), &m);
    EXPECT_EQ(NtxWindowProc(w), DefWindowProcForTest);
    NtxWindowDestroy(w);

    // A remote window posts through its provider and cannot be sent to.
    static std::vector<UINT> remote;
    // The callback is a plain function pointer and reaches the list through the static. A post to
    // this window runs it at once, without any queue, so the list can be checked on the next line.
    HWND r = NtxWindowCreateRemote(
        [](void*, UINT msg, WPARAM, LPARAM) -> BOOL {
            remote.push_back(msg);
            return TRUE;
        },
        nullptr);
    EXPECT_TRUE(PostMessage(r, WM_USER + 7, 0, 0));
    EXPECT_EQ(remote, std::vector<UINT>{WM_USER + 7});
    SetLastError(0);
    EXPECT_EQ(SendMessage(r, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    NtxWindowDestroy(r);
}

// A pump hook (how a GUI toolkit's loop joins the queue) runs during GetMessage.
struct HookState {
    std::atomic<int> calls{0};
};

// Stands in for a toolkit's loop: it has to return once ready() is true or the time is up. ready()
// is asked before the first poll, so a message that came in earlier does not have to wait for
// another wake-up.
void hookWait(void* ctx, DWORD timeoutMs, BOOL (*ready)(void*), void* readyCtx) {
    auto* st = static_cast<HookState*>(ctx);
    ++st->calls;
    int fd = NtxThreadWakeFd();
    while (!ready(readyCtx)) {
        struct pollfd p{fd, POLLIN, 0};
        poll(&p, 1, timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs));
        // Empties the wake descriptor, or the next poll would return at once and the loop would
        // spin. This comes before ready() is asked again, so a post that lands in between is still
        // seen. The descriptor has to be non-blocking for the loop to end.
        uint64_t v;
        while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
        }
        // With a finite time-out one poll is enough: either something came or the time is up, and
        // going round again would wait the full time once more.
        if (timeoutMs != INFINITE) break;
    }
}

TEST(Queues, PumpHookRunsInsideMessageWaits) {
    HookState st;
    DWORD tid = 0;
    HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    MSG got{};
    std::thread t([&] {
        NtxPumpHook hook{hookWait, &st};
        NtxSetThreadPumpHook(&hook);
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
        tid = GetCurrentThreadId();
        SetEvent(made);
        GetMessage(&got, nullptr, 0, 0);
        // The hook is a local of this thread, so it is taken out before it goes out of scope.
        NtxSetThreadPumpHook(nullptr);
    });
    WaitForSingleObject(made, INFINITE);
    // Posting only once the thread is blocked makes the message arrive by waking the hook's poll,
    // not by being found beforehand.
    ASSERT_TRUE(NtxQueueProbe(tid).waitBlocked(10000));
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER + 3, 0, 0));
    t.join();
    EXPECT_EQ(got.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_GE(st.calls.load(), 1);
    CloseHandle(made);
}

}  // namespace

namespace {

int gPaints;
// Offers a paint as long as one is owed. A look without removal leaves the count alone, so the
// same paint is offered again. FALSE at zero lets the retrieval go on to the timers.
BOOL onePaint(void*, HWND, UINT, UINT, BOOL remove, MSG* out) {
    if (gPaints == 0) return FALSE;
    out->hwnd = nullptr;
    out->message = WM_PAINT;
    if (remove) --gPaints;
    return TRUE;
}

TEST(Queues, RetrievalOrderPostedInputPaintTimer) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    MSG m;
    // The sources are filled in the reverse of the expected order: timer, paint, input, post. A
    // queue that went by arrival would fail the comparison.
    SetTimer(nullptr, 0, 10, nullptr);
    NtxClockAdvance(10);
    gPaints = 1;
    NtxSetThreadPaintHook(onePaint, nullptr);
    MSG in{};
    in.message = WM_USER + 50;
    ASSERT_TRUE(NtxQueuePostInput(GetCurrentThreadId(), &in));
    ASSERT_TRUE(PostMessage(nullptr, WM_USER + 1, 0, 0));
    std::vector<UINT> order;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
    // The loop above comes to an end because the single paint is used up and the clock stands
    // still, so the timer does not fire a second time.
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 50, WM_PAINT, WM_TIMER}));
    // The hook belongs to the thread, which later tests may share, so it is removed here.
    NtxSetThreadPaintHook(nullptr, nullptr);
}

}  // namespace
