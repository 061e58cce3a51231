// A test interface with the shapes of the suite's wire types: a tag list, a
// property list with a seven-arm union chosen by the tag's low 16 bits, a
// string list, a blob, file strings, a sized byte array and a callback.
#pragma once

#include "ntx_rpc_ext.h"
#include "ntx_rpc_stubs.h"

#include <atomic>
#include <cstddef>
#include <functional>

typedef void* HTest;

// A count with its bytes. A null lpb is legal only when cb is 0; Codec<TBin> checks this in both
// directions.
struct TBin {
    ULONG cb;
    BYTE* lpb;
};

// ulTag must be set together with the matching arm, since the codec reads whichever member the tag
// names. The high 16 bits travel but play no part in the choice: 0x00030006 selects arm 6, bin.
struct TData {
    ULONG ulTag;
    union {
        LONG l;
        BOOL b;
        char* sz;
        FILETIME ft;
        TBin bin;
        char* szFileName;
    } v;
};

// The one-element array marks where a run of cElements items begins, so an instance needs its
// memory sized for the real count, not by sizeof.
struct TDataArray {
    ULONG cElements;
    TData adata[1];
};

struct TStringArray {
    ULONG cElements;
    char* asz[1];
};

namespace ntx::rpc {

// Wire order is the count, a presence byte, then the bytes. A three-byte blob goes out as 3, 1 and
// its three bytes.
template <>
struct Codec<TBin> {
    static void enc(Encoder& e, const TBin& b) {
        if (b.cb > 0 && !b.lpb) Raise(RPC_X_NULL_REF_POINTER);
        e.u32(b.cb);
        // Presence is sent apart from the count, so a non-null pointer with cb 0 is written as 0,
        // 1 and no bytes.
        e.u8(b.lpb ? 1 : 0);
        if (b.lpb) e.raw(b.lpb, b.cb);
    }
    static void dec(Decoder& d, TBin& b) {
        b.cb = d.u32();
        uint8_t present = d.u8();
        // The flag must be 0 or 1, and a count above zero needs it set. Count 0 with flag 1 is
        // accepted and decodes to a null lpb.
        if (present > 1 || (b.cb > 0 && !present)) Raise(RPC_X_BAD_STUB_DATA);
        const uint8_t* p = d.raw(b.cb);
        b.lpb = nullptr;
        if (b.cb) {
            // The bytes are copied into storage of their own, so lpb does not point into the
            // decoder's data.
            b.lpb = static_cast<BYTE*>(WireAlloc(b.cb));
            std::memcpy(b.lpb, p, b.cb);
        }
    }
};

// enc and dec must keep the same cases with the same wire forms, because nothing but the tag tells
// the reader what follows it.
template <>
struct Codec<TData> {
    // The result is signed: a tag ending in 0x8001 becomes a negative arm, matches no case and
    // ends in BadTag.
    static SHORT arm(ULONG tag) { return static_cast<SHORT>(tag & 0xFFFF); }
    static void enc(Encoder& e, const TData& x) {
        e.u32(x.ulTag);
        switch (arm(x.ulTag)) {
        // Tags 1 and 2 both travel as the full 32 bits of l.
        case 1:
        case 2: e.u32(static_cast<uint32_t>(x.v.l)); break;
        case 3: e.u32(static_cast<uint32_t>(x.v.b)); break;
        case 4: e.uniqueString(x.v.sz); break;
        case 5: Codec<FILETIME>::enc(e, x.v.ft); break;
        case 6: Codec<TBin>::enc(e, x.v.bin); break;
        case 7: e.fileString(x.v.szFileName); break;
        default: BadTag();
        }
    }
    static void dec(Decoder& d, TData& x) {
        x.ulTag = d.u32();
        switch (arm(x.ulTag)) {
        case 1:
        case 2: x.v.l = static_cast<LONG>(d.u32()); break;
        case 3: x.v.b = static_cast<BOOL>(d.u32()); break;
        case 4: x.v.sz = d.uniqueString(); break;
        case 5: Codec<FILETIME>::dec(d, x.v.ft); break;
        case 6: Codec<TBin>::dec(d, x.v.bin); break;
        case 7: x.v.szFileName = d.fileString(); break;
        // Without a known arm the length of the value is unknown too, so decoding cannot skip over
        // it to the next element.
        default: BadTag();
        }
    }
};

// The offsets tell the shared template where the count and the first element lie. The element's
// own codec has to be declared before this point.
template <>
struct Codec<TDataArray>
    : ConformantCodec<TDataArray, TData, offsetof(TDataArray, cElements), offsetof(TDataArray, adata), 5> {};

template <>
struct Codec<TStringArray>
    : ConformantCodec<TStringArray, char*, offsetof(TStringArray, cElements), offsetof(TStringArray, asz), 1> {};

}  // namespace ntx::rpc

struct ITestIf {
    static constexpr const char* name = "ITest";
    static constexpr const char* uuid = "0e57f1a0-5213-11d0-912d-00805f0e723e";
    static constexpr unsigned short major = 2, minor = 1;
};

using namespace ntx::rpc;  // the parameter forms in the rows below

