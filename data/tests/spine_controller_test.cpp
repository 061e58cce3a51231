// The connection controller: what it reads at construction, opening the
// configured COM port, the terminal it builds, lamps, the modem's hang-up,
// the mailbox and the capture file.
#include "spine_fixture.h"

#include "ModaraTapi.h"
#include "vt100.h"

#include "ntx_kernel_ext.h"

#include <afxtest.h>

using namespace spine;

namespace {

CModaraApp theApp;

// --- Construction --------------------------------------------------------

TEST(ControllerConstruction, HostTextsComeFromTheDataKeyOrTheDefaults) {
    {
        // The texts are read in the constructor, so each block builds a new controller after the
        // registry has changed.
        CConnectionController c;
        EXPECT_EQ(std::string(c.m_strTitle), "Welcome to Parlix Host");
        EXPECT_EQ(std::string(c.m_strPassword), "1");
        EXPECT_EQ(std::string(c.m_strCaptureName), "Default.Cap");
        EXPECT_STREQ(c.m_lfFont.lfFaceName, "Courier New");
        EXPECT_EQ(c.m_lfFont.lfHeight, 16);
        EXPECT_EQ(c.m_lfFont.lfWidth, 8);
        EXPECT_EQ(c.m_nComPort, 1);
        EXPECT_EQ(c.m_nBaud, 38400);
    }
    SetRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix\\Data", "HMCheckPassword", "0");
    SetRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix\\Data", "HMWelcomeMsg", "Hello caller");
    SetRegText(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\NTXDATA\\Settings", "LastFontUsed", "Fixed");
    {
        CConnectionController c;
        EXPECT_EQ(std::string(c.m_strTitle), "Hello caller");
        // m_strPassword takes the text of HMCheckPassword as it is, and "1" is its default.
        EXPECT_EQ(std::string(c.m_strPassword), "0");
        EXPECT_STREQ(c.m_lfFont.lfFaceName, "Fixed");
        // The size 16 by 8 belongs to the default face only.
        EXPECT_EQ(c.m_lfFont.lfHeight, 0) << "a stored face keeps the size the settings give";
    }
    // A welcome text longer than its 256 bytes, and a face name that does
    // not fit the font record, are not taken.
    SetRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix\\Data", "HMWelcomeMsg", std::string(300, 'w'));
    SetRegText(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\NTXDATA\\Settings", "LastFontUsed", std::string(40, 'f'));
    {
        // A refused value gives the default, not a shortened text: 300 characters exceed the 256
        // bytes, and 40 exceed the 32 of a LOGFONT face name, terminator included.
        CConnectionController c;
        EXPECT_EQ(std::string(c.m_strTitle), "Welcome to Parlix Host");
        EXPECT_STREQ(c.m_lfFont.lfFaceName, "Courier New");
    }
}

TEST(ControllerDialList, TheFirst99GoodLinesOfTheInstallFolderFileAreTheEntries) {
    std::string folder = UseInstallFolder();
    {
        CConnectionController c;
        EXPECT_EQ(c.m_nDialListCount, 0) << "no file, no entries";
    }
    std::string text;
    // The number follows the index, so a shifted or lost line would show: entry 98 must be
    // 5551098. With 120 lines the file goes well past the limit.
    for (int i = 0; i < 120; ++i) text += "Entry " + std::to_string(i) + ":555" + std::to_string(1000 + i) + "\n";
    WriteFile(folder + "/DialList.DEF", text);
    {
        CConnectionController c;
        EXPECT_EQ(c.m_nDialListCount, 99);
        EXPECT_EQ(std::string(c.m_strDialList[0]), "Entry 0:5551000");
        EXPECT_EQ(std::string(c.m_strDialList[98]), "Entry 98:5551098");
        // Slot 99 exists in the array but is not filled, since the last of the 99 entries has
        // index 98.
        EXPECT_TRUE(c.m_strDialList[99].IsEmpty());
    }
}

TEST(ControllerDialList, LinesThatAreNotEntriesAreSkippedWhole) {
    std::string folder = UseInstallFolder();
    // The literal with the bell is split after \x07, because a hex escape would otherwise take in
    // the digits 1234 that follow it.
    WriteFile(folder + "/DialList.DEF",
              "Office:5551234\r\n"                      // a CR LF line
              "\n"                                      // empty
              "No separator 5551234\n"                  // no ":"
              "Bell:555\x07" "1234\n"                   // control character
              + std::string(300, 'x') + ":5551234\n"    // longer than a line may be
              "Shell:5551234; rm -rf /\n"               // not a dialling string
              "Two:Colons:5559876\n"
              "Last:5550001");                          // no line feed at the end
    CConnectionController c;
    ASSERT_EQ(c.m_nDialListCount, 3);
    EXPECT_EQ(std::string(c.m_strDialList[0]), "Office:5551234");
    // Only a split at the last colon leaves a dialling string, 5559876, as the number, so a name
    // read from the file may hold a colon, although AppendDialList refuses one.
    EXPECT_EQ(std::string(c.m_strDialList[1]), "Two:Colons:5559876");
    EXPECT_EQ(std::string(c.m_strDialList[2]), "Last:5550001") << "the last character is kept";
    // The refused lines are the one without a separator, the one with the bell, the overlong one
    // and the one with the shell text. The empty line is skipped without being counted.
    EXPECT_EQ(c.m_nDialListRefused, 4);
}

TEST(ControllerDialList, AnAppendedEntryIsWrittenAndReadBack) {
    std::string folder = UseInstallFolder();
    CConnectionController c;
    EXPECT_TRUE(c.AppendDialList("Office", "555-1234"));
    EXPECT_FALSE(c.AppendDialList("Of:fice", "5551234")) << "the separator in a name";
    // If it were accepted, the line feed would put "Evil:1" into the file as an entry of its own.
    EXPECT_FALSE(c.AppendDialList("Office", "5551234\nEvil:1")) << "a second line";
    EXPECT_EQ(ReadWholeFile(folder + "/DialList.DEF"), "Office:555-1234\n");
    // A second controller reads the file in its constructor, so this checks the written line and
    // not the first controller's memory.
    CConnectionController again;
    ASSERT_EQ(again.m_nDialListCount, 1);
    EXPECT_EQ(std::string(again.m_strDialList[0]), "Office:555-1234");
}

// --- The port ------------------------------------------------------------

struct ControllerPortTest : ::testing::Test {
    // The controller is declared last and is therefore destroyed first, while the driver and the
    // port it works with still exist.
    PtyPort pty;
    RecordingDriver driver;
    CConnectionController c;
    void SetUp() override { ASSERT_TRUE(pty.Open(2)); }  // COM3
    void TearDown() override { c.Close(); }
};

TEST_F(ControllerPortTest, OpenSetsTheConfiguredSpeedParityDataAndStopBits) {
    // The port settings are plain fields that Open applies, so they have to be set before it is
    // called.
    c.m_nComPort = 2;
    c.m_nBaud = 19200;
    c.m_chParity = 'E';
    c.m_nDataBits = 7;
    c.m_nStopBits = 2;
    ASSERT_EQ(c.Open(&driver), 0);
    EXPECT_TRUE(c.m_bPortOpen);
    struct termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    // A pty drops character size and parity from its settings; the port's
    // own state keeps them.
    int baud = 0, data = 0, stop = 0;
    char parity = 0;
    ASSERT_EQ(c.m_pLink->GetPort(&baud, &parity, &data, &stop), 0);
    EXPECT_EQ(baud, 19200);
    EXPECT_EQ(parity, 'E');
    EXPECT_EQ(data, 7);
    EXPECT_EQ(stop, 2);

    // A change on the open port; the value in effect is what is kept.
    c.SetBaud(57600);
    EXPECT_EQ(c.m_nBaud, 57600);
    t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), B57600);
    c.SetDataBits(9);
    EXPECT_EQ(c.m_nDataBits, 7) << "the refused value leaves the one in effect";

    // The text goes out through the terminal.
    c.SendText("ATZ\r");
    // "ATZ" and the carriage return make four bytes, so the wait ends as soon as the whole text
    // has arrived.
    EXPECT_EQ(pty.ReceiveUntil([](const std::string& s) { return s.size() >= 4; }), "ATZ\r");

    c.Close();
    EXPECT_FALSE(c.m_bPortOpen);
    // Close gives up the link and the terminal along with the port, so neither pointer may be used
    // after it.
    EXPECT_EQ(c.m_pLink, nullptr);
    EXPECT_EQ(c.m_pTerminal, nullptr);
}

TEST_F(ControllerPortTest, APortThatCannotOpenLeavesItClosed) {
    struct Case {
        int comPort;
        int tapiMode;
        const char* what;
    } cases[] = {
        {7, 0, "COM8 has no device"},
        {-1, 0, "below the first port"},
        {COM_PORT_COUNT, 0, "past the last port"},
        {2, 1, "TAPI mode without a connected call"},
    };
    for (const Case& k : cases) {
        c.m_nComPort = k.comPort;
        c.m_bTapiMode = k.tapiMode;
        // The device path is set by the COM number, which counts from one, while m_nComPort counts
        // from zero: 8 here and 7 in the table are the same port.
        NtxCommSetDevicePath(8, "/nonexistent/tty");
        EXPECT_EQ(c.Open(&driver), 1) << k.what;
        EXPECT_FALSE(c.m_bPortOpen) << k.what;
        EXPECT_EQ(c.m_pLink, nullptr) << k.what;
    }
    NtxCommSetDevicePath(8, nullptr);
    // The same port twice: the second controller finds it busy.
    c.m_bTapiMode = 0;
    c.m_nComPort = 2;
    ASSERT_EQ(c.Open(&driver), 0);
    CConnectionController other;
    other.m_nComPort = 2;
    EXPECT_EQ(other.Open(&driver), 1);
    EXPECT_FALSE(other.m_bPortOpen);
}

TEST_F(ControllerPortTest, TheEmulationChoosesTheTerminal) {
    c.m_nComPort = 2;
    struct Case {
        int emulation;
        const char* kind;
    } cases[] = {{0, "ansi"}, {1, "vt100"}, {2, "vt52"}, {3, "tty"}, {7, "ansi"}, {-1, "ansi"}};
    // The numbers 7 and -1 belong to no emulation and fall back to the ANSI terminal.
    for (const Case& k : cases) {
        c.m_nEmulation = k.emulation;
        ASSERT_EQ(c.Open(&driver), 0) << k.emulation;
        CTerminal* t = c.m_pTerminal;
        // A dynamic_cast to a base class also succeeds, so where one terminal derives from
        // another, the derived one has to be asked for first.
        std::string kind = dynamic_cast<CVt52Terminal*>(t)    ? "vt52"
                           : dynamic_cast<CAnsiTerminal*>(t)  ? "ansi"
                           : dynamic_cast<CVt100Terminal*>(t) ? "vt100"
                           : dynamic_cast<CTtyTerminal*>(t)   ? "tty"
                                                              : "?";
        EXPECT_EQ(kind, k.kind) << k.emulation;
        EXPECT_EQ(t->GetScreen(), &driver);
        // The terminal is chosen while the port is being opened, so each case needs a close before
        // the next number can take effect.
        c.Close();
    }
}

TEST_F(ControllerPortTest, LampsFollowTheLineAndGoDarkWhenThePortCloses) {
    c.m_nComPort = 2;
    c.m_bOnline = 1;
    // Refreshing with the port closed darkens the lamps but keeps m_bOnline, whereas Close, at the
    // end of this test, clears both.
    c.RefreshModemLamps();
    for (int i = 0; i < LAMP_COUNT; ++i) EXPECT_EQ(c.m_nLamp[i], LAMP_DARK) << i;
    EXPECT_EQ(c.m_bOnline, 1) << "a closed port leaves the online flag";

    ASSERT_EQ(c.Open(&driver), 0);
    c.RefreshModemLamps();
    // A pty has CTS, DSR and carrier on, no ring.
    EXPECT_EQ(c.m_nLamp[LAMP_CTS], LAMP_LIT);
    EXPECT_EQ(c.m_nLamp[LAMP_DSR], LAMP_LIT);
    EXPECT_EQ(c.m_nLamp[LAMP_RI], LAMP_DARK);
    EXPECT_EQ(c.m_nLamp[LAMP_DCD], LAMP_LIT);
    EXPECT_EQ(c.m_bOnline, 1);
    // A refresh also copies the rate and parity of the open port into the fields kept for display.
    EXPECT_EQ(c.m_nPortBaud, c.m_nBaud);
    EXPECT_EQ(c.m_chPortParity, 'N');
    c.Close();
    for (int i = 0; i < LAMP_COUNT; ++i) EXPECT_EQ(c.m_nLamp[i], LAMP_DARK) << i;
    EXPECT_EQ(c.m_bOnline, 0);
}

TEST_F(ControllerPortTest, FlowControlChoicesReachTheLine) {
    c.m_nComPort = 2;
    ASSERT_EQ(c.Open(&driver), 0);
    // Each index stands for a pair of modes, and the two directions may differ: index 2 gives 4
    // for input and 12 for output.
    struct Case {
        int index, in, out;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 4, 12}, {3, 3, 13}};
    for (const Case& k : cases) {
        c.SetFlowControl(k.index);
        // Both start at -1, which no case expects, so a call that fills in nothing is noticed.
        int in = -1, out = -1;
        c.m_pLineControl->GetFlowControl(&in, &out);
        EXPECT_EQ(in, k.in) << k.index;
        EXPECT_EQ(out, k.out) << k.index;
        EXPECT_EQ(c.m_nFlowControl, k.index);
    }
    c.SetFlowControl(4);
    EXPECT_EQ(c.m_nFlowControl, 3) << "an index outside the four is not taken";
    struct termios t = pty.Settings();
    // Index 3 is still in effect here, and it uses neither of the two software flow control bits.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

// A failed opening tells the user which port, in the program's own words.
TEST_F(ControllerPortTest, AFailedOpeningIsShownAndRemembered) {
    afx::test::Init();
    LoadDataResources();
    c.m_pScreenDriver = &driver;
    c.m_nComPort = 7;  // COM8: no device
    NtxCommSetDevicePath(8, "/nonexistent/tty");
    int beeps = 0;
    // The hook cannot capture the local counter, so it reaches it through a static pointer, which
    // must be set before the hook is installed.
    static int* s_beeps;
    s_beeps = &beeps;
    ControllerBeepHook old = SetControllerBeepHook([] { ++*s_beeps; });
    afx::test::AnswerBoxes(IDOK);
    // The result runs opposite to that of Open: OpenWithMessage gives 1 for an open port and 0 for
    // a failure, while Open gives 0 for success.
    EXPECT_EQ(c.OpenWithMessage(), 0);
    EXPECT_EQ(c.m_bOpenFailed, 1);
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(afx::test::Boxes().size(), 1u);
    EXPECT_EQ(std::string(afx::test::Boxes()[0].text), "Can not open: COM8");
    EXPECT_EQ(std::string(afx::test::Boxes()[0].caption), "Modara error");
    EXPECT_TRUE(afx::test::Boxes()[0].type & MB_ICONERROR);

    c.m_nComPort = 2;
    EXPECT_EQ(c.OpenWithMessage(), 1);
    EXPECT_EQ(c.m_bOpenFailed, 0);
    EXPECT_TRUE(c.m_bPortOpen);
    // The count is still the one from the failure, so a successful opening shows no box.
    EXPECT_EQ(afx::test::Boxes().size(), 1u);
    NtxCommSetDevicePath(8, nullptr);
    // The old hook has to come back before the test ends, because the static pointer leads to a
    // local variable.
    SetControllerBeepHook(old);
}

// --- Modem ---------------------------------------------------------------

// The modem's commands on the manual clock: every Idle moves it a little.
struct ClockHook {
    // With the manual clock time stands still unless it is moved, so a wait inside the library
    // would never end without this step of 5 ms.
    static int Idle(void*) {
        NtxClockAdvance(5);
        return 0;
    }
};

TEST_F(ControllerPortTest, HangUpSendsTheModemCommandAndBeepsThreeTimesHalfASecondApart) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    CommLibSetIdleHook(&ClockHook::Idle, nullptr);
    // The hook has no captures and needs a static list. It is emptied first because it would keep
    // its ticks if the test ran again in the same process.
    static std::vector<DWORD> s_beepTicks;
    s_beepTicks.clear();
    ControllerBeepHook old = SetControllerBeepHook([] { s_beepTicks.push_back(GetTickCount()); });
    c.m_nComPort = 2;
    ASSERT_EQ(c.Open(&driver), 0);
    ASSERT_EQ(c.AttachModem(), 0);
    EXPECT_EQ(c.m_bModemAttached, 1);
    // What AttachModem sent is read away here, so that the text collected later belongs to the
    // hang-up.
    pty.ReceiveUntil([](const std::string& s) { return s.find("\r\n") != std::string::npos; });

