// The tree view: insertion order (sorted, first, after an item), walking the
// items, deletion children first, and the notifications of selection and
// expansion for the program's calls, clicks and keys.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <string>
#include <vector>

namespace {

enum { IDC_TREE = 1200 };

struct Note {
    UINT code;
    UINT action;
    LPARAM oldParam, newParam;
    bool operator==(const Note& o) const {
        return code == o.code && action == o.action && oldParam == o.oldParam && newParam == o.newParam;
    }
};
std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << static_cast<int>(n.code) << ", " << n.action << ", " << n.oldParam << "->" << n.newParam << "}";
}

class CPanel : public CDialog {
public:
    std::vector<Note> notes;
    UINT refuse = 0;  // a notification code answered TRUE

protected:
    void OnOK() override {}
    void OnCancel() override {}
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* r) override {
        auto* n = reinterpret_cast<NMHDR*>(lp);
        // The default handling first: the control may take its own notification.
        if (CDialog::OnNotify(wp, lp, r)) return TRUE;
        if (n->idFrom != IDC_TREE) return FALSE;
        auto* tv = reinterpret_cast<NMTREEVIEW*>(n);
        switch (n->code) {
        case TVN_SELCHANGING:
        case TVN_SELCHANGED:
        case TVN_ITEMEXPANDING:
        case TVN_ITEMEXPANDED: notes.push_back({n->code, tv->action, tv->itemOld.lParam, tv->itemNew.lParam}); break;
        case TVN_DELETEITEM: notes.push_back({n->code, 0, tv->itemOld.lParam, 0}); break;
        case TVN_KEYDOWN: notes.push_back({n->code, reinterpret_cast<NMTVKEYDOWN*>(n)->wVKey, 0, 0}); break;
        case NM_CLICK:
        case NM_DBLCLK:
        case NM_RCLICK: notes.push_back({n->code, 0, 0, 0}); break;
        default: break;
        }
        *r = n->code == refuse;
        return TRUE;
    }
};

class TreeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        const uint32_t style =
            WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
        ASSERT_TRUE(panel.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 200, 160)
                                             .Font()
                                             .Control(res::fmt::kTree, IDC_TREE, style, 4, 4, 190, 150)));
        tree.Attach(::GetDlgItem(panel.m_hWnd, IDC_TREE));
    }
    void TearDown() override {
        tree.Detach();
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    HTREEITEM Add(const char* text, LPARAM data, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
        return tree.InsertItem(TVIF_TEXT | TVIF_PARAM, text, 0, 0, 0, 0, data, parent, after);
    }
    std::vector<std::string> Children(HTREEITEM parent) {
        std::vector<std::string> out;
        for (HTREEITEM h = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); h; h = tree.GetNextSiblingItem(h))
            out.emplace_back(static_cast<LPCSTR>(tree.GetItemText(h)));
        return out;
    }
    CPanel panel;
    CTreeCtrl tree;
};

