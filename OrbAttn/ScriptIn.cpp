// The inbound call script: its waiting and sound primitives, the receivers
// that wake it, the thread's body and the states that answer a call, choose
// a mailbox, take a message, transfer the call or let the owner in.
#include "Script.h"

#include "../OrbLink/Host.h"
#include "../OrbLink/LinkTypes.h"
#include "../OrbLink/Password.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"
#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "ScriptVoiceSpool.h"

#include <ntx_process_ext.h>
#include <tapi.h>

#include <cstring>

// Runs one incoming call on its own thread: RunStates calls one state method after another, and
// each returns the next state or an empty one to end. Receivers called from TAPI, RPC and wave
// threads store what they bring and set an event in m_hEvents, and the script's thread sleeps on
// those events in Wait. Play, Record and GatherKeys return ordinary results and throw the rest as
// an int, so a hang-up or a fax unwinds from any prompt to the loop. Setup has to come before the
// thread starts. EndCall lets go of line and call first, then submits the recording.
IMPLEMENT_DYNCREATE(CScript, CWinThread)
IMPLEMENT_DYNCREATE(CScriptIn, CScript)

namespace {

const char kRow[] = "------------------------------------------------------------";
// The keys listened for while a prompt plays or keys are gathered; Record narrows the set to # and
// *, so after a recording the full set has to be asked for again.
const char kAllKeys[] = "0123456789*#";
// The bound of a message recording when the host sets none, and the longest
// one accepted (an hour keeps the millisecond count far from overflowing).
const LONG kDefaultMessageSeconds = 120;
const LONG kMaxMessageSeconds = 3600;

// Compares whole values although the states are bit flags, so zero or a combination of bits gives
// the UNKNOWN name.
const char* CallStateName(DWORD dwState) {
    switch (dwState) {
        case LINECALLSTATE_IDLE: return "LINECALLSTATE_IDLE";
        case LINECALLSTATE_OFFERING: return "LINECALLSTATE_OFFERING";
        case LINECALLSTATE_ACCEPTED: return "LINECALLSTATE_ACCEPTED";
        case LINECALLSTATE_DIALTONE: return "LINECALLSTATE_DIALTONE";
        case LINECALLSTATE_DIALING: return "LINECALLSTATE_DIALING";
        case LINECALLSTATE_RINGBACK: return "LINECALLSTATE_RINGBACK";
        case LINECALLSTATE_BUSY: return "LINECALLSTATE_BUSY";
        case LINECALLSTATE_SPECIALINFO: return "LINECALLSTATE_SPECIALINFO";
        case LINECALLSTATE_CONNECTED: return "LINECALLSTATE_CONNECTED";
        case LINECALLSTATE_PROCEEDING: return "LINECALLSTATE_PROCEEDING";
        case LINECALLSTATE_ONHOLD: return "LINECALLSTATE_ONHOLD";
        case LINECALLSTATE_CONFERENCED: return "LINECALLSTATE_CONFERENCED";
        case LINECALLSTATE_ONHOLDPENDCONF: return "LINECALLSTATE_ONHOLDPENDCONF";
        case LINECALLSTATE_ONHOLDPENDTRANSFER: return "LINECALLSTATE_ONHOLDPENDTRANSFER";
        case LINECALLSTATE_DISCONNECTED: return "LINECALLSTATE_DISCONNECTED";
        default: return "LINECALLSTATE_UNKNOWN";
    }
}

// The table is indexed by the wait's result, so its order has to follow the numbering of the ee
// events; a new event needs a name here and a larger bound than 8.
const char* WaitResultName(int n) {
    static const char* const names[] = {"USER", "CALL_STATE", "HOOK_SWITCH", "FAX", "DIGIT", "MEDIA_MODE", "RING", "WAVE"};
    if (n >= 0 && n < 8) return names[n];
    return n == CScript::eeTimeout ? "TIMEOUT" : "ERROR";
}

// Either bit is enough: a disconnected call is not idle yet, but nobody can talk on it any more.
BOOL CallEnded(DWORD dwState) { return (dwState & (LINECALLSTATE_IDLE | LINECALLSTATE_DISCONNECTED)) != 0; }

// The reply of a screening user and its text reach the script under the
// application's line-scripts lock; a script driven without an application
// (tests) uses one of its own.
CCriticalSection& RepliesLock() {
    if (COrbAttnMain* pApp = COrbAttnMain::Get()) return pApp->LineScriptsLock();
    static CCriticalSection s_cs;
    return s_cs;
}

}  // namespace

// ---------------------------------------------------------------------------
// CScript

CScript::CScript() = default;

// Covers the events that RunStates handles by name, plus eeCritical; a thrown ring, for instance,
// is traced as an unknown signal.
const char* CScript::EventLogName(int nEvent) {
    switch (nEvent) {
        case eeCallState: return "call state";
        case eeHookSwitch: return "hook switch";
        case eeFax: return "fax";
        case eeMediaMode: return "media mode";
        case eeNoHost: return "no host";
        case eeCritical: return "critical error";
        default: return "unknown signal";
    }
}

// ---------------------------------------------------------------------------
// Construction and hand-over

CScriptIn::CScriptIn() {
    DebugTrace("ScriptIn::ScriptIn()*****");
    m_sound.m_pScript = this;
    m_pCurList = &m_saAllVoice;
    // The events are unnamed, auto-reset and start unset: the wait that sees one also consumes it,
    // so whoever needs the fact later must read the call or a member, not the event.
    for (HANDLE& h : m_hEvents) h = ::CreateEvent(NULL, FALSE, FALSE, NULL);
}

CScriptIn::~CScriptIn() {
    // The sound stops before its back pointer is cleared and the events are closed, because its
    // finish is reported from another thread by setting one of those events.
    m_sound.Stop();
    m_sound.m_pScript = NULL;
    for (HANDLE& h : m_hEvents) {
        if (h) ::CloseHandle(h);
        h = NULL;
    }
}

// EndCall releases pCall once, so the caller hands over a reference with it; the line and the
// phone are only pointed at and must outlive the script's use of them. A start value of 1 goes
// straight to receiving a fax, and a wave device of (DWORD)-1 means there is none.
void CScriptIn::Setup(int nStartValue, CDynamicCall* pCall, CDynamicLine* pLine, CDynamicPhone* pPhone,
                      WORD wWaveFormat, DWORD dwWaveIn, DWORD dwWaveOut) {
    m_nStartValue = nStartValue;
    m_pCall = pCall;
    m_pLine = pLine;
    m_pPhone = pPhone;
    m_wWaveFormat = wWaveFormat;
    m_dwWaveIn = dwWaveIn;
    m_dwWaveOut = dwWaveOut;
    if (COrbAttnMain* pApp = COrbAttnMain::Get()) m_dwSystemType = pApp->GetSystemTypeValue();
}

int CScriptIn::ExitInstance() { return 0; }

// Throws when there is no application object instead of returning null; inside a state this takes
// RunStates to the no-host prompt.
CHost* CScriptIn::HostLink() {
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (!pApp) throw (int)eeNoHost;
    return pApp->Host();
}

CString CScriptIn::AttnName() {
    COrbAttnMain* pApp = COrbAttnMain::Get();
    return pApp ? pApp->GetAttnName() : CString();
}

CString CScriptIn::LineId() const { return m_pLine ? m_pLine->GetLineId() : CString(); }

