// A second telephony program for the tests, built on the TAPI classes: it
// opens line 0 as owner and monitor for interactive voice, waits until a
// call is handed to it (CONNECTED again, now with owner privilege), plays a
// known pattern to the caller, drops the call and reports each step on
// stdout ("ready", "owner", "played", "idle", "deleted").
#include "Call.h"
#include "Phone.h"
#include "TapiApp.h"

#include "ntx_tapi_ext.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

std::atomic<CCall*> g_pHanded{nullptr};
std::atomic<bool> g_fIdle{false}, g_fDeleted{false};

class CProbeCall : public CCall {
    DECLARE_DYNCREATE(CProbeCall)
public:
    ~CProbeCall() override {
        if (this == g_pHanded.load()) g_fDeleted = true;
    }
    void OnCallState(DWORD dwState, DWORD dwDetail, DWORD dwPrivilege) override {
        if (dwState == LINECALLSTATE_CONNECTED && m_dwLastState == LINECALLSTATE_CONNECTED &&
            dwPrivilege == LINECALLPRIVILEGE_OWNER && g_pHanded.load() == nullptr) {
            AddRef();  // the main thread works the call from here on
            g_pHanded = this;
        }
        if (dwState == LINECALLSTATE_IDLE && this == g_pHanded.load()) g_fIdle = true;
        m_dwLastState = dwState;
        CCall::OnCallState(dwState, dwDetail, dwPrivilege);
    }
    DWORD m_dwLastState = 0;
};
IMPLEMENT_DYNCREATE(CProbeCall, CCall)

bool WaitFor(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

void Say(const char* s) {
    printf("%s\n", s);
    fflush(stdout);
}

}  // namespace

int main() {
    CTapiApp* pApp = CTapiApp::QueryTapi(NULL, NULL, RUNTIME_CLASS(CProbeCall), NULL);
    if (pApp == NULL) return 2;
    CLine* pLine = pApp->GetLine(0);
    if (pLine == NULL ||
        pLine->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE) != 0)
        return 3;
    Say("ready");
    if (!WaitFor([] { return g_pHanded.load() != nullptr; }, 20000)) return 4;
    CCall* pCall = g_pHanded;
    Say("owner");

    DWORD dwWaveOut = pCall->GetID_UINT("wave/out");
    if (dwWaveOut == DWORD(-1) || dwWaveOut == 0) return 5;
    ntx::tapi::AudioStream out;
    if (out.open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::LineDevice, dwWaveOut - 1) != 0) return 6;
    std::vector<int16_t> pattern(800);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = int16_t(int(i) * 13 - 5000);
    out.write(pattern.data(), pattern.size() * 2);
    if (out.consumed(pattern.size() * 2, 10000) < pattern.size() * 2) return 7;
    // One more frame so that the last samples have certainly been heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    out.close();
    Say("played");

    if (pCall->Drop() != 0) return 8;
    if (!WaitFor([] { return g_fIdle.load(); }, 10000)) return 9;
    Say("idle");
    // IDLE took the line's reference; the last one is ours.
    if (g_fDeleted || pCall->Release() != 0 || !g_fDeleted) return 10;
    Say("deleted");
    pApp->Release();
    return 0;
}
