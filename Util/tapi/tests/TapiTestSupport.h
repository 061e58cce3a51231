// Shared pieces of the TAPI class tests: the debug trace switched on into a
// log file of the test's root, fast switch timings, and message pumps.
#pragma once

#include "DebugTrace.h"
#include "Util.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winreg.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>

namespace tapiclass {

inline std::string LogPath() { return std::string(std::getenv("NTX_ROOT")) + "/debug.log"; }

inline std::string ReadLog() {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void ClearLog() { ::DeleteFile(LogPath().c_str()); }

// The library's trace object decides at start-up whether it writes; the
// tests switch it on and build it again.
inline void EnableTrace() {
    const char* kKey = "Software\\NorvelTelvix\\Debug";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Enable", "On"));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "Path", LogPath().c_str()));
    g_DebugTrace.~CDebugTrace();
    new (&g_DebugTrace) CDebugTrace();
    ASSERT_TRUE(g_DebugTrace.IsEnabled());
}

inline size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

// Fast switch timings, where the telephony server reads them at its start.
inline void FastSwitch(DWORD ringMs = 40, DWORD maxRings = 200) {
    const char* kKey = "Software\\NorvelTelvix\\Telephony";
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "RingPeriodMs", ringMs));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "MaxRings", maxRings));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "HangupToneMs", DWORD(60)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "IdleAfterDisconnectMs", DWORD(60000)));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kKey, "AnswerRings", DWORD(1)));
}

// Waits (real time, for the other threads and processes) until pred holds.
inline bool WaitUntil(const std::function<bool()>& pred, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace tapiclass
