// NTXView, print role: NTXView /pt <fax file> <printer> <driver> <port>
// The fax goes to the printer with "lp -d <printer> -- <file>" (the default
// printer when the name is empty); driver and port are CUPS' business. lp is
// found on PATH and started with an argument vector. The exit code is lp's,
// 64 for a bad command line, 66 for a missing file, 69 when lp can't start.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "/pt") != 0 && strcmp(argv[1], "-pt") != 0)) {
        fprintf(stderr, "usage: NTXView /pt <fax file> [printer] [driver] [port]\n");
        return 64;
    }
    std::string file = argv[2];
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "NTXView: no fax file %s\n", file.c_str());
        return 66;
    }
    std::string printer = argc > 3 ? argv[3] : "";
    std::vector<std::string> args = {"lp"};
    if (!printer.empty()) {
        args.push_back("-d");
        args.push_back(printer);
    }
    args.push_back("--");
    args.push_back(file);
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "lp", nullptr, nullptr, v.data(), environ) != 0) {
        fprintf(stderr, "NTXView: lp can't be started\n");
        return 69;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}
