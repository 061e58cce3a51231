// A far end for ntxmodem --peer exec: sends back what it gets, and notes in
// the file named by its first argument when its call began ("call") and
// when the line went away under it ("hangup": its input ended, or SIGTERM).
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char* g_log = nullptr;

// Also called from the signal handler: no allocation.
void Note(const char* word) {
    int fd = ::open(g_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    size_t n = 0;
    while (word[n] && n < sizeof line - 1) {
        line[n] = word[n];
        ++n;
    }
    line[n++] = '\n';
    ssize_t r = ::write(fd, line, n);
    (void)r;
    ::close(fd);
}

void OnTerm(int) {
    Note("hangup");
    _exit(0);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_log = argv[1];
    std::signal(SIGTERM, OnTerm);
    Note("call");
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(1, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
    }
    // One note for one hang-up: the SIGTERM that follows the end of the
    // input is not noted again.
    std::signal(SIGTERM, SIG_IGN);
    Note("hangup");
    return 0;
}
