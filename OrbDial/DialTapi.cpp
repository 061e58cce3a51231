/*
 * Connects a dialer to TAPI telephony: it opens the voice lines and their phones, places, answers
 * and drops calls, and passes changes to an observer that holds the user's selection. Start opens
 * the lines before the phones, because a phone looks up its line while it opens. After that, TAPI
 * events reach the line, address, call and phone objects, which refresh their cached fields and
 * then notify the observer, found through the single CDialTapiApp instance. When a line's
 * loudspeaker is switched on, chosen mixer sources are muted, and the earlier mute state is put
 * back when it is switched off.
 */
#include "DialTapi.h"

#include "DialApp.h"
#include "DialSettings.h"

#include <Util.h>

#include <afxwin.h>
#include <mmsystem.h>

#include <vector>

namespace {

// Trace arguments go to %s, where a null pointer has undefined behaviour, so null is turned into
// text first.
const char* Str(const char* sz) { return sz ? sz : "(null)"; }

// The application's wait cursor while a blocking TAPI request runs.
class CDialWait {
public:
    // MFC counts wait cursor requests, so the +1 here must be matched by the -1 in the destructor.
    // Tying both to a scope keeps the count even on every way out of the block.
    CDialWait() {
        if (CWinApp* pApp = AfxGetApp()) pApp->DoWaitCursor(1);
    }
    ~CDialWait() {
        if (CWinApp* pApp = AfxGetApp()) pApp->DoWaitCursor(-1);
    }
};

// ---------------------------------------------------------------------------
// The line's sound mixer: the mute controls of the loudspeaker's source
// lines, in source order (0xFFFFFFFF for a source without one).

HMIXEROBJ MixerObj(int nMixerID) { return reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(nMixerID)); }

