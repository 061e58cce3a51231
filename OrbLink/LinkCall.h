// Inside the link library only: the client stubs of the six interfaces, the
// exception guard of every stub call, and the static Connect of the classes.
#pragma once

#include "LinkIfaces.h"
#include "RpcClient.h"

#include "DebugTrace.h"

#include <new>

// A failing step of a method: logged where it failed with the text of its
// expression, its code thrown and caught once at the method's end.
#define NTX_STEP(expr, text)                                     \
    do {                                                         \
        DWORD dwStep_ = (expr);                                  \
        if (dwStep_ != 0) {                                      \
            ReportError(__FILE_NAME__, __LINE__, text, dwStep_); \
            throw dwStep_;                                       \
        }                                                        \
    } while (0)

namespace ntxlink {

// Runs the steps of a method: the code of the step that failed (already
// logged by it) is the method's result, else 0.
template <class F>
DWORD LinkSteps(F&& steps) {
    try {
        steps();
    } catch (DWORD dw) {
        return dw;
    }
    return 0;
}

}  // namespace ntxlink

namespace ntxlink::stubs {
NTX_RPC_STUBS(IHOSTLINK_PROCS)
NTX_RPC_STUBS(IHOSTREGLINK_PROCS)
NTX_RPC_STUBS(IATTNLINK_PROCS)
NTX_RPC_STUBS(IUSERLINK_PROCS)
NTX_RPC_STUBS(IADMINLINK_PROCS)
NTX_RPC_STUBS(ICALLSCREENLINK_PROCS)
}  // namespace ntxlink::stubs

namespace ntxlink {

// Runs a stub call; an exception of the run time becomes its code.
template <class F>
DWORD Guard(F&& f) {
    try {
        return static_cast<DWORD>(f());
    } catch (const ntx::rpc::RpcException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// Procedure 0 through `stub` on the binding; 0 or the exception's code.
template <class H>
DWORD MakeContext(void (*stub)(RPC_BINDING_HANDLE, H*), RPC_BINDING_HANDLE hBind, void** phContext) {
    return Guard([&]() -> DWORD {
        stub(hBind, reinterpret_cast<H*>(phContext));
        return 0;
    });
}

// The IHostLink client interface handle (with its callback table) and those of
// the other five interfaces.
RPC_IF_HANDLE HostLinkClientIf();
RPC_IF_HANDLE HostRegLinkClientIf();
RPC_IF_HANDLE AttnLinkClientIf();
RPC_IF_HANDLE UserLinkClientIf();
RPC_IF_HANDLE AdminLinkClientIf();
RPC_IF_HANDLE CallScreenLinkClientIf();

}  // namespace ntxlink

// A stub call under the guard, its non-zero result logged as "dwResult".
#define NTXLINK_CALL(expr) LogResult(__FILE_NAME__, __LINE__, ::ntxlink::Guard([&]() -> DWORD { return (expr); }))

// The static Connect of a client class.
#define NTXLINK_IMPLEMENT_CONNECT(class_name, ifspec)                                              \
    class_name* class_name::Connect() {                                                           \
        class_name* p = static_cast<class_name*>(RUNTIME_CLASS(class_name)->CreateObject());      \
        if (!p) return NULL;                                                                      \
        if (!p->CRpcClient::Connect(ifspec)) {                                                    \
            p->Release();                                                                         \
            return NULL;                                                                          \
        }                                                                                         \
        return p;                                                                                 \
    }

// The static Connect of a client class whose calls are bounded in time.
#define NTXLINK_IMPLEMENT_CONNECT_BOUNDED(class_name, ifspec)                                      \
    class_name* class_name::Connect(DWORD dwCallTimeoutMs) {                                      \
        class_name* p = static_cast<class_name*>(RUNTIME_CLASS(class_name)->CreateObject());      \
        if (!p) return NULL;                                                                      \
        if (!p->CRpcClient::Connect(ifspec, dwCallTimeoutMs)) {                                   \
            p->Release();                                                                         \
            return NULL;                                                                          \
        }                                                                                         \
        return p;                                                                                 \
    }
