// CLinkChannel: timed reads, paced writes, text output and line control over
// a CSerialLink; CPortSettings and CLineControl remember what they found on
// the port and put it back when they are deleted.
#pragma once

#include "comlink.h"

// Wraps a serial link in a channel that waits by calling the link's Idle until a tick count runs
// out. The channel's constructor builds the two helper classes, which act on the same link, and
// its destructor deletes them, so their restoring happens while the link is still in use. Callers
// reach the helpers through the channel's getters. A derived channel can replace the
// single-character calls, and the raw versions still go to the base ones.
class CLinkChannel;

// Holds two sets of values: the current ones, pushed to the link by Apply after a change, and the
// ones read from the port at Attach.
class CPortSettings {
public:
    explicit CPortSettings(CLinkChannel* channel = nullptr);
    ~CPortSettings();

    void Attach(CLinkChannel* channel);
    int Set(int baud, char parity, int dataBits, int stopBits);
    int SetBaud(int baud);
    char SetParity(char parity);
    int SetDataBits(int dataBits);
    int SetStopBits(int stopBits);
    int GetBaud() const { return m_nBaud; }
    char GetParity() const { return m_cParity; }
    int GetDataBits() const { return m_nDataBits; }
    int GetStopBits() const { return m_nStopBits; }
    int Restore();
    void Dump(DumpCallback callback);

private:
    // Sends all four current values, so a change of one rewrites the others with what is held
    // here. Any refusal becomes COMM_E_FAILED.
    int Apply();

    // These defaults go to the port on Attach, before a caller has set anything.
    int m_nBaud = 1200;
    char m_cParity = 'N';
    int m_nDataBits = 8;
    int m_nStopBits = 1;
    // Overwritten by Attach with the port's own values; Restore copies them back.
    int m_nSavedBaud = 1200;
    char m_cSavedParity = 'N';
    int m_nSavedDataBits = 8;
    int m_nSavedStopBits = 1;
    // Null means detached. The link is borrowed, not owned.
    CSerialLink* m_pLink = nullptr;
};

// The getters below answer from a cached status and do not touch the link. Call Refresh first when
// the present state matters.
class CLineControl {
public:
    explicit CLineControl(CLinkChannel* channel);
    ~CLineControl();

    int SetFlowControl(int in, int out);
    int Restore();
    int GetFlowControl(int* in, int* out);
    void Refresh();
    int SetDtr(int value);
    int SetRts(int value);
    int SetBreakState(int value);
    int SendBreak(int ms);

    int GetCts() const { return m_status.Get(LINE_CTS); }
    int GetDsr() const { return m_status.Get(LINE_DSR); }
    int GetRi() const { return m_status.Get(LINE_RI); }
    int GetDcd() const { return m_status.Get(LINE_DCD); }
    int GetCtsChanged() const { return m_status.Get(LINE_CTS_CHANGED); }
    int GetDsrChanged() const { return m_status.Get(LINE_DSR_CHANGED); }
    int GetRiChanged() const { return m_status.Get(LINE_RI_CHANGED); }
    int GetDcdChanged() const { return m_status.Get(LINE_DCD_CHANGED); }
    int GetBreakReceived() const { return m_status.Get(LINE_BREAK_RECEIVED); }
    int GetParityError() const { return m_status.Get(LINE_PARITY); }
    int GetFramingError() const { return m_status.Get(LINE_FRAMING); }
    int GetOverflowError() const { return m_status.Get(LINE_RX_OVERFLOW); }
    int GetOverrunError() const { return m_status.Get(LINE_OVERRUN); }
    int GetBreakState() const { return m_status.Get(LINE_BREAK); }
    void Dump(DumpCallback callback);

private:
    // Filled once, in the constructor, and not changed later.
    int m_nSavedIn = 0;
    int m_nSavedOut = 0;
    // The last pair requested through this object or read by GetFlowControl. A change made
    // directly on the link does not show here until that call.
    int m_nIn = 0;
    int m_nOut = 0;
    // Replaced whole by Refresh; the DTR, RTS and break setters update their own entries in
    // between.
    LineStatus m_status{};
    CSerialLink* m_pLink = nullptr;
    // Kept for SendBreak, which idles the channel while the break lasts.
    CLinkChannel* m_pChannel = nullptr;
};

// The channel can be used through a base pointer: its destructor is virtual, and so are the
// character calls a terminal may override.
class CLinkChannel {
public:
    explicit CLinkChannel(CSerialLink* link);
    virtual ~CLinkChannel();

    virtual int ReadChar(int timeout);
    virtual int WriteChar(int c);
    virtual int HandleKey();

    int ReadBuffer(char* buffer, int length, int timeout);
    int ReadUntil(char* buffer, int count, int terminator, int timeout);
    int WriteString(const char* text, int trailer);
    // The line ends in LF alone; pass -3 to WriteString for CR LF.
    int WriteLine(const char* text) { return WriteString(text, -2); }
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int WriteBuffer(const char* data, int length);
    int TransmitImmediate(int c) { return m_pLink->TransmitImmediate(c); }
    int HoldLine() { return m_pLink->HoldLine(); }
    int ReleaseLine() { return m_pLink->ReleaseLine(); }
    int SetReceiveQueue(int rx, int xoffLimit) { return m_pLink->SetQueueSizes(rx, xoffLimit, 0); }
    int SetTransmitQueue(int tx) { return m_pLink->SetQueueSizes(0, 0, tx); }
    int PurgeReceive(int count) { return m_pLink->Purge(0, count); }
    int PurgeTransmit() { return m_pLink->Purge(1, 0); }
    int GetRxCount();
    int GetTxCount();
    int GetQueueStatus(QueueStatus* status) { return m_pLink->GetQueueStatus(status, 7); }
    int GetErrors(short* bits);
    void Dump(DumpCallback callback);
    int Idle() { return m_pLink->Idle(); }
    // The delay in milliseconds after each WriteChar; zero or less means none.
    void SetPacing(int ms) { m_nPacing = ms; }
    int GetPacing() const { return m_nPacing; }
    CSerialLink* GetLink() const { return m_pLink; }
    CLineControl* GetLineControl() const { return m_pLineControl; }
    CPortSettings* GetPortSettings() const { return m_pPortSettings; }

    // The bytes themselves, past any emulation a derived terminal adds: the
    // file transfers read and write the line through these.
    int ReadRawChar(int timeout) { return CLinkChannel::ReadChar(timeout); }
    // The qualified name bypasses the virtual call, so an override in a derived class is not
    // entered. Pacing still applies.
    int WriteRawChar(int c) { return CLinkChannel::WriteChar(c); }

protected:
    int m_nPacing = 0;
    // Borrowed from the caller and not deleted by the channel.
    CSerialLink* m_pLink;
    // Both helpers are owned, and null when the link was unusable at construction.
    CLineControl* m_pLineControl = nullptr;
    CPortSettings* m_pPortSettings = nullptr;
};

// Calls the channel's Idle until `ms` have passed on the tick count; the
// first negative Idle answer ends the wait and is returned, else 0.
int ChannelIdleWait(CLinkChannel* channel, int ms);
