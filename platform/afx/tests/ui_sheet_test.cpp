// Property sheets and wizards: the navigation order (with one page entered
// three times), Finish, OK and Cancel.
#include <afxdlgs.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <deque>
#include <string>
#include <vector>

namespace {

enum { IDD_A = 401, IDD_B = 402, IDD_C = 403, IDC_FIELD = 1001 };

TEST(WizardTarget, AnswersLeadWhereThePlatformLeads) {
    const std::vector<UINT> entries{IDD_A, IDD_B, IDD_C, IDD_B, IDD_B};
    struct Case {
        LRESULT answer;
        int from, dir, to;
    };
    const Case cases[] = {
        {0, 0, +1, 1},        // the neighbour
        {0, 3, -1, 2},        // Back from a repeated entry: its own neighbour
        {0, 4, +1, 4},        // past the end: stay
        {0, 0, -1, 0},        // before the start: stay
        {-1, 2, +1, 2},       // -1: stay
        {IDD_B, 4, -1, 1},    // a template: its first entry
        {IDD_A, 3, +1, 0},    // also backwards through Next
        {999, 1, +1, 1},      // an unknown template: stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << " from " << c.from);
        EXPECT_EQ(CPropertySheet::WizardTarget(c.answer, c.from, c.dir, entries), c.to);
    }
}

std::vector<std::string> g_trace;

class CTracePage : public CPropertyPage {
public:
    CTracePage(UINT id, const char* name) : CPropertyPage(id), m_name(name) {}
    std::string m_name;
    std::deque<LRESULT> m_next, m_back;  // answers to give, then 0
    bool m_refuseKill = false, m_refuseActive = false, m_refuseApply = false;
    CString m_field;

    BOOL OnSetActive() override {
        g_trace.push_back(m_name + "+");
        return !m_refuseActive;
    }
    BOOL OnKillActive() override {
        g_trace.push_back(m_name + "-");
        return !m_refuseKill && CPropertyPage::OnKillActive();
    }
    LRESULT OnWizardNext() override { return Pop(m_next); }
    LRESULT OnWizardBack() override { return Pop(m_back); }
    BOOL OnWizardFinish() override {
        g_trace.push_back(m_name + " finish");
        return CPropertyPage::OnWizardFinish();
    }
    BOOL OnApply() override {
        g_trace.push_back(m_name + " apply");
        return !m_refuseApply;
    }
    void OnReset() override { g_trace.push_back(m_name + " reset"); }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_FIELD, m_field); }
    static LRESULT Pop(std::deque<LRESULT>& q) {
        if (q.empty()) return 0;
        LRESULT r = q.front();
        q.pop_front();
        return r;
    }
};

