// The host server as a program: set up on a fresh root, run in place, stopped
// from another process, refused as a second instance, restarted after a kill,
// and installed and removed against the service manager.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The inherited environment, which the fixture's Spawn copies and overrides for each child.
extern char** environ;

namespace {

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A file that can't be opened reads as empty text. Polling can therefore begin before a log
// exists, and comparing with "" also holds when no log was written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HostProgramTest : public ::testing::Test {
protected:
    std::string root = Env("NTX_ROOT");
    std::string bin = Env("NTX_BIN_DIR");
    // Spawn reads this map at each call, so a test can add entries between two programs. They
    // reach only the children; the test's own environment stays as it was.
    std::map<std::string, std::string> extraEnv = {{"NTX_EVENTLOG", "file"}};

    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            std::string name = s.substr(0, s.find('='));
            // An overridden name is left out here and added once below. A child thus never gets
            // two entries for one name, such as two PATH lines.
            if (!extraEnv.count(name)) env.push_back(s);
        }
        for (auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        // The pointers refer to the strings in args and env, so both vectors must be complete
        // before data() is taken: a later push_back could move the strings. The const_cast is
        // there because posix_spawn takes non-const char pointers.
        for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so the first argument has to be the program's path.
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // Death by a signal is folded into the same int as an exit code, as shells do: SIGKILL is
        // 9 and gives 137.
        return 128 + WTERMSIG(status);
    }

    int Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

    std::string Host() { return bin + "/NTXHost"; }
    std::string Events() { return ReadFile(root + "/log/events.log"); }
    std::string Log() { return ReadFile(root + "/log/debug.log"); }

    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Searching on from at + 1 also counts overlapping hits: "aa" occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Waits (bounded) until the event log holds `n` entries with `word`.
    bool WaitForEvents(const std::string& word, size_t n) {
        // At most 3000 rounds of 10 ms, about 30 seconds plus the time for reading. The count
        // covers the whole log, so a test that starts the host twice must wait for 2.
        for (int i = 0; i < 3000; ++i) {
            if (Count(Events(), word) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void SetUpRoot() {
        ASSERT_EQ(0, Run({bin + "/ntxsetup", "--tones"}));
        // Tracing on for every program.
        ASSERT_EQ(0, Run({bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix\\Debug", "Enable", "REG_SZ", "On"}));
    }
};

TEST_F(HostProgramTest, RunsInPlaceStopsFromAnotherProcessAndRefusesASecondInstance) {
    SetUpRoot();
    pid_t host = Spawn({Host(), "-run"});
    ASSERT_GT(host, 0);
    ASSERT_TRUE(WaitForEvents("Started", 1)) << Events();

    // 183 is 0xB7, the code the trace shows below for the refused instance. The first host must
    // still be running here, so its stop comes afterwards.
    EXPECT_EQ(183, Run({Host(), "-run"}));
    EXPECT_EQ(1u, Count(Events(), "Failed"));

    EXPECT_EQ(0, Run({Host(), "-stop"}));
    // Collecting the host first means that its last event and trace lines are written before they
    // are read.
    EXPECT_EQ(0, Wait(host));
    EXPECT_EQ(1u, Count(Events(), "Stopped"));

    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("[NTXHOST]: CServiceApp::DoMain( argc = 2, argv[ 0 ] = ")) << log;
    EXPECT_NE(std::string::npos, log.find("[NTXHOST]: CServiceApp::RunService( fFromServiceMain = FALSE ) \t NTXHost\r\n"));
    EXPECT_NE(std::string::npos, log.find("[NTXHOST]: CServiceApp::StopService() \t NTXHost\r\n"));
    // The refused instance names the code and the system's text for it.
    EXPECT_NE(std::string::npos, log.find("\r\n\t\t\tm_fSecondInstance\r\n\t\t\t0x000000B7\t")) << log;
}

TEST_F(HostProgramTest, StopsCleanlyWhileAClientIsWorkingOnALink) {
    SetUpRoot();
    pid_t host = Spawn({Host(), "-run"});
    ASSERT_TRUE(WaitForEvents("Started", 1)) << Events();
    // A client that keeps calling until its link fails.
    pid_t client = Spawn({bin + "/orbhost_client", "writer", "ann"});
    ASSERT_GT(client, 0);
    // Stopping waits until the trace shows a SubmitMessage, so that the stop meets a client in the
    // middle of its work and not one still connecting.
    for (int i = 0; i < 3000 && Log().find("SubmitMessage") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The host ends its links, then its objects, with the client still there.
    EXPECT_EQ(0, Run({Host(), "-stop"}));
    EXPECT_EQ(0, Wait(host));
    EXPECT_EQ(0, Wait(client));
}

TEST_F(HostProgramTest, StartsAgainAfterTheRunningHostWasKilled) {
    SetUpRoot();
    pid_t host = Spawn({Host(), "-run"});
    ASSERT_TRUE(WaitForEvents("Started", 1)) << Events();
    ::kill(host, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, Wait(host));

    pid_t again = Spawn({Host(), "-run"});
    // The killed host's entry is still in the event log, so the new start is the second "Started".
    ASSERT_TRUE(WaitForEvents("Started", 2)) << Events();
    EXPECT_EQ(0, Run({Host(), "-stop"}));
    EXPECT_EQ(0, Wait(again));
    // A "Failed" entry would mean that the new host was refused, as a second instance is.
    EXPECT_EQ(0u, Count(Events(), "Failed"));
}

TEST_F(HostProgramTest, StopWithNothingRunningLeavesNothingBehind) {
    SetUpRoot();
    EXPECT_EQ(0, Run({Host(), "-stop"}));
    pid_t host = Spawn({Host(), "-run"});
    ASSERT_TRUE(WaitForEvents("Started", 1)) << Events();
    // The event set by the stop without a running host vanished with it: the
    // new host keeps running until it is told again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, Count(Events(), "Stopped"));
    EXPECT_EQ(0, Run({Host(), "-stop"}));
    EXPECT_EQ(0, Wait(host));
}

TEST_F(HostProgramTest, WithoutASwitchAndWithoutAServiceManagerTheDispatchFails) {
    SetUpRoot();
    extraEnv["NTX_SCM"] = "systemd";
    EXPECT_NE(0, Run({Host()}));
    // 0x427 is 1063, the Win32 error for a process that can't connect to the service controller.
    EXPECT_NE(std::string::npos, Log().find("\t\t\tGetLastError()\r\n\t\t\t0x00000427\t")) << Log();
    EXPECT_EQ("", Events());
}

}  // namespace

namespace {

TEST_F(HostProgramTest, OnThe95PlatformInstallRunsInPlaceAndRemoveStopsIt) {
    SetUpRoot();
    extraEnv["NTX_PLATFORM"] = "95";
    const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
    // Spawn and not Run: on this platform the installing process stays on as the host, and waiting
    // for it here would block until the removal.
    pid_t host = Spawn({Host(), "/install"});
    ASSERT_GT(host, 0);
    // No event log on that platform: the trace shows the start.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
        started = Log().find("COrbHostApp::OnStart()") != std::string::npos;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started) << Log();
    EXPECT_EQ(0, Run({bin + "/ntxreg", "query", key, "NTXHost"}));

    EXPECT_EQ(0, Run({Host(), "-remove"}));
    EXPECT_EQ(0, Wait(host));
    // The query answers 0 while the value exists and 1 once it is gone, so the same call checks
    // both the install and the removal.
    EXPECT_EQ(1, Run({bin + "/ntxreg", "query", key, "NTXHost"}));
    EXPECT_EQ("", Events());
    EXPECT_NE(std::string::npos, Log().find("COrbHostApp::OnStop()"));
}

}  // namespace

namespace {

TEST_F(HostProgramTest, InstallAndRemoveGoThroughSystemctl) {
    SetUpRoot();
    const std::string units = root + "/units", calls = root + "/systemctl.log";
    ASSERT_EQ(0, ::mkdir(units.c_str(), 0755));
    extraEnv["NTX_SCM"] = "systemd";
    extraEnv["NTX_UNIT_DIR"] = units;
    extraEnv["NTX_SYSTEMCTL_LOG"] = calls;
    extraEnv["PATH"] = Env("NTX_SOURCE_DIR") + "/platform/win32/tools/standin:" + Env("PATH");

    EXPECT_EQ(0, Run({Host(), "-install"}));
    const std::string unit = ReadFile(units + "/ntxhost.service");
    EXPECT_NE(std::string::npos, unit.find("ExecStart=")) << unit;
    EXPECT_NE(std::string::npos, unit.find(Host())) << unit;
    EXPECT_NE(std::string::npos, unit.find("NTX_SERVICE=NTXHost")) << unit;
    // Installed, enabled for the boot, then started.
    const std::string installed = ReadFile(calls);
    size_t reload = installed.find("daemon-reload\n"), enable = installed.find("enable\tntxhost.service\n"),
           start = installed.find("start\t--no-block\tntxhost.service\n");
    // Checking start alone is enough. npos is the largest size_t, so a missing reload or enable
    // makes one of the two comparisons below fail.
    ASSERT_NE(std::string::npos, start) << installed;
    EXPECT_LT(reload, enable) << installed;
    EXPECT_LT(enable, start) << installed;

    EXPECT_EQ(0, Run({Host(), "-remove"}));
    // The call log is appended to, so it still holds the install's start; this checks that no
    // second start follows directly after it.
    EXPECT_EQ(std::string::npos, ReadFile(calls).find("start\t--no-block\tntxhost.service\nstart"));
    EXPECT_NE(std::string::npos, ReadFile(calls).find("stop\t--no-block\tntxhost.service\n")) << ReadFile(calls);
    EXPECT_NE(std::string::npos, ReadFile(calls).find("disable\tntxhost.service\n")) << ReadFile(calls);
    struct stat st;
    // stat must fail here, because removing the service also deletes its unit file.
    EXPECT_NE(0, ::stat((units + "/ntxhost.service").c_str(), &st));
    EXPECT_NE(std::string::npos, Log().find("RemoveService() \t stopped")) << Log();

    // Removing it again: the service is gone, and the program says so.
    EXPECT_EQ(1, Run({Host(), "-remove"}));
}

}  // namespace
