// The attendant's end-to-end harness: the host, the telephony server with its
// simulated switch, the attendant and the stand-in phone program as programs
// on the test's roots, and what a caller heard, told apart by the tone
// prompts of `ntxsetup --tones`.
#pragma once

#include "../../OrbHost/tests/host_process.h"

#include <NTXLink.h>

#include <ntx_roots.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace attne2e {

using hosttest::CountOf;
using hosttest::Env;
using hosttest::ReadText;
using hosttest::Run;
using hosttest::Spawn;
using hosttest::Wait;

// Real-time polling with a generous bound; true once `done` holds.
inline bool WaitUntil(const std::function<bool()>& done, int boundMs = 30000) {
    for (int waited = 0; waited < boundMs; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline void SetDword(const std::string& key, const char* name, DWORD v) {
    HKEY k;
    if (::RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &k, NULL) != 0) return;
    ::RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    ::RegCloseKey(k);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        v.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Audio: 16-bit mono PCM files as the switch writes them, and the tone prompts.

inline bool ReadPcm(const std::string& path, std::vector<int16_t>* out, unsigned* rate = nullptr) {
    std::string f = ReadText(path);
    out->clear();
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return false;
    size_t at = 12;
    uint16_t tag = 0, bits = 0;
    while (at + 8 <= f.size()) {
        uint32_t n;
        std::memcpy(&n, f.data() + at + 4, 4);
        std::string id = f.substr(at, 4);
        at += 8;
        if (id == "fmt " && n >= 16 && at + 16 <= f.size()) {
            std::memcpy(&tag, f.data() + at, 2);
            if (rate) std::memcpy(rate, f.data() + at + 4, 4);
            std::memcpy(&bits, f.data() + at + 14, 2);
        } else if (id == "data") {
            if (tag != 1 || bits != 16) return false;
            size_t len = std::min<size_t>(n, f.size() - at) / 2;
            out->resize(len);
            if (len) std::memcpy(out->data(), f.data() + at, len * 2);
            return true;
        }
        at += n + (n & 1);
    }
    return false;
}

// The format tag of a wave file (0 when it is not one).
inline unsigned WaveFormatTag(const std::string& path) {
    std::string f = ReadText(path);
    if (f.size() < 22 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return 0;
    size_t at = 12;
    while (at + 8 <= f.size()) {
        uint32_t n;
        std::memcpy(&n, f.data() + at + 4, 4);
        if (f.compare(at, 4, "fmt ") == 0 && at + 10 <= f.size()) {
            uint16_t tag;
            std::memcpy(&tag, f.data() + at + 8, 2);
            return tag;
        }
        at += 8 + n + (n & 1);
    }
    return 0;
}

inline void WritePcm(const std::string& path, const std::vector<int16_t>& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    uint32_t data = uint32_t(s.size() * 2), v32;
    uint16_t v16;
    auto w32 = [&](uint32_t v) { v32 = v, std::fwrite(&v32, 4, 1, f); };
    auto w16 = [&](uint16_t v) { v16 = v, std::fwrite(&v16, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    w32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    w32(16), w16(1), w16(1), w32(8000), w32(16000), w16(2), w16(16);
    std::fwrite("data", 1, 4, f);
    w32(data);
    if (!s.empty()) std::fwrite(s.data(), 2, s.size(), f);
    std::fclose(f);
}

// A caller's voice: `ms` of a warbling tone well away from the prompts' pitches.
inline std::vector<int16_t> Voice(int ms) {
    std::vector<int16_t> s;
    for (int i = 0; i < 8 * ms; ++i) {
        double t = i / 8000.0;
        s.push_back(int16_t(7000 * std::sin(2 * M_PI * (250 + 40 * std::sin(2 * M_PI * 3 * t)) * t)));
    }
    return s;
}

// A prompt's number from its id (ids are numbers + 99).
constexpr int PromptNumber(int id) { return id - 99; }

// The pitches of a tone prompt: the number's two base-16 digits.
inline double PromptPitch(int digit) { return 440.0 + 55.0 * digit; }

// The tone prompts heard in a recording, in order, by number. A prompt is a
// tone of its low digit's pitch then one of its high digit's, 180 ms each.
inline std::vector<int> PromptsHeard(const std::vector<int16_t>& s, std::vector<size_t>* startsMs = nullptr) {
    const size_t frame = 160;  // 20 ms
    std::vector<int> dominant;
    for (size_t at = 0; at + frame <= s.size(); at += frame) {
        double total = 0;
        for (size_t i = 0; i < frame; ++i) total += double(s[at + i]) * s[at + i];
        int best = -1;
        double bestPower = 0, second = 0;
        for (int d = 0; d < 16; ++d) {
            double w = 2 * M_PI * PromptPitch(d) / 8000.0, c = 2 * std::cos(w), q1 = 0, q2 = 0;
            for (size_t i = 0; i < frame; ++i) {
                double q0 = c * q1 - q2 + s[at + i];
                q2 = q1;
                q1 = q0;
            }
            double p = q1 * q1 + q2 * q2 - c * q1 * q2;
            if (p > bestPower) second = bestPower, bestPower = p, best = d;
            else if (p > second) second = p;
        }
        // A clear tone: loud, carrying most of the frame's power, well above
        // the next candidate.
        bool tone = total > frame * 1e5 && bestPower > 0.25 * total * frame / 2 && bestPower > 4 * second;
        dominant.push_back(tone ? best : -1);
    }
    // Runs of one pitch of at least 100 ms.
    struct RunOf {
        int digit;
        size_t first, last;
    };
    std::vector<RunOf> runs;
    for (size_t i = 0; i < dominant.size();) {
        size_t j = i;
        while (j < dominant.size() && dominant[j] == dominant[i]) ++j;
        if (dominant[i] >= 0 && j - i >= 5) runs.push_back({dominant[i], i, j - 1});
        i = j;
    }
    // A prompt is two whole tones 60 ms apart; a tone cut short by a key
    // pairs with nothing and is passed over.
    auto whole = [&](const RunOf& r) { return r.last - r.first + 1 >= 7 && r.last - r.first + 1 <= 11; };
    std::vector<int> out;
    for (size_t r = 0; r < runs.size();) {
        // Two tones of one pitch whose short gap did not show.
        size_t len = runs[r].last - runs[r].first + 1;
        if (len >= 18 && len <= 24) {
            out.push_back(runs[r].digit * 17);
            if (startsMs) startsMs->push_back(runs[r].first * 20);
            r += 1;
            continue;
        }
        if (r + 1 == runs.size()) break;
        size_t gap = runs[r + 1].first - runs[r].last - 1;
        if (whole(runs[r]) && whole(runs[r + 1]) && gap >= 1 && gap <= 5) {
            out.push_back(runs[r].digit + 16 * runs[r + 1].digit);
            if (startsMs) startsMs->push_back(runs[r].first * 20);
            r += 2;
        } else {
            r += 1;
        }
    }
    return out;
}

inline std::vector<int> PromptsHeard(const std::string& wav) {
    std::vector<int16_t> s;
    if (!ReadPcm(wav, &s)) return {};
    return PromptsHeard(s);
}

inline std::string Describe(const std::vector<int>& v) {
    std::string s;
    for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n + 99);
    return "[" + s + "]";
}

// True when `want` (prompt ids) appears in `heard` (numbers) in order, others between.
inline bool HeardInOrder(const std::vector<int>& heard, const std::vector<int>& wantIds) {
    size_t at = 0;
    for (int n : heard)
        if (at < wantIds.size() && n == PromptNumber(wantIds[at])) ++at;
    return at == wantIds.size();
}

// ---------------------------------------------------------------------------
// The simulated switch, driven over its control socket (one connection per
// user, so that a caller's blocking wait holds up no one else).

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    ~Control() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connect() {
        std::string path = ntx::RunDir() + "/tapi/control.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof a.sun_path) return false;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // One command: the answer without "ok" (a list's lines joined by '\n'),
    // or false with the error line in *answer.
    bool Command(const std::string& line, std::string* answer = nullptr) {
        std::string a;
        bool ok = Exchange(line, &a);
        if (answer) *answer = a;
        return ok;
    }
    static std::string Quote(const std::string& s) {
        std::string r = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') r += '\\';
            r += c;
        }
        return r + "\"";
    }

private:
    int fd_ = -1;
    std::string buffer_;
    bool Exchange(const std::string& line, std::string* answer) {
        if (fd_ < 0) return *answer = "error: not connected", false;
        std::string s = line + "\n";
        if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) < 0) return *answer = "error: closed", false;
        bool inList = false;
        std::string joined;
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (inList) {
                    if (l == ".") return *answer = joined, true;
                    joined += l + "\n";
                } else if (l == "list") {
                    inList = true;
                } else if (l.rfind("ok", 0) == 0) {
                    return *answer = l.size() > 3 ? l.substr(3) : "", true;
                } else {
                    return *answer = l, false;
                }
            }
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return *answer = "error: the server closed the control socket", false;
            buffer_.append(buf, size_t(n));
        }
    }
};

