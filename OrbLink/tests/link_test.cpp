// The bases and the five small links: connecting, references and rundown,
// a killed client, calls after the server stopped, the server object, and
// what the client classes send. The error-log lines are read from a second
// process, whose link library starts with the log on.
#include "LinkFakes.h"

#include <gtest/gtest.h>
#include "Util.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the client classes against fake servers living in the same process: a test puts lambdas
// into the On<...>() slots, Serve() registers an interface, Connect() builds the client, and the
// lambdas note what arrives. The slots and the listening state belong to the whole process, so
// each test stops what it served and TearDown empties the slots. Where a client must die abruptly,
// or the log must be on from the start, a child process started by Probe takes the client's part
// and reports through a pipe.
extern char** environ;

namespace {

using namespace fakes;

// A context only has to be non-null and comparable here; it is not dereferenced. The same value is
// also the key under which rundowns are counted.
void* const kOne = reinterpret_cast<void*>(1);

// A child running orblink_probe with `mode`; its standard output is a pipe.
struct Probe {
    // -1 means there is no child to signal or reap. The guards test for > 0 because kill() with -1
    // would address far more than one process.
    pid_t pid = -1;
    FILE* out = nullptr;
    // Failures are not reported here. If the pipe fails, out stays null; if the spawn fails, the
    // read end meets end of file at once. Either way Line() returns "", and the caller's
    // comparison fails. NTX_BIN_DIR must be set, as a null pointer cannot make a std::string.
    explicit Probe(const char* mode) {
        std::string path = std::string(std::getenv("NTX_BIN_DIR")) + "/orblink_probe";
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(mode), nullptr};
        // The value of pid is unspecified after a failed spawn, so it is put back to -1 to keep
        // Wait() and the destructor away from it.
        if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The parent's write end is closed by now, so reading ends once the child's copies are
        // gone. Were it still open, Line() would block for ever after the child exits.
        out = ::fdopen(fds[0], "r");
    }
    // Blocks until the child has written a line or closed its output. The newline is cut, so
    // "connected\n" gives "connected"; end of file and an empty line both give "". More than 511
    // characters come back in pieces.
    std::string Line() {
        char buf[512] = "";
        if (!out || !std::fgets(buf, sizeof buf, out)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Returns the raw wait status: 0 means a normal exit with code 0, while death by a signal is
    // non-zero. With no child it returns 0 as well, so a test should also check what Line() gave.
    int Wait() {
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        // A reaped process id may be used again by the system, so it is forgotten here and the
        // destructor cannot kill a stranger.
        pid = -1;
        return status;
    }
    // Reached with a live child when an ASSERT leaves the test early; the child is then killed and
    // reaped, so it neither lingers nor stays a zombie.
    ~Probe() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Wait();
        }
        if (out) std::fclose(out);
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Many handlers hold references to locals of the test body, which are gone by now. A
        // handler left in its slot would be called by a later test with dangling references.
        FAKES_CLEAR(IUSERLINK_PROCS)
        FAKES_CLEAR(ICALLSCREENLINK_PROCS)
        FAKES_CLEAR(IATTNLINK_PROCS)
        FAKES_CLEAR(IHOSTREGLINK_PROCS)
        FAKES_CLEAR(IADMINLINK_PROCS)
    }
    // A phone program that answers every client with the context 1.
    void ServeUser() {
        On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = kOne; };
        // The answer is 0 only for the context handed out above, so a test that sees 0 also knows
        // that the client sent its own context back.
        On<IUserLink_OnNewMail_proc>() = [this](HUserLink ctx) {
            ++newMail;
            return ctx == kOne ? 0u : 99u;
        };
        // An ASSERT in a helper leaves only the helper. The tests go on after a failure here and
        // are stopped by their own check of Connect().
        ASSERT_EQ(0, Serve(FakeUserIf()));
    }
    // Counts the calls that reached the handler. gtest builds a new fixture for each test, so it
    // starts at 0.
    int newMail = 0;
};

