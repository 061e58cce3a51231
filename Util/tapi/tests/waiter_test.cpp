// The blocking completion of asynchronous requests, on a manual clock: the
// reply reaches its waiter whether it comes before or after the waiter
// registered, a time-out is a failure, a request made on the TAPI thread
// returns -1 at once, and replies nobody claims do not pile up.
#include "Phone.h"
#include "TapiDevice.h"

#include "TapiTestSupport.h"

#include "ntx_kernel_ext.h"

#include <future>
#include <memory>

using namespace tapiclass;

namespace {

class TapiWaiter : public ::testing::Test {
protected:
    void SetUp() override {
        NtxClockInstall(NTX_CLOCK_MANUAL);
        EnableTrace();
        ClearLog();
    }
    // Starts WaitCompletion(id) on another thread and returns once it waits.
    std::future<LONG> Wait(CTapiDevice* device, LONG id) {
        DWORD before = NtxClockSleepers();
        auto f = std::async(std::launch::async, [=] { return device->WaitCompletion(id); });
        EXPECT_TRUE(NtxClockWaitSleepers(before + 1, 5000));
        return f;
    }
};

TEST_F(TapiWaiter, ResultsOfZeroOrBelowComeBackAtOnce) {
    CLine line;
    for (LONG l : {LONG(0), LONG(LINEERR_INVALCALLHANDLE), LONG(-1)}) EXPECT_EQ(l, line.WaitCompletion(l));
}

TEST_F(TapiWaiter, TheReplyReachesItsWaiterBeforeOrAfterRegistration) {
    CLine line;
    // After: the waiter is already asleep.
    for (LONG result : {LONG(0), LONG(LINEERR_NOTOWNER)}) {
        auto f = Wait(&line, 12);
        line.OnReply(12, result);
        EXPECT_EQ(result, f.get());
    }
    // Before: the reply is dispatched before the request function returned.
    line.OnReply(13, LINEERR_INVALCALLSTATE);
    EXPECT_EQ(1, line.GetKeptReplyCount());
    EXPECT_EQ(LINEERR_INVALCALLSTATE, line.WaitCompletion(13));
    EXPECT_EQ(0, line.GetKeptReplyCount());
    // Replies for other requests do not end a wait.
    auto f = Wait(&line, 20);
    line.OnReply(21, 0);
    EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(20)));
    line.OnReply(20, 0);
    EXPECT_EQ(0, f.get());
    EXPECT_EQ(1, line.GetKeptReplyCount());  // 21, for a waiter still to come
}

TEST_F(TapiWaiter, ATimeOutIsAFailureAndTheLateReplyIsDropped) {
    std::unique_ptr<CTapiDevice> devices[] = {std::make_unique<CLine>(), std::make_unique<CPhone>()};
    const LONG expected[] = {LINEERR_OPERATIONFAILED, PHONEERR_OPERATIONFAILED};
    for (int i = 0; i < 2; ++i) {
        ClearLog();
        auto f = Wait(devices[i].get(), 7);
        ASSERT_TRUE(NtxClockAdvance(CTapiDevice::kWaitMs - 1));
        EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::milliseconds(20)));
        ASSERT_TRUE(NtxClockAdvance(1));
        LONG l = f.get();
        EXPECT_EQ(expected[i], l);
        EXPECT_LT(l, 0);
        EXPECT_NE(std::string::npos, ReadLog().find("CTapiDevice::WaitCompletion( 7 )\tERROR -  timeout waiting for request"));
        devices[i]->OnReply(7, 0);
        EXPECT_EQ(0, devices[i]->GetKeptReplyCount());
        EXPECT_NE(std::string::npos, ReadLog().find("CTapiDevice::OnReply( 7 )\tERROR - reply is not found"));
    }
}

TEST_F(TapiWaiter, OnTheTapiThreadARequestReturnsMinusOneAndItsReplyIsNotKept) {
    CTapiApp app;
    app.m_nThreadID = ::GetCurrentThreadId();
    CLine line;
    line.m_pTapiApp = &app;
    EXPECT_EQ(-1, line.WaitCompletion(31));
    EXPECT_EQ(0u, NtxClockSleepers());
    line.OnReply(31, 0);
    EXPECT_EQ(0, line.GetKeptReplyCount());
    EXPECT_NE(std::string::npos, ReadLog().find("CTapiDevice::OnReply( 31 )\tERROR - reply is not found"));
    // Another thread of the same process still waits.
    auto f = Wait(&line, 32);
    line.OnReply(32, 0);
    EXPECT_EQ(0, f.get());
}

TEST_F(TapiWaiter, UnclaimedRepliesDoNotPileUp) {
    CLine line;
    for (LONG id = 1; id <= 500; ++id) line.OnReply(id, 0);
    EXPECT_LE(line.GetKeptReplyCount(), int(CTapiDevice::kMaxKept));
    EXPECT_GT(line.GetKeptReplyCount(), 0);
    ASSERT_TRUE(NtxClockAdvance(CTapiDevice::kKeepMs));
    EXPECT_EQ(0, line.GetKeptReplyCount());
    // The newest ones were kept meanwhile; an expired one no longer answers.
    line.OnReply(600, 0);
    ASSERT_TRUE(NtxClockAdvance(CTapiDevice::kKeepMs));
    auto f = Wait(&line, 600);
    ASSERT_TRUE(NtxClockAdvance(CTapiDevice::kWaitMs));
    EXPECT_EQ(LINEERR_OPERATIONFAILED, f.get());
}

}  // namespace
