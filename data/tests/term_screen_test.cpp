// The terminal window's buffers and the screen driver over them: bytes fed
// through real terminal emulations (ANSI, VT100) over a virtual link, the
// driver's own operations, the "NO CARRIER" watch, history and capture.
#include "TermScreenDriver.h"
#include "TermView.h"

#include "fixture.h"
#include "vt100.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Kept as a separate string and joined with +. Written in one literal, "\x1bD" would be read as a
// single longer hex escape, because D is a hex digit.
const std::string ESC = "\x1b";

// A controller of its own, a terminal window without a window (buffers
// only) and the driver on it.
struct ScreenFixture : VirtualLinkTest {
    std::unique_ptr<CConnectionController> ctl;
    std::unique_ptr<CTermView> view;
    std::unique_ptr<CTermScreenDriver> driver;

    void SetUp() override {
        VirtualLinkTest::SetUp();
        ctl = std::make_unique<CConnectionController>();
        ctl->m_nRows = 25;
        ctl->m_nColumns = 80;
        Make();
    }
    // Builds the view and driver again from the controller's current settings; tests call it after
    // changing the size or font. The old driver goes first because it points at the old view.
    void Make() {
        driver.reset();
        view = std::make_unique<CTermView>(*ctl);
        driver = std::make_unique<CTermScreenDriver>(*ctl);
        driver->m_pTermView = view.get();
    }
    void TearDown() override {
        driver.reset();
        view.reset();
        ctl.reset();
        VirtualLinkTest::TearDown();
    }
    // Screen row r (0-based), trailing blanks dropped.
    std::string Row(int r) const { return BufferRow(view->ScreenBase() + r); }
    // Takes an absolute buffer row, so tests can also read the history above the live screen. For
    // a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string is erased.
    std::string BufferRow(int row) const {
        std::string s(view->m_szText[row], TERM_BUFFER_COLUMNS);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // Writes to the view without the driver, so capture and the driver's origin play no part.
    void Text(const std::string& s) {
        for (char c : s) view->PutChar(static_cast<unsigned char>(c));
    }
};

// The same with a terminal emulation reading from the link.
template <class T>
struct TermFixture : ScreenFixture {
    std::unique_ptr<T> term;
    void SetUp() override {
        ScreenFixture::SetUp();
        // The emulation is built on the driver and the link from the base fixture, so it is made
        // after them and released before them.
        term = std::make_unique<T>(driver.get(), link, 255);
        // Takes whatever is already waiting at the far end off the link.
        PeerReceive();
    }
    void TearDown() override {
        term.reset();
        ScreenFixture::TearDown();
    }
    void Feed(const std::string& bytes) {
        // Sends from the far end, then lets the emulation read until its receive count is zero, so
        // the screen can be checked as soon as Feed returns.
        PeerSend(bytes);
        while (term->GetRxCount() > 0) term->ReadChar(0);
    }
};
using Vt100Screen = TermFixture<CVt100Terminal>;
using AnsiScreen = TermFixture<CAnsiTerminal>;

// ---------------------------------------------------------------------------
// Driver coordinates and cursor moves.

TEST_F(ScreenFixture, OriginIsAddedBySetCursorAndGetCursor) {
    // With the origin at 1,1 the driver counts from one as escape sequences do, while the view
    // counts from zero: address 10,20 is cell 9,19.
    driver->SetOrigin(1, 1);
    driver->SetCursor(1, 1);
    EXPECT_EQ(view->m_nCursorRow, 0);
    EXPECT_EQ(view->m_nCursorCol, 0);
    int r = 0, c = 0;
    driver->GetCursor(&r, &c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 1);
    driver->SetCursor(10, 20);
    EXPECT_EQ(view->m_nCursorRow, 9);
    EXPECT_EQ(view->m_nCursorCol, 19);
}

TEST_F(ScreenFixture, CursorMovesWrapRoundTheScreen) {
    // Each row is a start, a move with its count, and the expected place; the origin stays at zero
    // here. The huge count leaves a remainder of 3 when divided by 80 columns, so the cursor goes
    // from column 10 to 7.
    struct Case {
        int row, col;
        void (CTermScreenDriver::*move)(int);
        int n, wantRow, wantCol;
    } cases[] = {
        {0, 5, &CTermScreenDriver::CursorUp, 1, 24, 5},
        {24, 5, &CTermScreenDriver::CursorDown, 1, 0, 5},
        {3, 79, &CTermScreenDriver::CursorRight, 1, 3, 0},
        {3, 0, &CTermScreenDriver::CursorLeft, 1, 3, 79},
        {3, 10, &CTermScreenDriver::CursorRight, 5, 3, 15},
        {3, 10, &CTermScreenDriver::CursorUp, 25, 3, 10},            // a whole lap
        {3, 10, &CTermScreenDriver::CursorLeft, 2000000003, 3, 7},  // counts from the line are huge
    };
    for (const Case& c : cases) {
        driver->SetCursor(c.row, c.col);
        (driver.get()->*c.move)(c.n);
        int r = 0, col = 0;
        driver->GetCursor(&r, &col);
        EXPECT_EQ(r, c.wantRow) << c.row << "," << c.col << " by " << c.n;
        EXPECT_EQ(col, c.wantCol) << c.row << "," << c.col << " by " << c.n;
        EXPECT_EQ(view->m_nCursorRow, c.wantRow);
    }
}

TEST_F(ScreenFixture, AddressesOutsideTheScreenStayOnIt) {
    driver->SetOrigin(1, 1);
    // Each coordinate is bounded separately: row 100000 becomes 24 and column -5 becomes 0.
    driver->SetCursor(100000, -5);
    EXPECT_EQ(view->m_nCursorRow, 24);
    EXPECT_EQ(view->m_nCursorCol, 0);
    // These calls have no expected result beyond staying inside the buffers and leaving the last
    // row blank.
    view->ClearToEndOfLine(5000, 5000);
    view->DeleteChar(-1, 1000);
    view->InsertChar(99, -99, 'x');
    view->ScrollUp(1 << 30);
    view->ScrollDown(-7);
    EXPECT_EQ(Row(24), "");
}

TEST_F(ScreenFixture, ColoursBecomeTheAttributeOfWrittenCells) {
    driver->SetColors(12, 1);
    driver->PutChar('A');
    int f = 0, b = 0;
    driver->GetColors(&f, &b);
    EXPECT_EQ(f, 12);
    EXPECT_EQ(b, 1);
    // The attribute is foreground plus 16 times background, here 28. The cell after it keeps the
    // blank attribute, so setting colours alone paints nothing.
    EXPECT_EQ(view->m_byAttr[view->ScreenBase()][0], 12 + 16 * 1);
    EXPECT_EQ(view->m_byAttr[view->ScreenBase()][1], view->m_chBlankAttr);
}

// ---------------------------------------------------------------------------
// Editing operations of the driver.

TEST_F(ScreenFixture, ClearToStartOfLineBlanksThroughTheCursorColumn) {
    Text("abcdefghij");
    // The cursor's own column is included: columns 0 to 5 make six blanks, and "ghij" remains.
    driver->SetCursor(0, 5);
    driver->ClearToStartOfLine();
    EXPECT_EQ(Row(0), "      ghij");
    EXPECT_EQ(view->m_nCursorCol, 5);
}

TEST_F(ScreenFixture, ClearToStartOfScreenBlanksRowsAboveAndTheLineStart) {
    Text("one\r\ntwo\r\nthree");
    // Rows 0 and 1 are cleared whole and row 2 through column 2, which leaves the last two letters
    // of "three".
    driver->SetCursor(2, 2);
    driver->ClearToStartOfScreen();
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Row(2), "   ee");
}

