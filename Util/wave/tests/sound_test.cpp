// CSound on the null card under the manual clock: images, files, conversion,
// playing, recording, appending and the advisor.
#include "Sound.h"

#include "WaveTestSupport.h"

#include <afxwin.h>
#include <msacm.h>

#include <algorithm>

namespace {

using namespace wavetest;

// Sounds under Watch post this message with wParam TRUE when their content changes and FALSE when
// playing or recording ends.
const UINT kNotify = WM_USER + 5;

// Writes the low byte first, as RIFF stores its numbers, whatever the byte order of the host.
void Put32(Bytes& b, DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
// Copies exactly four characters, so shorter ids need their trailing space, as in "fmt ".
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk with its header; `size` overrides the declared size.
Bytes Chunk(const char* id, const Bytes& body, DWORD size = 0xFFFFFFFF) {
    Bytes b;
    PutId(b, id);
    // 0xFFFFFFFF stands for "use the real size", so that one value cannot be declared as a false
    // size.
    Put32(b, size == 0xFFFFFFFF ? (DWORD)body.size() : size);
    b.insert(b.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the declared size: a body
    // of 5 bytes declares 5 and takes 8 + 5 + 1 = 14.
    if (body.size() % 2) b.push_back(0);
    return b;
}
// The declared size covers the form id and the chunks but not the 8 bytes of id and size in front,
// so a whole image is that size plus 8. Other values for form and id make images a reader must
// refuse.
Bytes Riff(const std::vector<Bytes>& chunks, const char* form = "WAVE", const char* id = "RIFF") {
    Bytes body;
    PutId(body, form);
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    PutId(b, id);
    Put32(b, (DWORD)body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// The format block as a file holds it: 16 bytes for PCM, else 18 + cbSize.
Bytes Fmt(const WAVEFORMATEX& w) {
    // Only the fixed WAVEFORMATEX part is read from w. Extra bytes announced by cbSize are filled
    // in as zeros below, never read from behind the struct.
    Bytes b((const uint8_t*)&w, (const uint8_t*)&w + sizeof(w));
    if (w.wFormatTag == WAVE_FORMAT_PCM) b.resize(16);
    else b.resize(18 + w.cbSize, 0);
    return b;
}
Bytes Wave(const WAVEFORMATEX& w, const Bytes& data) { return Riff({Chunk("fmt ", Fmt(w)), Chunk("data", data)}); }

// Only for a sound with content: an empty one reports size 0 and GetData then fails, which the
// check here would record as a test failure.
Bytes Image(CSound& s) {
    Bytes b(s.GetSize());
    EXPECT_EQ(0u, s.GetData(b.data(), (ULONG)b.size()));
    return b;
}
// Returns a copy of the bytes, so a result taken earlier can still be compared after the sound has
// changed. A sound without a buffer gives an empty vector.
Bytes Content(const CSound& s) {
    const BYTE* p = s.GetBuffer();
    return p ? Bytes(p, p + const_cast<CSound&>(s).GetDataSize()) : Bytes();
}
// Compares formats by their full size, extra codec bytes included. No format gives an empty
// vector.
Bytes FormatBytes(const CSound& s) {
    const WAVEFORMATEX* p = s.GetFormat();
    return p ? Bytes((const BYTE*)p, (const BYTE*)p + CSound::FormatSize(p)) : Bytes();
}

LRESULT CALLBACK QuietProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// Gives each test a window that owns the notifications. Sounds post to it, and Posted and
// PumpUntilEnded take the messages out of the queue and collect them in m_posted.
class SoundTest : public NullCardTest {
protected:
    void SetUp() override {
        NullCardTest::SetUp();
        // The window belongs to the test's own thread, because PeekMessage sees only messages of
        // windows of the calling thread.
        m_wnd.m_hWnd = NtxWindowCreate(GetCurrentThreadId(), &QuietProc, nullptr);
        ASSERT_NE((HWND)NULL, m_wnd.m_hWnd);
    }
    void TearDown() override {
        NtxWindowDestroy(m_wnd.m_hWnd);
        // The handle was put into m_wnd by hand, so it is also cleared by hand; otherwise the CWnd
        // would go on naming a destroyed window.
        m_wnd.m_hWnd = NULL;
        NullCardTest::TearDown();
    }
    // The wParams posted to the owner window since the last call.
    std::vector<WPARAM> Posted() {
        MSG msg;
        while (PeekMessage(&msg, m_wnd.m_hWnd, kNotify, kNotify, PM_REMOVE)) m_posted.push_back(msg.wParam);
        std::vector<WPARAM> out;
        // The swap hands over everything collected, including what PumpUntilEnded took from the
        // queue, and leaves m_posted empty for the next call.
        out.swap(m_posted);
        return out;
    }
    // Moves the clock on until the sound announces the end of playing or
    // recording (wParam FALSE).
    bool PumpUntilEnded() {
        // The sound must be under Watch, or no FALSE ever arrives. Messages taken here stay in
        // m_posted, so an old FALSE ends a second wait at once unless Posted was called in
        // between.
        return PumpUntil([&] {
            MSG msg;
            while (PeekMessage(&msg, m_wnd.m_hWnd, kNotify, kNotify, PM_REMOVE)) m_posted.push_back(msg.wParam);
            return std::find(m_posted.begin(), m_posted.end(), (WPARAM)FALSE) != m_posted.end();
        });
    }
    // Filling a watched sound posts a TRUE of its own, so tests that check later messages call
    // Posted first to drop it.
    void Watch(CSound& s) { s.SetNotify(&m_wnd, kNotify); }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // whatever the sound then holds.
    void Fill(CSound& s, const WAVEFORMATEX& w, const Bytes& data) {
        Bytes img = Wave(w, data);
        ASSERT_EQ(0u, s.SetData(img.data(), (ULONG)img.size()));
    }

    CWnd m_wnd;
    std::vector<WPARAM> m_posted;
};

// ---------------------------------------------------------------------------
// Images.

TEST_F(SoundTest, ImageSizeAndTheBytesBehindTheImage) {
    CSound s;
    Fill(s, Pcm(), Tone(1000));
    // GetSize is an upper bound, not the exact length: one second is 16000 bytes, the image takes
    // 16056, and 15 bytes are left over. A buffer one byte under the bound is refused even though
    // the image itself would fit.
    ASSERT_EQ(16071u, s.GetSize());
    Bytes small(16070);
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, s.GetData(small.data(), (ULONG)small.size()));

    // Ten bytes of a known pattern behind the bound show whether GetData writes past it, although
    // it is told the larger size.
    Bytes img(16071 + 10, 0xCC);
    ASSERT_EQ(0u, s.GetData(img.data(), (ULONG)img.size()));
    const DWORD riffSize = img[4] | img[5] << 8 | img[6] << 16 | (DWORD)img[7] << 24;
    const size_t cbImage = riffSize + 8;
    // The 40 bytes are the RIFF header with its form (12), the fmt chunk header (8), the whole
    // fact chunk (12) and the data chunk header (8); then come 16 bytes of format and the audio.
    EXPECT_EQ(40u + 16 + 16000, cbImage);
    // Zeros up to GetSize, the caller's bytes untouched behind it.
    EXPECT_TRUE(std::all_of(img.begin() + cbImage, img.begin() + 16071, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(img.begin() + 16071, img.end(), [](uint8_t b) { return b == 0xCC; }));

    CSound empty;
    EXPECT_EQ(0u, empty.GetSize());
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, empty.GetData(img.data(), (ULONG)img.size()));
}

TEST_F(SoundTest, ImagesRoundTripInEveryFormat) {
    struct Case {
        const char* name;
        WAVEFORMATEX wfx;
        size_t bytes;
        WORD convertTo;  // 0: keep the PCM format
    } cases[] = {
        {"pcm16", Pcm(), 16000, 0},
        {"pcm8 odd length", Pcm(11025, 8), 1001, 0},
        {"stereo", Pcm(22050, 16, 2), 8820, 0},
        {"mu-law", Pcm(), 16000, WAVE_FORMAT_MULAW},
        {"gsm", Pcm(), 16000, WAVE_FORMAT_GSM610},
        {"ima", Pcm(), 16000, WAVE_FORMAT_IMA_ADPCM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSound s;
        Bytes data = Tone(10000);
        // The tone is only a source of bytes here, cut to the length of the case. The 1001 bytes
        // of the 8-bit case make the data chunk need a pad byte.
        data.resize(c.bytes);
        Fill(s, c.wfx, data);
        if (c.convertTo) {
            ASSERT_TRUE(s.ConvertTo(c.convertTo));
        }
        ASSERT_EQ(c.convertTo ? c.convertTo : WAVE_FORMAT_PCM, s.GetFormat()->wFormatTag);

        Bytes img = Image(s);
        const size_t cbFmt = CSound::FormatSize(s.GetFormat());
        const size_t cbMin = 40 + cbFmt + s.GetDataSize();
        const DWORD riffSize = img[4] | img[5] << 8 | img[6] << 16 | (DWORD)img[7] << 24;
        EXPECT_GE(riffSize + 8u, cbMin);
        // The two spare bytes allow one pad byte each after an odd format block and odd data.
        EXPECT_LE(riffSize + 8u, cbMin + 2);
        // The fact chunk counts samples, also for the block codecs.
        const size_t factAt = 12 + 8 + cbFmt + (cbFmt % 2) + 8;
        DWORD fact = 0;
        std::memcpy(&fact, &img[factAt], 4);
        const WAVEFORMATEX* f = s.GetFormat();
        // For PCM and mu-law one block is one sample per channel; the block codecs need the factor
        // below. The GSM case starts from 16000 bytes, which are 8000 samples or 25 blocks of 320,
        // so the count is again 8000.
        DWORD samples = s.GetDataSize() / f->nBlockAlign;
        if (f->wFormatTag == WAVE_FORMAT_GSM610) samples *= 320;
        if (f->wFormatTag == WAVE_FORMAT_IMA_ADPCM) samples *= ((const IMAADPCMWAVEFORMAT*)f)->wSamplesPerBlock;
        EXPECT_EQ(samples, fact);

        CSound back;
        ASSERT_EQ(0u, back.SetData(img.data(), (ULONG)img.size()));
        EXPECT_TRUE(FormatBytes(back) == FormatBytes(s));
        EXPECT_TRUE(Content(back) == Content(s));
    }
}

TEST_F(SoundTest, MalformedImagesAreRefusedAndLeaveTheSoundEmpty) {
    const WAVEFORMATEX pcm = Pcm();
    const Bytes data = Tone(100);
    const Bytes good = Wave(pcm, data);
    // Everything but the format passed in is well formed, so a refusal can only come from the
    // field the case spoils.
    auto withFmt = [&](WAVEFORMATEX w) { return Riff({Chunk("fmt ", Fmt(w)), Chunk("data", data)}); };
    WAVEFORMATEX noAlign = pcm;
    noAlign.nBlockAlign = 0;
    WAVEFORMATEX noRate = pcm;
    noRate.nAvgBytesPerSec = 0;
    Bytes shortFmt = Fmt(pcm);
    // Fourteen bytes end just before wBitsPerSample.
    shortFmt.resize(14);
    // A codec format that announces 40 extra bytes but carries none.
    WAVEFORMATEX mu = MuLaw();
    // This value is copied into the last case after the table is built. The copy finds that case
    // by index 12, so a case added in front of it must move the index.
    mu.cbSize = 40;
    // Built from an unchanged mu-law format, because Fmt would otherwise append the 40 announced
    // bytes and make the block consistent.
    Bytes muShort = Fmt(MuLaw());

    struct Case {
        const char* name;
        Bytes image;
    } cases[] = {
        {"ten bytes", Bytes(good.begin(), good.begin() + 10)},
        {"cut inside fmt", Bytes(good.begin(), good.begin() + 30)},
        {"cut before data", Bytes(good.begin(), good.begin() + 12 + 8 + 16)},
        {"not RIFF", Riff({Chunk("fmt ", Fmt(pcm)), Chunk("data", data)}, "WAVE", "RIFX")},
        {"not WAVE", Riff({Chunk("fmt ", Fmt(pcm)), Chunk("data", data)}, "AVI ")},
        {"no fmt", Riff({Chunk("data", data)})},
        {"no data", Riff({Chunk("fmt ", Fmt(pcm))})},
        {"empty data", Riff({Chunk("fmt ", Fmt(pcm)), Chunk("data", {})})},
        {"fmt of 14 bytes", Riff({Chunk("fmt ", shortFmt), Chunk("data", data)})},
        {"fmt size 0x7FFFFFFF", Riff({Chunk("fmt ", Fmt(pcm), 0x7FFFFFFF), Chunk("data", data)})},
        {"block align 0", withFmt(noAlign)},
        {"bytes per second 0", withFmt(noRate)},
        {"cbSize beyond the chunk", Riff({Chunk("fmt ", muShort, 18), Chunk("data", data)})},
    };
    // The cbSize case needs the announced size inside the chunk's bytes.
    std::memcpy(&cases[12].image[12 + 8 + 16], &mu.cbSize, 2);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSound s;
        Fill(s, pcm, data);  // something to lose
        Watch(s);
        Posted();
        // A refused image does not leave the old sound in place. The sound ends up without format,
        // data or buffer, so callers that want to keep their content must load into another sound
        // first.
        EXPECT_NE(0u, s.SetData(c.image.data(), (ULONG)c.image.size()));
        EXPECT_EQ(nullptr, s.GetFormat());
        EXPECT_EQ(0u, s.GetDataSize());
        EXPECT_EQ(nullptr, s.GetBuffer());
        EXPECT_EQ(0u, s.GetSize());
        // The content changed (to nothing), and the owner hears of it.
        EXPECT_EQ(std::vector<WPARAM>{TRUE}, Posted());
    }
}

TEST_F(SoundTest, ImagesOfOtherWritersAreRead) {
    const WAVEFORMATEX pcm = Pcm();
    const Bytes data = Tone(100);
    // An odd length puts a pad byte after the LIST chunk, which the reader has to skip to find the
    // next header.
    Bytes odd(5, 7);
    struct Case {
        const char* name;
        Bytes image;
        size_t expected;
    } cases[] = {
        {"chunks before fmt", Riff({Chunk("LIST", odd), Chunk("fact", Bytes(4)), Chunk("fmt ", Fmt(pcm)), Chunk("data", data)}),
         data.size()},
        {"data before fmt", Riff({Chunk("data", data), Chunk("fmt ", Fmt(pcm))}), data.size()},
        {"18-byte PCM fmt", Riff({Chunk("fmt ", Bytes((const uint8_t*)&pcm, (const uint8_t*)&pcm + 18)), Chunk("data", data)}),
         data.size()},
        // A data size larger than the image: only the bytes that are there.
        {"lying data size", Riff({Chunk("fmt ", Fmt(pcm)), Chunk("data", data, 100000)}), data.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSound s;
        ASSERT_EQ(0u, s.SetData(c.image.data(), (ULONG)c.image.size()));
        // In the lying case 100000 bytes are declared but 100 ms of audio, 1600 bytes, are
        // present, and the sound must report 1600.
        EXPECT_EQ(c.expected, s.GetDataSize());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), s.GetBuffer()));
        EXPECT_EQ(16000u, s.GetFormat()->nAvgBytesPerSec);
    }
    CSound s;
    Fill(s, pcm, data);
    EXPECT_EQ(0u, s.SetData(nullptr, 0));  // an empty blob is an empty sound
    EXPECT_EQ(nullptr, s.GetFormat());
}

#ifdef NTX_SOUND_TEST_RESOURCES
// Compiled only where the build defines the macro. The program must then carry a wave resource
// named Greeting with 4000 data bytes at 8 kHz, or the checks below fail.
TEST_F(SoundTest, WaveResources) {
    CSound s;
    Watch(s);
    ASSERT_TRUE(s.LoadResource(NULL, "Greeting"));
    EXPECT_EQ(4000u, s.GetDataSize());
    EXPECT_EQ(8000u, s.GetFormat()->nSamplesPerSec);
    EXPECT_EQ(std::vector<WPARAM>{TRUE}, Posted());

    // A missing resource changes nothing.
    EXPECT_FALSE(s.LoadResource(NULL, "Missing"));
    EXPECT_EQ(4000u, s.GetDataSize());
    EXPECT_TRUE(Posted().empty());
}
#endif

TEST_F(SoundTest, FilesSaveAndLoad) {
    const std::string root = std::getenv("NTX_ROOT");
    const std::string path = root + "/greeting.wav";
    CSound s;
    Fill(s, Pcm(), Tone(700));
    // GSM has format bytes beyond the plain WAVEFORMATEX, so the comparison also shows that those
    // survive the file.
    ASSERT_TRUE(s.ConvertTo(WAVE_FORMAT_GSM610));
    ASSERT_TRUE(s.Save(path.c_str()));
    CSound back;
    ASSERT_TRUE(back.Load(path.c_str()));
    EXPECT_TRUE(FormatBytes(back) == FormatBytes(s));
    EXPECT_TRUE(Content(back) == Content(s));

    // Unlike a missing resource, a missing file empties the sound that tried to load it.
    EXPECT_FALSE(back.Load((root + "/missing.wav").c_str()));
    EXPECT_EQ(nullptr, back.GetFormat());
    CSound empty;
    // Saving an empty sound fails and leaves no file behind.
    EXPECT_FALSE(empty.Save((root + "/empty.wav").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes((root + "/empty.wav").c_str()));
}

// ---------------------------------------------------------------------------
// Content and conversion.

TEST_F(SoundTest, ConvertKeepsTheSoundWhenThereIsNothingToDoOrItFails) {
    CSound s;
    const Bytes tone = Tone(1000);
    Fill(s, Pcm(), tone);
    Watch(s);
    Posted();
    // The same address after the conversion shows that the buffer was left alone, not rebuilt with
    // equal bytes.
    const BYTE* before = s.GetBuffer();
    WAVEFORMATEX same = Pcm();
    EXPECT_TRUE(s.Convert(&same));
    EXPECT_EQ(before, s.GetBuffer());
    EXPECT_TRUE(Posted().empty());

    // No converter exists for this tag.
    WAVEFORMATEX truespeech{WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 0};
    EXPECT_FALSE(s.Convert(&truespeech));
    EXPECT_FALSE(s.ConvertTo(WAVE_FORMAT_DSPGROUP_TRUESPEECH));
    EXPECT_EQ(WAVE_FORMAT_PCM, s.GetFormat()->wFormatTag);
    EXPECT_TRUE(Content(s) == tone);
    EXPECT_TRUE(Posted().empty());

    WAVEFORMATEX mu = MuLaw();
    EXPECT_TRUE(s.Convert(&mu));
    EXPECT_EQ(WAVE_FORMAT_MULAW, s.GetFormat()->wFormatTag);
    // Mu-law takes one byte for each 16-bit sample, so 16000 bytes become 8000.
    EXPECT_EQ(8000u, s.GetDataSize());
    EXPECT_EQ(std::vector<WPARAM>{TRUE}, Posted());

    for (WORD tag : {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_GSM610})
        EXPECT_TRUE(CSound::IsFormatSupported(tag)) << tag;
    EXPECT_FALSE(CSound::IsFormatSupported(WAVE_FORMAT_DSPGROUP_TRUESPEECH));
}

TEST_F(SoundTest, AppendConvertsTakesAndCopies) {
    const Bytes tone = Tone(1000);
    CSound mu;
    Fill(mu, MuLaw(), Bytes(4000, 0xFF));
    CSound pcm;
    Fill(pcm, Pcm(), tone);
    // The target's format wins: the 16000 PCM bytes are converted to 8000 of mu-law and added.
    // Append also uses up its argument, which is why pcm is filled again before each later step.
    ASSERT_TRUE(mu.Append(&pcm));
    EXPECT_EQ(WAVE_FORMAT_MULAW, mu.GetFormat()->wFormatTag);
    EXPECT_EQ(4000u + 8000u, mu.GetDataSize());
    EXPECT_EQ(nullptr, pcm.GetFormat());
    EXPECT_EQ(0u, pcm.GetDataSize());

    // An empty sound takes the other's format.
    CSound empty;
    Fill(pcm, Pcm(), tone);
    ASSERT_TRUE(empty.Append(&pcm));
    EXPECT_EQ(WAVE_FORMAT_PCM, empty.GetFormat()->wFormatTag);
    EXPECT_TRUE(Content(empty) == tone);

    // AppendCopy leaves the other as it was; Take replaces.
    Fill(pcm, Pcm(), tone);
    ASSERT_TRUE(empty.AppendCopy(&pcm));
    EXPECT_EQ(2 * tone.size(), empty.GetDataSize());
    EXPECT_TRUE(Content(pcm) == tone);
    // Take, unlike Append, drops the target's format along with its content, so the mu-law sound
    // becomes PCM.
    ASSERT_TRUE(mu.Take(&pcm));
    EXPECT_TRUE(Content(mu) == tone);
    EXPECT_EQ(WAVE_FORMAT_PCM, mu.GetFormat()->wFormatTag);
}

TEST_F(SoundTest, FailedAppendKeepsBothSounds) {
    // A sound in a format without a converter: nothing can be appended to it.
    WAVEFORMATEX truespeech{WAVE_FORMAT_DSPGROUP_TRUESPEECH, 1, 8000, 1067, 32, 1, 0};
    const Bytes ts(3200, 0x5A);
    CSound target;
    // Loading an image needs no converter, so a sound can hold a format that it cannot convert to
    // or from. The 3200 bytes are 100 whole blocks of 32.
    Fill(target, truespeech, ts);
    const Bytes tone = Tone(500);
    CSound other;
    Fill(other, Pcm(), tone);
    Watch(target);
    Posted();
    // The conversion has to succeed before either sound is touched; otherwise a failure would lose
    // the argument's audio, which a successful Append takes away.
    EXPECT_FALSE(target.Append(&other));
    EXPECT_FALSE(target.AppendCopy(&other));
    EXPECT_TRUE(Content(target) == ts);
    EXPECT_EQ(WAVE_FORMAT_DSPGROUP_TRUESPEECH, target.GetFormat()->wFormatTag);
    EXPECT_TRUE(Content(other) == tone);
    EXPECT_EQ(WAVE_FORMAT_PCM, other.GetFormat()->wFormatTag);
    EXPECT_TRUE(Posted().empty());
}

TEST_F(SoundTest, StandardFormatsAndErase) {
    CSound s;
    Watch(s);
    for (int i = 0; i < CSound::STANDARD_FORMATS; ++i) {
        ASSERT_TRUE(s.SetStandardFormat(i));
        EXPECT_EQ(0, std::memcmp(s.GetFormat(), CSound::StandardFormat(i), CSound::FormatSize(s.GetFormat())));
        EXPECT_EQ(0u, s.GetDataSize());
    }
    // The loop ends on the last standard format, which is mu-law and therefore has the 18-byte
    // block with cbSize.
    EXPECT_EQ(WAVE_FORMAT_MULAW, s.GetFormat()->wFormatTag);
    EXPECT_EQ(18u, CSound::FormatSize(s.GetFormat()));
    EXPECT_FALSE(s.SetStandardFormat(3));
    // One message for each accepted index from 0 to 2; the refused index 3 posts nothing.
    EXPECT_EQ(3u, Posted().size());
}

// ---------------------------------------------------------------------------
// Playing and recording.

TEST_F(SoundTest, PlayOnADeviceThatRefusesPcm16PlaysAMuLawCopy) {
    // The card accepts only 8 kHz mono mu-law with 8 bits, so the PCM sound cannot be opened as it
    // is.
    NullSound::setAccepted({{WAVE_FORMAT_MULAW, 1, 8000, 8}});
    const Bytes tone = Tone(3000);
    CSound s;
    Fill(s, Pcm(), tone);
    Watch(s);
    Posted();
    ASSERT_TRUE(s.Play(0, 0));
    ASSERT_TRUE(PumpUntilEnded());
    s.Stop();
    EXPECT_FALSE(s.IsPlaying());

    // The sound is as it was, and said nothing about new content.
    EXPECT_EQ(WAVE_FORMAT_PCM, s.GetFormat()->wFormatTag);
    EXPECT_TRUE(Content(s) == tone);
    // Read straight from m_posted, where PumpUntilEnded put what it took from the queue. A single
    // FALSE means that converting for the device posted no TRUE.
    EXPECT_EQ(std::vector<WPARAM>{FALSE}, m_posted);

    auto caps = NullSound::captured();
    ASSERT_FALSE(caps.empty());
    const auto& cap = caps.back();
    ASSERT_GE(cap.format.size(), 2u);
    EXPECT_EQ(WAVE_FORMAT_MULAW, cap.format[0] | cap.format[1] << 8);
    // What the card played is the sound's own mu-law encoding.
    CSound expected;
    ASSERT_TRUE(expected.Copy(&s));
    ASSERT_TRUE(expected.ConvertTo(WAVE_FORMAT_MULAW));
    EXPECT_TRUE(cap.bytes == Content(expected));
}

TEST_F(SoundTest, PlayStartsAtTheGivenTime) {
    // Five minutes: every byte offset past 268 s overflows 32-bit products.
    const Bytes tone = Tone(300000);
    CSound s;
    Fill(s, Pcm(), tone);
    EXPECT_EQ(300000u, s.GetLength());
    const size_t before = NullSound::captured().size();
    // The start must lie before the end: a start equal to the length of 300000 ms is refused like
    // one beyond it, and no device is opened.
    EXPECT_FALSE(s.Play(0, 300000));
    EXPECT_FALSE(s.Play(0, 400000));
    EXPECT_EQ(before, NullSound::captured().size());  // nothing opened

    Watch(s);
    // At 16000 bytes per second, 296000 ms times 16000 is 4736000000, more than the 4294967295
    // that 32 bits hold, so the offset must be computed in wider arithmetic or by dividing first.
    ASSERT_TRUE(s.Play(0, 296000));
    ASSERT_TRUE(PumpUntilEnded());
    s.Stop();
    const Bytes played = LastCapture();
    // A millisecond is 16 bytes, so playing starts at byte 4736000 and the last 64000 bytes, four
    // seconds, are heard.
    const size_t from = (size_t)296000 * 16;
    EXPECT_TRUE(played == Bytes(tone.begin() + from, tone.end()));
}

TEST_F(SoundTest, RecordHoldsWhatTheCardHeard) {
    const WAVEFORMATEX pcm = Pcm();
    const Bytes input = Tone(3000);
    // The input is set before recording starts, in the same format as the first standard one that
    // Record is expected to choose.
    NullSound::setInput(&pcm, input.data(), input.size());
    CSound s;
    Watch(s);
    ASSERT_TRUE(s.Record(0));
    EXPECT_TRUE(s.IsRecording());
    ASSERT_EQ(0, std::memcmp(s.GetFormat(), CSound::StandardFormat(0), 16));
    // Both buffers are queued once capture runs; one and a half buffers of
    // clock later, Stop brings the second back part filled.
    ASSERT_TRUE(NtxClockWaitSleepers(1, 10000));
    // This is real time for the recorder's thread to run; the manual clock stands still until the
    // advance below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Three seconds are 48000 bytes: one full buffer of 32000 and half of the next. Without the
    // part-filled one the recording would end at 32000.
    NtxClockAdvance(3000);
    s.Stop();
    EXPECT_FALSE(s.IsRecording());
    EXPECT_TRUE(PumpUntilEnded());  // announced from the recorder's thread
    ASSERT_EQ(input.size(), s.GetDataSize());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), s.GetBuffer()));
}

