// Shared pieces of the wave class tests: the null sound card on the manual
// clock, clock pumping, tones and the debug trace.
#pragma once

#include "DebugTrace.h"
#include "Util.h"

#include <gtest/gtest.h>
#include <mmsystem.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_test.h>
#include <windows.h>
#include <winreg.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wavetest {

using Bytes = std::vector<uint8_t>;
using ntx::mm::test::NullSound;

inline WAVEFORMATEX Pcm(DWORD rate = 8000, WORD bits = 16, WORD ch = 1) {
    WORD align = (WORD)(ch * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, ch, rate, rate * align, align, bits, 0};
}
inline WAVEFORMATEX MuLaw() { return WAVEFORMATEX{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0}; }

// A 16-bit mono tone whose samples never repeat within a second, so that a
// shifted or reordered copy cannot compare equal.
inline Bytes Tone(DWORD ms, DWORD rate = 8000) {
    const size_t n = (size_t)ms * rate / 1000;
    Bytes out(n * 2);
    for (size_t i = 0; i < n; ++i) {
        double t = (double)i / rate;
        auto s = (int16_t)(9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1234 * t) +
                           (int)(i % 997));
        std::memcpy(&out[i * 2], &s, 2);
    }
    return out;
}

inline std::string LogPath() { return std::string(std::getenv("NTX_ROOT")) + "/debug.log"; }
inline std::string ReadLog() {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// The library's trace object decides at start-up whether it writes; switch it
// on and build it again.
inline void EnableTrace() {
    const char* kKey = "Software\\NorvelTelvix\\Debug";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Enable", "On"));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Path", LogPath().c_str()));
    g_DebugTrace.~CDebugTrace();
    new (&g_DebugTrace) CDebugTrace();
    ASSERT_TRUE(g_DebugTrace.IsEnabled());
}

// The null card on the manual clock.
class NullCardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);  // even where a sound card is present
        NtxClockInstall(NTX_CLOCK_MANUAL);
    }
    void SetUp() override { NullSound::reset(); }
    void TearDown() override { NullSound::reset(); }

    // Moves the clock on in steps until pred holds (bounded in real time).
    static bool PumpUntil(const std::function<bool()>& pred, ULONGLONG stepMs = 100, int maxSteps = 3000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (pred()) return true;
            NtxClockAdvance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    // Waits in real time, without moving the clock.
    static bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    static Bytes LastCapture() {
        auto caps = NullSound::captured();
        return caps.empty() ? Bytes() : caps.back().bytes;
    }
};

}  // namespace wavetest
