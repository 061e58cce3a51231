// The comm reader thread and the input pump: received characters go through
// the terminal emulation onto the screen, one pass per comm event, and the
// start of a Zmodem download sent by the far end is handed to the transfer.
#include "Controller.h"

#include "ModaraTapi.h"

namespace {

constexpr unsigned kReaderEvents = 0x179;  // RXCHAR, CTS, DSR, RLSD, BREAK, RING
constexpr int kPassLimit = 5000;
constexpr int CAN = 24;

}  // namespace

void CConnectionController::StartReader() {
    if (m_hReader) {
        // A reader that ended by itself (a Zmodem request) is gone: collect it.
        if (!m_bReaderRunning && m_bReaderStopped) {
            WaitForSingleObject(m_hReader, INFINITE);
            CloseHandle(m_hReader);
            m_hReader = nullptr;
        } else {
            return;  // at most one reader
        }
    }
    m_bReaderStop = 0;
    m_bReaderStopped = 0;
    // Running from the start, so that a caller that asks at once sees it.
    m_bReaderRunning = 1;
    DWORD id = 0;
    m_hReader = CreateThread(nullptr, 0, &CConnectionController::ReaderThread, this, 0, &id);
    if (!m_hReader) {
        m_bReaderRunning = 0;
        m_bReaderStopped = 1;
    }
}

void CConnectionController::StopReader() {
    if (!m_hReader) return;
    m_bReaderStop = 1;
    {
        // The zero mask ends a pending wait for a comm event at once.
        CLinkLock lock(*this);
        if (m_bPortOpen && m_pLink) static_cast<CWin32Link*>(m_pLink)->SetEventMask(0);
    }
    WaitForSingleObject(m_hReader, INFINITE);
    CloseHandle(m_hReader);
    m_hReader = nullptr;
}

DWORD WINAPI CConnectionController::ReaderThread(LPVOID controller) {
    static_cast<CConnectionController*>(controller)->ReaderLoop();
    return 1;
}

void CConnectionController::ReaderLoop() {
    m_bReaderRunning = 1;
    CWin32Link* link = nullptr;
    {
        CLinkLock lock(*this);
        if (m_bPortOpen && m_pLink) {
            link = static_cast<CWin32Link*>(m_pLink);
            unsigned mask = 0;
            link->GetEventMask(&mask);
            if (!m_bReaderStop) link->SetEventMask(mask | kReaderEvents);
        }
    }
    auto pass = [this] {
        ReadInput();
        RefreshModemLamps();
        RefreshQueueLamps();
    };
    // Data may have come before the mask was set.
    if (m_bTapiMode && g_Tapi.bConnected) pass();
    while (!m_bReaderStop) {
        MSG msg;
        if (PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        if (!link) break;  // no port: nothing to wait for
        unsigned events = 0;
        link->WaitEvent(&events);
        if (m_bReaderStop) break;
        pass();
        if (m_bAutoDownloadSeen) break;
    }
    m_bReaderRunning = 0;
    m_bReaderStopped = 1;
}

int CConnectionController::ReadInput() {
    CLinkLock lock(*this);
    // A terminal exists exactly while a port (numbered, or the call's handle) is
    // open; the TAPI layer's state belongs to the user-interface thread.
    if (!m_pTerminal) return 0;
    int c = COMM_E_NOCHAR;
    for (int i = 0; i < kPassLimit; ++i) {
        c = m_pTerminal->ReadChar(0);
        if (c < 0) break;
        if (c == CAN && m_Options.nZmodemAutoDownload == 1) {
            // ZDLE, the hex header mark and frame type "00" (ZRQINIT).
            ChannelIdleWait(m_pTerminal, 200);
            c = m_pTerminal->ReadChar(0);
            if (c < 0) break;
            if (c != 'B') continue;
            c = m_pTerminal->ReadChar(0);
            if (c < 0) break;
            if (c != '0') continue;
            c = m_pTerminal->ReadChar(0);
            if (c < 0) break;
            if (c == '0') {
                m_bAutoDownloadSeen = 1;
                break;
            }
        }
    }
    return c;
}
