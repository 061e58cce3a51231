// The client side: string bindings, connecting with the handshake, calls,
// callbacks run on the waiting thread, and client contexts.
#include "internal.h"
#include "ntx_roots.h"
#include "ntx_rpc_ext.h"
#include "ntx_rpc_stubs.h"
#include "server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

namespace ntx::rpc {

namespace {

// These limits hold whatever RPC_C_OPT_CALL_TIMEOUT says: a call's own time-out starts only once
// its request is sent.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kHandshakeTimeoutMs = 5000;

// The mailbox of one waiting call. CConn::slots points into the call's Impl, which must take the
// entry out before it is destroyed. Where both mutexes are needed, the connection's is locked
// first and n.m second.
struct Slot {
    Notifier n;
    std::deque<Frame> inbox;
    bool broken = false;
    bool kick = false;  // the connection's reader left: take over if still waiting
    DWORD code = RPC_S_CALL_FAILED;
};

// Several threads can wait on one connection, for instance through a shared context. m guards the
// slots and the state below, and callId decides which call gets a frame.
class CConn : public Conn {
public:
    using Conn::Conn;
    const InterfaceDef* ifspec = nullptr;
    std::mutex m;
    std::map<uint32_t, Slot*> slots;
    bool dead = false;
    DWORD deadCode = RPC_S_CALL_FAILED;
    uint32_t nextCallId = 0;
    // The connection is read by one of the threads waiting on it at a time
    // (no I/O thread between the socket and the caller).
    bool reading = false;

    void releaseReader() {
        std::lock_guard<std::mutex> g(m);
        reading = false;
        // Every waiting call is kicked, since whichever wakes first can become the next reader.
        // Without this they would sleep on while nobody read the socket.
        for (auto& kv : slots) {
            std::lock_guard<std::mutex> g2(kv.second->n.m);
            kv.second->kick = true;
            kv.second->n.notifyLocked();
        }
    }

    void frame(Frame&& f) override {
        std::lock_guard<std::mutex> g(m);
        if (f.h.type == kResponse || f.h.type == kFault || f.h.type == kCallbackRequest) {
            // A callback request carries the id of the call it belongs to, so it lands in the same
            // inbox as that call's response and is run by the thread waiting there.
            auto it = slots.find(f.h.callId);
            if (it != slots.end()) {
                Slot* s = it->second;
                std::lock_guard<std::mutex> g2(s->n.m);
                s->inbox.push_back(std::move(f));
                s->n.notifyLocked();
                return;
            }
        }
        Trace("%s: an unexpected frame (type %u) from the server; closing", ifspec ? ifspec->name : "?", f.h.type);
        // Set before the shutdown so that closed() passes this code to the waiting calls, unless
        // it is given a reason of its own.
        deadCode = RPC_X_BAD_STUB_DATA;
        shutdown();
    }

    void closed(DWORD why) override {
        std::lock_guard<std::mutex> g(m);
        // The first reason stays: after kill() has set a code, the closing that follows does not
        // replace it.
        if (!dead && why) deadCode = why;
        dead = true;
        for (auto& kv : slots) {
            std::lock_guard<std::mutex> g2(kv.second->n.m);
            kv.second->broken = true;
            kv.second->code = deadCode;
            kv.second->n.notifyLocked();
        }
    }

