// Frames on Unix stream sockets, the I/O thread, peer checks and waits.
#include "internal.h"
#include "ntx_kernel_ext.h"
#include "ntx_roots.h"
#include "ntx_rpc_ext.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// The kernel family's waits, when the process has them. Without them the run
// time waits on its own condition variables.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
    __attribute__((weak));
// The weak functions here have a null address when nothing in the process defines them, which is
// what KernelWaits tests.
BOOL SetEvent(HANDLE h) __attribute__((weak));
BOOL CloseHandle(HANDLE h) __attribute__((weak));
DWORD NtxWaitServingSends(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms) __attribute__((weak));
int NtxThreadWakeFd() __attribute__((weak));

namespace ntx::rpc {

void Trace(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "ntx-rpc[%d]: %s\n", static_cast<int>(::getpid()), buf);
}

// ---------------------------------------------------------------------------
// Headers.
static void put32(uint8_t* p, uint32_t v) {
    // Least significant byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01,
    // and get32 puts the value back together.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
static uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Writes 24 bytes at fixed offsets: length at 0, type at 4, flags at 5, nfds at 6, callId at 8,
// procOrStatus at 12 and ctxId at 16, low half first. GetHeader reads the same offsets, so both
// must change together.
void PutHeader(uint8_t* out, const Header& h) {
    put32(out, h.length);
    out[4] = h.type;
    out[5] = h.flags;
    out[6] = uint8_t(h.nfds);
    out[7] = uint8_t(h.nfds >> 8);
    put32(out + 8, h.callId);
    put32(out + 12, h.procOrStatus);
    put32(out + 16, uint32_t(h.ctxId));
    put32(out + 20, uint32_t(h.ctxId >> 32));
}

Header GetHeader(const uint8_t* in) {
    Header h;
    h.length = get32(in);
    h.type = in[4];
    h.flags = in[5];
    h.nfds = uint16_t(in[6] | (in[7] << 8));
    h.callId = get32(in + 8);
    h.procOrStatus = get32(in + 12);
    h.ctxId = uint64_t(get32(in + 16)) | (uint64_t(get32(in + 20)) << 32);
    return h;
}

// Closes the descriptors this list still owns before taking over the other's; assigning over them
// would leak them. The self check keeps an assignment to itself from closing everything.
FdList& FdList::operator=(FdList&& o) noexcept {
    if (this != &o) {
        closeAll();
        fds = std::move(o.fds);
        taken = std::move(o.taken);
        o.fds.clear();
    }
    return *this;
}

FdList::~FdList() { closeAll(); }

// An index past the end of taken counts as not taken: with fds 7, 8, 9 and taken false, true, the
// call closes 7 and 9 and leaves 8 to whoever took it. Both vectors end empty, so a second call
// does nothing.
void FdList::closeAll() {
    for (size_t i = 0; i < fds.size(); ++i)
        if ((i >= taken.size() || !taken[i]) && fds[i] >= 0) ::close(fds[i]);
    fds.clear();
    taken.clear();
}

// ---------------------------------------------------------------------------
// Sending.
bool SendAll(int fd, const void* data, size_t n, const int* fds, size_t nfds, bool dontWait) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bool first = true;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. With
    // dontWait a full socket buffer gives false, and part of the data may already have gone out.
    int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
    while (n > 0 || (first && nfds > 0)) {
        struct iovec iov = {const_cast<uint8_t*>(p), n};
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        std::vector<uint8_t> cbuf;
        if (first && nfds > 0) {
            cbuf.assign(CMSG_SPACE(sizeof(int) * nfds), 0);
            mh.msg_control = cbuf.data();
            mh.msg_controllen = cbuf.size();
            struct cmsghdr* cm = CMSG_FIRSTHDR(&mh);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
            std::memcpy(CMSG_DATA(cm), fds, sizeof(int) * nfds);
        }
        ssize_t r = ::sendmsg(fd, &mh, flags);
        if (r < 0) {
            // Nothing was sent, so first stays true and the retry attaches the descriptors again.
            if (errno == EINTR) continue;
            return false;
        }
        // The descriptors travel with the first bytes alone; attaching them again would give the
        // peer duplicates. If 600 of 1000 bytes went out, the next round sends the last 400
        // without control data.
        first = false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

Conn::~Conn() { ::close(fd_); }

// The caller leaves kHeaderBytes free at the front of buf and puts the payload behind them. Length
// and nfds are worked out from the arguments here, whatever h held there.
bool Conn::send(Header h, std::vector<uint8_t>& buf, const std::vector<int>& fds, bool dontWait) {
    h.length = static_cast<uint32_t>(buf.size() - kHeaderBytes);
    h.nfds = static_cast<uint16_t>(fds.size());
    PutHeader(buf.data(), h);
    // Held until the whole frame is out, since SendAll may need several sendmsg calls and a second
    // sender's bytes in between would break the framing.
    std::lock_guard<std::mutex> g(wm_);
    return SendAll(fd_, buf.data(), buf.size(), fds.data(), fds.size(), dontWait);
}

bool Conn::sendEmpty(Header h, bool dontWait) {
    std::vector<uint8_t> buf(kHeaderBytes);
    return send(h, buf, {}, dontWait);
}

// Ends traffic both ways and wakes a blocked reader, but the descriptor number stays taken until
// the destructor closes it, so a thread still using fd_ cannot hit a reused number.
void Conn::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

// Reads until the socket has no more data (true) or the connection is finished (false). A
// half-read frame stays in the members for the next call. On false, *error is 0 for an end or a
// receive error and an RPC code for bad input or lack of memory; frames completed earlier in the
// call are still in out.
bool Conn::readSome(std::vector<Frame>& out, DWORD* error) {
    *error = 0;
    alignas(struct cmsghdr) uint8_t cbuf[CMSG_SPACE(sizeof(int) * (kMaxFilesPerFrame + 8))];
    for (;;) {
        uint8_t* dst;
        size_t want;
        if (!inBody_) {
            dst = hbuf_ + got_;
            want = kHeaderBytes - got_;
        } else {
            // The body grows as its bytes arrive, so a header alone cannot
            // make the peer's receiver allocate the whole announced size.
            want = std::min<size_t>(cur_.length - got_, size_t(1) << 20);
            // Grows in steps of at most 1 MiB and not past the announced length, so body_ has
            // exactly cur_.length bytes when the last one arrives. A body of 2.5 MiB that arrives
            // in full chunks takes steps of 1, 1 and 0.5 MiB.
            if (body_.size() < got_ + want) {
                try {
                    body_.resize(got_ + want);
                } catch (const std::bad_alloc&) {
                    *error = RPC_S_OUT_OF_MEMORY;
                    return false;
                }
            }
            dst = body_.data() + got_;
        }
        struct iovec iov = {dst, want};
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        ssize_t r = ::recvmsg(fd_, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return false;
        }
        // Received descriptors go into rfds_ before any check, so they have an owner that closes
        // them on the failing paths below.
        for (struct cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                size_t n = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < n; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
                    rfds_.fds.push_back(fd);
                }
            }
        }
        if (mh.msg_flags & MSG_CTRUNC) {
            *error = RPC_X_BAD_STUB_DATA;
            return false;
        }
        if (r == 0) return false;
        got_ += static_cast<size_t>(r);
        if (!inBody_) {
            if (got_ < kHeaderBytes) continue;
            cur_ = GetHeader(hbuf_);
            if (cur_.type < kBind || cur_.type > kCallbackFault || cur_.length > MaxFrameBytes() ||
                cur_.nfds > kMaxFilesPerFrame) {
                Trace("malformed frame header (type %u, %u bytes, %u descriptors); closing", cur_.type,
                      cur_.length, cur_.nfds);
                *error = RPC_X_BAD_STUB_DATA;
                return false;
            }
            body_.clear();
            got_ = 0;
            inBody_ = true;
        }
        // Tested in the same pass as the header, because a frame of length 0 is complete at once;
        // another recvmsg would ask for 0 bytes and its result of 0 would look like the peer's
        // end.
        if (inBody_ && got_ == cur_.length) {
            if (rfds_.fds.size() != cur_.nfds) {
                Trace("frame with %zu descriptors, %u announced; closing", rfds_.fds.size(), cur_.nfds);
                *error = RPC_X_BAD_STUB_DATA;
                return false;
            }
            Frame f;
            f.h = cur_;
            f.body = std::move(body_);
            f.fds = std::move(rfds_);
            f.fds.taken.assign(f.fds.fds.size(), false);
            out.push_back(std::move(f));
            body_.clear();
            got_ = 0;
            inBody_ = false;
        }
    }
}

