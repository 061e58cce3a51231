// A property sheet's tab row: one tab per entry with the page's title, a
// click on a tab leaves the page (which may refuse) and shows the other, and
// the program's page changes move the tab; a wizard has no tab row.
#include <afxcmn.h>
#include <afxdlgs.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

enum { IDD_GENERAL = 451, IDD_PAGER = 452, IDC_FIELD = 1001, kTabRow = 0x3020 };

std::vector<std::string> g_trace;

std::string GrabPath(const char* name) {
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

class CPage : public CPropertyPage {
public:
    CPage(UINT id, const char* name) : CPropertyPage(id), m_name(name) {}
    std::string m_name;
    bool m_refuseKill = false;
    BOOL OnSetActive() override {
        g_trace.push_back(m_name + "+");
        return TRUE;
    }
    BOOL OnKillActive() override {
        g_trace.push_back(m_name + "-");
        return !m_refuseKill;
    }
};

res::Dialog Page(const char* caption) {
    return uitest::Template(WS_CHILD | DS_CONTROL, 160, 70)
        .Caption(caption)
        .Control(res::fmt::kEdit, IDC_FIELD, WS_TABSTOP | WS_BORDER, 7, 7, 80, 12);
}

class SheetTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        AfxRegisterDialogTemplate(IDD_GENERAL, Page("General"));
        AfxRegisterDialogTemplate(IDD_PAGER, Page("Pager"));
        g_trace.clear();
    }
    void TearDown() override {
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
    static std::string TabText(HWND tab, int i) {
        char buf[64] = {};
        TCITEM ti{};
        ti.mask = TCIF_TEXT;
        ti.pszText = buf;
        ti.cchTextMax = sizeof(buf);
        ::SendMessage(tab, TCM_GETITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&ti));
        return buf;
    }
    static void ClickTab(HWND tab, int i) {
        RECT r;
        ::SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        ::SendMessage(tab, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
};

TEST_F(SheetTabsTest, TabsFollowThePagesBothWays) {
    CPage general(IDD_GENERAL, "G"), pager(IDD_PAGER, "P");
    CPropertySheet sheet("User");
    sheet.AddPage(&general);
    sheet.AddPage(&pager);
    sheet.AddPage(&general);  // the same page entered twice: two tabs
    afx::test::OnModal({0, 0, "User"}, [&](afx::test::ModalContext& ctx) {
        HWND tab = ctx.Item(kTabRow);
        EXPECT_NE(tab, nullptr);
        if (!tab) return true;
        EXPECT_EQ(3, ::SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
        EXPECT_EQ("General", TabText(tab, 0));
        EXPECT_EQ("Pager", TabText(tab, 1));
        EXPECT_EQ("General", TabText(tab, 2));
        EXPECT_EQ(0, ::SendMessage(tab, TCM_GETCURSEL, 0, 0));

        // The page lies inside the tab's display area.
        RECT tr, pr, disp;
        ::GetWindowRect(tab, &tr);
        ::GetWindowRect(general.m_hWnd, &pr);
        ::GetClientRect(tab, &disp);
        ::SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&disp));
        EXPECT_EQ(pr.left, tr.left + disp.left);
        EXPECT_EQ(pr.top, tr.top + disp.top);

        // A click on a tab: the page is left, the other shown.
        g_trace.clear();
        ClickTab(tab, 1);
        EXPECT_EQ((std::vector<std::string>{"G-", "P+"}), g_trace);
        EXPECT_EQ(1, sheet.GetActiveIndex());
        EXPECT_TRUE(::IsWindowVisible(pager.m_hWnd));
        EXPECT_FALSE(::IsWindowVisible(general.m_hWnd));

        // A page that will not be left keeps its tab.
        pager.m_refuseKill = true;
        g_trace.clear();
        ClickTab(tab, 2);
        EXPECT_EQ((std::vector<std::string>{"P-"}), g_trace);
        EXPECT_EQ(1, ::SendMessage(tab, TCM_GETCURSEL, 0, 0));
        EXPECT_EQ(1, sheet.GetActiveIndex());
        pager.m_refuseKill = false;

        // The program's change moves the tab (grabs/sheet_tabs.png: the
        // third tab in front, its page below it, the button row).
        EXPECT_TRUE(sheet.SetActivePage(2));
        EXPECT_EQ(2, ::SendMessage(tab, TCM_GETCURSEL, 0, 0));
        afx::test::PumpUntilIdle();
        EXPECT_TRUE(afx::test::Grab(ctx.hwnd, GrabPath("sheet_tabs.png")));
        ctx.Press(IDCANCEL);
        return true;
    });
    EXPECT_EQ(IDCANCEL, sheet.DoModal());

    // A wizard walks by its buttons and shows no tabs.
    CPage one(IDD_GENERAL, "1"), two(IDD_PAGER, "2");
    CPropertySheet wizard("New user");
    wizard.AddPage(&one);
    wizard.AddPage(&two);
    wizard.SetWizardMode();
    afx::test::OnModal({0, 0, "New user"}, [&](afx::test::ModalContext& ctx) {
        EXPECT_EQ(nullptr, ctx.Item(kTabRow));
        ctx.Press(IDCANCEL);
        return true;
    });
    EXPECT_EQ(IDCANCEL, wizard.DoModal());
}

}  // namespace
