// The mailbox pages against the host and the messaging layer: a new messages
// mailbox with a new MAPI profile, its group and the suite's service, or
// with none; the wizard's checks of name, extension and password; the sheet
// form's own rules; the extension digits; the on-demand pages; and the
// stored password that is never shown.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <MailboxPages.h>
#include <MapiSupport.h>
#include <Password.h>
#include <Util.h>
#include <mapix.h>
#include <ntx_mapi_testing.h>

#include <algorithm>

namespace {

using admintest::PageTest;

// The page with its checks callable from a test.
template <class Base>
class TestPage : public Base {
public:
    using Base::Base;
    using CMailboxNamePage::OnKillActive;
    using CMailboxNamePage::OnWizardNext;
    using CMailboxNamePage::OnWizardBack;
};

class MailboxTest : public PageTest {
protected:
    // The messaging layer as the phone program has it: initialised once.
    static void SetUpTestSuite() { ASSERT_EQ(MAPIInitialize(nullptr), S_OK); }
    static void TearDownTestSuite() { MAPIUninitialize(); }
    void SetUp() override {
        PageTest::SetUp();
        ntx::mapi::testing::DeleteAllProfiles();
        CMailboxNamePage::s_nConnectTries = 1;
        ASSERT_NO_FATAL_FAILURE(StartHost());
        // The host's roots outlive a test: start with no mailboxes.
        CStringArray users;
        m_pHost->GetAllUsers(&users);  // 2 when there is none
        for (INT_PTR i = 0; i < users.GetSize(); ++i) ASSERT_EQ(0u, m_pHost->DeleteUser(users[i]));
        ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_EXTENSION_DIGITS, 1}}));
    }
    void AddUser(const char* name, const char* ext, LONG kind = MAILBOX_MESSAGES) {
        ASSERT_EQ(0u, m_pHost->AddUser(name));
        ASSERT_EQ(0u, m_pHost->SetUserProps(name, {{RD_TYPEOF_MAILBOX, kind}, {RD_EXTENSION, ext}}));
    }
    CString Prop(const char* user, ULONG tag) {
        CString s = "(unread)";
        EXPECT_EQ(0u, m_pHost->GetUserProps(user, {{tag, &s}}));
        return s;
    }
    std::vector<std::string> Profiles() {
        CStringArray a;
        hrGetProfiles(&a);
        std::vector<std::string> v;
        for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(static_cast<const char*>(a[i]));
        return v;
    }
    // Runs the page alone in a sheet (wizard form when bWizard) and runs
    // `script` on it once it is up; the sheet is then cancelled.
    void Show(CMailboxNamePage& page, bool bWizard, const std::function<void(HWND)>& script) {
        RunSheet({&page}, [&](HWND sheet) {
            script(page.m_hWnd);
            Press(sheet, PSBTN_CANCEL);
        }, bWizard);
    }
    static void Set(HWND page, int id, const char* text) {
        SetDlgItemText(page, id, text);
        afx::test::PumpUntilIdle();
    }
};

TEST_F(MailboxTest, ANewMailboxWithANewProfileGetsItsStoreGroupAndService) {
    AddUser("bob", "1");
    AddUser("carol", "2");
    TestPage<CGeneralPage> page(TRUE);
    page.LoadFromHost(m_pHost, nullptr);
    EXPECT_EQ(page.m_strGenExtension, "3");
    Show(page, true, [&](HWND w) {
        // The profile box starts with "<none>" (no default profile here).
        EXPECT_EQ(Text(w, 19151), "<none>");
        Set(w, 19115, "alice");
        Set(w, 19116, "1234");
        Set(w, 19096, "1234");
        Set(w, 19151, "Alice mail");
        EXPECT_EQ(Text(w, 19151), "Alice mail");  // a profile name can be typed
        afx::test::AnswerBoxes(IDOK);
        EXPECT_EQ(page.OnWizardNext(), WIZ_NEIGHBOUR);
        // No recorded name: a warning, and on.
        EXPECT_EQ(BoxIds(), std::vector<UINT>{CMailboxNamePage::IDS_NO_RECORDED_NAME});
    });
    EXPECT_TRUE(page.m_bNewProfile);
    CString user;
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(Prop("alice", RD_PROFILE), "Alice mail");
    EXPECT_EQ(Prop("alice", RD_EXTENSION), "3");
    LONG kind = 0;
    ASSERT_EQ(0u, m_pHost->GetUserProps("alice", {{RD_TYPEOF_MAILBOX, &kind}}));
    EXPECT_EQ(kind, MAILBOX_MESSAGES);

    // The password is kept as its stored form, on the host and in the group.
    CString stored = Prop("alice", RD_PASSWORD);
    EXPECT_NE(stored, "1234");
    EXPECT_TRUE(MailboxVerifyPassword(stored, "1234"));
    CStringArray members, texts;
    ASSERT_TRUE(HrGetGroupUsers("Alice mail", members, &texts));
    ASSERT_EQ(members.GetSize(), 1);
    EXPECT_EQ(members[0], "alice");
    EXPECT_NE(texts[0], "1234");
    EXPECT_TRUE(MailboxVerifyPassword(texts[0], "1234"));
    EXPECT_EQ(HrGetGroupDefault("Alice mail"), "alice");

    // The profile, with the suite's service for the mailbox.
    auto profiles = Profiles();
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), "Alice mail"), profiles.end());
    EXPECT_TRUE(hrIsOrbServiceInstalled("Alice mail"));
}

