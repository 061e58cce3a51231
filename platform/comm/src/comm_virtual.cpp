// The virtual null-modem pair: two comm handles joined in memory, with line
// signals, breaks, line errors and transmit back-pressure under the test's
// control.
#include "comm_object.h"

#include <deque>
#include <poll.h>
#include <unistd.h>

namespace ntx::comm {
namespace {

// Joins two comm handles through one shared Pair that holds an End for each side. A write goes
// into the sender's out queue, and pump moves it to the peer's in queue unless a hold or flow
// control stops it. The lines one end drives become the other's inputs, with forced values laid
// over them. Changes that can free output or alter what an end sees run pump where needed and then
// wakeAll, so waiting threads look again. Everything in Pair is guarded by its mutex m, which
// callers lock before using its methods.
struct End {
    std::deque<unsigned char> in;   // received, waiting to be read
    std::deque<unsigned char> out;  // written, not yet on the wire
    bool open = true;
    bool dtr = true, rts = true, brk = false;
    DWORD forceMask = 0, forceValues = 0;
    DWORD lineErrors = 0;
    DWORD txCapacity = 65536;
    bool hold = false, xoffHold = false;
    bool ctsFlow = false, dsrFlow = false;
    int wakeFd = -1;
};

struct Pair {
    std::mutex m;
    End end[2];

    // The peer's DTR shows up here as DSR and carrier, its RTS as CTS; a closed peer drives
    // nothing. Bits in forceMask then take their value from forceValues. With both peer lines on,
    // a mask of MS_CTS_ON and values of 0 leave DSR and carrier on and CTS off. Ring has no wire,
    // so it appears only when forced.
    DWORD inputs(int side) {
        const End& peer = end[1 - side];
        DWORD wired = 0;
        if (peer.open && peer.dtr) wired |= MS_DSR_ON | MS_RLSD_ON;
        if (peer.open && peer.rts) wired |= MS_CTS_ON;
        const End& me = end[side];
        return (wired & ~me.forceMask) | (me.forceValues & me.forceMask);
    }
    bool outputHeld(int side) {
        const End& me = end[side];
        DWORD in = inputs(side);
        return me.hold || me.xoffHold || (me.ctsFlow && !(in & MS_CTS_ON)) || (me.dsrFlow && !(in & MS_DSR_ON));
    }
    // Moves what may go from each end's transmit queue onto the wire.
    void pump() {
        for (int side = 0; side < 2; ++side) {
            End& me = end[side];
            End& peer = end[1 - side];
            // With the peer closed, bytes stay in out, where txCapacity limits them. The hold is
            // checked once per side because moving bytes changes no line.
            if (!peer.open || outputHeld(side)) continue;
            while (!me.out.empty()) {
                peer.in.push_back(me.out.front());
                me.out.pop_front();
            }
        }
    }
    // Wakes both ends, as one change can matter to both: a write gives the peer data and empties
    // the writer's own queue.
    void wakeAll() {
        uint64_t one = 1;
        for (auto& e : end)
            if (e.open && e.wakeFd >= 0) {
                ssize_t r = ::write(e.wakeFd, &one, sizeof one);
                (void)r;
            }
    }
};

class VirtualComm : public CommObject {
public:
    VirtualComm(std::shared_ptr<Pair> pair, int side) : pair_(std::move(pair)), side_(side) {
        std::lock_guard<std::mutex> lock(pair_->m);
        pair_->end[side_].wakeFd = wakeFd;
    }
    // Marks this end closed and wakes the peer so it notices the hang-up. Bytes already in the
    // peer's in queue stay readable; those still in out are lost.
    ~VirtualComm() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        End& me = pair_->end[side_];
        me.open = false;
        // Keeps the peer's later wakeAll from writing to a descriptor number that may by then
        // belong to something else.
        me.wakeFd = -1;
        me.in.clear();
        me.out.clear();
        pair_->wakeAll();
    }

