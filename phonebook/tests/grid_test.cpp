// The phone book's grid: rows written and blanked, distribution lists,
// the header buttons' sort states and notifications, keys, and the drag of
// a row to the desktop.
#include "PhoneBookGrid.h"

#include <afxcmn.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a CPhoneBookGrid inside a small window tree and checks its cells, styles, column widths,
// selection mode and cursor, and the messages its parent receives. The fixture builds the windows
// anew for each test. Notifications end in CRecorder::WindowProc, which stores them in notes;
// Posted pumps the queue before it reads them. Notes pile up during a test, so a step that must
// see just its own messages clears them first. For drags, the grid asks Under which window lies
// below the pointer, and the test sets the answer in g_under.
class CGridTestApp : public CWinApp {
public:
    CGridTestApp() : CWinApp("PhoneBookGridTest") {}
};
// Stands at namespace scope because the class layer expects one application object, made before
// main runs.
CGridTestApp theApp;

// The grid's parent: records what the grid posts.
class CRecorder : public CWnd {
public:
    struct Note {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Note> notes;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // The range test relies on the WM_PHBK_ ids lying between SORT and DROPPED; an id outside
        // it would go to CWnd and leave no note.
        if (msg == WM_KEYDOWN || (msg >= WM_PHBK_SORT && msg <= WM_PHBK_DROPPED)) {
            notes.push_back({msg, wParam, lParam});
            return 0;
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }
};

// Under takes no arguments, so the window it answers is passed through this global, which SetUp
// sets back to NULL for each test.
HWND g_under = NULL;
HWND Under() { return g_under; }

// The default type gives an ordinary row; "MAPIPDL" gives a distribution list, which the grid
// shows in bold with another control in column 1.
PhoneBookRow Row(const char* name, const char* company, const char* phone, const char* type = "NORVEL") {
    PhoneBookRow r;
    r.strName = name;
    r.strCompany = company;
    r.strPhone = phone;
    r.strAddrType = type;
    // The id is the same for each row made here, so tests can tell rows apart by their texts but
    // not by entry id.
    r.entryID = {1};
    return r;
}

class PhoneBookGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        GridLibInit(1056);
        // The shell's desktop: its item window is the grandchild.
        ASSERT_TRUE(progman_.CreateEx(0, "GXWND", "Program Manager", WS_OVERLAPPED, 0, 0, 50, 50, NULL, 0));
        ASSERT_TRUE(desktop_.Create(NULL, "view", WS_CHILD, CRect(0, 0, 40, 40), &progman_, 1));
        // Sits two levels below the top-level window; DesktopItems is expected to find this
        // window, not its parent desktop_.
        ASSERT_TRUE(items_.Create(NULL, "items", WS_CHILD, CRect(0, 0, 30, 30), &desktop_, 1));
        ASSERT_TRUE(parent_.CreateEx(0, "GXWND", "parent", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 420, 320, NULL, 0));
        ASSERT_TRUE(grid_.Create(NULL, "grid", WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 240), &parent_,
                                 IDC_PHBK_GRID));
        // Runs after Create, since the window must exist before its client width can be divided
        // among the columns.
        grid_.SetUp();
        grid_.m_pfnWindowUnderPointer = &Under;
        g_under = NULL;
    }
    void TearDown() override {
        // The grid goes before its parent, and destroying progman_ takes its children desktop_ and
        // items_ with it. The grid library is shut down last, when no grid window is left.
        grid_.DestroyWindow();
        parent_.DestroyWindow();
        progman_.DestroyWindow();
        GridLibTerminate();
    }
    // Posted messages reach the recorder when the queue is pumped, so reading notes without this
    // call could miss them. The result holds message ids alone; the parameters stay in
    // parent_.notes.
    std::vector<UINT> Posted() {
        afx::test::PumpUntilIdle();
        std::vector<UINT> out;
        for (auto& n : parent_.notes) out.push_back(n.msg);
        return out;
    }
    CRecorder parent_;
    CWnd progman_, desktop_, items_;
    CPhoneBookGrid grid_;
};

TEST_F(PhoneBookGridTest, LayoutAndHeaders) {
    EXPECT_EQ(grid_.GetRowCount(), 13u);
    EXPECT_EQ(grid_.GetColCount(), 4u);
    EXPECT_EQ(grid_.GetColWidth(1), 22);
    CRect rc;
    grid_.GetClientRect(&rc);
    // Each third is a whole number of pixels. Columns 1 and 2 share the first one: a client width
    // of 300 would give w = 100 and widths of 22, 78, 100 and 100.
    int w = rc.Width() / 3;
    EXPECT_GT(w, 22);
    EXPECT_EQ(grid_.GetColWidth(2), w - 22);
    EXPECT_EQ(grid_.GetColWidth(3), w);
    EXPECT_EQ(grid_.GetColWidth(4), w);
    EXPECT_EQ(grid_.GetValueRowCol(0, 1), "Name");
    EXPECT_EQ(grid_.GetValueRowCol(0, 3), "Company");
    EXPECT_EQ(grid_.GetValueRowCol(0, 4), "Data PhoneNum");
    EXPECT_EQ(grid_.ComposeStyle(0, 3).GetControl(), PHBK_CTRL_HEADER);
    EXPECT_EQ(grid_.GetSelectionMode(), (UINT)GRID_SELROW);
}

