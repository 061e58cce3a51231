// The sound panel embedded wherever a user records or listens to one sound:
// play, record and stop one CSound on the sound card or on the telephone
// handset, the position and length in tenths of a second on a slider, and
// wave files dropped on it. The owner makes it a child over a placeholder
// control of its own dialog (CreateOver).
#pragma once

#include <afxcmn.h>

class CSound;

class CAudioControlDlg : public CDialog {
public:
    enum { IDD = 261 };
    enum {
        IDC_PLAY = 1267,
        IDC_RECORD = 1290,
        IDC_STOP = 1317,
        IDC_POSITION = 1301,       // trackbar, tenths of a second
        IDC_POSITION_TEXT = 1269,
        IDC_LENGTH_TEXT = 1219,
        IDC_SOUNDCARD = 1369,      // first radio of the device group
        IDC_HANDSET = 1199,
    };
    enum { IDI_PLAY = 344, IDI_RECORD = 346, IDI_STOP = 349, IDI_SOUNDCARD = 359, IDI_HANDSET = 335 };
    enum {
        IDS_HANDSET_TIP = 2206,
        IDS_LENGTH = 2224,    // "%d.%d": whole seconds, tenth
        IDS_PLAY_TIP = 2249,
        IDS_POSITION = 2250,  // as IDS_LENGTH
        IDS_RECORD_TIP = 2258,
        IDS_STOP_TIP = 2279,
        IDS_SOUNDCARD_TIP = 2312,
        IDS_NOT_A_WAVE = 2313,  // "%1": the dropped file
    };
    // The sound's notification: wParam TRUE content changed, FALSE ended.
    enum { WM_SOUNDSTATE = WM_USER + 5 };
    // The slider's range while recording: 60.0 seconds.
    enum { RECORD_RANGE = 600 };

    // The sound is the caller's; it must outlive the panel.
    explicit CAudioControlDlg(CSound* pSound);
    ~CAudioControlDlg() override;

    // A child of the placeholder's parent over the placeholder, inset by
    // 5 dialog units left and right, 10 at the top and 5 at the bottom.
    BOOL CreateOver(CWnd* pPlaceholder);

    // FALSE stops a playback and keeps play off (while the owner plays
    // another sound).
    void EnablePlay(BOOL bEnable);
    // FALSE stops a recording and keeps play, record and dropping off.
    void EnableControls(BOOL bEnable);
    // TRUE keeps recording off for the life of the panel.
    void SetNoRecord(BOOL bNoRecord);
    // Stops the sound and chooses the handset (TRUE) or the sound card; the
    // handset is refused (FALSE) when no phone wave device is known.
    BOOL SetUseHandset(BOOL bUseHandset);
    // The user's stored choice: "UseHandset" under HKCU Software\NorvelTelvix\User.
    static BOOL GetUseHandset();

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    CSound* m_pSound;
    int m_nDevice = 0;  // radio index: 0 sound card, 1 handset
    UINT m_uWaveInID = (UINT)-1;
    UINT m_uWaveOutID = (UINT)-1;
    BOOL m_bControlsEnabled = TRUE;
    BOOL m_bPlayEnabled = TRUE;
    BOOL m_bNoRecord = FALSE;
    CToolTipCtrl m_tooltip;
    CSliderCtrl m_slider;
    BOOL m_bRecording = FALSE;
    BOOL m_bPlaying = FALSE;
    BOOL m_bStoppedByUser = FALSE;
    BOOL m_bRestart = FALSE;
    int m_nStartPos = 0;  // tenths of a second
    HICON m_hIcons[5] = {};

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // A child panel: Enter and Escape end nothing.
    void OnOK() override {}
    void OnCancel() override {}

    afx_msg void OnPlay();
    afx_msg void OnRecord();
    afx_msg void OnStop();
    afx_msg void OnUseHandset();
    afx_msg LRESULT OnSoundState(WPARAM wParam, LPARAM lParam);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnDropFiles(HDROP hDropInfo);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

    // The dropped file replaces the sound when it is a wave file the sound
    // reads; anything else is refused with a message and the sound stays.
    BOOL LoadDroppedFile(LPCSTR lpszPath);

    BOOL HasSound() const;
    int LengthInTenths() const;
    void ShowPosition(int nTenths);
    void ShowLength(int nTenths);
    void UpdateControls();
    BOOL HandsetAvailable() const { return m_uWaveInID != (UINT)-1 || m_uWaveOutID != (UINT)-1; }
};
