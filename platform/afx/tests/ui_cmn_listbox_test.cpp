// List boxes of several selected items (the extended selection of a long
// list), their item heights, top index and the item under a point.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <string>
#include <vector>

namespace {

enum { IDC_FILES = 1500 };

class CPanel : public CDialog {
public:
    // Counts LBN_SELCHANGE, which reaches OnChange through the message map; the tests use it to
    // tell a person's changes from the program's.
    int changes = 0;

protected:
    void OnOK() override {}
    void OnCancel() override {}
    afx_msg void OnChange() { ++changes; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanel, CDialog)
    ON_LBN_SELCHANGE(IDC_FILES, OnChange)
END_MESSAGE_MAP()

class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // LBS_NOTIFY is what makes the box send LBN_SELCHANGE at all. LBS_EXTENDEDSEL allows
        // several items while a plain click still selects one alone.
        const uint32_t style = WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_NOINTEGRALHEIGHT;
        ASSERT_TRUE(panel.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 150, 120)
                                             .Font()
                                             .Control(res::fmt::kListBox, IDC_FILES, style, 4, 4, 140, 110)));
        list = ::GetDlgItem(panel.m_hWnd, IDC_FILES);
        // The valid indexes are 0 to 127, which the tests probe at both sides of the end.
        for (int i = 0; i < 128; ++i) {
            std::string name = "file" + std::to_string(i) + ".log";
            ::SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        }
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    // The room is passed as the buffer's length, and the result is cut to the count returned. An
    // error is negative and gives an empty vector.
    std::vector<int> Selected(WPARAM room = 200) {
        std::vector<int> out(room);
        LRESULT n = ::SendMessage(list, LB_GETSELITEMS, room, reinterpret_cast<LPARAM>(out.data()));
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
    CPanel panel;
    HWND list = NULL;
};

TEST_F(ListBoxTest, SeveralItemsSelectedByTheProgramAndByAPerson) {
    EXPECT_EQ(0, ::SendMessage(list, LB_GETSELCOUNT, 0, 0));
    EXPECT_EQ(0, ::SendMessage(list, LB_SETSEL, TRUE, 3));
    EXPECT_EQ(0, ::SendMessage(list, LB_SETSEL, TRUE, 70));
    EXPECT_EQ(0, ::SendMessage(list, LB_SETSEL, TRUE, 127));
    // One past the last item, so it is refused and the count below stays at 3.
    EXPECT_EQ(LB_ERR, ::SendMessage(list, LB_SETSEL, TRUE, 128));
    EXPECT_EQ(3, ::SendMessage(list, LB_GETSELCOUNT, 0, 0));
    EXPECT_EQ((std::vector<int>{3, 70, 127}), Selected());
    EXPECT_EQ((std::vector<int>{3, 70}), Selected(2));  // never past the caller's room
    EXPECT_EQ(1, ::SendMessage(list, LB_GETSEL, 70, 0));
    EXPECT_EQ(0, ::SendMessage(list, LB_GETSEL, 71, 0));
    // The single-selection call is refused; -1 selects or clears all.
    EXPECT_EQ(LB_ERR, ::SendMessage(list, LB_SETCURSEL, 5, 0));
    ::SendMessage(list, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(128, ::SendMessage(list, LB_GETSELCOUNT, 0, 0));
    ::SendMessage(list, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(0, ::SendMessage(list, LB_GETSELCOUNT, 0, 0));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(0, panel.changes);  // the program's changes notify nothing

    // A person's click selects that item alone and notifies.
    ::SendMessage(list, LB_SETSEL, TRUE, 0);
    // Item 0 was selected just above so that the click has something to clear; without it the
    // check for item 2 alone would prove less.
    RECT r;
    ASSERT_EQ(0, ::SendMessage(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
    afx::test::ClickAt(list, r.left + 10, (r.top + r.bottom) / 2);
    afx::test::PumpUntilIdle();
    EXPECT_EQ((std::vector<int>{2}), Selected());
    // At least one, since the check does not fix how many notifications a click may cause.
    EXPECT_GE(panel.changes, 1);
    EXPECT_EQ(2, ::SendMessage(list, LB_GETCARETINDEX, 0, 0));
}

TEST_F(ListBoxTest, ItemHeightTopIndexAndTheItemUnderAPoint) {
    // The height goes in LPARAM. The items share one height, so the index in WPARAM is 0.
    EXPECT_EQ(0, ::SendMessage(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0)));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(20, ::SendMessage(list, LB_GETITEMHEIGHT, 0, 0));
    RECT r;
    ASSERT_EQ(0, ::SendMessage(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(20, r.bottom - r.top);
    // Ten pixels down a 20 pixel item is its middle. The low word of the answer is the item, and
    // the high word is 0 when the point lies inside the client area.
    LRESULT hit = ::SendMessage(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(r.left + 5, r.top + 10));
    EXPECT_EQ(2, LOWORD(hit));
    EXPECT_EQ(0, HIWORD(hit));

    EXPECT_EQ(0, ::SendMessage(list, LB_GETTOPINDEX, 0, 0));
    // Item 50 can reach the top because 78 items, at 20 pixels each, are enough to fill the box
    // from there.
    EXPECT_EQ(0, ::SendMessage(list, LB_SETTOPINDEX, 50, 0));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(50, ::SendMessage(list, LB_GETTOPINDEX, 0, 0));
    // Past the 128 items, so it is refused instead of being brought down to the last one.
    EXPECT_EQ(LB_ERR, ::SendMessage(list, LB_SETTOPINDEX, 500, 0));
}

}  // namespace
