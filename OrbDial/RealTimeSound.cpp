// The live-audio player of the phone program.
#include "RealTimeSound.h"

#include "Bin.h"
#include "DebugTrace.h"

#include <algorithm>
#include <cstring>
#include <new>

IMPLEMENT_DYNAMIC(CRealTimeSound, CObject)

const WAVEFORMATEX CRealTimeSound::s_wfx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

CRealTimeSound::CRealTimeSound()
    : m_pDevice(NULL),
      m_evData(FALSE, TRUE),
      m_queue(10),
      m_iReadOffset(0),
      m_cbQueued(0),
      m_fClosing(FALSE),
      m_iChannalCur(-1) {}

CRealTimeSound::~CRealTimeSound() {
    // A player still open at the end has a worker that calls into this
    // object: stop it before the object goes.
    if (m_iChannalCur != -1) Close(m_iChannalCur);
    FreeQueue();
}

BOOL CRealTimeSound::Open(int iChannal, UINT uDeviceID) {
    if (m_iChannalCur != -1) return FALSE;
    {
        // The closing signal of the last Close is taken back.
        CSingleLock lock(&m_lock, TRUE);
        m_fClosing = FALSE;
        if (m_queue.IsEmpty()) m_evData.ResetEvent();
    }
    WAVEFORMATEX wfx = s_wfx;
    CWaveOutDevice* pDevice = NULL;
    if (CWaveOutDevice::Open(uDeviceID, &wfx, &pDevice) != MMSYSERR_NOERROR || pDevice == NULL) return FALSE;
    DebugTrace("CRealTimeSound::Open()\tOK");
    {
        CSingleLock lock(&m_lock, TRUE);
        m_pDevice = pDevice;
        m_iChannalCur = iChannal;
    }
    if (pDevice->Start(this) != MMSYSERR_NOERROR) {
        CSingleLock lock(&m_lock, TRUE);
        m_pDevice = NULL;
        m_iChannalCur = -1;
        lock.Unlock();
        pDevice->Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CRealTimeSound::Write(int iChannal, const BYTE* pb, ULONG cb) {
    DebugTrace("CRealTimeSound::Write( iChannal = %d, cb = %d ) \t m_iChannalCur = %d, ", iChannal, (int)cb,
               (int)m_iChannalCur);
    if (cb == 0 || pb == NULL) return FALSE;
    if (cb > MAX_BLOCK_BYTES) {
        DebugTrace("CRealTimeSound::Write() \t block of %u bytes refused", (unsigned)cb);
        return FALSE;
    }
    // The state is read under the lock: a block that slipped in after Close
    // emptied the queue would stay there and play at the next Open.
    CSingleLock lock(&m_lock, TRUE);
    if (iChannal != m_iChannalCur || m_pDevice == NULL || m_fClosing) return FALSE;
    if (m_cbQueued + cb > MAX_QUEUED_BYTES) {
        DebugTrace("CRealTimeSound::Write() \t queue full, block dropped");
        return FALSE;
    }
    CBin* pBin = new (std::nothrow) CBin;
    if (pBin == NULL) return FALSE;
    if (pBin->SetData(pb, cb) != 0) {
        delete pBin;
        return FALSE;
    }
    m_queue.AddTail(pBin);
    m_cbQueued += cb;
    m_evData.SetEvent();
    return TRUE;
}

void CRealTimeSound::Close(int iChannal) {
    if (iChannal != m_iChannalCur) return;
    DebugTrace("CRealTimeSound::Close()");
    CWaveOutDevice* pDevice;
    {
        // The flag is set under the lock, so that a worker emptying the
        // queue cannot reset the event after it was signalled for closing.
        CSingleLock lock(&m_lock, TRUE);
        pDevice = m_pDevice;
        m_fClosing = TRUE;
        m_evData.SetEvent();
    }
    if (pDevice) {
        pDevice->Stop();
        pDevice->Close();
    }
    CSingleLock lock(&m_lock, TRUE);
    m_pDevice = NULL;
    FreeQueue();
    m_iChannalCur = -1;
}

DWORD CRealTimeSound::GetQueuedBytes() {
    CSingleLock lock(&m_lock, TRUE);
    return m_cbQueued - (DWORD)m_iReadOffset;
}

void CRealTimeSound::FreeQueue() {
    CSingleLock lock(&m_lock, TRUE);
    while (!m_queue.IsEmpty()) delete static_cast<CBin*>(m_queue.RemoveHead());
    m_iReadOffset = 0;
    m_cbQueued = 0;
}

void CRealTimeSound::OnWaveOutData(CWaveOutDevice*, BYTE* pbBuffer, DWORD cbCapacity, DWORD* pcbSubmited) {
    CSingleLock lock(&m_lock, FALSE);
    for (;;) {
        ::WaitForSingleObject(m_evData, INFINITE);
        lock.Lock();
        if (m_fClosing) {
            *pcbSubmited = 0;
            return;
        }
        if (!m_queue.IsEmpty()) break;
        // Woken with nothing to play: an empty buffer would end the worker,
        // so wait again.
        m_evData.ResetEvent();
        lock.Unlock();
    }
    DWORD cbCopied = 0;
    while (cbCopied < cbCapacity && !m_queue.IsEmpty()) {
        CBin* pBin = static_cast<CBin*>(m_queue.GetHead());
        const DWORD cbBlock = pBin->GetSize();
        const DWORD cbTake = std::min<DWORD>(cbBlock - (DWORD)m_iReadOffset, cbCapacity - cbCopied);
        std::memcpy(pbBuffer + cbCopied, pBin->GetBuffer() + m_iReadOffset, cbTake);
        cbCopied += cbTake;
        m_iReadOffset += (int)cbTake;
        if ((DWORD)m_iReadOffset >= cbBlock) {
            m_queue.RemoveHead();
            delete pBin;
            m_cbQueued -= cbBlock;
            m_iReadOffset = 0;
        }
    }
    *pcbSubmited = cbCopied;
    DebugTrace("CRealTimeSound::OnWaveOutData()\t*pcbSubmited %i", (int)cbCopied);
    if (m_queue.IsEmpty()) m_evData.ResetEvent();
}

void CRealTimeSound::OnWaveOutDone(CWaveOutDevice*) {
    DebugTrace("CRealTimeSound::OnWaveOutDone()\tWill close in a moment...");
}

CRealTimeSound& TheRealTimeSound() {
    // Kept to the very end of the process: a player destroyed among the
    // statics at exit could close its device after the wave layer's own
    // statics went. The program closes it before it ends.
    static CRealTimeSound* s_pPlayer = new CRealTimeSound;
    return *s_pPlayer;
}
