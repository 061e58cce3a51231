// mmio: buffered-looking I/O on files and memory blocks, and RIFF chunks.
// Every chunk size read is held against what its parent really holds.
#include "mmsystem.h"

#include "handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ntx::mm {
namespace {

// Serves the mmio calls over handles that stand for a regular file or a memory block, and builds
// the RIFF chunk walk on them. Reads, writes, seeks and chunk calls share the one position in
// MmioFile; files are accessed with pread and pwrite at that position, so the descriptor's own
// offset plays no part. A reader descends into the RIFF chunk, then into its children with that
// chunk as parent, and ascends to skip what is left. A writer creates a chunk, writes its body and
// ascends, which patches the real size into the header.
struct MmioFile {
    bool mem = false;
    int fd = -1;
    DWORD flags = 0;
    int64_t pos = 0;
    // Memory blocks.
    char* buf = nullptr;
    int64_t cap = 0;   // bytes of the block
    int64_t size = 0;  // bytes that hold data
    DWORD growBy = 0;  // 0: fixed
    // True only for a block from calloc in mmioOpen; a caller's block is neither freed nor
    // reallocated.
    bool owned = false;

    ~MmioFile() {
        if (fd >= 0) ::close(fd);
        if (owned) std::free(buf);
    }

    // Asked afresh on each call, so a file's growth is seen. A failed fstat counts as an empty
    // file, which makes a descent report that no chunk was found.
    int64_t end() const {
        if (mem) return size;
        struct stat st;
        if (::fstat(fd, &st) != 0) return 0;
        return (int64_t)st.st_size;
    }

    // Reads up to n bytes at the position; the count, or -1.
    int64_t read(void* out, int64_t n) {
        if (n < 0) return -1;
        if (mem) {
            // A seek may leave the position beyond size but within cap; the clamp turns that into
            // a read of 0 bytes instead of a negative count.
            int64_t avail = std::max<int64_t>(0, size - pos);
            int64_t k = std::min(n, avail);
            if (k > 0) std::memcpy(out, buf + pos, (size_t)k);
            pos += k;
            return k;
        }
        int64_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd, (char*)out + done, (size_t)(n - done), (off_t)(pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? done : -1;
            }
            if (r == 0) break;
            done += r;
        }
        pos += done;
        return done;
    }

    // Writes n bytes at the position; the count written, or -1.
    int64_t write(const void* in, int64_t n) {
        if (n < 0) return -1;
        if ((flags & MMIO_RWMODE) == MMIO_READ) return -1;
        if (mem) {
            if (pos + n > cap) {
                if (growBy > 0 && owned) {
                    // The block grows in whole steps of growBy: with cap 100, growBy 64, pos 90
                    // and n 50, need is 140 and newCap becomes 164.
                    int64_t need = pos + n;
                    int64_t newCap = cap;
                    while (newCap < need) newCap += growBy;
                    if (newCap > INT_MAX) return -1;
                    // realloc leaves the old block valid when it fails, so buf and cap change only
                    // after success.
                    char* nb = (char*)std::realloc(buf, (size_t)newCap);
                    if (!nb) return -1;
                    std::memset(nb + cap, 0, (size_t)(newCap - cap));
                    buf = nb;
                    cap = newCap;
                }
            }
            // A block that cannot grow takes what fits: with cap 100 and pos 90, a write of 50
            // stores 10 and returns 10. With no room left the result is -1, not 0.
            int64_t k = std::min(n, std::max<int64_t>(0, cap - pos));
            if (k <= 0) return -1;
            std::memcpy(buf + pos, in, (size_t)k);
            pos += k;
            // Overwriting earlier bytes does not shrink the data; size moves only when the write
            // ends beyond it.
            size = std::max(size, pos);
            return k;
        }
        int64_t done = 0;
        while (done < n) {
            ssize_t w = ::pwrite(fd, (const char*)in + done, (size_t)(n - done), (off_t)(pos + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? done : -1;
            }
            done += w;
        }
        pos += done;
        return done;
    }
};

HandleTable<MmioFile>& Table() {
    static HandleTable<MmioFile> t(0x5000);
    return t;
}

// Builds the value from little-endian bytes whatever the host's order: 10 00 00 00 in hex gives
// 16. A short read fails, but the position has then already moved over the bytes it got.
bool ReadDword(MmioFile& f, DWORD* v) {
    uint8_t b[4];
    if (f.read(b, 4) != 4) return false;
    *v = (DWORD)b[0] | (DWORD)b[1] << 8 | (DWORD)b[2] << 16 | (DWORD)b[3] << 24;
    return true;
}

// Puts the position back afterwards, so that mmioAscend can patch a header while the writer stays
// at the end of the chunk.
bool WriteDwordAt(MmioFile& f, int64_t at, DWORD v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    int64_t keep = f.pos;
    f.pos = at;
    bool ok = f.write(b, 4) == 4;
    f.pos = keep;
    return ok;
}

UINT OpenErrorFromErrno(int err) {
    switch (err) {
    case ENOENT: return MMIOERR_FILENOTFOUND;
    case ENOTDIR: return MMIOERR_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return MMIOERR_ACCESSDENIED;
    case ENOMEM: return MMIOERR_OUTOFMEMORY;
    case EMFILE:
    case ENFILE: return MMIOERR_TOOMANYOPENFILES;
    default: return MMIOERR_CANNOTOPEN;
    }
}

}  // namespace
}  // namespace ntx::mm

