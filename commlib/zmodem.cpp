// CZmodem.
#include "zmodem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int ZPAD = '*';
// Its value is the CAN control character, so an escape lead and a cancel look the same at first.
// The readers tell them apart by count: five in a row end the transfer as cancelled by the peer.
constexpr int ZDLE = 24;
constexpr int XON = 17;
constexpr int XOFF = 19;
// The four end marks must stay consecutive, because ReadDataByte recognises them with one range
// test from ZCRCE to ZCRCW. ZCRCG and ZCRCQ let the frame go on, ZCRCE and ZCRCW close it, and
// ZCRCQ and ZCRCW make the receiver write a ZACK back.
constexpr int ZCRCE = 'h';
constexpr int ZCRCG = 'i';
constexpr int ZCRCQ = 'j';
constexpr int ZCRCW = 'k';
// The flag lies just above the range of a byte, so data 0 to 255 and a marked end share one int.
// Error codes are negative and may have this bit set as well, so callers test for a value below
// zero first.
constexpr int END_FLAG = 0x100;  // ReadDataByte: a subpacket end follows
constexpr int BLOCK = 1024;
// Streaming to a receiver without a buffer limit: the most unacknowledged
// data, how often a ZCRCQ asks where it is, and how often the back channel
// is read between those. Each ZCRCQ costs the receiver a header written
// back, so they are rare: a restart after a ZRPOS goes to where the
// receiver says in any case.
constexpr long long STREAM_WINDOW = 512 << 10;
// A quarter of STREAM_WINDOW, so a receiver that answers each ZCRCQ moves the acknowledged
// position on several times before the window can fill.
constexpr long long STREAM_QUERY = 128 << 10;
constexpr long long STREAM_LOOK = 8 << 10;
constexpr int GARBAGE = -1931;  // GetPad: too much garbage before a header

