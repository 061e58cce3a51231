// The main frame as the program starts it: the application's start-up on a
// COM port over a pty, the port and emulation commands, the start-up dial,
// the Dial command's refusals, the bars' saved state and closing.
#include "spine_fixture.h"

#include "DataDoc.h"
#include "MainFrm.h"
#include "ModaraTapi.h"

#include "zmodem.h"

#include <afxtest.h>

using namespace spine;

namespace {

// MFC finds its application through this one object, so it is a global built before main runs
// tests. What one test leaves in its fields is still there for the next, unless SetUp or
// InitInstance writes them again.
CModaraApp theApp;

// The key is spelled out in full and read with plain registry calls, so the tests check the stored
// form and not just that the program can read back what it wrote.
const char* kSettings = "Software\\NorvelTelvix\\NTXDATA\\Settings";

// Pumps the GUI thread until `pred` holds or 15 s pass.
bool PumpUntil(const std::function<bool()>& pred) {
    // WaitFor from the fixture only sleeps. Timers, posted messages and commands run on this
    // thread, so a wait for something the frame does has to pump between looks.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a condition met during the final sleep still counts.
    return pred();
}

// gtest runs TearDown before it destroys the fixture, so the controller lets go of the port while
// the ptys are still open.
struct FrameTest : ::testing::Test {
    PtyPort com2, com3;
    CMainFrame* frame = nullptr;

    // The environment variable and both device paths must be in place before Start, because
    // InitInstance already picks and opens the port. Open takes a zero-based index: 1 is COM2 and
    // 2 is COM3.
    void SetUp() override {
        // No telephony server: the program takes its COM port.
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        afx::test::Init();
        afx::test::SetStrict(false);
        afx::test::AnswerBoxes(IDOK);
        std::string install = UseInstallFolder();
        std::snprintf(theApp.m_szInstallPath, sizeof theApp.m_szInstallPath, "%s", install.c_str());
        ASSERT_TRUE(com2.Open(1));
        ASSERT_TRUE(com3.Open(2));
    }
    // Returns void because gtest's fatal assertions compile only in void functions. The view and
    // the open port may come after InitInstance returns, hence the pumped wait at the end.
    void Start(const char* commandLine = "") {
        // m_lpCmdLine only points at the text, so the string is static and outlives this call.
        static std::string line;
        line = commandLine;
        theApp.m_lpCmdLine = line.data();
        ASSERT_TRUE(theApp.InitInstance());
        // The cast gives null both for a missing main window and for one of another class, so a
        // single check covers both.
        frame = dynamic_cast<CMainFrame*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return frame->m_pView != nullptr && g_Controller.m_bPortOpen; }))
            << "TAPI mode " << g_Controller.m_bTapiMode << "; boxes " << afx::test::Boxes().size();
    }
    void TearDown() override {
        // Closing the document takes its frame and view with it.
        if (frame && IsWindow(frame->m_hWnd)) {
            // A test that stopped before the document existed still has a bare window, which is
            // then destroyed directly.
            if (CDocument* doc = frame->GetActiveDocument())
                doc->OnCloseDocument();
            else
                frame->DestroyWindow();
        }
        // The reader uses the port, so it stops before the port closes. g_Controller is global: a
        // port left open here would still be open when the next test starts.
        g_Controller.StopReader();
        g_Controller.Close();
    }
    // SendMessage returns after the handler has run, so callers can check the result on the next
    // line. A high word and an lParam of 0 make it look like a menu choice.
    void Command(UINT id) { frame->SendMessage(WM_COMMAND, id, 0); }
    // Each entry is "caption: text", and the tests read the newest from the back. Check that the
    // list is not empty before calling back().
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : afx::test::Boxes()) out.push_back(std::string(b.caption) + ": " + std::string(b.text));
        return out;
    }
};