res::Dialog PageTemplate(const char* caption, int cx) {
    return uitest::Template(WS_CHILD | DS_CONTROL, cx, 60)
        .Caption(caption)
        .Control(res::fmt::kEdit, IDC_FIELD, WS_TABSTOP | WS_BORDER, 7, 7, 80, 12);
}

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        AfxRegisterDialogTemplate(IDD_A, PageTemplate("A", 150));
        AfxRegisterDialogTemplate(IDD_B, PageTemplate("B", 200));
        AfxRegisterDialogTemplate(IDD_C, PageTemplate("C", 120));
        g_trace.clear();
    }
    void TearDown() override {
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
    static void Press(HWND sheet, int button) { SendMessage(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }
    static int Index(CPropertySheet& s) { return s.GetActiveIndex(); }
};

TEST_F(SheetTest, WizardWalksItsEntriesWithOnePageEnteredThreeTimes) {
    CTracePage a(IDD_A, "A"), b(IDD_B, "B"), c(IDD_C, "C");
    CPropertySheet sheet("Wizard");
    for (CPropertyPage* p : {static_cast<CPropertyPage*>(&a), static_cast<CPropertyPage*>(&b),
                             static_cast<CPropertyPage*>(&c), static_cast<CPropertyPage*>(&b),
                             static_cast<CPropertyPage*>(&b)})
        sheet.AddPage(p);
    sheet.SetWizardMode();
    struct Step {
        int button;
        std::vector<std::string> trace;  // what the press runs
        int index;                       // where the wizard is afterwards
    };
    afx::test::OnModal({0, afx::kModalDialog, "Wizard"}, [&](afx::test::ModalContext& ctx) {
        EXPECT_EQ(g_trace, std::vector<std::string>{"A+"});
        b.m_next = {IDD_C};     // entry 1 jumps to C
        b.m_back = {0, IDD_A};  // entry 3 goes back to its neighbour, entry 4 to A
        std::vector<Step> steps{
            {PSBTN_NEXT, {"A-", "B+"}, 1},
            {PSBTN_NEXT, {"B-", "C+"}, 2},
            {PSBTN_NEXT, {"C-", "B+"}, 3},
            {PSBTN_BACK, {"B-", "C+"}, 2},
            {PSBTN_NEXT, {"C-", "B+"}, 3},
            {PSBTN_NEXT, {"B-", "B+"}, 4},
            {PSBTN_BACK, {"B-", "A+"}, 0},
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            g_trace.clear();
            Press(ctx.hwnd, steps[i].button);
            EXPECT_EQ(g_trace, steps[i].trace);
            EXPECT_EQ(Index(sheet), steps[i].index);
        }
        // One window per page object however often it is entered.
        int pages = 0;
        for (HWND w = GetWindow(ctx.hwnd, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
            char cls[16];
            GetClassName(w, cls, sizeof cls);
            pages += std::string(cls) == "#32770";
        }
        EXPECT_EQ(pages, 3);

        // A page that will not be left keeps the wizard where it is.
        a.m_refuseKill = true;
        g_trace.clear();
        Press(ctx.hwnd, PSBTN_NEXT);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"A-"}));
        EXPECT_EQ(Index(sheet), 0);
        a.m_refuseKill = false;

        // A page that will not be active is passed over.
        c.m_refuseActive = true;
        Press(ctx.hwnd, PSBTN_NEXT);
        b.m_next = {IDD_C};
        g_trace.clear();
        Press(ctx.hwnd, PSBTN_NEXT);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"B-", "C+", "B+"}));
        EXPECT_EQ(Index(sheet), 3);

        // Finish asks the active page alone.
        SetDlgItemText(b.m_hWnd, IDC_FIELD, "typed");
        g_trace.clear();
        Press(ctx.hwnd, PSBTN_FINISH);
        EXPECT_EQ(g_trace, std::vector<std::string>{"B finish"});
        return true;
    });
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(b.m_field, "typed");  // the default Finish exchanged the page's data
    EXPECT_EQ(b.m_hWnd, nullptr);
}

TEST_F(SheetTest, OkAppliesCreatedPagesAndCancelResetsThem) {
    CTracePage a(IDD_A, "A"), b(IDD_B, "B"), c(IDD_C, "C");
    CPropertySheet sheet("Settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    sheet.SetActivePage(1);
    afx::test::OnModal({0, 0, "Settings"}, [&](afx::test::ModalContext& ctx) {
        EXPECT_EQ(Index(sheet), 1);
        EXPECT_TRUE(sheet.SetActivePage(0));
        // The sheet fits the widest page.
        RECT rb, rs;
        GetClientRect(b.m_hWnd, &rb);
        GetClientRect(ctx.hwnd, &rs);
        EXPECT_GT(rs.right, rb.right);
        // A page that refuses to apply keeps the sheet open on it.
        b.m_refuseApply = true;
        g_trace.clear();
        Press(ctx.hwnd, PSBTN_OK);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"A-", "A apply", "B apply", "B+"}));
        EXPECT_EQ(Index(sheet), 1);
        b.m_refuseApply = false;
        g_trace.clear();
        Press(ctx.hwnd, PSBTN_OK);
        return true;
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // C was never shown and gets nothing.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"B-", "A apply", "B apply"}));

    CTracePage d(IDD_A, "D"), e(IDD_B, "E");
    CPropertySheet second("Second");
    second.AddPage(&d);
    second.AddPage(&e);
    // SetWizardButtons on a sheet is harmless.
    afx::test::OnModal({0, 0, "Second"}, [&](afx::test::ModalContext& ctx) {
        second.SetWizardButtons(PSWIZB_FINISH);
        g_trace.clear();
        SendMessage(ctx.hwnd, WM_CLOSE, 0, 0);  // the close box: Cancel
        return true;
    });
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    EXPECT_EQ(g_trace, std::vector<std::string>{"D reset"});
}

}  // namespace
