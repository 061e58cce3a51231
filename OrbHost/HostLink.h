// The contexts of the host's links and the server side of its interfaces.
#pragma once

#include <afx.h>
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

// The context of one IHostRegLink client. Its registrations (attendants,
// phone programs, administrators) come with the notices.
class CAccessObject : public CBindObject {
    DECLARE_DYNAMIC(CAccessObject)
public:
    explicit CAccessObject(RPC_BINDING_HANDLE hBind);
    ~CAccessObject() override;

    enum EAccessType { EAT_NONE = 0, EAT_ATTN = 1, EAT_USER = 2 };
    void RegisterAttn(const char* szAttnComputer, const char* szProtocol, const char* szAddress);
    // Ends the registrations of this object and deletes it.
    void Release();

    EAccessType m_eat = EAT_NONE;
    CString m_strComputer;
};

// The server interfaces of the host.
RPC_IF_HANDLE HostLinkServerIf();
RPC_IF_HANDLE HostRegLinkServerIf();
