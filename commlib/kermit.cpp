// CKermit.
#include "kermit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int SOH = 1;
// 94 is the largest LEN a packet can carry, since 94 + 32 = 126 is the last printable character.
// LEN also counts SEQ, TYPE and CHECK, so at most 91 bytes of it are data.
constexpr int MAXDATA = 94;
}  // namespace

// The largest packet is 97 bytes (SOH, LEN, the 94 that LEN counts, and the end-of-line), so the
// 128-byte buffer holds it.
CKermit::CKermit(CLinkChannel* channel, CTransferStatus* status) : CXferProtocol(channel, status) {
    m_pStatus->m_nProtocol = XFER_KERMIT;
    m_pStatus->m_nChecksumKind = CHECK_NONE;
    m_nBufferSize = 128;
    m_pBuffer = new unsigned char[128];
}

// Sets what holds until the peer's Send-Init parameters arrive. Send and Receive choose m_nQbin
// and m_nRepeat themselves, because their opening offers differ.
int CKermit::Prepare() {
    if (!CXferProtocol::Prepare()) return 0;
    m_nMaxl = 94;
    m_nTime = 10;
    m_nPad = 0;
    m_nPadChar = 0;
    m_nEol = 13;
    m_nQctl = '#';
    m_bEightBit = 0;
    m_nPeerQbin = 'N';
    return 1;
}

// Sums the bytes, folds bits 6 and 7 of the sum back into the low six bits, and makes the result
// printable. A sum of 200 gives 200 + 3 = 203, then 203 & 63 = 11, sent as character 43, '+'.
int CKermit::Check(const unsigned char* p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return ToChar((s + ((s & 192) / 64)) & 63);
}

// ---------------------------------------------------------------------------
// Packets

int CKermit::SendPacket(int type, const unsigned char* data, int count) {
    // The packet number comes from the block counter modulo 64. The counter moves only after an
    // acknowledgement, so calling this again with the same arguments repeats the same packet.
    int seq = m_pStatus->m_nBlockCounter % 64;
    m_pStatus->m_nBlockLength = count;
    m_pStatus->m_nBlockNumber = seq;
    unsigned char* p = m_pBuffer;
    int n = 0;
    p[n++] = SOH;
    // LEN counts the bytes after itself: SEQ, TYPE, the data and CHECK, hence count + 3.
    p[n++] = (unsigned char)ToChar(count + 3);
    p[n++] = (unsigned char)ToChar(seq);
    p[n++] = (unsigned char)type;
    if (count > 0) std::memcpy(p + n, data, (size_t)count);
    n += count;
    // The check runs from LEN to the last data byte. SOH is left out, and so are the end-of-line
    // and the padding.
    p[n] = (unsigned char)Check(p + 1, n - 1);
    n++;
    p[n++] = (unsigned char)m_nEol;
    for (int i = 0; i < m_nPad; ++i)
        if (SendByte(m_nPadChar) != 0) return SetResult(XFER_E_SEND);
    if (SendBuffer(p, n) != n) {
        Message("Error sending buffer");
        SetResult(XFER_E_SEND);
        EndTransfer();
        return XFER_E_SEND;
    }
    return 0;
}

