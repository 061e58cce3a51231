// ntxsetup: the installation stand-in. Creates the machine root's folders and
// writes the HKLM root values that the suite's programs read, and the
// attendant's prompt recordings with their Prompts.ini. Values, folders and
// files that exist are kept, so a second run changes nothing and a value a
// user changed stays as it is; --force rewrites them.
//
//   ntxsetup [--root DIR] [--install-dir DIR] [--force] [--services]
//            [--texts FILE] [--tones]
//
// --texts names the prompt texts table (default: the one of the source tree);
// --tones makes tone prompts without speaking them. On a single-machine system
// it also writes the attendant's line records for the lines of the telephony
// switch configuration (see lines.h).
#include "lines.h"
#include "prompts.h"

#include <windows.h>
#include <ntx_win32.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Sets up a machine root in one pass: it checks its input, creates the folders, writes the
// registry values, makes the prompts, writes the line records and on request installs the
// services. The order matters, since the prompts go into a folder made earlier and the later steps
// read back the registry values written before them. Existing folders and values are kept unless
// forced, though even force leaves an existing folder as it is. Failing steps add to g_failures
// and the run goes on, ending with status 1; bad arguments or bad prompt texts end it with status
// 2 before the setup steps start.
extern char** environ;

namespace {

const char kRoot[] = "Software\\NorvelTelvix";

// Empty root and installDir mean "not given": the root then stays as ntx::MachineRoot reports it,
// and the install folder becomes "install" below that root.
struct Options {
    std::string root;
    std::string installDir;
    std::string texts = NTXSETUP_DEFAULT_TEXTS;
    bool force = false;
    bool services = false;
    bool tones = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: ntxsetup [--root DIR] [--install-dir DIR] [--force] [--services] [--texts FILE] [--tones]\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that is last and has no value fails the i + 1 < argc test and is reported
        // below as an unknown argument.
        if ((a == "--root" || a == "--install-dir") && i + 1 < argc) {
            std::string v = argv[++i];
            // The paths end up in the registry and in NTX_ROOT, where other processes read them; a
            // relative path would change its meaning with each reader's working directory.
            if (v.empty() || v[0] != '/') {
                std::fprintf(stderr, "ntxsetup: %s needs an absolute path, not '%s'\n", a.c_str(), v.c_str());
                return false;
            }
            (a == "--root" ? o.root : o.installDir) = v;
        } else if (a == "--texts" && i + 1 < argc) {
            o.texts = argv[++i];
        } else if (a == "--tones") {
            o.tones = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--services") {
            o.services = true;
        } else {
            std::fprintf(stderr, "ntxsetup: unknown argument '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

// The root is fixed for a process at its first use, so a root given on the
// command line is applied by starting again with NTX_ROOT set.
void reexecWithRoot(char** argv, const std::string& root) {
    const char* cur = std::getenv("NTX_ROOT");
    // Ends the restart: the new process gets the same arguments, finds NTX_ROOT equal to --root
    // and carries on. Without this test it would start itself again without end.
    if (cur && root == cur) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NTX_ROOT=", 9) != 0) env.emplace_back(*e);
    env.push_back("NTX_ROOT=" + root);
    std::vector<char*> envp;
    // The pointers refer into the strings of env, so env must be complete before this loop; a
    // later push_back could move the strings.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve("/proc/self/exe", argv, envp.data());
    // Reached only when execve failed, as a successful call does not return.
    std::fprintf(stderr, "ntxsetup: cannot restart with the new root: %s\n", std::strerror(errno));
    std::exit(2);
}

// Returns the suite's group id, or a negative number when there is none, which callers take as
// "leave the group alone". Only root tries to create a missing group. The exit status of groupadd
// is not looked at; the second lookup decides.
long ensureGroup() {
    long gid = ntx::SuiteGroupId();
    if (gid >= 0 || ::geteuid() != 0) return gid;
    const char* name = std::getenv("NTX_GROUP");
    std::string group = (name && *name) ? name : "ntx";
    pid_t pid = ::fork();
    // The child leaves through _exit, so it does not flush output buffers copied from the parent a
    // second time.
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execlp("groupadd", "groupadd", "--system", group.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return ntx::SuiteGroupId();
}

int g_failures = 0;

// A folder with the given mode; the group of the suite where one is given.
void makeFolder(const std::string& path, unsigned mode, long gid) {
    struct stat st;
    bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "ntxsetup: %s exists and is not a folder\n", path.c_str());
        ++g_failures;
        return;
    }
    // An existing folder keeps its owner, group and mode, even with --force.
    if (existed) return;
    unsigned long rc = ntx::MakeDirs(path, mode);
    if (rc != 0) {
        std::fprintf(stderr, "ntxsetup: cannot create %s (error %lu)\n", path.c_str(), rc);
        ++g_failures;
        return;
    }
    // The mode is set again after the change of group, because chown may clear the set-group-ID
    // bit and chmod is not subject to the umask. With a negative gid, or when chown fails, the
    // folder stays as MakeDirs left it.
    if (gid >= 0 && ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0) ::chmod(path.c_str(), mode);
}

// Asks for neither type nor data, so a value of an unexpected type also counts as existing and is
// kept.
bool valueExists(HKEY key, const char* name) {
    return ::RegQueryValueEx(key, name, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
}

void writeValue(const char* subkey, const char* name, DWORD type, const void* data, DWORD cb, bool force) {
    HKEY key = NULL;
    LONG rc = ::RegCreateKeyEx(HKEY_LOCAL_MACHINE, subkey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                               NULL);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "ntxsetup: cannot create HKLM\\%s (error %ld)\n", subkey, static_cast<long>(rc));
        ++g_failures;
        return;
    }
    // The key itself is created or opened in either case; only the value depends on force and on
    // what is there.
    if (force || !valueExists(key, name)) {
        rc = ::RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), cb);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "ntxsetup: cannot write HKLM\\%s \"%s\" (error %ld)\n", subkey, name,
                         static_cast<long>(rc));
            ++g_failures;
        }
    }
    ::RegCloseKey(key);
}

