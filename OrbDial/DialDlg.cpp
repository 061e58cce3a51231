/*
 * Runs the dialling dialog: clicks become calls on the line or call selected in CDialTapiApp, and
 * the state of that selection becomes enabled buttons, lamps, meters and texts. Commands arrive in
 * OnCommand, while UpdateDialogControls rebuilds the display from the selection. Window work
 * belongs to the thread that ran OnInitDialog; status updates pass through RunOnUi, which queues
 * them when called from another thread. OnInitDialog registers the dialog with the TAPI object,
 * the status site and the application, and OnDestroyDlg takes these links back. The splash window
 * at the end is separate and manages its own lifetime.
 */
#include "DialDlg.h"

#include "DialApp.h"
#include "DialSettings.h"
#include "MainFrm.h"

#include <LinkTypes.h>
#include <Util.h>

#include <afxcmn.h>
#include <afxstate.h>
#include <tapi.h>
#include <windows.h>

#include <algorithm>
#include <ctime>

#ifndef SC_MINIMIZE
#define SC_MINIMIZE 0xF020
#endif
#ifndef WA_INACTIVE
#define WA_INACTIVE 0
#endif
#ifndef WM_ACTIVATE
#define WM_ACTIVATE 0x0006
#endif
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112
#endif
#ifndef WM_QUERYDRAGICON
#define WM_QUERYDRAGICON 0x0037
#endif

namespace {

// Keys of the dial pad and their pictures.
const struct {
    // Row i belongs to m_btnKeys[i] in OnInitDialog, while OnCommand finds the character by
    // control ID, so a new row order matters only to the button array.
    int nID;
    char ch;
    UINT nBitmap;
} kKeys[12] = {{1082, '1', 639}, {1083, '2', 640}, {1084, '3', 641}, {1085, '4', 642},
               {1086, '5', 643}, {1087, '6', 644}, {1088, '7', 645}, {1089, '8', 646},
               {1090, '9', 647}, {1081, '0', 648}, {1095, '*', 649}, {1094, '#', 650}};
const struct {
    int nID;
    UINT nBitmap;
} kVolumeKeys[4] = {{CDialDlg::IDC_VOL_UP, 668}, {CDialDlg::IDC_VOL_DOWN, 669}, {CDialDlg::IDC_GAIN_UP, 668},
                    {CDialDlg::IDC_GAIN_DOWN, 669}};
// The time must stay first: OnInitDialog gives entry 0 its yellow text by index.
const int kColorTexts[5] = {CDialDlg::IDC_TIME, CDialDlg::IDC_TEXT_NAME, CDialDlg::IDC_TEXT_NUMBER,
                            CDialDlg::IDC_TEXT_STATE, CDialDlg::IDC_TEXT_EXTRA};

// A text from TAPI or the links as the dialog shows it.
CString Bounded(const char* sz) {
    CString s(sz ? sz : "");
    if (s.GetLength() > CDialDlg::MAX_TEXT) s = s.Left(CDialDlg::MAX_TEXT);
    // Control characters such as line breaks become blanks, one for one. Without the unsigned
    // cast, bytes from 0x80 up could be negative and would be blanked too.
    for (int i = 0; i < s.GetLength(); ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20) s.SetAt(i, ' ');
    return s;
}

CString DialChars(const CString& s) { return CDialDlg::DialableNumber(s); }

DWORD DefaultLineCaps(CDialLine* pLine) {
    CDialApp* pApp = DialGetApp();
    if (pApp == NULL || pApp->GetHost() == NULL || pLine == NULL) return 0;
    LONG lCaps = 0;
    CString strKey;
    // The key is the permanent line ID as eight hex digits, so 0x1A becomes "0000001A".
    strKey.Format("%08X", pLine->m_dwPermanentLineID);
    // A failed query counts as a line without capabilities.
    if (pApp->GetHost()->GetAttnLineProps("Default", strKey, {{RD_LINE_DEV_CAPS, &lCaps}}) != 0) return 0;
    return static_cast<DWORD>(lCaps);
}

DWORD LineMediaModes(CDialLine* pLine) {
    CLineCaps* pCaps = pLine ? pLine->GetDevCaps() : NULL;
    if (pCaps == NULL) return 0;
    // The caps object belongs to this function once returned, so the value is read out before the
    // delete.
    const DWORD d = pCaps->Get()->dwMediaModes;
    delete pCaps;
    return d;
}

CDialTapiApp* Dialer() { return CDialTapiApp::GetInstance(); }

}  // namespace

// The capability lookup goes through a pointer so that it can be replaced; OnDialAns takes NULL as
// no capabilities.
DWORD (*CDialDlg::s_pfnLineCaps)(CDialLine*) = &DefaultLineCaps;
// Milliseconds that ManualFax waits between dialling and looking for the new call.
DWORD CDialDlg::s_dwManualFaxWaitMs = 5000;

