// The service control manager on Linux. NTX_SCM chooses the backend when the
// manager is opened:
//   systemd  unit files in /etc/systemd/system (or NTX_UNIT_DIR), systemctl
//            run by argument vector from PATH (the default when systemd runs)
//   dir      the same unit files in NTX_UNIT_DIR (default <NTX_ROOT>/units);
//            start runs the program detached, stop sends SIGTERM
//   fake     in memory, for tests: records the calls, the test drives states
// A running service's state comes from the status file it writes on every
// SetServiceStatus (<NTX_ROOT>/run/svc/<name>.status).
#include "ntx_handles.h"
#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ntx::proc {

// A service name becomes part of file names and an argument of systemctl. So it may hold no slash
// and no "..", and may not start with a dash, which would read as an option, or with a dot. The
// limit is 80 bytes.
bool ValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 80 || name[0] == '.' || name[0] == '-') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return name.find("..") == std::string::npos;
}

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// The one place that defines the status file's path, used by the service that writes it and the
// manager that reads it. Lower case makes Foo and foo the same service.
std::string ServiceStatusPath(const std::string& name) { return RunDir() + "/svc/" + lower(name) + ".status"; }

// Looks for a program the way a shell would, but takes absolute PATH folders alone. A name with a
// slash is checked where it stands. Returns the first regular file that can be executed, or an
// empty string.
std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string path;
    if (!GetVar("PATH", &path)) path = "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty() || dir[0] != '/') continue;  // never the current folder
        std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

}  // namespace ntx::proc

using namespace ntx::proc;

// ---------------------------------------------------------------------------
// The unit text

namespace {

// A word of a unit file: always quoted, with the escapes systemd reads back
// ("\\", "\"") and "%" doubled so that no specifier is expanded.
std::string unitWord(const std::string& s) {
    // For example, a"b%c becomes "a\"b%%c" with the outer quotes included.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// For values written without quotes, where just the percent sign needs doubling. Line breaks pass
// through, so the caller must rule them out, as CreateService does with hasControl.
std::string unitText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// A line break in a value would start a new directive in the unit file.
bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string unitName(const std::string& service) { return lower(service) + ".service"; }

// Reads back the words of one unit line written by unitWord.
std::vector<std::string> unitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        std::string w;
        if (text[i] == '"') {
            ++i;
            // An escaped pair yields its second character: \" gives a quote and %% gives one
            // percent sign. A percent sign on its own is kept.
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
                w += text[i++];
            }
            // Steps over the closing quote. If the quote was missing, this moves past the end and
            // the outer loop stops.
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ') w += text[i++];
        }
        words.push_back(w);
    }
    return words;
}

}  // namespace

// Builds the unit that both file backends store; DirBackend reads back its ExecStart and
// Environment lines, so those must stay in a form unitWords can parse. The path is written as a
// single quoted word, so arguments after the program would become part of the file name.
std::string NtxServiceUnitText(const std::string& name, const std::string& displayName, const std::string& path,
                               const std::vector<std::string>& dependencies, DWORD startType) {
    std::string t = "[Unit]\n";
    t += "Description=" + unitText(displayName.empty() ? name : displayName) + "\n";
    for (const auto& dep : dependencies) {
        // Our local RPC needs no service of its own.
        if (strcasecmp(dep.c_str(), "RpcSs") == 0) continue;
        // Requires pulls the other unit in but sets no order; After makes this one wait for it.
        t += "After=" + unitName(dep) + "\n";
        t += "Requires=" + unitName(dep) + "\n";
    }
    t += "\n[Service]\n";
    // With this type systemd counts the unit as started when READY=1 arrives, which notifySystemd
    // sends on a RUNNING report.
    t += "Type=notify\n";
    t += "NotifyAccess=main\n";
    t += "ExecStart=" + unitWord(path) + "\n";
    // StartServiceCtrlDispatcher fails at once without this variable, which is how it tells a
    // managed start from one by hand.
    t += "Environment=" + unitWord("NTX_SERVICE=" + name) + "\n";
    // Gives the service the manager's own root; with another root its status file would land where
    // the manager does not look.
    t += "Environment=" + unitWord("NTX_ROOT=" + ntx::MachineRoot()) + "\n";
    // Programs the service starts detached (viewers, the phone program)
    // outlive a stop, as they should.
    t += "KillMode=process\n";
    t += "TimeoutStopSec=60\n";
    t += "Restart=no\n";
    // The enable command needs an [Install] section, and create enables auto-start services alone.
    if (startType == SERVICE_AUTO_START) t += "\n[Install]\nWantedBy=multi-user.target\n";
    return t;
}

// ---------------------------------------------------------------------------
// Status files

