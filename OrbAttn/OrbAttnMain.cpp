// The attendant service: start and stop, the 5-second tick that keeps the
// host link, the lines and the spooler polls, and the start of the scripts.
#include "OrbAttnMain.h"

#include "DynamicLine.h"
#include "Script.h"
#include "ScriptOut.h"
#include "ScriptVoiceSpool.h"

#include "../OrbLink/Host.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"
#include "../Util/tapi/TapiApp.h"
#include "../Util/wave/Sound.h"

#if __has_include(<ntx_mm_tapi.h>)
#include <ntx_mm_tapi.h>
// Set only when the header is found. Without it InstallWaveDevices has an empty body and OnStop
// leaves out the provider reset, so the two places must stay under the same switch.
#define ORBATTN_WAVE_DEVICES 1
#endif

#include <vector>

COrbAttnMain* COrbAttnMain::s_pApp = NULL;

namespace {

const char kSource[] = "OrbAttn";
const WORD kTrueSpeech = 34;  // WAVE_FORMAT_DSPGROUP_TRUESPEECH

// A failed start step: the error line, then the step's code as the result.
#define ATTN_START_STEP(cond, expr, code)                      \
    do {                                                       \
        if (!(cond)) {                                         \
            DWORD dwStepError_ = (code);                       \
            ReportError(kSource, __LINE__, expr, dwStepError_); \
            return dwStepError_;                               \
        }                                                      \
    } while (0)

// A job whose line has no wave device goes back to the spooler as a failed
// attempt, so the host tries it again after its retry delay.
const DWORD kNoWaveDeviceResult = ERROR_NOT_SUPPORTED;

}  // namespace

// The written \0 and the literal's own terminator end the string with two NULs, the form in which
// Windows takes a list of service dependencies.
COrbAttnMain::COrbAttnMain() : CServiceApp("NTXAttn", NULL, "RpcSs\0") {
    s_pApp = this;
    // Manual reset and signalled from the start, since no script runs yet. The first ScriptStarted
    // resets it.
    m_hNoScripts = ::CreateEvent(NULL, TRUE, TRUE, NULL);
}

COrbAttnMain::~COrbAttnMain() {
    // Cleared only while it still points here, so the end of one object can't take away the
    // pointer to another.
    if (s_pApp == this) s_pApp = NULL;
    if (m_hNoScripts) ::CloseHandle(m_hNoScripts);
}

// ---------------------------------------------------------------------------
// Start and stop.

DWORD COrbAttnMain::OnStart() {
    DebugTrace("COrbAttnMain::OnStart()");
    // A start that follows a stop on the same object must clear this, or StartScriptIn and
    // StartScriptOut would go on refusing scripts.
    m_fStopping = FALSE;

    HINSTANCE hRes = ::LoadLibrary("NTXRes.dll");
    // The macro evaluates its third argument only once the condition has failed, so GetLastError
    // is still the one LoadLibrary left.
    ATTN_START_STEP(hRes != NULL, "LoadLibrary( \"NTXRes.dll\" )", ::GetLastError());
    AfxSetResourceHandle(hRes);

    m_dwSystemType = GetSystemType();
    ATTN_START_STEP(m_dwSystemType == ORB_FOR_SOLVO || m_dwSystemType == ORB_FOR_PLEXA,
                    "m_dwSystemType == ORB_FOR_SOLVO || m_dwSystemType == ORB_FOR_PLEXA", DWORD(E_FAIL));

    m_strHostComputer.Empty();
    // Only an ORB_FOR_PLEXA system needs the host's name; for ORB_FOR_SOLVO the string stays empty
    // and that is no error.
    if (m_dwSystemType == ORB_FOR_PLEXA) {
        dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "HostComputer", m_strHostComputer);
        ATTN_START_STEP(!m_strHostComputer.IsEmpty(), "SafeNotEmpty( m_strHostComputer )", DWORD(E_FAIL));
    }

    // Only the configured recording format needs a codec here; the default
    // format stands only when nothing is configured.
    m_wWaveFormat = kTrueSpeech;
    WORD wFormat = 0;
    if (dwRegGetValue(HKEY_LOCAL_MACHINE, g_szOrbRegRoot, "WaveFormat", &wFormat) == 0) m_wWaveFormat = wFormat;
    ATTN_START_STEP(CSound::IsFormatSupported(m_wWaveFormat), "CSound::IsFormatSupported( m_wWaveFormat )",
                    DWORD(E_FAIL));

    // The host knows this attendant by this name: RegisterAttn, QueryJob and the line property
    // calls all pass it, so it must be set before the first tick.
    m_strAttnName = m_dwSystemType == ORB_FOR_PLEXA ? GetComputerName() : CString("Default");

    DWORD dw = m_rs.Register(AttnLinkServerIf(), m_dwSystemType == ORB_FOR_SOLVO);
    ATTN_START_STEP(dw == 0, "m_rs.Register( IAttnLink_ServerIfHandle, m_dwSystemType == ORB_FOR_SOLVO )", dw);
    dw = m_rs.StartListen();
    ATTN_START_STEP(dw == 0, "m_rs.StartListen()", dw);

    // TAPI and the host link are not opened here. OnTimer opens both and tries again on later
    // ticks, so a host that is down does not fail the start.
    m_dwTimerPeriod = 5000;
    return 0;
}

