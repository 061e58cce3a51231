// The service manager backends, the dispatcher and the status reports.
#include "ntx_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kGuardMs = 20000;  // a guard against a hang, not a measure of speed

// NTX_ROOT and NTX_BIN_DIR must be set before the tests run, since a std::string cannot be built
// from the null pointer that getenv gives for an unset name.
std::string rootDir() { return std::getenv("NTX_ROOT"); }
std::string binDir() { return std::getenv("NTX_BIN_DIR"); }

// A missing file reads as an empty string, so a comparison with the expected text fails with a
// readable difference.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---------------------------------------------------------------------------
// A small service of the test process, run through the dispatcher.

struct TestService {
    // The service callbacks get no context pointer, so they find their object here. Only one
    // TestService can be dispatched at a time.
    static TestService* current;
    std::string name = "NTXTest";
    SERVICE_STATUS_HANDLE status = nullptr;
    // Guards controls, handlerThread and stop, which the handler writes on the dispatcher's
    // thread; cv announces the change of stop.
    std::mutex lock;
    std::condition_variable cv;
    bool stop = false;
    std::vector<DWORD> controls;
    std::thread::id mainThread, handlerThread, serviceThread;

    // Needs status, so it works only after serviceMain has registered the handler. Exit codes stay
    // 0 from the initializer. A refused report marks the test as failed but lets the service go
    // on, so that it can still reach STOPPED.
    void report(DWORD state, DWORD accepted, DWORD hint, DWORD checkpoint) {
        SERVICE_STATUS st{};
        st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        st.dwCurrentState = state;
        st.dwControlsAccepted = accepted;
        st.dwWaitHint = hint;
        st.dwCheckPoint = checkpoint;
        EXPECT_TRUE(SetServiceStatus(status, &st));
    }

    // Records every control in order of arrival, but acts on STOP only; INTERROGATE adds no status
    // report, which the tests count on when they compare the list of states.
    static void WINAPI handler(DWORD control) {
        TestService* s = current;
        {
            // The lock is held just for this block. std::mutex is not recursive, so keeping it
            // would deadlock when the STOP branch locks it again.
            std::lock_guard<std::mutex> g(s->lock);
            s->controls.push_back(control);
            s->handlerThread = std::this_thread::get_id();
        }
        if (control == SERVICE_CONTROL_STOP) {
            // Reported before stop is set. The other way round, serviceMain could wake and report
            // STOPPED first, and the expected order of states would break.
            s->report(SERVICE_STOP_PENDING, 0, 3000, 1);
            std::lock_guard<std::mutex> g(s->lock);
            s->stop = true;
            s->cv.notify_all();
        }
    }

    // Runs the whole life of the service: register, START_PENDING, RUNNING, sleep until the
    // handler sets stop, then STOPPED. It returns only after the last report.
    static void WINAPI serviceMain(DWORD argc, LPSTR* argv) {
        TestService* s = current;
        s->serviceThread = std::this_thread::get_id();
        // Started without extra arguments, the service gets its own name alone, in the spelling of
        // the dispatch table even when NTX_SERVICE spells it in another case.
        EXPECT_EQ(argc, 1u);
        EXPECT_STREQ(argv[0], s->name.c_str());
        s->status = RegisterServiceCtrlHandler(s->name.c_str(), handler);
        // Leaves serviceMain only, not the test; without a handle no report could be made.
        ASSERT_NE(s->status, nullptr);
        s->report(SERVICE_START_PENDING, 0, 6000, 0);
        // STOP is accepted from here on. Tests wait for this state before they send a control.
        s->report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
        std::unique_lock<std::mutex> g(s->lock);
        // The predicate is checked before sleeping, so a STOP that arrives between the RUNNING
        // report and this line is not lost, and a spurious wakeup does not end the service.
        s->cv.wait(g, [s] { return s->stop; });
        g.unlock();
        s->report(SERVICE_STOPPED, 0, 0, 0);
    }