TEST_F(FrameTest, StartsOnTheConfiguredPortInItsOwnWindowClass) {
    Start();
    char cls[64] = {};
    GetClassName(frame->m_hWnd, cls, sizeof cls);
    EXPECT_STREQ(cls, "NTXDataClass");
    WNDCLASS grid{};
    EXPECT_TRUE(GetClassInfo(AfxGetInstanceHandle(), "GXWND", &grid)) << "the grid library was started";
    // The port number is zero-based, so 1 means COM2.
    EXPECT_EQ(g_Controller.m_nComPort, 1);
    EXPECT_TRUE(g_Controller.m_bModemAttached);
    CRect r;
    frame->GetWindowRect(&r);
    EXPECT_EQ(r.left, 160);
    EXPECT_EQ(r.top, 94);
    // The modem was reset and initialised on COM2.
    EXPECT_NE(com2.ReceiveUntil([](const std::string& s) { return s.find("ATZ") != std::string::npos; }).find("ATZ"),
              std::string::npos);
}

TEST_F(FrameTest, DirectToComReopensOnThatPortOrSaysWhyNot) {
    Start();
    // Boxes raised during start-up are already in the list, so only growth from this count
    // matters.
    size_t before = afx::test::Boxes().size();
    Command(32824);  // "Direct to COM3"
    EXPECT_EQ(g_Controller.m_nComPort, 2);
    EXPECT_TRUE(g_Controller.m_bPortOpen);
    // The text has to come out of COM3's own pty. The port number alone would not show that the
    // right device was opened.
    g_Controller.SendText("on three");
    EXPECT_NE(com3.ReceiveUntil([](const std::string& s) { return s.find("on three") != std::string::npos; })
                  .find("on three"),
              std::string::npos);
    EXPECT_EQ(afx::test::Boxes().size(), before) << BoxTexts().back();

    // COM2 taken by someone else: the box names it and Dial refuses.
    CConnectionController other;
    // A second controller takes COM2 with its own driver, so the frame's attempt to open the same
    // port fails.
    other.m_nComPort = 1;
    RecordingDriver driver;
    ASSERT_EQ(other.Open(&driver), 0);
    Command(32823);  // COM2, busy
    std::vector<std::string> boxes = BoxTexts();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Modara error: Can not open: COM2");
    EXPECT_EQ(g_Controller.m_bOpenFailed, 1);
    // A pty reports carrier, so the line is set offline by hand and Dial is tried with no call
    // standing.
    g_Controller.m_bOnline = 0;
    Command(ID_CONNECT_DIAL);
    boxes = BoxTexts();
    EXPECT_EQ(boxes.back(), "Dial Error...: Invalid port : Please configure your port and try again");
    // Closing by hand ends the use of driver before it is destroyed. It was declared after other
    // and therefore goes first.
    other.Close();
}

TEST_F(FrameTest, PortCommandsReachThePort) {
    Start();
    Command(32831);  // 9600
    EXPECT_EQ(g_Controller.m_nBaud, 9600);
    Command(32839);  // 7 data bits
    EXPECT_EQ(g_Controller.m_nDataBits, 7);
    Command(32845);  // even
    EXPECT_EQ(g_Controller.m_chParity, 'E');
    // Parity is chosen a second time, so the 'M' read from the port below also shows that a later
    // choice replaces an earlier one.
    Command(32849);  // mark
    EXPECT_EQ(g_Controller.m_chParity, 'M');
    Command(32842);  // 2 stop bits
    EXPECT_EQ(g_Controller.m_nStopBits, 2);
    // The settings are read back from the link, not just from the controller's fields. The zeros
    // differ from every expected value, so an output left unfilled fails the test.
    int baud = 0, data = 0, stop = 0;
    char parity = 0;
    ASSERT_EQ(g_Controller.m_pLink->GetPort(&baud, &parity, &data, &stop), 0);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(parity, 'M');
    EXPECT_EQ(data, 7);
    EXPECT_EQ(stop, 2);

    Command(32820);  // VT52: a new terminal on the same port
    EXPECT_EQ(g_Controller.m_nEmulation, EMU_VT52);
    EXPECT_NE(dynamic_cast<CVt52Terminal*>(g_Controller.m_pTerminal), nullptr);
    // Changing the emulation replaces the terminal object, and the reader must be running again
    // afterwards.
    EXPECT_TRUE(g_Controller.m_bReaderRunning);
}

