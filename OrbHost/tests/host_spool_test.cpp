// The host as a program with a stand-in attendant and phone program: notices
// after each change, a notified program that is killed or hangs, and the job
// queue rebuilt after a restart and after a kill.
#include "host_process.h"

#include <NTXLink.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hosttest;

namespace {

class SpoolProgramTest : public ::testing::Test {
protected:
    HostProgram host;
    CHost* link = nullptr;
    CHostReg* reg = nullptr;
    pid_t standin = -1;
    std::string log;

    void SetUp() override {
        ASSERT_TRUE(host.SetUp());
        ASSERT_TRUE(host.Start()) << host.Events();
        Connect();
        log = host.root + "/notices.txt";
    }
    void TearDown() override {
        StopStandin();
        Disconnect();
        if (host.pid > 0) {
            EXPECT_EQ(0, host.Stop());
        }
    }
    void Connect() {
        link = CHost::Connect();
        ASSERT_NE(nullptr, link);
    }
    void Disconnect() {
        if (reg) reg->Release();
        reg = nullptr;
        if (link) link->Release();
        link = nullptr;
    }
    void Register(const char* attn) {
        if (reg) reg->Release();
        reg = CHostReg::Connect();
        ASSERT_NE(nullptr, reg);
        ASSERT_EQ(0u, reg->RegisterAttn(attn, "", ""));
    }
    void StartStandin(bool hang = false) {
        std::vector<std::string> args = {host.bin + "/orbhost_standin", log};
        if (hang) args.push_back("hang");
        unlink((log + ".ready").c_str());
        standin = Spawn(args);
        struct stat st;
        for (int i = 0; i < 3000 && stat((log + ".ready").c_str(), &st) != 0; ++i) usleep(10000);
        ASSERT_EQ(0, stat((log + ".ready").c_str(), &st));
    }
    void StopStandin() {
        if (standin <= 0) return;
        kill(standin, SIGKILL);
        Wait(standin);
        standin = -1;
    }
    std::vector<std::string> Notices() {
        std::vector<std::string> v;
        std::string text = ReadText(log);
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) break;
            v.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        return v;
    }
    // A job of that media due `minutes` after 2020-01-01.
    std::string Job(LONG media, int minutes, const char* msg = "") {
        CString strJob;
        EXPECT_EQ(0u, link->CreateJob(msg, &strJob));
        FILETIME ft;
        ULONGLONG u = 132223104000000000ull + (ULONGLONG)minutes * 600000000ull;
        ft.dwLowDateTime = (DWORD)u;
        ft.dwHighDateTime = (DWORD)(u >> 32);
        EXPECT_EQ(0u, link->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, media}, {RD_JOB_TIME_SCHEDULED, &ft}}));
        EXPECT_EQ(0u, link->SpoolJob(strJob));
        return (const char*)strJob;
    }
    std::string Query(const char* attn, DWORD mask) {
        CString str;
        EXPECT_EQ(0u, link->QueryJob(attn, mask, &str));
        return (const char*)str;
    }
};

TEST_F(SpoolProgramTest, EachNoticeArrivesOnceAfterItsChange) {
    StartStandin();
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}}));
    ASSERT_EQ(0u, link->AddUser("ann"));
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "12"}}));
    EXPECT_EQ((std::vector<std::string>{"attn OnChangeSystemProperties", "user OnChangeProperties"}), Notices());

    // A message from ann whose delivery job finishes tells ann's program.
    CString strMsg;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, link->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(1)}, {RD_SENDER_NAME, "ann"}}));
    std::string job = Job(1, 0, strMsg);
    Register("LINES");
    ASSERT_EQ(job, Query("lines", 1));
    ASSERT_EQ(0u, link->ReleaseJob(job.c_str(), 0));
    EXPECT_EQ((std::vector<std::string>{"attn OnChangeSystemProperties", "user OnChangeProperties",
                                        "attn OnSpoolerQueueReady", "user OnJobsDelivered"}),
              Notices());
    // A refused change tells no one.
    EXPECT_NE(0u, link->SetUserProps("nobody", {{RD_EXTENSION, "1"}}));
    EXPECT_EQ(4u, Notices().size());
}

TEST_F(SpoolProgramTest, AKilledOrHangingProgramDoesNotHurtTheHost) {
    StartStandin();
    StopStandin();
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}}));
    EXPECT_EQ(0u, link->Ping());
    EXPECT_TRUE(Notices().empty());

    StartStandin(true);
    // The notice is given up; the change stands and the host answers on.
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(5)}}));
    LONG l = 0;
    ASSERT_EQ(0u, link->GetSystemProps({{RD_SYS_RINGS, &l}}));
    EXPECT_EQ(5, l);
    CHost* other = CHost::Connect();
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(0u, other->Ping());
    other->Release();
}

TEST_F(SpoolProgramTest, TheQueueIsRebuiltAfterARestartAndAfterAKill) {
    std::string later = Job(2, 5);
    std::string first = Job(2, 1);
    std::string pager = Job(8, 3);
    Register("LINES");
    ASSERT_EQ(first, Query("LINES", 2));  // taken when the host goes

    Disconnect();
    ASSERT_EQ(0, host.Stop());
    ASSERT_TRUE(host.Start()) << host.Events();
    Connect();
    Register("LINES");
    EXPECT_EQ(first, Query("LINES", 2));
    // The taken mark does not outlive the host; a finished job stays finished.
    ASSERT_EQ(0u, link->ReleaseJob(first.c_str(), 0));

    Disconnect();
    EXPECT_EQ(128 + SIGKILL, host.Kill());
    ASSERT_TRUE(host.Start()) << host.Events();
    Connect();
    Register("LINES");
    EXPECT_EQ(pager, Query("LINES", 0xFF));
    EXPECT_EQ(later, Query("LINES", 0xFF));
    EXPECT_EQ("", Query("LINES", 0xFF));
    CStringArray ids;
    ids.Add(first.c_str());
    ids.Add(later.c_str());
    CByteArray delivered;
    ASSERT_EQ(0u, link->GetJobsDelivery(&ids, &delivered));
    ASSERT_EQ(2, delivered.GetSize());
    EXPECT_EQ(1, delivered[0]);
    EXPECT_EQ(0, delivered[1]);
}

}  // namespace