// The order matters: no new scripts, no more RPC calls, running scripts told and waited for, and
// only then TAPI and the host link released, because scripts use both until they end.
DWORD COrbAttnMain::OnStop() {
    DebugTrace("COrbAttnMain::OnStop()");
    // Set before anything else: from here StartScriptIn returns at once and StartScriptOut hands
    // its job back instead of making a thread.
    m_fStopping = TRUE;
    if (m_rs.IsRegistered()) m_rs.StopListen();

    StopOutboundScripts();
    WaitForScripts(kStopWaitMs);

    CTapiApp* pTapiApp = NULL;
    {
        // The pointer is taken out under the lock and released outside it. Whoever takes the lock
        // afterwards finds NULL and treats it as no lines.
        CSingleLock lock(&m_csLineScripts, TRUE);
        pTapiApp = m_pTapiApp;
        m_pTapiApp = NULL;
    }
    if (pTapiApp) pTapiApp->Release();
#ifdef ORBATTN_WAVE_DEVICES
    ntx::mm::SetTelephonyWaveProvider(nullptr);
#endif

    // The links go now unless a script that outlived the wait still holds
    // them; then its own release frees them.
    BOOL fRelease = FALSE;
    {
        CSingleLock lock(&m_csHost, TRUE);
        // The flag also stands for the connection's own reference. Testing and clearing it in one
        // locked step drops that reference once; if the tick had already found the link lost, the
        // flag is FALSE and nothing is released here.
        if (m_fConnected) {
            m_fConnected = FALSE;
            fRelease = TRUE;
        }
    }
    // With two scripts still running the count goes from 3 to 2 and the links stay; the second of
    // their releases frees them.
    if (fRelease) ReleaseHost();
    return 0;
}

void COrbAttnMain::ScriptStarted() {
    // fetch_add returns the count before the addition, so only the step from 0 to 1 resets the
    // event.
    if (m_nScripts.fetch_add(1) == 0 && m_hNoScripts) ::ResetEvent(m_hNoScripts);
}

void COrbAttnMain::ScriptEnded() {
    // The old value 1 means the last script has ended. WaitForScripts goes by the count and uses
    // the event just to cut its wait short.
    if (m_nScripts.fetch_sub(1) == 1 && m_hNoScripts) ::SetEvent(m_hNoScripts);
}

// The lock is held through the OnServiceStop calls, so no code that takes it can change a line's
// script pointer between the test and the call. OnServiceStop therefore runs with m_csLineScripts
// held.
void COrbAttnMain::StopOutboundScripts() {
    // A job may wait minutes for its message delay: it ends now, as a failed
    // attempt the host tries again, and gives its job back before the links go.
    CSingleLock lock(&m_csLineScripts, TRUE);
    if (m_pTapiApp == NULL) return;
    for (int i = 0; i < m_pTapiApp->GetLineCount(); ++i) {
        CLine* p = m_pTapiApp->GetLine(i);
        if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CDynamicLine))) continue;
        CDynamicLine* pLine = static_cast<CDynamicLine*>(p);
        // m_pScriptOut is filled from CreateScriptOut, a virtual that returns a CScriptIn pointer,
        // so the class is checked before the cast.
        if (pLine->m_pScriptOut && pLine->m_pScriptOut->IsKindOf(RUNTIME_CLASS(CScriptOut)))
            static_cast<CScriptOut*>(pLine->m_pScriptOut)->OnServiceStop();
    }
}

