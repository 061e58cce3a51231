// The launcher: how it reads its command line, and as a program: when it
// starts what it was given (after the settle time, detached, with no
// command line), how launchers started together take turns through the
// mutex, what a bad command line does, and the host server started through
// its RunServices entry. The clock of the test and of every program it
// starts is the shared scaled clock, so the launcher's half-minute takes a
// fraction of a second; the checks are on the clock's times, never on how
// long anything took.
#include "ExecApp.h"

#include <gtest/gtest.h>
#include <ntx_win32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// ---- the command line's words ----

// The install quotes a program path that holds blanks: the launcher starts
// the whole quoted path.
TEST(ExecWords, AQuotedProgramPathIsTakenWhole) {
    struct {
        const char* line;
        const char* program;
    } cases[] = {
        {"/Run /opt/ntx/bin/NTXHost", "/opt/ntx/bin/NTXHost"},
        {"/Run \"/opt/my ntx/bin/NTXHost\"", "/opt/my ntx/bin/NTXHost"},
        {"/Run   \"/a b/c\" trailing", "/a b/c"},
        {"/Run \"/a b", "\"/a"},  // no closing quote: the word as it stands
        {"/Run", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.program, CExecApp::ProgramOf(c.line)) << c.line;
}

TEST(ExecWords, AreSplitAtBlanksAndNothingElse) {
    struct {
        const char* line;
        int n;
        const char* word;
    } cases[] = {
        {"/Run /opt/ntx/bin/NTXHost", 0, "/Run"},
        {"/Run /opt/ntx/bin/NTXHost", 1, "/opt/ntx/bin/NTXHost"},
        {"/Run     /opt/ntx/bin/NTXHost", 1, "/opt/ntx/bin/NTXHost"},  // runs of blanks
        {"/Run /opt/ntx/bin/NTXHost", 2, ""},                          // fewer words
        {"/Run /a extra words", 2, "extra"},
        {"/Run /a extra words", 3, "words"},
        {"/Run", 1, ""},
        {"/Run ", 1, ""},
        {"", 0, ""},
        {"", 3, ""},
        {" /Run /a", 0, ""},                                   // a leading blank makes word 0 empty
        {" /Run /a", 1, "/Run"},
        {"\"/Run\" \"/a b\"", 0, "\"/Run\""},                   // quotes mean nothing
        {"\"/Run\" \"/a b\"", 1, "\"/a"},
        {"/Run\t/a", 0, "/Run\t/a"},                            // only the blank separates
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.word, CExecApp::GetWordOf(c.line, c.n)) << "\"" << c.line << "\" word " << c.n;
    EXPECT_STREQ("", CExecApp::GetWordOf(NULL, 0));
}

// ---- the launcher as a program ----

constexpr double kSpeed = 100.0;  // clock milliseconds per real millisecond
constexpr ULONGLONG kSettleMs = 20000, kHoldMs = 10000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One start the probe noted.
struct Start {
    ULONGLONG at = 0;
    bool sessionLeader = false;
    std::vector<std::string> argv;
};

class LauncherTest : public ::testing::Test {
protected:
    std::string root = Env("NTX_ROOT");
    std::string bin = Env("NTX_BIN_DIR");
    std::string probeLog = root + "/probe.log";

    static void SetUpTestSuite() {
        ::setenv("NTX_CLOCK", "scaled", 1);
        ::setenv("NTX_CLOCK_SPEED", std::to_string(kSpeed).c_str(), 1);
        NtxClockInstall(NTX_CLOCK_SCALED, kSpeed);
    }
    void SetUp() override { ::setenv("NTX_EXEC_PROBE_LOG", probeLog.c_str(), 1); }

    std::string Exec() { return bin + "/NTXExec"; }
    std::string Probe() { return bin + "/launcher_probe"; }
    // A second name of the probe, so that two starts can be told apart (the
    // launcher gives its program no arguments).
    std::string ProbeNamed(const std::string& name) {
        std::string path = root + "/" + name;
        EXPECT_EQ(0, ::symlink(Probe().c_str(), path.c_str()));
        return path;
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return pid;
    }
    int Wait(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }
    int Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

    std::vector<Start> Starts() {
        std::vector<Start> starts;
        std::istringstream in(ReadFile(probeLog));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            Start s;
            int leader = 0;
            size_t argc = 0;
            words >> s.at >> leader >> argc;
            s.sessionLeader = leader == 1;
            for (std::string w; s.argv.size() < argc && words >> w;) s.argv.push_back(w);
            starts.push_back(s);
        }
        std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.at < b.at; });
        return starts;
    }
    // The probe is a grandchild: the launcher does not wait for it.
    std::vector<Start> WaitForStarts(size_t n) {
        for (int i = 0; i < 3000 && Starts().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Starts();
    }
};

