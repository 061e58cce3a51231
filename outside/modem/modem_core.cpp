/*
 * Emulates an AT command modem between a DTE port and a telephone network. Bytes from the DTE go
 * through Feed, which routes them by the current mode to the command parser, the online data path
 * or the audio queue, while the network reports dial results, rings and hang-ups through the
 * public calls. No clock is read: callers pass the time in, RunTimers does what has fallen due,
 * and NextWake says when to call again. Replies collect in one buffer that is flushed before a
 * line change, so text and DCD reach the port in order.
 */
#include "modem_core.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ntx::modem {

namespace {

// Result codes (the V0 number of each word).
enum Result : int {
    kOk = 0,
    kConnect = 1,
    kRing = 2,
    kNoCarrier = 3,
    kError = 4,
    kNoDialtone = 6,
    kBusy = 7,
    kNoAnswer = 8,
};

// A code outside the list reads as ERROR, so there is text for any number.
const char* Word(int code) {
    switch (code) {
    case kOk: return "OK";
    case kConnect: return "CONNECT";
    case kRing: return "RING";
    case kNoCarrier: return "NO CARRIER";
    case kError: return "ERROR";
    case kNoDialtone: return "NO DIALTONE";
    case kBusy: return "BUSY";
    case kNoAnswer: return "NO ANSWER";
    }
    return "ERROR";
}

constexpr size_t kMaxLine = 255;      // "AT" and the commands, CR not counted
constexpr size_t kMaxDial = 60;       // characters of a dial string
constexpr size_t kMaxHeld = 4096;     // DTE bytes kept while a dial or DTMF runs
constexpr uint64_t kDigitMs = 100;    // dialling time per digit
constexpr uint64_t kDtmfStepMs = 200; // 100 ms tone + 100 ms gap
constexpr uint64_t kRiPulseMs = 2000;
constexpr uint32_t kNoConnectionRate = 115200;

// Takes the letters in upper case only; Execute has raised the line before Dial tests it.
bool IsDialDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#';
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

// Three states run side by side: ed is how far a typed command has got, line is what the modem
// holds on the telephone side, and op is a dial or tone run still waiting for time to pass. A
// change to one often has to settle the others.
struct ModemCore::Impl {
    IModemPort& port;
    IModemNetwork& net;
    ModemOptions opt;

    // Settings.
    bool echo = true, verbose = true, quiet = false;
    int xlevel = 4, speaker = 1, volume = 2, flow = 3, dcdMode = 1, dtrMode = 2;
    // Register numbers and values are both limited to 255 by Arg, so curReg stays inside the array
    // and a value fits its byte.
    uint8_t s[256] = {};
    int curReg = 0;

    // The command line being typed.
    enum class Ed { Idle, GotA, Line } ed = Ed::Idle;
    // Case of the A just typed; the T has to match it, so "AT" and "at" open a line but "At" does
    // not.
    char aCase = 'A';
    std::string body;  // after "AT", without spaces
    bool overflow = false;
    std::string lastLine;
    std::string held;  // DTE bytes that came while a dial or DTMF ran

    // The line.
    enum class Line { Idle, Seized, Dialling, Voice, VoiceGone, Data } line = Line::Idle;
    // False while line is Data means command mode with the call kept: DCD stays on and O goes back
    // to the data.
    bool online = false;
    uint32_t rate = 0;

    // The command in progress.
    enum class Op { None, DataDial, VoiceDial, Dtmf } op = Op::None;
    uint64_t doneAt = 0;    // digits dialled
    uint64_t deadline = 0;  // carrier wait over
    // Set by the first result of a data dial. The result is stored rather than acted on, because
    // it may come before the digits have had their dialling time.
    bool haveOutcome = false;
    DialOutcome outcome = DialOutcome::NoAnswer;
    uint32_t outcomeRate = 0;
    std::vector<int> steps;  // DTMF: a digit (>= 0) or a pause of -ms
    size_t stepPos = 0;
    uint64_t nextAt = 0;

    // An offered call and the ring indicator.
    bool offered = false, offeredData = false;
    bool riOn = false;
    uint64_t riUntil = 0;
    bool dtr = true;

    // Escape detection in online data.
    int plusCount = 0;
    // The first times the silence after an escape character, the second the silence needed before
    // one.
    uint64_t lastPlusAt = 0, lastDteAt = 0;
    std::string farPending;  // bytes of a broken escape not yet taken by the far end

    // Audio mode, and the quiet wait after it.
    bool audio = false;
    bool audioLfCheck = false;   // a LF right after the #PCM line ends that line
    uint64_t audioFrom = 0;
    std::string audioToFar;      // DTE audio (s16le) not yet sent to the far end
    std::string audioToDte;      // line audio (s16le) the port has not taken yet
    bool quietWait = false;      // DTE bytes are dropped until kAudioQuietMs without any
    uint64_t quietFrom = 0;

    // Output.
    std::string out;
    // What the port was last told. UpdateLines compares with these, so it can be called freely
    // without repeating a report.
    bool dcdShown = false, riShown = false;