CDialDlg::CDialDlg(CWnd* pParent)
    : CDialog(IDD, pParent),
      m_hIcon(NULL),
      m_nVolMic(0),
      m_nVolSpkr(0),
      m_nTimer(0),
      m_dwUiThread(0),
      m_bSelfDelete(FALSE) {}

CDialDlg::~CDialDlg() {
    // The view is cleared only if it is still this dialog, so a later one that registered itself
    // keeps its place.
    if (CDialStatusSite::Get()->View() == this) CDialStatusSite::SetView(NULL);
}

BOOL CDialDlg::Create(CWnd* pParent, BOOL bAutoDelete) {
    // Self-deletion stays off while the window is being created. A creation that fails halfway can
    // reach PostNcDestroy, which would otherwise delete the object while Create is still running
    // in it.
    m_bSelfDelete = FALSE;
    if (!CDialog::Create(IDD, pParent)) return FALSE;
    m_bSelfDelete = bAutoDelete;
    return TRUE;
}

void CDialDlg::PostNcDestroy() {
    CDialog::PostNcDestroy();
    // Nothing may touch a member after this line.
    if (m_bSelfDelete) delete this;
}

CString CDialDlg::DialableNumber(const char* sz) {
    // Only dialling characters reach a dial string: digits, '*', '#', ','
    // and a leading '+' of a number in international form.
    CString out;
    for (const char* p = sz ? sz : ""; *p && out.GetLength() < MAX_NUMBER; ++p) {
        const char c = *p;
        // The '+' test looks at what was accepted so far, not at the position in the input: "(+49)
        // 30-12" gives "+493012", while the '+' in "49+30" is dropped. The length limit likewise
        // counts accepted characters only.
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',' || (c == '+' && out.IsEmpty())) out += c;
    }
    return out;
}

CString CDialDlg::FormatElapsed(long s) {
    // A clock set back during a call would give a negative time; it shows as 00:00.
    if (s < 0) s = 0;
    CString t;
    // 3725 seconds give 1, 2 and 5, shown as 01:02:05; 65 seconds show as 01:05. Hours are not
    // wrapped at 24.
    const long h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h != 0) t.Format("%02ld:%02ld:%02ld", h, m, sec);
    else t.Format("%02ld:%02ld", m, sec);
    return t;
}

int CDialDlg::StepVolume(int n, BOOL bUp) {
    n = bUp ? n + VOLUME_STEP : n - VOLUME_STEP;
    // The ends hold the value, so a step past the maximum or below 0 stops there. The cast gives
    // std::clamp three arguments of one type.
    return std::clamp(n, 0, static_cast<int>(VOLUME_MAX));
}

CWnd* CDialDlg::GetPanel(int nTab) {
    switch (nTab) {
    case TAB_SPEED: return &m_speedDial;
    case TAB_ADDRBOOK: return &m_addrBook;
    case TAB_SCREENING: return &m_connectStatus;
    // An index without a panel, such as the -1 of a tab control with no selection, gives NULL,
    // which ShowTab checks.
    default: return NULL;
    }
}

