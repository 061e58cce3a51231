// CModem: an AT-command modem driven over a CLinkChannel. Commands are built
// from a modem description record and sent a character at a time, with the
// pause character as a half-second pause.
#pragma once

#include "linkchan.h"

// Separates what a modem understands, held as plain text in a record, from the class that sends
// it, so another modem needs a new record and not new code. The class borrows both the channel and
// the record. Its command methods are virtual, and a derived class can also watch replies and
// break off a wait. The response setting, shared by all waiting commands, should be chosen before
// Attach, which already sends two of them.
struct ModemDescription {
    char name[40];
    char prefix[4];
    char terminator[4];
    char init[250];
    char toneDial[20];
    char pulseDial[20];
    char hangUp[20];
    char reset[20];
    char setRegister[20];
    char queryRegister[20];
    char autoAnswerOn[20];
    char autoAnswerOff[20];
    char answer[5];
    char echoOn[5];
    char echoOff[5];
    char online[5];
    char onHook[5];
    char offHook[5];
    char numericResults[5];
    char verboseResults[5];
    // Pointers, unlike the arrays above; a null or empty entry marks an index the modem does not
    // offer.
    const char* speaker[5];
    const char* resultCodes[8];
};

// The built-in record ("Hayes compatible").
extern const ModemDescription g_DefaultModem;

enum { MODEM_DIAL_PULSE = 9, MODEM_DIAL_TONE = 10 };

class CModem {
public:
    CModem();

    virtual int Attach(CLinkChannel* channel, const ModemDescription* description);
    virtual int SetDialMode(int mode);
    virtual int Dial(const char* number);
    virtual int Redial();
    virtual int HangUp();
    virtual int Reset();
    virtual int AutoAnswerOn();
    virtual int AutoAnswerOff();
    // Waits as the response setting says, while the NoWait form returns once the characters are
    // written.
    virtual int SendCommand(const char* text, int withPrefix);
    virtual int SendCommandNoWait(const char* text, int withPrefix);
    virtual int SetRegister(int reg, int value);
    virtual const char* QueryRegister(int reg);
    virtual int Initialise();
    virtual int EchoOn();
    virtual int EchoOff();
    virtual int Answer();
    virtual int Online();
    virtual int OnHook();
    virtual int OffHook();
    virtual int NumericResults();
    virtual int VerboseResults();
    virtual int SetSpeaker(int index);
    virtual int SetResultCodes(int index);
    virtual int ReadResponseLine(char* buffer, int size, int timeout);
    virtual void OnResponseChar(int c);
    virtual int CheckAbort();
    virtual int BuildCommand(const char* text, int withPrefix);
    virtual ~CModem();

    void SetPauseChar(char c) { m_cPause = c; }
    // A negative value has an effect only together with an expected text, which ExpectResponse
    // sets.
    void SetResponseWait(int ms) { m_nResponseWait = ms; }
    int ExpectResponse(int ms, const char* text);

    int GetEcho() const { return m_bEcho; }
    int GetDialMode() const { return m_nDialMode; }
    const char* GetLastNumber() const { return m_szLastNumber; }
    const char* GetCommandBuffer() const { return m_szCommand; }
    CLinkChannel* GetChannel() const { return m_pChannel; }

    // TRUE when every character of `number` may go into a dial command.
    static bool IsDialString(const char* number);

private:
    int Send(const char* text, int withPrefix, bool wait);

    // Zero means no wait, a positive value a fixed delay, and a negative one the longest wait for
    // the expected line.
    int m_nResponseWait = 0;
    char m_szExpected[64] = {};
    int m_bExpected = 0;
    int m_bEcho = 0;
    char m_cPause = '~';
    int m_nDialMode = 0;
    // Holds the last command built, and after Attach or QueryRegister the text read back.
    char m_szCommand[256] = {};
    char m_szLastNumber[40] = {};
    // Null until Attach; commands then answer COMM_E_NOCHANNEL.
    CLinkChannel* m_pChannel = nullptr;
    const ModemDescription* m_pDescription = nullptr;
};