TEST_F(LinkTest, ConnectFailsAtOnceWithoutAListeningServer) {
    EXPECT_EQ(nullptr, CUser::Connect());
    EXPECT_EQ(nullptr, CHost::Connect());
    // Registered, not listening.
    ASSERT_EQ(0, Serve(FakeUserIf(), false));
    EXPECT_EQ(nullptr, CUser::Connect());
    StopServing(FakeUserIf());
    // Procedure 0 answering no context.
    On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = nullptr; };
    ASSERT_EQ(0, Serve(FakeUserIf()));
    // Listening is not enough: a server that answers without a context gives no client object
    // either.
    EXPECT_EQ(nullptr, CUser::Connect());
    // The administration link is never registered.
    EXPECT_EQ(nullptr, CAdmin::Connect());
    StopServing(FakeUserIf());
}

// Connect() hands over one reference, so the counts run 1, 2 after AddRef(), 1, then 0. The
// context must survive the first Release() and be run down after the second.
TEST_F(LinkTest, TheLastReleaseDropsTheContextAndTheServerRunsItDown) {
    ServeUser();
    CUser* user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    EXPECT_STREQ("", user->GetProtocol());
    EXPECT_STREQ("", user->GetNetworkAddress());
    EXPECT_EQ(0u, user->OnNewMail());
    EXPECT_EQ(1, newMail);
    EXPECT_EQ(2, user->AddRef());
    EXPECT_EQ(1, user->Release());
    EXPECT_EQ(0u, NtxRpcRundownCount(kOne));
    EXPECT_EQ(0u, user->OnNewMail());
    EXPECT_EQ(0, user->Release());
    // The rundown happens on the server's side and need not be finished when Release() returns,
    // hence a wait with a limit instead of a plain check.
    EXPECT_TRUE(NtxRpcWaitRundown(kOne, 10000));
    // Exactly one: the context must not be run down a second time.
    EXPECT_EQ(1u, NtxRpcRundownCount(kOne));
    StopServing(FakeUserIf());
}

TEST_F(LinkTest, AKilledClientIsRunDown) {
    // The address serves as the context. Being this test's own, it cannot be confused with
    // rundowns of kOne from other tests, and a static needs no capture in the lambda.
    static int status;  // one screening window
    On<ICallScreenLink_ICallScreenLink_proc>() = [](RPC_BINDING_HANDLE, HCallScreenLink* ctx) { *ctx = &status; };
    ASSERT_EQ(0, Serve(FakeCallScreenIf()));
    {
        Probe attendant("hang");
        // Waiting for this line makes sure the child holds its link before it is killed; otherwise
        // there might be no context to run down.
        ASSERT_EQ("connected", attendant.Line());
        // SIGKILL cannot be caught, so no client code gets to release the link. The server has to
        // notice the loss by itself.
        ASSERT_EQ(0, ::kill(attendant.pid, SIGKILL));
        attendant.Wait();
    }
    EXPECT_TRUE(NtxRpcWaitRundown(&status, 10000));
    StopServing(FakeCallScreenIf());
}

TEST_F(LinkTest, CallsAfterTheServerStoppedFailAndNothingRebinds) {
    ServeUser();
    CUser* user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    RpcMgmtStopServerListening(nullptr);
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), user->OnNewMail());
    // The repeated call shows that the first failure did not make the client look for a server
    // again.
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), user->OnNewMail());
    // The server goes away and comes back: the old link stays dead.
    RpcServerUnregisterIf(FakeUserIf(), nullptr, TRUE);
    ASSERT_EQ(0, Serve(FakeUserIf()));
    EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), user->OnNewMail());
    // None of the three calls reached the handler, not even the one made while a server was
    // listening again.
    EXPECT_EQ(0, newMail);
    user->Release();
    // A new object links again.
    user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0u, user->OnNewMail());
    user->Release();
    StopServing(FakeUserIf());
}

