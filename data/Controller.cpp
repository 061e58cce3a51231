// The connection controller: port, modem, text, transfers, dial list,
// capture and the mailbox. The reader thread and the input pump are in
// CommReader.cpp.
#include "Controller.h"

#include "DataStrings.h"
#include "ModaraApp.h"
#include "ModaraTapi.h"

#include "ascii.h"
#include "kermit.h"
#include "vt100.h"
#include "winreg.h"
#include "xymodem.h"
#include "zmodem.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

// Keeps one connection's link, terminal, line control, port settings and modem together, and runs
// keys, text, dialling and file transfers over them. Open builds the objects from the link upwards
// and publishes them in the members; Close and DestroyPort take them down in the opposite order,
// because each one works on the one below it. Methods that touch these objects hold the recursive
// link lock, while the mailbox and the capture file have locks of their own. A transfer holds the
// link lock for its whole run, and a Close arriving meanwhile only leaves a request that
// RunTransfer carries out at its end. The constructor reads the registry and the dial list, so for
// this global object that happens during static initialisation.
CConnectionController g_Controller;

namespace {

void DefaultBeep() {
    if (isatty(2)) {
        ssize_t r = write(2, "\a", 1);
        (void)r;
    }
}
ControllerBeepHook g_beep = &DefaultBeep;

// A REG_SZ value of at most `max` bytes (its terminating zero included), or
// false when the key or value is missing, of another type, or too long.
bool ReadText(HKEY root, const char* keyName, const char* valueName, DWORD max, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // The buffer starts out as zeros and has one byte more than the query may fill, so the text is
    // terminated even when the stored value lacks its zero.
    std::string buf(max + 1, '\0');
    DWORD type = 0, size = max;
    LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&buf[0]), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size > max) return false;
    buf.resize(size);
    // The returned size normally counts the terminating zero, which must not become part of the
    // std::string. Cutting at the first zero handles values stored with or without one.
    size_t nul = buf.find('\0');
    if (nul != std::string::npos) buf.resize(nul);
    *out = buf;
    return true;
}

