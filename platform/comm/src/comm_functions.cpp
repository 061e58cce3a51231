// The Win32 comm functions over the comm handle kind.
#include "comm_object.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ntx::comm {

namespace {

using Clock = std::chrono::steady_clock;

// The shared_ptr keeps the object alive until the calling function returns, even if another thread
// closes the handle meanwhile. On a null result the callers return FALSE without setting an error
// themselves.
std::shared_ptr<CommObject> Lookup(HANDLE h) { return HandleLookupAs<CommObject>(h); }

BOOL Fail(DWORD err) {
    SetLastErrorInternal(err);
    return FALSE;
}

// Truncates towards zero, so less than a millisecond left counts as 0 and ends the caller's wait.
// The result is negative once the deadline has passed.
long long MsLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Marks the operation as finished with success and leaves the count in InternalHigh, where
// getOverlappedResult picks it up.
void Complete(OVERLAPPED* ov, DWORD n) {
    if (!ov) return;
    ov->Internal = 0;
    ov->InternalHigh = n;
}

}  // namespace

// With both read totals still zero, a MAXDWORD interval selects the immediate mode of read(), so a
// fresh handle never waits for input until SetCommTimeouts changes that.
CommObject::CommObject() {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timeouts.ReadIntervalTimeout = MAXDWORD;
}

CommObject::~CommObject() {
    if (wakeFd >= 0) ::close(wakeFd);
}

// Adds one to the eventfd counter, which leaves the descriptor readable; several wakes before it
// is read merge into one. The descriptor is non-blocking, so the caller cannot stall here.
void CommObject::wake() {
    uint64_t one = 1;
    if (wakeFd >= 0) {
        ssize_t r = ::write(wakeFd, &one, sizeof one);
        (void)r;
    }
}

// Only records the block: nothing is checked or sent to the device, unlike SetCommState.
void CommObject::initState(const DCB& d) {
    std::lock_guard<std::mutex> lock(mu);
    dcb = d;
    dcb.DCBlength = sizeof(DCB);
}

// Returns the code instead of setting the last error. SetCommState calls it before touching the
// device, so a refused block changes nothing.
DWORD CheckDcb(const DCB& d) {
    if (d.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    if (d.ByteSize < 5 || d.ByteSize > 8) return ERROR_INVALID_PARAMETER;
    if (d.Parity > SPACEPARITY) return ERROR_INVALID_PARAMETER;
    if (d.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
    // A UART sends one and a half stop bits only with five data bits, and
    // two stop bits only with more.
    if (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) return ERROR_INVALID_PARAMETER;
    if (d.StopBits == TWOSTOPBITS && d.ByteSize == 5) return ERROR_INVALID_PARAMETER;
    // With equal characters the receiver could not tell stop from resume. Without software flow
    // control the two are not compared.
    if ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar) return ERROR_INVALID_PARAMETER;
    return 0;
}

// Alternates non-blocking rawRead calls with bounded waits until the buffer is full, a time-out
// ends the read or the far end is gone. A time-out is a success with a short count, possibly 0.
BOOL CommObject::read(void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (n > 0 && !buf) return Fail(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS to;
    {
        std::lock_guard<std::mutex> lock(mu);
        to = timeouts;
    }
    // Immediate mode makes a single pass and returns whatever was waiting.
    const bool immediate =
        to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
    // In this mode the constant limits the wait for the first data only; the read then returns
    // with what that one transfer gave.
    const bool firstByte = to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           to.ReadTotalTimeoutConstant > 0 && to.ReadTotalTimeoutConstant < MAXDWORD;
    // Zero means no total limit. A multiplier of 10, a constant of 100 and n = 20 give 10 * 20 +
    // 100 = 300 ms; the product is taken in 64 bits because two DWORDs can overflow 32.
    unsigned long long totalMs = 0;
    if (!immediate) {
        if (firstByte)
            totalMs = to.ReadTotalTimeoutConstant;
        else
            totalMs = (unsigned long long)to.ReadTotalTimeoutMultiplier * n + to.ReadTotalTimeoutConstant;
    }
    const bool interval = !immediate && !firstByte && to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(totalMs);
    auto lastByte = start;

    DWORD got = 0;
    auto* p = static_cast<unsigned char*>(buf);
    for (;;) {
        DWORD err = 0;
        // A zero-length read skips the device and leaves through the got >= n test below.
        long r = n > got ? rawRead(p + got, n - got, &err) : 0;
        if (r < 0) {
            // Bytes already taken from the device would be lost if the call failed now, so they
            // are returned as a success; an error that persists shows up in the next read.
            if (got > 0) break;
            return Fail(err);
        }
        if (r > 0) {
            got += (DWORD)r;
            lastByte = Clock::now();
        }
        if (got >= n || immediate || (firstByte && got > 0)) break;
        // Asked only after an empty transfer, so data still buffered after a hang-up is delivered
        // first.
        if (r == 0 && hungUp()) break;
        // The cap makes the loop look at the device and at hungUp() again even if nothing wakes
        // it.
        int waitMs = 50;
        if (totalMs > 0) {
            long long left = MsLeft(deadline);
            if (left <= 0) break;
            if (left < waitMs) waitMs = (int)left;
        }
        // The gap counts only once a byte has arrived. With an interval of 20 ms and 15 ms since
        // the last byte, the next wait is at most 5 ms.
        if (interval && got > 0) {
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte).count();
            if (gap >= (long long)to.ReadIntervalTimeout) break;
            long long left = (long long)to.ReadIntervalTimeout - gap;
            if (left < waitMs) waitMs = (int)left;
        }
        waitActivity(waitMs, true);
    }
    Complete(ov, got);
    if (done) *done = got;
    return TRUE;
}

BOOL CommObject::write(const void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    if (n > 0 && !buf) return Fail(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS to;
    bool overlapped;
    {
        std::lock_guard<std::mutex> lock(mu);
        to = timeouts;
        overlapped = overlappedOpen && ov != nullptr;
        // Set before the first byte goes out, so that WaitCommEvent can report EV_TXEMPTY when the
        // queue drains.
        if (n > 0) txBusy = true;
    }
    // As for reads, a total of 0 means no limit.
    unsigned long long totalMs = (unsigned long long)to.WriteTotalTimeoutMultiplier * n + to.WriteTotalTimeoutConstant;
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    DWORD sent = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (sent < n) {
        DWORD err = 0;
        long r = rawWrite(p + sent, n - sent, &err);
        if (r < 0) {
            if (sent > 0) break;
            return Fail(err);
        }
        sent += (DWORD)r;
        if (sent >= n) break;
        // An overlapped write answers at once with what the device took; the
        // caller sees the short count (nothing is reported as sent that was not).
        if (overlapped) break;
        if (hungUp()) break;
        // Room in the transmit queue is not among the things waitActivity promises to wake for, so
        // the write is retried at least every 20 ms.
        int waitMs = 20;
        if (totalMs > 0) {
            long long left = MsLeft(deadline);
            if (left <= 0) break;
            if (left < waitMs) waitMs = (int)left;
        }
        waitActivity(waitMs, false);
    }
    Complete(ov, sent);
    if (done) *done = sent;
    return TRUE;
}

// The wait flag has no effect, and the count is the one Complete stored.
BOOL CommObject::getOverlappedResult(OVERLAPPED* ov, DWORD* done, BOOL) {
    // Every operation on a comm handle completes before its call returns.
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    if (done) *done = (DWORD)ov->InternalHigh;
    return TRUE;
}

}  // namespace ntx::comm

using ntx::comm::CommObject;
using ntx::comm::Fail;
using ntx::comm::Lookup;

BOOL GetCommState(HANDLE h, LPDCB dcb) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(o->mu);
    *dcb = o->dcb;
    dcb->DCBlength = sizeof(DCB);
    return TRUE;
}

