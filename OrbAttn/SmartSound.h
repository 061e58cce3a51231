// The sound of a call script: the prompt queue it plays and the recorder of
// messages, with leading-silence detection and quiet-tail cutting.
#pragma once

#include "../Util/wave/Sound.h"

class CScriptIn;

class CSmartSound : public CSound {
    DECLARE_DYNAMIC(CSmartSound)

public:
    CSmartSound();

    BOOL Play(UINT uDeviceID);
    BOOL Record(UINT uDeviceID, DWORD dwSilenceMs, DWORD dwThreshold);
    void Stop();
    void CutTail(DWORD dwMs);
    // Bytes of quiet 16-bit PCM at the start or at the end of the data.
    DWORD MeasureQuiet(BOOL fFromStart);

    void OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) override;
    void OnWaveInDone(CWaveInDevice* pDevice) override;
    void OnWaveOutDone(CWaveOutDevice* pDevice) override;

    // Silence length in bytes of a format: ms at its byte rate, rounded down
    // to whole blocks (0 without a format).
    static DWORD SilenceBytes(const WAVEFORMATEX* pwfx, DWORD dwSilenceMs);

    CScriptIn* m_pScript = NULL;
    // Worked out on the recorder's first block, once the device's format is
    // settled; read on the recorder's thread only while recording.
    DWORD m_cbSilence = 0;
    DWORD m_dwThreshold = 256;

private:
    DWORD m_dwSilenceMs = 0;
    DWORD m_dwThresholdArg = 256;
    BOOL m_fSilenceSet = FALSE;
    BOOL m_fSilenceEnded = FALSE;
};
