/*
 * Wraps TAPI call handles in reference-counted objects that turn line messages into virtual
 * callbacks and requests into methods, and adds a thin wrapper for an address of a line. Messages
 * enter through CCall::OnMessage, which picks the handler; the IDLE state gives up the reference
 * held by the line's map. A request that waits first takes a CCallHold, so the object outlives an
 * IDLE that arrives meanwhile. The last Release takes the call off its line and deletes it, and
 * the destructor gives the handle back. Both classes start out empty, so m_pLine and the handle or
 * address ID must be set before use.
 */
#include "Call.h"

#include "DebugTrace.h"

#include <cstring>

#include "TapiDll.h"

// MFC creates both classes through their default constructors, which therefore take no line or
// handle.
IMPLEMENT_DYNCREATE(CCall, CObject)
IMPLEMENT_DYNCREATE(CAddress, CObject)

namespace {

// Holds a reference on a call for the length of a request.
class CCallHold {
public:
    explicit CCallHold(CCall* pCall) : m_pCall(pCall) {
        if (m_pCall) m_pCall->AddRef();
    }
    ~CCallHold() {
        // This can be the last reference. A count of 1 becomes 2 with the hold, an IDLE during the
        // wait takes it back to 1, and this Release reaches 0 and deletes the call.
        if (m_pCall) m_pCall->Release(FALSE);
    }
    // A copied hold would release the same reference twice.
    CCallHold(const CCallHold&) = delete;
    CCallHold& operator=(const CCallHold&) = delete;

private:
    CCall* m_pCall;
};

// The terminator is not counted: "abc" gives 3, and NULL gives 0.
DWORD UuiSize(const char* sz) { return sz ? DWORD(strlen(sz)) : 0; }

}  // namespace

// The count starts at 1 for the map's reference, and m_fMapRef records that this reference is
// still to be given up.
CCall::CCall() : m_pLine(NULL), m_hCall(0), m_nRef(1), m_fMapRef(true), m_fDeleting(false) {
    // The trace shows the low 32 bits of the pointer, enough to match the lines of one object but
    // not a full address in a 64-bit build.
    DebugTrace("CCall::CCall() = %x", unsigned(reinterpret_cast<uintptr_t>(this)));
}

CCall::~CCall() {
    DebugTrace("CCall::~CCall() = %x", unsigned(reinterpret_cast<uintptr_t>(this)));
    // Gives up the application's handle; this does not hang up. A call that never got a handle has
    // nothing to free.
    if (m_hCall) TAPICHECK(lineDeallocateCall( m_hCall ));
}

// Raises the count without looking at it, so the caller must already be covered by a reference.
// TryAddRef is the one that refuses a call whose count has run out.
void CCall::AddRef() {
    ++m_nRef;
    DebugTrace("CCall::AddRef() = %x", unsigned(reinterpret_cast<uintptr_t>(this)));
}

BOOL CCall::TryAddRef() {
    int n = m_nRef.load();
    // A failed exchange loads the current count into n, so the test is made again on the fresh
    // value: 1 becomes 2 and answers TRUE, 0 answers FALSE. A plain increment could revive a call
    // that is being deleted.
    while (n > 0)
        if (m_nRef.compare_exchange_weak(n, n + 1)) return TRUE;
    return FALSE;
}

int CCall::Release(BOOL fForce) {
    // A forced release throws away the old count and goes on with 0, however many references were
    // left.
    int n = fForce ? (m_nRef.exchange(0), 0) : --m_nRef;
    DebugTrace("CCall::Release() = %x, ref = %d", unsigned(reinterpret_cast<uintptr_t>(this)), n);
    if (n > 0) return n;
    if (m_fDeleting.exchange(true)) return 0;  // a forced release got here first
    // Sets the count to 0 whatever happened since the line above, so TryAddRef refuses the call
    // while the line removes it.
    m_nRef = 0;
    // The line must forget the call before the memory goes, or it would keep a dangling pointer.
    if (m_pLine) m_pLine->RemoveCall(this);
    delete this;
    return 0;
}

