// The session-wide window lookup: every GUI process of the suite keeps a
// Unix socket "<pid>.sock" in the session folder (mode 0700), through which
// the others find its top-level windows by class and title and act on them
// with integers and short strings only. Peers are checked to be this user.
#include "ui_internal.h"

#include <ntx_kernel_ext.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace afxui {
namespace {

// The limit for a message body in both directions, counting the NUL after each field.
constexpr size_t kMaxRequest = 4096;
constexpr DWORD kDefaultSendTimeout = 5000;

// The first setting that is present decides. Processes find each other only if they arrive at the
// same folder, so they need the same values here.
std::string SessionDir() {
    if (const char* d = getenv("NTX_SESSION_DIR"); d && *d) return d;
    char host[256] = "";
    // A name that is cut short may come without a NUL; the last byte of the zeroed buffer is held
    // back for it.
    gethostname(host, sizeof host - 1);
    // The host name separates machines that share one user root, since a Unix socket reaches only
    // processes on its own machine.
    if (const char* u = getenv("NTX_USER_ROOT"); u && *u) return std::string(u) + "/run/session-" + host;
    if (const char* x = getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/ntx-session";
    return std::string("/tmp/ntx-session-") + std::to_string(getuid());
}

bool MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Each prefix is created in turn, /a and then /a/b for "/a/b"; i > 0 skips the leading
        // slash. A folder that already exists is no failure.
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            cur = path.substr(0, i);
            if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    // A folder that was already there is accepted only if it belongs to this user. mkdir() leaves
    // the mode of such a folder alone, so chmod() sets it afterwards.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    chmod(path.c_str(), 0700);
    return true;
}

bool FillAddr(const std::string& path, sockaddr_un* a) {
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    // A path exactly as long as the array is refused too, as the NUL needs a place.
    if (path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies the peer's user id, not the peer itself. Both the server and the client side
// check it before any field is exchanged.
bool SameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

bool WriteAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return where SIGPIPE would end the program.
        ssize_t k = ::send(fd, c, n, MSG_NOSIGNAL);
        if (k <= 0) {
            if (k < 0 && errno == EINTR) continue;
            return false;
        }
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool ReadAll(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
        pollfd pf{fd, POLLIN, 0};
        // The ten seconds start again for each piece, so they limit a silence and not the whole
        // transfer.
        int ready = ::poll(&pf, 1, 10000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;  // a peer that stops talking is given up
        ssize_t k = ::recv(fd, c, n, 0);
        if (k <= 0) {
            if (k < 0 && errno == EINTR) continue;
            return false;
        }
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A message: a 32-bit length, then fields each ending in NUL.
bool SendFields(int fd, const std::vector<std::string>& f) {
    std::string body;
    // {"show", "5"} becomes 7 bytes. A field must not contain a NUL itself, as the receiver would
    // read it as two fields.
    for (auto& s : f) body.append(s).push_back('\0');
    if (body.size() > kMaxRequest) return false;
    uint32_t n = static_cast<uint32_t>(body.size());
    // The length goes out in the machine's own byte order, which suits both ends because they run
    // on the same machine.
    return WriteAll(fd, &n, 4) && WriteAll(fd, body.data(), body.size());
}

bool RecvFields(int fd, std::vector<std::string>* f) {
    uint32_t n = 0;
    // The length is checked before the buffer is made, so a wrong one cannot ask for a huge
    // allocation.
    if (!ReadAll(fd, &n, 4) || n > kMaxRequest) return false;
    std::string body(n, '\0');
    if (n && !ReadAll(fd, body.data(), n)) return false;
    f->clear();
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i)
        if (body[i] == '\0') {
            f->push_back(body.substr(start, i - start));
            start = i + 1;
        }
    // A body whose last field lacks its NUL is refused. An empty body is valid and gives no
    // fields.
    return start == body.size();
}

// A missing field reads as 0. Signed values pass through as well: "-1" wraps to the largest 64-bit
// number, and the cast to int64_t in Serve() makes it -1 again.
uint64_t Num(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? std::strtoull(f[i].c_str(), nullptr, 10) : 0;
}

// Only these may come from another program: private ranges, close, commands.
bool AllowedFromOutside(UINT msg) { return (msg >= WM_USER && msg <= 0xBFFF) || msg == WM_CLOSE || msg == WM_COMMAND; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------------------
// The server side.

std::string g_sockPath;
int g_listenFd = -1;

// The number comes from another process and is used only as a key for Find() until a record turns
// up. Children, message-only windows and windows being destroyed count as not found.
HWND LocalTopLevel(uint64_t v) {
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
    auto r = Find(h);
    if (!r || r->parent || r->messageOnly || r->destroying) return NULL;
    return h;
}

// A request's answer, and what to do once it has been sent (a post may end
// the program before the answer could leave otherwise).
std::vector<std::string> Serve(const std::vector<std::string>& f, std::function<void()>* after) {
    // The first field of an answer is "1" for done or "0" for refused; after a refusal the second
    // is the error code.
    if (f.empty()) return {"0", "87"};
    const std::string& op = f[0];
    if (op == "find") {
        // Fields: "1<class>" or "0" for any, the same for the title.
        std::vector<std::string> out{"1"};
        // The leading digit separates no condition from an empty one: "0" matches any title, "1"
        // alone only windows whose title is empty.
        bool anyCls = f.size() < 2 || f[1].empty() || f[1][0] == '0';
        bool anyTitle = f.size() < 3 || f[2].empty() || f[2][0] == '0';
        std::string cls = anyCls ? "" : Lower(f[1].substr(1));
        std::string title = anyTitle ? "" : Lower(f[2].substr(1));
        for (auto& r : AllWindows()) {
            if (r->parent || r->messageOnly || r->destroying) continue;
            if (!anyCls && Lower(r->cls->name) != cls) continue;
            if (!anyTitle && Lower(r->text) != title) continue;
            out.push_back(std::to_string(reinterpret_cast<uintptr_t>(r->hwnd)));
        }
        return out;
    }
    HWND h = LocalTopLevel(Num(f, 1));
    if (!h) return {"0", std::to_string(ERROR_INVALID_WINDOW_HANDLE)};
    if (op == "info") {
        auto r = Find(h);
        char text[256] = "";
        // The bounded copy keeps a long title from pushing the answer over kMaxRequest.
        AfxCopyBounded(text, sizeof text, r->text.c_str());
        return {"1", IsWindowVisible(h) ? "1" : "0", r->cls->name, text, std::to_string(r->tid)};
    }
    if (op == "show") return {"1", ShowWindow(h, static_cast<int>(Num(f, 2))) ? "1" : "0"};
    if (op == "raise") return {"1", SetForegroundWindow(h) ? "1" : "0"};
    if (op == "post" || op == "send") {
        UINT msg = static_cast<UINT>(Num(f, 2));
        if (!AllowedFromOutside(msg)) return {"0", std::to_string(ERROR_MESSAGE_SYNC_ONLY)};
        WPARAM wp = static_cast<WPARAM>(Num(f, 3));
        LPARAM lp = static_cast<LPARAM>(static_cast<int64_t>(Num(f, 4)));
        if (op == "post") {
            *after = [h, msg, wp, lp] { PostMessage(h, msg, wp, lp); };
            // This only says that the request was accepted; the message is posted by ServerLoop()
            // after the answer has gone out.
            return {"1", "0"};
        }
        DWORD timeout = f.size() > 5 ? static_cast<DWORD>(Num(f, 5)) : kDefaultSendTimeout;
        DWORD_PTR result = 0;
        // Requests are served one after another, so a slow window holds up the other callers until
        // the timeout.
        LRESULT ok = SendMessageTimeout(h, msg, wp, lp, SMTO_NORMAL, timeout, &result);
        // Success, error code and result, in the order that RemoteSendMessageTimeout() reads them.
        // The result travels as a signed number.
        return {ok ? "1" : "0", std::to_string(ok ? 0 : GetLastError()), std::to_string(static_cast<int64_t>(result))};
    }
    return {"0", "87"};
}

void ServerLoop(int fd) {
    for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            // A signal, or a client that gave up before it was accepted, is no reason to stop
            // serving.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // closed at exit
        }
        std::vector<std::string> req;
        std::function<void()> after;
        // A peer of another user, or one with a malformed request, gets no answer, only the closed
        // connection.
        if (SameUser(c) && RecvFields(c, &req)) SendFields(c, Serve(req, &after));
        ::close(c);
        if (after) after();
    }
}

void RemoveSocket() {
    if (!g_sockPath.empty()) ::unlink(g_sockPath.c_str());
}

// ---------------------------------------------------------------------------
// The client side: proxies of other processes' windows.

struct Remote {
    std::string path;
    pid_t pid;
    uint64_t hwnd;
};

std::mutex g_remoteLock;
// No entry is removed here, so a Remote pointer looked up under the lock may be used after its
// release.
std::map<uintptr_t, Remote*> g_remotes;  // local proxy handle -> remote window

// Each request uses a connection of its own. On success the reply has at least one field, so
// callers may read reply[0]. stale is set only when nobody listens or the socket is missing, not
// when a live peer fails to answer.
bool Ask(const std::string& path, const std::vector<std::string>& req, std::vector<std::string>* reply,
         bool* stale) {
    if (stale) *stale = false;
    sockaddr_un a;
    if (!FillAddr(path, &a)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ok = SameUser(fd) && SendFields(fd, req) && RecvFields(fd, reply) && !reply->empty();
    } else if (stale && (errno == ECONNREFUSED || errno == ENOENT)) {
        *stale = true;
    }
    ::close(fd);
    return ok;
}

// Called with the Remote given to NtxWindowCreateRemote() when something is posted to a proxy.
// TRUE means that the other process accepted the message, not that its window handled it.
BOOL RemotePost(void* ctx, UINT msg, WPARAM wp, LPARAM lp) {
    auto* r = static_cast<Remote*>(ctx);
    std::vector<std::string> reply;
    if (!Ask(r->path, {"post", std::to_string(r->hwnd), std::to_string(msg), std::to_string(wp),
                       std::to_string(static_cast<int64_t>(lp))},
             &reply, nullptr)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (reply[0] != "1") {
        SetLastError(static_cast<DWORD>(Num(reply, 1)));
        return FALSE;
    }
    return TRUE;
}

HWND ProxyFor(const std::string& path, pid_t pid, uint64_t remote) {
    // Held through the creation, so two threads asking for the same remote window get the same
    // proxy handle.
    std::lock_guard<std::mutex> g(g_remoteLock);
    for (auto& [k, r] : g_remotes)
        if (r->pid == pid && r->hwnd == remote) return reinterpret_cast<HWND>(k);
    auto* r = new Remote{path, pid, remote};
    HWND h = NtxWindowCreateRemote(&RemotePost, r);
    if (!h) {
        // The map takes over the Remote only once a handle exists; until then it is freed here.
        delete r;
        return NULL;
    }
    g_remotes[reinterpret_cast<uintptr_t>(h)] = r;
    return h;
}

}  // namespace

void StartSessionServer() {
    static std::once_flag once;
    // Tried once per process. A failure is silent: the program goes on, but others cannot find its
    // windows.
    std::call_once(once, [] {
        std::string dir = SessionDir();
        if (!MakeDirs(dir)) return;
        std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
        sockaddr_un a;
        // The path is then unlinked before bind(), which would fail on a socket left by an earlier
        // process with the same id.
        if (!FillAddr(path, &a)) return;
        ::unlink(path.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return;
        }
        g_listenFd = fd;
        // Set only after bind() and listen() succeeded and before the exit handler is registered,
        // so RemoveSocket() deletes only a socket made by this process.
        g_sockPath = path;
        std::atexit(&RemoveSocket);
        std::thread(&ServerLoop, fd).detach();
    });
}

HWND FindRemoteWindow(LPCSTR cls, LPCSTR title) {
    std::string dir = SessionDir();
    DIR* d = opendir(dir.c_str());
    if (!d) return NULL;
    std::vector<std::string> socks;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".sock") == 0) socks.push_back(n);
    }
    closedir(d);
    // readdir() gives no fixed order. Sorting makes the choice among several matches repeatable,
    // though by text: "1000.sock" comes before "999.sock".
    std::sort(socks.begin(), socks.end());
    std::vector<std::string> req{"find", cls ? "1" + std::string(cls) : "0", title ? "1" + std::string(title) : "0"};
    for (auto& n : socks) {
        pid_t pid = static_cast<pid_t>(std::strtol(n.c_str(), nullptr, 10));
        // This process does not ask itself, and a name that does not start with a number gives 0
        // and is skipped.
        if (pid == getpid() || pid <= 0) continue;
        std::string path = dir + "/" + n;
        std::vector<std::string> reply;
        bool stale = false;
        if (!Ask(path, req, &reply, &stale)) {
            // Nobody listens: the socket of a process that is gone.
            if (stale) ::unlink(path.c_str());
            continue;
        }
        // A reply with only the "1" means no match. Otherwise the first window of the first
        // process that has one is taken.
        if (reply.size() >= 2) return ProxyFor(path, pid, Num(reply, 1));
    }
    return NULL;
}

