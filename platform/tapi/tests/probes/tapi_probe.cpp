// A second telephony process for the tests: it opens line 0 as owner and
// monitor for interactive voice, waits until a call is handed to it, plays
// a known pattern to the caller, drops the call and reports each step on
// stdout ("ready", "owner", "played", "idle").
#include "tapi.h"
#include "ntx_tapi_ext.h"
#include "windows.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

HCALL g_call = 0;
bool g_owner = false, g_idle = false;
DWORD g_lastState = 0;

void CALLBACK OnEvent(DWORD dev, DWORD msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR p3) {
    if (msg != LINE_CALLSTATE) return;
    if (!g_call) g_call = dev;
    if (dev != g_call) return;
    if (p1 == LINECALLSTATE_CONNECTED && g_lastState == LINECALLSTATE_CONNECTED && p3 == LINECALLPRIVILEGE_OWNER)
        g_owner = true;
    if (p1 == LINECALLSTATE_IDLE) g_idle = true;
    g_lastState = DWORD(p1);
}

bool PumpUntil(bool* flag, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!*flag && std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *flag;
}

void Say(const char* s) {
    printf("%s\n", s);
    fflush(stdout);
}

}  // namespace

int main() {
    HLINEAPP app;
    DWORD n;
    if (lineInitialize(&app, nullptr, OnEvent, "Probe", &n) != 0) return 2;
    HLINE line;
    if (lineOpen(app, 0, &line, 0x20000, 0, 1, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                 LINEMEDIAMODE_INTERACTIVEVOICE, nullptr) != 0)
        return 3;
    Say("ready");
    if (!PumpUntil(&g_owner, 20000)) return 4;
    Say("owner");
    ntx::tapi::AudioStream out;
    if (out.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::LineDevice, 0) != 0) return 5;
    std::vector<int16_t> pattern(800);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = int16_t(int(i) * 13 - 5000);
    out.write(pattern.data(), pattern.size() * 2);
    if (out.consumed(pattern.size() * 2, 10000) < pattern.size() * 2) return 6;
    // One more frame so the last samples have certainly been heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Say("played");
    if (lineDrop(g_call, nullptr, 0) <= 0) return 7;
    if (!PumpUntil(&g_idle, 10000)) return 8;
    Say("idle");
    lineDeallocateCall(g_call);
    lineShutdown(app);
    return 0;
}
