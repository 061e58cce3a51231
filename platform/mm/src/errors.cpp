// Texts of the wave result codes.
#include "mmsystem.h"

#include <cstring>

namespace {

// Turns a wave result code into English text for the input and output entry points, which share
// one path and so give the same answers. GetText checks the caller's buffer, asks ErrorText for a
// constant string, and copies as much as fits. ErrorText answers nullptr for a code it has no text
// for, and GetText turns that into MMSYSERR_BADERRNUM. No state is kept between calls.
const char* ErrorText(MMRESULT code) {
    switch (code) {
    case MMSYSERR_NOERROR: return "The command completed successfully.";
    case MMSYSERR_ERROR: return "An unspecified error occurred in the sound system.";
    case MMSYSERR_BADDEVICEID: return "The sound device id is out of range or names a device that was removed.";
    case MMSYSERR_NOTENABLED: return "The sound device is not enabled for this program.";
    case MMSYSERR_ALLOCATED: return "The sound device is already in use.";
    case MMSYSERR_INVALHANDLE: return "The sound device handle is not valid.";
    case MMSYSERR_NODRIVER: return "No sound driver is available for this device.";
    case MMSYSERR_NOMEM: return "There is not enough memory for the sound operation.";
    case MMSYSERR_NOTSUPPORTED: return "The sound device does not support this function.";
    case MMSYSERR_BADERRNUM: return "The error number is unknown.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to the sound system.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to the sound system.";
    case MMSYSERR_HANDLEBUSY: return "The sound device is busy in another thread of this program.";
    case MMSYSERR_INVALIDALIAS: return "The sound alias was not found.";
    case MMSYSERR_BADDB: return "The sound settings are damaged.";
    case MMSYSERR_KEYNOTFOUND: return "The sound settings key was not found.";
    case MMSYSERR_READERROR: return "The sound settings could not be read.";
    case MMSYSERR_WRITEERROR: return "The sound settings could not be written.";
    case MMSYSERR_DELETEERROR: return "The sound settings could not be deleted.";
    case MMSYSERR_VALNOTFOUND: return "The sound settings value was not found.";
    case MMSYSERR_NODRIVERCB: return "The sound driver did not call back.";
    case MMSYSERR_MOREDATA: return "More data is waiting.";
    case WAVERR_BADFORMAT: return "The sound device cannot use this wave format.";
    case WAVERR_STILLPLAYING: return "The device is still playing or recording buffers.";
    case WAVERR_UNPREPARED: return "The wave buffer was not prepared.";
    case WAVERR_SYNC: return "The device is synchronous and cannot be opened so.";
    default: return nullptr;
    }
}

MMRESULT GetText(MMRESULT code, LPSTR buf, UINT n) {
    // A zero size must be refused before anything else, since buf[0] is written below and n - 1
    // would wrap to a huge unsigned limit.
    if (!buf || n == 0) return MMSYSERR_INVALPARAM;
    const char* t = ErrorText(code);
    // Cleared before the lookup result is tested, so an unknown code leaves the caller an empty
    // string and not old buffer contents.
    buf[0] = 0;
    if (!t) return MMSYSERR_BADERRNUM;
    size_t len = std::strlen(t);
    // Keeps one byte for the terminator. With n = 5 the first text is cut to the four characters
    // "The " plus the zero, and the call still answers MMSYSERR_NOERROR.
    if (len > n - 1) len = n - 1;
    std::memcpy(buf, t, len);
    buf[len] = 0;
    return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveOutGetErrorText(MMRESULT code, LPSTR buf, UINT n) { return GetText(code, buf, n); }
MMRESULT waveInGetErrorText(MMRESULT code, LPSTR buf, UINT n) { return GetText(code, buf, n); }
