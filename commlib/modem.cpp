// CModem.
#include "modem.h"

#include <cstdio>
#include <cstring>
#include <string>

// Turns fields of a description record into modem commands and reads the replies. Nearly every
// command method picks a field and passes it to Send, which has BuildCommand join prefix, text and
// terminator in the shared command buffer, writes that out and then waits as the response setting
// asks. Attach must come first, since it supplies the channel and the record. Replies pass through
// ReadResponseLine or ReadBuffer, and the second reuses the command buffer, so a built command
// does not survive a query.
const ModemDescription g_DefaultModem = {
    "Hayes compatible", "AT",     "\r",     "X1 V1 S0=0", "DT", "DP", "~~~+++~~~ATH0", "Z",  "S%d=%d", "S%d?",
    "S0=1",             "S0=0",   "A",      "E1",         "E0", "O",  "H0",            "H1", "V0",     "V1",
    {"M0", "M1", "M2", nullptr, nullptr},
    {"X0", "X1", "X2", "X3", "X4", "X5", "X6", "X7"},
};

namespace {

// A description field as a terminated text, whatever the record holds.
template <size_t N>
std::string Field(const char (&f)[N]) {
    // strnlen stops at N, so a field that fills its array and has no closing zero is still read
    // within bounds.
    return std::string(f, strnlen(f, N));
}

// Formats a register command from the record's format, which must hold
// exactly `ints` %d conversions and nothing else that printf would read.
bool FormatRegister(char* out, size_t size, const std::string& format, int ints, int a, int b) {
    int found = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // A doubled percent sign prints as one and takes no argument, so both characters are
        // skipped uncounted.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == 'd') {
            ++found;
            ++i;
            continue;
        }
        // Everything else is refused, such as "%s", "%5d" or a lone percent sign at the end. The
        // record's text is handed to snprintf as its format, and a conversion without a matching
        // argument would read one that was not passed.
        return false;
    }
    if (found != ints) return false;
    int n = ints == 1 ? std::snprintf(out, size, format.c_str(), a) : std::snprintf(out, size, format.c_str(), a, b);
    // An empty or cut result counts as failure. "S%d=%d" with 7 and 60 gives "S7=60".
    return n > 0 && (size_t)n < size;
}

}  // namespace

CModem::CModem() = default;
CModem::~CModem() = default;

// An empty number passes, because the loop finds nothing to refuse.
bool CModem::IsDialString(const char* number) {
    if (!number) return false;
    for (const char* p = number; *p; ++p)
        if (!std::strchr("0123456789ABCD*#,WwTtPp@!; -()+", *p)) return false;
    return true;
}

int CModem::ExpectResponse(int ms, const char* text) {
    // Stored negative, which tells Send to look for a line instead of waiting a fixed time.
    // ExpectResponse(3000, "OK") stores -3000. A null text changes the time and keeps the earlier
    // expected line.
    m_nResponseWait = -ms;
    if (text) {
        std::snprintf(m_szExpected, sizeof m_szExpected, "%s", text);
        m_bExpected = 1;
    }
    return -ms;
}

int CModem::Attach(CLinkChannel* channel, const ModemDescription* description) {
    m_bEcho = 0;
    if (!channel) return COMM_E_BADARG;
    m_pChannel = channel;
    // The pointer is kept, so a caller's record must outlive its use by this modem.
    m_pDescription = description ? description : &g_DefaultModem;
    Reset();
    // A positive response wait has already been spent inside Reset; in the other cases the modem
    // gets 250 ms here. The purge then drops the reset's reply so it isn't taken for the echo of
    // the next command.
    if (m_nResponseWait <= 0) ChannelIdleWait(m_pChannel, 250);
    m_pChannel->PurgeReceive(0);
    int r = Initialise();
    if (r < 0) return r;
    std::string init = Field(m_pDescription->init);
    // Enough for an echo without its terminator. The default record gives 2 + 10 = 12 characters.
    // The cap leaves room for the zero that ReadBuffer adds.
    int want = (int)(Field(m_pDescription->prefix).size() + init.size());
    if (want > (int)sizeof m_szCommand - 1) want = (int)sizeof m_szCommand - 1;
    int n = m_pChannel->ReadBuffer(m_szCommand, want, 150);
    // Finding the init text in what came back means the modem echoes commands. QueryRegister uses
    // this to drop the echo.
    if (!init.empty() && std::strstr(m_szCommand, init.c_str())) m_bEcho = 1;
    // The characters taken for the echo test are still shown to the response hook.
    for (int i = 0; i < n; ++i) OnResponseChar((unsigned char)m_szCommand[i]);
    return 0;
}

