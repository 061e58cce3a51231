// Events, mutexes, semaphores, critical sections and the waits on them.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks which waits succeed, which time out and what each one takes from the object, mostly by
// comparing return codes and then testing the object again with a zero timeout. Threads come in
// where the result depends on who waits or who owns, and they report back through a counting
// semaphore or a join instead of sleeps. Handle values are closed by the test that created them,
// either by hand or through a small owning list. Failure checks clear the last error first, so a
// code left by an earlier call cannot satisfy them.
constexpr DWORD kTimeout = WAIT_TIMEOUT;

// A successful peek is a real wait: it resets an auto-reset event, takes one semaphore count or
// adds a mutex level. The number and order of peeks in a test therefore matter.
DWORD peek(HANDLE h) { return WaitForSingleObject(h, 0); }

// Owns what is added and closes it on scope exit, also when a failed ASSERT returns early. A
// handle added here must not be closed elsewhere.
struct Handles {
    std::vector<HANDLE> v;
    ~Handles() {
        for (HANDLE h : v) CloseHandle(h);
    }
    HANDLE add(HANDLE h) {
        v.push_back(h);
        return h;
    }
};

// Any-wait: the lowest signalled index wins and only that object is consumed.
TEST(Waits, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    enum Kind { AutoEv, ManualEv, Sem };
    struct Case {
        std::string name;
        // kinds and signalled run in parallel and must have equal length; expect is an index into
        // both.
        std::vector<Kind> kinds;
        std::vector<bool> signalled;
        DWORD expect;
    } cases[] = {
        {"user reply beats digit", {AutoEv, AutoEv, AutoEv, AutoEv, AutoEv}, {true, false, false, false, true}, 0},
        {"middle of three", {AutoEv, AutoEv, AutoEv}, {false, true, true}, 1},
        {"manual stays signalled", {ManualEv, AutoEv}, {true, true}, 0},
        {"semaphore then event", {AutoEv, Sem, AutoEv}, {false, true, true}, 1},
        {"last of eight", {AutoEv, AutoEv, AutoEv, AutoEv, AutoEv, AutoEv, AutoEv, Sem},
         {false, false, false, false, false, false, false, true}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handles hs;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            bool on = c.signalled[i];
            switch (c.kinds[i]) {
            case AutoEv: hs.add(CreateEvent(nullptr, FALSE, on, nullptr)); break;
            case ManualEv: hs.add(CreateEvent(nullptr, TRUE, on, nullptr)); break;
            // A count of 1 is exhausted by one wait, so a semaphore follows the same consumed rule
            // below as an auto-reset event.
            case Sem: hs.add(CreateSemaphore(nullptr, on ? 1 : 0, 5, nullptr)); break;
            }
        }
        // WAIT_OBJECT_0 is 0, so the result can be compared with the plain index.
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(hs.v.size()), hs.v.data(), FALSE, 0), c.expect);
        for (size_t i = 0; i < hs.v.size(); ++i) {
            // For "middle of three" the wait returns 1: index 0 was never set and times out, index
            // 1 was consumed and times out, index 2 is still signalled. A winning manual-reset
            // event stays on.
            bool consumed = i == c.expect && c.kinds[i] != ManualEv;
            bool stillOn = c.signalled[i] && !consumed;
            EXPECT_EQ(peek(hs.v[i]), stillOn ? WAIT_OBJECT_0 : kTimeout) << "index " << i;
        }
    }
}

TEST(Waits, ZeroTimeoutConsumesAnAutoResetSignal) {
    HANDLE ev = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(peek(ev), WAIT_OBJECT_0);
    EXPECT_EQ(peek(ev), kTimeout);
    SetEvent(ev);
    SetEvent(ev);  // an event counts nothing
    EXPECT_EQ(peek(ev), WAIT_OBJECT_0);
    EXPECT_EQ(peek(ev), kTimeout);
    HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(peek(manual), WAIT_OBJECT_0);
    EXPECT_EQ(peek(manual), WAIT_OBJECT_0);
    // The two waits above left the manual-reset event set; it takes an explicit reset to clear it.
    ResetEvent(manual);
    EXPECT_EQ(peek(manual), kTimeout);
    CloseHandle(ev);
    CloseHandle(manual);
}

