// Find, copy, move, folders and attributes.
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "windows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets the last error and hands back FALSE, so that a failing path is a single return statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Settles EFBIG here and leaves the other codes to the shared mapping, which also gets the path
// when the caller has one.
DWORD fromErrno(int err, const char* path = nullptr) {
    if (err == EFBIG) return ERROR_FILE_TOO_LARGE;
    return ntx::Win32ErrorFromErrno(err, path);
}

// The 100-nanosecond steps between 1601, where FILETIME starts, and 1970, where Unix time starts:
// 11644473600 seconds times 10000000.
constexpr uint64_t kEpochDiff = 116444736000000000ull;

// One second after the Unix epoch becomes 116444736010000000, split into two 32-bit halves. Times
// before 1601 would be negative and are held at 0, since the unsigned halves would turn them into
// a far future date.
FILETIME fileTime(const struct timespec& ts) {
    int64_t v = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + static_cast<int64_t>(kEpochDiff);
    if (v < 0) v = 0;
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(v)), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

// READONLY when the file has no write bit at all or the caller may not
// write it; plain files are ARCHIVE.
DWORD attributesOf(const struct stat& st, const char* path) {
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // The mode test comes first because access() lets root write even a 0444 file. Only EACCES
    // counts as a refusal, so a read-only file system does not mark its files READONLY. A null
    // path skips the check for the caller.
    if ((st.st_mode & 0222) == 0 || (path && ::access(path, W_OK) != 0 && errno == EACCES)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

// ---------------------------------------------------------------------------
// Find.

// "*" any run, "?" one character; ASCII letters compare without case.
// "*.*" is every name, as on the original's file system.
bool matches(const char* pat, const char* name) {
    // These remember the latest star and where its run began. One pair is enough, as a later star
    // can take up anything an earlier one could have. For "a*bc" against "abbc" the star first
    // takes nothing, "c" fails on the second "b", the star takes one "b", and the rest matches.
    const char* starPat = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pat == '*') {
            starPat = ++pat;
            starName = name;
        } else if (*pat == '?' ||
                   (*pat && std::tolower(static_cast<unsigned char>(*pat)) == std::tolower(static_cast<unsigned char>(*name)))) {
            ++pat;
            ++name;
        } else if (starPat) {
            // A mismatch after a star: let the star take one more character and try the rest of
            // the pattern again.
            pat = starPat;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    // The name is used up, so only stars may be left in the pattern: "a*" matches "a", but "a?"
    // does not.
    return *pat == 0;
}

bool matchesPattern(const std::string& pat, const std::string& name) {
    // Without this case "*.*" would need a real dot and miss a name such as "README". In other
    // patterns the dot is an ordinary character.
    if (pat == "*.*" || pat == "*") return true;
    return matches(pat.c_str(), name.c_str());
}

// The state behind a find handle: the sorted names as they were when the search began, and a
// position. Files created later do not appear, but attributes, times and sizes are read as each
// entry is handed out.
class FindObject : public ntx::KernelObject {
public:
    FindObject(std::string folder, std::vector<std::string> names) : folder_(std::move(folder)), names_(std::move(names)) {}
    ntx::HandleKind kind() const override { return ntx::HandleKind::Find; }

    // Fills the next entry; false at the end. Entries that vanished since the
    // folder was read are passed over.
    bool next(WIN32_FIND_DATA* fd) {
        while (pos_ < names_.size()) {
            // The position moves on before the entry is examined, so a vanished file is not tried
            // again.
            const std::string& name = names_[pos_++];
            std::string full = folder_ + "/" + name;
            struct stat st;
            // stat describes what a symbolic link points to; lstat steps in for a dangling link,
            // which is thus still listed.
            if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
            std::memset(fd, 0, sizeof *fd);
            fd->dwFileAttributes = attributesOf(st, full.c_str());
            // struct stat carries no creation time, so the last write time stands in for it.
            fd->ftCreationTime = fileTime(st.st_mtim);
            fd->ftLastAccessTime = fileTime(st.st_atim);
            fd->ftLastWriteTime = fileTime(st.st_mtim);
            uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
            // A file of 5368709120 bytes gives high 1 and low 1073741824.
            fd->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            fd->nFileSizeLow = static_cast<DWORD>(size);
            // The copy has no bound of its own. It relies on FindFirstFile having left out names
            // of MAX_PATH bytes or more, so at most 259 bytes and the zero are written.
            std::memcpy(fd->cFileName, name.c_str(), name.size() + 1);
            return true;
        }
        return false;
    }

private:
    std::string folder_;
    std::vector<std::string> names_;
    size_t pos_ = 0;
};

// Names that differ only in case fall back to a byte comparison, so "README" and "readme", which
// can both exist here, come out in a fixed order.
bool caseLess(const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// ---------------------------------------------------------------------------
// Copy.

// Copies `from` into a new file beside `to` and puts it in place, so a
// failed copy leaves no half target. `replace` FALSE: an existing target
// stays and the answer is 80.
DWORD copyFile(const char* from, const char* to, bool replace) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return fromErrno(errno, from);
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return ERROR_ACCESS_DENIED;
    }
    struct stat dst;
    if (::stat(to, &dst) == 0) {
        if (S_ISDIR(dst.st_mode)) {
            ::close(in);
            return ERROR_ACCESS_DENIED;
        }
        if (!replace) {
            ::close(in);
            return ERROR_FILE_EXISTS;
        }
    }
    std::string target(to);
    auto slash = target.find_last_of('/');
    // The temporary file must be in the target's own folder, because rename cannot cross file
    // systems. A target without a slash puts it in the current folder.
    std::string tmp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".ntxcopy.XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in zero.
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back(0);
    int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        // The error is taken before close, which may change errno.
        DWORD rc = fromErrno(errno, to);
        ::close(in);
        return rc;
    }
    DWORD rc = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            rc = fromErrno(errno);
            break;
        }
        if (r == 0) break;
        // write may accept only part of the block, so the loop goes on from where it stopped.
        for (ssize_t done = 0; done < r;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(r - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                rc = fromErrno(errno);
                break;
            }
            done += w;
        }
        // The break in the write loop leaves only that loop; this one ends the copy.
        if (rc) break;
    }
    if (!rc) {
        ::fchmod(out, st.st_mode & 07777);
        // mkostemp creates the file with mode 0600, so the source's mode is applied above, and its
        // access and write times here.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // The data is flushed before the rename, so that the target's name is not given to
        // contents that have yet to reach the disk.
        if (::fsync(out) != 0) rc = fromErrno(errno);
    }
    ::close(in);
    // close can report a late write error, which must stop the rename. An earlier error is kept.
    if (::close(out) != 0 && !rc) rc = fromErrno(errno);
    if (!rc) {
        // A target may have appeared since the check above, so the no-replace case has the kernel
        // test for it again as part of the rename.
        int r = replace ? ::rename(tmpl.data(), to) : ::renameat2(AT_FDCWD, tmpl.data(), AT_FDCWD, to, RENAME_NOREPLACE);
        if (r != 0 && !replace && errno == EINVAL) {
            // File systems without the no-replace rename: a link fails when
            // the target exists.
            r = ::link(tmpl.data(), to);
        }
        if (r != 0) rc = errno == EEXIST ? ERROR_FILE_EXISTS : fromErrno(errno, to);
    }
    ::unlink(tmpl.data());  // gone after a rename; the leftover after a failure
    return rc;
}

