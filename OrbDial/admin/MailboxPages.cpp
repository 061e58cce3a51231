// The general, fax-on-demand and voice-on-demand mailbox pages.
#include "MailboxPages.h"

#include "AdminIds.h"
#include "GreetPage.h"
#include "InformationPage.h"
#include "MsgOptPage.h"
#include "NotifPage.h"

#include <Host.h>
#include <LinkTypes.h>
#include <MapiSupport.h>
#include <Password.h>
#include <Util.h>

// Runs the page that names a mailbox, both in the wizard, where it creates one, and in the
// properties sheet, where it edits one. LoadFromHost fills the members, DoDataExchange moves them
// to and from the controls, OnWizardNext and OnKillActive validate them, and SaveToHost writes
// them out. The three mailbox kinds share this code and differ in a table of control ids and in
// the profile steps that IsGeneral() switches on. The page holds a host connection of its own for
// the duplicate checks, while loading and saving use the connection passed in.
IMPLEMENT_DYNAMIC(CMailboxNamePage, CUserPage)

const MailboxPageIds CGeneralPage::kIds = {707, 233, MAILBOX_MESSAGES, 19115, 19116, 19096, 19151, 19150, 19117, 19223};
// The values are positional and follow MailboxPageIds: the two templates, the type, then name,
// password, confirm, profile, extension, audio and shown name. This page has a profile id too, but
// DoDataExchange binds the profile combo on the general page only.
const MailboxPageIds CFODPage::kIds = {709, 736, MAILBOX_FAX_ON_DEMAND, 19114, 19156, 19157, 19152, 19149, 19128, 19224};
const MailboxPageIds CVODPage::kIds = {708, 739, MAILBOX_VOICE_ON_DEMAND, 19094, 19154, 19155, 19153, 19148, 19145, 19225};

// With these values a host that never answers holds up the constructor for 19 pauses of 3000 ms,
// 57 seconds, besides the time the 20 attempts take.
int CMailboxNamePage::s_nConnectTries = 20;
DWORD CMailboxNamePage::s_dwConnectDelayMs = 3000;
// Eight control characters, exactly PASSWORD_LIMIT, so the placeholder passes the DDV_MaxChars
// check on both edits. A digits-only password can't be equal to it.
const char CMailboxNamePage::kPasswordPlaceholder[] = "\x01\x02\x03\x04\x05\x06\x07\x08";

namespace {
// The combo entry for a mailbox without a MAPI profile. SaveToHost compares against this text and
// skips the profile steps when it is chosen.
const char kNone[] = "<none>";
}

BEGIN_MESSAGE_MAP(CMailboxNamePage, CUserPage)
END_MESSAGE_MAP()

CMailboxNamePage::CMailboxNamePage(const MailboxPageIds& ids, int bWizard)
    : CUserPage(ids.nWizardTemplate, ids.nSheetTemplate, bWizard),
      m_ids(ids),
      m_lMailboxType(ids.lMailboxType),
      m_audio(&m_recordedName) {
    // The pause comes before every attempt but the first, so a host that is already running costs
    // no delay. When all attempts fail the page is still built, with m_pOwnHost null, which is why
    // NameTaken and ExtensionTaken test it.
    for (int i = 0; i < s_nConnectTries && !m_pOwnHost; ++i) {
        if (i) Sleep(s_dwConnectDelayMs);
        m_pOwnHost = CHost::Connect();
    }
    if (!m_pOwnHost) AfxMessageBox(IDS_NO_HOST, MB_OK);
}

CMailboxNamePage::~CMailboxNamePage() {
    // The connection made in the constructor belongs to the page and is released here; the one
    // passed to LoadFromHost and SaveToHost is not the page's to release.
    if (m_pOwnHost) m_pOwnHost->Release();
}

// Separators and ".." are refused because SaveToHost builds file names from the mailbox name: "J.
// Smith" passes, "a..b" and "a/b" do not.
BOOL CMailboxNamePage::IsSafeName(const CString& str, int nLimit) {
    if (str.IsEmpty() || str.GetLength() > nLimit) return FALSE;
    if (str.Find('\\') >= 0 || str.Find('/') >= 0 || str.Find("..") >= 0) return FALSE;
    // The cast matters: where char is signed, an accented letter such as 0xE9 is negative and
    // would be taken for a control character.
    for (int i = 0; i < str.GetLength(); ++i)
        if (static_cast<unsigned char>(str[i]) < 0x20 || str[i] == 0x7f) return FALSE;
    return TRUE;
}

