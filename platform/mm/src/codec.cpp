// Format checks, the codecs and the conversion chain.
#include "codec.h"

#include <gsm.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ntx::mm {

namespace {

// Outer rate limits for every tag; ParseFormat narrows them further for IMA ADPCM and GSM.
constexpr DWORD kMinRate = 4000;
constexpr DWORD kMaxRate = 96000;

// Assembles the value from bytes, so p needs no alignment and the host's byte order does not
// matter.
inline uint16_t Rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// ---------------------------------------------------------------------------
// Sample helpers.
inline int16_t FloatToS16(float v) {
    // Decode divides by the same 32768, so 16-bit samples pass through the float stage unchanged.
    // Full scale 1.0 would become 32768 and is clamped to 32767.
    float s = std::nearbyint(v * 32768.0f);
    if (s > 32767.0f) s = 32767.0f;
    if (s < -32768.0f) s = -32768.0f;
    return (int16_t)s;
}

// ---------------------------------------------------------------------------
// IMA ADPCM.
const int16_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Step index change per nibble: small magnitudes shrink the step, large ones grow it. Both halves
// are equal because bit 3 is the sign and has no say in the step size.
const int8_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Predictor state of one channel. Encoder and decoder stay in step because encode runs decode on
// each nibble it produces.
struct ImaChannel {
    int pred = 0;
    int index = 0;

    // Adds up the parts of the step selected by bits 2, 1 and 0, plus an eighth of it for
    // rounding. From pred 0 and index 0, nibble 7 gives 0 + 7 + 3 + 1 = 11 and moves the index to
    // 8.
    int16_t decode(unsigned nib) {
        int step = kImaStep[index];
        int diff = step >> 3;
        if (nib & 4) diff += step;
        if (nib & 2) diff += step >> 1;
        if (nib & 1) diff += step >> 2;
        pred += (nib & 8) ? -diff : diff;
        pred = std::clamp(pred, -32768, 32767);
        // The clamp keeps the next table lookup inside the 89 entries.
        index = std::clamp(index + kImaIndex[nib & 15], 0, 88);
        return (int16_t)pred;
    }
    // Successive approximation of the difference by step, step / 2 and step / 4. From a fresh
    // state, sample 10 takes 7, then 3, leaving 0, so the nibble is 6, which decodes to exactly
    // 10.
    unsigned encode(int sample) {
        int step = kImaStep[index];
        int diff = sample - pred;
        unsigned nib = 0;
        if (diff < 0) {
            nib = 8;
            diff = -diff;
        }
        if (diff >= step) { nib |= 4; diff -= step; }
        step >>= 1;
        if (diff >= step) { nib |= 2; diff -= step; }
        step >>= 1;
        if (diff >= step) nib |= 1;
        decode(nib);  // keeps the predictor where the decoder will be
        return nib;
    }
};

// Decodes whole blocks and returns the bytes they took; a trailing partial block is left
// unconsumed. Each block restarts from its own header, so blocks can be decoded independently.
size_t DecodeIma(const Format& f, const uint8_t* src, size_t n, std::vector<float>& out) {
    const unsigned ch = f.channels;
    const size_t blocks = n / f.blockAlign;
    const size_t spb = f.samplesPerBlock;
    out.resize(blocks * spb * ch);
    float* o = out.data();
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* p = src + b * f.blockAlign;
        // Two entries suffice because ParseFormat admits at most two channels.
        ImaChannel st[2];
        for (unsigned c = 0; c < ch; ++c) {
            st[c].pred = (int16_t)Rd16(p + 4 * c);
            // The index comes from the data and could exceed the table, so it is clamped before
            // use.
            st[c].index = std::clamp((int)p[4 * c + 2], 0, 88);
            // The header's predictor is itself the first sample of the block, which is why a block
            // holds one more sample than its nibbles.
            o[c] = st[c].pred / 32768.0f;
        }
        const uint8_t* d = p + 4 * ch;
        // A 256-byte mono block has 505 samples: one in the header and 504 in 63 words.
        const size_t groups = (spb - 1) / 8;  // 8 samples per 4-byte word of each channel
        for (size_t g = 0; g < groups; ++g) {
            for (unsigned c = 0; c < ch; ++c) {
                for (unsigned k = 0; k < 4; ++k) {
                    uint8_t byte = *d++;
                    // Sample position within the block, past the header sample: group 1, byte 2
                    // gives 1 + 8 + 4 = 13. The low nibble is the earlier sample.
                    size_t i = 1 + g * 8 + k * 2;
                    o[i * ch + c] = st[c].decode(byte & 15) / 32768.0f;
                    o[(i + 1) * ch + c] = st[c].decode(byte >> 4) / 32768.0f;
                }
            }
        }
        o += spb * ch;
    }
    return blocks * f.blockAlign;
}

