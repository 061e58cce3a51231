// The VT100 terminal: byte streams in, grid and modes out; keys out.
#include "fixture.h"
#include "grid_driver.h"
#include "vt100.h"

#include <memory>

namespace {

// Drives a CVt100Terminal from the far end of a virtual link and checks what it does to a
// CGridDriver screen. Feed sends bytes from the peer and pumps the terminal until its receive
// count is zero, so a check sees the finished effect. Key goes the other way: it pushes a key into
// the grid and returns what reached the peer. Cursor, modes, character sets and tab stops live on
// in the terminal and grid between calls, so the steps inside a test depend on their order.
const std::string ESC = "\x1b";

struct Vt100Test : VirtualLinkTest {
    CGridDriver grid{24, 80};
    std::unique_ptr<CVt100Terminal> term;
    void SetUp() override {
        // The base set-up comes first because the terminal is built on its link; TearDown drops
        // the terminal before the base for the same reason.
        VirtualLinkTest::SetUp();
        term = std::make_unique<CVt100Terminal>(&grid, link, 255);
        // Drops whatever is already on the wire, so that a later PeerReceive holds only what the
        // test itself caused.
        PeerReceive();
    }
    void TearDown() override {
        term.reset();
        VirtualLinkTest::TearDown();
    }
    // Loops on the receive count and not on ReadChar's result, because -802 also comes back for a
    // byte that was consumed but shows nothing.
    void Feed(const std::string& bytes) {
        PeerSend(bytes);
        while (term->GetRxCount() > 0) term->ReadChar(0);
    }
    // HandleKey answers the key code it took, whatever goes out on the wire: 0x3E00 comes back as
    // 0x3E00 while the peer gets ESC S.
    std::string Key(int key) {
        grid.PushKey(key);
        EXPECT_EQ(term->HandleKey(), key);
        return PeerReceive();
    }
};

TEST_F(Vt100Test, ResetState) {
    EXPECT_EQ(term->GetState(), CVt100Terminal::GROUND);
    EXPECT_EQ(term->GetColumnsMode(), 80);
    EXPECT_EQ(grid.GetColumns(), 80);
    EXPECT_EQ(grid.CursorRow(), 1);
    EXPECT_EQ(grid.CursorColumn(), 1);
    EXPECT_EQ(grid.Foreground(), 7);
    EXPECT_TRUE(grid.Visible());
    grid.SetCursor(1, 1);
    // A tab from column 1 lands on 9, the first of the default stops eight columns apart.
    grid.Tab();
    EXPECT_EQ(grid.CursorColumn(), 9) << "tab stops were reset";
}

// The less obvious rows: in ESC [5 ESC [Hq the second ESC ends the sequence without starting a new
// one, so "[Hq" is shown and the cursor stands at column 4. Ten 1s bring ten separators, and the
// tenth abandons the sequence, leaving "5H" as text. Vertical tab and form feed keep the column,
// as new-line mode is off.
TEST_F(Vt100Test, CursorAndEraseSequences) {
    struct Case {
        const char* what;
        std::string setup, input;
        int row, column;
        // Row 0 with a null text means that only the cursor and the state are checked. A text is
        // compared without the blanks at the row's end, but those in front count: "   def".
        int checkRow;
        const char* text;
    } cases[] = {
        {"position", "", ESC + "[5;10H", 5, 10, 0, nullptr},
        {"position f", "", ESC + "[3;4f", 3, 4, 0, nullptr},
        {"home", "ab", ESC + "[H", 1, 1, 0, nullptr},
        {"outside the screen is clamped", "", ESC + "[30;200H", 24, 80, 0, nullptr},
        {"a huge number neither overflows nor escapes", "", ESC + "[99999999999999;5H", 24, 5, 0, nullptr},
        {"up", ESC + "[10;10H", ESC + "[3A", 7, 10, 0, nullptr},
        {"down", ESC + "[10;10H", ESC + "[B", 11, 10, 0, nullptr},
        {"right", ESC + "[10;10H", ESC + "[4C", 10, 14, 0, nullptr},
        {"left", ESC + "[10;10H", ESC + "[2D", 10, 8, 0, nullptr},
        {"erase to end of line", "abcdef" + ESC + "[1;3H", ESC + "[K", 1, 3, 1, "ab"},
        {"erase to start of line", "abcdef" + ESC + "[1;3H", ESC + "[1K", 1, 3, 1, "   def"},
        {"erase line", "abcdef" + ESC + "[1;3H", ESC + "[2K", 1, 3, 1, ""},
        {"erase above keeps the cursor", "ab\r\ncde\r\nef" + ESC + "[2;2H", ESC + "[1J", 2, 2, 2, "  e"},
        {"erase below", "ab\r\ncd\r\nef" + ESC + "[2;2H", ESC + "[J", 2, 2, 3, ""},
        {"erase screen", "ab\r\ncd" + ESC + "[2;2H", ESC + "[2J", 2, 2, 1, ""},
        {"backspace", "abc", "\b", 1, 3, 1, "abc"},
        {"cr lf", "abc", "\r\n", 2, 1, 1, "abc"},
        {"ESC E", "abc", ESC + "E", 2, 1, 0, nullptr},
        {"line attribute swallows one character", "", ESC + "#8x", 1, 2, 1, "x"},
        {"CAN abandons", "", ESC + "[5\x18" + "x", 1, 2, 1, "x"},
        {"ESC inside a sequence abandons it", "", ESC + "[5" + ESC + "[Hq", 1, 4, 1, "[Hq"},
        {"bell and high bytes are ignored", "", "a\x07\x80\xff" "b", 1, 3, 1, "ab"},
        {"DEL is shown", "", "\x7f", 1, 2, 0, nullptr},
        {"vertical tab is a line feed", "ab", "\x0b", 2, 3, 0, nullptr},
        {"form feed is a line feed", "ab", "\x0c", 2, 3, 1, "ab"},
        {"eleven parameters abandon at the tenth separator", "",
         ESC + "[1;1;1;1;1;1;1;1;1;1;5H", 1, 3, 1, "5H"},
    };
    for (const auto& c : cases) {
        // Erasing the screen leaves the cursor where it was, so the home sequence has to follow
        // for each case to start at row 1, column 1.
        Feed(ESC + "[2J" + ESC + "[H");
        Feed(c.setup);
        Feed(c.input);
        EXPECT_EQ(grid.CursorRow(), c.row) << c.what;
        EXPECT_EQ(grid.CursorColumn(), c.column) << c.what;
        if (c.text) {
            EXPECT_EQ(grid.Row(c.checkRow), c.text) << c.what;
        }
        // A sequence left half open would swallow the first bytes of the next case.
        EXPECT_EQ(term->GetState(), CVt100Terminal::GROUND) << c.what;
    }
}

// Four bytes arrive and five calls are made: 'a' is answered as itself, ESC, '[' and 'H' each give
// -802, and so does the call on an empty line. The result alone does not tell the last two
// situations apart.
TEST_F(Vt100Test, ReadCharAnswersTheCharacterShown) {
    PeerSend("a" + ESC + "[H");
    EXPECT_EQ(term->ReadChar(0), 'a');
    EXPECT_EQ(term->ReadChar(0), -802) << "the ESC shows nothing";
    EXPECT_EQ(term->ReadChar(0), -802);
    EXPECT_EQ(term->ReadChar(0), -802);
    EXPECT_EQ(term->ReadChar(0), -802) << "and nothing is waiting";
}

TEST_F(Vt100Test, DeviceAttributes) {
    Feed(ESC + "[cx");
    EXPECT_EQ(PeerReceive(), ESC + "[?1;2c");
    EXPECT_EQ(grid.Row(1), "x") << "the character after ESC [ c is ordinary text";
    // With special graphics selected a typed lower-case letter may change on the wire ('q' becomes
    // 0xC4), yet the answer ending in 'c' must go out byte for byte.
    Feed(ESC + "(0" + ESC + "Z");
    EXPECT_EQ(PeerReceive(), ESC + "[?1;2c") << "the answer is never translated";
}

// The expected numbers are code page 437 characters, such as 196 for the horizontal line. All text
// runs along row 1, so a column is the count of characters shown so far: 'q' takes 1, "lqk_~a"
// takes 2 to 7.
TEST_F(Vt100Test, CharacterSets) {
    Feed(ESC + "(0q");
    EXPECT_EQ(grid.Char(1, 1), 196);
    Feed("lqk_~a");
    EXPECT_EQ(grid.Char(1, 2), 218);
    EXPECT_EQ(grid.Char(1, 4), 191);
    EXPECT_EQ(grid.Char(1, 5), 32);
    EXPECT_EQ(grid.Char(1, 6), 7);
    EXPECT_EQ(grid.Char(1, 7), 176);
    Feed(ESC + "(Bq");
    EXPECT_EQ(grid.Char(1, 8), 'q');
    // Loading G1 changes nothing on the screen until SO selects it; G0 is ASCII again from the
    // step before, which is what SI returns to.
    Feed(ESC + ")0\x0eq\x0fq");
    EXPECT_EQ(grid.Char(1, 9), 196) << "SO shows G1";
    EXPECT_EQ(grid.Char(1, 10), 'q') << "SI goes back to G0";
    // The unknown letter Z is still consumed as part of the sequence; were it shown, it would take
    // column 11.
    Feed(ESC + "(Z" + "q");
    EXPECT_EQ(grid.Char(1, 11), 'q') << "an unknown set leaves G0";
    EXPECT_EQ(CVt100Terminal::SpecialGraphic('A'), 'A');
}

// Typing uses the same mapping as the display: 'q' under special graphics leaves as 0xC4, which is
// 196. Characters without a mapping, such as 'A', pass unchanged.
TEST_F(Vt100Test, TypedCharactersFollowTheActiveSet) {
    struct Case {
        std::string select;
        int c;
        std::string wire;
    } cases[] = {
        {ESC + "(0", 'q', "\xc4"},   {ESC + "(0", 'A', "A"}, {ESC + "(A", '#', "\x9c"},
        {ESC + "(B", '#', "#"},      {ESC + "(B", 'q', "q"},
    };
    for (const auto& c : cases) {
        Feed(c.select);
        EXPECT_EQ(term->WriteChar(c.c), 0);
        // The leading ESC is cut from the failure message to keep it readable.
        EXPECT_EQ(PeerReceive(), c.wire) << c.select.substr(1) << " " << (char)c.c;
    }
}

TEST_F(Vt100Test, TransfersReadAndWritePastTheEmulation) {
    Feed(ESC + "(0");
    EXPECT_EQ(term->WriteRawChar('q'), 0);
    EXPECT_EQ(PeerReceive(), "q") << "no character-set translation";
    // Two of these four bytes are read raw below, so "2J" is still waiting when PurgeReceive is
    // called.
    PeerSend(ESC + "[2J");
    EXPECT_EQ(term->ReadRawChar(0), 27);
    EXPECT_EQ(term->ReadRawChar(0), '[');
    EXPECT_EQ(term->GetState(), CVt100Terminal::GROUND) << "raw bytes do not reach the state machine";
    int clears = grid.Clears();
    term->PurgeReceive(0);
    EXPECT_EQ(grid.Clears(), clears);
}

TEST_F(Vt100Test, PrivateModes) {
    // The text and the moved cursor are there to show that changing the column mode also clears
    // the screen and homes the cursor.
    Feed("abc" + ESC + "[5;5H" + ESC + "[?3h");
    EXPECT_EQ(term->GetColumnsMode(), 132);
    EXPECT_EQ(grid.GetColumns(), 132);
    EXPECT_EQ(grid.Row(1), "");
    EXPECT_EQ(grid.CursorRow(), 1);
    EXPECT_EQ(grid.CursorColumn(), 1);
    // Column 120 can be reached only at 132 columns; at 80 it would be clamped.
    Feed(ESC + "[1;120H");
    EXPECT_EQ(grid.CursorColumn(), 120);
    Feed(ESC + "[?3l");
    EXPECT_EQ(grid.GetColumns(), 80);

    Feed(ESC + "[?5h");
    EXPECT_TRUE(grid.Reversed());
    Feed(ESC + "[?5h");
    EXPECT_TRUE(grid.Reversed()) << "already reversed: no second toggle";
    Feed(ESC + "[?5l");
    EXPECT_FALSE(grid.Reversed());
    Feed(ESC + "[?25l");
    EXPECT_FALSE(grid.Visible());
    // One private sequence may carry several modes: 25 shows the cursor hidden just before, and 5
    // reverses the screen.
    Feed(ESC + "[?25;5h");
    EXPECT_TRUE(grid.Visible());
    EXPECT_TRUE(grid.Reversed());
    Feed(ESC + "c");
    EXPECT_FALSE(grid.Reversed()) << "a reset takes the screen back to normal";
    Feed(ESC + "[?7x" + "z");
    EXPECT_EQ(grid.Row(1), "z") << "an unknown final abandons a private sequence";
}

TEST_F(Vt100Test, NewLineMode) {
    Feed("abc" + ESC + "[20h" + "\n");
    EXPECT_EQ(term->GetNewLineMode(), 1);
    EXPECT_EQ(grid.CursorRow(), 2);
    EXPECT_EQ(grid.CursorColumn(), 1);
    // The mode is found behind another parameter. The text fills columns 1 to 3 of row 2, and a
    // plain line feed then keeps column 4.
    Feed("abc" + ESC + "[4;20l" + "\n");
    EXPECT_EQ(term->GetNewLineMode(), 0);
    EXPECT_EQ(grid.CursorColumn(), 4);
}

// Colours come out in PC order: 31 is red, 4 there, and bold adds 8, giving 12. Likewise 44 gives
// blue as 1, and bold alone lifts 7 to 15. Reverse swaps 7 on 0 into 0 on 7, and 8 sets the
// foreground to the background.
TEST_F(Vt100Test, GraphicRendition) {
    struct Case {
        std::string input;
        int fg, bg;
    } cases[] = {
        {ESC + "[1;31m", 12, 0}, {ESC + "[5m", 7, 0},    {ESC + "[0m", 7, 0},     {ESC + "[m", 7, 0},
        {ESC + "[32;44m", 2, 1}, {ESC + "[7m", 0, 7},    {ESC + "[8m", 0, 0},     {ESC + "[1m", 15, 0},
        {ESC + "[0;36m", 3, 0},  {ESC + "[1;0m", 15, 0},  // a 0 after the first value ends the list
    };
    for (const auto& c : cases) {
        // Attributes add up from one sequence to the next, so each case starts from a reset.
        Feed(ESC + "[0m");
        Feed(c.input);
        EXPECT_EQ(grid.Foreground(), c.fg) << c.input.substr(1);
        EXPECT_EQ(grid.Background(), c.bg) << c.input.substr(1);
    }
    Feed(ESC + "[0m" + ESC + "[44m" + ESC + "[1;31m");
    EXPECT_EQ(grid.Foreground(), 12);
    EXPECT_EQ(grid.Background(), 1) << "the current background stays";
}

TEST_F(Vt100Test, SaveAndRestoreCursorWithCharacterSets) {
    Feed(ESC + "[4;6H" + ESC + ")0" + "\x0e" + ESC + "7");
    // Changes everything saved: the position, both sets and which of them is active.
    Feed(ESC + "[10;10H" + ESC + "(0" + "\x0f" + ESC + ")B");
    Feed(ESC + "8");
    EXPECT_EQ(grid.CursorRow(), 4);
    EXPECT_EQ(grid.CursorColumn(), 6);
    Feed("q");
    EXPECT_EQ(grid.Char(4, 6), 196) << "G1 special graphics active again";
    // This check settles it: G0 was switched to special graphics after the save, so the 'q' above
    // would draw 196 even if only the cursor had come back.
    Feed("\x0fq");
    EXPECT_EQ(grid.Char(4, 7), 'q') << "G0 back to ASCII";
}

TEST_F(Vt100Test, ScrollRegionIndexAndReverseIndex) {
    // Row r holds the digit r, so each later check shows which line moved.
    for (int r = 1; r <= 6; ++r) Feed(ESC + "[" + std::to_string(r) + ";1H" + std::string(1, char('0' + r)));
    Feed(ESC + "[3;5r");
    EXPECT_EQ(grid.CursorRow(), 1) << "a new region homes the cursor";
    // An index on the region's bottom row scrolls rows 3 to 5 up: 4 moves to row 3 and row 5
    // becomes blank.
    Feed(ESC + "[5;1H" + ESC + "D");
    EXPECT_EQ(grid.Row(3), "4");
    EXPECT_EQ(grid.Row(5), "");
    EXPECT_EQ(grid.Row(6), "6") << "below the region nothing moves";
    // A reverse index on the top row scrolls the same region down, which brings 4 back to row 4
    // and blanks row 3.
    Feed(ESC + "[3;1H" + ESC + "M");
    EXPECT_EQ(grid.Row(3), "");
    EXPECT_EQ(grid.Row(4), "4");
    Feed(ESC + "[20;10r");
    EXPECT_EQ(grid.GetScrollTop(), 0) << "an upside-down region means the whole screen";
    Feed(ESC + "[1;99r");
    EXPECT_EQ(grid.GetScrollBottom(), 24);
}

TEST_F(Vt100Test, TabStops) {
    Feed(ESC + "[1;5H" + ESC + "H" + ESC + "[1;1H\t");
    EXPECT_EQ(grid.CursorColumn(), 5);
    // The tab before left the cursor on column 5, so ESC [g removes exactly that stop and the next
    // tab runs on to 9.
    Feed(ESC + "[g" + ESC + "[1;1H\t");
    EXPECT_EQ(grid.CursorColumn(), 9);
    // With no stops left a tab does not move the cursor.
    Feed(ESC + "[3g" + ESC + "[1;1H\t");
    EXPECT_EQ(grid.CursorColumn(), 1);
}

TEST_F(Vt100Test, KeysAndKeypadModes) {
    EXPECT_EQ(Key(KEY_UP), ESC + "[A");
    Feed(ESC + "[?1h");
    EXPECT_EQ(term->GetCursorKeyChar(), 'O');
    EXPECT_EQ(Key(KEY_UP), ESC + "OA");
    EXPECT_EQ(Key(KEY_LEFT), ESC + "OD");
    Feed(ESC + "[?1l");
    EXPECT_EQ(Key(KEY_UP), ESC + "[A");
    EXPECT_EQ(Key(KEY_DOWN), ESC + "[B");
    EXPECT_EQ(Key(KEY_RIGHT), ESC + "[C");

    EXPECT_EQ(Key(KEY_F1), ESC + "P");
    EXPECT_EQ(Key(0x3E00), ESC + "S");
    EXPECT_EQ(Key(0x3F00), std::string(1, '\0')) << "F5 has no VT100 key";
    // Key codes carry the character in the low byte: 0x1E61 sends 'a'. A low byte of 8 is the
    // exception and goes out as DEL, with or without a high byte.
    EXPECT_EQ(Key(8), "\x7f");
    EXPECT_EQ(Key(0x0E08), "\x7f");
    EXPECT_EQ(Key(0x1E61), "a");

    EXPECT_EQ(Key(0x4C35), "5") << "numeric keypad";
    Feed(ESC + "=");
    EXPECT_EQ(term->GetKeypadMode(), 1);
    // In application mode the digits run on from 'p', so '5' sends 'u' and '9' sends 'y'; the
    // signs have letters of their own, and '+' sends 'M'.
    struct Case {
        int key;
        char letter;
    } keypad[] = {{0x5230, 'p'}, {0x4C35, 'u'}, {0x4939, 'y'}, {0x372A, 'm'}, {0x4A2D, 'l'}, {0x4E2B, 'M'},
                  {0x532E, 'n'}};
    for (const auto& k : keypad) EXPECT_EQ(Key(k.key), ESC + "O" + k.letter) << std::hex << k.key;
    Feed(ESC + ">");
    EXPECT_EQ(Key(0x4C35), "5");
}

}  // namespace
