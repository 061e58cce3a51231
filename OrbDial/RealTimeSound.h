// CRealTimeSound: the phone program's live-audio player. While the screening
// user listens in, the attendant sends the caller's audio block by block;
// the blocks are queued here and fed to a wave-out device as they arrive.
// The device's worker never waits for a full buffer: it takes whatever has
// come, so the caller is heard with little delay.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <afxmt.h>

#include "WaveDevice.h"

class CBin;

class CRealTimeSound : public CObject, public IWaveOutNotify {
    DECLARE_DYNAMIC(CRealTimeSound)
public:
    // The audio format of the blocks: PCM, mono, 8000 Hz, 16 bits.
    static const WAVEFORMATEX s_wfx;
    // Bounds on what the attendant may hand us: one block (a minute: it also
    // forwards whole prompts as it plays them), and everything queued and not
    // yet played (two minutes). A block beyond either is dropped.
    enum { MAX_BLOCK_BYTES = 960000, MAX_QUEUED_BYTES = 1920000 };

    CRealTimeSound();
    ~CRealTimeSound() override;
    CRealTimeSound(const CRealTimeSound&) = delete;
    CRealTimeSound& operator=(const CRealTimeSound&) = delete;

    // TRUE when the player was closed and the device opened for the channel.
    BOOL Open(int iChannal, UINT uDeviceID);
    // Queues a copy of the block; FALSE when the channel is not the open
    // one, no device is open, the player is closing, cb is 0 or a bound is
    // passed.
    BOOL Write(int iChannal, const BYTE* pb, ULONG cb);
    // Closes the player when the channel is the open one.
    void Close(int iChannal);

    BOOL IsOpen() const { return m_iChannalCur != -1; }
    int GetChannel() const { return m_iChannalCur; }
    // Bytes queued and not yet handed to the device.
    DWORD GetQueuedBytes();

    // IWaveOutNotify (the device's worker thread).
    void OnWaveOutData(CWaveOutDevice* pDevice, BYTE* pbBuffer, DWORD cbCapacity, DWORD* pcbSubmited) override;
    void OnWaveOutDone(CWaveOutDevice* pDevice) override;

protected:
    // Guards the queue, the read offset and the open state.
    CCriticalSection m_lock;

private:
    void FreeQueue();

    CWaveOutDevice* m_pDevice;
    CEvent m_evData;   // manual reset: data queued, or closing
    CPtrList m_queue;  // CBin*, oldest first
    int m_iReadOffset;
    DWORD m_cbQueued;
    BOOL m_fClosing;
    volatile int m_iChannalCur;
};

// The program's one player, made on first use and kept to the end.
CRealTimeSound& TheRealTimeSound();
