// The process clock (real, scaled, manual), the waiter's blocking primitive,
// GetTickCount and Sleep.
#include "kernel_internal.h"
#include "ntx_roots.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace ntx::k {

namespace {

// The distance between the FILETIME epoch of 1601 and the Unix epoch of 1970, which is 11644473600
// seconds.
constexpr uint64_t kUnixTo1601 = 116444736000000000ull;  // 100 ns units

int64_t realMonoNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t realWallNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The mutex guards the manual time, the sleepers and the kicked pointer.
struct ClockState {
    std::mutex m;
    std::condition_variable cv;  // the sleeper set changed
    std::atomic<int> mode{NTX_CLOCK_REAL};
    // scaled
    double speed = 1.0;
    int64_t scaledRealMonoStart = 0;
    int64_t scaledRealWallStart = 0;
    // manual (under m)
    uint64_t monoMs = NTX_CLOCK_DEFAULT_TICK;
    uint64_t wallBase100ns = 0;
    // The manual tick at which wallBase100ns held; wall time is that base plus the ticks passed
    // since.
    uint64_t wallBaseMonoMs = 0;
    // sleepers, keyed by (deadline, id)
    std::map<std::pair<uint64_t, uint64_t>, Waiter*> sleepers;
    // Keeps keys distinct when several sleepers share a deadline.
    uint64_t nextId = 1;
    int wakeFd = -1;
    Waiter* kicked = nullptr;  // the sleeper an advance woke last
};

ClockState& theClock();

// Reads or writes the shared epoch of the scaled clock.
void loadScaledEpoch(ClockState& c, double speed) {
    // A speed of zero or less falls back to 1.0.
    c.speed = speed > 0 ? speed : 1.0;
    // This process's own starting point, kept if the shared file can be neither read nor created.
    c.scaledRealMonoStart = realMonoNs();
    c.scaledRealWallStart = realWallNs();
    std::string path = RunDir() + "/clock";
    // The second round is for the loser of the race to create the file, which then reads the
    // winner's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FILE* f = std::fopen(path.c_str(), "re");
        if (f) {
            long long mono = 0, wall = 0;
            double sp = 0;
            int n = std::fscanf(f, "%lld %lld %lf", &mono, &wall, &sp);
            std::fclose(f);
            // CLOCK_MONOTONIC restarts at boot, so a start later than now cannot belong to this
            // one.
            if (n == 3 && sp > 0 && mono <= realMonoNs()) {
                c.scaledRealMonoStart = mono;
                c.scaledRealWallStart = wall;
                // The speed in the file wins over the argument, so all processes sharing it run at
                // one rate.
                c.speed = sp;
                return;
            }
            ::unlink(path.c_str());  // from an earlier boot or damaged
        }
        // Write beside it and link into place: readers never see half a file.
        std::string tmp = path + ".tmp." + std::to_string(::getpid());
        FILE* w = std::fopen(tmp.c_str(), "we");
        if (!w) return;
        std::fprintf(w, "%lld %lld %.9g\n", static_cast<long long>(c.scaledRealMonoStart),
                     static_cast<long long>(c.scaledRealWallStart), c.speed);
        std::fclose(w);
        // link fails if the name exists, whereas rename would replace an epoch others already use.
        int rc = ::link(tmp.c_str(), path.c_str());
        ::unlink(tmp.c_str());
        if (rc == 0) return;
        // Somebody else was first: read theirs.
    }
}

// Runs with the clock's mutex held, except while theClock is still building the state and nobody
// else can reach it.
void installLocked(ClockState& c, NtxClockMode mode, double speed, uint64_t startTick) {
    if (mode == NTX_CLOCK_SCALED) loadScaledEpoch(c, speed);
    if (mode == NTX_CLOCK_MANUAL) {
        c.monoMs = startTick ? startTick : NTX_CLOCK_DEFAULT_TICK;
        // Manual wall time starts at the real time and from then on moves just with the ticks.
        c.wallBase100ns = static_cast<uint64_t>(realWallNs() / 100) + kUnixTo1601;
        c.wallBaseMonoMs = c.monoMs;
    }
    // Stored last, so a reader that sees the new mode finds its fields filled in.
    c.mode.store(mode);
}

