// Wave devices: the id space, the open devices with their driver threads,
// and the null sound card.
#include "mmsystem.h"

#include "codec.h"
#include "handles.h"
#include "riff.h"
#include "alsa.h"
#include "ntx_kernel_ext.h"
#include "ntx_mm_ext.h"
#include "ntx_mm_test.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace ntx::mm {
namespace {

// Implements the waveOut and waveIn calls on top of Device, whose driver thread completes queued
// headers by the clock and makes the callbacks, while a WaveStream carries the bytes. Buffers are
// queued directly under Device::mu; open, reset, stop and close are commands which the thread
// carries out while the caller waits. Id 0 and the mapper lead to an ALSA stream or the null card,
// other ids to the telephony provider. Locks are taken in the order cmdMu, Device::mu, Null().mu,
// and callbacks run with none of them held by the driver thread.
constexpr const char* kCardName = "NTX Sound";
constexpr DWORD kAllPcmFormatBits = 0x000FFFFF;

// ---------------------------------------------------------------------------
// The null card's state, shared by every open of it.
struct NullState {
    // Guards the other fields; tests set them from their own threads while driver threads read
    // them.
    std::mutex mu;
    std::vector<test::AcceptedFormat> accepted;
    std::vector<uint8_t> inputFormat;
    std::vector<uint8_t> input;
    std::vector<std::shared_ptr<test::Capture>> captures;
    // One-shot: the open that meets a nonzero code clears it and returns it. failClose works the
    // same way.
    MMRESULT failOpen = 0;
    MMRESULT failClose = 0;
    // While set, due buffers are not completed; commands such as reset still work.
    bool stalled = false;
};

// Not freed, so a driver thread still running at process exit does not find it destroyed.
NullState& Null() {
    static NullState* s = new NullState;
    return *s;
}

std::mutex& ProviderMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<WaveProvider>& ProviderSlot() {
    static std::shared_ptr<WaveProvider> p;
    return p;
}
// Returns its own reference, so a provider that is replaced in the middle of a call lives until
// that call ends.
std::shared_ptr<WaveProvider> Provider() {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    return ProviderSlot();
}

// A zero field in an accepted entry matches everything: an entry with just a rate of 8000 takes
// each format at 8000 Hz. With no entries, PCM alone is accepted.
bool NullAccepts(const Format& f) {
    std::lock_guard<std::mutex> lock(Null().mu);
    if (Null().accepted.empty()) return f.tag == WAVE_FORMAT_PCM;
    for (const auto& a : Null().accepted) {
        if ((!a.tag || a.tag == f.tag) && (!a.channels || a.channels == f.channels) && (!a.rate || a.rate == f.rate) &&
            (!a.bits || a.bits == f.bits))
            return true;
    }
    return false;
}

// Silence of one block of a format.
std::vector<uint8_t> SilenceBlock(const Format& f) {
    // Silence is made by encoding zero samples because it is not always zero bytes; 8-bit PCM, for
    // one, rests at 0x80.
    std::vector<float> zeros((size_t)f.samplesPerBlock * f.channels, 0.0f);
    std::vector<uint8_t> out;
    Encode(f, zeros.data(), f.samplesPerBlock, out);
    // Keeps the block non-empty when the encoder gives nothing; capture takes offsets modulo its
    // size.
    if (out.empty()) out.assign(f.blockAlign, 0);
    return out;
}

// The null card's stream. An output appends what is played to a Capture shared with NullState, so
// a test can read it even after the device is closed. An input is converted to the device format
// once, at open, so capture only has to copy bytes by offset.
class NullStream : public WaveStream {
public:
    NullStream(bool output, bool mapper, const WAVEFORMATEX* wfx, const Format& f) : silence_(SilenceBlock(f)) {
        std::vector<uint8_t> block((const uint8_t*)wfx, (const uint8_t*)wfx + FormatBlockSize(wfx));
        if (output) {
            cap_ = std::make_shared<test::Capture>();
            cap_->format = block;
            cap_->mapper = mapper;
            std::lock_guard<std::mutex> lock(Null().mu);
            Null().captures.push_back(cap_);
        } else {
            std::vector<uint8_t> fmt, data;
            {
                // Copied under the lock, so that reading files and converting happen without it.
                std::lock_guard<std::mutex> lock(Null().mu);
                fmt = Null().inputFormat;
                data = Null().input;
            }
            // Other processes of a test hear the file NTX_SOUND_INPUT names.
            const char* file = std::getenv("NTX_SOUND_INPUT");
            // Input set within the process wins; the file is consulted only when none was set.
            if (fmt.empty() && file && *file) {
                std::vector<uint8_t> image;
                if (!ReadWholeFile(file, &image) || !ParseWaveImage(image.data(), image.size(), &fmt, &data))
                    fmt.clear();
            }
            Format src;
            if (!fmt.empty() && ParseFormat((const WAVEFORMATEX*)fmt.data(), &src)) {
                size_t used;
                ConvertAll(src, f, data.data(), data.size(), input_, &used);
            }
        }
    }
    ~NullStream() override {
        // One wave file per output open into NTX_SOUND_CAPTURE, for the tests
        // of other processes.
        const char* dir = std::getenv("NTX_SOUND_CAPTURE");
        // Inputs have no Capture and leave no file.
        if (!cap_ || !dir || !*dir) return;
        static std::atomic<unsigned> seq{0};
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(Null().mu);
            bytes = cap_->bytes;
        }
        // The counter is shared by the streams of the process and the process id tells processes
        // apart: the first file of process 1234 is capture-1234-1.wav.
        std::string path = std::string(dir) + "/capture-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++seq) + ".wav";
        WriteWaveFile(path, cap_->format, bytes);
    }
    void play(const uint8_t* data, size_t n) override {
        std::lock_guard<std::mutex> lock(Null().mu);
        cap_->bytes.insert(cap_->bytes.end(), data, data + n);
    }
    void capture(uint64_t offset, uint8_t* out, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = offset + i;
            // After the end of the input comes silence. Taking the stream offset modulo the block
            // keeps encoded silence aligned when a read starts in the middle of a block.
            out[i] = at < input_.size() ? input_[at] : silence_[at % silence_.size()];
        }
    }

