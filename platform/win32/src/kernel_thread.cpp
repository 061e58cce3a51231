// Thread records (for every thread, ours or not), CreateThread and friends,
// priorities, and the thread-exit hook.
#include "kernel_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace ntx::k {

namespace {

// Keeps a shared record for every thread that asks for one, keyed by kernel thread id, and builds
// the Win32 thread calls and thread-local slots on pthreads. CreateThread passes a ThreadObject to
// trampoline, which publishes its record, waits for the suspend count to reach zero and then runs
// the routine. A thread's end first finishes its record, then stores the exit code and signals the
// handle. Where both locks are needed, the object's mutex is taken before the registry's, so the
// reverse order could deadlock.
struct Registry {
    std::mutex m;
    std::unordered_map<DWORD, std::shared_ptr<ThreadRec>> threads;
};

Registry& registry() {
    // Allocated once and not deleted, so static destructors that run late in process exit still
    // find a live lock and map.
    static Registry* r = new Registry;
    return *r;
}

void threadEnded(ThreadRec& t);

struct Holder {
    std::shared_ptr<ThreadRec> rec;
    bool done = false;
    void finish() {
        // A thread that left through finishThread comes here again from HolderEnd when its
        // thread_local objects are destroyed; the flag turns that second call into a no-op.
        if (done || !rec) return;
        done = true;
        threadEnded(*rec);
    }
};

// The record is reached through a plain pointer, which stays readable while
// the thread's other thread_local objects are destroyed. A thread's record
// ends with the thread, except the main thread's: the program's static
// objects are destroyed after its thread_local ones, and their destructors
// still wait and lock (a service's RPC server unregistering, for one).
thread_local Holder* tlsHolder = nullptr;

struct HolderEnd {
    ~HolderEnd() {
        Holder* h = tlsHolder;
        // On Linux the main thread's id equals the process id, which is how it is recognised here.
        if (!h || CurrentTid() == static_cast<DWORD>(::getpid())) return;
        h->finish();
        tlsHolder = nullptr;
        delete h;
    }
};
thread_local HolderEnd tlsHolderEnd;

// Releases what the thread still holds before its record leaves the map. The caller's Holder owns
// a reference, so erasing the entry does not destroy t during the call.
void threadEnded(ThreadRec& t) {
    MutexesThreadEnded(t);
    QueueThreadEnded(t);
    ClockWaiterEnded(t.waiter);
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.threads.find(t.tid);
    // The kernel reuses thread ids, so the entry is erased just when it is this very record and
    // not one that a newer thread stored under the same id.
    if (it != r.threads.end() && it->second.get() == &t) r.threads.erase(it);
}

}  // namespace

DWORD CurrentTid() {
    static thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
    return tid;
}

std::shared_ptr<ThreadRec> SelfShared() {
    // A thread_local with a destructor is set up when its thread first uses it, so taking the
    // address here is what registers the cleanup.
    if (!tlsHolder) {
        (void)&tlsHolderEnd;  // its destructor ends the record with the thread
        tlsHolder = new Holder;
    }
    Holder& h = *tlsHolder;
    if (!h.rec) {
        auto rec = std::make_shared<ThreadRec>();
        rec->tid = CurrentTid();
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        // Assignment replaces a leftover entry under a reused id, so the map leads to the thread
        // now running.
        r.threads[rec->tid] = rec;
        h.rec = rec;
    }
    return h.rec;
}

ThreadRec& Self() { return *SelfShared(); }

Waiter& SelfWaiter() { return Self().waiter; }

// Returns null for an id without a record, which includes threads that have not called SelfShared
// yet. The returned reference keeps the record readable even after its thread ends.
std::shared_ptr<ThreadRec> FindThread(DWORD tid) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.threads.find(tid);
    return it == r.threads.end() ? nullptr : it->second;
}

}  // namespace ntx::k

using namespace ntx::k;

