/*
 * Starts the program in a fixed order of steps, keeps its shared state while it runs and takes it
 * down in ExitInstance. Later steps rely on earlier ones: the resource library comes before
 * messages and icons, the main frame before the tray icon and TAPI. A callback body that finds
 * itself on the TAPI thread posts itself through PostMarshalled, and RunMarshalled runs it again
 * on the window's thread. m_pending, guarded by m_mxMarshal, holds what was posted and not yet
 * run, so that ExitInstance can give it back. The do-not-disturb and attendant flags come from
 * commands or the host, and DoShellIcon turns them into the tray icon.
 */
#include "DialApp.h"

#include "DialSettings.h"
#ifdef NTX_DIAL_HAVE_DIALDLG
#include "DialDlg.h"
#endif
#include "DialStatus.h"
#include "RealTimeSound.h"
#include "MainFrm.h"
#include "Options.h"

#include <Util.h>

#include <afxdlgs.h>
#include <afxext.h>
#include <windows.h>

#if defined(NTX_DIAL_HAVE_ADMIN) && __has_include("admin/AdminPages.h")
#include "admin/AdminPages.h"
#define NTX_DIAL_HAVE_ADMIN_PAGES 1
#endif

#ifdef NTX_DIAL_HAVE_MAPI
#include <mapix.h>
#endif
#ifdef NTX_DIAL_HAVE_ABOUT
#include <AboutDlg.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>

// Defined with the callback servers; until they are linked the program
// serves no callback link.
RPC_IF_HANDLE DialUserLinkServerIf() __attribute__((weak));
// A weak function without a definition has a null address, which InitInstance tests before it
// calls either of the two.
RPC_IF_HANDLE DialCallScreenLinkServerIf() __attribute__((weak));

namespace {

const char kHandoffEvent[] = "NTXDialHandoff";
const char kUserKey[] = "Software\\NorvelTelvix\\User";
const char kAppPathsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";

#ifdef NTX_DIAL_HAVE_MAPI
HRESULT DialMapiInitialize() { return ::MAPIInitialize(NULL); }
void DialMapiUninitialize() { ::MAPIUninitialize(); }
#else
// Without the messaging layer in the build the step succeeds without it.
HRESULT DialMapiInitialize() {
    DebugTrace("CDialApp::InitInstance(): MAPI layer not built into this program");
    return 0;
}
void DialMapiUninitialize() {}
#endif

// The dial-pad button of a typed character, 0 for none.
UINT DialPadButton(WPARAM ch) {
    // The digit buttons have consecutive ids from 1081, so '7' gives 1081 + 7 = 1088.
    if (ch >= '0' && ch <= '9') return 1081 + UINT(ch - '0');
    switch (ch) {
        case '*': return 1095;
        case '#': return 1094;
        case ',': return 19068;
        // Backspace and DEL (127) press the same button.
        case 8:
        case 127: return 19069;
        default: return 0;
    }
}

}  // namespace

CDialApp* DialGetApp() { return dynamic_cast<CDialApp*>(AfxGetApp()); }

namespace {
// Declared ahead of their bodies because ExitInstance compares these addresses to learn what kind
// of object a pending item carries.
void RunAcceptHandoff(LPARAM l, BOOL f);
void RunDrop(LPARAM l, BOOL f);
void RunSetSpeakerOff(LPARAM l, BOOL);
void RunRequest(LPARAM l, BOOL f);
}  // namespace

CHost* (*CDialApp::s_pfnConnectHost)() = &CHost::Connect;

BEGIN_MESSAGE_MAP(CDialApp, CWinApp)
    ON_COMMAND(57664, OnAppAbout)
    ON_COMMAND(33040, OnOptions)
    ON_COMMAND(33029, OnSolvoProperties)
    ON_UPDATE_COMMAND_UI(33029, OnUpdateSolvoProperties)
    ON_COMMAND(33044, OnDnd)
    ON_UPDATE_COMMAND_UI(33044, OnUpdateDnd)
    ON_COMMAND(33004, OnAm)
    ON_UPDATE_COMMAND_UI(33004, OnUpdateAm)
    ON_COMMAND(33036, OnAddressBook)
    ON_UPDATE_COMMAND_UI(33036, OnUpdateAddressBook)
    ON_COMMAND(33037, OnLineTranslate)
    ON_UPDATE_COMMAND_UI(33037, OnUpdateCurrentLine)
    ON_COMMAND(33039, OnLineConfig)
    ON_UPDATE_COMMAND_UI(33039, OnUpdateCurrentLine)
    ON_COMMAND(33041, OnLineMixer)
    ON_UPDATE_COMMAND_UI(33041, OnUpdateLineMixer)
    ON_COMMAND(34028, OnAppBar)
    ON_UPDATE_COMMAND_UI(34028, OnUpdateAppBar)
    ON_COMMAND(34051, OnShowMain)
END_MESSAGE_MAP()

