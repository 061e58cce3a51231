// Terminal emulations: a terminal is a link channel that interprets what it
// reads onto a CScreenDriver and sends keys as the emulation's sequences.
#pragma once

#include "linkchan.h"
#include "scrndrvr.h"

class CTerminal : public CLinkChannel {
public:
    CTerminal(CScreenDriver* driver, CSerialLink* link, int bufferSize);
    ~CTerminal() override;

    virtual int ExecuteSequence(int final, int kind, int* values);
    virtual int ParseParameters(char* buffer, int* values, int separator);
    virtual void DefaultParameters(int first, int second, int* values);

    CScreenDriver* GetScreen() const { return m_pScreen; }
    enum { MAX_PARAMETERS = 10 };

protected:
    // SetCursor with the position kept on the screen: an address from the
    // line never reaches the driver outside its rows and columns.
    void SetCursorOnScreen(int row, int column);

    CScreenDriver* m_pScreen;
    char* m_pSequence = nullptr;
    int m_nSequencePos = 0;
    int m_bInSequence = 0;
    int m_nSequenceCount = 0;
    int m_nBufferSize = 0;
};

class CTtyTerminal : public CTerminal {
public:
    CTtyTerminal(CScreenDriver* driver, CSerialLink* link);

    int ReadChar(int timeout) override;
    int HandleKey() override;
};

class CAnsiTerminal : public CTerminal {
public:
    CAnsiTerminal(CScreenDriver* driver, CSerialLink* link, int bufferSize);

    int ReadChar(int timeout) override;
    int HandleKey() override;
    int ExecuteSequence(int final, int kind, int* values) override;
    int ParseParameters(char* buffer, int* values, int separator) override;
    void DefaultParameters(int first, int second, int* values) override;

protected:
    void SelectGraphicRendition(int* values);

    int m_nSavedRow = 1;
    int m_nSavedColumn = 1;
    int m_nDefaultForeground = 7;
    int m_nDefaultBackground = 0;
    unsigned char m_bBlink = 0;
    unsigned char m_bBold = 0;
    unsigned char m_bConceal = 0;
    unsigned char m_bReverse = 0;
    char m_szReply[32] = {};
};

class CVt52Terminal : public CAnsiTerminal {
public:
    CVt52Terminal(CScreenDriver* driver, CSerialLink* link, int bufferSize);

    int ReadChar(int timeout) override;
    int ExecuteSequence(int final, int kind, int* values) override;

private:
    // Direct cursor addressing: ESC Y, then row + 32 and column + 32.
    int m_nAddressPending = 0;
    int m_nAddressRow = 0;
};