private:
    std::shared_ptr<test::Capture> cap_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> silence_;
};

// ---------------------------------------------------------------------------
// An open device and its driver thread.
struct Pending {
    // Belongs to the caller, who must keep it and its data alive until it comes back.
    WAVEHDR* hdr;
    uint64_t dueMs;     // output: when its last sample has played
    uint64_t startOff;  // input: stream offset of its first byte (assigned at the head)
    // Input only: startOff and dueMs hold once this is set. A stop clears it for the buffers that
    // stay queued.
    bool placed;
};

// The driver thread holds a plain pointer to the Device, so Close waits for the thread to exit
// before it lets go of its reference. mu guards the queue, the command slot and the timing fields.
class Device : public std::enable_shared_from_this<Device> {
public:
    bool output = true;
    UINT id = 0;
    bool mapper = false;
    Format fmt;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    uint32_t handle = 0;
    std::unique_ptr<WaveStream> stream;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Pending> queue;
    // Auto-reset: a signal given while the thread is busy is kept and ends its next wait at once.
    HANDLE wake = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;

    enum Cmd { kNone, kOpen, kReset, kStop, kClose };
    std::mutex cmdMu;  // held by the one caller whose command is in flight
    Cmd cmd = kNone;
    bool cmdDone = false;
    // Set when a close is accepted; a command that was waiting for cmdMu then gets
    // MMSYSERR_INVALHANDLE instead of waiting on a thread that has gone.
    bool closed = false;

    // Output timing: a segment of back-to-back audio starting at segStartMs.
    uint64_t segStartMs = 0;
    // Bytes queued in this segment; they give both the due time of the next buffer and the upper
    // limit of the position.
    uint64_t segBytes = 0;
    // Bytes of earlier segments, so that the position carries on over an underrun.
    uint64_t posBase = 0;
    // Input timing.
    bool started = false;
    // Set by a reset and cleared by waveInStart: while it is set, buffers that are added come back
    // empty.
    bool resetState = false;
    uint64_t inStartMs = 0;
    uint64_t inBase = 0;   // stream bytes before the current start
    uint64_t lastEnd = 0;  // stream offset where the last buffer ended
    uint64_t inCounted = 0;  // captured bytes of earlier starts since Open or Reset

    ~Device() {
        if (wake) CloseHandle(wake);
        if (thread) CloseHandle(thread);
    }

    // Rounds down to whole blocks: at 8000 bytes per second with 320-byte blocks, 50 ms are 400
    // bytes and the result is 320.
    uint64_t bytesAt(uint64_t fromMs, uint64_t nowMs) const {
        if (nowMs <= fromMs) return 0;
        uint64_t b = (nowMs - fromMs) * fmt.avgBytes / 1000;
        return b - b % fmt.blockAlign;
    }
    // Rounds up, so a buffer is not due before its last byte has passed: at 8000 bytes per second,
    // 801 bytes take 101 ms.
    uint64_t msFor(uint64_t bytes) const { return (bytes * 1000 + fmt.avgBytes - 1) / fmt.avgBytes; }

