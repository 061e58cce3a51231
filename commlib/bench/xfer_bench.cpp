// Zmodem throughput and processor time over one pty bridge, in one run: sz
// to rz, our sender to rz, and sz to our receiver, each with a 10 MB random
// file (NTX_XFER_BENCH_MB changes the size), each pairing several times
// (NTX_XFER_BENCH_RUNS, 5 unless set). Prints one line per pairing and the
// ratios against sz to rz.
// The peers run with the shim of tests/peer_shim.c, as in the tests; the
// medians keep a run slowed by the machine's other work out of the ratios.
// NTX_XFER_BENCH_TEE names a folder that gets a copy of what each pairing's
// first run sent each way (sz-rz.out, sz-rz.in, ...; "out" is from the
// sending side).
#include "peer.h"
#include "zmodem.h"

#include <algorithm>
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
    static const char* const tee[3] = {"sz-rz", "ours-rz", "sz-ours"};
    static bool teed[3];
    int teeOut = -1, teeIn = -1;
    if (getenv("NTX_XFER_BENCH_TEE") && !teed[mode]) {
        teed[mode] = true;
        std::string base = std::string(getenv("NTX_XFER_BENCH_TEE")) + "/" + tee[mode];
        teeOut = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        teeIn = open((base + ".in").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Closed after the bridge has stopped (declared before it).
    struct Closer {
        int a, b;
        ~Closer() {
            if (a >= 0) close(a);
            if (b >= 0) close(b);
        }
    } closer{teeOut, teeIn};
    Bridge bridge;
    // The sender is on our pty in the first two pairings (sz stands there in
    // the first).
    bridge.teeToPeer = mode == 2 ? teeIn : teeOut;
    bridge.teeFromPeer = mode == 2 ? teeOut : teeIn;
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main() {
    if (!Installed("/usr/bin/sz") || !Installed("/usr/bin/rz")) {
        std::printf("lrzsz (sz, rz) is not installed: nothing to measure\n");
        return 0;
    }
    int mb = getenv("NTX_XFER_BENCH_MB") ? atoi(getenv("NTX_XFER_BENCH_MB")) : 10;
    if (mb <= 0) mb = 10;
    int runs = getenv("NTX_XFER_BENCH_RUNS") ? atoi(getenv("NTX_XFER_BENCH_RUNS")) : 5;
    if (runs <= 0) runs = 5;
    std::string data = RandomBytes((size_t)mb << 20, 1);
    static const char* const names[3] = {"sz -> rz", "ours -> rz", "sz -> ours"};
    // The pairings take turns, so that a change in the machine's load falls
    // on all three alike.
    std::vector<Result> results[3];
    bool intact = true;
    for (int r = 0; r < runs; ++r)
        for (int m = 0; m < 3; ++m) {
            results[m].push_back(Run(names[m], m, data));
            intact = intact && results[m].back().ok;
        }
    std::printf("%d MB, %d runs of each pairing (wall time of every run in brackets)\n", mb, runs);
    std::printf("%-12s %8s %8s %10s %10s %10s  %s\n", "pairing", "median s", "best s", "MB/s", "our cpu s",
                "peer cpu s", "runs");
    double wall[3], best[3], ours[3], peer[3];
    for (int m = 0; m < 3; ++m) {
        std::vector<double> w, o, p;
        std::string each;
        for (auto& x : results[m]) {
            w.push_back(x.wall);
            o.push_back(x.ourCpu);
            p.push_back(x.peerCpu);
            char t[32];
            std::snprintf(t, sizeof t, "%s%.3f%s", each.empty() ? "" : " ", x.wall, x.ok ? "" : "(BAD)");
            each += t;
        }
        wall[m] = Median(w);
        best[m] = *std::min_element(w.begin(), w.end());
        ours[m] = Median(o);
        peer[m] = Median(p);
        std::printf("%-12s %8.3f %8.3f %10.2f %10.2f %10.2f  [%s]\n", names[m], wall[m], best[m], mb / wall[m],
                    ours[m], peer[m], each.c_str());
    }
    std::printf("throughput against sz -> rz (medians): ours -> rz %.2fx, sz -> ours %.2fx\n", wall[0] / wall[1],
                wall[0] / wall[2]);
    std::printf("throughput against sz -> rz (best runs): ours -> rz %.2fx, sz -> ours %.2fx\n", best[0] / best[1],
                best[0] / best[2]);
    // Processor time of one side against the same side of sz -> rz (the
    // peers' time there is sz and rz together, so half stands for one side).
    double side = peer[0] / 2;
    std::printf("cpu against one lrzsz side (medians): our sender %.2fx, our receiver %.2fx\n", ours[1] / side,
                ours[2] / side);
    return intact ? 0 : 1;
}
