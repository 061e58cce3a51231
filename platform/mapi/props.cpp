// Property values: checks, deep copies, comparisons, owned sets and bags
// with the IMAPIProp rules, and the value helpers of mapiutil.h.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "mapix.h"
#include "provider.h"

namespace ntx::mapi {

namespace {

// The fixed types of the standard properties the layer knows; a value for
// one of these ids with another type is refused.
struct KnownTag {
    ULONG id;
    ULONG type;
};
// Adding a row tightens what ValidatePropValue accepts for that id, and so what PropMap::Set can
// store; an id without a row may carry any storable type. Strings are listed as PT_STRING8 because
// wide strings are refused before the table is consulted.
const KnownTag kKnownTags[] = {
    {0x0001, PT_LONG},
    {0x0002, PT_BOOLEAN},
    {0x0017, PT_LONG},
    {0x001A, PT_STRING8},
    {0x0023, PT_BOOLEAN},
    {0x0026, PT_LONG},
    {0x0029, PT_BOOLEAN},
    {0x0036, PT_LONG},
    {0x0037, PT_STRING8},
    {0x0039, PT_SYSTIME},
    {0x003B, PT_BINARY},
    {0x003D, PT_STRING8},
    {0x003F, PT_BINARY},
    {0x0040, PT_STRING8},
    {0x0041, PT_BINARY},
    {0x0042, PT_STRING8},
    {0x004F, PT_BINARY},
    {0x0050, PT_STRING8},
    {0x0064, PT_STRING8},
    {0x0065, PT_STRING8},
    {0x0070, PT_STRING8},
    {0x0071, PT_BINARY},
    {0x0075, PT_STRING8},
    {0x0076, PT_STRING8},
    {0x007D, PT_STRING8},
    {0x0C15, PT_LONG},
    {0x0C19, PT_BINARY},
    {0x0C1A, PT_STRING8},
    {0x0C1D, PT_BINARY},
    {0x0C1E, PT_STRING8},
    {0x0C1F, PT_STRING8},
    {0x0E01, PT_BOOLEAN},
    {0x0E02, PT_STRING8},
    {0x0E03, PT_STRING8},
    {0x0E04, PT_STRING8},
    {0x0E05, PT_STRING8},
    {0x0E06, PT_SYSTIME},
    {0x0E07, PT_LONG},
    {0x0E08, PT_LONG},
    {0x0E09, PT_BINARY},
    {0x0E0A, PT_BINARY},
    {0x0E0C, PT_BOOLEAN},
    {0x0E0D, PT_BINARY},
    {0x0E0E, PT_BOOLEAN},
    {0x0E0F, PT_BOOLEAN},
    {0x0E10, PT_LONG},
    {0x0E11, PT_LONG},
    {0x0E14, PT_LONG},
    {0x0E15, PT_LONG},
    {0x0E16, PT_LONG},
    {0x0E17, PT_LONG},
    {0x0E18, PT_LONG},
    {0x0E19, PT_I8},
    {0x0E1A, PT_I8},
    {0x0E1B, PT_BOOLEAN},
    {0x0E1C, PT_LONG},
    {0x0E1D, PT_STRING8},
    {0x0E1F, PT_BOOLEAN},
    {0x0E20, PT_LONG},
    {0x0E21, PT_LONG},
    {0x0E22, PT_BOOLEAN},
    {0x0E2A, PT_STRING8},
    {0x0FF4, PT_LONG},
    {0x0FF5, PT_LONG},
    {0x0FF6, PT_BINARY},
    {0x0FF7, PT_LONG},
    {0x0FF8, PT_BINARY},
    {0x0FF9, PT_BINARY},
    {0x0FFA, PT_BINARY},
    {0x0FFB, PT_BINARY},
    {0x0FFC, PT_BINARY},
    {0x0FFD, PT_BINARY},
    {0x0FFE, PT_LONG},
    {0x0FFF, PT_BINARY},
    {0x1000, PT_STRING8},
    {0x1001, PT_STRING8},
    {0x1006, PT_LONG},
    {0x1007, PT_LONG},
    {0x1008, PT_STRING8},
    {0x1009, PT_BINARY},
    {0x1010, PT_LONG},
    {0x1011, PT_LONG},
    {0x3000, PT_LONG},
    {0x3001, PT_STRING8},
    {0x3002, PT_STRING8},
    {0x3003, PT_STRING8},
    {0x3004, PT_STRING8},
    {0x3005, PT_LONG},
    {0x3006, PT_STRING8},
    {0x3007, PT_SYSTIME},
    {0x3008, PT_SYSTIME},
    {0x3009, PT_LONG},
    {0x300A, PT_STRING8},
    {0x300B, PT_BINARY},
    {0x300C, PT_BINARY},
    {0x300D, PT_LONG},
    {0x3400, PT_BOOLEAN},
    {0x340D, PT_LONG},
    {0x340E, PT_LONG},
    {0x3410, PT_BINARY},
    {0x3411, PT_BINARY},
    {0x3412, PT_BINARY},
    {0x3413, PT_BINARY},
    {0x3414, PT_BINARY},
    {0x35DF, PT_LONG},
    {0x35E0, PT_BINARY},
    {0x35E2, PT_BINARY},
    {0x35E3, PT_BINARY},
    {0x35E4, PT_BINARY},
    {0x35E5, PT_BINARY},
    {0x35E6, PT_BINARY},
    {0x35E7, PT_BINARY},
    {0x3600, PT_LONG},
    {0x3601, PT_LONG},
    {0x3602, PT_LONG},
    {0x3603, PT_LONG},
    {0x3609, PT_BOOLEAN},
    {0x360A, PT_BOOLEAN},
    {0x360B, PT_LONG},
    {0x360C, PT_STRING8},
    {0x360D, PT_MV_LONG},
    {0x3611, PT_BINARY},
    {0x3612, PT_BINARY},
    {0x3613, PT_STRING8},
    {0x3614, PT_I8},
    {0x3615, PT_BINARY},
    {0x3616, PT_BINARY},
    {0x3617, PT_LONG},
    {0x3700, PT_BINARY},
    {0x3701, PT_BINARY},
    {0x3702, PT_BINARY},
    {0x3703, PT_STRING8},
    {0x3704, PT_STRING8},
    {0x3705, PT_LONG},
    {0x3707, PT_STRING8},
    {0x3708, PT_STRING8},
    {0x3709, PT_BINARY},
    {0x370A, PT_BINARY},
    {0x370B, PT_LONG},
    {0x370C, PT_STRING8},
    {0x370D, PT_STRING8},
    {0x370E, PT_STRING8},
    {0x3900, PT_LONG},
    {0x3902, PT_BINARY},
    {0x3904, PT_BINARY},
    {0x3A00, PT_STRING8},
    {0x3A01, PT_BINARY},
    {0x3A02, PT_STRING8},
    {0x3A03, PT_BOOLEAN},
    {0x3A04, PT_BOOLEAN},
    {0x3A05, PT_STRING8},
    {0x3A06, PT_STRING8},
    {0x3A07, PT_STRING8},
    {0x3A08, PT_STRING8},
    {0x3A09, PT_STRING8},
    {0x3A0A, PT_STRING8},
    {0x3A0B, PT_STRING8},
    {0x3A0C, PT_STRING8},
    {0x3A0D, PT_STRING8},
    {0x3A0E, PT_BOOLEAN},
    {0x3A0F, PT_STRING8},
    {0x3A10, PT_STRING8},
    {0x3A11, PT_STRING8},
    {0x3A12, PT_BINARY},
    {0x3A13, PT_STRING8},
    {0x3A14, PT_BINARY},
    {0x3A15, PT_STRING8},
    {0x3A16, PT_STRING8},
    {0x3A17, PT_STRING8},
    {0x3A18, PT_STRING8},
    {0x3A19, PT_STRING8},
    {0x3A1A, PT_STRING8},
    {0x3A1B, PT_STRING8},
    {0x3A1C, PT_STRING8},
    {0x3A1D, PT_STRING8},
    {0x3A1E, PT_STRING8},
    {0x3A1F, PT_STRING8},
    {0x3A20, PT_STRING8},
    {0x3A21, PT_STRING8},
    {0x3A22, PT_BINARY},
    {0x3A23, PT_STRING8},
    {0x3A24, PT_STRING8},
    {0x3A25, PT_STRING8},
    {0x3A26, PT_STRING8},
    {0x3A27, PT_STRING8},
    {0x3A28, PT_STRING8},
    {0x3A29, PT_STRING8},
    {0x3A2A, PT_STRING8},
    {0x3A2B, PT_STRING8},
    {0x3A2C, PT_STRING8},
    {0x3A2D, PT_STRING8},
    {0x3A2E, PT_STRING8},
    {0x3A2F, PT_STRING8},
    {0x3A30, PT_STRING8},
    {0x3A40, PT_BOOLEAN},
    {0x3D00, PT_BINARY},
    {0x3D01, PT_BINARY},
    {0x3D02, PT_BINARY},
    {0x3D04, PT_BOOLEAN},
    {0x3D05, PT_MV_BINARY},
    {0x3D06, PT_BINARY},
    {0x3D07, PT_BINARY},
    {0x3D08, PT_BINARY},
    {0x3D09, PT_STRING8},
    {0x3D0A, PT_STRING8},
    {0x3D0B, PT_STRING8},
    {0x3D0C, PT_BINARY},
    {0x3D0D, PT_BINARY},
    {0x3D0E, PT_BINARY},
    {0x3D0F, PT_MV_STRING8},
    {0x3D10, PT_MV_STRING8},
    {0x3D11, PT_BINARY},
    {0x3D12, PT_STRING8},
    {0x3E00, PT_STRING8},
    {0x3E01, PT_BINARY},
    {0x3E02, PT_LONG},
    {0x3E03, PT_LONG},
    {0x3E04, PT_LONG},
    {0x3E05, PT_BINARY},
    {0x3E06, PT_BINARY},
    {0x3E07, PT_STRING8},
    {0x3E08, PT_STRING8},
};

// Looks an id up in a hash map built from kKnownTags on the first call; C++ makes that
// initialisation happen once even with several threads. PT_UNSPECIFIED means the id has no fixed
// type, which the caller must treat as no restriction and not as a type to match. For example
// 0x3001 gives PT_STRING8.
ULONG KnownType(ULONG id) {
    static const std::unordered_map<ULONG, ULONG> map = [] {
        std::unordered_map<ULONG, ULONG> m;
        for (const auto& k : kKnownTags) m.emplace(k.id, k.type);
        return m;
    }();
    auto it = map.find(id);
    return it == map.end() ? PT_UNSPECIFIED : it->second;
}

// Counts WCHAR units up to the terminator, not bytes; callers multiply by the unit size. The
// pointer must not be null.
size_t WideLen(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Folds ASCII letters only, whatever the locale: 'A' (65) becomes 97, while bytes from 0x80 up
// pass unchanged, so accented letters still differ by case.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

// Orders byte by byte as unsigned values, so 0x80 sorts after 0x7F. When one side is a prefix of
// the other the shorter comes first: "ab" against "abc" agrees on two bytes and then returns -1 by
// length. A null pointer is allowed with length 0, as no byte is then read.
int CompareBytes(const BYTE* a, size_t na, const BYTE* b, size_t nb, bool ignoreCase) {
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (ignoreCase) {
            x = Fold(x);
            y = Fold(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

template <class T>
int Cmp(T a, T b) {
    // Uses only less-than instead of a subtraction, which could overflow for values such as the
    // lowest and highest LONG.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Joins the halves into one 64-bit count so that times compare as plain numbers: high 1 and low 2
// give 4294967298. The cast must come before the shift, since shifting a 32-bit value by 32 is
// undefined.
ULONGLONG FtValue(const FILETIME& ft) { return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime; }

HRESULT More(size_t cb, void* parent, void** out) {
    // Must come before the casts to ULONG below, which could otherwise cut a large size down and
    // give a block too small for the copy.
    if (cb > NTX_MAPI_MAX_BLOCK) return MAPI_E_NOT_ENOUGH_MEMORY;
    return parent ? MAPIAllocateMore((ULONG)cb, parent, out) : MAPIAllocateBuffer((ULONG)cb, out);
}

}  // namespace

// The types that ValidatePropValue lets into a PropMap. CopyPropValue and PropDataSize handle
// more, such as PT_UNICODE and the numeric arrays; a pointer type added here needs a case in both,
// or its copy would share the caller's memory.
bool IsStorableType(ULONG type) {
    switch (type) {
        case PT_I2: case PT_LONG: case PT_BOOLEAN: case PT_I8: case PT_STRING8: case PT_SYSTIME:
        case PT_CLSID: case PT_BINARY: case PT_MV_STRING8: case PT_MV_BINARY:
            return true;
        default:
            return false;
    }
}

// Counts the bytes of content that the limits are checked against, not the memory a copy takes. A
// single string counts without its terminator, while each string of an array counts with it: "ab"
// is 2, but the array "ab", "c" is 3 + 2 = 5. Null strings and null string or binary arrays count
// as 0.
size_t PropDataSize(const SPropValue& v) {
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8: return v.Value.lpszA ? std::strlen(v.Value.lpszA) : 0;
        case PT_UNICODE: return v.Value.lpszW ? WideLen(v.Value.lpszW) * 2 : 0;
        case PT_BINARY: return v.Value.bin.cb;
        case PT_CLSID: return sizeof(GUID);
        case PT_MV_STRING8: {
            size_t n = 0;
            if (!v.Value.MVszA.lppszA) return 0;
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i)
                n += v.Value.MVszA.lppszA[i] ? std::strlen(v.Value.MVszA.lppszA[i]) + 1 : 0;
            return n;
        }
        case PT_MV_BINARY: {
            size_t n = 0;
            if (!v.Value.MVbin.lpbin) return 0;
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i) n += v.Value.MVbin.lpbin[i].cb;
            return n;
        }
        case PT_MV_I2: return v.Value.MVi.cValues * sizeof(short);
        case PT_MV_LONG: return v.Value.MVl.cValues * sizeof(LONG);
        case PT_MV_I8: return v.Value.MVli.cValues * sizeof(LARGE_INTEGER);
        case PT_MV_SYSTIME: return v.Value.MVft.cValues * sizeof(FILETIME);
        case PT_MV_CLSID: return v.Value.MVguid.cValues * sizeof(GUID);
        default: return 8;
    }
}

// Decides whether a value may be stored; the first check that fails chooses the error. Pointers
// must be present wherever there is something to read, but an empty binary or an empty array may
// have a null one. Nothing is changed or copied.
HRESULT ValidatePropValue(const SPropValue& v) {
    ULONG type = PROP_TYPE(v.ulPropTag);
    // Tested first so that wide strings report a width problem; the storable check would call them
    // an invalid type.
    if (type == PT_UNICODE || type == PT_MV_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (!IsStorableType(type)) return MAPI_E_INVALID_TYPE;
    ULONG id = PROP_ID(v.ulPropTag);
    if (id == PROP_ID_NULL || id == PROP_ID_INVALID) return MAPI_E_INVALID_PARAMETER;
    ULONG known = KnownType(id);
    // An unlisted id passes with any storable type. A listed one must match exactly: 0x3001 is
    // listed as PT_STRING8, so a PT_LONG under that id is refused.
    if (known != PT_UNSPECIFIED && known != type) return MAPI_E_INVALID_TYPE;
    switch (type) {
        case PT_STRING8:
            if (!v.Value.lpszA) return MAPI_E_INVALID_PARAMETER;
            break;
        case PT_BINARY:
            if (v.Value.bin.cb && !v.Value.bin.lpb) return MAPI_E_INVALID_PARAMETER;
            break;
        case PT_CLSID:
            if (!v.Value.lpguid) return MAPI_E_INVALID_PARAMETER;
            break;
        case PT_MV_STRING8:
            if (v.Value.MVszA.cValues > kMaxMultiValues) return MAPI_E_TOO_BIG;
            if (v.Value.MVszA.cValues && !v.Value.MVszA.lppszA) return MAPI_E_INVALID_PARAMETER;
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i)
                if (!v.Value.MVszA.lppszA[i]) return MAPI_E_INVALID_PARAMETER;
            break;
        case PT_MV_BINARY:
            if (v.Value.MVbin.cValues > kMaxMultiValues) return MAPI_E_TOO_BIG;
            if (v.Value.MVbin.cValues && !v.Value.MVbin.lpbin) return MAPI_E_INVALID_PARAMETER;
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i)
                if (v.Value.MVbin.lpbin[i].cb && !v.Value.MVbin.lpbin[i].lpb) return MAPI_E_INVALID_PARAMETER;
            break;
        default:
            break;
    }
    if (PropDataSize(v) > kMaxPropValueBytes) return MAPI_E_TOO_BIG;
    return S_OK;
}

// Makes dst independent of src: the tag and inline values come with the assignment, then the
// pointer types below get blocks of their own. With a parent, the blocks hang on it and go when it
// is freed; without one, the first block becomes a root that the caller has to free. On failure
// dst may still point into src, so it must not be used.
HRESULT CopyPropValue(SPropValue& dst, const SPropValue& src, void* parent) {
    dst = src;
    void* p = nullptr;
    HRESULT hr = S_OK;
    switch (PROP_TYPE(src.ulPropTag)) {
        case PT_STRING8: {
            if (!src.Value.lpszA) return MAPI_E_INVALID_PARAMETER;
            size_t n = std::strlen(src.Value.lpszA) + 1;
            if (FAILED(hr = More(n, parent, &p))) return hr;
            std::memcpy(p, src.Value.lpszA, n);
            dst.Value.lpszA = (LPSTR)p;
            break;
        }
        case PT_UNICODE: {
            if (!src.Value.lpszW) return MAPI_E_INVALID_PARAMETER;
            size_t n = (WideLen(src.Value.lpszW) + 1) * sizeof(WCHAR);
            if (FAILED(hr = More(n, parent, &p))) return hr;
            std::memcpy(p, src.Value.lpszW, n);
            dst.Value.lpszW = (LPWSTR)p;
            break;
        }
        case PT_BINARY: {
            if (src.Value.bin.cb && !src.Value.bin.lpb) return MAPI_E_INVALID_PARAMETER;
            if (FAILED(hr = More(src.Value.bin.cb, parent, &p))) return hr;
            if (src.Value.bin.cb) std::memcpy(p, src.Value.bin.lpb, src.Value.bin.cb);
            dst.Value.bin.lpb = (LPBYTE)p;
            break;
        }
        case PT_CLSID: {
            if (!src.Value.lpguid) return MAPI_E_INVALID_PARAMETER;
            if (FAILED(hr = More(sizeof(GUID), parent, &p))) return hr;
            std::memcpy(p, src.Value.lpguid, sizeof(GUID));
            dst.Value.lpguid = (LPGUID)p;
            break;
        }
        case PT_MV_STRING8: {
            ULONG n = src.Value.MVszA.cValues;
            if (n && !src.Value.MVszA.lppszA) return MAPI_E_INVALID_PARAMETER;
            // Asks for at least one element so that an empty array still gets a real block.
            if (FAILED(hr = More(sizeof(LPSTR) * (n ? n : 1), parent, &p))) return hr;
            LPSTR* arr = (LPSTR*)p;
            for (ULONG i = 0; i < n; ++i) {
                const char* s = src.Value.MVszA.lppszA[i];
                if (!s) return MAPI_E_INVALID_PARAMETER;
                size_t len = std::strlen(s) + 1;
                void* q = nullptr;
                // Without a parent the strings hang on the array block, so one MAPIFreeBuffer of
                // the array releases them all.
                if (FAILED(hr = More(len, parent ? parent : (void*)arr, &q))) return hr;
                std::memcpy(q, s, len);
                arr[i] = (LPSTR)q;
            }
            dst.Value.MVszA.lppszA = arr;
            break;
        }
        case PT_MV_BINARY: {
            ULONG n = src.Value.MVbin.cValues;
            if (n && !src.Value.MVbin.lpbin) return MAPI_E_INVALID_PARAMETER;
            if (FAILED(hr = More(sizeof(SBinary) * (n ? n : 1), parent, &p))) return hr;
            SBinary* arr = (SBinary*)p;
            for (ULONG i = 0; i < n; ++i) {
                const SBinary& b = src.Value.MVbin.lpbin[i];
                if (b.cb && !b.lpb) return MAPI_E_INVALID_PARAMETER;
                void* q = nullptr;
                if (FAILED(hr = More(b.cb, parent ? parent : (void*)arr, &q))) return hr;
                if (b.cb) std::memcpy(q, b.lpb, b.cb);
                arr[i].cb = b.cb;
                arr[i].lpb = (LPBYTE)q;
            }
            dst.Value.MVbin.lpbin = arr;
            break;
        }
        case PT_MV_I2: case PT_MV_LONG: case PT_MV_I8: case PT_MV_SYSTIME: case PT_MV_CLSID: {
            size_t elem = 0;
            ULONG type = PROP_TYPE(src.ulPropTag);
            elem = type == PT_MV_I2 ? sizeof(short)
                 : type == PT_MV_LONG ? sizeof(LONG)
                 : type == PT_MV_I8 ? sizeof(LARGE_INTEGER)
                 : type == PT_MV_SYSTIME ? sizeof(FILETIME) : sizeof(GUID);
            ULONG n = src.Value.MVl.cValues;
            const void* from = src.Value.MVl.lpl;  // same layout for every array kind
            if (n && !from) return MAPI_E_INVALID_PARAMETER;
            // ValidatePropValue refuses these types and never checks their count, so the limit is
            // applied here, before elem * n is computed.
            if (n > kMaxMultiValues) return MAPI_E_TOO_BIG;
            if (FAILED(hr = More(elem * (n ? n : 1), parent, &p))) return hr;
            if (n) std::memcpy(p, from, elem * n);
            dst.Value.MVl.lpl = (LONG*)p;
            break;
        }
        default:
            break;
    }
    return S_OK;
}

// Gives a negative, zero or positive result for sorting and for the relation tests. Values of
// different types are ordered by type number alone, without a look at the values. ignoreCase
// affects PT_STRING8 and PT_MV_STRING8 only.
int ComparePropValues(const SPropValue& a, const SPropValue& b, bool ignoreCase) {
    ULONG ta = PROP_TYPE(a.ulPropTag), tb = PROP_TYPE(b.ulPropTag);
    if (ta != tb) return Cmp(ta, tb);
    switch (ta) {
        case PT_I2: return Cmp(a.Value.i, b.Value.i);
        case PT_LONG: return Cmp(a.Value.l, b.Value.l);
        // Any nonzero value counts as true, so 1 and 0xFFFF are equal here.
        case PT_BOOLEAN: return Cmp(a.Value.b != 0, b.Value.b != 0);
        case PT_ERROR: return Cmp((ULONG)a.Value.err, (ULONG)b.Value.err);
        case PT_I8: return Cmp(a.Value.li.QuadPart, b.Value.li.QuadPart);
        case PT_SYSTIME: return Cmp(FtValue(a.Value.ft), FtValue(b.Value.ft));
        case PT_R4: return Cmp(a.Value.flt, b.Value.flt);
        case PT_DOUBLE: case PT_APPTIME: return Cmp(a.Value.dbl, b.Value.dbl);
        case PT_STRING8: {
            const char* x = a.Value.lpszA ? a.Value.lpszA : "";
            const char* y = b.Value.lpszA ? b.Value.lpszA : "";
            return CompareBytes((const BYTE*)x, std::strlen(x), (const BYTE*)y, std::strlen(y), ignoreCase);
        }
        case PT_BINARY:
            // A null pointer counts as length 0 whatever cb says, so it equals an empty binary and
            // nothing is read through it.
            return CompareBytes(a.Value.bin.lpb, a.Value.bin.lpb ? a.Value.bin.cb : 0, b.Value.bin.lpb,
                                b.Value.bin.lpb ? b.Value.bin.cb : 0, false);
        case PT_CLSID:
            // A missing GUID sorts before a present one, and two missing ones are equal.
            if (!a.Value.lpguid || !b.Value.lpguid) return Cmp(a.Value.lpguid != nullptr, b.Value.lpguid != nullptr);
            return CompareBytes((const BYTE*)a.Value.lpguid, sizeof(GUID), (const BYTE*)b.Value.lpguid, sizeof(GUID), false);
        case PT_MV_STRING8: {
            // Goes element by element over the common part, then by count: "a", "b" sorts before
            // "a", "b", "c" because the first two agree and 2 is less than 3.
            ULONG n = std::min(a.Value.MVszA.cValues, b.Value.MVszA.cValues);
            for (ULONG i = 0; i < n; ++i) {
                SPropValue x{}, y{};
                x.ulPropTag = y.ulPropTag = PT_STRING8;
                x.Value.lpszA = a.Value.MVszA.lppszA[i];
                y.Value.lpszA = b.Value.MVszA.lppszA[i];
                int c = ComparePropValues(x, y, ignoreCase);
                if (c) return c;
            }
            return Cmp(a.Value.MVszA.cValues, b.Value.MVszA.cValues);
        }
        case PT_MV_BINARY: {
            ULONG n = std::min(a.Value.MVbin.cValues, b.Value.MVbin.cValues);
            for (ULONG i = 0; i < n; ++i) {
                const SBinary& x = a.Value.MVbin.lpbin[i];
                const SBinary& y = b.Value.MVbin.lpbin[i];
                int c = CompareBytes(x.lpb, x.cb, y.lpb, y.cb, false);
                if (c) return c;
            }
            return Cmp(a.Value.MVbin.cValues, b.Value.MVbin.cValues);
        }
        case PT_MV_LONG: {
            ULONG n = std::min(a.Value.MVl.cValues, b.Value.MVl.cValues);
            for (ULONG i = 0; i < n; ++i) {
                int c = Cmp(a.Value.MVl.lpl[i], b.Value.MVl.lpl[i]);
                if (c) return c;
            }
            return Cmp(a.Value.MVl.cValues, b.Value.MVl.cValues);
        }
        default:
            return 0;
    }
}

// Keeps the id of the wanted tag and swaps its type for PT_ERROR, so the caller can still tell
// which property failed: 0x3001001E becomes 0x3001000A with the code as its value.
SPropValue ErrorValue(ULONG tag, SCODE code) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    v.Value.err = code;
    return v;
}

// ---------------------------------------------------------------------------
// PropSet

HRESULT PropSet::Copy(ULONG n, const SPropValue* values, PropSet& out) {
    if (n && !values) return MAPI_E_INVALID_PARAMETER;
    if (n > kMaxPropArray) return MAPI_E_TOO_BIG;
    // One root block holds the array, and the deep parts are attached to it, so a single free
    // releases the whole set.
    void* root = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)(sizeof(SPropValue) * (n ? n : 1)), &root);
    if (FAILED(hr)) return hr;
    SPropValue* arr = (SPropValue*)root;
    for (ULONG i = 0; i < n; ++i) {
        if (FAILED(hr = CopyPropValue(arr[i], values[i], root))) {
            // Frees the values already copied as well; out keeps its former contents because it is
            // assigned only after the loop.
            MAPIFreeBuffer(root);
            return hr;
        }
    }
    out.block_ = std::shared_ptr<SPropValue>(arr, [](SPropValue* p) { MAPIFreeBuffer(p); });
    out.n_ = n;
    return S_OK;
}