BOOL COrbAttnMain::AnyLineScript() {
    CSingleLock lock(&m_csLineScripts, TRUE);
    if (m_pTapiApp == NULL) return FALSE;
    for (int i = 0; i < m_pTapiApp->GetLineCount(); ++i) {
        CLine* p = m_pTapiApp->GetLine(i);
        if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CDynamicLine))) continue;
        CDynamicLine* pLine = static_cast<CDynamicLine*>(p);
        if (pLine->m_pScriptIn || pLine->m_pScriptOut) return TRUE;
    }
    return FALSE;
}

void COrbAttnMain::WaitForScripts(DWORD dwMs) {
    // A script counts from its start until its end; a line's pointer covers
    // the moment between the thread's creation and its first step.
    const ULONGLONG ullEnd = ::GetTickCount64() + dwMs;
    BOOL fTraced = FALSE;
    // Both tests are needed: the count sees a script that no line points to any more, the line
    // pointers see one that has not counted itself yet.
    while (m_nScripts.load() > 0 || AnyLineScript()) {
        if (!fTraced) {
            DebugTrace("COrbAttnMain::OnStop()\twaiting for %d running scripts", m_nScripts.load());
            fTraced = TRUE;
        }
        // Tested after the loop condition, so scripts that ended during the last wait count as
        // ended and not as late. On a timeout OnStop carries on regardless; the host references
        // keep the links for the scripts left over.
        if (::GetTickCount64() >= ullEnd) {
            DebugTrace("COrbAttnMain::OnStop()\tERROR - %d scripts still running after %lu ms", m_nScripts.load(),
                       (unsigned long)dwMs);
            return;
        }
        ::WaitForSingleObject(m_hNoScripts, 50);
    }
    if (fTraced) DebugTrace("COrbAttnMain::OnStop()\tall scripts have ended");
}

// ---------------------------------------------------------------------------
// The tick.

DWORD COrbAttnMain::OnTimer() {
    try {
        if (m_pTapiApp == NULL) {
            CTapiApp* pTapiApp = CTapiApp::QueryTapi(RUNTIME_CLASS(CDynamicLine), NULL, RUNTIME_CLASS(CDynamicCall),
                                                     RUNTIME_CLASS(CDynamicPhone));
            if (pTapiApp == NULL) {
                ReportError(kSource, __LINE__, "m_pTapiApp", DWORD(E_FAIL));
                return DWORD(E_FAIL);
            }
            {
                // StopOutboundScripts and AnyLineScript read the pointer under this lock, so it is
                // published under it too.
                CSingleLock lock(&m_csLineScripts, TRUE);
                m_pTapiApp = pTapiApp;
            }
            InstallWaveDevices();
        }
        CheckHostConnection();
        // Asked again after CheckHostConnection, which may just have lost the link or failed to
        // make one.
        if (IsConnected()) {
            SubmitKeptMessages();
            ReleaseKeptJobs();
            ServiceLines();
        }
    } catch (DWORD dwError) {
        return dwError;
    } catch (int nEvent) {
        // The link went while the tick used it: the next tick finds it lost.
        DebugTrace("COrbAttnMain::OnTimer()	the host link went during the tick (%d)", nEvent);
    }
    return 0;
}

void COrbAttnMain::SubmitKeptMessages() {
    if (CVoiceSpool::KeptCount() == 0) return;
    // Host() throws when the link is gone, before SubmitKept is reached, so the kept messages stay
    // for a later tick.
    CHost* pHost = Host();
    LONG lMinSeconds = 0;
    pHost->GetSystemProps({{RD_SYS_MIN_MESSAGE_SECONDS, &lMinSeconds}});
    // The minimum starts at 0 and a negative value counts as 0; without this the cast to DWORD
    // would turn -1 into 4294967295 seconds.
    CVoiceSpool::SubmitKept(pHost, lMinSeconds > 0 ? DWORD(lMinSeconds) : 0);
}