    // Runs the dispatcher on this thread while `driver` runs on another.
    BOOL dispatch(const std::function<void()>& driver) {
        // Set before the dispatcher starts, because serviceMain and handler read it as soon as
        // they run.
        current = this;
        mainThread = std::this_thread::get_id();
        // The table wants a writable char pointer, so it gets a copy that lives until the
        // dispatcher has returned.
        std::string table = name;
        // The pair of null pointers marks the end of the table.
        SERVICE_TABLE_ENTRY entries[] = {{table.data(), serviceMain}, {nullptr, nullptr}};
        // The dispatcher blocks the calling thread until the service has stopped, so whatever
        // waits for RUNNING and sends the STOP needs a thread of its own.
        std::thread t(driver);
        BOOL ok = StartServiceCtrlDispatcher(entries);
        // The driver refers to locals of the test, and destroying a thread that is still joinable
        // ends the program, so it is joined before returning.
        t.join();
        return ok;
    }
};
TestService* TestService::current = nullptr;

// Resets the fake manager before each test and removes both variables afterwards. A leftover
// NTX_SERVICE would let ConsoleStartFailsAtOnce connect, and a leftover NOTIFY_SOCKET would name a
// socket that is already closed.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { NtxFakeScmReset(); }
    void TearDown() override {
        SetEnvironmentVariable("NTX_SERVICE", nullptr);
        SetEnvironmentVariable("NOTIFY_SOCKET", nullptr);
    }
};

TEST_F(Dispatcher, ConsoleStartFailsAtOnce) {
    SERVICE_TABLE_ENTRY entries[] = {{const_cast<char*>("NTXTest"), TestService::serviceMain}, {nullptr, nullptr}};
    // Not set, set to nothing, and set to a name that the table does not hold: each counts as a
    // start from a console.
    struct Case {
        const char* setting;  // NTX_SERVICE
    } cases[] = {{nullptr}, {""}, {"NTXOther"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        // A null value removes the variable, which is how the first case gets its unset state.
        SetEnvironmentVariable("NTX_SERVICE", c.setting);
        EXPECT_FALSE(StartServiceCtrlDispatcher(entries));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    }
    // With no dispatcher connected, registering a handler fails with the same code as the
    // dispatcher itself.
    EXPECT_EQ(RegisterServiceCtrlHandler("NTXTest", TestService::handler), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    SERVICE_STATUS st{};
    // A valid state, so that the made-up handle is the only thing wrong with the call.
    st.dwCurrentState = SERVICE_RUNNING;
    EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x40000004), &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Dispatcher, StopFromTheManagerArrivesOnTheDispatcherThread) {
    SetEnvironmentVariable("NTX_SERVICE", "ntxtest");  // matched without case
    TestService svc;
    BOOL ok = svc.dispatch([&] {
        // A control sent before RUNNING could find no handler registered yet. The assertion leaves
        // only this lambda.
        ASSERT_TRUE(NtxFakeScmWaitForState("NTXTest", SERVICE_RUNNING, kGuardMs));
        EXPECT_TRUE(NtxFakeScmControl("NTXTest", SERVICE_CONTROL_INTERROGATE));
        EXPECT_TRUE(NtxFakeScmControl("NTXTest", SERVICE_CONTROL_STOP));
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(svc.controls, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}));
    // Controls are delivered on the thread that called the dispatcher, while serviceMain gets
    // another one. A handler that blocks therefore holds up the dispatcher, not the service's
    // work.
    EXPECT_EQ(svc.handlerThread, svc.mainThread);
    EXPECT_NE(svc.serviceThread, svc.mainThread);

    std::vector<SERVICE_STATUS> reports = NtxFakeScmReports("NTXTest");
    std::vector<DWORD> states;
    for (const auto& r : reports) states.push_back(r.dwCurrentState);
    // Four reports for two controls: INTERROGATE made none, and STOP led to STOP_PENDING from the
    // handler and STOPPED from serviceMain.
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                          SERVICE_STOPPED}));
    // The values come through unchanged: 6000 from the START_PENDING report at index 0, checkpoint
    // 1 from the STOP_PENDING report at index 2.
    EXPECT_EQ(reports[0].dwWaitHint, 6000u);
    EXPECT_EQ(reports[2].dwCheckPoint, 1u);

    // After the dispatcher returned, the handle is gone and controls fail.
    EXPECT_FALSE(NtxFakeScmControl("NTXTest", SERVICE_CONTROL_STOP));
    // The service is still known by name, so the answer is that it is not active.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

