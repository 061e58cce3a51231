// The application's saved settings (folders, window placement, display) and
// the phone book's connection-settings record.
#include "spine_fixture.h"

#include "ModaraTapi.h"
#include "PhBkSettings.h"

#include <sys/stat.h>

using namespace spine;

namespace {

// Shared by the tests in this file, so folders and placement stay in it from one LoadSettings to
// the next. The controllers, in contrast, are made anew in each test.
CModaraApp theApp;

// MFC builds this path from the registry key name, the profile name and the section, so it must
// agree with the two names given in SetUp.
const char* kSettings = "Software\\NorvelTelvix\\NTXDATA\\Settings";

// A missing path and a plain file both give false, so a true result means the folder was really
// made.
bool IsFolder(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The application as the program sets it up, on a fresh install folder.
struct SettingsTest : ::testing::Test {
    // Kept so that the tests can build the expected default folders from it.
    std::string install;
    void SetUp() override {
        install = UseInstallFolder();
        std::snprintf(theApp.m_szInstallPath, sizeof theApp.m_szInstallPath, "%s", install.c_str());
        // In MFC, SetRegistryKey also resets the profile name, so the test's own name is set after
        // it.
        theApp.SetRegistryKey("NorvelTelvix");
        // MFC releases the profile name with free, so the replacement has to come from strdup and
        // the old one is freed here.
        free(const_cast<char*>(theApp.m_pszProfileName));
        theApp.m_pszProfileName = strdup("NTXDATA");
    }
};

TEST_F(SettingsTest, AFirstStartTakesTheDefaultsAndMakesTheFolders) {
    CConnectionController c;
    // Rows and colour start away from the defaults, so the 25 and 10 expected below must have been
    // written by LoadSettings.
    c.m_nRows = 48;
    c.m_chForeground = 3;
    theApp.LoadSettings(c);
    EXPECT_EQ(std::string(theApp.m_szUploadFolder), install + "/UpLoad");
    EXPECT_EQ(std::string(theApp.m_szDownloadFolder), install + "/DownLoad");
    EXPECT_EQ(std::string(theApp.m_szCaptureFolder), install + "/Capture");
    EXPECT_TRUE(IsFolder(install + "/UpLoad"));
    EXPECT_TRUE(IsFolder(install + "/DownLoad"));
    EXPECT_TRUE(IsFolder(install + "/Capture"));
    EXPECT_EQ(std::string(theApp.m_szViewFolder), install + "/Capture");
    EXPECT_EQ(std::string(theApp.m_szScriptFolder), install);

    const DataWindowPlacement& w = theApp.m_wpWindow;
    // 44 is the size of a Win32 WINDOWPLACEMENT: three 4-byte fields, two 8-byte points and a
    // 16-byte rectangle.
    EXPECT_EQ(w.length, 44u);
    EXPECT_EQ(w.flags, 1u);
    EXPECT_EQ(w.showCmd, 1u);
    EXPECT_EQ(w.ptMinPosition.x, -1);
    EXPECT_EQ(w.ptMaxPosition.y, -4);
    EXPECT_EQ(w.rcNormalPosition.left, 160);
    EXPECT_EQ(w.rcNormalPosition.top, 94);
    // Right and bottom are edges, not sizes: 841 - 160 makes the window 681 wide, and 664 - 94
    // makes it 570 high.
    EXPECT_EQ(w.rcNormalPosition.right, 841);
    EXPECT_EQ(w.rcNormalPosition.bottom, 664);

    // ANSI, 25 x 80, green on black, "Courier New" 8 x 16.
    EXPECT_EQ(c.m_nEmulation, 0);
    EXPECT_EQ(c.m_nRows, 25);
    EXPECT_EQ(c.m_nColumns, 80);
    EXPECT_EQ(c.m_chForeground, 10);
    EXPECT_EQ(c.m_chBackground, 0);
    EXPECT_STREQ(c.m_lfFont.lfFaceName, "Courier New");
    EXPECT_EQ(c.m_lfFont.lfWidth, 8);
    EXPECT_EQ(c.m_lfFont.lfHeight, 16);
    EXPECT_EQ(c.m_lfFont.lfCharSet, OEM_CHARSET);
}

TEST_F(SettingsTest, SavedSettingsComeBackOnTheNextStart) {
    std::string up = MakeFolder("mine-up");
    {
        // This controller ends with the block, so the one made later can get its values only from
        // the registry.
        CConnectionController c;
        theApp.LoadSettings(c);
        std::snprintf(theApp.m_szUploadFolder, sizeof theApp.m_szUploadFolder, "%s", up.c_str());
        theApp.m_wpWindow.rcNormalPosition = {10, 20, 610, 420};
        theApp.m_wpWindow.showCmd = 3;
        theApp.m_wpWindow.flags = 2;
        c.m_nEmulation = 1;
        c.m_nRows = 48;
        c.m_nColumns = 132;
        c.m_chForeground = 15;
        c.m_chBackground = 1;
        c.m_nChatSendMode = 1;
        c.m_nCursorShape = 1;
        c.m_lfFont.lfWidth = 9;
        c.m_lfFont.lfHeight = 18;
        c.m_lfFont.lfWeight = 700;
        std::snprintf(c.m_lfFont.lfFaceName, sizeof c.m_lfFont.lfFaceName, "%s", "Fixed");
        theApp.SaveSettings(c);
    }
    // The order is flags, show command, minimised point, maximised point, then left, top, right
    // and bottom. The structure's length is not stored.
    EXPECT_EQ(GetRegText(HKEY_CURRENT_USER, kSettings, "WindowPos"), "2,3,-1,-1,-4,-4,10,20,610,420");
    // Emulation, rows and columns come first, then the font from width and height on, with the
    // weight 700 in eighth place and the character set 255 in twelfth. The last four are
    // foreground 15, background 1, and the chat send mode and cursor shape, both 1. Moving a field
    // would make settings already stored read wrongly.
    EXPECT_EQ(GetRegText(HKEY_CURRENT_USER, kSettings, "SavedDisplayState"),
              "1,48,132,9,18,0,0,700,0,0,0,255,0,0,0,2,15,1,1,1");
    // The face name is text and has a value of its own outside the number list.
    EXPECT_EQ(GetRegText(HKEY_CURRENT_USER, kSettings, "LastFontUsed"), "Fixed");

    CConnectionController c;  // reads the face name
    // Cleared so that the placement checked below can only come from the stored text.
    theApp.m_wpWindow = {};
    theApp.LoadSettings(c);
    EXPECT_EQ(std::string(theApp.m_szUploadFolder), up);
    EXPECT_EQ(theApp.m_wpWindow.rcNormalPosition.right, 610);
    EXPECT_EQ(theApp.m_wpWindow.showCmd, 3u);
    EXPECT_EQ(c.m_nEmulation, 1);
    EXPECT_EQ(c.m_nRows, 48);
    EXPECT_EQ(c.m_nColumns, 132);
    EXPECT_EQ(c.m_chForeground, 15);
    EXPECT_EQ(c.m_chBackground, 1);
    EXPECT_EQ(c.m_nCursorShape, 1);
    EXPECT_EQ(c.m_lfFont.lfWeight, 700);
    EXPECT_EQ(c.m_lfFont.lfHeight, 18);
    EXPECT_STREQ(c.m_lfFont.lfFaceName, "Fixed");
}

TEST_F(SettingsTest, StoredValuesOutsideWhatTheTerminalShowsKeepTheCurrentOnes) {
    // Each field is judged by itself, so one bad number does not discard its neighbours. In the
    // second row emulation 1 is taken, while 30 rows, 500 columns and the colours 99 and -1 are
    // not.
    struct Case {
        const char* state;
        int emulation, rows, columns, fg, bg;
    } cases[] = {
        // emulation 7 keeps the emulation the controller had
        {"7,24,80,8,16,0,0,0,0,0,0,255,0,0,0,2,10,0,0,0", 2, 24, 80, 10, 0},
        // 30 rows, 500 columns and colours past the palette are not taken
        {"1,30,500,8,16,0,0,0,0,0,0,255,0,0,0,2,99,-1,0,0", 1, 25, 80, 12, 4},
        // a value that is not a number ends the reading there
        {"3,48,x,8", 3, 48, 80, 12, 4},
        {"", 0, 25, 80, 10, 0},
    };
    for (const Case& k : cases) {
        SetRegText(HKEY_CURRENT_USER, kSettings, "SavedDisplayState", k.state);
        CConnectionController c;
        // The values 2, 12 and 4 differ from the defaults 0, 10 and 0, so the result tells a kept
        // value from a default one.
        c.m_nEmulation = 2;
        c.m_chForeground = 12;
        c.m_chBackground = 4;
        theApp.LoadSettings(c);
        EXPECT_EQ(c.m_nEmulation, k.emulation) << k.state;
        EXPECT_EQ(c.m_nRows, k.rows) << k.state;
        EXPECT_EQ(c.m_nColumns, k.columns) << k.state;
        EXPECT_EQ(c.m_chForeground, k.fg) << k.state;
        EXPECT_EQ(c.m_chBackground, k.bg) << k.state;
    }
    // Saving keeps the stored emulation when the controller's is not one.
    SetRegText(HKEY_CURRENT_USER, kSettings, "SavedDisplayState", "3,25,80,8,16,0,0,0,0,0,0,255,0,0,0,2,10,0,0,0");
    CConnectionController c;
    theApp.LoadSettings(c);
    // 9 is no emulation, so SaveSettings has to leave the stored 3 in place.
    c.m_nEmulation = 9;
    theApp.SaveSettings(c);
    // Only the first field and its comma are compared, as the rest of the list does not matter
    // here.
    EXPECT_EQ(GetRegText(HKEY_CURRENT_USER, kSettings, "SavedDisplayState").substr(0, 2), "3,");
}

TEST_F(SettingsTest, FoldersAndPlacementFromTheRegistryAreChecked) {
    std::string missing = install + "/not-yet";
    SetRegText(HKEY_CURRENT_USER, kSettings, "DownLoadFolder", missing);
    // A relative path and one with a line break are turned down in favour of the default folder.
    // An absolute path that does not exist yet is accepted and created.
    SetRegText(HKEY_CURRENT_USER, kSettings, "UpLoadFolder", "relative/path");
    SetRegText(HKEY_CURRENT_USER, kSettings, "CaptureFolder", "/tmp/a\nb");
    // Right 50 lies left of left 100, so the rectangle is empty and the default edges stay.
    SetRegText(HKEY_CURRENT_USER, kSettings, "WindowPos", "1,1,-1,-1,-4,-4,100,100,50,50");
    CConnectionController c;
    theApp.LoadSettings(c);
    EXPECT_EQ(std::string(theApp.m_szDownloadFolder), missing);
    EXPECT_TRUE(IsFolder(missing)) << "a stored folder that does not exist is created";
    EXPECT_EQ(std::string(theApp.m_szUploadFolder), install + "/UpLoad");
    EXPECT_EQ(std::string(theApp.m_szCaptureFolder), install + "/Capture");
    EXPECT_EQ(theApp.m_wpWindow.rcNormalPosition.right, 841) << "an empty rectangle is not taken";

    // The list stops after left and top. These two are taken, and right keeps its 841.
    SetRegText(HKEY_CURRENT_USER, kSettings, "WindowPos", "0,3,-1,-1,-4,-4,5,6");
    theApp.LoadSettings(c);
    EXPECT_EQ(theApp.m_wpWindow.showCmd, 3u);
    EXPECT_EQ(theApp.m_wpWindow.rcNormalPosition.left, 5);
    EXPECT_EQ(theApp.m_wpWindow.rcNormalPosition.top, 6);
    EXPECT_EQ(theApp.m_wpWindow.rcNormalPosition.right, 841) << "numbers not reached keep the default";
}

// --- The phone book's record ----------------------------------------------

TEST(PhoneBookRecord, TheDefaultBlockIsTheSharedLayout) {
    PhoneBookSettings r;
    // Looking at the object through unsigned char is allowed by the language and shows the raw
    // layout, whatever the members are called.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);
    // Copies four bytes out, which avoids reading an int through a pointer of another type.
    auto at = [&](size_t off) {
        int32_t v;
        std::memcpy(&v, b + off, 4);
        return v;
    };
    EXPECT_EQ(at(0x000), 0);
    EXPECT_EQ(b[0x004], 0);
    EXPECT_EQ(b[0x005], 1);
    EXPECT_EQ(at(0x010), 200);
    EXPECT_EQ(at(0x020), 25);
    EXPECT_EQ(at(0x024), 80);
    // The font name begins at 0x028 and the next number checked is at 0x128, so 256 bytes lie
    // between them.
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 0x028), "Courier New");
    EXPECT_EQ(at(0x128), 8);
    EXPECT_EQ(at(0x12C), 16);
    EXPECT_EQ(at(0x134), 15);
    EXPECT_EQ(at(0x144), 4096);
    EXPECT_EQ(at(0x14C), 2);
    EXPECT_EQ(at(0x150), 14400);
    EXPECT_EQ(b[0x154], 0);
    EXPECT_EQ(at(0x158), 1);
    EXPECT_EQ(at(0x15C), 8);
}