void COrbAttnMain::InstallWaveDevices() {
#ifdef ORBATTN_WAVE_DEVICES
    // Wave ids follow the server's order: every line, then every phone.
    std::vector<ntx::mm::TelephonyWaveDevice> devices;
    for (int i = 0; i < m_pTapiApp->GetLineCount(); ++i) {
        CLine* pLine = m_pTapiApp->GetLine(i);
        if (pLine == NULL) continue;
        ntx::mm::TelephonyWaveDevice d;
        CLineCaps* pCaps = pLine->GetDevCaps();
        d.name = std::string(pCaps ? (const char*)pCaps->GetLineName() : "Line") + " modem";
        // The caps object belongs to the caller. Its name is already copied into the std::string,
        // so it can go here.
        delete pCaps;
        d.index = unsigned(pLine->m_dwDeviceID);
        devices.push_back(d);
    }
    for (int i = 0; i < m_pTapiApp->GetPhoneCount(); ++i) {
        CPhone* pPhone = m_pTapiApp->GetPhone(i);
        if (pPhone == NULL) continue;
        ntx::mm::TelephonyWaveDevice d;
        CPhoneCaps* pCaps = pPhone->GetDevCaps();
        d.name = std::string(pCaps ? (const char*)pCaps->GetPhoneName() : "Phone") + " handset";
        delete pCaps;
        d.phone = true;
        d.index = unsigned(pPhone->m_dwDeviceID);
        devices.push_back(d);
    }
    // The lambda captures the vector by value, so the provider keeps its own list after this
    // function returns. Two lines and one phone give the order line, line, phone.
    ntx::mm::SetTelephonyWaveProvider(ntx::mm::MakeTelephonyWaveProvider([devices] { return devices; }));
#endif
}

// Three states: no link, so connect; link up, so ping it and register if that is still open; link
// lost but held by scripts, so wait. m_pHost set with m_fConnected FALSE is the third state, and
// it keeps a second link from being made beside the old one.
void COrbAttnMain::CheckHostConnection() {
    CHost* pHost = NULL;
    BOOL fConnected = FALSE;
    {
        // The state is copied under the lock so that Ping, a call to the host, runs without
        // holding up threads that need m_csHost.
        CSingleLock lock(&m_csHost, TRUE);
        pHost = m_pHost;
        fConnected = m_fConnected;
    }
    if (pHost) {
        // Lost and still held by scripts: the last one frees it, the tick
        // after that connects again.
        if (!fConnected) return;
        if (pHost->Ping() != 0) {
            {
                CSingleLock lock(&m_csHost, TRUE);
                m_fConnected = FALSE;
                m_fRegistered = FALSE;
            }
            // Drops the connection's own reference. With one script running the count goes from 2
            // to 1, m_pHost stays set and the next ticks return early until the script lets go.
            ReleaseHost();
            DebugTrace("COrbAttnMain::CheckHostConnection() \t Connection to host has been lost");
            return;
        }
        // Does nothing when already registered; otherwise this is the retry after a registration
        // that failed on an earlier tick.
        RegisterWithHost();
        return;
    }

    pHost = CHost::ConnectReg();
    if (pHost == NULL) return;
    {
        CSingleLock lock(&m_csHost, TRUE);
        m_pHost = pHost;
        m_fRegistered = FALSE;
    }
    RegisterWithHost();
    OnSpoolerQueueReady();
    {
        CSingleLock lock(&m_csHost, TRUE);
        // Host() throws and StartScriptIn refuses calls until this is set, so no script starts on
        // a link that is half set up. The flag and its reference change together; a lost link or
        // the stop later gives that one reference back.
        m_fConnected = TRUE;
        ++m_nHostRefs;
    }
    DebugTrace("COrbAttnMain::CheckHostConnection() \t Connection to host has been established");
}

