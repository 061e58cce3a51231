// The phone-book dialog on its template: opening over a real address book,
// choosing, searching, sorting, deleting, the desktop shortcut, and the
// exported interface's results.
#include "PhBookIF.h"
#include "PhoneBookDlg.h"
#include "phbk_fixture.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

// Entries are written with designated initialisers naming only what they have.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace phbk_test;

namespace {

// Runs the dialog from its resource template over four known entries and checks the grid, the
// record handed back and the result of DoModal. Run registers a handler first and then opens the
// dialog, so the test's body acts while the modal loop is running. Commands are sent as
// WM_COMMAND: 3 chooses and 4 cancels, giving the results 1 and 2. Header clicks, drops and
// container choices are posted, so their effect is checked after PumpUntilIdle. Grid rows count
// from 1 and cached rows from 0.
class CDialogTestApp : public CWinApp {
public:
    CDialogTestApp() : CWinApp("PhoneBookDialogTest") {}
};
CDialogTestApp theApp;

class PhoneBookDialogTest : public PhoneBookFixture {
protected:
    void SetUp() override {
        PhoneBookFixture::SetUp();
        GridLibInit(1056);  // as the data program does at start
        // Static, so the resource library is loaded once for the process, while the handle is set
        // again for each test.
        static HINSTANCE res = LoadLibrary("NTXDRes.dll");
        ASSERT_NE(res, (HINSTANCE)NULL);
        AfxSetResourceHandle(res);
        // A home folder for this test alone, so that a shortcut written by another test cannot
        // satisfy a check here.
        home_ = Root() + "/home" + std::to_string(counter_);
        ::mkdir(home_.c_str(), 0700);
        ::mkdir((home_ + "/Desktop").c_str(), 0700);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DESKTOP_DIR");
        // Name order and company order differ on purpose: by company the list runs Alpine Club,
        // Delta, Alpha Base, Bravo. Bravo has no data number, so it can be selected but not
        // chosen.
        AddEntry({.name = "Alpha Base", .company = "Kilo", .data = "5550001"});
        AddEntry({.name = "Alpine Club", .company = "Alpha", .data = "5550002"});
        AddEntry({.name = "Bravo", .company = "Mike", .data = ""});
        AddEntry({.name = "Delta", .company = "Bravo", .data = "5550004",
                  .longs = {{PR_PHBK_BAUD, 9600}, {PR_PHBK_ROWS, 48}}});
    }
    void TearDown() override {
        // A handler left over means that a dialog the test expected never opened.
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
        GridLibTerminate();
        PhoneBookFixture::TearDown();
    }
    // Runs the dialog; `body` acts on it once it is up and answers the end.
    INT_PTR Run(CPhoneBookDlg& dlg, std::function<void(CPhoneBookDlg&)> body) {
        // Registered before DoModal, which does not return until the dialog ends. Capturing by
        // reference works because the handler runs inside this call.
        afx::test::OnModal({IDD_PHONEBOOK, 0, ""}, [&](afx::test::ModalContext&) {
            body(dlg);
            return true;
        });
        return dlg.DoModal();
    }
    static std::vector<std::string> GridNames(CPhoneBookDlg& d) {
        std::vector<std::string> out;
        // The count comes from the cache and the names from the grid, so the result is right when
        // both agree.
        for (int i = 0; i < d.m_data.ShownRows(); ++i) out.push_back(d.m_grid.GetValueRowCol(i + 1, 2).GetString());
        return out;
    }
    static int CurrentRow(CPhoneBookDlg& d) {
        ROWCOL r = 0, c = 0;
        // -2 stands for no current cell, because -1 already results from the header row.
        return d.m_grid.GetCurrentCell(&r, &c) ? static_cast<int>(r) - 1 : -2;
    }
    std::string home_;
};

TEST_F(PhoneBookDialogTest, OpensSortedAndChoosesWithOk) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    INT_PTR r = Run(dlg, [&](CPhoneBookDlg& d) {
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpha Base", "Alpine Club", "Bravo", "Delta"}));
        ASSERT_TRUE(d.m_pContainers);
        EXPECT_EQ(d.m_pContainers->GetCount(), 1);
        // Four entries still give 13 rows, the grid's minimum.
        EXPECT_EQ(d.m_grid.GetRowCount(), 13u);
        d.m_grid.SetCurrentCell(4, 1);
        d.SendMessage(WM_COMMAND, 3);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(rec.strName, "Delta");
    EXPECT_EQ(rec.strNumber, "5550004");
    EXPECT_EQ(rec.nBaud, 9600);
    EXPECT_EQ(rec.nRows, 48);
}

TEST_F(PhoneBookDialogTest, EmptyNumberIsNotChosenAndCancelLeavesTheRecord) {
    PhoneBookSettings rec;
    rec.nBaud = 1234;
    CPhoneBookDlg dlg(1, session_, &rec);
    INT_PTR r = Run(dlg, [&](CPhoneBookDlg& d) {
        d.m_grid.SetCurrentCell(3, 1);  // "Bravo": no data number
        d.SendMessage(WM_COMMAND, 3);
        // Lets posted messages run first, so a dialog that was closing would be gone before the
        // window is checked.
        afx::test::PumpUntilIdle();
        EXPECT_TRUE(::IsWindow(d.GetSafeHwnd()));
        d.SendMessage(WM_COMMAND, 4);
    });
    EXPECT_EQ(r, 2);
    EXPECT_EQ(rec.nBaud, 1234);
    EXPECT_EQ(rec.strName, "");
}

TEST_F(PhoneBookDialogTest, SearchSelectsByTheTypedText) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        // In name order the first name starting with the text wins, without regard to case.
        // "Charlie" matches nothing and goes to Delta, the next name after it; "zzz" lies past the
        // end and takes the last row; an empty text takes the first.
        struct Case {
            const char* text;
            int row;
        } byName[] = {{"al", 0}, {"ALPI", 1}, {"b", 2}, {"Charlie", 3}, {"zzz", 3}, {"", 0}};
        for (const Case& c : byName) {
            d.SetDlgItemText(IDC_PHBK_SEARCH, c.text);
            d.Search();
            EXPECT_EQ(CurrentRow(d), c.row) << c.text;
        }
        // Sorted by company (Alpha, Bravo, Kilo, Mike): a name matching none
        // selects the row with the greatest name below the text.
        d.Sort(3, 1, PHBK_SORT_ASCENDING);
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpine Club", "Delta", "Alpha Base", "Bravo"}));
        d.SetDlgItemText(IDC_PHBK_SEARCH, "Charlie");
        d.Search();
        EXPECT_EQ(CurrentRow(d), 3);  // "Bravo"
        d.SetDlgItemText(IDC_PHBK_SEARCH, "Delta");
        d.Search();
        EXPECT_EQ(CurrentRow(d), 1);
        d.SendMessage(WM_COMMAND, 4);
    });
}

