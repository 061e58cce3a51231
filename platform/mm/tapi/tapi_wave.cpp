// Line and phone wave devices: each open direction is one audio stream of
// the telephony server, which plays and captures on its own pace.
#include "ntx_mm_tapi.h"

#include "ntx_tapi_ext.h"

#include <deque>
#include <mutex>

namespace ntx::mm {
namespace {

// Adapts one direction of a server audio stream to WaveStream. Playback and flush pass straight
// through, while captured bytes are queued with the stream offset they stand for, so that
// capture() can serve a request by offset however the server cut its frames.
class TelephonyStream : public WaveStream {
public:
    explicit TelephonyStream(bool output) : output_(output) {}
    ntx::tapi::AudioStream audio;

    bool takesAhead() const override { return true; }
    void play(const uint8_t* data, size_t n) override { audio.write(data, n); }
    void flush() override { audio.reset(); }
    void startCapture(uint64_t offset) override {
        // Bytes left from an earlier capture must go before the restart, because the next byte
        // read is taken to be the one at `offset`.
        pending_.clear();
        base_ = offset;
        audio.start();
    }
    void capture(uint64_t offset, uint8_t* out, size_t n) override {
        // The server sends 20 ms frames; wait a little for the ones still due.
        while (base_ + pending_.size() < offset + n) {
            // An empty read ends the wait, so a stream that delivers nothing cannot hold the
            // caller in this loop.
            std::vector<uint8_t> f = audio.read(200);
            if (f.empty()) break;
            pending_.insert(pending_.end(), f.begin(), f.end());
        }
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = offset + i;
            out[i] = (at >= base_ && at - base_ < pending_.size()) ? pending_[at - base_] : 0;
        }
        // Bytes handed out are dropped, but base_ never runs past what was received. If 320 bytes
        // came for capture(0, out, 640), base_ stops at 320, and a late frame still takes offsets
        // 320 to 639 and is skipped by a later call for 640.
        while (base_ < offset + n && !pending_.empty()) {
            pending_.pop_front();
            ++base_;
        }
    }

private:
    bool output_;
    std::deque<uint8_t> pending_;
    // Stream offset of the front of pending_, or of the next byte to be read when the queue is
    // empty.
    uint64_t base_ = 0;
};

bool LineFormat(const WAVEFORMATEX* w) {
    if (w->nChannels != 1 || w->nSamplesPerSec != 8000) return false;
    if (w->wFormatTag == WAVE_FORMAT_PCM) return w->wBitsPerSample == 16;
    return (w->wFormatTag == WAVE_FORMAT_MULAW || w->wFormatTag == WAVE_FORMAT_ALAW) && w->wBitsPerSample == 8;
}

// Keeps no copy of the device list. The list can change between calls, so info() and open() check
// the index again each time.
class Provider : public WaveProvider {
public:
    explicit Provider(std::function<std::vector<TelephonyWaveDevice>()> list) : list_(std::move(list)) {}

    DWORD count() override { return (DWORD)list_().size(); }
    // A removed device fails here yet still counts in count(), which keeps the ids of the devices
    // after it unchanged.
    bool info(DWORD index, bool, WaveDeviceInfo* out) override {
        auto l = list_();
        if (index >= l.size() || !l[index].present) return false;
        out->name = l[index].name.substr(0, MAXPNAMELEN - 1);
        out->formats = WAVE_FORMAT_1M16;
        out->channels = 1;
        return true;
    }
    MMRESULT accepts(DWORD, bool, const WAVEFORMATEX* wfx) override {
        return LineFormat(wfx) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }
    MMRESULT open(DWORD index, bool output, const WAVEFORMATEX* wfx, std::unique_ptr<WaveStream>* out) override {
        auto l = list_();
        if (index >= l.size() || !l[index].present) return MMSYSERR_BADDEVICEID;
        auto s = std::make_unique<TelephonyStream>(output);
        unsigned r = s->audio.open(output ? ntx::tapi::AudioStream::Playback : ntx::tapi::AudioStream::Capture,
                                   l[index].phone ? ntx::tapi::AudioStream::PhoneDevice : ntx::tapi::AudioStream::LineDevice,
                                   l[index].index, wfx->wFormatTag, wfx->nChannels, wfx->nSamplesPerSec,
                                   wfx->wBitsPerSample);
        // A failed open passes the stream's own code on, and *out stays untouched.
        if (r) return r;
        *out = std::move(s);
        return MMSYSERR_NOERROR;
    }

private:
    std::function<std::vector<TelephonyWaveDevice>()> list_;
};

}  // namespace

std::shared_ptr<WaveProvider> MakeTelephonyWaveProvider(std::function<std::vector<TelephonyWaveDevice>()> list) {
    return std::make_shared<Provider>(std::move(list));
}

}  // namespace ntx::mm
