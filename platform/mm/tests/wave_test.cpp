// Wave devices on the null card under the manual clock.
#include "mmsystem.h"

#include "alsa.h"
#include "codec.h"
#include "riff.h"
#include "ntx_kernel_ext.h"
#include "ntx_mm_ext.h"
#include "ntx_mm_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ntx::mm::test::NullSound;
using Bytes = std::vector<uint8_t>;

// The defaults give 2-byte frames and 16000 bytes a second, so 16 bytes last 1 ms; the buffer
// sizes and times in the tests follow from that. For example, 1600 bytes are 100 ms. With 12 bits
// the integer division gives an align of 1.
WAVEFORMATEX Pcm(DWORD rate = 8000, WORD bits = 16, WORD ch = 1) {
    WORD align = (WORD)(ch * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, ch, rate, rate * align, align, bits, 0};
}

// One returned buffer. Time and byte count are copied during the callback, because the header can
// be queued again and overwritten before the test looks at it.
struct Event {
    UINT msg;
    WAVEHDR* hdr;
    ULONGLONG ms;
    DWORD recorded;
};

// Collects the callbacks of one device.
struct Recorder {
    // Guards events and driverTid, which the driver thread writes while the test thread reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Event> events;
    DWORD driverTid = 0;
    // What the callback does besides recording, on the driver thread.
    std::function<void(UINT, WAVEHDR*)> extra;

    static void CALLBACK Proc(HANDLE, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
        auto* r = reinterpret_cast<Recorder*>(inst);
        auto* hdr = reinterpret_cast<WAVEHDR*>(p1);
        // Runs before the event is recorded and without the lock. A test that has waited for event
        // n therefore knows that the extra work for it is done, and that work can call wave
        // functions without holding mu.
        if (r->extra) r->extra(msg, hdr);
        std::lock_guard<std::mutex> lock(r->mu);
        r->driverTid = GetCurrentThreadId();
        // Only returned buffers become events, so the counts in the tests are counts of buffers.
        // Other messages just refresh driverTid and wake the waiters.
        if (msg == WOM_DONE || msg == WIM_DATA)
            r->events.push_back({msg, hdr, NtxClockMonotonicMs(), hdr ? hdr->dwBytesRecorded : 0});
        r->cv.notify_all();
    }
    DWORD_PTR cb() const { return reinterpret_cast<DWORD_PTR>(&Proc); }
    // The device gets a plain pointer to this object, so the recorder has to outlive the open
    // device.
    DWORD_PTR inst() { return reinterpret_cast<DWORD_PTR>(this); }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        // The limit is in real time although the devices run on the manual clock: a callback that
        // never comes fails the test after ten seconds instead of hanging it. Events that arrived
        // before the call count too.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return events.size();
    }
    std::vector<Event> list() {
        // Returns a copy made under the lock, so the caller can index it while further callbacks
        // append to the original.
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
};

struct Buffer {
    Bytes data;
    WAVEHDR hdr{};
    // The header points into data, so replacing data later needs lpData set again, and a copied
    // Buffer would still point at the storage of the first.
    explicit Buffer(size_t n, uint8_t fill = 0) : data(n, fill) {
        hdr.lpData = (LPSTR)data.data();
        hdr.dwBufferLength = (DWORD)n;
    }
};

class Wave : public testing::Test {
protected:
    void SetUp() override {
        setenv("NTX_SOUND", "null", 1);  // even where a sound card is present
        NtxClockInstall(NTX_CLOCK_MANUAL);
        NullSound::reset();
        // Expected times are written as t0 plus an offset, so no test depends on where the manual
        // clock starts.
        t0 = NtxClockMonotonicMs();
    }
    // Lets the driver threads settle into their timed waits, then moves the clock.
    void advance(ULONGLONG ms, DWORD sleepers = 1) {
        // If the clock moved before the driver thread was asleep, the thread could work out its
        // deadline from the later time. Tests pass 0 sleepers where the driver has nothing to
        // time, as in an underrun or on a stopped input.
        NtxClockWaitSleepers(sleepers, 2000);
        NtxClockAdvance(ms);
    }
    ULONGLONG t0 = 0;
};

