// The host as a program with a stand-in attendant, phone program and
// administrator: notices after each change on a single-machine and a server
// system, registrations of user computers and their end with the program, a
// notified program that is killed or hangs, and the job queue rebuilt after
// a restart and after a kill.
#include "host_program_test.h"

#include <NTXLink.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hosttest;

namespace {

class SpoolProgramTest : public HostLinkedTest {
protected:
    CHostReg* reg = nullptr;
    pid_t standin = -1;
    std::string log;

    void SetUp() override {
        HostLinkedTest::SetUp();
        log = host.root + "/notices.txt";
    }
    void TearDown() override {
        StopStandin();
        HostLinkedTest::TearDown();
    }
    void Disconnect() override {
        if (reg) reg->Release();
        reg = nullptr;
        HostLinkedTest::Disconnect();
    }
    void Register(const char* attn) {
        if (reg) reg->Release();
        reg = CHostReg::Connect();
        ASSERT_NE(nullptr, reg);
        ASSERT_EQ(0u, reg->RegisterAttn(attn, "", ""));
    }
    void StartStandin(bool hang = false, std::vector<std::string> reg = {}) {
        std::vector<std::string> args = {host.bin + "/orbhost_standin", log};
        if (hang) args.push_back("hang");
        args.insert(args.end(), reg.begin(), reg.end());
        unlink((log + ".ready").c_str());
        standin = Spawn(args);
        struct stat st;
        for (int i = 0; i < 3000 && stat((log + ".ready").c_str(), &st) != 0; ++i) usleep(10000);
        ASSERT_EQ(0, stat((log + ".ready").c_str(), &st));
    }
    // The host again on another system type.
    void RestartAs(int type) {
        Restart([&] {
            ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix", "SystemType",
                                        "REG_DWORD", std::to_string(type)}));
        });
    }
    // The user's computer as the host answers it, or the error.
    std::string CallsGoTo(const char* user) {
        CString strComputer, strProtocol, strAddress;
        DWORD dw = link->UserQuery(user, &strComputer, &strProtocol, &strAddress);
        if (dw) return "error " + std::to_string(dw);
        return std::string((const char*)strComputer) + " " + (const char*)strProtocol;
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

    // A hanging administrator: a registration whose notice it never answers
    // still takes effect.
    StopStandin();
    StartStandin(true, {"reg", "pc1", "admin"});
    CHostReg* pc2 = CHostReg::Connect();
    ASSERT_NE(nullptr, pc2);
    ASSERT_EQ(0u, pc2->RegisterUser("pc2", "", ""));
    ASSERT_EQ(0u, pc2->NotifyCalls("ann", TRUE));
    EXPECT_EQ("PC2 ncalrpc", CallsGoTo("ann"));
    pc2->Release();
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

TEST_F(SpoolProgramTest, UserComputersRegisterMoveAndLeaveOnASingleMachineSystem) {
    const std::string kNotFound = "error " + std::to_string(0x8002802Bu);
    ASSERT_EQ(0u, link->AddUser("ann"));
    // The stand-in hears the administration notices and takes ann's calls.
    StartStandin(false, {"reg", "pc1", "admin", "calls=ann", "mail=ann"});
    EXPECT_EQ((std::vector<std::string>{"admin OnUser ANN"}), Notices());
    EXPECT_EQ("PC1 ncalrpc", CallsGoTo("Ann"));
    EXPECT_EQ(kNotFound, CallsGoTo("bob"));

    Register("Lines");
    ASSERT_EQ(0u, link->SetAttnLineProps("Lines", "00010002", {{RD_LINE_NAME, "Desk"}}));
    // A second computer takes ann's calls: the first loses them, the phone
    // program hears who took them.
    CHostReg* pc2 = CHostReg::Connect();
    ASSERT_NE(nullptr, pc2);
    ASSERT_EQ(0u, pc2->RegisterUser("pc2", "", ""));
    ASSERT_EQ(0u, pc2->NotifyCalls("ann", TRUE));
    ASSERT_EQ(0u, pc2->NotifyCalls("ANN", TRUE));  // held already: nothing
    EXPECT_EQ("PC2 ncalrpc", CallsGoTo("ann"));
    std::vector<std::string> expected = {"admin OnUser ANN",
                                         "admin OnAttn LINES",
                                         "attn OnChangeLineProperties 00010002",
                                         "admin OnChangeLineProperties Lines 00010002",
                                         "admin OnUser ANN",
                                         "user Logoff ANN PC2 0",
                                         "admin OnUser ANN"};
    EXPECT_EQ(expected, Notices());

    // Its release gives the calls up.
    pc2->Release();
    for (int i = 0; i < 1000 && CallsGoTo("ann") != kNotFound; ++i) usleep(10000);
    EXPECT_EQ(kNotFound, CallsGoTo("ann"));
    expected.push_back("admin OnUser ANN");
    EXPECT_EQ(expected, Notices());

    // A deleted user's phone program is logged off; without a registration
    // for the user's calls nothing is sent.
    CHostReg* pc3 = CHostReg::Connect();
    ASSERT_NE(nullptr, pc3);
    ASSERT_EQ(0u, pc3->RegisterUser("pc3", "", ""));
    ASSERT_EQ(0u, pc3->NotifyCalls("ann", TRUE));
    ASSERT_EQ(0u, link->AddUser("bob"));
    ASSERT_EQ(0u, link->DeleteUser("bob"));
    ASSERT_EQ(0u, link->DeleteUser("ann"));
    pc3->Release();
    expected.push_back("admin OnUser ANN");
    expected.push_back("user Logoff ann  1");
    for (int i = 0; i < 1000 && Notices().size() <= expected.size(); ++i) usleep(10000);
    expected.push_back("admin OnUser ANN");  // pc3's release
    EXPECT_EQ(expected, Notices());
}

TEST_F(SpoolProgramTest, OnAServerSystemOnlyRegisteredProgramsAreTold) {
    RestartAs(1);
    ASSERT_EQ(0u, link->AddUser("ann"));
    StartStandin(false, {"reg", "pc1", "mail=ann"});
    // No attendant registered, and ann's computer takes her mail only.
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(4)}}));
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "12"}}));
    ASSERT_EQ(0u, link->SetAttnLineProps("Default", "0001", {{RD_LINE_NAME, "Desk"}}));
    CString strMsg;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, link->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(1)}}));
    ASSERT_EQ(0u, link->SubmitMessage(strMsg, "ann"));
    EXPECT_EQ((std::vector<std::string>{"user OnNewMail"}), Notices());

    // Two attendants: a system change is told to each; a line change only
    // for a registered attendant, however the caller writes its name.
    Register("DEFAULT");
    CHostReg* second = CHostReg::Connect();
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(0u, second->RegisterAttn("Second", "", ""));
    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_RINGS, LONG(5)}}));
    ASSERT_EQ(0u, link->SetAttnLineProps("Default", "0002", {{RD_LINE_NAME, "Desk"}}));
    ASSERT_EQ(0u, link->SetAttnLineProps("Nobody", "0003", {{RD_LINE_NAME, "Desk"}}));
    // Taking ann's calls brings her property changes; pc1 keeps her mail,
    // since it never took her calls.
    CHostReg* pc2 = CHostReg::Connect();
    ASSERT_NE(nullptr, pc2);
    ASSERT_EQ(0u, pc2->RegisterUser("pc2", "", ""));
    ASSERT_EQ(0u, pc2->NotifyCalls("ann", TRUE));
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "13"}}));
    CString strMsg2;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg2));
    ASSERT_EQ(0u, link->SubmitMessage(strMsg2, "ann"));
    EXPECT_EQ((std::vector<std::string>{"user OnNewMail", "attn OnChangeSystemProperties",
                                        "attn OnChangeSystemProperties", "attn OnChangeLineProperties 0002",
                                        "user OnChangeProperties", "user OnNewMail"}),
              Notices());
    second->Release();
    pc2->Release();
}

