// CTerminal, the TTY, ANSI and VT52 terminals.
#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// CTerminal

CTerminal::CTerminal(CScreenDriver* driver, CSerialLink* link, int bufferSize)
    : CLinkChannel(link), m_pScreen(driver) {
    // With no buffer size m_pSequence stays null, and the ReadChar methods test it before they
    // start a sequence. Such a terminal handles ESC like other characters.
    if (bufferSize > 0) {
        m_pSequence = new char[bufferSize];
        m_nBufferSize = bufferSize;
    }
}

// The driver is not deleted here; it belongs to whoever passed it in.
CTerminal::~CTerminal() { delete[] m_pSequence; }

// CTtyTerminal inherits this and the next method but its ReadChar calls neither; CAnsiTerminal
// overrides both.
int CTerminal::ExecuteSequence(int, int, int*) { CommLibPureVirtual("Terminal", __LINE__); }
int CTerminal::ParseParameters(char*, int*, int) { CommLibPureVirtual("Terminal", __LINE__); }
void CTerminal::DefaultParameters(int, int, int*) {}

// The upper limit is applied before the lower one, so a screen of zero rows still gives the
// origin. With origin 1 and 25 rows, row 40 becomes 25 and row 0 becomes 1.
void CTerminal::SetCursorOnScreen(int row, int column) {
    int rowOrigin = m_pScreen->GetRowOrigin(), columnOrigin = m_pScreen->GetColumnOrigin();
    int lastRow = rowOrigin + m_pScreen->GetRows() - 1, lastColumn = columnOrigin + m_pScreen->GetColumns() - 1;
    if (row > lastRow) row = lastRow;
    if (row < rowOrigin) row = rowOrigin;
    if (column > lastColumn) column = lastColumn;
    if (column < columnOrigin) column = columnOrigin;
    m_pScreen->SetCursor(row, column);
}

// ---------------------------------------------------------------------------
// CTtyTerminal

CTtyTerminal::CTtyTerminal(CScreenDriver* driver, CSerialLink* link) : CTerminal(driver, link, 0) {}

// Draws and returns the character, so the caller still sees the whole stream. Negative results
// from the channel pass through undrawn.
int CTtyTerminal::ReadChar(int timeout) {
    int c = CLinkChannel::ReadChar(timeout);
    if (c < 0) return c;
    if (c == 12)
        m_pScreen->Clear();
    else
        m_pScreen->PutChar(c);
    return c;
}

int CTtyTerminal::HandleKey() {
    int key = m_pScreen->GetKey();
    // Only the character half of the key code is sent: KEY_ENTER (0x1C0D) goes out as 13.
    WriteChar(key & 0xFF);
    return key;
}

// ---------------------------------------------------------------------------
// CAnsiTerminal

namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to PC text colours.
const int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct KeyRange {
    int first;
    const char* letters;
};
// Each row covers ten consecutive scan codes, so its string needs ten letters; HandleKey indexes
// it by distance from the first key.
const KeyRange kFunctionKeys[] = {
    {0x3B00, "MNOPQRSTUV"},
    {0x5400, "YZabcdefgh"},
    {0x5E00, "klmnopqrst"},
    {0x6800, "wxyz@[\\]^_"},
};
const struct {
    int key;
    char letter;
} kCursorKeys[] = {
    {KEY_HOME, 'H'}, {KEY_UP, 'A'},   {KEY_PGUP, 'I'}, {KEY_LEFT, 'D'}, {KEY_RIGHT, 'C'},
    {KEY_END, 'F'},  {KEY_DOWN, 'B'}, {KEY_PGDN, 'G'}, {KEY_INS, 'L'},
};

}  // namespace

CAnsiTerminal::CAnsiTerminal(CScreenDriver* driver, CSerialLink* link, int bufferSize)
    : CTerminal(driver, link, bufferSize) {
    // The origin must be set before GetCursor, so that the saved position is 1-based like the
    // addresses in the sequences.
    m_pScreen->SetOrigin(1, 1);
    m_pScreen->GetCursor(&m_nSavedRow, &m_nSavedColumn);
    m_pScreen->GetColors(&m_nDefaultForeground, &m_nDefaultBackground);
    m_bBlink = m_bBold = m_bConceal = m_bReverse = 0;
}

