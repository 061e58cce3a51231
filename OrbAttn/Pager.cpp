// The pager: AT commands to the line's modem over the comm handle of a
// passthrough call, then either DTMF digits keyed one dial command at a time
// or one TAP block to the paging service's modem.
#include "Pager.h"

#include "../Util/DebugTrace.h"

#include <winbase_comm.h>

#include <cstring>

namespace {

const DWORD kCounterTimeout = 1121;  // ERROR_COUNTER_TIMEOUT: no expected answer
const DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;

const char STX = 0x02;
const char ETX = 0x03;
const char EOT = 0x04;
const char ESC = 0x1B;

// Answer lists; the index found is the answer.
const LPCSTR kModemCheck[] = {"OK", "0", NULL};
const LPCSTR kOk[] = {"OK", NULL};
const LPCSTR kDialResult[] = {"CONNECT", "BUSY", "NO CARRIER", NULL};
const LPCSTR kLogonResult[] = {"\x06\r", "\x15\r", "\x1B\x04\r", "ID=", NULL};
const LPCSTR kBlockResult[] = {"\x06\r", "\x15\r", "\x1E\r", NULL};
const LPCSTR kEndResult[] = {"\x1E\r", "\x1B\x04\r", NULL};
const LPCSTR kPrompt[] = {"ID=", NULL};
const LPCSTR kGoAhead[] = {"\x1B[p\r", NULL};

enum { LOGON_ACK = 0, LOGON_NAK = 1, LOGON_FORCED_DISCONNECT = 2, LOGON_PROMPT = 3 };
enum { BLOCK_ACK = 0, BLOCK_NAK = 1, BLOCK_ABANDON = 2 };
enum { END_ABANDON = 0, END_DISCONNECT = 1 };

const DWORD kReadSize = 260;
const int kHangupMs = 2000;
const int kAfterVoiceDialMs = 5000;
const int kCommaPauseMs = 1000;
// A write the port takes nothing of is tried again after a short pause; a
// port that takes nothing for a minute ends the page.
const int kWriteStallPauseMs = 50;
const int kWriteStallRounds = 1200;
// The longest dial string the modem takes.
const int kMaxDialLength = 60;
// TAP carries at most 250 characters of pager id and message together.
const int kMaxTapText = 250;

// A failing comm call: its expression and last error in the error line, then
// the error thrown.
#define PAGER_CALL(call, text)                                       \
    do {                                                             \
        if (!(call)) {                                               \
            DWORD dwError_ = GetLastError();                         \
            if (dwError_ == 0) dwError_ = (DWORD)E_FAIL;             \
            ReportError(__FILE__, __LINE__, text, dwError_);         \
            throw dwError_;                                          \
        }                                                            \
    } while (0)

// Text for a trace line: control characters and those with the high bit
// set are shown as \xNN, so that what the modem or the service sent can't
// break the log's lines.
CString Printable(LPCSTR sz) {
    CString str;
    if (sz == NULL) return "(null)";
    for (const unsigned char* p = (const unsigned char*)sz; *p; ++p) {
        if (str.GetLength() > 200) {
            str += "...";
            break;
        }
        if (*p < 0x20 || *p >= 0x7F)
            str.AppendFormat("\\x%02X", (unsigned)*p);
        else
            str += (char)*p;
    }
    return str;
}

BOOL IsForbiddenInTap(unsigned char c) {
    if (c & 0x80) return TRUE;
    switch (c) {
        case 0x0D:  // CR
        case 0x0A:  // LF
        case 0x1B:  // ESC
        case 0x02:  // STX
        case 0x03:  // ETX
        case 0x1F:  // US
        case 0x17:  // ETB
        case 0x04:  // EOT
        case 0x1A:  // SUB
        case 0x11:  // DC1
        case 0x13:  // DC3
            return TRUE;
        default: return FALSE;
    }
}

// A number goes into the modem's dial command as it stands, so only dial
// characters pass: anything else (a CR or ';' above all) would end the
// command and start another. Thrown as 87.
void CheckDialString(LPCSTR szNumber) {
    if (szNumber == NULL || *szNumber == 0) throw kInvalidParameter;
    if ((int)strlen(szNumber) > kMaxDialLength) throw kInvalidParameter;
    static const char kDialChars[] = "0123456789ABCD*#,WwTP@! -()+";
    for (const char* p = szNumber; *p; ++p)
        if (strchr(kDialChars, *p) == NULL) throw kInvalidParameter;
}

// A wait of the page that an abort cuts short (thrown as 1223). The wait
// after a hang-up is not one of them: the modem needs its time whatever
// happens.
void AbortablePause(const volatile BOOL& fAbort, int nMs) {
    const int kSliceMs = 100;
    while (nMs > 0) {
        if (fAbort) throw (DWORD)ERROR_CANCELLED;
        const int nSlice = nMs < kSliceMs ? nMs : kSliceMs;
        Sleep(nSlice);
        nMs -= nSlice;
    }
    if (fAbort) throw (DWORD)ERROR_CANCELLED;
}

// Closes the event of an overlapped operation however the step ends.
class COverlapped {
public:
    COverlapped() {
        memset(&m_ov, 0, sizeof m_ov);
        m_ov.hEvent = CreateEvent(NULL, TRUE, FALSE, NULL);
    }
    ~COverlapped() {
        if (m_ov.hEvent != NULL) CloseHandle(m_ov.hEvent);
    }
    OVERLAPPED* Get() {
        if (m_ov.hEvent != NULL) ResetEvent(m_ov.hEvent);
        m_ov.Internal = m_ov.InternalHigh = 0;
        return &m_ov;
    }

private:
    OVERLAPPED m_ov;
};

}  // namespace