int CModem::SetDialMode(int mode) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    if (mode != MODEM_DIAL_PULSE && mode != MODEM_DIAL_TONE) return COMM_E_BADARG;
    m_nDialMode = mode;
    return mode;
}

int CModem::Dial(const char* number) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    // Only dialling characters go to the modem: anything else in a number
    // could add commands of its own.
    if (!number || !IsDialString(number)) return COMM_E_BADARG;
    // Any mode other than pulse dials by tone, including the initial 0.
    std::string prefix = m_nDialMode == MODEM_DIAL_PULSE ? Field(m_pDescription->pulseDial)
                                                         : Field(m_pDescription->toneDial);
    if (prefix.empty()) return COMM_E_UNSUPPORTED;
    char buffer[40];
    size_t len = std::strlen(number);
    // A number that does not fit is refused rather than dialled cut short.
    if (prefix.size() + len >= sizeof buffer || len >= sizeof m_szLastNumber) return COMM_E_BADARG;
    std::snprintf(buffer, sizeof buffer, "%s%s", prefix.c_str(), number);
    // Sent without waiting, so the result of the call is left for the caller to read.
    int r = SendCommandNoWait(buffer, 1);
    // Kept only after a successful send, so a refused number does not replace the one Redial uses.
    if (r == 0) std::snprintf(m_szLastNumber, sizeof m_szLastNumber, "%s", number);
    return r;
}

int CModem::Redial() {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    // Dial prints its argument into m_szLastNumber, and snprintf must not read from the buffer it
    // writes. The copy keeps the two apart.
    char number[sizeof m_szLastNumber];
    std::memcpy(number, m_szLastNumber, sizeof number);
    return Dial(number);
}

int CModem::HangUp() {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    // No prefix is added because the field carries its own. In the default record each run of
    // three pause characters gives 1.5 seconds of silence before and after "+++", which sets the
    // escape apart from ordinary data.
    if (SendCommandNoWait(Field(m_pDescription->hangUp).c_str(), 0) != 0) return COMM_E_UNSUPPORTED;
    ChannelIdleWait(m_pChannel, 100);
    // A new object reads the line status at this moment. Carrier still present means the call did
    // not end.
    CLineControl lines(m_pChannel);
    return lines.GetDcd() == 1 ? COMM_E_FAILED : 0;
}

