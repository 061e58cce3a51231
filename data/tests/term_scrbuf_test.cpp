// The Screen Buffer View: the text it shows of the terminal's buffers, the
// clipboard it fills, refreshing, and sending the clipboard to the host.
#include "ScrBuf.h"
#include "TermScreenDriver.h"
#include "TermView.h"

#include "fixture.h"

#include <afxtest.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A count of zero gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Returns an empty string when the clipboard cannot be opened or holds no text, so a caller cannot
// tell these cases from an empty text.
std::string ClipboardText() {
    std::string s;
    if (!::OpenClipboard(NULL)) return s;
    if (HANDLE mem = ::GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(::GlobalLock(mem))) {
            // The block may be larger than the text, so the length stops at the first NUL, and
            // never goes past the block if there is none.
            s.assign(p, strnlen(p, ::GlobalSize(mem)));
            ::GlobalUnlock(mem);
        }
    }
    ::CloseClipboard();
    return s;
}

// A null pointer leaves the clipboard emptied, with no text format in it at all.
void SetClipboardText(const char* text) {
    ASSERT_TRUE(::OpenClipboard(NULL));
    ::EmptyClipboard();
    if (text) {
        size_t n = std::strlen(text) + 1;
        // SetClipboardData needs movable memory and takes ownership of the block when it succeeds,
        // so it is not freed here.
        HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, n);
        std::memcpy(::GlobalLock(mem), text, n);
        ::GlobalUnlock(mem);
        ::SetClipboardData(CF_TEXT, mem);
    }
    ::CloseClipboard();
}

struct ScrBufFixture : VirtualLinkTest {
    std::unique_ptr<CConnectionController> ctl;
    std::unique_ptr<CTermView> term;
    std::unique_ptr<CTermScreenDriver> driver;
    // Opened with a pointer to the terminal view, so TearDown destroys this window before it
    // releases term.
    CScrBufWnd wnd;

    void SetUp() override {
        VirtualLinkTest::SetUp();
        afx::test::Init();
        afx::test::Reset();
        ctl = std::make_unique<CConnectionController>();
        // The size is set before the view is made from the controller.
        ctl->m_nRows = 25;
        ctl->m_nColumns = 80;
        term = std::make_unique<CTermView>(*ctl);
        driver = std::make_unique<CTermScreenDriver>(*ctl);
        driver->m_pTermView = term.get();
    }
    void TearDown() override {
        if (wnd.m_hWnd) wnd.DestroyWindow();
        // The paste test stores a raw pointer here. The terminal was built on the driver and the
        // link, so it is deleted before either goes away; without a terminal, deleting null does
        // nothing.
        delete ctl->m_pTerminal;
        ctl->m_pTerminal = nullptr;
        ctl->m_bPortOpen = 0;
        driver.reset();
        term.reset();
        ctl.reset();
        VirtualLinkTest::TearDown();
    }
    // Feeds the view directly, with no emulation between, so control characters are handled by
    // PutChar itself.
    void Text(const std::string& s) {
        for (char c : s) term->PutChar(static_cast<unsigned char>(c));
    }
    std::string Shown() {
        CString s;
        wnd.m_pEditView->GetWindowText(s);
        return std::string(s);
    }
};

TEST_F(ScrBufFixture, AfterStartUpTheLiveRowsAndTheHistoryRowAreEmptyLines) {
    // 26 is the 25 live rows plus one history row; an empty row contributes just its line end.
    EXPECT_EQ(std::string(CScrBufWnd::BufferText(*term)), Repeat("\r\n", 26));
    // Puts foreign text on the clipboard first, so the check below fails if opening the window
    // leaves it alone.
    SetClipboardText("something else");
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(ClipboardText(), Repeat("\r\n", 26)) << "the clipboard's content is replaced";
    CString title;
    wnd.GetWindowText(title);
    EXPECT_EQ(std::string(title), "Parlix - Screen Buffer View");
}

TEST_F(ScrBufFixture, ScrolledLinesComeFirstThenTheLiveScreen) {
    for (int i = 0; i < 100; ++i) Text("line " + std::to_string(i) + "\r\n");
    Text("now");
    std::string text(CScrBufWnd::BufferText(*term));
    std::string expect;
    // The first 76 lines went into the history below the (empty) history
    // row they started from; the live screen holds the last 24 and "now".
    expect += "\r\n";
    // 100 lines and "now" need 101 rows. With 25 live rows, 76 have scrolled off, and the text
    // must join both parts without a gap or a repeated row.
    for (int i = 0; i < 100; ++i) expect += "line " + std::to_string(i) + "\r\n";
    expect += "now\r\n";
    EXPECT_EQ(text, expect);
}

