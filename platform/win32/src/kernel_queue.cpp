// Thread message queues without a display: posted, sent and timer messages,
// the quit flag, message waits, and the window core.
#include "kernel_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace ntx::k {

namespace {

// Caps the posted and the input messages of a queue separately. At the cap a post fails with
// ERROR_NOT_ENOUGH_QUOTA and nothing already queued is lost.
constexpr size_t kMaxPosted = 10000;
// A thread waiting for an answer serves sends from others, and those window procedures may send
// again. Each round nests deeper on the same stack, so the nesting has to end somewhere.
constexpr int kMaxSendDepth = 64;
constexpr size_t kSendLog = 256;

// Identified by hwnd and id together. period is in milliseconds, and due is a point on the NowMs()
// clock.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    uint64_t period;
    uint64_t due;
    TIMERPROC proc;
};

// One cross-thread send, shared by the sender and the receiver's queue. The shared_ptr keeps it
// alive when the sender times out while the receiver is still inside the window procedure. The
// flags and the result are written under KLock.
struct SentMsg {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result = 0;
    bool done = false;
    bool failed = false;      // the window or its thread went before serving it
    bool senderGone = false;  // the sender stopped waiting (time-out)
    // Points into the sender's thread record, so it may be woken only while senderGone is false.
    Waiter* sender = nullptr;
};

// Either a local window (tid and proc set) or a remote one (remotePost set, tid left 0). Code that
// needs a procedure or an owning thread has to check remotePost first.
struct WindowRec {
    DWORD tid = 0;
    WNDPROC proc = nullptr;
    void* user = nullptr;
    NtxRemotePostFn remotePost = nullptr;
    void* remoteCtx = nullptr;
};

struct Core {
    std::unordered_map<uintptr_t, WindowRec> windows;
    uintptr_t nextWindow = 0x10000;
    std::unordered_map<UINT, NtxPostDropFn> dropHandlers;
};

// Allocated on first use and not deleted, so threads that end during process exit still find the
// maps intact.
Core& core() {
    static Core* c = new Core;
    return *c;
}

// A counter rather than a flag, because a procedure being served can wait and serve another send
// inside itself.
thread_local int tlsServing = 0;  // sent messages being served on this thread

}  // namespace

// The queue of one thread, reached through its ThreadRec and guarded by KLock. WM_QUIT, WM_TIMER
// and WM_PAINT are not stored here as messages; takeLocked makes them up when somebody looks.
struct Queue {
    std::deque<MSG> posted;
    std::deque<MSG> input;
    NtxPaintHookFn paint = nullptr;
    void* paintCtx = nullptr;
    std::deque<std::shared_ptr<SentMsg>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    // QS_ bits for what arrived since GetQueueStatus last asked for them. Taking a message does
    // not clear its bit.
    DWORD newBits = 0;
    UINT_PTR nextTimerId = 1;
    std::deque<MSG> sendLog;
    uint64_t lastPump = 0;  // clock time of the owner's last look at its queue
};

namespace {

// The time is the low 32 bits of the millisecond clock, so it wraps after about 49.7 days. Compare
// two of them by unsigned difference, not by size.
MSG makeMsg(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = static_cast<DWORD>(NowMs());
    return m;
}

// The pointer leads into the window map and is good only until KLock is released, since another
// thread may then erase the entry. Callers copy what they need before unlocking.
WindowRec* findWindowLocked(HWND h) {
    auto it = core().windows.find(reinterpret_cast<uintptr_t>(h));
    return it == core().windows.end() ? nullptr : &it->second;
}

// A null filter takes every window, -1 takes only messages without a window, and another handle
// takes just its own. The range includes both ends, and 0,0 means no range: lo 0x100 with hi 0x108
// accepts 0x108 but not 0x109.
bool filterMatches(HWND msgHwnd, UINT msg, HWND filter, UINT lo, UINT hi) {
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (msgHwnd != nullptr) return false;
    } else if (filter && msgHwnd != filter) {
        return false;
    }
    if (lo == 0 && hi == 0) return true;
    return msg >= lo && msg <= hi;
}

// Messages that were dropped undispatched, handed to their handlers once the
// lock is released.
struct Dropped {
    std::vector<MSG> msgs;
    // Takes KLock only to look up each handler and calls it unlocked. KLock is a plain std::mutex,
    // so a handler that posts or destroys a window would deadlock if it were called with the lock
    // held.
    void run() {
        for (const MSG& m : msgs) {
            NtxPostDropFn fn = nullptr;
            {
                std::lock_guard<std::mutex> g(KLock());
                auto it = core().dropHandlers.find(m.message);
                if (it != core().dropHandlers.end()) fn = it->second;
            }
            if (fn) fn(m.hwnd, m.message, m.wParam, m.lParam);
        }
    }
};

