// Processes: CreateProcess and its argument-vector form, the launchers, the
// reaper and the process handles.
//
// Nothing is ever run through a shell: a command line is split by the
// platform's argument rules and the program is looked up here. The real
// launcher uses posix_spawn; every child we start is watched through a pidfd
// by one reaper thread, which reaps only those children (children that other
// code of the process starts are left alone) and signals their handles.
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "ntx_process_ext.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef P_PIDFD
// The fallback value for C library headers that lack the name; run() passes it to waitid so that a
// wait names a child by its pidfd instead of by its pid.
#define P_PIDFD 3
#endif

namespace {

// ---------------------------------------------------------------------------
// Process records and handles

struct ProcState;

// The object behind a process handle. It owns the shared ProcState, while the state points back
// only weakly, so the two do not keep each other alive.
class ProcessObject : public ntx::SignalOnceObject {
public:
    explicit ProcessObject(std::shared_ptr<ProcState> s) : state(std::move(s)) {}
    ntx::HandleKind kind() const override { return ntx::HandleKind::Process; }
    std::shared_ptr<ProcState> state;
};

// The primary thread of a started process: signalled with the process.
class PrimaryThreadObject : public ntx::SignalOnceObject {
public:
    explicit PrimaryThreadObject(std::shared_ptr<ProcState> s) : state(std::move(s)) {}
    ntx::HandleKind kind() const override { return ntx::HandleKind::Thread; }
    std::shared_ptr<ProcState> state;
};

// What is known of one started process. The registry's lock guards ended, exitCode, terminated and
// terminateCode; pid and launcher are set before the state is shared and do not change afterwards.
struct ProcState {
    DWORD pid = 0;
    // The launcher that started this process. TerminateProcess goes back to it even if another
    // launcher has been installed since, so it must outlive any later call for the process.
    NtxProcessLauncher* launcher = nullptr;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;  // TerminateProcess asked: its code is the exit code
    DWORD terminateCode = 0;
    // Weak on purpose of ownership: the objects own the state. If an object is already gone when
    // the process ends, lock() gives null and there is nothing to signal.
    std::weak_ptr<ProcessObject> process;
    std::weak_ptr<PrimaryThreadObject> thread;
};

// The shared table that joins a start with its end. The two can arrive in either order:
// startProcess looks in earlyEnds before it fills live, and NtxProcessEnded looks in live before
// it fills earlyEnds, both under the one lock.
struct Registry {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<ProcState>> live;  // by pid, until ended
    std::map<DWORD, DWORD> earlyEnds;                   // ends reported before the start was registered
    NtxProcessLauncher* launcher = nullptr;             // nullptr: the real one
};

Registry& registry() {
    // Allocated and not destroyed, because detached threads may still report an end while the
    // process is running its static destructors.
    static Registry* r = new Registry;
    return *r;
}

// Records the end once and signals both handles. A second call for the same state returns at the
// ended check, so the first exit code stands.
void endState(const std::shared_ptr<ProcState>& st, DWORD code) {
    std::shared_ptr<ProcessObject> p;
    std::shared_ptr<PrimaryThreadObject> t;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        if (st->ended) return;
        st->ended = true;
        // A code given to TerminateProcess wins over the one the system reports. After
        // TerminateProcess(h, 5) the child dies of SIGKILL and is reported as 137, but the
        // recorded code is 5.
        st->exitCode = st->terminated ? st->terminateCode : code;
        // Strong references are taken under the lock, but the signalling happens after its
        // release, so a woken waiter can call GetExitCodeProcess without running into a lock held
        // here.
        p = st->process.lock();
        t = st->thread.lock();
    }
    // The thread first: whoever sees the process end finds its thread ended too.
    if (t) t->signal();
    if (p) p->signal();
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts both kinds of slash, so "C:\Tools\Edit.exe" gives "Edit.exe". A name that ends in a
// slash gives an empty string.
std::string lastComponent(const std::string& name) {
    auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The name must be longer than the suffix, so ".exe" alone does not count and cutting off four
// characters leaves at least one.
bool endsWithExe(const std::string& s) { return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".exe") == 0; }

// "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and a name without a slash gives an empty
// string, which resolveProgram takes as having no folder to search.
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---------------------------------------------------------------------------
// The reaper

class Reaper {
public:
    static Reaper& get() {
        static Reaper* r = new Reaper;  // lives for the process: its thread never ends
        return *r;
    }

