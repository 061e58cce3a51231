// The pager over one end of a virtual null-modem pair. At the other end a
// scripted modem (echo on, verbose results) answers AT commands, and after a
// data dial's CONNECT a paging service speaks the service side of TAP. The
// modem records every command line and block it got, with the clock's time,
// and whether DTR dropped while the call was up. The clock is the manual one:
// it moves only while the pager sleeps, so the pauses show as clock time.
#include <gtest/gtest.h>

#include "Pager.h"
#include "attn_traced_main.h"

#include <ntx_comm.h>

#include <ntx_kernel_ext.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const DWORD kCounterTimeout = 1121;

// The trace written since `from` (a size taken before).
size_t TraceSize() { return hosttest::ReadText(attntest::TracePath()).size(); }
std::string TraceSince(size_t from) {
    const std::string s = hosttest::ReadText(attntest::TracePath());
    return from < s.size() ? s.substr(from) : "";
}
// The lines holding `texts` come in this order.
bool InOrder(const std::string& trace, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        at = trace.find(t, at);
        if (at == std::string::npos) return false;
        at += t.size();
    }
    return true;
}

// What the modem and the service behind it do.
struct ServiceScript {
    std::string dialResult = "CONNECT 9600";  // the answer to a data dial
    bool silentDial = false;                  // a data dial gets no answer at all
    bool disconnectAtLogon = false;           // ESC EOT CR to the logon
    int nakLogons = 0;                        // NAK CR to the first n logons
    bool abandonAtEnd = false;                // RS CR to the end of the session
    int nakBlocks = 0;                        // NAK CR to the first n blocks
    bool abandonBlock = false;                // RS CR to the block
};

struct CommandSeen {
    std::string line;  // without the "AT" and the CR
    ULONGLONG ms;      // clock time at its CR
};

struct BlockSeen {
    std::string pagerId, message, checksum;
    bool checksumOk;
};

