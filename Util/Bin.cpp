/*
 * Holds a private heap copy of a byte image. The copy constructor and assignment go through
 * SetData and drop its code, so a failed allocation there shows only as an empty blob.
 */
#include "Bin.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

void* (*g_pfnBinAlloc)(size_t) = &std::malloc;

CBin::CBin() : m_pIBin(this), m_cbData(0), m_pbData(NULL) {}

CBin::CBin(const CBin& other) : CObject(), IBin(), m_pIBin(this), m_cbData(0), m_pbData(NULL) {
    SetData(other.m_pbData, other.m_cbData);
}

CBin::~CBin() { std::free(m_pbData); }

CBin& CBin::operator=(const CBin& other) {
    if (this != &other) SetData(other.m_pbData, other.m_cbData);
    return *this;
}

ULONG CBin::GetSize() { return m_cbData; }

// A short buffer gets a prefix and still 0: of 10 bytes with cbMax 4, four are copied.
DWORD CBin::GetData(BYTE* pDst, ULONG cbMax) {
    ULONG cb = m_cbData < cbMax ? m_cbData : cbMax;
    if (cb > 0) std::memcpy(pDst, m_pbData, cb);
    return 0;
}

DWORD CBin::SetData(const BYTE* pSrc, ULONG cb) {
    // The source may be this blob's own bytes: copy before freeing.
    BYTE* pNew = NULL;
    if (cb > 0) {
        // Returns before the free below, so the old contents stay.
        if (!pSrc) return ERROR_INVALID_PARAMETER;
        pNew = static_cast<BYTE*>(g_pfnBinAlloc(cb));
        if (pNew) std::memcpy(pNew, pSrc, cb);
    }
    std::free(m_pbData);
    m_pbData = NULL;
    m_cbData = 0;
    if (cb > 0 && !pNew) return ERROR_OUTOFMEMORY;
    m_pbData = pNew;
    m_cbData = cb;
    return 0;
}
