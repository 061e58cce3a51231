// ntxrunservices: starts, once at boot, every program registered under HKLM
// Software\Microsoft\Windows\CurrentVersion\RunServices, the way the Windows 95
// platform does. Each value is a command line; it is split by the command-line
// rules and started detached, with NTX_PLATFORM=95 in its environment. A unit
// that the installation enables on that platform runs this program.
//
// Exit code: 0 when every value was started, 1 when one could not be, 2 when
// the key could not be read.
#include "ntx_win32.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: ntxrunservices\n"
                    "Starts every command line of HKLM "
                    "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices, detached.\n");
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> values;
    if (!ntx::proc::ReadMachineValues("Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", &values)) {
        std::fprintf(stderr, "ntxrunservices: the RunServices key cannot be read\n");
        return 2;
    }
    SetEnvironmentVariable("NTX_PLATFORM", "95");
    int rc = 0;
    for (const auto& [name, line] : values) {
        std::vector<std::string> args = NtxSplitCommandLine(line.c_str());
        if (args.empty() || args[0].empty()) {
            std::fprintf(stderr, "ntxrunservices: %s: empty command line, skipped\n", name.c_str());
            rc = 1;
            continue;
        }
        PROCESS_INFORMATION pi{};
        if (!NtxCreateProcessArgv(args[0], args, DETACHED_PROCESS, std::string(), SW_HIDE, &pi)) {
            std::fprintf(stderr, "ntxrunservices: %s: cannot start %s (error %u)\n", name.c_str(), args[0].c_str(),
                         GetLastError());
            rc = 1;
            continue;
        }
        std::printf("ntxrunservices: %s: started %s (pid %u)\n", name.c_str(), args[0].c_str(), pi.dwProcessId);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return rc;
}
