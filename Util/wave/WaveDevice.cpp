// The wave engines: two buffers per device circulating through the driver on
// a worker thread of the device.
#include "WaveDevice.h"

#include "DebugTrace.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Plays and records sound by passing two buffers back and forth between a wave driver and one
// worker thread per device. WaveEngine holds the common logic, while WaveInCalls and WaveOutCalls
// supply the driver functions and the steps that differ. The driver's callback only signals the
// event of the returned buffer; the worker wakes, deals with it and queues it again while
// m_fRunning holds. dwUser in each header records whether the buffer is out with the driver, and
// the worker ends when both are 0. A device goes through Open, Start, Stop and Close in that
// order.
IMPLEMENT_DYNAMIC(CWaveInDevice, CObject)
IMPLEMENT_DYNAMIC(CWaveOutDevice, CObject)

DWORD WaveBufferSize(const WAVEFORMATEX* pwfx) {
    if (!pwfx || pwfx->nBlockAlign == 0 || pwfx->nAvgBytesPerSec == 0) return 0;
    // Two seconds, in whole blocks; 64-bit so that no format wraps.
    const ULONGLONG cbTwoSeconds = (ULONGLONG)pwfx->nAvgBytesPerSec * 2;
    // For 11025 bytes a second in blocks of 256, 22050 / 256 gives 86 whole blocks, so 22016
    // bytes. A block longer than two seconds gives 0, which Open rejects as a bad parameter, as it
    // does a size above 0x7FFFFFFF.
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

// Auto-reset events: a wait consumes the signal, and one set before the worker waits is kept. The
// constructors cannot report a failed creation, so Allocate checks the handles instead.
void CreateEvents(HANDLE* events) {
    for (int i = 0; i < 2; ++i) events[i] = ::CreateEvent(NULL, FALSE, FALSE, NULL);
}

void DestroyPair(WAVEHDR* whdr, HANDLE* events, HANDLE* phThread) {
    // The worker uses the buffers and events, so it has to be gone before they are freed. A player
    // that ran out of data still has its thread handle here if Stop was not called.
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
// The driver calls and texts of each direction, and what differs between
// them: how the worker first fills the driver, what it does with a buffer that
// comes back and how a buffer goes in again.

struct WaveInCalls {
    using Device = CWaveInDevice;
    using Handle = HWAVEIN;
    using Notify = IWaveInNotify;
    static constexpr const char* kClass = "CWaveInDevice";
    static constexpr const char* kBadSignal = "CWaveInDevice::DoRecord() \t incorrect signal";
    static constexpr const char* kStrayBuffer = "CWaveInDevice::CallbackProc() \t WIM_DATA dwParam1 is not correct";
    static constexpr UINT kBufferBack = WIM_DATA;
    static constexpr auto Open = ::waveInOpen;
    static constexpr auto Close = ::waveInClose;
    static constexpr auto Reset = ::waveInReset;
    static constexpr auto GetPosition = ::waveInGetPosition;
    static constexpr auto GetErrorText = ::waveInGetErrorText;
    static constexpr auto PrepareHeader = ::waveInPrepareHeader;
    static constexpr auto UnprepareHeader = ::waveInUnprepareHeader;
    static constexpr auto Queue = ::waveInAddBuffer;

    // Under the lock, while running.
    static void Prime(CWaveInDevice& d);
    static void Returned(CWaveInDevice& d, WAVEHDR* pwh) {
        // Stop also brings back buffers that hold nothing yet; these are not passed on. The client
        // is called without the lock held, unlike the player's client in Write.
        if (pwh->dwBytesRecorded) d.m_pNotify->OnWaveInData(&d, (BYTE*)pwh->lpData, pwh->dwBytesRecorded);
    }
    static MMRESULT Requeue(CWaveInDevice& d, WAVEHDR* pwh) { return d.AddBuffer(pwh); }
    static void Done(CWaveInDevice& d) { d.m_pNotify->OnWaveInDone(&d); }
};

struct WaveOutCalls {
    using Device = CWaveOutDevice;
    using Handle = HWAVEOUT;
    using Notify = IWaveOutNotify;
    static constexpr const char* kClass = "CWaveOutDevice";
    static constexpr const char* kBadSignal = "CWaveOutDevice::DoPlay() \t incorrect signal";
    static constexpr const char* kStrayBuffer = "CWaveOutDevice::CallbackProc() \t WOM_DONE dwParam1 is not correct";
    static constexpr UINT kBufferBack = WOM_DONE;
    static constexpr auto Open = ::waveOutOpen;
    static constexpr auto Close = ::waveOutClose;
    static constexpr auto Reset = ::waveOutReset;
    static constexpr auto GetPosition = ::waveOutGetPosition;
    static constexpr auto GetErrorText = ::waveOutGetErrorText;
    static constexpr auto PrepareHeader = ::waveOutPrepareHeader;
    static constexpr auto UnprepareHeader = ::waveOutUnprepareHeader;
    static constexpr auto Queue = ::waveOutWrite;

    static void Prime(CWaveOutDevice& d) {
        // An empty first fill also counts as no error, so the client is then asked for the second
        // buffer too.
        if (d.Write(&d.m_whdr[0]) == MMSYSERR_NOERROR) d.Write(&d.m_whdr[1]);
    }
    static void Returned(CWaveOutDevice&, WAVEHDR*) {}
    static MMRESULT Requeue(CWaveOutDevice& d, WAVEHDR* pwh) { return d.Write(pwh); }
    static void Done(CWaveOutDevice& d) { d.m_pNotify->OnWaveOutDone(&d); }
};

// The functions are static and the state stays in the device, so the public methods of both
// classes only forward here. Calls picks waveIn or waveOut at compile time.
template <class Calls>
struct WaveEngine {
    using Device = typename Calls::Device;

    static void TraceError(const char* szOperation, MMRESULT mmr) {
        char szText[MAXERRORLENGTH] = "";
        Calls::GetErrorText(mmr, szText, sizeof(szText));
        DebugTrace("%s::%s\t%s", Calls::kClass, szOperation, szText);
    }

    static MMRESULT Open(UINT uDeviceID, WAVEFORMATEX* pwfx, Device** ppDevice) {
        if (!ppDevice) return MMSYSERR_INVALPARAM;
        *ppDevice = NULL;
        const DWORD cbBuffer = WaveBufferSize(pwfx);
        if (cbBuffer == 0) return MMSYSERR_INVALPARAM;
        Device* pDevice = new (std::nothrow) Device;
        if (!pDevice) return MMSYSERR_NOMEM;
        if (!pDevice->Allocate(cbBuffer)) {
            delete pDevice;
            return MMSYSERR_NOMEM;
        }
        MMRESULT mmr = Calls::Open(&pDevice->m_hWave, uDeviceID, pwfx, (DWORD_PTR)&CallbackProc, (DWORD_PTR)pDevice,
                                   CALLBACK_FUNCTION);
        if (mmr != MMSYSERR_NOERROR) {
            TraceError("Open", mmr);
            delete pDevice;
            return mmr;
        }
        *ppDevice = pDevice;
        return MMSYSERR_NOERROR;
    }

    static MMRESULT Start(Device& d, typename Calls::Notify* pNotify) {
        // The handle stays set after a worker has ended by itself, so even then Stop is needed
        // before another Start.
        if (d.m_hThread) return MMSYSERR_HANDLEBUSY;
        DWORD tid = 0;
        // Created suspended so that m_fRunning and m_pNotify are set before the worker reads them.
        d.m_hThread = ::CreateThread(NULL, 0, &ThreadProc, &d, CREATE_SUSPENDED, &tid);
        if (!d.m_hThread) return MMSYSERR_NOMEM;
        {
            std::lock_guard<std::mutex> lock(d.m_lock);
            d.m_fRunning = TRUE;
        }
        d.m_pNotify = pNotify;
        ::ResumeThread(d.m_hThread);
        return MMSYSERR_NOERROR;
    }

    static MMRESULT Stop(Device& d) {
        MMRESULT mmr;
        {
            // The flag and the reset go together under the lock. CallbackProc does not take it, so
            // buffers can be reported back while the reset is still running.
            std::lock_guard<std::mutex> lock(d.m_lock);
            d.m_fRunning = FALSE;
            mmr = Calls::Reset(d.m_hWave);
        }
        if (mmr != MMSYSERR_NOERROR) TraceError("Stop", mmr);
        // The wait comes after the lock is released, because the worker needs that lock to see
        // m_fRunning FALSE and end; waiting inside it would block both threads.
        if (d.m_hThread) {
            ::WaitForSingleObject(d.m_hThread, INFINITE);
            ::CloseHandle(d.m_hThread);
            d.m_hThread = NULL;
        }
        return mmr;
    }

    static MMRESULT GetPosition(Device& d, MMTIME* pmmt) {
        MMRESULT mmr = Calls::GetPosition(d.m_hWave, pmmt, sizeof(MMTIME));
        if (mmr != MMSYSERR_NOERROR) TraceError("GetPosition", mmr);
        return mmr;
    }

    // The driver refuses to close while buffers are queued, so Stop comes first. After a failure
    // the object is still alive and still the caller's.
    static MMRESULT Close(Device* pDevice) {
        MMRESULT mmr = Calls::Close(pDevice->m_hWave);
        if (mmr != MMSYSERR_NOERROR) {
            TraceError("Close", mmr);
            return mmr;
        }
        pDevice->m_hWave = NULL;
        delete pDevice;
        return MMSYSERR_NOERROR;
    }

    // Prepares a filled (player) or emptied (recorder) buffer and hands it to
    // the driver; a buffer the driver did not take is left unprepared.
    static MMRESULT Queue(Device& d, WAVEHDR* pwh, const char* szOperation) {
        MMRESULT mmr = Calls::PrepareHeader(d.m_hWave, pwh, sizeof(WAVEHDR));
        if (mmr == MMSYSERR_NOERROR) mmr = Calls::Queue(d.m_hWave, pwh, sizeof(WAVEHDR));
        if (mmr != MMSYSERR_NOERROR) {
            if (pwh->dwFlags & WHDR_PREPARED) Calls::UnprepareHeader(d.m_hWave, pwh, sizeof(WAVEHDR));
            TraceError(szOperation, mmr);
            return mmr;
        }
        // Set after the driver has the buffer, which may already have come back by then. Its
        // return is not lost: the worker itself runs this code, and the event stays signalled
        // until its next wait.
        pwh->dwUser = 1;
        return MMSYSERR_NOERROR;
    }

    // The worker: keeps both buffers circulating until neither is queued.
    static DWORD WINAPI ThreadProc(LPVOID pParam) {
        Device& d = *static_cast<Device*>(pParam);
        {
            std::lock_guard<std::mutex> lock(d.m_lock);
            // If Stop came before the worker got this far, nothing is queued, the loop is skipped
            // and the client gets only the Done call.
            if (d.m_fRunning) Calls::Prime(d);
        }
        // When the data runs out, one buffer can stay empty while the other is still playing. The
        // client is then asked again when that one returns, and has to report 0 once more.
        while (d.m_whdr[0].dwUser || d.m_whdr[1].dwUser) {
            DWORD dw = ::WaitForMultipleObjects(2, d.m_hEvent, FALSE, INFINITE);
            if (dw != WAIT_OBJECT_0 && dw != WAIT_OBJECT_0 + 1) {
                DebugTrace("%s", Calls::kBadSignal);
                continue;
            }
            WAVEHDR* pwh = &d.m_whdr[dw - WAIT_OBJECT_0];
            if (!pwh->dwUser) continue;  // a buffer taken back already
            Calls::Returned(d, pwh);
            // Has to happen before the buffer is queued again, because AddBuffer and Write clear
            // dwFlags and the prepared mark with it.
            Calls::UnprepareHeader(d.m_hWave, pwh, sizeof(WAVEHDR));
            // Cleared first, so a buffer that is not queued again, because of a stop, an error or
            // an empty fill, drops out of circulation.
            pwh->dwUser = 0;
            std::lock_guard<std::mutex> lock(d.m_lock);
            if (d.m_fRunning) Calls::Requeue(d, pwh);
        }
        Calls::Done(d);
        return 0;
    }

    // Runs in the driver's callback, where wave functions must not be called, so the real work is
    // left to the worker. Buffer 0 goes with event 0 and buffer 1 with event 1.
    static void CALLBACK CallbackProc(typename Calls::Handle, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                      DWORD_PTR) {
        if (uMsg != Calls::kBufferBack) return;
        auto* pThis = reinterpret_cast<Device*>(dwInstance);
        auto* pwh = reinterpret_cast<WAVEHDR*>(dwParam1);
        if (pwh == &pThis->m_whdr[0])
            ::SetEvent(pThis->m_hEvent[0]);
        else if (pwh == &pThis->m_whdr[1])
            ::SetEvent(pThis->m_hEvent[1]);
        else
            DebugTrace("%s", Calls::kStrayBuffer);
    }
};

using InEngine = WaveEngine<WaveInCalls>;
using OutEngine = WaveEngine<WaveOutCalls>;

// ---------------------------------------------------------------------------
// Recorder.

CWaveInDevice::CWaveInDevice()
    : m_whdr{}, m_hWave(NULL), m_pNotify(NULL), m_fRunning(FALSE), m_hEvent{}, m_hThread(NULL) {
    CreateEvents(m_hEvent);
}

CWaveInDevice::~CWaveInDevice() { DestroyPair(m_whdr, m_hEvent, &m_hThread); }

BOOL CWaveInDevice::Allocate(DWORD cbBuffer) {
    return m_hEvent[0] && m_hEvent[1] && AllocatePair(m_whdr, cbBuffer);
}

MMRESULT CWaveInDevice::Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveInDevice** ppDevice) {
    return InEngine::Open(uDeviceID, pwfx, ppDevice);
}
MMRESULT CWaveInDevice::Start(IWaveInNotify* pNotify) { return InEngine::Start(*this, pNotify); }
MMRESULT CWaveInDevice::Stop() { return InEngine::Stop(*this); }
MMRESULT CWaveInDevice::GetPosition(MMTIME* pmmt) { return InEngine::GetPosition(*this, pmmt); }
MMRESULT CWaveInDevice::Close() { return InEngine::Close(this); }

MMRESULT CWaveInDevice::AddBuffer(WAVEHDR* pwh) {
    pwh->dwFlags = 0;
    pwh->dwBytesRecorded = 0;
    return InEngine::Queue(*this, pwh, "AddBuffer");
}

void WaveInCalls::Prime(CWaveInDevice& d) {
    // Recording starts with one buffer already queued, so that the first sound has somewhere to
    // go. If that buffer is refused, both dwUser marks are 0 and the worker goes straight to
    // OnWaveInDone.
    if (d.AddBuffer(&d.m_whdr[0]) != MMSYSERR_NOERROR) return;
    MMRESULT mmr = ::waveInStart(d.m_hWave);
    if (mmr == MMSYSERR_NOERROR) {
        d.AddBuffer(&d.m_whdr[1]);
    } else {
        InEngine::TraceError("Start", mmr);
        // The first buffer would wait for ever on a device that never
        // started: take it back before ending.
        ::waveInReset(d.m_hWave);
        ::waveInUnprepareHeader(d.m_hWave, &d.m_whdr[0], sizeof(WAVEHDR));
        d.m_whdr[0].dwUser = 0;
    }
}

// ---------------------------------------------------------------------------
// Player.

CWaveOutDevice::CWaveOutDevice()
    : m_cbBuffer(0), m_whdr{}, m_hWave(NULL), m_pNotify(NULL), m_fRunning(FALSE), m_hEvent{}, m_hThread(NULL) {
    CreateEvents(m_hEvent);
}

CWaveOutDevice::~CWaveOutDevice() { DestroyPair(m_whdr, m_hEvent, &m_hThread); }

BOOL CWaveOutDevice::Allocate(DWORD cbBuffer) {
    // Kept apart from the header because Write shortens dwBufferLength: after a fill of 5000 into
    // 32000 bytes the header says 5000, but the next fill is still offered 32000.
    m_cbBuffer = cbBuffer;
    return m_hEvent[0] && m_hEvent[1] && AllocatePair(m_whdr, cbBuffer);
}

MMRESULT CWaveOutDevice::Open(UINT uDeviceID, WAVEFORMATEX* pwfx, CWaveOutDevice** ppDevice) {
    return OutEngine::Open(uDeviceID, pwfx, ppDevice);
}
MMRESULT CWaveOutDevice::Start(IWaveOutNotify* pNotify) { return OutEngine::Start(*this, pNotify); }
MMRESULT CWaveOutDevice::Stop() { return OutEngine::Stop(*this); }
MMRESULT CWaveOutDevice::GetPosition(MMTIME* pmmt) { return OutEngine::GetPosition(*this, pmmt); }
MMRESULT CWaveOutDevice::Close() { return OutEngine::Close(this); }

// Asks the client to fill the buffer; one it leaves empty is not queued and
// counts as back from the driver.
MMRESULT CWaveOutDevice::Write(WAVEHDR* pwh) {
    DWORD cb = 0;
    // Runs under m_lock, so a Stop from another thread waits until the client has filled the
    // buffer.
    m_pNotify->OnWaveOutData(this, (BYTE*)pwh->lpData, m_cbBuffer, &cb);
    if (cb > m_cbBuffer) cb = m_cbBuffer;
    pwh->dwBufferLength = cb;
    if (cb == 0) {
        pwh->dwUser = 0;
        return MMSYSERR_NOERROR;
    }
    pwh->dwFlags = 0;
    return OutEngine::Queue(*this, pwh, "Write");
}
