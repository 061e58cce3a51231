// CSound: content, devices, conversion and WAVE images.
#include "Sound.h"

#include "DebugTrace.h"

#include <afxwin.h>
#include <msacm.h>
#include <ntx_res.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Holds one sound as a heap format block plus a heap byte block, and fills it by recording, by
// reading a RIFF WAVE image or by taking over another sound's bytes. Operations that start a
// device or replace the content call Stop first, because a player may read the bytes directly and
// a recorder's thread appends to them through OnWaveInData. m_dataLock guards the data against
// that thread, and UpdateState posts a message to the owner window once something has changed.
// Files, resources and memory images share one path: ReadWave and WriteWave work on an mmio
// handle, whether it stands for a disk file or the caller's block.
IMPLEMENT_DYNAMIC(CSound, CObject)

namespace {

// The order is a preference: Record and OpenPlayer try the entries from 0 up and take the first
// one that works. The byte figures must agree with each other: entry 0 has 1 channel of 16 bits,
// so a block is 2 bytes and a second is 8000 * 2 = 16000 bytes.
const WAVEFORMATEX g_aStandardFormats[CSound::STANDARD_FORMATS] = {
    {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0},
    {WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0},
    {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0},
};

// The largest "fmt " chunk taken from a file or image.
const DWORD kMaxFormatChunk = 64 * 1024;

const FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
// Chunk ids are four characters long, so the trailing space belongs to the id.
const FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
const FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

// A heap copy of a format block, always at least a whole WAVEFORMATEX (cbSize
// 0 for a 16-byte PCM block).
WAVEFORMATEX* CopyFormat(const void* pBlock, DWORD cb) {
    // A 16-byte PCM block has no cbSize. Allocating 18 zeroed bytes lets later code read that
    // field through the pointer without running off the block.
    const DWORD cbAlloc = std::max<DWORD>(cb, sizeof(WAVEFORMATEX));
    auto* p = (WAVEFORMATEX*)std::calloc(1, cbAlloc);
    if (p) std::memcpy(p, pBlock, cb);
    return p;
}

// Callers clear the thread's last error before the mmio call, so a value found here belongs to
// that call and not to an earlier one. When the call set nothing, the default keeps the result
// non-zero, since 0 would be taken for success.
DWORD LastErrorOr(DWORD dwDefault) {
    DWORD dw = ::GetLastError();
    return dw ? dw : dwDefault;
}

// Milliseconds of a device position asked in samples.
DWORD SamplesToMs(const MMTIME& mmt, const WAVEFORMATEX* pwfx) {
    if (!pwfx) return 0;
    // A device that can't report the unit it was asked for answers in another and says so in
    // wType, so the reply's own unit decides. With 8000 Hz 16-bit mono, 4000 samples give 500 ms
    // while 4000 bytes give 250 ms.
    switch (mmt.wType) {
    case TIME_MS: return mmt.u.ms;
    case TIME_SAMPLES:
        // The product needs 64 bits: at 8000 Hz, sample * 1000 would overflow 32 bits after about
        // 537 seconds.
        return pwfx->nSamplesPerSec ? (DWORD)((ULONGLONG)mmt.u.sample * 1000 / pwfx->nSamplesPerSec) : 0;
    case TIME_BYTES:
        return pwfx->nAvgBytesPerSec ? (DWORD)((ULONGLONG)mmt.u.cb * 1000 / pwfx->nAvgBytesPerSec) : 0;
    default: return 0;
    }
}

}  // namespace

// Answers a pointer into the static table, which the caller must not free, or NULL for an index
// out of range.
const WAVEFORMATEX* CSound::StandardFormat(int nIndex) {
    return nIndex >= 0 && nIndex < STANDARD_FORMATS ? &g_aStandardFormats[nIndex] : NULL;
}

DWORD CSound::FormatSize(const WAVEFORMATEX* pwfx) {
    // cbSize is read only for non-PCM tags, so a bare 16-byte PCM block may be passed. A mu-law
    // block with cbSize 0 gives 18, and a codec with 2 extra bytes gives 20.
    if (!pwfx) return 0;
    return pwfx->wFormatTag == WAVE_FORMAT_PCM ? (DWORD)sizeof(PCMWAVEFORMAT) : (DWORD)sizeof(WAVEFORMATEX) + pwfx->cbSize;
}

CSound::CSound()
    : m_pWndNotify(NULL),
      m_uNotifyMsg(0),
      m_pRecorder(NULL),
      m_pPlayer(NULL),
      m_pAdvisor(NULL),
      m_pwfx(NULL),
      m_cbData(0),
      m_dwPlayPos(0),
      m_pbData(NULL),
      m_pwfxPlay(NULL),
      m_pbPlay(NULL),
      m_cbPlay(0),
      m_fPlayCopy(FALSE) {}

// The device goes first, since its worker thread calls back into this object and may still be
// reading the bytes freed next.
CSound::~CSound() {
    Stop();
    EraseData(TRUE);
    if (m_pAdvisor) m_pAdvisor->Release();
}

// ---------------------------------------------------------------------------
// State and content.

void CSound::SetNotify(CWnd* pWnd, UINT uMsg) {
    m_pWndNotify = pWnd;
    m_uNotifyMsg = uMsg;
}

// Takes over the caller's reference: nothing is added here, and the reference is released when
// another advisor is set or the sound is destroyed. NULL removes the advisor.
void CSound::SetAdvisor(IWaveAdvisor* pAdvisor) {
    if (m_pAdvisor) m_pAdvisor->Release();
    m_pAdvisor = pAdvisor;
}

// CWnd's type information lives in the window layer, which programs without
// windows do not link: the sanitizer's type check of the owner pointer stays
// out of this one function.
__attribute__((no_sanitize("vptr"))) void CSound::UpdateState(BOOL fReloaded) {
    // Temporary sounds such as the copies in AppendCopy and OpenPlayer have no window and stay
    // silent. For the others the message is posted, not sent, so a device's worker thread doesn't
    // wait for the window to handle it.
    if (!m_pWndNotify) return;
    DebugTrace("CSound::UpdateState( fReloaded = %s )", fReloaded ? "TRUE" : "FALSE");
    ::PostMessage(m_pWndNotify->m_hWnd, m_uNotifyMsg, (WPARAM)fReloaded, 0);
}

