// The service frame: which switch takes which role, the life of a run (start,
// timer, stop, failures), the status reports under the service manager, the
// install and remove paths on both platforms.
#include "ServiceApp.h"
#include "Util.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A service whose callbacks return what the test has set and count their calls. The settings are
// plain fields because they are written before Main; the counters and the flag are atomic because
// a run may be on another thread while the test polls.
class CTestService : public CServiceApp {
public:
    // The dependencies form a list of strings ended by an empty one. The literal writes one null
    // after "Other" and the compiler adds the second, so the install test reads back two entries.
    explicit CTestService(const char* name) : CServiceApp(name, NULL, "RpcSs\0Other\0") {}

    DWORD m_dwStartResult = 0;
    DWORD m_dwPeriod = INFINITE;
    int m_nFailOnTimer = 0;  // the timer call that fails (1-based), 0 = never
    DWORD m_dwTimerResult = 0x4005;
    std::atomic<int> m_nTimers{0};
    std::atomic<int> m_nStops{0};
    std::atomic<bool> m_fStarted{false};

    DWORD OnStart() override {
        // The period is handed to the base class inside OnStart, so it is in place before the run
        // goes on to its timer.
        m_dwTimerPeriod = m_dwPeriod;
        m_fStarted = true;
        return m_dwStartResult;
    }
    DWORD OnTimer() override {
        // Counting before comparing makes n start at 1, so the default of 0 never matches. With
        // m_nFailOnTimer at 3, calls 1 and 2 return 0 and the third returns m_dwTimerResult.
        int n = ++m_nTimers;
        return n == m_nFailOnTimer ? m_dwTimerResult : 0;
    }
    DWORD OnStop() override {
        ++m_nStops;
        return 0;
    }

    // Builds an argv like the one a real main gets: writable strings and a closing null that argc
    // does not count. The strings are taken by value, so the pointers stay valid until DoMain
    // returns.
    int Main(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return DoMain(static_cast<int>(args.size()), argv.data());
    }
};

// Collects, in order, the second string of the event records that carry the service name as source
// and as first string. Records of another shape are passed over, so a match on the words says
// nothing about those.
std::vector<std::string> Words(const char* source) {
    std::vector<std::string> words;
    for (const auto& r : NtxEventLogRecords())
        if (r.source == source && r.strings.size() == 2 && r.strings[0] == source) words.push_back(r.strings[1]);
    return words;
}

// The name also names a system-wide event, so two tests sharing one could take each other for a
// second instance. The process id separates test programs running side by side, and the counter
// separates calls within one.
std::string UniqueName(const char* base) {
    static int n = 0;
    return std::string(base) + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n);
}

class ServiceFrameTest : public ::testing::Test {
protected:
    // The event log and the fake service manager outlive a single test, so both are emptied first.
    // The two variables steer the platform and the managed run, and values inherited from the
    // environment would change the outcome.
    void SetUp() override {
        NtxEventLogClear();
        NtxFakeScmReset();
        ::SetEnvironmentVariable("NTX_PLATFORM", NULL);
        ::SetEnvironmentVariable("NTX_SERVICE", NULL);
    }
    void TearDown() override {
        ::SetEnvironmentVariable("NTX_PLATFORM", NULL);
        ::SetEnvironmentVariable("NTX_SERVICE", NULL);
    }
};

TEST_F(ServiceFrameTest, SwitchesChooseTheRole) {
    // A failing start ends a run at once; a dispatch without a service
    // manager behind it ends with 1063.
    struct {
        const char* arg;
        int exitCode;
        bool ran;
    } cases[] = {
        {"-run", 0x1234, true},     {"/run", 0x1234, true},      {"-RUN", 1063, false},
        {"-Install", 1063, false},  {"install", 1063, false},    {"run", 1063, false},
        {"--run", 1063, false},     {nullptr, 1063, false},
    };
    // Only the exact lower-case "-run" and "/run" start the service in place. Other spellings, a
    // bare word and no argument at all go to the dispatcher, where OnStart is never reached.
    for (const auto& c : cases) {
        std::string name = UniqueName("Switch");
        CTestService app(name.c_str());
        app.m_dwStartResult = 0x1234;
        std::vector<std::string> args = {"/opt/ntx/bin/NTXTest"};
        if (c.arg) args.push_back(c.arg);
        EXPECT_EQ(c.exitCode, app.Main(args)) << (c.arg ? c.arg : "(none)");
        EXPECT_EQ(c.ran, app.m_fStarted.load()) << (c.arg ? c.arg : "(none)");
        if (c.ran) {
            // A failed start logs no "Started", yet OnStop still runs, so OnStop must cope with a
            // start that did not complete.
            EXPECT_EQ((std::vector<std::string>{"Failed", "Stopped"}), Words(name.c_str()));
            EXPECT_EQ(1, app.m_nStops.load());
        }
    }
}

