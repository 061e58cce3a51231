// CTermScreenDriver: the emulations' drawing calls on the terminal window.
#include "TermScreenDriver.h"

#include "Controller.h"
#include "TermView.h"

#include <algorithm>
#include <cstring>

// Starts with the cursor at the top left and no window attached. Until m_pTermView is set, cursor
// moves work on the driver's own numbers and the drawing calls do nothing to the screen.
CTermScreenDriver::CTermScreenDriver(CConnectionController& controller) : m_controller(controller) {
    m_nCursorRow = 0;
    m_nCursorColumn = 0;
    // These are the same limits CTermView::TakeDisplaySettings applies, so driver and window start
    // out agreeing on the screen size.
    m_nRows = std::clamp(controller.m_nRows, 1, TERM_BUFFER_ROWS - 1);
    m_nColumns = std::clamp(controller.m_nColumns, 1, static_cast<int>(TERM_BUFFER_COLUMNS));
    m_nColumnOrigin = 0;
    m_nRowOrigin = 0;
    m_nForeground = controller.m_chForeground & 15;
    m_nBackground = controller.m_chBackground & 15;
}

CTermScreenDriver::~CTermScreenDriver() = default;

// Without a window the driver's own position simply stands.
void CTermScreenDriver::SyncCursor() {
    if (!m_pTermView) return;
    m_nCursorRow = m_pTermView->m_nCursorRow;
    m_nCursorColumn = m_pTermView->m_nCursorCol;
}

// The window clamps the position it is given, so it is read back and the driver ends up with the
// one really taken.
void CTermScreenDriver::MoveWindowCursor() {
    if (m_pTermView) m_pTermView->SetCursor(m_nCursorRow, m_nCursorColumn);
    SyncCursor();
}

// The window's own screen size bounds every row and column the driver
// hands it; the driver's row count can differ (SetColumns, a rebuild).
static int LiveRows(const CTermView* v, int fallback) { return v ? v->m_nScreenRows : fallback; }
// The wrapping moves below divide by these sizes, so they must stay at least 1. The view clamps
// its sizes that way, and the constructor does so for the fallback.
static int LiveCols(const CTermView* v, int fallback) { return v ? v->m_nScreenCols : fallback; }

void CTermScreenDriver::Refresh() {}

void CTermScreenDriver::Clear() {
    // The window's Clear leaves its cursor alone, so the home position has to be pushed
    // separately.
    if (m_pTermView) m_pTermView->Clear();
    m_nCursorRow = m_nCursorColumn = 0;
    MoveWindowCursor();
}

// Row and column count from the caller's origin. With both origins 1 on an 80-column screen,
// column 200 becomes 199 and is then held at 79.
void CTermScreenDriver::SetCursor(int row, int column) {
    m_nCursorRow = std::clamp(row - m_nRowOrigin, 0, LiveRows(m_pTermView, m_nRows) - 1);
    m_nCursorColumn = std::clamp(column - m_nColumnOrigin, 0, LiveCols(m_pTermView, m_nColumns) - 1);
    MoveWindowCursor();
}

// The reverse of SetCursor: the origin is added back. Either pointer may be null.
void CTermScreenDriver::GetCursor(int* row, int* column) {
    SyncCursor();
    if (row) *row = m_nCursorRow + m_nRowOrigin;
    if (column) *column = m_nCursorColumn + m_nColumnOrigin;
}

// Goes to the true top left, whatever the origin is.
void CTermScreenDriver::Home() {
    m_nCursorRow = m_nCursorColumn = 0;
    MoveWindowCursor();
}

// Moves wrap round the screen; a count is taken modulo the screen so that
// a huge one from the line costs no more than a lap.
void CTermScreenDriver::CursorUp(int n) {
    SyncCursor();
    int rows = LiveRows(m_pTermView, m_nRows);
    // The difference can be negative, so one screen is added before the last modulo. On 24 rows, 5
    // up from row 2 gives -3, then 21. A count of zero or less moves nothing.
    if (n > 0) m_nCursorRow = ((m_nCursorRow - n % rows) % rows + rows) % rows;
    MoveWindowCursor();
}

