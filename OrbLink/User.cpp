/*
 * Turns each notification of three client classes into one remote call on the link's context. A
 * static Connect from the macros gives the caller a connected object, and ConstructContext
 * supplies the step that differs by class, the stub that obtains the context. Methods that take
 * names copy them into CLinkName locals and return 87 when one is too long. Otherwise GetContext()
 * and the arguments go to a stub inside NTXLINK_CALL, whose DWORD is the method's result.
 */
#include "User.h"

#include "LinkCall.h"

#include <windows.h>

using namespace ntxlink;

// ---------------------------------------------------------------------------
// CUser.

IMPLEMENT_DYNCREATE(CUser, CRpcClient)

CUser::CUser() {}
// Protected in the header, so a holder of a CUser ends its use with Release and can neither delete
// it nor put it on the stack.
CUser::~CUser() {}

NTXLINK_IMPLEMENT_CONNECT(CUser, UserLinkClientIf())
NTXLINK_IMPLEMENT_CONNECT_BOUNDED(CUser, UserLinkClientIf())

DWORD CUser::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    // The context has to come from procedure 0 of this same interface, because the methods below
    // pass it to IUserLink stubs.
    return MakeContext(stubs::IUserLink_IUserLink, hBind, phContext);
}

DWORD CUser::OnChangeProperties() { return NTXLINK_CALL(stubs::IUserLink_OnChangeProperties(GetContext())); }
DWORD CUser::OnNewMail() { return NTXLINK_CALL(stubs::IUserLink_OnNewMail(GetContext())); }
DWORD CUser::OnChangeMessages() { return NTXLINK_CALL(stubs::IUserLink_OnChangeMessages(GetContext())); }
DWORD CUser::OnJobsDelivered() { return NTXLINK_CALL(stubs::IUserLink_OnJobsDelivered(GetContext())); }

DWORD CUser::NotifyMail(const char* szUserName, BOOL fNotify) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IUserLink_NotifyMail(GetContext(), user, fNotify));
}

DWORD CUser::FaxMessages(const char* szUserName, const char* szFaxNumber) {
    NTXLINK_NAME(user, szUserName);
    // Both names are checked ahead of the call, so a good user name with a 260-character number
    // still sends nothing. The locals live until the return, which keeps the text in place while
    // the stub reads it.
    NTXLINK_NAME(number, szFaxNumber);
    return NTXLINK_CALL(stubs::IUserLink_FaxMessages(GetContext(), user, number));
}

DWORD CUser::Logoff(const char* szUserName, const char* szComputer, BOOL fDeleted) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(computer, szComputer);
    return NTXLINK_CALL(stubs::IUserLink_Logoff(GetContext(), user, computer, fDeleted));
}

// ---------------------------------------------------------------------------
// CAdmin.

IMPLEMENT_DYNCREATE(CAdmin, CRpcClient)

CAdmin::CAdmin() {}
CAdmin::~CAdmin() {}

NTXLINK_IMPLEMENT_CONNECT(CAdmin, AdminLinkClientIf())
NTXLINK_IMPLEMENT_CONNECT_BOUNDED(CAdmin, AdminLinkClientIf())

DWORD CAdmin::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    return MakeContext(stubs::IAdminLink_IAdminLink, hBind, phContext);
}

DWORD CAdmin::OnAttn(const char* szAttnComputer) {
    NTXLINK_NAME(attn, szAttnComputer);
    return NTXLINK_CALL(stubs::IAdminLink_OnAttn(GetContext(), attn));
}

DWORD CAdmin::OnChangeLineProperties(const char* szAttnComputer, const char* szLineId) {
    NTXLINK_NAME(attn, szAttnComputer);
    NTXLINK_NAME(lineId, szLineId);
    return NTXLINK_CALL(stubs::IAdminLink_OnChangeLineProperties(GetContext(), attn, lineId));
}

DWORD CAdmin::OnUser(const char* szUserName) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IAdminLink_OnUser(GetContext(), user));
}

// ---------------------------------------------------------------------------
// CCallScreen.

IMPLEMENT_DYNCREATE(CCallScreen, CRpcClient)

CCallScreen::CCallScreen() {}
CCallScreen::~CCallScreen() {}

// Only the unbounded form: the header declares no Connect with a timeout for this class.
NTXLINK_IMPLEMENT_CONNECT(CCallScreen, CallScreenLinkClientIf())

DWORD CCallScreen::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    return MakeContext(stubs::ICallScreenLink_ICallScreenLink, hBind, phContext);
}

DWORD CCallScreen::BeginNotification(const char* szAttnAddr, const char* szLineId, BOOL fTransferAvailable) {
    NTXLINK_NAME(attn, szAttnAddr);
    NTXLINK_NAME(lineId, szLineId);
    return NTXLINK_CALL(stubs::ICallScreenLink_BeginNotification(GetContext(), attn, lineId, fTransferAvailable));
}

DWORD CCallScreen::EndNotification() { return NTXLINK_CALL(stubs::ICallScreenLink_EndNotification(GetContext())); }

DWORD CCallScreen::SetUserName(const char* szUserName) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::ICallScreenLink_SetUserName(GetContext(), user));
}

DWORD CCallScreen::SetCallerID(const char* szCallerID, const char* szCallerName) {
    NTXLINK_NAME(id, szCallerID);
    NTXLINK_NAME(name, szCallerName);
    return NTXLINK_CALL(stubs::ICallScreenLink_SetCallerID(GetContext(), id, name));
}

DWORD CCallScreen::SetCallerWaveName(ULONG cb, BYTE* pb) {
    // A length without bytes is refused with 87 instead of being handed to the stub. A count of 0
    // goes through, with or without a pointer.
    if (cb > 0 && !pb) return LogResult(__FILE_NAME__, __LINE__, ERROR_INVALID_PARAMETER);
    return NTXLINK_CALL(stubs::ICallScreenLink_SetCallerWaveName(GetContext(), cb, pb));
}

DWORD CCallScreen::WaveData(ULONG cb, BYTE* pb) {
    if (cb > 0 && !pb) return LogResult(__FILE_NAME__, __LINE__, ERROR_INVALID_PARAMETER);
    return NTXLINK_CALL(stubs::ICallScreenLink_WaveData(GetContext(), cb, pb));
}

// The state travels as its number, e.g. Answering as 3, so inserting an enumerator in the middle
// changes what the other side receives. Neither value is range-checked here.
DWORD CCallScreen::SetCallState(CALL_SCREEN_STATE lState, LONG lParam) {
    return NTXLINK_CALL(stubs::ICallScreenLink_SetCallState(GetContext(), static_cast<LONG>(lState), lParam));
}