BOOL CScriptIn::LineHasCap(DWORD dwBit) const { return m_pLine && m_pLine->HasCap(dwBit); }

// The reply is not consumed by reading it: it stays until SetUser, SetUserReplyValue or a newer
// reply replaces it, so several states can test the same transfer request.
DWORD CScriptIn::GetUserReply() {
    CSingleLock lock(&RepliesLock(), TRUE);
    return m_dwUserReply;
}

// The copy is made while the lock is held, so the caller can play it at leisure while OnUserReply
// replaces the original from another thread.
CString CScriptIn::GetGreetingName() {
    CSingleLock lock(&RepliesLock(), TRUE);
    return m_strGreeting;
}

void CScriptIn::SetUserReplyValue(DWORD dwReply) {
    CSingleLock lock(&RepliesLock(), TRUE);
    m_dwUserReply = dwReply;
}

// ---------------------------------------------------------------------------
// Waiting and sound

int CScriptIn::Wait(DWORD dwMs) {
    // Returns the index of the event that fired, eeTimeout or eeCritical. A key still in the
    // buffer counts as a digit event even if its signal was consumed long ago; it is only looked
    // at here and left for the caller to take.
    char chKey = 0;
    // A key that arrived before the reset would be lost with its signal, so
    // the buffer is looked at again once the event is reset.
    if (m_pCall && m_pCall->GetDigit(chKey, FALSE)) {
        DebugTrace("CScriptIn::Wait() \t returns DIGIT without waiting");
        return eeDigit;
    }
    ::ResetEvent(m_hEvents[eeDigit]);
    if (m_pCall && m_pCall->GetDigit(chKey, FALSE)) {
        DebugTrace("CScriptIn::Wait() \t returns DIGIT without waiting");
        return eeDigit;
    }
    // Taken once, outside the loop, so that a skipped CONNECTED report does not start the timeout
    // afresh.
    const ULONGLONG ullStart = ::GetTickCount64();
    for (;;) {
        DWORD dwLeft = dwMs;
        if (dwMs != INFINITE) {
            const ULONGLONG ullGone = ::GetTickCount64() - ullStart;
            // With 10000 ms asked for and 3000 gone, 7000 are left; with 10016 gone the comparison
            // gives 0, where a plain unsigned subtraction would wrap to a huge wait.
            dwLeft = ullGone >= dwMs ? 0 : (DWORD)(dwMs - ullGone);
        }
        // If several events are set, the lowest index is returned and only that one is reset; the
        // others stay set for the next wait.
        const DWORD dw = ::WaitForMultipleObjects(eeCount, m_hEvents, FALSE, dwLeft);
        int nResult;
        if (dw < WAIT_OBJECT_0 + eeCount) {
            nResult = (int)(dw - WAIT_OBJECT_0);
        } else {
            // A failed wait is handed back as a timeout, so callers follow their timeout path; any
            // other unexpected result becomes eeCritical, which Play and Record throw.
            nResult = (dw == WAIT_TIMEOUT || dw == WAIT_FAILED) ? eeTimeout : eeCritical;
            const DWORD dwError = ::GetLastError();
            if (dw != WAIT_TIMEOUT && dwError != 0) ReportError("OrbAttn", __LINE__, "WaitForMultipleObjects", dwError);
        }
        // Once the call is answered, the report of its own CONNECTED state
        // may arrive after the script saw it: that is no change to leave on.
        if (nResult == eeCallState && m_fAnswered && m_pCall &&
            m_pCall->GetCallState() == LINECALLSTATE_CONNECTED)
            continue;
        DebugTrace("CScriptIn::Wait() \t returns %s", WaitResultName(nResult));
        return nResult;
    }
}

// Plays what m_sound already holds. A key that cuts it short stays in the buffer, so a caller can
// type over a prompt and the next gathering still finds the key. Results other than user, digit,
// wave and timeout are thrown and end the calling state.
int CScriptIn::Play(BOOL fUninterruptible) {
    DebugTrace("CScriptIn::Play()");
    ::ResetEvent(m_hEvents[eeWave]);  // nothing of an earlier sound may end this one
    // A sound that cannot start is returned, not thrown, so the script goes on without the prompt.
    if (!m_sound.Play(m_dwWaveOut)) {
        DebugTrace("SCriptIn::Play() returns %x.", (unsigned)eeTimeout);
        return eeTimeout;
    }
    if (m_pCall) m_pCall->SetDigitsOfInterest(kAllKeys);
    int nResult = Wait(INFINITE);
    // Keys are thrown away and the wait resumes while the sound keeps playing. The other events
    // still end it, so even an uninterruptible prompt gives way to a hang-up.
    while (nResult == eeDigit && fUninterruptible) {
        if (m_pCall) m_pCall->ClearDigits();
        ::ResetEvent(m_hEvents[eeDigit]);
        nResult = Wait(INFINITE);
    }
    // Stopping comes before the reset, so that a finish signalled up to then is cleared with it
    // and cannot end the next wait.
    m_sound.Stop();
    ::ResetEvent(m_hEvents[eeWave]);
    DebugTrace("SCriptIn::Play() returns %x.", (unsigned)nResult);
    switch (nResult) {
        case eeUser:
        case eeDigit:
        case eeWave:
        case eeTimeout: return nResult;
        default: throw nResult;
    }
}

// Ends on # or *, on the sound's own finish, after dwMaxMs or on any other event that Wait
// reports. What was recorded is in out even when the method leaves by an exception; only a
// recording that could not start leaves out untouched.
int CScriptIn::Record(DWORD dwMaxMs, DWORD dwSilenceMs, CSound& out) {
    DebugTrace("CScriptIn::Record( uRecordLength = %ld, uSilenceLength = %ld )", (long)dwMaxMs, (long)dwSilenceMs);
    if (m_pCall) {
        m_pCall->SetDigitsOfInterest("#*");
        // Keys typed over the prompts before the recording belong to them:
        // only a key pressed while recording ends it.
        m_pCall->ClearDigits();
    }
    if (!m_sound.Record(m_dwWaveIn, dwSilenceMs, 256)) return eeTimeout;
    const int nResult = Wait(dwMaxMs);
    m_sound.Stop();
    ::ResetEvent(m_hEvents[eeWave]);
    // Only a recording ended by a change of call state has its tail cut; one ended by a key or by
    // the time limit keeps all of it.
    if (nResult == eeCallState && m_dwSystemType == ORB_FOR_SOLVO) {
        DebugTrace("CScriptIn::Record()\t cutting busy tone at the end of record");
        m_sound.CutTail(4000);
    }
    // This has to precede the switch: a caller who hangs up makes the default case throw, and the
    // message must have reached out by then to be submitted after the call.
    out.Take(&m_sound);
    switch (nResult) {
        case eeUser:
        case eeDigit:
        case eeWave:
        case eeTimeout: {
            char chKey = 0;
            // The key that ended the recording is taken out of the buffer, so it cannot cut short
            // the prompt that follows.
            if (m_pCall && m_pCall->GetDigit(chKey, TRUE)) SetCallState(CCallScreen::CSS_USERREPLIED, chKey);
            return nResult;
        }
        default: throw nResult;
    }
}

CString CScriptIn::GatherDigits(int nDigits, const char* szTerminators) {
    return GatherKeys(nDigits, szTerminators, FALSE);
}

