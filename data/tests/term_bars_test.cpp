// The state bars: what the status bar's panes read for the controller's
// state and what its timer does with the two hand-offs, its right-button
// actions, the modem status bar's lamps, and the time bar's elapsed time.
#include "StatusBars.h"

#include "ModaraTapi.h"

#include <afxtest.h>
#include <ntx_kernel_ext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The bars' parent: records posted and sent messages that concern them.
class CHost : public CWnd {
public:
    // Holds only the download message, so other window traffic cannot disturb a comparison of the
    // whole vector.
    std::vector<UINT> messages;
    // Command IDs in order of arrival, taken from the low word of wParam.
    std::vector<UINT> commands;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_SB_START_DOWNLOAD) messages.push_back(msg);
        if (msg == WM_COMMAND) commands.push_back(LOWORD(wp));
        // Recording does not consume a message; the base class still handles it.
        return CWnd::WindowProc(msg, wp, lp);
    }
};

// Base for the three bar fixtures: a controller without a real port and a visible parent window.
// Derived fixtures create their bar after this SetUp and destroy it before this TearDown, because
// the bar is built on the controller and is a child of host.
struct BarsFixture : ::testing::Test {
    std::unique_ptr<CConnectionController> ctl;
    CHost host;

    void SetUp() override {
        // With the manual clock, time moves when a test advances it, so the elapsed times can be
        // compared exactly.
        NtxClockInstall(NTX_CLOCK_MANUAL, 1.0, 1000000);
        afx::test::Init();
        afx::test::Reset();
        // Static, so the resource library is loaded once for the whole run and its handle stays
        // valid for each later test.
        static HINSTANCE res = LoadLibrary("NTXDRes.dll");
        ASSERT_NE(res, (HINSTANCE)NULL);
        AfxSetResourceHandle(res);
        ctl = std::make_unique<CConnectionController>();
        ASSERT_TRUE(host.CreateEx(0, NULL, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 700, 200, NULL, NULL));
    }
    void TearDown() override {
        host.DestroyWindow();
        // Tests set this flag without opening a port; it is cleared so that the controller is not
        // destroyed while it claims an open one.
        ctl->m_bPortOpen = 0;
        ctl.reset();
        // The line list is global, so names set by one test would otherwise show up in the next.
        g_Tapi = ModaraTapiState{};
    }
};

struct StatusBarTest : BarsFixture {
    std::unique_ptr<CDataStatusBar> bar;
    void SetUp() override {
        BarsFixture::SetUp();
        bar = std::make_unique<CDataStatusBar>(*ctl);
        ASSERT_TRUE(bar->Create(&host));
        // Gives the bar a real width, which the pane rectangles used by the right-click test
        // depend on.
        bar->MoveWindow(0, 170, 700, 24);
    }
    void TearDown() override {
        // The bar goes first, while its parent and its controller still exist.
        bar->DestroyWindow();
        bar.reset();
        BarsFixture::TearDown();
    }
    std::string Pane(int i) { return std::string(bar->GetPaneText(i)); }
};

TEST_F(StatusBarTest, PanesStartEmptyAndReadTheConnectionState) {
    // Pane 0 is left out of the check; the loop covers panes 1 to 4.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(Pane(i), "") << i;
    ctl->m_bPortOpen = 1;
    // The port number counts from zero, so 1 is shown as COM2.
    ctl->m_nComPort = 1;
    ctl->m_nPortBaud = 38400;
    ctl->m_chPortParity = 'N';
    ctl->m_nPortDataBits = 8;
    ctl->m_nPortStopBits = 1;
    // The panes take on new controller values in Update, so each change is followed by a call to
    // it.
    bar->Update();
    EXPECT_EQ(Pane(CDataStatusBar::PANE_STATE), "Connected");
    EXPECT_EQ(Pane(CDataStatusBar::PANE_EMULATION), "ANSI Emulation");
    EXPECT_EQ(Pane(CDataStatusBar::PANE_PORT), "COM2:38400-8-N-1");
    EXPECT_EQ(Pane(CDataStatusBar::PANE_CAPTURE), "Capture: (OFF)");
    UINT id = 0, style = 0;
    int width = 0;
    bar->GetPaneInfo(CDataStatusBar::PANE_PORT, id, style, width);
    EXPECT_GT(width, 0) << "the pane as wide as its text";

    // Each row gives the controller's flags and the three texts they should produce. The online
    // flag decides between "Online" and "Connected" on an open port, and emulation numbers outside
    // the table read as ANSI.
    struct Case {
        int open, online, emulation, capture;
        const char *state, *emu, *capt;
    } cases[] = {
        {0, 0, 1, 0, "Disconnected", "VT100 Emulation", "Capture: (OFF)"},
        {1, 1, 2, 1, "Online", "VT52 Emulation", "Capture:Default.Cap (ON)"},
        {1, 0, 3, 0, "Connected", "TTY Emulation", "Capture: (OFF)"},
        {1, 0, 9, 0, "Connected", "ANSI Emulation", "Capture: (OFF)"},  // outside 0 to 3
        {1, 0, -1, 0, "Connected", "ANSI Emulation", "Capture: (OFF)"},
    };
    for (const Case& c : cases) {
        ctl->m_bPortOpen = c.open;
        ctl->m_bOnline = c.online;
        ctl->m_nEmulation = c.emulation;
        ctl->m_bCapture = c.capture;
        bar->Update();
        EXPECT_EQ(Pane(CDataStatusBar::PANE_STATE), c.state);
        EXPECT_EQ(Pane(CDataStatusBar::PANE_EMULATION), c.emu);
        EXPECT_EQ(Pane(CDataStatusBar::PANE_CAPTURE), c.capt);
    }
}

