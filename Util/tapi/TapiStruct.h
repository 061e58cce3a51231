// The variable-size TAPI structures as objects: a fixed part that starts with
// dwTotalSize, dwNeededSize and dwUsedSize, and a variable part addressed by
// (size, offset) pairs. Each object holds the structure it names; the getters
// of lines, addresses, calls and phones return them and the caller deletes
// them.
#pragma once

#include <afx.h>

#include "tapi.h"

#include <vector>

class CTapiStruct : public CObject {
    DECLARE_DYNAMIC(CTapiStruct)
public:
    ~CTapiStruct() override = default;

    // The dwSize bytes at dwOffset from the structure's start, as text that
    // ends at the first zero byte; empty when dwSize is 0 or when the range
    // reaches outside what this object holds.
    CString GetString(const void* pStruct, DWORD dwSize, DWORD dwOffset) const;

    // The structure's bytes and the bytes this object holds for it (the
    // announced dwTotalSize plus some slack that TAPI is not told of).
    void* GetData() const { return const_cast<BYTE*>(m_buffer.data()); }
    DWORD GetAllocSize() const { return static_cast<DWORD>(m_buffer.size()); }
    DWORD GetTotalSize() const { return *reinterpret_cast<const DWORD*>(m_buffer.data()); }
    DWORD GetNeededSize() const { return reinterpret_cast<const DWORD*>(m_buffer.data())[1]; }
    DWORD GetUsedSize() const { return reinterpret_cast<const DWORD*>(m_buffer.data())[2]; }

    // TRUE when [dwOffset, dwOffset + dwSize) lies inside the held bytes.
    BOOL InRange(DWORD dwOffset, DWORD dwSize) const;

protected:
    // dwStartSize is the fixed part; dwExtra more bytes are announced to
    // TAPI, and a further kSlack bytes are held behind them.
    CTapiStruct(DWORD dwStartSize, DWORD dwExtra);
    enum : DWORD { kSlack = 32 };

private:
    std::vector<BYTE> m_buffer;
};

#define NTX_TAPI_STRUCT(cls, type, startSize)                                            \
    DECLARE_DYNAMIC(cls)                                                                 \
public:                                                                                  \
    typedef type Struct;                                                                 \
    enum : DWORD { kStartSize = startSize };                                             \
    static_assert(sizeof(type) <= startSize, "fixed part larger than the starting size"); \
    explicit cls(DWORD dwExtra = 0) : CTapiStruct(startSize, dwExtra) {}                 \
    type* Get() const { return static_cast<type*>(GetData()); }                          \
    type* operator->() const { return Get(); }                                           \
    operator type*() const { return Get(); }                                             \
    CString GetString(DWORD dwSize, DWORD dwOffset) const { return CTapiStruct::GetString(Get(), dwSize, dwOffset); }

class CVarString : public CTapiStruct {
    NTX_TAPI_STRUCT(CVarString, VARSTRING, 24)
    CString GetString() const { return GetString(Get()->dwStringSize, Get()->dwStringOffset); }
    // The DWORD at the start of the string part (device id or handle);
    // 0xFFFFFFFF when the string part holds less than a DWORD.
    DWORD GetDWORD() const;
    // The string part's bytes (NULL when it is empty or out of range).
    const BYTE* GetStringPtr() const;
};

// A device id as GetID fetched it, read and freed: a missing one is traced
// and answers (DWORD)-1 or an empty text.
DWORD TakeDeviceIdDWORD(CVarString* pID, const char* szDeviceClass);
CString TakeDeviceIdString(CVarString* pID, const char* szDeviceClass);

class CTranslateCaps : public CTapiStruct {
    NTX_TAPI_STRUCT(CTranslateCaps, LINETRANSLATECAPS, 44)
    CString GetLocationName(DWORD dwPermanentLocationID) const;
    CString GetCountryCode(DWORD dwPermanentLocationID) const;
    CString GetCityCode(DWORD dwPermanentLocationID) const;
    CString GetLocalAccessCode(DWORD dwPermanentLocationID) const;
    CString GetLongDistanceAccessCode(DWORD dwPermanentLocationID) const;
    CString GetCancelCallWaiting(DWORD dwPermanentLocationID) const;
    // The location entry with that id, or NULL.
    const LINELOCATIONENTRY* FindLocation(DWORD dwPermanentLocationID) const;
};

class CTranslateOutput : public CTapiStruct {
    NTX_TAPI_STRUCT(CTranslateOutput, LINETRANSLATEOUTPUT, 40)
    CString GetDialableString() const { return GetString(Get()->dwDialableStringSize, Get()->dwDialableStringOffset); }
    CString GetDisplayableString() const {
        return GetString(Get()->dwDisplayableStringSize, Get()->dwDisplayableStringOffset);
    }
};

class CLineCaps : public CTapiStruct {
    NTX_TAPI_STRUCT(CLineCaps, LINEDEVCAPS, 252)
    CString GetProviderInfo() const { return GetString(Get()->dwProviderInfoSize, Get()->dwProviderInfoOffset); }
    CString GetSwitchInfo() const { return GetString(Get()->dwSwitchInfoSize, Get()->dwSwitchInfoOffset); }
    CString GetLineName() const { return GetString(Get()->dwLineNameSize, Get()->dwLineNameOffset); }
};