// A registration call in the wrong state answers 0, and the log names the
// state it needed.
TEST_F(SpoolProgramTest, ARefusedRegistrationCallLogsTheStateItNeeded) {
    Restart([&] {
        ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix\\Debug", "Enable",
                                    "REG_SZ", "On"}));
    });
    Register("LINES");
    std::string debugLog = host.root + "/log/debug.log";
    ASSERT_EQ(0u, reg->NotifyAdmin(TRUE));
    std::string log = ReadText(debugLog);
    EXPECT_EQ(1u, CountOf(log, "EAT_USER == m_eat")) << log;
    EXPECT_EQ(0u, CountOf(log, "EAT_NONE == m_eat")) << log;
    ASSERT_EQ(0u, reg->RegisterUser("pc1", "", ""));
    log = ReadText(debugLog);
    EXPECT_EQ(1u, CountOf(log, "EAT_USER == m_eat")) << log;
    EXPECT_EQ(1u, CountOf(log, "EAT_NONE == m_eat")) << log;
}

TEST_F(SpoolProgramTest, AKilledPhoneProgramsRegistrationsEndWithIt) {
    const std::string kNotFound = "error " + std::to_string(0x8002802Bu);
    ASSERT_EQ(0u, link->AddUser("ann"));
    StartStandin(false, {"reg", "pc1", "calls=ann", "mail=ann", "admin"});
    EXPECT_EQ("PC1 ncalrpc", CallsGoTo("ann"));
    StopStandin();
    for (int i = 0; i < 1000 && CallsGoTo("ann") != kNotFound; ++i) usleep(10000);
    EXPECT_EQ(kNotFound, CallsGoTo("ann"));
    // Its notices are lost; the changes stand and the host answers on.
    ASSERT_EQ(0u, link->SetUserProps("ann", {{RD_EXTENSION, "12"}}));
    Register("LINES");
    ASSERT_EQ(0u, link->DeleteUser("ann"));
    EXPECT_EQ(0u, link->Ping());
    // A program started afterwards has registered nothing.
    StartStandin();
    ASSERT_EQ(0u, link->SetAttnLineProps("LINES", "0001", {{RD_LINE_NAME, "Desk"}}));
    EXPECT_EQ((std::vector<std::string>{"attn OnChangeLineProperties 0001"}), Notices());
}

