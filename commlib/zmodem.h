// CZmodem: batches of files with Zmodem (hex and binary headers with CRC-16
// or CRC-32, ZDLE-escaped data subpackets, streaming with an optional sliding
// window, restart at a file position and the file-management options).
#pragma once

#include "crc.h"
#include "xfer.h"

// Frame types.
enum {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
};

// Receiver capabilities (ZF0 of ZRINIT).
enum {
    ZCAP_FDX = 0x01,
    ZCAP_OVIO = 0x02,
    ZCAP_BRK = 0x04,
    ZCAP_FC32 = 0x20,
    ZCAP_ESCCTL = 0x40,
};

class CZmodem : public CXferProtocol {
public:
    CZmodem(CLinkChannel* channel, CTransferStatus* status);

    int Send(const char* fileList) override;
    // Receives into the folder `target` (the current folder when empty).
    int Receive(const char* target) override;

    void SetRecurse(int on) { m_bRecurse = on != 0; }
    void SetStripPath(int on) { m_bStripPath = on != 0; }
    void SetCrashRecovery(int on) { m_bCrashRecovery = on != 0; }
    void SetResume(int on) { m_bResume = on != 0; }
    void SetSlidingWindow(int on) { m_bSlidingWindow = on != 0; }
    void SetHoldDuringWrite(int on) { m_bHoldDuringWrite = on != 0; }
    void SetMaxErrors(int n) { m_nMaxErrors = n > 0 ? n : 1; }
    void SetFileManagement(int index);
    // The capabilities this receiver announces (default FDX, OVIO, BRK, FC32);
    // ZCAP_ESCCTL asks the sender to escape every control character.
    void SetReceiverCaps(int caps) { m_nOwnCaps = caps & 0xFF; }
    void SetWindowSize(int bytes) { m_nWindow = bytes >= 1024 ? bytes : 1024; }

private:
    // Sending
    int OpenLink();
    int SendFile();
    int SendFileData(long long size);
    int CloseLink();
    // The file's bytes from `pos`, at most `n`, out of the read-ahead (read
    // there from `pos` when it does not hold them): the count, 0 at the end
    // of the file, negative when reading fails.
    int FileBytes(long long pos, int n, const unsigned char** data);
    int AnswerCrcRequest();
    int SendHexHeader(int type, const unsigned char* data);
    int SendBinHeader(int type, const unsigned char* data);
    // With `hold` the subpacket waits in the output block, sent with the
    // next one that does not (or when the block is full).
    int SendSubpacket(const unsigned char* data, int length, int end, bool hold = false);
    int FlushOutput();
    int SendPosHeader(int type, long long pos, bool hex);
    void BuildEscapes(bool escCtl);
    int PutEscaped(unsigned char* out, unsigned char b);

    // Receiving
    int GetFile();
    int OpenReceived(long long announced, long long remoteDate);
    int ReceiveData();
    int ReceiveFrames();
    // Writes a subpacket at the received position: gathered with the ones
    // before it, written out when a block is full, the position jumps, or
    // the data ends (FlushReceived).
    int WriteAt(const unsigned char* data, int length);
    int FlushReceived() override;
    bool SameStart(long long length);

    // Reading
    int ReadHeaderChar();
    int ReadDataByte();
    int GetPad();
    int ReadFrameHeader(bool returnErrors);
    int ReadHex(unsigned char* out);
    int ReadSubpacket(int* length);
    long long HeaderPos() const;
    void StorePos(long long pos);
    int CountError();

    CCrc16 m_crc16;
    CCrc32 m_crc32;
    unsigned char m_frame[16 * 1024 + 2 * 1024 + 32];
    int m_nFrameLen = 0;  // held in m_frame, not yet sent
    unsigned char m_ahead[16 * 1024];  // sending: the file read ahead
    long long m_nAheadPos = 0;
    int m_nAheadLen = 0;
    unsigned char m_held[32 * 1024];  // receiving: data not yet written
    long long m_nHeldPos = 0;
    int m_nHeldLen = 0;
    DWORD m_dwHeaderSent = 0;  // when our last hex header went out
    unsigned char m_hdr[4] = {};
    int m_nHeaderForm = 0;
    bool m_bHexLineEnd = false;
    int m_nGarbage = 0;
    int m_nCan = 0;
    int m_nRxCaps = 0;
    int m_nRxBufSize = 0;
    long long m_nPos = 0;
    long long m_nFileBase = 0;  // appending: where the received data starts in the file
    long long m_nOwnDate = -1;
    bool m_bStripPath = true;
    bool m_bRecurse = false;
    bool m_bCrashRecovery = true;
    bool m_bHoldDuringWrite = false;
    bool m_bSlidingWindow = true;
    bool m_bResume = false;
    int m_nWindow = 4096;
    int m_nConversion = 0;
    int m_nManagement = 0;
    int m_nMaxErrors = 10;
    int m_nOwnCaps = ZCAP_FDX | ZCAP_OVIO | ZCAP_BRK | ZCAP_FC32;
    bool m_bCrc32 = false;  // sending: the receiver takes CRC-32
    // Sending: 1 for a byte that always goes escaped, 2 for one escaped only
    // after an '@' (CR, so that no "@ CR" reaches a network that takes it
    // for a command), 0 for one that goes as it is.
    unsigned char m_nEsc[256] = {};
    unsigned char m_nLastOut = 0;  // the last byte put on the line
    int m_nFilesSent = 0;
    char m_szName[FILE_NAME_MAX + 1] = {};
};