// ---------------------------------------------------------------------------
// The I/O thread: accepts on the listening sockets.
namespace {

// Epoll events carry a number instead of a pointer, so an event for a listener removed meanwhile
// finds no entry and is dropped. The mutex m guards nextId and both maps, which hold the same
// pairs in opposite directions.
struct Reactor {
    std::mutex m;
    int ep = -1;
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<Listener>> listeners;
    std::map<Listener*, uint64_t> listenerIds;

    void start() {
        ep = ::epoll_create1(EPOLL_CLOEXEC);
        std::thread([this] { run(); }).detach();
    }

    void run() {
        struct epoll_event evs[64];
        for (;;) {
            int n = ::epoll_wait(ep, evs, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                Trace("epoll_wait failed: %s", std::strerror(errno));
                return;
            }
            for (int i = 0; i < n; ++i) handle(evs[i].data.u64);
        }
    }

    // Copies the shared_ptr under the lock and accepts without it, so ReactorRemove can run
    // meanwhile and the listener still lives until this call returns.
    void handle(uint64_t id) {
        std::shared_ptr<Listener> l;
        {
            std::lock_guard<std::mutex> g(m);
            auto jt = listeners.find(id);
            if (jt != listeners.end()) l = jt->second;
        }
        if (!l) return;
        // Drains the backlog until accept4 fails. The listening socket must be non-blocking, which
        // ReactorAdd sees to, or this one thread would block here and starve the other listeners.
        for (;;) {
            int fd = ::accept4(l->fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                l->accepted(fd);
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: let the pending connection wait instead of spinning.
                Trace("accept failed: %s", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
        }
    }
};

Reactor& reactor() {
    static Reactor* r = [] {
        auto* x = new Reactor;
        x->start();
        return x;
    }();
    return *r;
}

}  // namespace

void ReactorAdd(const std::shared_ptr<Listener>& l) {
    Reactor& r = reactor();
    // Held over the map entries and the epoll registration, so an event that fires at once waits
    // in handle until the maps are complete.
    std::lock_guard<std::mutex> g(r.m);
    uint64_t id = r.nextId++;
    r.listeners[id] = l;
    r.listenerIds[l.get()] = id;
    int fl = ::fcntl(l->fd(), F_GETFL);
    ::fcntl(l->fd(), F_SETFL, fl | O_NONBLOCK);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    ::epoll_ctl(r.ep, EPOLL_CTL_ADD, l->fd(), &ev);
}

void ReactorRemove(const std::shared_ptr<Listener>& l) {
    Reactor& r = reactor();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.listenerIds.find(l.get());
    if (it == r.listenerIds.end()) return;
    ::epoll_ctl(r.ep, EPOLL_CTL_DEL, l->fd(), nullptr);
    r.listeners.erase(it->second);
    r.listenerIds.erase(it);
}

// ---------------------------------------------------------------------------
// The call recorder.
namespace {
std::atomic<bool> gRecording{false};
std::mutex gRecordM;
std::vector<NtxRpcCallRecord>& records() {
    static auto* r = new std::vector<NtxRpcCallRecord>;
    return *r;
}
}  // namespace

void RecordCall(char side, const char* iface, unsigned proc) {
    if (!gRecording.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> g(gRecordM);
    records().push_back({side, iface ? iface : "", proc});
}

// ---------------------------------------------------------------------------
// Waits.
static bool KernelWaits() {
    static const bool off = std::getenv("NTX_RPC_PLAIN_WAITS") != nullptr;
    if (off) return false;
    return &CreateEvent != nullptr && &SetEvent != nullptr && &CloseHandle != nullptr &&
           &NtxWaitServingSends != nullptr;
}

int ThreadWakeFd() { return KernelWaits() && &NtxThreadWakeFd != nullptr ? NtxThreadWakeFd() : -1; }

void ServeSentMessages() {
    if (KernelWaits()) NtxWaitServingSends(0, nullptr, FALSE, 0);
}

// The caller holds the mutex it passes to wait, as cvWaiters_ and events_ have no lock of their
// own. Both kinds of waiter are woken, since threads with and without an event may wait at the
// same time.
void Notifier::notifyLocked() {
    if (cvWaiters_) cv_.notify_all();
    for (HANDLE e : events_) SetEvent(e);
}

// Checks pred with lk held and returns with lk held: true once pred holds, false when the time ran
// out first. Threads without an event of their own use cv_.
bool Notifier::wait(std::unique_lock<std::mutex>& lk, const std::function<bool()>& pred, DWORD timeoutMs) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    // One auto-reset event per thread, kept for the thread's life; a wait
    // that ends leaves it clear (a late signal only costs a spurious wake).
    struct ThreadEvent {
        HANDLE h = nullptr;
        ~ThreadEvent() {
            if (h) CloseHandle(h);
        }
    };
    thread_local ThreadEvent tEvent;
    if (!tEvent.h && KernelWaits()) tEvent.h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE ev = tEvent.h;
    if (!ev) {
        ++cvWaiters_;
        bool ok = true;
        if (timeoutMs == INFINITE)
            cv_.wait(lk, pred);
        else
            ok = cv_.wait_until(lk, deadline, pred);
        --cvWaiters_;
        return ok;
    }
    // Registered before pred is first checked and while lk is held. A notify that comes after
    // unlock but before the wait sets the event, so the wait returns at once instead of missing
    // it.
    events_.push_back(ev);
    bool ok = true;
    while (!pred()) {
        DWORD ms = INFINITE;
        if (timeoutMs != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                ok = pred();
                break;
            }
            ms = static_cast<DWORD>(left);
        }
        lk.unlock();
        NtxWaitServingSends(1, &ev, FALSE, ms);
        lk.lock();
    }
    for (auto it = events_.begin(); it != events_.end(); ++it)
        if (*it == ev) {
            events_.erase(it);
            break;
        }
    return ok;
}

// ---------------------------------------------------------------------------
// Public pieces.
std::string EndpointDir() {
    std::string dir = ntx::RunDir() + "/rpc";
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        // Mode 02770 admits owner and group, and its setgid bit makes new files take the folder's
        // group. An existing folder is left as it is.
        ntx::MakeDirs(dir, 02770);
        long gid = ntx::SuiteGroupId();
        if (gid >= 0 && ::chown(dir.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0)
            ::chmod(dir.c_str(), 02770);
    }
    return dir;
}

bool ReadPeer(int fd, NtxRpcPeer* peer) {
    struct ucred uc;
    socklen_t len = sizeof uc;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0) return false;
    peer->pid = uc.pid;
    peer->uid = uc.uid;
    peer->gid = uc.gid;
    peer->groups.clear();
    std::vector<gid_t> g(64);
    for (int tries = 0; tries < 4; ++tries) {
        len = static_cast<socklen_t>(g.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, g.data(), &len) == 0) {
            g.resize(len / sizeof(gid_t));
            peer->groups = g;
            return true;
        }
        // ERANGE means the array was too small and len now holds the bytes needed. For 100 groups
        // that is 400 bytes, so the next try has room for 116.
        if (errno != ERANGE) return false;
        g.resize(len / sizeof(gid_t) + 16);
    }
    return false;
}