    // Only the CTS and DSR output flow settings have any effect here; rate and framing are
    // accepted as they come. Turning flow control off can free queued bytes, hence the pump.
    DWORD applyState(const DCB& d) override {
        std::lock_guard<std::mutex> lock(pair_->m);
        End& me = pair_->end[side_];
        me.ctsFlow = d.fOutxCtsFlow;
        me.dsrFlow = d.fOutxDsrFlow;
        pair_->pump();
        pair_->wakeAll();
        return 0;
    }
    DWORD modemStatus() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        return pair_->inputs(side_);
    }
    DWORD escape(DWORD f) override {
        std::lock_guard<std::mutex> lock(pair_->m);
        End& me = pair_->end[side_];
        End& peer = pair_->end[1 - side_];
        switch (f) {
        case SETDTR: me.dtr = true; break;
        case CLRDTR: me.dtr = false; break;
        case SETRTS: me.rts = true; break;
        case CLRRTS: me.rts = false; break;
        case SETXOFF: me.xoffHold = true; break;
        case SETXON: me.xoffHold = false; break;
        case SETBREAK:
            // The peer gets one CE_BREAK when the break starts; repeating SETBREAK without
            // CLRBREAK adds no other.
            if (!me.brk && peer.open) peer.lineErrors |= CE_BREAK;
            me.brk = true;
            break;
        case CLRBREAK: me.brk = false; break;
        default: return ERROR_INVALID_PARAMETER;
        }
        pair_->pump();
        pair_->wakeAll();
        return 0;
    }
    DWORD inQueue() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        return (DWORD)pair_->end[side_].in.size();
    }
    DWORD outQueue() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        return (DWORD)pair_->end[side_].out.size();
    }
    // Reading clears the errors, so each one is reported by a single call.
    DWORD takeLineErrors() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        DWORD e = pair_->end[side_].lineErrors;
        pair_->end[side_].lineErrors = 0;
        return e;
    }
    long rawRead(void* buf, DWORD n, DWORD*) override {
        std::lock_guard<std::mutex> lock(pair_->m);
        auto& in = pair_->end[side_].in;
        DWORD k = 0;
        auto* p = static_cast<unsigned char*>(buf);
        while (k < n && !in.empty()) {
            p[k++] = in.front();
            in.pop_front();
        }
        return k;
    }
    long rawWrite(const void* buf, DWORD n, DWORD*) override {
        std::lock_guard<std::mutex> lock(pair_->m);
        End& me = pair_->end[side_];
        // The comparison guards the unsigned subtraction, which would wrap if setTxCapacity went
        // below what is already queued. With capacity 10 and 7 bytes waiting, a write of 5 takes 3
        // and returns 3.
        DWORD room = me.out.size() >= me.txCapacity ? 0 : me.txCapacity - (DWORD)me.out.size();
        DWORD k = n < room ? n : room;
        auto* p = static_cast<const unsigned char*>(buf);
        me.out.insert(me.out.end(), p, p + k);
        // Pumping after the insert means the capacity limits a single write even when nothing is
        // held: 25 bytes against a capacity of 10 move 10 and leave the queue empty again.
        pair_->pump();
        pair_->wakeAll();
        return k;
    }
    DWORD purge(DWORD flags) override {
        std::lock_guard<std::mutex> lock(pair_->m);
        if (flags & PURGE_TXCLEAR) pair_->end[side_].out.clear();
        if (flags & PURGE_RXCLEAR) pair_->end[side_].in.clear();
        return 0;
    }
    // There is no device to poll, so wakeFd is the only signal for data and line changes alike. A
    // wake-up sent before the wait stays pending until read, so it is not missed.
    void waitActivity(int ms, bool) override {
        struct pollfd p = {wakeFd, POLLIN, 0};
        ::poll(&p, 1, ms);
        uint64_t v;
        ssize_t r = ::read(wakeFd, &v, sizeof v);
        (void)r;
    }
    bool hungUp() override {
        std::lock_guard<std::mutex> lock(pair_->m);
        return !pair_->end[1 - side_].open;
    }

    // Test controls.
    void setLines(DWORD mask, DWORD values) {
        std::lock_guard<std::mutex> lock(pair_->m);
        End& me = pair_->end[side_];
        me.forceMask = mask;
        me.forceValues = values & mask;
        pair_->pump();
        pair_->wakeAll();
    }
    void injectErrors(DWORD e) {
        std::lock_guard<std::mutex> lock(pair_->m);
        pair_->end[side_].lineErrors |= e;
        pair_->wakeAll();
    }
    // Bytes already queued are kept even above the new limit; rawWrite then takes nothing until
    // the queue drops below it.
    void setTxCapacity(DWORD n) {
        std::lock_guard<std::mutex> lock(pair_->m);
        pair_->end[side_].txCapacity = n;
    }
    // Releasing the hold sends everything queued to the peer at once, unless XOFF or flow control
    // still stops it.
    void hold(bool h) {
        std::lock_guard<std::mutex> lock(pair_->m);
        pair_->end[side_].hold = h;
        pair_->pump();
        pair_->wakeAll();
    }
    // Tells whether the break is on now; it turns false again after CLRBREAK.
    bool breakSent() {
        std::lock_guard<std::mutex> lock(pair_->m);
        return pair_->end[side_].brk;
    }

