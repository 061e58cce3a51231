// The wait engine, process-local events, mutexes and semaphores, critical
// sections and CloseHandle.
#include "kernel_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ntx {

// Lets threads sleep until objects become ready, and builds events, mutexes, semaphores and
// critical sections on that. A wait turns handles into objects with ResolveHandles, then WaitCore
// queues the thread's Waiter on each object, tries waitAcquire under the single lock KLock, and
// sleeps when nothing is ready. A state change made under the same lock wakes the queued waiters,
// which retry for themselves, so a wake is a hint and grants nothing. Named objects go through
// NamedCreateOrOpen instead of the local classes. Critical sections stay outside this engine and
// sleep on a futex word of their own.
void WaitObjectChanged(KernelObject* obj) {
    std::lock_guard<std::mutex> g(k::KLock());
    k::WakeObjectWaitersLocked(obj);
}

}  // namespace ntx

namespace ntx::k {

// Allocated once and deliberately not destroyed, so threads still running while static objects are
// torn down at exit can go on locking it.
std::mutex& KLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// The caller must hold KLock, which guards the waiter list. Every queued waiter is woken, even if
// only one can succeed; entries stay queued until WaitCore removes its own.
void WakeObjectWaitersLocked(KernelObject* obj) {
    for (void* w : obj->ntxWaiters) static_cast<Waiter*>(w)->wake();
}

// Remembers which mutexes the thread has taken, so that MutexesThreadEnded can find them. Entries
// are not dropped on release: abandonOwnedBy checks the owner again, and a mutex taken a second
// time matches its old entry here. Two weak pointers share an owner when neither orders before the
// other.
void NoteOwnedLocked(ThreadRec& t, const std::shared_ptr<KernelObject>& m) {
    // Compared without locking: a temporary strong reference taken here could
    // be the last one and run an object's destructor under the engine lock.
    for (auto& w : t.ownedMutexes)
        if (!w.owner_before(m) && !m.owner_before(w)) return;
    // Dead entries are swept only when a new one is added, which keeps the list from growing in a
    // thread that takes many short-lived mutexes.
    t.ownedMutexes.erase(std::remove_if(t.ownedMutexes.begin(), t.ownedMutexes.end(),
                                        [](const std::weak_ptr<KernelObject>& w) { return w.expired(); }),
                         t.ownedMutexes.end());
    t.ownedMutexes.push_back(m);
}

// Marks the mutexes a finished thread still holds as abandoned and wakes their waiters. The
// objects' references are collected in a vector declared outside the locked block, since dropping
// the last one under KLock would run a destructor there.
void MutexesThreadEnded(ThreadRec& t) {
    std::vector<std::shared_ptr<KernelObject>> keep;  // released after the lock
    {
        std::lock_guard<std::mutex> g(KLock());
        auto owned = std::move(t.ownedMutexes);
        t.ownedMutexes.clear();
        for (auto& w : owned) {
            auto obj = w.lock();
            if (auto m = std::dynamic_pointer_cast<MutexBase>(obj)) m->abandonOwnedBy(t.tid);
            if (obj) keep.push_back(std::move(obj));
        }
        NamedMutexesThreadEndedLocked(t);
    }
}

namespace {

class LocalEvent : public EventBase {
public:
    LocalEvent(bool manual, bool initial) : manual_(manual), signaled_(initial) {}
    // Called with KLock held, as WaitCore does, so it must not lock again. A manual event stays
    // signaled for every waiter; an automatic one is cleared by the first consuming call, and the
    // other woken threads find it unsignaled and go back to sleep.
    DWORD waitAcquire(bool consume) override {
        if (!signaled_) return WAIT_TIMEOUT;
        if (consume && !manual_) signaled_ = false;
        return WAIT_OBJECT_0;
    }
    BOOL set() override {
        std::lock_guard<std::mutex> g(KLock());
        signaled_ = true;
        WakeObjectWaitersLocked(this);
        return TRUE;
    }
    BOOL reset() override {
        std::lock_guard<std::mutex> g(KLock());
        signaled_ = false;
        return TRUE;
    }
    BOOL pulse() override {
        // Wakes the threads waiting now; their waits see the signal only if
        // they look before the reset, which is the platform's weak promise.
        std::lock_guard<std::mutex> g(KLock());
        WakeObjectWaitersLocked(this);
        signaled_ = false;
        return TRUE;
    }

private:
    bool manual_;
    bool signaled_;
};

class LocalMutex : public MutexBase {
public:
    // Runs under KLock and judges ownership by the calling thread. The owner can acquire
    // repeatedly: two acquires bring count_ to 2 and need two releases. With consume false it only
    // reports whether an acquire could succeed, and leaves ownership and the abandoned mark alone.
    DWORD waitAcquire(bool consume) override {
        DWORD me = CurrentTid();
        if (count_ > 0 && owner_ != me) return WAIT_TIMEOUT;
        if (!consume) return WAIT_OBJECT_0;
        if (count_ == INT_MAX) return WAIT_TIMEOUT;
        // Only the step from 0 to 1 sets the owner and notes the mutex; recursive acquires just
        // count.
        if (count_++ == 0) {
            owner_ = me;
            NoteOwnedLocked(Self(), shared_from_this());
        }
        // Abandonment is reported once, to the first thread that acquires the mutex afterwards.
        // That thread does own it and must release it as usual.
        if (abandoned_) {
            abandoned_ = false;
            return WAIT_ABANDONED;
        }
        return WAIT_OBJECT_0;
    }
    BOOL release() override {
        std::lock_guard<std::mutex> g(KLock());
        if (count_ == 0 || owner_ != CurrentTid()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        // Waiters are woken only when the last recursive hold is gone, as no other thread could
        // acquire it before then.
        if (--count_ == 0) {
            owner_ = 0;
            WakeObjectWaitersLocked(this);
        }
        return TRUE;
    }
    // The caller already holds KLock, which is not recursive. All recursive holds are dropped at
    // once, and a mutex since released or taken by another thread is left untouched.
    void abandonOwnedBy(DWORD tid) override {
        if (count_ == 0 || owner_ != tid) return;
        count_ = 0;
        owner_ = 0;
        abandoned_ = true;
        WakeObjectWaitersLocked(this);
    }

private:
    DWORD owner_ = 0;
    int count_ = 0;
    bool abandoned_ = false;
};

class LocalSemaphore : public SemaphoreBase {
public:
    LocalSemaphore(LONG count, LONG max) : count_(count), max_(max) {}
    DWORD waitAcquire(bool consume) override {
        if (count_ <= 0) return WAIT_TIMEOUT;
        if (consume) --count_;
        return WAIT_OBJECT_0;
    }
    BOOL release(LONG n, LONG* prev) override {
        std::lock_guard<std::mutex> g(KLock());
        if (n <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Written as a subtraction because count_ + n could overflow a LONG, while count_ stays
        // within 0 to max_. With max_ 10 and count_ 8, releasing 3 fails since 3 > 2, and neither
        // the count nor *prev changes.
        if (n > max_ - count_) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (prev) *prev = count_;
        count_ += n;
        WakeObjectWaitersLocked(this);
        return TRUE;
    }

private:
    LONG count_, max_;
};

// Names of at most 260 characters; "Global\" and "Local\" name the one
// machine-wide namespace.
const char* stripNamespace(const char* name) {
    // At most one prefix is removed, and the match is case-sensitive: "Global\Jobs" becomes
    // "Jobs", the same name a caller gets by passing "Jobs".
    if (std::strncmp(name, "Global\\", 7) == 0) return name + 7;
    if (std::strncmp(name, "Local\\", 6) == 0) return name + 6;
    return name;
}

template <class T>
std::shared_ptr<T> lookupKind(HANDLE h) {
    return HandleLookupAs<T>(h);
}

}  // namespace

// Fills spec with strong references, so the objects outlive a CloseHandle made by another thread
// during the wait. A count of 0 is accepted here; callers that need at least one handle check that
// themselves. Success is any result other than WAIT_FAILED.
DWORD ResolveHandles(DWORD n, const HANDLE* h, bool waitAll, WaitSpec& spec) {
    if (n > MAXIMUM_WAIT_OBJECTS || (n > 0 && !h)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    spec.objects.clear();
    spec.objects.reserve(n);
    for (DWORD i = 0; i < n; ++i) {
        auto obj = HandleLookup(h[i]);
        if (!obj) return WAIT_FAILED;
        // Compares objects, not handle values, so two handles to one object also count as a
        // duplicate. A wait for any object allows them.
        if (waitAll)
            for (auto& o : spec.objects)
                if (o == obj) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
        spec.objects.push_back(std::move(obj));
    }
    spec.waitAll = waitAll;
    return 0;
}

// Each round runs under KLock: serve sent work, test the extra condition, try the objects, look at
// the queue, check the deadline, then sleep. The objects come before the deadline, so a zero
// timeout still gets one real try. Every exit from the loop falls through to the cleanup below.
DWORD WaitCore(WaitSpec& spec) {
    ThreadRec& me = Self();
    Waiter& w = me.waiter;
    const size_t n = spec.objects.size();
    bool shared = false;
    for (auto& o : spec.objects) shared = shared || o->waitIsShared();
    // The all-objects path probes and then consumes, which relies on KLock freezing the states in
    // between. Shared waits are refused there; with a single object the simple path serves
    // instead.
    if (shared && spec.waitAll && n > 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    const bool queueWait = spec.serveSends || spec.queueMask != 0;
    std::unique_ptr<SleeperScope> scope;
    uint64_t scopeDeadline = kForever;

    std::unique_lock<std::mutex> lk(KLock());
    for (auto& o : spec.objects) o->ntxWaiters.push_back(&w);
    if (shared) RelayRegister(&w);
    DWORD result = WAIT_FAILED;
    for (;;) {
        // Starts the round over after each one served, so everything is tested afresh before the
        // thread can sleep.
        if (spec.serveSends && ServeOneSentLocked(lk)) continue;
        if (spec.extraDone && spec.extraDone(spec.extraCtx)) {
            result = kExtraDone;
            break;
        }
        bool failed = false, got = false;
        if (!spec.waitAll || n == 1) {
            for (size_t i = 0; i < n && !got && !failed; ++i) {
                DWORD r = spec.objects[i]->waitAcquire(true);
                if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
                    // The lowest ready index wins and is added to the base code: index 2 gives 2
                    // for a normal acquire and 0x80 + 2 = 130 for an abandoned mutex.
                    // MAXIMUM_WAIT_OBJECTS is 64, so the two ranges cannot overlap.
                    result = r + static_cast<DWORD>(i);
                    got = true;
                } else if (r != WAIT_TIMEOUT) {
                    failed = true;
                }
            }
        } else if (n > 0) {
            bool all = true;
            for (size_t i = 0; i < n && all && !failed; ++i) {
                // This first pass takes nothing, so a thread that finds only some objects ready
                // does not hold them while it sleeps.
                DWORD r = spec.objects[i]->waitAcquire(false);
                if (r == WAIT_FAILED) failed = true;
                all = all && (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED);
            }
            if (all && !failed) {
                result = WAIT_OBJECT_0;
                for (size_t i = 0; i < n; ++i) {
                    DWORD r = spec.objects[i]->waitAcquire(true);
                    // Only the first abandoned mutex is reported: if indexes 1 and 3 were both
                    // abandoned, the result is 0x80 + 1 = 129, though all the objects are
                    // acquired.
                    if (r == WAIT_ABANDONED && result == WAIT_OBJECT_0) result = WAIT_ABANDONED + static_cast<DWORD>(i);
                }
                got = true;
            }
        }
        if (failed) {
            SetLastError(ERROR_INVALID_HANDLE);
            result = WAIT_FAILED;
            break;
        }
        if (got) break;
        // Queue input is looked at only when no object was acquired, and is reported as the index
        // just past the last object, so 3 for a wait on three.
        if (spec.queueMask && QueueHasInputLocked(spec.queueMask)) {
            result = WAIT_OBJECT_0 + static_cast<DWORD>(n);
            break;
        }
        uint64_t blockDeadline = spec.deadline;
        // A due queue timer may end the sleep early, but the caller's timeout is still judged by
        // spec.deadline alone.
        if (spec.queueMask & QS_TIMER) blockDeadline = std::min(blockDeadline, QueueNextTimerLocked());
        if (spec.deadline != kForever && NowMs() >= spec.deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!scope || blockDeadline != scopeDeadline) {
            // The old scope must be gone before the new one is built; a plain assignment would
            // construct the new one first. It is kept across rounds while the deadline stays the
            // same.
            scope.reset();
            scope = std::make_unique<SleeperScope>(w, blockDeadline);
            scopeDeadline = blockDeadline;
        }
        // Read before KLock is released, so that a wake arriving between the unlock and the sleep
        // shows as a change from this value.
        uint64_t seen = w.current();
        // The deadline may have passed since the check above, or a queue timer may be due; another
        // round lets the tests at the top decide.
        if (blockDeadline != kForever && NowMs() >= blockDeadline) continue;
        w.blockedInMsgWait = spec.queueMask != 0;
        w.blockedServing = spec.serveSends;
        lk.unlock();
        Block(w, seen, blockDeadline, 0, queueWait);
        lk.lock();
        w.blockedInMsgWait = false;
        w.blockedServing = false;
    }
    // Removes one entry per listed object. An object listed twice in a wait for any was queued
    // twice, and so is removed twice.
    for (auto& o : spec.objects) {
        auto& v = o->ntxWaiters;
        auto it = std::find(v.begin(), v.end(), static_cast<void*>(&w));
        if (it != v.end()) v.erase(it);
    }
    if (shared) RelayUnregister(&w);
    return result;
}

}  // namespace ntx::k

using namespace ntx::k;

// ---------------------------------------------------------------------------
// Objects.

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCSTR name) {
    // A null or empty name makes an unnamed event local to the process.
    if (name && *name) {
        NamedParams p;
        p.manual = manual;
        p.initial = initial;
        return NamedCreateOrOpen(NamedKind::Event, stripNamespace(name), true, p);
    }
    return ntx::HandleInsert(std::make_shared<LocalEvent>(manual != FALSE, initial != FALSE));
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NamedCreateOrOpen(NamedKind::Event, stripNamespace(name), false, NamedParams{});
}

BOOL SetEvent(HANDLE h) {
    auto e = lookupKind<EventBase>(h);
    return e ? e->set() : FALSE;
}

BOOL ResetEvent(HANDLE h) {
    auto e = lookupKind<EventBase>(h);
    return e ? e->reset() : FALSE;
}

BOOL PulseEvent(HANDLE h) {
    auto e = lookupKind<EventBase>(h);
    return e ? e->pulse() : FALSE;
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (name && *name) {
        NamedParams p;
        p.initialOwner = initialOwner;
        return NamedCreateOrOpen(NamedKind::Mutex, stripNamespace(name), true, p);
    }
    auto m = std::make_shared<LocalMutex>();
    if (initialOwner) {
        std::lock_guard<std::mutex> g(KLock());
        // Nobody else can see the new mutex yet, so this succeeds at once. Going through
        // waitAcquire also notes the ownership, which needs KLock held and the object already in a
        // shared_ptr.
        m->waitAcquire(true);
    }
    return ntx::HandleInsert(m);
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NamedCreateOrOpen(NamedKind::Mutex, stripNamespace(name), false, NamedParams{});
}

BOOL ReleaseMutex(HANDLE h) {
    auto m = lookupKind<MutexBase>(h);
    return m ? m->release() : FALSE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initial, LONG max, LPCSTR name) {
    // These limits establish the 0 to max range that LocalSemaphore's overflow check depends on,
    // and they apply to named semaphores too.
    if (max <= 0 || initial < 0 || initial > max) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name && *name) {
        NamedParams p;
        p.count = initial;
        p.max = max;
        return NamedCreateOrOpen(NamedKind::Semaphore, stripNamespace(name), true, p);
    }
    return ntx::HandleInsert(std::make_shared<LocalSemaphore>(initial, max));
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return NamedCreateOrOpen(NamedKind::Semaphore, stripNamespace(name), false, NamedParams{});
}

BOOL ReleaseSemaphore(HANDLE h, LONG n, LPLONG prev) {
    auto s = lookupKind<SemaphoreBase>(h);
    return s ? s->release(n, prev) : FALSE;
}

BOOL CloseHandle(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // The pseudo handles of the current process and thread need no closing.
    if (v == static_cast<uintptr_t>(-1) || v == static_cast<uintptr_t>(-2)) return TRUE;
    return ntx::HandleClose(h);
}

// ---------------------------------------------------------------------------
// Waits.

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    WaitSpec spec;
    if (ResolveHandles(1, &h, false, spec) == WAIT_FAILED) return WAIT_FAILED;
    spec.deadline = DeadlineAfter(ms);
    return WaitCore(spec);
}

