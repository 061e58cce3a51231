// The system page against the host: rings as combo indexes (a stored value
// the combo cannot show survives a save), the toll saver, the message
// lengths that follow each other, automatic printing with the printer
// chosen among the machine's printers (never one on "FaxPort"), the printer
// dialog, and lpstat's list.
#include "admin_test_util.h"

#include <AdminIds.h>
#include <Printers.h>
#include <SolvoSystemPropsPage.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using admintest::PageTest;

// The printers the seam hands out, and what it answers.
std::vector<CAdminPrinter> g_printers;
DWORD g_dwEnum = 0;
// The list is filled even when an error is returned, so a test can prove that printers delivered
// along with an error are not used.
DWORD FakePrinters(std::vector<CAdminPrinter>* p) {
    *p = g_printers;
    return g_dwEnum;
}
CAdminPrinter Printer(const char* name, const char* port, const char* driver) {
    CAdminPrinter p;
    p.strName = name;
    p.strPort = port;
    p.strDriver = driver;
    return p;
}

class SystemTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // These globals outlive a test, so each one starts with no printers and a successful
        // enumeration.
        g_printers.clear();
        g_dwEnum = 0;
        SetAdminPrinterEnumerator(&FakePrinters);
    }
    void TearDown() override {
        // The fake is taken out before the base class tears down, in the reverse order of SetUp.
        SetAdminPrinterEnumerator(NULL);
        PageTest::TearDown();
    }
    // Gives -1 (CB_ERR) when nothing is selected, which is how the tests recognise a value the
    // combo has no item for.
    static int CurSel(HWND page, int id) { return static_cast<int>(SendDlgItemMessage(page, id, CB_GETCURSEL, 0, 0)); }
    LONG Stored(ULONG tag) {
        // The start value differs from what the tests expect, so a property the host leaves
        // unwritten is not mistaken for 0 or FALSE.
        LONG l = -1;
        EXPECT_EQ(0u, m_pHost->GetSystemProps({{tag, &l}}));
        return l;
    }
    CString StoredText(ULONG tag) {
        // The marker text tells a property that was not written from one stored as an empty
        // string.
        CString s = "(none)";
        EXPECT_EQ(0u, m_pHost->GetSystemProps({{tag, &s}}));
        return s;
    }
};

TEST_F(SystemTest, ShowsTheHostsValuesAndWritesThemAtEverySave) {
    StartHost();
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_RINGS, 4},
                                           {RD_SYS_TOLL_SAVER, static_cast<LONG>(TRUE)},
                                           {RD_SYS_TOLL_SAVER_RINGS, 3},
                                           {RD_SYS_MIN_MESSAGE_SECONDS, 5},
                                           {RD_SYS_MAX_MESSAGE_SECONDS, 300},
                                           {RD_SYS_KEEP_MESSAGE_DAYS, 60},
                                           {RD_SYS_AUTOPRINT, static_cast<LONG>(FALSE)},
                                           {RD_SYS_PRINTER_NAME, "Office on ipp://print/office"},
                                           {RD_SYS_PRINTER_DRIVER, "office-driver"}}));
    CSolvoSystemPropsPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    // The index is the number of rings less two: 4 rings give item 2, and the toll saver's 3 rings
    // give item 1.
    EXPECT_EQ(page.m_nRings, 2);
    EXPECT_EQ(page.m_nTollRings, 1);
    INT_PTR r = RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        EXPECT_EQ(CurSel(w, IDC_SYS_RINGS), 2);
        EXPECT_EQ(CurSel(w, IDC_SYS_TOLL_RINGS), 1);
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, IDC_SYS_TOLL_RINGS)));
        EXPECT_EQ(Text(w, IDC_SYS_MAX_MESSAGE), "300");
        EXPECT_EQ(Text(w, IDC_SYS_MIN_MESSAGE), "5");
        EXPECT_EQ(Text(w, IDC_SYS_KEEP_DAYS), "60");
        EXPECT_EQ(IsDlgButtonChecked(w, IDC_SYS_AUTOPRINT), static_cast<UINT>(BST_UNCHECKED));
        // With automatic printing off the printer cannot be changed, yet its stored name is still
        // shown.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_SYS_PRINTER_BUTTON)));
        EXPECT_EQ(Text(w, IDC_SYS_PRINTER), "Office on ipp://print/office");
        // Item 5 stands for 7 rings, the value expected in the host after the save.
        SendDlgItemMessage(w, IDC_SYS_RINGS, CB_SETCURSEL, 5, 0);
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(r, IDOK);
    // Changed elsewhere meanwhile: the page writes all its values anyway.
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_KEEP_MESSAGE_DAYS, 7}, {RD_SYS_TOLL_SAVER_RINGS, 9}}));
    // The save does not merge with the host: the 7 days and 9 rings set just above are overwritten
    // with the page's 60 and 3, although the user touched neither field.
    page.SaveToHost(m_pHost);
    EXPECT_EQ(Stored(RD_SYS_RINGS), 7);
    EXPECT_EQ(Stored(RD_SYS_TOLL_SAVER_RINGS), 3);
    EXPECT_EQ(Stored(RD_SYS_KEEP_MESSAGE_DAYS), 60);
    EXPECT_EQ(Stored(RD_SYS_MAX_MESSAGE_SECONDS), 300);
    EXPECT_EQ(StoredText(RD_SYS_PRINTER_NAME), "Office on ipp://print/office");
    EXPECT_EQ(StoredText(RD_SYS_PRINTER_DRIVER), "office-driver");
}