TEST_F(MailboxTest, NoneOrAListedProfileMakesNoNewProfile) {
    ASSERT_TRUE(SUCCEEDED(AddNewProfile("Office", MakePath(GetWindowsDirectory(), "office.pst"),
                                        MakePath(GetWindowsDirectory(), "office.pab"))));
    struct Case {
        const char* user;
        const char* typed;
        const char* stored;
        bool service;
    };
    const Case cases[] = {
        {"dave", "<none>", "<none>", false},
        // The beginning of a listed name counts as that profile.
        {"erin", "off", "off", false},
        {"frank", "Office", "Office", true},
    };
    int ext = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        TestPage<CGeneralPage> page(TRUE);
        page.LoadFromHost(m_pHost, nullptr);
        Show(page, true, [&](HWND w) {
            Set(w, 19115, c.user);
            Set(w, 19150, std::to_string(ext++).c_str());
            Set(w, 19151, c.typed);
            afx::test::AnswerBoxes(IDOK);
            EXPECT_EQ(page.OnWizardNext(), WIZ_NEIGHBOUR);
        });
        EXPECT_FALSE(page.m_bNewProfile);
        CString user;
        ASSERT_TRUE(page.SaveToHost(m_pHost, user));
        EXPECT_EQ(Prop(c.user, RD_PROFILE), c.stored);
        EXPECT_EQ(HrIsGroupUser("Office", c.user), c.service ? TRUE : FALSE);
    }
    EXPECT_EQ(Profiles(), std::vector<std::string>{"Office"});
    EXPECT_TRUE(hrIsOrbServiceInstalled("Office"));
}

