// The comm class library's byte link: CSerialLink and its two Win32 links,
// CWin32ComPort (a numbered serial port it opens itself) and CWin32HandlePort
// (a comm handle somebody else opened).
//
// No exceptions, no run-time type information: every operation answers 0 or
// a positive count, or a negative link code (COMM_E_*); a failing operation
// usually also latches its code in the link's status.
#pragma once

#include "windows.h"
#include "winbase_comm.h"

// Link codes.
constexpr int COMM_E_FAILED = -801;  // the operation failed
constexpr int COMM_E_NOCHAR = -802;  // no character arrived
constexpr int COMM_E_UNSUPPORTED = -803;  // not supported by this link or object
constexpr int COMM_E_TXSHORT = -805;  // the transmit queue took fewer bytes than asked
constexpr int COMM_E_BREAK = -827;  // setting or clearing the break failed
constexpr int COMM_E_NODEVICE = -828;  // not a communications device; hardware or port error
constexpr int COMM_E_CLOSE = -829;  // closing the handle failed
constexpr int COMM_E_INFLOW = -830;  // unrecognised input flow-control code
constexpr int COMM_E_BADARG = -832;  // unrecognised output flow-control code; bad argument
constexpr int COMM_E_NOMEMORY = -836;  // out of memory while building the port
constexpr int COMM_E_INUSE = -838;  // the port is already open
constexpr int COMM_E_BAUD = -839;  // bad baud rate
constexpr int COMM_E_PARITY = -840;  // unrecognised parity letter
constexpr int COMM_E_STOPBITS = -841;  // stop bits other than 1 or 2
constexpr int COMM_E_DATABITS = -842;  // data bits outside 4 to 8
constexpr int COMM_E_NORESPONSE = -848;  // the expected response did not come in time
constexpr int COMM_E_NOCHANNEL = -850;  // no channel attached

// Line-signal and flow-control codes of LineControl and SetFlowControl.
enum {
    LINE_XONXOFF = 1,
    LINE_DTR = 3,
    LINE_RTS = 4,
    LINE_BREAK = 7,
    LINE_CTS = 12,
    LINE_DSR = 13,
    LINE_RI = 14,
    LINE_DCD = 15,
    LINE_CTS_CHANGED = 17,
    LINE_DSR_CHANGED = 18,
    LINE_RI_CHANGED = 19,
    LINE_DCD_CHANGED = 20,
    LINE_OVERRUN = 25,
    LINE_PARITY = 26,
    LINE_FRAMING = 27,
    LINE_BREAK_RECEIVED = 28,
    LINE_RX_OVERFLOW = 31,
};

// Sixteen 2-bit answers of LineControl queries, four per byte from the low
// bits up (0 off, 1 on, 2 unknown code).
struct LineStatus {
    unsigned char bytes[4];

    // The field that holds the answer for `code`; -1 for a code not kept.
    static int FieldOf(int code);
    int Get(int code) const;
    void Set(int code, int value);
};

struct QueueStatus {
    int rxPresent;
    int rxCount;
    int rxSize;
    int txPresent;
    int txCount;
    int txSize;
    unsigned short flags;  // bit 0: XOFF sent (input held); bit 1: output held
};

typedef void (*DumpCallback)(const char* line);

// Reports a pure operation that was reached and ends the program with exit
// code 1 ("Library Error").
[[noreturn]] void CommLibPureVirtual(const char* unit, int line);
// Shows the "Library Error" text; the default writes it to stderr. A program
// with windows installs a box.
typedef void (*CommLibErrorBox)(const char* caption, const char* text);
void CommLibSetErrorBox(CommLibErrorBox box);

// What `Idle` does between polls. The default naps a millisecond on the clock;
// a test installs a hook that moves the manual clock (and may drive a peer).
typedef int (*CommLibIdleHook)(void* context);
void CommLibSetIdleHook(CommLibIdleHook hook, void* context);

class CSerialLink {
public:
    CSerialLink();
    virtual ~CSerialLink();

