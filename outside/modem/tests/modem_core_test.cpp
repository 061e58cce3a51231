// The AT modem core against a fake port and network, on a manual clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modem_core.h"
#include "modem_fakes.h"

namespace ntx::modem {
namespace {

using Calls = std::vector<std::string>;

// Verbose results have CR LF on both sides. With V0 the same results come as a code and a single
// CR, so those cases spell out "0\r" or "4\r" instead of using these constants.
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// Fixture shared by every suite here. The modem talks to two fakes that record what it does, and
// time moves only when a test calls Advance, so everything between two Advance calls happens at
// the same instant. Text and network calls pile up in the fakes until Out or TakeCalls empties
// them, so a check sees whatever has gathered since the last take.
class ModemTest : public ::testing::Test {
protected:
    explicit ModemTest(ModemOptions options = {}) : modem(port, net, options) {}

    // Hands the bytes over at the current time and expects the modem to take the whole piece.
    // Tests of a partial take call FromDte directly, because a short count fails here.
    void Send(const std::string& s) {
        size_t n = modem.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
        EXPECT_EQ(n, s.size()) << "not all of \"" << s << "\" was taken";
    }
    // Sends a setup line with echo off and forgets its answer and calls.
    void Setup(const std::string& line) {
        // The answer is dropped unchecked, so a misspelt setup line shows up only through later
        // expectations. Recorded line changes are not cleared here; tests that index
        // port.lineChanges clear it themselves or count from the start.
        Send(line);
        port.Take();
        net.TakeCalls();
    }
    // Moves the clock, running every timer that falls due on the way.
    void Advance(uint64_t ms) {
        // Stops at every deadline up to and including the end, so a timer due exactly at the end
        // still runs. That is why tests can pair Advance(2699) with Advance(1) to pin an edge to
        // the millisecond. With no timer armed NextWake is UINT64_MAX and the loop is skipped.
        const uint64_t end = t + ms;
        for (int guard = 0; modem.NextWake() <= end; ++guard) {
            // A timer that re-arms itself for the same moment would loop forever. The assertion
            // returns from Advance only, not from the calling test.
            ASSERT_LT(guard, 10000) << "a timer that never settles";
            // A deadline that already lies behind the clock must not turn it back, so the tick
            // then runs at the current time.
            t = std::max(t, modem.NextWake());
            modem.Tick(t);
        }
        t = end;
    }
    std::string Out() { return port.Take(); }
    Calls TakeCalls() { return net.TakeCalls(); }
    // A data call up and online (echo off).
    void ConnectData(uint32_t rate = 0) {
        // The outcome is reported at once, but the modem holds CONNECT until the seven digits have
        // taken 100 ms each. The 1000 ms advance covers those 700 ms and leaves 300 ms online,
        // which is less than the default guard time, so a test that wants to escape must wait
        // first. A rate of 0 leaves the modem its own rate, seen as 33600 in the tests.
        Setup("ATE0\r");
        Send("ATD5555000\r");
        modem.DialEnded(DialOutcome::Data, t, rate);
        Advance(1000);
        // A failure here leaves this helper but not the test that called it. The fakes are emptied
        // afterwards so that callers can count line changes from index 0.
        ASSERT_TRUE(modem.Online());
        port.Take();
        net.TakeCalls();
        port.lineChanges.clear();
    }
    // Bytes of the DTE in online mode.
    void Data(const std::string& s) { Send(s); }
    // A member of the base fixture so that it can run both with the default options and with those
    // of FaxModemTest.
    void ArbitraryInputAndEvents();

    FakePort port;
    FakeNetwork net;
    // Milliseconds. Advance is the one place that changes it.
    uint64_t t = 1'000'000;
    // Declared after port and net because members are built in declaration order and destroyed in
    // reverse: both fakes must exist before the modem is given them and outlive it.
    ModemCore modem;
};

// ---- command lines: input → text and line-side calls ----

struct LineCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<std::string> lines;  // sent in order, echo off unless `echo`
    std::string out;                 // everything the DTE gets
    // Left out means that the network must not be called at all, not that calls go unchecked.
    Calls calls = {};
    bool echo = false;
};

// gtest finds this by argument lookup and prints the name in failure messages instead of a dump of
// the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLines : public ModemTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLines, AnswerAndLineCalls) {
    const LineCase& c = GetParam();
    // The ATE0 line is still echoed itself, and Setup throws that echo away. Cases with `echo` set
    // start from the modem's default, which is echo on.
    if (!c.echo) Setup("ATE0\r");
    // The clock stands still throughout, so dial cases see the network call but no result yet:
    // their expected text is empty unless the dial fails or is aborted at once.
    for (const auto& l : c.lines) Send(l);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(TakeCalls(), c.calls);
}

// With "AT" in front this makes a line of exactly 255 characters, the longest that is accepted.
// One more Q gives 256 and ERROR, and the AT after it shows that the next line is read normally
// again.
const std::string k253(253, 'Q');

