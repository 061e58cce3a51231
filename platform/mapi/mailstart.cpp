// Starting the mail service for the sessions of a profile (see mailstart.h).
#include "mailstart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ntx_process_ext.h"
#include "ntx_roots.h"
#include "provider.h"
#include "windows.h"

namespace ntx::mapi {

// Bytes outside the plain set become %XX, and '%' is escaped too, so two names share a key only if
// they differ in ASCII case alone. "Work/A" gives "work%2Fa", which stays a single path component.
std::string MailLockKey(const std::string& profile) {
    static const char* hex = "0123456789ABCDEF";
    std::string key;
    for (unsigned char c : profile) {
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        // A leading dot is escaped as well, so ".mail" gives "%2Email"; later dots stay plain.
        if (plain && !(c == '.' && key.empty())) {
            key += (char)c;
        } else {
            key += '%';
            key += hex[c >> 4];
            key += hex[c & 15];
        }
    }
    return key;
}

namespace {

// O_CLOEXEC keeps the lock descriptor out of an executed service, where an inherited copy would
// hold the sessions lock after the session closed its own.
int OpenLock(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

int MailSessionBegin(const std::string& profile) {
    std::string dir = RunDir() + "/mapi/" + std::to_string(::geteuid());
    if (MakeDirs(dir, 0700) != 0) {
        Log("mail service: cannot create " + dir);
        return -1;
    }
    std::string base = dir + "/" + MailLockKey(profile);
    int sessions = OpenLock(base + ".sessions");
    if (sessions < 0 || ::flock(sessions, LOCK_SH) != 0) {
        if (sessions >= 0) ::close(sessions);
        Log("mail service: cannot lock " + base + ".sessions");
        return -1;
    }
    int service = OpenLock(base + ".service");
    // The session stays valid without the probe; only the start is skipped.
    if (service < 0) return sessions;
    bool free = ::flock(service, LOCK_EX | LOCK_NB) == 0;
    ::close(service);  // releases the probe
    // The probe is already closed here, because the new service has to take that same lock itself.
    if (free) {
        PROCESS_INFORMATION pi{};
        std::vector<std::string> argv = {"NTXMailSvc", "--profile", profile};
        if (NtxCreateProcessArgv("NTXMailSvc", argv, DETACHED_PROCESS, "", SW_HIDE, &pi)) {
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        } else {
            Log("mail service: NTXMailSvc could not be started (" + std::to_string(GetLastError()) + ")");
        }
    }
    return sessions;
}

// Closing the descriptor drops the shared lock; -1 from a failed begin is accepted.
void MailSessionEnd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace ntx::mapi
