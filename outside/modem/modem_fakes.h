// Test doubles for the modem core: a port that keeps what the modem sends to
// the DTE and a network that records what the modem asks of the line.
// Header only; link ntxmodem_core for ModemCore itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modem_core.h"

namespace ntx::modem {

class FakePort : public IModemPort {
public:
    struct LineChange {
        bool dcd;
        bool ri;
        size_t at;  // out.size() when the change came: orders it against the text
    };

    std::string out;                     // every byte towards the DTE, in order
    std::vector<LineChange> lineChanges;  // every LinesChanged call
    bool dcd = false;                    // the last reported lines
    bool ri = false;
    size_t room = SIZE_MAX;              // at most this many bytes taken per ToDte call

    size_t ToDte(const uint8_t* data, size_t size) override {
        size_t n = std::min(size, room);
        out.append(reinterpret_cast<const char*>(data), n);
        return n;
    }
    void LinesChanged(bool newDcd, bool newRi) override {
        dcd = newDcd;
        ri = newRi;
        lineChanges.push_back({newDcd, newRi, out.size()});
    }

    // The text sent since the last Take.
    std::string Take() {
        std::string s;
        s.swap(out);
        for (auto& c : lineChanges) c.at = 0;
        return s;
    }
};

class FakeNetwork : public IModemNetwork {
public:
    // "Dial <number> data", "Dial <number> voice", "Answer", "Hangup",
    // "Dtmf <digit>", "Audio on", "Audio off", in call order.
    std::vector<std::string> calls;
    std::vector<int16_t> farAudio;    // every audio sample sent towards the far end
    std::vector<size_t> audioBlocks;  // the size of each AudioToFarEnd call
    std::string farEnd;      // online bytes taken towards the far end
    size_t room = SIZE_MAX;  // at most this many bytes taken per ToFarEnd call
    // Run inside the call, after it is recorded: a switch that answers at once.
    std::function<void(const std::string& number, DialKind kind)> onDial;
    std::function<void()> onAnswer;
    std::function<void()> onHangup;

    void Dial(const std::string& number, DialKind kind) override {
        calls.push_back("Dial " + number + (kind == DialKind::Data ? " data" : " voice"));
        if (onDial) onDial(number, kind);
    }
    void Answer() override {
        calls.push_back("Answer");
        if (onAnswer) onAnswer();
    }
    void Hangup() override {
        calls.push_back("Hangup");
        if (onHangup) onHangup();
    }
    void Dtmf(char digit) override { calls.push_back(std::string("Dtmf ") + digit); }
    void AudioToFarEnd(const int16_t* samples, size_t count) override {
        farAudio.insert(farAudio.end(), samples, samples + count);
        audioBlocks.push_back(count);
    }
    void AudioModeChanged(bool on) override { calls.push_back(on ? "Audio on" : "Audio off"); }
    size_t ToFarEnd(const uint8_t* data, size_t size) override {
        size_t n = std::min(size, room);
        farEnd.append(reinterpret_cast<const char*>(data), n);
        return n;
    }

    // The calls recorded since the last TakeCalls.
    std::vector<std::string> TakeCalls() {
        std::vector<std::string> v;
        v.swap(calls);
        return v;
    }
};

}  // namespace ntx::modem
