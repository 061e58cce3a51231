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

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

class ModemTest : public ::testing::Test {
protected:
    explicit ModemTest(ModemOptions options = {}) : modem(port, net, options) {}

    void Send(const std::string& s) {
        size_t n = modem.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
        EXPECT_EQ(n, s.size()) << "not all of \"" << s << "\" was taken";
    }
    // Sends a setup line with echo off and forgets its answer and calls.
    void Setup(const std::string& line) {
        Send(line);
        port.Take();
        net.TakeCalls();
    }
    // Moves the clock, running every timer that falls due on the way.
    void Advance(uint64_t ms) {
        const uint64_t end = t + ms;
        for (int guard = 0; modem.NextWake() <= end; ++guard) {
            ASSERT_LT(guard, 10000) << "a timer that never settles";
            t = std::max(t, modem.NextWake());
            modem.Tick(t);
        }
        t = end;
    }
    std::string Out() { return port.Take(); }
    Calls TakeCalls() { return net.TakeCalls(); }
    // A data call up and online (echo off).
    void ConnectData(uint32_t rate = 0) {
        Setup("ATE0\r");
        Send("ATD5555000\r");
        modem.DialEnded(DialOutcome::Data, t, rate);
        Advance(1000);
        ASSERT_TRUE(modem.Online());
        port.Take();
        net.TakeCalls();
        port.lineChanges.clear();
    }
    // Bytes of the DTE in online mode.
    void Data(const std::string& s) { Send(s); }

    FakePort port;
    FakeNetwork net;
    uint64_t t = 1'000'000;
    ModemCore modem;
};

// ---- command lines: input → text and line-side calls ----

struct LineCase {
    const char* name;
    std::vector<std::string> lines;  // sent in order, echo off unless `echo`
    std::string out;                 // everything the DTE gets
    Calls calls = {};
    bool echo = false;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandLines : public ModemTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLines, AnswerAndLineCalls) {
    const LineCase& c = GetParam();
    if (!c.echo) Setup("ATE0\r");
    for (const auto& l : c.lines) Send(l);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(TakeCalls(), c.calls);
}

const std::string k253(253, 'Q');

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
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5551000 voice"}));
    EXPECT_TRUE(modem.HasLeg());
    Advance(2699);
    EXPECT_EQ(Out(), "");
    Advance(1);
    EXPECT_EQ(Out(), kOk);
    EXPECT_FALSE(modem.Online());
    EXPECT_FALSE(modem.Dcd());
    EXPECT_EQ(modem.NextWake(), UINT64_MAX);
}

TEST_F(ModemTest, VoiceDialSaysOkWhetherOrNotTheFarEndAnswered) {
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    modem.DialEnded(DialOutcome::Busy, t);
    Advance(700);
    EXPECT_EQ(Out(), kOk);
    // The leg is gone; digits have nowhere to go.
    Send("ATX3DT5;\r");
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_EQ(TakeCalls(), (Calls{"Dial 5554000 voice"}));
}

TEST_F(ModemTest, DigitsIntoTheVoiceLegArePaced) {
    Setup("ATE0\r");
    Send("ATD5554000;\r");
    Advance(700);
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
    Advance(200);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf *"}));
    EXPECT_EQ(Out(), kOk);
}

TEST_F(ModemTest, LineTypedDuringDigitsRunsAfterTheirOk) {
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
    Advance(50);
    modem.FarEndHungUp(t);
    Advance(1000);
    EXPECT_EQ(TakeCalls(), (Calls{"Dtmf 1"}));
    EXPECT_EQ(Out(), kNoCarrier);
    EXPECT_FALSE(modem.HasLeg());
    Send("ATH0\r");
    EXPECT_EQ(Out(), kOk);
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
    EXPECT_FALSE(modem.HasLeg());
    Send("ATH\r");  // nothing left to hang up
    EXPECT_EQ(Out(), kOk);
    EXPECT_EQ(TakeCalls(), Calls{});
}

}  // namespace
}  // namespace ntx::modem
