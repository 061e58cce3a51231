// A program for the launcher to start: appends one line to the file named by
// NTX_EXEC_PROBE_LOG with what it was started with and when, on the
// process clock (scaled and shared with the test):
//   <clock ms> <session leader 0|1> <argc> <argv...>
#include "ntx_win32.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* log = ::getenv("NTX_EXEC_PROBE_LOG");
    if (!log) return 2;
    std::string line = std::to_string(NtxClockMonotonicMs()) + " " + (::getsid(0) == ::getpid() ? "1" : "0") + " " +
                       std::to_string(argc);
    for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 3;
    ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    return n == static_cast<ssize_t>(line.size()) ? 0 : 4;
}