// Returns the first match from the front. A full tag must match in type as well; with
// PT_UNSPECIFIED the id alone decides. The pointer lives only as long as the block of the set.
const SPropValue* PropSet::Find(ULONG tag) const {
    for (ULONG i = 0; i < n_; ++i) {
        const SPropValue& v = block_.get()[i];
        if (v.ulPropTag == tag) return &v;
        if (PROP_TYPE(tag) == PT_UNSPECIFIED && PROP_ID(v.ulPropTag) == PROP_ID(tag)) return &v;
    }
    return nullptr;
}

// Looks for exactly a PT_STRING8 under the id, whatever type tag carries, so a property of another
// type yields the fallback just like a missing one. The result is a copy that outlives the set.
std::string PropSet::String(ULONG tag, std::string_view fallback) const {
    const SPropValue* v = Find(CHANGE_PROP_TYPE(tag, PT_STRING8));
    return v && v->Value.lpszA ? std::string(v->Value.lpszA) : std::string(fallback);
}

LONG PropSet::Long(ULONG tag, LONG fallback) const {
    const SPropValue* v = Find(CHANGE_PROP_TYPE(tag, PT_LONG));
    return v ? v->Value.l : fallback;
}

bool PropSet::Bool(ULONG tag, bool fallback) const {
    const SPropValue* v = Find(CHANGE_PROP_TYPE(tag, PT_BOOLEAN));
    return v ? v->Value.b != 0 : fallback;
}

