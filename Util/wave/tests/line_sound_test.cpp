// CSound on a simulated telephone line: what the caller plays is recorded,
// what the sound plays is what the caller hears, in the line's formats and
// in the codecs the suite stores.
#include "Sound.h"
#include "TapiApp.h"

#include "TapiTestClasses.h"
#include "WaveTestSupport.h"
#include "control/switchctl.h"
#include "ntx_mm_tapi.h"

#include <tapi.h>

#include <algorithm>

namespace tapiclass {
NTX_IMPLEMENT_TEST_TAPI_CLASSES()
}

namespace {

using namespace wavetest;
using tapiclass::CTestCall;
using tapiclass::CTestLine;
using tapiclass::TheSeen;
using ntx::switchctl::Switch;

std::vector<int16_t> Samples(const Bytes& pcm16) {
    std::vector<int16_t> s(pcm16.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), pcm16.data(), s.size() * 2);
    return s;
}

// The sound's content as 16-bit PCM at 8 kHz.
std::vector<int16_t> AsPcm16(CSound& s) {
    CSound copy;
    EXPECT_TRUE(copy.Copy(&s));
    WAVEFORMATEX pcm = Pcm();
    EXPECT_TRUE(copy.Convert(&pcm));
    const BYTE* p = copy.GetBuffer();
    return p ? Samples(Bytes(p, p + copy.GetDataSize())) : std::vector<int16_t>();
}

