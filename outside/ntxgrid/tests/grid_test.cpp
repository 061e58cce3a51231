// The grid window: layout with covered cells, styles over the standard one,
// painting through the cell controls, the mouse hooks with their hit states,
// keys and navigation, subclassing a "GXWND" dialog control, and the library
// entries by ordinal.
#include "gridwnd.h"

#include <afxtest.h>

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

namespace {

class CGridTestApp : public CWinApp {
public:
    CGridTestApp() : CWinApp("GridTest") {}
};
// MFC takes its application object from the CWinApp constructor, so this one has to exist before a
// test creates windows.
CGridTestApp theApp;

// A grid that records its hooks and may take every key.
class CRecordingGrid : public CGridWnd {
public:
    std::vector<std::string> hooks;
    bool takeKeys = false;
    // Records the message and the key code, so VK_DOWN gives "keydown 40". The return value tells
    // the grid whether the key was taken; with takeKeys false the grid goes on to its own
    // navigation.
    BOOL ProcessKeys(CWnd*, UINT msg, UINT ch, UINT, UINT) override {
        hooks.push_back((msg == WM_KEYDOWN ? "keydown " : "keyup ") + std::to_string(ch));
        return takeKeys;
    }
    BOOL OnLButtonDblClkRowCol(ROWCOL r, ROWCOL c, UINT, CPoint) override {
        hooks.push_back("dblclk " + std::to_string(r) + "," + std::to_string(c));
        return TRUE;
    }
    BOOL OnLButtonClickedRowCol(ROWCOL r, ROWCOL c, UINT, CPoint) override {
        hooks.push_back("clicked " + std::to_string(r) + "," + std::to_string(c));
        return TRUE;
    }
    // The text holds the state, the cell of the press, then the cell now under the mouse: a press
    // in 3,2 dragged to 5,2 gives "hit 8 3,2 5,2".
    BOOL OnLButtonHitRowCol(ROWCOL r, ROWCOL c, ROWCOL dr, ROWCOL dc, CPoint, UINT, WORD state) override {
        hooks.push_back("hit " + std::to_string(state) + " " + std::to_string(r) + "," + std::to_string(c) + " " +
                        std::to_string(dr) + "," + std::to_string(dc));
        return TRUE;
    }
};

class GridTest : public ::testing::Test {
protected:
    // The test environment is reset and the grid library initialised before the first window is
    // created, as the parent too uses the grid's class "GXWND".
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        GridLibInit(1056);
        parent_ = ::CreateWindowEx(0, "GXWND", "parent", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL, NULL,
                                   NULL);
        ASSERT_TRUE(grid_.Create(NULL, "grid", WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), CWnd::FromHandle(parent_),
                                 1009));
        grid_.Initialize();
        grid_.SetRowCount(20);
        grid_.SetColCount(4);
        // With the header column hidden, the four columns cover x 0 to 21, 22 to 101, 102 to 181
        // and 182 to 261 of the 300 pixels. The hit tests and pixel checks rely on these widths.
        grid_.SetColWidth(1, 22);
        for (ROWCOL c = 2; c <= 4; ++c) grid_.SetColWidth(c, 80);
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        // The grid goes before its parent, and the queue is emptied before the library is
        // terminated, so that messages left by the destruction are handled while the library is
        // still up.
        grid_.DestroyWindow();
        ::DestroyWindow(parent_);
        afx::test::PumpUntilIdle();
        GridLibTerminate();
    }
    // The centre of a cell.
    CPoint Centre(ROWCOL r, ROWCOL c) { return grid_.CalcCellRect(r, c).CenterPoint(); }
    // Sends synchronously, with the point in the grid's client coordinates, so the hooks have
    // already run when it returns.
    void Press(UINT msg, CPoint pt) { grid_.SendMessage(msg, 0x0001 /* MK_LBUTTON */, MAKELPARAM(pt.x, pt.y)); }

    HWND parent_ = NULL;
    CRecordingGrid grid_;
};

