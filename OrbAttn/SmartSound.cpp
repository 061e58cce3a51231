// The script's sound: prompts played to the caller, messages recorded from
// the caller, with the quiet start and quiet end of a recording measured on
// 16-bit PCM.
#include "SmartSound.h"

#include "../Util/DebugTrace.h"
#include "Script.h"

IMPLEMENT_DYNAMIC(CSmartSound, CSound)

namespace {

BOOL Is16BitPcm(const WAVEFORMATEX* pwfx) {
    return pwfx && pwfx->wFormatTag == WAVE_FORMAT_PCM && pwfx->wBitsPerSample == 16;
}

// Bytes of quiet at one end of 16-bit samples: the samples walked before the
// one at which the range seen so far (largest - smallest) reaches the
// threshold; all of them when none does.
DWORD QuietBytes(const BYTE* pb, DWORD cb, BOOL fFromStart, DWORD dwThreshold) {
    const DWORD n = cb / 2;
    if (n == 0) return cb;
    auto sample = [pb](DWORD i) { return (LONG)(SHORT)(pb[2 * i] | (pb[2 * i + 1] << 8)); };
    LONG lMin = sample(fFromStart ? 0 : n - 1);
    LONG lMax = lMin;
    for (DWORD k = 0; k < n; ++k) {
        const LONG s = sample(fFromStart ? k : n - 1 - k);
        if (s < lMin) lMin = s;
        if (s > lMax) lMax = s;
        if ((DWORD)(lMax - lMin) >= dwThreshold) return 2 * k;
    }
    return cb;
}

}  // namespace

CSmartSound::CSmartSound() = default;

BOOL CSmartSound::Play(UINT uDeviceID) {
    if (!CSound::Play(uDeviceID, 0)) return FALSE;
    if (m_pScript) {
        // The script forwards it only while a screening user listens; the
        // data do not change while they play.
        const BYTE* pb = GetBuffer();
        const DWORD cb = GetDataSize();
        if (pb && cb) m_pScript->OnWaveData(pb, cb);
    }
    return TRUE;
}

BOOL CSmartSound::Record(UINT uDeviceID, DWORD dwSilenceMs, DWORD dwThreshold) {
    // The silence length depends on the format the device takes, which only
    // the start of the recording settles: the first block works it out.
    m_cbSilence = 0;
    m_fSilenceSet = FALSE;
    m_fSilenceEnded = FALSE;
    m_dwSilenceMs = dwSilenceMs;
    m_dwThresholdArg = dwThreshold;
    return CSound::Record(uDeviceID);
}

DWORD CSmartSound::SilenceBytes(const WAVEFORMATEX* pwfx, DWORD dwSilenceMs) {
    if (!pwfx || !pwfx->nAvgBytesPerSec) return 0;
    const WORD nBlockAlign = pwfx->nBlockAlign ? pwfx->nBlockAlign : 1;
    const ULONGLONG cb = (ULONGLONG)dwSilenceMs * pwfx->nAvgBytesPerSec / 1000;
    const ULONGLONG cbAligned = cb - cb % nBlockAlign;
    return cbAligned > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)cbAligned;
}

void CSmartSound::Stop() {
    const BOOL fWasRecording = IsRecording();
    DebugTrace("CSmartSound::Stop()");
    CSound::Stop();
    if (!fWasRecording) return;  // a played queue keeps its content
    const WAVEFORMATEX* pwfx = GetFormat();
    const DWORD dwAvg = pwfx && pwfx->nAvgBytesPerSec ? pwfx->nAvgBytesPerSec : 0;
    if (!dwAvg) return;
    DebugTrace("CSmartSound::Stop() \t %i msecs recorded", (int)((ULONGLONG)GetDataSize() * 1000 / dwAvg));
    const DWORD cbCut = MeasureQuiet(FALSE);
    if (cbCut) {
        DebugTrace("CSmartSound::Stop() \t cut %i msecs os sielence", (int)((ULONGLONG)cbCut * 1000 / dwAvg));
        TrimData(0, cbCut);
    }
}

void CSmartSound::CutTail(DWORD dwMs) {
    const WAVEFORMATEX* pwfx = GetFormat();
    if (!pwfx || !pwfx->nAvgBytesPerSec) return;
    const DWORD cb = SilenceBytes(pwfx, dwMs);
    if (cb) TrimData(0, cb);
}

DWORD CSmartSound::MeasureQuiet(BOOL fFromStart) {
    const DWORD dwThreshold = m_dwThreshold;
    return WithData([&](const WAVEFORMATEX* pwfx, const BYTE* pb, DWORD cb) -> DWORD {
        if (!Is16BitPcm(pwfx) || !pb || !cb) return 0;
        return QuietBytes(pb, cb, fFromStart, dwThreshold);
    });
}

void CSmartSound::OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) {
    if (!m_fSilenceSet) {
        // First block: the format is settled now.
        m_fSilenceSet = TRUE;
        m_cbSilence = SilenceBytes(GetFormat(), m_dwSilenceMs);
        if (m_cbSilence) m_dwThreshold = m_dwThresholdArg;
    }
    CSound::OnWaveInData(pDevice, pbData, cbData);
    if (m_pScript) {
        DebugTrace("CSmartSound::OnWaveInData() \t m_pScript->OnWaveData( cb = %i )", (int)cbData);
        m_pScript->OnWaveData(pbData, cbData);
    }
    if (m_cbSilence == 0 || m_fSilenceEnded) return;
    const DWORD cbQuiet = MeasureQuiet(TRUE);
    if (cbQuiet >= m_cbSilence && cbQuiet > 0) {
        m_fSilenceEnded = TRUE;
        TrimData(cbQuiet, 0);
        DebugTrace("CSmartSound::OnWaveInData()\tSilence detected - terminating recording");
        if (m_pScript) {
            DebugTrace("CSmartSound::OnWaveInData() \t m_pScript->OnWaveFinished()");
            m_pScript->OnWaveFinished();
        }
    }
}

void CSmartSound::OnWaveInDone(CWaveInDevice* pDevice) {
    // Only the recording in progress ends the script's wait.
    if (m_pScript && pDevice == CurrentRecorder()) {
        DebugTrace("CSmartSound::OnWaveInDone() \t m_pScript->OnWaveFinished()");
        m_pScript->OnWaveFinished();
    }
    CSound::OnWaveInDone(pDevice);
}

void CSmartSound::OnWaveOutDone(CWaveOutDevice* pDevice) {
    // A stopped player's late notice must not end the next prompt.
    if (m_pScript && pDevice == CurrentPlayer()) {
        DebugTrace("CSmartSound::OnWaveOutDone() \t m_pScript->OnWaveFinished()");
        m_pScript->OnWaveFinished();
    }
    CSound::OnWaveOutDone(pDevice);
}
