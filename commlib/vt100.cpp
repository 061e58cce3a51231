// CVt100Terminal.
#include "vt100.h"

namespace {

// Characters 95 to 126 in DEC special graphics, as code-page-437 bytes.
const unsigned char kSpecialGraphics[32] = {
    32,  4,   176, 9,   12,  13,  10,  248,  // 95 to 102
    241, 18,  11,  217, 191, 218, 192, 197,  // 103 to 110
    196, 196, 196, 196, 196, 195, 180, 193,  // 111 to 118
    194, 179, 243, 242, 227, 216, 156, 7,    // 119 to 126
};

// Indexed by the last digit of a colour parameter. ANSI numbers red 1 and blue 4 while the PC
// palette has them the other way round, so bits 0 and 2 are swapped: 31 gives 4 and 33 gives 6.
const int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Parameters are kept to four digits: a longer number from the line cannot
// overflow.
const int kMaxParameter = 9999;

// The high byte of `key` is the scan code and the low byte the character, so 0x5230 is the
// keypad's 0 and not the one in the top row, which has another scan code. HandleKey consults the
// table only in application keypad mode.
const struct {
    int key;
    char letter;
} kKeypad[] = {
    {0x5230, 'p'}, {0x4F31, 'q'}, {0x5032, 'r'}, {0x5133, 's'}, {0x4B34, 't'}, {0x4C35, 'u'}, {0x4D36, 'v'},
    {0x4737, 'w'}, {0x4838, 'x'}, {0x4939, 'y'}, {0x372A, 'm'}, {0x4A2D, 'l'}, {0x4E2B, 'M'}, {0x532E, 'n'},
};

}  // namespace

int CVt100Terminal::SpecialGraphic(int c) { return (c >= 95 && c <= 126) ? kSpecialGraphics[c - 95] : c; }

CVt100Terminal::CVt100Terminal(CScreenDriver* driver, CSerialLink* link, int bufferSize)
    : CTerminal(driver, link, bufferSize) {
    // Reset drives the screen at once, so `driver` must be usable when the terminal is
    // constructed.
    Reset();
}

void CVt100Terminal::Reset() {
    m_nColumns = 80;
    m_nNewLine = 0;
    m_nCursorVisible = 1;
    m_nKeypad = 0;
    m_cCursorKey = '[';
    // A reset also takes a reversed screen back to normal.
    if (m_cScreenReverse) m_pScreen->ToggleMode();
    m_cScreenReverse = 0;
    m_pScreen->SetColors(7, 0);
    m_nState = GROUND;
    m_pScreen->SetOrigin(1, 1);
    m_pScreen->SetScrollRegion(0, 0);
    m_pScreen->Clear();
    m_nShow = -802;
    m_nG0 = m_nG1 = US_ASCII;
    m_nActiveSet = 0;
    m_pScreen->ResetTabStops();
    ColumnMode(80);
    m_pScreen->ShowCursor();
    m_pScreen->SetCursor(1, 1);
    // Comes last so that a restore (ESC 8) with no earlier save goes to the home position with US
    // ASCII in both sets.
    SaveCursor();
}

// Clears the screen, drops the scroll region and homes the cursor even when the width stays the
// same, so a repeated ESC [ ? 3 l still wipes the screen.
void CVt100Terminal::ColumnMode(int columns) {
    m_nColumns = columns;
    m_pScreen->SetColumns(columns);
    m_pScreen->Clear();
    m_pScreen->SetScrollRegion(0, 0);
    m_pScreen->SetCursor(1, 1);
}

// Saves the position and the character sets, not the colours; RestoreCursor therefore leaves the
// current colours alone.
void CVt100Terminal::SaveCursor() {
    m_pScreen->GetCursor(&m_nSavedRow, &m_nSavedColumn);
    m_nSavedActiveSet = m_nActiveSet;
    m_nSavedG0 = m_nG0;
    m_nSavedG1 = m_nG1;
}

void CVt100Terminal::RestoreCursor() {
    m_nActiveSet = m_nSavedActiveSet;
    m_nG0 = m_nSavedG0;
    m_nG1 = m_nSavedG1;
    SetCursorOnScreen(m_nSavedRow, m_nSavedColumn);
}