TEST_F(Dispatcher, SigtermBecomesStop) {
    SetEnvironmentVariable("NTX_SERVICE", "NTXTest");
    TestService svc;
    EXPECT_TRUE(svc.dispatch([&] {
        ASSERT_TRUE(NtxFakeScmWaitForState("NTXTest", SERVICE_RUNNING, kGuardMs));
        // The signal goes to the whole test process. Its default action would end the program, so
        // the dispatcher must have taken SIGTERM over by the time RUNNING is seen.
        kill(getpid(), SIGTERM);
    }));
    // One signal gives exactly one STOP, handled like a STOP from the manager.
    EXPECT_EQ(svc.controls, (std::vector<DWORD>{SERVICE_CONTROL_STOP}));
    EXPECT_EQ(svc.handlerThread, svc.mainThread);
}

TEST_F(Dispatcher, StatusFileAndNotificationsFollowEveryReport) {
    // A stand-in for systemd's notification socket.
    std::string sockPath = rootDir() + "/notify.sock";
    // A datagram socket keeps message borders, so each notification can be read back as one
    // string.
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure was zeroed and the copy leaves the last byte alone, so the path always ends
    // with a zero.
    std::strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
    // Bound before the service starts. The messages then queue in the socket and are read once the
    // dispatcher has returned.
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    SetEnvironmentVariable("NOTIFY_SOCKET", sockPath.c_str());
    SetEnvironmentVariable("NTX_SERVICE", "NTXTest");

    std::string statusWhileRunning;
    TestService svc;
    EXPECT_TRUE(svc.dispatch([&] {
        ASSERT_TRUE(NtxFakeScmWaitForState("NTXTest", SERVICE_RUNNING, kGuardMs));
        // Read between RUNNING and STOP, because later reports replace the content. The file is
        // named after the service in lower case.
        statusWhileRunning = readFile(rootDir() + "/run/svc/ntxtest.status");
        NtxFakeScmControl("NTXTest", SERVICE_CONTROL_STOP);
    }));

    // The numbers are the plain Win32 values: type 16 is SERVICE_WIN32_OWN_PROCESS, state 4 is
    // SERVICE_RUNNING and controls 1 is SERVICE_ACCEPT_STOP.
    EXPECT_EQ(statusWhileRunning, "type=16\nstate=4\ncontrols=1\nwin32=0\nspecific=0\ncheckpoint=0\nwaithint=0\npid=" +
                                      std::to_string(getpid()) + "\n");
    SERVICE_STATUS st{};
    DWORD pid = 0;
    // The file stays after the service has ended and holds its last report.
    ASSERT_TRUE(NtxReadServiceStatusFile("NTXTest", &st, &pid));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

    std::vector<std::string> messages;
    char buf[512];
    // With MSG_DONTWAIT, recv answers -1 on an empty queue, which ends the loop below instead of
    // blocking it.
    ssize_t n;
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) messages.emplace_back(buf, static_cast<size_t>(n));
    close(sock);
    // The wait hint is in milliseconds and systemd wants microseconds: 6000 becomes 6000000. Only
    // the starting message carries it; the STOP_PENDING report had a hint of 3000 and sends none.
    EXPECT_EQ(messages, (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=6000000\nSTATUS=starting\n",
                                                  "READY=1\nSTATUS=running\n", "STOPPING=1\nSTATUS=stopping\n",
                                                  "STATUS=stopped\n"}));
}