ClockState& theClock() {
    // Built once on first use and never destroyed, because a Waiter's destructor still needs the
    // clock. Without a recognized NTX_CLOCK value the mode stays real.
    static ClockState* c = [] {
        auto* s = new ClockState;
        s->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const char* env = std::getenv("NTX_CLOCK");
        std::string m = env ? env : "";
        if (m == "manual") {
            installLocked(*s, NTX_CLOCK_MANUAL, 1.0, 0);
        } else if (m == "scaled") {
            const char* sp = std::getenv("NTX_CLOCK_SPEED");
            // atof gives 0 for text that is no number, which then counts as speed 1.0.
            installLocked(*s, NTX_CLOCK_SCALED, sp ? std::atof(sp) : 1.0, 0);
        }
        return s;
    }();
    return *c;
}

void signalWakeFd(ClockState& c) {
    if (c.wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(c.wakeFd, &one, sizeof one);
        (void)r;
    }
}

int64_t scaledElapsedNs(ClockState& c) {
    return static_cast<int64_t>(static_cast<double>(realMonoNs() - c.scaledRealMonoStart) * c.speed);
}

}  // namespace

Waiter::~Waiter() {
    // Must come before the waiter's memory goes, since an advance may still point to it through
    // kicked.
    ClockWaiterEnded(*this);
    if (wakeFd >= 0) ::close(wakeFd);
}

void ClockWaiterEnded(Waiter& w) {
    ClockState& c = theClock();
    std::lock_guard<std::mutex> g(c.m);
    w.ended.store(true);
    if (c.kicked == &w) c.kicked = nullptr;
    c.cv.notify_all();
}

namespace {
// Tells a waiting advance that the thread is blocked again.
struct BlockedMark {
    Waiter& w;
    explicit BlockedMark(Waiter& w_) : w(w_) {
        ClockState& c = theClock();
        // Setting the flag under the clock's mutex keeps it from changing between an advance's
        // check and its wait, where the notification would be lost.
        std::lock_guard<std::mutex> g(c.m);
        w.blocked.store(true);
        if (c.kicked == &w) c.cv.notify_all();
    }
    ~BlockedMark() { w.blocked.store(false); }
};
}  // namespace

void Waiter::wake() {
    void (*hookWake)(void*) = nullptr;
    void* hookCtx = nullptr;
    {
        std::lock_guard<std::mutex> g(m);
        // A thread that read the old number but does not sleep yet will see the change and not
        // block, so a wake is not lost.
        ++seq;
        cv.notify_all();
        if (wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(wakeFd, &one, sizeof one);
            (void)r;
        }
        if (hasHook) {
            hookWake = hook.wake;
            hookCtx = hook.ctx;
        }
    }
    // The new sequence is visible before the hook's own wake-up is asked for.
    if (hookWake) hookWake(hookCtx);
}

uint64_t NowMs() {
    ClockState& c = theClock();
    switch (c.mode.load()) {
    case NTX_CLOCK_MANUAL: {
        std::lock_guard<std::mutex> g(c.m);
        return c.monoMs;
    }
    // With a start of 1000 ms and speed 10, two real seconds later this gives 1000 + 20000 =
    // 21000.
    case NTX_CLOCK_SCALED: return static_cast<uint64_t>((c.scaledRealMonoStart + scaledElapsedNs(c)) / 1000000);
    default: return static_cast<uint64_t>(realMonoNs() / 1000000);
    }
}

uint64_t UtcNow100ns() {
    ClockState& c = theClock();
    switch (c.mode.load()) {
    case NTX_CLOCK_MANUAL: {
        std::lock_guard<std::mutex> g(c.m);
        // One millisecond is 10000 units of 100 ns.
        return c.wallBase100ns + (c.monoMs - c.wallBaseMonoMs) * 10000;
    }
    case NTX_CLOCK_SCALED:
        return static_cast<uint64_t>((c.scaledRealWallStart + scaledElapsedNs(c)) / 100) + kUnixTo1601;
    default: return static_cast<uint64_t>(realWallNs() / 100) + kUnixTo1601;
    }
}

