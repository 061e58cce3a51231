// The attendant's lines, phones and calls: per-line state for the service
// thread, and the TAPI notices passed on to the script that owns the line.
#include "DynamicLine.h"

#include "OrbAttnMain.h"
#include "Script.h"

#include "../Util/DebugTrace.h"

#include <cstring>

// Passes TAPI's line, phone and call events to the script that holds the line, and keeps the keys,
// last state and last media mode of a call. Two locks are in play: a call's m_cs guards its own
// data, and the application's line-scripts lock guards the script pointers and the pairing of
// phone and line. Where both are held here, m_cs is taken first. A handler stores the new value
// before it tells the script, because the script gets the call object and not the value. The base
// class handler, where it is called for a call event, runs after both locks are released.
IMPLEMENT_DYNCREATE(CDynamicLine, CLine)
IMPLEMENT_DYNCREATE(CDynamicPhone, CPhone)
IMPLEMENT_DYNCREATE(CDynamicCall, CCall)

namespace {

struct SBitName {
    DWORD dw;
    const char* sz;
};

// The # operator takes the argument unexpanded, so the text is the constant's name while the first
// member is its value. One spelling gives both, and they can't drift apart.
#define BIT_NAME(x) {x, #x}

// PhoneStateNames tests these as bits and lists the names in table order, whereas the tables below
// are searched for one equal value.
const SBitName kPhoneStates[] = {
    BIT_NAME(PHONESTATE_OTHER),          BIT_NAME(PHONESTATE_CONNECTED),       BIT_NAME(PHONESTATE_DISCONNECTED),
    BIT_NAME(PHONESTATE_OWNER),          BIT_NAME(PHONESTATE_MONITORS),        BIT_NAME(PHONESTATE_DISPLAY),
    BIT_NAME(PHONESTATE_LAMP),           BIT_NAME(PHONESTATE_RINGMODE),        BIT_NAME(PHONESTATE_RINGVOLUME),
    BIT_NAME(PHONESTATE_HANDSETHOOKSWITCH), BIT_NAME(PHONESTATE_HANDSETVOLUME), BIT_NAME(PHONESTATE_HANDSETGAIN),
    BIT_NAME(PHONESTATE_SPEAKERHOOKSWITCH), BIT_NAME(PHONESTATE_SPEAKERVOLUME), BIT_NAME(PHONESTATE_SPEAKERGAIN),
    BIT_NAME(PHONESTATE_HEADSETHOOKSWITCH), BIT_NAME(PHONESTATE_HEADSETVOLUME), BIT_NAME(PHONESTATE_HEADSETGAIN),
    BIT_NAME(PHONESTATE_SUSPEND),        BIT_NAME(PHONESTATE_RESUME),          BIT_NAME(PHONESTATE_DEVSPECIFIC),
    BIT_NAME(PHONESTATE_REINIT),         BIT_NAME(PHONESTATE_CAPSCHANGE),      BIT_NAME(PHONESTATE_REMOVED),
};

const SBitName kCallStates[] = {
    BIT_NAME(LINECALLSTATE_IDLE),          BIT_NAME(LINECALLSTATE_OFFERING),
    BIT_NAME(LINECALLSTATE_ACCEPTED),      BIT_NAME(LINECALLSTATE_DIALTONE),
    BIT_NAME(LINECALLSTATE_DIALING),       BIT_NAME(LINECALLSTATE_RINGBACK),
    BIT_NAME(LINECALLSTATE_BUSY),          BIT_NAME(LINECALLSTATE_SPECIALINFO),
    BIT_NAME(LINECALLSTATE_CONNECTED),     BIT_NAME(LINECALLSTATE_PROCEEDING),
    BIT_NAME(LINECALLSTATE_ONHOLD),        BIT_NAME(LINECALLSTATE_CONFERENCED),
    BIT_NAME(LINECALLSTATE_ONHOLDPENDCONF), BIT_NAME(LINECALLSTATE_ONHOLDPENDTRANSFER),
    BIT_NAME(LINECALLSTATE_DISCONNECTED),
};

const SBitName kCallInfoStates[] = {
    BIT_NAME(LINECALLINFOSTATE_OTHER),         BIT_NAME(LINECALLINFOSTATE_DEVSPECIFIC),
    BIT_NAME(LINECALLINFOSTATE_BEARERMODE),    BIT_NAME(LINECALLINFOSTATE_RATE),
    BIT_NAME(LINECALLINFOSTATE_MEDIAMODE),     BIT_NAME(LINECALLINFOSTATE_APPSPECIFIC),
    BIT_NAME(LINECALLINFOSTATE_CALLID),        BIT_NAME(LINECALLINFOSTATE_RELATEDCALLID),
    BIT_NAME(LINECALLINFOSTATE_ORIGIN),        BIT_NAME(LINECALLINFOSTATE_REASON),
    BIT_NAME(LINECALLINFOSTATE_COMPLETIONID),  BIT_NAME(LINECALLINFOSTATE_NUMOWNERINCR),
    BIT_NAME(LINECALLINFOSTATE_NUMOWNERDECR),  BIT_NAME(LINECALLINFOSTATE_NUMMONITORS),
    BIT_NAME(LINECALLINFOSTATE_TRUNK),         BIT_NAME(LINECALLINFOSTATE_CALLERID),
    BIT_NAME(LINECALLINFOSTATE_CALLEDID),      BIT_NAME(LINECALLINFOSTATE_CONNECTEDID),
    BIT_NAME(LINECALLINFOSTATE_REDIRECTIONID), BIT_NAME(LINECALLINFOSTATE_REDIRECTINGID),
    BIT_NAME(LINECALLINFOSTATE_DISPLAY),       BIT_NAME(LINECALLINFOSTATE_USERUSERINFO),
    BIT_NAME(LINECALLINFOSTATE_HIGHLEVELCOMP), BIT_NAME(LINECALLINFOSTATE_LOWLEVELCOMP),
    BIT_NAME(LINECALLINFOSTATE_CHARGINGINFO),  BIT_NAME(LINECALLINFOSTATE_TERMINAL),
    BIT_NAME(LINECALLINFOSTATE_DIALPARAMS),    BIT_NAME(LINECALLINFOSTATE_MONITORMODES),
};

const SBitName kMediaModes[] = {
    BIT_NAME(LINEMEDIAMODE_INTERACTIVEVOICE), BIT_NAME(LINEMEDIAMODE_AUTOMATEDVOICE),
    BIT_NAME(LINEMEDIAMODE_DATAMODEM),        BIT_NAME(LINEMEDIAMODE_G3FAX),
    BIT_NAME(LINEMEDIAMODE_TDD),              BIT_NAME(LINEMEDIAMODE_G4FAX),
    BIT_NAME(LINEMEDIAMODE_DIGITALDATA),      BIT_NAME(LINEMEDIAMODE_TELETEX),
    BIT_NAME(LINEMEDIAMODE_VIDEOTEX),         BIT_NAME(LINEMEDIAMODE_TELEX),
    BIT_NAME(LINEMEDIAMODE_MIXED),            BIT_NAME(LINEMEDIAMODE_ADSI),
    BIT_NAME(LINEMEDIAMODE_VOICEVIEW),
};

#undef BIT_NAME

// The array is taken by reference so that N is deduced and no table needs a separate count. The
// match is exact: a value with two bits set, such as LINEMEDIAMODE_DATAMODEM |
// LINEMEDIAMODE_G3FAX, gives szUnknown.
template <size_t N>
const char* NameOf(const SBitName (&table)[N], DWORD dw, const char* szUnknown) {
    for (const SBitName& e : table)
        if (e.dw == dw) return e.sz;
    return szUnknown;
}

// Inbound scripts wake only on these states; outbound ones on every change.
constexpr DWORD kInboundCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_BUSY | LINECALLSTATE_CONNECTED |
                                     LINECALLSTATE_ONHOLD | LINECALLSTATE_ONHOLDPENDCONF |
                                     LINECALLSTATE_ONHOLDPENDTRANSFER | LINECALLSTATE_DISCONNECTED;

const char kMarker[] = "################################################################";

CString PhoneStateNames(DWORD dwPhoneState) {
    CString str;
    for (const SBitName& e : kPhoneStates) {
        // One notice may carry several bits. Display and lamp together give "PHONESTATE_DISPLAY |
        // PHONESTATE_LAMP"; a bit without a table entry adds nothing.
        if (dwPhoneState & e.dw) {
            str += e.sz;
            str += " | ";
        }
    }
    // This return also covers zero and values with no known bit, and so keeps the cut below from
    // running on an empty text.
    if (str.IsEmpty()) return "[ unknown ]";
    // Each name was followed by the three characters " | ", so the last three are cut off.
    return str.Left(str.GetLength() - 3);
}

const char* CallStateName(DWORD dwCallState) { return NameOf(kCallStates, dwCallState, "LINECALLSTATE_UNKNOWN"); }

const char* CallInfoStateName(DWORD dwInfoState) {
    return NameOf(kCallInfoStates, dwInfoState, "LINECALLINFOSTATE_unknown");
}

const char* MediaModeName(DWORD dwMediaMode) { return NameOf(kMediaModes, dwMediaMode, "LINEMEDIAMODE_UNKNOWN"); }

}  // namespace