TEST_F(SoundTest, RecordOnADeviceThatTakesNoStandardFormatFails) {
    NullSound::setAccepted({{WAVE_FORMAT_PCM, 2, 44100, 16}});
    CSound s;
    // Gives the sound something to lose: a Record that cannot open the device leaves it empty, not
    // with its old content.
    Fill(s, Pcm(), Tone(100));
    EXPECT_FALSE(s.Record(0));
    EXPECT_FALSE(s.IsRecording());
    EXPECT_EQ(nullptr, s.GetFormat());
    EXPECT_EQ(0u, s.GetDataSize());
}

// Writes down each question with its device id and answers failed opens with retry. Release only
// counts and deletes nothing, so the test owns the advisor and must keep it alive while a sound
// holds it.
struct FakeAdvisor : IWaveAdvisor {
    BOOL retry = FALSE;
    std::vector<std::string> calls;
    int releases = 0;
    BOOL OnPlayOpenFailed(UINT id) override { return Log("play failed", id), retry; }
    BOOL OnPlayOpened(UINT id) override { return Log("play opened", id), TRUE; }
    BOOL OnRecordOpenFailed(UINT id) override { return Log("record failed", id), retry; }
    BOOL OnRecordOpened(UINT id) override { return Log("record opened", id), TRUE; }
    void Release() override { ++releases; }
    // The cast to int makes WAVE_MAPPER appear as -1, so the expected texts can tell the mapper
    // from the device really opened.
    void Log(const char* what, UINT id) { calls.push_back(std::string(what) + " " + std::to_string((int)id)); }
};