TEST(PhoneBookRecord, TheChosenEntrysSettingsReachTheController) {
    // The second and fourth rows leave the controller with the same 0, 25 and 80, yet only the
    // second reports a change. TRUE therefore does not promise that the final values differ.
    struct Case {
        int emulation, rows, columns;
        int wantEmulation, wantRows, wantColumns;
        bool changed;
    } cases[] = {
        {1, 48, 132, 1, 48, 132, true},
        {0, 30, 80, 0, 25, 80, true},
        {7, 24, 100, 0, 24, 80, true},
        {0, 25, 80, 0, 25, 80, false},
    };
    for (const Case& k : cases) {
        CConnectionController c;
        PhoneBookSettings r;
        r.nEmulation = k.emulation;
        r.nRows = k.rows;
        r.nColumns = k.columns;
        r.strName = "Office";
        r.strNumber = "555-4678";
        r.nBaud = 9600;
        // The record holds parity as a number and the controller as a letter: 2 becomes 'E'.
        r.nParity = 2;
        r.nDataBits = 7;
        r.nStopBits = 2;
        r.nFlowControl = 1;
        r.nProtocol = 6;
        EXPECT_EQ(ApplyPhoneBookSettings(r, c), k.changed ? TRUE : FALSE);
        EXPECT_EQ(c.m_nEmulation, k.wantEmulation);
        EXPECT_EQ(c.m_nRows, k.wantRows);
        EXPECT_EQ(c.m_nColumns, k.wantColumns);
        EXPECT_EQ(std::string(c.m_strNumber), "555-4678");
        EXPECT_EQ(std::string(c.m_strName), "Office");
        // The number goes to two places, the controller and the telephony dial buffer, and both
        // have to agree.
        EXPECT_STREQ(g_Tapi.szDialBuffer, "555-4678");
        EXPECT_EQ(c.m_bPhoneBookUsed, 1);
        EXPECT_EQ(c.m_nBaud, 9600);
        EXPECT_EQ(c.m_chParity, 'E');
        EXPECT_EQ(c.m_nDataBits, 7);
        EXPECT_EQ(c.m_nStopBits, 2);
        EXPECT_EQ(c.m_nFlowControl, 1);
        EXPECT_EQ(c.m_nProtocol, 6);
    }
}

