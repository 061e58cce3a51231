// The client side of ntxmodem's virtual ports: connects to the port's
// socket, takes the pty slave the modem hands over and wraps it as a comm
// handle whose line signals are the modem's, pushed on the socket.
#include "ntx_modem_port.h"
#include "comm_object.h"
#include "ntx_roots.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ntx::modemport {

// Refusing '/' and a leading dot keeps the name a single file inside the socket folder: "../x"
// fails on its first character. The loop uses unsigned char because isalnum is undefined for
// negative values.
bool ValidPortName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

std::string SocketFolder() { return ntx::RunDir() + "/modem"; }

std::string SocketPath(const std::string& name) { return SocketFolder() + "/" + name + ".sock"; }

namespace {

// The only status bits taken over from the modem's messages; others are masked out.
constexpr DWORD kLineBits = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;
constexpr int kHelloWaitMs = 5000;

// One open port: the socket to the modem and the last lines it reported.
struct Client {
    int sock = -1;
    // Guards the fields below and the socket traffic, as status queries and escapes may come from
    // different threads.
    std::mutex mu;
    DWORD status = 0;
    // Never reset: once set, nothing more is sent or received.
    bool gone = false;
    // Both levels are remembered because a LINES message carries the pair. Clearing DTR first
    // sends 0 and 1, leaving RTS up.
    bool dtr = true, rts = true;

