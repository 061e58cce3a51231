// Local RPC run time: what the suite's link library and servers call.
//
// Bindings use the protocol sequence "ncalrpc" only. An interface's endpoint is
// its UUID written as text: a Unix stream socket in <run folder>/rpc. Binding
// handles, client context handles and interface handles are opaque pointers.
// Interfaces are declared with ntx_rpc_stubs.h.
#pragma once

#include "ntx_types.h"
#include "rpcerr.h"

#include <cstddef>
#include <cstdint>

typedef LONG RPC_STATUS;
typedef void* RPC_BINDING_HANDLE;
typedef RPC_BINDING_HANDLE handle_t;
typedef void* RPC_IF_HANDLE;
typedef unsigned char* RPC_CSTR;
typedef ULONG error_status_t;

#define RPC_ENTRY
#define __RPC_FAR
#define __RPC_USER
#define __RPC_API

#define RPC_C_PROTSEQ_MAX_REQS_DEFAULT 10
#define RPC_C_LISTEN_MAX_CALLS_DEFAULT 1234
#define RPC_C_OPT_CALL_TIMEOUT 12
#define RPC_IF_AUTOLISTEN 0x0001
#define RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH 0x0010

// Security callback of RpcServerRegisterIfEx: run before every call of the
// interface with the call's binding; non-zero refuses the call with 5.
typedef RPC_STATUS (*RPC_IF_CALLBACK_FN)(RPC_IF_HANDLE ifspec, void* callBinding);

// ---------------------------------------------------------------------------
// Client: bindings.
RPC_STATUS RpcStringBindingCompose(RPC_CSTR objUuid, RPC_CSTR protseq, RPC_CSTR netAddr, RPC_CSTR endpoint,
                                   RPC_CSTR options, RPC_CSTR* stringBinding);
RPC_STATUS RpcStringBindingParse(RPC_CSTR stringBinding, RPC_CSTR* objUuid, RPC_CSTR* protseq, RPC_CSTR* netAddr,
                                 RPC_CSTR* endpoint, RPC_CSTR* options);
RPC_STATUS RpcStringFree(RPC_CSTR* str);
RPC_STATUS RpcBindingFromStringBinding(RPC_CSTR stringBinding, RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingToStringBinding(RPC_BINDING_HANDLE binding, RPC_CSTR* stringBinding);
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE binding, ULONG option, ULONG_PTR value);
RPC_STATUS RpcEpResolveBinding(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE ifspec);
RPC_STATUS RpcNetworkIsProtseqValid(RPC_CSTR protseq);
// With a binding: connects and asks the server (the connection is kept for the
// binding's first procedure). With NULL: 0 while this process listens, else 1715.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding);
RPC_STATUS RpcBindingServerFromClient(RPC_BINDING_HANDLE callBinding, RPC_BINDING_HANDLE* serverBinding);

// ---------------------------------------------------------------------------
// Server.
RPC_STATUS RpcServerUseProtseqIf(RPC_CSTR protseq, unsigned int maxCallRequests, RPC_IF_HANDLE ifspec,
                                 void* securityDescriptor);
RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE ifspec, void* mgrTypeUuid, void* mgrEpv);
RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE ifspec, void* mgrTypeUuid, void* mgrEpv, unsigned int flags,
                                 unsigned int maxCalls, RPC_IF_CALLBACK_FN securityCallback);
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE ifspec, void* mgrTypeUuid, unsigned int waitForCallsToComplete);
RPC_STATUS RpcServerListen(unsigned int minThreads, unsigned int maxCalls, unsigned int dontWait);
RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding);
RPC_STATUS RpcMgmtWaitServerListen();

// ---------------------------------------------------------------------------
// Context handles.
// Drops the client side of a context and closes its connection at once; the
// server is not called and runs the context's rundown.
RPC_STATUS RpcSmDestroyClientContext(void** contextHandle);

// ---------------------------------------------------------------------------
// The stub allocator. One pool per thread, opened and closed with nesting;
// closing the outermost frees every block of the pool at once.
RPC_STATUS RpcSmEnableAllocate();
RPC_STATUS RpcSmDisableAllocate();
void* RpcSmAllocate(size_t size, RPC_STATUS* status);
RPC_STATUS RpcSmFree(void* p);
void* MIDL_user_allocate(size_t size);
void MIDL_user_free(void* p);

// ---------------------------------------------------------------------------
// Exceptions. The run time raises every failure as ntx::rpc::RpcException;
// RpcExcept(filter) takes it when the filter is non-zero (1 takes everything),
// and RpcExceptionCode() is the code inside the filter and the handler.
namespace ntx::rpc {

struct RpcException {
    ULONG code;
};

// The code of the exception being filtered or handled on this thread.
ULONG CurrentExceptionCode();

class ExceptionScope {
public:
    explicit ExceptionScope(ULONG code);
    ~ExceptionScope();
    ExceptionScope(const ExceptionScope&) = delete;
    ExceptionScope& operator=(const ExceptionScope&) = delete;

private:
    ULONG saved_;
    bool hadSaved_;
};

[[noreturn]] void Raise(ULONG code);

}  // namespace ntx::rpc

[[noreturn]] void RpcRaiseException(RPC_STATUS code);

#define RpcTryExcept try {
#define RpcExcept(filter)                                                   \
    }                                                                       \
    catch (const ::ntx::rpc::RpcException& ntx_rpc_exception_) {           \
        ::ntx::rpc::ExceptionScope ntx_rpc_scope_(ntx_rpc_exception_.code); \
        if (!(filter)) throw;
#define RpcEndExcept }
#define RpcExceptionCode() (::ntx::rpc::CurrentExceptionCode())

namespace ntx::rpc {
// Opens the thread's stub-allocator pool for a scope.
class RpcSmScope {
public:
    RpcSmScope() { RpcSmEnableAllocate(); }
    ~RpcSmScope() { RpcSmDisableAllocate(); }
    RpcSmScope(const RpcSmScope&) = delete;
    RpcSmScope& operator=(const RpcSmScope&) = delete;
};
}  // namespace ntx::rpc