private:
    std::shared_ptr<Pair> pair_;
    int side_;
};

// Gives null when h is not a virtual comm handle, which each caller checks. The shared pointer
// keeps the object alive during the call even if the handle is closed meanwhile.
std::shared_ptr<VirtualComm> Virtual(HANDLE h) { return HandleLookupAs<VirtualComm>(h); }

// Parity and StopBits stay zero, which means no parity and one stop bit, so both ends start at
// 9600 8N1.
DCB DefaultDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.ByteSize = 8;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonChar = 17;
    d.XoffChar = 19;
    d.XonLim = 2048;
    d.XoffLim = 512;
    return d;
}

}  // namespace
}  // namespace ntx::comm

// *a and *b are written only once both handles exist, so a failed call leaves them unchanged.
BOOL NtxCommCreateVirtualPair(HANDLE* a, HANDLE* b) {
    using namespace ntx::comm;
    if (!a || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto pair = std::make_shared<Pair>();
    auto ea = std::make_shared<VirtualComm>(pair, 0);
    auto eb = std::make_shared<VirtualComm>(pair, 1);
    ea->initState(DefaultDcb());
    eb->initState(DefaultDcb());
    ea->overlappedOpen = eb->overlappedOpen = true;
    HANDLE ha = ntx::HandleInsert(ea);
    if (!ha) return FALSE;
    HANDLE hb = ntx::HandleInsert(eb);
    if (!hb) {
        // The first handle is already in the table and would stay open there without this call.
        ntx::HandleClose(ha);
        return FALSE;
    }
    *a = ha;
    *b = hb;
    return TRUE;
}

BOOL NtxCommVirtualSetLines(HANDLE h, DWORD mask, DWORD values) {
    auto v = ntx::comm::Virtual(h);
    if (!v) return FALSE;
    // Bits other than the four modem lines are dropped from the mask, so they can never show up in
    // the status.
    v->setLines(mask & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON), values);
    return TRUE;
}

BOOL NtxCommVirtualInjectErrors(HANDLE h, DWORD errors) {
    auto v = ntx::comm::Virtual(h);
    if (!v) return FALSE;
    v->injectErrors(errors);
    return TRUE;
}

BOOL NtxCommVirtualSetTxCapacity(HANDLE h, DWORD bytes) {
    auto v = ntx::comm::Virtual(h);
    if (!v) return FALSE;
    v->setTxCapacity(bytes);
    return TRUE;
}

BOOL NtxCommVirtualHoldOutput(HANDLE h, BOOL hold) {
    auto v = ntx::comm::Virtual(h);
    if (!v) return FALSE;
    v->hold(hold != FALSE);
    return TRUE;
}

// FALSE also comes back for a handle that is not virtual, so it does not by itself prove that no
// break is on.
BOOL NtxCommVirtualBreakSent(HANDLE h) {
    auto v = ntx::comm::Virtual(h);
    return v && v->breakSent();
}