// The stored block is replaced only after the device has accepted the new one, so after a failure
// GetCommState still reports the old settings.
BOOL SetCommState(HANDLE h, LPDCB dcb) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    DCB d = *dcb;
    if (DWORD err = ntx::comm::CheckDcb(d)) return Fail(err);
    if (DWORD err = o->applyState(d)) return Fail(err);
    // The DTR and RTS levels follow their control fields.
    o->escape(d.fDtrControl == DTR_CONTROL_DISABLE ? CLRDTR : SETDTR);
    // Only the DISABLE value drops a line; the handshake and toggle settings raise it as well.
    o->escape(d.fRtsControl == RTS_CONTROL_DISABLE ? CLRRTS : SETRTS);
    // Taken this late because applyState and escape must run without mu.
    std::lock_guard<std::mutex> lock(o->mu);
    o->dcb = d;
    o->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (inQueue == 0 || outQueue == 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(o->mu);
    o->rxQueueSize = inQueue;
    o->txQueueSize = outQueue;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(o->mu);
    *timeouts = o->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(o->mu);
    o->timeouts = *timeouts;
    return TRUE;
}

BOOL GetCommMask(HANDLE h, LPDWORD mask) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(o->mu);
    *mask = o->eventMask;
    return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    // Read before locking, since device operations must not run with mu held.
    DWORD status = o->modemStatus();
    {
        std::lock_guard<std::mutex> lock(o->mu);
        o->eventMask = mask;
        // Rises even when the same mask is set again, so a pending WaitCommEvent always ends.
        ++o->maskGeneration;
        // The present levels become the baseline, so line changes from before this call are not
        // reported as events.
        o->lastStatus = status;
    }
    o->wake();  // releases a thread waiting in WaitCommEvent
    return TRUE;
}

