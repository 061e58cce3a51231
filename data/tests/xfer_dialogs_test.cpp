// The transfer choosers, the receive-name question, the protocol settings
// sheet and the File Transfer dialog's progress texts, driven as a person
// would (modal handlers, scripted file and folder dialogs).
#include "spine_fixture.h"

#include "FileXferDlg.h"
#include "MainFrm.h"

#include <afxtest.h>
#include <afxtest_dialogs.h>

using namespace spine;

namespace {

// The folder paths held here are shared by all the cases and outlive each fixture. SetUp writes
// them afresh, so a case that moves the download folder, as the Xmodem receive case does, leaves
// nothing behind for the next one.
CModaraApp theApp;

// Picks the dialog that a modal handler is meant for by its resource template. Property sheets are
// picked by their title with Caption instead.
afx::test::ModalMatch Template(UINT id) {
    afx::test::ModalMatch m;
    m.templateId = id;
    return m;
}

afx::test::ModalMatch Caption(const char* caption) {
    afx::test::ModalMatch m;
    m.caption = caption;
    return m;
}

std::string ItemText(HWND dlg, int id) {
    // Zeroed first, so a control that is missing or empty reads as an empty string and not as
    // leftover stack bytes.
    char buf[512] = {};
    ::GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

struct XferDialogs : ::testing::Test {
    // googletest builds a new fixture for each case, so the controller starts fresh every time,
    // unlike theApp.
    CConnectionController c;
    std::string upload, download;

    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        afx::test::ResetDialogs();
        // Nobody is there to click a message box, so each gets IDOK. The cases look at the
        // recorded boxes afterwards through BoxTexts.
        afx::test::AnswerBoxes(IDOK);
        LoadDataResources();
        upload = MakeFolder("up");
        download = MakeFolder("down");
        std::snprintf(theApp.m_szUploadFolder, sizeof theApp.m_szUploadFolder, "%s", upload.c_str());
        std::snprintf(theApp.m_szDownloadFolder, sizeof theApp.m_szDownloadFolder, "%s", download.c_str());
    }
    void TearDown() override {
        // A handler or file answer left over means that a dialog the case counted on never opened.
        // Without these two checks, the expectations inside such a handler would be skipped
        // silently and the case would still pass.
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
        EXPECT_EQ(afx::test::PendingFileAnswers(), 0u);
    }
    // Joins caption and text as "Warning: File does not exist.", so one comparison checks both.
    // The newest box is last, which is why the cases compare back().
    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : afx::test::Boxes()) out.push_back(std::string(b.caption) + ": " + std::string(b.text));
        return out;
    }
    static std::vector<std::string> ListItems(HWND list) {
        std::vector<std::string> out;
        // LB_GETCOUNT gives -1 on failure. The loop then runs zero times and the result is an
        // empty list.
        int n = static_cast<int>(::SendMessage(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char buf[512] = {};
            ::SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            out.emplace_back(buf);
        }
        return out;
    }
};

