// The clients of the phone program's interfaces: CUser (IUserLink), CAdmin
// (IAdminLink) and CCallScreen (ICallScreenLink).
#pragma once

#include "RpcClient.h"

class NTXLINK_API CUser : public CRpcClient {
    DECLARE_DYNCREATE(CUser)
public:
    CUser();
    static CUser* Connect();
    // Every call of the link, procedure 0 included, bounded to dwCallTimeoutMs
    // (a call not answered by then fails with 1818 and closes the link).
    static CUser* Connect(DWORD dwCallTimeoutMs);

    DWORD OnChangeProperties();
    DWORD OnNewMail();
    DWORD OnChangeMessages();
    DWORD OnJobsDelivered();
    DWORD NotifyMail(const char* szUserName, BOOL fNotify);
    DWORD FaxMessages(const char* szUserName, const char* szFaxNumber);
    DWORD Logoff(const char* szUserName, const char* szComputer, BOOL fDeleted);

protected:
    ~CUser() override;

private:
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;
};

class NTXLINK_API CAdmin : public CRpcClient {
    DECLARE_DYNCREATE(CAdmin)
public:
    CAdmin();
    static CAdmin* Connect();
    // Every call of the link, procedure 0 included, bounded to dwCallTimeoutMs
    // (a call not answered by then fails with 1818 and closes the link).
    static CAdmin* Connect(DWORD dwCallTimeoutMs);

    DWORD OnAttn(const char* szAttnComputer);
    DWORD OnChangeLineProperties(const char* szAttnComputer, const char* szLineId);
    DWORD OnUser(const char* szUserName);

protected:
    ~CAdmin() override;

private:
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;
};

class NTXLINK_API CCallScreen : public CRpcClient {
    DECLARE_DYNCREATE(CCallScreen)
public:
    // The states of a screened call, as the attendant reports them.
    enum CALL_SCREEN_STATE {
        Ring = 0,
        WaitingUserReply,
        MsgRecStarted,
        Answering,
        PlayingGreeting,
        StartingDialer,
        TransferingCall,
        UserAccess,
        FaxIn,
        FaxOut,
        FaxPage,
        FaxINIT,
        FaxDIALING,
        FaxCONNECTED,
        FaxRT_PHASE_B,
        Fax_T_PHASE_C,
        FaxR__PHASE_C,
        Fax_T_PHASE_D,
        FaxR__PHASE_D,
        FaxRT_DISCONNECT,
        FaxABORT,
        Pager,
        PagerDIALING,
        PagerSENDING,
        PagerSENT,
        CSS_DIALING,
        CSS_RINGBACK,
        CSS_CONNECTED,
        CSS_PLAYGREETING,
        CSS_WAITUSERREPLY,
        CSS_USERREPLIED,
        CSS_PLAYMESSAGE,
        CSS_CALLCOMPLETED,
        CSS_DISCONNECT  // 33
    };

    CCallScreen();
    static CCallScreen* Connect();

    DWORD BeginNotification(const char* szAttnAddr, const char* szLineId, BOOL fTransferAvailable);
    DWORD EndNotification();
    DWORD SetUserName(const char* szUserName);
    DWORD SetCallerID(const char* szCallerID, const char* szCallerName);
    DWORD SetCallerWaveName(ULONG cb, BYTE* pb);
    DWORD WaveData(ULONG cb, BYTE* pb);
    DWORD SetCallState(CALL_SCREEN_STATE lState, LONG lParam);

protected:
    ~CCallScreen() override;

private:
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;
};
