// The notification page, the last page of a messages mailbox: whether and
// how the user is paged when new mail arrives (a paging service of
// pservice.ini or direct dialing, the number, the pager id, once or at most
// once a period).
#pragma once

#include "PagerServices.h"
#include "UserPages.h"
#include "WizPicture.h"

#define NOTIFY_OPTION_SINGLE 1L
#define NOTIFY_OPTION_PERIOD 2L

class CWizNotifPage : public CUserPage {
    DECLARE_DYNAMIC(CWizNotifPage)
public:
    enum {
        IDC_NOTIFY = 19134,
        IDC_SERVICE = 19135,
        IDC_SERVICES = 19136,
        IDC_DIAL_NUMBER = 19137,
        IDC_PIN = 19138,
        IDC_ONCE = 19139,
        IDC_PER_PERIOD = 19140,
        IDC_PERIOD = 19141,
        IDC_PERIOD_SPIN = 19142,
        IDC_LABEL_OPTIONS = 19143,
        IDC_LABEL_DIRECT = 19144,
        IDC_LABEL_SERVICE = 19158,
        IDC_LABEL_NUMBER = 19159,
        IDC_LABEL_PIN = 19160,
        IDC_LABEL_MINUTES = 19161,
    };
    enum { IDS_DIRECT = 2362, IDS_SERVICE_MISSING = 2365, IDS_NEED_NUMBER = 20119, IDS_NEED_PIN = 20120 };
    enum { FIELD_LIMIT = 40, PERIOD_MAX = 1439 };

    explicit CWizNotifPage(int bWizard);

    void LoadFromHost(CHost* pHost, const char* szUser) override;
    BOOL SaveToHost(CHost* pHost, CString& strUser) override;

    CString m_strService;
    CString m_strPin;
    CString m_strDialNumber;
    long m_lPeriod = 30;
    BOOL m_bNotify = FALSE;
    int m_nOption = 0;
    CWizPicture m_picture;
    long m_lProtocol = 0;
    BOOL m_bModified = FALSE;
    BOOL m_bNewUser = FALSE;
    CString m_strSavedDirect;

    // The file of the services (PagerServicesFile() unless set).
    CString m_strFile;
    // The pager-service list dialog's run (tests replace it): TRUE when it changed the file.
    virtual BOOL RunServicesDialog();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardBack() override;
    BOOL OnWizardFinish() override;
    afx_msg void OnNotify();
    afx_msg void OnServiceChange();
    afx_msg void OnServices();
    afx_msg void OnOption();
    afx_msg void OnPeriodChange();
    afx_msg void OnTextChange();
    DECLARE_MESSAGE_MAP()

    void FillServices();
    void UpdateEnabled(long lProtocol);
    BOOL Check();
    CString ServiceAccess(const CString& strName);
    BOOL m_bShowing = FALSE;
    // The values as loaded: notices of the controls' own filling can arrive
    // late, so a page whose values are all as loaded counts as unchanged.
    CString m_strLoaded;
    CString Snapshot() const;
};