DWORD WaitForMultipleObjects(DWORD n, const HANDLE* h, BOOL waitAll, DWORD ms) {
    // Refused here because ResolveHandles lets an empty list through, and WaitCore would then have
    // no object to wait for.
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitSpec spec;
    if (ResolveHandles(n, h, waitAll != FALSE, spec) == WAIT_FAILED) return WAIT_FAILED;
    spec.deadline = DeadlineAfter(ms);
    return WaitCore(spec);
}

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) { return WaitForSingleObject(h, ms); }

DWORD WaitForMultipleObjectsEx(DWORD n, const HANDLE* h, BOOL waitAll, DWORD ms, BOOL) {
    return WaitForMultipleObjects(n, h, waitAll, ms);
}

BOOL DuplicateHandle(HANDLE srcProcess, HANDLE src, HANDLE dstProcess, LPHANDLE dst, DWORD, BOOL, DWORD options) {
    const HANDLE self = GetCurrentProcess();
    if (srcProcess != self || dstProcess != self) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!dst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto obj = ntx::HandleLookup(src);
    if (!obj) return FALSE;
    // The new handle is inserted before the source can be closed, so the object always has a
    // handle or reference keeping it alive in between.
    HANDLE h = ntx::HandleInsert(obj);
    if (!h) return FALSE;
    obj.reset();
    if (options & DUPLICATE_CLOSE_SOURCE) ntx::HandleClose(src);
    *dst = h;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Critical sections: a three-state futex lock (0 free, 1 held, 2 held with
// waiters) plus the owner's thread id for recursion.

namespace {

int* csWord(LPCRITICAL_SECTION cs) { return reinterpret_cast<int*>(const_cast<LONG*>(&cs->LockCount)); }

// The kernel sleeps only if the word still equals val, which closes the gap between the caller's
// test and the sleep. It may also return without a wake, so callers must test again in a loop.
void futexWait(int* addr, int val) { ::syscall(SYS_futex, addr, FUTEX_WAIT_PRIVATE, val, nullptr, nullptr, 0); }
void futexWake(int* addr) { ::syscall(SYS_futex, addr, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// A relaxed load is enough because the value is only compared with the caller's own id. Only that
// thread stores its id, and it stores 0 before unlocking, so it cannot mistake itself for the
// owner.
DWORD csOwner(LPCRITICAL_SECTION cs) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED)));
}

void csSetOwner(LPCRITICAL_SECTION cs, DWORD tid) {
    __atomic_store_n(&cs->OwningThread, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tid)), __ATOMIC_RELAXED);
}

}  // namespace