// Settings take effect one by one. In "ATV0 X9 V1" V0 is applied, X9 fails and V1 is never
// reached, so the error is "4\r" and the next AT still answers "0\r". Q1 silences its own OK and
// the error after it; Q0 brings back OK on its own line. A/ acts without a CR. A semicolon counts
// only as the last character of the dial string, and the string may hold 60 characters but not 61.
INSTANTIATE_TEST_SUITE_P(
    Modem, CommandLines,
    ::testing::Values(
        LineCase{"EchoOfWholeLine", {"AT\r"}, "AT\r" + kOk, {}, true},
        LineCase{"EchoOfSpacesJunkAndBackspace", {"xy AT I\b\r"}, "xy AT I\b\r" + kOk, {}, true},
        LineCase{"EchoOffTakesEffectAfterItsLine", {"ATE0\r", "AT\r"}, "ATE0\r" + kOk + kOk, {}, true},
        LineCase{"Lowercase", {"atv0\r"}, "0\r"},
        LineCase{"MixedCasePrefixIsNoCommand", {"aTV0\r", "At\r", "AT\r"}, kOk},
        LineCase{"NumericResults", {"ATV0\r", "ATY\r"}, "0\r4\r"},
        LineCase{"QuietSendsNothingEvenErrors", {"ATQ1\r", "ATY\r", "ATQ0\r"}, kOk},
        LineCase{"SeveralCommandsWithSpaces", {"ATX1 V1 S0=0\r", "ATS0?\r"}, kOk + "\r\n000\r\n" + kOk},
        LineCase{"FirstErrorSkipsTheRest", {"ATV0 X9 V1\r", "AT\r"}, "4\r0\r"},
        LineCase{"ErrorAfterInfoKeepsTheInfo", {"ATI3 Y\r"}, "\r\nNTX virtual modem 1.0\r\n" + kError},
        LineCase{"IdentityNumeric", {"ATV0 I3\r"}, "NTX virtual modem 1.0\r\n0\r"},
        LineCase{"RegisterSetAndQuery", {"ATS7=45 S7? S12?\r"}, "\r\n045\r\n\r\n050\r\n" + kOk},
        LineCase{"RegisterSelectThenQuery", {"ATS8\r", "AT?\r", "AT=7\r", "ATS8?\r"},
                 kOk + "\r\n002\r\n" + kOk + kOk + "\r\n007\r\n" + kOk},
        LineCase{"RegisterNumberTooBig", {"ATS256=1\r"}, kError},
        LineCase{"RegisterValueTooBig", {"ATS7=256\r", "ATS7?\r"}, kError + "\r\n050\r\n" + kOk},
        LineCase{"RepeatLastLine", {"ATS9?\r", "A/"}, "\r\n006\r\n" + kOk + "\r\n006\r\n" + kOk},
        LineCase{"RepeatLowercase", {"ATI3\r", "a/"},
                 "\r\nNTX virtual modem 1.0\r\n" + kOk + "\r\nNTX virtual modem 1.0\r\n" + kOk},
        LineCase{"RepeatWithNothingBefore", {"A/"}, kOk},
        LineCase{"Backspace", {"ATI4\b3\r"}, "\r\nNTX virtual modem 1.0\r\n" + kOk},
        LineCase{"LineOf255Characters", {"AT" + k253 + "\r"}, kOk},
        LineCase{"LineOf256Characters", {"AT" + k253 + "Q\r", "AT\r"}, kError + kOk},
        LineCase{"SettingsInRange", {"ATX7 M3 L3 &K4 &C0 &D3 E0 H0 H1 H\r"}, kOk},
        LineCase{"ArgumentsOutOfRange", {"ATX8\r", "ATE2\r", "ATM4\r", "AT&D4\r", "AT&C2\r", "ATI10\r"},
                 kError + kError + kError + kError + kError + kError},
        LineCase{"UnknownCommands", {"ATY\r", "AT&Z\r", "AT+FCLASS=?\r", "AT&\r"}, kError + kError + kError + kError},
        LineCase{"AudioProbeWithoutFax", {"AT#PCM=?\r", "AT#PCM\r"}, kError + kError},
        LineCase{"ResetRestoresDefaults", {"ATV0 S7=9\r", "ATZ S7?\r"}, "0\r\r\n050\r\n" + kOk},
        LineCase{"FactoryRestoresDefaults", {"ATQ1 X0\r", "AT&F S7?\r"}, "\r\n050\r\n" + kOk},
        LineCase{"OnlineWithoutLeg", {"ATO\r"}, kNoCarrier},
        LineCase{"AnswerWithoutCall", {"ATA\r"}, kNoCarrier},
        LineCase{"DialIgnoresSeparators", {"ATDT(555) 100-0\r"}, "", {"Dial 5551000 data"}},
        LineCase{"DialPulseAndWait", {"atdp9w5551000\r"}, "", {"Dial 95551000 data"}},
        LineCase{"DialLetterDigits", {"ATDT*70#ABCD;\r"}, "", {"Dial *70#ABCD voice"}},
        LineCase{"ErrorBeforeDialDialsNothing", {"ATX9 D5551000\r"}, kError},
        LineCase{"SettingsThenVoiceDial", {"ATX3 V0 DT5554000;\r"}, "", {"Dial 5554000 voice"}},
        LineCase{"DialForeignCharacter", {"ATD555x1000\r"}, kError},
        LineCase{"DialSemicolonInside", {"ATD5551000;H0\r"}, kError},
        LineCase{"DialSemicolonThenNumber", {"ATD555;1000;\r"}, kError},
        // The CR ends the dial string; what follows is a key that aborts the dial.
        LineCase{"DialEndsAtCarriageReturn", {"ATD555\r1000\r"}, kNoCarrier, {"Dial 555 data", "Hangup"}},
        LineCase{"Dial60Characters", {"ATD" + std::string(60, '1') + "\r"}, "",
                 {"Dial " + std::string(60, '1') + " data"}},
        LineCase{"Dial61Characters", {"ATD" + std::string(61, '1') + "\r"}, kError},
        LineCase{"DialNothing", {"ATD\r"}, kNoCarrier},
        LineCase{"VoiceDialNothingSeizes", {"ATD;\r"}, kOk}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- voice dial and DTMF ----

TEST_F(ModemTest, VoiceDialAnswersOkOnceTheDigitsAreDialled) {
    Setup("ATE0\r");
    Send("ATDT555,1000;\r");  // 7 digits at 100 ms and one S8 pause of 2 s
    // The network gets the number at once and without the comma. The comma only lengthens the time
    // until OK: 7 x 100 + 2000 = 2700 ms.
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5551000 voice"}));
    EXPECT_TRUE(modem.HasLeg());
    Advance(2699);
    EXPECT_EQ(Out(), "");
    Advance(1);
    EXPECT_EQ(Out(), kOk);
    EXPECT_FALSE(modem.Online());
    EXPECT_FALSE(modem.Dcd());
    // UINT64_MAX means that no timer is armed. A voice dial leaves no carrier wait running after
    // its OK.
    EXPECT_EQ(modem.NextWake(), UINT64_MAX);
}

TEST_F(ModemTest, VoiceDialSaysOkWhetherOrNotTheFarEndAnswered) {
    // The busy outcome arrives before the digits are done and changes only the leg, not the
    // answer.
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    modem.DialEnded(DialOutcome::Busy, t);
    Advance(700);
    EXPECT_EQ(Out(), kOk);
    // The leg is gone; digits have nowhere to go.
    Send("ATX3DT5;\r");
    // The modem did not hang up by itself, so the line is still off hook without a leg. That is
    // why this dial is taken as digits for a missing far end and not as a new call, and why no
    // second Dial appears below.
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice"}));
}

TEST_F(ModemTest, DigitsIntoTheVoiceLegArePaced) {
    // Digits dialled while a voice leg is up become Dtmf calls instead of a new Dial. Counted from
    // the line's CR: '1' goes at 0 ms, '#' at 200, then 200 for its own slot and 2000 for the
    // comma put '9' at 2400, and OK follows at 2600 when the last slot is over.
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Advance(700);
    // Clears away the dial's OK and its Dial call, so that the checks below see the digits alone.
    Setup("AT\r");
    Send("ATX3DT1#,9;\r");  // tone+gap 200 ms each, a 2 s pause for ','
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf 1"}));
    Advance(199);
    EXPECT_EQ(TakeCalls(), Calls{});
    Advance(1);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf #"}));
    Advance(2199);
    EXPECT_EQ(TakeCalls(), Calls{});
    EXPECT_EQ(Out(), "");
    Advance(1);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf 9"}));
    Advance(199);
    EXPECT_EQ(Out(), "");
    Advance(1);
    EXPECT_EQ(Out(), kOk);
    // The same without the X3 in front, as a second command.
    Send("ATDT*;\r");
    // The tone itself is sent at once; the wait is for the OK, which comes at the end of its 200
    // ms slot.
    Advance(200);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf *"}));
    EXPECT_EQ(Out(), kOk);
}

TEST_F(ModemTest, LineTypedDuringDigitsRunsAfterTheirOk) {
    // Unlike a data dial, a voice dial is not aborted by typing. The modem takes the bytes, holds
    // the line back and runs it after the dial's own result, so answers stay in the order of the
    // commands.
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Send("ATI3\r");  // arrives while the number is still being dialled
    EXPECT_EQ(Out(), "");
    Advance(700);
    EXPECT_EQ(Out(), kOk + "\r\nNTX virtual modem 1.0\r\n" + kOk);
}

TEST_F(ModemTest, FarEndLeavingDuringDigitsEndsThemWithNoCarrier) {
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Advance(700);
    Setup("AT\r");
    Send("ATDT123;\r");
    // Puts the hang-up inside the 200 ms slot of the first digit, so '2' and '3' are still waiting
    // and must be dropped.
    Advance(50);
    modem.FarEndHungUp(t);
    Advance(1000);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf 1"}));
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.HasLeg());
    Send("ATH0\r");
    EXPECT_EQ(Out(), kOk);
    // HasLeg is already false here, yet the line is off hook until the DTE says ATH, so the
    // network still gets its Hangup. Without it the dial below would again be taken as digits.
    EXPECT_EQ(TakeCalls(), (Calls{"Hangup"}));
    // On hook again: the next ';' dial is a new call, not digits.
    Send("ATD5551000;\r");
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5551000 voice"}));
}

TEST_F(ModemTest, HangUpEndsTheVoiceLeg) {
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Advance(700);
    Setup("AT\r");
    Send("ATH0\r");
    EXPECT_EQ(Out(), kOk);
    EXPECT_EQ(TakeCalls(), (Calls{"Hangup"}));
    // Once the line is back on hook a further ATH answers OK but must not call the network a
    // second time.
    EXPECT_FALSE(modem.HasLeg());
    Send("ATH\r");  // nothing left to hang up
    EXPECT_EQ(Out(), kOk);
    EXPECT_EQ(TakeCalls(), Calls{});
}

// ---- data dial ----

struct OutcomeCase {
    // The level set with ATX, which decides how much the result text tells.
    int x;
    DialOutcome outcome;
    std::string result;
};

// Prints the outcome as its number in the enum, since an enum class has no stream output of its
// own.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << "X" << c.x << " outcome " << int(c.outcome); }

class DataDialOutcomes : public ModemTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DataDialOutcomes, ResultWordPerXLevel) {
    const OutcomeCase& c = GetParam();
    Setup("ATE0 X" + std::to_string(c.x) + "\r");
    Send("ATD5551234\r");
    // The network may report long before the number has been dialled out. The modem keeps the
    // outcome and speaks when the seven digits are over, at 700 ms.
    modem.DialEnded(c.outcome, t);
    EXPECT_EQ(Out(), "") << "no result before the digits are dialled";
    Advance(700);
    EXPECT_EQ(Out(), c.result);
    const bool connected = c.outcome == DialOutcome::Data;
    EXPECT_EQ(modem.Online(), connected);
    EXPECT_EQ(modem.Dcd(), connected);
    EXPECT_EQ(modem.HasLeg(), connected);
    // The rate belongs to the leg: 33600 while connected, and back to 115200 as soon as no leg is
    // held.
    EXPECT_EQ(modem.Rate(), connected ? 33600u : 115200u);
    Calls calls{"Dial 5551234 data"};
    // A data dial that fails goes back on hook by itself, unlike a voice dial, which waits for
    // ATH.
    if (!connected) calls.push_back("Hangup");
    EXPECT_EQ(TakeCalls(), calls);
}

