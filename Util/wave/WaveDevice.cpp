// The wave engines: two buffers per device circulating through the driver on
// a worker thread of the device.
#include "WaveDevice.h"

#include "DebugTrace.h"

#include <cstdlib>
#include <cstring>
#include <new>

IMPLEMENT_DYNAMIC(CWaveInDevice, CObject)
IMPLEMENT_DYNAMIC(CWaveOutDevice, CObject)

DWORD WaveBufferSize(const WAVEFORMATEX* pwfx) {
    if (!pwfx || pwfx->nBlockAlign == 0 || pwfx->nAvgBytesPerSec == 0) return 0;
    // Two seconds, in whole blocks; 64-bit so that no format wraps.
    const ULONGLONG cbTwoSeconds = (ULONGLONG)pwfx->nAvgBytesPerSec * 2;
    const ULONGLONG cb = (cbTwoSeconds / pwfx->nBlockAlign) * pwfx->nBlockAlign;
    return cb > 0x7FFFFFFFull ? 0 : (DWORD)cb;
}

namespace {

BOOL AllocatePair(WAVEHDR* whdr, DWORD cbBuffer) {
    for (int i = 0; i < 2; ++i) {
        whdr[i].lpData = (LPSTR)std::calloc(1, cbBuffer);
        if (!whdr[i].lpData) return FALSE;
        whdr[i].dwBufferLength = cbBuffer;
    }
    return TRUE;
}

void CreateEvents(HANDLE* events) {
    for (int i = 0; i < 2; ++i) events[i] = ::CreateEvent(NULL, FALSE, FALSE, NULL);
}

void DestroyPair(WAVEHDR* whdr, HANDLE* events, HANDLE* phThread) {
    if (*phThread) {
        ::WaitForSingleObject(*phThread, INFINITE);
        ::CloseHandle(*phThread);
        *phThread = NULL;
    }
    for (int i = 0; i < 2; ++i) {
        std::free(whdr[i].lpData);
        whdr[i].lpData = NULL;
        if (events[i]) ::CloseHandle(events[i]);
        events[i] = NULL;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Recorder.

CWaveInDevice::CWaveInDevice()
    : m_whdr{}, m_hWaveIn(NULL), m_pNotify(NULL), m_fRunning(FALSE), m_hEvent{}, m_hThread(NULL) {
    CreateEvents(m_hEvent);
}

CWaveInDevice::~CWaveInDevice() { DestroyPair(m_whdr, m_hEvent, &m_hThread); }

BOOL CWaveInDevice::Allocate(DWORD cbBuffer) {
    return m_hEvent[0] && m_hEvent[1] && AllocatePair(m_whdr, cbBuffer);
}

void CWaveInDevice::TraceError(const char* szOperation, MMRESULT mmr) const {
    char szText[MAXERRORLENGTH] = "";
    ::waveInGetErrorText(mmr, szText, sizeof(szText));
    DebugTrace("CWaveInDevice::%s\t%s", szOperation, szText);
}

MMRESULT CWaveInDevice::Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveInDevice** ppDevice) {
    if (!ppDevice) return MMSYSERR_INVALPARAM;
    *ppDevice = NULL;
    const DWORD cbBuffer = WaveBufferSize(pwfx);
    if (cbBuffer == 0) return MMSYSERR_INVALPARAM;
    CWaveInDevice* pDevice = new (std::nothrow) CWaveInDevice;
    if (!pDevice) return MMSYSERR_NOMEM;
    if (!pDevice->Allocate(cbBuffer)) {
        delete pDevice;
        return MMSYSERR_NOMEM;
    }
    MMRESULT mmr = ::waveInOpen(&pDevice->m_hWaveIn, uDeviceID, pwfx, (DWORD_PTR)&CWaveInDevice::CallbackProc,
                                (DWORD_PTR)pDevice, CALLBACK_FUNCTION);
    if (mmr != MMSYSERR_NOERROR) {
        pDevice->TraceError("Open", mmr);
        delete pDevice;
        return mmr;
    }
    *ppDevice = pDevice;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Start(IWaveInNotify* pNotify) {
    if (m_hThread) return MMSYSERR_HANDLEBUSY;
    DWORD tid = 0;
    m_hThread = ::CreateThread(NULL, 0, &CWaveInDevice::ThreadProc, this, CREATE_SUSPENDED, &tid);
    if (!m_hThread) return MMSYSERR_NOMEM;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fRunning = TRUE;
    }
    m_pNotify = pNotify;
    ::ResumeThread(m_hThread);
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::Stop() {
    MMRESULT mmr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fRunning = FALSE;
        mmr = ::waveInReset(m_hWaveIn);
    }
    if (mmr != MMSYSERR_NOERROR) TraceError("Stop", mmr);
    if (m_hThread) {
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
        m_hThread = NULL;
    }
    return mmr;
}

MMRESULT CWaveInDevice::GetPosition(MMTIME* pmmt) {
    MMRESULT mmr = ::waveInGetPosition(m_hWaveIn, pmmt, sizeof(MMTIME));
    if (mmr != MMSYSERR_NOERROR) TraceError("GetPosition", mmr);
    return mmr;
}

MMRESULT CWaveInDevice::Close() {
    MMRESULT mmr = ::waveInClose(m_hWaveIn);
    if (mmr != MMSYSERR_NOERROR) {
        TraceError("Close", mmr);
        return mmr;
    }
    m_hWaveIn = NULL;
    delete this;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::AddBuffer(WAVEHDR* pwh) {
    pwh->dwFlags = 0;
    pwh->dwBytesRecorded = 0;
    MMRESULT mmr = ::waveInPrepareHeader(m_hWaveIn, pwh, sizeof(WAVEHDR));
    if (mmr == MMSYSERR_NOERROR) mmr = ::waveInAddBuffer(m_hWaveIn, pwh, sizeof(WAVEHDR));
    if (mmr != MMSYSERR_NOERROR) {
        if (pwh->dwFlags & WHDR_PREPARED) ::waveInUnprepareHeader(m_hWaveIn, pwh, sizeof(WAVEHDR));
        TraceError("AddBuffer", mmr);
        return mmr;
    }
    pwh->dwUser = 1;
    return MMSYSERR_NOERROR;
}

DWORD WINAPI CWaveInDevice::ThreadProc(LPVOID pParam) {
    static_cast<CWaveInDevice*>(pParam)->DoRecord();
    return 0;
}

void CWaveInDevice::DoRecord() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fRunning && AddBuffer(&m_whdr[0]) == MMSYSERR_NOERROR) {
            MMRESULT mmr = ::waveInStart(m_hWaveIn);
            if (mmr == MMSYSERR_NOERROR) {
                AddBuffer(&m_whdr[1]);
            } else {
                TraceError("Start", mmr);
                // The first buffer would wait for ever on a device that never
                // started: take it back before ending.
                ::waveInReset(m_hWaveIn);
                ::waveInUnprepareHeader(m_hWaveIn, &m_whdr[0], sizeof(WAVEHDR));
                m_whdr[0].dwUser = 0;
            }
        }
    }
    while (m_whdr[0].dwUser || m_whdr[1].dwUser) {
        DWORD dw = ::WaitForMultipleObjects(2, m_hEvent, FALSE, INFINITE);
        if (dw != WAIT_OBJECT_0 && dw != WAIT_OBJECT_0 + 1) {
            DebugTrace("CWaveInDevice::DoRecord() \t incorrect signal");
            continue;
        }
        WAVEHDR* pwh = &m_whdr[dw - WAIT_OBJECT_0];
        if (!pwh->dwUser) continue;  // a buffer taken back already
        if (pwh->dwBytesRecorded) m_pNotify->OnWaveInData(this, (BYTE*)pwh->lpData, pwh->dwBytesRecorded);
        ::waveInUnprepareHeader(m_hWaveIn, pwh, sizeof(WAVEHDR));
        pwh->dwUser = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fRunning) AddBuffer(pwh);
    }
    m_pNotify->OnWaveInDone(this);
}

