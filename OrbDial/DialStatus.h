// CDialStatus: the phone program's side of one call that the attendant
// screens for the user. One object per ICallScreenLink context: it finds the
// program's own line that the attendant works on, shows the call there (the
// dial dialog's texts and the connect-status panel), rings, keeps the
// caller's recorded name, and sends the user's choice back to the attendant.
#pragma once

#include <afx.h>
#include <afxmt.h>

#include <Attn.h>
#include <User.h>

#include "Sound.h"

class CWnd;
class CDialLine;
class CDialStatus;
class CRealTimeSound;

// Message the caller-name sound posts to the panel (wParam TRUE: new
// content; FALSE: playing ended).
#define WM_DIAL_STATUS_SOUND 0x8000

// Controls of the connect-status panel that the status object fills.
enum {
    IDC_CS_ABORT = 1000,
    IDC_CS_TRANSFER = 1001,
    IDC_CS_CALLER_NAME = 1055,
    IDC_CS_CALLER_ID = 1056,
    IDC_CS_LISTEN = 1232,
    IDC_CS_PLAY_NAME = 1268,
    IDC_CS_PROGRESS = 1275,
    IDC_CS_STATUS = 1276,
    IDC_CS_REJECT = 1293,
};

// The dial dialog's part in screening: its three call texts and its
// connect-status panel. The dial dialog registers itself with
// CDialStatusSite::SetView; without a view nothing is shown there.
class IDialStatusView {
public:
    virtual void SetStatusText(const char* szText) = 0;
    virtual void SetCallerTexts(const char* szName, const char* szNumber) = 0;
    virtual void ClearCallTexts() = 0;
    // Shows (or takes off) the panel for the line's screened call.
    virtual void ShowStatusPanel(CDialLine* pLine) = 0;
    virtual void HideStatusPanel(CDialLine* pLine) = 0;

protected:
    ~IDialStatusView() = default;
};

// What a status object needs of the rest of the program. The default site
// works on the application (CDialApp); tests put a site of their own.
class CDialStatusSite {
public:
    virtual ~CDialStatusSite() = default;

    // The program's line whose permanent line id, as "%08X", is szLineId;
    // lines without device capabilities are skipped.
    virtual CDialLine* FindLine(const char* szLineId);
    virtual BOOL IsDND();
    // Restores the main window when it is minimized or hidden and brings it
    // to the foreground.
    virtual void BringForward();
    // The line shown as the current one in the dial dialog (NULL: none).
    virtual CDialLine* CurrentLine();
    BOOL IsCurrentLine(CDialLine* pLine) { return pLine != NULL && CurrentLine() == pLine; }
    // The attendant's link, or NULL when it is not reachable.
    virtual CAttn* ConnectAttn();
    // The ring ("RingIn" of the resource library, asynchronous) and the stop
    // of any sound started that way.
    virtual void PlayRing();
    virtual void StopSounds();
    // The live-audio player and the device it and the caller's name play on.
    virtual CRealTimeSound& Player();
    virtual UINT WaveDevice() { return WAVE_MAPPER; }

    IDialStatusView* View() const { return s_pView; }
    static void SetView(IDialStatusView* pView) { s_pView = pView; }

    // The site every status object uses (the default one unless replaced;
    // the previous one is returned).
    static CDialStatusSite* Get();
    static CDialStatusSite* Set(CDialStatusSite* pSite);

private:
    static IDialStatusView* s_pView;
};

class CDialStatus : public CObject {
    DECLARE_DYNCREATE(CDialStatus)
public:
    // The actions of the state table.
    enum {
        ACTION_ATTACHED = 0,
        ACTION_CALLER_KNOWN = 1,
        ACTION_NAME_RECORDED = 2,
        ACTION_NONE = 3,
        ACTION_RECORDING = 4,
        ACTION_OWNER_ACCESS = 5,
        ACTION_FAX_IN = 6,
        ACTION_FAX_OUT = 7,
        ACTION_PAGER = 8,
        ACTION_FAX_PROGRESS = 9,
    };
    // The live-audio channel of a screened call.
    enum { LIVE_CHANNEL = 1 };
    // Longest text kept from the link, and the largest recorded name taken.
    enum { MAX_TEXT = 259, MAX_WAVE_NAME_BYTES = 4 * 1024 * 1024 };

    CDialStatus();
    ~CDialStatus() override;

    // The attendant's procedures (RPC threads).
    void AttachToLine(const char* szAttnAddr, const char* szLineId, BOOL fTransferAvailable);
    void DetachFromLine();
    void SetUserName(const char* szUserName);
    void SetCallerID(const char* szCallerID, const char* szCallerName);
    // The caller's recorded name: a whole wave-file image. FALSE (nothing
    // changed) when it is too large or no wave image.
    BOOL SetCallerWaveName(const BYTE* pb, ULONG cb);
    void SetCallState(LONG lState, LONG lParam);
    void HandleCallAction(int nAction, LONG lValue);

    // The panel and the dial dialog (user-interface thread).
    void Activate(CWnd* pPanel);
    void Deactivate();
    void OnListen();
    void OnReject();
    void OnTransfer();
    void OnAbort();
    void OnPlayName();
    void OnSoundNotify(WPARAM wParam);
    void UpdateRecordTime();

    // What the panel shows, read in one piece.
    struct Snapshot {
        CString strCallerID, strCallerName, strStatus;
        int nStep, nPos, nMin, nMax;
        BOOL fPlayName, fListen, fReject, fTransfer, fAbort;
    };
    Snapshot GetSnapshot();

    CDialLine* GetLine() const { return m_pLine; }
    CString GetLineId();
    CString GetUserName();
    CString GetStatusText();
    BOOL IsAttached();
    CSound& GetCallerNameSound() { return m_sndCallerName; }

    // The name of a state as the trace shows it; NULL outside 0..33.
    static const char* StateName(LONG lState);

protected:
    void SetStatusText(UINT nID, DWORD dwValue);
    void SetReply(CAttn::USER_REPLY reply);
    // Shows the status text where the call is seen (current line, panel).
    void ShowStatus(const CString& strText);
    void RefreshButtons();
    void SetPanelProgress(int nLow, int nHigh, int nStep, int nPos);
    HWND PanelWnd();

    CCriticalSection m_cs;  // the members below, read from several threads
    BOOL m_fPlayName;
    BOOL m_fListen;
    BOOL m_fReject;
    BOOL m_fTransfer;
    BOOL m_fAbort;
    CString m_strCallerID;
    CString m_strCallerName;
    CString m_strStatus;
    int m_nStep;
    int m_nPos;
    int m_nMin;
    int m_nMax;
    CWnd* m_pPanel;
    CDialLine* m_pLine;
    CString m_strUserName;
    CString m_strReplyText;
    CSound m_sndCallerName;
    CString m_strLineId;
    CAttn* m_pAttn;
    BOOL m_fTransferAvailable;
    BOOL m_fRecording;
    int m_nRecordMax;
    int m_nFaxPage;
    int m_nFaxPages;
    DWORD m_dwRecordStart;
    DWORD m_dwRecordElapsed;
    BOOL m_fAttached;  // the line's back pointer is this object
};

// A new status object for a screening context (registered with the main
// frame, which deletes it on 0x8002).
CDialStatus* DialCreateStatus();
