// The message-options page of a messages or fax-on-demand mailbox: which
// cover page the user's faxes get, an option index, four option texts (which
// may hold field macros, edited in the cover field dialog) and two switches
// of messages mailboxes.
#pragma once

#include "UserPages.h"
#include "WizPicture.h"

class CCoverFieldsDlg : public CDialog {
public:
    enum { IDD = 264 };
    enum { IDC_TEXT_1 = 1349, IDC_TEXT_2 = 1348, IDC_TEXT_3 = 1350, IDC_TEXT_4 = 1347 };
    enum { IDC_FIELDS = 1352, IDC_INSERT = 1345, IDC_DEFAULTS = 1346, IDC_UNUSED = 1351 };
    enum { FIELD_COUNT = 15 };
    // The field macros, in list order.
    static const char* const kMacros[FIELD_COUNT];
    static const UINT kDescriptions[FIELD_COUNT];

    explicit CCoverFieldsDlg(CWnd* pParent = NULL);

    CString m_strText1, m_strText2, m_strText3, m_strText4;
    int m_nCurrentEdit = IDC_TEXT_1;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnEditKillFocus1();
    afx_msg void OnEditKillFocus2();
    afx_msg void OnEditKillFocus3();
    afx_msg void OnEditKillFocus4();
    afx_msg void OnInsert();
    afx_msg void OnDefaults();
    afx_msg void OnUnused() {}
    DECLARE_MESSAGE_MAP()
};

class CMsgOptPage : public CUserPage {
    DECLARE_DYNAMIC(CMsgOptPage)
public:
    enum { IDC_INDEX = 19103, IDC_COVER = 19104, IDC_SWITCH_1 = 19105, IDC_SWITCH_2 = 19106, IDC_FIELDS = 19097 };
    enum { IDC_SWITCH_LABEL_1 = 19213, IDC_SWITCH_LABEL_2 = 19214 };
    enum { IDS_GENERIC = 20036, IDS_TEXT_4 = 2056, IDS_TEXT_2 = 2057, IDS_TEXT_1 = 2058, IDS_TEXT_3 = 2059 };

    explicit CMsgOptPage(int bWizard);

    void LoadFromHost(CHost* pHost, const char* szUser) override;
    BOOL SaveToHost(CHost* pHost, CString& strUser) override;

    BOOL m_bModified = FALSE;
    BOOL m_bNewUser = FALSE;
    CString m_strText1, m_strText2, m_strText3, m_strText4;
    long m_lIndex = 1;
    CString m_strCover;
    BOOL m_bSwitch1 = FALSE;
    BOOL m_bSwitch2 = FALSE;
    CWizPicture m_picture;

    // The cover field dialog's run (tests replace it).
    virtual INT_PTR RunFieldsDialog(CCoverFieldsDlg& dlg) { return dlg.DoModal(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    afx_msg void OnSelChange();
    afx_msg void OnSwitch();
    afx_msg void OnFields();
    DECLARE_MESSAGE_MAP()
};
