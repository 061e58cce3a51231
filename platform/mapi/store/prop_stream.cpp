// Property streams and their spill files.
#include "prop_stream.h"

#include "store_codes.h"
#include "winbase_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ntx::mapi::store {

namespace {

// Keeps property values in memory while they are small, moves them to an unlinked temporary file
// past kSpillThreshold, and exposes them as IStream objects. CreatePropStream wraps a Spill in a
// PropStream, which reads from it directly but clones it before the first change, so the last
// committed bytes are not altered through the stream. Commit hands the current Spill to the
// callback and makes it the base that Revert returns to. PropStream guards its state with mu_,
// while the Spill methods take no lock. The temporary directory is shared by the whole process
// under g_tempMu.
std::mutex g_tempMu;
std::string g_tempDir;
pid_t g_tempPid = 0;

constexpr uint64_t kMaxValue = kMaxPropValueBytes;

}  // namespace

HRESULT PrivateTempFile(int* fd) {
    std::string dir;
    {
        std::lock_guard<std::mutex> g(g_tempMu);
        // The pid check matters after a fork: the child inherits g_tempDir but has another pid, so
        // it makes its own directory instead of using its parent's.
        if (g_tempDir.empty() || g_tempPid != ::getpid()) {
            char base[1024] = {0};
            DWORD n = GetTempPath(sizeof base, base);
            // A result of 0 means failure and one of at least sizeof base means the path did not
            // fit; both fall back to /tmp/.
            std::string b = (n > 0 && n < sizeof base) ? std::string(base, n) : std::string("/tmp/");
            if (b.empty() || b.back() != '/') b += '/';
            std::string tmpl = b + "ntxmapi-XXXXXX";
            // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards. The
            // fallback needs a fresh template for the same reason.
            if (!::mkdtemp(tmpl.data())) {
                tmpl = "/tmp/ntxmapi-XXXXXX";
                if (!::mkdtemp(tmpl.data())) return kECallFailed;
            }
            ::chmod(tmpl.c_str(), 0700);
            g_tempDir = tmpl;
            g_tempPid = ::getpid();
        }
        dir = g_tempDir;
    }
    // The name exists only until the unlink below. The open descriptor keeps the file usable, and
    // its space is freed once the last descriptor closes, even if the process dies.
    std::string tmpl = dir + "/spill-XXXXXX";
    int f = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (f < 0) return kECallFailed;
    ::unlink(tmpl.c_str());
    *fd = f;
    return kOk;
}

Spill::~Spill() {
    if (fd_ >= 0) ::close(fd_);
}

// With n of 0, data is not touched and the result is an empty Spill. A failed write, including a
// value over kMaxValue, gives a null pointer.
std::shared_ptr<Spill> Spill::FromBytes(const void* data, size_t n) {
    auto s = std::make_shared<Spill>();
    if (n && FAILED(s->Write(0, data, n))) return nullptr;
    return s;
}

// Switches from memory to file. fd_ is set only after every byte is written, so a failure leaves
// the value intact in mem_.
HRESULT Spill::toFile() {
    int f;
    HRESULT hr = PrivateTempFile(&f);
    if (FAILED(hr)) return hr;
    size_t done = 0;
    while (done < mem_.size()) {
        ssize_t w = ::pwrite(f, mem_.data() + done, mem_.size() - done, static_cast<off_t>(done));
        if (w <= 0) {
            ::close(f);
            return MAPI_E_DISK_ERROR;
        }
        done += static_cast<size_t>(w);
    }
    fd_ = f;
    // Swapping with an empty string gives the buffer back; clear() could keep its capacity
    // allocated.
    std::string().swap(mem_);
    return kOk;
}

// A negative fd_ means the bytes are in mem_. The move to a file is decided on the end of the
// write, not its length, so a small write at a far offset also triggers it.
HRESULT Spill::Write(uint64_t offset, const void* data, size_t n) {
    if (offset + n > kMaxValue) return kETooBig;
    uint64_t end = offset + n;
    if (fd_ < 0 && end > kSpillThreshold) {
        HRESULT hr = toFile();
        if (FAILED(hr)) return hr;
    }
    if (fd_ < 0) {
        // A write past the end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte value
        // give 24 bytes, with 10 to 19 zero. In a file, pwrite leaves a hole that reads back the
        // same way.
        if (mem_.size() < end) mem_.resize(end, '\0');
        if (n) std::memcpy(mem_.data() + offset, data, n);
    } else {
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::pwrite(fd_, static_cast<const char*>(data) + done, n - done,
                                 static_cast<off_t>(offset + done));
            if (w <= 0) return MAPI_E_DISK_ERROR;
            done += static_cast<size_t>(w);
        }
    }
    size_ = std::max(size_, end);
    return kOk;
}

