// File strings: descriptors beside their paths, and the endpoint listing.
#include "internal.h"
#include "ntx_rpc_ext.h"
#include "server.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace ntx::rpc {

static DWORD Win32Of(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_ACCESS_DENIED;
    }
}

// Returns the index in the frame's descriptor list, kSlotNone, or kSlotError with a Win32 code. A
// client that cannot open the file does not raise: the code travels with the path and the server
// reads it through NtxRpcFileOf.
uint32_t AttachFileSlot(Encoder& e, const char* path) {
    int fd = -1;
    if (e.fromServer) {
        ServerCall* c = CurrentServerCall();
        if (!c) return kSlotNone;
        auto it = c->attached.find(path);
        if (it == c->attached.end()) return kSlotNone;
        fd = it->second;
        // The descriptor now passes to the encoder; left in the map it would have two owners.
        c->attached.erase(it);
    } else {
        // O_NONBLOCK keeps the open from hanging on a FIFO. It is cleared again once the file is
        // known to be a regular one.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return kSlotError | Win32Of(errno);
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return kSlotError | ERROR_ACCESS_DENIED;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // The encoder does not own fd yet, so it is closed here before raising.
    if (e.fds().size() >= kMaxFilesPerFrame) {
        ::close(fd);
        Raise(RPC_S_INVALID_ARG);
    }
    e.fds().push_back(fd);
    return static_cast<uint32_t>(e.fds().size() - 1);
}

// Copies the content behind `fd` into a new "~" temporary file of this user.
static char* CopyToTemp(int fd) {
    char dir[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (GetTempPath(sizeof dir, dir) == 0 || GetTempFileName(dir, "~", 0, name) == 0) {
        DWORD e = GetLastError();
        Raise(e ? e : ERROR_ACCESS_DENIED);
    }
    // GetTempFileName has already created the file, so O_CREAT is not needed; O_NOFOLLOW refuses a
    // symbolic link in its place.
    int out = ::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        int e = errno;
        ::unlink(name);
        Raise(Win32Of(e));
    }
    ::fchmod(out, 0600);
    // The offset may be shared with other descriptors of the same open file, so reading starts
    // with a seek to 0.
    char buf[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Saved because close and unlink may change errno.
            int e = errno;
            ::close(out);
            ::unlink(name);
            Raise(Win32Of(e));
        }
        if (r == 0) break;
        for (ssize_t off = 0; off < r;) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(r - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int e = errno;
                ::close(out);
                ::unlink(name);
                Raise(Win32Of(e));
            }
            // write may take less than it was given; the rest goes in the next turn.
            off += w;
        }
    }
    ::close(out);
    return WireStrdup(name, std::strlen(name));
}

// At the server the path stays as it is and the descriptor or error is filed under it. At the
// client the result is the path of a temporary copy.
char* TakeFileSlot(Decoder& d, char* str, uint32_t slot) {
    if (slot == kSlotNone) return str;
    int fd = -1;
    DWORD err = 0;
    if (slot & kSlotError) {
        err = slot & ~kSlotError;
        if (err == 0) Raise(RPC_X_BAD_STUB_DATA);
    } else {
        // A slot already taken holds -1, so naming it twice in one frame raises.
        if (!d.fds || slot >= d.fds->size() || (*d.fds)[slot] < 0) Raise(RPC_X_BAD_STUB_DATA);
        fd = (*d.fds)[slot];
        (*d.fds)[slot] = -1;
    }
    if (d.atServer) {
        ServerCall* c = CurrentServerCall();
        if (!c) {
            if (fd >= 0) ::close(fd);
            Raise(RPC_S_NO_CALL_ACTIVE);
        }
        auto& slotRef = c->files[str];
        // If the same path comes twice, the later descriptor replaces the earlier one.
        if (slotRef.fd >= 0 && slotRef.fd != fd) ::close(slotRef.fd);
        slotRef = {fd, err};
        return str;
    }
    if (fd < 0) Raise(err);
    char* copy = nullptr;
    try {
        copy = CopyToTemp(fd);
    } catch (...) {
        ::close(fd);
        // fd was taken out of the frame's list, so this function must close it on failure too.
        throw;
    }
    ::close(fd);
    return copy;
}

}  // namespace ntx::rpc

using namespace ntx::rpc;

// The descriptor is only lent and stays with the call. TRUE can come with fd -1, and err then says
// why the client could not open the file.
BOOL NtxRpcFileOf(const char* str, int* fd, DWORD* err) {
    ServerCall* c = CurrentServerCall();
    if (!c) return FALSE;
    auto it = c->files.find(str);
    if (it == c->files.end()) return FALSE;
    if (fd) *fd = it->second.fd;
    if (err) *err = it->second.err;
    return TRUE;
}

// The entry is removed, so the caller now owns the descriptor and must close it.
int NtxRpcTakeFile(const char* str) {
    ServerCall* c = CurrentServerCall();
    if (!c) return -1;
    auto it = c->files.find(str);
    if (it == c->files.end()) return -1;
    int fd = it->second.fd;
    c->files.erase(it);
    return fd;
}

RPC_STATUS NtxRpcAttachFile(const char* str, int fd) {
    ServerCall* c = CurrentServerCall();
    if (!c) return RPC_S_NO_CALL_ACTIVE;
    if (!str || fd < 0) return RPC_S_INVALID_ARG;
    // The call keeps a duplicate; the caller still owns fd. AttachFileSlot uses it when this path
    // is encoded.
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return RPC_S_OUT_OF_MEMORY;
    auto it = c->attached.find(str);
    if (it != c->attached.end()) ::close(it->second);
    c->attached[str] = d;
    return RPC_S_OK;
}

std::vector<NtxRpcEndpoint> NtxRpcEndpoints() {
    std::vector<NtxRpcEndpoint> out;
    std::string dir = EndpointDir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".lock") != 0) continue;
        std::string uuid = n.substr(0, n.size() - 5);
        int fd = ::open((dir + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A shared lock that is refused means that another holder has the file locked exclusively,
        // which is taken as a live server.
        bool live = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        if (live) {
            char buf[32] = {};
            ssize_t r = ::pread(fd, buf, sizeof buf - 1, 0);
            // The file's text holds the process id; an empty or unreadable one gives 0.
            out.push_back({uuid, static_cast<pid_t>(r > 0 ? std::atoi(buf) : 0)});
        }
        ::close(fd);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const NtxRpcEndpoint& a, const NtxRpcEndpoint& b) { return a.uuid < b.uuid; });
    return out;
}
