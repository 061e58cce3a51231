// The transfer framework: CTransferStatus (progress, messages and the abort
// test through which an engine reports to its owner), CTransfer (what every
// protocol is) and CXferProtocol (what the engines share: the buffer, the file
// engine, timed sending, the abort and carrier check, opening and finishing
// files, progress texts).
#pragma once

#include "filexfer.h"
#include "linkchan.h"

// Transfer codes.
constexpr int XFER_E_CANCELLED = -901;
constexpr int XFER_E_OPEN = -902;
constexpr int XFER_E_NODATA = -903;
constexpr int XFER_E_WRITE = -904;
constexpr int XFER_E_BATCH = -907;
constexpr int XFER_E_ERRORS = -908;
constexpr int XFER_E_TIMEOUT = -909;
constexpr int XFER_E_EOT = -912;
constexpr int XFER_E_PEERCANCEL = -914;
constexpr int XFER_E_NOMEMORY = -920;
constexpr int XFER_E_HEADER = -921;
constexpr int XFER_E_START = -922;
constexpr int XFER_E_ACK = -923;
constexpr int XFER_E_CHARTIMEOUT = -924;
constexpr int XFER_E_SEND = -925;
constexpr int XFER_E_NOFILE = -926;
constexpr int XFER_E_NOENGINE = -927;
constexpr int XFER_E_PROTOCOL = -928;
constexpr int XFER_E_CARRIER = -929;
constexpr int XFER_E_READLINE = -930;
constexpr int XFER_E_BADFRAME = -931;
constexpr int XFER_E_NOTHINGSENT = -932;
constexpr int XFER_E_SKIP = -933;

enum {
    XFER_XMODEM = 0,
    XFER_XMODEM1K = 1,
    XFER_YMODEM = 2,
    XFER_XMODEM1KG = 3,
    XFER_YMODEMG = 4,
    XFER_KERMIT = 5,
    XFER_ASCII = 6,
    XFER_ZMODEM = 7,
};

enum {
    CHECK_NONE = 0,
    CHECK_SUM8 = 1,
    CHECK_SUM16 = 2,
    CHECK_CRC16 = 3,
    CHECK_CRC32 = 4,
};

extern const char* const g_checksumNames[5];

class CTransferStatus {
public:
    CTransferStatus() = default;
    virtual ~CTransferStatus() = default;

    virtual void Reset(int direction);
    virtual int Update(int result) { return result; }
    virtual void Message(const char*) {}
    virtual int CheckAbort() { return 0; }
    virtual void CharReceived(int) {}

    int m_nDirection = 0;
    int m_nProtocol = 0;
    int m_nChecksumKind = 0;
    const char* const* m_pszChecksumNames = g_checksumNames;
    const char* m_pszFileName = "<None>";
    int m_nFiles = 0;
    int m_nFileSize = 0;
    int m_nFileDate = -1;
    int m_nBlockNumber = 0;
    int m_nBlockCounter = 0;
    int m_nBlockLength = 0;
    int m_nReceivedCheck = 0;
    int m_nBytes = 0;
    int m_nResult = 0;
    int m_nErrors = 0;
    int m_nRetries = 0;
};

class CTransfer {
public:
    CTransfer(CLinkChannel* channel, CTransferStatus* status);
    virtual ~CTransfer();
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    virtual int Send(const char* fileList);
    virtual int Receive(const char* target);
    virtual int SetFileEngine(CFileEngine* engine);
    virtual void SetCarrierCheck(int on) { m_bCarrierCheck = on != 0; }
    virtual int Prepare() { return 1; }

    CTransferStatus* GetStatus() const { return m_pStatus; }

protected:
    bool m_bOwnsEngine = true;
    bool m_bFileOpen = false;
    bool m_bOwnsStatus = false;
    bool m_bCarrierCheck = false;
    CLinkChannel* m_pChannel;
    CLineControl* m_pLineControl;
    CTransferStatus* m_pStatus;
    CFileEngine* m_pEngine = nullptr;
    unsigned char* m_pBuffer = nullptr;
    int m_nBufferSize = 0;
};

class CXferProtocol : public CTransfer {
public:
    CXferProtocol(CLinkChannel* channel, CTransferStatus* status) : CTransfer(channel, status) {}

    int Prepare() override;

    // Received files land in this folder ("" is the current folder).
    void SetDownloadFolder(const char* folder);

    // The last component of `name` (after the last '/' or '\', else the last
    // ':'), or an empty text when that is not a usable file name: empty, "."
    // or "..", control characters, or longer than `size` - 1.
    static void SafeName(const char* name, char* out, int size);
    // The part after the last '/' or '\', else after the last ':', else the
    // whole name.
    static const char* StripPath(const char* name);

protected:
    int SendByte(int c);
    int SendBuffer(const void* data, int length);
    int CheckAbort();
    int OpenFile(const char* mode);
    void Finish();
    // Writes out received data an engine holds back; Finish calls it before
    // the file is closed. 0, or a transfer code.
    virtual int FlushReceived() { return 0; }
    int DrainUntilQuiet();
    void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int SetResult(int code) {
        if (m_pStatus->m_nResult == 0 || code == 0) m_pStatus->m_nResult = code;
        return m_pStatus->m_nResult;
    }
    int Result() const { return m_pStatus->m_nResult; }

    // Reading the line through a small read-ahead of our own: a byte, or
    // COMM_E_NOCHAR after `timeout` ms (or a negative Idle answer).
    int RxByte(int timeout);
    // A byte already here, or COMM_E_NOCHAR without waiting.
    int RxPoll();
    bool RxWaiting();
    void RxPushBack(int c);
    // Drops everything received so far.
    void RxPurge();
    // The bytes already read ahead (none while a byte is pushed back), for a
    // caller that takes a run of them at once; RxSkip consumes `n` of them.
    const unsigned char* RxPeek(int* count) {
        *count = m_nPushed >= 0 ? 0 : m_nRxLen - m_nRxPos;
        return m_rx + m_nRxPos;
    }
    void RxSkip(int n) { m_nRxPos += n; }
    // One step of a wait for the line. With m_bBlockingWaits, on a link over
    // a descriptor it blocks in poll() until bytes arrive (or, with `output`,
    // until the line takes more) or a short slice passes, and only a quiet
    // slice calls the link's Idle; elsewhere first a few bare yields (during
    // a stream the next bytes are usually microseconds away), then Idle.
    // `spins` counts the yields.
    int Pause(int* spins, bool output = false);
    // Folder + name into `out` for a received file; false when it does not fit.
    bool DownloadPath(const char* name, char* out, int size);

    // An engine that sets this has its waits block in poll() on a link over
    // a descriptor (see Pause); the others keep the yields and naps.
    bool m_bBlockingWaits = false;
    char m_szDownload[FILE_NAME_MAX + 1] = {};
    char m_szFileName[FILE_NAME_MAX + 1] = {};  // the received file's path
    bool m_bAbortSent = false;

private:
    int FillRx();
    // The descriptor under the channel's link, or -1 (looked up per transfer).
    int LineFd();
    int m_nLineFd = -2;
    unsigned char m_rx[4096];
    int m_nRxPos = 0;
    int m_nRxLen = 0;
    int m_nPushed = -1;
};
