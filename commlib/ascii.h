// CAsciiTransfer: text files sent as plain characters line by line with a
// pause after each line, and plain received characters captured to a file.
#pragma once

#include "xfer.h"

class CAsciiTransfer : public CXferProtocol {
public:
    CAsciiTransfer(CLinkChannel* channel, CTransferStatus* status, int lineDelay);

    int Send(const char* fileList) override;
    // Captures into the named file until 10 s of silence or a cancel.
    int Receive(const char* fileName) override;

    void SetRecurse(int on) { m_nRecurse = on != 0; }
    void SetStripLineFeeds(int on) { m_nStripLineFeeds = on != 0; }

private:
    int PassReceived();

    int m_nLineDelay;
    int m_nRecurse = 0;
    int m_nStripLineFeeds = 0;
    int m_nReceiveTimeout = 10000;
};
