// The pages of one user's mailbox as the new-user wizard and the
// user-properties sheet drive them: each page is built in wizard form or in
// sheet form, loads the user's values (or a new user's defaults), and writes
// them after Finish or OK. The pages themselves come from a factory, so the
// users page builds its sheets from whichever pages the program has.
#pragma once

#include "SetWizPage.h"

class CHost;

class CUserPage : public CSetWizPage {
    DECLARE_DYNAMIC(CUserPage)
public:
    // nWizard non-zero: the wizard template, else the sheet template.
    CUserPage(UINT nWizardTemplate, UINT nSheetTemplate, int nWizard);
    ~CUserPage() override;

    // NULL szUser: a new mailbox (the page's defaults, its new-user flag).
    virtual void LoadFromHost(CHost* pHost, const char* szUser) = 0;
    // Writes the page for strUser. The general, voice-on-demand and
    // fax-on-demand pages create the mailbox first when strUser is empty and
    // hand its name back in it; FALSE when that failed.
    virtual BOOL SaveToHost(CHost* pHost, CString& strUser) = 0;
    // The general, voice-on-demand and fax-on-demand pages of a properties
    // sheet are told that the user exists.
    virtual void SetUserExists(BOOL bExists) { m_bUserExists = bExists; }

    int m_nWizard;
    BOOL m_bUserExists = FALSE;
};

// The nine kinds of user page.
enum EUserPage {
    USER_PAGE_GENERAL,
    USER_PAGE_GREETINGS,
    USER_PAGE_INFORMATION,
    USER_PAGE_MSG_OPTIONS,
    USER_PAGE_FOD,
    USER_PAGE_FOD_CONFIG,
    USER_PAGE_VOD,
    USER_PAGE_VOD_CONFIG,
    USER_PAGE_NOTIFICATION,
    USER_PAGE_COUNT
};

// Makes one page (new; NULL when the program has no such page).
typedef CUserPage* (*UserPageFactory)(EUserPage ePage, int nWizard);
// Installs the factory (NULL: none, and the users page offers no wizard and
// no properties); answers the one before.
UserPageFactory SetUserPageFactory(UserPageFactory pfn);
UserPageFactory GetUserPageFactory();
