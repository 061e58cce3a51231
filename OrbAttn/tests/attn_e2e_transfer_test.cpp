// A screened call that the phone program's user asks to take: the attendant
// hands it off to the owner of the line for interactive voice; with nobody to
// take it, the attendant takes a message instead.
#include "e2e_util.h"

#include <gtest/gtest.h>

using namespace attne2e;

namespace {

enum {
    kBeforeRecording = 181,
    kStartingDialer = 5,  // screening states
    kTransferingCall = 6,
};

std::string StateLine(int state) { return "screen SetCallState " + std::to_string(state) + " "; }

TEST(Transfer, ARingingCallTheUserTakesIsHandedToThePhoneProgram) {
    System sys;
    SystemOptions o;
    o.reply = "transfer";
    o.handoff = true;
    // The reply comes while the line still rings.
    o.rings = 3;
    ASSERT_TRUE(sys.Start(o)) << sys.error;

    Caller c;
    ASSERT_TRUE(c.Ring(sys, 0, "5551234", "transfer")) << sys.AttnTrace();
    ASSERT_TRUE(WaitUntil([&] { return sys.PhoneLogCount("handoff 0 5551234") == 1; }, 30000))
        << ReadText(sys.phoneLog) << sys.AttnTrace();
    EXPECT_EQ(1u, sys.PhoneLogCount("reply transfer 00010001 0")) << ReadText(sys.phoneLog);
    EXPECT_EQ(1u, sys.PhoneLogCount(StateLine(kTransferingCall))) << ReadText(sys.phoneLog);
    // The phone program was running: the attendant did not try to start it.
    EXPECT_EQ(0u, sys.PhoneLogCount(StateLine(kStartingDialer))) << ReadText(sys.phoneLog);
    // The caller rang once and was then the stand-in's, which hangs up.
    ASSERT_TRUE(c.WaitState("idle", 30000));
    EXPECT_TRUE(WaitUntil([&] { return sys.PhoneLogCount("dropped 0 0") == 1; }, 10000)) << ReadText(sys.phoneLog);
    EXPECT_TRUE(sys.Messages("ann", 0x11111111).empty());
    EXPECT_TRUE(sys.Messages("bob", 0x11111111).empty());
}

TEST(Transfer, WithNoPhoneProgramToTakeTheCallTheAttendantTakesAMessage) {
    System sys;
    SystemOptions o;
    // The user asks for the call, but no program owns the line for
    // interactive voice and the phone program cannot be started.
    o.reply = "transfer";
    o.users = {{"ann", "12", "1234"}};
    ASSERT_TRUE(sys.Start(o)) << sys.error;
    ASSERT_EQ(0u, sys.link->SetSystemProps({{RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}}));

    Caller c;
    ASSERT_TRUE(c.Ring(sys, 0, "5554321", "fallback"));
    ASSERT_TRUE(c.WaitPrompt(kBeforeRecording, 1, 40000)) << Describe(c.Heard()) << sys.AttnTrace();
    EXPECT_EQ(1u, sys.PhoneLogCount(StateLine(kStartingDialer))) << ReadText(sys.phoneLog);
    EXPECT_EQ(1u, sys.PhoneLogCount(StateLine(kTransferingCall))) << ReadText(sys.phoneLog);
    std::string voice = sys.root + "/voice.wav";
    WritePcm(voice, Voice(2000));
    ASSERT_TRUE(c.Say(voice));
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(c.WaitState("idle", 40000));
    std::vector<std::string> msgs;
    ASSERT_TRUE(WaitUntil([&] { return !(msgs = sys.Messages("ann")).empty(); }, 30000)) << sys.AttnTrace();
    CString strCaller;
    ASSERT_EQ(0u, sys.link->GetMessageProps(msgs[0].c_str(), {{RD_CALLER_ID, &strCaller}}));
    EXPECT_EQ("5554321", std::string(strCaller));
}

}  // namespace