// ---------------------------------------------------------------------------
// CDynamicLine

CDynamicLine::CDynamicLine() {}

BOOL CDynamicLine::MakeLineId() {
    CLineCaps* pCaps = GetDevCaps();
    // On failure the id and the media modes keep their former values.
    if (pCaps == NULL) return FALSE;
    CString strId;
    // Eight upper-case hex digits with leading zeros: 42 becomes "0000002A". The text is made in a
    // local variable, so the lock is needed just for the assignment.
    strId.Format("%08X", unsigned(pCaps->Get()->dwPermanentLineID));
    // Only the bits 0x08, 0x10 and 0x20 are kept: capabilities of 0x14 leave 0x10.
    m_dwMediaModes = pCaps->Get()->dwMediaModes & 0x38;
    // The capabilities object belongs to this method once it is returned, and both values have
    // been copied out by now.
    delete pCaps;
    // The link server's threads look lines up by their id.
    COrbAttnMain* pApp = COrbAttnMain::Get();
    CSingleLock lock(pApp ? &pApp->LineScriptsLock() : NULL, pApp != NULL);
    m_strLineId = strId;
    return TRUE;
}

void CDynamicLine::OnLineDevState(DWORD dwDeviceState, DWORD dwParam2, DWORD dwParam3) {
    // Ringing is handled here and does not go on to CLine; every other device state does.
    if (dwDeviceState != LINEDEVSTATE_RINGING) {
        CLine::OnLineDevState(dwDeviceState, dwParam2, dwParam3);
        return;
    }
    DebugTrace("CDynamicLine::OnLineDevState()\t%i rings", int(dwParam3));
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pApp == NULL) return;
    CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
    // The lock is held through the call because the script clears this pointer under the same lock
    // when it ends. A ring that comes while no inbound script exists is dropped.
    if (m_pScriptIn) m_pScriptIn->OnRing(int(dwParam3));
}