    c.HangUp();
    ASSERT_EQ(s_beepTicks.size(), 3u);
    // The ticks come from the manual clock, so half a second is about 100 idle calls and no real
    // waiting.
    EXPECT_GE(s_beepTicks[1] - s_beepTicks[0], 500u);
    EXPECT_GE(s_beepTicks[2] - s_beepTicks[1], 500u);
    std::string sent = pty.ReceiveUntil([](const std::string& s) { return s.find("ATH0") != std::string::npos; });
    // The wait ended at ATH0, and the escape "+++" has to be part of what arrived with it.
    EXPECT_NE(sent.find("+++"), std::string::npos);
    EXPECT_NE(sent.find("ATH0"), std::string::npos);

    // Without a modem there is nothing to hang up.
    c.DetachModem();
    EXPECT_EQ(c.m_bModemAttached, 0);
    c.HangUp();
    // The count stays at three, so HangUp returns without a beep when no modem is attached.
    EXPECT_EQ(s_beepTicks.size(), 3u);
    SetControllerBeepHook(old);
    CommLibSetIdleHook(nullptr, nullptr);
}

TEST_F(ControllerPortTest, DialSendsOnlyAProperNumber) {
    NtxClockInstall(NTX_CLOCK_MANUAL);
    CommLibSetIdleHook(&ClockHook::Idle, nullptr);
    c.m_nComPort = 2;
    ASSERT_EQ(c.Open(&driver), 0);
    ASSERT_EQ(c.AttachModem(), 0);
    pty.ReceiveUntil([](const std::string& s) { return s.find("\r\n") != std::string::npos; });
    // The carriage return would end the dial command and make ATZ a command of its own. The number
    // is refused as a whole, not cut at that point.
    c.m_strNumber = "5551234\rATZ";
    c.Dial();
    c.m_strNumber = "5550001";
    // The good number also serves as a marker: once it has arrived, anything the first Dial had
    // sent would have arrived before it.
    c.Dial();
    std::string sent = pty.ReceiveUntil([](const std::string& s) { return s.find("5550001") != std::string::npos; });
    EXPECT_NE(sent.find("ATDT5550001"), std::string::npos);
    EXPECT_EQ(sent.find("5551234"), std::string::npos) << sent;
    CommLibSetIdleHook(nullptr, nullptr);
}

