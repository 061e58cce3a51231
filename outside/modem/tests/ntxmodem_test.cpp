// ntxmodem as a program on its virtual ports, seen through the comm
// functions and the comm library: one client per port, the modem's lines
// pushed to GetCommModemStatus and WaitCommEvent, closing the last handle
// hanging up, the dial outcomes, the comm library's modem class over the
// echo peer, and a Zmodem transfer from lrzsz's sz at the far end of a call.
#include "comlink.h"
#include "linkchan.h"
#include "modem.h"
#include "ntx_comm.h"
#include "ntx_modem_port.h"
#include "ntx_win32.h"
#include "zmodem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kComPort = 3;  // "\\.\COM3", index 2 of the comm library
const char kComName[] = "\\\\.\\COM3";
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The emulator with its ports, stopped with the object.
class ModemProgram {
public:
    ~ModemProgram() { Stop(); }

    bool Start(const std::vector<std::string>& ports, const std::vector<std::string>& rest) {
        std::vector<std::string> args = {Env("NTX_BIN_DIR") + "/ntxmodem"};
        for (const auto& p : ports) {
            args.push_back("--port");
            args.push_back(p);
        }
        args.insert(args.end(), rest.begin(), rest.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        // Each socket appears once it listens.
        for (const auto& p : ports) {
            struct stat st;
            bool there = false;
            for (int i = 0; i < 1000 && !there; ++i) {
                there = ::stat(ntx::modemport::SocketPath(p).c_str(), &st) == 0;
                if (!there) Pause(10);
            }
            if (!there) return false;
        }
        return true;
    }
    // The exit code after SIGTERM.
    int Stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

HANDLE OpenCom() {
    return CreateFile(kComName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Opens the port once the modem has let its previous client go.
HANDLE OpenComAgain() {
    for (int i = 0; i < 500; ++i) {
        HANDLE h = OpenCom();
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return h;
        Pause(10);
    }
    return INVALID_HANDLE_VALUE;
}

DWORD Lines(HANDLE h) {
    DWORD s = 0;
    EXPECT_TRUE(GetCommModemStatus(h, &s));
    return s;
}

bool WaitLines(HANDLE h, DWORD mask, DWORD want) {
    for (int i = 0; i < 1000; ++i) {
        if ((Lines(h) & mask) == want) return true;
        Pause(10);
    }
    return false;
}

void Send(HANDLE h, const std::string& s) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, s.data(), (DWORD)s.size(), &n, nullptr));
    ASSERT_EQ(n, s.size());
}

// Everything read until `text` has come (or ten seconds have passed).
std::string ReadUntil(HANDLE h, const std::string& text) {
    std::string got;
    for (int i = 0; i < 1000 && got.find(text) == std::string::npos; ++i) {
        char buf[512];
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) break;
        got.append(buf, n);
        if (n == 0) Pause(10);
    }
    return got;
}

// Sends a command line and expects its whole answer (echo off).
void Command(HANDLE h, const std::string& line, const std::string& answer) {
    Send(h, line);
    EXPECT_EQ(answer, ReadUntil(h, answer)) << line;
}

class NtxModemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NtxCommSetDevicePath(kComPort, "ntxmodem:line1")); }
    void TearDown() override { NtxCommSetDevicePath(kComPort, nullptr); }

    ModemProgram modem;
    std::string root = Env("NTX_ROOT");
};

// ---- the virtual port ----

