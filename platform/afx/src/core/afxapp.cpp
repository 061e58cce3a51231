// The application object, its start-up, the command line and the profile.
#include <afx.h>

#include <atomic>
#include <ntx_process_ext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

int __argc = 0;
// Both stay at their start values until AfxWinInit(argc, argv) stores the caller's pointer without
// copying it. Until then ParseCommandLine has nothing to walk.
char** __argv = nullptr;

void AfxSetCurrentThread(CWinThread* p);

namespace {

// The first CWinApp constructed claims this pointer and only its own destructor clears it.
CWinApp* g_app = nullptr;
// Installed once at start-up; read from any thread.
std::atomic<AFX_DOCMANAGER_FACTORY> g_docManagerFactory{nullptr};

char* Dup(LPCSTR s) { return s ? strdup(s) : nullptr; }

// The old text is freed before the new one is copied, so value must not point into member. A null
// value leaves member null.
void Replace(LPCSTR& member, LPCSTR value) {
    free(const_cast<char*>(member));
    member = Dup(value);
}

// Profile values larger than this are refused as damaged.
constexpr DWORD kMaxProfileValue = 1u << 20;

}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName) {
    if (g_app) {
        fprintf(stderr, "afx: a second application object was constructed; the first one stays\n");
    } else {
        g_app = this;
    }
    // The name strings are heap copies because Replace and the destructor pass them to free. A
    // derived class that assigns a literal to one of these members would break that.
    m_pszAppName = Dup(lpszAppName);
    m_bAutoDelete = FALSE;
    m_nThreadID = GetCurrentThreadId();
    m_hThread = GetCurrentThread();
}

CWinApp::~CWinApp() {
    // The document manager made by the factory in AddDocTemplate belongs to this object. Deleting
    // null is harmless when no template was ever added.
    delete m_pDocManager;
    m_pDocManager = nullptr;
    for (LPCSTR* p : {&m_pszAppName, &m_pszRegistryKey, &m_pszExeName, &m_pszHelpFilePath, &m_pszProfileName}) {
        free(const_cast<char*>(*p));
        *p = nullptr;
    }
    if (g_app == this) g_app = nullptr;
}

CWinApp* AFXAPI AfxGetApp() { return g_app; }

CWnd* AFXAPI AfxGetMainWnd() {
    CWinThread* t = AfxGetThread();
    return t ? t->GetMainWnd() : nullptr;
}

