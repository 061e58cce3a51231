// CAsciiTransfer.
#include "ascii.h"

#include <cstdio>

namespace {
// Sends the files of a list as plain characters, one line at a time with a pause after each, and
// captures plain incoming characters into a file. Both directions are polling loops on the
// caller's thread: they move characters between the engine's file and the channel, show received
// ones to the status, and look for an abort and call the channel's Idle whenever they have to
// wait. A negative Idle result ends the transfer with that code.
constexpr int LINE_MAX_CHARS = 82;
// The DWORD subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
// The signed 64-bit comparison makes a zero or negative ms count as elapsed at once.
bool Elapsed(DWORD start, int ms) { return (long long)(DWORD)(GetTickCount() - start) >= (long long)ms; }
}  // namespace

CAsciiTransfer::CAsciiTransfer(CLinkChannel* channel, CTransferStatus* status, int lineDelay)
    : CXferProtocol(channel, status), m_nLineDelay(lineDelay) {
    m_pStatus->m_nProtocol = XFER_ASCII;
    m_pStatus->m_nChecksumKind = CHECK_NONE;
    m_nBufferSize = 1024;
    m_pBuffer = new unsigned char[1024];
}

// Gives every waiting received character to the status; 1 when the transfer
// must stop.
int CAsciiTransfer::PassReceived() {
    if (CheckAbort()) return 1;
    for (;;) {
        int c = RxPoll();
        if (c < 0) return 0;
        m_pStatus->CharReceived(c);
    }
}

int CAsciiTransfer::Send(const char* fileList) {
    m_pStatus->Reset(1);
    if (!Prepare()) return Result();
    m_pEngine->Begin(fileList, m_nRecurse);
    m_pEngine->ResetSize();
    if (!m_pEngine->NextFile()) {
        Finish();
        return SetResult(XFER_E_NOFILE);
    }
    if (!OpenFile("rb")) return Result();
    char line[LINE_MAX_CHARS];
    for (;;) {
        int n = 0;
        char c;
        // A line ends at a carriage return, at 82 characters or at the end of the file. 200
        // characters without a return go out as 82, 82 and 36. A line feed after the return opens
        // the next line unless it is stripped.
        while (n < LINE_MAX_CHARS && m_pEngine->ReadChar(&c) == 1) {
            m_pStatus->m_nBytes++;
            if (c == '\n' && m_nStripLineFeeds) continue;
            line[n++] = c;
            if (c == '\r') break;
        }
        // Stripped line feeds do not end the inner loop, so an empty line here can only mean that
        // the read gave nothing more.
        if (n == 0) {
            // The end of this file: on to the next of the walk.
            m_pEngine->Close();
            m_bFileOpen = false;
            m_pEngine->ResetSize();
            if (!m_pEngine->NextFile()) break;
            if (!OpenFile("rb")) return Result();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            for (;;) {
                int r = m_pChannel->WriteRawChar((unsigned char)line[i]);
                if (r == 0) break;
                // A full transmit queue is no failure: the same character is tried again after
                // received ones are taken and Idle has run. Other codes end the transfer.
                if (r != COMM_E_TXSHORT) {
                    SetResult(XFER_E_CHARTIMEOUT);
                    Finish();
                    return Result();
                }
                if (PassReceived()) return Result();
                int idle = m_pChannel->Idle();
                if (idle < 0) {
                    SetResult(idle);
                    Finish();
                    return Result();
                }
            }
        }
        if (PassReceived()) return Result();
        DWORD start = GetTickCount();
        while (!Elapsed(start, m_nLineDelay)) {
            if (CheckAbort()) return Result();
            int idle = m_pChannel->Idle();
            if (idle < 0) {
                SetResult(idle);
                Finish();
                return Result();
            }
        }
    }
    Finish();
    return Result();
}

int CAsciiTransfer::Receive(const char* fileName) {
    m_nReceiveTimeout = 10000;
    m_pStatus->Reset(0);
    std::snprintf(m_szFileName, sizeof m_szFileName, "%s", fileName ? fileName : "");
    m_pStatus->m_pszFileName = m_szFileName;
    if (!Prepare()) return Result();
    m_pEngine->Begin(m_szFileName, 0);
    if (!OpenFile("wb")) return Result();
    // Counting from here lets the same limit cover the wait for the first character.
    DWORD quietSince = GetTickCount();
    for (;;) {
        int c = RxPoll();
        if (c >= 0) {
            quietSince = GetTickCount();
            m_pStatus->CharReceived(c);
            // A steady stream never reaches the abort check in the quiet branch below, so every
            // 256th character makes one here.
            if (++m_pStatus->m_nBytes % 256 == 0 && CheckAbort()) return Result();
            if (c == '\n' && m_nStripLineFeeds) continue;
            if (m_pEngine->WriteChar(c) != 1) {
                SetResult(XFER_E_WRITE);
                Finish();
                return Result();
            }
            continue;
        }
        if (CheckAbort()) return Result();
        // Silence is how a capture normally ends, and it still reports XFER_E_TIMEOUT.
        if (Elapsed(quietSince, m_nReceiveTimeout)) {
            SetResult(XFER_E_TIMEOUT);
            Finish();
            return Result();
        }
        int idle = m_pChannel->Idle();
        if (idle < 0) {
            SetResult(idle);
            Finish();
            return Result();
        }
    }
}
