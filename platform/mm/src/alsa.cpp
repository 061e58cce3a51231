// The ALSA sound card: "default" device, the opened format with soft
// resampling, 100 ms latency, 20 ms periods written and read by a thread of
// the stream. Real time only.
#include "alsa.h"

#ifdef NTX_MM_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace ntx::mm {

#ifdef NTX_MM_HAVE_ALSA
namespace {

// The 24-bit case is the packed three-byte layout, matching a blockAlign of 3 bytes per channel;
// 8-bit samples are unsigned. The default serves 16 bits.
snd_pcm_format_t PcmFormat(const Format& f) {
    switch (f.bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_S16_LE;
    }
}

// One worker thread per stream does the reads and writes on the card, and pending_ joins it to the
// callers. For output, play appends and writer takes from the front; for input, reader appends and
// capture copies out. mu_ guards pending_, base_, quit_ and drop_, and is not held during a
// blocking read or write.
class AlsaStream : public WaveStream {
public:
    AlsaStream(bool output, const Format& opened, snd_pcm_t* pcm, const Format& device)
        : output_(output), opened_(opened), device_(device), pcm_(pcm) {
        // Started in the body, when the members the thread uses have been initialized.
        thread_ = std::thread([this] { output_ ? writer() : reader(); });
    }
    ~AlsaStream() override {
        {
            // Setting the flag under the lock keeps the writer from missing the wakeup between
            // testing its condition and going to sleep.
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        // The thread still uses pcm_, so it must have ended before the device is dropped and
        // closed.
        thread_.join();
        // Discards what the card has queued instead of waiting for it to play out.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    bool takesAhead() const override { return true; }

    // Codec data is decoded before the lock is taken, so the writer is not held up by the
    // conversion.
    void play(const uint8_t* data, size_t n) override {
        std::vector<uint8_t> pcm;
        if (opened_.tag == WAVE_FORMAT_PCM) {
            pcm.assign(data, data + n);
        } else {
            size_t used;
            ConvertAll(opened_, device_, data, n, pcm, &used);
        }
        std::lock_guard<std::mutex> lock(mu_);
        pending_.insert(pending_.end(), pcm.begin(), pcm.end());
        cv_.notify_all();
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(mu_);
        pending_.clear();
        // The card still holds audio already written to it. The flag asks the writer to discard
        // that too, since device calls during streaming belong to its thread.
        drop_ = true;
        cv_.notify_all();
    }
    // The next byte the reader appends counts as stream position offset; whatever was captured
    // earlier is discarded.
    void startCapture(uint64_t offset) override {
        std::lock_guard<std::mutex> lock(mu_);
        pending_.clear();
        base_ = offset;
    }
    void capture(uint64_t offset, uint8_t* out, size_t n) override {
        std::unique_lock<std::mutex> lock(mu_);
        // The card may lag behind the clock by its latency: wait a little.
        cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return quit_ || base_ + pending_.size() >= offset + n; });
        // Bytes that were dropped or have not arrived are filled with silence. With base_ 1000 and
        // 640 bytes pending, a read of 640 at 1200 gets 440 captured bytes and then 200 of
        // silence. base_ moves with each popped byte, so it keeps naming the position of
        // pending_[0].
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = offset + i;
            out[i] = (at >= base_ && at - base_ < pending_.size()) ? pending_[at - base_] : silence();
        }
        // Drop what lies before this read.
        while (base_ < offset && !pending_.empty()) {
            pending_.pop_front();
            ++base_;
        }
    }

private:
    // 8-bit PCM is unsigned with its midpoint at 0x80; the wider formats are signed and rest at 0.
    uint8_t silence() const { return device_.bits == 8 ? 0x80 : 0; }