// The current module's name wins over the application's. The returned pointer is borrowed: the
// caller must not free it, and it goes stale when the name is replaced.
LPCSTR AFXAPI AfxGetAppName() {
    AFX_MODULE_STATE* s = AfxGetModuleState();
    if (s->m_lpszCurrentAppName) return s->m_lpszCurrentAppName;
    return g_app ? g_app->m_pszAppName : nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

int CWinApp::Run() {
    if (!m_pMainWnd) {
        // Nothing keeps a window-less application alive: what is queued
        // is still handled, then the loop ends.
        PostQuitMessage(0);
    }
    return CWinThread::Run();
}

BOOL CWinApp::OnIdle(LONG lCount) { return CWinThread::OnIdle(lCount); }

void CWinApp::DoWaitCursor(int nCode) {
    if (nCode == 0) return;
    // Only the sign of nCode counts, so 5 adds one just as 1 does. The clamp below keeps a surplus
    // restore from going negative, which would swallow the next request for the wait cursor.
    m_nWaitCursorCount += nCode > 0 ? 1 : -1;
    if (m_nWaitCursorCount < 0) m_nWaitCursorCount = 0;
}

void CWinApp::WinHelp(DWORD_PTR, UINT) {}

// Returns the previous factory so that a caller can put it back. The exchange is atomic, so two
// threads installing factories cannot both receive the same old one.
AFX_DOCMANAGER_FACTORY AFXAPI AfxSetDocManagerFactory(AFX_DOCMANAGER_FACTORY pfn) {
    AFX_DOCMANAGER_FACTORY old = g_docManagerFactory.exchange(pfn);
    return old;
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    AFX_DOCMANAGER_FACTORY factory = g_docManagerFactory.load();
    // The manager is created on the first template and then kept, so a factory installed later has
    // no effect on this application. With neither a manager nor a factory the call does nothing.
    if (!m_pDocManager && factory) m_pDocManager = factory();
    if (m_pDocManager) m_pDocManager->AddDocTemplate(pTemplate);
}

void CWinApp::OnFileNew() {
    if (m_pDocManager) m_pDocManager->OnFileNew();
}

void CWinApp::OnFileOpen() {
    if (m_pDocManager) m_pDocManager->OnFileOpen();
}

CDocument* CWinApp::OpenDocumentFile(LPCSTR lpszFileName) {
    return m_pDocManager ? m_pDocManager->OpenDocumentFile(lpszFileName) : nullptr;
}

// Without a manager there are no documents to save, so the answer is TRUE and the caller may go
// on.
BOOL CWinApp::SaveAllModified() { return m_pDocManager ? m_pDocManager->SaveAllModified() : TRUE; }

// ---------------------------------------------------------------------------
// Command line.

CCommandLineInfo::CCommandLineInfo()
    : m_nShellCommand(FileNew), m_bShowSplash(TRUE), m_bRunEmbedded(FALSE), m_bRunAutomated(FALSE) {}

// Called once per argument, with the flag character already removed. The first plain argument is
// the file name; further ones count only after "pt", in the order printer, driver, port. So "-pt
// a.dat lp drv out" fills all four, while in "a.dat lp -pt" the word lp is dropped. Unknown flags
// are ignored.
void CCommandLineInfo::ParseParam(const char* pszParam, BOOL bFlag, BOOL bLast) {
    if (!pszParam) return;
    if (bFlag) {
        CString flag(pszParam);
        if (flag.CompareNoCase("pt") == 0) {
            m_nShellCommand = FilePrintTo;
        } else if (flag.CompareNoCase("p") == 0) {
            m_nShellCommand = FilePrint;
        } else if (flag.CompareNoCase("dde") == 0) {
            m_nShellCommand = FileDDE;
        } else if (flag.CompareNoCase("Register") == 0 || flag.CompareNoCase("Regserver") == 0) {
            m_nShellCommand = AppRegister;
        } else if (flag.CompareNoCase("Unregister") == 0 || flag.CompareNoCase("Unregserver") == 0) {
            m_nShellCommand = AppUnregister;
        } else if (flag.CompareNoCase("Embedding") == 0) {
            m_bRunEmbedded = TRUE;
            m_bShowSplash = FALSE;
        } else if (flag.CompareNoCase("Automation") == 0) {
            m_bRunAutomated = TRUE;
            m_bShowSplash = FALSE;
        } else if (flag.CompareNoCase("nologo") == 0) {
            m_bShowSplash = FALSE;
        }
    } else if (m_strFileName.IsEmpty()) {
        m_strFileName = pszParam;
    } else if (m_nShellCommand == FilePrintTo) {
        if (m_strPrinterName.IsEmpty())
            m_strPrinterName = pszParam;
        else if (m_strDriverName.IsEmpty())
            m_strDriverName = pszParam;
        else if (m_strPortName.IsEmpty())
            m_strPortName = pszParam;
    }
    // The choice between new and open waits for the last argument, since a later flag may still
    // select another command. "a.dat -nologo" therefore ends as FileOpen, while "a.dat -p" stays
    // FilePrint.
    if (bLast && m_nShellCommand == FileNew && !m_strFileName.IsEmpty()) m_nShellCommand = FileOpen;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    for (int i = 1; i < __argc; ++i) {
        const char* p = __argv[i];
        if (!p) continue;
        BOOL bFlag = FALSE;
        // "/x" is a flag only when no other "/" follows: "/home/a.dat" is a file.
        if (p[0] == '-' || (p[0] == '/' && p[1] && !std::strchr(p + 1, '/'))) {
            bFlag = TRUE;
            ++p;
        }
        rCmdInfo.ParseParam(p, bFlag, i == __argc - 1);
    }
}

// FALSE tells the caller not to carry on with start-up: either the document could not be opened or
// the command is one that ends the program. FileNew reports TRUE whatever OnFileNew did.
BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
    switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        OnFileNew();
        return TRUE;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(rCmdInfo.m_strFileName) != nullptr;
    case CCommandLineInfo::FileNothing:
        return TRUE;
    default:
        // Printing, DDE and registration end the program here.
        return FALSE;
    }
}

