// The outbound job script: the thread body with its wrap-up, voice delivery
// by a call, the pager job through the line's modem, and the job log.
#include "ScriptOut.h"

#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "ScriptVoiceSpool.h"

#include "../OrbLink/Host.h"
#include "../OrbLink/LinkTypes.h"
#include "../Util/Bin.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"
#include "../Util/tapi/TapiApp.h"

#include <tapi.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries out one outbound job on its own thread: it reads the job's properties from the host,
// delivers it as a voice call, a fax or a page, and reports the result. InitInstance runs RunJob,
// turns whatever that throws into an error code and then hands over to WrapUp, which frees the
// line, writes the log row and releases the job. Steps fail by throwing: an int is a script event,
// a DWORD an error code. The call, modem handle and call screen live in members, so WrapUp can
// free them wherever a step broke off. Abort and service stop set flags and events that the
// delivery steps look at between waits. The text, number and log helpers near the end work from
// their arguments alone.
IMPLEMENT_DYNCREATE(CScriptOut, CScriptIn)

namespace {

const char kSource[] = "OrbAttn";

// Called-party texts of the outbound calls and the new-mail page.
const UINT IDS_CALLED_PARTY_FAX = 20110;
// GetResString may give an empty text for these; the call is then made with NULL as the
// called-party text.
const UINT IDS_CALLED_PARTY_VOICE = 20111;
const UINT IDS_CALLED_PARTY_PAGE = 20112;
const UINT IDS_NEW_MAIL_PAGE = 2342;
// Takes the place of the resource text whenever that one does not hold exactly the conversions
// PagerNotificationText passes arguments for.
const char kNewMailPage[] = "%d new voice messages, %d new faxes for %s";

// The longest greeting or message delay taken from the system properties.
const LONG kMaxDelaySeconds = 3600;
// The longest a voice call may take to be answered.
const DWORD kConnectWaitMs = 300000;

// The greeting of a voice delivery.
enum {
    // Numbers passed to AddPrompts for its %A items. The playing order is set by the calls in
    // VoiceSend, not by these values: 312 is heard before 307, for example.
    kPromptPause = 100,
    kPromptHello = 306,
    kPromptMessageFrom = 312,
    kPromptGreeting1 = 307,
    kPromptGreeting2 = 250,
    kPromptPressAnyKey = 304,
    kPromptGreeting3 = 308,
    kPromptSeconds = 309,
    kPromptEnd1 = 310,
    kPromptEnd2 = 311,
};

// Serves the trace lines only. Events without a case, such as a user abort or a timeout, read
// "unknown signal", so that text does not mean the number was invalid.
const char* OutEventName(int nEvent) {
    switch (nEvent) {
        case CScript::eeCallState: return "call state";
        case CScript::eeHookSwitch: return "hook switch";
        case CScript::eeFax: return "fax";
        case CScript::eeMediaMode: return "media mode";
        case CScript::eeNoHost: return "host";
        case CScript::eeCritical: return "critical error";
        default: return "unknown signal";
    }
}

// Guards m_fAbort and the line's m_pScriptOut, which other threads may touch while the script
// runs. The application's lock is used when there is an application object; otherwise one static
// lock serves all callers here.
CCriticalSection& ScriptLock() {
    if (COrbAttnMain* pApp = COrbAttnMain::Get()) return pApp->LineScriptsLock();
    static CCriticalSection s_cs;
    return s_cs;
}

// Both tests are needed: a sound object that was never filled by the host has nothing to play, and
// VoiceSend then uses a pause in place of the recorded name.
BOOL HasContent(CSound& snd) { return snd.GetFormat() != NULL && snd.GetDataSize() > 0; }

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 4294967298.
ULONGLONG FileTime64(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// A registry text read without a trace when it is missing (an unset log
// file is the normal case).
CString ReadRootText(const char* szValue) {
    HKEY hKey = NULL;
    if (::RegOpenKeyEx(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, 0, KEY_READ, &hKey) != 0) return CString();
    char sz[1024] = "";
    // One byte less than the buffer is offered, which keeps room for the terminator set below;
    // registry text need not be stored with one.
    DWORD cb = sizeof(sz) - 1, dwType = 0;
    LONG l = ::RegQueryValueEx(hKey, szValue, NULL, &dwType, reinterpret_cast<BYTE*>(sz), &cb);
    ::RegCloseKey(hKey);
    // A value of another type, or one too long for the buffer, counts as unset and gives an empty
    // text, which switches the job log off.
    if (l != 0 || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return CString();
    sz[cb < sizeof(sz) ? cb : sizeof(sz) - 1] = '\0';
    return CString(sz);
}

// TRUE when the text holds %d, %d and %s in that order and no other
// conversion ("%%" is a percent sign).
BOOL IsNotificationFormat(const char* szFormat) {
    static const char kWant[] = "dds";
    int n = 0;
    for (const char* p = szFormat; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // Widths and flags are refused too, since the character right after the percent sign must
        // be the wanted one: "%5d" fails on '5'. A lone '%' at the end fails here as well, on the
        // terminator, so the loop does not step past the end of the text.
        if (n >= 3 || *p != kWant[n]) return FALSE;
        ++n;
    }
    // Too few conversions fail here: "%d new for %s" is already refused at the 's', and "%d and
    // %d" ends with n at 2.
    return n == 3;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CScriptOut::CScriptOut() {
    DebugTrace("CScriptOut::CScriptOut()");
    // The pager engine reports its progress through this back pointer. It is cleared first in the
    // destructor, so a late status finds no owner.
    m_pager.m_pOwner = this;
}

CScriptOut::~CScriptOut() {
    m_pager.m_pOwner = NULL;
    // WrapUp closes the handle and sets it to NULL, so this closes it only when the wrap-up did
    // not get to it.
    if (m_hComm) ::CloseHandle(m_hComm);
}

void CScriptOut::CScriptPager::OnPagerStatus(int nStatus) {
    if (m_pOwner) m_pOwner->OnPagerStatus(nStatus);
}

// ---------------------------------------------------------------------------
// The thread's body

BOOL CScriptOut::InitInstance() {
    // The whole job runs inside this call. Returning FALSE tells MFC to end the thread without
    // entering a message loop. ScriptStarted and ScriptEnded bracket the work, with the wrap-up
    // inside the bracket because it still uses the application object.
    DebugTrace("CScriptOut::InitInstance()");
    COrbAttnMain* pApp = COrbAttnMain::Get();
    if (pApp) pApp->ScriptStarted();
    DWORD dwError = 0;
    BOOL fGiveBack = FALSE;
    try {
        RunJob(&fGiveBack);
    } catch (int nEvent) {
        // Every script event is logged as error 1; which event it was can be seen only in the
        // trace. A thrown DWORD keeps its own code in the log.
        dwError = 1;
        DebugTrace("CScriptOut::InitInstance()\t exeption with %s", OutEventName(nEvent));
    } catch (DWORD dw) {
        // A step that failed without a code of its own still failed.
        dwError = dw ? dw : DWORD(E_FAIL);
    } catch (...) {
        dwError = 1;
        DebugTrace("CScriptOut::InitInstance() \t  EXCEPTION !!!");
    }
    // Reached after success, failure and give-back alike, since the handlers above let no
    // exception through. This is the one place where the job is released.
    WrapUp(dwError, fGiveBack);
    if (pApp) pApp->ScriptEnded();
    return FALSE;
}

// Returns normally when the job is done, has nothing to send or is to be given back; failures
// leave by exception. Setting *pfGiveBack makes WrapUp respool the job in place of releasing it
// with a result.
void CScriptOut::RunJob(BOOL* pfGiveBack) {
    m_pCallScreen = CCallScreen::Connect();

    // The log row is begun before anything can fail, so that a job whose
    // properties can't be read still leaves its error in the log.
    m_strLogPath = ReadRootText("LogFile");
    // Builds the row from scratch on each call, taking media type and recipient from the members
    // as they stand at that moment. That is why it is called again once they are known.
    auto rowStart = [&](LONG lWas, LONG lTimes, ULONGLONG ullSubmit, ULONGLONG ullScheduled) {
        if (m_strLogPath.IsEmpty()) return;
        m_strLogRow = JobLogRowStart(JobLogTime(GetCurrentFileTime()), m_sJob, m_dwMediaType, m_sCallerID,
                                     m_sCallerName, lWas, lTimes, JobLogTime(ullSubmit), JobLogTime(ullScheduled));
    };
    // Placeholder values: a retry count of -1 prints as "0(0)" because the row adds 1, and a time
    // of 0 prints as an empty column.
    rowStart(-1, 0, 0, 0);

    CHost* pHost = HostLink();
    LONG lMedia = 0;
    DWORD dw = pHost->GetJobProps(m_sJob, {{RD_JOB_MEDIA_TYPE, &lMedia},
                                           {RD_JOB_RECIPIENT, &m_sCallerID},
                                           {RD_JOB_RECIPIENT_NAME, &m_sCallerName}});
    if (dw) {
        ReportError(kSource, __LINE__, "GetJobProps( m_sJob, RD_JOB_MEDIA_TYPE, RD_JOB_RECIPIENT, ... )", dw);
        throw dw;
    }
    m_dwMediaType = DWORD(lMedia);

#ifndef NTX_HAVE_ORBFAX
    if (m_dwMediaType == MEDIA_FAX) {
        // This attendant has no fax engine: the job goes back to the spooler
        // as it came, neither tried nor logged.
        DebugTrace("CScriptOut::InitInstance()\t no fax engine - job '%s' given back", (const char*)m_sJob);
        *pfGiveBack = TRUE;
        return;
    }
#endif

    // The retry counts and times are wanted for the log alone, so the host is asked for them only
    // when a log file is set.
    if (!m_strLogPath.IsEmpty()) {
        LONG lTimes = 0, lWas = 0;
        FILETIME ftSubmit = {0, 0}, ftScheduled = {0, 0};
        dw = pHost->GetJobProps(m_sJob, {{RD_JOB_RETRY_TIMES, &lTimes},
                                         {RD_JOB_RETRY_WAS, &lWas},
                                         {RD_JOB_TIME_SUBMIT, &ftSubmit},
                                         {RD_JOB_TIME_SCHEDULED, &ftScheduled}});
        // Done before the result is checked, so that a failed query still leaves a row with the
        // media type and recipient read above.
        rowStart(lWas, lTimes, FileTime64(ftSubmit), FileTime64(ftScheduled));
        if (dw) {
            ReportError(kSource, __LINE__, "GetJobProps( m_sJob, RD_JOB_RETRY_TIMES, ... )", dw);
            throw dw;
        }
    }

    switch (m_dwMediaType) {
        case MEDIA_VOICE:
            // The capability is checked before the call screen is opened or a number dialled, so a
            // job on the wrong line fails without touching the line.
            if (!LineHasCap(LINECAP_DELIVER_VOICE)) {
                DebugTrace("CScriptOut::InitInstance() - Send voice on non-voice line!!!");
                throw int(eeCritical);
            }
            if (m_pCallScreen) {
                m_pCallScreen->BeginNotification(AttnName(), LineId(), FALSE);
                m_pCallScreen->SetCallState(CCallScreen::Pager, 0);
                m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
            }
            dw = VoiceSend();
            if (dw) {
                ReportError(kSource, __LINE__, "VoiceSend()", dw);
                throw dw;
            }
            break;
        case MEDIA_FAX:
            if (!LineHasCap(LINECAP_SEND_FAX)) {
                DebugTrace("CScriptOut::InitInstance() - Send fax on non-fax line!!!");
                throw int(eeCritical);
            }
            if (m_pCallScreen) {
                m_pCallScreen->BeginNotification(AttnName(), LineId(), FALSE);
                m_pCallScreen->SetCallState(CCallScreen::FaxOut, 0);
                m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
            }
            dw = FaxSend();
            if (dw) {
                ReportError(kSource, __LINE__, "FaxSend()", dw);
                throw dw;
            }
            break;
        // Opens its call screen itself, later than the other two, because a pager job may turn out
        // to have nothing to send.
        case MEDIA_PAGER: PagerJob(); break;
        default:
            DebugTrace("CScriptOut::InitInstance()\t media type %lu - nothing to send", (unsigned long)m_dwMediaType);
            break;
    }
}

// Takes the job apart in a fixed order: modem handle, call screen, call, link to the line, log
// row, and last the host. Each pointer is set to NULL after its release, so the destructor and
// later callers find nothing to free twice.
void CScriptOut::WrapUp(DWORD dwError, BOOL fGiveBack) {
    if (m_hComm) {
        ::CloseHandle(m_hComm);
        m_hComm = NULL;
    }
    if (m_pCallScreen) {
        m_pCallScreen->EndNotification();
        m_pCallScreen->Release();
        m_pCallScreen = NULL;
    }
    if (m_pCall) {
        // A call that is already idle has ended and needs no drop. The Release gives back the
        // reference taken by AddRef when the call was made.
        if (m_pCall->GetCallState() != LINECALLSTATE_IDLE) m_pCall->Drop();
        m_pCall->Release();
        m_pCall = NULL;
    }
    BOOL fAbort;
    {
        CSingleLock lock(&ScriptLock(), TRUE);
        // The pointer is cleared only while it still names this script, so another script that has
        // taken the line is left alone. The abort flag is read under the same lock.
        if (m_pLine && m_pLine->m_pScriptOut == this) m_pLine->m_pScriptOut = NULL;
        if (m_pLine) m_pLine->m_fRefresh = TRUE;
        fAbort = m_fAbort;
    }
    // An abort overrides any other result, but only when the job failed: a page that went out just
    // before the user's abort keeps its result. Without an abort, a result already set by a
    // failing step is kept and only an empty one becomes kResultFailed.
    if (dwError != 0) {
        if (fAbort)
            m_dwSendResult = kResultAborted;
        else if (m_dwSendResult == 0)
            m_dwSendResult = kResultFailed;
    }
    // Written before the host is called, so the row is there even when the host can't be reached.
    // The log shows the outcome of the delivery, not of the release.
    if (!fGiveBack && !m_strLogPath.IsEmpty()) AppendJobLog(m_strLogPath, m_strLogRow + JobLogRowEnd(dwError, m_dwSendResult));

    COrbAttnMain* pApp = COrbAttnMain::Get();
    try {
        CHost* pHost = HostLink();
        // The hold is set before the job goes back to the spooler, where it could otherwise be
        // handed out again before the hold is in place.
        if (fGiveBack && pApp) pApp->HoldBackFaxJobs();
        const DWORD dw = fGiveBack ? pHost->SpoolJob(m_sJob) : pHost->ReleaseJob(m_sJob, m_dwSendResult);
        if (dw != 0) {
            DebugTrace("CScriptOut::InitInstance()\t ERROR - %s( %s ) = 0x%X", fGiveBack ? "SpoolJob" : "ReleaseJob",
                       (const char*)m_sJob, (unsigned)dw);
            // Only a broken link is worth keeping the result for. When the host answered with some
            // other error, that is traced and the result is dropped.
            if (!fGiveBack && CVoiceSpool::IsLinkFailure(dw) && pApp) pApp->KeepJobRelease(m_sJob, m_dwSendResult);
        }
    } catch (int) {
        // The host is gone: the job stays handed out to this attendant until
        // it registers again; its result is given then.
        DebugTrace("CScriptOut::InitInstance()\t no host - the result of job '%s' is kept", (const char*)m_sJob);
        if (!fGiveBack && pApp) pApp->KeepJobRelease(m_sJob, m_dwSendResult);
    }
    // Comes last because the calls above still use the host link.
    if (pApp) pApp->ReleaseHost();
    DebugTrace("CScriptOut::~InitInstance()");
}

// ---------------------------------------------------------------------------
// Receivers

void CScriptOut::OnUserReply(DWORD dwReply, const char*) {
    DebugTrace("CScriptOut::OnUserReply( dwUserReply = %lu )", (unsigned long)dwReply);
    if (dwReply != CAttn::UR_ABORT) return;
    {
        CSingleLock lock(&ScriptLock(), TRUE);
        m_fAbort = TRUE;
    }
    m_pager.Abort();
    // A voice delivery stops at its next wait.
    ::SetEvent(m_hEvents[eeUser]);
}

// Raises the call-state event as well as the user event, because WaitCallConnected sleeps on the
// first and VoiceSend's other waits must end too.
void CScriptOut::OnServiceStop() {
    DebugTrace("CScriptOut::OnServiceStop()");
    m_fServiceStop = TRUE;
    m_pager.Abort();
    ::SetEvent(m_hEvents[eeUser]);
    ::SetEvent(m_hEvents[eeCallState]);
}

// The status is the index into both tables, so names and states must keep the same order and
// length. Values outside 0 to 2 are traced and otherwise ignored.
void CScriptOut::OnPagerStatus(int nStatus) {
    static const char* const names[] = {"PAGER_DIALING", "PAGER_SENDING_MSG", "PAGER_MSG_SENT"};
    static const CCallScreen::CALL_SCREEN_STATE states[] = {CCallScreen::PagerDIALING, CCallScreen::PagerSENDING,
                                                            CCallScreen::PagerSENT};
    if (nStatus < 0 || nStatus > 2) {
        DebugTrace("OnPagerStatus( %d, ... )", nStatus);
        return;
    }
    DebugTrace("OnPagerStatus( %s, ... )", names[nStatus]);
    SetCallState(states[nStatus], 0);
}

// ---------------------------------------------------------------------------
// Calls

CString CScriptOut::GetDialable(const char* szAddress) {
    CString strDialable;
    if (m_pLine && szAddress && *szAddress) {
        CTranslateOutput* pOut = m_pLine->TranslateAddress(szAddress, 0, 0);
        if (pOut) {
            strDialable = pOut->GetDialableString();
            delete pOut;
        }
    }
    CString strClean;
    if (!strDialable.IsEmpty() && !CheckDialable(strDialable, &strClean)) {
        DebugTrace("CScriptOut::GetDialable() -> '%s' is no dial string", (const char*)JobLogField(strDialable));
        strClean.Empty();
    }
    if (strClean.IsEmpty()) DebugTrace("CScriptOut::GetDialable() -> EMPTY DILABLE ADDRES");
    return strClean;
}

// Only starts the call: 0 means that m_pCall is set, not that anybody answered, which
// WaitCallConnected finds out. On failure m_pCall is left as it was and an error code is returned,
// not thrown.
DWORD CScriptOut::MakeTAPIVoiceCall() {
    const CString strDialable = GetDialable(m_sCallerID);
    DebugTrace("CScriptOut::MakeTAPIVoiceCall( '%s' )", (const char*)strDialable);
    DWORD dwResult = 0;
    if (strDialable.IsEmpty() || m_pLine == NULL) {
        dwResult = ERROR_INVALID_PARAMETER;
        ReportError(kSource, __LINE__, "! szDialable.IsEmpty()", dwResult);
    } else {
        const CString str = GetResString(IDS_CALLED_PARTY_VOICE);
        // The untranslated number is given for display, while the cleaned one from GetDialable is
        // what gets dialled.
        LPLINECALLPARAMS pcp = m_pLine->CreateCallParams(NULL, m_sCallerID, str.IsEmpty() ? NULL : (const char*)str,
                                                         NULL, NULL);
        if (pcp == NULL) {
            dwResult = DWORD(E_OUTOFMEMORY);
            ReportError(kSource, __LINE__, "pcp = m_pLine->CreateCallParams( 0, m_sCallerID, str )", dwResult);
        } else {
            pcp->dwBearerMode = LINEBEARERMODE_VOICE;
            pcp->dwMediaMode = LINEMEDIAMODE_AUTOMATEDVOICE;
            pcp->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
            CCall* pCall = NULL;
            const LONG l = m_pLine->MakeCall(strDialable, 0, pcp, &pCall);
            // The parameters are freed right after the attempt, whether or not it succeeded, so no
            // return path has to do it.
            CTapiApp::FreeCallParams(pcp);
            // The class check is what makes the cast to CDynamicCall below valid. A call that was
            // made but is of another class is dropped, as nothing would own it afterwards.
            if (!TAPI_SUCCEEDED(l) || pCall == NULL || !pCall->IsKindOf(RUNTIME_CLASS(CDynamicCall))) {
                dwResult = DWORD(E_FAIL);
                ReportError(kSource, __LINE__,
                            "TAPI_SUCCEEDED( m_pLine->MakeCall( szDialable, 0, pcp, ( CCall** ) & m_pCall ) )", dwResult);
                if (pCall && TAPI_SUCCEEDED(l)) pCall->Drop();
            } else {
                // The call's own reference: it outlives its IDLE state until
                // the wrap-up lets it go.
                pCall->AddRef();
                m_pCall = static_cast<CDynamicCall*>(pCall);
            }
        }
    }
    DebugTrace("CScriptOut::MakeTAPIVoiceCall returns %x.", (unsigned)dwResult);
    return dwResult;
}

// Makes the pass-through variant of the call: TAPI leaves the modem to the application, which then
// drives it through the comm handle. Ownership is as in MakeTAPIVoiceCall: m_pCall holds a
// reference until the wrap-up. A call type other than fax or page goes out without a called-party
// text.
DWORD CScriptOut::MakePassThroughCall(const char* szDialable, const char* szDisplayable, int nCallType) {
    DebugTrace("CScriptOut::MakePassThroughCall( '%s' )", szDialable ? szDialable : "");
    if (m_pLine == NULL || szDialable == NULL || *szDialable == '\0') return ERROR_INVALID_PARAMETER;
    CString str;
    if (nCallType == CALLTYPE_FAX) str = GetResString(IDS_CALLED_PARTY_FAX);
    if (nCallType == CALLTYPE_PAGE) str = GetResString(IDS_CALLED_PARTY_PAGE);
    LPLINECALLPARAMS pcp =
        m_pLine->CreateCallParams(NULL, szDisplayable, str.IsEmpty() ? NULL : (const char*)str, NULL, NULL);
    if (pcp == NULL) {
        ReportError(kSource, __LINE__, "pcp = m_pLine->CreateCallParams( 0, szDisplayable, str )", DWORD(E_OUTOFMEMORY));
        return DWORD(E_OUTOFMEMORY);
    }
    pcp->dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
    pcp->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    pcp->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    CCall* pCall = NULL;
    const LONG l = m_pLine->MakeCall(szDialable, 0, pcp, &pCall);
    CTapiApp::FreeCallParams(pcp);
    if (!TAPI_SUCCEEDED(l) || pCall == NULL || !pCall->IsKindOf(RUNTIME_CLASS(CDynamicCall))) {
        ReportError(kSource, __LINE__, "TAPI_SUCCEEDED( m_pLine->MakeCall( szDialable, 0, pcp, ( CCall** ) & m_pCall ) )",
                    DWORD(E_FAIL));
        if (pCall && TAPI_SUCCEEDED(l)) pCall->Drop();
        return DWORD(E_FAIL);
    }
    pCall->AddRef();
    m_pCall = static_cast<CDynamicCall*>(pCall);
    return 0;
}

// Returns TRUE only for a connected call. Timeout, busy, hang-up, abort and service stop all give
// FALSE, so the caller can't tell them apart by the result.
BOOL CScriptOut::WaitCallConnected(DWORD dwMs) {
    // Dialling, proceeding and ringback come first: only CONNECTED, or an
    // end of the call (busy, gone), ends the wait. The call reads IDLE until
    // its first state arrives.
    const ULONGLONG ullEnd = ::GetTickCount64() + dwMs;
    // Tells the two meanings of IDLE apart. IDLE, IDLE, DIALING keeps waiting, while DIALING
    // followed by IDLE ends the wait as unanswered.
    BOOL fStarted = FALSE;
    for (;;) {
        const DWORD dwState = m_pCall ? m_pCall->GetCallState() : DWORD(LINECALLSTATE_IDLE);
        if (dwState == LINECALLSTATE_CONNECTED) return TRUE;
        if (dwState != LINECALLSTATE_IDLE) fStarted = TRUE;
        if (m_pCall == NULL ||
            (dwState & (LINECALLSTATE_BUSY | LINECALLSTATE_DISCONNECTED | LINECALLSTATE_SPECIALINFO)) ||
            (fStarted && dwState == LINECALLSTATE_IDLE)) {
            DebugTrace("CScriptOut::WaitCallConnected()\tthe call ended unanswered (state 0x%X)", (unsigned)dwState);
            return FALSE;
        }
        {
            CSingleLock lock(&ScriptLock(), TRUE);
            if (m_fAbort || m_fServiceStop) return FALSE;
        }
        const ULONGLONG ullNow = ::GetTickCount64();
        if (ullNow >= ullEnd) return FALSE;
        // The wait is cut into slices of at most 500 ms because a user abort does not raise the
        // call-state event; the flag is then noticed within about half a second. With 120 ms left,
        // the last slice is 120 ms.
        const ULONGLONG ullLeft = ullEnd - ullNow;
        ::WaitForSingleObject(m_hEvents[eeCallState], DWORD(ullLeft < 500 ? ullLeft : 500));
    }
}

// ---------------------------------------------------------------------------
// Voice delivery

DWORD CScriptOut::VoiceSend() {
    DebugTrace("CScriptOut::VoiceSend()...");
    CHost* pHost = HostLink();
    CString strMsg;
    pHost->GetJobMessage(m_sJob, &strMsg);
    if (strMsg.IsEmpty()) throw int(eeCritical);
    CString strFile, strSender;
    pHost->GetMessageProps(strMsg, {{RD_WAVE_FILE, &strFile}, {RD_SENDER_NAME, &strSender}});
    DebugTrace("CScriptOut::VoiceSend() - (%s).", (const char*)strFile);
    if (strFile.IsEmpty()) throw int(eeCritical);
    // A message that can't be read is not worth a call.
    if (!m_sndMessage.Load(strFile)) {
        DebugTrace("CScriptOut::VoiceSend() - cannot load '%s'", (const char*)strFile);
        throw int(eeCritical);
    }

    // These start values hold for any property the host leaves untouched: no greeting delay, 10
    // seconds until the message, greeting repeated.
    LONG lGreetingDelay = 0, lMessageDelay = 10;
    BOOL fRepeat = TRUE;
    pHost->GetSystemProps({{RD_SYS_VOICE_GREETING_DELAY, &lGreetingDelay},
                           {RD_SYS_VOICE_MESSAGE_DELAY, &lMessageDelay},
                           {RD_SYS_VOICE_REPEAT, &fRepeat}});
    // A value of -5 becomes 0 and 7200 becomes 3600. The upper limit also keeps the later
    // conversion to milliseconds well inside a DWORD: 3600 gives 3600000.
    auto clamp = [](LONG l) { return l < 0 ? 0 : (l > kMaxDelaySeconds ? kMaxDelaySeconds : l); };
    lGreetingDelay = clamp(lGreetingDelay);
    lMessageDelay = clamp(lMessageDelay);
    DebugTrace("CScriptOut::VoiceSend() - GreetingDelay=%d MessageDelay=%d RepeatGreeting=%d.", (int)lGreetingDelay,
               (int)lMessageDelay, (int)fRepeat);

    SetCallState(CCallScreen::CSS_DIALING);
    DWORD dw = MakeTAPIVoiceCall();
    if (dw) {
        ReportError(kSource, __LINE__, "MakeTAPIVoiceCall()", dw);
        throw dw;
    }
    // Digit and media monitoring are requested before the wait, so they are already in place when
    // the called party can first press a key.
    m_pCall->MonitorDigits(LINEDIGITMODE_DTMF);
    m_pCall->MonitorMedia(LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE);
    if (!WaitCallConnected(kConnectWaitMs)) {
        DebugTrace("CScriptOut::VoiceSend() Can't connect within specified time!");
        throw int(eeTimeout);
    }
    m_fAnswered = TRUE;

    // Between the steps: the call must still be there, and not aborted.
    auto checkCall = [&] {
        {
            CSingleLock lock(&ScriptLock(), TRUE);
            if (m_fAbort) throw int(eeUser);
        }
        if (m_fServiceStop) throw int(eeCritical);
        if (m_pCall->GetCallState() != LINECALLSTATE_CONNECTED) throw int(eeCallState);
    };
    // The message time counts from the answer, so the greeting delay is part of it. With delays of
    // 4 and 10 seconds, 6 remain for the greeting. When the greeting delay uses up all the time,
    // the loop below ends at once and the message follows directly.
    const ULONGLONG ullEnd = ::GetTickCount64() + ULONGLONG(lMessageDelay) * 1000;
    if (lGreetingDelay != 0) {
        // A key pressed during the delay is discarded, so that it is not taken as the reply to a
        // greeting that has not been heard yet.
        if (Wait(DWORD(lGreetingDelay) * 1000) == eeDigit) m_pCall->ClearDigits();
        checkCall();
    }

    SetCallState(CCallScreen::CSS_PLAYGREETING);
    CSound sndName;
    if (!strSender.IsEmpty()) {
        pHost->GetUserProps(strSender, {{RD_RECORDED_NAME, &sndName}});
        if (HasContent(sndName)) DebugTrace("CScriptOut::VoiceSend() will play mailbox name.");
    }

    // This start value stands when the loop ends before its first greeting; the test further down
    // takes it as leave to play the message.
    int r = eeTimeout;
    do {
        const ULONGLONG ullNow = ::GetTickCount64();
        if (ullNow >= ullEnd) break;
        const int nRemaining = int((ullEnd - ullNow) / 1000);
        // Each round starts by checking the call, so a hang-up or abort during the last greeting
        // ends the loop here by exception.
        checkCall();
        ResetQueue();
        AddPrompts("%A", kPromptHello);
        if (HasContent(sndName))
            AddPrompts("%A %S", kPromptMessageFrom, &sndName);
        else
            AddPrompts("%A", kPromptPause);
        AddPrompts("%A %A %A %A", kPromptGreeting1, kPromptGreeting2, kPromptPressAnyKey, kPromptGreeting3);
        // The remaining seconds are spoken only when more than 8 are left, and they are counted
        // anew each round: 9 is announced, 8 is not.
        if (nRemaining - 8 > 0) AddPrompts("%N %A", nRemaining, kPromptSeconds);
        AddPrompts("%A", kPromptPause);
        r = Play(FALSE);
    } while (r != eeDigit && fRepeat);

    if (r == eeDigit) {
        SetCallState(CCallScreen::CSS_USERREPLIED);
        m_pCall->ClearDigits();
    } else {
        // Reached when no key came. If greetings were repeated, the time is normally used up and
        // the message follows; if not, the rest of the time is spent waiting for a key.
        checkCall();
        const ULONGLONG ullNow = ::GetTickCount64();
        if (ullNow < ullEnd) {
            DebugTrace("CScriptOut::VoiceSend() wait for user response or time to play message...");
            SetCallState(CCallScreen::CSS_WAITUSERREPLY);
            r = Wait(DWORD(ullEnd - ullNow));
            if (r == eeDigit) {
                SetCallState(CCallScreen::CSS_USERREPLIED);
                m_pCall->ClearDigits();
            }
        }
    }

    // A finished greeting, a key and a timeout all lead to the message. Another event skips it and
    // is thrown at the end of the method.
    if (r == eeWave || r == eeDigit || r == eeTimeout) {
        checkCall();
        DebugTrace("CScriptOut::VoiceSend() Play Sound File - (%s).", (const char*)strFile);
        SetCallState(CCallScreen::CSS_PLAYMESSAGE);
        ResetQueue();
        AddPrompts("%S", &m_sndMessage);
        r = Play(TRUE);
        DebugTrace("CScriptOut::VoiceSend() - Play() returns %x.", (unsigned)r);
        // Only here does the delivery count as done. A hang-up in the middle of the message gives
        // another value, which is thrown below, and the job fails.
        if (r == eeWave) {
            // The message has been heard whole: a hang-up over the closing
            // prompts does not undo the delivery.
            try {
                PlayPrompts("%A %A %A", kPromptPause, kPromptEnd1, kPromptEnd2);
            } catch (int nEvent) {
                DebugTrace("CScriptOut::VoiceSend() - the call ended after the message (%s)", OutEventName(nEvent));
            }
        }
    }
    SetCallState(CCallScreen::CSS_CALLCOMPLETED);
    if (r == eeWave) return 0;
    DebugTrace("CScriptOut::VoiceSend() - exception (%x).", (unsigned)r);
    throw int(r);
}

// FaxSend is in ScriptFax.cpp.

// ---------------------------------------------------------------------------
// The pager job

void CScriptOut::PagerJob() {
    CHost* pHost = HostLink();
    const CString strDialable = GetDialable(m_sCallerID);
    CString strPin;
    LONG lProtocol = -1;
    DWORD dw = pHost->GetJobProps(m_sJob, {{RD_JOB_PAGER_PIN, &strPin}, {RD_JOB_PAGER_PROTOCOL, &lProtocol}});
    if (dw) {
        ReportError(kSource, __LINE__, "GetJobProps( m_sJob, RD_JOB_PAGER_PIN, RD_JOB_PAGER_PROTOCOL )", dw);
        throw dw;
    }
    CString strMsg;
    pHost->GetJobMessage(m_sJob, &strMsg);  // a new-mail page has none
    const BOOL fNotification = strMsg.IsEmpty();
    CString strText, strCallback;
    if (!fNotification) {
        DebugTrace(">>>Normal Pager message");
        CString strSender, str03;
        CBin body;
        pHost->GetMessageProps(strMsg, {{RD_SENDER_NAME, &strSender}, {RD_MSG_STRING_03, &str03}, {RD_BODY, &body}});
        // The body's bytes as text, to its first NUL.
        CString strBody;
        // The body is a block of bytes that need not end in a NUL, so its size bounds the search
        // for one.
        if (body.GetSize() > 0 && body.GetBuffer()) {
            const char* p = reinterpret_cast<const char*>(body.GetBuffer());
            strBody = CString(p, int(strnlen(p, body.GetSize())));
        }
        // The callback number is fetched only in the case where PagerMessageText would use it: a
        // numeric page whose own string is empty.
        if (lProtocol == PAGER_NUMERIC && str03.IsEmpty())
            pHost->GetUserProps(m_sCallerName, {{RD_CALLBACK_NUMBER, &strCallback}});
        strText = PagerMessageText(lProtocol, strSender, str03, strBody, strCallback, m_sCallerName);
    } else {
        DebugTrace(">>>Notification Pager message");
        LONG lFlags = 0, lFax = 0, lVoice = 0;
        pHost->GetUserProps(m_sCallerName, {{RD_UN_FLAGS, &lFlags}, {RD_CALLBACK_NUMBER, &strCallback}});
        pHost->GetUserMsgsNb(m_sCallerName, 8, 2, lFax);
        pHost->GetUserMsgsNb(m_sCallerName, 8, 1, lVoice);
        strText = PagerNotificationText(lProtocol, DWORD(lFlags), lVoice, lFax, m_sCallerName, strCallback,
                                        GetResString(IDS_NEW_MAIL_PAGE));
    }
    DebugTrace("m_sCallerName=%s, sMsgTxt=%s", (const char*)JobLogField(m_sCallerName),
               (const char*)JobLogField(strText));
    // An empty text is no error: the job ends normally and is logged as OK. This test comes before
    // those for number and protocol, so a notification that is switched off does not fail for want
    // of a number.
    if (strText.IsEmpty()) {
        DebugTrace("CScriptOut::InitInstance()\t Ignoring this pager job (Nothing send)");
        return;
    }
    // Neither a page without a number nor one of a protocol nobody speaks
    // counts as sent.
    if (strDialable.IsEmpty()) {
        ReportError(kSource, __LINE__, "! szDialable.IsEmpty()", ERROR_INVALID_PARAMETER);
        throw DWORD(ERROR_INVALID_PARAMETER);
    }
    if (lProtocol != PAGER_TAP && lProtocol != PAGER_NUMERIC) {
        ReportError(kSource, __LINE__, "lProtocol == 1 || lProtocol == 2", ERROR_INVALID_PARAMETER);
        throw DWORD(ERROR_INVALID_PARAMETER);
    }

    if (m_pCallScreen) {
        m_pCallScreen->BeginNotification(AttnName(), LineId(), FALSE);
        m_pCallScreen->SetCallState(CCallScreen::Pager, 0);
        m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
    }
    dw = MakePassThroughCall(strDialable, m_sCallerID, CALLTYPE_PAGE);
    if (dw) {
        ReportError(kSource, __LINE__, "MakePassThroughCall( szDialable, m_sCallerID, CALLTYPE_PAGE )", dw);
        throw dw;
    }
    const DWORD dwHandle = m_pLine->GetID_UINT("comm/datamodem");
    // Both 0 and -1 are taken as no handle. If no system error is set, E_FAIL is used so that a
    // nonzero code is thrown.
    if (dwHandle == 0 || dwHandle == DWORD(-1)) {
        dw = ::GetLastError();
        if (dw == 0) dw = DWORD(E_FAIL);
        ReportError(kSource, __LINE__, "IsValidHandle( hComm )", dw);
        throw dw;
    }
    // Kept in the member before anything else can throw, so the wrap-up closes it on every path.
    m_hComm = HANDLE(UINT_PTR(dwHandle));
    {
        // An abort may have come while the call was being set up, before the pager engine had
        // anything to stop, so the flag is looked at once more before sending.
        CSingleLock lock(&ScriptLock(), TRUE);
        if (m_fAbort) throw int(eeUser);
    }
    if (m_fServiceStop) throw int(eeCritical);
    // Only the TAP form takes the PIN; the direct form sends the number and the text alone.
    dw = lProtocol == PAGER_TAP ? m_pager.PagerSendTAP(m_hComm, strDialable, strPin, strText)
                                : m_pager.PagerSendDirect(m_hComm, strDialable, strText);
    if (dw) {
        ReportError(kSource, __LINE__, lProtocol == PAGER_TAP ? "PagerSendTAP()" : "PagerSendDirect()", dw);
        throw dw;
    }
    // The time of the last notice is stored only after the page went out, so a failed attempt
    // leaves the old time standing.
    if (fNotification) {
        const ULONGLONG ull = GetCurrentFileTime();
        FILETIME ft;
        ft.dwLowDateTime = DWORD(ull);
        ft.dwHighDateTime = DWORD(ull >> 32);
        pHost->SetUserProps(m_sCallerName, {{RD_UN_LAST_TIME, &ft}});
    }
}

// ---------------------------------------------------------------------------
// Pure parts

CString CScriptOut::NumericPagerText(const char* szText) {
    CString str = szText ? szText : "";
    KeypadDigits(str);
    CString strKeys;
    for (int i = 0; i < str.GetLength(); ++i) {
        const char ch = str[i];
        if ((ch >= '0' && ch <= '9') || ch == '*' || ch == '#') strKeys += ch;
    }
    return strKeys;
}

// A numeric page carries one number, the first that is not empty among the message's string, the
// callback number and the user name. Other protocols get the parts joined by '|', with empty ones
// left out: sender "Desk", no string and body "Call" give "Desk|Call". NULL arguments count as
// empty.
CString CScriptOut::PagerMessageText(LONG lProtocol, const char* szSender, const char* szString03,
                                     const char* szBody, const char* szCallback, const char* szUser) {
    auto sz = [](const char* p) { return p ? p : ""; };
    if (lProtocol == PAGER_NUMERIC) {
        const char* szFrom = *sz(szString03) ? szString03 : (*sz(szCallback) ? szCallback : sz(szUser));
        return NumericPagerText(szFrom);
    }
    CString str = sz(szSender);
    if (*sz(szString03)) str += CString("|") + szString03;
    if (*sz(szBody)) str += CString("|") + szBody;
    return str;
}

// An empty result means no page: bit 0 of the flags is clear, or nothing is new. Negative counts
// are treated as 0. For TAP, 3 voice messages and no fax for "box7" give "3 new voice messages, 0
// new faxes for box7" with the built-in text; other protocols get the callback number or, without
// one, the name as keypad digits.
CString CScriptOut::PagerNotificationText(LONG lProtocol, DWORD dwFlags, LONG lNewVoice, LONG lNewFax,
                                          const char* szUser, const char* szCallback, const char* szFormat) {
    if (!(dwFlags & 1)) return CString();
    if (lNewVoice < 0) lNewVoice = 0;
    if (lNewFax < 0) lNewFax = 0;
    if (lNewVoice == 0 && lNewFax == 0) return CString();
    const char* szName = szUser ? szUser : "";
    if (lProtocol == PAGER_TAP) {
        const char* szUse = szFormat && IsNotificationFormat(szFormat) ? szFormat : kNewMailPage;
        CString str;
        str.Format(szUse, (int)lNewVoice, (int)lNewFax, szName);
        return str;
    }
    return NumericPagerText(szCallback && *szCallback ? szCallback : szName);
}

// Spaces, '-', '.' and brackets are dropped, and any other character outside the dial set refuses
// the whole text: "(555) 010-0199" becomes "5550100199", while a leading '+' fails. The cleaned
// text must have 1 to 60 characters. On refusal *pstrClean is emptied; the pointer may be NULL.
BOOL CScriptOut::CheckDialable(const char* szAddress, CString* pstrClean) {
    CString strClean;
    for (const char* p = szAddress ? szAddress : ""; *p; ++p) {
        const char ch = *p;
        if (ch == ' ' || ch == '-' || ch == '.' || ch == '(' || ch == ')') continue;
        if (!std::strchr("0123456789*#,WwPpTt!", ch)) {
            if (pstrClean) pstrClean->Empty();
            return FALSE;
        }
        strClean += ch;
    }
    const BOOL fOk = !strClean.IsEmpty() && strClean.GetLength() <= 60;
    if (pstrClean) *pstrClean = fOk ? strClean : CString();
    return fOk;
}

const char* CScriptOut::JobLogHeader() {
    return "Current Time\tJob ID\tType\tTo(ID)\tTo(Name)\tRetry\tSubmit\tScedule\tResult\tFaxRes\n";
}

// Tabs separate the columns and line feeds the rows, so a control character inside a value would
// shift or split the log. Each becomes one space, which keeps the length. The trace lines use this
// for the same reason.
CString CScriptOut::JobLogField(const char* szText) {
    CString str = szText ? szText : "";
    for (int i = 0; i < str.GetLength(); ++i) {
        // Compared as unsigned, since where char is signed the bytes from 0x80 up would be
        // negative and accented letters would turn into spaces.
        const unsigned char ch = (unsigned char)str[i];
        if (ch < 0x20 || ch == 0x7F) str.SetAt(i, ' ');
    }
    return str;
}

CString CScriptOut::JobLogTypeName(DWORD dwMediaType) {
    switch (dwMediaType) {
        case MEDIA_VOICE: return "VOICE";
        case MEDIA_FAX: return "FAX";
        case MEDIA_PAGER: return "PAGE";
        default: return "UNKNOWN";
    }
}

// FILETIME counts units of 100 ns, so the distance from 1970 is divided by ten million:
// 116444736010000000 gives second 1. Times before 1970, and thus the 0 of an unset time, give an
// empty column. The reentrant localtime_r is used because several scripts may log at once.
CString CScriptOut::JobLogTime(ULONGLONG ullFileTime) {
    const ULONGLONG kEpoch = 116444736000000000ULL;  // 1970-01-01 as a FILETIME
    if (ullFileTime < kEpoch) return CString();
    const time_t t = time_t((ullFileTime - kEpoch) / 10000000ULL);
    struct tm tmLocal;
    if (localtime_r(&t, &tmLocal) == NULL) return CString();
    char sz[128];
    const size_t n = strftime(sz, sizeof(sz), "%c", &tmLocal);
    return n ? CString(sz) : CString();
}

// Gives the first eight columns and ends in a tab, so that JobLogRowEnd can be appended directly.
// The retry column shows the current attempt, counted from 1, and the allowed retries: 0 earlier
// tries and 3 retries print as "1(3)".
CString CScriptOut::JobLogRowStart(const char* szNow, const char* szJob, DWORD dwMediaType, const char* szTo,
                                   const char* szToName, LONG lRetryWas, LONG lRetryTimes, const char* szSubmit,
                                   const char* szScheduled) {
    CString str;
    str.Format("%s\t%s\t%s\t%s\t%s\t%d(%d)\t%s\t%s\t", (const char*)JobLogField(szNow), (const char*)JobLogField(szJob),
               (const char*)JobLogTypeName(dwMediaType), (const char*)JobLogField(szTo),
               (const char*)JobLogField(szToName), (int)(lRetryWas + 1), (int)lRetryTimes,
               (const char*)JobLogField(szSubmit), (const char*)JobLogField(szScheduled));
    return str;
}

// Supplies the line end, and with it the last columns. The send result is written only for a
// failed job; a successful row stops after "OK".
CString CScriptOut::JobLogRowEnd(DWORD dwError, DWORD dwSendResult) {
    if (dwError == 0) return "OK\n";
    CString str;
    str.Format("ERR: 0x%X\t0x%X\n", (unsigned)dwError, (unsigned)dwSendResult);
    return str;
}

// Adds one row to the log and writes the header first if the file is empty. Failures are traced
// and reported by the return value; they do not throw, and the wrap-up goes on without looking at
// the result.
BOOL CScriptOut::AppendJobLog(const char* szPath, const CString& strRow) {
    const char* szShown = szPath ? szPath : "";
    // The path must be absolute, so it does not depend on the current directory, and hold no
    // control characters. A NULL path is refused here too.
    BOOL fPathOk = szPath && szPath[0] == '/' && std::strlen(szPath) < 4096;
    for (const char* p = szShown; fPathOk && *p; ++p) fPathOk = (unsigned char)*p >= 0x20 && *p != 0x7F;
    if (!fPathOk) {
        DebugTrace("Cannot open log file '%s'", (const char*)JobLogField(szShown));
        return FALSE;
    }
    const int fd = ::open(szPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) {
        DebugTrace("Cannot open log file '%s'", szPath);
        return FALSE;
    }
    struct stat st;
    // A path that names a directory, device or pipe is refused; only a regular file has a size
    // that tells whether the header is needed.
    BOOL fOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!fOk) DebugTrace("Cannot open log file '%s'", szPath);
    // One writer at a time, so that the header comes first and rows stay whole.
    if (fOk && ::flock(fd, LOCK_EX) == 0) {
        std::string text;
        // The size is read again under the lock, because another writer may have added the header
        // while this one was waiting.
        if (::fstat(fd, &st) == 0 && st.st_size == 0) text = JobLogHeader();
        text.append((const char*)strRow, size_t(strRow.GetLength()));
        size_t done = 0;
        // write may take only part of the text: of 120 bytes, 50 may go first, and the next round
        // continues at byte 50 with the remaining 70. An interrupted call is repeated; a return of
        // 0 counts as failure, so the loop can't spin without progress.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                DebugTrace("Cannot write log file '%s'", szPath);
                fOk = FALSE;
                break;
            }
            done += size_t(n);
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return fOk;
}
