// The client of the modem emulator's virtual ports against a scripted modem
// in the test: what the first message decides, the line reports as
// GetCommModemStatus sees them, what the client tells the modem, and a
// modem that goes away.
#include "ntx_comm.h"
#include "ntx_modem_port.h"
#include "ntx_roots.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace mp = ntx::modemport;

// The modem's side of one port: a listening socket; each client is
// accepted and handed to the test's script.
class ScriptedModem {
public:
    explicit ScriptedModem(const std::string& name) : path_(mp::SocketPath(name)) {
        ntx::MakeDirs(mp::SocketFolder(), 0770);
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        ::unlink(path_.c_str());
        EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, ::listen(listen_, 4));
    }
    ~ScriptedModem() {
        if (client >= 0) ::close(client);
        ::close(listen_);
        ::unlink(path_.c_str());
    }
    // Opens the port on another thread while `script` serves the client here.
    HANDLE Open(const std::function<void()>& script) {
        HANDLE h = INVALID_HANDLE_VALUE;
        DWORD error = 0;
        std::thread opener([&] {
            h = CreateFile("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            error = GetLastError();
        });
        client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        script();
        opener.join();
        SetLastError(error);
        return h;
    }
    void Send(uint8_t type, uint8_t a = 0, int fd = -1) {
        mp::Message m{type, a, 0, 0, 115200};
        struct iovec iov = {&m, sizeof m};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
        }
        ASSERT_EQ(::sendmsg(client, &msg, MSG_NOSIGNAL), (ssize_t)sizeof m);
    }
    void SendBytes(const void* data, size_t n) { ASSERT_EQ(::send(client, data, n, MSG_NOSIGNAL), (ssize_t)n); }
    // The next message from the client (type 0 when it has closed).
    mp::Message Receive() {
        mp::Message m{};
        struct pollfd p = {client, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return m;
        if (::recv(client, &m, sizeof m, 0) != (ssize_t)sizeof m) m = {};
        return m;
    }
    // A pty pair: the master stays here, the slave goes to the client.
    void Pty() {
        ASSERT_EQ(0, ::openpty(&master, &slave, nullptr, nullptr, nullptr));
        struct termios t;
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }

    int client = -1, master = -1, slave = -1;

private:
    std::string path_;
    int listen_ = -1;
};

class ModemPortClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NtxCommSetDevicePath(9, "ntxmodem:port9")); }
    void TearDown() override {
        NtxCommSetDevicePath(9, nullptr);
        for (int fd : {modem.master, modem.slave})
            if (fd >= 0) ::close(fd);
    }
    ScriptedModem modem{"port9"};
};

TEST_F(ModemPortClient, TheFirstMessageDecidesTheOpen) {
    struct {
        const char* name;
        std::function<void(ScriptedModem&)> script;
        DWORD error;
    } cases[] = {
        {"refused", [](ScriptedModem& m) { m.Send(mp::kRefused); }, ERROR_ACCESS_DENIED},
        {"hello without a descriptor", [](ScriptedModem& m) { m.Send(mp::kHello, MS_CTS_ON); }, ERROR_FILE_NOT_FOUND},
        {"a short packet", [](ScriptedModem& m) { m.SendBytes("\x01\x30", 2); }, ERROR_FILE_NOT_FOUND},
        {"a status first", [](ScriptedModem& m) { m.Send(mp::kStatus, MS_CTS_ON); }, ERROR_FILE_NOT_FOUND},
        {"gone at once", [](ScriptedModem& m) { ::close(m.client); m.client = -1; }, ERROR_FILE_NOT_FOUND},
        // A descriptor that is no terminal is not a port.
        {"hello with a pipe", [](ScriptedModem& m) {
             int p[2];
             ASSERT_EQ(0, ::pipe(p));
             m.Send(mp::kHello, MS_CTS_ON, p[0]);
             ::close(p[0]);
             ::close(p[1]);
         }, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        HANDLE h = modem.Open([&] { c.script(modem); });
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        if (modem.client >= 0) ::close(modem.client);
        modem.client = -1;
    }
    // No modem at all.
    ASSERT_TRUE(NtxCommSetDevicePath(9, "ntxmodem:nobody"));
    EXPECT_EQ(CreateFile("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(ModemPortClient, ReportsBecomeTheLinesAndTheClientTellsTheModemItsOwn) {
    modem.Pty();
    HANDLE h = modem.Open([&] { modem.Send(mp::kHello, MS_CTS_ON | MS_DSR_ON, modem.slave); });
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD lines = 0;
    ASSERT_TRUE(GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, (DWORD)(MS_CTS_ON | MS_DSR_ON));

    // Every report that has come counts; the last one holds.
    modem.Send(mp::kStatus, MS_CTS_ON | MS_DSR_ON | MS_RING_ON);
    modem.Send(mp::kStatus, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    ASSERT_TRUE(GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, (DWORD)(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON));

    // The bytes go through the pty.
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hi", 2, &n, nullptr));
    char buf[4] = {};
    struct pollfd p = {modem.master, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 5000));
    EXPECT_EQ(2, ::read(modem.master, buf, sizeof buf));
    EXPECT_STREQ(buf, "hi");

    // DTR, RTS and break reach the modem in order.
    ASSERT_TRUE(EscapeCommFunction(h, CLRDTR));
    mp::Message m = modem.Receive();
    EXPECT_EQ(m.type, mp::kLines);
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, 1);
    ASSERT_TRUE(EscapeCommFunction(h, CLRRTS));
    m = modem.Receive();
    EXPECT_EQ(m.type, mp::kLines);
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, 0);
    ASSERT_TRUE(SetCommBreak(h));
    m = modem.Receive();
    EXPECT_EQ(m.type, mp::kBreak);
    EXPECT_EQ(m.a, 1);

    // Closing the handle says so.
    ASSERT_TRUE(CloseHandle(h));
    m = modem.Receive();
    EXPECT_EQ(m.type, mp::kClose);
    EXPECT_EQ(modem.Receive().type, 0);  // and the socket is closed
}

TEST_F(ModemPortClient, AModemThatGoesAwayLeavesEveryLineOff) {
    modem.Pty();
    HANDLE h = modem.Open([&] { modem.Send(mp::kHello, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, modem.slave); });
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    ::close(modem.client);
    modem.client = -1;
    DWORD lines = 1;
    ASSERT_TRUE(GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, 0u);
    // The line functions still answer; nothing is there to hear them.
    EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
    EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
