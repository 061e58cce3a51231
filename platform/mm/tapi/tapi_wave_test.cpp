// Line wave devices against the simulated switch: what the program plays on
// the line's wave-out the caller records, and what the caller plays the
// program records from the line's wave-in.
#include "mmsystem.h"
#include "ntx_mm_tapi.h"

#include "control/switchctl.h"
#include "ntx_roots.h"
#include "tapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One call of the line callback, with its arguments kept as they came.
struct LineEv {
    DWORD device, msg;
    DWORD_PTR inst, p1, p2, p3;
};
// Events are only added, so a search sees the whole history. Adding one may move the vector's
// storage and invalidate pointers to earlier entries.
std::vector<LineEv>& LineEvents() {
    static std::vector<LineEv> ev;
    return ev;
}
// Appends without a lock, which relies on the callback running on the thread that also searches
// the list in Pump().
void CALLBACK OnLine(DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    LineEvents().push_back({dev, msg, inst, p1, p2, p3});
}
// Dispatches waiting messages so that line callbacks can run, then searches all events from the
// first one. An event that arrived before the call is therefore found at once. Returns null after
// realMs; a returned pointer holds only until another event is added.
const LineEv* Pump(const std::function<bool(const LineEv&)>& pred, int realMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        for (auto& e : LineEvents())
            if (pred(e)) return &e;
        if (std::chrono::steady_clock::now() > end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Collects the buffers that the wave devices hand back. It must outlive the device opened with its
// address, and the lock covers callbacks that come from another thread.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<WAVEHDR*> hdrs;
    static void CALLBACK Proc(HANDLE, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
        // Open and close notices come through the same callback but carry no header in p1.
        if (msg != WOM_DONE && msg != WIM_DATA) return;
        auto* d = reinterpret_cast<Done*>(inst);
        std::lock_guard<std::mutex> lock(d->mu);
        d->hdrs.push_back(reinterpret_cast<WAVEHDR*>(p1));
        d->cv.notify_all();
    }
    bool wait(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate tests the count itself, so a buffer that came back before the wait started
        // is not missed.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return hdrs.size() >= n; });
    }
};

std::vector<int16_t> WavSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
    // Takes the samples to start at byte 44, the layout WriteWav() produces. A missing file or one
    // of 44 bytes or less gives no samples, and an odd last byte is dropped: 47 bytes give one
    // sample.
    std::vector<int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    // The RIFF size counts everything after its own field: 2000 samples give 4000 data bytes and a
    // RIFF size of 4036.
    uint32_t data = (uint32_t)s.size() * 2, riff = 36 + data, fmt = 16, rate = 8000, bps = 16000;
    uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
    f.write("RIFF", 4).write((char*)&riff, 4).write("WAVEfmt ", 8).write((char*)&fmt, 4);
    f.write((char*)&pcm, 2).write((char*)&ch, 2).write((char*)&rate, 4).write((char*)&bps, 4);
    f.write((char*)&align, 2).write((char*)&bits, 2).write("data", 4).write((char*)&data, 4);
    f.write((const char*)s.data(), data);
}