// ---------------------------------------------------------------------------
void CCall::OnMessage(DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) {
    // Nothing may touch a member after this switch, as OnCallState can release the last reference
    // and delete the object.
    switch (dwMsg) {
        case LINE_CALLINFO: OnCallInfo(dwParam1); break;
        case LINE_CALLSTATE: OnCallState(dwParam1, dwParam2, dwParam3); break;
        case LINE_GATHERDIGITS: OnGatherDigits(dwParam1); break;
        case LINE_GENERATE: OnGenerate(dwParam1); break;
        case LINE_MONITORDIGITS: OnMonitorDigits(dwParam1, dwParam2); break;
        case LINE_MONITORMEDIA: OnMonitorMedia(dwParam1); break;
        case LINE_MONITORTONE: OnMonitorTone(dwParam1); break;
        default: break;
    }
}

void CCall::OnCallInfo(DWORD) {}

// An override has to call this version, or the map's reference is not given up at IDLE and the
// count cannot reach 0 through it.
void CCall::OnCallState(DWORD dwCallState, DWORD, DWORD) {
    // The map's reference goes once, whether at IDLE or at the line's close.
    if (dwCallState == LINECALLSTATE_IDLE) {
        // With a line, the line gives up the reference. Without one, the exchange lets only the
        // first IDLE release it; a second finds the flag false and does nothing.
        if (m_pLine)
            m_pLine->ReleaseMapReference(this);
        else if (m_fMapRef.exchange(false))
            Release(FALSE);
    }
}

void CCall::OnGatherDigits(DWORD) {}
void CCall::OnGenerate(DWORD) {}
void CCall::OnMonitorDigits(DWORD, DWORD) {}
void CCall::OnMonitorMedia(DWORD) {}
void CCall::OnMonitorTone(DWORD) {}

// ---------------------------------------------------------------------------
CVarString* CCall::GetID(const char* szDeviceClass) {
    // LINECALLSELECT_CALL makes the call handle the selector, so the line handle and address ID
    // are left at 0.
    return TAPI_FETCH(CVarString, pID, lineGetID( 0, 0, m_hCall, LINECALLSELECT_CALL, pID, szDeviceClass ));
}

DWORD CCall::GetID_UINT(const char* szDeviceClass) { return TakeDeviceIdDWORD(GetID(szDeviceClass), szDeviceClass); }

CString CCall::GetID_String(const char* szDeviceClass) { return TakeDeviceIdString(GetID(szDeviceClass), szDeviceClass); }

CCallInfo* CCall::GetCallInfo() {
    return TAPI_FETCH(CCallInfo, pInfo, lineGetCallInfo( m_hCall, pInfo ));
}

CCallStatus* CCall::GetCallStatus() {
    return TAPI_FETCH(CCallStatus, pStatus, lineGetCallStatus( m_hCall, pStatus ));
}

CCallList* CCall::GetConfRelatedCalls() {
    return TAPI_FETCH(CCallList, pList, lineGetConfRelatedCalls( m_hCall, pList ));
}

// ---------------------------------------------------------------------------
// The requests. Those that wait complete through the line's WaitCompletion
// (a call without a line answers LINEERR_INVALLINEHANDLE there).
LONG CCall::WaitCompletion(LONG lResult) {
    // The request has already been issued when this runs, since its result is the argument. TAPI
    // answers an asynchronous request with a positive request ID or a negative error.
    return m_pLine ? m_pLine->WaitCompletion(lResult) : LONG(LINEERR_INVALLINEHANDLE);
}

LONG CCall::Answer(const char* szUserUserInfo) {
    // Declared first so that it is destroyed last, after the wait has ended and the result is
    // worked out. The other waiting requests follow the same pattern.
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineAnswer( m_hCall, szUserUserInfo, szUserUserInfo ? lstrlen( szUserUserInfo ): 0 ) ));
}

LONG CCall::Drop(const char* szUserUserInfo) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineDrop( m_hCall, szUserUserInfo, szUserUserInfo ? lstrlen( szUserUserInfo ): 0 ) ));
}

LONG CCall::Handoff(const char* szFileName, DWORD dwMediaMode) {
    CCallHold hold(this);
    return TAPICHECK(lineHandoff( m_hCall, szFileName, dwMediaMode ));
}

// Returns once generation has started; the end is reported by LINE_GENERATE, through OnGenerate.
LONG CCall::GenerateDigits(DWORD dwDigitMode, const char* szDigits, DWORD dwDuration) {
    return TAPICHECK(lineGenerateDigits( m_hCall, dwDigitMode, szDigits, dwDuration ));
}

// Switches detection on for the given modes, or off with 0. Digits then arrive through
// OnMonitorDigits.
LONG CCall::MonitorDigits(DWORD dwDigitModes) {
    return TAPICHECK(lineMonitorDigits( m_hCall, dwDigitModes ));
}

