// The new-user wizard and the user-properties sheet of the users page, with
// stand-in mailbox pages: the wizard's entries and each kind's way through
// them, what is loaded and saved in which order, Finish and Cancel, a
// mailbox that cannot be created, and the properties sheet by the kind.
#include "admin_test_util.h"

#include "../../../platform/afx/tests/ui_templates.h"

#include <AdminIds.h>
#include <UserPages.h>
#include <UsersPage.h>

#include <string>
#include <vector>

namespace {

using admintest::PageTest;

std::vector<std::string> g_log;  // "load general (new)", "save vod alice", ...

struct PageKind {
    const char* name;
    UINT wizard, sheet;
};
// EUserPage is the index into this table, so every row must stand at the position of its
// enumerator. A moved row would give a page the templates and the log name of another kind.
const PageKind kPages[USER_PAGE_COUNT] = {
    {"general", 707, 233},      {"greetings", 731, 738}, {"information", 711, 266},
    {"options", 712, 267},      {"fod", 709, 736},       {"fod-config", 710, 737},
    {"vod", 708, 739},          {"vod-config", 715, 740}, {"notification", 714, 603},
};

// A stand-in page: the wizard way of its kind (as the mailbox pages answer
// Next and Back), and a record of its loads and saves. The mailbox-creating
// pages create the user named in g_newUser.
CString g_newUser;

class CStandInPage : public CUserPage {
public:
    CStandInPage(EUserPage e, int nWizard) : CUserPage(kPages[e].wizard, kPages[e].sheet, nWizard), m_e(e) {}
    // A null user stands for a mailbox still to be created and is logged as "(new)". The host is
    // not touched.
    void LoadFromHost(CHost*, const char* szUser) override {
        g_log.push_back(std::string("load ") + kPages[m_e].name + " " + (szUser ? szUser : "(new)"));
    }
    // Only the general, vod and fod pages create a mailbox, and only while strUser is empty. The
    // new name goes back through strUser, so the pages saved afterwards log it too: after "save
    // vod vod1" comes "save greetings vod1". In the properties sheet the name is already there, so
    // nothing is created.
    BOOL SaveToHost(CHost* pHost, CString& strUser) override {
        bool creates = m_e == USER_PAGE_GENERAL || m_e == USER_PAGE_VOD || m_e == USER_PAGE_FOD;
        if (creates && strUser.IsEmpty()) {
            // Any result but 0 is a failure. It is logged without the user's name, strUser stays
            // empty, and FALSE tells the caller to stop.
            if (pHost->AddUser(g_newUser) != 0) {
                g_log.push_back(std::string("save ") + kPages[m_e].name + " failed");
                return FALSE;
            }
            // The kind is taken from g_lMailboxType at the time of saving, so the wizard must have
            // set it by then. The tree needs it on the host to show the right image later.
            pHost->SetUserProps(g_newUser, {{RD_TYPEOF_MAILBOX, static_cast<LONG>(g_lMailboxType)}});
            strUser = g_newUser;
        }
        g_log.push_back(std::string("save ") + kPages[m_e].name + " " + static_cast<const char*>(strUser));
        return TRUE;
    }
    LRESULT OnWizardNext() override { return Way(true); }
    LRESULT OnWizardBack() override { return Way(false); }
    // The notification, vod-config and fod-config pages each end a way, so they offer Finish where
    // the others offer Next.
    BOOL OnSetActive() override {
        DWORD buttons = (m_e == USER_PAGE_NOTIFICATION || m_e == USER_PAGE_VOD_CONFIG || m_e == USER_PAGE_FOD_CONFIG)
                            ? PSWIZB_BACK | PSWIZB_FINISH
                            : PSWIZB_BACK | PSWIZB_NEXT;
        if (GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, buttons);
        return CUserPage::OnSetActive();
    }
    EUserPage m_e;

private:
    // The answers of the flow table, by kind.
    LRESULT Way(bool next) const {
        // The kind is read at each press and not kept, since the user can go back and choose
        // another one. In the answers 0 means the neighbouring page of the sheet, -1 means stay,
        // and any other number is the template id of the page to show.
        long k = g_lMailboxType;
        switch (m_e) {
        // Next answers 0 and so relies on the greetings page following this one in the wizard: the
        // messages case goes from 707 to 731.
        case USER_PAGE_GENERAL: return next ? 0 : 706;
        case USER_PAGE_VOD: return next ? 731 : 706;
        case USER_PAGE_FOD: return next ? 731 : 706;
        // All three ways share this page, so both directions depend on the kind. Back returns to
        // the page the way came from: 708 for kind 2, 709 for kind 3, otherwise 707.
        case USER_PAGE_GREETINGS:
            if (k == 2) return next ? 715 : 708;
            if (k == 3) return next ? 711 : 709;
            return next ? 0 : 707;
        case USER_PAGE_INFORMATION: return k == 3 && next ? 712 : 0;
        // The ways of fax and messages part here: Next leads to 710 for kind 3 and to 714
        // otherwise. Back is the neighbour, 711, for both.
        case USER_PAGE_MSG_OPTIONS: return next ? (k == 3 ? 710 : 714) : 0;
        case USER_PAGE_NOTIFICATION: return next ? -1 : 712;
        case USER_PAGE_VOD_CONFIG: return next ? -1 : 731;
        case USER_PAGE_FOD_CONFIG: return next ? -1 : 712;
        default: return 0;
        }
    }
};

CUserPage* StandIns(EUserPage e, int nWizard) { return new CStandInPage(e, nWizard); }

// Each test runs a real users page in a sheet, while the mailbox pages inside its wizard or
// properties sheet come from StandIns. The factory, the log and the kind are globals, so SetUp
// puts them into a known state.
class WizardTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        for (const PageKind& k : kPages)
            for (UINT id : {k.wizard, k.sheet})
                AfxRegisterDialogTemplate(id, uitest::Template(WS_CHILD | DS_CONTROL, 300, 180).Caption(k.name).Font());
        SetUserPageFactory(&StandIns);
        g_log.clear();
        g_lMailboxType = 0;
    }
    void TearDown() override {
        SetUserPageFactory(nullptr);
        PageTest::TearDown();
    }
    // The template of the wizard's page on show.
    static UINT Shown(HWND wizard) {
        // The result is 0 when the window has no sheet object or no active page, so a wrong state
        // shows up as a mismatch in the list and not as a crash.
        auto* sheet = static_cast<CPropertySheet*>(CWnd::FromHandlePermanent(wizard));
        return sheet && sheet->GetActivePage() ? sheet->GetActivePage()->TemplateId() : 0;
    }
    // Runs the users page and, inside it, the wizard through `steps`
    // (buttons; a kind button id clicks that kind on the mailbox page).
    void RunWizard(CUsersPage& page, const std::vector<int>& steps, std::vector<UINT>* shown, int last) {
        // The handler has to be in place before the click on New, because that SendMessage returns
        // only when the modal wizard has closed. All the steps therefore run inside the handler.
        RunSheet({&page}, [&](HWND admin) {
            afx::test::OnModal({0, afx::kModalDialog, "Mailbox"}, [&](afx::test::ModalContext& ctx) {
                // The first page is recorded before any step, so `shown` ends up one longer than
                // `steps`. The closing button adds no entry.
                shown->push_back(Shown(ctx.hwnd));
                for (int s : steps) {
                    // Kind buttons are told from sheet buttons by the size of the number: the
                    // PSBTN_ values are small, the control ids start far above them. The click
                    // goes to a child of the active page and turns no page, which is why 706
                    // appears twice in a row in the voice and fax cases.
                    if (s >= 19000) {
                        auto* sheet = static_cast<CPropertySheet*>(CWnd::FromHandlePermanent(ctx.hwnd));
                        SendMessage(GetDlgItem(sheet->GetActivePage()->m_hWnd, s), BM_CLICK, 0, 0);
                    } else {
                        Press(ctx.hwnd, s);
                    }
                    // What the press left in the queue must be handled before the page on show is
                    // read.
                    afx::test::PumpUntilIdle();
                    shown->push_back(Shown(ctx.hwnd));
                }
                Press(ctx.hwnd, last);
                return true;
            });
            SendMessage(GetDlgItem(page.m_hWnd, IDC_USERS_NEW), BM_CLICK, 0, 0);
            afx::test::PumpUntilIdle();
            Press(admin, PSBTN_OK);
        });
    }
    // A new user loads all nine pages whatever the kind, since the kind is chosen only later. The
    // order is that of loading, with information before greetings, and not that of kPages.
    static const std::vector<std::string>& NewUserLoads() {
        static const std::vector<std::string> v{"load general (new)",  "load information (new)", "load greetings (new)",
                                                "load options (new)",  "load fod (new)",         "load fod-config (new)",
                                                "load vod (new)",      "load vod-config (new)",  "load notification (new)"};
        return v;
    }
    // Picks the entries that begin with the five characters "save " and keeps their order. A
    // failed save counts as well.
    static std::vector<std::string> Saves() {
        std::vector<std::string> v;
        for (const auto& s : g_log)
            if (s.compare(0, 5, "save ") == 0) v.push_back(s);
        return v;
    }
};

