// A stand-in attendant and phone program for the host's tests: serves
// IAttnLink and IUserLink and appends one line per notice to a file.
//
//   orbhost_standin <log file> [hang]   "hang": every notice blocks for good
// "<log file>.ready" appears once it listens; it runs until it is killed.
#include <LinkIfaces.h>
#include <NTXLink.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

NTXLINK_DECLARE_MANAGERS(IATTNLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IUSERLINK_PROCS)

namespace {
std::string g_log;
bool g_hang = false;

ULONG Record(const std::string& line) {
    if (g_hang)
        for (;;) pause();
    int fd = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        std::string l = line + "\n";
        ssize_t n = write(fd, l.data(), l.size());
        (void)n;
        close(fd);
    }
    return 0;
}

int g_ctx;
}  // namespace

void IAttnLink_IAttnLink(RPC_BINDING_HANDLE, HAttnLink* ph) { *ph = &g_ctx; }
void HAttnLink_rundown(HAttnLink) {}
ULONG IAttnLink_OnChangeSystemProperties(HAttnLink) { return Record("attn OnChangeSystemProperties"); }
ULONG IAttnLink_OnChangeLineProperties(HAttnLink, const char* sz) {
    return Record(std::string("attn OnChangeLineProperties ") + (sz ? sz : ""));
}
ULONG IAttnLink_OnSpoolerQueueReady(HAttnLink) { return Record("attn OnSpoolerQueueReady"); }
ULONG IAttnLink_SetUserReply(HAttnLink, const char*, LONG, const char*) { return Record("attn SetUserReply"); }

void IUserLink_IUserLink(RPC_BINDING_HANDLE, HUserLink* ph) { *ph = &g_ctx; }
void HUserLink_rundown(HUserLink) {}
ULONG IUserLink_OnChangeProperties(HUserLink) { return Record("user OnChangeProperties"); }
ULONG IUserLink_OnNewMail(HUserLink) { return Record("user OnNewMail"); }
ULONG IUserLink_OnChangeMessages(HUserLink) { return Record("user OnChangeMessages"); }
ULONG IUserLink_OnJobsDelivered(HUserLink) { return Record("user OnJobsDelivered"); }
ULONG IUserLink_NotifyMail(HUserLink, const char*, LONG) { return Record("user NotifyMail"); }
ULONG IUserLink_FaxMessages(HUserLink, const char*, const char*) { return Record("user FaxMessages"); }
ULONG IUserLink_Logoff(HUserLink, const char* szUser, const char* szComputer, LONG) {
    return Record(std::string("user Logoff ") + (szUser ? szUser : "") + " " + (szComputer ? szComputer : ""));
}

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    g_log = argv[1];
    g_hang = argc > 2 && std::string(argv[2]) == "hang";
    CRpcServer server;
    RPC_IF_HANDLE hAttn = NTX_RPC_SERVER_IFSPEC(IAttnLinkIf, IATTNLINK_PROCS,
                                                (&ntx::rpc::RundownThunk<HAttnLink, HAttnLink_rundown>));
    RPC_IF_HANDLE hUser = NTX_RPC_SERVER_IFSPEC(IUserLinkIf, IUSERLINK_PROCS,
                                                (&ntx::rpc::RundownThunk<HUserLink, HUserLink_rundown>));
    if (server.Register(hAttn, TRUE) || server.Register(hUser, TRUE) || server.StartListen()) return 2;
    int fd = open((g_log + ".ready").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
}
