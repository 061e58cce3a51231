/*
 * Holds each variable-size TAPI structure in a zero-filled byte buffer and reads its variable part
 * with bounds checks. The constructor writes the announced size into the first DWORD, TAPI fills
 * in the rest, and the getters then follow the size and offset pairs found there. Those pairs are
 * checked against the held bytes before use, and a bad one gives an empty text, a null pointer, 0
 * or 0xFFFFFFFF, depending on the getter. The two functions at the end consume a fetched device
 * id: they read the value and delete the object.
 */
#include "TapiStruct.h"

#include "DebugTrace.h"

#include <cstring>

// The second argument must name the real C++ base class, since IsKindOf walks this chain. DYNAMIC
// without CREATE fits here because the objects need a size and are built with new, not through
// their run-time class.
IMPLEMENT_DYNAMIC(CTapiStruct, CObject)
IMPLEMENT_DYNAMIC(CVarString, CTapiStruct)
IMPLEMENT_DYNAMIC(CTranslateCaps, CTapiStruct)
IMPLEMENT_DYNAMIC(CTranslateOutput, CTapiStruct)
IMPLEMENT_DYNAMIC(CLineCaps, CTapiStruct)
IMPLEMENT_DYNAMIC(CLineStatus, CTapiStruct)
IMPLEMENT_DYNAMIC(CAddressCaps, CTapiStruct)
IMPLEMENT_DYNAMIC(CAddressStatus, CTapiStruct)
IMPLEMENT_DYNAMIC(CCallParams, CTapiStruct)
IMPLEMENT_DYNAMIC(CCallInfo, CTapiStruct)
IMPLEMENT_DYNAMIC(CCallList, CTapiStruct)
IMPLEMENT_DYNAMIC(CCallStatus, CTapiStruct)
IMPLEMENT_DYNAMIC(CPhoneCaps, CTapiStruct)
IMPLEMENT_DYNAMIC(CPhoneStatus, CTapiStruct)

CTapiStruct::CTapiStruct(DWORD dwStartSize, DWORD dwExtra)
    : m_buffer(size_t(dwStartSize) + dwExtra + kSlack, 0) {
    // The slack is left out of the announced size. A CVarString with 10 extra bytes announces 24 +
    // 10 = 34 but holds 66, all zero at first, so size fields that TAPI never fills in read as
    // empty.
    DWORD dwTotal = dwStartSize + dwExtra;
    memcpy(m_buffer.data(), &dwTotal, sizeof(dwTotal));
}

// The sum is made in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and
// pass. The limit is the held size, slack included.
BOOL CTapiStruct::InRange(DWORD dwOffset, DWORD dwSize) const {
    return uint64_t(dwOffset) + dwSize <= m_buffer.size();
}

CString CTapiStruct::GetString(const void* pStruct, DWORD dwSize, DWORD dwOffset) const {
    if (dwSize == 0 || pStruct == nullptr) return CString();
    const BYTE* pBase = static_cast<const BYTE*>(pStruct);
    const BYTE* pBegin = m_buffer.data();
    // pStruct must point into this object's own buffer, because the range check that follows is
    // relative to it.
    if (pBase < pBegin || pBase >= pBegin + m_buffer.size()) return CString();
    uint64_t start = uint64_t(pBase - pBegin) + dwOffset;
    if (start + dwSize > m_buffer.size()) return CString();
    const char* p = reinterpret_cast<const char*>(pBegin + start);
    // The size may count a terminating zero or there may be none, so the text ends at whichever
    // comes first: "abc", a zero and one more byte with size 5 give "abc".
    size_t n = strnlen(p, dwSize);
    return CString(p, int(n));
}

// ---------------------------------------------------------------------------
DWORD CVarString::GetDWORD() const {
    const VARSTRING* p = Get();
    if (p->dwStringSize < sizeof(DWORD) || !InRange(p->dwStringOffset, sizeof(DWORD))) return 0xFFFFFFFF;
    DWORD dw;
    // Copied bytewise because the offset need not be aligned for a DWORD.
    memcpy(&dw, static_cast<const BYTE*>(GetData()) + p->dwStringOffset, sizeof(dw));
    return dw;
}