BOOL NtxReadServiceStatusFile(const char* name, SERVICE_STATUS* status, DWORD* pid) {
    if (!name || !status || !ValidServiceName(name)) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ifstream in(ServiceStatusPath(name));
    if (!in) {
        ntx::SetLastErrorInternal(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    SERVICE_STATUS st{};
    DWORD p = 0;
    std::string line;
    // Bit 0 records that a state line was found, the one line the file must have. Other missing
    // values stay 0.
    int seen = 0;
    // Reads at most 32 lines. Malformed lines and unknown keys are skipped, and a repeated key
    // takes its last value.
    for (int lines = 0; std::getline(in, line) && lines < 32; ++lines) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq + 1 >= line.size() || line.size() > 64) continue;
        std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        // Digits alone and at most ten of them, so stoull can neither throw nor overflow; the next
        // test drops values from 4294967296 up.
        if (!std::all_of(val.begin(), val.end(), [](char c) { return c >= '0' && c <= '9'; }) || val.size() > 10)
            continue;
        unsigned long long v = std::stoull(val);
        if (v > 0xFFFFFFFFull) continue;
        DWORD d = static_cast<DWORD>(v);
        if (key == "type") st.dwServiceType = d;
        else if (key == "state") st.dwCurrentState = d, seen |= 1;
        else if (key == "controls") st.dwControlsAccepted = d;
        else if (key == "win32") st.dwWin32ExitCode = d;
        else if (key == "specific") st.dwServiceSpecificExitCode = d;
        else if (key == "checkpoint") st.dwCheckPoint = d;
        else if (key == "waithint") st.dwWaitHint = d;
        else if (key == "pid") p = d;
    }
    // The caller's status and pid are written after this check, so they stay untouched on failure.
    if (!(seen & 1) || st.dwCurrentState < SERVICE_STOPPED || st.dwCurrentState > SERVICE_PAUSED) {
        ntx::SetLastErrorInternal(ERROR_INVALID_DATA);
        return FALSE;
    }
    *status = st;
    if (pid) *pid = p;
    return TRUE;
}

namespace {

// ---------------------------------------------------------------------------
// Backends

struct ServiceConfig {
    std::string name, display, path;
    std::vector<std::string> deps;
    DWORD startType = SERVICE_AUTO_START;
};

// What the API functions need from a service manager. Methods return 0 or a Win32 error code and
// leave setting the last error to the caller. Names reach them already checked by
// ValidServiceName, in CreateService or OpenService, so the backends use them in paths without
// testing them again.
class Backend {
public:
    virtual ~Backend() = default;
    virtual DWORD open() = 0;
    virtual DWORD create(const ServiceConfig& cfg) = 0;
    virtual DWORD exists(const std::string& name) = 0;  // 0 or 1060
    virtual DWORD start(const std::string& name) = 0;
    virtual DWORD stop(const std::string& name, SERVICE_STATUS* st) = 0;
    virtual DWORD query(const std::string& name, SERVICE_STATUS* st) = 0;
    virtual DWORD remove(const std::string& name) = 0;
};

SERVICE_STATUS stoppedStatus() {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = SERVICE_STOPPED;
    return st;
}

// The state of a unit that runs: what the service last reported, or
// START_PENDING before its first report.
SERVICE_STATUS runningStatus(const std::string& name) {
    // A status file that is missing or cannot be parsed also leads to START_PENDING.
    SERVICE_STATUS st{};
    if (NtxReadServiceStatusFile(name.c_str(), &st, nullptr)) return st;
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = SERVICE_START_PENDING;
    return st;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds the
// old text or the whole new text. Being in the same folder keeps the rename within one file
// system. The fchmod gives the exact mode whatever the umask is.
DWORD writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return ntx::Win32ErrorFromErrno(errno, tmp.c_str());
    ssize_t n = ::write(fd, text.data(), text.size());
    // Kept because fchmod and close may change errno before it is used.
    int err = errno;
    ::fchmod(fd, mode);
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        ::unlink(tmp.c_str());
        return n < 0 ? ntx::Win32ErrorFromErrno(err) : ERROR_DISK_FULL;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return ntx::Win32ErrorFromErrno(err);
    }
    return 0;
}