TEST_F(LinkTest, ServerObjectRegistersListensAndUnregisters) {
    On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = kOne; };
    {
        CRpcServer server;
        // With no interface registered, all three calls answer at once with the same error; Wait()
        // must not block here.
        EXPECT_EQ(static_cast<DWORD>(RPC_S_NO_INTERFACES), server.StartListen());
        EXPECT_EQ(static_cast<DWORD>(RPC_S_NO_INTERFACES), server.StopListen());
        EXPECT_EQ(static_cast<DWORD>(RPC_S_NO_INTERFACES), server.Wait());
        EXPECT_TRUE(server.CanRegister());
        ASSERT_EQ(0u, server.Register(FakeUserIf(), TRUE));
        // The same interface is refused a second time, and the refusal leaves the first
        // registration in place.
        EXPECT_NE(0u, server.Register(FakeUserIf(), TRUE));
        EXPECT_EQ(1, server.IsRegistered());
        EXPECT_FALSE(server.IsListening());
        ASSERT_EQ(0u, server.StartListen());
        EXPECT_TRUE(server.IsListening());
        CUser* user = CUser::Connect();
        ASSERT_NE(nullptr, user);
        user->Release();
        EXPECT_EQ(0u, server.StopListen());
    }
    // The destructor gave the endpoint back: another server may claim it.
    ASSERT_EQ(0, Serve(FakeUserIf()));
    CUser* user = CUser::Connect();
    ASSERT_NE(nullptr, user);
    user->Release();
    StopServing(FakeUserIf());
}