    // Watches a child we started. Answers the pidfd (kept for signalling) or -1.
    int watch(pid_t pid) {
        // A child that has ended but is not yet reaped still holds its pid, so opening works for
        // it too and the descriptor is readable straight away.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0 || epoll_ < 0) {
            if (fd >= 0) ::close(fd);
            // No pidfds: one waiting thread for this child alone.
            std::thread([pid] {
                int status = 0;
                // Waits for this one pid and not for any child, which would take exit statuses
                // that belong to other code. An interrupted wait is simply repeated.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                NtxProcessEnded(static_cast<DWORD>(pid), codeOf(status));
            }).detach();
            return -1;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        {
            std::lock_guard<std::mutex> g(lock_);
            // The entry must exist before the descriptor joins the epoll set: run() turns the
            // descriptor back into a pid through this map, and the event can fire immediately.
            fds_[fd] = pid;
        }
        struct epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        return fd;
    }

    // Sends a signal through the pidfd while the child is not yet reaped.
    bool signal(pid_t pid, int sig) {
        // Holding the lock keeps run() from closing the descriptor between the lookup and the
        // system call. Otherwise its number could already belong to something else.
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [fd, p] : fds_)
            if (p == pid) return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
        // Reached for a child that has no entry in the map, such as one watched by its own waiting
        // thread; it is signalled by number.
        return ::kill(pid, sig) == 0;
    }

    // Folds a wait status into one exit code in the shell's way: exit(3) gives 3, death by SIGKILL
    // (9) gives 128 + 9 = 137.
    static DWORD codeOf(int status) {
        if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
        return 1;
    }

private:
    Reaper() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        // The thread starts only after epoll_ is set, and the lock and the map are already
        // constructed when the constructor body runs. Without an epoll descriptor no thread starts
        // and watch() uses one waiting thread per child.
        if (epoll_ >= 0) std::thread([this] { run(); }).detach();
    }

    // The reaper's loop: each readable pidfd means one ended child, which is reaped, taken out of
    // the map and the epoll set, and then reported through NtxProcessEnded.
    void run() {
        for (;;) {
            struct epoll_event evs[16];
            int n = ::epoll_wait(epoll_, evs, 16, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                int fd = evs[i].data.fd;
                siginfo_t info{};
                // Reaping through the pidfd touches exactly this child. If the wait fails for a
                // reason other than an interruption, the end is still reported, with code 1, so
                // that waiters on the handle are not left hanging.
                if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0) {
                    // Nothing is lost by moving on: the epoll set is level-triggered, so the next
                    // epoll_wait returns the same descriptor again.
                    if (errno == EINTR) continue;
                    info.si_code = CLD_EXITED;
                    info.si_status = 1;
                }
                // For a normal exit si_status is the exit code; otherwise it is the signal number.
                // This gives the same numbers as codeOf().
                DWORD code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                        : 128u + static_cast<DWORD>(info.si_status);
                pid_t pid;
                {
                    // Removing the entry and closing the descriptor form one step under the lock,
                    // so signal() sees either a descriptor that is still open or no entry. The
                    // lock is released before the end is reported.
                    std::lock_guard<std::mutex> g(lock_);
                    pid = fds_[fd];
                    fds_.erase(fd);
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                }
                NtxProcessEnded(static_cast<DWORD>(pid), code);
            }
        }
    }

    int epoll_ = -1;
    std::mutex lock_;
    std::map<int, pid_t> fds_;
};

// ---------------------------------------------------------------------------
// The real launcher

bool isExecutableFile(const std::string& path, DWORD* whyNot) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *whyNot = errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        *whyNot = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