CString CScriptIn::GatherSecretDigits(int nDigits, const char* szTerminators) {
    return GatherKeys(nDigits, szTerminators, TRUE);
}

// Collects until nDigits keys are in, a terminator arrives or a wait ends without a key. The
// terminator is part of the result: asked for 6 keys with "#" as terminator, a caller typing 1, 2,
// # yields "12#", and the calling state has to cut it off. A count of zero or less gives an empty
// string.
CString CScriptIn::GatherKeys(int nDigits, const char* szTerminators, BOOL fSecret) {
    DebugTrace("CScriptIn::GatherDigits( nNumDigits = %ld, szTerminationDigits = %s, )", (long)nDigits,
               szTerminators ? szTerminators : "NULL");
    SetCallState(CCallScreen::CSS_WAITUSERREPLY);
    if (m_pCall) m_pCall->SetDigitsOfInterest(kAllKeys);
    // Remembered because OnOwnerAccess turns secrecy on before its prompt; this call must then
    // leave it on when it returns.
    const BOOL fWasSecret = m_fSecretKeys;
    if (fSecret && m_pCall) {
        m_pCall->SetDigitsSecret(TRUE);
        m_fSecretKeys = TRUE;
    }
    CString strKeys;
    try {
        while (nDigits > 0) {
            char chKey = 0;
            if (!m_pCall || !m_pCall->GetDigit(chKey, TRUE)) {
                // Each wait allows a fresh 10 seconds, so the limit applies to the pause between
                // keys and not to the whole entry.
                const int n = Wait(10000);
                // These end the entry with whatever has been typed so far, possibly nothing; the
                // caller of this method cannot tell a pause from a short entry.
                if (n == eeUser || n == eeWave || n == eeTimeout) break;
                // The event only says that a key may be there; the key itself is read from the
                // call's buffer at the top of the loop.
                if (n == eeDigit) continue;
                throw n;
            }
            // Tests the member and not fSecret, so keys also stay off the screening window when
            // SetSecretKeys was turned on outside this call.
            if (!m_fSecretKeys) SetCallState(CCallScreen::CSS_USERREPLIED, chKey);
            strKeys += chKey;
            if (szTerminators && std::strchr(szTerminators, chKey)) break;
            if (strKeys.GetLength() >= nDigits) break;
        }
    } catch (...) {
        // A hang-up during the entry comes through here, so secrecy has to be restored on this
        // path as well as on the normal one.
        if (fSecret && m_pCall && !fWasSecret) m_pCall->SetDigitsSecret(FALSE);
        m_fSecretKeys = fWasSecret;
        throw;
    }
    if (fSecret && m_pCall && !fWasSecret) m_pCall->SetDigitsSecret(FALSE);
    m_fSecretKeys = fWasSecret;
    return strKeys;
}

// Sets both sides: the script's flag keeps keys from the screening window, and the call is told as
// well. Whoever turns it on must also turn it off when an exception passes through.
void CScriptIn::SetSecretKeys(BOOL fSecret) {
    m_fSecretKeys = fSecret;
    if (m_pCall) m_pCall->SetDigitsSecret(fSecret);
}

// Waits on the call state event alone, so keys and other signals stay pending. The answer is read
// from the call and not from the wait's result: a connection made just as the time runs out still
// counts, and a missing call counts as idle.
BOOL CScriptIn::WaitConnectedState(DWORD dwMs) {
    DWORD dwState = m_pCall ? m_pCall->GetCallState() : LINECALLSTATE_IDLE;
    DebugTrace("CScriptIn::WaitConnectedState( dwTimeout = %i )\tCurrent call state %s", (int)dwMs,
               CallStateName(dwState));
    ::ResetEvent(m_hEvents[eeCallState]);
    // Read again after the reset: a change reported in between has set
    // the state already.
    dwState = m_pCall ? m_pCall->GetCallState() : LINECALLSTATE_IDLE;
    if (dwState != LINECALLSTATE_CONNECTED) {
        if (::WaitForSingleObject(m_hEvents[eeCallState], dwMs) == WAIT_TIMEOUT) {
            DebugTrace("CScriptIn::WaitConnectedState()\tERROR - Timeout waiting for state change.Call state is %s",
                       CallStateName(m_pCall ? m_pCall->GetCallState() : LINECALLSTATE_IDLE));
        }
        dwState = m_pCall ? m_pCall->GetCallState() : LINECALLSTATE_IDLE;
    }
    return dwState == LINECALLSTATE_CONNECTED;
}

// Consumes the fax signal, so the caller must go to ReceiveFax itself; no later wait will report
// that signal again.
BOOL CScriptIn::WaitFax(DWORD dwMs) { return ::WaitForSingleObject(m_hEvents[eeFax], dwMs) == WAIT_OBJECT_0; }

// Does nothing without a screening window, which lets the states report progress without asking
// whether one is connected.
void CScriptIn::SetCallState(CCallScreen::CALL_SCREEN_STATE lState, LONG lParam) {
    if (m_pCallScreen) m_pCallScreen->SetCallState(lState, lParam);
}

// ---------------------------------------------------------------------------
// Receivers (TAPI, RPC and wave threads)

void CScriptIn::OnRing(int nRings) {
    // Rings count only while the call is still being offered; a late report after the answer is
    // dropped. OnStart keeps its own count of these signals.
    if (!m_pCall || m_pCall->GetCallState() != LINECALLSTATE_OFFERING) return;
    m_nLastRings = nRings;
    ::SetEvent(m_hEvents[eeRing]);
}

// The event carries no state: whoever wakes asks the call for its current one, so several quick
// changes may be seen as one.
void CScriptIn::OnCallState(CDynamicCall* pCall) {
    if (pCall != m_pCall) return;
    ::SetEvent(m_hEvents[eeCallState]);
}

// GetCallInfo gives an object that must be deleted here. The window is told only if a number or a
// name is known, so an empty report does not blank what it shows.
void CScriptIn::OnCallInfo(CDynamicCall* pCall, DWORD dwInfoStates) {
    if (pCall != m_pCall || !(dwInfoStates & LINECALLINFOSTATE_CALLERID)) return;
    CCallInfo* pInfo = pCall->GetCallInfo();
    if (!pInfo) return;
    m_sCallerID = pInfo->GetCallerID();
    m_sCallerName = pInfo->GetCallerIDName();
    delete pInfo;
    if ((!m_sCallerID.IsEmpty() || !m_sCallerName.IsEmpty()) && m_pCallScreen)
        m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
}

// Decides whether the call belongs to this script. Voice is left alone on a line that may answer
// voice; fax sets eeFax on a line that can receive it. Otherwise eeMediaMode is set, and RunStates
// then hands the call to another application.
void CScriptIn::OnMediaMode(CDynamicCall* pCall) {
    if (pCall != m_pCall) return;
    const DWORD dwMode = pCall->GetLastMediaMode();
    switch (dwMode) {
        case LINEMEDIAMODE_UNKNOWN: return;
        case LINEMEDIAMODE_INTERACTIVEVOICE:
        case LINEMEDIAMODE_AUTOMATEDVOICE:
            if (!LineHasCap(LINECAP_ANSWER_VOICE)) ::SetEvent(m_hEvents[eeMediaMode]);
            return;
        case LINEMEDIAMODE_G3FAX:
            ::SetEvent(m_hEvents[LineHasCap(LINECAP_RECEIVE_FAX) ? eeFax : eeMediaMode]);
            return;
        default: ::SetEvent(m_hEvents[eeMediaMode]); return;
    }
}

