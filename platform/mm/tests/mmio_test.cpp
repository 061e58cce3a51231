// mmio on files and memory blocks, and the RIFF bounds.
#include "mmsystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds RIFF/WAVE images byte by byte, many of them with sizes that lie, and checks what mmio
// makes of them in memory blocks and files. The builders append chunks to a byte vector, which is
// wrapped in a RIFF header and opened as a memory block. One reader descends to the format and
// data chunks and records sizes and the first error; the malformed, round-trip and mutation tests
// share it. A writer creates images through mmio itself, and the remaining tests check block
// limits, closed handles and open errors.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)id[i]);
}
// The declared size is written as given and never checked against the body, which lets a test
// build a chunk that lies about its length. An odd body gets a zero pad byte that the declared
// size does not count; pad=false leaves it out.
void Chunk(Bytes& b, const char* id, uint32_t declared, const Bytes& body, bool pad = true) {
    PutId(b, id);
    Put32(b, declared);
    for (uint8_t c : body) b.push_back(c);
    if (pad && (body.size() & 1)) b.push_back(0);
}
Bytes PcmFmt() {
    Bytes f;
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    // Plain PCM stores only the first 16 bytes of WAVEFORMATEX, leaving out the trailing cbSize.
    f.resize(16);
    std::memcpy(f.data(), &w, 16);
    return f;
}
Bytes Riff(const Bytes& body, int64_t declaredOverride = -1) {
    Bytes b;
    PutId(b, "RIFF");
    // The RIFF size counts the form type as well as the body, hence the 4. Any negative override
    // means the true size; the 64-bit parameter leaves the full range of 32-bit sizes usable as
    // overrides.
    Put32(b, declaredOverride >= 0 ? (uint32_t)declaredOverride : (uint32_t)(body.size() + 4));
    PutId(b, "WAVE");
    for (uint8_t c : body) b.push_back(c);
    return b;
}

// Opens the vector's own storage, without a file name. Writes land in the vector, so it must
// outlive the handle and must not be resized while the handle is open.
HMMIO OpenMem(Bytes& b, DWORD flags = MMIO_READ) {
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = (char*)b.data();
    info.cchBuffer = (LONG)b.size();
    return mmioOpen(nullptr, &info, flags);
}

// What a reader of a WAVE image gets: the data chunk's size and bytes, or the
// first error on the way.
struct ReadResult {
    MMRESULT err = 0;
    DWORD fmtSize = 0;
    DWORD dataSize = 0;
    LONG dataRead = 0;
};
// Each step runs only if the one before it succeeded, so err keeps the first failure and the
// fields filled before it remain valid: an image without data still reports its fmtSize. The
// handle is closed on both outcomes.
ReadResult ReadWave(Bytes& image) {
    ReadResult r;
    HMMIO h = OpenMem(image);
    EXPECT_NE(h, nullptr);
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if ((r.err = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF)) == 0) {
        ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if ((r.err = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK)) == 0) {
            r.fmtSize = ck.cksize;
            mmioAscend(h, &ck, 0);
            // dwDataOffset points at the form type, so 4 more is the first subchunk. Searching
            // again from there finds the data chunk even when it comes before fmt.
            mmioSeek(h, riff.dwDataOffset + 4, SEEK_SET);
            ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if ((r.err = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK)) == 0) {
                r.dataSize = ck.cksize;
                // The extra byte keeps the buffer from being empty when the chunk has size 0.
                std::vector<char> buf(ck.cksize + 1);
                r.dataRead = mmioRead(h, buf.data(), (LONG)ck.cksize);
            }
        }
    }
    mmioClose(h, 0);
    return r;
}

