/*
 * Exercises the RPC runtime end to end through the test interface, from string bindings and
 * connections to calls, callbacks, file descriptors, hand-made frames and credential checks.
 * Client and server mostly share this process and talk over the real endpoint socket; tests that
 * need a peer to die or to run as another account start the ntxrpc-probe program through Child.
 * Tests steer the managers by setting testhooks before a call, hold them inside with Latch, and
 * rely on a listener that stops the server and clears the hooks after each test.
 */
#include "rpc_fuzz_entry.h"
#include "test_iface.h"
#include "ntx_kernel_ext.h"
#include "ntx_roots.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr DWORD kLong = 20000;  // bounds a hang only; no test measures time

// Runs `fn` and gives the RPC exception code it raised, 0 when none.
template <class F>
ULONG CodeOf(F&& fn) {
    ULONG code = 0;
    RpcTryExcept { fn(); }
    RpcExcept(1) { code = RpcExceptionCode(); }
    RpcEndExcept
    return code;
}

// A probe process with its stdin and stdout on pipes.
class Child {
public:
    // Starts ntxrpc-probe from NTX_BIN_DIR, or from the current folder when that is unset. The
    // pipes are close-on-exec so that a later child does not inherit them; the two copies made by
    // dup2 lose that flag and become the child's stdin and stdout. The parent closes its copies of
    // the child's ends, or line would not see the end of output when the child dies.
    explicit Child(std::vector<std::string> args) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const char* bin = std::getenv("NTX_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/ntxrpc-probe";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        kill();
        ::close(stdin_);
        ::close(stdout_);
    }
    // The next line the child printed ("" at its end or after a long while).
    std::string line() {
        // Reads a byte at a time, so text after the newline stays in the pipe for the next call.
        // The limit applies to each byte, and a line cut off by the child's end is returned as far
        // as it came.
        std::string s;
        for (;;) {
            struct pollfd p = {stdout_, POLLIN, 0};
            if (::poll(&p, 1, kLong) != 1) return s;
            char c;
            if (::read(stdout_, &c, 1) != 1) return s;
            if (c == '\n') return s;
            s += c;
        }
    }
    void closeStdin() {
        ::close(stdin_);
        stdin_ = -1;
    }
    // Waits for the child to be reaped, so its sockets are closed when this returns. The pid is
    // then reset: a second call does nothing, and kill is not called with -1, which would signal
    // every process it may reach.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

// A latch that a manager waits on; bounded so that a fault shows as a
// failure, not as a hung test.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int arrived = 0;
    void release() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    // Counts the arrival before it blocks and notifies the same condition variable that
    // waitArrived uses, so a test can learn that its manager is inside. Gives false when kLong
    // passes without a release.
    bool wait() {
        std::unique_lock<std::mutex> lk(m);
        ++arrived;
        cv.notify_all();
        return cv.wait_for(lk, std::chrono::milliseconds(kLong), [&] { return open; });
    }
    bool waitArrived(int n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(kLong), [&] { return arrived >= n; });
    }
};

// Each test leaves the process's server as it found it, so that the tests
// also run one after another in one process.
class ResetServer : public ::testing::EmptyTestEventListener {
    // Stops and unregisters before clearing the hooks, because unregistering with TRUE waits for
    // running calls, which may still use them. The results are ignored, as a test may have stopped
    // the server itself or not started it.
    void OnTestEnd(const ::testing::TestInfo&) override {
        RpcMgmtStopServerListening(nullptr);
        RpcServerUnregisterIf(ITestServerIf(), nullptr, TRUE);
        testhooks::makeContext = nullptr;
        testhooks::script = nullptr;
        testhooks::editProps = nullptr;
        testhooks::askCallback = nullptr;
        testhooks::rundown = nullptr;
        testhooks::calls = 0;
    }
};
// Runs during static initialisation, before main; the comma expression gives the constant its
// value true. Googletest takes ownership of the listener.
[[maybe_unused]] const bool kResetInstalled =
    (::testing::UnitTest::GetInstance()->listeners().Append(new ResetServer), true);

// The socket file is named after the interface's UUID. EndpointDir creates the folder when it is
// absent, so a test can bind a socket here before a server has run.
std::string EndpointPath() { return ntx::rpc::EndpointDir() + "/" + ITestIf::uuid; }

class RpcServed : public ::testing::Test {
protected:
    void SetUp() override {
        testhooks::calls = 0;
        // A fatal failure here makes googletest skip the test body, so the tests can use ctx_
        // without checking it.
        ASSERT_EQ(ServeTest(), 0);
        ASSERT_EQ(ConnectTest(&ctx_), 0);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (ctx_) RpcSmDestroyClientContext(&ctx_);
    }
    HTest ctx_ = nullptr;
};

// ---------------------------------------------------------------------------
TEST(RpcBinding, StringBindingsAndTheirErrors) {
    RPC_CSTR s = nullptr;
    ASSERT_EQ(RpcStringBindingCompose(nullptr, (RPC_CSTR) "ncalrpc", nullptr, nullptr, nullptr, &s), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(s), "ncalrpc:");
    RpcStringFree(&s);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(RpcStringBindingCompose((RPC_CSTR) "u", (RPC_CSTR) "ncalrpc", nullptr, (RPC_CSTR) "ep", (RPC_CSTR) "o", &s), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(s), "u@ncalrpc:[ep,o]");
    RPC_CSTR obj, ps, net, ep, opt;
    // Parsing gives back the five parts of the string; the address, which was left out, comes back
    // as an empty string and not as null.
    ASSERT_EQ(RpcStringBindingParse(s, &obj, &ps, &net, &ep, &opt), 0);
    EXPECT_STREQ((char*)obj, "u");
    EXPECT_STREQ((char*)ps, "ncalrpc");
    EXPECT_STREQ((char*)net, "");
    EXPECT_STREQ((char*)ep, "ep");
    EXPECT_STREQ((char*)opt, "o");
    for (RPC_CSTR* p : {&s, &obj, &ps, &net, &ep, &opt}) RpcStringFree(p);

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct Case {
        std::string binding;
        RPC_STATUS want;
    } cases[] = {
        {"ncalrpc:", 0},
        {std::string("ncalrpc:") + host, 0},
        {"ncalrpc:[0e57f1a0-5213-11d0-912d-00805f0e723e]", 0},
        {"ncacn_ip_tcp:", RPC_S_PROTSEQ_NOT_SUPPORTED},
        {"ncalrpc:elsewhere-host", RPC_S_INVALID_NET_ADDR},
        {"no colon here", RPC_S_INVALID_STRING_BINDING},
        {"ncalrpc:[ep", RPC_S_INVALID_STRING_BINDING},
        {"ncalrpc:[../../etc]", RPC_S_INVALID_ENDPOINT_FORMAT},
    };
    for (auto& c : cases) {
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcBindingFromStringBinding((RPC_CSTR)c.binding.c_str(), &b), c.want) << c.binding;
        EXPECT_EQ(b != nullptr, c.want == 0) << c.binding;
        if (b) {
            EXPECT_EQ(RpcBindingFree(&b), 0);
        }
    }
    EXPECT_EQ(RpcNetworkIsProtseqValid((RPC_CSTR) "ncalrpc"), 0);
    EXPECT_EQ(RpcNetworkIsProtseqValid((RPC_CSTR) "ncacn_np"), RPC_S_PROTSEQ_NOT_SUPPORTED);

    // A binding without endpoint cannot connect; an interface without UUID has none to give.
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding((RPC_CSTR) "ncalrpc:", &b), 0);
    EXPECT_EQ(RpcMgmtIsServerListening(b), RPC_S_NO_ENDPOINT_FOUND);
    static const InterfaceDef noUuid = {"X", "", 1, 0, nullptr, 0, nullptr};
    EXPECT_EQ(RpcEpResolveBinding(b, const_cast<InterfaceDef*>(&noUuid)), EPT_S_NOT_REGISTERED);
    RpcBindingFree(&b);
}

