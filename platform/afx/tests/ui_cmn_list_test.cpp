// The list view: report columns and item texts, sorting by the owner's
// comparison, the order of state notifications for the program's and a
// person's selection moves, keys, column clicks, and a virtual list that
// asks only for the rows it draws.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

enum { IDC_LIST = 1100, IDC_VLIST = 1101 };

// A notification cut down to the fields the tests compare. The states stay 0 for codes other than
// LVN_ITEMCHANGING and LVN_ITEMCHANGED, so whole vectors of notes can be matched with one equality
// check.
struct Note {
    UINT code;
    int item;
    UINT oldState, newState;
    bool operator==(const Note& o) const {
        return code == o.code && item == o.item && oldState == o.oldState && newState == o.newState;
    }
};
// Lets gtest print a mismatch. Notification codes are negative numbers held in a UINT, so the cast
// prints LVN_ITEMCHANGING as -100 and not as a value above four thousand million.
std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << static_cast<int>(n.code) << ", " << n.item << ", " << n.oldState << "->" << n.newState << "}";
}

class CPanel : public CDialog {
public:
    std::vector<Note> notes;
    // Rows count from 0, so -1 refuses none of them.
    int refuseItem = -1;  // LVN_ITEMCHANGING refused for this row
    // The virtual list's answers.
    std::vector<std::pair<int, int>> hints;
    // Ordered and without duplicates: asks for several columns of a row collapse into one entry,
    // and the first and last elements are the lowest and highest row asked for.
    std::set<int> asked;
    int deleteAllAnswer = 0;

protected:
    // Empty overrides keep Enter and Escape from ending the dialog while a test sends keys to its
    // controls.
    void OnOK() override {}
    void OnCancel() override {}
    // Plays the owner's part for both lists. TRUE means the notification was handled here and *r
    // is the answer; the codes not listed go on to CDialog.
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* r) override {
        auto* n = reinterpret_cast<NMHDR*>(lp);
        switch (n->code) {
        case LVN_GETDISPINFO: {
            auto* di = reinterpret_cast<NMLVDISPINFO*>(n);
            // Recorded whatever the mask asks for, so a request without LVIF_TEXT counts as well.
            asked.insert(di->item.iItem);
            if (di->item.mask & LVIF_TEXT) {
                std::string t = "Call " + std::to_string(di->item.iItem) + "/" + std::to_string(di->item.iSubItem);
                // The text goes into the control's own buffer, which holds cchTextMax characters,
                // so the copy must be bounded by it. Row 4321, column 1 gives "Call 4321/1".
                AfxCopyBounded(di->item.pszText, static_cast<size_t>(di->item.cchTextMax), t.c_str());
            }
            *r = 0;
            return TRUE;
        }
        case LVN_ODCACHEHINT: {
            auto* h = reinterpret_cast<NMLVCACHEHINT*>(n);
            hints.emplace_back(h->iFrom, h->iTo);
            return TRUE;
        }
        case LVN_ITEMCHANGING:
        case LVN_ITEMCHANGED:
        case LVN_DELETEITEM:
        case LVN_DELETEALLITEMS:
        case LVN_INSERTITEM:
        case LVN_COLUMNCLICK:
        case LVN_KEYDOWN:
        case NM_CLICK:
        case NM_DBLCLK:
        case NM_RCLICK: {
            auto* lv = reinterpret_cast<NMLISTVIEW*>(n);
            // The item field means something different by code: the column for a heading click,
            // the virtual key for a key press, and the row for the rest. A key press carries
            // another structure, so lv's fields must not be read for it.
            int item = n->code == LVN_COLUMNCLICK ? lv->iSubItem
                       : n->code == LVN_KEYDOWN    ? reinterpret_cast<NMLVKEYDOWN*>(n)->wVKey
                                                   : lv->iItem;
            bool state = n->code == LVN_ITEMCHANGING || n->code == LVN_ITEMCHANGED;
            // Noted before the answer is worked out, so a refused change is recorded too.
            notes.push_back({n->code, item, state ? lv->uOldState : 0, state ? lv->uNewState : 0});
            *r = n->code == LVN_ITEMCHANGING && lv->iItem == refuseItem ? TRUE
                 : n->code == LVN_DELETEALLITEMS                        ? deleteAllAnswer
                                                                        : 0;
            return TRUE;
        }
        default: return CDialog::OnNotify(wp, lp, r);
        }
    }
};