// Polls the device until an event in the mask occurs or the mask is set anew. It blocks the caller
// even when an OVERLAPPED is given.
BOOL WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED ov) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    *mask = 0;
    uint64_t generation;
    DWORD m;
    {
        std::lock_guard<std::mutex> lock(o->mu);
        generation = o->maskGeneration;
        m = o->eventMask;
    }
    // No event could ever end the wait with an empty mask, so the call succeeds at once with *mask
    // at 0.
    if (m == 0) {
        ntx::comm::Complete(ov, 0);
        return TRUE;
    }
    for (;;) {
        DWORD lineErrors = o->takeLineErrors();
        DWORD status = o->modemStatus();
        DWORD queued = o->inQueue();
        // The 1 stands for a queue that is not empty: txBusy then survives, and a later mask with
        // EV_TXEMPTY can still report the drain.
        DWORD outQueued = (m & EV_TXEMPTY) ? o->outQueue() : 1;
        DWORD ev = 0;
        {
            std::lock_guard<std::mutex> lock(o->mu);
            // SetCommMask ran during the wait: the call succeeds with no event.
            if (o->maskGeneration != generation) {
                *mask = 0;
                break;
            }
            m = o->eventMask;
            // takeLineErrors has emptied the device's record, so the bits are kept here for
            // ClearCommError.
            o->errors |= lineErrors;
            if (lineErrors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_RXOVER)) ev |= EV_ERR;
            if (lineErrors & CE_BREAK) ev |= EV_BREAK;
            // Received data are reported while they wait, not only when they
            // arrive: a reader that left bytes behind is woken again for them.
            if (queued > 0) ev |= EV_RXCHAR;
            // If CTS and DSR were on and now only CTS is, the XOR leaves the DSR bit and EV_DSR
            // fires.
            DWORD changed = status ^ o->lastStatus;
            if (changed & MS_CTS_ON) ev |= EV_CTS;
            if (changed & MS_DSR_ON) ev |= EV_DSR;
            if (changed & MS_RLSD_ON) ev |= EV_RLSD;
            // Ring counts only when it turns on, while the other lines report both directions.
            if ((changed & MS_RING_ON) && (status & MS_RING_ON)) ev |= EV_RING;
            o->lastStatus = status;
            if (o->txBusy && outQueued == 0) {
                if (m & EV_TXEMPTY) ev |= EV_TXEMPTY;
                o->txBusy = false;
            }
            // Filtering comes last, so a change outside the mask still updates lastStatus and does
            // not surface later as a stale event.
            ev &= m;
            if (ev) {
                *mask = ev;
                break;
            }
        }
        // Bytes that still wait here mean EV_RXCHAR is not in the mask. Asking for data would then
        // return at once each time and the loop would spin.
        o->waitActivity(20, queued == 0);
    }
    ntx::comm::Complete(ov, 0);
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    switch (func) {
    // Codes outside this list are refused before they reach the device.
    case SETXOFF: case SETXON: case SETRTS: case CLRRTS: case SETDTR: case CLRDTR: case SETBREAK: case CLRBREAK:
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (DWORD err = o->escape(func)) return Fail(err);
    return TRUE;
}

BOOL SetCommBreak(HANDLE h) { return EscapeCommFunction(h, SETBREAK); }
BOOL ClearCommBreak(HANDLE h) { return EscapeCommFunction(h, CLRBREAK); }

BOOL GetCommModemStatus(HANDLE h, LPDWORD status) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (!status) return Fail(ERROR_INVALID_PARAMETER);
    *status = o->modemStatus();
    return TRUE;
}

// Reports the accumulated line errors and clears them, even when the caller passes no place for
// them. The queue counts are fetched only if stat is given.
BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    DWORD lineErrors = o->takeLineErrors();
    DWORD in = 0, out = 0, status = 0;
    if (stat) {
        in = o->inQueue();
        out = o->outQueue();
        // The modem lines matter only to output held by hardware flow control.
        bool hardwareFlow;
        {
            std::lock_guard<std::mutex> lock(o->mu);
            hardwareFlow = o->dcb.fOutxCtsFlow || o->dcb.fOutxDsrFlow;
        }
        if (out > 0 && hardwareFlow) status = o->modemStatus();
    }
    std::lock_guard<std::mutex> lock(o->mu);
    // Joins the bits just taken from the device with those WaitCommEvent collected earlier.
    o->errors |= lineErrors;
    if (errors) *errors = o->errors;
    o->errors = 0;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        stat->cbInQue = in;
        stat->cbOutQue = out;
        // A hold is reported only while bytes are queued; status was not read otherwise, and its 0
        // would look like every line being off.
        if (out > 0) {
            stat->fCtsHold = o->dcb.fOutxCtsFlow && !(status & MS_CTS_ON);
            stat->fDsrHold = o->dcb.fOutxDsrFlow && !(status & MS_DSR_ON);
        }
    }
    return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    if (flags & ~(DWORD)(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD err = o->purge(flags)) return Fail(err);
    return TRUE;
}

// Makes one attempt outside the write time-outs; a device that takes nothing gives ERROR_BUSY.
BOOL TransmitCommChar(HANDLE h, char c) {
    auto o = Lookup(h);
    if (!o) return FALSE;
    DWORD err = 0;
    long r = o->rawWrite(&c, 1, &err);
    if (r < 0) return Fail(err);
    if (r == 0) return Fail(ERROR_BUSY);
    return TRUE;
}