    // Stream bytes captured so far (input, while started).
    uint64_t capturedTotal(uint64_t now) const { return inBase + bytesAt(inStartMs, now); }

    // Called without mu, so the callback may queue or unprepare headers. Commands from within it
    // are refused, see command.
    void deliver(UINT msg, DWORD_PTR p1) {
        if (!callback) return;
        auto fn = reinterpret_cast<LPWAVECALLBACK>(callback);
        fn(ToHandle<HANDLE>(handle), msg, instance, p1, 0);
    }

    static DWORD WINAPI ThreadMain(LPVOID self) {
        static_cast<Device*>(self)->run();
        return 0;
    }

    // Marks a header done and takes it out of the queue (lock held).
    static void finish(WAVEHDR* h) {
        h->dwFlags &= ~WHDR_INQUEUE;
        h->dwFlags |= WHDR_DONE;
    }

    void fillInput(Pending& p, DWORD bytes) {
        if (bytes && stream) stream->capture(p.startOff, reinterpret_cast<uint8_t*>(p.hdr->lpData), bytes);
        p.hdr->dwBytesRecorded = bytes;
    }

    // Places the head buffer of an input queue on the stream (lock held).
    void placeHead(uint64_t now) {
        // Only the head has a place, because where the next buffer starts depends on where this
        // one ends.
        if (queue.empty() || queue.front().placed || !started) return;
        Pending& p = queue.front();
        // The later of the two offsets: audio captured while no buffer was waiting is skipped, and
        // bytes already handed out are not given again.
        p.startOff = std::max(capturedTotal(now), lastEnd);
        p.placed = true;
        uint64_t len = p.hdr->dwBufferLength - p.hdr->dwBufferLength % fmt.blockAlign;
        // Stream offsets run on over several starts, but inStartMs belongs to inBase, so only the
        // distance from there counts. At 8000 bytes per second, with inBase 0, startOff 800 and
        // len 800, the buffer is due 200 ms after the start.
        p.dueMs = inStartMs + msFor(p.startOff + len - inBase);
    }

