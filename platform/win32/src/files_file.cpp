// CreateFile and the operations on file handles.
//
// A file handle is a FileObject in the shared handle table: the descriptor,
// the access asked for and the share mode. Share modes are checked between
// the handles of this process through a table keyed by (device, inode);
// other processes are not seen (their exclusivity, where it matters, is a
// flock of their own).
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "windows.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Device openers.

struct DeviceOpener {
    // Compared without regard to case, as the start of a path.
    std::string prefix;
    NtxDeviceOpenFn fn;
};

std::mutex openerLock;
std::vector<DeviceOpener>& openers() {
    static auto* v = new std::vector<DeviceOpener>;
    return *v;
}

// The first match in order of registration wins, so a short prefix registered early hides a longer
// one that begins with it. The function is returned and called after the lock is gone, so an
// opener may register others.
NtxDeviceOpenFn findOpener(const char* path) {
    std::lock_guard<std::mutex> g(openerLock);
    for (const auto& o : openers())
        if (strncasecmp(path, o.prefix.c_str(), o.prefix.size()) == 0) return o.fn;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The in-process share table.

struct ShareEntry {
    // Names one open within its file's list, so that two opens with equal modes can be told apart
    // on release.
    uint64_t id;
    bool reads, writes;
    DWORD share;
};

std::mutex shareLock;
std::map<std::pair<dev_t, ino_t>, std::vector<ShareEntry>>& shareTable() {
    static auto* t = new std::map<std::pair<dev_t, ino_t>, std::vector<ShareEntry>>;
    return *t;
}
// Starts at 1 because 0 means "refused" from shareAcquire and "nothing held" in FileObject.
uint64_t nextShareId = 1;

// The test runs both ways: the new open must be allowed by the old handle's share mode, and the
// old handle's access by the new share mode. Example: an old reader sharing only reads refuses a
// new writer at the second test, whatever the writer itself shares.
bool conflicts(const ShareEntry& a, bool reads, bool writes, DWORD share) {
    if (reads && !(a.share & FILE_SHARE_READ)) return true;
    if (writes && !(a.share & FILE_SHARE_WRITE)) return true;
    if (a.reads && !(share & FILE_SHARE_READ)) return true;
    if (a.writes && !(share & FILE_SHARE_WRITE)) return true;
    return false;
}

// Registers an open; 0 when another handle of this process refuses it.
uint64_t shareAcquire(dev_t dev, ino_t ino, bool reads, bool writes, DWORD share) {
    // Check and entry happen under one lock; otherwise two conflicting opens could both pass the
    // check before either is listed.
    std::lock_guard<std::mutex> g(shareLock);
    auto& list = shareTable()[{dev, ino}];
    for (const auto& e : list)
        if (conflicts(e, reads, writes, share)) return 0;
    uint64_t id = nextShareId++;
    list.push_back({id, reads, writes, share});
    return id;
}

void shareRelease(dev_t dev, ino_t ino, uint64_t id) {
    std::lock_guard<std::mutex> g(shareLock);
    auto it = shareTable().find({dev, ino});
    if (it == shareTable().end()) return;
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
        if (e->id == id) {
            list.erase(e);
            break;
        }
    }
    // Drops the key with its last entry, so the table holds only files that are open. An inode
    // number used again later then starts with an empty list.
    if (list.empty()) shareTable().erase(it);
}

// Handles EFBIG here and leaves the rest to the shared mapping; path, when given, goes along to
// it.
DWORD errnoCode(int err, const char* path = nullptr) {
    if (err == EFBIG) return ERROR_FILE_TOO_LARGE;
    return ntx::Win32ErrorFromErrno(err, path);
}

// ---------------------------------------------------------------------------

