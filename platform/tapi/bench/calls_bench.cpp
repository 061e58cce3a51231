// How many simultaneous calls with audio both ways one telephony server
// carries at real-time pace, and the server's CPU time per call.
//
//   tapi_calls_bench [SECONDS] [N...]     (default 3 s; 8 32 64 128 256 calls)
//
// Each call: a simulated caller plays a tone and records what it hears; the
// program answers, plays 20 ms frames into the line and captures the line's
// input. "pace" is the share of the audio the server moved each way in the
// elapsed time (1.00 = real time).
#include "tapi.h"
#include "ntx_tapi_ext.h"
#include "control/switchctl.h"

#include "ntx_process_ext.h"
#include "ntx_roots.h"
#include "windows.h"
#include "winreg.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Events are ignored because the run asks for its calls with lineGetNewCalls and waits on the
// switch for their state.
void CALLBACK OnEvent(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void Pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
}

// Returns user plus system time so far, or 0 if the process cannot be read. Callers take the
// difference of two readings.
double ProcessCpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so
    // counting starts after the last one.
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < s.size()) {
        size_t sp = s.find(' ', pos);
        fields.push_back(s.substr(pos, sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    // fields[0] is the state, the third item of the stat line, so user and system time, items 14
    // and 15, are at 11 and 12.
    if (fields.size() < 13) return 0;
    double ticks = double(sysconf(_SC_CLK_TCK));
    // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
    return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / ticks;
}

// Writes a 440 Hz tone as 8000 Hz mono 16-bit WAV. The header fields are written straight from
// memory, which relies on a little-endian machine.
void WriteTone(const std::string& path, int seconds) {
    std::vector<int16_t> s(size_t(8000 * seconds));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * sin(2 * M_PI * 440 * double(i) / 8000));
    std::ofstream f(path, std::ios::binary);
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte header counts as 36. Eight
    // seconds give 128000 data bytes and a RIFF size of 128036.
    uint32_t data = uint32_t(s.size() * 2), riff = 36 + data, fmt = 16, rate = 8000, bps = 16000;
    uint16_t pcm = 1, ch = 1, align = 2, bits = 16;
    f.write("RIFF", 4).write(reinterpret_cast<char*>(&riff), 4).write("WAVEfmt ", 8);
    f.write(reinterpret_cast<char*>(&fmt), 4).write(reinterpret_cast<char*>(&pcm), 2).write(reinterpret_cast<char*>(&ch), 2);
    f.write(reinterpret_cast<char*>(&rate), 4).write(reinterpret_cast<char*>(&bps), 4);
    f.write(reinterpret_cast<char*>(&align), 2).write(reinterpret_cast<char*>(&bits), 2);
    f.write("data", 4).write(reinterpret_cast<char*>(&data), 4).write(reinterpret_cast<char*>(s.data()), data);
}

// One run in a child process (the machine root is fixed at first use).
void RunOnce(unsigned calls, double seconds, const std::string& base) {
    std::string root = base + "/n" + std::to_string(calls);
    std::string cmd = "mkdir -p " + root + "/user";
    if (system(cmd.c_str()) != 0) return;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    pid_t child = fork();
    if (child != 0) {
        int st = 0;
        waitpid(child, &st, 0);
        // The child's exit code names the step that failed, from 1 for starting the server to 8
        // for opening the audio streams.
        if (!WIFEXITED(st) || WEXITSTATUS(st)) printf("%6u calls: run failed (%d)\n", calls, WEXITSTATUS(st));
        return;
    }
    // The roots are set through both environment interfaces, before the registry or the server is
    // first used.
    setenv("NTX_ROOT", root.c_str(), 1);
    setenv("NTX_USER_ROOT", (root + "/user").c_str(), 1);
    SetEnvironmentVariable("NTX_ROOT", root.c_str());
    SetEnvironmentVariable("NTX_USER_ROOT", (root + "/user").c_str());
    HKEY k;
    // The settings are written before the server starts, so that they are in place when it comes
    // up with one line per call.
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Telephony", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                    nullptr);
    DWORD n = calls, ring = 20;
    RegSetValueExA(k, "LineCount", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
    RegSetValueExA(k, "RingPeriodMs", 0, REG_DWORD, reinterpret_cast<BYTE*>(&ring), 4);
    RegCloseKey(k);
    std::string err;
    auto sw = ntx::switchctl::Switch::startProcess(&err);
    if (!sw) {
        fprintf(stderr, "cannot start the server: %s\n", err.c_str());
        _exit(1);
    }
    int serverPid = 0;
    {
        std::ifstream pf(ntx::RunDir() + "/tapi/server.pid");
        pf >> serverPid;
    }
    std::string tone = root + "/tone.wav";
    // The tone outlasts the measured time by five seconds, so a 3 s run gets 8 s. Calls set up
    // early start playing before the measurement begins.
    WriteTone(tone, int(seconds) + 5);

    std::vector<HLINEAPP> apps;
    std::vector<HLINE> lines(calls);
    for (unsigned i = 0; i < calls; ++i) {
        if (i % 32 == 0) {
            HLINEAPP a;
            DWORD nd;
            if (lineInitialize(&a, nullptr, OnEvent, "Bench", &nd) != 0) _exit(2);
            apps.push_back(a);
        }
        if (lineOpen(apps.back(), i, &lines[i], 0x20000, 0, i, 6, 0x3E, nullptr) != 0) _exit(3);
    }
    std::vector<std::unique_ptr<ntx::tapi::AudioStream>> ins, outs;
    std::vector<ntx::switchctl::CallRef> refs;
    for (unsigned i = 0; i < calls; ++i) {
        auto ref = sw->placeInbound(i, {"5551234", ""});
        if (!ref.id()) _exit(4);
        alignas(4) unsigned char buf[64] = {};
        auto* list = reinterpret_cast<LINECALLLIST*>(buf);
        // TAPI needs the caller to state the buffer size before the call, so it knows how much it
        // may fill.
        list->dwTotalSize = sizeof(buf);
        // One call has just been placed on this line, so any count but 1 means the offer went
        // wrong.
        if (lineGetNewCalls(lines[i], 0, LINECALLSELECT_LINE, list) != 0 || list->dwCallsNumEntries != 1) _exit(5);
        HCALL call;
        // The offset counts bytes from the start of the list, hence the copy from buf and not from
        // list.
        memcpy(&call, buf + list->dwCallsOffset, 4);
        // The open's own handle came with the offer; GetNewCalls returns it.
        if (lineAnswer(call, nullptr, 0) <= 0) _exit(6);
        // Recording, tone and streams follow only once the call is connected, with ten seconds
        // allowed for that.
        if (!ref.waitState("connected", 10000)) _exit(7);
        ref.record(root + "/heard" + std::to_string(i) + ".wav");
        ref.play(tone);
        auto in = std::make_unique<ntx::tapi::AudioStream>();
        auto out = std::make_unique<ntx::tapi::AudioStream>();
        if (in->open(ntx::tapi::AudioStream::Capture, ntx::tapi::AudioStream::LineDevice, i) ||
            out->open(ntx::tapi::AudioStream::Playback, ntx::tapi::AudioStream::LineDevice, i))
            _exit(8);
        in->start();
        // The three vectors grow together, so index i means the same line in each of them.
        ins.push_back(std::move(in));
        outs.push_back(std::move(out));
        refs.push_back(ref);
    }
    // Real-time run: keep 100 ms queued on every line, take every captured frame.
    std::vector<uint8_t> frame(320);
    // One frame is 320 bytes, 20 ms at 16000 bytes per second. Only the low byte of each sample is
    // set, which keeps the signal quiet but not silent.
    for (size_t i = 0; i < frame.size(); i += 2) frame[i] = uint8_t(i);
    std::vector<uint64_t> written(calls, 0), captured(calls, 0), start(calls, 0);
    // The consumed total runs from the opening of the stream, so each line's starting value is
    // subtracted later.
    for (unsigned i = 0; i < calls; ++i) start[i] = outs[i]->consumed();
    double cpu0 = ProcessCpuSeconds(serverPid);
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::milliseconds(int(seconds * 1000));
    while (Clock::now() < end) {
        for (unsigned i = 0; i < calls; ++i) {
            uint64_t done = outs[i]->consumed() - start[i];
            // 1600 bytes are 100 ms of audio. On the first pass, with nothing consumed yet, this
            // writes five frames; afterwards it only replaces what the server has used up.
            while (written[i] < done + 1600) {
                outs[i]->write(frame.data(), frame.size());
                written[i] += frame.size();
            }
            // Reads without waiting until the queue is empty, so one quiet line does not hold up
            // the others.
            for (;;) {
                auto f = ins[i]->read(0);
                if (f.empty()) break;
                captured[i] += f.size();
            }
        }
        Pump();
        // The pause is well below one 20 ms frame, so queues are topped up long before the 100 ms
        // run out.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The measured time is used instead of the requested one, since the last pass may run past the
    // end.
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = ProcessCpuSeconds(serverPid) - cpu0;
    // 8000 samples of two bytes each make 16000 bytes per second in each direction.
    double expected = elapsed * 16000;
    // Starting very high lets the first line set the minimum. The slowest line decides: 47040 of
    // 48000 bytes in 3 s is a pace of 0.98.
    double outPace = 1e9, inPace = 1e9;
    for (unsigned i = 0; i < calls; ++i) {
        outPace = std::min(outPace, double(outs[i]->consumed() - start[i]) / expected);
        inPace = std::min(inPace, double(captured[i]) / expected);
    }
    // With 0.6 s of CPU over 3 s and 8 calls, this prints 20% of a core and 25 ms per call-second.
    printf("%6u calls: pace out %.3f in %.3f (worst line), server CPU %.1f%% of one core, %.3f ms CPU per call-second\n",
           calls, outPace, inPace, 100 * cpu / elapsed, 1000 * cpu / elapsed / calls);
    // _exit does not flush stdio, so the result line would be lost without this.
    fflush(stdout);
    // Streams go first, then the line applications, and the switch last, because the others work
    // against its server.
    ins.clear();
    outs.clear();
    for (HLINEAPP a : apps) lineShutdown(a);
    sw.reset();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    // Text that is not a number reads as 0 and so falls back to the default as well.
    if (seconds <= 0 || seconds > 600) seconds = 3.0;
    std::vector<unsigned> ns;
    // A negative count turns into a huge unsigned value, which the range check before RunOnce
    // skips.
    for (int i = 2; i < argc; ++i) ns.push_back(unsigned(atoi(argv[i])));
    if (ns.empty()) ns = {8, 32, 64, 128, 256};
    char tmpl[] = "/tmp/ntx-tapi-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // Unless it is already set, the directory is derived from the program's own location:
    // /x/bench/prog gives /x/bench/../bin.
    if (NtxGetEnv("NTX_BIN_DIR").empty()) {
        char exe[4096];
        // readlink adds no terminator, so one byte is kept free for it.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n > 0) {
            exe[n] = 0;
            std::string d = exe;
            std::string bin = d.substr(0, d.rfind('/')) + "/../bin";
            setenv("NTX_BIN_DIR", bin.c_str(), 1);
            SetEnvironmentVariable("NTX_BIN_DIR", bin.c_str());
        }
    }
    printf("simulated calls with audio both ways, %.1f s each at real-time pace\n", seconds);
    for (unsigned n : ns)
        if (n >= 1 && n <= 256) RunOnce(n, seconds, tmpl);
    // Removes the roots of all runs, including the tones and the recordings of what each caller
    // heard.
    std::string rm = std::string("rm -rf ") + tmpl;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
