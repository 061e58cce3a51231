// Zmodem throughput and processor time over one pty bridge, in one run: sz
// to rz, our sender to rz, and sz to our receiver, each with a 10 MB random
// file (NTX_XFER_BENCH_MB changes the size). Prints one line per pairing and
// the ratios against sz to rz.
#include "peer.h"
#include "zmodem.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>

using namespace peer;

namespace {

double Seconds(const struct timeval& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

double ThreadCpu() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double ChildrenCpu() {
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

struct Result {
    const char* name;
    double wall = 0, ourCpu = 0, peerCpu = 0;
    bool ok = false;
};

Result Run(const char* name, int mode, const std::string& data) {
    // mode 0: sz -> rz; 1: ours -> rz; 2: sz -> ours
    Result r{name};
    TempDir src, dst;
    WriteAll(src / "big.bin", data);
    Bridge bridge;
    if (!bridge.Open()) return r;
    Process sender, receiver;
    RecordingStatus status;
    // The side that waits starts first and settles (a starting peer drops
    // what arrived before it), then the clock runs.
    double children0 = ChildrenCpu();
    std::chrono::steady_clock::time_point t0;
    double cpu0 = 0;
    auto startClock = [&] {
        usleep(200000);
        t0 = std::chrono::steady_clock::now();
        cpu0 = ThreadCpu();
    };
    if (mode == 0) {
        receiver.Start(bridge.peerSlave, dst.path, {"/usr/bin/rz", "-q"}, dst / "rz.log");
        startClock();
        sender.Start(bridge.ourSlave, src.path, {"/usr/bin/sz", "-q", "big.bin"}, src / "sz.log");
        r.ok = sender.Wait(300) == 0 && receiver.Wait(60) == 0;
    } else {
        OurSide ours;
        if (!ours.Open(bridge.ourSlave)) return r;
        CZmodem z(ours.channel, &status);
        if (mode == 1) {
            receiver.Start(bridge.peerSlave, dst.path, {"/usr/bin/rz", "-q"}, dst / "rz.log");
            startClock();
            r.ok = z.Send((src / "big.bin").c_str()) == 0 && receiver.Wait(60) == 0;
        } else {
            sender.Start(bridge.peerSlave, src.path, {"/usr/bin/sz", "-q", "big.bin"}, src / "sz.log");
            startClock();
            r.ok = z.Receive(dst.path.c_str()) == 0 && sender.Wait(60) == 0;
        }
    }
    r.ourCpu = ThreadCpu() - cpu0;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peerCpu = ChildrenCpu() - children0;
    r.ok = r.ok && ReadAll(dst / "big.bin") == data;
    return r;
}

}  // namespace

int main() {
    if (!Installed("/usr/bin/sz") || !Installed("/usr/bin/rz")) {
        std::printf("lrzsz (sz, rz) is not installed: nothing to measure\n");
        return 0;
    }
    int mb = getenv("NTX_XFER_BENCH_MB") ? atoi(getenv("NTX_XFER_BENCH_MB")) : 10;
    if (mb <= 0) mb = 10;
    std::string data = RandomBytes((size_t)mb << 20, 1);
    Result results[] = {Run("sz -> rz", 0, data), Run("ours -> rz", 1, data), Run("sz -> ours", 2, data)};
    std::printf("%-12s %8s %10s %10s %10s %s\n", "pairing", "wall s", "MB/s", "our cpu s", "peer cpu s", "intact");
    for (auto& r : results)
        std::printf("%-12s %8.2f %10.2f %10.2f %10.2f %s\n", r.name, r.wall, mb / r.wall, r.ourCpu, r.peerCpu,
                    r.ok ? "yes" : "NO");
    double base = results[0].wall;
    std::printf("throughput against sz -> rz: ours -> rz %.2fx, sz -> ours %.2fx\n", base / results[1].wall,
                base / results[2].wall);
    // Processor time of one side against the same side of sz -> rz (the
    // peers' time there is sz and rz together, so half stands for one side).
    double side = results[0].peerCpu / 2;
    std::printf("cpu against one lrzsz side: our sender %.2fx, our receiver %.2fx\n", results[1].ourCpu / side,
                results[2].ourCpu / side);
    for (auto& r : results)
        if (!r.ok) return 1;
    return 0;
}