TEST_F(XferDialogs, SendFileBuildsTheSendListFromTypedAndBrowsedFiles) {
    WriteFile(upload + "/one.txt", std::string(100, '1'));
    WriteFile(upload + "/two.bin", std::string(2500, '2'));
    WriteFile(upload + "/three.dat", std::string(7, '3'));
    c.m_nProtocol = PROTO_KERMIT;
    // Answers are queued before the dialog opens and used in order, one for each press of the
    // browse button 1037.
    afx::test::AnswerFileDialog({upload + "/two.bin", upload + "/three.dat"});
    afx::test::AnswerFileDialog({upload + "/two.bin"});  // already listed: not again
    // The handler runs inside DoModal further down, so it has to be registered first. What it
    // captures by reference lives until DoModal has returned.
    afx::test::OnModal(Template(IDD_SEND_FILE), [&](afx::test::ModalContext& m) {
        // In this dialog 1031 is the protocol box, 1032 the settings button, 1036 the typed name,
        // 1038 adds that name, 1037 browses, 1044 is the list and 1034 removes the selection.
        EXPECT_EQ(m.Text(1031), "Kermit");
        EXPECT_TRUE(::IsWindowEnabled(m.Item(1032)));
        // A name that is no file is refused; a file is taken and the edit cleared.
        m.SetText(1036, (upload + "/missing.txt").c_str());
        m.Press(1038);
        EXPECT_EQ(BoxTexts().back(), "Warning: File does not exist.");
        m.SetText(1036, upload.c_str());  // a folder is no file to send
        m.Press(1038);
        // One box for the missing name and one for the folder make two. The file added next must
        // not raise a third.
        EXPECT_EQ(afx::test::Boxes().size(), 2u);
        m.SetText(1036, (upload + "/one.txt").c_str());
        m.Press(1038);
        EXPECT_EQ(m.Text(1036), "");
        m.Press(1037);
        m.Press(1037);
        // Entries keep the order in which they were added, typed name first. The second browse
        // offers two.bin again and the list stays at three.
        EXPECT_EQ(ListItems(m.Item(1044)),
                  (std::vector<std::string>{upload + "/one.txt", upload + "/two.bin", upload + "/three.dat"}));
        // Remove the selected one.
        ::SendMessage(m.Item(1044), LB_SETSEL, TRUE, 2);
        // Index 2, selected just above, is three.dat, so its 7 bytes must be gone from the total
        // checked after DoModal.
        m.Press(1034);
        EXPECT_EQ(ListItems(m.Item(1044)).size(), 2u);
        // Xmodem has no settings page.
        ::SendMessage(m.Item(1031), CB_SETCURSEL, PROTO_XMODEM1K, 0);
        ::SendMessage(m.hwnd, WM_COMMAND, MAKEWPARAM(1031, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m.Item(1031)));
        // CB_SETCURSEL does not raise CBN_SELCHANGE by itself, so the notification is sent by hand
        // above. Without it the dialog would not learn of the new protocol and the button would
        // keep its Kermit state.
        EXPECT_FALSE(::IsWindowEnabled(m.Item(1032)));
        m.Press(IDOK);
        return true;
    });
    CSendFileDlg dlg(NULL, &c);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Every name is followed by a blank, the last one too. That separator is why a name with
    // blanks in it cannot be carried.
    EXPECT_EQ(std::string(c.m_strSendList), upload + "/one.txt " + upload + "/two.bin ");
    // 100 bytes of one.txt and 2500 of two.bin.
    EXPECT_EQ(c.m_nSendListSize, 2600);
    EXPECT_EQ(c.m_nProtocol, PROTO_XMODEM1K);
    ASSERT_EQ(afx::test::FileDialogs().size(), 2u);
    EXPECT_EQ(std::string(afx::test::FileDialogs()[0].title), "Select File to Send");
    EXPECT_EQ(std::string(afx::test::FileDialogs()[0].initialDir), upload);
}

// A listed file that went away, or one whose name the blank-separated list
// cannot carry, keeps the dialog open with the reason.
TEST_F(XferDialogs, SendRefusesFilesTheListCannotCarry) {
    WriteFile(upload + "/gone.txt", "x");
    WriteFile(upload + "/with blank.txt", "x");
    struct Case {
        std::string path;
        std::string box;
    } cases[] = {
        {upload + "/gone.txt", "Warning: File does not exist.\n" + upload + "/gone.txt"},
        {upload + "/with blank.txt", "Warning: A file name with blanks or wildcards cannot be sent.\n" + upload +
                                         "/with blank.txt"},
    };
    for (const Case& k : cases) {
        afx::test::OnModal(Template(IDD_SEND_FILE), [&](afx::test::ModalContext& m) {
            m.SetText(1036, k.path.c_str());
            m.Press(1038);
            // Deleted only after it was added, so the file passes the check made on adding and it
            // is OK that has to notice the loss.
            if (k.path.find("gone") != std::string::npos) std::remove(k.path.c_str());
            m.Press(IDOK);
            EXPECT_TRUE(::IsWindow(m.hwnd));
            EXPECT_EQ(BoxTexts().back(), k.box);
            // The refused OK left the dialog open, so Cancel is needed to end DoModal. It must
            // leave the earlier send list, marked "before", as it was.
            m.Press(IDCANCEL);
            return true;
        });
        c.m_strSendList = "before";
        CSendFileDlg dlg(NULL, &c);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(std::string(c.m_strSendList), "before");
    }
}

