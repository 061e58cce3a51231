// The screen-driver base and the TTY, ANSI and VT52 terminals: byte streams
// in, grid contents and colours out; keys in, sequences out.
#include "fixture.h"
#include "grid_driver.h"
#include "terminal.h"

#include <memory>

namespace {

// Runs one terminal type on a 24 by 80 grid over the virtual link. The terminal keeps the address
// of the grid and uses the link, so it is made after the base SetUp and released before the base
// TearDown.
template <class T>
struct TerminalTest : VirtualLinkTest {
    CGridDriver grid{24, 80};
    std::unique_ptr<T> term;
    void SetUp() override {
        VirtualLinkTest::SetUp();
        make();
        // Drains what has been sent so far, so that a test sees only the bytes it caused.
        PeerReceive();
    }
    void TearDown() override {
        term.reset();
        VirtualLinkTest::TearDown();
    }
    // Specialised below for each terminal, because the constructors take different arguments.
    void make();
    // Everything the peer sent, read through the terminal.
    void Feed(const std::string& bytes) {
        PeerSend(bytes);
        while (term->GetRxCount() > 0) term->ReadChar(0);
    }
};

template <>
void TerminalTest<CAnsiTerminal>::make() {
    term = std::make_unique<CAnsiTerminal>(&grid, link, 255);
}
template <>
void TerminalTest<CVt52Terminal>::make() {
    term = std::make_unique<CVt52Terminal>(&grid, link, 255);
}
template <>
void TerminalTest<CTtyTerminal>::make() {
    term = std::make_unique<CTtyTerminal>(&grid, link);
}

using AnsiTest = TerminalTest<CAnsiTerminal>;
using Vt52Test = TerminalTest<CVt52Terminal>;
using TtyTest = TerminalTest<CTtyTerminal>;

// A string object, so that + joins it to literals. It also keeps the hex escape apart from what
// follows: in one literal, an A after \x1b would be read as a third hex digit.
const std::string ESC = "\x1b";

// ---------------------------------------------------------------------------
// Screen driver base.

TEST(ScreenDriver, TabStopsEveryEighthColumn) {
    CGridDriver g(24, 80);
    g.SetOrigin(1, 1);
    g.ResetTabStops();
    struct Case {
        // Stops lie at 1, 9, 17 and so on up to 73. From 10 a tab goes to 17 and a back tab to 9;
        // from 73 or 80 no stop is left to the right, so the cursor stays.
        int from, tab, backTab;
    } cases[] = {{1, 9, 1}, {9, 17, 1}, {10, 17, 9}, {73, 73, 65}, {80, 80, 73}};
    for (const auto& c : cases) {
        g.SetCursor(3, c.from);
        g.Tab();
        EXPECT_EQ(g.CursorColumn(), c.tab) << "tab from " << c.from;
        EXPECT_EQ(g.CursorRow(), 3);
        g.SetCursor(3, c.from);
        g.BackTab();
        EXPECT_EQ(g.CursorColumn(), c.backTab) << "back tab from " << c.from;
    }
    g.SetCursor(1, 5);
    g.SetTabStop();
    g.SetCursor(1, 1);
    g.Tab();
    EXPECT_EQ(g.CursorColumn(), 5);
    // The tab has just put the cursor on 5, so this removes the stop set above and the next tab
    // runs on to 9.
    g.ClearTabStop();
    g.SetCursor(1, 1);
    g.Tab();
    EXPECT_EQ(g.CursorColumn(), 9);
    g.ClearAllTabStops();
    g.SetCursor(1, 1);
    g.Tab();
    EXPECT_EQ(g.CursorColumn(), 1);

    g.ResetTabStops();
    g.SetColumns(132);
    g.SetCursor(1, 121);
    // Column 121 is itself a stop (1 + 15 * 8), so the next is 129, beyond the old width of 80.
    g.Tab();
    EXPECT_EQ(g.CursorColumn(), 129) << "a wider screen gets stops in its new columns";
}

TEST(ScreenDriver, ScrollRegionHomesAndTabsNeedATable) {
    CGridDriver g(24, 80);
    g.SetOrigin(1, 1);
    g.SetCursor(7, 7);
    g.Tab();  // no table yet
    EXPECT_EQ(g.CursorColumn(), 7);
    // Also called without a table; it has nothing to set and just has to return.
    g.SetTabStop();
    // Setting the region moves the cursor from 7,7 to the screen's home, not to the region's top
    // row 5.
    g.SetScrollRegion(5, 20);
    EXPECT_EQ(g.CursorRow(), 1);
    EXPECT_EQ(g.CursorColumn(), 1);
    EXPECT_EQ(g.GetScrollTop(), 5);
    EXPECT_EQ(g.GetScrollBottom(), 20);
    // The 7 counts the characters of "3 lines"; the move to row 2 checked below is not part of it.
    EXPECT_EQ(g.Printf("%d lines", 3), 7);
    EXPECT_EQ(g.Row(1), "3 lines");
    EXPECT_EQ(g.CursorRow(), 2);
}

TEST(ScreenDriver, AMissingOperationEndsTheProgram) {
    // Overrides nothing, so Index falls through to the base class. EXPECT_EXIT runs the block in a
    // child process, which lets the test program outlive the exit.
    struct Partial : CScreenDriver {};
    EXPECT_EXIT(
        {
            Partial p;
            p.Index();
        },
        ::testing::ExitedWithCode(1), "Pure Virtual function called @Scrndrvr,[0-9]+");
}

// ---------------------------------------------------------------------------
// ANSI.

struct Cursor {
    int row, column;
};

TEST_F(AnsiTest, CursorAndEditingSequences) {
    struct Case {
        const char* what;
        std::string setup;  // drawn first, from the home position
        std::string input;
        Cursor cursor;
        // Counted from 1. It is 0 where text is null, and then only the cursor is checked.
        int row;
        // The row without its trailing blanks. Clearing to the start of the line includes the
        // cursor's cell: "abcdef" with the cursor on column 3 becomes three blanks and "def".
        const char* text;
    } cases[] = {
        {"absolute", "", ESC + "[5;10H", {5, 10}, 0, nullptr},
        {"home", "abc", ESC + "[H", {1, 1}, 0, nullptr},
        {"f like H", "", ESC + "[3;4f", {3, 4}, 0, nullptr},
        {"row only", "", ESC + "[7H", {7, 1}, 0, nullptr},
        {"outside the screen is clamped", "", ESC + "[99;200H", {24, 80}, 0, nullptr},
        {"up", ESC + "[10;10H", ESC + "[3A", {7, 10}, 0, nullptr},
        {"up without count", ESC + "[10;10H", ESC + "[A", {9, 10}, 0, nullptr},
        {"ESC A like ESC [ A", ESC + "[10;10H", ESC + "A", {9, 10}, 0, nullptr},
        {"down", ESC + "[10;10H", ESC + "[2B", {12, 10}, 0, nullptr},
        {"right", ESC + "[10;10H", ESC + "[5C", {10, 15}, 0, nullptr},
        {"left", ESC + "[10;10H", ESC + "[D", {10, 9}, 0, nullptr},
        {"next lines", ESC + "[2;4H", ESC + "[3E", {5, 4}, 0, nullptr},
        {"previous line", ESC + "[5;4H", ESC + "[F", {4, 4}, 0, nullptr},
        {"clear to end of line", "abcdef" + ESC + "[1;3H", ESC + "[K", {1, 3}, 1, "ab"},
        {"clear to start of line", "abcdef" + ESC + "[1;3H", ESC + "[1K", {1, 3}, 1, "   def"},
        {"clear line", "abcdef" + ESC + "[1;3H", ESC + "[2K", {1, 3}, 1, ""},
        {"clear to end of screen", "ab\r\ncd" + ESC + "[1;2H", ESC + "[J", {1, 2}, 2, ""},
        {"clear to start of screen", "ab\r\ncd" + ESC + "[2;1H", ESC + "[1J", {2, 1}, 1, ""},
        {"clear screen", "ab\r\ncd", ESC + "[2J", {1, 1}, 2, ""},
        {"U clears", "ab", ESC + "[U", {1, 1}, 1, ""},
        {"form feed clears", "ab", "\f", {1, 1}, 1, ""},
        {"insert char", "abc" + ESC + "[1;2H", ESC + "[@", {1, 2}, 1, "a bc"},
        {"delete char", "abc" + ESC + "[1;2H", ESC + "[P", {1, 2}, 1, "ac"},
        {"insert line", "ab\r\ncd" + ESC + "[1;1H", ESC + "[L", {1, 1}, 2, "ab"},
        {"delete line", "ab\r\ncd" + ESC + "[1;1H", ESC + "[M", {1, 1}, 1, "cd"},
        {"save and restore", ESC + "[4;6H" + ESC + "[s" + ESC + "[H", ESC + "[u", {4, 6}, 0, nullptr},
        {"text after a sequence", "", ESC + "[2;2Hxy", {2, 4}, 2, " xy"},
        {"NUL is dropped", "", std::string("a\0b", 3), {1, 3}, 1, "ab"},
        {"unknown final is ignored", "", ESC + "[5z" + "q", {1, 2}, 1, "q"},
    };
    for (const auto& c : cases) {
        grid.Clear();
        Feed(c.setup);
        Feed(c.input);
        EXPECT_EQ(grid.CursorRow(), c.cursor.row) << c.what;
        EXPECT_EQ(grid.CursorColumn(), c.cursor.column) << c.what;
        if (c.text) {
            EXPECT_EQ(grid.Row(c.row), c.text) << c.what;
        }
    }
}

TEST_F(AnsiTest, ScrollAndBackTabReachTheDriver) {
    Feed(ESC + "[S" + ESC + "[T");
    // The grid logs ESC [ S as S0 and ESC [ T as S1.
    EXPECT_EQ(grid.Calls(), "S0S1");
    grid.ResetTabStops();
    Feed(ESC + "[1;12H" + ESC + "[Z");
    EXPECT_EQ(grid.CursorColumn(), 9);
}

TEST_F(AnsiTest, GraphicRendition) {
    struct Case {
        std::string input;
        // Colours use the PC order, where red is 4 and blue is 1. Bold adds 8 to the foreground,
        // so 1;31;44 gives 12 on 1, and blink adds 8 to the background. In 10;31 the 31 has no
        // effect.
        int fg, bg;
    } cases[] = {
        {ESC + "[1;31;44m", 12, 1}, {ESC + "[0m", 7, 0},     {ESC + "[m", 7, 0},     {ESC + "[32m", 2, 0},
        {ESC + "[4m", 1, 0},        {ESC + "[33;46m", 6, 3}, {ESC + "[7m", 0, 7},    {ESC + "[5m", 7, 8},
        {ESC + "[1;8m", 0, 0},      {ESC + "[10;31m", 7, 0}, {ESC + "[0;35m", 5, 0}, {ESC + "[1m" + ESC + "[2m", 7, 0},
    };
    for (const auto& c : cases) {
        // Attributes last from one sequence to the next, so each case starts from 7 on 0.
        Feed(ESC + "[0m");
        Feed(c.input);
        EXPECT_EQ(grid.Foreground(), c.fg) << c.input.substr(1);
        EXPECT_EQ(grid.Background(), c.bg) << c.input.substr(1);
    }
    Feed(ESC + "[0m" + ESC + "[1;31;44mR");
    EXPECT_EQ(grid.Fg(1, 1), 12);
    EXPECT_EQ(grid.Bg(1, 1), 1);
}

TEST_F(AnsiTest, CursorPositionReport) {
    Feed(ESC + "[3;7H" + ESC + "[6n");
    EXPECT_EQ(PeerReceive(), ESC + "[3;7R");
    // Only the position request is answered; the status request 5n gets no reply.
    Feed(ESC + "[5n");
    EXPECT_EQ(PeerReceive(), "");
}

TEST_F(AnsiTest, AnOverlongSequenceIsDroppedAndTheRestShown) {
    Feed(ESC + std::string(300, '1'));
    // Of the 300 digits 254 are dropped and 46 shown. With the ESC the dropped ones make 255, the
    // size given to the constructor in make.
    EXPECT_EQ(grid.Row(1), std::string(46, '1'));
    Feed(ESC + "[2;1H" + "ok");
    EXPECT_EQ(grid.Row(2), "ok") << "the terminal parses normally again";
}

TEST_F(AnsiTest, ParametersParse) {
    struct Case {
        const char* buffer;
        // The expected return value: 27 for a bare ESC sequence, 91 (the bracket itself) for ESC
        // [, and 73 when a blank breaks off the parameters.
        int kind;
        // A number takes at most four digits: 12345;6 gives 1234, then 0 for the field cut short
        // by the fifth digit, then 6. An empty field is 0 as well.
        std::vector<int> values;
    } cases[] = {
        {"\x1b" "A", 27, {0, 0}},
        {"\x1b[", 91, {0, 0}},
        {"\x1b[12;34", 91, {12, 34}},
        {"\x1b[;5", 91, {0, 5}},
        {"\x1b[12345;6", 91, {1234, 0, 6}},
        {"\x1b[1 ;9", 73, {1, 0}},
        {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12", 91, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.buffer);
        // Ten entries are what the parser fills at most; with twelve parameters the last two are
        // dropped.
        int values[10];
        EXPECT_EQ(term->ParseParameters(buf, values, ';'), c.kind) << c.buffer + 1;
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(values[i], c.values[i]) << c.buffer + 1 << " #" << i;
    }
    Feed(ESC + "[1;2;3;4;5;6;7;8;9;10;11;12H");
    EXPECT_EQ(grid.CursorRow(), 1) << "extra parameters are dropped, the sequence still runs";
    EXPECT_EQ(grid.CursorColumn(), 2);
}

TEST_F(AnsiTest, KeysGoOutAsSequences) {
    struct Case {
        int key;
        // -1 means the key was sent as a sequence. Otherwise the key or its character comes back
        // to the caller and nothing goes on the wire.
        int result;
        std::string wire;
    } cases[] = {
        {KEY_F1, -1, ESC + "[M"},         {KEY_F10, -1, ESC + "[V"},       {KEY_SHIFT_F1, -1, ESC + "[Y"},
        {0x5D00, -1, ESC + "[h"},         {KEY_CTRL_F1 + 0x200, -1, ESC + "[m"}, {0x7100, -1, ESC + "[_"},
        {0x6C00, -1, ESC + "[@"},         {KEY_HOME, -1, ESC + "[H"},      {KEY_PGUP, -1, ESC + "[I"},
        {KEY_PGDN, -1, ESC + "[G"},       {KEY_INS, -1, ESC + "[L"},       {KEY_END, -1, ESC + "[F"},
        {KEY_ENTER, 13, ""},              {KEY_DEL, 127, ""},              {0x1E61, 0x1E61, ""},
        {0x3B61, 0x3B61, ""},
    };
    for (const auto& c : cases) {
        grid.PushKey(c.key);
        EXPECT_EQ(term->HandleKey(), c.result) << std::hex << c.key;
        EXPECT_EQ(PeerReceive(), c.wire) << std::hex << c.key;
    }
}

// ---------------------------------------------------------------------------
// VT52.

TEST_F(Vt52Test, CommandsAndDirectCursorAddressing) {
    struct Case {
        const char* what;
        // Row and column are sent as 32 plus a count from 0: 32 + 4 and 32 + 9 address row 5,
        // column 10. The grid is not cleared between cases, which works because each one sets its
        // position outright.
        std::string input;
        Cursor cursor;
    } cases[] = {
        {"address", ESC + "Y" + char(32 + 4) + char(32 + 9), {5, 10}},
        {"address origin", ESC + "Y  ", {1, 1}},
        {"address clamped", ESC + "Y" + char(32 + 60) + char(126), {24, 80}},
        {"up", ESC + "Y" + char(42) + char(42) + ESC + "A", {10, 11}},
        {"reverse line feed moves up", ESC + "Y" + char(42) + char(42) + ESC + "I", {10, 11}},
        {"down", ESC + "Y" + char(42) + char(42) + ESC + "B", {12, 11}},
        {"right", ESC + "Y" + char(42) + char(42) + ESC + "C", {11, 12}},
        {"left", ESC + "Y" + char(42) + char(42) + ESC + "D", {11, 10}},
        {"home", ESC + "Y" + char(42) + char(42) + ESC + "H", {1, 1}},
        {"an escape abandons an address", ESC + "Y" + char(42) + ESC + "H", {1, 1}},
    };
    for (const auto& c : cases) {
        Feed(c.input);
        EXPECT_EQ(grid.CursorRow(), c.cursor.row) << c.what;
        EXPECT_EQ(grid.CursorColumn(), c.cursor.column) << c.what;
    }
    // The second address is row 1, column 3, so ESC K leaves the "he" of "hello".
    Feed(ESC + "Y" + char(32) + char(32) + "hello" + ESC + "Y" + char(32) + char(34) + ESC + "K");
    EXPECT_EQ(grid.Row(1), "he");
    Feed("abc\r\ndef" + ESC + "H" + ESC + "J");
    EXPECT_EQ(grid.Row(2), "");
    EXPECT_EQ(grid.Row(1), "");
}

TEST_F(Vt52Test, IdentifyIsAnswered) {
    Feed(ESC + "Z");
    EXPECT_EQ(PeerReceive(), ESC + "/Z\n");
    grid.PushKey(KEY_F1);
    EXPECT_EQ(term->HandleKey(), -1);
    // Function keys use the same bracket sequences as on the ANSI terminal.
    EXPECT_EQ(PeerReceive(), ESC + "[M");
}

// ---------------------------------------------------------------------------
// TTY.

TEST_F(TtyTest, EverythingIsShownAsItComes) {
    // The explicit length keeps the NUL in the string. ESC, "[2J", a and NUL then fill columns 1
    // to 6, one cell each.
    Feed(ESC + "[2J" + std::string("a\0", 2));
    EXPECT_EQ(grid.Char(1, 1), 27) << "ESC is a character like any other";
    EXPECT_EQ(grid.Row(1).substr(1, 3), "[2J");
    EXPECT_EQ(grid.Char(1, 6), 0);
    int clears = grid.Clears();
    Feed("\f");
    EXPECT_EQ(grid.Clears(), clears + 1);
    EXPECT_EQ(term->ReadChar(0), COMM_E_NOCHAR);

    grid.PushKey(0x1E61);
    EXPECT_EQ(term->HandleKey(), 0x1E61);
    // Unlike the ANSI terminal, this one also sends the key itself: the low byte of 0x1E61 is
    // 0x61, an a.
    EXPECT_EQ(PeerReceive(), "a");
}

}  // namespace