// ---------------------------------------------------------------------------
// Profile.

void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
    // A refused key leaves the current key and profile name as they were.
    if (!lpszRegistryKey || !*lpszRegistryKey) return;
    for (const char* p = lpszRegistryKey; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return;  // refused: not a key name
    // From here on the profile methods use the registry, because they choose their store by
    // whether this member is set. m_pszProfileName changes its role with it, from an INI file name
    // to a subkey name.
    Replace(m_pszRegistryKey, lpszRegistryKey);
    // The profile takes the module's name: "NTXDATA" for NTXData.
    CString name = m_pszExeName ? m_pszExeName : (m_pszAppName ? m_pszAppName : "");
    name.MakeUpper();
    Replace(m_pszProfileName, name);
}

void CWinApp::SetRegistryKey(UINT nIDRegistryKey) {
    CString key;
    if (key.LoadString(nIDRegistryKey)) SetRegistryKey(key);
}

// Creates the key when it is missing, so this serves the writing paths. The caller must close the
// returned handle.
HKEY CWinApp::GetAppRegistryKey() {
    if (!m_pszRegistryKey || !m_pszProfileName) return NULL;
    CString path = CString("Software\\") + m_pszRegistryKey + "\\" + m_pszProfileName;
    HKEY h = NULL;
    DWORD disp = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, NULL, &h,
                       &disp) != ERROR_SUCCESS)
        return NULL;
    return h;
}

HKEY CWinApp::GetSectionKey(LPCSTR lpszSection) {
    if (!lpszSection) return NULL;
    HKEY app = GetAppRegistryKey();
    if (!app) return NULL;
    HKEY h = NULL;
    DWORD disp = 0;
    LONG r = RegCreateKeyEx(app, lpszSection, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, NULL, &h, &disp);
    // The section handle does not depend on its parent staying open, so the parent is closed at
    // once, on success and on failure. The caller closes only the section.
    RegCloseKey(app);
    return r == ERROR_SUCCESS ? h : NULL;
}

namespace {
// Opens the section for reading without creating anything.
HKEY OpenSectionForRead(LPCSTR key, LPCSTR profile, LPCSTR section) {
    if (!key || !profile || !section) return NULL;
    CString path = CString("Software\\") + key + "\\" + profile + "\\" + section;
    HKEY h = NULL;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return NULL;
    return h;
}
}  // namespace