TEST_F(XferDialogs, ReceivingWithXmodemAsksForANameThatStaysInTheDownloadFolder) {
    c.m_nProtocol = PROTO_XMODEM1K;
    afx::test::AnswerFolderDialog(download + "/sub");
    // MakeFolder takes a path below the same root that gave download its "down", so this is the
    // folder the scripted answer names. It has to exist by the time 1045 is pressed.
    MakeFolder("down/sub");
    std::string sub = download + "/sub";
    // Cancelled: the Receive File dialog stays.
    afx::test::OnModal(Template(IDD_RECEIVE_FILE), [&](afx::test::ModalContext& m) {
        EXPECT_EQ(m.Text(1043), CString(download.c_str()));
        EXPECT_FALSE(::IsWindowEnabled(m.Item(1047)));
        m.Press(1045);
        EXPECT_EQ(m.Text(1043), CString(sub.c_str()));
        // The browsed folder reaches the application at once, before OK is pressed.
        EXPECT_EQ(std::string(theApp.m_szDownloadFolder), sub);
        m.Check(1159, BST_CHECKED);
        m.Press(IDOK);
        EXPECT_TRUE(::IsWindow(m.hwnd)) << "the name was not given";
        // Each OK opens the name question anew, and the two handlers for it below are used in the
        // order they were registered: the first cancels, the second gives a name.
        m.Press(IDOK);
        return true;
    });
    afx::test::OnModal(Template(IDD_RECEIVE_NAME), [&](afx::test::ModalContext& m) {
        EXPECT_EQ(m.Text(1128), CString(sub.c_str()));
        m.Press(IDCANCEL);
        return true;
    });
    afx::test::OnModal(Template(IDD_RECEIVE_NAME), [&](afx::test::ModalContext& m) {
        m.Press(IDOK);  // empty: not taken
        EXPECT_TRUE(::IsWindow(m.hwnd));
        // A step upwards, an absolute path, a subfolder and the bare parent folder. Taking any of
        // them would put the file somewhere other than directly in the download folder.
        for (const char* bad : {"../escape.bin", "/etc/passwd", "sub/x.bin", ".."}) {
            m.SetText(1129, bad);
            m.Press(IDOK);
            EXPECT_TRUE(::IsWindow(m.hwnd)) << bad;
        }
        EXPECT_EQ(BoxTexts().back(), "Warning: Please enter a file name without a folder.");
        m.SetText(1129, "Report.BIN");
        m.Press(IDOK);
        return true;
    });
    c.m_strReceiveName = "old";
    CReceiveFileDlg dlg(NULL, &c);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The name replaces "old" and keeps its upper and lower case as typed.
    EXPECT_EQ(std::string(c.m_strReceiveName), "Report.BIN");
    EXPECT_EQ(dlg.m_bScan, 1);
    ASSERT_EQ(afx::test::FolderDialogs().size(), 1u);
}