    // Time of the public call being served, in milliseconds; each of those that take a time stores
    // it here before doing anything else.
    uint64_t now = 0;

    // The starting DCD is noted without a call to the port, so a caller reads it through Dcd().
    Impl(IModemPort& p, IModemNetwork& n, ModemOptions o) : port(p), net(n), opt(o) {
        Defaults();
        dcdShown = Dcd();
    }

    // ---- settings and output ----

    void Defaults() {
        echo = true;
        verbose = true;
        quiet = false;
        xlevel = 4;
        speaker = 1;
        volume = 2;
        flow = 3;
        dcdMode = 1;
        dtrMode = 2;
        // Register 0 becomes 0 too, which turns automatic answering off until a command sets it.
        std::fill(std::begin(s), std::end(s), uint8_t(0));
        s[2] = '+';
        s[3] = '\r';
        s[4] = '\n';
        s[5] = 8;
        s[6] = 2;
        s[7] = 50;
        s[8] = 2;
        s[9] = 6;
        s[10] = 14;
        s[11] = 95;
        s[12] = 50;
        curReg = 0;
    }

    // Register 12 counts in steps of 20 ms: the default 50 gives 1000 ms. Zero means no silence is
    // needed around the escape.
    uint64_t Guard() const { return uint64_t(s[12]) * 20; }

    // With &C0 DCD is on regardless of the line; otherwise it follows a data call or audio mode,
    // so a plain voice call leaves it off.
    bool Dcd() const { return dcdMode == 0 || line == Line::Data || audio; }

    // The buffer is emptied before the port is called, so a call back into the modem from there
    // cannot send the same text twice.
    void Flush() {
        if (out.empty()) return;
        std::string o;
        o.swap(out);
        port.ToDte(reinterpret_cast<const uint8_t*>(o.data()), o.size());
    }

    void UpdateLines() {
        bool dcd = Dcd();
        if (dcd == dcdShown && riOn == riShown) return;
        dcdShown = dcd;
        riShown = riOn;
        Flush();  // text before the change goes first
        port.LinesChanged(dcd, riOn);
    }

    // In words, code 1 at rate 33600 gives CR LF "CONNECT 33600" CR LF; as a number it is "1" CR.
    // X0 or a rate of 0 leaves the rate off. Text is only queued here and goes out with the next
    // Flush.
    void Emit(int code, uint32_t connectRate = 0) {
        if (quiet) return;
        if (verbose) {
            std::string w = Word(code);
            if (code == kConnect && xlevel >= 1 && connectRate) w += " " + std::to_string(connectRate);
            out += char(s[3]);
            out += char(s[4]);
            out += w;
            out += char(s[3]);
            out += char(s[4]);
        } else {
            out += std::to_string(code);
            out += char(s[3]);
        }
    }

    // Information text ignores the quiet setting, unlike result codes. With verbose off only the
    // leading CR LF is dropped.
    void Info(const std::string& text) {
        if (verbose) {
            out += char(s[3]);
            out += char(s[4]);
        }
        out += text;
        out += char(s[3]);
        out += char(s[4]);
    }

    // ---- line handling ----

    void EndOp() {
        // The times of the old operation may stay as they are, since each is read only while its
        // own op is set.
        op = Op::None;
        haveOutcome = false;
        steps.clear();
        stepPos = 0;
    }

    // Hangs up whatever the modem holds; DCD drops before any text that follows.
    // The state is settled before the network hears of it, so that a network
    // calling back at once finds the modem on hook.
    void HangUpLine() {
        EndAudio(false);
        // A number being dialled and a voice call whose far end has gone both count as a leg to
        // release; a merely seized line has nothing for the network to end.
        const bool hadLeg = line != Line::Idle && line != Line::Seized;
        line = Line::Idle;
        online = false;
        rate = 0;
        plusCount = 0;
        farPending.clear();
        EndOp();
        if (hadLeg) net.Hangup();
        UpdateLines();
    }

    // The Z and &F commands pass false because they run in the middle of a command line: the typed
    // line, the one kept for A/ and the waiting bytes have to survive. Reset passes true and
    // clears those as well.
    void FullReset(bool session) {
        HangUpLine();
        Defaults();
        if (session) {
            ed = Ed::Idle;
            body.clear();
            overflow = false;
            lastLine.clear();
            held.clear();
            quietWait = false;
        }
        UpdateLines();
    }

    void GoOnline(uint32_t r) {
        line = Line::Data;
        online = true;
        // A rate of 0 means the network gave none, so the configured one stands in.
        rate = r ? r : opt.dataRate;
        plusCount = 0;
        farPending.clear();
        // Silence before an escape counts from here, so an escape sent right after CONNECT is
        // passed on as data until the guard time has gone by.
        lastDteAt = now;
        UpdateLines();
    }

    // ---- audio mode ----