// "X.exe" runs "X" when "X.exe" itself does not exist.
bool resolveIn(const std::string& candidate, std::string* out, DWORD* err) {
    DWORD why = ERROR_FILE_NOT_FOUND;
    if (isExecutableFile(candidate, &why)) {
        *out = candidate;
        return true;
    }
    // A file that exists but cannot be run settles this candidate: "X" is not tried when "X.exe"
    // is there and denied.
    if (why == ERROR_ACCESS_DENIED) {
        *err = why;
        return false;
    }
    if (endsWithExe(candidate)) {
        std::string bare = candidate.substr(0, candidate.size() - 4);
        if (isExecutableFile(bare, &why)) {
            *out = bare;
            return true;
        }
        if (why == ERROR_ACCESS_DENIED) *err = why;
    }
    return false;
}

// Returns 0 and the path to run, or an error code. Only a forward slash makes the name a path;
// anything else is searched for.
DWORD resolveProgram(const std::string& program, std::string* path) {
    DWORD err = ERROR_FILE_NOT_FOUND;
    if (program.empty()) return ERROR_FILE_NOT_FOUND;
    if (program.find('/') != std::string::npos) {
        // A path is taken as given (a relative one names its folder itself).
        if (resolveIn(program, path, &err)) return 0;
        return err;
    }
    // A bare name: the caller's own folder, then PATH; never the current folder.
    std::string exeDir = parentOf(ntx::proc::ExecutablePath());
    // A denied match does not stop the search. If one folder has a file that cannot be run and a
    // later PATH folder has a good one, the later one runs; if none has, the result is
    // ERROR_ACCESS_DENIED.
    if (!exeDir.empty() && resolveIn(exeDir + "/" + program, path, &err)) return 0;
    std::string pathVar;
    if (!ntx::proc::GetVar("PATH", &pathVar)) pathVar = "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(pathVar);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry traditionally means the current folder, and a relative one depends
        // on it, so both are passed over.
        if (dir.empty() || dir[0] != '/') continue;
        if (resolveIn(dir + "/" + program, path, &err)) return 0;
    }
    return err;
}

// The pointers lead into the strings of v. The vector must stay alive and unchanged until
// posix_spawn has returned.
std::vector<char*> cArgv(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

DWORD spawnErrorToWin32(int err) {
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    default: return ntx::Win32ErrorFromErrno(err);
    }
}

