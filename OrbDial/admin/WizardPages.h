// The two pages that only the new-user wizard has: the welcome page and the
// page that chooses the kind of mailbox.
#pragma once

#include "SetWizPage.h"
#include "WizPicture.h"

class CWizWelcomePage : public CSetWizPage {
    DECLARE_DYNAMIC(CWizWelcomePage)
public:
    enum { IDD = 705 };
    CWizWelcomePage();
    ~CWizWelcomePage() override;

    CWizPicture m_picture;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnSetActive() override;
};

class CMailboxPage : public CSetWizPage {
    DECLARE_DYNAMIC(CMailboxPage)
public:
    enum { IDD = 706 };
    CMailboxPage();
    ~CMailboxPage() override;

    CWizPicture m_picture;
    long m_lKind;  // MAILBOX_MESSAGES, MAILBOX_VOICE_ON_DEMAND or MAILBOX_FAX_ON_DEMAND

protected:
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    afx_msg void OnMessages();
    afx_msg void OnVoice();
    afx_msg void OnFax();
    DECLARE_MESSAGE_MAP()

    void Choose(long lKind);
};
