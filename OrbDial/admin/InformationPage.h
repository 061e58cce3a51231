// The information page of a messages or fax-on-demand mailbox: the sender
// details the system prints on a fax cover page, the display name, the
// callback number sent to numeric pagers and the fax id.
#pragma once

#include "UserPages.h"
#include "WizPicture.h"

class CInformationPage : public CUserPage {
    DECLARE_DYNAMIC(CInformationPage)
public:
    enum {
        IDC_STRING_0A = 19118,
        IDC_DIRECTORY_NAME = 19119,
        IDC_STRING_20 = 19120,
        IDC_STRING_21 = 19121,
        IDC_CALLBACK = 19122,
        IDC_STRING_23 = 19123,
        IDC_FAX_ID = 19124,
        IDC_STRING_25 = 19125,
        IDC_FAX_MAILBOX_LABEL = 19126,
    };
    enum { IDS_IS_FAX_MAILBOX = 20033, IDS_NOT_FAX_MAILBOX = 20035 };

    explicit CInformationPage(int bWizard);

    void LoadFromHost(CHost* pHost, const char* szUser) override;
    BOOL SaveToHost(CHost* pHost, CString& strUser) override;

    CString m_strString0A, m_strDirectoryName, m_strString20, m_strString21, m_strCallback, m_strString23,
        m_strFaxId, m_strString25;
    CString m_strLabel;
    BOOL m_bModified = FALSE;
    BOOL m_bNewUser = FALSE;
    CWizPicture m_picture;

private:
    BOOL m_bShowing = FALSE;  // the page is filling its edits: no change of the user's

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;
    afx_msg void OnChange();
    afx_msg void OnString23KillFocus();
    DECLARE_MESSAGE_MAP()
};
