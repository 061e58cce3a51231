// The stub allocator, exceptions and the codec primitives.
#include "ntx_rpc_codec.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace ntx::rpc {

// ---------------------------------------------------------------------------
// Exceptions.
namespace {
thread_local ULONG tCode = 0;
thread_local bool tHasCode = false;
}  // namespace

ULONG CurrentExceptionCode() { return tCode; }

// Scopes nest: the constructor keeps the outer code and the destructor puts it back. With code 5
// handled inside a scope for code 14, CurrentExceptionCode gives 5 in the inner scope and 14 again
// after it.
ExceptionScope::ExceptionScope(ULONG code) : saved_(tCode), hadSaved_(tHasCode) {
    tCode = code;
    tHasCode = true;
}

ExceptionScope::~ExceptionScope() {
    tCode = saved_;
    tHasCode = hadSaved_;
}

void Raise(ULONG code) { throw RpcException{code}; }

// ---------------------------------------------------------------------------
// Stub allocator: one pool per thread.
namespace {
// Depth counts the nested RpcSmEnableAllocate calls of this thread, and blocks holds what the pool
// owns. Blocks still held when the thread ends are freed by the destructor.
struct Pool {
    int depth = 0;
    std::vector<void*> blocks;
    ~Pool() {
        for (void* b : blocks) std::free(b);
    }
};
thread_local Pool tPool;
}  // namespace

bool PoolOpen() { return tPool.depth > 0; }

// Raises instead of returning null, so the decoders need no check. With a pool open the block
// belongs to the pool, and an exception halfway through decoding leaves nothing for the caller to
// free.
void* WireAlloc(size_t size) {
    void* p = tPool.depth > 0 ? RpcSmAllocate(size, nullptr) : MIDL_user_allocate(size);
    if (!p) Raise(RPC_S_OUT_OF_MEMORY);
    return p;
}

// len excludes the terminator, and the source need not have one.
char* WireStrdup(const char* s, size_t len) {
    char* p = static_cast<char*>(WireAlloc(len + 1));
    std::memcpy(p, s, len);
    p[len] = 0;
    return p;
}

// ---------------------------------------------------------------------------
// Encoder.
namespace {
std::atomic<size_t> gMaxFrame{64u << 20};
}

size_t MaxFrameBytes() { return gMaxFrame.load(); }
void SetMaxFrameBytes(size_t bytes) { gMaxFrame.store(bytes); }

Encoder::Encoder() {
    buf_.reserve(256);
    // Leaves space in front of the payload so that PutHeader can fill in the header later without
    // moving the data.
    buf_.resize(kHeaderRoom);
}

// Descriptors put into fds() belong to the encoder and are closed here, whether or not the frame
// was sent.
Encoder::~Encoder() {
    for (int fd : fds_) ::close(fd);
}

void Encoder::checkSize(size_t more) {
    // The second test covers a sum that wraps round: a huge `more` could make the total look
    // small, but is still too large by itself.
    if (payloadSize() + more > MaxFrameBytes() || more > MaxFrameBytes()) Raise(RPC_X_BAD_STUB_DATA);
}

void Encoder::u16(uint16_t v) {
    // Low byte first whatever the machine's own order: 0x1234 goes out as 34 12.
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    raw(b, 2);
}

void Encoder::u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    raw(b, 4);
}

void Encoder::u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
}

void Encoder::raw(const void* p, size_t n) {
    if (n == 0) return;
    checkSize(n);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
}

void Encoder::string(const char* s) {
    if (!s) Raise(RPC_X_NULL_REF_POINTER);
    // The length includes the terminator: "abc" is sent as 4 and four bytes, "" as 1 and one byte.
    // A length of 0 therefore never stands for a string.
    size_t n = std::strlen(s) + 1;
    if (n > 0xFFFFFFFFu) Raise(RPC_X_BAD_STUB_DATA);
    u32(static_cast<uint32_t>(n));
    raw(s, n);
}

void Encoder::uniqueString(const char* s) {
    u8(s ? 1 : 0);
    if (s) string(s);
}

void Encoder::bytes(const void* p, size_t n) {
    if (n > 0 && !p) Raise(RPC_X_NULL_REF_POINTER);
    if (n > 0xFFFFFFFFu) Raise(RPC_X_BAD_STUB_DATA);
    u32(static_cast<uint32_t>(n));
    raw(p, n);
}

void Encoder::fileString(const char* path) {
    uniqueString(path);
    if (!path) return;
    u32(AttachFileSlot(*this, path));
}

// ---------------------------------------------------------------------------
// Decoder.
void Decoder::need(size_t n) {
    // n_ is what remains of the frame. The readers check here before they touch p_, so it cannot
    // pass the end.
    if (n > n_) Raise(RPC_X_BAD_STUB_DATA);
}

