// Four lines with four callers at the same time: each is answered and greeted
// while the others are, and each caller's message reaches its mailbox.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace attne2e;

namespace {

// Reaching the first prompt shows that a call was answered, reaching the second that the keyed
// extension led to a mailbox.
enum { kGreeting = 279, kBeforeRecording = 181 };

TEST(Lines, FourCallersAtOnceAreEachAnsweredAndLeaveTheirMessages) {
    System sys;
    SystemOptions o;
    o.lines = 4;
    ASSERT_TRUE(sys.Start(o)) << sys.error;
    ASSERT_EQ(0u, sys.link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}}));
    std::string voice = sys.root + "/voice.wav";
    WritePcm(voice, Voice(2000));

    const unsigned n = 4;
    // One slot per caller, sized before the threads start, so each thread writes its own without a
    // lock; a slot left empty means success.
    std::vector<std::string> results(n);
    std::atomic<unsigned> greeted{0}, recording{0};
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < n; ++i)
        callers.emplace_back([&, i] {
            Caller c;
            // Keeps the step that failed and the prompts heard so far, for the main thread to
            // report after the join.
            auto fail = [&](const std::string& what) { results[i] = what + ", heard " + Describe(c.Heard()); };
            if (!c.Ring(sys, i, "555200" + std::to_string(i), "line" + std::to_string(i))) return fail("not answered");
            if (!c.WaitPrompt(kGreeting, 1, 30000)) return fail("no greeting");
            ++greeted;
            c.Keys(i % 2 ? "13#" : "12#");
            if (!c.WaitPrompt(kBeforeRecording, 1, 30000)) return fail("no mailbox");
            // Everybody is recording before anybody speaks: four scripts at once.
            ++recording;
            // A caller that failed earlier is never counted, so the rest time out here too; the
            // root cause is then in another line's result.
            if (!WaitUntil([&] { return recording == n; }, 30000)) return fail("the others never got here");
            c.Say(voice);
            // Outlasts the 2000 ms of voice, so the hang-up does not cut the message short.
            std::this_thread::sleep_for(std::chrono::milliseconds(2600));
            c.HangUp();
            if (!c.WaitState("idle", 40000)) fail("the call did not end");
        });
    for (auto& t : callers) t.join();
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ("", results[i]) << "line " << i << "\n" << sys.AttnTrace(40);
    EXPECT_EQ(n, greeted.load());

    // Two messages in each mailbox, from the callers of lines 0 and 2 / 1 and 3.
    for (const auto& [user, first] : {std::pair<const char*, int>{"ann", 0}, {"bob", 1}}) {
        std::vector<std::string> msgs;
        // The condition refills msgs at each poll, so the loop below works on the last list
        // fetched, even after a timeout.
        EXPECT_TRUE(WaitUntil([&] { return (msgs = sys.Messages(user)).size() >= 2; }, 30000)) << user;
        std::set<std::string> from;
        for (const auto& m : msgs) {
            CString strCaller;
            LONG lSeconds = 0;
            EXPECT_EQ(0u, sys.link->GetMessageProps(m.c_str(), {{RD_CALLER_ID, &strCaller}, {RD_MSG_SECONDS, &lSeconds}}));
            from.insert((const char*)strCaller);
            EXPECT_GE(lSeconds, 1) << user;
        }
        // For bob, first is 1: 5552001 and 5552003, in whichever order they arrived.
        EXPECT_EQ((std::set<std::string>{"555200" + std::to_string(first), "555200" + std::to_string(first + 2)}), from)
            << user;
    }
}

}  // namespace
