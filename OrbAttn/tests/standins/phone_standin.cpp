// A stand-in phone program for the attendant's tests: serves ICallScreenLink
// and IUserLink and appends one line per call it gets to a log file.
//
//   orbattn_phone_standin <log file> [--reply void|reject|transfer|listen|abort]
//                         [--handoff] [--hold MS]
//
// --reply: when a screening notice begins, that reply is sent back to the
//   attendant (CAttn::SetUserReply with the notice's line id) from a thread of
//   its own, and logged as "reply <name> <line id> <result>".
// --handoff: every telephony line is opened as owner for interactive voice and
//   the manual-reset event "NTXDialHandoff" is created and set, so calls the
//   attendant hands off come here; each is logged "handoff <line> <caller id>",
//   held for --hold milliseconds (default 300) and dropped ("dropped <line>").
// "<log file>.ready" appears once it listens (and holds its lines).
// It runs until it is killed or gets SIGTERM.
#include <LinkIfaces.h>
#include <NTXLink.h>

#include <tapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The two macros pair with the NTX_RPC_SERVER_IFSPEC calls in main, which use the same procedure
// lists. The server's calls land in the ICallScreenLink_ and IUserLink_ functions below, which log
// their arguments through Record. The telephony side runs apart from them, from main's loop
// through Pump and OnLineEvent, and meets them only in the log file.
NTXLINK_DECLARE_MANAGERS(ICALLSCREENLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IUSERLINK_PROCS)

namespace {

// The log path and the options are written by main before the server starts listening and only
// read afterwards, so handlers and reply threads use them without a lock.
std::string g_log;
// -1 means no reply is sent. Otherwise it is the index of the name in ReplyName.
LONG g_reply = -1;
std::string g_replyName;
unsigned g_holdMs = 300;
std::atomic<bool> g_stop{false};
// Only its address is used, as a non-null context handle for both interfaces. There is no state
// per client, so the rundown functions have nothing to free.
int g_ctx;

std::string S(const char* sz) { return sz ? sz : "(null)"; }

// Opens, appends and closes on each call, so no descriptor is shared between threads. If the log
// cannot be opened the line is lost, and 0 is still returned. Handlers pass that 0 on as their own
// result, so a logging problem never reaches the caller.
ULONG Record(const std::string& line) {
    int fd = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        // The newline is joined on first so that the whole line goes out in one appending write;
        // separate writes could let another thread's line fall in between.
        std::string l = line + "\n";
        ssize_t n = write(fd, l.data(), l.size());
        (void)n;
        close(fd);
    }
    return 0;
}

// The reply goes out after the notice's own call has returned, as a person's
// click would.
void SendReply(std::string lineId) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CAttn* attn = CAttn::Connect(10000);
    // When no connection is made the result is logged as 4294967295, so the log shows a reply line
    // either way.
    DWORD rc = attn ? attn->SetUserReply(lineId.c_str(), static_cast<CAttn::USER_REPLY>(g_reply), "") : 0xFFFFFFFFu;
    if (attn) attn->Release();
    Record("reply " + g_replyName + " " + lineId + " " + std::to_string(rc));
}

// The order matters: main stores the index and SendReply casts it to CAttn::USER_REPLY. For
// example "transfer" is stored and sent as 2. The bound of 5 is repeated in main's search loop, so
// a new name needs both changed.
const char* ReplyName(LONG l) {
    static const char* names[] = {"void", "reject", "transfer", "listen", "abort"};
    return l >= 0 && l < 5 ? names[l] : "?";
}

}  // namespace

// ---------------------------------------------------------------------------
// ICallScreenLink

