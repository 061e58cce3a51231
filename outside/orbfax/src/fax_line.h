// The line modem behind a comm handle as the fax engine talks to it: AT
// commands with their result words, the audio of the private audio mode,
// carrier and DTR. Every wait is bounded on the process clock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orbfax {

// Time-outs (milliseconds of clock time).
constexpr DWORD kReplyMs = 5000;      // AT replies
constexpr DWORD kDialMs = 90000;      // dial result
constexpr DWORD kConnectMs = 5000;    // CONNECT of the audio mode
constexpr DWORD kAudioGapMs = 5000;   // no audio at all from the modem
constexpr DWORD kQuietAfterDtrMs = 100;  // after DTR is back, before anyone writes

// Audio: 8 kHz s16le mono, 20 ms blocks.
constexpr int kSampleRate = 8000;
constexpr int kBlockSamples = 160;

class FaxLine {
public:
    explicit FaxLine(HANDLE hComm) : m_h(hComm) {}

    // True for a comm handle (a character device that answers GetCommState).
    static bool IsCommHandle(HANDLE h);

    // 8N1 raw: no XON/XOFF, no RTS/CTS or DSR flow, DTR and RTS raised, and
    // reads that answer as soon as bytes are there. False on an I/O error.
    bool Setup();
    bool Purge();

    // Writes a command line ("AT..." without CR). False on an I/O error.
    bool Command(const std::string& line);

    enum { kTimeout = -1, kIoError = -2 };
    // Reads lines until one of `words` begins a line: its index, kTimeout
    // after `ms`, or kIoError. Other lines are kept in `other` (without CR/LF),
    // at most a few.
    int WaitWord(const std::vector<std::string>& words, DWORD ms, std::vector<std::string>* other = nullptr);

    // Audio. ReadAudio fills up to `n` samples and answers how many came
    // (0 when none came for kAudioGapMs), -1 on an I/O error, -2 when the
    // carrier went while waiting.
    int ReadAudio(int16_t* samples, int n);
    bool WriteAudio(const int16_t* samples, int n);

    // Carrier (DCD). False also when the status cannot be read.
    bool Carrier();
    // DTR off for `ms` of clock time, then on again, then a short quiet
    // time.
    void PulseDtr(DWORD ms);

private:
    bool ReadSome(DWORD* got);
    bool Write(const void* data, DWORD n);

    HANDLE m_h;
    std::string m_in;  // bytes read and not yet taken (text or audio)
};

}  // namespace orbfax
