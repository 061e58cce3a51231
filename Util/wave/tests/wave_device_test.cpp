// The wave engines on the null card under the manual clock.
#include "WaveDevice.h"

#include "WaveTestSupport.h"

#include <algorithm>
#include <mutex>

namespace {

using namespace wavetest;

// Runs the record and play engines against a null sound card whose clock moves only when a test
// moves it. Two clients stand at the callback end: one gathers what a recorder delivers, the other
// feeds a player from a byte string and notes each request. Their callbacks and the tests' polling
// share state under the client's mutex, so the conditions handed to the wait helpers lock too.
// Each device goes through Open, Start, Stop and Close in that order, and after Stop the tests
// look at Done without waiting.
struct InClient : IWaveInNotify {
    std::mutex mu;
    Bytes data;
    std::vector<DWORD> sizes;
    bool done = false;
    bool dataAfterDone = false;
    void OnWaveInData(CWaveInDevice*, BYTE* pb, DWORD cb) override {
        std::lock_guard<std::mutex> lock(mu);
        if (done) dataAfterDone = true;
        data.insert(data.end(), pb, pb + cb);
        sizes.push_back(cb);
    }
    void OnWaveInDone(CWaveInDevice*) override {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(mu);
        return done;
    }
    size_t Buffers() {
        std::lock_guard<std::mutex> lock(mu);
        return sizes.size();
    }
};

struct OutClient : IWaveOutNotify {
    std::mutex mu;
    Bytes source;
    size_t pos = 0;
    std::vector<DWORD> capacities;
    bool done = false;
    void OnWaveOutData(CWaveOutDevice*, BYTE* pb, DWORD cbCapacity, DWORD* pcb) override {
        std::lock_guard<std::mutex> lock(mu);
        capacities.push_back(cbCapacity);
        // pos never passes the end of source, since it grows by at most what was left, so the
        // unsigned subtraction cannot wrap; at the end n is 0.
        size_t n = std::min<size_t>(cbCapacity, source.size() - pos);
        // An empty source may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (n) std::memcpy(pb, source.data() + pos, n);
        pos += n;
        *pcb = (DWORD)n;
    }
    void OnWaveOutDone(CWaveOutDevice*) override {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(mu);
        return done;
    }
};

// The size is twice the average byte rate, cut down to whole blocks: GSM gives 2 * 1625 = 3250,
// exactly 50 blocks of 65. A zero block size or a zero rate gives 0, and so does a null format.
TEST(WaveBufferSize, TwoSecondsInWholeBlocks) {
    struct Case {
        WAVEFORMATEX wfx;
        DWORD bytes;
    } cases[] = {
        {Pcm(8000, 16), 32000},
        {MuLaw(), 16000},
        {Pcm(11025, 8), 22050},
        {Pcm(44100, 16, 2), 352800},
        {{WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2}, 3250},
        // Two seconds are 2 * 1000 = 2000 bytes; whole blocks of 256 are 1792.
        {{WAVE_FORMAT_IMA_ADPCM, 1, 8000, 1000, 256, 4, 2}, 1792},
        {{WAVE_FORMAT_PCM, 1, 8000, 16000, 0, 16, 0}, 0},
        {{WAVE_FORMAT_PCM, 1, 8000, 0, 2, 16, 0}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, WaveBufferSize(&c.wfx)) << c.wfx.wFormatTag << " " << c.wfx.nAvgBytesPerSec;
    EXPECT_EQ(0u, WaveBufferSize(nullptr));
}

class WaveDeviceTest : public NullCardTest {};

TEST_F(WaveDeviceTest, PlayerPlaysTheClientsBytesInOrderAndEndsByItself) {
    WAVEFORMATEX wfx = Pcm();
    OutClient client;
    // 80000 bytes against buffers of 32000, so the requests get 32000, 32000, 16000, 0 and 0
    // bytes, the five counted below.
    client.source = Tone(5000);  // two and a half buffers
    CWaveOutDevice* pDevice = nullptr;
    ASSERT_EQ(0u, CWaveOutDevice::Open(0, &wfx, &pDevice));
    ASSERT_NE(nullptr, pDevice);
    EXPECT_EQ(32000u, pDevice->GetBufferSize());
    ASSERT_EQ(0u, pDevice->Start(&client));
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    EXPECT_EQ(0u, pDevice->Stop());
    EXPECT_EQ(0u, pDevice->Close());

    EXPECT_TRUE(LastCapture() == client.source);
    // Every request offers the whole buffer; the last two find nothing left.
    ASSERT_EQ(5u, client.capacities.size());
    for (DWORD cb : client.capacities) EXPECT_EQ(32000u, cb);
}

TEST_F(WaveDeviceTest, PlayerWithNothingToPlayEndsAtOnce) {
    WAVEFORMATEX wfx = Pcm(11025, 8);
    OutClient client;
    CWaveOutDevice* pDevice = nullptr;
    ASSERT_EQ(0u, CWaveOutDevice::Open(0, &wfx, &pDevice));
    ASSERT_EQ(0u, pDevice->Start(&client));
    // No clock movement is needed: nothing was ever queued.
    ASSERT_TRUE(WaitUntil([&] { return client.Done(); }));
    // Start asks once for each of two buffers before anything can complete; both answers are 0
    // bytes, and that alone must lead to Done.
    EXPECT_EQ(2u, client.capacities.size());
    EXPECT_EQ(0u, pDevice->Stop());
    EXPECT_EQ(0u, pDevice->Close());
    EXPECT_TRUE(LastCapture().empty());
}

TEST_F(WaveDeviceTest, StopDuringRecordingDeliversThePartBufferBeforeDone) {
    WAVEFORMATEX wfx = Pcm();
    // Ten seconds are 160000 bytes, well above the 64000 the recording must stay under, so the
    // three-iterator std::equal at the end has enough input to compare with.
    const Bytes input = Tone(10000);
    NullSound::setInput(&wfx, input.data(), input.size());
    InClient client;
    CWaveInDevice* pDevice = nullptr;
    ASSERT_EQ(0u, CWaveInDevice::Open(0, &wfx, &pDevice));
    ASSERT_EQ(0u, pDevice->Start(&client));
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));  // capture is running
    ASSERT_TRUE(PumpUntil([&] { return client.Buffers() >= 1; }));
    // 700 ms at 16000 bytes a second put about 11200 bytes into a later buffer, too few to fill
    // it. Only Stop can bring them out.
    NtxClockAdvance(700);
    EXPECT_EQ(0u, pDevice->Stop());
    // There is no wait here: Done must have been called by the time Stop returns.
    EXPECT_TRUE(client.Done());
    EXPECT_EQ(0u, pDevice->Close());