// All zero bytes mean a free lock with no owner and no recursion.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { std::memset(cs, 0, sizeof *cs); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin) {
    InitializeCriticalSection(cs);
    cs->SpinCount = spin;
    return TRUE;
}

// An uncontended entry is one compare-and-swap from 0 to 1. Otherwise: A holds with 1, B swaps in
// 2, gets 1 back and sleeps; A leaves, sets 0 and wakes B; B swaps in 2, gets 0 and owns the lock.
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    DWORD me = CurrentTid();
    if (csOwner(cs) == me) {
        ++cs->RecursionCount;
        return;
    }
    int* w = csWord(cs);
    int c = 0;
    if (!__atomic_compare_exchange_n(w, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        if (c != 2) c = __atomic_exchange_n(w, 2, __ATOMIC_ACQUIRE);
        while (c != 0) {
            futexWait(w, 2);
            // Takes the lock as 2 rather than 1, because other threads may still be asleep. At
            // worst the later leave makes one needless wake; with 1 a sleeper could be left
            // behind.
            c = __atomic_exchange_n(w, 2, __ATOMIC_ACQUIRE);
        }
    }
    csSetOwner(cs, me);
    cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    DWORD me = CurrentTid();
    if (csOwner(cs) == me) {
        ++cs->RecursionCount;
        return TRUE;
    }
    int c = 0;
    // Fails without marking the word 2, since this thread will not sleep and needs no wake.
    if (!__atomic_compare_exchange_n(csWord(cs), &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return FALSE;
    csSetOwner(cs, me);
    cs->RecursionCount = 1;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (csOwner(cs) != CurrentTid() || cs->RecursionCount <= 0) return;  // not ours: ignored
    if (--cs->RecursionCount > 0) return;
    // The owner must be cleared while the lock is still held; done after the unlock, it could wipe
    // out the id of the next owner.
    csSetOwner(cs, 0);
    int* w = csWord(cs);
    // An old value of 1 means nobody waits, and the word is already 0. An old value of 2 leaves 1,
    // so the word is set to 0 and one sleeper is woken.
    if (__atomic_fetch_sub(w, 1, __ATOMIC_RELEASE) != 1) {
        __atomic_store_n(w, 0, __ATOMIC_RELEASE);
        futexWake(w);
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { std::memset(cs, 0, sizeof *cs); }