void CDynamicLine::OnClose() {
    CLine::OnClose();
    // Marks the line just as a change of its properties would, so that the next tick looks at it
    // again after the close.
    m_fRefresh = TRUE;
}

// ---------------------------------------------------------------------------
// CDynamicPhone

CDynamicPhone::CDynamicPhone() {}

// Tells the line's inbound script when the paired phone is lifted or hung up. Hook-switch changes
// end here, while other states, or any state without an application, go to CPhone.
void CDynamicPhone::OnState(DWORD dwPhoneState, DWORD dwParam2) {
    DebugTrace("CPhone::OnState( dwPhoneState = %s )", (const char*)PhoneStateNames(dwPhoneState));
    const DWORD kHookSwitches = PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_HEADSETHOOKSWITCH;
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pApp == NULL || !(dwPhoneState & kHookSwitches)) {
        CPhone::OnState(dwPhoneState, dwParam2);
        return;
    }
    {
        // The pairing and the line's script, as the service thread and the
        // script leave them.
        CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
        // This first look spares the device query when no script would hear the answer.
        if (m_pLine == NULL || m_pLine->m_pScriptIn == NULL) return;
    }
    // The query runs with no lock held, so a slow device does not keep other threads from the line
    // scripts. If it fails, the notice is dropped.
    DWORD dwOffHook = 0;
    if (GetHookSwitch(&dwOffHook) != 0) return;
    CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
    // Both pointers are tested again because the lock was free during the query: the script may
    // have ended or the pairing changed. Any non-zero hook value counts as off hook.
    if (m_pLine && m_pLine->m_pScriptIn) m_pLine->m_pScriptIn->OnHookSwitch(dwOffHook != 0);
}

