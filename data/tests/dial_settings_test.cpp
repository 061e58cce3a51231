// The Com Setting sheet: the controller's port settings shown on the Com Port
// page (a stored number selects its list item, the parity its letter's item),
// the modem texts on the Modem page, OK storing the port values back, Cancel
// and values outside the lists changing nothing; the Options sheet's device
// list, colours and folders.
#include "spine_fixture.h"

#include "ModaraTapi.h"
#include "SetCommSheet.h"
#include "SetSystemSheet.h"

#include <afxtest.h>

using namespace spine;

namespace {

// The Options tests write the folder fields of this object and hand its address to
// RunOptionsSheet. It outlives each test, so OptionsTest::SetUp has to fill the folders again
// every time.
CModaraApp theApp;

// A control of the sheet's pages (children of children).
HWND FindControl(HWND top, int id) {
    for (HWND h = ::GetWindow(top, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
        // Only a window without children can match, so a page that happens to carry the same
        // number is searched, not returned. The search goes depth first and gives the first match.
        if (::GetDlgCtrlID(h) == id && ::GetWindow(h, GW_CHILD) == NULL) return h;
        if (HWND inner = FindControl(h, id)) return inner;
    }
    return NULL;
}

std::string Selected(HWND combo) {
    LRESULT i = ::SendMessage(combo, CB_GETCURSEL, 0, 0);
    if (i < 0) return "<none>";
    char buf[64] = {};
    ::SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return buf;
}

struct CommSheetTest : ::testing::Test {
    CConnectionController c;
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        LoadDataResources();
        c.m_nBaud = 38400;
        c.m_chParity = 'M';
        c.m_nDataBits = 7;
        c.m_nStopBits = 2;
        c.m_nFlowControl = 2;
        c.m_nRxQueueSize = 4096;
        c.m_nTxQueueSize = 2048;
    }
    // A handler still waiting here means that a dialog the test expected never came up.
    void TearDown() override { EXPECT_EQ(afx::test::PendingModalHandlers(), 0u); }
};

TEST_F(CommSheetTest, ShowsThePortSettingsAndOkStoresTheChosenOnes) {
    // The handler has to be queued before RunCommSettings, which returns only after the sheet has
    // closed. Returning true tells the test library that this handler is done.
    afx::test::OnModal({0, 0, "Com Setting"}, [](afx::test::ModalContext& ctx) {
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_BAUD)), "38400");
        // The list item for the parity letter 'M' is spelled "Mask".
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_PARITY)), "Mask");
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_DATABITS)), "7");
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_STOPBITS)), "2");
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_RXBUFFER)), "4096");
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_TXBUFFER)), "2048");
        // Flow control index 2 is shown by button 1085; button 1084, checked further down, stands
        // for index 1.
        EXPECT_EQ(::SendMessage(FindControl(ctx.hwnd, 1085), BM_GETCHECK, 0, 0), BST_CHECKED) << "RTS/CTS";

        ::SendMessage(FindControl(ctx.hwnd, IDC_COMM_BAUD), CB_SETCURSEL, 5, 0);    // 9600
        ::SendMessage(FindControl(ctx.hwnd, IDC_COMM_PARITY), CB_SETCURSEL, 2, 0);  // Even
        ::SendMessage(FindControl(ctx.hwnd, 1085), BM_SETCHECK, BST_UNCHECKED, 0);
        ::SendMessage(FindControl(ctx.hwnd, 1084), BM_SETCHECK, BST_CHECKED, 0);  // XON/XOFF
        ctx.Press(IDOK);
        return true;
    });
    EXPECT_EQ(RunCommSettings(nullptr, c), IDOK);
    EXPECT_EQ(c.m_nBaud, 9600);
    EXPECT_EQ(c.m_chParity, 'E');
    // The test cleared 1085 itself before checking 1084, because BM_SETCHECK does not clear the
    // other buttons of a group as a click would.
    EXPECT_EQ(c.m_nFlowControl, 1);
    // The settings from here on were not touched in the sheet, so OK has to write back the values
    // it was opened with.
    EXPECT_EQ(c.m_nDataBits, 7);
    EXPECT_EQ(c.m_nStopBits, 2);
    EXPECT_EQ(c.m_nRxQueueSize, 4096);
}