// The pointer leads into this object's buffer and is valid only as long as the object lives.
const BYTE* CVarString::GetStringPtr() const {
    const VARSTRING* p = Get();
    if (p->dwStringSize == 0 || !InRange(p->dwStringOffset, p->dwStringSize)) return nullptr;
    return static_cast<const BYTE*>(GetData()) + p->dwStringOffset;
}

// ---------------------------------------------------------------------------
const LINELOCATIONENTRY* CTranslateCaps::FindLocation(DWORD dwPermanentLocationID) const {
    const LINETRANSLATECAPS* p = Get();
    for (DWORD i = 0; i < p->dwNumLocations; ++i) {
        uint64_t off = uint64_t(p->dwLocationListOffset) + uint64_t(i) * sizeof(LINELOCATIONENTRY);
        // InRange takes a DWORD, so larger offsets must be refused before the cast cuts them down.
        // Later entries lie still further out, so the search can stop here.
        if (off > 0xFFFFFFFFull || !InRange(DWORD(off), sizeof(LINELOCATIONENTRY))) break;
        auto* e = reinterpret_cast<const LINELOCATIONENTRY*>(static_cast<const BYTE*>(GetData()) + off);
        if (e->dwPermanentLocationID == dwPermanentLocationID) return e;
    }
    return nullptr;
}

CString CTranslateCaps::GetLocationName(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    // The entry's offsets count from the start of the whole LINETRANSLATECAPS, not from the entry,
    // so the GetString based on Get() is the right one. The same holds for the getters below.
    return e ? GetString(e->dwLocationNameSize, e->dwLocationNameOffset) : CString();
}

CString CTranslateCaps::GetCountryCode(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    CString s;
    // The code is a number in the entry, so 49 becomes "49"; an unknown location gives an empty
    // text and not "0".
    if (e) s.Format("%i", int(e->dwCountryCode));
    return s;
}

CString CTranslateCaps::GetCityCode(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    return e ? GetString(e->dwCityCodeSize, e->dwCityCodeOffset) : CString();
}

CString CTranslateCaps::GetLocalAccessCode(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    return e ? GetString(e->dwLocalAccessCodeSize, e->dwLocalAccessCodeOffset) : CString();
}

CString CTranslateCaps::GetLongDistanceAccessCode(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    return e ? GetString(e->dwLongDistanceAccessCodeSize, e->dwLongDistanceAccessCodeOffset) : CString();
}

CString CTranslateCaps::GetCancelCallWaiting(DWORD dwId) const {
    const LINELOCATIONENTRY* e = FindLocation(dwId);
    return e ? GetString(e->dwCancelCallWaitingSize, e->dwCancelCallWaitingOffset) : CString();
}

// ---------------------------------------------------------------------------
DWORD CCallList::GetCount() const {
    const LINECALLLIST* p = Get();
    // Must come before the subtraction, which would wrap for an offset beyond the buffer.
    if (p->dwCallsOffset > GetAllocSize()) return 0;
    // With no extra bytes the object holds 24 + 32 = 56; at offset 24 there is room for 32 / 4 = 8
    // four-byte handles, however many the entry count claims.
    DWORD dwFit = (GetAllocSize() - p->dwCallsOffset) / sizeof(HCALL);
    return p->dwCallsNumEntries < dwFit ? p->dwCallsNumEntries : dwFit;
}

HCALL CCallList::GetCall(DWORD i) const {
    if (i >= GetCount()) return 0;
    HCALL h;
    memcpy(&h, static_cast<const BYTE*>(GetData()) + Get()->dwCallsOffset + i * sizeof(HCALL), sizeof(h));
    return h;
}

// Takes ownership of pID, which the caller must not use afterwards. DWORD(-1) equals the
// 0xFFFFFFFF of GetDWORD, so a missing id and one too short look the same.
DWORD TakeDeviceIdDWORD(CVarString* pID, const char* szDeviceClass) {
    if (pID == NULL) {
        DebugTrace("CLine::GetCommID()\tERROR - no '%s' device id", szDeviceClass);
        return DWORD(-1);
    }
    DWORD dw = pID->GetDWORD();
    delete pID;
    return dw;
}

CString TakeDeviceIdString(CVarString* pID, const char* szDeviceClass) {
    if (pID == NULL) {
        DebugTrace("CLine::GetCommID()\tERROR - no '%s' device id", szDeviceClass);
        return CString();
    }
    // The text is copied out before the delete, since the bytes belong to pID.
    CString s = pID->GetString();
    delete pID;
    return s;
}