// The telephony server as a child in the foreground, and a control link to it.
class Switch {
public:
    pid_t pid = -1;
    Control ctl;

    ~Switch() { Stop(); }
    bool Start(const std::string& bin) {
        pid = Spawn({bin + "/ntxtapisrv", "--foreground"});
        if (pid <= 0) return false;
        return WaitUntil([&] { return ctl.Connect() || ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10000) &&
               ::kill(pid, 0) == 0;
    }
    void Stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10000)) {
            ::kill(pid, SIGKILL);
            Wait(pid);
        }
        pid = -1;
    }
    std::string Lines() {
        std::string a;
        ctl.Command("lines", &a);
        return a;
    }
    std::string Calls() {
        std::string a;
        ctl.Command("calls", &a);
        return a;
    }
};

// ---------------------------------------------------------------------------
// The system.

struct User {
    std::string name, extension, password;
};

struct SystemOptions {
    unsigned lines = 2;
    bool phone = true;            // the stand-in phone program runs
    std::string reply;            // its screening reply ("" none)
    bool handoff = false;         // it owns the lines for interactive voice
    LONG rings = 0;               // RD_SYS_RINGS
    unsigned ringPeriodMs = 300;  // the switch's ring period
    bool trace = true;            // the programs write their debug traces
    std::vector<User> users = {{"ann", "12", "1234"}, {"bob", "13", ""}};
};

