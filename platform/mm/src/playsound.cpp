// PlaySound: one sound at a time per process, played on WAVE_MAPPER by a
// player thread. Every image goes through the bounded RIFF reader.
#include "mmsystem.h"

#include "codec.h"
#include "riff.h"

#ifdef NTX_MM_HAVE_RES
#include "ntx_res.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ntx::mm {
namespace {

// Loads a WAVE image from a resource, memory, a sound alias or a file, and plays it through the
// waveOut calls. PlaySound parses the image, halts the current Job and starts a new one, whose
// thread opens the device, writes a single buffer and waits for its end. Player::mu guards the
// choice of the current job, while Job::mu guards what the job's thread shares with a call that
// halts it. A synchronous call waits for the job with Player::mu released.
constexpr size_t kMaxImage = 64u << 20;  // larger images are refused

struct Sound {
    std::vector<uint8_t> format;
    std::vector<uint8_t> data;
};

bool ParseImage(const uint8_t* bytes, size_t n, Sound* out) {
    return ParseWaveImage(bytes, n, &out->format, &out->data);
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) { return ReadWholeFile(path, out); }

// The file of an event alias of the current user's sound scheme.
bool AliasFile(const char* name, std::string* path) {
    // A name with a slash is a path, not an alias, and must not add levels to the registry key
    // built below.
    if (!name || !*name || std::strchr(name, '\\') || std::strchr(name, '/')) return false;
    std::string key = std::string("AppEvents\\Schemes\\Apps\\.Default\\") + name + "\\.Current";
    HKEY hk;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &hk) != 0) return false;
    char buf[MAX_PATH * 4] = {};
    // One byte less than the buffer, so the zeroed last byte ends a value that was stored without
    // a terminator.
    DWORD type = 0, cb = sizeof buf - 1;
    LONG r = RegQueryValueEx(hk, nullptr, nullptr, &type, (LPBYTE)buf, &cb);
    RegCloseKey(hk);
    if (r != 0 || (type != REG_SZ && type != REG_EXPAND_SZ) || !buf[0]) return false;
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH * 4] = {};
        DWORD n = ExpandEnvironmentStrings(buf, expanded, sizeof expanded);
        // The result counts the characters needed, so a value above the buffer size means the path
        // did not fit.
        if (n == 0 || n > sizeof expanded) return false;
        *path = expanded;
    } else {
        *path = buf;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The player.
struct Job {
    Sound sound;
    std::mutex mu;
    // Non-null only while halt may reset the device; run publishes and clears it under mu.
    HWAVEOUT h = nullptr;
    bool stop = false;
    // Set by WOM_DONE or by halt, whichever comes first. It is a manual-reset event, so a signal
    // that comes before the wait still ends it.
    HANDLE done = nullptr;
    HANDLE ended = nullptr;  // set when the player thread has finished
    bool finished = false;
    std::thread thread;

    // Runs on the device's driver thread, where a reset or close would be refused as busy, so it
    // only signals and leaves the cleanup to run.
    static void CALLBACK Proc(HANDLE, UINT msg, DWORD_PTR inst, DWORD_PTR, DWORD_PTR) {
        if (msg == WOM_DONE) SetEvent(reinterpret_cast<Job*>(inst)->done);
    }

    // Every path ends by setting finished and ended, a failed open included, so a synchronous
    // PlaySound cannot wait forever on a device that did not open.
    void run() {
        HWAVEOUT dev = nullptr;
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(sound.format.data());
        if (waveOutOpen(&dev, WAVE_MAPPER, wfx, reinterpret_cast<DWORD_PTR>(&Proc), reinterpret_cast<DWORD_PTR>(this),
                        CALLBACK_FUNCTION) == 0) {
            WAVEHDR hdr{};
            hdr.lpData = reinterpret_cast<LPSTR>(sound.data.data());
            hdr.dwBufferLength = (DWORD)sound.data.size();
            bool go;
            {
                // Reading stop and publishing the device under one lock leaves no gap: either halt
                // came first and nothing is written, or halt finds the device and resets it.
                std::lock_guard<std::mutex> lock(mu);
                go = !stop;
                h = dev;
            }
            if (go && waveOutPrepareHeader(dev, &hdr, sizeof hdr) == 0) {
                if (waveOutWrite(dev, &hdr, sizeof hdr) == 0) WaitForSingleObject(done, INFINITE);
                // Takes a still queued header back after a halt; otherwise unprepare and close
                // would answer WAVERR_STILLPLAYING.
                waveOutReset(dev);
                waveOutUnprepareHeader(dev, &hdr, sizeof hdr);
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                h = nullptr;
            }
            waveOutClose(dev);
        }
        std::lock_guard<std::mutex> lock(mu);
        finished = true;
        SetEvent(ended);
    }

    void halt() {
        HWAVEOUT dev;
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
            dev = h;
        }
        // Done without the lock, because the reset waits for the driver thread's callbacks.
        if (dev) waveOutReset(dev);
        // Covers a halt that falls between publishing the device and writing the buffer: the reset
        // finds an empty queue, but run's later wait returns at once.
        SetEvent(done);
    }

    // The thread uses the events and the sound data, so it is joined before the events are closed.
    ~Job() {
        if (thread.joinable()) thread.join();
        if (done) CloseHandle(done);
        if (ended) CloseHandle(ended);
    }
};