// Collects a sequence over several calls, one character each, and returns every character, even
// those not drawn. ESC [ 5 A is stored as ESC [ 5; the A then ends it and moves the cursor up five
// rows. An ESC in mid-sequence starts afresh.
int CAnsiTerminal::ReadChar(int timeout) {
    int c = CLinkChannel::ReadChar(timeout);
    if (c < 0) return c;
    if (c == 27 && m_pSequence) {
        m_pSequence[0] = 27;
        m_nSequencePos = 1;
        m_nSequenceCount = 1;
        m_bInSequence = 1;
        return c;
    }
    if (m_bInSequence) {
        ++m_nSequenceCount;
        // After each stored character the count equals the position, so this test also leaves room
        // for the closing zero: with a buffer of 8, the last index written is 6.
        if (m_nSequenceCount >= m_nBufferSize) {
            m_bInSequence = 0;  // too long: dropped without a trace
            return c;
        }
        // The bracket lies within the range of final characters but opens the parameters, so it is
        // stored.
        if (c >= 64 && c <= 126 && c != '[') {
            m_pSequence[m_nSequencePos] = 0;
            int values[MAX_PARAMETERS];
            int kind = ParseParameters(m_pSequence, values, ';');
            m_bInSequence = 0;
            ExecuteSequence(c, kind, values);
        } else {
            m_pSequence[m_nSequencePos++] = (char)c;
        }
        return c;
    }
    // A zero byte is returned but not drawn.
    if (c == 12)
        m_pScreen->Clear();
    else if (c > 0)
        m_pScreen->PutChar(c);
    return c;
}

