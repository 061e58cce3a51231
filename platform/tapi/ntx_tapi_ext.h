// Extensions of the telephony client: the dialog provider that the window
// layer registers, and the client side of the line and phone wave streams.
#pragma once

#include "tapi.h"

#include <cstdint>
#include <string>
#include <vector>

// Dialogs of lineConfigDialog, lineTranslateDialog, phoneConfigDialog and the
// icon of lineGetIcon. Without a provider the dialogs answer 0 at once and
// lineGetIcon answers LINEERR_OPERATIONUNAVAIL.
struct NtxTapiDialogProvider {
    void* context;
    LONG (*configDialog)(void* context, DWORD deviceId, HWND owner, const char* deviceClass, BOOL phone);
    LONG (*translateDialog)(void* context, DWORD deviceId, HWND owner, const char* address);
    HICON (*icon)(void* context, DWORD deviceId, const char* deviceClass);
};
void NtxTapiSetDialogProvider(const NtxTapiDialogProvider* provider);  // NULL removes it

namespace ntx::tapi {

// One wave stream of a line or a phone, 8000 Hz 16-bit mono PCM, in 20 ms
// frames paced by the server's clock. The process must hold the line or the
// phone open through lineOpen/phoneOpen. Wave ids from lineGetID/phoneGetID
// are 1 + the device's index; DeviceFromWaveId maps them back.
class AudioStream {
public:
    enum Direction { Capture = 0, Playback = 1 };
    enum Kind { LineDevice = 0, PhoneDevice = 1 };
    AudioStream() = default;
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // 0, or an MMSYSERR code: 2 bad device, 3 not enabled (device not held),
    // 4 allocated (another stream has it), 32 bad format, 6 no server.
    unsigned open(Direction dir, Kind kind, unsigned index, unsigned formatTag = 1, unsigned channels = 1,
                  unsigned rate = 8000, unsigned bits = 16);
    void close();

    // Playback: queues bytes; false when the server is gone.
    bool write(const void* data, size_t n);
    // Playback: the bytes the server has consumed so far (waits up to
    // `realMs` for a newer report when it is below `atLeast`).
    uint64_t consumed(uint64_t atLeast = 0, unsigned realMs = 0);
    bool reset();

    // Capture: start/stop frames; read returns the next captured frame (waits
    // up to `realMs` of real time), empty on time-out or loss.
    bool start();
    bool stop();
    std::vector<uint8_t> read(unsigned realMs);

private:
    int fd_ = -1;
    uint64_t consumed_ = 0;
    std::vector<std::vector<uint8_t>> frames_;
    bool pump(unsigned realMs);
};

}  // namespace ntx::tapi
