// Callers who do not follow the script: two hang up in the middle (while the
// extension is asked, in the owner menu), one keys nothing, one keys six
// digits for an extension. Each call ends cleanly and its line answers the
// next caller. The four run at once on four lines.
#include "e2e_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace attne2e;

namespace {

enum {
    kGreeting = 279,
    kInvalid = 286,
    kTooLong = 326,
    kGoodbye = 268,
    kBeforeRecording = 181,
    kPassword = 236,
    kMenuIntro = 201,
};

struct Case {
    const char* name;
    // Drives the caller after the greeting; "" when all went as expected.
    std::function<std::string(Caller&)> act;
};

std::string Expect(bool ok, const std::string& what, Caller& c) {
    return ok ? "" : what + ", heard " + Describe(c.Heard());
}

TEST(Robust, EachOddCallEndsCleanlyAndItsLineAnswersTheNextCall) {
    System sys;
    SystemOptions o;
    o.lines = 4;
    ASSERT_TRUE(sys.Start(o)) << sys.error;
    ASSERT_EQ(0u, sys.link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(60)}}));

    const Case cases[] = {
        {"hangs up while the extension is asked",
         [](Caller& c) {
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             if (!c.HangUp()) return std::string("hang-up refused");
             return Expect(c.WaitState("idle", 20000), "the call did not end", c);
         }},
        // The owner hangs up while the owner menu is being read.
        {"hangs up in the owner menu",
         [](Caller& c) {
             if (!c.Keys("#12#")) return std::string("keys refused");
             if (!c.WaitPrompt(kPassword, 1, 20000)) return Expect(false, "password prompt", c);
             if (!c.Keys("1234#")) return std::string("keys refused");
             if (!c.WaitPrompt(kMenuIntro, 1, 20000)) return Expect(false, "owner menu", c);
             if (!c.HangUp()) return std::string("hang-up refused");
             return Expect(c.WaitState("idle", 20000), "the call did not end", c);
         }},
        // Three rounds of ten seconds without a key: "invalid" each time, then good-bye.
        {"keys nothing",
         [](Caller& c) {
             if (!c.WaitPrompt(kInvalid, 3, 60000)) return Expect(false, "three invalid entries", c);
             if (!c.WaitPrompt(kGoodbye, 1, 20000)) return Expect(false, "good-bye", c);
             return Expect(c.WaitState("idle", 20000), "the attendant did not hang up", c);
         }},
        // Six digits are too many for an extension, three times, then good-bye.
        {"keys six digits",
         [](Caller& c) {
             for (int i = 1; i <= 3; ++i) {
                 if (!c.Keys("123456", 80)) return std::string("keys refused");
                 if (!c.WaitPrompt(kTooLong, i, 20000)) return Expect(false, "extension too long", c);
             }
             if (!c.WaitPrompt(kGoodbye, 1, 20000)) return Expect(false, "good-bye", c);
             return Expect(c.WaitState("idle", 20000), "the attendant did not hang up", c);
         }},
    };

    std::vector<std::string> results(std::size(cases));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < std::size(cases); ++i)
        callers.emplace_back([&, i] {
            Caller odd;
            const std::string tag = "odd" + std::to_string(i);
            if (!odd.Ring(sys, unsigned(i), "555000" + std::to_string(i), tag))
                return void(results[i] = "not answered");
            if (!odd.WaitPrompt(kGreeting, 1, 20000)) return void(results[i] = Expect(false, "greeting", odd));
            results[i] = cases[i].act(odd);
            if (!results[i].empty()) return;
            // The line answers again: the next caller hears the greeting and
            // reaches the mailbox.
            Caller next;
            if (!next.Ring(sys, unsigned(i), "555100" + std::to_string(i), tag + "-next"))
                return void(results[i] = "the next call was not answered");
            if (!next.WaitPrompt(kGreeting, 1, 20000)) return void(results[i] = Expect(false, "next greeting", next));
            next.Keys("13#");
            if (!next.WaitPrompt(kBeforeRecording, 1, 20000))
                return void(results[i] = Expect(false, "next caller's mailbox", next));
            next.HangUp();
            if (!next.WaitState("idle", 20000)) results[i] = "the next call did not end";
        });
    for (auto& t : callers) t.join();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ("", results[i]) << cases[i].name << "\n"
                                                                             << sys.AttnTrace(60);

    // Nobody spoke a message: nothing was submitted, and no script is left.
    EXPECT_TRUE(sys.Messages("ann", 0x11111111).empty());
    EXPECT_TRUE(sys.Messages("bob", 0x11111111).empty());
    EXPECT_TRUE(WaitUntil([&] { return sys.Calls().empty(); }, 20000)) << sys.Calls();
}

}  // namespace