// The key already waits in the call's buffer; this only wakes the script to fetch it.
void CScriptIn::OnDigit(CDynamicCall* pCall) {
    if (pCall != m_pCall) return;
    ::SetEvent(m_hEvents[eeDigit]);
    DebugTrace("CScriptIn::OnDigit() \t SetEvent( eeDigit )");
}

// Signals only a change, so a repeated report of the same position does not wake the script. The
// flag is also what EndCall watches to learn that the handset is back on hook.
void CScriptIn::OnHookSwitch(BOOL fOffHook) {
    if (fOffHook && !m_fOffHook) {
        m_fOffHook = TRUE;
        ::SetEvent(m_hEvents[eeHookSwitch]);
    } else if (!fOffHook && m_fOffHook) {
        m_fOffHook = FALSE;
        ::SetEvent(m_hEvents[eeHookSwitch]);
    }
}

void CScriptIn::OnUserReply(DWORD dwReply, const char* szText) {
    static const char* const names[] = {"VOID", "REJECT", "TRANSFER", "LISTEN", "ABORT"};
    DebugTrace("CScriptIn::OnUserReply( dwUserReply = %s )", dwReply < 5 ? names[dwReply] : "[ unknown reply ]");
    CSingleLock lock(&RepliesLock(), TRUE);
    // Listening and aborting only set flags and do not wake the script; the ring loop sees
    // m_fListen when its current wait returns.
    if (dwReply == CAttn::UR_LISTEN) {
        m_fListen = TRUE;
    } else if (dwReply == CAttn::UR_ABORT) {
        m_fAbort = TRUE;
    } else {
        m_dwUserReply = dwReply;
        // This text replaces the mailbox's greeting until SetUser loads one again; a reply without
        // text leaves the greeting empty.
        m_strGreeting = szText ? szText : "";
        // A transfer wakes the script at any time, other replies only while it rings. The reply
        // and text are stored before the event is set, so the woken thread finds them in place.
        if (m_fWaitingForReply || dwReply == CAttn::UR_TRANSFER) ::SetEvent(m_hEvents[eeUser]);
    }
}

// Serves playing and recording alike, so both clear this event once their sound has stopped.
void CScriptIn::OnWaveFinished() { ::SetEvent(m_hEvents[eeWave]); }

// Sound passes to the screening window only after its user has asked to listen.
void CScriptIn::OnWaveData(const BYTE* pbData, DWORD cbData) {
    if (!m_fListen || !m_pCallScreen) return;
    DebugTrace("CScriptIn::OnWaveData( cb = %i )", (int)cbData);
    m_pCallScreen->WaveData(cbData, const_cast<BYTE*>(pbData));
}

// ---------------------------------------------------------------------------
// The thread's body

BOOL CScriptIn::InitInstance() {
    // The whole call is handled in here; returning FALSE makes MFC end the thread without running
    // a message loop. ScriptStarted and ScriptEnded must stay paired around the work.
    DebugTrace("CScriptIn::InitInstance()");
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pApp) pApp->ScriptStarted();
    SetThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    RunStates();
    EndCall();
    if (pApp) pApp->ScriptEnded();
    return FALSE;
}

// The loop that drives the call: an empty SState ends it, and an int thrown by a state is turned
// here into the next one. m_fNeedSubmit decides whether a recording outlives the way the call
// ended.
void CScriptIn::RunStates() {
    SState state(&CScriptIn::OnStart);
    // A state that keeps leaving by an event that runs it again (a wait that
    // fails every time) must not hold the line for ever.
    int nAgain = 0;
    const int kMaxAgain = 20;
    while (state) {
        try {
            // The assignment happens only if the method returns. When it throws, state still names
            // the method that threw, which is how the default case below runs it again; a normal
            // return clears the count of failures.
            state = (this->*state.pfn)();
            nAgain = 0;
        } catch (int nEvent) {
            DebugTrace("CScriptIn::InitInstance()\t exeption with %s", EventLogName(nEvent));
            switch (nEvent) {
                // m_fNeedSubmit is left as it is, because hanging up during the recording is a
                // normal way to end a message.
                case eeCallState: state = SState(); break;
                // The local handset has taken the call, so what was recorded is dropped and
                // EndCall waits for the handset to go back.
                case eeHookSwitch:
                    state = SState();
                    m_fNeedSubmit = FALSE;
                    break;
                case eeFax:
                    state = SState(&CScriptIn::ReceiveFax);
                    m_fNeedSubmit = FALSE;
                    break;
                case eeMediaMode:
                    state = SState();
                    m_fNeedSubmit = FALSE;
                    DebugTrace("CScriptIn::InitInstance()\tThis call is not ours - do handoff");
                    // Lowering the privilege after a successful handoff matters later: EndCall
                    // drops only a call it still owns, so the new owner keeps it.
                    if (m_pCall && m_pCall->Handoff(NULL, m_pCall->GetLastMediaMode()) >= 0)
                        m_pCall->SetCallPrivilege(LINECALLPRIVILEGE_MONITOR);
                    break;
                case eeNoHost:
                    state = SState(&CScriptIn::OnNoHost);
                    m_fNeedSubmit = FALSE;
                    break;
                default:  // the same state again
                    // The first 19 failures in a row run the state again; the 20th ends the
                    // script.
                    if (++nAgain >= kMaxAgain) {
                        DebugTrace("CScriptIn::InitInstance()\tERROR - the state failed %d times, ending", nAgain);
                        state = SState();
                    }
                    break;
            }
        } catch (...) {
            DebugTrace("CScriptIn::InitInstance()\t exeption with %s", "unknown signal");
            // This break is outside the switch and leaves the loop itself. m_fNeedSubmit is not
            // touched, so a message already recorded is still submitted.
            break;
        }
    }
}