// Ends a send without an answer. done stops the sender's wait, and failed makes sendCore report an
// invalid window instead of returning a result.
void failSentLocked(const std::shared_ptr<SentMsg>& s) {
    s->done = true;
    s->failed = true;
    if (!s->senderGone && s->sender) s->sender->wake();
}

// Removes what a queue holds for a window that went away.
void purgeWindowLocked(Queue& q, HWND hwnd, Dropped& dropped) {
    // Posted messages are collected rather than just erased, because a drop handler may be
    // registered for them. Input and timers below have no such handler and simply go.
    for (auto it = q.posted.begin(); it != q.posted.end();) {
        if (it->hwnd == hwnd) {
            dropped.msgs.push_back(*it);
            it = q.posted.erase(it);
        } else {
            ++it;
        }
    }
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                  q.input.end());
    // Senders to this window are blocked until done is set, so each record must be failed before
    // it leaves the queue.
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd == hwnd) {
            failSentLocked(*it);
            it = q.sent.erase(it);
        } else {
            ++it;
        }
    }
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                   q.timers.end());
}

// Takes the oldest match and leaves the messages it skips in their order. The copy has to come
// before the erase, which invalidates the iterator.
bool takeFrom(std::deque<MSG>& d, HWND filter, UINT lo, UINT hi, bool remove, MSG* out) {
    for (auto it = d.begin(); it != d.end(); ++it) {
        if (!filterMatches(it->hwnd, it->message, filter, lo, hi)) continue;
        if (out) *out = *it;
        if (remove) d.erase(it);
        return true;
    }
    return false;
}

// Takes (or looks at) the next message for the filter, in retrieval order:
// posted, input, quit, paint (through the thread's hook, with the lock
// released meanwhile), timers. Sent messages are served before this is called.
bool takeLocked(Queue& q, HWND filter, UINT lo, UINT hi, bool remove, MSG* out,
                std::unique_lock<std::mutex>* lk = nullptr) {
    if (takeFrom(q.posted, filter, lo, hi, remove, out)) return true;
    if (takeFrom(q.input, filter, lo, hi, remove, out)) return true;
    // Reached only when no posted or input message matched, so those come out before WM_QUIT. The
    // filter is not applied to the quit flag: a caller asking for a narrow range still gets
    // WM_QUIT.
    if (q.quit) {
        if (out) *out = makeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove) q.quit = false;
        return true;
    }
    // Without lk this step is skipped, as the hook must not run under KLock. Only the message
    // range is tested here; the window filter is passed on to the hook, which knows the windows to
    // paint.
    if (q.paint && lk && filterMatches(nullptr, WM_PAINT, nullptr, lo, hi)) {
        // Copied before unlocking, since the hook fields may be replaced while the lock is
        // released.
        NtxPaintHookFn fn = q.paint;
        void* ctx = q.paintCtx;
        MSG pm{};
        lk->unlock();
        BOOL got = fn(ctx, filter, lo, hi, remove ? TRUE : FALSE, &pm);
        lk->lock();
        if (got) {
            if (out) *out = pm;
            return true;
        }
    }
    uint64_t now = NowMs();
    Timer* best = nullptr;
    // The timer overdue the longest wins; on a tie the strict comparison keeps the one set first.
    for (auto& t : q.timers)
        if (t.due <= now && filterMatches(t.hwnd, WM_TIMER, filter, lo, hi) && (!best || t.due < best->due)) best = &t;
    // The timer's callback travels in lParam, where DispatchMessage picks it up. Removal re-arms
    // from now, not from the old due time: period 100, due 1000, taken at 1350 gives one message
    // and the next due time 1450.
    if (best) {
        if (out) *out = makeMsg(best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc));
        // One WM_TIMER however many periods were missed.
        if (remove) best->due = now + best->period;
        return true;
    }
    return false;
}

// Only timers the filter lets through count. An overdue timer the caller cannot take would
// otherwise make queueWait go round without ever blocking. kForever means there is none.
uint64_t nextTimerLocked(const Queue& q, HWND filter, UINT lo, UINT hi) {
    uint64_t best = kForever;
    for (auto& t : q.timers)
        if (filterMatches(t.hwnd, WM_TIMER, filter, lo, hi)) best = std::min(best, t.due);
    return best;
}