// A null szUser means a new mailbox, which needs only an extension to propose. Otherwise the
// user's properties are read into locals and cut to the page's limits before they reach the
// members; the recorded name goes straight into m_recordedName.
void CMailboxNamePage::LoadFromHost(CHost* pHost, const char* szUser) {
    if (szUser) {
        m_strGenName = szUser;
        LONG lType = m_lMailboxType;
        CString strPassword, strProfile, strExt;
        DWORD dw;
        if (IsGeneral())
            dw = pHost->GetUserProps(szUser, {{RD_TYPEOF_MAILBOX, &lType},
                                              {RD_PASSWORD, &strPassword},
                                              {RD_PROFILE, &strProfile},
                                              {RD_EXTENSION, &strExt},
                                              {RD_RECORDED_NAME, static_cast<IBin*>(&m_recordedName)}});
        else
            dw = pHost->GetUserProps(szUser, {{RD_TYPEOF_MAILBOX, &lType},
                                              {RD_PASSWORD, &strPassword},
                                              {RD_EXTENSION, &strExt},
                                              {RD_RECORDED_NAME, static_cast<IBin*>(&m_recordedName)}});
        // On failure the extension, profile and password members keep their earlier values,
        // because the locals are not copied.
        if (dw != 0) {
            AfxMessageBox(IDS_READ_FAILED, MB_OK);
            return;
        }
        // What the host hands back is checked before it is used.
        if (lType >= MAILBOX_MESSAGES && lType <= MAILBOX_FAX_ON_DEMAND) m_lMailboxType = lType;
        // Cutting to the limit keeps the later DDV_MaxChars checks from rejecting text the user
        // never typed: "1234567" becomes "12345".
        m_strGenExtension = strExt.Left(EXTENSION_LIMIT);
        m_strProfile = strProfile.Left(PROFILE_LIMIT);
        m_strGenProfileSel = m_strProfile;
        // The stored form is kept and never shown: the edits hold a
        // placeholder standing for it.
        m_strStoredPassword = strPassword;
        // Both edits get the same text, so an untouched pair passes the mismatch check. A mailbox
        // with no stored password shows two empty edits.
        m_strPassword = m_strConfirm = strPassword.IsEmpty() ? CString() : CString(kPasswordPlaceholder);
        return;
    }
    // A new mailbox: the lowest free extension.
    m_strGenExtension = "999";
    // An extension counts as free only when the query succeeds and returns no users; a failed
    // query moves on to the next number. With 1 and 2 in use the result is "3", and if none of the
    // 999 qualifies, "999" stays.
    for (int i = 1; i <= 999; ++i) {
        CString ext;
        ext.Format("%i", i);
        CStringArray users;
        if (pHost->GetUsersAtExtension(ext, &users) == 0 && users.GetSize() == 0) {
            m_strGenExtension = ext;
            break;
        }
    }
}

BOOL CMailboxNamePage::PasswordToStore(CString& strStored) const {
    // The stored form is reused only if there is one and the edit still holds the placeholder.
    // Hashing the placeholder instead would replace the user's password with a hash of control
    // characters.
    if (!m_strStoredPassword.IsEmpty() && m_strPassword == kPasswordPlaceholder) {
        strStored = m_strStoredPassword;
        return TRUE;
    }
    return MailboxHashPassword(m_strPassword, strStored);
}

void CMailboxNamePage::DoDataExchange(CDataExchange* pDX) {
    CUserPage::DoDataExchange(pDX);
    // On the other pages m_profiles is never attached, so its m_hWnd stays null; OnInitDialog
    // relies on that to skip the profile work.
    if (IsGeneral()) DDX_Control(pDX, m_ids.nProfile, m_profiles);
    DDX_Text(pDX, m_ids.nName, m_strGenName);
    // Each DDV call must directly follow the DDX call for the same control, since it acts on the
    // control exchanged last.
    DDV_MaxChars(pDX, m_strGenName, NAME_LIMIT);
    DDX_Text(pDX, m_ids.nPassword, m_strPassword);
    DDV_MaxChars(pDX, m_strPassword, PASSWORD_LIMIT);
    DDX_Text(pDX, m_ids.nConfirm, m_strConfirm);
    DDV_MaxChars(pDX, m_strConfirm, PASSWORD_LIMIT);
    if (IsGeneral()) {
        DDX_CBString(pDX, m_ids.nProfile, m_strGenProfileSel);
        DDV_MaxChars(pDX, m_strGenProfileSel, PROFILE_LIMIT);
    }
    DDX_Text(pDX, m_ids.nExtension, m_strGenExtension);
    DDV_MaxChars(pDX, m_strGenExtension, EXTENSION_LIMIT);
}