    std::lock_guard<std::mutex> lock(client.mu);
    EXPECT_FALSE(client.dataAfterDone);
    ASSERT_GE(client.sizes.size(), 2u);
    EXPECT_EQ(32000u, client.sizes[0]);
    EXPECT_GT(client.data.size(), 32000u);
    // The upper bound shows that the last buffer came back with its recorded length and not its
    // full 32000 bytes.
    EXPECT_LT(client.data.size(), 64000u);
    EXPECT_EQ(0u, client.data.size() % wfx.nBlockAlign);
    // What came back is the start of what the card heard, with no gap.
    EXPECT_TRUE(std::equal(client.data.begin(), client.data.end(), input.begin()));
}

TEST_F(WaveDeviceTest, StopReturnsWhenTheDeviceNeverCompletesABuffer) {
    NullSound::stall(true);
    WAVEFORMATEX wfx = Pcm();
    InClient in;
    CWaveInDevice* pIn = nullptr;
    ASSERT_EQ(0u, CWaveInDevice::Open(0, &wfx, &pIn));
    ASSERT_EQ(0u, pIn->Start(&in));
    OutClient out;
    out.source = Tone(3000);
    CWaveOutDevice* pOut = nullptr;
    ASSERT_EQ(0u, CWaveOutDevice::Open(0, &wfx, &pOut));
    ASSERT_EQ(0u, pOut->Start(&out));
    // Both play buffers must have been asked for before the clock moves. The 3000 ms of sound fill
    // one buffer and half of the other.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(out.mu);
        return out.capacities.size() == 2;
    }));
    // Five seconds exceed both the three seconds of sound and the two seconds of a record buffer,
    // so a card that was not stalled would have completed buffers by now.
    NtxClockAdvance(5000);
    EXPECT_EQ(0u, pIn->Stop());
    EXPECT_EQ(0u, pOut->Stop());
    EXPECT_TRUE(in.Done());
    EXPECT_TRUE(out.Done());
    EXPECT_EQ(0u, pIn->Close());
    EXPECT_EQ(0u, pOut->Close());
}