// True for any kind of entry, folders included; false when stat fails for whatever reason, such as
// a parent folder that may not be searched.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The pointers lead into the strings of v, so v must stay alive and unchanged while the result is
// in use. The null at the end is what exec and posix_spawn expect.
std::vector<char*> cArgv(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// ---- the file-based backends ----

class UnitFileBackend : public Backend {
public:
    explicit UnitFileBackend(std::string dir) : dir_(std::move(dir)) {}

    DWORD open() override {
        // Tested when the manager is opened, so a user who may not write units is refused here
        // rather than at the first create.
        if (::access(dir_.c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
        return 0;
    }
    // The unit file is the record that a service exists; the other operations of the file backends
    // call this first.
    DWORD exists(const std::string& name) override {
        return fileExists(unitPath(name)) ? 0 : static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    DWORD create(const ServiceConfig& cfg) override {
        if (fileExists(unitPath(cfg.name))) return ERROR_SERVICE_EXISTS;
        std::string text = NtxServiceUnitText(cfg.name, cfg.display, cfg.path, cfg.deps, cfg.startType);
        return writeFileAtomically(unitPath(cfg.name), text, 0644);
    }

protected:
    std::string unitPath(const std::string& name) const { return dir_ + "/" + unitName(name); }
    std::string dir_;
};

// ---- systemd ----

struct CommandResult {
    // False when the program was not found or could not be started; exitCode and the texts mean
    // something just when it is true.
    bool ran = false;
    int exitCode = -1;
    std::string out, err;
};

// Runs a program without a shell, so arguments need no quoting, and waits until it has ended.
// Input comes from /dev/null, and standard output and error are captured separately.
CommandResult runCommand(const std::string& program, std::vector<std::string> args) {
    CommandResult r;
    std::string path = FindOnPath(program);
    if (path.empty()) return r;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the child, apart from the copies placed on 1 and 2.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // Closes descriptors that other code in the process opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    args.insert(args.begin(), program);
    std::vector<char*> argv = cArgv(args);
    // A local that has to outlive the spawn, because envp points into it.
    std::vector<std::string> env = Block();
    std::vector<char*> envp = cArgv(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The write ends in this process are closed by now; otherwise the reads below would not see
    // the end of the output.
    if (rc == 0) {
        // Both pipes are watched together. Reading one to its end first could hang if the child
        // filled the other.
        struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    // Beyond 64 KiB the output is still read but thrown away, so the child does
                    // not block on a full pipe.
                    if (sinks[i]->size() < 65536) sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // End of output or a real error. poll skips a negative descriptor, so the slot
                    // is out of use from now on.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.ran = true;
        // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL gives 137.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return r;
}

// The needle has to be in lower case, since just the text is folded.
bool contains(const std::string& hay, const char* needle) {
    std::string h = lower(hay);
    return h.find(needle) != std::string::npos;
}

// Maps a systemctl result to a Win32 code. The message is tested before exit codes 4 and 5, and
// the phrases are English, so a message in another language is judged by its exit code. What
// matches nothing is printed to stderr and returned as ERROR_GEN_FAILURE.
DWORD systemctlError(const CommandResult& r) {
    if (!r.ran) return ERROR_FILE_NOT_FOUND;
    if (r.exitCode == 0) return 0;
    if (contains(r.err, "not found") || contains(r.err, "not loaded") || contains(r.err, "no such"))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (contains(r.err, "access denied") || contains(r.err, "authentication") || contains(r.err, "permission") ||
        r.exitCode == 4)
        return ERROR_ACCESS_DENIED;
    if (r.exitCode == 5) return ERROR_SERVICE_DOES_NOT_EXIST;
    std::fprintf(stderr, "ntx: systemctl failed (%d): %s\n", r.exitCode, r.err.c_str());
    return ERROR_GEN_FAILURE;
}

// Adds systemctl calls to the unit files. Start and stop just queue a job, so callers follow the
// progress through query, which joins systemd's view of the unit with the service's own status
// file.
class SystemdBackend : public UnitFileBackend {
public:
    using UnitFileBackend::UnitFileBackend;

    DWORD create(const ServiceConfig& cfg) override {
        if (DWORD rc = UnitFileBackend::create(cfg)) return rc;
        // systemd has to read the new file before it can enable the unit.
        if (DWORD rc = systemctl({"daemon-reload"})) return rc;
        if (cfg.startType == SERVICE_AUTO_START) return systemctl({"enable", unitName(cfg.name)});
        return 0;
    }
    DWORD start(const std::string& name) override {
        if (DWORD rc = exists(name)) return rc;
        if (active(name)) return ERROR_SERVICE_ALREADY_RUNNING;
        ::unlink(ServiceStatusPath(name).c_str());  // the last run's report is not this run's
        // Returns once the job is queued. Waiting would hold the caller until the service reported
        // RUNNING.
        return systemctl({"start", "--no-block", unitName(name)});
    }
    // The status is read before the stop is sent and then marked STOP_PENDING, because the service
    // may not have reported that state itself yet.
    DWORD stop(const std::string& name, SERVICE_STATUS* st) override {
        if (DWORD rc = exists(name)) return rc;
        if (!active(name)) return ERROR_SERVICE_NOT_ACTIVE;
        *st = runningStatus(name);
        if (DWORD rc = systemctl({"stop", "--no-block", unitName(name)})) return rc;
        st->dwCurrentState = SERVICE_STOP_PENDING;
        return 0;
    }
    DWORD query(const std::string& name, SERVICE_STATUS* st) override {
        // Without this check a leftover unit handle would read as a stopped service after the unit
        // was deleted.
        if (DWORD rc = exists(name)) return rc;
        *st = active(name) ? runningStatus(name) : stoppedStatus();
        return 0;
    }
    DWORD remove(const std::string& name) override {
        if (DWORD rc = exists(name)) return rc;
        systemctl({"disable", unitName(name)});  // a unit that was never enabled is fine
        // The order matters: disable while the unit file is there, then delete it, then reload so
        // that systemd drops it. A running service is not stopped by this.
        if (::unlink(unitPath(name).c_str()) != 0) return ntx::Win32ErrorFromErrno(errno);
        return systemctl({"daemon-reload"});
    }

private:
    DWORD systemctl(std::vector<std::string> args) { return systemctlError(runCommand("systemctl", std::move(args))); }

    // A unit counts as running from activating to deactivating.
    bool active(const std::string& name) {
        // The printed word decides and not the exit code, which is also non-zero for states
        // counted as running here, such as activating.
        CommandResult r = runCommand("systemctl", {"is-active", unitName(name)});
        if (!r.ran) return false;
        // Takes the first line; without a line break find gives npos and substr returns the whole
        // text.
        std::string state = r.out.substr(0, r.out.find('\n'));
        return state == "active" || state == "activating" || state == "deactivating" || state == "reloading";
    }
};

// ---- dir ----

// Start time of a process (field 22 of its stat line), 0 when it is gone or a
// zombie.
unsigned long long processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The program name in parentheses may itself hold blanks and parentheses, so the fields are
    // counted from the last one.
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // Splitting starts at field 3, the state, so field 22 is f[22 - 3] = f[19] and at least 20
    // entries are needed.
    if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return 0;
    return std::strtoull(f[19].c_str(), nullptr, 10);
}

// Runs services without systemd from the same unit files. A pid file made by start says which
// process belongs to a service, and query, stop and a second start rely on it. The program is not
// a child of this process, so it keeps running after the manager exits.
class DirBackend : public UnitFileBackend {
public:
    using UnitFileBackend::UnitFileBackend;

    DWORD open() override {
        // Unlike the systemd folder, this one is created when it is missing.
        if (DWORD rc = static_cast<DWORD>(ntx::MakeDirs(dir_, 0755))) return rc;
        return UnitFileBackend::open();
    }
    DWORD start(const std::string& name) override {
        if (DWORD rc = exists(name)) return rc;
        if (runningPid(name) > 0) return ERROR_SERVICE_ALREADY_RUNNING;
        std::vector<std::string> argv, env = Block();
        if (DWORD rc = readUnit(name, &argv, &env)) return rc;
        // The folder must exist before the pid file is written, and the service may not have made
        // its first report by then.
        if (DWORD rc = static_cast<DWORD>(ntx::MakeDirs(ntx::RunDir() + "/svc", 02770))) return rc;
        ::unlink(ServiceStatusPath(name).c_str());
        pid_t pid = 0;
        // By now the old status file is gone. Removing it after the spawn could delete the first
        // report of the new process.
        if (DWORD rc = spawnDetached(name, argv, env, &pid)) return rc;
        // The pid and its start time, for example "1234 567890". The pair tells the service from a
        // later process that was given the same pid.
        std::string pidText = std::to_string(pid) + " " + std::to_string(processStartTime(pid)) + "\n";
        return writeFileAtomically(pidPath(name), pidText, 0644);
    }
    DWORD stop(const std::string& name, SERVICE_STATUS* st) override {
        if (DWORD rc = exists(name)) return rc;
        pid_t pid = runningPid(name);
        if (pid <= 0) return ERROR_SERVICE_NOT_ACTIVE;
        *st = runningStatus(name);
        // The dispatcher in the service turns SIGTERM into SERVICE_CONTROL_STOP.
        if (::kill(pid, SIGTERM) != 0) return ntx::Win32ErrorFromErrno(errno);
        st->dwCurrentState = SERVICE_STOP_PENDING;
        return 0;
    }
    DWORD query(const std::string& name, SERVICE_STATUS* st) override {
        if (DWORD rc = exists(name)) return rc;
        *st = runningPid(name) > 0 ? runningStatus(name) : stoppedStatus();
        return 0;
    }
    // Deletes the unit file alone. A process still running is left as it is, but can no longer be
    // stopped or queried by this name.
    DWORD remove(const std::string& name) override {
        if (DWORD rc = exists(name)) return rc;
        if (::unlink(unitPath(name).c_str()) != 0) return ntx::Win32ErrorFromErrno(errno);
        return 0;
    }

private:
    std::string pidPath(const std::string& name) const { return ntx::RunDir() + "/svc/" + lower(name) + ".pid"; }

    // Returns the pid of the live service, or 0 when the pid file is missing or unreadable, the
    // process is gone or a zombie, or the pid now belongs to another process.
    pid_t runningPid(const std::string& name) {
        std::ifstream in(pidPath(name));
        long long pid = 0;
        unsigned long long start = 0;
        // kill treats 0 and negative numbers as process groups, and 1 is init, so such values must
        // not get through to stop. The upper bound keeps the cast to pid_t exact.
        if (!(in >> pid >> start) || pid <= 1 || pid > 0x3FFFFFFF) return 0;
        unsigned long long now = processStartTime(static_cast<pid_t>(pid));
        return (now != 0 && now == start) ? static_cast<pid_t>(pid) : 0;
    }

    // ExecStart and Environment of a unit this backend wrote.
    DWORD readUnit(const std::string& name, std::vector<std::string>* argv, std::vector<std::string>* env) {
        std::ifstream in(unitPath(name));
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 tests just the start of the line.
            if (line.rfind("ExecStart=", 0) == 0) {
                *argv = unitWords(line.substr(10));
            } else if (line.rfind("Environment=", 0) == 0) {
                for (const auto& w : unitWords(line.substr(12))) {
                    auto eq = w.find('=');
                    if (eq == std::string::npos || eq == 0) continue;
                    // The equals sign is part of the key, so NTX_ROOT= does not also match a
                    // variable such as NTX_ROOT_X.
                    std::string key = w.substr(0, eq + 1);
                    // The unit's value replaces an inherited one: with NTX_ROOT=/a in the
                    // environment and /b in the unit, /a is erased and /b appended.
                    env->erase(std::remove_if(env->begin(), env->end(),
                                              [&](const std::string& e) { return e.rfind(key, 0) == 0; }),
                               env->end());
                    env->push_back(w);
                }
            }
        }
        // A service started here has no notification socket to talk to.
        env->erase(std::remove_if(env->begin(), env->end(),
                                  [](const std::string& e) { return e.rfind("NOTIFY_SOCKET=", 0) == 0; }),
                   env->end());
        // execve does not search PATH, so the program has to be an absolute path.
        if (argv->empty() || (*argv)[0].empty() || (*argv)[0][0] != '/') return ERROR_BAD_EXE_FORMAT;
        return 0;
    }

    // Runs the program in a session of its own, not as our child, with its
    // output appended to <NTX_ROOT>/log/<name>.log.
    DWORD spawnDetached(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env,
                        pid_t* pidOut) {
        // Forks twice: the first child starts a session, forks the service and exits. The service
        // is then adopted by another process, so this one does not have to reap it.
        std::string logDir = ntx::MachineRoot() + "/log";
        ntx::MakeDirs(logDir, 0750);
        int logFd = ::open((logDir + "/" + lower(name) + ".log").c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // pidPipe brings back the pid of the second child, and errPipe the errno of a failed
        // execve. Both are close-on-exec, so a successful execve closes errPipe and the parent
        // reads end of file.
        int errPipe[2], pidPipe[2];
        if (nullFd < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            if (logFd >= 0) ::close(logFd);
            if (nullFd >= 0) ::close(nullFd);
            return ERROR_TOO_MANY_OPEN_FILES;
        }
        if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
            ::close(errPipe[0]);
            ::close(errPipe[1]);
            ::close(nullFd);
            if (logFd >= 0) ::close(logFd);
            return ERROR_TOO_MANY_OPEN_FILES;
        }
        // Without a log file the output goes to /dev/null, and the start goes on.
        if (logFd < 0) logFd = nullFd;
        // Built before the fork, since allocating memory in the child of a threaded process could
        // deadlock.
        std::vector<char*> cargv = cArgv(argv), cenv = cArgv(env);
        const char* path = argv[0].c_str();

        pid_t first = ::fork();
        if (first == 0) {
            // Only async-signal-safe calls from here on.
            ::setsid();
            pid_t second = ::fork();
            // The intermediate process. It passes on the pid, or -1 if the second fork failed, and
            // leaves.
            if (second != 0) {
                ssize_t ignored = ::write(pidPipe[1], &second, sizeof second);
                (void)ignored;
                ::_exit(second > 0 ? 0 : 1);
            }
            ::dup2(nullFd, 0);
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            // A signal mask and ignored signals survive execve. A SIGTERM blocked in the manager
            // would otherwise stay blocked in the service, which could then not be stopped.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(path, cargv.data(), cenv.data());
            int err = errno;
            ssize_t ignored = ::write(errPipe[1], &err, sizeof err);
            (void)ignored;
            ::_exit(127);
        }
        ::close(errPipe[1]);
        ::close(pidPipe[1]);
        // Both variables may hold the same descriptor, which must be closed once.
        if (logFd != nullFd) ::close(logFd);
        ::close(nullFd);
        DWORD rc = 0;
        if (first < 0) {
            rc = ntx::Win32ErrorFromErrno(errno);
        } else {
            // Reaps the first child, which exits right after its fork.
            while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_t second = 0;
            // The first child has exited by now, so its pid is already in the pipe if the second
            // fork worked.
            if (::read(pidPipe[0], &second, sizeof second) != sizeof second || second <= 0) rc = ERROR_GEN_FAILURE;
            int err = 0;
            ssize_t n;
            // Blocks until the execve is decided: no bytes mean it succeeded, a whole int is the
            // errno of its failure.
            while ((n = ::read(errPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
            }
            if (rc == 0 && n == sizeof err) rc = err == ENOENT ? ERROR_FILE_NOT_FOUND : ntx::Win32ErrorFromErrno(err);
            *pidOut = second;
        }
        ::close(errPipe[0]);
        ::close(pidPipe[0]);
        return rc;
    }
};

// ---- fake ----

struct FakeEntry {
    NtxFakeService svc;
    // How many queries after a stop still show STOP_PENDING. It is the setting for coming stops,
    // while pendingLeft counts down the current one.
    DWORD stopQueries = 0;
    DWORD pendingLeft = 0;
};

// The whole state of the fake manager, shared by the FakeBackend objects, so a manager that is
// opened again finds the same services.
struct FakeScm {
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, FakeEntry> services;  // by lower-case name
    // Errors to return, by API function name; fakeRecord removes an entry when it uses it.
    std::map<std::string, DWORD> failNext;
};

FakeScm& fake() {
    static FakeScm* f = new FakeScm;
    return *f;
}

// Logs a call such as "StartService Foo" and returns the planned error, if there is one, a single
// time. The call is logged before it is judged, so failed calls appear as well. It takes the
// fake's lock itself, so the caller must not hold it.
DWORD fakeRecord(const std::string& fn, const std::string& name) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    f.calls.push_back(name.empty() ? fn : fn + " " + name);
    auto it = f.failNext.find(fn);
    if (it == f.failNext.end()) return 0;
    DWORD rc = it->second;
    f.failNext.erase(it);
    return rc;
}

// Keeps services in memory. Its methods log the call first, under the name of the API function,
// and a planned error ends them before they change a service.
class FakeBackend : public Backend {
public:
    DWORD open() override { return record("OpenSCManager", ""); }
    DWORD create(const ServiceConfig& cfg) override {
        if (DWORD rc = record("CreateService", cfg.name)) return rc;
        FakeScm& f = fake();
        std::lock_guard<std::mutex> g(f.lock);
        if (f.services.count(lower(cfg.name))) return ERROR_SERVICE_EXISTS;
        FakeEntry e;
        e.svc.name = cfg.name;
        e.svc.displayName = cfg.display;
        e.svc.path = cfg.path;
        e.svc.dependencies = cfg.deps;
        e.svc.startType = cfg.startType;
        e.svc.status = stoppedStatus();
        f.services[lower(cfg.name)] = e;
        return 0;
    }
    DWORD exists(const std::string& name) override {
        if (DWORD rc = record("OpenService", name)) return rc;
        return withEntry(name, [](FakeEntry&) { return 0u; });
    }
    DWORD start(const std::string& name) override {
        if (DWORD rc = record("StartService", name)) return rc;
        return withEntry(name, [](FakeEntry& e) -> DWORD {
            if (e.svc.status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
            // The service stays here until NtxFakeScmSetState or a SetServiceStatus report under
            // the same name moves it on.
            e.svc.status.dwCurrentState = SERVICE_START_PENDING;
            return 0;
        });
    }
    DWORD stop(const std::string& name, SERVICE_STATUS* st) override {
        if (DWORD rc = record("ControlService", name)) return rc;
        return withEntry(name, [st](FakeEntry& e) -> DWORD {
            if (e.svc.status.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
            e.svc.status.dwCurrentState = SERVICE_STOP_PENDING;
            e.svc.status.dwControlsAccepted = 0;
            e.pendingLeft = e.stopQueries;
            *st = e.svc.status;
            return 0;
        });
    }
    DWORD query(const std::string& name, SERVICE_STATUS* st) override {
        if (DWORD rc = record("QueryServiceStatus", name)) return rc;
        return withEntry(name, [st](FakeEntry& e) -> DWORD {
            // With a count of 2 the first two queries after a stop return STOP_PENDING and the
            // third returns STOPPED; with 0 the first one does.
            if (e.svc.status.dwCurrentState == SERVICE_STOP_PENDING) {
                if (e.pendingLeft > 0)
                    --e.pendingLeft;
                else
                    e.svc.status = stoppedStatus();
            }
            *st = e.svc.status;
            return 0;
        });
    }
    DWORD remove(const std::string& name) override {
        if (DWORD rc = record("DeleteService", name)) return rc;
        FakeScm& f = fake();
        std::lock_guard<std::mutex> g(f.lock);
        return f.services.erase(lower(name)) ? 0 : static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST);
    }

private:
    static DWORD record(const std::string& fn, const std::string& name) { return fakeRecord(fn, name); }
    template <class Fn>
    static DWORD withEntry(const std::string& name, Fn fn) {
        // Runs fn while holding the fake's lock, so fn must not call anything that takes it again,
        // fakeRecord included.
        FakeScm& f = fake();
        std::lock_guard<std::mutex> g(f.lock);
        auto it = f.services.find(lower(name));
        if (it == f.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        return fn(it->second);
    }
};

// Picks the backend for one OpenSCManager call. An unknown NTX_SCM value ends at the dir backend,
// and so does an unset one when /run/systemd/system does not exist.
std::shared_ptr<Backend> chooseBackend() {
    std::string which = NtxGetEnv("NTX_SCM");
    if (which == "fake") return std::make_shared<FakeBackend>();
    std::string unitDir = NtxGetEnv("NTX_UNIT_DIR");
    if (which == "dir") return std::make_shared<DirBackend>(unitDir.empty() ? ntx::MachineRoot() + "/units" : unitDir);
    if (which == "systemd" || (which.empty() && fileExists("/run/systemd/system")))
        return std::make_shared<SystemdBackend>(unitDir.empty() ? std::string("/etc/systemd/system") : unitDir);
    return std::make_shared<DirBackend>(unitDir.empty() ? ntx::MachineRoot() + "/units" : unitDir);
}

// ---------------------------------------------------------------------------
// Manager and service handles: their own small table of 32-bit values.

struct ScObject {
    // Separates the two kinds of handle: a manager has this set and an empty name. A service
    // shares its manager's backend, so it keeps working after the manager handle is closed.
    bool manager = false;
    std::string name;
    std::shared_ptr<Backend> backend;
};

constexpr uintptr_t kScBase = 0x30000000u;

struct ScTable {
    std::mutex lock;
    // Slots are emptied on close but not removed, because a handle is worked out from its position
    // and must not come to mean another object.
    std::vector<std::shared_ptr<ScObject>> objects;
};

ScTable& scTable() {
    static ScTable* t = new ScTable;
    return *t;
}

// The first object gets 0x30000004, the second 0x30000008.
SC_HANDLE scInsert(std::shared_ptr<ScObject> obj) {
    ScTable& t = scTable();
    std::lock_guard<std::mutex> g(t.lock);
    t.objects.push_back(std::move(obj));
    return reinterpret_cast<SC_HANDLE>(kScBase + 4 * t.objects.size());
}

// Finds the object behind a handle and checks its kind, so a service handle passed as a manager is
// refused. It sets the last error itself, and callers just return. The shared reference keeps the
// object alive if another thread closes the handle during the call.
std::shared_ptr<ScObject> scLookup(SC_HANDLE h, bool manager) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v > kScBase && (v & 3) == 0) {
        size_t index = (v - kScBase) / 4 - 1;
        ScTable& t = scTable();
        std::lock_guard<std::mutex> g(t.lock);
        if (index < t.objects.size() && t.objects[index] && t.objects[index]->manager == manager)
            return t.objects[index];
    }
    ntx::SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL fail(DWORD rc) {
    ntx::SetLastErrorInternal(rc);
    return FALSE;
}

}  // namespace

namespace ntx::proc {

// SetServiceStatus calls this for each report it accepts, whatever backend is in use. It has an
// effect just when the fake knows a service of that name, which lets a test run a real ServiceMain
// against the fake manager.
void FakeServiceReported(const std::string& name, const SERVICE_STATUS& status) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.services.find(lower(name));
    if (it != f.services.end()) it->second.svc.status = status;
}

}  // namespace ntx::proc

// ---------------------------------------------------------------------------

SC_HANDLE OpenSCManager(LPCSTR machine, LPCSTR, DWORD) {
    if (machine && *machine) {
        ntx::SetLastErrorInternal(ERROR_ACCESS_DENIED);  // only the local manager exists
        return nullptr;
    }
    // The environment is read again on each open, so handles opened at different times may have
    // different backends.
    auto obj = std::make_shared<ScObject>();
    obj->manager = true;
    obj->backend = chooseBackend();
    if (DWORD rc = obj->backend->open()) {
        ntx::SetLastErrorInternal(rc);
        return nullptr;
    }
    return scInsert(std::move(obj));
}

// Checks the arguments, has the backend store the service and returns an open handle to it. The
// unnamed parameters are ignored. The service is not started.
SC_HANDLE CreateService(SC_HANDLE scm, LPCSTR name, LPCSTR display, DWORD, DWORD serviceType, DWORD startType,
                        DWORD, LPCSTR path, LPCSTR, LPDWORD tag, LPCSTR deps, LPCSTR, LPCSTR) {
    auto mgr = scLookup(scm, true);
    if (!mgr) return nullptr;
    if (!name || !ValidServiceName(name)) {
        ntx::SetLastErrorInternal(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The path must be absolute, and the control character test keeps path and display name on one
    // line of the unit file.
    if (!path || path[0] != '/' || hasControl(path) || (display && hasControl(display)) ||
        (serviceType & SERVICE_WIN32_OWN_PROCESS) == 0 || startType > SERVICE_DISABLED) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ServiceConfig cfg;
    cfg.name = name;
    cfg.display = display ? display : "";
    cfg.path = path;
    cfg.startType = startType;
    if (deps) {
        // A double-zero list, bounded.
        const char* p = deps;
        for (int n = 0; *p && n < 64; ++n) {
            // The copy is cut at 257 bytes, far over the limit of ValidServiceName, so an overlong
            // or unterminated name is refused rather than read on.
            std::string dep(p, strnlen(p, 257));
            if (!ValidServiceName(dep)) {
                ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            cfg.deps.push_back(dep);
            // Steps over the name and its zero byte: in "A\0B\0\0" p goes from A to B and then to
            // the empty string that ends the list.
            p += dep.size() + 1;
        }
    }
    if (tag) *tag = 0;
    if (DWORD rc = mgr->backend->create(cfg)) {
        ntx::SetLastErrorInternal(rc);
        return nullptr;
    }
    auto obj = std::make_shared<ScObject>();
    obj->name = name;
    obj->backend = mgr->backend;
    return scInsert(std::move(obj));
}

// Opens a service the backend already knows; the requested access is ignored.
SC_HANDLE OpenService(SC_HANDLE scm, LPCSTR name, DWORD) {
    auto mgr = scLookup(scm, true);
    if (!mgr) return nullptr;
    if (!name || !ValidServiceName(name)) {
        ntx::SetLastErrorInternal(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (DWORD rc = mgr->backend->exists(name)) {
        ntx::SetLastErrorInternal(rc);
        return nullptr;
    }
    auto obj = std::make_shared<ScObject>();
    obj->name = name;
    obj->backend = mgr->backend;
    return scInsert(std::move(obj));
}

// Success means that the start was issued, not that the service runs; QueryServiceStatus shows
// when it does. The arguments for ServiceMain are ignored.
BOOL StartService(SC_HANDLE svc, DWORD, LPCSTR*) {
    auto s = scLookup(svc, false);
    if (!s) return FALSE;
    if (DWORD rc = s->backend->start(s->name)) return fail(rc);
    return TRUE;
}

BOOL ControlService(SC_HANDLE svc, DWORD control, LPSERVICE_STATUS status) {
    auto s = scLookup(svc, false);
    if (!s) return FALSE;
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS st{};
    DWORD rc;
    if (control == SERVICE_CONTROL_STOP) {
        rc = s->backend->stop(s->name, &st);
    } else if (control == SERVICE_CONTROL_INTERROGATE) {
        // Answered from the state the backend knows; the service's handler is not called.
        rc = s->backend->query(s->name, &st);
        if (rc == 0 && st.dwCurrentState == SERVICE_STOPPED) rc = ERROR_SERVICE_NOT_ACTIVE;
    } else {
        rc = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    // The caller's status is left untouched when the control fails.
    if (rc) return fail(rc);
    *status = st;
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE svc, LPSERVICE_STATUS status) {
    auto s = scLookup(svc, false);
    if (!s) return FALSE;
    if (!status) return fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS st{};
    if (DWORD rc = s->backend->query(s->name, &st)) return fail(rc);
    *status = st;
    return TRUE;
}

// The handle stays open afterwards and still needs CloseServiceHandle.
BOOL DeleteService(SC_HANDLE svc) {
    auto s = scLookup(svc, false);
    if (!s) return FALSE;
    if (DWORD rc = s->backend->remove(s->name)) return fail(rc);
    return TRUE;
}

// Closes manager and service handles alike. Closing the same handle twice fails with
// ERROR_INVALID_HANDLE.
BOOL CloseServiceHandle(SC_HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v > kScBase && (v & 3) == 0) {
        size_t index = (v - kScBase) / 4 - 1;
        ScTable& t = scTable();
        std::lock_guard<std::mutex> g(t.lock);
        if (index < t.objects.size() && t.objects[index]) {
            auto obj = std::move(t.objects[index]);
            t.objects[index].reset();
            // The other backends keep no call list. A manager has an empty name, so its entry is
            // just "CloseServiceHandle".
            if (dynamic_cast<FakeBackend*>(obj->backend.get())) fakeRecord("CloseServiceHandle", obj->name);
            return TRUE;
        }
    }
    return fail(ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Fake controls

void NtxFakeScmReset() {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    f.calls.clear();
    f.services.clear();
    f.failNext.clear();
    // Takes the lock of the dispatcher's state while the fake's lock is held; code that holds the
    // former must not ask for the latter.
    ClearFakeReports();
}

std::vector<std::string> NtxFakeScmCalls() {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    return f.calls;
}

// out may be null when a test just wants to know whether the service exists.
BOOL NtxFakeScmGetService(const char* name, NtxFakeService* out) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.services.find(lower(name ? name : ""));
    if (it == f.services.end()) return FALSE;
    if (out) *out = it->second.svc;
    return TRUE;
}

void NtxFakeScmSetState(const char* name, DWORD state) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.services.find(lower(name ? name : ""));
    if (it == f.services.end()) return;
    it->second.svc.status.dwCurrentState = state;
    // Stop is accepted in the RUNNING state alone, as with a service that takes no controls while
    // it starts or stops.
    it->second.svc.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Copied into the countdown by the next stop, so it does not change one that is already pending.
void NtxFakeScmSetStopPendingQueries(const char* name, DWORD count) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.services.find(lower(name ? name : ""));
    if (it != f.services.end()) it->second.stopQueries = count;
}

// The name must be spelled as the backend logs it, such as "StartService". A second call before
// the error is used replaces it.
void NtxFakeScmFailNext(const char* function, DWORD error) {
    FakeScm& f = fake();
    std::lock_guard<std::mutex> g(f.lock);
    f.failNext[function ? function : ""] = error;
}
