// Test doubles for the fax engine: a relay that plays two line modems joined
// by a call (AT commands, then the audio of both ends carried across), and
// fax pages with known patterns.
#pragma once

#include <dcx.h>
#include <ntx_comm.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbfax_test {

// A page of the fax width with a pattern of its own: `seed` picks the
// stripes, so that pages differ and a swapped or damaged page shows.
inline ntxdcx::Page PatternPage(int seed, int height = 120, int ydpi = ntxdcx::kFaxFineYDpi) {
    ntxdcx::Page p(ntxdcx::kFaxWidth, height, ntxdcx::kFaxXDpi, ydpi);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < p.width; ++x) {
            bool ink = ((x / (8 + seed)) + (y / (4 + seed))) % 3 == 0;
            if (y < 2 + seed) ink = true;  // a bar at the top, as tall as the seed
            if (ink) p.setInk(x, y, true);
        }
    return p;
}

// The relay. End i of the relay is the far side of the engine's virtual
// pair i. Command lines get OK; "ATD<number>;" answers from the table of
// outcomes (default OK); "AT#PCM" waits until every attached end asked for
// it, then all get CONNECT and one 20 ms block of silence each, so that both
// engines (which read before they write) can start; from then on audio goes
// across as it comes. An end that drops DTR ends the call: the relay drops
// DTR (the engines' carrier) on every end and ignores what comes after. A
// single end in audio mode is on a silent line: each block it sends is
// answered with as much silence.
class ModemRelay {
public:
    explicit ModemRelay(std::vector<HANDLE> ends) : m_ends(std::move(ends)) {
        for (HANDLE h : m_ends) {
            COMMTIMEOUTS to{};
            to.ReadIntervalTimeout = MAXDWORD;  // reads answer at once
            ::SetCommTimeouts(h, &to);
        }
        m_state.assign(m_ends.size(), Side{});
        m_thread = std::thread([this] { loop(); });
    }
    ~ModemRelay() {
        m_stop = true;
        m_thread.join();
    }

    void setOutcome(const std::string& number, const std::string& result) {
        std::lock_guard<std::mutex> lock(m_mu);
        m_outcomes[number] = result;
    }
    // The far end hangs up once `bytes` of audio came from end 0.
    void hangUpAfter(long long bytes) {
        std::lock_guard<std::mutex> lock(m_mu);
        m_hangUpAfter = bytes;
    }
    std::vector<std::string> commands(size_t end) {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_state[end].commands;
    }
    // Bytes of audio carried from each end.
    long long audioBytes(size_t end) {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_state[end].audioBytes;
    }

private:
    struct Side {
        std::string line;
        std::vector<std::string> commands;
        bool wantsAudio = false;
        long long audioBytes = 0;
    };