    void StartAudio() {
        // Audio needs a voice call or a seized line. With none the reply is NO CARRIER, while a
        // data call or a running dial gives ERROR.
        if (!opt.faxAudio) return Emit(kError);
        switch (line) {
        case Line::Voice:
        case Line::Seized:
            break;
        case Line::Data:
        case Line::Dialling:
            return Emit(kError);
        case Line::Idle:
        case Line::VoiceGone:
            return Emit(kNoCarrier);
        }
        audio = true;
        audioLfCheck = true;
        audioFrom = now;
        audioToFar.clear();
        audioToDte.clear();
        UpdateLines();  // DCD before CONNECT
        Emit(kConnect);
        Flush();        // and CONNECT before any audio
        net.AudioModeChanged(true);
    }

    // Leaves audio mode; with `quiet`, the DTE's bytes still on their way
    // (audio written before it saw the change) are dropped rather than read
    // as commands.
    void EndAudio(bool quiet) {
        if (!audio) return;
        // Cleared before the port and the network are told, so DCD is worked out without audio and
        // a nested call finds the mode already left.
        audio = false;
        audioToFar.clear();
        audioToDte.clear();
        if (quiet) {
            quietWait = true;
            quietFrom = now;
        }
        UpdateLines();
        net.AudioModeChanged(false);
    }

    // What the port does not take stays at the front for the next frame. The min keeps the erase
    // inside the queue even if the port reports more than it was offered.
    void SendAudioToDte() {
        if (audioToDte.empty()) return;
        size_t n = port.ToDte(reinterpret_cast<const uint8_t*>(audioToDte.data()), audioToDte.size());
        audioToDte.erase(0, std::min(n, audioToDte.size()));
    }

    // One stretch of line audio in, the same length of DTE audio out.
    void AudioFrame(const int16_t* samples, size_t count) {
        // Older audio is offered first, both to keep the order and to make room before the space
        // is measured.
        SendAudioToDte();
        // Room is counted in whole samples of two bytes; samples beyond it are dropped from the
        // end of this stretch. The inner min stops the subtraction from wrapping when the queue is
        // at its limit.
        size_t take = std::min(count, (kAudioQueueMaxBytes - std::min(kAudioQueueMaxBytes, audioToDte.size())) / 2);
        for (size_t k = 0; k < take; ++k) {
            // Low byte first: the sample 0x1234 is queued as 0x34, 0x12. Going through unsigned
            // keeps the shift well defined for negative samples.
            const uint16_t v = uint16_t(samples[k]);
            audioToDte += char(v & 0xff);
            audioToDte += char(v >> 8);
        }
        SendAudioToDte();

        // Starts as silence, so the far end gets a full frame even when the DTE has sent too
        // little.
        std::vector<int16_t> frame(count, 0);
        const size_t have = std::min(count, audioToFar.size() / 2);
        const auto* b = reinterpret_cast<const uint8_t*>(audioToFar.data());
        for (size_t k = 0; k < have; ++k) frame[k] = int16_t(uint16_t(b[2 * k]) | uint16_t(b[2 * k + 1]) << 8);
        audioToFar.erase(0, have * 2);  // an odd byte stays: half a sample still to come
        net.AudioToFarEnd(frame.data(), count);
    }

    // DTE bytes in audio mode; returns how many were taken.
    size_t AudioIn(const uint8_t* data, size_t size) {
        size_t i = 0;
        if (audioLfCheck && size > 0) {
            // Only the first byte after the #PCM line can be the rest of its ending, and only if
            // it comes at the same time; a later LF is audio.
            audioLfCheck = false;
            if (now == audioFrom && data[0] == s[4]) i = 1;  // the LF of a CR LF ending
        }
        // A full queue makes the count short, which tells the sender to keep the remainder.
        size_t n = std::min(size - i, kAudioQueueMaxBytes - std::min(kAudioQueueMaxBytes, audioToFar.size()));
        audioToFar.append(reinterpret_cast<const char*>(data + i), n);
        return i + n;
    }

    // The line stays in Data, so the call is kept and DCD does not move.
    void Escape() {
        online = false;
        plusCount = 0;
        Emit(kOk);
    }

    // A dial or DTMF finished: the DTE bytes that waited are taken now.
    void ResumeHeld() {
        // The bytes are moved out first because Feed may put some back into held, for instance
        // when they contain another tone dial. What Feed leaves untaken returns to the front,
        // ahead of anything newer.
        if (held.empty() || op != Op::None) return;
        std::string h;
        h.swap(held);
        size_t n = Feed(reinterpret_cast<const uint8_t*>(h.data()), h.size());
        if (n < h.size()) held.insert(0, h, n, std::string::npos);
    }

    // The line is idle before the network is told, so a hang-up reported back from inside that
    // call finds nothing to end and adds no second NO CARRIER.
    void FailDataDial(int code) {
        EndOp();
        line = Line::Idle;
        net.Hangup();
        UpdateLines();
        Emit(code);
    }

