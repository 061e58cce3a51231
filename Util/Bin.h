// The blob interface and the plain byte buffer that implements it. Prompts,
// recordings, fax configurations and screening audio cross the links as whole
// byte images through IBin.
#pragma once

#include <afx.h>

// Slots in order: GetSize, GetData, SetData.
class IBin {
public:
    virtual ULONG GetSize() = 0;
    // Copies min(size, cbMax) bytes to pDst; 0 or a Win32 code.
    virtual DWORD GetData(BYTE* pDst, ULONG cbMax) = 0;
    // Replaces the contents with a copy of cb bytes; 0 or a Win32 code.
    virtual DWORD SetData(const BYTE* pSrc, ULONG cb) = 0;

protected:
    ~IBin() = default;
};

class CBin : public CObject, public IBin {
public:
    CBin();
    CBin(const CBin& other);
    ~CBin() override;
    CBin& operator=(const CBin& other);

    ULONG GetSize() override;
    DWORD GetData(BYTE* pDst, ULONG cbMax) override;
    // Empties the blob first; ERROR_OUTOFMEMORY leaves it empty.
    DWORD SetData(const BYTE* pSrc, ULONG cb) override;

    // The bytes (NULL while empty).
    const BYTE* GetBuffer() const { return m_pbData; }

private:
    IBin* m_pIBin;  // this object's IBin face
    ULONG m_cbData;
    BYTE* m_pbData;
};

// The allocator of CBin's blocks (malloc); tests replace it to make an
// allocation fail.
extern void* (*g_pfnBinAlloc)(size_t);
