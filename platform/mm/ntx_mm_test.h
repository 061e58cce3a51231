// Test controls of the multimedia layer: the null sound card and the
// simulated mixer.
#pragma once

#include "mmsystem.h"

#include <string>
#include <vector>

namespace ntx::mm::test {

// A format the null card takes; 0 in a field means any.
struct AcceptedFormat {
    WORD tag = 0;
    WORD channels = 0;
    DWORD rate = 0;
    WORD bits = 0;
};

struct Capture {
    std::vector<uint8_t> format;  // the opened format block
    std::vector<uint8_t> bytes;   // what was played, in the opened format
    bool mapper = false;          // opened through WAVE_MAPPER
};

class NullSound {
public:
    // Back to the defaults: every PCM format, silence in, nothing captured.
    static void reset();
    // Direct opens of the card take only these formats (empty: every PCM format).
    static void setAccepted(const std::vector<AcceptedFormat>& formats);
    // Input heard by every later capture open: these samples converted to the
    // opened format, then silence.
    static void setInput(const WAVEFORMATEX* wfx, const void* data, size_t n);
    // One entry per output open of the card, in open order.
    static std::vector<Capture> captured();
    // What a capture holds, as 16-bit PCM at its own rate and channels.
    static std::vector<uint8_t> capturedPcm16(const Capture& c);
    static void failNextOpen(MMRESULT code);
    static void failNextClose(MMRESULT code);
    // While stalled, buffers never complete (Reset still returns them).
    static void stall(bool on);
};

}  // namespace ntx::mm::test

namespace ntx::mm::test {

struct SimSource {
    std::string name;
    bool hasMute = true;
    bool muted = false;
};
struct SimMixerDesc {
    std::string name;
    std::vector<SimSource> sources;
};

// The simulated mixers (what NTX_MIXER=sim:... describes).
class SimMixer {
public:
    static void configure(const std::vector<SimMixerDesc>& mixers);
    // Reads NTX_MIXER again.
    static void reload();
    static std::vector<SimMixerDesc> state();
};

}  // namespace ntx::mm::test
