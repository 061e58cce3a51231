// The run time's marshalling primitives: little-endian, every size checked.
//
// The encoder refuses what it cannot send (a NULL reference: 1780; an
// oversized frame: 1783); the decoder checks every count and length against
// the bytes that are left in the frame before it allocates (1783). Failures
// are raised as ntx::rpc::RpcException. Decoded data is allocated from the
// thread's stub-allocator pool when one is open, else with MIDL_user_allocate.
//
// A wire type is taught to the run time by a specialisation of Codec<T>:
//   static void enc(Encoder&, const T&);
//   static void dec(Decoder&, T&);          // in place, fixed-size types
//   static T* decNew(Decoder&);             // optional: types that size themselves
#pragma once

#include "rpc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace ntx::rpc {

// Largest frame that is sent or accepted (64 MiB unless changed).
size_t MaxFrameBytes();
void SetMaxFrameBytes(size_t bytes);
// Most file strings in one frame.
constexpr size_t kMaxFilesPerFrame = 64;

// Allocation for decoded data (pool or MIDL_user_allocate); raises 14.
void* WireAlloc(size_t size);
char* WireStrdup(const char* s, size_t len);

class Encoder {
public:
    Encoder();
    void u8(uint8_t v) { buf_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void raw(const void* p, size_t n);
    // [in,string] reference string: NULL raises 1780.
    void string(const char* s);
    // Unique string: NULL allowed.
    void uniqueString(const char* s);
    // A counted byte block: u32 count, then the bytes (NULL with n > 0: 1780).
    void bytes(const void* p, size_t n);
    // A file string: a unique string plus a file slot (see ntx_rpc_ext.h).
    void fileString(const char* path);

    // Frame storage: the header's room comes first.
    std::vector<uint8_t>& buffer() { return buf_; }
    std::vector<int>& fds() { return fds_; }
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    size_t payloadSize() const { return buf_.size() - kHeaderRoom; }
    static constexpr size_t kHeaderRoom = 24;

    // Set by the run time: the side this encoder sends from.
    bool fromServer = false;

private:
    void checkSize(size_t more);
    std::vector<uint8_t> buf_;
    std::vector<int> fds_;  // owned until sent
};

class Decoder {
public:
    Decoder(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    const uint8_t* raw(size_t n);  // points into the frame
    // A count of elements, each of at least `minElemBytes` on the wire.
    uint32_t count(size_t minElemBytes);
    char* string();         // allocated copy; 1783 without the final zero
    char* uniqueString();   // NULL when absent
    // A counted byte block into allocated memory; *n receives the count.
    // A zero count gives NULL.
    uint8_t* bytes(uint32_t* n);
    char* fileString();
    size_t remaining() const { return n_; }
    void expectEnd();  // 1783 when bytes are left over

    // Set by the run time: the frame's received descriptors (owned by the call).
    std::vector<int>* fds = nullptr;
    bool atServer = false;

private:
    void need(size_t n);
    const uint8_t* p_;
    size_t n_;
};

// ---------------------------------------------------------------------------
// Codecs of the base types.
template <class T, class Enable = void>
struct Codec;

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && sizeof(T) == 4>> {
    static void enc(Encoder& e, const T& v) { e.u32(static_cast<uint32_t>(v)); }
    static void dec(Decoder& d, T& v) { v = static_cast<T>(d.u32()); }
    static constexpr size_t minBytes = 4;
};

template <>
struct Codec<FILETIME> {
    static void enc(Encoder& e, const FILETIME& v) {
        e.u32(v.dwLowDateTime);
        e.u32(v.dwHighDateTime);
    }
    static void dec(Decoder& d, FILETIME& v) {
        v.dwLowDateTime = d.u32();
        v.dwHighDateTime = d.u32();
    }
    static constexpr size_t minBytes = 8;
};

namespace detail {
template <class T, class = void>
struct HasDecNew : std::false_type {};
template <class T>
struct HasDecNew<T, std::void_t<decltype(Codec<T>::decNew(std::declval<Decoder&>()))>> : std::true_type {};
}  // namespace detail

// A new T decoded into allocated memory.
template <class T>
T* DecodeNew(Decoder& d) {
    if constexpr (detail::HasDecNew<T>::value) {
        return Codec<T>::decNew(d);
    } else {
        T* t = static_cast<T*>(WireAlloc(sizeof(T)));
        std::memset(static_cast<void*>(t), 0, sizeof(T));
        Codec<T>::dec(d, *t);
        return t;
    }
}

// Unique strings as elements of arrays.
template <>
struct Codec<char*> {
    static void enc(Encoder& e, char* const& v) { e.uniqueString(v); }
    static void dec(Decoder& d, char*& v) { v = d.uniqueString(); }
    static constexpr size_t minBytes = 1;
};

// A conformant structure: a 32-bit count at CountOff, then that many
// elements E from ArrayOff (a trailing array, declared with one element).
// Wire: u32 count, then the elements. The count is checked against the
// frame (each element takes at least MinElemBytes) before anything is
// allocated; the memory size comes from sizeof/offsetof, never from the wire.
//   template <> struct Codec<tagSTagArray>
//       : ConformantCodec<tagSTagArray, ULONG, offsetof(tagSTagArray, cElements),
//                         offsetof(tagSTagArray, aulTags), 4> {};
template <class T, class E, size_t CountOff, size_t ArrayOff, size_t MinElemBytes>
struct ConformantCodec {
    static ULONG& countOf(T& t) { return *reinterpret_cast<ULONG*>(reinterpret_cast<char*>(&t) + CountOff); }
    static E* elems(T& t) { return reinterpret_cast<E*>(reinterpret_cast<char*>(&t) + ArrayOff); }
    static void enc(Encoder& e, const T& t) {
        T& m = const_cast<T&>(t);
        ULONG n = countOf(m);
        e.u32(n);
        for (ULONG i = 0; i < n; ++i) Codec<E>::enc(e, elems(m)[i]);
    }
    static T* decNew(Decoder& d) {
        uint32_t n = d.count(MinElemBytes);
        size_t size = std::max(sizeof(T), ArrayOff + sizeof(E) * static_cast<size_t>(n));
        T* t = static_cast<T*>(WireAlloc(size));
        std::memset(static_cast<void*>(t), 0, size);
        countOf(*t) = n;
        for (uint32_t i = 0; i < n; ++i) Codec<E>::dec(d, elems(*t)[i]);
        return t;
    }
};

// A non-encapsulated union arm that does not exist for its discriminant.
[[noreturn]] inline void BadTag() { Raise(RPC_S_INVALID_TAG); }

}  // namespace ntx::rpc
