// Fake servers of the link interfaces for the tests: the rows of each
// interface served by scriptable handlers in this process.
#pragma once

#include "NTXLink.h"

#include <ntx_rpc_ext.h>

#include <string>
#include <vector>

namespace fakes {
NTX_RPC_STUBS(IHOSTLINK_PROCS)
NTX_RPC_STUBS(IUSERLINK_PROCS)
NTX_RPC_STUBS(IADMINLINK_PROCS)
NTX_RPC_STUBS(ICALLSCREENLINK_PROCS)
NTX_RPC_STUBS(IATTNLINK_PROCS)
NTX_RPC_STUBS(IHOSTREGLINK_PROCS)
}  // namespace fakes

// The handler of one procedure: On<fakes::IUserLink_OnNewMail_proc>() = ...
template <class P>
auto& On() {
    return ntx::rpc::Fake<P>::handler;
}

inline void NoRundown(void*) {}

inline RPC_IF_HANDLE FakeHostIf() { return NTX_RPC_FAKE_IFSPEC(IHostLinkIf, IHOSTLINK_PROCS, &NoRundown); }
inline RPC_IF_HANDLE FakeUserIf() { return NTX_RPC_FAKE_IFSPEC(IUserLinkIf, IUSERLINK_PROCS, &NoRundown); }
inline RPC_IF_HANDLE FakeAttnIf() { return NTX_RPC_FAKE_IFSPEC(IAttnLinkIf, IATTNLINK_PROCS, &NoRundown); }
inline RPC_IF_HANDLE FakeHostRegIf() {
    return NTX_RPC_FAKE_IFSPEC(IHostRegLinkIf, IHOSTREGLINK_PROCS, &NoRundown);
}
inline RPC_IF_HANDLE FakeAdminIf() { return NTX_RPC_FAKE_IFSPEC(IAdminLinkIf, IADMINLINK_PROCS, &NoRundown); }
inline RPC_IF_HANDLE FakeCallScreenIf() {
    return NTX_RPC_FAKE_IFSPEC(ICallScreenLinkIf, ICALLSCREENLINK_PROCS, &NoRundown);
}

// Claims, registers and listens; undone (and every handler of the rows
// cleared) by Stop.
inline RPC_STATUS Serve(RPC_IF_HANDLE ifspec, bool listen = true) {
    RPC_STATUS st = RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", RPC_C_PROTSEQ_MAX_REQS_DEFAULT, ifspec, nullptr);
    if (st == 0) st = RpcServerRegisterIf(ifspec, nullptr, nullptr);
    if (st == 0 && listen) st = RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
    return st;
}

inline void StopServing(RPC_IF_HANDLE ifspec) {
    RpcMgmtStopServerListening(nullptr);
    RpcServerUnregisterIf(ifspec, nullptr, TRUE);
}

#define FAKES_CLEAR_ROW_(Iface, Num, Name, Ret, ...) On<fakes::Name##_proc>() = nullptr;
// Clears every handler of a row list.
#define FAKES_CLEAR(LIST) LIST(FAKES_CLEAR_ROW_)

// The procedures this process sent on `iface`, in order.
inline std::vector<unsigned> SentCalls(const char* iface) {
    std::vector<unsigned> v;
    for (const auto& r : NtxRpcRecordedCalls())
        if (r.side == 'C' && r.iface == iface) v.push_back(r.proc);
    return v;
}

// The procedures the servers of this process ran for `iface`, in order.
inline std::vector<unsigned> ServedCalls(const char* iface) {
    std::vector<unsigned> v;
    for (const auto& r : NtxRpcRecordedCalls())
        if (r.side == 'S' && r.iface == iface) v.push_back(r.proc);
    return v;
}