HRESULT PropSet::Dup(ULONG* count, LPSPropValue* out) const {
    if (!count || !out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    *count = 0;
    SCODE sc = ScDupPropset((int)n_, const_cast<LPSPropValue>(Values()), MAPIAllocateBuffer, out);
    if (FAILED(sc)) return sc;
    *count = n_;
    return S_OK;
}

// ---------------------------------------------------------------------------
// PropMap

struct PropMap::Impl {
    // The shared_ptr lets copies of a map share an entry's value. That works only while values are
    // not altered in place: Set puts in a new block, and Get gives out a const pointer.
    struct Entry {
        ULONG tag;
        std::shared_ptr<SPropValue> value;  // a root block of its own
    };
    std::vector<Entry> entries;             // in the order first set
    std::unordered_map<ULONG, size_t> index;  // property id -> position

    Entry* FindId(ULONG id) {
        auto it = index.find(id);
        return it == index.end() ? nullptr : &entries[it->second];
    }
    // The id must not be present yet; a second entry with the same id would leave the first
    // unreachable through the index. The position is noted before the push, when size() is the
    // place the new entry will get.
    void Add(Entry e) {
        index[PROP_ID(e.tag)] = entries.size();
        entries.push_back(std::move(e));
    }
    bool Remove(ULONG id) {
        auto it = index.find(id);
        if (it == index.end()) return false;
        // Later entries move down by one, so the stored positions must be rebuilt: after removing
        // position 1 of 4 entries, the former 2 and 3 are 1 and 2. This makes a removal linear in
        // the number of entries.
        entries.erase(entries.begin() + (std::ptrdiff_t)it->second);
        index.clear();
        for (size_t i = 0; i < entries.size(); ++i) index[PROP_ID(entries[i].tag)] = i;
        return true;
    }
};

PropMap::PropMap() : impl_(new Impl) {}
PropMap::~PropMap() = default;
// Copies the entry list and index but shares the value blocks through their shared_ptr; later
// changes to one map still do not reach the other.
PropMap::PropMap(const PropMap& o) : impl_(new Impl(*o.impl_)) {}
PropMap& PropMap::operator=(const PropMap& o) {
    if (this != &o) *impl_ = *o.impl_;
    return *this;
}
// The source gets a fresh Impl because the methods reach through impl_ without a check; a
// moved-from map is empty yet usable.
PropMap::PropMap(PropMap&& o) noexcept : impl_(std::move(o.impl_)) { o.impl_.reset(new Impl); }
PropMap& PropMap::operator=(PropMap&& o) noexcept {
    // A swap leaves both sides with a valid Impl; the source ends up with the former contents of
    // this map.
    std::swap(impl_, o.impl_);
    return *this;
}

// Stores a deep copy, so the caller's value may go away afterwards. The map holds one entry per
// id, not per tag: setting 0x6001 as PT_LONG after PT_STRING8 replaces the string, and the entry
// keeps its place in the order. A value that is refused leaves the map as it was.
HRESULT PropMap::Set(const SPropValue& v) {
    HRESULT hr = ValidatePropValue(v);
    if (FAILED(hr)) return hr;
    void* root = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(sizeof(SPropValue), &root))) return hr;
    SPropValue* copy = (SPropValue*)root;
    if (FAILED(hr = CopyPropValue(*copy, v, root))) {
        MAPIFreeBuffer(root);
        return hr;
    }
    std::shared_ptr<SPropValue> holder(copy, [](SPropValue* p) { MAPIFreeBuffer(p); });
    if (Impl::Entry* e = impl_->FindId(PROP_ID(v.ulPropTag))) {
        e->tag = v.ulPropTag;
        e->value = std::move(holder);
    } else {
        impl_->Add({v.ulPropTag, std::move(holder)});
    }
    return S_OK;
}

