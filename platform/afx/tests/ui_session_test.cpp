// The session-wide lookup: a window of another process of this user found
// by class and title, read, shown and posted to through its proxy; stale
// sockets of dead processes removed.
#include <afxtest.h>

#include <ntx_process_ext.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string SessionDir() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return std::string(getenv("NTX_USER_ROOT")) + "/run/session-" + host;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
    }
};

TEST_F(SessionTest, WindowOfAnotherProcessIsFoundAndActedOn) {
    std::string record = std::string(getenv("NTX_USER_ROOT")) + "/probe.txt";
    std::string probe = std::string(getenv("NTX_BIN_DIR")) + "/afx_findwin_probe";
    // A socket left by a process that died: refused connections remove it.
    std::string stale = SessionDir() + "/999999.sock";
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", stale.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(NtxCreateProcessArgv(probe, {probe, record}, 0, std::string(), SW_SHOW, &pi));
    // Wait for the probe to say its window is up (bounded by the probe's own
    // start, not by a time limit of the test).
    for (int i = 0; i < 400 && ReadFile(record).find("ready") == std::string::npos; ++i) {
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 25), static_cast<DWORD>(WAIT_TIMEOUT)) << "the probe ended early";
    }
    ASSERT_NE(ReadFile(record).find("ready"), std::string::npos);

    HWND h = FindWindow("ntxdialerwc", NULL);  // class without case, any title
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindow("NTXDialerWC", "dialer"), h);
    EXPECT_EQ(FindWindow("NTXDialerWC", "Other"), nullptr);
    EXPECT_EQ(access(stale.c_str(), F_OK), -1);

    char buf[64];
    ASSERT_GT(GetClassName(h, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "NTXDialerWC");
    ASSERT_GT(GetWindowText(h, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Dialer");
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));  // was visible
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(SetForegroundWindow(h));

    DWORD_PTR result = 0;
    EXPECT_TRUE(NtxSendMessageToProxy(h, WM_APP + 8, 41, 0, 5000, &result));
    EXPECT_EQ(result, 42u);
    EXPECT_TRUE(PostMessage(h, WM_APP + 7, 1234, 0));
    // Only private messages, close and commands cross: the rest is refused.
    EXPECT_FALSE(PostMessage(h, WM_SETTEXT, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
    EXPECT_TRUE(PostMessage(h, WM_CLOSE, 0, 0));

    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_NE(ReadFile(record).find("1234\n"), std::string::npos);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Gone with its process.
    EXPECT_EQ(FindWindow("NTXDialerWC", NULL), nullptr);
}

}  // namespace