CDialApp::CDialApp()
    : CWinApp(NULL),
      m_hHandoffEvent(NULL),
      m_pDialDlg(NULL),
      m_pAddrBook(NULL),
      m_pOptions(NULL),
      m_hAccel(NULL),
      m_hMutex(NULL),
      m_nSystemType(-1),
      m_pHost(NULL),
      m_pHostReg(NULL),
      m_fUserMode(FALSE),
      m_fLinesVerified(FALSE),
      m_fAM(FALSE),
      m_fDND(FALSE),
      m_hIconAmOn(NULL),
      m_hIconAmOnDnd(NULL),
      m_hIconAmOff(NULL),
      m_pPropSheet(NULL),
      m_pAppBar(NULL),
      m_fAppBarShown(FALSE),
      m_evUserXp(FALSE, TRUE, "NTXUserXp"),
      m_evUserSync(FALSE, TRUE, "NTXUserSync"),
      m_evJobsDelivered(FALSE, TRUE, "NTXJobsDelivered"),
      m_pDialWnd(NULL),
      m_fMapiInitialized(FALSE) {}

CDialApp::~CDialApp() {
    // ExitInstance leaves this handle alone, so the event stays open until the application object
    // itself goes.
    if (m_hHandoffEvent) ::CloseHandle(m_hHandoffEvent);
    m_hHandoffEvent = NULL;
}

BOOL CDialApp::FailStart(UINT nMessage) {
    // Zero means fail without a message box. A string id can be shown only once the resource
    // library is set.
    if (nMessage) AfxMessageBox(nMessage, MB_OK | MB_ICONERROR);
    EndSplash();
    return FALSE;
}

void CDialApp::EndSplash() {
#ifdef NTX_DIAL_HAVE_DIALDLG
    CDialSplash::HideSplash();
#endif
}

