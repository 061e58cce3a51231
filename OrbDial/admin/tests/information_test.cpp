// The information page against the host: the fax id's defaults for a new
// user, the fax number copied into an empty fax id, a page left unchanged
// that writes nothing, the fax mailbox's label and the wizard's way.
#include "admin_test_util.h"

#include <InformationPage.h>
#include <SetWizPage.h>
#include <Util.h>

namespace {

using admintest::PageTest;
using P = CInformationPage;

// Makes OnWizardNext callable, so the way can be checked without pages to go to.
class TestInfoPage : public CInformationPage {
public:
    using CInformationPage::CInformationPage;
    using CInformationPage::OnWizardNext;
};

class InformationTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartHostWithUser("ann"));
    }
    CString Prop(ULONG tag) {
        // A start value that no test expects, so a property left untouched cannot pass for an
        // empty one.
        CString s = "(unread)";
        m_pHost->GetUserProps("ann", {{tag, &s}});
        return s;
    }
    // The page's window exists only while the sheet runs, so whatever needs its controls belongs
    // in the script. The page's members remain after the Cancel.
    void Show(TestInfoPage& page, bool wizard, const std::function<void(HWND)>& script) {
        RunSheet({&page}, [&](HWND sheet) {
            script(page.m_hWnd);
            Press(sheet, PSBTN_CANCEL);
        }, wizard);
    }
};

// A new user's fax id: the fax number, else the callback number, else the name.
TEST_F(InformationTest, ANewUsersFaxIdFallsBackInOrder) {
    struct Case {
        const char *fax, *callback, *faxId, *expected;
    };
    // Each row adds one source that outranks the earlier ones; in the last, the fax id that was
    // given wins over the fax number.
    const Case cases[] = {
        {"", "", "", "ann"},
        {"", "555 0100", "", "555 0100"},
        {"+1 555 0199", "555 0100", "", "+1 555 0199"},
        {"+1 555 0199", "", "ANN-FAX", "ANN-FAX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TestInfoPage page(TRUE);
        page.LoadFromHost(m_pHost, nullptr);
        // No window is shown here: SaveToHost works from the members, so setting them is enough.
        page.m_strString23 = c.fax;
        page.m_strCallback = c.callback;
        page.m_strFaxId = c.faxId;
        CString user = "ann";
        ASSERT_TRUE(page.SaveToHost(m_pHost, user));
        EXPECT_EQ(Prop(RD_FAX_ID), c.expected);
        // Lending its number to the fax id leaves the callback number itself as it was.
        EXPECT_EQ(Prop(RD_CALLBACK_NUMBER), c.callback);
    }
}

TEST_F(InformationTest, TheFaxNumberFillsAnEmptyFaxIdAndAnUnchangedPageWritesNothing) {
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_DIRECTORY_NAME, "Ann Smith"}, {RD_FAX_ID, ""}}));
    TestInfoPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    Show(page, false, [&](HWND w) {
        EXPECT_EQ(Text(w, P::IDC_DIRECTORY_NAME), "Ann Smith");
        // Filling the controls on opening must not count as an edit, or the save below would
        // write.
        EXPECT_FALSE(page.m_bModified);
    });
    // Left unchanged: nothing is written, so a value set meanwhile stays.
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_DIRECTORY_NAME, "Ann Jones"}}));
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(Prop(RD_DIRECTORY_NAME), "Ann Jones");

    // A fresh page, because the first one still holds the old name and would write it once
    // modified.
    TestInfoPage edited(FALSE);
    edited.LoadFromHost(m_pHost, "ann");
    Show(edited, false, [&](HWND w) {
        SetDlgItemText(w, P::IDC_STRING_23, "+1 555 0199");
        // The number is copied when its edit loses the focus, which setting the text alone does
        // not bring about.
        MoveFocus(w, P::IDC_STRING_23, P::IDC_STRING_25);
        EXPECT_EQ(Text(w, P::IDC_FAX_ID), "+1 555 0199");
        // A fax id already there is kept.
        SetDlgItemText(w, P::IDC_FAX_ID, "ANN");
        SetDlgItemText(w, P::IDC_STRING_23, "+1 555 0111");
        MoveFocus(w, P::IDC_STRING_23, P::IDC_STRING_25);
        EXPECT_EQ(Text(w, P::IDC_FAX_ID), "ANN");
        EXPECT_TRUE(edited.m_bModified);
        // The Cancel that follows does not store the controls, so they are taken into the members
        // here for SaveToHost.
        edited.UpdateData(TRUE);
    });
    ASSERT_TRUE(edited.SaveToHost(m_pHost, user));
    EXPECT_EQ(Prop(RD_FAX_ID), "ANN");
    EXPECT_EQ(Prop(RD_INFO_STRING_23), "+1 555 0111");
    EXPECT_EQ(Prop(RD_DIRECTORY_NAME), "Ann Jones");
}

TEST_F(InformationTest, TheFaxMailboxLabelAndTheWizardsWay) {
    // Upper case on purpose: the label must match user "ann" whatever the case.
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_FAX_MAILBOX, "ANN"}}));
    TestInfoPage page(TRUE);
    page.LoadFromHost(m_pHost, "ann");
    CString is, isnt;
    is.LoadString(P::IDS_IS_FAX_MAILBOX);
    isnt.LoadString(P::IDS_NOT_FAX_MAILBOX);
    Show(page, true, [&](HWND w) {
        // The label is compared only on system type 0, the wizard's way on every type.
        if (GetSystemType() == 0) EXPECT_EQ(Text(w, P::IDC_FAX_MAILBOX_LABEL), is);
        g_lMailboxType = MAILBOX_FAX_ON_DEMAND;
        // 712 is the wizard template of the message options page.
        EXPECT_EQ(page.OnWizardNext(), 712);
        g_lMailboxType = MAILBOX_MESSAGES;
        EXPECT_EQ(page.OnWizardNext(), WIZ_NEIGHBOUR);
    });
    TestInfoPage fresh(TRUE);
    fresh.LoadFromHost(m_pHost, nullptr);
    // A new user has no name yet to match the fax mailbox, so the other label is shown.
    Show(fresh, true, [&](HWND w) { EXPECT_EQ(Text(w, P::IDC_FAX_MAILBOX_LABEL), isnt); });
}

}  // namespace