TEST_F(ServiceFrameTest, ATimerFailureStopsTheRunLikeAFailedStart) {
    std::string name = UniqueName("Timer");
    CTestService app(name.c_str());
    app.m_dwPeriod = 1;
    app.m_nFailOnTimer = 3;
    // The code returned by OnTimer becomes the exit code of the run. The third call is the last,
    // and "Started" comes first in the log because the start itself had succeeded.
    EXPECT_EQ(0x4005, app.Main({"NTXTest", "-run"}));
    EXPECT_EQ(3, app.m_nTimers.load());
    EXPECT_EQ(1, app.m_nStops.load());
    EXPECT_EQ((std::vector<std::string>{"Started", "Failed", "Stopped"}), Words(name.c_str()));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), app.GetStatus().dwCurrentState);
}

TEST_F(ServiceFrameTest, AnInfinitePeriodNeverCallsTheTimerAndAStopEndsTheRun) {
    std::string name = UniqueName("Idle");
    CTestService app(name.c_str());
    int rc = -1;
    // The run blocks until it is stopped, so it needs its own thread. rc is a plain int because it
    // is read only after the join.
    std::thread runner([&] { rc = app.Main({"NTXTest", "-run"}); });
    while (!app.m_fStarted) ::Sleep(1);
    // Another instance of the program stops it through the named event.
    HANDLE hStop = ::OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str());
    // The event bears the service name and exists by the time OnStart has been called, which is
    // why the loop above waits for the flag first.
    ASSERT_NE(nullptr, hStop);
    ::SetEvent(hStop);
    ::CloseHandle(hStop);
    runner.join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, app.m_nTimers.load());
    EXPECT_EQ((std::vector<std::string>{"Started", "Stopped"}), Words(name.c_str()));
}

TEST_F(ServiceFrameTest, ASecondInstanceIsRefusedWith183AndDoesNotStop) {
    std::string name = UniqueName("Second");
    // Stands in for a first instance by owning the named event. The handle stays open until the
    // checks are done, since the event disappears with its last handle.
    HANDLE hFirst = ::CreateEvent(NULL, FALSE, FALSE, name.c_str());
    ASSERT_NE(nullptr, hFirst);
    CTestService app(name.c_str());
    EXPECT_TRUE(app.IsSecondInstance());
    // 183 is ERROR_ALREADY_EXISTS. The refusal comes before OnStart, so OnStop is not called and
    // the log has "Failed" without "Stopped", unlike a start that fails.
    EXPECT_EQ(183, app.Main({"NTXTest", "-run"}));
    EXPECT_FALSE(app.m_fStarted.load());
    EXPECT_EQ(0, app.m_nStops.load());
    EXPECT_EQ((std::vector<std::string>{"Failed"}), Words(name.c_str()));
    EXPECT_EQ(183u, app.GetStatus().dwWin32ExitCode);
    ::CloseHandle(hFirst);
}

TEST_F(ServiceFrameTest, UnderTheServiceManagerEveryStateIsReportedWithItsCheckPoint) {
    std::string name = UniqueName("Managed");
    ::SetEnvironmentVariable("NTX_SERVICE", name.c_str());
    CTestService app(name.c_str());
    app.m_dwPeriod = 5;
    int rc = -1;
    // Without a switch DoMain stays in the dispatcher until the service has ended. NTX_SERVICE is
    // set beforehand; without it the same call ends with 1063, as in the switch test.
    std::thread dispatcher([&] { rc = app.Main({"NTXTest"}); });
    // The stop has to wait for the running state, because the service accepts no controls while
    // its start is pending.
    ASSERT_TRUE(NtxFakeScmWaitForState(name.c_str(), SERVICE_RUNNING, 30000));
    ASSERT_TRUE(NtxFakeScmControl(name.c_str(), SERVICE_CONTROL_STOP));
    dispatcher.join();
    EXPECT_EQ(0, rc);

    struct Expected {
        DWORD state, checkPoint, waitHint, accepted;
    };
    // The check point counts up only while a stop is pending, 1 and then 2, so the manager can see
    // progress, and returns to 0 once stopped. The wait hint is 6000 for the start, 3000
    // afterwards and 0 at the end.
    const Expected expected[] = {
        {SERVICE_START_PENDING, 0, 6000, 0},
        {SERVICE_RUNNING, 0, 3000, SERVICE_ACCEPT_STOP},
        {SERVICE_STOP_PENDING, 1, 3000, SERVICE_ACCEPT_STOP},  // from the control handler
        {SERVICE_STOP_PENDING, 2, 3000, SERVICE_ACCEPT_STOP},  // from the loop's end
        {SERVICE_STOPPED, 0, 0, SERVICE_ACCEPT_STOP},
    };
    auto reports = NtxFakeScmReports(name.c_str());
    // The loop indexes the expected table by report, so a different count must end the test here.
    ASSERT_EQ(std::size(expected), reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(expected[i].state, reports[i].dwCurrentState) << i;
        EXPECT_EQ(expected[i].checkPoint, reports[i].dwCheckPoint) << i;
        EXPECT_EQ(expected[i].waitHint, reports[i].dwWaitHint) << i;
        EXPECT_EQ(expected[i].accepted, reports[i].dwControlsAccepted) << i;
        EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), reports[i].dwServiceType) << i;
    }
    EXPECT_EQ((std::vector<std::string>{"Started", "Stopped"}), Words(name.c_str()));
}