TEST_F(ScrBufFixture, ALineOf132CharactersShowsItsFirst131) {
    ctl->m_nColumns = 132;
    term = std::make_unique<CTermView>(*ctl);
    std::string full;
    for (int i = 0; i < 132; ++i) full += static_cast<char>('a' + i % 26);
    // Written straight into the buffer, so no wrapping at the last column can move the cursor or
    // scroll.
    std::memcpy(term->m_szText[term->ScreenBase()], full.data(), 132);
    std::string text(CScrBufWnd::BufferText(*term));
    // Position 2 skips the line end of the empty history row; 133 is 131 characters plus the two
    // of the line end.
    EXPECT_EQ(text.substr(2, 133), full.substr(0, 131) + "\r\n");
}

TEST_F(ScrBufFixture, ANulFromTheHostDoesNotCutTheText) {
    // The explicit length of 5 keeps the NUL and what follows it in the string. In the view's text
    // the NUL reads as a blank.
    Text(std::string("ab\0cd", 5) + "\r\nnext line");
    std::string text(CScrBufWnd::BufferText(*term));
    EXPECT_NE(text.find("ab cd\r\nnext line\r\n"), std::string::npos);
    // Two characters for the history row, the two text rows, and 23 empty rows that fill up the 25
    // live ones. A text cut at the NUL would be shorter.
    EXPECT_EQ(text.size(), 2 + std::string("ab cd\r\nnext line\r\n").size() + 23 * 2);
}

TEST_F(ScrBufFixture, RefreshReadsTheBuffersAgainAndTheViewShowsThem) {
    Text("first");
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    afx::test::PumpUntilIdle();
    EXPECT_NE(Shown().find("first"), std::string::npos);
    Text(" second");
    EXPECT_EQ(Shown().find("second"), std::string::npos) << "not refreshed by itself";
    wnd.SendMessage(WM_COMMAND, ID_SCRBUF_REFRESH);
    afx::test::PumpUntilIdle();
    EXPECT_NE(Shown().find("first second"), std::string::npos);
    // In the old text "first" ended its row, so finding it right before a line end would mean that
    // the refresh had added to the text instead of replacing it.
    EXPECT_EQ(Shown().find("first\r\n"), std::string::npos) << "the old text is gone";
    // The terminal's buffers are only read.
    EXPECT_EQ(std::string(term->m_szText[term->ScreenBase()], 12), "first second");
}

TEST_F(ScrBufFixture, PasteToHostSendsTheClipboardTextAndNothingWhenEmpty) {
    // Handed to the controller as a raw pointer; TearDown deletes it.
    ctl->m_pTerminal = new CTtyTerminal(driver.get(), link);
    ctl->m_bPortOpen = 1;
    // Discards what the link already holds, so the comparison at the end sees nothing but the
    // pasted text.
    PeerReceive();
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    afx::test::PumpUntilIdle();
    // Set after Open, because opening the window puts the buffer text on the clipboard and would
    // overwrite it.
    SetClipboardText("dir\r");
    wnd.SendMessage(WM_COMMAND, ID_SCRBUF_PASTE_TO_HOST);
    SetClipboardText(nullptr);
    wnd.SendMessage(WM_COMMAND, ID_SCRBUF_PASTE_TO_HOST);
    EXPECT_EQ(PeerReceive(), "dir\r") << "the text once, nothing for the empty clipboard";
}

TEST_F(ScrBufFixture, ExitDestroysTheWindowAndOpenMakesItAgain) {
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    HWND first = wnd.m_hWnd;
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    EXPECT_EQ(wnd.m_hWnd, first) << "an open window is only activated";
    wnd.SendMessage(WM_COMMAND, ID_SCRBUF_EXIT);
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(first));
    // The handle must be back to NULL, since Open on the same object has to make a new window and
    // not activate the old one.
    EXPECT_EQ(wnd.m_hWnd, (HWND)NULL);
    ASSERT_TRUE(wnd.Open(term.get(), *ctl));
    EXPECT_TRUE(::IsWindow(wnd.m_hWnd));
}

}  // namespace
