// The Xmodem and Ymodem family on one engine: Xmodem (128-byte blocks,
// CRC-16 with fall-back to the 8-bit sum), Xmodem-1K, Xmodem-1K-G (streamed),
// Ymodem (batches with a block 0 naming each file) and Ymodem-G.
#pragma once

#include "crc.h"
#include "xfer.h"

class CXmodem : public CXferProtocol {
public:
    CXmodem(CLinkChannel* channel, CTransferStatus* status);
    ~CXmodem() override;

    int Send(const char* fileList) override;
    // Receives into the named file.
    int Receive(const char* fileName) override;
    int Prepare() override;

    // Milliseconds to wait for a start character or an answer.
    void SetWait(int ms) { m_nWait = ms > 0 ? ms : 1000; }

protected:
    CXmodem(CLinkChannel* channel, CTransferStatus* status, int kind);

    void RestoreCrcMode();
    void FallBack();
    int StartChar() const;
    int SendStart();
    int ReadBlock(int* length);
    int ReceiveOneFile();
    int SendOneFile();
    int WaitStart();
    int WaitAck(bool dataSent);
    int ReadNextBlock();
    int SendBlock(int number, int length);
    bool Streaming() const { return m_pStatus->m_nProtocol == XFER_XMODEM1KG || m_pStatus->m_nProtocol == XFER_YMODEMG; }

    CChecksum* m_pCheck = nullptr;
    int m_bCrcMode = 1;
    int m_nLastHeader = 0;
    int m_nWait = 10000;
    int m_nExpected = 1;
    int m_nBlockNumber = 0;
    int m_nBlockLength = 0;
    unsigned char m_block[1024 + 8];
};

class CXmodem1K : public CXmodem {
public:
    CXmodem1K(CLinkChannel* channel, CTransferStatus* status) : CXmodem(channel, status, XFER_XMODEM1K) {}
};

class CXmodem1KG : public CXmodem {
public:
    CXmodem1KG(CLinkChannel* channel, CTransferStatus* status) : CXmodem(channel, status, XFER_XMODEM1KG) {}
};

class CYmodem : public CXmodem {
public:
    CYmodem(CLinkChannel* channel, CTransferStatus* status) : CXmodem(channel, status, XFER_YMODEM) {}

    int Send(const char* fileList) override;
    // Receives the batch into the folder `folder` (the current one when empty).
    int Receive(const char* folder) override;

    void SetRecurse(int on) { m_bRecurse = on != 0; }
    void SetStripPath(int on) { m_bStripPath = on != 0; }

protected:
    CYmodem(CLinkChannel* channel, CTransferStatus* status, int kind) : CXmodem(channel, status, kind) {}

    bool m_bStripPath = true;
    bool m_bRecurse = false;
};

class CYmodemG : public CYmodem {
public:
    CYmodemG(CLinkChannel* channel, CTransferStatus* status) : CYmodem(channel, status, XFER_YMODEMG) {}
};
