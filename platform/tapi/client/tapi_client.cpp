// The telephony client library: one connection per process to the server,
// a reader thread that wakes callers and posts events to the initialising
// threads' queues, and the line and phone functions over it.
#include "../tapi.h"
#include "../ntx_tapi_ext.h"
#include "../common/wire.h"

#include "ntx_comm.h"
#include "ntx_kernel_ext.h"
#include "ntx_process_ext.h"
#include "ntx_roots.h"
#include "windows.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Turns telephony calls into request frames, sends them over a shared socket and blocks until the
// matching answer arrives. Public functions check their arguments, build a Writer and reach
// Connection::call directly or through Request, GetStruct, CallOp or PhoneOp, while readLoop on
// its own thread pairs answers with waiters by sequence number. Events go the other way: readLoop
// finds the application in g_apps, PostEvent queues a heap copy to its window, and EventProc runs
// the callback. Initialize must precede functions that take an application handle, since it makes
// the g_apps entry they are checked against. g_mu guards the process-wide state and each
// Connection's mu its waiters; where both are held, mu is taken first.
extern char** environ;

using namespace ntx::tapi::wire;

namespace {

constexpr UINT kEventMessage = WM_APP + 0x3A71;
constexpr int kRequestBoundMs = 5000;

// One server event on its way to a callback. It names the application by handle, not by pointer,
// so EventProc can look it up again at delivery and drop the event if the application has shut
// down meanwhile.
struct Event {
    uint32_t app;
    uint32_t msg, device;
    uint64_t instance, p1, p2, p3;
};

// The slot a caller waits on. It lives on the stack of Connection::call, so the map may hold its
// address only until that call returns; the reader writes to it under the connection's mu.
struct Pending {
    bool done = false;
    // Negative is an error, 0 is success, and for asynchronous requests a positive value is the
    // request id.
    int32_t status = 0;
    std::vector<uint8_t> payload;
    int fd = -1;
    bool async = false;
};

struct ClientApp {
    uint32_t h = 0;
    bool phone = false;
    DWORD tid = 0;
    HWND hwnd = nullptr;
    LINECALLBACK cb = nullptr;
    // Set once by the reader when the connection ends and not cleared again; from then on AppCheck
    // answers REINIT until the application shuts down and initialises anew.
    bool lost = false;
    // Request ids whose LINE_REPLY or PHONE_REPLY has not come yet. If the server goes, each one
    // gets a failed reply, so a caller waiting for it is not left hanging.
    std::set<uint32_t> outstanding;
    std::map<uint32_t, uint64_t> opens;  // hLine/hPhone -> instance
    // Compared with other connection pointers but not dereferenced, so it carries no ownership.
    // The comparison tells an application of the current server from one left over from an earlier
    // connection.
    struct Connection* conn = nullptr;
};

std::mutex g_mu;  // guards g_apps and the connection pointer
std::map<uint32_t, std::unique_ptr<ClientApp>> g_apps;
// Both dialog variables are also read and written under g_mu. Callers copy the provider out and
// release the lock before using it.
NtxTapiDialogProvider g_dialogs{};
bool g_haveDialogs = false;

void PostEvent(ClientApp* a, const Event& e);

// One socket with its reader thread and the callers waiting on it. Once lost is set the object is
// not revived; Connect puts a new one in its place.
struct Connection {
    int fd = -1;
    std::thread reader;
    std::mutex mu;
    std::condition_variable cv;
    std::map<uint32_t, Pending*> pending;
    // Numbers start at 1 and skip 0 on wrap-around: after 0xFFFFFFFF the increment gives 0, which
    // call turns back into 1.
    uint32_t nextSeq = 1;
    // Written under mu, so that no request can be registered after the waiters have been failed.
    // It is atomic because Connect, Initialize and CommPort read it without that lock.
    std::atomic<bool> lost{false};

    // The order matters: shutdown wakes the reader out of recvmsg, join waits until it has
    // finished, and only then is the descriptor closed, so its number cannot be reused while the
    // reader still has it. The reader takes g_mu on its way out, so this must not run with g_mu
    // held.
    ~Connection() {
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        if (fd >= 0) ::close(fd);
    }