// Looks up the speakers destination and asks each source feeding it for its mute control. The
// array index is the source number and also the bit number in the mute masks. A negative mixer ID
// or a failed speakers lookup leaves the array empty, and the mute functions then have nothing to
// loop over.
void ReadMixerControls(int nMixerID, CDWordArray& aControls) {
    aControls.RemoveAll();
    if (nMixerID < 0) return;
    MIXERLINE dst{};
    dst.cbStruct = sizeof dst;
    dst.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    if (::mixerGetLineInfo(MixerObj(nMixerID), &dst, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != 0)
        return;
    // At most 32 sources: the mute mask has a bit for each.
    for (DWORD i = 0; i < dst.cConnections && i < 32; ++i) {
        MIXERLINE src{};
        src.cbStruct = sizeof src;
        src.dwDestination = dst.dwDestination;
        src.dwSource = i;
        // This value stays if either query below fails, and the entry is added all the same.
        // Skipping it would shift the later sources to the wrong bits: with no mute on source 0
        // and one on source 1, the array is {0xFFFFFFFF, id} and source 1 keeps bit 1.
        DWORD dwControl = 0xFFFFFFFF;
        if (::mixerGetLineInfo(MixerObj(nMixerID), &src, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE) == 0) {
            MIXERCONTROL c{};
            MIXERLINECONTROLS lc{};
            lc.cbStruct = sizeof lc;
            lc.dwLineID = src.dwLineID;
            lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
            // The by-type query returns a single control, written straight into c through
            // pamxctrl, so the count is one and the size is that of one MIXERCONTROL.
            lc.cControls = 1;
            lc.cbmxctrl = sizeof c;
            lc.pamxctrl = &c;
            if (::mixerGetLineControls(MixerObj(nMixerID), &lc, MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
                0)
                dwControl = c.dwControlID;
        }
        aControls.Add(dwControl);
    }
}

// Reads or writes one mute switch, with v as the buffer in both directions. On a read the incoming
// *plValue is ignored, and it is left untouched if the mixer call fails.
BOOL MuteDetails(int nMixerID, DWORD dwControl, LONG* plValue, BOOL fSet) {
    MIXERCONTROLDETAILS_BOOLEAN v{fSet ? *plValue : 0};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = dwControl;
    // One channel makes a write apply to all channels of the source alike, so a stereo source is
    // muted as a whole.
    d.cChannels = 1;
    d.cbDetails = sizeof v;
    d.paDetails = &v;
    MMRESULT r = fSet ? ::mixerSetControlDetails(MixerObj(nMixerID), &d, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE)
                      : ::mixerGetControlDetails(MixerObj(nMixerID), &d, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    if (r != 0) return FALSE;
    if (!fSet) *plValue = v.fValue;
    return TRUE;
}

// The mute bits of the sources now; -1 when the mixer can't be read.
LONG GetMuteState(int nMixerID, const CDWordArray& aControls) {
    // The result -1 is kept apart from 0, which means that nothing is muted. An empty control
    // array on a valid mixer gives 0.
    if (nMixerID < 0) return -1;
    LONG lState = 0;
    for (INT_PTR i = 0; i < aControls.GetSize(); ++i) {
        // Sources without a mute control read as not muted.
        if (aControls[i] == 0xFFFFFFFF) continue;
        LONG l = 0;
        // A single unreadable control makes the whole state unknown, so that a partial mask is not
        // later restored as if it were complete.
        if (!MuteDetails(nMixerID, aControls[i], &l, FALSE)) return -1;
        // With sources 0 and 2 muted, lState becomes 1 | 4 = 5.
        if (l) lState |= LONG(1) << i;
    }
    return lState;
}

// Writes every known control, so a clear bit unmutes its source just as a set bit mutes it. A mask
// of 5 mutes sources 0 and 2 and unmutes source 1. To leave existing mutes alone, the caller must
// merge them into the mask first, as SetSpeaker does.
void SetMuteState(int nMixerID, const CDWordArray& aControls, DWORD dwMask) {
    if (nMixerID < 0) return;
    for (INT_PTR i = 0; i < aControls.GetSize(); ++i) {
        if (aControls[i] == 0xFFFFFFFF) continue;
        // Shifting bit i down gives exactly 0 or 1, the boolean the mixer expects.
        LONG l = (dwMask >> i) & 1;
        MuteDetails(nMixerID, aControls[i], &l, TRUE);
    }
}

// Pairs a TAPI flag with the string resource that names it. GetBitTextID tests the entries in
// array order, so the order matters if a value has several flags set.
struct BitText {
    DWORD dwBit;
    UINT nID;
};

// Table 0 of GetBitTextID.
const BitText kCallStates[] = {
    {LINECALLSTATE_IDLE, 2080},           {LINECALLSTATE_OFFERING, 2081},
    {LINECALLSTATE_ACCEPTED, 2073},       {LINECALLSTATE_DIALTONE, 2078},
    {LINECALLSTATE_DIALING, 2077},        {LINECALLSTATE_RINGBACK, 2086},
    {LINECALLSTATE_BUSY, 2074},           {LINECALLSTATE_SPECIALINFO, 2087},
    {LINECALLSTATE_CONNECTED, 2076},      {LINECALLSTATE_PROCEEDING, 2085},
    {LINECALLSTATE_ONHOLD, 2082},         {LINECALLSTATE_CONFERENCED, 2075},
    {LINECALLSTATE_ONHOLDPENDCONF, 2083}, {LINECALLSTATE_ONHOLDPENDTRANSFER, 2084},
    {LINECALLSTATE_DISCONNECTED, 2079},   {LINECALLSTATE_UNKNOWN, 2088},
};

// Table 1 of GetBitTextID; UpdateStatus of a call uses it to label an incoming call that has no
// caller ID or name.
const BitText kCallOrigins[] = {
    {LINECALLORIGIN_OUTBOUND, 2070}, {LINECALLORIGIN_INTERNAL, 2069}, {LINECALLORIGIN_EXTERNAL, 2067},
    {LINECALLORIGIN_UNKNOWN, 2072},  {LINECALLORIGIN_UNAVAIL, 2071},  {LINECALLORIGIN_CONFERENCE, 2066},
    {LINECALLORIGIN_INBOUND, 2068},
};

// Kept apart from BitText because error codes are compared whole, not tested as flags.
struct ErrorText {
    LONG lError;
    UINT nID;
};

const ErrorText kLineErrors[] = {
    {LINEERR_ALLOCATED, 2090},         {LINEERR_CALLUNAVAIL, 2091},        {LINEERR_COMPLETIONOVERRUN, 2092},
    {LINEERR_CONFERENCEFULL, 2093},    {LINEERR_INCOMPATIBLEAPIVERSION, 2094}, {LINEERR_INCOMPATIBLEEXTVERSION, 2095},
    {LINEERR_INIFILECORRUPT, 2096},    {LINEERR_INUSE, 2097},              {LINEERR_INVALADDRESS, 2098},
    {LINEERR_INVALAPPNAME, 2099},      {LINEERR_INVALCALLHANDLE, 2100},    {LINEERR_INVALCOUNTRYCODE, 2101},
    {LINEERR_INVALDIGITLIST, 2102},    {LINEERR_INVALDIGITMODE, 2103},     {LINEERR_INVALDIGITS, 2104},
    {LINEERR_INVALLOCATION, 2105},     {LINEERR_NODEVICE, 2106},           {LINEERR_NODRIVER, 2107},
    {LINEERR_NOMEM, 2108},             {LINEERR_OPERATIONFAILED, 2109},    {LINEERR_OPERATIONUNAVAIL, 2110},
    {LINEERR_RATEUNAVAIL, 2111},       {LINEERR_RESOURCEUNAVAIL, 2112},    {LINEERR_TARGETNOTFOUND, 2113},
};

// Joins the names of all the flags set, so connected plus lamp gives "CONNECTED | LAMP". Flags
// missing from the table are dropped without notice if at least one other flag is named;
// "[unknown]" appears when none matches.
CString PhoneStateNames(DWORD dwState) {
    static const struct {
        DWORD dw;
        const char* sz;
    } kNames[] = {
        {PHONESTATE_OTHER, "OTHER"},
        {PHONESTATE_CONNECTED, "CONNECTED"},
        {PHONESTATE_DISCONNECTED, "DISCONNECTED"},
        {PHONESTATE_OWNER, "OWNER"},
        {PHONESTATE_MONITORS, "MONITORS"},
        {PHONESTATE_DISPLAY, "DISPLAY"},
        {PHONESTATE_LAMP, "LAMP"},
        {PHONESTATE_RINGMODE, "RINGMODE"},
        {PHONESTATE_RINGVOLUME, "RINGVOLUME"},
        {PHONESTATE_HANDSETHOOKSWITCH, "HANDSETHOOKSWITCH"},
        {PHONESTATE_HANDSETVOLUME, "HANDSETVOLUME"},
        {PHONESTATE_HANDSETGAIN, "HANDSETGAIN"},
        {PHONESTATE_SPEAKERHOOKSWITCH, "SPEAKERHOOKSWITCH"},
        {PHONESTATE_SPEAKERVOLUME, "SPEAKERVOLUME"},
        {PHONESTATE_SPEAKERGAIN, "SPEAKERGAIN"},
        {PHONESTATE_HEADSETHOOKSWITCH, "HEADSETHOOKSWITCH"},
        {PHONESTATE_HEADSETVOLUME, "HEADSETVOLUME"},
        {PHONESTATE_HEADSETGAIN, "HEADSETGAIN"},
        {PHONESTATE_SUSPEND, "SUSPEND"},
        {PHONESTATE_RESUME, "RESUME"},
        {PHONESTATE_DEVSPECIFIC, "DEVSPECIFIC"},
        {PHONESTATE_REINIT, "REINIT"},
        {PHONESTATE_CAPSCHANGE, "CAPSCHANGE"},
        {PHONESTATE_REMOVED, "REMOVED"},
    };
    CString str;
    for (const auto& n : kNames)
        if (dwState & n.dw) {
            if (!str.IsEmpty()) str += " | ";
            str += n.sz;
        }
    return str.IsEmpty() ? CString("[unknown]") : str;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

UINT GetLineErrorTextID(LONG lError) {
    for (const auto& e : kLineErrors)
        if (e.lError == lError) return e.nID;
    // This ID doubles as the mark for "no text of its own": GetLineErrorText compares against it
    // to decide whether the string is a format that needs the error code.
    return 2114;
}

// Codes in the table get their fixed resource text. All others get the general text with the code
// filled in, so the user always has something to report.
CString GetLineErrorText(LONG lError) {
    UINT nID = GetLineErrorTextID(lError);
    CString strText = GetResString(nID);
    if (nID == 2114) {
        // Format writes into strText, so the format string has to live in a separate CString and
        // not in the buffer being rewritten.
        CString strFormat = strText;
        // The code goes into the text as a number; the text is ours.
        strText.Format(strFormat.IsEmpty() ? "TAPI error 0x%08X" : (const char*)strFormat, static_cast<DWORD>(lError));
    }
    return strText;
}

UINT GetBitTextID(int nTable, DWORD dwValue) {
    const BitText* p = nTable == 0 ? kCallStates : kCallOrigins;
    size_t n = nTable == 0 ? std::size(kCallStates) : std::size(kCallOrigins);
    // Any nonzero table number has already picked the origins table above, so this check is what
    // makes 2 or -1 return 0 rather than an origin text.
    if (nTable != 0 && nTable != 1) return 0;
    // The first matching entry wins, not the lowest bit.
    for (size_t i = 0; i < n; ++i)
        if (dwValue & p[i].dwBit) return p[i].nID;
    return 0;
}

// Gives an empty string when no flag is known, so callers can test for emptiness instead of
// handling resource ID 0.
CString GetBitText(int nTable, DWORD dwValue) {
    UINT nID = GetBitTextID(nTable, dwValue);
    return nID ? GetResString(nID) : CString();
}

// ---------------------------------------------------------------------------
// Call-information accessors

#define DIAL_CALLINFO_ACCESSOR(name)                    \
    CString Get##name(const CCallInfo* pInfo) {         \
        return pInfo ? pInfo->Get##name() : CString();  \
    }
// Each accessor accepts a null pInfo and returns an empty string for it. They are free functions
// with one common signature so that CDialCall::UpdateInfo can keep pointers to them in a table.
DIAL_CALLINFO_ACCESSOR(CallerID)
DIAL_CALLINFO_ACCESSOR(CallerIDName)
DIAL_CALLINFO_ACCESSOR(CalledID)
DIAL_CALLINFO_ACCESSOR(CalledIDName)
DIAL_CALLINFO_ACCESSOR(ConnectedID)
DIAL_CALLINFO_ACCESSOR(ConnectedIDName)
DIAL_CALLINFO_ACCESSOR(RedirectionID)
DIAL_CALLINFO_ACCESSOR(RedirectionIDName)
DIAL_CALLINFO_ACCESSOR(RedirectingID)
DIAL_CALLINFO_ACCESSOR(RedirectingIDName)
DIAL_CALLINFO_ACCESSOR(AppName)
DIAL_CALLINFO_ACCESSOR(DisplayableAddress)
DIAL_CALLINFO_ACCESSOR(CalledParty)
DIAL_CALLINFO_ACCESSOR(Comment)
DIAL_CALLINFO_ACCESSOR(Display)
DIAL_CALLINFO_ACCESSOR(UserUserInfo)
#undef DIAL_CALLINFO_ACCESSOR

// ---------------------------------------------------------------------------
// CDialTapiApp

CDialTapiApp* CDialTapiApp::s_pInstance = NULL;

// Lines, addresses, calls and phones have no pointer to this object and find it through
// s_pInstance, so it must exist before they can report anything.
CDialTapiApp::CDialTapiApp() : m_pTapiApp(NULL), m_pObserver(NULL) { s_pInstance = this; }

CDialTapiApp::~CDialTapiApp() {
    // Stopping comes first, so objects that report while TAPI is being released can still find
    // this instance and its observer.
    Stop();
    // The check keeps the destructor from unregistering a different instance that was constructed
    // later.
    if (s_pInstance == this) s_pInstance = NULL;
}

// Requests that arrive before Start or after Stop are ignored.
void CDialTapiApp::OnRequest(LINEREQMAKECALL* pRequest) {
    if (m_pTapiApp) Request(pRequest);
}

// OnDialing is called by DoDial just before the call is made, and OnCallIdle by OnCallState when a
// connected call goes idle. Both do nothing here.
void CDialTapiApp::OnDialing(const char*, const char*) {}
void CDialTapiApp::OnCallIdle(CDialCall*) {}

// This and the next three methods pass the work on to the application object, and do nothing if
// there is none.
void CDialTapiApp::AcceptHandoff(CDialCall* pCall) {
    if (CDialApp* pApp = DialGetApp()) pApp->_AcceptHandoff(pCall, FALSE);
}

void CDialTapiApp::Request(LINEREQMAKECALL* pRequest) {
    if (CDialApp* pApp = DialGetApp()) pApp->_Request(pRequest, FALSE);
}

void CDialTapiApp::Drop(CDialCall* pCall) {
    if (CDialApp* pApp = DialGetApp()) pApp->_Drop(pCall, FALSE);
}

void CDialTapiApp::SetSpeakerOff(CDialLine* pLine) {
    if (CDialApp* pApp = DialGetApp()) pApp->_SetSpeakerOff(pLine);
}

// Calling it again while running is harmless and returns TRUE. Only a failed QueryTapi makes it
// return FALSE; a line or phone that won't open does not.
BOOL CDialTapiApp::Start() {
    DebugTrace("CDialTapiApp::Start()");
    if (m_pTapiApp) return TRUE;
    // The runtime classes tell the TAPI object which types to create. The static_casts from base
    // class pointers throughout this code depend on these four arguments.
    m_pTapiApp = CTapiApp::QueryTapi(RUNTIME_CLASS(CDialLine), RUNTIME_CLASS(CDialAddr), RUNTIME_CLASS(CDialCall),
                                     RUNTIME_CLASS(CDialPhone));
    if (m_pTapiApp == NULL) {
        DebugTrace("CDialTapiApp::Start(): Error in CTapiApp::QueryTapi()");
        return FALSE;
    }
    int nLines = m_pTapiApp->GetLineCount();
    for (int i = 0; i < nLines; ++i) {
        CDialLine* pLine = static_cast<CDialLine*>(m_pTapiApp->GetLine(i));
        if (pLine == NULL) continue;
        CLineCaps* pCaps = pLine->GetDevCaps();
        if (pCaps == NULL) continue;
        // The flag is read out before the capabilities are freed; GetDevCaps leaves them to the
        // caller to delete.
        BOOL fVoice = (pCaps->Get()->dwBearerModes & LINEBEARERMODE_VOICE) != 0;
        delete pCaps;
        if (fVoice) {
            // Owner privilege is needed to answer and control incoming calls, and monitor
            // privilege shows the calls of other programs too.
            if (!TAPI_SUCCEEDED(pLine->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                                            LINEMEDIAMODE_INTERACTIVEVOICE))) {
                DebugTrace("CDialTapi::Start()\tWARNING - cannot open line %i in owner mode", i);
                // A line that refuses owner mode is still opened for watching, so its calls can be
                // shown.
                pLine->Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE);
            }
        }
        // Must follow Open, because the device status is read only for an open line. It also sets
        // the line's name, which AttachPhone needs further down when it loads the mixer settings.
        // Lines without voice get their name here too, though they stay unopened.
        pLine->UpdateStatus();
        for (int a = 0; a < pLine->GetAddressCount(); ++a)
            if (CDialAddr* pAddr = static_cast<CDialAddr*>(pLine->GetAddress(DWORD(a)))) pAddr->InitialUpdate();
    }
    // Phones come last: CDialPhone::Open searches the lines by device ID and attaches itself to
    // the one it belongs to.
    int nPhones = m_pTapiApp->GetPhoneCount();
    for (int i = 0; i < nPhones; ++i) {
        CDialPhone* pPhone = static_cast<CDialPhone*>(m_pTapiApp->GetPhone(i));
        // Monitor privilege is enough to follow the hook switches. SetSpeaker reopens the phone as
        // owner when it has to change one.
        if (pPhone) pPhone->Open(PHONEPRIVILEGE_MONITOR);
    }
    return TRUE;
}

void CDialTapiApp::Stop() {
    if (m_pTapiApp == NULL) return;
    DebugTrace("CDialTapiApp::Stop()");
    CTapiApp* p = m_pTapiApp;
    // Cleared before Release, so anything that calls back during the shutdown sees a stopped
    // object: the line and phone counts are 0 and a nested Stop returns at once.
    m_pTapiApp = NULL;
    p->Release();
}

BOOL CDialTapiApp::HasOwnCalls() {
    int n = GetLineCount();
    for (int i = 0; i < n; ++i) {
        CDialLine* pLine = GetLine(i);
        if (pLine && pLine->HasOwnCall()) return TRUE;
    }
    return FALSE;
}

// TRUE means there is no call of our own in the way. If there is one, the user gets a message and
// the result is FALSE. Calls that are merely monitored don't count.
BOOL CDialTapiApp::CheckCalls() {
    DebugTrace("CDialTapiApp::CheckCalls()");
    if (m_pTapiApp == NULL) return TRUE;
    if (HasOwnCalls()) {
        AfxMessageBox(2065);
        return FALSE;
    }
    return TRUE;
}

// The user's selected line is preferred; otherwise the first line in index order with a call count
// of 0 is taken. NULL means that none was found or that TAPI is stopped.
CDialLine* CDialTapiApp::FindFreeLine() {
    if (m_pTapiApp == NULL) return NULL;
    CDialLine* pSelected = GetSelectedLine();
    if (pSelected && pSelected->GetCall() == NULL) return pSelected;
    int n = GetLineCount();
    for (int i = 0; i < n; ++i) {
        CDialLine* pLine = GetLine(i);
        if (pLine && pLine->GetCallCount() == 0) return pLine;
    }
    return NULL;
}

BOOL CDialTapiApp::IsTapiThread() { return m_pTapiApp && m_pTapiApp->IsTapiThread(); }

int CDialTapiApp::GetLineCount() { return m_pTapiApp ? m_pTapiApp->GetLineCount() : 0; }

// Returns NULL after Stop, so the search loops in this class need no check of their own for a
// running TAPI.
CDialLine* CDialTapiApp::GetLine(int nIndex) {
    return m_pTapiApp ? static_cast<CDialLine*>(m_pTapiApp->GetLine(nIndex)) : NULL;
}

int CDialTapiApp::GetPhoneCount() { return m_pTapiApp ? m_pTapiApp->GetPhoneCount() : 0; }

CDialPhone* CDialTapiApp::GetPhone(int nIndex) {
    return m_pTapiApp ? static_cast<CDialPhone*>(m_pTapiApp->GetPhone(nIndex)) : NULL;
}

CDialLine* CDialTapiApp::FindLineByPermanentID(DWORD dwPermanentLineID) {
    int n = GetLineCount();
    for (int i = 0; i < n; ++i) {
        CDialLine* pLine = GetLine(i);
        if (pLine && pLine->m_dwPermanentLineID == dwPermanentLineID) return pLine;
    }
    return NULL;
}

// CDialPhone::Open uses this to get from the line ID its device reports to the line object.
CDialLine* CDialTapiApp::FindLineByDeviceID(DWORD dwDeviceID) {
    int n = GetLineCount();
    for (int i = 0; i < n; ++i) {
        CDialLine* pLine = GetLine(i);
        if (pLine && pLine->m_dwDeviceID == dwDeviceID) return pLine;
    }
    return NULL;
}

CDialLine* CDialTapiApp::FindLineByName(const char* szName) {
    if (szName == NULL) return NULL;
    int n = GetLineCount();
    for (int i = 0; i < n; ++i) {
        CDialLine* pLine = GetLine(i);
        // The comparison is exact and case-sensitive, and it covers the "Dev3" style names that
        // UpdateStatus makes up.
        if (pLine && pLine->GetName() == szName) return pLine;
    }
    return NULL;
}

// The selection belongs to the observer and not to this class; without an observer nothing is
// selected.
CDialLine* CDialTapiApp::GetSelectedLine() { return m_pObserver ? m_pObserver->GetSelectedLine(FALSE) : NULL; }
CDialAddr* CDialTapiApp::GetSelectedAddress() { return m_pObserver ? m_pObserver->GetSelectedAddress(TRUE) : NULL; }
CDialCall* CDialTapiApp::GetSelectedCall() { return m_pObserver ? m_pObserver->GetSelectedCall(FALSE) : NULL; }

namespace {
// Looked up afresh for each event, so an observer that has been changed or removed is respected.
// Callers must check for NULL.
IDialObserver* Observer() {
    CDialTapiApp* p = CDialTapiApp::GetInstance();
    return p ? p->GetObserver() : NULL;
}
CDialTapiApp* DialTapi() { return CDialTapiApp::GetInstance(); }
}  // namespace

// ---------------------------------------------------------------------------
// CDialLine

IMPLEMENT_DYNCREATE(CDialLine, CLine)

CDialLine::CDialLine()
    : m_hItem(NULL),
      m_dwNumOpens(0),
      m_dwOpenMediaModes(0),
      m_dwNumActiveCalls(0),
      m_dwNumOnHoldCalls(0),
      m_dwNumOnHoldPendCalls(0),
      m_dwLineFeatures(0),
      m_pPhone(NULL),
      m_nMixerID(-1),
      m_dwMuteMask(0),
      m_lSavedMute(-1),
      m_pDialStatus(NULL) {}

CDialLine::~CDialLine() {
    // Breaks the phone's link back, which would otherwise point to a deleted line. A phone that
    // has since been attached to another line is left alone.
    if (m_pPhone && m_pPhone->m_pLine == this) m_pPhone->m_pLine = NULL;
}

void CDialLine::OnLineDevState(DWORD, DWORD, DWORD) { UpdateStatus(); }

void CDialLine::OnClose() {
    // The observer is told before the base class closes the line, so it can drop its references
    // while the line is still intact.
    if (IDialObserver* pObs = Observer()) pObs->OnLineRemoved(this);
    CLine::OnClose();
}

CDialCall* CDialLine::GetCall() {
    CSingleLock lock(&m_csCalls, TRUE);
    // A call is returned only if it is the line's single one. NULL therefore stands for no call as
    // well as for several.
    if (m_calls.GetCount() != 1) return NULL;
    POSITION pos = m_calls.GetStartPosition();
    HCALL h;
    CCall* pCall = NULL;
    m_calls.GetNextAssoc(pos, h, pCall);
    return static_cast<CDialCall*>(pCall);
}

CDialCall* CDialLine::FindActiveCall() {
    CSingleLock lock(&m_csCalls, TRUE);
    POSITION pos = m_calls.GetStartPosition();
    while (pos) {
        HCALL h;
        CCall* pCall = NULL;
        m_calls.GetNextAssoc(pos, h, pCall);
        CDialCall* p = static_cast<CDialCall*>(pCall);
        // Tests the cached state that CDialCall::UpdateStatus stored last; TAPI isn't asked here.
        if (p && (p->m_dwCallState & DIAL_ACTIVE_CALL_STATES)) return p;
    }
    return NULL;
}

BOOL CDialLine::HasOwnCall() {
    CSingleLock lock(&m_csCalls, TRUE);
    POSITION pos = m_calls.GetStartPosition();
    while (pos) {
        HCALL h;
        CCall* pCall = NULL;
        m_calls.GetNextAssoc(pos, h, pCall);
        // m_fOwn is set when a call is dialed or answered through this program, so calls of other
        // programs are skipped.
        if (pCall && static_cast<CDialCall*>(pCall)->m_fOwn) return TRUE;
    }
    return FALSE;
}

// Appends to the array without emptying it, so the returned count includes whatever the caller
// already had in it.
int CDialLine::GetOwnCalls(CArray<CDialCall*, CDialCall*>& calls) {
    CSingleLock lock(&m_csCalls, TRUE);
    POSITION pos = m_calls.GetStartPosition();
    while (pos) {
        HCALL h;
        CCall* pCall = NULL;
        m_calls.GetNextAssoc(pos, h, pCall);
        CDialCall* p = static_cast<CDialCall*>(pCall);
        if (p && p->m_fOwn) {
            // The reference is taken while the call map is locked, so the call stays valid for the
            // caller after the lock is gone. The caller must release each entry.
            p->AddRef();
            calls.Add(p);
        }
    }
    return static_cast<int>(calls.GetSize());
}

// Gives the address only where there is no choice to make; with none or several it returns NULL.
CDialAddr* CDialLine::GetSingleAddress() {
    return GetAddressCount() == 1 ? static_cast<CDialAddr*>(GetAddress(0)) : NULL;
}

CString CDialLine::GetPendingDisplay() {
    // The lock covers making the returned copy, so a dial on another thread can't change the
    // string halfway through.
    CSingleLock lock(&m_csPending, TRUE);
    return m_strPendingDisplay;
}

CString CDialLine::GetPendingName() {
    CSingleLock lock(&m_csPending, TRUE);
    return m_strPendingName;
}

// Replaces both texts under one lock, so readers don't see one of them half written. Null is
// stored as an empty string.
void CDialLine::SetPendingDial(const char* szDisplay, const char* szName) {
    CSingleLock lock(&m_csPending, TRUE);
    m_strPendingDisplay = szDisplay ? szDisplay : "";
    m_strPendingName = szName ? szName : "";
}

// Fills gaps only. If the display is already "Ann 555 0100" and the name is empty, just the name
// is taken from the arguments.
void CDialLine::FillPendingDial(const char* szDisplay, const char* szName) {
    CSingleLock lock(&m_csPending, TRUE);
    if (m_strPendingDisplay.IsEmpty() && szDisplay) m_strPendingDisplay = szDisplay;
    if (m_strPendingName.IsEmpty() && szName) m_strPendingName = szName;
}

void CDialLine::ClearPendingDial() { SetPendingDial("", ""); }

// Translates the number, makes the call, then marks it as our own and turns the speaker on. An
// empty number is allowed: translation is skipped and the call is made with an empty string,
// leaving the digits for later. Returns TRUE only when a call object exists.
BOOL CDialLine::DoDial(CDialAddr* pAddr, const char* szName, const char* szNumber, BOOL fWaitForDialTone,
                       BOOL bPassthrough) {
    DebugTrace("CDialLine::DoDial( CDialAddr*, sName = '%s', sPhNumb = '%s', fWaitForDialTone = %d, bPassthrough = %d )",
               Str(szName), Str(szNumber), fWaitForDialTone, bPassthrough);
    if (GetCall() != NULL) {
        DebugTrace("CDialLine::DoDial() \t FAILED: This line has a call already");
        return FALSE;
    }
    CString strDialable, strDisplayable;
    if (szNumber && *szNumber) {
        CTranslateOutput* pOut = TranslateAddress(szNumber, 0, 0);
        // A failed translation often comes from missing dialing settings, so the user is offered
        // the dialog and the number is tried exactly once more.
        if (pOut == NULL) {
            TranslateDialog();
            pOut = TranslateAddress(szNumber, 0, 0);
        }
        if (pOut == NULL) {
            DebugTrace("CDialLine::DoDial() \t FAILED: Cannot translate addres");
            return FALSE;
        }
        // Both strings are copied before the translation result is deleted. The dialable form goes
        // to TAPI, the displayable form to the user.
        strDialable = pOut->GetDialableString();
        strDisplayable = pOut->GetDisplayableString();
        delete pOut;
        // With the name "Ann" and the displayable number "555 0100", the display text becomes "Ann
        // 555 0100".
        if (szName && *szName) strDisplayable = CString(szName) + " " + strDisplayable;
        // Stored before the call is made, because events for the new call can arrive while
        // MakeCall is still running.
        SetPendingDial(strDisplayable, szName);
        DebugTrace("CDialLine::DoDial() \t strDialable = '%s', sDisplayable = '%s'", (const char*)strDialable,
                   (const char*)strDisplayable);
    }
    if (CDialTapiApp* p = DialTapi()) p->OnDialing(szName, szNumber);

    LPLINECALLPARAMS pParams = NULL;
    LONG lResult;
    CCall* pNew = NULL;
    {
        CDialWait wait;
        // Explicit parameters are built only for a passthrough call or when dial tone isn't waited
        // for. In the other case MakeCall gets NULL, which selects TAPI's default voice call, and
        // pAddr plays no part.
        if (!fWaitForDialTone || bPassthrough) {
            pParams = CTapiApp::CreateCallParams(NULL, NULL, NULL, NULL, NULL);
            if (pParams) {
                pParams->dwBearerMode = bPassthrough ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
                pParams->dwMediaMode = bPassthrough ? LINEMEDIAMODE_DATAMODEM : LINEMEDIAMODE_INTERACTIVEVOICE;
                // Makes TAPI pick the originating address by its ID; without pAddr that is address
                // 0.
                pParams->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
                pParams->dwAddressID = pAddr ? pAddr->m_dwAddressID : 0;
            }
        }
        // A passthrough call opens the line for data and dials nothing, so the number is left out
        // even if one was translated for display.
        lResult = MakeCall(bPassthrough ? NULL : (const char*)strDialable, 0, pParams, &pNew);
        if (pParams) CTapiApp::FreeCallParams(pParams);
    }
    // TAPI reports errors as negative values. The wait cursor's scope has already ended here, so
    // the message box appears with the normal cursor.
    if (lResult < 0) {
        AfxMessageBox(GetLineErrorText(lResult), MB_OK | MB_ICONERROR);
        return FALSE;
    }
    CDialCall* pCall = static_cast<CDialCall*>(pNew);
    if (pCall == NULL) return FALSE;
    if (!strDisplayable.IsEmpty()) pCall->m_strDisplay = strDisplayable;
    // Ownership is what CheckCalls looks for, and what makes UpdateStatus drop the call once the
    // far end disconnects.
    pCall->m_fOwn = TRUE;
    SetSpeaker(TRUE);
    return TRUE;
}

// Refreshes the names from the capabilities, then the counters from the device status. If either
// query fails, the values read earlier stay.
void CDialLine::UpdateStatus() {
    CLineCaps* pCaps = GetDevCaps();
    if (pCaps == NULL) {
        DebugTrace("CDialLine::UpdateStatus()- NULL == GetDevCaps()");
    } else {
        m_strName = pCaps->GetLineName();
        // A device without a name still needs one for the display and for FindLineByName; device 3
        // becomes "Dev3".
        if (m_strName.IsEmpty()) m_strName.Format("Dev%i", static_cast<int>(m_dwDeviceID));
        m_strProviderInfo = pCaps->GetProviderInfo();
        m_strSwitchInfo = pCaps->GetSwitchInfo();
        delete pCaps;
    }
    DebugTrace("CDialLine::UpdateStatus");
    // Status can only be asked of an open line, so an unopened one gets its names and nothing
    // more.
    if (m_hLine == 0) return;
    CLineStatus* pStatus = GetLineDevStatus();
    if (pStatus == NULL) {
        DebugTrace("CDialLine::UpdateStatus() - NULL == GetDevStatus()");
        return;
    }
    const LINEDEVSTATUS* p = pStatus->Get();
    m_dwNumOpens = p->dwNumOpens;
    m_dwOpenMediaModes = p->dwOpenMediaModes;
    m_dwNumActiveCalls = p->dwNumActiveCalls;
    m_dwNumOnHoldCalls = p->dwNumOnHoldCalls;
    m_dwNumOnHoldPendCalls = p->dwNumOnHoldPendCalls;
    m_dwLineFeatures = p->dwLineFeatures;
    delete pStatus;
}

// Links line and phone in both directions, then loads the mixer settings stored under the line's
// name, so the name must already be set.
void CDialLine::AttachPhone(CDialPhone* pPhone) {
    m_pPhone = pPhone;
    if (pPhone == NULL) return;
    pPhone->m_pLine = this;
    LoadMixer(m_strName, &m_nMixerID, &m_dwMuteMask);
    ReadMixerControls(m_nMixerID, m_aMixerControls);
    // -1 means there is no mute state to restore.
    m_lSavedMute = -1;
}

// Asks the phone each time instead of using a cached value. The returned bits name the devices
// that are off hook. No phone or a failed query counts as off.
BOOL CDialLine::IsSpeakerOn() {
    if (m_pPhone == NULL) return FALSE;
    DWORD dwDevs = 0;
    if (m_pPhone->GetHookSwitch(&dwDevs) < 0) return FALSE;
    return (dwDevs & PHONEHOOKSWITCHDEV_SPEAKER) != 0;
}

// Switching on needs owner privilege on the phone, so it is reopened as owner, the mixer sources
// are muted and then the speaker goes off hook. Switching off runs in reverse: hook, mixer, then
// back to monitor privilege. Does nothing without a phone or if the state is already right.
void CDialLine::SetSpeaker(BOOL fOn) {
    if (m_pPhone == NULL) return;
    // Callers may pass any nonzero value for TRUE, so fOn is brought to exactly TRUE or FALSE
    // before comparing.
    if (IsSpeakerOn() == (fOn ? TRUE : FALSE)) return;
    if (fOn) {
        // Privilege is fixed when a phone is opened, so raising it means closing and opening
        // again.
        m_pPhone->Close();
        m_pPhone->Open(PHONEPRIVILEGE_OWNER);
        // Must be read before the next line changes the mixer, or the user's own settings would be
        // lost.
        m_lSavedMute = GetMuteState(m_nMixerID, m_aMixerControls);
        // Merging in the saved bits keeps sources muted that the user had muted: mask 6 with saved
        // state 1 writes 7. If the state couldn't be read, the mixer is left alone, as it couldn't
        // be restored.
        if (m_lSavedMute >= 0) SetMuteState(m_nMixerID, m_aMixerControls, m_dwMuteMask | DWORD(m_lSavedMute));
    }
    {
        CDialWait wait;
        m_pPhone->SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER,
                                fOn ? PHONEHOOKSWITCHMODE_MICSPEAKER : PHONEHOOKSWITCHMODE_ONHOOK);
    }
    if (!fOn) {
        // Writes the saved mask by itself, so in the example above sources 1 and 2 are unmuted and
        // source 0 stays muted.
        if (m_lSavedMute >= 0) SetMuteState(m_nMixerID, m_aMixerControls, DWORD(m_lSavedMute));
        m_lSavedMute = -1;
        m_pPhone->Close();
        // Giving up ownership lets other programs take the phone, while its state events still
        // arrive.
        m_pPhone->Open(PHONEPRIVILEGE_MONITOR);
    }
}

