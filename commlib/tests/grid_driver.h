// A headless screen driver for tests: a grid of characters with their
// colours, a key queue, and every cursor address kept inside the grid.
#pragma once

#include "scrndrvr.h"

#include <deque>
#include <string>
#include <vector>

// Code under test drives this class through the CScreenDriver interface, and the test then reads
// the outcome through the accessors below. Those accessors count rows and columns from 1, while
// cells and cursor are stored from 0, so the conversion belongs in them alone.
class CGridDriver : public CScreenDriver {
public:
    // The distance between stored rows as well as the widest screen: row 2, column 5 lies at index
    // 2 * 132 + 5 = 269.
    enum { MAX_COLUMNS = 132 };
    CGridDriver(int rows = 24, int columns = 80);

    void Refresh() override {}
    void Clear() override;
    void SetCursor(int row, int column) override;
    void GetCursor(int* row, int* column) override;
    void Home() override;
    void CursorUp(int n) override;
    void CursorDown(int n) override;
    void CursorRight(int n) override;
    void CursorLeft(int n) override;
    void SetColors(int foreground, int background) override;
    void GetColors(int* foreground, int* background) override;
    void PutChar(int c) override;
    void PutString(const char* text) override;
    // A fixed answer with no state behind it.
    int QueryState() override { return -803; }
    void ClearToEndOfLine() override;
    void ClearToEndOfScreen() override;
    void ClearToStartOfScreen() override;
    void ClearToStartOfLine() override;
    void DeleteLine() override;
    void InsertLine() override;
    void InsertChar() override;
    void DeleteChar() override;
    void Scroll(int n) override;
    void SetColumns(int n) override;
    void ShowCursor() override { m_visible = true; }
    void HideCursor() override { m_visible = false; }
    // Only the flag flips. PutChar does not consult it, so cells keep the plain colours and tests
    // ask Reversed instead.
    void ToggleMode() override { m_reverse = !m_reverse; }
    int GetKey() override;
    int KeyAvailable() override { return !m_keys.empty(); }
    void Index() override;
    void ReverseIndex() override;

    // Test side.
    void PushKey(int key) { m_keys.push_back(key); }
    std::string Row(int row) const;  // 1-based row, trailing blanks dropped
    // Positions are not checked, so the caller must stay within the rows and MAX_COLUMNS.
    int Char(int row, int column) const { return cell(row - 1, column - 1).c; }
    int Fg(int row, int column) const { return cell(row - 1, column - 1).fg; }
    int Bg(int row, int column) const { return cell(row - 1, column - 1).bg; }
    int CursorRow() const { return m_nCursorRow + 1; }
    int CursorColumn() const { return m_nCursorColumn + 1; }
    bool Visible() const { return m_visible; }
    bool Reversed() const { return m_reverse; }
    int Foreground() const { return m_fg; }
    int Background() const { return m_bg; }
    // Counts calls of Clear, which tells a full clear from erasing by lines.
    int Clears() const { return m_clears; }
    std::string Calls() const { return m_calls; }  // scroll calls, "S0" / "S1"
    void Fill(char c);                              // every cell, for clearing tests

private:
    // The defaults match the initial m_fg and m_bg, so a fresh grid looks like a cleared one.
    struct Cell {
        int c = ' ';
        int fg = 7;
        int bg = 0;
    };
    Cell& cell(int r, int c) { return m_cells[r * MAX_COLUMNS + c]; }
    const Cell& cell(int r, int c) const { return m_cells[r * MAX_COLUMNS + c]; }
    // Erased cells take the current colours, not the defaults.
    void blank(int r, int c) { cell(r, c) = Cell{' ', m_fg, m_bg}; }
    void regionBounds(int* top, int* bottom) const;
    void scrollUp(int top, int bottom);
    void scrollDown(int top, int bottom);
    void lineFeed();

    std::vector<Cell> m_cells;
    // First in, first out: PushKey adds at the back and GetKey takes from the front.
    std::deque<int> m_keys;
    int m_fg = 7, m_bg = 0;
    bool m_visible = true, m_reverse = false;
    int m_clears = 0;
    std::string m_calls;
};
