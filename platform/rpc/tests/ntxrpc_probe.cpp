// Helper process of the rpc tests.
//   ntxrpc-probe serve                 serves ITest until stdin ends (script 99 prints "inside" and blocks)
//   ntxrpc-probe serve-as U G          serves ITest as uid U, gid G
//   ntxrpc-probe hold                  connects, prints "connected", then calls script 1
//   ntxrpc-probe ask-and-die           connects and ends inside the server's callback
//   ntxrpc-probe connect-as U G S      drops to uid U, gid G, extra group S (-1: none), connects
// Each prints its results as lines on stdout.
#include "test_iface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "serve") {
        testhooks::script = [](HTest, ULONG what) -> ULONG {
            if (what == 99) {
                std::printf("inside\n");
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return what;
        };
        RPC_STATUS st = ServeTest();
        std::printf("ready %ld\n", static_cast<long>(st));
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    if (mode == "serve-as" && argc == 4) {
        // Serves under another account (the test loosened the folder for it).
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(std::atol(argv[3]))) != 0 ||
            ::setuid(static_cast<uid_t>(std::atol(argv[2]))) != 0)
            return 1;
        ::prctl(PR_SET_DUMPABLE, 1);
        RPC_STATUS st = ServeTest();
        std::printf("ready %ld\n", static_cast<long>(st));
        char buf[64];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    if (mode == "hold") {
        HTest ctx = nullptr;
        RPC_STATUS st = ConnectTest(&ctx);
        std::printf("connected %ld\n", static_cast<long>(st));
        if (st != 0) return 1;
        ULONG r = 0;
        RpcTryExcept { r = tc::ITest_Script(ctx, 1); }
        RpcExcept(1) { r = RpcExceptionCode(); }
        RpcEndExcept
        std::printf("result %lu\n", static_cast<unsigned long>(r));
        pause();
        return 0;
    }
    if (mode == "ask-and-die") {
        // Ends the process inside its callback routine.
        testhooks::askCallback = [](const char*, char**) -> ULONG { _exit(0); };
        HTest ctx = nullptr;
        RPC_STATUS st = ConnectTest(&ctx);
        std::printf("connected %ld\n", static_cast<long>(st));
        char* answer = nullptr;
        RpcTryExcept { tc::ITest_Ask(ctx, "q", &answer); }
        RpcExcept(1) {}
        RpcEndExcept
        return 1;
    }
    if (mode == "connect-as" && argc == 5) {
        uid_t uid = static_cast<uid_t>(std::atol(argv[2]));
        gid_t gid = static_cast<gid_t>(std::atol(argv[3]));
        long supp = std::atol(argv[4]);
        gid_t groups[1] = {static_cast<gid_t>(supp)};
        if (::setgroups(supp >= 0 ? 1 : 0, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            std::printf("privileges %s\n", std::strerror(errno));
            return 1;
        }
        ::prctl(PR_SET_DUMPABLE, 1);
        HTest ctx = nullptr;
        RPC_STATUS st = ConnectTest(&ctx);
        std::printf("status %ld\n", static_cast<long>(st));
        return 0;
    }
    return 2;
}
