/*
 * Keeps a text screen in memory as one flat vector of cells and applies cursor moves, output,
 * edits and scrolling to it. PutChar writes at the cursor; a line feed or a wrap goes through
 * lineFeed, which asks regionBounds for the scroll region and shifts rows when the cursor stands
 * on its last line. Cursor fields are zero-based and clamped to the visible grid, while SetCursor
 * and GetCursor translate by the row and column origins. Stored rows are MAX_COLUMNS wide whatever
 * the visible width, so a change of width moves no cells.
 */
#include "grid_driver.h"

#include <algorithm>

CGridDriver::CGridDriver(int rows, int columns) : m_cells(rows * MAX_COLUMNS) {
    SetScreenSize(rows, std::min(columns, (int)MAX_COLUMNS));
}

// Only the characters change; the cells keep their colours.
void CGridDriver::Fill(char c) {
    for (auto& x : m_cells) x.c = c;
}

void CGridDriver::Clear() {
    // Columns beyond the visible width are blanked too, so widening the screen later brings no old
    // text back.
    for (int r = 0; r < m_nRows; ++r)
        for (int c = 0; c < MAX_COLUMNS; ++c) blank(r, c);
    m_nCursorRow = m_nCursorColumn = 0;
    ++m_clears;
}

void CGridDriver::SetCursor(int row, int column) {
    // With 24 rows and an origin of 1, row 30 becomes 29 and is then held at 23.
    m_nCursorRow = std::clamp(row - m_nRowOrigin, 0, m_nRows - 1);
    m_nCursorColumn = std::clamp(column - m_nColumnOrigin, 0, m_nColumns - 1);
}

void CGridDriver::GetCursor(int* row, int* column) {
    *row = m_nCursorRow + m_nRowOrigin;
    *column = m_nCursorColumn + m_nColumnOrigin;
}

void CGridDriver::Home() { m_nCursorRow = m_nCursorColumn = 0; }
// A negative count is treated as 0 and does not reverse the direction. The move stops at the
// screen edge, not at the scroll region.
void CGridDriver::CursorUp(int n) { m_nCursorRow = std::clamp(m_nCursorRow - std::max(n, 0), 0, m_nRows - 1); }
void CGridDriver::CursorDown(int n) { m_nCursorRow = std::clamp(m_nCursorRow + std::max(n, 0), 0, m_nRows - 1); }
void CGridDriver::CursorRight(int n) {
    m_nCursorColumn = std::clamp(m_nCursorColumn + std::max(n, 0), 0, m_nColumns - 1);
}
void CGridDriver::CursorLeft(int n) {
    m_nCursorColumn = std::clamp(m_nCursorColumn - std::max(n, 0), 0, m_nColumns - 1);
}

void CGridDriver::SetColors(int foreground, int background) {
    m_fg = foreground;
    m_bg = background;
}
void CGridDriver::GetColors(int* foreground, int* background) {
    *foreground = m_fg;
    *background = m_bg;
}

// The margins are 1-based, with 0 or less meaning unset; the results are zero-based and inclusive.
// On 24 rows, margins 5 and 10 give 4 and 9, and a bottom of 30 gives 23.
void CGridDriver::regionBounds(int* top, int* bottom) const {
    *top = m_nScrollTop > 0 ? std::min(m_nScrollTop, m_nRows) - 1 : 0;
    *bottom = m_nScrollBottom > 0 ? std::min(m_nScrollBottom, m_nRows) - 1 : m_nRows - 1;
    // Crossed margins, such as top 10 and bottom 5, fall back to the whole screen.
    if (*top > *bottom) {
        *top = 0;
        *bottom = m_nRows - 1;
    }
}

void CGridDriver::scrollUp(int top, int bottom) {
    // Going downwards reads each row before it is overwritten; the other direction would spread
    // the bottom row over the region.
    for (int r = top; r < bottom; ++r)
        for (int c = 0; c < MAX_COLUMNS; ++c) cell(r, c) = cell(r + 1, c);
    for (int c = 0; c < MAX_COLUMNS; ++c) blank(bottom, c);
}

void CGridDriver::scrollDown(int top, int bottom) {
    // The copy runs from the bottom for the same reason as in scrollUp, mirrored.
    for (int r = bottom; r > top; --r)
        for (int c = 0; c < MAX_COLUMNS; ++c) cell(r, c) = cell(r - 1, c);
    for (int c = 0; c < MAX_COLUMNS; ++c) blank(top, c);
}

void CGridDriver::lineFeed() {
    int top, bottom;
    regionBounds(&top, &bottom);
    // Only the region's last row scrolls. A cursor below the region moves down to the last screen
    // row and then stays there without scrolling.
    if (m_nCursorRow == bottom)
        scrollUp(top, bottom);
    else if (m_nCursorRow < m_nRows - 1)
        ++m_nCursorRow;
}