// Each row gives the interface, procedure number, function, return type and parameter forms in
// prototype order. Stubs and server table both expand from it, so a changed row needs the matching
// prototype changed too. Numbers are written out and may have gaps: 9 is unused. The figures in
// Bytes match parameter positions counted from the context at 0: in ITest_Sum, Bytes<2> points at
// cb, and in ITest_Echo, Bytes<3, 4> points at size and filled.
#define ITEST_PROCS(X)                                                                                      \
    X(ITestIf, 0, ITest, void, Binding, CtxOut<HTest>)                                                      \
    X(ITestIf, 1, ITest_Add, ULONG, Ctx<HTest>, In<Value<LONG>>, In<Value<LONG>>, Out<Value<LONG>>)          \
    X(ITestIf, 2, ITest_Concat, ULONG, Ctx<HTest>, In<String>, In<UniqueString>, Out<UniqueString>)         \
    X(ITestIf, 3, ITest_Reverse, ULONG, Ctx<HTest>, In<Ref<TBin>>, Out<Unique<TBin>>)                       \
    X(ITestIf, 4, ITest_Props, ULONG, Ctx<HTest>, In<Ref<TDataArray>>, Out<Unique<TDataArray>>)             \
    X(ITestIf, 5, ITest_Strings, ULONG, Ctx<HTest>, In<Unique<TStringArray>>, Out<Unique<TStringArray>>)    \
    X(ITestIf, 6, ITest_Sum, ULONG, Ctx<HTest>, In<Bytes<2>>, In<Value<ULONG>>, Out<Value<ULONG>>)           \
    X(ITestIf, 7, ITest_Script, ULONG, Ctx<HTest>, In<Value<ULONG>>)                                        \
    X(ITestIf, 8, ITest_Ask, ULONG, Ctx<HTest>, In<String>, Out<UniqueString>)                              \
    X(ITestIf, 10, ITest_Echo, ULONG, Ctx<HTest>, InOut<Value<FILETIME>>, Out<Bytes<3, 4>>, In<Value<ULONG>>, \
      Out<Value<ULONG>>)                                                                                    \
    X(ITestIf, 11, ITest_Take, ULONG, Ctx<HTest>, In<Bytes<2>>, In<Value<ULONG>>)

// Callbacks have their own numbering, so 0 here does not clash with procedure 0 above.
#define ITEST_CALLBACKS(X) X(ITestIf, 0, ITestCb_Ask, ULONG, Binding, In<String>, Out<UniqueString>)

// Managers (tests/test_managers.cpp) in the global namespace.
void ITest(RPC_BINDING_HANDLE h, HTest* ctx);
ULONG ITest_Add(HTest ctx, LONG a, LONG b, LONG* sum);
ULONG ITest_Concat(HTest ctx, const char* a, const char* b, char** out);
ULONG ITest_Reverse(HTest ctx, TBin* in, TBin** out);
ULONG ITest_Props(HTest ctx, TDataArray* in, TDataArray** out);
ULONG ITest_Strings(HTest ctx, TStringArray* in, TStringArray** out);
ULONG ITest_Sum(HTest ctx, const BYTE* p, ULONG cb, ULONG* sum);
ULONG ITest_Script(HTest ctx, ULONG what);
ULONG ITest_Ask(HTest ctx, const char* q, char** answer);
ULONG ITest_Echo(HTest ctx, FILETIME* ft, BYTE* buf, ULONG size, ULONG* filled);
ULONG ITest_Take(HTest ctx, const BYTE* p, ULONG cb);
void HTest_rundown(HTest ctx);
// The client's callback routine.
ULONG ITestCb_Ask(RPC_BINDING_HANDLE h, const char* q, char** answer);

namespace tc {
// The stubs bear the same names as the managers, and the namespace keeps them apart: tc::ITest_Add
// makes the remote call, ::ITest_Add does the work.
NTX_RPC_STUBS(ITEST_PROCS)
NTX_RPC_STUBS(ITEST_CALLBACKS)
}  // namespace tc

RPC_IF_HANDLE ITestServerIf();
RPC_IF_HANDLE ITestClientIf();

// Scripting of the managers.
namespace testhooks {
// An empty hook selects the default behaviour. Setting this one also hands over ownership:
// HTest_rundown then no longer deletes the context, so the rundown hook must free whatever needs
// freeing.
extern std::function<void*()> makeContext;             // procedure 0 (default: a new counter)
extern std::function<ULONG(HTest, ULONG)> script;      // ITest_Script
extern std::function<void(TDataArray*)> editProps;     // ITest_Props, on the reply
extern std::function<ULONG(const char*, char**)> askCallback;  // the client's routine
extern std::function<void(HTest)> rundown;             // HTest_rundown
extern std::atomic<int> calls;                         // manager calls that ran
// Either the callback's return value or, if the callback raised, 0x10000 combined with the
// exception code.
extern std::atomic<ULONG> lastAsk;                     // ITest_Ask's last result
}  // namespace testhooks

// Connects as the link library does; 0 or the failing step's code.
RPC_STATUS ConnectTest(HTest* ctx, RPC_IF_HANDLE clientIf = nullptr);
// Registers ITest, claims its endpoint and listens.
RPC_STATUS ServeTest();