TEST_F(ScreenFixture, InsertLineMovesWholeBufferRows) {
    int base = view->ScreenBase();
    // Text beyond the 80 screen columns, as a wider screen left it.
    std::memcpy(&view->m_szText[base + 3][100], "wide", 4);
    std::memcpy(&view->m_szText[base + 3][0], "row3", 4);
    std::memcpy(&view->m_szText[base + 24][0], "last", 4);
    // The column plays no part: the row is inserted whole although the cursor is at column 7.
    driver->SetCursor(3, 7);
    driver->InsertLine();
    EXPECT_EQ(std::string(view->m_szText[base + 3], 80), std::string(80, ' ')) << "blank over the screen's columns";
    EXPECT_EQ(BufferRow(base + 4).substr(0, 4), "row3");
    // The text at column 100 moved down with its row, so the move covers the buffer's full width
    // and not just the visible 80 columns.
    EXPECT_EQ(BufferRow(base + 4).substr(100), "wide");
    EXPECT_EQ(Row(24), "") << "the last live row is lost";
}

TEST_F(ScreenFixture, DeleteLineMovesTheRowsBelowUp) {
    Text("a\r\nb\r\nc");
    driver->SetCursor(1, 0);
    // "c" moves from row 2 to row 1, and a blank row comes in at the bottom.
    driver->DeleteLine();
    EXPECT_EQ(Row(0), "a");
    EXPECT_EQ(Row(1), "c");
    EXPECT_EQ(Row(24), "");
}

