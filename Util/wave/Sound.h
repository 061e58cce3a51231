// One piece of sound held in memory: a wave format and the bytes in that
// format. It records and plays through the wave engines, converts between
// formats, reads and writes RIFF WAVE images (files, memory, resources) and
// is the suite's blob for sound: its IBin image is a whole WAVE file.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <mmsystem.h>

#include "Bin.h"
#include "WaveAdvisor.h"
#include "WaveDevice.h"

#include <mutex>

class CWnd;

class CSound : public CObject, public IBin, public IWaveInNotify, public IWaveOutNotify {
    DECLARE_DYNAMIC(CSound)
public:
    // The standard formats, all mono: 0 PCM 8000 Hz 16 bits, 1 PCM 11025 Hz
    // 8 bits, 2 mu-law 8000 Hz.
    enum { STANDARD_FORMATS = 3 };
    static const WAVEFORMATEX* StandardFormat(int nIndex);
    // Bytes of a format block: 16 for PCM, else 18 plus cbSize.
    static DWORD FormatSize(const WAVEFORMATEX* pwfx);

    CSound();
    ~CSound() override;
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // State and content. The owner window gets `uMsg` posted with wParam
    // TRUE when the content changed and FALSE when playing or recording ended.
    void SetNotify(CWnd* pWnd, UINT uMsg);
    void SetAdvisor(IWaveAdvisor* pAdvisor);
    void UpdateState(BOOL fReloaded);
    void EraseData(BOOL bFormat);
    void Erase();
    BOOL SetStandardFormat(int nIndex);
    DWORD GetDataSize();
    // Milliseconds played or recorded since the device started; 0 when idle.
    DWORD GetPosition();
    // The length of the content in milliseconds.
    DWORD GetLength();
    const WAVEFORMATEX* GetFormat() const { return m_pwfx; }
    // The bytes of the content (NULL while empty); not while recording.
    const BYTE* GetBuffer() const { return m_pbData; }
    BOOL IsPlaying() const { return m_pPlayer != NULL; }
    BOOL IsRecording() const { return m_pRecorder != NULL; }

    // Copies, or moves the other's content to the end of this one (converted
    // to this sound's format). A failed Append keeps both sounds as they were
    // and answers FALSE.
    BOOL Copy(CSound* pOther);
    BOOL Append(CSound* pOther);
    BOOL Take(CSound* pOther);
    BOOL AppendCopy(CSound* pOther);

    // Devices.
    static BOOL IsFormatSupported(WORD wFormatTag);
    static int GetWaveInDevices(CStringArray* pNames);
    static int GetWaveOutDevices(CStringArray* pNames);

    // Playing and recording. Play never changes the sound: a device that
    // refuses its format plays a converted copy.
    BOOL Play(UINT uDeviceID, DWORD dwStartMs);
    BOOL Record(UINT uDeviceID);
    void Stop();

    // Conversion. SuggestFormat hands back a block from malloc (free() it).
    BOOL Convert(WAVEFORMATEX* pwfxNew);
    BOOL SuggestFormat(WORD wFormatTag, WAVEFORMATEX** ppwfx);
    BOOL ConvertTo(WORD wFormatTag);

    // Files and images. With a file name they work on the file; with NULL and
    // an MMIOINFO of the "MEM " procedure on the caller's block. 0 or an error.
    DWORD ReadWave(const char* szFileName, MMIOINFO* pmmioinfo);
    DWORD WriteWave(const char* szFileName, MMIOINFO* pmmioinfo);
    BOOL Load(const char* szFileName);
    BOOL Save(const char* szFileName);
    BOOL LoadResource(HINSTANCE hInstance, const char* szName);

    // IBin: the content as one WAVE file image.
    ULONG GetSize() override;
    DWORD GetData(BYTE* pDst, ULONG cbMax) override;
    DWORD SetData(const BYTE* pSrc, ULONG cb) override;

protected:
    // For sounds that edit what they record: f(format, bytes, size) runs
    // under the data lock (the recorder's thread may be growing the data),
    // and TrimData drops bytes from both ends under it (all of them when the
    // two counts reach the size).
    template <class F>
    auto WithData(F f) {
        std::lock_guard<std::mutex> lock(m_dataLock);
        return f(static_cast<const WAVEFORMATEX*>(m_pwfx), static_cast<const BYTE*>(m_pbData), m_cbData);
    }
    void TrimData(DWORD cbHead, DWORD cbTail);
    // The devices now playing and recording (NULL when none): a done notice
    // from any other device is a late one of a play or recording already
    // stopped.
    CWaveOutDevice* CurrentPlayer() const { return m_pPlayer; }
    CWaveInDevice* CurrentRecorder() const { return m_pRecorder; }

    // IWaveInNotify, IWaveOutNotify (device worker threads).
    void OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) override;
    void OnWaveInDone(CWaveInDevice* pDevice) override;
    void OnWaveOutData(CWaveOutDevice* pDevice, BYTE* pbBuffer, DWORD cbCapacity, DWORD* pcbBytes) override;
    void OnWaveOutDone(CWaveOutDevice* pDevice) override;

private:
    BOOL SetFormat(const WAVEFORMATEX* pwfx);
    void FreePlayCopy();
    // Opens the player on the sound or, when the device refuses its format,
    // on a converted copy.
    MMRESULT OpenPlayer(UINT uDeviceID, CWaveOutDevice** ppPlayer);

    CWnd* m_pWndNotify;
    UINT m_uNotifyMsg;
    CWaveInDevice* m_pRecorder;
    CWaveOutDevice* m_pPlayer;
    IWaveAdvisor* m_pAdvisor;
    WAVEFORMATEX* m_pwfx;
    DWORD m_cbData;
    DWORD m_dwPlayPos;
    BYTE* m_pbData;
    // What the player plays: the sound itself, or a converted copy owned here.
    WAVEFORMATEX* m_pwfxPlay;
    BYTE* m_pbPlay;
    DWORD m_cbPlay;
    BOOL m_fPlayCopy;
    // Guards the data while the recorder's thread grows them.
    std::mutex m_dataLock;
};
