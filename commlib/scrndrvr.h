// CScreenDriver: the output device of the terminal emulations. The library
// keeps the tab stops, the scrolling region and the column count; everything
// that draws is supplied by the program that shows the terminal.
//
// Coordinates given to SetCursor and answered by GetCursor include the origin
// (1-based in every use); the cursor members are 0-based.
#pragma once

// PC keyboard codes: scan code * 256 + character.
enum {
    KEY_F1 = 0x3B00,
    KEY_F10 = 0x4400,
    KEY_SHIFT_F1 = 0x5400,
    KEY_CTRL_F1 = 0x5E00,
    KEY_ALT_F1 = 0x6800,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
    KEY_PGDN = 0x5100,
    KEY_INS = 0x5200,
    KEY_DEL = 0x5300,
    KEY_ENTER = 0x1C0D,
};

class CScreenDriver {
public:
    CScreenDriver();
    virtual ~CScreenDriver();

    virtual void Refresh();
    virtual void Clear();
    virtual void SetCursor(int row, int column);
    virtual void GetCursor(int* row, int* column);
    virtual void Home();
    virtual void CursorUp(int n);
    virtual void CursorDown(int n);
    virtual void CursorRight(int n);
    virtual void CursorLeft(int n);
    virtual void SetColors(int foreground, int background);
    virtual void GetColors(int* foreground, int* background);
    virtual void PutChar(int c);
    virtual void PutString(const char* text);
    virtual int QueryState();
    virtual void ClearToEndOfLine();
    virtual void ClearToEndOfScreen();
    virtual void ClearToStartOfScreen();
    virtual void ClearToStartOfLine();
    virtual void DeleteLine();
    virtual void InsertLine();
    virtual void InsertChar();
    virtual void DeleteChar();
    virtual void BackTab();
    virtual void Scroll(int n);
    virtual void SetScrollRegion(int top, int bottom);
    virtual void SetColumns(int n);
    virtual void ShowCursor();
    virtual void HideCursor();
    virtual void SetTabStop();
    virtual void ClearTabStop();
    virtual void ClearAllTabStops();
    virtual void ToggleMode();
    virtual void ResetTabStops();
    virtual void Tab();
    virtual int GetKey();
    virtual int KeyAvailable();
    virtual void Index();
    virtual void ReverseIndex();

    void SetOrigin(int columnOrigin, int rowOrigin) {
        m_nColumnOrigin = columnOrigin;
        m_nRowOrigin = rowOrigin;
    }
    void SetScreenSize(int rows, int columns) {
        m_nRows = rows;
        m_nColumns = columns;
    }
    int GetRows() const { return m_nRows; }
    int GetColumns() const { return m_nColumns; }
    int GetColumnOrigin() const { return m_nColumnOrigin; }
    int GetRowOrigin() const { return m_nRowOrigin; }
    int GetScrollTop() const { return m_nScrollTop; }
    int GetScrollBottom() const { return m_nScrollBottom; }
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    int m_nCursorRow = 0;
    int m_nCursorColumn = 0;
    int m_nRows = 25;
    int m_nColumns = 80;
    int m_nColumnOrigin = 0;
    int m_nRowOrigin = 0;
    int m_nScrollTop = 0;
    int m_nScrollBottom = 0;
    unsigned char* m_pTabStops = nullptr;
    int m_nTabColumns = 0;  // columns the tab-stop table covers
};
