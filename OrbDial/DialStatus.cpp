// The call-screening status of one screened call.
#include "DialStatus.h"

#include "DialApp.h"
#include "DialTapi.h"
#include "MainFrm.h"
#include "RealTimeSound.h"

#include "DebugTrace.h"

#include <afxcmn.h>
#include <afxwin.h>
#include <mmsystem.h>

#include <algorithm>

// Turns the attendant's notices about one screened call into texts, buttons, a progress bar and
// sounds in the phone program, and sends the user's choice back. AttachToLine binds the object to
// a line and fetches the attendant link that SetReply later uses. SetCallState looks a state up in
// a table, sets its status text, then runs its action in HandleCallAction. Notices arrive on RPC
// threads and button presses on the user-interface thread, so shared members are copied or changed
// under m_cs and windows are touched after it is released. The program's lines, windows and sounds
// are reached through a replaceable site object.
IMPLEMENT_DYNCREATE(CDialStatus, CObject)

namespace {

// Status strings of the phone program.
enum {
    IDS_CS_IDLE = 2080,
    IDS_CS_RECORD_TIME = 2020,
    IDS_CS_USER_ACCESS = 2022,
    IDS_CS_PAGER = 2347,
};

// One row per state: its name, its status string (0: none), whether the
// text shows the fax page, the action (-1: none) and whether lParam goes to it.
struct StateRow {
    const char* szName;
    UINT nString;
    bool fFaxPage;
    int nAction;
    bool fPassParam;
};

// The row index is the state value, so rows must stay in the order of the CCallScreen states. An
// action of -1 skips HandleCallAction, while ACTION_NONE is passed to it and only traced. Example:
// Fax_T_PHASE_C with lParam 40 shows string 2330 with the stored page numbers, then moves the bar
// to 40. FaxDIALING does not pass lParam on, so its action gets 0 and the bar goes back to the
// start.
const StateRow kStates[] = {
    {"Ring", 2024, false, -1, false},
    {"WaitingUserReply", 0, false, CDialStatus::ACTION_NONE, true},
    {"MsgRecStarted", 0, false, CDialStatus::ACTION_RECORDING, true},
    {"Answering", 2014, false, -1, false},
    {"PlayingGreeting", 2019, false, -1, false},
    {"StartingDialer", 2015, false, -1, false},
    {"TransferingCall", 2025, false, -1, false},
    {"UserAccess", 0, false, CDialStatus::ACTION_OWNER_ACCESS, false},
    {"FaxIn", 2016, false, CDialStatus::ACTION_FAX_IN, true},
    {"FaxOut", 2017, false, CDialStatus::ACTION_FAX_OUT, true},
    {"FaxPage", 0, false, -1, false},
    {"FaxINIT", 2244, false, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"FaxDIALING", 2328, false, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"FaxCONNECTED", 2336, false, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"FaxRT_PHASE_B", 0, true, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"Fax_T_PHASE_C", 2330, true, CDialStatus::ACTION_FAX_PROGRESS, true},
    {"FaxR__PHASE_C", 2331, true, CDialStatus::ACTION_FAX_PROGRESS, true},
    {"Fax_T_PHASE_D", 2332, true, -1, false},
    {"FaxR__PHASE_D", 2333, true, -1, false},
    {"FaxRT_DISCONNECT", 2334, false, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"FaxABORT", 2335, false, CDialStatus::ACTION_FAX_PROGRESS, false},
    {"Pager", 0, false, CDialStatus::ACTION_PAGER, false},
    {"PagerDIALING", 2344, false, -1, false},
    {"PagerSENDING", 2345, false, -1, false},
    {"PagerSENT", 2346, false, -1, false},
    {"CSS_DIALING", 20089, false, -1, false},
    {"CSS_RINGBACK", 20090, false, -1, false},
    {"CSS_CONNECTED", 20091, false, -1, false},
    {"CSS_PLAYGREETING", 20092, false, -1, false},
    {"CSS_WAITUSERREPLY", 20093, false, -1, false},
    {"CSS_USERREPLIED", 20094, false, -1, false},
    {"CSS_PLAYMESSAGE", 20095, false, -1, false},
    {"CSS_CALLCOMPLETED", 20096, false, -1, false},
    {"CSS_DISCONNECT", 20097, false, -1, false},
};
// This catches a missing or surplus row but not two rows that changed places.
static_assert(sizeof(kStates) / sizeof(kStates[0]) == CCallScreen::CSS_DISCONNECT + 1, "one row per state");

// A text from the link, cut to what the program keeps.
CString Bounded(const char* sz) {
    // NULL becomes an empty string, and a text of 300 characters keeps its first 259.
    CString s(sz ? sz : "");
    if (s.GetLength() > CDialStatus::MAX_TEXT) s = s.Left(CDialStatus::MAX_TEXT);
    return s;
}

CString LoadText(UINT nID) {
    CString s;
    // When the string resource is missing, s stays empty and the caller gets an empty text.
    s.LoadString(nID);
    return s;
}

// How long the attendant may take to answer the reply link.
const DWORD kAttnCallTimeoutMs = 10000;

CDialStatusSite g_defaultSite;
// Never NULL, because Set puts the default site in place of a NULL argument. Callers therefore use
// Get() without a check.
CDialStatusSite* g_pSite = &g_defaultSite;

}  // namespace