// Muted means the speaker is off hook but its microphone isn't live. The hook switch is asked of
// the phone, while the mode is the one CDialPhone::OnState stored last.
BOOL CDialLine::IsMuted() {
    return m_pPhone && IsSpeakerOn() && m_pPhone->m_dwSpeakerMode != PHONEHOOKSWITCHMODE_MICSPEAKER;
}

void CDialLine::SetMute(BOOL fMute) {
    if (m_pPhone == NULL || !IsSpeakerOn()) return;
    if (IsMuted() == (fMute ? TRUE : FALSE)) return;
    // Speaker mode keeps the sound and turns off the microphone; micspeaker mode turns both on.
    m_pPhone->SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER,
                            fMute ? PHONEHOOKSWITCHMODE_SPEAKER : PHONEHOOKSWITCHMODE_MICSPEAKER);
}

// Not the plain opposite of IsSpeakerOn: without a phone both are FALSE.
BOOL CDialLine::IsSpeakerOnHook() { return m_pPhone && !IsSpeakerOn(); }

// Moves only the hook switch. Unlike SetSpeaker it changes neither the phone's privilege nor the
// mixer.
void CDialLine::SetSpeakerOnHook(BOOL fOnHook) {
    if (m_pPhone == NULL) return;
    if (IsSpeakerOnHook() == (fOnHook ? TRUE : FALSE)) return;
    m_pPhone->SetHookSwitch(PHONEHOOKSWITCHDEV_SPEAKER,
                            fOnHook ? PHONEHOOKSWITCHMODE_ONHOOK : PHONEHOOKSWITCHMODE_MICSPEAKER);
}