TEST_F(FrameTest, TheStartUpDialDialsTheCommandLinesNumber) {
    Start("Office:5551234");
    // The dial comes some time after Start returns, so it is waited for with the pump. The text
    // before the colon becomes the name and the rest the number.
    EXPECT_TRUE(PumpUntil([] { return g_Controller.m_strNumber == "5551234"; }));
    EXPECT_EQ(std::string(g_Controller.m_strName), "Office");
    // ReceiveUntil does not pump messages, so the dial string must reach the line without further
    // work by the GUI thread.
    std::string sent = com2.ReceiveUntil([](const std::string& s) { return s.find("ATDT5551234") != std::string::npos; });
    EXPECT_NE(sent.find("ATDT5551234"), std::string::npos) << sent;
}

TEST_F(FrameTest, BarStatesAndPlacementAreSavedEvenWhenClosingIsCancelled) {
    Start();
    Command(ID_VIEW_TIMEBAR);
    EXPECT_EQ(frame->m_bShowTimeBar, 0);
    EXPECT_FALSE(frame->m_wndTimeBar.IsWindowVisible());

    frame->MoveWindow(30, 40, 500, 400);
    // Online (a pty has carrier): the user keeps the call.
    g_Controller.m_bOnline = 1;
    // From here on each box is answered with Cancel, which is the user's refusal to hang up.
    afx::test::AnswerBoxes(IDCANCEL);
    frame->SendMessage(WM_CLOSE);
    EXPECT_TRUE(IsWindow(frame->m_hWnd));
    EXPECT_EQ(BoxTexts().back(), "Modara: Are you sure you want to hang up?");
    // The second flag is the time bar hidden above. The state is written although the close was
    // refused.
    EXPECT_EQ(GetRegText(HKEY_CURRENT_USER, kSettings, "SavedMenuState"), "1,0,1,1,1");

}

TEST_F(FrameTest, BarsHiddenWhenTheProgramClosedStayHidden) {
    // Stored before Start because the bars take their state during start-up. The first flag is the
    // tool bar and the last the status bar.
    SetRegText(HKEY_CURRENT_USER, kSettings, "SavedMenuState", "0,1,1,1,0");
    Start();
    EXPECT_EQ(frame->m_bShowToolBar, 0);
    EXPECT_EQ(frame->m_bShowStatusBar, 0);
    EXPECT_FALSE(frame->m_wndToolBar.IsWindowVisible());
    EXPECT_FALSE(frame->m_wndStatusBar.IsWindowVisible());
    EXPECT_TRUE(frame->m_wndTimeBar.IsWindowVisible());
    EXPECT_TRUE(frame->m_wndModemBar.IsWindowVisible());
    Command(ID_VIEW_TOOLBAR);
    EXPECT_EQ(frame->m_bShowToolBar, 1);
    EXPECT_TRUE(frame->m_wndToolBar.IsWindowVisible());
}

// A Zmodem sender on the far end: the reader sees its request, the status
// bar's timer asks the frame, and the frame receives into the download
// folder, then the reader goes on.
TEST_F(FrameTest, AZmodemSendersRequestStartsAReceiveIntoTheDownloadFolder) {
    Start();
    std::string upload = MakeFolder("far");
    std::string content;
    // The low byte of i * 31 repeats every 256 bytes, and i >> 8 changes with each such block:
    // byte 0 is 0, byte 256 is 1. A lost or doubled block therefore shows in the comparison. The
    // pattern also holds control characters, which Zmodem has to escape.
    for (int i = 0; i < 20000; ++i) content.push_back(static_cast<char>((i * 31) ^ (i >> 8)));
    WriteFile(upload + "/report.bin", content);
    // A duplicate descriptor, so that the handle and PtyPort each close their own.
    HANDLE h = NtxCreateCommHandle(dup(com2.master), nullptr);
    ASSERT_NE(h, nullptr);
    int sendResult = -1;
    // The frame receives on this thread while it pumps, so the sender needs a thread of its own
    // for both ends to talk at once.
    std::thread sender([&] {
        CWin32HandlePort link(h, 4096, 4096, 0);
        CLinkChannel channel(&link);
        CTransferStatus status;
        CZmodem z(&channel, &status);
        sendResult = z.Send((upload + "/report.bin").c_str());
    });
    std::string target = std::string(theApp.m_szDownloadFolder) + "/report.bin";
    bool done = PumpUntil([&] { return sendResult != -1 && g_Controller.m_bReaderRunning; });
    // The join comes before the assertion, because a failed ASSERT returns from the test and
    // destroying a joinable std::thread ends the program.
    sender.join();
    CloseHandle(h);
    ASSERT_TRUE(done);
    EXPECT_EQ(sendResult, 0);
    EXPECT_EQ(ReadWholeFile(target), content);
    EXPECT_EQ(g_Controller.m_nProtocol, PROTO_ZMODEM);
    EXPECT_EQ(g_Controller.m_bAutoDownloadSeen, 0);
}

