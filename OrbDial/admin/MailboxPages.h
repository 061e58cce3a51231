// The page that names a mailbox and creates it on the host, one for each kind
// of mailbox: the general page (messages mailbox; it also ties the user to a
// MAPI profile, creating the profile and installing the suite's service in
// it when asked), the fax-on-demand page and the voice-on-demand page. In
// the wizard the page's save creates the mailbox; in the properties sheet it
// edits one.
#pragma once

#include "UserPages.h"
#include "WizPicture.h"

#include <AudioControlDlg.h>
#include <Sound.h>

#include <afxwin.h>

// The controls of one kind of page.
struct MailboxPageIds {
    UINT nWizardTemplate, nSheetTemplate;
    long lMailboxType;
    int nName, nPassword, nConfirm, nProfile, nExtension, nAudio, nNameShown;
};

class CMailboxNamePage : public CUserPage {
    DECLARE_DYNAMIC(CMailboxNamePage)
public:
    enum { NAME_LIMIT = 256, PASSWORD_LIMIT = 8, PROFILE_LIMIT = 256, EXTENSION_LIMIT = 5 };
    enum { IDC_PROFILE_LABEL = 19203 };
    enum {
        IDS_ADD_USER_FAILED = 2142,
        IDS_PASSWORD_MISMATCH = 2164,
        IDS_PASSWORD_DIGITS = 2169,
        IDS_NO_RECORDED_NAME = 2173,
        IDS_NO_HOST = 2213,
        IDS_NAME_FROM_EXTENSION = 20098,
        IDS_NAME_TAKEN = 20099,
        IDS_EXTENSION_TAKEN = 20100,
        IDS_NO_EXTENSION = 20101,
        IDS_BAD_NAME = 20102,
    };

    CMailboxNamePage(const MailboxPageIds& ids, int bWizard);
    ~CMailboxNamePage() override;

    void LoadFromHost(CHost* pHost, const char* szUser) override;
    BOOL SaveToHost(CHost* pHost, CString& strUser) override;

    // How the page's own connection is opened (tests shorten it).
    static int s_nConnectTries;
    static DWORD s_dwConnectDelayMs;

    // A name that may become a profile, a store or address-book file name or
    // a registry key: not empty, bounded, no "\", "/", "..", no control
    // characters.
    static BOOL IsSafeName(const CString& str, int nLimit);

    const MailboxPageIds& m_ids;
    long m_lMailboxType;
    CString m_strProposedExtension;
    BOOL m_bNewProfile = FALSE;
    CString m_strLoadedExtension;
    CComboBox m_profiles;
    CString m_strGenName;
    CString m_strPassword;   // as typed; for a stored password, the placeholder
    CString m_strConfirm;
    CString m_strProfile;    // RD_PROFILE of an existing user
    CString m_strGenProfileSel;
    CString m_strGenExtension;
    CWizPicture m_picture;
    CSound m_recordedName;
    CAudioControlDlg m_audio;
    CHost* m_pOwnHost = nullptr;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;
    DECLARE_MESSAGE_MAP()

    BOOL IsGeneral() const { return m_ids.lMailboxType == 1; }
    // The stored hash, and the placeholder shown for it in both edits.
    CString m_strStoredPassword;
    static const char kPasswordPlaceholder[];
    // The password to store: the one read when unchanged, else the hash of
    // the typed one. FALSE when no hash could be made.
    BOOL PasswordToStore(CString& strStored) const;

    BOOL Exchange();
    BOOL NameTaken(const CString& strName);
    BOOL ExtensionTaken(const CString& strExt);
    void Focus(int nId);
};

class CGeneralPage : public CMailboxNamePage {
public:
    explicit CGeneralPage(int bWizard);
    static const MailboxPageIds kIds;
};

class CFODPage : public CMailboxNamePage {
public:
    explicit CFODPage(int bWizard);
    static const MailboxPageIds kIds;
};

class CVODPage : public CMailboxNamePage {
public:
    explicit CVODPage(int bWizard);
    static const MailboxPageIds kIds;
};

// The factory of the user pages that exist (installed by InstallUserPages).
CUserPage* MakeUserPage(EUserPage ePage, int nWizard);
void InstallUserPages();