void CGridDriver::PutChar(int c) {
    if (c == '\r') {
        m_nCursorColumn = 0;
    } else if (c == '\n') {
        lineFeed();
    } else if (c == '\b') {
        if (m_nCursorColumn > 0) --m_nCursorColumn;
    } else {
        cell(m_nCursorRow, m_nCursorColumn) = Cell{c & 0xFF, m_fg, m_bg};
        // The wrap happens at once, not at the next character: writing in column 79 of 80 puts the
        // cursor at column 0 and may already scroll.
        if (++m_nCursorColumn >= m_nColumns) {
            m_nCursorColumn = 0;
            lineFeed();
        }
    }
}

void CGridDriver::PutString(const char* text) {
    for (const char* p = text; *p; ++p) PutChar((unsigned char)*p);
    // The closing line feed does not return the cursor to column 0, so the next string starts
    // below the end of this one.
    PutChar('\n');
}

void CGridDriver::ClearToEndOfLine() {
    for (int c = m_nCursorColumn; c < MAX_COLUMNS; ++c) blank(m_nCursorRow, c);
}
void CGridDriver::ClearToStartOfLine() {
    // The cursor's own cell is erased here as well as in ClearToEndOfLine.
    for (int c = 0; c <= m_nCursorColumn; ++c) blank(m_nCursorRow, c);
}
void CGridDriver::ClearToEndOfScreen() {
    ClearToEndOfLine();
    for (int r = m_nCursorRow + 1; r < m_nRows; ++r)
        for (int c = 0; c < MAX_COLUMNS; ++c) blank(r, c);
}
void CGridDriver::ClearToStartOfScreen() {
    ClearToStartOfLine();
    for (int r = 0; r < m_nCursorRow; ++r)
        for (int c = 0; c < MAX_COLUMNS; ++c) blank(r, c);
}

void CGridDriver::DeleteLine() {
    int top, bottom;
    regionBounds(&top, &bottom);
    // With the cursor outside the region, the shift reaches down to the last screen row.
    if (m_nCursorRow < top || m_nCursorRow > bottom) bottom = m_nRows - 1;
    scrollUp(m_nCursorRow, bottom);
}
void CGridDriver::InsertLine() {
    int top, bottom;
    regionBounds(&top, &bottom);
    if (m_nCursorRow < top || m_nCursorRow > bottom) bottom = m_nRows - 1;
    scrollDown(m_nCursorRow, bottom);
}
void CGridDriver::InsertChar() {
    // Cells are copied from the right so that none is overwritten before it is read. The last
    // visible character drops off.
    for (int c = m_nColumns - 1; c > m_nCursorColumn; --c) cell(m_nCursorRow, c) = cell(m_nCursorRow, c - 1);
    blank(m_nCursorRow, m_nCursorColumn);
}
void CGridDriver::DeleteChar() {
    for (int c = m_nCursorColumn; c < m_nColumns - 1; ++c) cell(m_nCursorRow, c) = cell(m_nCursorRow, c + 1);
    blank(m_nCursorRow, m_nColumns - 1);
}

void CGridDriver::Scroll(int n) {
    int top, bottom;
    regionBounds(&top, &bottom);
    m_calls += n > 0 ? "S1" : "S0";
    // Only the sign of n counts, and the text moves one row per call: down for a positive n, up
    // otherwise.
    if (n > 0)
        scrollDown(top, bottom);
    else
        scrollUp(top, bottom);
}

void CGridDriver::SetColumns(int n) {
    CScreenDriver::SetColumns(std::clamp(n, 1, (int)MAX_COLUMNS));
    // Narrowing from 132 to 80 would otherwise leave a cursor at column 100 outside the visible
    // grid.
    m_nCursorColumn = std::min(m_nCursorColumn, m_nColumns - 1);
}

int CGridDriver::GetKey() {
    if (m_keys.empty()) return 0;
    int k = m_keys.front();
    m_keys.pop_front();
    return k;
}

void CGridDriver::Index() {
    int top, bottom;
    regionBounds(&top, &bottom);
    if (m_nCursorRow == bottom)
        scrollUp(top, bottom);
    else if (m_nCursorRow < m_nRows - 1)
        ++m_nCursorRow;
}

// The mirror of Index: on the region's top row the text moves down, and above the region the
// cursor climbs to row 0 and stays.
void CGridDriver::ReverseIndex() {
    int top, bottom;
    regionBounds(&top, &bottom);
    if (m_nCursorRow == top)
        scrollDown(top, bottom);
    else if (m_nCursorRow > 0)
        --m_nCursorRow;
}

std::string CGridDriver::Row(int row) const {
    std::string s;
    for (int c = 0; c < m_nColumns; ++c) s += (char)cell(row - 1, c).c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
