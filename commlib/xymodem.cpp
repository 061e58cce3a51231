// CXmodem and its relatives.
#include "xymodem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SOH = 1;
constexpr int STX = 2;
constexpr int EOT = 4;
constexpr int ACK = 6;
constexpr int NAK = 21;
constexpr int CAN = 24;
// Positive, so that it differs both from 0 for accepted and from the negative transfer codes that
// end the transfer.
constexpr int FAILED = 1;  // WaitAck: the block was not accepted

bool Elapsed(DWORD start, int ms) { return (long long)(DWORD)(GetTickCount() - start) >= (long long)ms; }

}  // namespace

CXmodem::CXmodem(CLinkChannel* channel, CTransferStatus* status) : CXmodem(channel, status, XFER_XMODEM) {}

// The relatives of Xmodem share this code and are told apart by `kind`, kept in the status, which
// the methods below test where the protocols differ.
CXmodem::CXmodem(CLinkChannel* channel, CTransferStatus* status, int kind) : CXferProtocol(channel, status) {
    m_pStatus->m_nProtocol = kind;
    m_pStatus->m_nChecksumKind = CHECK_CRC16;
    m_nBufferSize = 1024;
    // The spare bytes hold the check value that SendBlock puts behind up to 1024 data bytes. The
    // three header bytes are sent separately and need no room here.
    m_pBuffer = new unsigned char[1024 + 8];
    m_pCheck = new CCrc16;
}

CXmodem::~CXmodem() { delete m_pCheck; }

int CXmodem::Prepare() {
    if (!CXferProtocol::Prepare()) return 0;
    if (m_pStatus->m_nProtocol <= XFER_XMODEM1KG) m_nLastHeader = 0;
    return 1;
}

// Undoes a FallBack made in an earlier transfer, so the same object offers CRC again at the next
// one.
void CXmodem::RestoreCrcMode() {
    if (m_bCrcMode) return;
    delete m_pCheck;
    m_pCheck = new CCrc16;
    m_bCrcMode = 1;
    m_pStatus->m_nChecksumKind = CHECK_CRC16;
}

// The checker, the flag and the status have to change together: the flag decides how many check
// bytes follow a block, and the checker how they are computed.
void CXmodem::FallBack() {
    delete m_pCheck;
    m_pCheck = new CChecksum;
    m_bCrcMode = 0;
    m_pStatus->m_nChecksumKind = CHECK_SUM8;
}

// Up to block 1 the character asks the sender to begin and names the check wanted: 'C' for CRC,
// 'G' for streaming, NAK for the one-byte sum. Once block 1 has been accepted, NAK just asks for a
// block again.
int CXmodem::StartChar() const {
    if (m_nExpected > 1) return NAK;
    if (Streaming()) return 'G';
    return m_bCrcMode ? 'C' : NAK;
}

int CXmodem::SendStart() {
    if (SendByte(StartChar()) != 0) return SetResult(XFER_E_START);
    return 0;
}

// ---------------------------------------------------------------------------
// Receiving