    // Marks the connection dead at once (a time-out, a destroyed context).
    void kill(DWORD code) {
        {
            std::lock_guard<std::mutex> g(m);
            // Only the connection's state changes here. Marking the slots broken and waking their
            // threads is the work of closed().
            if (!dead) deadCode = code;
            dead = true;
        }
        shutdown();
    }
};

// magic tells a binding from the other kinds of handle passed through the same pointer type; see
// AsBinding.
struct BindingObj {
    static constexpr uint32_t kMagic = 0x42494E44u;
    uint32_t magic = kMagic;
    std::string objUuid, protseq, netAddr, endpoint, options;
    const InterfaceDef* ifspec = nullptr;
    std::shared_ptr<CConn> conn;  // kept from RpcMgmtIsServerListening
    // 0 means wait without limit.
    DWORD timeoutMs = 0;
    ~BindingObj() {
        magic = 0;
        if (conn) conn->kill(RPC_S_SERVER_UNAVAILABLE);
    }
};

// Holds its own share of the connection and the server's id for the context, which each later
// request sends in its header.
struct ClientCtx {
    static constexpr uint32_t kMagic = 0x43435458u;
    uint32_t magic = kMagic;
    std::shared_ptr<CConn> conn;
    uint64_t id = 0;
    DWORD timeoutMs = 0;
    ~ClientCtx() { magic = 0; }
};

// The binding a client callback routine is given.
class ClientCbCall final : public InCall {
public:
    static constexpr uint32_t kMagic = 0x43424B43u;
    uint32_t magic = kMagic;
    RPC_BINDING_HANDLE handle() override { return this; }
    // A client callback has no server context, so there is no value to give and a new one is
    // dropped.
    void* contextValue() override { return nullptr; }
    void setNewContext(void*) override {}
};

// The contexts with a call under way on this thread. A callback or a message served during the
// wait could call on the same context again; the OutCall constructor looks here and refuses.
thread_local std::vector<ClientCtx*> tInCall;

BindingObj* AsBinding(void* p) {
    auto* b = static_cast<BindingObj*>(p);
    return b && b->magic == BindingObj::kMagic ? b : nullptr;
}

// The time-out covers the whole read, not each piece: a peer sending one byte at a time does not
// extend it. False means time-out, error or a closed connection.
bool ReadExact(int fd, void* buf, size_t n, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // poll can report data that is gone by the time of the read. Not blocking here turns that
        // into EAGAIN and another turn under the deadline.
        ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Connects to the binding's endpoint and runs the handshake.
RPC_STATUS Connect(BindingObj* b, std::shared_ptr<CConn>* out) {
    if (b->endpoint.empty()) return RPC_S_NO_ENDPOINT_FOUND;
    if (!ValidEndpoint(b->endpoint)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    std::string path = ntx::RunDir() + "/rpc/" + b->endpoint;
    int fd = ConnectUnix(path, kConnectTimeoutMs);
    // errno is still the one left by ConnectUnix, so nothing that could change it may come
    // between.
    if (fd < 0) return errno == EACCES || errno == EPERM ? RPC_S_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE;
    NtxRpcPeer peer;
    // The peer is checked before a single byte is sent to it.
    if (!ReadPeer(fd, &peer) || !PeerAllowed(peer)) {
        Trace("endpoint %s is served by a foreign process (pid %d, uid %u); refused", b->endpoint.c_str(),
              static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
        ::close(fd);
        return RPC_S_ACCESS_DENIED;
    }
    Encoder e;
    e.u32(kBindMagic);
    e.u32(kWireVersion);
    // A binding not yet resolved to an interface sends its endpoint name, version 0.0 and a final
    // 1. A resolved one sends the uuid, its version and 0.
    e.string(b->ifspec ? b->ifspec->uuid : b->endpoint.c_str());
    e.u16(b->ifspec ? b->ifspec->major : 0);
    e.u16(b->ifspec ? b->ifspec->minor : 0);
    e.u8(b->ifspec ? 0 : 1);
    Header h;
    h.type = kBind;
    h.length = static_cast<uint32_t>(e.payloadSize());
    // Fills the room the Encoder constructor left, so header and payload go out as one buffer.
    PutHeader(e.buffer().data(), h);
    uint8_t ack[kHeaderBytes];
    if (!SendAll(fd, e.buffer().data(), e.buffer().size(), nullptr, 0, false) ||
        !ReadExact(fd, ack, sizeof ack, kHandshakeTimeoutMs)) {
        ::close(fd);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    Header a = GetHeader(ack);
    // The acknowledgement is a bare header. Payload or descriptors announced in it would be left
    // unread, so they count as a malformed answer.
    if (a.type != kBindAck || a.length != 0 || a.nfds != 0) {
        ::close(fd);
        return RPC_X_BAD_STUB_DATA;
    }
    // A refusal by the server comes back to the caller as its own status code.
    if (a.procOrStatus != 0) {
        ::close(fd);
        return static_cast<RPC_STATUS>(a.procOrStatus);
    }
    auto c = std::make_shared<CConn>(fd);
    c->ifspec = b->ifspec;
    *out = c;
    return RPC_S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Outgoing calls.
struct OutCall::Impl {
    Kind kind;
    uint32_t proc;
    ServerCall* serverCall = nullptr;
    BindingObj* binding = nullptr;
    ClientCtx* ctx = nullptr;
    uint64_t ctxId = 0;
    std::shared_ptr<CConn> conn;
    Encoder enc;
    Frame reply;
    std::optional<Decoder> dec;
    DWORD timeoutMs = 0;
    bool pushedInCall = false;
    bool madeContext = false;
    Slot slot;
    uint32_t callId = 0;
    bool registered = false;

    // The slot is taken off the connection first, because frame() would otherwise write into a
    // destroyed object. The lock ends with that block, which matters since kill() locks the same
    // mutex.
    ~Impl() {
        if (registered) {
            std::lock_guard<std::mutex> g(conn->m);
            conn->slots.erase(callId);
        }
        // Calls on one thread nest, so the last entry is the one this call pushed.
        if (pushedInCall) tInCall.pop_back();
        // A connection made for a binding serves one call and ends with it, unless
        // newClientContext has handed it to a context.
        if (binding && conn && !madeContext) conn->kill(RPC_S_SERVER_UNAVAILABLE);
    }

    void runCallback(Frame& f);
    void invokeCallback();
    void invokeClient();
    bool readUntilMine(const std::function<DWORD()>& left);
};

// For kContext the target is a ClientCtx. Otherwise it is a server call, which makes this a
// callback to the client, or a client binding.
OutCall::OutCall(Kind kind, void* target, uint32_t proc) : impl_(new Impl) {
    impl_->kind = kind;
    impl_->proc = proc;
    try {
        if (kind == kContext) {
            if (!target) Raise(RPC_X_SS_IN_NULL_CONTEXT);
            auto* c = static_cast<ClientCtx*>(target);
            if (c->magic != ClientCtx::kMagic) Raise(RPC_X_SS_CONTEXT_MISMATCH);
            if (std::find(tInCall.begin(), tInCall.end(), c) != tInCall.end()) Raise(RPC_S_CALL_FAILED_DNE);
            impl_->ctx = c;
            impl_->ctxId = c->id;
            impl_->conn = c->conn;
            impl_->timeoutMs = c->timeoutMs;
            // Pushed before the flag is set: if push_back throws, the destructor must not pop the
            // entry of an outer call.
            tInCall.push_back(c);
            impl_->pushedInCall = true;
        } else {
            // A callback stub given no binding calls back on the call this thread serves.
            if (!target) target = CurrentServerCall();
            if (!target) Raise(RPC_S_INVALID_BINDING);
            if (ServerCall* sc = AsServerCall(target)) {
                impl_->serverCall = sc;
                // Tells AttachFileSlot to use descriptors given to NtxRpcAttachFile instead of
                // opening the path.
                impl_->enc.fromServer = true;
            } else if (BindingObj* b = AsBinding(target)) {
                impl_->binding = b;
                impl_->timeoutMs = b->timeoutMs;
            } else {
                Raise(RPC_S_INVALID_BINDING);
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the Impl is freed
        // here.
        delete impl_;
        throw;
    }
}

OutCall::~OutCall() { delete impl_; }

Encoder& OutCall::request() { return impl_->enc; }

// Makes sense only after invoke(), which fills in the reply. Null means that the call did not go
// through a binding or that the server returned no context (id 0).
void* OutCall::newClientContext() {
    Impl& i = *impl_;
    if (!i.binding || i.reply.h.ctxId == 0) return nullptr;
    auto* c = new ClientCtx;
    c->conn = i.conn;
    c->id = i.reply.h.ctxId;
    c->timeoutMs = i.timeoutMs;
    i.madeContext = true;
    return c;
}

// The decoder returned reads directly from the stored reply, so it is valid only as long as this
// OutCall. Failures, local or sent by the server, are raised as RpcException.
Decoder& OutCall::invoke() {
    if (impl_->enc.fds().size() > kMaxFilesPerFrame) Raise(RPC_S_INVALID_ARG);
    if (impl_->serverCall)
        impl_->invokeCallback();
    else
        impl_->invokeClient();
    impl_->dec.emplace(impl_->reply.body.data(), impl_->reply.body.size());
    impl_->dec->fds = &impl_->reply.fds.fds;
    impl_->dec->atServer = impl_->serverCall != nullptr;
    return *impl_->dec;
}

void OutCall::Impl::invokeCallback() {
    // A callback can be made only by the thread that is serving the call.
    if (CurrentServerCall() != serverCall) Raise(RPC_S_NO_CALL_ACTIVE);
    Header h;
    h.type = kCallbackRequest;
    // The id of the outer call, by which the client finds the thread waiting for it.
    h.callId = serverCall->callId;
    h.procOrStatus = proc;
    RecordCall('b', serverCall->conn->sif->def->name, proc);
    reply = CallBack(serverCall, h, enc);
    // A fault without a code still has to raise an error, so 0 becomes RPC_S_CALL_FAILED.
    if (reply.h.type == kCallbackFault) Raise(reply.h.procOrStatus ? reply.h.procOrStatus : RPC_S_CALL_FAILED);
}

void OutCall::Impl::invokeClient() {
    if (binding) {
        if (binding->conn) {
            // Moves the kept connection out, so it is used once and the next call on the binding
            // connects anew.
            conn = std::move(binding->conn);
        } else {
            RPC_STATUS st = Connect(binding, &conn);
            if (st != RPC_S_OK) Raise(static_cast<ULONG>(st));
        }
    }
    {
        std::lock_guard<std::mutex> g(conn->m);
        // The test and the registration share one lock with closed(). A call is therefore either
        // refused here or in the map when closed() walks it, and cannot miss the end of the
        // connection.
        if (conn->dead) Raise(RPC_S_SERVER_UNAVAILABLE);
        callId = ++conn->nextCallId;
        conn->slots[callId] = &slot;
        registered = true;
    }
    RecordCall('C', conn->ifspec ? conn->ifspec->name : "", proc);
    Header h;
    h.type = kRequest;
    h.callId = callId;
    h.procOrStatus = proc;
    h.ctxId = ctxId;
    if (!conn->send(h, enc.buffer(), enc.fds())) {
        // After a failed send the stream may stop in the middle of a frame, so the connection
        // cannot be used again.
        conn->kill(RPC_S_SERVER_UNAVAILABLE);
        Raise(RPC_S_SERVER_UNAVAILABLE);
    }
    using clock = std::chrono::steady_clock;
    // One deadline for the whole call. Time spent in callbacks counts, although a running callback
    // is not interrupted.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&]() -> DWORD {
        if (!timeoutMs) return INFINITE;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // A negative rest would turn into a huge unsigned wait, so it is reported as 0, which
        // means the time is up.
        return ms > 0 ? static_cast<DWORD>(ms) : 0;
    };
    auto timedOut = [&] {
        // The connection goes with the call: a later call on the same context finds it dead and
        // gets RPC_S_SERVER_UNAVAILABLE.
        conn->kill(RPC_S_CALL_CANCELLED);
        Raise(RPC_S_CALL_CANCELLED);
    };
    // Each turn either takes a frame from the inbox or waits for one, as the connection's reader
    // if that place is free and on the slot otherwise. Callback requests are answered and the loop
    // goes on until a response or a fault ends it.
    for (;;) {
        std::unique_lock<std::mutex> lk(slot.n.m);
        if (slot.inbox.empty() && !slot.broken) {
            // frame() locks the connection and then the slot. Taking conn->m with the slot still
            // locked would reverse that order and could deadlock.
            lk.unlock();
            bool reader = false;
            {
                std::lock_guard<std::mutex> g(conn->m);
                if (!conn->reading && !conn->dead) reader = conn->reading = true;
            }
            if (reader) {
                bool inTime = readUntilMine(left);
                // Comes before timedOut(), which throws and would leave `reading` set for good.
                conn->releaseReader();
                if (!inTime) timedOut();
            } else {
                lk.lock();
                // A kick ends the wait with the inbox still empty; the next turn then tries to
                // become the reader.
                bool ok = slot.n.wait(lk, [&] { return !slot.inbox.empty() || slot.broken || slot.kick; }, left());
                slot.kick = false;
                if (!ok) {
                    lk.unlock();
                    timedOut();
                }
                lk.unlock();
            }
            continue;
        }
        // Reached only with a broken slot. Frames that arrived before the connection ended are
        // handled first, so a response already received still counts.
        if (slot.inbox.empty()) Raise(slot.code);
        Frame f = std::move(slot.inbox.front());
        slot.inbox.pop_front();
        // The callback may run for long, and frame() needs this mutex to deliver to the slot.
        lk.unlock();
        if (f.h.type == kResponse) {
            reply = std::move(f);
            return;
        }
        if (f.h.type == kFault) Raise(f.h.procOrStatus ? f.h.procOrStatus : RPC_S_CALL_FAILED);
        runCallback(f);
    }
}

// As the connection's reader: reads frames and hands them to their calls
// until this call has one or the connection ends. Messages sent to this
// thread are served meanwhile. FALSE when the time-out elapsed first.
bool OutCall::Impl::readUntilMine(const std::function<DWORD()>& left) {
    // Negative when there is no descriptor to watch; poll is then given the socket alone.
    const int wake = ThreadWakeFd();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(slot.n.m);
            if (!slot.inbox.empty() || slot.broken) return true;
        }
        struct pollfd p[2] = {{conn->fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        DWORD ms = left();
        if (ms == 0) return false;
        int r = ::poll(p, wake >= 0 ? 2 : 1, ms == INFINITE ? -1 : static_cast<int>(ms));
        if (r < 0 && errno != EINTR) return false;
        // An interrupted or expired poll goes round again, and left() decides whether time is up.
        if (r <= 0) continue;
        if (wake >= 0 && (p[1].revents & POLLIN)) {
            // Emptied before the messages are served, so that one arriving meanwhile signals again
            // and is not overlooked.
            uint64_t v;
            while (::read(wake, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
            }
            ServeSentMessages();
        }
        if (p[0].revents) {
            std::vector<Frame> frames;
            DWORD err = 0;
            bool alive = conn->readSome(frames, &err);
            // Frames from the last read are delivered before closed() marks the slots, or a final
            // response would be lost.
            for (auto& f : frames) conn->frame(std::move(f));
            if (!alive) {
                conn->shutdown();
                conn->closed(err);
            }
        }
    }
}

// Runs a procedure the server asked for on the thread waiting in invokeClient. Exceptions are
// turned into a fault reply, because the server's call is waiting for an answer.
void OutCall::Impl::runCallback(Frame& f) {
    const Entry* entry = nullptr;
    const InterfaceDef* def = conn->ifspec;
    if (def)
        for (size_t i = 0; i < def->count; ++i)
            if (def->entries[i].num == f.h.procOrStatus && def->entries[i].thunk) entry = &def->entries[i];
    ULONG code = 0;
    RecordCall('B', def ? def->name : "", f.h.procOrStatus);
    // Arguments decoded by the thunk come from this pool and must last until the reply is sent. If
    // the caller already had a pool open, they stay until that one closes.
    RpcSmEnableAllocate();
    Encoder out;
    if (!entry) {
        code = RPC_S_PROCNUM_OUT_OF_RANGE;
    } else {
        ClientCbCall call;
        try {
            Decoder in(f.body.data(), f.body.size());
            in.fds = &f.fds.fds;
            entry->thunk(entry->fn, call, in, out);
        } catch (const RpcException& e) {
            // 0 means success below, so an exception without a code needs another value.
            code = e.code ? e.code : RPC_S_CALL_FAILED;
        } catch (const std::bad_alloc&) {
            code = RPC_S_OUT_OF_MEMORY;
        } catch (unsigned int v) {
            code = v;
        } catch (...) {
            code = RPC_S_CALL_FAILED;
        }
    }
    Header h;
    h.callId = f.h.callId;
    h.procOrStatus = f.h.procOrStatus;
    bool sent;
    if (code == 0) {
        h.type = kCallbackResponse;
        sent = conn->send(h, out.buffer(), out.fds());
    } else {
        h.type = kCallbackFault;
        // In a fault this field carries the error code in place of the procedure number.
        h.procOrStatus = code;
        sent = conn->sendEmpty(h);
    }
    RpcSmDisableAllocate();
    // Raised last, so that the pool opened above is closed on this path too.
    if (!sent) Raise(RPC_S_CALL_FAILED);
}

}  // namespace ntx::rpc

using namespace ntx::rpc;

// ---------------------------------------------------------------------------
// String bindings.
static std::string S(RPC_CSTR p) { return p ? std::string(reinterpret_cast<const char*>(p)) : std::string(); }

// Uses malloc because RpcStringFree releases the string with free. Null when memory runs out.
static RPC_CSTR Dup(const std::string& s) {
    auto* p = static_cast<unsigned char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Builds obj@protseq:net[endpoint,options], leaving out empty parts: protseq "ncalrpc" and
// endpoint "ep" give "ncalrpc:[ep]". Options without an endpoint give "[,opt]", which Parse reads
// back correctly.
static std::string Compose(const std::string& obj, const std::string& protseq, const std::string& net,
                           const std::string& ep, const std::string& opt) {
    std::string s;
    if (!obj.empty()) s += obj + "@";
    s += protseq + ":" + net;
    if (!ep.empty() || !opt.empty()) {
        s += "[" + ep;
        if (!opt.empty()) s += "," + opt;
        s += "]";
    }
    return s;
}

// Splits what Compose builds. In "ncalrpc:[ep,x]" the colon is at 7 and the bracket at 8, so net
// is empty and the inner text "ep,x" splits into "ep" and "x". On failure some outputs may already
// be set.
static bool Parse(const std::string& s, std::string* obj, std::string* protseq, std::string* net, std::string* ep,
                  std::string* opt) {
    size_t pos = 0;
    size_t at = s.find('@');
    size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    // An @ after the colon does not mark an object uuid; it falls into a later part.
    if (at != std::string::npos && at < colon) {
        *obj = s.substr(0, at);
        pos = at + 1;
    }
    *protseq = s.substr(pos, colon - pos);
    if (protseq->empty()) return false;
    size_t br = s.find('[', colon + 1);
    *net = s.substr(colon + 1, br == std::string::npos ? std::string::npos : br - colon - 1);
    if (net->find_first_of("[]@,") != std::string::npos) return false;
    if (br != std::string::npos) {
        size_t close = s.find(']', br);
        // The closing bracket must be the last character.
        if (close == std::string::npos || close + 1 != s.size()) return false;
        std::string inner = s.substr(br + 1, close - br - 1);
        size_t comma = inner.find(',');
        *ep = inner.substr(0, comma);
        // Only the first comma separates; further ones stay in the options.
        if (comma != std::string::npos) *opt = inner.substr(comma + 1);
        if (ep->find_first_of("[]") != std::string::npos) return false;
    }
    return true;
}

RPC_STATUS RpcStringBindingCompose(RPC_CSTR objUuid, RPC_CSTR protseq, RPC_CSTR netAddr, RPC_CSTR endpoint,
                                   RPC_CSTR options, RPC_CSTR* stringBinding) {
    if (!stringBinding) return RPC_S_INVALID_ARG;
    *stringBinding = Dup(Compose(S(objUuid), S(protseq), S(netAddr), S(endpoint), S(options)));
    return *stringBinding ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RpcStringBindingParse(RPC_CSTR stringBinding, RPC_CSTR* objUuid, RPC_CSTR* protseq, RPC_CSTR* netAddr,
                                 RPC_CSTR* endpoint, RPC_CSTR* options) {
    std::string obj, ps, net, ep, opt;
    if (!stringBinding || !Parse(S(stringBinding), &obj, &ps, &net, &ep, &opt)) return RPC_S_INVALID_STRING_BINDING;
    // A null pointer skips that part. Each string returned is a separate allocation for
    // RpcStringFree, and a missing part comes back as "", not as null.
    if (objUuid) *objUuid = Dup(obj);
    if (protseq) *protseq = Dup(ps);
    if (netAddr) *netAddr = Dup(net);
    if (endpoint) *endpoint = Dup(ep);
    if (options) *options = Dup(opt);
    return RPC_S_OK;
}

RPC_STATUS RpcStringFree(RPC_CSTR* str) {
    if (!str) return RPC_S_INVALID_ARG;
    std::free(*str);
    *str = nullptr;
    return RPC_S_OK;
}

// Accepts an empty name, the full host name or the part before its first dot, ignoring case: on
// "alpha.lan" both "ALPHA" and "alpha.lan" match.
static bool ThisComputer(const std::string& net) {
    if (net.empty()) return true;
    char host[256] = {};
    // One byte is held back because a cut-off name may come without a terminator.
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string h = host;
    auto dot = h.find('.');
    return strcasecmp(net.c_str(), h.c_str()) == 0 ||
           (dot != std::string::npos && strcasecmp(net.c_str(), h.substr(0, dot).c_str()) == 0);
}

// Only checks and stores the parts. No connection is made, so an absent server shows up at the
// first call.
RPC_STATUS RpcBindingFromStringBinding(RPC_CSTR stringBinding, RPC_BINDING_HANDLE* binding) {
    if (!binding) return RPC_S_INVALID_ARG;
    *binding = nullptr;
    std::string obj, ps, net, ep, opt;
    if (!stringBinding || !Parse(S(stringBinding), &obj, &ps, &net, &ep, &opt)) return RPC_S_INVALID_STRING_BINDING;
    if (ps != "ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
    if (!ThisComputer(net)) return RPC_S_INVALID_NET_ADDR;
    if (!ep.empty() && !ValidEndpoint(ep)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    auto* b = new BindingObj;
    b->objUuid = obj;
    b->protseq = ps;
    b->netAddr = net;
    b->endpoint = ep;
    b->options = opt;
    *binding = b;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingToStringBinding(RPC_BINDING_HANDLE binding, RPC_CSTR* stringBinding) {
    if (!stringBinding) return RPC_S_INVALID_ARG;
    *stringBinding = nullptr;
    if (!binding) return RPC_S_INVALID_BINDING;
    std::string s;
    if (ServerCall* sc = AsServerCall(binding)) {
        // The uuid stands as the endpoint, matching the default that RpcEpResolveBinding fills in.
        s = Compose("", "ncalrpc", "", sc->conn->sif->def->uuid, "");
    } else if (BindingObj* b = AsBinding(binding)) {
        s = Compose(b->objUuid, b->protseq, b->netAddr, b->endpoint, b->options);
    } else {
        return RPC_S_INVALID_BINDING;
    }
    *stringBinding = Dup(s);
    return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding) {
    if (!binding) return RPC_S_INVALID_ARG;
    BindingObj* b = AsBinding(*binding);
    if (!b) return RPC_S_INVALID_BINDING;
    delete b;
    *binding = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE binding, ULONG option, ULONG_PTR value) {
    BindingObj* b = AsBinding(binding);
    if (!b) return RPC_S_INVALID_BINDING;
    if (option != RPC_C_OPT_CALL_TIMEOUT) return RPC_S_INVALID_ARG;
    // An OutCall copies the value when it is constructed, and a context takes it from there, so
    // calls and contexts that already exist keep the old one.
    b->timeoutMs = static_cast<DWORD>(value);
    return RPC_S_OK;
}

RPC_STATUS RpcEpResolveBinding(RPC_BINDING_HANDLE binding, RPC_IF_HANDLE ifspec) {
    BindingObj* b = AsBinding(binding);
    if (!b) return RPC_S_INVALID_BINDING;
    auto* def = static_cast<InterfaceDef*>(ifspec);
    if (!def || !def->uuid || !*def->uuid) return EPT_S_NOT_REGISTERED;
    // An endpoint given explicitly is kept; only an empty one becomes the uuid. The binding stores
    // the pointer to the interface, which must outlive it.
    if (b->endpoint.empty()) b->endpoint = def->uuid;
    b->ifspec = def;
    return RPC_S_OK;
}

// Without a binding this asks about the server in this process. With one it runs a real handshake
// and keeps the connection for the next call.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding) {
    if (!binding) {
        Server& s = TheServer();
        std::lock_guard<std::mutex> g(s.n.m);
        return s.listening ? RPC_S_OK : RPC_S_NOT_LISTENING;
    }
    BindingObj* b = AsBinding(binding);
    if (!b) return RPC_S_INVALID_BINDING;
    std::shared_ptr<CConn> c;
    RPC_STATUS st = Connect(b, &c);
    if (st != RPC_S_OK) return st;
    if (b->conn) b->conn->kill(RPC_S_SERVER_UNAVAILABLE);
    b->conn = c;
    return RPC_S_OK;
}

RPC_STATUS RpcBindingServerFromClient(RPC_BINDING_HANDLE callBinding, RPC_BINDING_HANDLE* serverBinding) {
    if (!serverBinding) return RPC_S_INVALID_ARG;
    *serverBinding = nullptr;
    ServerCall* sc = callBinding ? AsServerCall(callBinding) : CurrentServerCall();
    if (!sc) return RPC_S_NO_CALL_ACTIVE;
    // The new binding has no endpoint, so RpcEpResolveBinding must be called before it can
    // connect.
    auto* b = new BindingObj;
    b->protseq = "ncalrpc";
    *serverBinding = b;
    return RPC_S_OK;
}

RPC_STATUS RpcSmDestroyClientContext(void** contextHandle) {
    if (!contextHandle) return RPC_S_INVALID_ARG;
    auto* c = static_cast<ClientCtx*>(*contextHandle);
    if (!c || c->magic != ClientCtx::kMagic) return RPC_X_SS_CONTEXT_MISMATCH;
    // Sends no request to the server; it drops the connection and frees the local object.
    c->conn->kill(RPC_S_SERVER_UNAVAILABLE);
    delete c;
    *contextHandle = nullptr;
    return RPC_S_OK;
}