class RealLauncher : public NtxProcessLauncher {
public:
    // Resolves the program and checks the folder first, so these common failures get their own
    // error codes, then builds the spawn attributes, starts the child and hands it to the reaper.
    DWORD Launch(const NtxLaunchRequest& req, DWORD* pidOut) override {
        std::string path;
        if (DWORD rc = resolveProgram(req.application, &path)) return rc;
        if (!req.cwd.empty()) {
            struct stat st;
            if (::stat(req.cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
        }

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Blocked and ignored signals survive an exec. Without the empty mask and the default
        // actions, a child of a program that ignores SIGPIPE, for instance, would ignore it as
        // well.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // A detached child gets a session of its own and /dev/null as its three standard streams.
        // A new session already brings a new process group, hence the else for the second flag.
        if (req.flags & DETACHED_PROCESS) {
            flags |= POSIX_SPAWN_SETSID;
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        } else if (req.flags & CREATE_NEW_PROCESS_GROUP) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 means that the child leads a new group whose id is its own pid.
            posix_spawnattr_setpgroup(&attr, 0);
        }
        // Set only here, after the branches above have added their bits to flags; a bit added
        // later would have no effect.
        posix_spawnattr_setflags(&attr, flags);
        // Without inheritance only the standard streams reach the child (our
        // own descriptors are close-on-exec anyway; this covers those that
        // other libraries left open).
        if (!req.inheritHandles) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        // The folder changes in the child alone. Changing it in this process would affect all its
        // threads.
        if (!req.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, req.cwd.c_str());

        // posix_spawn takes pointers to non-const characters, while the request is const, so the
        // strings are copied first.
        std::vector<std::string> argv = req.argv, env = req.environment;
        if (argv.empty()) argv.push_back(req.application);
        std::vector<char*> cargv = cArgv(argv), cenv = cArgv(env);
        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number itself instead of leaving it in errno.
        if (rc != 0) return spawnErrorToWin32(rc);
        // From here on the child's end can be reported at any moment, even before startProcess
        // knows the pid; the registry's earlyEnds covers that case.
        Reaper::get().watch(pid);
        *pidOut = static_cast<DWORD>(pid);
        return 0;
    }

    // SIGKILL cannot carry an exit code, so the code is ignored here; TerminateProcess has already
    // stored it in the process's state.
    DWORD Terminate(DWORD pid, UINT) override {
        if (!Reaper::get().signal(static_cast<pid_t>(pid), SIGKILL)) return ntx::Win32ErrorFromErrno(errno);
        return 0;
    }
};

RealLauncher& realLauncher() {
    static RealLauncher* l = new RealLauncher;
    return *l;
}

// ---------------------------------------------------------------------------
// The program aliases: HKLM Software\NorvelTelvix\Platform\ProgramAliases,
// value name = a program name (without case), data = the argument vector to
// run (REG_MULTI_SZ; a REG_SZ is split as a command line), where "%1".."%9"
// stand for the caller's arguments and "%*" for all of them. A template
// without any of them gets the caller's arguments appended.
bool applyAlias(std::vector<std::string>* argv) {
    std::string name = lastComponent((*argv)[0]);
    if ((*argv)[0].find('/') != std::string::npos) return false;  // a path is taken as given
    std::string data;
    DWORD type = 0;
    const char* key = "Software\\NorvelTelvix\\Platform\\ProgramAliases";
    // "notepad" and "notepad.exe" name the same program.
    std::string other = endsWithExe(name) ? name.substr(0, name.size() - 4) : name + ".exe";
    // The name as the caller wrote it has precedence; the form with or without ".exe" is looked up
    // only when the first is absent.
    if (!ntx::proc::ReadMachineString(key, name.c_str(), &data, &type) &&
        !ntx::proc::ReadMachineString(key, other.c_str(), &data, &type))
        return false;
    std::vector<std::string> tmpl;
    if (type == REG_MULTI_SZ) {
        size_t start = 0;
        // The loop runs one step past the end to close the last string, which may have no zero
        // after it. For "viewer", a zero and "-f" it cuts at 6 and at 9; empty strings are
        // skipped.
        for (size_t i = 0; i <= data.size(); ++i) {
            if (i == data.size() || data[i] == 0) {
                if (i > start) tmpl.push_back(data.substr(start, i - start));
                start = i + 1;
            }
        }
    } else {
        tmpl = NtxSplitCommandLine(data.c_str());
    }
    if (tmpl.empty() || tmpl[0].empty()) return false;
    std::vector<std::string> args(argv->begin() + 1, argv->end());
    std::vector<std::string> out;
    bool placeholders = false;
    for (const auto& t : tmpl) {
        // Only an element that is exactly "%*" expands, to as many elements as there are
        // arguments, possibly none. Inside a longer element it stays as text.
        if (t == "%*") {
            placeholders = true;
            out.insert(out.end(), args.begin(), args.end());
            continue;
        }
        std::string s;
        for (size_t i = 0; i < t.size(); ++i) {
            // Takes one digit only, so "%10" is the first argument followed by "0". A number
            // beyond the arguments adds nothing, which can leave an empty element, but it still
            // counts as a placeholder.
            if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
                placeholders = true;
                size_t n = static_cast<size_t>(t[i + 1] - '1');
                if (n < args.size()) s += args[n];
                ++i;
            } else {
                s += t[i];
            }
        }
        out.push_back(s);
    }
    if (!placeholders) out.insert(out.end(), args.begin(), args.end());
    *argv = out;
    return true;
}