class CLineStatus : public CTapiStruct {
    NTX_TAPI_STRUCT(CLineStatus, LINEDEVSTATUS, 88)
};

class CAddressCaps : public CTapiStruct {
    NTX_TAPI_STRUCT(CAddressCaps, LINEADDRESSCAPS, 228)
    CString GetAddress() const { return GetString(Get()->dwAddressSize, Get()->dwAddressOffset); }
};

class CAddressStatus : public CTapiStruct {
    NTX_TAPI_STRUCT(CAddressStatus, LINEADDRESSSTATUS, 64)
};

class CCallParams : public CTapiStruct {
    NTX_TAPI_STRUCT(CCallParams, LINECALLPARAMS, 176)
};

class CCallInfo : public CTapiStruct {
    NTX_TAPI_STRUCT(CCallInfo, LINECALLINFO, 324)
#define NTX_CALLINFO_STRING(name, field) \
    CString Get##name() const { return GetString(Get()->dw##field##Size, Get()->dw##field##Offset); }
    NTX_CALLINFO_STRING(CallerID, CallerID)
    NTX_CALLINFO_STRING(CallerIDName, CallerIDName)
    NTX_CALLINFO_STRING(CalledID, CalledID)
    NTX_CALLINFO_STRING(CalledIDName, CalledIDName)
    NTX_CALLINFO_STRING(ConnectedID, ConnectedID)
    NTX_CALLINFO_STRING(ConnectedIDName, ConnectedIDName)
    NTX_CALLINFO_STRING(RedirectionID, RedirectionID)
    NTX_CALLINFO_STRING(RedirectionIDName, RedirectionIDName)
    NTX_CALLINFO_STRING(RedirectingID, RedirectingID)
    NTX_CALLINFO_STRING(RedirectingIDName, RedirectingIDName)
    NTX_CALLINFO_STRING(AppName, AppName)
    NTX_CALLINFO_STRING(DisplayableAddress, DisplayableAddress)
    NTX_CALLINFO_STRING(CalledParty, CalledParty)
    NTX_CALLINFO_STRING(Comment, Comment)
    NTX_CALLINFO_STRING(Display, Display)
    NTX_CALLINFO_STRING(UserUserInfo, UserUserInfo)
#undef NTX_CALLINFO_STRING
};

class CCallList : public CTapiStruct {
    NTX_TAPI_STRUCT(CCallList, LINECALLLIST, 24)
    // The number of entries that lie inside the structure, and the i-th one
    // (0 when i is out of range).
    DWORD GetCount() const;
    HCALL GetCall(DWORD i) const;
};

class CCallStatus : public CTapiStruct {
    NTX_TAPI_STRUCT(CCallStatus, LINECALLSTATUS, 56)
};

class CPhoneCaps : public CTapiStruct {
    NTX_TAPI_STRUCT(CPhoneCaps, PHONECAPS, 180)
    CString GetPhoneName() const { return GetString(Get()->dwPhoneNameSize, Get()->dwPhoneNameOffset); }
    CString GetProviderInfo() const { return GetString(Get()->dwProviderInfoSize, Get()->dwProviderInfoOffset); }
};

class CPhoneStatus : public CTapiStruct {
    NTX_TAPI_STRUCT(CPhoneStatus, PHONESTATUS, 104)
};

// The fetch pattern of the getters: one call into an object of the starting
// size, and when TAPI needs more room one more call into an object of the
// needed size. A failure of the (last) call is logged and gives NULL; so
// does an object that cannot be allocated. A structure that grew again
// between the two calls comes back as TAPI left it (dwNeededSize above
// dwTotalSize); the caller reads only what dwUsedSize covers.
LONG ReportTapiError(const char* szFile, int nLine, const char* szExpression, LONG lResult);

// Larger needs than this are not followed; the first answer is kept.
inline constexpr DWORD kTapiStructMaxSize = 0x100000;

template <class C, class F>
C* TapiFetch(const char* szFile, int nLine, const char* szExpression, F fnCall) {
    C* p = nullptr;
    try {
        p = new C;
        LONG l = ReportTapiError(szFile, nLine, szExpression, fnCall(p->Get()));
        DWORD dwNeeded = p->Get()->dwNeededSize;
        if (l >= 0 && dwNeeded > p->Get()->dwTotalSize && dwNeeded <= kTapiStructMaxSize) {
            delete p;
            p = nullptr;
            p = new C(dwNeeded - C::kStartSize);
            l = ReportTapiError(szFile, nLine, szExpression, fnCall(p->Get()));
        }
        if (l < 0) {
            delete p;
            return nullptr;
        }
        return p;
    } catch (const std::bad_alloc&) {
        delete p;
        return nullptr;
    }
}

// Fetches into a new object of class cls; var names the structure pointer
// inside expr, for example
//   TAPI_FETCH(CLineCaps, pCaps, lineGetDevCaps( hApp, dwDevice, dwVersion, 0, pCaps ))
#define TAPI_FETCH(cls, var, expr) \
    TapiFetch<cls>(__FILE__, __LINE__, #expr, [&](cls::Struct* var) -> LONG { return (expr); })