// ---------------------------------------------------------------------------
// The default site: the application's lines, flags and windows.

IDialStatusView* CDialStatusSite::s_pView = NULL;

CDialStatusSite* CDialStatusSite::Get() { return g_pSite; }

CDialStatusSite* CDialStatusSite::Set(CDialStatusSite* pSite) {
    // The previous site is handed back so that a caller can restore it later. Neither site is
    // deleted here, so a replacement must outlive its use.
    CDialStatusSite* pOld = g_pSite;
    g_pSite = pSite ? pSite : &g_defaultSite;
    return pOld;
}

CDialLine* CDialStatusSite::FindLine(const char* szLineId) {
    CDialTapiApp* pTapi = CDialTapiApp::GetInstance();
    if (pTapi == NULL || szLineId == NULL) return NULL;
    for (int i = 0; i < pTapi->GetLineCount(); ++i) {
        CDialLine* pLine = pTapi->GetLine(i);
        if (pLine == NULL || pLine->GetDevCaps() == NULL) continue;
        CString strId;
        // The id is compared as text and case counts: a permanent id of 0x1A2B matches "00001A2B"
        // but neither "1A2B" nor "00001a2b".
        strId.Format("%08X", pLine->m_dwPermanentLineID);
        if (strId == szLineId) return pLine;
    }
    return NULL;
}

BOOL CDialStatusSite::IsDND() {
    CDialApp* pApp = DialGetApp();
    return pApp ? pApp->IsDND() : FALSE;
}

void CDialStatusSite::BringForward() {
    CDialApp* pApp = DialGetApp();
    if (pApp) pApp->ShowMainWindow();
}

CDialLine* CDialStatusSite::CurrentLine() {
    CDialTapiApp* pTapi = CDialTapiApp::GetInstance();
    return pTapi ? pTapi->GetSelectedLine() : NULL;
}

// The caller owns the reference it gets: AttachToLine stores it in m_pAttn, and it is released at
// the next attach or in the destructor.
CAttn* CDialStatusSite::ConnectAttn() { return CAttn::Connect(kAttnCallTimeoutMs); }

// SND_ASYNC lets the call return at once, so the thread that reports the Ring state is not held up
// while the sound plays.
void CDialStatusSite::PlayRing() { ::PlaySound("RingIn", AfxGetResourceHandle(), SND_RESOURCE | SND_ASYNC); }

void CDialStatusSite::StopSounds() { ::PlaySound(NULL, NULL, 0); }

CRealTimeSound& CDialStatusSite::Player() { return TheRealTimeSound(); }

// ---------------------------------------------------------------------------

