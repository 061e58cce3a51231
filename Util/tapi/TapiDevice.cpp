/*
 * Matches the asynchronous replies of TAPI with the threads that wait for them, and keeps the
 * addresses and calls of a line. A request ID goes to WaitCompletion, while OnReply brings its
 * result from the TAPI thread; whichever comes first leaves a record in maps guarded by
 * m_csRequests. CLine opens the line, turns call handles into call objects through a map guarded
 * by m_csCalls, and passes messages on to addresses and calls. The map's reference to a call is
 * given back once, when the line closes or a call attempt fails.
 */
#include "TapiDevice.h"

#include "Call.h"
#include "DebugTrace.h"
#include "Util.h"

#include <cstring>
#include <vector>

#include "TapiDll.h"

IMPLEMENT_DYNAMIC(CTapiDevice, CObject)

CTapiDevice::CTapiDevice()
    : m_pTapiApp(NULL), m_dwDeviceID(DWORD(-1)), m_dwAPIVersion(0), m_lTimeoutResult(LINEERR_OPERATIONFAILED) {}

CTapiDevice::~CTapiDevice() = default;

// The caller must hold m_csRequests. Replies aged kKeepMs or more go first, then the oldest ones
// until at most kMaxKept remain. This bounds the memory taken by replies that nobody collects.
void CTapiDevice::PurgeLocked(ULONGLONG ullNow) {
    for (auto it = m_kept.begin(); it != m_kept.end();)
        it = ullNow - it->second.ullTick >= kKeepMs ? m_kept.erase(it) : std::next(it);
    while (m_kept.size() > kMaxKept) {
        auto oldest = m_kept.begin();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
            if (it->second.ullTick < oldest->second.ullTick) oldest = it;
        m_kept.erase(oldest);
    }
    // A request given up is forgotten after a while even when its reply
    // never comes.
    for (auto it = m_given.begin(); it != m_given.end();)
        it = ullNow - it->second >= 6 * kKeepMs ? m_given.erase(it) : std::next(it);
    while (m_given.size() > 4 * kMaxKept) {
        auto oldest = m_given.begin();
        for (auto it = m_given.begin(); it != m_given.end(); ++it)
            if (it->second < oldest->second) oldest = it;
        m_given.erase(oldest);
    }
}

// Purges first, so expired replies are not counted.
int CTapiDevice::GetKeptReplyCount() {
    CSingleLock lock(&m_csRequests, TRUE);
    PurgeLocked(::GetTickCount64());
    return int(m_kept.size());
}

// Zero and negative results are final and come straight back; a positive one is a request ID. If
// request 7 is answered before this call gets the lock, its result is taken from m_kept. Otherwise
// a waiter is entered under 7 and OnReply wakes it. If no reply comes within kWaitMs, 7 goes to
// m_given and m_lTimeoutResult is returned.
LONG CTapiDevice::WaitCompletion(LONG lResult) {
    if (lResult <= 0) return lResult;
    if (m_pTapiApp != NULL && m_pTapiApp->IsTapiThread()) {
        // The reply could never be handled while this thread waits; it will
        // be logged as not found and dropped.
        CSingleLock lock(&m_csRequests, TRUE);
        ULONGLONG ullNow = ::GetTickCount64();
        PurgeLocked(ullNow);
        m_given[lResult] = ullNow;
        return -1;
    }
    // The waiter lives on this stack and the map holds only its address, so it must be out of
    // m_waiters before the method returns. Its result starts as the timeout result and changes
    // only when a reply comes.
    Waiter waiter = {m_lTimeoutResult, NULL, FALSE};
    {
        // Looking in m_kept and entering the waiter happen under one lock. Were it released in
        // between, a reply could land in m_kept unseen and the wait would run to its timeout.
        CSingleLock lock(&m_csRequests, TRUE);
        PurgeLocked(::GetTickCount64());
        auto it = m_kept.find(lResult);
        if (it != m_kept.end()) {
            LONG lReply = it->second.lResult;
            m_kept.erase(it);
            return lReply;
        }
        waiter.hEvent = ::CreateEvent(NULL, FALSE, FALSE, NULL);
        if (waiter.hEvent == NULL) return m_lTimeoutResult;
        m_waiters[lResult] = &waiter;
    }
    DWORD dwWait = ::WaitForSingleObject(waiter.hEvent, kWaitMs);
    {
        CSingleLock lock(&m_csRequests, TRUE);
        m_waiters.erase(lResult);
        // The flag decides, not the result of the wait: a reply may arrive after the timeout but
        // before this lock is taken, and it still counts.
        if (!waiter.fReplied) {
            (void)dwWait;
            m_given[lResult] = ::GetTickCount64();
        }
    }
    if (!waiter.fReplied)
        DebugTrace("CTapiDevice::WaitCompletion( %li )\tERROR -  timeout waiting for request", long(lResult));
    ::CloseHandle(waiter.hEvent);
    return waiter.lResult;
}

