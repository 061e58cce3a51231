// Throughput of the core classes the servers lean on: formatting, copies
// and string-keyed map lookups.
#include <afx.h>

#include <benchmark/benchmark.h>

#include <string>

static void BM_CStringFormat(benchmark::State& state) {
    CString s;
    for (auto _ : state) {
        // The string lives outside the loop, so later passes format into an object that already
        // holds text.
        s.Format("%s [%s]: %ld %hs %08lX", "12/26/26 13:00:00", "NTXHOST", static_cast<LONG>(42), "text",
                 static_cast<DWORD>(0xBEEF));
        benchmark::DoNotOptimize(s.GetString());
    }
}
BENCHMARK(BM_CStringFormat);

static void BM_CStringCopyAndAppend(benchmark::State& state) {
    CString base(std::string(static_cast<size_t>(state.range(0)), 'x'));
    for (auto _ : state) {
        // The copy is made inside the loop so that each pass appends to an unchanged base and not
        // to a growing string.
        CString copy = base;
        copy += "tail";
        benchmark::DoNotOptimize(copy.GetString());
    }
}
BENCHMARK(BM_CStringCopyAndAppend)->Arg(16)->Arg(1024);

static void BM_MapStringLookup(benchmark::State& state) {
    CMapStringToPtr map;
    // The table is sized before the first insert. With 1021 slots, 10000 keys average about 9.8
    // per slot.
    map.InitHashTable(1021);
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) map.SetAt(CString("key" + std::to_string(i)), nullptr);
    // The probe is a key that was inserted, "key50" for 100 entries, so this times hits.
    CString probe("key" + std::to_string(n / 2));
    void* v = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(map.Lookup(probe, v));
}
BENCHMARK(BM_MapStringLookup)->Arg(100)->Arg(10000);

BENCHMARK_MAIN();
