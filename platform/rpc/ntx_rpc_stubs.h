// Declaring an interface once: the client stubs, the server dispatch and the
// callback tables all come from one row per procedure.
//
//   struct IFooIf {                                  // identity
//       static constexpr const char* name = "IFoo";
//       static constexpr const char* uuid = "0f0f0f0f-....";
//       static constexpr unsigned short major = 1, minor = 0;
//   };
//   #define IFOO_PROCS(X)
//       X(IFooIf, 0, IFoo, void, Binding, CtxOut<HFoo>)
//       X(IFooIf, 1, IFoo_Add, ULONG, Ctx<HFoo>, In<Value<LONG>>, Out<Value<LONG>>)
//   #define IFOO_CALLBACKS(X)
//       X(IFooIf, 0, IFoo_Ask, ULONG, Binding, In<String>, Out<Value<ULONG>>)
//
//   namespace fooclient { NTX_RPC_STUBS(IFOO_PROCS) }        // IFoo_Add(ctx, 2, &r)
//   RPC_IF_HANDLE s = NTX_RPC_SERVER_IFSPEC(IFooIf, IFOO_PROCS, HFoo_rundown);
//   RPC_IF_HANDLE c = NTX_RPC_CLIENT_IFSPEC(IFooIf, IFOO_CALLBACKS);
//
// The server table binds the managers of the same names in the global
// namespace by address; the client stubs are function pointers in the
// namespace where NTX_RPC_STUBS expands, so the two never bind to each other.
// Callbacks use the same rows: the stub is called by a manager with its call's
// binding, and the client's callback table runs the routine of that name.
//
// Parameter forms (C type of the stub / manager in brackets):
//   Binding                     the binding, or the call's binding [RPC_BINDING_HANDLE]
//   Ctx<H>                      a context handle [H]; NULL: 1775, nothing sent
//   CtxOut<H>                   the context made by procedure 0 [H*]
//   In<Value<T>>                a 4-byte scalar or FILETIME [T]
//   Out<Value<T>>, InOut<...>   [T*]
//   In<String>                  [in,string] reference string [const char*]
//   In<UniqueString>            string or NULL [const char*]
//   Out<UniqueString>           [char**], NULL when the server set none
//   In<Ref<T>>                  reference pointer to a wire type [T*]
//   In<Unique<T>>               unique pointer [T*]
//   Out<Unique<T>>              [T**], NULL when the server set none
//   In<Bytes<I>>                bytes whose count is parameter I [const BYTE*]
//   Out<Bytes<I, J>>            a buffer of parameter I bytes of which parameter
//                               J are filled [BYTE*]
// Parameter indexes count every parameter from 0, the binding or context too.
#pragma once

#include "ntx_rpc_codec.h"

#include <functional>
#include <tuple>
#include <utility>

