// The connect-status panel of the dial dialog.
#include "ConnectStatus.h"

#include "DialStatus.h"
#include "DialTapi.h"

#include "DebugTrace.h"

#include <afxcmn.h>
#include <ntx_res.h>

namespace {
// Resource ids: the idle text is loaded both at start and by Clear, the icon goes on the play-name
// button.
enum { IDS_CS_IDLE = 2080, IDI_PLAY_NAME = 344 };
}

// Button clicks and the sound notice are routed to handlers that look up the current line's status
// object and pass the event on. The panel keeps no call state itself; SetActive fills its controls
// from a snapshot of that object.
BEGIN_MESSAGE_MAP(CConnectStatus, CDialog)
    ON_BN_CLICKED(IDC_CS_PLAY_NAME, OnPlayName)
    ON_BN_CLICKED(IDC_CS_LISTEN, OnListen)
    ON_BN_CLICKED(IDC_CS_REJECT, OnReject)
    ON_BN_CLICKED(IDC_CS_TRANSFER, OnTransfer)
    ON_BN_CLICKED(IDC_CS_ABORT, OnAbort)
    ON_MESSAGE(WM_DIAL_STATUS_SOUND, OnSoundNotify)
END_MESSAGE_MAP()

CConnectStatus::CConnectStatus(CWnd* pParent) : CDialog(IDD, pParent), m_hPlayIcon(NULL) {}

CConnectStatus::~CConnectStatus() {
    if (m_hPlayIcon) ::DestroyIcon(m_hPlayIcon);
}

// Looked up afresh on each use, so an event goes to the line that is current at that moment. Gives
// NULL without a current line, and every caller checks for it.
CDialStatus* CConnectStatus::CurrentStatus() {
    CDialLine* pLine = CDialStatusSite::Get()->CurrentLine();
    return pLine ? pLine->m_pDialStatus : NULL;
}

BOOL CConnectStatus::OnInitDialog() {
    CDialog::OnInitDialog();
    CString strIdle;
    strIdle.LoadString(IDS_CS_IDLE);
    SetDlgItemText(IDC_CS_STATUS, strIdle);
    // The icon is named by number, and its group is searched for to find the module that holds it.
    LPCSTR name = MAKEINTRESOURCE(IDI_PLAY_NAME);
    m_hPlayIcon = ::LoadIcon(AfxFindResourceHandle(name, RT_GROUP_ICON), name);
    ::SendDlgItemMessage(m_hWnd, IDC_CS_PLAY_NAME, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_hPlayIcon));
    return TRUE;
}

// Attaches the panel to the current status object and fills it, or detaches and blanks it. With no
// status object the panel is blanked even when fActive is TRUE.
void CConnectStatus::SetActive(BOOL fActive) {
    DebugTrace("CConnectStatus::SetActive()");
    CDialStatus* pStatus = CurrentStatus();
    if (pStatus) {
        DebugTrace("\tDialStatus found");
        if (fActive) {
            DebugTrace("\tActivate status display");
            pStatus->Activate(this);
            DebugTrace("\tUpdate all the fields");
            // One copy supplies the texts, the progress bar and the buttons, so they all show the
            // same moment.
            const CDialStatus::Snapshot s = pStatus->GetSnapshot();
            SetDlgItemText(IDC_CS_CALLER_NAME, s.strCallerName);
            SetDlgItemText(IDC_CS_CALLER_ID, s.strCallerID);
            SetDlgItemText(IDC_CS_STATUS, s.strStatus);
            DebugTrace("\tUpdate progress bar");
            // The range has to be set before the position, because the progress bar clamps a
            // position to its present range: 150 sent while the range is still 0 to 100 would end
            // up as 100.
            SetProgress(s.nMin, s.nMax, s.nStep);
            ::SendDlgItemMessage(m_hWnd, IDC_CS_PROGRESS, PBM_SETPOS, (WPARAM)s.nPos, 0);
            DebugTrace("\tEnable buttons");
            const struct {
                int nID;
                BOOL fOn;
            } buttons[] = {{IDC_CS_LISTEN, s.fListen},
                           {IDC_CS_REJECT, s.fReject},
                           {IDC_CS_TRANSFER, s.fTransfer},
                           {IDC_CS_ABORT, s.fAbort},
                           {IDC_CS_PLAY_NAME, s.fPlayName}};
            for (const auto& b : buttons) ::EnableWindow(::GetDlgItem(m_hWnd, b.nID), b.fOn);
            DebugTrace("\texit SetActive()");
            // Leaves here so that Clear below does not wipe the fields just filled.
            return;
        }
        DebugTrace("\tdeactivate status display");
        pStatus->Deactivate();
    }
    Clear();
}

// Puts back the idle text and disables all five buttons. The progress range and step stay as they
// were; the next activation sets them again.
void CConnectStatus::Clear() {
    SetDlgItemText(IDC_CS_CALLER_NAME, "");
    SetDlgItemText(IDC_CS_CALLER_ID, "");
    CString strIdle;
    strIdle.LoadString(IDS_CS_IDLE);
    SetDlgItemText(IDC_CS_STATUS, strIdle);
    ::SendDlgItemMessage(m_hWnd, IDC_CS_PROGRESS, PBM_SETPOS, 0, 0);
    for (int nID : {IDC_CS_LISTEN, IDC_CS_REJECT, IDC_CS_TRANSFER, IDC_CS_ABORT, IDC_CS_PLAY_NAME})
        ::EnableWindow(::GetDlgItem(m_hWnd, nID), FALSE);
}

// Uses the 32-bit range message, so limits above 65535 are not cut off as in the older 16-bit one.
void CConnectStatus::SetProgress(int nLow, int nHigh, int nStep) {
    ::SendDlgItemMessage(m_hWnd, IDC_CS_PROGRESS, PBM_SETRANGE32, (WPARAM)nLow, (LPARAM)nHigh);
    ::SendDlgItemMessage(m_hWnd, IDC_CS_PROGRESS, PBM_SETSTEP, (WPARAM)nStep, 0);
}

void CConnectStatus::OnDialTimer() {
    // A hidden panel has no record time to refresh. The test also fails when a parent window is
    // hidden.
    if (!::IsWindowVisible(m_hWnd)) return;
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->UpdateRecordTime();
}

void CConnectStatus::OnPlayName() {
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnPlayName();
}

void CConnectStatus::OnListen() {
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnListen();
}

void CConnectStatus::OnReject() {
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnReject();
}

void CConnectStatus::OnTransfer() {
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnTransfer();
}

void CConnectStatus::OnAbort() {
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnAbort();
}

// The caller-name sound's notice: TRUE when its content changed, FALSE when
// playing ended; the status object takes it inverted.
LRESULT CConnectStatus::OnSoundNotify(WPARAM wParam, LPARAM) {
    // A wParam of 1 is passed on as 0, and 0 as 1. The notice is ignored if no status object is
    // current when it arrives.
    if (CDialStatus* pStatus = CurrentStatus()) pStatus->OnSoundNotify(!wParam);
    return 0;
}
