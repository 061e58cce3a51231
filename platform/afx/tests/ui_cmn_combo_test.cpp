// Focus notifications of the basic controls in the platform's order, a
// combo box's drop-down list (the parent fills it when it opens) and its
// edit selection in bytes.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Drives an edit, a combo box and two list boxes in a dialog and checks what they tell their
// parent. The panel's OnCommand records each control notification in order, and the tests compare
// that record with the focus moves and drop-down messages they send. SetUp empties the record
// after creation, so a test sees only what it caused. The combo test also checks the list's width
// and the edit selection's byte offsets.
enum { IDC_NAME = 1600, IDC_CITY = 1601, IDC_LIST = 1602, IDC_PLAIN_LIST = 1603 };

class CPanel : public CDialog {
public:
    std::vector<std::pair<int, UINT>> notes;  // (control, code)
    bool fillOnDrop = false;

protected:
    // Empty, so Enter or Escape cannot end the dialog in the middle of a test.
    void OnOK() override {}
    void OnCancel() override {}
    BOOL OnCommand(WPARAM wp, LPARAM lp) override {
        int id = LOWORD(wp);
        UINT code = HIWORD(wp);
        // The range test relies on the four ids being consecutive. For a control's notification lp
        // is its window handle; menu and accelerator commands carry 0 and are left out.
        if (id >= IDC_NAME && id <= IDC_PLAIN_LIST && lp) {
            notes.emplace_back(id, code);
            // SendMessage adds the strings before this handler returns, so the items are in place
            // by the time the list shows.
            if (id == IDC_CITY && code == CBN_DROPDOWN && fillOnDrop) {
                // Filled as it opens.
                for (const char* c : {"Bergen", "Oslo", "Tromsø"})
                    ::SendMessage(reinterpret_cast<HWND>(lp), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
            }
        }
        return CDialog::OnCommand(wp, lp);
    }
};

class ComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(panel.CreateIndirect(
            uitest::Template(WS_POPUP | WS_VISIBLE, 200, 100)
                .Font()
                .Control(res::fmt::kEdit, IDC_NAME, WS_TABSTOP | WS_BORDER, 4, 4, 80, 12)
                .Control(res::fmt::kComboBox, IDC_CITY, WS_TABSTOP | CBS_DROPDOWN | WS_VSCROLL, 4, 20, 80, 60)
                .Control(res::fmt::kListBox, IDC_LIST, WS_TABSTOP | LBS_NOTIFY | WS_BORDER, 100, 4, 80, 40)
                .Control(res::fmt::kListBox, IDC_PLAIN_LIST, WS_TABSTOP | WS_BORDER, 100, 50, 80, 40)));
        afx::test::PumpUntilIdle();
        // Creating the dialog moves the focus to the edit, which may already have left notes.
        panel.notes.clear();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    HWND Item(int id) const { return ::GetDlgItem(panel.m_hWnd, id); }
    CPanel panel;
};

TEST_F(ComboTest, FocusMovesAreToldLosingFirst) {
    ::SetFocus(Item(IDC_PLAIN_LIST));  // the dialog gave the first edit the focus
    // Drops the edit's EN_KILLFOCUS from the move above. Focus now rests on the silent list, so
    // the next move starts with the edit's EN_SETFOCUS alone.
    panel.notes.clear();
    ::SetFocus(Item(IDC_NAME));
    ::SetFocus(Item(IDC_CITY));
    ::SetFocus(Item(IDC_LIST));
    ::SetFocus(Item(IDC_PLAIN_LIST));  // no LBS_NOTIFY: says nothing
    ::SetFocus(Item(IDC_NAME));
    // Five moves give seven notes, since the plain list adds none when it gains or loses the
    // focus.
    std::vector<std::pair<int, UINT>> want{
        {IDC_NAME, EN_SETFOCUS},  {IDC_NAME, EN_KILLFOCUS}, {IDC_CITY, CBN_SETFOCUS}, {IDC_CITY, CBN_KILLFOCUS},
        {IDC_LIST, LBN_SETFOCUS}, {IDC_LIST, LBN_KILLFOCUS}, {IDC_NAME, EN_SETFOCUS}};
    EXPECT_EQ(want, panel.notes);
}

TEST_F(ComboTest, TheDropDownIsFilledAsItOpensAndToldWhenItCloses) {
    HWND city = Item(IDC_CITY);
    panel.fillOnDrop = true;
    EXPECT_FALSE(::SendMessage(city, CB_GETDROPPEDSTATE, 0, 0));
    ::SendMessage(city, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_TRUE(::SendMessage(city, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(3, ::SendMessage(city, CB_GETCOUNT, 0, 0));
    ASSERT_FALSE(panel.notes.empty());
    // The first note must be the drop-down itself, with nothing from the combo box before it.
    EXPECT_EQ(std::make_pair(static_cast<int>(IDC_CITY), static_cast<UINT>(CBN_DROPDOWN)), panel.notes.front());
    ::SendMessage(city, CB_SHOWDROPDOWN, FALSE, 0);
    // Lets queued work finish before the closed state and the last note are read.
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(::SendMessage(city, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(std::make_pair(static_cast<int>(IDC_CITY), static_cast<UINT>(CBN_CLOSEUP)), panel.notes.back());
    EXPECT_EQ(200, ::SendMessage(city, CB_SETDROPPEDWIDTH, 200, 0));
    // The list may be wider than asked for, but not narrower.
    EXPECT_GE(::SendMessage(city, CB_GETDROPPEDWIDTH, 0, 0), 200);

    // The edit field's selection in bytes ("ø" takes two).
    ::SetWindowText(city, "Tromsø by");
    // "Tromsø" fills bytes 0 to 6, so 7 to 10 selects " by"; counted in characters it would be 6
    // to 9.
    EXPECT_TRUE(::SendMessage(city, CB_SETEDITSEL, 0, MAKELPARAM(7, 10)));
    DWORD a = 0, b = 0;
    LRESULT both = ::SendMessage(city, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(7u, a);
    EXPECT_EQ(10u, b);
    // The result also packs the start in the low word and the end in the high word.
    EXPECT_EQ(MAKELONG(7, 10), both);
    // (0, -1): all of it.
    EXPECT_TRUE(::SendMessage(city, CB_SETEDITSEL, 0, MAKELPARAM(0, -1)));
    ::SendMessage(city, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(0u, a);
    // The end reads back as the text's length in bytes, 10, not as the -1 that was sent.
    EXPECT_EQ(10u, b);
}

}  // namespace
