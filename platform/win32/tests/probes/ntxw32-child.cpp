// Child program of the process and service tests.
//
// As a plain child it appends what it got to the file named by
// NTXW32_CHILD_OUT, one tab-separated record a line:
//   arg <i> <text>      every argument
//   cwd <path>
//   show <n>|none       the start-up show state (GetStartupInfo)
//   showvar 0|1         whether NTX_SHOW is still visible in its own block
//   fd <n>              every open descriptor
//   session 0|1         leader of its own session
//   group 0|1           leader of its own process group
//   env <NAME=value>    the variables named in NTXW32_CHILD_ENV (comma list)
//   done
// then ends with the code in NTXW32_CHILD_EXIT (default 0), after sleeping
// NTXW32_CHILD_SLEEP_MS, or by the signal in NTXW32_CHILD_SIGNAL.
//
// With NTX_SERVICE set it is a service of that name: it reports
// START_PENDING, RUNNING, and on SERVICE_CONTROL_STOP STOP_PENDING and
// STOPPED, then ends with 0.
#include "ntx_win32.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::mutex gLock;
std::condition_variable gCv;
bool gStop = false;
SERVICE_STATUS_HANDLE gStatus = nullptr;
std::string gName;

void report(DWORD state, DWORD accepted, DWORD hint, DWORD checkpoint) {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = accepted;
    st.dwWaitHint = hint;
    st.dwCheckPoint = checkpoint;
    SetServiceStatus(gStatus, &st);
}

void WINAPI handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING, 0, 3000, 1);
        std::lock_guard<std::mutex> g(gLock);
        gStop = true;
        gCv.notify_all();
    }
}

void WINAPI serviceMain(DWORD, LPSTR*) {
    gStatus = RegisterServiceCtrlHandler(gName.c_str(), handler);
    if (!gStatus) return;
    report(SERVICE_START_PENDING, 0, 6000, 0);
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
    std::unique_lock<std::mutex> g(gLock);
    gCv.wait(g, [] { return gStop; });
    report(SERVICE_STOPPED, 0, 0, 0);
}

int runService(const std::string& name) {
    gName = name;
    std::string table = name;
    SERVICE_TABLE_ENTRY entries[] = {{table.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(entries)) {
        std::fprintf(stderr, "ntxw32-child: dispatcher failed: %u\n", GetLastError());
        return 1;
    }
    return 0;
}

void record(int argc, char** argv) {
    const char* out = std::getenv("NTXW32_CHILD_OUT");
    if (!out || !*out) return;
    std::ostringstream r;
    for (int i = 0; i < argc; ++i) r << "arg\t" << i << "\t" << argv[i] << "\n";
    char cwd[4096];
    r << "cwd\t" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    STARTUPINFO si;
    GetStartupInfo(&si);
    if (si.dwFlags & STARTF_USESHOWWINDOW)
        r << "show\t" << si.wShowWindow << "\n";
    else
        r << "show\tnone\n";
    r << "showvar\t" << (NtxHasEnv("NTX_SHOW") ? 1 : 0) << "\n";
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != self) r << "fd\t" << fd << "\n";
        }
        closedir(d);
    }
    r << "session\t" << (getsid(0) == getpid() ? 1 : 0) << "\n";
    r << "group\t" << (getpgrp() == getpid() ? 1 : 0) << "\n";
    if (const char* names = std::getenv("NTXW32_CHILD_ENV")) {
        std::stringstream ss(names);
        std::string n;
        while (std::getline(ss, n, ',')) {
            if (NtxHasEnv(n.c_str())) r << "env\t" << n << "=" << NtxGetEnv(n.c_str()) << "\n";
        }
    }
    r << "done\n";
    std::string text = r.str();
    int fd = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::string service = NtxGetEnv("NTX_SERVICE");
    if (!service.empty()) return runService(service);

    record(argc, argv);
    if (const char* ms = std::getenv("NTXW32_CHILD_SLEEP_MS")) usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
    if (const char* sig = std::getenv("NTXW32_CHILD_SIGNAL")) {
        std::signal(std::atoi(sig), SIG_DFL);
        raise(std::atoi(sig));
    }
    const char* code = std::getenv("NTXW32_CHILD_EXIT");
    return code ? std::atoi(code) : 0;
}
