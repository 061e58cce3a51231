// Extensions of the local RPC run time: caller identity, file descriptors
// beside file strings, and controls for tests. Also the public pieces that
// other layers reuse (peer checks, endpoint folder, descriptor passing).
#pragma once

#include "rpc.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The caller of a call, as the kernel reported it at connect.
struct NtxRpcPeer {
    pid_t pid;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
// callBinding: the binding a manager was given, or NULL for the call this
// thread is serving. 1725 outside a call.
RPC_STATUS NtxRpcInqCaller(RPC_BINDING_HANDLE callBinding, NtxRpcPeer* peer);
// The binding of the call this thread serves (for callbacks from managers
// that were given a context handle), or NULL outside a call.
RPC_BINDING_HANDLE NtxRpcCurrentCall();

// ---------------------------------------------------------------------------
// File strings. The sending side opens the file and the descriptor travels
// beside the path; the receiving manager reads the file through it.
//
// In a manager: the descriptor that came with the file string `str` (the
// pointer the manager was given). *fd is -1 and *err the sender's Win32 error
// when the sender could not open it. FALSE when `str` is no file string of
// this call. The descriptor stays the call's (closed when the call ends)
// unless taken with NtxRpcTakeFile.
BOOL NtxRpcFileOf(const char* str, int* fd, DWORD* err);
// Takes the descriptor of `str` over; the caller closes it. -1 when none.
int NtxRpcTakeFile(const char* str);
// In a manager: sends a copy of `fd` beside the file string `str` of the reply
// (or of a callback). The receiving client copies the content into a new
// temporary "~" file of its own and gets that path.
RPC_STATUS NtxRpcAttachFile(const char* str, int fd);

// ---------------------------------------------------------------------------
// Test controls.
// Waits (real time, `timeoutMs`) until a rundown with context value `value`
// has ended, and consumes it. TRUE when one did.
BOOL NtxRpcWaitRundown(void* value, DWORD timeoutMs);
// Rundowns run so far with that value.
DWORD NtxRpcRundownCount(void* value);

// The call recorder: while on, every call a server of this process ran
// (side 'S') and every call this process sent (side 'C'), in order, with the
// interface name and the procedure number. Callbacks are recorded as 'B'
// (received by a client) and 'b' (sent by a manager).
struct NtxRpcCallRecord {
    char side;
    std::string iface;
    unsigned proc;
};
void NtxRpcRecordCalls(BOOL on);  // on: clears the record
std::vector<NtxRpcCallRecord> NtxRpcRecordedCalls();

// Transport faults for tests: the reply of the `nth` call (1 = the next one)
// that a server of this process runs for interface `iface` is closed
// instead of sent (the caller gets 1726), dropped (the caller waits; with a
// call time-out it gets 1818), or cut to half its bytes (1783).
enum NtxRpcFault {
    NTX_RPC_FAULT_NONE = 0,
    NTX_RPC_FAULT_CLOSE = 1,
    NTX_RPC_FAULT_DROP = 2,
    NTX_RPC_FAULT_TRUNCATE = 3,
};
void NtxRpcInjectFault(const char* iface, NtxRpcFault fault, unsigned nth);

struct NtxRpcEndpoint {
    std::string uuid;
    pid_t pid;  // the serving process (from the lock file), 0 when unknown
};
// The live endpoints of the machine: socket files whose lock is held.
std::vector<NtxRpcEndpoint> NtxRpcEndpoints();

// ---------------------------------------------------------------------------
// Pieces reused by other layers.
namespace ntx::rpc {

// <run folder>/rpc, created with mode 2770 and the suite group.
std::string EndpointDir();
// Peer credentials of a connected Unix socket.
bool ReadPeer(int fd, NtxRpcPeer* peer);
// The rule of the suite: the same user, root, or a member of the suite group.
bool PeerAllowed(const NtxRpcPeer& peer);
// Connects a Unix stream socket to `path` (any length); a connected,
// close-on-exec, blocking descriptor, or -1 with errno.
int ConnectUnix(const std::string& path, int timeoutMs);
// Sends all of `data` with `fds` on the first part (SCM_RIGHTS); false on error.
bool SendAll(int fd, const void* data, size_t n, const int* fds, size_t nfds, bool dontWait);

}  // namespace ntx::rpc
