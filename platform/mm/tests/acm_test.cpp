// Format conversion: the tag table, suggestions, stream sizes and the codecs.
#include "msacm.h"

#include "codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ntx::mm::Format;
using ntx::mm::StandardFormat;
using ntx::mm::WriteFormat;

// Holds a format together with its extra bytes. wfx() points into the object's own block, so a
// copy can be changed without touching the original, which the malformed-format cases rely on.
struct Fmt {
    uint8_t block[84] = {};
    explicit Fmt(const Format& f) { WriteFormat(f, wfx(), sizeof block); }
    WAVEFORMATEX* wfx() { return reinterpret_cast<WAVEFORMATEX*>(block); }
};

Fmt Std(WORD tag, WORD ch, DWORD rate, WORD bits = 16) { return Fmt(StandardFormat(tag, ch, rate, bits)); }

// Interleaved little-endian 16-bit samples. Channel c is shifted by c radians, so stereo channels
// differ and mixing or swapping them shows up in a comparison.
Bytes Sine16(size_t frames, unsigned ch, double rate, double hz = 440.0, double amp = 12000.0) {
    Bytes b(frames * ch * 2);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < ch; ++c) {
            int16_t s = (int16_t)std::lround(amp * std::sin(2 * M_PI * hz * (double)i / rate + c));
            b[(i * ch + c) * 2] = (uint8_t)s;
            b[(i * ch + c) * 2 + 1] = (uint8_t)((uint16_t)s >> 8);
        }
    return b;
}

// Converts through a stream; the output, or the error in *err.
Bytes Convert(WAVEFORMATEX* src, WAVEFORMATEX* dst, const Bytes& in, MMRESULT* err = nullptr,
              DWORD* used = nullptr) {
    HACMSTREAM has;
    MMRESULT r = acmStreamOpen(&has, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    if (err) *err = r;
    if (r) return {};
    DWORD cb = 0;
    // EXPECT is used throughout because ASSERT needs a function that returns void.
    EXPECT_EQ(acmStreamSize(has, (DWORD)in.size(), &cb, ACM_STREAMSIZEF_SOURCE), 0u);
    // 32 guard bytes follow the size the stream asked for. The header is told only of cb, so a
    // changed guard byte means that the conversion wrote too far.
    Bytes out(cb + 32, 0xA5);
    // An empty vector may have a null data(), so empty input still gets a real address with length
    // 0.
    Bytes src_copy = in.empty() ? Bytes(1) : in;
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src_copy.data();
    h.cbSrcLength = (DWORD)in.size();
    h.pbDst = out.data();
    h.cbDstLength = cb;
    EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
    // END marks this as the last data, which lets a block codec pad and emit an unfinished block.
    EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), 0u);
    EXPECT_LE(h.cbDstLengthUsed, cb);
    for (size_t i = cb; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "canary at " << i;
    if (used) *used = h.cbSrcLengthUsed;
    DWORD usedLen = h.cbDstLengthUsed;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
    EXPECT_EQ(h.cbDstLength, cb);
    acmStreamClose(has, 0);
    out.resize(usedLen);
    return out;
}

// Signal-to-noise ratio over the length both buffers share. `skip` counts 16-bit samples, not
// frames, so 800 in stereo leaves out 400 frames. If nothing remains after it, the result is minus
// infinity and fails any minimum.
double SnrDb(const Bytes& a, const Bytes& b, size_t skip) {
    size_t n = std::min(a.size(), b.size()) / 2;
    double sig = 0, err = 0;
    for (size_t i = skip; i < n; ++i) {
        int16_t x, y;
        std::memcpy(&x, &a[2 * i], 2);
        std::memcpy(&y, &b[2 * i], 2);
        sig += (double)x * x;
        err += ((double)x - y) * ((double)x - y);
    }
    // The floor of 1 keeps identical buffers from dividing by zero.
    return 10 * std::log10(sig / std::max(err, 1.0));
}