TEST_F(LinkTest, CallScreenSendsNamesNumbersAndAudio) {
    std::vector<std::string> seen;
    std::vector<BYTE> audio;
    ULONG audioCalls = 0;
    On<ICallScreenLink_ICallScreenLink_proc>() = [](RPC_BINDING_HANDLE, HCallScreenLink* ctx) { *ctx = kOne; };
    // The handler builds a std::string from attn, so the null passed below has to arrive as an
    // empty string.
    On<ICallScreenLink_BeginNotification_proc>() = [&](HCallScreenLink, const char* attn, const char* line, LONG f) {
        seen.push_back(std::string(attn) + "|" + line + "|" + std::to_string(f));
        return 0u;
    };
    On<ICallScreenLink_SetCallState_proc>() = [&](HCallScreenLink, LONG state, LONG param) {
        seen.push_back(std::to_string(state) + "|" + std::to_string(param));
        return 0u;
    };
    On<ICallScreenLink_WaveData_proc>() = [&](HCallScreenLink, ULONG cb, const BYTE* pb) {
        ++audioCalls;
        audio.insert(audio.end(), pb, pb + cb);
        return 0u;
    };
    ASSERT_EQ(0, Serve(FakeCallScreenIf()));
    // Switched on before Connect(), so that procedure 0, which opens the context, is in the
    // record.
    NtxRpcRecordCalls(TRUE);
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_NE(nullptr, screen);
    // 259 characters is the longest line accepted; one more is refused by the client itself, as
    // the single 1 among the sent calls shows.
    std::string line(259, 'L');
    EXPECT_EQ(0u, screen->BeginNotification(nullptr, line.c_str(), TRUE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              screen->BeginNotification("Default", (line + "L").c_str(), TRUE));
    // The parameter travels whole: 0x00040001 is 4 * 65536 + 1 = 262145, the number expected
    // below.
    EXPECT_EQ(0u, screen->SetCallState(CCallScreen::Ring, 0x00040001));
    // The client does not check the range: 34 and -1 arrive as they were given.
    EXPECT_EQ(0u, screen->SetCallState(static_cast<CCallScreen::CALL_SCREEN_STATE>(34), -1));
    std::vector<BYTE> block(65536);
    // The bytes count 0 to 255 and start over, so lost or shifted data would show in the
    // comparison.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i);
    // A null pointer is fine with a length of 0, and the call is still sent. With a length of 4,
    // below, it is refused before sending.
    EXPECT_EQ(0u, screen->WaveData(0, nullptr));
    EXPECT_EQ(0u, screen->WaveData(static_cast<ULONG>(block.size()), block.data()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), screen->WaveData(4, nullptr));
    screen->Release();
    NtxRpcRecordCalls(FALSE);
    EXPECT_EQ((std::vector<std::string>{"|" + line + "|1", "0|262145", "34|-1"}), seen);
    EXPECT_EQ(2u, audioCalls);
    EXPECT_EQ(block, audio);
    // In order: the connect, one BeginNotification, two SetCallState, two WaveData. The two
    // refused calls are absent, and the 65536 bytes went in one call.
    EXPECT_EQ((std::vector<unsigned>{0, 1, 7, 7, 6, 6}), SentCalls("ICallScreenLink"));
    StopServing(FakeCallScreenIf());
}

TEST_F(LinkTest, ResultsOfTheServerComeBackUnchanged) {
    std::vector<std::string> seen;
    On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
    On<IAttnLink_SetUserReply_proc>() = [&](HAttnLink, const char* line, LONG reply, const char* text) {
        seen.push_back(std::string(line) + "|" + std::to_string(reply) + "|" + text);
        // The error for reply 5 is made here, on the server. The entry "0000002A|5|" in seen
        // proves that the client passed the value on and returned the answer.
        return reply >= CAttn::UR_nb ? static_cast<ULONG>(ERROR_INVALID_PARAMETER) : 0u;
    };
    On<IHostRegLink_IHostRegLink_proc>() = [](RPC_BINDING_HANDLE, HHostRegLink* ctx) { *ctx = kOne; };
    On<IHostRegLink_RegisterAttn_proc>() = [&](HHostRegLink, const char* attn, const char* prot, const char* addr) {
        seen.push_back(std::string(attn) + "|" + prot + "|" + addr);
        return 0u;
    };
    ASSERT_EQ(0, Serve(FakeAttnIf()));
    ASSERT_EQ(0, Serve(FakeHostRegIf(), false));  // the process listens already
    CAttn* attn = CAttn::Connect();
    ASSERT_NE(nullptr, attn);
    EXPECT_EQ(0u, attn->SetUserReply("0000002A", CAttn::UR_TRANSFER, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              attn->SetUserReply("0000002A", static_cast<CAttn::USER_REPLY>(5), ""));
    EXPECT_EQ(static_cast<DWORD>(RPC_S_PROCNUM_OUT_OF_RANGE), attn->OnSpoolerQueueReady());  // no handler
    attn->Release();
    CHostReg* reg = CHostReg::Connect();
    ASSERT_NE(nullptr, reg);
    EXPECT_EQ(0u, reg->RegisterAttn("Default", nullptr, nullptr));
    reg->Release();
    EXPECT_EQ((std::vector<std::string>{"0000002A|2|", "0000002A|5|", "Default||"}), seen);
    StopServing(FakeAttnIf());
    RpcServerUnregisterIf(FakeHostRegIf(), nullptr, TRUE);
}

// Every method of the small links reaches its own procedure: the calls run
// on managers without handlers, which answer 1745, so only the numbers the
// servers saw are compared.
TEST_F(LinkTest, EveryMethodCallsItsOwnProcedure) {
    On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = kOne; };
    On<IAdminLink_IAdminLink_proc>() = [](RPC_BINDING_HANDLE, HAdminLink* ctx) { *ctx = kOne; };
    On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
    On<IHostRegLink_IHostRegLink_proc>() = [](RPC_BINDING_HANDLE, HHostRegLink* ctx) { *ctx = kOne; };
    On<ICallScreenLink_ICallScreenLink_proc>() = [](RPC_BINDING_HANDLE, HCallScreenLink* ctx) { *ctx = kOne; };
    ASSERT_EQ(0, Serve(FakeUserIf(), false));
    ASSERT_EQ(0, Serve(FakeAdminIf(), false));
    ASSERT_EQ(0, Serve(FakeAttnIf(), false));
    ASSERT_EQ(0, Serve(FakeHostRegIf(), false));
    // Only the last Serve() starts listening, so all five interfaces are registered before a
    // client can connect.
    ASSERT_EQ(0, Serve(FakeCallScreenIf()));
    NtxRpcRecordCalls(TRUE);
    const DWORD kNone = RPC_S_PROCNUM_OUT_OF_RANGE;
    std::vector<DWORD> results;
    CUser* user = CUser::Connect();
    CAdmin* admin = CAdmin::Connect();
    CAttn* attn = CAttn::Connect();
    CHostReg* reg = CHostReg::Connect();
    CCallScreen* screen = CCallScreen::Connect();
    ASSERT_TRUE(user && admin && attn && reg && screen);
    BYTE b = 0;
    // A braced list is evaluated from left to right, unlike function arguments, so the calls go
    // out in the written order and the procedure numbers rise for each link.
    results = {user->OnChangeProperties(), user->OnNewMail(), user->OnChangeMessages(), user->OnJobsDelivered(),
               user->NotifyMail("u", TRUE), user->FaxMessages("u", "1"), user->Logoff("u", "", TRUE),
               admin->OnAttn("a"), admin->OnChangeLineProperties("a", "l"), admin->OnUser("u"),
               attn->OnChangeSystemProperties(), attn->OnChangeLineProperties("l"), attn->OnSpoolerQueueReady(),
               attn->SetUserReply("l", CAttn::UR_ABORT, ""),
               reg->RegisterAttn("a", "", ""), reg->RegisterUser("c", "", ""), reg->NotifyAdmin(TRUE),
               reg->NotifyCalls("u", TRUE), reg->NotifyMail("u", FALSE),
               screen->BeginNotification("a", "l", FALSE), screen->EndNotification(), screen->SetUserName("u"),
               screen->SetCallerID("1", "n"), screen->SetCallerWaveName(1, &b), screen->WaveData(1, &b),
               screen->SetCallState(CCallScreen::CSS_DISCONNECT, 0)};
    for (CRpcClient* p : std::initializer_list<CRpcClient*>{user, admin, attn, reg, screen}) p->Release();
    NtxRpcRecordCalls(FALSE);
    // Compared as whole vectors, so a single method that swallows or changes the server's answer
    // fails the test.
    EXPECT_EQ(std::vector<DWORD>(results.size(), kNone), results);
    // 0 is the connect and 1 to 7 are the seven methods above. A method wired to a neighbour's
    // procedure would leave a gap and a repeated number.
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}), ServedCalls("IUserLink"));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3}), ServedCalls("IAdminLink"));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4}), ServedCalls("IAttnLink"));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4, 5}), ServedCalls("IHostRegLink"));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7}), ServedCalls("ICallScreenLink"));
    RpcMgmtStopServerListening(nullptr);
    for (RPC_IF_HANDLE h : {FakeUserIf(), FakeAdminIf(), FakeAttnIf(), FakeHostRegIf(), FakeCallScreenIf()})
        RpcServerUnregisterIf(h, nullptr, TRUE);
}