void CVt100Terminal::DeviceAttributes() {
    // The base class's WriteChar is called by name to go round this class's own, which translates
    // by the active set: with special graphics active the closing 'c' (99) would be replaced and
    // the answer spoiled.
    CLinkChannel::WriteChar(27);
    for (const char* p = "[?1;2c"; *p; ++p) CLinkChannel::WriteChar(*p);
}

void CVt100Terminal::ClearParameters() {
    for (int& v : m_anParams) v = 0;
    // This is the index of the value being read, not a count, which is why the loops over the
    // parameters run up to and including it. The values are zeroed because an omitted parameter is
    // read as 0.
    m_nParamCount = 0;
}

// Handles one byte per call and keeps its place in m_nState, so a sequence may arrive in pieces
// with timeouts between them. Returns the character shown, or a negative number both when the link
// gave none and when the byte was used up by a control or sequence.
int CVt100Terminal::ReadChar(int timeout) {
    m_nShow = -802;
    int c = CLinkChannel::ReadChar(timeout);
    if (c < 0) return c;
    switch (m_nState) {
    case GROUND: Ground(c); break;
    case ESCAPE: Escape(c); break;
    case CONTROL: Control(c); break;
    case PRIVATE_MODE: PrivateMode(c); break;
    case G0_DESIGNATE:
    case G1_DESIGNATE: {
        int& set = m_nState == G0_DESIGNATE ? m_nG0 : m_nG1;
        if (c == '0') set = SPECIAL_GRAPHICS;
        else if (c == 'A') set = UNITED_KINGDOM;
        else if (c == 'B') set = US_ASCII;
        // One byte ends the designation whatever it is; an unknown letter leaves the set as it
        // was.
        m_nState = GROUND;
        break;
    }
    case LINE_ATTRIBUTE: m_nState = GROUND; break;
    default: m_nState = GROUND; break;
    }
    if (m_nShow >= 0) {
        int shown = m_nShow;
        // Only the screen gets the translated code; the caller receives the character as it came
        // from the link.
        if (ActiveCharSet() == SPECIAL_GRAPHICS) shown = SpecialGraphic(shown);
        m_pScreen->PutChar(shown);
    }
    return m_nShow;
}

void CVt100Terminal::LineFeed() {
    // In new-line mode the CR goes to the screen here, while the LF is left in m_nShow for
    // ReadChar to put out, so the caller still sees a single 10.
    if (m_nNewLine) m_pScreen->PutChar(13);
    m_nShow = 10;
}

void CVt100Terminal::Ground(int c) {
    if (c >= 32 && c <= 127) {
        m_nShow = c;
        return;
    }
    switch (c) {
    case 8: m_pScreen->CursorLeft(1); break;
    case 9: m_pScreen->Tab(); break;
    // A VT100 takes vertical tab and form feed as line feeds.
    case 10:
    case 11:
    case 12: LineFeed(); break;
    case 13: m_nShow = 13; break;
    case 14: m_nActiveSet = 1; break;
    case 15: m_nActiveSet = 0; break;
    case 27: m_nState = ESCAPE; break;
    default: break;  // BEL and every byte from 128 up
    }
}

void CVt100Terminal::Escape(int c) {
    // Going back to GROUND first means an unknown letter simply ends the sequence; the cases that
    // expect more bytes set their own state afterwards.
    m_nState = GROUND;
    switch (c) {
    case '#': m_nState = LINE_ATTRIBUTE; break;
    case '(': m_nState = G0_DESIGNATE; break;
    case ')': m_nState = G1_DESIGNATE; break;
    case '7': SaveCursor(); break;
    case '8': RestoreCursor(); break;
    case '=': m_nKeypad = 1; break;
    case '>': m_nKeypad = 0; break;
    case 'D': m_pScreen->Index(); break;
    case 'M': m_pScreen->ReverseIndex(); break;
    case 'E':
        // Both characters go straight to the screen because m_nShow can carry only one, so
        // ReadChar reports nothing shown for this sequence.
        m_pScreen->PutChar(13);
        m_pScreen->PutChar(10);
        break;
    case 'H': m_pScreen->SetTabStop(); break;
    case 'Z': DeviceAttributes(); break;
    case '[':
        ClearParameters();
        m_nState = CONTROL;
        break;
    case 'c': Reset(); break;
    default: break;
    }
}