const std::string kConnect = "\r\nCONNECT\r\n";
const std::string kConnectRate = "\r\nCONNECT 33600\r\n";
const std::string kBusy = "\r\nBUSY\r\n";
const std::string kNoDialtone = "\r\nNO DIALTONE\r\n";

// In these cases X0 gives a bare CONNECT and X1 adds the rate. A missing dial tone is named from
// X2 on and busy from X3 on; below those levels both turn into NO CARRIER. No answer and a bad
// number stay NO CARRIER even at X4.
INSTANTIATE_TEST_SUITE_P(
    Modem, DataDialOutcomes,
    ::testing::Values(OutcomeCase{0, DialOutcome::Data, kConnect},
                      OutcomeCase{0, DialOutcome::Busy, kNoCarrier},
                      OutcomeCase{0, DialOutcome::NoDialTone, kNoCarrier},
                      OutcomeCase{0, DialOutcome::NoAnswer, kNoCarrier},
                      OutcomeCase{1, DialOutcome::Data, kConnectRate},
                      OutcomeCase{1, DialOutcome::Busy, kNoCarrier},
                      OutcomeCase{1, DialOutcome::NoDialTone, kNoCarrier},
                      OutcomeCase{2, DialOutcome::Busy, kNoCarrier},
                      OutcomeCase{2, DialOutcome::NoDialTone, kNoDialtone},
                      OutcomeCase{3, DialOutcome::Busy, kBusy},
                      OutcomeCase{3, DialOutcome::NoDialTone, kNoDialtone},
                      OutcomeCase{4, DialOutcome::Data, kConnectRate},
                      OutcomeCase{4, DialOutcome::Busy, kBusy},
                      OutcomeCase{4, DialOutcome::NoDialTone, kNoDialtone},
                      OutcomeCase{4, DialOutcome::NoAnswer, kNoCarrier},
                      OutcomeCase{4, DialOutcome::BadNumber, kNoCarrier},
                      OutcomeCase{7, DialOutcome::Busy, kBusy},
                      OutcomeCase{7, DialOutcome::NoDialTone, kNoDialtone}));

TEST_F(ModemTest, DataDialResultsInNumericForm) {
    // Numeric mode has no place for the rate: CONNECT at 9600 is just "1\r", so the rate is
    // checked through Rate(). The second dial also shows that the busy one left the line free.
    Setup("ATE0 V0\r");
    Send("ATD5551234\r");
    modem.DialEnded(DialOutcome::Busy, t);
    Advance(700);
    EXPECT_EQ(Out(), "7\r");
    Send("ATD5551234\r");
    modem.DialEnded(DialOutcome::Data, t, 9600);
    Advance(700);
    EXPECT_EQ(Out(), "1\r");
    EXPECT_EQ(modem.Rate(), 9600u);
}

TEST_F(ModemTest, VoicePartyOnDataDialGivesNoCarrierAfterTheCarrierWait) {
    // S7 counts seconds and starts when the digits are over, so the result is due at 700 + 3000 =
    // 3700 ms. A person answering is not treated as a failure at once: the leg is kept until the
    // wait for a carrier has run out.
    Setup("ATE0 S7=3\r");
    Send("ATD5551000\r");
    modem.DialEnded(DialOutcome::Voice, t);
    Advance(700 + 2999);
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(modem.HasLeg());
    Advance(1);
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5551000 data", "Hangup"}));
    EXPECT_FALSE(modem.HasLeg());
}

TEST_F(ModemTest, DataDialWithoutOutcomeEndsAtTheCarrierWait) {
    Setup("ATE0\r");
    Send("ATD5559999\r");
    // The default S7 is 50, so the wait ends 50,000 ms after the 700 ms of dialling. The advance
    // stops one millisecond before that.
    Advance(700 + 50'000 - 1);
    EXPECT_EQ(Out(), "");
    Advance(1);
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5559999 data", "Hangup"}));
    // A late outcome finds no dial.
    modem.DialEnded(DialOutcome::Data, t);
    EXPECT_EQ(Out(), "");
    EXPECT_FALSE(modem.Online());
}

TEST_F(ModemTest, KeyAbortsDataDialButLineFeedDoesNot) {
    Setup("ATE0\r");
    // Many programs end a line with CR LF. The LF reaches the modem after the dial has begun and
    // must not count as the key that aborts it.
    Send("ATD5559999\r\n");
    EXPECT_TRUE(modem.HasLeg());
    Send("x");
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5559999 data", "Hangup"}));
    // The abort has to stop both the digit time and the carrier wait, or a second NO CARRIER would
    // follow later.
    EXPECT_EQ(modem.NextWake(), UINT64_MAX);
}

TEST_F(ModemTest, FarEndLeavingDuringDataDialGivesNoCarrier) {
    Setup("ATE0\r");
    Send("ATD5555000\r");
    // A hang-up ends the dial at once, without waiting for the digits to finish, whereas an
    // outcome given to DialEnded is held until then.
    modem.FarEndHungUp(t);
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.HasLeg());
}

// ---- online data, escape and hang-up ----

TEST_F(ModemTest, OnlineBytesPassBothWaysUnchangedWithBackpressure) {
    ConnectData();
    // Command text is plain data here, and the three pluses have neither silence around them nor a
    // piece of their own.
    Data("AT\r+++NO CARRIER\r");
    EXPECT_EQ(net.farEnd, "AT\r+++NO CARRIER\r");
    EXPECT_EQ(Out(), "");
    std::string in = "+++\r\nNO CARRIER\r\n";
    EXPECT_EQ(modem.FromFarEnd(reinterpret_cast<const uint8_t*>(in.data()), in.size(), t), in.size());
    EXPECT_EQ(Out(), in);
    // Well over the guard time, so pluses from the far end followed by silence would have escaped
    // by now if they were counted.
    Advance(5000);
    EXPECT_TRUE(modem.Online()) << "far-end bytes never escape";

    net.room = 3;
    net.farEnd.clear();
    std::string big = "abcdefgh";
    // The return value is how many bytes were taken. The modem takes no more than the far side has
    // room for, and the caller must offer the other five again.
    EXPECT_EQ(modem.FromDte(reinterpret_cast<const uint8_t*>(big.data()), big.size(), t), 3u);
    port.room = 2;
    EXPECT_EQ(modem.FromFarEnd(reinterpret_cast<const uint8_t*>(big.data()), big.size(), t), 2u);
    EXPECT_EQ(net.farEnd, "abc");
}

TEST_F(ModemTest, EscapeWithGuardTimesKeepsTheLeg) {
    // The escape needs silence before and after the pluses, each as long as S12 says. The pluses
    // are kept back during the second silence, since only its end shows whether they were an
    // escape or data.
    ConnectData();
    Data("hello");
    Advance(1000);  // S12 = 50: 1 s
    Data("+++");
    Advance(999);
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(modem.Online());
    Advance(1);
    EXPECT_EQ(Out(), kOk);
    EXPECT_FALSE(modem.Online());
    EXPECT_TRUE(modem.HasLeg());
    EXPECT_TRUE(modem.Dcd());
    EXPECT_TRUE(port.lineChanges.empty());
    EXPECT_EQ(net.farEnd, "hello") << "the escape itself is not data";
    // Far-end bytes wait while in command mode.
    uint8_t b = 'z';
    // Taking 0 bytes leaves them with the caller, so nothing is lost or mixed into the command
    // answers. After ATO the same byte is taken.
    EXPECT_EQ(modem.FromFarEnd(&b, 1, t), 0u);
    Send("ATO\r");
    EXPECT_EQ(Out(), kConnectRate);
    EXPECT_TRUE(modem.Online());
    EXPECT_EQ(modem.FromFarEnd(&b, 1, t), 1u);
}

TEST_F(ModemTest, EscapeOfTheDataProgramsHangUpText) {
    ConnectData();
    // "~~~+++~~~ATH0": every '~' a 500 ms pause, each character written alone.
    Advance(1500);
    // Three separate pieces at the same instant count as one run: what matters is the time between
    // the characters, not how they were split.
    for (char c : std::string("+++")) Data(std::string(1, c));
    Advance(1500);
    EXPECT_EQ(Out(), kOk);
    Send("A");
    Send("T");
    Send("H");
    Send("0");
    Send("\r");
    ASSERT_FALSE(port.lineChanges.empty());
    EXPECT_FALSE(port.lineChanges.back().dcd);
    // `at` is a position in the text the port has received, so comparing it with the place of "OK"
    // shows which came first.
    const size_t dcdOffAt = port.lineChanges.back().at;
    const std::string out = Out();
    EXPECT_EQ(out, kOk);
    EXPECT_LE(dcdOffAt, out.find("OK")) << "DCD is off before the OK";
    EXPECT_EQ(TakeCalls(), (Calls{"Hangup"}));
    EXPECT_FALSE(modem.HasLeg());
    // Giving up the leg also takes the rate back to the one used without a connection.
    EXPECT_EQ(modem.Rate(), 115200u);
}

