// The live-audio player on the null sound card under the manual clock.
#include "RealTimeSound.h"

#include <gtest/gtest.h>
#include <mmsystem.h>
#include <ntx_kernel_ext.h>
#include <ntx_mm_test.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ntx::mm::test::NullSound;

// Bytes that never repeat within a block, so a shifted copy differs.
Bytes Block(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
    return b;
}

// A player whose test can hold its lock and that records each buffer it fills.
class Player : public CRealTimeSound {
public:
    using CRealTimeSound::m_lock;
    void OnWaveOutData(CWaveOutDevice* d, BYTE* pb, DWORD cap, DWORD* pcb) override {
        CRealTimeSound::OnWaveOutData(d, pb, cap, pcb);
        std::lock_guard<std::mutex> lock(mu);
        filled.push_back(*pcb);
        capacities.push_back(cap);
    }
    std::vector<DWORD> Filled() {
        std::lock_guard<std::mutex> lock(mu);
        return filled;
    }
    std::vector<DWORD> Capacities() {
        std::lock_guard<std::mutex> lock(mu);
        return capacities;
    }

private:
    std::mutex mu;
    std::vector<DWORD> filled, capacities;
};

class RealTimeSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        NtxClockInstall(NTX_CLOCK_MANUAL);
    }
    void SetUp() override { NullSound::reset(); }
    void TearDown() override { NullSound::reset(); }

    static bool PumpUntil(const std::function<bool()>& pred, ULONGLONG stepMs = 100, int maxSteps = 3000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (pred()) return true;
            NtxClockAdvance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
    static Bytes Played() {
        auto caps = NullSound::captured();
        return caps.empty() ? Bytes() : caps.back().bytes;
    }
};

TEST_F(RealTimeSoundTest, BlocksThatCameTogetherFillOneBufferAndALargeBlockIsSplit) {
    Player player;
    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    const Bytes a = Block(10000, 1), b = Block(10000, 2), c = Block(10000, 3), big = Block(40000, 4);
    {
        // The worker, woken by the first block, waits for the lock until all
        // three are queued.
        CSingleLock hold(&player.m_lock, TRUE);
        ASSERT_TRUE(player.Write(1, a.data(), (ULONG)a.size()));
        ASSERT_TRUE(player.Write(1, b.data(), (ULONG)b.size()));
        ASSERT_TRUE(player.Write(1, c.data(), (ULONG)c.size()));
    }
    ASSERT_TRUE(PumpUntil([&] { return player.Filled().size() >= 1; }, 0));
    ASSERT_TRUE(player.Write(1, big.data(), (ULONG)big.size()));
    ASSERT_TRUE(PumpUntil([&] { return player.Filled().size() >= 3; }));
    const std::vector<DWORD> filled = player.Filled();
    EXPECT_EQ((std::vector<DWORD>{30000, 32000, 8000}), std::vector<DWORD>(filled.begin(), filled.begin() + 3));
    for (DWORD cap : player.Capacities()) EXPECT_EQ(32000u, cap);

    Bytes all = a;
    for (const Bytes* p : {&b, &c, &big}) all.insert(all.end(), p->begin(), p->end());
    ASSERT_TRUE(PumpUntil([&] { return Played().size() >= all.size(); }));
    EXPECT_TRUE(Played() == all);
    EXPECT_EQ(0u, player.GetQueuedBytes());

    // With nothing more coming the player stays open, silent; Close returns
    // while the worker waits for data.
    EXPECT_TRUE(player.IsOpen());
    player.Close(1);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(-1, player.GetChannel());
}

TEST_F(RealTimeSoundTest, WritesThatAreRefusedQueueNothing) {
    Player player;
    const Bytes blk = Block(1000, 9);
    EXPECT_FALSE(player.Write(1, blk.data(), (ULONG)blk.size())) << "closed";
    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    CSingleLock hold(&player.m_lock, TRUE);  // nothing is taken by the worker
    const Bytes huge = Block(CRealTimeSound::MAX_BLOCK_BYTES + 1, 1);
    struct Case {
        const char* what;
        int channel;
        const BYTE* pb;
        ULONG cb;
    } cases[] = {
        {"empty block", 1, blk.data(), 0},
        {"other channel", 2, blk.data(), (ULONG)blk.size()},
        {"no bytes", 1, nullptr, 10},
        {"block beyond the bound", 1, huge.data(), (ULONG)huge.size()},
    };
    for (const auto& c : cases) EXPECT_FALSE(player.Write(c.channel, c.pb, c.cb)) << c.what;
    EXPECT_EQ(0u, player.GetQueuedBytes());

    // The queue holds at most its bound; the block that would pass it is dropped.
    const Bytes full = Block(CRealTimeSound::MAX_BLOCK_BYTES, 5);
    ULONG queued = 0;
    while (queued + full.size() <= CRealTimeSound::MAX_QUEUED_BYTES) {
        ASSERT_TRUE(player.Write(1, full.data(), (ULONG)full.size()));
        queued += (ULONG)full.size();
    }
    EXPECT_FALSE(player.Write(1, full.data(), (ULONG)full.size()));
    EXPECT_EQ(queued, player.GetQueuedBytes());
    hold.Unlock();
    player.Close(1);
    EXPECT_EQ(0u, player.GetQueuedBytes());
}