// Takes one server from nothing to unregistered and checks the client's code along the way. The
// steps build on each other, so their order matters.
TEST(RpcConnect, ServerStatesGiveTheirCodes) {
    HTest ctx = nullptr;
    EXPECT_EQ(RpcServerListen(1, 1234, TRUE), RPC_S_NO_PROTSEQS_REGISTERED);
    // Nothing serves the endpoint; then a socket file left by a dead server.
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_SERVER_UNAVAILABLE);
    {
        // Bind creates the file and close leaves it behind, with nobody listening on it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        std::string p = EndpointPath();
        ASSERT_LT(p.size(), sizeof sa.sun_path);
        std::strcpy(sa.sun_path, p.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ::close(fd);
    }
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_SERVER_UNAVAILABLE);

    // Claimed and registered (over the stale file) but not listening.
    ASSERT_EQ(RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", 10, ITestServerIf(), nullptr), 0);
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_UNKNOWN_IF);
    ASSERT_EQ(RpcServerRegisterIf(ITestServerIf(), nullptr, nullptr), 0);
    EXPECT_EQ(RpcServerRegisterIf(ITestServerIf(), nullptr, nullptr), RPC_S_ALREADY_REGISTERED);
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcMgmtIsServerListening(nullptr), RPC_S_NOT_LISTENING);
    ASSERT_EQ(RpcServerListen(1, 1234, TRUE), 0);
    EXPECT_EQ(RpcServerListen(1, 1234, TRUE), RPC_S_ALREADY_LISTENING);
    EXPECT_EQ(RpcMgmtIsServerListening(nullptr), 0);

    // Versions: same major, client minor not above the server's.
    struct V {
        unsigned short major, minor;
        RPC_STATUS want;
    } versions[] = {{2, 0, 0}, {2, 1, 0}, {2, 2, RPC_S_UNKNOWN_IF}, {1, 0, RPC_S_UNKNOWN_IF}, {3, 1, RPC_S_UNKNOWN_IF}};
    // The server accepts 2.0 and 2.1 and refuses 2.2, whose minor is above its own, as well as
    // majors 1 and 3. ConnectTest gets its own definition here so that the client can claim each
    // version.
    for (auto& v : versions) {
        InterfaceDef def = {"ITest", ITestIf::uuid, v.major, v.minor, nullptr, 0, nullptr};
        EXPECT_EQ(ConnectTest(&ctx, &def), v.want) << v.major << "." << v.minor;
        if (ctx) RpcSmDestroyClientContext(&ctx);
    }

    // A live connection across a stop: new handshakes 1715, new calls 1722.
    HTest live = nullptr;
    ASSERT_EQ(ConnectTest(&live), 0);
    std::atomic<RPC_STATUS> waited{-1};
    std::atomic<DWORD> waiterTid{0};
    std::thread waiter([&] {
        waiterTid = GetCurrentThreadId();
        waited = RpcMgmtWaitServerListen();
    });
    while (!waiterTid) std::this_thread::yield();
    // The wait gives the thread its queue once it is registered for the wake-up.
    while (!NtxQueueProbe(waiterTid).exists()) std::this_thread::yield();
    // Stopping before the waiter is registered would make its wait return RPC_S_NOT_LISTENING, as
    // the wait after the stop below does; hence the two loops above.
    ASSERT_EQ(RpcMgmtStopServerListening(nullptr), 0);
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_NOT_LISTENING);
    LONG sum = 0;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(live, 1, 2, &sum); }), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(RpcMgmtWaitServerListen(), RPC_S_NOT_LISTENING);
    RpcSmDestroyClientContext(&live);

    // Unregistered: the endpoint is gone.
    ASSERT_EQ(RpcServerUnregisterIf(ITestServerIf(), nullptr, TRUE), 0);
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_SERVER_UNAVAILABLE);
}

TEST(RpcConnect, ASecondServerOfTheInterfaceIsRefused) {
    Child server({"serve"});
    // The probe prints this after ServeTest has returned, so the endpoint is claimed from here on.
    ASSERT_EQ(server.line(), "ready 0");
    ASSERT_EQ(NtxRpcEndpoints().size(), 1u);
    // The claim by the other process is still live, unlike the stale file in the test before, so
    // it is refused and not taken over.
    EXPECT_EQ(RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", 10, ITestServerIf(), nullptr), RPC_S_DUPLICATE_ENDPOINT);
    HTest ctx = nullptr;
    ASSERT_EQ(ConnectTest(&ctx), 0);
    LONG sum = 0;
    EXPECT_EQ(tc::ITest_Add(ctx, 40, 2, &sum), 0u);
    EXPECT_EQ(sum, 42);

    // The server dies: the context stays dead; the endpoint can be claimed again.
    server.kill();
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(ctx, 1, 1, &sum); }), RPC_S_SERVER_UNAVAILABLE) << "or a call in flight";
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(ctx, 1, 1, &sum); }), RPC_S_SERVER_UNAVAILABLE);
    RpcSmDestroyClientContext(&ctx);
    EXPECT_EQ(ServeTest(), 0);
}

TEST(RpcConnect, ARunningCallFailsWhenTheServerDies) {
    Child server({"serve"});
    ASSERT_EQ(server.line(), "ready 0");
    HTest ctx = nullptr;
    ASSERT_EQ(ConnectTest(&ctx), 0);
    std::atomic<ULONG> code{0};
    std::thread t([&] { code = CodeOf([&] { tc::ITest_Script(ctx, 99); }); });
    // Printed by the manager itself, so the kill is sure to hit a call in progress. That is why
    // RPC_S_CALL_FAILED is expected and not RPC_S_SERVER_UNAVAILABLE, which a call on a dead
    // connection gives.
    EXPECT_EQ(server.line(), "inside");
    server.kill();
    t.join();
    EXPECT_EQ(code.load(), static_cast<ULONG>(RPC_S_CALL_FAILED));
    RpcSmDestroyClientContext(&ctx);
}

// ---------------------------------------------------------------------------
TEST_F(RpcServed, ScalarsStringsAndByteArraysRoundTrip) {
    RpcSmScope pool;
    LONG sum = 0;
    EXPECT_EQ(tc::ITest_Add(ctx_, -5, 3, &sum), 0u);
    EXPECT_EQ(sum, -2);
    EXPECT_EQ(tc::ITest_Add(ctx_, 0x7FFFFFFF, 0, &sum), 0u);
    EXPECT_EQ(sum, 0x7FFFFFFF);

    std::string name259(259, 'n');
    struct S {
        std::string a;
        const char* b;
        ULONG want;
        const char* out;
    } strings[] = {
        {"", "", 0, ""},
        {"ab", "cd", 4, "abcd"},
        {name259, "", 259, nullptr},
        {"x", nullptr, 0, nullptr},  // a NULL unique string comes back as no string
        {"caf\xc3\xa9", "!", 6, "caf\xc3\xa9!"},
    };
    // The result counts bytes: the accented letter takes two in UTF-8, so its word has 5 and the
    // exclamation mark makes 6. A null c.out means that a followed by b is expected.
    for (auto& c : strings) {
        // Starts as a pointer that is not null, so the null expected below must have been stored
        // by the call.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(tc::ITest_Concat(ctx_, c.a.c_str(), c.b, &out), c.want);
        if (c.b == nullptr) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out), c.out ? std::string(c.out) : c.a + c.b);
        }
    }
    // A NULL reference string is refused before anything is sent.
    int before = testhooks::calls;
    char* out = nullptr;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Concat(ctx_, nullptr, "x", &out); }), static_cast<ULONG>(RPC_X_NULL_REF_POINTER));
    EXPECT_EQ(testhooks::calls, before);

    // Covers no bytes with a null pointer, a single byte, 4096 bytes and 8 MiB, which readSome
    // takes in several steps.
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(8u << 20)}) {
        std::vector<BYTE> bytes(n);
        ULONG want = 0;
        // Adds the stored byte, not i * 7: for i = 37 the product 259 is stored as 3, and 3 is
        // added.
        for (size_t i = 0; i < n; ++i) want += (bytes[i] = BYTE(i * 7));
        // Starts at 1 so that the empty array has to store its 0.
        ULONG got = 1;
        EXPECT_EQ(tc::ITest_Sum(ctx_, n ? bytes.data() : nullptr, static_cast<ULONG>(n), &got), 0u);
        EXPECT_EQ(got, want) << n;
    }

    FILETIME ft = {0x11111111, 0x22222222};
    BYTE buf[10] = {};
    ULONG filled = 0;
    EXPECT_EQ(tc::ITest_Echo(ctx_, &ft, buf, sizeof buf, &filled), 0u);
    // The manager swaps the two halves and fills five of the ten bytes; buf[5] shows that the next
    // byte is untouched.
    EXPECT_EQ(ft.dwLowDateTime, 0x22222222u);
    EXPECT_EQ(ft.dwHighDateTime, 0x11111111u);
    EXPECT_EQ(filled, 5u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[4], 5);
    EXPECT_EQ(buf[5], 0);
}

