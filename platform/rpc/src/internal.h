// Internals shared by the run time's sources.
#pragma once

#include "ntx_rpc_codec.h"

#include <unistd.h>

namespace ntx::rpc {

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool PoolOpen();

// File strings: the slot value that travels after the path, and its uptake.
// A slot below kSlotError is an index into the frame's descriptors; kSlotError
// | code carries the sender's Win32 error; kSlotNone a bare path.
constexpr uint32_t kSlotNone = 0xFFFFFFFFu;
constexpr uint32_t kSlotError = 0x80000000u;
uint32_t AttachFileSlot(Encoder& e, const char* path);
char* TakeFileSlot(Decoder& d, char* str, uint32_t slot);

}  // namespace ntx::rpc

#include "windows.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ntx::rpc {

// ---------------------------------------------------------------------------
// Frames.
enum FrameType : uint8_t {
    kBind = 1,
    kBindAck = 2,
    kRequest = 3,
    kResponse = 4,
    kFault = 5,
    kCallbackRequest = 6,
    kCallbackResponse = 7,
    kCallbackFault = 8,
};

constexpr size_t kHeaderBytes = 24;
constexpr uint32_t kBindMagic = 0x4E545852u;  // "RXTN"
constexpr uint32_t kWireVersion = 1;

struct Header {
    uint32_t length = 0;  // payload bytes after the header
    uint8_t type = 0;
    uint8_t flags = 0;
    uint16_t nfds = 0;
    uint32_t callId = 0;
    uint32_t procOrStatus = 0;
    uint64_t ctxId = 0;
};

void PutHeader(uint8_t* out, const Header& h);
Header GetHeader(const uint8_t* in);

// Descriptors received with a frame; closed unless taken.
struct FdList {
    std::vector<int> fds;
    std::vector<bool> taken;
    FdList() = default;
    FdList(FdList&& o) noexcept : fds(std::move(o.fds)), taken(std::move(o.taken)) { o.fds.clear(); }
    FdList& operator=(FdList&& o) noexcept;
    ~FdList();
    void closeAll();
};

struct Frame {
    Header h;
    std::vector<uint8_t> body;
    FdList fds;
};

// ---------------------------------------------------------------------------
// A connection: frames out under a write lock, frames in by whichever thread
// currently reads it (a server pool thread, or a waiting caller).
class Conn : public std::enable_shared_from_this<Conn> {
public:
    explicit Conn(int fd) : fd_(fd) {}
    virtual ~Conn();
    int fd() const { return fd_; }
    // Sends a frame whose payload follows kHeaderBytes of room in `buf`.
    bool send(Header h, std::vector<uint8_t>& buf, const std::vector<int>& fds, bool dontWait = false);
    // Sends a frame with no payload.
    bool sendEmpty(Header h, bool dontWait = false);
    // Ends the connection: its reader sees the end and calls closed().
    void shutdown();

    // Called by the reading thread.
    virtual void frame(Frame&& f) = 0;
    virtual void closed(DWORD why) = 0;  // 0: the peer went away; else a protocol error code

    // Reads what is there without blocking; complete frames go to `out`.
    // FALSE when the connection ended (*error: 0, or the protocol error).
    bool readSome(std::vector<Frame>& out, DWORD* error);

private:
    int fd_;
    std::mutex wm_;
    uint8_t hbuf_[kHeaderBytes];
    size_t got_ = 0;
    bool inBody_ = false;
    Header cur_;
    std::vector<uint8_t> body_;
    FdList rfds_;
};

// A listening socket served by the I/O thread.
class Listener {
public:
    explicit Listener(int fd) : fd_(fd) {}
    virtual ~Listener() { ::close(fd_); }
    int fd() const { return fd_; }
    virtual void accepted(int fd) = 0;

private:
    int fd_;
};

// The process's I/O thread (epoll) that accepts connections.
void ReactorAdd(const std::shared_ptr<Listener>& l);
void ReactorRemove(const std::shared_ptr<Listener>& l);

// ---------------------------------------------------------------------------
// Waiting that serves the messages sent to the waiting thread when the win32
// kernel offers it. Every wait of the run time goes through here.
class Notifier {
public:
    std::mutex m;
    // Under m: wakes every waiter.
    void notifyLocked();
    // Under m (held by lk): waits until pred() or `timeoutMs` (INFINITE: none)
    // elapsed. Returns pred().
    bool wait(std::unique_lock<std::mutex>& lk, const std::function<bool()>& pred, DWORD timeoutMs);

private:
    std::condition_variable cv_;
    int cvWaiters_ = 0;
    std::vector<HANDLE> events_;
};

// Appends to the call record when it is on.
void RecordCall(char side, const char* iface, unsigned proc);

// The calling thread's wake-up descriptor (readable when a message is sent
// to it), or -1 without the kernel family; and the serving of those messages.
int ThreadWakeFd();
void ServeSentMessages();

}  // namespace ntx::rpc
