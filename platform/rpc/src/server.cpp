// The server side: endpoints, registration, listening, the pool, dispatch,
// contexts and rundown.
#include "internal.h"
#include "ntx_rpc_ext.h"
#include "ntx_rpc_stubs.h"
#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace ntx::rpc {

namespace {
// Serves RPC calls from processes on the same machine over Unix sockets. A claimed endpoint's
// listener passes accepted connections to a thread pool, where a one-shot epoll event gives a
// connection to a single thread that reads it, queues its requests, runs them in order and rearms
// it. When a connection dies, the thread serving it also runs down its context. Interface and
// listening state is guarded by the notifier's mutex n.m and the pool by poolM; the two are taken
// in turn, not nested. A handshake succeeds only while the interface is claimed, registered and
// the server is listening.
constexpr size_t kMaxQueued = 10000;
// Shared by all connections, so two contexts of the process get different ids. It starts at 1
// because a reply with id 0 says that no context was opened.
std::atomic<uint64_t> gNextCtx{1};
}  // namespace

Server& TheServer() {
    // Allocated and not destroyed: the pool threads are detached and may still use the server
    // while the process runs its static destructors.
    static Server* s = new Server;
    return *s;
}

// Points at a ServerCall on the stack of handleRequest, which sets it for the length of the call
// and then puts the former value back.
thread_local ServerCall* tCurrentCall = nullptr;

ServerCall* CurrentServerCall() { return tCurrentCall; }

// ---------------------------------------------------------------------------
// Rundown records (test controls).
namespace {
// Filled by finish() after a context has run down. A multiset, because the same context value can
// run down more than once; waiters take entries out of done, while counts only grows.
struct RundownLog {
    std::mutex m;
    std::condition_variable cv;
    std::multiset<void*> done;
    std::map<void*, DWORD> counts;
};
RundownLog& rundowns() {
    static RundownLog* r = new RundownLog;
    return *r;
}
}  // namespace

// ---------------------------------------------------------------------------
// Injected transport faults (test controls).
namespace {
// One plan for the whole process: a new injection replaces the one before it.
struct FaultPlan {
    std::mutex m;
    std::string iface;
    NtxRpcFault fault = NTX_RPC_FAULT_NONE;
    unsigned left = 0;
};
FaultPlan& faults() {
    static auto* f = new FaultPlan;
    return *f;
}
// The fault due for this reply of `iface`, if any.
NtxRpcFault TakeFault(const char* iface) {
    FaultPlan& f = faults();
    std::lock_guard<std::mutex> g(f.m);
    if (f.fault == NTX_RPC_FAULT_NONE || f.iface != iface || f.left == 0) return NTX_RPC_FAULT_NONE;
    // Counts down to the reply that is hit. With left = 3 the first two replies take it to 2 and 1
    // and pass; the third takes it to 0, gets the fault and clears the plan.
    if (--f.left > 0) return NTX_RPC_FAULT_NONE;
    NtxRpcFault r = f.fault;
    f.fault = NTX_RPC_FAULT_NONE;
    return r;
}
}  // namespace

// ---------------------------------------------------------------------------
// The pool.
void Server::spawnLocked() {
    // The epoll descriptor is made with the first thread, so add() has to spawn before it
    // registers a connection. Needs poolM held.
    if (ep < 0) ep = ::epoll_create1(EPOLL_CLOEXEC);
    // Counted here and not in the new thread, so that the limits checked under poolM already
    // include a thread that has not yet run.
    ++threads;
    std::thread([this] { worker(); }).detach();
}

void Server::add(const std::shared_ptr<SConn>& c) {
    std::lock_guard<std::mutex> g(poolM);
    if (threads == 0) spawnLocked();
    // Poll ids are not reused, unlike descriptors or addresses, so an event left over from a
    // finished connection cannot be mistaken for a newer one.
    c->pollId = nextPollId++;
    polled[c->pollId] = c;
    struct epoll_event ev = {};
    // One-shot: after one event the descriptor stays silent until serve() rearms it. This keeps a
    // second thread from reading the connection or running its calls at the same time.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c->pollId;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c->fd(), &ev);
}