// Follows three queued buffers to their completion times, then an underrun and a fourth buffer,
// and compares the position and the captured bytes with what was really played.
TEST_F(Wave, OutputCompletesEachBufferWhenItsLastSampleIsDueInOrder) {
    Recorder rec;
    WAVEFORMATEX f = Pcm();
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer b1(1600), b2(1600), b3(801);  // 100 ms, 100 ms, 50 ms and an odd byte that is ignored
    for (Buffer* b : {&b1, &b2, &b3}) {
        ASSERT_EQ(waveOutPrepareHeader(h, &b->hdr, sizeof(WAVEHDR)), 0u);
        ASSERT_EQ(waveOutWrite(h, &b->hdr, sizeof(WAVEHDR)), 0u);
        EXPECT_TRUE(b->hdr.dwFlags & WHDR_INQUEUE);
    }
    // At 99 ms the card has played 1584 of the 1600 bytes, so even the first buffer must still be
    // out.
    advance(99);
    EXPECT_EQ(rec.count(), 0u);
    advance(1);
    ASSERT_TRUE(rec.waitFor(1));
    // One step passes the ends of two buffers. Since each event reads the clock inside its
    // callback, the 200 and 250 ms checked below hold only if the clock lets the driver run at
    // each deadline on the way.
    advance(150);
    ASSERT_TRUE(rec.waitFor(3));
    auto ev = rec.list();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].hdr, &b1.hdr);
    EXPECT_EQ(ev[1].hdr, &b2.hdr);
    EXPECT_EQ(ev[2].hdr, &b3.hdr);
    EXPECT_EQ(ev[0].ms, t0 + 100);
    EXPECT_EQ(ev[1].ms, t0 + 200);
    EXPECT_EQ(ev[2].ms, t0 + 250);
    // Callbacks come on a thread of the driver, which is why the recorder needs its lock.
    EXPECT_NE(rec.driverTid, GetCurrentThreadId());
    EXPECT_EQ(b1.hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), (DWORD)WHDR_DONE);

    // Underrun: silence for a while, then the next buffer starts at once and
    // the position counts played samples only.
    advance(500, 0);
    // The clock stands at t0 + 750 here; the fourth buffer is timed from this moment and not from
    // the end of the third at t0 + 250.
    const ULONGLONG resumed = NtxClockMonotonicMs();
    Buffer b4(1600);
    waveOutPrepareHeader(h, &b4.hdr, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutWrite(h, &b4.hdr, sizeof(WAVEHDR)), 0u);
    advance(50);
    MMTIME t{};
    struct {
        UINT type;
        // The first three buffers gave 1600 + 1600 + 800 = 4000 bytes and 50 ms of the fourth add
        // 800. That makes 4800 bytes, 2400 samples or 300 ms, with the 500 ms of silence left out.
        DWORD expect;
    } mid[] = {{TIME_BYTES, 4000 + 800}, {TIME_SAMPLES, 2400}, {TIME_MS, 300}};
    for (auto& m : mid) {
        t.wType = m.type;
        ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), 0u);
        EXPECT_EQ(t.wType, m.type);
        // The members of the MMTIME union share their storage, so u.cb reads the sample and
        // millisecond answers as well.
        EXPECT_EQ(t.u.cb, m.expect) << m.type;
    }
    advance(50);
    ASSERT_TRUE(rec.waitFor(4));
    EXPECT_EQ(rec.list()[3].ms, resumed + 100);
    t.wType = TIME_SMPTE;  // unsupported types answer bytes
    waveOutGetPosition(h, &t, sizeof t);
    EXPECT_EQ(t.wType, (UINT)TIME_BYTES);
    // The 4000 bytes from before the underrun plus the whole fourth buffer.
    EXPECT_EQ(t.u.cb, 5600u);
    for (Buffer* b : {&b1, &b2, &b3, &b4}) EXPECT_EQ(waveOutUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)), 0u);
    EXPECT_EQ(waveOutClose(h), 0u);
    auto caps = NullSound::captured();
    ASSERT_EQ(caps.size(), 1u);
    // Neither the odd byte of the third buffer nor the silence of the underrun reaches the
    // capture.
    EXPECT_EQ(caps[0].bytes.size(), 1600u * 3 + 800);
}

