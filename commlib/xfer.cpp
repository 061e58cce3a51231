// CTransferStatus, CTransfer and CXferProtocol.
#include "xfer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sched.h>

#include "ntx_handles.h"
#include "ntx_kernel_ext.h"

// The order follows the CHECK_ constants, so a checksum kind is a direct index here: CHECK_CRC16
// is 3 and finds "16 bit CRC". A new kind needs its text at the matching place.
const char* const g_checksumNames[5] = {"Not Determined", "1 Byte Checksum", "2 Byte Checksum", "16 bit CRC",
                                        "32 bit CRC"};

namespace {
// The difference is taken as a DWORD, so it stays right when the tick counter wraps: a start of
// 0xFFFFFFF0 and a current value of 0x10 give 32 ms. A zero or negative `ms` counts as elapsed at
// once.
bool Elapsed(DWORD start, int ms) { return (long long)(DWORD)(GetTickCount() - start) >= (long long)ms; }
}  // namespace

// The protocol and checksum kinds are left alone, because an engine sets them in its constructor
// and they must survive into the next transfer. A file date of -1 means that none is known, which
// is what Finish tests.
void CTransferStatus::Reset(int direction) {
    m_nDirection = direction;
    m_pszFileName = "<None>";
    m_nFiles = 0;
    m_nFileSize = 0;
    m_nFileDate = -1;
    m_nBlockNumber = 0;
    m_nBlockCounter = 0;
    m_nBlockLength = 0;
    m_nReceivedCheck = 0;
    m_nBytes = 0;
    m_nResult = 0;
    m_nErrors = 0;
    m_nRetries = 0;
}

// ---------------------------------------------------------------------------
// CTransfer

CTransfer::CTransfer(CLinkChannel* channel, CTransferStatus* status)
    : m_pChannel(channel), m_pLineControl(channel ? channel->GetLineControl() : nullptr), m_pStatus(status) {
    // Without a status from the caller, a default one with do-nothing hooks stands in, so the code
    // below can use m_pStatus without a null test.
    if (!m_pStatus) {
        m_pStatus = new CTransferStatus;
        m_bOwnsStatus = true;
    }
}

CTransfer::~CTransfer() {
    delete[] m_pBuffer;
    // The ownership flags keep an engine or status lent by the caller from being deleted here; the
    // buffer belongs to the transfer and goes with it.
    if (m_bOwnsEngine) delete m_pEngine;
    if (m_bOwnsStatus) delete m_pStatus;
}

int CTransfer::Send(const char*) { CommLibPureVirtual("Transfer", __LINE__); }
int CTransfer::Receive(const char*) { CommLibPureVirtual("Transfer", __LINE__); }

// A null engine is refused and the current one stays. The engine passed in remains the caller's,
// so it has to outlive its use by this object.
int CTransfer::SetFileEngine(CFileEngine* engine) {
    if (!engine) return 0;
    if (m_bOwnsEngine) delete m_pEngine;
    m_pEngine = engine;
    m_bOwnsEngine = false;
    return 1;
}

// ---------------------------------------------------------------------------
// CXferProtocol

int CXferProtocol::Prepare() {
    // Both values belong to one transfer: the flag lets Finish cancel again, and -2 makes LineFd
    // look the descriptor up afresh, since the link may have another one by now.
    m_bAbortSent = false;
    m_nLineFd = -2;
    if (!m_pBuffer) {
        Message("Failed to allocate XFER buffer(s)");
        SetResult(XFER_E_NOMEMORY);
        Finish();
        return 0;
    }
    // The default engine is made at the first transfer that has none and is then kept for later
    // ones.
    if (!m_pEngine) {
        m_pEngine = new CWin32FileEngine;
        m_bOwnsEngine = true;
    }
    if (!m_pEngine) {
        Message("File engine is not available");
        SetResult(XFER_E_NOENGINE);
        Finish();
        return 0;
    }
    return 1;
}

void CXferProtocol::SetDownloadFolder(const char* folder) {
    // Starting from an empty text means that both early returns leave "", which DownloadPath takes
    // as the current folder.
    m_szDownload[0] = 0;
    if (!folder) return;
    size_t n = std::strlen(folder);
    // Keeps room for the slash that DownloadPath may add as well as for the terminator.
    if (n >= sizeof m_szDownload - 2) return;
    std::memcpy(m_szDownload, folder, n + 1);
}