// Loops with poolM held except while waiting or serving. idle counts the threads inside epoll_wait
// and is changed only under the lock, so the spawn decision below sees a consistent number.
void Server::worker() {
    std::unique_lock<std::mutex> lk(poolM);
    for (;;) {
        ++idle;
        int efd = ep;
        lk.unlock();
        struct epoll_event ev;
        int n = ::epoll_wait(efd, &ev, 1, 30000);
        int e = n < 0 ? errno : 0;
        lk.lock();
        --idle;
        // An epoll failure other than an interruption ends this thread; add() starts a new one if
        // the count has fallen to 0.
        if (n < 0 && e != EINTR) {
            --threads;
            return;
        }
        if (n <= 0) {
            // Nothing came for 30 seconds, or a signal interrupted the wait: a thread beyond
            // minThreads leaves, the others wait again.
            if (threads > minThreads) {
                --threads;
                return;
            }
            continue;
        }
        auto it = polled.find(ev.data.u64);
        if (it == polled.end()) continue;
        // A reference of its own: finish() erases the map's entry while this thread is still using
        // the connection.
        auto c = it->second;
        // Keep a thread waiting for the other connections.
        if (idle == 0 && threads < maxThreads) spawnLocked();
        lk.unlock();
        serve(c);
        lk.lock();
    }
}

// A client that went away: its calls not yet started are not run.
static bool PeerGone(int fd) {
    // A zero timeout makes this a check, not a wait. POLLRDHUP also reports a peer that closed
    // only its sending side, and that counts as gone too.
    struct pollfd p = {fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void Server::serve(const std::shared_ptr<SConn>& c) {
    std::vector<Frame> frames;
    DWORD err = 0;
    bool alive = c->readSome(frames, &err);
    // Only sorts the frames: handshakes are answered here, requests go to pending and run in the
    // loop below.
    for (auto& f : frames) c->frame(std::move(f));
    if (!alive) c->closed(err);
    while (!c->dead && !c->pending.empty()) {
        if (PeerGone(c->fd())) {
            c->closed(0);
            break;
        }
        // Taken out of the queue before it runs, because a manager that calls back reads this
        // connection itself, and that can append to pending or clear it.
        Frame f = std::move(c->pending.front());
        c->pending.pop_front();
        handleRequest(c, f);
    }
    // A dead connection is not rearmed, so no other thread can pick it up while finish() tears it
    // down.
    if (c->dead) return finish(c);
    std::lock_guard<std::mutex> g(poolM);
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c->pollId;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, c->fd(), &ev);
}

// The connection ended: its context runs down (after its last call, on this
// thread), and it leaves the pool.
void Server::finish(const std::shared_ptr<SConn>& c) {
    {
        std::lock_guard<std::mutex> g(poolM);
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c->fd(), nullptr);
        polled.erase(c->pollId);
    }
    bool had = c->hasCtx;
    void* value = c->ctxValue;
    // Cleared before the rundown routine runs, so the context is handed to it once.
    c->hasCtx = false;
    if (had && c->sif->def->rundown) {
        try {
            c->sif->def->rundown(value);
        } catch (...) {
            Trace("%s: rundown raised an exception", c->sif->def->name);
        }
    }
    if (had) {
        auto& r = rundowns();
        std::lock_guard<std::mutex> g(r.m);
        r.done.insert(value);
        ++r.counts[value];
        r.cv.notify_all();
    }
    // Last on purpose: RpcServerUnregisterIf waits for conns to become empty, and by then the
    // rundown routine must have returned.
    std::lock_guard<std::mutex> g(n.m);
    c->sif->conns.erase(c);
    n.notifyLocked();
}

