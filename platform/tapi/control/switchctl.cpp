/*
 * Drives a telephony server through text commands on its control socket, for tests that need
 * simulated callers, injected faults and scripted parties. A Switch is obtained from one of three
 * factories, which attach to a running server, run one on a thread, or spawn one as a child
 * process. Calls, lines and faults are handled by building one command line and passing it to
 * command(), which sends it and blocks until the complete answer has arrived. CallRef adds a call
 * id to such commands and goes through the same Switch. Answers with structure, such as a party's
 * records, are parsed back from text here.
 */
#include "switchctl.h"

#include "../server/tapi_server.h"

#include "ntx_process_ext.h"
#include "ntx_roots.h"

#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ntx::switchctl {

namespace {

// Backslash goes before each quote and backslash, so that neither ends the text early: a"b becomes
// "a\"b" with its outer quotes.
std::string Quote(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectControl(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below also needs room for the
    // terminating NUL.
    if (fd < 0 || path.size() >= sizeof(a.sun_path)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The timeout travels to the server, which does the waiting; this thread just blocks in command()
// for the answer. CallRef holds a plain pointer, so the Switch must outlive it.
bool CallRef::waitState(const std::string& state, unsigned timeoutMs) {
    return sw_->command("wait " + std::to_string(id_) + " " + state + " " + std::to_string(timeoutMs));
}
bool CallRef::pressKeys(const std::string& keys, unsigned gapMs) {
    // With id 3, keys 12# and the default gap, the line sent is: keys 3 12# --gap 100
    return sw_->command("keys " + std::to_string(id_) + " " + keys + " --gap " + std::to_string(gapMs));
}
bool CallRef::play(const std::string& path) { return sw_->command("play " + std::to_string(id_) + " " + Quote(path)); }
bool CallRef::record(const std::string& path) { return sw_->command("record " + std::to_string(id_) + " " + Quote(path)); }
bool CallRef::saveHeard(const std::string& path) {
    return sw_->command("save " + std::to_string(id_) + " " + Quote(path));
}
bool CallRef::stop() { return sw_->command("stop " + std::to_string(id_)); }
bool CallRef::hangUp() { return sw_->command("hangup " + std::to_string(id_)); }
std::string CallRef::keysHeard() {
    std::string a;
    sw_->command("heard-keys " + std::to_string(id_), &a);
    return a;
}

Switch::~Switch() { stopServer(); }

// Each resource is cleared once released, so the destructor can run this again after an explicit
// call without effect.
void Switch::stopServer() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (server_) {
        // The thread runs on a raw pointer to the server, so it must be told to stop and be joined
        // before reset() destroys the object.
        server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }
    if (childPid_ > 0) {
        kill(childPid_, SIGTERM);
        int st;
        // A signal can interrupt the wait, so it is repeated on EINTR; otherwise the child could
        // stay behind as a zombie.
        while (waitpid(childPid_, &st, 0) < 0 && errno == EINTR) {
        }
        childPid_ = 0;
    }
}

std::unique_ptr<Switch> Switch::connect(const std::string& path) {
    std::string p = path.empty() ? ntx::tapi::TapiRunDir() + "/control.sock" : path;
    int fd = ConnectControl(p);
    if (fd < 0) return nullptr;
    // The constructor is private, which rules out make_unique here.
    std::unique_ptr<Switch> s(new Switch);
    s->fd_ = fd;
    return s;
}

std::unique_ptr<Switch> Switch::startInProcess(std::string* error) {
    auto server = std::make_unique<ntx::tapi::Server>();
    std::string e;
    // start() comes before the thread exists, so its failure can be reported to the caller
    // directly.
    if (!server->start(&e)) {
        if (error) *error = e;
        return nullptr;
    }
    std::unique_ptr<Switch> s(new Switch);
    s->server_ = std::move(server);
    ntx::tapi::Server* raw = s->server_.get();
    s->thread_ = std::thread([raw] { raw->run(); });
    s->fd_ = ConnectControl(ntx::tapi::TapiRunDir() + "/control.sock");
    // Returning here destroys s, whose destructor stops the server and joins the thread.
    if (s->fd_ < 0) {
        if (error) *error = "the control socket does not answer";
        return nullptr;
    }
    return s;
}

std::unique_ptr<Switch> Switch::startProcess(std::string* error) {
    std::string bin = NtxGetEnv("NTX_BIN_DIR");
    std::string prog = (bin.empty() ? std::string(".") : bin) + "/ntxtapisrv";
    std::vector<std::string> env = NtxEnvironmentBlock();
    // envp holds pointers into the strings of env, so env must stay alive and unchanged until
    // posix_spawn returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char a0[] = "ntxtapisrv", a1[] = "--foreground";
    char* argv[] = {a0, a1, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        if (error) *error = "cannot start " + prog;
        return nullptr;
    }
    std::string sock = ntx::tapi::TapiRunDir() + "/control.sock";
    // The child needs time to open its socket: 200 tries with 25 ms between them allow about five
    // seconds.
    for (int i = 0; i < 200; ++i) {
        int fd = ConnectControl(sock);
        if (fd >= 0) {
            std::unique_ptr<Switch> s(new Switch);
            s->fd_ = fd;
            s->childPid_ = pid;
            return s;
        }
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) break;
        usleep(25000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (error) *error = "the telephony server did not start";
    return nullptr;
}

// Sends one line and reads until its answer is complete. Neither the socket nor buffer_ is locked,
// so calls must not overlap, or one would take the other's answer. There is no timeout on this
// side.
bool Switch::command(const std::string& line, std::string* answer) {
    if (fd_ < 0) {
        if (answer) *answer = "error: not connected";
        return false;
    }
    std::string s = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by default
    // end the test process.
    if (send(fd_, s.data(), s.size(), MSG_NOSIGNAL) < 0) {
        if (answer) *answer = "error: the server closed the control socket";
        return false;
    }
    std::string first;
    std::vector<std::string> list;
    bool inList = false;
    for (;;) {
        size_t nl;
        // Complete lines already buffered are used up before the next recv, which could otherwise
        // block with the answer in hand.
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string l = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // Inside a list every line up to the lone dot is data, even one that begins with "ok".
            // Lines a and b come back as "a\nb\n", and an empty list as an empty string.
            if (inList) {
                if (l == ".") {
                    std::string joined;
                    for (auto& x : list) joined += x + "\n";
                    if (answer) *answer = joined;
                    return true;
                }
                list.push_back(l);
                continue;
            }
            if (l == "list") {
                inList = true;
                continue;
            }
            if (l.rfind("ok", 0) == 0) {
                // "ok 12" gives "12", and a bare "ok" gives an empty answer.
                if (answer) *answer = l.size() > 3 ? l.substr(3) : "";
                return true;
            }
            // Any other first line counts as a failure and is handed over whole.
            if (answer) *answer = l;
            return false;
        }
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            if (answer) *answer = "error: the server closed the control socket";
            return false;
        }
        // recv may end in the middle of a line; the rest stays in buffer_ until its newline comes.
        buffer_.append(buf, size_t(n));
    }
}

// Options left empty or false are omitted from the command. The answer to a successful call is its
// id in decimal; a failed command gives a CallRef with id 0.
CallRef Switch::placeInbound(unsigned line, const CallerOptions& o) {
    std::string cmd = "call " + std::to_string(line);
    if (!o.callerId.empty()) cmd += " --from " + Quote(o.callerId);
    if (!o.name.empty()) cmd += " --name " + Quote(o.name);
    if (o.blocked) cmd += " --blocked";
    if (o.outOfArea) cmd += " --outofarea";
    if (!o.kind.empty()) cmd += " --kind " + o.kind;
    if (!o.faxSend.empty()) cmd += " --send " + Quote(o.faxSend);
    if (!o.faxKeys.empty()) cmd += " --keys " + o.faxKeys + " --key-gap " + std::to_string(o.faxKeyGapMs);
    std::string a;
    if (!command(cmd, &a)) return CallRef(this, 0);
    return CallRef(this, unsigned(strtoul(a.c_str(), nullptr, 10)));
}

bool Switch::handset(unsigned line, bool up) { return command("handset " + std::to_string(line) + (up ? " up" : " down")); }
bool Switch::closeLine(unsigned line) { return command("close-line " + std::to_string(line)); }
std::string Switch::lines() {
    std::string a;
    command("lines", &a);
    return a;
}
std::string Switch::calls() {
    std::string a;
    command("calls", &a);
    return a;
}
bool Switch::dropReply(const std::string& f, unsigned n) { return command("fault drop " + f + " " + std::to_string(n)); }
bool Switch::delayReply(const std::string& f, unsigned ms, unsigned n) {
    return command("fault delay " + f + " " + std::to_string(ms) + " " + std::to_string(n));
}
bool Switch::failNext(const std::string& f, unsigned long code, unsigned n) {
    char hex[16];
    // The code is sent in hexadecimal, so 72 goes out as 0x48.
    snprintf(hex, sizeof(hex), "0x%lX", code);
    return command("fault fail " + f + " " + hex + " " + std::to_string(n));
}
bool Switch::reinitOnInitialize(unsigned n) { return command("fault reinit " + std::to_string(n)); }

namespace {

// Reads a quoted control text at `at` (\\, \" and \xHH escapes); false when malformed.
bool Unquote(const std::string& s, size_t* at, std::string* out) {
    // *at must point to the opening quote. It moves just past the closing one on success and stays
    // put on failure, though *out may then hold part of the text.
    size_t i = *at;
    if (i >= s.size() || s[i] != '"') return false;
    out->clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            *at = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= s.size()) return false;
        if (s[i] == 'x') {
            // Both hex digits must exist before they are read: \x41 yields A. The index then stops
            // on the second digit, and the loop's own step passes it.
            if (i + 2 >= s.size() || !isxdigit((unsigned char)s[i + 1]) || !isxdigit((unsigned char)s[i + 2])) return false;
            *out += char(strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            *out += s[i];
        }
    }
    return false;
}

}  // namespace

// Turns the list answer into records, one line at a time. Lines with an unknown prefix are
// skipped, while a malformed known one returns false and leaves the records parsed so far in *out.
bool Switch::party(const std::string& number, PartyRecord* out) {
    std::string a;
    if (!command("party " + number, &a)) return false;
    *out = PartyRecord{};
    size_t pos = 0;
    while (pos < a.size()) {
        size_t nl = a.find('\n', pos);
        std::string l = a.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? a.size() : nl + 1;
        if (l.rfind("calls ", 0) == 0) {
            out->calls = unsigned(strtoul(l.c_str() + 6, nullptr, 10));
        } else if (l.rfind("digits ", 0) == 0) {
            // The starting offsets here and below are the lengths of the matched prefixes, 7 for
            // "digits " with its space.
            size_t at = 7;
            std::string d;
            if (!Unquote(l, &at, &d)) return false;
            out->digits.push_back(d);
        } else if (l.rfind("page id=", 0) == 0) {
            TapPage p;
            size_t at = 8;
            if (!Unquote(l, &at, &p.pagerId) || l.compare(at, 9, " message=") != 0) return false;
            at += 9;
            if (!Unquote(l, &at, &p.message)) return false;
            p.checksumOk = l.compare(at, 12, " checksum=ok") == 0;
            // Searching from behind the quoted message keeps an " answer=" inside its text from
            // being taken for the field.
            size_t ans = l.find(" answer=", at);
            if (ans != std::string::npos) p.answer = l.substr(ans + 8);
            out->pages.push_back(p);
        } else if (l.rfind("fax call=", 0) == 0) {
            FaxCall f;
            size_t at = 9;
            f.call = unsigned(strtoul(l.c_str() + at, nullptr, 10));
            // Finds a key at or after `at` and returns the position of its value. Since `at` moves
            // past each quoted value, text inside one cannot pass for a later key, but this also
            // fixes the order: completion and aborted must follow remote, and tiff and result come
            // after them.
            auto field = [&](const char* key) -> size_t {
                size_t k = l.find(key, at);
                return k == std::string::npos ? k : k + strlen(key);
            };
            size_t k = field(" role=");
            if (k == std::string::npos) return false;
            // If no space follows, the count becomes huge and substr takes the rest of the line.
            f.role = l.substr(k, l.find(' ', k) - k);
            if ((k = field(" pages=")) == std::string::npos) return false;
            f.pages = unsigned(strtoul(l.c_str() + k, nullptr, 10));
            if ((at = field(" remote=")) == std::string::npos || !Unquote(l, &at, &f.remoteId)) return false;
            if ((k = field(" completion=")) == std::string::npos) return false;
            f.completion = int(strtol(l.c_str() + k, nullptr, 10));
            if ((k = field(" aborted=")) == std::string::npos) return false;
            f.aborted = l[k] == '1';
            if ((at = field(" tiff=")) == std::string::npos || !Unquote(l, &at, &f.tiff)) return false;
            if ((at = field(" result=")) == std::string::npos || !Unquote(l, &at, &f.result)) return false;
            out->faxes.push_back(f);
        }
    }
    return true;
}

bool Switch::clearParty(const std::string& number) { return command("party " + number + " clear"); }

// Only faults that are set add an option, so a default TapFaults sends the bare script command.
bool Switch::scriptTap(const TapFaults& f) {
    std::string cmd = "party 5553000 script";
    if (f.nakLogon) cmd += " --nak-logon " + std::to_string(f.nakLogon);
    if (f.nakBlock) cmd += " --nak-block " + std::to_string(f.nakBlock);
    if (f.rsBlock) cmd += " --rs-block";
    if (f.eotLogon) cmd += " --eot-logon";
    if (f.noPrompt) cmd += " --no-prompt";
    if (f.silent) cmd += " --silent";
    return command(cmd);
}

bool Switch::scriptFax(const FaxScript& f) {
    // Station id and ECM are sent every time, unlike the options below, which appear only when
    // set.
    std::string cmd = "party 5552000 script --tsi " + Quote(f.tsi) + " --ecm " + (f.ecm ? "on" : "off");
    if (f.standard) cmd += " --standard";
    if (f.abortAfter) cmd += " --abort-after " + std::to_string(f.abortAfter);
    return command(cmd);
}

std::string Switch::modem(unsigned line) {
    std::string a;
    // The error text is dropped, so a failed command reads as an empty string.
    if (!command("modem " + std::to_string(line), &a)) return "";
    return a;
}

}  // namespace ntx::switchctl