bool HasControlChars(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// Characters a dial-list number may hold: what a modem or TAPI dials.
bool IsDialListNumber(const std::string& s) {
    if (s.empty()) return false;
    // The unsigned loop variable keeps bytes above 127 positive, so the range comparisons hold for
    // them too. Letters pass as well as digits and dialling marks, but ":" does not, and
    // LoadDialList and AppendDialList rely on that to find where the number starts.
    for (unsigned char c : s)
        if (!std::strchr("0123456789*#+-(),. WwPpTt@!$?;", c) && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

const char* DialListName() { return "DialList.DEF"; }

}  // namespace

// Returns the previous hook so that a caller can put it back later; null selects the default, so
// g_beep can be called without a test. The pointer has no lock, so change it only while no other
// thread can beep.
ControllerBeepHook SetControllerBeepHook(ControllerBeepHook hook) {
    ControllerBeepHook old = g_beep;
    g_beep = hook ? hook : &DefaultBeep;
    return old;
}

void CConnectionController::Beep() { g_beep(); }

// ---------------------------------------------------------------------------
// Construction

CConnectionController::CConnectionController() {
    // Host-mode texts.
    m_strTitle = "Welcome to Parlix Host";
    // These defaults stand only when the registry value cannot be read. A value that is present
    // but does not begin with "1" turns the password off: "10" gives "1", while "yes" or an empty
    // text gives "0".
    m_strPassword = "1";
    {
        std::string check, welcome;
        bool okCheck = ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix\\Data", "HMCheckPassword", 256, &check);
        bool okWelcome = ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix\\Data", "HMWelcomeMsg", 256, &welcome);
        if (okCheck) m_strPassword = (!check.empty() && check[0] == '1') ? "1" : "0";
        // Unlike the face name further down, an empty stored welcome text is taken as it is and
        // replaces the default.
        if (okWelcome) m_strTitle = welcome.c_str();
    }

    // Dial list.
    LoadDialList(GetInstallFolder());

    // Modem texts.
    auto put = [](char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); };
    ModemTexts& t = m_ModemTexts;
    put(t.szName, sizeof t.szName, "Hayes compatible");
    put(t.szPrefix, sizeof t.szPrefix, "AT");
    put(t.szSuffix, sizeof t.szSuffix, "\r");
    put(t.szInit, sizeof t.szInit, "Z");
    put(t.szToneDial, sizeof t.szToneDial, "DT");
    put(t.szPulseDial, sizeof t.szPulseDial, "DP");
    put(t.szHangUp, sizeof t.szHangUp, "~~~+++~~~ATH0");
    put(t.szReset, sizeof t.szReset, "Z");
    put(t.szSetRegister, sizeof t.szSetRegister, "S%d=%d");
    put(t.szQueryRegister, sizeof t.szQueryRegister, "S%d?");
    put(t.szAutoAnswerOn, sizeof t.szAutoAnswerOn, "S0=1");
    put(t.szAutoAnswerOff, sizeof t.szAutoAnswerOff, "S0=0");
    put(t.szAnswer, sizeof t.szAnswer, "A");
    put(t.szEchoOn, sizeof t.szEchoOn, "E1");
    put(t.szEchoOff, sizeof t.szEchoOff, "E0");
    put(t.szOnline, sizeof t.szOnline, "O");
    put(t.szOnHook, sizeof t.szOnHook, "H0");
    put(t.szOffHook, sizeof t.szOffHook, "H1");
    put(t.szNumericResults, sizeof t.szNumericResults, "V0");
    put(t.szVerboseResults, sizeof t.szVerboseResults, "V1");

    // The last font: a stored face name keeps the size the settings load
    // gives; without one, "Courier New" 8 x 16. A face name that does not fit
    // the font record is not taken.
    std::string face;
    if (ReadText(HKEY_CURRENT_USER, "Software\\NorvelTelvix\\NTXDATA\\Settings", "LastFontUsed", 256, &face) &&
        !face.empty() && face.size() < sizeof m_lfFont.lfFaceName && !HasControlChars(face)) {
        // Only the name is set here; height and width stay at zero until the settings are loaded.
        std::snprintf(m_lfFont.lfFaceName, sizeof m_lfFont.lfFaceName, "%s", face.c_str());
    } else {
        std::snprintf(m_lfFont.lfFaceName, sizeof m_lfFont.lfFaceName, "%s", "Courier New");
        m_lfFont.lfHeight = 16;
        m_lfFont.lfWidth = 8;
    }

    m_strCaptureName = "Default.Cap";
}

CConnectionController::~CConnectionController() {
    // The order matters. The reader uses the terminal and must stop first, without the link lock
    // held, and HangUp still needs both the modem and the open port, so it comes before either is
    // deleted.
    if (m_hReader) StopReader();
    if (m_bCapture) CloseCapture();
    if (m_bOnline) HangUp();
    if (m_bPortOpen) {
        // The modem was attached to the terminal, so it goes before DestroyPort deletes that
        // terminal.
        delete m_pModem;
        m_pModem = nullptr;
        DestroyPort();
    } else {
        delete m_pModem;
        m_pModem = nullptr;
    }
}

CString CConnectionController::GetInstallFolder() {
    std::string path;
    // Only an absolute folder without control characters is taken.
    if (ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix", "Path", 256, &path) && !path.empty() &&
        path[0] == '/' && !HasControlChars(path)) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return CString(path.c_str());
    }
    char cwd[MAX_PATH] = {};
    if (!GetCurrentDirectory(sizeof cwd, cwd)) return CString(".");
    return CString(cwd);
}

// ---------------------------------------------------------------------------
// Dial list