// Runs on the pool thread inside the manager. The connection's epoll event is not rearmed during a
// call, so this thread is its only reader and has to handle whatever arrives, not just its own
// answer.
Frame CallBack(ServerCall* call, Header h, Encoder& e) {
    SConn* c = call->conn;
    if (c->dead) Raise(RPC_S_CALL_FAILED);
    if (!c->send(h, e.buffer(), e.fds())) Raise(RPC_S_CALL_FAILED);
    const int wake = ThreadWakeFd();
    for (;;) {
        struct pollfd p[2] = {{c->fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        int r = ::poll(p, wake >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) Raise(RPC_S_CALL_FAILED);
        if (r <= 0) continue;
        // Messages sent to this thread are served during the wait; otherwise a sender waiting for
        // this thread, while the client waits for that sender, would block all three.
        if (wake >= 0 && (p[1].revents & POLLIN)) {
            uint64_t v;
            while (::read(wake, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
            }
            ServeSentMessages();
        }
        if (!p[0].revents) continue;
        std::vector<Frame> frames;
        DWORD err = 0;
        bool alive = c->readSome(frames, &err);
        std::optional<Frame> mine;
        for (auto& f : frames) {
            // Only an answer with this callback's id is taken. Other frames go through frame(), so
            // a request that comes in meanwhile is queued and runs after the current call.
            if (!mine && (f.h.type == kCallbackResponse || f.h.type == kCallbackFault) && f.h.callId == h.callId)
                mine = std::move(f);
            else
                c->frame(std::move(f));
        }
        if (!alive) c->closed(err);
        // Tested before dead, so an answer that came in the same read as the end of the connection
        // still counts.
        if (mine) return std::move(*mine);
        if (c->dead) Raise(RPC_S_CALL_FAILED);
    }
}

// ---------------------------------------------------------------------------
// Calls.
namespace {
// Guards the set of live calls, which lets AsServerCall recognise a handle without reading the
// memory it points to.
std::mutex gLiveM;
std::set<const void*>& liveCalls() {
    static auto* s = new std::set<const void*>;
    return *s;
}
}  // namespace

ServerCall::ServerCall() {
    std::lock_guard<std::mutex> g(gLiveM);
    liveCalls().insert(this);
}

ServerCall::~ServerCall() {
    std::lock_guard<std::mutex> g(gLiveM);
    liveCalls().erase(this);
    magic = 0;
}

ServerCall* AsServerCall(void* handle) {
    std::lock_guard<std::mutex> g(gLiveM);
    // The address is looked up before the cast is used, so a client binding or the handle of a
    // finished call gives null and is not dereferenced.
    return handle && liveCalls().count(handle) ? static_cast<ServerCall*>(static_cast<InCall*>(handle)) : nullptr;
}

RPC_BINDING_HANDLE ServerCall::handle() { return static_cast<InCall*>(this); }
void* ServerCall::contextValue() { return conn->ctxValue; }
void ServerCall::setNewContext(void* value) { newCtx = value; }

// A fault has no payload; the error code travels in the header's procOrStatus field.
static void SendFault(SConn& c, uint32_t callId, ULONG code) {
    Header h;
    h.type = kFault;
    h.callId = callId;
    h.procOrStatus = code;
    c.sendEmpty(h);
}

void Server::handleRequest(const std::shared_ptr<SConn>& c, Frame& f) {
    ServerIf* sif = c->sif;
    {
        std::lock_guard<std::mutex> g(n.m);
        // Checked for each request, not just at the handshake, since a bound connection outlives
        // both the end of listening and the unregistering of its interface.
        if (!listening) return SendFault(*c, f.h.callId, RPC_S_SERVER_UNAVAILABLE);
        if (!sif->registered) return SendFault(*c, f.h.callId, RPC_S_UNKNOWN_IF);
        // Raised under the same lock as the registered check. Once RpcServerUnregisterIf has
        // cleared registered, running can therefore only fall.
        ++sif->running;
    }
    // Lowers running on every way out, early returns included. It is declared before the
    // ServerCall, so that object is already destroyed when a waiter sees the count drop.
    struct Done {
        Server* s;
        ServerIf* sif;
        ~Done() {
            std::lock_guard<std::mutex> g(s->n.m);
            --sif->running;
            s->n.notifyLocked();
        }
    } done{this, sif};

    uint32_t proc = f.h.procOrStatus;
    // Procedure 0 opens the context and the others need it. A connection holds at most one: a
    // second open is refused, as is a call whose ctxId is not the one given out here.
    if (proc != 0 && (!c->hasCtx || f.h.ctxId != c->ctxId)) return SendFault(*c, f.h.callId, RPC_X_SS_CONTEXT_MISMATCH);
    if (proc == 0 && c->hasCtx) return SendFault(*c, f.h.callId, RPC_X_SS_CONTEXT_MISMATCH);
    const Entry* entry = nullptr;
    for (size_t i = 0; i < sif->def->count; ++i)
        if (sif->def->entries[i].num == proc) entry = &sif->def->entries[i];
    if (!entry || !entry->thunk) return SendFault(*c, f.h.callId, RPC_S_PROCNUM_OUT_OF_RANGE);

    RecordCall('S', sif->def->name, proc);
    ServerCall call;
    call.conn = c.get();
    call.callId = f.h.callId;
    call.frameFds = &f.fds;
    ServerCall* outer = tCurrentCall;
    tCurrentCall = &call;
    // Runs before the arguments are decoded, so a refused call does not reach the manager. The
    // current call is already set, which lets the callback ask NtxRpcInqCaller who is calling.
    if (sif->securityCallback) {
        RPC_STATUS st = sif->securityCallback(const_cast<InterfaceDef*>(sif->def), &call);
        if (st != RPC_S_OK) {
            tCurrentCall = outer;
            Trace("%s: the security callback refused a call of pid %d", sif->def->name, static_cast<int>(c->peer.pid));
            return SendFault(*c, f.h.callId, RPC_S_ACCESS_DENIED);
        }
    }

    RpcSmEnableAllocate();
    ULONG code = 0;
    Encoder out;
    out.fromServer = true;
    try {
        Decoder in(f.body.data(), f.body.size());
        in.fds = &f.fds.fds;
        in.atServer = true;
        entry->thunk(entry->fn, call, in, out);
    } catch (const RpcException& e) {
        // A raised code of 0 is replaced, because 0 means success below.
        code = e.code ? e.code : RPC_S_CALL_FAILED;
    } catch (const std::bad_alloc&) {
        code = RPC_S_OUT_OF_MEMORY;
    } catch (unsigned int v) {
        code = v;
    } catch (...) {
        Trace("%s: procedure %u raised a foreign exception", sif->def->name, proc);
        code = RPC_S_CALL_FAILED;
    }
    // Recorded before the reply is sent, so a context whose reply is lost still runs down when the
    // connection ends. An open that sets no context leaves hasCtx false, and its reply carries id
    // 0.
    if (code == 0 && proc == 0 && call.newCtx) {
        c->hasCtx = true;
        c->ctxValue = call.newCtx;
        c->ctxId = gNextCtx++;
    }
    NtxRpcFault fault = TakeFault(sif->def->name);
    if (code == 0 && fault == NTX_RPC_FAULT_CLOSE) {
        c->closed(0);
    } else if (code == 0 && fault == NTX_RPC_FAULT_DROP) {
        // nothing goes back
    } else if (code == 0) {
        Header h;
        h.type = kResponse;
        h.callId = f.h.callId;
        h.ctxId = proc == 0 ? (c->hasCtx ? c->ctxId : 0) : f.h.ctxId;
        // Keeps the header and half of the payload, rounded down: 7 payload bytes leave 24 + 3 =
        // 27.
        if (fault == NTX_RPC_FAULT_TRUNCATE) out.buffer().resize(kHeaderBytes + out.payloadSize() / 2);
        if (!c->send(h, out.buffer(), out.fds())) code = 0;  // the client is gone; rundown follows
    } else {
        SendFault(*c, f.h.callId, code);
        // After data that could not be decoded the connection is given up as well; the fault goes
        // first, while it can still be sent.
        if (code == RPC_X_BAD_STUB_DATA) c->closed(code);
    }
    // After the send, since descriptors attached to the reply have to be open when it goes out.
    call.closeFiles();
    RpcSmDisableAllocate();
    tCurrentCall = outer;
}

// ---------------------------------------------------------------------------
// Connections.
void SConn::frame(Frame&& f) {
    // Called by the thread reading the connection. The first frame must be the handshake; after it
    // only requests are accepted here, because callback answers are picked out by CallBack before
    // they get this far.
    Server& s = TheServer();
    if (!bound) {
        if (f.h.type != kBind) return protocolError("a frame before the handshake");
        uint32_t status = 0;
        try {
            Decoder d(f.body.data(), f.body.size());
            uint32_t magic = d.u32(), ver = d.u32();
            RpcSmEnableAllocate();
            std::string uuid;
            try {
                char* u = d.string();
                // Copied while the RpcSm allocation scope is still open, so that nothing later
                // depends on the decoder's string.
                uuid = u;
            } catch (...) {
                RpcSmDisableAllocate();
                throw;
            }
            RpcSmDisableAllocate();
            uint16_t major = d.u16(), minor = d.u16();
            uint8_t anyVersion = d.u8();
            if (magic != kBindMagic || ver != kWireVersion) return protocolError("a foreign handshake");
            // The peer is checked before the interface, so a refused caller gets access denied
            // whether or not the uuid it asked for is served.
            if (!PeerAllowed(peer)) {
                Trace("%s: refused a caller (pid %d, uid %u)", sif->def->name, static_cast<int>(peer.pid),
                      static_cast<unsigned>(peer.uid));
                status = RPC_S_ACCESS_DENIED;
            } else {
                std::lock_guard<std::mutex> g(s.n.m);
                // The major version must match and the client's minor may not be higher: a 2.3
                // server takes 2.1 but refuses 2.4 and 3.1. anyVersion skips this test.
                if (strcasecmp(uuid.c_str(), sif->def->uuid) != 0 || !sif->registered || !sif->claimed)
                    status = RPC_S_UNKNOWN_IF;
                else if (!anyVersion && (major != sif->def->major || minor > sif->def->minor))
                    status = RPC_S_UNKNOWN_IF;
                else if (!s.listening)
                    status = RPC_S_NOT_LISTENING;
            }
        } catch (const RpcException&) {
            return protocolError("a malformed handshake");
        }
        Header h;
        h.type = kBindAck;
        h.procOrStatus = status;
        sendEmpty(h, true);
        if (status == 0)
            bound = true;
        else
            closed(status);
        return;
    }
    switch (f.h.type) {
    case kRequest:
        // One read can yield several frames; those behind the one that ended the connection are
        // dropped.
        if (dead) return;
        // Bounds the memory one client can tie up: with 10000 calls waiting, the next one ends the
        // connection.
        if (pending.size() >= kMaxQueued) return protocolError("too many queued calls");
        pending.push_back(std::move(f));
        return;
    default:
        break;
    }
    protocolError("an unexpected frame");
}

void SConn::protocolError(const char* what) {
    Trace("%s: %s from pid %d; closing the connection (%ld)", sif->def->name, what, static_cast<int>(peer.pid),
          static_cast<long>(RPC_X_BAD_STUB_DATA));
    closed(RPC_X_BAD_STUB_DATA);
}

// Only marks the end. It can run in the middle of a call, through CallBack, so the context is left
// alone until serve() sees dead and calls finish().
void SConn::closed(DWORD) {
    dead = true;
    pending.clear();
    shutdown();
}

void IfListener::accepted(int fd) {
    auto c = std::make_shared<SConn>(fd);
    c->sif = sif;
    if (!ReadPeer(fd, &c->peer)) {
        ::close(fd);
        return;
    }
    Server& s = TheServer();
    {
        // Entered in conns before the pool sees it. In the other order a client that left at once
        // could be erased first and inserted afterwards, and an unregister would wait for it
        // forever.
        std::lock_guard<std::mutex> g(s.n.m);
        sif->conns.insert(c);
    }
    s.add(c);
}

// Closes the file descriptors the manager did not take.
void ServerCall::closeFiles() {
    for (auto& a : attached) ::close(a.second);
    attached.clear();
    // An entry with a negative descriptor holds only an error, so there is nothing to close.
    for (auto& f : files)
        if (f.second.fd >= 0) ::close(f.second.fd);
    files.clear();
}

// Needs n.m held. Creates the entry on first use, so claiming and registering may come in either
// order. Entries are not erased, which lets connections keep a plain ServerIf pointer.
ServerIf* Server::find(RPC_IF_HANDLE h) {
    auto* def = static_cast<InterfaceDef*>(h);
    auto it = ifs.find(def);
    if (it == ifs.end()) {
        auto sif = std::make_unique<ServerIf>();
        sif->def = def;
        it = ifs.emplace(def, std::move(sif)).first;
    }
    return it->second.get();
}

// The name becomes a file name in the endpoint directory. Allowing only hex digits and '-' rules
// out '/' and '.', so it cannot point outside that directory.
static bool ValidEndpointName(const char* s) {
    size_t n = std::strlen(s);
    if (n == 0 || n > 64) return false;
    for (size_t i = 0; i < n; ++i) {
        char ch = s[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') || ch == '-')) return false;
    }
    return true;
}

bool ValidEndpoint(const std::string& s) { return ValidEndpointName(s.c_str()); }

static int BindUnix(const std::string& path) {
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    int dirfd = -1;
    std::string target = path;
    // sun_path is short (108 bytes on Linux). A longer path is bound through the open directory
    // instead: "/proc/self/fd/12/" and a name of at most 64 characters come to 81.
    if (path.size() >= sizeof sa.sun_path) {
        auto slash = path.find_last_of('/');
        dirfd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return -1;
        target = "/proc/self/fd/" + std::to_string(dirfd) + path.substr(slash);
    }
    std::memcpy(sa.sun_path, target.c_str(), std::min(target.size() + 1, sizeof sa.sun_path - 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
    }
    // Set between bind and listen: until listen the socket refuses connections, so nobody connects
    // under the mode that the umask left.
    if (fd >= 0) ::chmod(path.c_str(), 0660);
    if (fd >= 0 && ::listen(fd, 128) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (dirfd >= 0) ::close(dirfd);
    return fd;
}

// Needs n.m held. The lock file, not the socket, decides who owns the endpoint. The kernel drops
// the lock when its holder exits, so a crashed server does not block the next one.
RPC_STATUS Server::claim(ServerIf* sif) {
    if (sif->claimed) return RPC_S_OK;
    if (!ValidEndpointName(sif->def->uuid)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    std::string dir = EndpointDir();
    std::string path = dir + "/" + sif->def->uuid;
    int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (lock < 0) return errno == EACCES ? RPC_S_ACCESS_DENIED : RPC_S_CALL_FAILED;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return RPC_S_DUPLICATE_ENDPOINT;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.data(), pid.size(), 0) < 0) {
        // The pid is a courtesy for tools; the lock is what counts.
    }
    ::unlink(path.c_str());
    // The old socket file had to go first, or bind would fail on the existing name. Removing it is
    // allowed only to the holder of the lock taken above.
    int fd = BindUnix(path);
    if (fd < 0) {
        RPC_STATUS st = errno == EACCES ? RPC_S_ACCESS_DENIED : RPC_S_CALL_FAILED;
        ::close(lock);
        return st;
    }
    sif->lockFd = lock;
    sif->path = path;
    sif->listener = std::make_shared<IfListener>(fd, sif);
    sif->claimed = true;
    ReactorAdd(std::static_pointer_cast<Listener>(sif->listener));
    return RPC_S_OK;
}

// Needs n.m held. The socket is unlinked before the lock is closed; the other way round, it could
// delete the socket of a process that had just taken over. The lock file itself stays in place.
void Server::release(ServerIf* sif) {
    if (!sif->claimed) return;
    ReactorRemove(std::static_pointer_cast<Listener>(sif->listener));
    sif->listener.reset();
    ::unlink(sif->path.c_str());
    ::close(sif->lockFd);
    sif->lockFd = -1;
    sif->claimed = false;
}

}  // namespace ntx::rpc

using namespace ntx::rpc;

// ---------------------------------------------------------------------------
// The server functions.
static bool IsNcalrpc(RPC_CSTR p) { return p && std::strcmp(reinterpret_cast<const char*>(p), "ncalrpc") == 0; }

RPC_STATUS RpcNetworkIsProtseqValid(RPC_CSTR protseq) {
    return IsNcalrpc(protseq) ? RPC_S_OK : RPC_S_PROTSEQ_NOT_SUPPORTED;
}

RPC_STATUS RpcServerUseProtseqIf(RPC_CSTR protseq, unsigned int, RPC_IF_HANDLE ifspec, void*) {
    if (!ifspec) return RPC_S_INVALID_ARG;
    if (!IsNcalrpc(protseq)) return RPC_S_PROTSEQ_NOT_SUPPORTED;
    Server& s = TheServer();
    std::lock_guard<std::mutex> g(s.n.m);
    return s.claim(s.find(ifspec));
}

RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE ifspec, void*, void*, unsigned int, unsigned int,
                                 RPC_IF_CALLBACK_FN securityCallback) {
    if (!ifspec) return RPC_S_INVALID_ARG;
    Server& s = TheServer();
    std::lock_guard<std::mutex> g(s.n.m);
    ServerIf* sif = s.find(ifspec);
    if (sif->registered) return RPC_S_ALREADY_REGISTERED;
    sif->registered = true;
    sif->securityCallback = securityCallback;
    return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE ifspec, void* mgrTypeUuid, void* mgrEpv) {
    return RpcServerRegisterIfEx(ifspec, mgrTypeUuid, mgrEpv, 0, RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
}

RPC_STATUS RpcServerListen(unsigned int minThreads, unsigned int maxCalls, unsigned int dontWait) {
    Server& s = TheServer();
    {
        std::lock_guard<std::mutex> g(s.n.m);
        if (s.listening) return RPC_S_ALREADY_LISTENING;
        bool any = false;
        // At least one endpoint must be claimed first; registration is not required at this point.
        for (auto& kv : s.ifs) any = any || kv.second->claimed;
        if (!any) return RPC_S_NO_PROTSEQS_REGISTERED;
        s.listening = true;
        s.n.notifyLocked();
    }
    {
        std::lock_guard<std::mutex> g(s.poolM);
        // At least one thread is kept, and the maximum is never below the minimum: (4, 2) gives 4
        // and 4, (0, 0) gives 1 and 1.
        s.minThreads = std::max(1u, minThreads);
        s.maxThreads = std::max(s.minThreads, maxCalls ? maxCalls : 1u);
    }
    if (!dontWait) return RpcMgmtWaitServerListen();
    return RPC_S_OK;
}

// Only a null binding is accepted, meaning this process. Connections stay open; their later
// requests are answered with a fault until the server listens again.
RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding) {
    if (binding) return RPC_S_WRONG_KIND_OF_BINDING;
    Server& s = TheServer();
    std::lock_guard<std::mutex> g(s.n.m);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    s.listening = false;
    s.n.notifyLocked();
    return RPC_S_OK;
}

RPC_STATUS RpcMgmtWaitServerListen() {
    Server& s = TheServer();
    std::unique_lock<std::mutex> lk(s.n.m);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    s.n.wait(lk, [&] { return !s.listening; }, INFINITE);
    return RPC_S_OK;
}

// New calls are shut out first, then the endpoint is given up. With waitForCalls it also waits for
// running calls and for every connection's rundown, so a manager of this interface must not ask
// for that: its own call keeps running above 0.
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE ifspec, void*, unsigned int waitForCalls) {
    if (!ifspec) return RPC_S_INVALID_ARG;
    Server& s = TheServer();
    std::unique_lock<std::mutex> lk(s.n.m);
    auto it = s.ifs.find(static_cast<InterfaceDef*>(ifspec));
    if (it == s.ifs.end() || !it->second->registered) return RPC_S_UNKNOWN_IF;
    ServerIf* sif = it->second.get();
    sif->registered = false;
    s.release(sif);
    // Without waiting, connections stay open and their contexts run down when they end.
    if (!waitForCalls) return RPC_S_OK;
    s.n.wait(lk, [&] { return sif->running == 0; }, INFINITE);
    // Copied so that shutdown() is called without n.m, which finish() needs in order to remove the
    // connections from the set.
    std::vector<std::shared_ptr<SConn>> conns(sif->conns.begin(), sif->conns.end());
    lk.unlock();
    for (auto& c : conns) c->shutdown();
    conns.clear();
    lk.lock();
    s.n.wait(lk, [&] { return sif->conns.empty(); }, INFINITE);
    return RPC_S_OK;
}

BOOL NtxRpcWaitRundown(void* value, DWORD timeoutMs) {
    auto& r = rundowns();
    std::unique_lock<std::mutex> lk(r.m);
    bool ok = r.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return r.done.count(value) > 0; });
    // Takes out one entry, so two rundowns of the same value satisfy two waits. NtxRpcRundownCount
    // is not affected.
    if (ok) r.done.erase(r.done.find(value));
    return ok ? TRUE : FALSE;
}

DWORD NtxRpcRundownCount(void* value) {
    auto& r = rundowns();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.counts.find(value);
    return it == r.counts.end() ? 0 : it->second;
}

RPC_STATUS NtxRpcInqCaller(RPC_BINDING_HANDLE callBinding, NtxRpcPeer* peer) {
    // A null handle means the call this thread is serving; a handle that is not a live call gives
    // RPC_S_NO_CALL_ACTIVE.
    ServerCall* c = callBinding ? AsServerCall(callBinding) : CurrentServerCall();
    if (!c) return RPC_S_NO_CALL_ACTIVE;
    if (!peer) return RPC_S_INVALID_ARG;
    *peer = c->conn->peer;
    return RPC_S_OK;
}

RPC_BINDING_HANDLE NtxRpcCurrentCall() {
    ServerCall* c = CurrentServerCall();
    return c ? c->handle() : nullptr;
}

void NtxRpcInjectFault(const char* iface, NtxRpcFault fault, unsigned nth) {
    auto& f = faults();
    std::lock_guard<std::mutex> g(f.m);
    f.iface = iface ? iface : "";
    f.fault = fault;
    // nth counts from 1, and 0 is taken as 1: the next reply.
    f.left = nth ? nth : 1;
}
