#include "MainFrm.h"

#include "DialApp.h"

#include <Util.h>

#include <afxcmn.h>
#include <windows.h>

// Messages and styles the window layer does not name (the platform's values).
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112
#endif
#ifndef SC_CLOSE
#define SC_CLOSE 0xF060
#endif
#ifndef WM_ENDSESSION
#define WM_ENDSESSION 0x0016
#endif
#ifndef WS_EX_WINDOWEDGE
#define WS_EX_WINDOWEDGE 0x00000100L
#endif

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
            while (CDialCall* pCall = pLine->FindActiveCall()) {
                if (!pCall->m_fOwn) break;
                pCall->AddRef();
                pCall->DoDrop();
                pCall->m_fOwn = FALSE;
                pCall->Release();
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