    void ApplyOutcome() {
        DialOutcome o = outcome;
        switch (o) {
        case DialOutcome::Data:
            EndOp();
            // Going online first raises DCD ahead of the CONNECT text and settles the rate that
            // text shows.
            GoOnline(outcomeRate);
            Emit(kConnect, rate);
            return;
        case DialOutcome::Voice:
            return;  // waits for the carrier time-out
        case DialOutcome::Busy:
            // BUSY is told apart from X3 upward and NO DIALTONE from X2; below that both read as
            // NO CARRIER.
            FailDataDial(xlevel >= 3 ? kBusy : kNoCarrier);
            return;
        case DialOutcome::NoDialTone:
            FailDataDial(xlevel >= 2 ? kNoDialtone : kNoCarrier);
            return;
        case DialOutcome::NoAnswer:
        case DialOutcome::BadNumber:
            FailDataDial(kNoCarrier);
            return;
        }
    }

    // Does whatever has fallen due by now. Most public calls run this before their own work, so an
    // event is judged against the state the elapsed time has already produced.
    void RunTimers() {
        if (riOn && now >= riUntil) {
            riOn = false;
            UpdateLines();
        }
        if (quietWait && now >= quietFrom + kAudioQuietMs) quietWait = false;
        // The silence after the escape characters is complete. If the third came at 5000 with a
        // 1000 ms guard, command mode starts at 6000; one or two were just data and go to the far
        // end.
        if (online && plusCount > 0 && now >= lastPlusAt + Guard()) {
            if (plusCount == 3) {
                Escape();
            } else {
                farPending.append(size_t(plusCount), char(s[2]));
                plusCount = 0;
            }
        }
        FlushFar();
        switch (op) {
        case Op::None:
            break;
        case Op::DataDial:
            // A result waits until the digits are dialled: for seven digits, a BUSY after 50 ms is
            // shown at 700 ms. A voice answer is no carrier, so it runs on to the deadline.
            if (haveOutcome && outcome != DialOutcome::Voice && now >= doneAt) {
                ApplyOutcome();
            } else if (now >= deadline) {
                FailDataDial(kNoCarrier);
            }
            break;
        case Op::VoiceDial:
            // OK means the digits are out, not that someone has answered.
            if (now >= doneAt) {
                EndOp();
                Emit(kOk);
            }
            break;
        case Op::Dtmf:
            // Steps are timed from the planned time and not from now, so a late tick catches up
            // without stretching the plan. Digit, 2000 ms pause, digit from time 0 gives tones at
            // 0 and 2200 and OK at 2400. The op is tested again because the network may end it
            // during a tone.
            while (op == Op::Dtmf && now >= nextAt) {
                if (stepPos == steps.size()) {
                    EndOp();
                    Emit(kOk);
                    break;
                }
                int step = steps[stepPos++];
                if (step >= 0) {
                    net.Dtmf(char(step));
                    nextAt += kDtmfStepMs;
                } else {
                    nextAt += uint64_t(-step);
                }
            }
            break;
        }
        ResumeHeld();
    }

    // The earliest time at which RunTimers has something to do, or UINT64_MAX when nothing is
    // pending. The conditions mirror those in RunTimers; a timer added there has to be added here,
    // or it runs only when something else wakes the modem.
    uint64_t NextWake() const {
        uint64_t w = UINT64_MAX;
        if (riOn) w = std::min(w, riUntil);
        if (quietWait) w = std::min(w, quietFrom + kAudioQuietMs);
        if (online && plusCount > 0) w = std::min(w, lastPlusAt + Guard());
        switch (op) {
        case Op::None: break;
        case Op::DataDial:
            w = std::min(w, (haveOutcome && outcome != DialOutcome::Voice) ? doneAt : deadline);
            break;
        case Op::VoiceDial: w = std::min(w, doneAt); break;
        case Op::Dtmf: w = std::min(w, nextAt); break;
        }
        return w;
    }

    // ---- online data ----

    // Sends the bytes of a broken escape; true when none are left.
    bool FlushFar() {
        // Once offline the leftover characters have nowhere to go and are dropped.
        if (farPending.empty() || !online) {
            if (!online) farPending.clear();
            return true;
        }
        size_t n = net.ToFarEnd(reinterpret_cast<const uint8_t*>(farPending.data()), farPending.size());
        farPending.erase(0, n);
        return farPending.empty();
    }