// Checks the refusals around preparing, unpreparing and closing, then that a reset hands back both
// a half-played and an untouched buffer in queue order.
TEST_F(Wave, ResetReturnsEveryBufferBeforeItReturnsAndBufferRulesHold) {
    Recorder rec;
    WAVEFORMATEX f = Pcm();
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer a(1600), b(1600), unprepared(1600);
    EXPECT_EQ(waveOutWrite(h, &unprepared.hdr, sizeof(WAVEHDR)), (MMRESULT)WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR) - 1), (MMRESULT)MMSYSERR_INVALPARAM);
    Buffer noData(0);
    // An empty vector may still give a non-null pointer, so the null is set by hand.
    noData.hdr.lpData = nullptr;
    EXPECT_EQ(waveOutPrepareHeader(h, &noData.hdr, sizeof(WAVEHDR)), (MMRESULT)MMSYSERR_INVALPARAM);
    for (Buffer* x : {&a, &b}) {
        waveOutPrepareHeader(h, &x->hdr, sizeof(WAVEHDR));
        waveOutWrite(h, &x->hdr, sizeof(WAVEHDR));
    }
    // While a buffer is queued the driver still uses its header and data, so neither unpreparing
    // it nor closing the device is allowed.
    EXPECT_EQ(waveOutUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), (MMRESULT)WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), (MMRESULT)WAVERR_STILLPLAYING);
    // 30 ms play 480 of the 1600 bytes of the first buffer and leave the second unstarted.
    advance(30);
    ASSERT_EQ(waveOutReset(h), 0u);
    auto ev = rec.list();  // no waiting: they came before Reset returned
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].hdr, &a.hdr);
    EXPECT_EQ(ev[1].hdr, &b.hdr);
    // The prepared flag survives the reset, so the buffers could be written again without a new
    // prepare.
    for (Buffer* x : {&a, &b}) EXPECT_EQ(x->hdr.dwFlags, (DWORD)(WHDR_DONE | WHDR_PREPARED));
    MMTIME t{};
    t.wType = TIME_BYTES;
    waveOutGetPosition(h, &t, sizeof t);
    // A reset also sets the position back, dropping the 480 bytes already played.
    EXPECT_EQ(t.u.cb, 0u);
    EXPECT_EQ(waveOutUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), 0u);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b.hdr, sizeof(WAVEHDR)), 0u);
    EXPECT_EQ(waveOutClose(h), 0u);
    EXPECT_EQ(waveOutClose(h), (MMRESULT)MMSYSERR_INVALHANDLE);
}

TEST_F(Wave, CallbackMayRequeueButNotResetItsOwnDevice) {
    Recorder rec;
    WAVEFORMATEX f = Pcm();
    HWAVEOUT h = nullptr;
    Buffer a(800);
    MMRESULT fromCallback = 0;
    int requeues = 0;
    // Captures h by reference because the handle is filled in only by the open below.
    rec.extra = [&](UINT msg, WAVEHDR* hdr) {
        if (msg != WOM_DONE) return;
        // A reset hands back the queued buffers through callbacks before it returns, so it is
        // refused when called from inside such a callback.
        fromCallback = waveOutReset(h);
        // The first two completions queue the buffer again and the third does not: three rounds of
        // 50 ms, and an empty queue that lets the close succeed.
        if (requeues++ < 2) waveOutWrite(h, hdr, sizeof(WAVEHDR));
    };
    ASSERT_EQ(waveOutOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR));
    waveOutWrite(h, &a.hdr, sizeof(WAVEHDR));
    for (int i = 0; i < 3; ++i) advance(50);
    ASSERT_TRUE(rec.waitFor(3));
    // Reading this without a lock is in order: the callback wrote it before recording the third
    // event under the recorder's mutex, and the wait above took the same mutex.
    EXPECT_EQ(fromCallback, (MMRESULT)MMSYSERR_HANDLEBUSY);
    EXPECT_EQ(rec.list()[2].ms, t0 + 150);  // back to back, no gap
    EXPECT_EQ(waveOutClose(h), 0u);
}

