// The notification page against the host: direct dialing and paging
// services from pservice.ini, the number kept for direct dialing while a
// service is chosen, Finish refused without a number or a PIN, what is
// saved (an empty PIN for direct dialing, only the flags for an untouched
// new user), and a stored service the file no longer has.
#include "admin_test_util.h"

#include <NotifPage.h>
#include <SetWizPage.h>

#include <cstdlib>

namespace {

using admintest::PageTest;
using P = CWizNotifPage;

class TestNotifPage : public CWizNotifPage {
public:
    using CWizNotifPage::CWizNotifPage;
    using CWizNotifPage::OnWizardFinish;
    BOOL RunServicesDialog() override { return FALSE; }
};

class NotifTest : public PageTest {
protected:
    std::string file = std::string(getenv("NTX_ROOT")) + "/pservice.ini";
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartHostWithUser("ann"));
        ASSERT_TRUE(WritePagerServices(file.c_str(), {{"Alpha", "555 0100", 1}, {"Beta", "555 0200", 1}}));
    }
    CString Prop(ULONG tag) {
        CString s = "(unread)";
        m_pHost->GetUserProps("ann", {{tag, &s}});
        return s;
    }
    LONG Long(ULONG tag) {
        LONG l = -7;
        m_pHost->GetUserProps("ann", {{tag, &l}});
        return l;
    }
    void Show(TestNotifPage& page, const std::function<void(HWND)>& script) {
        page.m_strFile = file.c_str();
        RunSheet({&page}, [&](HWND sheet) {
            script(page.m_hWnd);
            Press(sheet, PSBTN_CANCEL);
        }, true);
    }
    static void Click(HWND w, int id) {
        SendMessage(GetDlgItem(w, id), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
    }
    static void Choose(HWND w, int n) {
        SendDlgItemMessage(w, P::IDC_SERVICE, CB_SETCURSEL, static_cast<WPARAM>(n), 0);
        SendMessage(w, WM_COMMAND, MAKEWPARAM(P::IDC_SERVICE, CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(GetDlgItem(w, P::IDC_SERVICE)));
        afx::test::PumpUntilIdle();
    }
};

TEST_F(NotifTest, DirectDialingAndServicesAndTheChecksOfFinish) {
    TestNotifPage page(TRUE);
    page.LoadFromHost(m_pHost, nullptr);
    Show(page, [&](HWND w) {
        EXPECT_EQ(SendDlgItemMessage(w, P::IDC_SERVICE, CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(Text(w, P::IDC_SERVICE), "Direct");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, P::IDC_DIAL_NUMBER)));
        Click(w, P::IDC_NOTIFY);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, P::IDC_DIAL_NUMBER)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, P::IDC_PIN)));
        // Direct dialing without a number: Finish refused.
        afx::test::AnswerBoxes(IDOK);
        EXPECT_FALSE(page.OnWizardFinish());
        EXPECT_EQ(BoxIds().back(), static_cast<UINT>(P::IDS_NEED_NUMBER));
        SetDlgItemText(w, P::IDC_DIAL_NUMBER, "555 7777");
        SetDlgItemText(w, P::IDC_PIN, "1234");
        afx::test::PumpUntilIdle();
        // A service: its access number, not editable, and a PIN asked for.
        Choose(w, 2);
        EXPECT_EQ(Text(w, P::IDC_DIAL_NUMBER), "555 0200");
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, P::IDC_PIN)));
        SetDlgItemText(w, P::IDC_PIN, "");
        afx::test::PumpUntilIdle();
        EXPECT_FALSE(page.OnWizardFinish());
        EXPECT_EQ(BoxIds().back(), static_cast<UINT>(P::IDS_NEED_PIN));
        // Back to direct dialing: the number typed for it comes back.
        Choose(w, 0);
        EXPECT_EQ(Text(w, P::IDC_DIAL_NUMBER), "555 7777");
        SetDlgItemText(w, P::IDC_PIN, "999");
        afx::test::PumpUntilIdle();
        Click(w, P::IDC_PER_PERIOD);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, P::IDC_PERIOD)));
        EXPECT_TRUE(page.OnWizardFinish());
    });
    CString user = "ann";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(Long(RD_UN_FLAGS), 1);
    EXPECT_EQ(Prop(RD_UN_PAGER_SERVICE), "Direct");
    EXPECT_EQ(Long(RD_UN_PAGER_PROTOCOL), PAGER_PROTOCOL_DIRECT);
    EXPECT_EQ(Prop(RD_UN_PAGER_DIAL_NUMBER), "555 7777");
    EXPECT_EQ(Prop(RD_UN_PAGER_PIN), "");  // no PIN for direct dialing
    EXPECT_EQ(Long(RD_UN_OPTIONS), NOTIFY_OPTION_PERIOD);
    EXPECT_EQ(Long(RD_UN_TIME_PERIOD), 30);
}

TEST_F(NotifTest, AnUntouchedNewUserGetsOnlyTheFlagsAndAMissingServiceFallsBack) {
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_UN_FLAGS, 1}, {RD_UN_OPTIONS, 2}, {RD_UN_PAGER_PIN, "keep"}}));
    TestNotifPage fresh(TRUE);
    fresh.LoadFromHost(m_pHost, nullptr);
    Show(fresh, [&](HWND) {});
    CString user = "ann";
    ASSERT_TRUE(fresh.SaveToHost(m_pHost, user));
    EXPECT_EQ(Long(RD_UN_FLAGS), 0);
    EXPECT_EQ(Long(RD_UN_OPTIONS), 2);  // nothing else written
    EXPECT_EQ(Prop(RD_UN_PAGER_PIN), "keep");

    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_UN_FLAGS, 1},
                                                {RD_UN_PAGER_SERVICE, "Gone"},
                                                {RD_UN_PAGER_PROTOCOL, 1},
                                                {RD_UN_PAGER_PIN, "42"},
                                                {RD_UN_OPTIONS, 2}}));
    TestNotifPage page(FALSE);
    page.LoadFromHost(m_pHost, "ann");
    EXPECT_EQ(page.m_nOption, 1);
    afx::test::ExpectBox(P::IDS_SERVICE_MISSING, IDOK);
    Show(page, [&](HWND w) {
        EXPECT_EQ(Text(w, P::IDC_SERVICE), "Direct");
        EXPECT_EQ(page.m_lProtocol, PAGER_PROTOCOL_DIRECT);
        // A stored service that the file has: its access number is shown.
        EXPECT_EQ(BoxIds(), std::vector<UINT>{P::IDS_SERVICE_MISSING});
    });
    ASSERT_EQ(0u, m_pHost->SetUserProps("ann", {{RD_UN_PAGER_SERVICE, "Alpha"}}));
    TestNotifPage listed(FALSE);
    listed.LoadFromHost(m_pHost, "ann");
    Show(listed, [&](HWND w) {
        EXPECT_EQ(Text(w, P::IDC_SERVICE), "Alpha");
        EXPECT_EQ(Text(w, P::IDC_DIAL_NUMBER), "555 0100");
        EXPECT_EQ(Text(w, P::IDC_PIN), "42");
    });
}

}  // namespace
