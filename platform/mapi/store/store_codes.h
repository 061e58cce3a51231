// Result codes used inside the providers (the layer's MAPI_E_* values).
#pragma once

#include "ntx_types.h"

namespace ntx::mapi::store {

// Names the results that provider code returns and offers one test for failure. Success and
// warning codes have the top bit clear, while error codes have it set and turn negative once cast
// to HRESULT. Failed relies on that sign alone, so a new code must keep to the same split.
constexpr HRESULT kOk = 0;
constexpr HRESULT kWErrorsReturned = 0x00040380;
constexpr HRESULT kWPartial = 0x00040680;
constexpr HRESULT kECallFailed = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kENoMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT kEInvalidParameter = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kENoAccess = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kENoSupport = static_cast<HRESULT>(0x80040102);
constexpr HRESULT kEUnknownFlags = static_cast<HRESULT>(0x80040106);
constexpr HRESULT kEInvalidEntryId = static_cast<HRESULT>(0x80040107);
constexpr HRESULT kEObjectChanged = static_cast<HRESULT>(0x80040109);
constexpr HRESULT kEObjectDeleted = static_cast<HRESULT>(0x8004010A);
constexpr HRESULT kEBusy = static_cast<HRESULT>(0x8004010B);
constexpr HRESULT kENotFound = static_cast<HRESULT>(0x8004010F);
constexpr HRESULT kEComputed = static_cast<HRESULT>(0x8004011A);
constexpr HRESULT kECorruptData = static_cast<HRESULT>(0x8004011B);
constexpr HRESULT kETooBig = static_cast<HRESULT>(0x80040305);
constexpr HRESULT kEInvalidType = static_cast<HRESULT>(0x80040302);
constexpr HRESULT kECollision = static_cast<HRESULT>(0x80040604);
constexpr HRESULT kENoRecipients = static_cast<HRESULT>(0x80040607);
constexpr HRESULT kESubmitted = static_cast<HRESULT>(0x80040608);
constexpr HRESULT kEHasMessages = static_cast<HRESULT>(0x8004060A);
constexpr HRESULT kEHasFolders = static_cast<HRESULT>(0x80040609);
constexpr HRESULT kEAmbiguous = static_cast<HRESULT>(0x80040700);

// Warnings do not count as failures: 0x00040380 is positive and gives false, 0x8004010F is
// negative and gives true. Code that cares about a partial result must compare with the warning
// itself.
inline bool Failed(HRESULT hr) { return hr < 0; }

}  // namespace ntx::mapi::store