    // Each round decides under the lock what is finished, collects it in out, unlocks and then
    // makes the callbacks. A command is answered in the round that sees it; otherwise the thread
    // sleeps until the head is due or wake is set.
    void run() {
        std::vector<std::pair<UINT, WAVEHDR*>> out;
        for (;;) {
            out.clear();
            Cmd doing = kNone;
            uint64_t nextDue = UINT64_MAX;
            {
                std::unique_lock<std::mutex> lock(mu);
                const uint64_t now = NtxClockMonotonicMs();
                doing = cmd;
                const bool stalled = [] {
                    std::lock_guard<std::mutex> l(Null().mu);
                    return Null().stalled;
                }();
                // Reset and close return the whole queue. Stop returns only the head, with what it
                // has captured so far, and leaves the others queued for the next start.
                if (doing == kReset || doing == kClose || doing == kStop) {
                    bool first = true;
                    while (!queue.empty()) {
                        Pending p = queue.front();
                        if (!output && !(doing == kStop && !first)) {
                            DWORD got = 0;
                            // Only a placed head of a running input can hold data; other returned
                            // buffers report 0 bytes.
                            if (first && p.placed && started) {
                                uint64_t total = capturedTotal(now);
                                uint64_t len = p.hdr->dwBufferLength - p.hdr->dwBufferLength % fmt.blockAlign;
                                // What the clock has captured since the buffer's start, up to its
                                // length: with len 1600, startOff 800 and a total of 1200, it gets
                                // 400 bytes.
                                got = (DWORD)std::min<uint64_t>(len, total > p.startOff ? total - p.startOff : 0);
                                got -= got % fmt.blockAlign;
                                lastEnd = p.startOff + got;
                            }
                            fillInput(p, got);
                        }
                        if (doing == kStop && !first) break;
                        queue.pop_front();
                        finish(p.hdr);
                        out.emplace_back(output ? WOM_DONE : WIM_DATA, p.hdr);
                        first = false;
                        if (doing == kStop) break;
                    }
                    if (output) {
                        // Drops the audio the stream still holds; the position then starts again
                        // from zero.
                        if (stream) stream->flush();
                        segStartMs = now;
                        segBytes = 0;
                        posBase = 0;
                    } else {
                        if (started) {
                            // Uses the old inBase and inStartMs, so it has to come before started
                            // is cleared. inBase moves on even at a reset, so stream offsets do
                            // not repeat, while inCounted, the reported position, goes back to
                            // zero.
                            inCounted += bytesAt(inStartMs, now);
                            inBase = capturedTotal(now);
                        }
                        started = false;
                        // Their offsets and due times belonged to the start that has just ended;
                        // the next one places them anew.
                        for (auto& q : queue) q.placed = false;
                        if (doing != kStop) {
                            resetState = true;
                            inCounted = 0;
                        }
                    }
                } else {
                    // Completions that are due, in queue order.
                    while (!queue.empty()) {
                        Pending& p = queue.front();
                        if (!output) {
                            if (!p.placed && resetState) {
                                // p refers into the deque and dies with pop_front, so the entry is
                                // copied first.
                                Pending q = p;
                                queue.pop_front();
                                fillInput(q, 0);
                                finish(q.hdr);
                                out.emplace_back(WIM_DATA, q.hdr);
                                continue;
                            }
                            placeHead(now);
                            if (!p.placed) break;
                        }
                        // A head that is not due ends the round, as the buffers behind it are due
                        // no earlier.
                        if (stalled || p.dueMs > now) {
                            nextDue = stalled ? UINT64_MAX : p.dueMs;
                            break;
                        }
                        Pending q = p;
                        queue.pop_front();
                        if (output) {
                            // A stream that takes data ahead was given it in Queue; the others get
                            // it now, when the buffer has played out by the clock.
                            if (stream && !stream->takesAhead()) stream->play(reinterpret_cast<const uint8_t*>(q.hdr->lpData),
                                                     q.hdr->dwBufferLength - q.hdr->dwBufferLength % fmt.blockAlign);
                        } else {
                            DWORD len = q.hdr->dwBufferLength - q.hdr->dwBufferLength % fmt.blockAlign;
                            fillInput(q, len);
                            lastEnd = q.startOff + len;
                        }
                        // The flags change before the callback is made, so the callback can queue
                        // the same header again.
                        finish(q.hdr);
                        out.emplace_back(output ? WOM_DONE : WIM_DATA, q.hdr);
                    }
                }
            }
            // Order matters to the client: the open message precedes the buffers, and the close
            // message is the last one.
            if (doing == kOpen) deliver(output ? WOM_OPEN : WIM_OPEN, 0);
            for (auto& [msg, hdr] : out) deliver(msg, reinterpret_cast<DWORD_PTR>(hdr));
            if (doing == kClose) deliver(output ? WOM_CLOSE : WIM_CLOSE, 0);
            if (doing != kNone) {
                // Reported only after the callbacks, so when a reset returns, the messages for its
                // buffers have been delivered.
                std::lock_guard<std::mutex> lock(mu);
                cmd = kNone;
                cmdDone = true;
                cv.notify_all();
                if (doing == kClose) return;
                continue;
            }
            // Callbacks take time and may queue more, so the queue is checked again before
            // sleeping.
            if (!out.empty()) continue;  // look again: more may be due
            DWORD wait = INFINITE;
            if (nextDue != UINT64_MAX) {
                uint64_t now = NtxClockMonotonicMs();
                // The cap keeps a very long wait from becoming INFINITE; waking early only costs
                // another round.
                wait = nextDue > now ? (DWORD)std::min<uint64_t>(nextDue - now, 0x7FFFFFFF) : 0;
            }
            WaitForSingleObject(wake, wait);
        }
    }

    // Runs a command on the driver thread and waits for it. Commands run one
    // at a time; after Close the device takes none.
    MMRESULT command(Cmd c) {
        // From a callback the driver thread would be waiting for itself, so the call is refused.
        if (GetCurrentThreadId() == threadId) return MMSYSERR_HANDLEBUSY;
        std::lock_guard<std::mutex> one(cmdMu);
        std::unique_lock<std::mutex> lock(mu);
        if (closed) return MMSYSERR_INVALHANDLE;
        if (c == kClose) closed = true;
        cmd = c;
        cmdDone = false;
        SetEvent(wake);
        // The wait releases mu, which the driver thread needs to pick up the command.
        cv.wait(lock, [&] { return cmdDone; });
        return MMSYSERR_NOERROR;
    }

