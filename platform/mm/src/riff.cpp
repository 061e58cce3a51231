// The bounded WAVE image reader and the file writer.
#include "riff.h"

#include "codec.h"
#include "mmsystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ntx::mm {
namespace {
// Splits a WAVE image into its format block and sample data, reads whole files, and writes WAVE
// files. Both directions use the mmio chunk calls: the reader opens a memory block, finds the RIFF
// chunk and searches within it, while the writer nests chunks in a file and lets mmioAscend fill
// in their sizes. The reader hands its results over only when both chunks were found and accepted.
constexpr size_t kMaxImage = 64u << 20;
}

// Parses a RIFF WAVE image: the format (at most 18 + 64 bytes, checked) and
// the data chunk as far as it is really there.
bool ParseWaveImage(const uint8_t* bytes, size_t n, std::vector<uint8_t>* format, std::vector<uint8_t>* dataOut) {
    // 12 bytes are the RIFF id, the size and the WAVE type, the least that can match below.
    if (!bytes || n < 12 || n > kMaxImage) return false;
    // MMIOINFO takes a writable buffer, so the const input is copied. The copy outlives the
    // handle, which is closed before the function returns.
    std::vector<char> copy(bytes, bytes + n);
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = copy.data();
    info.cchBuffer = (LONG)n;
    HMMIO h = mmioOpen(nullptr, &info, MMIO_READ);
    if (!h) return false;
    bool ok = false;
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == 0) {
        ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
        if (mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) == 0 && ck.cksize >= 16 && ck.cksize <= 18 + kMaxFormatExtra) {
            // Zero-filled at full length, so a 16-byte chunk, which ends before cbSize, reads as
            // having no extra bytes.
            std::vector<uint8_t> fmt(18 + kMaxFormatExtra, 0);
            if (mmioRead(h, (HPSTR)fmt.data(), (LONG)ck.cksize) == (LONG)ck.cksize) {
                auto* wfx = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
                // PCM has no extra bytes, so whatever an 18-byte chunk stores here is ignored.
                if (wfx->wFormatTag == WAVE_FORMAT_PCM) wfx->cbSize = 0;
                Format f;
                // The block size follows from cbSize, which comes from the image; extra bytes it
                // claims must lie inside the chunk.
                if (FormatBlockSize(wfx) <= ck.cksize && ParseFormat(wfx, &f)) {
                    fmt.resize(FormatBlockSize(wfx));
                    mmioAscend(h, &ck, 0);
                    // Goes back to the first child, just after the WAVE type, so the data chunk is
                    // found even when it stands before the format. With the RIFF header at 0,
                    // dwDataOffset is 8 and the search restarts at 12.
                    mmioSeek(h, (LONG)riff.dwDataOffset + 4, SEEK_SET);
                    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
                    if (mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) == 0 && ck.cksize > 0) {
                        std::vector<uint8_t> data(ck.cksize);
                        LONG got = mmioRead(h, (HPSTR)data.data(), (LONG)ck.cksize);
                        if (got > 0) {
                            data.resize((size_t)got);
                            *format = std::move(fmt);
                            *dataOut = std::move(data);
                            ok = true;
                        }
                    }
                }
            }
        }
    }
    mmioClose(h, 0);
    return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The size is checked before the vector is sized by it.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size <= kMaxImage;
    if (ok) {
        out->resize((size_t)st.st_size);
        size_t done = 0;
        while (done < out->size()) {
            ssize_t r = ::read(fd, out->data() + done, out->size() - done);
            if (r <= 0) break;
            done += (size_t)r;
        }
        // A file that shrank after fstat gives fewer bytes than were asked for.
        out->resize(done);
    }
    ::close(fd);
    return ok;
}


bool WriteWaveFile(const std::string& path, const std::vector<uint8_t>& format, const std::vector<uint8_t>& data) {
    // mmioOpen takes a non-const name, hence the copy.
    std::string name = path;
    HMMIO h = mmioOpen(name.data(), nullptr, MMIO_CREATE | MMIO_WRITE);
    if (!h) return false;
    bool ok = true;
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    // Stays open around the other chunks. Once a step fails, ok skips the remaining ones, but the
    // handle is still closed.
    ok = ok && mmioCreateChunk(h, &riff, MMIO_CREATERIFF) == 0;
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ok = ok && mmioCreateChunk(h, &ck, 0) == 0 &&
         mmioWrite(h, (const char*)format.data(), (LONG)format.size()) == (LONG)format.size() &&
         mmioAscend(h, &ck, 0) == 0;
    Format f;
    DWORD frames = 0;
    // The count stays 0 for a format that ParseFormat rejects; the file is written all the same.
    if (ParseFormat((const WAVEFORMATEX*)format.data(), &f)) frames = (DWORD)FramesIn(f, data.size(), false);
    ck.ckid = mmioFOURCC('f', 'a', 'c', 't');
    ok = ok && mmioCreateChunk(h, &ck, 0) == 0 && mmioWrite(h, (const char*)&frames, 4) == 4 &&
         mmioAscend(h, &ck, 0) == 0;
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = ok && mmioCreateChunk(h, &ck, 0) == 0 &&
         (data.empty() || mmioWrite(h, (const char*)data.data(), (LONG)data.size()) == (LONG)data.size()) &&
         mmioAscend(h, &ck, 0) == 0;
    // Patches the outer size last, when it is known. A 16-byte format and 100 data bytes give 4 +
    // 24 + 12 + 108 = 148, for a file of 156 bytes.
    ok = ok && mmioAscend(h, &riff, 0) == 0;
    mmioClose(h, 0);
    return ok;
}

}  // namespace ntx::mm
