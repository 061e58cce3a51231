// The modem class against a pty peer that answers like a Hayes modem. The
// peer runs inside Idle on the manual clock, so every exchange is in order
// and every pause is counted in ticks, not waited out.
#include "fixture.h"
#include "modem.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A scripted AT modem on the master side of a pty. Its carrier is the DCD
// that the comm handle reports (through the line-signal provider).
struct ModemPeer {
    // The peer talks through master; slave stays open here so that send can count what still waits
    // unread on the DTE side.
    int master = -1, slave = -1;
    bool echo = true;
    bool carrier = false;
    // Decides how byte treats input: data to echo when true, command text when false. It is
    // separate from carrier, because after the +++ escape the peer takes commands while the
    // carrier is still up.
    bool online = false;
    bool dropCarrierOnHangUp = true;
    std::string line, wire;
    std::vector<std::string> commands;
    std::map<int, int> registers{{7, 50}};
    DWORD lastByte = 0;
    int pluses = 0;
    DWORD plusAt = 0;
    // Ticks of silence needed before the first plus and after the third. The half-second pauses of
    // HangUp are longer, so its +++ counts as an escape.
    static constexpr DWORD kGuard = 400;

    static DWORD Status(void* self) {
        return MS_CTS_ON | MS_DSR_ON | (static_cast<ModemPeer*>(self)->carrier ? MS_RLSD_ON : 0);
    }
    static BOOL Escape(void*, DWORD) { return TRUE; }