void CConnectionController::LoadDialList(const char* folder) {
    for (auto& e : m_strDialList) e.Empty();
    m_nDialListCount = 0;
    if (!folder) return;
    std::string path = std::string(folder) + "/" + DialListName();
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    // Each line: name ":" number, at most 255 characters. A longer line, or
    // one with control characters, without a ":" or without a dialable
    // number, is skipped whole (it is neither cut nor split into two).
    std::string line;
    // An int, not a char, so that EOF stays distinct from a byte of value 255.
    int c;
    bool eof = false;
    while (!eof && m_nDialListCount < DIAL_LIST_READ) {
        line.clear();
        bool tooLong = false;
        for (;;) {
            c = std::fgetc(f);
            if (c == EOF) {
                eof = true;
                break;
            }
            if (c == '\n') break;
            // One character beyond the limit is stored to leave room for a carriage return. A line
            // of 255 characters plus "\r" fills 256 places and is back to 255 after the pop below;
            // 256 characters without "\r" are stored too, but fail the length test. Anything
            // longer is read on to its end with tooLong set, so its tail is not taken for a new
            // line.
            if (line.size() < DIAL_LINE_MAX + 1)
                line.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        // Ends the loop after a final newline without counting an empty line. A last line that has
        // no newline is not empty and is still handled below.
        if (eof && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // This only proves that a separator exists. The number is taken after the last ":", so in
        // "a:b:555" it is "555" and the name keeps its own colon.
        size_t colon = line.find(':');
        bool ok = !tooLong && line.size() <= DIAL_LINE_MAX && !line.empty() && !HasControlChars(line) &&
                  colon != std::string::npos && IsDialListNumber(line.substr(line.rfind(':') + 1));
        if (!ok) {
            // Blank lines are skipped without being counted as refused.
            if (!line.empty() || tooLong) ++m_nDialListRefused;
            continue;
        }
        m_strDialList[m_nDialListCount++] = line.c_str();
    }
    std::fclose(f);
}

BOOL CConnectionController::AppendDialList(const char* name, const char* number) {
    if (!name || !number) return FALSE;
    std::string n(name), num(number);
    // The name may not hold the separator; the whole line fits a line of the
    // file as the list reads it.
    if (n.find(':') != std::string::npos || HasControlChars(n) || !IsDialListNumber(num) ||
        n.size() + 1 + num.size() > DIAL_LINE_MAX)
        return FALSE;
    std::string path = std::string(GetInstallFolder()) + "/" + DialListName();
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return FALSE;
    std::string line = n + ":" + num;
    // Output is buffered, so a full disk may show only when fclose flushes it. Both results must
    // be good before the entry counts as written.
    bool ok = std::fprintf(f, "%s\n", line.c_str()) > 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return FALSE;
    // The file is the lasting store. When the list in memory already has 99 entries, the new one
    // goes to the file alone and the call still returns TRUE.
    if (m_nDialListCount < DIAL_LIST_READ) m_strDialList[m_nDialListCount++] = line.c_str();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Port

int CConnectionController::Open(CScreenDriver* driver) {
    CLinkLock lock(*this);
    // Close leaves m_pLink set when it had to put the closing off for a running transfer; that is
    // what the next test detects.
    if (m_pLink) Close();  // the modem goes with the terminal it works on
    if (m_pLink) return 1;  // a transfer still runs on it
    // Link.
    CSerialLink* link = nullptr;
    if (m_bTapiMode) {
        HANDLE h = TapiCommHandle();
        if (!h) return 1;
        link = new CWin32HandlePort(h, m_nRxQueueSize, m_nTxQueueSize, 0);
    } else {
        if (m_nComPort < 0 || m_nComPort >= COM_PORT_COUNT) return 1;
        link = new CWin32ComPort(m_nComPort, m_nRxQueueSize, m_nTxQueueSize, 0);
    }
    if (!link) return 1;

    // Terminal.
    CTerminal* term = nullptr;
    // An unknown emulation number falls back to ANSI, so a bad setting cannot leave the port
    // without a terminal.
    switch (m_nEmulation) {
    case EMU_VT100: term = new CVt100Terminal(driver, link, 255); break;
    case EMU_VT52: term = new CVt52Terminal(driver, link, 255); break;
    case EMU_TTY: term = new CTtyTerminal(driver, link); break;
    default: term = new CAnsiTerminal(driver, link, 255); break;
    }
    if (!term) {
        delete link;
        return 1;
    }

    // The link's pending status: anything but 0 means it did not open.
    short errors = 0;
    int status = term->GetErrors(&errors);
    m_nLineErrors = errors;
    if (status != 0) {
        // The terminal was built on the link, so it is deleted first. None of the members has been
        // set yet, so there is nothing else to undo.
        delete term;
        delete link;
        m_bPortOpen = 0;
        return 1;
    }
    m_pLink = link;
    m_pTerminal = term;
    m_pLineControl = new CLineControl(term);
    m_pPortSettings = new CPortSettings(term);
    // In TAPI mode the handle belongs to a call that is already set up, so its line settings are
    // left as they are.
    if (!m_bTapiMode) {
        m_pPortSettings->Set(m_nBaud, m_chParity, m_nDataBits, m_nStopBits);
    }
    // Set last, so that code reading this flag without the link lock sees it only once all the
    // objects exist.
    m_bPortOpen = 1;
    return 0;
}

// Deletes from the top down: line control and port settings work on the terminal, and the terminal
// on the link. A modem must already be gone. Each pointer is cleared, so a second call does
// nothing.
void CConnectionController::DestroyPort() {
    delete m_pLineControl;
    m_pLineControl = nullptr;
    delete m_pPortSettings;
    m_pPortSettings = nullptr;
    delete m_pTerminal;
    m_pTerminal = nullptr;
    delete m_pLink;
    m_pLink = nullptr;
}

void CConnectionController::Close() {
    CLinkLock lock(*this);
    // A transfer runs on the terminal (a message dispatched inside its abort
    // test may get here, as a dropped call does): it is cancelled and the
    // port closes when it has ended.
    if (m_pTransfer) {
        // The link lock is recursive and RunTransfer holds it throughout, so only the transfer's
        // own thread can get here with m_pTransfer set; other threads wait at the lock. Clearing
        // m_bTransferGoOn makes the next CheckTransferAbort report the cancel, and the second flag
        // makes RunTransfer call Close again.
        m_bTransferGoOn = 0;
        m_bCloseAfterTransfer = 1;
        return;
    }
    m_bPortOpen = 0;
    m_bModemAttached = 0;
    m_bOnline = 0;
    for (auto& l : m_nLamp) l = LAMP_DARK;
    // The modem works on the terminal: it cannot outlive it.
    if (m_pModem && m_pTerminal) {
        delete m_pModem;
        m_pModem = nullptr;
    }
    DestroyPort();
}

int CConnectionController::ShowBox(const char* text, const char* caption, UINT type) {
    HWND owner = m_hOwner;
    if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->GetSafeHwnd();
    return ::MessageBox(owner, text, caption, type);
}

int CConnectionController::OpenWithMessage() {
    CString text = DataString(IDS_CANNOT_OPEN);
    text += DataString(IDS_COM);
    CString number;
    // The port index counts from 0 and the message from 1, so index 1 is shown as 2.
    number.Format("%d", m_nComPort + 1);
    text += number;
    Close();
    if (m_pScreenDriver && Open(m_pScreenDriver) != 0) {
        Beep();
        m_bOpenFailed = 1;
        // This method takes no link lock of its own, and the one inside Open has been released by
        // now, so the box does not hold up the other threads while it waits for the user.
        ShowBox(text, DataString(IDS_MODARA_ERROR), MB_OK | MB_ICONERROR);
        return 0;
    }
    m_bOpenFailed = 0;
    return 1;
}

int CConnectionController::Reconnect() {
    // Done before any link lock is taken: the reader needs that lock for its input pass and could
    // not finish while this thread held it.
    if (m_bReaderRunning) StopReader();
    int opened = OpenWithMessage();
    int reset = ResetModem();
    // OpenWithMessage also returns 1 when there is no screen driver and nothing was opened, hence
    // the separate test of m_bPortOpen.
    if (opened && reset && !m_bReaderRunning && m_bPortOpen) StartReader();
    return 1;
}

void CConnectionController::SetFlowControl(int index) {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pLineControl) return;
    // The row is the user's choice, and its two numbers are the two arguments for the line
    // control: index 2 passes 4 and 12. Open sets baud rate, parity, data bits and stop bits, but
    // not flow control, which is sent from here.
    static const int codes[4][2] = {{0, 0}, {1, 1}, {4, 12}, {3, 13}};
    if (index < 0 || index > 3) return;
    m_nFlowControl = index;
    m_pLineControl->SetFlowControl(codes[index][0], codes[index][1]);
}

void CConnectionController::ApplyPortSettings() {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pPortSettings) return;
    m_pPortSettings->Set(m_nBaud, m_chParity, m_nDataBits, m_nStopBits);
}

void CConnectionController::SetBaud(int baud) {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pPortSettings) return;
    // The member takes the value the port settings answer with, which need not be the one asked
    // for. While the port is closed the request is dropped and the member keeps its value;
    // SetParity, SetDataBits and SetStopBits work the same way.
    m_nBaud = m_pPortSettings->SetBaud(baud);
}

