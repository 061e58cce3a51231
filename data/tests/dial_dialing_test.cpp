// The Connect and Dialing dialogs in modem mode: the dial list as history and
// its file, the number's checks, the modem's result words,
// Redial, Cancel and a call that connects, through the modem emulator.
#include "spine_fixture.h"

#include "DialingDlg.h"
#include "ModaraTapi.h"

#include "ntx_modem_port.h"

#include <afxtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawn so that the emulator inherits this process's environment.
extern char** environ;

using namespace spine;

namespace {

// MFC expects one application object; at namespace scope it exists before the first test runs.
CModaraApp theApp;

// Raised by the hook that SetUp installs. Tests that check it set it to 0 just before they run the
// dialog.
int g_beeps = 0;

// An unset variable gives an empty string, because std::string may not be built from a null
// pointer.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool Enabled(const afx::test::ModalContext& ctx, int id) { return ::IsWindowEnabled(ctx.Item(id)) != FALSE; }

// g_Controller is shared by all tests of the process, so SetUp brings its dial list, mode and hook
// to a known state, and TearDown stops and closes whatever the test opened.
struct DialFixture : ::testing::Test {
    std::string folder;
    ControllerBeepHook oldBeep = nullptr;

    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        afx::test::SetStrict(true, 2000000000);
        LoadDataResources();
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        folder = UseInstallFolder();
        std::remove((folder + "/DialList.DEF").c_str());
        // Clearing the count would not be enough: the Connect dialog can leave an entry in the
        // slot just past the counted ones, and a later test would find it there.
        for (auto& e : g_Controller.m_strDialList) e.Empty();
        g_beeps = 0;
        oldBeep = SetControllerBeepHook([] { ++g_beeps; });
        g_Controller.m_bTapiMode = 0;
        // The file was removed above, so this load leaves the list empty, with the count of 0 that
        // later tests start from.
        g_Controller.LoadDialList(folder.c_str());
    }
    // The reader is stopped first because its thread uses the port and the screen driver, which
    // are closed and detached next.
    void TearDown() override {
        g_Controller.StopReader();
        g_Controller.Close();
        g_Controller.m_pScreenDriver = nullptr;
        SetControllerBeepHook(oldBeep);
        // A handler still pending means that an expected dialog did not open or that its handler
        // never returned true.
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
    std::string DialListFile() { return ReadWholeFile(folder + "/DialList.DEF"); }
};

// --- Helpers ---------------------------------------------------------------

TEST(DialHelpers, LettersBecomeTheKeypadsDigits) {
    // Both cases are converted, so HOST gives 4678. Q and Z have no digit here and pass unchanged,
    // like digits, spaces and punctuation.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"555-HOST", "555-4678"}, {"abc def ghi", "222 333 444"}, {"jklmnoprs", "555666777"},
        {"tuvwxy", "888999"},     {"QZ#*1", "QZ#*1"},             {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(std::string(NumberLettersToDigits(k.in)), k.out) << k.in;
}

TEST(DialHelpers, OnlyDiallingCharactersMakeANumber) {
    EXPECT_TRUE(IsDialingNumber("555 1234"));
    EXPECT_TRUE(IsDialingNumber("+1 (555) 123-4567,,99#*"));
    EXPECT_TRUE(IsDialingNumber("555-HOST"));
    // The number becomes part of an ATDT command line. A carriage return would end that command
    // early, and characters such as & belong to other modem commands, so one of them is enough to
    // refuse the whole number.
    for (const char* bad : {"", "555\r1234", "555&F1", "555\"", "555%", "555=", "555/1"})
        EXPECT_FALSE(IsDialingNumber(bad)) << bad;
}

TEST(DialHelpers, TapiCallStatesAsStatusLines) {
    // A disconnect detail is a single bit, and its text is 61216 plus the bit's position: 64 is
    // bit 6 and gives 61222, 4096 is bit 12 and gives 61228. The value 3 has two bits set and gets
    // 61229, the same text as 8192. A text of 0 means that the state has no status line.
    struct Case {
        DWORD state, detail;
        UINT text;
        bool failed;
    } cases[] = {
        {LINECALLSTATE_DIALTONE, 0, IDS_DIAL_WAITING, false},
        {LINECALLSTATE_DIALING, 0, IDS_DIAL_WAITING, false},
        {LINECALLSTATE_PROCEEDING, 0, IDS_DIAL_WAITING, false},
        {LINECALLSTATE_RINGBACK, 0, IDS_DIAL_RINGING, false},
        {LINECALLSTATE_BUSY, 0, IDS_DIAL_LINE_BUSY, true},
        {LINECALLSTATE_CONNECTED, 0, IDS_DIAL_CONNECTED, false},
        {LINECALLSTATE_DISCONNECTED, 1, 61216, true},
        {LINECALLSTATE_DISCONNECTED, 2, 61217, true},
        {LINECALLSTATE_DISCONNECTED, 4, 61218, true},
        {LINECALLSTATE_DISCONNECTED, 64, 61222, true},
        {LINECALLSTATE_DISCONNECTED, 4096, 61228, true},
        {LINECALLSTATE_DISCONNECTED, 8192, 61229, true},
        {LINECALLSTATE_DISCONNECTED, 3, 61229, true},
        {LINECALLSTATE_IDLE, 0, 0, false},
        {LINECALLSTATE_OFFERING, 0, 0, false},
    };
    for (const Case& k : cases) {
        // Starting from the opposite of the expected value makes the check below fail if the
        // function leaves the flag unset.
        bool failed = !k.failed;
        EXPECT_EQ(CDialingDlg::CallStateText(k.state, k.detail, &failed), k.text) << k.state << "/" << k.detail;
        EXPECT_EQ(failed, k.failed) << k.state << "/" << k.detail;
    }
}

TEST(DialHelpers, ModemResultWords) {
    // The result word is found behind the echoed dial command and its line ends. RING is no final
    // result, so the last case gives 0.
    EXPECT_EQ(CDialingDlg::ModemResultText("ATDT5551234\r\r\nBUSY\r\n"), static_cast<UINT>(IDS_DIAL_BUSY));
    EXPECT_EQ(CDialingDlg::ModemResultText("\r\nNO CARRIER\r\n"), static_cast<UINT>(IDS_DIAL_NO_CARRIER));
    EXPECT_EQ(CDialingDlg::ModemResultText("\r\nNO DIALTONE\r\n"), static_cast<UINT>(IDS_DIAL_NO_DIALTONE));
    EXPECT_EQ(CDialingDlg::ModemResultText("ATDT5551234\r\nRING"), 0u);
}

// --- Dial list file ------------------------------------------------------

TEST_F(DialFixture, AnEntryIsAddedToTheFileOnceWhateverItsCase) {
    // The last line has no line end on purpose: the later append must supply one, or Lab would be
    // joined to Home's number.
    WriteFile(folder + "/DialList.DEF", "Office:555 1234\nHome:5550001");
    g_Controller.LoadDialList(folder.c_str());
    ASSERT_EQ(g_Controller.m_nDialListCount, 2);

    EXPECT_FALSE(AddToDialList(g_Controller, "office:555 1234"));
    EXPECT_FALSE(AddToDialList(g_Controller, "HOME:5550001"));
    EXPECT_EQ(g_Controller.m_nDialListCount, 2);
    // A refused duplicate leaves the file unchanged to the byte, still without its final line end.
    EXPECT_EQ(DialListFile(), "Office:555 1234\nHome:5550001");

    EXPECT_TRUE(AddToDialList(g_Controller, "Lab:555-HOST"));
    EXPECT_EQ(DialListFile(), "Office:555 1234\nHome:5550001\nLab:555-HOST\n") << "the last line is ended first";
    ASSERT_EQ(g_Controller.m_nDialListCount, 3);
    EXPECT_EQ(std::string(g_Controller.m_strDialList[2]), "Lab:555-HOST");

    // What the program reads back is what it wrote.
    g_Controller.LoadDialList(folder.c_str());
    EXPECT_EQ(g_Controller.m_nDialListCount, 3);
    EXPECT_EQ(g_Controller.m_nDialListRefused, 0);
}

TEST_F(DialFixture, AMalformedEntryNeverReachesTheFile) {
    // These lack a colon or a number, or hold characters that are not allowed. A line break
    // matters most in a file of one entry per line, as the text behind it would be read back as an
    // entry of its own.
    for (const char* bad : {"no colon", "Name:555\r\nATZ", "Name:555;ATH\"", "Evil\n:5551234", "Name:",
                            "Name:555|rm"}) {
        EXPECT_FALSE(AddToDialList(g_Controller, bad)) << bad;
    }
    // The 302 characters are all valid ones, so only the length can cause the refusal.
    EXPECT_FALSE(AddToDialList(g_Controller, CString("N:") + CString(std::string(300, '5').c_str())));
    EXPECT_EQ(DialListFile(), "");
    EXPECT_EQ(g_Controller.m_nDialListCount, 0);
}

TEST_F(DialFixture, AFolderThatCannotHoldTheFileRecordsNothing) {
    // The registry names a folder that does not exist, so the file cannot be written. The count
    // must then stay 0, or the list in memory would hold an entry the file lacks.
    SetRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix", "Path", folder + "/missing");
    EXPECT_FALSE(AddToDialList(g_Controller, "Office:5551234"));
    EXPECT_EQ(g_Controller.m_nDialListCount, 0);
}

// --- Connect dialog --------------------------------------------------------

TEST_F(DialFixture, HistoryFillsNameAndNumberAndDialNowKeepsTheCount) {
    WriteFile(folder + "/DialList.DEF", "Home:5550001\nab:c:5\nOffice:555 1234\n");
    g_Controller.LoadDialList(folder.c_str());
    ASSERT_EQ(g_Controller.m_nDialListCount, 3);

    // The handler is registered before the dialog runs, because RunConnectDialog returns only when
    // the dialog has ended; the handler works the controls in the meantime.
    afx::test::OnModal({IDD_CONNECT, 0, ""}, [](afx::test::ModalContext& ctx) {
        HWND combo = ctx.Item(IDC_CONNECT_HISTORY);
        EXPECT_EQ(::SendMessage(combo, CB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(::SendMessage(combo, CB_GETCURSEL, 0, 0), 2) << "the last entry is chosen";
        EXPECT_EQ(std::string(ctx.Text(IDC_CONNECT_NAME)), "Caller") << "the fields keep what the caller gave";
        EXPECT_FALSE(Enabled(ctx, IDC_CONNECT_PROPERTIES)) << "dialing properties are TAPI's";

        // Choosing an entry splits it at its first colon.
        ::SendMessage(combo, CB_SETCURSEL, 1, 0);
        ::SendMessage(ctx.hwnd, WM_COMMAND, MAKEWPARAM(IDC_CONNECT_HISTORY, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(combo));
        // CB_SETCURSEL sends no CBN_SELCHANGE of its own, hence the notification sent by hand
        // above. Entry 1, "ab:c:5", gives the name "ab" and leaves the second colon in the number.
        EXPECT_EQ(std::string(ctx.Text(IDC_CONNECT_NAME)), "ab");
        EXPECT_EQ(std::string(ctx.Text(IDC_CONNECT_NUMBER)), "c:5");

        // An empty number dials nothing; the dialog stays.
        ctx.SetText(IDC_CONNECT_NUMBER, "");
        ctx.Press(IDOK);
        EXPECT_TRUE(::IsWindow(ctx.hwnd));
        EXPECT_EQ(::SendMessage(combo, CB_GETCOUNT, 0, 0), 3);

        ctx.SetText(IDC_CONNECT_NAME, "Lab");
        ctx.SetText(IDC_CONNECT_NUMBER, "555-HOST");
        ctx.Press(IDOK);
        return true;
    });
    CString name = "Caller", number = "5559876";
    ASSERT_EQ(RunConnectDialog(nullptr, name, number), IDOK);
    EXPECT_EQ(std::string(name), "Lab");
    EXPECT_EQ(std::string(number), "555-HOST") << "the number as typed";
    // The dialled entry waits at index 3, one past the three counted entries, so neither the
    // history nor the file shows it yet.
    EXPECT_EQ(g_Controller.m_nDialListCount, 3) << "the count rises only once a call connects";
    EXPECT_EQ(std::string(g_Controller.m_strDialList[3]), "Lab:555-HOST");
    EXPECT_EQ(DialListFile(), "Home:5550001\nab:c:5\nOffice:555 1234\n");
    // An empty number is refused without a message box, unlike one with wrong characters.
    EXPECT_TRUE(afx::test::Boxes().empty());
}

TEST_F(DialFixture, ANumberWithOtherCharactersIsRefusedAndTheDialogStays) {
    afx::test::AnswerBoxes(IDOK);
    afx::test::OnModal({IDD_CONNECT, 0, ""}, [](afx::test::ModalContext& ctx) {
        for (const char* bad : {"5551234&F", "555\"1", "555=1"}) {
            ctx.SetText(IDC_CONNECT_NUMBER, bad);
            ctx.Press(IDOK);
            EXPECT_TRUE(::IsWindow(ctx.hwnd)) << bad;
        }
        // The number is valid now, so only the colon in the name can be the reason for the
        // refusal.
        ctx.SetText(IDC_CONNECT_NUMBER, "5551234");
        ctx.SetText(IDC_CONNECT_NAME, "a:b");
        ctx.Press(IDOK);
        EXPECT_TRUE(::IsWindow(ctx.hwnd)) << "a name may not hold the separator";
        ctx.Press(IDCANCEL);
        return true;
    });
    CString name, number;
    EXPECT_EQ(RunConnectDialog(nullptr, name, number), IDCANCEL);
    // Three refused numbers and one refused name make four boxes.
    ASSERT_EQ(afx::test::Boxes().size(), 4u);
    EXPECT_EQ(std::string(afx::test::Boxes()[0].text), "Unable to dial phone number");
    EXPECT_EQ(std::string(afx::test::Boxes()[0].caption), "Warning");
    EXPECT_TRUE(afx::test::Boxes()[0].type & MB_ICONERROR);
    EXPECT_EQ(std::string(g_Controller.m_strDialList[0]), "");
}

// --- Calls through the modem emulator -------------------------------------

class ModemProgram {
public:
    // Ends the emulator even when a failed ASSERT leaves the test early.
    ~ModemProgram() { Stop(); }
    bool Start(const std::string& port, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {Env("NTX_BIN_DIR") + "/ntxmodem", "--port", port};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("--peer");
        args.push_back("echo");
        std::vector<char*> argv;
        // The pointers are taken only once args is complete, since a later push_back could move
        // the strings and leave them dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        struct stat st;
        // A successful spawn says only that the process was started. Opening the port has to wait
        // until the emulator has created its socket.
        return WaitFor([&] { return ::stat(ntx::modemport::SocketPath(port).c_str(), &st) == 0; });
    }
    void Stop() {
        // Without a child there is nothing to stop, and kill with a pid of -1 or 0 would signal a
        // whole set of processes, this one included.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child, so none is left as a zombie; the -1 set afterwards makes a
        // second Stop do nothing.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};


// A modem emulator whose far end echoes; a busy number and one nobody answers.
struct ModemDialTest : DialFixture {
    ModemProgram modem;
    RecordingDriver driver;
    void SetUp() override {
        DialFixture::SetUp();
        ASSERT_TRUE(modem.Start("dial5", {"--busy", "5550000", "--noanswer", "5559999"}));
        ASSERT_TRUE(NtxCommSetDevicePath(5, "ntxmodem:dial5"));
        // The controller counts ports from 0 and the device path from 1, so 4 here and 5 above
        // mean the same port.
        g_Controller.m_nComPort = 4;
        g_Controller.m_pScreenDriver = &driver;
        ASSERT_EQ(g_Controller.Open(&driver), 0);
        ASSERT_EQ(g_Controller.AttachModem(), 0);
        // The reader starts last, when the port is open and the modem attached.
        g_Controller.StartReader();
    }
    void TearDown() override {
        // The base closes the port before the path of its device is taken away.
        DialFixture::TearDown();
        NtxCommSetDevicePath(5, nullptr);
    }
};

TEST_F(ModemDialTest, ResultWordsStopTheAttemptAndRedialDialsOnceMore) {
    struct Case {
        const char* number;
        const char* status;
    } cases[] = {
        // The modem's result codes (X1) tell a busy line as no carrier.
        {"5550000", "No Carrier."},
        {"5559999", "No Carrier."},
    };
    for (const Case& k : cases) {
        // The lambda captures by value, so the step lives behind a shared pointer, where it can be
        // changed and survives from one call of the handler to the next.
        auto step = std::make_shared<int>(0);
        std::string number = k.number, status = k.status;
        afx::test::OnModal({IDD_DIALING, 0, ""}, [=](afx::test::ModalContext& ctx) {
            // The handler is called again and again while the dialog is open; false asks for
            // another call. Step 0 checks the first display, step 1 waits for the result and
            // presses Redial, and the last step waits for the second result and cancels.
            switch (*step) {
            case 0:
                EXPECT_EQ(std::string(ctx.Text(IDC_DIALING_NAME)), "Office");
                EXPECT_EQ(std::string(ctx.Text(IDC_DIALING_NUMBER)), number);
                EXPECT_FALSE(Enabled(ctx, IDC_DIALING_REDIAL));
                ++*step;
                return false;
            case 1:
                if (std::string(ctx.Text(IDC_DIALING_STATUS)) != status) return false;
                EXPECT_TRUE(Enabled(ctx, IDC_DIALING_REDIAL)) << status;
                ctx.Press(IDC_DIALING_REDIAL);
                EXPECT_FALSE(Enabled(ctx, IDC_DIALING_REDIAL));
                ++*step;
                return false;
            default:
                // Redial was disabled when it was pressed, so finding it enabled again shows that
                // the second attempt has ended.
                if (!Enabled(ctx, IDC_DIALING_REDIAL)) return false;
                EXPECT_EQ(std::string(ctx.Text(IDC_DIALING_STATUS)), status);
                // The answer holds the modem's echo of the commands. A count of 1 after two
                // attempts shows that the first attempt's text was dropped and that Redial sent
                // one dial command.
                EXPECT_EQ(Count(TheDialingDlg().ModemAnswer(), "ATDT"), 1u)
                    << "Redial dials exactly once: " << TheDialingDlg().ModemAnswer();
                ctx.Press(IDCANCEL);
                return true;
            }
        });
        g_beeps = 0;
        g_Controller.m_strNumber = k.number;
        EXPECT_EQ(RunDialingDialog(nullptr, "Office", k.number), IDCANCEL) << status;
        EXPECT_EQ(g_beeps, 3) << "Cancel without a connection hangs the modem up";
        EXPECT_FALSE(g_Controller.m_bOnline);
        EXPECT_TRUE(g_Controller.m_bReaderRunning) << "the reader runs again";
        // In modem mode the call must not have opened TAPI.
        EXPECT_EQ(g_Tapi.hLineApp, 0u);
    }
    EXPECT_EQ(g_Controller.m_nDialListCount, 0);
    EXPECT_EQ(DialListFile(), "");
}

TEST_F(DialFixture, ACallThatConnectsClosesTheDialogAndStaysUp) {
    ModemProgram modem;
    ASSERT_TRUE(modem.Start("dial5"));
    ASSERT_TRUE(NtxCommSetDevicePath(5, "ntxmodem:dial5"));
    RecordingDriver driver;
    g_Controller.m_nComPort = 4;
    g_Controller.m_pScreenDriver = &driver;
    ASSERT_EQ(g_Controller.Open(&driver), 0);
    ASSERT_EQ(g_Controller.AttachModem(), 0);
    g_Controller.StartReader();

    std::vector<std::string> seen;
    // Collects each status text once per change, so front() is what the dialog showed first.
    auto shown = std::make_shared<std::vector<std::string>>();
    afx::test::OnModal({IDD_DIALING, 0, ""}, [shown](afx::test::ModalContext& ctx) {
        std::string s = static_cast<const char*>(ctx.Text(IDC_DIALING_STATUS));
        if (shown->empty() || shown->back() != s) shown->push_back(s);
        return false;  // the dialog ends by itself
    });
    g_beeps = 0;
    g_Controller.m_strNumber = "5551234";
    // The dialog returns IDCANCEL even though the call connected, so success is read from
    // m_bOnline and not from this result.
    EXPECT_EQ(RunDialingDialog(nullptr, "Office", "5551234"), IDCANCEL);
    afx::test::Reset();  // the handler that waited for the end
    EXPECT_TRUE(g_Controller.m_bOnline) << "the connection stands after the dialog";
    EXPECT_EQ(g_beeps, 3);
    ASSERT_FALSE(shown->empty());
    EXPECT_EQ(shown->front(), "Waiting for connection") << "the template's text first";
    EXPECT_EQ(std::string(TheDialingDlg().m_strStatus), "Connected !!!");
    EXPECT_TRUE(g_Controller.m_bReaderRunning);
    EXPECT_EQ(DialListFile(), "") << "a modem connection adds nothing to the dial list";

    // The far end echoes what the terminal sends.
    g_Controller.SendText("over the modem");
    // The echo arrives on the reader thread, so the text is polled for instead of being checked at
    // once.
    EXPECT_TRUE(WaitFor([&] { return driver.Text().find("over the modem") != std::string::npos; })) << driver.Text();
    // The driver is a local of this test and is gone when TearDown runs, so the reader that uses
    // it must be stopped here.
    g_Controller.StopReader();
    g_Controller.Close();
    NtxCommSetDevicePath(5, nullptr);
}

}  // namespace