bool CXferProtocol::DownloadPath(const char* name, char* out, int size) {
    int n;
    if (!m_szDownload[0])
        n = std::snprintf(out, (size_t)size, "%s", name);
    else if (m_szDownload[std::strlen(m_szDownload) - 1] == '/')
        n = std::snprintf(out, (size_t)size, "%s%s", m_szDownload, name);
    else
        n = std::snprintf(out, (size_t)size, "%s/%s", m_szDownload, name);
    // snprintf answers with the length it wanted to write, so a cut path shows as n >= size.
    // "/tmp" and "a.txt" need 10 characters, hence a size of at least 11.
    return n > 0 && n < size;
}

const char* CXferProtocol::StripPath(const char* name) {
    if (!name) return "";
    const char* slash = std::strrchr(name, '\\');
    const char* fwd = std::strrchr(name, '/');
    // The later of the two separators wins, so "C:\a/b.txt" gives "b.txt". The colon is looked at
    // only when there is no slash of either kind: "A:b.txt" also gives "b.txt".
    if (fwd && (!slash || fwd > slash)) slash = fwd;
    if (slash) return slash + 1;
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

void CXferProtocol::SafeName(const char* name, char* out, int size) {
    // Each return below leaves this empty text, which is how the caller learns of a refusal.
    // "a/b/" ends in an empty component and "x\.." in "..", so both are refused.
    out[0] = 0;
    if (!name || size <= 1) return;
    // A name from the peer keeps only its last component, whatever the
    // peer's separator was.
    const char* p = name;
    for (const char* q = name; *q; ++q)
        if (*q == '/' || *q == '\\') p = q + 1;
    size_t n = std::strlen(p);
    if (n == 0 || n >= (size_t)size) return;
    if (std::strcmp(p, ".") == 0 || std::strcmp(p, "..") == 0) return;
    // The cast matters where char is signed: bytes from 128 up would otherwise be negative and
    // fail the test, and names with accented letters would be refused.
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)p[i] < 32 || p[i] == 127) return;
    std::memcpy(out, p, n + 1);
}

void CXferProtocol::Message(const char* format, ...) {
    char line[84];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);  // a longer text is cut at 83
    va_end(ap);
    m_pStatus->Message(line);
}

// Returns 1 only when this call has ended the transfer: the code is recorded and Finish has
// already closed the file. If an error was recorded earlier it returns 0, so a caller that must
// notice that has to look at Result() as well.
int CXferProtocol::CheckAbort() {
    m_pStatus->Update(m_pStatus->m_nResult);
    if (m_pStatus->m_nResult < 0) return 0;
    int a = m_pStatus->CheckAbort();
    if (a != 0) {
        SetResult(a);
        Message("Transfer aborted...");
        Finish();
        return 1;
    }
    if (m_bCarrierCheck && m_pLineControl) {
        m_pLineControl->Refresh();
        if (m_pLineControl->GetDcd() == 0) {
            SetResult(XFER_E_CARRIER);
            Message("Transfer aborted...");
            Finish();
            return 1;
        }
    }
    return 0;
}

// Returns 0 once the byte is accepted, otherwise a nonzero code. The 30 second limit applies to
// COMM_E_TXSHORT; between attempts the abort test and Idle get their turn.
int CXferProtocol::SendByte(int c) {
    DWORD start = GetTickCount();
    int lastReport = -1;
    for (;;) {
        int r = m_pChannel->WriteRawChar(c);
        if (r == 0) return 0;
        if (r == COMM_E_TXSHORT && Elapsed(start, 30000)) {
            Message("Timeout error sending buffer");
            return SetResult(XFER_E_CHARTIMEOUT);
        }
        if (CheckAbort()) return Result();
        int i = m_pChannel->Idle();
        if (i < 0) return SetResult(i);
        // Whole seconds left, reported at 20, 15, 10 and so on. After 9.5 s the value is 20;
        // lastReport keeps the many turns within that same second from repeating the message.
        int left = (30000 - (int)(GetTickCount() - start)) / 1000;
        if (left < 25 && left % 5 == 0 && left != lastReport) {
            lastReport = left;
            Message("%d sec left to WriteChar", left);
        }
    }
}