void CPager::Init() {
    DebugTrace("CPager::Init()");
    COMMTIMEOUTS commtimeouts;
    DCB dcb;
    DWORD dwMask = 0;
    memset(&commtimeouts, 0, sizeof commtimeouts);
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;

    PAGER_CALL(GetCommState(m_hComm, &dcb), "GetCommState( m_hComm, & dcb )");
    PAGER_CALL(GetCommMask(m_hComm, &dwMask), "GetCommMask( m_hComm, & dwMask )");
    PAGER_CALL(GetCommTimeouts(m_hComm, &commtimeouts), "GetCommTimeouts( m_hComm, & commtimeouts )");

    // A read gives what came within a second, or sooner once the modem
    // pauses for a quarter of a second.
    commtimeouts.ReadIntervalTimeout = 250;
    commtimeouts.ReadTotalTimeoutMultiplier = 0;
    commtimeouts.ReadTotalTimeoutConstant = 1000;
    commtimeouts.WriteTotalTimeoutMultiplier = 0;
    commtimeouts.WriteTotalTimeoutConstant = 0;
    PAGER_CALL(SetCommTimeouts(m_hComm, &commtimeouts), "SetCommTimeouts( m_hComm, & commtimeouts )");

    // 7E1 with parity checking, XON/XOFF both ways, as paging services want.
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.fParity = 1;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    PAGER_CALL(SetCommState(m_hComm, &dcb), "SetCommState( m_hComm, & dcb )");

    PAGER_CALL(SetCommMask(m_hComm, EV_ERR), "SetCommMask( m_hComm, EV_ERR )");
}

void CPager::PagerWrite(LPCSTR szText) {
    const DWORD cb = szText != NULL ? (DWORD)strlen(szText) : 0;
    COverlapped ov;
    DWORD dwSent = 0;
    int nStalled = 0;
    while (dwSent < cb) {
        if (m_fAbort) throw (DWORD)ERROR_CANCELLED;
        DWORD dwDone = 0;
        OVERLAPPED* pov = ov.Get();
        if (!WriteFile(m_hComm, szText + dwSent, cb - dwSent, &dwDone, pov)) {
            DWORD dwError = GetLastError();
            if (dwError != ERROR_IO_PENDING) {
                if (dwError == 0) dwError = (DWORD)E_FAIL;
                ReportError(__FILE__, __LINE__, "WriteFile( m_hComm, szText, cbText, & cbWritten, & ov )", dwError);
                throw dwError;
            }
            PAGER_CALL(GetOverlappedResult(m_hComm, pov, &dwDone, TRUE),
                       "GetOverlappedResult( m_hComm, & ov, & cbWritten, TRUE )");
        }
        if (dwDone > cb - dwSent) dwDone = cb - dwSent;
        if (dwDone == 0) {
            // The port holds its output (flow control or a full queue).
            if (++nStalled > kWriteStallRounds) {
                DebugTrace("CPager::PagerWrite() : the port takes no data");
                throw kCounterTimeout;
            }
            Sleep(kWriteStallPauseMs);
            continue;
        }
        nStalled = 0;
        dwSent += dwDone;
    }
}