namespace ntx::rpc {

// ---------------------------------------------------------------------------
// What the run time offers the stubs.
class InCall;

struct Entry {
    uint32_t num;
    void* fn;
    void (*thunk)(void* fn, InCall& call, Decoder& in, Encoder& out);
};

struct InterfaceDef {
    const char* name;
    const char* uuid;
    unsigned short major;
    unsigned short minor;
    const Entry* entries;
    size_t count;
    void (*rundown)(void* value);
};

// The call a manager (or a client callback routine) is running in.
class InCall {
public:
    virtual RPC_BINDING_HANDLE handle() = 0;
    virtual void* contextValue() = 0;
    virtual void setNewContext(void* value) = 0;
protected:
    ~InCall() = default;
};

// An outgoing call: a procedure on a binding or a context, or a callback on
// the binding of a call that this thread serves.
class OutCall {
public:
    enum Kind { kBinding, kContext };
    OutCall(Kind kind, void* target, uint32_t proc);
    ~OutCall();
    Encoder& request();
    Decoder& invoke();              // sends and waits; raises failures
    void* newClientContext();       // after invoke: the context the reply made (or NULL)
    OutCall(const OutCall&) = delete;
    OutCall& operator=(const OutCall&) = delete;
    struct Impl;

private:
    Impl* impl_;
};

// ---------------------------------------------------------------------------
// Parameter forms.
struct Binding {};
template <class H> struct Ctx {};
template <class H> struct CtxOut {};
template <class P> struct In {};
template <class P> struct Out {};
template <class P> struct InOut {};
template <class T> struct Value {};
struct String {};
struct UniqueString {};
template <class T> struct Ref {};
template <class T> struct Unique {};
template <int I, int J = -1> struct Bytes {};

namespace detail {

[[noreturn]] void NullRef();
[[noreturn]] void BadStub();

inline void NotNull(const void* p) {
    if (!p) NullRef();
}

template <class P> struct PT;

// Defaults: the form sends nothing in that direction.
struct PTBase {
    template <class A> static void enc(OutCall&, Encoder&, const A&) {}
    template <class A> static void dec(OutCall&, Decoder&, const A&) {}
    template <class S> static void sdec(InCall&, Decoder&, S&) {}
    template <class S, class All> static void sprep(S&, All&) {}
    template <class S, class All> static void senc(InCall&, Encoder&, S&, All&) {}
};

template <> struct PT<Binding> : PTBase {
    using ctype = RPC_BINDING_HANDLE;
    using store = RPC_BINDING_HANDLE;
    static void pre(ctype) {}
    static void sdec(InCall& c, Decoder&, store& s) { s = c.handle(); }
    static ctype sarg(store& s) { return s; }
};

template <class H> struct PT<Ctx<H>> : PTBase {
    using ctype = H;
    using store = H;
    static void pre(ctype) {}
    static void sdec(InCall& c, Decoder&, store& s) { s = reinterpret_cast<H>(c.contextValue()); }
    static ctype sarg(store& s) { return s; }
};

template <class H> struct PT<CtxOut<H>> : PTBase {
    using ctype = H*;
    using store = H;
    static void pre(ctype p) {
        NotNull(p);
        *p = H{};
    }
    static void dec(OutCall& c, Decoder&, ctype p) { *p = reinterpret_cast<H>(c.newClientContext()); }
    static void sdec(InCall&, Decoder&, store& s) { s = H{}; }
    static ctype sarg(store& s) { return &s; }
    template <class All> static void senc(InCall& c, Encoder&, store& s, All&) {
        c.setNewContext(reinterpret_cast<void*>(s));
    }
};

template <class T> struct PT<In<Value<T>>> : PTBase {
    using ctype = T;
    using store = T;
    static void pre(ctype) {}
    static void enc(OutCall&, Encoder& e, ctype v) { Codec<T>::enc(e, v); }
    static void sdec(InCall&, Decoder& d, store& s) { Codec<T>::dec(d, s); }
    static ctype sarg(store& s) { return s; }
};

template <class T> struct PT<Out<Value<T>>> : PTBase {
    using ctype = T*;
    using store = T;
    static void pre(ctype p) { NotNull(p); }
    static void dec(OutCall&, Decoder& d, ctype p) { Codec<T>::dec(d, *p); }
    static void sdec(InCall&, Decoder&, store& s) { s = T{}; }
    static ctype sarg(store& s) { return &s; }
    template <class All> static void senc(InCall&, Encoder& e, store& s, All&) { Codec<T>::enc(e, s); }
};

template <class T> struct PT<InOut<Value<T>>> : PT<Out<Value<T>>> {
    using ctype = T*;
    using store = T;
    static void enc(OutCall&, Encoder& e, ctype p) { Codec<T>::enc(e, *p); }
    static void sdec(InCall&, Decoder& d, store& s) { Codec<T>::dec(d, s); }
};

template <> struct PT<In<String>> : PTBase {
    using ctype = const char*;
    using store = char*;
    static void pre(ctype p) { NotNull(p); }
    static void enc(OutCall&, Encoder& e, ctype p) { e.string(p); }
    static void sdec(InCall&, Decoder& d, store& s) { s = d.string(); }
    static ctype sarg(store& s) { return s; }
};

template <> struct PT<In<UniqueString>> : PTBase {
    using ctype = const char*;
    using store = char*;
    static void pre(ctype) {}
    static void enc(OutCall&, Encoder& e, ctype p) { e.uniqueString(p); }
    static void sdec(InCall&, Decoder& d, store& s) { s = d.uniqueString(); }
    static ctype sarg(store& s) { return s; }
};

template <> struct PT<Out<UniqueString>> : PTBase {
    using ctype = char**;
    using store = char*;
    static void pre(ctype p) {
        NotNull(p);
        *p = nullptr;
    }
    static void dec(OutCall&, Decoder& d, ctype p) { *p = d.uniqueString(); }
    static void sdec(InCall&, Decoder&, store& s) { s = nullptr; }
    static ctype sarg(store& s) { return &s; }
    template <class All> static void senc(InCall&, Encoder& e, store& s, All&) { e.uniqueString(s); }
};

template <class T> struct PT<In<Ref<T>>> : PTBase {
    using ctype = T*;
    using store = T*;
    static void pre(ctype p) { NotNull(p); }
    static void enc(OutCall&, Encoder& e, ctype p) { Codec<T>::enc(e, *p); }
    static void sdec(InCall&, Decoder& d, store& s) { s = DecodeNew<T>(d); }
    static ctype sarg(store& s) { return s; }
};

template <class T> struct PT<In<Unique<T>>> : PTBase {
    using ctype = T*;
    using store = T*;
    static void pre(ctype) {}
    static void enc(OutCall&, Encoder& e, ctype p) {
        e.u8(p ? 1 : 0);
        if (p) Codec<T>::enc(e, *p);
    }
    static void sdec(InCall&, Decoder& d, store& s) { s = d.u8() ? DecodeNew<T>(d) : nullptr; }
    static ctype sarg(store& s) { return s; }
};

template <class T> struct PT<Out<Unique<T>>> : PTBase {
    using ctype = T**;
    using store = T*;
    static void pre(ctype p) {
        NotNull(p);
        *p = nullptr;
    }
    static void dec(OutCall&, Decoder& d, ctype p) { *p = d.u8() ? DecodeNew<T>(d) : nullptr; }
    static void sdec(InCall&, Decoder&, store& s) { s = nullptr; }
    static ctype sarg(store& s) { return &s; }
    template <class All> static void senc(InCall&, Encoder& e, store& s, All&) {
        e.u8(s ? 1 : 0);
        if (s) Codec<T>::enc(e, *s);
    }
};

template <class V> uint64_t AsCount(const V& v) {
    if constexpr (std::is_pointer_v<V>) {
        return v ? static_cast<uint64_t>(*v) : 0;
    } else {
        return static_cast<uint64_t>(v);
    }
}

template <int I> struct PT<In<Bytes<I>>> : PTBase {
    using ctype = const BYTE*;
    struct store {
        BYTE* p;
        uint32_t n;
    };
    static void pre(ctype) {}
    template <class A> static void enc(OutCall&, Encoder& e, ctype p, const A& all) {
        uint64_t n = AsCount(std::get<I>(all));
        if (n > 0xFFFFFFFFull) Raise(RPC_S_INVALID_BOUND);
        e.bytes(p, static_cast<size_t>(n));
    }
    static void sdec(InCall&, Decoder& d, store& s) { s.p = d.bytes(&s.n); }
    template <class All> static void sprep(store& s, All& all) {
        if (AsCount(std::get<I>(all)) != s.n) BadStub();
    }
    static ctype sarg(store& s) { return s.p; }
};

template <int I, int J> struct PT<Out<Bytes<I, J>>> : PTBase {
    static_assert(J >= 0, "an [out] byte buffer names its size and its length parameters");
    using ctype = BYTE*;
    struct store {
        BYTE* p;
        uint64_t size;
    };
    static void pre(ctype) {}
    template <class A> static void dec(OutCall&, Decoder& d, ctype p, const A& all) {
        uint32_t n = d.u32();
        if (n > AsCount(std::get<I>(all))) BadStub();
        if (n) {
            NotNull(p);
            std::memcpy(p, d.raw(n), n);
        }
    }
    static void sdec(InCall&, Decoder&, store& s) { s = {nullptr, 0}; }
    template <class All> static void sprep(store& s, All& all) {
        s.size = AsCount(std::get<I>(all));
        if (s.size > MaxFrameBytes()) BadStub();
        s.p = s.size ? static_cast<BYTE*>(WireAlloc(static_cast<size_t>(s.size))) : nullptr;
        if (s.p) std::memset(s.p, 0, static_cast<size_t>(s.size));
    }
    static ctype sarg(store& s) { return s.p; }
    template <class All> static void senc(InCall&, Encoder& e, store& s, All& all) {
        uint64_t n = AsCount(std::get<J>(all));
        if (n > s.size) Raise(RPC_S_INVALID_BOUND);
        e.bytes(s.p, static_cast<size_t>(n));
    }
};

template <class P> struct IsContextTarget : std::false_type {};
template <class H> struct IsContextTarget<Ctx<H>> : std::true_type {};

template <class R> struct Result {
    static void dec(Decoder& d, R& r) { Codec<R>::dec(d, r); }
};

}  // namespace detail

// One procedure (or callback) of an interface.
template <class Iface, uint32_t N, class R, class First, class... P>
struct Proc {
    using Params = std::tuple<First, P...>;
    using Fn = R(typename detail::PT<First>::ctype, typename detail::PT<P>::ctype...);
    static constexpr uint32_t number = N;