// Returns `length` when everything was taken, otherwise a negative code, so callers compare the
// answer with the length they asked for.
int CXferProtocol::SendBuffer(const void* data, int length) {
    if (CheckAbort()) return XFER_E_CANCELLED;
    const char* p = (const char*)data;
    int sent = m_pChannel->WriteBuffer(p, length);
    if (sent >= length) return length;
    // An error from the first write counts as nothing sent, and the loop tries again from the
    // start of the data.
    if (sent < 0) sent = 0;
    DWORD start = GetTickCount();
    int lastReport = -1;
    int spins = 0;
    while (sent < length) {
        int n = m_pChannel->WriteBuffer(p + sent, length - sent);
        if (n > 0) {
            sent += n;
            // Progress restarts the clock, so the 60 seconds limit a stall and not the whole
            // buffer, however slow the line is.
            start = GetTickCount();
            spins = 0;
            continue;
        }
        if (Elapsed(start, 60000)) {
            Message("Timeout error sending buffer");
            return SetResult(XFER_E_SEND);
        }
        if (CheckAbort()) return XFER_E_CANCELLED;
        int i = Pause(&spins, true);
        if (i < 0) return SetResult(i);
        int left = (60000 - (int)(GetTickCount() - start)) / 1000;
        if (left < 55 && left % 5 == 0 && left != lastReport) {
            lastReport = left;
            Message("%d sec to complete WriteBuffer", left);
        }
    }
    return length;
}

// Direction 1 sends and takes the name from the engine; otherwise the caller must have put the
// target path in the status first. Returns 1 with the file open, or 0 after Finish has run, so on
// 0 the caller only has to return Result().
int CXferProtocol::OpenFile(const char* mode) {
    m_pStatus->m_nBytes = 0;
    int r;
    if (m_pStatus->m_nDirection == 1) {
        m_pStatus->m_pszFileName = m_pEngine->GetName();
        r = m_pEngine->Open(m_pEngine->GetName(), mode ? mode : "rb");
    } else {
        Message("Opening file %s", m_pStatus->m_pszFileName);
        r = m_pEngine->Open(m_pStatus->m_pszFileName, mode ? mode : "wb");
    }
    if (r == 0) {
        m_bFileOpen = true;
        m_pStatus->m_nFiles++;
        if (m_pStatus->m_nDirection == 1) {
            long long size = m_pEngine->GetSize();
            // The status holds the size as an int, so a 3 GB file is shown as 2147483647 and an
            // unknown negative size as 0.
            m_pStatus->m_nFileSize = size < 0 ? 0 : size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
        }
        return CheckAbort() ? 0 : 1;
    }
    SetResult(XFER_E_OPEN);
    Message("Failed to open file");
    Finish();
    return 0;
}