TEST_F(Wave, InputFillsBuffersResetReturnsPartialThenRefusesUntilStart) {
    // Input: sample i has value i, so every byte shows where it came from.
    std::vector<int16_t> ramp(8000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (int16_t)i;
    WAVEFORMATEX f = Pcm();
    // One second of 16-bit input, set before the device is opened.
    NullSound::setInput(&f, ramp.data(), ramp.size() * 2);
    Recorder rec;
    HWAVEIN h;
    ASSERT_EQ(waveInOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer a(800), b(800), c(800);  // 50 ms each
    for (Buffer* x : {&a, &b, &c}) {
        waveInPrepareHeader(h, &x->hdr, sizeof(WAVEHDR));
        ASSERT_EQ(waveInAddBuffer(h, &x->hdr, sizeof(WAVEHDR)), 0u);
    }
    advance(100, 0);  // not started: nothing is captured
    EXPECT_EQ(rec.count(), 0u);
    ASSERT_EQ(waveInStart(h), 0u);
    advance(50);
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(rec.list()[0].recorded, 800u);
    // The buffer begins with sample 0 although 100 ms passed between open and start, so the input
    // runs from the start call.
    EXPECT_EQ(0, std::memcmp(a.data.data(), ramp.data(), 800));
    // Puts 320 bytes into the second buffer and leaves the third untouched, which gives the reset
    // one partial and one empty buffer to return.
    advance(20);
    ASSERT_EQ(waveInReset(h), 0u);
    auto ev = rec.list();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].hdr, &b.hdr);
    EXPECT_EQ(ev[1].recorded, 320u);  // 20 ms
    // The pointer counts samples: 400 of them are the 800 bytes that went into the first buffer.
    EXPECT_EQ(0, std::memcmp(b.data.data(), ramp.data() + 400, 320));
    EXPECT_EQ(ev[2].recorded, 0u);
    EXPECT_EQ(c.hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), (DWORD)WHDR_DONE);

    // Reset until the next start: a buffer added now comes straight back empty.
    ASSERT_EQ(waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR)), 0u);
    ASSERT_TRUE(rec.waitFor(4));
    EXPECT_EQ(rec.list()[3].recorded, 0u);
    // 100 ms before the start, 50 for the first buffer and 20 up to the reset.
    EXPECT_EQ(rec.list()[3].ms, t0 + 170);  // without the clock moving
    MMTIME t{};
    t.wType = TIME_BYTES;
    waveInGetPosition(h, &t, sizeof t);
    EXPECT_EQ(t.u.cb, 0u);
    EXPECT_EQ(waveInClose(h), 0u);
}

// Time that passes without a buffer uses up input. A buffer added late must get the sound of its
// own moment, not the sound that was missed.
TEST_F(Wave, InputOverrunDropsAudioWithoutShiftingLaterData) {
    std::vector<int16_t> ramp(8000);
    // The largest value is 7999 * 3 = 23997, which still fits a 16-bit sample.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (int16_t)(i * 3);
    WAVEFORMATEX f = Pcm();
    NullSound::setInput(&f, ramp.data(), ramp.size() * 2);
    Recorder rec;
    HWAVEIN h;
    ASSERT_EQ(waveInOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    ASSERT_EQ(waveInStart(h), 0u);  // no buffer yet: allowed, audio dropped
    advance(100, 0);
    Buffer a(800);
    waveInPrepareHeader(h, &a.hdr, sizeof(WAVEHDR));
    waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR));
    advance(50);
    ASSERT_TRUE(rec.waitFor(1));
    // 100 ms at 8000 samples a second are 800 samples, so the buffer starts at sample 800 of the
    // ramp.
    EXPECT_EQ(0, std::memcmp(a.data.data(), ramp.data() + 800, 800));
    MMTIME t{};
    t.wType = TIME_MS;
    waveInGetPosition(h, &t, sizeof t);
    // The input position includes the 100 ms that were dropped, unlike the output position, which
    // leaves an underrun out.
    EXPECT_EQ(t.u.ms, 150u);
    waveInReset(h);
    EXPECT_EQ(waveInClose(h), 0u);
}

// Unlike a reset, a stop returns only the buffer being filled and keeps both the queue and the
// position.
TEST_F(Wave, StopReturnsThePartialBufferAndKeepsTheRestQueued) {
    WAVEFORMATEX f = Pcm();
    Recorder rec;
    HWAVEIN h;
    ASSERT_EQ(waveInOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer a(800), b(800);
    for (Buffer* x : {&a, &b}) {
        waveInPrepareHeader(h, &x->hdr, sizeof(WAVEHDR));
        waveInAddBuffer(h, &x->hdr, sizeof(WAVEHDR));
    }
    waveInStart(h);
    advance(30);
    ASSERT_EQ(waveInStop(h), 0u);
    // There is no wait here: the callback for the partial buffer must have come before the stop
    // returned. 30 ms give it 480 bytes.
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.list()[0].recorded, 480u);
    EXPECT_TRUE(b.hdr.dwFlags & WHDR_INQUEUE);
    MMTIME t{};
    t.wType = TIME_BYTES;
    advance(500, 0);  // stopped: nothing is captured, the position stands
    waveInGetPosition(h, &t, sizeof t);
    EXPECT_EQ(t.u.cb, 480u);
    EXPECT_EQ(rec.count(), 1u);
    waveInStart(h);  // goes on into the buffer still queued
    advance(50);
    ASSERT_TRUE(rec.waitFor(2));
    // The second buffer is filled from its beginning, so a full 50 ms give 800 bytes.
    EXPECT_EQ(rec.list()[1].recorded, 800u);
    EXPECT_EQ(waveInClose(h), 0u);
}