TEST(StatusFile, DamagedFilesAreRefused) {
    std::string dir = rootDir() + "/run/svc";
    // The results of both mkdir calls are ignored, since an earlier test may have made the
    // folders. This test has no fixture and may also run alone.
    mkdir((rootDir() + "/run").c_str(), 02770);
    mkdir(dir.c_str(), 02770);
    // A file counts only with a state that is a known service state: 9, -1, a number too large for
    // a DWORD and a missing state line are refused. Other keys may be missing. When a key is
    // repeated the last one wins, so state=1 followed by state=3 reads as 3, SERVICE_STOP_PENDING.
    struct Case {
        const char* text;
        bool ok;
        DWORD state;
    } cases[] = {
        {"state=4\nwaithint=3000\n", true, SERVICE_RUNNING},
        {"state=9\n", false, 0},
        {"waithint=1\n", false, 0},
        {"state=99999999999999999999\n", false, 0},
        {"state=-1\n", false, 0},
        {"state=1\nstate=3\n", true, SERVICE_STOP_PENDING},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The unnamed stream replaces the text of the case before and is closed at the end of this
        // statement, so the text is in the file before it is read.
        std::ofstream(dir + "/damaged.status") << c.text;
        SERVICE_STATUS st{};
        EXPECT_EQ(NtxReadServiceStatusFile("Damaged", &st, nullptr), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_EQ(st.dwCurrentState, c.state);
        }
    }
    SERVICE_STATUS st{};
    // The name becomes part of a path, so one that would lead out of the status folder is refused.
    EXPECT_FALSE(NtxReadServiceStatusFile("../etc/passwd", &st, nullptr));
}

// ---------------------------------------------------------------------------
// The manager

const char kDeps[] = "RpcSs\0NTXTapi\0";

// Tests use the fake manager unless they call useStandIn, which selects another backend through
// the environment. TearDown undoes that, so the order of the tests does not matter.
class Manager : public ::testing::Test {
protected:
    void SetUp() override { NtxFakeScmReset(); }
    void TearDown() override {
        for (const char* v : {"NTX_SCM", "NTX_UNIT_DIR", "NTX_SYSTEMCTL_LOG", "NTX_SYSTEMCTL_FAIL"})
            SetEnvironmentVariable(v, "");
        SetEnvironmentVariable("NTX_SCM", "fake");
        // oldPath_ is filled by useStandIn only; a test that did not call it leaves PATH alone.
        if (!oldPath_.empty()) SetEnvironmentVariable("PATH", oldPath_.c_str());
    }
    void useStandIn(const char* backend) {
        unitDir_ = rootDir() + "/units-" + backend;
        mkdir(unitDir_.c_str(), 0755);
        static int n = 0;
        // The counter gives each call its own log, so two tests of the same backend do not see
        // each other's systemctl calls.
        log_ = rootDir() + "/systemctl-" + backend + "-" + std::to_string(++n) + ".log";
        SetEnvironmentVariable("NTX_SCM", backend);
        SetEnvironmentVariable("NTX_UNIT_DIR", unitDir_.c_str());
        SetEnvironmentVariable("NTX_SYSTEMCTL_LOG", log_.c_str());
        oldPath_ = NtxGetEnv("PATH");
        std::string standin = binDir() + "/../standin";  // the build's copy of tools/standin
        SetEnvironmentVariable("PATH", (standin + ":" + oldPath_).c_str());
    }
    // One string per systemctl call, its arguments separated by tabs. A log that was never written
    // gives an empty list.
    std::vector<std::string> systemctlCalls() {
        std::vector<std::string> calls;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) calls.push_back(line);
        return calls;
    }
    std::string unitDir_, log_, oldPath_;
};