HRESULT Spill::Read(uint64_t offset, void* buf, size_t n, size_t* got) const {
    *got = 0;
    // Reading at or past the end succeeds with 0 bytes. The test also keeps the unsigned size_ -
    // offset below from wrapping around.
    if (offset >= size_) return kOk;
    // With size_ 100, offset 90 and n 64, want is 10.
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(buf, mem_.data() + offset, want);
        *got = want;
        return kOk;
    }
    size_t done = 0;
    while (done < want) {
        ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, want - done, static_cast<off_t>(offset + done));
        if (r < 0) return MAPI_E_DISK_ERROR;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    *got = done;
    return kOk;
}

// Growing adds zero bytes in both forms. A value already in a file stays there when shrunk, and
// size_ changes only after the resize succeeded.
HRESULT Spill::SetSize(uint64_t n) {
    if (n > kMaxValue) return kETooBig;
    if (fd_ < 0 && n > kSpillThreshold) {
        HRESULT hr = toFile();
        if (FAILED(hr)) return hr;
    }
    if (fd_ < 0)
        mem_.resize(n, '\0');
    else if (::ftruncate(fd_, static_cast<off_t>(n)) != 0)
        return MAPI_E_DISK_ERROR;
    size_ = n;
    return kOk;
}

HRESULT Spill::Clone(std::shared_ptr<Spill>* out) const {
    auto c = std::make_shared<Spill>();
    if (fd_ < 0) {
        c->mem_ = mem_;
        c->size_ = size_;
    } else {
        // A file is copied in 64 KiB pieces through Write, so the copy starts in memory and gets
        // its own file only if it passes the threshold.
        std::string buf(64 * 1024, '\0');
        for (uint64_t off = 0; off < size_;) {
            size_t got = 0;
            HRESULT hr = Read(off, buf.data(), buf.size(), &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            hr = c->Write(off, buf.data(), got);
            if (FAILED(hr)) return hr;
            off += got;
        }
    }
    *out = std::move(c);
    return kOk;
}

namespace {

class PropStream : public ObjectBase<IStream> {
public:
    PropStream(std::shared_ptr<Spill> data, bool writable, std::function<HRESULT(std::shared_ptr<Spill>)> onCommit,
               IUnknown* keepAlive)
        : ObjectBase<IStream>({&IID_ISequentialStream, &IID_IStream}),
          data_(std::move(data)),
          base_(data_),
          writable_(writable),
          onCommit_(std::move(onCommit)),
          keep_(keepAlive) {
        // The reference keeps the given object alive until the destructor releases it, so it
        // cannot go away while a client still holds the stream.
        if (keep_) keep_->AddRef();
        shared_ = true;  // data_ is also base_
    }
    ~PropStream() override {
        if (keep_) keep_->Release();
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        std::lock_guard<std::mutex> g(mu_);
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER_OR_PARAM();
        size_t got = 0;
        HRESULT hr = data_->Read(pos_, pv, cb, &got);
        if (FAILED(hr)) return hr;
        pos_ += got;
        if (pcbRead) *pcbRead = static_cast<ULONG>(got);
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        std::lock_guard<std::mutex> g(mu_);
        if (pcbWritten) *pcbWritten = 0;
        if (!writable_) return STG_E_ACCESSDENIED_CODE();
        if (!pv && cb) return STG_E_INVALIDPOINTER_OR_PARAM();
        HRESULT hr = own();
        if (FAILED(hr)) return hr;
        hr = data_->Write(pos_, pv, cb);
        if (FAILED(hr)) return hr;
        pos_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    // The position may go past the end, where Read gives 0 bytes and Write fills the gap. With
    // size 100, STREAM_SEEK_END and a move of -10 give 90; a negative result is refused and leaves
    // pos_ unchanged.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> g(mu_);
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
            case STREAM_SEEK_END: base = static_cast<int64_t>(data_->Size()); break;
            default: return STG_E_INVALIDPOINTER_OR_PARAM();
        }
        int64_t p = base + move.QuadPart;
        if (p < 0) return STG_E_INVALIDPOINTER_OR_PARAM();
        pos_ = static_cast<uint64_t>(p);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER n) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!writable_) return STG_E_ACCESSDENIED_CODE();
        HRESULT hr = own();
        if (FAILED(hr)) return hr;
        return data_->SetSize(n.QuadPart);
    }
    // Copies from the current position until cb bytes or the end of the data. For cb 100000 the
    // reads ask for 65536 and then 34464 bytes. mu_ is taken only inside Read, so it is not held
    // while dest->Write runs.
    HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (!dest) return STG_E_INVALIDPOINTER_OR_PARAM();
        uint64_t total = 0, written = 0;
        std::string buf(64 * 1024, '\0');
        while (total < cb.QuadPart) {
            ULONG want = static_cast<ULONG>(std::min<uint64_t>(buf.size(), cb.QuadPart - total));
            ULONG got = 0;
            HRESULT hr = Read(buf.data(), want, &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            total += got;
            ULONG w = 0;
            hr = dest->Write(buf.data(), got, &w);
            written += w;
            if (FAILED(hr)) {
                // The counts are reported on a failed write too; pcbRead can exceed pcbWritten, as
                // the position has already moved past the bytes read.
                if (pcbRead) pcbRead->QuadPart = total;
                if (pcbWritten) pcbWritten->QuadPart = written;
                return hr;
            }
        }
        if (pcbRead) pcbRead->QuadPart = total;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return S_OK;
    }
    HRESULT Commit(DWORD) override {
        std::shared_ptr<Spill> snap;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!writable_) return S_OK;
            snap = data_;
            base_ = data_;
            // The callback gets the same Spill the stream goes on reading. Marking it shared makes
            // the next change clone it first, so the committed value stays as it was.
            shared_ = true;
        }
        // The callback runs after mu_ is released, so it may call back into this stream without
        // deadlock.
        return onCommit_ ? onCommit_(snap) : S_OK;
    }
    // Drops changes since the last Commit, or since creation. The seek position is kept, even if
    // it now lies past the end.
    HRESULT Revert() override {
        std::lock_guard<std::mutex> g(mu_);
        data_ = base_;
        shared_ = true;
        return S_OK;
    }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return MAPI_E_NO_SUPPORT; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return MAPI_E_NO_SUPPORT; }
    HRESULT Stat(STATSTG* st, DWORD flags) override {
        if (!st) return STG_E_INVALIDPOINTER_OR_PARAM();
        std::lock_guard<std::mutex> g(mu_);
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = data_->Size();
        st->grfMode = writable_ ? STGM_READWRITE : STGM_READ;
        // With STATFLAG_NONAME, pwcsName stays null from the memset above.
        if (!(flags & STATFLAG_NONAME)) {
            HRESULT hr = DupString("property", nullptr, &st->pwcsName);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return MAPI_E_NO_SUPPORT; }

private:
    static HRESULT STG_E_INVALIDPOINTER_OR_PARAM() { return MAPI_E_INVALID_PARAMETER; }
    static HRESULT STG_E_ACCESSDENIED_CODE() { return MAPI_E_NO_ACCESS; }
    // Copy on write: the committed bytes belong to the object now.
    HRESULT own() {
        // Only the first change after creation, Commit or Revert pays for a copy; later ones go to
        // the private Spill. If cloning fails, data_ is left as it was.
        if (!shared_) return S_OK;
        std::shared_ptr<Spill> c;
        HRESULT hr = data_->Clone(&c);
        if (FAILED(hr)) return hr;
        data_ = std::move(c);
        shared_ = false;
        return S_OK;
    }

    std::mutex mu_;
    std::shared_ptr<Spill> data_;
    std::shared_ptr<Spill> base_;
    bool shared_ = false;
    uint64_t pos_ = 0;
    bool writable_;
    std::function<HRESULT(std::shared_ptr<Spill>)> onCommit_;
    IUnknown* keep_;
};

}  // namespace

HRESULT CreatePropStream(std::shared_ptr<Spill> initial, bool writable,
                         std::function<HRESULT(std::shared_ptr<Spill>)> onCommit, IUnknown* keepAlive,
                         LPSTREAM* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    // A null initial value starts the stream on an empty Spill, so PropStream can use data_
    // without null checks.
    if (!initial) initial = std::make_shared<Spill>();
    *out = new PropStream(std::move(initial), writable, std::move(onCommit), keepAlive);
    return S_OK;
}

}  // namespace ntx::mapi::store
