// The Hayes AT modem of the simulated lines: the command interpreter and the
// mode machine, free of any I/O. The owner feeds it the bytes of the DTE
// (the program on the modem's port), the line signals it raises and the
// events of the line side, and calls Tick when NextWake() comes; the modem
// answers through the port and drives the line through the network.
// Times are milliseconds of the owner's clock (monotonic, any origin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ntx::modem {

enum class DialKind { Data, Voice };

// How a dial ended on the line side.
enum class DialOutcome {
    Data,        // a data party answered (CONNECT <rate>)
    Voice,       // a voice party answered
    Busy,
    NoAnswer,
    BadNumber,
    NoDialTone,  // the line is out of service
};

// The DTE side: the modem's port.
struct IModemPort {
    virtual ~IModemPort() = default;
    // Bytes towards the DTE (echo, result words, online data); returns how
    // many were taken. Result words and echo are never more than a few
    // hundred bytes at a time; online data not taken stay with the network.
    virtual size_t ToDte(const uint8_t* data, size_t size) = 0;
    // The modem's output lines changed (DSR and CTS are always on).
    virtual void LinesChanged(bool /*dcd*/, bool /*ri*/) {}
};

// The line side: the switch.
struct IModemNetwork {
    virtual ~IModemNetwork() = default;
    // Starts a call to `number` (dial characters only, modifiers removed:
    // digits, A-D, '*', '#'). The outcome comes later through
    // ModemCore::DialEnded; a voice dial may never report one.
    virtual void Dial(const std::string& number, DialKind kind) = 0;
    // Takes the offered call (ATA, or auto-answer).
    virtual void Answer() = 0;
    // Ends the leg (ATH, DTR drop, reset). Harmless without a leg.
    virtual void Hangup() = 0;
    // One DTMF digit into the voice leg (100 ms tone, then 100 ms gap;
    // the modem paces the digits itself).
    virtual void Dtmf(char digit) = 0;
    // Online bytes towards the far end; returns how many were taken.
    virtual size_t ToFarEnd(const uint8_t* data, size_t size) = 0;
    // Audio mode (AT#PCM): the DTE's audio for the stretch of the line that
    // one ModemCore::AudioFromFarEnd call covers, exactly as many samples as
    // that call brought (silence where the DTE wrote too little). Called
    // once from inside each such call, in audio mode only.
    virtual void AudioToFarEnd(const int16_t* /*samples*/, size_t /*count*/) {}
    // Audio mode began (after its CONNECT went to the port) or ended (far-end
    // hang-up, DTR drop, reset, a leg attached). While it is on, the line's
    // audio goes to the modem, not to the line's wave-in.
    virtual void AudioModeChanged(bool /*on*/) {}
};

// Audio mode: raw signed 16-bit little-endian samples, 8000 Hz mono, both
// ways, 16000 bytes/s.
constexpr uint32_t kAudioSampleRate = 8000;
// Audio waiting in each direction, at most (400 ms).
constexpr size_t kAudioQueueMaxBytes = 6400;
// After audio mode ends, DTE bytes are dropped until this long passes without any.
constexpr uint64_t kAudioQuietMs = 200;

struct ModemOptions {
    bool faxAudio = false;     // audio mode is offered: AT#PCM=? answers OK, AT#PCM works
    uint32_t dataRate = 33600;  // the rate of CONNECT on data legs
};

class ModemCore {
public:
    ModemCore(IModemPort& port, IModemNetwork& network, ModemOptions options = {});
    ~ModemCore();
    ModemCore(const ModemCore&) = delete;
    ModemCore& operator=(const ModemCore&) = delete;

    // Factory settings, command mode, any leg hung up (a new passthrough
    // call, ATZ, &F).
    void Reset(uint64_t now);

    // Bytes from the DTE; returns how many were taken (in online data mode
    // only as many as the far end took; in audio mode only while fewer than
    // kAudioQueueMaxBytes wait; in command mode all of them, except that at
    // most 4096 wait while a dial or DTMF digits run: they are read after its
    // result). For kAudioQuietMs after audio mode ends, and until the DTE has
    // sent nothing for that long, all are taken and dropped.
    size_t FromDte(const uint8_t* data, size_t size, uint64_t now);
    // The DTE's DTR line (on when a port is opened; closing the last handle
    // counts as off).
    void SetDtr(bool on, uint64_t now);
    // Runs the timers that are due (escape guard, dial and DTMF pacing,
    // comma pauses, carrier wait, ring indication, the quiet wait after audio).
    void Tick(uint64_t now);
    // When Tick should run next; UINT64_MAX when no timer is pending.
    uint64_t NextWake() const;

    // Line-side events.
    // How the dial of the modem's own D command ended; `rate` is the connect
    // rate of a data party (0: ModemOptions.dataRate). A data dial's result
    // comes once its digits are dialled; a voice party on a data dial gives
    // NO CARRIER when the carrier wait (S7) runs out.
    void DialEnded(DialOutcome outcome, uint64_t now, uint32_t rate = 0);
    // A call is offered on the line (data or voice); each ring is reported
    // with Ring.
    void Offered(bool data, uint64_t now);
    void Ring(uint64_t now);
    // The far end left (or the offered call went away). In audio mode: DCD
    // off, no text, nothing more to the DTE, then the quiet wait.
    void FarEndHungUp(uint64_t now);
    // A leg the modem did not dial or answer itself is now its own: a data
    // call dialled by TAPI that connected (online data at once, DCD on, no
    // result text) or a voice call handed over. Any command in progress is
    // dropped. `rate` 0 means ModemOptions.dataRate.
    void AttachLeg(DialKind kind, uint64_t now, uint32_t rate = 0);
    // Online bytes from the far end; returns how many the DTE took.
    size_t FromFarEnd(const uint8_t* data, size_t size, uint64_t now);
    // Audio mode: the line's audio (what the DTE hears: the far end, or the
    // switch's tones on a seized line) for one stretch of the owner's clock,
    // `count` samples (one 20 ms frame: 160). The owner calls it once per
    // frame while AudioMode() is on; that paces both directions. The samples
    // go to the DTE as s16le; inside the call the modem answers with
    // AudioToFarEnd(count samples) of what the DTE wrote. Ignored outside
    // audio mode.
    // Buffering: DTE bytes wait in the modem (FromDte takes them while fewer
    // than kAudioQueueMaxBytes wait; a DTE writing faster is held back, and
    // every frame makes room for its own size again). A DTE writing slower
    // is padded with silence. Line audio the port does not take waits, up to
    // kAudioQueueMaxBytes; newer audio beyond that is lost.
    void AudioFromFarEnd(const int16_t* samples, size_t count, uint64_t now);

    // The modem's output lines and state.
    bool Dcd() const;
    bool Ri() const;
    bool Online() const;  // online data mode
    bool AudioMode() const;  // audio mode (AT#PCM): AudioFromFarEnd each frame
    bool HasLeg() const;  // a leg is being dialled, or is up (data or voice)
    // The connection's rate, or 115200 without one.
    uint32_t Rate() const;

private:
    struct Impl;
    Impl* d;
};

}  // namespace ntx::modem
