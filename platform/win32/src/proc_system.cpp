// System information: the executable, the platform switch, computer and user
// names, the command line, the start-up information, the console and the
// security descriptor functions.
#include "ntx_handles.h"
#include "ntx_process_ext.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace ntx::proc {

namespace {

// Guards gModuleOverride, which a test may replace while another thread is reading it.
std::mutex gOverrideLock;
std::string* gModuleOverride = nullptr;

std::string readSelfExe() {
    char buf[4096];
    // readlink adds no zero at the end, so the string is built from the returned length. A failure
    // gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Registry string data: bounded, zero-terminated or not.
std::string stringData(const std::vector<BYTE>& data, DWORD size) {
    // The reported size is not trusted beyond the buffer. Only the zeros at the end are cut; those
    // between the strings of a REG_MULTI_SZ stay, and applyAlias splits on them.
    size_t n = std::min<size_t>(size, data.size());
    std::string s(reinterpret_cast<const char*>(data.data()), n);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

// A path set for a test has precedence. Otherwise the link is read once and the answer is kept for
// the life of the process. Program lookup and GetCommandLine both build on this.
std::string ExecutablePath() {
    {
        std::lock_guard<std::mutex> g(gOverrideLock);
        if (gModuleOverride) return *gModuleOverride;
    }
    static const std::string* self = new std::string(readSelfExe());
    return *self;
}

// Asks for the size first and then for the data. Other types and values above 64 KiB are refused,
// and *out and *typeOut are written only on success. typeOut may be null.
bool ReadMachineString(const char* key, const char* value, std::string* out, DWORD* typeOut) {
    HKEY hk = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hk) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = false;
    if (RegQueryValueEx(hk, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && isStringType(type) &&
        size <= 64 * 1024) {
        std::vector<BYTE> data(size + 2, 0);
        DWORD got = size;
        // The value can change between the two queries, so the type is checked again, and got
        // limits the second read to the size found by the first.
        if (RegQueryValueEx(hk, value, nullptr, &type, data.data(), &got) == ERROR_SUCCESS && isStringType(type)) {
            *out = stringData(data, got);
            if (typeOut) *typeOut = type;
            ok = true;
        }
    }
    RegCloseKey(hk);
    return ok;
}

// Appends the string values of a key to *out. False means that the key could not be opened; a key
// without string values gives true and adds nothing.
bool ReadMachineValues(const char* key, std::vector<std::pair<std::string, std::string>>* out) {
    HKEY hk = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hk) != ERROR_SUCCESS) return false;
    for (DWORD i = 0; i < 10000; ++i) {
        char name[16384];
        // Both lengths are set anew in each round, because RegEnumValue overwrites them with the
        // lengths it found.
        DWORD nameLen = sizeof name;
        std::vector<BYTE> data(64 * 1024 + 2, 0);
        DWORD type = 0, size = 64 * 1024;
        LONG rc = RegEnumValue(hk, i, name, &nameLen, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // too large or unreadable: skipped
        if (!isStringType(type)) continue;
        out->emplace_back(std::string(name, std::min<size_t>(nameLen, sizeof name)), stringData(data, size));
    }
    RegCloseKey(hk);
    return true;
}

// Slashes at the end are removed so that callers can append "/name": "/opt/app//" gives
// "/opt/app", while "/" alone is kept. Without the value the answer is empty.
std::string InstallFolder() {
    std::string path;
    if (!ReadMachineString("Software\\NorvelTelvix", "Path", &path, nullptr)) return std::string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace ntx::proc

using namespace ntx::proc;

// Keeps its own copy of the path; null or an empty string brings back the real one.
void NtxSetModuleFileNameForTest(const char* path) {
    std::lock_guard<std::mutex> g(gOverrideLock);
    delete gModuleOverride;
    gModuleOverride = (path && *path) ? new std::string(path) : nullptr;
}

// Reads the variable on each call, so a change takes effect at once. Any value other than exactly
// "95" means NT.
BOOL NtxIsWindows95Platform() {
    std::string v;
    return GetVar("NTX_PLATFORM", &v) && v == "95";
}

BOOL GetVersionEx(LPOSVERSIONINFO info) {
    if (!info) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A larger structure is accepted, but only the basic part is cleared and filled. The caller's
    // size is saved across the memset and put back.
    if (info->dwOSVersionInfoSize < sizeof(OSVERSIONINFO)) {
        ntx::SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof(OSVERSIONINFO));
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    if (NtxIsWindows95Platform()) {
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
        info->dwBuildNumber = 950;
    } else {
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        info->dwBuildNumber = 1381;
    }
    return TRUE;
}

// For NT the high word is the build number: 1381 is 0x565, which gives 0x05650004 with the high
// bit clear.
DWORD GetVersion() {
    // Low byte major, next byte minor; the high bit marks the non-NT platform.
    return NtxIsWindows95Platform() ? 0xC0000004u : (1381u << 16) | 4u;
}

namespace {

// The answer of GetComputerName: the first label, upper-cased, 15 at most.
std::string computerName() {
    std::string host;
    if (!GetVar("NTX_COMPUTERNAME", &host) || host.empty()) {
        char buf[256] = {0};
        if (::gethostname(buf, sizeof buf - 1) == 0) host = buf;
    }
    auto dot = host.find('.');
    if (dot != std::string::npos) host.resize(dot);
    if (host.size() > MAX_COMPUTERNAME_LENGTH) host.resize(MAX_COMPUTERNAME_LENGTH);
    for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (host.empty()) host = "LOCALHOST";
    return host;
}

}  // namespace

BOOL GetComputerName(LPSTR buf, LPDWORD size) {
    if (!size) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = computerName();
    DWORD len = static_cast<DWORD>(name.size());
    // On failure *size is the room needed with the zero, on success the length without it: for
    // "WEB01" that is 6 and 5.
    if (!buf || *size < len + 1) {
        *size = len + 1;
        ntx::SetLastErrorInternal(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buf, name.c_str(), len + 1);
    *size = len;
    return TRUE;
}

BOOL GetUserName(LPSTR buf, LPDWORD size) {
    if (!size) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    struct passwd pw, *res = nullptr;
    char pwbuf[4096];
    // Goes by the effective user. A user without a passwd entry, as is common in containers, is
    // named by the number instead of failing.
    if (::getpwuid_r(::geteuid(), &pw, pwbuf, sizeof pwbuf, &res) == 0 && res && res->pw_name)
        name = res->pw_name;
    else
        name = std::to_string(::geteuid());
    DWORD len = static_cast<DWORD>(name.size());
    if (!buf || *size < len + 1) {
        *size = len + 1;
        ntx::SetLastErrorInternal(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buf, name.c_str(), len + 1);
    *size = len + 1;
    return TRUE;
}

LPSTR GetCommandLine() {
    // Built from the program path and the arguments the process got; rebuilt
    // when a test replaces the program path. Earlier texts stay valid.
    static std::mutex lock;
    static std::string* lastProgram = nullptr;
    static char* text = nullptr;
    std::lock_guard<std::mutex> g(lock);
    std::string program = ExecutablePath();
    // The same pointer is returned while the program path is unchanged, so repeated calls allocate
    // nothing.
    if (text && lastProgram && *lastProgram == program) return text;

    std::vector<std::string> argv;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) argv.push_back(arg);
    // The first argument is replaced by the full program path, whatever name the process was
    // started under. If nothing could be read, the path alone makes up the line.
    if (argv.empty()) argv.push_back(program);
    else argv[0] = program;
    std::string line = NtxJoinCommandLine(argv);

    delete lastProgram;
    lastProgram = new std::string(program);
    // Every text handed out stays valid for the life of the process.
    static std::vector<char*>* pointers = new std::vector<char*>;
    pointers->push_back(::strdup(line.c_str()));
    text = pointers->back();
    return text;
}

void GetStartupInfo(LPSTARTUPINFO si) {
    if (!si) return;
    std::memset(si, 0, sizeof *si);
    si->cb = sizeof *si;
    WORD show = SW_SHOWDEFAULT;
    // The flag is set only when a show state was really handed over, so a caller can tell a given
    // state from the default.
    if (StartupShow(&show)) {
        si->dwFlags = STARTF_USESHOWWINDOW;
        si->wShowWindow = show;
    } else {
        si->wShowWindow = SW_SHOWDEFAULT;
    }
    si->hStdInput = INVALID_HANDLE_VALUE;
    si->hStdOutput = INVALID_HANDLE_VALUE;
    si->hStdError = INVALID_HANDLE_VALUE;
}

BOOL FreeConsole() {
    // Standard input goes away; standard output and error are kept (they are
    // the service's journal).
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ntx::SetLastErrorInternal(ntx::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // If standard input was already closed, open() returns 0 itself, and closing that would undo
    // the work. Otherwise it is copied onto 0 and the spare descriptor is closed.
    if (fd != 0) {
        ::dup2(fd, 0);
        ::close(fd);
    }
    return TRUE;
}

// There is no console to make, so the call succeeds and leaves the standard streams as they are.
BOOL AllocConsole() { return TRUE; }

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
    if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A fresh descriptor has all fields zero, so its Dacl is null until SetSecurityDescriptorDacl
    // sets one.
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, PACL dacl, BOOL) {
    if (!sd) {
        ntx::SetLastErrorInternal(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the pointer is stored, so the list must live as long as the descriptor. When present is
    // false, dacl is ignored, and the result is the same as for a null list.
    sd->Dacl = present ? dacl : nullptr;
    return TRUE;
}
