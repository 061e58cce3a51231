// The service side: the control dispatcher, the control handler and the
// status reports.
//
// A process is started as a service when NTX_SERVICE names the service (the
// unit sets it; the dir backend passes it). The dispatcher runs ServiceMain
// on a thread of its own and delivers controls on the calling thread: a
// SIGTERM from the manager becomes SERVICE_CONTROL_STOP, and in tests
// NtxFakeScmControl queues any control. Every report is written to the
// status file and, under systemd, sent over the notification socket.
#include "ntx_handles.h"
#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// One run of the dispatcher, shared by the dispatching thread, the ServiceMain thread and
// services().active. The name, statusHandle and wakeFd are set before the record is published; the
// other fields change under services().lock. The last reference closes wakeFd, so a ServiceMain
// that outlives the dispatcher can still write to it.
struct Dispatch {
    std::string name;
    uintptr_t statusHandle = 0;
    int wakeFd = -1;
    std::deque<DWORD> controls;
    LPHANDLER_FUNCTION handler = nullptr;
    // Set by a STOPPED report, while mainReturned is set when ServiceMain comes back; either one
    // ends the dispatch loop.
    bool stopped = false;
    bool mainReturned = false;
    ~Dispatch() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

// Status handles start just above this value, apart from the ranges that begin at kSourceBase and
// kScBase.
constexpr uintptr_t kStatusBase = 0x40000000u;

struct Services {
    std::mutex lock;
    // Signalled after a report is stored and after ServiceMain returns, so a waiter has to recheck
    // its own condition.
    std::condition_variable reported;
    std::shared_ptr<Dispatch> active;
    uintptr_t nextHandle = kStatusBase;
    std::map<std::string, std::vector<SERVICE_STATUS>> reports;  // by lower-case name
};

// Allocated once and not freed, so a detached ServiceMain thread can still use it while the
// process exits.
Services& services() {
    static Services* s = new Services;
    return *s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Adds one to the eventfd counter. Several wakes before the dispatcher reads merge into one, which
// is enough because the loop rechecks the whole state; a write that fails on a full counter leaves
// the descriptor readable anyway.
void wake(const Dispatch& d) {
    uint64_t one = 1;
    ssize_t n = ::write(d.wakeFd, &one, sizeof one);
    (void)n;
}

int gTermPipe[2] = {-1, -1};

// A signal handler may not take the mutex or touch the queue, so it just writes a byte that the
// poll loop turns into a stop control. The pipe is non-blocking: if it is full, a byte is already
// waiting. errno is restored because the interrupted code may be about to read it.
void onTerm(int) {
    int saved = errno;
    char c = 'T';
    ssize_t n = ::write(gTermPipe[1], &c, 1);
    (void)n;
    errno = saved;
}

const char* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
    }
}

// The systemd notification protocol: one datagram of NAME=value lines to the
// socket NOTIFY_SOCKET names (a path, or "@" for the abstract namespace).
void notifySystemd(const SERVICE_STATUS& st) {
    std::string socketName = NtxGetEnv("NOTIFY_SOCKET");
    if (socketName.empty() || (socketName[0] != '/' && socketName[0] != '@')) return;
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Names that would fill sun_path are refused, which leaves a zero byte after a path in the
    // zeroed structure.
    if (socketName.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, socketName.data(), socketName.size());
    if (addr.sun_path[0] == '@') addr.sun_path[0] = 0;
    // The length covers exactly the name, because in the abstract namespace trailing zero bytes
    // would count as part of it.
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + socketName.size());

    std::string msg;
    switch (st.dwCurrentState) {
    case SERVICE_START_PENDING:
        // The wait hint is in milliseconds and systemd expects microseconds: 3000 becomes 3000000.
        // Widening first keeps hints above about 4.29 million from overflowing 32 bits.
        msg += "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<unsigned long long>(st.dwWaitHint) * 1000) + "\n";
        break;
    case SERVICE_RUNNING: msg += "READY=1\n"; break;
    case SERVICE_STOP_PENDING: msg += "STOPPING=1\n"; break;
    default: break;
    }
    msg += std::string("STATUS=") + stateName(st.dwCurrentState);
    if (st.dwWin32ExitCode) msg += " (exit code " + std::to_string(st.dwWin32ExitCode) + ")";
    msg += "\n";

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr), len);
    ::close(fd);
}