TEST_F(CommSheetTest, MarkParityStaysAndTheModemTextsAreShownOnly) {
    // The three steps of fill, DoModal and store are made one by one here, because the test needs
    // the sheet object to reach the members of its Modem page.
    CSetCommSheet sheet("Com Setting");
    FillCommSheet(sheet, c);
    // The text is copied before the sheet runs, so the comparison at the end does not depend on
    // what the controller holds by then.
    const std::string init = c.m_ModemTexts.szInit;
    afx::test::OnModal({0, 0, "Com Setting"}, [&sheet](afx::test::ModalContext& ctx) {
        // A property page gets its window when it is first shown, so the Modem page has to be made
        // active before its m_hWnd is used below.
        sheet.SetActivePage(1);
        EXPECT_EQ(std::string(CString(sheet.m_pageModem.m_strModemName)), "Hayes compatible");
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_MODEM_TYPE)), "Hayes compatible");
        char text[64] = {};
        ::GetWindowText(FindControl(sheet.m_pageModem.m_hWnd, IDC_MODEM_HANGUP), text, sizeof text);
        EXPECT_STREQ(text, "~~~+++~~~ATH0");
        ::SetWindowText(FindControl(sheet.m_pageModem.m_hWnd, IDC_MODEM_INIT), "ATZ&F");
        ctx.Press(IDOK);
        return true;
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    StoreCommSheet(sheet, c);
    // With no new choice made, the letter goes to its list item and back to the same letter.
    EXPECT_EQ(c.m_chParity, 'M');
    // The handler typed "ATZ&F" into the init field before pressing OK, and StoreCommSheet leaves
    // that text behind.
    EXPECT_EQ(std::string(c.m_ModemTexts.szInit), init) << "the modem texts are not stored";
    EXPECT_EQ(std::string(sheet.m_pageModem.m_strVoiceSuffix), "");
}

TEST_F(CommSheetTest, CancelAndValuesOutsideTheListsChangeNothing) {
    afx::test::OnModal({0, 0, "Com Setting"}, [](afx::test::ModalContext& ctx) {
        ::SendMessage(FindControl(ctx.hwnd, IDC_COMM_BAUD), CB_SETCURSEL, 0, 0);
        ctx.Press(IDCANCEL);
        return true;
    });
    // The handler chose another rate before Cancel, so the unchanged 38400 shows that the choice
    // was not stored.
    EXPECT_EQ(RunCommSettings(nullptr, c), IDCANCEL);
    EXPECT_EQ(c.m_nBaud, 38400);

    // A rate no list item begins with leaves the list without a choice; OK
    // keeps the rate the port has.
    c.m_nBaud = 31250;
    // This number is outside the flow control choices 0 to 3. The sheet has to open and close with
    // it, and the other settings have to come through unchanged.
    c.m_nFlowControl = 7;
    afx::test::OnModal({0, 0, "Com Setting"}, [](afx::test::ModalContext& ctx) {
        EXPECT_EQ(Selected(FindControl(ctx.hwnd, IDC_COMM_BAUD)), "<none>");
        ctx.Press(IDOK);
        return true;
    });
    EXPECT_EQ(RunCommSettings(nullptr, c), IDOK);
    EXPECT_EQ(c.m_nBaud, 31250);
    EXPECT_EQ(c.m_nDataBits, 7);
    EXPECT_EQ(c.m_chParity, 'M');
}

}  // namespace

