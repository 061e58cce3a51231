// Kernel-family extensions and test controls; see ntx_win32.h.
#pragma once

#include "windows.h"

#include <ctime>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The process clock. Every time function, time-out, timer and named-object
// wait of the layer reads it. NTX_CLOCK (real, scaled, manual; inherited by
// children) chooses the mode at start; NTX_CLOCK_SPEED gives the speed of the
// scaled clock, whose epoch all processes share through <NTX_ROOT>/run/clock.
enum NtxClockMode {
    NTX_CLOCK_REAL = 0,
    NTX_CLOCK_SCALED = 1,
    NTX_CLOCK_MANUAL = 2,
};

// Replaces the process clock. `speed` is used by the scaled clock (> 0).
// The manual clock starts with the wall time of the moment of the call and the
// monotonic time `manualStartTickMs` (NTX_CLOCK_DEFAULT_TICK when 0); it then
// moves only through NtxClockAdvance. Install it before the threads that wait.
#define NTX_CLOCK_DEFAULT_TICK 1000000ull
void NtxClockInstall(NtxClockMode mode, double speed = 1.0, ULONGLONG manualStartTickMs = 0);
NtxClockMode NtxClockCurrentMode();

// Manual clock only (FALSE otherwise). Moves monotonic and wall time forward
// by `ms`, waking every wait, sleep and timer that falls due, in deadline
// order: each woken thread is given up to a second of real time to run until
// it blocks again in a wait of this layer (or ends) before the clock moves on
// to the next deadline, so that a loop of timed waits sees every period of
// one long advance. One advance runs at a time.
BOOL NtxClockAdvance(ULONGLONG ms);
// Manual clock only: sets the wall time (UTC); monotonic time is untouched.
BOOL NtxClockSetUtc(const SYSTEMTIME* utc);
BOOL NtxClockSetUtcFileTime(ULONGLONG fileTime100ns);

// Threads blocked with a finite deadline on the clock (waits with a time-out,
// Sleep, message waits with a timer due).
DWORD NtxClockSleepers();
// Blocks for up to `realTimeoutMs` of real time until at least `n` sleepers
// exist. TRUE when they do.
BOOL NtxClockWaitSleepers(DWORD n, DWORD realTimeoutMs);
// An eventfd signalled (counter incremented) on every manual advance or wall
// time change, so that an epoll loop that waits through the clock wakes too.
int NtxClockWakeFd();

// poll(2) with its time-out on the clock (INFINITE: none, 0: just look), for
// layers that wait on descriptors (serial ports, sockets, ptys). Under the
// manual clock the caller is a sleeper that NtxClockAdvance wakes. Answers
// what poll answers: the count of ready descriptors, 0 on time-out, -1 with
// errno on failure.
struct pollfd;
int NtxClockPoll(struct pollfd* fds, unsigned long nfds, DWORD ms);

// Monotonic milliseconds of the clock (64 bits, never wraps).
ULONGLONG NtxClockMonotonicMs();
// Wall seconds on the monotonic clock: the replacement of C clock() where code
// means elapsed time.
double NtxClockSeconds();
// time() on the clock, 64 bits.
time_t NtxTime(time_t* out);

// ---------------------------------------------------------------------------
// Named objects (events, mutexes, semaphores) of the machine.
struct NtxNamedObjectInfo {
    std::string name;
    std::string kind;  // "event", "mutex", "semaphore"
    int holders;       // open handles over all processes
};
// The live named objects, sorted by name.
std::vector<NtxNamedObjectInfo> NtxNamedObjects();

// ---------------------------------------------------------------------------
// The window core: a window is an owner thread, a window procedure and a user
// word. platform/afx registers its windows here and adds everything visual.
HWND NtxWindowCreate(DWORD ownerTid, WNDPROC proc, void* user);
// Destroys the window: posted messages for it are dropped (through the drop
// handlers), senders waiting on it get 0 with 1400.
BOOL NtxWindowDestroy(HWND hwnd);
WNDPROC NtxWindowProc(HWND hwnd);
WNDPROC NtxWindowSetProc(HWND hwnd, WNDPROC proc);
void* NtxWindowUser(HWND hwnd);
BOOL NtxWindowSetUser(HWND hwnd, void* user);
// A window of another process (found through afx's cross-process registry):
// posting calls `post`; sending is refused with 1400.
typedef BOOL (*NtxRemotePostFn)(void* ctx, UINT msg, WPARAM wp, LPARAM lp);
HWND NtxWindowCreateRemote(NtxRemotePostFn post, void* ctx);

// Called for a posted message that is dropped undispatched (its window was
// destroyed, or its thread ended), so that what the post carried is released.
// One handler per message id; NULL removes it.
typedef void (*NtxPostDropFn)(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void NtxSetPostDropHandler(UINT msg, NtxPostDropFn fn);

// Input messages (keys, mouse) that afx makes from the toolkit's events for a
// thread: retrieved after the posted messages and before the quit flag.
BOOL NtxQueuePostInput(DWORD tid, const MSG* msg);

// Paint hook of the calling thread: when GetMessage or PeekMessage finds no
// posted, input or quit message, it asks the hook (without the layer's locks
// held) for a synthesised WM_PAINT matching the filter, before timers. The
// hook answers TRUE and fills `out` when it has one; `remove` FALSE only looks.
typedef BOOL (*NtxPaintHookFn)(void* ctx, HWND filter, UINT lo, UINT hi, BOOL remove, MSG* out);
void NtxSetThreadPaintHook(NtxPaintHookFn fn, void* ctx);

// Pump hook of a thread (afx joins Qt's event loop so). On a thread with a
// hook, every blocking wait of the queue (GetMessage, WaitMessage,
// MsgWaitForMultipleObjects, SendMessage, NtxWaitServingSends) calls
// wait(ctx, timeoutMs, ready, readyCtx) instead of sleeping: it runs the
// thread's own event processing until ready(readyCtx) is TRUE or `timeoutMs`
// of real time (INFINITE: none) have passed. The layer's wake-ups of the
// thread make NtxThreadWakeFd() readable (the hook may read it to clear it)
// and, when given, call wake(ctx) from the waking thread once the wake-up is
// visible to ready(): the way to end the wait of an event loop that does
// not watch the descriptor reliably. wake runs on any thread, possibly with
// the core's locks held: it must not block, nor call into the core.
struct NtxPumpHook {
    void (*wait)(void* ctx, DWORD timeoutMs, BOOL (*ready)(void* readyCtx), void* readyCtx);
    void* ctx;
    void (*wake)(void* ctx) = nullptr;
};
void NtxSetThreadPumpHook(const NtxPumpHook* hook);  // NULL removes the hook
int NtxThreadWakeFd();

// WaitForMultipleObjects that serves the messages sent to the calling thread
// while it waits (the primitive of the RPC layer's waits and afx's modal
// loops). Same results as WaitForMultipleObjects; n may be 0 (then only the
// time-out ends it).
DWORD NtxWaitServingSends(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms);

// Test view of a thread's queue.
class NtxQueueProbe {
public:
    explicit NtxQueueProbe(DWORD tid) : tid_(tid) {}
    BOOL exists() const;                    // the thread has a queue
    size_t count() const;                   // posted messages waiting
    std::vector<MSG> list() const;          // the posted messages, in order
    BOOL pop(MSG* out);                     // removes the first posted message
    // Waits (real time) until the thread blocks in a message wait with no
    // posted message left.
    BOOL waitBlocked(DWORD realTimeoutMs) const;
    std::vector<MSG> sends() const;         // messages sent to the thread, in order (last 256)

private:
    DWORD tid_;
};