// Writes the report as key=value lines that NtxReadServiceStatusFile parses, so the keys must
// match on both sides. The text goes to a temporary file that is then renamed, so a reader sees
// the old report or the new one but no half-written text. Returns 0 or a Win32 error.
DWORD writeStatusFile(const std::string& name, const SERVICE_STATUS& st) {
    std::string dir = ntx::RunDir() + "/svc";
    if (DWORD rc = static_cast<DWORD>(ntx::MakeDirs(dir, 02770))) return rc;
    std::string text = "type=" + std::to_string(st.dwServiceType) + "\nstate=" + std::to_string(st.dwCurrentState) +
                       "\ncontrols=" + std::to_string(st.dwControlsAccepted) +
                       "\nwin32=" + std::to_string(st.dwWin32ExitCode) +
                       "\nspecific=" + std::to_string(st.dwServiceSpecificExitCode) +
                       "\ncheckpoint=" + std::to_string(st.dwCheckPoint) +
                       "\nwaithint=" + std::to_string(st.dwWaitHint) + "\npid=" + std::to_string(::getpid()) + "\n";
    std::string path = ntx::proc::ServiceStatusPath(name);
    // Process and thread id keep two threads that report at once from sharing a temporary file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(::gettid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return ntx::Win32ErrorFromErrno(errno);
    ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size()) || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return ERROR_CANTWRITE;
    }
    return 0;
}

}  // namespace

namespace ntx::proc {
void ClearFakeReports() {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    s.reports.clear();
}
}  // namespace ntx::proc

