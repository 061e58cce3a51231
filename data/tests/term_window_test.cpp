// The terminal window and its view as windows: layout in the parent, what
// is painted, the caret, typed keys to the link and into the host-mode
// mailbox, function keys, the context-menu request, and the view's relays.
#include "DataDoc.h"
#include "TermScreenDriver.h"
#include "TermView.h"

#include "fixture.h"

#include <afxtest.h>
#include <ntx_comm.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// The parent window: records what the terminal window asks of it.
class CParent : public CWnd {
public:
    struct Msg {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
    };
    std::vector<Msg> got;
    std::vector<UINT> Ids() const {
        std::vector<UINT> ids;
        for (const Msg& m : got) ids.push_back(m.msg);
        return ids;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == WM_TERM_SCROLLBARS || msg == WM_TERM_SCROLLSIZES || msg == WM_TERM_SENDKEY ||
            msg == WM_TERM_CONTEXTMENU)
            got.push_back(Msg{msg, wp, lp});
        return CWnd::WindowProc(msg, wp, lp);
    }
};

std::vector<int> g_quickKeys;
void RecordQuickKey(int index) { g_quickKeys.push_back(index); }

QColor Q(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

struct WindowFixture : VirtualLinkTest {
    std::unique_ptr<CConnectionController> ctl;
    CParent parent;
    CTermView* view = nullptr;
    std::unique_ptr<CTermScreenDriver> driver;

    void SetUp() override {
        VirtualLinkTest::SetUp();
        afx::test::Init();
        afx::test::Reset();
        ctl = std::make_unique<CConnectionController>();
        ctl->m_nRows = 25;
        ctl->m_nColumns = 80;
        ctl->m_lfFont.lfHeight = 16;
        ctl->m_lfFont.lfWidth = 8;
        g_quickKeys.clear();
        SetTermQuickKeyHandler(&RecordQuickKey);
    }
    void Make(int w, int h) {
        ASSERT_TRUE(parent.CreateEx(0, NULL, "view", WS_POPUP | WS_VISIBLE, 0, 0, w, h, NULL, NULL));
        view = new CTermView(*ctl);
        ASSERT_TRUE(view->CreateTerm(&parent));
        driver = std::make_unique<CTermScreenDriver>(*ctl);
        driver->m_pTermView = view;
        ctl->m_pScreenDriver = driver.get();
        view->Layout();
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        if (view && view->m_hWnd) view->DestroyWindow();
        delete view;
        if (parent.m_hWnd) parent.DestroyWindow();
        ctl->m_pScreenDriver = nullptr;
        driver.reset();
        delete ctl->m_pTerminal;
        ctl->m_pTerminal = nullptr;
        ctl->m_bPortOpen = 0;
        ctl.reset();
        SetTermQuickKeyHandler(nullptr);
        VirtualLinkTest::TearDown();
    }
};

TEST_F(WindowFixture, LaysItselfOutInItsParent) {
    Make(800, 600);
    parent.got.clear();
    view->Layout();
    CRect rc = view->m_rcWindow;
    EXPECT_EQ(rc.Width(), 640);
    EXPECT_EQ(rc.Height(), 26 * 16);
    EXPECT_EQ(rc.left, (800 - 640) / 2);
    EXPECT_EQ(rc.top, (600 - 416) / 2);
    EXPECT_EQ(view->m_nVisibleRows, 26);
    EXPECT_EQ(view->m_nVisibleCols, 80);
    EXPECT_EQ(view->m_nFirstRow, 1974) << "the newest history row, then the live screen";
    EXPECT_EQ(parent.Ids(), std::vector<UINT>{WM_TERM_SCROLLSIZES});

    // Too small both ways: both scroll bars, the window at the corner.
    parent.got.clear();
    parent.MoveWindow(0, 0, 300, 200);
    view->Layout();
    EXPECT_EQ(parent.Ids(), (std::vector<UINT>{WM_TERM_SCROLLBARS, WM_TERM_SCROLLSIZES}));
    EXPECT_EQ(parent.got[0].wp, 0u);
    EXPECT_EQ(view->m_rcWindow.TopLeft(), CPoint(0, 0));

    // Wider but too low: centred across, at the top.
    parent.MoveWindow(0, 0, 700, 200);
    view->Layout();
    EXPECT_EQ(view->m_rcWindow.TopLeft(), CPoint(30, 0));
}

TEST_F(WindowFixture, PaintsCellsInThePaletteColours) {
    Make(800, 600);
    driver->SetColors(12, 1);
    driver->SetCursor(2, 3);
    driver->PutChar('W');
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(view->m_hWnd);
    ASSERT_FALSE(img.isNull());
    // Screen row 2 is buffer row 1977, the window's fourth row.
    int x = 3 * 8, y = 3 * 16;
    EXPECT_EQ(img.pixelColor(x, y), Q(g_TermPalette[1]));
    bool glyph = false;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 8; ++i) glyph |= img.pixelColor(x + i, y + j) == Q(g_TermPalette[12]);
    EXPECT_TRUE(glyph) << "the character in its colour";
    EXPECT_EQ(img.pixelColor(0, 0), Q(g_TermPalette[0])) << "blank cells in the background colour";
}