BOOL CMailboxNamePage::OnInitDialog() {
    if (m_nWizard) m_picture.SubclassDlgItem(130, this);
    CUserPage::OnInitDialog();
    for (int id : {m_ids.nName, m_ids.nProfile})
        if (CWnd* p = GetDlgItem(id)) p->SendMessage(EM_LIMITTEXT, NAME_LIMIT, 0);
    for (int id : {m_ids.nPassword, m_ids.nConfirm})
        if (CWnd* p = GetDlgItem(id)) p->SendMessage(EM_LIMITTEXT, PASSWORD_LIMIT, 0);
    if (CWnd* p = GetDlgItem(m_ids.nExtension)) p->SendMessage(EM_LIMITTEXT, EXTENSION_LIMIT, 0);

    CStringArray profiles;
    // A null m_hWnd means a page without the profile combo. The list has to be filled before the
    // selections further down, which look up their entry by text.
    if (m_profiles.m_hWnd) {
        m_profiles.LimitText(PROFILE_LIMIT);
        m_profiles.AddString(kNone);
        hrGetProfiles(&profiles);
        for (INT_PTR i = 0; i < profiles.GetSize(); ++i) m_profiles.AddString(profiles[i]);
    }
    m_audio.CreateOver(GetDlgItem(m_ids.nAudio));
    // Kept as the value to fall back on: the checks put it back when the user empties the
    // extension or picks one in use.
    m_strProposedExtension = m_strGenExtension;
    // The name and profile of an existing mailbox can't be changed here: the name edit is disabled
    // and the profile combo is both disabled and hidden.
    if (m_bUserExists) {
        if (CWnd* p = GetDlgItem(m_ids.nName)) p->EnableWindow(FALSE);
        // OnKillActive compares with this value, so that an unchanged extension isn't reported as
        // taken by the very user being edited.
        m_strLoadedExtension = m_strGenExtension;
        SetDlgItemText(m_ids.nNameShown, m_strGenName);
        if (m_profiles.m_hWnd) {
            m_profiles.SetWindowText(m_strProfile);
            int n = m_profiles.FindStringExact(-1, m_strProfile);
            if (n >= 0) m_profiles.SetCurSel(n);
            m_profiles.EnableWindow(FALSE);
            m_profiles.ShowWindow(SW_HIDE);
            if (CWnd* p = GetDlgItem(IDC_PROFILE_LABEL)) p->ShowWindow(SW_HIDE);
        }
    } else if (m_profiles.m_hWnd) {
        char szDefault[ORB_PROFILE_NAME_BUFFER] = "";
        int n = -1;
        // The default profile is preselected if the combo lists it; otherwise n stays -1 and the
        // first entry is chosen.
        if (SUCCEEDED(hrGetDefaultProfile(szDefault, sizeof szDefault)) && szDefault[0])
            n = m_profiles.FindStringExact(-1, szDefault);
        m_profiles.SetCurSel(n >= 0 ? n : 0);
        // Reads the choice back, so that m_strGenProfileSel agrees with the combo before any
        // UpdateData(TRUE).
        m_profiles.GetWindowText(m_strGenProfileSel);
    }
    return TRUE;
}

