// Folders and names: temp folder and temp files, short, long and full
// names, the current folder, the Windows and system folders.
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "ntx_roots.h"
#include "windows.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The platform's answer for a name into a caller buffer: the length without
// the zero when it fits, else the size needed with the zero (buffer left
// alone).
DWORD answer(const std::string& s, char* buf, DWORD size) {
    // The zero needs a place too. "/tmp/" has 5 characters: size 6 copies it and returns 5, while
    // size 5 copies nothing and returns 6. A result below size therefore means success.
    if (buf && size > s.size()) {
        std::memmove(buf, s.c_str(), s.size() + 1);
        return static_cast<DWORD>(s.size());
    }
    return static_cast<DWORD>(s.size() + 1);
}

// The 0 serves both as the failed length and as FALSE, so callers can return this call directly.
DWORD fail(DWORD code) {
    SetLastError(code);
    return 0;
}

// The root "/" is kept, since stripping it would leave an empty name.
std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A folder of the layer: made with `mode` when missing; it must be a folder.
DWORD ensureFolder(const std::string& dir, unsigned mode, bool mustOwn) {
    struct stat st;
    // stat follows links, so a link to a folder is accepted. The mode applies only to a folder
    // made here; an existing one keeps its own.
    if (::stat(dir.c_str(), &st) != 0) {
        DWORD rc = static_cast<DWORD>(ntx::MakeDirs(dir, mode));
        if (rc) return rc;
        if (::stat(dir.c_str(), &st) != 0) return ntx::Win32ErrorFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    if (mustOwn && st.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
    return 0;
}

std::atomic<uint32_t> tempCounter{0};

uint32_t nextTempNumber() {
    static std::atomic<bool> seeded{false};
    if (!seeded.exchange(true)) {
        timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // The process number and the clock both go into the start value, so processes started
        // together are likely to begin at different places.
        tempCounter = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(ts.tv_nsec);
    }
    // Spread consecutive calls so that two processes seeded close together
    // do not walk the same numbers.
    return (tempCounter.fetch_add(1) * 40503u) & 0xFFFFu;
}

std::string cwd() {
    // With a null buffer getcwd allocates the result itself, hence the free. On failure the empty
    // string is returned and errno still holds the reason, which GetCurrentDirectory reads.
    char* p = ::getcwd(nullptr, 0);
    if (!p) return std::string();
    std::string s(p);
    std::free(p);
    return s;
}

}  // namespace

DWORD GetTempPath(DWORD size, LPSTR buf) {
    const char* env = std::getenv("NTX_TEMP");
    // An empty NTX_TEMP counts as not set. The folder must belong to the current user, whichever
    // of the two it is.
    std::string dir = (env && *env) ? std::string(env) : ntx::UserRoot() + "/tmp";
    dir = withoutTrailingSlashes(dir);
    if (DWORD rc = ensureFolder(dir, 0700, true)) return fail(rc);
    // Callers append file names directly, so the path ends in one slash; the root already has it.
    if (dir != "/") dir += "/";
    return answer(dir, buf, size);
}

UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFile) {
    if (!path || !tempFile) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
    if (pre.find('/') != std::string::npos) return fail(ERROR_INVALID_PARAMETER);
    if (NtxFaultHit("GetTempFileName", path)) return 0;
    std::string base = *path ? withoutTrailingSlashes(path) : std::string(".");
    if (base != "/") base += "/";
    auto nameOf = [&](uint32_t n) {
        char tail[16];
        wsprintf(tail, "%04X.TMP", n & 0xFFFF);
        return base + pre + tail;
    };
    // With a number from the caller the name is only built: no file is made and none is looked
    // for. Number 0x1F with prefix "abc" in "/tmp" gives "/tmp/abc001F.TMP".
    if (unique != 0) {
        std::string name = nameOf(unique);
        if (name.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
        std::memcpy(tempFile, name.c_str(), name.size() + 1);
        return unique & 0xFFFF;
    }
    // The 8 is the length of four hex digits and ".TMP". Checking here, before the loop, means no
    // file is made whose name would not fit the caller's buffer.
    if (base.size() + pre.size() + 8 >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
    uint32_t start = nextTempNumber();
    for (uint32_t i = 0; i < 0x10000; ++i) {
        uint32_t n = (start + i) & 0xFFFF;
        // 0 is the failure result, so it cannot be used as a number.
        if (n == 0) continue;
        std::string name = nameOf(n);
        // O_EXCL makes the test and the creation one step, so two processes cannot get the same
        // name. The empty file stays behind to hold the name, and the caller has to delete it.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(tempFile, name.c_str(), name.size() + 1);
            return n;
        }
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back for the other numbers too.
        if (errno != EEXIST) return fail(ntx::Win32ErrorFromErrno(errno, name.c_str()));
    }
    return fail(ERROR_FILE_EXISTS);
}

DWORD GetShortPathName(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    if (!longPath) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(longPath);
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing. The
    // name is then returned unchanged, as there are no separate short names.
    if (::lstat(longPath, &st) != 0) return fail(ntx::Win32ErrorFromErrno(errno, longPath));
    return answer(longPath, shortPath, size);
}

DWORD GetLongPathName(LPCSTR shortPath, LPSTR longPath, DWORD size) { return GetShortPathName(shortPath, longPath, size); }

DWORD GetFullPathName(LPCSTR name, DWORD size, LPSTR buf, LPSTR* filePart) {
    if (filePart) *filePart = nullptr;
    if (!name || !*name) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(name);
    std::string in = name[0] == '/' ? std::string(name) : cwd() + "/" + name;
    bool trailing = in.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // The path is worked out from its text alone, without asking the disk, so links are not
    // followed. "/a/b/../c/" leaves the parts a and c and becomes "/a/c/"; a ".." at the root is
    // dropped.
    while (i <= in.size()) {
        size_t j = in.find('/', i);
        if (j == std::string::npos) j = in.size();
        std::string part = in.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string full;
    for (const auto& p : parts) full += "/" + p;
    if (full.empty()) full = "/";
    else if (trailing) full += "/";
    DWORD n = answer(full, buf, size);
    // answer returns the bare length only when it has copied the name, so buf is filled here. For
    // "/a/c.txt" the last slash is at 2 and the file part starts at 3. A path ending in a slash
    // has no file part, and the pointer stays null.
    if (n == full.size() && filePart && full.back() != '/') *filePart = buf + full.rfind('/') + 1;
    return n;
}

DWORD GetCurrentDirectory(DWORD size, LPSTR buf) {
    std::string dir = cwd();
    if (dir.empty()) return fail(ntx::Win32ErrorFromErrno(errno));
    return answer(dir, buf, size);
}

BOOL SetCurrentDirectory(LPCSTR path) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    if (::chdir(path) == 0) return TRUE;
    int e = errno;
    struct stat st;
    // ENOTDIR can mean that the path itself is a file or that a part in its middle is one. Only in
    // the first case does stat succeed. errno was saved before, because stat can overwrite it.
    if (e == ENOTDIR && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    return fail(ntx::Win32ErrorFromErrno(e, path));
}

UINT GetWindowsDirectory(LPSTR buf, UINT size) {
    // This folder is per user, and resolve puts ini files with bare names here.
    std::string dir = ntx::UserRoot() + "/windows";
    if (DWORD rc = ensureFolder(dir, 0700, false)) return fail(rc);
    return answer(dir, buf, size);
}

UINT GetSystemDirectory(LPSTR buf, UINT size) {
    // Written by the installation; made here only so that a first read finds
    // a folder rather than an error.
    std::string dir = ntx::MachineRoot() + "/windows/system";
    // The result is ignored on purpose: the name is returned even when the folder cannot be made,
    // for example by a user without rights there.
    ensureFolder(dir, 0755, false);
    return answer(dir, buf, size);
}