// A failure here is not fatal: m_fConnected does not depend on it, so the lines are served
// meanwhile and the next tick tries again. A registration link that worked is kept in m_pHostReg.
void COrbAttnMain::RegisterWithHost() {
    CHostReg* pReg = NULL;
    {
        CSingleLock lock(&m_csHost, TRUE);
        if (m_fRegistered) return;
        pReg = m_pHostReg;
    }
    if (pReg == NULL) {
        pReg = CHostReg::Connect();
        if (pReg == NULL) {
            DebugTrace("COrbAttnMain::CheckHostConnection() \t ERROR - no registration link, tried again next tick");
            return;
        }
        CSingleLock lock(&m_csHost, TRUE);
        m_pHostReg = pReg;
    }
    DWORD dw = pReg->RegisterAttn(m_strAttnName, "", "");
    if (dw != 0) {
        // A failed call may have left the link unusable: the next try
        // starts from a new one.
        DebugTrace("COrbAttnMain::CheckHostConnection() \t ERROR - RegisterAttn( %s ) = %lu, tried again next tick",
                   (const char*)m_strAttnName, (unsigned long)dw);
        {
            CSingleLock lock(&m_csHost, TRUE);
            if (m_pHostReg == pReg) m_pHostReg = NULL;
        }
        pReg->Release();
        return;
    }
    CSingleLock lock(&m_csHost, TRUE);
    m_fRegistered = TRUE;
}

BOOL COrbAttnMain::IsRegistered() {
    CSingleLock lock(&m_csHost, TRUE);
    return m_fConnected && m_fRegistered;
}

void COrbAttnMain::ServiceLines() {
    if (m_pTapiApp == NULL) return;
    for (int i = 0; i < m_pTapiApp->GetLineCount(); ++i) {
        CLine* p = m_pTapiApp->GetLine(i);
        if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CDynamicLine))) continue;
        CDynamicLine* pLine = static_cast<CDynamicLine*>(p);
        {
            CSingleLock lock(&m_csLineScripts, TRUE);
            // A line with a script is passed over entirely, so a pending refresh cannot close it
            // in the middle of a call; it waits for a tick on which the line is idle.
            if (pLine->m_pScriptIn || pLine->m_pScriptOut) continue;
        }
        if (pLine->m_strLineId.IsEmpty()) pLine->m_fRefresh = pLine->MakeLineId();
        if (pLine->m_fRefresh) DoLineRefresh(pLine);
        if (pLine->m_hLine == 0 || !pLine->m_fPoll) continue;

        const DWORD dwCaps = pLine->GetCaps();
        // The bits of work this line can take. Capabilities 0x0A (deliver voice, send fax) give 1
        // | 2 = 3, or just 1 while faxes are held back. A line that only answers, 0x01, gives 0
        // and does not poll.
        DWORD dwMedia = 0;
        if (dwCaps & LINECAP_DELIVER_VOICE) dwMedia |= 1;
        if ((dwCaps & LINECAP_SEND_FAX) && !m_fFaxHeldBack) dwMedia |= 2;
        if (dwCaps & LINECAP_PAGER) dwMedia |= 8;
        if (dwMedia == 0) continue;

        // Cleared before the query and not after it, so that a request to poll set while QueryJob
        // runs is not wiped out.
        pLine->m_fPoll = FALSE;
        CString strJob;
        CHost* pHost = Host();
        pHost->QueryJob(m_strAttnName, dwMedia, &strJob);
        if (!strJob.IsEmpty()) {
            // There may be more jobs behind this one, so the line polls again once it is idle. An
            // empty answer, also from a failed query, leaves polling off.
            pLine->m_fPoll = TRUE;
            StartScriptOut(pLine, strJob);
        } else {
            DebugTrace("COrbAttnMain::OnTimer() \t Line = '%s' : Stop polling spooler", (const char*)pLine->m_strLineId);
        }
    }
}