// The child's block: NTX_SHOW carries the show state the caller gave (none
// for SW_SHOWDEFAULT) and nothing else does. A service's children are not
// the service: they get neither its name nor the manager's socket.
std::vector<std::string> childEnvironment(std::vector<std::string> env, WORD show) {
    // Any earlier NTX_SHOW must go before the new one is added, or the child would have two. With
    // show 3 the block ends with "NTX_SHOW=3".
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string& e) {
                                 return e.rfind("NTX_SHOW=", 0) == 0 || e.rfind("NTX_SERVICE=", 0) == 0 ||
                                        e.rfind("NOTIFY_SOCKET=", 0) == 0;
                             }),
              env.end());
    if (show != SW_SHOWDEFAULT) env.push_back("NTX_SHOW=" + std::to_string(show));
    return env;
}

BOOL fail(DWORD rc) {
    ntx::SetLastErrorInternal(rc);
    return FALSE;
}

// The common path of all the ways to start a process: check, apply the alias, launch, register,
// make the handles. *pi is written only when everything has succeeded.
BOOL startProcess(std::string application, std::vector<std::string> argv, DWORD flags, const std::string& cwd,
                  WORD show, bool inherit, std::vector<std::string> env, LPPROCESS_INFORMATION pi) {
    if (!pi) return fail(ERROR_INVALID_PARAMETER);
    if (flags & CREATE_SUSPENDED) return fail(ERROR_NOT_SUPPORTED);
    if (application.empty() || argv.empty()) return fail(ERROR_FILE_NOT_FOUND);

    // The alias replaces the program and shapes the arguments.
    std::vector<std::string> named = argv;
    // The lookup goes by the program to be run and not by the caller's argv[0]. This is done on a
    // copy, so without an alias the child still sees the argv[0] the caller chose.
    named[0] = application;
    if (applyAlias(&named)) {
        application = named[0];
        argv = named;
    }

    NtxLaunchRequest req;
    req.application = application;
    req.argv = std::move(argv);
    req.cwd = cwd;
    req.flags = flags;
    req.show = show;
    req.inheritHandles = inherit;
    req.environment = childEnvironment(std::move(env), show);

    // An injected failure ends the call before anything is launched, and no error code is set
    // here.
    if (NtxFaultHit("CreateProcess", req.application.c_str())) return FALSE;

    Registry& r = registry();
    NtxProcessLauncher* launcher;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Only the choice is made under the lock. Launch must run without it, because a launcher
        // may call NtxProcessEnded from inside Launch, and that takes the same lock.
        launcher = r.launcher ? r.launcher : &realLauncher();
    }
    DWORD pid = 0;
    if (DWORD rc = launcher->Launch(req, &pid)) return fail(rc);

    auto st = std::make_shared<ProcState>();
    st->pid = pid;
    st->launcher = launcher;
    auto proc = std::make_shared<ProcessObject>(st);
    auto thread = std::make_shared<PrimaryThreadObject>(st);
    // The local shared pointers keep both objects alive until the handle table has them; the weak
    // ones in the state would not.
    st->process = proc;
    st->thread = thread;
    bool endedEarly = false;
    DWORD earlyCode = 0;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // The child may have ended between Launch and this point. Its code then waits in earlyEnds
        // and is consumed here, and the pid does not enter live, where nothing would ever remove
        // it.
        auto early = r.earlyEnds.find(pid);
        if (early != r.earlyEnds.end()) {
            endedEarly = true;
            earlyCode = early->second;
            r.earlyEnds.erase(early);
        } else {
            r.live[pid] = st;
        }
    }
    // Called after the lock is released, since endState takes it again. The handles made below are
    // then signalled from the start.
    if (endedEarly) endState(st, earlyCode);

    HANDLE hp = ntx::HandleInsert(proc);
    HANDLE ht = hp ? ntx::HandleInsert(thread) : nullptr;
    // A process handle without its thread handle is of no use to the caller, so the first is
    // closed again and the call fails as a whole.
    if (!hp || !ht) {
        if (hp) ntx::HandleClose(hp);
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    pi->hProcess = hp;
    pi->hThread = ht;
    pi->dwProcessId = pid;
    pi->dwThreadId = pid;  // the primary thread's id is the process id here
    return TRUE;
}

