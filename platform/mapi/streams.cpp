// Streams on files (OpenStreamOnFile) and on memory blocks
// (CreateStreamOnHGlobal): byte streams with the IStream calls the suite
// makes; thread-safe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mapix.h"
#include "provider.h"
#include "streambase.h"
#include "windows.h"

namespace ntx::mapi {

namespace {

// Our own marker for GetHGlobalFromStream.
const IID IID_INtxHGlobalStream = {0x4E540101, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// FILETIME counts 100 ns steps from 1601, Unix time from 1970; the added seconds bridge the two.
// For tv_sec 0 and tv_nsec 250 the result is 116444736000000000 + 2, as the division drops the
// remaining 50 ns.
FILETIME FromTimespec(const struct timespec& ts) {
    ULONGLONG v = (ULONGLONG)(ts.tv_sec + 11644473600LL) * 10000000ULL + (ULONGLONG)ts.tv_nsec / 100;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)v;
    ft.dwHighDateTime = (DWORD)(v >> 32);
    return ft;
}

// A stream over an open descriptor, which it owns from construction on. The file position lives in
// the descriptor, so mu_ keeps a transfer made of several system calls from being mixed with
// another thread's Seek, Read or Write on this object.
class FileStream : public CoreStreamBase {
public:
    FileStream(int fd, std::string path, DWORD mode, LPALLOCATEBUFFER alloc)
        : fd_(fd), path_(std::move(path)), mode_(mode), alloc_(alloc ? alloc : MAPIAllocateBuffer) {}

    // Repeats ::read until cb bytes are in or the file ends, so a short count with S_OK means end
    // of file. With 100 bytes left and cb 4096, the first pass gives 100, the second 0, and the
    // caller gets 100. CopyTo relies on a later count of 0 to stop.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(mu_);
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::read(fd_, (BYTE*)pv + done, cb - done);
            // A signal that interrupts the call before any data moved is not an error; the same
            // range is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            done += (ULONG)n;
        }
        if (pcbRead) *pcbRead = done;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // The low two bits of mode_ hold the access kind; the other bits are share and creation
        // flags and must be masked off first.
        if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> lock(mu_);
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::write(fd_, (const BYTE*)pv + done, cb - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Bytes from earlier passes are already in the file, so the partial count is
                // reported with the error.
                if (pcbWritten) *pcbWritten = done;
                return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            done += (ULONG)n;
        }
        if (pcbWritten) *pcbWritten = done;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        // An origin outside the three known ones maps to -1 and is refused before the lock and the
        // system call.
        int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR
                   : origin == STREAM_SEEK_END ? SEEK_END : -1;
        if (whence < 0) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(mu_);
        off_t r = ::lseek(fd_, (off_t)move.QuadPart, whence);
        if (r < 0) return STG_E_INVALIDFUNCTION;
        if (pos) pos->QuadPart = (ULONGLONG)r;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if ((mode_ & 3) == STGM_READ) return STG_E_ACCESSDENIED;
        // off_t is signed; a larger value would turn negative in the cast below.
        if (size.QuadPart > (ULONGLONG)INT64_MAX) return STG_E_INVALIDPARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        // Growing leaves a gap that reads as zeros, and shrinking drops the tail. The file
        // position does not move in either case.
        return ::ftruncate(fd_, (off_t)size.QuadPart) == 0 ? S_OK : STG_E_MEDIUMFULL;
    }
    // Write hands its data to the system at once and nothing is buffered here, so there is nothing
    // to flush or to roll back.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD flags) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        struct stat sb;
        {
            // Only the descriptor needs the lock; path_ and mode_ do not change after
            // construction.
            std::lock_guard<std::mutex> lock(mu_);
            if (::fstat(fd_, &sb) != 0) return STG_E_ACCESSDENIED;
        }
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = (ULONGLONG)sb.st_size;
        st->mtime = FromTimespec(sb.st_mtim);
        st->ctime = FromTimespec(sb.st_ctim);
        st->atime = FromTimespec(sb.st_atim);
        st->grfMode = mode_;
        // The name is a separate block from the allocator given at open, or from
        // MAPIAllocateBuffer if none was given. The caller must free it, or pass STATFLAG_NONAME
        // to get none.
        if (!(flags & STATFLAG_NONAME)) {
            void* p = nullptr;
            if (FAILED(alloc_((ULONG)path_.size() + 1, &p))) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(p, path_.c_str(), path_.size() + 1);
            st->pwcsName = (LPSTR)p;
        }
        return S_OK;
    }

private:
    // Private, so the object can't live on the stack or be deleted directly: it ends through its
    // reference count, and the descriptor closes with it.
    ~FileStream() override { ::close(fd_); }
    std::mutex mu_;
    int fd_;
    std::string path_;
    DWORD mode_;
    LPALLOCATEBUFFER alloc_;
};