// The remote window behind a proxy: its answer to "info" (ok, visible,
// class, text, thread), or false when it is not a proxy or is gone.
bool RemoteInfo(HWND h, std::vector<std::string>* info, bool* isProxy) {
    // isProxy is reported apart from the result, so a caller can tell a handle that is no proxy
    // from a proxy whose window no longer answers.
    Remote* r = nullptr;
    {
        std::lock_guard<std::mutex> g(g_remoteLock);
        auto it = g_remotes.find(reinterpret_cast<uintptr_t>(h));
        if (it != g_remotes.end()) r = it->second;
    }
    *isProxy = r != nullptr;
    if (!r) return false;
    return Ask(r->path, {"info", std::to_string(r->hwnd)}, info, nullptr) && (*info)[0] == "1" && info->size() >= 5;
}

bool RemoteAction(HWND h, const std::vector<std::string>& req, std::vector<std::string>* reply, bool* isProxy) {
    Remote* r = nullptr;
    {
        std::lock_guard<std::mutex> g(g_remoteLock);
        auto it = g_remotes.find(reinterpret_cast<uintptr_t>(h));
        if (it != g_remotes.end()) r = it->second;
    }
    *isProxy = r != nullptr;
    if (!r) return false;
    // The request comes without a handle; the remote one is put in as the second field, so
    // {"show", "5"} goes out as "show", handle, "5". req must hold at least the operation.
    std::vector<std::string> full{req[0], std::to_string(r->hwnd)};
    full.insert(full.end(), req.begin() + 1, req.end());
    return Ask(r->path, full, reply, nullptr) && (*reply)[0] == "1";
}

LRESULT RemoteSendMessageTimeout(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT timeout, DWORD_PTR* result) {
    std::vector<std::string> reply;
    bool proxy = false;
    bool ok = RemoteAction(h, {"send", std::to_string(msg), std::to_string(wp), std::to_string(static_cast<int64_t>(lp)),
                               std::to_string(timeout)},
                           &reply, &proxy);
    if (!proxy) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!ok) {
        // A refusal carries its own error code. No usable answer at all, as when the process is
        // gone, counts as an invalid window.
        SetLastError(reply.size() > 1 ? static_cast<DWORD>(Num(reply, 1)) : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (result) *result = static_cast<DWORD_PTR>(std::strtoll(reply.size() > 2 ? reply[2].c_str() : "0", nullptr, 10));
    return 1;
}

}  // namespace afxui

LRESULT NtxSendMessageToProxy(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT timeout, PDWORD_PTR result) {
    return afxui::RemoteSendMessageTimeout(h, msg, wp, lp, timeout, result);
}
