// The two wave engines under the sound classes. Each owns one open waveIn or
// waveOut handle, two equal buffers of about two seconds of audio and one
// worker thread that keeps both buffers circulating through the driver. The
// sound itself stays with the client: the recorder hands every filled buffer
// to its IWaveInNotify, the player asks its IWaveOutNotify to fill each one.
#pragma once

#include <afx.h>
#include <mmsystem.h>

#include <mutex>

class CWaveInDevice;
class CWaveOutDevice;

// What the two engines share is written once (WaveDevice.cpp): the open,
// start, stop and close and the worker's circulation, over the driver calls
// of one direction.
template <class Calls>
struct WaveEngine;
struct WaveInCalls;
struct WaveOutCalls;

// Client of a recorder; both calls come on the recorder's worker thread.
class IWaveInNotify {
public:
    // A filled buffer (the bytes recorded into it).
    virtual void OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) = 0;
    // The worker thread is about to end.
    virtual void OnWaveInDone(CWaveInDevice* pDevice) = 0;

protected:
    ~IWaveInNotify() = default;
};

// Client of a player; both calls come on the player's worker thread.
class IWaveOutNotify {
public:
    // Fills up to cbCapacity bytes and reports how many in *pcbBytes; 0 means
    // there is nothing more to play.
    virtual void OnWaveOutData(CWaveOutDevice* pDevice, BYTE* pbBuffer, DWORD cbCapacity, DWORD* pcbBytes) = 0;
    // The worker thread is about to end.
    virtual void OnWaveOutDone(CWaveOutDevice* pDevice) = 0;

protected:
    ~IWaveOutNotify() = default;
};

// Bytes of one device buffer for a format: two seconds rounded down to whole
// blocks; 0 for a format that gives no usable buffer.
DWORD WaveBufferSize(const WAVEFORMATEX* pwfx);

class CWaveInDevice : public CObject {
    DECLARE_DYNAMIC(CWaveInDevice)
public:
    // Builds the device with its buffers and opens it. On success the device
    // goes to *ppDevice and 0 is returned; on failure nothing is left behind.
    static MMRESULT Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveInDevice** ppDevice);

    // Starts the worker thread that records into the two buffers; 0 or
    // MMSYSERR_NOMEM.
    MMRESULT Start(IWaveInNotify* pNotify);
    // Ends the recording: every queued buffer comes back (partly filled ones
    // with their bytes) and the worker ends after OnWaveInDone. Never call it
    // from the worker thread.
    MMRESULT Stop();
    MMRESULT GetPosition(MMTIME* pmmt);
    // Closes the device; on success the object is deleted.
    MMRESULT Close();

    HWAVEIN GetHandle() const { return m_hWave; }
    DWORD GetBufferSize() const { return m_whdr[0].dwBufferLength; }

protected:
    CWaveInDevice();
    ~CWaveInDevice() override;

private:
    friend struct WaveEngine<WaveInCalls>;
    friend struct WaveInCalls;

    BOOL Allocate(DWORD cbBuffer);
    MMRESULT AddBuffer(WAVEHDR* pwh);

    WAVEHDR m_whdr[2];
    HWAVEIN m_hWave;
    IWaveInNotify* m_pNotify;
    BOOL m_fRunning;
    HANDLE m_hEvent[2];
    HANDLE m_hThread;
    // Orders the worker's re-queueing against Stop's reset, so that no buffer
    // goes back into the driver after the reset.
    std::mutex m_lock;
};

class CWaveOutDevice : public CObject {
    DECLARE_DYNAMIC(CWaveOutDevice)
public:
    static MMRESULT Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveOutDevice** ppDevice);

    // Starts the worker thread that asks the client for data; 0 or
    // MMSYSERR_NOMEM. Playing ends by itself when the client has no more.
    MMRESULT Start(IWaveOutNotify* pNotify);
    // Stops at once and waits for the worker (after OnWaveOutDone). Never
    // call it from the worker thread.
    MMRESULT Stop();
    MMRESULT GetPosition(MMTIME* pmmt);
    MMRESULT Close();

    HWAVEOUT GetHandle() const { return m_hWave; }
    DWORD GetBufferSize() const { return m_cbBuffer; }

protected:
    CWaveOutDevice();
    ~CWaveOutDevice() override;

private:
    friend struct WaveEngine<WaveOutCalls>;
    friend struct WaveOutCalls;

    BOOL Allocate(DWORD cbBuffer);
    MMRESULT Write(WAVEHDR* pwh);

    DWORD m_cbBuffer;
    WAVEHDR m_whdr[2];
    HWAVEOUT m_hWave;
    IWaveOutNotify* m_pNotify;
    BOOL m_fRunning;
    HANDLE m_hEvent[2];
    HANDLE m_hThread;
    std::mutex m_lock;  // as the recorder's
};
