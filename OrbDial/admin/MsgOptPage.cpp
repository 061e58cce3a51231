// The message-options page and the cover field dialog.
#include "MsgOptPage.h"

#include "AdminIds.h"
#include "SetWizPage.h"

#include <Host.h>
#include <LinkTypes.h>
#include <Util.h>

#include <afxfile.h>

#include <algorithm>

namespace {
// Edits the cover-page settings of a mailbox: an index, a cover file, four texts that may contain
// macros, and two switches. CMsgOptPage loads them from the host or from resource defaults, and
// writes them back only if the mailbox is new or something was modified. The texts are edited in
// CCoverFieldsDlg, which works on copies that return to the page on OK. The global mailbox type
// decides whether the switches are shown, exchanged and saved, so those three places must agree.
const char kGeneric[] = "generic";
// The option texts are bounded where they enter, as their edits are.
enum { TEXT_LIMIT = 40, TEXT_4_LIMIT = 256, COVER_LIMIT = 256 };
}  // namespace

// Runs parallel to kDescriptions, and the list row is used as the index into it. The list box must
// therefore keep the order of insertion; a sorted one would insert the wrong macro.
const char* const CCoverFieldsDlg::kMacros[FIELD_COUNT] = {"<<sn>>", "<<sf>>", "<<sp>>", "<<sc>>", "<<si>>",
                                                           "<<st>>", "<<rn>>", "<<rf>>", "<<cd>>", "<<ct>>",
                                                           "<<pc>>", "<<pt>>", "<<fr>>", "<<pr>>", "<<sj>>"};
// The ids have gaps, so they can't be computed from the first: "<<sc>>" goes with 20017 but the
// next macro, "<<si>>", with 20019.
const UINT CCoverFieldsDlg::kDescriptions[FIELD_COUNT] = {20014, 20015, 20016, 20017, 20019, 20020, 20021, 20022,
                                                          20025, 20026, 20027, 20028, 20029, 20030, 20031};

BEGIN_MESSAGE_MAP(CCoverFieldsDlg, CDialog)
    ON_EN_KILLFOCUS(CCoverFieldsDlg::IDC_TEXT_1, OnEditKillFocus1)
    ON_EN_KILLFOCUS(CCoverFieldsDlg::IDC_TEXT_2, OnEditKillFocus2)
    ON_EN_KILLFOCUS(CCoverFieldsDlg::IDC_TEXT_3, OnEditKillFocus3)
    ON_EN_KILLFOCUS(CCoverFieldsDlg::IDC_TEXT_4, OnEditKillFocus4)
    ON_BN_CLICKED(CCoverFieldsDlg::IDC_INSERT, OnInsert)
    ON_LBN_DBLCLK(CCoverFieldsDlg::IDC_FIELDS, OnInsert)
    ON_BN_CLICKED(CCoverFieldsDlg::IDC_DEFAULTS, OnDefaults)
    ON_BN_CLICKED(CCoverFieldsDlg::IDC_UNUSED, OnUnused)
END_MESSAGE_MAP()

CCoverFieldsDlg::CCoverFieldsDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

// OnInsert applies the same limits, so text built from macros can't fail here merely because of an
// insertion.
void CCoverFieldsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_TEXT_1, m_strText1);
    DDV_MaxChars(pDX, m_strText1, TEXT_LIMIT);
    DDX_Text(pDX, IDC_TEXT_2, m_strText2);
    DDV_MaxChars(pDX, m_strText2, TEXT_LIMIT);
    DDX_Text(pDX, IDC_TEXT_3, m_strText3);
    DDV_MaxChars(pDX, m_strText3, TEXT_LIMIT);
    DDX_Text(pDX, IDC_TEXT_4, m_strText4);
    DDV_MaxChars(pDX, m_strText4, TEXT_4_LIMIT);
}