TEST(PhoneBookRecord, ValuesNoPortTakesLeaveTheControllersOwn) {
    CConnectionController c;
    // Set to 'O' so that a parity left alone can be told from one that was reset. The other fields
    // are expected to keep the values a new controller has.
    c.m_chParity = 'O';
    PhoneBookSettings r;
    r.nParity = 9;
    r.nDataBits = 4;
    r.nStopBits = 3;
    r.nFlowControl = 7;
    r.nBaud = -5;
    r.nProtocol = 12;
    // CString copies the characters, so the temporary std::string may go at the end of this
    // statement.
    r.strNumber = std::string(200, '5').c_str();
    ApplyPhoneBookSettings(r, c);
    EXPECT_EQ(c.m_chParity, 'O');
    EXPECT_EQ(c.m_nDataBits, 8);
    EXPECT_EQ(c.m_nStopBits, 1);
    EXPECT_EQ(c.m_nFlowControl, 2);
    EXPECT_EQ(c.m_nBaud, 38400);
    EXPECT_EQ(c.m_nProtocol, 0);
    // g_Tapi is global and may still hold an earlier test's number, so the buffer has to be
    // emptied and not just left unwritten.
    EXPECT_STREQ(g_Tapi.szDialBuffer, "") << "a number longer than the dial buffer is not dialled cut short";
}

}  // namespace