// Stops no device and posts nothing, so callers do both where needed. The player may be reading
// m_pbData itself, so it has to be stopped before. The lock is not recursive: calling this with
// m_dataLock held would deadlock.
void CSound::EraseData(BOOL bFormat) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    std::free(m_pbData);
    m_pbData = NULL;
    m_cbData = 0;
    if (bFormat) {
        std::free(m_pwfx);
        m_pwfx = NULL;
    }
}

// Clears bytes and format and tells the window. It doesn't stop a device; SetStandardFormat shows
// the order, with Stop first.
void CSound::Erase() {
    EraseData(TRUE);
    DebugTrace("CSound::Erase\tEraseData called...Next call UpdateState with TRUE");
    UpdateState(TRUE);
}

BOOL CSound::SetFormat(const WAVEFORMATEX* pwfx) {
    // The copy is made before the old block is freed, so running out of memory keeps the old
    // format.
    WAVEFORMATEX* p = CopyFormat(pwfx, FormatSize(pwfx));
    if (!p) return FALSE;
    std::free(m_pwfx);
    m_pwfx = p;
    return TRUE;
}

BOOL CSound::SetStandardFormat(int nIndex) {
    const WAVEFORMATEX* pwfx = StandardFormat(nIndex);
    // The index is checked before anything is touched, so a bad one leaves the sound and its
    // device as they were.
    if (!pwfx) return FALSE;
    Stop();
    Erase();
    return SetFormat(pwfx);
}

DWORD CSound::GetDataSize() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_cbData;
}

// Works from the average byte rate: 24000 bytes at 16000 bytes per second give 1500 ms. A sound
// without a format, or with a zero rate, has length 0.
DWORD CSound::GetLength() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!m_pwfx || !m_pwfx->nAvgBytesPerSec) return 0;
    return (DWORD)((ULONGLONG)m_cbData * 1000 / m_pwfx->nAvgBytesPerSec);
}

// Asks the running device, so the start offset given to Play is not included. A failed query
// answers 0, just like an idle sound.
DWORD CSound::GetPosition() {
    MMTIME mmt{};
    mmt.wType = TIME_SAMPLES;
    if (m_pPlayer) {
        if (m_pPlayer->GetPosition(&mmt) != MMSYSERR_NOERROR) return 0;
        // The device counts in the format it was opened with, which is the converted copy's when
        // the sound's own format was refused.
        return SamplesToMs(mmt, m_pwfxPlay);
    }
    if (m_pRecorder) {
        if (m_pRecorder->GetPosition(&mmt) != MMSYSERR_NOERROR) return 0;
        return SamplesToMs(mmt, m_pwfx);
    }
    return 0;
}

BOOL CSound::Copy(CSound* pOther) {
    // Without this test a self-copy would erase its own source.
    if (pOther == this) return TRUE;
    // The old content is gone before copying begins, so a failure leaves this sound empty, not as
    // it was. A NULL source, or one lacking format or bytes, also leaves it empty but answers
    // TRUE.
    Stop();
    EraseData(TRUE);
    BOOL fOk = TRUE;
    if (pOther) {
        pOther->Stop();
        if (pOther->m_pwfx && pOther->m_pbData) {
            BYTE* pb = (BYTE*)std::malloc(pOther->m_cbData);
            if (pb && SetFormat(pOther->m_pwfx)) {
                std::memcpy(pb, pOther->m_pbData, pOther->m_cbData);
                // Only the swap of pointer and size runs under the lock; EraseData in the other
                // branch takes the lock itself.
                std::lock_guard<std::mutex> lock(m_dataLock);
                m_pbData = pb;
                m_cbData = pOther->m_cbData;
            } else {
                std::free(pb);
                EraseData(TRUE);
                fOk = FALSE;
            }
        }
    }
    UpdateState(TRUE);
    return fOk;
}

