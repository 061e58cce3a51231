// The switch keeps its time on the process clock: under the manual clock
// nothing rings until the test moves time on.
#include "tapi_test_util.h"

#include "ntx_kernel_ext.h"

using namespace tapitest;

namespace {

TEST(TapiClock, RingCadenceFollowsTheManualClock) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    std::string e;
    auto sw = ntx::switchctl::Switch::startInProcess(&e);  // default cadence: a ring every 6 s
    ASSERT_TRUE(sw) << e;
    HLINEAPP app;
    DWORD n;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "Clock", &n));
    HLINE h;
    ASSERT_EQ(0, lineOpen(app, 0, &h, 0x20000, 0, 1, 6, 0x3E, nullptr));
    ASSERT_EQ(0, lineSetStatusMessages(h, LINEDEVSTATE_RINGING, 0));
    auto rings = [] {
        std::vector<DWORD_PTR> r;
        for (auto& ev : Events())
            if (ev.msg == LINE_LINEDEVSTATE && ev.p1 == LINEDEVSTATE_RINGING) r.push_back(ev.p3);
        return r;
    };
    ASSERT_NE(0u, sw->placeInbound(0, {"5551234", ""}).id());
    ASSERT_TRUE(PumpUntil([&] { return rings().size() == 1; }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(std::vector<DWORD_PTR>{1}, rings());  // time stands still
    NtxClockAdvance(5990);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(std::vector<DWORD_PTR>{1}, rings());
    NtxClockAdvance(20);
    ASSERT_TRUE(PumpUntil([&] { return rings().size() == 2; }));
    NtxClockAdvance(6000);
    ASSERT_TRUE(PumpUntil([&] { return rings().size() == 3; }));
    EXPECT_EQ((std::vector<DWORD_PTR>{1, 2, 3}), rings());
    EXPECT_EQ(0, lineShutdown(app));
    sw.reset();
}

}  // namespace