// Runs on the TAPI thread through CallBackProc. A waiting thread gets the result at once; for a
// request given up the result is dropped; any other result is kept for a WaitCompletion that has
// yet to start. The last two cases both write the trace.
void CTapiDevice::OnReply(LONG lRequestID, LONG lResult) {
    {
        CSingleLock lock(&m_csRequests, TRUE);
        ULONGLONG ullNow = ::GetTickCount64();
        PurgeLocked(ullNow);
        auto it = m_waiters.find(lRequestID);
        if (it != m_waiters.end()) {
            // The result, flag and event are set under the lock. The waiting thread needs that
            // lock before it can leave, so its waiter and event still exist here.
            it->second->lResult = lResult;
            it->second->fReplied = TRUE;
            ::SetEvent(it->second->hEvent);
            return;
        }
        auto given = m_given.find(lRequestID);
        if (given != m_given.end())
            m_given.erase(given);
        else
            m_kept[lRequestID] = {lResult, ullNow};
    }
    DebugTrace("CTapiDevice::OnReply( %li )\tERROR - reply is not found", long(lRequestID));
}

// ---------------------------------------------------------------------------
IMPLEMENT_DYNCREATE(CLine, CTapiDevice)

CLine::CLine() : m_hLine(0), m_dwPrivileges(LINECALLPRIVILEGE_NONE), m_dwPermanentLineID(0) {
    memset(&m_ExtensionID, 0, sizeof(m_ExtensionID));
}

// A derived class's OnClose can no longer run at this point, so the call names CLine's own. The
// application deletes its lines before it shuts TAPI down, so lineClose still works here.
CLine::~CLine() {
    if (m_hLine) {
        DebugTrace("CLine::~CLine()\tClosing line");
        if (TAPICHECK(lineClose( m_hLine )) >= 0) CLine::OnClose();
        m_hLine = 0;
    }
    // Calls still held elsewhere outlive the line; they forget it.
    {
        CSingleLock lock(&m_csCalls, TRUE);
        POSITION pos = m_calls.GetStartPosition();
        while (pos) {
            HCALL h;
            CCall* pCall;
            m_calls.GetNextAssoc(pos, h, pCall);
            // A call that outlives the line would otherwise keep a dangling pointer to it.
            pCall->m_pLine = NULL;
        }
        m_calls.RemoveAll();
    }
    for (INT_PTR i = 0; i < m_addresses.GetSize(); ++i) delete m_addresses[i];
    m_addresses.RemoveAll();
}

// Needs m_pTapiApp, the device ID and the version, which CTapiApp::InitLine sets beforehand.
// Without capabilities or addresses the line stays usable as an object, but GetAddress returns
// NULL for every ID.
void CLine::Initialize() {
    CLineCaps* pCaps = GetDevCaps();
    if (pCaps == NULL) {
        DebugTrace("CLine::Initialize()\tWarning: No DEVCAPS for the line %i", int(m_dwDeviceID));
        return;
    }
    m_dwPermanentLineID = pCaps->Get()->dwPermanentLineID;
    DWORD dwNumAddresses = pCaps->Get()->dwNumAddresses;
    delete pCaps;
    if (dwNumAddresses == 0) {
        DebugTrace("CLine::Initialize()\tWarning: No addresses on the line %i", int(m_dwDeviceID));
        return;
    }
    // The array is sized up front so that the index equals the address ID. An address that could
    // not be created leaves NULL in its slot.
    m_addresses.SetSize(dwNumAddresses);
    for (DWORD dwID = 0; dwID < dwNumAddresses; ++dwID) {
        CAddress* pAddress = m_pTapiApp ? m_pTapiApp->CreateNewAddress() : NULL;
        if (pAddress) {
            pAddress->m_pLine = this;
            pAddress->m_dwAddressID = dwID;
        }
        m_addresses[dwID] = pAddress;
    }
}