// CRC-32 eight bytes a step (the same polynomial and table as CCrc32).
struct Crc32Tables {
    // t[k][b] is the CRC state left by byte b followed by k zero bytes. That lets the
    // contributions of eight neighbouring bytes be looked up separately and combined with XOR.
    unsigned t[8][256];
    Crc32Tables() {
        for (unsigned i = 0; i < 256; ++i) t[0][i] = CCrc32::UpdateByte((unsigned char)i, 0);
        // t[0] has to be complete before this loop starts, since each higher table pushes the
        // entry of the table below it through t[0] once more.
        for (unsigned i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

// Neither the initial nor the final inversion is done here. Callers pass 0xFFFFFFFF to start and
// complement the result themselves, so a state can also be carried on with the end byte and the
// CRC bytes of a subpacket.
unsigned Crc32(const unsigned char* p, int n, unsigned crc) {
    static const Crc32Tables tables;
    const auto& t = tables.t;
    while (n >= 8) {
        // Assembling the words from single bytes makes the result independent of the machine's
        // byte order and lets p have any alignment. Only the first four bytes are mixed with the
        // old CRC, as that is 32 bits wide.
        unsigned a = crc ^ ((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24);
        unsigned b = (unsigned)p[4] | (unsigned)p[5] << 8 | (unsigned)p[6] << 16 | (unsigned)p[7] << 24;
        // The byte furthest ahead has seven more bytes behind it in this step and so takes t[7],
        // while the last of the eight takes t[0]. Swapping the indexes would give a different CRC,
        // and every frame would fail its check.
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
              t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// The subtraction is done in unsigned 32-bit arithmetic, so it survives the wrap of the tick
// counter: a start of 0xFFFFFFF0 and a present count of 0x10 give 0x20, that is 32 ms.
bool Elapsed(DWORD start, int ms) { return (long long)(DWORD)(GetTickCount() - start) >= (long long)ms; }

const char kHex[] = "0123456789abcdef";

}  // namespace

CZmodem::CZmodem(CLinkChannel* channel, CTransferStatus* status) : CXferProtocol(channel, status) {
    m_pStatus->m_nProtocol = XFER_ZMODEM;
    m_bBlockingWaits = true;
    m_pStatus->m_nChecksumKind = CHECK_CRC32;
    m_nBufferSize = BLOCK;
    // The room past BLOCK is needed: GetFile puts a terminating zero behind the text of a ZFILE
    // subpacket, which for a full 1024-byte subpacket is index 1024.
    m_pBuffer = new unsigned char[BLOCK + 16];
    // A first table for use before the peer is known. OpenLink builds it again once the receiver's
    // ZRINIT says whether it wants control characters escaped.
    BuildEscapes(false);
}

void CZmodem::SetFileManagement(int index) {
    // Translates the index of a choice into the number that goes into the ZFILE header and that
    // OpenReceived tests: index 2 becomes 3 (append) and index 5 becomes 7 (leave an existing file
    // alone). An index outside 1 to 6 keeps the setting as it was.
    static const int options[7] = {0, 1, 3, 4, 6, 7, 5};
    if (index >= 1 && index <= 6) m_nManagement = options[index];
}

// ---------------------------------------------------------------------------
// Escaping and sending frames

void CZmodem::BuildEscapes(bool escCtl) {
    // Fills the table with three classes: 0 goes out as it is, 1 is escaped in any case, 2 is a CR
    // with or without its top bit, escaped only right after an '@'.
    for (int b = 0; b < 256; ++b) {
        bool e = b == 16 || b == 17 || b == 19 || b == 24 || b == 144 || b == 145 || b == 147;
        // The mask ignores the top bit, so this takes in 0 to 31 and 128 to 159. CR is among them
        // and then becomes class 1, whatever byte stands before it.
        if (escCtl && (b & 0x60) == 0) e = true;
        m_nEsc[b] = e ? 1 : (b & 0x7F) == 13 ? 2 : 0;
    }
}

// Writes one or two bytes, so the caller must have room for two. m_nLastOut records what really
// went out, because the CR rule looks at the previous byte on the line. A data byte of 24 becomes
// 24, 0x58, and the reader flips bit 6 back to get 24.
int CZmodem::PutEscaped(unsigned char* out, unsigned char b) {
    if (m_nEsc[b] == 1 || (m_nEsc[b] == 2 && (m_nLastOut & 0x7F) == '@')) {
        out[0] = ZDLE;
        out[1] = m_nLastOut = b ^ 0x40;
        return 2;
    }
    out[0] = m_nLastOut = b;
    return 1;
}

int CZmodem::SendHexHeader(int type, const unsigned char* data) {
    // Blocks held in m_frame are older than this header and must reach the line before it. Callers
    // that want them dropped set m_nFrameLen to 0 first.
    if (FlushOutput() != 0) return XFER_E_SEND;
    unsigned char raw[5] = {(unsigned char)type, data[0], data[1], data[2], data[3]};
    // The CRC covers the type and the four data bytes in binary form, not their hex digits. The
    // whole header takes at most 21 characters: 4 of lead-in, 10 digits, 4 CRC digits, CR, LF and
    // XON.
    unsigned crc = m_crc16.Update(raw, 5, 0);
    char out[32];
    int n = 0;
    out[n++] = ZPAD;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    out[n++] = 'B';
    for (unsigned char b : raw) {
        out[n++] = kHex[b >> 4];
        out[n++] = kHex[b & 15];
    }
    for (int shift : {12, 8, 4, 0}) out[n++] = kHex[(crc >> shift) & 15];
    out[n++] = '\r';
    out[n++] = '\n';
    // The XON can restart a peer that was stopped by a stray XOFF. The reader drops it as flow
    // control, so it does not count as part of the next frame.
    if (type != ZFIN && type != ZACK) out[n++] = XON;
    m_nLastOut = (unsigned char)out[n - 1];
    // GetFile measures the turnaround of the line from this time when the sender's ZFIN arrives.
    m_dwHeaderSent = GetTickCount();
    return SendBuffer(out, n) == n ? 0 : XFER_E_SEND;
}

// The binary form has a single pad and escapes both data and CRC. In the worst case every one of
// the nine bytes doubles, giving 3 + 18 = 21 bytes. The letter 'C' or 'A' tells the reader which
// CRC ends the header and the subpackets that follow it.
int CZmodem::SendBinHeader(int type, const unsigned char* data) {
    if (FlushOutput() != 0) return XFER_E_SEND;
    unsigned char raw[5] = {(unsigned char)type, data[0], data[1], data[2], data[3]};
    unsigned char out[40];
    int n = 0;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    out[n++] = m_nLastOut = m_bCrc32 ? 'C' : 'A';
    for (unsigned char b : raw) n += PutEscaped(out + n, b);
    if (m_bCrc32) {
        // CRC-32 goes out complemented and low byte first, while CRC-16 below goes high byte
        // first. With these orders the reader can run its CRC over data and check bytes together
        // and compare with a constant.
        unsigned crc = ~m_crc32.Update(raw, 5, 0xFFFFFFFFu);
        for (int i = 0; i < 4; ++i) n += PutEscaped(out + n, (unsigned char)(crc >> (8 * i)));
    } else {
        unsigned crc = m_crc16.Update(raw, 5, 0);
        n += PutEscaped(out + n, (unsigned char)(crc >> 8));
        n += PutEscaped(out + n, (unsigned char)crc);
    }
    return SendBuffer(out, n) == n ? 0 : XFER_E_SEND;
}

// The length is cleared before the send, so a failed send drops the held bytes and a later call
// does not put half of them on the line a second time. An empty buffer is a success.
int CZmodem::FlushOutput() {
    int n = m_nFrameLen;
    m_nFrameLen = 0;
    if (n == 0) return 0;
    return SendBuffer(m_frame, n) == n ? 0 : XFER_E_SEND;
}

int CZmodem::SendSubpacket(const unsigned char* data, int length, int end, bool hold) {
    // Room is reserved for the worst case, in which every data byte doubles. The 32 on top covers
    // the end mark (2), four escaped CRC bytes (8) and the XON (1). For a full block that makes
    // 2080 bytes.
    if (m_nFrameLen > (int)sizeof m_frame - (2 * length + 32) && FlushOutput() != 0) return XFER_E_SEND;
    unsigned char* out = m_frame + m_nFrameLen;
    int n = 0;
    // Runs of bytes that go as they are are copied whole; the escaped ones
    // between them go as ZDLE and the byte with bit 6 flipped. A CR stops a
    // run only to look at the byte before it.
    unsigned char last = m_nLastOut;
    for (int i = 0; i < length;) {
        int run = i;
        while (run < length && !m_nEsc[data[run]]) ++run;
        if (run > i) {
            std::memcpy(out + n, data + i, (size_t)(run - i));
            n += run - i;
            last = data[run - 1];
            i = run;
        }
        if (i < length) {
            // The run above stops at classes 1 and 2. A class 2 byte, a CR, gets here too but is
            // escaped only after an '@'; otherwise it goes out plain and the next run starts
            // behind it.
            unsigned char b = data[i++];
            if (m_nEsc[b] == 1 || (last & 0x7F) == '@') {
                out[n++] = ZDLE;
                b ^= 0x40;
            }
            out[n++] = last = b;
        }
    }
    out[n++] = ZDLE;
    out[n++] = m_nLastOut = (unsigned char)end;
    unsigned char e = (unsigned char)end;
    if (m_bCrc32) {
        // The CRC takes in the unescaped data and then the end byte, but not the ZDLE before that
        // byte. ReadSubpacket computes it in the same order, so a damaged end mark is noticed as
        // well as damaged data.
        unsigned crc = Crc32(data, length, 0xFFFFFFFFu);
        crc = ~CCrc32::UpdateByte(e, crc);
        for (int i = 0; i < 4; ++i) n += PutEscaped(out + n, (unsigned char)(crc >> (8 * i)));
    } else {
        unsigned crc = m_crc16.Update(data, length, 0);
        crc = CCrc16::UpdateByte(e, crc);
        n += PutEscaped(out + n, (unsigned char)(crc >> 8));
        n += PutEscaped(out + n, (unsigned char)crc);
    }
    // The XON comes after the CRC and outside it. The receiver is about to answer, and its header
    // reader skips the byte.
    if (end == ZCRCW) out[n++] = m_nLastOut = XON;
    m_nFrameLen += n;
    // Small blocks are gathered until 8192 bytes are waiting, which saves calls to the channel.
    // Holding suits only blocks that want no answer, since a held ZCRCQ or ZCRCW would leave both
    // sides waiting.
    if (hold && m_nFrameLen < 8192) return 0;
    return FlushOutput();
}

void CZmodem::StorePos(long long pos) {
    for (int i = 0; i < 4; ++i) m_hdr[i] = (unsigned char)(pos >> (8 * i));
}

// Low byte first. Each byte is widened before its shift, so a top byte of 0x80 gives 2147483648
// and not a negative number. The same four bytes carry a CRC-32 in a ZCRC header.
long long CZmodem::HeaderPos() const {
    return (long long)m_hdr[0] | ((long long)m_hdr[1] << 8) | ((long long)m_hdr[2] << 16) |
           ((long long)m_hdr[3] << 24);
}

// A header has room for 32 bits of position, low byte first: 0x12345 goes out as 45 23 01 00.
// Unlike a write into m_hdr, the local array leaves the header last received intact.
int CZmodem::SendPosHeader(int type, long long pos, bool hex) {
    unsigned char d[4];
    for (int i = 0; i < 4; ++i) d[i] = (unsigned char)(pos >> (8 * i));
    return hex ? SendHexHeader(type, d) : SendBinHeader(type, d);
}

// ---------------------------------------------------------------------------
// Reading

int CZmodem::CountError() {
    m_pStatus->m_nErrors++;
    m_pStatus->m_nRetries++;
    if (m_pStatus->m_nRetries >= m_nMaxErrors) return SetResult(XFER_E_ERRORS);
    return 0;
}

// Headers are read as 7-bit text, so a parity bit on the line does no harm. Flow-control bytes are
// dropped wherever they stand, and an error code is returned before the mask could turn it into a
// character.
int CZmodem::ReadHeaderChar() {
    for (;;) {
        int c = RxByte(2500);
        if (c < 0) return c;
        c &= 0x7F;
        if (c == XON || c == XOFF) continue;
        return c;
    }
}

// Gives one unescaped value: 0 to 255 for data, END_FLAG plus the mark for the end of a subpacket,
// or a negative code. Bare XON and XOFF, with or without the top bit, are thrown away; a sender
// escapes them when they are data.
int CZmodem::ReadDataByte() {
    for (;;) {
        int c = RxByte(2500);
        if (c < 0) return c;
        if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
        if (c != ZDLE) return c;
        // The ZDLE just read is the first of the possible five, so four more directly after it
        // make a cancel.
        int cans = 1;
        for (;;) {
            c = RxByte(2500);
            if (c < 0) return c;
            if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
            if (c == ZDLE) {
                if (++cans >= 5) return XFER_E_PEERCANCEL;
                continue;
            }
            break;
        }
        // Two to four ZDLEs before another byte are neither a cancel nor a valid escape, because a
        // ZDLE in the data is sent as 24, 0x58. The frame is given up as damaged.
        if (cans > 1) return XFER_E_BADFRAME;
        // The marks cannot be confused with escaped data: undoing the flip would turn them into
        // the printable characters from '(' to '+', which BuildEscapes does not mark for escaping.
        if (c >= ZCRCE && c <= ZCRCW) return END_FLAG | c;
        // These two escapes stand for 0x7F and 0xFF and do not follow the bit 6 rule. This sender
        // writes both bytes plain, but another one may use the short forms.
        if (c == 'l') return 0x7F;
        if (c == 'm') return 0xFF;
        return c ^ 0x40;
    }
}

// Skips to the next '*' and consumes it. Ten reads of one second each without a byte end the
// search, and any byte starts that count again. Five ZDLEs in a row end the whole transfer, and
// long noise ends the call with GARBAGE.
int CZmodem::GetPad() {
    int timeouts = 0;
    m_nCan = 0;
    for (;;) {
        int c = RxByte(1000);
        if (c == COMM_E_NOCHAR) {
            if (CheckAbort()) return Result();
            if (++timeouts >= 10) {
                Message("GetPad: timeout on ZPAD");
                return COMM_E_NOCHAR;
            }
            continue;
        }
        if (c < 0) return c;
        timeouts = 0;
        if ((c & 0x7F) == ZPAD) return 0;
        if (c == ZDLE) {
            if (++m_nCan >= 5) {
                Message("GetPad: Remote end sent 5-CAN");
                SetResult(XFER_E_PEERCANCEL);
                Finish();
                return XFER_E_PEERCANCEL;
            }
            continue;
        }
        m_nCan = 0;
        if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
        // The count is not cleared on entry, so noise adds up over several calls, along with the
        // damaged pads that ReadFrameHeader counts. It starts again from 0 when 2048 is reached.
        ++m_nGarbage;
        if (m_nGarbage % 512 == 0) Message("GetPad: incoming garbage");
        if (m_nGarbage % 256 == 0 && CheckAbort()) return Result();
        if (m_nGarbage >= 2048) {
            m_nGarbage = 0;
            Message("GetPad: Exceeded garbage count");
            return GARBAGE;
        }
    }
}

// Two lower-case digits, high one first: "1f" gives 1 * 16 + 15 = 31. Anything else, upper case
// included, is a bad frame, and then *out is left untouched.
int CZmodem::ReadHex(unsigned char* out) {
    int v = 0;
    for (int i = 0; i < 2; ++i) {
        int c = ReadHeaderChar();
        if (c < 0) return c;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return XFER_E_BADFRAME;
        v = v * 16 + d;
    }
    *out = (unsigned char)v;
    return 0;
}

// Returns the frame type, 0 or more, and leaves its four data bytes in m_hdr; a negative value is
// an error. m_nHeaderForm keeps the form of the last good header, and ReadSubpacket picks its CRC
// by it, so subpackets must be read before the next header. With returnErrors false a damaged
// header is counted and the search goes on.
int CZmodem::ReadFrameHeader(bool returnErrors) {
    for (;;) {
        int r = GetPad();
        if (r < 0) {
            if (r == COMM_E_NOCHAR) m_nHeaderForm = COMM_E_NOCHAR;
            return r;
        }
        int c;
        // GetPad took one '*'. A hex header has a second, and a noisy line may show more, so all
        // of them are passed over here.
        do c = ReadHeaderChar();
        while (c == ZPAD);
        if (c < 0) {
            Message("GetHeaderType: error char %d", c);
            continue;
        }
        if (c != ZDLE) {
            ++m_nGarbage;
            // The sender's back channel carries headers only: a pad without
            // its header is a damaged one, answered at once.
            if (m_pStatus->m_nDirection == 1 && returnErrors) return XFER_E_BADFRAME;
            continue;
        }
        int form = ReadHeaderChar();
        int bad = 0;
        unsigned char raw[9];
        if (form == 'B') {
            for (int i = 0; i < 7 && !bad; ++i)
                if (ReadHex(&raw[i]) < 0) bad = XFER_E_BADFRAME;
            // Run over the type, the data and the CRC that follows them, an intact CRC-16 comes
            // out as 0. For CRC-32 the same method gives the fixed CRC32_RESIDUE, as the check
            // value is sent complemented.
            if (!bad && m_crc16.Update(raw, 7, 0) != 0) {
                Message("ReadHexFrameHeaderData: bad CRC-16");
                bad = XFER_E_BADFRAME;
            }
            if (!bad) {
                // The line end: CR, LF (often with its top bit set) and XON.
                m_bHexLineEnd = false;
                // At most five characters are taken, with a short wait for each, so a peer that
                // leaves out the line end costs about 55 ms. A byte that belongs to no line end is
                // pushed back, because it may be the start of the next frame.
                for (int i = 0; i < 5; ++i) {
                    int e = RxByte(55);
                    if (e < 0) break;
                    int m = e & 0x7F;
                    if (m == '\r' || m == XON) continue;
                    if (m == '\n') {
                        m_bHexLineEnd = true;
                        break;
                    }
                    RxPushBack(e);
                    break;
                }
            }
        } else if (form == 'A' || form == 'C') {
            int count = form == 'A' ? 7 : 9;
            for (int i = 0; i < count && !bad; ++i) {
                int b = ReadDataByte();
                if (b == XFER_E_PEERCANCEL) {
                    SetResult(XFER_E_PEERCANCEL);
                    Finish();
                    return XFER_E_PEERCANCEL;
                }
                // A subpacket end mark inside a header means that the header was cut off and data
                // follows, so it counts as damage just like a read error.
                if (b < 0 || (b & END_FLAG)) bad = XFER_E_BADFRAME;
                else raw[i] = (unsigned char)b;
            }
            if (!bad && form == 'A' && m_crc16.Update(raw, 7, 0) != 0) {
                Message("ReadBinaryHeaderData: bad CRC-16");
                bad = XFER_E_BADFRAME;
            }
            if (!bad && form == 'C' && m_crc32.Update(raw, 9, 0xFFFFFFFFu) != CRC32_RESIDUE) {
                Message("ReadBinaryHeaderData: bad CRC-32");
                bad = XFER_E_BADFRAME;
            }
        } else {
            if (form >= 32 && form < 127)
                Message("ReadFrameHeader: Header Type %c", form);
            else
                Message("ReadFrameHeader: Header Type <%d>", form);
            // In a data stream an escaped byte looks like this: the receiver
            // takes it for garbage. On the sender's back channel only
            // headers come: there it is a damaged one.
            if (m_pStatus->m_nDirection == 0) {
                ++m_nGarbage;
                continue;
            }
            bad = XFER_E_BADFRAME;
        }
        if (bad) {
            Message("ReadFrameHeader: Frame type %d", bad);
            // Damaged headers count towards the retry limit whether or not the caller wants to
            // hear of them. Without that, a line that garbles every header would keep this loop
            // going for good.
            if (CountError() < 0) return Result();
            if (returnErrors) return bad;
            continue;
        }
        m_nHeaderForm = form;
        if (form == 'A') m_pStatus->m_nChecksumKind = CHECK_CRC16;
        if (form == 'C') m_pStatus->m_nChecksumKind = CHECK_CRC32;
        std::memcpy(m_hdr, raw + 1, 4);
        return raw[0];
    }
}

// Returns the end mark, ZCRCE to ZCRCW, or a negative code. The buffer is filled before the CRC is
// known, so its content and *length may be used only when the result is not negative.
int CZmodem::ReadSubpacket(int* length) {
    int n = 0;
    unsigned char* buf = m_pBuffer;
    for (;;) {
        // The plain bytes already read ahead are taken as a run; ZDLE and
        // the flow-control bytes go the long way.
        int avail = 0;
        const unsigned char* ahead = RxPeek(&avail);
        // The run may fill the buffer but not pass it. With 1024 bytes taken no run is possible,
        // and the next value has to be an end mark; one more data byte is refused below.
        if (avail > BLOCK - n) avail = BLOCK - n;
        int run = 0;
        while (run < avail) {
            unsigned char c = ahead[run];
            if (c == ZDLE || (c & 0x7F) == XON || (c & 0x7F) == XOFF) break;
            buf[n + run] = c;
            ++run;
        }
        if (run > 0) {
            // The bytes are dropped from the read-ahead only after they have been copied, since
            // `ahead` points into it.
            RxSkip(run);
            n += run;
        }
        int b = ReadDataByte();
        if (b == XFER_E_PEERCANCEL) {
            SetResult(XFER_E_PEERCANCEL);
            Finish();
            return XFER_E_PEERCANCEL;
        }
        if (b < 0) return b == COMM_E_NOCHAR ? COMM_E_NOCHAR : XFER_E_BADFRAME;
        if (b & END_FLAG) {
            int end = b & 0xFF;
            bool c32 = m_nHeaderForm == 'C';
            unsigned char crcb[4];
            for (int i = 0; i < (c32 ? 4 : 2); ++i) {
                // The check bytes are escaped like data and go through the same reader. An end
                // mark among them shows that the subpacket is out of step.
                int x = ReadDataByte();
                if (x < 0 || (x & END_FLAG)) return XFER_E_BADFRAME;
                crcb[i] = (unsigned char)x;
            }
            if (c32) {
                unsigned crc = Crc32(buf, n, 0xFFFFFFFFu);
                crc = CCrc32::UpdateByte((unsigned char)end, crc);
                // Going on over the received check bytes leads to the fixed residue when all is
                // intact, so the four bytes need not be put together into a number.
                crc = m_crc32.Update(crcb, 4, crc);
                if (crc != CRC32_RESIDUE) {
                    Message("ReadCrc32: bad CRC-32");
                    return XFER_E_BADFRAME;
                }
            } else {
                unsigned crc = m_crc16.Update(buf, n, 0);
                crc = CCrc16::UpdateByte((unsigned char)end, crc);
                crc = m_crc16.Update(crcb, 2, crc);
                if (crc != 0) return XFER_E_BADFRAME;
            }
            *length = n;
            return end;
        }
        if (n >= BLOCK) return COMM_E_TXSHORT;  // longer than any subpacket
        buf[n++] = (unsigned char)b;
    }
}

// ---------------------------------------------------------------------------
// Sending

int CZmodem::Send(const char* fileList) {
    // Runs the batch: OpenLink learns what the receiver can do, SendFile runs once per file, and
    // CloseLink ends the session. A skipped file returns 1 and the batch goes on, while a negative
    // value or a set Result() stops it and leaves CloseLink out.
    m_nFrameLen = 0;
    m_pStatus->Reset(1);
    m_pStatus->m_pszFileName = "<none>";
    m_pStatus->m_nFileDate = -1;
    m_nFilesSent = 0;
    if (!Prepare()) return Result();
    m_pEngine->Begin(fileList, m_bRecurse);
    RxPurge();
    if (OpenLink() == 0) {
        for (;;) {
            if (CheckAbort() || Result() != 0) break;
            m_pEngine->ResetSize();
            if (!m_pEngine->NextFile()) break;
            int r = SendFile();
            if (r < 0 || Result() != 0) break;
        }
        if (Result() == 0) CloseLink();
    }
    Finish();
    // A file refused with ZSKIP before its end is not counted, so a batch in which the receiver
    // turned down every file that way ends with this code and not as a success.
    if (Result() == 0 && m_nFilesSent == 0) SetResult(XFER_E_NOTHINGSENT);
    return Result();
}

// Repeats ZRQINIT until a ZRINIT comes or the retries run out. What the ZRINIT says decides the
// CRC, the escaping and the window for the whole batch, so it has to be evaluated before any
// binary frame is sent.
int CZmodem::OpenLink() {
    static const unsigned char zero[4] = {0, 0, 0, 0};
    for (;;) {
        if (SendHexHeader(ZRQINIT, zero) != 0) {
            Message("OpenLink: Error sending ZRQINIT");
            SetResult(XFER_E_SEND);
            return Result();
        }
        int t = ReadFrameHeader(true);
        if (Result() != 0) return Result();
        if (t == ZRINIT) break;
        Message("OpenLink: got %d instead of ZRINIT", t);
        m_pStatus->m_nErrors++;
        if (++m_pStatus->m_nRetries >= m_nMaxErrors) return SetResult(XFER_E_BATCH);
    }
    Message("OpenLink: Got ZRINIT");
    m_pStatus->m_nRetries = 0;
    // The receiver's buffer size, low byte first: 0x00 0x04 means 1024. Zero means no limit and,
    // together with a sliding window, lets SendFileData stream.
    m_nRxBufSize = m_hdr[0] | (m_hdr[1] << 8);
    m_nRxCaps = m_hdr[3];
    m_bCrc32 = (m_nRxCaps & ZCAP_FC32) != 0;
    m_pStatus->m_nChecksumKind = m_bCrc32 ? CHECK_CRC32 : CHECK_CRC16;
    BuildEscapes((m_nRxCaps & ZCAP_ESCCTL) != 0);
    // A receiver that cannot send and receive at the same time could not acknowledge while data
    // comes in, so the window is switched off and stays off for the later files.
    if (!(m_nRxCaps & ZCAP_FDX)) m_bSlidingWindow = false;
    return 0;
}

int CZmodem::AnswerCrcRequest() {
    // The CRC-32 of the file's first bytes, so that the receiver can tell
    // whether what it holds is the start of this file.
    long long want = HeaderPos();
    // Reading here moves the file position and overwrites m_pBuffer. That does not disturb the
    // data being sent, because FileBytes seeks before each read and has its own buffer. If the
    // file is shorter than asked for, the CRC covers what there is.
    unsigned crc = 0xFFFFFFFFu;
    if (m_pEngine->Seek(0, 0) == 0) {
        long long done = 0;
        while (done < want) {
            int chunk = (int)(want - done < BLOCK ? want - done : BLOCK);
            int n = m_pEngine->Read(m_pBuffer, chunk);
            if (n <= 0) break;
            crc = m_crc32.Update(m_pBuffer, n, crc);
            done += n;
        }
    }
    crc = ~crc;
    return SendPosHeader(ZCRC, (long long)crc, true);
}

// Offers the file with ZFILE, waits for the position at which the receiver wants to start, sends
// the data and closes with ZEOF. Returns 0 for a file sent and 1 for one skipped. On failure the
// value is negative or Result() is set.
int CZmodem::SendFile() {
    m_pEngine->ReadFileDate();
    long long size = m_pEngine->GetSize();
    long long date = m_pEngine->GetUnixTime();
    if (!OpenFile("rb")) return Result();
    // The read-ahead is addressed by position alone, so bytes of the previous file would be taken
    // for this one's if they were kept.
    m_nAheadLen = 0;
    if (size < 0) size = 0;
    Message("SendFile: sending filename & size");
    const char* name = m_pEngine->GetName();
    if (m_bStripPath) {
        name = StripPath(name);
        Message("Stripped filename: %s", name);
    }
    char text[FILE_NAME_MAX + 64];
    int nameLen = (int)std::strlen(name);
    // The %c writes a zero byte after the name, and the returned length counts past it. For
    // "a.txt" with 5000 bytes and date 8 the text is "a.txt", a zero and "5000 10 0", 15 bytes in
    // all. The date is octal, the size decimal.
    int len = std::snprintf(text, sizeof text, "%s%c%lld %llo 0", name, 0, size, date > 0 ? date : 0);
    if (len <= nameLen || len >= (int)sizeof text) len = nameLen + 1;
    m_pStatus->m_nFileDate = (int)date;
    if (m_bCrc32) Message("Sending with CRC-32");

    // The third byte asks for a way to treat an existing file, the fourth is 3 to ask for a
    // resume. GetFile reads the two from the same places.
    unsigned char zf[4] = {0, 0, (unsigned char)m_nManagement, (unsigned char)(m_bResume ? 3 : 0)};
    bool sendFileHeader = true;
    int initsSeen = 0;
    m_pStatus->m_nRetries = 0;
    for (;;) {
        if (sendFileHeader) {
            if (SendBinHeader(ZFILE, zf) != 0 || SendSubpacket((const unsigned char*)text, len, ZCRCW) != 0) {
                SetResult(XFER_E_SEND);
                return Result();
            }
            sendFileHeader = false;
        }
        int t = ReadFrameHeader(true);
        if (Result() != 0) return Result();
        if (t == ZSKIP) {
            Message("SendFile: received a ZSKIP frame");
            m_pEngine->Close();
            m_bFileOpen = false;
            return 1;
        }
        // The first ZRPOS is the receiver's consent. It is 0 for a new file and the length already
        // held for a resumed one, as with 3000 when the first 3000 bytes are there.
        if (t == ZRPOS) {
            m_nPos = HeaderPos();
            break;
        }
        // The receiver is comparing its part of the file with ours. It still has the ZFILE, so
        // after the answer the loop goes on waiting without offering the file again.
        if (t == ZCRC) {
            if (AnswerCrcRequest() != 0) return SetResult(XFER_E_SEND);
            continue;
        }
        if (t == ZRINIT && ++initsSeen < 2) continue;  // an answer to our ZRQINIT, late
        Message("SendFile: read frame type %d", t);
        initsSeen = 0;
        m_pStatus->m_nErrors++;
        if (++m_pStatus->m_nRetries >= m_nMaxErrors) return SetResult(XFER_E_ERRORS);
        sendFileHeader = true;
    }
    // A position past the end is cut to the size. SendFileData then finds nothing to send, and the
    // ZEOF names the real end.
    if (m_nPos > size) m_nPos = size;
    m_pStatus->m_nRetries = 0;
    // Data and ZEOF alternate here: a ZRPOS in answer to the ZEOF leaves the inner loop with done
    // still false, and the data is sent again from that position.
    for (bool done = false; !done;) {
        int r = SendFileData(size);
        if (r < 0 || Result() != 0) return Result() ? Result() : r;
        if (r == 1) {
            m_pEngine->Close();
            m_bFileOpen = false;
            return 1;
        }
        // End of file; the receiver answers ZRINIT, or ZRPOS for data it lost.
        bool resend = true;
        for (;;) {
            if (resend && SendPosHeader(ZEOF, m_nPos, false) != 0) return SetResult(XFER_E_SEND);
            resend = false;
            int t = ReadFrameHeader(true);
            if (Result() != 0) return Result();
            if (t == ZRINIT) {
                done = true;
                break;
            }
            if (t == ZRPOS) {
                long long p = HeaderPos();
                m_nPos = p > size ? size : p;
                Message("SendFileData: ZRPOS location %lld", m_nPos);
                break;
            }
            if (t == ZSKIP) {
                done = true;
                break;
            }
            // Answers to earlier ZCRCQ blocks can still arrive after the ZEOF. They say nothing
            // about the end of the file, so they neither count as errors nor cause a second ZEOF.
            if (t == ZACK) continue;
            m_pStatus->m_nErrors++;
            if (++m_pStatus->m_nRetries >= m_nMaxErrors) return SetResult(XFER_E_ERRORS);
            resend = true;
        }
    }
    m_pEngine->Close();
    m_bFileOpen = false;
    m_nFilesSent++;
    return 0;
}

// Streams the file from m_nPos, then ZEOF until the receiver takes it; 0 when
// done, 1 when the receiver skipped the file, negative on failure.
int CZmodem::SendFileData(long long size) {
    m_pStatus->m_nRetries = 0;
    long long lastRpos = -1;
    int echoes = 0;
    for (;;) {
        // One data frame from m_nPos; nothing to frame when all is there.
        if (m_nPos >= size) return 0;
        m_pStatus->m_nBytes = (int)m_nPos;
        if (SendPosHeader(ZDATA, m_nPos, false) != 0) return SetResult(XFER_E_SEND);
        // m_nPos is what has been handed out, `acked` what the receiver has confirmed, and the
        // difference is what counts against the window. Both begin at the frame's start, since the
        // receiver asked for that position.
        long long acked = m_nPos;
        long long frameStart = m_nPos;
        bool waiting = false;   // a block that asks for an answer is out
        bool restart = false;
        int vainWaits = 0;
        int garbage = 0;
        // A full-duplex receiver without a buffer limit takes the data as a
        // stream: no window to wait on, only a ZCRCQ now and then so that its
        // ZACKs tell how far it got (a restart goes back no further), and the
        // back channel looked at every few blocks rather than every one.
        bool streaming = m_bSlidingWindow && m_nRxBufSize == 0;
        long long window = streaming ? STREAM_WINDOW : m_nWindow;
        long long lastQuery = m_nPos - STREAM_QUERY;  // the frame's first block asks for a ZACK
        // Set back by one full step so that the first pass already looks at the back channel.
        long long lastLook = m_nPos - STREAM_LOOK;
        while (!restart) {
            // While streaming the back channel is looked at every few blocks,
            // whether or not an answer is due: a ZACK that waits a little
            // costs nothing until the window fills.
            if (streaming && m_nPos < size && m_nPos - lastLook < STREAM_LOOK && m_nPos - acked < window) {
                if (m_pStatus->m_nBlockCounter % 16 == 0 && CheckAbort()) return Result();
            } else {
                if (CheckAbort()) return Result();
                // Marks this pass as one that looks: the loop below runs only while m_nPos equals
                // lastLook. On the short path m_nPos has moved on, and the loop is left out.
                lastLook = m_nPos;
            }
            // What the receiver says, without waiting.
            int cans = 0;
            while (m_nPos == lastLook && RxWaiting()) {
                int c = RxPoll();
                if (c == ZDLE) {
                    if (++cans >= 5) {
                        Message("GetPad: Remote end sent 5-CAN");
                        return SetResult(XFER_E_PEERCANCEL);
                    }
                    continue;
                }
                cans = 0;
                if (c == ZPAD || c == (ZPAD | 0x80)) {
                    // ReadFrameHeader starts by searching for a pad, so the one just taken has to
                    // be put back or the header would be missed.
                    RxPushBack(c);
                    int t = ReadFrameHeader(true);
                    if (Result() != 0) return Result();
                    if (t == ZACK) {
                        long long p = HeaderPos();
                        // An answer counts only if it lies beyond the last one and within what was
                        // sent. A late ZACK therefore cannot move the window backwards, and one
                        // for data sent before a step back cannot pass m_nPos.
                        if (p > acked && p <= m_nPos) acked = p;
                        if (acked == m_nPos) waiting = false;
                        m_pStatus->m_nRetries = 0;
                        vainWaits = 0;
                    } else if (t == ZRPOS) {
                        long long p = HeaderPos();
                        p = p < 0 ? 0 : p > size ? size : p;
                        // The same request again before anything of this frame
                        // was acknowledged is most likely the receiver's answer
                        // to stale data still on the line, sent before it saw
                        // this frame's header: going back again would only put
                        // a new header in the middle of what it now takes. A
                        // few of those are let pass; a real loss shows as the
                        // missing ZACK of the frame's first block.
                        if (p == lastRpos && acked == frameStart && echoes < 4 * m_nMaxErrors) {
                            ++echoes;
                            Message("SendFileData: ZRPOS location %lld again", p);
                            continue;
                        }
                        m_nPos = p;
                        Message("SendFileData: ZRPOS location %lld", m_nPos);
                        m_nFrameLen = 0;  // what was held is from before that position
                        m_pChannel->PurgeTransmit();
                        // The retries count the requests for one position: a
                        // receiver asking from further on took data since.
                        if (m_nPos > lastRpos) {
                            m_pStatus->m_nRetries = 0;
                            echoes = 0;
                        }
                        lastRpos = m_nPos;
                        m_pStatus->m_nErrors++;
                        if (++m_pStatus->m_nRetries >= m_nMaxErrors) return SetResult(XFER_E_ERRORS);
                        restart = true;
                        break;
                    } else if (t == ZSKIP) {
                        Message("SendFile: received a ZSKIP frame");
                        m_nFrameLen = 0;
                        return 1;
                    } else if (t == ZRINIT) {
                        // A receiver that offers itself anew in the middle of the data has given
                        // up this file, so the transfer ends as if it had cancelled.
                        m_nFrameLen = 0;
                        return SetResult(XFER_E_PEERCANCEL);
                    } else if (t == ZCRC) {
                        m_nFrameLen = 0;
                        if (AnswerCrcRequest() != 0) return SetResult(XFER_E_SEND);
                        restart = true;
                        break;
                    } else if (t == XFER_E_BADFRAME) {
                        // Most likely a damaged ZRPOS: go again from what was
                        // acknowledged, and the receiver names its position.
                        m_nPos = acked;
                        m_nFrameLen = 0;
                        m_pChannel->PurgeTransmit();
                        restart = true;
                        break;
                    } else if (t >= 0) {
                        Message("SendFile: frame type %d", t);
                    }
                } else if (c != XON && c != XOFF && (c & 0x7F) != XON && (c & 0x7F) != XOFF) {
                    if (++garbage % 64 == 0) Message("BackChannel: garbage detected");
                }
            }
            if (restart) break;
            bool allSent = m_nPos >= size;
            // The last block's answer came; a stream ends on a ZCRCE and the
            // ZEOF goes at once, its answer telling whether data was lost.
            if (allSent && (!waiting || streaming)) return 0;
            // With 512 KB sent and unconfirmed a stream stops here until a ZACK comes; with a
            // window that is not a stream m_nWindow is the limit.
            bool windowFull = m_bSlidingWindow && m_nPos - acked >= window;
            // Without a sliding window every block that asks for an answer is waited for. With
            // one, the wait comes only when the window is full or nothing is left to send. Held
            // blocks go out first, as the receiver cannot answer what it has not got.
            if (waiting && (!m_bSlidingWindow || windowFull || allSent)) {
                // Wait for the receiver's answer.
                if (FlushOutput() != 0) return SetResult(XFER_E_SEND);
                DWORD start = GetTickCount();
                int spins = 0;
                while (!RxWaiting() && !Elapsed(start, 1500)) {
                    if (CheckAbort()) return Result();
                    int i = Pause(&spins);
                    if (i < 0) return SetResult(i);
                }
                if (!RxWaiting()) {
                    m_pStatus->m_nErrors++;
                    m_pStatus->m_nRetries++;
                    if (++vainWaits >= m_nMaxErrors) return SetResult(XFER_E_BATCH);
                    // The answer was lost: go again from what was acknowledged.
                    Message("SendDataFrame: no answer, again from %lld", acked);
                    m_nPos = acked;
                    restart = true;
                }
                continue;
            }
            // A full window with no answer marked as due: setting the flag sends the next pass
            // into the wait above, after one more look at the back channel.
            if (windowFull) {
                waiting = true;
                continue;
            }
            // The next block.
            long long left = size - m_nPos;
            int limit = BLOCK;
            if (m_nRxBufSize > 0 && !m_bSlidingWindow) {
                // The frame must not exceed the receiver's buffer. With a buffer of 2500 the
                // blocks are 1024, 1024 and 452, and the last of them closes the frame because
                // 2048 + 452 reaches 2500.
                long long room = m_nRxBufSize - (m_nPos - frameStart);
                if (room < limit) limit = (int)(room > 0 ? room : 0);
            }
            int n = (int)(left < limit ? left : limit);
            const unsigned char* data = m_pBuffer;
            if (n > 0) {
                // May give fewer bytes than asked for when the read-ahead runs out, and the block
                // is then shorter. Getting none although `size` promises more means that the file
                // shrank or cannot be read, and that ends the transfer.
                int got = FileBytes(m_nPos, n, &data);
                if (got <= 0) return SetResult(XFER_E_NODATA);
                n = got;
            }
            // The frame closes for one of three reasons: the end of the file, a full receiver
            // buffer, or a receiver that has no overlapped disk writes while there is no window,
            // where every block is a frame of its own.
            bool final = m_nPos + n >= size ||
                         (m_nRxBufSize > 0 && !m_bSlidingWindow && m_nPos + n - frameStart >= m_nRxBufSize) ||
                         (m_nRxBufSize == 0 && !(m_nRxCaps & ZCAP_OVIO) && !m_bSlidingWindow);
            // A closing block asks for an answer with ZCRCW, except that a stream ends on ZCRCE.
            // Inside a frame, no window means ZCRCG, a window without streaming means ZCRCQ on
            // each block, and a stream sends ZCRCQ once per 128 KB and ZCRCG between.
            int end = final ? (streaming && m_nPos + n >= size ? ZCRCE : ZCRCW)
                    : !m_bSlidingWindow ? ZCRCG : !streaming ? ZCRCQ
                    : m_nPos + n - lastQuery >= STREAM_QUERY ? ZCRCQ : ZCRCG;
            if (end == ZCRCQ) lastQuery = m_nPos + n;
            Message("SendDataFrame: sending @%lld", m_nPos);
            m_pStatus->m_nBlockLength = n;
            // Only ZCRCG blocks may be held back. The other marks either want an answer or end the
            // frame, so they go out at once together with what was gathered.
            if (SendSubpacket(data, n, end, end == ZCRCG) != 0) return SetResult(XFER_E_SEND);
            m_nPos += n;
            m_pStatus->m_nBytes = (int)m_nPos;
            m_pStatus->m_nBlockCounter++;
            if (end == ZCRCQ || end == ZCRCW) waiting = true;
            if (final && m_nPos < size) {
                // The receiver's buffer is full: a new frame after its ZACK.
                DWORD start = GetTickCount();
                bool acknowledged = false;
                while (!acknowledged && !Elapsed(start, 10000)) {
                    int t = ReadFrameHeader(true);
                    if (Result() != 0) return Result();
                    if (t == ZACK) acknowledged = true;
                    else if (t == ZRPOS) {
                        m_nPos = HeaderPos() > size ? size : HeaderPos();
                        break;
                    } else if (t == ZSKIP) return 1;
                }
                if (acknowledged) m_pStatus->m_nRetries = 0;
                // A new frame follows whatever came, be it a ZACK, a ZRPOS or nothing. If the
                // position does not suit the receiver, it answers the ZDATA with a ZRPOS of its
                // own.
                restart = true;
            }
        }
        if (!restart) break;
    }
    return 0;
}

// Points *data into the read-ahead, which stays valid until the next refill. With 2000 bytes held
// from 4096, a request for 1024 at 5500 gives the remaining 596, and the caller comes back for the
// rest. Returns 0 at the end of the file and a negative code on failure, both without setting
// *data.
int CZmodem::FileBytes(long long pos, int n, const unsigned char** data) {
    if (m_nAheadLen > 0 && pos >= m_nAheadPos && pos < m_nAheadPos + m_nAheadLen) {
        long long there = m_nAheadPos + m_nAheadLen - pos;
        *data = m_ahead + (pos - m_nAheadPos);
        return there < n ? (int)there : n;
    }
    // Emptied before the read, so that after a failure the old position and length are not matched
    // against a buffer whose content may have changed.
    m_nAheadLen = 0;
    if (m_pEngine->Seek(pos, 0) != 0) return XFER_E_NODATA;
    int got = m_pEngine->Read(m_ahead, (int)sizeof m_ahead);
    if (got <= 0) return got < 0 ? XFER_E_NODATA : 0;
    m_nAheadPos = pos;
    m_nAheadLen = got;
    *data = m_ahead;
    return got < n ? got : n;
}

int CZmodem::CloseLink() {
    static const unsigned char zero[4] = {0, 0, 0, 0};
    m_pStatus->m_nRetries = 0;
    for (;;) {
        if (SendHexHeader(ZFIN, zero) != 0) {
            Message("Error sending ZFIN frame");
            return SetResult(XFER_E_SEND);
        }
        int t = ReadFrameHeader(true);
        if (Result() != 0) return Result();
        if (t == ZFIN) break;
        // A ZRINIT here is usually the receiver's answer to the last ZEOF repeated. The ZFIN goes
        // out again without counting an error.
        if (t == ZRINIT || t == ZFERR) continue;
        Message("CloseLink: got %d instead of ZFIN", t);
        m_pStatus->m_nErrors++;
        if (++m_pStatus->m_nRetries >= m_nMaxErrors) {
            Message("Error sending ZFIN frame");
            return SetResult(XFER_E_BATCH);
        }
    }
    // The result is not looked at: the receiver has confirmed the end with its ZFIN and waits just
    // briefly for these two letters.
    SendBuffer("OO", 2);
    Message("CloseLink: end of the batch");
    return 0;
}

// ---------------------------------------------------------------------------
// Receiving

int CZmodem::Receive(const char* target) {
    // Calls GetFile until it reports the end of the batch or a failure. The download folder has to
    // be set before the first call, because DownloadPath places each received name.
    m_nFrameLen = 0;
    m_pStatus->Reset(0);
    if (!Prepare()) return Result();
    SetDownloadFolder(target);
    m_bCrc32 = false;
    for (;;) {
        int r = GetFile();
        if (r <= 0 || Result() != 0) break;
    }
    Finish();
    return Result();
}

// One step of the batch: 1 when a file was handled (taken or skipped), 0 at
// the end of the batch, negative on failure.
int CZmodem::GetFile() {
    // The two buffer size bytes stay 0, which tells the sender that there is no limit, and the
    // abilities go into the fourth byte, where OpenLink on the other side looks for them.
    unsigned char caps[4] = {0, 0, 0, (unsigned char)m_nOwnCaps};
    // Says whether the next turn opens with a ZRINIT. It is cleared when a ZACK or ZSKIP was just
    // sent, since that is already an answer and a second header would draw a second reply.
    bool sendInit = true;
    m_pStatus->m_nRetries = 0;
    for (;;) {
        if (CheckAbort()) return Result();
        if (sendInit) {
            Message("GetFileName: sending RINIT");
            if (SendHexHeader(ZRINIT, caps) != 0) {
                Message("GetFileName: Error sending RINIT");
                return SetResult(XFER_E_SEND);
            }
        }
        sendInit = true;
        int t = ReadFrameHeader(true);
        if (Result() != 0) return Result();
        if (t == ZSINIT) {
            int len = 0;
            int end = ReadSubpacket(&len);
            if (Result() != 0) return Result();
            // The subpacket is read and checked so that it does not lie in the way of the next
            // header. Its content is not used, and the ZACK lets the sender go on.
            if (end >= 0) {
                Message("GetFileName: good ZSINIT");
                static const unsigned char zero[4] = {0, 0, 0, 0};
                if (SendHexHeader(ZACK, zero) != 0) return SetResult(XFER_E_SEND);
                sendInit = false;
                continue;
            }
            Message("GetFileName: ZSINIT + bad packet");
        } else if (t == ZFILE) {
            unsigned char fileHdr[4];
            std::memcpy(fileHdr, m_hdr, 4);
            int len = 0;
            int end = ReadSubpacket(&len);
            if (Result() != 0) return Result();
            if (end < 0) continue;  // ZRINIT again: the sender repeats its ZFILE
            // The text: name, NUL, then "size date mode ..." (bounded here).
            m_pBuffer[len < BLOCK ? len : BLOCK] = 0;
            const char* text = (const char*)m_pBuffer;
            size_t nameLen = strnlen(text, (size_t)len);
            char info[96] = {};
            if ((int)nameLen + 1 < len) {
                size_t n = (size_t)len - nameLen - 1;
                // Cut to 95 characters; the zeros from the initialisation end the text for
                // strtoll.
                if (n >= sizeof info) n = sizeof info - 1;
                std::memcpy(info, text + nameLen + 1, n);
            }
            char raw[256] = {};
            // A name of 256 bytes or more is not shortened: `raw` stays empty, so that a cut name
            // cannot land on another file.
            if (nameLen < sizeof raw) std::memcpy(raw, text, nameLen);
            char safe[144];
            // Whatever the strip setting, a received name keeps only its last
            // component and lands in the download folder.
            SafeName(raw, safe, sizeof safe);
            long long size = 0, date = -1;
            {
                char* p = info;
                char* q = nullptr;
                // The size is decimal and the date octal, so "5000 10" gives 5000 bytes and date
                // 8. Both are limited to 0x7FFFFFFF because the status fields are filled through a
                // cast to int. A missing size counts as 0 and a missing date as -1.
                long long v = std::strtoll(p, &q, 10);
                if (q != p) size = v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : v;
                if (q && *q == ' ') {
                    p = q;
                    long long d = std::strtoll(p, &q, 8);
                    if (q != p && d > 0) date = d > 0x7FFFFFFF ? 0x7FFFFFFF : d;
                }
            }
            m_nConversion = fileHdr[3];
            // Only the low five bits choose the treatment. A sender that leaves them 0 expresses
            // no wish, and the setting in force stays.
            int management = fileHdr[2] & 0x1F;
            if (management) m_nManagement = management;
            if (!safe[0] || !DownloadPath(safe, m_szFileName, sizeof m_szFileName)) {
                Message("Refused file name from the sender");
                static const unsigned char zero[4] = {0, 0, 0, 0};
                if (SendHexHeader(ZSKIP, zero) != 0) return SetResult(XFER_E_SEND);
                sendInit = false;
                continue;
            }
            Message("Stripped filename %s", safe);
            m_pStatus->m_pszFileName = m_szFileName;
            m_pStatus->m_nFileSize = (int)size;
            m_pStatus->m_nFileDate = (int)date;
            int open = OpenReceived(size, date);
            if (open == XFER_E_SKIP || open == 2) {
                static const unsigned char zero[4] = {0, 0, 0, 0};
                if (SendHexHeader(ZSKIP, zero) != 0) return SetResult(XFER_E_SEND);
                sendInit = false;
                return 1;
            }
            if (open < 0) return Result();
            int r = ReceiveData();
            if (r < 0 || Result() != 0) return Result() ? Result() : r;
            // The date is set after the data, as writing changes the modification time, and before
            // the engine closes the file. Without a date from the sender the file keeps the time
            // of the transfer.
            if (m_pStatus->m_nFileDate != -1) {
                m_pEngine->SetFromUnixTime(m_pStatus->m_nFileDate);
                m_pEngine->SetFileDate();
            }
            m_pEngine->Close();
            m_bFileOpen = false;
            return 1;
        } else if (t == ZFIN) {
            // The sender's ZFIN answered the header we sent last: that time
            // tells how long its "OO" may take after our ZFIN. A sender
            // whose "OO" got lost costs no more than a few such turns.
            int turn = (int)(DWORD)(GetTickCount() - m_dwHeaderSent);
            // Four turnarounds and a little more, at most two seconds: a turn of 50 ms gives 220
            // ms, and 495 ms just reaches 2000. The second letter is waited for only if the first
            // one came.
            int wait = turn > 495 ? 2000 : 20 + 4 * turn;
            static const unsigned char zero[4] = {0, 0, 0, 0};
            SendHexHeader(ZFIN, zero);
            if (RxByte(wait) >= 0) RxByte(500);
            Message("GetFileName: end of the batch");
            return 0;
        } else if (t == ZRQINIT) {
            Message("GetFileName: frame_type=%d", t);
            // Often the sender's request crossed our ZRINIT: then its answer
            // to that ZRINIT is on the way and is taken without a second one.
            // Only a line quiet for a while (or garbage alone) is answered.
            DWORD start = GetTickCount();
            int spins = 0;
            while (!Elapsed(start, 200)) {
                int c = RxPoll();
                if (c < 0) {
                    int i = Pause(&spins);
                    if (i < 0) return SetResult(i);
                    continue;
                }
                if ((c & 0x7F) == ZPAD) {
                    RxPushBack(c);
                    sendInit = false;
                    break;
                }
            }
            continue;
        } else {
            if (t >= 0) Message("GetFileName: frame_type=%d", t);
        }
        if (CountError() < 0) return Result();
    }
}

// Whether the file being received already holds the first `length` bytes of
// the incoming one: the sender tells the CRC-32 of its first bytes.
bool CZmodem::SameStart(long long length) {
    // Reads through a handle of its own, since the engine has not opened the file yet. m_pBuffer
    // may be reused because the ZFILE text has been taken apart by now.
    FILE* f = std::fopen(m_szFileName, "rb");
    if (!f) return false;
    unsigned crc = 0xFFFFFFFFu;
    long long done = 0;
    while (done < length) {
        int chunk = (int)(length - done < BLOCK ? length - done : BLOCK);
        size_t n = std::fread(m_pBuffer, 1, (size_t)chunk, f);
        if (n == 0) break;
        crc = m_crc32.Update(m_pBuffer, (int)n, crc);
        done += (long long)n;
    }
    std::fclose(f);
    // A file that gave fewer bytes than its size promised cannot be compared, and the caller then
    // treats it as different.
    if (done != length) return false;
    crc = ~crc;
    for (int tries = 0; tries < 3; ++tries) {
        if (SendPosHeader(ZCRC, length, true) != 0) return false;
        int t = ReadFrameHeader(true);
        if (Result() != 0) return false;
        // The CRC travels in the position field. It is narrowed to 32 bits unsigned for the
        // comparison, having been complemented above just as AnswerCrcRequest does it.
        if (t == ZCRC) return (unsigned)HeaderPos() == crc;
        if (t == ZFILE) {
            // The subpacket of the repeated ZFILE is taken off the line here, or the next header
            // search would have to dig through it.
            int len = 0;
            ReadSubpacket(&len);
            return false;  // a sender that does not answer: start over
        }
    }
    return false;
}

// Returns 0 with the file open and m_nPos at the first byte wanted, 2 when the existing file is to
// stay as it is (GetFile then sends ZSKIP), or a negative code.
int CZmodem::OpenReceived(long long announced, long long remoteDate) {
    Message("Opening file %s", m_szFileName);
    m_nPos = 0;
    // m_nPos counts in the sender's file and m_nFileBase is added for the local one. When 500
    // bytes exist and are appended to, byte 100 of the sender goes to 600, while the headers still
    // speak of 100.
    m_nFileBase = 0;
    m_nOwnDate = -1;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the download folder is seen as what it
    // is and skipped below. The data does not end up in the file it points to.
    bool exists = ::lstat(m_szFileName, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        Message("Not a regular file: %s", m_szFileName);
        return 2;
    }
    long long have = exists ? (long long)st.st_size : 0;
    if (exists) m_nOwnDate = (long long)st.st_mtime;
    const char* mode = "wb";
    // Either side can ask for a resume: this one through its setting, the sender through a 3 in
    // the ZFILE header.
    bool recover = m_bCrashRecovery || m_nConversion == 3;
    int m = m_nManagement;
    if (exists) {
        // A sender without a date is not taken as newer, so the rules that depend on age leave the
        // existing file in place.
        bool remoteNewer = remoteDate > 0 && remoteDate > m_nOwnDate;
        if (m == 7) return 2;
        if (m == 1 && !remoteNewer && announced <= have) return 2;
        if (m == 5 && !remoteNewer) return 2;
        if (m == 6 && have == announced && remoteDate == m_nOwnDate) return 2;
        if (m == 3) {
            mode = "ab";
            m_nFileBase = have;
            Message("Appending at offset %lld", have);
        } else if (recover && have > 0 && have <= announced && SameStart(have)) {
            if (Result() != 0) return Result();
            if (have == announced) {
                // Complete already: it only takes the sender's date.
                if (remoteDate > 0 && remoteDate != m_nOwnDate && m_pEngine->Open(m_szFileName, "ab") == 0) {
                    m_pEngine->SetFromUnixTime(remoteDate);
                    m_pEngine->SetFileDate();
                    m_pEngine->Close();
                }
                return 2;
            }
            mode = "ab";
            // This position goes into the first ZRPOS: with 3000 of 10000 bytes here the sender
            // starts at 3000.
            m_nPos = have;
            Message("Resuming at offset %lld", have);
        }
        // SameStart also returns false when the transfer was cancelled or failed. Stopping here
        // matters, because opening with "wb" would empty the existing file.
        if (Result() != 0) return Result();
    }
    if (!OpenFile(mode)) return Result() ? Result() : XFER_E_OPEN;
    m_pStatus->m_nBytes = (int)m_nPos;
    return 0;
}

int CZmodem::WriteAt(const unsigned char* data, int length) {
    // The place is taken from m_nPos as it was before this block, so the caller may advance m_nPos
    // only after this call.
    long long at = m_nFileBase + m_nPos;
    if (!m_bHoldDuringWrite) {
        // Subpackets that follow each other are gathered and written in one
        // go; anything else writes out what was gathered first.
        if (m_nHeldLen > 0 && (m_nHeldPos + m_nHeldLen != at || m_nHeldLen + length > (int)sizeof m_held) &&
            FlushReceived() != 0)
            return XFER_E_WRITE;
        // A block that is merely gathered reports success, and a disk error then shows at a later
        // flush. One too large for the buffer goes straight to the file, after the gathered part
        // before it.
        if (length <= (int)sizeof m_held) {
            if (m_nHeldLen == 0) m_nHeldPos = at;
            std::memcpy(m_held + m_nHeldLen, data, (size_t)length);
            m_nHeldLen += length;
            return 0;
        }
    } else {
        // In this mode the line is held and given time to fall quiet before the disk is touched,
        // and nothing is gathered. ReleaseLine below runs after a failed write too, so the peer is
        // not left stopped.
        m_pChannel->HoldLine();
        ChannelIdleWait(m_pChannel, 70);
    }
    int r = 0;
    if (m_pEngine->Seek(at, 0) != 0 || m_pEngine->Write(data, length) != length) r = XFER_E_WRITE;
    if (m_bHoldDuringWrite) m_pChannel->ReleaseLine();
    return r;
}

int CZmodem::FlushReceived() {
    int n = m_nHeldLen;
    // Cleared first, so a failed write is reported once and the same bytes are not written again
    // by the final flush.
    m_nHeldLen = 0;
    if (n == 0) return 0;
    if (m_pEngine->Seek(m_nHeldPos, 0) != 0 || m_pEngine->Write(m_held, n) != n) return XFER_E_WRITE;
    return 0;
}

int CZmodem::ReceiveData() {
    m_nHeldLen = 0;
    int r = ReceiveFrames();
    // Runs whatever ReceiveFrames returned, so the last gathered piece goes to the file on errors
    // as well, where it can serve a later resume. A failure counts only while the file is still
    // marked open.
    if (FlushReceived() != 0 && m_bFileOpen) {
        Message("ReadFileData: error writing the file");
        return SetResult(XFER_E_WRITE);
    }
    return r;
}

int CZmodem::ReceiveFrames() {
    Message("ReadFileData: reading name");
    // This ZRPOS answers the sender's ZFILE and starts the data. From here on m_nPos grows only by
    // subpackets that passed their CRC and were taken by WriteAt, so it is the right position to
    // ask from after any loss.
    if (SendPosHeader(ZRPOS, m_nPos, true) != 0) {
        Message("ReadFileData: Error sending ZRPOS");
        return SetResult(XFER_E_SEND);
    }
    m_pStatus->m_nRetries = 0;
    int garbageRounds = 0;
    // Counts the failure, clears the input and asks again from m_nPos. The purge must come before
    // the request, or it could throw away the sender's answer.
    auto again = [this]() -> int {
        if (CountError() < 0) return Result();
        RxPurge();
        Message("Sending a new file offset!!!");
        if (SendPosHeader(ZRPOS, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
        return 0;
    };
    for (;;) {
        if (CheckAbort()) return Result();
        int t = ReadFrameHeader(true);
        if (Result() != 0) {
            Message("ReadFileData: Fatal error on header");
            return Result();
        }
        if (t == GARBAGE || t == XFER_E_BADFRAME) {
            // The sender's data in flight before it saw our ZRPOS (a damaged
            // header among it is counted but not answered): it is waited out,
            // and asked again only after a long stretch of it.
            if (++garbageRounds % 16 == 0 && again() < 0) return Result();
            continue;
        }
        if (t < 0) {
            if (again() < 0) return Result();
            continue;
        }
        garbageRounds = 0;
        if (t == ZDATA) {
            // Data from another position would be written to the wrong place, so the frame is not
            // read. Its subpackets pass as garbage until a ZDATA with the position asked for
            // arrives.
            if (HeaderPos() != m_nPos) {
                Message("ReadFileData: Mismatch in rx_pos");
                if (SendPosHeader(ZRPOS, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
                continue;
            }
            Message("NEW BYTE COUNT: %llx", m_nPos);
            for (;;) {
                int len = 0;
                int end = ReadSubpacket(&len);
                if (Result() != 0) return Result();
                // A damaged subpacket spoils the rest of its frame, as later blocks carry no
                // position of their own. The sender has to open a new one.
                if (end < 0) {
                    if (again() < 0) return Result();
                    break;
                }
                if (len > 0 && WriteAt(m_pBuffer, len) != 0) return SetResult(XFER_E_WRITE);
                m_nPos += len;
                m_pStatus->m_nBytes = (int)(m_nPos > 0x7FFFFFFF ? 0x7FFFFFFF : m_nPos);
                m_pStatus->m_nBlockCounter++;
                m_pStatus->m_nBlockLength = len;
                // Every good subpacket clears the count, so a long file on a poor line fails only
                // when the errors follow each other without progress.
                m_pStatus->m_nRetries = 0;
                if (end == ZCRCQ || end == ZCRCW) {
                    if (SendPosHeader(ZACK, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
                }
                // After ZCRCG and ZCRCQ the next subpacket follows directly, without a header.
                // After the other two the sender opens a new frame.
                if (end == ZCRCE || end == ZCRCW) break;
            }
            continue;
        }
        if (t == ZEOF) {
            // The end is accepted only where the data really ended. A ZEOF for 10000 with m_nPos
            // at 9216 means that the last blocks were lost, and the ZRPOS for 9216 fetches them.
            if (HeaderPos() == m_nPos) {
                Message("ReadFileData: frame_type=%d", t);
                return 0;
            }
            Message("ZEOF at wrong position");
            if (SendPosHeader(ZRPOS, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
            continue;
        }
        Message("ReadFileData: frame_type=%d", t);
        // A repeated ZFILE means that the sender missed our ZRPOS. Its subpacket is read off the
        // line, and the position is sent once more.
        if (t == ZFILE) {
            int len = 0;
            ReadSubpacket(&len);
            if (Result() != 0) return Result();
            if (SendPosHeader(ZRPOS, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
        } else if (t == ZNAK) {
            if (SendPosHeader(ZRPOS, m_nPos, true) != 0) return SetResult(XFER_E_SEND);
        }
    }
}