TEST_F(NtxModemTest, APortServesOneClientAtATime) {
    ASSERT_TRUE(modem.Start({"line1", "line2"}, {"--peer", "echo"}));
    HANDLE first = OpenCom();
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();

    // A second client is refused: the comm function says 5, the comm
    // library "in use".
    EXPECT_EQ(OpenCom(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    {
        CWin32ComPort link(kComPort - 1, 4096, 4096, 0);
        EXPECT_EQ(link.GetStatus(), COMM_E_INUSE);
    }
    // The other port of the same modem is free.
    ASSERT_TRUE(NtxCommSetDevicePath(kComPort + 1, "ntxmodem:line2"));
    HANDLE other = CreateFile("\\\\.\\COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

    // Once the first client has gone the port takes the next.
    ASSERT_TRUE(CloseHandle(first));
    HANDLE again = OpenComAgain();
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);

    // A port nobody serves is missing; names that are no port names are refused.
    ASSERT_TRUE(NtxCommSetDevicePath(kComPort + 1, "ntxmodem:nobody"));
    EXPECT_EQ(CreateFile("\\\\.\\COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    for (const char* bad : {"ntxmodem:", "ntxmodem:../run/x", "ntxmodem:a/b", "ntxmodem:.hidden"}) {
        EXPECT_FALSE(NtxCommSetDevicePath(kComPort + 1, bad)) << bad;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << bad;
    }
    NtxCommSetDevicePath(kComPort + 1, nullptr);
    // The socket is the suite's only.
    struct stat st;
    ASSERT_EQ(0, ::stat(ntx::modemport::SocketPath("line1").c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(0, modem.Stop());
    EXPECT_NE(0, ::stat(ntx::modemport::SocketPath("line1").c_str(), &st));
}

TEST_F(NtxModemTest, TheModemsLinesReachModemStatusAndWakeWaitCommEvent) {
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "echo"}));
    HANDLE h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Lines(h), (DWORD)(MS_CTS_ON | MS_DSR_ON));
    Send(h, "ATE0\r");
    EXPECT_NE(std::string::npos, ReadUntil(h, kOk).find(kOk));

    // A reader waits for a carrier change; "DCD always on" wakes it.
    ASSERT_TRUE(SetCommMask(h, EV_RLSD));
    std::atomic<bool> woke{false};
    DWORD events = 0;
    std::thread reader([&] {
        WaitCommEvent(h, &events, nullptr);
        woke = true;
    });
    Command(h, "AT&C0\r", kOk);
    for (int i = 0; i < 1000 && !woke; ++i) Pause(10);
    if (!woke) SetCommMask(h, 0);  // releases the reader
    reader.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(events, (DWORD)EV_RLSD);
    EXPECT_TRUE(Lines(h) & MS_RLSD_ON);

    // The lines change before the result that reports them.
    Command(h, "AT&C1\r", kOk);
    EXPECT_EQ(Lines(h), (DWORD)(MS_CTS_ON | MS_DSR_ON));
    Command(h, "ATD5551234\r", "\r\nCONNECT 33600\r\n");
    EXPECT_EQ(Lines(h), (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));
    Send(h, "echo me\r\n");
    EXPECT_EQ("echo me\r\n", ReadUntil(h, "echo me\r\n"));

    // DTR dropped (&D2): the modem hangs up; raised again, it takes commands.
    ASSERT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_TRUE(WaitLines(h, MS_RLSD_ON, 0));
    ASSERT_TRUE(EscapeCommFunction(h, SETDTR));
    Command(h, "AT\r", kOk);
    CloseHandle(h);
}

TEST_F(NtxModemTest, ClosingTheLastHandleHangsUpAndTheNextClientGetsAFreshModem) {
    const std::string log = root + "/peer.log";
    ::unlink(log.c_str());
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "exec", Env("NTX_BIN_DIR") + "/ntxmodem_peer_probe", log}));
    HANDLE h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Command(h, "ATE0\r", "ATE0\r" + kOk);
    Command(h, "ATD5551234\r", "\r\nCONNECT 33600\r\n");
    Send(h, "through the peer");
    EXPECT_EQ("through the peer", ReadUntil(h, "through the peer"));
    EXPECT_EQ("call\n", ReadText(log));
    ASSERT_TRUE(CloseHandle(h));
    for (int i = 0; i < 1000 && ReadText(log) != "call\nhangup\n"; ++i) Pause(10);
    EXPECT_EQ("call\nhangup\n", ReadText(log));

    // Factory settings again: echo on, no carrier.
    h = OpenComAgain();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Lines(h), (DWORD)(MS_CTS_ON | MS_DSR_ON));
    Command(h, "AT\r", "AT\r" + kOk);
    CloseHandle(h);
}

TEST_F(NtxModemTest, DialOutcomesAndARefusedDialString) {
    const std::string log = root + "/dial-peer.log";
    ::unlink(log.c_str());
    ASSERT_TRUE(modem.Start({"line1"}, {"--busy", "555-0000", "--noanswer", "5559999", "--peer", "exec",
                                        Env("NTX_BIN_DIR") + "/ntxmodem_peer_probe", log}));
    HANDLE h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Command(h, "ATE0\r", "ATE0\r" + kOk);
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"ATDT5550000\r", "\r\nBUSY\r\n"},
        {"ATD5559999\r", "\r\nNO CARRIER\r\n"},
        {"ATX0D5550000\r", "\r\nNO CARRIER\r\n"},  // X0 reports busy as no carrier
        {"ATX4D5551234;\r", kOk},                 // a voice dial: OK once dialled
        {"ATH\r", kOk},
        {"ATD555&1\r", kError},                   // only dial characters: nothing dialled
        {"ATD5551234X\r", kError},
    };
    for (const auto& c : cases) {
        Command(h, c.line, c.answer);
        EXPECT_EQ("", ReadText(log)) << c.line;
    }
    // No data call reached the far end's program.
    EXPECT_EQ("", ReadText(log));
    CloseHandle(h);
}

TEST_F(NtxModemTest, TheRegistrysPortValueNamesTheVirtualPort) {
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "echo"}));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Ports", 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char value[] = "ntxmodem:line1";
    ASSERT_EQ(RegSetValueEx(key, "COM7", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value), ERROR_SUCCESS);
    RegCloseKey(key);
    char path[64] = {};
    ASSERT_TRUE(NtxCommGetDevicePath(7, path, sizeof path));
    EXPECT_STREQ(path, value);
    HANDLE h = CreateFile("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Command(h, "AT\r", "AT\r" + kOk);
    CloseHandle(h);
}

