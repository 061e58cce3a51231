// ntxmodem: the Hayes modem emulator as a program of its own, for the data
// program's COM mode and for tests. Every --port NAME is one modem on a
// virtual serial port (the socket <NTX_ROOT>/run/modem/NAME.sock, one client
// at a time, see platform/comm/ntx_modem_port.h); every number it dials
// connects to the peer given on the command line:
//
//   ntxmodem --port NAME [--port NAME2 ...] [--busy NUMBER] [--noanswer NUMBER]
//            --peer echo | --peer exec PROGRAM [ARG...]
//
// echo sends every online byte back. exec starts PROGRAM with its arguments
// (an argument vector, no shell; PROGRAM is looked up on PATH) for each
// call, its standard input and output being the far end of the line; the
// call ends when the program ends, and a hang-up closes its input and
// sends it SIGTERM. Only the command line can name such a program.
#include "modem_core.h"
#include "ntx_modem_port.h"
#include "ntx_roots.h"
#include "ntx_win32.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using ntx::modem::DialKind;
using ntx::modem::DialOutcome;
using ntx::modem::ModemCore;
namespace mp = ntx::modemport;

constexpr uint64_t kAnswerDelayMs = 200;  // from the dial to the far end's answer
constexpr size_t kFarQueueMax = 65536;    // far-end bytes waiting for the DTE, at most
constexpr size_t kReadChunk = 4096;

enum class PeerKind { None, Echo, Exec };

struct Options {
    std::vector<std::string> ports;
    PeerKind peer = PeerKind::None;
    std::vector<std::string> execArgv;
    std::set<std::string> busy, noAnswer;
};

uint64_t Now() { return NtxClockMonotonicMs(); }

// The digits of a number as the modem core hands them to the line.
std::string DialDigits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (std::strchr("0123456789ABCD*#", c)) d += c;
    return d;
}