BOOL CSound::Append(CSound* pOther) {
    // Appending a sound to itself is refused because the source is emptied at the end; AppendCopy
    // handles that case.
    if (!pOther || pOther == this) return FALSE;
    Stop();
    pOther->Stop();
    // The other's content in this sound's format first; a failed conversion
    // leaves the other unchanged.
    if (m_pwfx && pOther->m_pwfx && !pOther->Convert(m_pwfx)) return FALSE;
    // An empty sound adopts the other's format. The block is allocated now but installed only
    // after the bytes are in place, so running out of memory here changes nothing.
    WAVEFORMATEX* pwfxNew = NULL;
    if (!m_pwfx && pOther->m_pwfx) {
        pwfxNew = CopyFormat(pOther->m_pwfx, FormatSize(pOther->m_pwfx));
        if (!pwfxNew) return FALSE;
    }
    // Sizes are kept in a DWORD, so the sum is formed in 64 bits and refused beyond 4 GB - 1
    // instead of wrapping round to a small allocation.
    const ULONGLONG cbTotal = (ULONGLONG)m_cbData + pOther->m_cbData;
    if (cbTotal > 0xFFFFFFFFull) {
        std::free(pwfxNew);
        ReportError(__FILE__, __LINE__, "m_cbData + pOther->m_cbData", ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // With nothing to add, the resize is skipped, which also avoids calling realloc with size 0.
    if (pOther->m_cbData) {
        BYTE* pb = (BYTE*)std::realloc(m_pbData, (size_t)cbTotal);
        // A failed realloc leaves the old block valid, so m_pbData still holds this sound's bytes.
        if (!pb) {
            std::free(pwfxNew);
            ReportError(__FILE__, __LINE__, "realloc( m_pbData, m_cbData + pOther->m_cbData )", ERROR_OUTOFMEMORY);
            return FALSE;
        }
        std::memcpy(pb + m_cbData, pOther->m_pbData, pOther->m_cbData);
        std::lock_guard<std::mutex> lock(m_dataLock);
        m_pbData = pb;
        m_cbData = (DWORD)cbTotal;
    }
    if (pwfxNew) {
        std::free(m_pwfx);
        m_pwfx = pwfxNew;
    }
    // This makes it a move: the other sound ends up with neither bytes nor format, and no message
    // is posted to its window for the clearing.
    pOther->EraseData(TRUE);
    UpdateState(TRUE);
    return TRUE;
}

BOOL CSound::Take(CSound* pOther) {
    if (pOther == this) return TRUE;
    Stop();
    // The format is erased as well, so Append finds none and adopts the other's format without
    // converting.
    EraseData(TRUE);
    return Append(pOther);
}

BOOL CSound::AppendCopy(CSound* pOther) {
    if (!pOther) return FALSE;
    // Append empties its source, so it is given a temporary. This also allows a sound to be
    // appended to itself: 1000 bytes become 2000.
    CSound copy;
    if (!copy.Copy(pOther)) return FALSE;
    return Append(&copy);
}

// ---------------------------------------------------------------------------
// Devices.

BOOL CSound::IsFormatSupported(WORD wFormatTag) {
    // Asks the compression manager, with no particular driver named, whether an installed codec
    // knows the tag. This says nothing about whether a wave device can play or record it.
    ACMFORMATTAGDETAILS aftd{};
    aftd.cbStruct = sizeof(aftd);
    aftd.dwFormatTag = wFormatTag;
    MMRESULT mmr = ::acmFormatTagDetails(NULL, &aftd, ACM_FORMATTAGDETAILSF_FORMATTAG);
    if (mmr != MMSYSERR_NOERROR) {
        ReportError(__FILE__, __LINE__, "acmFormatTagDetails( NULL, &aftd, ACM_FORMATTAGDETAILSF_FORMATTAG )", mmr);
        return FALSE;
    }
    return TRUE;
}

// With NULL it only counts. A device that can't be queried still adds an empty string, so in an
// array passed in empty the index of a name is the device ID.
int CSound::GetWaveInDevices(CStringArray* pNames) {
    const UINT n = ::waveInGetNumDevs();
    for (UINT i = 0; pNames && i < n; ++i) {
        WAVEINCAPS caps{};
        pNames->Add(::waveInGetDevCaps(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR ? caps.szPname : "");
    }
    return (int)n;
}

// Works like GetWaveInDevices: names are appended in device ID order, with an empty string holding
// the place of a device that fails to answer.
int CSound::GetWaveOutDevices(CStringArray* pNames) {
    const UINT n = ::waveOutGetNumDevs();
    for (UINT i = 0; pNames && i < n; ++i) {
        WAVEOUTCAPS caps{};
        pNames->Add(::waveOutGetDevCaps(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR ? caps.szPname : "");
    }
    return (int)n;
}

// ---------------------------------------------------------------------------
// Playing and recording.

void CSound::FreePlayCopy() {
    // Only a converted copy is owned by the play pointers. Otherwise they alias m_pwfx and
    // m_pbData, and freeing them would destroy the sound itself.
    if (m_fPlayCopy) {
        std::free(m_pwfxPlay);
        std::free(m_pbPlay);
    }
    m_pwfxPlay = NULL;
    m_pbPlay = NULL;
    m_cbPlay = 0;
    m_fPlayCopy = FALSE;
}

MMRESULT CSound::OpenPlayer(UINT uDeviceID, CWaveOutDevice** ppPlayer) {
    // Starts by aliasing the sound, with no bytes copied. The play fields stay set on failure too,
    // so Play can retry with the same format; Play calls FreePlayCopy when it gives up.
    m_pwfxPlay = m_pwfx;
    m_pbPlay = m_pbData;
    m_cbPlay = m_cbData;
    m_fPlayCopy = FALSE;
    HWAVEOUT hQuery = NULL;
    // WAVE_FORMAT_QUERY only asks whether the format would be accepted. It opens nothing, so
    // hQuery needs no closing.
    MMRESULT mmr = ::waveOutOpen(&hQuery, uDeviceID, m_pwfx, 0, 0, WAVE_FORMAT_QUERY);
    if (mmr == MMSYSERR_NOERROR) mmr = CWaveOutDevice::Open(uDeviceID, m_pwfx, ppPlayer);
    // Both success and errors unrelated to the format leave here. Only a refused format is worth a
    // conversion.
    if (mmr != WAVERR_BADFORMAT) return mmr;

    DebugTrace("CSound::Play( uDeviceID = %i )\tConverting before play", (int)uDeviceID);
    for (int i = 0; i < STANDARD_FORMATS; ++i) {
        // Convert takes a non-const pointer, so it gets a local copy and not the table entry.
        WAVEFORMATEX wfx = g_aStandardFormats[i];
        if (::waveOutOpen(&hQuery, uDeviceID, &wfx, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) continue;
        // The sound stays as it is: the device gets a converted copy.
        CSound copy;
        // Copy stops its source, which is this sound. That is harmless only because Play has
        // already stopped it and sets m_pPlayer after this method returns. A format that can't be
        // converted to just moves the search on to the next one.
        if (!copy.Copy(this) || !copy.Convert(&wfx) || !copy.m_pbData) continue;
        m_pwfxPlay = copy.m_pwfx;
        m_pbPlay = copy.m_pbData;
        m_cbPlay = copy.m_cbData;
        m_fPlayCopy = TRUE;
        // The blocks now belong to the play fields. Clearing the temporary's pointers keeps its
        // destructor from freeing them.
        copy.m_pwfx = NULL;
        copy.m_pbData = NULL;
        copy.m_cbData = 0;
        return CWaveOutDevice::Open(uDeviceID, m_pwfxPlay, ppPlayer);
    }
    return WAVERR_BADFORMAT;
}

BOOL CSound::Play(UINT uDeviceID, DWORD dwStartMs) {
    Stop();
    if (!m_pwfx || !m_pbData || !m_pwfx->nAvgBytesPerSec) return FALSE;
    // A start at or past the end is refused: with 24000 bytes at 16000 bytes per second, 1499 ms
    // is accepted and 1500 ms is not.
    if ((ULONGLONG)dwStartMs >= (ULONGLONG)m_cbData * 1000 / m_pwfx->nAvgBytesPerSec) return FALSE;

    CWaveOutDevice* pPlayer = NULL;
    MMRESULT mmr = OpenPlayer(uDeviceID, &pPlayer);
    // A refused format with no copy made means that no conversion worked, so there is nothing to
    // retry and the advisor isn't asked.
    if (mmr == WAVERR_BADFORMAT && !m_fPlayCopy) {
        FreePlayCopy();
        return FALSE;
    }
    if (mmr != MMSYSERR_NOERROR) {
        // The advisor may answer TRUE to have the open tried once more, with the same device ID
        // and the format chosen in OpenPlayer.
        if (m_pAdvisor && m_pAdvisor->OnPlayOpenFailed(uDeviceID))
            mmr = CWaveOutDevice::Open(uDeviceID, m_pwfxPlay, &pPlayer);
        if (mmr != MMSYSERR_NOERROR) {
            FreePlayCopy();
            return FALSE;
        }
    }
    if (m_pAdvisor) {
        // The requested ID may be a mapper value, so the advisor gets the ID the opened handle
        // reports. The requested one remains if that query changes nothing.
        UINT uRealID = uDeviceID;
        ::waveOutGetID(pPlayer->GetHandle(), &uRealID);
        m_pAdvisor->OnPlayOpened(uRealID);
    }
    const WORD nBlockAlign = std::max<WORD>(m_pwfxPlay->nBlockAlign, 1);
    // The offset is worked out in the format being played, which may differ from the sound's. It
    // is then rounded down to a whole block so that playing doesn't begin inside a sample: 20 ms
    // at 22050 bytes per second is byte 441, and with 2-byte blocks it becomes 440.
    ULONGLONG pos = (ULONGLONG)dwStartMs * m_pwfxPlay->nAvgBytesPerSec / 1000;
    pos -= pos % nBlockAlign;
    m_dwPlayPos = (DWORD)std::min<ULONGLONG>(pos, m_cbPlay);
    // Position and player are set before Start, because the worker thread may call back at once,
    // reading m_dwPlayPos and comparing itself with CurrentPlayer.
    m_pPlayer = pPlayer;
    if (pPlayer->Start(this) != MMSYSERR_NOERROR) {
        pPlayer->Close();
        m_pPlayer = NULL;
        FreePlayCopy();
        return FALSE;
    }
    return TRUE;
}

// Discards the old content even if no device can be opened afterwards. The format is the first
// standard one the device accepts, not the one the sound had before.
BOOL CSound::Record(UINT uDeviceID) {
    Stop();
    EraseData(TRUE);
    const WAVEFORMATEX* pwfxChosen = NULL;
    for (int i = 0; i < STANDARD_FORMATS && !pwfxChosen; ++i) {
        WAVEFORMATEX wfx = g_aStandardFormats[i];
        HWAVEIN hQuery = NULL;
        if (::waveInOpen(&hQuery, uDeviceID, &wfx, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR)
            pwfxChosen = &g_aStandardFormats[i];
    }
    if (!pwfxChosen || !SetFormat(pwfxChosen)) return FALSE;

    CWaveInDevice* pRecorder = NULL;
    MMRESULT mmr = CWaveInDevice::Open(uDeviceID, m_pwfx, &pRecorder);
    if (mmr != MMSYSERR_NOERROR) {
        if (m_pAdvisor && m_pAdvisor->OnRecordOpenFailed(uDeviceID))
            mmr = CWaveInDevice::Open(uDeviceID, m_pwfx, &pRecorder);
        if (mmr != MMSYSERR_NOERROR) return FALSE;
    }
    if (m_pAdvisor) {
        UINT uRealID = uDeviceID;
        ::waveInGetID(pRecorder->GetHandle(), &uRealID);
        m_pAdvisor->OnRecordOpened(uRealID);
    }
    // Set before Start for the same reason as in Play: a callback may already compare its device
    // with CurrentRecorder.
    m_pRecorder = pRecorder;
    if (pRecorder->Start(this) != MMSYSERR_NOERROR) {
        pRecorder->Close();
        m_pRecorder = NULL;
        return FALSE;
    }
    return TRUE;
}

// Play and Record both begin here, so at most one device is open and one branch is enough. With no
// device it does nothing, which is why other methods can call it freely.
void CSound::Stop() {
    if (m_pPlayer) {
        m_pPlayer->Stop();
        m_pPlayer->Close();
        m_pPlayer = NULL;
        // Freed only after the player is closed, since its callback copies from these bytes.
        FreePlayCopy();
        DebugTrace("CSound::Stop() \t Playing stopped");
    } else if (m_pRecorder) {
        m_pRecorder->Stop();
        m_pRecorder->Close();
        m_pRecorder = NULL;
        DebugTrace("CSound::Stop() \t Recording stopped");
    }
}

// Runs on the recorder's thread and grows the content by one block. It needs the lock because
// realloc may move the bytes while another thread is measuring or reading them. A block that would
// push the size past a DWORD is ignored and the earlier recording stays.
void CSound::OnWaveInData(CWaveInDevice*, BYTE* pbData, DWORD cbData) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    const ULONGLONG cbTotal = (ULONGLONG)m_cbData + cbData;
    if (cbTotal > 0xFFFFFFFFull) return;
    BYTE* pb = (BYTE*)std::realloc(m_pbData, (size_t)cbTotal);
    if (!pb) return;  // the block is dropped
    std::memcpy(pb + m_cbData, pbData, cbData);
    m_pbData = pb;
    m_cbData = (DWORD)cbTotal;
}

void CSound::TrimData(DWORD cbHead, DWORD cbTail) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    // Added in 64 bits, so two large counts can't wrap round and appear to fit.
    if ((ULONGLONG)cbHead + cbTail >= m_cbData) {
        std::free(m_pbData);
        m_pbData = NULL;
        m_cbData = 0;
        return;
    }
    // With 1000 bytes, a head of 300 and a tail of 200, 500 bytes are kept and moved down from
    // offset 300. The ranges can overlap, hence memmove. The block isn't shrunk; only the size
    // changes.
    const DWORD cbKeep = m_cbData - cbHead - cbTail;
    if (cbHead) std::memmove(m_pbData, m_pbData + cbHead, cbKeep);
    m_cbData = cbKeep;
}

void CSound::OnWaveInDone(CWaveInDevice*) {
    DebugTrace("CSound::OnWaveInDone()");
    UpdateState(FALSE);
}

// Runs on the player's thread and hands out the next stretch from m_dwPlayPos. It takes no lock,
// relying on the play data staying put until Stop has closed the device. A count of 0 is reported
// once everything has been handed out.
void CSound::OnWaveOutData(CWaveOutDevice*, BYTE* pbBuffer, DWORD cbCapacity, DWORD* pcbBytes) {
    DWORD cb = 0;
    if (m_pwfxPlay && m_pbPlay && m_dwPlayPos < m_cbPlay) {
        const WORD nBlockAlign = std::max<WORD>(m_pwfxPlay->nBlockAlign, 1);
        // Capacity is cut to whole blocks so that no sample or codec block is split between
        // buffers: 1001 bytes with 2-byte blocks gives 1000. The last stretch may be shorter.
        cb = std::min<DWORD>(m_cbPlay - m_dwPlayPos, cbCapacity - cbCapacity % nBlockAlign);
        std::memcpy(pbBuffer, m_pbPlay + m_dwPlayPos, cb);
        m_dwPlayPos += cb;
    }
    *pcbBytes = cb;
}

void CSound::OnWaveOutDone(CWaveOutDevice*) {
    DebugTrace("CSound::OnWaveOutDone()");
    UpdateState(FALSE);
}

// ---------------------------------------------------------------------------
// Conversion.

BOOL CSound::Convert(WAVEFORMATEX* pwfxNew) {
    Stop();
    // An empty sound counts as converted, but its format is left as it was.
    if (!pwfxNew || !m_pwfx || !m_pbData) return TRUE;
    // For PCM only the first 16 bytes are compared, because cbSize means nothing there and may
    // differ between equal formats.
    if (pwfxNew->wFormatTag == m_pwfx->wFormatTag &&
        std::memcmp(pwfxNew, m_pwfx, pwfxNew->wFormatTag == WAVE_FORMAT_PCM ? sizeof(PCMWAVEFORMAT) : sizeof(WAVEFORMATEX)) ==
            0)
        return TRUE;
    DebugTrace("CSound::Convert()");

    HACMSTREAM has = NULL;
    // The non-real-time flag lets the codec take longer than the sound lasts, which is fine for a
    // conversion done in one go.
    MMRESULT mmr = ::acmStreamOpen(&has, NULL, m_pwfx, pwfxNew, NULL, 0L, 0L, ACM_STREAMOPENF_NONREALTIME);
    if (mmr != MMSYSERR_NOERROR) {
        ReportError(__FILE__, __LINE__, "acmStreamOpen( &has, NULL, m_pwfx, pwfxNew, NULL, 0L, 0L, ACM_STREAMOPENF_NONREALTIME )",
                    mmr);
        return FALSE;
    }
    BYTE* pbDst = NULL;
    WAVEFORMATEX* pwfxCopy = NULL;
    DWORD cbDst = 0;
    BOOL fOk = FALSE;
    // The loop runs once, so each failure can break to the shared clean-up below. The sound itself
    // isn't touched until every step has succeeded.
    do {
        // The codec estimates the room needed for the whole source; the bytes really produced are
        // taken later from cbDstLengthUsed.
        mmr = ::acmStreamSize(has, m_cbData, &cbDst, ACM_STREAMSIZEF_SOURCE);
        if (mmr != MMSYSERR_NOERROR) {
            ReportError(__FILE__, __LINE__, "acmStreamSize( has, m_cbData, &cbDst, ACM_STREAMSIZEF_SOURCE )", mmr);
            break;
        }
        pbDst = (BYTE*)std::malloc(std::max<DWORD>(cbDst, 1));
        pwfxCopy = CopyFormat(pwfxNew, FormatSize(pwfxNew));
        if (!pbDst || !pwfxCopy) {
            ReportError(__FILE__, __LINE__, "pbDst = malloc( cbDst )", ERROR_OUTOFMEMORY);
            break;
        }
        ACMSTREAMHEADER ash{};
        ash.cbStruct = sizeof(ash);
        ash.pbSrc = m_pbData;
        ash.cbSrcLength = m_cbData;
        ash.pbDst = pbDst;
        ash.cbDstLength = cbDst;
        mmr = ::acmStreamPrepareHeader(has, &ash, 0);
        if (mmr != MMSYSERR_NOERROR) {
            ReportError(__FILE__, __LINE__, "acmStreamPrepareHeader( has, &ash, 0 )", mmr);
            break;
        }
        mmr = ::acmStreamConvert(has, &ash, ACM_STREAMCONVERTF_END);
        const DWORD cbUsed = ash.cbDstLengthUsed;
        // The header must be unprepared with the same lengths it was prepared with, so both are
        // put back after the conversion.
        ash.cbSrcLength = m_cbData;
        ash.cbDstLength = cbDst;
        MMRESULT mmrUnprepare = ::acmStreamUnprepareHeader(has, &ash, 0);
        if (mmr != MMSYSERR_NOERROR) {
            ReportError(__FILE__, __LINE__, "acmStreamConvert( has, &ash, ACM_STREAMCONVERTF_END )", mmr);
            break;
        }
        if (mmrUnprepare != MMSYSERR_NOERROR) {
            ReportError(__FILE__, __LINE__, "acmStreamUnprepareHeader( has, &ash, 0 )", mmrUnprepare);
            break;
        }
        // No output is stored as a NULL pointer, in keeping with the rule that an empty sound has
        // no buffer.
        if (cbUsed == 0) {
            std::free(pbDst);
            pbDst = NULL;
        } else if (cbUsed < cbDst) {
            // Gives back the unused end of the estimate. If shrinking fails, the larger block is
            // still valid and is kept.
            if (BYTE* pb = (BYTE*)std::realloc(pbDst, cbUsed)) pbDst = pb;
        }
        {
            std::lock_guard<std::mutex> lock(m_dataLock);
            std::free(m_pwfx);
            std::free(m_pbData);
            m_pwfx = pwfxCopy;
            m_pbData = pbDst;
            m_cbData = cbUsed;
        }
        // The sound owns both blocks now, so the locals are cleared to turn the frees below into
        // no-ops.
        pwfxCopy = NULL;
        pbDst = NULL;
        fOk = TRUE;
    } while (false);
    std::free(pbDst);
    std::free(pwfxCopy);
    ::acmStreamClose(has, 0);
    if (fOk) UpdateState(TRUE);
    return fOk;
}

// Finds a format with the given tag that the sound's present format can be converted to. The
// result is NULL on every failure after the first check, and a sound without content has nothing
// to start from.
BOOL CSound::SuggestFormat(WORD wFormatTag, WAVEFORMATEX** ppwfx) {
    if (!ppwfx) return FALSE;
    *ppwfx = NULL;
    if (!m_pwfx || !m_pbData) return FALSE;
    ACMFORMATTAGDETAILS aftd{};
    aftd.cbStruct = sizeof(aftd);
    aftd.dwFormatTag = wFormatTag;
    MMRESULT mmr = ::acmFormatTagDetails(NULL, &aftd, ACM_FORMATTAGDETAILSF_FORMATTAG);
    if (mmr != MMSYSERR_NOERROR) {
        ReportError(__FILE__, __LINE__, "acmFormatTagDetails( NULL, &aftd, ACM_FORMATTAGDETAILSF_FORMATTAG )", mmr);
        return FALSE;
    }
    // The tag's largest format may be smaller than a WAVEFORMATEX, so the block is at least that
    // big and callers can read each of its fields.
    const DWORD cb = std::max<DWORD>(aftd.cbFormatSize, sizeof(WAVEFORMATEX));
    auto* pwfx = (WAVEFORMATEX*)std::calloc(1, cb);
    if (!pwfx) {
        ReportError(__FILE__, __LINE__, "pwfx = calloc( aftd.cbFormatSize )", ERROR_OUTOFMEMORY);
        return FALSE;
    }
    pwfx->wFormatTag = wFormatTag;
    // The flag fixes the tag and leaves the rate, channels and remaining fields for the
    // compression manager to choose.
    mmr = ::acmFormatSuggest(NULL, m_pwfx, pwfx, aftd.cbFormatSize, ACM_FORMATSUGGESTF_WFORMATTAG);
    if (mmr != MMSYSERR_NOERROR) {
        ReportError(__FILE__, __LINE__, "acmFormatSuggest( NULL, m_pwfx, pwfx, aftd.cbFormatSize, ACM_FORMATSUGGESTF_WFORMATTAG )",
                    mmr);
        std::free(pwfx);
        return FALSE;
    }
    *ppwfx = pwfx;
    return TRUE;
}

BOOL CSound::ConvertTo(WORD wFormatTag) {
    WAVEFORMATEX* pwfx = NULL;
    if (!SuggestFormat(wFormatTag, &pwfx)) return FALSE;
    BOOL fOk = Convert(pwfx);
    // Convert keeps a copy of its own, so the suggested block is freed whether or not it
    // succeeded.
    std::free(pwfx);
    return fOk;
}

// ---------------------------------------------------------------------------
// Files and images.

DWORD CSound::ReadWave(const char* szFileName, MMIOINFO* pmmioinfo) {
    // The old content goes first, so a failed read leaves an empty sound. The new blocks are
    // collected in locals and installed only at the end, and the window is told in either case.
    Stop();
    EraseData(TRUE);
    MMIOINFO local{};
    MMIOINFO* pinfo = pmmioinfo ? pmmioinfo : &local;
    DWORD dwResult = 0;
    WAVEFORMATEX* pwfx = NULL;
    BYTE* pbData = NULL;
    DWORD cbData = 0;
    HMMIO hmmio = ::mmioOpen((LPSTR)szFileName, pinfo, MMIO_READ | MMIO_ALLOCBUF);
    do {
        if (!hmmio) {
            dwResult = pinfo->wErrorRet ? pinfo->wErrorRet : MMIOERR_CANNOTOPEN;
            ReportError(__FILE__, __LINE__, "hmmio = mmioOpen( szFileName, pmmioinfo, MMIO_READ | MMIO_ALLOCBUF )", dwResult);
            break;
        }
        MMCKINFO ckRiff{};
        ckRiff.fccType = kWave;
        if ((dwResult = ::mmioDescend(hmmio, &ckRiff, NULL, MMIO_FINDRIFF)) != 0) {
            ReportError(__FILE__, __LINE__, "mmioDescend( hmmio, &ckRiff, NULL, MMIO_FINDRIFF )", dwResult);
            break;
        }
        MMCKINFO ck{};
        ck.ckid = kFmt;
        if ((dwResult = ::mmioDescend(hmmio, &ck, &ckRiff, MMIO_FINDCHUNK)) != 0) {
            ReportError(__FILE__, __LINE__, "mmioDescend( hmmio, &ck, &ckRiff, MMIO_FINDCHUNK )", dwResult);
            break;
        }
        // A format block of a sane size, read whole, that describes itself.
        if (ck.cksize < sizeof(PCMWAVEFORMAT) || ck.cksize > kMaxFormatChunk) {
            dwResult = MMIOERR_INVALIDFILE;
            ReportError(__FILE__, __LINE__, "ck.cksize >= sizeof( PCMWAVEFORMAT )", dwResult);
            break;
        }
        // At least a whole WAVEFORMATEX, zeroed, so the fields a 16-byte chunk doesn't supply can
        // still be read.
        pwfx = (WAVEFORMATEX*)std::calloc(1, std::max<DWORD>(ck.cksize, sizeof(WAVEFORMATEX)));
        if (!pwfx) {
            dwResult = MMIOERR_OUTOFMEMORY;
            ReportError(__FILE__, __LINE__, "m_pwfx = calloc( ck.cksize )", dwResult);
            break;
        }
        ::SetLastError(0);
        if (::mmioRead(hmmio, (HPSTR)pwfx, (LONG)ck.cksize) != (LONG)ck.cksize) {
            dwResult = LastErrorOr(MMIOERR_CANNOTREAD);
            ReportError(__FILE__, __LINE__, "mmioRead( hmmio, (HPSTR)m_pwfx, ck.cksize )", dwResult);
            break;
        }
        // A 17-byte chunk would fill only half of cbSize, so the field is reset.
        if (pwfx->wFormatTag == WAVE_FORMAT_PCM && ck.cksize < sizeof(WAVEFORMATEX)) pwfx->cbSize = 0;
        // The chunk has to cover the size it claims for itself. Otherwise later copies, which
        // trust FormatSize, would read past the block: a cbSize of 32 needs at least 50 bytes.
        if (pwfx->wFormatTag != WAVE_FORMAT_PCM && ck.cksize < FormatSize(pwfx)) {
            dwResult = MMIOERR_INVALIDFILE;
            ReportError(__FILE__, __LINE__, "ck.cksize >= FormatSize( m_pwfx )", dwResult);
            break;
        }
        // Both fields are used as divisors later, for the length and for the sample count in
        // WriteWave.
        if (pwfx->nAvgBytesPerSec == 0 || pwfx->nBlockAlign == 0) {
            dwResult = MMIOERR_INVALIDFILE;
            ReportError(__FILE__, __LINE__, "m_pwfx->nAvgBytesPerSec && m_pwfx->nBlockAlign", dwResult);
            break;
        }
        if ((dwResult = ::mmioAscend(hmmio, &ck, 0)) != 0) {
            ReportError(__FILE__, __LINE__, "mmioAscend( hmmio, &ck, 0 )", dwResult);
            break;
        }
        ::SetLastError(0);
        // Goes back to just behind the form type, so the data chunk is found even when it comes
        // before the format. With RIFF at offset 0 the form type is at 8 and the search restarts
        // at 12.
        if (::mmioSeek(hmmio, (LONG)(ckRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
            dwResult = LastErrorOr(MMIOERR_CANNOTSEEK);
            ReportError(__FILE__, __LINE__, "mmioSeek( hmmio, ckRiff.dwDataOffset + sizeof( FOURCC ), SEEK_SET )", dwResult);
            break;
        }
        ck.ckid = kData;
        if ((dwResult = ::mmioDescend(hmmio, &ck, &ckRiff, MMIO_FINDCHUNK)) != 0) {
            ReportError(__FILE__, __LINE__, "mmioDescend( hmmio, &ck, &ckRiff, MMIO_FINDCHUNK )", dwResult);
            break;
        }
        // mmioRead takes a signed LONG, which sets the upper limit. An empty data chunk is treated
        // as an invalid file.
        if (ck.cksize == 0 || ck.cksize > 0x7FFFFFFFu) {
            dwResult = MMIOERR_INVALIDFILE;
            ReportError(__FILE__, __LINE__, "ck.cksize", dwResult);
            break;
        }
        pbData = (BYTE*)std::malloc(ck.cksize);
        if (!pbData) {
            dwResult = MMIOERR_OUTOFMEMORY;
            ReportError(__FILE__, __LINE__, "m_pbData = malloc( ck.cksize )", dwResult);
            break;
        }
        ::SetLastError(0);
        LONG cbRead = ::mmioRead(hmmio, (HPSTR)pbData, (LONG)ck.cksize);
        // A cut-off file is accepted as long as it yields at least one byte.
        if (cbRead < 1) {
            dwResult = LastErrorOr(MMIOERR_CANNOTREAD);
            ReportError(__FILE__, __LINE__, "mmioRead( hmmio, (HPSTR)m_pbData, ck.cksize )", dwResult);
            break;
        }
        // Only what the chunk really held counts.
        cbData = (DWORD)cbRead;
    } while (false);
    if (hmmio) ::mmioClose(hmmio, 0);
    if (dwResult == 0) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        // EraseData has already emptied the members, so plain assignment loses nothing.
        m_pwfx = pwfx;
        m_pbData = pbData;
        m_cbData = cbData;
    } else {
        std::free(pwfx);
        std::free(pbData);
    }
    UpdateState(TRUE);
    return dwResult;
}

// Stops no device itself; Save and GetData do so first, so that the content can't grow while it is
// being written.
DWORD CSound::WriteWave(const char* szFileName, MMIOINFO* pmmioinfo) {
    if (!m_pwfx || !m_pbData) return ERROR_INVALID_PARAMETER;
    MMIOINFO local{};
    MMIOINFO* pinfo = pmmioinfo ? pmmioinfo : &local;
    DWORD dwResult = 0;
    HMMIO hmmio = ::mmioOpen((LPSTR)szFileName, pinfo, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    if (!hmmio) {
        dwResult = pinfo->wErrorRet ? pinfo->wErrorRet : MMIOERR_CANNOTOPEN;
        ReportError(__FILE__, __LINE__, "hmmio = mmioOpen( szFileName, pmmioinfo, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF )",
                    dwResult);
        return dwResult;
    }
    // Blocks times samples per block for the block codecs; samples otherwise.
    DWORD dwSamples = m_cbData / m_pwfx->nBlockAlign;
    // Block codecs commonly keep their samples per block in the first extra word, right behind the
    // 18-byte header. With 650 bytes in 65-byte blocks of 320 samples, 10 blocks give 3200
    // samples. The product is capped at the largest DWORD.
    if (m_pwfx->wFormatTag != WAVE_FORMAT_PCM && m_pwfx->cbSize >= sizeof(WORD)) {
        WORD wSamplesPerBlock = 0;
        std::memcpy(&wSamplesPerBlock, (const BYTE*)m_pwfx + sizeof(WAVEFORMATEX), sizeof(WORD));
        if (wSamplesPerBlock) dwSamples = (DWORD)std::min<ULONGLONG>((ULONGLONG)dwSamples * wSamplesPerBlock, 0xFFFFFFFFull);
    }
    // Writes one whole chunk. Its size isn't given in advance: mmioAscend fills it in and pads an
    // odd chunk to an even length.
    auto writeChunk = [&](FOURCC id, const void* pv, DWORD cb, const char* szWrite) -> DWORD {
        MMCKINFO ck{};
        ck.ckid = id;
        DWORD dw = ::mmioCreateChunk(hmmio, &ck, 0);
        if (dw) {
            ReportError(__FILE__, __LINE__, "mmioCreateChunk( hmmio, &ck, 0 )", dw);
            return dw;
        }
        ::SetLastError(0);
        if (::mmioWrite(hmmio, (const char*)pv, (LONG)cb) != (LONG)cb) {
            dw = LastErrorOr(MMIOERR_CANNOTWRITE);
            ReportError(__FILE__, __LINE__, szWrite, dw);
            return dw;
        }
        dw = ::mmioAscend(hmmio, &ck, 0);
        if (dw) ReportError(__FILE__, __LINE__, "mmioAscend( hmmio, &ck, 0 )", dw);
        return dw;
    };
    MMCKINFO ckRiff{};
    ckRiff.fccType = kWave;
    // The chain stops at the first failure, keeping its code in dwResult. The RIFF chunk is
    // ascended last, because its size covers the chunks inside it.
    if ((dwResult = ::mmioCreateChunk(hmmio, &ckRiff, MMIO_CREATERIFF)) != 0) {
        ReportError(__FILE__, __LINE__, "mmioCreateChunk( hmmio, &ckRiff, MMIO_CREATERIFF )", dwResult);
    } else if ((dwResult = writeChunk(kFmt, m_pwfx, FormatSize(m_pwfx), "mmioWrite( hmmio, m_pwfx, cbFormat )")) == 0 &&
               (dwResult = writeChunk(kFact, &dwSamples, sizeof(dwSamples), "mmioWrite( hmmio, &dwSamples, 4 )")) == 0 &&
               (dwResult = writeChunk(kData, m_pbData, m_cbData, "mmioWrite( hmmio, m_pbData, m_cbData )")) == 0) {
        if ((dwResult = ::mmioAscend(hmmio, &ckRiff, 0)) != 0)
            ReportError(__FILE__, __LINE__, "mmioAscend( hmmio, &ckRiff, 0 )", dwResult);
    }
    MMRESULT mmrClose = ::mmioClose(hmmio, 0);
    // Closing flushes the buffer, so a write error may appear only here. It is reported unless an
    // earlier error already stands.
    if (dwResult == 0 && mmrClose != 0) {
        dwResult = mmrClose;
        ReportError(__FILE__, __LINE__, "mmioClose( hmmio, 0 )", dwResult);
    }
    return dwResult;
}

// A NULL name is refused before ReadWave runs, so the present content survives.
BOOL CSound::Load(const char* szFileName) { return szFileName && ReadWave(szFileName, NULL) == 0; }

BOOL CSound::Save(const char* szFileName) {
    Stop();
    if (!szFileName || !m_pwfx || !m_pbData) return FALSE;
    return WriteWave(szFileName, NULL) == 0;
}

// A missing resource leaves the sound as it was; once found, its image goes through SetData, which
// replaces the content. ReadWave copies the bytes to the heap, so nothing points into the module
// afterwards.
BOOL CSound::LoadResource(HINSTANCE hInstance, const char* szName) {
    HRSRC hrsrc = ::FindResource(hInstance, szName, "WAVE");
    if (!hrsrc) return FALSE;
    HGLOBAL hglob = ::LoadResource(hInstance, hrsrc);
    const void* pv = hglob ? ::LockResource(hglob) : NULL;
    if (!pv) return FALSE;
    return SetData((const BYTE*)pv, ::SizeofResource(hInstance, hrsrc)) == 0;
}

ULONG CSound::GetSize() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!m_pwfx || !m_pbData) return 0;
    // An upper bound, not the exact image size. For 1000 bytes of PCM it is 16 + 1000 + 55 = 1071,
    // while the chunks written take 12 + 24 + 12 + 1008 = 1056.
    const ULONGLONG cb = (ULONGLONG)FormatSize(m_pwfx) + m_cbData + 55;
    // The size is passed on to mmio as a signed LONG, so an image beyond that range is answered as
    // 0, the same as no content.
    return cb > 0x7FFFFFFFull ? 0 : (ULONG)cb;
}

DWORD CSound::GetData(BYTE* pDst, ULONG cbMax) {
    // Stops before measuring, so a recorder can't enlarge the content between GetSize and the
    // writing.
    Stop();
    const ULONG cbImage = GetSize();
    if (!pDst || cbImage == 0 || cbMax < cbImage) return ERROR_INVALID_PARAMETER;
    // The bytes behind the image belong to no chunk: zeros, never old memory.
    std::memset(pDst, 0, cbImage);
    // The growth amount in adwInfo stays 0, so the memory file can't expand beyond the caller's
    // block.
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = (HPSTR)pDst;
    info.cchBuffer = (LONG)cbImage;
    return WriteWave(NULL, &info);
}

DWORD CSound::SetData(const BYTE* pSrc, ULONG cb) {
    Stop();
    EraseData(TRUE);
    // An empty image is a valid empty sound and counts as success. The content has been erased by
    // then, so a bad argument on the next line also leaves the sound empty.
    if (cb == 0) return 0;
    if (!pSrc || cb > 0x7FFFFFFFu) return ERROR_INVALID_PARAMETER;
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    // The cast only satisfies the structure's type: ReadWave opens the block for reading.
    info.pchBuffer = (HPSTR)pSrc;
    info.cchBuffer = (LONG)cb;
    return ReadWave(NULL, &info);
}
