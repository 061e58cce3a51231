// The users page against the host: the tree of mailboxes with their kinds'
// images and the fax mailbox in bold, which commands each one allows, making
// a messages mailbox the fax mailbox, and deleting a mailbox with its group
// memberships and the phone program's own user name.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <SetWizPage.h>
#include <UsersPage.h>
#include <Util.h>

#include <algorithm>

namespace {

using admintest::PageTest;

const char kUserKey[] = "Software\\NorvelTelvix\\User";

class UsersTest : public PageTest {
protected:
    // Creates the mailboxes before one of them is named as the fax mailbox; a null szFax leaves
    // that setting alone. A failed ASSERT leaves this helper only, and the test goes on.
    void AddUsers(std::initializer_list<std::pair<const char*, LONG>> users, const char* szFax) {
        for (const auto& u : users) {
            ASSERT_EQ(0u, m_pHost->AddUser(u.first));
            ASSERT_EQ(0u, m_pHost->SetUserProps(u.first, {{RD_TYPEOF_MAILBOX, u.second}}));
        }
        if (szFax) ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_FAX_MAILBOX, szFax}}));
    }
    struct Item {
        CString text;
        int image;
        bool bold;
        LPARAM kind;
        // Lets a whole tree be compared with an expected vector in one check, order included.
        bool operator==(const Item& o) const {
            return text == o.text && image == o.image && bold == o.bold && kind == o.kind;
        }
    };
    static std::vector<Item> Items(CUsersPage& page) {
        std::vector<Item> v;
        // Walks the top level only, which is enough because the mailboxes are listed without
        // nesting.
        for (HTREEITEM h = page.m_tree.GetRootItem(); h; h = page.m_tree.GetNextSiblingItem(h)) {
            int image = -1, selected = -1;
            page.m_tree.GetItemImage(h, image, selected);
            // Both images must be the same, or an item would change its picture when it is
            // selected.
            EXPECT_EQ(image, selected);
            v.push_back({page.m_tree.GetItemText(h), image, (page.m_tree.GetItemState(h, TVIS_BOLD) & TVIS_BOLD) != 0,
                         static_cast<LPARAM>(page.m_tree.GetItemData(h))});
        }
        return v;
    }
    static HTREEITEM Find(CUsersPage& page, const char* szUser) {
        for (HTREEITEM h = page.m_tree.GetRootItem(); h; h = page.m_tree.GetNextSiblingItem(h))
            if (page.m_tree.GetItemText(h) == szUser) return h;
        return NULL;
    }
    static void Select(CUsersPage& page, const char* szUser) {
        HTREEITEM h = Find(page, szUser);
        // Selecting a null item would clear the selection, and the button checks would then be
        // about no mailbox at all.
        ASSERT_NE(h, nullptr) << szUser;
        page.m_tree.SelectItem(h);
        // The buttons follow the selection, so pending messages are handled before a test reads
        // them.
        afx::test::PumpUntilIdle();
    }
    // Whether properties, delete and fax mailbox are enabled.
    static std::vector<bool> Buttons(HWND w) {
        std::vector<bool> v;
        for (int id : {IDC_USERS_PROPERTIES, IDC_USERS_DELETE, IDC_USERS_FAXMAILBOX})
            v.push_back(IsWindowEnabled(GetDlgItem(w, id)) != FALSE);
        return v;
    }
    static void Click(HWND w, int id) {
        SendMessage(GetDlgItem(w, id), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
    }
    std::vector<std::string> Users() {
        CStringArray a;
        EXPECT_EQ(0u, m_pHost->GetAllUsers(&a));
        std::vector<std::string> v;
        for (INT_PTR i = 0; i < a.GetSize(); ++i) v.push_back(static_cast<const char*>(a[i]));
        // Sorted so that the tests do not depend on the order in which the host lists its users.
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(UsersTest, TheTreeShowsEachKindAndOnlyAMessagesMailboxCanBecomeTheFaxMailbox) {
    StartHost();
    // Added out of order on purpose: the tree below is expected by name, with alice first. The
    // numbers are the kinds: 1 messages, 2 voice on demand, 3 fax on demand.
    AddUsers({{"carol", 1}, {"alice", 1}, {"bob", 2}, {"dave", 3}}, "alice");
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        EXPECT_EQ(Items(page), (std::vector<Item>{{"alice", USER_IMAGE_FAX_MAILBOX, true, 1},
                                                  {"bob", USER_IMAGE_VOD, false, 2},
                                                  {"carol", USER_IMAGE_MESSAGES, false, 1},
                                                  {"dave", USER_IMAGE_FOD, false, 3}}));
        EXPECT_EQ(page.m_tree.GetSelectedItem(), page.m_tree.GetRootItem());
        // The style keeps the selection visible while the focus is on a button, so the user can
        // see which mailbox a command will act on.
        EXPECT_NE(page.m_tree.GetStyle() & TVS_SHOWSELALWAYS, 0u);
        struct Case {
            const char* user;
            std::vector<bool> buttons;  // properties, delete, fax mailbox
        };
        // The order matters: carol comes last, so she is still selected when the fax mailbox
        // button is clicked after the loop.
        const Case cases[] = {
            {"alice", {true, false, false}},  // the fax mailbox itself
            {"bob", {true, true, false}},     // voice on demand
            {"dave", {true, true, false}},    // fax on demand
            {"carol", {true, true, true}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.user);
            Select(page, c.user);
            EXPECT_EQ(Buttons(w), c.buttons);
        }
        Click(w, IDC_USERS_FAXMAILBOX);
        // The role moves in one step: alice loses the bold text and the fax image, carol gets
        // both, and neither the order nor the kinds change.
        EXPECT_EQ(Items(page), (std::vector<Item>{{"alice", USER_IMAGE_MESSAGES, false, 1},
                                                  {"bob", USER_IMAGE_VOD, false, 2},
                                                  {"carol", USER_IMAGE_FAX_MAILBOX, true, 1},
                                                  {"dave", USER_IMAGE_FOD, false, 3}}));
        // The selection did not move, yet carol's own buttons have changed, so they must be
        // updated after the command as well as on a new selection.
        EXPECT_EQ(Buttons(w), (std::vector<bool>{true, false, false}));
        // The fax mailbox is refused by the command too.
        page.OnDeleteUser();
        Press(sheet, PSBTN_OK);
    });
    CString strFax;
    ASSERT_EQ(0u, m_pHost->GetSystemProps({{RD_SYS_FAX_MAILBOX, &strFax}}));
    EXPECT_EQ(strFax, "carol");
    // Calling the delete command directly goes round its disabled button; all four mailboxes must
    // still be there.
    EXPECT_EQ(Users().size(), 4u);
}