// Brings the line in step with the host's record: opens it when active, closes it when not.
// m_fRefresh stays TRUE after an open or close that did not work, so the next tick on which the
// line is idle tries again.
void COrbAttnMain::DoLineRefresh(CDynamicLine* pLine) {
    CHost* pHost = Host();
    LONG lCaps = 0;
    pLine->m_dwCaps = 0;
    if (pHost->GetAttnLineProps(m_strAttnName, pLine->m_strLineId, {{RD_LINE_CAPS, &lCaps}}) != 0) {
        DebugTrace("COrbAttnMain::DoLineRefresh() \t Line %s is new to us.", (const char*)pLine->m_strLineId);
        lCaps = 0;
    }
    pLine->m_dwCaps = DWORD(lCaps);

    LONG lActive = FALSE;
    // Asked only for a line that has capabilities. With none, lActive stays FALSE and an open line
    // is closed.
    if (lCaps != 0 && pHost->GetAttnLineProps(m_strAttnName, pLine->m_strLineId, {{RD_LINE_ACTIVE, &lActive}}) != 0)
        lActive = FALSE;

    const BOOL fOpen = pLine->m_hLine != 0;
    if (lActive && !fOpen) {
        if (pLine->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, pLine->m_dwMediaModes) == 0) {
            AttachPhone(pLine);
            DebugTrace("COrbAttnMain::DoLineRefresh()\tLine %s is OPENED %s", (const char*)pLine->m_strLineId,
                       pLine->m_pPhone && pLine->m_pPhone->m_hPhone ? "with PHONE connected" : "");
            pLine->m_fRefresh = FALSE;
        } else {
            pLine->m_fRefresh = TRUE;
        }
    } else if (lActive && fOpen) {
        DebugTrace("COrbAttnMain::DoLineRefresh()\tLine %s has been already %s", (const char*)pLine->m_strLineId,
                   "OPENED");
        pLine->m_fRefresh = FALSE;
    } else if (!lActive && fOpen) {
        CDynamicPhone* pPhone = pLine->m_pPhone;
        if (pPhone) {
            {
                // The pairing is cut on both sides in one locked step before the phone closes, so
                // a thread that reads it under the lock doesn't see half of it or reach a phone
                // being closed.
                CSingleLock lock(&m_csLineScripts, TRUE);
                pPhone->m_pLine = NULL;
                pLine->m_pPhone = NULL;
            }
            pPhone->Close();
        }
        pLine->Close();
        // The handle decides whether the close worked, not a return value.
        const BOOL fStillOpen = pLine->m_hLine != 0;
        if (!fStillOpen) DebugTrace("COrbAttnMain::DoLineRefresh()\tLine %s is CLOSED", (const char*)pLine->m_strLineId);
        pLine->m_fRefresh = fStillOpen;
    } else {
        DebugTrace("COrbAttnMain::DoLineRefresh()\tLine %s has been already %s", (const char*)pLine->m_strLineId,
                   "CLOSED");
        pLine->m_fRefresh = FALSE;
    }
}

// A phone tells which line it belongs to only once it is open, so each unpaired one is opened,
// asked for its "tapi/line" id and closed again unless it matches. The matching phone stays open;
// with no match the line works without one.
void COrbAttnMain::AttachPhone(CDynamicLine* pLine) {
    if (m_pTapiApp == NULL || pLine == NULL || pLine->m_pPhone) return;
    for (int i = 0; i < m_pTapiApp->GetPhoneCount(); ++i) {
        CPhone* p = m_pTapiApp->GetPhone(i);
        if (p == NULL || !p->IsKindOf(RUNTIME_CLASS(CDynamicPhone))) continue;
        CDynamicPhone* pPhone = static_cast<CDynamicPhone*>(p);
        // Already paired with another line and open for it, so it must not be opened or closed
        // here.
        if (pPhone->m_pLine) continue;
        if (pPhone->Open(PHONEPRIVILEGE_OWNER) != 0) continue;
        DWORD dwLineId = DWORD(-1);
        CVarString* pId = pPhone->GetID("tapi/line");
        if (pId) {
            dwLineId = pId->GetDWORD();
            delete pId;
        }
        if (dwLineId == pLine->m_dwDeviceID) {
            // The TAPI thread reads the pairing when it passes on a notice.
            CSingleLock lock(&m_csLineScripts, TRUE);
            pLine->m_pPhone = pPhone;
            pPhone->m_pLine = pLine;
            return;
        }
        pPhone->Close();
    }
}

// ---------------------------------------------------------------------------
// Scripts.