TEST_F(Manager, FakeBackendRecordsAndAnswers) {
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(OpenService(scm, "NTXHost", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    SC_HANDLE svc = CreateService(scm, "NTXHost", "NTXHost", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/opt/ntx/bin/NTXHost", nullptr, nullptr,
                                  kDeps, nullptr, nullptr);
    ASSERT_NE(svc, nullptr);
    // The name differs from the first in case only, and still counts as the same service.
    EXPECT_EQ(CreateService(scm, "ntxhost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                            SERVICE_ERROR_NORMAL, "/opt/ntx/bin/NTXHost", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    NtxFakeService info;
    ASSERT_TRUE(NtxFakeScmGetService("NTXHost", &info));
    EXPECT_EQ(info.path, "/opt/ntx/bin/NTXHost");
    // In kDeps each name ends with a zero and the literal's own final zero ends the list, so
    // exactly two names come out.
    EXPECT_EQ(info.dependencies, (std::vector<std::string>{"RpcSs", "NTXTapi"}));
    EXPECT_EQ(info.startType, static_cast<DWORD>(SERVICE_AUTO_START));

    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_TRUE(StartService(svc, 0, nullptr));
    // No RUNNING state has been set yet, so a service that was merely started already refuses a
    // second start.
    EXPECT_FALSE(StartService(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Stop: STOP_PENDING for two queries, then STOPPED.
    NtxFakeScmSetState("NTXHost", SERVICE_RUNNING);
    // The answer of ControlService itself does not use up one of the two. The four queries below
    // therefore give pending, pending, stopped, stopped.
    NtxFakeScmSetStopPendingQueries("NTXHost", 2);
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    std::vector<DWORD> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        seen.push_back(st.dwCurrentState);
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED, SERVICE_STOPPED}));

    EXPECT_TRUE(DeleteService(svc));
    EXPECT_TRUE(CloseServiceHandle(svc));
    // The handle died with the first close. This refused call does not appear in the call list
    // below.
    EXPECT_FALSE(CloseServiceHandle(svc));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenService(scm, "NTXHost", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_TRUE(CloseServiceHandle(scm));

    // Refused calls are listed too, such as the first OpenService and the second StartService, and
    // names keep the caller's spelling, as in "CreateService ntxhost". Closing the manager handle
    // has no name to show.
    std::vector<std::string> expect = {"OpenSCManager",         "OpenService NTXHost",   "CreateService NTXHost",
                                       "CreateService ntxhost", "ControlService NTXHost", "StartService NTXHost",
                                       "StartService NTXHost",  "ControlService NTXHost", "QueryServiceStatus NTXHost",
                                       "QueryServiceStatus NTXHost", "QueryServiceStatus NTXHost",
                                       "QueryServiceStatus NTXHost", "DeleteService NTXHost",
                                       "CloseServiceHandle NTXHost", "OpenService NTXHost", "CloseServiceHandle"};
    EXPECT_EQ(NtxFakeScmCalls(), expect);

    // Scripted failures, e.g. a caller who may not manage services.
    NtxFakeScmFailNext("OpenSCManager", ERROR_ACCESS_DENIED);
    // The scripted code becomes the last error of the next call with that name.
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Manager, BadNamesAndPathsAreRefused) {
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // Each case breaks one thing. A name must be usable as a file name, so empty names, slashes,
    // blanks and line breaks are refused. The path must be absolute. Path and display text end up
    // in a unit file, where a line break would begin a new directive or section, so neither may
    // hold one.
    struct Case {
        const char* name;
        const char* path;
        const char* display;
        DWORD error;
    } cases[] = {
        {"", "/opt/ntx/NTXHost", nullptr, ERROR_INVALID_NAME},
        {"../etc", "/opt/ntx/NTXHost", nullptr, ERROR_INVALID_NAME},
        {"a/b", "/opt/ntx/NTXHost", nullptr, ERROR_INVALID_NAME},
        {"two words", "/opt/ntx/NTXHost", nullptr, ERROR_INVALID_NAME},
        {"line\nbreak", "/opt/ntx/NTXHost", nullptr, ERROR_INVALID_NAME},
        {"NTXHost", "relative/NTXHost", nullptr, ERROR_INVALID_PARAMETER},
        {"NTXHost", "/opt/ntx/NTXHost\nExecStartPre=/bin/evil", nullptr, ERROR_INVALID_PARAMETER},
        {"NTXHost", "/opt/ntx/NTXHost", "Host\n[Service]", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateService(scm, c.name, c.display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, c.path, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseServiceHandle(scm);
}

TEST(UnitText, Golden) {
    std::string root = rootDir();
    // RpcSs is left out of the unit's dependencies, and NTXTapi becomes ntxtapi.service in both
    // After and Requires. The empty display name falls back to the service name. NTX_SERVICE keeps
    // the original case, and the current NTX_ROOT is written into the unit.
    EXPECT_EQ(NtxServiceUnitText("NTXHost", "", "/opt/ntx/bin/NTXHost", {"RpcSs", "NTXTapi"}, SERVICE_AUTO_START),
              "[Unit]\n"
              "Description=NTXHost\n"
              "After=ntxtapi.service\n"
              "Requires=ntxtapi.service\n"
              "\n[Service]\n"
              "Type=notify\n"
              "NotifyAccess=main\n"
              "ExecStart=\"/opt/ntx/bin/NTXHost\"\n"
              "Environment=\"NTX_SERVICE=NTXHost\"\n"
              "Environment=\"NTX_ROOT=" + root + "\"\n"
              "KillMode=process\n"
              "TimeoutStopSec=60\n"
              "Restart=no\n"
              "\n[Install]\n"
              "WantedBy=multi-user.target\n");
    // Blanks, quotes, backslashes and "%" survive systemd's reading.
    std::string text = NtxServiceUnitText("NTXAttn", "Attendant 100%", "/opt/my \"ntx\"\\bin/NTXAttn", {},
                                          SERVICE_DEMAND_START);
    // systemd reads "%" as the start of a specifier, so a literal one is doubled.
    EXPECT_NE(text.find("Description=Attendant 100%%\n"), std::string::npos);
    // Without the C++ escapes the line reads ExecStart="/opt/my \"ntx\"\\bin/NTXAttn": inside the
    // quotes, each quote and backslash gets a backslash in front.
    EXPECT_NE(text.find("ExecStart=\"/opt/my \\\"ntx\\\"\\\\bin/NTXAttn\"\n"), std::string::npos);
    EXPECT_EQ(text.find("[Install]"), std::string::npos);  // not started at boot
}

TEST_F(Manager, SystemdBackendDrivesSystemctl) {
    useStandIn("systemd");
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE svc = CreateService(scm, "NTXHost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/opt/ntx/bin/NTXHost", nullptr, nullptr,
                                  kDeps, nullptr, nullptr);
    ASSERT_NE(svc, nullptr) << GetLastError();
    // The file is named in lower case, and its text is exactly what NtxServiceUnitText gives for
    // the same values.
    EXPECT_EQ(readFile(unitDir_ + "/ntxhost.service"),
              NtxServiceUnitText("NTXHost", "", "/opt/ntx/bin/NTXHost", {"RpcSs", "NTXTapi"}, SERVICE_AUTO_START));
    EXPECT_EQ(CreateService(scm, "NTXHost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                            SERVICE_ERROR_NORMAL, "/opt/ntx/bin/NTXHost", nullptr, nullptr, kDeps, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    SERVICE_STATUS st{};
    ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
    EXPECT_FALSE(StartService(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_START_PENDING);  // nothing reported yet

    // What the running service reports is what the manager answers.
    mkdir((rootDir() + "/run/svc").c_str(), 02770);
    // The test writes the report itself, in the format of the real status file. The wait hint of
    // 3000 shows that the answer comes from this file and not from defaults.
    std::ofstream(rootDir() + "/run/svc/ntxhost.status")
        << "type=16\nstate=4\ncontrols=1\nwin32=0\nspecific=0\ncheckpoint=0\nwaithint=3000\npid=1\n";
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    EXPECT_EQ(st.dwWaitHint, 3000u);

    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    // The test wrote state=4 and does not change it, yet the answer is STOPPED: once systemctl no
    // longer calls the unit active, an old report does not count.
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    EXPECT_TRUE(DeleteService(svc));
    // Deleting the service removes its unit file, which is also why it cannot be opened again
    // below.
    EXPECT_FALSE(std::ifstream(unitDir_ + "/ntxhost.service").good());
    CloseServiceHandle(svc);
    EXPECT_EQ(OpenService(scm, "NTXHost", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);

    // Creating makes the first two calls, and the refused second create makes none. Every start,
    // query and stop asks is-active first, so the refused second start and the refused last stop
    // leave only that question. Start and stop use --no-block, so the caller does not wait for the
    // job. Deleting disables the unit and reloads.
    EXPECT_EQ(systemctlCalls(),
              (std::vector<std::string>{"daemon-reload", "enable\tntxhost.service", "is-active\tntxhost.service",
                                        "start\t--no-block\tntxhost.service", "is-active\tntxhost.service",
                                        "is-active\tntxhost.service", "is-active\tntxhost.service",
                                        "is-active\tntxhost.service", "stop\t--no-block\tntxhost.service",
                                        "is-active\tntxhost.service", "is-active\tntxhost.service",
                                        "disable\tntxhost.service", "daemon-reload"}));
}

TEST_F(Manager, SystemctlFailuresMapToServiceCodes) {
    useStandIn("systemd");
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE svc = CreateService(scm, "NTXAttn", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/opt/ntx/bin/NTXAttn", nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(svc, nullptr);
    // A rule gives the systemctl verb, a number and the message. The second and the last share the
    // number 1 and differ in the message alone, so the text has to decide the error code; a
    // message that is not recognized becomes ERROR_GEN_FAILURE.
    struct Case {
        const char* rule;
        DWORD error;
    } cases[] = {
        {"start:5:Failed to start ntxattn.service: Unit ntxattn.service not found.", ERROR_SERVICE_DOES_NOT_EXIST},
        {"start:1:Failed to start ntxattn.service: Access denied", ERROR_ACCESS_DENIED},
        {"start:4:Failed to start ntxattn.service: Interactive authentication required.", ERROR_ACCESS_DENIED},
        {"start:1:Job failed", ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        SetEnvironmentVariable("NTX_SYSTEMCTL_FAIL", c.rule);
        EXPECT_FALSE(StartService(svc, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Cleared before the cleanup below, so that no failure rule is left for its systemctl calls.
    SetEnvironmentVariable("NTX_SYSTEMCTL_FAIL", nullptr);
    // A demand-start service is not enabled.
    for (const auto& call : systemctlCalls()) EXPECT_NE(call.rfind("enable", 0), 0u) << call;
    DeleteService(svc);
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
}

// Against a real systemd (only where one runs and we may manage units):
// read-only questions only.
TEST_F(Manager, SystemdSmoke) {
    struct stat st;
    // The folder exists only where systemd is the running init, and managing units takes root.
    // Elsewhere the test is skipped rather than failed.
    if (stat("/run/systemd/system", &st) != 0 || geteuid() != 0) GTEST_SKIP() << "no systemd here";
    // Only the backend is switched, without useStandIn, so the systemctl found in the normal PATH
    // answers.
    SetEnvironmentVariable("NTX_SCM", "systemd");
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr) << GetLastError();
    EXPECT_EQ(OpenService(scm, "ntx-no-such-service", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);
}

// The dir backend runs the program itself: here the child probe, which is a
// service when NTX_SERVICE is set.
TEST_F(Manager, DirBackendRunsAndStopsTheProgram) {
    useStandIn("dir");
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    std::string path = binDir() + "/ntxw32-child";
    SC_HANDLE svc = CreateService(scm, "NTXProbe", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(svc, nullptr) << GetLastError();
    ASSERT_TRUE(StartService(svc, 0, nullptr)) << GetLastError();
    EXPECT_FALSE(StartService(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    SERVICE_STATUS st{};
    // The program needs time to start and report, so the state is polled: 2000 rounds of 10 ms,
    // about 20 seconds at most. The assertion after the loop catches the case where RUNNING never
    // came.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        if (st.dwCurrentState == SERVICE_RUNNING) break;
        usleep(10000);
    }
    ASSERT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    DWORD pid = 0;
    ASSERT_TRUE(NtxReadServiceStatusFile("NTXProbe", &st, &pid));
    // Another process id than ours shows that the report came from the started program, not from
    // the test process.
    EXPECT_NE(pid, static_cast<DWORD>(getpid()));

    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    // ControlService only starts the stop, so the end is polled for with the same limit.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        if (st.dwCurrentState == SERVICE_STOPPED) break;
        usleep(10000);
    }
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    // Read straight from the status file, without asking the manager, whose answer could also rest
    // on the process being gone.
    ASSERT_TRUE(NtxReadServiceStatusFile("NTXProbe", &st, nullptr));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);  // the service itself said so
    EXPECT_TRUE(systemctlCalls().empty());           // this backend needs no systemctl
    EXPECT_TRUE(DeleteService(svc));
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
}

}  // namespace