void CConnectionController::SetParity(char parity) {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pPortSettings) return;
    m_chParity = m_pPortSettings->SetParity(parity);
}

void CConnectionController::SetDataBits(int bits) {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pPortSettings) return;
    m_nDataBits = m_pPortSettings->SetDataBits(bits);
}

void CConnectionController::SetStopBits(int bits) {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pPortSettings) return;
    m_nStopBits = m_pPortSettings->SetStopBits(bits);
}

void CConnectionController::RefreshModemLamps() {
    CLinkLock lock(*this);
    if (!m_bPortOpen || !m_pLineControl || !m_pPortSettings) {
        for (auto& l : m_nLamp) l = LAMP_DARK;
        return;
    }
    // The queries below follow this refresh, so the lamps show the state of the line at this call.
    m_pLineControl->Refresh();
    m_nLamp[LAMP_CTS] = m_pLineControl->GetCts() == 1 ? LAMP_LIT : LAMP_DARK;
    m_nLamp[LAMP_DSR] = m_pLineControl->GetDsr() == 1 ? LAMP_LIT : LAMP_DARK;
    int ri = m_pLineControl->GetRi() == 1 ? LAMP_BLINK : LAMP_DARK;
    // A reported change of the ring signal overrides its level, so a ring that ended between two
    // refreshes still shows, as LAMP_BLINK_AUX.
    if (m_pLineControl->GetRiChanged() == 1) ri = LAMP_BLINK_AUX;
    m_nLamp[LAMP_RI] = ri;
    bool dcd = m_pLineControl->GetDcd() == 1;
    m_nLamp[LAMP_DCD] = dcd ? LAMP_LIT : LAMP_DARK;
    // Carrier detect alone decides the online state here, so a dropped carrier clears m_bOnline at
    // the next refresh.
    m_bOnline = dcd ? 1 : 0;
    m_nPortBaud = m_pPortSettings->GetBaud();
    m_chPortParity = m_pPortSettings->GetParity();
    m_nPortDataBits = m_pPortSettings->GetDataBits();
    m_nPortStopBits = m_pPortSettings->GetStopBits();
}

