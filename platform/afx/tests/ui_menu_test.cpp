// Popup menus: update handlers run when the menu opens, items without any
// handler are grayed, and the choice comes back as a command.
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

namespace {

enum { ID_OPEN = 40001, ID_MUTE = 40002, ID_ORPHAN = 40003, ID_DEEP = 40004 };

class COwner : public CFrameWnd {
public:
    int opened = 0, deep = 0;
    bool muted = true;
    void PostNcDestroy() override {}  // a member of the fixture, not made with new

protected:
    afx_msg void OnOpen() { ++opened; }
    afx_msg void OnDeep() { ++deep; }
    afx_msg void OnUpdateMute(CCmdUI* ui) {
        ui->Enable(FALSE);
        ui->SetCheck(muted ? 1 : 0);
        ui->SetText(muted ? "Unmute" : "Mute");
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COwner, CFrameWnd)
    ON_COMMAND(ID_OPEN, OnOpen)
    ON_COMMAND(ID_DEEP, OnDeep)
    ON_UPDATE_COMMAND_UI(ID_MUTE, OnUpdateMute)
END_MESSAGE_MAP()

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(owner.CreateEx(0, NULL, "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, NULL, NULL));
        ASSERT_TRUE(menu.CreatePopupMenu());
        menu.AppendMenu(MF_STRING, ID_OPEN, "&Open\tCtrl+O");
        menu.AppendMenu(MF_STRING, ID_MUTE, "Mute");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING, ID_ORPHAN, "Nobody handles me");
        HMENU sub = CreatePopupMenu();
        AppendMenu(sub, MF_STRING, ID_DEEP, "Deep");
        menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "More");
    }
    void TearDown() override { afx::test::PumpUntilIdle(); }
    COwner owner;
    CMenu menu;
};

TEST_F(MenuTest, UpdateHandlersSetTheItemsBeforeTheChoice) {
    UINT seenOpen = 0, seenMute = 0, seenOrphan = 0;
    CString muteText;
    afx::test::OnMenu([&](HMENU m) {
        seenOpen = GetMenuState(m, ID_OPEN, MF_BYCOMMAND);
        seenMute = GetMenuState(m, ID_MUTE, MF_BYCOMMAND);
        seenOrphan = GetMenuState(m, ID_ORPHAN, MF_BYCOMMAND);
        CMenu::FromHandle(m)->GetMenuString(ID_MUTE, muteText, MF_BYCOMMAND);
        return static_cast<UINT>(ID_OPEN);
    });
    EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 10, 10, &owner));
    EXPECT_EQ(seenOpen & (MF_GRAYED | MF_DISABLED), 0u);
    EXPECT_EQ(seenMute & (MF_GRAYED | MF_CHECKED), static_cast<UINT>(MF_GRAYED | MF_CHECKED));
    EXPECT_EQ(muteText, "Unmute");
    EXPECT_EQ(seenOrphan & MF_GRAYED, static_cast<UINT>(MF_GRAYED));  // no handler at all
    // The choice arrives as a posted command.
    EXPECT_EQ(owner.opened, 0);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(owner.opened, 1);

    // Without automatic disabling an item without handlers keeps the state
    // the menu gives it; the handled one follows its handler again.
    owner.m_bAutoMenuEnable = FALSE;
    menu.EnableMenuItem(ID_ORPHAN, MF_ENABLED);
    owner.muted = false;
    afx::test::OnMenu([&](HMENU m) {
        seenOrphan = GetMenuState(m, ID_ORPHAN, MF_BYCOMMAND);
        seenMute = GetMenuState(m, ID_MUTE, MF_BYCOMMAND);
        return 0u;
    });
    EXPECT_TRUE(menu.TrackPopupMenu(0, 0, 0, &owner));
    EXPECT_EQ(seenOrphan & MF_GRAYED, 0u);
    EXPECT_EQ(seenMute & MF_CHECKED, 0u);
}

TEST_F(MenuTest, ReturnCmdAnswersTheChoiceAndGrayedItemsCannotBeChosen) {
    afx::test::OnMenu([](HMENU) { return static_cast<UINT>(ID_DEEP); });  // in the submenu
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), ID_DEEP);
    afx::test::OnMenu([](HMENU) { return static_cast<UINT>(ID_MUTE); });  // grayed by its handler
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 0);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(owner.deep, 0);  // TPM_RETURNCMD posts nothing

    // Editing the model.
    EXPECT_EQ(menu.GetMenuItemCount(), 5);
    EXPECT_EQ(menu.EnableMenuItem(ID_OPEN, MF_GRAYED), static_cast<UINT>(MF_ENABLED));
    EXPECT_EQ(menu.EnableMenuItem(ID_OPEN, MF_ENABLED), static_cast<UINT>(MF_GRAYED));
    EXPECT_TRUE(menu.DeleteMenu(ID_DEEP, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, 4)), 0);
    EXPECT_EQ(menu.GetMenuItemID(4), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(menu, 4, MF_BYPOSITION) & MF_POPUP, static_cast<UINT>(MF_POPUP));
}

}  // namespace