// --- Mailbox and capture ---------------------------------------------------

TEST(ControllerMailbox, HoldsOneKeyAndDropsTheNextUntilItIsTaken) {
    CConnectionController c;
    // The value -1 stands for an empty mailbox, both before the first key and after a key has been
    // taken.
    EXPECT_EQ(c.TakeMailboxKey(), -1);
    EXPECT_TRUE(c.PutMailboxKey('a'));
    // The key already waiting is kept and the newer one is lost; the false result is the caller's
    // only sign of that.
    EXPECT_FALSE(c.PutMailboxKey('b'));
    EXPECT_EQ(c.TakeMailboxKey(), 'a');
    EXPECT_EQ(c.TakeMailboxKey(), -1);
    EXPECT_TRUE(c.PutMailboxKey('c'));
    EXPECT_EQ(c.TakeMailboxKey(), 'c');
}

TEST(ControllerCapture, WritesOnlyWhileOnAndEmptiesAnOldFile) {
    std::string path = MakeFolder("cap") + "/Default.Cap";
    // The old contents show that OpenCapture starts the file afresh and does not append.
    WriteFile(path, "old contents");
    CConnectionController c;
    // Writing is allowed while no file is open and simply has no effect, so callers need not check
    // m_bCapture first.
    c.WriteCapture("before", 6);
    ASSERT_TRUE(c.OpenCapture(path.c_str()));
    EXPECT_TRUE(c.m_bCapture);
    c.WriteCapture("seen ", 5);
    c.WriteCapture("text", 4);
    // The file is closed before it is read, so that everything written has reached it.
    c.CloseCapture();
    EXPECT_FALSE(c.m_bCapture);
    c.WriteCapture("after", 5);
    EXPECT_EQ(ReadWholeFile(path), "seen text");
    // A failed opening must leave the flag off, since the flag tells whether a capture is running.
    EXPECT_FALSE(c.OpenCapture("/nonexistent/folder/x.cap"));
    EXPECT_FALSE(c.m_bCapture);
}

}  // namespace