int CXmodem::ReadBlock(int* length) {
    // Each turn tries to read one block, and errors that can be repaired ask for it again and
    // loop. The answer is SOH or STX with the data in m_block, EOT, or a negative code. A good
    // block is left unacknowledged, because the caller must store it first.
    for (;;) {
        // ReceiveOneFile clears the count after each stored block, so this limits the failures in
        // a row and not those of a whole file.
        if (m_pStatus->m_nRetries > 9) return SetResult(XFER_E_ERRORS);
        if (CheckAbort()) return Result();
        // A sender that has not started is prompted every 5 seconds, a running one gets 10.
        // Waiting in steps of one second lets the abort test run in between.
        int wait = m_nExpected > 1 ? 10000 : 5000;
        int c = COMM_E_NOCHAR;
        DWORD start = GetTickCount();
        while (!Elapsed(start, wait)) {
            c = RxByte(1000);
            if (c >= 0) break;
            if (CheckAbort()) return Result();
        }
        if (c == SOH || c == STX || c == EOT) {
            m_nLastHeader = c;
        } else {
            // One CAN may be line noise, so it takes a second with no other byte between them as a
            // header to end the transfer.
            if (c == CAN && m_nLastHeader == CAN) return SetResult(XFER_E_PEERCANCEL);
            if (c >= 0) {
                m_nLastHeader = c;
                // After a first CAN the line is not drained, since that would swallow the second
                // one.
                if (c != CAN && !DrainUntilQuiet()) return Result();
            }
            m_pStatus->m_nErrors++;
            m_pStatus->m_nRetries++;
            // At the third failure before block 1 the receiver stops asking for CRC. With Xmodem
            // the first prompt and two repeats send 'C', and the fourth prompt is NAK, for senders
            // that know only the checksum. The streaming kinds do not fall back.
            if (m_pStatus->m_nRetries > 2 && m_nExpected == 1 && m_pStatus->m_nProtocol <= XFER_YMODEM && m_bCrcMode)
                FallBack();
            if (SendStart() < 0) return Result();
            if (m_pStatus->m_nRetries > 9) return SetResult(XFER_E_TIMEOUT);
            continue;
        }
        if (c == EOT) return EOT;
        int size = c == SOH ? 128 : 1024;
        int num = RxByte(1000);
        int cmp = num >= 0 ? RxByte(1000) : num;
        // The block number is followed by its complement: block 5 arrives as 5 and 250.
        bool bad = num < 0 || cmp < 0 || num != (255 - cmp);
        int got = 0;
        while (!bad && got < size) {
            int b = RxByte(4000);
            if (b < 0) bad = true;
            else m_block[got++] = (unsigned char)b;
        }
        // Data and check bytes are taken off the line before the number is judged, so that even a
        // duplicate leaves the line at the start of the next block. The CRC arrives high byte
        // first: 0x12 and 0x34 make 0x1234.
        int checkLen = m_bCrcMode ? 2 : 1;
        unsigned received = 0;
        for (int i = 0; i < checkLen && !bad; ++i) {
            int b = RxByte(1000);
            if (b < 0) bad = true;
            else received = (received << 8) | (unsigned)b;
        }
        if (bad) {
            if (SendByte(NAK) != 0) return SetResult(XFER_E_START);
            if (!DrainUntilQuiet()) return Result();
            m_pStatus->m_nErrors++;
            m_pStatus->m_nRetries++;
            continue;
        }
        m_pStatus->m_nReceivedCheck = (int)received;
        // The sender repeats a block when our ACK was lost. Acknowledging it again lets the sender
        // move on, and looping without returning keeps the data from being written twice. With
        // m_nExpected at 257 the duplicate is number 0.
        if (num == ((m_nExpected - 1) & 0xFF)) {
            Message("Duplicate block %d", num);
            if (SendByte(ACK) != 0) return SetResult(XFER_E_ACK);
            m_pStatus->m_nErrors++;
            m_pStatus->m_nRetries++;
            continue;
        }
        // m_nExpected keeps counting past 255 while the number on the line is one byte, hence the
        // mask: block 257 arrives as 1.
        if (num != (m_nExpected & 0xFF)) {
            Message("Bad block number waiting for number %d", m_nExpected & 0xFF);
            if (SendByte(NAK) != 0) return SetResult(XFER_E_START);
            m_pStatus->m_nErrors++;
            m_pStatus->m_nRetries++;
            continue;
        }
        unsigned check = m_pCheck->Update(m_block, size, 0);
        if (check != received) {
            Message("Bad checksum value on block number %d", num);
            if (SendByte(NAK) != 0) return SetResult(XFER_E_START);
            m_pStatus->m_nErrors++;
            m_pStatus->m_nRetries++;
            continue;
        }
        Message("Read %d byte block %d", size, num);
        m_pStatus->m_nBlockNumber = num;
        m_nExpected++;
        m_pStatus->m_nBlockCounter = m_nExpected;
        int len = size;
        int kind = m_pStatus->m_nProtocol;
        if ((kind == XFER_YMODEM || kind == XFER_YMODEMG) && m_pStatus->m_nFileSize > 0 && num != 0 &&
            m_nExpected > 1) {
            // Ymodem knows the file size, so the padding of the last block can be cut off. For
            // 1000 bytes sent in 128-byte blocks, seven blocks bring 896 and the eighth keeps 104.
            // Past the stated size the length becomes 0 and nothing is written.
            long long left = (long long)m_pStatus->m_nFileSize - m_pStatus->m_nBytes;
            if (left < len) len = left > 0 ? (int)left : 0;
        }
        *length = len;
        m_pStatus->m_nBlockLength = len;
        return c;
    }
}