TEST_F(StatusBarTest, TapiModeShowsTheSelectedLineName) {
    ctl->m_bTapiMode = 1;
    // In TAPI mode the port pane takes its text from the line list instead of the COM settings.
    // Index 1 of 2 is the last valid one.
    g_Tapi.nLineCount = 2;
    std::strcpy(g_Tapi.lines[0].szLineName, "first line");
    std::strcpy(g_Tapi.lines[1].szLineName, "Data line 2");
    g_Tapi.nSelectedLine = 1;
    bar->Update();
    EXPECT_EQ(Pane(CDataStatusBar::PANE_PORT), "Data line 2");
    // An index past the two listed lines must give an empty pane, not the name left there by the
    // previous update.
    g_Tapi.nSelectedLine = 7;  // no such line
    bar->Update();
    EXPECT_EQ(Pane(CDataStatusBar::PANE_PORT), "");
}

TEST_F(StatusBarTest, TimerCarriesOutTheDownloadAndHangUpRequestsOnce) {
    ctl->m_bAutoDownloadSeen = 1;
    ctl->m_bHangUpRequest = 1;
    ctl->m_bBusy = 1;
    // The timer message is sent directly, so the test does not wait for a real timer. Pumping
    // afterwards delivers what the handler posted to the parent.
    bar->SendMessage(WM_TIMER, STATUS_TIMER);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(host.messages, std::vector<UINT>{WM_SB_START_DOWNLOAD});
    EXPECT_EQ(ctl->m_bAutoDownloadSeen, 0);
    EXPECT_EQ(ctl->m_bHangUpRequest, 0);
    EXPECT_EQ(ctl->m_bBusy, 0);
    // All three flags were cleared by the first tick, so this one finds nothing to do and the
    // parent's count stays at 1.
    bar->SendMessage(WM_TIMER, STATUS_TIMER);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(host.messages.size(), 1u) << "a request is carried out once";
}

TEST_F(StatusBarTest, RightClickOnThePortPaneOpensTheOptionsAndOnTheEmulationPaneItsMenu) {
    // Fills the panes before their rectangles are read, since a pane is as wide as its text.
    bar->Update();
    CRect port, emulation, state;
    bar->GetItemRect(CDataStatusBar::PANE_PORT, &port);
    bar->GetItemRect(CDataStatusBar::PANE_EMULATION, &emulation);
    bar->GetItemRect(CDataStatusBar::PANE_STATE, &state);
    bar->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(port.CenterPoint().x, port.CenterPoint().y));
    // Read without pumping, so the command must reach the parent before the click's SendMessage
    // returns.
    EXPECT_EQ(host.commands, std::vector<UINT>{ID_SB_OPTIONS});

    int menus = 0;
    // Stands in for the user at a popup menu: it counts the menus and returns 0, meaning nothing
    // was chosen. That is why the command count at the end is still 1.
    afx::test::OnMenu([&](HMENU) {
        ++menus;
        return 0u;
    });
    bar->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(emulation.CenterPoint().x, emulation.CenterPoint().y));
    EXPECT_EQ(menus, 1);
    bar->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(state.CenterPoint().x, state.CenterPoint().y));
    EXPECT_EQ(menus, 1) << "the state pane has no menu";
    EXPECT_EQ(host.commands.size(), 1u);
}

// ---------------------------------------------------------------------------
// Modem status bar.

struct ModemBarTest : BarsFixture {
    std::unique_ptr<CModemStatusBar> bar;
    // The bar is made after the base fixture, which supplies both its parent window and the
    // controller whose lamps it reads.
    void SetUp() override {
        BarsFixture::SetUp();
        bar = std::make_unique<CModemStatusBar>(*ctl);
        ASSERT_TRUE(bar->Create(&host));
    }
    void TearDown() override {
        bar->DestroyWindow();
        bar.reset();
        BarsFixture::TearDown();
    }
};

