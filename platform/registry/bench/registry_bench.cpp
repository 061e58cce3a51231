// Registry reads and writes per second, on one and eight threads, on a hive
// file and on a memory hive.
//
//   build/bench/registry_bench [--benchmark_filter=...]
//
// Each thread works on a key of its own below "Software\Bench"; reads are
// 4-byte DWORDs and 260-byte strings from an open handle, and the
// open-read-close round of the helpers that open a key per call; writes
// replace DWORDs (one transaction each).
#include "ntx_registry.h"
#include "windows.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Has to be at least the largest thread count given in backends(); with more threads the modulo in
// the benchmarks would make some of them share a key.
constexpr int kMaxThreads = 8;
constexpr int kNames = 64;

struct Backend {
    HKEY base = nullptr;             // Software\Bench
    HKEY perThread[kMaxThreads] = {};  // Software\Bench\T<n>
};

// The index is the "memory" argument of the benchmarks, so main() has to fill the two in this
// order.
Backend g_backends[2];  // 0: hive file, 1: memory hive
std::string g_names[kNames];

// Creates the keys in whichever hives are in use at the time of the call and needs g_names filled.
// Results are not checked here; a missing key or value shows up later as a failed query in a
// benchmark.
void prepare(Backend& b) {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b.base, nullptr);
    // 259 characters and the terminator make the 260 bytes stored below, exactly the size of the
    // read buffer in BM_ReadString260.
    const std::string text(259, 's');
    for (int t = 0; t < kMaxThreads; ++t) {
        const std::string name = "T" + std::to_string(t);
        RegCreateKeyExA(b.base, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b.perThread[t], nullptr);
        for (int i = 0; i < kNames; ++i) {
            DWORD v = static_cast<DWORD>(i);
            RegSetValueExA(b.perThread[t], g_names[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        }
        RegSetValueExA(b.perThread[t], "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 260);
    }
}

void BM_ReadDword(benchmark::State& state) {
    HKEY k = g_backends[state.range(0)].perThread[state.thread_index() % kMaxThreads];
    int i = 0;
    for (auto _ : state) {
        // The size is both input and output of the query, so it is set again for every call.
        DWORD v = 0, cb = sizeof v, type = 0;
        if (RegQueryValueExA(k, g_names[i].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != 0) {
            state.SkipWithError("query failed");
            break;
        }
        // Keeps the compiler from dropping the value as unused.
        benchmark::DoNotOptimize(v);
        i = (i + 1) % kNames;
    }
    // One item is one call; the library adds up the threads, so the rate is that of all threads
    // together.
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadString260(benchmark::State& state) {
    HKEY k = g_backends[state.range(0)].perThread[state.thread_index() % kMaxThreads];
    char buf[260];
    for (auto _ : state) {
        DWORD cb = sizeof buf;
        if (RegQueryValueExA(k, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb) != 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OpenReadClose(benchmark::State& state) {
    const Backend& b = g_backends[state.range(0)];
    const std::string name = "T" + std::to_string(state.thread_index() % kMaxThreads);
    int i = 0;
    for (auto _ : state) {
        HKEY k = nullptr;
        DWORD v = 0, cb = sizeof v;
        // The query runs only if the open succeeded, so it never sees the null handle.
        if (RegOpenKeyExA(b.base, name.c_str(), 0, KEY_QUERY_VALUE, &k) != 0 ||
            RegQueryValueExA(k, g_names[i].c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != 0) {
            state.SkipWithError("open or query failed");
            break;
        }
        RegCloseKey(k);
        i = (i + 1) % kNames;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_WriteDword(benchmark::State& state) {
    HKEY k = g_backends[state.range(0)].perThread[state.thread_index() % kMaxThreads];
    int i = 0;
    DWORD v = 0;
    for (auto _ : state) {
        // Each write stores a new value: a name comes round again after 64 writes, with a number
        // 64 higher.
        ++v;
        if (RegSetValueExA(k, g_names[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0) {
            state.SkipWithError("set failed");
            break;
        }
        i = (i + 1) % kNames;
    }
    state.SetItemsProcessed(state.iterations());
}

void backends(benchmark::internal::Benchmark* b) {
    // Two hives times two thread counts give four runs per benchmark. Real time is used so that
    // time spent waiting for other threads counts.
    b->ArgName("memory")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
}

BENCHMARK(BM_ReadDword)->Apply(backends);
BENCHMARK(BM_ReadString260)->Apply(backends);
BENCHMARK(BM_OpenReadClose)->Apply(backends);
BENCHMARK(BM_WriteDword)->Apply(backends);

// Called for each entry of the walk that removes the temporary directory. The walk is depth first,
// so a directory is empty when its turn comes, and a non-zero result ends it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

int main(int argc, char** argv) {
    // Must come before prepare(), which stores values under these names.
    for (int i = 0; i < kNames; ++i) g_names[i] = "Value" + std::to_string(i);
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ntx-regbench.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return 1;
    const std::string dir = buf.data();

    // Handles keep naming the hive they were opened in: the file set first,
    // then the memory set.
    NtxRegUseRoots((dir + "/root").c_str(), (dir + "/user").c_str());
    prepare(g_backends[0]);
    NtxRegUseMemoryHives();
    prepare(g_backends[1]);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