TEST_F(TreeViewTest, InsertionOrderWalkingAndDeletion) {
    // Sorted without case, after equal texts; first; after a given item.
    HTREEITEM users = Add("Users", 1);
    for (const char* n : {"mike", "Anna", "zed", "anna"}) Add(n, 10, users, TVI_SORT);
    EXPECT_EQ((std::vector<std::string>{"Anna", "anna", "mike", "zed"}), Children(users));
    HTREEITEM groups = Add("Groups", 2, TVI_ROOT, TVI_FIRST);
    HTREEITEM lines = Add("Lines", 3, TVI_ROOT, groups);
    EXPECT_EQ((std::vector<std::string>{"Groups", "Lines", "Users"}), Children(NULL));
    EXPECT_EQ(7u, tree.GetCount());

    // Walking.
    EXPECT_EQ(groups, tree.GetRootItem());
    EXPECT_EQ(lines, tree.GetNextSiblingItem(groups));
    EXPECT_EQ(groups, tree.GetPrevSiblingItem(lines));
    EXPECT_EQ(nullptr, tree.GetPrevSiblingItem(groups));
    HTREEITEM anna = tree.GetChildItem(users);
    EXPECT_EQ(users, tree.GetParentItem(anna));
    EXPECT_EQ(nullptr, tree.GetParentItem(users));
    EXPECT_TRUE(tree.ItemHasChildren(users));
    EXPECT_FALSE(tree.ItemHasChildren(lines));
    EXPECT_EQ(10u, tree.GetItemData(anna));

    // Bold, set and read back; text changed.
    EXPECT_TRUE(tree.SetItemState(users, TVIS_BOLD, TVIS_BOLD));
    EXPECT_EQ(static_cast<UINT>(TVIS_BOLD), tree.GetItemState(users, TVIS_BOLD));
    EXPECT_TRUE(tree.SetItemText(lines, "Telephone lines"));
    EXPECT_EQ(tree.GetItemText(lines), "Telephone lines");
    char cut[5];
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = lines;
    it.pszText = cut;
    it.cchTextMax = sizeof(cut);
    EXPECT_TRUE(tree.GetItem(&it));
    EXPECT_STREQ("Tele", cut);

    // Deleting an item takes its children first, each told to the owner.
    panel.notes.clear();
    EXPECT_TRUE(tree.DeleteItem(users));
    ASSERT_EQ(5u, panel.notes.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ((Note{TVN_DELETEITEM, 0, 10, 0}), panel.notes[i]);
    EXPECT_EQ((Note{TVN_DELETEITEM, 0, 1, 0}), panel.notes[4]);
    EXPECT_EQ(2u, tree.GetCount());
    EXPECT_FALSE(tree.DeleteItem(users));  // gone
    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(0u, tree.GetCount());
    EXPECT_EQ(nullptr, tree.GetRootItem());
}

TEST_F(TreeViewTest, SelectionAndExpansionAskThenTell) {
    HTREEITEM users = Add("Users", 1);
    HTREEITEM ann = Add("Ann", 11, users);
    HTREEITEM bob = Add("Bob", 12, users);
    HTREEITEM lines = Add("Lines", 2);
    EXPECT_TRUE(tree.SelectItem(lines));
    panel.notes.clear();

    // Selecting a hidden item opens its parent first; SELCHANGING carries
    // the old and the new item.
    EXPECT_TRUE(tree.SelectItem(bob));
    std::vector<Note> want{{TVN_SELCHANGING, TVC_UNKNOWN, 2, 12},
                           {TVN_ITEMEXPANDING, TVE_EXPAND, 0, 1},
                           {TVN_ITEMEXPANDED, TVE_EXPAND, 0, 1},
                           {TVN_SELCHANGED, TVC_UNKNOWN, 2, 12}};
    EXPECT_EQ(want, panel.notes);
    EXPECT_EQ(bob, tree.GetSelectedItem());
    EXPECT_EQ(static_cast<UINT>(TVIS_EXPANDED), tree.GetItemState(users, TVIS_EXPANDED));

    // Refusals keep things as they are.
    panel.refuse = TVN_SELCHANGING;
    EXPECT_FALSE(tree.SelectItem(ann));
    EXPECT_EQ(bob, tree.GetSelectedItem());
    panel.refuse = TVN_ITEMEXPANDING;
    EXPECT_FALSE(tree.Expand(users, TVE_COLLAPSE));
    EXPECT_EQ(static_cast<UINT>(TVIS_EXPANDED), tree.GetItemState(users, TVIS_EXPANDED));
    panel.refuse = 0;

    // Collapsing around the selection moves it to the collapsed item.
    panel.notes.clear();
    EXPECT_TRUE(tree.Expand(users, TVE_TOGGLE));
    want = {{TVN_ITEMEXPANDING, TVE_COLLAPSE, 0, 1},
            {TVN_SELCHANGING, TVC_UNKNOWN, 12, 1},
            {TVN_SELCHANGED, TVC_UNKNOWN, 12, 1},
            {TVN_ITEMEXPANDED, TVE_COLLAPSE, 0, 1}};
    EXPECT_EQ(want, panel.notes);
    EXPECT_EQ(users, tree.GetSelectedItem());
    EXPECT_EQ(0u, tree.GetItemState(users, TVIS_EXPANDED));
    // An item without children does not expand.
    EXPECT_FALSE(tree.Expand(lines, TVE_EXPAND));

    // A person's click on "Lines", then a key up: by mouse, by keyboard.
    RECT r;
    ASSERT_TRUE(tree.GetItemRect(lines, &r, TRUE));
    panel.notes.clear();
    afx::test::ClickAt(tree.m_hWnd, r.left + 4, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    want = {{TVN_SELCHANGING, TVC_BYMOUSE, 1, 2}, {TVN_SELCHANGED, TVC_BYMOUSE, 1, 2}, {NM_CLICK, 0, 0, 0}};
    EXPECT_EQ(want, panel.notes);
    EXPECT_EQ(::GetFocus(), tree.m_hWnd);
    panel.notes.clear();
    afx::test::Key(tree.m_hWnd, VK_UP);
    afx::test::PumpUntilIdle();
    want = {{TVN_KEYDOWN, VK_UP, 0, 0}, {TVN_SELCHANGING, TVC_BYKEYBOARD, 2, 1}, {TVN_SELCHANGED, TVC_BYKEYBOARD, 2, 1}};
    EXPECT_EQ(want, panel.notes);
    // Right opens the selected item, a second Right goes to its first child.
    afx::test::Key(tree.m_hWnd, VK_RIGHT);
    afx::test::Key(tree.m_hWnd, VK_RIGHT);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(ann, tree.GetSelectedItem());
    // A letter goes to the next shown item that starts with it.
    afx::test::Key(tree.m_hWnd, 'L');
    afx::test::PumpUntilIdle();
    EXPECT_EQ(lines, tree.GetSelectedItem());
    afx::test::Key(tree.m_hWnd, 'B');
    afx::test::PumpUntilIdle();
    EXPECT_EQ(bob, tree.GetSelectedItem());

    // A click on the button beside an item opens or closes it.
    ASSERT_TRUE(tree.GetItemRect(users, &r, TRUE));
    UINT flags = 0;
    EXPECT_EQ(users, tree.HitTest(CPoint(r.left - 6, (r.top + r.bottom) / 2), &flags));
    EXPECT_EQ(static_cast<UINT>(TVHT_ONITEMBUTTON), flags);
    panel.notes.clear();
    afx::test::ClickAt(tree.m_hWnd, r.left - 6, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    ASSERT_FALSE(panel.notes.empty());
    EXPECT_EQ((Note{TVN_ITEMEXPANDING, TVE_COLLAPSE, 0, 1}), panel.notes[0]);
    EXPECT_EQ(0u, tree.GetItemState(users, TVIS_EXPANDED));
}

// A tree that handles notifications itself: a reflected TVN_SELCHANGED is
// the tree's alone; a reflected TVN_ITEMEXPANDED answered FALSE (the _EX
// form) still reaches the parent.
class CReflectingTree : public CTreeCtrl {
public:
    int selChanged = 0, expanded = 0;

protected:
    afx_msg void OnSelChanged(NMHDR* n, LRESULT* r) {
        ++selChanged;
        EXPECT_EQ(n->hwndFrom, m_hWnd);
        *r = 0;
    }
    afx_msg BOOL OnExpanded(NMHDR*, LRESULT*) {
        ++expanded;
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectingTree, CTreeCtrl)
    ON_NOTIFY_REFLECT(TVN_SELCHANGED, OnSelChanged)
    ON_NOTIFY_REFLECT_EX(TVN_ITEMEXPANDED, OnExpanded)
END_MESSAGE_MAP()

TEST_F(TreeViewTest, TheTreeTakesItsReflectedNotifications) {
    HWND h = tree.Detach();
    CReflectingTree own;
    ASSERT_TRUE(own.SubclassWindow(h));
    HTREEITEM users = own.InsertItem("Users");
    HTREEITEM ann = own.InsertItem("Ann", users);
    panel.notes.clear();
    EXPECT_TRUE(own.SelectItem(ann));  // opens Users on the way
    EXPECT_EQ(1, own.selChanged);
    EXPECT_EQ(1, own.expanded);
    // The parent saw SELCHANGING and both expansion notes, not SELCHANGED.
    std::vector<UINT> codes;
    for (const Note& n : panel.notes) codes.push_back(n.code);
    EXPECT_EQ((std::vector<UINT>{TVN_SELCHANGING, TVN_ITEMEXPANDING, TVN_ITEMEXPANDED}), codes);
    own.UnsubclassWindow();
    tree.Attach(h);
}

TEST_F(TreeViewTest, AGoingTreeTellsItsOwnerOfEveryItem) {
    HTREEITEM users = Add("Users", 1);
    Add("Ann", 11, users);
    Add("Lines", 2);
    panel.notes.clear();
    tree.Detach();
    panel.DestroyWindow();
    int deleted = 0;
    for (const Note& n : panel.notes) deleted += n.code == TVN_DELETEITEM;
    EXPECT_EQ(3, deleted);
}

}  // namespace
