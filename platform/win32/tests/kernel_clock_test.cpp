// The process clock: manual advance, tick wrap, wall time, scaled epoch; and
// the interlocked operations.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// wDayOfWeek stays 0, so a weekday read back from the clock later must have been worked out from
// the date.
SYSTEMTIME makeSt(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// The worker's deadlines fall at 100, 100 + 50 = 150 and 150 + 200 = 350. The later ones do not
// exist until the worker has woken and slept again, so the advance must stop at each deadline and
// let the thread run. The event is never set, so the wait ends by timeout.
TEST(Clock, ManualAdvanceRunsSleepsAndWaitsInDeadlineOrder) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    const DWORD t0 = GetTickCount();
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::vector<DWORD> seen;
    DWORD waitResult = 0;
    std::thread worker([&] {
        Sleep(100);
        seen.push_back(GetTickCount() - t0);
        Sleep(50);
        seen.push_back(GetTickCount() - t0);
        waitResult = WaitForSingleObject(ev, 200);
        seen.push_back(GetTickCount() - t0);
    });
    // The first Sleep must be registered before time moves; otherwise its deadline would be
    // counted from the advanced time and nothing would wake it.
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    // One advance covers all three deadlines; each is reached in turn.
    ASSERT_TRUE(NtxClockAdvance(1000));
    worker.join();
    // The worker writes seen and waitResult without a lock, so they are read only after the join.
    EXPECT_EQ(seen, (std::vector<DWORD>{100, 150, 350}));
    EXPECT_EQ(waitResult, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(GetTickCount() - t0, 1000u);
    CloseHandle(ev);
}

TEST(Clock, ManualSleepWakesOnlyWhenItsDeadlineIsReached) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    std::atomic<int> woke{0};
    std::vector<std::thread> threads;
    for (DWORD ms : {300u, 100u, 200u}) threads.emplace_back([&, ms] { Sleep(ms); ++woke; });
    ASSERT_TRUE(NtxClockWaitSleepers(3, 10000));
    // One millisecond short of the earliest deadline, so nobody may wake.
    NtxClockAdvance(99);
    EXPECT_EQ(NtxClockSleepers(), 3u);
    NtxClockAdvance(1);
    // The advance let the 100 ms sleeper leave; the other two stay.
    EXPECT_EQ(NtxClockSleepers(), 2u);
    // Brings the total to 300, which reaches both remaining deadlines, 200 and 300.
    NtxClockAdvance(200);
    for (auto& t : threads) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(NtxClockSleepers(), 0u);
}

// Starts the clock at 0xFFFFFF00, 0x100 ticks before the 32-bit wrap. Adding 0x200 gives
// 0x100000100, of which GetTickCount keeps the low 32 bits, 0x100. The unsigned difference 0x100 -
// 0xFFFFFF00 is still 0x200.
TEST(Clock, TickCountWrapsAt32Bits) {
    NtxClockInstall(NTX_CLOCK_MANUAL, 1.0, 0xFFFFFF00ull);
    const DWORD start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFF00u);
    std::thread sleeper([] { Sleep(0x200); });
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    NtxClockAdvance(0x200);
    sleeper.join();
    EXPECT_EQ(GetTickCount(), 0x100u);
    EXPECT_EQ(GetTickCount() - start, 0x200u);  // elapsed time survives the wrap
    EXPECT_EQ(GetTickCount64(), 0x100000100ull);
}

