// Wake-ups of a GetMessage wait: a message sent while the waiting thread's
// paint hook runs (the queue's lock released) must end the wait that
// follows, and many senders into a thread with a paint hook all get their
// answers.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

LRESULT CALLBACK Answer(HWND, UINT msg, WPARAM wp, LPARAM) { return msg == WM_USER + 1 ? static_cast<LRESULT>(wp + 1) : 0; }

struct HookState {
    DWORD tid = 0;
    HANDLE inside = NULL;      // set on the hook's first call
    std::atomic<int> calls{0};
    bool holdFirst = false;    // the first call waits until a send is queued
    bool yieldEach = false;    // every call gives the processor away
};

BOOL PaintHook(void* ctx, HWND, UINT, UINT, BOOL, MSG*) {
    auto* st = static_cast<HookState*>(ctx);
    if (st->calls++ == 0 && st->holdFirst) {
        SetEvent(st->inside);
        // Hold the lock-free window open until the sender's message is queued.
        for (int i = 0; i < 5000 && NtxQueueProbe(st->tid).sends().empty(); ++i) Sleep(1);
    }
    if (st->yieldEach) std::this_thread::yield();
    return FALSE;
}

// A thread with a paint hook looping in GetMessage until WM_QUIT.
struct Receiver {
    HookState st;
    HWND hwnd = NULL;
    std::thread t;
    explicit Receiver(bool holdFirst, bool yieldEach) {
        st.holdFirst = holdFirst;
        st.yieldEach = yieldEach;
        st.inside = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HANDLE made = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        t = std::thread([this, made] {
            MSG m;
            PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
            st.tid = GetCurrentThreadId();
            hwnd = NtxWindowCreate(st.tid, &Answer, nullptr);
            NtxSetThreadPaintHook(&PaintHook, &st);
            SetEvent(made);
            while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
            NtxSetThreadPaintHook(nullptr, nullptr);
            NtxWindowDestroy(hwnd);
        });
        WaitForSingleObject(made, INFINITE);
        CloseHandle(made);
    }
    ~Receiver() {
        PostThreadMessage(st.tid, WM_QUIT, 0, 0);
        t.join();
        CloseHandle(st.inside);
    }
};

TEST(QueueWake, SendQueuedWhileThePaintHookRunsEndsTheWait) {
    Receiver r(/*holdFirst=*/true, /*yieldEach=*/false);
    // The receiver is inside its first retrieval, in the paint hook, with
    // the queue unlocked: the send lands there. A wait that took its wake
    // sequence after the hook would sleep through it; the bound only turns
    // such a hang into a failure.
    ASSERT_EQ(WaitForSingleObject(r.st.inside, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeout(r.hwnd, WM_USER + 1, 41, 0, SMTO_NORMAL, 20000, &result));
    EXPECT_EQ(result, 42u);
}

TEST(QueueWake, ManySendersIntoAThreadWithAPaintHook) {
    Receiver r(/*holdFirst=*/false, /*yieldEach=*/true);
    constexpr int kSenders = 8, kSends = 500;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < kSends; ++i) {
                DWORD_PTR result = 0;
                if (!SendMessageTimeout(r.hwnd, WM_USER + 1, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 20000, &result) ||
                    result != static_cast<DWORD_PTR>(i + 1))
                    ++wrong;
            }
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
