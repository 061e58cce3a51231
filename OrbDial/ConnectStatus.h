// CConnectStatus: the call-screening tab of the dial dialog. It keeps no
// state of its own: it shows the screening status object of the current
// line and hands the user's button presses to it.
#pragma once

#include <afxwin.h>

class CDialStatus;

class CConnectStatus : public CDialog {
public:
    enum { IDD = 692 };

    explicit CConnectStatus(CWnd* pParent = NULL);
    ~CConnectStatus() override;

    BOOL OnInitDialog() override;
    // Enter and Esc never close the panel.
    void OnOK() override {}
    void OnCancel() override {}

    // Fills the panel from the current line's status object (and makes the
    // panel that object's window), or clears it.
    void SetActive(BOOL fActive);
    void SetProgress(int nLow, int nHigh, int nStep);
    // The dial dialog's one-second timer: the recording time moves on while
    // the panel is visible.
    void OnDialTimer();

    // The status object of the current line, or NULL.
    static CDialStatus* CurrentStatus();

protected:
    void DoDataExchange(CDataExchange*) override {}
    void Clear();

    afx_msg void OnPlayName();
    afx_msg void OnListen();
    afx_msg void OnReject();
    afx_msg void OnTransfer();
    afx_msg void OnAbort();
    afx_msg LRESULT OnSoundNotify(WPARAM wParam, LPARAM lParam);

    HICON m_hPlayIcon;

    DECLARE_MESSAGE_MAP()
};
