// CConnectionController: the data program's one connection object. It owns
// the link (a numbered COM port or the comm handle of a TAPI data call), the
// terminal emulation over it, the port settings, the line control and the
// modem; it keeps the user's communication, display and transfer choices, the
// dial list, the capture file, the host-mode texts and the lamp states, and
// the flags through which the user-interface thread, the comm reader thread
// and the script thread work together.
//
// Threads. The link, the terminal and the terminal window's buffers are used
// by the user-interface thread, the comm reader thread and the script thread;
// each holds the link lock (CLinkLock) around its own use of them: the reader
// around each input pass, the others around their sends, reads, screen
// changes and port changes. Nobody waits for another thread while holding
// it; in particular StopReader is never called under the link lock, and code
// that runs under it on the reader thread (the screen driver, the terminal
// window's buffers) only marks window areas invalid and never sends a
// message to the user-interface thread and waits for it.
//
// The one-key mailbox (PutMailboxKey / TakeMailboxKey) has a lock of its own
// that is held only for the store or the take.
#pragma once

#include <afx.h>
#include <afxwin.h>

#include "linkchan.h"
#include "modem.h"
#include "scrndrvr.h"
#include "terminal.h"
#include "xfer.h"

#include <atomic>
#include <cstdio>
#include <mutex>

// Lamp indexes of m_nLamp, and the lamp values.
enum {
    LAMP_CTS = 0,
    LAMP_DSR = 1,
    LAMP_RI = 2,
    LAMP_DCD = 3,
    LAMP_TXQUEUE = 4,
    LAMP_RXQUEUE = 5,
    LAMP_COUNT = 6,
};
enum { LAMP_LIT = 0, LAMP_DARK = 1, LAMP_BLINK = 2, LAMP_BLINK_AUX = 3 };

// Transfer protocols of m_nProtocol.
enum {
    PROTO_ZMODEM = 0,
    PROTO_XMODEM = 1,
    PROTO_XMODEM1K = 2,
    PROTO_XMODEM1KG = 3,
    PROTO_YMODEM = 4,
    PROTO_YMODEMG = 5,
    PROTO_KERMIT = 6,
    PROTO_ASCII = 7,
};

// Emulations of m_nEmulation.
enum { EMU_ANSI = 0, EMU_VT100 = 1, EMU_VT52 = 2, EMU_TTY = 3 };

// Results of RunTransfer.
enum { TRANSFER_DONE = 0, TRANSFER_CANCELLED = 1, TRANSFER_FAILED = 2 };

// The dial list: at most this many entries are read from "DialList.DEF".
enum { DIAL_LIST_SIZE = 100, DIAL_LIST_READ = 99, DIAL_LINE_MAX = 255 };

// COM port indexes the controller opens: 0 ("COM1") to 31.
enum { COM_PORT_COUNT = 32 };

// The modem text record shown by the Modem settings page.
struct ModemTexts {
    char szName[40];
    char szPrefix[8];
    char szSuffix[8];
    char szInit[64];
    char szToneDial[16];
    char szPulseDial[16];
    char szHangUp[32];
    char szReset[16];
    char szSetRegister[16];
    char szQueryRegister[16];
    char szAutoAnswerOn[16];
    char szAutoAnswerOff[16];
    char szAnswer[8];
    char szEchoOn[8];
    char szEchoOff[8];
    char szOnline[8];
    char szOnHook[8];
    char szOffHook[8];
    char szNumericResults[8];
    char szVerboseResults[8];
};

// The options of the transfer-protocol pages, in the order they are kept.
struct ProtocolOptions {
    int nAsciiStripLineFeeds = 0;
    int nAsciiRecurse = 0;
    int nKermitRecurse = 0;
    int nKermitStripPath = 1;
    int nKermitDataType = 0;  // 0 ASCII characters, 1 binary data
    int nYmodemRecurse = 0;
    int nYmodemStripPath = 1;
    int nYmodemGRecurse = 0;
    int nYmodemGStripPath = 1;
    int nZmodemAutoDownload = 1;
    int nZmodemStripPath = 1;
    int nZmodemRecurse = 0;
    int nZmodemResume = 1;
    int nZmodemWindow = 0;     // 0 streaming, 1 1K, 2 2K, 3 4K window
    int nZmodemOverwrite = 0;  // 0 no overwrite ... 6 newer or larger
    int nZmodemMaxErrors = 200;
};

class CConnectionController {
public:
    // Reads the host-mode texts, the dial list and the last font from the
    // registry and the install folder; see the members for the defaults.
    CConnectionController();
    ~CConnectionController();
    CConnectionController(const CConnectionController&) = delete;
    CConnectionController& operator=(const CConnectionController&) = delete;

