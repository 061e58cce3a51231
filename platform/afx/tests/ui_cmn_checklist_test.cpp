// The check list box: boxes set by the program notify nothing, a person's
// toggle sends CLBN_CHKCHANGE, a disabled item cannot be toggled, three-state
// boxes.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <QImage>

#include <vector>

namespace {

enum { IDC_CHECKS = 1400 };

class CPanel : public CDialog {
public:
    int changes = 0;
    CCheckListBox checks;

protected:
    void OnOK() override {}
    void OnCancel() override {}
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_CHECKS, checks); }
    afx_msg void OnChange() { ++changes; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanel, CDialog)
    ON_CLBN_CHKCHANGE(IDC_CHECKS, OnChange)
END_MESSAGE_MAP()

class CheckListTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        const uint32_t style = WS_BORDER | WS_TABSTOP | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY;
        ASSERT_TRUE(panel.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 150, 80)
                                             .Font()
                                             .Control(res::fmt::kListBox, IDC_CHECKS, "", style, 4, 4, 140, 70,
                                                      {"Forward calls", "Page me", "Fax"})));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    CPanel panel;
};

TEST_F(CheckListTest, APersonsToggleNotifiesAndTheProgramsDoesNot) {
    CCheckListBox& l = panel.checks;
    ASSERT_EQ(3, l.GetCount());  // the template's items, with boxes
    l.SetCheck(1, 1);
    EXPECT_EQ(1, l.GetCheck(1));
    EXPECT_EQ(0, l.GetCheck(0));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(0, panel.changes);
    // Items added later have boxes too; the texts are drawn by the list.
    EXPECT_EQ(3, l.AddString("Record"));
    l.SetCheck(3, 1);
    EXPECT_EQ(1, l.GetCheck(3));
    QImage shot = afx::test::GrabImage(l.m_hWnd);
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = shot.width() / 4; x < shot.width(); ++x) dark += QColor(shot.pixel(x, y)).value() < 100;
    EXPECT_GT(dark, 50);

    // A person's click on the first item's box.
    RECT r;
    ASSERT_NE(LB_ERR, ::SendMessage(l.m_hWnd, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)));
    afx::test::ClickAt(l.m_hWnd, r.left + 8, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(1, l.GetCheck(0));
    EXPECT_EQ(1, panel.changes);

    // A disabled item keeps its box.
    l.Enable(2, FALSE);
    EXPECT_FALSE(l.IsEnabled(2));
    ASSERT_NE(LB_ERR, ::SendMessage(l.m_hWnd, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
    afx::test::ClickAt(l.m_hWnd, r.left + 8, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(0, l.GetCheck(2));
    EXPECT_EQ(1, panel.changes);

    // Three states when asked for.
    l.SetCheckStyle(BS_AUTO3STATE);
    l.SetCheck(0, 2);
    EXPECT_EQ(2, l.GetCheck(0));
    l.SetCheckStyle(BS_AUTOCHECKBOX);
    l.SetCheck(0, 2);
    EXPECT_EQ(0, l.GetCheck(0));  // no third state in a two-state list
}

}  // namespace