// The sheet opens on the chosen protocol's page; OK takes all sixteen
// options (pages not visited too), Cancel none.
TEST_F(XferDialogs, TheSettingsSheetCopiesTheOptionsBackOnlyOnOk) {
    c.m_nProtocol = PROTO_KERMIT;
    ProtocolOptions before = c.m_Options;
    // Gives null when the matched window is no property sheet, so the handlers test the pointer
    // before using it.
    auto sheetOf = [](afx::test::ModalContext& m) { return dynamic_cast<CPropertySheet*>(m.Wnd()); };
    afx::test::OnModal(Template(IDD_SEND_FILE), [&](afx::test::ModalContext& m) {
        // Each press opens a sheet of its own and returns when that sheet closes. The two caption
        // handlers below serve them in this order.
        m.Press(1032);  // cancelled
        m.Press(1032);  // OK
        m.Press(IDCANCEL);
        return true;
    });
    afx::test::OnModal(Caption("File Transfer Protocol Setting"), [&](afx::test::ModalContext& m) {
        CPropertySheet* sheet = sheetOf(m);
        EXPECT_NE(sheet, nullptr);
        // An EXPECT goes on after a failure, and an ASSERT cannot be used in a lambda that returns
        // a value, hence the plain return.
        if (!sheet) return true;
        EXPECT_EQ(sheet->GetActiveIndex(), XFER_PAGE_KERMIT);
        HWND page = sheet->GetActivePage()->m_hWnd;
        ::SendMessage(::GetDlgItem(page, 1055), BM_CLICK, 0, 0);
        // The click on 1055 just before must be lost here. The second sheet proves it by finding
        // 1122 still checked.
        m.Press(IDCANCEL);
        return true;
    });
    afx::test::OnModal(Caption("File Transfer Protocol Setting"), [&](afx::test::ModalContext& m) {
        CPropertySheet* sheet = sheetOf(m);
        if (!sheet) return true;
        EXPECT_EQ(sheet->GetActiveIndex(), XFER_PAGE_KERMIT);
        HWND kermit = sheet->GetActivePage()->m_hWnd;
        EXPECT_EQ(::SendMessage(::GetDlgItem(kermit, 1122), BM_GETCHECK, 0, 0), BST_CHECKED) << "the controller's value";
        ::SendMessage(::GetDlgItem(kermit, 1055), BM_CLICK, 0, 0);
        sheet->SetActivePage(XFER_PAGE_ZMODEM);
        // The class library creates a page's window when the page is first shown, so the handle is
        // fetched after SetActivePage.
        HWND z = sheet->GetActivePage()->m_hWnd;
        EXPECT_EQ(ItemText(z, 1127), "200");
        ::SetDlgItemText(z, 1127, "5000");
        EXPECT_EQ(ItemText(z, 1127), "1000") << "clamped as it is typed";
        ::SetDlgItemText(z, 1127, "17");
        ::SendMessage(::GetDlgItem(z, 1051), LB_SETCURSEL, 4, 0);
        ::SendMessage(::GetDlgItem(z, 1053), BM_CLICK, 0, 0);  // resume off
        m.Press(IDOK);
        return true;
    });
    CSendFileDlg dlg(NULL, &c);
    // The Send File dialog itself is cancelled, yet the options stay changed: the sheet's own OK
    // has already written them to the controller.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Built from the old options plus the four edits, so the 5000 typed on the way counts for
    // nothing and the final 17 is what must arrive.
    ProtocolOptions want = before;
    want.nKermitDataType = 1;
    want.nZmodemMaxErrors = 17;
    want.nZmodemOverwrite = 4;
    want.nZmodemResume = 0;
    const ProtocolOptions& got = c.m_Options;
    EXPECT_EQ(got.nKermitDataType, want.nKermitDataType);
    EXPECT_EQ(got.nZmodemMaxErrors, want.nZmodemMaxErrors);
    EXPECT_EQ(got.nZmodemOverwrite, want.nZmodemOverwrite);
    EXPECT_EQ(got.nZmodemResume, want.nZmodemResume);
    // Comparing all the bytes catches a change to an option nobody touched. The four checks above
    // tell which edit went wrong if one did.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "every other option as it was";
}

