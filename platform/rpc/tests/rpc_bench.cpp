// Round trips of a small call and of a 1 MB blob, beside a plain Unix-socket
// ping-pong of the same bytes between two threads of the same process.
#include "test_iface.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

HTest Context() {
    static HTest ctx = [] {
        char tmpl[] = "/tmp/ntx-rpc-bench.XXXXXX";
        if (!std::getenv("NTX_ROOT")) ::setenv("NTX_ROOT", ::mkdtemp(tmpl), 1);
        if (ServeTest() != 0) std::abort();
        HTest c = nullptr;
        if (ConnectTest(&c) != 0) std::abort();
        return c;
    }();
    return ctx;
}

bool ReadFull(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Request and reply sizes of one round trip, echoed by a second thread.
void PlainPingPong(benchmark::State& state, size_t request, size_t reply) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    std::thread echo([&] {
        std::vector<uint8_t> in(request), out(reply);
        while (ReadFull(sv[1], in.data(), in.size())) ntx::rpc::SendAll(sv[1], out.data(), out.size(), nullptr, 0, false);
    });
    std::vector<uint8_t> req(request), rep(reply);
    for (auto _ : state) {
        ntx::rpc::SendAll(sv[0], req.data(), req.size(), nullptr, 0, false);
        ReadFull(sv[0], rep.data(), rep.size());
    }
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
}

void BM_PlainSmall(benchmark::State& state) { PlainPingPong(state, 24 + 8, 24 + 8); }
void BM_RpcSmall(benchmark::State& state) {
    HTest ctx = Context();
    LONG sum = 0;
    for (auto _ : state) tc::ITest_Add(ctx, 1, 2, &sum);
}

constexpr size_t kMB = 1 << 20;
void BM_PlainBlob1MB(benchmark::State& state) { PlainPingPong(state, 24 + 4 + kMB + 4, 24 + 4); }
void BM_RpcBlob1MB(benchmark::State& state) {
    HTest ctx = Context();
    std::vector<BYTE> blob(kMB, 1);
    for (auto _ : state) tc::ITest_Take(ctx, blob.data(), static_cast<ULONG>(blob.size()));
}

BENCHMARK(BM_PlainSmall);
BENCHMARK(BM_RpcSmall);
BENCHMARK(BM_PlainBlob1MB);
BENCHMARK(BM_RpcBlob1MB);

}  // namespace

BENCHMARK_MAIN();