// A caller-built block: NAME=value strings, a zero after each, a second zero
// at the end; bounded.
bool parseEnvironmentBlock(const char* block, std::vector<std::string>* out) {
    const char* p = block;
    size_t total = 0;
    while (*p) {
        size_t n = strnlen(p, 32768);
        if (n == 32768) return false;
        total += n + 1;
        if (total > (1u << 20)) return false;
        out->emplace_back(p, n);
        p += n + 1;
    }
    return true;
}

// Gives null when the handle does not lead to a ProcessObject; the callers turn that into their
// own error.
std::shared_ptr<ProcState> stateOf(HANDLE h) {
    auto proc = ntx::HandleLookupAs<ProcessObject>(h);
    return proc ? proc->state : nullptr;
}

// -1 is the pseudo handle for the calling process. It is not in the handle table, so it must be
// tested before stateOf().
bool isCurrentProcess(HANDLE h) { return h == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

}  // namespace

// ---------------------------------------------------------------------------

NtxProcessLauncher::~NtxProcessLauncher() = default;

// The launcher is borrowed, not owned, and null brings back the real one. Processes already
// started keep the launcher they were started with.
void NtxSetProcessLauncher(NtxProcessLauncher* launcher) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.launcher = launcher;
}

// Called by whoever notices an end: the reaper, a waiting thread or the fake launcher. A known pid
// leaves live and its state is ended; an unknown one is noted for startProcess to find.
void NtxProcessEnded(DWORD pid, DWORD exitCode) {
    Registry& r = registry();
    std::shared_ptr<ProcState> st;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.live.find(pid);
        if (it == r.live.end()) {
            // Keeps the notes bounded at 1025 entries. The map is ordered by pid, so the one
            // dropped is the smallest pid, not the oldest note.
            if (r.earlyEnds.size() > 1024) r.earlyEnds.erase(r.earlyEnds.begin());
            r.earlyEnds[pid] = exitCode;
            return;
        }
        st = it->second;
        r.live.erase(it);
    }
    endState(st, exitCode);
}

// Turns the Win32 arguments into a program, a vector and an environment for startProcess. The
// security attributes are ignored, and of the start-up information only the show state is used.
BOOL CreateProcess(LPCSTR app, LPSTR cmdline, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inherit,
                   DWORD flags, LPVOID envBlock, LPCSTR cwd, LPSTARTUPINFO si, LPPROCESS_INFORMATION pi) {
    std::vector<std::string> args = NtxSplitCommandLine(cmdline);
    std::string program;
    if (app && *app) {
        // The application is argv[0]; the command line's own first word is
        // the program's name as the caller wrote it and is replaced.
        program = app;
        if (args.empty())
            args.push_back(program);
        else
            args[0] = program;
    } else {
        if (args.empty() || args[0].empty()) return fail(ERROR_INVALID_PARAMETER);
        program = args[0];
    }
    std::vector<std::string> env;
    if (envBlock) {
        if (flags & CREATE_UNICODE_ENVIRONMENT) return fail(ERROR_NOT_SUPPORTED);
        if (!parseEnvironmentBlock(static_cast<const char*>(envBlock), &env)) return fail(ERROR_INVALID_PARAMETER);
    } else {
        // Without a block from the caller the child gets the current variables of this process.
        env = ntx::proc::Block();
    }
    WORD show = SW_SHOWDEFAULT;
    if (si && (si->dwFlags & STARTF_USESHOWWINDOW)) show = si->wShowWindow;
    return startProcess(program, args, flags, cwd ? cwd : "", show, inherit != FALSE, std::move(env), pi);
}

// Starts a program from a ready vector, without inheriting handles and with this process's
// variables. An empty path means argv[0] is the program; if both are empty, startProcess fails
// with ERROR_FILE_NOT_FOUND.
BOOL NtxCreateProcessArgv(const std::string& path, const std::vector<std::string>& argv, DWORD flags,
                          const std::string& cwd, WORD show, LPPROCESS_INFORMATION pi) {
    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back(path);
    return startProcess(path.empty() ? args[0] : path, args, flags, cwd, show, false, ntx::proc::Block(), pi);
}