// Runs each case through both the output and the input open as a query. Malformed formats must
// give an invalid parameter, well-formed but unsupported ones a bad format.
TEST_F(Wave, FormatTable) {
    using ntx::mm::test::AcceptedFormat;
    // GSM 6.10 needs the 18 bytes of WAVEFORMATEX and 2 more for its samples per block.
    uint8_t gsm[20];
    ntx::mm::WriteFormat(ntx::mm::StandardFormat(WAVE_FORMAT_GSM610, 1, 8000, 0), (WAVEFORMATEX*)gsm, sizeof gsm);
    WAVEFORMATEX mu{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    WAVEFORMATEX pcm16 = Pcm(), pcm8 = Pcm(11025, 8), st = Pcm(44100, 16, 2);
    WAVEFORMATEX zeroAlign = pcm16, bigExtra = mu, pcm12 = Pcm(8000, 12), tooFast = Pcm(192000);
    zeroAlign.nBlockAlign = 0;
    // One more than the largest extra size the open accepts, so the refusal does not depend on the
    // codec.
    bigExtra.cbSize = 65;
    // A non-empty list replaces what the card takes by default, which is why 16-bit PCM is refused
    // with it while mu-law passes.
    const std::vector<AcceptedFormat> telephony = {{WAVE_FORMAT_MULAW, 1, 8000, 8}, {WAVE_FORMAT_PCM, 1, 11025, 8}};
    struct Case {
        const char* name;
        std::vector<AcceptedFormat> accepted;
        UINT id;
        const WAVEFORMATEX* wfx;
        MMRESULT r;
    } cases[] = {
        {"pcm16 on the card", {}, 0, &pcm16, 0},
        {"stereo 44k on the card", {}, 0, &st, 0},
        {"mu-law on the card", {}, 0, &mu, WAVERR_BADFORMAT},
        {"mu-law on the mapper", {}, WAVE_MAPPER, &mu, 0},
        {"gsm on the mapper", {}, WAVE_MAPPER, (const WAVEFORMATEX*)gsm, 0},
        {"12-bit pcm", {}, WAVE_MAPPER, &pcm12, WAVERR_BADFORMAT},
        {"192 kHz", {}, 0, &tooFast, WAVERR_BADFORMAT},
        {"zero block align", {}, 0, &zeroAlign, MMSYSERR_INVALPARAM},
        {"cbSize over 64", {}, WAVE_MAPPER, &bigExtra, MMSYSERR_INVALPARAM},
        {"no format", {}, 0, nullptr, MMSYSERR_INVALPARAM},
        {"refuses pcm16", telephony, 0, &pcm16, WAVERR_BADFORMAT},
        {"takes mu-law", telephony, 0, &mu, 0},
        {"takes pcm8 11k", telephony, 0, &pcm8, 0},
        {"no such device", {}, 5, &pcm16, MMSYSERR_BADDEVICEID},
    };
    for (auto& c : cases) {
        NullSound::setAccepted(c.accepted);
        // A query opens nothing, so it needs neither a place for the handle nor a callback.
        EXPECT_EQ(waveOutOpen(nullptr, c.id, c.wfx, 0, 0, WAVE_FORMAT_QUERY), c.r) << c.name;
        EXPECT_EQ(waveInOpen(nullptr, c.id, c.wfx, 0, 0, WAVE_FORMAT_QUERY), c.r) << c.name;
    }
    NullSound::setAccepted({});
    HWAVEOUT h;
    // The same format and device pass in the table above, so it is the callback type that is
    // refused here.
    EXPECT_EQ(waveOutOpen(&h, 0, &pcm16, 0, 0, CALLBACK_EVENT), (MMRESULT)MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, 0, &pcm16, 0, 0, CALLBACK_WINDOW), (MMRESULT)MMSYSERR_INVALFLAG);
}