TEST_F(PhoneBookDialogTest, HeaderClicksSortAndDropTheOldArrow) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        CHeaderButton* h = d.m_grid.Header();
        h->Press(3);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(d.m_ulSortKey, (ULONG)PR_COMPANY_NAME);
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpine Club", "Delta", "Alpha Base", "Bravo"}));
        // The second press on the same column turns its ascending state into descending.
        h->Press(3);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Bravo", "Alpha Base", "Delta", "Alpine Club"}));
        // The first press on column 3 reset column 1 to none, so this press gives ascending and
        // not the descending that would follow its starting state.
        h->Press(1);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(d.m_ulSortKey, (ULONG)PR_DISPLAY_NAME);
        EXPECT_EQ(d.m_nSortOrder, PHBK_SORT_ASCENDING);
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpha Base", "Alpine Club", "Bravo", "Delta"}));
        EXPECT_EQ(h->SortState(3), PHBK_SORT_NONE);
        EXPECT_EQ(d.m_grid.GetValueRowCol(0, 3), "Company");
        d.SendMessage(WM_COMMAND, 4);
    });
}

TEST_F(PhoneBookDialogTest, DeleteAsksAndReloads) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        d.m_grid.SetCurrentCell(2, 1);
        afx::test::AnswerBoxes(IDCANCEL);
        d.Delete();
        EXPECT_EQ(d.m_data.ShownRows(), 4);
        ASSERT_EQ(afx::test::Boxes().size(), 1u);
        EXPECT_EQ(afx::test::Boxes()[0].text, "Do you want to delete Alpine Club ?");
        afx::test::AnswerBoxes(IDOK);
        // The row is selected again because a refill would have moved the current cell to the
        // first row.
        d.m_grid.SetCurrentCell(2, 1);
        d.SendMessage(WM_COMMAND, ID_PHBK_DELETE);
        EXPECT_EQ(d.m_data.ShownRows(), 3);
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpha Base", "Bravo", "Delta"}));
        // The list shrank from 4 to 3, so the old last row must have been blanked.
        EXPECT_EQ(d.m_grid.GetValueRowCol(4, 2), "");
        d.SendMessage(WM_COMMAND, 4);
    });
}