HRESULT PropMap::SetString(ULONG tag, std::string_view s) {
    // A string_view need not end with a terminator, which the PT_STRING8 copy relies on. A zero
    // byte inside s ends the stored value there.
    std::string copy(s);
    SPropValue v{};
    v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_STRING8);
    v.Value.lpszA = copy.data();
    return Set(v);
}

HRESULT PropMap::SetLong(ULONG tag, LONG l) {
    SPropValue v{};
    v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_LONG);
    v.Value.l = l;
    return Set(v);
}

HRESULT PropMap::SetBool(ULONG tag, bool b) {
    SPropValue v{};
    v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_BOOLEAN);
    v.Value.b = b ? 1 : 0;
    return Set(v);
}

HRESULT PropMap::SetBinary(ULONG tag, const void* data, ULONG cb) {
    static BYTE empty = 0;
    SPropValue v{};
    v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_BINARY);
    v.Value.bin.cb = cb;
    // For no bytes the data pointer is not used, so callers may pass null. The cast drops const
    // only to fit the structure; Set reads the bytes and copies them.
    v.Value.bin.lpb = cb ? (LPBYTE)data : &empty;
    return Set(v);
}

bool PropMap::Erase(ULONG tag) { return impl_->Remove(PROP_ID(tag)); }

void PropMap::Clear() {
    impl_->entries.clear();
    impl_->index.clear();
}