    size_t OnlineIn(const uint8_t* data, size_t size) {
        // Earlier bytes still wait for the far end, and taking new ones now would overtake them.
        if (!FlushFar()) return 0;
        const uint64_t g = Guard();
        // A value above 127 in register 2 turns the escape off, so the data passes without being
        // searched.
        const bool escOn = s[2] <= 127;
        const uint8_t esc = s[2];
        size_t i = 0;
        while (i < size && online) {
            uint8_t c = data[i];
            bool isEsc = escOn && c == esc;
            if (plusCount > 0) {
                if (isEsc && plusCount < 3 && (g == 0 || now < lastPlusAt + g)) {
                    ++plusCount;
                    lastPlusAt = lastDteAt = now;
                    ++i;
                    // Without a guard time there is no silence to wait for, so the third character
                    // escapes at once and the rest of the buffer is read as commands.
                    if (plusCount == 3 && g == 0) Escape();
                    continue;
                }
                // Not an escape after all: the held characters go on unchanged.
                farPending.append(size_t(plusCount), char(esc));
                plusCount = 0;
                // The current byte is not counted as taken, so the sender offers it again once the
                // held characters have gone.
                if (!FlushFar()) return i;
            }
            // An escape may start only after a guard time without data, so "+++" in the middle of
            // a stream stays data.
            if (isEsc && now >= lastDteAt + g) {
                plusCount = 1;
                lastPlusAt = lastDteAt = now;
                ++i;
                continue;
            }
            // A run of plain data: with guard times no escape can start inside
            // one arrival, so it goes in one piece.
            size_t end = i + 1;
            // With no guard an escape can start anywhere, so the run stops before the next such
            // character: "ab+++" sends "ab" and then counts three.
            if (g == 0 && escOn) {
                while (end < size && data[end] != esc) ++end;
            } else {
                end = size;
            }
            size_t want = end - i;
            size_t n = net.ToFarEnd(data + i, want);
            if (n) lastDteAt = now;
            i += n;
            if (n < want) return i;  // the far end is full
        }
        return i;
    }

    // ---- command mode ----

    size_t Feed(const uint8_t* data, size_t size) {
        // The mode is looked at again on each turn because a command can change it within one
        // buffer: in "ATO" CR "hello" the last five bytes go to the far end. The return value is
        // how many bytes were taken; fewer than size means a queue or the far end is full.
        size_t i = 0;
        while (i < size) {
            if (quietWait) {
                // Each arrival restarts the wait. The bytes count as taken although they are
                // dropped, so the sender does not offer them again.
                quietFrom = now;
                return size;
            }
            if (audio) {
                i += AudioIn(data + i, size - i);
                break;
            }
            if (online) {
                size_t n = OnlineIn(data + i, size - i);
                i += n;
                if (online) break;  // all taken, or the far end is full
                continue;
            }
            if (op == Op::DataDial) {
                // The key that aborts is used up and does not begin a new command.
                uint8_t c = data[i++];
                if (c == s[4]) continue;  // the LF of a CR LF ending
                FailDataDial(kNoCarrier);  // a key aborts the dial
                continue;
            }
            if (op != Op::None) {
                // Tones or a voice dial are running, so bytes wait until the op ends; at the limit
                // the sender keeps the rest.
                size_t n = std::min(size - i, kMaxHeld - std::min(kMaxHeld, held.size()));
                if (n == 0) break;
                held.append(reinterpret_cast<const char*>(data + i), n);
                i += n;
                continue;
            }
            CommandByte(data[i++]);
        }
        return i;
    }

    void CommandByte(uint8_t c) {
        // Echo comes before the byte is acted on, so the CR of a line stands ahead of its result,
        // and E0 takes effect from the byte after that line.
        if (echo) out += char(c);
        switch (ed) {
        case Ed::Idle:
            if (c == 'A' || c == 'a') {
                ed = Ed::GotA;
                aCase = char(c);
            }
            return;
        case Ed::GotA:
            if ((aCase == 'A' && c == 'T') || (aCase == 'a' && c == 't')) {
                ed = Ed::Line;
                body.clear();
                overflow = false;
            } else if (c == '/') {
                ed = Ed::Idle;
                // Repeats the last line at the slash itself, without waiting for a CR.
                Execute(lastLine);
            } else if (c == 'A' || c == 'a') {
                // Another A starts over, so "AAT" still opens a line.
                aCase = char(c);
            } else {
                ed = Ed::Idle;
            }
            return;
        case Ed::Line:
            if (c == s[3]) {
                ed = Ed::Idle;
                if (overflow) {
                    Emit(kError);
                } else {
                    // Stored before it runs, so a line that ends in an error can be repeated too.
                    // An overlong line is not stored.
                    lastLine = body;
                    Execute(body);
                }
            } else if (c == s[5]) {
                if (overflow) return;
                // Deleting past the first command removes the T, so a new T has to follow before
                // the line goes on.
                if (body.empty()) ed = Ed::GotA;
                else body.pop_back();
            } else if (c == ' ' || c < 0x20 || c == 0x7f) {
                // spaces and control characters are not part of the line
            } else if (2 + body.size() >= kMaxLine) {
                overflow = true;
            } else {
                body += char(c);
            }
            return;
        }
    }

    // Reads an optional decimal argument at b[i]; false when it is above max.
    static bool Arg(const std::string& b, size_t& i, int max, int& v) {
        // No digits give 0, so "E" is the same as "E0". The cap keeps a long row of digits from
        // overflowing while still leaving it above the limits used here.
        long n = 0;
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') {
            n = std::min(n * 10 + (b[i] - '0'), 100000L);
            ++i;
        }
        v = int(n);
        return n <= max;
    }

