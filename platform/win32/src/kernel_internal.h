// Internals shared by the kernel family's sources (clock, waits, threads,
// named objects, queues). Not a public header.
#pragma once

#include "ntx_handles.h"
#include "ntx_kernel_ext.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ntx::k {

constexpr uint64_t kForever = UINT64_MAX;

// ---------------------------------------------------------------------------
// Per-thread waiter: every blocking call of the family sleeps on it, and every
// signal wakes it by bumping its sequence.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    uint64_t seq = 0;
    int wakeFd = -1;          // eventfd made for a pump hook, written on wake
    bool hasHook = false;
    NtxPumpHook hook{};
    bool blockedInMsgWait = false;  // for NtxQueueProbe::waitBlocked (under KLock)
    bool blockedServing = false;    // blocked in a wait that serves sent messages (under KLock)
    std::atomic<bool> blocked{false};  // inside Block(): the manual clock's advance waits for it
    std::atomic<bool> ended{false};    // the thread has ended

    ~Waiter();

    void wake();
    uint64_t current() {
        std::lock_guard<std::mutex> g(m);
        return seq;
    }
};

// The calling thread's waiter (made on first use, lives with the thread record).
Waiter& SelfWaiter();

// The wait engine lock: kernel object state, waiter lists, queues, windows.
std::mutex& KLock();

// ---------------------------------------------------------------------------
// Clock.
uint64_t NowMs();         // monotonic ms of the clock
uint64_t UtcNow100ns();   // FILETIME value of the clock's wall time
uint64_t DeadlineAfter(DWORD ms);  // INFINITE -> kForever

// Registers the calling thread as a sleeper of the clock for the life of the
// scope (when the deadline is finite).
class SleeperScope {
public:
    SleeperScope(Waiter& w, uint64_t deadline);
    ~SleeperScope();
    SleeperScope(const SleeperScope&) = delete;
    SleeperScope& operator=(const SleeperScope&) = delete;

private:
    void* entry_ = nullptr;
};

// The thread of `w` has ended (the manual clock stops waiting for it).
void ClockWaiterEnded(Waiter& w);

// Blocks until the waiter's sequence differs from `seen`, the clock reaches
// `deadline`, or `realSliceMs` (0: none) of real time have passed. With
// `queueWait` a thread's pump hook runs instead of a plain sleep.
void Block(Waiter& w, uint64_t seen, uint64_t deadline, uint32_t realSliceMs = 0, bool queueWait = false);

// ---------------------------------------------------------------------------
// Threads.
struct Queue;
struct OwnedMutex;  // local or named mutex owned by a thread

struct ThreadRec {
    DWORD tid = 0;
    Waiter waiter;
    std::shared_ptr<Queue> queue;   // under KLock
    std::vector<std::weak_ptr<KernelObject>> ownedMutexes;  // under KLock
    std::vector<std::string> ownedNamed;  // object files of named mutexes it took (under KLock)
    std::atomic<int> priority{0};
    int sendDepth = 0;
    bool ended = false;  // under KLock
};

ThreadRec& Self();
std::shared_ptr<ThreadRec> SelfShared();
std::shared_ptr<ThreadRec> FindThread(DWORD tid);  // under KLock or not; null when gone
DWORD CurrentTid();

// Called by the thread-exit hook of every thread (with no lock held).
void QueueThreadEnded(ThreadRec& t);
void MutexesThreadEnded(ThreadRec& t);
void NamedMutexesThreadEndedLocked(ThreadRec& t);  // under KLock

// ---------------------------------------------------------------------------
// Wait engine.
struct WaitSpec {
    std::vector<std::shared_ptr<KernelObject>> objects;
    bool waitAll = false;
    uint64_t deadline = kForever;
    bool serveSends = false;   // serve sent messages while waiting
    DWORD queueMask = 0;       // answer objects.size() when this input is queued
    bool (*extraDone)(void* ctx) = nullptr;  // checked under KLock: ends the wait with kExtraDone
    void* extraCtx = nullptr;
};
constexpr DWORD kExtraDone = 0xFFFFFFF0u;
// Resolves handles (pseudo handle of the current thread refused), checks
// count and duplicates; WAIT_FAILED with the last error on failure.
DWORD ResolveHandles(DWORD n, const HANDLE* h, bool waitAll, WaitSpec& spec);
DWORD WaitCore(WaitSpec& spec);

// Named-object waiters are woken by the relay too.
void RelayRegister(Waiter* w);
void RelayUnregister(Waiter* w);
void WakeObjectWaitersLocked(KernelObject* obj);  // under KLock

// Queues (under KLock): serve one pending sent message of the calling thread;
// TRUE when one was served (KLock released and retaken inside).
bool ServeOneSentLocked(std::unique_lock<std::mutex>& lk);
// Input of the calling thread's queue matching the mask (posted, quit, due timer).
bool QueueHasInputLocked(DWORD mask);
uint64_t QueueNextTimerLocked();  // kForever when none
Queue& EnsureQueueLocked(ThreadRec& t);

// Mutex bookkeeping for thread-exit abandonment (under KLock).
void NoteOwnedLocked(ThreadRec& t, const std::shared_ptr<KernelObject>& m);

uint64_t ProcessStartTime(int pid);  // from /proc, 0 when the process is gone

// Kinds shared by the local and the named objects.
class EventBase : public KernelObject {
public:
    HandleKind kind() const override { return HandleKind::Event; }
    virtual BOOL set() = 0;
    virtual BOOL reset() = 0;
    virtual BOOL pulse() = 0;
};
class MutexBase : public KernelObject {
public:
    HandleKind kind() const override { return HandleKind::Mutex; }
    virtual BOOL release() = 0;
    // The owning thread `tid` ended: the mutex becomes abandoned (under KLock).
    virtual void abandonOwnedBy(DWORD tid) = 0;
};
class SemaphoreBase : public KernelObject {
public:
    HandleKind kind() const override { return HandleKind::Semaphore; }
    virtual BOOL release(LONG n, LONG* prev) = 0;
};

enum class NamedKind { Event = 1, Mutex = 2, Semaphore = 3 };
struct NamedParams {
    BOOL manual = FALSE, initial = FALSE;  // event
    BOOL initialOwner = FALSE;             // mutex
    LONG count = 0, max = 1;               // semaphore
};
// Creates or opens (create FALSE: opens only, 2 when none) a named object.
HANDLE NamedCreateOrOpen(NamedKind kind, const char* name, bool create, const NamedParams& p);

}  // namespace ntx::k