// A bounded link gives up on a call its server holds: the call fails with
// 1818 and the link is closed; answered calls pass as on any link.
TEST_F(LinkTest, ABoundedLinkGivesUpOnACallThatIsNotAnswered) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Keeps a call in the server until release is set. The flag is tested under the lock, so a
    // handler that arrives after the release passes straight through.
    auto hold = [&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return release; });
        return 0u;
    };
    On<IUserLink_IUserLink_proc>() = [](RPC_BINDING_HANDLE, HUserLink* ctx) { *ctx = kOne; };
    On<IAdminLink_IAdminLink_proc>() = [](RPC_BINDING_HANDLE, HAdminLink* ctx) { *ctx = kOne; };
    On<IAttnLink_IAttnLink_proc>() = [](RPC_BINDING_HANDLE, HAttnLink* ctx) { *ctx = kOne; };
    On<IUserLink_OnChangeProperties_proc>() = [](HUserLink) { return 0u; };
    On<IUserLink_OnNewMail_proc>() = [&](HUserLink) { return hold(); };
    On<IAdminLink_OnAttn_proc>() = [](HAdminLink, const char*) { return 0u; };
    On<IAdminLink_OnUser_proc>() = [&](HAdminLink, const char*) { return hold(); };
    On<IAttnLink_OnChangeSystemProperties_proc>() = [](HAttnLink) { return 0u; };
    On<IAttnLink_OnSpoolerQueueReady_proc>() = [&](HAttnLink) { return hold(); };
    ASSERT_EQ(0, Serve(FakeUserIf(), false));
    ASSERT_EQ(0, Serve(FakeAdminIf(), false));
    ASSERT_EQ(0, Serve(FakeAttnIf()));
    const DWORD kCancelled = RPC_S_CALL_CANCELLED;
    CUser* user = CUser::Connect(200);
    CAdmin* admin = CAdmin::Connect(200);
    CAttn* attn = CAttn::Connect(200);
    ASSERT_TRUE(user && admin && attn);
    // Pairs, for each link, a call answered at once with one that is held. The same steps then run
    // on all three.
    struct Case {
        const char* what;
        std::function<DWORD()> answered, held;
    } cases[] = {
        {"user", [&] { return user->OnChangeProperties(); }, [&] { return user->OnNewMail(); }},
        {"admin", [&] { return admin->OnAttn("a"); }, [&] { return admin->OnUser("u"); }},
        {"attn", [&] { return attn->OnChangeSystemProperties(); }, [&] { return attn->OnSpoolerQueueReady(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the held call, which closes the link; afterwards even this procedure
        // fails.
        EXPECT_EQ(0u, c.answered());
        EXPECT_EQ(kCancelled, c.held());
        // The link was closed with the call.
        EXPECT_NE(0u, c.answered());
    }
    for (CRpcClient* p : std::initializer_list<CRpcClient*>{user, admin, attn}) p->Release();
    auto releaseAll = [&] {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    };
    // The clients gave up, but the handlers still wait in the server on locals of this test. They
    // must be let go before the interfaces are unregistered, since TRUE there waits for running
    // calls.
    releaseAll();
    // Without a bound a held call is waited for, past the bound above.
    CUser* plain = CUser::Connect();
    ASSERT_NE(nullptr, plain);
    {
        std::lock_guard<std::mutex> g(m);
        release = false;
    }
    // This thread will be blocked in the call, so another one has to free the handler. It does so
    // after 400 ms, twice the bound of 200 used above.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        releaseAll();
    });
    EXPECT_EQ(0u, plain->OnNewMail());
    // The thread uses the mutex and the condition variable of this function, so it must end before
    // they do.
    late.join();
    plain->Release();
    RpcMgmtStopServerListening(nullptr);
    for (RPC_IF_HANDLE h : {FakeUserIf(), FakeAdminIf(), FakeAttnIf()}) RpcServerUnregisterIf(h, nullptr, TRUE);
}

