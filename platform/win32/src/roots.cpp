/*
 * Chooses the folders for machine-wide and per-user state, looks up the group that shares them,
 * and creates folders when asked. An environment variable comes first, then the system or XDG
 * location, then a folder below the home directory. Both roots are worked out on their first call
 * and kept for the life of the process, so the environment must be set up before that. RunDir
 * builds on the machine root and MakeDirs.
 */
#include "ntx_roots.h"
#include "ntx_handles.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ntx {

namespace {

std::string fromEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

std::string home() {
    std::string h = fromEnv("HOME");
    return h.empty() ? std::string("/tmp") : h;
}

std::string chooseMachineRoot() {
    std::string r = fromEnv("NTX_ROOT");
    if (!r.empty()) return r;
    const char* sys = "/var/lib/ntx";
    if (::access(sys, W_OK) == 0) return sys;
    if (::access("/var/lib", W_OK) == 0 && ::mkdir(sys, 02775) == 0) return sys;
    return home() + "/.local/share/ntx";
}

std::string chooseUserRoot() {
    std::string r = fromEnv("NTX_USER_ROOT");
    if (!r.empty()) return r;
    std::string xdg = fromEnv("XDG_CONFIG_HOME");
    if (!xdg.empty()) return xdg + "/ntx";
    return home() + "/.config/ntx";
}

}  // namespace

const std::string& MachineRoot() {
    static const std::string* root = new std::string(chooseMachineRoot());
    return *root;
}

const std::string& UserRoot() {
    static const std::string* root = new std::string(chooseUserRoot());
    return *root;
}

long SuiteGroupId() {
    std::string name = fromEnv("NTX_GROUP");
    if (name.empty()) name = "ntx";
    struct group gr, *res = nullptr;
    char buf[4096];
    if (::getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &res) == 0 && res) return static_cast<long>(res->gr_gid);
    return -1;
}

// Makes the missing parents first by calling itself on the part before the last slash: with just
// /a present, /a/b/c leads to /a/b, then /a/b/c. A folder that already exists keeps its mode.
unsigned long MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ERROR_ALREADY_EXISTS;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        unsigned long rc = MakeDirs(path.substr(0, slash), mode);
        if (rc != 0) return rc;
    }
    // EEXIST means another process made the entry after the stat above, which is as good as making
    // it here.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
    ::chmod(path.c_str(), mode);
    return 0;
}

std::string RunDir() {
    std::string dir = MachineRoot() + "/run";
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        MakeDirs(dir, 02770);
        long gid = SuiteGroupId();
        // A user id of -1 leaves the owner as it is and changes the group alone.
        if (gid >= 0 && ::chown(dir.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0) ::chmod(dir.c_str(), 02770);
    }
    return dir;
}

}  // namespace ntx