TEST_F(SoundTest, AdvisorIsAskedAboutFailedOpensAndHearsTheRealDevice) {
    struct Case {
        bool record;
        BOOL retry;
        BOOL result;
        std::vector<std::string> calls;
    } cases[] = {
        {false, TRUE, TRUE, {"play failed -1", "play opened 0"}},
        {false, FALSE, FALSE, {"play failed -1"}},
        {true, TRUE, TRUE, {"record failed -1", "record opened 0"}},
        {true, FALSE, FALSE, {"record failed -1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.record ? "record" : "play") + (c.retry ? " retry" : ""));
        FakeAdvisor advisor;
        advisor.retry = c.retry;
        {
            // The inner block destroys the sound before the advisor's releases are counted.
            CSound s;
            Fill(s, Pcm(), Tone(500));
            s.SetAdvisor(&advisor);
            // Only one open fails. With retry the second attempt succeeds and reports device 0
            // instead of the mapper; without it the call returns FALSE and no "opened" follows.
            NullSound::failNextOpen(MMSYSERR_ALLOCATED);
            EXPECT_EQ(c.result, c.record ? s.Record(WAVE_MAPPER) : s.Play(WAVE_MAPPER, 0));
            EXPECT_EQ(c.calls, advisor.calls);
            s.Stop();
        }
        EXPECT_EQ(1, advisor.releases);  // the sound gave its reference back
    }
    FakeAdvisor first, second;
    CSound s;
    s.SetAdvisor(&first);
    // Setting another advisor releases the former one once, and setting none releases the current
    // one. Both advisors are declared before the sound, so they outlive it.
    s.SetAdvisor(&second);
    EXPECT_EQ(1, first.releases);
    EXPECT_EQ(0, second.releases);
    s.SetAdvisor(nullptr);
    EXPECT_EQ(1, second.releases);
}

TEST_F(SoundTest, DeviceNamesWithoutATelephonyServer) {
    CStringArray out, in;
    // With no telephony server only the null card is listed, and the returned count agrees with
    // the names added to the array.
    EXPECT_EQ(1, CSound::GetWaveOutDevices(&out));
    EXPECT_EQ(1, CSound::GetWaveInDevices(&in));
    ASSERT_EQ(1, (int)out.GetSize());
    EXPECT_STREQ("NTX Sound", out[0]);
    EXPECT_STREQ("NTX Sound", in[0]);
}

}  // namespace