    // Runs on the reader thread until the socket ends or a frame cannot be understood, then
    // reports the loss to waiters and applications. Being the sole reader, it handles frames
    // strictly in the order they arrive.
    void readLoop() {
        // The socket is of type SOCK_SEQPACKET, so one recvmsg yields one whole frame. The spare
        // byte lets a frame above the limit show up as too long instead of being cut to exactly
        // the limit.
        std::vector<uint8_t> buf(kMaxFrame + kHeader + 1);
        for (;;) {
            // Room for one descriptor, which an answer may carry for a comm handle. Every path
            // below either hands a received descriptor to a waiter or closes it, otherwise it
            // would leak.
            char cbuf[CMSG_SPACE(sizeof(int))];
            iovec iov{buf.data(), buf.size()};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = cbuf;
            m.msg_controllen = sizeof(cbuf);
            ssize_t n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) continue;
            int passed = -1;
            for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm))
                if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) memcpy(&passed, CMSG_DATA(cm), sizeof(int));
            Header hd;
            // Zero means the peer closed the socket. A read error or a bad header is treated the
            // same way, because the stream cannot be trusted to make sense after it.
            if (n <= 0 || !parseHeader(buf.data(), size_t(n), &hd)) {
                if (passed >= 0) ::close(passed);
                break;
            }
            Reader r(buf.data() + kHeader, hd.len);
            if (hd.op == OP_RESPONSE) {
                int32_t status = int32_t(r.u32());
                std::lock_guard<std::mutex> lk(mu);
                auto it = pending.find(hd.seq);
                // The caller gave up after its time limit and removed its entry, so the late
                // answer is discarded together with any descriptor that came with it.
                if (it == pending.end()) {
                    if (passed >= 0) ::close(passed);
                    continue;
                }
                Pending* p = it->second;
                p->status = status;
                // The payload begins after the 4-byte status. With hd.len of 12, for example, the
                // waiter receives the last 8 bytes.
                p->payload.assign(buf.begin() + kHeader + 4, buf.begin() + kHeader + hd.len);
                p->fd = passed;
                if (p->async && status > 0 && p->payload.size() >= 4) {
                    // An asynchronous request: its id is outstanding until its reply.
                    uint32_t app;
                    memcpy(&app, p->payload.data(), 4);
                    // The id is recorded here, not in call, because this thread also reads the
                    // reply event. Recorded before the next frame is read, the id is sure to be
                    // present when its reply arrives. This takes g_mu while mu is held, so code
                    // holding g_mu must not take mu.
                    std::lock_guard<std::mutex> g(g_mu);
                    auto a = g_apps.find(app);
                    if (a != g_apps.end()) a->second->outstanding.insert(uint32_t(status));
                }
                p->done = true;
                pending.erase(it);
                // All waiters share one condition variable, so all are woken and each checks its
                // own done flag.
                cv.notify_all();
            } else if (hd.op == OP_EVENT) {
                if (passed >= 0) ::close(passed);
                Event e;
                e.app = r.u32();
                e.msg = r.u32();
                e.device = r.u32();
                e.instance = r.u64();
                e.p1 = r.u64();
                e.p2 = r.u64();
                e.p3 = r.u64();
                // An event too short for its fields ends the connection just as an unknown
                // operation does.
                if (!r.ok()) break;
                std::lock_guard<std::mutex> g(g_mu);
                auto a = g_apps.find(e.app);
                // The application has shut down, or its handle belongs to another connection; the
                // event has no receiver.
                if (a == g_apps.end() || a->second->conn != this) continue;
                ClientApp* app = a->second.get();
                // The reply settles the request, so a later loss of the server does not produce a
                // second, failing reply for the same id.
                if (e.msg == LINE_REPLY || e.msg == PHONE_REPLY) app->outstanding.erase(uint32_t(e.p1));
                // Posted with g_mu still held, which keeps Shutdown from deleting the application
                // in the meantime.
                PostEvent(app, e);
            } else {
                if (passed >= 0) ::close(passed);
                break;
            }
        }
        // The server is gone: every waiter fails, every application hears of it.
        {
            std::lock_guard<std::mutex> lk(mu);
            // Setting lost and failing the waiters under one lock leaves no gap: a call either
            // registered earlier and is failed here, or sees lost and returns at once.
            lost = true;
            for (auto& [s, p] : pending) {
                p->status = LINEERR_OPERATIONFAILED;
                p->done = true;
            }
            pending.clear();
            cv.notify_all();
        }
        std::lock_guard<std::mutex> g(g_mu);
        // Each application of this connection is told in a fixed order: failed replies for
        // outstanding requests, then a close for every open device, then the REINIT state. With
        // two requests pending and one line open, that makes four messages.
        for (auto& [h, a] : g_apps) {
            if (a->conn != this || a->lost) continue;
            a->lost = true;
            uint32_t replyMsg = a->phone ? PHONE_REPLY : LINE_REPLY;
            for (uint32_t id : a->outstanding)
                PostEvent(a.get(), {h, replyMsg, 0, 0, id, uint64_t(uint32_t(a->phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED)), 0});
            a->outstanding.clear();
            for (auto& [dev, inst] : a->opens) PostEvent(a.get(), {h, uint32_t(a->phone ? PHONE_CLOSE : LINE_CLOSE), dev, inst, 0, 0, 0});
            a->opens.clear();
            if (a->phone) PostEvent(a.get(), {h, PHONE_STATE, 0, 0, PHONESTATE_REINIT, 0, 0});
            else PostEvent(a.get(), {h, LINE_LINEDEVSTATE, 0, 0, LINEDEVSTATE_REINIT, 0, 0});
        }
    }

    // Sends one request and waits for its response (5 s bound).
    int32_t call(Writer& w, std::vector<uint8_t>* payload, int* fd = nullptr, bool async = false) {
        Pending p;
        p.async = async;
        uint32_t seq;
        {
            std::unique_lock<std::mutex> lk(mu);
            if (lost) return LINEERR_OPERATIONFAILED;
            seq = nextSeq++;
            if (nextSeq == 0) nextSeq = 1;
            // Registered before sending, because the answer could otherwise arrive before the
            // reader knows whom it is for.
            pending[seq] = &p;
        }
        std::vector<uint8_t> f = w.finish();
        // The Writers here are built with sequence 0; the real number goes into the first four
        // bytes of the finished frame, where the reader finds it again as hd.seq in the answer.
        memcpy(&f[0], &seq, 4);
        // Sent without holding mu, which works because a SOCK_SEQPACKET message stays whole even
        // when threads send together. MSG_NOSIGNAL turns a vanished peer into an error return
        // instead of a SIGPIPE that would end the process.
        if (send(this->fd, f.data(), f.size(), MSG_NOSIGNAL) < 0) {
            std::lock_guard<std::mutex> lk(mu);
            pending.erase(seq);
            shutdown(this->fd, SHUT_RDWR);  // the reader notices and reports the loss
            return LINEERR_OPERATIONFAILED;
        }
        std::unique_lock<std::mutex> lk(mu);
        if (!cv.wait_for(lk, std::chrono::milliseconds(kRequestBoundMs), [&] { return p.done; })) {
            // The entry must go before p leaves scope, or a late answer would be written into a
            // dead stack frame. The wait returns with mu held, so the reader cannot be using p at
            // this moment.
            pending.erase(seq);
            return LINEERR_OPERATIONFAILED;
        }
        if (payload) *payload = std::move(p.payload);
        // The caller owns the descriptor from here on. One that arrives for a caller who did not
        // ask for it is closed.
        if (fd) *fd = p.fd;
        else if (p.fd >= 0) ::close(p.fd);
        return p.status;
    }
};

std::shared_ptr<Connection> g_conn;  // the current connection (guarded by g_mu)
// Lost connections are kept here until the process ends. Dropping one in Connect would join its
// reader under g_mu, which that reader may be waiting for. Keeping the objects also means their
// addresses are not reused, so a stale ClientApp::conn cannot match a new connection.
std::vector<std::shared_ptr<Connection>> g_oldConns;

// Window procedure of the hidden per-application window. It owns the Event behind lp from the
// moment it recognises the message, and frees it on every way out.
LRESULT CALLBACK EventProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kEventMessage) return 0;
    std::unique_ptr<Event> e(reinterpret_cast<Event*>(lp));
    LINECALLBACK cb = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto a = g_apps.find(e->app);
        // The window is compared too, so an event posted for an earlier application is not given
        // to a later one that has the same handle.
        if (a == g_apps.end() || a->second->hwnd != hwnd) return 0;
        cb = a->second->cb;
    }
    // Called with g_mu released, so the callback may itself use the line and phone functions, many
    // of which take that lock.
    if (cb) cb(e->device, e->msg, DWORD_PTR(e->instance), DWORD_PTR(e->p1), DWORD_PTR(e->p2), DWORD_PTR(e->p3));
    return 0;
}

// Frees the Event of a message that leaves the queue undelivered; Registration installs it for
// kEventMessage.
void DropEvent(HWND, UINT, WPARAM, LPARAM lp) { delete reinterpret_cast<Event*>(lp); }

// Called with g_mu held. Ownership of the copy passes to the message queue only if the post
// succeeds; without a window, or when the post fails, it is freed here.
void PostEvent(ClientApp* a, const Event& e) {
    Event* copy = new Event(e);
    if (!a->hwnd || !PostMessage(a->hwnd, kEventMessage, 0, LPARAM(copy))) delete copy;
}

std::string ServerPath(const char* name) { return ntx::RunDir() + "/tapi/" + name; }