// The wizard's checks on Next: each case types into a new general page.
TEST_F(MailboxTest, TheWizardChecksNameExtensionAndPassword) {
    AddUser("bob", "1");
    struct Case {
        const char* what;
        const char *name, *ext, *password, *confirm;
        LRESULT expected;
        std::vector<UINT> boxes;
        const char* nameAfter;
        const char* extAfter;
    };
    const UINT kNoSound = CMailboxNamePage::IDS_NO_RECORDED_NAME;
    const Case cases[] = {
        {"empty name", "", "7", "", "", 0, {CMailboxNamePage::IDS_NAME_FROM_EXTENSION, kNoSound}, "7", "7"},
        {"empty name and extension", "", "", "", "", 0,
         {CMailboxNamePage::IDS_NAME_FROM_EXTENSION, CMailboxNamePage::IDS_NO_EXTENSION, kNoSound}, "2", "2"},
        {"name taken", "BOB", "7", "", "", WIZ_STAY, {CMailboxNamePage::IDS_NAME_TAKEN}, "BOB", "7"},
        {"extension taken", "zoe", "1", "", "", WIZ_STAY, {CMailboxNamePage::IDS_EXTENSION_TAKEN}, "zoe", "2"},
        {"empty extension", "zoe", "", "", "", 0, {CMailboxNamePage::IDS_NO_EXTENSION, kNoSound}, "zoe", "2"},
        {"letters in password", "zoe", "7", "12a4", "12a4", WIZ_STAY, {CMailboxNamePage::IDS_PASSWORD_DIGITS}, "zoe", "7"},
        {"confirmation differs", "zoe", "7", "1234", "1243", WIZ_STAY, {CMailboxNamePage::IDS_PASSWORD_MISMATCH}, "zoe",
         "7"},
        {"slash in name", "a/b", "7", "", "", WIZ_STAY, {CMailboxNamePage::IDS_BAD_NAME}, "a/b", "7"},
        {"dots in name", "..", "7", "", "", WIZ_STAY, {CMailboxNamePage::IDS_BAD_NAME}, "..", "7"},
        {"backslash in name", "a\\b", "7", "", "", WIZ_STAY, {CMailboxNamePage::IDS_BAD_NAME}, "a\\b", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        afx::test::Reset();
        TestPage<CGeneralPage> page(TRUE);
        page.LoadFromHost(m_pHost, nullptr);
        ASSERT_EQ(page.m_strGenExtension, "2");
        Show(page, true, [&](HWND w) {
            Set(w, 19115, c.name);
            Set(w, 19150, c.ext);
            Set(w, 19116, c.password);
            Set(w, 19096, c.confirm);
            afx::test::AnswerBoxes(IDOK);
            EXPECT_EQ(page.OnWizardNext(), c.expected);
            EXPECT_EQ(BoxIds(), c.boxes);
            EXPECT_EQ(Text(w, 19115), c.nameAfter);
            EXPECT_EQ(Text(w, 19150), c.extAfter);
        });
    }
}

TEST_F(MailboxTest, TheSheetEditsAMailboxAndNeverShowsItsPassword) {
    AddUser("bob", "1");
    AddUser("carol", "2");
    ASSERT_EQ(0u, m_pHost->SetUserProps("carol", {{RD_PASSWORD, "4321"}, {RD_PROFILE, "<none>"}}));
    const CString stored = Prop("carol", RD_PASSWORD);
    ASSERT_TRUE(MailboxIsPasswordHash(stored));

    TestPage<CGeneralPage> page(FALSE);
    page.SetUserExists(TRUE);
    page.LoadFromHost(m_pHost, "carol");
    Show(page, false, [&](HWND w) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, 19115)));
        EXPECT_EQ(Text(w, 19223), "carol");
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, 19151)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, 19203)));
        // Neither the digits nor the stored form are in the edits.
        EXPECT_NE(Text(w, 19116), "4321");
        EXPECT_NE(Text(w, 19116), stored);
        EXPECT_EQ(Text(w, 19116).GetLength(), 8);
        // Its own unchanged extension passes; another's does not.
        afx::test::AnswerBoxes(IDOK);
        EXPECT_TRUE(page.OnKillActive());
        Set(w, 19150, "1");
        EXPECT_FALSE(page.OnKillActive());
        EXPECT_EQ(BoxIds(), std::vector<UINT>{CMailboxNamePage::IDS_EXTENSION_TAKEN});
        EXPECT_EQ(Text(w, 19150), "2");
        // No digit rule in the sheet, but the confirmation must match.
        Set(w, 19116, "ab12");
        EXPECT_FALSE(page.OnKillActive());
        Set(w, 19096, "ab12");
        EXPECT_TRUE(page.OnKillActive());
    });
    EXPECT_EQ(BoxIds().back(), static_cast<UINT>(CMailboxNamePage::IDS_PASSWORD_MISMATCH));
    CString user = "carol";
    ASSERT_TRUE(page.SaveToHost(m_pHost, user));
    EXPECT_TRUE(MailboxVerifyPassword(Prop("carol", RD_PASSWORD), "ab12"));

    // Saved again untouched, the stored password stays as it was.
    TestPage<CGeneralPage> again(FALSE);
    again.SetUserExists(TRUE);
    again.LoadFromHost(m_pHost, "carol");
    const CString before = Prop("carol", RD_PASSWORD);
    Show(again, false, [&](HWND) {});
    ASSERT_TRUE(again.SaveToHost(m_pHost, user));
    EXPECT_EQ(Prop("carol", RD_PASSWORD), before);
    EXPECT_EQ(Prop("carol", RD_EXTENSION), "2");
}

TEST_F(MailboxTest, ALongerExtensionRaisesTheDigitsAndOnDemandPagesMakeNoProfile) {
    AddUser("bob", "101");
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_EXTENSION_DIGITS, 3}}));
    TestPage<CFODPage> fod(TRUE);
    fod.LoadFromHost(m_pHost, nullptr);
    Show(fod, true, [&](HWND w) {
        EXPECT_EQ(GetDlgItem(w, 19151), nullptr);
        Set(w, 19114, "faxes");
        Set(w, 19149, "1234");
        afx::test::AnswerBoxes(IDOK);
        EXPECT_EQ(fod.OnWizardNext(), 731);
        EXPECT_EQ(fod.OnWizardBack(), 706);
    });
    CString user;
    ASSERT_TRUE(fod.SaveToHost(m_pHost, user));
    EXPECT_EQ(user, "faxes");
    LONG digits = 0, kind = 0;
    ASSERT_EQ(0u, m_pHost->GetSystemProps({{RD_SYS_EXTENSION_DIGITS, &digits}}));
    EXPECT_EQ(digits, 4);
    EXPECT_EQ(Prop("bob", RD_EXTENSION), "101");
    ASSERT_EQ(0u, m_pHost->GetUserProps("faxes", {{RD_TYPEOF_MAILBOX, &kind}}));
    EXPECT_EQ(kind, MAILBOX_FAX_ON_DEMAND);
    CString profile = "(none written)";
    m_pHost->GetUserProps("faxes", {{RD_PROFILE, &profile}});
    EXPECT_NE(profile, "<none>");
    EXPECT_TRUE(Profiles().empty());

    // A mailbox that exists already is not created again.
    TestPage<CVODPage> vod(TRUE);
    vod.LoadFromHost(m_pHost, nullptr);
    vod.m_strGenName = "faxes";
    afx::test::ExpectBox(CMailboxNamePage::IDS_ADD_USER_FAILED, IDOK);
    CString none;
    EXPECT_FALSE(vod.SaveToHost(m_pHost, none));
    EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
