/*
 * Maps handle values to shared kernel objects and keeps the last error code of each thread.
 * Inserting puts an object into a slot of one process-wide table and packs the slot's index and
 * generation into the value; lookup and close unpack it and demand that both still match. Closing
 * moves the generation on, so an old value does not match the slot's next user. A mutex guards the
 * table, while lookups return shared ownership, so an object outlives its handle as long as a
 * caller holds it. Errno values are translated to Win32 codes here too.
 */
#include "ntx_handles.h"
#include "windows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ntx {

KernelObject::~KernelObject() = default;

// Kinds that do not override this refuse the operation, with the byte count zeroed so the caller
// never reads a stale one.
BOOL KernelObject::read(void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done) *done = 0;
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::write(const void*, DWORD, DWORD* done, OVERLAPPED*) {
    if (done) *done = 0;
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL KernelObject::getOverlappedResult(OVERLAPPED*, DWORD* done, BOOL) {
    if (done) *done = 0;
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return FALSE;
}

DWORD KernelObject::fileType() const { return 0; /* FILE_TYPE_UNKNOWN */ }

DWORD KernelObject::waitAcquire(bool) {
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    // The value of WAIT_FAILED.
    return 0xFFFFFFFFu;
}

void SignalOnceObject::signal() {
    // The flag must be set before the waiters are told, or one could look again and still find the
    // object unsignaled.
    signaled_.store(true);
    WaitObjectChanged(this);
}

// Acquiring does not clear the flag, so one signal satisfies any number of waits.
DWORD SignalOnceObject::waitAcquire(bool) { return signaled_.load() ? 0u : static_cast<DWORD>(WAIT_TIMEOUT); }

namespace {

constexpr uint32_t kIndexBits = 21;
constexpr uint32_t kMaxSlots = 1u << kIndexBits;
constexpr uint32_t kGenMask = 0xFF;

struct Slot {
    std::shared_ptr<KernelObject> obj;
    uint32_t gen = 1;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots;
    // Indexes of the slots whose object is empty; the most recently closed one is reused first.
    std::vector<uint32_t> freeList;
    size_t live = 0;
};

Table& table() {
    // Never destroyed: handles may be closed during static destruction.
    static Table* t = new Table;
    return *t;
}

// Bits 0 and 1 stay zero, bits 2 to 22 hold index + 1 and bits 23 to 30 the generation. Index 0
// with generation 1 gives 0x800004.
uint32_t encode(uint32_t index, uint32_t gen) { return ((gen & kGenMask) << (kIndexBits + 2)) | ((index + 1) << 2); }

bool decode(HANDLE h, uint32_t* index, uint32_t* gen) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || v > 0x7FFFFFFFu || (v & 3) != 0) return false;
    uint32_t raw = static_cast<uint32_t>(v);
    uint32_t idx = (raw >> 2) & (kMaxSlots - 1);
    // The stored index is one higher than the real one, so zero here was never issued.
    if (idx == 0) return false;
    *index = idx - 1;
    *gen = raw >> (kIndexBits + 2);
    return true;
}

}  // namespace

HANDLE HandleInsert(std::shared_ptr<KernelObject> obj) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    uint32_t index;
    if (!t.freeList.empty()) {
        index = t.freeList.back();
        t.freeList.pop_back();
    } else {
        // Keeps index + 1 within its 21 bits; beyond that it would spill into the generation.
        if (t.slots.size() + 1 >= kMaxSlots) {
            SetLastErrorInternal(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& s = t.slots[index];
    s.obj = std::move(obj);
    ++t.live;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(encode(index, s.gen)));
}

std::shared_ptr<KernelObject> HandleLookup(HANDLE h) {
    uint32_t index, gen;
    if (decode(h, &index, &gen)) {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        if (index < t.slots.size()) {
            Slot& s = t.slots[index];
            // The object is copied out under the lock, so a close on another thread cannot destroy
            // it while the caller uses it.
            if (s.obj && (s.gen & kGenMask) == gen) return s.obj;
        }
    }
    SetLastErrorInternal(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL HandleClose(HANDLE h) {
    uint32_t index, gen;
    // Declared outside the locked block, so onLastHandleClosed and the destructor run with the
    // table unlocked and may use handles themselves.
    std::shared_ptr<KernelObject> victim;
    if (decode(h, &index, &gen)) {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        if (index < t.slots.size()) {
            Slot& s = t.slots[index];
            if (s.obj && (s.gen & kGenMask) == gen) {
                victim = std::move(s.obj);
                s.obj.reset();
                s.gen = (s.gen + 1) & kGenMask;
                // Generations run from 1 to 255 and then start at 1 again.
                if (s.gen == 0) s.gen = 1;
                t.freeList.push_back(index);
                --t.live;
            }
        }
    }
    if (!victim) {
        SetLastErrorInternal(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // One handle value per object reference: objects duplicated into several
    // values are reference counted by their kind when it matters.
    if (victim.use_count() == 1) victim->onLastHandleClosed();
    return TRUE;
}

size_t HandleCount() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.live;
}

namespace {
thread_local DWORD tlsLastError = 0;
}

void SetLastErrorInternal(DWORD code) { tlsLastError = code; }

DWORD Win32ErrorFromErrno(int err, const char* pathForEnoent) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
        if (pathForEnoent) {
            std::string p(pathForEnoent);
            auto slash = p.find_last_of('/');
            // For "/a/b/c.txt" a missing "/a/b" gives ERROR_PATH_NOT_FOUND, and an existing one
            // ERROR_FILE_NOT_FOUND. A slash at position 0 means the parent is the root, which
            // needs no check.
            if (slash != std::string::npos && slash > 0) {
                struct stat st;
                if (::stat(p.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_IO_DEVICE;
    default:
        std::fprintf(stderr, "ntx: errno %d (%s) reported as 31\n", err, std::strerror(err));
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace ntx

extern "C++" {
DWORD GetLastError() { return ntx::tlsLastError; }
void SetLastError(DWORD code) { ntx::tlsLastError = code; }
}