TEST_F(RpcServed, BlobsAndStringListsRoundTrip) {
    RpcSmScope pool;
    for (ULONG n : {0u, 1u, 3u, 100000u}) {
        std::vector<BYTE> bytes(n);
        for (ULONG i = 0; i < n; ++i) bytes[i] = BYTE(i);
        TBin in = {n, n ? bytes.data() : nullptr};
        TBin* out = nullptr;
        ASSERT_EQ(tc::ITest_Reverse(ctx_, &in, &out), 0u);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->cb, n);
        if (n == 0) { EXPECT_EQ(out->lpb, nullptr); }
        // Element i comes from position n - 1 - i: 0, 1, 2 comes back as 2, 1, 0. The assertion
        // stops at the first mismatch instead of printing up to 100000.
        for (ULONG i = 0; i < n; ++i) ASSERT_EQ(out->lpb[i], bytes[n - 1 - i]);
    }
    // A count of 4 with no data contradicts itself and is refused.
    TBin bad = {4, nullptr};
    TBin* out = nullptr;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Reverse(ctx_, &bad, &out); }), static_cast<ULONG>(RPC_X_NULL_REF_POINTER));

    TStringArray* list = nullptr;
    EXPECT_EQ(tc::ITest_Strings(ctx_, nullptr, &list), 0xFFFFFFFFu);
    EXPECT_EQ(list, nullptr);
    TStringArray empty = {0, {nullptr}};
    ASSERT_EQ(tc::ITest_Strings(ctx_, &empty, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cElements, 0u);

    // Laid out like a TStringArray with room for three pointers; the cast below relies on the same
    // order of members.
    struct {
        ULONG cElements;
        char* asz[3];
    } three = {3, {const_cast<char*>("one"), nullptr, const_cast<char*>("")}};
    ASSERT_EQ(tc::ITest_Strings(ctx_, reinterpret_cast<TStringArray*>(&three), &list), 3u);
    EXPECT_STREQ(list->asz[0], "one");
    // A null entry and an empty string stay distinct.
    EXPECT_EQ(list->asz[1], nullptr);
    EXPECT_STREQ(list->asz[2], "");
}

// A property list of n elements in the pool.
TDataArray* MakeProps(ULONG n) {
    // Counts the bytes up to adata and then n elements, with room for one even when n is 0. For n
    // = 8 that is the offset of adata plus 8 elements.
    size_t size = offsetof(TDataArray, adata) + sizeof(TData) * (n ? n : 1);
    auto* a = static_cast<TDataArray*>(RpcSmAllocate(size, nullptr));
    std::memset(static_cast<void*>(a), 0, size);
    a->cElements = n;
    return a;
}

TEST_F(RpcServed, PropertyUnionsRoundTripByTag) {
    RpcSmScope pool;
    BYTE blob[3] = {9, 8, 7};
    // The low 16 bits of a tag give the type that chooses the union arm: 0x00090004 and 0x01090004
    // are both type 4, a string. The whole tag must come back unchanged.
    TDataArray* in = MakeProps(8);
    in->adata[0].ulTag = 0x00000001;
    in->adata[0].v.l = 2;
    in->adata[1].ulTag = 0x00020002;
    in->adata[1].v.l = -7;
    in->adata[2].ulTag = 0x00040003;
    in->adata[2].v.b = TRUE;
    in->adata[3].ulTag = 0x00090004;
    in->adata[3].v.sz = const_cast<char*>("greeting");
    in->adata[4].ulTag = 0x01090004;
    in->adata[4].v.sz = nullptr;
    in->adata[5].ulTag = 0x010F0005;
    in->adata[5].v.ft = {0xDEADBEEF, 0x01D00000};
    in->adata[6].ulTag = 0x01080006;
    in->adata[6].v.bin = {3, blob};
    in->adata[7].ulTag = 0x01070007;
    in->adata[7].v.szFileName = nullptr;  // a file string without a file
    TDataArray* out = nullptr;
    ASSERT_EQ(tc::ITest_Props(ctx_, in, &out), 8u);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->cElements, 8u);
    for (ULONG i = 0; i < 8; ++i) EXPECT_EQ(out->adata[i].ulTag, in->adata[i].ulTag);
    EXPECT_EQ(out->adata[0].v.l, 2);
    EXPECT_EQ(out->adata[1].v.l, -7);
    EXPECT_EQ(out->adata[2].v.b, TRUE);
    EXPECT_STREQ(out->adata[3].v.sz, "greeting");
    EXPECT_EQ(out->adata[4].v.sz, nullptr);
    EXPECT_EQ(out->adata[5].v.ft.dwLowDateTime, 0xDEADBEEFu);
    EXPECT_EQ(out->adata[5].v.ft.dwHighDateTime, 0x01D00000u);
    ASSERT_EQ(out->adata[6].v.bin.cb, 3u);
    EXPECT_EQ(out->adata[6].v.bin.lpb[2], 7);
    EXPECT_EQ(out->adata[7].v.szFileName, nullptr);

    TDataArray* none = MakeProps(0);
    ASSERT_EQ(tc::ITest_Props(ctx_, none, &out), 0u);
    EXPECT_EQ(out->cElements, 0u);
}

TEST_F(RpcServed, ATypeWithoutArmIsRefusedOnEverySide) {
    RpcSmScope pool;
    // The client's encoder: nothing reaches the server.
    for (ULONG tag : {0x00010000u, 0x00010008u, 0x00018000u, 0x0001FFFFu}) {
        int before = testhooks::calls;
        // The first element is good and the second has the tag under test, so the encoder gets
        // past one element before it fails.
        TDataArray* in = MakeProps(2);
        in->adata[0].ulTag = 0x00020002;
        in->adata[1].ulTag = tag;
        // Not null at the start, so that the call must clear it although it fails.
        TDataArray* out = reinterpret_cast<TDataArray*>(1);
        EXPECT_EQ(CodeOf([&] { tc::ITest_Props(ctx_, in, &out); }), static_cast<ULONG>(RPC_S_INVALID_TAG)) << tag;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(testhooks::calls, before) << tag;
    }
    // The server's encoder of a bad reply element.
    testhooks::editProps = [](TDataArray* a) { a->adata[0].ulTag = 0x00050000; };
    TDataArray* in = MakeProps(1);
    in->adata[0].ulTag = 0x00020002;
    TDataArray* out = nullptr;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Props(ctx_, in, &out); }), static_cast<ULONG>(RPC_S_INVALID_TAG));
    testhooks::editProps = nullptr;
    // The context is still good.
    LONG sum = 0;
    EXPECT_EQ(tc::ITest_Add(ctx_, 1, 1, &sum), 0u);
}

// ---------------------------------------------------------------------------
TEST_F(RpcServed, ManagerFailuresBecomeTheCallersCodes) {
    struct Case {
        ULONG what;
        ULONG want;
    } cases[] = {{1, 1722}, {2, 12345}, {3, RPC_S_OUT_OF_MEMORY}, {4, RPC_S_CALL_FAILED}, {5, 1745}};
    // The script leaves the manager in different ways. An RPC code or a thrown DWORD reaches the
    // caller as that number, bad_alloc becomes RPC_S_OUT_OF_MEMORY and the runtime_error becomes
    // RPC_S_CALL_FAILED.
    testhooks::script = [](HTest, ULONG what) -> ULONG {
        switch (what) {
        case 1: RpcRaiseException(1722);
        case 2: throw DWORD(12345);
        case 3: throw std::bad_alloc();
        case 4: throw std::runtime_error("boom");
        case 5: RpcRaiseException(1745);
        }
        return what;
    };
    for (auto& c : cases) EXPECT_EQ(CodeOf([&] { tc::ITest_Script(ctx_, c.what); }), c.want) << c.what;
    EXPECT_EQ(tc::ITest_Script(ctx_, 77), 77u);
    testhooks::script = nullptr;

    // The exception macros: a false filter passes the exception on.
    ULONG inner = 0, outer = 0;
    // 1733 does not match the inner filter for 1722, so the inner handler is skipped and inner
    // stays 0 while the outer one gets the code.
    RpcTryExcept {
        RpcTryExcept { RpcRaiseException(1733); }
        RpcExcept(RpcExceptionCode() == 1722) { inner = RpcExceptionCode(); }
        RpcEndExcept
    }
    RpcExcept(RpcExceptionCode() == 1733) { outer = RpcExceptionCode(); }
    RpcEndExcept
    EXPECT_EQ(inner, 0u);
    EXPECT_EQ(outer, 1733u);
}

