// CSerialLink and the Win32 links.
#include "comlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Drives serial ports through Win32 communication handles behind one abstract link. The link keeps
// its own DCB: most setters change a copy and store it only once the driver has accepted it. Line
// errors, which the driver hands out once, gather in m_nErrors until GetLineStatus reports and
// clears them. The port classes do the whole setup in their constructors, so a failure shows in
// m_nStatus. These counts, shared by the whole process, keep a port index from being opened twice.
short g_openCounts[CSerialLink::MAX_PORTS];

void DefaultErrorBox(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }

CommLibErrorBox g_errorBox = DefaultErrorBox;
CommLibIdleHook g_idleHook = nullptr;
void* g_idleContext = nullptr;

const char kParityLetters[] = "NOEMS";

}  // namespace

// Null brings back the stderr printer, so g_errorBox can always be called without a check.
void CommLibSetErrorBox(CommLibErrorBox box) { g_errorBox = box ? box : DefaultErrorBox; }

// The hook replaces the nap in Idle, and its return value becomes Idle's: a negative one ends an
// ASCII transfer with that code. Null restores the nap.
void CommLibSetIdleHook(CommLibIdleHook hook, void* context) {
    g_idleHook = hook;
    g_idleContext = context;
}

// Does not return: the process exits with code 1 after the message. That is why the base
// operations below need no return value.
void CommLibPureVirtual(const char* unit, int line) {
    char text[160];
    std::snprintf(text, sizeof text, "Pure Virtual function called @%s,%d\nUnable to continue execution", unit, line);
    g_errorBox("Library Error", text);
    std::exit(1);
}

// ---------------------------------------------------------------------------
// LineStatus

int LineStatus::FieldOf(int code) {
    // The position in this table is the field number, so its order fixes where each code sits in
    // the packed bytes. Sixteen fields of two bits fill four bytes.
    static const int layout[16] = {LINE_DTR,         LINE_RTS,         LINE_BREAK,        LINE_DSR,
                                   LINE_CTS,         LINE_RI,          LINE_DCD,          LINE_DCD_CHANGED,
                                   LINE_RI_CHANGED,  LINE_CTS_CHANGED, LINE_DSR_CHANGED,  LINE_BREAK_RECEIVED,
                                   LINE_PARITY,      LINE_FRAMING,     LINE_RX_OVERFLOW,  LINE_OVERRUN};
    for (int i = 0; i < 16; ++i)
        if (layout[i] == code) return i;
    return -1;
}

int LineStatus::Get(int code) const {
    int f = FieldOf(code);
    // 2 stands for a code that is not known, the same answer LineControl gives; 0 and 1 are the
    // line states.
    if (f < 0) return 2;
    return (bytes[f / 4] >> ((f % 4) * 2)) & 3;
}

void LineStatus::Set(int code, int value) {
    int f = FieldOf(code);
    if (f < 0) return;
    // Four fields share a byte. LINE_RI is field 5, so it lies in byte 1 at shift 2; writing 1
    // over 0xFF there leaves 0xF7, with the three neighbours untouched.
    int shift = (f % 4) * 2;
    bytes[f / 4] = (unsigned char)((bytes[f / 4] & ~(3 << shift)) | ((value & 3) << shift));
}

// ---------------------------------------------------------------------------
// CSerialLink: every operation but Idle and the two line holds must be
// supplied by the concrete link.

CSerialLink::CSerialLink() = default;
CSerialLink::~CSerialLink() = default;

int CSerialLink::Idle() {
    if (g_idleHook) return g_idleHook(g_idleContext);
    // A short nap rather than a bare yield: the polling loops above stay off
    // the processor.
    Sleep(1);
    return 0;
}

