// PCX coding of fax pages (1728 x 2292, fine) of text-like and of dithered
// content, and a 20-page DCX written and read back.
//
//   build/bench/dcx_bench [--benchmark_filter=...]
#include "dcx.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using ntxdcx::Page;

// Lines of "characters": short runs of ink on paper.
Page TextPage() {
    Page p(ntxdcx::kFaxWidth, ntxdcx::kA4FineLines);
    // The fixed seed gives the same page in each run, so times and sizes can be compared.
    std::mt19937 rng(1);
    for (int y = 80; y < p.height - 80; ++y) {
        if ((y / 38) % 2) continue;
        for (int x = 80; x < p.width - 80; ++x)
            if (rng() % 5 == 0) p.setInk(x, y, true);
    }
    return p;
}

// Half ink, scattered: the worst case for run-length coding.
Page DitheredPage() {
    Page p(ntxdcx::kFaxWidth, ntxdcx::kA4FineLines);
    std::mt19937 rng(2);
    for (auto& b : p.bits) b = static_cast<uint8_t>(rng());
    return p;
}

void Encode(benchmark::State& state, const Page& page) {
    size_t bytes = 0;
    for (auto _ : state) {
        auto pcx = ntxdcx::EncodePcx(page);
        bytes = pcx.size();
        // Without this the compiler could drop the encoding as unused work.
        benchmark::DoNotOptimize(pcx.data());
    }
    state.counters["pcx_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}

void Decode(benchmark::State& state, const Page& page) {
    // Encoded once, ahead of the loop, so only decoding is timed.
    const auto pcx = ntxdcx::EncodePcx(page);
    for (auto _ : state) {
        Page out;
        std::string why;
        if (!ntxdcx::DecodePcx(pcx.data(), pcx.size(), out, &why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(out.bits.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The page is built as an argument, before the timed loop starts.
void BM_EncodeText(benchmark::State& s) { Encode(s, TextPage()); }
void BM_EncodeDithered(benchmark::State& s) { Encode(s, DitheredPage()); }
void BM_DecodeText(benchmark::State& s) { Decode(s, TextPage()); }
void BM_DecodeDithered(benchmark::State& s) { Decode(s, DitheredPage()); }

void BM_WriteAndReadTwentyPages(benchmark::State& state) {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/dcxbenchXXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string path = std::string(dir) + "/b.dcx";
    // Twenty copies of one page, made outside the timed loop; each iteration overwrites the same
    // file.
    const std::vector<Page> pages(20, TextPage());
    for (auto _ : state) {
        std::string why;
        std::vector<Page> back;
        if (!ntxdcx::WriteDcxFile(path, pages, &why) || !ntxdcx::ReadDcxFile(path, back, &why))
            state.SkipWithError(why.c_str());
    }
    // Items are pages, not files, so the rate reads as pages per second.
    state.SetItemsProcessed(state.iterations() * 20);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

BENCHMARK(BM_EncodeText);
BENCHMARK(BM_EncodeDithered);
BENCHMARK(BM_DecodeText);
BENCHMARK(BM_DecodeDithered);
BENCHMARK(BM_WriteAndReadTwentyPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