// Returns a connected descriptor that the caller must close, or -1 after cleaning up.
int ConnectSocket(const std::string& path, int type) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The terminating zero must fit as well: with the 108 bytes Linux gives sun_path, a path of
    // 107 characters passes and one of 108 is refused.
    if (path.size() >= sizeof(a.sun_path)) {
        ::close(fd);
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries NTX_BIN_DIR, then the directory of the running program, then its sibling bin. For
// /opt/x/app/prog these last two are /opt/x/app and /opt/x/app/../bin. Returns an empty string if
// none holds an executable file of that name.
std::string FindServerProgram() {
    std::vector<std::string> dirs;
    std::string bin = NtxGetEnv("NTX_BIN_DIR");
    if (!bin.empty()) dirs.push_back(bin);
    char exe[4096];
    // readlink writes no terminator, hence the byte kept free for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string d = exe;
        d = d.substr(0, d.rfind('/'));
        dirs.push_back(d);
        dirs.push_back(d + "/../bin");
    }
    for (auto& d : dirs) {
        std::string p = d + "/ntxtapisrv";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Starts "ntxtapisrv --daemon" and waits until it listens (5 s).
bool StartServer() {
    if (NtxGetEnv("NTX_TAPI_AUTOSTART") == "0") return false;
    std::string prog = FindServerProgram();
    if (prog.empty()) return false;
    // The pointers in envp point into these strings, so env must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<std::string> env = NtxEnvironmentBlock();
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char arg0[] = "ntxtapisrv", arg1[] = "--daemon";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int st = 0;
    // Collects the started process so it does not remain a zombie. This blocks until that process
    // exits, so the program has to leave its server running in another process. The exit status is
    // not looked at; the probing below decides.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // 100 tries 50 ms apart give the 5 seconds. The probing connection is closed at once, and
    // Connect then opens its own.
    for (int i = 0; i < 100; ++i) {
        int fd = ConnectSocket(ServerPath("tapi.sock"), SOCK_SEQPACKET);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        usleep(50000);
    }
    return false;
}

// The process's connection, opened (and the server started) on demand.
std::shared_ptr<Connection> Connect() {
    // Held through the whole start-up, so two threads arriving together cannot start two servers
    // or create two connections; the second finds g_conn set.
    std::lock_guard<std::mutex> g(g_mu);
    if (g_conn) {
        if (!g_conn->lost.load()) return g_conn;
        g_oldConns.push_back(g_conn);
        g_conn.reset();
    }
    int fd = ConnectSocket(ServerPath("tapi.sock"), SOCK_SEQPACKET);
    if (fd < 0 && StartServer()) fd = ConnectSocket(ServerPath("tapi.sock"), SOCK_SEQPACKET);
    if (fd < 0) return nullptr;
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    // The thread gets a plain pointer: a shared one would keep the connection alive from within,
    // and its destructor, which joins this thread, could not run while the reader was working. The
    // pointer stays valid because that join comes before the object goes.
    Connection* raw = c.get();
    c->reader = std::thread([raw] { raw->readLoop(); });
    g_conn = c;
    return c;
}

std::shared_ptr<Connection> Current() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_conn;
}

// Sets the last error for negative codes only, so zero and positive request ids pass through
// untouched.
LONG Fail(LONG code) {
    if (code < 0) SetLastError(ERROR_GEN_FAILURE);
    return code;
}

// Application state checks shared by the functions that name an app handle.
LONG AppCheck(uint32_t h, bool phone, std::shared_ptr<Connection>* conn) {
    std::lock_guard<std::mutex> g(g_mu);
    auto a = g_apps.find(h);
    if (a == g_apps.end() || a->second->phone != phone) return phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE;
    if (a->second->lost) return phone ? PHONEERR_REINIT : LINEERR_REINIT;
    *conn = g_conn;
    // The application belongs to an earlier connection that has been replaced since; its handle
    // means nothing to the present server.
    if (!*conn || (*conn).get() != a->second->conn) return phone ? PHONEERR_REINIT : LINEERR_REINIT;
    return 0;
}

// Requests on device or call handles go over the current connection.
LONG Request(Writer& w, std::vector<uint8_t>* payload = nullptr, int* fd = nullptr, bool async = false) {
    auto c = Current();
    // Nothing has connected in this process yet. Many callers turn this code into an
    // invalid-handle error, since no device or call handle can exist without a connection.
    if (!c) return LINEERR_UNINITIALIZED;
    return c->call(w, payload, fd, async);
}

// Lays a structure answer into the caller's buffer (fixed part, then each
// variable field whole while it fits).
LONG Fill(const std::vector<uint8_t>& payload, void* dst, LONG tooSmall) {
    Reader r(payload.data(), payload.size());
    StructAnswer a;
    if (!a.get(r)) return LINEERR_OPERATIONFAILED;
    DWORD total;
    memcpy(&total, dst, 4);
    if (total < a.fixed.size()) return tooSmall;
    uint8_t* out = static_cast<uint8_t*>(dst);
    // Starts at offset 4 so that the total size the caller set is kept.
    memcpy(out + 4, a.fixed.data() + 4, a.fixed.size() - 4);
    DWORD used = DWORD(a.fixed.size()), needed = used;
    for (auto& [at, s] : a.fields) {
        needed += DWORD(s.size());
        DWORD size = 0, off = 0;
        // A field that does not fit gets size and offset 0 but still counts in the needed size,
        // and a shorter one after it may yet fit. With a fixed part of 100, fields of 20, 50 and
        // 10 bytes and a total of 135, the first goes to 100, the second is left out and the third
        // goes to 120; used is 130 and needed 180.
        if (used + s.size() <= total) {
            memcpy(out + used, s.data(), s.size());
            size = DWORD(s.size());
            off = used;
            used += size;
        }
        memcpy(out + at, &size, 4);
        memcpy(out + at + 4, &off, 4);
    }
    memcpy(out + 4, &needed, 4);
    memcpy(out + 8, &used, 4);
    return 0;
}

// Checks the caller's buffer before asking the server, so a null or undersized buffer costs no
// round trip. The phone flag only selects which error codes are used.
LONG GetStruct(Writer& w, void* dst, size_t fixedSize, bool phone = false) {
    LONG tooSmall = phone ? PHONEERR_STRUCTURETOOSMALL : LINEERR_STRUCTURETOOSMALL;
    if (!dst) return phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    DWORD total;
    memcpy(&total, dst, 4);
    if (total < fixedSize) return tooSmall;
    std::vector<uint8_t> p;
    LONG rc = Request(w, &p);
    if (rc != 0) return rc;
    return Fill(p, dst, tooSmall);
}

// The line signals of a "comm/datamodem" handle: the server's port `id` on
// the connection that handed the handle out. Status is asked for each time
// (the modem's DCD is exact at every answer it gives the port); after the
// server is lost DCD reads off.
struct CommPort {
    // Shared ownership keeps the connection object alive for as long as the comm handle exists,
    // even after Connect has replaced it.
    std::shared_ptr<Connection> conn;
    uint32_t id = 0;

    static DWORD Status(void* ctx) {
        auto* p = static_cast<CommPort*>(ctx);
        // The answer when the server cannot be asked: CTS and DSR on, so that a program waiting
        // for them is not held up, with ring and carrier off.
        constexpr DWORD kIdle = MS_CTS_ON | MS_DSR_ON;
        Writer w(0, OP_PORTSTATUS);
        w.u32(p->id);
        std::vector<uint8_t> payload;
        if (p->conn->call(w, &payload) != 0) return kIdle;
        Reader r(payload.data(), payload.size());
        DWORD bits = r.u32();
        return r.ok() ? bits & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON) : kIdle;
    }
    static BOOL Escape(void* ctx, DWORD function) {
        auto* p = static_cast<CommPort*>(ctx);
        Writer w(0, OP_PORTESCAPE);
        w.u32(p->id).u32(function);
        LONG rc = p->conn->call(w, nullptr);
        // Without the server there is no line left to change.
        return rc == 0 || p->conn->lost.load();
    }
    static void Close(void* ctx) {
        // Takes ownership of ctx and frees it whatever the server answers. It serves as the
        // handle's close hook and is also called directly by FillId when no handle comes to own
        // the port.
        std::unique_ptr<CommPort> p(static_cast<CommPort*>(ctx));
        Writer w(0, OP_PORTCLOSE);
        w.u32(p->id);
        p->conn->call(w, nullptr);
    }
};

