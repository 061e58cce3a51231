// Extensions of the comm layer: wrapping a descriptor as a comm handle, the
// COM-port device map, and the virtual null-modem pair for tests.
#pragma once

#include "winbase_comm.h"

// ---------------------------------------------------------------------------
// Numbered ports. "\\.\COMn" (n from 1) names the device path of HKLM
// "Software\NorvelTelvix\Ports" value "COMn" (REG_SZ, an absolute path under
// /dev or a pty path, or "ntxmodem:NAME" for a virtual port of the modem
// emulator, see ntx_modem_port.h), else /dev/ttyS<n-1>. The process-local override below
// wins over both; a NULL path removes it. FALSE with 87 for n outside 1..256
// or a path that is not absolute.
BOOL NtxCommSetDevicePath(int n, const char* path);
// The path that "\\.\COMn" opens now (override, registry value or default);
// FALSE with 87 when n is out of range or the registry value is unusable.
BOOL NtxCommGetDevicePath(int n, char* buf, DWORD size);

// The opener CreateFile calls for "\\.\COM..." paths (registered when the
// library loads). Share mode 0 opens exclusively, also against other
// processes: a port already held gives 5; a missing device 2.
HANDLE NtxCommOpenDevice(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// ---------------------------------------------------------------------------
// A descriptor as a comm handle (the telephony client's "comm/datamodem"
// handles are pty ends). The handle owns `fd` and closes it with the handle;
// on failure the descriptor stays the caller's.
//
// Line signals come from `provider` when one is given; without one they are
// synthesised: CTS and DSR on, RI off, DCD on until the peer hangs up. DTR,
// RTS and break requests go to the provider's escape function (SETDTR ...
// SETBREAK codes), or are remembered only. The provider's close runs once,
// when the handle's object goes (its last handle value closed and no call
// still using it): the port's owner takes that as DTR off and frees
// `context`. A handle that could not be made never calls it.
typedef struct NtxCommLineSignalProvider {
    void* context;
    DWORD (*modemStatus)(void* context);           // MS_*_ON bits
    BOOL (*escape)(void* context, DWORD function);  // EscapeCommFunction codes
    void (*close)(void* context) = nullptr;         // optional
} NtxCommLineSignalProvider;
// FALSE-like NULL with 87 when fd is not a terminal, 6 when it is closed.
HANDLE NtxCreateCommHandle(int fd, const NtxCommLineSignalProvider* provider);

// ---------------------------------------------------------------------------
// Virtual null-modem pair, for tests. Bytes written at one end arrive at the
// other; one end's DTR is the other's DSR and DCD, its RTS the other's CTS.
// Both handles are closed with CloseHandle; an end whose peer is closed sees
// every input line off.
BOOL NtxCommCreateVirtualPair(HANDLE* a, HANDLE* b);
// Forces the input lines in `mask` (MS_*_ON bits) of this end to `values`;
// lines outside every forced mask follow the wiring again after
// NtxCommVirtualSetLines(h, 0, 0).
BOOL NtxCommVirtualSetLines(HANDLE h, DWORD mask, DWORD values);
// Line errors arriving at this end (CE_* bits): ClearCommError reports them,
// EV_ERR (and EV_BREAK for CE_BREAK) fire.
BOOL NtxCommVirtualInjectErrors(HANDLE h, DWORD errors);
// The most bytes this end keeps in its transmit queue (default 65536). Bytes
// stay queued while output is held (NtxCommVirtualHoldOutput, or CTS off with
// fOutxCtsFlow); a write takes only what fits.
BOOL NtxCommVirtualSetTxCapacity(HANDLE h, DWORD bytes);
BOOL NtxCommVirtualHoldOutput(HANDLE h, BOOL hold);
// TRUE while this end sends a break.
BOOL NtxCommVirtualBreakSent(HANDLE h);