using namespace ntx::mm;

// Short strings are padded with spaces, so "fmt" gives 'f', 'm', 't', ' '. A null string gives
// four spaces, and characters after the fourth are ignored.
FOURCC mmioStringToFOURCC(LPCSTR sz, UINT uFlags) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; sz && i < 4 && sz[i]; ++i) {
        c[i] = sz[i];
        if ((uFlags & MMIO_TOUPPER) && c[i] >= 'a' && c[i] <= 'z') c[i] = (char)(c[i] - 'a' + 'A');
    }
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

// A null name together with FOURCC_MEM in info opens a memory block; a name opens a file. The
// reason for a failure goes to info->wErrorRet, so a caller without info learns only that the open
// failed.
HMMIO mmioOpen(LPSTR pszFileName, LPMMIOINFO info, DWORD fdwOpen) {
    auto fail = [&](UINT code) -> HMMIO {
        if (info) info->wErrorRet = code;
        return nullptr;
    };
    auto f = std::make_shared<MmioFile>();
    f->flags = fdwOpen;
    const DWORD rw = fdwOpen & MMIO_RWMODE;
    if (rw == 3) return fail(MMSYSERR_INVALFLAG);
    if (!pszFileName && info && info->fccIOProc == FOURCC_MEM) {
        f->mem = true;
        f->growBy = info->adwInfo[0];
        if (info->cchBuffer < 0) return fail(MMSYSERR_INVALPARAM);
        f->cap = info->cchBuffer;
        // A caller's buffer is used in place, not copied, and has to outlive the handle.
        if (info->pchBuffer) {
            f->buf = info->pchBuffer;
        } else {
            // The layer's own block, which may grow.
            f->buf = (char*)std::calloc(1, (size_t)std::max<int64_t>(f->cap, 1));
            if (!f->buf) return fail(MMIOERR_OUTOFMEMORY);
            f->owned = true;
        }
        // Without MMIO_CREATE the whole block counts as data to read; with it the block starts
        // empty and size follows the writes.
        f->size = (fdwOpen & MMIO_CREATE) ? 0 : f->cap;
    } else if (pszFileName) {
        if (info && info->fccIOProc != 0 && info->fccIOProc != FOURCC_DOS) return fail(MMIOERR_CANNOTOPEN);
        int oflags = O_CLOEXEC;
        oflags |= rw == MMIO_WRITE ? O_WRONLY : rw == MMIO_READWRITE ? O_RDWR : O_RDONLY;
        if (fdwOpen & MMIO_CREATE) oflags |= O_CREAT | O_TRUNC;
        int fd = ::open(pszFileName, oflags, 0666);
        if (fd < 0) return fail(OpenErrorFromErrno(errno));
        struct stat st;
        // Checked on the open descriptor, so it describes the very object that will be read. Pipes
        // and directories are refused because the code needs a size and access by offset.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(MMIOERR_INVALIDFILE);
        }
        f->fd = fd;
    } else {
        return fail(MMIOERR_CANNOTOPEN);
    }
    if (info) info->wErrorRet = 0;
    HMMIO h = ToHandle<HMMIO>(Table().insert(std::move(f)));
    if (info) info->hmmio = h;
    return h;
}