// The VARSTRING answer of lineGetID and phoneGetID; `conn` is the connection
// that gave it.
LONG FillId(const std::vector<uint8_t>& payload, int fd, LPVARSTRING vs, bool phone,
            const std::shared_ptr<Connection>& conn = nullptr) {
    Reader r(payload.data(), payload.size());
    uint32_t kind = r.u32();
    std::string s = r.str(4096);
    if (!r.ok()) {
        if (fd >= 0) ::close(fd);
        return phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED;
    }
    // A comm handle's port id follows its name (servers before port requests give none).
    std::unique_ptr<CommPort> port;
    if (kind == 1 && !r.atEnd() && conn) {
        uint32_t id = r.u32();
        if (r.ok()) port.reset(new CommPort{conn, id});
    }
    std::string value = s;
    // Kind 1 is laid out as a 4-byte handle, the name and a zero, so a name of 4 characters needs
    // 9 bytes after the VARSTRING. Other kinds are copied as they came, with no terminator added.
    DWORD needed = DWORD(sizeof(VARSTRING) + (kind == 1 ? 4 + s.size() + 1 : s.size()));
    vs->dwNeededSize = needed;
    vs->dwStringFormat = STRINGFORMAT_BINARY;
    // A buffer that is too small is not an error here: the result is 0, with dwNeededSize telling
    // the caller how much room to bring next time.
    if (vs->dwTotalSize < needed) {
        if (fd >= 0) ::close(fd);
        if (port) CommPort::Close(port.release());
        vs->dwUsedSize = sizeof(VARSTRING);
        vs->dwStringSize = 0;
        vs->dwStringOffset = 0;
        return 0;
    }
    if (kind == 1) {
        if (fd < 0) {
            if (port) CommPort::Close(port.release());
            return LINEERR_OPERATIONFAILED;
        }
        NtxCommLineSignalProvider lines{};
        if (port) lines = {port.get(), &CommPort::Status, &CommPort::Escape, &CommPort::Close};
        HANDLE h = NtxCreateCommHandle(fd, port ? &lines : nullptr);
        if (!h) {
            ::close(fd);
            if (port) CommPort::Close(port.release());
            return LINEERR_RESOURCEUNAVAIL;
        }
        port.release();  // the handle owns it now
        // The string has four bytes for the handle, so its low 32 bits are stored.
        DWORD v = DWORD(uintptr_t(h));
        value = std::string(reinterpret_cast<const char*>(&v), 4) + s + '\0';
    } else if (fd >= 0) {
        ::close(fd);
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(vs);
    memcpy(out + sizeof(VARSTRING), value.data(), value.size());
    vs->dwStringSize = DWORD(value.size());
    vs->dwStringOffset = sizeof(VARSTRING);
    vs->dwUsedSize = DWORD(sizeof(VARSTRING) + value.size());
    return 0;
}

// Connects, registers the application with the server and creates the window its events go to. The
// window is made for the calling thread, so callbacks run when that thread handles its messages.
LONG Initialize(uint32_t* out, LINECALLBACK cb, LPCSTR appName, LPDWORD numDevs, bool phone) {
    if (!out || !numDevs) return phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    std::shared_ptr<Connection> c;
    std::vector<uint8_t> p;
    LONG rc = 0;
    // A connection to a server that has just gone is replaced once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        c = Connect();
        if (!c) return phone ? PHONEERR_NODRIVER : LINEERR_NODRIVER;
        Writer w(0, phone ? OP_PHONEINIT : OP_LINEINIT);
        w.cstr(appName);
        rc = c->call(w, &p);
        if (rc != LINEERR_OPERATIONFAILED) break;
        // The same code stands for a refusal, a timeout and a dead connection. Up to one second
        // (100 times 10 ms) is allowed for the reader to mark the loss; if it does, the next round
        // connects afresh, otherwise the error is taken as final.
        for (int i = 0; i < 100 && !c->lost.load(); ++i) usleep(10000);
        if (!c->lost.load()) break;
    }
    if (rc != 0) return rc;
    Reader r(p.data(), p.size());
    uint32_t h = r.u32(), n = r.u32();
    if (!r.ok()) return phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED;
    auto a = std::make_unique<ClientApp>();
    a->h = h;
    a->phone = phone;
    a->tid = GetCurrentThreadId();
    a->cb = cb;
    a->conn = c.get();
    a->hwnd = NtxWindowCreate(a->tid, EventProc, nullptr);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_apps[h] = std::move(a);
    }
    *out = h;
    *numDevs = n;
    return 0;
}

// Removes the local entry first, so events read from now on find no application. It succeeds even
// when the server is gone, and the server's own answer to the request is ignored.
LONG Shutdown(uint32_t h, bool phone) {
    HWND hwnd = nullptr;
    bool lost = false;
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto a = g_apps.find(h);
        if (a == g_apps.end() || a->second->phone != phone) return phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE;
        hwnd = a->second->hwnd;
        lost = a->second->lost;
        c = g_conn;
        // The present connection is not the one this application was registered on, so the new
        // server must not be told to shut down a handle it did not give to this application.
        if (c && c.get() != a->second->conn) lost = true;
        g_apps.erase(a);
    }
    // Events still queued for it are dropped with the window.
    if (hwnd) NtxWindowDestroy(hwnd);
    if (!lost && c) {
        Writer w(0, OP_SHUTDOWN);
        w.u32(h);
        c->call(w, nullptr);
    }
    return 0;
}

// Records a device so that readLoop can send its close message, with the caller's instance value,
// if the server is lost.
void RememberOpen(uint32_t app, uint32_t dev, uint64_t inst) {
    std::lock_guard<std::mutex> g(g_mu);
    auto a = g_apps.find(app);
    if (a != g_apps.end()) a->second->opens[dev] = inst;
}

// Searches every application, because the close functions are given a device handle and not its
// owner.
void ForgetOpen(uint32_t dev) {
    std::lock_guard<std::mutex> g(g_mu);
    for (auto& [h, a] : g_apps) a->opens.erase(dev);
}

LONG Negotiate(uint32_t app, DWORD dev, DWORD lo, DWORD hi, LPDWORD ver, void* ext, bool phone) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, phone, &c)) return rc;
    if (!ver) return phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    Writer w(0, phone ? OP_PHONENEGOTIATE : OP_NEGOTIATE);
    w.u32(app).u32(dev);
    // Asked before the version ranges are compared, so an error from the server for this device
    // takes precedence over an incompatible version.
    if (LONG rc = c->call(w, nullptr)) return rc;
    const DWORD kLow = 0x00010003, kHigh = 0x00020000;
    // Accepts any overlap between the caller's range and 0x00010003 to 0x00020000, and answers
    // with the highest common version. A range of 0x00010004 to 0x00030000 gives 0x00020000; one
    // starting at 0x00020001 is refused.
    if (lo > hi || hi < kLow || lo > kHigh) return phone ? PHONEERR_INCOMPATIBLEAPIVERSION : LINEERR_INCOMPATIBLEAPIVERSION;
    *ver = std::min(hi, kHigh);
    // The extension id is 16 bytes, and all zeros means that no extensions are offered.
    if (ext) memset(ext, 0, 16);
    return 0;
}

}  // namespace