// The modem side: a thread that reads its end of the pair until stopped.
class ScriptedModem {
public:
    ScriptedModem(HANDLE h, ServiceScript script) : m_h(h), m_script(std::move(script)) {
        COMMTIMEOUTS to = {};
        to.ReadIntervalTimeout = 5;
        to.ReadTotalTimeoutConstant = 10;
        SetCommTimeouts(m_h, &to);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedModem() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::vector<CommandSeen> Commands() {
        std::lock_guard<std::mutex> l(m_mu);
        return m_commands;
    }
    std::vector<BlockSeen> Blocks() {
        std::lock_guard<std::mutex> l(m_mu);
        return m_blocks;
    }
    std::string Received() {
        std::lock_guard<std::mutex> l(m_mu);
        return m_received;
    }
    // Index in Commands() of the first command after DTR dropped during a
    // call; -1 when it did not drop.
    int DtrDropBefore() {
        std::lock_guard<std::mutex> l(m_mu);
        return m_dtrDropBefore;
    }
    bool SawCommand(const std::string& prefix) {
        for (const auto& c : Commands())
            if (c.line.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    void Send(const std::string& s) {
        DWORD done = 0;
        OVERLAPPED ov = {};
        WriteFile(m_h, s.data(), (DWORD)s.size(), &done, &ov);
    }

    void Run() {
        while (!m_stop) {
            char buf[256];
            DWORD n = 0;
            OVERLAPPED ov = {};
            const bool got = ReadFile(m_h, buf, sizeof buf, &n, &ov) && n > 0;
            // The line signals first: what came with a DTR drop came after it
            // (the clock makes the pager's wait after the drop take no time).
            WatchDtr();
            if (!got) continue;
            {
                std::lock_guard<std::mutex> l(m_mu);
                m_received.append(buf, n);
            }
            m_input.append(buf, n);
            if (m_online)
                Service();
            else
                CommandMode();
        }
    }

    // A DTR drop hangs up: back to command mode.
    void WatchDtr() {
        DWORD status = 0;
        GetCommModemStatus(m_h, &status);
        const bool dtr = (status & MS_DSR_ON) != 0;
        if (m_dtr && !dtr && (m_online || m_voiceLeg)) {
            std::lock_guard<std::mutex> l(m_mu);
            if (m_dtrDropBefore < 0) m_dtrDropBefore = (int)m_commands.size();
            m_online = m_voiceLeg = false;
            m_input.clear();
        }
        m_dtr = dtr;
    }

    void CommandMode() {
        size_t cr;
        while (!m_online && (cr = m_input.find('\r')) != std::string::npos) {
            std::string line = m_input.substr(0, cr);
            m_input.erase(0, cr + 1);
            Send(line + "\r");  // echo
            if (line.rfind("AT", 0) != 0) continue;
            std::string cmd = line.substr(2);
            {
                std::lock_guard<std::mutex> l(m_mu);
                m_commands.push_back({cmd, NtxClockMonotonicMs()});
            }
            if (cmd == "V1" || cmd == "H0") {
                m_voiceLeg = false;
                Send("\r\nOK\r\n");
            } else if (cmd.rfind("X3DT", 0) == 0 && cmd.size() == 6 && cmd[5] == ';') {
                Send(m_voiceLeg ? "\r\nOK\r\n" : "\r\nNO CARRIER\r\n");
            } else if (cmd.rfind("D", 0) == 0 && cmd.size() > 1 && cmd.back() == ';') {
                m_voiceLeg = true;
                Send("\r\nOK\r\n");
            } else if (cmd.rfind("D", 0) == 0 && cmd.size() > 1) {
                if (!m_script.silentDial) {
                    Send("\r\n" + m_script.dialResult + "\r\n");
                    m_online = m_script.dialResult.rfind("CONNECT", 0) == 0;
                }
            } else {
                Send("\r\nERROR\r\n");
            }
        }
        if (m_online) Service();
    }

    // The paging service: the prompt, the logon, blocks and the end.
    void Service() {
        for (;;) {
            if (m_input.empty()) return;
            const char c = m_input[0];
            if (c == '\r') {
                m_input.erase(0, 1);
                Send("ID=");
            } else if (c == '\x1B') {
                size_t cr = m_input.find('\r');
                if (cr == std::string::npos) return;
                const bool logon = m_input.compare(0, 4, "\x1BPG1") == 0;
                m_input.erase(0, cr + 1);
                if (!logon) continue;
                if (++m_logons <= m_script.nakLogons)
                    Send("\x15\r");
                else if (m_script.disconnectAtLogon)
                    Send("\x1B\x04\r");
                else
                    Send("\x06\r\x1B[p\r");
            } else if (c == '\x02') {
                size_t etx = m_input.find('\x03');
                if (etx == std::string::npos || m_input.size() < etx + 5) return;
                std::string body = m_input.substr(1, etx - 1);
                std::string checksum = m_input.substr(etx + 1, 3);
                const bool ended = m_input[etx + 4] == '\r';
                unsigned sum = 0;
                for (size_t i = 0; i <= etx; ++i) sum += (unsigned char)m_input[i];
                m_input.erase(0, etx + 5);
                const std::string expected = {char('0' + ((sum >> 8) & 0xF)), char('0' + ((sum >> 4) & 0xF)),
                                              char('0' + (sum & 0xF))};
                size_t cr1 = body.find('\r');
                BlockSeen b;
                b.pagerId = body.substr(0, cr1);
                b.message = cr1 == std::string::npos ? "" : body.substr(cr1 + 1);
                if (!b.message.empty() && b.message.back() == '\r') b.message.pop_back();
                b.checksum = checksum;
                b.checksumOk = ended && checksum == expected;
                int nBlock;
                {
                    std::lock_guard<std::mutex> l(m_mu);
                    m_blocks.push_back(b);
                    nBlock = (int)m_blocks.size();
                }
                if (!b.checksumOk || nBlock <= m_script.nakBlocks)
                    Send("\x15\r");
                else if (m_script.abandonBlock)
                    Send("\x1E\r");
                else
                    Send("\x06\r");
            } else if (c == '\x04') {
                if (m_input.size() < 2) return;
                m_input.erase(0, 2);
                Send(m_script.abandonAtEnd ? "\x1E\r" : "\x1B\x04\r");
            } else {
                m_input.erase(0, 1);
            }
        }
    }

    HANDLE m_h;
    ServiceScript m_script;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::string m_input;
    bool m_online = false, m_voiceLeg = false, m_dtr = true;
    int m_logons = 0;

    std::mutex m_mu;
    std::vector<CommandSeen> m_commands;
    std::vector<BlockSeen> m_blocks;
    std::string m_received;
    int m_dtrDropBefore = -1;
};

// Moves the manual clock on while a thread sleeps on it.
class ClockDriver {
public:
    ClockDriver()
        : m_thread([this] {
              while (!m_stop)
                  if (NtxClockWaitSleepers(1, 20)) NtxClockAdvance(50);
          }) {}
    ~ClockDriver() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class TestPager : public CPager {
public:
    void OnPagerStatus(int nStatus) override {
        std::lock_guard<std::mutex> l(m_mu);
        m_statuses.push_back(nStatus);
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> l(m_mu);
        return m_statuses;
    }

private:
    std::mutex m_mu;
    std::vector<int> m_statuses;
};

// One page's wiring: the pair, and the modem at the far end.
struct Wiring {
    explicit Wiring(ServiceScript script = ServiceScript()) {
        if (NtxCommCreateVirtualPair(&hPager, &hModem)) modem = std::make_unique<ScriptedModem>(hModem, script);
    }
    ~Wiring() {
        modem.reset();
        if (hPager) CloseHandle(hPager);
        if (hModem) CloseHandle(hModem);
    }
    HANDLE hPager = NULL, hModem = NULL;
    std::unique_ptr<ScriptedModem> modem;
};

class PagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NtxClockInstall(NTX_CLOCK_MANUAL); }

    ClockDriver m_clock;
    TestPager m_pager;
};

std::vector<std::string> Lines(const std::vector<CommandSeen>& commands) {
    std::vector<std::string> v;
    for (const auto& c : commands) v.push_back(c.line);
    return v;
}

struct TapCase {
    const char* name;
    ServiceScript script;
    const char* number;
    std::string pagerId, message;
    DWORD result;
    bool connected;              // the data call came up (and DTR must end it)
    int blocks;                  // blocks the service got
    std::string sentMessage;     // the message of the last block
    std::vector<int> statuses;
};

TEST_F(PagerTest, TapSessions) {
    ServiceScript ok;
    ServiceScript nak3;
    nak3.nakBlocks = 3;
    ServiceScript nak2;
    nak2.nakBlocks = 2;
    ServiceScript rs;
    rs.abandonBlock = true;
    ServiceScript escEot;
    escEot.disconnectAtLogon = true;
    ServiceScript nakLogon1;
    nakLogon1.nakLogons = 1;
    ServiceScript nakLogon3;
    nakLogon3.nakLogons = 3;
    ServiceScript rsEnd;
    rsEnd.abandonAtEnd = true;
    ServiceScript busy;
    busy.dialResult = "BUSY";
    const std::string long300(300, 'm');

    const TapCase cases[] = {
        {"success", ok, "5553000", "1", "A", 0, true, 1, "A", {0, 1, 2}},
        {"the block sent again after a NAK", nak2, "5553000", "1", "A", 0, true, 3, "A", {0, 1, 2}},
        {"NAK to every block", nak3, "5553000", "1", "A", kCounterTimeout, true, 3, "A", {0, 1}},
        {"RS to the block", rs, "5553000", "1", "A", (DWORD)E_ABORT, true, 1, "A", {0, 1}},
        {"logged on at the second logon", nakLogon1, "5553000", "1", "A", 0, true, 1, "A", {0, 1, 2}},
        {"NAK to every logon", nakLogon3, "5553000", "1", "A", kCounterTimeout, true, 0, "", {0, 1}},
        {"RS to the end of the session", rsEnd, "5553000", "1", "A", (DWORD)E_ABORT, true, 1, "A", {0, 1}},
        {"ESC EOT at logon", escEot, "5553000", "1", "A", (DWORD)E_ABORT, true, 0, "", {0, 1}},
        {"busy", busy, "5553000", "1", "A", (DWORD)E_FAIL, false, 0, "", {0}},
        {"a line feed in the message", ok, "5553000", "77", "two\nlines", 0, true, 1, "two lines", {0, 1, 2}},
        {"a 10-character id leaves 240 of the message", ok, "1-555-300-0", "0123456789", long300, 0, true, 1,
         std::string(240, 'm'), {0, 1, 2}},
    };
    for (const TapCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Wiring w(tc.script);
        ASSERT_TRUE(w.modem);
        ScriptedModem& modem = *w.modem;
        TestPager pager;
        const ULONGLONG msStart = NtxClockMonotonicMs();
        EXPECT_EQ(tc.result, pager.PagerSendTAP(w.hPager, tc.number, tc.pagerId.c_str(), tc.message.c_str()));
        const ULONGLONG msEnd = NtxClockMonotonicMs();
        modem.Stop();

        const std::vector<CommandSeen> commands = modem.Commands();
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ("V1", commands[0].line);
        EXPECT_EQ(std::string("D") + tc.number, commands[1].line);
        // Whatever happened, the modem is told to hang up, last.
        EXPECT_EQ("H0", commands.back().line);

        const std::vector<BlockSeen> blocks = modem.Blocks();
        ASSERT_EQ((size_t)tc.blocks, blocks.size());
        for (const BlockSeen& b : blocks) {
            EXPECT_TRUE(b.checksumOk) << b.checksum;
            EXPECT_EQ(tc.pagerId, b.pagerId);
            EXPECT_EQ(tc.sentMessage, b.message);
        }
        EXPECT_EQ(tc.statuses, pager.Statuses());
        // A data call is hung up by DTR, with time for the modem to do it,
        // before the ATH0 (which online would only be data).
        EXPECT_EQ(tc.connected ? (int)commands.size() - 1 : -1, modem.DtrDropBefore());
        if (tc.connected) {
            EXPECT_GE(msEnd - msStart, 2000u);
        }
    }
}

// The bytes of a page and the port setting it ran with.
TEST_F(PagerTest, TapOnTheWire) {
    EXPECT_EQ(CString("091"), CPager::PagerChecksum("1", "A"));
    Wiring w;
    ASSERT_TRUE(w.modem);
    const size_t nTrace = TraceSize();
    ASSERT_EQ(0u, m_pager.PagerSendTAP(w.hPager, "5553000", "1", "A"));
    ScriptedModem& modem = *w.modem;
    modem.Stop();
    const std::string trace = TraceSince(nTrace);
    EXPECT_TRUE(InOrder(trace, {"CPager::PagerSendTAP( '5553000', '1', 'A' )", "CPager::Init()",
                                "CPager::PagerConnect()", "CPager::PagerWaitPrompt()", "CPager::PagerLogon()",
                                "CPager::PagerWaitAnswer( aszAnswer[ 0 ] = '\\x1B[p\\x0D', iTimeout = 10 )",
                                "CPager::PagerSendData()", "CPager::PagerFinish()", "CPager::PagerDrop()"}))
        << trace;
    // What the service sends is traced as text: no control character
    // breaks the log's lines (which end in CR LF).
    for (size_t i = 0; i < trace.size(); ++i) {
        const char c = trace[i];
        const bool lineEnd = (c == '\r' && trace.compare(i, 2, "\r\n") == 0) || c == '\n';
        EXPECT_TRUE(lineEnd || (c >= 0x20 && c < 0x7F)) << int(c) << " at " << i;
    }
    const std::string received = modem.Received();
    EXPECT_NE(std::string::npos, received.find("\x02" "1\rA\r\x03" "091\r")) << received;
    // Logon without a password, and the end of the session.
    EXPECT_NE(std::string::npos, received.find("\x1BPG1\r"));
    EXPECT_NE(std::string::npos, received.find("\x04\r"));

    DCB dcb = {};
    ASSERT_TRUE(GetCommState(w.hPager, &dcb));
    EXPECT_EQ(7, dcb.ByteSize);
    EXPECT_EQ(EVENPARITY, dcb.Parity);
    EXPECT_EQ(1u, dcb.fParity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(1u, dcb.fOutX);
    EXPECT_EQ(1u, dcb.fInX);
    EXPECT_EQ(17, dcb.XonChar);
    EXPECT_EQ(19, dcb.XoffChar);
    COMMTIMEOUTS to = {};
    ASSERT_TRUE(GetCommTimeouts(w.hPager, &to));
    EXPECT_EQ(250u, to.ReadIntervalTimeout);
    EXPECT_EQ(0u, to.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(1000u, to.ReadTotalTimeoutConstant);
    EXPECT_EQ(0u, to.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(0u, to.WriteTotalTimeoutConstant);
    DWORD dwMask = 0;
    ASSERT_TRUE(GetCommMask(w.hPager, &dwMask));
    EXPECT_EQ((DWORD)EV_ERR, dwMask);
}

// A failing comm function ends the page with its error.
TEST_F(PagerTest, NotACommHandle) {
    HANDLE hEvent = CreateEvent(NULL, TRUE, FALSE, NULL);
    ASSERT_NE((HANDLE)NULL, hEvent);
    const size_t nTrace = TraceSize();
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, m_pager.PagerSendTAP(hEvent, "5553000", "1", "A"));
    const std::string trace = TraceSince(nTrace);
    EXPECT_TRUE(InOrder(trace, {"GetCommState( m_hComm, & dcb )", "CPager::PagerSendTAP() : FAILED dwError = 0x6",
                                "CPager::PagerDrop()", "CPager::PagerDrop() : FAILED dwError = 0x6"}))
        << trace;
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, m_pager.PagerSendDirect(hEvent, "5554000", "1"));
    EXPECT_EQ((std::vector<int>{0, 0}), m_pager.Statuses());
    CloseHandle(hEvent);
}

// Bad input is refused before the port is touched: not even the hang-up goes.
TEST_F(PagerTest, BadInputWritesNothing) {
    struct Case {
        const char* name;
        const char* number;
        const char* pagerId;  // NULL: a direct page
    } const cases[] = {
        {"a line feed in the pager id", "5553000", "12\n34"},
        {"an ESC in the pager id", "5553000", "12\x1B" "34"},
        {"an empty pager id", "5553000", ""},
        {"a CR in the number", "5553000\rATH1", "1234"},
        {"a ';' in the number", "555;ATDT999", "1234"},
        {"a letter in the number", "555x", "1234"},
        {"an empty number", "", "1234"},
        {"61 characters of number", "5555555555555555555555555555555555555555555555555555555555555", "1234"},
        {"a CR in a direct page's number", "5554000\r", NULL},
    };
    Wiring w;
    ASSERT_TRUE(w.modem);
    ScriptedModem& modem = *w.modem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD dw = c.pagerId ? m_pager.PagerSendTAP(w.hPager, c.number, c.pagerId, "hello")
                                   : m_pager.PagerSendDirect(w.hPager, c.number, "123");
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, dw);
    }
    modem.Stop();
    EXPECT_EQ("", modem.Received());
    EXPECT_TRUE(m_pager.Statuses().empty());
}

TEST_F(PagerTest, DirectPageKeysEachDigitAndPausesAtTheComma) {
    Wiring w;
    ASSERT_TRUE(w.modem);
    ScriptedModem& modem = *w.modem;
    ASSERT_EQ(0u, m_pager.PagerSendDirect(w.hPager, "5554000", "555,1234#"));
    modem.Stop();

    const std::vector<CommandSeen> commands = modem.Commands();
    const std::vector<std::string> expected = {"V1",        "D5554000;", "X3DT5;", "X3DT5;", "X3DT5;", "X3DT1;",
                                               "X3DT2;",    "X3DT3;",    "X3DT4;", "X3DT#;", "H0"};
    ASSERT_EQ(expected, Lines(commands));
    // The digits start 5 s after the dial's OK; the comma is one pause of a
    // second, and nothing else waits.
    EXPECT_GE(commands[2].ms - commands[1].ms, 5000u);
    for (size_t i = 3; i < 10; ++i) {
        SCOPED_TRACE(commands[i].line);
        if (i == 5)
            EXPECT_GE(commands[i].ms - commands[i - 1].ms, 1000u);
        else
            EXPECT_LT(commands[i].ms - commands[i - 1].ms, 1000u);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2}), m_pager.Statuses());
}