void CVt100Terminal::Control(int c) {
    if (c >= '0' && c <= '9') {
        int& v = m_anParams[m_nParamCount];
        v = v * 10 + (c - '0');
        if (v > kMaxParameter) v = kMaxParameter;
        return;
    }
    if (c == ';') {
        if (m_nParamCount == MAX_PARAMETERS - 1)
            m_nState = GROUND;  // an eleventh value abandons the sequence
        else
            ++m_nParamCount;
        return;
    }
    if (c == '?') {
        m_nState = PRIVATE_MODE;
        return;
    }
    m_nState = GROUND;
    CScreenDriver* s = m_pScreen;
    switch (c) {
    case 'A': s->CursorUp(N()); break;
    case 'B': s->CursorDown(N()); break;
    case 'C': s->CursorRight(N()); break;
    case 'D': s->CursorLeft(N()); break;
    case 'H':
    case 'f':
        // Rows and columns count from 1 and a missing value is 0, so ESC [ H goes to 1,1 and ESC [
        // 5 H to row 5, column 1.
        SetCursorOnScreen(m_anParams[0] ? m_anParams[0] : 1, m_anParams[1] ? m_anParams[1] : 1);
        break;
    case 'J':
        if (m_anParams[0] == 0) s->ClearToEndOfScreen();
        else if (m_anParams[0] == 1) s->ClearToStartOfScreen();
        else if (m_anParams[0] == 2) {
            s->ClearToEndOfScreen();
            s->ClearToStartOfScreen();
        }
        break;
    case 'K':
        if (m_anParams[0] == 0) s->ClearToEndOfLine();
        else if (m_anParams[0] == 1) s->ClearToStartOfLine();
        else if (m_anParams[0] == 2) {
            s->ClearToEndOfLine();
            s->ClearToStartOfLine();
        }
        break;
    case 'c': DeviceAttributes(); break;
    case 'g':
        if (m_anParams[0] == 0) s->ClearTabStop();
        else if (m_anParams[0] == 3) s->ClearAllTabStops();
        break;
    case 'h':
    case 'l':
        for (int i = 0; i <= m_nParamCount; ++i)
            if (m_anParams[i] == 20) m_nNewLine = c == 'h';
        break;
    case 'm': SelectGraphicRendition(); break;
    case 'r': {
        // The region is kept on the screen; an upside-down one means the
        // whole screen.
        int rows = s->GetRows();
        // With 24 rows, 5;40 becomes 5 to 24, and 20;10 becomes 0,0. A bottom of 0 means it was
        // not given and is exempt from the order test; ESC [ r passes 0,0, the same values Reset
        // uses.
        int top = m_anParams[0] > rows ? rows : m_anParams[0];
        int bottom = m_anParams[1] > rows ? rows : m_anParams[1];
        if (bottom != 0 && top > bottom) top = bottom = 0;
        s->SetScrollRegion(top, bottom);
        break;
    }
    default: break;  // CAN, SUB and everything else abandon the sequence
    }
}

void CVt100Terminal::PrivateMode(int c) {
    if (c >= '0' && c <= '9') {
        int& v = m_anParams[m_nParamCount];
        v = v * 10 + (c - '0');
        if (v > kMaxParameter) v = kMaxParameter;
        return;
    }
    if (c == ';') {
        if (m_nParamCount == MAX_PARAMETERS - 1)
            m_nState = GROUND;
        else
            ++m_nParamCount;
        return;
    }
    m_nState = GROUND;
    if (c != 'h' && c != 'l') return;
    bool set = c == 'h';
    // One sequence may switch several modes, so ESC [ ? 3 ; 25 h selects 132 columns and then
    // shows the cursor.
    for (int i = 0; i <= m_nParamCount; ++i) {
        switch (m_anParams[i]) {
        case 1: m_cCursorKey = set ? 'O' : '['; break;
        case 3: ColumnMode(set ? 132 : 80); break;
        case 5:
            // ToggleMode only flips the screen, so a second ESC [ ? 5 h would undo the first
            // without this comparison with the remembered state.
            if ((m_cScreenReverse != 0) != set) {
                m_pScreen->ToggleMode();
                m_cScreenReverse = !m_cScreenReverse;
            }
            break;
        case 25:
            m_nCursorVisible = set;
            if (set) m_pScreen->ShowCursor();
            else m_pScreen->HideCursor();
            break;
        default: break;
        }
    }
}

