/*
 * Drives a line modem through a comm handle: raw port setup, command lines, result words and
 * 16-bit audio. Everything received passes through one buffer, m_in: ReadSome appends to it,
 * WaitWord takes whole lines off its front and ReadAudio takes samples, so audio that arrives in
 * the same read as a result line is kept. Setup has to come first, because the loops in WaitWord
 * and ReadAudio count on its short read time-out to get back to their own clock checks.
 */
#include "fax_line.h"

#include <ntx_kernel_ext.h>
#include <winbase_comm.h>

#include <cstring>

namespace orbfax {

namespace {

// Longest line kept while waiting for a result word; longer text (audio
// taken for text, a chatty modem) is dropped a piece at a time.
constexpr size_t kMaxLine = 512;
constexpr size_t kMaxOtherLines = 8;

bool Blank(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool FaxLine::IsCommHandle(HANDLE h) {
    if (h == NULL || h == INVALID_HANDLE_VALUE) return false;
    // This rules out disk files and pipes, but a console is a character device too, so
    // GetCommState has the last word.
    if (::GetFileType(h) != FILE_TYPE_CHAR) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return ::GetCommState(h, &dcb) != FALSE;
}

bool FaxLine::Setup() {
    // Starting from the current settings keeps what is not set below, such as the baud rate.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_h, &dcb)) return false;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 0;
    // Audio can hold any byte value, so 0x11 and 0x13 must not act as XON/XOFF and zero bytes must
    // not be stripped.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(m_h, &dcb)) return false;
    // A read answers as soon as any byte is there, or after 20 ms.
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = MAXDWORD;
    to.ReadTotalTimeoutMultiplier = MAXDWORD;
    to.ReadTotalTimeoutConstant = 20;
    to.WriteTotalTimeoutMultiplier = 0;
    to.WriteTotalTimeoutConstant = 5000;
    if (!::SetCommTimeouts(m_h, &to)) return false;
    return true;
}

bool FaxLine::Purge() {
    // The local buffer goes together with the driver's queues, or an old reply left in it could
    // answer the next command.
    m_in.clear();
    return ::PurgeComm(m_h, PURGE_RXCLEAR | PURGE_TXCLEAR) != FALSE;
}

bool FaxLine::Write(const void* data, DWORD n) {
    const auto* p = static_cast<const uint8_t*>(data);
    DWORD sent = 0;
    // The write time-out bounds each call; a modem that takes nothing for
    // that long is gone.
    while (sent < n) {
        DWORD done = 0;
        if (!::WriteFile(m_h, p + sent, n - sent, &done, NULL)) return false;
        if (done == 0) return false;
        sent += done;
    }
    return true;
}

bool FaxLine::Command(const std::string& line) {
    std::string text = line + "\r";
    return Write(text.data(), static_cast<DWORD>(text.size()));
}

bool FaxLine::ReadSome(DWORD* got) {
    char buf[1024];
    *got = 0;
    if (!::ReadFile(m_h, buf, sizeof buf, got, NULL)) return false;
    m_in.append(buf, *got);
    return true;
}

int FaxLine::WaitWord(const std::vector<std::string>& words, DWORD ms, std::vector<std::string>* other) {
    const ULONGLONG deadline = ::NtxClockMonotonicMs() + ms;
    for (;;) {
        // Whole lines first.
        for (;;) {
            size_t start = 0;
            while (start < m_in.size() && Blank(m_in[start])) ++start;
            size_t end = start;
            while (end < m_in.size() && !Blank(m_in[end])) ++end;
            // The last line has no terminator yet, so it stays for the next read: "\r\nOK" shrinks
            // to "OK" and is matched only once its CR or LF arrives.
            if (end >= m_in.size()) {
                m_in.erase(0, start);
                if (m_in.size() > kMaxLine) m_in.erase(0, m_in.size() - kMaxLine);
                break;
            }
            std::string lineText = m_in.substr(start, end - start);
            // The terminator itself is consumed; what follows stays (audio
            // may come right after a CONNECT).
            size_t next = end + 1;
            if (m_in[end] == '\r' && next < m_in.size() && m_in[next] == '\n') ++next;
            m_in.erase(0, next);
            // Only the start of the line has to match, so "CONNECT 9600" satisfies "CONNECT"; if
            // several words fit, the lowest index wins.
            for (size_t i = 0; i < words.size(); ++i)
                if (lineText.compare(0, words[i].size(), words[i]) == 0) return static_cast<int>(i);
            if (other && other->size() < kMaxOtherLines) other->push_back(lineText.substr(0, kMaxLine));
        }
        // The deadline is checked after the buffered lines, so a reply that is already here counts
        // even when the time is up.
        if (::NtxClockMonotonicMs() >= deadline) return kTimeout;
        DWORD got = 0;
        if (!ReadSome(&got)) return kIoError;
    }
}

int FaxLine::ReadAudio(int16_t* samples, int n) {
    const size_t want = static_cast<size_t>(n) * 2;
    ULONGLONG quietSince = ::NtxClockMonotonicMs();
    while (m_in.size() < want) {
        DWORD got = 0;
        if (!ReadSome(&got)) return -1;
        ULONGLONG now = ::NtxClockMonotonicMs();
        if (got > 0) {
            quietSince = now;
        } else {
            // Carrier is looked at only when a read brings nothing, so bytes still coming in are
            // collected before its loss ends the call.
            if (!Carrier()) return -2;
            if (now - quietSince >= kAudioGapMs) break;
        }
    }
    // Only whole samples are taken: with 640 bytes wanted and 321 buffered, 320 go out as 160
    // samples and the odd byte waits for the next call.
    size_t take = (m_in.size() < want ? m_in.size() : want) & ~size_t(1);
    for (size_t i = 0; i < take / 2; ++i) {
        // Without the unsigned cast a byte such as 0x80 would be sign-extended and spoil the other
        // half of the sample.
        uint16_t lo = static_cast<uint8_t>(m_in[2 * i]);
        uint16_t hi = static_cast<uint8_t>(m_in[2 * i + 1]);
        samples[i] = static_cast<int16_t>(lo | (hi << 8));
    }
    m_in.erase(0, take);
    return static_cast<int>(take / 2);
}

bool FaxLine::WriteAudio(const int16_t* samples, int n) {
    uint8_t buf[2 * 1024];
    int done = 0;
    while (done < n) {
        // The buffer holds 1024 samples, so 2500 go out as 1024, 1024 and 452.
        int k = n - done < 1024 ? n - done : 1024;
        for (int i = 0; i < k; ++i) {
            uint16_t v = static_cast<uint16_t>(samples[done + i]);
            buf[2 * i] = static_cast<uint8_t>(v & 0xFF);
            buf[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (!Write(buf, static_cast<DWORD>(2 * k))) return false;
        done += k;
    }
    return true;
}

bool FaxLine::Carrier() {
    DWORD status = 0;
    if (!::GetCommModemStatus(m_h, &status)) return false;
    return (status & MS_RLSD_ON) != 0;
}

void FaxLine::PulseDtr(DWORD ms) {
    ::EscapeCommFunction(m_h, CLRDTR);
    ::Sleep(ms);
    ::EscapeCommFunction(m_h, SETDTR);
    // The modem takes commands again once the line was quiet for a while
    // after the drop; the next user of the port starts after that.
    ::Sleep(kQuietAfterDtrMs);
}

}  // namespace orbfax