TEST_F(ModemTest, PlusesThatDoNotEscapeAreForwardedUnchanged) {
    ConnectData();
    // No silence before them (the line itself has been quiet for long).
    Advance(2000);
    // The far end's text is never cleared in this test. Each check therefore also proves that
    // earlier pluses were not sent twice or late.
    Data("x");
    Advance(100);
    Data("+++");
    // Only 100 ms passed since the "x", so these cannot begin an escape and are sent on at once
    // instead of being held.
    EXPECT_EQ(net.farEnd, "x+++");
    Advance(2000);
    EXPECT_TRUE(modem.Online());

    // Inside one piece of data.
    Advance(2000);
    Data("ab+++cd");
    EXPECT_EQ(net.farEnd, "x+++ab+++cd");

    // No silence after them: held back, then sent with the byte that broke them.
    Advance(2000);
    Data("+++");
    EXPECT_EQ(net.farEnd, "x+++ab+++cd");
    Advance(500);
    // This byte comes 500 ms into the second silence. The held pluses must go out before it, or
    // the data would be reordered.
    Data("q");
    EXPECT_EQ(net.farEnd, "x+++ab+++cd+++q");

    // Too long between them: each run goes on once its gap has passed.
    Advance(2000);
    Data("+");
    // 1100 ms is more than the 1000 ms guard, so the first plus is released alone and the two that
    // follow start a new run, which is too short to escape and is released in its turn.
    Advance(1100);
    Data("++");
    Advance(2000);
    EXPECT_EQ(net.farEnd, "x+++ab+++cd+++q+++");

    // Four of them.
    Advance(2000);
    // The fourth plus breaks the run, and the three held ones go out with it: with the three from
    // the step before that makes seven at the end.
    Data("++++");
    Advance(2000);
    EXPECT_EQ(net.farEnd, "x+++ab+++cd+++q+++++++");
    EXPECT_TRUE(modem.Online());
    EXPECT_EQ(Out(), "");
}

TEST_F(ModemTest, EscapeCharacterAndGuardAreRegisters) {
    // S12 counts fiftieths of a second, so 10 is 200 ms and the default 50 is one second. S2 holds
    // the character's code.
    Setup("ATE0 S2=126 S12=10\r");  // '~' and 200 ms
    Send("ATD5555000\r");
    modem.DialEnded(DialOutcome::Data, t);
    Advance(1000);
    Out();
    // With S2 changed, pluses are ordinary data and are sent at once. The 300 ms after them serve
    // as the silence before the real escape characters.
    Data("+++");
    Advance(300);
    Data("~~~");
    Advance(199);
    EXPECT_TRUE(modem.Online());
    Advance(1);
    EXPECT_FALSE(modem.Online());
    EXPECT_EQ(net.farEnd, "+++");
    EXPECT_EQ(Out(), kOk);

    // No guard time at all: three escape characters in a row escape at once.
    Send("ATS12=0 O\r");
    Out();
    // One piece crosses both modes. "ab" goes to the far end, the third '~' switches to command
    // mode with an OK, and the rest, "AT\r", is read as a command and gives the second OK.
    Data("ab~~~AT\r");
    EXPECT_EQ(net.farEnd, "+++ab");
    EXPECT_EQ(Out(), kOk + kOk);
}

TEST_F(ModemTest, FarEndHangUpDropsDcdThenSaysNoCarrier) {
    ConnectData();
    modem.FarEndHungUp(t);
    ASSERT_EQ(port.lineChanges.size(), 1u);
    EXPECT_FALSE(port.lineChanges[0].dcd);
    // Position 0 means that DCD fell before any of the text was sent, so a program watching the
    // line sees the loss of carrier first.
    EXPECT_EQ(port.lineChanges[0].at, 0u);
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.Online());
    EXPECT_FALSE(modem.HasLeg());
    // The modem does not hang up a data call that the far end has ended, and the line is free
    // without ATH: the next ConnectData can dial straight away.
    EXPECT_EQ(TakeCalls(), Calls{});
    // The same in command mode after an escape.
    ConnectData();
    Advance(1000);
    Data("+++");
    Advance(1000);
    Out();
    modem.FarEndHungUp(t);
    // DCD stayed on through the escape, so losing the call in command mode must drop it as well.
    EXPECT_FALSE(port.dcd);
    EXPECT_EQ(Out(), kNoCarrier);
}

TEST_F(ModemTest, AnswerDataCallAndBytesAfterTheLineGoOnline) {
    Setup("ATE0\r");
    Send("ATA\r");
    EXPECT_EQ(Out(), kNoCarrier);
    // The flag says that this is a data call; false offers a voice call.
    modem.Offered(true, t);
    // The CR runs ATA, which goes online within the same FromDte call, so the four bytes behind it
    // must be treated as data and not as the start of a new command line.
    Send("ATA\rdata");
    EXPECT_EQ(Out(), kConnectRate);
    EXPECT_EQ(net.farEnd, "data");
}

// ---- DTR and DCD ----

struct DtrCase {
    // The &D setting: 0 ignores the drop, 1 goes to command mode and keeps the call, 2 hangs up, 3
    // hangs up and restores the settings.
    int mode;
    bool online;   // still online after the drop
    bool leg;      // still holds the leg
    std::string out;
    bool factory;  // settings back to their defaults
};

void PrintTo(const DtrCase& c, std::ostream* os) { *os << "&D" << c.mode; }

class DtrDrop : public ModemTest, public ::testing::WithParamInterface<DtrCase> {};

TEST_P(DtrDrop, FromOnlineData) {
    const DtrCase& c = GetParam();
    // S7=40 is a marker that differs from the default 50, so asking for S7 later shows whether the
    // drop restored the settings.
    Setup("ATE0 S7=40 &D" + std::to_string(c.mode) + "\r");
    Send("ATD5555000\r");
    modem.DialEnded(DialOutcome::Data, t);
    Advance(1000);
    Out();
    TakeCalls();
    port.lineChanges.clear();
    modem.SetDtr(false, t);
    EXPECT_EQ(modem.Online(), c.online);
    EXPECT_EQ(modem.HasLeg(), c.leg);
    EXPECT_EQ(modem.Dcd(), c.leg) << "DCD follows the leg at once";
    EXPECT_EQ(port.dcd, c.leg);
    // DCD changes once when the leg goes and not at all when it stays.
    EXPECT_EQ(port.lineChanges.size(), c.leg ? 0u : 1u);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(TakeCalls(), c.leg ? Calls{} : Calls{"Hangup"});
    modem.SetDtr(true, t);
    // With &D0 the modem is still online, so a query would be sent to the far end as data.
    if (!c.online) {
        Send("ATS7?\r");
        // Restored settings include echo, which is why the command itself comes back in that case
        // before its 050.
        EXPECT_EQ(Out(), c.factory ? "ATS7?\r\r\n050\r\n" + kOk : "\r\n040\r\n" + kOk);
    }
}

INSTANTIATE_TEST_SUITE_P(Modem, DtrDrop,
                         ::testing::Values(DtrCase{0, true, true, "", false},
                                           DtrCase{1, false, true, kOk, false},
                                           DtrCase{2, false, false, "", false},
                                           DtrCase{3, false, false, "", true}));