// TRUE when `needle` (a run from the middle of the audio) occurs in `hay`.
bool Holds(const std::vector<int16_t>& hay, const std::vector<int16_t>& audio) {
    if (audio.size() < 4800) return false;
    std::vector<int16_t> needle(audio.begin() + 2400, audio.begin() + 4800);
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A WAVE image of 8 kHz 16-bit PCM.
Bytes PcmImage(const Bytes& data) {
    const WAVEFORMATEX pcm = Pcm();
    Bytes b;
    auto put32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(4 + 8 + 16 + 8 + (DWORD)data.size());
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    b.insert(b.end(), (const uint8_t*)&pcm, (const uint8_t*)&pcm + 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32((DWORD)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class LineSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NTX_SOUND", "null", 1);
        NtxClockInstall(NTX_CLOCK_SCALED, 4.0);  // the line plays four times as fast
    }
    void SetUp() override {
        TheSeen().Clear();
        // The line and phone devices of the switch's two lines in the wave
        // id space: lines first, then the phone.
        ntx::mm::SetTelephonyWaveProvider(ntx::mm::MakeTelephonyWaveProvider([] {
            return std::vector<ntx::mm::TelephonyWaveDevice>{
                {"Line 1 modem", false, 0, true}, {"Line 2 modem", false, 1, true}, {"Line 1 handset", true, 0, true}};
        }));
        std::string e;
        sw = Switch::startInProcess(&e);
        ASSERT_TRUE(sw) << e;
        app = CTapiApp::QueryTapi(RUNTIME_CLASS(CTestLine), NULL, RUNTIME_CLASS(CTestCall), NULL);
        ASSERT_NE(nullptr, app);
        CLine* line = app->GetLine(0);
        ASSERT_EQ(0, line->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));
        ntx::switchctl::CallerOptions caller("5551234", "Ann Lee");
        ref = std::make_unique<ntx::switchctl::CallRef>(sw->placeInbound(0, caller));
        ASSERT_NE(0u, ref->id());
        ASSERT_TRUE(WaitUntil([&] { return (call = TheSeen().CallIn(LINECALLSTATE_OFFERING)) != nullptr; }));
        ASSERT_EQ(0, call->Answer());
        ASSERT_TRUE(WaitUntil([&] { return TheSeen().CountState(call, LINECALLSTATE_CONNECTED) == 1; }));
        waveIn = call->GetID_UINT("wave/in");
        waveOut = call->GetID_UINT("wave/out");
    }
    void TearDown() override {
        if (ref) ref->hangUp();
        ref.reset();
        if (app) app->Release();
        sw.reset();
        ntx::mm::SetTelephonyWaveProvider(nullptr);
    }
    static bool WaitUntil(const std::function<bool()>& pred, int realMs = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    std::string Path(const char* name) { return std::string(std::getenv("NTX_ROOT")) + "/" + name; }

    std::unique_ptr<Switch> sw;
    std::unique_ptr<ntx::switchctl::CallRef> ref;
    CTapiApp* app = nullptr;
    CCall* call = nullptr;
    UINT waveIn = 0, waveOut = 0;
};

TEST_F(LineSoundTest, RecordingHoldsWhatTheCallerPlays) {
    const Bytes tone = Tone(1500);
    // The caller's file, written by the sound classes themselves.
    CSound file;
    const Bytes image = PcmImage(tone);
    ASSERT_EQ(0u, file.SetData(image.data(), (ULONG)image.size()));
    ASSERT_TRUE(file.Save(Path("caller.wav").c_str()));

    CSound rec;
    ASSERT_TRUE(rec.Record(waveIn));
    ASSERT_EQ(WAVE_FORMAT_PCM, rec.GetFormat()->wFormatTag);  // the line takes 16-bit PCM
    // The capture start and the caller's play reach the server on two
    // sockets: give the first a head start so the file is not cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(ref->play(Path("caller.wav")));
    // Two buffers' worth: the whole file and the silence after it.
    ASSERT_TRUE(WaitUntil([&] { return rec.GetDataSize() >= 64000; })) << rec.GetDataSize();
    rec.Stop();
    EXPECT_TRUE(Holds(AsPcm16(rec), Samples(tone)));

    // Stored in the suite's codecs, through a file and back. The G.711 codecs
    // work sample by sample, so the stored recording holds the file's own
    // encoding; GSM keeps the length.
    for (WORD tag : {WAVE_FORMAT_MULAW, WAVE_FORMAT_ALAW, WAVE_FORMAT_GSM610}) {
        SCOPED_TRACE(tag);
        CSound stored;
        ASSERT_TRUE(stored.Copy(&rec));
        ASSERT_TRUE(stored.ConvertTo(tag));
        ASSERT_TRUE(stored.Save(Path("stored.wav").c_str()));
        CSound back;
        ASSERT_TRUE(back.Load(Path("stored.wav").c_str()));
        EXPECT_EQ(tag, back.GetFormat()->wFormatTag);
        if (tag == WAVE_FORMAT_GSM610) {
            EXPECT_NEAR((double)rec.GetLength(), (double)back.GetLength(), 40.0);
            continue;
        }
        CSound encoded;
        ASSERT_TRUE(encoded.Copy(&file));
        ASSERT_TRUE(encoded.ConvertTo(tag));
        EXPECT_TRUE(Holds(AsPcm16(back), AsPcm16(encoded)));
    }
}

TEST_F(LineSoundTest, TheCallerHearsWhatTheSoundPlays) {
    struct Case {
        const char* name;
        WORD tag;  // the sound's own format: PCM, or a codec converted to before playing
    } cases[] = {{"pcm16", WAVE_FORMAT_PCM}, {"mu-law", WAVE_FORMAT_MULAW}, {"gsm", WAVE_FORMAT_GSM610}};
    const Bytes tone = Tone(1500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSound s;
        const Bytes image = PcmImage(tone);
        ASSERT_EQ(0u, s.SetData(image.data(), (ULONG)image.size()));
        if (c.tag != WAVE_FORMAT_PCM) {
            ASSERT_TRUE(s.ConvertTo(c.tag));
        }
        const std::vector<int16_t> expected = AsPcm16(s);
        const Bytes before(s.GetBuffer(), s.GetBuffer() + s.GetDataSize());

        const std::string heard = Path((std::string("heard-") + c.name + ".wav").c_str());
        ASSERT_TRUE(ref->record(heard));
        ASSERT_TRUE(s.Play(waveOut, 0));
        ASSERT_TRUE(WaitUntil([&] { return !s.IsPlaying() || s.GetPosition() >= s.GetLength(); }));
        // Played out: give the line the rest of the last buffer, then stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.Stop();
        ASSERT_TRUE(ref->stop());
        EXPECT_TRUE(Bytes(s.GetBuffer(), s.GetBuffer() + s.GetDataSize()) == before);  // played from a copy

        CSound caller;
        ASSERT_TRUE(WaitUntil([&] { return caller.Load(heard.c_str()); }));
        EXPECT_TRUE(Holds(AsPcm16(caller), expected)) << caller.GetDataSize();
    }
}

}  // namespace