TEST_F(GridTest, CoveredCellsActAsTheirFirstCellAndStylesComposeOverTheStandardOne) {
    grid_.SetCoveredCellsRowCol(0, 1, 0, 2);
    grid_.SetValueRange(CGridRange(0, 1), "Name");
    CRect name = grid_.CalcCellRect(0, 1);
    EXPECT_EQ(name.left, 0);  // the row-header column is hidden
    EXPECT_EQ(name.Width(), 22 + 80);
    // Both start at 9 so that the expected 0 and 1 can only come from HitTest.
    ROWCOL r = 9, c = 9;
    ASSERT_TRUE(grid_.HitTest(CPoint(60, name.CenterPoint().y), &r, &c));
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(c, 1u);  // inside column 2, which column 1 covers

    grid_.ChangeStandardStyle(CGridStyle().SetSize(9).SetWeight(FW_NORMAL));
    grid_.SetStyleRange(CGridRange(3, 2), CGridStyle().SetValue("Lists").SetWeight(FW_BOLD));
    // This style carries only an alignment, so it has to merge with the bold "Lists" style instead
    // of replacing it.
    grid_.SetStyleRange(CGridRange(3, 2), CGridStyle().SetHorizontalAlignment(DT_RIGHT));
    CGridStyle s = grid_.ComposeStyle(3, 2);
    EXPECT_STREQ(s.GetValue(), "Lists");
    EXPECT_EQ(s.GetWeight(), FW_BOLD);  // the second style kept the first one's weight
    EXPECT_EQ(s.GetHorizontalAlignment(), static_cast<UINT>(DT_RIGHT));
    EXPECT_EQ(s.GetControl(), GRID_IDS_CTRL_STATIC);
    // Row 4 has no style of its own, so the standard style's weight shows through.
    EXPECT_EQ(grid_.ComposeStyle(4, 2).GetWeight(), FW_NORMAL);
    EXPECT_STREQ(grid_.GetValueRowCol(4, 2), "");

    // Values outside the grid's rows and columns are not kept.
    grid_.SetValueRange(CGridRange(25, 2), "beyond");
    EXPECT_STREQ(grid_.GetValueRowCol(25, 2), "");
    // The columns end at 22 + 3 * 80 = 262, so x = 299 is inside the window but in no cell.
    EXPECT_FALSE(grid_.HitTest(CPoint(299, 5), &r, &c));  // right of the last column
}

TEST_F(GridTest, CellsArePaintedByTheirControlsWithHeadersSelectionAndBitmaps) {
    grid_.SetColor(GridColorSelection, RGB(0, 0, 200));
    grid_.SetStyleRange(CGridRange(2, 1), CGridStyle().SetControl(GRID_IDS_CTRL_BITMAP).SetValue("138"));
    grid_.SetValueRange(CGridRange(1, 3), "ACME");
    // Only column 1 is named, yet the pixel checked below lies in column 3: the selection has to
    // cover the whole row.
    grid_.SelectRange(CGridRange(4, 1));
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(grid_.m_hWnd);
    auto px = [&](CPoint p) { return img.pixel(p.x, p.y) & 0xFFFFFF; };
    // A COLORREF keeps red in its low byte and a QRgb keeps blue there, so the bytes are swapped:
    // RGB(0, 0, 200) becomes 0x0000C8.
    auto rgb = [](COLORREF c) { return static_cast<QRgb>(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c)); };
    EXPECT_EQ(px(Centre(0, 3) + CPoint(30, 0)), rgb(::GetSysColor(COLOR_BTNFACE)));  // a header
    EXPECT_EQ(px(Centre(4, 3) + CPoint(30, 0)), 0x0000C8u);  // the selected row
    EXPECT_EQ(px(Centre(5, 3) + CPoint(30, 0)), 0xFFFFFFu);
    // Text was drawn in its cell: some pixel there is not the background.
    CRect acme = grid_.CalcCellRect(1, 3);
    bool ink = false;
    for (int y = acme.top + 2; y < acme.bottom - 2; ++y)
        for (int x = acme.left + 2; x < acme.left + 30; ++x) ink |= (img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu;
    EXPECT_TRUE(ink);
    // The bitmap's four greys in the button colours, centred in the cell.
    CRect cell = grid_.CalcCellRect(2, 1);
    // The bitmap is taken as 4 pixels wide and 1 high. In the 22-pixel column its left edge is (22
    // - 4) / 2 = 9 pixels in, and its first pixel is expected to be black.
    int y = cell.top + (cell.Height() - 1) / 2, x = cell.left + (cell.Width() - 4) / 2;
    EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, 0x000000u);
}