TEST_F(PagerTest, DirectPageSkipsWhatIsNoDigit) {
    Wiring w;
    ASSERT_TRUE(w.modem);
    ScriptedModem& modem = *w.modem;
    ASSERT_EQ(0u, m_pager.PagerSendDirect(w.hPager, "5554000", "9 x*-"));
    modem.Stop();
    const std::vector<std::string> expected = {"V1", "D5554000;", "X3DT9;", "X3DT*;", "H0"};
    EXPECT_EQ(expected, Lines(modem.Commands()));
}

TEST_F(PagerTest, AbortFromAnotherThread) {
    struct Case {
        const char* name;
        bool tap;
        const char* dial;  // the command after which the abort comes
    } const cases[] = {
        {"TAP, while the dial goes unanswered", true, "D5553000"},
        {"direct, while the voice call is dialled", false, "D5554000;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceScript silent;
        silent.silentDial = true;
        Wiring w(silent);
        ASSERT_TRUE(w.modem);
        ScriptedModem& modem = *w.modem;
        TestPager pager;
        DWORD dwResult = 0;
        std::thread sender([&] {
            dwResult = c.tap ? pager.PagerSendTAP(w.hPager, "5553000", "1", "A")
                             : pager.PagerSendDirect(w.hPager, "5554000", "123");
        });
        for (int i = 0; i < 2000 && !modem.SawCommand(c.dial); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(modem.SawCommand(c.dial));
        pager.Abort();
        sender.join();
        modem.Stop();
        EXPECT_EQ((DWORD)ERROR_CANCELLED, dwResult);
        // No digit is keyed, and the modem is still hung up.
        EXPECT_FALSE(modem.SawCommand("X3DT"));
        ASSERT_FALSE(modem.Commands().empty());
        EXPECT_EQ("H0", modem.Commands().back().line);
        EXPECT_EQ((std::vector<int>{0}), pager.Statuses());
    }
}

TEST_F(PagerTest, CleanText) {
    CString str = "a\rb\nc\x1B" "d\x02\x03\x1F\x17\x04\x1A\x11\x13\xC3\xA9z~\x01\t";
    CPager::PagerCleanText(str, FALSE);
    EXPECT_EQ(CString("a b c d" + std::string(10, ' ') + "z~\x01\t"), str);
    CString strOk = "0123 ABC~";
    EXPECT_NO_THROW(CPager::PagerCleanText(strOk, TRUE));
    CString strBad = "12\n";
    try {
        CPager::PagerCleanText(strBad, TRUE);
        ADD_FAILURE() << "no throw";
    } catch (DWORD dw) {
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, dw);
    }
}

}  // namespace

int main(int argc, char** argv) { return attntest::RunTracedTests(argc, argv); }