TEST(Riff, MalformedImagesAreBoundedOrRefused) {
    const Bytes data(100, 0x11);
    struct Case {
        const char* name;
        Bytes image;
        MMRESULT err;
        DWORD fmtSize, dataSize;
    };
    Bytes good;
    Chunk(good, "fmt ", 16, PcmFmt());
    Chunk(good, "data", 100, data);

    Bytes lyingData;
    Chunk(lyingData, "fmt ", 16, PcmFmt());
    Chunk(lyingData, "data", 0xFFFFFFF0u, data);

    Bytes hugeFmt;
    Chunk(hugeFmt, "fmt ", 0x7FFFFFFF, PcmFmt());

    Bytes noData;
    Chunk(noData, "fmt ", 16, PcmFmt());

    Bytes extras;
    Chunk(extras, "fact", 4, Bytes{1, 2, 3, 4});
    Bytes list;
    PutId(list, "INFO");
    Chunk(list, "INAM", 3, Bytes{'a', 'b', 'c'});
    // The LIST body is 16 bytes: 4 for INFO, 8 for the INAM header, 3 of text and 1 pad. The
    // 5-byte cue chunk after it is padded too, so a search that ignores padding would miss fmt.
    Chunk(extras, "LIST", (uint32_t)list.size(), list);
    Chunk(extras, "cue ", 5, Bytes{9, 9, 9, 9, 9});
    Chunk(extras, "fmt ", 16, PcmFmt());
    Chunk(extras, "data", 100, data);

    Bytes oddNoPad;
    Chunk(oddNoPad, "fmt ", 16, PcmFmt());
    Chunk(oddNoPad, "data", 99, Bytes(99, 0x22), /*pad=*/false);

    Bytes truncated = Riff(good);
    // Ten bytes end in the middle of the form type.
    truncated.resize(10);
    Bytes cutInData = Riff(good);
    // The full image is 144 bytes and its data starts at 44, so cutting 40 leaves 104 - 44 = 60
    // bytes of data.
    cutInData.resize(cutInData.size() - 40);

    // Where a declared size exceeds what is there, the expected size is the clamped one. In the
    // case that cuts the data, the RIFF size covers the form type (4), the whole fmt chunk (24),
    // the data header (8) and 10 bytes of data.
    std::vector<Case> cases = {
        {"well formed", Riff(good), 0, 16, 100},
        {"data larger than the file", Riff(lyingData), 0, 16, 100},
        {"fmt size 0x7FFFFFFF", Riff(hugeFmt), MMIOERR_CHUNKNOTFOUND, 16, 0},
        {"missing data chunk", Riff(noData), MMIOERR_CHUNKNOTFOUND, 16, 0},
        {"chunks before fmt, LIST and cue", Riff(extras), 0, 16, 100},
        {"odd chunk without pad at the end", Riff(oddNoPad), 0, 16, 99},
        {"truncated header", truncated, MMIOERR_CHUNKNOTFOUND, 0, 0},
        {"cut inside data", cutInData, 0, 16, 60},
        {"RIFF size larger than the image", Riff(good, 0x7FFFFFFF), 0, 16, 100},
        {"RIFF size cutting the data", Riff(good, 4 + 24 + 8 + 10), 0, 16, 10},
        {"not WAVE", [] { Bytes b; PutId(b, "RIFX"); Put32(b, 4); PutId(b, "WAVE"); return b; }(),
         MMIOERR_CHUNKNOTFOUND, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = ReadWave(c.image);
        EXPECT_EQ(r.err, c.err);
        // After an error only the format size can be meaningful, and only if the reader got that
        // far; 0 in the table means it did not.
        if (c.err == 0) {
            EXPECT_EQ(r.fmtSize, c.fmtSize);
            EXPECT_EQ(r.dataSize, c.dataSize);
            // The clamped size is what is really there.
            EXPECT_EQ(r.dataRead, (LONG)c.dataSize);
        } else if (c.fmtSize) {
            EXPECT_EQ(r.fmtSize, c.fmtSize);  // clamped to what the parent holds
        }
    }
}

// Writes fmt, fact and data the way the sound class does.
LONG WriteImage(HMMIO h, const WAVEFORMATEX* wfx, DWORD fmtSize, const Bytes& data) {
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    EXPECT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    EXPECT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
    EXPECT_EQ(mmioWrite(h, (const char*)wfx, (LONG)fmtSize), (LONG)fmtSize);
    EXPECT_EQ(mmioAscend(h, &ck, 0), 0u);
    ck.ckid = mmioFOURCC('f', 'a', 'c', 't');
    EXPECT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
    DWORD samples = (DWORD)data.size();
    EXPECT_EQ(mmioWrite(h, (const char*)&samples, 4), 4);
    EXPECT_EQ(mmioAscend(h, &ck, 0), 0u);
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    EXPECT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
    EXPECT_EQ(mmioWrite(h, (const char*)data.data(), (LONG)data.size()), (LONG)data.size());
    EXPECT_EQ(mmioAscend(h, &ck, 0), 0u);
    EXPECT_EQ(mmioAscend(h, &riff, 0), 0u);
    return mmioSeek(h, 0, SEEK_CUR);
}

TEST(Riff, RoundTripInMemoryAndFileWithOddSizesAndExtendedFormats) {
    // A GSM-like extended format (20 bytes, odd data) and PCM (16 bytes).
    uint8_t ext[20] = {};
    // cbSize 2 announces the two bytes stored after the 18-byte structure. They hold 320, the
    // samples in a 65-byte block: 8000 / 320 * 65 gives the 1625 bytes per second.
    WAVEFORMATEX gsm{WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2};
    std::memcpy(ext, &gsm, 18);
    ext[18] = 0x40;
    ext[19] = 0x01;
    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    struct Case {
        const WAVEFORMATEX* wfx;
        DWORD fmtSize;
        size_t dataSize;
    } cases[] = {{(const WAVEFORMATEX*)ext, 20, 65 * 3}, {&pcm, 16, 16000}, {&pcm, 16, 1}};
    for (const auto& c : cases) {
        Bytes data(c.dataSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + 1);
        // The image fits in format + data + 55 bytes.
        Bytes block(c.fmtSize + c.dataSize + 55, 0xEE);
        HMMIO h = OpenMem(block, MMIO_CREATE | MMIO_WRITE);
        ASSERT_NE(h, nullptr);
        LONG end = WriteImage(h, c.wfx, c.fmtSize, data);
        mmioClose(h, 0);
        EXPECT_LE((size_t)end, block.size());
        // 40 is the RIFF header (12), the fmt header (8), the whole fact chunk (12) and the data
        // header (8). The GSM case gives 40 + 20 + 195 + 1 pad = 256.
        EXPECT_EQ(end, (LONG)(40 + c.fmtSize + (c.fmtSize & 1) + c.dataSize + (c.dataSize & 1)));
        // RIFF size is the image less its 8-byte header.
        uint32_t riffSize;
        std::memcpy(&riffSize, block.data() + 4, 4);
        EXPECT_EQ(riffSize, (uint32_t)end - 8);
        // Drops the unused 0xEE tail, so that the reader and the later comparison with the file
        // see the image alone.
        block.resize(end);
        ReadResult r = ReadWave(block);
        EXPECT_EQ(r.err, 0u);
        EXPECT_EQ(r.fmtSize, c.fmtSize);
        EXPECT_EQ(r.dataSize, c.dataSize);

        // The same through a file, read back byte for byte.
        std::string path = std::string(getenv("NTX_ROOT") ? getenv("NTX_ROOT") : "/tmp") + "/rt.wav";
        h = mmioOpen(path.data(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WriteImage(h, c.wfx, c.fmtSize, data), end);
        mmioClose(h, 0);
        h = mmioOpen(path.data(), nullptr, MMIO_READ);
        ASSERT_NE(h, nullptr);
        // Asks for ten bytes more than the image, so a file that is too long shows up as a larger
        // count.
        Bytes back(end + 10);
        EXPECT_EQ(mmioRead(h, (char*)back.data(), (LONG)back.size()), end);
        back.resize(end);
        EXPECT_EQ(back, block);
        mmioClose(h, 0);
    }
}

TEST(Mmio, FixedMemoryBlockNeverGrowsAndReadsStopAtItsEnd) {
    Bytes block(10, 0);
    HMMIO h = OpenMem(block, MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmioWrite(h, "abcdefgh", 8), 8);
    EXPECT_EQ(mmioWrite(h, "123456", 6), 2);  // what fits
    EXPECT_EQ(mmioWrite(h, "x", 1), -1);      // the rest fails
    // Reading from 4 in a block of 10 yields 6 bytes although 32 are asked for. Positions 11 and
    // -1 lie outside the block and are refused.
    EXPECT_EQ(mmioSeek(h, 4, SEEK_SET), 4);
    char buf[32];
    EXPECT_EQ(mmioRead(h, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "efgh12");
    EXPECT_EQ(mmioSeek(h, 11, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(h, -2, SEEK_END), 8);
    EXPECT_EQ(mmioClose(h, 0), 0u);
    // A closed handle must be recognised as such: a second close reports an error and a read
    // returns -1.
    EXPECT_EQ(mmioClose(h, 0), (MMRESULT)MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mmioRead(h, buf, 1), -1);
}

TEST(Mmio, OpenErrorsComeBackInTheInfo) {
    MMIOINFO info{};
    char missing[] = "/nonexistent-folder/x.wav";
    EXPECT_EQ(mmioOpen(missing, &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, (UINT)MMIOERR_FILENOTFOUND);
    char dir[] = "/";
    EXPECT_EQ(mmioOpen(dir, &info, MMIO_READ), nullptr);
    EXPECT_NE(info.wErrorRet, 0u);
    EXPECT_EQ(mmioStringToFOURCC("wave", MMIO_TOUPPER), mmioFOURCC('W', 'A', 'V', 'E'));
    // A short string is filled up with spaces to four characters.
    EXPECT_EQ(mmioStringToFOURCC("ab", 0), mmioFOURCC('a', 'b', ' ', ' '));
}

}  // namespace

namespace {

// Bounded fuzz: mutated images never make a reader leave the block or
// report a chunk larger than what is there.
TEST(Riff, MutatedImagesStayInsideTheBlock) {
    Bytes body;
    Chunk(body, "fmt ", 16, PcmFmt());
    Chunk(body, "fact", 4, Bytes{1, 0, 0, 0});
    Chunk(body, "data", 333, Bytes(333, 0x5A));
    const Bytes good = Riff(body);
    // The fixed seed makes the sequence repeat on each run, so a failing round can be reproduced.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        Bytes img = good;
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; ++e) {
            size_t at = next() % img.size();
            switch (next() % 3) {
            case 0: img[at] = (uint8_t)next(); break;
            // Keeps at least one byte, so the remainder by img.size() in the next edit never
            // divides by zero.
            case 1: img.resize(at + 1); break;
            default: img[at] = 0xFF; break;
            }
        }
        // Exact-size heap copy so that the sanitizers see any overrun.
        Bytes exact(img);
        ReadResult r = ReadWave(exact);
        // A refusal is as good as a result here. Once the reader reports success, the data size
        // must fit in the image and that many bytes must really be readable.
        if (r.err == 0) {
            ASSERT_LE((size_t)r.dataSize, exact.size());
            ASSERT_EQ(r.dataRead, (LONG)r.dataSize);
        }
    }
}

}  // namespace