TEST_F(Wave, MapperPlaysCodecFormatsAsTheyAreAndReportsTheCard) {
    // A second of tone in GSM, through the mapper; the card hears its decode.
    std::vector<int16_t> tone(8000);
    // A sine of amplitude 8000, well inside the 16-bit range.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = (int16_t)(8000 * std::sin(i * 0.2));
    auto pcmF = ntx::mm::StandardFormat(WAVE_FORMAT_PCM, 1, 8000, 16);
    auto gsmF = ntx::mm::StandardFormat(WAVE_FORMAT_GSM610, 1, 8000, 0);
    Bytes coded;
    size_t used;
    ntx::mm::ConvertAll(pcmF, gsmF, (const uint8_t*)tone.data(), tone.size() * 2, coded, &used);
    uint8_t gsm[20];
    ntx::mm::WriteFormat(gsmF, (WAVEFORMATEX*)gsm, sizeof gsm);
    Recorder rec;
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, (WAVEFORMATEX*)gsm, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    // Starts with a value that is no device, so a call that left it alone would fail the check
    // below.
    UINT id = 99;
    EXPECT_EQ(waveOutGetID(h, &id), 0u);
    EXPECT_EQ(id, 0u);
    Buffer b(coded.size());
    b.data = coded;
    // The assignment may have moved the storage, so the header is pointed at it again. Its length
    // is still right because both vectors have the same size.
    b.hdr.lpData = (LPSTR)b.data.data();
    waveOutPrepareHeader(h, &b.hdr, sizeof(WAVEHDR));
    waveOutWrite(h, &b.hdr, sizeof(WAVEHDR));
    // A second of sound is 25 blocks of 320 samples, so at 999 ms the last block is not finished.
    advance(999);
    EXPECT_EQ(rec.count(), 0u);
    advance(1);  // 25 blocks of 40 ms
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(rec.list()[0].ms, t0 + 1000);
    MMTIME t{};
    t.wType = TIME_MS;
    waveOutGetPosition(h, &t, sizeof t);
    EXPECT_EQ(t.u.ms, 1000u);  // also for a format without bits per sample
    waveOutUnprepareHeader(h, &b.hdr, sizeof(WAVEHDR));
    waveOutClose(h);
    auto caps = NullSound::captured();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_TRUE(caps[0].mapper);
    Bytes decoded;
    ntx::mm::ConvertAll(gsmF, pcmF, coded.data(), coded.size(), decoded, &used);
    // The same codec decodes the data here, so this checks that the device neither loses nor adds
    // samples and says nothing of the quality of the sound.
    EXPECT_EQ(NullSound::capturedPcm16(caps[0]), decoded);
}

// Three telephony slots; the second was removed.
class FakeProvider : public ntx::mm::WaveProvider {
public:
    struct Stream : ntx::mm::WaveStream {
        void capture(uint64_t, uint8_t* out, size_t n) override { std::memset(out, 0xFF, n); }
    };
    // The removed slot is still counted, so the slot after it keeps its number.
    DWORD count() override { return 3; }
    bool info(DWORD index, bool, ntx::mm::WaveDeviceInfo* out) override {
        if (index == 1) return false;
        out->name = index == 0 ? "Line 1 with a rather long name for a modem port" : "Line 2 handset";
        out->formats = WAVE_FORMAT_1M16;
        return true;
    }
    MMRESULT accepts(DWORD, bool, const WAVEFORMATEX* wfx) override {
        // The condition groups as (mu-law or 16 bits) ? 0 : error; rate and channels are not
        // looked at.
        return wfx->wFormatTag == WAVE_FORMAT_MULAW || wfx->wBitsPerSample == 16 ? 0 : WAVERR_BADFORMAT;
    }
    MMRESULT open(DWORD index, bool, const WAVEFORMATEX*, std::unique_ptr<ntx::mm::WaveStream>* out) override {
        // A slot is marked at its first open and the mark is not taken back on close, so each slot
        // opens once per provider. The index has to be below 3.
        if (opened[index]) return MMSYSERR_ALLOCATED;
        opened[index] = true;
        *out = std::make_unique<Stream>();
        return 0;
    }
    bool opened[3] = {};
};