TEST_F(WizardTest, EachKindTakesItsWayAndSavesItsPagesAfterFinish) {
    StartHost();
    struct Case {
        const char* user;
        int kindButton;
        long kind;
        std::vector<int> steps;
        std::vector<UINT> shown;
        std::vector<std::string> saves;
        int image;
    };
    const int N = PSBTN_NEXT, B = PSBTN_BACK;
    // The voice case, step by step: Next 705 to 706, the kind button stays on 706, Next 708, Back
    // 706, Next 708, 731 and 715. The messages case clicks no kind button and must still end with
    // kind 1, although the fax case before it left 3. It also presses Finish on 731, after going
    // back, and still saves all five pages: the kind decides what is saved, not the page on show.
    const Case cases[] = {
        {"vod1", IDC_KIND_VOICE, 2, {N, IDC_KIND_VOICE, N, B, N, N, N},
         {705, 706, 706, 708, 706, 708, 731, 715},
         {"save vod vod1", "save greetings vod1", "save vod-config vod1"}, USER_IMAGE_VOD},
        {"fod1", IDC_KIND_FAX, 3, {N, IDC_KIND_FAX, N, N, N, N, N, B, N},
         {705, 706, 706, 709, 731, 711, 712, 710, 712, 710},
         {"save fod fod1", "save greetings fod1", "save information fod1", "save options fod1",
          "save fod-config fod1"},
         USER_IMAGE_FOD},
        {"msg1", IDC_KIND_MESSAGES, 1, {N, N, N, N, N, N, B, B, B, B, N},
         {705, 706, 707, 731, 711, 712, 714, 712, 711, 731, 707, 731},
         {"save general msg1", "save greetings msg1", "save information msg1", "save options msg1",
          "save notification msg1"},
         USER_IMAGE_MESSAGES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        g_log.clear();
        g_newUser = c.user;
        CUsersPage page(m_pHost);
        std::vector<UINT> shown;
        RunWizard(page, c.steps, &shown, PSBTN_FINISH);
        EXPECT_EQ(shown, c.shown);
        // The first nine entries must be the loads, so no save may come between them. The minimum
        // keeps the end iterator inside a log that is shorter than nine.
        std::vector<std::string> loads(g_log.begin(), g_log.begin() + std::min<size_t>(g_log.size(), 9));
        EXPECT_EQ(loads, NewUserLoads());
        EXPECT_EQ(Saves(), c.saves);
        EXPECT_EQ(g_lMailboxType, c.kind);
    }
    // The new mailboxes are in the tree the next time, with their kinds.
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND admin) {
        for (const Case& c : cases) {
            // Only the top level of the tree is walked. The handle is null when the user is not
            // there.
            HTREEITEM h = page.m_tree.GetRootItem();
            while (h && page.m_tree.GetItemText(h) != c.user) h = page.m_tree.GetNextSiblingItem(h);
            ASSERT_NE(h, nullptr) << c.user;
            int image = -1, selected = -1;
            page.m_tree.GetItemImage(h, image, selected);
            EXPECT_EQ(image, c.image) << c.user;
        }
        Press(admin, PSBTN_OK);
    });
}