TEST(RpcContext, ContextsAreKeptPerConnection) {
    ASSERT_EQ(ServeTest(), 0);
    // Every client is given the same value 1, as the phone program does.
    testhooks::makeContext = [] { return reinterpret_cast<void*>(1); };
    // Three connections whose contexts have equal values on the server; equal values must not make
    // them one context.
    HTest c[3] = {};
    for (auto& h : c) ASSERT_EQ(ConnectTest(&h), 0);
    LONG sum = 0;
    for (auto& h : c) EXPECT_EQ(tc::ITest_Add(h, 1, 2, &sum), 0u);
    for (auto& h : c) {
        EXPECT_EQ(RpcSmDestroyClientContext(&h), 0);
        EXPECT_EQ(h, nullptr);
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NtxRpcWaitRundown(reinterpret_cast<void*>(1), kLong)) << i;
    // Three rundowns for the one value 1, one for each connection.
    EXPECT_EQ(NtxRpcRundownCount(reinterpret_cast<void*>(1)), 3u);

    // A manager that makes no context: the client gets NULL and no rundown runs.
    testhooks::makeContext = [] { return nullptr; };
    HTest none = reinterpret_cast<HTest>(1);
    EXPECT_EQ(ConnectTest(&none), 0);
    EXPECT_EQ(none, nullptr);

    // A NULL context is refused before anything is sent.
    int before = testhooks::calls;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(nullptr, 1, 2, &sum); }), static_cast<ULONG>(RPC_X_SS_IN_NULL_CONTEXT));
    EXPECT_EQ(testhooks::calls, before);
    EXPECT_EQ(NtxRpcRundownCount(nullptr), 0u);
    testhooks::makeContext = nullptr;
}

TEST(RpcContext, RundownFollowsAKilledClientAndWaitsForItsRunningCall) {
    ASSERT_EQ(ServeTest(), 0);
    // Static, so the hook needs no capture and the address stays valid as the context value; the
    // rundowns are counted by that address.
    static std::atomic<long> value{0};
    testhooks::makeContext = [] { return static_cast<void*>(&value); };
    Latch latch;
    std::atomic<bool> callEnded{false};
    std::atomic<bool> rundownBeforeEnd{false};
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        latch.wait();
        // Looks from inside the running call whether the rundown has come too early.
        if (NtxRpcRundownCount(&value) != 0) rundownBeforeEnd = true;
        callEnded = true;
        return 0;
    };
    {
        Child client({"hold"});
        ASSERT_EQ(client.line(), "connected 0");
        // The hold probe prints its line before it calls, so the test waits until the manager has
        // arrived; the kill then hits a running call.
        ASSERT_TRUE(latch.waitArrived(1));
        client.kill();
    }
    // The client is gone, its call still runs: no rundown yet.
    EXPECT_EQ(NtxRpcRundownCount(&value), 0u);
    latch.release();
    EXPECT_TRUE(NtxRpcWaitRundown(&value, kLong));
    EXPECT_TRUE(callEnded);
    EXPECT_FALSE(rundownBeforeEnd);
    testhooks::script = nullptr;
    testhooks::makeContext = nullptr;
}

TEST(RpcContext, ACallTimeOutEndsTheContext) {
    ASSERT_EQ(ServeTest(), 0);
    static std::atomic<long> value{0};
    testhooks::makeContext = [] { return static_cast<void*>(&value); };
    Latch latch;
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        latch.wait();
        return 0;
    };
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding((RPC_CSTR) "ncalrpc:", &b), 0);
    ASSERT_EQ(RpcEpResolveBinding(b, ITestClientIf()), 0);
    // Set on the binding before the context is made from it; the context keeps the limit after the
    // binding is freed.
    ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_TIMEOUT, 50), 0);
    ASSERT_EQ(RpcMgmtIsServerListening(b), 0);
    HTest ctx = nullptr;
    tc::ITest(b, &ctx);
    RpcBindingFree(&b);
    ASSERT_NE(ctx, nullptr);
    // The manager stays on the latch, so the 50 ms run out and the call is cancelled.
    EXPECT_EQ(CodeOf([&] { tc::ITest_Script(ctx, 1); }), static_cast<ULONG>(RPC_S_CALL_CANCELLED));
    LONG sum = 0;
    // The time-out ended the context, so a call that would not have to wait fails as well.
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(ctx, 1, 1, &sum); }), static_cast<ULONG>(RPC_S_SERVER_UNAVAILABLE));
    latch.release();
    EXPECT_TRUE(NtxRpcWaitRundown(&value, kLong));
    RpcSmDestroyClientContext(&ctx);
    testhooks::script = nullptr;
    testhooks::makeContext = nullptr;
}

TEST(RpcContext, UnregisterWaitsForRunningCallsThenRunsRundowns) {
    ASSERT_EQ(ServeTest(), 0);
    static std::atomic<long> value{0}, others{0};
    static std::atomic<bool> first{true};
    // The first client gets &value and later ones get &others, so the probing connections below do
    // not add to the count for value.
    testhooks::makeContext = [] { return static_cast<void*>(first.exchange(false) ? &value : &others); };
    Latch latch;
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        latch.wait();
        return 5;
    };
    HTest ctx = nullptr;
    ASSERT_EQ(ConnectTest(&ctx), 0);
    std::atomic<ULONG> result{0};
    std::thread caller([&] { result = tc::ITest_Script(ctx, 1); });
    ASSERT_TRUE(latch.waitArrived(1));
    std::atomic<bool> unregistered{false};
    // Unregistering blocks until the latch opens, so it needs a thread of its own; the test thread
    // has to release the latch.
    std::thread unreg([&] {
        EXPECT_EQ(RpcServerUnregisterIf(ITestServerIf(), nullptr, TRUE), 0);
        unregistered = true;
    });
    // New clients are refused at once while the running call goes on.
    HTest other = nullptr;
    while (ConnectTest(&other) == 0) RpcSmDestroyClientContext(&other);
    // ConnectTest has just been refused, so unregistering has begun, yet it must not return while
    // the manager is held.
    EXPECT_FALSE(unregistered);
    latch.release();
    unreg.join();
    caller.join();
    EXPECT_EQ(result.load(), 5u);
    EXPECT_EQ(NtxRpcRundownCount(&value), 1u);
    RpcSmDestroyClientContext(&ctx);
    testhooks::script = nullptr;
    testhooks::makeContext = nullptr;
}

// ---------------------------------------------------------------------------
TEST_F(RpcServed, ManyThreadsShareOneContextAndCallsOnItNeverOverlap) {
    std::atomic<int> inside{0}, overlap{0};
    testhooks::script = [&](HTest, ULONG w) -> ULONG {
        // A count above 1 means that two managers run on the one context; the yield gives an
        // overlap more chance to show.
        if (++inside > 1) ++overlap;
        std::this_thread::yield();
        --inside;
        return w + 1;
    };
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 16; ++t)
        ts.emplace_back([&, t] {
            for (ULONG i = 0; i < 200; ++i)
                if (tc::ITest_Script(ctx_, t * 1000 + i) != t * 1000 + i + 1) ++bad;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(overlap, 0);
    testhooks::script = nullptr;
}

TEST_F(RpcServed, CallsOnDifferentContextsRunTogether) {
    Latch latch;
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        latch.wait();
        return 1;
    };
    HTest second = nullptr;
    ASSERT_EQ(ConnectTest(&second), 0);
    std::thread a([&] { tc::ITest_Script(ctx_, 0); });
    std::thread b([&] { tc::ITest_Script(second, 0); });
    // If the calls ran one after the other, the second manager would not arrive before the release
    // and this wait would run out.
    EXPECT_TRUE(latch.waitArrived(2));  // both managers are inside at once
    latch.release();
    a.join();
    b.join();
    RpcSmDestroyClientContext(&second);
    testhooks::script = nullptr;
}

