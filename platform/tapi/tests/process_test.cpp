// The telephony server as its own process: two programs share a line and
// hand a call over, ntxsim watches, the server starts on demand and its loss
// reaches every application.
#include "tapi_test_util.h"

#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <cstdio>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tapitest;
using ntx::switchctl::Switch;

// Checks the telephony service across real process borders: the server, a second application and
// the ntxsim tool run as programs of their own. The fixture empties the event list and writes fast
// timings, then a test gets its server through Switch::startProcess or, in one case, from
// lineInitialize itself. Callbacks reach Events() only while a wait helper pumps this thread's
// messages; Child hands over the probe's progress lines, and RunProgram a tool's output and exit
// code. Reading a child's line blocks without pumping, so callbacks due meanwhile are recorded at
// the next wait.
extern char** environ;

namespace {

std::string Bin(const char* name) { return NtxGetEnv("NTX_BIN_DIR") + "/" + name; }

// Runs a program and gives its exit code and standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& extraEnv = {}) {
    int p[2];
    if (pipe(p) < 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<std::string> env = NtxEnvironmentBlock();
    for (auto& e : extraEnv) {
        // The name keeps its '=', so "NTX_ROOT=/x" removes exactly NTX_ROOT and not a longer name
        // that starts alike. The inherited entry must go, or the child would hold two values for
        // one name.
        std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        env.push_back(e);
    }
    // These arrays borrow the strings' storage, so env and argv must stay unchanged until the
    // spawn returns.
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent holds a write end, read() never reports end of file and the loop below
    // would not finish.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid because a child that fills the pipe blocks until
    // someone reads, and so would never exit.
    out->clear();
    while ((n = read(p[0], buf, sizeof(buf))) > 0) out->append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A child whose stdout lines the test reads one at a time.
struct Child {
    pid_t pid = 0;
    FILE* out = nullptr;
    // The program has to flush each line, as the probe's Say does: stdio buffers a pipe in blocks,
    // and line() would otherwise see nothing until the exit.
    bool start(const std::string& prog) {
        int p[2];
        if (pipe(p) < 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        std::vector<std::string> env = NtxEnvironmentBlock();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
        int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        out = fdopen(p[0], "r");
        return rc == 0;
    }
    // Blocks without a time-out. A probe that exits early closes the last write end, so the caller
    // gets "" and its comparison fails instead of hanging; this depends on start() having closed
    // the parent's copy.
    std::string line() {
        char buf[256];
        if (!fgets(buf, sizeof(buf), out)) return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Clearing pid keeps the destructor from signalling a number that the system may have reused
    // after the child was reaped. Death by a signal gives -1.
    int wait() {
        int st = 0;
        waitpid(pid, &st, 0);
        if (out) fclose(out);
        out = nullptr;
        pid = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // A failed ASSERT leaves the test early, so a probe still running is ended here.
    ~Child() {
        if (pid) {
            kill(pid, SIGKILL);
            wait();
        }
    }
};

class TapiProcess : public ::testing::Test {
protected:
    // Events() outlives a single test, and old entries would satisfy the next test's waits. The
    // timings have to be written before the test starts its server, which reads them only then.
    void SetUp() override {
        Events().clear();
        FastSwitch();
    }
};

// Two processes on one line: the test as owner and monitor, the probe as a
// later hand-off target; digits from the caller, the hand-off, the probe's
// audio heard by the caller, and the drop.
TEST_F(TapiProcess, TwoProcessesShareALineAndHandACallOver) {
    std::string e;
    auto sw = Switch::startProcess(&e);
    ASSERT_TRUE(sw) << e;
    Child probe;
    ASSERT_TRUE(probe.start(Bin("tapi_probe")));
    ASSERT_EQ("ready", probe.line());

    HLINEAPP app;
    DWORD n;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "Attendant", &n));
    HLINE line;
    ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 1, 6, 0x3E, nullptr));

    std::string out;
    ASSERT_EQ(0, RunProgram({Bin("ntxsim"), "lines"}, &out));
    EXPECT_NE(std::string::npos, out.find("line 0 number=5550101")) << out;
    EXPECT_NE(std::string::npos, out.find("opens=2")) << out;
    EXPECT_NE(std::string::npos, out.find("TAPI_PROBE(")) << out;

    auto call = sw->placeInbound(0, {"5551234", "Ann Lee"});
    ASSERT_NE(0u, call.id());
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    DWORD_PTR priv = 0;
    HCALL h = OfferedCall(1, &priv);
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), priv);
    // A positive result is only the id of an asynchronous request; the connected state shows that
    // the call is up.
    LONG id = lineAnswer(h, nullptr, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitState(h, LINECALLSTATE_CONNECTED));
    ASSERT_EQ(0, RunProgram({Bin("ntxsim"), "calls"}, &out));
    EXPECT_NE(std::string::npos, out.find("state=connected")) << out;
    EXPECT_NE(std::string::npos, out.find("from=5551234")) << out;

    ASSERT_EQ(0, lineMonitorDigits(h, LINEDIGITMODE_DTMF));
    ASSERT_TRUE(call.pressKeys("42", 5));
    ASSERT_TRUE(PumpUntil([] {
        int k = 0;
        for (auto& e : Events()) k += e.msg == LINE_MONITORDIGITS;
        return k == 2;
    }));

    std::string heard = ntx::RunDir() + "/caller.wav";
    // Recording starts before the hand-off so that the beginning of the probe's audio cannot be
    // missed.
    ASSERT_TRUE(call.record(heard));
    ASSERT_EQ(0, lineHandoff(h, nullptr, LINEMEDIAMODE_INTERACTIVEVOICE));
    // The probe prints this after a second connected event that carries owner privilege. Stepping
    // down to monitor only then keeps the call from being left without an owner, and a monitor
    // still receives the idle state awaited below.
    ASSERT_EQ("owner", probe.line());
    ASSERT_EQ(0, lineSetCallPrivilege(h, LINECALLPRIVILEGE_MONITOR));
    ASSERT_EQ("played", probe.line());
    ASSERT_EQ("idle", probe.line());
    EXPECT_EQ(0, probe.wait());
    ASSERT_TRUE(WaitState(h, LINECALLSTATE_IDLE));
    EXPECT_EQ(0, lineDeallocateCall(h));

    // The caller heard the probe's pattern, sample for sample.
    std::ifstream f(heard, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(wav.size(), 44u);
    // The size check above keeps the subtraction of the 44 header bytes from wrapping. The pattern
    // repeats the probe's formula and must change with it: it runs from -5000 to 799 * 13 - 5000 =
    // 5387, within 16 bits. A search is used because the recording began before the probe played.
    std::vector<int16_t> rec((wav.size() - 44) / 2), pattern(800);
    memcpy(rec.data(), wav.data() + 44, rec.size() * 2);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = int16_t(int(i) * 13 - 5000);
    EXPECT_NE(rec.end(), std::search(rec.begin(), rec.end(), pattern.begin(), pattern.end()));
    EXPECT_EQ(0, lineShutdown(app));
}

