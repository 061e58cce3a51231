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

    CScriptIn* m_pScript = NULL;
    DWORD m_cbSilence = 0;
    DWORD m_dwThreshold = 256;
};