int CPager::PagerLookForAnswer(const LPCSTR* aszAnswer) {
    for (int i = 0; aszAnswer[i] != NULL; ++i) {
        const int nAt = m_strReceived.Find(aszAnswer[i]);
        if (nAt < 0) continue;
        m_strLastAnswer = m_strReceived.Left(nAt);
        m_strLastAnswer.Trim();
        m_strReceived = m_strReceived.Mid(nAt + (int)strlen(aszAnswer[i]));
        DebugTrace("CPager::PagerLookForAnswer() -> %d %s", i, (LPCSTR)Printable(m_strLastAnswer));
        return i;
    }
    return -1;
}

int CPager::PagerWaitAnswer(const LPCSTR* aszAnswer, int nReads) {
    DebugTrace("CPager::PagerWaitAnswer( aszAnswer[ 0 ] = '%s', iTimeout = %d )", (LPCSTR)Printable(aszAnswer[0]),
               nReads);
    if (m_fAbort) throw (DWORD)ERROR_CANCELLED;
    COverlapped ov;
    int nDone = 0;
    for (;;) {
        const int nFound = PagerLookForAnswer(aszAnswer);
        if (nFound >= 0) return nFound;
        if (nDone >= nReads) throw kCounterTimeout;
        if (m_fAbort) throw (DWORD)ERROR_CANCELLED;

        char buf[kReadSize];
        DWORD cbRead = 0;
        OVERLAPPED* pov = ov.Get();
        if (!ReadFile(m_hComm, buf, sizeof buf, &cbRead, pov)) {
            DWORD dwError = GetLastError();
            if (dwError != ERROR_IO_PENDING) {
                if (dwError == 0) dwError = (DWORD)E_FAIL;
                ReportError(__FILE__, __LINE__, "ReadFile( m_hComm, buf, sizeof( buf ), & cbRead, & ov )", dwError);
                throw dwError;
            }
            PAGER_CALL(GetOverlappedResult(m_hComm, pov, &cbRead, TRUE),
                       "GetOverlappedResult( m_hComm, & ov, & cbRead, TRUE )");
        }
        ++nDone;
        if (cbRead > sizeof buf) cbRead = sizeof buf;
        // The port is 7-bit; a NUL would hide what follows it from the search.
        for (DWORD i = 0; i < cbRead; ++i) {
            const char c = (char)(buf[i] & 0x7F);
            if (c != 0) m_strReceived += c;
        }
    }
}

void CPager::PagerPurge() {
    m_strReceived.Empty();
    PAGER_CALL(PurgeComm(m_hComm, PURGE_RXCLEAR), "PurgeComm( m_hComm, PURGE_RXCLEAR )");
}

void CPager::PagerHangup() {
    PAGER_CALL(EscapeCommFunction(m_hComm, CLRDTR), "EscapeCommFunction( m_hComm, CLRDTR )");
    Sleep(kHangupMs);
}

void CPager::PagerDial(LPCSTR szNumber) {
    DebugTrace("CPager::PagerDial()");
    CheckDialString(szNumber);
    PagerPurge();
    PagerWrite("ATV1\r");
    PagerWaitAnswer(kModemCheck, 1);
    PagerPurge();
    CString strCommand;
    strCommand.Format("ATD%s;\r", szNumber);  // a voice dial: the modem stays in command mode
    PagerWrite(strCommand);
    PagerWaitAnswer(kOk, 60);
    // The far end answers a voice call some time after the modem's OK.
    AbortablePause(m_fAbort, kAfterVoiceDialMs);
}