// Runs once no state is active, and its order matters: the screening window is closed first, a
// call taken on the local phone is waited out, the line forgets this script, the call is dropped
// and released, and the message goes last.
void CScriptIn::EndCall() {
    if (m_pCall) m_pCall->SetDigitsSecret(FALSE);
    if (m_pUser) {
        m_pUser->Release();
        m_pUser = NULL;
    }
    if (m_pCallScreen) {
        m_pCallScreen->EndNotification();
        m_pCallScreen->Release();
        m_pCallScreen = NULL;
    }
    if (m_fOffHook) {
        // The local phone took the call: it ends when the handset goes back
        // on hook, or when the call itself ends. The line keeps pointing at
        // this script meanwhile, so that both reports reach it; the phone
        // and the call are also asked now and then in case one was missed.
        DebugTrace("CScriptIn::InitInstance()\t Waiting for user to hangup...");
        HANDLE ah[2] = {m_hEvents[eeHookSwitch], m_hEvents[eeCallState]};
        // The conditions are read before each wait, since Wait may already have consumed the
        // signal that reported the hang-up.
        while (m_fOffHook && !(m_pCall && CallEnded(m_pCall->GetCallState()))) {
            if (::WaitForMultipleObjects(2, ah, FALSE, 1000) == WAIT_FAILED) break;
            // A phone that no longer answers (closed, its server gone) holds
            // no call either.
            DWORD dwDevs = 0;
            if (!m_pPhone || m_pPhone->GetHookSwitch(&dwDevs) != 0 || dwDevs == 0) m_fOffHook = FALSE;
        }
        DebugTrace("CScriptIn::InitInstance()\t Finished waiting.");
    }
    {
        CSingleLock lock(&RepliesLock(), TRUE);
        // Cleared only if the line still points here, so another script that has taken this one's
        // place is not cut off.
        if (m_pLine && m_pLine->m_pScriptIn == this) m_pLine->m_pScriptIn = NULL;
    }
    if (m_pCall) {
        if (m_pCall->GetCallState() != LINECALLSTATE_IDLE) {
            CCallStatus* pStatus = m_pCall->GetCallStatus();
            // Ownership tells the two cases apart: a call handed off was set to monitor privilege
            // and must go on, while one still owned has to be dropped before its reference is
            // released.
            if (pStatus && (pStatus->Get()->dwCallPrivilege & LINECALLPRIVILEGE_OWNER)) {
                DebugTrace("CScriptIn::InitInstance()\tMain call is not idle -  do drop");
                m_pCall->Drop();
            } else {
                DebugTrace("CScriptIn::InitInstance()\tMain call is not idle - it was handed off to another app");
            }
            delete pStatus;
        }
        m_pCall->Release();
        m_pCall = NULL;
    }
    if (m_pLine) m_pLine->m_fRefresh = TRUE;
    // The line and the call are free by now, so a slow conversion or host does not hold up the
    // next caller, and the lowered priority keeps this work out of the way of live calls.
    SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
    SubmitVoiceMessage();
    if (COrbAttnMain* pApp = COrbAttnMain::Get()) pApp->ReleaseHost();
    DebugTrace("CScriptIn::~InitInstance()");
}

// ---------------------------------------------------------------------------
// Mailbox choice

int CScriptIn::GetRingsToWait() {
    // If the host leaves this value alone, -1 makes OnStart's ring loop end before its first wait.
    // On the Plexa system the number belongs to the line; otherwise it is system-wide and may be
    // shortened by the toll saver.
    LONG lRings = -1;
    if (m_dwSystemType == ORB_FOR_PLEXA) {
        HostLink()->GetAttnLineProps(AttnName(), LineId(), {{RD_LINE_RINGS, &lRings}});
        return (int)lRings;
    }
    CHost* pHost = HostLink();
    BOOL fTollSaver = FALSE;
    LONG lTollRings = -1;
    pHost->GetSystemProps({{RD_SYS_RINGS, &lRings}, {RD_SYS_TOLL_SAVER, &fTollSaver},
                           {RD_SYS_TOLL_SAVER_RINGS, &lTollRings}});
    if (!fTollSaver) return (int)lRings;
    CStringArray users;
    pHost->GetAllUsers(&users);
    // One mailbox with a voice or fax message is enough. With 4 rings normally and 2 for the toll
    // saver, a single waiting message makes it 2, so an owner calling in can hang up at the third
    // ring and know there is nothing new to fetch.
    for (INT_PTR i = 0; i < users.GetSize(); ++i) {
        LONG lVoice = 0, lFax = 0;
        pHost->GetUserMsgsNb(users[i], 8, 1, lVoice);
        if (lVoice <= 0) pHost->GetUserMsgsNb(users[i], 8, 2, lFax);
        if (lVoice > 0 || lFax > 0) return (int)lTollRings;
    }
    return (int)lRings;
}

// Makes a mailbox the current one, replacing what was loaded for the previous one. Returns TRUE
// even if no client could be connected, which is only traced, since a message can be taken without
// one.
BOOL CScriptIn::SetUser(const char* szMailbox) {
    CHost* pHost = HostLink();
    m_strUserName = szMailbox ? szMailbox : "";
    m_saDocs.RemoveAll();
    m_saSelectedDocs.RemoveAll();
    pHost->GetAllUserDocs(m_strUserName, &m_saDocs);
    DebugTrace("CScriptIn::SetUser( '%s' ) \t user has %i docs", (const char*)m_strUserName, (int)m_saDocs.GetSize());

    if (m_pUser) {
        m_pUser->Release();
        m_pUser = NULL;
    }
    CString strGreeting;
    {
        CSingleLock lock(&RepliesLock(), TRUE);
        // A reply and a greeting belong to the mailbox they were given for, so neither carries
        // over to the one being loaded.
        m_dwUserReply = 0;
        m_strGreeting.Empty();
    }
    m_strDocAnnouncement.Empty();
    m_fDnd = FALSE;
    m_lMailboxKind = 1;
    BOOL fDnd = FALSE;
    LONG lKind = 1;
    // The variables hold their defaults beforehand, so a property the host does not fill leaves an
    // ordinary mailbox that takes messages and may be disturbed.
    pHost->GetUserProps(m_strUserName, {{RD_GREETING, &strGreeting},
                                        {RD_DOCS_PROMPT, &m_strDocAnnouncement},
                                        {RD_DND, &fDnd},
                                        {RD_TYPEOF_MAILBOX, &lKind}});
    m_fDnd = fDnd;
    m_lMailboxKind = lKind;
    {
        CSingleLock lock(&RepliesLock(), TRUE);
        // The host fills a local string first, so the lock is not held during the call to the
        // host.
        m_strGreeting = strGreeting;
    }
    DebugTrace("CScriptIn::SetUser() strDocAnnouncement = %s.", (const char*)m_strDocAnnouncement);
    DebugTrace("CScriptIn::SetUser() strUserPrompt      = %s.", (const char*)strGreeting);

    // Here screening belongs to the chosen user: the window opened by OnStart is closed, and a new
    // one is connected only if the user is logged on and may be disturbed. Otherwise m_pCallScreen
    // stays null and SetCallState does nothing.
    if (m_dwSystemType == ORB_FOR_PLEXA) {
        if (m_pCallScreen) {
            m_pCallScreen->EndNotification();
            m_pCallScreen->Release();
            m_pCallScreen = NULL;
        }
        CString strComputer, strProtocol, strAddress;
        if (pHost->UserQuery(m_strUserName, &strComputer, &strProtocol, &strAddress) != 0) {
            DebugTrace("CScriptIn::SetUser( '%s' )\tWARNING - user wasn't logon on the host",
                       (const char*)m_strUserName);
        } else {
            m_pUser = CUser::Connect();
            if (!m_fDnd) {
                m_pCallScreen = CCallScreen::Connect();
                if (m_pCallScreen) {
                    m_pCallScreen->BeginNotification(AttnName(), LineId(), m_fTransferAvailable);
                    m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
                }
            }
        }
    } else {
        m_pUser = CUser::Connect();
        if (m_pCallScreen) m_pCallScreen->SetUserName(m_strUserName);
    }
    if (!m_pUser)
        DebugTrace("CScriptIn::SetUser( '%s' )\tWARNING - Connect to client wasn't estableshed",
                   (const char*)m_strUserName);
    return TRUE;
}

// Several users may share an extension; the first one listed gets the call. On FALSE the mailbox
// chosen earlier stays current.
BOOL CScriptIn::SetExt(const char* szExtension) {
    CStringArray users;
    HostLink()->GetUsersAtExtension(szExtension, &users);
    if (users.GetSize() == 0) {
        DebugTrace("CScriptIn::SetExt( %s )\tERROR - No users at ext", szExtension);
        return FALSE;
    }
    m_strExtension = szExtension;
    return SetUser(users[0]);
}