// Removing the entry drops the table's reference; the MmioFile destructor then closes the
// descriptor or frees an owned block.
MMRESULT mmioClose(HMMIO h, UINT) {
    auto f = Table().remove(h);
    if (!f) return MMSYSERR_INVALHANDLE;
    return MMSYSERR_NOERROR;
}

// Writes go straight to the file or block, so there is nothing to flush and only the handle is
// checked.
MMRESULT mmioFlush(HMMIO h, UINT) {
    return Table().find(h) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

LONG mmioRead(HMMIO h, HPSTR pch, LONG cch) {
    auto f = Table().find(h);
    if (!f || cch < 0 || (!pch && cch > 0)) return -1;
    return (LONG)f->read(pch, cch);
}

LONG mmioWrite(HMMIO h, const char* pch, LONG cch) {
    auto f = Table().find(h);
    if (!f || cch < 0 || (!pch && cch > 0)) return -1;
    // MmioFile::write reports -1 when a memory block is full, so an empty write is answered here
    // first.
    if (cch == 0) return 0;
    return (LONG)f->write(pch, cch);
}

LONG mmioSeek(HMMIO h, LONG lOffset, int iOrigin) {
    auto f = Table().find(h);
    if (!f) return -1;
    int64_t base;
    switch (iOrigin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->pos; break;
    case SEEK_END: base = f->end(); break;
    default: return -1;
    }
    int64_t np = base + (int64_t)lOffset;
    // The new position is also the LONG result, which cannot hold more than INT32_MAX.
    if (np < 0 || np > INT32_MAX) return -1;
    // A fixed block is bounded by its capacity, not by the data in it; a growable one may be left
    // beyond its end for the next write to extend.
    if (f->mem && np > f->cap && !(f->growBy && f->owned)) return -1;
    f->pos = np;
    return (LONG)np;
}

// Searches siblings forward from the current position. ck is both input and output: ckid or
// fccType says what to look for, and a match overwrites the fields.
MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT fuDescend) {
    auto f = Table().find(h);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    const int64_t fileEnd = f->end();
    int64_t limit = fileEnd;
    // A parent that claims more than the file holds is cut to the file end, so its children are
    // bounded by real bytes.
    if (parent) limit = std::min<int64_t>(fileEnd, (int64_t)parent->dwDataOffset + parent->cksize);
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;
    for (;;) {
        const int64_t at = f->pos;
        if (at < 0 || at + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
        DWORD id, size;
        if (!ReadDword(*f, &id) || !ReadDword(*f, &size)) return MMIOERR_CHUNKNOTFOUND;
        const int64_t data = at + 8;
        const int64_t room = limit - data;
        int64_t declared = (int64_t)size;
        // A chunk that declares 1000 bytes with 100 left before the limit is treated as 100 bytes
        // long, and that is the size the caller gets.
        int64_t clamped = std::min(declared, room);
        const bool container = id == FOURCC_RIFF || id == FOURCC_LIST;
        DWORD type = 0;
        if (container) {
            if (clamped < 4 || !ReadDword(*f, &type)) type = 0;
        }
        bool match;
        // Two find flags at once match no case and end in MMSYSERR_INVALFLAG; no flag takes the
        // next chunk, whatever it is.
        switch (fuDescend & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) {
        case MMIO_FINDRIFF: match = id == FOURCC_RIFF && type == wantType && clamped >= 4; break;
        case MMIO_FINDLIST: match = id == FOURCC_LIST && type == wantType && clamped >= 4; break;
        case MMIO_FINDCHUNK: match = id == wantId; break;
        case 0: match = true; break;
        default: return MMSYSERR_INVALFLAG;
        }
        if (match) {
            ck->ckid = id;
            ck->cksize = (DWORD)clamped;
            ck->fccType = container ? type : 0;
            // The offset is that of the byte after the size field. For a container this is its
            // type, so cksize includes those 4 bytes.
            ck->dwDataOffset = (DWORD)data;
            ck->dwFlags = 0;
            // Skipping the type of a container leaves the position at the header of its first
            // child.
            f->pos = data + (container ? 4 : 0);
            return MMSYSERR_NOERROR;
        }
        // Chunks start at even offsets: data at 20 with size 5 puts the next header at 26. Even an
        // empty chunk moves on by its 8 header bytes, so the loop ends.
        int64_t next = data + clamped + (clamped & 1);
        f->pos = std::min(next, limit);
        if (next >= limit) return MMIOERR_CHUNKNOTFOUND;
    }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
    auto f = Table().find(h);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    // MMIO_DIRTY marks a chunk made by mmioCreateChunk whose size is still to be settled. The
    // current position is taken as its end, so the writer must not have seeked away.
    if (ck->dwFlags & MMIO_DIRTY) {
        int64_t size = f->pos - (int64_t)ck->dwDataOffset;
        if (size < 0 || size > UINT32_MAX) return MMIOERR_CANNOTWRITE;
        if (!WriteDwordAt(*f, (int64_t)ck->dwDataOffset - 4, (DWORD)size)) return MMIOERR_CANNOTWRITE;
        ck->cksize = (DWORD)size;
        ck->dwFlags &= ~MMIO_DIRTY;
        // The pad byte comes after the size was patched and is not counted in it.
        if (size & 1) {
            char pad = 0;
            if (f->write(&pad, 1) != 1) return MMIOERR_CANNOTWRITE;
        }
        return MMSYSERR_NOERROR;
    }
    // When reading, the target comes from ck alone, so it does not matter how much of the chunk
    // was read.
    int64_t next = (int64_t)ck->dwDataOffset + ck->cksize + (ck->cksize & 1);
    f->pos = std::min(next, f->end());
    return MMSYSERR_NOERROR;
}

// Writes the header with the cksize the caller gave; mmioAscend later replaces it with the
// measured size.
MMRESULT mmioCreateChunk(HMMIO h, LPMMCKINFO ck, UINT fuCreate) {
    auto f = Table().find(h);
    if (!f) return MMSYSERR_INVALHANDLE;
    if (!ck) return MMSYSERR_INVALPARAM;
    bool container = false;
    if (fuCreate & MMIO_CREATERIFF) {
        ck->ckid = FOURCC_RIFF;
        container = true;
    } else if (fuCreate & MMIO_CREATELIST) {
        ck->ckid = FOURCC_LIST;
        container = true;
    }
    uint8_t hdr[12];
    auto put = [&](int at, DWORD v) {
        hdr[at] = (uint8_t)v;
        hdr[at + 1] = (uint8_t)(v >> 8);
        hdr[at + 2] = (uint8_t)(v >> 16);
        hdr[at + 3] = (uint8_t)(v >> 24);
    };
    put(0, ck->ckid);
    put(4, ck->cksize);
    put(8, ck->fccType);
    const int64_t at = f->pos;
    // The type is always placed in hdr but is written only for RIFF and LIST, whose headers take
    // 12 bytes.
    const int n = container ? 12 : 8;
    if (f->write(hdr, n) != n) {
        f->pos = at;
        return MMIOERR_CANNOTWRITE;
    }
    ck->dwDataOffset = (DWORD)(at + 8);
    ck->dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}