// The first two arguments are item data, not row indexes; the third is the value handed to
// SortItems. With 30 and 10 the ascending result is 20, which puts 30 after 10. The difference is
// narrowed to int, so this suits only small values such as the minutes used here.
int CALLBACK ByNumber(LPARAM a, LPARAM b, LPARAM descending) {
    return descending ? static_cast<int>(b - a) : static_cast<int>(a - b);
}

class ListViewTest : public ::testing::Test {
protected:
    // Both lists come from one template: IDC_LIST keeps its own items and allows a single
    // selection, while IDC_VLIST has LVS_OWNERDATA and, lacking LVS_SINGLESEL, allows several.
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        const uint32_t kList = WS_BORDER | WS_TABSTOP | LVS_REPORT;
        ASSERT_TRUE(panel.CreateIndirect(
            uitest::Template(WS_POPUP | WS_VISIBLE, 300, 200)
                .Font()
                .Control(res::fmt::kListView, IDC_LIST, kList | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 4, 4, 200, 90)
                .Control(res::fmt::kListView, IDC_VLIST, kList | LVS_OWNERDATA, 4, 100, 200, 90)));
        // The dialog has created the windows already; the CListCtrl members only wrap them.
        list.Attach(::GetDlgItem(panel.m_hWnd, IDC_LIST));
        vlist.Attach(::GetDlgItem(panel.m_hWnd, IDC_VLIST));
        afx::test::PumpUntilIdle();
    }
    // The wrappers let go first because the dialog destroys its child windows. The last test in
    // this file takes the same steps itself, so there this runs a second time with nothing left to
    // release.
    void TearDown() override {
        list.Detach();
        vlist.Detach();
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    // Four calls: name, number; the item data is the call's minute.
    void Fill() {
        EXPECT_EQ(0, list.InsertColumn(0, "Caller", LVCFMT_LEFT, 120));
        EXPECT_EQ(1, list.InsertColumn(1, "Number", LVCFMT_RIGHT, 70));
        const struct {
            const char* name;
            const char* number;
            int minute;
        } calls[] = {{"Ann Lee", "5551234", 30}, {"Bob Stone", "5559876", 10}, {"Cy Young", "5550001", 40},
                     {"Di Marsh", "5554444", 20}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(i, list.InsertItem(i, calls[i].name));
            EXPECT_TRUE(list.SetItemText(i, 1, calls[i].number));
            EXPECT_TRUE(list.SetItemData(i, static_cast<DWORD_PTR>(calls[i].minute)));
        }
        // Drops the notes of the insertions, so a test starts from an empty record.
        panel.notes.clear();
    }
    // Reads the texts in the present row order, which is how a sort becomes visible.
    std::vector<std::string> Column(int sub) {
        std::vector<std::string> out;
        for (int i = 0; i < list.GetItemCount(); ++i) out.emplace_back(static_cast<LPCSTR>(list.GetItemText(i, sub)));
        return out;
    }
    CPanel panel;
    CListCtrl list, vlist;
};