bool PeerAllowed(int fd) {
    struct ucred cr{};
    socklen_t len = sizeof cr;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return false;
    if (cr.uid == ::geteuid() || cr.uid == 0) return true;
    long suite = ntx::SuiteGroupId();
    return suite >= 0 && cr.gid == static_cast<gid_t>(suite);
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

class Port final : public ntx::modem::IModemPort, public ntx::modem::IModemNetwork {
public:
    Port(std::string name, const Options& options) : name_(std::move(name)), options_(options), core_(*this, *this) {}
    ~Port() override {
        Disconnect();
        EndLeg();
        if (listen_ >= 0) ::close(listen_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& Name() const { return name_; }

    // Binds the port's socket under a temporary name and moves it into place
    // once it listens, so that a client never finds a socket that refuses it.
    bool Listen(std::string* error) {
        path_ = mp::SocketPath(name_);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string temp = path_ + ".new" + std::to_string(::getpid());
        if (temp.size() >= sizeof addr.sun_path) {
            *error = "the socket path is too long";
            path_.clear();
            return false;
        }
        // A socket left by a modem that ended is replaced; one that answers is not.
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        bool served = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (served) {
            *error = "another modem serves this port";
            path_.clear();
            return false;
        }
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
        ::unlink(temp.c_str());
        mode_t old = ::umask(0117);
        bool bound = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::umask(old);
        if (bound) {
            long gid = ntx::SuiteGroupId();
            if (gid >= 0 && ::chown(temp.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) {
            }
            ::chmod(temp.c_str(), 0660);
        }
        if (!bound || ::listen(listen_, 4) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
            *error = std::strerror(errno);
            ::unlink(temp.c_str());
            path_.clear();
            return false;
        }
        return true;
    }

    // The descriptors to watch; Handle gets the answers in the same order.
    void Watch(std::vector<struct pollfd>* fds) {
        first_ = fds->size();
        fds->push_back({listen_, POLLIN, 0});
        fds->push_back({client_, static_cast<short>(client_ >= 0 ? POLLIN | (statusOwed_ ? POLLOUT : 0) : 0), 0});
        short dte = 0;
        if (master_ >= 0 && fromDte_.empty()) dte |= POLLIN;
        if (master_ >= 0 && dteBlocked_) dte |= POLLOUT;
        fds->push_back({dte ? master_ : -1, dte, 0});
        fds->push_back({farOut_ >= 0 && toDte_.size() < kFarQueueMax ? farOut_ : -1, POLLIN, 0});
        fds->push_back({farIn_ >= 0 && !toFar_.empty() ? farIn_ : -1, POLLOUT, 0});
    }

    void Handle(const std::vector<struct pollfd>& fds) {
        const struct pollfd* p = &fds[first_];
        if (p[0].revents & POLLIN) Accept();
        if (client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadClient();
        if (client_ >= 0 && statusOwed_ && (p[1].revents & POLLOUT)) SendStatus(core_.Dcd(), core_.Ri());
        if (master_ >= 0 && (p[2].revents & POLLOUT)) dteBlocked_ = false;
        if (master_ >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR)) && fromDte_.empty()) {
            char buf[kReadChunk];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) fromDte_.assign(buf, static_cast<size_t>(n));
            // The client let go of the port without a word.
            if (n < 0 && errno == EIO) Disconnect();
        }
        if (farOut_ >= 0 && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[kReadChunk];
            ssize_t n = ::read(farOut_, buf, std::min(sizeof buf, kFarQueueMax - toDte_.size()));
            if (n > 0) {
                toDte_.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The program at the far end is done: the call ends once its
                // last words are out.
                ::close(farOut_);
                farOut_ = -1;
                leaving_ = true;
            }
        }
        if (farIn_ >= 0 && (p[4].revents & (POLLOUT | POLLERR | POLLHUP))) FlushToFar();
        Pump();
    }

    // Runs what fell due and moves the bytes that can move.
    void Pump() {
        const uint64_t now = Now();
        if (pending_ && pendingAt_ <= now) {
            pending_ = false;
            DialOutcome outcome = pendingOutcome_;
            if (outcome == DialOutcome::Data && !StartPeer()) outcome = DialOutcome::NoAnswer;
            if (outcome == DialOutcome::Data || outcome == DialOutcome::Voice) legUp_ = true;
            core_.DialEnded(outcome, now);
        }
        if (core_.NextWake() <= now) core_.Tick(now);
        for (int round = 0; round < 2; ++round) {
            if (!toDte_.empty()) {
                size_t k = core_.FromFarEnd(reinterpret_cast<const uint8_t*>(toDte_.data()), toDte_.size(), Now());
                toDte_.erase(0, std::min(k, toDte_.size()));
            }
            if (legUp_ && core_.Online()) wasOnline_ = true;
            // A far end that has left ends the call once the DTE has its last
            // bytes, or at once when the modem has left online data.
            if (legUp_ && leaving_ && (toDte_.empty() || (wasOnline_ && !core_.Online()))) {
                EndLeg();
                core_.FarEndHungUp(Now());
            }
            if (round == 0 && !fromDte_.empty() && master_ >= 0) {
                size_t k = core_.FromDte(reinterpret_cast<const uint8_t*>(fromDte_.data()), fromDte_.size(), Now());
                fromDte_.erase(0, std::min(k, fromDte_.size()));
            }
        }
        FlushToFar();
    }

    // When Pump must run next (UINT64_MAX: nothing timed).
    uint64_t NextWake() const {
        uint64_t w = core_.NextWake();
        if (pending_ && pendingAt_ < w) w = pendingAt_;
        return w;
    }

    // ---- IModemPort ----
    size_t ToDte(const uint8_t* data, size_t size) override {
        if (master_ < 0) return size;  // nobody on the port: nobody hears it
        ssize_t n = ::write(master_, data, size);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) return size;
            dteBlocked_ = true;
            return 0;
        }
        if (static_cast<size_t>(n) < size) dteBlocked_ = true;
        return static_cast<size_t>(n);
    }
    // Sent at once, before the modem goes on to its result text: a client
    // that reads the text and then the lines sees them changed already.
    void LinesChanged(bool dcd, bool ri) override { SendStatus(dcd, ri); }

    // ---- IModemNetwork ----
    void Dial(const std::string& number, DialKind kind) override {
        EndLeg();
        const std::string digits = DialDigits(number);
        pending_ = true;
        pendingAt_ = Now() + kAnswerDelayMs;
        if (options_.busy.count(digits))
            pendingOutcome_ = DialOutcome::Busy;
        else if (options_.noAnswer.count(digits))
            pendingOutcome_ = DialOutcome::NoAnswer;
        else
            pendingOutcome_ = kind == DialKind::Voice ? DialOutcome::Voice : DialOutcome::Data;
    }
    void Answer() override {}  // no call is ever offered
    void Hangup() override { EndLeg(); }
    void Dtmf(char) override {}
    size_t ToFarEnd(const uint8_t* data, size_t size) override {
        if (!legUp_ || leaving_) return size;  // nobody on the line: the bytes are lost
        size_t room = kFarQueueMax - std::min(kFarQueueMax, options_.peer == PeerKind::Echo ? toDte_.size() : toFar_.size());
        size_t take = std::min(size, room);
        if (options_.peer == PeerKind::Echo)
            toDte_.append(reinterpret_cast<const char*>(data), take);
        else if (farIn_ >= 0)
            toFar_.append(reinterpret_cast<const char*>(data), take);
        else
            take = size;
        return take;
    }

    // Ends every process of an earlier call that has ended since.
    void Reap() {
        for (auto it = children_.begin(); it != children_.end();) {
            if (::waitpid(*it, nullptr, WNOHANG) != 0)
                it = children_.erase(it);
            else
                ++it;
        }
    }
    void KillChildren() {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        children_.clear();
    }

private:
    void Accept() {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!PeerAllowed(fd)) {
            std::fprintf(stderr, "ntxmodem: %s: a client of another user was refused\n", name_.c_str());
            ::close(fd);
            return;
        }
        if (client_ >= 0) {
            mp::Message m{mp::kRefused, 0, 0, 0, 0};
            ssize_t r = ::send(fd, &m, sizeof m, MSG_NOSIGNAL);
            (void)r;
            ::close(fd);
            return;
        }
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slaveName[128];
        int slave = -1;
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, slaveName, sizeof slaveName) == 0)
            slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t{};
        if (slave >= 0 && ::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        if (slave < 0) {
            if (master >= 0) ::close(master);
            ::close(fd);
            return;
        }
        SetNonBlocking(master);
        master_ = master;
        fromDte_.clear();
        dteBlocked_ = false;
        // A new client gets a modem fresh from the factory with DTR raised.
        core_.Reset(Now());
        core_.SetDtr(true, Now());
        client_ = fd;
        mp::Message m{mp::kHello, static_cast<uint8_t>(LineBits(core_.Dcd(), core_.Ri())), 0, 0, core_.Rate()};
        struct iovec iov = {&m, sizeof m};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &slave, sizeof(int));
        bool sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m);
        ::close(slave);
        if (!sent) Disconnect();
    }

    void ReadClient() {
        for (;;) {
            mp::Message m{};
            ssize_t n = ::recv(client_, &m, sizeof m, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n <= 0 || (static_cast<size_t>(n) == sizeof m && m.type == mp::kClose)) {
                Disconnect();
                return;
            }
            if (static_cast<size_t>(n) != sizeof m) continue;
            if (m.type == mp::kLines) {
                core_.SetDtr(m.a != 0, Now());
            } else if (m.type == mp::kBreak) {
                std::fprintf(stderr, "ntxmodem: %s: break %s\n", name_.c_str(), m.a ? "on" : "off");
            }
        }
    }

    // The client is gone: its last handle closed, which counts as DTR off
    // and hangs up whatever the &D setting; the next client starts afresh.
    void Disconnect() {
        if (client_ < 0) return;
        ::close(client_);
        client_ = -1;
        statusOwed_ = false;
        core_.SetDtr(false, Now());
        EndLeg();
        core_.Reset(Now());
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        fromDte_.clear();
        dteBlocked_ = false;
    }

    static unsigned LineBits(bool dcd, bool ri) {
        return MS_CTS_ON | MS_DSR_ON | (dcd ? MS_RLSD_ON : 0) | (ri ? MS_RING_ON : 0);
    }
    // A client that does not read its reports has a full socket: it gets the
    // lines as they are then once it has room again.
    void SendStatus(bool dcd, bool ri) {
        if (client_ < 0) return;
        mp::Message m{mp::kStatus, static_cast<uint8_t>(LineBits(dcd, ri)), 0, 0, core_.Rate()};
        ssize_t r = ::send(client_, &m, sizeof m, MSG_NOSIGNAL);
        statusOwed_ = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    bool StartPeer() {
        if (options_.peer != PeerKind::Exec) return true;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (const auto& a : options_.execArgv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            std::fprintf(stderr, "ntxmodem: %s: %s cannot start: %s\n", name_.c_str(), argv[0], std::strerror(rc));
            ::close(in[1]);
            ::close(out[0]);
            return false;
        }
        SetNonBlocking(in[1]);
        SetNonBlocking(out[0]);
        child_ = pid;
        children_.push_back(pid);
        farIn_ = in[1];
        farOut_ = out[0];
        return true;
    }

    void FlushToFar() {
        while (farIn_ >= 0 && !toFar_.empty()) {
            ssize_t n = ::write(farIn_, toFar_.data(), toFar_.size());
            if (n > 0) {
                toFar_.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // The program no longer reads: what it was sent is lost.
            toFar_.clear();
            ::close(farIn_);
            farIn_ = -1;
        }
    }

    // The call is over on the line side: the far end's program loses its
    // input and is asked to end.
    void EndLeg() {
        pending_ = false;
        legUp_ = false;
        leaving_ = false;
        wasOnline_ = false;
        toDte_.clear();
        toFar_.clear();
        if (farIn_ >= 0) ::close(farIn_);
        if (farOut_ >= 0) ::close(farOut_);
        farIn_ = farOut_ = -1;
        if (child_ > 0) ::kill(child_, SIGTERM);
        child_ = -1;
    }

    std::string name_;
    const Options& options_;
    ModemCore core_;
    std::string path_;
    int listen_ = -1, client_ = -1, master_ = -1;
    bool statusOwed_ = false;  // the last report did not fit in the client's socket
    size_t first_ = 0;
    std::string fromDte_;     // read from the port, not yet taken by the modem
    bool dteBlocked_ = false;  // the port took less than it was given
    // The call.
    bool pending_ = false;
    uint64_t pendingAt_ = 0;
    DialOutcome pendingOutcome_ = DialOutcome::NoAnswer;
    bool legUp_ = false, leaving_ = false, wasOnline_ = false;
    std::string toDte_;  // far-end bytes the modem has not taken yet
    std::string toFar_;  // bytes for the far end's program
    int farIn_ = -1, farOut_ = -1;
    pid_t child_ = -1;
    std::vector<pid_t> children_;
};

int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    char c = 1;
    ssize_t r = ::write(g_stopPipe[1], &c, 1);
    (void)r;
}

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: ntxmodem --port NAME [--port NAME ...] [--busy NUMBER] [--noanswer NUMBER]\n"
                 "                --peer echo | --peer exec PROGRAM [ARG...]\n"
                 "Serves a Hayes modem on each virtual serial port NAME (a COM port maps to it as\n"
                 "\"ntxmodem:NAME\"); every number dialled reaches the peer. exec runs PROGRAM\n"
                 "(no shell) for each call, its standard input and output being the line.\n");
}

