// Lookups in a bundle of a few thousand strings, and the one-time validation
// of a module's bundle. Run on demand: build/bench/res_bench.
#include "ntx_res.h"
#include "ntx_res_format.h"
#include "ntxrc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Measures string lookup, menu lookup with decoding, and bundle validation on one generated bundle
// of 5000 strings and 200 menus. The constructor writes a script to a temporary folder, compiles
// it in process and registers the result as a module. The benchmarks share that bundle through a
// function-local static and fetch it before their timed loops.
struct Fixture {
    std::vector<uint32_t> words;
    size_t size = 0;
    HMODULE module = nullptr;
    Fixture() {
        auto dir = std::filesystem::temp_directory_path() / ("res_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream script(dir / "b.ntxr");
        script << "strings {\n";
        for (int i = 1; i <= 5000; ++i) script << "  " << i << " \"Message text number " << i << " with %d and %s\"\n";
        script << "}\n";
        for (int i = 1; i <= 200; ++i)
            script << "menu " << i << " { popup \"&File\" { item \"&Open\" 100 item \"&Close\" 101 } }\n";
        script.close();
        res::rc::Result r = res::rc::Compile({(dir / "b.ntxr").string()}, {});
        // Removing the folder before the result is checked means an abort leaves no files behind.
        std::filesystem::remove_all(dir);
        if (!r.ok) std::abort();
        size = r.bundle.size();
        // Rounds up to whole words, so 10 bytes take 3; word storage gives the bundle 4-byte
        // alignment.
        words.resize((size + 3) / 4);
        std::memcpy(words.data(), r.bundle.data(), size);
        module = res::RegisterEmbeddedBundle("bench", words.data(), size);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void LoadStringById(benchmark::State& state) {
    HMODULE h = fixture().module;
    char buf[256];
    UINT id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadString(h, id, buf, sizeof buf));
        // Ids run from 1 to 5000 and wrap: 5000 % 5000 + 1 is 1 again.
        id = id % 5000 + 1;
    }
}
BENCHMARK(LoadStringById);

void FindMenuByIdAndDecode(benchmark::State& state) {
    HMODULE h = fixture().module;
    res::Menu m;
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(res::GetMenu(h, MAKEINTRESOURCE(id), &m));
        id = id % 200 + 1;
    }
}
BENCHMARK(FindMenuByIdAndDecode);

void ValidateBundle(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        res::fmt::Bundle b;
        benchmark::DoNotOptimize(b.Open(f.words.data(), f.size, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size));
}
BENCHMARK(ValidateBundle);

}  // namespace

BENCHMARK_MAIN();
