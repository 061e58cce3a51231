// The message-options page against the host and its cover field dialog:
// a new user's defaults, the fax-on-demand mailbox's switches that are
// neither shown nor written, an unchanged page that writes nothing, the
// wizard's way, and inserting field macros into the option texts.
#include "admin_test_util.h"

#include <MsgOptPage.h>
#include <SetWizPage.h>

namespace {

using admintest::PageTest;
using afx::test::ModalContext;
using D = CCoverFieldsDlg;
using P = CMsgOptPage;

// The inherited constructors pass the TRUE or FALSE argument through, and republishing
// OnWizardNext lets a test call it directly and compare the page number it returns, without a
// second page to move to.
class TestOptPage : public CMsgOptPage {
public:
    using CMsgOptPage::CMsgOptPage;
    using CMsgOptPage::OnWizardNext;
};

CString Str(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

class MsgOptTest : public PageTest {
protected:
    // The mailbox kind is a global that both page tests change, so it is set here before each
    // test; otherwise a fax-on-demand value left by one test would carry over into the next.
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartHostWithUser("ann"));
        g_lMailboxType = MAILBOX_MESSAGES;
    }
    CString Prop(ULONG tag) {
        // The result of the read is not checked, so the preset text is what gives a failed read
        // away: it equals none of the expected values. Long does the same with -7.
        CString s = "(unread)";
        m_pHost->GetUserProps("ann", {{tag, &s}});
        return s;
    }
    LONG Long(ULONG tag) {
        LONG l = -7;
        m_pHost->GetUserProps("ann", {{tag, &l}});
        return l;
    }
    // The script runs while the page's controls exist, and Cancel then closes the sheet. Saving is
    // left to the test, which calls SaveToHost on the page object afterwards.
    void Show(TestOptPage& page, bool wizard, const std::function<void(HWND)>& script) {
        RunSheet({&page}, [&](HWND sheet) {
            script(page.m_hWnd);
            Press(sheet, PSBTN_CANCEL);
        }, wizard);
    }
};

TEST_F(MsgOptTest, ANewUserGetsTheDefaultsAndTheWizardGoesByTheKind) {
    TestOptPage page(TRUE);
    page.LoadFromHost(m_pHost, nullptr);
    Show(page, true, [&](HWND w) {
        EXPECT_EQ(Text(w, P::IDC_COVER), "generic");
        EXPECT_EQ(SendDlgItemMessage(w, P::IDC_INDEX, CB_GETCURSEL, 0, 0), 1);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, P::IDC_SWITCH_1)));
        EXPECT_EQ(page.OnWizardNext(), 714);
        // The kind is read at the time of the call: the same page answers 714 for a messages
        // mailbox and 710 once the global says fax on demand. It is set back before the save
        // below, which expects the switches to be written.
        g_lMailboxType = MAILBOX_FAX_ON_DEMAND;
        EXPECT_EQ(page.OnWizardNext(), 710);
        g_lMailboxType = MAILBOX_MESSAGES;
        CheckDlgButton(w, P::IDC_SWITCH_2, BST_CHECKED);
        // CheckDlgButton changes the button without sending BN_CLICKED, so the notification is
        // sent by hand, as a real click would do.
        SendMessage(w, WM_COMMAND, MAKEWPARAM(P::IDC_SWITCH_2, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, P::IDC_SWITCH_2)));
    });
    CString user = "ann";
    // The sheet is already cancelled, so the saved values come from what the page object holds,
    // including the switch checked in the script.
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(Long(RD_COVER_INDEX), 1);
    EXPECT_EQ(Prop(RD_COVER_PAGE), "generic");
    EXPECT_EQ(Prop(RD_COVER_TEXT_1), Str(P::IDS_TEXT_1));
    EXPECT_EQ(Prop(RD_COVER_TEXT_2), Str(P::IDS_TEXT_2));
    EXPECT_EQ(Prop(RD_COVER_TEXT_3), Str(P::IDS_TEXT_3));
    EXPECT_EQ(Prop(RD_COVER_TEXT_4), Str(P::IDS_TEXT_4));
    EXPECT_EQ(Long(RD_COVER_SWITCH_1), 0);
    EXPECT_EQ(Long(RD_COVER_SWITCH_2), 1);
}