const char* CDialStatus::StateName(LONG lState) {
    return lState >= 0 && lState <= CCallScreen::CSS_DISCONNECT ? kStates[lState].szName : NULL;
}

CDialStatus::CDialStatus()
    : m_fPlayName(FALSE),
      m_fListen(FALSE),
      m_fReject(FALSE),
      m_fTransfer(FALSE),
      m_fAbort(FALSE),
      m_nStep(1),
      m_nPos(0),
      m_nMin(0),
      m_nMax(100),
      m_pPanel(NULL),
      m_pLine(NULL),
      m_pAttn(NULL),
      m_fTransferAvailable(FALSE),
      m_fRecording(FALSE),
      m_nRecordMax(0),
      m_nFaxPage(-1),
      m_nFaxPages(0),
      m_dwRecordStart(0),
      m_dwRecordElapsed(0),
      m_fAttached(FALSE) {}

CDialStatus::~CDialStatus() {
    // The context may be run down while the call is still shown (the
    // attendant went away without ending the notice): nothing may keep
    // pointing at this object.
    CDialStatusSite* pSite = CDialStatusSite::Get();
    if (m_pPanel) {
        // The notification is cut before the sound is stopped below, so that the sound no longer
        // has the panel as its target.
        m_sndCallerName.SetNotify(NULL, 0);
        m_pPanel = NULL;
    }
    m_sndCallerName.Stop();
    if (m_fAttached && m_pLine) {
        if (pSite->View()) pSite->View()->HideStatusPanel(m_pLine);
        // The line may have been given to another status object since, and that object's pointer
        // must survive. Only a pointer to this object is cleared.
        if (m_pLine->m_pDialStatus == this) m_pLine->m_pDialStatus = NULL;
    }
    if (m_pAttn) m_pAttn->Release();
}

HWND CDialStatus::PanelWnd() {
    // Callers get a window handle rather than the CWnd pointer and use it after the lock is gone.
    // Sending a message to a window of another thread waits for that thread, so doing it under
    // m_cs could deadlock with a user-interface thread that waits for m_cs.
    CSingleLock lock(&m_cs, TRUE);
    return m_pPanel ? m_pPanel->GetSafeHwnd() : NULL;
}

CString CDialStatus::GetLineId() {
    CSingleLock lock(&m_cs, TRUE);
    return m_strLineId;
}

CString CDialStatus::GetUserName() {
    CSingleLock lock(&m_cs, TRUE);
    return m_strUserName;
}

CString CDialStatus::GetStatusText() {
    CSingleLock lock(&m_cs, TRUE);
    return m_strStatus;
}

BOOL CDialStatus::IsAttached() {
    CSingleLock lock(&m_cs, TRUE);
    return m_fAttached;
}

CDialStatus::Snapshot CDialStatus::GetSnapshot() {
    CSingleLock lock(&m_cs, TRUE);
    return Snapshot{m_strCallerID, m_strCallerName, m_strStatus, m_nStep, m_nPos, m_nMin, m_nMax,
                    m_fPlayName, m_fListen, m_fReject, m_fTransfer, m_fAbort};
}

// ---------------------------------------------------------------------------
// The attendant's side (RPC threads).

