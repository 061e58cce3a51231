// A call on a line, and an address of a line.
#pragma once

#include "TapiDevice.h"

#include <atomic>

class CCall : public CObject {
    DECLARE_DYNCREATE(CCall)
public:
    CCall();
    ~CCall() override;

    virtual void OnMessage(DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3);
    virtual void OnCallInfo(DWORD dwInfoState);
    virtual void OnCallState(DWORD dwCallState, DWORD dwStateDetail, DWORD dwPrivilege);
    virtual void OnGatherDigits(DWORD dwGatherTermination);
    virtual void OnGenerate(DWORD dwGenerateTermination);
    virtual void OnMonitorDigits(DWORD dwDigit, DWORD dwDigitMode);
    virtual void OnMonitorMedia(DWORD dwMediaMode);
    virtual void OnMonitorTone(DWORD dwAppSpecific);

    // Reference counting: the line's map holds the first reference; a holder
    // that keeps the pointer beyond the current callback or request takes
    // its own. Release answers the new count; the object is deleted when
    // it reaches 0 (or at once with fForce).
    void AddRef();
    int Release(BOOL fForce = FALSE);
    int GetRefCount() const { return m_nRef.load(); }

    CVarString* GetID(const char* szDeviceClass);
    DWORD GetID_UINT(const char* szDeviceClass);
    CString GetID_String(const char* szDeviceClass);
    CCallInfo* GetCallInfo();
    CCallStatus* GetCallStatus();
    CCallList* GetConfRelatedCalls();

    LONG Answer(const char* szUserUserInfo = NULL);
    LONG Drop(const char* szUserUserInfo = NULL);
    LONG Handoff(const char* szFileName, DWORD dwMediaMode);
    LONG GenerateDigits(DWORD dwDigitMode, const char* szDigits, DWORD dwDuration);
    LONG MonitorDigits(DWORD dwDigitModes);
    LONG MonitorMedia(DWORD dwMediaModes);
    LONG SetCallParams(DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate);
    LONG SetCallPrivilege(DWORD dwCallPrivilege);
    LONG SetMediaMode(DWORD dwMediaModes);
    LONG Accept(const char* szUserUserInfo = NULL);
    LONG AddToConference(CCall* pConfCall);
    LONG BlindTransfer(const char* szDestAddress, DWORD dwCountryCode);
    LONG CompleteTransfer(CCall* pConsultCall);
    LONG Dial(const char* szDestAddress, DWORD dwCountryCode);
    LONG GatherDigits(DWORD dwDigitModes, LPSTR lpsDigits, DWORD dwNumDigits, const char* szTerminationDigits,
                      DWORD dwFirstDigitTimeout, DWORD dwInterDigitTimeout);
    LONG Hold();
    LONG Unhold();
    LONG Park(const char* szDirAddress);
    LONG Redirect(const char* szDestAddress, DWORD dwCountryCode);
    LONG RemoveFromConference();
    LONG SecureCall();
    LONG SendUserUserInfo(const char* szUserUserInfo);
    LONG SwapHold(CCall* pHeldCall);
    LONG PrepareAddToConference(CCallParams* pCallParams);
    LONG SetupTransfer(const char* szDestAddress, DWORD dwCountryCode, CCallParams* pCallParams,
                       CCall** ppConsultCall);
    LONG SetupConference(const char* szDestAddress, DWORD dwCountryCode, CCallParams* pCallParams,
                         CCall** ppConsultCall);

    CLine* m_pLine;
    HCALL m_hCall;

private:
    friend class CLine;
    // The line's completion of a request (a call that has lost its line
    // answers LINEERR_INVALLINEHANDLE).
    LONG WaitCompletion(LONG lResult);
    // Takes a reference unless the count has reached 0 already.
    BOOL TryAddRef();
    std::atomic<int> m_nRef;
    // Whether the line's map still holds its reference (it gives it up once).
    std::atomic<bool> m_fMapRef;
    std::atomic<bool> m_fDeleting;
};

class CAddress : public CObject {
    DECLARE_DYNCREATE(CAddress)
public:
    CAddress();
    ~CAddress() override = default;

    virtual void OnAddressState(DWORD dwAddressState);

    CAddressCaps* GetAddressCaps();
    CAddressStatus* GetAddressStatus();
    DWORD GetNumRings();
    LONG SetNumRings(DWORD dwNumRings);

    CLine* m_pLine;
    DWORD m_dwAddressID;
};
