// The user pages' base and factory.
#include "UserPages.h"

// Chooses a user page's wizard or sheet template and keeps the single process-wide page factory,
// null until one is installed; installing another hands back the previous one.
IMPLEMENT_DYNAMIC(CUserPage, CSetWizPage)

namespace {
UserPageFactory g_pfnFactory = nullptr;
}

CUserPage::CUserPage(UINT nWizardTemplate, UINT nSheetTemplate, int nWizard)
    : CSetWizPage(nWizard ? nWizardTemplate : nSheetTemplate), m_nWizard(nWizard) {}

CUserPage::~CUserPage() = default;

UserPageFactory SetUserPageFactory(UserPageFactory pfn) {
    UserPageFactory old = g_pfnFactory;
    g_pfnFactory = pfn;
    return old;
}

UserPageFactory GetUserPageFactory() { return g_pfnFactory; }
