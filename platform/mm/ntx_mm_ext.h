// Extensions of the multimedia layer: the seam through which the telephony
// client adds its line and phone wave devices to the id space.
#pragma once

#include "mmsystem.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ntx::mm {

// Ids 1, 2, ... are the telephony server's devices: 1 + the server's index.
constexpr UINT kFirstTelephonyWaveId = 1;

// One open direction of a device. The layer's driver thread paces it on the
// process clock and calls it from that thread only.
class WaveStream {
public:
    virtual ~WaveStream() = default;
    // Output: bytes in the opened format, in order, as they are played.
    virtual void play(const uint8_t* data, size_t n) { (void)data, (void)n; }
    // Input: the n bytes captured at byte `offset` of the stream since open.
    virtual void capture(uint64_t offset, uint8_t* out, size_t n) = 0;
    // TRUE for a device that plays on its own pace (a sound card, the
    // telephony server): play() then receives each buffer when it is queued,
    // and the driver's clock only times the completions.
    virtual bool takesAhead() const { return false; }
    // Output: everything handed over and not yet played is dropped (Reset).
    virtual void flush() {}
    // Input: capture (re)starts now, at byte `offset` of the stream.
    virtual void startCapture(uint64_t offset) { (void)offset; }
};

struct WaveDeviceInfo {
    std::string name;  // cut to 31 characters by the layer
    DWORD formats = 0;  // WAVE_FORMAT_xMxx bits
    WORD channels = 1;
};

// The devices behind ids 1, 2, ... Every call may block on the server.
class WaveProvider {
public:
    virtual ~WaveProvider() = default;
    // Device slots, holes included; 0 without a server.
    virtual DWORD count() = 0;
    // FALSE for a hole (a removed device) or a direction the device lacks.
    virtual bool info(DWORD index, bool output, WaveDeviceInfo* out) = 0;
    // 0 or WAVERR_BADFORMAT.
    virtual MMRESULT accepts(DWORD index, bool output, const WAVEFORMATEX* wfx) = 0;
    // 0 with the stream, or MMSYSERR_ALLOCATED / NOTENABLED / NODRIVER /
    // BADDEVICEID / WAVERR_BADFORMAT.
    virtual MMRESULT open(DWORD index, bool output, const WAVEFORMATEX* wfx, std::unique_ptr<WaveStream>* out) = 0;
};

// Installs the provider (NULL removes it). The telephony client does this
// when it starts.
void SetTelephonyWaveProvider(std::shared_ptr<WaveProvider> provider);

}  // namespace ntx::mm