LONG CCall::MonitorMedia(DWORD dwMediaModes) {
    return TAPICHECK(lineMonitorMedia( m_hCall, dwMediaModes ));
}

LONG CCall::SetCallParams(DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineSetCallParams( m_hCall, dwBearerMode, dwMinRate, dwMaxRate, NULL ) ));
}

LONG CCall::SetCallPrivilege(DWORD dwCallPrivilege) {
    return TAPICHECK(lineSetCallPrivilege( m_hCall, dwCallPrivilege ));
}

LONG CCall::SetMediaMode(DWORD dwMediaModes) {
    return TAPICHECK(lineSetMediaMode( m_hCall, dwMediaModes ));
}

LONG CCall::Accept(const char* szUserUserInfo) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineAccept( m_hCall, szUserUserInfo, UuiSize( szUserUserInfo ) ) ));
}

LONG CCall::AddToConference(CCall* pConfCall) {
    // Both calls are held, because either may go idle during the wait and both handles belong to
    // their objects.
    CCallHold hold(this), holdConf(pConfCall);
    return TAPICHECK(WaitCompletion( lineAddToConference( pConfCall->m_hCall, m_hCall ) ));
}

LONG CCall::BlindTransfer(const char* szDestAddress, DWORD dwCountryCode) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineBlindTransfer( m_hCall, szDestAddress, dwCountryCode ) ));
}

LONG CCall::CompleteTransfer(CCall* pConsultCall) {
    CCallHold hold(this), holdConsult(pConsultCall);
    return TAPICHECK(WaitCompletion( lineCompleteTransfer( m_hCall, pConsultCall->m_hCall, NULL, 0x00000001 ) ));
}

LONG CCall::Dial(const char* szDestAddress, DWORD dwCountryCode) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineDial( m_hCall, szDestAddress, dwCountryCode ) ));
}

LONG CCall::GatherDigits(DWORD dwDigitModes, LPSTR lpsDigits, DWORD dwNumDigits, const char* szTerminationDigits,
                         DWORD dwFirstDigitTimeout, DWORD dwInterDigitTimeout) {
    // A count of 0 passes a NULL buffer, which tells TAPI to cancel gathering. Otherwise the
    // digits are written after this method has returned, so the caller's buffer must stay valid
    // until OnGatherDigits.
    LPSTR lpsBuffer = dwNumDigits ? lpsDigits : NULL;
    return TAPICHECK(lineGatherDigits( m_hCall, dwDigitModes, lpsBuffer, dwNumDigits, szTerminationDigits, dwFirstDigitTimeout, dwInterDigitTimeout ));
}

LONG CCall::Hold() {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineHold( m_hCall ) ));
}

LONG CCall::Unhold() {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineUnhold( m_hCall ) ));
}

LONG CCall::Park(const char* szDirAddress) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( linePark( m_hCall, 0x00000002, szDirAddress, NULL ) ));
}

LONG CCall::Redirect(const char* szDestAddress, DWORD dwCountryCode) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineRedirect( m_hCall, szDestAddress, dwCountryCode ) ));
}

LONG CCall::RemoveFromConference() {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineRemoveFromConference( m_hCall ) ));
}

LONG CCall::SecureCall() {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineSecureCall( m_hCall ) ));
}

LONG CCall::SendUserUserInfo(const char* szUserUserInfo) {
    CCallHold hold(this);
    return TAPICHECK(WaitCompletion( lineSendUserUserInfo( m_hCall, szUserUserInfo, UuiSize( szUserUserInfo ) ) ));
}

LONG CCall::SwapHold(CCall* pHeldCall) {
    CCallHold hold(this), holdHeld(pHeldCall);
    return TAPICHECK(WaitCompletion( lineSwapHold( m_hCall, pHeldCall->m_hCall ) ));
}

LONG CCall::PrepareAddToConference(CCallParams* pCallParams) {
    CCallHold hold(this);
    HCALL hConsult = 0;
    const LINECALLPARAMS* pParams = pCallParams ? pCallParams->Get() : NULL;
    return TAPICHECK(WaitCompletion( linePrepareAddToConference( m_hCall, &hConsult, pParams ) ));
}