uint8_t Decoder::u8() {
    need(1);
    uint8_t v = p_[0];
    p_ += 1;
    n_ -= 1;
    return v;
}

uint16_t Decoder::u16() {
    need(2);
    uint16_t v = uint16_t(p_[0] | (p_[1] << 8));
    p_ += 2;
    n_ -= 2;
    return v;
}

uint32_t Decoder::u32() {
    need(4);
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    uint32_t v = uint32_t(p_[0]) | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16) | (uint32_t(p_[3]) << 24);
    p_ += 4;
    n_ -= 4;
    return v;
}

uint64_t Decoder::u64() {
    // Two statements fix the order of the reads. Within one expression the compiler could read the
    // high half first.
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | (hi << 32);
}

const uint8_t* Decoder::raw(size_t n) {
    need(n);
    const uint8_t* p = p_;
    p_ += n;
    n_ -= n;
    return p;
}

uint32_t Decoder::count(size_t minElemBytes) {
    uint32_t c = u32();
    if (minElemBytes == 0) minElemBytes = 1;
    // Bounds the count before the caller allocates for it. With 10 bytes left and elements of at
    // least 4, a count of 2 passes (8) and 3 raises (12).
    if (static_cast<uint64_t>(c) * minElemBytes > n_) Raise(RPC_X_BAD_STUB_DATA);
    return c;
}

char* Decoder::string() {
    uint32_t n = u32();
    if (n == 0) Raise(RPC_X_BAD_STUB_DATA);
    const uint8_t* p = raw(n);
    if (p[n - 1] != 0) Raise(RPC_X_BAD_STUB_DATA);
    return WireStrdup(reinterpret_cast<const char*>(p), n - 1);
}

char* Decoder::uniqueString() {
    uint8_t present = u8();
    if (present > 1) Raise(RPC_X_BAD_STUB_DATA);
    return present ? string() : nullptr;
}

uint8_t* Decoder::bytes(uint32_t* n) {
    // raw checks the length against the frame before WireAlloc runs, so a false length costs no
    // memory.
    uint32_t c = u32();
    const uint8_t* p = raw(c);
    *n = c;
    if (c == 0) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(WireAlloc(c));
    std::memcpy(out, p, c);
    return out;
}

char* Decoder::fileString() {
    char* s = uniqueString();
    if (!s) return nullptr;
    uint32_t slot = u32();
    return TakeFileSlot(*this, s, slot);
}

void Decoder::expectEnd() {
    if (n_ != 0) Raise(RPC_X_BAD_STUB_DATA);
}

namespace detail {
void NullRef() { Raise(RPC_X_NULL_REF_POINTER); }
void BadStub() { Raise(RPC_X_BAD_STUB_DATA); }
}  // namespace detail

}  // namespace ntx::rpc

using namespace ntx::rpc;

void RpcRaiseException(RPC_STATUS code) { Raise(static_cast<ULONG>(code)); }

RPC_STATUS RpcSmEnableAllocate() {
    ++tPool.depth;
    return RPC_S_OK;
}

RPC_STATUS RpcSmDisableAllocate() {
    if (tPool.depth <= 0) return RPC_S_INVALID_ARG;
    if (--tPool.depth == 0) {
        for (void* b : tPool.blocks) std::free(b);
        tPool.blocks.clear();
    }
    return RPC_S_OK;
}

void* RpcSmAllocate(size_t size, RPC_STATUS* status) {
    if (tPool.depth <= 0) {
        Trace("RpcSmAllocate(%zu) without an open pool", size);
        if (status) *status = RPC_S_INVALID_ARG;
        return nullptr;
    }
    // Asks for at least one byte, so that null means only a failure.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        if (status) *status = RPC_S_OUT_OF_MEMORY;
        return nullptr;
    }
    try {
        tPool.blocks.push_back(p);
    } catch (const std::bad_alloc&) {
        std::free(p);
        if (status) *status = RPC_S_OUT_OF_MEMORY;
        return nullptr;
    }
    if (status) *status = RPC_S_OK;
    return p;
}

RPC_STATUS RpcSmFree(void* p) {
    if (!p) return RPC_S_OK;
    auto& b = tPool.blocks;
    auto it = std::find(b.rbegin(), b.rend(), p);
    if (it == b.rend()) return RPC_S_INVALID_ARG;
    // base() of a reverse iterator points one past its element, so the next one's base() is the
    // element itself.
    b.erase(std::next(it).base());
    std::free(p);
    return RPC_S_OK;
}

void* MIDL_user_allocate(size_t size) {
    if (tPool.depth > 0) return RpcSmAllocate(size, nullptr);
    return std::malloc(size ? size : 1);
}

void MIDL_user_free(void* p) {
    if (tPool.depth > 0) return;  // the pool frees it
    std::free(p);
}