TEST_F(WizardTest, CancelWritesNothingAndAMailboxThatCannotBeCreatedStopsTheSaving) {
    StartHost();
    ASSERT_EQ(0u, m_pHost->AddUser("taken"));
    g_newUser = "nobody";
    {
        CUsersPage page(m_pHost);
        std::vector<UINT> shown;
        // Three times Next without a kind button leads to 731 on the messages way. Had anything
        // been saved there, "nobody" would have been created.
        RunWizard(page, {PSBTN_NEXT, PSBTN_NEXT, PSBTN_NEXT}, &shown, PSBTN_CANCEL);
        EXPECT_TRUE(Saves().empty());
    }
    g_log.clear();
    g_newUser = "taken";  // the host refuses it: it exists
    CUsersPage page(m_pHost);
    std::vector<UINT> shown;
    size_t items = 0;
    RunSheet({&page}, [&](HWND admin) {
        // The steps are written out here because the tree has to be counted around the wizard
        // while the users page is still open.
        afx::test::OnModal({0, afx::kModalDialog, "Mailbox"}, [&](afx::test::ModalContext& ctx) {
            Press(ctx.hwnd, PSBTN_NEXT);
            auto* sheet = static_cast<CPropertySheet*>(CWnd::FromHandlePermanent(ctx.hwnd));
            SendMessage(GetDlgItem(sheet->GetActivePage()->m_hWnd, IDC_KIND_VOICE), BM_CLICK, 0, 0);
            // From 706 with voice chosen these lead to 708, 731 and 715, the last page of that
            // way.
            for (int i = 0; i < 3; ++i) Press(ctx.hwnd, PSBTN_NEXT);
            Press(ctx.hwnd, PSBTN_FINISH);
            return true;
        });
        items = page.m_tree.GetCount();
        SendMessage(GetDlgItem(page.m_hWnd, IDC_USERS_NEW), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(page.m_tree.GetCount(), items);  // no tree item
        Press(admin, PSBTN_OK);
    });
    // The vod page is the first to be saved and fails, so greetings and vod-config are never
    // asked.
    EXPECT_EQ(Saves(), std::vector<std::string>{"save vod failed"});
    CStringArray users;
    ASSERT_EQ(0u, m_pHost->GetAllUsers(&users));
    // Only "taken" is on the host, which also shows that the cancelled wizard did not create
    // "nobody".
    EXPECT_EQ(users.GetSize(), 1);
}

TEST_F(WizardTest, ThePropertiesSheetHoldsThePagesOfTheUsersKind) {
    StartHost();
    struct Case {
        const char* user;
        LONG kind;
        std::vector<std::string> loads;
        std::vector<UINT> pages;  // sheet templates in order
        std::vector<std::string> saves;
    };
    // Loading and showing differ in order: anna's information is loaded before her greetings, but
    // greetings (738) stands before information (266) in the sheet. The saves follow the order of
    // the sheet.
    const Case cases[] = {
        {"anna", 1,
         {"load general anna", "load information anna", "load greetings anna", "load options anna",
          "load notification anna"},
         {233, 738, 266, 267, 603},
         {"save general anna", "save greetings anna", "save information anna", "save options anna",
          "save notification anna"}},
        {"vera", 2, {"load vod vera", "load greetings vera", "load vod-config vera"}, {739, 738, 740},
         {"save vod vera", "save greetings vera", "save vod-config vera"}},
        {"fred", 3,
         {"load fod fred", "load greetings fred", "load information fred", "load options fred",
          "load fod-config fred"},
         {736, 738, 266, 267, 737},
         {"save fod fred", "save greetings fred", "save information fred", "save options fred",
          "save fod-config fred"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0u, m_pHost->AddUser(c.user));
        ASSERT_EQ(0u, m_pHost->SetUserProps(c.user, {{RD_TYPEOF_MAILBOX, c.kind}}));
    }
    ASSERT_EQ(0u, m_pHost->AddUser("odd"));  // no kind: no sheet at all
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND admin) {
        for (const Case& c : cases) {
            // Cancel comes first and must leave no save; OK on the same user must then save every
            // page of the kind.
            for (int button : {PSBTN_CANCEL, PSBTN_OK}) {
                SCOPED_TRACE(std::string(c.user) + (button == PSBTN_OK ? " OK" : " Cancel"));
                g_log.clear();
                std::vector<UINT> templates;
                bool toldExists = false;
                afx::test::OnModal({0, afx::kModalDialog, "Mailbox"}, [&](afx::test::ModalContext& ctx) {
                    auto* sheet = static_cast<CPropertySheet*>(CWnd::FromHandlePermanent(ctx.hwnd));
                    for (int i = 0; i < sheet->GetPageCount(); ++i) {
                        templates.push_back(sheet->GetPage(i)->TemplateId());
                        // The cast holds because all pages of this sheet were made by StandIns.
                        auto* p = static_cast<CStandInPage*>(sheet->GetPage(i));
                        if (p->m_e == USER_PAGE_GENERAL || p->m_e == USER_PAGE_VOD || p->m_e == USER_PAGE_FOD)
                            toldExists = p->m_bUserExists;
                    }
                    EXPECT_EQ(page.m_pPages->GetSize(), sheet->GetPageCount());
                    Press(ctx.hwnd, button);
                    return true;
                });
                // This returns only after the handler has closed the sheet. What belongs to the
                // open pages is therefore checked in the handler, and the rest below.
                page.EditUserProperties(c.user);
                // The test does not set the kind itself, so it must come from the user's
                // properties on the host, replacing that of the user before.
                EXPECT_EQ(g_lMailboxType, c.kind);
                EXPECT_EQ(templates, c.pages);
                EXPECT_TRUE(toldExists);
                EXPECT_EQ(page.m_pPages, nullptr);
                std::vector<std::string> loads(g_log.begin(), g_log.begin() + std::min(g_log.size(), c.loads.size()));
                EXPECT_EQ(loads, c.loads);
                EXPECT_EQ(Saves(), button == PSBTN_OK ? c.saves : std::vector<std::string>{});
            }
        }
        // A user whose kind cannot be read keeps the kind held before; one of
        // kind 0 opens nothing.
        g_lMailboxType = 0;
        g_log.clear();
        // The last sheet left kind 3 behind. Without the reset to 0 a user without a readable kind
        // would be taken for a fax user. No handler is set up, as no sheet may open.
        page.EditUserProperties("odd");
        EXPECT_TRUE(g_log.empty());
        Press(admin, PSBTN_OK);
    });
}