// Finds the table entry NTX_SERVICE asks for, publishes a Dispatch, starts ServiceMain on a new
// thread and then delivers controls here until the service reports STOPPED or ServiceMain returns.
// It blocks for the whole life of the service.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Started by hand, not by the manager: fail at once rather than wait.
    std::string wanted;
    if (!ntx::proc::GetVar("NTX_SERVICE", &wanted) || wanted.empty()) {
        ntx::SetLastErrorInternal(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    const SERVICE_TABLE_ENTRY* entry = nullptr;
    // The table ends at the first entry with a null name or function. Names compare without case,
    // and the last of several matches is used.
    for (const SERVICE_TABLE_ENTRY* e = table; e->lpServiceName && e->lpServiceProc; ++e)
        if (strcasecmp(e->lpServiceName, wanted.c_str()) == 0) entry = e;
    if (!entry) {
        ntx::SetLastErrorInternal(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }

    auto d = std::make_shared<Dispatch>();
    d->name = entry->lpServiceName;
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0) {
        ntx::SetLastErrorInternal(ntx::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    Services& s = services();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // One dispatcher per process at a time; the new record and its eventfd go away with d on
        // this return.
        if (s.active) {
            ntx::SetLastErrorInternal(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // A new value for each run, the first being 0x40000004, so a handle kept from an earlier
        // run is refused by SetServiceStatus.
        s.nextHandle += 4;
        d->statusHandle = s.nextHandle;
        s.active = d;
    }

    // The pipe is made once and reused by later runs. Without it the service still runs, but
    // SIGTERM keeps whatever action it had.
    if (gTermPipe[0] < 0 && ::pipe2(gTermPipe, O_CLOEXEC | O_NONBLOCK) != 0) gTermPipe[0] = gTermPipe[1] = -1;
    struct sigaction term{}, oldTerm{};
    bool haveTerm = gTermPipe[0] >= 0;
    if (haveTerm) {
        char drain[64];
        // A byte left over from an earlier run would stop the new service at once.
        while (::read(gTermPipe[0], drain, sizeof drain) > 0) {
        }
        term.sa_handler = onTerm;
        sigemptyset(&term.sa_mask);
        term.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &term, &oldTerm);
    }

    LPSERVICE_MAIN_FUNCTION mainFn = entry->lpServiceProc;
    // The lambda copies d, so the record lives as long as this thread even if the dispatcher gives
    // up waiting and detaches it.
    std::thread serviceThread([d, mainFn] {
        std::string name = d->name;
        char* argv[2] = {name.data(), nullptr};
        mainFn(1, argv);
        Services& sv = services();
        {
            std::lock_guard<std::mutex> g(sv.lock);
            d->mainReturned = true;
            // The wake ends the poll loop; the notify below ends the five-second wait of a
            // dispatcher that has already left the loop.
            wake(*d);
        }
        sv.reported.notify_all();
    });

    bool returned = false;
    for (;;) {
        DWORD control = 0;
        LPHANDLER_FUNCTION handler = nullptr;
        {
            std::lock_guard<std::mutex> g(s.lock);
            // Checked before the queue, so controls still waiting after a STOPPED report are
            // dropped.
            if (d->mainReturned || d->stopped) {
                returned = d->mainReturned;
                break;
            }
            // Controls that arrive before a handler is registered stay queued; registering one
            // wakes the loop to deliver them.
            if (d->handler && !d->controls.empty()) {
                control = d->controls.front();
                d->controls.pop_front();
                handler = d->handler;
            }
        }
        // Called with the lock released, since a handler that calls SetServiceStatus takes the
        // same mutex.
        if (handler) {
            handler(control);  // on the dispatcher's own thread
            continue;
        }
        struct pollfd fds[2] = {{d->wakeFd, POLLIN, 0}, {haveTerm ? gTermPipe[0] : -1, POLLIN, 0}};
        // A signal interrupts poll even with SA_RESTART. The revents fields are then still zero,
        // so the loop goes round and the next poll finds the byte in the pipe.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        uint64_t v;
        // Emptied before the state is checked again, so a wake that comes after this read makes
        // the next poll return at once.
        while (::read(d->wakeFd, &v, sizeof v) > 0) {
        }
        if (haveTerm && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (::read(gTermPipe[0], drain, sizeof drain) > 0) {
            }
            std::lock_guard<std::mutex> g(s.lock);
            // Several SIGTERMs drained together make one stop control.
            d->controls.push_back(SERVICE_CONTROL_STOP);
        }
    }

    if (haveTerm) ::sigaction(SIGTERM, &oldTerm, nullptr);
    {
        std::lock_guard<std::mutex> g(s.lock);
        // From here on the status handle is invalid and a new dispatcher may start.
        s.active.reset();
    }
    // ServiceMain normally returns right after its STOPPED report; one that
    // lingers is left to finish on its own.
    bool joinable;
    {
        std::unique_lock<std::mutex> g(s.lock);
        joinable = returned || s.reported.wait_for(g, std::chrono::seconds(5), [&] { return d->mainReturned; });
    }
    if (joinable)
        serviceThread.join();
    else
        serviceThread.detach();  // it holds its own reference to the dispatch record
    return TRUE;
}

// The name must match the running service, without regard to case. A second call replaces the
// handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR name, LPHANDLER_FUNCTION handler) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    if (!name || !handler) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!s.active || strcasecmp(s.active->name.c_str(), name) != 0) {
        ntx::SetLastErrorInternal(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    s.active->handler = handler;
    wake(*s.active);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(s.active->statusHandle);
}

// Passes a report to the status file, systemd, the fake manager and the in-memory history, in that
// order. The state must lie between SERVICE_STOPPED and SERVICE_PAUSED.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE h, LPSERVICE_STATUS status) {
    Services& s = services();
    std::shared_ptr<Dispatch> d;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.active && s.active->statusHandle == reinterpret_cast<uintptr_t>(h)) d = s.active;
    }
    if (!d) {
        ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        ntx::SetLastErrorInternal(ERROR_INVALID_DATA);
        return FALSE;
    }
    SERVICE_STATUS st = *status;
    DWORD rc = writeStatusFile(d->name, st);
    notifySystemd(st);
    // Called without services().lock: NtxFakeScmReset takes the fake's lock first and then this
    // one, so holding it here could deadlock.
    ntx::proc::FakeServiceReported(d->name, st);
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.reports[lower(d->name)].push_back(st);
        if (st.dwCurrentState == SERVICE_STOPPED) {
            // Set after the file and the notification are done, because the dispatcher may return,
            // and the process end, as soon as it sees this flag.
            d->stopped = true;
            wake(*d);
        }
    }
    s.reported.notify_all();
    // A failed status file is reported last, so the other receivers still get the state.
    if (rc) {
        ntx::SetLastErrorInternal(rc);
        return FALSE;
    }
    return TRUE;
}

BOOL NtxFakeScmControl(const char* name, DWORD control) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    if (!name || !s.active || strcasecmp(s.active->name.c_str(), name) != 0 || s.active->stopped) {
        ntx::SetLastErrorInternal(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    s.active->controls.push_back(control);
    wake(*s.active);
    return TRUE;
}

std::vector<SERVICE_STATUS> NtxFakeScmReports(const char* name) {
    Services& s = services();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.reports.find(lower(name ? name : ""));
    return it == s.reports.end() ? std::vector<SERVICE_STATUS>() : it->second;
}

// Waits until the history holds the state. An earlier report counts too, even if the service has
// since moved on, so a test that reuses a name should clear the reports first.
BOOL NtxFakeScmWaitForState(const char* name, DWORD state, DWORD timeoutMs) {
    Services& s = services();
    std::string key = lower(name ? name : "");
    std::unique_lock<std::mutex> g(s.lock);
    return s.reported.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = s.reports.find(key);
        if (it == s.reports.end()) return false;
        for (const auto& st : it->second)
            if (st.dwCurrentState == state) return true;
        return false;
    });
}