    uint64_t positionBytes() {
        std::lock_guard<std::mutex> lock(mu);
        const uint64_t now = NtxClockMonotonicMs();
        if (output) {
            bool stalled;
            {
                std::lock_guard<std::mutex> l(Null().mu);
                stalled = Null().stalled;
            }
            // While completions are held back, the current segment does not count as played.
            if (stalled) return posBase;
            // The clock runs on after the last buffer, so the position stops at what was queued:
            // one second into a segment of 800 bytes at 8000 bytes per second it is still 800.
            return posBase + std::min(segBytes, bytesAt(segStartMs, now));
        }
        // Earlier starts plus the running one; it follows the clock whether or not buffers were
        // queued.
        return inCounted + (started ? bytesAt(inStartMs, now) : 0);
    }
};

// The sound card behind id 0: NTX_SOUND = auto (ALSA "default" when it
// opens, else the null card), alsa or null. Decided once per process.
enum class CardKind { kNull, kAlsa, kMissing };
// A forced "alsa" without a card gives kMissing, which makes opens fail instead of falling back.
// Values other than "null" and "alsa" act like "auto".
CardKind Card() {
    static const CardKind kind = [] {
        const char* env = std::getenv("NTX_SOUND");
        std::string v = env ? env : "auto";
        if (v == "null") return CardKind::kNull;
        bool alsa = AlsaCardPresent(nullptr);
        if (v == "alsa") return alsa ? CardKind::kAlsa : CardKind::kMissing;
        return alsa ? CardKind::kAlsa : CardKind::kNull;
    }();
    return kind;
}

std::string CardName() {
    std::string name;
    if (Card() == CardKind::kAlsa && AlsaCardPresent(&name) && !name.empty()) return name;
    return kCardName;
}

// Not freed, so devices left open at process exit are not destroyed under their driver threads.
HandleTable<Device>& Outs() {
    static HandleTable<Device>* t = new HandleTable<Device>(0x9000);
    return *t;
}
HandleTable<Device>& Ins() {
    static HandleTable<Device>* t = new HandleTable<Device>(0xB000);
    return *t;
}

std::shared_ptr<Device> Find(const void* h, bool output) { return (output ? Outs() : Ins()).find(h); }

// Id 0 always counts, even when the card is missing; the provider's devices come on top.
UINT NumDevs(bool output) {
    auto p = Provider();
    return 1 + (p ? p->count() : 0);
}

template <class Caps>
MMRESULT GetCaps(UINT_PTR id, Caps* caps, UINT cb, bool output) {
    if (!caps || cb < sizeof(Caps)) return MMSYSERR_INVALPARAM;
    // Zeroing first keeps the name terminated, as strncpy below copies at most MAXPNAMELEN - 1
    // characters.
    std::memset(caps, 0, sizeof(Caps));
    caps->vDriverVersion = 0x0100;
    // The mapper may arrive as the 32-bit constant or as -1 widened to pointer size.
    if (id == 0 || id == WAVE_MAPPER || id == (UINT_PTR)-1) {
        std::strncpy(caps->szPname, id == 0 ? CardName().c_str() : "NTX Sound Mapper", MAXPNAMELEN - 1);
        caps->dwFormats = kAllPcmFormatBits;
        caps->wChannels = 2;
        return MMSYSERR_NOERROR;
    }
    auto p = Provider();
    // An id below the first telephony id wraps to a huge number in the unsigned subtraction and
    // fails the same test. The upper bound keeps the later cast to DWORD from losing bits.
    if (!p || id > 0xFFFFFFFEu || id - kFirstTelephonyWaveId >= p->count()) return MMSYSERR_BADDEVICEID;
    WaveDeviceInfo info;
    if (!p->info((DWORD)(id - kFirstTelephonyWaveId), output, &info)) return MMSYSERR_BADDEVICEID;
    std::strncpy(caps->szPname, info.name.c_str(), MAXPNAMELEN - 1);
    caps->dwFormats = info.formats;
    caps->wChannels = info.channels;
    return MMSYSERR_NOERROR;
}