CString CWinApp::GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault) {
    CString def = lpszDefault ? lpszDefault : "";
    if (!lpszSection || !lpszEntry) return def;
    if (m_pszRegistryKey) {
        HKEY h = OpenSectionForRead(m_pszRegistryKey, m_pszProfileName, lpszSection);
        if (!h) return def;
        // The value is read in two steps: the first query yields type and size, the second the
        // bytes. If the value grows in between, the second query fails and the default is
        // returned. REG_EXPAND_SZ text comes back with its variables unexpanded.
        DWORD type = 0, size = 0;
        CString result = def;
        if (RegQueryValueEx(h, lpszEntry, NULL, &type, NULL, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size <= kMaxProfileValue) {
            // The extra zero byte keeps the buffer terminated even when the stored text is not.
            std::vector<char> buf(size + 1, '\0');
            DWORD got = size;
            if (RegQueryValueEx(h, lpszEntry, NULL, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) ==
                    ERROR_SUCCESS &&
                got <= size) {
                // The stored bytes may lack their terminator.
                result = CString(buf.data(), static_cast<int>(strnlen(buf.data(), got)));
            }
        }
        RegCloseKey(h);
        return result;
    }
    if (!m_pszProfileName) return def;
    std::vector<char> buf(256);
    for (;;) {
        DWORD n = GetPrivateProfileString(lpszSection, lpszEntry, def, buf.data(), static_cast<DWORD>(buf.size()),
                                          m_pszProfileName);
        // A result that fills the buffer up to its terminator may have been cut, so the read is
        // repeated with four times the room. With 256 bytes, 254 characters are accepted and 255
        // cause a retry at 1024. Growth stops at 1048576 bytes, where the text is returned as it
        // is.
        if (n + 1 < buf.size() || buf.size() >= kMaxProfileValue) return CString(buf.data(), static_cast<int>(n));
        buf.resize(buf.size() * 4);
    }
}

// Null arguments mean deletion: a null entry removes the section, a null value removes the entry.
// The INI call at the end follows the same convention, so the nulls are passed through to it.
BOOL CWinApp::WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue) {
    if (!lpszSection) return FALSE;
    if (m_pszRegistryKey) {
        if (!lpszEntry) {
            // No entry: the whole section goes.
            HKEY app = GetAppRegistryKey();
            if (!app) return FALSE;
            LONG r = RegDeleteKey(app, lpszSection);
            RegCloseKey(app);
            return r == ERROR_SUCCESS;
        }
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return FALSE;
        LONG r;
        if (!lpszValue)
            r = RegDeleteValue(h, lpszEntry);
        else
            r = RegSetValueEx(h, lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszValue),
                              static_cast<DWORD>(std::strlen(lpszValue) + 1));
        RegCloseKey(h);
        return r == ERROR_SUCCESS;
    }
    if (!m_pszProfileName) return FALSE;
    return WritePrivateProfileString(lpszSection, lpszEntry, lpszValue, m_pszProfileName);
}

UINT CWinApp::GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) {
    if (!lpszSection || !lpszEntry) return static_cast<UINT>(nDefault);
    if (m_pszRegistryKey) {
        HKEY h = OpenSectionForRead(m_pszRegistryKey, m_pszProfileName, lpszSection);
        if (!h) return static_cast<UINT>(nDefault);
        DWORD type = 0, value = 0, size = sizeof value;
        LONG r = RegQueryValueEx(h, lpszEntry, NULL, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(h);
        // Only a four-byte REG_DWORD counts. A number stored as text by WriteProfileString gives
        // the default here, whereas the INI branch does parse text.
        if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) return value;
        return static_cast<UINT>(nDefault);
    }
    if (!m_pszProfileName) return static_cast<UINT>(nDefault);
    return GetPrivateProfileInt(lpszSection, lpszEntry, nDefault, m_pszProfileName);
}