// Held-back data must be written before the date is set and the file closed, and a failed flush
// counts as a write error. With a result of 0 the work ends there; after an error the peer is told
// to stop and the line is emptied. It may be called again, since the file and the cancel each have
// a flag.
void CXferProtocol::Finish() {
    if (m_bFileOpen && FlushReceived() != 0) SetResult(XFER_E_WRITE);
    if (m_bFileOpen) {
        if (m_pStatus->m_nDirection == 0 && m_pStatus->m_nFileDate != -1) {
            m_pEngine->SetFromUnixTime(m_pStatus->m_nFileDate);
            m_pEngine->SetFileDate();
        }
        m_pEngine->Close();
        m_bFileOpen = false;
    }
    int result = m_pStatus->m_nResult;
    if (result == 0 || m_bAbortSent) return;
    m_bAbortSent = true;  // a second Finish sends and waits no more
    int kind = m_pStatus->m_nProtocol;
    if ((kind >= XFER_XMODEM && kind <= XFER_YMODEMG) ||
        (kind == XFER_ZMODEM && m_pBuffer && result != XFER_E_PEERCANCEL)) {
        // Ten CAN bytes followed by ten backspaces. Two CANs in a row are enough for CXmodem's own
        // ReadBlock and WaitStart to give up.
        static const char abortSeq[20] = {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        int saved = m_pStatus->m_nResult;
        m_pStatus->m_nResult = 0;  // the abort sequence is not itself stopped by the abort
        m_pChannel->WriteBuffer(abortSeq, 20);
        m_pStatus->m_nResult = saved;
    }
    ChannelIdleWait(m_pChannel, 1000);
    RxPurge();
    DWORD start = GetTickCount();
    // Swallows what the peer still sends until the line is silent for 55 ms, or for 5 seconds at
    // most.
    while (RxByte(55) >= 0 && !Elapsed(start, 5000)) {
    }
}

// Returns 1 after a silent second or when the time limit is reached, and 0 when the transfer was
// aborted.
int CXferProtocol::DrainUntilQuiet() {
    DWORD start = GetTickCount();
    for (;;) {
        int c = RxByte(1000);
        if (c < 0) return 1;
        if (CheckAbort()) return 0;
        if (Elapsed(start, 30000)) return 1;  // a peer that never falls silent
    }
}

// Overwrites m_rx from the start, so it may be called only when the read-ahead is used up; RxPoll
// and RxWaiting test that first.
int CXferProtocol::FillRx() {
    CSerialLink* link = m_pChannel->GetLink();
    int n = link->ReadBuffer((char*)m_rx, (int)sizeof m_rx);
    if (n <= 0) return 0;
    m_nRxPos = 0;
    m_nRxLen = n;
    return n;
}

int CXferProtocol::RxPoll() {
    if (m_nPushed >= 0) {
        int c = m_nPushed;
        m_nPushed = -1;
        return c;
    }
    if (m_nRxPos < m_nRxLen || FillRx() > 0) return m_rx[m_nRxPos++];
    return COMM_E_NOCHAR;
}

int CXferProtocol::LineFd() {
    if (m_nLineFd != -2) return m_nLineFd;
    m_nLineFd = -1;
    auto* link = dynamic_cast<CWin32Link*>(m_pChannel ? m_pChannel->GetLink() : nullptr);
    if (link && link->GetHandle()) {
        auto obj = ntx::HandleLookup(link->GetHandle());
        if (obj) m_nLineFd = obj->fd();
    }
    return m_nLineFd;
}

// Returns 0 to let the caller try again, or a nonzero answer from Idle, of which the callers treat
// a negative one as an error.
int CXferProtocol::Pause(int* spins, bool output) {
    int fd = m_bBlockingWaits ? LineFd() : -1;
    if (fd >= 0) {
        struct pollfd p = {fd, (short)(output ? POLLOUT : POLLIN), 0};
        int n = NtxClockPoll(&p, 1, 10);
        // Ready, unless the line has gone (then the descriptor is always
        // ready and the wait falls back on Idle's naps).
        if (n > 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The link may still refuse a write that poll allows (its own
            // queue limit): the later yields keep such a wait off the
            // processor.
            if (!output) return 0;
            if (*spins < 4) {
                ++*spins;
                return 0;
            }
        } else if (n == 0) {
            return m_pChannel->Idle();
        }
    }
    // Reached without a usable descriptor, after a hangup, or after four ready answers that
    // brought no progress in a write. After 2000 counted steps each further call goes to Idle.
    if (*spins < 2000) {
        ++*spins;
        sched_yield();
        return 0;
    }
    return m_pChannel->Idle();
}

// A byte that is already here is returned even with a timeout of 0, because the clock is looked at
// only after the first poll.
int CXferProtocol::RxByte(int timeout) {
    int c = RxPoll();
    if (c >= 0) return c;
    DWORD start = GetTickCount();
    int spins = 0;
    for (;;) {
        if (Elapsed(start, timeout)) return COMM_E_NOCHAR;
        int r = Pause(&spins);
        if (r < 0) return r;
        c = RxPoll();
        if (c >= 0) return c;
    }
}

// May read from the link into the read-ahead, but consumes nothing: the next RxPoll still returns
// the first byte.
bool CXferProtocol::RxWaiting() { return m_nPushed >= 0 || m_nRxPos < m_nRxLen || FillRx() > 0; }

// There is one slot, so a second push before a read replaces the first. The mask keeps the value
// from being negative, since -1 marks the slot as empty.
void CXferProtocol::RxPushBack(int c) { m_nPushed = c & 0xFF; }

// The pushed byte, the read-ahead and the link's own buffer all have to go, or old bytes would be
// taken as answers to what is sent next.
void CXferProtocol::RxPurge() {
    m_nPushed = -1;
    m_nRxPos = m_nRxLen = 0;
    m_pChannel->PurgeReceive(0);
}