namespace {

// Not an entry in the handle table: it means whichever thread passes it, so the calls that accept
// it test for it before a lookup.
constexpr uintptr_t kPseudoThread = static_cast<uintptr_t>(-2);
constexpr uintptr_t kPseudoProcess = static_cast<uintptr_t>(-1);

// Shared by the handle and the running thread. The mutex guards rec and suspend, and cv serves
// both the creator waiting for rec and the thread waiting for suspend to reach 0. fn and arg are
// written before the thread starts; exitCode is atomic because it is read without the mutex.
class ThreadObject : public ntx::SignalOnceObject {
public:
    ntx::HandleKind kind() const override { return ntx::HandleKind::Thread; }
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<ThreadRec> rec;  // set by the thread itself before it runs
    DWORD suspend = 0;
    std::atomic<DWORD> exitCode{STILL_ACTIVE};
    LPTHREAD_START_ROUTINE fn = nullptr;
    void* arg = nullptr;
};

// A plain pointer is enough because trampoline's own shared_ptr keeps the object alive. It stays
// null on threads that CreateThread did not start.
thread_local ThreadObject* tlsThreadObj = nullptr;

// Ends the calling thread's life as the layer sees it: owned mutexes become
// abandoned, the queue goes, then the handle is signalled with the code.
void finishThread(DWORD code) {
    ThreadObject* obj = tlsThreadObj;
    // This comes before the signal, so whoever wakes on the handle finds the mutexes already given
    // up and the record out of the registry.
    if (tlsHolder) tlsHolder->finish();
    if (obj) {
        // Stored before signal(), so a waiter that wakes reads the final code and not
        // STILL_ACTIVE.
        obj->exitCode.store(code);
        tlsThreadObj = nullptr;
        obj->signal();
    }
}

void* trampoline(void* p) {
    // The argument is a heap-allocated shared_ptr. Copying it gives the thread its own reference,
    // so the creator may close the handle while the thread runs.
    std::shared_ptr<ThreadObject> obj(*static_cast<std::shared_ptr<ThreadObject>*>(p));
    delete static_cast<std::shared_ptr<ThreadObject>*>(p);
    tlsThreadObj = obj.get();
    {
        std::unique_lock<std::mutex> l(obj->m);
        obj->rec = SelfShared();
        obj->cv.notify_all();
        // The record is published before this wait, so CreateThread can return even for a
        // suspended thread. Waiting releases the mutex, which ResumeThread needs to lower the
        // count.
        obj->cv.wait(l, [&] { return obj->suspend == 0; });
    }
    DWORD code = obj->fn(obj->arg);
    finishThread(code);
    return nullptr;
}

std::shared_ptr<ThreadObject> threadFromHandle(HANDLE h) { return ntx::HandleLookupAs<ThreadObject>(h); }

// nice value of a thread priority.
int niceOf(int prio) {
    // Real nice values lie in -20..19, so INT_MIN can mark an unknown priority.
    switch (prio) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return INT_MIN;
    }
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack, LPTHREAD_START_ROUTINE fn, LPVOID arg, DWORD flags,
                    LPDWORD tidOut) {
    // STACK_SIZE_PARAM_IS_A_RESERVATION is accepted but does not change how the stack size is
    // used.
    if (!fn || (flags & ~static_cast<DWORD>(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObject>();
    obj->fn = fn;
    obj->arg = arg;
    obj->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = ntx::HandleInsert(obj);
    if (!h) return nullptr;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nothing joins the thread; its end is seen through the signalled handle.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack > 0) {
        // Raises the size to the pthread minimum, then rounds up to a multiple of 64 KiB: 100000
        // becomes 131072. A size of 0 keeps the pthread default.
        size_t sz = stack < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : stack;
        sz = (sz + 65535) & ~static_cast<size_t>(65535);
        pthread_attr_setstacksize(&attr, sz);
    }
    pthread_t th;
    // trampoline deletes this once the thread starts; if pthread_create fails, it is deleted
    // below.
    auto* start = new std::shared_ptr<ThreadObject>(obj);
    int rc = pthread_create(&th, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        ntx::HandleClose(h);
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ntx::Win32ErrorFromErrno(rc));
        return nullptr;
    }
    {
        // Without this wait the thread id might not exist yet when it is read below.
        std::unique_lock<std::mutex> l(obj->m);
        obj->cv.wait(l, [&] { return obj->rec != nullptr; });
    }
    if (tidOut) *tidOut = obj->rec->tid;
    return h;
}

// Returns the count before the call. With a count of 2 it returns 2 and the thread stays held; the
// step from 1 to 0 wakes it.
DWORD ResumeThread(HANDLE h) {
    auto obj = threadFromHandle(h);
    if (!obj) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> g(obj->m);
    DWORD prev = obj->suspend;
    if (obj->suspend > 0 && --obj->suspend == 0) obj->cv.notify_all();
    return prev;
}

DWORD SuspendThread(HANDLE h) {
    auto obj = threadFromHandle(h);
    if (!obj) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> g(obj->m);
    if (obj->suspend == 0) {
        // Only a thread that has not started yet can be held.
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    return obj->suspend++;
}

void ExitThread(DWORD code) {
    // pthread_exit does not return to trampoline, so the cleanup has to happen first.
    finishThread(code);
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
    if (reinterpret_cast<uintptr_t>(h) == kPseudoThread) {
        if (code) *code = STILL_ACTIVE;
        return TRUE;
    }
    if (!code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto any = ntx::HandleLookup(h);
    if (!any) return FALSE;
    if (auto obj = std::dynamic_pointer_cast<ThreadObject>(any)) {
        *code = obj->exitCode.load();
        return TRUE;
    }
    // Thread handles of other kinds (the primary thread of a started
    // process): running until signalled; they carry no code of their own.
    auto other = std::dynamic_pointer_cast<ntx::SignalOnceObject>(any);
    // The kind is checked as well, since the cast alone would accept a signal-once object that is
    // not a thread.
    if (!other || any->kind() != ntx::HandleKind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = other->isSignaled() ? 0 : STILL_ACTIVE;
    return TRUE;
}

DWORD GetCurrentThreadId() { return CurrentTid(); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kPseudoThread); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(kPseudoProcess); }

DWORD GetThreadId(HANDLE h) {
    if (reinterpret_cast<uintptr_t>(h) == kPseudoThread) return CurrentTid();
    auto obj = threadFromHandle(h);
    if (!obj) return 0;
    std::lock_guard<std::mutex> g(obj->m);
    return obj->rec ? obj->rec->tid : 0;
}

namespace {
std::shared_ptr<ThreadRec> recOfHandle(HANDLE h) {
    if (reinterpret_cast<uintptr_t>(h) == kPseudoThread) return SelfShared();
    auto obj = threadFromHandle(h);
    if (!obj) return nullptr;
    std::lock_guard<std::mutex> g(obj->m);
    return obj->rec;
}
}  // namespace

BOOL SetThreadPriority(HANDLE h, int prio) {
    int nice = niceOf(prio);
    if (nice == INT_MIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto rec = recOfHandle(h);
    if (!rec) return FALSE;
    // The id of an ended thread may belong to another one by now, so the system call is made just
    // for a record still registered. ESRCH below covers a thread that ends between this check and
    // the call.
    bool alive = FindThread(rec->tid) == rec;
    if (alive && ::setpriority(PRIO_PROCESS, static_cast<id_t>(rec->tid), nice) != 0) {
        if (errno == EACCES || errno == EPERM) {
            // Raising needs a privilege we may not have; the thread runs on at
            // its current priority.
            std::fprintf(stderr, "ntx: thread %u: priority %d not granted (nice %d refused), kept\n",
                         static_cast<unsigned>(rec->tid), prio, nice);
        } else if (errno != ESRCH) {
            SetLastError(ntx::Win32ErrorFromErrno(errno));
            return FALSE;
        }
    }
    // The requested value is kept even if the system refused it, so GetThreadPriority reports what
    // was asked for.
    rec->priority = prio;
    return TRUE;
}

int GetThreadPriority(HANDLE h) {
    auto rec = recOfHandle(h);
    if (!rec) return THREAD_PRIORITY_ERROR_RETURN;
    return rec->priority;
}

// ---------------------------------------------------------------------------
// Thread-local slots: a process-wide allocation map and a per-thread array.

namespace {

constexpr DWORD kTlsSlots = 1088;

struct TlsMap {
    std::mutex m;
    bool used[kTlsSlots] = {};
    uint64_t generation[kTlsSlots] = {};  // bumped on free, so a reused slot starts empty
};

TlsMap& tlsMap() {
    static TlsMap* t = new TlsMap;
    return *t;
}

// A value counts while its generation matches the slot's. If it was stored at generation 0 and the
// slot is freed and allocated again, the slot is at 1 and the old value reads as null.
struct TlsValue {
    void* value = nullptr;
    uint64_t generation = 0;
};
thread_local std::vector<TlsValue> tlsValues;

// Reads both fields under one lock so that they belong together. The caller must have checked that
// i is below kTlsSlots.
uint64_t slotGeneration(DWORD i, bool* used) {
    TlsMap& t = tlsMap();
    std::lock_guard<std::mutex> g(t.m);
    *used = t.used[i];
    return t.generation[i];
}

}  // namespace

DWORD TlsAlloc() {
    TlsMap& t = tlsMap();
    std::lock_guard<std::mutex> g(t.m);
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        if (!t.used[i]) {
            t.used[i] = true;
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD i) {
    TlsMap& t = tlsMap();
    std::lock_guard<std::mutex> g(t.m);
    if (i >= kTlsSlots || !t.used[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.used[i] = false;
    // Other threads' arrays cannot be reached from here, so their old values are made stale
    // instead of cleared.
    ++t.generation[i];
    return TRUE;
}

LPVOID TlsGetValue(DWORD i) {
    bool used = false;
    // An index out of range leaves used false and so fails like a free slot, without touching the
    // arrays.
    uint64_t gen = i < kTlsSlots ? slotGeneration(i, &used) : 0;
    if (!used) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null is also a legal stored value; clearing the last error lets the caller tell it from a
    // failure.
    SetLastError(ERROR_SUCCESS);
    if (i >= tlsValues.size() || tlsValues[i].generation != gen) return nullptr;
    return tlsValues[i].value;
}

BOOL TlsSetValue(DWORD i, LPVOID v) {
    bool used = false;
    uint64_t gen = i < kTlsSlots ? slotGeneration(i, &used) : 0;
    if (!used) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The array grows on first use; the entries added in between hold null and read as empty.
    if (i >= tlsValues.size()) tlsValues.resize(i + 1);
    tlsValues[i] = TlsValue{v, gen};
    return TRUE;
}