void CTermScreenDriver::CursorDown(int n) {
    SyncCursor();
    int rows = LiveRows(m_pTermView, m_nRows);
    // Wraps to the top without scrolling: on 24 rows, 5 down from row 22 gives 27, then row 3.
    // Index is the move that scrolls.
    if (n > 0) m_nCursorRow = (m_nCursorRow + n % rows) % rows;
    MoveWindowCursor();
}

void CTermScreenDriver::CursorRight(int n) {
    SyncCursor();
    int cols = LiveCols(m_pTermView, m_nColumns);
    // Wraps within the same row: on 80 columns, 5 right from column 78 lands on column 3.
    if (n > 0) m_nCursorColumn = (m_nCursorColumn + n % cols) % cols;
    MoveWindowCursor();
}

void CTermScreenDriver::CursorLeft(int n) {
    SyncCursor();
    int cols = LiveCols(m_pTermView, m_nColumns);
    // On 80 columns, 3 left from column 1 gives -2, then 78 in the same row.
    if (n > 0) m_nCursorColumn = ((m_nCursorColumn - n % cols) % cols + cols) % cols;
    MoveWindowCursor();
}

void CTermScreenDriver::SetColors(int foreground, int background) {
    m_nForeground = foreground & 15;
    m_nBackground = background & 15;
    // Background in the high four bits, foreground in the low four: 7 on 1 is 23. PaintCells
    // splits the byte the same way.
    if (m_pTermView) m_pTermView->SetAttr(static_cast<unsigned char>(m_nForeground + 16 * m_nBackground));
}

void CTermScreenDriver::GetColors(int* foreground, int* background) {
    if (foreground) *foreground = m_nForeground;
    if (background) *background = m_nBackground;
}

// The window interprets control characters and wraps lines, so the cursor is read back afterwards.
// The capture gets the byte as it came, even when no window is attached.
void CTermScreenDriver::PutChar(int c) {
    if (m_pTermView) m_pTermView->PutChar(c);
    SyncCursor();
    if (m_controller.m_bCapture) {
        char ch = static_cast<char>(c);
        m_controller.WriteCapture(&ch, 1);
    }
}

// Writes the text and then ends the line, on the screen and in the capture alike. A null text does
// nothing at all, not even the line end.
void CTermScreenDriver::PutString(const char* text) {
    if (!text) return;
    if (m_pTermView) {
        m_pTermView->PutText(text);
        m_pTermView->PutChar('\n');
    }
    SyncCursor();
    if (m_controller.m_bCapture) {
        m_controller.WriteCapture(text, static_cast<int>(std::strlen(text)));
        m_controller.WriteCapture("\n", 1);
    }
}

int CTermScreenDriver::QueryState() { return -803; }

void CTermScreenDriver::ClearToEndOfLine() {
    SyncCursor();
    if (m_pTermView) m_pTermView->ClearToEndOfLine(m_nCursorRow, m_nCursorColumn);
}

void CTermScreenDriver::ClearToEndOfScreen() {
    SyncCursor();
    if (m_pTermView) m_pTermView->ClearToEndOfScreen(m_nCursorRow, m_nCursorColumn);
}

void CTermScreenDriver::ClearToStartOfScreen() {
    SyncCursor();
    if (!m_pTermView) return;
    // Rows above the cursor go completely; the cursor's own row is left to ClearToStartOfLine.
    for (int r = 0; r < m_nCursorRow; ++r) m_pTermView->ClearToEndOfLine(r, 0);
    ClearToStartOfLine();
}

void CTermScreenDriver::ClearToStartOfLine() {
    SyncCursor();
    CTermView* v = m_pTermView;
    if (!v) return;
    int row = v->ScreenBase() + m_nCursorRow;
    // The cell under the cursor is erased too: at column 4 the five cells 0 to 4 go blank, in the
    // current colours.
    int last = std::min(m_nCursorColumn, v->m_nScreenCols - 1);
    std::memset(&v->m_szText[row][0], ' ', static_cast<size_t>(last + 1));
    std::memset(&v->m_byAttr[row][0], v->m_chCurAttr, static_cast<size_t>(last + 1));
    v->InvalidateCells(row, 0, last);
}