// Auto print with the host as a program: its clock runs fast, so its minute
// tick comes several times a second; the viewer stand-in prints through a
// stand-in lp on PATH.
TEST_F(SpoolProgramTest, AReceivedFaxIsPrintedOnceOnTheConfiguredPrinter) {
    std::string printDir = host.root + "/print", lpDir = host.root + "/lpbin", record = lpDir + "/args.txt";
    ASSERT_EQ(0, mkdir(printDir.c_str(), 0700));
    ASSERT_EQ(0, mkdir(lpDir.c_str(), 0700));
    std::ofstream(lpDir + "/lp") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" << record << "'\n";
    chmod((lpDir + "/lp").c_str(), 0700);
    for (auto [name, value] : {std::pair<const char*, std::string>{"PrintPath", printDir}, {"Path", host.bin}})
        ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix", name, "REG_SZ", value}));
    ASSERT_EQ(0, hosttest::Run({host.bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix\\Debug", "Enable", "REG_SZ", "On"}));
    std::string path = Env("PATH");
    setenv("PATH", (lpDir + ":" + path).c_str(), 1);
    setenv("NTX_CLOCK", "scaled", 1);
    setenv("NTX_CLOCK_SPEED", "200", 1);
    Disconnect();
    ASSERT_EQ(0, host.Stop());
    bool started = host.Start();
    setenv("PATH", path.c_str(), 1);
    unsetenv("NTX_CLOCK");
    unsetenv("NTX_CLOCK_SPEED");
    ASSERT_TRUE(started) << host.Events();
    Connect();

    ASSERT_EQ(0u, link->SetSystemProps({{RD_SYS_AUTOPRINT, LONG(TRUE)},
                                        {RD_SYS_PRINTER_NAME, "Office Laser on LPT1:"},
                                        {RD_SYS_PRINTER_DRIVER, "pcl"}}));
    ASSERT_EQ(0u, link->AddUser("ann"));
    std::string fax = host.root + "/in.tif";
    std::ofstream(fax) << "II*received fax";
    CString strMsg;
    ASSERT_EQ(0u, link->CreateMessage(&strMsg));
    ASSERT_EQ(0u, link->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(2)}, {RD_DATA_FILE, fax.c_str()}}));
    ASSERT_EQ(0u, link->SubmitMessage(strMsg, "ann"));

    std::string debugLog = host.root + "/log/debug.log";
    const std::string kTick = "COrbHostApp::SearchForNewJob";
    std::string text;
    for (int i = 0; i < 3000 && CountOf(text, "\n") < 4; ++i) {
        usleep(10000);
        text = ReadText(record);
    }
    // Two more ticks find nothing to print.
    size_t ticks = CountOf(ReadText(debugLog), kTick);
    for (int i = 0; i < 3000 && CountOf(ReadText(debugLog), kTick) < ticks + 2; ++i) usleep(10000);
    EXPECT_GE(CountOf(ReadText(debugLog), kTick), ticks + 2);
    text = ReadText(record);
    ASSERT_EQ(4u, CountOf(text, "\n")) << text;
    EXPECT_EQ(0u, text.find("-d\nOffice Laser\n--\n")) << text;
    std::string printed = text.substr(text.rfind('\n', text.size() - 2) + 1);
    printed.pop_back();
    EXPECT_NE(fax, printed);  // the host's own copy
    EXPECT_EQ("II*received fax", ReadText(printed));
    DIR* d = opendir(printDir.c_str());
    ASSERT_NE(nullptr, d);
    size_t files = 0;
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(0u, files);
}

}  // namespace
