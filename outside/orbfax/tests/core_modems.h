// The line modems of the simulated switch (the real modem core) on the far
// sides of virtual null-modem pairs, for tests of the engine against them.
// Side 0 dialling hands its call to side 1 as an attached voice leg (a call
// the attendant answered); audio runs in 20 ms frames of the cores' own
// clock, one frame each time every engine in audio mode wrote its block.
#pragma once

#include <modem_core.h>
#include <ntx_comm.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbfax_test {

class CoreModems {
public:
    // `relayEnds[i]` is the far side of engine i's pair.
    CoreModems(std::vector<HANDLE> relayEnds, bool faxAudio) {
        for (size_t i = 0; i < relayEnds.size(); ++i) {
            auto s = std::make_unique<Side>();
            s->owner = this;
            s->index = i;
            s->relay = relayEnds[i];
            COMMTIMEOUTS to{};
            to.ReadIntervalTimeout = MAXDWORD;
            ::SetCommTimeouts(s->relay, &to);
            ::EscapeCommFunction(s->relay, CLRDTR);  // no carrier in command mode
            s->core = std::make_unique<ntx::modem::ModemCore>(*s, *s, ntx::modem::ModemOptions{faxAudio, 33600});
            m_sides.push_back(std::move(s));
        }
        m_thread = std::thread([this] { loop(); });
    }
    ~CoreModems() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> dialled() {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_dialled;
    }

private:
    struct Side : ntx::modem::IModemPort, ntx::modem::IModemNetwork {
        CoreModems* owner = nullptr;
        size_t index = 0;
        HANDLE relay = NULL;
        std::unique_ptr<ntx::modem::ModemCore> core;
        bool dtr = true;
        std::string pending;          // DTE bytes the core has not taken yet
        std::deque<int16_t> heard;    // the line's audio for this side's DTE
        size_t fedSinceFrame = 0;
        bool framed = false;

        size_t ToDte(const uint8_t* data, size_t size) override {
            DWORD done = 0;
            ::WriteFile(relay, data, static_cast<DWORD>(size), &done, NULL);
            return done;
        }
        void LinesChanged(bool dcd, bool) override { ::EscapeCommFunction(relay, dcd ? SETDTR : CLRDTR); }
        void Dial(const std::string& number, ntx::modem::DialKind) override { owner->dial(index, number); }
        void Answer() override {}
        void Hangup() override { owner->hangup(index); }
        void Dtmf(char) override {}
        size_t ToFarEnd(const uint8_t*, size_t size) override { return size; }
        void AudioToFarEnd(const int16_t* samples, size_t count) override { owner->audio(index, samples, count); }
    };

    Side* peer(size_t i) { return m_sides.size() > 1 ? m_sides[1 - i].get() : nullptr; }

    void dial(size_t i, const std::string& number) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            m_dialled.push_back(number);
        }
        if (Side* p = peer(i)) {
            p->core->AttachLeg(ntx::modem::DialKind::Voice, m_now);
            m_connected = true;
        }
    }
    void hangup(size_t i) {
        if (!m_connected) return;
        m_connected = false;
        if (Side* p = peer(i)) p->core->FarEndHungUp(m_now);
    }
    void audio(size_t i, const int16_t* samples, size_t count) {
        Side* p = peer(i);
        if (p && m_connected && p->core->AudioMode()) p->heard.insert(p->heard.end(), samples, samples + count);
    }

    void loop() {
        uint8_t buf[4096];
        while (!m_stop) {
            bool busy = false;
            for (auto& s : m_sides) {
                DWORD got = 0;
                if (::ReadFile(s->relay, buf, sizeof buf, &got, NULL) && got > 0) {
                    s->pending.append(reinterpret_cast<char*>(buf), got);
                    busy = true;
                }
                if (!s->pending.empty()) {
                    const bool audio = s->core->AudioMode();
                    size_t took = s->core->FromDte(reinterpret_cast<const uint8_t*>(s->pending.data()),
                                                   s->pending.size(), m_now);
                    if (audio) s->fedSinceFrame += took;
                    s->pending.erase(0, took);
                }
                DWORD ms = 0;
                ::GetCommModemStatus(s->relay, &ms);
                const bool dtr = (ms & MS_DSR_ON) != 0;
                if (dtr != s->dtr) {
                    s->dtr = dtr;
                    s->core->SetDtr(dtr, m_now);
                    busy = true;
                }
            }
            // A frame once every engine in audio mode wrote its last block.
            bool anyAudio = false, ready = true;
            for (auto& s : m_sides) {
                if (!s->core->AudioMode()) {
                    s->framed = false;
                    continue;
                }
                anyAudio = true;
                if (s->framed && s->fedSinceFrame < 320) ready = false;
            }
            if (anyAudio && ready) {
                for (auto& s : m_sides) {
                    if (!s->core->AudioMode()) continue;
                    int16_t frame[160] = {};
                    for (int k = 0; k < 160 && !s->heard.empty(); ++k) {
                        frame[k] = s->heard.front();
                        s->heard.pop_front();
                    }
                    s->fedSinceFrame = s->fedSinceFrame >= 320 ? s->fedSinceFrame - 320 : 0;
                    s->framed = true;
                    s->core->AudioFromFarEnd(frame, 160, m_now);
                }
                m_now += 20;
                busy = true;
            }
            for (auto& s : m_sides)
                if (s->core->NextWake() <= m_now) s->core->Tick(m_now);
            if (!busy) {
                // Idle: the cores' clock moves on (dial pacing, quiet waits).
                m_now += 1;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }

    std::vector<std::unique_ptr<Side>> m_sides;
    std::vector<std::string> m_dialled;
    std::mutex m_mu;
    uint64_t m_now = 1000;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace orbfax_test
