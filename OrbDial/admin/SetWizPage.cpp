// The page base of the mailbox pages.
#include "SetWizPage.h"

// No kind until a sheet sets one.
long g_lMailboxType = 0;

IMPLEMENT_DYNAMIC(CSetWizPage, CPropertyPage)

CSetWizPage::CSetWizPage(UINT nIDTemplate) : CPropertyPage(nIDTemplate, 0) {}

BOOL CSetWizPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    return TRUE;
}
