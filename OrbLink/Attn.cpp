/*
 * Carries change notices and the screening user's reply to the attendant. A client is obtained
 * through Connect; each method then hands the object's context and its arguments to one stub and
 * returns the code of that call.
 */
#include "Attn.h"

#include "LinkCall.h"

#include <windows.h>

using namespace ntxlink;

IMPLEMENT_DYNCREATE(CAttn, CRpcClient)

CAttn::CAttn() {}
CAttn::~CAttn() {}

NTXLINK_IMPLEMENT_CONNECT(CAttn, AttnLinkClientIf())
NTXLINK_IMPLEMENT_CONNECT_BOUNDED(CAttn, AttnLinkClientIf())

DWORD CAttn::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    return MakeContext(stubs::IAttnLink_IAttnLink, hBind, phContext);
}

DWORD CAttn::OnChangeSystemProperties() { return NTXLINK_CALL(stubs::IAttnLink_OnChangeSystemProperties(GetContext())); }

DWORD CAttn::OnChangeLineProperties(const char* szLineId) {
    NTXLINK_NAME(lineId, szLineId);
    return NTXLINK_CALL(stubs::IAttnLink_OnChangeLineProperties(GetContext(), lineId));
}

DWORD CAttn::OnSpoolerQueueReady() { return NTXLINK_CALL(stubs::IAttnLink_OnSpoolerQueueReady(GetContext())); }

DWORD CAttn::SetUserReply(const char* szLineId, USER_REPLY dwUserReply, const char* szText) {
    NTXLINK_NAME(lineId, szLineId);
    NTXLINK_NAME(text, szText);
    // The reply travels as a LONG, so the numbers in USER_REPLY are part of the protocol.
    return NTXLINK_CALL(stubs::IAttnLink_SetUserReply(GetContext(), lineId, static_cast<LONG>(dwUserReply), text));
}
