// CTermScreenDriver: the screen driver of the data program. Every terminal
// emulation draws through it onto the terminal window (CTermView); it keeps
// its cursor and colours in step with the window and copies what it writes
// into the capture file while capture is on.
#pragma once

#include "scrndrvr.h"

class CTermView;
class CConnectionController;

class CTermScreenDriver : public CScreenDriver {
public:
    // Rows, columns and colours from the controller; origin 0,0 until a
    // terminal sets its own.
    explicit CTermScreenDriver(CConnectionController& controller);
    ~CTermScreenDriver() override;

    void Refresh() override;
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
    int QueryState() override;
    void ClearToEndOfLine() override;
    void ClearToEndOfScreen() override;
    void ClearToStartOfScreen() override;
    void ClearToStartOfLine() override;
    void DeleteLine() override;
    void InsertLine() override;
    void InsertChar() override;
    void DeleteChar() override;
    void Scroll(int n) override;
    void ShowCursor() override;
    void HideCursor() override;
    void ToggleMode() override;
    int GetKey() override;
    int KeyAvailable() override;
    void Index() override;
    void ReverseIndex() override;

    CTermView* m_pTermView = nullptr;

protected:
    // The driver's cursor from the window's, after every move.
    void SyncCursor();
    // The window's cursor from the driver's.
    void MoveWindowCursor();
    // The live rows from `row` to the second-last move down one row; `row`
    // becomes blank.
    void PushRowsDown(int row);

    CConnectionController& m_controller;
    int m_nForeground = 7;
    int m_nBackground = 0;
};