// 0 and the options, 2 with a message for a bad command line.
int Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--port") {
            if (!value(&v) || !mp::ValidPortName(v)) {
                std::fprintf(stderr, "ntxmodem: --port needs a name of letters, digits, '_', '-' and '.'\n");
                return 2;
            }
            for (const auto& p : o->ports)
                if (p == v) {
                    std::fprintf(stderr, "ntxmodem: port %s is named twice\n", v.c_str());
                    return 2;
                }
            o->ports.push_back(v);
        } else if (a == "--busy" || a == "--noanswer") {
            if (!value(&v) || DialDigits(v).empty()) {
                std::fprintf(stderr, "ntxmodem: %s needs a number\n", a.c_str());
                return 2;
            }
            (a == "--busy" ? o->busy : o->noAnswer).insert(DialDigits(v));
        } else if (a == "--peer") {
            if (!value(&v)) {
                std::fprintf(stderr, "ntxmodem: --peer needs a kind (echo, exec)\n");
                return 2;
            }
            if (v == "echo") {
                o->peer = PeerKind::Echo;
            } else if (v == "exec") {
                // Everything after it is the program and its arguments.
                for (++i; i < argc; ++i) o->execArgv.emplace_back(argv[i]);
                if (!o->execArgv.empty() && o->execArgv[0] == "--") o->execArgv.erase(o->execArgv.begin());
                if (o->execArgv.empty() || o->execArgv[0].empty()) {
                    std::fprintf(stderr, "ntxmodem: --peer exec needs a program\n");
                    return 2;
                }
                o->peer = PeerKind::Exec;
            } else {
                std::fprintf(stderr, "ntxmodem: unknown peer kind %s\n", v.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "ntxmodem: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (o->ports.empty() || o->peer == PeerKind::None) {
        Usage(stderr);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int rc = Parse(argc, argv, &options)) return rc;

    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string folder = mp::SocketFolder();
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        ntx::MakeDirs(folder, 02770);
        long gid = ntx::SuiteGroupId();
        if (gid >= 0 && ::chown(folder.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0)
            ::chmod(folder.c_str(), 02770);
    }

    std::vector<std::unique_ptr<Port>> ports;
    for (const auto& name : options.ports) {
        auto port = std::make_unique<Port>(name, options);
        std::string error;
        if (!port->Listen(&error)) {
            std::fprintf(stderr, "ntxmodem: port %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        std::printf("ntxmodem: port %s at %s\n", name.c_str(), mp::SocketPath(name).c_str());
        ports.push_back(std::move(port));
    }
    std::fflush(stdout);

    std::vector<struct pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({g_stopPipe[0], POLLIN, 0});
        uint64_t wake = UINT64_MAX;
        for (auto& p : ports) {
            p->Watch(&fds);
            wake = std::min(wake, p->NextWake());
        }
        DWORD timeout = INFINITE;
        if (wake != UINT64_MAX) {
            uint64_t now = Now();
            timeout = wake <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(wake - now, 60000));
        }
        int n = NtxClockPoll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        for (auto& p : ports) {
            if (n > 0) p->Handle(fds);
            else p->Pump();
            p->Reap();
        }
    }
    for (auto& p : ports) p->KillChildren();
    ports.clear();
    return 0;
}