void CPager::PagerConnect(LPCSTR szNumber) {
    DebugTrace("CPager::PagerConnect()");
    CheckDialString(szNumber);
    PagerPurge();
    PagerWrite("ATV1\r");
    PagerWaitAnswer(kModemCheck, 1);
    PagerPurge();
    CString strCommand;
    strCommand.Format("ATD%s\r", szNumber);
    PagerWrite(strCommand);
    if (PagerWaitAnswer(kDialResult, 90) != 0) throw (DWORD)E_FAIL;
}

void CPager::PagerDrop() {
    DebugTrace("CPager::PagerDrop()");
    // The modem is hung up also after an abort: the abort ends the page,
    // not the hang-up. One that comes during the hang-up still stops it.
    const BOOL fAborted = m_fAbort;
    m_fAbort = FALSE;
    try {
        PagerPurge();
        PagerWrite("ATH0\r");
        PagerWaitAnswer(kOk, 1);
    } catch (DWORD dwError) {
        DebugTrace("CPager::PagerDrop() : FAILED dwError = 0x%X", dwError);
    }
    if (fAborted) m_fAbort = TRUE;
}

void CPager::PagerWaitPrompt() {
    DebugTrace("CPager::PagerWaitPrompt()");
    for (int nRound = 0; nRound < 3; ++nRound) {
        PagerPurge();
        PagerWrite("\r");
        try {
            PagerWaitAnswer(kPrompt, 2);
            return;
        } catch (DWORD dwError) {
            if (dwError != kCounterTimeout) throw;
        }
    }
    throw kCounterTimeout;
}

void CPager::PagerLogon(LPCSTR szPassword) {
    DebugTrace("CPager::PagerLogon()");
    CString strPassword = szPassword != NULL ? szPassword : "";
    PagerCleanText(strPassword, TRUE);  // a CR in it would end the logon early
    CString strLogon;
    strLogon.Format("%cPG1%s\r", ESC, (LPCSTR)strPassword);
    for (int nAttempt = 0; nAttempt < 3; ++nAttempt) {
        PagerPurge();
        PagerWrite(strLogon);
        switch (PagerWaitAnswer(kLogonResult, 10)) {
            case LOGON_ACK: return;
            case LOGON_FORCED_DISCONNECT: throw (DWORD)E_ABORT;
            default: break;  // NAK or a new prompt: log on again
        }
    }
    throw kCounterTimeout;
}

void CPager::PagerSendData(LPCSTR szPagerId, LPCSTR szMessage) {
    DebugTrace("CPager::PagerSendData()");
    CString strBlock;
    strBlock.Format("%c%s\r%s\r%c%s\r", STX, szPagerId, szMessage, ETX, (LPCSTR)PagerChecksum(szPagerId, szMessage));
    PagerPurge();
    for (int nSend = 0; nSend < 3; ++nSend) {
        PagerWrite(strBlock);
        switch (PagerWaitAnswer(kBlockResult, 10)) {
            case BLOCK_ACK: return;
            case BLOCK_ABANDON: throw (DWORD)E_ABORT;
            default: break;  // NAK: the block again
        }
    }
    throw kCounterTimeout;
}

void CPager::PagerFinish() {
    DebugTrace("CPager::PagerFinish()");
    CString strEnd;
    strEnd.Format("%c\r", EOT);
    PagerWrite(strEnd);
    if (PagerWaitAnswer(kEndResult, 30) == END_ABANDON) throw (DWORD)E_ABORT;
}

CString CPager::PagerChecksum(LPCSTR szPagerId, LPCSTR szMessage) {
    // STX, the two CRs and ETX count too: 2 + 13 + 13 + 3.
    unsigned nSum = 31;
    for (const unsigned char* p = (const unsigned char*)(szPagerId ? szPagerId : ""); *p; ++p) nSum += *p;
    for (const unsigned char* p = (const unsigned char*)(szMessage ? szMessage : ""); *p; ++p) nSum += *p;
    CString str;
    str += (char)('0' + ((nSum >> 8) & 0xF));
    str += (char)('0' + ((nSum >> 4) & 0xF));
    str += (char)('0' + (nSum & 0xF));
    return str;
}