CScriptIn* COrbAttnMain::CreateScriptIn() {
    // Suspended, so that the caller can set the script up and store its pointer before the first
    // step runs. The caller must call ResumeThread.
    CWinThread* p = AfxBeginThread(RUNTIME_CLASS(CScriptIn), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    return p ? static_cast<CScriptIn*>(p) : NULL;
}

CScriptIn* COrbAttnMain::CreateScriptOut(CDynamicLine* pLine, const char* szJobId, DWORD dwWaveIn, DWORD dwWaveOut) {
    CWinThread* p = AfxBeginThread(RUNTIME_CLASS(CScriptOut), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (p == NULL) return NULL;
    CScriptOut* pScript = static_cast<CScriptOut*>(p);
    CDynamicPhone* pPhone = NULL;
    {
        CSingleLock lock(&m_csLineScripts, TRUE);
        pPhone = pLine->m_pPhone;
    }
    pScript->m_sJob = szJobId ? szJobId : "";
    // Start value 0 and no call: an outbound script has no call yet at this point.
    pScript->Setup(0, NULL, pLine, pPhone, m_wWaveFormat, dwWaveIn, dwWaveOut);
    return pScript;
}

// Keeps one entry per job; a second result for the same job replaces the first. The two arrays run
// in parallel, entry i of one belonging to entry i of the other, so both change under the same
// lock.
void COrbAttnMain::KeepJobRelease(const char* szJobId, DWORD dwResult) {
    if (szJobId == NULL || *szJobId == '\0') return;
    CSingleLock lock(&m_csHost, TRUE);
    for (INT_PTR i = 0; i < m_saKeptJobs.GetSize(); ++i) {
        if (m_saKeptJobs[i] == szJobId) {
            m_adwKeptResults[i] = dwResult;
            return;
        }
    }
    m_saKeptJobs.Add(szJobId);
    m_adwKeptResults.Add(dwResult);
}

int COrbAttnMain::GetKeptReleaseCount() {
    CSingleLock lock(&m_csHost, TRUE);
    return int(m_saKeptJobs.GetSize());
}

void COrbAttnMain::ReleaseKeptJobs() {
    if (GetKeptReleaseCount() == 0) return;
    // The link first: should it be gone again, the results stay kept.
    CHost* pHost = Host();
    CStringArray jobs;
    CDWordArray results;
    {
        // The lists are moved out so that the host calls run without the lock. A result that a
        // script keeps meanwhile lands in the emptied lists and waits for the next tick. If the
        // second of three jobs fails on the link, only that one goes back.
        CSingleLock lock(&m_csHost, TRUE);
        jobs.Copy(m_saKeptJobs);
        results.Copy(m_adwKeptResults);
        m_saKeptJobs.RemoveAll();
        m_adwKeptResults.RemoveAll();
    }
    for (INT_PTR i = 0; i < jobs.GetSize(); ++i) {
        const DWORD dw = pHost->ReleaseJob(jobs[i], results[i]);
        DebugTrace("COrbAttnMain::OnTimer() \t kept result 0x%X of job '%s' given: %lu", (unsigned)results[i],
                   (const char*)jobs[i], (unsigned long)dw);
        // Still no link: kept for the next tick. Any other answer is final
        // (a job the host no longer knows is 87).
        if (CVoiceSpool::IsLinkFailure(dw)) KeepJobRelease(jobs[i], results[i]);
    }
}

void COrbAttnMain::StartScriptIn(CDynamicLine* pLine, CDynamicCall* pCall, int nStartValue) {
    if (pLine == NULL || pCall == NULL || m_fStopping) return;
    {
        CSingleLock lock(&m_csLineScripts, TRUE);
        // One inbound script per line: a further notice while it runs starts no second one.
        if (pLine->m_pScriptIn) return;
    }
    if (!(pCall->GetCallState() & (LINECALLSTATE_OFFERING | LINECALLSTATE_CONNECTED))) return;
    if (!IsConnected()) return;
    const DWORD dwCaps = pLine->GetCaps();
    if (!(dwCaps & (LINECAP_ANSWER_VOICE | LINECAP_RECEIVE_FAX))) return;

    DWORD dwWaveIn = DWORD(-1), dwWaveOut = DWORD(-1);
    if (dwCaps & LINECAP_ANSWER_VOICE) {
        dwWaveIn = pLine->GetID_UINT("wave/in");
        dwWaveOut = pLine->GetID_UINT("wave/out");
        // Missing wave ids end it only for a line that can do nothing but voice. Capabilities 0x05
        // (answer voice, receive fax) go on with an id of -1, since a fax can still be taken.
        if ((dwWaveIn == DWORD(-1) || dwWaveOut == DWORD(-1)) && !(dwCaps & LINECAP_RECEIVE_FAX)) {
            DebugTrace("COrbAttnMain::StartScriptIn()\tERROR - no wave device id");
            return;
        }
    }

    CScriptIn* pScript = CreateScriptIn();
    if (pScript == NULL) {
        DebugTrace("COrbAttnMain::StartScriptIn()\tERROR - cannot create script");
        return;
    }
    CDynamicPhone* pPhone = NULL;
    {
        // From here WaitForScripts sees the script, even though its thread has not run yet.
        CSingleLock lock(&m_csLineScripts, TRUE);
        pLine->m_pScriptIn = pScript;
        pPhone = pLine->m_pPhone;
    }
    // The references on the call and the host link are taken before ResumeThread; taken later, the
    // new thread could use either after it had gone.
    pCall->AddRef();
    AddRefHost();
    pScript->m_dwSystemType = m_dwSystemType;
    pScript->Setup(nStartValue, pCall, pLine, pPhone, m_wWaveFormat, dwWaveIn, dwWaveOut);
    pScript->ResumeThread();
}

void COrbAttnMain::StartScriptOut(CDynamicLine* pLine, const char* szJobId) {
    DebugTrace("CDynamicLine::StartScriptOut( line = '%s', job = '%s' )", (const char*)pLine->m_strLineId,
               szJobId ? szJobId : "");
    // Both stay -1 for a line that does not deliver voice, which needs no wave device for fax or
    // pager jobs.
    DWORD dwWaveIn = DWORD(-1), dwWaveOut = DWORD(-1);
    if (pLine->HasCap(LINECAP_DELIVER_VOICE)) {
        dwWaveIn = pLine->GetID_UINT("wave/in");
        dwWaveOut = pLine->GetID_UINT("wave/out");
        if (dwWaveIn == DWORD(-1) || dwWaveOut == DWORD(-1)) {
            DebugTrace("COrbAttnMain::StartScriptOut()\tERROR - no wave device id");
            // Not kept taken: the host retries it after its delay.
            Host()->ReleaseJob(szJobId, kNoWaveDeviceResult);
            return;
        }
    }
    // While stopping no thread is made and the job takes the same way back as after a failed
    // creation.
    CScriptIn* pScript = m_fStopping ? NULL : CreateScriptOut(pLine, szJobId, dwWaveIn, dwWaveOut);
    if (pScript == NULL) {
        DebugTrace("CDynamicLine::StartScriptOut()\tERROR - cannot create script");
        // QueryJob has already handed the job to this attendant, so it must go back to the spooler
        // or it would stay taken with no script working on it.
        Host()->SpoolJob(szJobId);
        return;
    }
    {
        CSingleLock lock(&m_csLineScripts, TRUE);
        pLine->m_pScriptOut = pScript;
    }
    pScript->m_dwSystemType = m_dwSystemType;
    AddRefHost();
    pScript->ResumeThread();
}

// ---------------------------------------------------------------------------
// The host link's use count.

void COrbAttnMain::AddRefHost() {
    CSingleLock lock(&m_csHost, TRUE);
    ++m_nHostRefs;
}

void COrbAttnMain::ReleaseHost() {
    CHost* pHost = NULL;
    CHostReg* pReg = NULL;
    {
        CSingleLock lock(&m_csHost, TRUE);
        // A release too many is ignored, so the count can't go below zero.
        if (m_nHostRefs <= 0) return;
        if (--m_nHostRefs > 0) return;
        // The last user takes both pointers out under the lock and releases them outside it. With
        // m_pHost NULL the next tick connects anew.
        pHost = m_pHost;
        pReg = m_pHostReg;
        m_pHost = NULL;
        m_pHostReg = NULL;
        m_fConnected = FALSE;
        m_fRegistered = FALSE;
    }
    if (pReg) pReg->Release();
    if (pHost) pHost->Release();
}

CHost* COrbAttnMain::Host() {
    CSingleLock lock(&m_csHost, TRUE);
    // Thrown as int, not DWORD, so that OnTimer can tell a lost link from an error code by the
    // type it catches.
    if (!m_fConnected || m_pHost == NULL) throw int(CScript::eeNoHost);
    return m_pHost;
}

BOOL COrbAttnMain::IsConnected() {
    CSingleLock lock(&m_csHost, TRUE);
    // True only for the moment of the call: the link may go right after it, so code that then
    // calls Host() must still expect the throw.
    return m_fConnected && m_pHost != NULL;
}

CString COrbAttnMain::GetAttnName() {
    CSingleLock lock(&m_csHost, TRUE);
    return m_strAttnName;
}