    // Writes to the DTE and waits until the DTE side can see every byte.
    void send(const std::string& s) {
        // Bytes still unread from before are counted in: with 3 waiting and 6 to send, the loop
        // below waits for 9.
        int before = 0;
        ioctl(slave, FIONREAD, &before);
        ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
        // These are real polls of up to 1 ms, not manual ticks; after 2000 of them the function
        // returns without a failure.
        for (int i = 0; i < 2000; ++i) {
            int now = 0;
            ioctl(slave, FIONREAD, &now);
            if (now >= before + (int)s.size()) return;
            struct pollfd p = {slave, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    void result(const std::string& word) { send("\r\n" + word + "\r\n"); }

    // Runs one line, given without its CR. Letters take effect from left to right, a register
    // query sends its value on the way, and one final result closes the line. A line that does not
    // start with AT is recorded but gets no answer.
    void command(std::string cmd) {
        commands.push_back(cmd);
        if (cmd.size() < 2 || strncasecmp(cmd.c_str(), "AT", 2) != 0) return;
        std::string rest;
        for (char c : cmd.substr(2))
            if (c != ' ') rest += c;
        size_t i = 0;
        std::string answer = "OK";
        while (i < rest.size()) {
            char c = (char)toupper(rest[i++]);
            // Moves i past the digits it reads. With no digits it gives 0, so a bare E turns the
            // echo off.
            auto number = [&] {
                int v = 0;
                while (i < rest.size() && isdigit((unsigned char)rest[i])) v = v * 10 + (rest[i++] - '0');
                return v;
            };
            // Z leaves the echo and the registers as they are; the second Attach of the first test
            // needs this to find the echo still off.
            if (c == 'Z') {
            } else if (c == 'E') {
                echo = number() != 0;
            } else if (c == 'V' || c == 'X' || c == 'M' || c == 'Q') {
                number();
            } else if (c == 'S') {
                int reg = number();
                if (i < rest.size() && rest[i] == '?') {
                    ++i;
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "%03d", registers[reg]);
                    result(buf);
                } else if (i < rest.size() && rest[i] == '=') {
                    ++i;
                    registers[reg] = number();
                } else {
                    answer = "ERROR";
                    break;
                }
            } else if (c == 'D') {
                // The rest of the line is the number, so i goes to the end and no digit is taken
                // for a command.
                std::string number = rest.substr(i + 1);  // after T or P
                i = rest.size();
                if (number == "5550000") {
                    answer = "BUSY";
                } else {
                    carrier = online = true;
                    answer = "CONNECT 9600";
                }
            } else if (c == 'H') {
                number();
                if (dropCarrierOnHangUp) carrier = false;
                online = false;
            } else if (c == 'O') {
                online = carrier;
                answer = carrier ? "CONNECT 9600" : "NO CARRIER";
            } else {
                // An unknown letter ends the line: "&Q9" gets ERROR at the & and its Q9 is not
                // looked at.
                answer = "ERROR";
                break;
            }
        }
        result(answer);
    }

    void pump() {
        DWORD now = GetTickCount();
        char buf[256];
        ssize_t n;
        // The master is non-blocking, so read fails once nothing is left and the loop ends.
        while ((n = read(master, buf, sizeof buf)) > 0) {
            wire.append(buf, n);
            for (ssize_t k = 0; k < n; ++k) byte(buf[k], GetTickCount());
        }
        // The third plus alone is not enough: a later pump must find kGuard ticks gone with no
        // other byte in between. Only online changes, so the carrier survives the escape.
        if (online && pluses == 3 && now - plusAt >= kGuard) {
            pluses = 0;
            online = false;
            result("OK");
        }
    }

    void byte(char c, DWORD now) {
        if (online) {
            // The first plus needs silence before it, the next two do not. A fourth one fails this
            // test and turns them all back into data.
            if (c == '+' && (pluses > 0 || now - lastByte >= kGuard) && pluses < 3) {
                if (++pluses == 3) plusAt = now;
            } else {
                // Pluses held back as a possible escape are returned first, so the echoed data
                // keeps its order.
                if (pluses) send(std::string(pluses, '+'));
                pluses = 0;
                send(std::string(1, c));  // the far end echoes the data back
            }
            lastByte = now;
            return;
        }
        lastByte = now;
        // The echo goes out before the command runs, so the DTE reads "ATZ" and its CR ahead of
        // the result.
        if (echo) send(std::string(1, c));
        if (c == '\r') {
            std::string cmd = line;
            line.clear();
            command(cmd);
        } else if (c != '\n') {
            line += c;
        }
    }
};

struct ModemTest : ::testing::Test {
    ModemPeer peer;
    HANDLE handle = nullptr;
    CWin32HandlePort* link = nullptr;
    CLinkChannel* channel = nullptr;
    CModem modem;

    void SetUp() override {
        FakeClock::Install();
        ASSERT_EQ(openpty(&peer.master, &peer.slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(peer.master, &t);
        cfmakeraw(&t);
        // Raw mode stops the tty layer from echoing, translating CR or holding back bytes until a
        // line ends; the peer does its own echo.
        tcsetattr(peer.master, TCSANOW, &t);
        fcntl(peer.master, F_SETFL, fcntl(peer.master, F_GETFL) | O_NONBLOCK);
        NtxCommLineSignalProvider lines{&peer, &ModemPeer::Status, &ModemPeer::Escape};
        // The handle gets a duplicate, so the peer can go on using its own slave descriptor for
        // the byte counts in send.
        handle = NtxCreateCommHandle(dup(peer.slave), &lines);
        ASSERT_NE(handle, nullptr);
        link = new CWin32HandlePort(handle, 4096, 4096, 0);
        ASSERT_EQ(link->GetStatus(), 0);
        channel = new CLinkChannel(link);
        FakeClock::pump = [this] { peer.pump(); };
    }
    void TearDown() override {
        FakeClock::Remove();
        // Taken down in reverse order of construction: the channel uses the link, and the link
        // uses the handle.
        delete channel;
        delete link;
        CloseHandle(handle);
        close(peer.slave);
        close(peer.master);
    }
    // Lets the peer see what was written without anyone waiting.
    std::string Sent() {
        peer.pump();
        std::string w = peer.wire;
        peer.wire.clear();
        return w;
    }
    bool WaitFor(const char* word, int timeout) {
        char buf[128];
        for (int left = timeout; left > 0;) {
            // The result is the time left for the next line, so zero or less ends the loop. The
            // line is compared first, which lets a match on the last read still count.
            left = modem.ReadResponseLine(buf, sizeof buf, left);
            if (std::strcmp(buf, word) == 0) return true;
        }
        return false;
    }
};

TEST_F(ModemTest, AttachFindsTheEchoAndRegisterQueriesSkipIt) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    EXPECT_EQ(modem.GetEcho(), 1);
    ASSERT_EQ(peer.commands.size(), 2u);
    EXPECT_EQ(peer.commands[0], "ATZ");
    EXPECT_EQ(peer.commands[1], "ATX1 V1 S0=0");
    const char* reply = modem.QueryRegister(7);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::string(reply).substr(0, 3), "050");

    // A second modem object on the same channel has to find the echo state for itself.
    CModem quiet;
    ASSERT_EQ(modem.EchoOff(), 0);
    ASSERT_EQ(quiet.Attach(channel, nullptr), 0);
    EXPECT_EQ(quiet.GetEcho(), 0);
}

TEST_F(ModemTest, DialsWithoutWaitingAndRedialsTheSameNumber) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    Sent();
    EXPECT_EQ(modem.SetDialMode(MODEM_DIAL_PULSE), MODEM_DIAL_PULSE);
    DWORD t0 = GetTickCount();
    ASSERT_EQ(modem.Dial("5551234"), 0);
    EXPECT_EQ(GetTickCount(), t0) << "no response is awaited";
    EXPECT_EQ(Sent(), "ATDP5551234\r");
    EXPECT_STREQ(modem.GetLastNumber(), "5551234");
    // The peer went online when Sent pumped the first dial, so this one reaches it as data. That
    // does no harm, as the test compares the raw wire text.
    ASSERT_EQ(modem.Redial(), 0);
    EXPECT_EQ(Sent(), "ATDP5551234\r");
    EXPECT_EQ(modem.SetDialMode(10), 10);
    ASSERT_EQ(modem.Dial("1,(555) 123-4567"), 0);
    EXPECT_EQ(Sent(), "ATDT1,(555) 123-4567\r");
    EXPECT_EQ(modem.SetDialMode(3), COMM_E_BADARG);
}

TEST_F(ModemTest, NumbersThatAreNotDialStringsAreRefused) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    ASSERT_EQ(modem.Dial("5551234"), 0);
    Sent();
    // The first entry would end the dial command at its CR and send ATH as a second one; the last
    // is too long with 39 digits.
    const char* bad[] = {"555\rATH", "555&F", "12~34", "555\x1b", "call me", nullptr,
                         "123456789012345678901234567890123456789"};
    for (const char* n : bad) {
        EXPECT_EQ(modem.Dial(n), COMM_E_BADARG) << (n ? n : "(null)");
        EXPECT_EQ(Sent(), "") << (n ? n : "(null)");
    }
    EXPECT_STREQ(modem.GetLastNumber(), "5551234") << "a refused number is not kept";
}