void CConnectionController::RefreshQueueLamps() {
    CLinkLock lock(*this);
    // Leaves the lamps alone when no port is open; Close has already darkened them.
    if (!m_bPortOpen || !m_pTerminal) return;
    m_nLamp[LAMP_RXQUEUE] = m_pTerminal->GetRxCount() > 0 ? LAMP_BLINK : LAMP_DARK;
    m_nLamp[LAMP_TXQUEUE] = m_pTerminal->GetTxCount() > 0 ? LAMP_BLINK : LAMP_DARK;
}

// ---------------------------------------------------------------------------
// Modem

int CConnectionController::AttachModem() {
    CLinkLock lock(*this);
    if (!m_pTerminal) return 3;
    // Any earlier modem is deleted first, so calling this twice leaves one modem and no leak.
    delete m_pModem;
    m_pModem = new CModem;
    if (m_pModem->Attach(m_pTerminal, &g_DefaultModem) < 0) {
        delete m_pModem;
        m_pModem = nullptr;
        return 3;
    }
    return InitModem();
}

int CConnectionController::InitModem() {
    CLinkLock lock(*this);
    if (!m_pModem || !m_pTerminal) return 3;
    // When this fails the modem object stays in m_pModem, but m_bModemAttached is not set. The two
    // therefore differ in meaning, and Dial, Answer and HangUp test the pointer.
    if (m_pModem->Initialise() < 0) return 3;
    SendText("\r\n");
    m_bModemAttached = 1;
    return 0;
}