BOOL CDialDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // RunOnUi compares against this ID, so it is set before the dialog is registered anywhere that
    // could call it.
    m_dwUiThread = ::GetCurrentThreadId();
    m_hIcon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(406));

    for (int i = 0; i < 12; ++i) {
        m_btnKeys[i].SubclassDlgItem(kKeys[i].nID, this);
        m_btnKeys[i].SetBitmap(kKeys[i].nBitmap);
    }
    for (int i = 0; i < 4; ++i) {
        m_btnVolume[i].SubclassDlgItem(kVolumeKeys[i].nID, this);
        m_btnVolume[i].SetBitmap(kVolumeKeys[i].nBitmap);
    }
    for (int i = 0; i < 5; ++i) m_txtColor[i].SubclassDlgItem(kColorTexts[i], this);
    m_txtColor[0].SetTextColor(RGB(255, 255, 0), FALSE);
    m_btnMute.SubclassDlgItem(IDC_MUTE, this);
    m_btnSpeaker.SubclassDlgItem(IDC_SPEAKER, this);
    m_picMic.SubclassDlgItem(IDC_MIC_PICTURE, this);
    m_picMic.SetBitmap(637);
    m_picSpk.SubclassDlgItem(IDC_SPK_PICTURE, this);
    m_picSpk.SetBitmap(638);
    m_wndNumber.SubclassDlgItem(IDC_NUMBER, this);
    m_wndNumber.GetCells().LoadBitmap(682);
    m_meterGain.SubclassDlgItem(IDC_GAIN_METER, this);
    m_meterVolume.SubclassDlgItem(IDC_VOL_METER, this);
    // With these ranges the raw volume and gain values can be sent as positions without scaling.
    m_meterGain.SetRange32(0, VOLUME_MAX);
    m_meterVolume.SetRange32(0, VOLUME_MAX);

    m_wndTabs.SubclassDlgItem(IDC_TABS, this);
    // The insertion index is what GetCurSel later returns and what GetPanel looks up, so the
    // captions must keep the order of the TAB_ values.
    const UINT captions[3] = {2379, 2380, 2381};
    for (int i = 0; i < 3; ++i) {
        CString s;
        s.LoadString(captions[i]);
        m_wndTabs.InsertItem(i, s);
    }
    // The placeholder control marks where the panels go. Its screen rectangle is turned into
    // client coordinates because the panels are children of this dialog.
    CRect rcPlace(0, 0, 0, 0);
    if (CWnd* pPlace = GetDlgItem(IDC_PANEL_PLACE)) {
        pPlace->GetWindowRect(&rcPlace);
        ScreenToClient(&rcPlace);
        pPlace->ShowWindow(SW_HIDE);
    }
    m_speedDial.Create(AfxRegisterWndClass(0), "", WS_CHILD, rcPlace, this, 0xFFF0);
    m_addrBook.Create(AfxRegisterWndClass(0), "", WS_CHILD, rcPlace, this, 0xFFF1);
    if (m_connectStatus.Create(CConnectStatus::IDD, this))
        m_connectStatus.SetWindowPos(NULL, rcPlace.left, rcPlace.top, rcPlace.Width(), rcPlace.Height(),
                                     SWP_NOZORDER);
    m_wndTabs.SetCurSel(TAB_SPEED);
    // SetCurSel sends no TCN_SELCHANGE, so the first panel has to be shown by hand.
    ShowTab(TAB_SPEED);

    m_wndTree.SubclassDlgItem(CDialTree::IDC_TREE, this);
    // The registrations come after the controls are subclassed, so an update triggered by them
    // finds its windows.
    if (CDialTapiApp* pTapi = Dialer()) pTapi->SetObserver(&m_wndTree);
    CDialStatusSite::SetView(this);
    if (CDialApp* pApp = DialGetApp()) pApp->SetDialDlg(this, this);

    int pos[2];
    if (LoadPosition(pos)) {
        CWnd* pTop = GetTopLevelParent();
        // Just the position is restored, and only for a separate top-level parent; SWP_NOSIZE
        // makes the zero sizes irrelevant.
        if (pTop && pTop != this) pTop->SetWindowPos(NULL, pos[0], pos[1], 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    m_nTimer = SetTimer(TIMER_ID, TIMER_MS, NULL);

    // No call yet.
    for (int id : {IDC_DIALANS, IDC_REDIAL, IDC_COMMA}) EnableItem(id, TRUE);
    for (int id : {IDC_HANGUP, IDC_FLASH, IDC_MUTE, IDC_VOL_UP, IDC_VOL_DOWN, IDC_GAIN_UP, IDC_GAIN_DOWN})
        EnableItem(id, FALSE);
    if (CWnd* p = GetDlgItem(IDC_DIALANS)) p->SetFocus();
    // FALSE tells the dialog manager that the focus has been set here; TRUE would move it to the
    // first control.
    return FALSE;
}

void CDialDlg::EnableItem(int nID, BOOL bEnable) {
    if (CWnd* p = GetDlgItem(nID)) p->EnableWindow(bEnable);
}

void CDialDlg::SetItemText(int nID, const char* sz) {
    const CString s = Bounded(sz);
    CString old;
    if (CWnd* p = GetDlgItem(nID)) {
        p->GetWindowText(old);
        // Equal text is not set again, which saves a repaint when a timer tick or refresh brings
        // nothing new.
        if (old != s) p->SetWindowText(s);
    }
}

void CDialDlg::SetMeter(int nID, int nValue) {
    ::SendDlgItemMessage(m_hWnd, nID, PBM_SETPOS, static_cast<WPARAM>(nValue), 0);
}

void CDialDlg::SetMeters(CDialLine* pLine) {
    const BOOL bPhone = pLine && pLine->HasPhone();
    // The limit is applied while the value is still a DWORD; a huge one cast first could turn
    // negative. The results are also the starting points for OnVolume.
    m_nVolSpkr = bPhone ? static_cast<int>(std::min<DWORD>(pLine->GetSpeakerVolume(), VOLUME_MAX)) : 0;
    m_nVolMic = bPhone ? static_cast<int>(std::min<DWORD>(pLine->GetSpeakerGain(), VOLUME_MAX)) : 0;
    SetMeter(IDC_VOL_METER, m_nVolSpkr);
    SetMeter(IDC_GAIN_METER, m_nVolMic);
}

// ---------------------------------------------------------------------------
// Messages.

LRESULT CDialDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_APP:
        if (CDialApp* pApp = DialGetApp()) pApp->RunMarshalled(wParam, lParam);
        return 0;
    case WM_DIAL_VIEW_QUEUE:
        DrainViewQueue();
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case WM_CLOSE:
        // The base class is left out here, so OnCloseDlg alone decides whether the window goes.
        OnCloseDlg();
        return 0;
    case WM_DESTROY:
        // WM_DESTROY reaches the parent before its children are destroyed, so the cleanup can
        // still use the child controls. The base class follows.
        OnDestroyDlg();
        break;
    case WM_SYSCOMMAND:
        // The low four bits of a WM_SYSCOMMAND are used by the system and must be masked off
        // before the comparison.
        if ((wParam & 0xFFF0) == SC_MINIMIZE) m_wndTree.SetFocus();
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) return 0;
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_SYSCOLORCHANGE: {
        // Children are not told by the system: the pictures reload here.
        for (auto& b : m_btnKeys) b.SendMessage(WM_SYSCOLORCHANGE);
        for (auto& b : m_btnVolume) b.SendMessage(WM_SYSCOLORCHANGE);
        m_picMic.SendMessage(WM_SYSCOLORCHANGE);
        m_picSpk.SendMessage(WM_SYSCOLORCHANGE);
        Invalidate(TRUE);
        break;
    }
    case WM_NOTIFY: {
        const NMHDR* p = reinterpret_cast<const NMHDR*>(lParam);
        if (p && p->idFrom == IDC_TABS && p->code == TCN_SELCHANGE) {
            OnTabChanged();
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CDialDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int nID = LOWORD(wParam);
    // A command with the tree's ID and no control handle is a request to refresh. It is tested
    // first because its high word need not be BN_CLICKED.
    if (nID == CDialTree::IDC_TREE && lParam == 0) {
        UpdateDialogControls();
        return TRUE;
    }
    // BN_CLICKED is 0, so menu commands pass this test as well, while accelerators, with 1 in the
    // high word, go to the base class.
    if (HIWORD(wParam) != BN_CLICKED) return CDialog::OnCommand(wParam, lParam);
    for (const auto& k : kKeys)
        if (k.nID == nID) {
            OnDialPad(k.ch);
            return TRUE;
        }
    switch (nID) {
    case IDC_COMMA: OnDialPad(','); return TRUE;
    case IDC_BACKSPACE: m_wndNumber.Backspace(1); return TRUE;
    case IDC_DIALANS: OnDialAns(); return TRUE;
    case IDC_HANGUP: OnHangup(); return TRUE;
    case IDC_REDIAL: OnRedialCmd(); return TRUE;
    case IDC_FLASH: OnFlash(); return TRUE;
    case IDC_MUTE: OnMute(); return TRUE;
    case IDC_SPEAKER: OnSpeakerOnHook(); return TRUE;
    case IDC_VOL_UP: OnVolume(TRUE, TRUE); return TRUE;
    case IDC_VOL_DOWN: OnVolume(TRUE, FALSE); return TRUE;
    case IDC_GAIN_UP: OnVolume(FALSE, TRUE); return TRUE;
    case IDC_GAIN_DOWN: OnVolume(FALSE, FALSE); return TRUE;
    case IDOK:
    case IDCANCEL: return TRUE;  // Enter and Esc do nothing
    default: return CDialog::OnCommand(wParam, lParam);
    }
}

void CDialDlg::OnCloseDlg() {
    CDialTapiApp* pTapi = Dialer();
    // A FALSE from CheckCalls keeps the dialog open.
    if (pTapi && !pTapi->CheckCalls()) return;
    DestroyWindow();
}

void CDialDlg::OnDestroyDlg() {
    if (m_hWnd) {
        m_wndTree.Clear();
        CDialLine* pLine = m_wndTree.GetSelectedLine(FALSE);
        SaveCurrentLine(pLine ? static_cast<const char*>(pLine->GetName()) : NULL, m_nVolSpkr);
        CDialTapiApp* pTapi = Dialer();
        // The observer is removed only while it is still this tree, the same rule as for the
        // status view and the application's dialog below.
        if (pTapi && pTapi->GetObserver() == &m_wndTree) pTapi->SetObserver(NULL);
    }
    if (m_nTimer) {
        KillTimer(m_nTimer);
        m_nTimer = 0;
    }
    if (CDialStatusSite::Get()->View() == this) CDialStatusSite::SetView(NULL);
    if (CDialApp* pApp = DialGetApp())
        if (pApp->GetDialDlg() == this) pApp->SetDialDlg(NULL, NULL);
    CWnd* pTop = GetTopLevelParent();
    if (pTop && pTop != this && pTop->m_hWnd) {
        CRect rc;
        pTop->GetWindowRect(&rc);
        // This is the counterpart of LoadPosition in OnInitDialog and uses the same top-level
        // window.
        SavePosition(rc.left, rc.top);
    }
}

void CDialDlg::OnTimer(UINT_PTR nID) {
    if (nID != TIMER_ID) return;
    CDialTapiApp* pTapi = Dialer();
    CDialCall* pCall = pTapi ? pTapi->GetSelectedCall() : NULL;
    // Once the call is no longer connected the time stops at its last value. UpdateDialogControls
    // empties it when no call is selected.
    if (pCall && pCall->m_dwCallState == LINECALLSTATE_CONNECTED && pCall->m_tStart != 0)
        SetItemText(IDC_TIME, FormatElapsed(static_cast<long>(std::time(NULL) - pCall->m_tStart)));
    if (IsScreeningShown()) m_connectStatus.OnDialTimer();
}

// ---------------------------------------------------------------------------
// The controls from the selection.

void CDialDlg::UpdateDialogControls() {
    CDialTapiApp* pTapi = Dialer();
    CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL;
    CDialCall* pCall = pTapi ? pTapi->GetSelectedCall() : NULL;
    // The selected call and the line's call are read separately: mute, speaker and their lamps
    // follow the line's call, the other buttons the selected one.
    CDialCall* pLineCall = pLine ? pLine->GetCall() : NULL;
    const DWORD state = pCall ? pCall->m_dwCallState : 0;
    const BOOL bOwn = pCall && pCall->m_fOwn;
    const BOOL bLineOwn = pLineCall && pLineCall->m_fOwn;
    const BOOL bLineConnected = pLineCall && pLineCall->m_dwCallState == LINECALLSTATE_CONNECTED;
    const BOOL bPhone = pLine && pLine->HasPhone();

    // One button has two uses: without a call it dials, and for an offered call it answers.
    EnableItem(IDC_DIALANS, pCall == NULL || state == LINECALLSTATE_OFFERING);
    EnableItem(IDC_HANGUP, bOwn && state != LINECALLSTATE_OFFERING);
    EnableManualFaxCommand(pCall == NULL || (bOwn && state == LINECALLSTATE_CONNECTED));
    EnableItem(IDC_REDIAL, pCall == NULL);
    EnableItem(IDC_FLASH, bOwn && state == LINECALLSTATE_CONNECTED);
    EnableItem(IDC_MUTE, bLineOwn);
    // bLineConnected implies a line, so pLine is not NULL when it is used after the &&.
    m_btnMute.SetLight(bLineConnected && pLine->IsMuted(), TRUE);
    EnableItem(IDC_SPEAKER, bLineOwn);
    m_btnSpeaker.SetLight(bLineConnected && pLine->IsSpeakerOnHook(), TRUE);
    for (int id : {IDC_VOL_UP, IDC_VOL_DOWN, IDC_GAIN_UP, IDC_GAIN_DOWN}) EnableItem(id, bOwn && bPhone);
    SetMeters(pLine);
    m_wndNumber.Clear();
    // The number is rebuilt from the line's pending digits and stays empty unless the selected
    // call is owned.
    if (bOwn && pLine) m_wndNumber.Append(DialChars(pLine->GetPendingDisplay()));
    if (pCall == NULL) SetItemText(IDC_TIME, "");
    SetItemText(IDC_TEXT_EXTRA, "");

    CDialStatus* pStatus = pLine ? pLine->m_pDialStatus : NULL;
    CDialStatus::Snapshot snap{};
    // One snapshot feeds name, number and status, so the texts are not read at three different
    // moments.
    if (pStatus) snap = pStatus->GetSnapshot();
    CString name = pStatus ? snap.strCallerName : CString();
    // A name reported with the call wins; the name given when dialling fills in otherwise.
    if (name.IsEmpty() && pLine) name = pLine->GetPendingName();
    SetItemText(IDC_TEXT_NAME, name);
    SetItemText(IDC_TEXT_NUMBER, pStatus ? static_cast<const char*>(snap.strCallerID) : "");
    CString text = pStatus ? snap.strStatus : CString();
    // Without a status text the state of the call itself is put into words.
    if (text.IsEmpty() && pCall) text = GetBitText(0, state);
    SetItemText(IDC_TEXT_STATE, text);

    // ShowTab disables the panels it hides, so an enabled window means that the screening tab is
    // the chosen one.
    if (m_connectStatus.m_hWnd && m_connectStatus.IsWindowEnabled()) m_connectStatus.SetActive(TRUE);
}

void CDialDlg::EnableManualFaxCommand(BOOL bEnable) {
    CDialApp* pApp = DialGetApp();
    // The main window can be absent or of another class; the cast then gives NULL and nothing is
    // switched.
    CMainFrame* pFrame = pApp ? dynamic_cast<CMainFrame*>(pApp->m_pMainWnd) : NULL;
    if (pFrame) pFrame->EnableManualFax(bEnable);
}

// ---------------------------------------------------------------------------
// Commands.

void CDialDlg::OnDialPad(char ch) {
    CDialTapiApp* pTapi = Dialer();
    CDialCall* pCall = pTapi ? pTapi->GetSelectedCall() : NULL;
    if (pCall == NULL) {
        // Without a call, keys collect a number to dial, up to the length DialableNumber would
        // accept.
        if (m_wndNumber.GetText().GetLength() < MAX_NUMBER) m_wndNumber.Append(ch);
        return;
    }
    // A comma is a pause in a dial string and no tone, so it is not sent into a running call.
    if (ch == ',') return;
    const char digits[2] = {ch, '\0'};
    pCall->SendDigits(digits);
    m_wndNumber.Append(ch);
}

void CDialDlg::OnDialAns() {
    CDialTapiApp* pTapi = Dialer();
    CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL;
    if (pLine == NULL) return;
    const DWORD caps = s_pfnLineCaps ? s_pfnLineCaps(pLine) : 0;
    // A call on the line means answer or switch the speaker; the dialling part below is reached
    // only on a free line.
    if (CDialCall* pCall = pLine->GetCall()) {
        if (caps & ORB_CAPS_ANSWER_VOICE) {
            DebugTrace("CDialDlg::OnDialAns() - trying to answer as voice modem!");
            if (pCall->m_dwCallState == LINECALLSTATE_OFFERING) {
                pCall->DoAnswer();
                m_wndNumber.Clear();
            } else {
                // A call that is already past the offering state has nothing to answer, so the
                // button toggles the speaker.
                pLine->SetSpeaker(!pLine->IsSpeakerOn());
            }
        } else {
            AfxMessageBox(20125, MB_OK | MB_ICONERROR);
        }
        return;
    }
    const CString number = DialChars(m_wndNumber.GetText());
    // A number typed by hand has no name. The last number is replaced only by a new one, so an
    // empty display keeps the old one for redial.
    m_strLastName.Empty();
    if (!number.IsEmpty()) m_strLastNumber = number;
    // A line with voice delivery may go off without a number; any other line needs one and
    // otherwise ends in the message below.
    if ((caps & ORB_CAPS_DELIVER_VOICE) || !number.IsEmpty()) {
        DebugTrace("CDialDlg::OnDialAns() - dial as a %s modem", (caps & ORB_CAPS_DELIVER_VOICE) ? "VOICE" : "FAX/DATA");
        BOOL bOk;
        if (!number.IsEmpty()) bOk = pLine->DoDial(m_wndTree.GetSelectedAddress(TRUE), "", number, TRUE, FALSE);
        else bOk = pLine->DoDial(NULL, "", "", FALSE, FALSE);
        if (bOk && (caps & ORB_CAPS_DELIVER_VOICE)) {
            SetMeters(pLine);
            DebugTrace("CDialDlg::OnDialAns() - m_iVolSpkr = %lx, m_iVolMic = %lx", (long)m_nVolSpkr, (long)m_nVolMic);
        }
        return;
    }
    AfxMessageBox(20124, MB_OK | MB_ICONINFORMATION);
}

void CDialDlg::OnRedialCmd() {
    CDialTapiApp* pTapi = Dialer();
    if (m_strLastNumber.IsEmpty() || pTapi == NULL || pTapi->GetSelectedLine() == NULL) return;
    // Local copies keep the arguments from pointing into the members that Redial assigns to.
    const CString name = m_strLastName, number = m_strLastNumber;
    Redial(name, number);
}

void CDialDlg::Redial(const char* szName, const char* szNumber) {
    CDialTapiApp* pTapi = Dialer();
    CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL;
    // Name and number are stored before the line is checked, so a redial without a line can be
    // repeated later.
    m_strLastName = Bounded(szName);
    m_strLastNumber = DialChars(szNumber ? szNumber : "");
    SetItemText(IDC_TEXT_NAME, m_strLastName);
    m_wndNumber.Clear();
    if (pLine == NULL || m_strLastNumber.IsEmpty()) return;
    if (pLine->DoDial(m_wndTree.GetSelectedAddress(TRUE), m_strLastName, m_strLastNumber, TRUE, FALSE))
        SetMeters(pLine);
}

void CDialDlg::OnHangup() {
    CDialTapiApp* pTapi = Dialer();
    if (CDialCall* pCall = pTapi ? pTapi->GetSelectedCall() : NULL) pCall->DoDrop();
}

void CDialDlg::OnFlash() {
    CDialTapiApp* pTapi = Dialer();
    // In TAPI digit strings '!' stands for a hook flash.
    if (CDialCall* pCall = pTapi ? pTapi->GetSelectedCall() : NULL) pCall->SendDigits("!");
}

void CDialDlg::OnMute() {
    CDialTapiApp* pTapi = Dialer();
    if (CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL) pLine->SetMute(!pLine->IsMuted());
}

void CDialDlg::OnSpeakerOnHook() {
    CDialTapiApp* pTapi = Dialer();
    // The lamp is not set here; UpdateDialogControls takes it from the line's state.
    if (CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL) pLine->SetSpeakerOnHook(!pLine->IsSpeakerOnHook());
}

void CDialDlg::OnVolume(BOOL bSpeaker, BOOL bUp) {
    CDialTapiApp* pTapi = Dialer();
    CDialLine* pLine = pTapi ? pTapi->GetSelectedLine() : NULL;
    if (pLine == NULL || !pLine->HasPhone()) return;
    if (bSpeaker) {
        // The step starts from the value last shown by SetMeters or by an earlier click, not from
        // a new query of the line.
        m_nVolSpkr = StepVolume(m_nVolSpkr, bUp);
        SetMeter(IDC_VOL_METER, m_nVolSpkr);
        pLine->SetSpeakerVolume(static_cast<DWORD>(m_nVolSpkr));
    } else {
        m_nVolMic = StepVolume(m_nVolMic, bUp);
        SetMeter(IDC_GAIN_METER, m_nVolMic);
        pLine->SetSpeakerGain(static_cast<DWORD>(m_nVolMic));
    }
}

// ---------------------------------------------------------------------------
// Tabs and the screening panel.

void CDialDlg::OnTabChanged() { ShowTab(m_wndTabs.GetCurSel()); }

void CDialDlg::ShowTab(int nTab) {
    for (int i = 0; i < 3; ++i) {
        CWnd* p = GetPanel(i);
        if (p == NULL || p->m_hWnd == NULL) continue;
        if (i == nTab) continue;
        p->ShowWindow(SW_HIDE);
        // Hidden panels are also disabled, which keeps the keyboard out of them and lets
        // UpdateDialogControls tell which tab is chosen.
        p->EnableWindow(FALSE);
    }
    CWnd* pShown = GetPanel(nTab);
    // With an invalid index the loop above has hidden every panel, and none is shown.
    if (pShown == NULL || pShown->m_hWnd == NULL) return;
    pShown->EnableWindow(TRUE);
    pShown->ShowWindow(SW_SHOW);
    if (nTab == TAB_SCREENING) m_connectStatus.SetActive(TRUE);
    pShown->SetFocus();
}

// IsWindowVisible is also FALSE while a parent is hidden, so a hidden dialog counts as not showing
// the panel.
BOOL CDialDlg::IsScreeningShown() { return m_connectStatus.m_hWnd && m_connectStatus.IsWindowVisible(); }

void CDialDlg::ShowScreeningStatus(CDialLine* pLine, BOOL bActive) {
    CDialApp* pApp = DialGetApp();
    if (pApp && pApp->IsDND()) return;
    if (!IsScreeningShown()) return;
    CDialTapiApp* pTapi = Dialer();
    // The pointer is just compared with the selected line and not followed, since a queued request
    // may run some time after it was made.
    if (pTapi && pLine && pTapi->GetSelectedLine() == pLine) m_connectStatus.SetActive(bActive);
}

void CDialDlg::SetStatusTexts(const char* szName, const char* szNumber, const char* szState) {
    // NULL leaves a text as it is, while an empty string clears it; ClearCallTexts depends on the
    // difference.
    if (szName) SetItemText(IDC_TEXT_NAME, szName);
    if (szNumber) SetItemText(IDC_TEXT_NUMBER, szNumber);
    if (szState) SetItemText(IDC_TEXT_STATE, szState);
}

void CDialDlg::RunOnUi(std::function<void()> fn) {
    // Without a window there is nothing to update, and the request is dropped.
    if (m_hWnd == NULL) return;
    // On the dialog's own thread the function runs at once, so it can overtake requests that are
    // still queued.
    if (::GetCurrentThreadId() == m_dwUiThread) {
        fn();
        return;
    }
    {
        // The lock is released before the message is posted, and the entry is in the queue by
        // then, so the drain will find it.
        std::lock_guard<std::mutex> lock(m_mxQueue);
        m_queue.push_back(std::move(fn));
    }
    ::PostMessage(m_hWnd, WM_DIAL_VIEW_QUEUE, 0, 0);
}

void CDialDlg::DrainViewQueue() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_mxQueue);
        // The whole queue is taken under the lock but run outside it, so other threads can add
        // entries meanwhile. One drain may serve several messages; the later ones then find an
        // empty queue.
        work.swap(m_queue);
    }
    for (auto& fn : work) fn();
}