TEST_F(PhoneBookGridTest, FillsGrowsAndBlanksRows) {
    std::vector<PhoneBookRow> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(Row(("Name " + std::to_string(i)).c_str(), "Co", ("55" + std::to_string(i)).c_str()));
    // Index 2 in the vector is grid row 3, because row 0 holds the headers.
    rows[2] = Row("Team", "", "", "MAPIPDL");
    grid_.FillRows(0, 5, &rows);
    // Five entries fit in the 13 rows the grid starts with, so the count stays; the 20 entries
    // further down make it grow.
    EXPECT_EQ(grid_.GetRowCount(), 13u);
    EXPECT_EQ(grid_.GetValueRowCol(1, 2), "Name 0");
    EXPECT_EQ(grid_.GetValueRowCol(5, 4), "554");
    EXPECT_EQ(grid_.GetValueRowCol(6, 2), "");
    EXPECT_EQ(grid_.ComposeStyle(3, 2).GetWeight(), 700);
    EXPECT_EQ(grid_.ComposeStyle(3, 1).GetControl(), PHBK_CTRL_KIND);
    EXPECT_EQ(grid_.ComposeStyle(1, 2).GetWeight(), 400);
    EXPECT_EQ(grid_.ComposeStyle(1, 1).GetControl(), GRID_IDS_CTRL_STATIC);
    ROWCOL r = 0, c = 0;
    ASSERT_TRUE(grid_.GetCurrentCell(&r, &c));
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(c, 1u);

    // One entry less (a deletion): the last row that held one is blanked;
    // the distribution list's row turns into an ordinary one.
    rows.erase(rows.begin() + 2);
    // With index 2 erased, "Name 3" moves up to grid row 3, which must lose its bold weight and
    // its kind control. Row 5 has no entry now and must be blank.
    grid_.FillRows(0, 4, &rows);
    EXPECT_EQ(grid_.GetValueRowCol(3, 2), "Name 3");
    EXPECT_EQ(grid_.ComposeStyle(3, 2).GetWeight(), 400);
    EXPECT_EQ(grid_.ComposeStyle(3, 1).GetControl(), GRID_IDS_CTRL_STATIC);
    EXPECT_EQ(grid_.GetValueRowCol(5, 2), "");
    EXPECT_EQ(grid_.GetValueRowCol(5, 4), "");

    std::vector<PhoneBookRow> many;
    for (int i = 0; i < 20; ++i) many.push_back(Row(("N" + std::to_string(i)).c_str(), "", "1"));
    grid_.FillRows(0, 20, &many);
    EXPECT_EQ(grid_.GetRowCount(), 20u);
    EXPECT_EQ(grid_.GetValueRowCol(20, 2), "N19");

    // The vector still holds 20 rows, so the blank cells show that the count argument decides, not
    // the size of the vector.
    grid_.FillRows(0, 0, &many);
    EXPECT_EQ(grid_.GetValueRowCol(1, 2), "");
    EXPECT_EQ(grid_.GetValueRowCol(20, 2), "");
}

TEST_F(PhoneBookGridTest, HeaderButtonsCycleSortStates) {
    CHeaderButton* h = grid_.Header();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->SortState(1), PHBK_SORT_ASCENDING);
    EXPECT_EQ(h->SortState(3), PHBK_SORT_NONE);
    h->Press(3);
    h->Press(3);
    h->Press(1);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(parent_.notes.size(), 3u);
    // Each note carries the pressed column in wParam, the previously sorted column in the low word
    // and the new state in the high word. Sorting starts on column 1, so the first press of 3
    // reports last = 1; the second reports last = 3 and turns the order to descending.
    struct Want {
        WPARAM col;
        WORD last, state;
    } want[] = {{3, 1, PHBK_SORT_ASCENDING}, {3, 3, PHBK_SORT_DESCENDING}, {1, 3, PHBK_SORT_ASCENDING}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parent_.notes[i].msg, (UINT)WM_PHBK_SORT);
        EXPECT_EQ(parent_.notes[i].wParam, want[i].col) << i;
        EXPECT_EQ(LOWORD(parent_.notes[i].lParam), want[i].last) << i;
        EXPECT_EQ(HIWORD(parent_.notes[i].lParam), want[i].state) << i;
    }
    // Name was set to ascending (it had lost its arrow when Company sorted).
    EXPECT_EQ(h->SortState(1), PHBK_SORT_ASCENDING);
    EXPECT_EQ(h->SortState(3), PHBK_SORT_NONE);
    EXPECT_EQ(h->LastSorted(), 1u);

    // A real click on the Company header goes the same way.
    parent_.notes.clear();
    CRect cell = grid_.CalcCellRect(0, 3);
    // The point lies a few pixels inside the cell, so the click has to pass through the grid's own
    // mouse handling instead of calling Press directly.
    afx::test::ClickAt(grid_.GetSafeHwnd(), cell.left + 5, cell.top + 3);
    ASSERT_EQ(Posted(), std::vector<UINT>{WM_PHBK_SORT});
    EXPECT_EQ(parent_.notes[0].wParam, 3u);
}