// Copies the structure, so the caller's own need not stay alive, though whatever its context
// points to must. Null switches the dialogs off.
void NtxTapiSetDialogProvider(const NtxTapiDialogProvider* provider) {
    std::lock_guard<std::mutex> g(g_mu);
    g_haveDialogs = provider != nullptr;
    if (provider) g_dialogs = *provider;
}

// ---------------------------------------------------------------------------
extern "C" {

LONG WINAPI lineInitialize(LPHLINEAPP app, HINSTANCE, LINECALLBACK cb, LPCSTR name, LPDWORD numDevs) {
    return Fail(Initialize(app, cb, name, numDevs, false));
}

LONG WINAPI lineShutdown(HLINEAPP app) { return Fail(Shutdown(app, false)); }

LONG WINAPI lineNegotiateAPIVersion(HLINEAPP app, DWORD dev, DWORD lo, DWORD hi, LPDWORD ver, LPLINEEXTENSIONID ext) {
    return Fail(Negotiate(app, dev, lo, hi, ver, ext, false));
}

LONG WINAPI lineGetDevCaps(HLINEAPP app, DWORD dev, DWORD, DWORD, LPLINEDEVCAPS caps) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    Writer w(0, OP_DEVCAPS);
    w.u32(app).u32(dev);
    return Fail(GetStruct(w, caps, sizeof(LINEDEVCAPS)));
}

LONG WINAPI lineGetAddressCaps(HLINEAPP app, DWORD dev, DWORD addr, DWORD, DWORD, LPLINEADDRESSCAPS caps) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    Writer w(0, OP_ADDRCAPS);
    w.u32(app).u32(dev).u32(addr);
    return Fail(GetStruct(w, caps, sizeof(LINEADDRESSCAPS)));
}

LONG WINAPI lineOpen(HLINEAPP app, DWORD dev, LPHLINE line, DWORD, DWORD, DWORD_PTR inst, DWORD priv, DWORD media,
                     const LINECALLPARAMS* params) {
    std::shared_ptr<Connection> c;
    // Open and the other app-handle functions that use c directly send on the connection just
    // checked, so a reconnect in between cannot carry the handle to a different server.
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    if (!line) return Fail(LINEERR_INVALPOINTER);
    if (params) return Fail(LINEERR_INVALPARAM);
    Writer w(0, OP_OPEN);
    w.u32(app).u32(dev).u64(inst).u32(priv).u32(media);
    std::vector<uint8_t> p;
    LONG rc = c->call(w, &p);
    if (rc != 0) return Fail(rc);
    Reader r(p.data(), p.size());
    *line = r.u32();
    // Must follow a successful answer, as the handle is known only then.
    RememberOpen(app, *line, inst);
    return 0;
}

LONG WINAPI lineClose(HLINE line) {
    Writer w(0, OP_CLOSE);
    w.u32(line);
    LONG rc = Request(w);
    if (rc == 0) ForgetOpen(line);
    // Without a connection no line can be open, so the caller is told that its handle is invalid.
    return Fail(rc == LINEERR_UNINITIALIZED ? LINEERR_INVALLINEHANDLE : rc);
}

LONG WINAPI lineSetStatusMessages(HLINE line, DWORD ls, DWORD as) {
    Writer w(0, OP_STATUSMSGS);
    w.u32(line).u32(ls).u32(as);
    return Fail(Request(w));
}

LONG WINAPI lineGetLineDevStatus(HLINE line, LPLINEDEVSTATUS st) {
    Writer w(0, OP_DEVSTATUS);
    w.u32(line);
    return Fail(GetStruct(w, st, sizeof(LINEDEVSTATUS)));
}

LONG WINAPI lineGetAddressStatus(HLINE line, DWORD addr, LPLINEADDRESSSTATUS st) {
    Writer w(0, OP_ADDRSTATUS);
    w.u32(line).u32(addr);
    return Fail(GetStruct(w, st, sizeof(LINEADDRESSSTATUS)));
}

LONG WINAPI lineGetNewCalls(HLINE line, DWORD, DWORD select, LPLINECALLLIST list) {
    Writer w(0, OP_NEWCALLS);
    w.u32(line).u32(select);
    return Fail(GetStruct(w, list, sizeof(LINECALLLIST)));
}

LONG WINAPI lineGetNumRings(HLINE line, DWORD, LPDWORD rings) {
    if (!rings) return Fail(LINEERR_INVALPOINTER);
    Writer w(0, OP_GETNUMRINGS);
    w.u32(line);
    std::vector<uint8_t> p;
    LONG rc = Request(w, &p);
    if (rc != 0) return Fail(rc == LINEERR_UNINITIALIZED ? LINEERR_INVALLINEHANDLE : rc);
    Reader r(p.data(), p.size());
    *rings = r.u32();
    return 0;
}

LONG WINAPI lineSetNumRings(HLINE line, DWORD, DWORD rings) {
    Writer w(0, OP_SETNUMRINGS);
    w.u32(line).u32(rings);
    return Fail(Request(w));
}

LONG WINAPI lineGetID(HLINE line, DWORD, HCALL call, DWORD select, LPVARSTRING vs, LPCSTR cls) {
    if (!vs || !cls) return Fail(LINEERR_INVALPOINTER);
    if (vs->dwTotalSize < sizeof(VARSTRING)) return Fail(LINEERR_STRUCTURETOOSMALL);
    Writer w(0, OP_GETID);
    // The room of the answer goes along: a comm handle that would not fit is
    // not opened (closing a surplus one would drop DTR and hang up).
    w.u32(line).u32(call).u32(select).str(cls).u32(vs->dwTotalSize);
    std::vector<uint8_t> p;
    int fd = -1;
    auto conn = Current();
    // The connection is held in a variable because the same one must go to FillId: a port id is
    // valid only on the connection that issued it.
    if (!conn) return Fail(LINEERR_UNINITIALIZED);
    LONG rc = conn->call(w, &p, &fd);
    if (rc != 0) return Fail(rc);
    return Fail(FillId(p, fd, vs, false, conn));
}