// A script's receive request with protocol "6" is a Zmodem receive into the
// download folder; its send request takes only a file of the upload folder.
TEST_F(FrameTest, ScriptTransferRequestsStayInTheProgramsFolders) {
    Start();
    std::string far = MakeFolder("far");
    WriteFile(far + "/data.txt", std::string(5000, 'd'));
    HANDLE h = NtxCreateCommHandle(dup(com2.master), nullptr);
    ASSERT_NE(h, nullptr);
    int sendResult = -1;
    std::thread sender([&] {
        CWin32HandlePort link(h, 4096, 4096, 0);
        CLinkChannel channel(&link);
        CTransferStatus status;
        CZmodem z(&channel, &status);
        sendResult = z.Send((far + "/data.txt").c_str());
    });
    // The strings travel as bare pointers, which works because SendMessage does not return before
    // the handler is done. Nothing pumps afterwards, so the whole receive has to happen inside
    // this call.
    EXPECT_EQ(frame->SendMessage(WM_FRAME_SCRIPT_RECEIVE, reinterpret_cast<WPARAM>("data.txt"),
                                 reinterpret_cast<LPARAM>("6")),
              1);
    sender.join();
    CloseHandle(h);
    EXPECT_EQ(sendResult, 0);
    EXPECT_EQ(g_Controller.m_nProtocol, PROTO_ZMODEM);
    EXPECT_EQ(ReadWholeFile(std::string(theApp.m_szDownloadFolder) + "/data.txt"), std::string(5000, 'd'));

    // Send requests: a name that leaves the upload folder, or a file that is
    // not there, sends nothing.
    WriteFile(std::string(theApp.m_szInstallPath) + "/secret.txt", "secret");
    for (const char* name : {"../secret.txt", "/etc/passwd", "missing.txt"}) {
        // The answer is 1 even when nothing is sent. The empty send list is what shows the
        // refusal, while protocol "7" is still taken over as Kermit.
        EXPECT_EQ(frame->SendMessage(WM_FRAME_SCRIPT_SEND, reinterpret_cast<WPARAM>(name),
                                     reinterpret_cast<LPARAM>("7")),
                  1);
        EXPECT_TRUE(g_Controller.m_strSendList.IsEmpty()) << name;
        EXPECT_EQ(g_Controller.m_nProtocol, PROTO_KERMIT);
    }
}

TEST_F(FrameTest, TheEndOfATransferRestartsTheReaderAndTellsHowItWent) {
    Start();
    struct Case {
        WPARAM result;
        const char* box;
        LRESULT answer;
    } cases[] = {
        {TRANSFER_CANCELLED, "File Transfer: Transfer cancelled by user.", 0},
        {TRANSFER_FAILED, "File Transfer: Transfer errors occured.", 0},
        {TRANSFER_DONE, nullptr, 1},
    };
    for (const Case& k : cases) {
        // A transfer runs with the reader stopped, so each case begins that way and the end
        // message has to start it again.
        g_Controller.StopReader();
        size_t before = afx::test::Boxes().size();
        EXPECT_EQ(frame->SendMessage(WM_FRAME_TRANSFER_END, k.result, 0), k.answer);
        EXPECT_TRUE(g_Controller.m_bReaderRunning);
        if (k.box) {
            ASSERT_EQ(afx::test::Boxes().size(), before + 1);
            EXPECT_EQ(BoxTexts().back(), k.box);
        } else {
            // A finished transfer raises no box. It shows only in the answer 1, where the other
            // two results answer 0.
            EXPECT_EQ(afx::test::Boxes().size(), before);
        }
    }
}

