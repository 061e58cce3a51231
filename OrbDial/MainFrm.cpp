#include "MainFrm.h"

#include "DialApp.h"
#include "DialSettings.h"

#include <Util.h>

#include <afxcmn.h>
#include <ntx_process_ext.h>
#include <windows.h>


#include <mutex>
#include <set>

#if __has_include("DialStatus.h")
#include "DialStatus.h"
#define NTX_DIAL_HAVE_STATUS 1
#endif

namespace {

std::mutex g_mxStatus;
std::set<void*>& Statuses() {
    static std::set<void*>* s = new std::set<void*>;
    return *s;
}

}  // namespace

void CMainFrame::RegisterStatus(void* pStatus) {
    if (pStatus == NULL) return;
    std::lock_guard<std::mutex> lock(g_mxStatus);
    Statuses().insert(pStatus);
}

BOOL CMainFrame::UnregisterStatus(void* pStatus) {
    std::lock_guard<std::mutex> lock(g_mxStatus);
    return Statuses().erase(pStatus) != 0;
}

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_CLOSE()
    ON_WM_SETFOCUS()
    ON_MESSAGE(WM_DIAL_CREATE_STATUS, OnUserCreateDlg)
    ON_MESSAGE(WM_DIAL_DELETE_STATUS, OnUserDeleteDlg)
    ON_MESSAGE(WM_DIAL_RECOUNT, OnRecount)
    ON_MESSAGE(WM_DIAL_TRAY, OnTray)
    ON_MESSAGE(WM_DIAL_TRAY_DONE, OnTrayDone)
    ON_MESSAGE(WM_APP, OnMarshalled)
    ON_COMMAND(34061, OnHide)
    ON_COMMAND(34052, OnRunLauncher)
    ON_COMMAND(34053, OnViewMessages)
    ON_COMMAND(34054, OnRunViewer)
    ON_COMMAND(34055, OnRunData)
    ON_COMMAND(34069, OnCallLog)
    ON_UPDATE_COMMAND_UI(34062, OnUpdateManualFax)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : m_lFax(0), m_lVoice(0), m_fCreating(FALSE), m_fManualFax(FALSE) {}