// Returns 27 for a sequence without a bracket, 73 when it meets a character from 32 to 47, and 91
// otherwise. All ten values are zeroed first, since the caller passes an uninitialised array.
int CAnsiTerminal::ParseParameters(char* buffer, int* values, int separator) {
    (void)separator;  // every character that is no digit separates values
    for (int i = 0; i < MAX_PARAMETERS; ++i) values[i] = 0;
    if (!buffer || buffer[0] == 0 || buffer[1] != '[') return 27;
    const char* p = buffer + 2;
    int index = 0;
    for (;;) {
        int value = 0, digits = 0;
        // Four digits cap a value at 9999, so the sum cannot overflow.
        while (digits < 4 && *p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        // Parameters past the tenth are scanned but not stored. An empty one counts as 0, so
        // "5;;7" gives 5, 0, 7.
        if (index < MAX_PARAMETERS) values[index] = value;
        ++index;
        char ch = *p;
        if (ch == 0) break;
        if (ch >= 32 && ch <= 47) return 73;
        ++p;
    }
    return 91;
}

void CAnsiTerminal::DefaultParameters(int first, int second, int* values) {
    if (values[0] == 0) values[0] = first;
    if (values[1] == 0) values[1] = second;
}

// Sets the colours again after each parameter. ESC [ 0;1;31 m resets to 7 on 0, bold makes the
// foreground 15, and 31 makes it 4 + 8 = 12.
void CAnsiTerminal::SelectGraphicRendition(int* values) {
    int start = 0;
    if (values[0] == 0) {
        m_bBold = m_bBlink = m_bConceal = m_bReverse = 0;
        m_pScreen->SetColors(7, 0);
        start = 1;
    }
    int fg = 7, bg = 0;
    m_pScreen->GetColors(&fg, &bg);
    for (int i = start; i < MAX_PARAMETERS; ++i) {
        int v = values[i];
        // The parser pads unused values with zeros, so the first zero after the start marks the
        // end of the list.
        if (v <= 0) break;
        if (v == 10 || v == 12) return;
        switch (v) {
        case 1: m_bBold = 1; break;
        case 2: m_bBold = 0; break;
        case 4: fg = 1; break;  // underline is shown as blue
        case 5:
        case 6: m_bBlink = 1; break;
        case 7: m_bReverse = 1; break;
        case 8: m_bConceal = 1; break;
        default:
            if (v >= 30 && v <= 37) fg = kAnsiToPc[v - 30];
            if (v >= 40 && v <= 47) bg = kAnsiToPc[v - 40];
            break;
        }
        // Colours from the driver or the last pass may already hold the added 8; without the masks
        // a bold 15 would grow to 23.
        fg &= 7;
        bg &= 7;
        if (m_bReverse) {
            int t = fg;
            fg = bg;
            bg = t;
        }
        if (m_bBlink) bg += 8;
        if (m_bBold) fg += 8;
        if (m_bConceal) fg = bg;
        m_pScreen->SetColors(fg, bg);
    }
}

int CAnsiTerminal::ExecuteSequence(int final, int kind, int* values) {
    (void)kind;  // ESC A acts like ESC [ A
    // A missing or zero count means one.
    int n = values[0] ? values[0] : 1;
    CScreenDriver* s = m_pScreen;
    switch (final) {
    case '@': s->InsertChar(); break;
    case 'A': s->CursorUp(n); break;
    case 'B': s->CursorDown(n); break;
    case 'C': s->CursorRight(n); break;
    case 'D': s->CursorLeft(n); break;
    case 'E':
        for (int i = 0; i < n; ++i) s->PutChar(10);
        break;
    case 'F':
        for (int i = 0; i < n; ++i) {
            s->CursorUp(1);
            s->PutChar(10);
            s->CursorUp(1);
        }
        break;
    case 'H':
    case 'f':
        // ESC [ ;5 H arrives as 0, 5 and goes to row 1, column 5.
        DefaultParameters(1, 1, values);
        SetCursorOnScreen(values[0], values[1]);
        break;
    case 'J':
        // J and K test values[0] and not n, because zero is a choice of its own here: erase to the
        // end.
        if (values[0] == 0) s->ClearToEndOfScreen();
        else if (values[0] == 1) s->ClearToStartOfScreen();
        else if (values[0] == 2) s->Clear();
        break;
    case 'K':
        if (values[0] == 0) s->ClearToEndOfLine();
        else if (values[0] == 1) s->ClearToStartOfLine();
        else if (values[0] == 2) {
            // Clearing starts at the cursor, so it is moved to column 1 and put back afterwards.
            int row, column;
            s->GetCursor(&row, &column);
            s->SetCursor(row, 1);
            s->ClearToEndOfLine();
            s->SetCursor(row, column);
        }
        break;
    case 'L': s->InsertLine(); break;
    case 'M': s->DeleteLine(); break;
    case 'P': s->DeleteChar(); break;
    case 'S': s->Scroll(0); break;
    case 'T': s->Scroll(1); break;
    case 'U': s->Clear(); break;
    case 'Z': s->BackTab(); break;
    case 'm': SelectGraphicRendition(values); break;
    case 'n':
        if (values[0] == 6) {
            int row, column;
            s->GetCursor(&row, &column);
            // At row 5, column 12 the reply is ESC [ 5;12 R. Two ints of the longest form need 27
            // bytes with the closing zero, within the 32 of m_szReply.
            std::snprintf(m_szReply, sizeof m_szReply, "\x1b[%d;%dR", row, column);
            WriteString(m_szReply, -1);
        }
        break;
    case 's': s->GetCursor(&m_nSavedRow, &m_nSavedColumn); break;
    // Goes through the clamp again, as the screen size may have changed since the save.
    case 'u': SetCursorOnScreen(m_nSavedRow, m_nSavedColumn); break;
    default: break;
    }
    return 0;
}

// Returns -1 when the key was sent as a sequence. Any other result is a key that has not been sent
// and is left to the caller.
int CAnsiTerminal::HandleKey() {
    int key = m_pScreen->GetKey();
    if (key == KEY_ENTER) return 13;
    if (key == KEY_DEL) return 127;
    char seq[4] = {27, '[', 0, 0};
    // F3 is 0x3D00, two scan codes past 0x3B00, so it picks the third letter and sends ESC [ O.
    for (const auto& r : kFunctionKeys)
        if (key >= r.first && key <= r.first + 9 * 0x100 && (key & 0xFF) == 0) seq[2] = r.letters[(key - r.first) >> 8];
    for (const auto& k : kCursorKeys)
        if (key == k.key) seq[2] = k.letter;
    if (seq[2] == 0) return key;
    WriteString(seq, -1);
    return -1;
}

// ---------------------------------------------------------------------------
// CVt52Terminal

CVt52Terminal::CVt52Terminal(CScreenDriver* driver, CSerialLink* link, int bufferSize)
    : CAnsiTerminal(driver, link, bufferSize) {}

// While an address is pending, the next two characters are coordinates and must bypass the
// inherited ReadChar, which would draw them. m_nAddressPending counts those still to come: 2
// before the row, 1 before the column.
int CVt52Terminal::ReadChar(int timeout) {
    if (m_nAddressPending == 0) return CAnsiTerminal::ReadChar(timeout);
    int c = CLinkChannel::ReadChar(timeout);
    if (c < 0) return c;
    if (c == 27 && m_pSequence) {
        // A new sequence abandons the address; it starts as usual.
        m_nAddressPending = 0;
        m_pSequence[0] = 27;
        m_nSequencePos = 1;
        m_nSequenceCount = 1;
        m_bInSequence = 1;
        return c;
    }
    if (m_nAddressPending == 2) {
        m_nAddressRow = c - 32;
        m_nAddressPending = 1;
    } else {
        m_nAddressPending = 0;
        // Both bytes are offset by 32 and the origin is 1, so bytes 37 and 42 give row 6, column
        // 11.
        SetCursorOnScreen(m_nAddressRow + 1, c - 32 + 1);
    }
    return c;
}

int CVt52Terminal::ExecuteSequence(int final, int kind, int*) {
    CScreenDriver* s = m_pScreen;
    switch (final) {
    case 'A':
    case 'I': s->CursorUp(1); break;
    case 'B': s->CursorDown(1); break;
    case 'C': s->CursorRight(1); break;
    case 'D': s->CursorLeft(1); break;
    case 'H': s->Home(); break;
    case 'J': s->ClearToEndOfScreen(); break;
    case 'K': s->ClearToEndOfLine(); break;
    case 'Y':
        // Only a bare ESC Y starts an address; the parser reports 27 for it and 91 for ESC [ Y.
        // The next ReadChar then takes the address path.
        if (kind == 27) m_nAddressPending = 2;
        break;
    case 'Z':
        WriteChar(27);
        WriteString("/Z", -2);
        break;
    default: break;
    }
    return 0;
}
