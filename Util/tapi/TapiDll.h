// The telephony library is not linked by name: every line and phone function
// is looked up in "TAPI32.DLL" the first time it is called. When the library
// or the function is missing the call answers LINEERR_OPERATIONUNAVAIL, and
// no further look-up is tried.
//
// Include this header only in the sources of the TAPI classes, after every
// other header: it maps the function names onto the resolving stubs, so that
// the expression texts of the error log keep the functions' own names.
#pragma once

#include "tapi.h"

#include <atomic>
#include <mutex>

namespace TapiDll {

// The entry point of one function, resolved once.
void* Resolve(const char* szName, void** ppCache, int* pnGeneration);

// Forgets the library and every resolved entry, so that the next calls look
// them up again (tests that hide functions use it).
void Reset();

// Declared but never defined, so a function type that does not return LONG matches no
// specialisation and fails to compile instead of being called wrongly.
template <class F>
struct Fn;

// One object stands for one library function and keeps that function's resolved entry. The Dyn_
// objects are const, so the cache members are mutable and operator() is const. Both cache members
// are read and written only inside Resolve, under its mutex, so two threads may make the first
// call of the same function at once.
template <class... Args>
struct Fn<LONG(Args...)> {
    // Must stay the first member: the Dyn_ objects are aggregates whose braces hold just this
    // name. It goes to GetProcAddress as it is, so it has to match the exported name exactly.
    const char* m_szName;
    // Null does not mean "not looked up yet". Together with a current m_nGeneration it records a
    // failed look-up, which is how a missing function is not searched for again.
    mutable void* m_pfn = nullptr;
    // The global generation starts at 0 and only grows, so -1 forces the look-up on the first
    // call. That call stores 0 here; a Reset moves the global count to 1, and the mismatch of 0
    // and 1 makes the next call look the name up again.
    mutable int m_nGeneration = -1;