CMainFrame::~CMainFrame() {}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    WNDCLASS wc;
    HINSTANCE hInst = AfxGetInstanceHandle();
    if (!::GetClassInfo(hInst, DIAL_FRAME_CLASS, &wc)) {
        if (!::GetClassInfo(hInst, cs.lpszClass, &wc)) std::memset(&wc, 0, sizeof wc);
        if (wc.lpfnWndProc == NULL) wc.lpfnWndProc = ::DefWindowProc;
        wc.hInstance = hInst;
        wc.hIcon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(406));
        wc.lpszClassName = DIAL_FRAME_CLASS;
        if (!::RegisterClass(&wc)) AfxThrowResourceException();
    }
    cs.lpszClass = DIAL_FRAME_CLASS;
    cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
    cs.dwExStyle &= ~(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE);
    cs.x = cs.y = cs.cx = cs.cy = CW_USEDEFAULT;
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs) {
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    m_fCreating = TRUE;
    m_fCreating = FALSE;
    return 0;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The close box only hides the window.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        OnHide();
        return 0;
    }
    if (message == WM_ENDSESSION) {
        if (wParam) CloseWithConfirmation();
        return 0;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CMainFrame::OnPaint() {
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}

BOOL CMainFrame::CloseWithConfirmation() {
    CDialApp* pApp = DialGetApp();
    if (pApp && pApp->GetDialTapi().HasOwnCalls()) {
        if (AfxMessageBox(20118, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return FALSE;
        CDialTapiApp& tapi = pApp->GetDialTapi();
        for (int i = 0; i < tapi.GetLineCount(); ++i) {
            CDialLine* pLine = tapi.GetLine(i);
            if (pLine == NULL) continue;
            CArray<CDialCall*, CDialCall*> calls;
            pLine->GetOwnCalls(calls);
            for (INT_PTR j = 0; j < calls.GetSize(); ++j) {
                calls[j]->DoDrop();
                calls[j]->Release();
            }
        }
    }
    if (pApp) pApp->DoShellIcon(NIM_DELETE);
    ShowWindow(SW_HIDE);
    CFrameWnd::OnClose();
    return TRUE;
}

void CMainFrame::OnClose() { CloseWithConfirmation(); }

void CMainFrame::OnSetFocus(CWnd*) {
    CDialApp* pApp = DialGetApp();
    if (pApp && pApp->GetMarshalWnd() && pApp->GetMarshalWnd() != m_hWnd) ::SetFocus(pApp->GetMarshalWnd());
}

LRESULT CMainFrame::OnUserCreateDlg(WPARAM, LPARAM) {
    DebugTrace("CMainFrame::OnUserCreateDlg()");
    // Nothing in the suite sends this; the status objects are made by the
    // call-screen link itself.
    return 0;
}

LRESULT CMainFrame::OnUserDeleteDlg(WPARAM, LPARAM lParam) {
    DebugTrace("CMainFrame::OnUserDeleteDlg()");
    void* p = reinterpret_cast<void*>(lParam);
    // Only a status object the call-screen link registered is deleted: the
    // message may come from outside the program with any value.
    if (p == NULL || !UnregisterStatus(p)) return 0;
#ifdef NTX_DIAL_HAVE_STATUS
    delete static_cast<CDialStatus*>(p);
#endif
    return 0;
}

LRESULT CMainFrame::OnRecount(WPARAM, LPARAM) {
    LONG lFax = 0, lVoice = 0;
    CDialApp* pApp = DialGetApp();
    CHost* pHost = pApp ? pApp->GetHost() : NULL;
    if (pHost) {
        CStringArray users;
        pHost->GetAllUsers(&users);
        for (INT_PTR i = 0; i < users.GetSize(); ++i) {
            LONG lV = 0, lF = 0;
            pHost->GetUserMsgsNb(users[i], 8, 1, lV);
            pHost->GetUserMsgsNb(users[i], 8, 2, lF);
            // Counts from the host are never negative.
            if (lV < 0) lV = 0;
            if (lF < 0) lF = 0;
            DebugTrace("User %s: Fax = %d, Voice = %d", (const char*)users[i], lF, lV);
            lFax += lF;
            lVoice += lV;
        }
    }
    m_lFax = lFax;
    m_lVoice = lVoice;
    return 0;
}

LRESULT CMainFrame::OnTray(WPARAM, LPARAM lParam) {
    if (lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(SW_SHOWNORMAL);
        ::SetForegroundWindow(m_hWnd);
    } else if (lParam == WM_RBUTTONDOWN) {
        if (CDialApp* pApp = DialGetApp()) pApp->ShowTrayMenu();
    }
    return 0;
}

LRESULT CMainFrame::OnTrayDone(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnMarshalled(WPARAM wParam, LPARAM lParam) {
    if (CDialApp* pApp = DialGetApp()) pApp->RunMarshalled(wParam, lParam);
    return 0;
}

void CMainFrame::OnHide() { ShowWindow(SW_HIDE); }

void CMainFrame::EnableManualFax(BOOL bEnable) {
    BOOL fResult = FALSE;
    CDialApp* pApp = DialGetApp();
    if (bEnable && pApp) {
        CDialLine* pLine = pApp->GetDialTapi().GetSelectedLine();
        if (pLine && pApp->GetHost()) {
            LONG lCaps = 0;
            CString strKey;
            strKey.Format("%08X", pLine->m_dwPermanentLineID);
            if (pApp->GetHost()->GetAttnLineProps("Default", strKey, {{RD_LINE_DEV_CAPS, &lCaps}}) == 0)
                fResult = (lCaps & ORB_CAPS_RECEIVE_FAX) != 0;
        }
    }
    DebugTrace("CMainFrame::EnableManualFax(%d)", fResult);
    m_fManualFax = fResult;
}

void CMainFrame::InitButtonStates() {}

void CMainFrame::OnUpdateManualFax(CCmdUI* pCmdUI) { pCmdUI->Enable(m_fManualFax); }

// ---------------------------------------------------------------------------
// The suite's other programs

CString CMainFrame::InstallPath(const char* szName) {
    CString strInstall;
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH);
    return MakePath(strInstall, szName);
}

BOOL CMainFrame::LaunchProgram(const char* szPath, const char* szClass, const char* szWindow) {
    if (szClass) {
        if (HWND hWnd = ::FindWindowEx(NULL, NULL, szClass, szWindow)) {
            ::BringWindowToTop(hWnd);
            ::ShowWindow(hWnd, SW_SHOWNORMAL);
            ::SetForegroundWindow(hWnd);
            return TRUE;
        }
    }
    // The program's path is one argument, whatever it holds.
    PROCESS_INFORMATION pi{};
    const char* argv[] = {szPath, NULL};
    if (!NtxCreateProcessArgv(szPath, argv, NORMAL_PRIORITY_CLASS, NULL, SW_SHOWNORMAL, &pi)) {
        // Our own text with one %s for the program.
        CString strFormat = GetResString(59394), strText;
        if (strFormat.Find("%s") >= 0)
            strText.Format(strFormat, szPath);
        else
            strText = szPath;
        AfxMessageBox(strText, MB_ICONERROR);
        return FALSE;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return TRUE;
}

void CMainFrame::OnRunLauncher() {
    if (HWND hWnd = ::FindWindow("NTXRun", NULL)) {
        DebugTrace("NTXRun found, post message");
        ::SetForegroundWindow(hWnd);
        ::PostMessage(hWnd, WM_APP, 0x8001, 0);
        return;
    }
    DebugTrace("NTXRun not found, execute it");
    LaunchProgram(InstallPath("NTXRun.exe"), "NTXRun", NULL);
}

void CMainFrame::OnRunViewer() { LaunchProgram(InstallPath("NTXView.exe"), NULL, NULL); }

void CMainFrame::OnRunData() { LaunchProgram(InstallPath("NTXData.exe"), "NTXDataClass", NULL); }

void CMainFrame::OnViewMessages() {
    CString strClient;
    DialRegGetString(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\User", "MapiClientPath", strClient, MAX_PATH);
    DebugTrace("COrbUserApp::OnViewMessages() \t strMapiClientPath = %s", (const char*)strClient);
    if (strClient.IsEmpty()) return;
    // There are no short names here; a client file that does not exist
    // (yet) keeps its path.
    CString strShort = GetShortPathName(strClient);
    if (strShort.IsEmpty()) strShort = strClient;
    CString strInstall;
    DialRegGetString(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "Path", strInstall, MAX_PATH);
    CString strOldPath = GetEnvironmentVariable("Path");
    CString strNewPath = CDialApp::AppendFolderToPath(strOldPath, strInstall);
    BOOL fChanged = strNewPath != strOldPath;
    if (fChanged) {
        ::SetEnvironmentVariable("Path", strNewPath);
        DebugTrace("COrbUserApp::OnViewMessages() \t MODIFIED Path = %s", (const char*)strNewPath);
    } else {
        DebugTrace("COrbUserApp::OnViewMessages() \t OK Path = %s", (const char*)strOldPath);
    }
    CString strFolder;
    int n = strShort.ReverseFind('/');
    if (n > 0) strFolder = strShort.Left(n);
    PROCESS_INFORMATION pi{};
    const char* argv[] = {strShort, NULL};
    if (NtxCreateProcessArgv(strShort, argv, NORMAL_PRIORITY_CLASS, strFolder.IsEmpty() ? NULL : (const char*)strFolder,
                             SW_SHOWNORMAL, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    if (fChanged) ::SetEnvironmentVariable("Path", strOldPath);
}

void CMainFrame::OnCallLog() {
    CString strLog = InstallPath("CallLog.b");
    HANDLE h = ::CreateFile(strLog, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        AfxMessageBox(3000, MB_OK);
        return;
    }
    ::CloseHandle(h);
    // The call-log window is not part of this program yet.
    DebugTrace("CMainFrame::OnCallLog() \t no call-log window in this program");
}