// With PT_UNSPECIFIED the type is not checked; otherwise a different stored type counts as absent.
// The pointer belongs to the map and must not be kept once the entry is replaced or removed.
const SPropValue* PropMap::Get(ULONG tag) const {
    Impl::Entry* e = impl_->FindId(PROP_ID(tag));
    if (!e) return nullptr;
    if (PROP_TYPE(tag) != PT_UNSPECIFIED && PROP_TYPE(tag) != PROP_TYPE(e->tag)) return nullptr;
    return e->value.get();
}

std::vector<ULONG> PropMap::Tags() const {
    std::vector<ULONG> out;
    for (const auto& e : impl_->entries) out.push_back(e.tag);
    return out;
}

size_t PropMap::Size() const { return impl_->entries.size(); }

// The vector only borrows the blocks of the map; PropSet::Copy then duplicates the contents into a
// block of its own, so the snapshot does not follow later changes.
PropSet PropMap::Snapshot() const {
    std::vector<SPropValue> vals;
    for (const auto& e : impl_->entries) vals.push_back(*e.value);
    PropSet out;
    PropSet::Copy((ULONG)vals.size(), vals.data(), out);
    return out;
}

// Answers a read from two layers, with computed values ahead of stored ones. With a tag list the
// result has one slot per tag in the order asked, and a slot that cannot be filled holds a
// PT_ERROR value; without a list it covers both layers whole. The caller releases the result with
// a single MAPIFreeBuffer.
HRESULT PropMap::GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* out,
                          const PropMap* computed) const {
    if (!count || !out) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *out = nullptr;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::vector<ULONG> want;
    if (tags) {
        if (tags->cValues == 0 || tags->cValues > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
        want.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        // Computed tags come first, then the stored ones whose id they do not cover, so no
        // property appears twice.
        if (computed)
            for (ULONG t : computed->Tags()) want.push_back(t);
        for (ULONG t : Tags())
            if (!computed || !computed->Get(CHANGE_PROP_TYPE(t, PT_UNSPECIFIED))) want.push_back(t);
    }
    void* root = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)(sizeof(SPropValue) * (want.empty() ? 1 : want.size())), &root);
    if (FAILED(hr)) return hr;
    SPropValue* arr = (SPropValue*)root;
    bool errors = false;
    for (size_t i = 0; i < want.size(); ++i) {
        ULONG tag = want[i];
        const SPropValue* v = computed ? computed->Get(tag) : nullptr;
        if (!v) v = Get(tag);
        if (!v) {
            // A missing property does not fail the call: the caller sees MAPI_W_ERRORS_RETURNED, a
            // success code, and has to look at each slot.
            arr[i] = ErrorValue(tag, MAPI_E_NOT_FOUND);
            errors = true;
        } else if (PropDataSize(*v) > kMaxGetPropsValueBytes) {
            // A value over the limit is reported in its slot instead of being copied, and the
            // others are still delivered; one exactly at the limit goes through.
            arr[i] = ErrorValue(tag, MAPI_E_NOT_ENOUGH_MEMORY);
            errors = true;
        } else if (FAILED(hr = CopyPropValue(arr[i], *v, root))) {
            MAPIFreeBuffer(root);
            return hr;
        }
    }
    *count = (ULONG)want.size();
    *out = arr;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

namespace {

// No problems are shown by a null array, not by an empty one. A caller that passes no out pointer
// gives up the details and gets S_OK.
HRESULT MakeProblems(const std::vector<SPropProblem>& probs, LPSPropProblemArray* out) {
    if (!out) return S_OK;
    *out = nullptr;
    if (probs.empty()) return S_OK;
    void* p = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)CbNewSPropProblemArray(probs.size()), &p);
    if (FAILED(hr)) return hr;
    auto* arr = (LPSPropProblemArray)p;
    arr->cProblem = (ULONG)probs.size();
    for (size_t i = 0; i < probs.size(); ++i) arr->aProblem[i] = probs[i];
    *out = arr;
    return S_OK;
}

}  // namespace