LONG WINAPI lineMakeCall(HLINE line, LPHCALL call, LPCSTR dest, DWORD country, const LINECALLPARAMS* params) {
    if (!call) return Fail(LINEERR_INVALPOINTER);
    Writer w(0, OP_MAKECALL);
    w.u32(line).cstr(dest).u32(country);
    if (params) {
        if (params->dwTotalSize < sizeof(LINECALLPARAMS)) return Fail(LINEERR_STRUCTURETOOSMALL);
        if (params->dwTotalSize > 4096) return Fail(LINEERR_INVALCALLPARAMS);
        // Walks the eight size and offset pairs as one array, which depends on them lying next to
        // each other in LINECALLPARAMS from dwOrigAddressSize on.
        const DWORD* sizes = &params->dwOrigAddressSize;
        for (int i = 0; i < 8; ++i) {
            DWORD sz = sizes[2 * i], off = sizes[2 * i + 1];
            // The offset is compared with the total first, so the subtraction cannot wrap below
            // zero. With a total of 300, an offset of 290 and a size of 20, the field is refused
            // because only 10 bytes remain. Empty fields may have any offset.
            if (sz && (off < sizeof(LINECALLPARAMS) || off > params->dwTotalSize || sz > params->dwTotalSize - off))
                return Fail(LINEERR_INVALCALLPARAMS);
        }
        if (params->dwAddressMode == LINEADDRESSMODE_ADDRESSID && params->dwAddressID != 0) return Fail(LINEERR_INVALADDRESSID);
        // The leading 1 tells the server that parameters follow, and the other branch sends 0.
        // Bearer and media modes left at zero are replaced by voice and interactive voice.
        w.u32(1).u32(params->dwBearerMode ? params->dwBearerMode : LINEBEARERMODE_VOICE)
            .u32(params->dwMediaMode ? params->dwMediaMode : LINEMEDIAMODE_INTERACTIVEVOICE);
        // The texts the call info shows: displayable address, called party, comment.
        auto text = [&](DWORD size, DWORD off) -> std::string {
            if (!size) return {};
            // Built with an explicit size, since the field need not end in a zero; it is then cut
            // at the first zero, if there is one, and at 256 characters.
            std::string t(reinterpret_cast<const char*>(params) + off, size);
            t = t.substr(0, t.find('\0'));
            return t.substr(0, 256);
        };
        w.str(text(params->dwDisplayableAddressSize, params->dwDisplayableAddressOffset))
            .str(text(params->dwCalledPartySize, params->dwCalledPartyOffset))
            .str(text(params->dwCommentSize, params->dwCommentOffset));
    } else {
        w.u32(0);
    }
    std::vector<uint8_t> p;
    LONG rc = Request(w, &p, nullptr, true);
    // Only a positive result, the request id, comes with a call handle. The payload starts with
    // the application handle, which the reader has already used to file the id, so it is skipped
    // here.
    if (rc > 0) {
        Reader r(p.data(), p.size());
        r.u32();
        *call = r.u32();
    }
    return Fail(rc);
}

// Common path of the call functions: the call handle comes first in the frame, then whatever more
// appends. The function runs before CallOp returns, so lambdas may capture the caller's parameters
// by reference. With async set, a positive result is a request id whose outcome comes later as
// LINE_REPLY.
static LONG CallOp(uint32_t op, HCALL call, bool async, std::function<void(Writer&)> more = nullptr) {
    Writer w(0, op);
    w.u32(call);
    if (more) more(w);
    LONG rc = Request(w, nullptr, nullptr, async);
    return Fail(rc == LINEERR_UNINITIALIZED ? LINEERR_INVALCALLHANDLE : rc);
}

LONG WINAPI lineDial(HCALL call, LPCSTR dest, DWORD) {
    return CallOp(OP_DIAL, call, true, [&](Writer& w) { w.cstr(dest ? dest : ""); });
}
LONG WINAPI lineAnswer(HCALL call, LPCSTR, DWORD) { return CallOp(OP_ANSWER, call, true); }
LONG WINAPI lineDrop(HCALL call, LPCSTR, DWORD) { return CallOp(OP_DROP, call, true); }
LONG WINAPI lineDeallocateCall(HCALL call) { return CallOp(OP_DEALLOCATE, call, false); }
LONG WINAPI lineHandoff(HCALL call, LPCSTR name, DWORD mode) {
    return CallOp(OP_HANDOFF, call, false, [&](Writer& w) { w.cstr(name).u32(mode); });
}
LONG WINAPI lineSetCallPrivilege(HCALL call, DWORD priv) {
    return CallOp(OP_SETPRIVILEGE, call, false, [&](Writer& w) { w.u32(priv); });
}
LONG WINAPI lineSetMediaMode(HCALL call, DWORD modes) {
    return CallOp(OP_SETMEDIAMODE, call, false, [&](Writer& w) { w.u32(modes); });
}
LONG WINAPI lineSetCallParams(HCALL call, DWORD bearer, DWORD lo, DWORD hi, const LINEDIALPARAMS*) {
    return CallOp(OP_SETCALLPARAMS, call, true, [&](Writer& w) { w.u32(bearer).u32(lo).u32(hi); });
}
LONG WINAPI lineMonitorDigits(HCALL call, DWORD modes) {
    return CallOp(OP_MONITORDIGITS, call, false, [&](Writer& w) { w.u32(modes); });
}
LONG WINAPI lineMonitorMedia(HCALL call, DWORD modes) {
    return CallOp(OP_MONITORMEDIA, call, false, [&](Writer& w) { w.u32(modes); });
}
LONG WINAPI lineGenerateDigits(HCALL call, DWORD mode, LPCSTR digits, DWORD duration) {
    if (!digits) return Fail(LINEERR_INVALPOINTER);
    return CallOp(OP_GENERATEDIGITS, call, false, [&](Writer& w) { w.u32(mode).cstr(digits).u32(duration); });
}

LONG WINAPI lineGetCallInfo(HCALL call, LPLINECALLINFO info) {
    Writer w(0, OP_CALLINFO);
    w.u32(call);
    LONG rc = GetStruct(w, info, sizeof(LINECALLINFO));
    return Fail(rc == LINEERR_UNINITIALIZED ? LINEERR_INVALCALLHANDLE : rc);
}

LONG WINAPI lineGetCallStatus(HCALL call, LPLINECALLSTATUS st) {
    Writer w(0, OP_CALLSTATUS);
    w.u32(call);
    LONG rc = GetStruct(w, st, sizeof(LINECALLSTATUS));
    return Fail(rc == LINEERR_UNINITIALIZED ? LINEERR_INVALCALLHANDLE : rc);
}

LONG WINAPI lineTranslateAddress(HLINEAPP app, DWORD dev, DWORD, LPCSTR in, DWORD card, DWORD options,
                                 LPLINETRANSLATEOUTPUT out) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    if (!in) return Fail(LINEERR_INVALPOINTER);
    Writer w(0, OP_TRANSLATE);
    w.u32(app).u32(dev).u32(card).u32(options).str(std::string(in).substr(0, 4096));
    return Fail(GetStruct(w, out, sizeof(LINETRANSLATEOUTPUT)));
}

LONG WINAPI lineGetTranslateCaps(HLINEAPP app, DWORD, LPLINETRANSLATECAPS caps) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    Writer w(0, OP_TRANSLATECAPS);
    w.u32(app);
    return Fail(GetStruct(w, caps, sizeof(LINETRANSLATECAPS)));
}

LONG WINAPI lineConfigDialog(DWORD dev, HWND owner, LPCSTR cls) {
    NtxTapiDialogProvider d;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_haveDialogs || !g_dialogs.configDialog) return 0;
        // Copied so that the dialog runs without g_mu; holding it would stop event delivery for as
        // long as the dialog is open. A provider set meanwhile does not affect a dialog already
        // running.
        d = g_dialogs;
    }
    d.configDialog(d.context, dev, owner, cls, FALSE);
    return 0;
}

LONG WINAPI lineTranslateDialog(HLINEAPP, DWORD dev, DWORD, HWND owner, LPCSTR addr) {
    NtxTapiDialogProvider d;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_haveDialogs || !g_dialogs.translateDialog) return 0;
        d = g_dialogs;
    }
    d.translateDialog(d.context, dev, owner, addr);
    return 0;
}