    // --- Port -------------------------------------------------------------
    // Link, terminal, line control and port settings on `driver`: 0 success,
    // 1 failure (the port stays closed).
    int Open(CScreenDriver* driver);
    void Close();
    // Close, then Open on m_pScreenDriver; a failure is shown to the user and
    // sets m_bOpenFailed. 1 success (also without a screen driver), 0 failure.
    int OpenWithMessage();
    // Stops the reader if it runs, OpenWithMessage, ResetModem, and starts
    // the reader again when both worked. Always 1.
    int Reconnect();

    void SetFlowControl(int index);  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 DTR/DSR
    void ApplyPortSettings();
    void SetBaud(int baud);
    void SetParity(char parity);  // 'N', 'O', 'E', 'S', 'M'
    void SetDataBits(int bits);   // 5 to 8
    void SetStopBits(int bits);   // 1 or 2

    void RefreshModemLamps();
    void RefreshQueueLamps();

    // --- Modem ------------------------------------------------------------
    int AttachModem();  // 0 success, 3 failure
    int InitModem();    // 0 success, 3 failure
    void DetachModem();
    int ResetModem();   // always 1
    void SetAutoAnswer(int on);
    void Dial();
    void Answer();
    void HangUp();

    // --- Text -------------------------------------------------------------
    void SendKey(int ch);
    void SendText(const char* text);
    // The characters already received, at most capacity - 1, terminated.
    void ReadPending(char* buffer, int capacity);

    // --- Transfers --------------------------------------------------------
    // One transfer with the current request: TRANSFER_DONE, _CANCELLED or
    // _FAILED. A Close while it runs (from a message dispatched inside its
    // abort test, a dropped call) cancels it; the port closes when it ends.
    int RunTransfer();
    int GetProtocol() const { return m_nProtocol; }
    void SetProtocol(int protocol) { m_nProtocol = protocol; }
    // The cancel test of the transfer status objects: dispatches at most one
    // pending window message of the calling thread, then 0 while
    // m_bTransferGoOn is set and -901 when it is clear.
    int CheckTransferAbort();

    // --- Comm reader thread and input pump ----------------------------------
    void StartReader();
    void StopReader();
    // One input pass: the last character read, or the terminal's negative
    // answer that none was waiting (0 when no port is open).
    int ReadInput();

    // --- The one-key mailbox of host mode ----------------------------------
    // Stores the key when the mailbox is empty: TRUE stored, FALSE the
    // previous key is still there (the new one is dropped). Never waits.
    BOOL PutMailboxKey(int ch);
    // The waiting key, or -1 when none; empties the mailbox.
    int TakeMailboxKey();

    // --- Capture ----------------------------------------------------------
    // Opens `path` for writing (an existing file is emptied): TRUE when open.
    BOOL OpenCapture(const char* path);
    void CloseCapture();
    // Writes to the capture file while capture is on.
    void WriteCapture(const char* data, int length);

    // --- Dial list --------------------------------------------------------
    // Reads "DialList.DEF" from `folder` (replacing the list).
    void LoadDialList(const char* folder);
    // Appends "name:number" to "DialList.DEF" of the install folder and to
    // the list; FALSE when the entry is refused (see the source) or the file
    // cannot be written.
    BOOL AppendDialList(const char* name, const char* number);

    // The install folder: HKLM "SOFTWARE\NorvelTelvix" value "Path", else the
    // current directory.
    static CString GetInstallFolder();
    // The program's main window, owner of the controller's message boxes
    // (AfxGetMainWnd when none was set).
    void SetOwnerWindow(HWND hwnd) { m_hOwner = hwnd; }

    // The link lock (recursive on its own thread).
    void LockLink() { m_csLink.lock(); }
    void UnlockLink() { m_csLink.unlock(); }

