// Timers and painting under the manual clock: periods, coalescing, removal
// of a pending tick, and the order in which a one-message pump retrieves
// posted messages, paints and timer ticks.
#include <afxtest.h>

#include <ntx_kernel_ext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_seen;

class CTicker : public CWnd {
public:
    int ticks = 0;

protected:
    afx_msg void OnTimer(UINT_PTR id) {
        ++ticks;
        g_seen.push_back("timer " + std::to_string(id));
    }
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        g_seen.push_back("paint");
    }
    afx_msg LRESULT OnPosted(WPARAM, LPARAM) {
        g_seen.push_back("posted");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTicker, CWnd)
    ON_WM_TIMER()
    ON_WM_PAINT()
    ON_MESSAGE(WM_APP + 3, OnPosted)
END_MESSAGE_MAP()

class TimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NtxClockInstall(NTX_CLOCK_MANUAL); }
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(w.CreateEx(0, NULL, "ticker", WS_POPUP | WS_VISIBLE, 0, 0, 30, 30, NULL, NULL));
        afx::test::PumpUntilIdle();
        g_seen.clear();
    }
    CTicker w;
};

TEST_F(TimerTest, PeriodsAreCoalescedAndKillRemovesThePendingTick) {
    ASSERT_EQ(w.SetTimer(1, 1000, NULL), 1u);
    NtxClockAdvance(999);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(w.ticks, 0);
    NtxClockAdvance(1);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(w.ticks, 1);
    // Three periods missed: one tick.
    NtxClockAdvance(3500);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(w.ticks, 2);
    // Due, then killed before the pump: no tick.
    NtxClockAdvance(1000);
    w.KillTimer(1);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(w.ticks, 2);
}

TEST_F(TimerTest, OneMessagePumpTakesPostedThenPaintThenTimer) {
    w.SetTimer(2, 100, NULL);
    NtxClockAdvance(100);
    w.Invalidate();
    w.PostMessage(WM_APP + 3);
    MSG msg;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessage(&msg, NULL, 0, 0, PM_REMOVE));
        DispatchMessage(&msg);
    }
    EXPECT_EQ(g_seen, (std::vector<std::string>{"posted", "paint", "timer 2"}));
    w.KillTimer(2);
}

}  // namespace