TEST_F(ServiceFrameTest, AFailedStartUnderTheManagerReportsTheCodeThenStopped) {
    std::string name = UniqueName("BadStart");
    ::SetEnvironmentVariable("NTX_SERVICE", name.c_str());
    CTestService app(name.c_str());
    app.m_dwStartResult = static_cast<DWORD>(E_FAIL);
    // No extra thread is needed, as the failed start ends the service by itself. The HRESULT comes
    // through unchanged and is negative as an int.
    EXPECT_EQ(static_cast<int>(E_FAIL), app.Main({"NTXTest"}));
    auto reports = NtxFakeScmReports(name.c_str());
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), reports[1].dwCurrentState);
    // The code is reported while the state is still start pending.
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), reports[1].dwWin32ExitCode);
    EXPECT_EQ(0u, reports[1].dwWaitHint);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), reports[2].dwCurrentState);
    // The closing report carries 0 again, so the start code is found only in the report before it.
    EXPECT_EQ(0u, reports[2].dwWin32ExitCode);
    EXPECT_EQ((std::vector<std::string>{"Failed", "Stopped"}), Words(name.c_str()));
    EXPECT_EQ(1, app.m_nStops.load());
}

TEST_F(ServiceFrameTest, InstallCreatesAndStartsRemoveStopsAndDeletes) {
    std::string name = UniqueName("Install");
    CTestService app(name.c_str());
    EXPECT_EQ(0, app.Main({"NTXTest", "-install"}));
    NtxFakeService svc;
    ASSERT_TRUE(NtxFakeScmGetService(name.c_str(), &svc));
    EXPECT_EQ(name, svc.displayName);
    EXPECT_EQ(std::string(GetModuleFileName()), svc.path);
    EXPECT_EQ((std::vector<std::string>{"RpcSs", "Other"}), svc.dependencies);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), svc.startType);

    // Puts the service into the running state so that removal has to stop it before deleting it.
    NtxFakeScmSetState(name.c_str(), SERVICE_RUNNING);
    // One query answers that the stop is still pending, so removal must ask again. That is why
    // QueryServiceStatus appears twice below, with DeleteService only after it.
    NtxFakeScmSetStopPendingQueries(name.c_str(), 1);
    EXPECT_EQ(0, app.Main({"NTXTest", "/remove"}));
    EXPECT_FALSE(NtxFakeScmGetService(name.c_str(), &svc));

    std::vector<std::string> calls;
    // Keeps the calls that mention this service and leaves out the closing of handles, whose order
    // is of no interest here. Cutting at the first space reduces a record to its function name.
    for (const auto& c : NtxFakeScmCalls())
        if (c.find(name) != std::string::npos && c.rfind("CloseServiceHandle", 0) != 0)
            calls.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ((std::vector<std::string>{"CreateService", "StartService", "OpenService", "ControlService",
                                        "QueryServiceStatus", "QueryServiceStatus", "DeleteService"}),
              calls);

    // Removing what is not installed fails; a refused create fails the install.
    EXPECT_EQ(1, app.Main({"NTXTest", "-remove"}));
    // Makes just the next CreateService fail. The exit code is 1, as for the failed removal, and
    // not the Windows error.
    NtxFakeScmFailNext("CreateService", ERROR_ACCESS_DENIED);
    EXPECT_EQ(1, app.Main({"NTXTest", "-install"}));
}

TEST_F(ServiceFrameTest, On95InstallWritesTheRunServicesValueAndRunsInPlace) {
    ::SetEnvironmentVariable("NTX_PLATFORM", "95");
    // Without the 95 platform in effect, the rest would exercise the service manager path instead.
    ASSERT_FALSE(IsWindowsNT());
    std::string name = UniqueName("Win95");
    CTestService app(name.c_str());
    app.m_dwStartResult = 0x77;  // ends the in-place run at once
    // Installing returns 0 although the run it starts in place fails with 0x77: the result of that
    // run is not passed on.
    EXPECT_EQ(0, app.Main({"NTXTest", "-install"}));
    EXPECT_TRUE(app.m_fStarted.load());
    EXPECT_TRUE(Words(name.c_str()).empty());  // no event log on that platform

    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
    CString value;
    ASSERT_EQ(0u, dwRegGetValue(HKEY_LOCAL_MACHINE, key, name.c_str(), value));
    CString program = GetModuleFileName();
    // The + 1 keeps the slash, so for a program /opt/x/prog the value is "/opt/x/NTXExec /Run
    // /opt/x/prog".
    CString folder = program.Left(program.ReverseFind('/') + 1);
    EXPECT_STREQ(folder + "NTXExec /Run " + program, value);

    EXPECT_EQ(0, app.Main({"NTXTest", "-remove"}));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), dwRegGetValue(HKEY_LOCAL_MACHINE, key, name.c_str(), value));
    // Covers both calls of Main: neither installing nor removing went to the service manager on
    // this platform.
    EXPECT_TRUE(NtxFakeScmCalls().empty());
}

}  // namespace
