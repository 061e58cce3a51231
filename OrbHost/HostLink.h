// The contexts of the host's links and the server side of its interfaces.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <rpc.h>

// What the host knows of the caller of a link.
class CBindObject : public CObject {
    DECLARE_DYNAMIC(CBindObject)
public:
    explicit CBindObject(RPC_BINDING_HANDLE hBind);
    ~CBindObject() override;

    CString m_strProtocol;
    CString m_strServerAddr;
    CString m_strClientAddr;
};

// The context of one IHostLink client.
class CHostLink : public CBindObject {
    DECLARE_DYNAMIC(CHostLink)
public:
    explicit CHostLink(RPC_BINDING_HANDLE hBind);
    ~CHostLink() override;
};

// The context of one IHostRegLink client: a registered attendant or a
// user's computer (a phone program) with the users whose calls and mail it
// takes and whether it hears the administration notices. Its registrations
// end with it. The methods run under the host lock; refusals are logged only.
class CAccessObject : public CBindObject {
    DECLARE_DYNAMIC(CAccessObject)
public:
    explicit CAccessObject(RPC_BINDING_HANDLE hBind);
    ~CAccessObject() override;

    enum EAccessType { EAT_NONE = 0, EAT_ATTN = 1, EAT_USER = 2 };
    void RegisterAttn(const char* szAttnComputer, const char* szProtocol, const char* szAddress);
    void RegisterUser(const char* szComputer, const char* szProtocol, const char* szAddress);
    void NotifyAdmin(BOOL fNotify);
    void NotifyCalls(const char* szUserName, BOOL fNotify);
    void NotifyMail(const char* szUserName, BOOL fNotify);
    // Drop one user (upper case) of this object's lists and of the host's
    // map; FALSE when this object does not hold the user.
    BOOL RemoveCallUser(const char* szUserName);
    BOOL RemoveMailUser(const char* szUserName);
    // Ends the registrations of this object and deletes it.
    void Release();

    EAccessType m_eat = EAT_NONE;
    CString m_strComputer;
    CStringArray m_asMailUsers;
    CStringArray m_asCallUsers;

private:
    // Whether this object is of the type; logged when it is not.
    BOOL IsOfType(EAccessType eat);
    // The upper-cased user name of a subscription, "" (logged) for none.
    static CString SubscribedName(const char* szUserName);
};

// The server interfaces of the host.
RPC_IF_HANDLE HostLinkServerIf();
RPC_IF_HANDLE HostRegLinkServerIf();