TEST_F(WindowFixture, CaretFollowsTheCursorWhileTheWindowHasTheFocus) {
    Make(800, 600);
    view->SetFocus();
    afx::test::PumpUntilIdle();
    driver->SetCursor(4, 10);
    EXPECT_TRUE(view->m_bCaretVisible);
    EXPECT_EQ(view->m_rcCaret, CRect(80, 5 * 16, 88, 6 * 16));
    EXPECT_EQ(CWnd::GetCaretPos(), CPoint(80, 5 * 16));
    ctl->m_nCursorShape = 1;
    driver->CursorRight(1);
    EXPECT_EQ(view->m_rcCaret.Width(), 2) << "the beam";
    driver->HideCursor();
    EXPECT_FALSE(view->m_bCaretVisible);
    driver->ShowCursor();
    EXPECT_TRUE(view->m_bCaretVisible);
    parent.SetFocus();
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(view->m_bCaretVisible);
}

TEST_F(WindowFixture, AnotherThreadWritesAndTheCaretFollowsOnTheWindowsThread) {
    Make(800, 600);
    view->SetFocus();
    afx::test::PumpUntilIdle();
    std::thread reader([&] {
        CLinkLock lock(*ctl);
        for (int i = 0; i < 500; ++i) driver->PutChar('a' + i % 26);
        driver->SetCursor(6, 9);
    });
    reader.join();
    afx::test::PumpUntilIdle();
    EXPECT_EQ(CWnd::GetCaretPos(), CPoint(9 * 8, (1975 + 6 - 1974) * 16));
    EXPECT_TRUE(view->m_bCaretVisible);
    EXPECT_EQ(::GetFocus(), view->m_hWnd);
    EXPECT_EQ(view->m_szText[view->ScreenBase()][0], 'a');
}

TEST_F(WindowFixture, TypedKeysGoToTheViewOnlyWithThePortOpen) {
    Make(800, 600);
    parent.got.clear();
    view->SendMessage(WM_CHAR, 'a');
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(parent.got.empty());

    ctl->m_bPortOpen = 1;
    ctl->m_nLamp[LAMP_TXQUEUE] = LAMP_DARK;
    view->SendMessage(WM_CHAR, 'b');
    afx::test::PumpUntilIdle();
    ASSERT_EQ(parent.Ids(), std::vector<UINT>{WM_TERM_SENDKEY});
    EXPECT_EQ(parent.got[0].wp, static_cast<WPARAM>('b'));
    EXPECT_EQ(ctl->m_nLamp[LAMP_TXQUEUE], LAMP_LIT);
    EXPECT_EQ(ctl->TakeMailboxKey(), -1) << "no mailbox outside host mode";
}

TEST_F(WindowFixture, HostModeEchoesTheKeyAndFillsTheOneKeyMailbox) {
    Make(800, 600);
    ctl->m_bPortOpen = 1;
    ctl->m_bHostMode = 1;
    ctl->m_bOnline = 1;
    view->SendMessage(WM_CHAR, 'y');
    view->SendMessage(WM_CHAR, 'z');  // the script has not taken 'y': dropped
    EXPECT_EQ(view->m_szText[view->ScreenBase()][0], 'y');
    EXPECT_EQ(view->m_szText[view->ScreenBase()][1], 'z');
    EXPECT_EQ(ctl->TakeMailboxKey(), 'y');
    EXPECT_EQ(ctl->TakeMailboxKey(), -1);
    view->SendMessage(WM_CHAR, 'q');
    EXPECT_EQ(ctl->TakeMailboxKey(), 'q');
}