// A program killed outright leaves nothing behind: its offered call is
// released at once and the line shows one open less.
TEST_F(TapiProcess, KilledOwnerReleasesItsCall) {
    std::string e;
    auto sw = Switch::startProcess(&e);
    ASSERT_TRUE(sw) << e;
    Child probe;
    ASSERT_TRUE(probe.start(Bin("tapi_probe")));
    ASSERT_EQ("ready", probe.line());
    HLINEAPP app;
    DWORD n;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "Monitor", &n));
    HLINE line;
    // With monitor privilege only, this application cannot take the call over, so the probe's
    // death leaves it without an owner.
    ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 3, LINECALLPRIVILEGE_MONITOR, 0, nullptr));
    ASSERT_NE(0u, sw->placeInbound(0, {"5551234", ""}).id());
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    DWORD_PTR priv = 0;
    HCALL h = OfferedCall(3, &priv);
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_MONITOR), priv);
    // SIGKILL cannot be caught, so the probe gets no chance to call lineDrop or lineShutdown.
    kill(probe.pid, SIGKILL);
    probe.wait();
    EXPECT_TRUE(WaitState(h, LINECALLSTATE_IDLE));
    LINEDEVSTATUS st{};
    st.dwTotalSize = sizeof(st);
    ASSERT_EQ(0, lineGetLineDevStatus(line, &st));
    EXPECT_EQ(1u, st.dwNumOpens);
    EXPECT_EQ(0u, st.dwNumActiveCalls);
    EXPECT_EQ(0, lineShutdown(app));
}