    // The client stub (or, from a manager, the callback stub).
    static R call(typename detail::PT<First>::ctype first, typename detail::PT<P>::ctype... a) {
        auto all = std::forward_as_tuple(first, a...);
        detail::PT<First>::pre(first);
        (detail::PT<P>::pre(a), ...);
        constexpr auto kind = detail::IsContextTarget<First>::value ? OutCall::kContext : OutCall::kBinding;
        OutCall c(kind, reinterpret_cast<void*>(first), N);
        Encoder& e = c.request();
        encAll(c, e, all, std::index_sequence_for<First, P...>{});
        Decoder& d = c.invoke();
        decAll(c, d, all, std::index_sequence_for<First, P...>{});
        if constexpr (std::is_void_v<R>) {
            d.expectEnd();
        } else {
            R r{};
            Codec<R>::dec(d, r);
            d.expectEnd();
            return r;
        }
    }

    // The dispatch entry that runs `fn` for this procedure.
    static Entry serve(Fn* fn) { return Entry{N, reinterpret_cast<void*>(fn), &thunk}; }

private:
    template <class A, size_t... I>
    static void encAll(OutCall& c, Encoder& e, const A& all, std::index_sequence<I...>) {
        (encOne<std::tuple_element_t<I, Params>>(c, e, std::get<I>(all), all), ...);
    }
    template <class Form, class V, class A>
    static void encOne(OutCall& c, Encoder& e, V v, const A& all) {
        if constexpr (requires { detail::PT<Form>::enc(c, e, v, all); })
            detail::PT<Form>::enc(c, e, v, all);
        else
            detail::PT<Form>::enc(c, e, v);
    }
    template <class A, size_t... I>
    static void decAll(OutCall& c, Decoder& d, const A& all, std::index_sequence<I...>) {
        (decOne<std::tuple_element_t<I, Params>>(c, d, std::get<I>(all), all), ...);
    }
    template <class Form, class V, class A>
    static void decOne(OutCall& c, Decoder& d, V v, const A& all) {
        if constexpr (requires { detail::PT<Form>::dec(c, d, v, all); })
            detail::PT<Form>::dec(c, d, v, all);
        else
            detail::PT<Form>::dec(c, d, v);
    }