int CXmodem::ReceiveOneFile() {
    // Must be set before SendStart and ReadBlock, since both the start character and the block
    // number accepted depend on it.
    m_nExpected = 1;
    if (!OpenFile("wb")) return Result();
    // The sender is prompted only once the file is open, so it sends no data for a file that
    // cannot be created.
    if (SendStart() < 0) return Result();
    for (;;) {
        int len = 0;
        int c = ReadBlock(&len);
        // An abort can set the result while a read is under way, so the result is tested as well
        // as the returned value.
        if (c < 0 || Result() != 0) return Result() ? Result() : c;
        if (c == EOT) {
            if (SendByte(ACK) != 0) return SetResult(XFER_E_ACK);
            Message("End of file, cleaning up");
            break;
        }
        if (c != SOH && c != STX) return SetResult(XFER_E_HEADER);
        if (len > 0 && m_pEngine->Write(m_block, len) != len) return SetResult(XFER_E_WRITE);
        m_pStatus->m_nBytes += len;
        // The ACK comes after the write, because the sender moves on once it has it. The streaming
        // kinds send no ACK for data blocks, only for EOT.
        if (!Streaming() && SendByte(ACK) != 0) return SetResult(XFER_E_ACK);
        m_pStatus->m_nRetries = 0;
    }
    // The date is set while the file is still open. Closing it here and clearing the flag leaves
    // nothing for Finish to close, while the error returns above rely on Finish for that.
    if (m_pStatus->m_nFileDate != -1) {
        m_pEngine->SetFromUnixTime(m_pStatus->m_nFileDate);
        m_pEngine->SetFileDate();
    }
    m_pEngine->Close();
    m_bFileOpen = false;
    return 0;
}

int CXmodem::Receive(const char* fileName) {
    m_pStatus->Reset(0);
    std::snprintf(m_szFileName, sizeof m_szFileName, "%s", fileName ? fileName : "");
    // Reset has just set the name to "<None>", so this must follow it. The status keeps only the
    // pointer, which is why the path lives in a member.
    m_pStatus->m_pszFileName = m_szFileName;
    if (!Prepare()) return Result();
    m_pEngine->Begin(m_szFileName, 0);
    RestoreCrcMode();
    RxPurge();
    ReceiveOneFile();
    Finish();
    return Result();
}

// ---------------------------------------------------------------------------
// Sending

int CXmodem::WaitStart() {
    // Ten rounds of m_nWait ms each. Silence between two CANs does not reset `last`, but another
    // byte does.
    int last = 0;
    for (int tries = 0; tries < 10; ++tries) {
        DWORD start = GetTickCount();
        while (!Elapsed(start, m_nWait)) {
            int c = RxByte(1000);
            if (c < 0) {
                if (CheckAbort()) return Result();
                continue;
            }
            int kind = m_pStatus->m_nProtocol;
            if (c == NAK) {
                // A NAK in place of 'C' means the receiver wants the one-byte sum, so the sender
                // switches before its first block goes out.
                if (m_bCrcMode && !Streaming()) {
                    Message("Falling back to checksum mode");
                    FallBack();
                }
                return 0;
            }
            if (c == 'C' && m_bCrcMode && kind <= XFER_YMODEM) return 0;
            if (c == 'G' && Streaming()) return 0;
            if (c == CAN) {
                if (last == CAN) {
                    Message("Remote end sent cancel code");
                    return SetResult(XFER_E_PEERCANCEL);
                }
                last = CAN;
                continue;
            }
            last = c;
            // An unknown byte is probably part of some noise or text; the rest of it is skipped so
            // that a letter C or G in it does not pass for a start character.
            if (!DrainUntilQuiet()) return Result();
        }
        m_pStatus->m_nRetries++;
    }
    return SetResult(XFER_E_TIMEOUT);
}