TEST_F(PhoneBookDialogTest, OneShortcutWithAFixedNameForTheLastRow) {
    AddEntry({.name = "../../evil\" $(rm -rf x)", .data = "1%2`3"});
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        EXPECT_TRUE(d.MakeShortcut(0));
        // The row is looked up by name, since its position depends on how the punctuation sorts.
        int evil = -1;
        for (int i = 0; i < d.m_data.ShownRows(); ++i)
            if (d.m_data.m_rows[i].strName.Find("evil") >= 0) evil = i;
        ASSERT_GE(evil, 0);
        // Posts what the grid posts after a drop on the desktop, with a cache index and not a grid
        // row.
        d.PostMessage(WM_PHBK_DROPPED, evil);
        afx::test::PumpUntilIdle();
        EXPECT_FALSE(d.MakeShortcut(99));
        d.SendMessage(WM_COMMAND, 4);
    });
    std::string desktop = home_ + "/Desktop";
    std::ifstream in(desktop + "/" PHBK_SHORTCUT_NAME ".desktop");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The argument is escaped twice, once for quoting and once for the file's string values: a
    // backslash becomes four, and a quote, dollar or backtick gets two in front. A percent sign is
    // doubled, since a single one starts a field code.
    EXPECT_NE(text.find(R"(Exec="C:\\\\Program Files\\\\NorvelCommunications/NTXData" )"
                        R"("../../evil\\" \\$(rm -rf x):1%%2\\`3")" "\n"),
              std::string::npos)
        << text;
    // Path is not a quoted argument, so its backslashes are doubled just once.
    EXPECT_NE(text.find(R"(Path=C:\\Program Files\\NorvelCommunications)" "\n"), std::string::npos);
    EXPECT_EQ(text.find("Alpha Base"), std::string::npos);
    // Nothing else was written, in the desktop or above it.
    struct stat st{};
    EXPECT_NE(::stat((home_ + "/evil\" $(rm -rf x).desktop").c_str(), &st), 0);
}

TEST_F(PhoneBookDialogTest, WithoutADesktopTheDialogShowsEmpty) {
    ::rmdir((home_ + "/Desktop").c_str());
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    INT_PTR r = Run(dlg, [&](CPhoneBookDlg& d) {
        EXPECT_EQ(d.m_data.ShownRows(), 0);
        // With no row the command must leave the dialog open. Had it chosen something, the result
        // would be 1 instead of the 2 from the next command.
        d.SendMessage(WM_COMMAND, 3);  // nothing to choose
        d.SendMessage(WM_COMMAND, 2);
    });
    EXPECT_EQ(r, 2);
}

