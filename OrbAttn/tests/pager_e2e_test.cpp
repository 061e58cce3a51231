// The pager through the simulated switch, as the outbound script uses it: a
// passthrough call on the first line gives the line's modem as a
// "comm/datamodem" handle, and the pager pages the switch's TAP service
// (5553000) and numeric pager (5554000), which record what they got. Each
// page has a passthrough call of its own, as the script's pages do.
#include <gtest/gtest.h>

#include "Pager.h"
#include "../../Util/Util.h"

#include <control/switchctl.h>
#include <tapi.h>
#include <windows.h>
#include <ntx_kernel_ext.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using ntx::switchctl::PartyRecord;
using ntx::switchctl::Switch;
using ntx::switchctl::TapFaults;

namespace {

const DWORD kCounterTimeout = 1121;

std::vector<std::pair<DWORD, DWORD>> g_callStates;  // (call, state)

void CALLBACK OnLineEvent(DWORD dwDevice, DWORD dwMsg, DWORD_PTR, DWORD_PTR dwParam1, DWORD_PTR, DWORD_PTR) {
    if (dwMsg == LINE_CALLSTATE) g_callStates.push_back({dwDevice, (DWORD)dwParam1});
}

bool PumpUntil(const std::function<bool()>& pred, int realMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class TestPager : public CPager {
public:
    void OnPagerStatus(int nStatus) override { m_statuses.push_back(nStatus); }
    std::vector<int> m_statuses;
};

bool SawState(HCALL call, DWORD dwState) {
    for (const auto& s : g_callStates)
        if (s.first == (DWORD)call && s.second == dwState) return true;
    return false;
}

class PagerThroughSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NtxClockInstall(NTX_CLOCK_SCALED, 4.0); }
    void SetUp() override {
        g_callStates.clear();
        // The service's modem answers after one ring: a short one.
        const std::string tel = std::string(g_szOrbRegRoot) + "\\Telephony";
        dwRegSetValue(HKEY_LOCAL_MACHINE, tel.c_str(), "RingPeriodMs", DWORD(200));
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        DWORD nLines = 0;
        ASSERT_EQ(0, lineInitialize(&app, NULL, OnLineEvent, "NTXAttn", &nLines));
        ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 1, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, NULL));
    }
    void TearDown() override {
        EndCall();
        if (app) lineShutdown(app);
        sw.reset();
    }

    // A passthrough call and its modem's comm handle.
    void StartCall() {
        LINECALLPARAMS params = {};
        params.dwTotalSize = sizeof params;
        params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
        params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
        ASSERT_GT(lineMakeCall(line, &call, "", 0, &params), 0);
        ASSERT_TRUE(PumpUntil([&] { return SawState(call, LINECALLSTATE_CONNECTED); }));

        alignas(4) unsigned char buf[256] = {};
        VARSTRING* pvs = reinterpret_cast<VARSTRING*>(buf);
        pvs->dwTotalSize = sizeof buf;
        ASSERT_EQ(0, lineGetID(0, 0, call, LINECALLSELECT_CALL, pvs, "comm/datamodem"));
        DWORD dwHandle = 0;
        memcpy(&dwHandle, buf + pvs->dwStringOffset, sizeof dwHandle);
        hComm = reinterpret_cast<HANDLE>(uintptr_t(dwHandle));
        ASSERT_NE((HANDLE)NULL, hComm);
    }
    void EndCall() {
        if (hComm) CloseHandle(hComm);
        hComm = NULL;
        if (call) {
            if (lineDrop(call, NULL, 0) > 0) PumpUntil([&] { return SawState(call, LINECALLSTATE_IDLE); });
            lineDeallocateCall(call);
        }
        call = 0;
    }
    // The line's modem has no leg up any more (while the passthrough call
    // is still up).
    bool ModemIdle() {
        return PumpUntil([&] { return sw->modem(0).find("leg=-") != std::string::npos; });
    }

    std::unique_ptr<Switch> sw;
    HLINEAPP app = 0;
    HLINE line = 0;
    HCALL call = 0;
    HANDLE hComm = NULL;
};

TEST_F(PagerThroughSwitch, TapPages) {
    struct Case {
        const char* name;
        const char* number;
        unsigned nakBlock;
        DWORD result;
        std::vector<std::string> answers;  // the service's answer to each block
    } const cases[] = {
        {"the page is taken", "5553000", 0, 0, {"ack"}},
        {"NAK to every block", "5553000", 3, kCounterTimeout, {"nak", "nak", "nak"}},
        {"busy", "5550000", 0, (DWORD)E_FAIL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapFaults faults;
        faults.nakBlock = c.nakBlock;
        ASSERT_TRUE(sw->clearParty("5553000"));
        ASSERT_TRUE(sw->scriptTap(faults));
        StartCall();
        TestPager pager;
        EXPECT_EQ(c.result, pager.PagerSendTAP(hComm, c.number, "1", "A"));

        PartyRecord r;
        ASSERT_TRUE(sw->party("5553000", &r));
        ASSERT_EQ(c.answers.size(), r.pages.size());
        for (size_t i = 0; i < r.pages.size(); ++i) {
            EXPECT_EQ("1", r.pages[i].pagerId);
            EXPECT_EQ("A", r.pages[i].message);
            EXPECT_TRUE(r.pages[i].checksumOk);
            EXPECT_EQ(c.answers[i], r.pages[i].answer);
        }
        // However the page ended, the pager hung the modem's call up.
        EXPECT_TRUE(ModemIdle()) << sw->modem(0);
        EndCall();
    }
}

TEST_F(PagerThroughSwitch, DirectPageReachesThePager) {
    StartCall();
    TestPager pager;
    ASSERT_TRUE(sw->clearParty("5554000"));
    EXPECT_EQ(0u, pager.PagerSendDirect(hComm, "5554000", "555,1234#"));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), pager.m_statuses);
    PartyRecord r;
    ASSERT_TRUE(sw->party("5554000", &r));
    EXPECT_EQ(1u, r.calls);
    EXPECT_EQ((std::vector<std::string>{"5551234#"}), r.digits);
    EXPECT_TRUE(ModemIdle()) << sw->modem(0);
}

}  // namespace