// The temporary string lives until the full expression ends, so the pointer stays valid throughout
// the send. An empty field makes Send answer COMM_E_UNSUPPORTED, and the same holds for the
// commands below.
int CModem::Reset() { return m_pChannel ? SendCommand(Field(m_pDescription->reset).c_str(), 1) : COMM_E_NOCHANNEL; }
int CModem::AutoAnswerOn() {
    return m_pChannel ? SendCommand(Field(m_pDescription->autoAnswerOn).c_str(), 1) : COMM_E_NOCHANNEL;
}
int CModem::AutoAnswerOff() {
    return m_pChannel ? SendCommand(Field(m_pDescription->autoAnswerOff).c_str(), 1) : COMM_E_NOCHANNEL;
}
int CModem::Initialise() { return m_pChannel ? SendCommand(Field(m_pDescription->init).c_str(), 1) : COMM_E_NOCHANNEL; }
int CModem::EchoOn() { return m_pChannel ? SendCommand(Field(m_pDescription->echoOn).c_str(), 1) : COMM_E_NOCHANNEL; }
int CModem::EchoOff() { return m_pChannel ? SendCommand(Field(m_pDescription->echoOff).c_str(), 1) : COMM_E_NOCHANNEL; }
// Answer and Online do not wait for a response, unlike their neighbours.
int CModem::Answer() {
    return m_pChannel ? SendCommandNoWait(Field(m_pDescription->answer).c_str(), 1) : COMM_E_NOCHANNEL;
}
int CModem::Online() {
    return m_pChannel ? SendCommandNoWait(Field(m_pDescription->online).c_str(), 1) : COMM_E_NOCHANNEL;
}
int CModem::OnHook() { return m_pChannel ? SendCommand(Field(m_pDescription->onHook).c_str(), 1) : COMM_E_NOCHANNEL; }
int CModem::OffHook() { return m_pChannel ? SendCommand(Field(m_pDescription->offHook).c_str(), 1) : COMM_E_NOCHANNEL; }
int CModem::NumericResults() {
    return m_pChannel ? SendCommand(Field(m_pDescription->numericResults).c_str(), 1) : COMM_E_NOCHANNEL;
}
int CModem::VerboseResults() {
    return m_pChannel ? SendCommand(Field(m_pDescription->verboseResults).c_str(), 1) : COMM_E_NOCHANNEL;
}

int CModem::SetSpeaker(int index) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    if (index < 0 || index > 4) return COMM_E_BADARG;
    // These entries are pointers, and an unused one may be null. The default record fills three,
    // so indexes 3 and 4 are refused.
    const char* text = m_pDescription->speaker[index];
    if (!text || !*text) return COMM_E_BADARG;
    return SendCommand(text, 1);
}

int CModem::SetResultCodes(int index) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    if (index < 0 || index > 7) return COMM_E_BADARG;
    const char* text = m_pDescription->resultCodes[index];
    if (!text || !*text) return COMM_E_BADARG;
    return SendCommand(text, 1);
}

// "Z" with the default record becomes "ATZ" and a carriage return. Before Attach the built-in
// record is used.
int CModem::BuildCommand(const char* text, int withPrefix) {
    if (!text || !*text) return COMM_E_UNSUPPORTED;
    const ModemDescription* d = m_pDescription ? m_pDescription : &g_DefaultModem;
    std::string command = withPrefix ? Field(d->prefix) : std::string();
    command += text;
    command += Field(d->terminator);
    // A command too long for the buffer is refused, never sent cut.
    if (command.size() >= sizeof m_szCommand) return COMM_E_UNSUPPORTED;
    std::memcpy(m_szCommand, command.c_str(), command.size() + 1);
    return 0;
}

int CModem::Send(const char* text, int withPrefix, bool wait) {
    if (!text || !*text) return COMM_E_UNSUPPORTED;
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    if (BuildCommand(text, withPrefix) != 0) return COMM_E_UNSUPPORTED;
    // The channel's pacing is taken off for the command and put back on both ways out of the loop.
    int pacing = m_pChannel->GetPacing();
    m_pChannel->SetPacing(0);
    for (const char* p = m_szCommand; *p; ++p) {
        int r;
        // The pause character itself is not sent; wherever it stands in the command it becomes a
        // half-second wait.
        if (*p == m_cPause)
            r = ChannelIdleWait(m_pChannel, 500);
        else
            r = m_pChannel->WriteRawChar((unsigned char)*p);  // commands bypass any emulation
        if (r < 0) {
            m_pChannel->SetPacing(pacing);
            return r;
        }
    }
    m_pChannel->SetPacing(pacing);
    if (!wait || m_nResponseWait == 0) return 0;
    // A positive value is a plain delay and nothing is read. A negative one is the time allowed
    // for the expected line, and without an expected text Send returns at once.
    if (m_nResponseWait > 0) {
        ChannelIdleWait(m_pChannel, m_nResponseWait);
        return 0;
    }
    if (!m_bExpected) return 0;
    int remaining = -m_nResponseWait;
    char line[256];
    while (remaining > 0) {
        // Each line gets what the earlier ones left over, so the limit holds for the whole wait.
        // The text gathered when time runs out is compared too, even without its carriage return.
        remaining = ReadResponseLine(line, sizeof line, remaining);
        if (remaining < 0) return remaining;
        if (std::strcmp(line, m_szExpected) == 0) {
            ChannelIdleWait(m_pChannel, 100);
            return 0;
        }
    }
    return COMM_E_NORESPONSE;
}