TEST_F(ScreenFixture, InsertAndDeleteCharacterShiftTheRestOfTheRow) {
    Text("abcdef");
    driver->SetCursor(0, 2);
    driver->InsertChar();
    EXPECT_EQ(Row(0), "ab cdef");
    // The first deletion removes the blank just inserted; the second removes "c" from the original
    // text.
    driver->DeleteChar();
    driver->DeleteChar();
    EXPECT_EQ(Row(0), "abdef");
}

TEST_F(ScreenFixture, PutStringWithCaptureWritesTheTextAndALineFeed) {
    std::string path = std::string(getenv("NTX_USER_ROOT") ? getenv("NTX_USER_ROOT") : "/tmp") + "/cap.txt";
    // Opening the file does not start the capture; the m_bCapture flag decides whether a character
    // is written.
    ASSERT_TRUE(ctl->OpenCapture(path.c_str()));
    ctl->m_bCapture = 1;
    driver->PutString("Hello there");
    driver->PutChar('x');
    ctl->m_bCapture = 0;
    driver->PutChar('y');  // capture off: not written
    // Closed before reading, so that buffered output is in the file.
    ctl->CloseCapture();
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The binary read shows the line end as it was written: a single line feed after the string,
    // while on the screen the next character starts at column 0 of the next row.
    EXPECT_EQ(s.str(), "Hello there\nx");
    EXPECT_EQ(Row(0), "Hello there");
    EXPECT_EQ(Row(1), "xy");
}

// ---------------------------------------------------------------------------
// The window's buffers.

TEST_F(ScreenFixture, LiveScreenIsTheLastBufferRows) {
    // 2000 buffer rows less 25 live ones put the screen at row 1975. The window shows one more
    // row, the history row at 1974, which is why it is 26 rows high.
    EXPECT_EQ(view->ScreenBase(), 1975);
    EXPECT_EQ(view->m_nFirstRow, 1974);
    EXPECT_EQ(view->m_nHistoryTop, 1974);
    EXPECT_EQ(view->m_rcWindow.Height(), 26 * view->m_nCharHeight);
    EXPECT_EQ(view->m_rcWindow.Width(), 80 * view->m_nCharWidth);
}

TEST_F(ScreenFixture, WritingPastTheLastColumnWrapsAndTheLastRowScrolls) {
    Text(std::string(80, 'a') + "b");
    EXPECT_EQ(Row(0), std::string(80, 'a'));
    EXPECT_EQ(Row(1), "b");
    EXPECT_EQ(view->m_nCursorRow, 1);
    EXPECT_EQ(view->m_nCursorCol, 1);

    // Moves to the last row so that the next line feed has to scroll instead of moving the cursor
    // down.
    view->SetCursor(24, 0);
    Text("bottom\n");
    EXPECT_EQ(view->m_nCursorRow, 24);
    EXPECT_EQ(Row(23), "bottom");
    EXPECT_EQ(BufferRow(view->ScreenBase() - 1), std::string(80, 'a')) << "the top row went into the history";
    // The history grows upward: each line that scrolls off lowers m_nHistoryTop by one, here from
    // 1974.
    EXPECT_EQ(view->m_nHistoryTop, 1973);
}