TEST_F(LauncherTest, AnythingButRunEndsAtOnceAndStartsNothing) {
    const std::vector<std::vector<std::string>> lines = {
        {"/run", Probe()}, {"/RUN", Probe()}, {"-Run", Probe()}, {"Run", Probe()}, {Probe()}, {},
    };
    for (const auto& words : lines) {
        std::vector<std::string> args = {Exec()};
        args.insert(args.end(), words.begin(), words.end());
        EXPECT_EQ(0, Run(args)) << (words.empty() ? "(none)" : words[0]);
    }
    // Every start comes before its launcher ends, and none came.
    EXPECT_TRUE(Starts().empty()) << ReadFile(probeLog);
}

TEST_F(LauncherTest, StartsTheProgramDetachedAfterTheSettleTimeAndHoldsTheMutexAfterIt) {
    const ULONGLONG begun = NtxClockMonotonicMs();
    EXPECT_EQ(0, Run({Exec(), "/Run", Probe()}));
    const ULONGLONG ended = NtxClockMonotonicMs();
    auto starts = WaitForStarts(1);
    ASSERT_EQ(1u, starts.size()) << ReadFile(probeLog);
    EXPECT_GE(starts[0].at, begun + kSettleMs);
    EXPECT_GE(ended, begun + kSettleMs + kHoldMs);
    // The path is the program; it gets no command line and a session of its own.
    EXPECT_EQ(std::vector<std::string>{Probe()}, starts[0].argv);
    EXPECT_TRUE(starts[0].sessionLeader);
    // The mutex is free again.
    HANDLE m = ::CreateMutex(NULL, FALSE, "NTXExec");
    ASSERT_NE(m, (HANDLE)NULL);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(m, 0));
    ::ReleaseMutex(m);
    ::CloseHandle(m);
}

TEST_F(LauncherTest, LaunchersStartedTogetherStartTheirProgramsOneAfterAnother) {
    const std::string a = ProbeNamed("ServiceA"), b = ProbeNamed("ServiceB"), c = ProbeNamed("ServiceC");
    const ULONGLONG begun = NtxClockMonotonicMs();
    pid_t pa = Spawn({Exec(), "/Run", a});
    pid_t pb = Spawn({Exec(), "/Run", b});
    pid_t pc = Spawn({Exec(), "/Run", c});
    EXPECT_EQ(0, Wait(pa));
    EXPECT_EQ(0, Wait(pb));
    EXPECT_EQ(0, Wait(pc));
    EXPECT_GE(NtxClockMonotonicMs(), begun + 3 * (kSettleMs + kHoldMs));
    auto starts = WaitForStarts(3);
    ASSERT_EQ(3u, starts.size()) << ReadFile(probeLog);
    // The k-th program starts a settle time after the k launchers before it
    // each held the mutex for their half-minute (a probe notes its start a
    // little after it was started, never before).
    for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_GE(starts[k].at, begun + k * (kSettleMs + kHoldMs) + kSettleMs) << k;
    std::vector<std::string> names;
    for (const auto& s : starts) names.push_back(s.argv.empty() ? "" : s.argv[0]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{a, b, c}), names);
}