    virtual int Idle();
    virtual int RefreshModemStatus();
    virtual int Init();
    virtual int OpenDevice();
    virtual int Close();
    virtual int GetQueueStatus(QueueStatus* status, int which);
    virtual int SetQueueSizes(int rx, int xoffLimit, int tx);
    virtual int SetFlowControl(int in, int out);
    virtual int GetFlowControl(int* in, int* out);
    virtual int SetBreak(int state);
    virtual int LineControl(int code, int value);
    virtual int SetPort(int baud, char parity, int dataBits, int stopBits);
    virtual int GetPort(int* baud, char* parity, int* dataBits, int* stopBits);
    virtual int GetLineStatus(LineStatus* status);
    virtual int WriteChar(int c);
    virtual int WriteString(const char* text);
    virtual int WriteBuffer(const char* data, int length);
    virtual int TransmitImmediate(int c);
    virtual int ReadChar();
    virtual int ReadBuffer(char* buffer, int length);
    virtual int Purge(int transmit, int count);
    virtual int Dump(DumpCallback callback);
    virtual int HoldLine();
    virtual int ReleaseLine();

    int TakeStatus() {
        int s = m_nStatus;
        m_nStatus = 0;
        return s;
    }
    int GetStatus() const { return m_nStatus; }

    static int GetOpenCount(int index);
    static int IncrementOpenCount(int index);
    static int DecrementOpenCount(int index);
    enum { MAX_PORTS = 32 };

protected:
    int Latch(int code) {
        m_nStatus = code;
        return code;
    }

    int m_nPort = 0;
    int m_nStatus = 0;
};

// What both Win32 links share: the blocks, the handle and the operations.
class CWin32Link : public CSerialLink {
public:
    ~CWin32Link() override;

    int RefreshModemStatus() override;
    int Init() override;
    int OpenDevice() override;
    int Close() override;
    int GetQueueStatus(QueueStatus* status, int which) override;
    int SetQueueSizes(int rx, int xoffLimit, int tx) override;
    int SetFlowControl(int in, int out) override;
    int GetFlowControl(int* in, int* out) override;
    int SetBreak(int state) override;
    int LineControl(int code, int value) override;
    int SetPort(int baud, char parity, int dataBits, int stopBits) override;
    int GetPort(int* baud, char* parity, int* dataBits, int* stopBits) override;
    int GetLineStatus(LineStatus* status) override;
    int WriteChar(int c) override;
    int WriteString(const char* text) override;
    int WriteBuffer(const char* data, int length) override;
    int TransmitImmediate(int c) override;
    int ReadChar() override;
    int ReadBuffer(char* buffer, int length) override;
    int Purge(int transmit, int count) override;
    int Dump(DumpCallback callback) override;

    virtual int SetEventChar(int c);
    virtual int GetEventMask(unsigned* mask);
    virtual int SetEventMask(unsigned mask);
    virtual int WaitEvent(unsigned* mask);
    virtual int ModemStatusBit(int bit);
    virtual int TranslateLastError();

    HANDLE GetHandle() const { return m_hComm; }

protected:
    // Builds the blocks; with `handle` non-null the link works on that handle.
    CWin32Link(int portIndex, HANDLE handle, bool isHandlePort, int rxQueue, int txQueue, int skip);
    void FreeBlocks();
    void AccumulateErrors();

    DCB* m_pDcb = nullptr;
    OVERLAPPED* m_pOverlapped = nullptr;
    COMMTIMEOUTS* m_pTimeouts = nullptr;
    HANDLE m_hComm = nullptr;
    int m_nInFlow = 0;
    int m_nOutFlow = 0;
    int m_nRts = 1;
    int m_nDtr = 1;
    short m_nBreak = 0;
    unsigned m_nErrors = 0;
    DWORD m_bModemStatus = 0;
    DWORD m_dwSavedMask = 0;
    unsigned short m_nTxQueue = 0;
    unsigned short m_nRxQueue = 0;
    bool m_bHandlePort = false;
    bool m_bOpened = false;  // this numbered port opened its device and raised the count
};

class CWin32ComPort : public CWin32Link {
public:
    CWin32ComPort(int portIndex, int rxQueueSize, int txQueueSize, int skip);
    ~CWin32ComPort() override;
};

class CWin32HandlePort : public CWin32Link {
public:
    CWin32HandlePort(HANDLE handle, int rxQueueSize, int txQueueSize, int skip);
    ~CWin32HandlePort() override;
};