BOOL CCoverFieldsDlg::OnInitDialog() {
    // Each row is the macro, a tab and its description from the string table.
    for (int i = 0; i < FIELD_COUNT; ++i) {
        CString desc, item;
        desc.LoadString(kDescriptions[i]);
        item.Format("%s\t%s", kMacros[i], static_cast<const char*>(desc));
        ::SendDlgItemMessage(m_hWnd, IDC_FIELDS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.GetString()));
    }
    ::SendDlgItemMessage(m_hWnd, IDC_FIELDS, LB_SETCURSEL, 1, 0);
    // Gives Insert a target even if no edit has lost the focus yet.
    m_nCurrentEdit = IDC_TEXT_1;
    return CDialog::OnInitDialog();
}

// Clicking Insert or the list takes the focus from the edit, so the edit that lost it last is the
// one the user was working in.
void CCoverFieldsDlg::OnEditKillFocus1() { m_nCurrentEdit = IDC_TEXT_1; }
void CCoverFieldsDlg::OnEditKillFocus2() { m_nCurrentEdit = IDC_TEXT_2; }
void CCoverFieldsDlg::OnEditKillFocus3() { m_nCurrentEdit = IDC_TEXT_3; }
void CCoverFieldsDlg::OnEditKillFocus4() { m_nCurrentEdit = IDC_TEXT_4; }

// Replaces the selection in the remembered edit with the chosen macro. In "Fax from X" with the X
// selected (9 to 10), "<<sn>>" gives "Fax from <<sn>>" and the caret goes to 9 + 6 = 15.
void CCoverFieldsDlg::OnInsert() {
    CWnd* pEdit = GetDlgItem(m_nCurrentEdit);
    if (!pEdit) return;
    int n = static_cast<int>(::SendDlgItemMessage(m_hWnd, IDC_FIELDS, LB_GETCURSEL, 0, 0));
    if (n < 0 || n >= FIELD_COUNT) return;
    DWORD sel = static_cast<DWORD>(pEdit->SendMessage(EM_GETSEL, 0, 0));
    CString text;
    pEdit->GetWindowText(text);
    // EM_GETSEL packs the start into the low word and the end into the high word. Both are clamped
    // to the text, and the end is never less than the start, so Left and Mid stay in range.
    int start = std::min<int>(LOWORD(sel), text.GetLength());
    int end = std::max<int>(start, std::min<int>(HIWORD(sel), text.GetLength()));
    CString macro = kMacros[n];
    // A macro is inserted whole or not at all, since a cut one would no longer be a macro. Six
    // characters added to 34 just fit the limit of 40; added to 35 they make 41 and the edit stays
    // as it was.
    int limit = m_nCurrentEdit == IDC_TEXT_4 ? TEXT_4_LIMIT : TEXT_LIMIT;
    CString result = text.Left(start) + macro + text.Mid(end);
    if (result.GetLength() > limit) return;  // it would not fit the field
    pEdit->SetWindowText(result);
    int caret = start + macro.GetLength();
    // Needed because SetWindowText puts the caret back at the start; a second insertion would
    // otherwise land before the first.
    pEdit->SendMessage(EM_SETSEL, static_cast<WPARAM>(caret), static_cast<LPARAM>(caret));
}

// Changes only the dialog's copies and its edits. The page keeps its own texts until the dialog is
// closed with OK.
void CCoverFieldsDlg::OnDefaults() {
    m_strText1.LoadString(CMsgOptPage::IDS_TEXT_1);
    m_strText2.LoadString(CMsgOptPage::IDS_TEXT_2);
    m_strText3.LoadString(CMsgOptPage::IDS_TEXT_3);
    m_strText4.LoadString(CMsgOptPage::IDS_TEXT_4);
    UpdateData(FALSE);
}

IMPLEMENT_DYNAMIC(CMsgOptPage, CUserPage)

BEGIN_MESSAGE_MAP(CMsgOptPage, CUserPage)
    ON_CBN_SELCHANGE(CMsgOptPage::IDC_INDEX, OnSelChange)
    ON_CBN_SELCHANGE(CMsgOptPage::IDC_COVER, OnSelChange)
    ON_BN_CLICKED(CMsgOptPage::IDC_SWITCH_1, OnSwitch)
    ON_BN_CLICKED(CMsgOptPage::IDC_SWITCH_2, OnSwitch)
    ON_BN_CLICKED(CMsgOptPage::IDC_FIELDS, OnFields)
END_MESSAGE_MAP()