TEST_F(ModemTest, DtrDropEndsVoiceLegAndDialsInProgress) {
    // No &D is set here, so this also shows that the default setting hangs up on a DTR drop.
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    modem.SetDtr(false, t);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice", "Hangup"}));
    EXPECT_FALSE(modem.HasLeg());
    Advance(5000);
    EXPECT_EQ(Out(), "") << "no OK for a dial that was hung up";
    modem.SetDtr(false, t);  // no change, nothing happens
    modem.SetDtr(true, t);
    Send("ATD5559999\r");
    modem.SetDtr(false, t);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5559999 data", "Hangup"}));
    // Longer than the 700 ms of dialling plus the 50 s carrier wait, so a timer left over from the
    // dial would have spoken by now.
    Advance(60'000);
    EXPECT_EQ(Out(), "");
}

TEST_F(ModemTest, DcdFollowsAmpersandC) {
    Setup("ATE0\r");
    EXPECT_FALSE(modem.Dcd());
    Send("AT&C0\r");
    // &C0 holds DCD on whatever the call does, and the change is reported at once rather than at
    // the next call.
    EXPECT_TRUE(modem.Dcd());
    ASSERT_EQ(port.lineChanges.size(), 1u);
    EXPECT_TRUE(port.lineChanges[0].dcd);
    Send("ATD5555000\r");
    modem.DialEnded(DialOutcome::Data, t);
    Advance(700);
    Send("+++");  // no guard before: data
    modem.FarEndHungUp(t);
    EXPECT_TRUE(modem.Dcd()) << "&C0 keeps DCD on without carrier";
    // Still the single change from the &C0 command: connecting and losing the call added none,
    // since the line's state did not move.
    EXPECT_EQ(port.lineChanges.size(), 1u);
    Send("AT&C1\r");
    // Going back to &C1 takes the real state, and as there is no carrier the line falls.
    EXPECT_FALSE(modem.Dcd());
    EXPECT_EQ(port.lineChanges.size(), 2u);
    // &C1: DCD rises before CONNECT is sent.
    Out();
    Send("ATD5555000\r");
    modem.DialEnded(DialOutcome::Data, t);
    Advance(700);
    ASSERT_EQ(port.lineChanges.size(), 3u);
    EXPECT_TRUE(port.lineChanges[2].dcd);
    EXPECT_EQ(port.lineChanges[2].at, 0u);
    EXPECT_EQ(Out(), kConnectRate);
}

// ---- incoming calls ----

TEST_F(ModemTest, RingsPulseRiAndAutoAnswerAtS0) {
    // S0 is the ring on which the modem answers by itself, so the first ring below must only be
    // reported.
    Setup("ATE0 S0=2\r");
    modem.Ring(t);  // no call offered: nothing
    EXPECT_EQ(Out(), "");
    modem.Offered(true, t);
    modem.Ring(t);
    EXPECT_EQ(Out(), "\r\nRING\r\n");
    EXPECT_TRUE(modem.Ri());
    EXPECT_TRUE(port.ri);
    // The RI pulse lasts 2000 ms from the ring; the two advances check both sides of its end.
    Advance(1999);
    EXPECT_TRUE(modem.Ri());
    Advance(1);
    EXPECT_FALSE(modem.Ri());
    EXPECT_FALSE(port.ri);
    Send("ATS1?\r");
    // S1 counts the rings of the present call. The count has to survive the gap to the next ring,
    // here 2 + 4 seconds, for S0 values above 1 to work.
    EXPECT_EQ(Out(), "\r\n001\r\n" + kOk);
    Advance(4000);
    modem.Ring(t);
    // RING is still sent for the ring that triggers the answer, and before CONNECT. Answering also
    // ends the RI pulse early, as checked below.
    EXPECT_EQ(Out(), "\r\nRING\r\n" + kConnectRate);
    EXPECT_EQ(TakeCalls(), (Calls{"Answer"}));
    EXPECT_TRUE(modem.Online());
    EXPECT_TRUE(modem.Dcd());
    EXPECT_FALSE(modem.Ri());
}

TEST_F(ModemTest, NoAutoAnswerWithS0ZeroOrDtrOff) {
    Setup("ATE0\r");
    modem.Offered(true, t);
    // With S0 at its default 0 the number of rings does not matter: each is reported and none is
    // answered.
    for (int i = 0; i < 5; ++i) {
        modem.Ring(t);
        Advance(6000);
    }
    EXPECT_EQ(TakeCalls(), Calls{});
    EXPECT_FALSE(modem.Online());
    std::string rings;
    for (int i = 0; i < 5; ++i) rings += "\r\nRING\r\n";
    EXPECT_EQ(Out(), rings);
    // The offer goes away: rings stop counting, ATA finds nothing.
    modem.FarEndHungUp(t);
    Send("ATS1? A\r");
    // The end of the offer clears the ring count and the call itself, so S1 reads 000 and A has
    // nothing to answer.
    EXPECT_EQ(Out(), "\r\n000\r\n" + kNoCarrier);

    Send("ATS0=1\r");
    // With DTR off the DTE is not ready, so a ring is not answered although S0 is 1. The offer
    // stays, and the first ring after DTR returns is answered.
    modem.SetDtr(false, t);
    modem.Offered(true, t);
    modem.Ring(t);
    EXPECT_EQ(TakeCalls(), Calls{});
    modem.SetDtr(true, t);
    modem.Ring(t);
    EXPECT_EQ(TakeCalls(), (Calls{"Answer"}));
}

TEST_F(ModemTest, AnswerVoiceCallThenDigits) {
    Setup("ATE0\r");
    modem.Offered(false, t);
    modem.Ring(t);
    Out();
    Send("ATA\r");
    // An answered voice call gives OK rather than CONNECT and leaves the modem in command mode
    // with DCD off, so digits can be sent into it.
    EXPECT_EQ(Out(), kOk);
    EXPECT_EQ(TakeCalls(), (Calls{"Answer"}));
    EXPECT_TRUE(modem.HasLeg());
    EXPECT_FALSE(modem.Online());
    EXPECT_FALSE(modem.Dcd());
    Send("ATDT42;\r");
    // Two digits of 200 ms each; their OK comes at the end of the second.
    Advance(400);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf 4", "Dtmf 2"}));
    EXPECT_EQ(Out(), kOk);
}

// ---- the owner's side ----

TEST_F(ModemTest, ResetHangsUpAndRestoresTheSession) {
    Setup("ATE0 V0\r");
    Send("ATD5554000;\r");
    Send("ATI3\r");  // waits for the dial
    // Reset must drop the running dial, its timer and the line waiting behind it, as well as the
    // settings. Anything kept would show up in the next session's output.
    modem.Reset(t);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice", "Hangup"}));
    Advance(5000);
    EXPECT_EQ(Out(), "") << "nothing of the old session comes out";
    Send("A/");
    // A/ has nothing to repeat after a reset and so answers a bare OK; ATI3 was never run and is
    // not remembered.
    EXPECT_EQ(Out(), "A/" + kOk) << "echo and verbose again, no last line";
}

TEST_F(ModemTest, AttachedDataLegIsOnlineWithoutText) {
    modem.AttachLeg(DialKind::Data, t, 14400);
    // A call handed over by the owner has no command to answer, so no CONNECT is sent. The DTE
    // learns of it from DCD.
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(modem.Online());
    EXPECT_TRUE(port.dcd);
    EXPECT_EQ(modem.Rate(), 14400u);
    Data("ATH0\r");
    EXPECT_EQ(net.farEnd, "ATH0\r");
    modem.SetDtr(false, t);
    EXPECT_EQ(TakeCalls(), (Calls{"Hangup"}));
    EXPECT_FALSE(port.dcd);
}

class FaxModemTest : public ModemTest {
protected:
    // The first option is the fax capability that AT#PCM needs, the second the rate that CONNECT
    // reports.
    FaxModemTest() : ModemTest(ModemOptions{true, 33600}) {}

    // The s16le bytes of samples.
    static std::string Le(const std::vector<int16_t>& v) {
        std::string b;
        for (int16_t x : v) {
            // Going through uint16_t keeps the sign bit from being extended by the shift. For
            // example -2 is 0xfffe and gives the bytes fe ff.
            b += char(uint16_t(x) & 0xff);
            b += char(uint16_t(x) >> 8);
        }
        return b;
    }
    // `n` samples counting up from `from`, through the sign change and the ends.
    static std::vector<int16_t> Ramp(size_t n, int from) {
        std::vector<int16_t> v(n);
        // A step of 257 raises the low and the high byte together, so a swapped or missing byte
        // shows at once, and no value repeats within 65536 samples. With `from` 1 the first
        // samples are -32767 and -32510.
        for (size_t k = 0; k < n; ++k) v[k] = int16_t(int((from + int(k) * 257) % 65536) - 32768);
        return v;
    }
    // One frame of line audio.
    void Frame(const std::vector<int16_t>& v) { modem.AudioFromFarEnd(v.data(), v.size(), t); }
    // A dialled voice leg in audio mode (echo off), everything so far taken.
    void AudioOnVoiceLeg() {
        Setup("ATE0\r");
        Send("ATD5554000;\r");
        Advance(700);
        Send("AT#PCM\r");
        // CONNECT carries no rate in audio mode. The OK in front of it belongs to the voice dial,
        // and the call check below likewise covers both steps.
        ASSERT_EQ(Out(), kOk + kConnect);
        ASSERT_TRUE(modem.AudioMode());
        ASSERT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice", "Audio on"}));
        port.lineChanges.clear();
    }
};

TEST_F(FaxModemTest, AudioProbeAnswersOk) {
    Setup("ATE0\r");
    Send("AT#PCM=?\r");
    EXPECT_EQ(Out(), kOk);
    // The "=?" form only asks whether the mode exists and must leave the modem in command mode.
    EXPECT_FALSE(modem.AudioMode());
}

// ---- audio mode (AT#PCM) ----

enum class Before { Nothing, Seized, VoiceDialled, VoiceAnswered, VoiceAttached, VoiceGone, DataEscaped };

struct AudioStartCase {
    const char* name;
    bool fax;  // the line has fax capability
    Before before;
    std::string line;
    std::string out;
    bool audio;
};

void PrintTo(const AudioStartCase& c, std::ostream* os) { *os << c.name; }

class AudioStart : public ModemTest, public ::testing::WithParamInterface<AudioStartCase> {
protected:
    // GetParam is static in gtest and the parameter is set before the fixture is built, so it can
    // be used here although that base is constructed after ModemTest.
    AudioStart() : ModemTest(ModemOptions{GetParam().fax, 33600}) {}
};

TEST_P(AudioStart, NeedsAVoiceLegOrASeizedLine) {
    const AudioStartCase& c = GetParam();
    Setup("ATE0\r");
    switch (c.before) {
    case Before::Nothing: break;
    // ATH1 takes the line off hook without dialling, which leaves no leg but still allows audio
    // mode.
    case Before::Seized: Setup("ATH1\r"); break;
    case Before::VoiceDialled:
        Send("ATD5554000;\r");
        Advance(700);
        break;
    case Before::VoiceAnswered:
        modem.Offered(false, t);
        Send("ATA\r");
        break;
    case Before::VoiceAttached: modem.AttachLeg(DialKind::Voice, t); break;
    case Before::VoiceGone:
        Send("ATD5554000;\r");
        Advance(700);
        modem.FarEndHungUp(t);
        break;
    case Before::DataEscaped:
        Send("ATD5555000\r");
        modem.DialEnded(DialOutcome::Data, t);
        // 700 ms end the digits and bring the modem online; the other 1000 are the silence that
        // the escape needs before its pluses.
        Advance(1700);
        Send("+++");
        Advance(1000);
        break;
    }
    // Removes the traces of the different preparations, so that one set of checks fits all cases.
    Out();
    TakeCalls();
    port.lineChanges.clear();
    Send(c.line);
    const std::string out = Out();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(modem.AudioMode(), c.audio);
    EXPECT_FALSE(modem.Online());
    EXPECT_EQ(TakeCalls(), c.audio ? Calls{"Audio on"} : Calls{});
    if (c.audio) {
        EXPECT_TRUE(modem.Dcd());
        ASSERT_EQ(port.lineChanges.size(), 1u);
        EXPECT_TRUE(port.lineChanges[0].dcd);
        EXPECT_EQ(port.lineChanges[0].at, 0u) << "DCD rises before CONNECT";
    } else {
        // A refused or merely asked-for start must not touch DCD.
        EXPECT_TRUE(port.lineChanges.empty());
    }
}

// #PCM has to be the last command of its line: with H0 behind it the whole start is refused, while
// settings in front are fine and the line gives a single result. A line seized with ATH1 connects,
// but one whose far end has left gives NO CARRIER although it is off hook too. An escaped data leg
// gives ERROR.
INSTANTIATE_TEST_SUITE_P(
    Modem, AudioStart,
    ::testing::Values(
        AudioStartCase{"NoLeg", true, Before::Nothing, "AT#PCM\r", kNoCarrier, false},
        AudioStartCase{"SeizedLine", true, Before::Seized, "AT#PCM\r", kConnect, true},
        AudioStartCase{"DialledVoiceLeg", true, Before::VoiceDialled, "at#pcm\r", kConnect, true},
        AudioStartCase{"AnsweredVoiceCall", true, Before::VoiceAnswered, "AT#PCM\r", kConnect, true},
        AudioStartCase{"AttachedVoiceCall", true, Before::VoiceAttached, "AT#PCM\r", kConnect, true},
        AudioStartCase{"AfterSettingsNumeric", true, Before::VoiceDialled, "ATV0 X4 #PCM\r", "1\r", true},
        AudioStartCase{"FarEndGone", true, Before::VoiceGone, "AT#PCM\r", kNoCarrier, false},
        AudioStartCase{"DataLeg", true, Before::DataEscaped, "AT#PCM\r", kError, false},
        AudioStartCase{"ProbeStartsNothing", true, Before::VoiceDialled, "AT#PCM=?\r", kOk, false},
        AudioStartCase{"QueryForm", true, Before::VoiceDialled, "AT#PCM?\r", kError, false},
        AudioStartCase{"TextAfter", true, Before::VoiceDialled, "AT#PCM H0\r", kError, false},
        AudioStartCase{"WithoutFaxCapability", false, Before::VoiceDialled, "AT#PCM\r", kError, false},
        AudioStartCase{"ProbeWithoutFaxCapability", false, Before::VoiceDialled, "AT#PCM=?\r", kError, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaxModemTest, AudioBothWaysOneFrameOutPerFrameIn) {
    AudioOnVoiceLeg();
    const auto dte1 = Ramp(160, 1), dte2 = Ramp(160, 40000);
    // Audio from the DTE is only queued here. The line's frames are the clock: each one takes the
    // same number of samples out of the queue.
    Send(Le(dte1) + Le(dte2));  // two frames ahead
    EXPECT_TRUE(net.farAudio.empty()) << "nothing goes before the line's clock asks";
    const auto far1 = Ramp(160, 7);
    Frame(far1);
    EXPECT_EQ(Out(), Le(far1));
    EXPECT_EQ(net.farAudio, dte1);
    Frame(Ramp(160, 9));
    EXPECT_EQ(Out(), Le(Ramp(160, 9)));
    std::vector<int16_t> want = dte1;
    want.insert(want.end(), dte2.begin(), dte2.end());
    EXPECT_EQ(net.farAudio, want);

    // The DTE falls behind: silence fills the frame; a half sample waits for its other byte.
    const std::string one = Le({0x1234, -2});
    Send(one.substr(0, 3));
    Frame(std::vector<int16_t>(80, 5));
    Send(one.substr(3));
    Frame(std::vector<int16_t>(80, 5));
    want.push_back(0x1234);
    want.insert(want.end(), 79, 0);
    want.push_back(-2);
    want.insert(want.end(), 79, 0);
    EXPECT_EQ(net.farAudio, want);
    EXPECT_EQ(net.audioBlocks, (std::vector<size_t>{160, 160, 80, 80}));
    EXPECT_EQ(Out(), Le(std::vector<int16_t>(160, 5)));

    // Outside audio mode the frames carry nothing.
    modem.FarEndHungUp(t);
    Frame(far1);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(net.audioBlocks.size(), 4u);
}

TEST_F(FaxModemTest, DteWritingTooFastIsHeldBackAtTheQueueLimit) {
    AudioOnVoiceLeg();
    const auto all = Ramp(4000, 3);  // 500 ms of audio at once
    const std::string bytes = Le(all);
    // Called directly because the modem is expected to take only part. The return value is how the
    // DTE is slowed down without losing samples.
    size_t n = modem.FromDte(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), t);
    EXPECT_EQ(n, kAudioQueueMaxBytes);
    size_t sent = n;
    const std::vector<int16_t> quiet(160, 0);
    for (int frame = 0; sent < bytes.size(); ++frame) {
        // Ends the test if the queue never frees room, since `sent` would then stand still.
        ASSERT_LT(frame, 100);
        Frame(quiet);
        n = modem.FromDte(reinterpret_cast<const uint8_t*>(bytes.data() + sent), bytes.size() - sent, t);
        EXPECT_EQ(n, std::min<size_t>(320, bytes.size() - sent)) << "each frame frees its own size";
        sent += n;
    }
    // 4000 samples are 25 frames of 160, and one more must be silent, which makes the 26 frames
    // asserted below: 21 of them here and the other five in the loop above.
    for (int frame = 0; frame < 21; ++frame) Frame(quiet);
    ASSERT_EQ(net.farAudio.size(), all.size() + 160) << "a silent frame after the last sample";
    EXPECT_TRUE(std::equal(all.begin(), all.end(), net.farAudio.begin())) << "nothing lost or reordered";
    EXPECT_EQ(net.farAudio.back(), 0);
}

TEST_F(FaxModemTest, LineAudioWaitsForASlowDteThenTheNewestIsLost) {
    AudioOnVoiceLeg();
    // A port taking odd pieces: the samples still come whole and in order.
    std::vector<int16_t> heard;
    // An odd limit cuts through samples, so the modem must remember which byte comes next instead
    // of dropping the rest of a sample.
    port.room = 3;
    for (int frame = 0; frame < 6; ++frame) {
        const auto f = Ramp(160, 500 * frame);
        heard.insert(heard.end(), f.begin(), f.end());
        Frame(f);
        // Lifted after the fifth frame, so the sixth has to bring out everything still waiting, in
        // order, before its own samples.
        if (frame == 4) port.room = SIZE_MAX;
    }
    EXPECT_EQ(Out(), Le(heard));

    // A port taking nothing: 400 ms wait, the frame after that is lost.
    heard.clear();
    port.room = 0;
    for (int frame = 0; frame < 21; ++frame) {
        const auto f = Ramp(160, 1000 * frame);
        // Twenty frames of 160 samples are the 400 ms that may wait. The twenty-first finds no
        // space and is dropped whole, so what the DTE hears later has a gap but no broken samples.
        if (frame < 20) heard.insert(heard.end(), f.begin(), f.end());
        Frame(f);
    }
    EXPECT_EQ(Out(), "");
    port.room = SIZE_MAX;
    const auto last = Ramp(160, 99);
    // The queue is still full when this frame arrives. The waiting audio has to go to the port
    // first, or this frame would be lost as well.
    Frame(last);
    heard.insert(heard.end(), last.begin(), last.end());
    EXPECT_EQ(Out(), Le(heard));
    // Six frames from the first part, then 21 with the port shut and one after it. A slow DTE must
    // not hold up the direction towards the far end.
    EXPECT_EQ(net.audioBlocks.size(), 6u + 22u) << "the far end got its frame every time";
}

TEST_F(FaxModemTest, AudioBytesAreNeverCommandsOrEscapes) {
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Advance(700);
    Send("AT#PCM\r\n");  // CR LF: the LF ends the line, it is no audio byte
    Out();
    TakeCalls();
    // The pluses get full silence on both sides, which would be a valid escape in online data
    // mode.
    Advance(1000);
    Send("+++");
    Advance(1000);
    Send("ATH0\r++");
    Advance(1000);
    Frame(std::vector<int16_t>(6, 0));
    EXPECT_TRUE(modem.AudioMode());
    EXPECT_EQ(Out(), std::string(12, '\0'));
    EXPECT_EQ(TakeCalls(), Calls{});
    // The ten bytes sent, in pairs with the low byte first: "++" is 0x2b2b, "+A" 0x412b, "TH"
    // 0x4854, "0\r" 0x0d30 and "++" again. The frame asks for six samples, so the last one is
    // silence.
    EXPECT_EQ(net.farAudio, (std::vector<int16_t>{0x2b2b, 0x412b, 0x4854, 0x0d30, 0x2b2b, 0}));
}

// The far end leaving (or a voice dial failing) ends audio mode silently; the
// DTE's audio still on its way is dropped until it has been quiet 200 ms.
TEST_F(FaxModemTest, FarEndLeavingEndsAudioAfterTheDteFallsQuiet) {
    // A voice dial says OK without waiting for its outcome, so audio can already be running when
    // the dial fails. Both endings must look the same to the DTE.
    for (bool dialFailed : {false, true}) {
        SCOPED_TRACE(dialFailed ? "failed voice dial" : "far-end hang-up");
        modem.Reset(t);
        AudioOnVoiceLeg();
        // With the port shut, one frame waits in each direction when the call ends, and neither
        // may come out afterwards.
        port.room = 0;
        Frame(Ramp(160, 1));  // waits for the port
        Send(Le(Ramp(160, 2)));
        net.audioBlocks.clear();
        if (dialFailed) modem.DialEnded(DialOutcome::Busy, t);
        else modem.FarEndHungUp(t);
        EXPECT_FALSE(modem.AudioMode());
        EXPECT_FALSE(modem.Dcd());
        ASSERT_EQ(port.lineChanges.size(), 1u);
        EXPECT_FALSE(port.lineChanges[0].dcd);
        // Audio is switched off, but there is no Hangup: going on hook is left to the DTE.
        EXPECT_EQ(TakeCalls(), Calls{"Audio off"});
        port.room = SIZE_MAX;
        Frame(Ramp(160, 3));
        EXPECT_EQ(Out(), "") << "no text and no audio after the hang-up";
        EXPECT_TRUE(net.audioBlocks.empty());

        Advance(150);
        Send("AT\r");  // audio still coming: dropped, and it starts the wait again
        Advance(199);
        Send("ATI3\r");
        // Even a full command line only starts the wait again while audio is being dropped.
        // Otherwise a chance "AT" among late samples would be run as a command.
        EXPECT_EQ(modem.NextWake(), t + kAudioQuietMs);
        Advance(199);
        Send("AT\r");
        EXPECT_EQ(Out(), "");
        Advance(kAudioQuietMs);
        EXPECT_EQ(modem.NextWake(), UINT64_MAX);
        Send("AT\r");
        EXPECT_EQ(Out(), kOk) << "command mode once the DTE was quiet";
        // The line is still off hook with no one on it.
        Send("ATX3DT1;\r");
        EXPECT_EQ(Out(), kNoCarrier);
        Send("ATH0\r");
        EXPECT_EQ(Out(), kOk);
        EXPECT_EQ(TakeCalls(), Calls{"Hangup"});
        // The same fakes serve the second round, so the far end's record is emptied here.
        net.farAudio.clear();
        net.audioBlocks.clear();
    }
}

struct AudioDtrCase {
    int mode;
    bool audio;  // still in audio mode
    bool leg;    // still holds the leg
    std::string out;
    // In the order the network must see them: audio is switched off before the line is hung up.
    Calls calls;
    bool factory;
};

void PrintTo(const AudioDtrCase& c, std::ostream* os) { *os << "&D" << c.mode; }

class AudioDtrDrop : public FaxModemTest, public ::testing::WithParamInterface<AudioDtrCase> {};

TEST_P(AudioDtrDrop, PerAmpersandD) {
    const AudioDtrCase& c = GetParam();
    Setup("ATE0 S7=40 &D" + std::to_string(c.mode) + "\r");
    Send("ATD5554000;\r");
    Advance(700);
    Send("AT#PCM\r");
    Out();
    TakeCalls();
    port.lineChanges.clear();
    // Queued but not yet sent, since no line frame has come. Under &D0 the next frame carries it;
    // in the other modes it must vanish.
    Send(Le(Ramp(160, 1)));
    modem.SetDtr(false, t);
    EXPECT_EQ(modem.AudioMode(), c.audio);
    EXPECT_EQ(modem.HasLeg(), c.leg);
    // Outside &D0 DCD falls even when the leg is kept, because on a voice leg it is audio mode
    // that holds it on.
    EXPECT_EQ(modem.Dcd(), c.audio) << "DCD drops at once";
    EXPECT_EQ(port.lineChanges.size(), c.audio ? 0u : 1u);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(TakeCalls(), c.calls);
    Frame(Ramp(160, 2));
    EXPECT_EQ(net.audioBlocks.size(), c.audio ? 1u : 0u);
    if (c.audio) {
        EXPECT_EQ(net.farAudio, Ramp(160, 1));
        EXPECT_EQ(Out(), Le(Ramp(160, 2)));
        return;
    }
    EXPECT_EQ(Out(), "");
    Advance(100);
    // The 100 ms before this are less than the quiet time, so the samples and the ATI3 behind them
    // are thrown away and the wait begins anew. Raising DTR again does not cut it short.
    Send(Le(Ramp(160, 3)) + "ATI3\r");  // written before the DTE saw DCD go
    modem.SetDtr(true, t);
    Advance(kAudioQuietMs);
    Send("ATS7?\r");
    EXPECT_EQ(Out(), c.factory ? "ATS7?\r\r\n050\r\n" + kOk : "\r\n040\r\n" + kOk);
    Send("ATH0\r");
    Out();
    // Only &D1 kept the line, so only there does ATH0 have something to hang up.
    EXPECT_EQ(TakeCalls(), c.leg ? Calls{"Hangup"} : Calls{});
}

INSTANTIATE_TEST_SUITE_P(
    Modem, AudioDtrDrop,
    ::testing::Values(AudioDtrCase{0, true, true, "", {}, false},
                      AudioDtrCase{1, false, true, kOk, {"Audio off"}, false},
                      AudioDtrCase{2, false, false, "", {"Audio off", "Hangup"}, false},
                      AudioDtrCase{3, false, false, "", {"Audio off", "Hangup"}, true}));

TEST_F(FaxModemTest, OwnerResetOrNewLegEndsAudioWithoutTheQuietWait) {
    AudioOnVoiceLeg();
    // Here the owner ends the session, so input is read as commands at once, without the quiet
    // time that follows a hang-up or a DTR drop.
    modem.Reset(t);
    EXPECT_FALSE(modem.AudioMode());
    EXPECT_FALSE(port.dcd);
    EXPECT_EQ(TakeCalls(), (Calls{"Audio off", "Hangup"}));
    Send("AT\r");
    EXPECT_EQ(Out(), "AT\r" + kOk);

    AudioOnVoiceLeg();
    // A new leg replaces the voice leg and its audio. The data right behind it must reach the far
    // end and not be dropped as late audio.
    modem.AttachLeg(DialKind::Data, t, 9600);
    EXPECT_FALSE(modem.AudioMode());
    EXPECT_TRUE(modem.Online());
    EXPECT_TRUE(port.dcd);
    Data("abc");
    EXPECT_EQ(net.farEnd, "abc");
    EXPECT_EQ(Out(), "");
}

// A switch that reports at once, from inside the modem's own call.
TEST_F(ModemTest, NetworkCallingBackAtOnce) {
    Setup("ATE0\r");
    // The report arrives while the modem is still inside its own call to the network, so the
    // dial's state must be in place before that call is made. The result still waits for the
    // digits.
    net.onDial = [&](const std::string&, DialKind kind) {
        modem.DialEnded(kind == DialKind::Data ? DialOutcome::Busy : DialOutcome::Voice, t);
    };
    Send("ATD5550000\r");
    Advance(700);
    EXPECT_EQ(Out(), kBusy);
    EXPECT_FALSE(modem.HasLeg());

    net.onDial = [&](const std::string&, DialKind) { modem.DialEnded(DialOutcome::Data, t, 2400); };
    Send("ATD5555000\r");
    Advance(700);
    EXPECT_EQ(Out(), "\r\nCONNECT 2400\r\n");
    // The modem has already decided to hang up when this report comes back, so it must not be
    // taken for the far end leaving, which would add a NO CARRIER.
    net.onHangup = [&] { modem.FarEndHungUp(t); };
    Advance(1000);
    Data("+++");
    Advance(1000);
    Send("ATH0\r");
    EXPECT_EQ(Out(), kOk + kOk) << "one OK for the escape, one for ATH0, no NO CARRIER";
    EXPECT_FALSE(port.dcd);

    net.onAnswer = [&] { modem.FarEndHungUp(t); };
    modem.Offered(false, t);
    Send("ATA\r");
    // The call was gone before the answer returned, so ATA must look at the leg again afterwards
    // and not report OK from what it knew before.
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.HasLeg());
    modem.Offered(true, t);  // back on hook: the next call is taken
    // The first Hangup is the busy dial clearing itself, the second is ATH0. The failed answer
    // adds none.
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5550000 data", "Hangup", "Dial 5555000 data", "Hangup", "Answer"}));
    Send("ATA\r");
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.Online());
    EXPECT_FALSE(port.dcd);
    EXPECT_EQ(TakeCalls(), Calls{"Answer"});
}