    void write(HANDLE h, const std::string& s) {
        DWORD done = 0;
        ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, NULL);
    }

    void command(size_t i, const std::string& cmd) {
        HANDLE h = m_ends[i];
        std::string result = "OK";
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_state[i].commands.push_back(cmd);
            if (cmd.rfind("ATD", 0) == 0) {
                std::string number = cmd.substr(3);
                if (!number.empty() && number.back() == ';') number.pop_back();
                auto it = m_outcomes.find(number);
                if (it != m_outcomes.end()) result = it->second;
            } else if (cmd == "AT#PCM") {
                m_state[i].wantsAudio = true;
                result.clear();
            }
        }
        if (!result.empty()) write(h, "\r\n" + result + "\r\n");
        bool all = true;
        for (auto& s : m_state) all = all && s.wantsAudio;
        if (cmd == "AT#PCM" && all) {
            for (size_t k = 0; k < m_ends.size(); ++k) {
                ::EscapeCommFunction(m_ends[k], SETDTR);
                write(m_ends[k], "\r\nCONNECT\r\n" + std::string(320, '\0'));
            }
            m_audio = true;
        }
    }

    // The call ends for everyone: no carrier on any end.
    void endCall() {
        for (HANDLE h : m_ends) ::EscapeCommFunction(h, CLRDTR);
        m_audio = false;
        m_ended = true;
    }

    bool dtrOf(size_t i) {
        DWORD ms = 0;
        ::GetCommModemStatus(m_ends[i], &ms);
        return (ms & MS_DSR_ON) != 0;
    }

    void loop() {
        char buf[4096];
        while (!m_stop) {
            bool any = false;
            for (size_t i = 0; i < m_ends.size(); ++i) {
                DWORD got = 0;
                if (!::ReadFile(m_ends[i], buf, sizeof buf, &got, NULL) || got == 0) continue;
                any = true;
                if (m_ended) continue;  // what comes after the call is dropped
                if (m_audio) {
                    bool hangUp = false;
                    {
                        std::lock_guard<std::mutex> lock(m_mu);
                        m_state[i].audioBytes += got;
                        hangUp = i == 0 && m_hangUpAfter > 0 && m_state[0].audioBytes >= m_hangUpAfter;
                    }
                    if (hangUp) {
                        endCall();
                        continue;
                    }
                    if (m_ends.size() == 1) {
                        std::string silence(got, '\0');
                        DWORD done = 0;
                        ::WriteFile(m_ends[i], silence.data(), got, &done, NULL);
                    }
                    for (size_t k = 0; k < m_ends.size(); ++k) {
                        if (k == i) continue;
                        DWORD done = 0;
                        ::WriteFile(m_ends[k], buf, got, &done, NULL);
                    }
                    continue;
                }
                for (DWORD b = 0; b < got; ++b) {
                    char c = buf[b];
                    if (c == '\r') {
                        std::string cmd = m_state[i].line;
                        m_state[i].line.clear();
                        if (!cmd.empty()) command(i, cmd);
                    } else if (c != '\n') {
                        m_state[i].line += c;
                    }
                }
            }
            if (m_audio) {
                for (size_t i = 0; i < m_ends.size(); ++i)
                    if (!dtrOf(i)) {
                        endCall();
                        break;
                    }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::vector<HANDLE> m_ends;
    std::vector<Side> m_state;
    std::map<std::string, std::string> m_outcomes;
    std::mutex m_mu;
    std::atomic<bool> m_stop{false};
    bool m_audio = false;
    long long m_hangUpAfter = 0;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace orbfax_test

namespace orbfax_test {

// A modem that answers command lines from a table (the reply text without
// the surrounding CR LF; a missing command gets no answer at all) and
// records them. With echo, each line is echoed first, as after ATZ.
class ScriptedModem {
public:
    ScriptedModem(HANDLE end, std::map<std::string, std::string> replies, bool echo = true)
        : m_end(end), m_replies(std::move(replies)), m_echo(echo) {
        COMMTIMEOUTS to{};
        to.ReadIntervalTimeout = MAXDWORD;
        ::SetCommTimeouts(m_end, &to);
        m_thread = std::thread([this] { loop(); });
    }
    ~ScriptedModem() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_commands;
    }

private:
    void loop() {
        std::string line;
        char buf[256];
        while (!m_stop) {
            DWORD got = 0;
            if (!::ReadFile(m_end, buf, sizeof buf, &got, NULL) || got == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            for (DWORD i = 0; i < got; ++i) {
                if (buf[i] != '\r') {
                    line += buf[i];
                    continue;
                }
                std::string out = m_echo ? line + "\r" : std::string();
                if (line == "ATE0") m_echo = false;
                if (line == "ATZ") m_echo = true;
                auto it = m_replies.find(line);
                if (it != m_replies.end()) out += "\r\n" + it->second + "\r\n";
                {
                    std::lock_guard<std::mutex> lock(m_mu);
                    m_commands.push_back(line);
                }
                line.clear();
                DWORD done = 0;
                ::WriteFile(m_end, out.data(), static_cast<DWORD>(out.size()), &done, NULL);
            }
        }
    }

    HANDLE m_end;
    std::map<std::string, std::string> m_replies;
    bool m_echo;
    std::vector<std::string> m_commands;
    std::mutex m_mu;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace orbfax_test
