// The transmission page of the administration sheet: the daily window of
// outbound delivery, the retries copied into new jobs and the voice
// delivery delays, read from and written to the host's system object.
#pragma once

#include "WindowStatic.h"
#include "XmitControls.h"

#include <afxdlgs.h>

class CHost;

class CSystemXmitPage : public CPropertyPage {
    DECLARE_DYNAMIC(CSystemXmitPage)
public:
    enum { IDD = 263 };
    // Defaults (also what a value out of range read from the host becomes).
    enum : LONG {
        kDefStart = 72000,  // 20:00:00
        kDefEnd = 21600,    // 06:00:00
        kDefRetryTimes = 2,
        kDefRetryDelay = 5,
        kDefGreetingDelay = 2,
        kDefMessageDelay = 10,
    };

    CSystemXmitPage();
    ~CSystemXmitPage() override;

    // One read of the seven properties; on failure all seven take their
    // defaults. Answers the host's result (ERROR_INVALID_HANDLE without a host).
    DWORD LoadFromHost(CHost* pHost);
    // Writes the seven properties when the page was changed (message 2184
    // when that fails); nothing without a host.
    void SaveToHost(CHost* pHost);

    LONG m_lStartTime;  // seconds after midnight
    LONG m_lEndTime;
    CWindowStatic m_static1, m_static2, m_static3, m_static4;
    CTimeSpinButton m_spinStart, m_spinEnd;
    CTwoDigitEdit m_editStartHours, m_editStartMinutes, m_editStartSeconds;
    CTwoDigitEdit m_editEndHours, m_editEndMinutes, m_editEndSeconds;
    LONG m_lRetryTimes;   // 0 to 10
    LONG m_lRetryDelay;   // minutes, 0 to 30
    UINT m_uGreetingDelay;  // 0 to 360
    UINT m_uMessageDelay;   // 0 to 360
    BOOL m_bRepeat;
    int m_nModified;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnChange();
    afx_msg void OnDeltaPos(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnMessageDelayKillFocus();
    afx_msg void OnRepeat();
    afx_msg LRESULT OnFocusGreeting(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

    enum { kMsgFocusGreeting = WM_APP + 0x163 };

    void CheckDelays();
    static void ShowTime(CWnd* pPage, int nFirst, LONG lSeconds);
    static LONG ReadTime(CWnd* pPage, int nFirst);

    BOOL m_bFilling = FALSE;  // the page writes its own controls
    BOOL m_bChecking = FALSE;  // the delay check is running
};