DWORD statusLocked(const Queue& q) {
    DWORD s = 0;
    if (!q.posted.empty() || q.quit) s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    // The input deque is not sorted by device, so any input message reports both keyboard and
    // mouse.
    if (!q.input.empty()) s |= QS_KEY | QS_MOUSEBUTTON;
    if (!q.sent.empty()) s |= QS_SENDMESSAGE;
    uint64_t now = NowMs();
    for (auto& t : q.timers)
        if (t.due <= now) s |= QS_TIMER;
    return s;
}

// Waits for the calling thread's queue to change (or for its next timer),
// serving sent messages. Returns when `ready` holds (checked under the lock).
template <class Ready>
void queueWait(std::unique_lock<std::mutex>& lk, ThreadRec& me, Ready ready, HWND filter, UINT lo, UINT hi) {
    // Each round serves sends first, then tests ready(), and blocks only when neither had anything
    // to do. The caller's lock is held on entry and on return but is released in between, so
    // nothing read under it earlier may be relied on afterwards.
    Waiter& w = me.waiter;
    std::unique_ptr<SleeperScope> scope;
    uint64_t scopeDeadline = kForever;
    for (;;) {
        // The sequence is taken before anything is looked at: ready() may
        // release the lock (the paint hook runs without it), and a message
        // sent or posted meanwhile must still end the block below.
        uint64_t seen = w.current();
        // Serving released the lock, so the round starts again with a fresh sequence. This also
        // means every waiting send is served before ready() is asked.
        if (ServeOneSentLocked(lk)) continue;
        if (ready()) return;
        uint64_t dl = nextTimerLocked(*me.queue, filter, lo, hi);
        // The scope is tied to one deadline and is rebuilt only when that changes, for instance
        // after a served procedure set a timer. The reset comes first so that the old scope ends
        // before the new one begins.
        if (!scope || dl != scopeDeadline) {
            scope.reset();
            scope = std::make_unique<SleeperScope>(w, dl);
            scopeDeadline = dl;
        }
        // The timer came due since ready() looked, so look again instead of blocking on a deadline
        // already past.
        if (dl != kForever && NowMs() >= dl) continue;
        // Set while KLock is still held, so hungLocked and the queue probe, which read them under
        // the same lock, see a thread that has found nothing to do.
        w.blockedInMsgWait = true;
        w.blockedServing = true;
        lk.unlock();
        Block(w, seen, dl, 0, true);
        lk.lock();
        w.blockedInMsgWait = false;
        w.blockedServing = false;
    }
}

// Does not create a queue: a thread that has none cannot be posted to this way. Callers that want
// one made call EnsureQueueLocked first. A null record is accepted and fails like an ended thread.
BOOL postToThreadLocked(ThreadRec* t, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!t || !t->queue || t->ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    Queue& q = *t->queue;
    if (q.posted.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q.posted.push_back(makeMsg(hwnd, msg, wp, lp));
    q.newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    t->waiter.wake();
    return TRUE;
}

}  // namespace

// A new queue counts as looked at now. With lastPump left at 0, a thread whose queue was just made
// for it by a sender could be taken for hung at once.
Queue& EnsureQueueLocked(ThreadRec& t) {
    if (!t.queue) {
        t.queue = std::make_shared<Queue>();
        t.queue->lastPump = NowMs();
    }
    return *t.queue;
}

// Called and left with lk held, but the lock is released while the procedure runs. True means a
// record was taken off the queue, even if it failed, so callers can loop until false.
bool ServeOneSentLocked(std::unique_lock<std::mutex>& lk) {
    ThreadRec& me = Self();
    if (!me.queue || me.queue->sent.empty()) return false;
    std::shared_ptr<SentMsg> s = me.queue->sent.front();
    // Taken off before the call, so that a procedure which itself waits and serves does not meet
    // the same message again.
    me.queue->sent.pop_front();
    me.queue->lastPump = NowMs();
    WindowRec* w = findWindowLocked(s->hwnd);
    // The window may have been destroyed since the send was queued. The send then fails instead of
    // calling a procedure that no longer applies.
    WNDPROC proc = w && w->tid == me.tid ? w->proc : nullptr;
    if (!proc) {
        failSentLocked(s);
        return true;
    }
    lk.unlock();
    ++tlsServing;
    LRESULT r = proc(s->hwnd, s->msg, s->wp, s->lp);
    --tlsServing;
    lk.lock();
    s->result = r;
    s->done = true;
    // A sender that timed out has set senderGone under the lock; the answer is then kept only in
    // the record and dropped with it.
    if (!s->senderGone && s->sender) s->sender->wake();
    return true;
}

// Sent messages are masked out because waits serve them rather than report them. With a mask of 0
// this is always false.
bool QueueHasInputLocked(DWORD mask) {
    ThreadRec& me = Self();
    if (!me.queue) return false;
    return (statusLocked(*me.queue) & mask & ~static_cast<DWORD>(QS_SENDMESSAGE)) != 0;
}