    // ======================================================================
    // Members, in the order the program keeps them.
    int m_bTapiMode = 0;
    // "NO CARRIER" watch of the terminal window.
    char m_szCarrierWatch[20] = {};
    int m_nCarrierWatchLen = 0;
    int m_bLineStart = 0;
    int m_bCollecting = 0;
    // Kept for the connect dialog.
    int m_nConnectValue1 = 1;
    int m_nConnectValue2 = 0;
    std::atomic<int> m_bHangUpRequest{0};
    // Set by the Dialing dialog.
    int m_nDialingMark1 = 0;
    int m_nDialingMark2 = 0;
    CTransferStatus* m_pTransferStatus = nullptr;
    CSerialLink* m_pLink = nullptr;
    CTerminal* m_pTerminal = nullptr;
    CPortSettings* m_pPortSettings = nullptr;
    CLineControl* m_pLineControl = nullptr;
    CModem* m_pModem = nullptr;
    ModemTexts m_ModemTexts{};
    CTransfer* m_pTransfer = nullptr;
    short m_nLineErrors = 0;
    int m_nComPort = 1;  // 0-based: 1 is "COM2"
    std::atomic<int> m_bPortOpen{0};
    std::atomic<int> m_bReaderRunning{0};
    std::atomic<int> m_bAutoDownloadSeen{0};
    int m_nRxQueueSize = 4096;
    int m_nTxQueueSize = 4096;
    std::atomic<int> m_nLamp[LAMP_COUNT] = {1, 1, 1, 1, 1, 1};
    int m_nFlowControl = 2;
    int m_nBaud = 38400;
    char m_chParity = 'N';
    int m_nDataBits = 8;
    int m_nStopBits = 1;
    // Read back from the port settings by RefreshModemLamps (status bar).
    std::atomic<int> m_nPortBaud{0};
    std::atomic<char> m_chPortParity{'N'};
    std::atomic<int> m_nPortDataBits{0};
    std::atomic<int> m_nPortStopBits{0};
    std::atomic<int> m_bModemAttached{0};
    CString m_strNumber;
    CString m_strName;
    CString m_strDialList[DIAL_LIST_SIZE];
    int m_nDialListCount = 0;
    int m_nDialListRefused = 0;  // lines of the file that were not taken
    std::atomic<int> m_bOnline{0};
    int m_bAutoAnswer = 0;
    std::atomic<int> m_bQuickKey{0};
    int m_bChatMode = 0;
    std::atomic<int> m_bHostMode{0};
    int m_bKeyWaiting = 0;  // guarded by the mailbox lock
    int m_bPhoneBookUsed = 0;
    int m_chKey = 0;        // guarded by the mailbox lock
    // Host statistics.
    int m_nHostCalls = 0;
    CString m_strHostLastCaller;
    CString m_strHostOnlineTime;
    CString m_strHostOfflineTime;
    CString m_strTitle;     // host welcome text
    CString m_strHostSetting[5];
    CString m_strPassword;  // "1": callers give a password; "0": not
    CString m_strHostText;
    int m_bBusy = 0;
    // Set by the watch in host mode; read and cleared by the script thread.
    std::atomic<int> m_bCarrierLost1{0};
    std::atomic<int> m_bCarrierLost2{0};
    std::atomic<int> m_bScriptRunning{0};
    std::atomic<int> m_bCapture{0};
    CString m_strCaptureName;
    std::FILE* m_fpCapture = nullptr;
    int m_bOpenFailed = 0;
    std::mutex m_csMailbox;
    int m_nProtocol = 0;
    CString m_strSendList;
    CString m_strReceiveName;
    int m_nSendListSize = 0;
    int m_bSend = 1;
    int m_bScanDownloads = 1;
    std::atomic<int> m_bTransferGoOn{0};
    ProtocolOptions m_Options;
    // Display members (loaded and saved by the application).
    int m_nEmulation = 0;
    int m_nRows = 25;
    int m_nColumns = 80;
    LOGFONT m_lfFont{};
    char m_chForeground = 10;
    char m_chBackground = 0;
    int m_nChatSendMode = 0;
    int m_nCursorShape = 0;
    CScreenDriver* m_pScreenDriver = nullptr;
    // The reader handshake: the stop request and the stopped mark.
    std::atomic<int> m_bReaderStop{0};
    std::atomic<int> m_bReaderStopped{0};

private:
    static DWORD WINAPI ReaderThread(LPVOID controller);
    void ReaderLoop();
    void Beep();
    void DestroyPort();
    int ShowBox(const char* text, const char* caption, UINT type);

    std::recursive_mutex m_csLink;
    std::mutex m_csCapture;
    void* m_hReader = nullptr;  // the reader thread
    int m_bCloseAfterTransfer = 0;
    HWND m_hOwner = NULL;
};

// The program's one controller.
extern CConnectionController g_Controller;

// What a beep of the controller does (hang-up, failed open); the default
// rings the terminal bell of the program's standard error when it is one.
typedef void (*ControllerBeepHook)();
ControllerBeepHook SetControllerBeepHook(ControllerBeepHook hook);

// Holds the controller's link lock for a scope.
class CLinkLock {
public:
    explicit CLinkLock(CConnectionController& c = g_Controller) : m_c(c) { m_c.LockLink(); }
    ~CLinkLock() { m_c.UnlockLink(); }
    CLinkLock(const CLinkLock&) = delete;
    CLinkLock& operator=(const CLinkLock&) = delete;

private:
    CConnectionController& m_c;
};
