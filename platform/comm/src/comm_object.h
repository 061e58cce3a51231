// The comm handle kind: the state every comm handle keeps (device-control
// block, time-outs, event mask, queue sizes, accumulated line errors) and the
// device operations that each kind of device supplies.
#pragma once

#include "ntx_comm.h"
#include "ntx_handles.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct termios;

namespace ntx::comm {

class CommObject : public KernelObject {
public:
    CommObject();
    ~CommObject() override;

    HandleKind kind() const override { return HandleKind::Comm; }
    DWORD fileType() const override { return FILE_TYPE_CHAR; }
    BOOL read(void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) override;
    BOOL write(const void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) override;
    BOOL getOverlappedResult(OVERLAPPED* ov, DWORD* done, BOOL wait) override;

    // Device operations. Errors are Win32 codes (0 = done). None of them is
    // called with `mu` held.
    virtual DWORD applyState(const DCB& dcb) = 0;
    virtual DWORD modemStatus() = 0;
    virtual DWORD escape(DWORD function) = 0;
    virtual DWORD inQueue() = 0;
    virtual DWORD outQueue() = 0;
    virtual DWORD takeLineErrors() = 0;  // CE_* bits seen since the last call
    // Non-blocking transfers: the count moved (0 when nothing could move), or
    // -1 with *err set.
    virtual long rawRead(void* buf, DWORD n, DWORD* err) = 0;
    virtual long rawWrite(const void* buf, DWORD n, DWORD* err) = 0;
    virtual DWORD purge(DWORD flags) = 0;
    // Blocks up to `ms` or until data arrive (when `wantData`), a line changes
    // (devices that can tell) or wake() is called.
    virtual void waitActivity(int ms, bool wantData) = 0;
    // TRUE when the far end has gone (nothing more will arrive).
    virtual bool hungUp() { return false; }

    void wake();
    // The DCB the device starts with.
    void initState(const DCB& dcb);

    std::mutex mu;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD eventMask = 0;
    uint64_t maskGeneration = 0;
    DWORD rxQueueSize = 4096;
    DWORD txQueueSize = 4096;
    DWORD errors = 0;          // accumulated CE_* bits
    DWORD lastStatus = 0;      // modem status the last event report saw
    bool txBusy = false;       // a write since the last EV_TXEMPTY
    bool overlappedOpen = false;
    int wakeFd = -1;
};

// Refuses a DCB the layer cannot apply: 0 or 87.
DWORD CheckDcb(const DCB& d);

// The terminal settings of a (checked) DCB, speed aside: binary mode, word
// size, parity (mark and space through CMSPAR), stop bits and flow control.
void TermiosFromDcb(const DCB& d, struct termios* t);

}  // namespace ntx::comm