// Applies the values one by one, so some may be stored while others are refused. A refused value
// does not fail the call; it is listed in problems with its index in the caller's array.
HRESULT PropMap::SetProps(ULONG n, const SPropValue* values, LPSPropProblemArray* problems,
                          const std::function<bool(ULONG)>& isComputed) {
    if (problems) *problems = nullptr;
    if (!values || n == 0 || n > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> probs;
    for (ULONG i = 0; i < n; ++i) {
        const SPropValue& v = values[i];
        // A null placeholder is skipped without a problem entry; passed on to Set it would be
        // refused for its type.
        if (PROP_TYPE(v.ulPropTag) == PT_NULL && PROP_ID(v.ulPropTag) == PROP_ID_NULL) continue;
        HRESULT hr;
        if (isComputed && isComputed(v.ulPropTag)) hr = MAPI_E_COMPUTED;
        else hr = Set(v);
        if (hr == MAPI_E_NOT_ENOUGH_MEMORY) return hr;
        if (FAILED(hr)) probs.push_back({i, v.ulPropTag, hr});
    }
    return MakeProblems(probs, problems);
}

// An empty list is accepted and does nothing. Erasing goes by id, so the type in the tag does not
// matter, and a property that is not there is no problem.
HRESULT PropMap::DeleteProps(const SPropTagArray* tags, LPSPropProblemArray* problems,
                             const std::function<bool(ULONG)>& isComputed) {
    if (problems) *problems = nullptr;
    if (!tags || tags->cValues > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> probs;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        ULONG tag = tags->aulPropTag[i];
        if (isComputed && isComputed(tag)) probs.push_back({i, tag, MAPI_E_COMPUTED});
        else Erase(tag);
    }
    return MakeProblems(probs, problems);
}

// Uses the same order and the same shadowing rule as GetProps without a tag list, so both name the
// same properties; a change to one belongs in the other.
HRESULT PropMap::GetPropList(ULONG flags, LPSPropTagArray* out, const PropMap* computed) const {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    std::vector<ULONG> tags;
    if (computed) tags = computed->Tags();
    for (ULONG t : Tags())
        if (!computed || !computed->Get(CHANGE_PROP_TYPE(t, PT_UNSPECIFIED))) tags.push_back(t);
    void* p = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)CbNewSPropTagArray(tags.size()), &p);
    if (FAILED(hr)) return hr;
    auto* arr = (LPSPropTagArray)p;
    arr->cValues = (ULONG)tags.size();
    for (size_t i = 0; i < tags.size(); ++i) arr->aulPropTag[i] = tags[i];
    *out = arr;
    return S_OK;
}

HRESULT DupString(std::string_view s, void* parent, LPSTR* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    void* p = nullptr;
    HRESULT hr = More(s.size() + 1, parent, &p);
    if (FAILED(hr)) return hr;
    std::memcpy(p, s.data(), s.size());
    *out = (LPSTR)p;
    return S_OK;
}

// out is emptied first, so it stays a valid empty binary when the allocation fails. data may be
// null only when cb is 0.
HRESULT DupBinary(const void* data, ULONG cb, void* parent, SBinary* out) {
    if (!out || (cb && !data)) return MAPI_E_INVALID_PARAMETER;
    out->cb = 0;
    out->lpb = nullptr;
    void* p = nullptr;
    HRESULT hr = More(cb, parent, &p);
    if (FAILED(hr)) return hr;
    if (cb) std::memcpy(p, data, cb);
    out->cb = cb;
    out->lpb = (LPBYTE)p;
    return S_OK;
}

}  // namespace ntx::mapi

using namespace ntx::mapi;

// ---------------------------------------------------------------------------
// mapiutil.h value helpers

LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag) {
    if (!lpPropArray) return nullptr;
    for (ULONG i = 0; i < cValues; ++i) {
        if (lpPropArray[i].ulPropTag == ulPropTag) return &lpPropArray[i];
        // As in PropSet::Find, PT_UNSPECIFIED matches on the id alone. The result points into the
        // caller's array, so there is nothing to free.
        if (PROP_TYPE(ulPropTag) == PT_UNSPECIFIED && PROP_ID(lpPropArray[i].ulPropTag) == PROP_ID(ulPropTag))
            return &lpPropArray[i];
    }
    return nullptr;
}

LPSPropValue LpValFindProp(ULONG ulPropTag, ULONG cValues, LPSPropValue lpPropArray) {
    return PpropFindProp(lpPropArray, cValues, ulPropTag);
}

namespace {

// Bytes of the parts a copy allocates, each rounded as the allocator would
// place them in one buffer (8-byte steps).
size_t Round8(size_t n) { return (n + 7) & ~(size_t)7; }

// Sizes the parts of one value for ScCountProps, whose total bounds the buffer that ScCopyProps
// fills, so a change of layout must be made in both. Unlike in PropDataSize, a single string
// counts its terminator and each part is rounded by itself: "abc" takes Round8(4) = 8, and "ab",
// "c" take their pointer table plus 8 + 8.
size_t PartsSize(const SPropValue& v) {
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8: return v.Value.lpszA ? Round8(std::strlen(v.Value.lpszA) + 1) : 0;
        case PT_BINARY: return Round8(v.Value.bin.cb);
        case PT_CLSID: return Round8(sizeof(GUID));
        case PT_MV_STRING8: {
            size_t n = Round8(sizeof(LPSTR) * v.Value.MVszA.cValues);
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i)
                n += v.Value.MVszA.lppszA[i] ? Round8(std::strlen(v.Value.MVszA.lppszA[i]) + 1) : 0;
            return n;
        }
        case PT_MV_BINARY: {
            size_t n = Round8(sizeof(SBinary) * v.Value.MVbin.cValues);
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i) n += Round8(v.Value.MVbin.lpbin[i].cb);
            return n;
        }
        case PT_MV_I2: case PT_MV_LONG: case PT_MV_I8: case PT_MV_SYSTIME: case PT_MV_CLSID:
            return Round8(PropDataSize(v));
        default: return 0;
    }
}

// A bump allocator over a caller's buffer for ScCopyProps.
struct Bump {
    BYTE* next;
    BYTE* end;
    // Rounds the size so that next keeps the 8-byte alignment of the buffer start. A request for 0
    // bytes returns the current position without moving it.
    void* Take(size_t n) {
        n = Round8(n);
        // Compares sizes instead of forming next + n, which could point past the buffer.
        if ((size_t)(end - next) < n) return nullptr;
        void* p = next;
        next += n;
        return p;
    }
};

}  // namespace

ULONG UlPropSize(LPSPropValue lpSPropValue) {
    if (!lpSPropValue) return 0;
    return (ULONG)PropDataSize(*lpSPropValue);
}

SCODE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb) {
    if (cValues < 0 || (cValues && !lpPropArray)) return MAPI_E_INVALID_PARAMETER;
    size_t total = Round8(sizeof(SPropValue) * (size_t)cValues);
    for (int i = 0; i < cValues; ++i) total += PartsSize(lpPropArray[i]);
    // The sum is kept in a size_t and bounded here, before it is narrowed to ULONG for the caller.
    if (total > NTX_MAPI_MAX_BLOCK) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (lpcb) *lpcb = (ULONG)total;
    return S_OK;
}

