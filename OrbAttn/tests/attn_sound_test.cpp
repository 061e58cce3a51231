// The script's sound: quiet measured at either end of 16-bit PCM, the tail
// cut, and the recorder on the null card ending a recording that stays quiet
// from its start.
#include "Script.h"
#include "SmartSound.h"

#include "../../Util/wave/tests/WaveTestSupport.h"

#include <atomic>

namespace {

using namespace wavetest;

// A WAVE image of the format and data (a PCM format block of 16 bytes, any
// other of 18).
Bytes Image(const WAVEFORMATEX& wfx, const Bytes& data) {
    const DWORD cbFmt = wfx.wFormatTag == WAVE_FORMAT_PCM ? 16 : 18;
    Bytes b;
    auto put32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(4 + 8 + cbFmt + 8 + (DWORD)data.size());
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(cbFmt);
    WAVEFORMATEX f = wfx;
    f.cbSize = 0;
    b.insert(b.end(), (const uint8_t*)&f, (const uint8_t*)&f + cbFmt);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32((DWORD)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Samples16(const std::vector<int16_t>& s) {
    Bytes b(s.size() * 2);
    if (!s.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

void Fill(CSound& s, const WAVEFORMATEX& wfx, const Bytes& data) {
    const Bytes image = Image(wfx, data);
    ASSERT_EQ(0u, s.SetData(image.data(), (ULONG)image.size()));
}

TEST(SmartSoundQuiet, MeasuredFromEitherEnd) {
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        DWORD fromStart, fromEnd;  // bytes
    } cases[] = {
        {"a swing of 255 is quiet", {-100, 155, -100, 155, 0}, 10, 10},
        {"a swing of 256 is loud", {0, 100, 256, 0, 0}, 4, 4},
        {"loud at once", {-200, 200, 0, 0}, 2, 6},
        {"loud only at the end", {7, 7, 7, 7, 7, 7, -300}, 12, 2},
        {"the range grows over many samples", {0, 50, 100, 150, 200, 250, 255, 256, 0}, 14, 2},
        {"one sample", {30000}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmartSound s;
        Fill(s, Pcm(), Samples16(c.samples));
        EXPECT_EQ(c.fromStart, s.MeasureQuiet(TRUE));
        EXPECT_EQ(c.fromEnd, s.MeasureQuiet(FALSE));
    }
}

TEST(SmartSoundQuiet, NothingMeasuredOutside16BitPcm) {
    const Bytes quiet(800, 0x80);
    struct Case {
        const char* name;
        WAVEFORMATEX wfx;
    } cases[] = {{"8-bit PCM", Pcm(11025, 8)}, {"mu-law", MuLaw()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmartSound s;
        Fill(s, c.wfx, quiet);
        EXPECT_EQ(0u, s.MeasureQuiet(TRUE));
        EXPECT_EQ(0u, s.MeasureQuiet(FALSE));
    }
    CSmartSound empty;
    EXPECT_EQ(0u, empty.MeasureQuiet(TRUE));  // no format, no data
    ASSERT_TRUE(empty.SetStandardFormat(0));
    EXPECT_EQ(0u, empty.MeasureQuiet(FALSE));  // a format, no data
}

TEST(SmartSoundQuiet, CutTailAndSilenceBytesWorkInWholeBlocks) {
    struct Case {
        const char* name;
        WAVEFORMATEX wfx;
        DWORD cbData, dwCutMs, cbLeft;
    } cases[] = {
        {"4 s off 3 s leaves nothing", Pcm(), 48000, 4000, 0},
        {"1 s off 3 s", Pcm(), 48000, 1000, 32000},
        {"nothing to cut", Pcm(), 48000, 0, 48000},
        {"20 ms at 11025 Hz is 441 bytes, 440 in whole samples", Pcm(11025), 2000, 20, 1560},
        {"8-bit samples are single bytes", Pcm(11025, 8), 2000, 20, 1780},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmartSound s;
        Fill(s, c.wfx, Bytes(c.cbData, 0));
        s.CutTail(c.dwCutMs);
        EXPECT_EQ(c.cbLeft, s.GetDataSize());
    }
    const WAVEFORMATEX pcm = Pcm();
    EXPECT_EQ(64000u, CSmartSound::SilenceBytes(&pcm, 4000));
    const WAVEFORMATEX pcm11 = Pcm(11025);
    EXPECT_EQ(440u, CSmartSound::SilenceBytes(&pcm11, 20));
    EXPECT_EQ(0u, CSmartSound::SilenceBytes(NULL, 4000));
}

TEST(SmartSoundQuiet, CutTailKeepsTheRestIntact) {
    CSmartSound s;
    const Bytes tone = Tone(1000);
    Fill(s, Pcm(), tone);
    s.CutTail(250);
    ASSERT_EQ(12000u, s.GetDataSize());
    EXPECT_TRUE(std::equal(tone.begin(), tone.begin() + 12000, s.GetBuffer()));
}

// A sound that counts what the recorder hands it before the smart sound's
// own handling: what had arrived when the recording was ended.
class CCountingSound : public CSmartSound {
public:
    void OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) override {
        m_cbTotal += cbData;
        m_cbLast = cbData;
        CSmartSound::OnWaveInData(pDevice, pbData, cbData);
        if (!m_fEnded && ::WaitForSingleObject(m_pScript->m_hEvents[CScript::eeWave], 0) == WAIT_OBJECT_0) {
            m_fEnded = TRUE;
            m_cbAtEnd = m_cbTotal;
            m_cbLastAtEnd = cbData;
        }
    }
    std::atomic<DWORD> m_cbTotal{0};
    std::atomic<DWORD> m_cbLast{0};
    std::atomic<BOOL> m_fEnded{FALSE};
    DWORD m_cbAtEnd = 0;
    DWORD m_cbLastAtEnd = 0;
};

class SmartSoundRecordTest : public NullCardTest {
protected:
    void SetUp() override {
        NullCardTest::SetUp();
        script = new CScriptIn;  // never started: only its events are used
        sound.m_pScript = script;
    }
    void TearDown() override {
        sound.Stop();
        sound.m_pScript = NULL;
        delete script;
        NullCardTest::TearDown();
    }
    BOOL WaveSignalled() { return ::WaitForSingleObject(script->m_hEvents[CScript::eeWave], 0) == WAIT_OBJECT_0; }

    CScriptIn* script = nullptr;
    CCountingSound sound;
};

TEST_F(SmartSoundRecordTest, QuietFromTheStartEndsTheRecordingAndKeepsNothing) {
    ASSERT_TRUE(sound.Record(0, 4000, 256));
    ASSERT_EQ(16000u, sound.GetFormat()->nAvgBytesPerSec);
    ASSERT_TRUE(PumpUntil([&] { return sound.m_fEnded.load(); }));
    // Ended on the first block that brought the quiet to 64000 bytes.
    EXPECT_GE(sound.m_cbAtEnd, 64000u);
    EXPECT_LT(sound.m_cbAtEnd - sound.m_cbLastAtEnd, 64000u);
    EXPECT_EQ(0u, sound.GetDataSize());
    sound.Stop();
    EXPECT_EQ(0u, sound.GetDataSize());
}

TEST_F(SmartSoundRecordTest, RecordingsThatTheQuietRuleDoesNotEnd) {
    const Bytes speech = Tone(1500);
    struct Case {
        const char* name;
        Bytes input;        // 16-bit PCM at 8 kHz, silence after it
        DWORD silenceMs;
        bool eightBitCard;  // the card takes only 8-bit PCM
        // bytes kept after Stop; kAll: everything recorded
        DWORD kept;
    };
    const DWORD kAll = 0xFFFFFFFF;
    Bytes quietThenSpeech(8000 * 2 / 2, 0);  // 0.5 s quiet
    quietThenSpeech.insert(quietThenSpeech.end(), speech.begin(), speech.end());
    const Case cases[] = {
        // Once the caller has spoken a pause does not end it; the quiet tail
        // goes at the stop, the quiet start stays.
        {"quiet, then speech, then a long pause", quietThenSpeech, 4000, false, (DWORD)quietThenSpeech.size()},
        // Without a silence length the quiet never ends it, and the stop
        // cuts all of a recording that stayed quiet.
        {"no silence length", Bytes(), 0, false, 0},
        // Outside 16-bit PCM nothing is measured and nothing cut.
        {"an 8-bit card", Bytes(), 4000, true, kAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NullSound::reset();
        if (c.eightBitCard) NullSound::setAccepted({{WAVE_FORMAT_PCM, 1, 11025, 8}});
        const WAVEFORMATEX pcm = Pcm();
        if (!c.input.empty()) NullSound::setInput(&pcm, c.input.data(), c.input.size());
        ::ResetEvent(script->m_hEvents[CScript::eeWave]);
        sound.m_cbTotal = 0;
        sound.m_fEnded = FALSE;
        ASSERT_TRUE(sound.Record(0, c.silenceMs, 256));
        const DWORD cbSec = sound.GetFormat()->nAvgBytesPerSec;
        // Seven seconds of the card, well past the silence length.
        ASSERT_TRUE(PumpUntil([&] { return sound.m_cbTotal.load() >= 7 * cbSec; }));
        EXPECT_FALSE(sound.m_fEnded.load());
        EXPECT_FALSE(WaveSignalled());
        const DWORD cbBefore = sound.GetDataSize();
        sound.Stop();
        if (c.kept == kAll) {
            EXPECT_EQ(cbBefore, sound.GetDataSize());
            EXPECT_GE(sound.GetDataSize(), 7 * cbSec);
        } else {
            // The tone's last samples may swing less than the threshold.
            EXPECT_LE(sound.GetDataSize(), c.kept);
            EXPECT_GE(sound.GetDataSize() + 8, c.kept);
        }
    }
}

TEST_F(SmartSoundRecordTest, PlayingHandsTheSoundToTheScriptAndReportsItsEnd) {
    Fill(sound, Pcm(), Tone(500));
    const Bytes before(sound.GetBuffer(), sound.GetBuffer() + sound.GetDataSize());
    ASSERT_TRUE(sound.Play(0));
    ASSERT_TRUE(PumpUntil([&] { return WaveSignalled(); }));
    sound.Stop();
    // A played queue keeps all of itself, quiet end included.
    EXPECT_TRUE(Bytes(sound.GetBuffer(), sound.GetBuffer() + sound.GetDataSize()) == before);
    EXPECT_TRUE(LastCapture() == before);
}

}  // namespace