void CDialStatus::AttachToLine(const char* /*szAttnAddr*/, const char* szLineId, BOOL fTransferAvailable) {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    {
        CSingleLock lock(&m_cs, TRUE);
        // Kept even when no line is found below. ACTION_ATTACHED copies it into m_fTransfer, which
        // decides whether the transfer button is enabled.
        m_fTransferAvailable = fTransferAvailable ? TRUE : FALSE;
    }
    CDialLine* pLine = pSite->FindLine(szLineId);
    if (pLine == NULL) return;

    // Read once, so that one attach treats the main window and the panel alike. With
    // do-not-disturb on, the object is still attached and can still receive states, but neither
    // window is brought up.
    const BOOL fDnd = pSite->IsDND();
    if (!fDnd) pSite->BringForward();
    CAttn* pOldAttn;
    CDialLine* pOldLine;
    {
        CSingleLock lock(&m_cs, TRUE);
        pOldLine = m_fAttached ? m_pLine : NULL;
        m_pLine = pLine;
        m_fAttached = TRUE;
        m_strLineId = Bounded(szLineId);
        // The old link is taken out under the lock and released outside it. Until the new one is
        // stored below, m_pAttn is NULL and SetReply sends nothing.
        pOldAttn = m_pAttn;
        m_pAttn = NULL;
    }
    // When the call moves to a different line, the old line must stop pointing here, unless
    // another status object has already taken it over.
    if (pOldLine && pOldLine != pLine && pOldLine->m_pDialStatus == this) pOldLine->m_pDialStatus = NULL;
    pLine->m_pDialStatus = this;
    if (pOldAttn) pOldAttn->Release();
    // Connecting may wait for the attendant, with a limit of 10000 ms, so it runs without m_cs.
    // Otherwise the panel's reads would block for as long.
    CAttn* pAttn = pSite->ConnectAttn();
    {
        CSingleLock lock(&m_cs, TRUE);
        m_pAttn = pAttn;
    }
    if (!fDnd && pSite->View()) pSite->View()->ShowStatusPanel(pLine);
    HandleCallAction(ACTION_ATTACHED, 0);
}

void CDialStatus::DetachFromLine() {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    CDialLine* pLine;
    {
        CSingleLock lock(&m_cs, TRUE);
        // A second detach, or one without an earlier attach, ends here. Clearing m_fAttached also
        // makes the destructor skip its own line and panel cleanup.
        if (!m_fAttached) return;
        pLine = m_pLine;
        m_fAttached = FALSE;
    }
    if (pSite->IsCurrentLine(pLine) && pSite->View()) pSite->View()->ClearCallTexts();
    if (pSite->View()) pSite->View()->HideStatusPanel(pLine);
    if (pLine->m_pDialStatus == this) pLine->m_pDialStatus = NULL;
}

void CDialStatus::SetUserName(const char* szUserName) {
    CSingleLock lock(&m_cs, TRUE);
    m_strUserName = Bounded(szUserName);
}

void CDialStatus::SetCallerID(const char* szCallerID, const char* szCallerName) {
    const CString strId = Bounded(szCallerID), strName = Bounded(szCallerName);
    CDialLine* pLine;
    {
        CSingleLock lock(&m_cs, TRUE);
        m_strCallerID = strId;
        m_strCallerName = strName;
        pLine = m_pLine;
    }
    // The strings must be stored before this call, because the action reads them back through
    // GetSnapshot. If no line has been attached yet they are only kept, as there is no line to
    // show them on or to pass them to.
    HandleCallAction(ACTION_CALLER_KNOWN, 0);
    if (pLine) pLine->FillPendingDial(strId, strName);
}

BOOL CDialStatus::SetCallerWaveName(const BYTE* pb, ULONG cb) {
    // A size of exactly MAX_WAVE_NAME_BYTES, 4194304 bytes, is still accepted.
    if (pb == NULL || cb == 0 || cb > MAX_WAVE_NAME_BYTES) {
        DebugTrace("CDialStatus::SetCallerWaveName() \t %u bytes refused", (unsigned)cb);
        return FALSE;
    }
    // The image is checked on a sound of its own first, so that a bad one
    // leaves the name recorded before.
    CSound check;
    if (check.SetData(pb, cb) != 0) {
        DebugTrace("CDialStatus::SetCallerWaveName() \t no wave image");
        return FALSE;
    }
    // Playback of the earlier name ends before its data is replaced. The play button is not
    // enabled here; that is left to ACTION_NAME_RECORDED or to OnSoundNotify.
    m_sndCallerName.Stop();
    return m_sndCallerName.SetData(pb, cb) == 0;
}