// Returns 0 when there is no phone, which can't be told apart from a volume of 0.
DWORD CDialLine::GetSpeakerVolume() {
    DWORD dw = 0;
    if (m_pPhone) m_pPhone->GetVolume(PHONEHOOKSWITCHDEV_SPEAKER, &dw);
    return dw;
}

void CDialLine::SetSpeakerVolume(DWORD dwVolume) {
    // The current value is compared first, so setting the same volume again sends no request to
    // the device.
    if (m_pPhone && GetSpeakerVolume() != dwVolume) m_pPhone->SetVolume(PHONEHOOKSWITCHDEV_SPEAKER, dwVolume);
}

DWORD CDialLine::GetSpeakerGain() {
    DWORD dw = 0;
    if (m_pPhone) m_pPhone->GetGain(PHONEHOOKSWITCHDEV_SPEAKER, &dw);
    return dw;
}

void CDialLine::SetSpeakerGain(DWORD dwGain) {
    if (m_pPhone && GetSpeakerGain() != dwGain) m_pPhone->SetGain(PHONEHOOKSWITCHDEV_SPEAKER, dwGain);
}

// ---------------------------------------------------------------------------
// CDialAddr

IMPLEMENT_DYNCREATE(CDialAddr, CAddress)

CDialAddr::CDialAddr()
    : m_hItem(NULL),
      m_dwNumInUse(0),
      m_dwNumActiveCalls(0),
      m_dwNumOnHoldCalls(0),
      m_dwNumOnHoldPendCalls(0),
      m_dwAddressFeatures(0),
      m_dwNumRingsNoAnswer(0),
      m_dwAddressSharing(0),
      m_dwMaxNumActiveCalls(0),
      m_dwMaxNumOnHoldCalls(0),
      m_dwMaxNumOnHoldPendingCalls(0),
      m_dwMaxNumConference(0),
      m_dwMaxNumTransConf(0) {}