TEST_F(LauncherTest, WaitsForTheMutexWithoutALimit) {
    HANDLE m = ::CreateMutex(NULL, FALSE, "NTXExec");
    ASSERT_NE(m, (HANDLE)NULL);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(m, 0));
    pid_t launcher = Spawn({Exec(), "/Run", Probe()});
    ASSERT_GT(launcher, 0);
    // Far longer than the launcher's own half-minute: it is still waiting.
    ::Sleep(5 * (kSettleMs + kHoldMs));
    EXPECT_TRUE(Starts().empty()) << ReadFile(probeLog);
    const ULONGLONG released = NtxClockMonotonicMs();
    ASSERT_TRUE(::ReleaseMutex(m));
    EXPECT_EQ(0, Wait(launcher));
    auto starts = WaitForStarts(1);
    ASSERT_EQ(1u, starts.size());
    EXPECT_GE(starts[0].at, released + kSettleMs);
    ::CloseHandle(m);
}

TEST_F(LauncherTest, AProgramThatCannotStartStillHoldsTheTurnAndIsNotReported) {
    // No path, a missing program, a folder: each launcher still waits its
    // turn and lets the next one go after it.
    const ULONGLONG begun = NtxClockMonotonicMs();
    pid_t none = Spawn({Exec(), "/Run"});
    pid_t missing = Spawn({Exec(), "/Run", root + "/no-such-program"});
    pid_t folder = Spawn({Exec(), "/Run", root});
    EXPECT_EQ(0, Wait(none));
    EXPECT_EQ(0, Wait(missing));
    EXPECT_EQ(0, Wait(folder));
    EXPECT_GE(NtxClockMonotonicMs(), begun + 3 * (kSettleMs + kHoldMs));
    const ULONGLONG after = NtxClockMonotonicMs();
    EXPECT_EQ(0, Run({Exec(), "/Run", Probe()}));
    auto starts = WaitForStarts(1);
    ASSERT_EQ(1u, starts.size());
    EXPECT_GE(starts[0].at, after + kSettleMs);
}

// The Windows 95 road of a real service: its install writes the RunServices
// entry "NTXExec /Run NTXHost", the boot's runner starts the launcher, and
// the launcher starts the host, which runs until it is told to stop.
TEST_F(LauncherTest, StartsTheHostThroughItsRunServicesEntry) {
    ::setenv("NTX_PLATFORM", "95", 1);
    ASSERT_EQ(0, Run({bin + "/ntxsetup", "--tones"}));
    ASSERT_EQ(0, Run({bin + "/ntxreg", "set", "HKLM\\Software\\NorvelTelvix\\Debug", "Enable", "REG_SZ", "On"}));
    const std::string log = root + "/log/debug.log";
    const std::string kStarted = "COrbHostApp::OnStart() \t <<< Host Started >>>";
    const std::string kExited = "COrbHostApp::OnStop()\t<<< Host Exited >>>";
    auto waitLog = [&](const std::string& text, size_t count) {
        for (int i = 0; i < 3000; ++i) {
            const std::string s = ReadFile(log);
            size_t n = 0;
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
            if (n >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    // On this platform the install runs the host in place; stop that one.
    pid_t installed = Spawn({bin + "/NTXHost", "-install"});
    ASSERT_TRUE(waitLog(kStarted, 1)) << ReadFile(log);
    EXPECT_EQ(0, Run({bin + "/NTXHost", "-stop"}));
    EXPECT_EQ(0, Wait(installed));
    ASSERT_TRUE(waitLog(kExited, 1)) << ReadFile(log);

    const ULONGLONG begun = NtxClockMonotonicMs();
    EXPECT_EQ(0, Run({bin + "/ntxrunservices"}));
    ASSERT_TRUE(waitLog(kStarted, 2)) << ReadFile(log);
    EXPECT_GE(NtxClockMonotonicMs(), begun + kSettleMs);
    // Running: a second instance is refused with 183.
    EXPECT_EQ(183, Run({bin + "/NTXHost", "-run"}));
    EXPECT_EQ(0, Run({bin + "/NTXHost", "-stop"}));
    EXPECT_TRUE(waitLog(kExited, 2)) << ReadFile(log);
    ::unsetenv("NTX_PLATFORM");
}

}  // namespace