void CDialStatus::SetCallState(LONG lState, LONG lParam) {
    // The value comes over the link and indexes kStates below, so anything outside 0 to 33 is
    // dropped before the table is read.
    if (lState < 0 || lState > CCallScreen::CSS_DISCONNECT) {
        DebugTrace("CDialStatus::SetCallState() \t INVALID PARAMS");
        return;
    }
    const StateRow& row = kStates[lState];
    DebugTrace("CDialStatus::SetCallState( %s, 0x%X(%d) )", row.szName, (unsigned)lParam, (int)lParam);
    CDialStatusSite* pSite = CDialStatusSite::Get();
    if (lState == CCallScreen::Ring) {
        // Do-not-disturb silences only the ring; the status text of the Ring row is still set
        // below.
        if (!pSite->IsDND()) pSite->PlayRing();
    } else if (lState == CCallScreen::FaxPage) {
        CSingleLock lock(&m_cs, TRUE);
        // The low word is the zero-based page and the high word the page count: 0x00050002 stores
        // page 2 of 5. The FaxPage row has neither text nor action, so the numbers wait here for a
        // later state that shows them.
        m_nFaxPage = (int)LOWORD((DWORD)lParam);
        m_nFaxPages = (int)HIWORD((DWORD)lParam);
    }
    if (row.nString) {
        DWORD dwValue = (DWORD)lParam;
        if (row.fFaxPage) {
            CSingleLock lock(&m_cs, TRUE);
            // Packs the page, counted from one, and the total in the layout SetStatusText unpacks.
            // Stored values 2 and 5 give 0x00050003, shown as 3 and 5. Before any FaxPage notice
            // the stored values are -1 and 0, which give 0 and 0.
            dwValue = ((DWORD)m_nFaxPages << 16) | (DWORD)((m_nFaxPage + 1) & 0xFFFF);
        }
        SetStatusText(row.nString, dwValue);
    }
    // The action runs after the text is set, so a text that the action shows itself, as for
    // UserAccess and Pager, is the one that remains.
    if (row.nAction >= 0) HandleCallAction(row.nAction, row.fPassParam ? lParam : 0);
}

void CDialStatus::SetStatusText(UINT nID, DWORD dwValue) {
    CString strText;
    // The resource string is the format and gets two ints, the low word first. It may use both,
    // one or neither, but no other argument type and no third argument: 0x00050003 supplies 3 and
    // then 5.
    strText.Format(LoadText(nID), (int)LOWORD(dwValue), (int)HIWORD(dwValue));
    ShowStatus(strText);
}

void CDialStatus::ShowStatus(const CString& strText) {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    CDialLine* pLine;
    {
        CSingleLock lock(&m_cs, TRUE);
        // Stored even when nothing is on screen, so that GetSnapshot and GetStatusText can give it
        // to a panel opened later. The dial dialog shows it only while this call's line is the
        // current one; the panel shows it regardless.
        m_strStatus = strText;
        pLine = m_pLine;
    }
    if (pLine && pSite->IsCurrentLine(pLine) && pSite->View()) pSite->View()->SetStatusText(strText);
    if (HWND hPanel = PanelWnd()) ::SetDlgItemText(hPanel, IDC_CS_STATUS, strText);
}

void CDialStatus::RefreshButtons() {
    HWND hPanel = PanelWnd();
    if (hPanel == NULL) return;
    // One snapshot gives all five flags from the same moment, and the windows are then changed
    // without holding m_cs.
    const Snapshot s = GetSnapshot();
    const struct {
        int nID;
        BOOL fOn;
    } buttons[] = {{IDC_CS_LISTEN, s.fListen},     {IDC_CS_REJECT, s.fReject}, {IDC_CS_TRANSFER, s.fTransfer},
                   {IDC_CS_ABORT, s.fAbort},       {IDC_CS_PLAY_NAME, s.fPlayName}};
    for (const auto& b : buttons) ::EnableWindow(::GetDlgItem(hPanel, b.nID), b.fOn);
}