// Returns the packet type as a positive character, or ABORT, TIMEOUT or FUNNY. The outputs are
// filled only once the check matches. The caller's `data` needs room for 91 bytes, and nothing
// here compares the number with the expected one.
int CKermit::ReadPacket(int* seq, unsigned char* data, int* count) {
    int tries = m_nTime > 0 ? m_nTime : 10;
    for (;;) {
        int c = RxByte(2000);
        if (CheckAbort()) return ABORT;
        if (c == SOH) break;
        // Only silent waits use up a try; stray bytes before SOH are skipped without counting.
        if (c == COMM_E_NOCHAR && --tries <= 0) return TIMEOUT;
    }
    for (;;) {
        // LEN, then SEQ, TYPE, DATA and CHECK.
        int len = RxByte(2000);
        if (len < 0) return TIMEOUT;
        if (len == SOH) continue;  // a new packet starts: resynchronise
        int total = UnChar(len);
        // Below 3 there is no room for SEQ, TYPE and CHECK. The upper limit keeps pkt[total]
        // inside the array.
        if (total < 3 || total > MAXDATA) return FUNNY;
        unsigned char pkt[MAXDATA + 2];
        pkt[0] = (unsigned char)len;
        bool restart = false;
        for (int i = 1; i <= total; ++i) {
            int b = RxByte(2000);
            if (b < 0) return TIMEOUT;
            // Control characters travel quoted, so a bare SOH in the body means that the rest of
            // this packet was lost and another has begun. Reading resumes at its LEN.
            if (b == SOH) {
                restart = true;
                break;
            }
            pkt[i] = (unsigned char)b;
        }
        if (restart) continue;
        int check = pkt[total];
        if (Check(pkt, total) != check) return FUNNY;
        *seq = UnChar(pkt[1]);
        *count = total - 3;
        if (*count > 0) std::memcpy(data, pkt + 3, (size_t)*count);
        if (CheckAbort()) return ABORT;
        return pkt[2];
    }
}

// Counts one error and returns 0 while fewer than ten were recorded before. Past that it ends the
// transfer and returns the error code, so callers return at once on a negative value.
int CKermit::Retry() {
    if (m_pStatus->m_nErrors >= 10) {
        m_pStatus->m_nErrors++;
        SetResult(XFER_E_ERRORS);
        EndTransfer();
        return XFER_E_ERRORS;
    }
    m_pStatus->m_nErrors++;
    return 0;
}

// The acknowledgement carries the current block counter, so callers raise the counter after this
// call, not before. A failed send is not returned; it shows up in Result(), which the receive loop
// tests on each pass.
void CKermit::Ack(const unsigned char* data, int count) { SendPacket('Y', data, count); }

// After a failure the peer is told with an 'E' packet before the link is finished. The result is
// cleared for that send and then put back, so that callers still report the original cause.
void CKermit::EndTransfer() {
    if (Result() != 0 && m_pBuffer) {
        int saved = Result();
        m_pStatus->m_nResult = 0;
        SendPacket('E', nullptr, 0);
        m_pStatus->m_nResult = saved;
    }
    Finish();
}

// Sends one packet and repeats it until it is acknowledged, the retries run out, or either side
// gives up. On success the counter has moved to the next packet. Callers must keep `data`
// unchanged during the call, as every repeat reads it again.
int CKermit::SendAck(int type, const unsigned char* data, int count) {
    for (;;) {
        if (SendPacket(type, data, count) != 0) return Result();
        int seq = 0, n = 0;
        unsigned char in[MAXDATA];
        int t = ReadPacket(&seq, in, &n);
        int mine = m_pStatus->m_nBlockCounter % 64;
        if (t == ABORT) return Result() ? Result() : XFER_E_CANCELLED;
        if (t == 'E') {
            Message("Aborted from remote end");
            SetResult(XFER_E_PEERCANCEL);
            Finish();
            return XFER_E_PEERCANCEL;
        }
        // A NAK for the next packet acknowledges this one.
        if ((t == 'Y' && seq == mine) || (t == 'N' && seq == (mine + 1) % 64)) {
            // Only a real ACK to the Send-Init brings parameters. When a NAK for the next packet
            // stands in for it, the values from Prepare stay in force.
            if (type == 'S' && t == 'Y') Negotiate(in, n);
            m_pStatus->m_nBlockCounter++;
            m_pStatus->m_nRetries = 0;
            return 0;
        }
        if (t == 'Y')
            Message("Received a bad ACK packet number");
        else if (t == 'N')
            Message("Received a Nak packet");
        else if (t == TIMEOUT)
            Message("Timed out waiting for packet");
        else
            Message("Funny packet");
        if (Retry() < 0) return Result();
    }
}