// A stream over a global memory block, with its own size and position. The block is locked only
// around each copy, since Resize may move it; mu_ guards the handle, size and position together.
class HGlobalStream : public CoreStreamBase {
public:
    // The present content of the block becomes the stream's content, with the position at its
    // start.
    HGlobalStream(HGLOBAL h, BOOL deleteOnRelease) : h_(h), delete_(deleteOnRelease) {
        size_ = GlobalSize(h);
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(mu_);
        // Seek and SetSize can leave the position past the end. This test makes that an empty read
        // and keeps size_ - pos_ from wrapping around. With size 10, position 8 and cb 5, the next
        // line gives 2.
        if (pos_ >= size_) return S_OK;
        ULONG n = (ULONG)std::min<ULONGLONG>(cb, size_ - pos_);
        if (n) {
            BYTE* p = (BYTE*)GlobalLock(h_);
            if (!p) return STG_E_READFAULT;
            std::memcpy(pv, p + pos_, n);
            GlobalUnlock(h_);
        }
        pos_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(mu_);
        // An empty write must return here, or with the position past the end it would grow the
        // block.
        if (cb == 0) return S_OK;
        // Writes all of cb or nothing. With size 10, position 15 and cb 5, end is 20: Resize grows
        // the block and clears bytes 10 to 19, then the data fills 15 to 19, leaving 10 to 14
        // zero.
        ULONGLONG end = pos_ + cb;
        if (end > NTX_MAPI_MAX_BLOCK) return STG_E_MEDIUMFULL;
        if (end > size_) {
            HRESULT hr = Resize(end);
            if (FAILED(hr)) return hr;
        }
        BYTE* p = (BYTE*)GlobalLock(h_);
        if (!p) return STG_E_WRITEFAULT;
        std::memcpy(p + pos_, pv, cb);
        GlobalUnlock(h_);
        pos_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Only an unknown origin gives a negative base. A target past the end is accepted and
        // allocates nothing until a Write takes place there.
        long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (long long)pos_
                       : origin == STREAM_SEEK_END ? (long long)size_ : -1;
        if (base < 0 && origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        long long target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        pos_ = (ULONGLONG)target;
        if (pos) pos->QuadPart = pos_;
        return S_OK;
    }
    // Leaves the position alone, so after a shrink it may lie past the end, where Read returns no
    // bytes.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > NTX_MAPI_MAX_BLOCK) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(mu_);
        return Resize(size.QuadPart);
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        std::lock_guard<std::mutex> lock(mu_);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = size_;
        st->grfMode = STGM_READWRITE;
        return S_OK;
    }
    // Gives the handle of this moment. A later Write or SetSize may replace it through Resize, so
    // callers should ask again after changing the size.
    HGLOBAL Handle() {
        std::lock_guard<std::mutex> lock(mu_);
        return h_;
    }

protected:
    // The pointer must leave as an IStream*, because GetHGlobalFromStream casts the void* back to
    // IStream* before going down to this class.
    void* ExtraInterface(REFIID riid) override { return IsEqualIID(riid, IID_INtxHGlobalStream) ? static_cast<IStream*>(this) : nullptr; }

private:
    ~HGlobalStream() override {
        if (delete_) GlobalFree(h_);
    }
    // The block always has exactly the stream's size; new bytes are zero.
    HRESULT Resize(ULONGLONG size) {
        // Callers other than the constructor hold mu_. On failure h_ and size_ keep their old
        // values, so the stream still works with its former content.
        HGLOBAL h = GlobalReAlloc(h_, (SIZE_T)size, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!h) return STG_E_MEDIUMFULL;
        h_ = h;
        // Only growth has new bytes: from 10 to 16 this clears bytes 10 to 15.
        if (size > size_) {
            BYTE* p = (BYTE*)GlobalLock(h_);
            if (p) {
                std::memset(p + size_, 0, (size_t)(size - size_));
                GlobalUnlock(h_);
            }
        }
        size_ = size;
        return S_OK;
    }
    std::mutex mu_;
    HGLOBAL h_;
    BOOL delete_;
    ULONGLONG size_ = 0;
    ULONGLONG pos_ = 0;
};

}  // namespace

}  // namespace ntx::mapi

using namespace ntx::mapi;