void CDialStatus::SetPanelProgress(int nLow, int nHigh, int nStep, int nPos) {
    HWND hPanel = PanelWnd();
    if (hPanel == NULL) return;
    ::SendDlgItemMessage(hPanel, IDC_CS_PROGRESS, PBM_SETRANGE32, (WPARAM)nLow, (LPARAM)nHigh);
    ::SendDlgItemMessage(hPanel, IDC_CS_PROGRESS, PBM_SETSTEP, (WPARAM)nStep, 0);
    ::SendDlgItemMessage(hPanel, IDC_CS_PROGRESS, PBM_SETPOS, (WPARAM)nPos, 0);
}

void CDialStatus::HandleCallAction(int nAction, LONG lValue) {
    DebugTrace("CDialStatus::HandleCallAction(%d, %d)", nAction, (int)lValue);
    CDialStatusSite* pSite = CDialStatusSite::Get();
    switch (nAction) {
    case ACTION_ATTACHED: {
        {
            CSingleLock lock(&m_cs, TRUE);
            m_fPlayName = FALSE;
            // Transfer is offered only if the attendant said so in AttachToLine. The play button
            // stays off until there is a recorded name to play.
            m_fTransfer = m_fTransferAvailable;
            // The attendant takes a reject or a listen at any time of an
            // inbound screening: both are offered from the start.
            m_fReject = TRUE;
            m_fListen = TRUE;
        }
        RefreshButtons();
        break;
    }
    case ACTION_CALLER_KNOWN: {
        const Snapshot s = GetSnapshot();
        CDialLine* pLine = GetLine();
        if (pLine && pSite->IsCurrentLine(pLine) && pSite->View())
            pSite->View()->SetCallerTexts(s.strCallerName, s.strCallerID);
        if (HWND hPanel = PanelWnd()) {
            ::SetDlgItemText(hPanel, IDC_CS_CALLER_NAME, s.strCallerName);
            ::SetDlgItemText(hPanel, IDC_CS_CALLER_ID, s.strCallerID);
        }
        break;
    }
    case ACTION_NAME_RECORDED: {
        CWnd* pPanel;
        {
            CSingleLock lock(&m_cs, TRUE);
            m_fPlayName = TRUE;
            pPanel = m_pPanel;
        }
        if (pPanel) m_sndCallerName.SetNotify(pPanel, WM_DIAL_STATUS_SOUND);
        RefreshButtons();
        break;
    }
    case ACTION_NONE:
        break;
    case ACTION_RECORDING: {
        // A length from the wire: at least one second, at most a day.
        const int nMax = (int)std::clamp<LONG>(lValue, 1, 86400);
        {
            CSingleLock lock(&m_cs, TRUE);
            m_fRecording = TRUE;
            m_nRecordMax = nMax;
            m_dwRecordStart = ::GetTickCount();
            m_dwRecordElapsed = 0;
            m_nStep = 1;
            m_nPos = 0;
            m_nMin = 0;
            // The bar counts whole seconds from 0, so its top is one less than the length: 60
            // seconds give a range of 0 to 59. A length of 0 or below counts as 1 and gives 0 to
            // 0.
            m_nMax = nMax - 1;
        }
        SetPanelProgress(0, nMax - 1, 1, 0);
        break;
    }
    case ACTION_OWNER_ACCESS: {
        CString strText;
        {
            CSingleLock lock(&m_cs, TRUE);
            // Once this state is reached, transfer is no longer offered. The user name, if set,
            // goes before the text as a prefix ending in a colon and a space.
            m_fTransfer = FALSE;
            if (!m_strUserName.IsEmpty()) strText = m_strUserName + ": ";
        }
        strText += LoadText(IDS_CS_USER_ACCESS);
        ShowStatus(strText);
        RefreshButtons();
        break;
    }
    case ACTION_FAX_IN:
    case ACTION_FAX_OUT: {
        {
            CSingleLock lock(&m_cs, TRUE);
            // Stops UpdateRecordTime from writing recording times over the fax status and its
            // progress bar.
            m_fRecording = FALSE;
            m_fReject = m_fListen = m_fTransfer = FALSE;
            // A fax can only be aborted, so the other call choices are withdrawn. The bar changes
            // from seconds to a range of 0 to 100, which ACTION_FAX_PROGRESS relies on.
            m_fAbort = TRUE;
            m_nPos = 0;
            m_nMin = 0;
            m_nMax = 100;
            m_nStep = 1;
        }
        RefreshButtons();
        SetPanelProgress(0, 100, 1, 0);
        break;
    }
    case ACTION_PAGER: {
        {
            CSingleLock lock(&m_cs, TRUE);
            m_fReject = m_fListen = m_fTransfer = FALSE;
            m_fAbort = TRUE;
        }
        ShowStatus(LoadText(IDS_CS_PAGER));
        break;
    }
    case ACTION_FAX_PROGRESS: {
        // Keeps a value from the link inside the bar's range: 150 becomes 100 and -5 becomes 0.
        const int nPos = (int)std::clamp<LONG>(lValue, 0, 100);
        {
            CSingleLock lock(&m_cs, TRUE);
            m_nPos = nPos;
        }
        if (HWND hPanel = PanelWnd()) ::SendDlgItemMessage(hPanel, IDC_CS_PROGRESS, PBM_SETPOS, (WPARAM)nPos, 0);
        break;
    }
    default:
        break;
    }
}

