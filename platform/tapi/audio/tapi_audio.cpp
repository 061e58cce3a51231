// Client side of the line and phone wave streams (audio.sock).
#include "../ntx_tapi_ext.h"
#include "../common/wire.h"

#include "ntx_roots.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ntx::tapi::wire;

namespace ntx::tapi {

AudioStream::~AudioStream() { close(); }

// An fd_ of -1 marks a closed stream. Queue and counter are cleared as well, so a reopened stream
// starts from nothing.
void AudioStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    frames_.clear();
    consumed_ = 0;
}

// Returns 0 on success, the server's own code if it refuses, or 6 when the connection or the
// exchange fails. A stream that was already open is closed first.
unsigned AudioStream::open(Direction dir, Kind kind, unsigned index, unsigned tag, unsigned ch, unsigned rate,
                           unsigned bits) {
    close();
    std::string path = ntx::RunDir() + "/tapi/audio.sock";
    // Sequenced packets keep message boundaries, so each recv yields one whole frame and no
    // reassembly is needed.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path needs room for its terminator, so a length equal to the array is already too long.
    if (fd < 0 || path.size() >= sizeof(a.sun_path)) {
        if (fd >= 0) ::close(fd);
        return 6;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        ::close(fd);
        return 6;
    }
    Writer w(0, AOP_OPEN);
    w.u32(dir).u32(kind).u32(index).u32(tag).u32(ch).u32(rate).u32(bits);
    auto& f = w.finish();
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return 6;
    }
    fd_ = fd;
    // The first packet is the result.
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The five seconds apply to each wait. Packets other than the result are dropped and the
        // wait starts again.
        if (poll(&p, 1, 5000) <= 0) break;
        std::vector<uint8_t> buf(kMaxFrame + kHeader);
        ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        Header hd;
        if (n <= 0 || !parseHeader(buf.data(), size_t(n), &hd)) break;
        Reader r(buf.data() + kHeader, hd.len);
        if (hd.op == AOP_RESULT) {
            unsigned rc = r.u32();
            if (rc) close();
            return rc;
        }
    }
    close();
    return 6;
}

// Waits up to realMs for the first packet, then drains whatever else has arrived without blocking.
// A timeout still returns true, since a quiet stream is not a closed one.
bool AudioStream::pump(unsigned realMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, int(realMs));
    if (n <= 0) return n == 0;
    std::vector<uint8_t> buf(kMaxFrame + kHeader);
    while (true) {
        ssize_t got = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EAGAIN) return true;
        Header hd;
        // Only the descriptor is given up here; frames already queued can still be fetched with
        // read().
        if (got <= 0 || !parseHeader(buf.data(), size_t(got), &hd)) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        Reader r(buf.data() + kHeader, hd.len);
        // The server reports a running total, so it replaces the old value instead of being added.
        if (hd.op == AOP_CONSUMED) consumed_ = r.u64();
        else if (hd.op == AOP_FRAME) {
            std::string s = r.str();
            // With 1000 frames waiting, newly arrived ones are discarded and the oldest kept.
            if (frames_.size() < 1000) frames_.emplace_back(s.begin(), s.end());
        }
    }
}

// Splits the data into packets of at most 16000 bytes: 40000 go as 16000, 16000 and 8000. On
// false, earlier packets may already have been sent.
bool AudioStream::write(const void* data, size_t n) {
    if (fd_ < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n) {
        size_t k = std::min<size_t>(n, 16000);
        Writer w(0, AOP_DATA);
        w.bytes(p, k);
        auto& f = w.finish();
        if (send(fd_, f.data(), f.size(), MSG_NOSIGNAL) < 0) return false;
        p += k;
        n -= k;
    }
    return true;
}

// Takes in reports already waiting, then polls in 20 ms rounds until the total reaches atLeast. A
// realMs of 50 allows three rounds.
uint64_t AudioStream::consumed(uint64_t atLeast, unsigned realMs) {
    pump(0);
    unsigned waited = 0;
    while (consumed_ < atLeast && waited < realMs && fd_ >= 0) {
        pump(20);
        waited += 20;
    }
    return consumed_;
}

// True means the packet was sent, not that the server has acted on it.
static bool SendOp(int fd, uint32_t op) {
    if (fd < 0) return false;
    Writer w(0, op);
    auto& f = w.finish();
    return send(fd, f.data(), f.size(), MSG_NOSIGNAL) >= 0;
}

bool AudioStream::reset() { return SendOp(fd_, AOP_RESET); }
bool AudioStream::start() { return SendOp(fd_, AOP_START); }
bool AudioStream::stop() { return SendOp(fd_, AOP_STOP); }

// Hands out the oldest queued frame and waits only if none is queued. An empty result means
// nothing arrived or the stream is closed.
std::vector<uint8_t> AudioStream::read(unsigned realMs) {
    if (frames_.empty()) pump(realMs);
    if (frames_.empty()) return {};
    std::vector<uint8_t> f = std::move(frames_.front());
    frames_.erase(frames_.begin());
    return f;
}

}  // namespace ntx::tapi