TEST_F(ModemTest, ConnectsExchangesDataAndHangsUp) {
    modem.ExpectResponse(3000, "OK");
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    ASSERT_EQ(modem.Dial("5551234"), 0);
    ASSERT_TRUE(WaitFor("CONNECT 9600", 5000));
    channel->PurgeReceive(0);  // the line feed after the result
    CLineControl* lines = channel->GetLineControl();
    lines->Refresh();
    EXPECT_EQ(lines->GetDcd(), 1);

    EXPECT_EQ(channel->WriteString("hello, far end", -1), 14);
    char buf[32];
    // An online peer returns each byte, so the 14 written are the 14 read.
    EXPECT_EQ(channel->ReadBuffer(buf, 14, 1000), 14);
    EXPECT_STREQ(buf, "hello, far end");

    Sent();
    DWORD t0 = GetTickCount();
    EXPECT_EQ(modem.HangUp(), 0);
    EXPECT_GE(GetTickCount() - t0, 6 * 500u + 100u) << "six half-second pauses and the settling time";
    EXPECT_FALSE(peer.carrier);
    // ATH0 is recorded as a command only if the escape worked; while online the peer would have
    // echoed it as data.
    EXPECT_EQ(peer.commands.back(), "ATH0");
    lines->Refresh();
    EXPECT_EQ(lines->GetDcd(), 0);
}

TEST_F(ModemTest, HangUpWithTheCarrierStillUpFails) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    // The peer still answers OK to ATH0 but keeps DCD up, so the failure below comes from the
    // carrier and not from the answer.
    peer.dropCarrierOnHangUp = false;
    ASSERT_EQ(modem.Dial("5551234"), 0);
    ASSERT_TRUE(WaitFor("CONNECT 9600", 5000));
    Sent();
    EXPECT_EQ(modem.HangUp(), COMM_E_FAILED);
    EXPECT_EQ(peer.wire.substr(0, 3), "+++") << "the hang-up text goes out without a prefix";
}

TEST_F(ModemTest, ExpectedResponsesAndTheirTimeOut) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    channel->PurgeReceive(0);  // what is left of the init command's answer
    // The wait comes back negative while a response is expected; the positive 300 set further down
    // is a plain pause.
    EXPECT_EQ(modem.ExpectResponse(2000, "OK"), -2000);
    DWORD t0 = GetTickCount();
    // ERROR is not the expected word, so reading goes on until about 2000 ticks are used up.
    EXPECT_EQ(modem.SendCommand("&Q9", 1), COMM_E_NORESPONSE) << "answered ERROR, then nothing";
    EXPECT_GE(GetTickCount() - t0, 1900u);
    EXPECT_EQ(modem.SendCommand("E1", 1), 0) << "the echo line, then OK";
    EXPECT_EQ(modem.SetRegister(12, 40), 0);
    EXPECT_EQ(peer.registers[12], 40);
    modem.SetResponseWait(300);
    t0 = GetTickCount();
    EXPECT_EQ(modem.Reset(), 0);
    EXPECT_GE(GetTickCount() - t0, 300u) << "a positive wait pauses after the command";
}