    // Runs the commands from left to right and gives one final result for the line. An error stops
    // it there, but what came before stays in force: "E0X9" turns echo off and then answers ERROR.
    void Execute(const std::string& raw) {
        std::string b;
        b.reserve(raw.size());
        for (char c : raw) b += Upper(c);
        size_t i = 0;
        int v = 0;
        while (i < b.size()) {
            char cmd = b[i++];
            switch (cmd) {
            case 'E':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                echo = v;
                break;
            case 'V':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                verbose = v;
                break;
            case 'Q':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                quiet = v;
                break;
            case 'X':
                if (!Arg(b, i, 7, v)) return Emit(kError);
                xlevel = v;
                break;
            case 'M':
                if (!Arg(b, i, 3, v)) return Emit(kError);
                speaker = v;
                break;
            case 'L':
                if (!Arg(b, i, 3, v)) return Emit(kError);
                volume = v;
                break;
            case 'Z':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                FullReset(false);
                break;
            case 'H':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                if (v == 0) HangUpLine();
                else if (line == Line::Idle || line == Line::VoiceGone) line = Line::Seized;
                break;
            case 'I':
                if (!Arg(b, i, 9, v)) return Emit(kError);
                Info(Identity(v));
                break;
            case 'O':
                if (!Arg(b, i, 1, v)) return Emit(kError);
                if (line != Line::Data) return Emit(kNoCarrier);
                online = true;
                plusCount = 0;
                lastDteAt = now;
                return Emit(kConnect, rate);
            case 'A':
                return Answer();
            case 'D':
                // The rest of the line is the dial string, so no command can follow D.
                return Dial(b.substr(i));
            case 'S': {
                if (!Arg(b, i, 255, v)) return Emit(kError);
                curReg = v;
                // The index stays on the sign, so the next turn sets or shows the register just
                // chosen: "S0=2" is S0 and then =2. A sign by itself works on the register chosen
                // last.
                if (i < b.size() && (b[i] == '=' || b[i] == '?')) continue;  // read as the next command
                break;
            }
            case '=':
                if (!Arg(b, i, 255, v)) return Emit(kError);
                s[curReg] = uint8_t(v);
                break;
            case '?': {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%03d", int(s[curReg]));
                Info(buf);
                break;
            }
            case '&': {
                // A lone & at the end of the line gives the zero character, which ends in ERROR
                // below.
                char sub = i < b.size() ? b[i++] : '\0';
                switch (sub) {
                case 'F':
                    if (!Arg(b, i, 0, v)) return Emit(kError);
                    FullReset(false);
                    break;
                case 'K':
                    if (!Arg(b, i, 4, v)) return Emit(kError);
                    flow = v;
                    break;
                case 'C':
                    if (!Arg(b, i, 1, v)) return Emit(kError);
                    dcdMode = v;
                    UpdateLines();
                    break;
                case 'D':
                    if (!Arg(b, i, 3, v)) return Emit(kError);
                    dtrMode = v;
                    break;
                default:
                    return Emit(kError);
                }
                break;
            }
            case '#':
                if (b.compare(i, 5, "PCM=?") == 0) {
                    i += 5;
                    if (!opt.faxAudio) return Emit(kError);
                    break;
                }
                // Accepted only as the last command, because the bytes after the line are audio.
                if (b.compare(i, 3, "PCM") == 0 && i + 3 == b.size()) return StartAudio();
                return Emit(kError);
            default:
                return Emit(kError);
            }
        }
        Emit(kOk);
    }

    static std::string Identity(int n) {
        switch (n) {
        case 0: return "NTXMODEM";
        case 1: return "000";
        case 2: return "ROM OK";
        case 3: return "NTX virtual modem 1.0";
        case 4: return "NTX";
        case 5: return "1.0";
        case 6: return "AT command set";
        case 7: return "no options";
        default: return "";
        }
    }

    void Answer() {
        // Needs an offered call and a line that is free or merely seized. The offer is used up
        // here, so a second A finds none.
        if (!offered || (line != Line::Idle && line != Line::Seized)) return Emit(kNoCarrier);
        offered = false;
        s[1] = 0;
        riOn = false;
        const Line want = offeredData ? Line::Data : Line::Voice;
        // Set before the network is told. If the far end hangs up inside net.Answer, the line no
        // longer equals want, and that is how the loss is noticed below.
        line = want;
        if (want == Line::Data) {
            online = true;
            rate = opt.dataRate;
            plusCount = 0;
            farPending.clear();
            lastDteAt = now;
        }
        net.Answer();
        if (line != want) {
            // The call went away while being taken; a data leg has said so.
            if (want == Line::Voice) {
                // The call was never reported as taken, so the line goes back on hook instead of
                // staying off until H.
                if (line == Line::VoiceGone) line = Line::Idle;
                Emit(kNoCarrier);
            }
            return;
        }
        UpdateLines();
        if (want == Line::Data) Emit(kConnect, rate);
        else Emit(kOk);
    }