SCODE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc, LPALLOCATEMORE lpfAllocMore,
                   LPVOID lpvObject) {
    // Without a parent object the copied parts would become root blocks the caller does not know
    // of, so null is refused.
    if (!lpSPropValueDest || !lpSPropValueSrc || !lpvObject) return MAPI_E_INVALID_PARAMETER;
    // The copy goes through the library's own allocator, so a different one is refused instead of
    // being silently ignored; null selects the default.
    if (lpfAllocMore && lpfAllocMore != MAPIAllocateMore) return MAPI_E_NO_SUPPORT;
    return CopyPropValue(*lpSPropValueDest, *lpSPropValueSrc, lpvObject);
}

SCODE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                   LPSPropValue* lppPropArray) {
    if (!lppPropArray) return MAPI_E_INVALID_PARAMETER;
    *lppPropArray = nullptr;
    if (cValues < 0 || (cValues && !lpPropArray) || (ULONG)cValues > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
    if (lpAllocateBuffer && lpAllocateBuffer != MAPIAllocateBuffer) return MAPI_E_NO_SUPPORT;
    void* root = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)(sizeof(SPropValue) * (cValues ? cValues : 1)), &root);
    if (FAILED(hr)) return hr;
    auto* arr = (LPSPropValue)root;
    for (int i = 0; i < cValues; ++i) {
        if (FAILED(hr = CopyPropValue(arr[i], lpPropArray[i], root))) {
            MAPIFreeBuffer(root);
            return hr;
        }
    }
    *lppPropArray = arr;
    return S_OK;
}

// Packs the values and their parts into one flat buffer: first the SPropValue table, then the
// parts in order. The size of the buffer is not passed in, so the caller must provide what
// ScCountProps reports, suitably aligned. Pointers in the copy lead into the buffer itself, so its
// bytes cannot simply be moved elsewhere.
SCODE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb) {
    ULONG need = 0;
    SCODE sc = ScCountProps(cValues, lpPropArray, &need);
    if (FAILED(sc)) return sc;
    if (!lpvDst) return MAPI_E_INVALID_PARAMETER;
    Bump bump{(BYTE*)lpvDst, (BYTE*)lpvDst + need};
    auto* arr = (LPSPropValue)bump.Take(sizeof(SPropValue) * (size_t)cValues);
    for (int i = 0; i < cValues; ++i) {
        const SPropValue& s = lpPropArray[i];
        SPropValue& d = arr[i];
        d = s;
        switch (PROP_TYPE(s.ulPropTag)) {
            case PT_STRING8:
                if (s.Value.lpszA) {
                    size_t n = std::strlen(s.Value.lpszA) + 1;
                    d.Value.lpszA = (LPSTR)bump.Take(n);
                    std::memcpy(d.Value.lpszA, s.Value.lpszA, n);
                }
                break;
            case PT_BINARY:
                d.Value.bin.lpb = (LPBYTE)bump.Take(s.Value.bin.cb);
                if (s.Value.bin.cb) std::memcpy(d.Value.bin.lpb, s.Value.bin.lpb, s.Value.bin.cb);
                break;
            case PT_CLSID:
                d.Value.lpguid = (LPGUID)bump.Take(sizeof(GUID));
                std::memcpy(d.Value.lpguid, s.Value.lpguid, sizeof(GUID));
                break;
            case PT_MV_STRING8: {
                auto* a = (LPSTR*)bump.Take(sizeof(LPSTR) * s.Value.MVszA.cValues);
                for (ULONG k = 0; k < s.Value.MVszA.cValues; ++k) {
                    const char* str = s.Value.MVszA.lppszA[k] ? s.Value.MVszA.lppszA[k] : "";
                    size_t n = std::strlen(str) + 1;
                    a[k] = (LPSTR)bump.Take(n);
                    std::memcpy(a[k], str, n);
                }
                d.Value.MVszA.lppszA = a;
                break;
            }
            case PT_MV_BINARY: {
                auto* a = (SBinary*)bump.Take(sizeof(SBinary) * s.Value.MVbin.cValues);
                for (ULONG k = 0; k < s.Value.MVbin.cValues; ++k) {
                    a[k].cb = s.Value.MVbin.lpbin[k].cb;
                    a[k].lpb = (LPBYTE)bump.Take(a[k].cb);
                    if (a[k].cb) std::memcpy(a[k].lpb, s.Value.MVbin.lpbin[k].lpb, a[k].cb);
                }
                d.Value.MVbin.lpbin = a;
                break;
            }
            case PT_MV_I2: case PT_MV_LONG: case PT_MV_I8: case PT_MV_SYSTIME: case PT_MV_CLSID: {
                size_t n = PropDataSize(s);
                d.Value.MVl.lpl = (LONG*)bump.Take(n);
                if (n) std::memcpy(d.Value.MVl.lpl, s.Value.MVl.lpl, n);
                break;
            }
            default:
                break;
        }
    }
    if (lpcb) *lpcb = need;
    return S_OK;
}

LONG LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB) {
    if (!lpSPropValueA || !lpSPropValueB) return 0;
    return ComparePropValues(*lpSPropValueA, *lpSPropValueB);
}

BOOL FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2) {
    if (!lpSPropValue1 || !lpSPropValue2) return FALSE;
    // Stops before comparing, since ComparePropValues would order the values by type number, and
    // RELOP_NE or RELOP_LT could then come out true.
    if (PROP_TYPE(lpSPropValue1->ulPropTag) != PROP_TYPE(lpSPropValue2->ulPropTag)) return FALSE;
    int c = ComparePropValues(*lpSPropValue1, *lpSPropValue2);
    switch (ulRelOp) {
        case RELOP_LT: return c < 0;
        case RELOP_LE: return c <= 0;
        case RELOP_GT: return c > 0;
        case RELOP_GE: return c >= 0;
        case RELOP_EQ: return c == 0;
        case RELOP_NE: return c != 0;
        default: return FALSE;
    }
}

