// A caller leaves a message, and the mailbox's owner calls in for it: the
// host, the telephony server, the attendant and the stand-in phone program run
// as programs; what the callers hear is told apart by the tone prompts.
#include "e2e_util.h"

#include <Password.h>
#include <gtest/gtest.h>

using namespace attne2e;

namespace {

// Prompt ids, as the callers hear them.
enum {
    kGreeting = 279,      // system greeting
    kMailboxGreeting = 246,
    kBeforeRecording = 181,
    kSummaryIntro = 281,
    kOne = 105,           // the number word 1
    kNewVoice = 218,
    kMenuIntro = 201,
    kOwnerNewItem = 196,  // owner menu, 1: new voice messages
    kOwnerSettingsItem = 183,
    kListFirstItem = 257, // message list, 3: the first message
    kMessagePlayItem = 253,
    kPassword = 236,
    kNewHeader = 216,
    kOldHeader = 224,
    kDeleted = 212,
    kNoMessages = 219,
    kSettingsPassword = 182,
    kNewPassword = 190,
    kNewPasswordAgain = 230,
    kPasswordChanged = 227,
    kGoodbye = 268,
};

class MessageTest : public ::testing::Test {
protected:
    static System* sys;

    static void SetUpTestSuite() {
        sys = new System;
        SystemOptions o;
        if (!sys->Start(o)) return;
        // Extensions are keyed, not announced; recordings may last a minute.
        sys->link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}});
    }
    static void TearDownTestSuite() {
        delete sys;
        sys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sys->error.empty()) << sys->error; }

    // One caller's message for ann (extension 12): greeting, extension,
    // mailbox greeting, two seconds of voice, hang-up.
    void LeaveMessage(Caller& c, const std::string& tag) {
        ASSERT_TRUE(c.Ring(*sys, 0, "5551234", tag));
        ASSERT_TRUE(c.WaitPrompt(kGreeting)) << Describe(c.Heard());
        ASSERT_TRUE(c.Keys("12#"));
        ASSERT_TRUE(c.WaitPrompt(kBeforeRecording)) << Describe(c.Heard());
        std::string voice = sys->root + "/voice-" + tag + ".wav";
        WritePcm(voice, Voice(2000));
        ASSERT_TRUE(c.Say(voice));
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        ASSERT_TRUE(c.HangUp());
        ASSERT_TRUE(c.WaitState("idle", 40000));
    }

    // Keys typed for a password are not reported to the screening window
    // (no "user replied" state with a key) between those two log lengths.
    void ExpectNoKeysReported(size_t from, size_t to) {
        std::vector<std::string> log = sys->PhoneLog();
        for (size_t i = from; i < to && i < log.size(); ++i)
            EXPECT_NE(0u, log[i].rfind("screen SetCallState 30 ", 0)) << log[i];
    }
};
System* MessageTest::sys = nullptr;

TEST_F(MessageTest, ACallerKeysAnExtensionAndLeavesAMessageThatTheHostHoldsAndThePhoneProgramHearsOf) {
    Caller c;
    LeaveMessage(c, "message");
    if (HasFatalFailure()) return;
    std::vector<int> heard = c.Heard();
    EXPECT_TRUE(HeardInOrder(heard, {kGreeting, kMailboxGreeting, kBeforeRecording})) << Describe(heard);

    std::vector<std::string> msgs;
    ASSERT_TRUE(WaitUntil([&] { return !(msgs = sys->Messages("ann")).empty(); }, 30000))
        << "no new voice message for ann\n" << sys->AttnTrace();
    ASSERT_EQ(1u, msgs.size());
    CString strCaller, strFile;
    LONG lSeconds = -1, lMedia = -1;
    ASSERT_EQ(0u, sys->link->GetMessageProps(msgs[0].c_str(), {{RD_CALLER_ID, &strCaller},
                                                                {RD_MSG_SECONDS, &lSeconds},
                                                                {RD_MEDIA_TYPE, &lMedia},
                                                                {RD_WAVE_FILE, &strFile}}));
    EXPECT_EQ("5551234", std::string(strCaller));
    EXPECT_EQ(1, lMedia);
    // Two seconds of voice; the silence after it is cut off.
    EXPECT_GE(lSeconds, 1);
    EXPECT_LE(lSeconds, 4);
    // Recorded in the configured format (GSM 6.10, as ntxsetup sets it).
    EXPECT_EQ(0x31u, WaveFormatTag((const char*)strFile)) << (const char*)strFile;
    EXPECT_TRUE(sys->Messages("bob").empty());

    // The phone program was told of the call while it ran and of the new mail.
    ASSERT_TRUE(WaitUntil([&] { return sys->PhoneLogCount("user OnNewMail") >= 1; }, 20000))
        << ReadText(sys->phoneLog);
    EXPECT_GE(sys->PhoneLogCount("screen BeginNotification"), 1u) << ReadText(sys->phoneLog);
    EXPECT_EQ(1u, sys->PhoneLogCount("screen SetUserName ann")) << ReadText(sys->phoneLog);
    // The caller's number came with the offer, before the window was told of the call.
    EXPECT_GE(sys->PhoneLogCount("screen SetCallerID 5551234"), 1u) << ReadText(sys->phoneLog);
    EXPECT_GE(sys->PhoneLogCount("screen SetCallState"), 1u) << ReadText(sys->phoneLog);
    EXPECT_GE(sys->PhoneLogCount("screen EndNotification"), 1u) << ReadText(sys->phoneLog);
}