void CALLBACK CWaveInDevice::CallbackProc(HWAVEIN, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
    if (uMsg != WIM_DATA) return;
    auto* pThis = reinterpret_cast<CWaveInDevice*>(dwInstance);
    auto* pwh = reinterpret_cast<WAVEHDR*>(dwParam1);
    if (pwh == &pThis->m_whdr[0])
        ::SetEvent(pThis->m_hEvent[0]);
    else if (pwh == &pThis->m_whdr[1])
        ::SetEvent(pThis->m_hEvent[1]);
    else
        DebugTrace("CWaveInDevice::CallbackProc() \t WIM_DATA dwParam1 is not correct");
}

// ---------------------------------------------------------------------------
// Player.

CWaveOutDevice::CWaveOutDevice()
    : m_cbBuffer(0), m_whdr{}, m_hWaveOut(NULL), m_pNotify(NULL), m_fRunning(FALSE), m_hEvent{}, m_hThread(NULL) {
    CreateEvents(m_hEvent);
}

CWaveOutDevice::~CWaveOutDevice() { DestroyPair(m_whdr, m_hEvent, &m_hThread); }

BOOL CWaveOutDevice::Allocate(DWORD cbBuffer) {
    m_cbBuffer = cbBuffer;
    return m_hEvent[0] && m_hEvent[1] && AllocatePair(m_whdr, cbBuffer);
}

void CWaveOutDevice::TraceError(const char* szOperation, MMRESULT mmr) const {
    char szText[MAXERRORLENGTH] = "";
    ::waveOutGetErrorText(mmr, szText, sizeof(szText));
    DebugTrace("CWaveOutDevice::%s\t%s", szOperation, szText);
}