    // D<string>[;]: the whole string is checked before anything is dialled.
    void Dial(std::string str) {
        bool voice = false;
        // The semicolon asks for a voice call, or for tones into one that exists. It does not
        // count toward the length limit.
        if (!str.empty() && str.back() == ';') {
            voice = true;
            str.pop_back();
        }
        if (str.size() > kMaxDial) return Emit(kError);
        std::string number;
        std::vector<int> st;
        uint64_t ms = 0;
        for (char c : str) {
            if (IsDialDigit(c)) {
                number += c;
                // Digits are stored as their positive character codes and pauses as negative
                // milliseconds. With register 8 at 2, "9,12" becomes '9', -2000, '1', '2' and
                // takes 2300 ms to dial.
                st.push_back(c);
                ms += kDigitMs;
            } else if (c == ',') {
                // A pause of zero is left out because a step of 0 would be played as a tone.
                if (s[8]) st.push_back(-int(s[8]) * 1000);
                ms += uint64_t(s[8]) * 1000;
            } else if (c == 'T' || c == 'P' || c == 'W' || c == '@' || c == '!' || c == '-' ||
                       c == '(' || c == ')' || c == '+' || c == ' ') {
                // dial modifiers and separators: nothing to send
            } else {
                return Emit(kError);
            }
        }
        if (voice) {
            switch (line) {
            case Line::Voice:
                // Digits into the leg.
                if (st.empty()) return Emit(kOk);
                op = Op::Dtmf;
                steps = std::move(st);
                stepPos = 0;
                nextAt = now;
                // The first tone is due now, so it goes out within this call and not at the next
                // tick.
                RunTimers();
                return;
            case Line::VoiceGone:
                return Emit(kNoCarrier);
            case Line::Data:
            case Line::Dialling:
                return Emit(kError);
            case Line::Idle:
            case Line::Seized:
                if (number.empty()) {
                    // No digits: the line is only taken off hook, ready for a later dial or for
                    // audio.
                    line = Line::Seized;
                    return Emit(kOk);
                }
                // The line counts as a voice call from the start of dialling; only the OK waits
                // for the digits. The state is complete before net.Dial, so a result reported from
                // inside that call is handled properly.
                line = Line::Voice;
                op = Op::VoiceDial;
                doneAt = now + ms;
                net.Dial(number, DialKind::Voice);
                return;
            }
            return;
        }
        if (line == Line::Voice || line == Line::Data || line == Line::Dialling) return Emit(kError);
        if (number.empty()) return Emit(kNoCarrier);
        line = Line::Dialling;
        op = Op::DataDial;
        haveOutcome = false;
        doneAt = now + ms;
        // The carrier wait starts after the digits: seven of them with register 7 at 50 give a
        // deadline 50700 ms from now.
        deadline = doneAt + uint64_t(s[7]) * 1000;
        net.Dial(number, DialKind::Data);
    }
};

// The port and the network are kept by reference, so both have to outlive the modem.
ModemCore::ModemCore(IModemPort& port, IModemNetwork& network, ModemOptions options)
    : d(new Impl(port, network, options)) {}

ModemCore::~ModemCore() { delete d; }

void ModemCore::Reset(uint64_t now) {
    d->now = now;
    d->FullReset(true);
    d->Flush();
}

// Timers come first: if the guard time after "+++" has run out, the new bytes are commands and do
// not break the escape. The caller has to offer again whatever lies beyond the returned count.
size_t ModemCore::FromDte(const uint8_t* data, size_t size, uint64_t now) {
    d->now = now;
    d->RunTimers();
    size_t n = d->Feed(data, size);
    d->Flush();
    return n;
}

void ModemCore::SetDtr(bool on, uint64_t now) {
    d->now = now;
    d->RunTimers();
    bool was = d->dtr;
    d->dtr = on;
    // Only the fall from on to off acts; a repeated off or a rise is just noted.
    if (was && !on) {
        if (d->dtrMode != 0 && d->audio) {
            // Done before the hang-up or reset below, which end audio without the quiet wait. This
            // way audio still on its way is dropped and not read as commands.
            d->EndAudio(true);
            if (d->dtrMode == 1) d->Emit(kOk);  // command mode, the leg kept
        }
        switch (d->dtrMode) {
        case 0:
            break;
        case 1:
            if (d->online) d->Escape();
            break;
        case 2:
            d->HangUpLine();
            break;
        default:
            d->FullReset(false);
            break;
        }
    }
    d->Flush();
}

void ModemCore::Tick(uint64_t now) {
    d->now = now;
    d->RunTimers();
    d->Flush();
}

uint64_t ModemCore::NextWake() const { return d->NextWake(); }

// Only the first result of a data dial counts, and RunTimers applies it when the digits are done.
// For a voice call just the failures matter here, since its OK has its own timer.
void ModemCore::DialEnded(DialOutcome outcome, uint64_t now, uint32_t rate) {
    d->now = now;
    using L = Impl::Line;
    bool failed = outcome != DialOutcome::Data && outcome != DialOutcome::Voice;
    if (d->op == Impl::Op::DataDial) {
        if (!d->haveOutcome) {
            d->haveOutcome = true;
            d->outcome = outcome;
            d->outcomeRate = rate;
        }
    } else if (d->line == L::Voice && failed) {
        d->line = L::VoiceGone;  // the off-hook line stays until H
        d->EndAudio(true);
        d->UpdateLines();
    }
    d->RunTimers();
    d->Flush();
}