// Each set is followed by a wait for one finished thread. Without that, two sets could merge into
// one signal and leave a waiter blocked for good.
TEST(Waits, AutoResetSetReleasesExactlyOneWaiter) {
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateSemaphore(nullptr, 0, 10, nullptr);
    std::atomic<int> woke{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
            ++woke;
            ReleaseSemaphore(done, 1, nullptr);
        });
    for (int i = 1; i <= 4; ++i) {
        SetEvent(ev);
        ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
        // A waiter counts itself before releasing done, so woke has reached i here. A larger value
        // means one set let several threads through.
        EXPECT_EQ(woke.load(), i);
    }
    for (auto& t : ts) t.join();
    CloseHandle(ev);
    CloseHandle(done);
}

TEST(Waits, WaitAllIsAllOrNothingAgainstARacingConsumer) {
    HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {a, b};
    // Only b: nothing is taken.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), kTimeout);
    // Shows that the failed wait-all left b signalled, and also empties it; every round sets it
    // again.
    EXPECT_EQ(peek(b), WAIT_OBJECT_0);

    HANDLE finished = CreateSemaphore(nullptr, 0, 2, nullptr);
    for (int round = 0; round < 100; ++round) {
        ResetEvent(a);
        // b is ready before either thread starts, so a is the only object they compete for.
        SetEvent(b);
        std::atomic<int> first{0};
        std::thread all([&] {
            EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
            int expected = 0;
            // The exchange succeeds only from 0, so the first finisher stays recorded: if the
            // single wait stored 2, this later attempt leaves it at 2. It precedes the release so
            // the main thread reads a settled value.
            first.compare_exchange_strong(expected, 1);
            ReleaseSemaphore(finished, 1, nullptr);
        });
        std::thread single([&] {
            EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
            int expected = 0;
            first.compare_exchange_strong(expected, 2);
            ReleaseSemaphore(finished, 1, nullptr);
        });
        // One signal on a lets exactly one of the two threads finish, whichever gets it.
        SetEvent(a);
        ASSERT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
        if (first.load() == 2) {
            // The single wait took a: the wait-all must not hold b meanwhile.
            ASSERT_EQ(peek(b), WAIT_OBJECT_0) << "round " << round;
            // The peek consumed b. Without putting it back the wait-all could never complete.
            SetEvent(b);
        }
        // Serves the thread still waiting: the single wait needs just a, the wait-all takes a
        // together with b.
        SetEvent(a);
        ASSERT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
        all.join();
        single.join();
        // Whichever thread came first, the wait-all has used up b by now.
        EXPECT_EQ(peek(b), kTimeout);
    }
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(finished);
}

TEST(Waits, HandleCountsAndBadHandles) {
    Handles hs;
    // Only index 63 is signalled, the last one that fits in a wait on 64 handles; the 65th handle
    // exists to exceed that limit.
    for (int i = 0; i < 65; ++i) hs.add(CreateEvent(nullptr, TRUE, i == 63, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(64, hs.v.data(), FALSE, 0), 63u);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(65, hs.v.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, hs.v.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Naming an object twice is accepted for a wait-any, which reports the lower index 0, but
    // refused for a wait-all. The event is manual-reset, so the first wait does not clear it.
    HANDLE dup[] = {hs.v[63], hs.v[63]};
    EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Create nothing between this close and the loop below, or the old value might name a new
    // object.
    HANDLE gone = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_TRUE(CloseHandle(gone));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(gone));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE bad : {gone, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                       reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFFFFFFFu))}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetEvent(bad));
    }
    // A handle of another kind.
    HANDLE sem = hs.add(CreateSemaphore(nullptr, 1, 1, nullptr));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(sem));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Waits, ClosingAHandleDoesNotEndAWaitOnIt) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    DWORD r = 0;
    std::thread t([&] { r = WaitForSingleObject(ev, 500); });
    // The thread must already be waiting before the handle is closed; otherwise it would start on
    // a dead handle and fail instead of timing out.
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    EXPECT_TRUE(CloseHandle(ev));
    // The 500 ms timeout runs out by advancing the manual clock, not by real time passing.
    NtxClockAdvance(500);
    t.join();
    EXPECT_EQ(r, kTimeout);
}