void CDialAddr::OnAddressState(DWORD) { UpdateStatus(); }

// Reads the address's name and limits, which describe the device and not its current use. Start
// calls it once for each address; the changing counters are left to UpdateStatus.
void CDialAddr::InitialUpdate() {
    CAddressCaps* pCaps = GetAddressCaps();
    if (pCaps == NULL) {
        DebugTrace("CDialAddr::InitialUpdate() - NULL == GetAddressCaps()");
        // Even without capabilities the address gets a name to show, "Address0" for ID 0, unless
        // it already has one.
        if (m_strAddress.IsEmpty()) m_strAddress.Format("Address%i", static_cast<int>(m_dwAddressID));
        return;
    }
    m_strAddress = pCaps->GetAddress();
    if (m_strAddress.IsEmpty()) m_strAddress.Format("Address%i", static_cast<int>(m_dwAddressID));
    const LINEADDRESSCAPS* p = pCaps->Get();
    m_dwAddressSharing = p->dwAddressSharing;
    m_dwMaxNumActiveCalls = p->dwMaxNumActiveCalls;
    m_dwMaxNumOnHoldCalls = p->dwMaxNumOnHoldCalls;
    m_dwMaxNumOnHoldPendingCalls = p->dwMaxNumOnHoldPendingCalls;
    m_dwMaxNumConference = p->dwMaxNumConference;
    m_dwMaxNumTransConf = p->dwMaxNumTransConf;
    delete pCaps;
}