TEST_F(ModemTest, TableEntriesThatDoNotExistAreRefusedWithoutSending) {
    ASSERT_EQ(modem.Attach(channel, nullptr), 0);
    Sent();
    EXPECT_EQ(modem.SetSpeaker(5), COMM_E_BADARG);
    EXPECT_EQ(modem.SetSpeaker(3), COMM_E_BADARG);
    EXPECT_EQ(modem.SetSpeaker(-1), COMM_E_BADARG);
    EXPECT_EQ(modem.SetResultCodes(8), COMM_E_BADARG);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(modem.SetSpeaker(1), 0);
    EXPECT_EQ(Sent().substr(0, 5), "ATM1\r");
    EXPECT_EQ(modem.SetResultCodes(4), 0);
    EXPECT_EQ(Sent().substr(0, 5), "ATX4\r");
    // The peer has no A command and replies ERROR, yet the result is 0: no response is expected
    // here, so sending is enough.
    EXPECT_EQ(modem.Answer(), 0);
    EXPECT_EQ(modem.AutoAnswerOn(), 0);
    EXPECT_EQ(modem.OffHook(), 0);
    std::string all = Sent();
    EXPECT_NE(all.find("ATA\r"), std::string::npos);
    EXPECT_NE(all.find("ATS0=1\r"), std::string::npos);
    EXPECT_NE(all.find("ATH1\r"), std::string::npos);
}

TEST_F(ModemTest, ACallersRecordIsCheckedBeforeUse) {
    ModemDescription d = g_DefaultModem;
    std::memset(d.setRegister, 0, sizeof d.setRegister);
    std::strcpy(d.setRegister, "S%s=%d");  // would read a string from an int
    std::memset(d.init, 'X', sizeof d.init);  // no terminator in its field
    std::memcpy(d.prefix, "ATAT", 4);
    std::memcpy(d.terminator, "\r\r\r\r", 4);
    std::memset(d.toneDial, 0, sizeof d.toneDial);
    // The channel and the record stay attached after this error, which is why the calls below fail
    // for reasons of their own and not with COMM_E_NOCHANNEL.
    EXPECT_EQ(modem.Attach(channel, &d), COMM_E_UNSUPPORTED) << "an init command too long to send";
    Sent();
    EXPECT_EQ(modem.SetRegister(1, 2), COMM_E_FAILED);
    EXPECT_EQ(modem.Dial("123"), COMM_E_UNSUPPORTED) << "no tone dial prefix";
    EXPECT_EQ(Sent(), "");
}

TEST(ModemAlone, EveryOperationNeedsAChannel) {
    CModem m;
    EXPECT_EQ(m.Attach(nullptr, nullptr), COMM_E_BADARG);
    EXPECT_EQ(m.Dial("1"), COMM_E_NOCHANNEL);
    EXPECT_EQ(m.HangUp(), COMM_E_NOCHANNEL);
    EXPECT_EQ(m.SetDialMode(9), COMM_E_NOCHANNEL);
    EXPECT_EQ(m.SendCommand("Z", 1), COMM_E_NOCHANNEL);
    // An empty command is refused before the missing channel is noticed.
    EXPECT_EQ(m.SendCommand("", 1), COMM_E_UNSUPPORTED);
    char buf[8];
    EXPECT_EQ(m.ReadResponseLine(buf, sizeof buf, 10), COMM_E_NOCHANNEL);
    EXPECT_EQ(m.QueryRegister(1), nullptr);
    EXPECT_EQ(m.BuildCommand("", 1), COMM_E_UNSUPPORTED);
    // Building needs no channel: prefix, command and terminator are joined in the buffer, giving
    // "ATZ" and a CR.
    EXPECT_EQ(m.BuildCommand("Z", 1), 0);
    EXPECT_STREQ(m.GetCommandBuffer(), "ATZ\r");
    EXPECT_EQ(m.CheckAbort(), 0);
}

}  // namespace
