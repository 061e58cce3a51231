// A stand-in attendant, phone program and administrator for the host's
// tests: serves IAttnLink, IUserLink and IAdminLink and appends one line per
// notice to a file.
//
//   orbhost_standin <log file> [hang] [reg <computer> [calls=<user>]... [mail=<user>]... [admin]]
//
// "hang": every notice blocks for good. "reg": once it listens it registers
// with the host as a user's computer and subscribes as told (in the order
// given), keeping the registration while it runs. "<log file>.ready" appears
// once it listens (and has registered); it runs until it is killed.
#include <LinkIfaces.h>
#include <NTXLink.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

// Each notice arrives as a call of one of the manager functions below, which puts its arguments
// into a line of text and hands it to Record. The context handles of the three interfaces all
// point at one dummy object, as nothing is kept per connection. main sets the log path and the
// hang flag before it registers the interfaces, because Record reads both without a lock.
// Listening starts before the registration with the host, so notices that follow a subscription
// find a server, and the ready file comes last of all.
NTXLINK_DECLARE_MANAGERS(IATTNLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IUSERLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IADMINLINK_PROCS)

namespace {
std::string g_log;
bool g_hang = false;

// Opens the file anew for each line and writes text and newline in one call; with O_APPEND, lines
// of notices served at the same time land one after the other. The result is 0 even if the file
// can't be opened, so a logging failure shows only as a missing line.
ULONG Record(const std::string& line) {
    // The caller's RPC stays unanswered while this thread sleeps. The loop is needed because pause
    // returns after a handled signal.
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

// Only its address is used: it makes the context handles non-null, as a null one would mean "no
// context" to RPC.
int g_ctx;
}  // namespace

void IAttnLink_IAttnLink(RPC_BINDING_HANDLE, HAttnLink* ph) { *ph = &g_ctx; }
// Nothing to free when a client goes away, since the handle points at a static object.
void HAttnLink_rundown(HAttnLink) {}
ULONG IAttnLink_OnChangeSystemProperties(HAttnLink) { return Record("attn OnChangeSystemProperties"); }
// A null text is logged as an empty one; building a std::string from null would be undefined.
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
// A null name leaves its place empty but keeps its blank: "ann", null and 1 give "user Logoff
// ann", two blanks and "1".
ULONG IUserLink_Logoff(HUserLink, const char* szUser, const char* szComputer, LONG fDeleted) {
    return Record(std::string("user Logoff ") + (szUser ? szUser : "") + " " + (szComputer ? szComputer : "") + " " +
                  std::to_string(fDeleted));
}

void IAdminLink_IAdminLink(RPC_BINDING_HANDLE, HAdminLink* ph) { *ph = &g_ctx; }
void HAdminLink_rundown(HAdminLink) {}
ULONG IAdminLink_OnAttn(HAdminLink, const char* sz) { return Record(std::string("admin OnAttn ") + (sz ? sz : "")); }
ULONG IAdminLink_OnChangeLineProperties(HAdminLink, const char* szAttn, const char* szLine) {
    return Record(std::string("admin OnChangeLineProperties ") + (szAttn ? szAttn : "") + " " + (szLine ? szLine : ""));
}
ULONG IAdminLink_OnUser(HAdminLink, const char* sz) { return Record(std::string("admin OnUser ") + (sz ? sz : "")); }

// Exit codes: 64 for bad arguments, 2 if registering an interface or listening fails, 3 if the
// host can't be reached or refuses the registration, 4 if a subscription fails.
int main(int argc, char** argv) {
    if (argc < 2) return 64;
    g_log = argv[1];
    // Index of the first argument not yet read: 2, or 3 once "hang" has been taken.
    int next = 2;
    if (argc > next && std::string(argv[next]) == "hang") {
        g_hang = true;
        ++next;
    }
    CRpcServer server;
    RPC_IF_HANDLE hAttn = NTX_RPC_SERVER_IFSPEC(IAttnLinkIf, IATTNLINK_PROCS,
                                                (&ntx::rpc::RundownThunk<HAttnLink, HAttnLink_rundown>));
    RPC_IF_HANDLE hUser = NTX_RPC_SERVER_IFSPEC(IUserLinkIf, IUSERLINK_PROCS,
                                                (&ntx::rpc::RundownThunk<HUserLink, HUserLink_rundown>));
    RPC_IF_HANDLE hAdmin = NTX_RPC_SERVER_IFSPEC(IAdminLinkIf, IADMINLINK_PROCS,
                                                 (&ntx::rpc::RundownThunk<HAdminLink, HAdminLink_rundown>));
    if (server.Register(hAttn, TRUE) || server.Register(hUser, TRUE) || server.Register(hAdmin, TRUE) ||
        server.StartListen())
        return 2;
    CHostReg* reg = nullptr;
    if (argc > next + 1 && std::string(argv[next]) == "reg") {
        reg = CHostReg::Connect();
        if (!reg || reg->RegisterUser(argv[next + 1], "", "")) return 3;
        for (int i = next + 2; i < argc; ++i) {
            std::string a = argv[i];
            DWORD dw = 0;
            // rfind from position 0 tests for the prefix alone; the 6 and 5 skip "calls=" and
            // "mail=".
            if (a.rfind("calls=", 0) == 0)
                dw = reg->NotifyCalls(a.c_str() + 6, TRUE);
            else if (a.rfind("mail=", 0) == 0)
                dw = reg->NotifyMail(a.c_str() + 5, TRUE);
            else if (a == "admin")
                dw = reg->NotifyAdmin(TRUE);
            else
                return 64;
            if (dw) return 4;
        }
    }
    int fd = open((g_log + ".ready").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
}
