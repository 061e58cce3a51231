// The phone program's call-screening side as a program of its own, for the
// end-to-end tests with the real attendant: it serves the program's own
// ICallScreenLink and IUserLink servers and writes what the screened calls
// show to a log file.
//
//   orbdial_screen_phone <log file> [--reply reject|transfer|listen|abort]
//
// Every line id the attendant names is one of its lines (and the current
// one). Lines of the log: "attached <line id>", "status <text>",
// "caller <name>|<number>", "clear", "hide <line id>", "reply <name>",
// "deleted". --reply presses that button once a call is shown (as a person
// would, after the notice's own call returned). With NTX_SOUND_CAPTURE set,
// what the live-audio player played is kept there when the program ends.
// "<log file>.ready" appears once it listens. It runs until SIGTERM.
#include "DialApp.h"
#include "DialServer.h"
#include "DialStatus.h"
#include "DialTapi.h"
#include "RealTimeSound.h"

#include <LinkIfaces.h>
#include <NTXLink.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string g_log;
std::string g_reply;
std::atomic<bool> g_stop{false};
// Orders the button presses against the deletions of the rundowns.
std::mutex g_mu;

void Record(const std::string& line) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    int fd = open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t n = write(fd, l.data(), l.size());
    (void)n;
    close(fd);
}

std::string Id(CDialLine* pLine) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%08X", (unsigned)pLine->m_dwPermanentLineID);
    return sz;
}

void Press(CDialLine* pLine) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(g_mu);
    CDialStatus* pStatus = pLine->m_pDialStatus;
    if (pStatus == NULL) return;
    if (g_reply == "reject") pStatus->OnReject();
    else if (g_reply == "transfer") pStatus->OnTransfer();
    else if (g_reply == "listen") pStatus->OnListen();
    else if (g_reply == "abort") pStatus->OnAbort();
    Record("reply " + g_reply);
}

struct Site : CDialStatusSite {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<CDialLine>> lines;
    CDialLine* current = nullptr;
    CDialLine* FindLine(const char* szLineId) override {
        std::string id = szLineId;
        if (id.size() != 8 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos) return nullptr;
        std::lock_guard<std::mutex> lock(mu);
        auto& p = lines[id];
        if (!p) {
            p = std::make_unique<CDialLine>();
            p->m_dwPermanentLineID = (DWORD)std::stoul(id, nullptr, 16);
        }
        current = p.get();
        return p.get();
    }
    BOOL IsDND() override { return FALSE; }
    void BringForward() override {}
    CDialLine* CurrentLine() override {
        std::lock_guard<std::mutex> lock(mu);
        return current;
    }
    void PlayRing() override {}
    void StopSounds() override {}
};

struct View : IDialStatusView {
    void SetStatusText(const char* sz) override { Record(std::string("status ") + sz); }
    void SetCallerTexts(const char* szName, const char* szNumber) override {
        Record(std::string("caller ") + szName + "|" + szNumber);
    }
    void ClearCallTexts() override { Record("clear"); }
    void ShowStatusPanel(CDialLine* pLine) override {
        Record("attached " + Id(pLine));
        if (!g_reply.empty()) std::thread(Press, pLine).detach();
    }
    void HideStatusPanel(CDialLine* pLine) override { Record("hide " + Id(pLine)); }
};

void DeleteStatus(CDialStatus* pStatus) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        DialDeleteStatusDefault(pStatus);
    }
    Record("deleted");
}

void OnSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orbdial_screen_phone <log> [--reply NAME]\n");
        return 64;
    }
    g_log = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reply" && i + 1 < argc) {
            g_reply = argv[++i];
            if (g_reply != "reject" && g_reply != "transfer" && g_reply != "listen" && g_reply != "abort") {
                std::fprintf(stderr, "orbdial_screen_phone: unknown reply '%s'\n", g_reply.c_str());
                return 64;
            }
        } else {
            std::fprintf(stderr, "orbdial_screen_phone: unknown argument '%s'\n", a.c_str());
            return 64;
        }
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    // The status texts come from the resource library.
    HMODULE hRes = ::LoadLibrary("NTXRes.dll");
    if (hRes == NULL) {
        std::fprintf(stderr, "orbdial_screen_phone: NTXRes cannot be loaded\n");
        return 3;
    }
    AfxSetResourceHandle(hRes);

    Site site;
    View view;
    CDialStatusSite::Set(&site);
    CDialStatusSite::SetView(&view);
    g_pfnDialDeleteStatus = &DeleteStatus;

    CRpcServer server;
    if (server.Register(DialCallScreenLinkServerIf(), TRUE) || server.Register(DialUserLinkServerIf(), TRUE) ||
        server.StartListen())
        return 2;
    int fd = open((g_log + ".ready").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    server.StopListen();
    // What came is played out before the player closes: the queue, then the
    // device's two buffers of two seconds.
    CRealTimeSound& player = TheRealTimeSound();
    if (player.IsOpen()) {
        for (int i = 0; i < 3000 && player.GetQueuedBytes() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        player.Close(CDialStatus::LIVE_CHANNEL);
    }
    CDialStatusSite::SetView(NULL);
    CDialStatusSite::Set(NULL);
    return 0;
}