// The numeric pager's whole exchange, with the modem's default echo.
TEST_F(ModemTest, NumericPageWithEcho) {
    Send("ATV1\r");
    EXPECT_EQ(Out(), "ATV1\r" + kOk);
    Send("ATD5554000;\r");
    Advance(700);
    EXPECT_EQ(Out(), "ATD5554000;\r" + kOk);
    Advance(5000);
    // Every digit is a command line of its own, and its OK at 200 ms tells the program when to
    // send the next.
    for (char c : std::string("12#")) {
        Send(std::string("ATX3DT") + c + ";\r");
        Advance(200);
        EXPECT_EQ(Out(), std::string("ATX3DT") + c + ";\r" + kOk);
    }
    Send("ATH0\r");
    EXPECT_EQ(Out(), "ATH0\r" + kOk);
    modem.SetDtr(false, t);
    // Dropping DTR after ATH0 adds no second Hangup, since the line is already on hook.
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice", "Dtmf 1", "Dtmf 2", "Dtmf #", "Hangup"}));
    EXPECT_EQ(Out(), "");
}

// Arbitrary bytes and line events in any order: the modem keeps its own rules
// (and, in the sanitizer build, touches no memory it should not).
void ModemTest::ArbitraryInputAndEvents() {
    // Whole commands mixed with fragments that join into new ones, such as "AT" and "D". The run
    // of 300 digits is longer than a line may be, and "S12=0" makes an escape possible without any
    // silence.
    const std::vector<std::string> words = {"AT", "at", "A/", "\r", "\n", "\b", " ", "+++", "+", "D", "DT", ";",
                                            "5554000", ",", "X3", "S0=1", "S12=0", "S7=1", "S3=", "?", "O",
                                            "H", "A", "Z", "&D1", "&D3", "&C0", "E0", "V0", "Q1", "I3", "\xff",
                                            std::string(300, '1'), "ATD5554000;\r", "ATX3DT5,#;\r",
                                            "ATD5555000\r", "ATO\r", "ATH0\r", "#PCM", "AT#PCM\r",
                                            "AT#PCM=?\r", "ATH1#PCM\r"};
    // A fixed seed, so a failing step comes up again in the next run of the same build.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps (the lowest just
        // alternates), so they are shifted away before the remainder is taken.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        switch (next(13)) {
        case 0: case 1: case 2: case 3: case 4: {
            std::string chunk;
            for (uint32_t k = next(4) + 1; k > 0; --k) chunk += words[next(uint32_t(words.size()))];
            // One to four words go in as one piece. The modem may take fewer bytes than offered,
            // and the rest is simply not sent again.
            size_t n = modem.FromDte(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), t);
            ASSERT_LE(n, chunk.size());
            break;
        }
        case 5: Advance(next(3000)); break;
        // Outcomes come whether or not a dial is running, so late and doubled ones are covered
        // too. A rate of 0 stands for the modem's own.
        case 6: modem.DialEnded(DialOutcome(next(6)), t, next(2) ? 0 : 1200); break;
        case 7: modem.Offered(next(2), t); modem.Ring(t); break;
        case 8: modem.FarEndHungUp(t); break;
        case 9: modem.SetDtr(next(2), t); break;
        case 10: {
            std::string b = "far";
            ASSERT_LE(modem.FromFarEnd(reinterpret_cast<const uint8_t*>(b.data()), b.size(), t), b.size());
            break;
        }
        case 11: {
            // Frames of 0, 80 or 160 samples. An empty one must not produce a block for the far
            // end even in audio mode.
            std::vector<int16_t> frame(next(3) * 80, 1);
            const size_t blocks = net.audioBlocks.size();
            modem.AudioFromFarEnd(frame.data(), frame.size(), t);
            // Read after the call, because the mode that counts is the one in force once the modem
            // has caught up with its timers.
            const bool audio = modem.AudioMode();  // a line held back during a dial may start it now
            const size_t calls = audio && !frame.empty() ? 1u : 0u;
            ASSERT_EQ(net.audioBlocks.size(), blocks + calls) << "one far-end frame per line frame, in audio mode";
            if (calls) {
                ASSERT_EQ(net.audioBlocks.back(), frame.size());
            }
            break;
        }
        default:
            if (next(50) == 0) modem.Reset(t);
            if (next(20) == 0) modem.AttachLeg(DialKind::Voice, t);
            // In about one of four cases the far side takes two bytes or fewer, so the modem often
            // has to hold data back.
            net.room = next(4) == 0 ? next(3) : SIZE_MAX;
            break;
        }
        // The port knows only what it was told, so this catches a change of DCD that was never
        // reported.
        ASSERT_EQ(port.dcd, modem.Dcd()) << "the last reported DCD is the modem's";
        ASSERT_EQ(port.ri, modem.Ri());
        if (modem.Online()) {
            ASSERT_TRUE(modem.HasLeg());
        }
        if (modem.AudioMode()) {
            // Audio mode shows DCD whatever &C says and excludes online data. A leg is not
            // required, since a line seized with ATH1 may carry audio too.
            ASSERT_TRUE(modem.Dcd());
            ASSERT_FALSE(modem.Online());
        }
        // A connection's rate must not outlive its leg.
        ASSERT_TRUE(modem.Rate() == 115200u || modem.HasLeg());
        // A deadline in the past would be a timer that an earlier step neither ran nor stopped.
        ASSERT_GE(modem.NextWake(), t) << "a timer left behind";
        // Keeps the records from growing over the 20,000 steps.
        port.Take();
        net.TakeCalls();
    }
}

// Without the fax capability #PCM is an error, so this run covers the command, dial and data
// states alone; the one below adds audio mode to the same sequence of words and events.
TEST_F(ModemTest, SurvivesArbitraryInputAndEvents) { ArbitraryInputAndEvents(); }

TEST_F(FaxModemTest, SurvivesArbitraryInputAndEventsWithAudioMode) { ArbitraryInputAndEvents(); }

}  // namespace
}  // namespace ntx::modem