    using Stores = std::tuple<typename detail::PT<First>::store, typename detail::PT<P>::store...>;

    static void thunk(void* fnp, InCall& call, Decoder& in, Encoder& out) {
        Fn* fn = reinterpret_cast<Fn*>(fnp);
        Stores s{};
        run(fn, call, in, out, s, std::index_sequence_for<First, P...>{});
    }
    template <size_t... I>
    static void run(Fn* fn, InCall& call, Decoder& in, Encoder& out, Stores& s, std::index_sequence<I...>) {
        (detail::PT<std::tuple_element_t<I, Params>>::sdec(call, in, std::get<I>(s)), ...);
        in.expectEnd();
        auto vals = std::tie(std::get<I>(s)...);
        (detail::PT<std::tuple_element_t<I, Params>>::sprep(std::get<I>(s), vals), ...);
        if constexpr (std::is_void_v<R>) {
            fn(detail::PT<std::tuple_element_t<I, Params>>::sarg(std::get<I>(s))...);
            (detail::PT<std::tuple_element_t<I, Params>>::senc(call, out, std::get<I>(s), vals), ...);
        } else {
            R r = fn(detail::PT<std::tuple_element_t<I, Params>>::sarg(std::get<I>(s))...);
            (detail::PT<std::tuple_element_t<I, Params>>::senc(call, out, std::get<I>(s), vals), ...);
            Codec<R>::enc(out, r);
        }
    }
};

// A scriptable manager for tests: the procedure runs Fake<P>::handler
// (1745 while none is set). NTX_RPC_FAKE_IFSPEC builds a server interface
// of such managers, so a test can serve any declared interface itself.
template <class ProcT>
struct Fake;

template <class Iface, uint32_t N, class R, class First, class... P>
struct Fake<Proc<Iface, N, R, First, P...>> {
    static inline std::function<R(typename detail::PT<First>::ctype, typename detail::PT<P>::ctype...)> handler;
    static R call(typename detail::PT<First>::ctype first, typename detail::PT<P>::ctype... a) {
        if (!handler) Raise(RPC_S_PROCNUM_OUT_OF_RANGE);
        return handler(first, a...);
    }
};

// A rundown routine of any context type.
template <class H, void (*F)(H)>
void RundownThunk(void* v) {
    F(reinterpret_cast<H>(v));
}

}  // namespace ntx::rpc