uint64_t DeadlineAfter(DWORD ms) {
    if (ms == INFINITE) return kForever;
    // The sum is 64-bit, so it does not wrap where a 32-bit tick count would.
    return NowMs() + ms;
}

SleeperScope::SleeperScope(Waiter& w, uint64_t deadline) {
    // An endless wait is not registered: no advance is due to wake it, and entry_ stays null for
    // the destructor.
    if (deadline == kForever) return;
    ClockState& c = theClock();
    std::lock_guard<std::mutex> g(c.m);
    auto key = std::make_pair(deadline, c.nextId++);
    c.sleepers.emplace(key, &w);
    entry_ = new std::pair<uint64_t, uint64_t>(key);
    c.cv.notify_all();
}

SleeperScope::~SleeperScope() {
    if (!entry_) return;
    auto* key = static_cast<std::pair<uint64_t, uint64_t>*>(entry_);
    ClockState& c = theClock();
    {
        std::lock_guard<std::mutex> g(c.m);
        c.sleepers.erase(*key);
        // An advance waits for this key to vanish as the sign that the thread has left its wait.
        c.cv.notify_all();
    }
    delete key;
}

namespace {
struct HookReady {
    Waiter* w;
    uint64_t seen;
};
BOOL hookReady(void* ctx) {
    auto* r = static_cast<HookReady*>(ctx);
    return r->w->current() != r->seen;
}
}  // namespace

// Returning does not say why, so callers test their condition again in a loop. They must read
// `seen` before that test; a wake in between then makes this return at once.
void Block(Waiter& w, uint64_t seen, uint64_t deadline, uint32_t realSliceMs, bool queueWait) {
    ClockState& c = theClock();
    int mode = c.mode.load();
    // Real time left until the deadline (manual clock: the advance wakes us).
    int64_t realLeftMs = -1;  // none
    if (deadline != kForever && mode != NTX_CLOCK_MANUAL) {
        uint64_t now = NowMs();
        uint64_t left = deadline > now ? deadline - now : 0;
        double div = mode == NTX_CLOCK_SCALED ? c.speed : 1.0;
        // The extra millisecond makes up for the truncation, so the wait does not end just short
        // of the deadline. At speed 10, 250 ms left become 25 + 1 = 26 real ones.
        realLeftMs = static_cast<int64_t>(static_cast<double>(left) / div) + 1;
    }
    // The slice shortens a longer wait and bounds an endless one.
    if (realSliceMs && (realLeftMs < 0 || realLeftMs > realSliceMs)) realLeftMs = realSliceMs;

    // Takes the clock's mutex, so it must come before the waiter's is locked: an advance holds the
    // clock's while wake() locks the waiter's, and the opposite order here could deadlock.
    BlockedMark mark(w);
    if (queueWait && w.hasHook && w.hook.wait) {
        HookReady r{&w, seen};
        if (w.current() != seen) return;
        w.hook.wait(w.hook.ctx, realLeftMs < 0 ? INFINITE : static_cast<DWORD>(realLeftMs), hookReady, &r);
        return;
    }
    std::unique_lock<std::mutex> l(w.m);
    // Testing the sequence also filters out spurious wake-ups.
    auto pred = [&] { return w.seq != seen; };
    if (realLeftMs < 0) {
        w.cv.wait(l, pred);
    } else {
        w.cv.wait_for(l, std::chrono::milliseconds(realLeftMs), pred);
    }
}

}  // namespace ntx::k

using namespace ntx::k;

void NtxClockInstall(NtxClockMode mode, double speed, ULONGLONG manualStartTickMs) {
    ClockState& c = theClock();
    {
        std::lock_guard<std::mutex> g(c.m);
        installLocked(c, mode, speed, manualStartTickMs);
        // Sleepers chose their real timeout under the old mode; waking them makes them work it out
        // again. Deadlines already registered stay as they are.
        for (auto& s : c.sleepers) s.second->wake();
    }
    signalWakeFd(c);
}