CAddress* CLine::GetAddress(DWORD dwAddressID) const {
    return dwAddressID < DWORD(m_addresses.GetSize()) ? m_addresses[dwAddressID] : NULL;
}

// Always at least eight hexadecimal digits: a permanent ID of 26 gives 0000001A.
CString CLine::GetLineID() const {
    CString s;
    s.Format("%08X", unsigned(m_dwPermanentLineID));
    return s;
}

// Returns 0 on success, and the members change only then. A failure to set the status messages is
// traced but does not undo the opening.
LONG CLine::Open(DWORD dwPrivileges, DWORD dwMediaModes) {
    HLINE hLine = 0;
    // The inner cast to CTapiDevice matters: CallBackProc turns the number back into exactly that
    // type.
    LONG l = TAPICHECK(lineOpen( m_pTapiApp->m_hLineApp, m_dwDeviceID, &hLine, m_dwAPIVersion, 0, reinterpret_cast<DWORD_PTR>(static_cast<CTapiDevice*>(this)), dwPrivileges, dwMediaModes, NULL ));
    if (l != 0) return l;
    m_hLine = hLine;
    m_dwPrivileges = dwPrivileges;
    TAPICHECK(lineSetStatusMessages( m_hLine, 0x1FBFFFE, 0x1FE ));
    // Calls already present on the line get their objects now rather than at their first message.
    CCallList* pList = GetNewCalls();
    if (pList) {
        for (DWORD i = 0; i < pList->GetCount(); ++i) FindCall(pList->GetCall(i), TRUE);
        delete pList;
    }
    return l;
}

// Closing a line that is not open succeeds with 0. If lineClose fails, the handle and the calls
// are kept.
LONG CLine::Close() {
    if (m_hLine == 0) return 0;
    LONG l = TAPICHECK(lineClose( m_hLine ));
    if (l >= 0) OnClose();
    return l;
}

// Also reached from a LINE_CLOSE message, when TAPI has already closed the line, so it does not
// call lineClose itself.
void CLine::OnClose() {
    m_hLine = 0;
    // The pointers are collected first and released after the lock is gone, so that no release can
    // remove an entry while the map is being walked.
    std::vector<CCall*> calls;
    {
        CSingleLock lock(&m_csCalls, TRUE);
        POSITION pos = m_calls.GetStartPosition();
        while (pos) {
            HCALL h;
            CCall* pCall;
            m_calls.GetNextAssoc(pos, h, pCall);
            calls.push_back(pCall);
        }
    }
    for (CCall* pCall : calls) ReleaseMapReference(pCall);
}

void CLine::OnLineDevState(DWORD, DWORD, DWORD) {}

LONG CLine::ConfigDialog() {
    // The owner window is left to the dialog provider (it takes the active
    // window of the program).
    return TAPICHECK(lineConfigDialog( m_dwDeviceID, NULL, NULL ));
}

LONG CLine::TranslateDialog() {
    return TAPICHECK(lineTranslateDialog( m_pTapiApp->m_hLineApp, m_dwDeviceID, m_dwAPIVersion, NULL, NULL ));
}

CVarString* CLine::GetID(const char* szDeviceClass) {
    return TAPI_FETCH(CVarString, pID, lineGetID( m_hLine, 0, 0, LINECALLSELECT_LINE, pID, szDeviceClass ));
}

DWORD CLine::GetID_UINT(const char* szDeviceClass) { return TakeDeviceIdDWORD(GetID(szDeviceClass), szDeviceClass); }

CString CLine::GetID_String(const char* szDeviceClass) { return TakeDeviceIdString(GetID(szDeviceClass), szDeviceClass); }

CLineCaps* CLine::GetDevCaps() {
    if (m_pTapiApp == NULL) return NULL;
    return TAPI_FETCH(CLineCaps, pCaps, lineGetDevCaps( m_pTapiApp->m_hLineApp, m_dwDeviceID, m_dwAPIVersion, 0, pCaps ));
}

CLineStatus* CLine::GetLineDevStatus() {
    return TAPI_FETCH(CLineStatus, pStatus, lineGetLineDevStatus( m_hLine, pStatus ));
}

CCallList* CLine::GetNewCalls() {
    return TAPI_FETCH(CCallList, pList, lineGetNewCalls( m_hLine, 0, LINECALLSELECT_LINE, pList ));
}