// ---------------------------------------------------------------------------
// CDynamicCall

CDynamicCall::CDynamicCall() {}

CDynamicLine* CDynamicCall::GetDynamicLine() const {
    // The class is checked before the cast. Handlers take NULL to mean that there is no script to
    // tell.
    if (m_pLine == NULL || !m_pLine->IsKindOf(RUNTIME_CLASS(CDynamicLine))) return NULL;
    return static_cast<CDynamicLine*>(m_pLine);
}

void CDynamicCall::SetDigitsOfInterest(const char* szKeys) {
    CSingleLock lock(&m_cs, TRUE);
    m_strDigitsOfInterest = szKeys ? szKeys : "";
    // An empty filter accepts every key, so the buffer stays as it is.
    if (m_strDigitsOfInterest.IsEmpty()) return;
    CString strKept;
    // Keys already buffered are filtered too, in their order: with "12#" of interest, "1532"
    // becomes "12".
    for (int i = 0; i < m_strDigits.GetLength(); ++i)
        if (m_strDigitsOfInterest.Find(m_strDigits[i]) >= 0) strKept += m_strDigits[i];
    m_strDigits = strKept;
}

// Takes the oldest key first. With fRemove FALSE the key stays for the next call; when the buffer
// is empty, chKey is left untouched.
BOOL CDynamicCall::GetDigit(char& chKey, BOOL fRemove) {
    CSingleLock lock(&m_cs, TRUE);
    if (m_strDigits.IsEmpty()) return FALSE;
    chKey = m_strDigits[0];
    if (fRemove) m_strDigits = m_strDigits.Mid(1);
    return TRUE;
}

BOOL CDynamicCall::ClearDigits() {
    CSingleLock lock(&m_cs, TRUE);
    // The answer tells whether there were keys to throw away. It is taken under the same lock as
    // the clearing, so no key can slip in between.
    BOOL fHeld = !m_strDigits.IsEmpty();
    m_strDigits.Empty();
    return fHeld;
}

DWORD CDynamicCall::GetCallState() {
    // A critical section lets its owner enter again, so a script called from OnCallState on the
    // same thread can read the state here without blocking itself.
    CSingleLock lock(&m_cs, TRUE);
    return m_dwLastCallState;
}

DWORD CDynamicCall::GetLastMediaMode() {
    CSingleLock lock(&m_cs, TRUE);
    return m_dwLastMediaMode;
}

void CDynamicCall::SetDigitsSecret(BOOL fSecret) {
    // OnMonitorDigits holds the same lock for a whole key, so the switch takes effect between two
    // keys and not in the middle of one.
    CSingleLock lock(&m_cs, TRUE);
    m_fSecret = fSecret;
}

void CDynamicCall::OnCallInfo(DWORD dwInfoState) {
    DebugTrace("CDynamicCall::OnCallInfo( DWORD dwNewInfo = %s )", CallInfoStateName(dwInfoState));
    CDynamicLine* pLine = GetDynamicLine();
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pLine && pApp) {
        CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
        // Both scripts are told if both exist, unlike in OnCallState, where an outbound script
        // hides the inbound one.
        if (pLine->m_pScriptIn) pLine->m_pScriptIn->OnCallInfo(this, dwInfoState);
        if (pLine->m_pScriptOut) pLine->m_pScriptOut->OnCallInfo(this, dwInfoState);
    }
    CCall::OnCallInfo(dwInfoState);
}