TEST_F(SystemTest, WithoutTheTollSaverItsRingsAreHiddenAndStoredValuesTheCombosLackSurvive) {
    StartHost();
    ASSERT_EQ(0u, m_pHost->SetSystemProps({{RD_SYS_RINGS, 50},
                                           {RD_SYS_TOLL_SAVER, static_cast<LONG>(FALSE)},
                                           {RD_SYS_TOLL_SAVER_RINGS, 0},
                                           {RD_SYS_MIN_MESSAGE_SECONDS, 5000},
                                           {RD_SYS_KEEP_MESSAGE_DAYS, 0}}));
    CSolvoSystemPropsPage page;
    // Loading succeeds even with values out of range; they are corrected in the page and are no
    // reason for an error.
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    // Values out of their ranges take the defaults.
    EXPECT_EQ(page.m_uMinMessage, 1u);
    EXPECT_EQ(page.m_uKeepDays, 30u);
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        // The labels have to go together with the combo, or parts of a sentence would be left
        // standing on the page.
        for (int id : {IDC_SYS_TOLL_RINGS, IDC_SYS_TOLL_LABEL1, IDC_SYS_TOLL_LABEL2, IDC_SYS_TOLL_LABEL3})
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, id))) << id;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDC_SYS_TOLL_RINGS)));
        EXPECT_EQ(CurSel(w, IDC_SYS_RINGS), -1);  // 50 rings: no item
        EXPECT_EQ(CurSel(w, IDC_SYS_TOLL_RINGS), -1);
        Press(sheet, PSBTN_OK);
    });
    page.SaveToHost(m_pHost);
    // With no item selected the save has to fall back on the loaded number. Working the rings out
    // from index -1 would store 1 in place of 50.
    EXPECT_EQ(Stored(RD_SYS_RINGS), 50);
    EXPECT_EQ(Stored(RD_SYS_TOLL_SAVER_RINGS), 0);
    EXPECT_EQ(Stored(RD_SYS_TOLL_SAVER), FALSE);
    // Unlike the rings, an edit field's bad value does not survive: the 5000 seconds became 1 at
    // loading, and that is written back.
    EXPECT_EQ(Stored(RD_SYS_MIN_MESSAGE_SECONDS), 1);
}

TEST_F(SystemTest, TheLongestAndShortestMessageFollowEachOther) {
    CSolvoSystemPropsPage page;
    // The page runs without a host here; its members are set directly and read back after OK.
    page.m_uMinMessage = 10;
    page.m_uMaxMessage = 120;
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        SetDlgItemText(w, IDC_SYS_MAX_MESSAGE, "5");
        // The other length is checked after the focus has left the edited field. A longest of 5 is
        // below the shortest of 10, so the shortest comes down to 5.
        MoveFocus(w, IDC_SYS_MAX_MESSAGE, IDC_SYS_KEEP_DAYS);
        EXPECT_EQ(Text(w, IDC_SYS_MIN_MESSAGE), "5");
        SetDlgItemText(w, IDC_SYS_MIN_MESSAGE, "40");
        // Now the shortest, 40, is above the longest, 5, and the longest goes up. The field edited
        // last wins in both directions.
        MoveFocus(w, IDC_SYS_MIN_MESSAGE, IDC_SYS_KEEP_DAYS);
        EXPECT_EQ(Text(w, IDC_SYS_MAX_MESSAGE), "40");
        Press(sheet, PSBTN_OK);
    });
    EXPECT_EQ(page.m_uMinMessage, 40u);
    EXPECT_EQ(page.m_uMaxMessage, 40u);
}