// Must run off the TAPI thread, where WaitCompletion returns -1 instead of waiting. The call
// object returned carries no reference added for the caller, and ppCall receives NULL on failure.
LONG CLine::MakeCall(const char* szDestAddress, DWORD dwCountryCode, LPLINECALLPARAMS pCallParams, CCall** ppCall) {
    HCALL hCall = 0;
    LONG l = TAPICHECK(WaitCompletion( lineMakeCall( m_hLine, &hCall, szDestAddress, 0, pCallParams ) ));
    // Without a destination a second step, lineDial, follows, unless the parameters ask for
    // passthrough. Its result replaces the first, so a failure here fails the whole call. NULL
    // parameters count as not passthrough.
    if (TAPI_SUCCEEDED(l) && (szDestAddress == NULL || *szDestAddress == 0) &&
        (pCallParams == NULL || pCallParams->dwBearerMode != LINEBEARERMODE_PASSTHROUGH))
        l = TAPICHECK(WaitCompletion( lineDial( hCall, "", dwCountryCode ) ));
    // A call message may already have created the object on the TAPI thread; the lookup then finds
    // that one. After a failure nothing new is created, and an object that exists loses the map's
    // reference.
    CCall* pCall = hCall ? FindCall(hCall, TAPI_SUCCEEDED(l)) : NULL;
    if (!TAPI_SUCCEEDED(l)) {
        if (pCall) ReleaseMapReference(pCall);
        pCall = NULL;
    }
    if (ppCall) *ppCall = pCall;
    return l;
}

LONG CLine::DevSpecific(LPVOID pParams, DWORD dwSize) {
    return TAPICHECK(WaitCompletion( lineDevSpecific( m_hLine, 0, 0, pParams, dwSize ) ));
}

CTranslateOutput* CLine::TranslateAddress(const char* szNumber, DWORD dwCard, DWORD dwTranslateOptions) {
    CString strNumber = szNumber ? szNumber : "";
    KeypadDigits(strNumber);
    // Taken after KeypadDigits, because a change to the string could move its buffer.
    const char* szAddress = strNumber;
    return TAPI_FETCH(CTranslateOutput, pOutput, lineTranslateAddress( m_pTapiApp->m_hLineApp, m_dwDeviceID, m_dwAPIVersion, szAddress, dwCard, dwTranslateOptions, pOutput ));
}

// The handles are copied under the lock and queried after it, so TAPI is not called with the lock
// held. One failed query makes the result 0, even if earlier calls were connected.
int CLine::GetConnectedCallCount() {
    std::vector<HCALL> handles;
    {
        CSingleLock lock(&m_csCalls, TRUE);
        POSITION pos = m_calls.GetStartPosition();
        while (pos) {
            HCALL h;
            CCall* pCall;
            m_calls.GetNextAssoc(pos, h, pCall);
            handles.push_back(h);
        }
    }
    int n = 0;
    for (HCALL h : handles) {
        alignas(4) BYTE buffer[sizeof(LINECALLSTATUS)];
        memset(buffer, 0, sizeof(buffer));
        LINECALLSTATUS* pStatus = reinterpret_cast<LINECALLSTATUS*>(buffer);
        // TAPI reads the size of the buffer from this field, so it must be set before the query.
        // The fixed part suffices, as only the call state is read.
        pStatus->dwTotalSize = sizeof(LINECALLSTATUS);
        if (lineGetCallStatus(h, pStatus) != 0) return 0;
        if (pStatus->dwCallState == LINECALLSTATE_CONNECTED) ++n;
    }
    return n;
}

// The result carries a reference that the caller must give back with Release. It is taken under
// the lock, so the call cannot vanish between lookup and use.
CCall* CLine::FindCallRef(HCALL hCall, BOOL fCreate) {
    CCall* pCall = NULL;
    CSingleLock lock(&m_csCalls, TRUE);
    // When TryAddRef refuses, the result is NULL, and no second object is made for the same
    // handle.
    if (m_calls.Lookup(hCall, pCall)) return pCall->TryAddRef() ? pCall : NULL;
    if (!fCreate || m_pTapiApp == NULL) return NULL;
    pCall = m_pTapiApp->CreateNewCall();
    if (pCall == NULL) return NULL;
    pCall->m_pLine = this;
    pCall->m_hCall = hCall;
    m_calls.SetAt(hCall, pCall);
    // This reference belongs to the caller; the one that ReleaseMapReference gives back is
    // separate.
    pCall->AddRef();
    return pCall;
}