class FileObject : public ntx::KernelObject {
public:
    // Takes ownership of fd, which the destructor closes. Share entry, append mode and
    // delete-on-close are set afterwards, before the handle is published.
    FileObject(int fd, std::string path, bool reads, bool writes, DWORD access)
        : fd_(fd), path_(std::move(path)), reads_(reads), writes_(writes), access_(access) {}
    // Runs when the last reference goes, which may be later than the closing of the handle if an
    // operation is still under way. The name is removed by path while the descriptor is still
    // open.
    ~FileObject() override {
        releaseShare();
        if (deleteOnClose_) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }

    ntx::HandleKind kind() const override { return ntx::HandleKind::File; }
    int fd() const override { return fd_; }
    // Gives up the share entry at once when the last handle closes, even while a running read or
    // write still keeps the object alive, so a new open is not refused because of it.
    void onLastHandleClosed() override { releaseShare(); }

    // Fills the buffer as far as a regular file allows. The end of the file is success with a
    // short count, down to 0.
    BOOL read(void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        *done = 0;
        if (!reads_) return fail(ERROR_ACCESS_DENIED);
        if (n == 0) return TRUE;
        // Only a positioned operation needs the pointer to itself; a blocking
        // read of a pipe must not hold up writes on the same handle.
        std::unique_lock<std::mutex> g(posLock_, std::defer_lock);
        // The lock covers both the seek and the transfer; between them, another positioned
        // operation could move the shared file pointer.
        if (ov) g.lock();
        if (ov && !seekTo(ov)) return FALSE;
        char* p = static_cast<char*>(buf);
        DWORD total = 0;
        while (total < n) {
            ssize_t r = ::read(fd_, p + total, n - total);
            if (r < 0) {
                if (errno == EINTR) continue;
                // Bytes already read are reported as success and the error is dropped for this
                // call. With nothing read, the error goes to the caller.
                if (total) break;
                return fail(errnoCode(errno));
            }
            if (r == 0) break;
            total += static_cast<DWORD>(r);
            // A second read of a pipe or terminal could block although data have already arrived,
            // so one successful read ends the call.
            if (!isRegular()) break;  // pipes and ttys answer what they have
        }
        *done = total;
        if (ov) ov->InternalHigh = total;
        return TRUE;
    }

    // Loops until the whole buffer is written. On an error, done still tells how many bytes went
    // out before it.
    BOOL write(const void* buf, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        *done = 0;
        if (!writes_) return fail(ERROR_ACCESS_DENIED);
        if (NtxFaultHit("WriteFile", path_.c_str())) return FALSE;
        if (n == 0) return TRUE;
        std::unique_lock<std::mutex> g(posLock_, std::defer_lock);
        if (ov) g.lock();
        // In append mode the offset in ov is ignored, since O_APPEND sends each write to the end
        // anyway.
        if (ov && !append_ && !seekTo(ov)) return FALSE;
        const char* p = static_cast<const char*>(buf);
        DWORD total = 0;
        // An append-only descriptor writes the whole buffer in one call,
        // which the kernel puts at the end as one piece.
        while (total < n) {
            ssize_t w = ::write(fd_, p + total, n - total);
            if (w < 0) {
                if (errno == EINTR) continue;
                *done = total;
                return fail(errnoCode(errno));
            }
            total += static_cast<DWORD>(w);
        }
        *done = total;
        if (ov) ov->InternalHigh = total;
        return TRUE;
    }

    // The work was finished inside read or write, so there is nothing to wait for; the count they
    // left in InternalHigh is the answer.
    BOOL getOverlappedResult(OVERLAPPED* ov, DWORD* done, BOOL) override {
        *done = static_cast<DWORD>(ov->InternalHigh);
        return TRUE;
    }

    // Asks the descriptor itself, so a device node or named pipe opened by path is reported by its
    // real kind.
    DWORD fileType() const override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return FILE_TYPE_UNKNOWN;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
        if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
        return FILE_TYPE_UNKNOWN;
    }

    bool reads() const { return reads_; }
    bool writes() const { return writes_; }
    DWORD access() const { return access_; }
    const std::string& path() const { return path_; }

    void setShare(dev_t dev, ino_t ino, uint64_t id) {
        dev_ = dev;
        ino_ = ino;
        shareId_ = id;
    }
    void setAppend(bool a) { append_ = a; }
    void setDeleteOnClose(bool d) { deleteOnClose_ = d; }