TEST_F(ListViewTest, ReportItemsColumnsAndSorting) {
    Fill();
    EXPECT_EQ(4, list.GetItemCount());
    EXPECT_EQ(120, list.GetColumnWidth(0));
    EXPECT_EQ(list.GetItemText(1, 1), "5559876");
    // Room for three characters and the terminator; the count returned leaves the terminator out.
    char small[4];
    EXPECT_EQ(3, list.GetItemText(0, 0, small, sizeof(small)));  // cut, terminated
    EXPECT_STREQ("Ann", small);
    EXPECT_EQ(20u, list.GetItemData(3));
    EXPECT_GT(list.GetStringWidth("Bob Stone"), list.GetStringWidth("Bob"));
    LVFINDINFO fi{};
    fi.flags = LVFI_STRING | LVFI_PARTIAL;
    // A partial match compares from the start of the text and ignores case, so "cy" finds "Cy
    // Young" in row 2.
    fi.psz = "cy";
    EXPECT_EQ(2, list.FindItem(&fi));
    // The flags are replaced, not added to, so this search goes by item data alone; 20 is the
    // minute of Di Marsh in row 3.
    fi.flags = LVFI_PARAM;
    fi.lParam = 20;
    EXPECT_EQ(3, list.FindItem(&fi));

    // The owner's comparison over the item data, both ways; the selection
    // goes with its row.
    list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    // Minutes 30, 10, 40, 20 become 10, 20, 30, 40. The selected Cy Young, minute 40, therefore
    // moves from row 2 to row 3.
    EXPECT_TRUE(list.SortItems(ByNumber, 0));
    EXPECT_EQ((std::vector<std::string>{"Bob Stone", "Di Marsh", "Ann Lee", "Cy Young"}), Column(0));
    EXPECT_EQ((std::vector<std::string>{"5559876", "5554444", "5551234", "5550001"}), Column(1));
    EXPECT_EQ(3, list.GetNextItem(-1, LVNI_SELECTED));
    EXPECT_TRUE(list.SortItems(ByNumber, 1));
    EXPECT_EQ((std::vector<std::string>{"Cy Young", "Ann Lee", "Di Marsh", "Bob Stone"}), Column(0));

    // Deleting tells the owner about each row with its data.
    panel.notes.clear();
    // Row 1 is Ann Lee after the descending sort and is not selected, so no state change joins the
    // delete note. Row 9 does not exist, and that failed call must leave no note.
    EXPECT_TRUE(list.DeleteItem(1));
    EXPECT_FALSE(list.DeleteItem(9));
    ASSERT_EQ(1u, panel.notes.size());
    EXPECT_EQ((Note{LVN_DELETEITEM, 1, 0, 0}), panel.notes[0]);
    EXPECT_EQ(3, list.GetItemCount());
    panel.notes.clear();
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(0, list.GetItemCount());
    // The question about the whole list comes first, with item -1. Because deleteAllAnswer is 0, a
    // note for each row follows; TRUE would ask the control to leave those out. The rows are
    // reported as 0, 1, 2, not as 0 three times.
    std::vector<Note> want{{LVN_DELETEALLITEMS, -1, 0, 0},
                           {LVN_DELETEITEM, 0, 0, 0},
                           {LVN_DELETEITEM, 1, 0, 0},
                           {LVN_DELETEITEM, 2, 0, 0}};
    EXPECT_EQ(want, panel.notes);
}

