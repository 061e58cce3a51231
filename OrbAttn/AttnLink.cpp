// The attendant's IAttnLink server: notices from the host about changed
// properties and due jobs, and the screening user's reply for a call. The
// routines only set flags the next tick reads or hand the reply to the
// line's script; none of them calls the host back.
#include "OrbAttnMain.h"

#include "DynamicLine.h"
#include "Script.h"

#include "../OrbLink/Attn.h"
#include "../OrbLink/LinkIfaces.h"
#include "../Util/DebugTrace.h"
#include "../Util/tapi/TapiApp.h"

// Carries notices that arrive by RPC into the attendant's line objects. Except for the open and
// rundown routines, a manager routine traces its arguments, fetches the application with
// COrbAttnMain::Get() and returns 0 when there is none. The COrbAttnMain methods do the work under
// m_csLineScripts, which guards both the set of lines and their script pointers. Lines are named
// by their id text, and every lookup goes through FindLine.
NTXLINK_DECLARE_MANAGERS(IATTNLINK_PROCS)

namespace {

// The names are indexed by value, so they must stay in the order of the CAttn codes and cover each
// one below UR_nb. The range test comes first, so a larger value never reaches the array.
const char* UserReplyName(DWORD dwReply) {
    static const char* const kNames[] = {"UR_VOID", "UR_REJECT", "UR_TRANSFER", "UR_LISTEN", "UR_ABORT"};
    return dwReply < CAttn::UR_nb ? kNames[dwReply] : "UR_unknown";
}

// A null pointer must not be passed to a %s, so texts go through here before they are traced or
// handed on.
const char* Sz(const char* sz) { return sz ? sz : ""; }

// Every line of the TAPI application; none before the first tick.
template <class F>
void ForEachLine(CTapiApp* pTapiApp, F f) {
    // Callers hold m_csLineScripts for the whole walk, since f works on raw line pointers.
    if (pTapiApp == NULL) return;
    for (int i = 0; i < pTapiApp->GetLineCount(); ++i) {
        CLine* p = pTapiApp->GetLine(i);
        // The class test has to come before the cast: an entry that is null or some other kind of
        // CLine is skipped.
        if (p && p->IsKindOf(RUNTIME_CLASS(CDynamicLine))) f(static_cast<CDynamicLine*>(p));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The application's side.

CDynamicLine* COrbAttnMain::FindLine(const char* szLineId) {
    CDynamicLine* pFound = NULL;
    if (szLineId == NULL) return NULL;
    // Callers that use the result already hold this lock and enter it a second time here. Their
    // own hold is what keeps the pointer valid after the return.
    CSingleLock lock(&m_csLineScripts, TRUE);
    ForEachLine(m_pTapiApp, [&](CDynamicLine* pLine) {
        // The first match wins. The comparison is case-sensitive, so "0000002a" does not find the
        // line "0000002A".
        if (pFound == NULL && pLine->m_strLineId == szLineId) pFound = pLine;
    });
    return pFound;
}

DWORD COrbAttnMain::OnChangeSystemProperties() {
    CSingleLock lock(&m_csLineScripts, TRUE);
    ForEachLine(m_pTapiApp, [](CDynamicLine* pLine) { pLine->m_fRefresh = TRUE; });
    return 0;
}

DWORD COrbAttnMain::OnChangeLineProperties(const char* szLineId) {
    // The lines go with TAPI at the stop: they are used under the lock.
    CSingleLock lock(&m_csLineScripts, TRUE);
    CDynamicLine* pLine = FindLine(szLineId);
    // An unknown id leaves a trace and nothing else; the caller still gets 0.
    if (pLine == NULL) {
        DebugTrace("COrbAttnMain::OnChangeLineProperties( szLine = %s )\tERROR - line is not found", Sz(szLineId));
        return 0;
    }
    pLine->m_fRefresh = TRUE;
    return 0;
}

DWORD COrbAttnMain::OnSpoolerQueueReady() {
    DebugTrace("COrbAttnMain::OnSpoolerQueueReady()");
    CSingleLock lock(&m_csLineScripts, TRUE);
    ForEachLine(m_pTapiApp, [](CDynamicLine* pLine) { pLine->m_fPoll = TRUE; });
    return 0;
}

DWORD COrbAttnMain::SetUserReply(const char* szLineId, DWORD dwUserReply, const char* szText) {
    CSingleLock lock(&m_csLineScripts, TRUE);
    CDynamicLine* pLine = FindLine(szLineId);
    if (pLine == NULL) return 0;
    // One script gets the reply, the inbound one first. With neither running, the reply is dropped
    // and the result is still 0.
    if (pLine->m_pScriptIn)
        pLine->m_pScriptIn->OnUserReply(dwUserReply, Sz(szText));
    else if (pLine->m_pScriptOut)
        pLine->m_pScriptOut->OnUserReply(dwUserReply, Sz(szText));
    return 0;
}

// ---------------------------------------------------------------------------
// Manager routines.

void IAttnLink_IAttnLink(RPC_BINDING_HANDLE, HAttnLink* phLink) {
    // The handle is a bare non-null marker: no routine here reads it, and the rundown has nothing
    // to release.
    DebugTrace("IAttnLink_IAttnLink");
    *phLink = reinterpret_cast<HAttnLink>(1);
}

void HAttnLink_rundown(HAttnLink) { DebugTrace("HAttnLink_rundown"); }

ULONG IAttnLink_OnChangeSystemProperties(HAttnLink) {
    DebugTrace("IAttnLink_OnChangeSystemProperties()");
    COrbAttnMain* pApp = COrbAttnMain::Get();
    return pApp ? pApp->OnChangeSystemProperties() : 0;
}

ULONG IAttnLink_OnChangeLineProperties(HAttnLink, const char* szLineId) {
    DebugTrace("IAttnLink_OnChangeLineProperties( szLineId = %s )", Sz(szLineId));
    COrbAttnMain* pApp = COrbAttnMain::Get();
    return pApp ? pApp->OnChangeLineProperties(Sz(szLineId)) : 0;
}

ULONG IAttnLink_OnSpoolerQueueReady(HAttnLink) {
    DebugTrace("IAttnLink_OnSpoolerQueueReady()");
    COrbAttnMain* pApp = COrbAttnMain::Get();
    return pApp ? pApp->OnSpoolerQueueReady() : 0;
}

ULONG IAttnLink_SetUserReply(HAttnLink, const char* szLineId, LONG lUserReply, const char* szText) {
    const DWORD dwUserReply = DWORD(lUserReply);
    // The cast to unsigned lets one comparison reject both ends: -1 becomes 0xFFFFFFFF, which is
    // above UR_nb. The test stands before the lookup of the application, so a bad code is refused
    // even when there is none.
    if (dwUserReply >= DWORD(CAttn::UR_nb)) {
        ReportError(__FILE__, __LINE__, "0 <= dwUserReply && dwUserReply < CAttn::UR_nb", ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }
    DebugTrace("IAttnLink_SetUserReply( %s, %s, %s  )", Sz(szLineId), UserReplyName(dwUserReply), Sz(szText));
    COrbAttnMain* pApp = COrbAttnMain::Get();
    return pApp ? pApp->SetUserReply(Sz(szLineId), dwUserReply, Sz(szText)) : 0;
}

RPC_IF_HANDLE AttnLinkServerIf() {
    // The static is set up at the first call, and later calls return the same handle.
    static RPC_IF_HANDLE h =
        NTX_RPC_SERVER_IFSPEC(IAttnLinkIf, IATTNLINK_PROCS, (&ntx::rpc::RundownThunk<HAttnLink, HAttnLink_rundown>));
    return h;
}