// Answers 0 for accepted, FAILED when the block should be sent again, or a negative code when the
// transfer is over. `dataSent` is false for EOT and for Ymodem's block 0, which need an answer
// even when streaming.
int CXmodem::WaitAck(bool dataSent) {
    if (!Streaming()) {
        DWORD start = GetTickCount();
        // Lets the output leave before the answer clock starts, otherwise a slow line would use up
        // m_nWait by itself: 1029 bytes at 300 bits per second and ten bits a byte take about 34
        // s.
        while (m_pChannel->GetTxCount() > 0 && !Elapsed(start, 60000)) {
            if (CheckAbort()) return Result();
            m_pChannel->Idle();
        }
    } else if (dataSent && !RxWaiting()) {
        // While streaming, silence after a data block counts as acceptance. Only when bytes are
        // waiting are they read, as they may be a cancel.
        return 0;
    }
    int last = 0;
    DWORD start = GetTickCount();
    while (!Elapsed(start, m_nWait)) {
        int c = RxByte(1000);
        if (c < 0) {
            if (CheckAbort()) return Result();
            continue;
        }
        if (c == ACK) return 0;
        if (c == NAK) {
            Message("Block refused");
            // A streaming sender does not go back to an earlier block, so there a NAK ends the
            // transfer.
            return Streaming() ? SetResult(XFER_E_PEERCANCEL) : FAILED;
        }
        if (c == CAN) {
            if (Streaming() || last == CAN) {
                Message("Remote end sent cancel code");
                return SetResult(XFER_E_PEERCANCEL);
            }
            last = CAN;
            continue;
        }
        // A receiver repeats its start character until the first block
        // arrives: a late one is no answer to this block.
        if (c == 'C' || c == 'G') continue;
        Message("Unexpected answer %d", c);
        if (!DrainUntilQuiet()) return Result();
        return FAILED;
    }
    Message("No answer");
    return FAILED;
}

int CXmodem::ReadNextBlock() {
    long long left = (long long)m_pStatus->m_nFileSize - m_pStatus->m_nBytes;
    // More than 896 bytes left would need eight short blocks, as much data as one long block but
    // with eight headers. So 2000 bytes go as two blocks of 1024, the second with 976 bytes of the
    // file. Plain Xmodem stays with 128.
    int size = (left > 896 && m_pStatus->m_nProtocol != XFER_XMODEM) ? 1024 : 128;
    int n = m_pEngine->Read(m_block, size);
    if (n <= 0) return 0;
    if (n < size) std::memset(m_block + n, 0, (size_t)(size - n));
    // Counts bytes of the file without the zero padding, since the size of the next block is
    // worked out from it.
    m_pStatus->m_nBytes += n;
    // The number is the counter's low byte, so 255 is followed by 0 while the counter itself goes
    // on.
    m_nBlockNumber = m_pStatus->m_nBlockCounter & 0xFF;
    m_pStatus->m_nBlockCounter++;
    m_nBlockLength = size;
    return size;
}

int CXmodem::SendBlock(int number, int length) {
    if (number == 0 && m_pStatus->m_nProtocol != XFER_XMODEM && m_pStatus->m_nProtocol != XFER_XMODEM1K &&
        m_pStatus->m_nProtocol != XFER_XMODEM1KG)
        Message(m_block[0] ? "Sending YMODEM startup block" : "Sending YMODEM termination block");
    else
        Message("Sending block %d", number);
    m_pStatus->m_nBlockNumber = number;
    m_pStatus->m_nBlockLength = length;
    unsigned char* out = m_pBuffer;
    // A long block number 5 starts with 2, 5, 250.
    unsigned char head[3] = {(unsigned char)(length == 1024 ? STX : SOH), (unsigned char)number,
                             (unsigned char)(255 - number)};
    if (SendBuffer(head, 3) != 3) {
        Message("Error sending block number");
        return SetResult(XFER_E_SEND);
    }
    // The check value is added to the copy and m_block stays as it was, so the same block can be
    // sent again after a refusal.
    std::memcpy(out, m_block, (size_t)length);
    unsigned check = m_pCheck->Update(m_block, length, 0);
    int n = length;
    if (m_bCrcMode) {
        // High byte first, the order in which ReadBlock puts the two together.
        out[n++] = (unsigned char)(check >> 8);
        out[n++] = (unsigned char)check;
    } else {
        out[n++] = (unsigned char)check;
    }
    if (SendBuffer(out, n) != n) {
        Message("Error sending checksum");
        return SetResult(XFER_E_SEND);
    }
    return 0;
}