void writeString(const char* subkey, const char* name, const std::string& value, bool force) {
    // The size includes the terminating null, as REG_SZ data should, so an empty string is stored
    // as one byte.
    writeValue(subkey, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1), force);
}

void writeDword(const char* subkey, const char* name, DWORD value, bool force) {
    writeValue(subkey, name, REG_DWORD, &value, sizeof value, force);
}

DWORD readDword(const char* subkey, const char* name, DWORD fallback) {
    HKEY key = NULL;
    DWORD value = fallback, type = 0, cb = sizeof value;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return fallback;
    // A failed query may have touched the buffer, and a value of another type is not a number, so
    // both go back to the fallback.
    if (::RegQueryValueEx(key, name, NULL, &type, reinterpret_cast<BYTE*>(&value), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD)
        value = fallback;
    ::RegCloseKey(key);
    return value;
}

void createKey(const char* subkey) {
    HKEY key = NULL;
    if (::RegCreateKeyEx(HKEY_LOCAL_MACHINE, subkey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                         NULL) == ERROR_SUCCESS)
        ::RegCloseKey(key);
    else
        ++g_failures;
}

// Runs "program -install" and returns its exit status, or 1 when it could not be started or was
// ended by a signal. A program that is not there or not executable returns 0, so a machine with
// only some of the services counts as success.
int installService(const std::string& program) {
    if (::access(program.c_str(), X_OK) != 0) return 0;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "-install", (char*)nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // Must come before the first use of ntx::MachineRoot or the registry, since the root can no
    // longer change after that.
    if (!o.root.empty()) reexecWithRoot(argv, o.root);

    // The texts are checked before anything is changed.
    std::vector<ntxsetup::PromptText> texts;
    std::string error;
    if (!ntxsetup::ReadPromptTexts(o.texts, &texts, &error)) {
        std::fprintf(stderr, "ntxsetup: %s\n", error.c_str());
        return 2;
    }

    const std::string root = ntx::MachineRoot();
    const std::string install = o.installDir.empty() ? root + "/install" : o.installDir;
    // The group has to exist before the folders are made, because makeFolder does not correct the
    // group of a folder it finds.
    long gid = ensureGroup();

    makeFolder(root, 0775, -1);
    // In these modes 02000 makes new entries inherit the folder's group, and 01000 lets only an
    // entry's owner, the folder's owner or root delete or rename it. 03775 is both with 0775;
    // 02770 shuts out everyone outside the group.
    makeFolder(install, 03775, gid);
    for (const char* sub : {"Files", "Temp", "Print", "Prompts"}) makeFolder(install + "/" + sub, 02770, gid);
    makeFolder(root + "/log", 02770, gid);
    makeFolder(root + "/windows", 03775, gid);
    makeFolder(root + "/windows/system", 0775, gid);

    writeString(kRoot, "Path", install, o.force);
    writeDword(kRoot, "SystemType", 0, o.force);
    writeString(kRoot, "HostComputer", "", o.force);
    writeString(kRoot, "Files", install + "/Files", o.force);
    writeString(kRoot, "Temp", install + "/Temp", o.force);
    writeString(kRoot, "PrintPath", install + "/Print", o.force);
    // GSM 6.10: the recording format that has an encoder here.
    writeDword(kRoot, "WaveFormat", 0x31, o.force);
    writeString(kRoot, "LogFile", root + "/log/jobs.log", o.force);

    const std::string debugKey = std::string(kRoot) + "\\Debug";
    writeString(debugKey.c_str(), "Enable", "Off", o.force);
    writeString(debugKey.c_str(), "Modules", "", o.force);
    writeString(debugKey.c_str(), "Path", root + "/log/debug.log", o.force);
    // An empty key, made so that it exists; it holds no values of its own here.
    createKey((std::string(kRoot) + "\\Groups").c_str());

    ntxsetup::PromptOptions prompts;
    prompts.installDir = install;
    prompts.force = o.force;
    prompts.tones = o.tones;
    prompts.gid = gid;
    // Read back instead of assuming 0x31: without --force the write above kept a format that was
    // already set, and the prompts must follow that one.
    prompts.waveFormat = readDword(kRoot, "WaveFormat", 0x31);
    g_failures += ntxsetup::InstallPrompts(texts, prompts);

    // Also read back, so a machine already set to another system type gets no line records.
    if (readDword(kRoot, "SystemType", 0) == 0) {
        std::vector<ntxsetup::LineRecord> lines;
        if (!ntxsetup::SwitchLineRecords(&lines, &error)) {
            std::fprintf(stderr, "ntxsetup: no attendant lines written: %s\n", error.c_str());
            ++g_failures;
        } else if (lines.empty()) {
            std::fprintf(stderr, "ntxsetup: warning: the telephony switch has no line the attendant can use\n");
        } else {
            ntxsetup::LineInstallResult r = ntxsetup::InstallLineRecords(lines, o.force);
            if (r.failures) {
                std::fprintf(stderr, "ntxsetup: %s", r.messages.c_str());
                // Each message ends in its own newline, which is why the format string above has
                // none.
                g_failures += r.failures;
            }
            if (r.written)
                std::printf("ntxsetup: attendant lines: %d added, %d refreshed, %d removed\n", r.added, r.refreshed,
                            r.removed);
        }
    }

    if (o.services) {
        char self[MAX_PATH] = "";
        ::GetModuleFileName(NULL, self, MAX_PATH);
        std::string bin(self);
        // Keeps the folder with its slash, so that "/opt/x/ntxsetup" becomes "/opt/x/" and the
        // services are looked for beside this program.
        bin = bin.substr(0, bin.find_last_of('/') + 1);
        for (const char* program : {"NTXHost", "NTXAttn"})
            if (installService(bin + program) != 0) {
                std::fprintf(stderr, "ntxsetup: %s -install failed\n", program);
                ++g_failures;
            }
    }

    if (g_failures) {
        std::fprintf(stderr, "ntxsetup: %d step(s) failed\n", g_failures);
        return 1;
    }
    std::printf("ntxsetup: machine root %s, install folder %s\n", root.c_str(), install.c_str());
    return 0;
}