private:
    static BOOL fail(DWORD code) {
        SetLastError(code);
        return FALSE;
    }
    bool isRegular() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }
    // A synchronous handle given an OVERLAPPED works at its offset.
    bool seekTo(OVERLAPPED* ov) {
        // Joins the two halves into one 64-bit offset: OffsetHigh 1 with Offset 16 gives
        // 4294967312. The descriptor's own pointer is moved, and stays after the data transferred.
        off_t off = static_cast<off_t>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
        if (::lseek(fd_, off, SEEK_SET) < 0) {
            SetLastError(errnoCode(errno));
            return false;
        }
        ov->Internal = 0;
        return true;
    }
    // Called from both onLastHandleClosed and the destructor. Setting the id to 0 under the lock
    // makes the second call do nothing.
    void releaseShare() {
        std::lock_guard<std::mutex> g(releaseLock_);
        if (shareId_) shareRelease(dev_, ino_, shareId_);
        shareId_ = 0;
    }

    int fd_;
    std::string path_;
    bool reads_, writes_;
    DWORD access_;
    bool append_ = false;
    bool deleteOnClose_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uint64_t shareId_ = 0;
    // Serialises positioned reads and writes; operations without an OVERLAPPED do not take it.
    std::mutex posLock_;
    std::mutex releaseLock_;
};

HANDLE failHandle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

BOOL failBool(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The descriptor behind a handle of any kind that has one; -1 with 6.
int fdOf(HANDLE h, std::shared_ptr<ntx::KernelObject>* keep) {
    *keep = ntx::HandleLookup(h);
    if (!*keep) return -1;
    int fd = (*keep)->fd();
    // The object exists but has no descriptor. keep holds a reference, so the descriptor cannot be
    // closed by another thread while the caller uses it.
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

constexpr uint64_t kEpochDiff = 116444736000000000ull;  // 1601 to 1970 in 100 ns

// Counts in steps of 100 ns from 1601. Example: 1 s and 500 ns after 1970 give 10000000 + 5 +
// kEpochDiff = 116444736010000005. Times before 1601 become 0.
FILETIME toFileTime(int64_t sec, int64_t nsec) {
    int64_t v = (sec * 10000000LL) + nsec / 100 + static_cast<int64_t>(kEpochDiff);
    if (v < 0) v = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return ft;
}

timespec fromFileTime(const FILETIME& ft) {
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    v -= static_cast<int64_t>(kEpochDiff);
    int64_t sec = v / 10000000LL;
    int64_t rem = v % 10000000LL;
    // Division rounds towards zero, but tv_nsec must not be negative. One step before 1970 gives v
    // = -1, so sec 0 and rem -1; this turns them into sec -1 and rem 9999999, which is 999999900
    // ns.
    if (rem < 0) {
        rem += 10000000LL;
        --sec;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rem * 100);
    return ts;
}

}  // namespace

// A prefix already present, in any case, keeps its place in the order and gets the new function; a
// null function removes it.
void NtxRegisterDeviceOpener(const char* prefix, NtxDeviceOpenFn fn) {
    if (!prefix || !*prefix) return;
    std::lock_guard<std::mutex> g(openerLock);
    auto& v = openers();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (strcasecmp(it->prefix.c_str(), prefix) == 0) {
            if (fn) it->fn = fn;
            else v.erase(it);
            return;
        }
    }
    if (fn) v.push_back({prefix, fn});
}