int CXmodem::SendOneFile() {
    // Data starts at block 1. Ymodem set the counter to 0 for its name block, so it has to be set
    // again for each file.
    m_pStatus->m_nBlockCounter = 1;
    if (!OpenFile("rb")) return Result();
    // Ymodem comes here after its name block was acknowledged, and the receiver then sends a
    // second start character for the data.
    if (WaitStart() < 0) return Result();
    // An empty file goes as EOT alone: the receiver keeps an empty file.
    int length = ReadNextBlock();
    int failures = 0;
    for (;;) {
        if (length > 0) {
            // After a failure neither `length` nor m_block has changed, so the next turn repeats
            // the same block. The same goes for EOT when `length` is 0.
            if (SendBlock(m_nBlockNumber, length) < 0) return Result();
        } else {
            Message("File transmission complete");
            if (SendByte(EOT) != 0) return SetResult(XFER_E_EOT);
        }
        int r = WaitAck(length > 0);
        if (Result() != 0) return Result();
        if (r == 0) {
            if (length == 0) break;
            length = ReadNextBlock();
            failures = 0;
            m_pStatus->m_nRetries = 0;
            continue;
        }
        m_pStatus->m_nErrors++;
        m_pStatus->m_nRetries++;
        // Ten failures in a row end the transfer; each accepted block sets the count back to 0.
        if (++failures >= 10) {
            Message("Exceeded maximum error count");
            return SetResult(XFER_E_ERRORS);
        }
    }
    m_pEngine->Close();
    m_bFileOpen = false;
    return 0;
}

int CXmodem::Send(const char* fileList) {
    m_pStatus->Reset(1);
    if (!Prepare()) return Result();
    m_pEngine->Begin(fileList, 0);
    RestoreCrcMode();
    m_pEngine->ResetSize();
    // Xmodem carries no file names, so only the first file of the list is sent.
    if (!m_pEngine->NextFile()) {
        // Finish runs while the result is still 0, so no cancel sequence goes to the peer; the
        // code is recorded afterwards.
        Finish();
        return SetResult(XFER_E_NOFILE);
    }
    RxPurge();
    SendOneFile();
    Finish();
    return Result();
}

// ---------------------------------------------------------------------------
// Ymodem

int CYmodem::Send(const char* fileList) {
    m_pStatus->Reset(1);
    if (!Prepare()) return Result();
    m_pEngine->Begin(fileList, m_bRecurse);
    RestoreCrcMode();
    RxPurge();
    // One turn per file: wait for the start character, send block 0 with name, size and date, wait
    // for its ACK, then let SendOneFile wait for the second start character and send the data.
    // When no file is left, a final turn sends an empty block 0.
    for (;;) {
        m_pStatus->m_nBlockNumber = 0;
        m_pStatus->m_nBlockCounter = 0;
        // The zeros do two jobs: they end the name and the text after it, and with no further file
        // they are the empty name that closes the batch.
        std::memset(m_block, 0, 128);
        if (WaitStart() < 0) break;
        m_pEngine->ResetSize();
        bool last = !m_pEngine->NextFile();
        if (!last) {
            const char* name = m_pEngine->GetName();
            m_pEngine->ReadFileDate();
            long long size = m_pEngine->GetSize();
            long long date = m_pEngine->GetUnixTime();
            if (m_bStripPath) {
                name = StripPath(name);
                Message("Stripped name: %s", name);
            }
            size_t nameLen = std::strlen(name);
            char tail[64];
            // Size in decimal, date in octal, then a zero: 1500 bytes with a Unix time of 8 give
            // "1500 10 0".
            int tailLen = std::snprintf(tail, sizeof tail, "%lld %llo 0", size < 0 ? 0 : size, date > 0 ? date : 0);
            // The name, its zero and the tail may take 127 bytes, which leaves a zero at the end.
            // With the nine characters of "1500 10 0" a name can have 117.
            if (nameLen + 1 + (size_t)tailLen >= 128) {
                // A name too long for block 0 is not sent cut: the batch stops.
                Message("File name too long: %s", name);
                SetResult(XFER_E_OPEN);
                break;
            }
            std::memcpy(m_block, name, nameLen);
            std::memcpy(m_block + nameLen + 1, tail, (size_t)tailLen);
        }
        int failures = 0;
        for (;;) {
            if (SendBlock(0, 128) == 0) {
                // A receiver may end at once on the termination block and
                // take its answer with it: every file was acknowledged, so
                // silence after it still ends the batch well.
                int saved = m_nWait;
                if (last) m_nWait = m_nWait < 3000 ? m_nWait : 3000;
                int r = WaitAck(false);
                // Restored before any of the exits, so the shortened wait applies to the
                // termination block alone.
                m_nWait = saved;
                if (Result() != 0) break;
                if (r == 0 || last) break;
            }
            if (Result() != 0) break;
            m_pStatus->m_nErrors++;
            if (++failures >= 10) {
                SetResult(XFER_E_ERRORS);
                break;
            }
        }
        if (Result() != 0 || last) break;
        if (SendOneFile() < 0 || Result() != 0) break;
    }
    Finish();
    return Result();
}