TEST_F(WizardTest, ThePropertiesButtonAndADoubleClickOpenTheSelectedUsersSheet) {
    StartHost();
    ASSERT_EQ(0u, m_pHost->AddUser("vera"));
    ASSERT_EQ(0u, m_pHost->SetUserProps("vera", {{RD_TYPEOF_MAILBOX, 2}}));
    CUsersPage page(m_pHost);
    RunSheet({&page}, [&](HWND admin) {
        HWND tree = GetDlgItem(page.m_hWnd, IDC_USERS_TREE);
        // The double click is sent as the notification that the tree would give its parent.
        // Nothing is selected by hand: vera is the only user, and the log shows that both ways
        // open her sheet.
        const std::function<void()> opens[] = {
            [&] { SendMessage(GetDlgItem(page.m_hWnd, IDC_USERS_PROPERTIES), BM_CLICK, 0, 0); },
            [&] {
                NMHDR nm{tree, IDC_USERS_TREE, static_cast<UINT>(NM_DBLCLK)};
                SendMessage(page.m_hWnd, WM_NOTIFY, IDC_USERS_TREE, reinterpret_cast<LPARAM>(&nm));
            },
        };
        for (const auto& open : opens) {
            g_log.clear();
            afx::test::OnModal({0, afx::kModalDialog, "Mailbox"}, [&](afx::test::ModalContext& ctx) {
                Press(ctx.hwnd, PSBTN_CANCEL);
                return true;
            });
            open();
            afx::test::PumpUntilIdle();
            // The whole log is compared, so a save after Cancel or a second opening would be
            // noticed.
            EXPECT_EQ(g_log, (std::vector<std::string>{"load vod vera", "load greetings vera", "load vod-config vera"}));
        }
        Press(admin, PSBTN_OK);
    });
}

}  // namespace