TEST_F(PhoneBookDialogTest, EnterInTheSearchChoosesTheFoundRow) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    INT_PTR r = Run(dlg, [&](CPhoneBookDlg& d) {
        HWND edit = d.GetDlgItem(IDC_PHBK_SEARCH)->GetSafeHwnd();
        ::SetFocus(edit);
        afx::test::Type(edit, "de");
        afx::test::PumpUntilIdle();
        // Typing alone moves the selection, without a call to Search. Enter then chooses this row
        // as command 3 would.
        EXPECT_EQ(CurrentRow(d), 3);
        afx::test::Key(edit, VK_RETURN);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(rec.strName, "Delta");
}

TEST_F(PhoneBookDialogTest, ToolBarButtonsTipsAndContainerChoice) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        CPhoneBookToolBar& tb = d.m_toolBar;
        ASSERT_TRUE(tb.GetSafeHwnd());
        EXPECT_EQ(tb.GetDlgCtrlID(), IDC_PHBK_TOOLBAR);
        EXPECT_EQ(tb.GetButtonCount(), 7);  // a separator before each button and after the last
        for (UINT id : {ID_PHBK_NEW, ID_PHBK_PROPERTY, ID_PHBK_DELETE}) EXPECT_TRUE(tb.IsButtonEnabled(id)) << id;
        struct Tip {
            UINT id;
            const char* text;
        } tips[] = {{ID_PHBK_NEW, "New"}, {ID_PHBK_PROPERTY, "Property"}, {ID_PHBK_DELETE, "Delete"}};
        for (const Tip& t : tips) {
            NMTTDISPINFO info{};
            info.hdr.hwndFrom = tb.GetSafeHwnd();
            info.hdr.idFrom = t.id;
            info.hdr.code = TTN_NEEDTEXT;
            // The tool bar asks its owner, as the platform's tool bar does.
            d.SendMessage(WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
            EXPECT_STREQ(info.lpszText, t.text);
        }
        // And the tip shown while the pointer rests on the New button.
        CRect item;
        // Index 1 is the New button, because index 0 is the separator in front of it.
        ASSERT_TRUE(tb.GetItemRect(1, &item));
        afx::test::MoveTo(tb.GetSafeHwnd(), item.CenterPoint().x, item.CenterPoint().y);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::ToolTipOf(tb.GetSafeHwnd()), "New");
        // Choosing the container again reloads it.
        CComboBox& combo = tb.Containers();
        combo.SetCurSel(0);
        // SetCurSel sends no CBN_SELCHANGE by itself, so the notification is sent by hand. The
        // tool bar turns it into a posted message for the dialog.
        tb.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PHBK_CONTAINERS, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo.GetSafeHwnd()));
        // Emptied before the posted message is handled, so the 4 rows found below can come from
        // nothing but the reload.
        d.m_data.m_rows.clear();
        afx::test::PumpUntilIdle();
        EXPECT_EQ(d.m_data.ShownRows(), 4);
        // No entry is named like the container here, and -1 says that none was left out.
        EXPECT_EQ(d.m_data.m_nExcludedRow, -1);
        d.SendMessage(WM_COMMAND, 4);
    });
}

TEST_F(PhoneBookDialogTest, NewAndPropertyCommands) {
    PhoneBookSettings rec;
    CPhoneBookDlg dlg(1, session_, &rec);
    Run(dlg, [&](CPhoneBookDlg& d) {
        ntx::mapi::testing::ScriptedUi::Answer made;
        made.strings = {{PR_DISPLAY_NAME, "Echo"}, {PR_BUSINESS2_TELEPHONE_NUMBER, "5550005"}};
        ui_.Push("entry", made);
        d.SendMessage(WM_COMMAND, ID_PHBK_NEW);
        EXPECT_EQ(GridNames(d), (std::vector<std::string>{"Alpha Base", "Alpine Club", "Bravo", "Delta", "Echo"}));
        ui_.PushCancel("entry");
        d.SendMessage(WM_COMMAND, ID_PHBK_NEW);
        EXPECT_EQ(d.m_data.ShownRows(), 5);

        ntx::mapi::testing::ScriptedUi::Answer edit;
        edit.strings = {{PR_COMPANY_NAME, "Oscar"}};
        ui_.Push("entry", edit);
        // Selected anew because filling the grid after Echo was added put the current cell on row
        // 1.
        d.m_grid.SetCurrentCell(3, 1);
        d.SendMessage(WM_COMMAND, ID_PHBK_PROPERTY);
        EXPECT_EQ(d.m_grid.GetValueRowCol(3, 2), "Bravo");
        EXPECT_EQ(d.m_grid.GetValueRowCol(3, 3), "Oscar");
        EXPECT_EQ(afx::test::Boxes().size(), 0u);
        d.SendMessage(WM_COMMAND, 4);
    });
}

TEST_F(PhoneBookDialogTest, StartPhResults) {
    PhoneBookSettings rec;
    // Logs on by itself with the default profile.
    afx::test::OnModal({IDD_PHONEBOOK, 0, ""}, [&](afx::test::ModalContext& ctx) {
        // Ends the dialog at once with 2, which StartPh must hand back unchanged.
        ctx.End(2);
        return true;
    });
    CPhBookIF phbk;
    EXPECT_EQ(phbk.StartPh(1, NULL, &rec), 2);
    EXPECT_NE(CPhoneBookData::ProcessSession(), nullptr);
    CPhBookIF copy;
    copy = phbk;
}

TEST_F(PhoneBookDialogTest, StartPhWithoutAProfileAnswersZero) {
    ntx::mapi::testing::DeleteAllProfiles();
    PhoneBookSettings rec;
    CPhBookIF phbk;
    // 0 means that no logon was possible. No handler is registered, since the dialog is not
    // expected to open.
    EXPECT_EQ(phbk.StartPh(1, NULL, &rec), 0);
}

}  // namespace