class System {
public:
    std::string root = Env("NTX_ROOT");
    std::string bin = Env("NTX_BIN_DIR");
    hosttest::HostProgram host;
    CHost* link = nullptr;
    std::unique_ptr<Switch> sw;
    pid_t attn = -1, phone = -1;
    std::string phoneLog;
    std::string error;

    System() { setenv("NTX_TAPI_AUTOSTART", "0", 1); }
    ~System() { Stop(); }

    // A watcher that kills the programs started here should this process die
    // without stopping them (a fatal sanitizer report, a crash), so that no
    // program outlives its test holding the test runner's output.
    void StartReaper() {
        pidFile_ = root + "/e2e-programs.pid";
        std::remove(pidFile_.c_str());
        const char* script =
            "exec >/dev/null 2>&1 </dev/null; while kill -0 \"$1\"; do sleep 0.3; done; "
            "[ -f \"$2\" ] && kill -9 $(cat \"$2\")";
        reaper_ = Spawn({"/bin/sh", "-c", script, "reaper", std::to_string(::getpid()), pidFile_});
    }
    void Track(pid_t pid) {
        if (pid <= 0 || pidFile_.empty()) return;
        FILE* f = std::fopen(pidFile_.c_str(), "a");
        if (!f) return;
        std::fprintf(f, "%d\n", int(pid));
        std::fclose(f);
    }