LONG WINAPI lineGetIcon(DWORD dev, LPCSTR cls, HICON* icon) {
    if (!icon) return Fail(LINEERR_INVALPOINTER);
    NtxTapiDialogProvider d;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Unlike the dialog functions, which quietly succeed without a provider, this one must
        // fail because there is no icon to return.
        if (!g_haveDialogs || !g_dialogs.icon) return Fail(LINEERR_OPERATIONUNAVAIL);
        d = g_dialogs;
    }
    *icon = d.icon(d.context, dev, cls);
    return *icon ? 0 : Fail(LINEERR_OPERATIONUNAVAIL);
}

LONG WINAPI lineDevSpecific(HLINE, DWORD, HCALL, LPVOID, DWORD) { return Fail(LINEERR_OPERATIONUNAVAIL); }

LONG WINAPI lineRegisterRequestRecipient(HLINEAPP app, DWORD inst, DWORD mode, DWORD enable) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    Writer w(0, OP_REGISTERREQUEST);
    w.u32(app).u32(inst).u32(mode).u32(enable);
    return Fail(c->call(w, nullptr));
}

LONG WINAPI lineGetRequest(HLINEAPP app, DWORD mode, LPVOID buf) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, false, &c)) return Fail(rc);
    if (!buf) return Fail(LINEERR_INVALPOINTER);
    Writer w(0, OP_GETREQUEST);
    w.u32(app).u32(mode);
    std::vector<uint8_t> p;
    LONG rc = c->call(w, &p);
    if (rc != 0) return Fail(rc);
    Reader r(p.data(), p.size());
    std::string s = r.str(sizeof(LINEREQMAKECALL));
    // The answer must be exactly one LINEREQMAKECALL, otherwise the caller's buffer is left
    // untouched. The buffer has no size of its own to check, so it must have room for that
    // structure.
    if (!r.ok() || s.size() != sizeof(LINEREQMAKECALL)) return Fail(LINEERR_OPERATIONFAILED);
    memcpy(buf, s.data(), s.size());
    return 0;
}

LONG WINAPI tapiRequestMakeCall(LPCSTR dest, LPCSTR app, LPCSTR party, LPCSTR comment) {
    if (!dest) return TAPIERR_INVALDESTADDRESS;
    // Uses Connect and not Current, so a program that has not initialised a line can still make a
    // request, starting the server if necessary.
    auto c = Connect();
    if (!c) return TAPIERR_NOREQUESTRECIPIENT;
    auto cut = [](LPCSTR s, size_t n) { return s ? std::string(s).substr(0, n) : std::string(); };
    Writer w(0, OP_REQUESTMAKECALL);
    // Longer texts are shortened, not refused: a 50-character application name is sent as its
    // first 39. Missing optional texts are sent empty.
    std::string d = std::string(dest).substr(0, 200), a = cut(app, 39), pa = cut(party, 39), co = cut(comment, 79);
    w.cstr(d.c_str()).cstr(a.c_str()).cstr(pa.c_str()).cstr(co.c_str());
    return c->call(w, nullptr);
}

// ---------------------------------------------------------------------------
LONG WINAPI phoneInitialize(LPHPHONEAPP app, HINSTANCE, PHONECALLBACK cb, LPCSTR name, LPDWORD numDevs) {
    return Fail(Initialize(app, cb, name, numDevs, true));
}

LONG WINAPI phoneShutdown(HPHONEAPP app) { return Fail(Shutdown(app, true)); }

LONG WINAPI phoneNegotiateAPIVersion(HPHONEAPP app, DWORD dev, DWORD lo, DWORD hi, LPDWORD ver, LPPHONEEXTENSIONID ext) {
    return Fail(Negotiate(app, dev, lo, hi, ver, ext, true));
}

LONG WINAPI phoneGetDevCaps(HPHONEAPP app, DWORD dev, DWORD, DWORD, LPPHONECAPS caps) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, true, &c)) return Fail(rc);
    Writer w(0, OP_PHONECAPS);
    w.u32(app).u32(dev);
    return Fail(GetStruct(w, caps, sizeof(PHONECAPS), true));
}

LONG WINAPI phoneOpen(HPHONEAPP app, DWORD dev, LPHPHONE phone, DWORD, DWORD, DWORD_PTR inst, DWORD priv) {
    std::shared_ptr<Connection> c;
    if (LONG rc = AppCheck(app, true, &c)) return Fail(rc);
    if (!phone) return Fail(PHONEERR_INVALPOINTER);
    Writer w(0, OP_PHONEOPEN);
    w.u32(app).u32(dev).u64(inst).u32(priv);
    std::vector<uint8_t> p;
    LONG rc = c->call(w, &p);
    if (rc != 0) return Fail(rc);
    Reader r(p.data(), p.size());
    *phone = r.u32();
    RememberOpen(app, *phone, inst);
    return 0;
}

// The phone counterpart of CallOp, except that it returns the code without setting the last error;
// its callers pass the result through Fail.
static LONG PhoneOp(uint32_t op, HPHONE phone, std::function<void(Writer&)> more, std::vector<uint8_t>* p = nullptr,
                    bool async = false) {
    Writer w(0, op);
    w.u32(phone);
    if (more) more(w);
    LONG rc = Request(w, p, nullptr, async);
    return rc == LINEERR_UNINITIALIZED ? PHONEERR_INVALPHONEHANDLE : rc;
}

LONG WINAPI phoneClose(HPHONE phone) {
    LONG rc = PhoneOp(OP_PHONECLOSE, phone, nullptr);
    if (rc == 0) ForgetOpen(phone);
    return Fail(rc);
}

LONG WINAPI phoneSetStatusMessages(HPHONE phone, DWORD states, DWORD, DWORD) {
    return Fail(PhoneOp(OP_PHONESTATUSMSGS, phone, [&](Writer& w) { w.u32(states); }));
}

LONG WINAPI phoneGetStatus(HPHONE phone, LPPHONESTATUS st) {
    Writer w(0, OP_PHONESTATUS);
    w.u32(phone);
    LONG rc = GetStruct(w, st, sizeof(PHONESTATUS), true);
    return Fail(rc == LINEERR_UNINITIALIZED ? PHONEERR_INVALPHONEHANDLE : rc);
}

LONG WINAPI phoneGetID(HPHONE phone, LPVARSTRING vs, LPCSTR cls) {
    if (!vs || !cls) return Fail(PHONEERR_INVALPOINTER);
    if (vs->dwTotalSize < sizeof(VARSTRING)) return Fail(PHONEERR_STRUCTURETOOSMALL);
    std::vector<uint8_t> p;
    LONG rc = PhoneOp(OP_PHONEGETID, phone, [&](Writer& w) { w.str(cls); }, &p);
    if (rc != 0) return Fail(rc);
    // No descriptor or connection is handed on, so this way cannot produce a comm handle; only
    // answers that are plain data succeed.
    return Fail(FillId(p, -1, vs, true));
}

// Fetches a single DWORD. The device goes into the request only when withDev is set, since the
// hook switch query covers the whole phone.
static LONG PhoneGet(uint32_t op, HPHONE phone, DWORD dev, LPDWORD out, bool withDev) {
    if (!out) return Fail(PHONEERR_INVALPOINTER);
    std::vector<uint8_t> p;
    LONG rc = PhoneOp(op, phone, [&](Writer& w) {
        if (withDev) w.u32(dev);
    }, &p);
    if (rc != 0) return Fail(rc);
    Reader r(p.data(), p.size());
    *out = r.u32();
    return 0;
}