// Checks fixed points of both tables first, then that encoding a decoded byte gives the same byte
// back.
TEST(G711, TableValuesAndEveryCodeRoundTrips) {
    using namespace ntx::mm;
    EXPECT_EQ(LinearToMuLaw(0), 0xFF);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    // Full-scale input lies beyond the largest decoded value, 32124, and must clip to the
    // outermost code instead of wrapping.
    EXPECT_EQ(LinearToMuLaw(32767), 0x80);
    EXPECT_EQ(LinearToMuLaw(-32768), 0x00);
    EXPECT_EQ(LinearToALaw(0), 0xD5);
    // A-law has no code for zero: the two smallest values are 8 and -8, so 0 encodes to 0xD5 and
    // comes back as 8.
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(ALawToLinear(0x55), -8);
    EXPECT_EQ(ALawToLinear(0xAA), 32256);
    EXPECT_EQ(ALawToLinear(0x2A), -32256);
    for (int c = 0; c < 256; ++c) {
        // This can hold for all 256 codes only if no two of them decode to the same value.
        EXPECT_EQ(LinearToALaw(ALawToLinear((uint8_t)c)), c) << c;
        if (c != 0x7F) {  // 0x7F is the second zero
            EXPECT_EQ(LinearToMuLaw(MuLawToLinear((uint8_t)c)), c) << c;
        }
    }
}

TEST(Acm, FormatTagDetailsKnowsTheCodecsAndNotTrueSpeech) {
    struct Case {
        DWORD tag;
        MMRESULT r;
        // PCM needs 16 bytes because it has no cbSize field. The others need 18 with that field,
        // and IMA ADPCM and GSM two more for their extra data.
        DWORD size;
    } cases[] = {{WAVE_FORMAT_PCM, 0, 16},        {WAVE_FORMAT_MULAW, 0, 18},
                 {WAVE_FORMAT_ALAW, 0, 18},       {WAVE_FORMAT_IMA_ADPCM, 0, 20},
                 {WAVE_FORMAT_GSM610, 0, 20},     {WAVE_FORMAT_DSPGROUP_TRUESPEECH, ACMERR_NOTPOSSIBLE, 0},
                 {0x1234, ACMERR_NOTPOSSIBLE, 0}};
    for (const auto& c : cases) {
        ACMFORMATTAGDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwFormatTag = c.tag;
        EXPECT_EQ(acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), c.r) << c.tag;
        if (c.r == 0) {
            EXPECT_EQ(d.cbFormatSize, c.size);
            EXPECT_NE(d.szFormatTag[0], 0);
        }
    }
    ACMFORMATTAGDETAILS small{};
    // The tag is valid here, so the refusal can come only from the structure being one byte short.
    small.cbStruct = sizeof small - 1;
    small.dwFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatTagDetails(nullptr, &small, ACM_FORMATTAGDETAILSF_FORMATTAG), (MMRESULT)MMSYSERR_INVALPARAM);
}