// OK with a maximum-errors text that is no number keeps the sheet open with
// the class library's message; nothing reaches the controller.
TEST_F(XferDialogs, TheSheetRefusesAMaximumErrorsThatIsNoNumber) {
    c.m_nProtocol = PROTO_ZMODEM;
    ProtocolOptions before = c.m_Options;
    afx::test::OnModal(Template(IDD_RECEIVE_FILE), [&](afx::test::ModalContext& m) {
        // 1047 is the settings button of the Receive File dialog, the counterpart of 1032 in Send
        // File. The press returns only once the sheet has closed.
        m.Press(1047);
        m.Press(IDCANCEL);
        return true;
    });
    afx::test::OnModal(Caption("File Transfer Protocol Setting"), [&](afx::test::ModalContext& m) {
        CPropertySheet* sheet = dynamic_cast<CPropertySheet*>(m.Wnd());
        if (!sheet) return true;
        EXPECT_EQ(sheet->GetActiveIndex(), XFER_PAGE_ZMODEM);
        HWND z = sheet->GetActivePage()->m_hWnd;
        ::SendMessage(::GetDlgItem(z, 1052), BM_CLICK, 0, 0);
        ::SetDlgItemText(z, 1127, "");
        // Counted right before OK, so exactly one new box can be put down to the refused number.
        size_t boxes = afx::test::Boxes().size();
        m.Press(IDOK);
        EXPECT_TRUE(::IsWindow(m.hwnd)) << "the sheet stays";
        EXPECT_EQ(afx::test::Boxes().size(), boxes + 1);
        m.Press(IDCANCEL);
        return true;
    });
    CReceiveFileDlg dlg(NULL, &c);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(std::memcmp(&c.m_Options, &before, sizeof before), 0);
}

// Options that are no page value go in as "nothing chosen" or the nearest
// bound; what the pages hand back is always in range.
TEST_F(XferDialogs, OptionsOutOfRangeEnterThePagesAsNothingChosen) {
    ProtocolOptions o;
    o.nZmodemWindow = 9;
    o.nZmodemOverwrite = -5;
    o.nZmodemMaxErrors = 99999;
    o.nKermitDataType = 7;
    o.nYmodemRecurse = 3;
    CSetFileXferProtocolSheet sheet("");
    // The sheet is never shown. LoadOptions alone fills the page members, so the ranges can be
    // checked without windows.
    sheet.LoadOptions(o);
    EXPECT_EQ(sheet.m_ZmodemPage.m_nWindow, -1);
    EXPECT_EQ(sheet.m_ZmodemPage.m_nOverwrite, -1);
    // 99999 is cut to the upper bound of 1000, while the choices above and below turn into -1, no
    // button or entry chosen.
    EXPECT_EQ(sheet.m_ZmodemPage.m_nMaxErrors, 1000);
    EXPECT_EQ(sheet.m_KermitPage.m_nDataType, -1);
    EXPECT_EQ(sheet.m_YmodemPage.m_bRecurse, 0);
    // Indexed by protocol number, with -1 for a protocol that has no page: protocol 0 opens page
    // 4, protocols 1 to 3 open none, protocol 7 opens page 0.
    const int pages[8] = {4, -1, -1, -1, 2, 3, 1, 0};
    for (int p = 0; p < 8; ++p) EXPECT_EQ(CSetFileXferProtocolSheet::PageOfProtocol(p), pages[p]) << p;
}

// ---------------------------------------------------------------------------
// The progress texts

time_t g_now = 1000;
// Stands in for the system clock through m_pfnNow, so the times and rates below follow from the
// numbers given to Tick.
time_t FakeNow() { return g_now; }

