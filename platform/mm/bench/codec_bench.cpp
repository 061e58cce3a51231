// Conversion throughput of each codec, in seconds of audio per second.
// Run: build/bench/mm_codec_bench
#include "msacm.h"

#include "codec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using ntx::mm::Format;
using ntx::mm::StandardFormat;

// Builds a test signal as little-endian 16-bit samples, with the same value in each channel. The
// writes assume two bytes per sample, so pcm must be a 16-bit format. The two sines peak at 9000 +
// 3000 = 12000, well inside the int16_t range, so the cast cannot overflow.
std::vector<uint8_t> Tone(const Format& pcm, double seconds) {
    size_t frames = (size_t)(pcm.rate * seconds);
    std::vector<uint8_t> b(frames * pcm.blockAlign);
    for (size_t i = 0; i < frames; ++i) {
        int16_t s = (int16_t)(9000 * std::sin(i * 0.07) + 3000 * std::sin(i * 0.31));
        for (unsigned c = 0; c < pcm.channels; ++c) {
            b[(i * pcm.channels + c) * 2] = (uint8_t)s;
            b[(i * pcm.channels + c) * 2 + 1] = (uint8_t)((uint16_t)s >> 8);
        }
    }
    return b;
}

// One stream conversion of 10 s of audio per iteration; the counter
// "audio_s_per_s" is seconds of audio converted per second of CPU.
void Run(benchmark::State& state, const Format& src, const Format& dst, const std::vector<uint8_t>& in,
         double seconds) {
    uint8_t sb[84], db[84];
    ntx::mm::WriteFormat(src, (WAVEFORMATEX*)sb, sizeof sb);
    ntx::mm::WriteFormat(dst, (WAVEFORMATEX*)db, sizeof db);
    HACMSTREAM has;
    // A nonzero result is an error code. After SkipWithError the function must return without
    // entering the timing loop.
    if (acmStreamOpen(&has, nullptr, (WAVEFORMATEX*)sb, (WAVEFORMATEX*)db, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME)) {
        state.SkipWithError("acmStreamOpen");
        return;
    }
    DWORD cb = 0;
    // Asks for the worst-case output size once, before timing, so the loop neither allocates this
    // buffer nor has its output cut short by it.
    acmStreamSize(has, (DWORD)in.size(), &cb, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> out(cb), src_copy(in);
    for (auto _ : state) {
        // A fresh header per iteration, because prepare and convert write status and lengths into
        // it.
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = src_copy.data();
        h.cbSrcLength = (DWORD)src_copy.size();
        h.pbDst = out.data();
        h.cbDstLength = cb;
        acmStreamPrepareHeader(has, &h, 0);
        acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END);
        acmStreamUnprepareHeader(has, &h, 0);
        // Makes the compiler treat the output as used, so the conversion cannot be removed as dead
        // work.
        benchmark::DoNotOptimize(out.data());
    }
    acmStreamClose(has, 0);
    // kIsRate divides the total by the elapsed time: 20 iterations of 10 s count as 200 s of
    // audio.
    state.counters["audio_s_per_s"] = benchmark::Counter(seconds * state.iterations(), benchmark::Counter::kIsRate);
}

constexpr double kSeconds = 10.0;

// Measures one direction between 16-bit mono PCM at 8000 Hz and the format of tag. For decoding,
// the coded input is made before Run, so the encoding is not timed.
void Codec(benchmark::State& state, WORD tag, bool encode) {
    Format pcm = StandardFormat(WAVE_FORMAT_PCM, 1, 8000, 16);
    // The bit depth matters for PCM alone, where 8 makes the pair a 16-bit to 8-bit conversion.
    // StandardFormat sets its own depth for the codecs.
    Format codec = StandardFormat(tag, 1, 8000, tag == WAVE_FORMAT_PCM ? 8 : 16);
    std::vector<uint8_t> tone = Tone(pcm, kSeconds);
    if (encode) {
        Run(state, pcm, codec, tone, kSeconds);
        return;
    }
    std::vector<uint8_t> coded;
    size_t used;
    // For GSM the 80000 samples become 250 blocks of 65 bytes, so Run decodes 16250 bytes.
    ntx::mm::ConvertAll(pcm, codec, tone.data(), tone.size(), coded, &used);
    Run(state, codec, pcm, coded, kSeconds);
}

void BM_Encode_MuLaw(benchmark::State& s) { Codec(s, WAVE_FORMAT_MULAW, true); }
void BM_Decode_MuLaw(benchmark::State& s) { Codec(s, WAVE_FORMAT_MULAW, false); }
void BM_Encode_ALaw(benchmark::State& s) { Codec(s, WAVE_FORMAT_ALAW, true); }
void BM_Decode_ALaw(benchmark::State& s) { Codec(s, WAVE_FORMAT_ALAW, false); }
void BM_Encode_ImaAdpcm(benchmark::State& s) { Codec(s, WAVE_FORMAT_IMA_ADPCM, true); }
void BM_Decode_ImaAdpcm(benchmark::State& s) { Codec(s, WAVE_FORMAT_IMA_ADPCM, false); }
void BM_Encode_Gsm610(benchmark::State& s) { Codec(s, WAVE_FORMAT_GSM610, true); }
void BM_Decode_Gsm610(benchmark::State& s) { Codec(s, WAVE_FORMAT_GSM610, false); }
void BM_Pcm16To8Bit(benchmark::State& s) { Codec(s, WAVE_FORMAT_PCM, true); }
// Covers channel mapping and resampling together: mono is doubled first, so the resampler works on
// two channels.
void BM_Pcm8kTo44k1Stereo(benchmark::State& state) {
    Format a = StandardFormat(WAVE_FORMAT_PCM, 1, 8000, 16), b = StandardFormat(WAVE_FORMAT_PCM, 2, 44100, 16);
    Run(state, a, b, Tone(a, kSeconds), kSeconds);
}
// Here the downmix comes before the resampler, which therefore handles one channel before the GSM
// encoder runs.
void BM_Pcm44k1StereoToGsm(benchmark::State& state) {
    Format a = StandardFormat(WAVE_FORMAT_PCM, 2, 44100, 16), b = StandardFormat(WAVE_FORMAT_GSM610, 1, 8000, 0);
    Run(state, a, b, Tone(a, kSeconds), kSeconds);
}

BENCHMARK(BM_Encode_MuLaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_MuLaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_ALaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_ALaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_ImaAdpcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_ImaAdpcm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Gsm610)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Gsm610)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcm16To8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcm8kTo44k1Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcm44k1StereoToGsm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
