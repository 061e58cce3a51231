// CScreenDriver: tab stops, scrolling region and column count; the drawing
// operations belong to the implementation.
#include "scrndrvr.h"

#include "comlink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps the part of a screen that does not depend on how it is drawn: a table with one byte per
// column marking tab stops, the scrolling margins and the width. Tab movement searches the table
// and hands the target to SetCursor, which an implementation supplies along with the other drawing
// calls. ResetTabStops creates the table, and until it has run the other tab methods do nothing.
CScreenDriver::CScreenDriver() = default;

CScreenDriver::~CScreenDriver() { delete[] m_pTabStops; }

void CScreenDriver::Refresh() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::Clear() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::SetCursor(int, int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::GetCursor(int*, int*) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::Home() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::CursorUp(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::CursorDown(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::CursorRight(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::CursorLeft(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::SetColors(int, int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::GetColors(int*, int*) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::PutChar(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::PutString(const char*) { CommLibPureVirtual("Scrndrvr", __LINE__); }
// There is no return statement after the call, so the methods with a result rely on
// CommLibPureVirtual not coming back.
int CScreenDriver::QueryState() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ClearToEndOfLine() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ClearToEndOfScreen() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ClearToStartOfScreen() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ClearToStartOfLine() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::DeleteLine() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::InsertLine() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::InsertChar() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::DeleteChar() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::Scroll(int) { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ShowCursor() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::HideCursor() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ToggleMode() { CommLibPureVirtual("Scrndrvr", __LINE__); }
int CScreenDriver::GetKey() { CommLibPureVirtual("Scrndrvr", __LINE__); }
int CScreenDriver::KeyAvailable() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::Index() { CommLibPureVirtual("Scrndrvr", __LINE__); }
void CScreenDriver::ReverseIndex() { CommLibPureVirtual("Scrndrvr", __LINE__); }

void CScreenDriver::SetScrollRegion(int top, int bottom) {
    // The cursor goes home while the old margins are still stored.
    Home();
    m_nScrollTop = top;
    m_nScrollBottom = bottom;
}

void CScreenDriver::SetColumns(int n) {
    m_nColumns = n;
    // A screen made wider than the tab-stop table: the new columns get the
    // default stops (every eighth column).
    if (m_pTabStops && n > m_nTabColumns) {
        // Going from 80 to 132 columns keeps the first 80 entries as the user set them and adds
        // stops at 80, 88 and so on up to 128. A narrower screen keeps the longer table, so its
        // stops return when it is widened again.
        auto* table = new unsigned char[n];
        std::memcpy(table, m_pTabStops, m_nTabColumns);
        for (int c = m_nTabColumns; c < n; ++c) table[c] = (c % 8) == 0;
        delete[] m_pTabStops;
        m_pTabStops = table;
        m_nTabColumns = n;
    }
}

void CScreenDriver::ResetTabStops() {
    if (!m_pTabStops) {
        // At least one entry, so the table is usable even before a width is set.
        m_nTabColumns = m_nColumns > 0 ? m_nColumns : 1;
        m_pTabStops = new unsigned char[m_nTabColumns];
    }
    for (int c = 0; c < m_nTabColumns; ++c) m_pTabStops[c] = (c % 8) == 0;
}

void CScreenDriver::SetTabStop() {
    // A cursor outside the table is ignored rather than written past its end.
    if (m_pTabStops && m_nCursorColumn >= 0 && m_nCursorColumn < m_nTabColumns) m_pTabStops[m_nCursorColumn] = 1;
}

void CScreenDriver::ClearTabStop() {
    if (m_pTabStops && m_nCursorColumn >= 0 && m_nCursorColumn < m_nTabColumns) m_pTabStops[m_nCursorColumn] = 0;
}

void CScreenDriver::ClearAllTabStops() {
    // The table stays allocated but empty, so Tab and BackTab then leave the cursor where it is.
    if (m_pTabStops) std::memset(m_pTabStops, 0, m_nTabColumns);
}

// Looks to the right of the cursor: with default stops, column 5 moves to 8. With no stop left the
// cursor stays.
void CScreenDriver::Tab() {
    if (!m_pTabStops) return;
    for (int c = m_nCursorColumn + 1; c < m_nTabColumns; ++c)
        if (c >= 0 && m_pTabStops[c]) {
            // Table columns are relative to the origin, so the origins are added to get the
            // position SetCursor takes.
            SetCursor(m_nCursorRow + m_nRowOrigin, c + m_nColumnOrigin);
            return;
        }
}

void CScreenDriver::BackTab() {
    if (!m_pTabStops) return;
    int from = m_nCursorColumn - 1;
    // A cursor beyond the table starts the search at its last entry. From column 0 the start is -1
    // and nothing moves.
    if (from >= m_nTabColumns) from = m_nTabColumns - 1;
    for (int c = from; c >= 0; --c)
        if (m_pTabStops[c]) {
            SetCursor(m_nCursorRow + m_nRowOrigin, c + m_nColumnOrigin);
            return;
        }
}

// Text beyond 511 characters is cut and the rest shown, unlike the channel's Printf, which refuses
// it.
int CScreenDriver::Printf(const char* format, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n < 0) return n;
    PutString(buffer);
    // vsnprintf reports the full length, so 600 characters would give 600; the answer is brought
    // down to the 511 passed on.
    return n < (int)sizeof buffer ? n : (int)sizeof buffer - 1;
}