    // Args come from the function's declared type and are not deduced from the call, so implicit
    // conversions work as in a direct call: a CLineCaps object, for example, turns into its
    // LINEDEVCAPS pointer.
    LONG operator()(Args... args) const {
        // Uses the returned pointer, not m_pfn, because the cache may be read only under Resolve's
        // mutex. That mutex is free again before the library function runs, so a slow call does
        // not hold up the others.
        void* p = Resolve(m_szName, &m_pfn, &m_nGeneration);
        // The code is negative like the library's own errors, so callers that test for a result
        // below 0 handle a missing function without a special case.
        if (p == nullptr) return LINEERR_OPERATIONUNAVAIL;
        return reinterpret_cast<LONG (*)(Args...)>(p)(args...);
    }
};

// For lineOpen this gives: inline const Fn<decltype(::lineOpen)> Dyn_lineOpen{"lineOpen"}. The
// signature is thus taken from tapi.h, and decltype alone creates no link reference to the
// function. Being inline, the object and its cache are shared by all sources that include the
// header.
#define NTX_TAPI_DYN(name) inline const Fn<decltype(::name)> Dyn_##name{#name};
// Each name must be declared in tapi.h, or decltype fails to compile. A new name also needs its
// #define further down; without that, calls by the plain name go to the tapi.h declaration and
// bypass the stub.
#define NTX_TAPI_DYN_FUNCTIONS(X)                                                                            \
    X(lineInitialize) X(lineShutdown) X(lineNegotiateAPIVersion) X(lineGetDevCaps) X(lineOpen) X(lineClose)  \
    X(lineSetStatusMessages) X(lineGetLineDevStatus) X(lineGetAddressCaps) X(lineGetAddressStatus)           \
    X(lineGetNewCalls) X(lineGetNumRings) X(lineSetNumRings) X(lineGetID) X(lineMakeCall) X(lineDial)        \
    X(lineAnswer) X(lineDrop) X(lineDeallocateCall) X(lineHandoff) X(lineSetCallPrivilege)                   \
    X(lineSetMediaMode) X(lineSetCallParams) X(lineMonitorDigits) X(lineMonitorMedia)                        \
    X(lineGenerateDigits) X(lineGetCallInfo) X(lineGetCallStatus) X(lineTranslateAddress)                    \
    X(lineGetTranslateCaps) X(lineConfigDialog) X(lineTranslateDialog) X(lineDevSpecific)                    \
    X(lineRegisterRequestRecipient) X(lineGetRequest) X(phoneInitialize) X(phoneShutdown)                    \
    X(phoneNegotiateAPIVersion) X(phoneGetDevCaps) X(phoneOpen) X(phoneClose) X(phoneSetStatusMessages)      \
    X(phoneGetStatus) X(phoneGetID) X(phoneGetHookSwitch) X(phoneSetHookSwitch) X(phoneGetVolume)            \
    X(phoneSetVolume) X(phoneGetGain) X(phoneSetGain) X(phoneConfigDialog) X(phoneDevSpecific)
// Has to be expanded before the #defines below. After them an argument such as lineOpen would
// already have been replaced by TapiDll::Dyn_lineOpen when it reaches decltype and the name
// string.
NTX_TAPI_DYN_FUNCTIONS(NTX_TAPI_DYN)
#undef NTX_TAPI_DYN

// Functions the platform's library may not offer at all; declared here with
// the published argument lists.
using AcceptFn = LONG(HCALL, LPCSTR, DWORD);
using TwoCallsFn = LONG(HCALL, HCALL);
using DestFn = LONG(HCALL, LPCSTR, DWORD);
using CallFn = LONG(HCALL);
// The signatures of this group are written by hand and the resolved address is cast to them
// unchecked. A wrong argument list would compile and only go wrong when the call is made.
inline const Fn<AcceptFn> Dyn_lineAccept{"lineAccept"};
inline const Fn<TwoCallsFn> Dyn_lineAddToConference{"lineAddToConference"};
// DestFn and AcceptFn are the same type, so the compiler cannot tell them apart: the last DWORD is
// a country code here, but the byte count of the user information in lineAccept.
inline const Fn<DestFn> Dyn_lineBlindTransfer{"lineBlindTransfer"};
inline const Fn<LONG(HCALL, HCALL, LPHCALL, DWORD)> Dyn_lineCompleteTransfer{"lineCompleteTransfer"};
inline const Fn<LONG(HCALL, LPLINECALLLIST)> Dyn_lineGetConfRelatedCalls{"lineGetConfRelatedCalls"};
inline const Fn<LONG(HCALL, DWORD, LPSTR, DWORD, LPCSTR, DWORD, DWORD)> Dyn_lineGatherDigits{"lineGatherDigits"};
inline const Fn<CallFn> Dyn_lineHold{"lineHold"};
inline const Fn<CallFn> Dyn_lineUnhold{"lineUnhold"};
inline const Fn<LONG(HCALL, DWORD, LPCSTR, LPVARSTRING)> Dyn_linePark{"linePark"};
inline const Fn<LONG(HCALL, LPHCALL, const LINECALLPARAMS*)> Dyn_linePrepareAddToConference{
    "linePrepareAddToConference"};
inline const Fn<DestFn> Dyn_lineRedirect{"lineRedirect"};
inline const Fn<CallFn> Dyn_lineRemoveFromConference{"lineRemoveFromConference"};
inline const Fn<CallFn> Dyn_lineSecureCall{"lineSecureCall"};
inline const Fn<LONG(HCALL, LPCSTR, DWORD)> Dyn_lineSendUserUserInfo{"lineSendUserUserInfo"};
inline const Fn<LONG(HCALL, LPHCALL, const LINECALLPARAMS*)> Dyn_lineSetupTransfer{
    "lineSetupTransfer"};
inline const Fn<LONG(HCALL, HLINE, LPHCALL, LPHCALL, DWORD, const LINECALLPARAMS*)> Dyn_lineSetupConference{
    "lineSetupConference"};
inline const Fn<TwoCallsFn> Dyn_lineSwapHold{"lineSwapHold"};

}  // namespace TapiDll