TEST(Waits, MutexOwnershipRecursionAndNonOwnerRelease) {
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    EXPECT_EQ(peek(m), WAIT_OBJECT_0);  // recursive: count 2
    // Ownership belongs to a thread, so the refusal needs a second one; a peek from the creator
    // would just recurse.
    std::thread other([&] {
        EXPECT_EQ(peek(m), kTimeout);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    });
    other.join();
    // Two releases undo the initial ownership and the recursive wait; the third finds no owner
    // left.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    std::thread taker([&] {
        EXPECT_EQ(peek(m), WAIT_OBJECT_0);
        // Releasing before the thread ends keeps the mutex from becoming abandoned.
        EXPECT_TRUE(ReleaseMutex(m));
    });
    taker.join();
    CloseHandle(m);
}

TEST(Waits, AbandonedMutexInsideAMultiWait) {
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); });  // ends holding it
    // The join guarantees that the owner has ended, which is what turns the held mutex into an
    // abandoned one.
    owner.join();
    HANDLE hs[] = {ev, m};
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, INFINITE), WAIT_ABANDONED_0 + 1);
    // The caller owns it now; the next wait is a plain one.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(ReleaseMutex(m));
    // A wait-all over an abandoned mutex reports it too.
    std::thread owner2([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); });
    owner2.join();
    // The wait-all needs the event too; the check after it shows that the abandoned result still
    // consumed it.
    SetEvent(ev);
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(peek(ev), kTimeout);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(ev);
    CloseHandle(m);
}

TEST(Waits, SemaphoreCountsAndLimits) {
    HANDLE s = CreateSemaphore(nullptr, 1, 3, nullptr);
    LONG prev = -1;
    // The count goes from 1 to 3 and prev gets the old 1. One more would make 4, above the maximum
    // of 3, so that release fails and leaves 3, as the three successful peeks confirm.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 1);
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peek(s), WAIT_OBJECT_0);
    EXPECT_EQ(peek(s), kTimeout);
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    // An initial count above the maximum is refused, and so is a maximum of zero.
    EXPECT_EQ(CreateSemaphore(nullptr, 4, 3, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), nullptr);
    CloseHandle(s);
}

TEST(CriticalSection, RecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // TryEnter would succeed again on the owning thread, so exclusion has to be tested from
    // another one.
    std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    other.join();
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread after([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    });
    after.join();

    long counter = 0;  // guarded only by the section
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&] {
            for (int j = 0; j < 20000; ++j) {
                EnterCriticalSection(&cs);
                // The inner Leave must not open the section; if it did, the split read and write
                // of counter could lose updates and the total would fall short of 120000.
                EnterCriticalSection(&cs);
                long v = counter;
                counter = v + 1;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 6 * 20000);
    DeleteCriticalSection(&cs);
}

TEST(Waits, DuplicatedHandlesNameTheSameObject) {
    // Manual reset lets the repeated peeks below see the same signal without consuming it.
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(dup, ev);
    SetEvent(ev);
    EXPECT_EQ(peek(dup), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(ev));
    EXPECT_EQ(peek(dup), WAIT_OBJECT_0);  // the object lives while a value names it
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), dup, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    // DUPLICATE_CLOSE_SOURCE already closed dup during the call, so closing it again fails while
    // moved keeps the object alive.
    EXPECT_FALSE(CloseHandle(dup));
    EXPECT_EQ(peek(moved), WAIT_OBJECT_0);
    HANDLE none = nullptr;
    SetLastError(0);
    // A target process other than the current one is refused as unsupported.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), moved, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(8)),
                                 &none, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(moved);
}

}  // namespace
