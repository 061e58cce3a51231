// The welcome and mailbox-kind pages of the new-user wizard.
#include "WizardPages.h"

#include "AdminIds.h"

#include <DebugTrace.h>

// Each page sets the sheet's Back and Next buttons whenever it becomes active, and the second also
// decides which kind of mailbox the wizard makes. A click on a kind goes through Choose, which
// keeps m_lKind and the check marks in step. Next copies m_lKind into the global g_lMailboxType,
// by which later pages find their way, and answers the page to show; until then the global keeps
// its former value.
IMPLEMENT_DYNAMIC(CWizWelcomePage, CSetWizPage)
IMPLEMENT_DYNAMIC(CMailboxPage, CSetWizPage)

CWizWelcomePage::CWizWelcomePage() : CSetWizPage(IDD) {}
CWizWelcomePage::~CWizWelcomePage() = default;

void CWizWelcomePage::DoDataExchange(CDataExchange* pDX) {
    CSetWizPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WIZ_PICTURE, m_picture);
}

BOOL CWizWelcomePage::OnSetActive() {
    if (CPropertySheet* pSheet = GetSheet()) pSheet->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    return CSetWizPage::OnSetActive();
}

// ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMailboxPage, CSetWizPage)
    ON_BN_CLICKED(IDC_KIND_MESSAGES, OnMessages)
    ON_BN_CLICKED(IDC_KIND_VOICE, OnVoice)
    ON_BN_CLICKED(IDC_KIND_FAX, OnFax)
END_MESSAGE_MAP()

CMailboxPage::CMailboxPage() : CSetWizPage(IDD), m_lKind(MAILBOX_MESSAGES) {}
CMailboxPage::~CMailboxPage() = default;

BOOL CMailboxPage::OnInitDialog() {
    // This page has no DoDataExchange of its own, so the picture is attached here by hand.
    m_picture.SubclassDlgItem(IDC_WIZ_PICTURE, this);
    CSetWizPage::OnInitDialog();
    CheckDlgButton(IDC_KIND_MESSAGES, BST_CHECKED);
    return TRUE;
}

BOOL CMailboxPage::OnSetActive() {
    if (CPropertySheet* pSheet = GetSheet()) pSheet->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    return CSetWizPage::OnSetActive();
}

void CMailboxPage::Choose(long lKind) {
    m_lKind = lKind;
    CheckDlgButton(IDC_KIND_MESSAGES, lKind == MAILBOX_MESSAGES ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_KIND_VOICE, lKind == MAILBOX_VOICE_ON_DEMAND ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_KIND_FAX, lKind == MAILBOX_FAX_ON_DEMAND ? BST_CHECKED : BST_UNCHECKED);
}

void CMailboxPage::OnMessages() { Choose(MAILBOX_MESSAGES); }
void CMailboxPage::OnVoice() { Choose(MAILBOX_VOICE_ON_DEMAND); }
void CMailboxPage::OnFax() { Choose(MAILBOX_FAX_ON_DEMAND); }

// The general page follows for a messages mailbox; the other kinds jump to
// their own first page.
LRESULT CMailboxPage::OnWizardNext() {
    if (!UpdateData(TRUE)) return WIZ_STAY;
    g_lMailboxType = m_lKind;
    DebugTrace("CMailboxPage::OnWizardNext( kind = %ld )", m_lKind);
    // 0 goes on to the next page of the sheet, while a template id jumps there: voice on demand
    // skips the general page and opens 708.
    switch (m_lKind) {
    case MAILBOX_MESSAGES: return WIZ_NEIGHBOUR;
    case MAILBOX_VOICE_ON_DEMAND: return 708;
    case MAILBOX_FAX_ON_DEMAND: return 709;
    default: return WIZ_STAY;
    }
}