void CPager::PagerCleanText(CString& strText, BOOL fStrict) {
    for (int i = 0; i < strText.GetLength(); ++i) {
        if (!IsForbiddenInTap((unsigned char)strText.GetAt(i))) continue;
        if (fStrict) throw kInvalidParameter;
        strText.SetAt(i, ' ');
    }
}

DWORD CPager::PagerSendDirect(HANDLE hComm, LPCSTR szNumber, LPCSTR szMessage) {
    DebugTrace("PagerSendDirect( '%s', '%s' )", (LPCSTR)Printable(szNumber), (LPCSTR)Printable(szMessage));
    // Bad input ends the page before the port is touched.
    try {
        if (szMessage == NULL) throw kInvalidParameter;
        CheckDialString(szNumber);
    } catch (DWORD dwError) {
        DebugTrace("CPager::PagerSendDirect() : FAILED dwError = 0x%X", dwError);
        return dwError;
    }

    m_hComm = hComm;
    m_fAbort = FALSE;
    DWORD dwResult = 0;
    try {
        OnPagerStatus(PAGER_DIALING);
        Init();
        PagerDial(szNumber);
        OnPagerStatus(PAGER_SENDING_MSG);
        for (const char* p = szMessage; *p; ++p) {
            const char c = *p;
            if ((c >= '0' && c <= '9') || c == '#' || c == '*') {
                CString strCommand;
                strCommand.Format("ATX3DT%c;\r", c);
                PagerWrite(strCommand);
                PagerWaitAnswer(kOk, 3);
            } else if (c == ',') {
                AbortablePause(m_fAbort, kCommaPauseMs);
            }
        }
        OnPagerStatus(PAGER_MSG_SENT);
    } catch (DWORD dwError) {
        dwResult = dwError;
        DebugTrace("CPager::PagerSendDirect() : FAILED dwError = 0x%X", dwError);
    }
    PagerDrop();
    m_hComm = NULL;
    return dwResult;
}

DWORD CPager::PagerSendTAP(HANDLE hComm, LPCSTR szNumber, LPCSTR szPagerId, LPCSTR szMessage) {
    DebugTrace("CPager::PagerSendTAP( '%s', '%s', '%s' )", (LPCSTR)Printable(szNumber), (LPCSTR)Printable(szPagerId),
               (LPCSTR)Printable(szMessage));
    // Bad input ends the page before the port is touched: a pager id TAP
    // can't carry is refused, a message is cut to what fits in one block
    // and its forbidden characters become blanks.
    CString strPagerId, strMessage;
    try {
        if (szPagerId == NULL || szMessage == NULL) throw kInvalidParameter;
        CheckDialString(szNumber);
        strPagerId = szPagerId;
        if (strPagerId.IsEmpty() || strPagerId.GetLength() > kMaxTapText) throw kInvalidParameter;
        strMessage = CString(szMessage).Left(kMaxTapText - strPagerId.GetLength());
        PagerCleanText(strPagerId, TRUE);
        PagerCleanText(strMessage, FALSE);
    } catch (DWORD dwError) {
        DebugTrace("CPager::PagerSendTAP() : FAILED dwError = 0x%X", dwError);
        return dwError;
    }

    m_hComm = hComm;
    m_fAbort = FALSE;
    DWORD dwResult = 0;
    BOOL fConnected = FALSE;
    try {
        OnPagerStatus(PAGER_DIALING);
        Init();
        PagerConnect(szNumber);
        fConnected = TRUE;
        OnPagerStatus(PAGER_SENDING_MSG);
        PagerWaitPrompt();
        PagerLogon(NULL);
        PagerWaitAnswer(kGoAhead, 10);
        PagerSendData(strPagerId, strMessage);
        PagerFinish();
        OnPagerStatus(PAGER_MSG_SENT);
        fConnected = FALSE;
        PagerHangup();
    } catch (DWORD dwError) {
        dwResult = dwError;
        DebugTrace("CPager::PagerSendTAP() : FAILED dwError = 0x%X", dwError);
    }
    // A session that failed while connected leaves the modem in online data
    // mode, where "ATH0" is only data for the service: DTR hangs it up.
    if (fConnected) {
        try {
            PagerHangup();
        } catch (DWORD) {
        }
    }
    PagerDrop();
    m_hComm = NULL;
    return dwResult;
}
