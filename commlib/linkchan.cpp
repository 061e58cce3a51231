// CLinkChannel, CPortSettings and CLineControl.
#include "linkchan.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
// 32. Both sides are widened to a signed 64-bit value, so a zero or negative `ms` counts as passed
// at once instead of turning into a huge unsigned limit.
bool Elapsed(DWORD start, int ms) { return (long long)(DWORD)(GetTickCount() - start) >= (long long)ms; }

// The names are padded to seven characters so the columns in the dump line up. A code not listed
// here shows as NONE.
const char* InFlowName(int code) {
    switch (code) {
    case LINE_XONXOFF: return "XONXOFF";
    case LINE_DTR: return "DTR    ";
    case LINE_RTS: return "RTS    ";
    default: return "NONE   ";
    }
}

const char* OutFlowName(int code) {
    switch (code) {
    case LINE_XONXOFF: return "XONXOFF";
    case LINE_CTS: return "CTS    ";
    case LINE_DSR: return "DSR    ";
    case LINE_RI: return "RI     ";
    case LINE_DCD: return "DCD    ";
    default: return "NONE   ";
    }
}

}  // namespace

// With `ms` at zero or below the loop body is not entered, so Idle is not called even once.
int ChannelIdleWait(CLinkChannel* channel, int ms) {
    DWORD start = GetTickCount();
    while (!Elapsed(start, ms)) {
        int r = channel->Idle();
        if (r < 0) return r;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CPortSettings

CPortSettings::CPortSettings(CLinkChannel* channel) {
    // Without a channel the object stays detached: Apply and Restore answer COMM_E_FAILED and
    // leave no trace on a port until Attach is called.
    if (channel) Attach(channel);
}

CPortSettings::~CPortSettings() { Restore(); }

// The port's settings are read before Apply writes this object's own values over them. In the
// other order Restore would put back our values, not the ones found.
void CPortSettings::Attach(CLinkChannel* channel) {
    m_pLink = channel ? channel->GetLink() : nullptr;
    if (!m_pLink) return;
    m_pLink->GetPort(&m_nSavedBaud, &m_cSavedParity, &m_nSavedDataBits, &m_nSavedStopBits);
    Apply();
}

int CPortSettings::Apply() {
    if (!m_pLink) return COMM_E_FAILED;
    return m_pLink->SetPort(m_nBaud, m_cParity, m_nDataBits, m_nStopBits) == 0 ? 0 : COMM_E_FAILED;
}

// The four values change together or not at all. The members are set first because Apply reads
// them, and a refusal puts all four back, so the getters go on telling what the last accepted call
// set.
int CPortSettings::Set(int baud, char parity, int dataBits, int stopBits) {
    int oldBaud = m_nBaud, oldData = m_nDataBits, oldStop = m_nStopBits;
    char oldParity = m_cParity;
    m_nBaud = baud;
    m_cParity = parity;
    m_nDataBits = dataBits;
    m_nStopBits = stopBits;
    int r = Apply();
    if (r != 0) {
        m_nBaud = oldBaud;
        m_cParity = oldParity;
        m_nDataBits = oldData;
        m_nStopBits = oldStop;
    }
    return r;
}

// The answer is the rate now held, not an error code. With 9600 held and 19200 refused the call
// returns 9600, so a caller detects failure by comparing the answer with what it asked for. The
// parity, data bit and stop bit setters follow the same pattern.
int CPortSettings::SetBaud(int baud) {
    int old = m_nBaud;
    m_nBaud = baud;
    if (Apply() != 0) m_nBaud = old;
    return m_nBaud;
}

char CPortSettings::SetParity(char parity) {
    char old = m_cParity;
    m_cParity = parity;
    if (Apply() != 0) m_cParity = old;
    return m_cParity;
}

int CPortSettings::SetDataBits(int dataBits) {
    int old = m_nDataBits;
    m_nDataBits = dataBits;
    if (Apply() != 0) m_nDataBits = old;
    return m_nDataBits;
}

int CPortSettings::SetStopBits(int stopBits) {
    int old = m_nStopBits;
    m_nStopBits = stopBits;
    if (Apply() != 0) m_nStopBits = old;
    return m_nStopBits;
}

// The saved values become the current ones before Apply, so the getters report them even when the
// link refuses the change. The destructor depends on the early return when no link was attached.
int CPortSettings::Restore() {
    if (!m_pLink) return COMM_E_FAILED;
    m_nBaud = m_nSavedBaud;
    m_cParity = m_cSavedParity;
    m_nDataBits = m_nSavedDataBits;
    m_nStopBits = m_nSavedStopBits;
    return Apply();
}

void CPortSettings::Dump(DumpCallback callback) {
    if (!callback) return;
    char line[160];
    std::snprintf(line, sizeof line, "Old Port - Baud: %6ld    Parity: %c    Data: %d    Stop: %d    ",
                  (long)m_nSavedBaud, m_cSavedParity, m_nSavedDataBits, m_nSavedStopBits);
    callback(line);
    std::snprintf(line, sizeof line, "New Port - Baud: %6ld    Parity: %c    Data: %d    Stop: %d    ", (long)m_nBaud,
                  m_cParity, m_nDataBits, m_nStopBits);
    callback(line);
}

// ---------------------------------------------------------------------------
// CLineControl

CLineControl::CLineControl(CLinkChannel* channel) : m_pChannel(channel) {
    m_pLink = channel->GetLink();
    Refresh();
    m_pLink->GetFlowControl(&m_nSavedIn, &m_nSavedOut);
    m_nIn = m_nSavedIn;
    m_nOut = m_nSavedOut;
}

CLineControl::~CLineControl() { Restore(); }

// The new pair is recorded whether or not the link accepts it; the answer tells which.
int CLineControl::SetFlowControl(int in, int out) {
    m_nIn = in;
    m_nOut = out;
    return m_pLink->SetFlowControl(in, out);
}

int CLineControl::Restore() { return SetFlowControl(m_nSavedIn, m_nSavedOut); }

// The query overwrites the remembered current pair, but not the saved pair that Restore uses.
// Either pointer may be null.
int CLineControl::GetFlowControl(int* in, int* out) {
    int r = m_pLink->GetFlowControl(&m_nIn, &m_nOut);
    if (in) *in = m_nIn;
    if (out) *out = m_nOut;
    return r;
}

void CLineControl::Refresh() { m_pLink->GetLineStatus(&m_status); }

int CLineControl::SetDtr(int value) {
    int r = m_pLink->LineControl(LINE_DTR, value);
    // The cached state takes the link's answer rather than the requested value.
    m_status.Set(LINE_DTR, r);
    return r;
}

int CLineControl::SetRts(int value) {
    int r = m_pLink->LineControl(LINE_RTS, value);
    m_status.Set(LINE_RTS, r);
    return r;
}

int CLineControl::SetBreakState(int value) {
    int r = m_pLink->LineControl(LINE_BREAK, value);
    // A refused break (a negative answer) is not shown as being sent.
    m_status.Set(LINE_BREAK, r > 0 ? 1 : 0);
    return r;
}

// Once the break is on, it is switched off again even if the wait fails; returning early would
// leave the line in the break state. A failed wait is reported ahead of a failed switch-off, and a
// break that never started returns at once.
int CLineControl::SendBreak(int ms) {
    int r = SetBreakState(1);
    if (r < 0) return r;
    int w = ChannelIdleWait(m_pChannel, ms);
    int c = SetBreakState(0);
    if (w < 0) return w;
    return c < 0 ? c : 0;
}

void CLineControl::Dump(DumpCallback callback) {
    if (!callback) return;
    char line[200];
    std::snprintf(line, sizeof line, "Old Flow IN: %7s  OUT: %7s   New Flow IN: %7s  OUT: %7s   ",
                  InFlowName(m_nSavedIn), OutFlowName(m_nSavedOut), InFlowName(m_nIn), OutFlowName(m_nOut));
    callback(line);
    // The status is read afresh here so that the two lines below show the present state, not the
    // last cached one.
    Refresh();
    auto b = [this](int code) { return m_status.Get(code) ? '1' : '0'; };
    std::snprintf(line, sizeof line, "DTR: %c  RTS: %c  OE: %c  PE: %c  FE: %c  BD: %c  OV: %c  ", b(LINE_DTR),
                  b(LINE_RTS), b(LINE_OVERRUN), b(LINE_PARITY), b(LINE_FRAMING), b(LINE_BREAK_RECEIVED),
                  b(LINE_RX_OVERFLOW));
    callback(line);
    std::snprintf(line, sizeof line, "DSR: %c  CTS: %c  RI: %c  CD: %c  DDSR: %c  DCTS: %c  DRI: %c  DCD: %c  ",
                  b(LINE_DSR), b(LINE_CTS), b(LINE_RI), b(LINE_DCD), b(LINE_DSR_CHANGED), b(LINE_CTS_CHANGED),
                  b(LINE_RI_CHANGED), b(LINE_DCD_CHANGED));
    callback(line);
}

// ---------------------------------------------------------------------------
// CLinkChannel

CLinkChannel::CLinkChannel(CSerialLink* link) : m_pLink(link) {
    // With no link, or one reporting a non-zero status, both helpers stay null. GetErrors and Dump
    // test for that.
    if (!link || link->GetStatus() != 0) return;
    // The helper gets its link through GetLink, which already works because m_pLink is set in the
    // initialiser list. It saves the port's settings and applies its own 1200 baud default, which
    // the next line replaces with 9600.
    m_pPortSettings = new CPortSettings(this);
    m_pPortSettings->Set(9600, 'N', 8, 1);
    // This must come before the flow control call below, so that the setting it saves is the one
    // found on the port.
    m_pLineControl = new CLineControl(this);
    m_pLink->SetFlowControl(0, 0);
}

// Each delete runs a Restore through the link, flow control first and then the port settings. The
// link therefore has to outlive the channel; it is not deleted here.
CLinkChannel::~CLinkChannel() {
    delete m_pLineControl;
    delete m_pPortSettings;
}

int CLinkChannel::ReadChar(int timeout) {
    int c = m_pLink->ReadChar();
    if (c >= 0) return c;  // the common case: no clock needed
    DWORD start = GetTickCount();
    for (;;) {
        if (c >= 0) return c;
        // The clock is tested after the latest read, so a character that arrived during the last
        // Idle is still returned. A timeout of 0 means one read and no Idle call.
        if (Elapsed(start, timeout)) return COMM_E_NOCHAR;
        int r = m_pLink->Idle();
        if (r < 0) return r;
        c = m_pLink->ReadChar();
    }
}

// Pacing delays the return after each character, even one the link refused. An Idle error during
// that delay replaces the write's own answer.
int CLinkChannel::WriteChar(int c) {
    int r = m_pLink->WriteChar(c);
    if (m_nPacing > 0) {
        DWORD start = GetTickCount();
        while (!Elapsed(start, m_nPacing)) {
            int i = m_pLink->Idle();
            if (i < 0) return i;
        }
    }
    return r;
}

// The base channel handles no keys; a derived class overrides this.
int CLinkChannel::HandleKey() { return COMM_E_UNSUPPORTED; }

// The timeout covers the whole call, not each character, and is looked at only when no character
// is waiting. Queued data is thus taken even after the time has run out. The buffer needs `length`
// + 1 bytes for the closing zero.
int CLinkChannel::ReadBuffer(char* buffer, int length, int timeout) {
    if (!buffer || length < 0) return 0;
    DWORD start = GetTickCount();
    int count = 0;
    while (count < length) {
        int c = m_pLink->ReadChar();
        if (c >= 0) {
            buffer[count++] = (char)c;
            continue;
        }
        if (Elapsed(start, timeout) || m_pLink->Idle() < 0) break;
    }
    buffer[count] = 0;
    return count;
}

// Works like ReadBuffer but also stops after the terminator, which is stored and counted. A
// negative terminator switches that test off; otherwise its low eight bits count, so 0x10D matches
// 0x0D. The buffer needs `count` + 1 bytes.
int CLinkChannel::ReadUntil(char* buffer, int count, int terminator, int timeout) {
    if (!buffer || count < 0) return 0;
    DWORD start = GetTickCount();
    int stored = 0;
    while (stored < count) {
        int c = m_pLink->ReadChar();
        if (c >= 0) {
            buffer[stored++] = (char)c;
            if (terminator >= 0 && c == (terminator & 0xFF)) break;
            continue;
        }
        if (Elapsed(start, timeout) || m_pLink->Idle() < 0) break;
    }
    buffer[stored] = 0;
    return stored;
}

// The trailer is -3 for CR LF, -2 for LF, -1 for nothing, or a byte from 0 to 255. The result
// counts trailer characters too: "HELLO" with -3 gives 7 when all is sent. The text goes to the
// link in one call, so pacing affects just the trailer.
int CLinkChannel::WriteString(const char* text, int trailer) {
    if (!text || trailer < -3 || trailer > 255) return 0;
    int length = (int)std::strlen(text);
    int sent = m_pLink->WriteString(text);
    // A short or failed write ends here, so no trailer follows half a text.
    if (sent < length) return sent;
    switch (trailer) {
    case -3:
        if (WriteChar('\r') != 0) return sent;
        ++sent;
        if (WriteChar('\n') == 0) ++sent;
        break;
    case -2:
        if (WriteChar('\n') == 0) ++sent;
        break;
    case -1: break;
    default:
        if (WriteChar(trailer) == 0) ++sent;
        break;
    }
    return sent;
}

// The longest text is 511 characters, as the buffer also holds the closing zero. The result is
// WriteString's count of characters sent.
int CLinkChannel::Printf(const char* format, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // A text that does not fit is refused whole rather than sent cut.
    if (n < 0 || n >= (int)sizeof buffer) return COMM_E_FAILED;
    return WriteString(buffer, -1);
}

int CLinkChannel::WriteBuffer(const char* data, int length) {
    if (!data) return 0;
    return m_pLink->WriteBuffer(data, length);
}

int CLinkChannel::GetRxCount() {
    // Zeroed first, so the count is 0 if the link fills nothing in.
    QueueStatus q{};
    m_pLink->GetQueueStatus(&q, 1);
    return q.rxCount;
}

int CLinkChannel::GetTxCount() {
    QueueStatus q{};
    m_pLink->GetQueueStatus(&q, 2);
    return q.txCount;
}

// A non-zero link status is returned with the bits cleared and no new line status read. Otherwise
// the bits are 1 parity, 2 framing, 4 receive overflow, 8 overrun and 0x10 break received; parity
// with overrun gives 9.
int CLinkChannel::GetErrors(short* bits) {
    int s = m_pLink->TakeStatus();
    if (s != 0) {
        if (bits) *bits = 0;
        return s;
    }
    short b = 0;
    if (m_pLineControl) {
        m_pLineControl->Refresh();
        if (m_pLineControl->GetParityError() == 1) b |= 1;
        if (m_pLineControl->GetFramingError() == 1) b |= 2;
        if (m_pLineControl->GetOverflowError() == 1) b |= 4;
        if (m_pLineControl->GetOverrunError() == 1) b |= 8;
        if (m_pLineControl->GetBreakReceived() == 1) b |= 0x10;
    }
    if (bits) *bits = b;
    return 0;
}

void CLinkChannel::Dump(DumpCallback callback) {
    if (!callback) return;
    callback("");
    m_pLink->Dump(callback);
    if (m_pPortSettings) m_pPortSettings->Dump(callback);
    if (m_pLineControl) m_pLineControl->Dump(callback);
}