// Writes our parameters in the fixed order of the Send-Init and returns 8 or 9 bytes. The ninth,
// the repeat prefix, is left out when repeat counts are off, which a peer using Negotiate reads as
// a refusal.
int CKermit::InitData(unsigned char* out) {
    int n = 0;
    out[n++] = (unsigned char)ToChar(94);
    out[n++] = (unsigned char)ToChar(10);
    out[n++] = (unsigned char)ToChar(0);
    out[n++] = (unsigned char)Ctl(0);
    out[n++] = (unsigned char)ToChar(13);
    out[n++] = '#';
    out[n++] = (unsigned char)m_nQbin;
    out[n++] = '1';
    if (m_nRepeat != 0) out[n++] = (unsigned char)m_nRepeatPrefix;
    return n;
}

// Takes over the peer's parameters by position. A short packet leaves the later fields at their
// earlier values, and values out of range are replaced by defaults or ignored. Receive must call
// this before InitData, so that its reply shows what was agreed.
void CKermit::Negotiate(const unsigned char* d, int n) {
    if (n >= 1) {
        int maxl = UnChar(d[0]);
        m_nMaxl = maxl >= 20 && maxl <= 94 ? maxl : 80;
    }
    if (n >= 2 && UnChar(d[1]) > 0) m_nTime = UnChar(d[1]);
    if (n >= 3) m_nPad = UnChar(d[2]) >= 0 && UnChar(d[2]) < 64 ? UnChar(d[2]) : 0;
    if (n >= 4) m_nPadChar = Ctl(d[3]);
    if (n >= 5) m_nEol = UnChar(d[4]) > 0 && UnChar(d[4]) < 32 ? UnChar(d[4]) : 13;
    if (n >= 6) m_nQctl = d[5] > 32 && d[5] < 127 ? d[5] : '#';
    if (n >= 7) m_nPeerQbin = d[6];
    if (n < 9) {
        m_nRepeat = 0;
    } else {
        m_nPeerRepeat = d[8];
        // -1 means the receiver has not decided yet: it adopts the sender's prefix if that is a
        // usable character. A sender has already named its prefix, so any other answer turns
        // repeat counts off.
        if (m_nRepeat == -1) {
            m_nRepeatPrefix = m_nPeerRepeat;
            m_nRepeat = (m_nPeerRepeat >= 33 && m_nPeerRepeat <= 62) || (m_nPeerRepeat >= 96 && m_nPeerRepeat <= 126);
        } else if (m_nRepeat == 1 && m_nPeerRepeat != m_nRepeatPrefix) {
            m_nRepeat = 0;
        }
    }
    // The receiver starts with 'Y', meaning willing, and takes the prefix that the peer names. 'Y'
    // and 'N' are answers, not prefixes. Send starts with 'N', so for it no eighth-bit quoting is
    // switched on, and high bytes go out with their top bit set.
    if (m_nQbin == 'Y' && m_nPeerQbin != 'N' && m_nPeerQbin != 'Y' && m_nPeerQbin > 32 && m_nPeerQbin < 127) {
        m_bEightBit = 1;
        m_nQbin = m_nPeerQbin;
    } else if (m_nQbin == '&' && (m_nPeerQbin == '&' || m_nPeerQbin == 'Y')) {
        m_bEightBit = 1;
        m_nQbin = '&';
    }
}

// ---------------------------------------------------------------------------
// Data

bool CKermit::FillAhead(size_t n) {
    // Reads until `n` bytes are waiting or the file ends; a result of 0 or less from Read counts
    // as the end. Bytes already waiting stay in front, so the caller can look ahead without losing
    // data.
    while (m_ahead.size() < n && !m_bEof) {
        unsigned char buf[128];
        int got = m_pEngine->Read(buf, sizeof buf);
        if (got <= 0) {
            m_bEof = true;
            break;
        }
        for (int i = 0; i < got; ++i) m_ahead.push_back((char)(m_bTextMode ? buf[i] & 127 : buf[i]));
    }
    return m_ahead.size() >= n;
}

