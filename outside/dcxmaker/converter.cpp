/*
 * Gives a converter program its process-wide services: error output, a time limit, bounded file
 * reading, helper processes and placing of the result. What must be undone on an early end
 * (private folder, output copy, running helper) is recorded in globals under one lock. Cleanup
 * undoes whatever is recorded, and the Watchdog thread calls it before ending the process. Code
 * that creates such a thing therefore has to register it, and Init should come first because the
 * program name goes into messages and folder names.
 */
#include "converter.h"

#include <windows.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace ntxconv {

namespace {
std::string g_program = "converter";
FILE* g_err = stderr;
// Guards the three variables below, which the main thread sets and the watchdog thread may read
// and clear. Empty strings and 0 mean there is nothing to undo.
std::mutex g_cleanupLock;
std::string g_privateDir;
std::string g_outputTemp;
pid_t g_helper = 0;
}  // namespace

void Init(const char* program) {
    g_program = program;
    int own = ::dup(2);
    if (own < 0) return;
    FILE* f = ::fdopen(own, "w");
    if (!f) {
        ::close(own);
        return;
    }
    // fd 2 is redirected only when the private stream and /dev/null are both open; an earlier
    // failure returns with g_err still on the real standard error.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        std::fclose(f);
        return;
    }
    ::dup2(null, 2);
    ::close(null);
    ::fcntl(own, F_SETFD, FD_CLOEXEC);
    g_err = f;
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer reports still reach the real standard error.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(own)));
#endif
}

void Message(const std::string& text) {
    std::fprintf(g_err, "%s: %s\n", g_program.c_str(), text.c_str());
    // The watchdog ends the process with _exit, which does not flush stdio buffers, so the text
    // has to go out here.
    std::fflush(g_err);
}

unsigned ConverterSeconds() {
    DWORD seconds = 120;
    HKEY key = NULL;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, size = sizeof value;
        // Only a four-byte REG_DWORD from 1 to 86400 counts. A stored 0 or 90000 leaves the
        // default of 120.
        if (::RegQueryValueEx(key, "ConverterSeconds", NULL, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value && value > 0 && value <= 24 * 3600)
            seconds = value;
        ::RegCloseKey(key);
    }
    return seconds;
}

void Cleanup() {
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    std::error_code ec;
    // The helper is ended before the folder is deleted, so that it does not keep writing files
    // there during the removal.
    if (g_helper > 0) {
        ::kill(g_helper, SIGKILL);
        ::waitpid(g_helper, nullptr, 0);
        g_helper = 0;
    }
    if (!g_outputTemp.empty()) ::unlink(g_outputTemp.c_str());
    g_outputTemp.clear();
    if (!g_privateDir.empty()) fs::remove_all(g_privateDir, ec);
    g_privateDir.clear();
}

struct Watchdog::Impl {
    std::mutex lock;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

Watchdog::Watchdog(unsigned seconds) : m_impl(new Impl) {
    // The thread gets the Impl pointer by value and does not touch the Watchdog object itself.
    m_impl->thread = std::thread([impl = m_impl, seconds] {
        std::unique_lock<std::mutex> lock(impl->lock);
        // The predicate is tested before waiting and after each wake-up, so a stop set early is
        // noticed and a spurious wake-up does not end the wait.
        if (impl->cv.wait_for(lock, std::chrono::seconds(seconds), [impl] { return impl->stop; })) return;
        // impl->lock is still held here, so a destructor arriving now blocks until the process
        // ends with 124.
        Cleanup();
        Message("time limit of " + std::to_string(seconds) + " seconds reached");
        ::_exit(124);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_impl->lock);
        m_impl->stop = true;
    }
    m_impl->cv.notify_all();
    // The thread still uses the lock and the flag until it returns, so Impl may be deleted only
    // after the join.
    m_impl->thread.join();
    delete m_impl;
}

bool MakePrivateFolder(std::string& dir, std::string& reason) {
    char tmp[MAX_PATH] = "";
    DWORD n = ::GetTempPath(MAX_PATH, tmp);
    // A result of MAX_PATH or more means the buffer was too small and holds no usable path, so
    // /tmp/ is taken.
    std::string base = (n > 0 && n < MAX_PATH) ? std::string(tmp) : std::string("/tmp/");
    if (base.back() != '/') base += '/';
    dir = base + g_program + ".XXXXXX";
    if (!mkdtemp(dir.data())) {
        reason = std::string("no private folder: ") + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    g_privateDir = dir;
    return true;
}

std::string PrivateFolder() {
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    return g_privateDir;
}

int OpenRegularFile(const std::string& path, size_t limit, size_t& size, std::string& reason) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before its type could
    // be checked.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The type and size are taken from the open descriptor, so they belong to the file that will
    // be read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        reason = "larger than " + std::to_string(limit >> 20) + " MiB";
        return -1;
    }
    size = static_cast<size_t>(st.st_size);
    return fd;
}

bool ReadAndClose(int fd, char* buf, size_t size, size_t& got, std::string& reason) {
    got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        // The file may have shrunk since its size was taken; this is no error, and got tells the
        // caller how much is valid.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    // The last entry has no colon after it: for "/a:/b" the starts are 0 and 3, then 6 exceeds the
    // length 5 and the loop ends.
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        std::string dir = dirs.substr(from, to - from);
        from = to + 1;
        if (dir.empty() || dir[0] != '/') continue;  // only absolute folders
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

int RunHelper(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which stay unchanged until the function returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc;
    {
        // Registered before the time limit can look.
        std::lock_guard<std::mutex> lock(g_cleanupLock);
        // posix_spawn does not search PATH, so argv[0] has to be a path, such as one from
        // FindInPath.
        rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        if (rc == 0) g_helper = pid;
    }
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    g_helper = 0;
    // Death by a signal gives -1, as does a wait that fails because Cleanup has already collected
    // the process.
    if (got != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool PlaceOutput(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // Only a move across file systems can be helped by copying; other errors are reported as they
    // are.
    if (errno != EXDEV) {
        reason = std::strerror(errno);
        return false;
    }
    // The copy is made in the output's own folder so that the last rename stays on one file system
    // and replaces the output in one step.
    std::string temp = to + ".XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        reason = std::strerror(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_cleanupLock);
        g_outputTemp = temp;
    }
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than asked, so the rest of the block is sent again from where
        // it stopped.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    if (in >= 0) ::close(in);
    // mkostemp creates the file readable by its owner only, so the mode is widened. The data is
    // synced before the rename gives it the final name.
    ok = ok && fchmod(out, 0644) == 0 && fsync(out) == 0;
    // close stands first so that it runs even after an earlier failure; a close error also counts
    // as a failed copy.
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
    if (!ok) reason = std::strerror(errno ? errno : EIO);
    std::lock_guard<std::mutex> lock(g_cleanupLock);
    if (!ok) ::unlink(temp.c_str());
    g_outputTemp.clear();
    return ok;
}

}  // namespace ntxconv