TEST_F(GridTest, APressMoveAndReleaseReachTheHooksWithTheirHitStates) {
    Press(WM_LBUTTONDOWN, Centre(3, 2));
    Press(WM_MOUSEMOVE, Centre(5, 2));
    Press(WM_LBUTTONUP, Centre(5, 2));
    // The release is in another cell than the press, so no "clicked" entry may follow.
    EXPECT_EQ(grid_.hooks, (std::vector<std::string>{"hit 4 3,2 3,2", "hit 8 3,2 5,2", "hit 16 3,2 5,2"}));
    ROWCOL r = 0, c = 0;
    grid_.GetCurrentCell(&r, &c);
    // The current cell and the selection stay with the row of the press; dragging to row 5 moves
    // neither.
    EXPECT_EQ(r, 3u);
    EXPECT_TRUE(grid_.IsRowSelected(3));
    EXPECT_FALSE(grid_.IsRowSelected(5));

    // Released where it started: the click hook too. A double click.
    grid_.hooks.clear();
    Press(WM_LBUTTONDOWN, Centre(6, 3));
    Press(WM_LBUTTONUP, Centre(6, 3));
    grid_.SendMessage(WM_LBUTTONDBLCLK, 0x0001 /* MK_LBUTTON */, MAKELPARAM(Centre(6, 3).x, Centre(6, 3).y));
    EXPECT_EQ(grid_.hooks, (std::vector<std::string>{"hit 4 6,3 6,3", "hit 16 6,3 6,3", "clicked 6,3", "dblclk 6,3"}));
    EXPECT_TRUE(grid_.IsRowSelected(6));
    EXPECT_FALSE(grid_.IsRowSelected(3));

    // With no selection mode a press selects nothing.
    grid_.SetSelectionMode(GRID_SELNONE);
    Press(WM_LBUTTONDOWN, Centre(2, 2));
    Press(WM_LBUTTONUP, Centre(2, 2));
    EXPECT_FALSE(grid_.IsRowSelected(2));
}

TEST_F(GridTest, KeysGoToTheHookFirstAndOtherwiseMoveTheCurrentRowIntoView) {
    grid_.SetCurrentCell(1, 1);
    grid_.takeKeys = true;
    grid_.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
    ROWCOL r = 0;
    grid_.GetCurrentCell(&r, nullptr);
    EXPECT_EQ(r, 1u);  // taken by the hook
    grid_.takeKeys = false;
    for (int i = 0; i < 15; ++i) grid_.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
    grid_.GetCurrentCell(&r, nullptr);
    EXPECT_EQ(r, 16u);
    EXPECT_TRUE(grid_.IsRowSelected(16));
    EXPECT_GT(grid_.GetTopRow(), 1u);  // scrolled so that row 16 shows
    EXPECT_FALSE(grid_.CalcCellRect(16, 1).IsRectEmpty());
    grid_.SendMessage(WM_KEYDOWN, VK_END, 0);
    grid_.GetCurrentCell(&r, nullptr);
    EXPECT_EQ(r, 20u);
    grid_.SendMessage(WM_KEYDOWN, VK_HOME, 0);
    grid_.GetCurrentCell(&r, nullptr);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(grid_.GetTopRow(), 1u);
    EXPECT_EQ(grid_.hooks.front(), "keydown " + std::to_string(VK_DOWN));
}

TEST_F(GridTest, ADialogControlOfTheGridClassBecomesAGridAndTheEntriesAnswerByOrdinal) {
    // For a child window the menu argument carries the control id, here 1010, by which
    // SubclassDlgItem finds the window.
    HWND control = ::CreateWindowEx(0, "GXWND", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, parent_,
                                    reinterpret_cast<HMENU>(1010), NULL, NULL);
    ASSERT_NE(control, static_cast<HWND>(NULL));
    CGridWnd sub;
    ASSERT_TRUE(sub.SubclassDlgItem(1010, CWnd::FromHandle(parent_)));
    sub.Initialize();
    sub.SetRowCount(13);
    sub.SetColCount(4);
    EXPECT_EQ(sub.GetRowCount(), 13u);
    // Destroyed while the C++ object still exists and before TearDown destroys the parent window.
    sub.DestroyWindow();

    HMODULE lib = ::LoadLibrary("ntxgrid");
    ASSERT_NE(lib, static_cast<HMODULE>(NULL));
    // MAKEINTRESOURCE passes a number in place of a name, so the entry is looked up by ordinal.
    EXPECT_NE(::GetProcAddress(lib, MAKEINTRESOURCE(5)), nullptr);
    EXPECT_NE(::GetProcAddress(lib, MAKEINTRESOURCE(13)), nullptr);
}

}  // namespace