TEST_F(ModemBarTest, LampsShowTheirValuesAndBlinkOnlyWhenALampChanges) {
    EXPECT_EQ(bar->m_nBitmapWidth, 135);
    EXPECT_EQ(bar->m_dcLamps.GetPixel(0, 0), ::GetSysColor(COLOR_BTNFACE)) << "light grey mapped to the face";
    // Copied into m_nLamp by position, so the values must stay in the order of the lamp indexes.
    int values[LAMP_COUNT] = {LAMP_LIT, LAMP_DARK, LAMP_BLINK, LAMP_DARK, LAMP_BLINK_AUX, LAMP_LIT};
    for (int i = 0; i < LAMP_COUNT; ++i) ctl->m_nLamp[i] = values[i];
    // Update returns whether it drew anything; the checks below use that result to tell a changed
    // tick from a quiet one.
    ASSERT_TRUE(bar->Update());
    const COLORREF red = RGB(255, 0, 0), grey = RGB(192, 192, 192);
    EXPECT_EQ(bar->LampColor(LAMP_CTS), red);
    EXPECT_EQ(bar->LampColor(LAMP_DSR), grey);
    EXPECT_EQ(bar->LampColor(LAMP_RI), grey) << "blinking lamps start dark";
    EXPECT_EQ(bar->LampColor(LAMP_RXQUEUE), red);

    // A steady lamp at 2 does not blink: nothing changed, nothing drawn.
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(bar->Update());
    EXPECT_EQ(bar->LampColor(LAMP_RI), grey);

    // One lamp going from lit to dark is enough to cause a redraw, and the blinking lamps take
    // their next phase in that same redraw.
    ctl->m_nLamp[LAMP_CTS] = LAMP_DARK;
    EXPECT_TRUE(bar->Update());
    EXPECT_EQ(bar->LampColor(LAMP_CTS), grey);
    EXPECT_EQ(bar->LampColor(LAMP_RI), red) << "the blinking lamp flips when another lamp changes";
    EXPECT_EQ(bar->LampColor(LAMP_TXQUEUE), red);
}

// ---------------------------------------------------------------------------
// Time bar.

struct TimeBarTest : BarsFixture {
    std::unique_ptr<CTimeBar> bar;
    void SetUp() override {
        BarsFixture::SetUp();
        bar = std::make_unique<CTimeBar>(*ctl);
        ASSERT_TRUE(bar->Create(&host));
    }
    void TearDown() override {
        bar->DestroyWindow();
        bar.reset();
        BarsFixture::TearDown();
    }
    std::string Shown() {
        // Reads the text from the child control, so the checks cover what is displayed and not
        // just what was computed.
        CString s;
        bar->m_wndTime.GetWindowText(s);
        return std::string(s);
    }
};

TEST_F(TimeBarTest, ElapsedOnlineTimeFromTheFirstTickThatSeesTheCarrier) {
    EXPECT_EQ(Shown(), "Elapsed: 0:00");
    EXPECT_FALSE(bar->m_wndTime.IsWindowEnabled());
    ctl->m_bOnline = 1;
    // The first update that sees the online flag starts the count, so it shows zero and enables
    // the display.
    bar->Update();
    EXPECT_TRUE(bar->m_wndTime.IsWindowEnabled());
    EXPECT_EQ(Shown(), "Elapsed: 0:00");
    // The clock is advanced in milliseconds: 5 * 60 + 7 is 307 s, shown as 5:07.
    NtxClockAdvance((5 * 60 + 7) * 1000);
    bar->Update();
    EXPECT_EQ(Shown(), "Elapsed: 5:07");
    // Another 3593 s bring the total to 3900 s, or 65 minutes, which moves the display to the form
    // with hours.
    NtxClockAdvance((60 * 60 - 7) * 1000);
    bar->Update();
    EXPECT_EQ(Shown(), "Elapsed: 01:05:00");

    // Losing the carrier resets the text and disables the control again. The reset text has no
    // blank after the colon, unlike the one at the start, and the comparison is exact.
    ctl->m_bOnline = 0;
    bar->Update();
    EXPECT_EQ(Shown(), "Elapsed:0:00");
    EXPECT_FALSE(bar->m_wndTime.IsWindowEnabled());
}

TEST(TimeBarText, MinutesLoseTheirLeadingZeroBelowAnHour) {
    // The values sit on both sides of each change of form: 599 s and below would show one minute
    // digit, 600 s shows two, and from 3600 s on a two-digit hour comes first. The last one, 36061
    // s, is 10 h, 1 min and 1 s.
    struct Case {
        long seconds;
        const char* text;
    } cases[] = {{0, "Elapsed: 0:00"}, {59, "Elapsed: 0:59"}, {600, "Elapsed: 10:00"}, {3599, "Elapsed: 59:59"},
                 {3600, "Elapsed: 01:00:00"}, {36000 + 61, "Elapsed: 10:01:01"}};
    for (const Case& c : cases)
        EXPECT_EQ(std::string(CTimeBar::ElapsedText("Elapsed:", CTimeSpan(c.seconds))), c.text);
}

}  // namespace