TEST_F(ScreenFixture, BackspaceAtColumnZeroDeletesTheFirstCharacter) {
    Text("xyz\r\b");
    // With nothing to the left, backspace takes out the character under the cursor and the rest of
    // the row moves left. Elsewhere it erases the one before the cursor, so two of them turn
    // "12345" into "123".
    EXPECT_EQ(Row(0), "yz");
    EXPECT_EQ(view->m_nCursorCol, 0);
    Text("\r\n12345\b\b");
    EXPECT_EQ(Row(1), "123");
    EXPECT_EQ(view->m_nCursorCol, 3);
}

TEST_F(ScreenFixture, PutTextBackspaceOnlyMovesLeft) {
    // After "abc" the cursor is at column 3; two steps back put X on column 1, over the "b", and
    // leave "c" untouched.
    view->PutText("abc\b\bX");
    EXPECT_EQ(Row(0), "aXc");
    EXPECT_EQ(view->m_nCursorCol, 2);
}

TEST_F(ScreenFixture, ClearToEndOfLineFromTheLastColumnBlanksThatCell) {
    Text(std::string(79, '-') + "!");
    // Set explicitly, because after 80 characters the cursor is no longer reliably on the last
    // cell of this row.
    view->SetCursor(0, 79);
    driver->ClearToEndOfLine();
    EXPECT_EQ(Row(0), std::string(79, '-'));
}

TEST_F(ScreenFixture, ReceivedTextLightsTheReceiveLamp) {
    ctl->m_nLamp[LAMP_RXQUEUE] = LAMP_DARK;
    driver->PutChar('a');
    EXPECT_EQ(ctl->m_nLamp[LAMP_RXQUEUE], LAMP_LIT);
}

TEST_F(ScreenFixture, NoCarrierAtALineStartAsksForTheHangUp) {
    // The watch fires on the last letter, without needing the line end after it, as the second and
    // third rows show. In host mode it sets the two carrier flags and not the hang-up request.
    struct Case {
        const char* text;
        bool host;
        bool hangUp, carrierLost;
    } cases[] = {
        {"\r\nNO CARRIER\r", false, true, false},
        {"\r\n\n\nNO CARRIER", false, true, false},  // line feeds between do not disturb
        {"\rNO CARRIER", false, true, false},
        {"\r\nxNO CARRIER\r", false, false, false},  // not at the start of the line
        {"\r\nNO CARRIEX\r", false, false, false},  // the last place differs
        {"NO CARRIER\r", false, false, false},      // no line start seen
        {"\r\nNO CARRIER\r", true, false, true},    // host mode: the script notices
    };
    for (const Case& c : cases) {
        Make();
        // The request and the carrier flags live in the controller, which outlives Make, so they
        // are cleared for each case.
        ctl->m_bHangUpRequest = 0;
        ctl->m_bCarrierLost1 = ctl->m_bCarrierLost2 = 0;
        ctl->m_bHostMode = c.host;
        Text(c.text);
        EXPECT_EQ(ctl->m_bHangUpRequest != 0, c.hangUp) << c.text;
        EXPECT_EQ(ctl->m_bCarrierLost1 != 0 && ctl->m_bCarrierLost2 != 0, c.carrierLost) << c.text;
        // The watch's progress is kept in the controller as well; a half-finished match would
        // otherwise run on into the next case.
        ctl->m_bLineStart = ctl->m_bCollecting = 0;
    }
}

TEST_F(ScreenFixture, RebuildShowsTheNewLiveScreenAndItsHistoryRow) {
    ctl->m_nRows = 48;
    Make();
    // One row above the live screen, 1951 for 48 rows.
    EXPECT_EQ(view->m_nFirstRow, 2000 - 48 - 1);
    Text("kept");
    ctl->m_nRows = 25;
    ctl->m_chForeground = 14;
    ctl->m_chBackground = 4;
    // The settings changed above have no effect on the existing view until this call, which takes
    // over size and colours.
    view->Rebuild();
    EXPECT_EQ(view->m_nScreenRows, 25);
    EXPECT_EQ(view->m_nFirstRow, 1974);
    EXPECT_EQ(view->m_chBlankAttr, 14 + 16 * 4);
    EXPECT_EQ(view->m_byAttr[0][0], 14 + 16 * 4) << "every attribute becomes the blank one";
    // "kept" stays at buffer row 1952. With 25 live rows the screen starts at 1975, so the text
    // now lies in the history.
    EXPECT_EQ(BufferRow(2000 - 48), "kept") << "the characters stay";
}

