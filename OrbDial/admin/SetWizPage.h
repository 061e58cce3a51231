// The base of every page that describes one user's mailbox: a property page
// built on one of two templates, the wizard form (7xx, with the side
// picture in control 130) or the sheet form (2xx, 6xx). Also the kind of
// mailbox that the open wizard or properties sheet works on.
#pragma once

#include <afxdlgs.h>

// Kinds of mailbox (the user property RD_TYPEOF_MAILBOX).
#define MAILBOX_MESSAGES 1L
#define MAILBOX_VOICE_ON_DEMAND 2L
#define MAILBOX_FAX_ON_DEMAND 3L

// The kind of mailbox being edited: written by the wizard's mailbox page
// when it is left with Next and by the user-properties sheet before it is
// shown; read by the pages that choose their neighbours by it.
extern long g_lMailboxType;

class CSetWizPage : public CPropertyPage {
    DECLARE_DYNAMIC(CSetWizPage)
public:
    explicit CSetWizPage(UINT nIDTemplate);
    ~CSetWizPage() override = default;

protected:
    BOOL OnInitDialog() override;
};

// The wizard's navigation answers besides a template id.
#define WIZ_NEIGHBOUR 0
#define WIZ_STAY (-1)
