// CKermit: files with the Kermit protocol (printable packets with the
// one-character check, control quoting, optional eighth-bit quoting and
// repeat counts, negotiated by the Send-Init exchange; one packet in flight).
#pragma once

#include "xfer.h"

#include <string>

class CKermit : public CXferProtocol {
public:
    CKermit(CLinkChannel* channel, CTransferStatus* status);

    int Send(const char* fileList) override;
    // Receives into the folder `target` (the current folder when empty).
    int Receive(const char* target) override;
    int Prepare() override;

    void SetRecurse(int on) { m_bRecurse = on != 0; }
    void SetStripPath(int on) { m_bStripPath = on != 0; }
    void SetTextMode(int on) { m_bTextMode = on != 0; }

    // Packet layout helpers.
    static int ToChar(int x) { return x + 32; }
    static int UnChar(int c) { return c - 32; }
    static int Ctl(int c) { return c ^ 64; }
    static int Check(const unsigned char* p, int n);

private:
    enum { ABORT = -1, TIMEOUT = -2, FUNNY = -3 };

    int SendPacket(int type, const unsigned char* data, int count);
    int SendAck(int type, const unsigned char* data, int count);
    int ReadPacket(int* seq, unsigned char* data, int* count);
    int Retry();
    void Ack(const unsigned char* data = nullptr, int count = 0);
    int InitData(unsigned char* out);
    void Negotiate(const unsigned char* data, int count);
    int EncodeData(unsigned char* out);
    int DecodeData(const unsigned char* data, int count);
    void ReadAttributes(const unsigned char* data, int count);
    int AckAgain(int packetSeq, bool init);
    void EndTransfer();
    bool FillAhead(size_t n);

    int m_nMaxl = 94;
    int m_bEightBit = 0;
    bool m_bTextMode = false;
    int m_nTime = 10;
    int m_nPad = 0;
    int m_nPadChar = 0;
    int m_nEol = 13;
    int m_nQctl = '#';
    int m_nPeerQbin = 'N';
    int m_nQbin = 'N';
    int m_nRepeat = 1;
    int m_nPeerRepeat = ' ';
    int m_nRepeatPrefix = '~';
    bool m_bStripPath = true;
    bool m_bRecurse = false;
    std::string m_ahead;  // file bytes read but not yet encoded
    bool m_bEof = false;
};