// The card is id 0 and the telephony slots follow as 1 to 3. Without a provider only the card is
// left.
TEST_F(Wave, IdSpaceWithAndWithoutTelephonyDevices) {
    WAVEOUTCAPS oc{};
    WAVEINCAPS ic{};
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    ASSERT_EQ(waveOutGetDevCaps(0, &oc, sizeof oc), 0u);
    EXPECT_STREQ(oc.szPname, "NTX Sound");
    EXPECT_EQ(waveOutGetDevCaps(1, &oc, sizeof oc), (MMRESULT)MMSYSERR_BADDEVICEID);

    auto fake = std::make_shared<FakeProvider>();
    ntx::mm::SetTelephonyWaveProvider(fake);
    // One card and three slots: the count includes the hole at id 2, so a loop over the ids has to
    // expect a bad device in the middle.
    EXPECT_EQ(waveOutGetNumDevs(), 4u);
    EXPECT_EQ(waveInGetNumDevs(), 4u);
    ASSERT_EQ(waveInGetDevCaps(ntx::mm::kFirstTelephonyWaveId, &ic, sizeof ic), 0u);
    // The name field holds 32 characters with the terminator, so 31 are left of the long name.
    EXPECT_EQ(std::string(ic.szPname), std::string("Line 1 with a rather long name for a modem port").substr(0, 31));
    EXPECT_EQ(waveOutGetDevCaps(2, &oc, sizeof oc), (MMRESULT)MMSYSERR_BADDEVICEID);  // the hole
    ASSERT_EQ(waveOutGetDevCaps(3, &oc, sizeof oc), 0u);
    EXPECT_STREQ(oc.szPname, "Line 2 handset");
    EXPECT_EQ(waveOutGetDevCaps(4, &oc, sizeof oc), (MMRESULT)MMSYSERR_BADDEVICEID);

    WAVEFORMATEX pcm = Pcm(), pcm8 = Pcm(8000, 8);
    HWAVEOUT h, h2;
    EXPECT_EQ(waveOutOpen(&h, 2, &pcm, 0, 0, CALLBACK_NULL), (MMRESULT)MMSYSERR_BADDEVICEID);
    // This refusal comes from the provider, which takes mu-law or 16-bit formats only.
    EXPECT_EQ(waveOutOpen(&h, 3, &pcm8, 0, 0, CALLBACK_NULL), (MMRESULT)WAVERR_BADFORMAT);
    ASSERT_EQ(waveOutOpen(&h, 3, &pcm, 0, 0, CALLBACK_NULL), 0u);
    EXPECT_EQ(waveOutOpen(&h2, 3, &pcm, 0, 0, CALLBACK_NULL), (MMRESULT)MMSYSERR_ALLOCATED);
    UINT id = 0;
    EXPECT_EQ(waveOutGetID(h, &id), 0u);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(waveOutClose(h), 0u);
    // The provider is shared by the whole process, so it is removed before other tests count
    // devices.
    ntx::mm::SetTelephonyWaveProvider(nullptr);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

TEST_F(Wave, TestControlsFailOpensAndClosesAndStall) {
    WAVEFORMATEX f = Pcm();
    HWAVEOUT h;
    // Affects a single open: the first below gets the error and the second succeeds.
    NullSound::failNextOpen(MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), (MMRESULT)MMSYSERR_ALLOCATED);
    ASSERT_EQ(waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), 0u);
    NullSound::stall(true);
    Buffer a(160);
    waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR));
    waveOutWrite(h, &a.hdr, sizeof(WAVEHDR));
    // The buffer lasts 10 ms, so only the stall can keep it queued for a whole second.
    advance(1000, 0);
    EXPECT_TRUE(a.hdr.dwFlags & WHDR_INQUEUE);
    // A reset has to give buffers back even when the card makes no progress.
    EXPECT_EQ(waveOutReset(h), 0u);
    EXPECT_TRUE(a.hdr.dwFlags & WHDR_DONE);
    NullSound::failNextClose(MMSYSERR_ERROR);
    EXPECT_EQ(waveOutClose(h), (MMRESULT)MMSYSERR_ERROR);
    EXPECT_EQ(waveOutClose(h), 0u);  // a failed close kept the device
}