int CModem::SendCommand(const char* text, int withPrefix) { return Send(text, withPrefix, true); }
int CModem::SendCommandNoWait(const char* text, int withPrefix) { return Send(text, withPrefix, false); }

// The record's format must hold two conversions, register first and value second. Failures after
// the channel test are all reported as COMM_E_FAILED.
int CModem::SetRegister(int reg, int value) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    char buffer[512];
    if (!FormatRegister(buffer, sizeof buffer, Field(m_pDescription->setRegister), 2, reg, value)) return COMM_E_FAILED;
    return SendCommand(buffer, 1) == 0 ? 0 : COMM_E_FAILED;
}

// The returned pointer leads into the command buffer, so the next command or query overwrites the
// text; copy it to keep it. Silence from the modem gives an empty text, not null.
const char* CModem::QueryRegister(int reg) {
    if (!m_pChannel) return nullptr;
    char buffer[64];
    if (!FormatRegister(buffer, sizeof buffer, Field(m_pDescription->queryRegister), 1, reg, 0)) return nullptr;
    m_pChannel->PurgeReceive(0);
    int hadExpected = m_bExpected;
    // With an expected text set, Send would read the register's answer while searching for it. The
    // flag is put back on both paths after the send.
    m_bExpected = 0;
    int r = SendCommand(buffer, 1);
    if (r < 0) {
        m_bExpected = hadExpected;
        return nullptr;
    }
    if (m_nResponseWait <= 0) ChannelIdleWait(m_pChannel, 200);
    // The echo is as long as the whole command, terminator included: 6 bytes for register 7 with
    // the default record. This has to come before ReadBuffer overwrites the command.
    if (m_bEcho) m_pChannel->PurgeReceive((int)std::strlen(m_szCommand));
    m_pChannel->ReadBuffer(m_szCommand, 40, 150);
    const char* p = m_szCommand;
    while (*p == '\r' || *p == '\n') ++p;
    m_bExpected = hadExpected;
    return p;
}

// Returns the time left, 0 on timeout, or a negative error. Time is counted in steps of 55 rather
// than by the clock: 150 goes to 95, then 40, and the next empty read ends the wait. Arriving
// characters cost nothing.
int CModem::ReadResponseLine(char* buffer, int size, int timeout) {
    if (!m_pChannel) return COMM_E_NOCHANNEL;
    if (!buffer || size < 2) return COMM_E_BADARG;
    int remaining = timeout;
    int n = 0;
    for (;;) {
        // Asked on each pass, so a derived class can stop the wait; what was read so far stays in
        // the buffer, closed with a zero.
        int a = CheckAbort();
        if (a < 0) {
            buffer[n] = 0;
            return a;
        }
        int c = m_pChannel->ReadChar(0);
        if (c < 0) {
            if (remaining < 56) {
                remaining = 0;
                break;
            }
            ChannelIdleWait(m_pChannel, 55);
            remaining -= 55;
            continue;
        }
        // The hook sees CR and LF as well, though neither is stored.
        OnResponseChar(c);
        if (c == '\r') break;
        if (c == '\n') continue;
        buffer[n++] = (char)c;
        // A line too long for the buffer is returned in pieces, the rest by the next call.
        if (n >= size - 1) break;
    }
    buffer[n] = 0;
    return remaining;
}

// Does nothing here; a derived class can override it to show or log the modem's replies.
void CModem::OnResponseChar(int) {}
// Returning 0 lets the wait go on; an override ends it with a negative value.
int CModem::CheckAbort() { return 0; }
