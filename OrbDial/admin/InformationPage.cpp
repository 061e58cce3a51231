// The information page.
#include "InformationPage.h"

#include "AdminIds.h"
#include "SetWizPage.h"

#include <Host.h>
#include <LinkTypes.h>
#include <Util.h>

namespace {
// The host's values are bounded where they enter, as the edits are.
struct Field {
    ULONG tag;
    // A pointer to member, so one loop can reach the same field of whichever page object it runs
    // on.
    CString CInformationPage::*member;
    int nId;
    int nLimit;  // 0: none beyond the host's own
};
// Drives loading, data exchange and edit limits. LoadFromHost pairs row i with v[i] and counts to
// 8, while SaveToHost and the message map list the fields themselves, so a new row needs changes
// in all three.
const Field kFields[] = {
    {RD_INFO_STRING_0A, &CInformationPage::m_strString0A, CInformationPage::IDC_STRING_0A, 0},
    {RD_DIRECTORY_NAME, &CInformationPage::m_strDirectoryName, CInformationPage::IDC_DIRECTORY_NAME, 0},
    {RD_INFO_STRING_20, &CInformationPage::m_strString20, CInformationPage::IDC_STRING_20, 40},
    {RD_INFO_STRING_21, &CInformationPage::m_strString21, CInformationPage::IDC_STRING_21, 40},
    {RD_CALLBACK_NUMBER, &CInformationPage::m_strCallback, CInformationPage::IDC_CALLBACK, 100},
    {RD_INFO_STRING_23, &CInformationPage::m_strString23, CInformationPage::IDC_STRING_23, 100},
    {RD_FAX_ID, &CInformationPage::m_strFaxId, CInformationPage::IDC_FAX_ID, 20},
    {RD_INFO_STRING_25, &CInformationPage::m_strString25, CInformationPage::IDC_STRING_25, 256},
};
}  // namespace

IMPLEMENT_DYNAMIC(CInformationPage, CUserPage)

BEGIN_MESSAGE_MAP(CInformationPage, CUserPage)
    ON_EN_CHANGE(CInformationPage::IDC_STRING_0A, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_DIRECTORY_NAME, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_STRING_20, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_STRING_21, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_CALLBACK, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_STRING_23, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_FAX_ID, OnChange)
    ON_EN_CHANGE(CInformationPage::IDC_STRING_25, OnChange)
    ON_EN_KILLFOCUS(CInformationPage::IDC_STRING_23, OnString23KillFocus)
END_MESSAGE_MAP()

CInformationPage::CInformationPage(int bWizard) : CUserPage(711, 266, bWizard) {}

// A null user means a mailbox still to be created: m_bNewUser then makes SaveToHost write even if
// no edit was touched.
void CInformationPage::LoadFromHost(CHost* pHost, const char* szUser) {
    if (!szUser) {
        m_bNewUser = TRUE;
        m_strLabel.LoadString(IDS_NOT_FAX_MAILBOX);
        return;
    }
    CString v[8];
    DWORD dw = pHost->GetUserProps(szUser, {{kFields[0].tag, &v[0]},
                                            {kFields[1].tag, &v[1]},
                                            {kFields[2].tag, &v[2]},
                                            {kFields[3].tag, &v[3]},
                                            {kFields[4].tag, &v[4]},
                                            {kFields[5].tag, &v[5]},
                                            {kFields[6].tag, &v[6]},
                                            {kFields[7].tag, &v[7]}});
    // On failure the members keep their old values. On success each value is cut to its row's
    // limit: a 25-character fax id is kept as its first 20 characters, while a limit of 0 takes
    // the value whole.
    if (dw != 0) AfxMessageBox(IDS_READ_FAILED, MB_OK);
    else
        for (int i = 0; i < 8; ++i) this->*kFields[i].member = kFields[i].nLimit ? v[i].Left(kFields[i].nLimit) : v[i];
    CString fax;
    // The label is chosen only for system type 0 and after a successful read; otherwise it stays
    // unchanged. The names are compared without regard to case.
    if (GetSystemType() == 0 && pHost->GetSystemProps({{RD_SYS_FAX_MAILBOX, &fax}}) == 0)
        m_strLabel.LoadString(fax.CompareNoCase(szUser) == 0 ? IDS_IS_FAX_MAILBOX : IDS_NOT_FAX_MAILBOX);
}