TEST_F(WindowFixture, FunctionKeysRunQuickButtons) {
    Make(800, 600);
    struct Case {
        UINT msg;
        WPARAM vk;
        std::vector<int> quick;
        int quickKeyFlag;
    } cases[] = {
        {WM_KEYDOWN, VK_F1, {0}, 1},
        {WM_KEYDOWN, VK_F12, {11}, 1},
        {WM_KEYDOWN, 'A', {}, 0},
        {WM_SYSKEYDOWN, VK_F10, {9}, 1},
        {WM_SYSKEYDOWN, VK_MENU, {}, 1},  // Alt alone runs nothing
    };
    for (const Case& c : cases) {
        g_quickKeys.clear();
        ctl->m_bQuickKey = 0;
        view->SendMessage(c.msg, c.vk);
        EXPECT_EQ(g_quickKeys, c.quick) << c.msg << " " << c.vk;
        EXPECT_EQ(ctl->m_bQuickKey, c.quickKeyFlag) << c.msg << " " << c.vk;
    }
}

TEST_F(WindowFixture, RightButtonAsksTheFrameForTheContextMenu) {
    Make(800, 600);
    parent.got.clear();
    view->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(5, 7));
    ASSERT_EQ(parent.Ids(), std::vector<UINT>{WM_TERM_CONTEXTMENU});
    POINT p{5, 7};
    ::ClientToScreen(view->m_hWnd, &p);
    EXPECT_EQ(parent.got[0].lp, static_cast<LPARAM>(p.x) * 65536 + p.y);
}

// ---------------------------------------------------------------------------
// The view host.

struct ViewFixture : WindowFixture {
    CModaraView* host = nullptr;
    void MakeView() {
        // No telephony server here, and none started: TAPI does not start.
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", "0");
        CModaraView::s_pController = ctl.get();
        ASSERT_TRUE(parent.CreateEx(0, NULL, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, NULL, NULL));
        host = new CModaraView;
        ASSERT_TRUE(host->Create(NULL, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 800, 600), &parent, AFX_IDW_PANE_FIRST));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        if (host && host->m_hWnd) host->DestroyWindow();  // deletes itself
        CModaraView::s_pController = &g_Controller;
        SetEnvironmentVariable("NTX_TAPI_AUTOSTART", NULL);
        WindowFixture::TearDown();
    }
};

TEST_F(ViewFixture, HostsTheTerminalAndRelaysKeysClearAndCursor) {
    MakeView();
    ASSERT_NE(host->m_pTermWnd, nullptr);
    ASSERT_NE(host->m_pDriver, nullptr);
    EXPECT_TRUE(::IsWindow(host->m_pTermWnd->m_hWnd));
    EXPECT_EQ(::GetParent(host->m_pTermWnd->m_hWnd), host->m_hWnd);
    int mode = 0;
    CSize total, page, line;
    host->GetDeviceScrollSizes(mode, total, page, line);
    EXPECT_EQ(total, host->m_pTermWnd->m_rcWindow.Size()) << "the terminal told its size";
    EXPECT_EQ(line, CSize(8, 16));

    // A terminal over the virtual link: typed keys reach the peer.
    ctl->m_pTerminal = new CTtyTerminal(host->m_pDriver, link);
    ctl->m_bPortOpen = 1;
    PeerReceive();
    host->m_pTermWnd->SendMessage(WM_CHAR, 'k');
    afx::test::PumpUntilIdle();
    EXPECT_EQ(PeerReceive(), "k");

    host->m_pDriver->PutChar('x');
    host->SendMessage(WM_VIEW_SETCURSOR, 3, 4);
    EXPECT_EQ(host->m_pTermWnd->m_nCursorRow, 3);
    EXPECT_EQ(host->m_pTermWnd->m_nCursorCol, 4);
    host->SendMessage(WM_VIEW_CLEAR);
    EXPECT_EQ(host->m_pTermWnd->m_szText[host->m_pTermWnd->ScreenBase()][0], ' ');
    EXPECT_EQ(host->m_pTermWnd->m_nCursorRow, 0);
}

TEST_F(ViewFixture, DrawsASunkenBorderRoundTheTerminal) {
    MakeView();
    host->Invalidate();
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(host->m_hWnd);
    ASSERT_FALSE(img.isNull());
    CRect rc = host->m_pTermWnd->m_rcWindow;
    int y = rc.top + 10, x = rc.left + 10;
    const QColor black(0, 0, 0), white(255, 255, 255), dark(128, 128, 128), light(192, 192, 192);
    // Innermost line first: top and left in the first colour, right and
    // bottom in the second.
    EXPECT_EQ(img.pixelColor(rc.left - 1, y), black);
    EXPECT_EQ(img.pixelColor(rc.left - 2, y), dark);
    EXPECT_EQ(img.pixelColor(rc.left - 3, y), light);
    EXPECT_EQ(img.pixelColor(rc.left - 4, y), white);
    EXPECT_EQ(img.pixelColor(rc.right, y), white);
    EXPECT_EQ(img.pixelColor(rc.right + 3, y), black);
    EXPECT_EQ(img.pixelColor(x, rc.top - 1), black);
    EXPECT_EQ(img.pixelColor(x, rc.bottom + 1), light);
}