NtxClockMode NtxClockCurrentMode() { return static_cast<NtxClockMode>(theClock().mode.load()); }

// Moves manual time from deadline to deadline instead of in one jump. From 1000, an advance of 100
// lets a thread looping on Sleep(30) wake at 1030, 1060 and 1090 before the clock stops at 1100.
// Returns FALSE in the other modes.
BOOL NtxClockAdvance(ULONGLONG ms) {
    // One advance at a time: each walks the sleepers in deadline order.
    static std::mutex* advancing = new std::mutex;
    std::lock_guard<std::mutex> one(*advancing);
    ClockState& c = theClock();
    std::unique_lock<std::mutex> l(c.m);
    if (c.mode.load() != NTX_CLOCK_MANUAL) return FALSE;
    uint64_t target = c.monoMs + ms;
    // Keys already woken; without them a sleeper that stays registered would be picked again
    // forever.
    std::vector<std::pair<uint64_t, uint64_t>> kicked;
    for (;;) {
        // The earliest sleeper due by the target that this advance has not woken yet.
        auto it = c.sleepers.begin();
        while (it != c.sleepers.end() && it->first.first <= target &&
               std::find(kicked.begin(), kicked.end(), it->first) != kicked.end())
            ++it;
        if (it == c.sleepers.end() || it->first.first > target) break;
        auto key = it->first;
        // A deadline already past wakes its sleeper but does not turn time back.
        if (key.first > c.monoMs) c.monoMs = key.first;
        kicked.push_back(key);
        Waiter* w = it->second;
        c.kicked = w;
        w->wake();
        // Let the thread leave its wait and run until it blocks again (or
        // ends) before time moves on, so that its next deadline is counted
        // from this one.
        c.cv.wait_for(l, std::chrono::seconds(1), [&] {
            // Both parts are needed: the missing key shows that the old wait is over, and the
            // flags that the thread has come to rest again. The wait releases the clock's mutex so
            // the thread can do this, and gives up after one real second if it stays busy.
            return c.sleepers.find(key) == c.sleepers.end() &&
                   (c.kicked == nullptr || c.kicked->blocked.load() || c.kicked->ended.load());
        });
        c.kicked = nullptr;
    }
    c.monoMs = target;
    // Sleepers still registered and due get another wake now that the final time is set.
    for (auto& s : c.sleepers)
        if (s.first.first <= target) s.second->wake();
    l.unlock();
    signalWakeFd(c);
    return TRUE;
}

BOOL NtxClockSetUtcFileTime(ULONGLONG ft) {
    ClockState& c = theClock();
    {
        std::lock_guard<std::mutex> g(c.m);
        if (c.mode.load() != NTX_CLOCK_MANUAL) return FALSE;
        // Base and tick change together, so wall time jumps while the monotonic time, and with it
        // each deadline, stays put.
        c.wallBase100ns = ft;
        c.wallBaseMonoMs = c.monoMs;
    }
    signalWakeFd(c);
    return TRUE;
}