// Looks for one unbroken, bit-exact run, so a lost, repeated or altered sample inside the needle
// makes it fail.
bool Contains(const std::vector<int16_t>& hay, const std::vector<int16_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(TelephonyWave, LineAudioCrossesBothWaysThroughTheWaveCalls) {
    HKEY k = nullptr;
    ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The settings are written before the switch is started below.
    for (auto [n, v] : {std::pair<const char*, DWORD>{"RingPeriodMs", 40}, {"AnswerRings", 1}, {"MaxRings", 200}}) {
        RegSetValueExA(k, n, 0, REG_DWORD, (const BYTE*)&v, sizeof v);
    }
    RegCloseKey(k);
    std::string err;
    auto sw = ntx::switchctl::Switch::startInProcess(&err);
    ASSERT_TRUE(sw) << err;

    HLINEAPP app = 0;
    DWORD n = 0;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, OnLine, "Test", &n));
    ASSERT_GE(n, 1u);
    HLINE line = 0;
    ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                          nullptr));
    auto call = sw->placeInbound(0, {"5551234", "Ann Lee"});
    const LineEv* offer =
        Pump([](const LineEv& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; });
    ASSERT_TRUE(offer);
    // The handle is copied out now because the next Pump() may add events and leave `offer`
    // dangling.
    HCALL hcall = (HCALL)offer->device;
    // lineAnswer is asynchronous: a positive result is only a request id, so the connected state
    // has to be awaited as an event.
    LONG id = lineAnswer(hcall, nullptr, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(Pump([&](const LineEv& e) { return e.msg == LINE_CALLSTATE && e.device == (DWORD)hcall &&
                                                   e.p1 == LINECALLSTATE_CONNECTED; }));
    DWORD waveId = 0;
    {
        // The extra 16 bytes hold the 4-byte wave id, which follows the structure at
        // dwStringOffset.
        std::vector<uint8_t> buf(sizeof(VARSTRING) + 16);
        auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
        vs->dwTotalSize = (DWORD)buf.size();
        ASSERT_EQ(0, lineGetID(line, 0, 0, LINECALLSELECT_LINE, vs, "wave/out"));
        std::memcpy(&waveId, buf.data() + vs->dwStringOffset, 4);
    }
    EXPECT_EQ(waveId, ntx::mm::kFirstTelephonyWaveId);

    ntx::mm::SetTelephonyWaveProvider(ntx::mm::MakeTelephonyWaveProvider(
        [] { return std::vector<ntx::mm::TelephonyWaveDevice>{{"Line 1 modem", false, 0, true}}; }));
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

    // Played on the line's wave-out: the caller records it.
    std::string dir = ntx::RunDir();
    ASSERT_TRUE(call.record(dir + "/heard.wav"));
    std::vector<int16_t> mine(1600);
    // A falling ramp from 30000 to 12411 has no value twice, so Contains() can match it only as a
    // whole and in order.
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = (int16_t)(30000 - (int)i * 11);
    Done outDone;
    HWAVEOUT ho;
    ASSERT_EQ(waveOutOpen(&ho, waveId, &pcm, (DWORD_PTR)&Done::Proc, (DWORD_PTR)&outDone, CALLBACK_FUNCTION), 0u);
    HWAVEOUT again;
    // While the first handle is open, the same device must refuse a second one.
    EXPECT_EQ(waveOutOpen(&again, waveId, &pcm, 0, 0, CALLBACK_NULL), (MMRESULT)MMSYSERR_ALLOCATED);
    WAVEHDR oh{};
    oh.lpData = (LPSTR)mine.data();
    oh.dwBufferLength = (DWORD)mine.size() * 2;
    waveOutPrepareHeader(ho, &oh, sizeof oh);
    ASSERT_EQ(waveOutWrite(ho, &oh, sizeof oh), 0u);
    ASSERT_TRUE(outDone.wait(1));
    // The buffer can be handed back before the caller has heard it. 1600 samples at 8000 Hz last
    // 200 ms, so this wait leaves a margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the server's queue runs out
    ASSERT_TRUE(call.stop());
    waveOutUnprepareHeader(ho, &oh, sizeof oh);
    EXPECT_EQ(waveOutClose(ho), 0u);
    EXPECT_TRUE(Contains(WavSamples(dir + "/heard.wav"), mine));

    // Played by the caller: recorded from the line's wave-in.
    std::vector<int16_t> prompt(2000);
    // The arithmetic is unsigned and wraps for i below 1000; the cast brings the negative value
    // back, so the ramp runs from -7000 to 6993.
    for (size_t i = 0; i < prompt.size(); ++i) prompt[i] = (int16_t)(i * 7 - 7000);
    WriteWav(dir + "/played.wav", prompt);
    Done inDone;
    HWAVEIN hi;
    ASSERT_EQ(waveInOpen(&hi, waveId, &pcm, (DWORD_PTR)&Done::Proc, (DWORD_PTR)&inDone, CALLBACK_FUNCTION), 0u);
    // Two seconds of room. The buffer comes back when full, and the 250 ms prompt may lie anywhere
    // in it.
    std::vector<int16_t> rec(8000 * 2);
    WAVEHDR ih{};
    ih.lpData = (LPSTR)rec.data();
    ih.dwBufferLength = (DWORD)rec.size() * 2;
    waveInPrepareHeader(hi, &ih, sizeof ih);
    waveInAddBuffer(hi, &ih, sizeof ih);
    ASSERT_EQ(waveInStart(hi), 0u);
    // The capture start and the caller's play go to the server on two
    // sockets: give the first a head start so the prompt is not cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(call.play(dir + "/played.wav"));
    ASSERT_TRUE(inDone.wait(1));
    EXPECT_EQ(ih.dwBytesRecorded, ih.dwBufferLength);
    EXPECT_TRUE(Contains(rec, prompt));
    // Reset returns any buffer still queued, which must happen before the header is unprepared and
    // the device closed.
    waveInReset(hi);
    waveInUnprepareHeader(hi, &ih, sizeof ih);
    EXPECT_EQ(waveInClose(hi), 0u);

    // Takes the test's provider out again before the line is closed.
    ntx::mm::SetTelephonyWaveProvider(nullptr);
    lineClose(line);
    lineShutdown(app);
}

}  // namespace