    // Everything up, the attendant owning every line. false with `error`.
    bool Start(const SystemOptions& o) {
        const std::string tel = "Software\\NorvelTelvix\\Telephony";
        SetDword(tel, "LineCount", o.lines);
        SetDword(tel, "RingPeriodMs", o.ringPeriodMs);
        SetDword(tel, "MaxRings", 20);
        // A caller who hangs up leaves the busy tone of a real exchange (4 s) behind.
        SetDword(tel, "HangupToneMs", 4000);
        SetDword(tel, "IdleAfterDisconnectMs", 3000);
        if (Run({bin + "/ntxsetup", "--tones"}) != 0) return Fail("ntxsetup failed");
        // The programs' traces, for the failure messages.
        HKEY k;
        if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Debug", 0, KEY_ALL_ACCESS, &k) == 0) {
            const char* sz = o.trace ? "On" : "Off";
            ::RegSetValueEx(k, "Enable", 0, REG_SZ, reinterpret_cast<const BYTE*>(sz), DWORD(std::strlen(sz) + 1));
            ::RegCloseKey(k);
        }
        StartReaper();
        if (!host.Start()) return Fail("the host did not start: " + host.Events());
        Track(host.pid);
        link = CHost::Connect();
        if (!link) return Fail("no host link");
        if (link->SetSystemProps({{RD_SYS_RINGS, o.rings}}) != 0) return Fail("system properties");
        for (const auto& u : o.users) {
            CStringArray have;
            link->GetAllUsers(&have);
            bool known = false;
            for (int i = 0; i < have.GetSize(); ++i) known = known || have[i] == u.name.c_str();
            if (!known && link->AddUser(u.name.c_str()) != 0) return Fail("AddUser " + u.name);
            if (link->SetUserProps(u.name.c_str(), {{RD_EXTENSION, u.extension.c_str()},
                                                    {RD_PASSWORD, u.password.c_str()}}) != 0)
                return Fail("SetUserProps " + u.name);
        }
        sw = std::make_unique<Switch>();
        if (!sw->Start(bin)) return Fail("the telephony server did not start");
        Track(sw->pid);
        if (o.phone && !StartPhone(o)) return false;
        attn = Spawn({AttnProgram(), "-run"});
        if (attn <= 0) return Fail("NTXAttn did not start");
        Track(attn);
        if (!WaitUntil([&] { return AttnOwnsLines(o.lines); }, 60000))
            return Fail("the attendant did not open its lines:\n" + sw->Lines());
        return true;
    }

    // The attendant runs from a folder of its own, so that no phone program
    // sits beside it: a transfer that starts one finds none, and the phone
    // program of these tests is always the stand-in.
    std::string AttnProgram() {
        const std::string exe = root + "/attn-bin/NTXAttn";
        std::error_code ec;
        if (!std::filesystem::exists(exe, ec)) {
            std::filesystem::create_directories(root + "/attn-bin", ec);
            std::filesystem::copy_file(bin + "/NTXAttn", exe, ec);
            if (ec) return bin + "/NTXAttn";
        }
        return exe;
    }

    bool StartPhone(const SystemOptions& o) {
        phoneLog = root + "/phone" + std::to_string(++phones_) + ".log";
        std::vector<std::string> args = {bin + "/orbattn_phone_standin", phoneLog};
        if (!o.reply.empty()) args.insert(args.end(), {"--reply", o.reply});
        if (o.handoff) args.push_back("--handoff");
        phone = Spawn(args);
        Track(phone);
        if (phone <= 0 || !WaitUntil([&] { return Exists(phoneLog + ".ready"); }, 20000))
            return Fail("the stand-in phone program did not start");
        return true;
    }

    bool AttnOwnsLines(unsigned n) {
        unsigned owned = 0;
        for (const auto& l : Lines(sw->Lines() + "\n"))
            if (l.find("owners=") != std::string::npos && l.find("NTXATTN(") != std::string::npos &&
                l.find("owners=") < l.find("NTXATTN("))
                ++owned;
        return owned >= n;
    }

    void Stop() {
        if (attn > 0) {
            Run({AttnProgram(), "-stop"});
            bool ended = WaitUntil([&] { return ::waitpid(attn, nullptr, WNOHANG) == attn; }, 40000);
            if (!ended) {
                ::kill(attn, SIGKILL);
                Wait(attn);
            }
            attn = -1;
        }
        if (phone > 0) {
            ::kill(phone, SIGTERM);
            if (!WaitUntil([&] { return ::waitpid(phone, nullptr, WNOHANG) == phone; }, 5000)) {
                ::kill(phone, SIGKILL);
                Wait(phone);
            }
            phone = -1;
        }
        sw.reset();
        if (link) link->Release();
        link = nullptr;
        if (host.pid > 0) host.Stop();
        if (reaper_ > 0) {
            ::kill(reaper_, SIGKILL);
            Wait(reaper_);
            reaper_ = -1;
        }
    }

    std::vector<std::string> PhoneLog() { return Lines(ReadText(phoneLog)); }
    size_t PhoneLogCount(const std::string& what) {
        size_t n = 0;
        for (const auto& l : PhoneLog()) n += l.compare(0, what.size(), what) == 0;
        return n;
    }

    // The user's messages of that status and media (8: new, 1: voice).
    std::vector<std::string> Messages(const char* user, LONG status = 8, LONG media = 1) {
        CStringArray msgs;
        std::vector<std::string> v;
        if (link->GetUserMsgs(user, status, media, &msgs) != 0) return v;
        for (int i = 0; i < msgs.GetSize(); ++i) v.emplace_back((const char*)msgs[i]);
        return v;
    }

    // The switch's calls, one line each ("" when there is none).
    std::string Calls() { return sw->Calls(); }

    // The attendant's last trace lines.
    std::string AttnTrace(size_t last = 80) {
        std::vector<std::string> all = Lines(ReadText(root + "/log/debug.log"));
        std::vector<std::string> mine;
        for (auto& l : all)
            if (l.find("[NTXATTN]") != std::string::npos) mine.push_back(l);
        std::string out;
        for (size_t i = mine.size() > last ? mine.size() - last : 0; i < mine.size(); ++i) out += mine[i] + "\n";
        return out;
    }

    // The request log of the switch for the attendant.
    std::string AttnLog(unsigned last = 200) {
        std::string answer;
        sw->ctl.Command("log --app NTXATTN --last " + std::to_string(last), &answer);
        return answer;
    }