TEST_F(UsersTest, DeletingAsksFirstAndTakesTheUserOutOfItsGroupsAndOwnName) {
    StartHost();
    AddUsers({{"alice", 1}, {"bob", 1}, {"carol", 1}}, "alice");
    ASSERT_TRUE(HrAddGroup("Sales"));
    ASSERT_TRUE(HrAddGroupUser("Sales", "bob", ""));
    ASSERT_TRUE(HrAddGroupUser("Sales", "carol", ""));
    ASSERT_TRUE(HrSetGroupDefault("Sales", "bob"));
    ASSERT_TRUE(HrAddGroup("Support"));
    ASSERT_TRUE(HrAddGroupUser("Support", "carol", ""));
    // Support does not involve bob. It is there to show that the deletion leaves other groups and
    // their defaults alone.
    ASSERT_TRUE(HrSetGroupDefault("Support", "carol"));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_CURRENT_USER, kUserKey, "UserName", "bob"));
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        Select(page, "bob");
        afx::test::ExpectBox(0, IDNO);  // the question is a formatted text
        Click(w, IDC_USERS_DELETE);
        ASSERT_EQ(afx::test::Boxes().size(), 1u);
        // The space after the name makes sure that the whole name is shown and not just the start
        // of a longer one.
        EXPECT_NE(afx::test::Boxes()[0].text.Find("Delete the mailbox bob "), -1);
        // The low four bits hold the set of buttons; the mask drops the icon and default button
        // flags.
        EXPECT_EQ(afx::test::Boxes()[0].type & 0xF, static_cast<UINT>(MB_YESNO));
        // Answering No leaves the mailbox in the tree and in the host, so the second click can ask
        // again.
        EXPECT_NE(Find(page, "bob"), nullptr);
        EXPECT_EQ(Users().size(), 3u);

        afx::test::ExpectBox(0, IDYES);
        Click(w, IDC_USERS_DELETE);
        EXPECT_EQ(Find(page, "bob"), nullptr);
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(Users(), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_FALSE(HrIsGroupUser("Sales", "bob"));
    EXPECT_TRUE(HrIsGroupUser("Sales", "carol"));
    // The default is cleared and not passed on to carol, although she is still a member of the
    // group.
    EXPECT_EQ(HrGetGroupDefault("Sales"), "");
    EXPECT_EQ(HrGetGroupDefault("Support"), "carol");
    // Starts with a text other than the expected empty one, so a read that leaves it untouched
    // fails the check.
    CString strOwn = "(none)";
    dwRegGetValue(HKEY_CURRENT_USER, kUserKey, "UserName", strOwn);
    EXPECT_EQ(strOwn, "");
}