// Checks the arguments, opens the file, settles sharing and then truncates, in that order, so that
// an open refused by a share mode leaves the contents alone. Returns INVALID_HANDLE_VALUE on
// failure, not null.
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags, HANDLE) {
    if (!path) return failHandle(ERROR_INVALID_PARAMETER);
    // Device paths leave here, before the checks on disposition and flags, which are then the
    // opener's concern.
    if (NtxDeviceOpenFn opener = findOpener(path)) return opener(path, access, share, disposition, flags);
    ntx::NotePath(path);
    if (!*path) return failHandle(ERROR_PATH_NOT_FOUND);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return failHandle(ERROR_INVALID_PARAMETER);
    if (flags & FILE_FLAG_OVERLAPPED) return failHandle(ERROR_INVALID_PARAMETER);  // files are synchronous here

    const bool reads = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool writeData = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    // Append mode applies only when general write access was not asked for as well; with both, the
    // handle writes at its file pointer.
    const bool appendOnly = (access & FILE_APPEND_DATA) && !writeData;
    const bool writes = writeData || appendOnly;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (disposition == TRUNCATE_EXISTING && !writeData) return failHandle(ERROR_INVALID_PARAMETER);
    // Placed after the argument checks and before the open, so an injected failure creates no
    // file. NtxFaultHit has set the last error.
    if (NtxFaultHit("CreateFile", path)) return INVALID_HANDLE_VALUE;

    int of = O_CLOEXEC | O_NOCTTY;
    // Truncation needs a writable descriptor even if the caller asked for less: GENERIC_READ with
    // CREATE_ALWAYS opens O_RDWR, while reads_ and writes_ still hold the caller's own access.
    // O_TRUNC is left out because it would empty the file before the share check.
    if (reads && (writes || truncates)) of |= O_RDWR;
    else if (writes || truncates) of |= O_WRONLY;
    else if (reads || disposition != OPEN_EXISTING) of |= O_RDONLY;
    else of |= O_PATH;  // a probe: no data access at all
    if (appendOnly) of |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH) of |= O_DSYNC;
    mode_t mode = (flags & FILE_ATTRIBUTE_TEMPORARY) ? 0600 : 0666;
    // Leaves read bits only: 0666 becomes 0444 and 0600 becomes 0400, before the umask. The
    // descriptor that creates the file can still write to it.
    if (flags & FILE_ATTRIBUTE_READONLY) mode &= 0444;

    int fd = -1;
    bool existed = false;
    switch (disposition) {
    case CREATE_NEW: fd = ::open(path, of | O_CREAT | O_EXCL, mode); break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        fd = ::open(path, of);
        existed = true;
        break;
    default:  // CREATE_ALWAYS, OPEN_ALWAYS: tell "made" from "was there"
        // An exclusive create comes first, so success proves the file is new; on EEXIST a plain
        // open follows. The limit matters for a dangling symbolic link, where the create gives
        // EEXIST and the open ENOENT every time.
        for (int tries = 0; tries < 8; ++tries) {
            fd = ::open(path, of | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST) break;
            fd = ::open(path, of);
            if (fd >= 0) {
                existed = true;
                break;
            }
            if (errno != ENOENT) break;  // removed in between: try again
        }
        break;
    }
    if (fd < 0) return failHandle(errnoCode(errno, path));

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return failHandle(errnoCode(e));
    }
    // A directory can be opened for reading on Linux, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failHandle(ERROR_ACCESS_DENIED);
    }
    uint64_t shareId = 0;
    // A handle without read or write access takes no part in sharing: it neither blocks others nor
    // is blocked.
    if (reads || writes) {
        shareId = shareAcquire(st.st_dev, st.st_ino, reads, writes, share);
        if (!shareId) {
            ::close(fd);
            return failHandle(ERROR_SHARING_VIOLATION);
        }
    }
    // The descriptor belongs to the object from here on. The returns below need no close, because
    // dropping obj closes it and releases the share entry.
    auto obj = std::make_shared<FileObject>(fd, path, reads, writes, access);
    if (shareId) obj->setShare(st.st_dev, st.st_ino, shareId);
    obj->setAppend(appendOnly);
    obj->setDeleteOnClose((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    if (truncates && existed && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return failHandle(errnoCode(errno));

    HANDLE h = ntx::HandleInsert(obj);
    if (!h) return INVALID_HANDLE_VALUE;
    // Success also sets the last error for these two dispositions: ERROR_ALREADY_EXISTS when the
    // file was there, 0 when it was made. It comes last so that no earlier call overwrites it.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

// The count is zeroed before any check, so a failed call leaves no old value. A null buffer is
// accepted when no bytes are asked for.
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
    if (read) *read = 0;
    auto obj = ntx::HandleLookup(h);
    if (!obj) return FALSE;
    if (!buf && toRead) return failBool(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    BOOL ok = obj->read(buf, toRead, &done, ov);
    if (read) *read = done;
    return ok;
}

BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
    if (written) *written = 0;
    auto obj = ntx::HandleLookup(h);
    if (!obj) return FALSE;
    if (!buf && toWrite) return failBool(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    BOOL ok = obj->write(buf, toWrite, &done, ov);
    // Stored on failure too, so the caller learns how much was written before the error.
    if (written) *written = done;
    return ok;
}

BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
    if (transferred) *transferred = 0;
    auto obj = ntx::HandleLookup(h);
    if (!obj) return FALSE;
    if (!ov) return failBool(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    BOOL ok = obj->getOverlappedResult(ov, &done, wait);
    if (transferred) *transferred = done;
    return ok;
}

// The descriptor is lent: it stays with the object and is good only while the handle is open,
// because keep is dropped on return. The caller must not close it.
int NtxHandleToFd(HANDLE h) {
    std::shared_ptr<ntx::KernelObject> keep;
    return fdOf(h, &keep);
}

BOOL FlushFileBuffers(HANDLE h) {
    std::shared_ptr<ntx::KernelObject> keep;
    int fd = fdOf(h, &keep);
    if (fd < 0) return FALSE;
    // Only a FileObject carries the access asked for, so other kinds of object with a descriptor
    // pass without this test.
    if (auto file = std::dynamic_pointer_cast<FileObject>(keep); file && !file->writes())
        return failBool(ERROR_ACCESS_DENIED);
    struct stat st;
    // Regular files are synced to disk and terminals drained; anything else, such as a pipe,
    // succeeds with nothing done.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fsync(fd) != 0) return failBool(errnoCode(errno));
    } else if (::isatty(fd)) {
        ::tcdrain(fd);
    }
    return TRUE;
}

// Cuts the file at the current pointer, or extends it with zero bytes when the pointer is past the
// end.
BOOL SetEndOfFile(HANDLE h) {
    auto file = ntx::HandleLookupAs<FileObject>(h);
    if (!file) return FALSE;
    if (!file->writes()) return failBool(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(file->fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(file->fd(), pos) != 0) return failBool(errnoCode(errno));
    return TRUE;
}

namespace {

// New position, or -1 with the last error set.
int64_t movePointer(HANDLE h, int64_t distance, DWORD method) {
    std::shared_ptr<ntx::KernelObject> keep;
    int fd = fdOf(h, &keep);
    if (fd < 0) return -1;
    int64_t base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (base < 0) {
        // Pipes and sockets cannot seek; their ESPIPE is reported as an invalid function.
        SetLastError(errno == ESPIPE ? ERROR_INVALID_FUNCTION : errnoCode(errno));
        return -1;
    }
    // From base 10, a distance of -11 is refused. The second half subtracts instead of adding, so
    // the test itself cannot overflow.
    if ((distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return -1;
    }
    off_t pos = ::lseek(fd, static_cast<off_t>(base + distance), SEEK_SET);
    if (pos < 0) {
        SetLastError(errno == ESPIPE ? ERROR_INVALID_FUNCTION : errnoCode(errno));
        return -1;
    }
    return pos;
}

}  // namespace

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
    // With a high part, the two halves form one signed number: high -1 and low -10 make -10.
    // Casting the low half to unsigned first keeps its sign from spreading over the high half.
    // Without a high part, distance alone is sign-extended.
    int64_t dist = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : static_cast<int64_t>(distance);
    int64_t pos = movePointer(h, dist, method);
    if (pos < 0) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
    else if (pos > 0xFFFFFFFE) {
        // The position does not fit the single DWORD the caller can read.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    DWORD low = static_cast<DWORD>(pos);
    // Position 0x1FFFFFFFF has a low half equal to the failure value. Clearing the last error lets
    // the caller tell this success from a failure.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
    return low;
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPos, DWORD method) {
    int64_t pos = movePointer(h, distance.QuadPart, method);
    if (pos < 0) return FALSE;
    // Written on success only; a null newPos is allowed.
    if (newPos) newPos->QuadPart = pos;
    return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
    std::shared_ptr<ntx::KernelObject> keep;
    int fd = fdOf(h, &keep);
    if (fd < 0) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        SetLastError(errnoCode(errno));
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A file of 5368709120 bytes gives high 1 and low 1073741824. Without sizeHigh the caller gets
    // the low half alone.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    DWORD low = static_cast<DWORD>(size);
    // A low half of 0xFFFFFFFF is also the failure value, so the last error is cleared to mark
    // success.
    if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
    return low;
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    if (!size) return failBool(ERROR_INVALID_PARAMETER);
    std::shared_ptr<ntx::KernelObject> keep;
    int fd = fdOf(h, &keep);
    if (fd < 0) return FALSE;
    struct stat st;
    if (::fstat(fd, &st) != 0) return failBool(errnoCode(errno));
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileType(HANDLE h) {
    auto obj = ntx::HandleLookup(h);
    if (!obj) return FILE_TYPE_UNKNOWN;
    return obj->fileType();
}

BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    std::shared_ptr<ntx::KernelObject> keep;
    int fd = fdOf(h, &keep);
    if (fd < 0) return FALSE;
    struct statx stx;
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself, which also works for a
    // probe handle.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return failBool(errnoCode(errno));
    // Not every file system records a creation time; the time of the last write stands in when the
    // mask shows none.
    const auto& born = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    if (creation) *creation = toFileTime(born.tv_sec, born.tv_nsec);
    if (lastAccess) *lastAccess = toFileTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    if (lastWrite) *lastWrite = toFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto file = ntx::HandleLookupAs<FileObject>(h);
    if (!file) return FALSE;
    // Either data write access or the right to write attributes is enough.
    if (!file->writes() && !(file->access() & FILE_WRITE_ATTRIBUTES)) return failBool(ERROR_ACCESS_DENIED);
    // The creation time cannot be set on Linux and is left as it is.
    timespec ts[2];
    // A time the caller leaves null keeps this mark, and the kernel then does not change it.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) ts[0] = fromFileTime(*lastAccess);
    if (lastWrite) ts[1] = fromFileTime(*lastWrite);
    int rc = ::futimens(file->fd(), ts);
    // futimens refuses an O_PATH descriptor with EBADF, so the times are set through the stored
    // path.
    if (rc != 0 && errno == EBADF) rc = ::utimensat(AT_FDCWD, file->path().c_str(), ts, 0);  // a probe handle
    if (rc != 0) return failBool(errnoCode(errno));
    return TRUE;
}

BOOL DeleteFile(LPCSTR path) {
    if (!path) return failBool(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    if (NtxFaultHit("DeleteFile", path)) return FALSE;
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is not taken for a folder and
    // the link itself is removed.
    if (::lstat(path, &st) != 0) return failBool(errnoCode(errno, path));
    // Tested before unlink so that a folder gives a fixed error code, not one that depends on how
    // unlink refuses it.
    if (S_ISDIR(st.st_mode)) return failBool(ERROR_ACCESS_DENIED);
    if (::unlink(path) != 0) return failBool(errnoCode(errno, path));
    return TRUE;
}
