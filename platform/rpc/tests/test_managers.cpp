/*
 * Implements the server procedures, the client's callback and the setup helpers that join the two
 * through local RPC. ServeTest registers the server interface and starts listening; ConnectTest
 * then binds, checks that the server listens and calls procedure 0 to obtain the context that the
 * other procedures take. Procedures count themselves in a shared counter, and some hand over to
 * hooks that a test may set. ITest_Ask goes the other way, calling back into the client while the
 * client's own call is still running.
 */
#include "test_iface.h"

#include <atomic>
#include <cstring>
#include <string>

namespace testhooks {
std::function<void*()> makeContext;
std::function<ULONG(HTest, ULONG)> script;
std::function<void(TDataArray*)> editProps;
std::function<ULONG(const char*, char**)> askCallback;
std::function<void(HTest)> rundown;
std::atomic<int> calls{0};
std::atomic<ULONG> lastAsk{0};
}  // namespace testhooks

using namespace testhooks;

void ITest(RPC_BINDING_HANDLE, HTest* ctx) {
    ++calls;
    *ctx = makeContext ? makeContext() : new std::atomic<long>(0);
}

// The sum is formed unsigned so that overflow wraps instead of being undefined: 0x7FFFFFFF plus 1
// gives the lowest LONG.
ULONG ITest_Add(HTest, LONG a, LONG b, LONG* sum) {
    ++calls;
    *sum = static_cast<LONG>(static_cast<ULONG>(a) + static_cast<ULONG>(b));
    return 0;
}

// Returns the length without the terminator: "ab" and "cd" give 4, with five bytes allocated.
ULONG ITest_Concat(HTest, const char* a, const char* b, char** out) {
    ++calls;
    if (!b) return 0;  // no second string: no reply string
    std::string s = std::string(a) + b;
    *out = static_cast<char*>(MIDL_user_allocate(s.size() + 1));
    std::memcpy(*out, s.c_str(), s.size() + 1);
    return static_cast<ULONG>(s.size());
}

ULONG ITest_Reverse(HTest, TBin* in, TBin** out) {
    ++calls;
    auto* b = static_cast<TBin*>(MIDL_user_allocate(sizeof(TBin)));
    b->cb = in->cb;
    // An empty blob gets a null pointer, which the codec accepts for a count of 0.
    b->lpb = in->cb ? static_cast<BYTE*>(MIDL_user_allocate(in->cb)) : nullptr;
    for (ULONG i = 0; i < in->cb; ++i) b->lpb[i] = in->lpb[in->cb - 1 - i];
    *out = b;
    return 0;
}

ULONG ITest_Props(HTest, TDataArray* in, TDataArray** out) {
    ++calls;
    *out = in;  // the pool keeps the request's data until the reply is sent
    if (editProps) editProps(in);
    // Read after the hook has run, so a count changed by editProps is what gets returned.
    return in->cElements;
}

ULONG ITest_Strings(HTest, TStringArray* in, TStringArray** out) {
    ++calls;
    *out = in;
    // Tells a null list apart from an empty one, which returns 0.
    return in ? in->cElements : 0xFFFFFFFFu;
}

ULONG ITest_Sum(HTest, const BYTE* p, ULONG cb, ULONG* sum) {
    ++calls;
    ULONG s = 0;
    for (ULONG i = 0; i < cb; ++i) s += p[i];
    *sum = s;
    return 0;
}

ULONG ITest_Script(HTest ctx, ULONG what) {
    ++calls;
    return script ? script(ctx, what) : what;
}

// An exception from the callback is turned into a return value here, so the caller still gets an
// ordinary reply.
ULONG ITest_Ask(HTest, const char* q, char** answer) {
    ++calls;
    ULONG r;
    try {
        r = tc::ITestCb_Ask(nullptr, q, answer);
    } catch (const RpcException& e) {
        // The added bit separates a raised code from a returned one: code 1726 (0x6BE) becomes
        // 0x106BE.
        r = 0x10000u | e.code;
    }
    lastAsk = r;
    return r;
}

// Fills only half the buffer, so the filled count differs from the size: size 9 gives 1, 2, 3, 4
// and a count of 4.
ULONG ITest_Echo(HTest, FILETIME* ft, BYTE* buf, ULONG size, ULONG* filled) {
    ++calls;
    std::swap(ft->dwLowDateTime, ft->dwHighDateTime);
    ULONG n = size / 2;
    for (ULONG i = 0; i < n; ++i) buf[i] = static_cast<BYTE>(i + 1);
    *filled = n;
    return 0;
}

ULONG ITest_Take(HTest, const BYTE* p, ULONG cb) {
    ++calls;
    return p && cb ? p[cb - 1] : 0;
}

// The hook runs first, while the context still exists. The delete must match the type that ITest
// allocates by default.
void HTest_rundown(HTest ctx) {
    if (rundown) rundown(ctx);
    if (!makeContext) delete static_cast<std::atomic<long>*>(ctx);
}

ULONG ITestCb_Ask(RPC_BINDING_HANDLE, const char* q, char** answer) {
    if (askCallback) return askCallback(q, answer);
    std::string s = std::string("re: ") + q;
    *answer = static_cast<char*>(MIDL_user_allocate(s.size() + 1));
    std::memcpy(*answer, s.c_str(), s.size() + 1);
    return 7;
}

// The static builds the specification once, so ServeTest passes the same handle to both the
// endpoint and the registration step.
RPC_IF_HANDLE ITestServerIf() {
    static RPC_IF_HANDLE h = NTX_RPC_SERVER_IFSPEC(ITestIf, ITEST_PROCS, (&RundownThunk<HTest, HTest_rundown>));
    return h;
}

RPC_IF_HANDLE ITestClientIf() {
    static RPC_IF_HANDLE h = NTX_RPC_CLIENT_IFSPEC(ITestIf, ITEST_CALLBACKS);
    return h;
}

// Each step runs only if those before it succeeded, and the cleanup at the end runs in either
// case.
RPC_STATUS ConnectTest(HTest* ctx, RPC_IF_HANDLE clientIf) {
    *ctx = nullptr;
    RPC_CSTR str = nullptr;
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = RpcStringBindingCompose(nullptr, (RPC_CSTR) "ncalrpc", nullptr, nullptr, nullptr, &str);
    if (st == 0) st = RpcBindingFromStringBinding(str, &b);
    if (st == 0) st = RpcEpResolveBinding(b, clientIf ? clientIf : ITestClientIf());
    if (st == 0) st = RpcMgmtIsServerListening(b);
    if (st == 0) {
        RpcTryExcept {
            tc::ITest(b, ctx);
        }
        // The constant filter takes every RPC exception, turning a failed call into a status.
        RpcExcept(1) {
            st = RpcExceptionCode();
        }
        RpcEndExcept
    }
    // The binding served only to open the context; later calls pass the HTest instead.
    if (b) RpcBindingFree(&b);
    if (str) RpcStringFree(&str);
    return st;
}

RPC_STATUS ServeTest() {
    RPC_STATUS st = RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", RPC_C_PROTSEQ_MAX_REQS_DEFAULT, ITestServerIf(), nullptr);
    if (st == 0) st = RpcServerRegisterIf(ITestServerIf(), nullptr, nullptr);
    // TRUE makes the call return at once instead of blocking until the server stops listening.
    if (st == 0) st = RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
    return st;
}
