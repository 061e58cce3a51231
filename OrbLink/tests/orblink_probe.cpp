// A second process for the link tests.
//   orblink_probe hang   connects a CCallScreen, says "connected", and waits to be killed
//   orblink_probe log    the failures whose error-log lines the test reads
#include "LinkFakes.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int Hang() {
    CCallScreen* p = CCallScreen::Connect();
    std::printf("%s\n", p ? "connected" : "failed");
    std::fflush(stdout);
    if (!p) return 1;
    for (;;) ::pause();
}

int Log() {
    using namespace fakes;
    // No attendant serves: Connect fails at the server check.
    CAttn* attn = CAttn::Connect();
    // A call after the server stopped listening.
    static int token;
    On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = &token; };
    On<IUserLink_OnNewMail_proc>() = [](HUserLink) { return 0u; };
    if (Serve(FakeUserIf()) != 0) return 2;
    CUser* user = CUser::Connect();
    if (!user) return 3;
    DWORD before = user->OnNewMail();
    RpcMgmtStopServerListening(NULL);
    DWORD after = user->OnNewMail();
    user->Release();
    RpcServerUnregisterIf(FakeUserIf(), NULL, TRUE);
    // A server object through which nothing was registered.
    DWORD listen;
    {
        CRpcServer server;
        listen = server.StartListen();
    }
    std::printf("attn=%s before=%u after=%u listen=%u\n", attn ? "bound" : "null", before, after, listen);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "hang") == 0) return Hang();
    if (argc > 1 && std::strcmp(argv[1], "log") == 0) return Log();
    return 64;
}