// Works as FindCallRef does but adds no reference, so the pointer is good only while the map or
// someone else still holds the call.
CCall* CLine::FindCall(HCALL hCall, BOOL fCreate) {
    CCall* pCall = NULL;
    CSingleLock lock(&m_csCalls, TRUE);
    if (m_calls.Lookup(hCall, pCall)) return pCall;
    if (!fCreate || m_pTapiApp == NULL) return NULL;
    pCall = m_pTapiApp->CreateNewCall();
    if (pCall == NULL) return NULL;
    pCall->m_pLine = this;
    pCall->m_hCall = hCall;
    m_calls.SetAt(hCall, pCall);
    return pCall;
}

void CLine::ReleaseMapReference(CCall* pCall) {
    // The exchange lets only the first caller through, so closing the line and a failed MakeCall
    // cannot both release the same reference.
    if (pCall->m_fMapRef.exchange(false)) pCall->Release(FALSE);
}

void CLine::RemoveCall(CCall* pCall) {
    CSingleLock lock(&m_csCalls, TRUE);
    CCall* pFound = NULL;
    // The handle alone is not enough: if it has since been entered for a newer call, that entry
    // must stay.
    if (m_calls.Lookup(pCall->m_hCall, pFound) && pFound == pCall) m_calls.RemoveKey(pCall->m_hCall);
}

int CLine::GetCallCount() {
    CSingleLock lock(&m_csCalls, TRUE);
    return int(m_calls.GetCount());
}

LPLINECALLPARAMS CLine::CreateCallParams(const char* szOrigAddress, const char* szDisplayableAddress,
                                         const char* szCalledParty, const char* szComment,
                                         const char* szUserUserInfo) {
    return CTapiApp::CreateCallParams(szOrigAddress, szDisplayableAddress, szCalledParty, szComment, szUserUserInfo);
}

namespace {
// Serves the trace alone; a message without a name here prints as default.
const char* LineMessageName(DWORD dwMsg) {
    switch (dwMsg) {
        case LINE_ADDRESSSTATE: return "LINE_ADDRESSSTATE";
        case LINE_CALLINFO: return "LINE_CALLINFO";
        case LINE_CALLSTATE: return "LINE_CALLSTATE";
        case LINE_CLOSE: return "LINE_CLOSE";
        case LINE_DEVSPECIFIC: return "LINE_DEVSPECIFIC";
        case LINE_DEVSPECIFICFEATURE: return "LINE_DEVSPECIFICFEATURE";
        case LINE_GATHERDIGITS: return "LINE_GATHERDIGITS";
        case LINE_GENERATE: return "LINE_GENERATE";
        case LINE_LINEDEVSTATE: return "LINE_LINEDEVSTATE";
        case LINE_MONITORDIGITS: return "LINE_MONITORDIGITS";
        case LINE_MONITORMEDIA: return "LINE_MONITORMEDIA";
        case LINE_MONITORTONE: return "LINE_MONITORTONE";
        default: return "default";
    }
}
}  // namespace

// For the call messages hDevice is a call handle rather than the line's, and an unknown handle
// gets a new call object. Messages without a case are only traced.
void CLine::OnMessage(DWORD hDevice, DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) {
    DebugTrace("CLine::OnMessage() dwMsg = %s", LineMessageName(dwMsg));
    switch (dwMsg) {
        case LINE_ADDRESSSTATE: {
            // The first parameter is the address ID; one out of range or with an empty slot gives
            // NULL and the message is dropped.
            CAddress* pAddress = GetAddress(dwParam1);
            if (pAddress) pAddress->OnAddressState(dwParam2);
            break;
        }
        case LINE_CLOSE:
            OnClose();
            break;
        case LINE_LINEDEVSTATE:
            OnLineDevState(dwParam1, dwParam2, dwParam3);
            break;
        case LINE_CALLINFO:
        case LINE_CALLSTATE:
        case LINE_GATHERDIGITS:
        case LINE_GENERATE:
        case LINE_MONITORDIGITS:
        case LINE_MONITORMEDIA:
        case LINE_MONITORTONE: {
            // The dispatch holds its own reference, so that the call stays
            // alive while its slot runs even when it releases itself.
            CCall* pCall = FindCallRef(hDevice, TRUE);
            if (pCall) {
                pCall->OnMessage(dwMsg, dwParam1, dwParam2, dwParam3);
                pCall->Release(FALSE);
            }
            break;
        }
        default:
            break;
    }
}
