// ntxsim: drives the simulated telephone switch from a shell.
// Exit codes: 0 done, 1 refused (the reason on stderr), 2 the telephony
// server could not be reached or started.
#include "../control/switchctl.h"

#include "ntx_process_ext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns the shell's arguments into one line of text, sends it to the telephony server and prints
// the answer. The line is built first, so a usage error found here ends the program before any
// server is contacted or started. Only when the first connection fails does it launch the server
// and retry. Verbs without special handling go through unchecked, which leaves it to the server to
// refuse them.
extern char** environ;

namespace {

void Usage() {
    fprintf(stderr,
            "usage: ntxsim status | lines | calls\n"
            "       ntxsim call LINE [--from NUMBER] [--name NAME] [--blocked] [--outofarea] [--kind voice|fax|data]\n"
            "              [--send FILE.tif | --keys DIGITS [--key-gap MS]]   (fax callers)\n"
            "       ntxsim keys CALL DIGITS [--gap MS]\n"
            "       ntxsim play CALL FILE.wav | record CALL FILE.wav | save CALL FILE.wav | stop CALL | hangup CALL\n"
            "       ntxsim wait CALL STATE [--timeout S]\n"
            "       ntxsim handset LINE up|down\n"
            "       ntxsim close-line LINE | add-line NAME NUMBER [--phone]\n"
            "       ntxsim log [--app MODULE] [--last N]\n"
            "       ntxsim party NUMBER [clear] | party 5553000 script [--nak-logon N] [--nak-block N] [--rs-block]\n"
            "              [--eot-logon] [--no-prompt] [--silent]\n"
            "       ntxsim party 5552000 script [--tsi ID] [--ecm on|off] [--standard] [--abort-after PAGES]\n"
            "       ntxsim modem LINE\n"
            "       ntxsim inject PID MSG HDEVICE P1 P2 P3\n"
            "       ntxsim fault drop FUNCTION N | delay FUNCTION MS N | fail FUNCTION CODE N | reinit N | clear\n");
}

// Escapes quotes and backslashes, so that a "b" is sent as "a \"b\"" and stays one word.
std::string Quote(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

// The server opens the file and need not share this shell's directory: in /tmp, out/a.wav becomes
// /tmp/out/a.wav. If the directory cannot be read, the path goes out unchanged.
std::string Absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return p;
    return std::string(cwd) + "/" + p;
}

// Starts the server in the background when none answers.
bool StartServer() {
    std::string prog;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        // readlink adds no terminator, which is why one byte of the buffer was held back. The
        // server is then looked for in ntxsim's own directory.
        exe[n] = 0;
        prog = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/ntxtapisrv";
    }
    if (prog.empty() || access(prog.c_str(), X_OK) != 0) return false;
    char a0[] = "ntxtapisrv", a1[] = "--daemon";
    char* argv[] = {a0, a1, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int st = 0;
    // Reaps the launched process but ignores its status; true means only that it was launched, and
    // the connection attempts in main show whether a server came up.
    waitpid(pid, &st, 0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !strcmp(argv[1], "--help")) {
        Usage();
        return argc < 2 ? 1 : 0;
    }
    std::vector<std::string> a(argv + 1, argv + argc);
    std::string cmd;
    const std::string& verb = a[0];
    if (verb == "play" || verb == "record" || verb == "save") {
        if (a.size() != 3) {
            Usage();
            return 1;
        }
        cmd = verb + " " + a[1] + " " + Quote(Absolute(a[2]));
    } else if (verb == "wait") {
        if (a.size() != 3 && !(a.size() == 5 && a[3] == "--timeout")) {
            Usage();
            return 1;
        }
        unsigned long ms = 30000;
        if (a.size() == 5) {
            char* end = nullptr;
            double s = strtod(a[4].c_str(), &end);
            // *end catches trailing text such as "5s"; the upper limit is one day.
            if (!end || *end || s < 0 || s > 86400) {
                fprintf(stderr, "ntxsim: --timeout takes seconds\n");
                return 1;
            }
            // Fractions count down to the millisecond: 0.1 gives 100.
            ms = (unsigned long)(s * 1000);
        }
        cmd = "wait " + a[1] + " " + a[2] + " " + std::to_string(ms);
    } else {
        for (size_t i = 0; i < a.size(); ++i) {
            // The server opens a fax caller's file itself: it gets the whole path.
            std::string x = i > 0 && a[i - 1] == "--send" ? Absolute(a[i]) : a[i];
            cmd += (cmd.empty() ? "" : " ") + (x.find(' ') != std::string::npos || x.find('"') != std::string::npos ? Quote(x) : x);
        }
    }
    auto sw = ntx::switchctl::Switch::connect();
    if (!sw && StartServer()) {
        // The new server may not be listening yet, so up to 100 attempts 50 ms apart give it about
        // 5 seconds.
        for (int i = 0; i < 100 && !sw; ++i) {
            sw = ntx::switchctl::Switch::connect();
            if (!sw) usleep(50000);
        }
    }
    if (!sw) {
        fprintf(stderr, "ntxsim: the telephony server could not be reached or started\n");
        return 2;
    }
    std::string answer;
    if (!sw->command(cmd, &answer)) {
        // Losing the server in the middle of a command is exit code 2, not a refusal. The case is
        // told apart by the message text alone, so that wording must stay in step with Switch.
        if (answer.find("closed the control socket") != std::string::npos) {
            fprintf(stderr, "ntxsim: %s\n", answer.c_str());
            return 2;
        }
        // Skips the 7 characters of "error: ", since the line already starts with the program's
        // name.
        fprintf(stderr, "ntxsim: %s\n", answer.rfind("error: ", 0) == 0 ? answer.c_str() + 7 : answer.c_str());
        return 1;
    }
    if (!answer.empty()) {
        fputs(answer.c_str(), stdout);
        if (answer.back() != '\n') fputc('\n', stdout);
    }
    return 0;
}