void CDialStatus::UpdateRecordTime() {
    DWORD dwElapsed;
    {
        CSingleLock lock(&m_cs, TRUE);
        if (!m_fRecording) return;
        // The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFF00
        // and a current value of 0x00000100 give 0x200, or 512 ms. The division below drops the
        // fraction, so 12345 ms shows as 12 seconds.
        m_dwRecordElapsed = ::GetTickCount() - m_dwRecordStart;
        dwElapsed = m_dwRecordElapsed;
        m_nPos = (int)(dwElapsed / 1000);
    }
    SetStatusText(IDS_CS_RECORD_TIME, dwElapsed / 1000);
    if (HWND hPanel = PanelWnd())
        ::SendDlgItemMessage(hPanel, IDC_CS_PROGRESS, PBM_SETPOS, (WPARAM)(dwElapsed / 1000), 0);
}

// ---------------------------------------------------------------------------
// The user's side (user-interface thread).

void CDialStatus::SetReply(CAttn::USER_REPLY reply) {
    static const char* const kNames[] = {"VOID", "REJECT", "TRANSFER", "LISTEN", "ABORT"};
    // Also keeps the index into kNames valid; UR_VOID is not a choice that can be sent.
    if (reply < CAttn::UR_REJECT || reply > CAttn::UR_ABORT) return;
    DebugTrace("CDialStatus::SetReply( %s )", kNames[reply]);
    CAttn* pAttn;
    CString strLineId, strText;
    {
        CSingleLock lock(&m_cs, TRUE);
        pAttn = m_pAttn;
        // The extra reference keeps the link alive during the call below, since AttachToLine on
        // another thread may release m_pAttn meanwhile. The call itself runs without m_cs, so a
        // slow attendant does not block other threads at the lock.
        if (pAttn) pAttn->AddRef();
        strLineId = m_strLineId;
        strText = m_strReplyText;
    }
    if (pAttn == NULL) return;
    pAttn->SetUserReply(strLineId, reply, strText);
    pAttn->Release();
}

void CDialStatus::OnListen() {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    pSite->StopSounds();
    m_sndCallerName.Stop();
    // The live player is opened before the attendant is told, so that it is set up before audio is
    // asked for. The ring and the recorded name are stopped first so that they do not play over
    // the call.
    pSite->Player().Open(LIVE_CHANNEL, pSite->WaveDevice());
    SetReply(CAttn::UR_LISTEN);
    {
        CSingleLock lock(&m_cs, TRUE);
        // Only listening is withdrawn; the user can still reject or transfer the call while
        // hearing it.
        m_fListen = FALSE;
    }
    if (HWND hPanel = PanelWnd()) ::EnableWindow(::GetDlgItem(hPanel, IDC_CS_LISTEN), FALSE);
}