TEST_F(RpcServed, AManagerMayCallAServerOfItsCallersProcess) {
    // The host calls the attendant while the attendant's thread waits in a host call.
    HTest second = nullptr;
    // The inner call goes over a second context, as calls on a single one do not overlap and ctx_
    // is busy with the outer call.
    ASSERT_EQ(ConnectTest(&second), 0);
    // Script 1 calls the server again from inside the manager: 20 + 22 comes back as 42 through
    // both calls.
    testhooks::script = [&](HTest, ULONG v) -> ULONG {
        if (v != 1) return v;
        LONG sum = 0;
        return tc::ITest_Add(second, 20, 22, &sum) == 0 ? static_cast<ULONG>(sum) : 0u;
    };
    EXPECT_EQ(tc::ITest_Script(ctx_, 1), 42u);
    RpcSmDestroyClientContext(&second);
}

TEST_F(RpcServed, CallbacksRunOnTheCallingThread) {
    RpcSmScope pool;
    std::thread::id seen;
    testhooks::askCallback = [&](const char* q, char** answer) -> ULONG {
        seen = std::this_thread::get_id();
        // The thread is inside a call on this context: calling it again is refused.
        LONG sum = 0;
        ULONG again = CodeOf([&] { tc::ITest_Add(ctx_, 1, 1, &sum); });
        // Carries the code of the refused call back in the answer, giving why/1727.
        std::string s = std::string(q) + "/" + std::to_string(again);
        *answer = static_cast<char*>(MIDL_user_allocate(s.size() + 1));
        std::memcpy(*answer, s.c_str(), s.size() + 1);
        return 3;
    };
    char* answer = nullptr;
    EXPECT_EQ(tc::ITest_Ask(ctx_, "why", &answer), 3u);
    EXPECT_EQ(seen, std::this_thread::get_id());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), "why/1727");

    // Nested: the routine calls the server on a second context, whose manager
    // calls back into this same thread again.
    HTest second = nullptr;
    ASSERT_EQ(ConnectTest(&second), 0);
    testhooks::askCallback = [&](const char* q, char** answer) -> ULONG {
        std::string s = q;
        // The outer question alone goes on to the second context. The inner one answers inner and
        // returns 4, which the outer routine wraps into outer(inner,4).
        if (s == "outer") {
            char* inner = nullptr;
            ULONG r = tc::ITest_Ask(second, "inner", &inner);
            s += "(" + std::string(inner ? inner : "-") + "," + std::to_string(r) + ")";
        }
        *answer = static_cast<char*>(MIDL_user_allocate(s.size() + 1));
        std::memcpy(*answer, s.c_str(), s.size() + 1);
        return 4;
    };
    EXPECT_EQ(tc::ITest_Ask(ctx_, "outer", &answer), 4u);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), "outer(inner,4)");
    RpcSmDestroyClientContext(&second);

    // A failing callback routine's code reaches the manager.
    testhooks::askCallback = [](const char*, char**) -> ULONG { RpcRaiseException(1726); };
    // The test manager reports a failed callback as 0x10000 combined with the code, so 1726
    // arrives as 0x106BE.
    EXPECT_EQ(tc::ITest_Ask(ctx_, "q", &answer), 0x10000u | 1726);
    testhooks::askCallback = nullptr;

    // A client without the routine: 1745 in the manager.
    static const InterfaceDef bare = {"ITest", ITestIf::uuid, 2, 1, nullptr, 0, nullptr};
    // The definition has the same UUID and version but no callback entries, so the handshake
    // succeeds and the callback alone fails.
    HTest plain = nullptr;
    ASSERT_EQ(ConnectTest(&plain, const_cast<InterfaceDef*>(&bare)), 0);
    EXPECT_EQ(tc::ITest_Ask(plain, "q", &answer), 0x10000u | RPC_S_PROCNUM_OUT_OF_RANGE);
    RpcSmDestroyClientContext(&plain);

    // A callback from a thread that serves no call.
    ULONG code = CodeOf([&] { tc::ITestCb_Ask(nullptr, "q", &answer); });
    EXPECT_EQ(code, static_cast<ULONG>(RPC_S_INVALID_BINDING));
}

TEST_F(RpcServed, ACallbackFromAThreadThatServesNoCallIsRefused) {
    std::atomic<ULONG> code{0};
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        // Taken on the serving thread and handed to another one. The handle belongs to a running
        // call, but the other thread serves none.
        RPC_BINDING_HANDLE call = NtxRpcCurrentCall();
        std::thread other([&] {
            char* answer = nullptr;
            code = CodeOf([&] { tc::ITestCb_Ask(call, "q", &answer); });
        });
        // Joined inside the manager, so the call is still active while the other thread tries its
        // callback.
        other.join();
        return 0;
    };
    EXPECT_EQ(tc::ITest_Script(ctx_, 1), 0u);
    EXPECT_EQ(code.load(), static_cast<ULONG>(RPC_S_NO_CALL_ACTIVE));
    EXPECT_EQ(NtxRpcCurrentCall(), nullptr);
}

TEST_F(RpcServed, ACallsBindingNamesTheLocalProtocolAndItsCaller) {
    std::string str, protseq, net;
    RPC_STATUS fromClient = -1;
    NtxRpcPeer peer{};
    testhooks::script = [&](HTest, ULONG) -> ULONG {
        RPC_BINDING_HANDLE call = NtxRpcCurrentCall();
        RPC_CSTR s = nullptr;
        if (RpcBindingToStringBinding(call, &s) == 0) str = reinterpret_cast<char*>(s);
        RpcStringFree(&s);
        RPC_BINDING_HANDLE server = nullptr;
        fromClient = RpcBindingServerFromClient(call, &server);
        if (server && RpcBindingToStringBinding(server, &s) == 0) {
            RPC_CSTR ps = nullptr, na = nullptr;
            RpcStringBindingParse(s, nullptr, &ps, &na, nullptr, nullptr);
            protseq = reinterpret_cast<char*>(ps);
            net = reinterpret_cast<char*>(na);
            RpcStringFree(&ps);
            RpcStringFree(&na);
            RpcStringFree(&s);
        }
        RpcBindingFree(&server);
        NtxRpcInqCaller(nullptr, &peer);
        return 0;
    };
    EXPECT_EQ(tc::ITest_Script(ctx_, 1), 0u);
    EXPECT_EQ(str, std::string("ncalrpc:[") + ITestIf::uuid + "]");
    EXPECT_EQ(fromClient, 0);
    EXPECT_EQ(protseq, "ncalrpc");
    EXPECT_EQ(net, "");
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.uid, ::geteuid());
    // Outside a call there is no caller.
    EXPECT_EQ(NtxRpcInqCaller(nullptr, &peer), RPC_S_NO_CALL_ACTIVE);
}

TEST(RpcCallback, AClientThatDiesInACallbackFailsTheManagersCallback) {
    ASSERT_EQ(ServeTest(), 0);
    static std::atomic<long> value{0};
    testhooks::makeContext = [] { return static_cast<void*>(&value); };
    Child client({"ask-and-die"});
    EXPECT_EQ(client.line(), "connected 0");
    EXPECT_EQ(client.line(), "");  // the child ended
    // The rundown waits for the running call, so the manager has stored lastAsk once it is done.
    EXPECT_TRUE(NtxRpcWaitRundown(&value, kLong));
    EXPECT_EQ(testhooks::lastAsk.load(), 0x10000u | RPC_S_CALL_FAILED);
}

// ---------------------------------------------------------------------------
// Threads with a message queue keep serving sent messages while they wait.
std::atomic<DWORD> gWndThread{0};
// Returns wp + 1 for the one message the tests send and notes which thread ran it, so a test can
// prove that its own waiting thread did the work.
LRESULT CALLBACK CountingProc(HWND, UINT msg, WPARAM wp, LPARAM) {
    gWndThread = GetCurrentThreadId();
    return msg == WM_USER + 1 ? LRESULT(wp + 1) : 0;
}

HWND MakeWindowOfThisThread() {
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
    return NtxWindowCreate(GetCurrentThreadId(), CountingProc, nullptr);
}

LRESULT SendBounded(HWND w, WPARAM wp) {
    DWORD_PTR res = 0;
    // A time-out or failure gives -1, which differs from the 42 and 7 the tests expect.
    if (!SendMessageTimeout(w, WM_USER + 1, wp, 0, SMTO_NORMAL, kLong, &res)) return -1;
    return static_cast<LRESULT>(res);
}