TEST_F(MsgOptTest, AFaxOnDemandMailboxKeepsItsSwitchesAndAnUnchangedPageWritesNothing) {
    // Both switches start at 1, so that a write of 0 by the page would show.
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_COVER_INDEX, 2},
                                                {RD_COVER_PAGE, "generic"},
                                                {RD_COVER_SWITCH_1, 1},
                                                {RD_COVER_SWITCH_2, 1}}));
    g_lMailboxType = MAILBOX_FAX_ON_DEMAND;
    TestOptPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    Show(page, false, [&](HWND w) {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, P::IDC_SWITCH_1)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, P::IDC_SWITCH_LABEL_2)));
        EXPECT_EQ(SendDlgItemMessage(w, P::IDC_INDEX, CB_GETCURSEL, 0, 0), 2);
    });
    EXPECT_FALSE(page.m_bModified);
    // The host's index is changed behind the page, which loaded 2. A save that wrote anything
    // would bring the 2 back; a 0 afterwards proves that it wrote nothing.
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_COVER_INDEX, 0}}));
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(Long(RD_COVER_INDEX), 0);  // nothing written

    // Changed: the six values go, the switches stay as stored.
    page.m_bModified = TRUE;
    // These values differ from the stored ones on purpose: the index must go from 0 to 1, while
    // the FALSE switches must not replace the stored 1s.
    page.m_bSwitch1 = page.m_bSwitch2 = FALSE;
    page.m_lIndex = 1;
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(Long(RD_COVER_INDEX), 1);
    EXPECT_EQ(Long(RD_COVER_SWITCH_1), 1);
    EXPECT_EQ(Long(RD_COVER_SWITCH_2), 1);
}

TEST_F(MsgOptTest, TheCoverFieldDialogInsertsMacrosAndResetsTheTexts) {
    CCoverFieldsDlg dlg;
    // Five characters, so the caret set to 5 below stands at the end of the text and the macro is
    // appended.
    dlg.m_strText1 = "Dear ";
    dlg.m_strText4 = "x";
    // The script has to be registered before DoModal, which returns only when the script has
    // pressed a closing button.
    afx::test::OnModal({D::IDD, 0, ""}, [&](ModalContext& ctx) {
        EXPECT_EQ(SendMessage(ctx.Item(D::IDC_FIELDS), LB_GETCOUNT, 0, 0), D::FIELD_COUNT);
        EXPECT_EQ(SendMessage(ctx.Item(D::IDC_FIELDS), LB_GETCURSEL, 0, 0), 1);
        // No edit visited yet: the macro goes into the first, at its caret.
        SendMessage(ctx.Item(D::IDC_TEXT_1), EM_SETSEL, 5, 5);
        ctx.Press(D::IDC_INSERT);
        EXPECT_EQ(ctx.Text(D::IDC_TEXT_1), "Dear <<sf>>");
        // The edit left last takes the next one, replacing its selection.
        MoveFocus(ctx.hwnd, D::IDC_TEXT_2, D::IDC_TEXT_3);
        ctx.SetText(D::IDC_TEXT_2, "x");
        SendMessage(ctx.Item(D::IDC_TEXT_2), EM_SETSEL, 0, 1);
        // LB_SETCURSEL sends no selection notification to the dialog, so Insert has to take the
        // field from the list's current selection.
        SendMessage(ctx.Item(D::IDC_FIELDS), LB_SETCURSEL, 14, 0);
        ctx.Press(D::IDC_INSERT);
        EXPECT_EQ(ctx.Text(D::IDC_TEXT_2), "<<sj>>");
        ctx.Press(IDOK);
        return true;
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strText1, "Dear <<sf>>");
    EXPECT_EQ(dlg.m_strText2, "<<sj>>");
    EXPECT_EQ(dlg.m_strText4, "x");

    CCoverFieldsDlg reset;
    reset.m_strText2 = "old";
    afx::test::OnModal({D::IDD, 0, ""}, [&](ModalContext& ctx) {
        // Only the second text was preset. The defaults must replace that "old" and also fill the
        // texts that were empty, as the checks of texts 1 and 4 after OK show.
        ctx.Press(D::IDC_DEFAULTS);
        EXPECT_EQ(ctx.Text(D::IDC_TEXT_2), Str(P::IDS_TEXT_2));
        ctx.Press(IDOK);
        return true;
    });
    ASSERT_EQ(reset.DoModal(), IDOK);
    EXPECT_EQ(reset.m_strText1, Str(P::IDS_TEXT_1));
    EXPECT_EQ(reset.m_strText4, Str(P::IDS_TEXT_4));
}

}  // namespace