TEST_F(ListViewTest, SelectionMovesTellTheLosingRowFirst) {
    Fill();
    const UINT S = LVIS_SELECTED, F = LVIS_FOCUSED;
    // The program's move.
    EXPECT_TRUE(list.SetItemState(0, S | F, S | F));
    // The first selection only sets the scene; clearing here leaves just the move from row 0 to
    // row 2 in the record.
    panel.notes.clear();
    EXPECT_TRUE(list.SetItemState(2, S | F, S | F));
    // Three steps, each a changing and changed pair: row 0 loses the selection and keeps the
    // focus, then loses the focus, and then row 2 gains both at once.
    std::vector<Note> want{{LVN_ITEMCHANGING, 0, S | F, F}, {LVN_ITEMCHANGED, 0, S | F, F},
                           {LVN_ITEMCHANGING, 0, F, 0},     {LVN_ITEMCHANGED, 0, F, 0},
                           {LVN_ITEMCHANGING, 2, 0, S | F}, {LVN_ITEMCHANGED, 2, 0, S | F}};
    EXPECT_EQ(want, panel.notes);
    EXPECT_EQ(2, list.GetNextItem(-1, LVNI_SELECTED));
    EXPECT_EQ(2, list.GetNextItem(-1, LVNI_FOCUSED));
    EXPECT_EQ(1u, list.GetSelectedCount());

    // A person's click on row 1: the same order, then NM_CLICK.
    RECT r;
    ASSERT_TRUE(list.GetItemRect(1, &r, LVIR_BOUNDS));
    panel.notes.clear();
    // Ten pixels in from the row's left edge and halfway down it, so the press lands on row 1
    // whatever the font's height.
    afx::test::ClickAt(list.m_hWnd, r.left + 10, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    want = {{LVN_ITEMCHANGING, 2, S | F, F}, {LVN_ITEMCHANGED, 2, S | F, F}, {LVN_ITEMCHANGING, 2, F, 0},
            {LVN_ITEMCHANGED, 2, F, 0},     {LVN_ITEMCHANGING, 1, 0, S | F}, {LVN_ITEMCHANGED, 1, 0, S | F},
            {NM_CLICK, 1, 0, 0}};
    EXPECT_EQ(want, panel.notes);
    EXPECT_EQ(::GetFocus(), list.m_hWnd);

    // A key moves it on: LVN_KEYDOWN first.
    panel.notes.clear();
    afx::test::Key(list.m_hWnd, VK_DOWN);
    afx::test::PumpUntilIdle();
    ASSERT_FALSE(panel.notes.empty());
    // OnNotify stores the key in the item field, hence VK_DOWN there. The selection notes that
    // follow the key are left unchecked; only the resulting row is.
    EXPECT_EQ((Note{LVN_KEYDOWN, VK_DOWN, 0, 0}), panel.notes[0]);
    EXPECT_EQ(2, list.GetNextItem(-1, LVNI_SELECTED));

    // A refused change keeps the row's state (the row losing the single
    // selection was told, and lost it, first).
    panel.refuseItem = 3;
    panel.notes.clear();
    EXPECT_FALSE(list.SetItemState(3, S, S));
    EXPECT_EQ(0u, list.GetItemState(3, S));
    // Only the selection was asked for, so row 2 keeps its focus. Row 3 gets the changing note
    // without a changed one, because the refusal stops it there, and no row is left selected.
    want = {{LVN_ITEMCHANGING, 2, S | F, F}, {LVN_ITEMCHANGED, 2, S | F, F}, {LVN_ITEMCHANGING, 3, 0, S}};
    EXPECT_EQ(want, panel.notes);
    // Row 1 is not the refused one, so this succeeds and gives the next step a selection that
    // could be lost.
    EXPECT_TRUE(list.SetItemState(1, S, S));

    // A click on no row changes nothing in a single-selection list.
    panel.refuseItem = -1;
    panel.notes.clear();
    RECT all;
    ::GetClientRect(list.m_hWnd, &all);
    // Near the bottom edge, below the four rows, so the click is reported with item -1.
    afx::test::ClickAt(list.m_hWnd, 20, all.bottom - 6);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(1u, panel.notes.size());
    EXPECT_EQ((Note{NM_CLICK, -1, 0, 0}), panel.notes[0]);
    EXPECT_EQ(1, list.GetNextItem(-1, LVNI_SELECTED));
}

TEST_F(ListViewTest, AVirtualListAsksOnlyForTheRowsItDraws) {
    EXPECT_EQ(0, vlist.InsertColumn(0, "When", LVCFMT_LEFT, 100));
    EXPECT_EQ(1, vlist.InsertColumn(1, "Who", LVCFMT_LEFT, 100));
    EXPECT_TRUE(vlist.SetItemCountEx(5000, LVSICF_NOINVALIDATEALL));
    EXPECT_EQ(5000, vlist.GetItemCount());
    panel.hints.clear();
    panel.asked.clear();
    // Grabbing paints the control before it returns, so the hints and requests checked below come
    // from this one drawing.
    QImage shot = afx::test::GrabImage(vlist.m_hWnd);  // draws it
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(panel.hints.empty());
    const auto [from, to] = panel.hints.front();
    EXPECT_EQ(0, from);
    EXPECT_GT(to, 0);
    // Far below the 5000 rows: the hint covers what fits in the window, not the whole list.
    EXPECT_LT(to, 100);
    ASSERT_FALSE(panel.asked.empty());
    EXPECT_GE(*panel.asked.begin(), from);
    EXPECT_LE(*panel.asked.rbegin(), to + 1);  // at most the partly shown row below
    // This row was not drawn; its text is fetched through LVN_GETDISPINFO at the moment of the
    // call.
    EXPECT_EQ(vlist.GetItemText(4321, 1), "Call 4321/1");

    // States of a virtual list are the control's; no ITEMCHANGING is asked.
    panel.notes.clear();
    EXPECT_TRUE(vlist.SetItemState(4321, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_EQ(4321, vlist.GetNextItem(-1, LVNI_SELECTED));
    ASSERT_EQ(1u, panel.notes.size());
    EXPECT_EQ(LVN_ITEMCHANGED, panel.notes[0].code);
    // Fewer rows drop the selection beyond them.
    EXPECT_TRUE(vlist.SetItemCountEx(100));
    EXPECT_EQ(-1, vlist.GetNextItem(-1, LVNI_SELECTED));

    // A click on a column heading.
    panel.notes.clear();
    RECT first;
    ASSERT_TRUE(vlist.GetItemRect(0, &first, LVIR_BOUNDS));
    // Both columns are 100 wide, so x = 150 falls in the middle of column 1. The heading lies
    // above the first row, so half of that row's top is a point inside it.
    afx::test::ClickAt(vlist.m_hWnd, 150, first.top / 2);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(1u, panel.notes.size());
    EXPECT_EQ((Note{LVN_COLUMNCLICK, 1, 0, 0}), panel.notes[0]);
}

TEST_F(ListViewTest, ControlAndShiftPressesInAMultipleSelectionList) {
    EXPECT_EQ(0, vlist.InsertColumn(0, "When", LVCFMT_LEFT, 100));
    EXPECT_TRUE(vlist.SetItemCountEx(20));
    afx::test::GrabImage(vlist.m_hWnd);  // laid out
    // Sends the button press alone, with the modifier keys given in its WPARAM. A failed assertion
    // in here leaves only the lambda, and the test goes on.
    auto press = [&](int row, WPARAM keys) {
        RECT r;
        ASSERT_TRUE(vlist.GetItemRect(row, &r, LVIR_BOUNDS));
        vlist.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(r.left + 10, (r.top + r.bottom) / 2));
    };
    // Walks the selection until the position becomes null; the rows come out in ascending order.
    auto selected = [&] {
        std::vector<int> out;
        POSITION pos = vlist.GetFirstSelectedItemPosition();
        while (pos) out.push_back(vlist.GetNextSelectedItem(pos));
        return out;
    };
    press(2, 0);
    press(5, MK_CONTROL);  // adds, and becomes where a range starts
    EXPECT_EQ((std::vector<int>{2, 5}), selected());
    // The range replaces the earlier selection, so row 2 drops out. The focus moves to 8 while the
    // start of the range stays at 5.
    press(8, MK_SHIFT);    // from 5 to 8 alone
    EXPECT_EQ((std::vector<int>{5, 6, 7, 8}), selected());
    EXPECT_EQ(8, vlist.GetNextItem(-1, LVNI_FOCUSED));
    press(3, MK_SHIFT);    // still from 5
    EXPECT_EQ((std::vector<int>{3, 4, 5}), selected());
    press(4, MK_CONTROL);  // toggles off
    EXPECT_EQ((std::vector<int>{3, 5}), selected());
    press(9, 0);           // a plain press: that row alone
    EXPECT_EQ((std::vector<int>{9}), selected());
}

// The notes live in the panel object and not in its window, so they can still be read after
// DestroyWindow. Fill cleared them, and each of its four rows must add one LVN_DELETEITEM.
TEST_F(ListViewTest, AGoingListTellsItsOwnerOfEveryRow) {
    Fill();
    list.Detach();
    vlist.Detach();
    panel.DestroyWindow();
    int deleted = 0;
    for (const Note& n : panel.notes) deleted += n.code == LVN_DELETEITEM;
    EXPECT_EQ(4, deleted);
}

}  // namespace