namespace {

// Looks for needle in hay. The low 16 bits of fuzzy choose one mode and the higher bits are
// options, of which only ignoring case has an effect. An empty needle is a prefix and a substring
// of anything, but as a full string it matches only an empty hay.
bool ContainsBytes(const BYTE* hay, size_t nh, const BYTE* needle, size_t nn, ULONG fuzzy) {
    bool ic = (fuzzy & FL_IGNORECASE) != 0;
    auto eq = [ic](BYTE a, BYTE b) { return ic ? Fold(a) == Fold(b) : a == b; };
    switch (fuzzy & 0xFFFF) {
        case FL_FULLSTRING:
            if (nh != nn) return false;
            for (size_t i = 0; i < nn; ++i)
                if (!eq(hay[i], needle[i])) return false;
            return true;
        case FL_PREFIX:
            if (nh < nn) return false;
            for (size_t i = 0; i < nn; ++i)
                if (!eq(hay[i], needle[i])) return false;
            return true;
        case FL_SUBSTRING:
            if (nn == 0) return true;
            // Adding on the left avoids nh - nn, which would wrap for a needle longer than hay.
            // With nh 5 and nn 2 the starts tried are 0 to 3.
            for (size_t s = 0; s + nn <= nh; ++s) {
                size_t i = 0;
                while (i < nn && eq(hay[s + i], needle[i])) ++i;
                if (i == nn) return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

// The second argument is what to look for, the first is where to look. An array matches when any
// one element does. Types that do not pair up, such as a string sought in a binary, give FALSE.
BOOL FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel) {
    if (!lpSPropValueDst || !lpSPropValueSrc) return FALSE;
    ULONG td = PROP_TYPE(lpSPropValueDst->ulPropTag), ts = PROP_TYPE(lpSPropValueSrc->ulPropTag);
    if (ts == PT_STRING8 && lpSPropValueSrc->Value.lpszA) {
        const char* n = lpSPropValueSrc->Value.lpszA;
        if (td == PT_STRING8 && lpSPropValueDst->Value.lpszA) {
            const char* h = lpSPropValueDst->Value.lpszA;
            return ContainsBytes((const BYTE*)h, std::strlen(h), (const BYTE*)n, std::strlen(n), ulFuzzyLevel);
        }
        if (td == PT_MV_STRING8) {
            for (ULONG i = 0; i < lpSPropValueDst->Value.MVszA.cValues; ++i) {
                const char* h = lpSPropValueDst->Value.MVszA.lppszA[i];
                if (h && ContainsBytes((const BYTE*)h, std::strlen(h), (const BYTE*)n, std::strlen(n), ulFuzzyLevel))
                    return TRUE;
            }
        }
        return FALSE;
    }
    if (ts == PT_BINARY) {
        const SBinary& n = lpSPropValueSrc->Value.bin;
        // Case folding is masked out for binaries, as it would make the bytes 0x41 and 0x61 count
        // as equal.
        if (td == PT_BINARY)
            return ContainsBytes(lpSPropValueDst->Value.bin.lpb, lpSPropValueDst->Value.bin.cb, n.lpb, n.cb,
                                 ulFuzzyLevel & ~FL_IGNORECASE);
        if (td == PT_MV_BINARY) {
            for (ULONG i = 0; i < lpSPropValueDst->Value.MVbin.cValues; ++i) {
                const SBinary& h = lpSPropValueDst->Value.MVbin.lpbin[i];
                if (ContainsBytes(h.lpb, h.cb, n.lpb, n.cb, ulFuzzyLevel & ~FL_IGNORECASE)) return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL FBadPropTag(ULONG ulPropTag) {
    // Removes the instance flag that a table column may add to an array type, so that such tags
    // are judged by the plain type.
    ULONG type = PROP_TYPE(ulPropTag) & ~MV_INSTANCE;
    switch (type) {
        case PT_UNSPECIFIED: case PT_NULL: case PT_I2: case PT_LONG: case PT_R4: case PT_DOUBLE: case PT_CURRENCY:
        case PT_APPTIME: case PT_ERROR: case PT_BOOLEAN: case PT_OBJECT: case PT_I8: case PT_STRING8: case PT_UNICODE:
        case PT_SYSTIME: case PT_CLSID: case PT_BINARY: case PT_MV_I2: case PT_MV_LONG: case PT_MV_I8:
        case PT_MV_STRING8: case PT_MV_UNICODE: case PT_MV_SYSTIME: case PT_MV_CLSID: case PT_MV_BINARY:
            return FALSE;
        default:
            return TRUE;
    }
}

// Only a malformed value counts as bad: a type that cannot be stored or a value over the size
// limit gives another error code and yields FALSE here.
BOOL FBadProp(LPSPropValue lpprop) {
    if (!lpprop || FBadPropTag(lpprop->ulPropTag)) return TRUE;
    HRESULT hr = ValidatePropValue(*lpprop);
    if (hr == MAPI_E_INVALID_PARAMETER) return TRUE;
    return FALSE;
}

ULONG FBadColumnSet(LPSPropTagArray lpptaCols) {
    if (!lpptaCols || lpptaCols->cValues == 0 || lpptaCols->cValues > kMaxPropArray) return TRUE;
    // Error tags are well-formed to FBadPropTag but cannot be asked for as a column, so they are
    // refused here.
    for (ULONG i = 0; i < lpptaCols->cValues; ++i)
        if (FBadPropTag(lpptaCols->aulPropTag[i]) || PROP_TYPE(lpptaCols->aulPropTag[i]) == PT_ERROR) return TRUE;
    return FALSE;
}

ULONG FBadSortOrderSet(LPSSortOrderSet lpsos) {
    // The counts nest: expanded categories are part of the categories, which are part of the
    // sorts, so 3 sorts with 2 categories may have at most 2 expanded.
    if (!lpsos || lpsos->cSorts > 64 || lpsos->cCategories > lpsos->cSorts || lpsos->cExpanded > lpsos->cCategories)
        return TRUE;
    for (ULONG i = 0; i < lpsos->cSorts; ++i) {
        if (FBadPropTag(lpsos->aSort[i].ulPropTag)) return TRUE;
        if (lpsos->aSort[i].ulOrder != TABLE_SORT_ASCEND && lpsos->aSort[i].ulOrder != TABLE_SORT_DESCEND &&
            lpsos->aSort[i].ulOrder != TABLE_SORT_COMBINE)
            return TRUE;
    }
    return FALSE;
}

BOOL FBadRglpszA(LPSTR* lppszA, ULONG cStrings) {
    if (cStrings && !lppszA) return TRUE;
    for (ULONG i = 0; i < cStrings; ++i)
        if (!lppszA[i]) return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------
// Single properties.

HRESULT HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp) {
    if (!lppProp) return MAPI_E_INVALID_PARAMETER;
    *lppProp = nullptr;
    if (!lpMapiProp) return MAPI_E_INVALID_PARAMETER;
    SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
    ULONG n = 0;
    LPSPropValue vals = nullptr;
    HRESULT hr = lpMapiProp->GetProps((LPSPropTagArray)&tags, 0, &n, &vals);
    if (FAILED(hr)) return hr;
    if (n != 1 || !vals) {
        MAPIFreeBuffer(vals);
        return MAPI_E_NOT_FOUND;
    }
    // GetProps reports a missing property as a PT_ERROR value in a successful call; here that
    // becomes a failure, unless the caller asked for an error-typed tag.
    if (PROP_TYPE(vals[0].ulPropTag) == PT_ERROR && PROP_TYPE(ulPropTag) != PT_ERROR) {
        HRESULT code = vals[0].Value.err;
        MAPIFreeBuffer(vals);
        // Guards against an error value that carries a success code, which would otherwise look
        // like success with no property.
        return FAILED(code) ? code : MAPI_E_NOT_FOUND;
    }
    *lppProp = vals;
    return S_OK;
}

HRESULT HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp) {
    if (!lpMapiProp || !lpProp) return MAPI_E_INVALID_PARAMETER;
    LPSPropProblemArray probs = nullptr;
    HRESULT hr = lpMapiProp->SetProps(1, lpProp, &probs);
    // A refused value shows only in the problem list while SetProps itself succeeds, so its code
    // becomes the result.
    if (SUCCEEDED(hr) && probs && probs->cProblem) hr = probs->aProblem[0].scode;
    MAPIFreeBuffer(probs);
    return hr;
}

BOOL FPropExists(LPMAPIPROP lpMapiProp, ULONG ulPropTag) {
    if (!lpMapiProp) return FALSE;
    if (PROP_TYPE(ulPropTag) != PT_UNSPECIFIED) {
        LPSPropValue v = nullptr;
        HRESULT hr = HrGetOneProp(lpMapiProp, ulPropTag, &v);
        MAPIFreeBuffer(v);
        return SUCCEEDED(hr);
    }
    // Without a type the id is enough, so the tag list is searched and no value has to be copied.
    LPSPropTagArray list = nullptr;
    if (FAILED(lpMapiProp->GetPropList(0, &list)) || !list) return FALSE;
    BOOL found = FALSE;
    for (ULONG i = 0; i < list->cValues; ++i)
        if (PROP_ID(list->aulPropTag[i]) == PROP_ID(ulPropTag)) found = TRUE;
    MAPIFreeBuffer(list);
    return found;
}