TEST_F(ScreenFixture, SettingsOutsideTheBuffersAreBounded) {
    ctl->m_nRows = 5000;
    ctl->m_nColumns = 1000;
    ctl->m_lfFont.lfHeight = 0;
    ctl->m_lfFont.lfWidth = 0;
    Make();
    // One row less than the buffer holds leaves room for the history row above the live screen, so
    // the first shown row cannot become negative.
    EXPECT_EQ(view->m_nScreenRows, TERM_BUFFER_ROWS - 1);
    EXPECT_EQ(view->m_nScreenCols, TERM_BUFFER_COLUMNS);
    // A font size of zero must still give a usable cell, since the window's size is computed from
    // it.
    EXPECT_GT(view->m_nCharWidth, 0);
    EXPECT_GT(view->m_nCharHeight, 0);
    EXPECT_GE(view->m_nFirstRow, 0);
    // Exercises wrapping, a far-off cursor and line feeds at these limits; the point is that the
    // writes stay inside the buffers.
    Text(std::string(200, 'z'));
    view->SetCursor(1 << 20, 1 << 20);
    Text("\n\n");
}

// ---------------------------------------------------------------------------
// Through the emulations.

TEST_F(Vt100Screen, ReverseIndexOnTheFirstRowPushesTheScreenDown) {
    // ESC [1;1H puts the cursor on the first row, where ESC M cannot move up and inserts a blank
    // row at the top instead.
    Feed("top\r\nsecond" + ESC + "[1;1H" + ESC + "M");
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(Row(1), "top");
    EXPECT_EQ(Row(2), "second");
    EXPECT_EQ(view->m_nCursorRow, 0);
    EXPECT_EQ(view->m_nHistoryTop, 1974) << "the history is unchanged";
}

TEST_F(Vt100Screen, IndexOnTheLastRowScrollsLikeALineFeed) {
    // Escape addresses count from one, so 25;3 is row 24, column 2. ESC D scrolls there and keeps
    // the column, and "first" goes from the top row into the history.
    Feed("first" + ESC + "[25;3H" + ESC + "D");
    EXPECT_EQ(view->m_nCursorRow, 24);
    EXPECT_EQ(view->m_nCursorCol, 2);
    EXPECT_EQ(BufferRow(view->ScreenBase() - 1), "first");
    EXPECT_EQ(view->m_nHistoryTop, 1973);
    // Away from the last row ESC D just moves down: address 5 is row 4, and the cursor ends on row
    // 5.
    Feed(ESC + "[5;1H" + ESC + "D");
    EXPECT_EQ(view->m_nCursorRow, 5);
}

TEST_F(AnsiScreen, CursorAddressesAndRegionsFromTheLineStayInBounds) {
    // Mixes addresses beyond the screen and of zero, a scroll region whose top lies below its
    // bottom, and edit counts far larger than the screen. The exact final place is left open; it
    // has to be on the screen.
    Feed(ESC + "[999;999H" + "x" + ESC + "[0;0H" + ESC + "[2J" + ESC + "[99999;1r" + ESC + "[9999P" + ESC + "[9999@" +
         ESC + "[9999M" + ESC + "[9999L" + ESC + "[31;44mred");
    int r = 0, c = 0;
    driver->GetCursor(&r, &c);
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 25);
    EXPECT_GE(c, 1);
    EXPECT_LE(c, 80);
    // The driver reports rows from one and the view from zero, so the two must differ by exactly
    // one.
    EXPECT_EQ(view->m_nCursorRow, r - 1);
}

TEST_F(AnsiScreen, ColouredTextReachesTheAttributes) {
    Feed(ESC + "[2J" + ESC + "[1;1H" + ESC + "[31;44mR");
    int base = view->ScreenBase();
    EXPECT_EQ(view->m_szText[base][0], 'R');
    unsigned char a = view->m_byAttr[base][0];
    EXPECT_NE(a, view->m_chBlankAttr);
    int f = 0, b = 0;
    driver->GetColors(&f, &b);
    // Compares with the colours the driver reports and not with fixed numbers, so the test does
    // not depend on how the emulation maps 31 and 44.
    EXPECT_EQ(a, f + 16 * b);
}

}  // namespace