void CConnectionController::DetachModem() {
    CLinkLock lock(*this);
    m_bModemAttached = 0;
    m_bOnline = 0;
    delete m_pModem;
    m_pModem = nullptr;
}

int CConnectionController::ResetModem() {
    if (!m_bTapiMode) {
        DetachModem();
        // After a failed open there is no terminal to attach to, so the old modem is only removed.
        // The result of AttachModem is not passed on; m_bModemAttached tells whether it worked.
        if (m_bPortOpen) AttachModem();
    }
    return 1;
}

void CConnectionController::SetAutoAnswer(int on) {
    CLinkLock lock(*this);
    if (!m_pModem) return;
    m_bAutoAnswer = on;
    // Only the value 1 switches auto answer on; any other value switches it off.
    if (on == 1)
        m_pModem->AutoAnswerOn();
    else
        m_pModem->AutoAnswerOff();
}

void CConnectionController::Dial() {
    CLinkLock lock(*this);
    if (!m_pModem || !m_bPortOpen) return;
    // The modem refuses a number that is too long or holds anything but
    // dialling characters.
    if (m_strNumber.GetLength() > 30) return;
    m_pModem->Dial(m_strNumber);
}

void CConnectionController::Answer() {
    CLinkLock lock(*this);
    if (!m_pModem || !m_bPortOpen) return;
    m_pModem->Answer();
}

void CConnectionController::HangUp() {
    CLinkLock lock(*this);
    if (!m_pModem || !m_bPortOpen || !m_pTerminal) return;
    m_pModem->HangUp();
    Beep();
    // The link lock is held until the method returns, so the reader and other users of the link
    // stand still during both waits. m_bOnline is not cleared here; that is left to the next lamp
    // refresh, DetachModem or Close.
    ChannelIdleWait(m_pTerminal, 500);
    Beep();
    ChannelIdleWait(m_pTerminal, 500);
    Beep();
}

// ---------------------------------------------------------------------------
// Text

void CConnectionController::SendKey(int ch) {
    CLinkLock lock(*this);
    // A terminal exists exactly while a port (numbered, or the call's handle) is open.
    if (!m_pTerminal) return;
    // The mask brings a sign-extended char back into 0 to 255: -28 is sent as 228.
    m_pTerminal->WriteChar(ch & 0xFF);
}

void CConnectionController::SendText(const char* text) {
    if (!text) return;
    CLinkLock lock(*this);
    // A terminal exists exactly while a port (numbered, or the call's handle) is open.
    if (!m_pTerminal) return;
    for (const char* p = text; *p; ++p) m_pTerminal->WriteChar(static_cast<unsigned char>(*p));
    // While a host-mode caller is online, the sent text is also drawn on the local screen, so the
    // operator sees what the caller gets.
    if (m_bHostMode && m_bOnline && m_pScreenDriver) {
        for (const char* p = text; *p; ++p) m_pScreenDriver->PutChar(static_cast<unsigned char>(*p));
    }
}