TEST_F(ViewFixture, ASmallViewShowsBothScrollBarsAndScrollsOverTheTerminal) {
    MakeView();
    host->MoveWindow(0, 0, 300, 200);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(host->m_nScrollBars, 0);
    EXPECT_TRUE(host->GetStyle() & WS_HSCROLL);
    EXPECT_TRUE(host->GetStyle() & WS_VSCROLL);
    EXPECT_EQ(host->m_pTermWnd->m_rcWindow.TopLeft(), CPoint(0, 0));
    host->SendMessage(WM_VSCROLL, SB_LINEDOWN);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(host->GetScrollPosition(), CPoint(0, 16)) << "a line is a terminal row";
}

TEST_F(ViewFixture, FirstOpenWithoutTapiTriesTheComPortAndSaysWhenItCannot) {
    MakeView();
    ctl->m_nComPort = 30;  // no such port here
    ctl->m_pScreenDriver = host->m_pDriver;
    afx::test::AnswerBoxes(IDOK);
    host->FirstOpen();
    EXPECT_FALSE(ctl->m_bTapiMode);
    EXPECT_EQ(ctl->m_bOpenFailed, 1);
    EXPECT_FALSE(ctl->m_bPortOpen);
    EXPECT_FALSE(ctl->m_bReaderRunning);
    ASSERT_FALSE(afx::test::Boxes().empty());
    EXPECT_NE(afx::test::Boxes().back().text.Find("31"), -1) << (LPCSTR)afx::test::Boxes().back().text;
}

// COM<n> on a pty whose master answers every command line with "OK" (the
// modem's initialisation) and keeps what else arrives.
struct ModemPty {
    int master = -1, slave = -1;
    int com = 0;
    std::atomic<bool> stop{false};
    std::thread answerer;
    std::mutex mu;
    std::string received;

    bool Open(int comNumber) {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        com = comNumber;
        answerer = std::thread([this] {
            while (!stop) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                std::lock_guard<std::mutex> g(mu);
                for (ssize_t i = 0; i < n; ++i)
                    if (buf[i] == '\r' && write(master, "OK\r\n", 4) != 4) break;
                received.append(buf, static_cast<size_t>(n));
            }
        });
        return NtxCommSetDevicePath(comNumber, name);
    }
    void Send(const std::string& s) {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    ~ModemPty() {
        stop = true;
        if (answerer.joinable()) answerer.join();
        if (com) NtxCommSetDevicePath(com, nullptr);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// Pumps the window layer until `pred` holds (or 10 s of real time pass).
bool PumpUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end) {
        afx::test::PumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

TEST_F(ViewFixture, FirstOpenOnTheComPortStartsTheReaderAndClosingStopsIt) {
    ModemPty pty;
    ASSERT_TRUE(pty.Open(2));
    MakeView();
    ctl->m_nComPort = 1;  // COM2
    ctl->m_pScreenDriver = host->m_pDriver;
    afx::test::AnswerBoxes(IDOK);  // no telephony here: TAPI says so and does not start
    host->FirstOpen();
    ASSERT_TRUE(ctl->m_bPortOpen);
    EXPECT_FALSE(ctl->m_bTapiMode);
    EXPECT_TRUE(ctl->m_bReaderRunning);
    termios t{};
    tcgetattr(pty.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // What the host sends reaches the terminal window through the reader.
    pty.Send("hello from the host");
    CTermView* term = host->m_pTermWnd;
    auto screen = [&] {
        CLinkLock lock(*ctl);
        std::string all;
        for (int r = term->ScreenBase(); r < TERM_BUFFER_ROWS; ++r) all += std::string(term->m_szText[r], 80) + "|";
        return all;
    };
    EXPECT_TRUE(PumpUntil([&] { return screen().find("hello from the host") != std::string::npos; })) << screen();

    host->DestroyWindow();
    host = nullptr;
    EXPECT_FALSE(ctl->m_bReaderRunning);
    EXPECT_FALSE(ctl->m_bPortOpen);
    EXPECT_EQ(ctl->m_pScreenDriver, nullptr) << "the driver went with the view";
}

}  // namespace
