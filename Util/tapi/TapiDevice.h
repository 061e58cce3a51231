// The base of the line and phone objects, and the line object.
#pragma once

#include <afx.h>
#include <afxmt.h>
#include <afxtempl.h>

#include "TapiApp.h"
#include "TapiStruct.h"

#include <map>

class CTapiDevice : public CObject {
    DECLARE_DYNAMIC(CTapiDevice)
public:
    CTapiDevice();
    ~CTapiDevice() override;

    virtual void OnMessage(DWORD hDevice, DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) = 0;
    virtual void OnReply(LONG lRequestID, LONG lResult);

    // The blocking completion of an asynchronous request: a result of 0 or
    // below comes back at once, -1 on the TAPI thread (the request stays
    // under way), else the reply's result, or the time-out code when no
    // reply came within kWaitMs.
    LONG WaitCompletion(LONG lResult);

    // Replies kept for a waiter that has not registered yet.
    int GetKeptReplyCount();

    enum : DWORD {
        kWaitMs = 10000,         // how long a waiter waits for its reply
        kKeepMs = 10000,         // how long an unclaimed reply is kept
        kMaxKept = 64,           // most unclaimed replies kept at once
    };

    CTapiApp* m_pTapiApp;
    DWORD m_dwDeviceID;
    DWORD m_dwAPIVersion;

protected:
    // What WaitCompletion answers when the reply did not come in time.
    LONG m_lTimeoutResult;

private:
    struct Waiter {
        LONG lResult;
        HANDLE hEvent;
        BOOL fReplied;
    };
    struct Kept {
        LONG lResult;
        ULONGLONG ullTick;
    };
    void PurgeLocked(ULONGLONG ullNow);

    CCriticalSection m_csRequests;
    std::map<LONG, Waiter*> m_waiters;
    std::map<LONG, Kept> m_kept;        // replies that came before their waiter
    std::map<LONG, ULONGLONG> m_given;  // requests nobody waits for any more
};

class CLine : public CTapiDevice {
    DECLARE_DYNCREATE(CLine)
public:
    CLine();
    ~CLine() override;

    void OnMessage(DWORD hDevice, DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) override;
    virtual void OnLineDevState(DWORD dwDeviceState, DWORD dwParam2, DWORD dwParam3);
    virtual void OnClose();

    void Initialize();
    CString GetLineID() const;

    LONG Open(DWORD dwPrivileges, DWORD dwMediaModes);
    LONG Close();
    LONG ConfigDialog();
    LONG TranslateDialog();

    CVarString* GetID(const char* szDeviceClass);
    DWORD GetID_UINT(const char* szDeviceClass);
    CString GetID_String(const char* szDeviceClass);

    CLineCaps* GetDevCaps();
    CLineStatus* GetLineDevStatus();
    CCallList* GetNewCalls();

    LONG MakeCall(const char* szDestAddress, DWORD dwCountryCode, LPLINECALLPARAMS pCallParams, CCall** ppCall);
    LONG DevSpecific(LPVOID pParams, DWORD dwSize);
    CTranslateOutput* TranslateAddress(const char* szNumber, DWORD dwCard, DWORD dwTranslateOptions);
    int GetConnectedCallCount();

    // The call object of a handle; with fCreate a new one (owned by the map)
    // when there is none.
    CCall* FindCall(HCALL hCall, BOOL fCreate);
    // Drops the map's reference on the call if it still holds one; the call
    // is deleted when that was its last reference. Safe to call more than
    // once for one call.
    void ReleaseMapReference(CCall* pCall);
    // Called by the call's last Release: the call leaves the map.
    void RemoveCall(CCall* pCall);
    int GetCallCount();

    LPLINECALLPARAMS CreateCallParams(const char* szOrigAddress, const char* szDisplayableAddress,
                                      const char* szCalledParty, const char* szComment,
                                      const char* szUserUserInfo);

    int GetAddressCount() const { return int(m_addresses.GetSize()); }
    CAddress* GetAddress(DWORD dwAddressID) const;

    LINEEXTENSIONID m_ExtensionID;
    HLINE m_hLine;
    DWORD m_dwPrivileges;
    DWORD m_dwPermanentLineID;

protected:
    // Finds (or creates) the call and takes a reference for the caller, so
    // that it survives whatever the caller does with it; NULL when there is
    // none or it is being deleted.
    CCall* FindCallRef(HCALL hCall, BOOL fCreate);

    CCriticalSection m_csCalls;
    CMap<HCALL, HCALL, CCall*, CCall*> m_calls;
    CArray<CAddress*, CAddress*> m_addresses;
};