TEST_F(SystemTest, AutoPrintTakesTheFirstPrinterNotOnFaxPort) {
    struct Case {
        const char* name;
        std::vector<CAdminPrinter> printers;
        DWORD dwEnum;
        const char* shown;  // NULL: none, auto print off with 20136
        const char* driver;
    };
    // In the first case Office is taken because it comes before Hall, not because it is the only
    // choice. In the last one Office is in the list, but the error code makes the whole list
    // unusable.
    const Case cases[] = {
        {"a fax printer and an office printer",
         {Printer("Fax", "FaxPort", "fax"), Printer("Office", "lpd://print/q", "foomatic"), Printer("Hall", "usb://x", "h")},
         0, "Office on lpd://print/q", "foomatic"},
        {"only the fax printer", {Printer("Fax", "FaxPort", "fax")}, 0, NULL, ""},
        {"no printer", {}, 0, NULL, ""},
        {"the printers cannot be listed", {Printer("Office", "lpd://print/q", "foomatic")}, ERROR_GEN_FAILURE, NULL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded boxes are compared at the end of each case, so those of the case before
        // must be gone.
        afx::test::Reset();
        g_printers = c.printers;
        g_dwEnum = c.dwEnum;
        CSolvoSystemPropsPage page;
        page.m_bAutoPrint = FALSE;
        // The old printer differs from each expected result, so the checks show that it is
        // replaced on success and cleared on failure.
        page.m_strPrinter = "Old on lpd://old";
        page.m_strDriver = "old";
        RunSheet({&page}, [&](HWND sheet) {
            HWND w = page.m_hWnd;
            // The answer is queued only where a box is due; the comparison of BoxIds below also
            // catches a box in the successful case.
            if (!c.shown) afx::test::ExpectBox(IDS_NO_AUTOPRINT_PRINTER, IDOK);
            // The box starts unchecked, so this one click asks for automatic printing. Without a
            // usable printer the page takes the check mark back.
            SendMessage(GetDlgItem(w, IDC_SYS_AUTOPRINT), BM_CLICK, 0, 0);
            afx::test::PumpUntilIdle();
            EXPECT_EQ(Text(w, IDC_SYS_PRINTER), c.shown ? c.shown : "");
            EXPECT_EQ(IsDlgButtonChecked(w, IDC_SYS_AUTOPRINT), static_cast<UINT>(c.shown ? BST_CHECKED : BST_UNCHECKED));
            EXPECT_EQ(IsWindowEnabled(GetDlgItem(w, IDC_SYS_PRINTER_BUTTON)) != FALSE, c.shown != NULL);
            Press(sheet, PSBTN_OK);
        });
        EXPECT_EQ(page.m_bAutoPrint, c.shown ? TRUE : FALSE);
        EXPECT_EQ(page.m_strPrinter, c.shown ? c.shown : "");
        EXPECT_EQ(page.m_strDriver, c.driver);
        EXPECT_EQ(BoxIds(), c.shown ? std::vector<UINT>{} : std::vector<UINT>{IDS_NO_AUTOPRINT_PRINTER});
    }
}

TEST_F(SystemTest, ThePrinterDialogListsThePrintersNotOnFaxPortAndGivesTheChosenDriver) {
    StartHost();
    // The fax printer stands in the middle on purpose: B is item 1 of the list box but index 2
    // here. A dialog that used the list position as an index would give the driver "fax".
    g_printers = {Printer("A", "ipp://a", "driver-a"), Printer("Fax", "FaxPort", "fax"), Printer("B", "ipp://b", "driver-b")};
    CSolvoSystemPropsPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    RunSheet({&page}, [&](HWND sheet) {
        HWND w = page.m_hWnd;
        // The handler must be in place before the button is clicked, because the dialog runs its
        // modal loop inside that SendMessage.
        afx::test::OnModal({IDD_PRINTER_SELECT, afx::kModalDialog, ""}, [&](afx::test::ModalContext& ctx) {
            HWND list = ctx.Item(IDC_PRINTER_LIST);
            EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 2);
            EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 0);
            // LB_GETTEXT takes no buffer size, so the array has to be large enough for the item's
            // whole text.
            char sz[64] = "";
            SendMessage(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(sz));
            EXPECT_STREQ(sz, "B on ipp://b");
            // A double click on the second printer chooses it.
            SendMessage(list, LB_SETCURSEL, 1, 0);
            // LB_SETCURSEL sends the parent no notification, so the double click is sent by hand.
            // It also closes the dialog, which is why no button is pressed.
            SendMessage(ctx.hwnd, WM_COMMAND, MAKEWPARAM(IDC_PRINTER_LIST, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
            return true;
        });
        SendMessage(GetDlgItem(w, IDC_SYS_PRINTER_BUTTON), BM_CLICK, 0, 0);
        afx::test::PumpUntilIdle();
        EXPECT_EQ(Text(w, IDC_SYS_PRINTER), "B on ipp://b");
        Press(sheet, PSBTN_OK);
    });
    page.SaveToHost(m_pHost);
    EXPECT_EQ(StoredText(RD_SYS_PRINTER_NAME), "B on ipp://b");
    EXPECT_EQ(StoredText(RD_SYS_PRINTER_DRIVER), "driver-b");
}

TEST_F(SystemTest, ThePrinterDialogSaysWhyItsListIsEmpty) {
    struct Case {
        std::vector<CAdminPrinter> printers;
        DWORD dwEnum;
        UINT box;
    };
    // An enumeration that succeeds but leaves nothing after the fax printer is dropped gets a
    // different message from one that fails, and running out of memory has its own.
    const Case cases[] = {
        {{Printer("Fax", "FaxPort", "fax")}, 0, IDS_PRINTERS_NONE},
        {{}, ERROR_GEN_FAILURE, IDS_PRINTERS_FAILED},
        {{}, ERROR_NOT_ENOUGH_MEMORY, IDS_PRINTERS_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        afx::test::Reset();
        g_printers = c.printers;
        g_dwEnum = c.dwEnum;
        afx::test::ExpectBox(c.box, IDOK);
        CPrinterSelectDlg dlg;
        afx::test::OnModal({IDD_PRINTER_SELECT, afx::kModalDialog, ""}, [&](afx::test::ModalContext& ctx) {
            EXPECT_EQ(SendMessage(ctx.Item(IDC_PRINTER_LIST), LB_GETCOUNT, 0, 0), 0);
            ctx.Press(IDCANCEL);
            return true;
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(BoxIds(), std::vector<UINT>{c.box});
    }
}

TEST_F(SystemTest, AFailedWriteSays2184) {
    StartHost();
    CSolvoSystemPropsPage page;
    ASSERT_EQ(0u, page.LoadFromHost(m_pHost));
    StopHost();
    // The page's host pointer is still usable after the stop, but calls through it now fail. This
    // check makes sure of that before the save is tried.
    EXPECT_NE(0u, page.LoadFromHost(m_pHost));
    afx::test::ExpectBox(IDS_SYSTEM_WRITE_FAILED, IDOK);
    // The failed save shows up in the message box; the test has no return value to look at.
    page.SaveToHost(m_pHost);
    EXPECT_EQ(BoxIds(), std::vector<UINT>{IDS_SYSTEM_WRITE_FAILED});
}

TEST(LpstatTest, DeviceLinesBecomePrintersAndOddLinesAreLeftOut) {
    // Three of the seven lines give a printer. The default destination, the name with a control
    // character, the empty port and the port of 300 characters are left out, and the last line
    // counts although no newline ends it.
    std::string text =
        "device for Office: ipp://print.local/printers/office\n"
        "device for Fax: FaxPort\n"
        "system default destination: Office\n"
        "device for Bad\x01Name: usb://x\n"
        "device for NoPort:\n"
        "device for Hall: " + std::string(300, 'p') + "\n"
        "device for Last: socket://10.0.0.9";
    std::vector<CAdminPrinter> v;
    ParseLpstatDevices(text, &v);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(PrinterText(v[0]), "Office on ipp://print.local/printers/office");
    // The parser keeps the fax printer. Leaving out "FaxPort" is done later, by the page and the
    // printer dialog.
    EXPECT_EQ(PrinterText(v[1]), "Fax on FaxPort");
    EXPECT_EQ(PrinterText(v[2]), "Last on socket://10.0.0.9");
}

TEST(LpstatTest, TheProgramIsRunWithItsOwnArgumentsAndItsFailureIsReported) {
    std::string dir = hosttest::Env("NTX_ROOT");
    ASSERT_FALSE(dir.empty());
    auto script = [&](const char* name, const char* body) {
        std::string path = dir + "/" + name;
        // The temporary stream closes at the end of this statement. A script still open for
        // writing could not be started.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    };
    // The script answers only to exactly "-v" in the C locale.
    std::string good = script("lpstat-good",
                              "[ \"$#\" = 1 ] && [ \"$1\" = -v ] && [ \"$LC_ALL\" = C ] || exit 3\n"
                              "echo 'device for Office: ipp://print/office'\n"
                              "echo 'device for Fax: FaxPort'\n");
    // The complaint goes to the error output and the exit code is 1, so the failure has to be seen
    // from the code and not from odd lines in the list.
    std::string bad = script("lpstat-bad", "echo 'lpstat: Scheduler is not running.' >&2\nexit 1\n");
    std::vector<CAdminPrinter> v;
    EXPECT_EQ(EnumCupsPrinters(good.c_str(), &v), 0u);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].strPort, "FaxPort");
    // Emptied first, so that the check after the failed run shows that it added nothing.
    v.clear();
    EXPECT_NE(EnumCupsPrinters(bad.c_str(), &v), 0u);
    EXPECT_TRUE(v.empty());
    // A program that cannot be started at all has to be reported as an error too, and not as an
    // empty list.
    EXPECT_NE(EnumCupsPrinters((dir + "/no-such-lpstat").c_str(), &v), 0u);
}

}  // namespace
