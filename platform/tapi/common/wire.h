// Frames between the telephony client library and the server.
//
// Every SOCK_SEQPACKET packet is one frame: a 12-byte header {sequence,
// opcode, payload length} and the payload, made of little-endian 32- and
// 64-bit words and length-prefixed byte strings. Requests carry a nonzero
// sequence that the response repeats; events carry sequence 0. Every length
// is checked against the bytes that are really there before it is used.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntx::tapi::wire {

constexpr uint32_t kMaxFrame = 64 * 1024;
constexpr uint32_t kHeader = 12;

enum Op : uint32_t {
    OP_RESPONSE = 1,
    OP_EVENT = 2,
    OP_LINEINIT = 10,
    OP_SHUTDOWN,
    OP_NEGOTIATE,
    OP_DEVCAPS,
    OP_OPEN,
    OP_CLOSE,
    OP_STATUSMSGS,
    OP_DEVSTATUS,
    OP_ADDRCAPS,
    OP_ADDRSTATUS,
    OP_NEWCALLS,
    OP_GETNUMRINGS,
    OP_SETNUMRINGS,
    OP_GETID,
    OP_MAKECALL,
    OP_DIAL,
    OP_ANSWER,
    OP_DROP,
    OP_DEALLOCATE,
    OP_HANDOFF,
    OP_SETPRIVILEGE,
    OP_SETMEDIAMODE,
    OP_SETCALLPARAMS,
    OP_MONITORDIGITS,
    OP_MONITORMEDIA,
    OP_GENERATEDIGITS,
    OP_CALLINFO,
    OP_CALLSTATUS,
    OP_TRANSLATE,
    OP_TRANSLATECAPS,
    OP_REGISTERREQUEST,
    OP_GETREQUEST,
    OP_REQUESTMAKECALL,
    OP_PHONEINIT,
    OP_PHONENEGOTIATE,
    OP_PHONECAPS,
    OP_PHONEOPEN,
    OP_PHONECLOSE,
    OP_PHONESTATUSMSGS,
    OP_PHONESTATUS,
    OP_PHONEGETID,
    OP_GETHOOKSWITCH,
    OP_SETHOOKSWITCH,
    OP_GETVOLUME,
    OP_SETVOLUME,
    OP_GETGAIN,
    OP_SETGAIN,
    // The line signals of a "comm/datamodem" handle (its port id comes after
    // the port name in the lineGetID answer; a server without these answers
    // LINEERR_OPERATIONUNAVAIL and gives no port id).
    OP_PORTSTATUS,  // {port} -> {MS_*_ON bits}
    OP_PORTESCAPE,  // {port, EscapeCommFunction code}
    OP_PORTCLOSE,   // {port}: the handle is gone (DTR off when it was the port's last)
    OP_LAST
};

// Audio socket frames (one connection per open stream).
enum AudioOp : uint32_t {
    AOP_OPEN = 1,      // {direction, device kind, index, format} -> AOP_RESULT
    AOP_RESULT,        // {MMSYSERR code}
    AOP_DATA,          // playback bytes (client -> server)
    AOP_CONSUMED,      // {u64 total bytes consumed} (server -> client)
    AOP_START,         // capture on
    AOP_STOP,          // capture off
    AOP_FRAME,         // captured bytes (server -> client)
    AOP_RESET,         // drop queued playback; answered with AOP_CONSUMED
};

class Writer {
public:
    Writer(uint32_t seq, uint32_t op) : buf_(kHeader) {
        put32at(0, seq);
        put32at(4, op);
    }
    Writer& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Writer& u64(uint64_t v) {
        u32(uint32_t(v));
        return u32(uint32_t(v >> 32));
    }
    Writer& bytes(const void* p, size_t n) {
        u32(uint32_t(n));
        const uint8_t* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        return *this;
    }
    Writer& str(const std::string& s) { return bytes(s.data(), s.size()); }
    // A C string argument: NULL travels as "absent" (flag 0), else flag 1 and the text.
    Writer& cstr(const char* s) {
        if (!s) return u32(0);
        u32(1);
        return bytes(s, strlen(s));
    }
    const std::vector<uint8_t>& finish() {
        put32at(8, uint32_t(buf_.size() - kHeader));
        return buf_;
    }
    size_t size() const { return buf_.size(); }

private:
    void put32at(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) buf_[at + i] = uint8_t(v >> (8 * i));
    }
    std::vector<uint8_t> buf_;
};

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    bool atEnd() const { return pos_ == n_; }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    uint64_t u64() {
        uint64_t lo = u32();
        uint64_t hi = u32();
        return lo | (hi << 32);
    }
    // A byte string of at most `limit` bytes; longer or truncated ones fail the reader.
    std::string str(size_t limit = kMaxFrame) {
        uint32_t n = u32();
        if (!ok_ || n > limit || !need(n)) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    // The counterpart of Writer::cstr; `present` tells NULL from "".
    std::string cstr(bool* present, size_t limit) {
        uint32_t flag = u32();
        if (flag > 1) ok_ = false;
        *present = flag == 1;
        return *present ? str(limit) : std::string();
    }

private:
    bool need(size_t k) {
        if (!ok_ || n_ - pos_ < k) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct Header {
    uint32_t seq = 0, op = 0, len = 0;
};

// Parses the header of a received packet of `n` bytes: false when the packet
// is shorter than a header or its length field disagrees with its size.
inline bool parseHeader(const uint8_t* p, size_t n, Header* h) {
    if (n < kHeader || n > kMaxFrame + kHeader) return false;
    Reader r(p, kHeader);
    h->seq = r.u32();
    h->op = r.u32();
    h->len = r.u32();
    return h->len == n - kHeader;
}

// A structure answer: the fixed part as the server filled it, and the
// variable fields in order, each with the byte offset of its size field
// (the offset field follows it). The client lays them out with the
// size/offset rules into the caller's buffer.
struct StructAnswer {
    std::vector<uint8_t> fixed;
    std::vector<std::pair<uint32_t, std::string>> fields;

    void put(Writer& w) const {
        w.bytes(fixed.data(), fixed.size());
        w.u32(uint32_t(fields.size()));
        for (auto& f : fields) {
            w.u32(f.first);
            w.str(f.second);
        }
    }
    bool get(Reader& r) {
        std::string f = r.str();
        fixed.assign(f.begin(), f.end());
        uint32_t n = r.u32();
        if (!r.ok() || n > 64) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t at = r.u32();
            std::string s = r.str();
            if (!r.ok() || at + 8 > fixed.size() || at % 4) return false;
            fields.emplace_back(at, std::move(s));
        }
        return r.ok() && fixed.size() >= 12;
    }
};

}  // namespace ntx::tapi::wire