BOOL CMailboxNamePage::OnSetActive() {
    if (m_nWizard && GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    return CUserPage::OnSetActive();
}

// Stops the sound first, so that OnWizardNext looks at a finished recording when it tests the data
// size. A FALSE return means a DDV check failed and the user has already been told.
BOOL CMailboxNamePage::Exchange() {
    m_recordedName.Stop();
    return UpdateData(TRUE);
}

void CMailboxNamePage::Focus(int nId) {
    if (CWnd* p = GetDlgItem(nId)) p->SetFocus();
}

// The comparison ignores case, so "Anna" clashes with "anna". FALSE also covers a missing
// connection or an unreadable user list, and callers can't tell these from a free name.
BOOL CMailboxNamePage::NameTaken(const CString& strName) {
    CStringArray users;
    if (!m_pOwnHost || m_pOwnHost->GetAllUsers(&users) != 0) return FALSE;
    for (INT_PTR i = 0; i < users.GetSize(); ++i)
        if (users[i].CompareNoCase(strName) == 0) return TRUE;
    return FALSE;
}

// Asks the host for the extension of one user after another until one matches, so the cost grows
// with the number of users. The match is on text: "012" and "12" are different extensions.
BOOL CMailboxNamePage::ExtensionTaken(const CString& strExt) {
    CStringArray users;
    if (!m_pOwnHost || m_pOwnHost->GetAllUsers(&users) != 0) return FALSE;
    for (INT_PTR i = 0; i < users.GetSize(); ++i) {
        CString ext;
        if (m_pOwnHost->GetUserProps(users[i], {{RD_EXTENSION, &ext}}) == 0 && ext == strExt) return TRUE;
    }
    return FALSE;
}

// The checks run in a fixed order: fill in blanks, look for a duplicate name, check the
// characters, look for a duplicate extension, then check the password. Blanks come first because
// the later checks work on the values filled in.
LRESULT CMailboxNamePage::OnWizardNext() {
    if (!Exchange()) return WIZ_STAY;
    if (IsGeneral()) {
        // The result is kept in a member because SaveToHost uses it later to decide whether to
        // create the profile or join an existing one.
        m_bNewProfile = TRUE;
        for (int i = 0; i < m_profiles.GetCount(); ++i) {
            CString s;
            m_profiles.GetLBText(i, s);
            if (s.Left(m_strGenProfileSel.GetLength()).CompareNoCase(m_strGenProfileSel) == 0) {
                m_bNewProfile = FALSE;
                break;
            }
        }
    }
    bool bNameFromExtension = false;
    bool bCheckExtension = true;
    // A blank name is taken from the extension. With both blank and "12" proposed, the extension
    // and then the name become "12".
    if (m_strGenName.IsEmpty()) {
        AfxMessageBox(IDS_NAME_FROM_EXTENSION, MB_OK);
        if (m_strGenExtension.IsEmpty()) {
            AfxMessageBox(IDS_NO_EXTENSION, MB_OK);
            m_strGenExtension = m_strProposedExtension;
            // The proposed extension comes from the search in LoadFromHost, so it isn't looked up
            // again.
            bCheckExtension = false;
        }
        m_strGenName = m_strGenExtension;
        bNameFromExtension = true;
        UpdateData(FALSE);
    } else {
        if (NameTaken(m_strGenName)) {
            AfxMessageBox(IDS_NAME_TAKEN, MB_OK);
            Focus(m_ids.nName);
            return WIZ_STAY;
        }
        if (m_strGenExtension.IsEmpty()) {
            AfxMessageBox(IDS_NO_EXTENSION, MB_OK);
            m_strGenExtension = m_strProposedExtension;
            UpdateData(FALSE);
            bCheckExtension = false;
        }
    }
    // The name becomes a file name and a registry key on this computer.
    if (!IsSafeName(m_strGenName, NAME_LIMIT) ||
        (IsGeneral() && m_bNewProfile && !IsSafeName(m_strGenProfileSel, PROFILE_LIMIT))) {
        AfxMessageBox(IDS_BAD_NAME, MB_OK);
        Focus(m_ids.nName);
        return WIZ_STAY;
    }
    if (bCheckExtension && ExtensionTaken(m_strGenExtension)) {
        AfxMessageBox(IDS_EXTENSION_TAKEN, MB_OK);
        m_strGenExtension = m_strProposedExtension;
        // On the voice-on-demand page a name derived from the extension goes back with it: if both
        // were "5", which is taken, and "7" was proposed, both become "7".
        if (bNameFromExtension && m_ids.lMailboxType == MAILBOX_VOICE_ON_DEMAND) m_strGenName = m_strProposedExtension;
        UpdateData(FALSE);
        Focus(m_ids.nExtension);
        return WIZ_STAY;
    }
    // SpanIncluding returns the leading run of digits, which equals the whole text only if there
    // is nothing else: "12a4" yields "12" and is refused. An empty password passes.
    if (m_strPassword.SpanIncluding("0123456789") != m_strPassword) {
        AfxMessageBox(IDS_PASSWORD_DIGITS, MB_OK);
        return WIZ_STAY;
    }
    if (m_strPassword != m_strConfirm) {
        AfxMessageBox(IDS_PASSWORD_MISMATCH, MB_OK);
        return WIZ_STAY;
    }
    // A missing recording is only pointed out; the wizard still moves on.
    if (m_recordedName.GetDataSize() == 0) AfxMessageBox(IDS_NO_RECORDED_NAME, MB_OK);
    // The general page continues with its neighbour, while the on-demand pages jump to the page
    // with template id 731.
    return IsGeneral() ? WIZ_NEIGHBOUR : 731;
}

LRESULT CMailboxNamePage::OnWizardBack() { return 706; }

BOOL CMailboxNamePage::OnKillActive() {
    if (!Exchange()) return FALSE;
    // The extension is checked here only in the properties sheet, since the wizard does it in
    // OnWizardNext. Returning FALSE keeps the page active, with the proposed extension back in its
    // edit.
    if (!m_nWizard) {
        if (m_strGenExtension.IsEmpty()) {
            AfxMessageBox(IDS_NO_EXTENSION, MB_OK);
            m_strGenExtension = m_strProposedExtension;
            UpdateData(FALSE);
            return FALSE;
        }
        if (m_strGenExtension != m_strLoadedExtension && ExtensionTaken(m_strGenExtension)) {
            AfxMessageBox(IDS_EXTENSION_TAKEN, MB_OK);
            m_strGenExtension = m_strProposedExtension;
            UpdateData(FALSE);
            Focus(m_ids.nExtension);
            return FALSE;
        }
    }
    if (m_strPassword != m_strConfirm) {
        AfxMessageBox(IDS_PASSWORD_MISMATCH, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    return CUserPage::OnKillActive();
}

// An empty strUser asks for a new mailbox, and strUser receives its name once the host has added
// it. FALSE is returned only while no mailbox exists; from AddUser on the result is TRUE even if a
// later write fails, and the user gets a message or a report instead.
BOOL CMailboxNamePage::SaveToHost(CHost* pHost, CString& strUser) {
    CString strPassword;
    // The hash is made before anything is created, so a failure here leaves no half-made mailbox
    // behind.
    if (!PasswordToStore(strPassword)) {
        AfxMessageBox(IDS_USER_WRITE_FAILED, MB_OK);
        return strUser.IsEmpty() ? FALSE : TRUE;
    }
    const CString name = strUser.IsEmpty() ? m_strGenName : strUser;
    if (strUser.IsEmpty()) {
        if (!IsSafeName(name, NAME_LIMIT)) {
            AfxMessageBox(IDS_BAD_NAME, MB_OK);
            return FALSE;
        }
        LONG lDigits = 1;
        if (pHost->GetSystemProps({{RD_SYS_EXTENSION_DIGITS, &lDigits}}) != 0) lDigits = 1;
        // The system's digit count only ever grows here. With a count of 2, extension "120" raises
        // it to 3, and then the extension of each user that can be read is written again
        // unchanged. If the count can't be read, 1 is assumed.
        if (m_strGenExtension.GetLength() > lDigits) {
            pHost->SetSystemProps({{RD_SYS_EXTENSION_DIGITS, static_cast<LONG>(m_strGenExtension.GetLength())}});
            CStringArray users;
            pHost->GetAllUsers(&users);
            for (INT_PTR i = 0; i < users.GetSize(); ++i) {
                CString ext;
                if (pHost->GetUserProps(users[i], {{RD_EXTENSION, &ext}}) == 0)
                    pHost->SetUserProps(users[i], {{RD_EXTENSION, ext}});
            }
        }
        if (pHost->AddUser(name) != 0) {
            AfxMessageBox(IDS_ADD_USER_FAILED, MB_OK);
            return FALSE;
        }
        if (IsGeneral()) {
            const CString& P = m_strGenProfileSel;
            bool ok = true;
            if (m_bNewProfile) {
                if (!IsSafeName(P, PROFILE_LIMIT)) {
                    ReportError(__FILE__, __LINE__, "AddNewProfile", static_cast<DWORD>(E_INVALIDARG));
                    ok = false;
                } else {
                    CString dir = GetWindowsDirectory();
                    // The store and address-book files are named after the mailbox, not the
                    // profile: "anna" gives anna.pst and anna.pab in the Windows directory.
                    HRESULT hr = AddNewProfile(P, MakePath(dir, name + ".pst"), MakePath(dir, name + ".pab"));
                    if (FAILED(hr)) {
                        ReportError(__FILE__, __LINE__, "AddNewProfile", static_cast<DWORD>(hr));
                        ok = false;
                    } else {
                        // The group keeps the password's stored form, never the digits.
                        HrAddGroup(P);
                        // The group has to exist before a user can join it, and the user has to be
                        // in it before becoming its default.
                        HrAddGroupUser(P, name, strPassword);
                        HrSetGroupDefault(P, name);
                        hrAddOrbService(P, name, "");
                    }
                }
            } else if (P.CompareNoCase(kNone) != 0 && IsSafeName(P, PROFILE_LIMIT)) {
                // An existing profile only gains a user and the service; its group is not created
                // again and its default stays as it was.
                HrAddGroupUser(P, name, strPassword);
                hrAddOrbService(P, name, "");
            }
            if (ok) {
                // RD_PROFILE is written only here. The common write at the end leaves it out, so
                // editing a mailbox never changes its profile.
                DWORD dw = pHost->SetUserProps(name, {{RD_TYPEOF_MAILBOX, static_cast<LONG>(m_lMailboxType)},
                                                      {RD_PROFILE, P},
                                                      {RD_EXTENSION, m_strGenExtension}});
                if (dw != 0) {
                    ReportError(__FILE__, __LINE__, "SetUserProps", dw);
                    ok = false;
                }
            }
            if (!ok) {
                // The mailbox is already on the host at this point, so its name is handed back
                // although the profile step failed.
                strUser = name;
                return TRUE;
            }
        } else {
            pHost->SetUserProps(name, {{RD_TYPEOF_MAILBOX, static_cast<LONG>(m_lMailboxType)}, {RD_EXTENSION, m_strGenExtension}});
        }
        strUser = name;
    }
    // New and existing mailboxes meet here; this is the one write that carries the password and
    // the recorded name.
    DWORD dw = pHost->SetUserProps(name, {{RD_TYPEOF_MAILBOX, static_cast<LONG>(m_lMailboxType)},
                                          {RD_PASSWORD, strPassword},
                                          {RD_RECORDED_NAME, static_cast<IBin*>(&m_recordedName)},
                                          {RD_EXTENSION, m_strGenExtension}});
    if (dw != 0) AfxMessageBox(IDS_USER_WRITE_FAILED, MB_OK);
    return TRUE;
}

// Each kIds is a static member and so outlives every page, which the reference m_ids depends on.
CGeneralPage::CGeneralPage(int bWizard) : CMailboxNamePage(kIds, bWizard) {}
CFODPage::CFODPage(int bWizard) : CMailboxNamePage(kIds, bWizard) {}
CVODPage::CVODPage(int bWizard) : CMailboxNamePage(kIds, bWizard) {}

// Pages are allocated with new; a kind not listed gives null, which the caller has to expect.
CUserPage* MakeUserPage(EUserPage ePage, int nWizard) {
    switch (ePage) {
    case USER_PAGE_GENERAL: return new CGeneralPage(nWizard);
    case USER_PAGE_FOD: return new CFODPage(nWizard);
    case USER_PAGE_VOD: return new CVODPage(nWizard);
    case USER_PAGE_GREETINGS: return new CGreetPage(nWizard);
    case USER_PAGE_INFORMATION: return new CInformationPage(nWizard);
    case USER_PAGE_MSG_OPTIONS: return new CMsgOptPage(nWizard);
    case USER_PAGE_NOTIFICATION: return new CWizNotifPage(nWizard);
    default: return nullptr;
    }
}

// Registers the factory so that code which knows only CUserPage can create these pages; call it
// before the first page is requested.
void InstallUserPages() { SetUserPageFactory(&MakeUserPage); }