void CVt100Terminal::SelectGraphicRendition() {
    int fg = 7, bg = 0;
    // Starting from the present colours lets a sequence that names only a foreground keep the
    // background, and the reverse.
    m_pScreen->GetColors(&fg, &bg);
    bool bold = false, blink = false, reverse = false, conceal = false;
    for (int i = 0; i < MAX_PARAMETERS; ++i) {
        int v = m_anParams[i];
        // Unused entries are zero and so end the list; a 0 is acted on only as the first value,
        // which is also how a bare ESC [ m resets the colours.
        if (i > 0 && v <= 0) break;
        switch (v) {
        case 0:
            bold = blink = reverse = false;
            m_pScreen->SetColors(7, 0);
            m_pScreen->GetColors(&fg, &bg);
            break;
        case 1: bold = true; break;
        case 5: blink = true; break;
        case 7: reverse = true; break;
        case 8: conceal = true; break;
        default:
            if (v >= 30 && v <= 37) fg = kAnsiToPc[v - 30];
            if (v >= 40 && v <= 47) bg = kAnsiToPc[v - 40];
            break;
        }
        // The flags outlive the value that set them, so bold also lifts a colour named later. From
        // 7 on 0, 1;31 first sets 15 on 0; then 31 gives 4, raised to 12.
        if (bold && fg < 8) fg += 8;
        if (blink) bg += 8;
        if (reverse) {
            int t = fg;
            fg = bg;
            bg = t;
        }
        if (conceal) fg = bg;
        if (bg > 7) bg = 0;
        m_pScreen->SetColors(fg, bg);
    }
}

int CVt100Terminal::WriteChar(int c) {
    int set = ActiveCharSet();
    if (set == SPECIAL_GRAPHICS && c >= 95 && c <= 126)
        c = SpecialGraphic(c);
    else if (set == UNITED_KINGDOM && c == '#')
        c = 0x9C;
    return CLinkChannel::WriteChar(c);
}

int CVt100Terminal::HandleKey() {
    int key = m_pScreen->GetKey();
    // Goes round this class's WriteChar: keypad letters such as 'p' (112) lie in the range it
    // translates when special graphics are active, and the sequence would arrive altered.
    auto send = [this](int c) { CLinkChannel::WriteChar(c); };
    if (key == 8 || key == 0x0E08) {
        send(127);
        return key;
    }
    if (key >= KEY_F1 && key <= 0x3E00 && (key & 0xFF) == 0) {
        send(27);
        // Function key codes are 0x100 apart, so the shift turns the distance from F1 into 0, 1, 2
        // and so on, giving 'P', 'Q', 'R'. The test for a zero low byte keeps out keys that carry
        // a character.
        send('P' + ((key - KEY_F1) >> 8));
        return key;
    }
    const struct {
        int key;
        char letter;
    } arrows[] = {{KEY_UP, 'A'}, {KEY_DOWN, 'B'}, {KEY_RIGHT, 'C'}, {KEY_LEFT, 'D'}};
    for (const auto& a : arrows)
        if (key == a.key) {
            send(27);
            // '[' or 'O', as the host last chose with private mode 1, so an up arrow goes out as
            // ESC [ A or ESC O A.
            send(m_cCursorKey);
            send(a.letter);
            return key;
        }
    if (m_nKeypad)
        for (const auto& k : kKeypad)
            if (key == k.key) {
                send(27);
                send('O');
                send(k.letter);
                return key;
            }
    // With the keypad in numeric mode its keys end up here too, and the low byte is the plain
    // character: 0x5230 sends '0'.
    send(key & 0xFF);
    return key;
}