TEST_F(LinkTest, FailuresWriteOneErrorLineEach) {
    const char kDebugKey[] = "Software\\NorvelTelvix\\Debug";
    std::string log = std::string(std::getenv("NTX_ROOT")) + "/debug.log";
    // Both values must be in place before the child starts, because its link library looks at them
    // on starting.
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Enable", "On"));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_LOCAL_MACHINE, kDebugKey, "Path", log.c_str()));
    Probe probe("log");
    EXPECT_EQ("attn=null before=0 after=1722 listen=1817", probe.Line());
    // The child has exited once this returns, so the log is complete when it is read.
    EXPECT_EQ(0, probe.Wait());
    // Binary mode keeps the \r\n pairs that the searches below contain.
    std::ifstream in(log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // 0x000006BA is 1722, the "after" code the child printed.
    EXPECT_EQ(1u, Count(text, "\t\t\tRpcMgmtIsServerListening( hBind )\r\n\t\t\t0x000006BA\t")) << text;
    EXPECT_EQ(1u, Count(text, "\t\t\tdwResult\r\n\t\t\t0x000006BA\t")) << text;
    // Together with the line before: there is one dwResult entry in all, and it is the one with
    // 0x000006BA.
    EXPECT_EQ(1u, Count(text, "\t\t\tdwResult\r\n")) << text;
    // 0x00000719 is 7 * 256 + 25 = 1817, the "listen" code of the child.
    EXPECT_EQ(1u, Count(text, "\t\t\tRPC_S_NO_INTERFACES\r\n\t\t\t0x00000719\t")) << text;
}

}  // namespace