void CDialStatus::OnReject() {
    SetReply(CAttn::UR_REJECT);
    {
        CSingleLock lock(&m_cs, TRUE);
        // A reject ends the user's part, so all five buttons go off. OnTransfer and OnAbort do the
        // same after their replies.
        m_fPlayName = m_fListen = m_fReject = m_fTransfer = m_fAbort = FALSE;
    }
    RefreshButtons();
}

void CDialStatus::OnTransfer() {
    SetReply(CAttn::UR_TRANSFER);
    {
        CSingleLock lock(&m_cs, TRUE);
        m_fPlayName = m_fListen = m_fReject = m_fTransfer = m_fAbort = FALSE;
    }
    RefreshButtons();
}

void CDialStatus::OnAbort() {
    SetReply(CAttn::UR_ABORT);
    {
        CSingleLock lock(&m_cs, TRUE);
        m_fPlayName = m_fListen = m_fReject = m_fTransfer = m_fAbort = FALSE;
    }
    RefreshButtons();
}

void CDialStatus::OnPlayName() {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    CRealTimeSound& player = pSite->Player();
    // Live audio and the recorded name are not played together. Closing the live channel makes
    // listening available again, so its flag and button are switched back on.
    if (player.IsOpen()) {
        player.Close(LIVE_CHANNEL);
        {
            CSingleLock lock(&m_cs, TRUE);
            m_fListen = TRUE;
        }
        if (HWND hPanel = PanelWnd()) ::EnableWindow(::GetDlgItem(hPanel, IDC_CS_LISTEN), TRUE);
    }
    pSite->StopSounds();
    m_sndCallerName.Play(pSite->WaveDevice(), 0);
}

void CDialStatus::Activate(CWnd* pPanel) {
    {
        CSingleLock lock(&m_cs, TRUE);
        m_pPanel = pPanel;
    }
    // From here the sound posts WM_DIAL_STATUS_SOUND to this panel. Deactivate must run before the
    // panel window goes away, as it takes back both this target and m_pPanel.
    m_sndCallerName.SetNotify(pPanel, WM_DIAL_STATUS_SOUND);
}

void CDialStatus::Deactivate() {
    CDialStatusSite* pSite = CDialStatusSite::Get();
    {
        CSingleLock lock(&m_cs, TRUE);
        // Cleared first, so that PanelWnd answers NULL and later notices no longer look for
        // controls on the closing panel.
        m_pPanel = NULL;
    }
    CRealTimeSound& player = pSite->Player();
    if (player.IsOpen()) {
        {
            CSingleLock lock(&m_cs, TRUE);
            // Closing the panel ends live listening, so the choice is offered again. Only the flag
            // is set, since the button belongs to the panel that is going away.
            m_fListen = TRUE;
        }
        player.Close(LIVE_CHANNEL);
    }
    m_sndCallerName.SetNotify(NULL, 0);
    m_sndCallerName.Stop();
}

void CDialStatus::OnSoundNotify(WPARAM wParam) {
    // Only the end of playback, a wParam of 0, is handled; the message for new content is ignored.
    // Afterwards the name can be played again.
    if (wParam != 0) return;
    m_sndCallerName.Stop();
    {
        CSingleLock lock(&m_cs, TRUE);
        m_fPlayName = TRUE;
    }
    RefreshButtons();
}

// A status object of the call-screen link: registered with the main frame,
// whose 0x8002 deletes registered objects only.
CDialStatus* DialCreateStatus() {
    // The main frame owns the object once it is registered, so callers must not delete it
    // themselves.
    CDialStatus* pStatus = new CDialStatus;
    CMainFrame::RegisterStatus(pStatus);
    return pStatus;
}

CDialStatus* CDialApp::CreateDialStatus() { return DialCreateStatus(); }