// Each row gives a source, the wanted tag and the room for the answer. GSM forces mono at 8000 Hz
// whatever the source, while the other targets keep channels and rate. In the failing rows 19
// bytes is one too few for GSM, and 64 bytes shows that TrueSpeech is not refused for lack of
// room.
TEST(Acm, SuggestTable) {
    struct Case {
        Fmt src;
        WORD tag;
        DWORD cb;
        MMRESULT r;
        WORD ch;
        DWORD rate;
        WORD bits, align;
    } cases[] = {
        {Std(WAVE_FORMAT_PCM, 1, 8000), WAVE_FORMAT_GSM610, 20, 0, 1, 8000, 0, 65},
        {Std(WAVE_FORMAT_PCM, 2, 44100), WAVE_FORMAT_GSM610, 20, 0, 1, 8000, 0, 65},
        {Std(WAVE_FORMAT_PCM, 1, 22050), WAVE_FORMAT_IMA_ADPCM, 20, 0, 1, 22050, 4, 512},
        {Std(WAVE_FORMAT_PCM, 2, 8000), WAVE_FORMAT_IMA_ADPCM, 20, 0, 2, 8000, 4, 512},
        {Std(WAVE_FORMAT_PCM, 2, 8000), WAVE_FORMAT_MULAW, 18, 0, 2, 8000, 8, 2},
        {Std(WAVE_FORMAT_GSM610, 1, 8000), WAVE_FORMAT_PCM, 16, 0, 1, 8000, 16, 2},
        {Std(WAVE_FORMAT_MULAW, 1, 8000), WAVE_FORMAT_PCM, 16, 0, 1, 8000, 16, 2},
        {Std(WAVE_FORMAT_PCM, 1, 8000), WAVE_FORMAT_GSM610, 19, MMSYSERR_INVALPARAM, 0, 0, 0, 0},
        {Std(WAVE_FORMAT_PCM, 1, 8000), WAVE_FORMAT_DSPGROUP_TRUESPEECH, 64, ACMERR_NOTPOSSIBLE, 0, 0, 0, 0},
    };
    for (auto& c : cases) {
        uint8_t out[84] = {};
        auto* d = reinterpret_cast<WAVEFORMATEX*>(out);
        // Only the tag is filled in, as the flag says; the remaining fields start at zero and must
        // come from the suggestion.
        d->wFormatTag = c.tag;
        MMRESULT r = acmFormatSuggest(nullptr, c.src.wfx(), d, c.cb, ACM_FORMATSUGGESTF_WFORMATTAG);
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(r, c.r);
        // The expected fields of a failing row are placeholders and are not compared.
        if (r) continue;
        EXPECT_EQ(d->wFormatTag, c.tag);
        EXPECT_EQ(d->nChannels, c.ch);
        EXPECT_EQ(d->nSamplesPerSec, c.rate);
        EXPECT_EQ(d->wBitsPerSample, c.bits);
        EXPECT_EQ(d->nBlockAlign, c.align);
        Format parsed;
        // A suggestion must also be a format that the library itself accepts.
        EXPECT_TRUE(ntx::mm::ParseFormat(d, &parsed));
    }
}

// Separates two kinds of refusal: a broken structure gives INVALPARAM, while a well-formed format
// that no conversion handles gives NOTPOSSIBLE. The last row is a good pair, to show that the
// query does not refuse everything.
TEST(Acm, OpenRefusesMalformedAndUnsupportedFormats) {
    Fmt pcm = Std(WAVE_FORMAT_PCM, 1, 8000);
    Fmt gsm = Std(WAVE_FORMAT_GSM610, 1, 8000);
    Fmt zeroAlign = pcm;
    zeroAlign.wfx()->nBlockAlign = 0;
    Fmt bigExtra = gsm;
    // The claimed 65 extra bytes after the 18-byte structure end at 83, still inside the 84-byte
    // block, so reading them stays in bounds.
    bigExtra.wfx()->cbSize = 65;
    Fmt pcm12 = pcm;
    pcm12.wfx()->wBitsPerSample = 12;
    Fmt gsmStereo = gsm;
    gsmStereo.wfx()->nChannels = 2;
    Fmt lowRate = Std(WAVE_FORMAT_PCM, 1, 3999);
    HACMSTREAM has;
    struct Case {
        WAVEFORMATEX* src;
        WAVEFORMATEX* dst;
        MMRESULT r;
    } cases[] = {
        {zeroAlign.wfx(), gsm.wfx(), MMSYSERR_INVALPARAM}, {pcm.wfx(), bigExtra.wfx(), MMSYSERR_INVALPARAM},
        {nullptr, pcm.wfx(), MMSYSERR_INVALPARAM},         {pcm12.wfx(), gsm.wfx(), ACMERR_NOTPOSSIBLE},
        {pcm.wfx(), gsmStereo.wfx(), ACMERR_NOTPOSSIBLE},   {lowRate.wfx(), pcm.wfx(), ACMERR_NOTPOSSIBLE},
        {pcm.wfx(), gsm.wfx(), MMSYSERR_NOERROR},
    };
    // A query only asks whether the conversion is possible and opens no stream, so there is
    // nothing to close.
    for (auto& c : cases)
        EXPECT_EQ(acmStreamOpen(&has, nullptr, c.src, c.dst, nullptr, 0, 0,
                                ACM_STREAMOPENF_NONREALTIME | ACM_STREAMOPENF_QUERY),
                  c.r);
    WAVEFILTER filter{};
    EXPECT_EQ(acmStreamOpen(&has, nullptr, pcm.wfx(), gsm.wfx(), &filter, 0, 0, 0), (MMRESULT)MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, pcm.wfx(), gsm.wfx(), nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              (MMRESULT)MMSYSERR_NOTSUPPORTED);
}