// Asked between the steps of taking a message, because Play returns on a user reply or a key
// instead of throwing. On TRUE, next holds the state to go to and a recording already made is
// given up.
BOOL CScriptIn::CheckTakeMessageExit(SState& next) {
    if (GetUserReply() == CAttn::UR_TRANSFER) {
        DebugTrace("CScriptIn::OnTakeMessage()\tUser wants transfer");
        m_fNeedSubmit = FALSE;
        next = SState(&CScriptIn::OnTransfer);
        return TRUE;
    }
    char chKey = 0;
    // The key is only looked at first, so any key other than * stays in the buffer for whoever
    // reads next.
    if (m_dwSystemType == ORB_FOR_SOLVO && m_pCall && m_pCall->GetDigit(chKey, FALSE) && chKey == '*') {
        m_pCall->GetDigit(chKey, TRUE);
        DebugTrace("CScriptIn::OnTakeMessage()\tTerminating on * pressed");
        m_pCall->SetCallPrivilege(LINECALLPRIVILEGE_MONITOR);
        m_fNeedSubmit = FALSE;
        next = SState(&CScriptIn::OnBye);
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// States

SState CScriptIn::OnStart() {
    DebugTrace("CScriptIn::OnStart()");
    DebugTrace(kRow);
    if (!m_pCallScreen) {
        m_pCallScreen = CCallScreen::Connect();
        if (m_pCallScreen) {
            m_pCallScreen->BeginNotification(AttnName(), LineId(), TRUE);
            // The caller's number may have come with the offer, before the
            // screening window could be told: tell it now.
            CCallInfo* pInfo = m_pCall ? m_pCall->GetCallInfo() : NULL;
            if (pInfo) {
                const CString strID = pInfo->GetCallerID(), strName = pInfo->GetCallerIDName();
                delete pInfo;
                if (!strID.IsEmpty() || !strName.IsEmpty()) m_pCallScreen->SetCallerID(strID, strName);
            }
        }
    }
    // Fax reception started by hand skips the ring count. The call is marked as answered at once,
    // so that a report of its CONNECTED state does not end a wait.
    if (m_nStartValue == 1) {
        if (!LineHasCap(LINECAP_RECEIVE_FAX)) {
            DebugTrace("CScriptIn::OnStart()\tDevice doesnt have receive fax capability.");
            return SState();
        }
        DebugTrace("------------- start manual receiving fax ---------------------------");
        m_fWaitingForReply = FALSE;
        m_fAnswered = TRUE;
        m_pCall->SetCallPrivilege(LINECALLPRIVILEGE_OWNER);
        return SState(&CScriptIn::ReceiveFax);
    }

    m_nRingsToWait = GetRingsToWait();
    // While this is set, OnUserReply wakes the script for every reply it stores, so a screening
    // user need not wait for the next ring.
    m_fWaitingForReply = TRUE;
    while (m_nRingsCounted < m_nRingsToWait) {
        const DWORD dwReply = GetUserReply();
        // Rejecting, transferring and listening all stop the count and have the call answered now;
        // what differs comes afterwards.
        if (dwReply == CAttn::UR_REJECT || dwReply == CAttn::UR_TRANSFER || m_fListen) break;
        const int n = Wait(10000);
        // The reply itself is examined at the top of the loop.
        if (n == eeUser) continue;
        if (n == eeRing) {
            ++m_nRingsCounted;
            // Packs both numbers into one value, wanted rings in the high word and counted ones in
            // the low: 2 of 4 rings gives 0x00040002.
            SetCallState(CCallScreen::Ring, (LONG)(((DWORD)m_nRingsToWait << 16) | (DWORD)m_nRingsCounted));
            continue;
        }
        // Ten seconds without a ring, a changed call state or another event means there is nothing
        // left to answer.
        DebugTrace("Break script before answer");
        m_fWaitingForReply = FALSE;
        return SState();
    }
    m_fWaitingForReply = FALSE;
    // The reply that ended the ring count has been seen: its signal must not
    // cut the first prompt short.
    ::ResetEvent(m_hEvents[eeUser]);
    DebugTrace("------------- Answer Call Now ---------------------------");
    // TAPI lets only an owner answer a call, so the privilege has to come first.
    m_pCall->SetCallPrivilege(LINECALLPRIVILEGE_OWNER);
    m_pCall->MonitorMedia(0x3C);
    m_pCall->MonitorDigits(LINEDIGITMODE_DTMF);

    // Without voice capability or without both wave devices no prompt could be played or message
    // recorded, so the call goes to the fax state.
    if (!LineHasCap(LINECAP_ANSWER_VOICE) || m_dwWaveIn == (DWORD)-1 || m_dwWaveOut == (DWORD)-1)
        return SState(&CScriptIn::ReceiveFax);

    SetCallState(CCallScreen::Answering);
    // A negative result is an error; otherwise the request has merely been accepted, and the
    // connection is confirmed by the wait below.
    if (m_pCall->Answer() < 0) {
        DebugTrace("CScriptIn::OnStart()\tERROR - Answer failed");
        return SState();
    }
    if (!WaitConnectedState(20000)) {
        DebugTrace("CScriptIn::OnStart()\tERROR - Cant reach connect state");
        return SState();
    }
    // From here on Wait skips reports of the CONNECTED state, which would otherwise look like the
    // end of the call.
    m_fAnswered = TRUE;
    ::ResetEvent(m_hEvents[eeRing]);
    m_pCall->SetMediaMode(LINEMEDIAMODE_AUTOMATEDVOICE);
    // A fax machine gets two seconds to show itself before the first prompt.
    if (LineHasCap(LINECAP_RECEIVE_FAX) && WaitFax(2000)) return SState(&CScriptIn::ReceiveFax);
    // A transfer asked for while it rang is carried out only now, when there is a connected call
    // to hand over.
    if (GetUserReply() == CAttn::UR_TRANSFER) return SState(&CScriptIn::OnTransfer);
    if (m_pPhone) {
        DWORD dwDevs = 0;
        // The handset may have been lifted before anyone reported it, so the phone is asked
        // directly. Setting the flag makes EndCall wait for the hang-up, and the throw takes the
        // same path as a reported change.
        if (m_pPhone->GetHookSwitch(&dwDevs) == 0 && dwDevs != 0) {
            m_fOffHook = TRUE;
            throw (int)eeHookSwitch;
        }
    }
    return SState(&CScriptIn::OnTopMenu);
}

// A key typed over the greeting stays buffered and steers what follows: * ends the call, and with
// a single mailbox # leads to the owner's access. With several mailboxes the key is left for
// OnSelectExt, which takes it as the first one of the choice.
SState CScriptIn::OnTopMenu() {
    DebugTrace("CScriptIn::OnTopMenu()");
    DebugTrace(kRow);
    SetCallState(CCallScreen::PlayingGreeting);
    CString strGreeting;
    HostLink()->GetSystemProps({{RD_SYS_GREETING, &strGreeting}});
    if (!strGreeting.IsEmpty())
        PlayPrompts("%Gp", (const char*)strGreeting);
    else
        PlayPrompts("%A", 279);
    m_fTransferAvailable = TRUE;
    char chKey = 0;
    if (m_pCall->GetDigit(chKey, FALSE) && chKey == '*') {
        m_pCall->GetDigit(chKey, TRUE);
        DebugTrace("CScriptIn::TopMenu()\tTerminating on * pressed");
        return SState(&CScriptIn::OnBye);
    }
    CStringArray users;
    HostLink()->GetAllUsers(&users);
    // With no mailbox there is nobody to take a message for, so the caller hears the same prompt
    // as without a host.
    if (users.GetSize() == 0) return SState(&CScriptIn::OnNoHost);
    if (users.GetSize() > 1) return SState(&CScriptIn::OnSelectExt);
    SetUser(users[0]);
    if (m_pCall->GetDigit(chKey, FALSE) && chKey == '#') {
        m_pCall->GetDigit(chKey, TRUE);
        return SState(&CScriptIn::OnOwnerAccess);
    }
    return SState(&CScriptIn::OnGuestAccess);
}

SState CScriptIn::OnSelectExt() {
    DebugTrace("CScriptIn::OnSelectExt()");
    DebugTrace(kRow);
    int nStars = 0;
    int nErrors = 0;
    for (;;) {
        char chKey = 0;
        // A caller who has already started typing is not made to sit through the directory.
        if (!m_pCall->GetDigit(chKey, FALSE) && !PlayDirectory()) return SState(&CScriptIn::OnBye);
        CString strKey = GatherDigits(1);
        if (strKey == "*") {
            // A single * replays the directory and a second one in a row goes back to the
            // greeting; any other entry in between resets the count.
            if (++nStars >= 2) return SState(&CScriptIn::OnTopMenu);
            if (!PlayDirectory()) return SState(&CScriptIn::OnBye);
            continue;
        }
        nStars = 0;
        BOOL fOwner = FALSE;
        CString strExt = strKey;
        // A leading # marks the owner, and the extension is still to be typed after it.
        if (strKey == "#") {
            fOwner = TRUE;
            strExt.Empty();
        }
        if (strExt.GetLength() < 6) {
            // Typing 2, 0, 1, # gives "2" above and "01#" here; joined and cut at the # this is
            // "201". The room for six keys leaves five for the extension and one for the #.
            strExt += GatherDigits(6 - strExt.GetLength(), "#");
            const int nHash = strExt.Find('#');
            if (nHash >= 0) strExt = strExt.Left(nHash);
        }
        // Six characters left after the cut mean that no # came in time, so the entry is refused
        // without asking the host.
        if (!strExt.IsEmpty() && strExt.GetLength() < 6 && SetExt(strExt))
            return fOwner ? SState(&CScriptIn::OnOwnerAccess) : SState(&CScriptIn::OnGuestAccess);
        PlayPrompts("%A", strExt.GetLength() >= 6 ? 326 : 286);
        DebugTrace("CScriptIn::OnSelectExt() Invalid extension = %s.", (const char*)strExt);
        // Counts the wrong entries of this whole visit; a * in between does not reset it.
        if (++nErrors >= 3) {
            DebugTrace("CScriptIn::OnSelectExt()\tERROR - User cannot select know valid extension");
            return SState(&CScriptIn::OnBye);
        }
    }
}

// Only kinds 2 and 3 go elsewhere; any other value, including the default of 1, takes a message.
SState CScriptIn::OnGuestAccess() {
    if (m_lMailboxKind == 2) return SState(&CScriptIn::OnVOD);
    if (m_lMailboxKind == 3) return SState(&CScriptIn::OnFOD);
    return SState(&CScriptIn::OnTakeMessage);
}

// Greets, prompts and records, looking between the steps for a transfer or an early exit. A
// hang-up does not return here at all: it is thrown through to RunStates.
SState CScriptIn::OnTakeMessage() {
    DebugTrace("CScriptIn::OnTakeMessage()");
    DebugTrace(kRow);
    SState next;
    if (CheckTakeMessageExit(next)) return next;
    PlayGreeting();
    if (CheckTakeMessageExit(next)) return next;
    // A key that cut the greeting short has done its work: the prompt
    // before the recording plays whole.
    if (m_pCall) m_pCall->ClearDigits();
    // Without a maximum (unset or not positive) a recording would end before
    // it began: it gets the standard bound instead.
    LONG lMax = 0;
    HostLink()->GetSystemProps({{RD_SYS_MAX_MESSAGE_SECONDS, &lMax}});
    // A setting of 0 becomes 120 seconds, 90 stays 90 and 5000 becomes 3600.
    if (lMax <= 0 || lMax > kMaxMessageSeconds) lMax = lMax <= 0 ? kDefaultMessageSeconds : kMaxMessageSeconds;
    PlayPrompts("%A", 181);
    if (CheckTakeMessageExit(next)) return next;
    // Set before recording and not after: a caller who hangs up makes Record throw, and only a
    // flag already set gets the message submitted in EndCall.
    m_fNeedSubmit = TRUE;
    SetCallState(CCallScreen::MsgRecStarted, lMax);
    Record((DWORD)lMax * 1000, 4000, m_sndMessage);
    if (CheckTakeMessageExit(next)) return next;
    return SState(&CScriptIn::OnBye);
}

// Starts the dialer if needed, gives it time to get ready and hands the call over. If the handoff
// fails, the caller is led back to leaving a message.
SState CScriptIn::OnTransfer() {
    DebugTrace("CScriptIn::OnTransfer()");
    DebugTrace(kRow);
    ::ResetEvent(m_hEvents[eeUser]);  // the reply asking for it is taken
    DebugTrace("CScriptIn::OnTransfer()\tHandoff to %s", "NTXDial");
    HANDLE hDialerHandoffReady = ::CreateEvent(NULL, TRUE, FALSE, "NTXDialHandoff");
    // The last error has to be read right after CreateEvent, which succeeds for an existing event
    // too and tells the difference only there. If the name already exists, no second dialer is
    // started.
    const BOOL fExisted = hDialerHandoffReady && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (hDialerHandoffReady && !fExisted) {
        SetCallState(CCallScreen::StartingDialer);
        DebugTrace("CScriptIn::OnTransfer() Starting Dialer");
        CString strModule = ::GetModuleFileName();
        const int nSlash = strModule.ReverseFind('/');
        // The dialer is looked for in the directory of the running program, or in the current one
        // if the module's path has no slash.
        CString strPath = MakePath(nSlash >= 0 ? (const char*)strModule.Left(nSlash) : ".", "NTXDial");
        const char* argv[] = {(const char*)strPath, NULL};
        PROCESS_INFORMATION pi{};
        if (NtxCreateProcessArgv(strPath, argv, NORMAL_PRIORITY_CLASS, NULL, SW_SHOWNORMAL, &pi)) {
            ::CloseHandle(pi.hProcess);
            ::CloseHandle(pi.hThread);
            // Waits up to seven seconds for the dialer to set the event; running out of time is
            // only traced, and the handoff is tried all the same.
            if (::WaitForSingleObject(hDialerHandoffReady, 7000) == WAIT_TIMEOUT)
                DebugTrace("CScriptIn::OnTransfer() TIMEOUT - Dialer didn't set hDialerHandoffReady event");
        } else {
            DebugTrace("CScriptIn::OnTransfer() \tError Cannot start dialer (%s)", (const char*)strPath);
        }
    }
    if (hDialerHandoffReady) ::CloseHandle(hDialerHandoffReady);

    DebugTrace("CScriptIn::OnTransfer() Handoff");
    SetCallState(CCallScreen::TransferingCall);
    if (m_pCall->Handoff(NULL, LINEMEDIAMODE_INTERACTIVEVOICE) != 0) {
        // Without clearing the reply, CheckTakeMessageExit would find the same transfer request
        // and send the call straight back here, over and over.
        SetUserReplyValue(0);
        ::ResetEvent(m_hEvents[eeUser]);
        // A message needs a mailbox: asked for before one was chosen (while
        // it rang), the caller chooses one first.
        if (m_strUserName.IsEmpty()) return SState(&CScriptIn::OnTopMenu);
        return SState(&CScriptIn::OnTakeMessage);
    }
    // With the ownership given up, EndCall leaves the call to the application that took it.
    m_pCall->SetCallPrivilege(LINECALLPRIVILEGE_MONITOR);
    return SState();
}

// Gives the caller three tries at the password; a mailbox without one opens at once. Secrecy
// covers the prompt as well as the entry, and it is lifted before the error prompt is played.
SState CScriptIn::OnOwnerAccess() {
    DebugTrace("CScriptIn::OnOwnerAccess()");
    DebugTrace(kRow);
    SetCallState(CCallScreen::UserAccess, std::atol(m_strExtension));
    CString strStored;
    HostLink()->GetUserProps(m_strUserName, {{RD_PASSWORD, &strStored}});
    if (strStored.IsEmpty()) return SState(&CScriptIn::OnOwnerMenu);
    for (int nTry = 0; nTry < 3; ++nTry) {
        // Keys typed over the prompt are part of the password too.
        SetSecretKeys(TRUE);
        CString strTyped;
        try {
            PlayPrompts("%A %A", 236, 189);
            // The limit of 9 includes the #, so "1234#" ends early and becomes "1234" below, while
            // nine digits are accepted without a #.
            strTyped = GatherSecretDigits(9, "#");
        } catch (...) {
            // A hang-up over the prompt leaves by this path, and the secret mode must not outlast
            // the entry.
            SetSecretKeys(FALSE);
            throw;
        }
        SetSecretKeys(FALSE);
        const int nHash = strTyped.Find('#');
        if (nHash >= 0) strTyped = strTyped.Left(nHash);
        if (MailboxVerifyPassword(strStored, strTyped)) return SState(&CScriptIn::OnOwnerMenu);
        PlayPrompts("%A", 273);
    }
    return SState(&CScriptIn::OnBye);
}

// Reached by the eeNoHost exception from any state, and also when the host has no users; it asks
// nothing of the host itself.
SState CScriptIn::OnNoHost() {
    DebugTrace("CScriptIn::OnNoHost()");
    DebugTrace(kRow);
    PlayPrompts("%A", 267);
    return SState(&CScriptIn::OnBye);
}

// The empty state ends the loop. A pending message is not affected: EndCall submits it after this
// farewell.
SState CScriptIn::OnBye() {
    DebugTrace("CScriptIn::OnBye()");
    DebugTrace(kRow);
    SetCallState(CCallScreen::CSS_CALLCOMPLETED);
    PlayPrompts("%A", 268);
    return SState();
}

// Goes back to choosing an extension, so one call can visit several mailboxes.
SState CScriptIn::OnExitRemoteAccess() { return SState(&CScriptIn::OnSelectExt); }

// ReceiveFax is in ScriptFax.cpp.

// ---------------------------------------------------------------------------
// The message after the call

void CScriptIn::SubmitVoiceMessage() {
    // Runs from EndCall, outside the handlers of RunStates, so everything is caught here; an
    // escaping exception would skip releasing the host and reporting the script's end.
    try {
        if (!m_fNeedSubmit) {
            DebugTrace("CScriptIn::InitInstance()\tDo not need to submit a message");
            return;
        }
        // Cleared before the attempt, so a failure does not leave the message marked for another
        // one.
        m_fNeedSubmit = FALSE;
        SubmitRecordedMessage();
    } catch (int nEvent) {
        DebugTrace("CScriptIn::SubmitVoiceMessage()\t exeption with %s", EventLogName(nEvent));
    } catch (...) {
        DebugTrace("CScriptIn::SubmitVoiceMessage() \t  EXCEPTION !!!");
    }
}

void CScriptIn::SubmitRecordedMessage() {
    // The minimum length is the host's: without a host the recording is
    // kept as it is and judged when it is sent.
    CHost* pHost = NULL;
    LONG lMin = 0;
    try {
        pHost = HostLink();
        // A broken link counts as having no host, which leads to keeping the message below instead
        // of losing it.
        if (CVoiceSpool::IsLinkFailure(pHost->GetSystemProps({{RD_SYS_MIN_MESSAGE_SECONDS, &lMin}}))) pHost = NULL;
    } catch (int) {
        pHost = NULL;
    }
    const WAVEFORMATEX* pwfx = m_sndMessage.GetFormat();
    const DWORD cb = m_sndMessage.GetDataSize();
    // At 8000 bytes a second, 24000 bytes are 3000 ms. The product is formed in 64 bits because cb
    // * 1000 would overflow 32 bits from about 4.3 million bytes on.
    const DWORD dwMs = (pwfx && pwfx->nAvgBytesPerSec) ? (DWORD)((ULONGLONG)cb * 1000 / pwfx->nAvgBytesPerSec) : 0;
    if (lMin < 0) lMin = 0;
    // With a minimum of 2 seconds a recording of 1500 ms is dropped. Without a host the minimum
    // stays 0, and only an empty recording is.
    if (cb == 0 || dwMs < (DWORD)lMin * 1000) {
        DebugTrace("CScriptIn::InitInstance()\tERROR - No message recorded");
        return;
    }
    m_sndMessage.ConvertTo(m_wWaveFormat);
    CVoiceMessage msg;
    msg.strCallerID = m_sCallerID;
    msg.strCallerName = m_sCallerName;
    msg.strRecipient = m_strUserName;
    msg.ullSubmitTime = GetCurrentFileTime();
    // Rounded down to whole seconds: 4900 ms are given as 4.
    msg.lSeconds = (LONG)(m_sndMessage.GetLength() / 1000);
    msg.strWaveFile = GetTempFileName();
    if (msg.strWaveFile.IsEmpty() || !m_sndMessage.Save(msg.strWaveFile)) {
        DebugTrace("CScriptIn::InitInstance()\tERROR - fail to submit message");
        if (!msg.strWaveFile.IsEmpty()) ::DeleteFile(msg.strWaveFile);
        return;
    }
    // Without a host the result is set directly, so both ways of not reaching it lead to Keep. The
    // temporary file is deleted at the end in every case, so Submit and Keep must be done with it
    // when they return.
    const DWORD dwResult = pHost ? CVoiceSpool::Submit(pHost, msg, &m_sndCallerName) : CVoiceSpool::kNoHost;
    if (dwResult == 0) {
        DebugTrace("CScriptIn::InitInstance()\tMessage submited");
    } else if (dwResult == CVoiceSpool::kNoHost && CVoiceSpool::Keep(msg, &m_sndCallerName)) {
        DebugTrace("CScriptIn::SubmitVoiceMessage()\tHost unreachable - message kept for the next connection");
    } else {
        DebugTrace("CScriptIn::InitInstance()\tERROR - fail to submit message");
    }
    ::DeleteFile(msg.strWaveFile);
}