void CTermScreenDriver::DeleteLine() {
    SyncCursor();
    CTermView* v = m_pTermView;
    if (!v) return;
    int row = v->ScreenBase() + m_nCursorRow;
    int below = TERM_BUFFER_ROWS - 1 - row;
    if (below > 0) {
        // Buffer rows lie one after another, so a single move shifts them all up by one. Source
        // and target overlap, which is why it is memmove.
        std::memmove(v->m_szText[row], v->m_szText[row + 1], static_cast<size_t>(below) * TERM_BUFFER_COLUMNS);
        std::memmove(v->m_byAttr[row], v->m_byAttr[row + 1], static_cast<size_t>(below) * TERM_BUFFER_COLUMNS);
    }
    std::memset(v->m_szText[TERM_BUFFER_ROWS - 1], ' ', TERM_BUFFER_COLUMNS);
    std::memset(v->m_byAttr[TERM_BUFFER_ROWS - 1], v->m_chBlankAttr, TERM_BUFFER_COLUMNS);
    v->InvalidateRows(0, TERM_BUFFER_ROWS - 1);
}

// Needs a window: the callers test m_pTermView first. What stood in the buffer's last row is lost.
void CTermScreenDriver::PushRowsDown(int screenRow) {
    CTermView* v = m_pTermView;
    int row = v->ScreenBase() + screenRow;
    // Zero when the row is already the buffer's last; then it is only blanked.
    int moved = TERM_BUFFER_ROWS - 1 - row;  // rows from `row` to the second-last
    if (moved > 0) {
        std::memmove(v->m_szText[row + 1], v->m_szText[row], static_cast<size_t>(moved) * TERM_BUFFER_COLUMNS);
        std::memmove(v->m_byAttr[row + 1], v->m_byAttr[row], static_cast<size_t>(moved) * TERM_BUFFER_COLUMNS);
    }
    std::memset(v->m_szText[row], ' ', static_cast<size_t>(v->m_nScreenCols));
    std::memset(v->m_byAttr[row], v->m_chBlankAttr, static_cast<size_t>(v->m_nScreenCols));
    v->InvalidateRows(0, TERM_BUFFER_ROWS - 1);
}

void CTermScreenDriver::InsertLine() {
    SyncCursor();
    if (m_pTermView) PushRowsDown(m_nCursorRow);
}

void CTermScreenDriver::InsertChar() {
    SyncCursor();
    if (m_pTermView) m_pTermView->InsertChar(m_nCursorRow, m_nCursorColumn, ' ');
}

void CTermScreenDriver::DeleteChar() {
    SyncCursor();
    if (m_pTermView) m_pTermView->DeleteChar(m_nCursorRow, m_nCursorColumn);
}

void CTermScreenDriver::Scroll(int n) {
    if (!m_pTermView) return;
    if (n > 0)
        m_pTermView->ScrollUp(1);
    else
        m_pTermView->ScrollDown(1);
}

// Only allows the caret: it still needs the focus and a cursor inside the visible part of the
// window.
void CTermScreenDriver::ShowCursor() {
    if (m_pTermView) m_pTermView->ShowCaret();
}

void CTermScreenDriver::HideCursor() {
    if (m_pTermView) m_pTermView->HideCaret();
}

void CTermScreenDriver::ToggleMode() {}

int CTermScreenDriver::GetKey() { return 0; }

int CTermScreenDriver::KeyAvailable() { return 0; }

// Moves one row down in the same column. On the last row the cursor stays and the whole buffer
// scrolls instead, so the top live row passes into the history.
void CTermScreenDriver::Index() {
    SyncCursor();
    CTermView* v = m_pTermView;
    if (!v) return;
    if (m_nCursorRow < v->m_nScreenRows - 1) {
        ++m_nCursorRow;
        MoveWindowCursor();
        return;
    }
    v->ScrollUp(1);
    // The history text has just moved up a row, so its top follows until it reaches the start of
    // the buffer, as in CTermView::NewLine.
    if (v->m_nHistoryTop > 0) --v->m_nHistoryTop;
}

// The mirror of Index. On the top row a blank row is opened there, the history above stays
// untouched and the bottom live row is lost.
void CTermScreenDriver::ReverseIndex() {
    SyncCursor();
    if (!m_pTermView) return;
    if (m_nCursorRow > 0) {
        --m_nCursorRow;
        MoveWindowCursor();
        return;
    }
    PushRowsDown(0);
}