int CYmodem::Receive(const char* folder) {
    m_pStatus->Reset(0);
    if (!Prepare()) return Result();
    SetDownloadFolder(folder);
    m_pEngine->Begin(folder, 0);
    RxPurge();
    // One turn per file: ask for block 0, take name, size and date from it, then let
    // ReceiveOneFile send a second start character and store the data. An empty name ends the loop
    // with the result still 0.
    for (;;) {
        m_pStatus->m_nFileSize = 0;
        m_pStatus->m_nFileDate = -1;
        m_pStatus->m_nBytes = 0;
        // Makes ReadBlock wait for block 0, while StartChar still gives the start character of the
        // mode in use.
        m_nExpected = 0;
        m_pEngine->ResetSize();
        if (SendStart() < 0) break;
        int len = 0;
        int c = ReadBlock(&len);
        if (c < 0 || Result() != 0) break;
        // Comes before the name is looked at, so the empty block that ends the batch is
        // acknowledged too.
        if (SendByte(ACK) != 0) {
            SetResult(XFER_E_ACK);
            break;
        }
        if (c != SOH && c != STX) {
            SetResult(XFER_E_HEADER);
            break;
        }
        // `c` gives the true size of the block; the name block may come in either length.
        int blockLen = c == SOH ? 128 : 1024;
        size_t nameLen = strnlen((const char*)m_block, (size_t)blockLen);
        if (nameLen == 0) break;  // the end of the batch
        char raw[256] = {};
        // A name that fills the block has no terminating zero. Refusing it here also keeps infoLen
        // below from going under zero.
        if (nameLen >= sizeof raw || nameLen >= (size_t)blockLen) {
            Message("Received file name too long");
            SetResult(XFER_E_OPEN);
            break;
        }
        std::memcpy(raw, m_block, nameLen);
        char info[64] = {};
        size_t infoLen = (size_t)blockLen - nameLen - 1;
        // At most 63 bytes are copied into the zeroed buffer, so the text stays terminated for
        // strtoll even when the block has no zero there.
        std::memcpy(info, m_block + nameLen + 1, infoLen < sizeof info - 1 ? infoLen : sizeof info - 1);
        char safe[256];
        // The peer chooses the name, so it is cut to its last component before the download folder
        // is put in front of it: "../../x" becomes "x".
        SafeName(raw, safe, sizeof safe);
        if (!safe[0] || !DownloadPath(safe, m_szFileName, sizeof m_szFileName)) {
            Message("Refused file name from the sender");
            SetResult(XFER_E_OPEN);
            break;
        }
        Message("Stripped name: %s", safe);
        char* q = nullptr;
        // For "1500 10 0" this reads 1500 and leaves `q` at the blank; strtoll skips that blank
        // and reads octal 10, which is 8. Without digits the size is 0, and ReadBlock then trims
        // nothing.
        long long size = std::strtoll(info, &q, 10);
        m_pStatus->m_nFileSize = size < 0 ? 0 : size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
        if (q && *q == ' ') {
            char* r = nullptr;
            long long date = std::strtoll(q, &r, 8);
            // With r == q there were no digits. In that case, and for a date of 0, m_nFileDate
            // stays -1 and the file's date is not set.
            if (r != q && date > 0) m_pStatus->m_nFileDate = date > 0x7FFFFFFF ? 0x7FFFFFFF : (int)date;
        }
        m_pStatus->m_pszFileName = m_szFileName;
        m_pEngine->Begin(m_szFileName, 0);
        if (ReceiveOneFile() < 0 || Result() != 0) break;
    }
    Finish();
    return Result();
}