BOOL NtxCreateProcessArgv(LPCSTR path, const char* const* argv, DWORD flags, LPCSTR cwd, WORD show,
                          LPPROCESS_INFORMATION pi) {
    std::vector<std::string> args;
    // The array ends at its first null pointer, and reading stops after 65536 elements in any
    // case. A null array gives no arguments.
    for (size_t i = 0; argv && argv[i] && i < 65536; ++i) args.emplace_back(argv[i]);
    return NtxCreateProcessArgv(std::string(path ? path : ""), args, flags, std::string(cwd ? cwd : ""), show, pi);
}

// Results above 31 mean success, so every failure must be returned as a smaller number.
// ERROR_BAD_EXE_FORMAT (193) would look like success and becomes ERROR_BAD_FORMAT (11); errors
// without a mapping, such as a denied file, give 0.
UINT WinExec(LPCSTR cmdline, UINT show) {
    if (!cmdline) return 0;
    std::string line(cmdline);
    STARTUPINFO si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return ERROR_PATH_NOT_FOUND;
        case ERROR_BAD_EXE_FORMAT: return ERROR_BAD_FORMAT;
        default: return 0;
        }
    }
    // Closing the handles does not end the child. It stays registered and is still reaped when it
    // exits.
    ntx::HandleClose(pi.hThread);
    ntx::HandleClose(pi.hProcess);
    return 33;
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD code) {
    if (!code) return fail(ERROR_INVALID_PARAMETER);
    if (isCurrentProcess(h)) {
        *code = STILL_ACTIVE;
        return TRUE;
    }
    auto st = stateOf(h);
    if (!st) return fail(ERROR_INVALID_HANDLE);
    Registry& r = registry();
    // The lock makes ended and exitCode one consistent pair. STILL_ACTIVE is 259, so a process
    // terminated with the code 259 cannot be told from a running one by this call; waiting on the
    // handle can.
    std::lock_guard<std::mutex> g(r.lock);
    *code = st->ended ? st->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Asks for the end and does not wait for it: with the real launcher the process may still run when
// this returns. For the calling process it leaves at once, without exit handlers or flushed
// streams.
BOOL TerminateProcess(HANDLE h, UINT exitCode) {
    if (isCurrentProcess(h)) ::_exit(static_cast<int>(exitCode));
    auto st = stateOf(h);
    if (!st) return fail(ERROR_INVALID_HANDLE);
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (st->ended) return fail(ERROR_ACCESS_DENIED);
        // Stored before the kill is sent. In the other order the reaper could record 137 before
        // the caller's code is known.
        st->terminated = true;
        st->terminateCode = exitCode;
    }
    // Called without the lock, because the fake launcher reports the end from inside Terminate and
    // NtxProcessEnded needs it.
    if (DWORD rc = st->launcher->Terminate(st->pid, exitCode)) {
        std::lock_guard<std::mutex> g(r.lock);
        // The kill was not delivered, so a later natural end must report its own code again. If
        // the process has ended meanwhile, its recorded result is left alone.
        if (!st->ended) st->terminated = false;
        return fail(rc);
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE h) {
    if (isCurrentProcess(h)) return static_cast<DWORD>(::getpid());
    auto st = stateOf(h);
    return st ? st->pid : 0;
}

// Runs the exit handlers and static destructors, unlike TerminateProcess on the calling process.
void ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }

// ---------------------------------------------------------------------------
// The fake launcher

struct NtxFakeLauncher::State {
    mutable std::mutex lock;
    std::vector<Record> records;
    std::map<std::string, DWORD> failures;  // by lower-case last component
    std::map<std::string, DWORD> exitAtOnce;
    std::map<std::string, std::pair<DWORD, DWORD>> exitAfter;  // ms, code

    void markEnded(DWORD pid, DWORD code) {
        std::lock_guard<std::mutex> g(lock);
        for (auto& rec : records) {
            // The first end of a record stands; a later one changes nothing.
            if (rec.pid == pid && !rec.ended) {
                rec.ended = true;
                rec.exitCode = code;
            }
        }
    }
};