// Fills `out` with whole encoded units and returns the length. 0 means the file is finished,
// because even the smallest accepted packet length, 20, leaves 17 bytes of room and a unit takes
// at most 5.
int CKermit::EncodeData(unsigned char* out) {
    int room = m_nMaxl - 3;
    int n = 0;
    for (;;) {
        if (!FillAhead(1)) break;
        unsigned char b = (unsigned char)m_ahead[0];
        int run = 1;
        if (m_nRepeat == 1) {
            while (run < 94 && FillAhead((size_t)run + 1) && (unsigned char)m_ahead[(size_t)run] == b) ++run;
            // A repeat count costs two bytes, so runs of one or two are sent plainly. Five 'A's
            // become "~%A" with the prefix '~', since 5 + 32 is '%'. The limit of 94 keeps the
            // count printable.
            if (run < 3) run = 1;
        }
        unsigned char unit[6];
        int u = 0;
        if (run >= 3) {
            unit[u++] = (unsigned char)m_nRepeatPrefix;
            unit[u++] = (unsigned char)ToChar(run);
        }
        unsigned char c = b;
        if (m_bEightBit && (c & 128)) {
            unit[u++] = (unsigned char)m_nQbin;
            c &= 127;
        }
        int low = c & 127;
        // Carriage return, 13, goes out as '#' and 'M' (13 ^ 64 = 77). The test ignores the top
        // bit but Ctl keeps it, so 0x8D becomes '#' and 0xCD when eighth-bit quoting is off.
        if (low < 32 || low == 127) {
            unit[u++] = (unsigned char)m_nQctl;
            // The active prefixes are quoted when they occur as data, or the receiver would take
            // them for the start of a unit.
            unit[u++] = (unsigned char)Ctl(c);
        } else if (c == m_nQctl || (m_bEightBit && c == m_nQbin) || (m_nRepeat == 1 && c == m_nRepeatPrefix)) {
            unit[u++] = (unsigned char)m_nQctl;
            unit[u++] = c;
        } else {
            unit[u++] = c;
        }
        // A unit is never split between packets. One that does not fit stays in m_ahead, as its
        // bytes are erased only after the copy, and it opens the next packet.
        if (n + u > room) break;
        std::memcpy(out + n, unit, (size_t)u);
        n += u;
        m_ahead.erase(0, (size_t)run);
        m_pStatus->m_nBytes += run;
    }
    return n;
}

// Undoes EncodeData in the same order: repeat count, eighth-bit prefix, control quote. "~%A"
// yields five 'A's. The bytes are written to the file before returning, so the caller acknowledges
// only data that was stored.
int CKermit::DecodeData(const unsigned char* d, int count) {
    unsigned char out[MAXDATA * 94];
    int n = 0;
    for (int i = 0; i < count;) {
        int times = 1;
        if (m_nRepeat == 1 && d[i] == m_nRepeatPrefix && i + 1 < count) {
            times = UnChar(d[i + 1]);
            if (times < 0) times = 0;
            i += 2;
        }
        if (i >= count) break;
        int bit8 = 0;
        if (m_bEightBit && d[i] == m_nQbin && i + 1 < count) {
            bit8 = 128;
            ++i;
        }
        int c = d[i++];
        if (c == m_nQctl && i < count) {
            c = d[i++];
            int low = c & 127;
            // Only '?' to '_' stand for control characters: 'M' gives 13 and '?' gives 127.
            // Anything else after the quote is the character itself, so "##" is one '#'.
            if (low >= 63 && low <= 95) c = Ctl(c);
        }
        c |= bit8;
        if (m_bTextMode) c &= 127;
        for (int k = 0; k < times && n < (int)sizeof out; ++k) out[n++] = (unsigned char)c;
    }
    if (n > 0 && m_pEngine->Write(out, n) != n) {
        SetResult(XFER_E_WRITE);
        EndTransfer();
        return XFER_E_WRITE;
    }
    m_pStatus->m_nBytes += n;
    return 0;
}