bool PeerAllowed(const NtxRpcPeer& peer) {
    if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
    long suite = ntx::SuiteGroupId();
    if (suite < 0) return false;
    if (peer.gid == static_cast<gid_t>(suite)) return true;
    for (gid_t g : peer.groups)
        if (g == static_cast<gid_t>(suite)) return true;
    return false;
}

int ConnectUnix(const std::string& path, int timeoutMs) {
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    int dirfd = -1;
    std::string target = path;
    // sun_path must hold the path and its terminating zero. A longer path is reached through an
    // open descriptor of its folder, as in /proc/self/fd/7/name, and is refused with ENAMETOOLONG
    // if even that does not fit.
    if (path.size() >= sizeof sa.sun_path) {
        auto slash = path.find_last_of('/');
        dirfd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return -1;
        target = "/proc/self/fd/" + std::to_string(dirfd) + path.substr(slash);
        if (target.size() >= sizeof sa.sun_path) {
            ::close(dirfd);
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    std::memcpy(sa.sun_path, target.c_str(), target.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (dirfd >= 0) ::close(dirfd);
        return -1;
    }
    int r = ::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    int saved = errno;
    if (dirfd >= 0) ::close(dirfd);
    if (r != 0 && (saved == EAGAIN || saved == EINPROGRESS)) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (::poll(&pfd, 1, timeoutMs) != 1) {
            ::close(fd);
            errno = ECONNREFUSED;
            return -1;
        }
        socklen_t len = sizeof saved;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &saved, &len);
        r = saved ? -1 : 0;
    }
    if (r != 0) {
        ::close(fd);
        errno = saved;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace ntx::rpc

void NtxRpcRecordCalls(BOOL on) {
    std::lock_guard<std::mutex> g(ntx::rpc::gRecordM);
    // Turning the recorder on starts an empty list; turning it off keeps the list for
    // NtxRpcRecordedCalls.
    if (on) ntx::rpc::records().clear();
    ntx::rpc::gRecording = on != FALSE;
}

std::vector<NtxRpcCallRecord> NtxRpcRecordedCalls() {
    std::lock_guard<std::mutex> g(ntx::rpc::gRecordM);
    return ntx::rpc::records();
}