struct ProgressTexts : XferDialogs {
    // The controller sits in the base class, so it is built before the dialog that points to it
    // and destroyed after it.
    CFileTransferDlg dlg{&c};
    void Open(int protocol, int send) {
        c.m_nProtocol = protocol;
        c.m_bSend = send;
        ASSERT_TRUE(dlg.CreateFor(nullptr));
        // Killed before any messages are pumped, so the timer cannot fire and start the engine.
        dlg.KillTimer(TIMER_XFER_START);  // the transfer is not run here
        dlg.ShowWindow(SW_SHOW);
        // Set before the reset, so any time taken there already comes from the fake clock.
        dlg.m_pfnNow = &FakeNow;
        dlg.ResetStatistics();
        dlg.ArrangeFields();
        c.m_bTransferGoOn = 1;
    }
    void TearDown() override {
        c.m_bTransferGoOn = 0;
        // A case may have destroyed the window itself. The base check for leftovers runs last.
        if (dlg.m_hWnd) dlg.DestroyWindow();
        XferDialogs::TearDown();
    }
    std::string Text(int id) {
        CString s;
        dlg.GetDlgItemText(id, s);
        return std::string(s);
    }
    // IsWindowVisible also needs the parent to be visible, which is why Open shows the dialog
    // first.
    bool Shown(int id) { return ::IsWindowVisible(::GetDlgItem(dlg.m_hWnd, id)) != FALSE; }
    // Plays the engine's part: sets the fields a running transfer would fill, moves the clock,
    // then refreshes. The clock has to be set before the refresh that reads it.
    void Tick(const char* name, int file, int size, int bytes, time_t now) {
        dlg.m_pszFileName = name;
        dlg.m_nFiles = file;
        dlg.m_nFileSize = size;
        dlg.m_nBytes = bytes;
        g_now = now;
        dlg.RefreshProgress();
    }
};

TEST_F(ProgressTexts, SendingShowsRateTimesAndTotals) {
    c.m_nBaud = 2400;
    c.m_nSendListSize = 9000;
    Open(PROTO_ZMODEM, 1);
    EXPECT_TRUE(Shown(2002) && Shown(2003) && Shown(2001));
    EXPECT_FALSE(Shown(2004));
    EXPECT_TRUE(Shown(1024) && Shown(1025) && Shown(61280));
    EXPECT_FALSE(Shown(1040));

    Tick("<None>", 0, 0, 0, 1000);
    EXPECT_EQ(Text(1021), "Zmodem");
    // Shown in lower case, like the file names below.
    EXPECT_EQ(Text(1022), "<none>");
    EXPECT_EQ(Text(1023), "Waiting...");
    // First bytes, no time yet: the rate falls back to baud / 8.
    Tick("/up/Report.TXT", 1, 6000, 600, 1000);
    EXPECT_EQ(Text(1022), "/up/report.txt");
    EXPECT_EQ(Text(1023), "Sending File...");
    EXPECT_EQ(Text(1025), "10%");
    // 2400 baud / 8 = 300 bytes a second, as no time has passed to measure a rate.
    EXPECT_EQ(Text(1027), "300");
    EXPECT_EQ(Text(1026), "00:00:00");
    // Remaining time is size / rate less the time elapsed: 6000 / 300 - 0 = 20 seconds. For the
    // whole list it is 9000 / 300 = 30.
    EXPECT_EQ(Text(1028), "00:00:20");
    EXPECT_EQ(Text(1030), "00:00:00");
    EXPECT_EQ(Text(1031), "00:00:30");
    Tick("/up/Report.TXT", 1, 6000, 3000, 1062);
    EXPECT_EQ(Text(1025), "50%");
    // 3000 bytes in 62 seconds, rounded down. The file then needs 6000 / 48 = 125 seconds, less 62
    // leaves 63, and the list 187 - 62 = 125 seconds.
    EXPECT_EQ(Text(1027), "48");
    EXPECT_EQ(Text(1026), "00:01:02");
    EXPECT_EQ(Text(1028), "00:01:03");
    EXPECT_EQ(Text(1030), "00:01:02");
    EXPECT_EQ(Text(1031), "00:02:05");
    // More bytes than the file was said to have: the remaining time would
    // be negative.
    Tick("/up/Report.TXT", 1, 6000, 7000, 1062);
    EXPECT_EQ(Text(1025), "116%");
    // 7000 / 62 gives 112 bytes a second and 6000 / 112 gives 53 seconds, 9 fewer than have
    // passed, so zero is shown.
    EXPECT_EQ(Text(1028), "00:00:00");
    // The second file starts its own clock, but the elapsed time shown
    // never drops below what the first one showed.
    Tick("/up/b.bin", 2, 100000, 1000, 1070);
    EXPECT_EQ(Text(1026), "00:01:02");
    // The total clock runs on from the first file: 1070 - 1000 = 70 seconds.
    EXPECT_EQ(Text(1030), "00:01:10");
    EXPECT_EQ(Text(1029), "0");
}