void ICallScreenLink_ICallScreenLink(RPC_BINDING_HANDLE, HCallScreenLink* ph) { *ph = &g_ctx; }
void HCallScreenLink_rundown(HCallScreenLink) {}
ULONG ICallScreenLink_BeginNotification(HCallScreenLink, const char* szAttnAddr, const char* szLineId,
                                        LONG fTransferAvailable) {
    Record("screen BeginNotification " + S(szAttnAddr) + " " + S(szLineId) + " " +
           std::to_string(fTransferAvailable));
    // Detached so that the notice returns at once. S copies the id into a string here, before the
    // caller's buffer can go away.
    if (g_reply >= 0) std::thread(SendReply, S(szLineId)).detach();
    return 0;
}
ULONG ICallScreenLink_EndNotification(HCallScreenLink) { return Record("screen EndNotification"); }
ULONG ICallScreenLink_SetUserName(HCallScreenLink, const char* sz) { return Record("screen SetUserName " + S(sz)); }
ULONG ICallScreenLink_SetCallerID(HCallScreenLink, const char* szId, const char* szName) {
    return Record("screen SetCallerID " + S(szId) + " " + S(szName));
}
// Only the byte count is logged, here and in WaveData; the sound itself is ignored.
ULONG ICallScreenLink_SetCallerWaveName(HCallScreenLink, ULONG cb, const BYTE*) {
    return Record("screen SetCallerWaveName " + std::to_string(cb));
}
ULONG ICallScreenLink_WaveData(HCallScreenLink, ULONG cb, const BYTE*) {
    return Record("screen WaveData " + std::to_string(cb));
}
ULONG ICallScreenLink_SetCallState(HCallScreenLink, LONG lState, LONG lParam) {
    return Record("screen SetCallState " + std::to_string(lState) + " " + std::to_string(lParam));
}

// ---------------------------------------------------------------------------
// IUserLink

void IUserLink_IUserLink(RPC_BINDING_HANDLE, HUserLink* ph) { *ph = &g_ctx; }
void HUserLink_rundown(HUserLink) {}
ULONG IUserLink_OnChangeProperties(HUserLink) { return Record("user OnChangeProperties"); }
ULONG IUserLink_OnNewMail(HUserLink) { return Record("user OnNewMail"); }
ULONG IUserLink_OnChangeMessages(HUserLink) { return Record("user OnChangeMessages"); }
ULONG IUserLink_OnJobsDelivered(HUserLink) { return Record("user OnJobsDelivered"); }
ULONG IUserLink_NotifyMail(HUserLink, const char* szUser, LONG fNotify) {
    return Record("user NotifyMail " + S(szUser) + " " + std::to_string(fNotify));
}
ULONG IUserLink_FaxMessages(HUserLink, const char* szUser, const char* szNumber) {
    return Record("user FaxMessages " + S(szUser) + " " + S(szNumber));
}
ULONG IUserLink_Logoff(HUserLink, const char* szUser, const char* szComputer, LONG fDeleted) {
    return Record("user Logoff " + S(szUser) + " " + S(szComputer) + " " + std::to_string(fDeleted));
}

// ---------------------------------------------------------------------------
// The interactive-voice owner of every line.

namespace {

// One call taken over. The dropped flag is set by whichever comes first, the call going idle or
// the hold time running out, so a call is logged as "idle" or "dropped" but not both.
struct Taken {
    HCALL call;
    DWORD line;
    std::chrono::steady_clock::time_point dropAt;
    bool dropped;
};
std::vector<Taken> g_taken;
std::vector<HLINE> g_lines;


// Gives "-" when the query fails, the id is absent or it holds only nulls, so the "handoff" line
// keeps its last field.
std::string CallerId(HCALL call) {
    std::vector<BYTE> buf(4096);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    // TAPI needs the buffer size filled in before the call; the caller id is stored in the same
    // buffer, behind the fixed structure.
    info->dwTotalSize = static_cast<DWORD>(buf.size());
    if (lineGetCallInfo(call, info) != 0 || !info->dwCallerIDSize) return "-";
    // The offset counts from the start of the structure. The size can include the terminating
    // null: "555" stored in 4 bytes is trimmed back to 3.
    std::string s(reinterpret_cast<const char*>(buf.data()) + info->dwCallerIDOffset, info->dwCallerIDSize);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s.empty() ? "-" : s;
}

void CALLBACK OnLineEvent(DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
    if (msg == LINE_APPNEWCALL) {
        // dev is the line, p2 the new call; the ownership shows in its call states.
        return;
    }
    if (msg != LINE_CALLSTATE) return;
    HCALL call = static_cast<HCALL>(dev);
    // Known calls are looked up first, so later state changes of a call already taken do not log a
    // second handoff.
    for (auto& t : g_taken)
        if (t.call == call) {
            // The call ended before its hold time was up. Marking it keeps Pump from dropping it,
            // and the handle is released here.
            if (p1 == LINECALLSTATE_IDLE && !t.dropped) {
                t.dropped = true;
                Record("idle " + std::to_string(t.line));
                lineDeallocateCall(call);
            }
            return;
        }
    // The third parameter carries a privilege only when it changes. Idle and offering calls are
    // passed over, so a connected call that arrives with owner privilege counts as handed off.
    if (p3 == LINECALLPRIVILEGE_OWNER && p1 != LINECALLSTATE_IDLE && p1 != LINECALLSTATE_OFFERING) {
        DWORD line = static_cast<DWORD>(inst);
        Record("handoff " + std::to_string(line) + " " + CallerId(call));
        g_taken.push_back({call, line, std::chrono::steady_clock::now() + std::chrono::milliseconds(g_holdMs), false});
    }
}

bool OpenLines(HLINEAPP* app) {
    DWORD n = 0;
    if (lineInitialize(app, nullptr, OnLineEvent, "Phone stand-in", &n) != 0) return false;
    for (DWORD i = 0; i < n; ++i) {
        HLINE h = 0;
        // The line index is also passed as the callback instance, which is how OnLineEvent knows
        // the line number of a call.
        if (lineOpen(*app, i, &h, 0x20000, 0, i, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE, nullptr) != 0)
            return false;
        g_lines.push_back(h);
    }
    return true;
}

// Dispatches the waiting messages, then drops calls whose time is up. With a hold of 300, a call
// taken at 1000 ms is dropped by the first pass at or after 1300 ms.
void Pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    auto now = std::chrono::steady_clock::now();
    for (auto& t : g_taken)
        if (!t.dropped && now >= t.dropAt) {
            // Set before lineDrop so that the idle state it brings about is not logged as the
            // caller's own hang-up.
            t.dropped = true;
            LONG rc = lineDrop(t.call, nullptr, 0);
            // lineDrop is asynchronous: a positive value is a request id, not an error. A result
            // of 7 is logged as 0, a negative error code as it stands.
            Record("dropped " + std::to_string(t.line) + " " + std::to_string(rc > 0 ? 0 : rc));
        }
}

void OnSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orbattn_phone_standin <log> [--reply NAME] [--handoff] [--hold MS]\n");
        return 64;
    }
    g_log = argv[1];
    bool handoff = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value fails this test and ends up in the unknown-argument
        // branch.
        if (a == "--reply" && i + 1 < argc) {
            g_replyName = argv[++i];
            for (LONG l = 0; l < 5; ++l)
                if (g_replyName == ReplyName(l)) g_reply = l;
            if (g_reply < 0) {
                std::fprintf(stderr, "orbattn_phone_standin: unknown reply '%s'\n", g_replyName.c_str());
                return 64;
            }
        } else if (a == "--handoff") {
            handoff = true;
        } else if (a == "--hold" && i + 1 < argc) {
            g_holdMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "orbattn_phone_standin: unknown argument '%s'\n", a.c_str());
            return 64;
        }
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    CRpcServer server;
    RPC_IF_HANDLE hScreen = NTX_RPC_SERVER_IFSPEC(
        ICallScreenLinkIf, ICALLSCREENLINK_PROCS, (&ntx::rpc::RundownThunk<HCallScreenLink, HCallScreenLink_rundown>));
    RPC_IF_HANDLE hUser = NTX_RPC_SERVER_IFSPEC(IUserLinkIf, IUSERLINK_PROCS,
                                                (&ntx::rpc::RundownThunk<HUserLink, HUserLink_rundown>));
    // A nonzero result means failure, and the chain stops at the first one.
    if (server.Register(hScreen, TRUE) || server.Register(hUser, TRUE) || server.StartListen()) return 2;

    HLINEAPP app = 0;
    HANDLE hReady = NULL;
    if (handoff) {
        if (!OpenLines(&app)) {
            std::fprintf(stderr, "orbattn_phone_standin: cannot open the telephony lines\n");
            return 3;
        }
        // Created unsignalled and set only after every line is open, so whoever waits on it finds
        // the lines already held.
        hReady = ::CreateEvent(NULL, TRUE, FALSE, "NTXDialHandoff");
        if (!hReady) return 4;
        ::SetEvent(hReady);
    }
    // Comes last in the start-up, since the file's appearance tells the test that calls can be
    // made.
    int fd = open((g_log + ".ready").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    while (!g_stop) {
        if (handoff) Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (handoff) {
        // Lines are closed before the application handle they were opened with is shut down.
        for (HLINE h : g_lines) lineClose(h);
        lineShutdown(app);
        ::CloseHandle(hReady);
    }
    server.StopListen();
    return 0;
}
