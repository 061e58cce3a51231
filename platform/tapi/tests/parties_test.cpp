// The switch's paging service (the service side of TAP) and the digit
// recorder of its voice parties, fed directly.
#include "server/parties.h"

#include <gtest/gtest.h>

using ntx::tapi::DigitRecorder;
using ntx::tapi::TapChecksum;
using ntx::tapi::TapPage;
using ntx::tapi::TapScript;
using ntx::tapi::TapSession;

namespace {

// Tests the paging session and the digit recorder as plain objects, with no line or modem between.
// Bytes or keys go in, and replies and records come back through output arguments. Block builds a
// page as a caller would send it, and Talk feeds one session step by step, so its state carries
// over from call to call. A table compares whole dialogues with and without scripted faults; the
// other tests cover the checksum, the stored pages, the limit on input and the end of a digit
// string.
std::string Block(const std::string& id, const std::string& msg, const std::string& check) {
    return "\x02" + id + "\r" + msg + "\r\x03" + check + "\r";
}

// Feeds the caller's side in steps and gives everything the service said.
std::string Talk(TapSession& s, const std::vector<std::string>& steps, std::vector<TapPage>* pages) {
    std::string out;
    for (auto& step : steps) s.Feed(reinterpret_cast<const uint8_t*>(step.data()), step.size(), &out, pages);
    return out;
}

TEST(TapChecksum, SumsTheBlockIntoThreeCharacters) {
    // The control characters count too: 2 + 49 + 13 + 65 + 13 + 3 = 145, hex 091.
    EXPECT_EQ("091", TapChecksum("1", "A"));
    EXPECT_EQ("281", TapChecksum("77", "Hello"));
    // Each nibble is '0' + its value (':' to '?' above 9); only the low 12 bits count.
    EXPECT_EQ("1;?", TapChecksum("", "hhhh"));
    // 40 times 122 plus 31 for the control characters is 4911, hex 132F. The leading 1 is cut off
    // and F is written as '?'.
    EXPECT_EQ("32?", TapChecksum("", std::string(40, 'z')));
}

TEST(TapSession, DialoguesWithAndWithoutFaults) {
    const std::string good = Block("1", "A", "091");
    struct Case {
        const char* name;
        TapScript script;
        std::vector<std::string> caller;
        std::string service;
        std::vector<std::string> answers;  // per block received
        bool done;
    };
    // Gives a default script with just the fields changed that the case is about.
    auto sc = [](auto f) {
        TapScript s;
        f(s);
        return s;
    };
    // Each service string is all the replies run together, so it fixes their order and shows that
    // nothing else was said. A logon is taken without a CR before it, which is why some cases have
    // no "ID=". The silent service says nothing but still records the page, with the answer "ack".
    const Case cases[] = {
        {"clean", {}, {"\r", "\x1bPG1\r", good, "\x04\r"}, "ID=\x06\r\x1b[p\r\x06\r\x1b\x04\r", {"ack"}, true},
        {"bytes split anywhere", {}, {"\r\x1bP", "G1pw\r\x02", "1\rA", "\r\x03" "09", "1\r\x04", "\r"},
         "ID=\x06\r\x1b[p\r\x06\r\x1b\x04\r", {"ack"}, true},
        {"bad check", {}, {"\r", "\x1bPG1\r", Block("1", "A", "092"), good}, "ID=\x06\r\x1b[p\r\x15\r\x06\r",
         {"nak", "ack"}, false},
        {"nak logon twice", sc([](TapScript& s) { s.nakLogon = 2; }), {"\r", "\x1bPG1\r", "\x1bPG1\r", "\x1bPG1\r"},
         "ID=\x15\r\x15\r\x06\r\x1b[p\r", {}, false},
        {"nak block", sc([](TapScript& s) { s.nakBlock = 1; }), {"\x1bPG1\r", good, good},
         "\x06\r\x1b[p\r\x15\r\x06\r", {"nak", "ack"}, false},
        {"rs", sc([](TapScript& s) { s.rsBlock = true; }), {"\x1bPG1\r", good, "\x04\r"},
         "\x06\r\x1b[p\r\x1e\r\x1b\x04\r", {"rs"}, true},
        {"eot at logon", sc([](TapScript& s) { s.eotLogon = true; }), {"\r", "\x1bPG1\r", good}, "ID=\x1b\x04\r", {},
         true},
        {"no prompt", sc([](TapScript& s) { s.noPrompt = true; }), {"\r", "\r", "\x1bPG1\r"}, "\x06\r\x1b[p\r", {},
         false},
        {"silent", sc([](TapScript& s) { s.silent = true; }), {"\r", "\x1bPG1\r", good}, "", {"ack"}, false},
        {"malformed block", {}, {"\x1bPG1\r", "\x02no second field\x03" "000\r", "noise", good},
         "\x06\r\x1b[p\r\x15\r\x06\r", {"nak", "ack"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapSession s(c.script);
        std::vector<TapPage> pages;
        EXPECT_EQ(c.service, Talk(s, c.caller, &pages));
        std::vector<std::string> answers;
        for (auto& p : pages) answers.push_back(p.answer);
        EXPECT_EQ(c.answers, answers);
        // Done means that the goodbye has been said, after the caller's EOT or a scripted one at
        // logon; a NAK alone leaves the session open.
        EXPECT_EQ(c.done, s.Done());
    }
}

TEST(TapSession, RecordsWhatArrivedAndBoundsItsInput) {
    TapSession s({});
    std::vector<TapPage> pages;
    Talk(s, {"\x1bPG1\r", Block("5551234", "Call Ann", TapChecksum("5551234", "Call Ann"))}, &pages);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ("5551234", pages[0].pagerId);
    EXPECT_EQ("Call Ann", pages[0].message);
    EXPECT_TRUE(pages[0].checksumOk);
    // A block that never ends is dropped with a NAK instead of growing for ever.
    std::string out = Talk(s, {"\x02" + std::string(5000, 'x')}, &pages);
    EXPECT_EQ("\x15\r", out);
    // The overlong block cost one NAK and not the logon: the next good block is acknowledged
    // straight away.
    EXPECT_EQ("\x06\r", Talk(s, {Block("1", "A", "091")}, &pages));
    // Nothing is answered once the service has said goodbye.
    Talk(s, {"\x04\r"}, &pages);
    ASSERT_TRUE(s.Done());
    EXPECT_EQ("", Talk(s, {"\r", Block("1", "A", "091")}, &pages));
}

TEST(DigitRecorder, HashAndHangUpEndTheString) {
    DigitRecorder d;
    std::vector<std::string> got;
    // '#' closes "555#" and stays part of it, while "12" waits for the hang-up. The second hang-up
    // has nothing pending and must not add an empty string.
    for (char c : std::string("555#12")) d.Key(c, &got);
    d.HangUp(&got);
    d.HangUp(&got);  // nothing keyed since
    EXPECT_EQ((std::vector<std::string>{"555#", "12"}), got);
}

}  // namespace