TEST_F(ProgressTexts, ReceivingListsEachNameOnceAndXmodemHidesThePercent) {
    Open(PROTO_XMODEM, 0);
    // Xmodem does not send the file's size, so there is nothing to work out a percentage from.
    EXPECT_FALSE(Shown(1024) || Shown(1025) || Shown(61280) || Shown(2001) || Shown(2002));
    EXPECT_TRUE(Shown(1040) && Shown(2004));
    // The same dialog object is opened again with another protocol, so the old window has to go
    // first.
    dlg.DestroyWindow();

    Open(PROTO_ZMODEM, 0);
    EXPECT_EQ(std::string(c.m_strReceiveName), "") << "emptied for a batch protocol";
    Tick("<none>", 0, 0, 0, 1000);
    Tick("/down/Data.TXT", 1, 1000, 10, 1000);
    Tick("/down/Data.TXT", 1, 1000, 500, 1001);
    EXPECT_EQ(Text(1023), "Receiving File...");
    EXPECT_EQ(Text(2005), "00:00:01");
    // A name that is part of one listed already is not listed again.
    Tick("a.TXT", 2, 10, 1, 1002);
    Tick("/down/other.bin", 3, 10, 1, 1003);
    EXPECT_EQ(std::string(c.m_strReceiveName), " /down/Data.TXT /down/other.bin");
}

// A record of the frame messages a window got.
class COwner : public CWnd {
public:
    std::vector<WPARAM> ends;

protected:
    // The transfer's result arrives in the WPARAM.
    afx_msg LRESULT OnEnd(WPARAM w, LPARAM) {
        ends.push_back(w);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(COwner, CWnd)
    ON_MESSAGE(WM_FRAME_TRANSFER_END, OnEnd)
END_MESSAGE_MAP()

int g_beeps = 0;

// The run from the timer: without a port the transfer fails; the window
// closes with three beeps and the owner hears of it, except in host mode.
TEST_F(XferDialogs, TheTimerRunsTheTransferAndTellsTheOwnerAtTheEnd) {
    COwner owner;
    ASSERT_TRUE(owner.CreateEx(0, NULL, "owner", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    XferBeepHook old = SetXferBeepHook([] { ++g_beeps; });
    // One owner serves both rounds and its record is not emptied between them, so a single entry
    // at the end proves that the host mode round sent nothing.
    for (int host : {0, 1}) {
        c.m_bHostMode = host;
        CFileTransferDlg dlg(&c);
        dlg.m_nCloseWaitMs = 1;
        g_beeps = 0;
        ASSERT_TRUE(dlg.CreateFor(&owner));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The dialog works from a timer, so messages must be pumped for it to run. The deadline
        // turns a hang into a failure.
        while (dlg.IsOpen() && std::chrono::steady_clock::now() < end) {
            afx::test::PumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Pumped once more, so a message still queued when the window closed is delivered before
        // the checks.
        afx::test::PumpUntilIdle();
        EXPECT_FALSE(dlg.IsOpen());
        EXPECT_EQ(dlg.m_nTransferResult, TRANSFER_FAILED);
        EXPECT_EQ(g_beeps, 3);
        EXPECT_EQ(c.m_bTransferGoOn, 0);
        EXPECT_EQ(c.m_pTransferStatus, &dlg);
        // The dialog is local to this round while the controller lives on, so the pointer is
        // cleared before it would dangle.
        c.m_pTransferStatus = nullptr;
    }
    EXPECT_EQ(owner.ends, (std::vector<WPARAM>{TRANSFER_FAILED})) << "told outside host mode only";
    c.m_bHostMode = 0;
    // The hook outlives the case, so the earlier one is put back for those that follow.
    SetXferBeepHook(old);
    owner.DestroyWindow();
}

}  // namespace