BOOL CWinApp::WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue) {
    // Unlike WriteProfileString, a null entry is refused, so this method cannot delete a section.
    if (!lpszSection || !lpszEntry) return FALSE;
    if (m_pszRegistryKey) {
        HKEY h = GetSectionKey(lpszSection);
        if (!h) return FALSE;
        // A negative number keeps its bit pattern: -1 is stored as 0xFFFFFFFF, and a caller that
        // casts the result of GetProfileInt back to int gets -1 again.
        DWORD value = static_cast<DWORD>(nValue);
        LONG r = RegSetValueEx(h, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(h);
        return r == ERROR_SUCCESS;
    }
    if (!m_pszProfileName) return FALSE;
    // The longest text, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", nValue);
    return WritePrivateProfileString(lpszSection, lpszEntry, text, m_pszProfileName);
}

// ---------------------------------------------------------------------------
// Start-up.

CString AFXAPI AfxJoinCommandLine(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    return CString(NtxJoinCommandLine(args));
}

BOOL AFXAPI AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    AFX_MODULE_STATE* state = AfxGetAppModuleState();
    state->m_hCurrentInstanceHandle = hInstance;
    // A resource handle set earlier is kept, so resources may come from another module.
    if (!state->m_hCurrentResourceHandle) state->m_hCurrentResourceHandle = hInstance;
    state->m_bInitialized = TRUE;

    CWinApp* app = AfxGetApp();
    // The module state is ready by now, so a program without an application object still counts as
    // initialised.
    if (!app) return TRUE;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    app->m_nThreadID = GetCurrentThreadId();

    char path[MAX_PATH] = "";
    DWORD n = GetModuleFileName(NULL, path, sizeof path);
    // A return value equal to the buffer size means the path was cut. It is dropped, which leaves
    // the executable name empty and sets no help file.
    if (n == 0 || n >= sizeof path) path[0] = '\0';
    const char* slash = std::strrchr(path, '/');
    CString exe = slash ? slash + 1 : path;
    int dot = exe.Find('.');
    // Cuts at the first dot, so "tool.v2.exe" becomes "tool". A name that begins with a dot is
    // kept whole, since cutting it would leave nothing.
    if (dot > 0) exe = exe.Left(dot);
    // Names that are already set are kept throughout. The executable name must come first, because
    // the title falls back to it and the INI name is built from it: "tool" gives "tool.INI".
    if (!app->m_pszExeName) Replace(app->m_pszExeName, exe);
    if (!app->m_pszAppName) {
        CString title;
        if (title.LoadString(0xE000))  // the application's title string
            Replace(app->m_pszAppName, title);
        else
            Replace(app->m_pszAppName, app->m_pszExeName);
    }
    if (!app->m_pszProfileName) Replace(app->m_pszProfileName, CString(app->m_pszExeName) + ".INI");
    if (!app->m_pszHelpFilePath && path[0]) Replace(app->m_pszHelpFilePath, CString(path) + ".HLP");
    return TRUE;
}

BOOL AFXAPI AfxWinInit(int argc, char** argv) {
    __argc = argc;
    __argv = argv;
    // Static because the application keeps a pointer into this buffer in m_lpCmdLine, which must
    // outlive the call.
    static CString cmdLine;
    cmdLine = AfxJoinCommandLine(argc, argv);
    STARTUPINFO si{};
    si.cb = sizeof si;
    GetStartupInfo(&si);
    int nCmdShow = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWNORMAL;
    // The application object is made the current thread object before the rest of the
    // initialisation runs.
    if (CWinApp* app = AfxGetApp()) AfxSetCurrentThread(app);
    return AfxWinInit(GetModuleHandle(NULL), NULL, cmdLine.GetBuffer(0), nCmdShow);
}

int AFXAPI AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        fprintf(stderr, "afx: the program has no application object\n");
        return -1;
    }
    int nReturnCode = -1;
    try {
        if (!AfxWinInit(argc, argv)) return -1;
        if (!app->InitApplication()) return -1;
        // A FALSE from InitInstance skips the message loop, yet ExitInstance still runs and
        // supplies the exit code.
        if (!app->InitInstance()) return app->ExitInstance();
        nReturnCode = app->Run();
    } catch (CException* e) {
        char text[512];
        // The fallback text guarantees that the buffer is filled before it is printed.
        if (!e->GetErrorMessage(text, sizeof text)) AfxCopyBounded(text, sizeof text, "an unexpected error");
        fprintf(stderr, "afx: the program ends after an exception: %s\n", text);
        // The exception was caught by pointer, so this handler has to release it, and only after
        // its message has been used.
        e->Delete();
        return -1;
    }
    return nReturnCode;
}