void EncodeIma(const Format& f, const float* in, size_t frames, std::vector<uint8_t>& out) {
    const unsigned ch = f.channels;
    const size_t spb = f.samplesPerBlock;
    // Rounds up, and the lambda below supplies zero samples past the end to fill the last block.
    // 80000 frames at 505 per block make 159 blocks.
    const size_t blocks = (frames + spb - 1) / spb;
    out.assign(blocks * f.blockAlign, 0);
    // Lives across blocks: the step index adapted so far is written into the next header, while
    // the predictor restarts from that block's first sample.
    ImaChannel st[2];
    auto sample = [&](size_t frame, unsigned c) -> int {
        return frame < frames ? FloatToS16(in[frame * ch + c]) : 0;
    };
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* p = out.data() + b * f.blockAlign;
        size_t base = b * spb;
        for (unsigned c = 0; c < ch; ++c) {
            int16_t first = (int16_t)sample(base, c);
            // The header stores this sample exactly, so the prediction starts each block without
            // accumulated error.
            st[c].pred = first;
            p[4 * c] = (uint8_t)(first & 0xFF);
            p[4 * c + 1] = (uint8_t)((uint16_t)first >> 8);
            p[4 * c + 2] = (uint8_t)st[c].index;
            p[4 * c + 3] = 0;
        }
        uint8_t* d = p + 4 * ch;
        const size_t groups = (spb - 1) / 8;
        for (size_t g = 0; g < groups; ++g) {
            for (unsigned c = 0; c < ch; ++c) {
                for (unsigned k = 0; k < 4; ++k) {
                    size_t i = base + 1 + g * 8 + k * 2;
                    unsigned lo = st[c].encode(sample(i, c));
                    unsigned hi = st[c].encode(sample(i + 1, c));
                    *d++ = (uint8_t)(lo | (hi << 4));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// GSM 06.10 with two frames in 65 bytes.
struct GsmHandle {
    // Owned codec state, null if gsm_create failed, so users test it before coding. The WAV49
    // option selects the framing that packs two frames into 65 bytes.
    gsm g;
    GsmHandle() : g(gsm_create()) {
        int one = 1;
        if (g) gsm_option(g, GSM_OPT_WAV49, &one);
    }
    ~GsmHandle() {
        if (g) gsm_destroy(g);
    }
};

size_t DecodeGsm(const Format& f, const uint8_t* src, size_t n, std::vector<float>& out) {
    // A block is two frames of 160 samples in 65 bytes, and a trailing partial block stays
    // unconsumed.
    const size_t blocks = n / 65;
    out.resize(blocks * 320);
    GsmHandle h;
    // Without a decoder the output keeps its full length as silence and the input counts as
    // consumed, so the timing of the stream is preserved.
    if (!h.g) {
        std::fill(out.begin(), out.end(), 0.0f);
        return blocks * 65;
    }
    gsm_signal pcm[160];
    gsm_byte frame[65];
    for (size_t b = 0; b < blocks; ++b) {
        // gsm_decode takes a non-const pointer, hence the copy.
        std::memcpy(frame, src + b * 65, 65);
        // The decoder reads 33 bytes for the first half and 32 for the second, keeping the shared
        // half byte in its state. Both halves must therefore go through the same handle, in order.
        for (int half = 0; half < 2; ++half) {
            // A frame the decoder rejects plays as silence.
            if (gsm_decode(h.g, frame + (half ? 33 : 0), pcm) != 0) std::memset(pcm, 0, sizeof pcm);
            for (int i = 0; i < 160; ++i) out[b * 320 + half * 160 + i] = pcm[i] / 32768.0f;
        }
    }
    return blocks * 65;
}

void EncodeGsm(const Format&, const float* in, size_t frames, std::vector<uint8_t>& out) {
    // Rounds up to whole blocks, so 321 samples make two blocks, the rest of the second being
    // filled with zeros.
    const size_t blocks = (frames + 319) / 320;
    out.assign(blocks * 65, 0);
    GsmHandle h;
    // Without an encoder the output keeps its expected size, filled with zero bytes.
    if (!h.g) return;
    gsm_signal pcm[160];
    gsm_byte tmp[33];
    for (size_t b = 0; b < blocks; ++b) {
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 160; ++i) {
                size_t k = b * 320 + half * 160 + i;
                pcm[i] = k < frames ? FloatToS16(in[k]) : 0;
            }
            gsm_encode(h.g, pcm, tmp);
            // The first frame of a pair takes 32 bytes (its last half byte
            // rides in the second), the second 33.
            std::memcpy(out.data() + b * 65 + (half ? 32 : 0), tmp, half ? 33 : 32);
        }
    }
}

// ---------------------------------------------------------------------------
// Channel mapping and rate conversion on interleaved floats.
std::vector<float> MapChannels(const std::vector<float>& in, unsigned from, unsigned to) {
    // ParseFormat limits formats to one or two channels, so the cases left after this test are
    // stereo to mono and mono to stereo.
    if (from == to) return in;
    const size_t frames = in.size() / from;
    std::vector<float> out(frames * to);
    if (from == 2 && to == 1) {
        // Averaging instead of summing keeps two full-scale channels within range.
        for (size_t i = 0; i < frames; ++i) out[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
    } else {
        for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    }
    return out;
}

bool Resample(std::vector<float>& io, unsigned ch, DWORD from, DWORD to) {
    // Converts in place, with ch the channel count of io as it stands. Empty input counts as
    // success and stays empty.
    if (from == to || io.empty()) return true;
    const size_t inFrames = io.size() / ch;
    const double ratio = (double)to / (double)from;
    // The expected length rounded up plus 64 spare frames. OutputBound in the ACM layer uses the
    // same margin, so a buffer sized there can hold the result.
    const size_t outCap = (size_t)std::ceil(inFrames * ratio) + 64;
    std::vector<float> out(outCap * ch);
    SRC_DATA d{};
    d.data_in = io.data();
    d.input_frames = (long)inFrames;
    d.data_out = out.data();
    d.output_frames = (long)outCap;
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_MEDIUM_QUALITY, (int)ch) != 0) return false;
    // Trims the buffer to the frames the resampler really produced.
    out.resize((size_t)d.output_frames_gen * ch);
    io.swap(out);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// G.711.
uint8_t LinearToMuLaw(int16_t s16) {
    // Widened to int so that -32768 can be negated without overflow.
    int s = s16;
    int sign = 0;
    if (s < 0) {
        s = -s;
        sign = 0x80;
    }
    // The clip value plus the bias 0x84 is 32767, so the biased value still fits in 15 bits.
    if (s > 32635) s = 32635;
    s += 0x84;
    int exp = 7;
    // Finds the highest set bit. The bias guarantees that bit 7 or a higher one is set, so exp
    // ends between 0 and 7.
    for (int mask = 0x4000; !(s & mask) && exp > 0; --exp, mask >>= 1) {
    }
    // Takes the four bits below the leading one. Sample 1000 becomes 1132 after the bias, with exp
    // 3 and mant 1, and the inverted byte is 0xCE.
    int mant = (s >> (exp + 3)) & 0x0F;
    return (uint8_t)~(sign | (exp << 4) | mant);
}

int16_t MuLawToLinear(uint8_t u) {
    u = (uint8_t)~u;
    // Rebuilds the biased magnitude, shifts it to its segment and takes the bias off again. 0xCE
    // inverts to 0x31, giving 140 << 3 = 1120 and then 988, the coded approximation of 1000.
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (int16_t)((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t LinearToALaw(int16_t s16) {
    static const int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    // A-law works on 13 bits, so the low three are dropped and the magnitude is at most 4095, the
    // end of the last segment.
    int pcm = s16 >> 3;
    int mask;
    if (pcm >= 0) {
        // Both masks invert the alternate bits of 0x55; the one for positive samples also sets the
        // sign bit, which in A-law marks a positive value.
        mask = 0xD5;
    } else {
        mask = 0x55;
        // One's complement folding maps -1 to 0, so negative magnitudes span the same 0 to 4095 as
        // positive ones.
        pcm = -pcm - 1;
    }
    int seg = 0;
    while (seg < 8 && pcm > kSegEnd[seg]) ++seg;
    if (seg >= 8) return (uint8_t)(0x7F ^ mask);
    int aval = seg << 4;
    // The first two segments share a step size, hence the common shift. Sample 1000 is 125 after
    // the shift above, in segment 2 with low bits 15, so aval is 0x2F and the byte is 0xFA.
    aval |= (seg < 2) ? ((pcm >> 1) & 0x0F) : ((pcm >> seg) & 0x0F);
    return (uint8_t)(aval ^ mask);
}

int16_t ALawToLinear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        // Adds half a step to land in the middle of the interval. Higher segments also add the
        // implied leading bit, 0x100, so 0xFA decodes to (240 + 264) << 1 = 1008.
        t += 8;
    } else {
        t += 0x108;
        if (seg > 1) t <<= seg - 1;
    }
    return (int16_t)((a & 0x80) ? t : -t);
}

// ---------------------------------------------------------------------------
// Format blocks.
DWORD FormatBlockSize(const WAVEFORMATEX* wfx) {
    if (!wfx) return 0;
    // A PCM block may end after 16 bytes, so cbSize must not be read for it.
    return wfx->wFormatTag == WAVE_FORMAT_PCM ? 16u : 18u + wfx->cbSize;
}

// Tests what holds for any tag, known or not. Nonzero nBlockAlign matters because later code
// divides by it, and the limit on extra bytes bounds the size of a non-PCM block.
MMRESULT CheckWellFormed(const WAVEFORMATEX* wfx) {
    if (!wfx || wfx->nBlockAlign == 0 || wfx->nAvgBytesPerSec == 0) return MMSYSERR_INVALPARAM;
    if (wfx->wFormatTag != WAVE_FORMAT_PCM && wfx->cbSize > kMaxFormatExtra) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

bool TagKnown(WORD tag) {
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_ALAW || tag == WAVE_FORMAT_MULAW ||
           tag == WAVE_FORMAT_IMA_ADPCM || tag == WAVE_FORMAT_GSM610;
}

// Accepts the formats the converters can handle. The codec code relies on these checks for its
// block arithmetic and does not repeat them.
bool ParseFormat(const WAVEFORMATEX* wfx, Format* out) {
    if (CheckWellFormed(wfx) != MMSYSERR_NOERROR) return false;
    // Filled locally, so *out keeps its old value when the format is refused.
    Format f;
    f.tag = wfx->wFormatTag;
    f.channels = wfx->nChannels;
    f.rate = wfx->nSamplesPerSec;
    f.bits = wfx->wBitsPerSample;
    f.blockAlign = wfx->nBlockAlign;
    f.avgBytes = wfx->nAvgBytesPerSec;
    f.cbSize = f.tag == WAVE_FORMAT_PCM ? 0 : wfx->cbSize;
    if (f.channels < 1 || f.channels > 2 || f.rate < kMinRate || f.rate > kMaxRate) return false;
    switch (f.tag) {
    case WAVE_FORMAT_PCM:
        if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) return false;
        // Ties the block size to the sample layout: 24-bit stereo must have 6 bytes per frame.
        if (f.blockAlign != f.channels * f.bits / 8) return false;
        f.samplesPerBlock = 1;
        break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        if (f.bits != 8 || f.blockAlign != f.channels) return false;
        f.samplesPerBlock = 1;
        break;
    case WAVE_FORMAT_IMA_ADPCM: {
        if (f.bits != 4 || f.rate < 8000 || f.rate > 48000) return false;
        const unsigned hdr = 4u * f.channels;
        // Data words are 4 bytes per channel, interleaved.
        if (f.blockAlign <= hdr || (f.blockAlign - hdr) % hdr != 0) return false;
        // Each data byte carries two samples, shared among the channels, plus one sample from the
        // header: 512 bytes of stereo give 504 * 2 / 2 + 1 = 505.
        f.samplesPerBlock = (f.blockAlign - hdr) * 2 / f.channels + 1;
        // The samples-per-block word right after the common header is optional, but if cbSize
        // covers it, it must agree with the computed value.
        if (f.cbSize >= 2) {
            WORD spb = Rd16(reinterpret_cast<const uint8_t*>(wfx) + 18);
            if (spb != f.samplesPerBlock) return false;
        }
        break;
    }
    case WAVE_FORMAT_GSM610:
        if (f.rate != 8000 || f.channels != 1 || f.blockAlign != 65) return false;
        if (f.cbSize >= 2 && Rd16(reinterpret_cast<const uint8_t*>(wfx) + 18) != 320) return false;
        f.samplesPerBlock = 320;
        break;
    default:
        return false;
    }
    *out = f;
    return true;
}

// Fills in the derived fields for a tag without validating the arguments; acmFormatSuggest, which
// passes on caller values, runs the result through ParseFormat.
Format StandardFormat(WORD tag, WORD channels, DWORD rate, WORD bits) {
    Format f;
    f.tag = tag;
    f.channels = channels;
    f.rate = rate;
    switch (tag) {
    case WAVE_FORMAT_PCM:
        f.bits = bits;
        f.blockAlign = (WORD)(channels * bits / 8);
        f.avgBytes = rate * f.blockAlign;
        break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        f.bits = 8;
        f.blockAlign = channels;
        f.avgBytes = rate * channels;
        break;
    case WAVE_FORMAT_IMA_ADPCM:
        f.bits = 4;
        // Blocks grow with the rate: 256 bytes per channel at 8000 Hz, 512 at 22050 and 1024 above
        // that.
        f.blockAlign = (WORD)((rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024) * channels);
        f.samplesPerBlock = (f.blockAlign - 4u * channels) * 2 / channels + 1;
        // Computed in 64 bits so the product cannot wrap; 8000 * 256 / 505 gives 4055 bytes per
        // second.
        f.avgBytes = (DWORD)((uint64_t)rate * f.blockAlign / f.samplesPerBlock);
        f.cbSize = 2;
        break;
    case WAVE_FORMAT_GSM610:
        // GSM has a single layout, so the channel, rate and depth arguments are overridden.
        f.channels = 1;
        f.rate = 8000;
        f.bits = 0;
        f.blockAlign = 65;
        f.samplesPerBlock = 320;
        // 8000 / 320 = 25 blocks per second of 65 bytes each.
        f.avgBytes = 1625;
        f.cbSize = 2;
        break;
    }
    return f;
}

DWORD WriteFormat(const Format& f, WAVEFORMATEX* out, DWORD cap) {
    DWORD size = f.tag == WAVE_FORMAT_PCM ? 16u : 18u + f.cbSize;
    // A buffer that is too small yields 0 and is not touched.
    if (cap < size) return 0;
    uint8_t block[18 + kMaxFormatExtra] = {};
    WAVEFORMATEX w{};
    w.wFormatTag = f.tag;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.rate;
    w.nAvgBytesPerSec = f.avgBytes;
    w.nBlockAlign = f.blockAlign;
    w.wBitsPerSample = f.bits;
    w.cbSize = f.cbSize;
    std::memcpy(block, &w, sizeof w);
    if ((f.tag == WAVE_FORMAT_IMA_ADPCM || f.tag == WAVE_FORMAT_GSM610) && f.cbSize >= 2) {
        // Stored low byte first: 505 is written as F9 01.
        block[18] = (uint8_t)(f.samplesPerBlock & 0xFF);
        block[19] = (uint8_t)(f.samplesPerBlock >> 8);
    }
    // The block is built whole and cut to size here; for PCM that leaves out cbSize, so a 16-byte
    // buffer is enough.
    std::memcpy(out, block, size);
    return size;
}

// Rounding up suits size estimates; rounding down counts just the complete blocks.
uint64_t FramesIn(const Format& f, uint64_t bytes, bool roundUp) {
    uint64_t blocks = roundUp ? (bytes + f.blockAlign - 1) / f.blockAlign : bytes / f.blockAlign;
    return blocks * f.samplesPerBlock;
}

uint64_t BytesFor(const Format& f, uint64_t frames) {
    // An incomplete block still costs a full one: 321 GSM frames need two blocks, 130 bytes.
    uint64_t blocks = (frames + f.samplesPerBlock - 1) / f.samplesPerBlock;
    return blocks * f.blockAlign;
}

// Turns coded bytes into interleaved floats of nominal range -1 to 1 and returns the bytes
// consumed. Incomplete trailing frames or blocks are not counted.
size_t Decode(const Format& f, const uint8_t* src, size_t n, std::vector<float>& out) {
    const unsigned ch = f.channels;
    switch (f.tag) {
    case WAVE_FORMAT_PCM: {
        const size_t frames = n / f.blockAlign;
        const size_t count = frames * ch;
        out.resize(count);
        switch (f.bits) {
        case 8:
            // 8-bit samples are unsigned, with 128 as zero.
            for (size_t i = 0; i < count; ++i) out[i] = ((int)src[i] - 128) / 128.0f;
            break;
        case 16:
            for (size_t i = 0; i < count; ++i) out[i] = (int16_t)Rd16(src + 2 * i) / 32768.0f;
            break;
        case 24:
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = src + 3 * i;
                // Places the three bytes at the top of the word and shifts back down, which
                // extends the sign: FF FF FF becomes -1.
                int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
                out[i] = (float)(v / 8388608.0);
            }
            break;
        case 32:
            for (size_t i = 0; i < count; ++i) {
                int32_t v;
                std::memcpy(&v, src + 4 * i, 4);
                // Divided as double and then narrowed; a float's 24-bit precision cannot keep all
                // the bits of a 32-bit sample.
                out[i] = (float)(v / 2147483648.0);
            }
            break;
        }
        return frames * f.blockAlign;
    }
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW: {
        const size_t count = n / ch * ch;
        out.resize(count);
        const bool mu = f.tag == WAVE_FORMAT_MULAW;
        for (size_t i = 0; i < count; ++i) out[i] = (mu ? MuLawToLinear(src[i]) : ALawToLinear(src[i])) / 32768.0f;
        return count;
    }
    case WAVE_FORMAT_IMA_ADPCM:
        return DecodeIma(f, src, n, out);
    case WAVE_FORMAT_GSM610:
        return DecodeGsm(f, src, n, out);
    }
    out.clear();
    return 0;
}

void Encode(const Format& f, const float* in, size_t frames, std::vector<uint8_t>& out) {
    const unsigned ch = f.channels;
    const size_t count = frames * ch;
    switch (f.tag) {
    case WAVE_FORMAT_PCM:
        out.resize(frames * f.blockAlign);
        switch (f.bits) {
        case 8:
            for (size_t i = 0; i < count; ++i) {
                // Moves the signed value to the unsigned midpoint; 1.0 would give 256 and is
                // clamped to 255.
                float s = std::nearbyint(in[i] * 128.0f) + 128.0f;
                out[i] = (uint8_t)std::clamp(s, 0.0f, 255.0f);
            }
            break;
        case 16:
            for (size_t i = 0; i < count; ++i) {
                uint16_t v = (uint16_t)FloatToS16(in[i]);
                out[2 * i] = (uint8_t)v;
                out[2 * i + 1] = (uint8_t)(v >> 8);
            }
            break;
        case 24:
            for (size_t i = 0; i < count; ++i) {
                double s = std::clamp(std::nearbyint((double)in[i] * 8388608.0), -8388608.0, 8388607.0);
                // Going through int32_t gives the two's complement pattern; converting a negative
                // double straight to unsigned is undefined.
                uint32_t v = (uint32_t)(int32_t)s;
                out[3 * i] = (uint8_t)v;
                out[3 * i + 1] = (uint8_t)(v >> 8);
                out[3 * i + 2] = (uint8_t)(v >> 16);
            }
            break;
        case 32:
            for (size_t i = 0; i < count; ++i) {
                // The limit 2147483647 has no exact float representation and would round up past
                // the int32_t range, so the clamp is done in double.
                double s = std::clamp(std::nearbyint((double)in[i] * 2147483648.0), -2147483648.0, 2147483647.0);
                int32_t v = (int32_t)s;
                std::memcpy(out.data() + 4 * i, &v, 4);
            }
            break;
        }
        return;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW: {
        out.resize(count);
        const bool mu = f.tag == WAVE_FORMAT_MULAW;
        for (size_t i = 0; i < count; ++i) {
            int16_t s = FloatToS16(in[i]);
            out[i] = mu ? LinearToMuLaw(s) : LinearToALaw(s);
        }
        return;
    }
    case WAVE_FORMAT_IMA_ADPCM:
        EncodeIma(f, in, frames, out);
        return;
    case WAVE_FORMAT_GSM610:
        EncodeGsm(f, in, frames, out);
        return;
    }
    out.clear();
}

// Runs the chain of decode, channel mapping, resampling and encoding on one buffer, with fresh
// codec state for each call. If resampling fails, out has not been written, though *srcUsed is
// already set.
MMRESULT ConvertAll(const Format& src, const Format& dst, const uint8_t* in, size_t n, std::vector<uint8_t>& out,
                    size_t* srcUsed) {
    std::vector<float> pcm;
    *srcUsed = Decode(src, in, n, pcm);
    pcm = MapChannels(pcm, src.channels, dst.channels);
    // The channels were mapped first, so the data now has dst.channels, and that count must be
    // used here and for the frame count below.
    if (!Resample(pcm, dst.channels, src.rate, dst.rate)) return ACMERR_NOTPOSSIBLE;
    Encode(dst, pcm.data(), pcm.size() / dst.channels, out);
    return MMSYSERR_NOERROR;
}

}  // namespace ntx::mm