private:
    int phones_ = 0;
    pid_t reaper_ = -1;
    std::string pidFile_;
    bool Fail(const std::string& e) {
        error = e;
        return false;
    }
};

// A caller on a line, with a control link of its own: places the call and
// records what it hears from the moment it is answered.
class Caller {
public:
    unsigned id = 0;
    std::string heard;

    bool Ring(System& sys, unsigned line, const std::string& callerId, const std::string& tag) {
        if (!ctl_.Connect()) return false;
        heard = sys.root + "/heard-" + tag + ".wav";
        std::string a;
        if (!ctl_.Command("call " + std::to_string(line) + " --from " + Control::Quote(callerId) + " --name " +
                              Control::Quote("Caller " + tag),
                          &a))
            return false;
        id = unsigned(std::strtoul(a.c_str(), nullptr, 10));
        return id && WaitState("connected") && Do("record", heard);
    }
    // Waits on the switch until the call is in that state ("connected", "idle").
    bool WaitState(const std::string& state, unsigned boundMs = 30000) {
        return ctl_.Command("wait " + std::to_string(id) + " " + state + " " + std::to_string(boundMs));
    }
    bool Keys(const std::string& keys, unsigned gapMs = 120) {
        return ctl_.Command("keys " + std::to_string(id) + " " + keys + " --gap " + std::to_string(gapMs));
    }
    bool Say(const std::string& wav) { return Do("play", wav); }
    bool HangUp() { return ctl_.Command("hangup " + std::to_string(id)); }
    bool Idle() { return WaitState("idle", 200); }

    // Waits until the prompt (id) has been heard `times` times in all.
    bool WaitPrompt(int promptId, int times = 1, int boundMs = 30000) {
        return WaitUntil([&] { return Count(promptId) >= times; }, boundMs);
    }
    int Count(int promptId) {
        std::vector<int> all = Heard();
        return int(std::count(all.begin(), all.end(), PromptNumber(promptId)));
    }
    // The prompts heard since the call was answered, by number (the last
    // known ones once the call has ended).
    std::vector<int> Heard() {
        if (!Do("save", heard + ".now")) return last_;
        std::vector<int16_t> s;
        if (ReadPcm(heard + ".now", &s)) audio_ = s, last_ = PromptsHeard(s);
        return last_;
    }
    const std::vector<int16_t>& Audio() const { return audio_; }
    // How much the caller has heard so far, in milliseconds of its recording
    // (-1 when the call is gone).
    double HeardMs() {
        std::string a;
        if (!ctl_.Command("save " + std::to_string(id) + " " + Control::Quote(heard + ".mark"), &a)) return -1;
        return double(std::strtoull(a.c_str(), nullptr, 10)) / 8.0;
    }

private:
    Control ctl_;
    std::vector<int> last_;
    std::vector<int16_t> audio_;
    bool Do(const std::string& verb, const std::string& path) {
        return ctl_.Command(verb + " " + std::to_string(id) + " " + Control::Quote(path));
    }
};

}  // namespace attne2e