uint64_t QueueNextTimerLocked() {
    ThreadRec& me = Self();
    return me.queue ? nextTimerLocked(*me.queue, nullptr, 0, 0) : kForever;
}

// Marks the thread ended, removes its windows and empties its queue under one lock, so a post or
// send sees either the live thread or none of it. The drop handlers run last, without the lock.
void QueueThreadEnded(ThreadRec& t) {
    Dropped dropped;
    {
        std::lock_guard<std::mutex> g(KLock());
        t.ended = true;
        // Its windows go with it.
        for (auto it = core().windows.begin(); it != core().windows.end();) {
            if (it->second.tid == t.tid && !it->second.remotePost) {
                it = core().windows.erase(it);
            } else {
                ++it;
            }
        }
        if (t.queue) {
            for (auto& m : t.queue->posted) dropped.msgs.push_back(m);
            // Senders blocked on this thread are released here with a failure; without this an
            // infinite SendMessage would never return.
            for (auto& s : t.queue->sent) failSentLocked(s);
            t.queue.reset();
        }
    }
    dropped.run();
}

}  // namespace ntx::k

using namespace ntx::k;

// ---------------------------------------------------------------------------
// Posting.

BOOL PostThreadMessage(DWORD tid, UINT msg, WPARAM wp, LPARAM lp) {
    auto t = FindThread(tid);
    std::lock_guard<std::mutex> g(KLock());
    return postToThreadLocked(t.get(), nullptr, msg, wp, lp);
}

// With no window the message goes to the calling thread's own queue. Otherwise the window is
// looked up twice, because the lock is released between finding its owner and queueing the
// message.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd) {
        ThreadRec& me = Self();
        std::lock_guard<std::mutex> g(KLock());
        EnsureQueueLocked(me);
        return postToThreadLocked(&me, nullptr, msg, wp, lp);
    }
    NtxRemotePostFn remote = nullptr;
    void* ctx = nullptr;
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> g(KLock());
        WindowRec* w = findWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        remote = w->remotePost;
        ctx = w->remoteCtx;
        tid = w->tid;
    }
    // The remote function runs without KLock and is not given the handle, so ctx has to tell it
    // which window is meant.
    if (remote) return remote(ctx, msg, wp, lp);
    auto t = FindThread(tid);
    std::lock_guard<std::mutex> g(KLock());
    // The window may have been destroyed while the lock was free. Queueing for it now would leave
    // a message that the purge in NtxWindowDestroy has already missed.
    if (!findWindowLocked(hwnd) || !t) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    EnsureQueueLocked(*t);
    return postToThreadLocked(t.get(), hwnd, msg, wp, lp);
}

// Sets a flag instead of queueing a message, so it cannot fail on a full queue, and a second call
// only replaces the code: 1 and then 2 gives a single WM_QUIT with 2. No wake is needed, as the
// queue belongs to the caller.
void PostQuitMessage(int code) {
    ThreadRec& me = Self();
    std::lock_guard<std::mutex> g(KLock());
    Queue& q = EnsureQueueLocked(me);
    q.quit = true;
    q.quitCode = code;
    q.newBits |= QS_POSTMESSAGE;
}

// ---------------------------------------------------------------------------
// Retrieval.