TEST_F(RpcServed, ACallersWaitServesMessagesSentToItsThread) {
    HWND w = MakeWindowOfThisThread();
    ASSERT_NE(w, nullptr);
    // The manager runs on a server thread and sends to a window of the thread that is blocked in
    // this very call. It can finish because the caller's wait serves the message: 41 goes in and
    // 42 comes out.
    testhooks::script = [&](HTest, ULONG v) -> ULONG { return static_cast<ULONG>(SendBounded(w, v)); };
    gWndThread = 0;
    EXPECT_EQ(tc::ITest_Script(ctx_, 41), 42u);
    EXPECT_EQ(gWndThread.load(), GetCurrentThreadId());
    NtxWindowDestroy(w);
}

TEST(RpcShutdown, UnregisterServesTheRundownsSentMessages) {
    ASSERT_EQ(ServeTest(), 0);
    HWND w = MakeWindowOfThisThread();
    ASSERT_NE(w, nullptr);
    std::atomic<LRESULT> sent{0};
    // The rundown runs while this thread waits in RpcServerUnregisterIf and sends to its window; 6
    // must come back as 7.
    testhooks::rundown = [&](HTest) { sent = SendBounded(w, 6); };
    HTest ctx = nullptr;
    ASSERT_EQ(ConnectTest(&ctx), 0);
    gWndThread = 0;
    EXPECT_EQ(RpcServerUnregisterIf(ITestServerIf(), nullptr, TRUE), 0);
    EXPECT_EQ(sent.load(), 7);
    EXPECT_EQ(gWndThread.load(), GetCurrentThreadId());
    LONG sum = 0;
    EXPECT_EQ(CodeOf([&] { tc::ITest_Add(ctx, 1, 1, &sum); }), static_cast<ULONG>(RPC_S_SERVER_UNAVAILABLE));
    RpcSmDestroyClientContext(&ctx);
    NtxWindowDestroy(w);
}

// ---------------------------------------------------------------------------
TEST_F(RpcServed, FileStringsCarryTheCallersDescriptors) {
    RpcSmScope pool;
    std::string dir = ntx::MachineRoot();
    std::string path = dir + "/note.txt";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("hello through a descriptor", f);
        std::fclose(f);
    }
    // The manager removes the path first, so only the descriptor can give it the bytes.
    std::string managerRead;
    DWORD managerErr = 0;
    testhooks::editProps = [&](TDataArray* a) {
        for (ULONG i = 0; i < a->cElements; ++i) {
            // Type 7 in the low half of the tag marks a file string; other elements and null names
            // are passed over.
            if ((a->adata[i].ulTag & 0xFFFF) != 7 || !a->adata[i].v.szFileName) continue;
            int fd = -1;
            DWORD err = 0;
            // True means that the string came as a file string. fd is negative when the client
            // could not open the file, and err then says why.
            ASSERT_TRUE(NtxRpcFileOf(a->adata[i].v.szFileName, &fd, &err));
            if (fd < 0) {
                managerErr = err;
                continue;
            }
            ::unlink(a->adata[i].v.szFileName);
            char buf[128] = {};
            // Reading at offset 0 with pread leaves the descriptor's own offset alone, and the
            // same descriptor goes back with the reply.
            ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            managerRead.assign(buf, n > 0 ? size_t(n) : 0);
            // Hand the same file back as the reply's copy; the descriptor taken over is ours to close.
            EXPECT_EQ(NtxRpcTakeFile(a->adata[i].v.szFileName), fd);
            // Once taken, the string has no file until NtxRpcAttachFile gives it one again.
            EXPECT_FALSE(NtxRpcFileOf(a->adata[i].v.szFileName, &fd, &err));
            EXPECT_EQ(NtxRpcAttachFile(a->adata[i].v.szFileName, fd), 0);
            ::close(fd);
        }
    };
    TDataArray* in = MakeProps(2);
    in->adata[0].ulTag = 0x03070007;
    in->adata[0].v.szFileName = const_cast<char*>(path.c_str());
    in->adata[1].ulTag = 0x03080007;
    in->adata[1].v.szFileName = const_cast<char*>("/nonexistent/file");
    TDataArray* out = nullptr;
    ULONG result = 0;
    ASSERT_EQ(CodeOf([&] { result = tc::ITest_Props(ctx_, in, &out); }), 0u);
    ASSERT_EQ(result, 2u);
    EXPECT_EQ(managerRead, "hello through a descriptor");
    EXPECT_EQ(managerErr, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // The reply's file is a new "~" copy of the caller's own.
    ASSERT_NE(out->adata[0].v.szFileName, nullptr);
    // The server handed back the same file, yet the client gets its own copy under another name,
    // open to its owner alone.
    std::string copy = out->adata[0].v.szFileName;
    EXPECT_NE(copy, path);
    EXPECT_EQ(copy.substr(copy.find_last_of('/') + 1, 1), "~");
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* f = std::fopen(copy.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "hello through a descriptor");
    ::unlink(copy.c_str());
    // The unreadable one crosses as its bare path.
    EXPECT_STREQ(out->adata[1].v.szFileName, "/nonexistent/file");
    testhooks::editProps = nullptr;

    // Too many file strings in one frame.
    std::string other = dir + "/other.txt";
    std::fclose(std::fopen(other.c_str(), "w"));
    // All 65 strings name the same file, so the limit counts strings and not different files.
    TDataArray* many = MakeProps(65);
    for (ULONG i = 0; i < 65; ++i) {
        many->adata[i].ulTag = 0x03070007;
        many->adata[i].v.szFileName = const_cast<char*>(other.c_str());
    }
    EXPECT_EQ(CodeOf([&] { tc::ITest_Props(ctx_, many, &out); }), static_cast<ULONG>(RPC_S_INVALID_ARG));
}

// ---------------------------------------------------------------------------
// A client that speaks the frames by hand.
class RawClient {
public:
    // Connects and binds by hand: a frame of type 1 with the UUID and version 2.1, answered by
    // type 2 at offset 4 and status 0 at offset 12.
    RawClient() {
        fd_ = ntx::rpc::ConnectUnix(EndpointPath(), 5000);
        EXPECT_GE(fd_, 0);
        Encoder e;
        e.u32(0x4E545852u);
        e.u32(1);
        e.string(ITestIf::uuid);
        e.u16(2);
        e.u16(1);
        e.u8(0);
        sendFrame(1, 0, 0, e);
        uint8_t ack[24];
        EXPECT_TRUE(readAll(ack, 24));
        EXPECT_EQ(ack[4], 2);
        EXPECT_EQ(ack[12], 0);
    }
    ~RawClient() { ::close(fd_); }
    // Writes the header into the 24 bytes that the Encoder keeps free in front of its payload. A
    // lengthOverride other than 0 announces a false length while the real bytes are sent; 0 means
    // the true one. nfds stays 0, as no descriptors go along.
    void sendFrame(uint8_t type, uint32_t proc, uint64_t ctx, Encoder& e, uint32_t lengthOverride = 0) {
        auto& b = e.buffer();
        uint32_t len = lengthOverride ? lengthOverride : static_cast<uint32_t>(b.size() - 24);
        uint8_t h[24] = {};
        std::memcpy(h, &len, 4);
        h[4] = type;
        uint32_t call = ++callId_;
        std::memcpy(h + 8, &call, 4);
        std::memcpy(h + 12, &proc, 4);
        std::memcpy(h + 16, &ctx, 8);
        std::memcpy(b.data(), h, 24);
        ntx::rpc::SendAll(fd_, b.data(), b.size(), nullptr, 0, false);
    }
    // The reply's type and status, or -1 when the server closed the connection.
    int reply(uint32_t* status, uint64_t* ctx = nullptr) {
        // Reads the body too, although nobody looks at it, so that the next reply starts at a
        // header. A time-out gives -1 as well.
        uint8_t h[24];
        if (!readAll(h, 24)) return -1;
        uint32_t len;
        std::memcpy(&len, h, 4);
        std::memcpy(status, h + 12, 4);
        if (ctx) std::memcpy(ctx, h + 16, 8);
        std::vector<uint8_t> body(len);
        if (len && !readAll(body.data(), len)) return -1;
        return h[4];
    }
    bool closedByServer() {
        uint8_t b;
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, kLong) != 1) return false;
        // End of stream and a reset both count as closed; a byte of data does not.
        return ::recv(fd_, &b, 1, 0) <= 0;
    }