// Checks the flags, then the shape of the format, then the device and whether it takes the format.
// A query stops there, before anything is created, and therefore needs no place for a handle.
MMRESULT Open(void** ph, UINT id, LPCWAVEFORMATEX wfx, DWORD_PTR cb, DWORD_PTR inst, DWORD flags, bool output) {
    const bool query = flags & WAVE_FORMAT_QUERY;
    if (ph && !query) *ph = nullptr;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_FUNCTION && !cb && !query) return MMSYSERR_INVALPARAM;
    // A malformed format is a parameter error; a well-formed one that is not supported gives
    // WAVERR_BADFORMAT.
    if (CheckWellFormed(wfx) != MMSYSERR_NOERROR) return MMSYSERR_INVALPARAM;
    const bool mapper = id == WAVE_MAPPER;
    Format f;
    const bool parsed = ParseFormat(wfx, &f);
    auto p = Provider();
    if (!mapper && id != 0) {
        if (!p || id - kFirstTelephonyWaveId >= p->count()) return MMSYSERR_BADDEVICEID;
        WaveDeviceInfo info;
        const DWORD index = id - kFirstTelephonyWaveId;
        if (!p->info(index, output, &info)) return MMSYSERR_BADDEVICEID;
        if (!parsed) return WAVERR_BADFORMAT;
        MMRESULT r = p->accepts(index, output, wfx);
        if (r || query) return r;
    } else {
        if (!parsed) return WAVERR_BADFORMAT;
        // The accepted list applies to id 0 alone; through the mapper each format that ParseFormat
        // takes will do.
        if (!mapper && !NullAccepts(f)) return WAVERR_BADFORMAT;
        if (query) return MMSYSERR_NOERROR;
    }
    if (!ph) return MMSYSERR_INVALPARAM;

    auto d = std::make_shared<Device>();
    d->output = output;
    // A mapper open reports device 0 as its id.
    d->id = mapper ? 0 : id;
    d->mapper = mapper;
    d->fmt = f;
    d->callback = kind == CALLBACK_FUNCTION ? cb : 0;
    d->instance = inst;
    if (id == 0 || mapper) {
        {
            std::lock_guard<std::mutex> lock(Null().mu);
            if (MMRESULT fail = Null().failOpen) {
                Null().failOpen = 0;
                return fail;
            }
        }
        const CardKind card = Card();
        if (card == CardKind::kAlsa) {
            MMRESULT r = 0;
            d->stream = OpenAlsaStream(output, f, &r);
            if (!d->stream) return r ? r : MMSYSERR_NODRIVER;
        } else if (card == CardKind::kMissing) {
            return MMSYSERR_NODRIVER;
        } else {
            d->stream = std::make_unique<NullStream>(output, mapper, wfx, f);
        }
    } else {
        MMRESULT r = p->open(id - kFirstTelephonyWaveId, output, wfx, &d->stream);
        if (r) return r;
    }
    d->segStartMs = NtxClockMonotonicMs();
    d->wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!d->wake) return MMSYSERR_NOMEM;
    // The thread gets a plain pointer. Until the open command below it finds an empty queue and
    // sleeps.
    d->thread = CreateThread(nullptr, 0, &Device::ThreadMain, d.get(), 0, &d->threadId);
    if (!d->thread) return MMSYSERR_NOMEM;
    d->handle = (output ? Outs() : Ins()).insert(d);
    // The handle has to be stored before this, because the open callback passes it on. That
    // callback has run by the time the call returns, and so before *ph is filled in.
    d->command(Device::kOpen);
    *ph = ToHandle<void*>(d->handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(void* h, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    // Tested before the handle is removed: command would refuse this thread later, when the device
    // could no longer be reached.
    if (GetCurrentThreadId() == d->threadId) return MMSYSERR_HANDLEBUSY;
    {
        std::lock_guard<std::mutex> lock(d->mu);
        // Queued headers still belong to the device, so the caller has to reset it or wait before
        // closing.
        if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    }
    if (d->id == 0) {
        std::lock_guard<std::mutex> lock(Null().mu);
        if (MMRESULT fail = Null().failClose) {
            Null().failClose = 0;
            return fail;
        }
    }
    // Of two closes at the same time, the one that removes the entry goes on; the other gets
    // MMSYSERR_INVALHANDLE.
    if (!(output ? Outs() : Ins()).remove(h)) return MMSYSERR_INVALHANDLE;
    d->command(Device::kClose);
    // The thread uses the stream and the Device, so it must be gone before either is released.
    WaitForSingleObject(d->thread, INFINITE);
    d->stream.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(void* h, LPWAVEHDR hdr, UINT cb, bool output) {
    if (!Find(h, output)) return MMSYSERR_INVALHANDLE;
    if (!hdr || cb != sizeof(WAVEHDR) || !hdr->lpData) return MMSYSERR_INVALPARAM;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Nothing is locked or mapped; the flag is what Queue demands before it takes a header.
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(void* h, LPWAVEHDR hdr, UINT cb, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!hdr || cb != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    // The driver thread clears WHDR_INQUEUE under the same lock.
    std::lock_guard<std::mutex> lock(d->mu);
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The header stays queued until the driver thread returns it through a callback. An output buffer
// gets its due time here, since it follows the bytes queued before it; an input buffer gets one
// once it is the head.
MMRESULT Queue(void* h, LPWAVEHDR hdr, UINT cb, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!hdr || cb != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(d->mu);
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_DONE;
    hdr->dwFlags |= WHDR_INQUEUE;
    hdr->lpNext = nullptr;
    Pending p{hdr, 0, 0, false};
    if (output) {
        const uint64_t now = NtxClockMonotonicMs();
        // After an underrun the next buffer starts at once: a new segment.
        if (now >= d->segStartMs + d->msFor(d->segBytes)) {
            // At 8000 bytes per second, 800 bytes queued at 1000 ms end at 1100. Another 800
            // queued at 1050 are due at 1200; queued at 1300 instead, they open a new segment with
            // posBase 800 and are due at 1400.
            d->posBase += d->segBytes;
            d->segStartMs = now;
            d->segBytes = 0;
        }
        // An incomplete block at the end is neither played nor timed.
        const DWORD len = hdr->dwBufferLength - hdr->dwBufferLength % d->fmt.blockAlign;
        if (d->stream && d->stream->takesAhead()) d->stream->play(reinterpret_cast<const uint8_t*>(hdr->lpData), len);
        d->segBytes += len;
        p.dueMs = d->segStartMs + d->msFor(d->segBytes);
    } else {
        hdr->dwBytesRecorded = 0;
    }
    d->queue.push_back(p);
    // The thread may be asleep without a limit because the queue was empty.
    SetEvent(d->wake);
    return MMSYSERR_NOERROR;
}

MMRESULT Position(void* h, LPMMTIME mmt, UINT cb, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!mmt || cb < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    uint64_t bytes = d->positionBytes();
    switch (mmt->wType) {
    case TIME_SAMPLES:
        // Whole blocks times samples per block: 320 bytes of 16-bit mono PCM are 160 samples,
        // which at 8000 Hz make 20 ms in the case below.
        mmt->u.sample = (DWORD)(bytes / d->fmt.blockAlign * d->fmt.samplesPerBlock);
        break;
    case TIME_MS:
        mmt->u.ms = (DWORD)(bytes / d->fmt.blockAlign * d->fmt.samplesPerBlock * 1000 / d->fmt.rate);
        break;
    default:
        // Other time types are answered in bytes, and wType is changed to tell the caller so.
        mmt->wType = TIME_BYTES;
        mmt->u.cb = (DWORD)bytes;
        break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT GetId(void* h, UINT* id, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!id) return MMSYSERR_INVALPARAM;
    *id = d->id;
    return MMSYSERR_NOERROR;
}

MMRESULT Command(void* h, Device::Cmd c, bool output) {
    auto d = Find(h, output);
    if (!d) return MMSYSERR_INVALHANDLE;
    return d->command(c);
}

}  // namespace

// Calls that already hold the previous provider finish with it; a null one leaves only id 0 and
// the mapper.
void SetTelephonyWaveProvider(std::shared_ptr<WaveProvider> provider) {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    ProviderSlot() = std::move(provider);
}

// ---------------------------------------------------------------------------
// Test controls.
namespace test {

// Streams still open keep their own Capture, but what they play from now on no longer shows in
// captured().
void NullSound::reset() {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().accepted.clear();
    Null().input.clear();
    Null().inputFormat.clear();
    Null().captures.clear();
    Null().failOpen = Null().failClose = 0;
    Null().stalled = false;
}

void NullSound::setAccepted(const std::vector<AcceptedFormat>& formats) {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().accepted = formats;
}

// Copies the data, so the caller's buffers may go. An input that is already open keeps what it
// converted at its open.
void NullSound::setInput(const WAVEFORMATEX* wfx, const void* data, size_t n) {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().inputFormat.assign((const uint8_t*)wfx, (const uint8_t*)wfx + FormatBlockSize(wfx));
    Null().input.assign((const uint8_t*)data, (const uint8_t*)data + n);
}

std::vector<Capture> NullSound::captured() {
    std::lock_guard<std::mutex> lock(Null().mu);
    std::vector<Capture> out;
    // Copies the contents, not the pointers, because open streams go on appending.
    for (auto& c : Null().captures) out.push_back(*c);
    return out;
}

// Converts a capture to 16-bit PCM at its own rate and channel count; a format that cannot be
// parsed gives an empty result.
std::vector<uint8_t> NullSound::capturedPcm16(const Capture& c) {
    Format src;
    std::vector<uint8_t> out;
    if (c.format.size() < 16 || !ParseFormat((const WAVEFORMATEX*)c.format.data(), &src)) return out;
    Format dst = StandardFormat(WAVE_FORMAT_PCM, src.channels, src.rate, 16);
    size_t used;
    ConvertAll(src, dst, c.bytes.data(), c.bytes.size(), out, &used);
    return out;
}

// Met by the next real open of id 0 or the mapper; format queries and telephony devices leave it
// in place.
void NullSound::failNextOpen(MMRESULT code) {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().failOpen = code;
}
void NullSound::failNextClose(MMRESULT code) {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().failClose = code;
}
void NullSound::stall(bool on) {
    std::lock_guard<std::mutex> lock(Null().mu);
    Null().stalled = on;
}

}  // namespace test
}  // namespace ntx::mm

using namespace ntx::mm;

// The exported calls from here to waveInGetID only add the direction; the shared functions above
// do the work and look the handle up in the table for that direction.
UINT waveOutGetNumDevs() { return NumDevs(true); }
UINT waveInGetNumDevs() { return NumDevs(false); }
MMRESULT waveOutGetDevCaps(UINT_PTR id, LPWAVEOUTCAPS caps, UINT cb) { return GetCaps(id, caps, cb, true); }
MMRESULT waveInGetDevCaps(UINT_PTR id, LPWAVEINCAPS caps, UINT cb) { return GetCaps(id, caps, cb, false); }

MMRESULT waveOutOpen(LPHWAVEOUT ph, UINT id, LPCWAVEFORMATEX wfx, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) {
    return Open(reinterpret_cast<void**>(ph), id, wfx, cb, inst, flags, true);
}
MMRESULT waveInOpen(LPHWAVEIN ph, UINT id, LPCWAVEFORMATEX wfx, DWORD_PTR cb, DWORD_PTR inst, DWORD flags) {
    return Open(reinterpret_cast<void**>(ph), id, wfx, cb, inst, flags, false);
}
MMRESULT waveOutClose(HWAVEOUT h) { return Close(h, true); }
MMRESULT waveInClose(HWAVEIN h) { return Close(h, false); }
MMRESULT waveOutPrepareHeader(HWAVEOUT h, LPWAVEHDR p, UINT cb) { return Prepare(h, p, cb, true); }
MMRESULT waveInPrepareHeader(HWAVEIN h, LPWAVEHDR p, UINT cb) { return Prepare(h, p, cb, false); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, LPWAVEHDR p, UINT cb) { return Unprepare(h, p, cb, true); }
MMRESULT waveInUnprepareHeader(HWAVEIN h, LPWAVEHDR p, UINT cb) { return Unprepare(h, p, cb, false); }
MMRESULT waveOutWrite(HWAVEOUT h, LPWAVEHDR p, UINT cb) { return Queue(h, p, cb, true); }
MMRESULT waveInAddBuffer(HWAVEIN h, LPWAVEHDR p, UINT cb) { return Queue(h, p, cb, false); }
// Returns after the callbacks for the returned headers have run, and is refused from within a
// callback.
MMRESULT waveOutReset(HWAVEOUT h) { return Command(h, Device::kReset, true); }
MMRESULT waveInReset(HWAVEIN h) { return Command(h, Device::kReset, false); }
MMRESULT waveInStop(HWAVEIN h) { return Command(h, Device::kStop, false); }
MMRESULT waveOutGetPosition(HWAVEOUT h, LPMMTIME t, UINT cb) { return Position(h, t, cb, true); }
MMRESULT waveInGetPosition(HWAVEIN h, LPMMTIME t, UINT cb) { return Position(h, t, cb, false); }
MMRESULT waveOutGetID(HWAVEOUT h, UINT* id) { return GetId(h, id, true); }
MMRESULT waveInGetID(HWAVEIN h, UINT* id) { return GetId(h, id, false); }

// Works directly under the lock instead of as a command, so it can also be called from a callback.
MMRESULT waveInStart(HWAVEIN h) {
    auto d = Find(h, false);
    if (!d) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(d->mu);
    // Starting an input that is already running changes nothing and still succeeds.
    if (!d->started) {
        d->started = true;
        d->resetState = false;
        d->inStartMs = NtxClockMonotonicMs();
        // Tells the stream at which offset this start begins, since offsets carry on from earlier
        // ones.
        if (d->stream) d->stream->startCapture(d->inBase);
    }
    // Lets the thread place the head buffer and work out when it is due.
    SetEvent(d->wake);
    return MMSYSERR_NOERROR;
}