// Runs every pairing of the ten formats, same-format pairs included, on random bytes of random
// length.
TEST(Acm, SizesAreUpperBoundsAndConvertNeverPassesTheBuffer) {
    std::vector<Fmt> formats = {
        Std(WAVE_FORMAT_PCM, 1, 8000),       Std(WAVE_FORMAT_PCM, 2, 44100, 16), Std(WAVE_FORMAT_PCM, 1, 11025, 8),
        Std(WAVE_FORMAT_PCM, 2, 48000, 24),  Std(WAVE_FORMAT_PCM, 1, 16000, 32), Std(WAVE_FORMAT_MULAW, 1, 8000),
        Std(WAVE_FORMAT_ALAW, 2, 8000),      Std(WAVE_FORMAT_IMA_ADPCM, 1, 8000), Std(WAVE_FORMAT_IMA_ADPCM, 2, 22050),
        Std(WAVE_FORMAT_GSM610, 1, 8000),
    };
    // The fixed seed gives the same lengths and bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& src : formats)
        for (auto& dst : formats) {
            // Lengths run from 1 to 3000, so many inputs end inside a sample or a block.
            size_t len = rng() % 3000 + 1;
            Bytes in(len);
            for (auto& b : in) b = (uint8_t)rng();  // hostile bytes too
            SCOPED_TRACE(testing::Message() << src.wfx()->wFormatTag << "/" << src.wfx()->nSamplesPerSec << " -> "
                                            << dst.wfx()->wFormatTag << "/" << dst.wfx()->nSamplesPerSec);
            // Convert() checks the canary behind the bound.
            Bytes out = Convert(src.wfx(), dst.wfx(), in);
            // With a buffer far larger than the bound, nothing more comes out.
            std::vector<uint8_t> decoded;
            Format fs, fd;
            ASSERT_TRUE(ntx::mm::ParseFormat(src.wfx(), &fs));
            ASSERT_TRUE(ntx::mm::ParseFormat(dst.wfx(), &fd));
            size_t used;
            // Converts the same input into a vector that can grow. Equal sizes show that the
            // stream's bound did not cut any output off.
            ASSERT_EQ(ntx::mm::ConvertAll(fs, fd, in.data(), in.size(), decoded, &used), 0u);
            EXPECT_EQ(out.size(), decoded.size());
            EXPECT_EQ(out.size() % dst.wfx()->nBlockAlign, 0u);
        }
    // Sizes are computed in 64 bits and refuse what a DWORD cannot hold.
    Fmt a = Std(WAVE_FORMAT_GSM610, 1, 8000), b = Std(WAVE_FORMAT_PCM, 2, 96000, 32);
    HACMSTREAM has;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, a.wfx(), b.wfx(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), 0u);
    DWORD cb = 0;
    // About 66 million GSM blocks at 30720 output bytes each make roughly 2 * 10^12 bytes, far
    // more than 32 bits hold.
    EXPECT_EQ(acmStreamSize(has, 0xFFFFFFFFu, &cb, ACM_STREAMSIZEF_SOURCE), (MMRESULT)ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamSize(has, 65, &cb, ACM_STREAMSIZEF_SOURCE), 0u);
    // One 65-byte block decodes to 320 samples at 8000 Hz. Going to 96000 Hz makes 12 times as
    // many, and each stereo 32-bit frame takes 8 bytes: 30720 in all.
    EXPECT_GE(cb, 320u * 12 * 8);
    // DESTINATION: source bytes that fill at most 20 ms of the 96 kHz output.
    EXPECT_EQ(acmStreamSize(has, 96000 * 8 / 50, &cb, ACM_STREAMSIZEF_DESTINATION), 0u);
    EXPECT_GE(cb, 65u);
    EXPECT_EQ(acmStreamSize(has, 65, &cb, 7), (MMRESULT)MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamClose(has, 0), 0u);
    // The handle must be known as closed, so a second close is an error and not a crash.
    EXPECT_EQ(acmStreamClose(has, 0), (MMRESULT)MMSYSERR_INVALHANDLE);
}

