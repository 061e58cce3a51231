// Named events, mutexes and semaphores shared by every process of the suite.
//
//   <NTX_ROOT>/run/obj/.guard     flock'd exclusively around every create, open and close
//   <NTX_ROOT>/run/obj/.seq       one shared word, bumped (and futex-woken) on every change
//   <NTX_ROOT>/run/obj/<hash>.<i> one page per object: kind, name, state, a robust mutex
//
// Every handle keeps its own descriptor on the object file with a shared
// flock. A file nobody holds (an exclusive non-blocking flock succeeds) is
// stale: the object is gone, whether its holders closed it or died.
#include "kernel_internal.h"
#include "ntx_roots.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <map>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace ntx::k {

namespace {

constexpr uint32_t kMagic = 0x4E54584Fu;  // "NTXO"
constexpr size_t kPageSize = 4096;
constexpr size_t kMaxName = 260;
constexpr int kSlots = 8;  // objects whose names share a hash

struct Page {
    uint32_t magic;
    uint32_t kind;
    uint32_t nameLen;
    uint32_t reserved;
    pthread_mutex_t lock;
    // event
    int32_t manual;
    int32_t signaled;
    // semaphore
    int32_t count;
    int32_t max;
    // mutex
    int32_t ownerPid;
    int32_t ownerTid;
    uint64_t ownerStart;
    int32_t recursion;
    int32_t abandoned;
    char name[kMaxName + 1];
};
static_assert(sizeof(Page) <= kPageSize, "object page");

const char* kindName(uint32_t k) {
    switch (k) {
    case 1: return "event";
    case 2: return "mutex";
    case 3: return "semaphore";
    default: return "unknown";
    }
}

std::string objDir() {
    static const std::string* dir = [] {
        auto* d = new std::string(RunDir() + "/obj");
        struct stat st;
        if (::stat(d->c_str(), &st) != 0) {
            MakeDirs(*d, 02770);
            long gid = SuiteGroupId();
            if (gid >= 0 && ::chown(d->c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0)
                ::chmod(d->c_str(), 02770);
        }
        return d;
    }();
    return *dir;
}

void groupAndMode(int fd) {
    long gid = SuiteGroupId();
    if (gid >= 0) {
        int r = ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
        (void)r;
    }
    ::fchmod(fd, 0660);
}

// The guard: a process mutex (flock does not exclude threads sharing a
// descriptor) plus the exclusive flock that excludes other processes.
class Guard {
public:
    Guard() : lk_(mu()) {
        fd_ = ::open((objDir() + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd_ >= 0) {
            groupAndMode(fd_);
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        } else {
            err_ = Win32ErrorFromErrno(errno);
        }
    }
    ~Guard() {
        if (fd_ >= 0) ::close(fd_);  // drops the lock
    }
    DWORD error() const { return err_; }

private:
    static std::mutex& mu() {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    std::unique_lock<std::mutex> lk_;
    int fd_ = -1;
    DWORD err_ = 0;
};

// The shared change counter.
uint32_t* seqWord() {
    static uint32_t* word = [] () -> uint32_t* {
        Guard g;
        int fd = ::open((objDir() + "/.seq").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd < 0) return nullptr;
        groupAndMode(fd);
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(kPageSize) && ::ftruncate(fd, kPageSize) != 0) {
            ::close(fd);
            return nullptr;
        }
        void* p = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
    }();
    return word;
}

struct Relay {
    std::vector<Waiter*> waiters;  // under KLock
    bool started = false;
};

Relay& relay() {
    static Relay* r = new Relay;
    return *r;
}

void wakeRelayWaitersLocked() {
    for (Waiter* w : relay().waiters) w->wake();
}

// Publishes a change: other processes through the shared word, this one directly.
void published() {
    if (uint32_t* w = seqWord()) {
        __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
        ::syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    std::lock_guard<std::mutex> g(KLock());
    wakeRelayWaitersLocked();
}

// Watches the shared word and wakes this process's waiters on named objects;
// every 100 ms also without a change, so that waits on a mutex whose owner
// died look again.
void relayLoop() {
    uint32_t* w = seqWord();
    for (;;) {
        struct timespec ts{0, 100 * 1000 * 1000};
        if (w) {
            uint32_t v = __atomic_load_n(w, __ATOMIC_SEQ_CST);
            ::syscall(SYS_futex, w, FUTEX_WAIT, v, &ts, nullptr, 0);
        } else {
            ::nanosleep(&ts, nullptr);
        }
        std::lock_guard<std::mutex> g(KLock());
        wakeRelayWaitersLocked();
    }
}

void lockPage(Page* p) {
    int r = pthread_mutex_lock(&p->lock);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&p->lock);
}

void unlockPage(Page* p) { pthread_mutex_unlock(&p->lock); }

uint64_t myStartTime() {
    static uint64_t t = ProcessStartTime(::getpid());
    return t;
}

bool processGone(int pid, uint64_t start) {
    if (pid <= 0) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    uint64_t now = ProcessStartTime(pid);
    return now == 0 || (start != 0 && now != start);
}

std::string hashName(const char* name) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = name; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool isHeld(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

// One handle's hold on an object file.
struct NamedFile {
    int fd = -1;
    Page* page = nullptr;
    std::string path;

    ~NamedFile() {
        if (path.empty()) return;  // never opened
        Guard g;
        if (page) ::munmap(page, kPageSize);
        if (fd >= 0) ::close(fd);
        // The last holder removes the file.
        int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0) {
            if (!isHeld(probe)) ::unlink(path.c_str());
            ::close(probe);
        }
    }
};

class NamedEvent : public EventBase {
public:
    explicit NamedEvent(std::unique_ptr<NamedFile> f) : f_(std::move(f)) {}
    bool waitIsShared() const override { return true; }
    DWORD waitAcquire(bool consume) override {
        Page* p = f_->page;
        lockPage(p);
        DWORD r = WAIT_TIMEOUT;
        if (p->signaled) {
            if (consume && !p->manual) p->signaled = 0;
            r = WAIT_OBJECT_0;
        }
        unlockPage(p);
        return r;
    }
    BOOL set() override { return change(1); }
    BOOL reset() override {
        Page* p = f_->page;
        lockPage(p);
        p->signaled = 0;
        unlockPage(p);
        return TRUE;
    }
    BOOL pulse() override {
        change(1);
        return reset();
    }

private:
    BOOL change(int v) {
        Page* p = f_->page;
        lockPage(p);
        p->signaled = v;
        unlockPage(p);
        published();
        return TRUE;
    }
    std::unique_ptr<NamedFile> f_;
};

// The named mutexes of this process by object file: a thread's ownership
// is kept by the object, not by the handle it was taken through.
class NamedMutex;
std::unordered_map<std::string, std::vector<NamedMutex*>>& liveMutexes() {
    static auto* m = new std::unordered_map<std::string, std::vector<NamedMutex*>>;
    return *m;
}

class NamedMutex : public MutexBase {
public:
    explicit NamedMutex(std::unique_ptr<NamedFile> f) : f_(std::move(f)) {
        std::lock_guard<std::mutex> g(KLock());
        liveMutexes()[f_->path].push_back(this);
    }
    ~NamedMutex() override {
        bool last;
        {
            std::lock_guard<std::mutex> g(KLock());
            auto& v = liveMutexes()[f_->path];
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
            last = v.empty();
            if (last) liveMutexes().erase(f_->path);
        }
        if (!last) return;  // another handle of ours keeps the object, owner and all
        // The last handle of this process on a mutex one of its threads owns:
        // the mutex is abandoned to the other processes.
        Page* p = f_->page;
        bool changed = false;
        lockPage(p);
        if (p->recursion > 0 && p->ownerPid == ::getpid()) {
            p->recursion = 0;
            p->ownerPid = 0;
            p->ownerTid = 0;
            p->abandoned = 1;
            changed = true;
        }
        unlockPage(p);
        if (changed) published();
    }
    const std::string& path() const { return f_->path; }
    bool waitIsShared() const override { return true; }
    DWORD waitAcquire(bool consume) override {
        Page* p = f_->page;
        const int pid = ::getpid();
        const int tid = static_cast<int>(CurrentTid());
        lockPage(p);
        if (p->recursion > 0 && !(p->ownerPid == pid && p->ownerTid == tid)) {
            if (p->ownerPid != pid && processGone(p->ownerPid, p->ownerStart)) {
                p->recursion = 0;
                p->ownerPid = 0;
                p->ownerTid = 0;
                p->abandoned = 1;
            } else {
                unlockPage(p);
                return WAIT_TIMEOUT;
            }
        }
        if (!consume) {
            unlockPage(p);
            return WAIT_OBJECT_0;
        }
        if (p->recursion == 0) {
            p->ownerPid = pid;
            p->ownerTid = tid;
            p->ownerStart = myStartTime();
        }
        ++p->recursion;
        DWORD r = WAIT_OBJECT_0;
        if (p->abandoned) {
            p->abandoned = 0;
            r = WAIT_ABANDONED;
        }
        unlockPage(p);
        auto& owned = Self().ownedNamed;
        if (std::find(owned.begin(), owned.end(), f_->path) == owned.end()) owned.push_back(f_->path);
        return r;
    }
    BOOL release() override {
        Page* p = f_->page;
        lockPage(p);
        if (p->recursion == 0 || p->ownerPid != ::getpid() || p->ownerTid != static_cast<int>(CurrentTid())) {
            unlockPage(p);
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        bool freed = --p->recursion == 0;
        if (freed) {
            p->ownerPid = 0;
            p->ownerTid = 0;
        }
        unlockPage(p);
        if (freed) published();
        return TRUE;
    }
    void abandonOwnedBy(DWORD tid) override {
        Page* p = f_->page;
        lockPage(p);
        bool changed = false;
        if (p->recursion > 0 && p->ownerPid == ::getpid() && p->ownerTid == static_cast<int>(tid)) {
            p->recursion = 0;
            p->ownerPid = 0;
            p->ownerTid = 0;
            p->abandoned = 1;
            changed = true;
        }
        unlockPage(p);
        if (changed) {
            // Under KLock here: publish without taking it again.
            if (uint32_t* w = seqWord()) {
                __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
                ::syscall(SYS_futex, w, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
            }
            wakeRelayWaitersLocked();
        }
    }

private:
    std::unique_ptr<NamedFile> f_;
};

class NamedSemaphore : public SemaphoreBase {
public:
    explicit NamedSemaphore(std::unique_ptr<NamedFile> f) : f_(std::move(f)) {}
    bool waitIsShared() const override { return true; }
    DWORD waitAcquire(bool consume) override {
        Page* p = f_->page;
        lockPage(p);
        DWORD r = WAIT_TIMEOUT;
        if (p->count > 0) {
            if (consume) --p->count;
            r = WAIT_OBJECT_0;
        }
        unlockPage(p);
        return r;
    }
    BOOL release(LONG n, LONG* prev) override {
        if (n <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Page* p = f_->page;
        lockPage(p);
        if (n > p->max - p->count) {
            unlockPage(p);
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (prev) *prev = p->count;
        p->count += n;
        unlockPage(p);
        published();
        return TRUE;
    }

private:
    std::unique_ptr<NamedFile> f_;
};

Page* mapPage(int fd) {
    void* p = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Page*>(p);
}

bool pageNamed(const Page* p, const char* name) {
    return p->magic == kMagic && p->nameLen == std::strlen(name) && std::strncmp(p->name, name, kMaxName) == 0;
}

void initPage(Page* p, NamedKind kind, const char* name, const NamedParams& prm) {
    std::memset(p, 0, sizeof *p);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&p->lock, &a);
    pthread_mutexattr_destroy(&a);
    p->kind = static_cast<uint32_t>(kind);
    p->nameLen = static_cast<uint32_t>(std::strlen(name));
    std::memcpy(p->name, name, p->nameLen);
    switch (kind) {
    case NamedKind::Event:
        p->manual = prm.manual ? 1 : 0;
        p->signaled = prm.initial ? 1 : 0;
        break;
    case NamedKind::Semaphore:
        p->count = prm.count;
        p->max = prm.max;
        break;
    case NamedKind::Mutex: break;
    }
    __atomic_store_n(&p->magic, kMagic, __ATOMIC_RELEASE);
}

void ensureRelay() {
    Relay& r = relay();
    // Under KLock (callers hold it).
    if (r.started) return;
    r.started = true;
    std::thread(relayLoop).detach();
}

}  // namespace

void NamedMutexesThreadEndedLocked(ThreadRec& t) {
    for (const auto& path : t.ownedNamed) {
        auto it = liveMutexes().find(path);
        if (it != liveMutexes().end() && !it->second.empty()) it->second.front()->abandonOwnedBy(t.tid);
    }
    t.ownedNamed.clear();
}

uint64_t ProcessStartTime(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::ifstream f(path);
    std::string s;
    if (!std::getline(f, s)) return 0;
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    // Fields from the third on: state is 3, start time is 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(in >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

void RelayRegister(Waiter* w) {
    ensureRelay();
    relay().waiters.push_back(w);
}

void RelayUnregister(Waiter* w) {
    auto& v = relay().waiters;
    auto it = std::find(v.begin(), v.end(), w);
    if (it != v.end()) v.erase(it);
}

HANDLE NamedCreateOrOpen(NamedKind kind, const char* name, bool create, const NamedParams& prm) {
    if (std::strlen(name) > kMaxName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    seqWord();  // mapped before the guard is taken below
    auto file = std::make_unique<NamedFile>();
    bool created = false;
    {
        Guard g;
        if (g.error()) {
            SetLastError(g.error());
            return nullptr;
        }
        const std::string base = objDir() + "/" + hashName(name) + ".";
        int freeFd = -1;  // a stale slot, exclusively locked by us
        std::string freePath;
        int found = -1;
        Page* foundPage = nullptr;
        std::string foundPath;
        std::string endPath;
        // Names whose hashes collide take further slots; a slot freed by its
        // last holder leaves a gap, so every slot is looked at.
        for (int i = 0; i < kSlots; ++i) {
            std::string path = base + std::to_string(i);
            int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT) {
                    DWORD e = Win32ErrorFromErrno(errno);
                    if (freeFd >= 0) ::close(freeFd);
                    SetLastError(e);
                    return nullptr;
                }
                if (endPath.empty()) endPath = path;
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Nobody holds it: a left-over of an ended object.
                if (freeFd < 0) {
                    freeFd = fd;
                    freePath = path;
                } else {
                    ::close(fd);
                }
                continue;
            }
            Page* p = mapPage(fd);
            if (p && pageNamed(p, name)) {
                found = fd;
                foundPage = p;
                foundPath = path;
                break;
            }
            if (p) ::munmap(p, kPageSize);
            ::close(fd);
        }
        if (found < 0 && freeFd < 0 && endPath.empty()) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        if (found >= 0) {
            if (freeFd >= 0) ::close(freeFd);
            if (foundPage->kind != static_cast<uint32_t>(kind)) {
                ::munmap(foundPage, kPageSize);
                ::close(found);
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            ::flock(found, LOCK_SH);
            file->fd = found;
            file->page = foundPage;
            file->path = foundPath;
        } else {
            if (!create) {
                if (freeFd >= 0) ::close(freeFd);
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            int fd = freeFd;
            std::string path = freePath;
            if (fd < 0) {
                path = endPath;
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    DWORD e = Win32ErrorFromErrno(errno);
                    if (fd >= 0) ::close(fd);
                    SetLastError(e);
                    return nullptr;
                }
            }
            groupAndMode(fd);
            Page* p = nullptr;
            if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kPageSize) != 0 || !(p = mapPage(fd))) {
                DWORD e = Win32ErrorFromErrno(errno);
                ::close(fd);
                SetLastError(e ? e : ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            initPage(p, kind, name, prm);
            ::flock(fd, LOCK_SH);  // from exclusive to shared, still under the guard
            file->fd = fd;
            file->page = p;
            file->path = path;
            created = true;
        }
    }
    std::shared_ptr<KernelObject> obj;
    switch (kind) {
    case NamedKind::Event: obj = std::make_shared<NamedEvent>(std::move(file)); break;
    case NamedKind::Mutex: obj = std::make_shared<NamedMutex>(std::move(file)); break;
    case NamedKind::Semaphore: obj = std::make_shared<NamedSemaphore>(std::move(file)); break;
    }
    if (kind == NamedKind::Mutex && created && prm.initialOwner) {
        std::lock_guard<std::mutex> g(KLock());
        obj->waitAcquire(true);
    }
    HANDLE h = HandleInsert(obj);
    if (!h) return nullptr;
    if (create) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

}  // namespace ntx::k

namespace {

// How many open files hold a flock on each of the given inodes of one
// device, over all processes that can be looked at. Every process's open
// files are checked one by one (/proc/locks can't serve: the kernel writes
// it a page at a time and lets go of the table between pages, so a reading
// taken while other processes lock and unlock skips or repeats lines).
std::map<unsigned long, int> countFlockHolders(dev_t dev, const std::set<unsigned long>& inodes) {
    std::map<unsigned long, int> holders;
    DIR* procs = ::opendir("/proc");
    if (!procs) return holders;
    while (struct dirent* pe = ::readdir(procs)) {
        if (pe->d_name[0] < '1' || pe->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + pe->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;
        while (struct dirent* fe = ::readdir(fds)) {
            if (fe->d_name[0] == '.') continue;
            struct stat st;
            if (::stat((base + "/fd/" + fe->d_name).c_str(), &st) != 0) continue;
            if (st.st_dev != dev || !inodes.count(static_cast<unsigned long>(st.st_ino))) continue;
            int info = ::open((base + "/fdinfo/" + fe->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (info < 0) continue;
            char buf[4096];
            ssize_t n = ::read(info, buf, sizeof buf - 1);
            ::close(info);
            if (n <= 0) continue;
            buf[n] = 0;
            if (std::strstr(buf, "lock:") && std::strstr(buf, "FLOCK"))
                ++holders[static_cast<unsigned long>(st.st_ino)];
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return holders;
}

}  // namespace

std::vector<NtxNamedObjectInfo> NtxNamedObjects() {
    using namespace ntx::k;
    std::vector<NtxNamedObjectInfo> out;
    Guard g;
    if (g.error()) return out;
    DIR* d = ::opendir(objDir().c_str());
    if (!d) return out;
    // The objects' files stay open while their holders are counted, so no
    // other file can take one of their inodes meanwhile.
    std::vector<int> fds;
    std::vector<unsigned long> inodes;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = objDir() + "/" + e->d_name;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (!isHeld(fd)) {
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        struct stat st;
        Page* p = mapPage(fd);
        if (p && p->magic == kMagic && ::fstat(fd, &st) == 0) {
            NtxNamedObjectInfo info;
            info.name.assign(p->name, std::min<size_t>(p->nameLen, kMaxName));
            info.kind = kindName(p->kind);
            out.push_back(std::move(info));
            inodes.push_back(static_cast<unsigned long>(st.st_ino));
            fds.push_back(fd);
        } else {
            ::close(fd);
        }
        if (p) ::munmap(p, kPageSize);
    }
    ::closedir(d);
    // Holders: the open files with a flock on each object's inode.
    std::set<unsigned long> wanted(inodes.begin(), inodes.end());
    struct stat dirSt;
    std::map<unsigned long, int> counted;
    if (!inodes.empty() && ::stat(objDir().c_str(), &dirSt) == 0) counted = countFlockHolders(dirSt.st_dev, wanted);
    // Every object listed is held (its file is locked), also when the lock
    // is no open file's any more: a process that was killed can leave its
    // lock behind for a moment, its files being let go after it was reaped.
    std::vector<int> holders;
    for (unsigned long ino : inodes) holders.push_back(std::max(1, counted.count(ino) ? counted[ino] : 0));
    for (size_t i = 0; i < out.size(); ++i) out[i].holders = holders[i];
    for (int fd : fds) ::close(fd);
    std::sort(out.begin(), out.end(),
              [](const NtxNamedObjectInfo& a, const NtxNamedObjectInfo& b) { return a.name < b.name; });
    return out;
}