// Opens a named file, or with SOF_UNIQUEFILENAME treats the name as a folder and creates a new
// file in it. On success the stream owns the descriptor; on every failure *lppStream stays null.
HRESULT OpenStreamOnFile(LPALLOCATEBUFFER lpAllocateBuffer, LPFREEBUFFER, ULONG ulFlags, LPSTR lpszFileName,
                         LPSTR lpszPrefix, LPSTREAM* lppStream) {
    if (!lppStream) return MAPI_E_INVALID_PARAMETER;
    *lppStream = nullptr;
    if (!lpszFileName || !*lpszFileName || std::strlen(lpszFileName) > 4096) return MAPI_E_INVALID_PARAMETER;
    ULONG known = 3 | STGM_SHARE_EXCLUSIVE | STGM_SHARE_DENY_NONE | STGM_SHARE_DENY_READ | STGM_SHARE_DENY_WRITE |
                  STGM_CREATE | STGM_TRANSACTED | STGM_DELETEONRELEASE | SOF_UNIQUEFILENAME;
    // Unknown bits are refused rather than ignored, before the file system is touched.
    if (ulFlags & ~known) return MAPI_E_UNKNOWN_FLAGS;
    ULONG access = ulFlags & 3;
    if (access == 3) return MAPI_E_INVALID_PARAMETER;
    std::string path = lpszFileName;
    int fd;
    if (ulFlags & SOF_UNIQUEFILENAME) {
        // A new file of a unique name in the given folder.
        std::string prefix = lpszPrefix ? std::string(lpszPrefix).substr(0, 16) : "SOF";
        // A slash in the prefix would make the template name another folder; "a/b" becomes "a_b".
        for (char& c : prefix)
            if (c == '/' || (unsigned char)c < 0x20) c = '_';
        std::string tmpl = path + "/" + prefix + "XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // mkstemp replaces the six X characters in the buffer itself, so it needs a writable,
        // terminated copy. The final name is read back from there for Stat.
        fd = ::mkstemp(buf.data());
        if (fd < 0) return errno == ENOENT ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS;
        path = buf.data();
        ::fchmod(fd, 0600);
        // mkstemp opens for reading and writing; the recorded mode must say so whatever the caller
        // passed, or Write would refuse.
        access = STGM_READWRITE;
    } else {
        int oflags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
        if (ulFlags & STGM_CREATE) {
            if (access == STGM_READ) return MAPI_E_INVALID_PARAMETER;
            // An existing file is emptied. O_NOFOLLOW makes a symbolic link as the last path
            // component fail with ELOOP, so creating or writing doesn't reach through it; plain
            // reading does follow links.
            oflags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
        } else if (access != STGM_READ) {
            oflags |= O_NOFOLLOW;
        }
        fd = ::open(path.c_str(), oflags, 0600);
        if (fd < 0) {
            if (errno == ENOENT) return MAPI_E_NOT_FOUND;
            if (errno == ELOOP) {
                Log("OpenStreamOnFile: refused a symbolic link: " + path.substr(0, 256));
                return MAPI_E_NO_ACCESS;
            }
            return errno == ENOMEM ? MAPI_E_NOT_ENOUGH_MEMORY : MAPI_E_NO_ACCESS;
        }
        struct stat st;
        // open succeeds on a directory in read mode, for instance, so the type is checked on the
        // descriptor itself, which can't be swapped as a path could.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return MAPI_E_NO_ACCESS;
        }
    }
    auto* s = new (std::nothrow) FileStream(fd, path, access | (ulFlags & ~3u & ~SOF_UNIQUEFILENAME), lpAllocateBuffer);
    // No stream took ownership, so the descriptor must be closed here.
    if (!s) {
        ::close(fd);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *lppStream = s;
    return S_OK;
}

// Wraps the caller's block, or a new empty one if hGlobal is null. With fDeleteOnRelease false the
// block outlives the stream, and its handle should be fetched with GetHGlobalFromStream because
// growth may have changed it.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    HGLOBAL h = hGlobal;
    if (!h) {
        h = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!h) return E_OUTOFMEMORY;
    }
    auto* s = new (std::nothrow) HGlobalStream(h, fDeleteOnRelease);
    if (!s) {
        // Only a block allocated here is freed; the caller's block stays the caller's when this
        // fails.
        if (!hGlobal) GlobalFree(h);
        return E_OUTOFMEMORY;
    }
    *ppstm = s;
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!phglobal) return E_INVALIDARG;
    *phglobal = nullptr;
    if (!pstm) return E_INVALIDARG;
    void* p = nullptr;
    // Streams that don't answer to the private interface ID are refused, which is what makes the
    // downcast below valid.
    if (FAILED(pstm->QueryInterface(IID_INtxHGlobalStream, &p)) || !p) return E_INVALIDARG;
    auto* s = static_cast<HGlobalStream*>(static_cast<IStream*>(p));
    *phglobal = s->Handle();
    // Returns the reference taken by QueryInterface. The handle carries no reference, so a stream
    // that frees its block must be kept alive while the handle is in use.
    s->Release();
    return S_OK;
}
