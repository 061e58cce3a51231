// The data program's application object: start-up, and the user's settings
// (folders, window placement, display) loaded at start and saved at exit.
#include "ModaraApp.h"

#include "Controller.h"
#include "DataDoc.h"
#include "DataStrings.h"
#include "MainFrm.h"

#include <afxext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Brings the program up in a fixed order, since each step leans on the one before: resource
// library, registry key and profile name, settings, then the frame. The settings pass through
// LoadSettings and SaveSettings, which hold two comma-separated lists whose numbers are known only
// by position, so both methods must agree on the order. Window placement and folders stay in this
// object, while the display values go to the controller, with a copy in m_nDisplayState. The
// ID_FILE_NEW entry below also serves start-up, because ProcessShellCommand sends that command to
// make the first document.
BEGIN_MESSAGE_MAP(CModaraApp, CWinApp)
    ON_COMMAND(ID_FILE_NEW, OnFileNew)
    ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
END_MESSAGE_MAP()

namespace {

// Font record values of the default terminal font.
constexpr BYTE kOutDefaultPrecis = 0;
constexpr BYTE kClipDefaultPrecis = 0;
constexpr BYTE kVariablePitch = 2;

// Up to `n` comma-separated decimal numbers of `text` into `out`: the count
// of numbers read, stopping at the first that is not a whole number within
// the 32-bit range (the ones after it are not reached).
int ParseNumbers(const char* text, long long* out, int n) {
    // A null or empty text gives 0. "1,1,-1,x" gives 3, and a trailing comma adds nothing. The
    // upper limit is that of an unsigned number because SaveSettings writes some fields with %u.
    const char* p = text;
    int count = 0;
    while (count < n && p && *p) {
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        // No digits leaves end at p. A number too long for strtoll comes back clamped to the
        // 64-bit limit, so the range test refuses it too.
        if (end == p || v < -2147483648LL || v > 4294967295LL) break;
        out[count++] = v;
        while (*end == ' ') ++end;
        // Anything but a comma ends the list, but the number before it has already been counted:
        // "5x,6" gives 1.
        if (*end == ',') {
            p = end + 1;
        } else {
            break;
        }
    }
    return count;
}

// Accepts 1 to 259 characters, which leaves room for the terminating zero in the 260-byte folder
// members. The path must start with '/'.
bool ValidFolder(const CString& s) {
    if (s.IsEmpty() || s.GetLength() >= 260 || s[0] != '/') return false;
    for (int i = 0; i < s.GetLength(); ++i) {
        // Taken as unsigned so that bytes above 127 do not turn negative and fail the
        // control-character test.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return false;
    }
    return true;
}

// Cuts the text to fit and ends it with a zero, as long as size is not 0; a null source gives an
// empty string.
void CopyText(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The coordinates a window may be placed at.
bool InScreenRange(long long v) { return v >= -32768 && v <= 32767; }

}  // namespace

// Null when there is no application object or it is of another class.
CModaraApp* GetModaraApp() { return dynamic_cast<CModaraApp*>(AfxGetApp()); }

CModaraApp::CModaraApp() : CWinApp(nullptr) {
    // Filled in here because LoadSettings builds the default folders from it.
    CopyText(m_szInstallPath, sizeof m_szInstallPath, CConnectionController::GetInstallFolder());
}

CModaraApp::~CModaraApp() = default;

BOOL CModaraApp::InitInstance() {
    // 1. The resource library: every text, menu and dialog comes from it.
    m_hResources = LoadLibrary("NTXDRes.dll");
    if (!m_hResources) {
        // A literal text, because the library that holds the program's texts is the one that
        // failed to load. After FALSE, MFC skips the message loop but still calls ExitInstance.
        AfxMessageBox("Can Not Get Resource Instance", MB_OK | MB_ICONERROR);
        return FALSE;
    }
    // Has to come before the document template, whose string, menu and frame are looked up by
    // IDR_MAINFRAME.
    AfxSetResourceHandle(m_hResources);

    // 2, 3. The command line; 3-D controls.
    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    Enable3dControls();

    // 4. The grid library the phone book draws in: its entry by ordinal 5.
    m_hGridLibrary = LoadLibrary("ntxgrid");
    // Start-up goes on without the grid library or its entry; neither is treated as an error.
    if (m_hGridLibrary) {
        auto init = reinterpret_cast<void (*)(unsigned)>(GetProcAddress(m_hGridLibrary, MAKEINTRESOURCE(5)));
        if (init) init(1056);
    }

    // 5, 6. The user's settings under "Software\NorvelTelvix\NTXDATA".
    SetRegistryKey("NorvelTelvix");
    // SetRegistryKey puts in a profile name of its own, so the replacement comes after it. MFC
    // releases this string with free, which is why the new one must come from strdup and not be a
    // literal.
    free(const_cast<char*>(m_pszProfileName));
    m_pszProfileName = strdup("NTXDATA");
    // Reads under the key and profile name set just above, so it cannot move before them.
    LoadSettings(g_Controller);

    // 7. The frame, its document and its view.
    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CModaraDoc), RUNTIME_CLASS(CMainFrame),
                                          RUNTIME_CLASS(CModaraView)));

    // 8. A new document and its frame. The command line is the start-up
    // dial's name and number (the frame reads it), never a document to open.
    cmdInfo.m_nShellCommand = CCommandLineInfo::FileNew;
    // FALSE here, when no document or frame could be made, ends the program.
    return ProcessShellCommand(cmdInfo);
}

