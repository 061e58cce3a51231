// The printers of the machine.
#include "Printers.h"

#include <DebugTrace.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds the machine's printers by running lpstat and turning its device lines into name and port
// pairs. EnumAdminPrinters empties the caller's list and calls through a function pointer, which
// normally leads to EnumCupsPrinters and can be replaced. EnumCupsPrinters runs the program,
// collects its output through a pipe, and hands the text to ParseLpstatDevices only after a normal
// exit with status 0. The pointer is shared by the whole program, so a replacement holds for all
// later calls.
extern char** environ;

namespace {
DWORD CupsEnumerator(std::vector<CAdminPrinter>* pPrinters) { return EnumCupsPrinters("lpstat", pPrinters); }
AdminPrinterEnumerator g_pfnEnum = &CupsEnumerator;

const size_t kMaxOutput = 1 << 20;
const size_t kMaxField = 255;

// Accepts 1 to 255 bytes without control characters; bytes above 0x7F pass, so UTF-8 names are
// kept.
bool Clean(const std::string& s) {
    if (s.empty() || s.size() > kMaxField) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}
}  // namespace

DWORD EnumAdminPrinters(std::vector<CAdminPrinter>* pPrinters) {
    pPrinters->clear();
    return g_pfnEnum(pPrinters);
}

// Null brings back the CUPS enumerator. The returned pointer lets the caller restore the previous
// one.
AdminPrinterEnumerator SetAdminPrinterEnumerator(AdminPrinterEnumerator pfn) {
    AdminPrinterEnumerator old = g_pfnEnum;
    g_pfnEnum = pfn ? pfn : &CupsEnumerator;
    return old;
}

CString PrinterText(const CAdminPrinter& printer) { return printer.strName + " on " + printer.strPort; }

void ParseLpstatDevices(const std::string& text, std::vector<CAdminPrinter>* pPrinters) {
    static const std::string kLead = "device for ";
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // A last line without a line break moves to the end of the text, which ends the loop.
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (line.compare(0, kLead.size(), kLead) != 0) continue;
        size_t colon = line.find(": ", kLead.size());
        if (colon == std::string::npos) continue;
        std::string name = line.substr(kLead.size(), colon - kLead.size());
        std::string port = line.substr(colon + 2);
        if (!Clean(name) || !Clean(port)) {
            DebugTrace("EnumCupsPrinters()\ta printer line left out");
            continue;
        }
        CAdminPrinter p;
        p.strName = name.c_str();
        p.strPort = port.c_str();
        pPrinters->push_back(p);
    }
}

DWORD EnumCupsPrinters(const char* szLpstat, std::vector<CAdminPrinter>* pPrinters) {
    DebugTrace("EnumCupsPrinters( %s )", szLpstat);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program, except for the copy made as
    // its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // lpstat's own words are read, so it speaks in the C locale.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::string(*e).compare(0, 7, "LC_ALL=") != 0) env.push_back(*e);
    env.push_back("LC_ALL=C");
    std::vector<char*> envp;
    // The pointers refer into env's strings, so env must be complete before they are collected.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = szLpstat, opt = "-v";
    char* argv[] = {prog.data(), opt.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        DebugTrace("EnumCupsPrinters()\t%s cannot be started (%d)", szLpstat, rc);
        return ERROR_FILE_NOT_FOUND;
    }
    std::string out;
    char buf[4096];
    bool tooLong = false;
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() + static_cast<size_t>(n) > kMaxOutput) {
            tooLong = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Output past 1 MiB is abandoned, and the program is killed so that the wait below does not
    // depend on it finishing.
    if (tooLong) ::kill(pid, SIGKILL);
    int status = 0;
    // The child is waited for on success and failure alike, so no zombie process remains; an
    // interrupting signal just repeats the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!tooLong && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ParseLpstatDevices(out, pPrinters);
        return 0;
    }
    DebugTrace("EnumCupsPrinters()\t%s failed (status %d)", szLpstat, status);
    return ERROR_GEN_FAILURE;
}
