// PlaySound on the null card: resources, aliases, files, restarts and stops.
#include "mmsystem.h"

#include "ntx_kernel_ext.h"
#include "ntx_mm_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using ntx::mm::test::NullSound;
using Bytes = std::vector<uint8_t>;

// Plays sounds through PlaySound on a null card that records what it was given, while a manually
// driven clock decides when playback moves on. The fixture selects that card, installs the clock
// and clears the record before each test, and stops whatever still plays afterwards. A test starts
// a sound, waits in real time for the card to be opened, advances the clock and then looks at the
// captured bytes. Advancing before the open would move time while nothing is playing.
Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// NTX_SOURCE_DIR has to be set, since a std::string cannot be built from a null pointer.
std::string Fixture() { return std::string(getenv("NTX_SOURCE_DIR")) + "/platform/mm/tests/ring_test.wav"; }

// The data chunk of the fixture: 1600 samples after a 44-byte header.
Bytes FixtureData() {
    Bytes all = ReadAll(Fixture());
    return Bytes(all.begin() + 44, all.end());
}

class PlaySoundTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("NTX_SOUND", "null", 1);
        NtxClockInstall(NTX_CLOCK_MANUAL);
        NullSound::reset();
    }
    void TearDown() override { PlaySound(nullptr, nullptr, 0); }
    // Moves the clock once the driver thread waits for its buffer.
    void advance(ULONGLONG ms) {
        NtxClockWaitSleepers(1, 2000);
        NtxClockAdvance(ms);
    }
    // Waits (real time) until `n` opens have captured something complete.
    bool waitCaptured(size_t index, size_t bytes) {
        for (int i = 0; i < 500; ++i) {
            auto c = NullSound::captured();
            if (c.size() > index && c[index].bytes.size() >= bytes) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // An open is listed at once, with no bytes until a buffer completes, so this returns while the
    // sound is still playing.
    bool waitOpens(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (NullSound::captured().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(PlaySoundTest, ResourceSoundPlaysOnTheMapperAndEachCallRestartsIt) {
    ASSERT_TRUE(PlaySound("RingIn", nullptr, SND_RESOURCE | SND_ASYNC));
    ASSERT_TRUE(waitOpens(1));
    advance(100);  // half of it, then the ring comes again
    ASSERT_TRUE(PlaySound("RingIn", nullptr, SND_RESOURCE | SND_ASYNC));
    ASSERT_TRUE(waitOpens(2));
    // With SND_NOSTOP the call gives way to the sound still playing; the count of two opens below
    // confirms that it started nothing.
    EXPECT_FALSE(PlaySound("RingIn", nullptr, SND_RESOURCE | SND_ASYNC | SND_NOSTOP));
    advance(200);
    ASSERT_TRUE(waitCaptured(1, 3200));
    auto c = NullSound::captured();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].bytes.empty());  // stopped before its end
    EXPECT_TRUE(c[1].mapper);
    EXPECT_EQ(c[1].bytes, FixtureData());
    EXPECT_FALSE(PlaySound("NoSuchSound", nullptr, SND_RESOURCE | SND_ASYNC));
}

TEST_F(PlaySoundTest, NullStopsTheSound) {
    ASSERT_TRUE(PlaySound(Fixture().c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    ASSERT_TRUE(waitOpens(1));
    EXPECT_TRUE(PlaySound(nullptr, nullptr, 0));
    // Far beyond the 200 ms the sound lasts, so an unstopped sound would have delivered its bytes.
    advance(1000);
    EXPECT_TRUE(NullSound::captured()[0].bytes.empty());
}

TEST_F(PlaySoundTest, AliasFromTheUserSchemeAndMissingAliases) {
    EXPECT_FALSE(PlaySound("SystemStart", nullptr, SND_ALIAS | SND_ASYNC));
    HKEY hk;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current", 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &hk, nullptr),
              0);
    std::string path = Fixture();
    // A null value name writes the key's default value, and the size includes the terminating
    // zero.
    ASSERT_EQ(RegSetValueEx(hk, nullptr, 0, REG_SZ, (const BYTE*)path.c_str(), (DWORD)path.size() + 1), 0);
    RegCloseKey(hk);
    EXPECT_FALSE(PlaySound("SystemExit", nullptr, SND_ALIAS | SND_ASYNC));
    EXPECT_TRUE(NullSound::captured().empty());  // nothing played for the missing ones
    ASSERT_TRUE(PlaySound("SystemStart", nullptr, SND_ALIAS | SND_ASYNC));
    ASSERT_TRUE(waitOpens(1));
    advance(200);
    ASSERT_TRUE(waitCaptured(0, 3200));
}

TEST_F(PlaySoundTest, SynchronousReturnsWhenTheSoundHasPlayed) {
    BOOL result = FALSE;
    // The synchronous call blocks until the clock moves, and this thread moves it, so the call
    // needs a thread of its own. The result is read only after the join.
    std::thread caller([&] { result = PlaySound(Fixture().c_str(), nullptr, SND_FILENAME | SND_SYNC); });
    ASSERT_TRUE(waitOpens(1));
    advance(200);
    caller.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(NullSound::captured()[0].bytes.size(), 3200u);
}

TEST_F(PlaySoundTest, MalformedImagesPlayNothing) {
    Bytes good = ReadAll(Fixture());
    std::string dir = getenv("NTX_ROOT");
    struct Case {
        const char* name;
        Bytes image;
    };
    // The fmt body occupies bytes 20 to 35: 30 bytes cut it short, and 36 end right after it.
    Bytes truncated(good.begin(), good.begin() + 30);
    Bytes noData(good.begin(), good.begin() + 36);
    // 0x1c is 28, the 36 bytes less the 8-byte header, so this image is consistent and lacks only
    // its data.
    std::memcpy(noData.data() + 4, "\x1c\0\0\0", 4);
    Bytes badFormat = good;
    badFormat[32] = 0;  // nBlockAlign 0
    badFormat[33] = 0;
    Bytes hugeFmt = good;
    std::memcpy(hugeFmt.data() + 16, "\xff\xff\xff\x7f", 4);
    for (const Case& c : {Case{"truncated", truncated}, Case{"no data", noData}, Case{"bad format", badFormat},
                          Case{"fmt size 0x7FFFFFFF", hugeFmt}}) {
        std::string path = dir + "/bad.wav";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // PlaySound opens it.
        std::ofstream(path, std::ios::binary).write((const char*)c.image.data(), (std::streamsize)c.image.size());
        EXPECT_FALSE(PlaySound(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC)) << c.name;
        // A memory image is as long as its RIFF header says: give it that much.
        uint32_t riff;
        std::memcpy(&riff, c.image.data() + 4, 4);
        Bytes mem = c.image;
        // Added bytes are zero. The truncated image therefore gets a block align of 0 at offset 32
        // instead of ending early.
        mem.resize(std::max<size_t>(mem.size(), riff + 8));
        EXPECT_FALSE(PlaySound((LPCSTR)mem.data(), nullptr, SND_MEMORY | SND_ASYNC)) << c.name;
    }
    EXPECT_FALSE(PlaySound((dir + "/missing.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(NullSound::captured().empty());
    // The unmodified image is accepted the same way, so the refusals above come from the damage
    // and not from the use of memory.
    ASSERT_TRUE(PlaySound((LPCSTR)good.data(), nullptr, SND_MEMORY | SND_ASYNC));
}

}  // namespace
