// CHost, the client of the host's interface IHostLink, and CHostReg, the
// client of its registration interface IHostRegLink.
//
// CHost has a direct form of every procedure (wire types in and out) and, for
// the procedures that carry lists, blobs or returned strings, a convenient
// form on property pairs, CString, CStringArray, CByteArray and IBin. Every
// method returns 0 or the first failing code and logs each failure.
#pragma once

#include "RpcClient.h"

// Gives callers typed access to the host over two RPC interfaces. An object comes from a static
// Connect and is given up with Release, as the protected destructors rule out delete and stack
// objects. Each direct method has a row of the same name in LinkIfaces.h, which fixes its number
// and wire types. The convenient overloads translate between those wire types and the program's
// own, with private templates for the shapes that recur. ConstructContext obtains the context
// handle that the later calls send.
class NTXLINK_API CHost : public CRpcClient {
    DECLARE_DYNCREATE(CHost)
public:
    CHost();
    static CHost* Connect();
    static CHost* ConnectReg();

    // Direct forms.
    DWORD Ping();
    DWORD GetSystemProps(tagSTagArray* pTags, tagSDataArray** ppSystemProps);
    DWORD SetSystemProps(tagSDataArray* pSystemProps);
    DWORD GetSystemPrompts(tagSStringArray** ppaszPromptNames);
    DWORD GetSystemPrompt(const char* szPromptName, tagSBin** ppbin);
    DWORD SetSystemPrompt(const char* szPromptName, tagSBin* pbin);
    DWORD DeleteSystemPrompt(const char* szPromptName);
    DWORD GetAttns(tagSStringArray** ppaszAddresses);
    DWORD GetAttnLines(const char* szAttnComputer, tagSStringArray** ppaszLineIds);
    DWORD GetAttnLineProps(const char* szAttnComputer, const char* szLineId, tagSTagArray* pTags,
                           tagSDataArray** ppAttnLineProps);
    DWORD SetAttnLineProps(const char* szAttnComputer, const char* szLineId, tagSDataArray* pAttnLineProps);
    DWORD AttnUninstall(const char* szAttnComputer);
    DWORD GetUsers(tagSDataArray* pFilter, tagSStringArray** ppaszUserNames);
    DWORD AddUser(const char* szUserName);
    DWORD DeleteUser(const char* szUserName);
    DWORD GetUserProps(const char* szUserName, tagSTagArray* pTags, tagSDataArray** ppUserProps);
    DWORD SetUserProps(const char* szUserName, tagSDataArray* pUserProps);
    DWORD GetUserPrompts(const char* szUserName, tagSStringArray** ppaszPromptNames);
    DWORD GetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin** ppbin);
    DWORD SetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin* pbin);
    DWORD DeleteUserPrompt(const char* szUserName, const char* szPromptName);
    DWORD CreateUserDoc(const char* szUserName, char** pszDocId);
    DWORD GetUserDocs(const char* szUserName, tagSDataArray* pFilter, tagSStringArray** ppaszDocIds);
    DWORD GetUserDocProps(const char* szUserName, const char* szDocID, tagSTagArray* pTags, tagSDataArray** ppProps);
    DWORD SetUserDocProps(const char* szUserName, const char* szDocID, tagSDataArray* pProps);
    DWORD DeleteUserDoc(const char* szUserName, const char* szDocID);
    DWORD CreateMessage(char** pszMsg);
    DWORD SubmitMessage(const char* szMsg, const char* szUserName);
    DWORD DeleteMessage(const char* szMsg, const char* szUserName);
    DWORD GetMessages(const char* szUserName, LONG lStatus, tagSDataArray* pFilter, tagSStringArray** ppaszMsgs);
    DWORD GetMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppMsgProps);
    DWORD SetMessageProps(const char* szMsg, tagSDataArray* pMsgProps);
    DWORD GetMessageStatus(const char* szMsg, const char* szUserName, LONG* plStatus);
    DWORD SetMessageStatus(const char* szMsg, const char* szUserName, LONG lStatus);
    DWORD CreateJob(const char* szMsg, char** pszJob);
    DWORD SpoolJob(const char* szJob);
    DWORD DeleteJob(const char* szJob);
    // The row of this procedure declares the media types as a LONG, so the DWORD crosses as a
    // signed value of the same 32 bits: 0x80000000 travels as -2147483648 and is 0x80000000 again
    // when cast back. The dwSendResult of ReleaseJob goes the same way.
    DWORD QueryJob(const char* szAttnComputer, DWORD dwMediaTypes, char** pszJob);
    DWORD GetJobProps(const char* szJob, tagSTagArray* pTags, tagSDataArray** ppJobProps);
    DWORD SetJobProps(const char* szJob, tagSDataArray* pJobProps);
    DWORD GetJobMessage(const char* szJob, char** pszMsg);
    DWORD ReleaseJob(const char* szJob, DWORD dwSendResult);
    DWORD FindJob(const char* szMsg, const char* szRecipient, char** pszJob);
    DWORD GetJobsDelivery(tagSStringArray* paszJobs, tagSBin** ppbin);
    DWORD AttnQuery(const char* szAttnComputer, char** pszProtocol, char** pszAddress);
    DWORD UserQuery(const char* szUserName, char** pszComputerName, char** pszProtocol, char** pszAddress);

    // Convenient forms. A Get leaves a variable whose value the host does not
    // return as it was: store the default first.
    DWORD GetSystemProps(CPropGets pairs);
    DWORD SetSystemProps(CPropSets pairs);
    DWORD GetSystemPrompts(CStringArray* pNames);
    DWORD GetSystemPrompt(const char* szPromptName, IBin* pBin);
    DWORD SetSystemPrompt(const char* szPromptName, IBin* pBin);
    DWORD GetAttns(CStringArray* pNames);
    DWORD GetAttnLines(const char* szAttnComputer, CStringArray* pLineIds);
    DWORD GetAttnLineProps(const char* szAttnComputer, const char* szLineId, CPropGets pairs);
    DWORD SetAttnLineProps(const char* szAttnComputer, const char* szLineId, CPropSets pairs);
    DWORD GetAllUsers(CStringArray* pNames);
    DWORD GetUsersAtExtension(const char* szExt, CStringArray* pNames);
    // Unlike the DWORD methods, 0 here means no and not success, so the usual test for failure
    // would read the answer the wrong way round. IHOSTLINK_PROCS has no row of this name: the
    // answer has to be worked out from other procedures.
    BOOL IsUser(const char* szUserName, const char* szPassword);
    DWORD GetUserProps(const char* szUserName, CPropGets pairs);
    DWORD SetUserProps(const char* szUserName, CPropSets pairs);
    DWORD GetUserPrompts(const char* szUserName, CStringArray* pNames);
    DWORD GetUserPrompt(const char* szUserName, const char* szPromptName, IBin* pBin);
    DWORD SetUserPrompt(const char* szUserName, const char* szPromptName, IBin* pBin);
    DWORD CreateUserDoc(const char* szUserName, CString* pstrDocId);
    DWORD GetAllUserDocs(const char* szUserName, CStringArray* pDocIds);
    DWORD GetUserDocByCode(const char* szUserName, LONG lCode, CString* pstrDocId);
    DWORD GetUserDocProps(const char* szUserName, const char* szDocID, CPropGets pairs);
    DWORD SetUserDocProps(const char* szUserName, const char* szDocID, CPropSets pairs);
    DWORD CreateMessage(CString* pstrMsg);
    DWORD GetMessageProps(const char* szMsg, CPropGets pairs);
    DWORD SetMessageProps(const char* szMsg, CPropSets pairs);
    DWORD GetUserMsgs(const char* szUserName, LONG lStatus, LONG lMediaMode, CStringArray* pMsgs);
    DWORD GetUserMsgsNb(const char* szUserName, LONG lStatus, LONG lMediaMode, LONG& lCount);
    DWORD CreateJob(const char* szMsg, CString* pstrJob);
    DWORD QueryJob(const char* szAttnComputer, DWORD dwMediaTypes, CString* pstrJob);
    DWORD GetJobProps(const char* szJob, CPropGets pairs);
    DWORD SetJobProps(const char* szJob, CPropSets pairs);
    DWORD GetJobMessage(const char* szJob, CString* pstrMsg);
    DWORD GetJobsDelivery(CStringArray* pJobs, CByteArray* pDelivered);
    DWORD FindJob(const char* szMsg, const char* szRecipient, CString* pstrJob);
    DWORD AttnQuery(const char* szAttnComputer, CString* pstrProtocol, CString* pstrAddress);
    DWORD UserQuery(const char* szUserName, CString* pstrComputer, CString* pstrProtocol, CString* pstrAddress);