    // Takes in every report that waits (non-blocking); the last one holds.
    void DrainLocked() {
        while (!gone) {
            Message m{};
            // A result of 0 means the modem closed its end. EAGAIN only means that no further
            // report waits, and the last known lines stay valid.
            ssize_t n = ::recv(sock, &m, sizeof m, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The modem has gone: no line is up any more.
                gone = true;
                status = 0;
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Packets of another size or type are skipped without ending the loop.
            if (size_t(n) == sizeof m && m.type == kStatus) status = m.a & kLineBits;
        }
    }
    void SendLocked(uint8_t type, uint8_t a = 0, uint8_t b = 0) {
        if (gone) return;
        Message m{type, a, b, 0, 0};
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process, and MSG_DONTWAIT keeps a slow modem from blocking callers while mu is held.
        if (::send(sock, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) gone = true;
    }

    static DWORD Status(void* ctx) {
        auto* c = static_cast<Client*>(ctx);
        std::lock_guard<std::mutex> lock(c->mu);
        // Nothing reads the socket in the background, so pending reports are taken in when the
        // status is asked for.
        c->DrainLocked();
        return c->status;
    }
    static BOOL Escape(void* ctx, DWORD function) {
        auto* c = static_cast<Client*>(ctx);
        std::lock_guard<std::mutex> lock(c->mu);
        switch (function) {
        case SETDTR: case CLRDTR: case SETRTS: case CLRRTS:
            if (function == SETDTR || function == CLRDTR) c->dtr = function == SETDTR;
            else c->rts = function == SETRTS;
            c->SendLocked(kLines, c->dtr ? 1 : 0, c->rts ? 1 : 0);
            return TRUE;
        case SETBREAK: case CLRBREAK:
            c->SendLocked(kBreak, function == SETBREAK ? 1 : 0);
            return TRUE;
        default:
            return FALSE;
        }
    }
    static void Close(void* ctx) {
        auto* c = static_cast<Client*>(ctx);
        {
            std::lock_guard<std::mutex> lock(c->mu);
            // Goes out before the socket closes, so the modem gets an explicit end of the session.
            c->SendLocked(kClose);
            ::close(c->sock);
        }
        // Outside the block above, because the lock must be released before the mutex is destroyed
        // with the object.
        delete c;
    }
};

// The modem must run as this user, root, or in the suite's group.
bool PeerIsOurs(int sock) {
    struct ucred cr{};
    socklen_t len = sizeof cr;
    // The kernel supplies these ids, so they do not depend on anything the peer sends.
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return false;
    if (cr.uid == ::geteuid() || cr.uid == 0) return true;
    long suite = ntx::SuiteGroupId();
    // A negative group id leaves only the same user and root as accepted peers.
    return suite >= 0 && cr.gid == static_cast<gid_t>(suite);
}

// The modem's first word: HELLO with the slave's descriptor, or a refusal.
// 0 and *fd, or a Win32 error.
DWORD ReadHello(int sock, int* fd, DWORD* status) {
    struct pollfd p = {sock, POLLIN, 0};
    int r;
    // The recvmsg below would block without limit, so the wait is bounded here. A signal restarts
    // the full period.
    do r = ::poll(&p, 1, kHelloWaitMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return ERROR_FILE_NOT_FOUND;
    Message m{};
    struct iovec iov = {&m, sizeof m};
    // Aligned because the CMSG macros read the headers in place.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptor at once, leaving no moment in which a
    // concurrent exec could inherit it.
    ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    int passed = -1;
    for (struct cmsghdr* cm = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; cm; cm = CMSG_NXTHDR(&msg, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(cm), sizeof(int));
    if (n == sizeof m && m.type == kHello && passed >= 0 && !(msg.msg_flags & MSG_CTRUNC)) {
        *fd = passed;
        *status = m.a & kLineBits;
        return 0;
    }
    // A descriptor that came with an unacceptable message already belongs to this process and
    // would leak.
    if (passed >= 0) ::close(passed);
    if (n == sizeof m && m.type == kRefused) return ERROR_ACCESS_DENIED;
    return ERROR_FILE_NOT_FOUND;
}

// Failure is INVALID_HANDLE_VALUE here, as with CreateFile, while NtxCreateCommHandle answers
// NULL.
HANDLE Fail(DWORD err) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
}

}  // namespace
}  // namespace ntx::modemport

// Connects, checks who serves the socket, waits for the greeting and only then builds the handle.
// Each failing step releases what the earlier ones acquired.
HANDLE NtxCommOpenModemPort(const char* name, DWORD, DWORD, DWORD disposition, DWORD flags) {
    using namespace ntx::modemport;
    if (!name || !ValidPortName(name)) return Fail(ERROR_INVALID_PARAMETER);
    if (disposition != OPEN_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    const std::string path = SocketPath(name);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison leaves room for the terminating NUL: with the 108 bytes of Linux, the longest
    // path is 107 characters.
    if (path.size() >= sizeof addr.sun_path) return Fail(ERROR_FILE_NOT_FOUND);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return Fail(ntx::Win32ErrorFromErrno(errno));
    if (::connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved because close may change errno.
        int e = errno;
        ::close(sock);
        return Fail(e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    if (!PeerIsOurs(sock)) {
        ::close(sock);
        return Fail(ERROR_ACCESS_DENIED);
    }
    int fd = -1;
    DWORD status = 0;
    if (DWORD err = ReadHello(sock, &fd, &status)) {
        ::close(sock);
        return Fail(err);
    }
    auto* client = new Client;
    client->sock = sock;
    // The lines from the greeting hold until the first STATUS message arrives.
    client->status = status;
    NtxCommLineSignalProvider lines{client, &Client::Status, &Client::Escape, &Client::Close};
    HANDLE h = NtxCreateCommHandle(fd, &lines);
    // Without a handle the descriptor is still owned here and the provider's close is not called,
    // so both are released by hand. The error is read first, before those calls can change it.
    if (!h) {
        DWORD err = GetLastError();
        ::close(fd);
        Client::Close(client);
        return Fail(err ? err : ERROR_INVALID_PARAMETER);
    }
    if (auto obj = ntx::HandleLookupAs<ntx::comm::CommObject>(h)) {
        std::lock_guard<std::mutex> lock(obj->mu);
        // Lets write() return a short count at once when an OVERLAPPED is passed, instead of
        // waiting for room.
        obj->overlappedOpen = (flags & FILE_FLAG_OVERLAPPED) != 0;
    }
    return h;
}