// Encodes one second of a 440 Hz tone and decodes it again. Each codec has its own minimum,
// because the lossy ones cannot return the exact samples.
TEST(Acm, CodecsKeepTheSignal) {
    Fmt pcm8k = Std(WAVE_FORMAT_PCM, 1, 8000);
    const Bytes tone = Sine16(8000, 1, 8000);
    struct Case {
        Fmt codec;
        double minSnr;
    } cases[] = {
        {Std(WAVE_FORMAT_MULAW, 1, 8000), 30},
        {Std(WAVE_FORMAT_ALAW, 1, 8000), 30},
        {Std(WAVE_FORMAT_IMA_ADPCM, 1, 8000), 20},
        {Std(WAVE_FORMAT_GSM610, 1, 8000), 10},
        {Std(WAVE_FORMAT_PCM, 1, 8000, 8), 30},
        {Std(WAVE_FORMAT_PCM, 1, 8000, 24), 90},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.codec.wfx()->wFormatTag);
        Bytes coded = Convert(pcm8k.wfx(), c.codec.wfx(), tone);
        Bytes back = Convert(c.codec.wfx(), pcm8k.wfx(), coded);
        // The result may be longer than the tone because of padding: 8000 samples need 16 IMA
        // blocks of 505, which decode to 8080.
        ASSERT_GE(back.size(), tone.size());
        // The first 400 samples, 50 ms, are left out so that the start of the coding does not
        // weigh on the result.
        EXPECT_GT(SnrDb(tone, back, 400), c.minSnr);
    }
    // Stereo IMA keeps both channels apart.
    Fmt pcmSt = Std(WAVE_FORMAT_PCM, 2, 8000);
    Fmt imaSt = Std(WAVE_FORMAT_IMA_ADPCM, 2, 8000);
    Bytes st = Sine16(4000, 2, 8000);
    EXPECT_GT(SnrDb(st, Convert(imaSt.wfx(), pcmSt.wfx(), Convert(pcmSt.wfx(), imaSt.wfx(), st)), 800), 20);
    // Rate change there and back keeps a tone below both Nyquists.
    Fmt pcm22 = Std(WAVE_FORMAT_PCM, 1, 22050);
    Bytes up = Convert(pcm8k.wfx(), pcm22.wfx(), tone);
    // One second must stay one second, so 8000 samples become about 22050; the tolerance covers
    // the ends of the resampling.
    EXPECT_NEAR((double)up.size() / 2, 22050, 64);
    Bytes down = Convert(pcm22.wfx(), pcm8k.wfx(), up);
    // Samples are compared by position, so this also limits delay: a shift of one sample at 440 Hz
    // and 8000 Hz would alone bring the ratio down to about 9 dB.
    EXPECT_GT(SnrDb(tone, down, 400), 20);
}

// The WAV block layout of IMA ADPCM: a 4-byte header per channel, then
// 4-byte words of eight samples per channel, low nibble first.
TEST(Acm, ImaBlockLayout) {
    Fmt pcmMono = Std(WAVE_FORMAT_PCM, 1, 8000), pcmStereo = Std(WAVE_FORMAT_PCM, 2, 8000);
    Fmt imaMono = Std(WAVE_FORMAT_IMA_ADPCM, 1, 8000), imaStereo = Std(WAVE_FORMAT_IMA_ADPCM, 2, 8000);
    // One mono block: a 4-byte header that carries the first sample, then 252 bytes with two
    // samples each, 505 samples in all.
    Bytes mono(256, 0);
    mono[0] = 0x10;  // first sample 16, step index 0
    mono[4] = 0x07;  // nibbles 7 then 0
    Bytes out = Convert(imaMono.wfx(), pcmMono.wfx(), mono);
    ASSERT_EQ(out.size(), 505u * 2);
    // Reads from `out` by reference, so after the stereo conversion below it looks at the new
    // data. Its index counts interleaved samples: frame f, channel c is at(2 * f + c).
    auto at = [&](size_t i) {
        int16_t v;
        std::memcpy(&v, &out[2 * i], 2);
        return v;
    };
    EXPECT_EQ(at(0), 16);
    EXPECT_EQ(at(1), 16 + 11);  // step 7: 7 + 3 + 1
    // Nibble 7 raises the step index by 8, from 0 to 8. The next nibble is 0 and adds only an
    // eighth of the new step.
    EXPECT_EQ(at(2), 16 + 11 + 2);  // index 8, step 16: 16 >> 3

    Bytes stereo(512, 0);
    // Channel 1's header starts at byte 4, and its step index is the third byte of it.
    stereo[4 + 2] = 100;  // channel 1's index out of range: clamped to 88
    // The two headers take bytes 0 to 7 and channel 0's first word bytes 8 to 11, so channel 1's
    // data begins at byte 12.
    stereo[12] = 0x07;    // channel 1's first data word
    out = Convert(imaStereo.wfx(), pcmStereo.wfx(), stereo);
    ASSERT_EQ(out.size(), 505u * 4);
    EXPECT_EQ(at(2), 0);      // frame 1, channel 0: nibble 0 at step 7 adds 0
    EXPECT_EQ(at(3), 32767);  // frame 1, channel 1: step 32767, saturated
}