int CModaraApp::ExitInstance() {
    // The key is still null when InitInstance gave up at the resource library. Saving then would
    // write values that LoadSettings never filled in.
    if (m_pszRegistryKey) SaveSettings(g_Controller);
    if (m_hGridLibrary) {
        // The handle is null if the library did not load or start-up ended before that step, so
        // the closing entry is called only when there is a library to close.
        auto term = reinterpret_cast<void (*)()>(GetProcAddress(m_hGridLibrary, MAKEINTRESOURCE(13)));
        if (term) term();
    }
    return CWinApp::ExitInstance();
}

BOOL CModaraApp::PreTranslateMessage(MSG* pMsg) { return CWinApp::PreTranslateMessage(pMsg); }

// ---------------------------------------------------------------------------
// Settings

void CModaraApp::LoadSettings(CConnectionController& c) {
    // 1. Window placement: the defaults, then as far as the stored numbers
    // go. A placement whose coordinates lie off any screen is not taken.
    m_wpWindow = DataWindowPlacement{};
    m_wpWindow.flags = 1;
    m_wpWindow.showCmd = 1;
    m_wpWindow.ptMinPosition = {-1, -1};
    m_wpWindow.ptMaxPosition = {-4, -4};
    // Left, top, right, bottom: 681 wide and 570 high.
    m_wpWindow.rcNormalPosition = {160, 94, 841, 664};
    CString pos = GetProfileString(DATA_SETTINGS_SECTION, "WindowPos", "");
    if (!pos.IsEmpty()) {
        long long v[10];
        // A short list is allowed: the fields past n keep the defaults set above.
        int n = ParseNumbers(pos, v, 10);
        bool ok = true;
        // One bad coordinate drops the whole list, not just that field: "1,1,-1,-1,-4,-4,40000"
        // gives n = 7, 40000 is over 32767, and all the defaults stand.
        for (int i = 2; i < n; ++i) ok = ok && InScreenRange(v[i]);
        if (n >= 2) ok = ok && v[0] >= 0 && v[0] <= 7 && v[1] >= 0 && v[1] <= 11;
        // With all ten numbers present the rectangle must have a positive width and height:
        // 100,50,900,650 passes as 800 by 600, while 900,50,100,650 is refused.
        if (n == 10) ok = ok && v[8] > v[6] && v[9] > v[7];
        if (ok) {
            // Indexes follow the order SaveSettings writes. The first two are null because flags
            // and showCmd are not LONG; they are set by name, and the loop starts at 2.
            LONG* fields[10] = {nullptr, nullptr, &m_wpWindow.ptMinPosition.x, &m_wpWindow.ptMinPosition.y,
                                &m_wpWindow.ptMaxPosition.x, &m_wpWindow.ptMaxPosition.y,
                                &m_wpWindow.rcNormalPosition.left, &m_wpWindow.rcNormalPosition.top,
                                &m_wpWindow.rcNormalPosition.right, &m_wpWindow.rcNormalPosition.bottom};
            if (n > 0) m_wpWindow.flags = static_cast<UINT>(v[0]);
            if (n > 1) m_wpWindow.showCmd = static_cast<UINT>(v[1]);
            for (int i = 2; i < n; ++i) *fields[i] = static_cast<LONG>(v[i]);
        }
    }
    // Not part of the stored list, so it is set whichever way the other fields were filled.
    m_wpWindow.length = sizeof m_wpWindow;

    // 2. The folders: the stored one when it is an absolute path, else the
    // default under the install folder; created when missing.
    struct {
        const char* value;
        const char* name;
        char* member;
    } folders[] = {
        {"UpLoadFolder", "UpLoad", m_szUploadFolder},
        {"DownLoadFolder", "DownLoad", m_szDownloadFolder},
        {"CaptureFolder", "Capture", m_szCaptureFolder},
    };
    for (auto& f : folders) {
        CString stored = GetProfileString(DATA_SETTINGS_SECTION, f.value, "");
        std::string def = std::string(m_szInstallPath) + "/" + f.name;
        // chosen points into stored or def, so it is good only within this pass of the loop;
        // CopyText takes the text out before then.
        const char* chosen = ValidFolder(stored) ? static_cast<LPCSTR>(stored) : def.c_str();
        // Only the default can be this long: an install path of 255 characters plus "/DownLoad"
        // makes 264, and the install folder itself is used instead.
        if (std::strlen(chosen) >= 260) chosen = m_szInstallPath;
        CopyText(f.member, 260, chosen);
        // The result is ignored because the folder normally exists already. Only the last level of
        // the path is made.
        CreateDirectory(f.member, nullptr);
    }

    // 3.
    CopyText(m_szViewFolder, sizeof m_szViewFolder, m_szCaptureFolder);
    // SaveSettings writes neither the view nor the script folder, so both start afresh from these
    // values on each run.
    CopyText(m_szScriptFolder, sizeof m_szScriptFolder, m_szInstallPath);

    // 4. Display. Each stored value reaches the controller only when it is
    // one the terminal can show; the others keep what the controller had.
    CString state = GetProfileString(DATA_SETTINGS_SECTION, "SavedDisplayState", "");
    if (!state.IsEmpty()) {
        long long v[DISPLAY_STATE_COUNT];
        int n = ParseNumbers(state, v, DISPLAY_STATE_COUNT);
        // The numbers are kept here unchecked; the range tests below guard only the controller.
        for (int i = 0; i < n; ++i) m_nDisplayState[i] = static_cast<int>(v[i]);
        // Tests i < n first, since the entries of v past n were never set.
        auto has = [&](int i, long long lo, long long hi) { return i < n && v[i] >= lo && v[i] <= hi; };
        auto byte = [&](int i, BYTE* field) {
            if (has(i, 0, 255)) *field = static_cast<BYTE>(v[i]);
        };
        // Each value is judged alone, unlike the placement. "2,30,132" sets emulation 2 and 132
        // columns, refuses 30 rows, and leaves everything after the third value as the controller
        // had it.
        if (has(0, 0, 3)) c.m_nEmulation = static_cast<int>(v[0]);
        if (n > 1 && (v[1] == 24 || v[1] == 25 || v[1] == 48)) c.m_nRows = static_cast<int>(v[1]);
        if (n > 2 && (v[2] == 80 || v[2] == 132)) c.m_nColumns = static_cast<int>(v[2]);
        if (has(3, 1, 100)) c.m_lfFont.lfWidth = static_cast<LONG>(v[3]);
        if (has(4, 1, 100)) c.m_lfFont.lfHeight = static_cast<LONG>(v[4]);
        // LOGFONT angles are in tenths of a degree, so this allows a full turn either way.
        if (has(5, -3600, 3600)) c.m_lfFont.lfEscapement = static_cast<LONG>(v[5]);
        if (has(6, -3600, 3600)) c.m_lfFont.lfOrientation = static_cast<LONG>(v[6]);
        if (has(7, 0, 1000)) c.m_lfFont.lfWeight = static_cast<LONG>(v[7]);
        byte(8, &c.m_lfFont.lfItalic);
        byte(9, &c.m_lfFont.lfUnderline);
        byte(10, &c.m_lfFont.lfStrikeOut);
        byte(11, &c.m_lfFont.lfCharSet);
        byte(12, &c.m_lfFont.lfOutPrecision);
        byte(13, &c.m_lfFont.lfClipPrecision);
        byte(14, &c.m_lfFont.lfQuality);
        byte(15, &c.m_lfFont.lfPitchAndFamily);
        if (has(16, 0, 15)) c.m_chForeground = static_cast<char>(v[16]);
        if (has(17, 0, 15)) c.m_chBackground = static_cast<char>(v[17]);
        if (has(18, 0, 1)) c.m_nChatSendMode = static_cast<int>(v[18]);
        if (has(19, 0, 1)) c.m_nCursorShape = static_cast<int>(v[19]);
    } else {
        // With nothing stored, the font's width, height and face name are left as the controller
        // has them.
        c.m_nEmulation = 0;
        c.m_nRows = 25;
        c.m_nColumns = 80;
        c.m_chForeground = 10;
        c.m_chBackground = 0;
        c.m_nChatSendMode = 0;
        c.m_nCursorShape = 0;
        c.m_lfFont.lfEscapement = 0;
        c.m_lfFont.lfOrientation = 0;
        c.m_lfFont.lfWeight = 0;
        c.m_lfFont.lfItalic = 0;
        c.m_lfFont.lfUnderline = 0;
        c.m_lfFont.lfStrikeOut = 0;
        c.m_lfFont.lfCharSet = OEM_CHARSET;
        c.m_lfFont.lfOutPrecision = kOutDefaultPrecis;
        c.m_lfFont.lfClipPrecision = kClipDefaultPrecis;
        c.m_lfFont.lfQuality = DEFAULT_QUALITY;
        c.m_lfFont.lfPitchAndFamily = kVariablePitch;
        // Same order as the indexes tested above; width and height are copied from the controller
        // so that this record matches the font in use.
        const int defaults[DISPLAY_STATE_COUNT] = {0,
                                                   25,
                                                   80,
                                                   static_cast<int>(c.m_lfFont.lfWidth),
                                                   static_cast<int>(c.m_lfFont.lfHeight),
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   OEM_CHARSET,
                                                   kOutDefaultPrecis,
                                                   kClipDefaultPrecis,
                                                   DEFAULT_QUALITY,
                                                   kVariablePitch,
                                                   10,
                                                   0,
                                                   0,
                                                   0};
        std::memcpy(m_nDisplayState, defaults, sizeof m_nDisplayState);
    }
}