// --- Options sheet ---------------------------------------------------------
namespace {

// These tests work on the global g_Controller, so SetUp puts back each setting they rely on, and
// TearDown has to undo what OK may have opened.
struct OptionsTest : ::testing::Test {
    PtyPort com4;
    RecordingDriver driver;
    std::string capture, receive, send;

    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        LoadDataResources();
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        // Without TAPI lines the device list holds just the COM ports, so list item n stands for
        // COM n+1.
        g_Tapi = ModaraTapiState{};
        g_Controller.m_bTapiMode = 0;
        // Port numbers count from zero: 1 is COM 2, and the 3 given to com4.Open below is COM4.
        g_Controller.m_nComPort = 1;
        g_Controller.m_chForeground = 10;
        g_Controller.m_pScreenDriver = &driver;
        ASSERT_TRUE(com4.Open(3));
        capture = MakeFolder("capture");
        receive = MakeFolder("receive");
        send = MakeFolder("send");
        std::snprintf(theApp.m_szCaptureFolder, 260, "%s", capture.c_str());
        std::snprintf(theApp.m_szDownloadFolder, 260, "%s", receive.c_str());
        std::snprintf(theApp.m_szUploadFolder, 260, "%s", send.c_str());
    }
    void TearDown() override {
        // The reader is stopped before its port is closed, and both happen before the fixture's
        // port and driver are destroyed.
        g_Controller.StopReader();
        g_Controller.Close();
        // The driver is a member of the fixture while the controller lives on, so the pointer must
        // not stay behind.
        g_Controller.m_pScreenDriver = nullptr;
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
};

// Setting the state by message makes the list view notify its parent, as a click would, and the
// device label follows from that. The mask limits the change to the selected bit.
void ChooseItem(HWND list, int i) {
    LVITEM item{};
    item.state = LVIS_SELECTED;
    item.stateMask = LVIS_SELECTED;
    ::SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
}

std::string TextOf(HWND h) {
    char buf[300] = {};
    ::GetWindowText(h, buf, sizeof buf);
    return buf;
}

TEST_F(OptionsTest, OkTakesThePortColoursAndOnlyExistingFolders) {
    std::string missing = capture + "/not-there";
    // The refused folder brings up a message box while the handler is still running, so its answer
    // is set in advance.
    afx::test::AnswerBoxes(IDOK);
    afx::test::OnModal({0, 0, "Options"}, [&](afx::test::ModalContext& ctx) {
        HWND list = FindControl(ctx.hwnd, IDC_DEVICE_LIST);
        EXPECT_EQ(::SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 12) << "no TAPI lines: the twelve ports";
        EXPECT_EQ(TextOf(FindControl(ctx.hwnd, IDC_DEVICE_LABEL)), "Direct to COM 2");
        ChooseItem(list, 3);
        EXPECT_EQ(TextOf(FindControl(ctx.hwnd, IDC_DEVICE_LABEL)), "Direct to COM 4");
        ::SendMessage(ctx.hwnd, PSM_SETCURSEL, 1, 0);
        // The page was switched first, because its controls cannot be found before the page has
        // been created.
        HWND fg = FindControl(ctx.hwnd, IDC_DISPLAY_FOREGROUND);
        EXPECT_EQ(::SendMessage(fg, CB_GETCOUNT, 0, 0), 16);
        EXPECT_EQ(::SendMessage(fg, CB_GETCURSEL, 0, 0), 10);
        // The position in the list is the colour number that is stored, and the item data holds
        // the RGB value. The choice of item 12 below is followed by a CBN_SELCHANGE sent by hand,
        // because CB_SETCURSEL does not notify the parent.
        EXPECT_EQ(static_cast<COLORREF>(::SendMessage(fg, CB_GETITEMDATA, 12, 0)), RGB(255, 0, 0));
        ::SendMessage(fg, CB_SETCURSEL, 12, 0);
        ::SendMessage(::GetParent(fg), WM_COMMAND, MAKEWPARAM(IDC_DISPLAY_FOREGROUND, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(fg));
        ::SendMessage(ctx.hwnd, PSM_SETCURSEL, 2, 0);
        HWND cap = FindControl(ctx.hwnd, IDC_DIR_CAPTURE);
        EXPECT_EQ(TextOf(cap), capture);
        ::SetWindowText(cap, missing.c_str());
        ctx.Press(IDOK);
        EXPECT_TRUE(::IsWindow(ctx.hwnd)) << "a folder that does not exist is refused";
        ::SetWindowText(cap, receive.c_str());
        // The second OK is accepted because the receive folder exists, and this one closes the
        // sheet.
        ctx.Press(IDOK);
        return true;
    });
    EXPECT_EQ(RunOptionsSheet(nullptr, nullptr, g_Controller, &theApp), IDOK);
    // Item 3 of the list becomes port number 3, which is COM4, the port the fixture holds ready.
    EXPECT_EQ(g_Controller.m_nComPort, 3);
    EXPECT_EQ(g_Controller.m_bTapiMode, 0);
    EXPECT_TRUE(g_Controller.m_bPortOpen) << "the port opened again on COM4";
    EXPECT_EQ(g_Controller.m_chForeground, 12);
    EXPECT_EQ(std::string(theApp.m_szCaptureFolder), receive);
    struct stat st;
    EXPECT_NE(stat(missing.c_str(), &st), 0) << "no folder is created";
    ASSERT_FALSE(afx::test::Boxes().empty());
    EXPECT_NE(std::string(afx::test::Boxes().back().text).find("not an existing folder"), std::string::npos);
}

TEST_F(OptionsTest, CancelKeepsTheColourAndThePort) {
    afx::test::OnModal({0, 0, "Options"}, [](afx::test::ModalContext& ctx) {
        // The device choice is a real change on the page, so the port number 1 found afterwards
        // shows that Cancel dropped it.
        ChooseItem(FindControl(ctx.hwnd, IDC_DEVICE_LIST), 3);
        ctx.Press(IDCANCEL);
        return true;
    });
    EXPECT_EQ(RunOptionsSheet(nullptr, nullptr, g_Controller, &theApp), IDCANCEL);
    EXPECT_EQ(g_Controller.m_nComPort, 1);
    EXPECT_EQ(g_Controller.m_chForeground, 10);
}

}  // namespace