TEST(Acm, BlockCodecsPadTheLastBlockAndDropAPartialOne) {
    Fmt pcm = Std(WAVE_FORMAT_PCM, 1, 8000);
    Fmt gsm = Std(WAVE_FORMAT_GSM610, 1, 8000);
    Fmt ima = Std(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
    // A GSM block covers 320 samples in 65 bytes: 100 samples are padded to one block, and 321
    // need a second.
    EXPECT_EQ(Convert(pcm.wfx(), gsm.wfx(), Sine16(100, 1, 8000)).size(), 65u);
    EXPECT_EQ(Convert(pcm.wfx(), gsm.wfx(), Sine16(321, 1, 8000)).size(), 130u);
    EXPECT_EQ(Convert(pcm.wfx(), ima.wfx(), Sine16(506, 1, 8000)).size(), 512u);  // 505 per block
    DWORD used = 0;
    // One byte short of a block gives no output and reports nothing used, so the caller can tell
    // that the bytes are still its own to send again.
    EXPECT_EQ(Convert(gsm.wfx(), pcm.wfx(), Bytes(64, 0), nullptr, &used).size(), 0u);
    EXPECT_EQ(used, 0u);
    // Of 95 bytes only the full block is used. It yields 320 samples, 640 bytes, and 30 bytes are
    // left over.
    EXPECT_EQ(Convert(gsm.wfx(), pcm.wfx(), Bytes(65 + 30, 0), nullptr, &used).size(), 640u);
    EXPECT_EQ(used, 65u);
    // The same rule for IMA: 256 of the 300 bytes make a block, and 44 remain unused.
    EXPECT_EQ(Convert(ima.wfx(), pcm.wfx(), Bytes(300, 0x88), nullptr, &used).size(), 505u * 2);
    EXPECT_EQ(used, 256u);
}

// Takes one header through its states in order: refused, unprepared, prepared, converted,
// unprepared. Each step depends on the status that the one before it left behind.
TEST(Acm, HeaderRulesAreChecked) {
    Fmt pcm = Std(WAVE_FORMAT_PCM, 1, 8000);
    Fmt mu = Std(WAVE_FORMAT_MULAW, 1, 8000);
    HACMSTREAM has;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, pcm.wfx(), mu.wfx(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), 0u);
    uint8_t src[4] = {}, dst[2];
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h - 4;
    h.pbSrc = src;
    h.cbSrcLength = 4;
    h.pbDst = dst;
    h.cbDstLength = 2;
    EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), (MMRESULT)MMSYSERR_INVALPARAM);
    h.cbStruct = sizeof h;
    // The refused prepare above must not have marked the header as prepared.
    EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), (MMRESULT)ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    // The four source bytes are two samples and would give two mu-law bytes, so the lower limit
    // really cuts the output.
    h.cbDstLength = 1;  // the caller shrank it: only one byte is written
    EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), 0u);
    EXPECT_EQ(h.cbDstLengthUsed, 1u);
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
    // Unprepare puts back the length given at prepare time, 2, in place of the caller's 1.
    EXPECT_EQ(h.cbDstLength, 2u);
    acmStreamClose(has, 0);
}

}  // namespace