void CModaraApp::SaveSettings(CConnectionController& c) {
    CString text;
    // 1. Placement.
    const DataWindowPlacement& w = m_wpWindow;
    // The order must stay that of the indexes in LoadSettings.
    text.Format("%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", w.flags, w.showCmd, static_cast<int>(w.ptMinPosition.x),
                static_cast<int>(w.ptMinPosition.y), static_cast<int>(w.ptMaxPosition.x),
                static_cast<int>(w.ptMaxPosition.y), static_cast<int>(w.rcNormalPosition.left),
                static_cast<int>(w.rcNormalPosition.top), static_cast<int>(w.rcNormalPosition.right),
                static_cast<int>(w.rcNormalPosition.bottom));
    WriteProfileString(DATA_SETTINGS_SECTION, "WindowPos", text);

    // 2. Folders.
    WriteProfileString(DATA_SETTINGS_SECTION, "UpLoadFolder", m_szUploadFolder);
    WriteProfileString(DATA_SETTINGS_SECTION, "DownLoadFolder", m_szDownloadFolder);
    WriteProfileString(DATA_SETTINGS_SECTION, "CaptureFolder", m_szCaptureFolder);

    // 3. Display.
    if (c.m_nEmulation >= 0 && c.m_nEmulation <= 3) m_nDisplayState[0] = c.m_nEmulation;
    const LOGFONT& f = c.m_lfFont;
    // Entry 0 is the controller's emulation when that is 0 to 3, otherwise the number
    // m_nDisplayState already held. The rest comes straight from the controller.
    const int values[DISPLAY_STATE_COUNT] = {m_nDisplayState[0],
                                             c.m_nRows,
                                             c.m_nColumns,
                                             static_cast<int>(f.lfWidth),
                                             static_cast<int>(f.lfHeight),
                                             static_cast<int>(f.lfEscapement),
                                             static_cast<int>(f.lfOrientation),
                                             static_cast<int>(f.lfWeight),
                                             f.lfItalic,
                                             f.lfUnderline,
                                             f.lfStrikeOut,
                                             f.lfCharSet,
                                             f.lfOutPrecision,
                                             f.lfClipPrecision,
                                             f.lfQuality,
                                             f.lfPitchAndFamily,
                                             static_cast<unsigned char>(c.m_chForeground),
                                             static_cast<unsigned char>(c.m_chBackground),
                                             c.m_nChatSendMode,
                                             c.m_nCursorShape};
    std::memcpy(m_nDisplayState, values, sizeof m_nDisplayState);
    // One specifier per entry: a new value needs a place in this format, in both arrays and in
    // LoadSettings, and should go at the end so that stored lists keep their meaning.
    text.Format("%u,%u,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", static_cast<unsigned>(values[0]),
                static_cast<unsigned>(values[1]), values[2], values[3], values[4], values[5], values[6], values[7],
                values[8], values[9], values[10], values[11], values[12], values[13], values[14], values[15],
                values[16], values[17], values[18], values[19]);
    WriteProfileString(DATA_SETTINGS_SECTION, "SavedDisplayState", text);

    // 4. Font.
    WriteProfileString(DATA_SETTINGS_SECTION, "LastFontUsed", f.lfFaceName);
}