void CDialDlg::SetStatusText(const char* szText) {
    // The text is copied into the lambda because the caller's buffer may be gone when a queued
    // request runs.
    const CString s = Bounded(szText);
    RunOnUi([this, s] { SetStatusTexts(NULL, NULL, s); });
}

void CDialDlg::SetCallerTexts(const char* szName, const char* szNumber) {
    // NULL becomes an empty string here, so a missing name or number clears its text instead of
    // keeping the old one.
    const CString name = Bounded(szName), number = Bounded(szNumber);
    RunOnUi([this, name, number] { SetStatusTexts(name, number, NULL); });
}

void CDialDlg::ClearCallTexts() {
    RunOnUi([this] { SetStatusTexts("", "", ""); });
}

void CDialDlg::ShowStatusPanel(CDialLine* pLine) {
    RunOnUi([this, pLine] { ShowScreeningStatus(pLine, TRUE); });
}

void CDialDlg::HideStatusPanel(CDialLine* pLine) {
    RunOnUi([this, pLine] { ShowScreeningStatus(pLine, FALSE); });
}

// ---------------------------------------------------------------------------
// Hand-over to the fax program.

BOOL CDialDlg::HandoffToFax(CDialCall* pCall, DWORD dwMediaMode) {
    // Handing a call over needs ownership of it; a monitored call ends here with a message.
    if (pCall == NULL || !pCall->m_fOwn) {
        AfxMessageBox(2430, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    if (pCall->Handoff(NULL, dwMediaMode) != 0) {
        AfxMessageBox(2429, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    // After the hand-over the call is only watched. With the flag cleared, UpdateDialogControls
    // keeps the buttons that need an owned call disabled.
    pCall->m_fOwn = FALSE;
    pCall->SetCallPrivilege(LINECALLPRIVILEGE_MONITOR);
    m_btnMute.SetLight(FALSE, TRUE);
    m_btnSpeaker.SetLight(FALSE, TRUE);
    // The controls are locked right away instead of waiting for the next refresh.
    for (int id : {IDC_DIALANS, IDC_REDIAL, IDC_COMMA, IDC_HANGUP, IDC_FLASH, IDC_MUTE, IDC_SPEAKER, IDC_GAIN_DOWN,
                   IDC_GAIN_UP, IDC_VOL_DOWN, IDC_VOL_UP})
        EnableItem(id, FALSE);
    if (CDialLine* pLine = pCall->GetLine()) pLine->SetSpeaker(FALSE);
    EnableManualFaxCommand(FALSE);
    return TRUE;
}

void CDialDlg::ManualFax() {
    CDialTapiApp* pTapi = Dialer();
    if (pTapi == NULL) return;
    CDialLine* pLine = pTapi->GetSelectedLine();
    CDialCall* pCall = pTapi->GetSelectedCall();
    BOOL bDone = FALSE;
    const DWORD modes = LineMediaModes(pLine ? pLine : (pCall ? pCall->GetLine() : NULL));
    // Without fax among the media modes, or with no modes known, the call is handed over as a data
    // modem call.
    const DWORD dwMedia = (modes & LINEMEDIAMODE_G3FAX) ? LINEMEDIAMODE_G3FAX : LINEMEDIAMODE_DATAMODEM;
    if (pCall) {
        DebugTrace("CDialDlg::ManualFax() - Call is available, handoff");
        bDone = HandoffToFax(pCall, dwMedia);
    } else {
        DebugTrace("CDialDlg::ManualFax() - No call is available");
        if (pLine == NULL) return;
        // Passthrough is asked for when the line does not list automated voice, which includes a
        // line whose modes are unknown.
        const BOOL bPassthrough = (modes & LINEMEDIAMODE_AUTOMATEDVOICE) == 0;
        if (pLine->DoDial(NULL, "", "", FALSE, bPassthrough)) {
            // The wait blocks this thread, so the dialog handles no messages until it ends. Then
            // the selection is read again, since the pointer from before the dialling was NULL.
            if (CWinApp* pApp = AfxGetApp()) pApp->BeginWaitCursor();
            ::Sleep(s_dwManualFaxWaitMs);
            if (CWinApp* pApp = AfxGetApp()) pApp->EndWaitCursor();
            pCall = pTapi->GetSelectedCall();
            if (pCall) {
                DebugTrace("CDialDlg::ManualFax() - Got call, handoff");
                bDone = HandoffToFax(pCall, dwMedia);
            }
        }
    }
    // A call that could not be handed over is dropped, including one that was already selected on
    // entry.
    if (!bDone && pCall) pCall->DoDrop();
}

// ---------------------------------------------------------------------------
// The start-up picture.

CDialSplash* CDialSplash::s_pSplash = NULL;

CDialSplash::~CDialSplash() {
    if (s_pSplash == this) s_pSplash = NULL;
}

void CDialSplash::ShowSplash() {
    // One splash at a time: a second call leaves the existing one alone.
    if (s_pSplash) return;
    CDialSplash* p = new CDialSplash;
    s_pSplash = p;
    if (!p->CreateSplash()) {
        s_pSplash = NULL;
        delete p;
    }
}

void CDialSplash::HideSplash() {
    // Destroying the window leads to PostNcDestroy, which clears s_pSplash and deletes the object.
    if (s_pSplash && s_pSplash->m_hWnd) s_pSplash->DestroyWindow();
}

BOOL CDialSplash::CreateSplash() {
    // The picture is loaded first because its size becomes the size of the window.
    if (!DialLoadButtonBitmap(m_bitmap, IDB_SPLASH, FALSE)) return FALSE;
    BITMAP bm{};
    m_bitmap.GetBitmap(&bm);
    if (!CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP | WS_VISIBLE, 0, 0, bm.bmWidth, bm.bmHeight, NULL, NULL))
        return FALSE;
    CenterWindow();
    // This paints at once, without needing a message loop to be running yet.
    UpdateWindow();
    return TRUE;
}

LRESULT CDialSplash::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        CPaintDC dc(this);
        CDC mem;
        if (mem.CreateCompatibleDC(&dc)) {
            BITMAP bm{};
            m_bitmap.GetBitmap(&bm);
            CBitmap* pOld = mem.SelectObject(&m_bitmap);
            dc.BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &mem, 0, 0, SRCCOPY);
            mem.SelectObject(pOld);
        }
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CDialSplash::PostNcDestroy() {
    if (s_pSplash == this) s_pSplash = NULL;
    // The window deletes itself here, so a splash has to be created with new.
    delete this;
}