TEST_F(Wave, EnvironmentGivesInputFromAFileAndCapturesIntoFiles) {
    const std::string root = getenv("NTX_ROOT");
    // Input: a mu-law file, heard converted to the opened 16-bit format.
    Bytes mulaw(4000);
    // Since 13 is odd, any 256 bytes in a row hold every mu-law code once, so the 800 samples
    // compared below cover the whole table.
    for (size_t i = 0; i < mulaw.size(); ++i) mulaw[i] = (uint8_t)(i * 13);
    WAVEFORMATEX mu{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    // The 18 bytes of a WAVEFORMATEX with its size field, also used to check the format of the
    // captured file.
    Bytes muFmt((uint8_t*)&mu, (uint8_t*)&mu + 18);
    ASSERT_TRUE(ntx::mm::WriteWaveFile(root + "/in.wav", muFmt, mulaw));
    setenv("NTX_SOUND_INPUT", (root + "/in.wav").c_str(), 1);
    mkdir((root + "/cap").c_str(), 0700);
    setenv("NTX_SOUND_CAPTURE", (root + "/cap").c_str(), 1);

    Recorder rec;
    WAVEFORMATEX f = Pcm();
    HWAVEIN hi;
    ASSERT_EQ(waveInOpen(&hi, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer in(1600);
    waveInPrepareHeader(hi, &in.hdr, sizeof(WAVEHDR));
    waveInAddBuffer(hi, &in.hdr, sizeof(WAVEHDR));
    waveInStart(hi);
    advance(100);
    ASSERT_TRUE(rec.waitFor(1));
    // The 1600-byte buffer holds 800 samples, one for each mu-law byte of the file.
    for (size_t i = 0; i < 800; ++i) {
        int16_t s;
        std::memcpy(&s, in.data.data() + 2 * i, 2);
        ASSERT_EQ(s, ntx::mm::MuLawToLinear(mulaw[i])) << i;
    }
    waveInReset(hi);
    waveInClose(hi);

    HWAVEOUT ho;
    ASSERT_EQ(waveOutOpen(&ho, WAVE_MAPPER, &mu, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    // At one byte per sample 401 bytes last just over 50 ms, which the step of 60 covers, and an
    // odd length is still a whole number of blocks.
    Buffer out(401, 0x33);
    waveOutPrepareHeader(ho, &out.hdr, sizeof(WAVEHDR));
    waveOutWrite(ho, &out.hdr, sizeof(WAVEHDR));
    advance(60);
    // The recorder serves both devices, so the first event is the input buffer and the second this
    // one.
    ASSERT_TRUE(rec.waitFor(2));
    waveOutUnprepareHeader(ho, &out.hdr, sizeof(WAVEHDR));
    waveOutClose(ho);
    std::string file = root + "/cap/capture-" + std::to_string(GetCurrentProcessId()) + "-1.wav";
    Bytes image, fmt, data;
    ASSERT_TRUE(ntx::mm::ReadWholeFile(file, &image));
    ASSERT_TRUE(ntx::mm::ParseWaveImage(image.data(), image.size(), &fmt, &data));
    // The file keeps the format the device was opened with, here mu-law, and the bytes as they
    // were written.
    EXPECT_EQ(fmt, muFmt);
    EXPECT_EQ(data, Bytes(401, 0x33));
    // Environment variables last for the whole process and would otherwise change the devices of
    // later tests.
    unsetenv("NTX_SOUND_INPUT");
    unsetenv("NTX_SOUND_CAPTURE");
}

// On a machine with a sound card: open, play 100 ms, close, in real time.
TEST(WaveAlsa, SmokeTestOnTheSoundCard) {
    if (!ntx::mm::AlsaCardPresent(nullptr)) GTEST_SKIP() << "no sound card opens here";
    // The fixture sets this variable back to the null card before each of its own tests.
    setenv("NTX_SOUND", "alsa", 1);
    Recorder rec;
    WAVEFORMATEX f = Pcm();
    HWAVEOUT h;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, rec.cb(), rec.inst(), CALLBACK_FUNCTION), 0u);
    Buffer b(1600);
    waveOutPrepareHeader(h, &b.hdr, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutWrite(h, &b.hdr, sizeof(WAVEHDR)), 0u);
    EXPECT_TRUE(rec.waitFor(1));
    waveOutUnprepareHeader(h, &b.hdr, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(h), 0u);
}

TEST(WaveText, EveryCodeHasATextCutToTheBuffer) {
    char buf[MAXERRORLENGTH];
    for (MMRESULT c = 0; c <= MMSYSERR_LASTERROR; ++c) {
        ASSERT_EQ(waveOutGetErrorText(c, buf, sizeof buf), 0u) << c;
        EXPECT_GT(std::strlen(buf), 10u);
    }
    for (MMRESULT c = WAVERR_BASE; c <= WAVERR_LASTERROR; ++c) EXPECT_EQ(waveInGetErrorText(c, buf, sizeof buf), 0u);
    char small[6];
    // With the buffer filled beforehand, a missing terminator would show in the comparison: six
    // bytes leave room for five characters and the zero.
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(waveInGetErrorText(WAVERR_BADFORMAT, small, sizeof small), 0u);
    EXPECT_STREQ(small, "The s");
    // A number outside both ranges checked above.
    EXPECT_EQ(waveOutGetErrorText(999, buf, sizeof buf), (MMRESULT)MMSYSERR_BADERRNUM);
}

}  // namespace