TEST_F(UsersTest, AFailedDeleteSays2144AndKeepsTheTreeAndGroups) {
    StartHost();
    AddUsers({{"alice", 1}, {"bob", 1}}, "alice");
    ASSERT_TRUE(HrAddGroup("Sales"));
    ASSERT_TRUE(HrAddGroupUser("Sales", "bob", ""));
    ASSERT_EQ(0u, dwRegSetValue(HKEY_CURRENT_USER, kUserKey, "UserName", "bob"));
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND sheet) {
        Select(page, "bob");
        // The host stops after the page has filled its tree and a mailbox is selected, so that the
        // deletion itself is what fails.
        StopHost();
        afx::test::ExpectBox(0, IDYES);
        // Answers are used in the order they are queued: first Yes to the question, then OK to the
        // error message.
        afx::test::ExpectBox(IDS_DELETE_USER_FAILED, IDOK);
        Click(page.m_hWnd, IDC_USERS_DELETE);
        EXPECT_EQ(BoxIds(), (std::vector<UINT>{0, IDS_DELETE_USER_FAILED}));
        EXPECT_NE(Find(page, "bob"), nullptr);
        Press(sheet, PSBTN_OK);
    });
    // Memberships and the own user name may be removed only once the host has deleted the mailbox.
    // Done earlier, a failure would leave bob in existence but out of his group.
    EXPECT_TRUE(HrIsGroupUser("Sales", "bob"));
    CString strOwn;
    dwRegGetValue(HKEY_CURRENT_USER, kUserKey, "UserName", strOwn);
    EXPECT_EQ(strOwn, "bob");
}

TEST_F(UsersTest, WithNoUsersOrNoHostNothingIsSelectedOrOffered) {
    StartHost();
    // Both rounds give an empty tree, but for different reasons: a running host without users, and
    // no host pointer at all, which the page must cope with.
    for (CHost* pHost : {m_pHost, static_cast<CHost*>(nullptr)}) {
        SCOPED_TRACE(pHost ? "no users" : "no host");
        CUsersPage page(pHost);
        RunSheet({&page}, [&](HWND sheet) {
            HWND w = page.m_hWnd;
            EXPECT_EQ(page.m_tree.GetCount(), 0u);
            EXPECT_EQ(page.m_tree.GetSelectedItem(), nullptr);
            EXPECT_EQ(Buttons(w), (std::vector<bool>{false, false, false}));
            // A new mailbox can be made when none exists yet, but not without a host to hold it.
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, IDC_USERS_NEW)) != FALSE, pHost != nullptr);
            Press(sheet, PSBTN_OK);
        });
    }
}

}  // namespace
