// CDialDlg: the phone itself, a modeless child dialog (template 214) of the
// hidden main frame: the line tree, the number display and dial pad, the
// dial/answer and hang-up buttons, speaker and microphone controls, and
// three tabbed panels (speed dial, address book, call screening). It is the
// window the TAPI callbacks are posted to, and the call-screening status
// objects show their calls through it (IDialStatusView).
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "ConnectStatus.h"
#include "DialCtrls.h"
#include "DialStatus.h"
#include "DialTree.h"

#include <functional>
#include <mutex>
#include <vector>

class CDialLine;
class CDialCall;

class CDialDlg : public CDialog, public IDialStatusView {
public:
    enum { IDD = 214 };
    enum {
        IDC_DIGIT_0 = 1081,  // ..1090 '9'
        IDC_STAR = 1095,
        IDC_POUND = 1094,
        IDC_COMMA = 19068,
        IDC_BACKSPACE = 19069,
        IDC_DIALANS = 19070,
        IDC_HANGUP = 19071,
        IDC_REDIAL = 19064,
        IDC_FLASH = 1097,
        IDC_MUTE = 1106,
        IDC_SPEAKER = 19066,
        IDC_VOL_UP = 19067,
        IDC_VOL_DOWN = 19061,
        IDC_GAIN_UP = 19065,
        IDC_GAIN_DOWN = 19060,
        IDC_GAIN_METER = 19062,
        IDC_VOL_METER = 19063,
        IDC_TIME = 19073,
        IDC_TEXT_NAME = 19076,
        IDC_TEXT_NUMBER = 19077,
        IDC_TEXT_STATE = 19078,
        IDC_TEXT_EXTRA = 19079,
        IDC_TABS = 19072,
        IDC_NUMBER = 19074,
        IDC_PANEL_PLACE = 19081,
        IDC_MIC_PICTURE = 19082,
        IDC_SPK_PICTURE = 19083,
    };
    enum { TIMER_ID = 1, TIMER_MS = 1000, VOLUME_STEP = 6553, VOLUME_MAX = 0xFFFF };
    enum { TAB_SPEED = 0, TAB_ADDRBOOK = 1, TAB_SCREENING = 2 };
    // Longest text shown from TAPI or the links, and longest number kept.
    enum { MAX_TEXT = 259, MAX_NUMBER = 128 };
    // The private message that runs the screening status's requests.
    enum { WM_DIAL_VIEW_QUEUE = WM_USER + 0x310 };

    explicit CDialDlg(CWnd* pParent = NULL);
    ~CDialDlg() override;

    // Creates the window (template 214) as a child of pParent; with
    // bAutoDelete the object deletes itself when its window is destroyed.
    BOOL Create(CWnd* pParent, BOOL bAutoDelete = TRUE);
    using CDialog::Create;

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}

    // The screening status attaches to or leaves a line.
    void ShowScreeningStatus(CDialLine* pLine, BOOL bActive);
    // Sets texts 19076, 19077, 19078, each only when not NULL.
    void SetStatusTexts(const char* szName, const char* szNumber, const char* szState);
    void Redial(const char* szName, const char* szNumber);
    void ManualFax();
    BOOL HandoffToFax(CDialCall* pCall, DWORD dwMediaMode);
    // The controls follow the current selection (the tree's command 1140).
    void UpdateDialogControls();

    // IDialStatusView (called on the screening status's threads).
    void SetStatusText(const char* szText) override;
    void SetCallerTexts(const char* szName, const char* szNumber) override;
    void ClearCallTexts() override;
    void ShowStatusPanel(CDialLine* pLine) override;
    void HideStatusPanel(CDialLine* pLine) override;

    CDialTree& GetTree() { return m_wndTree; }
    CNumberDisplay& GetNumberDisplay() { return m_wndNumber; }
    CConnectStatus& GetConnectStatus() { return m_connectStatus; }
    CLedButton& GetMuteButton() { return m_btnMute; }
    CLedButton& GetSpeakerButton() { return m_btnSpeaker; }
    int GetSpeakerVolumeShown() const { return m_nVolSpkr; }
    int GetMicGainShown() const { return m_nVolMic; }
    const CString& GetLastName() const { return m_strLastName; }
    const CString& GetLastNumber() const { return m_strLastNumber; }
    CWnd* GetPanel(int nTab);

    // What of a number is dialled: digits, '*', '#', ',' and a leading '+';
    // at most MAX_NUMBER characters.
    static CString DialableNumber(const char* szNumber);
    // The elapsed-time text: "%M:%S", or "%H:%M:%S" from one hour on.
    static CString FormatElapsed(long lSeconds);
    // The next speaker volume or gain after a step up or down (clamped).
    static int StepVolume(int nValue, BOOL bUp);
    // The line's attendant capabilities (0 without a host); tests replace it.
    static DWORD (*s_pfnLineCaps)(CDialLine* pLine);
    // The pause after dialing for a manual fax hand-off; tests shorten it.
    static DWORD s_dwManualFaxWaitMs;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    void OnDialPad(char ch);
    void OnDialAns();
    void OnHangup();
    void OnRedialCmd();
    void OnFlash();
    void OnMute();
    void OnSpeakerOnHook();
    void OnVolume(BOOL bSpeaker, BOOL bUp);
    void OnTabChanged();
    void OnTimer(UINT_PTR nID);
    void OnDestroyDlg();
    void OnCloseDlg();
    void ShowTab(int nTab);
    void SetMeters(CDialLine* pLine);
    void SetMeter(int nID, int nValue);
    void EnableItem(int nID, BOOL bEnable);
    void SetItemText(int nID, const char* szText);
    BOOL IsScreeningShown();
    void EnableManualFaxCommand(BOOL bEnable);
    // Runs fn on the user-interface thread (at once when called there).
    void RunOnUi(std::function<void()> fn);
    void DrainViewQueue();

    CDialTree m_wndTree;
    CWnd m_speedDial;  // panels of their own classes go here when present
    CWnd m_addrBook;
    CConnectStatus m_connectStatus;
    CBitmapPushButton m_btnKeys[12];
    CBitmapPushButton m_btnVolume[4];
    CProgressCtrl m_meterGain;
    CProgressCtrl m_meterVolume;
    CColorStatic m_txtColor[5];
    CTabCtrl m_wndTabs;
    CLedButton m_btnMute;
    CLedButton m_btnSpeaker;
    CBitmapStatic m_picMic;
    CBitmapStatic m_picSpk;
    CNumberDisplay m_wndNumber;
    CString m_strLastName;
    CString m_strLastNumber;
    HICON m_hIcon;
    int m_nVolMic;
    int m_nVolSpkr;
    UINT_PTR m_nTimer;
    DWORD m_dwUiThread;
    BOOL m_bSelfDelete;

    std::mutex m_mxQueue;
    std::vector<std::function<void()>> m_queue;
};

// The start-up picture (bitmap 768 in the button colours): a borderless
// popup of the picture's size, centred. One at a time; the program keeps
// one pointer to it, cleared when it is destroyed.
class CDialSplash : public CWnd {
public:
    enum { IDB_SPLASH = 768 };

    // Shows the picture; nothing while one exists.
    static void ShowSplash();
    static void HideSplash();
    static CDialSplash* Get() { return s_pSplash; }

protected:
    CDialSplash() = default;
    ~CDialSplash() override;
    BOOL CreateSplash();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

    CBitmap m_bitmap;
    static CDialSplash* s_pSplash;
};