// Half a second after 23:59:59.500 on 29 February 2024 is midnight on 1 March, so one small step
// checks the carry through every field, in a leap year.
TEST(Clock, ManualWallTimeMovesWithTheClock) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    SYSTEMTIME set = makeSt(2024, 2, 29, 23, 59, 59, 500);
    ASSERT_TRUE(NtxClockSetUtc(&set));
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wMilliseconds, 500);
    EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
    NtxClockAdvance(500);
    GetSystemTime(&st);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(NtxTime(nullptr), static_cast<time_t>(1709251200));
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // FILETIME counts 100 ns units from 1601: ten million per second, plus the fixed offset from
    // 1601 to 1970.
    ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(v, 1709251200ull * 10000000ull + 116444736000000000ull);
    EXPECT_DOUBLE_EQ(NtxClockSeconds() * 1000.0, static_cast<double>(NtxClockMonotonicMs()));
    LARGE_INTEGER f, c0, c1;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    NtxClockAdvance(5);
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    EXPECT_EQ((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 5);
}

TEST(Clock, WakeFdIsSignalledByAdvance) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    int fd = NtxClockWakeFd();
    ASSERT_GE(fd, 0);
    uint64_t v;
    // Drains signals already pending, so the read after the advance can succeed only through that
    // advance. The loop ends when a read finds nothing, which relies on the descriptor being
    // non-blocking.
    while (read(fd, &v, sizeof v) == sizeof v) {
    }
    NtxClockAdvance(10);
    ASSERT_EQ(read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
    EXPECT_GE(v, 1u);
}

TEST(Clock, ScaledClockSharesItsEpochAndRunsFaster) {
    NtxClockInstall(NTX_CLOCK_SCALED, 50.0);
    // The scaled clock publishes its epoch in the run folder as three fields in this order:
    // monotonic time, wall time, speed.
    std::ifstream epoch(ntx::RunDir() + "/clock");
    ASSERT_TRUE(epoch.good());
    long long mono = 0, wall = 0;
    double speed = 0;
    epoch >> mono >> wall >> speed;
    EXPECT_DOUBLE_EQ(speed, 50.0);
    EXPECT_GT(wall, 0);
    ULONGLONG before = GetTickCount64();
    Sleep(1000);  // a twentieth of a second of real time
    EXPECT_GE(GetTickCount64() - before, 1000u);
    // Goes back to the real clock, on which a manual advance is refused.
    NtxClockInstall(NTX_CLOCK_REAL);
    EXPECT_FALSE(NtxClockAdvance(10));
}

TEST(Clock, PollTimesOutOnTheClockAndSeesData) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A value outside the results expected from a poll, so a call that never stored its result
    // would be noticed.
    int r = -2;
    std::thread t([&] {
        struct pollfd fd{p[0], POLLIN, 0};
        r = NtxClockPoll(&fd, 1, 500);
    });
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    // One millisecond before the 500 ms timeout the poll must still be counted as a sleeper.
    NtxClockAdvance(499);
    EXPECT_EQ(NtxClockSleepers(), 1u);
    NtxClockAdvance(1);
    t.join();
    EXPECT_EQ(r, 0);

    // With no timeout, only the data can end this poll; the clock is not advanced. The write may
    // come before or after the poll starts, since the byte stays in the pipe.
    std::thread reader([&] {
        struct pollfd fd{p[0], POLLIN, 0};
        r = NtxClockPoll(&fd, 1, INFINITE);
        EXPECT_TRUE(fd.revents & POLLIN);
    });
    ASSERT_EQ(write(p[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(r, 1);
    struct pollfd fd{p[0], POLLIN, 0};
    // The byte was polled for but never read, so a poll with zero timeout sees it at once.
    EXPECT_EQ(NtxClockPoll(&fd, 1, 0), 1);
    close(p[0]);
    close(p[1]);
}

// Increment and decrement return the new value, while the exchange calls and the compare-exchange
// return the old one. Compare-exchange stores only when the old value equals its third argument.
TEST(Interlocked, ResultsAndAtomicity) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);

    LONG counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            // Each thread adds 20000 and takes away 10000 on the odd passes, a net 10000. Eight
            // threads must therefore leave exactly 80000, and a lost update would shift the total.
            for (int j = 0; j < 20000; ++j) {
                InterlockedIncrement(&counter);
                if (j % 2) InterlockedDecrement(&counter);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 8 * 10000);
}

}  // namespace