namespace {
// Needs KLock. Null and -1 are filter values rather than windows and are let through.
bool badFilter(HWND hwnd) {
    if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return false;
    return findWindowLocked(hwnd) == nullptr;
}
}  // namespace

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    ThreadRec& me = Self();
    std::unique_lock<std::mutex> lk(KLock());
    if (!msg || badFilter(hwnd)) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        // Errors return -1, which is not FALSE, so a loop that tests only for zero does not stop
        // on them.
        return -1;
    }
    Queue& q = EnsureQueueLocked(me);
    MSG m{};
    q.lastPump = NowMs();
    // lk is handed on so that takeLocked can release it around the paint hook. The message lands
    // in the local m first and reaches the caller's structure after the wait is over.
    queueWait(lk, me, [&] { return takeLocked(q, hwnd, lo, hi, true, &m, &lk); }, hwnd, lo, hi);
    // Noted again on the way out, so the time spent blocked does not count towards the thread
    // looking hung.
    q.lastPump = NowMs();
    *msg = m;
    return m.message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) {
    ThreadRec& me = Self();
    std::unique_lock<std::mutex> lk(KLock());
    if (badFilter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Queue& q = EnsureQueueLocked(me);
    q.lastPump = NowMs();
    // Every waiting send is served on each call, even when no message is found for the caller
    // afterwards.
    while (ServeOneSentLocked(lk)) {
    }
    MSG m{};
    // Without PM_REMOVE nothing changes: the message stays queued, the quit flag stays set and a
    // due timer stays due, so the next call finds the same thing.
    if (!takeLocked(q, hwnd, lo, hi, (flags & PM_REMOVE) != 0, &m, &lk)) return FALSE;
    if (msg) *msg = m;
    return TRUE;
}

BOOL WaitMessage() {
    ThreadRec& me = Self();
    std::unique_lock<std::mutex> lk(KLock());
    Queue& q = EnsureQueueLocked(me);
    q.lastPump = NowMs();
    // Looks without removing, so the message that ended the wait is still there for the next
    // GetMessage or PeekMessage.
    queueWait(lk, me, [&] { return takeLocked(q, nullptr, 0, 0, false, nullptr); }, nullptr, 0, 0);
    q.lastPump = NowMs();
    return TRUE;
}

// The high word tells what is in the queue now, the low word what arrived since the last call that
// asked. After one post, the first call shows QS_POSTMESSAGE in both halves and a second one only
// in the high word. Bits outside flags are kept for a later call.
DWORD GetQueueStatus(UINT flags) {
    ThreadRec& me = Self();
    std::lock_guard<std::mutex> g(KLock());
    Queue& q = EnsureQueueLocked(me);
    DWORD now = statusLocked(q) & flags;
    DWORD fresh = q.newBits & flags;
    q.newBits &= ~flags;
    return (now << 16) | fresh;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a callback goes straight to it, bypassing the window procedure, and works for
    // thread timers without a window too.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(KLock());
        WindowRec* w = findWindowLocked(msg->hwnd);
        if (!w || w->remotePost) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Copied under the lock and called after it is released, so the procedure is free to post,
        // send or destroy windows.
        proc = w->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// ---------------------------------------------------------------------------
// Sending.

namespace {

// Given to WaitCore as the extra condition, with the record as its context, so that an answer ends
// the sender's wait.
bool sentDone(void* ctx) { return static_cast<SentMsg*>(ctx)->done; }

// 1: sent and answered; 0: failed with the last error set.
constexpr uint64_t kHungMs = 5000;  // a thread that has not looked at its queue for this long is hung

// A thread blocked in a message wait is never hung; otherwise it is when it
// has not looked at its queue for a while (under KLock).
bool hungLocked(ThreadRec& t) {
    if (!t.queue || t.waiter.blockedServing) return false;
    uint64_t now = NowMs();  // (a clock installed meanwhile may run behind the last look)
    // The first test protects the unsigned subtraction: now 8000 and lastPump 9000 would otherwise
    // wrap to a huge age. With lastPump 1000 the thread is still fine at 6000 and hung from 6001.
    return now > t.queue->lastPump && now - t.queue->lastPump > kHungMs;
}

// SMTO_BLOCK: the sender serves nothing meanwhile. SMTO_ABORTIFHUNG: a hung
// receiver fails the send at once.
int sendCore(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, LRESULT* result, UINT smto = 0) {
    *result = 0;
    // A window of the calling thread is called directly. For any other thread a record is queued
    // and this thread waits, normally serving sends itself, which is what lets two threads send to
    // each other without deadlock.
    ThreadRec& me = Self();
    WNDPROC direct = nullptr;
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> g(KLock());
        EnsureQueueLocked(me);  // a sender can be sent to meanwhile
        WindowRec* w = findWindowLocked(hwnd);
        if (!w || w->remotePost) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        tid = w->tid;
        direct = w->proc;
    }
    // The direct call needs no queue, and neither the time-out nor the depth limit applies to it.
    if (tid == me.tid) {
        *result = direct ? direct(hwnd, msg, wp, lp) : 0;
        return 1;
    }
    if (me.sendDepth >= kMaxSendDepth) {
        std::fprintf(stderr, "ntx: SendMessage nested deeper than %d on thread %u, refused\n", kMaxSendDepth,
                     static_cast<unsigned>(me.tid));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto target = FindThread(tid);
    auto s = std::make_shared<SentMsg>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wp = wp;
    s->lp = lp;
    s->sender = &me.waiter;
    {
        std::lock_guard<std::mutex> g(KLock());
        // Checked again because the lock was free since the first look. Once the record is queued
        // under this lock, the thread's end or the window's destruction will find it and fail it.
        if (!target || target->ended || !findWindowLocked(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if ((smto & SMTO_ABORTIFHUNG) && hungLocked(*target)) {
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        Queue& q = EnsureQueueLocked(*target);
        q.sent.push_back(s);
        q.newBits |= QS_SENDMESSAGE;
        // Logged when queued, so sends that later fail or time out are in the log as well. Only
        // the newest kSendLog entries are kept.
        q.sendLog.push_back(makeMsg(hwnd, msg, wp, lp));
        if (q.sendLog.size() > kSendLog) q.sendLog.pop_front();
        target->waiter.wake();
    }
    ++me.sendDepth;
    WaitSpec spec;
    spec.serveSends = (smto & SMTO_BLOCK) == 0;
    spec.deadline = DeadlineAfter(timeoutMs);
    spec.extraDone = sentDone;
    // A bare pointer is enough, because the local shared_ptr s outlives the wait.
    spec.extraCtx = s.get();
    WaitCore(spec);
    --me.sendDepth;
    std::lock_guard<std::mutex> g(KLock());
    // The record decides, not the result of the wait: an answer that arrives just as the time runs
    // out still counts as success.
    if (!s->done) {
        // The receiver must not touch this thread's waiter from here on. If the procedure is
        // already running, the record has left the queue and the removal below finds nothing.
        s->senderGone = true;
        if (target->queue) {
            auto& sent = target->queue->sent;
            sent.erase(std::remove(sent.begin(), sent.end(), s), sent.end());
        }
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    if (s->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    *result = s->result;
    return 1;
}

}  // namespace

// A failed send returns 0, the same as a procedure that answered 0; SendMessageTimeout tells the
// two apart.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    sendCore(hwnd, msg, wp, lp, INFINITE, &r);
    return r;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags, UINT timeout, PDWORD_PTR result) {
    LRESULT r = 0;
    // INFINITE is turned into the longest finite time-out, about 49.7 days, so this call always
    // has a deadline.
    int ok = sendCore(hwnd, msg, wp, lp, timeout == INFINITE ? INFINITE - 1 : timeout, &r, flags);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return ok;
}

// True only while serving another thread's send; a direct call within one thread does not raise
// the counter.
BOOL InSendMessage() { return tlsServing > 0; }

// ---------------------------------------------------------------------------
// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    ThreadRec& me = Self();
    std::lock_guard<std::mutex> g(KLock());
    if (hwnd) {
        WindowRec* w = findWindowLocked(hwnd);
        if (!w || w->remotePost) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->tid != me.tid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    Queue& q = EnsureQueueLocked(me);
    // Very short and very long periods are pulled into range, so 0 becomes USER_TIMER_MINIMUM
    // rather than a timer that is always due.
    uint64_t period = std::clamp<uint64_t>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    uint64_t due = NowMs() + period;
    for (auto& t : q.timers) {
        // Setting an existing timer again re-arms it in place. For a thread timer, id 0 asks for a
        // new timer and so never matches here.
        if (t.hwnd == hwnd && t.id == id && (hwnd || id != 0)) {
            t.period = period;
            t.due = due;
            t.proc = proc;
            // A window timer with id 0 reports 1, since a return of 0 means failure.
            return hwnd ? (id ? id : 1) : id;
        }
    }
    if (!hwnd) {
        // A thread timer gets an id of its own.
        auto used = [&](UINT_PTR v) {
            return std::any_of(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == v; });
        };
        // Ids run from 1 to 0x7FFF and then start over, skipping those still in use by this
        // thread's windowless timers.
        do {
            id = q.nextTimerId++;
            if (q.nextTimerId == 0x8000) q.nextTimerId = 1;
        } while (used(id));
    }
    q.timers.push_back(Timer{hwnd, id, period, due, proc});
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    ThreadRec& me = Self();
    std::lock_guard<std::mutex> g(KLock());
    if (hwnd) {
        WindowRec* w = findWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->tid != me.tid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (!me.queue) return FALSE;
    auto& ts = me.queue->timers;
    auto it = std::find_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == ts.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // WM_TIMER is made on retrieval and not queued, so once the entry is gone no late message can
    // come from this queue.
    ts.erase(it);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Message waits.

DWORD MsgWaitForMultipleObjectsEx(DWORD n, const HANDLE* h, DWORD ms, DWORD mask, DWORD flags) {
    // One handle fewer than the usual maximum is allowed, because the queue itself takes a place
    // among the results, WAIT_OBJECT_0 + n in Win32.
    if (n >= MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitSpec spec;
    if (ResolveHandles(n, h, (flags & MWMO_WAITALL) != 0, spec) == WAIT_FAILED) return WAIT_FAILED;
    {
        std::lock_guard<std::mutex> g(KLock());
        EnsureQueueLocked(Self()).lastPump = NowMs();
    }
    spec.deadline = DeadlineAfter(ms);
    spec.serveSends = true;
    spec.queueMask = mask;  // 0: only the objects (sent messages are still served)
    return WaitCore(spec);
}

DWORD MsgWaitForMultipleObjects(DWORD n, const HANDLE* h, BOOL waitAll, DWORD ms, DWORD mask) {
    return MsgWaitForMultipleObjectsEx(n, h, ms, mask, waitAll ? MWMO_WAITALL : 0);
}

// Waits for the objects while still answering sends, but sets no queue mask, so it does not ask to
// be ended by posted messages or input.
DWORD NtxWaitServingSends(DWORD n, const HANDLE* h, BOOL waitAll, DWORD ms) {
    WaitSpec spec;
    if (ResolveHandles(n, h, waitAll != FALSE, spec) == WAIT_FAILED) return WAIT_FAILED;
    {
        std::lock_guard<std::mutex> g(KLock());
        EnsureQueueLocked(Self());
    }
    spec.deadline = DeadlineAfter(ms);
    spec.serveSends = true;
    return WaitCore(spec);
}

// ---------------------------------------------------------------------------
// The window core.

HWND NtxWindowCreate(DWORD ownerTid, WNDPROC proc, void* user) {
    auto t = ownerTid == CurrentTid() ? SelfShared() : FindThread(ownerTid);
    std::lock_guard<std::mutex> g(KLock());
    if (!t || t->ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    EnsureQueueLocked(*t);
    Core& c = core();
    uintptr_t v = c.nextWindow;
    // Handles are plain numbers used as map keys, not addresses: the first is 0x10000, the next
    // 0x10004. They must never be dereferenced.
    c.nextWindow += 4;
    if (c.nextWindow >= 0x7FFFFFF0u) c.nextWindow = 0x10000;
    WindowRec rec;
    rec.tid = ownerTid;
    rec.proc = proc;
    rec.user = user;
    c.windows[v] = rec;
    return reinterpret_cast<HWND>(v);
}

// A window with no thread or procedure here. PostMessage forwards to the given function, while
// sending, dispatching and setting timers refuse the handle.
HWND NtxWindowCreateRemote(NtxRemotePostFn post, void* ctx) {
    if (!post) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(KLock());
    Core& c = core();
    uintptr_t v = c.nextWindow;
    c.nextWindow += 4;
    WindowRec rec;
    rec.remotePost = post;
    rec.remoteCtx = ctx;
    c.windows[v] = rec;
    return reinterpret_cast<HWND>(v);
}

// The window leaves the map first, so nothing new can be queued for it, and then its owner's queue
// is purged. The opposite order would let a message slip in between. A remote window has tid 0 and
// no queue to purge.
BOOL NtxWindowDestroy(HWND hwnd) {
    Dropped dropped;
    std::shared_ptr<ThreadRec> owner;
    DWORD tid = 0;
    {
        std::lock_guard<std::mutex> g(KLock());
        WindowRec* w = findWindowLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        tid = w->tid;
        core().windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    }
    if (tid) owner = FindThread(tid);
    {
        std::lock_guard<std::mutex> g(KLock());
        if (owner && owner->queue) purgeWindowLocked(*owner->queue, hwnd, dropped);
    }
    dropped.run();
    return TRUE;
}

WNDPROC NtxWindowProc(HWND hwnd) {
    std::lock_guard<std::mutex> g(KLock());
    WindowRec* w = findWindowLocked(hwnd);
    return w ? w->proc : nullptr;
}

// Affects calls that look the procedure up from now on; a call already under way finishes in the
// old one.
WNDPROC NtxWindowSetProc(HWND hwnd, WNDPROC proc) {
    std::lock_guard<std::mutex> g(KLock());
    WindowRec* w = findWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    WNDPROC old = w->proc;
    w->proc = proc;
    return old;
}

void* NtxWindowUser(HWND hwnd) {
    std::lock_guard<std::mutex> g(KLock());
    WindowRec* w = findWindowLocked(hwnd);
    return w ? w->user : nullptr;
}

BOOL NtxWindowSetUser(HWND hwnd, void* user) {
    std::lock_guard<std::mutex> g(KLock());
    WindowRec* w = findWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->user = user;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(KLock());
    return findWindowLocked(hwnd) != nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
    std::lock_guard<std::mutex> g(KLock());
    WindowRec* w = findWindowLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (pid) *pid = static_cast<DWORD>(::getpid());
    return w->tid;
}

// Handlers go by message number for all windows and threads of the process. They serve posted
// messages that are discarded undispatched, for example to free what a parameter points to. A null
// fn removes the entry.
void NtxSetPostDropHandler(UINT msg, NtxPostDropFn fn) {
    std::lock_guard<std::mutex> g(KLock());
    if (fn) {
        core().dropHandlers[msg] = fn;
    } else {
        core().dropHandlers.erase(msg);
    }
}

// Input has its own deque, which takeLocked looks at after the posted one, so input waits behind
// matching posted messages whatever their times. The thread must already have a queue.
BOOL NtxQueuePostInput(DWORD tid, const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto t = tid == CurrentTid() ? SelfShared() : FindThread(tid);
    std::lock_guard<std::mutex> g(KLock());
    if (!t || t->ended || !t->queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    Queue& q = *t->queue;
    if (q.input.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    MSG m = *msg;
    // A time given by the caller is kept; only 0 is replaced by the current clock.
    if (!m.time) m.time = static_cast<DWORD>(NowMs());
    q.input.push_back(m);
    q.newBits |= QS_KEY | QS_MOUSEBUTTON;
    t->waiter.wake();
    return TRUE;
}

void NtxSetThreadPaintHook(NtxPaintHookFn fn, void* ctx) {
    ThreadRec& me = Self();
    std::lock_guard<std::mutex> g(KLock());
    Queue& q = EnsureQueueLocked(me);
    q.paint = fn;
    q.paintCtx = ctx;
}

// ---------------------------------------------------------------------------
// Pump hook.

void NtxSetThreadPumpHook(const NtxPumpHook* hook) {
    Waiter& w = SelfWaiter();
    // Done before w.m is taken, because NtxThreadWakeFd locks the same mutex, which is not
    // recursive.
    if (hook && w.wakeFd < 0) NtxThreadWakeFd();
    std::lock_guard<std::mutex> g(w.m);
    w.hasHook = hook != nullptr;
    w.hook = hook ? *hook : NtxPumpHook{};
}

// Creates the descriptor on the first call and returns the same one afterwards. The waiter keeps
// it, so callers must not close it. If creation fails, -1 is returned and the next call tries
// again.
int NtxThreadWakeFd() {
    Waiter& w = SelfWaiter();
    std::lock_guard<std::mutex> g(w.m);
    if (w.wakeFd < 0) w.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return w.wakeFd;
}

// ---------------------------------------------------------------------------
// Test view.

namespace {
// Runs f under KLock and returns an empty value (FALSE, 0 or an empty list) when the thread or its
// queue is missing. f must not call anything that takes KLock, and must return copies, as the
// queue may change once the lock is released.
template <class F>
auto withQueue(DWORD tid, F f) -> decltype(f(std::declval<Queue&>(), std::declval<ThreadRec&>())) {
    auto t = FindThread(tid);
    std::lock_guard<std::mutex> g(KLock());
    using R = decltype(f(std::declval<Queue&>(), std::declval<ThreadRec&>()));
    if (!t || !t->queue) return R{};
    return f(*t->queue, *t);
}
}  // namespace

BOOL NtxQueueProbe::exists() const {
    return withQueue(tid_, [](Queue&, ThreadRec&) { return TRUE; });
}

size_t NtxQueueProbe::count() const {
    return withQueue(tid_, [](Queue& q, ThreadRec&) { return q.posted.size(); });
}

std::vector<MSG> NtxQueueProbe::list() const {
    return withQueue(tid_, [](Queue& q, ThreadRec&) { return std::vector<MSG>(q.posted.begin(), q.posted.end()); });
}

// Takes the oldest posted message whatever its window, without serving sends or noting a look by
// the owner.
BOOL NtxQueueProbe::pop(MSG* out) {
    return withQueue(tid_, [&](Queue& q, ThreadRec&) -> BOOL {
        if (q.posted.empty()) return FALSE;
        if (out) *out = q.posted.front();
        q.posted.pop_front();
        return TRUE;
    });
}

BOOL NtxQueueProbe::waitBlocked(DWORD realTimeoutMs) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        BOOL blocked = withQueue(tid_, [](Queue& q, ThreadRec& t) -> BOOL {
            // The flag alone is not enough: after a post it stays set until the thread has woken
            // and got KLock back. Empty deques show there is no work it has yet to notice.
            return t.waiter.blockedInMsgWait && q.posted.empty() && q.sent.empty();
        });
        if (blocked) return TRUE;
        // Uses the real steady clock rather than NowMs(), whose clock can be replaced. The test
        // comes after the check, so a time-out of 0 still looks once.
        if (std::chrono::steady_clock::now() >= until) return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<MSG> NtxQueueProbe::sends() const {
    return withQueue(tid_, [](Queue& q, ThreadRec&) { return std::vector<MSG>(q.sendLog.begin(), q.sendLog.end()); });
}
