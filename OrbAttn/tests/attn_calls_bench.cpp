// The attendant's cost per active call and its answer time to a key, with the
// host, the telephony server, the attendant and the stand-in phone program as
// programs on a fresh machine root.
//
//   orbattn_attn_calls_bench [SECONDS] [N...]     (default 10 s; 1 2 4 8 calls)
//
// cpu: the attendant's user + system time (/proc/<pid>/stat) over SECONDS
// while N callers are all speaking a message, less the same with no call, per
// call, in per cent of one core.
// key: from a caller's key (the owner menu's repeat key, sent to the switch) to
// the first sound of the prompt it selects, in the caller's own recording; ten
// presses, placed in the recording by the switch's count of what the caller
// heard when the key went out (20 ms frames).
#include "e2e_util.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace attne2e;

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(pid_t pid) {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3.. after the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The attendant's share of one core over `seconds`.
double CpuShare(pid_t pid, double seconds) {
    double before = CpuSeconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (CpuSeconds(pid) - before) / wall;
}

// N callers, each recording a message for ann or bob; the attendant's CPU
// share while all of them speak.
double CpuWithCallers(System& sys, unsigned n, double seconds, const std::string& voice) {
    std::atomic<unsigned> speaking{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < n; ++i)
        callers.emplace_back([&, i] {
            Caller c;
            if (!c.Ring(sys, i, "5553" + std::to_string(1000 + i), "bench" + std::to_string(i))) return;
            if (!c.WaitPrompt(279, 1, 30000)) return;
            c.Keys(i % 2 ? "13#" : "12#");
            if (!c.WaitPrompt(181, 1, 30000)) return;
            c.Say(voice);
            ++speaking;
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.HangUp();
            c.WaitState("idle", 40000);
        });
    WaitUntil([&] { return speaking == n; }, 60000);
    double share = speaking == n ? CpuShare(sys.attn, seconds) : -1;
    done = true;
    for (auto& t : callers) t.join();
    return share;
}

// Milliseconds from each press of '0' in the owner menu to the start of the
// menu's first prompt played after it.
std::vector<double> KeyLatencies(System& sys, int presses) {
    std::vector<double> out;
    Caller c;
    if (!c.Ring(sys, 0, "5554000", "latency")) return out;
    if (!c.WaitPrompt(279, 1, 30000)) return out;
    c.Keys("#12#");
    if (!c.WaitPrompt(236, 1, 30000)) return out;
    c.Keys("1234#");
    const int kSettingsItem = 183, kMenuIntro = 201;
    if (!c.WaitPrompt(kSettingsItem, 1, 30000)) return out;
    for (int i = 0; i < presses; ++i) {
        int seen = c.Count(kSettingsItem);
        // The press's place in the caller's own recording.
        double pressedMs = c.HeardMs();
        c.Keys("0");
        if (!c.WaitPrompt(kSettingsItem, seen + 1, 30000)) break;
        // The menu starts again with its intro.
        std::vector<size_t> starts;
        std::vector<int> heard = PromptsHeard(c.Audio(), &starts);
        for (size_t j = 0; j < heard.size(); ++j)
            // The recording is cut in 20 ms frames: a start in the press's own
            // frame counts as no delay.
            if (heard[j] == PromptNumber(kMenuIntro) && double(starts[j]) + 20 > pressedMs) {
                out.push_back(std::max(0.0, double(starts[j]) - pressedMs));
                break;
            }
    }
    c.HangUp();
    c.WaitState("idle", 40000);
    return out;
}

std::string ExeDir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, size_t(n));
    return s.substr(0, s.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    std::vector<unsigned> ns;
    if (argc > 1) seconds = std::atof(argv[1]);
    for (int i = 2; i < argc; ++i) ns.push_back(unsigned(std::atoi(argv[i])));
    if (ns.empty()) ns = {1, 2, 4, 8};
    if (seconds <= 0 || std::any_of(ns.begin(), ns.end(), [](unsigned n) { return n == 0 || n > 64; })) {
        std::fprintf(stderr, "usage: orbattn_attn_calls_bench [SECONDS] [N...] (1 to 64 calls)\n");
        return 2;
    }

    // A machine root of its own. The roots are fixed at their first use,
    // which comes before main, so the program starts again with it set.
    if (!std::getenv("NTX_BENCH_ROOT")) {
        char tmpl[] = "/tmp/ntx-bench.XXXXXX";
        if (!::mkdtemp(tmpl)) return 2;
        const std::string root = tmpl;
        setenv("NTX_BENCH_ROOT", root.c_str(), 1);
        setenv("NTX_ROOT", root.c_str(), 1);
        setenv("NTX_USER_ROOT", (root + "/user").c_str(), 1);
        setenv("NTX_SCM", "fake", 1);
        setenv("NTX_EVENTLOG", "file", 1);
        if (!std::getenv("NTX_BIN_DIR")) setenv("NTX_BIN_DIR", (ExeDir() + "/../bin").c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("orbattn_attn_calls_bench: restart");
        return 2;
    }
    const std::string root = std::getenv("NTX_BENCH_ROOT");
    std::printf("machine root %s\n", root.c_str());

    System sys;
    SystemOptions o;
    o.lines = *std::max_element(ns.begin(), ns.end());
    // No tracing while measuring.
    o.trace = false;
    if (!sys.Start(o)) {
        std::fprintf(stderr, "the system did not start: %s\n", sys.error.c_str());
        return 1;
    }
    sys.link->SetSystemProps({{RD_SYS_DIRECTORY, FALSE}, {RD_SYS_MAX_MESSAGE_SECONDS, LONG(600)}});
    const std::string voice = root + "/voice.wav";
    WritePcm(voice, Voice(int(seconds * 1000) + 30000));

    double idle = CpuShare(sys.attn, seconds);
    std::printf("%-8s %10s %14s\n", "calls", "cpu %", "cpu %/call");
    std::printf("%-8u %10.2f %14s\n", 0u, idle * 100, "-");
    for (unsigned n : ns) {
        double share = CpuWithCallers(sys, n, seconds, voice);
        if (share < 0) {
            std::printf("%-8u %10s %14s\n", n, "failed", "-");
            continue;
        }
        std::printf("%-8u %10.2f %14.2f\n", n, share * 100, (share - idle) * 100 / n);
        std::fflush(stdout);
    }

    std::vector<double> lat = KeyLatencies(sys, 10);
    if (lat.empty()) {
        std::printf("key to prompt: no measurement\n");
    } else {
        std::sort(lat.begin(), lat.end());
        std::printf("key to prompt (ms, %zu presses): min %.0f  median %.0f  max %.0f\n", lat.size(), lat.front(),
                    lat[lat.size() / 2], lat.back());
    }
    sys.Stop();
    return 0;
}