// Uses lstat, so a symbolic link to a folder does not count as one.
bool isFolder(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Splits the pattern at its last slash, reads the whole folder at once, and keeps the sorted
// matches in a FindObject for FindNextFile to walk. A last part without wildcards is also compared
// without case, so "readme.txt" finds "README.TXT".
HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    ntx::NotePath(pattern);
    std::string p(pattern);
    auto slash = p.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // Wildcards are accepted in the last part of the path only.
    if (folder.find_first_of("*?") != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        int e = errno;
        SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : fromErrno(e));
        return INVALID_HANDLE_VALUE;
    }
    // The dot entries are held back from the sort so that they can lead the list.
    bool dot = false, dotdot = false;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!matchesPattern(last, name)) continue;
        if (name == ".") dot = true;
        else if (name == "..") dotdot = true;
        else if (name.size() >= MAX_PATH) std::fprintf(stderr, "ntx: FindFirstFile skips a name too long: %s\n", name.c_str());
        else names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), caseLess);
    // ".." goes in first and "." before it, which gives ".", ".." and then the names.
    if (dotdot) names.insert(names.begin(), "..");
    if (dot) names.insert(names.begin(), ".");

    auto obj = std::make_shared<FindObject>(folder, std::move(names));
    // The first entry is filled before a handle exists, so a search without a match leaves nothing
    // to close.
    if (!obj->next(data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = ntx::HandleInsert(obj);
    // A null handle is turned into the failure value that callers of this function test for.
    return h ? h : INVALID_HANDLE_VALUE;
}

BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data) {
    auto obj = ntx::HandleLookupAs<FindObject>(find);
    if (!obj) return FALSE;
    if (!data) return fail(ERROR_INVALID_PARAMETER);
    // This code is the normal end of a listing; callers should treat other codes as real failures.
    if (!obj->next(data)) return fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // The lookup by type comes first, so that a handle of another kind is not closed through this
    // call.
    if (!ntx::HandleLookupAs<FindObject>(find)) return FALSE;
    return ntx::HandleClose(find);
}

BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(from);
    ntx::NotePath(to);
    if (NtxFaultHit("CopyFile", from) || NtxFaultHit("CopyFile", to)) return FALSE;
    if (DWORD rc = copyFile(from, to, !failIfExists)) return fail(rc);
    return TRUE;
}

BOOL MoveFileEx(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!from || !to) return fail(ERROR_INVALID_PARAMETER);  // delete-at-reboot is not offered
    ntx::NotePath(from);
    ntx::NotePath(to);
    if (NtxFaultHit("MoveFile", from) || NtxFaultHit("MoveFile", to)) return FALSE;
    struct stat src;
    // lstat, because a move acts on a symbolic link itself and not on what it points to.
    if (::lstat(from, &src) != 0) return fail(fromErrno(errno, from));
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat dst;
    if (::lstat(to, &dst) == 0) {
        if (!replace) return fail(ERROR_ALREADY_EXISTS);
        // An existing folder is not replaced, even with MOVEFILE_REPLACE_EXISTING.
        if (S_ISDIR(dst.st_mode)) return fail(ERROR_ACCESS_DENIED);
    }
    int r = replace ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // The fallback for file systems without the no-replace rename. Folders are left out because
    // they cannot be hard-linked.
    if (r != 0 && !replace && errno == EINVAL && !S_ISDIR(src.st_mode)) {
        r = ::link(from, to);
        if (r == 0) ::unlink(from);
    }
    if (r == 0) return TRUE;
    int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (e != EXDEV) return fail(fromErrno(e, to));
    // Another file system: files are copied and the source removed.
    if (S_ISDIR(src.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) return fail(ERROR_NOT_SAME_DEVICE);
    if (DWORD rc = copyFile(from, to, replace)) return fail(rc);
    // If the source cannot be removed the call fails, though the finished copy stays at the
    // target.
    if (::unlink(from) != 0) return fail(fromErrno(errno, from));
    return TRUE;
}

// Does not replace an existing target, but may carry a file to another file system.
BOOL MoveFile(LPCSTR from, LPCSTR to) { return MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    if (NtxFaultHit("CreateDirectory", path)) return FALSE;
    // The umask narrows this mode. Only the last folder is created, so a missing parent ends in
    // ERROR_PATH_NOT_FOUND.
    if (::mkdir(path, 0777) == 0) return TRUE;
    int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (e == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    return fail(fromErrno(e, path));
}

BOOL RemoveDirectory(LPCSTR path) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    if (::rmdir(path) == 0) return TRUE;
    int e = errno;
    // rmdir gives ENOTDIR both for a path that is no folder and for a path that runs through a
    // file. Only the first can be found by stat, and it answers ERROR_DIRECTORY.
    if (e == ENOTDIR && !isFolder(path)) {
        struct stat st;
        if (::stat(path, &st) == 0) return fail(ERROR_DIRECTORY);
    }
    if (e == EEXIST) return fail(ERROR_DIR_NOT_EMPTY);
    return fail(fromErrno(e, path));
}

DWORD GetFileAttributes(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    ntx::NotePath(path);
    struct stat st;
    // stat follows links, so a dangling one is reported as an error here although FindFirstFile
    // lists it.
    if (::stat(path, &st) != 0) {
        SetLastError(fromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(st, path);
}

// Only the READONLY bit has an effect; other attributes are accepted and ignored.
BOOL SetFileAttributes(LPCSTR path, DWORD attributes) {
    if (!path) return fail(ERROR_INVALID_PARAMETER);
    ntx::NotePath(path);
    struct stat st;
    if (::stat(path, &st) != 0) return fail(fromErrno(errno, path));
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Takes write permission from everyone: 0644 becomes 0444.
        mode &= ~static_cast<mode_t>(0222);
    } else if ((mode & 0222) == 0) {
        // Writable again: for the owner, and for the group where it may read.
        mode |= S_IWUSR;
        // 0444 becomes 0664, while 0400 becomes 0600. Others do not get write permission back.
        if (mode & S_IRGRP) mode |= S_IWGRP;
    }
    // With nothing to change chmod is skipped, so the call succeeds even for a caller who does not
    // own the file.
    if (mode != (st.st_mode & 07777) && ::chmod(path, mode) != 0) return fail(fromErrno(errno, path));
    return TRUE;
}
