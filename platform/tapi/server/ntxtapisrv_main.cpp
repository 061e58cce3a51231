// ntxtapisrv: the telephony server of this machine root.
//   ntxtapisrv --foreground   serve until SIGTERM or SIGINT
//   ntxtapisrv --daemon       detach once the sockets listen
#include "tapi_server.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// The signal handler gets no user pointer, so it finds the server here. It is null until start()
// has succeeded and again after run() returns, before the server is destroyed.
static ntx::tapi::Server* g_server = nullptr;

static void OnSignal(int) {
    if (g_server) g_server->stop();
}

int main(int argc, char** argv) {
    bool daemon = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--daemon")) daemon = true;
        else if (!strcmp(argv[i], "--foreground")) daemon = false;
        else {
            fprintf(stderr, "usage: ntxtapisrv [--foreground | --daemon]\n");
            return 2;
        }
    }
    int ready[2] = {-1, -1};
    if (daemon) {
        // The parent returns once the child listens (or has failed).
        if (pipe(ready) < 0) return 1;
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid > 0) {
            // With the parent's copy of the write end closed, a child that dies without reporting
            // makes read return 0, and the parent exits with 1 instead of waiting forever.
            close(ready[1]);
            char rc = 1;
            if (read(ready[0], &rc, 1) != 1) rc = 1;
            return rc;
        }
        close(ready[0]);
        setsid();
    }
    // Writing to a peer that has closed now fails with an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    ntx::tapi::Server server;
    std::string error;
    if (!server.start(&error)) {
        fprintf(stderr, "ntxtapisrv: %s\n", error.c_str());
        if (daemon) {
            char rc = 1;
            if (write(ready[1], &rc, 1) < 0) {
            }
        }
        return 1;
    }
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (daemon) {
        char rc = 0;
        if (write(ready[1], &rc, 1) < 0) {
        }
        close(ready[1]);
        // Standard streams are replaced only after start() has succeeded, so its error message
        // above still reaches the terminal.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // If a standard stream was closed at launch, open may return 0 to 2 itself; closing
            // that would undo the redirection.
            if (null > 2) close(null);
        }
    }
    server.run();
    g_server = nullptr;
    return 0;
}
