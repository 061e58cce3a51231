// The trackbar and the progress bar: programmatic moves stay silent, a
// person's moves notify the parent with the platform's codes; progress
// ranges, steps and an inverted range.
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <utility>
#include <vector>

namespace {

// Drives a trackbar and a progress bar in a small dialog through their window messages and reads
// the positions back. The panel stores each horizontal scroll notification in a list, which lets a
// test tell silent moves from notified ones. Messages must be pumped until idle before that list
// is read. The fixture builds the panel from a template in memory for each test and destroys it
// afterwards.
enum { IDC_SLIDER = 1301, IDC_PROGRESS = 1302 };

class CPanel : public CDialog {
public:
    std::vector<std::pair<UINT, UINT>> scrolls;  // (code, position)

protected:
    afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar*) { scrolls.emplace_back(code, pos); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanel, CDialog)
    ON_WM_HSCROLL()
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(panel.CreateIndirect(
            uitest::Template(WS_POPUP | WS_VISIBLE, 150, 40)
                .Control(res::fmt::kTrackbar, IDC_SLIDER, WS_TABSTOP | TBS_NOTICKS, 4, 4, 110, 16)
                .Control(res::fmt::kProgress, IDC_PROGRESS, 0, 4, 24, 110, 8)));
        slider = GetDlgItem(panel, IDC_SLIDER);
        progress = GetDlgItem(panel, IDC_PROGRESS);
        // Both handles are checked here because messages sent to a null window would make the
        // tests fail in confusing ways.
        ASSERT_TRUE(slider && progress);
    }
    void TearDown() override {
        panel.DestroyWindow();
        // Pumps while the panel object still exists, so that messages left by the destruction are
        // handled before the next test.
        afx::test::PumpUntilIdle();
    }
    CPanel panel;
    HWND slider = NULL, progress = NULL;
};

TEST_F(ControlsTest, TrackbarNotifiesOnlyAPersonsMoves) {
    SendMessage(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
    SendMessage(slider, TBM_SETPOS, TRUE, 10);
    SendMessage(slider, TBM_SETPAGESIZE, 0, 5);
    EXPECT_EQ(SendMessage(slider, TBM_GETPOS, 0, 0), 10);
    EXPECT_EQ(SendMessage(slider, TBM_GETRANGEMAX, 0, 0), 50);
    // Gives a posted notification the chance to arrive; without the pump an empty list would prove
    // little.
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(panel.scrolls.empty());

    struct Case {
        int vk;
        UINT code;
        UINT pos;
    };
    // The rows depend on their order, as each starts where the last one ended: 10, then 11, 16 (a
    // page is 5), 15, 50 and 0.
    const Case cases[] = {{VK_RIGHT, TB_LINEDOWN, 11}, {VK_NEXT, TB_PAGEDOWN, 16}, {VK_LEFT, TB_LINEUP, 15},
                          {VK_END, TB_BOTTOM, 50}, {VK_HOME, TB_TOP, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        panel.scrolls.clear();
        afx::test::Key(slider, c.vk);
        afx::test::PumpUntilIdle();
        // One key press gives two notifications: the move with its new position, then TB_ENDTRACK
        // with position 0.
        std::vector<std::pair<UINT, UINT>> want{{c.code, c.pos}, {TB_ENDTRACK, 0}};
        EXPECT_EQ(panel.scrolls, want);
        EXPECT_EQ(SendMessage(slider, TBM_GETPOS, 0, 0), static_cast<LRESULT>(c.pos));
    }
}

TEST_F(ControlsTest, ProgressRangesStepsAndAnInvertedRange) {
    EXPECT_EQ(SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 20)), MAKELONG(0, 100));  // the old range
    // PBM_SETPOS answers with the position it replaces, so this 0 is the starting position and the
    // 15 appears in the next answer.
    EXPECT_EQ(SendMessage(progress, PBM_SETPOS, 15, 0), 0);
    EXPECT_EQ(SendMessage(progress, PBM_SETPOS, 99, 0), 15);  // beyond the range: clamped
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS, 0, 0), 20);
    SendMessage(progress, PBM_SETSTEP, 5, 0);
    // From 20 a step of 5 would reach 25, beyond the maximum of 20, so the position wraps to 5.
    SendMessage(progress, PBM_STEPIT, 0, 0);  // past the end: from the start again
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS, 0, 0), 5);
    SendMessage(progress, PBM_DELTAPOS, 3, 0);
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS, 0, 0), 8);

    SendMessage(progress, PBM_SETRANGE32, 100, 0);  // inverted
    // TRUE asks for the low limit and FALSE for the high one. The pair is kept as given, 100 and
    // 0, not swapped into order.
    EXPECT_EQ(SendMessage(progress, PBM_GETRANGE, TRUE, 0), 100);
    EXPECT_EQ(SendMessage(progress, PBM_GETRANGE, FALSE, 0), 0);
    // 30 lies between the two limits, so it is kept although it is below the "low" one.
    SendMessage(progress, PBM_SETPOS, 30, 0);
    EXPECT_EQ(SendMessage(progress, PBM_GETPOS, 0, 0), 30);
}

}  // namespace