TEST_F(TapiProcess, LossOfTheServerRepliesClosesAndReinits) {
    std::string e;
    auto sw = Switch::startProcess(&e);
    ASSERT_TRUE(sw) << e;
    HLINEAPP app;
    DWORD n;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "A", &n));
    HLINE line;
    ASSERT_EQ(0, lineOpen(app, 0, &line, 0x20000, 0, 5, 6, 0x3E, nullptr));
    // Holding the reply for ten minutes keeps lineAnswer pending when the server stops. WaitReply
    // gives up after 5 seconds, so the reply it finds cannot be the delayed one.
    ASSERT_TRUE(sw->delayReply("lineAnswer", 600000, 1));
    sw->placeInbound(0, {"5551234", ""});
    ASSERT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CALLSTATE && e.p1 == LINECALLSTATE_OFFERING; }));
    LONG id = lineAnswer(OfferedCall(5), nullptr, 0);
    ASSERT_GT(id, 0);
    sw->stopServer();
    LONG result = 0;
    ASSERT_TRUE(WaitReply(id, &result));
    EXPECT_EQ(LINEERR_OPERATIONFAILED, result);
    EXPECT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_CLOSE && e.inst == 5; }));
    EXPECT_TRUE(WaitEvent([](const Ev& e) { return e.msg == LINE_LINEDEVSTATE && e.p1 == LINEDEVSTATE_REINIT && e.device == 0; }));
    // The old application handle can open nothing more, yet lineShutdown must still accept it.
    EXPECT_EQ(LINEERR_REINIT, lineOpen(app, 0, &line, 0x20000, 0, 5, 2, 0, nullptr));
    EXPECT_EQ(0, lineShutdown(app));
}

TEST_F(TapiProcess, FirstInitializeStartsTheServerAndOnlyOneRuns) {
    HLINEAPP app;
    DWORD n = 0;
    ASSERT_EQ(0, lineInitialize(&app, nullptr, Record, "A", &n));
    EXPECT_EQ(2u, n);
    std::string pidFile = ntx::RunDir() + "/tapi/server.pid";
    std::ifstream f(pidFile);
    int pid = 0;
    f >> pid;
    ASSERT_GT(pid, 0);
    std::string out;
    EXPECT_EQ(1, RunProgram({Bin("ntxtapisrv"), "--foreground"}, &out));  // the lock is held
    EXPECT_EQ(0, lineShutdown(app));
    // No Switch stands for this server, so it is ended by its pid. Signal 0 only asks whether the
    // process exists; the loop allows 200 * 10 ms = 2 seconds for it to go.
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) usleep(10000);
}

// The steps build on each other: the first call on the fresh server gets id 1, which the later
// wait, keys and hangup commands name, so the refused commands between them must leave that call
// intact.
TEST_F(TapiProcess, NtxsimExitCodes) {
    std::string e;
    auto sw = Switch::startProcess(&e);
    ASSERT_TRUE(sw) << e;
    std::string out;
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "call", "0", "--from", "5551234", "--blocked"}, &out));
    EXPECT_EQ("1\n", out);
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "wait", "1", "offering", "--timeout", "5"}, &out));
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "call", "9"}, &out));
    // ntxsim turns 0.1 into 100 ms; nobody answers the call, so the wait runs out and counts as
    // refused.
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "wait", "1", "connected", "--timeout", "0.1"}, &out));
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "keys", "1", "12x"}, &out));
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "hangup", "1"}, &out));
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "wait", "1", "idle"}, &out));
    // The directory parties' records and the TAP service's script.
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "party", "5553000"}, &out));
    EXPECT_EQ("calls 0\n", out);
    // --nak-block needs its count: with 2 it is accepted, and the next command without one is
    // refused.
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "party", "5553000", "script", "--nak-block", "2", "--rs-block"}, &out));
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "party", "5553000", "script", "--nak-block"}, &out));
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "party", "5554000", "script", "--silent"}, &out));
    EXPECT_EQ(1, RunProgram({Bin("ntxsim"), "party", "5556666"}, &out));
    EXPECT_EQ(0, RunProgram({Bin("ntxsim"), "modem", "0"}, &out));
    EXPECT_EQ("call=- dcd=0 online=0 leg=- dials=0 last=-\n", out);
    // A root where no server can run.
    EXPECT_EQ(2, RunProgram({Bin("ntxsim"), "lines"}, &out, {"NTX_ROOT=/proc/ntx-no-such-root"}));
}

}  // namespace
