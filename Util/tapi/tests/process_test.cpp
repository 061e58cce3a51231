// Two programs on one simulated line through the TAPI classes, against the
// telephony server as its own process: the first owns and monitors, the
// second monitors and takes the call over for interactive voice; digits,
// audio, the drop, and ntxsim watching meanwhile.
#include "TapiTestClasses.h"
#include "TapiTestSupport.h"

#include "control/switchctl.h"
#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tapiclass;
using ntx::switchctl::Switch;

namespace tapiclass {
NTX_IMPLEMENT_TEST_TAPI_CLASSES()
}

namespace {

// NTX_BIN_DIR has to be set by whatever runs the test: getenv() gives null without it, and
// std::string cannot be built from null.
std::string Bin(const char* name) { return std::string(std::getenv("NTX_BIN_DIR")) + "/" + name; }

// A child program whose standard output the test reads line by line.
struct Child {
    // Zero means that there is no child to end or reap: before the start, after a failed start and
    // after wait(). The destructor relies on it.
    pid_t pid = 0;
    FILE* out = nullptr;
    bool start(const std::vector<std::string>& argv) {
        int p[2];
        if (pipe(p) < 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child the write end becomes standard output, and the read end is closed because
        // only the parent reads.
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        std::vector<std::string> env = NtxEnvironmentBlock();
        // The arrays hold pointers into the strings of env and argv, so those must stay unchanged
        // until the spawn is done. Both lists end with a null pointer, as posix_spawn() requires.
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // The parent has to give up its copy of the write end. While it stayed open, reading would
        // never reach the end of the output, even after the child had exited.
        close(p[1]);
        out = fdopen(p[0], "r");
        // After a failed spawn the pid has no defined value, and the destructor must not send a
        // signal to it.
        if (rc != 0) pid = 0;
        return rc == 0;
    }
    std::string line() {
        char buf[512];
        // The end of the output gives an empty string, so an ASSERT_EQ on an expected word fails
        // when the child has ended early, without waiting further.
        if (!fgets(buf, sizeof(buf), out)) return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    std::string all() {
        // An empty line and the end of the output look alike in line(), so feof() decides whether
        // to read on.
        std::string s, l;
        while (!(l = line()).empty() || !feof(out)) s += l + "\n";
        return s;
    }
    int wait() {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = 0;
        // A child ended by a signal gives -1, which no regular exit status can equal.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // A failed ASSERT leaves the test while a child may still run. It is killed and then reaped,
    // so it does not stay on as a zombie.
    ~Child() {
        if (pid) {
            kill(pid, SIGKILL);
            wait();
        }
        if (out) fclose(out);
    }
};

std::string Ntxsim(const std::vector<std::string>& args, int* rc) {
    std::vector<std::string> argv = {Bin("ntxsim")};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    if (!c.start(argv)) return "";
    // All output is read before the wait. A child that fills the pipe would block, and waiting for
    // it first would never end.
    std::string out = c.all();
    *rc = c.wait();
    return out;
}

TEST(TapiTwoPrograms, TheOwnerAnswersAndHandsTheCallToTheMonitor) {
    TheSeen().Clear();
    FastSwitch();
    std::string e;
    auto sw = Switch::startProcess(&e);
    ASSERT_TRUE(sw) << e;

    Child probe;
    ASSERT_TRUE(probe.start({Bin("util_tapi_handoff_probe")}));
    // The probe prints this after it has opened the line, so from here on it can be the target of
    // the hand-off.
    ASSERT_EQ("ready", probe.line());

    CTapiApp* app = CTapiApp::QueryTapi(RUNTIME_CLASS(CTestLine), NULL, RUNTIME_CLASS(CTestCall), NULL);
    ASSERT_NE(nullptr, app);
    CLine* line = app->GetLine(0);
    ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, 0x3E));

    int rc = -1;
    std::string out = Ntxsim({"lines"}, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos, out.find("line 0 number=5550101")) << out;
    // Two opens: the probe's and the one just made here.
    EXPECT_NE(std::string::npos, out.find("opens=2")) << out;

    ntx::switchctl::CallerOptions caller;
    caller.callerId = "5551234";
    caller.name = "Ann Lee";
    auto ref = sw->placeInbound(0, caller);
    ASSERT_NE(0u, ref.id());
    CCall* call = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (call = TheSeen().CallIn(LINECALLSTATE_OFFERING)) != nullptr; }));
    EXPECT_EQ(DWORD(LINECALLPRIVILEGE_OWNER), TheSeen().states.front().dwPrivilege);

    // Made on this thread, the answer waits for its reply.
    EXPECT_EQ(0, call->Answer());
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_CONNECTED) == 1; }));
    out = Ntxsim({"calls"}, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos, out.find("state=connected")) << out;
    EXPECT_NE(std::string::npos, out.find("from=5551234")) << out;

    EXPECT_EQ(0, call->MonitorDigits(LINEDIGITMODE_DTMF));
    ASSERT_TRUE(ref.pressKeys("42", 5));
    EXPECT_TRUE(WaitUntil([] { return TheSeen().Digits() == "42"; })) << TheSeen().Digits();

    std::string heard = ntx::RunDir() + "/caller.wav";
    // Recording starts before the hand-off, because the probe plays its pattern soon after it
    // becomes the owner.
    ASSERT_TRUE(ref.record(heard));
    call->AddRef();  // kept across the hand-off, as a script would
    ASSERT_EQ(0, call->Handoff(NULL, LINEMEDIAMODE_INTERACTIVEVOICE));
    ASSERT_EQ("owner", probe.line());
    // This side steps back to monitor only after the probe has reported ownership, so the call is
    // not left without an owner in between.
    EXPECT_EQ(0, call->SetCallPrivilege(LINECALLPRIVILEGE_MONITOR));
    ASSERT_EQ("played", probe.line());
    ASSERT_EQ("idle", probe.line());
    ASSERT_EQ("deleted", probe.line());
    // The probe returns a different number for each step that can fail, so a value other than 0
    // tells where it stopped.
    EXPECT_EQ(0, probe.wait());

    // Here too the call went idle; the map's reference went with it.
    ASSERT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_IDLE) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return call->GetRefCount() == 1; }));
    EXPECT_FALSE(TheSeen().WasDeleted(call));
    EXPECT_EQ(0, call->Release());
    EXPECT_TRUE(TheSeen().WasDeleted(call));

    // The caller heard the second program's pattern, sample for sample.
    std::ifstream f(heard, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The samples follow a header of 44 bytes and are 16 bits wide, hence the division by 2 below.
    ASSERT_GT(wav.size(), 44u);
    std::vector<int16_t> rec((wav.size() - 44) / 2), pattern(800);
    memcpy(rec.data(), wav.data() + 44, rec.size() * 2);
    // The same formula as in the probe, and the two must change together. It climbs from -5000 to
    // 799 * 13 - 5000 = 5387, so it fits 16 bits and cannot be taken for silence.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = int16_t(int(i) * 13 - 5000);
    // The recording began earlier than the pattern by an unknown time, so the pattern is searched
    // for at any position.
    EXPECT_NE(rec.end(), std::search(rec.begin(), rec.end(), pattern.begin(), pattern.end()));

    app->Release();
}

}  // namespace