void CConnectionController::ReadPending(char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return;
    buffer[0] = 0;
    CLinkLock lock(*this);
    // A terminal exists exactly while a port (numbered, or the call's handle) is open.
    if (!m_pTerminal) return;
    int n = 0;
    // One place is kept for the terminating zero: a capacity of 80 takes at most 79 characters.
    // What does not fit stays unread for the next call.
    while (n < capacity - 1) {
        int c = m_pTerminal->ReadChar(0);
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = 0;
}

// ---------------------------------------------------------------------------
// Transfers

int CConnectionController::CheckTransferAbort() {
    MSG msg;
    // The message goes first and the flag is tested after it, so a cancel or a Close made by its
    // handler already counts in this same call. Handlers run here while RunTransfer holds the link
    // lock.
    if (PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return m_bTransferGoOn ? 0 : XFER_E_CANCELLED;
}

int CConnectionController::RunTransfer() {
    // Held for the whole transfer, so the reader cannot take characters that belong to the
    // protocol. m_bTransferGoOn is not set here: the caller sets it beforehand, or the first
    // CheckTransferAbort cancels.
    CLinkLock lock(*this);
    if (!m_pTerminal) return TRANSFER_FAILED;
    const ProtocolOptions& o = m_Options;
    std::unique_ptr<CTransfer> engine;
    CXferProtocol* proto = nullptr;
    bool send = m_bSend != 0;
    switch (m_nProtocol) {
    case PROTO_ZMODEM: {
        auto* z = new CZmodem(m_pTerminal, m_pTransferStatus);
        if (o.nZmodemRecurse) z->SetRecurse(1);
        z->SetStripPath(send ? 1 : 0);
        // Zero leaves the engine's own error limit in place.
        if (o.nZmodemMaxErrors != 0) z->SetMaxErrors(o.nZmodemMaxErrors);
        // Translates the page's overwrite choice into the engine's numbering: choice 1 becomes 3
        // and choice 6 becomes 1. A stored value outside 0 to 6 becomes 0.
        static const int management[7] = {0, 3, 2, 5, 4, 6, 1};
        int ow = o.nZmodemOverwrite;
        z->SetFileManagement(ow >= 0 && ow < 7 ? management[ow] : 0);
        if (o.nZmodemResume) z->SetResume(1);
        // Only zero or not zero matters here: the choices 1, 2 and 3 all switch the sliding window
        // on.
        z->SetSlidingWindow(o.nZmodemWindow != 0 ? 1 : 0);
        proto = z;
        break;
    }
    case PROTO_XMODEM: proto = new CXmodem(m_pTerminal, m_pTransferStatus); break;
    case PROTO_XMODEM1K: proto = new CXmodem1K(m_pTerminal, m_pTransferStatus); break;
    case PROTO_XMODEM1KG: proto = new CXmodem1KG(m_pTerminal, m_pTransferStatus); break;
    case PROTO_YMODEM:
    case PROTO_YMODEMG: {
        CYmodem* y = m_nProtocol == PROTO_YMODEM ? new CYmodem(m_pTerminal, m_pTransferStatus)
                                                 : new CYmodemG(m_pTerminal, m_pTransferStatus);
        int recurse = m_nProtocol == PROTO_YMODEM ? o.nYmodemRecurse : o.nYmodemGRecurse;
        if (recurse) y->SetRecurse(1);
        y->SetStripPath(send ? 1 : 0);
        proto = y;
        break;
    }
    case PROTO_KERMIT: {
        auto* k = new CKermit(m_pTerminal, m_pTransferStatus);
        if (o.nKermitRecurse) k->SetRecurse(1);
        k->SetStripPath(send ? 1 : 0);
        // The page's choice 0 is "ASCII characters": that is text mode.
        k->SetTextMode(o.nKermitDataType == 0 ? 1 : 0);
        proto = k;
        break;
    }
    // PROTO_ASCII and every number outside the known protocols end up here; the test for a named
    // receive below has to match this.
    default: {
        auto* a = new CAsciiTransfer(m_pTerminal, m_pTransferStatus, 1000);
        if (o.nAsciiRecurse) a->SetRecurse(1);
        if (o.nAsciiStripLineFeeds) a->SetStripLineFeeds(1);
        proto = a;
        break;
    }
    }
    engine.reset(proto);
    // The unique_ptr owns the engine. This member is only the mark by which Close recognises a
    // running transfer.
    m_pTransfer = proto;

    int result;
    if (send) {
        std::string list(m_strSendList);
        // The engine gets a zero-filled buffer of at least 8192 bytes: a list of 10 characters is
        // padded to 8192, one of 9000 becomes 9001 with its terminator.
        list.resize(std::max<size_t>(list.size() + 1, 8192), '\0');
        result = proto->Send(list.c_str());
    } else {
        // Received files go into the download folder: the batch protocols
        // take it as their target (a received name is stripped to its last
        // component there); a named receive is joined to it.
        CString folder;
        if (CModaraApp* app = GetModaraApp()) folder = app->m_szDownloadFolder;
        proto->SetDownloadFolder(folder);
        // True for the three XMODEM kinds, for ASCII and for unknown numbers, which run as ASCII.
        // ZMODEM, both YMODEM kinds and Kermit get only the folder.
        bool named = (m_nProtocol >= PROTO_XMODEM && m_nProtocol <= PROTO_XMODEM1KG) || m_nProtocol == PROTO_ASCII ||
                     m_nProtocol < PROTO_ZMODEM || m_nProtocol > PROTO_ASCII;
        if (named) {
            std::string name(m_strReceiveName);
            // A relative name is joined to the folder, so "a.txt" with "/dl" becomes "/dl/a.txt".
            // An absolute or empty name is passed on unchanged.
            if (!folder.IsEmpty() && !name.empty() && name[0] != '/')
                name = std::string(folder) + "/" + name;
            name.resize(std::max<size_t>(name.size() + 1, 8192), '\0');
            result = proto->Receive(name.c_str());
        } else {
            result = proto->Receive(folder);
        }
    }
    // Cleared before the Close below, which would otherwise put itself off again. The engine also
    // has to go first, because it works on the terminal that Close deletes.
    m_pTransfer = nullptr;
    engine.reset();
    if (m_bCloseAfterTransfer) {
        m_bCloseAfterTransfer = 0;
        Close();
        // Even a transfer that ended well is not reported as done when the port was closed under
        // it; a cancelled one keeps its own result.
        if (result == 0) result = XFER_E_CARRIER;
    }
    if (result == 0) return TRANSFER_DONE;
    if (result == XFER_E_CANCELLED) return TRANSFER_CANCELLED;
    return TRANSFER_FAILED;
}

// ---------------------------------------------------------------------------
// Mailbox and capture

BOOL CConnectionController::PutMailboxKey(int ch) {
    std::lock_guard<std::mutex> g(m_csMailbox);
    // The flag and the key change under the same lock, so the taking thread cannot see the flag
    // set with an older key.
    if (m_bKeyWaiting) return FALSE;
    m_chKey = ch;
    m_bKeyWaiting = 1;
    return TRUE;
}

int CConnectionController::TakeMailboxKey() {
    std::lock_guard<std::mutex> g(m_csMailbox);
    if (!m_bKeyWaiting) return -1;
    m_bKeyWaiting = 0;
    return m_chKey;
}

BOOL CConnectionController::OpenCapture(const char* path) {
    std::lock_guard<std::mutex> g(m_csCapture);
    // The old capture ends before the new path is even checked, so a null path or a failed open
    // leaves capture off rather than running on the previous file.
    if (m_fpCapture) {
        std::fclose(m_fpCapture);
        m_fpCapture = nullptr;
    }
    m_bCapture = 0;
    if (!path || !*path) return FALSE;
    m_fpCapture = std::fopen(path, "wb");
    if (!m_fpCapture) return FALSE;
    m_bCapture = 1;
    return TRUE;
}

void CConnectionController::CloseCapture() {
    std::lock_guard<std::mutex> g(m_csCapture);
    m_bCapture = 0;
    if (m_fpCapture) {
        std::fclose(m_fpCapture);
        m_fpCapture = nullptr;
    }
}

void CConnectionController::WriteCapture(const char* data, int length) {
    // The flag is read without the lock, so calls cost little while capture is off. CloseCapture
    // may still run before the lock is taken, which is why the file pointer is tested again under
    // it.
    if (!data || length <= 0 || !m_bCapture) return;
    std::lock_guard<std::mutex> g(m_csCapture);
    if (m_fpCapture) std::fwrite(data, 1, static_cast<size_t>(length), m_fpCapture);
}