// Sets up a consultation call, dials it and hands back its object. The steps are strictly ordered,
// because TAPI fills hConsult only when the setup completes.
LONG CCall::SetupTransfer(const char* szDestAddress, DWORD dwCountryCode, CCallParams* pCallParams,
                          CCall** ppConsultCall) {
    CCallHold hold(this);
    HCALL hConsult = 0;
    const LINECALLPARAMS* pParams = pCallParams ? pCallParams->Get() : NULL;
    LONG l = TAPICHECK(WaitCompletion( lineSetupTransfer( m_hCall, &hConsult, pParams ) ));
    // A failed setup skips the dialling and keeps its own error in l.
    if (TAPI_SUCCEEDED(l)) l = TAPICHECK(WaitCompletion( lineDial( hConsult, szDestAddress, dwCountryCode ) ));
    // The flag passed to FindCall is true only if both setup and dialling worked.
    CCall* pConsult = (hConsult && m_pLine) ? m_pLine->FindCall(hConsult, TAPI_SUCCEEDED(l)) : NULL;
    if (!TAPI_SUCCEEDED(l)) {
        // When dialling fails after a good setup, the consultation call may already be in the map.
        // Its map reference is given up here, and the caller gets NULL with the error.
        if (pConsult) m_pLine->ReleaseMapReference(pConsult);
        pConsult = NULL;
    }
    // Written on failure too, so the caller need not preset it. No reference is added here for the
    // caller.
    if (ppConsultCall) *ppConsultCall = pConsult;
    return l;
}

// Runs like SetupTransfer, except that the setup yields two handles; the consultation call is the
// one dialled and returned.
LONG CCall::SetupConference(const char* szDestAddress, DWORD dwCountryCode, CCallParams* pCallParams,
                            CCall** ppConsultCall) {
    CCallHold hold(this);
    HCALL hConf = 0, hConsult = 0;
    HLINE hLine = m_pLine ? m_pLine->m_hLine : 0;
    const LINECALLPARAMS* pParams = pCallParams ? pCallParams->Get() : NULL;
    LONG l = TAPICHECK(WaitCompletion( lineSetupConference( m_hCall, hLine, &hConf, &hConsult, 2, pParams ) ));
    if (TAPI_SUCCEEDED(l)) l = TAPICHECK(WaitCompletion( lineDial( hConsult, szDestAddress, dwCountryCode ) ));
    CCall* pConsult = (hConsult && m_pLine) ? m_pLine->FindCall(hConsult, TAPI_SUCCEEDED(l)) : NULL;
    if (!TAPI_SUCCEEDED(l)) {
        if (pConsult) m_pLine->ReleaseMapReference(pConsult);
        pConsult = NULL;
    }
    if (ppConsultCall) *ppConsultCall = pConsult;
    return l;
}

// ---------------------------------------------------------------------------
CAddress::CAddress() : m_pLine(NULL), m_dwAddressID(DWORD(-1)) {}

void CAddress::OnAddressState(DWORD) {}

CAddressCaps* CAddress::GetAddressCaps() {
    // Capabilities are asked for through the application handle and device ID, so the application
    // must be known but the line need not be open. GetAddressStatus uses the open line's handle
    // instead.
    if (m_pLine == NULL || m_pLine->m_pTapiApp == NULL) return NULL;
    return TAPI_FETCH(CAddressCaps, pCaps, lineGetAddressCaps( m_pLine->m_pTapiApp->m_hLineApp, m_pLine->m_dwDeviceID, m_dwAddressID, m_pLine->m_dwAPIVersion, 0, pCaps ));
}

CAddressStatus* CAddress::GetAddressStatus() {
    if (m_pLine == NULL) return NULL;
    return TAPI_FETCH(CAddressStatus, pStatus, lineGetAddressStatus( m_pLine->m_hLine, m_dwAddressID, pStatus ));
}

DWORD CAddress::GetNumRings() {
    DWORD dwRings = 0;
    // DWORD(-1), or 4294967295, stands for failure, so that 0 rings stays a valid answer.
    if (m_pLine == NULL) return DWORD(-1);
    if (TAPICHECK(lineGetNumRings( m_pLine->m_hLine, m_dwAddressID, &dwRings )) < 0) return DWORD(-1);
    return dwRings;
}

LONG CAddress::SetNumRings(DWORD dwNumRings) {
    if (m_pLine == NULL) return LINEERR_INVALLINEHANDLE;
    return TAPICHECK(lineSetNumRings( m_pLine->m_hLine, m_dwAddressID, dwNumRings ));
}