protected:
    ~CHost() override;

private:
    // Row 0 of IHOSTLINK_PROCS takes the binding, while rows 1 to 48 send the context handle it
    // gave back, so none of them can be called before this has succeeded. Although private here,
    // it can still be reached through the virtual function of CRpcClient.
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;

    // The templates are only declared here, so their bodies must be visible in the source file
    // that uses them. The callable supplies what differs between calls: GetSystemProps has no
    // leading name, GetUserProps one and GetUserDocProps two, yet each sends a tag array and
    // receives a tagSDataArray.
    template <class F>
    DWORD GetPropsVia(CPropGets pairs, const char* szCall, F call);
    template <class F>
    DWORD SetPropsVia(CPropSets pairs, const char* szCall, F call);
    template <class F>
    DWORD ListVia(CStringArray* pOut, const char* szCall, F call);
    // Fits the procedures that send a tagSDataArray and receive a string list: GetUsers,
    // GetUserDocs and GetMessages. A list such as GetAttns has no filter in its row and fits
    // ListVia instead.
    template <class F>
    DWORD FilteredListVia(CStringArray* pOut, CPropSets filter, const char* szFilter, const char* szCall, F call);
    // Has room for one returned string, as in CreateJob or FindJob. AttnQuery returns two and
    // UserQuery three, so they do not fit this signature.
    template <class F>
    DWORD StringVia(CString* pOut, const char* szCall, F call);
};

// Talks to IHostRegLink, which has its own uuid, version and context handle. A handle from this
// interface is no use to the procedures of CHost, though both are void* to the compiler.
class NTXLINK_API CHostReg : public CRpcClient {
    DECLARE_DYNCREATE(CHostReg)
public:
    CHostReg();
    static CHostReg* Connect();

    DWORD RegisterAttn(const char* szAttnComputer, const char* szProtocol, const char* szAddress);
    // The first argument is a computer, not a user name. CHost::UserQuery starts from a user name
    // and returns a computer, a protocol and an address.
    DWORD RegisterUser(const char* szComputer, const char* szProtocol, const char* szAddress);
    DWORD NotifyAdmin(BOOL fNotify);
    DWORD NotifyCalls(const char* szUserName, BOOL fNotify);
    DWORD NotifyMail(const char* szUserName, BOOL fNotify);

protected:
    ~CHostReg() override;

private:
    DWORD ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) override;
};