void ModemCore::Offered(bool data, uint64_t now) {
    d->now = now;
    d->RunTimers();
    // A call that comes while the line is in use is not noted, so later rings for it do nothing.
    if (d->line == Impl::Line::Idle && d->op == Impl::Op::None) {
        d->offered = true;
        d->offeredData = data;
        d->s[1] = 0;
    }
    d->Flush();
}

void ModemCore::Ring(uint64_t now) {
    d->now = now;
    d->RunTimers();
    if (d->offered && d->line == Impl::Line::Idle) {
        // Stops at 255; wrapping to 0 would make the count start over.
        if (d->s[1] < 255) ++d->s[1];
        d->riOn = true;
        d->riUntil = now + kRiPulseMs;
        d->UpdateLines();
        if (d->op == Impl::Op::None) d->Emit(kRing);
        bool mayAnswer = d->dtr || d->dtrMode == 0;
        // Register 0 is the ring to answer on: with 2, the second ring shows RING and then takes
        // the call. DTR has to be on unless &D0 ignores it.
        if (d->s[0] > 0 && d->s[1] >= d->s[0] && mayAnswer && d->op == Impl::Op::None) d->Answer();
    }
    d->Flush();
}

// A lost dial or data call is reported with NO CARRIER. A voice call ends silently, unless tones
// were being sent into it.
void ModemCore::FarEndHungUp(uint64_t now) {
    d->now = now;
    d->RunTimers();
    using L = Impl::Line;
    using O = Impl::Op;
    switch (d->line) {
    case L::Dialling:
        d->EndOp();
        d->line = L::Idle;
        d->UpdateLines();
        d->Emit(kNoCarrier);
        break;
    case L::Data:
        d->line = L::Idle;
        d->online = false;
        d->rate = 0;
        d->plusCount = 0;
        d->farPending.clear();
        d->UpdateLines();
        d->Emit(kNoCarrier);
        break;
    case L::Voice:
        // A voice dial still in its digits keeps running, so its OK comes as usual. Until H,
        // VoiceGone makes later voice dials answer NO CARRIER.
        d->line = L::VoiceGone;
        d->EndAudio(true);  // DCD off; nothing more to the DTE
        if (d->op == O::Dtmf) {
            d->EndOp();
            d->Emit(kNoCarrier);
        }
        d->UpdateLines();
        break;
    case L::Idle:
    case L::Seized:
    case L::VoiceGone:
        // The caller gave up before an answer: the offer, the ring count and the ring indicator go
        // together, so a later A finds no call.
        if (d->offered) {
            d->offered = false;
            d->s[1] = 0;
            d->riOn = false;
            d->UpdateLines();
        }
        break;
    }
    // Ending the tones above may have released typed bytes; they are handled now, not at the next
    // timer run.
    d->ResumeHeld();
    d->Flush();
}

// Takes nothing in command mode, so call data cannot mix with replies. Waiting text is flushed
// first, which puts CONNECT ahead of the first data byte.
size_t ModemCore::FromFarEnd(const uint8_t* data, size_t size, uint64_t now) {
    d->now = now;
    d->RunTimers();
    d->Flush();
    if (!d->online) return 0;
    return d->port.ToDte(data, size);
}

// Audio from the line drives both directions: each stretch that arrives also sends one of equal
// length back.
void ModemCore::AudioFromFarEnd(const int16_t* samples, size_t count, uint64_t now) {
    d->now = now;
    d->RunTimers();
    d->Flush();
    if (d->audio && samples && count) d->AudioFrame(samples, count);
    d->Flush();
}

// Puts the modem on a call that already exists. Whatever it was doing is dropped without a result
// code, and the network is not told to dial, answer or hang up.
void ModemCore::AttachLeg(DialKind kind, uint64_t now, uint32_t rate) {
    d->now = now;
    d->EndOp();
    d->EndAudio(false);
    d->quietWait = false;
    d->offered = false;
    d->riOn = false;
    if (kind == DialKind::Data) {
        d->GoOnline(rate);
    } else {
        d->line = Impl::Line::Voice;
        d->online = false;
        d->UpdateLines();
    }
    d->Flush();
}

bool ModemCore::Dcd() const { return d->Dcd(); }
bool ModemCore::Ri() const { return d->riOn; }
bool ModemCore::Online() const { return d->online; }
bool ModemCore::AudioMode() const { return d->audio; }
bool ModemCore::HasLeg() const {
    using L = Impl::Line;
    // A voice call whose far end has gone is no leg here, though the line is still off hook.
    return d->line == L::Dialling || d->line == L::Voice || d->line == L::Data;
}
uint32_t ModemCore::Rate() const { return d->line == Impl::Line::Data ? d->rate : kNoConnectionRate; }

}  // namespace ntx::modem