// Walks over fields made of a type, a printable length and a value. Types other than size and date
// are skipped by their length, and a field that runs past the packet ends the walk.
void CKermit::ReadAttributes(const unsigned char* d, int count) {
    for (int i = 0; i + 1 < count;) {
        int type = d[i];
        int len = UnChar(d[i + 1]);
        i += 2;
        if (len < 0 || i + len > count) break;
        std::string value((const char*)d + i, (size_t)len);
        i += len;
        if (type == '1') {
            long long size = std::strtoll(value.c_str(), nullptr, 10);
            m_pStatus->m_nFileSize = size < 0 ? 0 : size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
        } else if (type == '#') {
            char date[10] = {}, time[10] = {};
            int got = std::sscanf(value.c_str(), "%9s %9s", date, time);
            if (got < 1) continue;
            if (got < 2) std::strcpy(time, "00:00:00");
            std::string full = date;
            // A two-digit year gets its century from its first digit: "240315" becomes 20240315
            // and "991231" becomes 19991231.
            if (full.size() == 6) full = (full[0] < '5' ? "20" : "19") + full;
            int y, mo, dd, h, mi, s;
            if (std::sscanf(full.c_str(), "%4d%2d%2d", &y, &mo, &dd) == 3 &&
                std::sscanf(time, "%2d:%2d:%2d", &h, &mi, &s) == 3 && mo >= 1 && mo <= 12 && dd >= 1 && dd <= 31) {
                m_pEngine->SetDateTime(y, mo, dd, h, mi, s);
                m_pStatus->m_nFileDate = (int)m_pEngine->GetUnixTime();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sending

int CKermit::Send(const char* fileList) {
    if (!m_pBuffer) {
        Finish();
        return XFER_E_NOMEMORY;
    }
    m_pStatus->Reset(1);
    m_pStatus->m_pszFileName = "<none>";
    // These offers must be set before InitData puts them into the S packet: no eighth-bit quoting,
    // and repeat counts with '~'.
    m_nQbin = 'N';
    m_nRepeat = 1;
    m_nRepeatPrefix = '~';
    if (!Prepare()) return Result();
    m_pEngine->Begin(fileList, m_bRecurse);
    RxPurge();
    Message("Sending S-init packet");
    unsigned char init[16];
    int n = InitData(init);
    if (SendAck('S', init, n) != 0) {
        EndTransfer();
        return Result();
    }
    int files = 0;
    while (Result() == 0 && !CheckAbort()) {
        m_pEngine->ResetSize();
        if (!m_pEngine->NextFile()) break;
        Message("Sending file %s", m_pEngine->GetName());
        if (!OpenFile("rb")) return Result();
        const char* name = m_bStripPath ? StripPath(m_pEngine->GetName()) : m_pEngine->GetName();
        // The name goes encoded like data, so that odd characters survive.
        unsigned char pkt[MAXDATA];
        int len = 0;
        // Each step may add a quoted pair, so the loop stops while two bytes are still free. Names
        // too long for one packet are cut.
        for (const char* p = name; *p && len + 2 <= m_nMaxl - 3; ++p) {
            unsigned char c = (unsigned char)*p;
            if (c < 32 || c == 127) {
                pkt[len++] = (unsigned char)m_nQctl;
                pkt[len++] = (unsigned char)Ctl(c);
            } else if (c == m_nQctl) {
                pkt[len++] = (unsigned char)m_nQctl;
                pkt[len++] = c;
            } else {
                pkt[len++] = c;
            }
        }
        if (SendAck('F', pkt, len) != 0) break;
        // The look-ahead belongs to one file; leftovers or an old end mark would spoil the next
        // one.
        m_ahead.clear();
        m_bEof = false;
        for (;;) {
            int count = EncodeData(pkt);
            if (count == 0) break;
            Message("Sending packet %d", m_pStatus->m_nBlockCounter % 64);
            if (SendAck('D', pkt, count) != 0) break;
        }
        if (Result() != 0) break;
        m_pEngine->Close();
        m_bFileOpen = false;
        Message("Sending end of file packet");
        if (SendAck('Z', nullptr, 0) != 0) break;
        ++files;
    }
    if (Result() == 0) {
        // Even with nothing sent, the 'B' packet still goes out, so that the receiver leaves its
        // loop.
        if (files == 0) SetResult(XFER_E_NOFILE);
        SendAck('B', nullptr, 0);
    }
    EndTransfer();
    return Result();
}

// ---------------------------------------------------------------------------
// Receiving

int CKermit::AckAgain(int packetSeq, bool init) {
    // Answers a repeated packet whose acknowledgement the sender seems to have missed. The counter
    // steps back one so that Ack carries the old number, then forward again: with counter 5, a
    // repeated packet 4 is acknowledged as 4. Any other number is a protocol error.
    if (!DrainUntilQuiet()) return Result();
    m_pStatus->m_nBlockCounter--;
    // The remainder of -1 is -1 in C++, so the second test adds 64 to let a counter of -1 match
    // packet 63.
    if (m_pStatus->m_nBlockCounter % 64 == packetSeq % 64 || (m_pStatus->m_nBlockCounter + 64) % 64 == packetSeq) {
        if (init) {
            unsigned char d[16];
            int n = InitData(d);
            Ack(d, n);
        } else {
            Ack();
        }
        m_pStatus->m_nBlockCounter++;
        return 0;
    }
    SetResult(XFER_E_PROTOCOL);
    EndTransfer();
    return Result();
}

// Runs in two stages: wait for the Send-Init, then handle packets with `inFile` telling whether a
// file is open. What the sender may send depends on that flag. Damaged packets and silence are
// answered with a NAK for the expected number.
int CKermit::Receive(const char* target) {
    m_pStatus->Reset(0);
    m_nQbin = 'Y';
    m_nRepeat = -1;
    if (!Prepare()) return Result();
    SetDownloadFolder(target);
    m_pEngine->Begin(target, 0);
    RxPurge();
    unsigned char in[MAXDATA];
    int seq = 0, n = 0;
    // The Send-Init.
    for (;;) {
        int t = ReadPacket(&seq, in, &n);
        if (t == 'S') {
            Message("Received initial S packet");
            Negotiate(in, n);
            // The sender's own number is the starting point, and later packets are counted from
            // it.
            m_pStatus->m_nBlockCounter = seq;
            unsigned char d[16];
            int dn = InitData(d);
            Ack(d, dn);
            m_pStatus->m_nBlockCounter++;
            break;
        }
        if (t == ABORT) {
            EndTransfer();
            return Result();
        }
        if (t == FUNNY || t == TIMEOUT) {
            Message(t == FUNNY ? "Funny packet" : "Timeout waiting for init packet");
            if (Retry() < 0) return Result();
            SendPacket('N', nullptr, 0);
            continue;
        }
        Message("Protocol error");
        SetResult(XFER_E_PROTOCOL);
        EndTransfer();
        return Result();
    }
    bool inFile = false;
    while (Result() == 0) {
        int t = ReadPacket(&seq, in, &n);
        int mine = m_pStatus->m_nBlockCounter % 64;
        if (t == ABORT) break;
        if (t == 'E') {
            Message("Aborted from remote end");
            SetResult(XFER_E_PEERCANCEL);
            break;
        }
        if (t == FUNNY || t == TIMEOUT) {
            Message(t == FUNNY ? "Funny packet"
                               : inFile ? "Timeout waiting for Data packet" : "Timeout waiting for B or F packet");
            if (Retry() < 0) return Result();
            SendPacket('N', nullptr, 0);
            continue;
        }
        if (!inFile) {
            if (t == 'F' && seq == mine) {
                // The name, decoded, kept to its last component, inside the download folder.
                char raw[MAXDATA + 1] = {};
                int rn = 0;
                // Only control quoting is undone here; repeat and eighth-bit prefixes in a name
                // are kept as ordinary characters.
                for (int i = 0; i < n && rn < MAXDATA; ++i) {
                    int c = in[i];
                    if (c == m_nQctl && i + 1 < n) {
                        c = in[++i];
                        if ((c & 127) >= 63 && (c & 127) <= 95) c = Ctl(c);
                    }
                    raw[rn++] = (char)c;
                }
                char safe[MAXDATA + 1];
                SafeName(raw, safe, sizeof safe);
                // An empty name, or one that DownloadPath does not accept, stops the transfer
                // before any file is opened.
                if (!safe[0] || !DownloadPath(safe, m_szFileName, sizeof m_szFileName)) {
                    Message("Refused file name from the sender");
                    SetResult(XFER_E_OPEN);
                    break;
                }
                Message("Stripped name: %s", safe);
                m_pStatus->m_pszFileName = m_szFileName;
                // -1 marks a date not yet received; an 'A' packet may replace it, and the 'Z'
                // branch tests for it.
                m_pStatus->m_nFileDate = -1;
                m_pStatus->m_nFileSize = 0;
                m_pEngine->Begin(m_szFileName, 0);
                if (!OpenFile("wb")) return Result();
                Ack();
                m_pStatus->m_nBlockCounter++;
                inFile = true;
            } else if (t == 'B') {
                Message("Received break command");
                Ack();
                m_pStatus->m_nBlockCounter++;
                break;
            } else if (t == 'S') {
                Message("Received duplicate S-Init packet");
                // The sender missed our answer to its Send-Init, so the repeat must carry the
                // parameters again and not be a bare ACK.
                if (Retry() < 0 || AckAgain(seq, true) < 0) return Result();
            } else if (t == 'Z') {
                Message("Received duplicate Z-End-of-file packet");
                if (Retry() < 0 || AckAgain(seq, false) < 0) return Result();
            } else {
                Message("Protocol error");
                SetResult(XFER_E_PROTOCOL);
            }
            continue;
        }
        if (t == 'D') {
            // Only the expected number is written. A repeated block is acknowledged again but not
            // decoded, or its bytes would appear twice in the file.
            if (seq == mine) {
                Message("Received block %d", seq);
                if (DecodeData(in, n) < 0) return Result();
                Ack();
                m_pStatus->m_nBlockCounter++;
                m_pStatus->m_nRetries = 0;
            } else {
                Message("Received duplicate data block");
                if (AckAgain(seq, false) < 0) return Result();
            }
        } else if (t == 'A') {
            Message("Received an 'A' packet");
            ReadAttributes(in, n);
            Ack();
            m_pStatus->m_nBlockCounter++;
        } else if (t == 'Z') {
            Message("Closing file");
            // The date is applied before Close, and only if an attribute packet supplied one. The
            // acknowledgement follows the close.
            if (m_pStatus->m_nFileDate != -1) {
                m_pEngine->SetFromUnixTime(m_pStatus->m_nFileDate);
                m_pEngine->SetFileDate();
            }
            m_pEngine->Close();
            m_bFileOpen = false;
            Ack();
            m_pStatus->m_nBlockCounter++;
            inFile = false;
        } else if (t == 'F') {
            Message("Received duplicate File Header packet");
            if (Retry() < 0 || AckAgain(seq, false) < 0) return Result();
        } else {
            Message("Protocol error");
            SetResult(XFER_E_PROTOCOL);
        }
    }
    EndTransfer();
    return Result();
}