CMsgOptPage::CMsgOptPage(int bWizard) : CUserPage(712, 267, bWizard) {}

void CMsgOptPage::LoadFromHost(CHost* pHost, const char* szUser) {
    // For a new mailbox the defaults come from the string table, and m_bNewUser makes SaveToHost
    // write them even if the user touches nothing.
    if (!szUser) {
        m_bNewUser = TRUE;
        m_lIndex = 1;
        m_strCover = kGeneric;
        m_strText1.LoadString(IDS_TEXT_1);
        m_strText2.LoadString(IDS_TEXT_2);
        m_strText3.LoadString(IDS_TEXT_3);
        m_strText4.LoadString(IDS_TEXT_4);
        m_bSwitch1 = m_bSwitch2 = FALSE;
        return;
    }
    LONG lIndex = m_lIndex, l1 = 0, l2 = 0;
    CString t1, t2, t3, t4, cover;
    DWORD dw = pHost->GetUserProps(szUser, {{RD_COVER_INDEX, &lIndex},
                                            {RD_COVER_PAGE, &cover},
                                            {RD_COVER_TEXT_1, &t1},
                                            {RD_COVER_TEXT_2, &t2},
                                            {RD_COVER_TEXT_3, &t3},
                                            {RD_COVER_TEXT_4, &t4},
                                            {RD_COVER_SWITCH_1, &l1},
                                            {RD_COVER_SWITCH_2, &l2}});
    // The read went into locals, so a failure leaves the page's members as they were.
    if (dw != 0) {
        AfxMessageBox(IDS_READ_FAILED, MB_OK);
        return;
    }
    // A negative index would leave the combo with no selection, so it becomes 0.
    m_lIndex = lIndex < 0 ? 0 : lIndex;
    m_strCover = cover.Left(COVER_LIMIT);
    m_strText1 = t1.Left(TEXT_LIMIT);
    m_strText2 = t2.Left(TEXT_LIMIT);
    m_strText3 = t3.Left(TEXT_LIMIT);
    m_strText4 = t4.Left(TEXT_4_LIMIT);
    m_bSwitch1 = l1 != 0;
    m_bSwitch2 = l2 != 0;
}

BOOL CMsgOptPage::SaveToHost(CHost* pHost, CString& strUser) {
    // An existing mailbox whose options were not touched costs no write.
    if (!m_bModified && !m_bNewUser) return TRUE;
    DWORD dw;
    // The switches are hidden for a fax-on-demand mailbox, so this branch leaves whatever the host
    // holds for them alone.
    if (g_lMailboxType == MAILBOX_FAX_ON_DEMAND)
        dw = pHost->SetUserProps(strUser, {{RD_COVER_INDEX, static_cast<LONG>(m_lIndex)},
                                           {RD_COVER_PAGE, m_strCover},
                                           {RD_COVER_TEXT_1, m_strText1},
                                           {RD_COVER_TEXT_2, m_strText2},
                                           {RD_COVER_TEXT_3, m_strText3},
                                           {RD_COVER_TEXT_4, m_strText4}});
    else
        dw = pHost->SetUserProps(strUser, {{RD_COVER_INDEX, static_cast<LONG>(m_lIndex)},
                                           {RD_COVER_PAGE, m_strCover},
                                           {RD_COVER_TEXT_1, m_strText1},
                                           {RD_COVER_TEXT_2, m_strText2},
                                           {RD_COVER_TEXT_3, m_strText3},
                                           {RD_COVER_TEXT_4, m_strText4},
                                           {RD_COVER_SWITCH_1, static_cast<LONG>(m_bSwitch1 ? 1 : 0)},
                                           {RD_COVER_SWITCH_2, static_cast<LONG>(m_bSwitch2 ? 1 : 0)}});
    // The failure is shown but TRUE is still returned, so it is not passed on to the caller.
    if (dw != 0) AfxMessageBox(IDS_USER_WRITE_FAILED, MB_OK);
    return TRUE;
}