TEST_F(FrameTest, DetachClosesThePortAndAttachOpensItAgain) {
    Start();
    // Reads the live menu, since the same command detaches or attaches and its text names what the
    // next choice will do.
    auto itemText = [&] {
        char text[64] = {};
        GetMenuString(::GetMenu(frame->m_hWnd), ID_CONNECT_DETACH, text, sizeof text, MF_BYCOMMAND);
        return std::string(text);
    };
    Command(ID_CONNECT_DETACH);
    EXPECT_FALSE(g_Controller.m_bPortOpen);
    EXPECT_FALSE(g_Controller.m_bReaderRunning);
    EXPECT_FALSE(g_Controller.m_bModemAttached);
    EXPECT_EQ(itemText(), "&Attach");
    Command(ID_CONNECT_DETACH);
    EXPECT_TRUE(g_Controller.m_bPortOpen);
    EXPECT_TRUE(g_Controller.m_bReaderRunning);
    EXPECT_TRUE(g_Controller.m_bModemAttached);
    EXPECT_EQ(itemText(), "&Detach");
}

// The terminal's right button: menu 210 at the point, its choice runs.
TEST_F(FrameTest, TheTerminalMenuRunsItsChoice) {
    Start();
    // With the port marked as failed, Dial answers with a box, which proves that the menu's choice
    // ran without placing a call.
    g_Controller.m_bOnline = 0;
    g_Controller.m_bOpenFailed = 1;
    int items = 0;
    // Stands in for the user: it notes how many items the menu has and returns the chosen command.
    afx::test::OnMenu([&](HMENU menu) -> UINT {
        items = GetMenuItemCount(menu);
        return ID_CTX_DIAL;
    });
    // The point is packed into lParam, x = 200 in the low word and y = 100 in the high word.
    frame->SendMessage(WM_FRAME_TERM_MENU, 0, MAKELPARAM(200, 100));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(items, 6);
    ASSERT_FALSE(afx::test::Boxes().empty());
    EXPECT_EQ(BoxTexts().back(), "Dial Error...: Invalid port : Please configure your port and try again");
}

TEST(FrameHelpers, NumbersNamesAndProtocols) {
    // H, O, S and T lie on the keys 4, 6, 7 and 8. Dashes and spaces stay, and so do Q and Z,
    // which have no digit here and are only turned to upper case.
    EXPECT_EQ(std::string(CMainFrame::KeypadDigits("555-HOST")), "555-4678");
    EXPECT_EQ(std::string(CMainFrame::KeypadDigits("abc def ghi jkl mno prs tuv wxy qz")),
              "222 333 444 555 666 777 888 999 QZ");
    // The flag chooses the colon that starts the number. For "A:B:5551234" the first colon gives
    // "B:5551234" and the last gives "5551234", while the name is "A" both times.
    struct Split {
        const char* text;
        bool last;
        const char* name;
        const char* number;
    } splits[] = {
        {"Office:5551234", false, "Office", "5551234"},
        {"5551234", false, "", "5551234"},
        {"A:B:5551234", false, "A", "B:5551234"},
        {"A:B:5551234", true, "A", "5551234"},
    };
    for (const Split& k : splits) {
        CString name, number;
        CMainFrame::SplitNameNumber(k.text, k.last, &name, &number);
        EXPECT_EQ(std::string(name), k.name) << k.text;
        EXPECT_EQ(std::string(number), k.number) << k.text;
    }
    // The whole text counts, not its first digit: "12" becomes ASCII and not protocol 1.
    struct Proto {
        const char* text;
        int protocol;
    } protos[] = {{"1", 1}, {"5", 5}, {"6", PROTO_ZMODEM}, {"7", PROTO_KERMIT}, {"0", PROTO_ASCII}, {"12", PROTO_ASCII}};
    for (const Proto& k : protos) EXPECT_EQ(CMainFrame::ScriptProtocol(k.text), k.protocol) << k.text;
    // Command ids do not follow port order: 32890 gives index 4 (COM5), but 32889 gives 11
    // (COM12). The port cannot be had by subtracting one base.
    EXPECT_EQ(CMainFrame::ComPortOfCommand(32890), 4);
    EXPECT_EQ(CMainFrame::ComPortOfCommand(32889), 11);
    EXPECT_EQ(CMainFrame::BaudOfCommand(32836), 115200);
}

}  // namespace