    void writer() {
        // A period is 20 ms in whole frames: 8000 / 50 = 160 frames, or 320 bytes in 16-bit mono.
        const size_t period = (size_t)device_.rate / 50 * device_.blockAlign;
        std::vector<uint8_t> chunk;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait(lock, [&] { return quit_ || drop_ || !pending_.empty(); });
                if (quit_) return;
                // Tested before any data is taken, so audio queued after a flush is written after
                // the drop and is not lost with the old.
                if (drop_) {
                    drop_ = false;
                    lock.unlock();
                    snd_pcm_drop(pcm_);
                    // A dropped PCM is stopped and must be prepared before it accepts writes
                    // again.
                    snd_pcm_prepare(pcm_);
                    continue;
                }
                size_t k = std::min(period, pending_.size());
                chunk.assign(pending_.begin(), pending_.begin() + (long)k);
                pending_.erase(pending_.begin(), pending_.begin() + (long)k);
            }
            size_t frames = chunk.size() / device_.blockAlign;
            const uint8_t* p = chunk.data();
            while (frames > 0) {
                // Blocks until the card has room, which paces this thread, and may accept fewer
                // frames than offered.
                snd_pcm_sframes_t w = snd_pcm_writei(pcm_, p, frames);
                if (w < 0) {
                    // After a successful recovery the same frames are offered again; otherwise the
                    // rest of this chunk is given up.
                    if (snd_pcm_recover(pcm_, (int)w, 1) < 0) break;  // EPIPE: prepare and go on
                    continue;
                }
                frames -= (size_t)w;
                p += (size_t)w * device_.blockAlign;
            }
        }
    }

    void reader() {
        const size_t periodFrames = device_.rate / 50;
        std::vector<uint8_t> chunk(periodFrames * device_.blockAlign);
        snd_pcm_start(pcm_);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (quit_) return;
            }
            snd_pcm_sframes_t r = snd_pcm_readi(pcm_, chunk.data(), periodFrames);
            if (r < 0) {
                // An unrecoverable error ends the thread. Later captures then run into their
                // timeout and fill up with silence.
                if (snd_pcm_recover(pcm_, (int)r, 1) < 0) return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + (long)((size_t)r * device_.blockAlign));
            // Keep at most ten seconds that nobody asked for.
            const size_t cap = (size_t)device_.avgBytes * 10;
            // Dropping the oldest bytes while advancing base_ keeps later offsets correct.
            while (pending_.size() > cap) {
                pending_.pop_front();
                ++base_;
            }
            cv_.notify_all();
        }
    }

    const bool output_;
    const Format opened_;
    // What the card runs at: equal to opened_ for PCM, and 16-bit PCM of the same rate and
    // channels for a codec.
    const Format device_;
    snd_pcm_t* pcm_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Bytes in the device format: output waiting for the card, or input kept for capture.
    std::deque<uint8_t> pending_;
    uint64_t base_ = 0;  // input: stream offset of pending_[0]
    bool quit_ = false;
    bool drop_ = false;
    std::thread thread_;
};

}  // namespace

bool AlsaCardPresent(std::string* name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a busy device makes the open fail at once instead of stalling the probe.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    if (name) {
        snd_pcm_info_t* info;
        snd_pcm_info_alloca(&info);
        name->clear();
        char* cardName = nullptr;
        // The name is optional: if no card name can be had, *name stays empty and the device still
        // counts as present.
        if (snd_pcm_info(pcm, info) == 0 && snd_card_get_name(snd_pcm_info_get_card(info), &cardName) == 0 &&
            cardName) {
            *name = cardName;
            free(cardName);
        }
    }
    snd_pcm_close(pcm);
    return true;
}

std::unique_ptr<WaveStream> OpenAlsaStream(bool output, const Format& f, MMRESULT* err) {
    // The capture path has no encoder, so input must be opened as PCM.
    if (!output && f.tag != WAVE_FORMAT_PCM) {
        *err = WAVERR_BADFORMAT;
        return nullptr;
    }
    Format device = f.tag == WAVE_FORMAT_PCM ? f : StandardFormat(WAVE_FORMAT_PCM, f.channels, f.rate, 16);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, 0) < 0) {
        *err = MMSYSERR_NODRIVER;
        return nullptr;
    }
    // The last two arguments allow ALSA's software resampling and ask for 100000 microseconds of
    // latency.
    if (snd_pcm_set_params(pcm, PcmFormat(device), SND_PCM_ACCESS_RW_INTERLEAVED, device.channels, device.rate, 1,
                           100000) < 0) {
        snd_pcm_close(pcm);
        *err = WAVERR_BADFORMAT;
        return nullptr;
    }
    *err = 0;
    // From here the stream owns pcm and closes it in its destructor.
    return std::make_unique<AlsaStream>(output, f, pcm, device);
}

#else

// Built without ALSA, the layer sees no card and opening one reports a missing driver.
bool AlsaCardPresent(std::string*) { return false; }
std::unique_ptr<WaveStream> OpenAlsaStream(bool, const Format&, MMRESULT* err) {
    *err = MMSYSERR_NODRIVER;
    return nullptr;
}

#endif

}  // namespace ntx::mm
