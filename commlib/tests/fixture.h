// Shared test fixtures: the manual clock under the tick count with an Idle
// that moves it, and a link on one end of a virtual null-modem pair whose
// other end the test drives.
#pragma once

#include "comlink.h"
#include "ntx_comm.h"
#include "ntx_kernel_ext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Every Idle moves the manual clock by `step` ms and then runs `pump` (a
// scripted peer that answers on the same thread, so that nothing races).
struct FakeClock {
    static inline int step = 1;
    static inline std::function<void()> pump;
    static inline int idleResult = 0;
    static int Hook(void*) {
        NtxClockAdvance(step);
        if (pump) pump();
        return idleResult;
    }
    static void Install() {
        NtxClockInstall(NTX_CLOCK_MANUAL);
        step = 1;
        pump = nullptr;
        idleResult = 0;
        CommLibSetIdleHook(&Hook, nullptr);
    }
    static void Remove() {
        CommLibSetIdleHook(nullptr, nullptr);
        pump = nullptr;
    }
};

struct VirtualLinkTest : ::testing::Test {
    HANDLE ours = nullptr, peer = nullptr;
    CWin32HandlePort* link = nullptr;

    void SetUp() override {
        FakeClock::Install();
        ASSERT_TRUE(NtxCommCreateVirtualPair(&ours, &peer));
        link = new CWin32HandlePort(ours, 4096, 4096, 0);
        ASSERT_EQ(link->GetStatus(), 0);
    }
    void TearDown() override {
        delete link;
        CloseHandle(ours);
        CloseHandle(peer);
        FakeClock::Remove();
    }
    void PeerSend(const std::string& s) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(peer, s.data(), (DWORD)s.size(), &n, nullptr));
        ASSERT_EQ(n, s.size());
    }
    std::string PeerReceive() {
        char buf[4096];
        DWORD n = 0;
        EXPECT_TRUE(ReadFile(peer, buf, sizeof buf, &n, nullptr));
        return std::string(buf, n);
    }
    DWORD PeerLines() {
        DWORD s = 0;
        GetCommModemStatus(peer, &s);
        return s;
    }
    DCB State() {
        DCB d{};
        GetCommState(ours, &d);
        return d;
    }
};