struct Player {
    std::mutex mu;  // one request at a time
    std::shared_ptr<Job> current;

    // The caller holds Player::mu.
    void stopCurrent() {
        if (!current) return;
        current->halt();
        current.reset();  // joins
    }
    // The caller holds Player::mu; the job's own lock is needed too, because its thread sets
    // finished.
    bool playing() {
        if (!current) return false;
        std::lock_guard<std::mutex> lock(current->mu);
        return !current->finished;
    }
};

// Allocated once and not freed, so process exit does not run a destructor that would join a player
// thread.
Player& ThePlayer() {
    static Player* p = new Player;
    return *p;
}

}  // namespace
}  // namespace ntx::mm

using namespace ntx::mm;

BOOL PlaySound(LPCSTR name, HMODULE hmod, DWORD flags) {
    Player& p = ThePlayer();
    std::unique_lock<std::mutex> lock(p.mu);
    if (!name || (flags & SND_PURGE)) {
        p.stopCurrent();
        return TRUE;
    }
    if ((flags & SND_NOSTOP) && p.playing()) return FALSE;

    std::vector<uint8_t> image;
    Sound sound;
    bool parsed = false;
    // SND_RESOURCE has several bits and shares one with SND_MEMORY, so it is compared as a whole
    // and tested first.
    if ((flags & SND_RESOURCE) == SND_RESOURCE) {
#ifdef NTX_MM_HAVE_RES
        HRSRC r = FindResource(hmod, name, "WAVE");
        HGLOBAL g = r ? LoadResource(hmod, r) : nullptr;
        const void* bytes = g ? LockResource(g) : nullptr;
        DWORD size = r ? SizeofResource(hmod, r) : 0;
        parsed = bytes && ParseImage(static_cast<const uint8_t*>(bytes), size, &sound);
#endif
    } else if (flags & SND_MEMORY) {
        // The image says how long it is; the size is bounded before use.
        const auto* b = reinterpret_cast<const uint8_t*>(name);
        if (std::memcmp(b, "RIFF", 4) == 0) {
            uint32_t riff;
            std::memcpy(&riff, b + 4, 4);
            // The size field leaves out its own 8-byte header: a value of 1036 means an image of
            // 1044 bytes.
            if ((size_t)riff + 8 <= kMaxImage) parsed = ParseImage(b, (size_t)riff + 8, &sound);
        }
    } else {
        std::string path;
        bool found = false;
        if (flags & SND_ALIAS) {
            found = AliasFile(name, &path);
        } else if (flags & SND_FILENAME) {
            path = name;
            found = true;
        } else {
            // With neither flag the name is tried as an alias first and then as a path; with
            // SND_ALIAS alone a missing alias fails.
            found = AliasFile(name, &path);
            if (!found) {
                path = name;
                found = true;
            }
        }
        parsed = found && ReadFileBytes(path, &image) && ParseImage(image.data(), image.size(), &sound);
    }
    // The old sound stops even when the new image could not be loaded.
    p.stopCurrent();
    if (!parsed) return FALSE;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(sound.format.data());
    // Asked before the thread starts, so an unusable format is reported as FALSE to the caller.
    if (waveOutOpen(nullptr, WAVE_MAPPER, wfx, 0, 0, WAVE_FORMAT_QUERY) != 0) return FALSE;

    auto job = std::make_shared<Job>();
    job->sound = std::move(sound);
    job->done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    job->ended = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!job->done || !job->ended) return FALSE;
    Job* j = job.get();
    // The thread gets a plain pointer: a shared one could make it the last owner, and the
    // destructor would then join its own thread.
    job->thread = std::thread([j] { j->run(); });
    p.current = job;
    if (flags & SND_ASYNC) return TRUE;
    // Synchronous: wait outside the lock, so that another call can stop it.
    lock.unlock();
    WaitForSingleObject(job->ended, INFINITE);
    lock.lock();
    // Another call may have put its own job here during the wait, and that one must stay.
    if (p.current == job) p.current.reset();
    return TRUE;
}