BOOL CInformationPage::SaveToHost(CHost* pHost, CString& strUser) {
    // Nothing is sent for an existing mailbox whose fields were not edited, and that counts as
    // success.
    if (!m_bModified && !m_bNewUser) return TRUE;
    // An empty fax id takes the first non-empty value of m_strString23, the callback number and
    // the mailbox name. With m_strString23 empty and callback 5550100, the fax id becomes 5550100.
    if (m_strFaxId.IsEmpty())
        m_strFaxId = !m_strString23.IsEmpty() ? m_strString23 : !m_strCallback.IsEmpty() ? m_strCallback : strUser;
    // Needed because the sources above may be longer than a fax id: two of them allow 100
    // characters.
    m_strFaxId = m_strFaxId.Left(20);
    DWORD dw = pHost->SetUserProps(strUser, {{RD_INFO_STRING_0A, m_strString0A},
                                             {RD_DIRECTORY_NAME, m_strDirectoryName},
                                             {RD_INFO_STRING_20, m_strString20},
                                             {RD_INFO_STRING_21, m_strString21},
                                             {RD_CALLBACK_NUMBER, m_strCallback},
                                             {RD_INFO_STRING_23, m_strString23},
                                             {RD_FAX_ID, m_strFaxId},
                                             {RD_INFO_STRING_25, m_strString25}});
    if (dw != 0) AfxMessageBox(IDS_USER_WRITE_FAILED, MB_OK);
    return TRUE;
}

void CInformationPage::DoDataExchange(CDataExchange* pDX) {
    CUserPage::DoDataExchange(pDX);
    for (const Field& f : kFields) {
        DDX_Text(pDX, f.nId, this->*f.member);
        // MFC requires the length check to follow directly the DDX call of the same control, since
        // a failed check puts the focus back on the control exchanged last.
        if (f.nLimit) DDV_MaxChars(pDX, this->*f.member, f.nLimit);
    }
}

BOOL CInformationPage::OnInitDialog() {
    if (m_nWizard) m_picture.SubclassDlgItem(130, this);
    // Filling the edits raises EN_CHANGE at once. The flag makes OnChange ignore it, so that
    // showing the page does not mark it as modified.
    m_bShowing = TRUE;
    BOOL b = CUserPage::OnInitDialog();
    m_bShowing = FALSE;
    // Stops typing at the limit, so the user rarely meets the validation message from
    // DoDataExchange.
    for (const Field& f : kFields)
        if (f.nLimit)
            if (CWnd* p = GetDlgItem(f.nId)) p->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(f.nLimit), 0);
    return b;
}

BOOL CInformationPage::OnSetActive() {
    m_bShowing = TRUE;
    UpdateData(FALSE);
    m_bShowing = FALSE;
    // The label is not in kFields, so UpdateData does not carry it and it is set by hand.
    SetDlgItemText(IDC_FAX_MAILBOX_LABEL, m_strLabel);
    if (m_nWizard && GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    return CUserPage::OnSetActive();
}

void CInformationPage::OnChange() {
    if (!m_bShowing) m_bModified = TRUE;
}

// Offers the text of the field just left as the fax id, but never replaces one already entered.
// The cut to 20 is needed because EM_LIMITTEXT restricts typing, not text set by the program.
// Since m_bShowing is off here, the filled-in id counts as an edit and will be saved.
void CInformationPage::OnString23KillFocus() {
    CString s23, fax;
    GetDlgItemText(IDC_STRING_23, s23);
    GetDlgItemText(IDC_FAX_ID, fax);
    if (fax.IsEmpty()) SetDlgItemText(IDC_FAX_ID, s23.Left(20));
}

// For a fax-on-demand mailbox the wizard jumps to the page with dialog id 712; other kinds get
// WIZ_NEIGHBOUR.
LRESULT CInformationPage::OnWizardNext() { return g_lMailboxType == MAILBOX_FAX_ON_DEMAND ? 712 : WIZ_NEIGHBOUR; }

LRESULT CInformationPage::OnWizardBack() { return WIZ_NEIGHBOUR; }