// These macros take no arguments, so they replace the name everywhere after this point, also where
// its address is taken. TapiDll.cpp therefore undefines lineInitialize before it refers to the
// real function.
#define lineInitialize TapiDll::Dyn_lineInitialize
#define lineShutdown TapiDll::Dyn_lineShutdown
#define lineNegotiateAPIVersion TapiDll::Dyn_lineNegotiateAPIVersion
#define lineGetDevCaps TapiDll::Dyn_lineGetDevCaps
#define lineOpen TapiDll::Dyn_lineOpen
#define lineClose TapiDll::Dyn_lineClose
#define lineSetStatusMessages TapiDll::Dyn_lineSetStatusMessages
#define lineGetLineDevStatus TapiDll::Dyn_lineGetLineDevStatus
#define lineGetAddressCaps TapiDll::Dyn_lineGetAddressCaps
#define lineGetAddressStatus TapiDll::Dyn_lineGetAddressStatus
#define lineGetNewCalls TapiDll::Dyn_lineGetNewCalls
#define lineGetNumRings TapiDll::Dyn_lineGetNumRings
#define lineSetNumRings TapiDll::Dyn_lineSetNumRings
#define lineGetID TapiDll::Dyn_lineGetID
#define lineMakeCall TapiDll::Dyn_lineMakeCall
#define lineDial TapiDll::Dyn_lineDial
#define lineAnswer TapiDll::Dyn_lineAnswer
#define lineDrop TapiDll::Dyn_lineDrop
#define lineDeallocateCall TapiDll::Dyn_lineDeallocateCall
#define lineHandoff TapiDll::Dyn_lineHandoff
#define lineSetCallPrivilege TapiDll::Dyn_lineSetCallPrivilege
#define lineSetMediaMode TapiDll::Dyn_lineSetMediaMode
#define lineSetCallParams TapiDll::Dyn_lineSetCallParams
#define lineMonitorDigits TapiDll::Dyn_lineMonitorDigits
#define lineMonitorMedia TapiDll::Dyn_lineMonitorMedia
#define lineGenerateDigits TapiDll::Dyn_lineGenerateDigits
#define lineGetCallInfo TapiDll::Dyn_lineGetCallInfo
#define lineGetCallStatus TapiDll::Dyn_lineGetCallStatus
#define lineTranslateAddress TapiDll::Dyn_lineTranslateAddress
#define lineGetTranslateCaps TapiDll::Dyn_lineGetTranslateCaps
#define lineConfigDialog TapiDll::Dyn_lineConfigDialog
#define lineTranslateDialog TapiDll::Dyn_lineTranslateDialog
#define lineDevSpecific TapiDll::Dyn_lineDevSpecific
#define lineRegisterRequestRecipient TapiDll::Dyn_lineRegisterRequestRecipient
#define lineGetRequest TapiDll::Dyn_lineGetRequest
// Phone functions share the same stub, so a missing one also answers LINEERR_OPERATIONUNAVAIL and
// not a PHONEERR code.
#define phoneInitialize TapiDll::Dyn_phoneInitialize
#define phoneShutdown TapiDll::Dyn_phoneShutdown
#define phoneNegotiateAPIVersion TapiDll::Dyn_phoneNegotiateAPIVersion
#define phoneGetDevCaps TapiDll::Dyn_phoneGetDevCaps
#define phoneOpen TapiDll::Dyn_phoneOpen
#define phoneClose TapiDll::Dyn_phoneClose
#define phoneSetStatusMessages TapiDll::Dyn_phoneSetStatusMessages
#define phoneGetStatus TapiDll::Dyn_phoneGetStatus
#define phoneGetID TapiDll::Dyn_phoneGetID
#define phoneGetHookSwitch TapiDll::Dyn_phoneGetHookSwitch
#define phoneSetHookSwitch TapiDll::Dyn_phoneSetHookSwitch
#define phoneGetVolume TapiDll::Dyn_phoneGetVolume
#define phoneSetVolume TapiDll::Dyn_phoneSetVolume
#define phoneGetGain TapiDll::Dyn_phoneGetGain
#define phoneSetGain TapiDll::Dyn_phoneSetGain
#define phoneConfigDialog TapiDll::Dyn_phoneConfigDialog
#define phoneDevSpecific TapiDll::Dyn_phoneDevSpecific
#define lineAccept TapiDll::Dyn_lineAccept
#define lineAddToConference TapiDll::Dyn_lineAddToConference
#define lineBlindTransfer TapiDll::Dyn_lineBlindTransfer
#define lineCompleteTransfer TapiDll::Dyn_lineCompleteTransfer
#define lineGetConfRelatedCalls TapiDll::Dyn_lineGetConfRelatedCalls
#define lineGatherDigits TapiDll::Dyn_lineGatherDigits
#define lineHold TapiDll::Dyn_lineHold
#define lineUnhold TapiDll::Dyn_lineUnhold
#define linePark TapiDll::Dyn_linePark
#define linePrepareAddToConference TapiDll::Dyn_linePrepareAddToConference
#define lineRedirect TapiDll::Dyn_lineRedirect
#define lineRemoveFromConference TapiDll::Dyn_lineRemoveFromConference
#define lineSecureCall TapiDll::Dyn_lineSecureCall
#define lineSendUserUserInfo TapiDll::Dyn_lineSendUserUserInfo
#define lineSetupTransfer TapiDll::Dyn_lineSetupTransfer
#define lineSetupConference TapiDll::Dyn_lineSetupConference
#define lineSwapHold TapiDll::Dyn_lineSwapHold