BOOL NtxClockSetUtc(const SYSTEMTIME* utc) {
    FILETIME ft;
    if (!utc || !SystemTimeToFileTime(utc, &ft)) return FALSE;
    return NtxClockSetUtcFileTime((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

DWORD NtxClockSleepers() {
    ClockState& c = theClock();
    std::lock_guard<std::mutex> g(c.m);
    return static_cast<DWORD>(c.sleepers.size());
}

// The timeout is real time even on the manual clock. Sleepers with an endless deadline are not
// registered and so do not count.
BOOL NtxClockWaitSleepers(DWORD n, DWORD realTimeoutMs) {
    ClockState& c = theClock();
    std::unique_lock<std::mutex> l(c.m);
    return c.cv.wait_for(l, std::chrono::milliseconds(realTimeoutMs), [&] { return c.sleepers.size() >= n; })
               ? TRUE
               : FALSE;
}

int NtxClockWakeFd() { return theClock().wakeFd; }

ULONGLONG NtxClockMonotonicMs() { return NowMs(); }

double NtxClockSeconds() {
    ClockState& c = theClock();
    switch (c.mode.load()) {
    // Works from nanoseconds to keep the fraction of a millisecond that NowMs drops; manual time
    // has whole milliseconds only.
    case NTX_CLOCK_REAL: return static_cast<double>(realMonoNs()) / 1e9;
    case NTX_CLOCK_SCALED: return static_cast<double>(c.scaledRealMonoStart + scaledElapsedNs(c)) / 1e9;
    default: return static_cast<double>(NowMs()) / 1e3;
    }
}

time_t NtxTime(time_t* out) {
    time_t t = static_cast<time_t>((UtcNow100ns() - 116444736000000000ull) / 10000000ull);
    if (out) *out = t;
    return t;
}

// Polls the caller's descriptors together with the thread's wake descriptor. Returns the number of
// the caller's that are ready, 0 at the deadline or -1 on failure.
int NtxClockPoll(struct pollfd* fds, unsigned long nfds, DWORD ms) {
    Waiter& w = SelfWaiter();
    const int wakeFd = NtxThreadWakeFd();
    const uint64_t deadline = DeadlineAfter(ms);
    // A pure check does not sleep, so it is kept out of the sleeper set.
    SleeperScope scope(w, ms == 0 ? kForever : deadline);
    std::vector<struct pollfd> all(fds, fds + nfds);
    // Last in the copy, so the first nfds entries line up with the caller's array.
    all.push_back(pollfd{wakeFd, POLLIN, 0});
    ClockState& c = theClock();
    for (;;) {
        int timeout = -1;
        if (ms == 0) {
            timeout = 0;
        } else if (deadline != kForever && c.mode.load() != NTX_CLOCK_MANUAL) {
            uint64_t now = NowMs();
            uint64_t left = deadline > now ? deadline - now : 0;
            double div = c.mode.load() == NTX_CLOCK_SCALED ? c.speed : 1.0;
            // The cap keeps the value within int; a wait cut short by it goes round the loop
            // again.
            timeout = static_cast<int>(std::min<double>(static_cast<double>(left) / div + 1, 1 << 30));
        }
        int r;
        {
            std::unique_ptr<BlockedMark> mark;
            // A poll with timeout 0 does not block, so it must not be reported as blocked.
            if (timeout != 0) mark = std::make_unique<BlockedMark>(w);
            r = ::poll(all.data(), all.size(), timeout);
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (all.back().revents & POLLIN) {
            uint64_t v;
            // Empties the counter, or the next poll would return at once. The descriptor must be
            // nonblocking for the loop to end.
            while (::read(wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
            }
        }
        int ready = 0;
        for (unsigned long i = 0; i < nfds; ++i) {
            fds[i].revents = all[i].revents;
            if (all[i].revents) ++ready;
        }
        if (ready > 0 || ms == 0) return ready;
        // Being woken is not a result in itself: before the deadline the loop polls again with a
        // fresh timeout.
        if (deadline != kForever && NowMs() >= deadline) return 0;
    }
}

DWORD SleepEx(DWORD ms, BOOL) {
    Sleep(ms);
    return 0;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) {
    if (!f) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Must match the factor in QueryPerformanceCounter, which counts microseconds.
    f->QuadPart = 1000000;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* c) {
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    c->QuadPart = static_cast<LONGLONG>(NtxClockSeconds() * 1e6);
    return TRUE;
}

// Wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(NowMs() & 0xFFFFFFFFu); }

ULONGLONG GetTickCount64() { return NowMs(); }

void Sleep(DWORD ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    Waiter& w = SelfWaiter();
    uint64_t deadline = DeadlineAfter(ms);
    SleeperScope scope(w, deadline);
    for (;;) {
        // Read before the time is tested, so an advance between the test and Block changes the
        // sequence and Block returns at once.
        uint64_t seen = w.current();
        // With INFINITE the test is skipped and the loop never returns.
        if (deadline != kForever && NowMs() >= deadline) return;
        Block(w, seen, deadline);
    }
}