private:
    // Each part has its own limit of kLong, and an end in the middle gives false.
    bool readAll(void* p, size_t n) {
        auto* c = static_cast<uint8_t*>(p);
        while (n) {
            struct pollfd pf = {fd_, POLLIN, 0};
            if (::poll(&pf, 1, kLong) != 1) return false;
            ssize_t r = ::recv(fd_, c, n, 0);
            if (r <= 0) return false;
            c += r;
            n -= size_t(r);
        }
        return true;
    }
    int fd_ = -1;
    uint32_t callId_ = 0;
};

TEST_F(RpcServed, MalformedFramesEndOnlyTheirConnection) {
    LONG sum = 0;
    {
        // A header announcing more than a frame may hold.
        RawClient raw;
        Encoder e;
        // Refused on the header alone; the server does not wait for the announced 0x7FFFFFFF
        // bytes.
        raw.sendFrame(3, 1, 0, e, 0x7FFFFFFF);
        EXPECT_TRUE(raw.closedByServer());
    }
    {
        // An unknown context, then a count beyond the frame.
        RawClient raw;
        Encoder e0;
        // Procedure 0 makes the context, whose id comes back in the reply's header. Here type 3 is
        // a request, 4 a reply and 5 a fault.
        raw.sendFrame(3, 0, 0, e0);
        uint32_t st = 1;
        uint64_t ctx = 0;
        ASSERT_EQ(raw.reply(&st, &ctx), 4);
        ASSERT_NE(ctx, 0u);
        Encoder e1;
        e1.u32(1);
        e1.u32(2);
        // The id belongs to no context of this connection. The fault answers this call and leaves
        // the connection open, as the next request shows.
        raw.sendFrame(3, 1, ctx + 1000, e1);
        ASSERT_EQ(raw.reply(&st), 5);
        EXPECT_EQ(st, 6u);
        Encoder e2;
        e2.u32(0xFFFFFFF0u);  // the string length of ITest_Concat's first argument
        e2.u32(0);
        raw.sendFrame(3, 2, ctx, e2);
        ASSERT_EQ(raw.reply(&st), 5);
        EXPECT_EQ(st, static_cast<uint32_t>(RPC_X_BAD_STUB_DATA));
        // Data that cannot be parsed ends the connection after the fault, unlike the unknown
        // context before.
        EXPECT_TRUE(raw.closedByServer());
        // A forged reply-side union tag: the server's decoder refuses it.
    }
    {
        RawClient raw;
        Encoder e0;
        raw.sendFrame(3, 0, 0, e0);
        uint32_t st = 1;
        uint64_t ctx = 0;
        ASSERT_EQ(raw.reply(&st, &ctx), 4);
        Encoder e;
        e.u32(1);           // one element
        e.u32(0x00010009);  // type 9: no arm
        e.u32(0);
        raw.sendFrame(3, 4, ctx, e);
        ASSERT_EQ(raw.reply(&st), 5);
        // A tag without an arm gives a fault but keeps the connection, so the next request can be
        // sent on it.
        EXPECT_EQ(st, static_cast<uint32_t>(RPC_S_INVALID_TAG));
        // An undeclared procedure.
        Encoder e3;
        raw.sendFrame(3, 9, ctx, e3);
        ASSERT_EQ(raw.reply(&st), 5);
        EXPECT_EQ(st, static_cast<uint32_t>(RPC_S_PROCNUM_OUT_OF_RANGE));
    }
    // Truncated and inflated copies of good requests; the server keeps serving.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        RawClient raw;
        Encoder e0;
        raw.sendFrame(3, 0, 0, e0);
        uint32_t st = 1;
        uint64_t ctx = 0;
        ASSERT_EQ(raw.reply(&st, &ctx), 4);
        Encoder e;
        e.u32(2);
        e.u32(0x00020002);
        e.u32(5);
        e.u32(0x00090004);
        e.uniqueString("abc");
        auto& b = e.buffer();
        // Lands behind the 24 header bytes and before the end, so a cut keeps the header and drops
        // at least one byte.
        size_t cut = 24 + rng() % (b.size() - 24);
        // Odd rounds shorten the payload and even rounds overwrite one byte of it. sendFrame
        // computes the length afterwards, so the frame itself stays well formed.
        if (round % 2) {
            b.resize(cut);
        } else {
            b[24 + rng() % (b.size() - 24)] = uint8_t(rng());
        }
        raw.sendFrame(3, 4, ctx, e);
        // The damage may leave a valid list, so a reply is as good as a fault or a closed
        // connection; the round number tells which damage failed.
        int t = raw.reply(&st);
        EXPECT_TRUE(t == -1 || t == 4 || t == 5) << round;
    }
    EXPECT_EQ(tc::ITest_Add(ctx_, 20, 22, &sum), 0u);
    EXPECT_EQ(sum, 42);
}

// A fixed number of mutated payloads through every decoder of the test
// interface: each is refused or decoded, never a crash or a leak.
TEST(RpcFuzz, DecodersSurviveMutatedPayloads) {
    std::vector<std::vector<uint8_t>> seeds;
    auto seed = [&](uint8_t pick, const std::function<void(Encoder&)>& fill) {
        Encoder e;
        fill(e);
        std::vector<uint8_t> v{pick};
        // Drops the 24 header bytes and puts the pick byte in front, which is the input layout
        // that RpcFuzzOne reads.
        v.insert(v.end(), e.buffer().begin() + 24, e.buffer().end());
        seeds.push_back(v);
    };
    const auto* def = static_cast<const InterfaceDef*>(ITestServerIf());
    // RpcFuzzOne picks by position in the entry table, so a procedure number has to be turned into
    // its index first. An unknown number gives index 0.
    auto index = [&](uint32_t num) {
        for (size_t i = 0; i < def->count; ++i)
            if (def->entries[i].num == num) return static_cast<uint8_t>(i);
        return uint8_t(0);
    };
    seed(index(2), [](Encoder& e) { e.string("abc"); e.uniqueString("de"); });
    seed(index(3), [](Encoder& e) { e.u32(3); e.u8(1); e.raw("xyz", 3); });
    seed(index(4), [](Encoder& e) {
        e.u32(4);
        e.u32(0x00020002); e.u32(7);
        e.u32(0x00090004); e.uniqueString("s");
        e.u32(0x00080006); e.u32(2); e.u8(1); e.raw("ab", 2);
        e.u32(0x00070007); e.uniqueString("/f"); e.u32(0);
    });
    seed(index(5), [](Encoder& e) { e.u8(1); e.u32(2); e.uniqueString("a"); e.u8(0); });
    seed(index(6), [](Encoder& e) { e.bytes("abcd", 4); e.u32(4); });
    seed(index(10), [](Encoder& e) { e.u32(1); e.u32(2); e.u32(16); });
    seed(0x80, [](Encoder& e) { e.u32(1); e.u32(0x00050005); e.u32(1); e.u32(2); });
    seed(0x81, [](Encoder& e) { e.u32(2); e.uniqueString("x"); e.u8(0); });
    seed(0x82, [](Encoder& e) { e.u32(2); e.u8(1); e.raw("hi", 2); });
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(20261226);
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> v = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 4);
        // One to four edits. A single remaining byte ends them, since the modulo below needs a
        // size above 1.
        for (int k = 0; k < edits && v.size() > 1; ++k) {
            // Starts at 1, so the pick byte survives and the input keeps the decoder of its seed.
            size_t at = 1 + rng() % (v.size() - 1);
            switch (rng() % 4) {
            case 0: v[at] = uint8_t(rng()); break;
            case 1: v.resize(at); break;
            case 2: v.insert(v.begin() + long(at), uint8_t(rng())); break;
            default: v[at] = 0xFF; break;
            }
        }
        RpcFuzzOne(v.data(), v.size());
    }
}