BOOL CDialApp::InitInstance() {
    DebugTrace("CDialApp::InitInstance()");
    // 1. One program per user.
    if (m_hMutex) ::CloseHandle(m_hMutex);
    if (m_hHandoffEvent) ::CloseHandle(m_hHandoffEvent);
    m_hHandoffEvent = NULL;
    m_hMutex = ::CreateMutex(NULL, FALSE, "NTXUser");
    // An existing mutex of that name still gives a handle, so NULL means a real failure. A running
    // instance is recognised in step 3, by its window class.
    if (m_hMutex == NULL) {
        ReportError(__FILE__, __LINE__, "CreateMutex( NULL, FALSE, \"NTXUser\" )", ::GetLastError());
        return FALSE;
    }
    // 2. The resource library.
    HINSTANCE hRes = ::LoadLibrary("NTXRes.dll");
    if (hRes == NULL) {
        ReportError(__FILE__, __LINE__, "LoadLibrary( \"NTXRes.dll\" )", ::GetLastError());
        return FALSE;
    }
    // From here on the accelerators, icons, menus and message strings are looked up in this
    // library, so it has to precede every call of FailStart with a message id.
    AfxSetResourceHandle(hRes);
    // 3. A running instance is brought forward instead.
    if (HWND hWnd = ::FindWindow(DIAL_FRAME_CLASS, NULL)) {
        ::ShowWindow(hWnd, SW_SHOWNORMAL);
        ::SetForegroundWindow(hWnd);
        // No FailStart here: the start-up picture is not up yet and there is nothing to tell the
        // user.
        return FALSE;
    }
    // 4. The start-up picture.
#ifdef NTX_DIAL_HAVE_DIALDLG
    CDialSplash::ShowSplash();
#endif
    // 5. The hand-off event; set once the lines are open.
    m_hHandoffEvent = ::CreateEvent(NULL, TRUE, FALSE, kHandoffEvent);
    // GetLastError has to be read straight after CreateEvent, before another call changes it. If
    // another process created the event first, the handle refers to that same event, and setting
    // it in step 21 wakes whoever waits on it.
    if (m_hHandoffEvent && ::GetLastError() == ERROR_ALREADY_EXISTS)
        DebugTrace("CDialApp::InitInstance(): --- Somebody waits us to make Handoff? Now we will be ready soon!");
    // 6. Accelerators, title, help path, computer name.
    m_hAccel = ::LoadAccelerators(AfxGetResourceHandle(), MAKEINTRESOURCE(405));
    // The application's name and help path are its own heap copies.
    m_strTitle = GetResString(0xE000);
    if (!m_strTitle.IsEmpty()) {
        // MFC keeps this name in malloc memory, hence free and strdup and not delete and new. An
        // empty title resource leaves the existing name in place.
        free(const_cast<char*>(m_pszAppName));
        m_pszAppName = strdup(m_strTitle);
    }
    CString strInstall;
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH);
    m_strHelpPath = MakePath(strInstall, "Telvix.hlp");
    free(const_cast<char*>(m_pszHelpFilePath));
    m_pszHelpFilePath = strdup(m_strHelpPath);
    m_strComputerName = GetComputerName();
    // 7. MAPI.
    if (DialMapiInitialize() != 0) return FailStart(2168);
    // ExitInstance uninitializes only when this is set, so a start that failed earlier does not
    // unbalance the MAPI calls.
    m_fMapiInitialized = TRUE;
    // 8. System type.
    DWORD dwType = GetSystemType();
    // m_nSystemType keeps its initial -1 until the type is known to be one of these two; later
    // code compares it with both.
    if (dwType != ORB_FOR_SOLVO && dwType != ORB_FOR_PLEXA) return FailStart(2213);
    m_nSystemType = static_cast<int>(dwType);
    // 9. The callback servers.
    if (&DialUserLinkServerIf && &DialCallScreenLinkServerIf) {
        m_RpcServer.Register(DialUserLinkServerIf(), FALSE);
        m_RpcServer.Register(DialCallScreenLinkServerIf(), m_nSystemType == ORB_FOR_SOLVO);
        // Listening starts after both interfaces are registered. Callbacks can then arrive on RPC
        // threads before the main frame exists, which is why the notification methods test
        // m_pMainWnd first.
        if (m_RpcServer.StartListen() != 0) return FailStart(2185);
    } else {
        DebugTrace("CDialApp::InitInstance(): the callback servers are not built into this program");
    }
    // 10. Options (and the address book once it is built into the program).
    m_pOptions = new (std::nothrow) COptions;
    // The nothrow form returns NULL instead of throwing, so this test is what catches a lack of
    // memory.
    if (m_pOptions == NULL) {
        DebugTrace("CDialApp::InitInstance(): Error in creating sutelite objects");
        return FailStart(0);
    }
    m_pOptions->Load();
    // 11. The mail client finds the suite's libraries.
    AddInstallFolderToMailPath();
    // 12. The hidden main frame.
    CMainFrame* pFrame = new CMainFrame;
    if (!pFrame->LoadFrame(406, WS_OVERLAPPEDWINDOW)) {
        delete pFrame;
        return FailStart(0);
    }
    // The tray icon, the marshalled callbacks and the recount messages all need this window as
    // their target, so it is set before any of those steps.
    m_pMainWnd = pFrame;
    pFrame->ShowWindow(SW_HIDE);
    // 14. Host, user and password.
    // Names of at most 259 characters, as the links carry them.
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "HostComputer", m_strHostComputer, 259);
    DialRegGetString(HKEY_CURRENT_USER, kUserKey, "UserName", m_strUserName, 259);
    DialRegGetString(HKEY_CURRENT_USER, kUserKey, "Password", m_strPassword, 259);
    // With no host name stored, this computer is taken as the host.
    if (m_strHostComputer.IsEmpty()) m_strHostComputer = m_strComputerName;
    // 15. A single-machine system keeps a host connection.
    if (m_nSystemType == ORB_FOR_SOLVO) {
        // Each failed try is followed by a sleep, the last one included, so an absent host holds
        // up the start for 20 * 3000 ms, one minute, plus the time of the tries themselves.
        if (!ConnectHost(20, 3000)) return FailStart(2213);
        // Must come before RefreshAM, which leaves the attendant flag off while m_fLinesVerified
        // is FALSE.
        m_fLinesVerified = VerifyLinesConfig();
        RefreshAM();
        RefreshDND();
        // Both events are manual-reset: once set they stay signalled until somebody resets them,
        // so a process that starts waiting later still sees them.
        m_evUserXp.SetEvent();
        m_evUserSync.SetEvent();
    }
    // 16. The tray icon.
    m_hIconAmOn = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(304));
    m_hIconAmOnDnd = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(307));
    m_hIconAmOff = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(306));
    // DoShellIcon chooses among the three icons just loaded and names the main frame as the
    // receiver, so both have to exist by now.
    if (!DoShellIcon(NIM_ADD)) return FailStart(0);
    // 17. TAPI.
    if (!m_DialTapiApp.Start()) return FailStart(2339);
    // 18. The line in use when the program last closed.
    CString strLine;
    int nVolume = 0;
    LoadCurrentLine(strLine, &nVolume);
    if (IDialObserver* pObs = m_DialTapiApp.GetObserver()) pObs->Fill(strLine, nVolume);
    // 19. The address book is loaded when a command line asks for it (not
    // built into this program yet).
    // 20. Assisted telephony.
    if (CTapiApp* pTapi = m_DialTapiApp.GetTapiApp()) pTapi->RegisterRequestRecipient(&m_DialTapiApp);
    DebugTrace("CDialApp::InitInstance(): we was Registered As Request Recipient()");
    // 21. From now on the attendant may hand calls over.
    if (m_hHandoffEvent) ::SetEvent(m_hHandoffEvent);
    // 22. Buttons and the first count of new messages.
    pFrame->InitButtonStates();
    // Posted and not called directly, so the count runs from the message loop after InitInstance
    // has returned.
    pFrame->PostMessage(WM_DIAL_RECOUNT, 0, 0);
    EndSplash();
    return TRUE;
}

