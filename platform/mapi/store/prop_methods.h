// The IMAPIProp methods every object of the store and address-book providers
// answers the same way: no copying between objects, no named properties,
// and the last error kept by the object's lastError_.
#pragma once

#include "mapidefs.h"

// Expands inside a class body to overrides that refuse copying and named properties and pass
// GetLastError on to the object. The class must inherit an interface declaring these methods as
// virtual with exactly these signatures, or `override` fails to compile, and needs a `lastError_`
// member whose Get takes the code, the flags and the output pointer. The refusing methods ignore
// their arguments and write to no output pointer, so a caller must check the HRESULT before
// reading any result. No access label is set, so the overrides take the access of the section
// where the macro stands.
#define NTX_STORE_PROP_UNSUPPORTED                                                                                        \
    HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,             \
                   LPSPropProblemArray*) override {                                                                \
        return MAPI_E_NO_SUPPORT;                                                                                  \
    }                                                                                                              \
    HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*)    \
        override {                                                                                                 \
        return MAPI_E_NO_SUPPORT;                                                                                  \
    }                                                                                                              \
    HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {                  \
        return MAPI_E_NO_SUPPORT;                                                                                  \
    }                                                                                                              \
    HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; } \
    HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* err) override {                                    \
        return lastError_.Get(hr, flags, err);                                                                     \
    }
