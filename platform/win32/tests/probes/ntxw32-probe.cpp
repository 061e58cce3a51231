// ntxw32-probe: the cross-process helper of the win32 tests.
//
// It runs its arguments as a script of steps, one or more words each, and
// reports every step's outcome on stdout, one line each, flushed at once:
//
//   event NAME MANUAL INITIAL   CreateEvent            -> "create <ok> <last error>"
//   mutex NAME OWNER            CreateMutex            -> "create <ok> <last error>"
//   sem NAME INITIAL MAX        CreateSemaphore        -> "create <ok> <last error>"
//   open-event|open-mutex|open-sem NAME                -> "open <ok> <last error>"
//   set | reset                 SetEvent / ResetEvent  -> "set <ok>" / "reset <ok>"
//   release                     ReleaseMutex           -> "release <ok> <last error>"
//   release-sem N               ReleaseSemaphore       -> "release-sem <ok> <previous>"
//   wait MS                     WaitForSingleObject    -> "wait <result>" (MS may be "inf")
//   close                       CloseHandle            -> "close <ok>"
//   sleep MS                    Sleep on the clock
//   ready                       -> "ready"
//   line                        waits for a line on stdin (the test's go-ahead)
//   hold                        -> "holding", then waits until killed or stdin closes
//   crash                       kills itself with SIGKILL
//   as UID GID                  (as root) drops to UID with GID as the only
//                               supplementary group ("-": none)
//   record FILE                 writes argv, cwd, NTX_SHOW and open fds to FILE
//   exit CODE                   ends with that code
//
// The steps act on the handle of the last create or open.
#include "ntx_win32.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void record(const char* path, int argc, char** argv) {
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "argv[%d]=%s\n", i, argv[i]);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) std::fprintf(f, "cwd=%s\n", cwd);
    const char* show = std::getenv("NTX_SHOW");
    std::fprintf(f, "show=%s\n", show ? show : "");
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != self && fd != fileno(f)) std::fprintf(f, "fd=%d\n", fd);
        }
        closedir(d);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    HANDLE h = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (op == "event") {
            const char* name = next();
            BOOL manual = std::atoi(next());
            BOOL initial = std::atoi(next());
            h = CreateEvent(nullptr, manual, initial, name);
            say("create %d %u", h != nullptr, GetLastError());
        } else if (op == "mutex") {
            const char* name = next();
            BOOL owner = std::atoi(next());
            h = CreateMutex(nullptr, owner, name);
            say("create %d %u", h != nullptr, GetLastError());
        } else if (op == "sem") {
            const char* name = next();
            LONG init = std::atoi(next());
            LONG max = std::atoi(next());
            h = CreateSemaphore(nullptr, init, max, name);
            say("create %d %u", h != nullptr, GetLastError());
        } else if (op == "open-event" || op == "open-mutex" || op == "open-sem") {
            const char* name = next();
            SetLastError(0);
            h = op == "open-event" ? OpenEvent(EVENT_ALL_ACCESS, FALSE, name)
                : op == "open-mutex" ? OpenMutex(SYNCHRONIZE, FALSE, name)
                                     : OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, name);
            say("open %d %u", h != nullptr, GetLastError());
        } else if (op == "set") {
            say("set %d", SetEvent(h));
        } else if (op == "reset") {
            say("reset %d", ResetEvent(h));
        } else if (op == "release") {
            SetLastError(0);
            BOOL ok = ReleaseMutex(h);
            say("release %d %u", ok, GetLastError());
        } else if (op == "release-sem") {
            LONG prev = -1;
            BOOL ok = ReleaseSemaphore(h, std::atoi(next()), &prev);
            say("release-sem %d %d", ok, prev);
        } else if (op == "wait") {
            std::string ms = next();
            DWORD t = ms == "inf" ? INFINITE : static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 10));
            say("wait %u", WaitForSingleObject(h, t));
        } else if (op == "close") {
            say("close %d", CloseHandle(h));
            h = nullptr;
        } else if (op == "sleep") {
            Sleep(static_cast<DWORD>(std::strtoul(next(), nullptr, 10)));
        } else if (op == "ready") {
            say("ready");
        } else if (op == "line") {
            char buf[256];
            if (!std::fgets(buf, sizeof buf, stdin)) return 3;
        } else if (op == "hold") {
            say("holding");
            char buf[256];
            while (std::fgets(buf, sizeof buf, stdin)) {
            }
            return 0;
        } else if (op == "crash") {
            std::fflush(stdout);
            raise(SIGKILL);
        } else if (op == "as") {
            uid_t uid = static_cast<uid_t>(std::strtoul(next(), nullptr, 10));
            std::string g = next();
            int rc;
            if (g == "-") {
                rc = setgroups(0, nullptr);
            } else {
                gid_t gid = static_cast<gid_t>(std::strtoul(g.c_str(), nullptr, 10));
                rc = setgroups(1, &gid);
            }
            if (rc != 0 || setgid(65534) != 0 || setuid(uid) != 0) {
                std::perror("ntxw32-probe: as");
                return 4;
            }
        } else if (op == "record") {
            record(next(), argc, argv);
        } else if (op == "exit") {
            return std::atoi(next());
        } else {
            std::fprintf(stderr, "ntxw32-probe: unknown step \"%s\"\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
