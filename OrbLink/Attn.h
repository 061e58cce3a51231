// CAttn: the client of the attendant's interface IAttnLink.
#pragma once

#include "RpcClient.h"

class NTXLINK_API CAttn : public CRpcClient {
    DECLARE_DYNCREATE(CAttn)
public:
    // The screening user's answer for a call.
    enum USER_REPLY {
        UR_VOID = 0,
        UR_REJECT = 1,
        UR_TRANSFER = 2,
        UR_LISTEN = 3,
        UR_ABORT = 4,
        UR_nb = 5
    };

    CAttn();
    static CAttn* Connect();
    // Every call of the link, procedure 0 included, bounded to dwCallTimeoutMs
    // (a call not answered by then fails with 1818 and closes the link).
    static CAttn* Connect(DWORD dwCallTimeoutMs);

    DWORD OnChangeSystemProperties();
    DWORD OnChangeLineProperties(const char* szLineId);
    DWORD OnSpoolerQueueReady();
    DWORD SetUserReply(const char* szLineId, USER_REPLY dwUserReply, const char* szText);

protected:
    ~CAttn() override;

private:
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;
};