int CDialApp::ExitInstance() {
    DebugTrace("CDialApp::ExitInstance()");
    // The caller's live audio stops before the program ends.
    TheRealTimeSound().Close(CDialStatus::LIVE_CHANNEL);
    // TAPI stops before the pending set is emptied: a callback that posted after the sweep would
    // leave behind a reference or a copy that nobody gives back.
    m_DialTapiApp.Stop();
    // Bodies posted and never run give back what they carried.
    std::multiset<std::pair<WPARAM, LPARAM>> pending;
    {
        std::lock_guard<std::mutex> lock(m_mxMarshal);
        // The swap empties the shared set under the lock, and the releases below then run without
        // holding it.
        pending.swap(m_pending);
    }
    for (const auto& item : pending) {
        DIAL_MARSHAL_PROC pfn = reinterpret_cast<DIAL_MARSHAL_PROC>(item.first);
        // The function address tells what the argument is. Calls carry one added reference per
        // post, so a call queued twice is released twice. A request is a heap copy. A speaker-off
        // item owns nothing and is passed over.
        if (pfn == &RunAcceptHandoff || pfn == &RunDrop)
            reinterpret_cast<CDialCall*>(item.second)->Release();
        else if (pfn == &RunRequest)
            delete reinterpret_cast<LINEREQMAKECALL*>(item.second);
    }
    delete m_pOptions;
    m_pOptions = NULL;
    delete m_pAppBar;
    m_pAppBar = NULL;
    // The servers may never have started, either because they are not linked or because the start
    // failed before step 9.
    if (m_RpcServer.IsListening()) m_RpcServer.StopListen();
    if (m_fMapiInitialized) DialMapiUninitialize();
    m_fMapiInitialized = FALSE;
    if (m_pHost) m_pHost->Release();
    m_pHost = NULL;
    if (m_pHostReg) m_pHostReg->Release();
    m_pHostReg = NULL;
    if (m_hMutex) ::CloseHandle(m_hMutex);
    m_hMutex = NULL;
    return CWinApp::ExitInstance();
}

BOOL CDialApp::PreTranslateMessage(MSG* pMsg) {
    // A disabled main window usually means that a modal dialog is open; typed characters then must
    // not press dial-pad buttons.
    if (pMsg->message == WM_CHAR && m_pDialWnd && m_pDialWnd->m_hWnd && m_pMainWnd &&
        m_pMainWnd->IsWindowEnabled()) {
        UINT nButton = DialPadButton(pMsg->wParam);
        HWND hFocus = ::GetFocus();
        // A control that asks for characters, such as an edit field, keeps them: a digit typed
        // there goes into its text and is not dialled.
        BOOL fWantsChars = hFocus && (::SendMessage(hFocus, WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS);
        if (nButton && !fWantsChars) {
            if (HWND hButton = ::GetDlgItem(m_pDialWnd->m_hWnd, int(nButton))) {
                ::SendMessage(hButton, BM_CLICK, 0, 0);
                // TRUE marks the message as handled, so the character is not dispatched as well.
                // If the dialog has no such button, the message takes the normal way.
                return TRUE;
            }
        }
    }
    return CWinApp::PreTranslateMessage(pMsg);
}

// ---------------------------------------------------------------------------
// Start-up steps

CString CDialApp::AppendFolderToPath(const char* szPath, const char* szFolder) {
    CString strPath = szPath ? szPath : "";
    CString strFolder = szFolder ? szFolder : "";
    if (strFolder.IsEmpty()) return strPath;
    // Only these copies are upper-cased, for the comparison; the result keeps the letter case of
    // both inputs.
    CString strUpper = strPath, strFolderUpper = strFolder;
    strUpper.MakeUpper();
    strFolderUpper.MakeUpper();
    if (strUpper.Find(strFolderUpper) >= 0) return strPath;
    // A separator is added only where one is missing: "C:\A" and "C:\A;" both become "C:\A;C:\B"
    // when "C:\B" is appended, and an empty path becomes just "C:\B".
    if (!strPath.IsEmpty() && strPath.Right(1) != ";") strPath += ";";
    return strPath + strFolder;
}

void CDialApp::AddInstallFolderToMailPath() {
    CString strKey = CString(kAppPathsKey) + "\\OUTLOOK.EXE";
    // Without the mail client's key there is nothing to extend, and no key is created for it.
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, strKey)) return;
    CString strInstall, strPath;
    if (DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH) != ERROR_SUCCESS ||
        strInstall.IsEmpty())
        return;
    // A search path that is no string, or longer than a search path may be,
    // is left as it is.
    if (DialRegGetString(HKEY_LOCAL_MACHINE, strKey, "Path", strPath, 32767) == ERROR_INVALID_DATA) return;
    CString strNew = AppendFolderToPath(strPath, strInstall);
    // An unchanged string means the folder was already there, so repeated starts neither lengthen
    // the value nor write to the registry.
    if (strNew != strPath) dwRegSetValue(HKEY_LOCAL_MACHINE, strKey, "Path", strNew);
}