void CDialAddr::UpdateStatus() {
    CAddressStatus* pStatus = GetAddressStatus();
    if (pStatus == NULL) {
        DebugTrace("CDialAddr::UpdateStatus() - NULL == GetAddressStatus()");
        return;
    }
    const LINEADDRESSSTATUS* p = pStatus->Get();
    m_dwNumInUse = p->dwNumInUse;
    m_dwNumActiveCalls = p->dwNumActiveCalls;
    m_dwNumOnHoldCalls = p->dwNumOnHoldCalls;
    m_dwNumOnHoldPendCalls = p->dwNumOnHoldPendCalls;
    m_dwAddressFeatures = p->dwAddressFeatures;
    m_dwNumRingsNoAnswer = p->dwNumRingsNoAnswer;
    delete pStatus;
    // Comes after all fields are stored, so the observer reads the new values. A failed query
    // returns earlier and sends no notice.
    if (IDialObserver* pObs = Observer()) pObs->OnAddressChanged(this);
}

// ---------------------------------------------------------------------------
// CDialCall

IMPLEMENT_DYNCREATE(CDialCall, CCall)

CDialCall::CDialCall()
    : m_hItem(NULL),
      m_fOwn(FALSE),
      m_dwCallState(0),
      m_dwCallStateMode(0),
      m_dwCallPrivilege(0),
      m_dwCallFeatures(0),
      m_tStart(0),
      m_dwAddressID(0),
      m_dwBearerMode(0),
      m_dwRate(0),
      m_dwMediaMode(0),
      m_dwCallParamFlags(0),
      m_dwMonitorDigitModes(0),
      m_dwMonitorMediaModes(0),
      m_dwOrigin(0),
      m_dwReason(0),
      m_dwCountryCode(0),
      m_dwTrunk(0),
      m_dwCallerIDFlags(0),
      m_dwCalledIDFlags(0),
      m_dwConnectedIDFlags(0),
      m_dwRedirectionIDFlags(0),
      m_dwRedirectingIDFlags(0),
      m_dwProgress(0) {}