MMRESULT CWaveOutDevice::Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveOutDevice** ppDevice) {
    if (!ppDevice) return MMSYSERR_INVALPARAM;
    *ppDevice = NULL;
    const DWORD cbBuffer = WaveBufferSize(pwfx);
    if (cbBuffer == 0) return MMSYSERR_INVALPARAM;
    CWaveOutDevice* pDevice = new (std::nothrow) CWaveOutDevice;
    if (!pDevice) return MMSYSERR_NOMEM;
    if (!pDevice->Allocate(cbBuffer)) {
        delete pDevice;
        return MMSYSERR_NOMEM;
    }
    MMRESULT mmr = ::waveOutOpen(&pDevice->m_hWaveOut, uDeviceID, pwfx, (DWORD_PTR)&CWaveOutDevice::CallbackProc,
                                 (DWORD_PTR)pDevice, CALLBACK_FUNCTION);
    if (mmr != MMSYSERR_NOERROR) {
        pDevice->TraceError("Open", mmr);
        delete pDevice;
        return mmr;
    }
    *ppDevice = pDevice;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveOutDevice::Start(IWaveOutNotify* pNotify) {
    if (m_hThread) return MMSYSERR_HANDLEBUSY;
    DWORD tid = 0;
    m_hThread = ::CreateThread(NULL, 0, &CWaveOutDevice::ThreadProc, this, CREATE_SUSPENDED, &tid);
    if (!m_hThread) return MMSYSERR_NOMEM;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fRunning = TRUE;
    }
    m_pNotify = pNotify;
    ::ResumeThread(m_hThread);
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveOutDevice::Stop() {
    MMRESULT mmr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fRunning = FALSE;
        mmr = ::waveOutReset(m_hWaveOut);
    }
    if (mmr != MMSYSERR_NOERROR) TraceError("Stop", mmr);
    if (m_hThread) {
        ::WaitForSingleObject(m_hThread, INFINITE);
        ::CloseHandle(m_hThread);
        m_hThread = NULL;
    }
    return mmr;
}

MMRESULT CWaveOutDevice::GetPosition(MMTIME* pmmt) {
    MMRESULT mmr = ::waveOutGetPosition(m_hWaveOut, pmmt, sizeof(MMTIME));
    if (mmr != MMSYSERR_NOERROR) TraceError("GetPosition", mmr);
    return mmr;
}

MMRESULT CWaveOutDevice::Close() {
    MMRESULT mmr = ::waveOutClose(m_hWaveOut);
    if (mmr != MMSYSERR_NOERROR) {
        TraceError("Close", mmr);
        return mmr;
    }
    m_hWaveOut = NULL;
    delete this;
    return MMSYSERR_NOERROR;
}

MMRESULT CWaveOutDevice::Write(WAVEHDR* pwh) {
    DWORD cb = 0;
    m_pNotify->OnWaveOutData(this, (BYTE*)pwh->lpData, m_cbBuffer, &cb);
    if (cb > m_cbBuffer) cb = m_cbBuffer;
    pwh->dwBufferLength = cb;
    if (cb == 0) {
        pwh->dwUser = 0;
        return MMSYSERR_NOERROR;
    }
    pwh->dwFlags = 0;
    MMRESULT mmr = ::waveOutPrepareHeader(m_hWaveOut, pwh, sizeof(WAVEHDR));
    if (mmr == MMSYSERR_NOERROR) mmr = ::waveOutWrite(m_hWaveOut, pwh, sizeof(WAVEHDR));
    if (mmr != MMSYSERR_NOERROR) {
        if (pwh->dwFlags & WHDR_PREPARED) ::waveOutUnprepareHeader(m_hWaveOut, pwh, sizeof(WAVEHDR));
        TraceError("Write", mmr);
        return mmr;
    }
    pwh->dwUser = 1;
    return MMSYSERR_NOERROR;
}

DWORD WINAPI CWaveOutDevice::ThreadProc(LPVOID pParam) {
    static_cast<CWaveOutDevice*>(pParam)->DoPlay();
    return 0;
}

void CWaveOutDevice::DoPlay() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fRunning && Write(&m_whdr[0]) == MMSYSERR_NOERROR) Write(&m_whdr[1]);
    }
    while (m_whdr[0].dwUser || m_whdr[1].dwUser) {
        DWORD dw = ::WaitForMultipleObjects(2, m_hEvent, FALSE, INFINITE);
        if (dw != WAIT_OBJECT_0 && dw != WAIT_OBJECT_0 + 1) {
            DebugTrace("CWaveOutDevice::DoPlay() \t incorrect signal");
            continue;
        }
        WAVEHDR* pwh = &m_whdr[dw - WAIT_OBJECT_0];
        if (!pwh->dwUser) continue;
        ::waveOutUnprepareHeader(m_hWaveOut, pwh, sizeof(WAVEHDR));
        pwh->dwUser = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fRunning) Write(pwh);
    }
    m_pNotify->OnWaveOutDone(this);
}

void CALLBACK CWaveOutDevice::CallbackProc(HWAVEOUT, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                           DWORD_PTR) {
    if (uMsg != WOM_DONE) return;
    auto* pThis = reinterpret_cast<CWaveOutDevice*>(dwInstance);
    auto* pwh = reinterpret_cast<WAVEHDR*>(dwParam1);
    if (pwh == &pThis->m_whdr[0])
        ::SetEvent(pThis->m_hEvent[0]);
    else if (pwh == &pThis->m_whdr[1])
        ::SetEvent(pThis->m_hEvent[1]);
    else
        DebugTrace("CWaveOutDevice::CallbackProc() \t WOM_DONE dwParam1 is not correct");
}
