// Starting and stopping the host and helper programs from a test or benchmark.
#pragma once

#include <ntx_kernel_ext.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace hosttest {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

inline int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

inline int Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host program on the test's roots: set up once, then started and
// stopped as often as a test likes.
class HostProgram {
public:
    std::string root = Env("NTX_ROOT");
    std::string bin = Env("NTX_BIN_DIR");
    pid_t pid = -1;
    size_t starts = 0;

    HostProgram() { setenv("NTX_EVENTLOG", "file", 1); }
    ~HostProgram() {
        if (pid > 0) Stop();
    }

    bool SetUp() { return Run({bin + "/ntxsetup", "--tones"}) == 0; }
    std::string Events() { return ReadText(root + "/log/events.log"); }
    std::string WorkDir() { return root + "/install/Files"; }

    // Starts the host and waits (bounded) until it reports itself started.
    bool Start() {
        pid = Spawn({bin + "/NTXHost", "-run"});
        if (pid <= 0) return false;
        ++starts;
        for (int i = 0; i < 3000; ++i) {
            if (CountOf(Events(), "Started") >= starts) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int Stop() {
        int rc = Run({bin + "/NTXHost", "-stop"});
        int exitCode = Wait(pid);
        pid = -1;
        return rc ? rc : exitCode;
    }
    // Kills the host and waits (bounded) until its named stop event has no
    // holder left, so that the next start is not taken for a second instance.
    int Kill() {
        ::kill(pid, SIGKILL);
        int rc = Wait(pid);
        pid = -1;
        for (int i = 0; i < 1000 && StopEventHeld(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return rc;
    }
    static bool StopEventHeld() {
        for (auto& o : NtxNamedObjects())
            if (o.name == "NTXHost" && o.holders > 0) return true;
        return false;
    }
};

}  // namespace hosttest
