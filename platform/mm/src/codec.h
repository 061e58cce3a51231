// Formats and codecs behind ACM and the wave devices.
#pragma once

#include "msacm.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ntx::mm {

// A checked, parsed format block.
struct Format {
    WORD tag = 0;
    WORD channels = 0;
    DWORD rate = 0;
    WORD bits = 0;
    WORD blockAlign = 0;
    DWORD avgBytes = 0;
    DWORD samplesPerBlock = 1;  // frames in one block
    WORD cbSize = 0;
};

// Largest extension a format block may carry.
constexpr WORD kMaxFormatExtra = 64;

// The size of a format block: 16 for PCM, 18 + cbSize otherwise.
DWORD FormatBlockSize(const WAVEFORMATEX* wfx);

// MMSYSERR_INVALPARAM for a NULL or malformed block (zero nBlockAlign or
// nAvgBytesPerSec, cbSize over 64), else 0.
MMRESULT CheckWellFormed(const WAVEFORMATEX* wfx);

// Parses a well-formed block; false when the layer cannot convert it.
bool ParseFormat(const WAVEFORMATEX* wfx, Format* out);

// Writes the canonical block of a parsed format (FormatBlockSize bytes;
// `cap` must hold it). Answers the size written, 0 when it does not fit.
DWORD WriteFormat(const Format& f, WAVEFORMATEX* out, DWORD cap);

// The standard format of a tag for the given rate and channels (IMA block
// sizes by rate, GSM fixed at 8000 Hz mono). `bits` is used by PCM only.
Format StandardFormat(WORD tag, WORD channels, DWORD rate, WORD bits);
bool TagKnown(WORD tag);

// Frames that `bytes` bytes of the format decode to, at most (whole blocks).
uint64_t FramesIn(const Format& f, uint64_t bytes, bool roundUp);
// Bytes that `frames` frames encode to (whole blocks, rounded up).
uint64_t BytesFor(const Format& f, uint64_t frames);

// Decodes whole blocks into interleaved float samples in [-1, 1). A
// trailing partial block is dropped; answers the source bytes used.
size_t Decode(const Format& f, const uint8_t* src, size_t n, std::vector<float>& out);
// Encodes interleaved float frames; a last partial block is padded with
// silence.
void Encode(const Format& f, const float* frames, size_t nFrames, std::vector<uint8_t>& out);

// The whole conversion chain of a stream: decode, channels, rate, width,
// encode.
MMRESULT ConvertAll(const Format& src, const Format& dst, const uint8_t* in, size_t n,
                    std::vector<uint8_t>& out, size_t* srcUsed);

// G.711, exposed for the tests.
uint8_t LinearToMuLaw(int16_t s);
int16_t MuLawToLinear(uint8_t u);
uint8_t LinearToALaw(int16_t s);
int16_t ALawToLinear(uint8_t a);

}  // namespace ntx::mm