void CDynamicCall::OnCallState(DWORD dwCallState, DWORD dwStateDetail, DWORD dwPrivilege) {
    CDynamicLine* pLine = GetDynamicLine();
    COrbAttnMain* pApp = COrbAttnMain::Get();
    const char* szLineId = pLine ? (const char*)pLine->GetLineId() : "";
    {
        CSingleLock lockCall(&m_cs, TRUE);
        // A first CONNECTED finds another last state and takes the normal path below. A second one
        // in a row, with owner privilege, is the handoff.
        if (m_dwLastCallState == LINECALLSTATE_CONNECTED && dwCallState == LINECALLSTATE_CONNECTED &&
            dwPrivilege == LINECALLPRIVILEGE_OWNER) {
            // Another program handed a connected call over to us.
            DebugTrace("###<Handoff offer>%s", kMarker);
            DebugTrace("CDynamicCall::OnCallState\tAttn at %s", szLineId);
            m_dwLastCallState = dwCallState;
            // The last argument tells the two starts apart: 1 for a handoff, 0 for an offered
            // call. The return that follows also skips CCall::OnCallState.
            if (pApp && pLine) pApp->StartScriptIn(pLine, this, 1);
            return;
        }
        // Must be set before any script is told, since OnCallState(this) passes no state and
        // GetCallState has to give the new one.
        m_dwLastCallState = dwCallState;
        DebugTrace("CDynamicCall::OnCallState( %s )", CallStateName(dwCallState));
        if (dwCallState & LINECALLSTATE_OFFERING) {
            DebugTrace("###<call offer>%s", kMarker);
            DebugTrace("CDynamicCall::OnCallState\tAttn at %s", szLineId);
            if (pApp && pLine) pApp->StartScriptIn(pLine, this, 0);
        } else if (pApp && pLine) {
            CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
            // The outbound script gets every state but an offer or a handoff, and while it exists
            // the inbound one hears nothing. Alone, the inbound script is filtered by the mask:
            // CONNECTED reaches it, PROCEEDING does not.
            if (pLine->m_pScriptOut)
                pLine->m_pScriptOut->OnCallState(this);
            else if (pLine->m_pScriptIn && (dwCallState & kInboundCallStates))
                pLine->m_pScriptIn->OnCallState(this);
        }
    }
    CCall::OnCallState(dwCallState, dwStateDetail, dwPrivilege);
}

void CDynamicCall::OnMonitorDigits(DWORD dwDigit, DWORD dwDigitMode) {
    {
        CSingleLock lockCall(&m_cs, TRUE);
        // The key is in the low byte; a zero byte is no key and is not buffered.
        const char chKey = char(dwDigit & 0xFF);
        if (chKey != 0 && (m_strDigitsOfInterest.IsEmpty() || m_strDigitsOfInterest.Find(chKey) >= 0)) {
            if (!m_fSecret)
                DebugTrace("CDynamicCall::OnMonitorDigits()\t%c found in[ %s ]", chKey,
                           (const char*)m_strDigitsOfInterest);
            // The key goes into the buffer before OnDigit, which gets the call alone and leaves
            // the script to fetch the key with GetDigit.
            m_strDigits += chKey;
            CDynamicLine* pLine = GetDynamicLine();
            COrbAttnMain* pApp = COrbAttnMain::Get();
            if (pLine && pApp) {
                CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
                if (pLine->m_pScriptIn) pLine->m_pScriptIn->OnDigit(this);
                if (pLine->m_pScriptOut) pLine->m_pScriptOut->OnDigit(this);
            }
        }
    }
    // The base class sees every digit, also those the filter kept out of the buffer.
    CCall::OnMonitorDigits(dwDigit, dwDigitMode);
}

void CDynamicCall::OnMonitorMedia(DWORD dwMediaMode) {
    {
        // The inner block ends the hold on m_cs before the line-scripts lock is taken below.
        CSingleLock lockCall(&m_cs, TRUE);
        m_dwLastMediaMode = dwMediaMode;
    }
    DebugTrace("CDynamicCall::OnMonitorMedia( dwNewMode = %s )", MediaModeName(dwMediaMode));
    CDynamicLine* pLine = GetDynamicLine();
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pLine && pApp) {
        CSingleLock lock(&pApp->LineScriptsLock(), TRUE);
        if (pLine->m_pScriptIn) pLine->m_pScriptIn->OnMediaMode(this);
        if (pLine->m_pScriptOut) pLine->m_pScriptOut->OnMediaMode(this);
    }
    CCall::OnMonitorMedia(dwMediaMode);
}