int CSerialLink::RefreshModemStatus() { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::Init() { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::OpenDevice() { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::Close() { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::GetQueueStatus(QueueStatus*, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::SetQueueSizes(int, int, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::SetFlowControl(int, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::GetFlowControl(int*, int*) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::SetBreak(int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::LineControl(int, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::SetPort(int, char, int, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::GetPort(int*, char*, int*, int*) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::GetLineStatus(LineStatus*) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::WriteChar(int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::WriteString(const char*) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::WriteBuffer(const char*, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::TransmitImmediate(int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::ReadChar() { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::ReadBuffer(char*, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::Purge(int, int) { CommLibPureVirtual("Comlink", __LINE__); }
int CSerialLink::Dump(DumpCallback) { CommLibPureVirtual("Comlink", __LINE__); }
// The two holds answer with an error instead of ending the process, so a caller may try them on
// any link.
int CSerialLink::HoldLine() { return COMM_E_UNSUPPORTED; }
int CSerialLink::ReleaseLine() { return COMM_E_UNSUPPORTED; }

int CSerialLink::GetOpenCount(int index) {
    if (index < 0 || index >= MAX_PORTS) return 0;
    return g_openCounts[index];
}
// Returns the index it was given, not the new count; an index outside the table changes nothing.
int CSerialLink::IncrementOpenCount(int index) {
    if (index >= 0 && index < MAX_PORTS) ++g_openCounts[index];
    return index;
}
int CSerialLink::DecrementOpenCount(int index) {
    // The count stops at zero, so a surplus decrement cannot make it negative, which Init would
    // take for a port in use.
    if (index >= 0 && index < MAX_PORTS && g_openCounts[index] > 0) --g_openCounts[index];
    return index;
}

// ---------------------------------------------------------------------------
// CWin32Link

CWin32Link::CWin32Link(int portIndex, HANDLE handle, bool isHandlePort, int rxQueue, int txQueue, int skip) {
    m_nPort = portIndex;
    m_bHandlePort = isHandlePort;
    // A skipped link allocates nothing. Its missing DCB is what the later methods test to
    // recognise it.
    if (skip) return;
    m_pDcb = new (std::nothrow) DCB();
    m_pOverlapped = new (std::nothrow) OVERLAPPED();
    m_pTimeouts = new (std::nothrow) COMMTIMEOUTS();
    // Any of the three may have failed. FreeBlocks can still be called, because deleting a null
    // pointer does nothing.
    if (!m_pDcb || !m_pOverlapped || !m_pTimeouts) {
        FreeBlocks();
        m_nStatus = COMM_E_NOMEMORY;
        return;
    }
    if (isHandlePort) {
        m_hComm = handle;
        // A handed-over handle must be a character device, as serial ports are; disk files and
        // pipes are refused. The handle is then forgotten but not closed, since it belongs to the
        // caller.
        if (!handle || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR) {
            FreeBlocks();
            m_hComm = nullptr;
            m_nStatus = COMM_E_NODEVICE;
            return;
        }
    }
    m_nStatus = 0;
    // Queue sizes are kept in 16 bits, so 65535 is the largest that can be held.
    m_nRxQueue = (unsigned short)rxQueue;
    m_nTxQueue = (unsigned short)txQueue;
    m_nInFlow = m_nOutFlow = 0;
    m_nRts = m_nDtr = 1;
    m_nBreak = 0;
}

CWin32Link::~CWin32Link() { FreeBlocks(); }

// Setting each pointer to null makes a second call harmless. CWin32ComPort's destructor frees the
// same blocks before the base destructor comes here.
void CWin32Link::FreeBlocks() {
    delete m_pOverlapped;
    m_pOverlapped = nullptr;
    delete m_pTimeouts;
    m_pTimeouts = nullptr;
    delete m_pDcb;
    m_pDcb = nullptr;
}

void CWin32Link::AccumulateErrors() {
    DWORD errors = 0;
    // ClearCommError resets the driver's error flags as it reports them, so they are added to
    // those already seen instead of replacing them.
    if (ClearCommError(m_hComm, &errors, nullptr)) m_nErrors |= errors;
}

// Must directly follow the call that failed, as another Win32 call may overwrite the last error.
// Codes not listed become COMM_E_FAILED.
int CWin32Link::TranslateLastError() {
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return COMM_E_INUSE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_SUPPORTED:
        return COMM_E_NODEVICE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return COMM_E_NOMEMORY;
    default:
        return COMM_E_FAILED;
    }
}

int CWin32Link::RefreshModemStatus() {
    AccumulateErrors();
    DWORD s = 0;
    if (GetCommModemStatus(m_hComm, &s)) m_bModemStatus = s;
    return 0;
}

int CWin32Link::OpenDevice() {
    char name[32];
    // Index 0 is COM1. The device prefix is needed from COM10 up, where the bare name does not
    // open.
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", m_nPort + 1);
    // A share mode of 0 makes the open exclusive. The overlapped flag goes with the OVERLAPPED
    // block that the reads and writes pass.
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return Latch(TranslateLastError());
    m_hComm = h;
    return 0;
}

int CWin32Link::Init() {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    if (!m_bHandlePort) {
        // Only the 32 ports of the open-count table can be opened.
        if (m_nPort < 0 || m_nPort >= MAX_PORTS) return Latch(COMM_E_BADARG);
        // A port this process already holds is refused before the device is touched.
        if (GetOpenCount(m_nPort) != 0) return Latch(COMM_E_INUSE);
        int r = OpenDevice();
        if (r != 0) return r;
        IncrementOpenCount(m_nPort);
        // Set once the device is open and counted, so the destructor also cleans up when a later
        // step of Init fails.
        m_bOpened = true;
    }
    SetupComm(m_hComm, m_nRxQueue, m_nTxQueue);
    DWORD mask = 0;
    if (GetCommMask(m_hComm, &mask)) m_dwSavedMask = mask;
    // No events are wanted until SetEventMask asks for them.
    SetCommMask(m_hComm, 0);

    // Starting from the driver's present block keeps the fields that are not assigned below. The
    // result is 19200 baud, 8 data bits, no parity, one stop bit and no output handshake on CTS or
    // DSR.
    GetCommState(m_hComm, m_pDcb);
    m_pDcb->BaudRate = CBR_19200;
    m_pDcb->ByteSize = 8;
    m_pDcb->Parity = NOPARITY;
    m_pDcb->StopBits = ONESTOPBIT;
    m_pDcb->fOutxCtsFlow = 0;
    m_pDcb->fOutxDsrFlow = 0;
    m_pDcb->fDtrControl = DTR_CONTROL_ENABLE;
    m_pDcb->fRtsControl = RTS_CONTROL_DISABLE;
    // Windows supports binary mode only.
    m_pDcb->fBinary = 1;
    m_pDcb->fNull = 0;
    m_pDcb->EofChar = 0;
    m_pDcb->EvtChar = 0;
    m_pDcb->XonChar = 17;
    m_pDcb->XoffChar = 19;
    // The two limits measure different things. XonLim is a fill level: with a queue of 4096,
    // sending resumes once fewer than 1024 bytes wait. XoffLim is free space: the sender is held
    // when fewer than 128 bytes remain.
    m_pDcb->XonLim = (WORD)(m_nRxQueue / 4);
    m_pDcb->XoffLim = 128;

    GetCommTimeouts(m_hComm, m_pTimeouts);
    COMMTIMEOUTS t{};
    // This value with both read totals at zero makes a read return at once with whatever is there.
    // ReadBuffer looks for exactly this combination.
    t.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(m_hComm, &t);

    // Latched as well as returned, because the port constructors ignore the return value and test
    // m_nStatus.
    if (!SetCommState(m_hComm, m_pDcb)) return Latch(TranslateLastError());
    return 0;
}

// Queued data in both directions is discarded first, so callers who need their output sent must
// wait before closing. DTR and RTS drop while the handle is still valid, and the handle is
// forgotten only if CloseHandle succeeds.
int CWin32Link::Close() {
    PurgeComm(m_hComm, PURGE_TXCLEAR | PURGE_RXCLEAR);
    EscapeCommFunction(m_hComm, CLRDTR);
    EscapeCommFunction(m_hComm, CLRRTS);
    if (!CloseHandle(m_hComm)) return Latch(COMM_E_CLOSE);
    m_hComm = nullptr;
    return 0;
}

int CWin32Link::GetQueueStatus(QueueStatus* q, int) {
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(m_hComm, &errors, &st)) return TranslateLastError();
    // Asking for the counts also clears the driver's errors, so they are saved here even when q is
    // null.
    m_nErrors |= errors;
    if (!q) return 0;
    q->rxPresent = 1;
    q->rxCount = (int)st.cbInQue;
    q->rxSize = m_nRxQueue;
    q->txPresent = 1;
    q->txCount = (int)st.cbOutQue;
    q->txSize = m_nTxQueue;
    q->flags = 0;
    // Bit 0 says that this side has sent XOFF to hold the other. Bit 1 says that our own output is
    // held, by CTS, DSR or a received XOFF.
    if (st.fXoffSent) q->flags |= 1;
    if (st.fCtsHold || st.fDsrHold || st.fXoffHold) q->flags |= 2;
    return 0;
}

// A zero argument keeps the present value. Whatever is queued in either direction is lost, so
// drain the queues first.
int CWin32Link::SetQueueSizes(int rx, int xoffLimit, int tx) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    PurgeComm(m_hComm, PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (rx) m_nRxQueue = (unsigned short)rx;
    if (tx) m_nTxQueue = (unsigned short)tx;
    DCB d = *m_pDcb;
    // Follows the receive queue as in Init: a queue of 8192 gives 2048.
    d.XonLim = (WORD)(m_nRxQueue / 4);
    if (xoffLimit) d.XoffLim = (WORD)xoffLimit;
    if (!SetupComm(m_hComm, m_nRxQueue, m_nTxQueue)) return TranslateLastError();
    PurgeComm(m_hComm, PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!SetCommState(m_hComm, &d)) return TranslateLastError();
    *m_pDcb = d;
    return 0;
}

int CWin32Link::SetFlowControl(int in, int out) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    // Work on a copy: a refused code leaves the port's block as it was.
    DCB d = *m_pDcb;
    d.fInX = 0;
    d.fOutX = 0;
    // A line under handshake returns to plain enabled before the new mode is chosen, so an old
    // handshake cannot linger. A line that was switched off stays off.
    if (d.fDtrControl == DTR_CONTROL_HANDSHAKE) d.fDtrControl = DTR_CONTROL_ENABLE;
    if (d.fRtsControl == RTS_CONTROL_HANDSHAKE) d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fOutxCtsFlow = 0;
    d.fOutxDsrFlow = 0;
    switch (in) {
    case 0: break;
    case LINE_XONXOFF: d.fInX = 1; break;
    case LINE_DTR: d.fDtrControl = DTR_CONTROL_HANDSHAKE; break;
    case LINE_RTS: d.fRtsControl = RTS_CONTROL_HANDSHAKE; break;
    case 13: return Latch(COMM_E_UNSUPPORTED);
    default: Latch(COMM_E_INFLOW); return COMM_E_FAILED;
    }
    switch (out) {
    case 0: break;
    case LINE_XONXOFF: d.fOutX = 1; break;
    case LINE_CTS: d.fOutxCtsFlow = 1; break;
    case LINE_DSR: d.fOutxDsrFlow = 1; break;
    case 15: return Latch(COMM_E_UNSUPPORTED);
    default: return Latch(COMM_E_BADARG);
    }
    // Nothing is stored until the driver accepts the block, so after a refusal GetFlowControl
    // still names the mode in force.
    if (!SetCommState(m_hComm, &d)) return Latch(TranslateLastError());
    *m_pDcb = d;
    m_nInFlow = in;
    m_nOutFlow = out;
    return 0;
}

int CWin32Link::GetFlowControl(int* in, int* out) {
    if (in) *in = m_nInFlow;
    if (out) *out = m_nOutFlow;
    return 0;
}

int CWin32Link::SetBreak(int state) {
    // A negative state only asks; this is how GetLineStatus reads the break through LineControl
    // without changing it.
    if (state < 0) return m_nBreak;
    BOOL ok = state == 1 ? SetCommBreak(m_hComm) : ClearCommBreak(m_hComm);
    if (!ok) return Latch(COMM_E_BREAK);
    m_nBreak = state == 1 ? 1 : 0;
    return m_nBreak;
}

int CWin32Link::ModemStatusBit(int bit) {
    // 1 and 2 are not modem status bits but stand for our own outputs. GetCommModemStatus reports
    // only the input lines, so DTR and RTS come from the remembered values.
    if (bit == 1) return m_nDtr;
    if (bit == 2) return m_nRts;
    DWORD s = 0;
    if (!GetCommModemStatus(m_hComm, &s)) return 0;
    return (s & (DWORD)bit) ? 1 : 0;
}

int CWin32Link::LineControl(int code, int value) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    // -1 asks without changing anything; any other value sets the line, zero for off.
    if ((code == LINE_DTR || code == LINE_RTS) && value != -1) {
        bool on = value != 0;
        if (code == LINE_DTR) {
            m_nDtr = on;
            // The block must follow the line. The other setters send a copy of it to the driver,
            // and a stale value would switch DTR back.
            m_pDcb->fDtrControl = on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            EscapeCommFunction(m_hComm, on ? SETDTR : CLRDTR);
        } else {
            m_nRts = on;
            m_pDcb->fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
            EscapeCommFunction(m_hComm, on ? SETRTS : CLRRTS);
        }
    }
    switch (code) {
    case LINE_BREAK: return SetBreak(value);
    case LINE_DTR: return m_nDtr;
    case LINE_RTS: return m_nRts;
    case LINE_CTS: return ModemStatusBit(MS_CTS_ON);
    case LINE_DSR: return ModemStatusBit(MS_DSR_ON);
    case LINE_RI: return ModemStatusBit(MS_RING_ON);
    case LINE_DCD: return ModemStatusBit(MS_RLSD_ON);
    case LINE_CTS_CHANGED:
    case LINE_DSR_CHANGED:
    case LINE_RI_CHANGED:
    // Changes are not tracked, so these codes always read 0.
    case LINE_DCD_CHANGED: return 0;
    // The error codes show what has been gathered so far. Asking here neither fetches new errors
    // nor clears old ones.
    case LINE_OVERRUN: return (m_nErrors & CE_OVERRUN) ? 1 : 0;
    case LINE_PARITY: return (m_nErrors & CE_RXPARITY) ? 1 : 0;
    case LINE_FRAMING: return (m_nErrors & CE_FRAME) ? 1 : 0;
    case LINE_BREAK_RECEIVED: return (m_nErrors & CE_BREAK) ? 1 : 0;
    case LINE_RX_OVERFLOW: return (m_nErrors & CE_RXOVER) ? 1 : 0;
    default: return 2;
    }
}

int CWin32Link::SetPort(int baud, char parity, int dataBits, int stopBits) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    // The position of the letter is the DCB's parity number: N is 0, O 1, E 2, M 3 and S 4. The
    // test for zero matters because strchr would find the string's terminator and give 5.
    const char* p = parity ? std::strchr(kParityLetters, parity) : nullptr;
    if (!p) return Latch(COMM_E_PARITY);
    DCB d = *m_pDcb;
    d.Parity = (BYTE)(p - kParityLetters);
    d.BaudRate = (DWORD)baud;
    if (dataBits < 4 || dataBits > 8) return Latch(COMM_E_DATABITS);
    d.ByteSize = (BYTE)dataBits;
    if (stopBits == 1)
        d.StopBits = ONESTOPBIT;
    else if (stopBits == 2)
        d.StopBits = TWOSTOPBITS;
    else
        return Latch(COMM_E_STOPBITS);
    // Five data bits get one and a half stop bits whether 1 or 2 was asked for, as Windows does
    // not allow two with them. GetPort then reports 1.
    if (dataBits == 5) d.StopBits = ONE5STOPBITS;
    if (!SetCommState(m_hComm, &d)) return Latch(TranslateLastError());
    *m_pDcb = d;
    return 0;
}

int CWin32Link::GetPort(int* baud, char* parity, int* dataBits, int* stopBits) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    if (baud) *baud = (int)m_pDcb->BaudRate;
    if (parity) *parity = m_pDcb->Parity <= 4 ? kParityLetters[m_pDcb->Parity] : 'N';
    if (dataBits) *dataBits = m_pDcb->ByteSize;
    if (stopBits) *stopBits = m_pDcb->StopBits == TWOSTOPBITS ? 2 : 1;
    return 0;
}

int CWin32Link::GetLineStatus(LineStatus* status) {
    // Comes first so that errors still waiting in the driver are part of this report.
    RefreshModemStatus();
    LineStatus s{};
    static const int codes[] = {LINE_DTR,         LINE_RTS,          LINE_BREAK,      LINE_DSR,
                                LINE_CTS,         LINE_RI,           LINE_DCD,        LINE_DCD_CHANGED,
                                LINE_RI_CHANGED,  LINE_CTS_CHANGED,  LINE_DSR_CHANGED, LINE_BREAK_RECEIVED,
                                LINE_PARITY,      LINE_FRAMING,      LINE_RX_OVERFLOW, LINE_OVERRUN};
    for (int code : codes) s.Set(code, LineControl(code, -1));
    if (status) *status = s;
    // Reading the status uses it up: an error appears in one report and then not again until it
    // recurs.
    m_nErrors = 0;
    m_bModemStatus = 0;
    return 0;
}

int CWin32Link::WriteBuffer(const char* data, int length) {
    if (!data || length <= 0) return 0;
    DWORD errors = 0;
    COMSTAT st{};
    if (ClearCommError(m_hComm, &errors, &st)) m_nErrors |= errors;
    int space = (int)m_nTxQueue - (int)st.cbOutQue;
    if (space < 0) space = 0;
    // Only what fits in the free part of the queue is offered. With a queue of 1024 and 1000 bytes
    // waiting, a request for 50 writes 24, returns 24 and latches COMM_E_TXSHORT.
    int n = length < space ? length : space;
    int count = 0;
    if (n > 0) {
        DWORD written = 0;
        if (WriteFile(m_hComm, data, (DWORD)n, &written, m_pOverlapped))
            count = (int)written;
        else if (GetLastError() == ERROR_IO_PENDING)
            count = n;  // queued by the system: it goes out on its own
        else
            AccumulateErrors();
    }
    // The caller must send the rest again, starting at the returned count.
    if (count < length) Latch(COMM_E_TXSHORT);
    return count;
}

int CWin32Link::WriteChar(int c) {
    char b = (char)c;
    if (WriteBuffer(&b, 1) == 1) return 0;
    // WriteBuffer has latched the reason by now. The ASCII sender tries the same character again
    // when it sees COMM_E_TXSHORT.
    return m_nStatus;
}

int CWin32Link::WriteString(const char* text) {
    if (!text) return 0;
    return WriteBuffer(text, (int)std::strlen(text));
}

// The character goes ahead of everything in the transmit queue. The call fails while an earlier
// one is still waiting to go out.
int CWin32Link::TransmitImmediate(int c) { return TransmitCommChar(m_hComm, (char)c) ? 0 : COMM_E_FAILED; }

int CWin32Link::ReadBuffer(char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    DWORD got = 0;
    // With the time-outs this link set (a read answers at once with what is
    // there) the read goes straight to the handle: no queue question first.
    // Line errors wait in the handle until the next status question.
    COMMTIMEOUTS t{};
    bool immediate = GetCommTimeouts(m_hComm, &t) && t.ReadIntervalTimeout == MAXDWORD &&
                     t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    // Someone else may have changed the time-outs of a shared handle, and a read could then block.
    // Asking for no more than is already waiting lets it finish without new data.
    if (!immediate) {
        DWORD errors = 0;
        COMSTAT st{};
        if (ClearCommError(m_hComm, &errors, &st)) m_nErrors |= errors;
        if (st.cbInQue == 0) return 0;
        if (st.cbInQue < (DWORD)length) length = (int)st.cbInQue;
    }
    if (!ReadFile(m_hComm, buffer, (DWORD)length, &got, m_pOverlapped)) {
        // A pending read is waited for here, because the caller's buffer must stay valid until it
        // has finished.
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(m_hComm, m_pOverlapped, &got, TRUE)) {
            AccumulateErrors();
            return 0;
        }
    }
    return (int)got;
}

int CWin32Link::ReadChar() {
    char c;
    // The cast makes 0xFF come back as 255, not as a negative number that callers would take for
    // an error.
    if (ReadBuffer(&c, 1) == 1) return (unsigned char)c;
    return COMM_E_NOCHAR;
}

int CWin32Link::Purge(int transmit, int count) {
    // A transmit purge clears the whole queue and ignores count.
    if (transmit) {
        PurgeComm(m_hComm, PURGE_TXCLEAR);
        return 0;
    }
    if (count == 0) {
        PurgeComm(m_hComm, PURGE_RXCLEAR);
        return 0;
    }
    for (int dropped = 0; dropped < count; ++dropped)
        if (ReadChar() < 0) return 0;
    return COMM_E_FAILED;
}

int CWin32Link::Dump(DumpCallback callback) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    if (!callback) return 0;
    QueueStatus q{};
    GetQueueStatus(&q, 7);
    const DCB& d = *m_pDcb;
    char line[160];
    std::snprintf(line, sizeof line, "Port type: MS Win32  BaudRate: %-6u  ByteSize: %1d  Parity: %1d", d.BaudRate,
                  d.ByteSize, d.Parity);
    // The same stack buffer is used for each line, so a callback that wants to keep the text must
    // copy it.
    callback(line);
    std::snprintf(line, sizeof line, "StopBits: %1d  fBinary: %1d  fRtsControl: %1d", d.StopBits, (int)d.fBinary,
                  (int)d.fRtsControl);
    callback(line);
    std::snprintf(line, sizeof line,
                  "Parity: %1d  OutCtsFlow: %1d  OutDsrFlow: %1d  DtrControl: %1d  OutX: %1d  InX: %1d",
                  (int)d.fParity, (int)d.fOutxCtsFlow, (int)d.fOutxDsrFlow, (int)d.fDtrControl, (int)d.fOutX,
                  (int)d.fInX);
    callback(line);
    std::snprintf(line, sizeof line, "Null: %1d  XonChar: %02x  XoffChar: %02x", (int)d.fNull,
                  (unsigned char)d.XonChar, (unsigned char)d.XoffChar);
    callback(line);
    std::snprintf(line, sizeof line, "XonLim: %-5u XoffLim: %-5u EofChr: %02x  EvtChr: %02x", d.XonLim, d.XoffLim,
                  (unsigned char)d.EofChar, (unsigned char)d.EvtChar);
    callback(line);
    std::snprintf(line, sizeof line, "RX sz/ct: %5d/%-5d  TX sz/ct: %5d/%-5d  BLOCK SENT:%d  BLOCK RECEIVED:%d",
                  q.rxSize, q.rxCount, q.txSize, q.txCount, q.flags & 1, (q.flags >> 1) & 1);
    callback(line);
    return 0;
}

int CWin32Link::SetEventChar(int c) {
    if (!m_pDcb) return COMM_E_NODEVICE;  // an empty (skipped) link
    DCB d{};
    // Reads the driver's block afresh and changes one field, so the other settings in force stay
    // as they are. The result is a BOOL, nonzero for success, unlike the methods here that return
    // 0 for it.
    if (!GetCommState(m_hComm, &d)) return FALSE;
    d.EvtChar = (char)c;
    BOOL ok = SetCommState(m_hComm, &d);
    if (ok) m_pDcb->EvtChar = (char)c;
    return ok;
}

int CWin32Link::GetEventMask(unsigned* mask) {
    DWORD m = 0;
    if (!GetCommMask(m_hComm, &m)) return TranslateLastError();
    if (mask) *mask = m;
    return 0;
}

int CWin32Link::SetEventMask(unsigned mask) { return SetCommMask(m_hComm, mask) ? 0 : TranslateLastError(); }

int CWin32Link::WaitEvent(unsigned* mask) {
    DWORD m = 0;
    // Init leaves the event mask empty, so SetEventMask has to come first for there to be an event
    // to wait for.
    if (!WaitCommEvent(m_hComm, &m, nullptr)) return TranslateLastError();
    if (mask) *mask = m;
    return 0;
}

// ---------------------------------------------------------------------------

CWin32ComPort::CWin32ComPort(int portIndex, int rxQueueSize, int txQueueSize, int skip)
    : CWin32Link(portIndex, nullptr, false, rxQueueSize, txQueueSize, skip) {
    if (skip || m_nStatus != 0) return;
    // Virtual calls made during construction do not reach a class derived from this one, so its
    // own Init or OpenDevice would not run here.
    Init();
    if (m_nStatus != 0) return;  // nothing was opened: no lines to raise
    LineControl(LINE_DTR, 1);
    // Init configures the port with RTS off, so this call is what raises it.
    LineControl(LINE_RTS, 1);
}

CWin32ComPort::~CWin32ComPort() {
    if (!m_bOpened) return;  // a port refused at Init holds nothing
    delete m_pOverlapped;
    m_pOverlapped = nullptr;
    delete m_pTimeouts;
    m_pTimeouts = nullptr;
    // The device is closed before the count drops, so Init keeps refusing this index until the
    // handle is gone.
    if (GetOpenCount(m_nPort) == 1) Close();
    delete m_pDcb;
    m_pDcb = nullptr;
    DecrementOpenCount(m_nPort);
}

CWin32HandlePort::CWin32HandlePort(HANDLE handle, int rxQueueSize, int txQueueSize, int skip)
    : CWin32Link(0, handle, true, rxQueueSize, txQueueSize, skip) {
    if (skip || m_nStatus != 0) return;
    // For a given handle Init opens and counts nothing, but it does replace the handle's queue
    // sizes, event mask, time-outs and line settings.
    Init();
    if (m_nStatus != 0) return;
    LineControl(LINE_DTR, 1);
    LineControl(LINE_RTS, 1);
}

// The handle belongs to whoever handed it over; only the blocks go.
CWin32HandlePort::~CWin32HandlePort() = default;