TEST_F(MessageTest, TheOwnerHearsOneNewMessagePlaysAndDeletesItAndChangesThePassword) {
    if (sys->Messages("ann").empty()) {
        Caller first;
        LeaveMessage(first, "first");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil([&] { return !sys->Messages("ann").empty(); }, 30000));
    }
    ASSERT_EQ(1u, sys->Messages("ann").size());

    // A key is pressed once the menu it answers has begun: on one of the
    // menu's own item prompts (an intro cut short by a key can pass unheard).
    Caller c;
    auto keyOn = [&](int promptId, int times, const char* keys) {
        ASSERT_TRUE(c.WaitPrompt(promptId, times)) << "waiting for " << promptId << " in " << Describe(c.Heard());
        ASSERT_TRUE(c.Keys(keys));
    };
    ASSERT_TRUE(c.Ring(*sys, 0, "5559876", "owner"));
    keyOn(kGreeting, 1, "#12#");
    ASSERT_TRUE(c.WaitPrompt(kPassword)) << Describe(c.Heard());
    size_t before = sys->PhoneLog().size();
    ASSERT_TRUE(c.Keys("1234#"));
    // "You have one new message", then the owner menu.
    ASSERT_TRUE(c.WaitPrompt(kOwnerNewItem)) << Describe(c.Heard());
    ExpectNoKeysReported(before, sys->PhoneLog().size());
    EXPECT_TRUE(HeardInOrder(c.Heard(), {kSummaryIntro, kOne, kNewVoice, kMenuIntro, kOwnerNewItem}))
        << Describe(c.Heard());

    // 1: the new messages; 3: the first; 1: play it.
    ASSERT_TRUE(c.Keys("1"));
    keyOn(kListFirstItem, 1, "3");
    ASSERT_TRUE(c.WaitPrompt(kNewHeader)) << Describe(c.Heard());
    keyOn(kMessagePlayItem, 1, "1");
    // Played: no longer new, but kept.
    ASSERT_TRUE(c.WaitPrompt(kOldHeader)) << Describe(c.Heard());
    EXPECT_TRUE(sys->Messages("ann").empty());
    EXPECT_EQ(1u, sys->Messages("ann", 0x11111111).size());

    // 2: delete it; back in the owner menu, which has nothing left to offer.
    keyOn(kMessagePlayItem, 2, "2");
    ASSERT_TRUE(c.WaitPrompt(kDeleted)) << Describe(c.Heard());
    EXPECT_TRUE(sys->Messages("ann", 0x11111111).empty());
    ASSERT_TRUE(c.WaitPrompt(kNoMessages)) << Describe(c.Heard());

    // 5: settings; 1: change the password, twice the same.
    keyOn(kOwnerSettingsItem, c.Count(kOwnerSettingsItem) + 1, "5");
    keyOn(kSettingsPassword, 1, "1");
    ASSERT_TRUE(c.WaitPrompt(kNewPassword)) << Describe(c.Heard());
    before = sys->PhoneLog().size();
    ASSERT_TRUE(c.Keys("5678#"));
    ASSERT_TRUE(c.WaitPrompt(kNewPasswordAgain)) << Describe(c.Heard());
    ASSERT_TRUE(c.Keys("5678#"));
    ASSERT_TRUE(c.WaitPrompt(kPasswordChanged)) << Describe(c.Heard());
    ExpectNoKeysReported(before, sys->PhoneLog().size());
    CString strStored;
    ASSERT_EQ(0u, sys->link->GetUserProps("ann", {{RD_PASSWORD, &strStored}}));
    EXPECT_TRUE(MailboxVerifyPassword(strStored, "5678"));
    EXPECT_FALSE(MailboxVerifyPassword(strStored, "1234"));
    ASSERT_TRUE(c.HangUp());
    ASSERT_TRUE(c.WaitState("idle", 40000));
}

}  // namespace
