// CVt100Terminal: a VT100 as a character-at-a-time state machine over a
// CScreenDriver, with G0/G1 character sets and DEC special graphics, keypad
// and cursor-key modes, a saved cursor and the device-attributes answer.
#pragma once

#include "terminal.h"

class CVt100Terminal : public CTerminal {
public:
    CVt100Terminal(CScreenDriver* driver, CSerialLink* link, int bufferSize);

    int ReadChar(int timeout) override;
    int WriteChar(int c) override;
    int HandleKey() override;

    enum State { GROUND, ESCAPE, CONTROL, PRIVATE_MODE, G0_DESIGNATE, G1_DESIGNATE, LINE_ATTRIBUTE };
    enum CharSet { US_ASCII = 0, UNITED_KINGDOM = 1, SPECIAL_GRAPHICS = 2 };

    int GetState() const { return m_nState; }
    int GetKeypadMode() const { return m_nKeypad; }
    char GetCursorKeyChar() const { return m_cCursorKey; }
    int GetColumnsMode() const { return m_nColumns; }
    int GetNewLineMode() const { return m_nNewLine; }
    int GetCursorVisible() const { return m_nCursorVisible; }
    // The code-page-437 byte that DEC special graphics shows for `c`.
    static int SpecialGraphic(int c);

private:
    void Reset();
    void ColumnMode(int columns);
    void SaveCursor();
    void RestoreCursor();
    void DeviceAttributes();
    void SelectGraphicRendition();
    void LineFeed();
    void Ground(int c);
    void Escape(int c);
    void Control(int c);
    void PrivateMode(int c);
    void ClearParameters();
    int ActiveCharSet() const { return m_nActiveSet == 0 ? m_nG0 : m_nG1; }
    int N() const { return m_anParams[0] ? m_anParams[0] : 1; }

    int m_nState = GROUND;
    int m_nShow = -802;
    int m_nKeypad = 0;
    int m_nActiveSet = 0;
    int m_nG0 = US_ASCII;
    int m_nG1 = US_ASCII;
    char m_cCursorKey = '[';
    char m_cScreenReverse = 0;
    int m_nSavedRow = 1;
    int m_nSavedColumn = 1;
    int m_nSavedActiveSet = 0;
    int m_nSavedG0 = US_ASCII;
    int m_nSavedG1 = US_ASCII;
    int m_nParamCount = 0;
    int m_anParams[MAX_PARAMETERS] = {};
    int m_nNewLine = 0;
    int m_nCursorVisible = 1;
    int m_nColumns = 80;
};