// ---------------------------------------------------------------------------
TEST(RpcCredentials, CallersOutsideTheSuiteAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another uid";
    ::setenv("NTX_GROUP", "users", 1);
    // Read after NTX_GROUP is set; the child's extra group below must be the group the server
    // checks.
    long users = ntx::SuiteGroupId();
    ASSERT_GE(users, 0);
    ASSERT_EQ(ServeTest(), 0);
    // Let the foreign child reach the socket: the credential check is the gate under test.
    for (std::string p = EndpointPath(); p.size() > 1; p = p.substr(0, p.find_last_of('/')))
        ::chmod(p.c_str(), p == EndpointPath() ? 0666 : 0777 | S_ISGID);
    struct Case {
        std::string group;
        std::string want;
    } cases[] = {{"-1", "status 5"}, {std::to_string(users), "status 0"}};
    for (auto& c : cases) {
        // Account 65534 is neither root nor the server's user, so the extra group decides: without
        // it the connection ends in status 5, with it in 0.
        Child child({"connect-as", "65534", "65534", c.group});
        EXPECT_EQ(child.line(), c.want) << c.group;
    }
    ::unsetenv("NTX_GROUP");
}

TEST(RpcCredentials, AClientRefusesAServerOfAForeignAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another uid";
    std::string dir = ntx::rpc::EndpointDir();
    // Opens each folder up to the root so that the other account can create its socket there: /a/b
    // is followed by /a, and the loop ends at the empty string.
    for (std::string p = dir; p.size() > 1; p = p.substr(0, p.find_last_of('/'))) ::chmod(p.c_str(), 0777);
    ::unlink((EndpointPath() + ".lock").c_str());  // left by an earlier server of this process
    Child server({"serve-as", "65534", "65534"});
    ASSERT_EQ(server.line(), "ready 0");
    HTest ctx = nullptr;
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_ACCESS_DENIED);
    EXPECT_EQ(ctx, nullptr);
}

RPC_STATUS RefuseAll(RPC_IF_HANDLE, void* call) {
    NtxRpcPeer peer;
    // Other trouble gives a different code, so the test passes only if the callback could identify
    // the caller as this process.
    if (NtxRpcInqCaller(call, &peer) != 0 || peer.pid != ::getpid()) return RPC_S_INVALID_ARG;
    return RPC_S_ACCESS_DENIED;
}

TEST(RpcCredentials, ASecurityCallbackRefusesEachCall) {
    ASSERT_EQ(RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", 10, ITestServerIf(), nullptr), 0);
    ASSERT_EQ(RpcServerRegisterIfEx(ITestServerIf(), nullptr, nullptr, 0, 1234, RefuseAll), 0);
    ASSERT_EQ(RpcServerListen(1, 1234, TRUE), 0);
    HTest ctx = nullptr;
    // The refusal already hits the call that makes the context, so there is none to destroy.
    EXPECT_EQ(ConnectTest(&ctx), RPC_S_ACCESS_DENIED);
    EXPECT_EQ(testhooks::calls, 0);
}

// ---------------------------------------------------------------------------
TEST(RpcTestControls, AFakeServerRunsItsHandlersAndTheRecorderSeesBothSides) {
    using AddProc = Proc<ITestIf, 1, ULONG, Ctx<HTest>, In<Value<LONG>>, In<Value<LONG>>, Out<Value<LONG>>>;
    using MakeProc = Proc<ITestIf, 0, void, Binding, CtxOut<HTest>>;
    static int token = 0;
    Fake<MakeProc>::handler = [](RPC_BINDING_HANDLE, HTest* ctx) { *ctx = &token; };
    Fake<AddProc>::handler = [](HTest ctx, LONG a, LONG b, LONG* out) -> ULONG {
        *out = a * b;
        // The handler multiplies where the real manager adds: 6 and 7 give 42 and not 13, so the
        // result proves which one ran. A wrong context would return 99.
        return ctx == &token ? 0u : 99u;
    };
    RPC_IF_HANDLE fake = NTX_RPC_FAKE_IFSPEC(ITestIf, ITEST_PROCS, nullptr);
    ASSERT_EQ(RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", 10, fake, nullptr), 0);
    ASSERT_EQ(RpcServerRegisterIf(fake, nullptr, nullptr), 0);
    ASSERT_EQ(RpcServerListen(1, 1234, TRUE), 0);
    NtxRpcRecordCalls(TRUE);
    HTest ctx = nullptr;
    ASSERT_EQ(ConnectTest(&ctx), 0);
    LONG out = 0;
    EXPECT_EQ(tc::ITest_Add(ctx, 6, 7, &out), 0u);
    EXPECT_EQ(out, 42);
    // A procedure without handler.
    EXPECT_EQ(CodeOf([&] { tc::ITest_Script(ctx, 1); }), static_cast<ULONG>(RPC_S_PROCNUM_OUT_OF_RANGE));
    NtxRpcRecordCalls(FALSE);
    std::vector<std::string> seen;
    for (auto& r : NtxRpcRecordedCalls()) seen.push_back(std::string(1, r.side) + r.iface + std::to_string(r.proc));
    // Side, interface name and procedure number run together: CITest1 is the client's half of
    // procedure 1. Procedure 7 has no handler, yet both sides record it.
    EXPECT_EQ(seen, (std::vector<std::string>{"CITest0", "SITest0", "CITest1", "SITest1", "CITest7", "SITest7"}));
    RpcSmDestroyClientContext(&ctx);
    RpcMgmtStopServerListening(nullptr);
    RpcServerUnregisterIf(fake, nullptr, TRUE);
    // Handlers are static and ResetServer does not touch them, so they are cleared here.
    Fake<MakeProc>::handler = nullptr;
    Fake<AddProc>::handler = nullptr;
}

TEST(RpcTestControls, InjectedReplyFaultsGiveTheTransportCodes) {
    ASSERT_EQ(ServeTest(), 0);
    struct Case {
        NtxRpcFault fault;
        ULONG want;
    } cases[] = {{NTX_RPC_FAULT_CLOSE, RPC_S_CALL_FAILED},
                 {NTX_RPC_FAULT_DROP, RPC_S_CALL_CANCELLED},
                 {NTX_RPC_FAULT_TRUNCATE, RPC_X_BAD_STUB_DATA}};
    for (auto& c : cases) {
        RPC_BINDING_HANDLE b = nullptr;
        ASSERT_EQ(RpcBindingFromStringBinding((RPC_CSTR) "ncalrpc:", &b), 0);
        ASSERT_EQ(RpcEpResolveBinding(b, ITestClientIf()), 0);
        // The dropped reply does not come, so this limit is what ends that case, with
        // RPC_S_CALL_CANCELLED.
        ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_TIMEOUT, 100), 0);
        HTest ctx = nullptr;
        tc::ITest(b, &ctx);
        RpcBindingFree(&b);
        ASSERT_NE(ctx, nullptr);
        // Placed after the context has been made, so the count starts with the calls below: the
        // first passes and the second gets the fault.
        NtxRpcInjectFault("ITest", c.fault, 2);
        LONG sum = 0;
        EXPECT_EQ(tc::ITest_Add(ctx, 1, 2, &sum), 0u) << c.fault;  // the first call is untouched
        EXPECT_EQ(CodeOf([&] { tc::ITest_Add(ctx, 1, 2, &sum); }), c.want) << c.fault;
        RpcSmDestroyClientContext(&ctx);
    }
}

// ---------------------------------------------------------------------------
TEST(RpcAllocator, PoolsNestAndFreeAtTheOutermostClose) {
    RPC_STATUS st = 0;
    // No pool is open on this thread yet, which gives null and a status instead of an exception.
    EXPECT_EQ(RpcSmAllocate(8, &st), nullptr);
    EXPECT_EQ(st, RPC_S_INVALID_ARG);
    EXPECT_EQ(RpcSmDisableAllocate(), RPC_S_INVALID_ARG);
    {
        RpcSmScope outer;
        void* a = RpcSmAllocate(16, &st);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(st, 0);
        {
            RpcSmScope inner;
            void* b = MIDL_user_allocate(32);  // from the pool while one is open
            ASSERT_NE(b, nullptr);
            MIDL_user_free(b);                 // a no-op: the pool owns it
            EXPECT_EQ(RpcSmFree(b), 0);
        }
        std::memset(a, 0, 16);                 // still alive after the inner close
        EXPECT_EQ(RpcSmFree(a), 0);
        // The first free took the block out of the pool, so the second finds nothing.
        EXPECT_EQ(RpcSmFree(a), RPC_S_INVALID_ARG);
    }
    void* c = MIDL_user_allocate(4);  // no pool: the heap
    MIDL_user_free(c);
}

}  // namespace