TEST_F(NtxModemTest, AFarEndProgramThatCannotStartIsNoCarrier) {
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "exec", root + "/no-such-program"}));
    HANDLE h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Command(h, "ATE0\r", "ATE0\r" + kOk);
    Command(h, "ATD5551234\r", "\r\nNO CARRIER\r\n");
    EXPECT_EQ(Lines(h), (DWORD)(MS_CTS_ON | MS_DSR_ON));
    // The modem goes on.
    Command(h, "AT\r", kOk);
    CloseHandle(h);
}

// ---- the comm library's modem class on the port ----

struct ComModeTest : NtxModemTest {
    CWin32ComPort* link = nullptr;
    CLinkChannel* channel = nullptr;
    CModem cmodem;

    void Open() {
        link = new CWin32ComPort(kComPort - 1, 32768, 32768, 0);
        ASSERT_EQ(link->GetStatus(), 0);
        channel = new CLinkChannel(link);
    }
    void TearDown() override {
        delete channel;
        delete link;
        NtxModemTest::TearDown();
    }
    int Dcd() {
        CLineControl lines(channel);
        return lines.GetDcd();
    }
    // Reads result lines until one starts with `word` (ten seconds at most).
    std::string ResultStartingWith(const std::string& word) {
        char line[256];
        std::string seen;
        for (int tries = 0; tries < 100; ++tries) {
            int left = cmodem.ReadResponseLine(line, sizeof line, 100);
            if (left < 0) break;
            if (line[0]) seen += std::string(line) + "|";
            if (std::string(line).rfind(word, 0) == 0) return line;
        }
        return "(none: " + seen + ")";
    }
};

TEST_F(ComModeTest, TheModemClassAttachesDialsQueriesAndHangsUp) {
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "echo"}));
    Open();
    // The emulator echoes commands (E1 after its reset), and Attach sees it.
    ASSERT_EQ(cmodem.Attach(channel, &g_DefaultModem), 0);
    EXPECT_EQ(cmodem.GetEcho(), 1);
    // The init line's OK (Attach reads only the echo) is in before the query
    // purges what has come.
    EXPECT_EQ(ResultStartingWith("OK"), "OK");
    // The register's value without the echo in front.
    const char* s7 = cmodem.QueryRegister(7);
    ASSERT_NE(s7, nullptr);
    EXPECT_EQ(std::string(s7).substr(0, 3), "050") << s7;

    ASSERT_EQ(cmodem.Dial("5551234"), 0);
    EXPECT_EQ(ResultStartingWith("CONNECT"), "CONNECT 33600");
    EXPECT_EQ(Dcd(), 1);
    ASSERT_GE(channel->WriteString("online", 0), 0);
    // The result line's LF is still waiting before the echoed bytes.
    char back[16] = {};
    EXPECT_EQ(channel->ReadBuffer(back, 7, 5000), 7);
    EXPECT_STREQ(back, "\nonline");

    // "+++" between its guard pauses escapes, ATH0 hangs up, and the carrier
    // is gone when the class looks 100 ms later.
    EXPECT_EQ(cmodem.HangUp(), 0);
    EXPECT_EQ(Dcd(), 0);
}

TEST_F(ComModeTest, ZmodemFromSzAtTheFarEndOfACall) {
    if (::access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz (sz) is not installed";
    const std::string src = root + "/outgoing", dst = root + "/incoming";
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dst);
    ASSERT_EQ(0, ::mkdir(src.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(dst.c_str(), 0755));
    std::string data(150000, '\0');
    std::mt19937 rng(11);
    for (auto& c : data) c = (char)(rng() & 0xFF);
    {
        std::ofstream out(src + "/report.bin", std::ios::binary);
        out.write(data.data(), (std::streamsize)data.size());
    }
    ASSERT_TRUE(modem.Start({"line1"}, {"--peer", "exec", "/usr/bin/sz", "-q", src + "/report.bin"}));
    Open();
    ASSERT_EQ(cmodem.Attach(channel, &g_DefaultModem), 0);
    ASSERT_EQ(cmodem.Dial("5551234"), 0);
    ASSERT_EQ(ResultStartingWith("CONNECT"), "CONNECT 33600");

    CTransferStatus status;
    CZmodem z(channel, &status);
    EXPECT_EQ(z.Receive(dst.c_str()), 0);
    EXPECT_TRUE(ReadText(dst + "/report.bin") == data) << ReadText(dst + "/report.bin").size() << " bytes";
    // sz ends after the session: the far end has gone, and so has the carrier.
    int dcd = 1;
    for (int i = 0; i < 1000 && (dcd = Dcd()) != 0; ++i) Pause(10);
    EXPECT_EQ(dcd, 0);
}

}  // namespace