CDialCall::~CDialCall() {
    DebugTrace("CDialTapiApp::~CDialCall()");
    WriteCallLog();
    // The pending dial text belongs to the call being made, so it must not outlive that call and
    // show up on the next one.
    if (CDialLine* pLine = GetLine()) pLine->ClearPendingDial();
}

void CDialCall::WriteCallLog() {}

namespace {
// Joins number and name as in "555 0100 Ann". Without a number the name stands alone, with no
// leading space. If both are missing the result is empty, and UpdateStatus then falls back to the
// origin text.
CString CallerDisplay(const CString& strID, const CString& strName) {
    CString s = strID;
    if (!s.IsEmpty()) s += " ";
    s += strName;
    return s;
}
}  // namespace

// Compares the new TAPI state with the cached one to find the first update and the moment of
// connection, stores it, and then tells the observer. If the status can't be read, nothing
// changes.
void CDialCall::UpdateStatus() {
    DebugTrace("CDialCall::UpdateStatus");
    CCallStatus* pStatus = GetCallStatus();
    if (pStatus == NULL) return;
    const LINECALLSTATUS* p = pStatus->Get();
    // Copied into locals because the members must keep the old state for the comparisons below,
    // and the status object is freed before them.
    DWORD dwState = p->dwCallState;
    DWORD dwMode = p->dwCallStateMode;
    DWORD dwPrivilege = p->dwCallPrivilege;
    DWORD dwFeatures = p->dwCallFeatures;
    delete pStatus;

    // State 0 means that no status has been stored yet, so this block sets up a new call.
    if (m_dwCallState == 0) {
        UpdateInfo();
        // An outbound call is left out because DoDial gives it the text of the number dialed.
        if (!(m_dwOrigin & LINECALLORIGIN_OUTBOUND)) {
            m_strDisplay = CallerDisplay(m_strCallerID, m_strCallerIDName);
            if (m_strDisplay.IsEmpty()) m_strDisplay = GetBitText(1, m_dwOrigin);
        }
        m_tStart = time(NULL);
    }
    // Progress bits are only added here, so it stays known that a call was offered after its state
    // has moved on.
    if (dwState & LINECALLSTATE_OFFERING) m_dwProgress |= DIAL_PROGRESS_OFFERED;
    // True only on the change to connected, not on later updates while it stays connected. It
    // relies on m_dwCallState still holding the old state, so it must stay above the assignment.
    if (!(m_dwCallState & LINECALLSTATE_CONNECTED) && (dwState & LINECALLSTATE_CONNECTED)) {
        // Restarts the clock set when the call first appeared, so that time is counted from the
        // connection and not from the ringing.
        m_tStart = time(NULL);
        // Sends the digits that SendDigits collected while the call was not yet connected.
        if (!m_strDigits.IsEmpty()) GenerateDigits(LINEDIGITMODE_DTMF, m_strDigits, 0);
        UpdateInfo();
        m_dwProgress |= DIAL_PROGRESS_CONNECTED;
    }
    m_dwCallState = dwState;
    m_dwCallStateMode = dwMode;
    m_dwCallPrivilege = dwPrivilege;
    m_dwCallFeatures = dwFeatures;
    // Notified after the members are set, so the observer sees the new state.
    if (IDialObserver* pObs = Observer()) pObs->OnCallChanged(this);
    // After the far end hangs up, the call's owner still has to drop it before TAPI lets it go
    // idle. Calls that are only monitored are left to their owners.
    if ((dwState & LINECALLSTATE_DISCONNECTED) && m_fOwn) {
        DebugTrace("CDialCall::UpdateStatus() - Own the call and drop!");
        if (CDialTapiApp* pApp = DialTapi()) pApp->Drop(this);
    }
}

// Copies the call information into the members. The numeric fields are overwritten each time,
// while the strings are replaced only by nonempty ones, because TAPI may deliver parts of the
// information in separate events.
void CDialCall::UpdateInfo() {
    DebugTrace("CDialCall::UpdateInfo");
    CCallInfo* pInfo = GetCallInfo();
    if (pInfo == NULL) return;
    const LINECALLINFO* p = pInfo->Get();
    m_dwAddressID = p->dwAddressID;
    m_dwBearerMode = p->dwBearerMode;
    m_dwRate = p->dwRate;
    m_dwMediaMode = p->dwMediaMode;
    m_dwCallParamFlags = p->dwCallParamFlags;
    m_dwMonitorDigitModes = p->dwMonitorDigitModes;
    m_dwMonitorMediaModes = p->dwMonitorMediaModes;
    m_dwOrigin = p->dwOrigin;
    m_dwReason = p->dwReason;
    m_dwCountryCode = p->dwCountryCode;
    m_dwTrunk = p->dwTrunk;
    m_dwCallerIDFlags = p->dwCallerIDFlags;
    m_dwCalledIDFlags = p->dwCalledIDFlags;
    m_dwConnectedIDFlags = p->dwConnectedIDFlags;
    m_dwRedirectionIDFlags = p->dwRedirectionIDFlags;
    m_dwRedirectingIDFlags = p->dwRedirectingIDFlags;
    // A string, once known, is never cleared.
    struct {
        CString (*pfn)(const CCallInfo*);
        CString* pstr;
    } strings[] = {
        {GetCallerID, &m_strCallerID},
        {GetCallerIDName, &m_strCallerIDName},
        {GetCalledID, &m_strCalledID},
        {GetCalledIDName, &m_strCalledIDName},
        {GetConnectedID, &m_strConnectedID},
        {GetConnectedIDName, &m_strConnectedIDName},
        {GetRedirectionID, &m_strRedirectionID},
        {GetRedirectionIDName, &m_strRedirectionIDName},
        {GetRedirectingID, &m_strRedirectingID},
        {GetRedirectingIDName, &m_strRedirectingIDName},
        {GetAppName, &m_strAppName},
        {GetDisplayableAddress, &m_strDisplayableAddress},
        {GetCalledParty, &m_strCalledParty},
        {GetComment, &m_strComment},
        {GetDisplay, &m_strDisplay},
        {GetUserUserInfo, &m_strUserUserInfo},
    };
    for (auto& s : strings) {
        CString str = s.pfn(pInfo);
        // For example, a caller ID received while ringing survives a later update that comes
        // without one.
        if (!str.IsEmpty()) *s.pstr = str;
    }
    delete pInfo;
    DebugTrace("AppName=%s, CallerID=%s, CallerIDName=%s, CalledID=%s, CalledIDName=%s", (const char*)m_strAppName,
               (const char*)m_strCallerID, (const char*)m_strCallerIDName, (const char*)m_strCalledID,
               (const char*)m_strCalledIDName);
    CDialLine* pLine = GetLine();
    // Keeps the ID usable as an index into the line's addresses: on a line with 2 addresses, ID 1
    // stays and ID 5 becomes 0.
    if (pLine && m_dwAddressID >= static_cast<DWORD>(pLine->GetAddressCount())) m_dwAddressID = 0;
}

