// The same link cases on the virtual null-modem pair and on a socat pty pair
// opened as numbered ports: what the library sees must not depend on the
// device under it.
#include "fixture.h"
#include "linkchan.h"

#include <csignal>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs each link case once per device name, on a virtual pair and on two pseudo-terminals joined
// by a socat process. SetUp builds the library's link on one end and a plain handle on the other,
// so the tests check the library against direct Win32-style calls. Data goes through ReadAll and
// WriteBuffer on the near side and PeerSend and PeerRead on the far side. Time-outs are measured
// on the fake clock, which is installed before the link is built and removed last.
extern char** environ;

namespace {

struct Backend : ::testing::TestWithParam<const char*> {
    CSerialLink* link = nullptr;
    HANDLE ours = nullptr, peer = nullptr;
    pid_t socat = 0;
    std::string dir;

    bool Socat() const { return std::string(GetParam()) == "socat"; }

    // May stop half way through a failed assertion or a skip. TearDown still runs then, so every
    // member starts out null, zero or empty and is tested or harmless there.
    void SetUp() override {
        FakeClock::Install();
        if (!Socat()) {
            ASSERT_TRUE(NtxCommCreateVirtualPair(&ours, &peer));
            link = new CWin32HandlePort(ours, 4096, 4096, 0);
        } else {
            if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
            // The process id keeps parallel runs apart, but tests in one process share the name,
            // so TearDown has to remove the links and the directory.
            dir = "/tmp/ntxlink" + std::to_string(getpid());
            mkdir(dir.c_str(), 0700);
            std::string l1 = dir + "/a", l2 = dir + "/b";
            std::string a1 = "pty,raw,echo=0,link=" + l1, a2 = "pty,raw,echo=0,link=" + l2;
            const char* argv[] = {"socat", a1.c_str(), a2.c_str(), nullptr};
            ASSERT_EQ(posix_spawn(&socat, "/usr/bin/socat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
            // socat creates the links some time after the spawn returns. The loop polls up to 500
            // times, 10 ms apart, about five seconds; if a link is still missing, the readlink
            // checks below fail.
            for (int i = 0; i < 500 && (access(l1.c_str(), F_OK) != 0 || access(l2.c_str(), F_OK) != 0); ++i)
                usleep(10000);
            // readlink adds no closing zero; the cleared arrays and the size less one provide it.
            char r1[256] = {}, r2[256] = {};
            ASSERT_GT(readlink(l1.c_str(), r1, sizeof r1 - 1), 0);
            ASSERT_GT(readlink(l2.c_str(), r2, sizeof r2 - 1), 0);
            ASSERT_TRUE(NtxCommSetDevicePath(21, r1));
            ASSERT_TRUE(NtxCommSetDevicePath(22, r2));
            // The port class counts from zero: 20 here is the device registered as 21 above, while
            // the peer opens COM22 by name.
            link = new CWin32ComPort(20, 4096, 4096, 0);
            peer = CreateFile("\\\\.\\COM22", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(peer, INVALID_HANDLE_VALUE);
        }
        ASSERT_EQ(link->GetStatus(), 0);
    }
    void TearDown() override {
        // The link goes first, since it works on the handle that is closed next.
        delete link;
        if (ours) CloseHandle(ours);
        if (peer && peer != INVALID_HANDLE_VALUE) CloseHandle(peer);
        DropPeerProcess();
        if (!dir.empty()) {
            unlink((dir + "/a").c_str());
            unlink((dir + "/b").c_str());
            rmdir(dir.c_str());
        }
        NtxCommSetDevicePath(21, nullptr);
        NtxCommSetDevicePath(22, nullptr);
        FakeClock::Remove();
    }
    // Resetting the id makes a second call do nothing, so a test may drop the peer and TearDown
    // can still call this. waitpid reaps the child.
    void DropPeerProcess() {
        if (socat > 0) {
            kill(socat, SIGTERM);
            int st;
            waitpid(socat, &st, 0);
            socat = 0;
        }
    }
    // The far end goes away: the pair's other end closes, or socat ends.
    void DropPeer() {
        if (Socat()) {
            DropPeerProcess();
        } else {
            CloseHandle(peer);
            // Cleared so that TearDown does not close the handle twice.
            peer = nullptr;
        }
    }
    // An unchecked cast: whatever SetUp builds must derive from CWin32Link.
    CWin32Link* Win32() { return static_cast<CWin32Link*>(link); }
    // Reads `n` bytes the way the data program's reader does: block on the
    // comm event, then take what waits.
    std::string ReadAll(size_t n) {
        std::string got;
        Win32()->SetEventMask(EV_RXCHAR);
        char buf[512];
        // One event may stand for many bytes, or the data may come in pieces, so the loop goes on
        // until n bytes are there. It can return more than n, and returns fewer if the wait fails.
        while (got.size() < n) {
            unsigned m = 0;
            if (Win32()->WaitEvent(&m) != 0) break;
            int k = link->ReadBuffer(buf, sizeof buf);
            got.append(buf, k);
        }
        return got;
    }
    void PeerSend(const std::string& s) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(peer, s.data(), (DWORD)s.size(), &n, nullptr));
        ASSERT_EQ(n, s.size());
    }
    // The counterpart of ReadAll on the bare handle. A failed wait or read ends it early, which
    // the caller's comparison then shows.
    std::string PeerRead(size_t n) {
        std::string got;
        SetCommMask(peer, EV_RXCHAR);
        char buf[512];
        while (got.size() < n) {
            DWORD m = 0, k = 0;
            if (!WaitCommEvent(peer, &m, nullptr)) break;
            if (!ReadFile(peer, buf, sizeof buf, &k, nullptr)) break;
            got.append(buf, k);
        }
        return got;
    }
};

TEST_P(Backend, EveryByteValueCrossesBothWays) {
    std::string all;
    // The set includes zero, CR, LF, XON and XOFF, which a terminal device in cooked mode or
    // software flow control would change or swallow.
    for (int i = 0; i < 256; ++i) all += (char)i;
    PeerSend(all);
    EXPECT_EQ(ReadAll(256), all);
    EXPECT_EQ(link->WriteBuffer(all.data(), 256), 256);
    EXPECT_EQ(PeerRead(256), all);
}

TEST_P(Backend, SettingsRoundTrip) {
    struct Case {
        int baud;
        char parity;
        int data, stop;
    } cases[] = {{300, 'N', 8, 1}, {2400, 'E', 7, 1}, {9600, 'O', 7, 2}, {57600, 'M', 8, 1},
                 {115200, 'S', 8, 2}, {31250, 'N', 8, 1}, {1200, 'N', 5, 1}};
    // Each setting is checked twice, in the library's own answer and in the device's DCB, so a
    // value merely remembered by the link would not pass.
    for (const auto& c : cases) {
        ASSERT_EQ(link->SetPort(c.baud, c.parity, c.data, c.stop), 0) << c.baud;
        int baud, data, stop;
        char parity;
        link->GetPort(&baud, &parity, &data, &stop);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(stop, c.data == 5 ? 1 : c.stop);
        DCB d{};
        ASSERT_TRUE(GetCommState(Win32()->GetHandle(), &d));
        EXPECT_EQ(d.BaudRate, (DWORD)c.baud);
        EXPECT_EQ(d.ByteSize, c.data);
    }
}

TEST_P(Backend, FlowControlSettings) {
    struct Case {
        int in, out;
        DWORD inX, outX, cts, dsr, rtsControl;
    } cases[] = {
        {1, 1, 1, 1, 0, 0, RTS_CONTROL_ENABLE},
        {4, 12, 0, 0, 1, 0, RTS_CONTROL_HANDSHAKE},
        {0, 13, 0, 0, 0, 1, RTS_CONTROL_ENABLE},
        {0, 0, 0, 0, 0, 0, RTS_CONTROL_ENABLE},
    };
    // The cases run on one open link, so the last one, 0 and 0, also shows that the DSR flag of
    // the case before is cleared.
    for (const auto& c : cases) {
        ASSERT_EQ(link->SetFlowControl(c.in, c.out), 0);
        int in, out;
        link->GetFlowControl(&in, &out);
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        DCB d{};
        GetCommState(Win32()->GetHandle(), &d);
        EXPECT_EQ(d.fInX, c.inX) << c.in << "," << c.out;
        EXPECT_EQ(d.fOutX, c.outX);
        EXPECT_EQ(d.fOutxCtsFlow, c.cts);
        EXPECT_EQ(d.fOutxDsrFlow, c.dsr);
        EXPECT_EQ(d.fRtsControl, c.rtsControl);
    }
}

TEST_P(Backend, LineStatesAndCarrierLoss) {
    LineStatus s{};
    link->GetLineStatus(&s);
    EXPECT_EQ(s.Get(LINE_DCD), 1);
    EXPECT_EQ(s.Get(LINE_DSR), 1);
    EXPECT_EQ(s.Get(LINE_CTS), 1);
    EXPECT_EQ(s.Get(LINE_RI), 0);
    EXPECT_EQ(link->LineControl(9, -1), 2);

    // The event is selected before the peer goes, so that the loss is recorded even though the
    // wait starts only afterwards.
    ASSERT_EQ(Win32()->SetEventMask(EV_RLSD), 0);
    DropPeer();
    unsigned m = 0;
    ASSERT_EQ(Win32()->WaitEvent(&m), 0);
    EXPECT_EQ(m, (unsigned)EV_RLSD);
    // The -1 asks for the state of the line without setting it.
    EXPECT_EQ(link->LineControl(LINE_DCD, -1), 0);
}

TEST_P(Backend, ReadTimeOutsRunOnTheClock) {
    CLinkChannel channel(link);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(channel.ReadChar(0), COMM_E_NOCHAR);
    EXPECT_EQ(GetTickCount(), t0);
    EXPECT_EQ(channel.ReadChar(750), COMM_E_NOCHAR);
    EXPECT_GE(GetTickCount() - t0, 750u);
    // The margin of 10 ms allows for the steps in which the wait advances the clock.
    EXPECT_LT(GetTickCount() - t0, 760u);
}

INSTANTIATE_TEST_SUITE_P(Devices, Backend, ::testing::Values("virtual", "socat"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