NtxFakeLauncher::NtxFakeLauncher() : state_(std::make_shared<State>()) {}

NtxFakeLauncher::~NtxFakeLauncher() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Deregisters only itself. A launcher installed later stays in place, and without one the
        // next start uses the real launcher again.
        if (r.launcher == this) r.launcher = nullptr;
    }
}

void NtxFakeLauncher::FailProgram(const std::string& program, DWORD error) {
    std::lock_guard<std::mutex> g(state_->lock);
    // The key is the lower-cased last component with its ending kept: "C:\Win\Edit.EXE" is stored
    // as "edit.exe", which does not match a start of "edit". Launch compares it with the program
    // after aliases are applied.
    state_->failures[lower(lastComponent(program))] = error;
}

void NtxFakeLauncher::ExitAtOnce(const std::string& program, DWORD exitCode) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->exitAtOnce[lower(lastComponent(program))] = exitCode;
}

void NtxFakeLauncher::ExitAfter(const std::string& program, DWORD ms, DWORD exitCode) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->exitAfter[lower(lastComponent(program))] = {ms, exitCode};
}

// Starts nothing: it records the request, makes up a pid and arranges the end that was set for the
// program. A program set to fail returns its error and leaves no record.
DWORD NtxFakeLauncher::Launch(const NtxLaunchRequest& req, DWORD* pid) {
    std::string key = lower(lastComponent(req.application));
    DWORD endCode = 0;
    bool endNow = false;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        auto f = state_->failures.find(key);
        if (f != state_->failures.end()) return f->second;
        Record rec;
        rec.application = req.application;
        rec.argv = req.argv;
        rec.cwd = req.cwd;
        rec.flags = req.flags;
        rec.show = req.show;
        rec.inheritHandles = req.inheritHandles;
        rec.environment = req.environment;
        // Fake ids never repeat within the process, whichever fake made them.
        static std::atomic<DWORD> nextPid{0x40000000u};
        // Numbering starts at 1073741824, far above the pids Linux gives out, so a fake pid does
        // not meet a real one in the registry.
        rec.pid = nextPid++;
        auto e = state_->exitAtOnce.find(key);
        if (e != state_->exitAtOnce.end()) {
            endNow = true;
            endCode = e->second;
            rec.ended = true;
            rec.exitCode = endCode;
        }
        auto later = state_->exitAfter.find(key);
        // ExitAtOnce has precedence when both are set for a program. The thread starts while the
        // lock is held, so even with a delay of 0 its markEnded waits until the record below has
        // been stored.
        if (!endNow && later != state_->exitAfter.end()) {
            // Ends on the clock; the thread keeps the state it reports to.
            std::shared_ptr<State> st = state_;
            DWORD p = rec.pid, ms = later->second.first, code = later->second.second;
            std::thread([st, p, ms, code] {
                Sleep(ms);
                st->markEnded(p, code);
                NtxProcessEnded(p, code);
            }).detach();
        }
        *pid = rec.pid;
        state_->records.push_back(std::move(rec));
    }
    // Reports the end before startProcess has registered the pid, so this takes the earlyEnds path
    // and the new handles are signalled from the start.
    if (endNow) NtxProcessEnded(*pid, endCode);
    return 0;
}

void NtxFakeLauncher::Exit(DWORD pid, DWORD exitCode) {
    state_->markEnded(pid, exitCode);
    NtxProcessEnded(pid, exitCode);
}

// The end is complete when this returns, while the real launcher only sends the signal.
DWORD NtxFakeLauncher::Terminate(DWORD pid, UINT exitCode) {
    Exit(pid, exitCode);
    return 0;
}

// Returns a copy, so the caller can read it while other threads go on starting and ending
// processes.
std::vector<NtxFakeLauncher::Record> NtxFakeLauncher::Records() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->records;
}

size_t NtxFakeLauncher::Count() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->records.size();
}

// Forgets the records only. The failures and exits that were set stay in force, and fake processes
// still running can still be ended.
void NtxFakeLauncher::Clear() {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->records.clear();
}
