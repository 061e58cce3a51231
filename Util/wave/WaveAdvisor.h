// The interface through which a sound asks its holder about wave devices:
// whether to try a failed open again, and what to tell the user once a device
// is open (a handset on hook, for example).
#pragma once

#include <afx.h>

class IWaveAdvisor {
public:
    // TRUE asks the sound to try opening the wave-out device once more.
    virtual BOOL OnPlayOpenFailed(UINT uDeviceID) = 0;
    // The wave-out device the sound plays on (a real id, never the mapper).
    virtual BOOL OnPlayOpened(UINT uDeviceID) = 0;
    // As OnPlayOpenFailed, for the wave-in device of a recording.
    virtual BOOL OnRecordOpenFailed(UINT uDeviceID) = 0;
    virtual BOOL OnRecordOpened(UINT uDeviceID) = 0;
    // Gives back the reference the sound holds.
    virtual void Release() = 0;

protected:
    ~IWaveAdvisor() = default;
};