BOOL CDialApp::ConnectHost(int nTries, DWORD dwSleepMs) {
    // An existing connection ends the loop before the first try, so calling this again keeps the
    // same host object and does not sleep.
    for (int i = 0; i < nTries && m_pHost == NULL; ++i) {
        m_pHost = s_pfnConnectHost ? s_pfnConnectHost() : NULL;
        if (m_pHost == NULL) ::Sleep(dwSleepMs);
    }
    return m_pHost != NULL;
}

void CDialApp::RefreshAM() {
    m_fAM = FALSE;
    if (m_pHost == NULL || !m_fLinesVerified) return;
    CStringArray lines;
    m_pHost->GetAttnLines("Default", &lines);
    for (INT_PTR i = 0; i < lines.GetSize(); ++i) {
        // Reset for each line, so a line whose property is not filled in counts as inactive and
        // does not inherit the previous line's value.
        LONG lActive = FALSE;
        m_pHost->GetAttnLineProps("Default", lines[i], {{RD_LINE_ACTIVE, &lActive}});
        if (lActive) {
            // One active line is enough: with the states 0, 1, 0 the loop stops at the second line
            // and the flag is TRUE.
            m_fAM = TRUE;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Marshalled TAPI callbacks

namespace {

// These plain functions have the signature that PostMarshalled expects. Each leads back into the
// member that posted it; now off the TAPI thread, the member takes its acting branch.
void RunAcceptHandoff(LPARAM l, BOOL f) {
    if (CDialApp* p = DialGetApp()) p->_AcceptHandoff(reinterpret_cast<CDialCall*>(l), f);
}
void RunDrop(LPARAM l, BOOL f) {
    if (CDialApp* p = DialGetApp()) p->_Drop(reinterpret_cast<CDialCall*>(l), f);
}
void RunSetSpeakerOff(LPARAM l, BOOL) {
    if (CDialApp* p = DialGetApp()) p->_SetSpeakerOff(reinterpret_cast<CDialLine*>(l));
}
void RunRequest(LPARAM l, BOOL f) {
    if (CDialApp* p = DialGetApp()) p->_Request(reinterpret_cast<LINEREQMAKECALL*>(l), f);
}

}  // namespace

HWND CDialApp::GetMarshalWnd() {
    // The dial dialog is preferred and the main frame stands in when it has no window. Whichever
    // receives the message must pass WM_APP on to RunMarshalled.
    if (m_pDialWnd && m_pDialWnd->m_hWnd) return m_pDialWnd->m_hWnd;
    return m_pMainWnd ? m_pMainWnd->m_hWnd : NULL;
}

BOOL CDialApp::PostMarshalled(DIAL_MARSHAL_PROC pfn, LPARAM lParam) {
    HWND hWnd = GetMarshalWnd();
    // On FALSE nothing is left queued, so the caller has to take back the reference or copy it
    // prepared.
    if (hWnd == NULL) return FALSE;
    WPARAM wParam = reinterpret_cast<WPARAM>(pfn);
    {
        std::lock_guard<std::mutex> lock(m_mxMarshal);
        // Recorded before posting: the window's thread may handle the message before PostMessage
        // even returns, and RunMarshalled would refuse a pair it does not find.
        m_pending.insert({wParam, lParam});
    }
    if (::PostMessage(hWnd, WM_APP, wParam, lParam)) return TRUE;
    std::lock_guard<std::mutex> lock(m_mxMarshal);
    auto it = m_pending.find({wParam, lParam});
    // Erasing through the iterator removes a single entry. Erasing by value would also drop equal
    // entries whose messages are still on their way.
    if (it != m_pending.end()) m_pending.erase(it);
    return FALSE;
}

BOOL CDialApp::RunMarshalled(WPARAM wParam, LPARAM lParam) {
    // Only what this program posted runs: a WM_APP from elsewhere carries
    // no code address or object that is taken on trust.
    {
        std::lock_guard<std::mutex> lock(m_mxMarshal);
        auto it = m_pending.find({wParam, lParam});
        if (it == m_pending.end()) {
            DebugTrace("CDialApp::RunMarshalled() \t refused a message this program did not post");
            return FALSE;
        }
        // Each message uses up one entry, so a body runs once per post. The lock ends with this
        // block, before the body runs, because a body may take long or post again.
        m_pending.erase(it);
    }
    DIAL_MARSHAL_PROC pfn = reinterpret_cast<DIAL_MARSHAL_PROC>(wParam);
    // TRUE tells the body that it owns what was posted and has to release it.
    pfn(lParam, TRUE);
    return TRUE;
}

int CDialApp::GetPendingMarshalCount() {
    std::lock_guard<std::mutex> lock(m_mxMarshal);
    return static_cast<int>(m_pending.size());
}

void CDialApp::_AcceptHandoff(CDialCall* pCall, BOOL fRelease) {
    if (pCall == NULL) return;
    if (m_DialTapiApp.IsTapiThread()) {
        // The added reference keeps the call object alive until the window's thread gets to it. It
        // is taken before posting, since the body may run and release at once; a failed post gives
        // it back here.
        pCall->AddRef();
        if (!PostMarshalled(&RunAcceptHandoff, reinterpret_cast<LPARAM>(pCall))) pCall->Release();
        return;
    }
    DebugTrace("CDialApp::_AcceptHandoff()");
    ShowMainWindow();
    pCall->DoAnswer();
    // A direct call passes FALSE when the caller keeps its own reference; only the posted
    // reference is released here.
    if (fRelease) pCall->Release();
}

void CDialApp::_Drop(CDialCall* pCall, BOOL fRelease) {
    if (pCall == NULL) return;
    if (m_DialTapiApp.IsTapiThread()) {
        pCall->AddRef();
        // Same hand-over as in _AcceptHandoff: the reference travels with the message or is
        // returned here.
        if (!PostMarshalled(&RunDrop, reinterpret_cast<LPARAM>(pCall))) pCall->Release();
        return;
    }
    DebugTrace("CDialApp::_Drop()");
    pCall->DoDrop();
    if (fRelease) pCall->Release();
}

void CDialApp::_SetSpeakerOff(CDialLine* pLine) {
    if (pLine == NULL) return;
    if (m_DialTapiApp.IsTapiThread()) {
        // Nothing is counted or copied for a line, so a failed post leaves nothing to undo.
        PostMarshalled(&RunSetSpeakerOff, reinterpret_cast<LPARAM>(pLine));
        return;
    }
    DebugTrace("CDialApp::_SetSpeakerOff()");
    pLine->SetSpeaker(FALSE);
}

void CDialApp::_Request(LINEREQMAKECALL* pRequest, BOOL fFree) {
    if (pRequest == NULL) return;
    if (m_DialTapiApp.IsTapiThread()) {
        // The callback's structure belongs to the caller and may be gone when the message is
        // handled, so a copy travels instead. Without memory for it the request is dropped.
        LINEREQMAKECALL* pCopy = new (std::nothrow) LINEREQMAKECALL;
        if (pCopy == NULL) return;
        std::memcpy(pCopy, pRequest, sizeof(LINEREQMAKECALL));
        if (!PostMarshalled(&RunRequest, reinterpret_cast<LPARAM>(pCopy))) delete pCopy;
        return;
    }
    DebugTrace("CDialApp::_Request() on TAPI thread");
    // The request's strings come from another program: each is cut at its
    // field's end.
    char szDest[sizeof(pRequest->szDestAddress) + 1] = {};
    // One byte longer than the field and zeroed, so a field filled to its last byte still ends in
    // a terminator after the copy.
    char szParty[sizeof(pRequest->szCalledParty) + 1] = {};
    std::memcpy(szDest, pRequest->szDestAddress, sizeof(pRequest->szDestAddress));
    std::memcpy(szParty, pRequest->szCalledParty, sizeof(pRequest->szCalledParty));
    ShowMainWindow();
    // With no free line nothing is dialled, though the window has already come forward.
    if (CDialLine* pLine = m_DialTapiApp.FindFreeLine()) pLine->DoDial(NULL, szParty, szDest, TRUE, FALSE);
    if (fFree) delete pRequest;
}

void CDialApp::ShowMainWindow() {
    if (m_pMainWnd == NULL || m_pMainWnd->m_hWnd == NULL) return;
    m_pMainWnd->ShowWindow(SW_SHOWNORMAL);
    ::SetForegroundWindow(m_pMainWnd->m_hWnd);
}

// ---------------------------------------------------------------------------
// Notifications and flags

void CDialApp::RefreshDND() {
    DebugTrace("CDialApp::RefreshDND()");
    if (m_pHost == NULL) return;
    // Starts from the current flag, so the flag keeps its value when neither branch asks the host
    // or the property is not filled in.
    LONG lDnd = m_fDND;
    if (m_nSystemType == ORB_FOR_SOLVO)
        m_pHost->GetSystemProps({{RD_SYS_DND, &lDnd}});
    else if (m_fUserMode)
        m_pHost->GetUserProps(m_strUserName, {{RD_DND, &lDnd}});
    m_fDND = lDnd != 0;
    DoShellIcon(NIM_MODIFY);
}

void CDialApp::OnNewMail() {
    DebugTrace("CDialApp::OnNewMail()");
    // Posted, not sent: the RPC thread that calls this does not wait for the user-interface
    // thread.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) ::PostMessage(m_pMainWnd->m_hWnd, WM_DIAL_RECOUNT, 0, 0);
    m_evUserXp.SetEvent();
    DebugTrace("CDialApp::OnNewMail() - exit");
}

void CDialApp::OnChangeMessages() {
    DebugTrace("CDialApp::OnChangeMessages()");
    if (m_pMainWnd && m_pMainWnd->m_hWnd) ::PostMessage(m_pMainWnd->m_hWnd, WM_DIAL_RECOUNT, 0, 0);
    m_evUserSync.SetEvent();
}

void CDialApp::OnJobsDelivered() {
    DebugTrace("CDialApp::OnJobsDelivered()");
    m_evJobsDelivered.SetEvent();
}

void CDialApp::NotifyMail(const char* szUserName, BOOL fNotify) {
    DebugTrace("CDialApp::NotifyMail(%s, %d)", szUserName ? szUserName : "(null)", fNotify);
    // Without a registration object the request is only traced.
    if (m_pHostReg) m_pHostReg->NotifyMail(szUserName, fNotify);
}

// DoShellIcon chooses its icon handle by the same rule, so the two have to change together. The
// attendant flag comes first: with it off the result is 306 even when do-not-disturb is on.
UINT CDialApp::GetTrayIconID() const { return !m_fAM ? 306 : (m_fDND ? 307 : 304); }

BOOL CDialApp::DoShellIcon(DWORD dwMessage) {
    DebugTrace("CDialApp::DoShellIcon(%d)\n", static_cast<int>(dwMessage));
    NOTIFYICONDATA nid;
    std::memset(&nid, 0, sizeof nid);
    nid.cbSize = sizeof nid;
    nid.hWnd = m_pMainWnd ? m_pMainWnd->m_hWnd : NULL;
    // Windows identifies the icon by window and id together, so NIM_MODIFY finds the icon added at
    // start only while both stay the same.
    nid.uID = 0;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_DIAL_TRAY;
    nid.hIcon = !m_fAM ? m_hIconAmOff : (m_fDND ? m_hIconAmOnDnd : m_hIconAmOn);
    // The tip follows do-not-disturb alone, so it can change while the attendant-off icon stays
    // the same. The copy is cut to the size of the tip field.
    AfxCopyBounded(nid.szTip, sizeof nid.szTip, GetResString(m_fDND ? 2291 : 2290));
    return ::Shell_NotifyIcon(dwMessage, &nid);
}

void CDialApp::ShowTrayMenu() {
    if (m_pMainWnd == NULL) return;
    HMENU hMenu = ::LoadMenu(AfxGetResourceHandle(), MAKEINTRESOURCE(411));
    if (hMenu == NULL) return;
    // The popup belongs to the loaded menu, so destroying hMenu frees it too.
    HMENU hPopup = ::GetSubMenu(hMenu, 0);
    // The window has to be in the foreground before the menu is tracked, or the menu would stay
    // open when the user clicks elsewhere.
    if (hPopup) {
        // The window layer's menus have no default item; the first item is
        // the one a double click on the icon runs (show the window).
        ::SetForegroundWindow(m_pMainWnd->m_hWnd);
        POINT pt = {0, 0};
        ::GetCursorPos(&pt);
        ::TrackPopupMenu(hPopup, TPM_RIGHTALIGN, pt.x, pt.y, 0, m_pMainWnd->m_hWnd, NULL);
        ::PostMessage(m_pMainWnd->m_hWnd, WM_DIAL_TRAY_DONE, 0, 0);
    }
    ::DestroyMenu(hMenu);
}

// ---------------------------------------------------------------------------
// Commands

void CDialApp::OnAppAbout() {
#ifdef NTX_DIAL_HAVE_ABOUT
    CAboutDlg dlg(m_pMainWnd);
    dlg.DoModal();
#endif
}

void CDialApp::OnOptions() {
    if (m_pOptions == NULL) return;
    // The options object outlives the dialog, so anything but OK reads the stored values back over
    // the edited ones.
    if (m_pOptions->DoModal() == IDOK)
        m_pOptions->Save();
    else
        m_pOptions->Load();
}

void CDialApp::OnSolvoProperties() {
    DebugTrace("CDialApp::OnSolvoProperties()");
#ifdef NTX_DIAL_HAVE_ADMIN_PAGES
    // The pages read and write through the host: without a connection
    // (a networked system) the sheet is not shown.
    if (m_pHost == NULL) {
        DebugTrace("CDialApp::OnSolvoProperties() \t no host connection");
        return;
    }
    CPropertySheet sheet(2284, m_pMainWnd);
    // The pages are written back only after the sheet closes with OK, so an Apply button would
    // have nothing to do.
    sheet.m_dwFlags |= PSH_NOAPPLYNOW;
#if __has_include("admin/UsersPage.h")
    CUsersPage* pUsers = new CUsersPage(m_pHost);
#endif
    CSolvoSystemPropsPage* pSystem = new CSolvoSystemPropsPage;
    CSolvoLinePropsPage* pLines = new CSolvoLinePropsPage;
    CSystemXmitPage* pXmit = new CSystemXmitPage;
#if __has_include("admin/UsersPage.h")
    sheet.AddPage(pUsers);
#endif
    sheet.AddPage(pSystem);
    sheet.AddPage(pLines);
    sheet.AddPage(pXmit);
    // The pages are filled before the sheet opens. The users page takes no part in this or in the
    // saving below; it was given the host when it was created.
    pSystem->LoadFromHost(m_pHost);
    pLines->LoadFromHost(m_pHost);
    pXmit->LoadFromHost(m_pHost);
    // Set while the sheet is open, so that OnUpdateSolvoProperties disables the command and no
    // second sheet is opened from the menu.
    m_pPropSheet = &sheet;
    INT_PTR nResult = sheet.DoModal();
    m_pPropSheet = NULL;
    if (nResult == IDOK && m_pHost) {
        pSystem->SaveToHost(m_pHost);
        pLines->SaveToHost(m_pHost);
        pXmit->SaveToHost(m_pHost);
    }
    DebugTrace("CDialApp::~OnSolvoProperties()");
    // The sheet does not own its pages. They are deleted only after DoModal has returned and their
    // values have been saved.
    delete pXmit;
    delete pLines;
    delete pSystem;
#if __has_include("admin/UsersPage.h")
    delete pUsers;
#endif
#endif
}

void CDialApp::OnDnd() {
    DebugTrace("CDialApp::OnDnd()");
    m_fDND = !m_fDND;
    // Without a host connection the flag changes only in this program.
    if (m_pHost) {
        if (m_nSystemType == ORB_FOR_SOLVO)
            m_pHost->SetSystemProps({{RD_SYS_DND, static_cast<LONG>(m_fDND)}});
        else if (m_nSystemType == ORB_FOR_PLEXA)
            m_pHost->SetUserProps(m_strUserName, {{RD_DND, static_cast<LONG>(m_fDND)}});
    }
    // Tells the main frame the command id and its new state, so that it can follow the change.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) ::SendMessage(m_pMainWnd->m_hWnd, WM_USER + 2, 33044, m_fDND);
    DoShellIcon(NIM_MODIFY);
}

void CDialApp::OnAm() {
    DebugTrace("CDialApp::OnAm()");
    m_fAM = !m_fAM;
    if (m_pHost) {
        CStringArray lines;
        m_pHost->GetAttnLines("Default", &lines);
        // The new state goes to every attendant line. If one of three lines was active, the flag
        // was on; the first press turns all three off, and the next turns all three on, including
        // the two that were inactive before.
        for (INT_PTR i = 0; i < lines.GetSize(); ++i)
            m_pHost->SetAttnLineProps("Default", lines[i], {{RD_LINE_ACTIVE, static_cast<LONG>(m_fAM)}});
    }
    if (m_pMainWnd && m_pMainWnd->m_hWnd) ::SendMessage(m_pMainWnd->m_hWnd, WM_USER + 2, 33004, m_fAM);
    DoShellIcon(NIM_MODIFY);
}

void CDialApp::OnAddressBook() {}

void CDialApp::OnLineTranslate() {
    if (CDialLine* pLine = m_DialTapiApp.GetSelectedLine()) pLine->TranslateDialog();
}

void CDialApp::OnLineConfig() {
    if (CDialLine* pLine = m_DialTapiApp.GetSelectedLine()) pLine->ConfigDialog();
}

void CDialApp::OnLineMixer() {}

void CDialApp::OnAppBar() { m_fAppBarShown = !m_fAppBarShown; }

void CDialApp::OnShowMain() { ShowMainWindow(); }

void CDialApp::OnUpdateSolvoProperties(CCmdUI* pCmdUI) { pCmdUI->Enable(m_pPropSheet == NULL); }

void CDialApp::OnUpdateDnd(CCmdUI* pCmdUI) {
    // On a PLEXA system the flag belongs to the user's record, so the command needs both a host
    // connection and user mode. For other system types it is enabled without either.
    pCmdUI->Enable(m_nSystemType != ORB_FOR_PLEXA || (m_pHost != NULL && m_fUserMode));
    pCmdUI->SetCheck(m_fDND);
}

void CDialApp::OnUpdateAm(CCmdUI* pCmdUI) {
    // The same condition RefreshAM uses: until the lines are verified the flag says nothing about
    // the host's lines.
    pCmdUI->Enable(m_fLinesVerified);
    pCmdUI->SetCheck(m_fAM);
}

void CDialApp::OnUpdateAddressBook(CCmdUI* pCmdUI) { pCmdUI->Enable(m_pAddrBook != NULL); }

// Serves both the translate and the configure command, which act on the selected line and do
// nothing without one.
void CDialApp::OnUpdateCurrentLine(CCmdUI* pCmdUI) { pCmdUI->Enable(m_DialTapiApp.GetSelectedLine() != NULL); }

void CDialApp::OnUpdateLineMixer(CCmdUI* pCmdUI) {
    CDialLine* pLine = m_DialTapiApp.GetSelectedLine();
    // The line is tested first, so HasPhone is not called when no line is selected.
    pCmdUI->Enable(pLine && pLine->HasPhone());
}

void CDialApp::OnUpdateAppBar(CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_fAppBarShown); }