void CDialCall::OnCallInfo(DWORD) {
    DebugTrace("CDialCall::OnCallInfo");
    // Must be noted before UpdateInfo fills the string, since the test below looks for its first
    // arrival.
    BOOL fWasEmpty = m_strCallerID.IsEmpty();
    UpdateInfo();
    // Caller ID often arrives after the call was first shown, so the display text is rebuilt once,
    // when the number becomes known. Outbound calls keep the text of the dialed number.
    if (!(m_dwOrigin & LINECALLORIGIN_OUTBOUND) && fWasEmpty && !m_strCallerID.IsEmpty()) {
        m_strDisplay = CallerDisplay(m_strCallerID, m_strCallerIDName);
        if (IDialObserver* pObs = Observer()) pObs->OnCallInfoChanged(this);
    }
}

// Tells a handoff and the end of a connected call apart from ordinary changes, then refreshes the
// cached state. Both tests need the previous state in m_dwCallState, so UpdateStatus has to come
// after them.
void CDialCall::OnCallState(DWORD dwCallState, DWORD dwStateDetail, DWORD dwPrivilege) {
    DebugTrace("CDialCall::OnCallState");
    CDialTapiApp* pApp = DialTapi();
    // A call that was already connected and is reported as connected again, now with owner
    // privilege, has been handed to us by another program.
    if ((m_dwCallState & LINECALLSTATE_CONNECTED) && dwCallState == LINECALLSTATE_CONNECTED &&
        dwPrivilege == LINECALLPRIVILEGE_OWNER) {
        if (pApp) pApp->AcceptHandoff(this);
    } else if ((m_dwCallState & LINECALLSTATE_CONNECTED) && dwCallState == LINECALLSTATE_IDLE) {
        if (pApp) pApp->OnCallIdle(this);
    }
    UpdateStatus();
    CCall::OnCallState(dwCallState, dwStateDetail, dwPrivilege);
}

// Takes ownership, answers if necessary and, on success, marks the call as our own and turns on
// the speaker.
BOOL CDialCall::DoAnswer() {
    DebugTrace("CDialCall::DoAnswer");
    // TAPI lets only an owner answer a call, so this has to come first.
    SetCallPrivilege(LINECALLPRIVILEGE_OWNER);
    BOOL fAnswered;
    // A call that was handed over is already connected; there is nothing to answer, only to take
    // charge of.
    if (m_dwCallState & LINECALLSTATE_CONNECTED) {
        fAnswered = TRUE;
    } else {
        CDialWait wait;
        fAnswered = Answer(NULL) == 0;
    }
    if (fAnswered) {
        m_fOwn = TRUE;
        if (CDialLine* pLine = GetLine()) pLine->SetSpeaker(TRUE);
    }
    return fAnswered;
}

void CDialCall::DoDrop() {
    DebugTrace("CDialCall::DoDrop");
    // The speaker goes first, so the phone is on hook and the mixer restored before the request to
    // drop the call is made.
    if (CDialLine* pLine = GetLine()) pLine->SetSpeaker(FALSE);
    CDialWait wait;
    Drop(NULL);
}

// Collects digits before the connection and sends them directly during it. With "12" entered while
// ringing and "3" afterwards, "12" goes out on connecting and "3" at once, and m_strDigits ends as
// "123".
void CDialCall::SendDigits(const char* szDigits) {
    if (szDigits == NULL || *szDigits == '\0') return;
    m_strDigits += szDigits;
    if (IDialObserver* pObs = Observer()) pObs->OnCallInfoChanged(this);
    // Only the new digits are sent, because the earlier ones in m_strDigits went out when the call
    // connected.
    if (m_dwCallState == LINECALLSTATE_CONNECTED) GenerateDigits(LINEDIGITMODE_DTMF, szDigits, 0);
}

// ---------------------------------------------------------------------------
// CDialPhone

IMPLEMENT_DYNCREATE(CDialPhone, CPhone)

CDialPhone::CDialPhone() : m_pLine(NULL), m_dwSpeakerMode(PHONEHOOKSWITCHMODE_ONHOOK) {}

// Opens the phone and, the first time, finds the line it belongs to. The result is that of the
// open alone: a phone without a matching line is still open, but is not attached.
LONG CDialPhone::Open(DWORD dwPrivilege) {
    LONG l = CPhone::Open(dwPrivilege);
    // A phone that has its line stops here. SetSpeaker reopens the phone in the middle of its
    // work, and attaching again would reset the saved mute state.
    if (!TAPI_SUCCEEDED(l) || m_pLine != NULL) return l;
    // Asks the phone for the ID of the line device that is part of the same equipment.
    CVarString* pID = GetID("tapi/line");
    DWORD dwLine = TakeDeviceIdDWORD(pID, "tapi/line");
    if (dwLine == 0xFFFFFFFF) return l;
    if (CDialTapiApp* pApp = DialTapi())
        if (CDialLine* pLine = pApp->FindLineByDeviceID(dwLine)) pLine->AttachPhone(this);
    return l;
}

// Follows the hook switches of handset and speaker. Without an attached line only the base class
// handles the event.
void CDialPhone::OnState(DWORD dwPhoneState, DWORD dwParam2) {
    DebugTrace("CPhone::OnState( dwPhoneState = %s )", (const char*)PhoneStateNames(dwPhoneState));
    CPhone::OnState(dwPhoneState, dwParam2);
    if (m_pLine == NULL) return;
    CDialTapiApp* pApp = DialTapi();
    // For a hook switch event dwParam2 is the new mode, and micspeaker on the handset means it was
    // picked up. The speaker is then turned off so the call moves to the handset.
    if ((dwPhoneState & PHONESTATE_HANDSETHOOKSWITCH) && dwParam2 == PHONEHOOKSWITCHMODE_MICSPEAKER) {
        if (pApp) pApp->SetSpeakerOff(m_pLine);
    }
    // This stored mode is what CDialLine::IsMuted relies on, so it has to be set before the
    // observer is notified below.
    if (dwPhoneState & PHONESTATE_SPEAKERHOOKSWITCH) m_dwSpeakerMode = dwParam2;
    if (dwPhoneState & (PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_SPEAKERVOLUME)) {
        if (IDialObserver* pObs = Observer()) pObs->OnSelectionChanged();
    }
}