LONG WINAPI phoneGetHookSwitch(HPHONE phone, LPDWORD devs) { return PhoneGet(OP_GETHOOKSWITCH, phone, 0, devs, false); }
LONG WINAPI phoneGetVolume(HPHONE phone, DWORD dev, LPDWORD v) { return PhoneGet(OP_GETVOLUME, phone, dev, v, true); }
LONG WINAPI phoneGetGain(HPHONE phone, DWORD dev, LPDWORD v) { return PhoneGet(OP_GETGAIN, phone, dev, v, true); }

LONG WINAPI phoneSetHookSwitch(HPHONE phone, DWORD devs, DWORD mode) {
    return Fail(PhoneOp(OP_SETHOOKSWITCH, phone, [&](Writer& w) { w.u32(devs).u32(mode); }, nullptr, true));
}
LONG WINAPI phoneSetVolume(HPHONE phone, DWORD dev, DWORD v) {
    return Fail(PhoneOp(OP_SETVOLUME, phone, [&](Writer& w) { w.u32(dev).u32(v); }, nullptr, true));
}
LONG WINAPI phoneSetGain(HPHONE phone, DWORD dev, DWORD v) {
    return Fail(PhoneOp(OP_SETGAIN, phone, [&](Writer& w) { w.u32(dev).u32(v); }, nullptr, true));
}

LONG WINAPI phoneConfigDialog(DWORD dev, HWND owner, LPCSTR cls) {
    NtxTapiDialogProvider d;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_haveDialogs || !g_dialogs.configDialog) return 0;
        d = g_dialogs;
    }
    d.configDialog(d.context, dev, owner, cls, TRUE);
    return 0;
}

LONG WINAPI phoneDevSpecific(HPHONE, LPVOID, DWORD) { return Fail(PHONEERR_OPERATIONUNAVAIL); }

}  // extern "C"

// ---------------------------------------------------------------------------
// "TAPI32.DLL": the export table behind GetProcAddress. NTX_HIDE_EXPORTS_TAPI32
// (a comma list of names, or "*") hides entries, read on every lookup.
namespace {

struct Export {
    const char* name;
    void* fn;
};

// Takes both the text and the address from one identifier, so a name in the table cannot drift
// from its function. A new public function needs an entry below to be found by name.
#define NTX_EXPORT(f) {#f, reinterpret_cast<void*>(&f)}
const Export kExports[] = {
    NTX_EXPORT(lineInitialize), NTX_EXPORT(lineShutdown), NTX_EXPORT(lineNegotiateAPIVersion),
    NTX_EXPORT(lineGetDevCaps), NTX_EXPORT(lineOpen), NTX_EXPORT(lineClose), NTX_EXPORT(lineSetStatusMessages),
    NTX_EXPORT(lineGetLineDevStatus), NTX_EXPORT(lineGetAddressCaps), NTX_EXPORT(lineGetAddressStatus),
    NTX_EXPORT(lineGetNewCalls), NTX_EXPORT(lineGetNumRings), NTX_EXPORT(lineSetNumRings), NTX_EXPORT(lineGetID),
    NTX_EXPORT(lineMakeCall), NTX_EXPORT(lineDial), NTX_EXPORT(lineAnswer), NTX_EXPORT(lineDrop),
    NTX_EXPORT(lineDeallocateCall), NTX_EXPORT(lineHandoff), NTX_EXPORT(lineSetCallPrivilege),
    NTX_EXPORT(lineSetMediaMode), NTX_EXPORT(lineSetCallParams), NTX_EXPORT(lineMonitorDigits),
    NTX_EXPORT(lineMonitorMedia), NTX_EXPORT(lineGenerateDigits), NTX_EXPORT(lineGetCallInfo),
    NTX_EXPORT(lineGetCallStatus), NTX_EXPORT(lineTranslateAddress), NTX_EXPORT(lineGetTranslateCaps),
    NTX_EXPORT(lineConfigDialog), NTX_EXPORT(lineTranslateDialog), NTX_EXPORT(lineGetIcon),
    NTX_EXPORT(lineDevSpecific), NTX_EXPORT(lineRegisterRequestRecipient), NTX_EXPORT(lineGetRequest),
    NTX_EXPORT(tapiRequestMakeCall), NTX_EXPORT(phoneInitialize), NTX_EXPORT(phoneShutdown),
    NTX_EXPORT(phoneNegotiateAPIVersion), NTX_EXPORT(phoneGetDevCaps), NTX_EXPORT(phoneOpen), NTX_EXPORT(phoneClose),
    NTX_EXPORT(phoneSetStatusMessages), NTX_EXPORT(phoneGetStatus), NTX_EXPORT(phoneGetID),
    NTX_EXPORT(phoneGetHookSwitch), NTX_EXPORT(phoneSetHookSwitch), NTX_EXPORT(phoneGetVolume),
    NTX_EXPORT(phoneSetVolume), NTX_EXPORT(phoneGetGain), NTX_EXPORT(phoneSetGain), NTX_EXPORT(phoneConfigDialog),
    NTX_EXPORT(phoneDevSpecific),
};

// Returns null for hidden and unknown names alike. Names are compared exactly, including case.
void* LookupExport(const char* name) {
    if (!name) return nullptr;
    std::string hidden = NtxGetEnv("NTX_HIDE_EXPORTS_TAPI32");
    if (hidden == "*") return nullptr;
    size_t start = 0;
    // Splits the list at commas without trimming blanks. For "lineOpen,lineDial" the first item
    // ends at 8, the next starts at 9, and the missing second comma ends the loop. A trailing
    // comma yields one empty item, for which start equals the length and substr is still in range.
    while (start <= hidden.size() && !hidden.empty()) {
        size_t comma = hidden.find(',', start);
        std::string item = hidden.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item == name) return nullptr;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (auto& e : kExports)
        if (strcmp(e.name, name) == 0) return e.fn;
    return nullptr;
}

// Its constructor and destructor tie the module to program start and exit. The single instance is
// defined after the global state in this file, so it is destroyed first, while the mutex,
// applications and connections still exist.
struct Registration {
    Registration() {
        // Without this handler, events still queued when a window goes away would leak their heap
        // copies.
        NtxSetPostDropHandler(kEventMessage, DropEvent);
        NtxModuleProvider p;
        p.proc = [](const char* name) { return LookupExport(name); };
        p.path = "TAPI32.DLL";
        NtxRegisterModuleProvider("TAPI32.DLL", p);
    }
    ~Registration() {
        NtxUnregisterModuleProvider("TAPI32.DLL");
        std::vector<std::shared_ptr<Connection>> conns;
        {
            std::lock_guard<std::mutex> g(g_mu);
            // With the applications gone, the readers find nobody to notify when their connections
            // are shut down below.
            g_apps.clear();
            if (g_conn) conns.push_back(g_conn);
            for (auto& c : g_oldConns) conns.push_back(c);
            g_conn.reset();
            g_oldConns.clear();
        }
        // Releases the connections outside the lock: each destructor joins its reader, and the
        // reader needs g_mu to finish, so doing this inside the block above would deadlock.
        conns.clear();
    }
} g_registration;

}  // namespace