// Stop at every phase of the worker's circulation: a buffer just filled, the
// client being called, the re-queue. None may hang or leave a buffer queued
// (which would make Close fail).
TEST_F(WaveDeviceTest, RecordingStopsAtAnyMomentWithoutHanging) {
    WAVEFORMATEX wfx = Pcm(11025, 8);
    for (int i = 0; i < 30; ++i) {
        InClient client;
        CWaveInDevice* pDevice = nullptr;
        ASSERT_EQ(0u, CWaveInDevice::Open(0, &wfx, &pDevice));
        ASSERT_EQ(0u, pDevice->Start(&client));
        // Every third cycle stops with the clock untouched. The others move it 1900 to 2199 ms, on
        // both sides of the 2000 ms at which a buffer fills: cycle 1 gives 1937, cycle 8 gives
        // 2196.
        if (i % 3) NtxClockAdvance(1900 + (ULONGLONG)(i * 37) % 300);
        EXPECT_EQ(0u, pDevice->Stop());
        EXPECT_TRUE(client.Done());
        ASSERT_EQ(0u, pDevice->Close()) << "cycle " << i;
    }
}

TEST_F(WaveDeviceTest, FailedOpenLeavesNothingAndFailedCloseKeepsTheDevice) {
    EnableTrace();
    WAVEFORMATEX wfx = Pcm();
    NullSound::failNextOpen(MMSYSERR_ALLOCATED);
    // Starts as a non-null value, so the null check below proves that a failed Open writes the
    // pointer itself.
    CWaveOutDevice* pOut = reinterpret_cast<CWaveOutDevice*>(1);
    EXPECT_EQ((MMRESULT)MMSYSERR_ALLOCATED, CWaveOutDevice::Open(0, &wfx, &pOut));
    EXPECT_EQ(nullptr, pOut);
    EXPECT_NE(std::string::npos, ReadLog().find("CWaveOutDevice::Open\t"));

    WAVEFORMATEX bad = wfx;
    // With a zero block size WaveBufferSize gives 0, so there is no usable buffer length for this
    // format.
    bad.nBlockAlign = 0;
    CWaveInDevice* pIn = nullptr;
    EXPECT_EQ((MMRESULT)MMSYSERR_INVALPARAM, CWaveInDevice::Open(0, &bad, &pIn));
    EXPECT_EQ(nullptr, pIn);

    ASSERT_EQ(0u, CWaveInDevice::Open(0, &wfx, &pIn));
    // The failure covers one call only. The pointer must survive it, because the same device is
    // asked for its position and then closed for good.
    NullSound::failNextClose(MMSYSERR_ERROR);
    EXPECT_EQ((MMRESULT)MMSYSERR_ERROR, pIn->Close());
    EXPECT_NE(std::string::npos, ReadLog().find("CWaveInDevice::Close\t"));
    MMTIME mmt{};
    mmt.wType = TIME_BYTES;
    EXPECT_EQ(0u, pIn->GetPosition(&mmt));  // still open and usable
    EXPECT_EQ(0u, pIn->Close());
}

}  // namespace