TEST_F(RealTimeSoundTest, OpenWhileOpenAndCloseOfAnotherChannelChangeNothing) {
    Player player;
    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    EXPECT_FALSE(player.Open(1, WAVE_MAPPER));
    EXPECT_FALSE(player.Open(2, WAVE_MAPPER));
    EXPECT_EQ(1u, NullSound::captured().size()) << "one device only";
    player.Close(2);
    EXPECT_EQ(1, player.GetChannel());
    const Bytes blk = Block(2000, 3);
    EXPECT_TRUE(player.Write(1, blk.data(), (ULONG)blk.size()));
    player.Close(1);
    EXPECT_FALSE(player.IsOpen());
}

TEST_F(RealTimeSoundTest, APlayerOpenedAgainPlaysNewBlocksOnly) {
    Player player;
    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    // Both device buffers taken, the clock standing: the next block stays queued.
    const Bytes first = Block(64000, 1), old = Block(6000, 2);
    ASSERT_TRUE(player.Write(1, first.data(), (ULONG)first.size()));
    ASSERT_TRUE(PumpUntil([&] { return player.Filled().size() >= 2; }, 0));
    ASSERT_TRUE(player.Write(1, old.data(), (ULONG)old.size()));
    EXPECT_EQ(old.size(), player.GetQueuedBytes());
    player.Close(1);  // the queued block goes with the close
    EXPECT_EQ(0u, player.GetQueuedBytes());

    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    // The closing signal is not taken for data: the worker keeps waiting
    // and plays what comes now.
    const Bytes fresh = Block(4000, 7);
    ASSERT_TRUE(player.Write(1, fresh.data(), (ULONG)fresh.size()));
    ASSERT_TRUE(PumpUntil([&] { return Played().size() >= fresh.size(); }));
    EXPECT_TRUE(Played() == fresh);
    player.Close(1);
}

TEST_F(RealTimeSoundTest, BlocksWrittenWhileThePlayerClosesAreNotLeftQueued) {
    CRealTimeSound player;
    ASSERT_TRUE(player.Open(1, WAVE_MAPPER));
    const Bytes blk = Block(320, 6);
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            while (!stop) accepted += player.Write(1, blk.data(), (ULONG)blk.size()) ? 1 : 0;
        });
    for (int i = 0; i < 100000 && accepted < 50; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_GE(accepted.load(), 50) << "the writers got blocks in";
    for (int round = 0; round < 20; ++round) {
        player.Close(1);
        // The writers go on: none of their blocks may stay behind a close.
        EXPECT_EQ(0u, player.GetQueuedBytes()) << round;
        if (!player.Open(1, WAVE_MAPPER)) {
            ADD_FAILURE() << "open again " << round;
            break;
        }
    }
    stop = true;
    for (auto& t : writers) t.join();
    player.Close(1);
    EXPECT_EQ(0u, player.GetQueuedBytes());
}

TEST_F(RealTimeSoundTest, ADeviceThatDoesNotOpenLeavesThePlayerClosed) {
    Player player;
    NullSound::failNextOpen(MMSYSERR_ALLOCATED);
    EXPECT_FALSE(player.Open(1, WAVE_MAPPER));
    EXPECT_FALSE(player.IsOpen());
    const Bytes blk = Block(100, 1);
    EXPECT_FALSE(player.Write(1, blk.data(), (ULONG)blk.size()));
    EXPECT_TRUE(player.Open(1, WAVE_MAPPER)) << "a later open works";
    player.Close(1);
}

TEST_F(RealTimeSoundTest, APlayerDestroyedOpenStopsItsWorker) {
    // The plain class: a test subclass's members would go before the base
    // stops the worker.
    auto* player = new CRealTimeSound;
    ASSERT_TRUE(player->Open(1, WAVE_MAPPER));
    const Bytes blk = Block(3000, 2);
    ASSERT_TRUE(player->Write(1, blk.data(), (ULONG)blk.size()));
    delete player;  // no worker may call into the freed object (ASan)
}

}  // namespace