// ---------------------------------------------------------------------------
// Declaration macros.
#define NTX_RPC_STUB_ROW_(Iface, Num, Name, Ret, ...)                           \
    using Name##_proc = ::ntx::rpc::Proc<Iface, Num, Ret, __VA_ARGS__>;        \
    [[maybe_unused]] inline constexpr auto* Name = &Name##_proc::call;

// Client stubs (and callback stubs) for every row of LIST, in the current namespace.
#define NTX_RPC_STUBS(LIST) LIST(NTX_RPC_STUB_ROW_)

#define NTX_RPC_ENTRY_ROW_(Iface, Num, Name, Ret, ...) \
    ::ntx::rpc::Proc<Iface, Num, Ret, __VA_ARGS__>::serve(&::Name),

// A server interface: the managers of LIST's names in the global namespace,
// and the rundown routine (NULL when the interface has no context).
#define NTX_RPC_SERVER_IFSPEC(Iface, LIST, RUNDOWN)                                              \
    ([]() -> RPC_IF_HANDLE {                                                                      \
        static const ::ntx::rpc::Entry entries[] = {LIST(NTX_RPC_ENTRY_ROW_)};                  \
        static const ::ntx::rpc::InterfaceDef def = {Iface::name, Iface::uuid, Iface::major,     \
                                                     Iface::minor, entries,                      \
                                                     sizeof entries / sizeof entries[0], RUNDOWN}; \
        return const_cast<::ntx::rpc::InterfaceDef*>(&def);                                      \
    }())

#define NTX_RPC_NO_ROWS_(X)

// A client interface with the routines of its callback LIST (NTX_RPC_NO_ROWS_ for none).
#define NTX_RPC_CLIENT_IFSPEC(Iface, LIST)                                                        \
    ([]() -> RPC_IF_HANDLE {                                                                      \
        static const ::ntx::rpc::Entry entries[] = {LIST(NTX_RPC_ENTRY_ROW_){0, nullptr, nullptr}}; \
        static const ::ntx::rpc::InterfaceDef def = {Iface::name, Iface::uuid, Iface::major,     \
                                                     Iface::minor, entries,                      \
                                                     sizeof entries / sizeof entries[0] - 1, nullptr}; \
        return const_cast<::ntx::rpc::InterfaceDef*>(&def);                                      \
    }())

#define NTX_RPC_FAKE_ROW_(Iface, Num, Name, Ret, ...)                 \
    ::ntx::rpc::Proc<Iface, Num, Ret, __VA_ARGS__>::serve(             \
        &::ntx::rpc::Fake<::ntx::rpc::Proc<Iface, Num, Ret, __VA_ARGS__>>::call),

// A server interface whose managers are Fake<...>::handler of each row.
#define NTX_RPC_FAKE_IFSPEC(Iface, LIST, RUNDOWN)                                                 \
    ([]() -> RPC_IF_HANDLE {                                                                      \
        static const ::ntx::rpc::Entry entries[] = {LIST(NTX_RPC_FAKE_ROW_)};                   \
        static const ::ntx::rpc::InterfaceDef def = {Iface::name, Iface::uuid, Iface::major,     \
                                                     Iface::minor, entries,                      \
                                                     sizeof entries / sizeof entries[0], RUNDOWN}; \
        return const_cast<::ntx::rpc::InterfaceDef*>(&def);                                      \
    }())