TEST_F(PhoneBookGridTest, KeysAndRowNotifications) {
    std::vector<PhoneBookRow> rows = {Row("A", "", "1"), Row("B", "", "2")};
    grid_.FillRows(0, 2, &rows);
    EXPECT_TRUE(grid_.ProcessKeys(&grid_, WM_KEYDOWN, 'X', 1, 0));
    EXPECT_TRUE(grid_.ProcessKeys(&grid_, WM_KEYDOWN, VK_DELETE, 1, 0));
    EXPECT_TRUE(grid_.OnLButtonDblClkRowCol(0, 2, 0, CPoint()));  // header: nothing
    EXPECT_TRUE(grid_.OnLButtonDblClkRowCol(2, 2, 0, CPoint()));
    grid_.OnLButtonClickedRowCol(2, 2, 0, CPoint());  // a plain click: nothing
    grid_.OnLButtonClickedRowCol(2, 2, MK_CONTROL, CPoint());
    // Six calls leave three notes, in call order: one of the two keys, the double click on row 2
    // and the click with Ctrl held.
    EXPECT_EQ(Posted(), (std::vector<UINT>{WM_KEYDOWN, WM_PHBK_CHOOSE, WM_PHBK_SHORTCUT}));
}

TEST_F(PhoneBookGridTest, DropOnlyOverTheDesktopItems) {
    ASSERT_EQ(grid_.DesktopItems(), items_.GetSafeHwnd());
    std::vector<PhoneBookRow> rows = {Row("A", "", "1"), Row("B", "", "2"), Row("C", "", "3")};
    grid_.FillRows(0, 3, &rows);
    grid_.SetCurrentCell(3, 2);
    // The desktop_ case matters most: being the parent of the item window is not enough to accept
    // a drop.
    struct Case {
        HWND under;
        UINT cursor;
        bool dropped;
    } cases[] = {{parent_.GetSafeHwnd(), GRID_IDC_NORMAL, false},
                 {NULL, GRID_IDC_NORMAL, false},
                 {desktop_.GetSafeHwnd(), GRID_IDC_NORMAL, false},
                 {items_.GetSafeHwnd(), GRID_IDC_DRAGCURSOR, true}};
    for (const Case& c : cases) {
        parent_.notes.clear();
        g_under = c.under;
        // HITMOVE followed by HITEND plays one whole drag. Selection is off while it lasts, and
        // both the selection mode and the cursor must be restored afterwards, whether or not the
        // row was dropped.
        grid_.OnLButtonHitRowCol(3, 2, 3, 2, CPoint(), 0, GRID_HITMOVE);
        EXPECT_EQ(grid_.GetSelectionMode(), (UINT)GRID_SELNONE);
        EXPECT_EQ(grid_.GetGridCursor(), c.cursor);
        grid_.OnLButtonHitRowCol(3, 2, 3, 2, CPoint(), 0, GRID_HITEND);
        EXPECT_EQ(grid_.GetSelectionMode(), (UINT)GRID_SELROW);
        EXPECT_EQ(grid_.GetGridCursor(), (UINT)GRID_IDC_NORMAL);
        if (c.dropped) {
            ASSERT_EQ(Posted(), std::vector<UINT>{WM_PHBK_DROPPED});
            EXPECT_EQ(parent_.notes[0].wParam, 2u);  // grid row 3 is cache row 2
        } else {
            EXPECT_EQ(Posted(), std::vector<UINT>{});
        }
    }
    // The header row never drags.
    parent_.notes.clear();
    // g_under still holds the item window from the last case, so an unsuitable target cannot be
    // the reason that nothing is posted.
    grid_.OnLButtonHitRowCol(0, 2, 0, 2, CPoint(), 0, GRID_HITEND);
    EXPECT_EQ(Posted(), std::vector<UINT>{});
}

}  // namespace