void CMsgOptPage::DoDataExchange(CDataExchange* pDX) {
    CUserPage::DoDataExchange(pDX);
    // DDX_CBIndex needs an int reference and m_lIndex is a long, so the value passes through a
    // local in both directions.
    int n = static_cast<int>(m_lIndex);
    DDX_CBIndex(pDX, IDC_INDEX, n);
    m_lIndex = n;
    DDX_CBString(pDX, IDC_COVER, m_strCover);
    if (g_lMailboxType != MAILBOX_FAX_ON_DEMAND) {
        DDX_Check(pDX, IDC_SWITCH_1, m_bSwitch1);
        DDX_Check(pDX, IDC_SWITCH_2, m_bSwitch2);
    }
}

BOOL CMsgOptPage::OnInitDialog() {
    if (m_nWizard) m_picture.SubclassDlgItem(130, this);
    // Sends to the control by id because the combo has no member object. The rows are added before
    // the base OnInitDialog so that they are there when the exchange selects m_strCover by its
    // text.
    auto add = [this](const CString& s) {
        ::SendDlgItemMessage(m_hWnd, IDC_COVER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.GetString()));
    };
    {
        CString generic;
        generic.LoadString(IDS_GENERIC);
        add(generic);
        CString folder = GetModuleFileName();
        int slash = folder.ReverseFind('/');
        folder = slash >= 0 ? folder.Left(slash) : CString(".");
        CFileFind find;
        BOOL more = find.FindFile(MakePath(folder, "Cover/*.rtf"));
        while (more) {
            // FindNextFile must come before GetFileName, and it returns zero on the last match
            // while that file's name is still valid. Testing the result only at the top of the
            // loop keeps the last cover.
            more = find.FindNextFile();
            CString name = find.GetFileName();
            // Drops the four characters of ".rtf", so "Invoice.rtf" is listed as "Invoice"; a file
            // named just ".rtf" is left out.
            if (name.GetLength() > 4) add(name.Left(name.GetLength() - 4));
        }
    }
    if (m_strCover.IsEmpty()) {
        m_strCover = kGeneric;
        // Marked as modified so that the substituted cover reaches the host even if the user
        // changes nothing.
        m_bModified = TRUE;
    }
    return CUserPage::OnInitDialog();
}

BOOL CMsgOptPage::OnSetActive() {
    if (m_nWizard && GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    // Evaluated at each activation, not once at creation, because the mailbox type is a global
    // that can change while the page exists.
    const BOOL bSwitches = g_lMailboxType != MAILBOX_FAX_ON_DEMAND;
    for (int id : {int(IDC_SWITCH_LABEL_1), int(IDC_SWITCH_LABEL_2), int(IDC_SWITCH_1), int(IDC_SWITCH_2)})
        if (CWnd* p = GetDlgItem(id)) {
            p->ShowWindow(bSwitches ? SW_SHOW : SW_HIDE);
            // Disabled as well as hidden, so that the keyboard can't reach a switch that isn't
            // shown.
            p->EnableWindow(bSwitches);
        }
    return CUserPage::OnSetActive();
}

// The results are page template ids; the fax-on-demand path continues at a different page from the
// other kinds.
LRESULT CMsgOptPage::OnWizardNext() { return g_lMailboxType == MAILBOX_FAX_ON_DEMAND ? 710 : 714; }

// Only records that there is something to save; the selection itself is read by the next
// UpdateData(TRUE).
void CMsgOptPage::OnSelChange() { m_bModified = TRUE; }

void CMsgOptPage::OnSwitch() {
    m_bModified = TRUE;
    UpdateData(TRUE);
}

// The dialog gets copies of the texts, so Cancel leaves the page untouched. OK marks the page as
// modified even if the texts came back the same.
void CMsgOptPage::OnFields() {
    CCoverFieldsDlg dlg(this);
    dlg.m_strText1 = m_strText1;
    dlg.m_strText2 = m_strText2;
    dlg.m_strText3 = m_strText3;
    dlg.m_strText4 = m_strText4;
    if (RunFieldsDialog(dlg) != IDOK) return;
    m_strText1 = dlg.m_strText1;
    m_strText2 = dlg.m_strText2;
    m_strText3 = dlg.m_strText3;
    m_strText4 = dlg.m_strText4;
    m_bModified = TRUE;
}
