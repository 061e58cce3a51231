/*
 * Client side of the host's link, for users, prompts, documents, messages, jobs and attendants.
 * Many calls of CHost come in two forms of the same name: a direct one that passes wire structures
 * to a stub, and a convenient one that takes strings, arrays and property pairs. The convenient
 * forms open a pool of the stub allocator, build the request, call the direct form and copy the
 * answer to the caller's objects before the pool closes. CHostReg is a separate client on its own
 * interface, for registrations and notifications. Both work on the context that belongs to the
 * connected object.
 */
#include "Host.h"

#include "Bin.h"
#include "LinkCall.h"
#include "Password.h"

#include <windows.h>

#include <cstring>

using namespace ntxlink;

namespace {

// The stub allocator's pool of one convenient form, closed however it ends.
class CAllocScope {
public:
    CAllocScope() { RpcSmEnableAllocate(); }
    // Closing the pool releases what was allocated from it, so no pointer into a wire answer may
    // be used after this scope ends.
    ~CAllocScope() { RpcSmDisableAllocate(); }
    // A copy would close the same pool a second time, hence no copying.
    CAllocScope(const CAllocScope&) = delete;
    CAllocScope& operator=(const CAllocScope&) = delete;
};

// Runs the steps of a convenient form inside one pool of the stub allocator:
// the code of the step that failed (logged by it) is the result.
template <class F>
DWORD InPool(F&& steps) {
    // Declared ahead of the steps so that it outlives them: the lists and strings a step receives
    // stay readable by the steps after it. Anything the caller is to keep must be copied out
    // within the steps.
    CAllocScope pool;
    return LinkSteps(steps);
}

// A binary the host answers, copied to the caller's object.
template <class F>
DWORD GetBinVia(IBin* pBin, const char* szCall, F call) {
    // The host's answer lives in the pool, so it is handed to the caller's object as a step of its
    // own, while the pool is still open. If the call fails, that step is not reached and pBin is
    // not touched.
    return InPool([&] {
        tagSBin* pbin = NULL;
        NTX_STEP(call(&pbin), szCall);
        NTX_STEP(BinS2I(pbin, pBin), "BinS2I( pbin, ibin )");
    });
}

// The caller's binary object, sent to the host.
template <class F>
DWORD SetBinVia(IBin* pBin, const char* szCall, F call) {
    // The caller's object is turned into the wire form first. If that fails, the host is not
    // called, so a source that cannot be read does not replace what the host holds.
    return InPool([&] {
        tagSBin bin = {0, NULL};
        NTX_STEP(BinI2S(pBin, &bin), "BinI2S( ibin, & bin )");
        NTX_STEP(call(&bin), szCall);
    });
}

}  // namespace

IMPLEMENT_DYNCREATE(CHost, CRpcClient)

CHost::CHost() {}
CHost::~CHost() {}

NTXLINK_IMPLEMENT_CONNECT(CHost, HostLinkClientIf())

CHost* CHost::ConnectReg() { return Connect(); }

DWORD CHost::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    // Names the stub that opens the context for this interface. Every direct form below passes the
    // object's context as its first argument, so it needs a connected object.
    return MakeContext(stubs::IHostLink_IHostLink, hBind, phContext);
}

// ---------------------------------------------------------------------------
// Direct forms.

DWORD CHost::Ping() { return NTXLINK_CALL(stubs::IHostLink_Ping(GetContext())); }

// The list answered in *ppSystemProps is not released here. As with the other direct forms that
// answer through a pointer to a pointer, its memory is the caller's concern; the convenient forms
// deal with that by calling from inside a pool.
DWORD CHost::GetSystemProps(tagSTagArray* pTags, tagSDataArray** ppSystemProps) {
    return NTXLINK_CALL(stubs::IHostLink_GetSystemProps(GetContext(), pTags, ppSystemProps));
}

DWORD CHost::SetSystemProps(tagSDataArray* pSystemProps) {
    return NTXLINK_CALL(stubs::IHostLink_SetSystemProps(GetContext(), pSystemProps));
}

DWORD CHost::GetSystemPrompts(tagSStringArray** ppaszPromptNames) {
    return NTXLINK_CALL(stubs::IHostLink_GetSystemPrompts(GetContext(), ppaszPromptNames));
}

// NTXLINK_NAME introduces the local that is sent in place of the caller's pointer, so it has to
// come before NTXLINK_CALL. The methods below with name arguments follow the same order, with one
// local for each name.
DWORD CHost::GetSystemPrompt(const char* szPromptName, tagSBin** ppbin) {
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_GetSystemPrompt(GetContext(), prompt, ppbin));
}

DWORD CHost::SetSystemPrompt(const char* szPromptName, tagSBin* pbin) {
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_SetSystemPrompt(GetContext(), prompt, pbin));
}

DWORD CHost::DeleteSystemPrompt(const char* szPromptName) {
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_DeleteSystemPrompt(GetContext(), prompt));
}

DWORD CHost::GetAttns(tagSStringArray** ppaszAddresses) {
    return NTXLINK_CALL(stubs::IHostLink_GetAttns(GetContext(), ppaszAddresses));
}

DWORD CHost::GetAttnLines(const char* szAttnComputer, tagSStringArray** ppaszLineIds) {
    NTXLINK_NAME(attn, szAttnComputer);
    return NTXLINK_CALL(stubs::IHostLink_GetAttnLines(GetContext(), attn, ppaszLineIds));
}

// A line is addressed by the attendant's computer and the line id together; GetAttnLines gives the
// ids for one computer. The tags choose which properties are asked for.
DWORD CHost::GetAttnLineProps(const char* szAttnComputer, const char* szLineId, tagSTagArray* pTags,
                              tagSDataArray** ppAttnLineProps) {
    NTXLINK_NAME(attn, szAttnComputer);
    NTXLINK_NAME(line, szLineId);
    return NTXLINK_CALL(stubs::IHostLink_GetAttnLineProps(GetContext(), attn, line, pTags, ppAttnLineProps));
}

DWORD CHost::SetAttnLineProps(const char* szAttnComputer, const char* szLineId, tagSDataArray* pAttnLineProps) {
    NTXLINK_NAME(attn, szAttnComputer);
    NTXLINK_NAME(line, szLineId);
    return NTXLINK_CALL(stubs::IHostLink_SetAttnLineProps(GetContext(), attn, line, pAttnLineProps));
}

DWORD CHost::AttnUninstall(const char* szAttnComputer) {
    NTXLINK_NAME(attn, szAttnComputer);
    return NTXLINK_CALL(stubs::IHostLink_AttnUninstall(GetContext(), attn));
}

// The filter has the same wire type as a list of properties to set, but here it states conditions.
// GetAllUsers sends one built from no pairs, and GetUsersAtExtension one holding RD_EXTENSION.
DWORD CHost::GetUsers(tagSDataArray* pFilter, tagSStringArray** ppaszUserNames) {
    return NTXLINK_CALL(stubs::IHostLink_GetUsers(GetContext(), pFilter, ppaszUserNames));
}

DWORD CHost::AddUser(const char* szUserName) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_AddUser(GetContext(), user));
}

DWORD CHost::DeleteUser(const char* szUserName) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_DeleteUser(GetContext(), user));
}

DWORD CHost::GetUserProps(const char* szUserName, tagSTagArray* pTags, tagSDataArray** ppUserProps) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_GetUserProps(GetContext(), user, pTags, ppUserProps));
}

DWORD CHost::SetUserProps(const char* szUserName, tagSDataArray* pUserProps) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_SetUserProps(GetContext(), user, pUserProps));
}

DWORD CHost::GetUserPrompts(const char* szUserName, tagSStringArray** ppaszPromptNames) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_GetUserPrompts(GetContext(), user, ppaszPromptNames));
}

// User prompts need both names, the user's and the prompt's, while the system prompts above are
// found by the prompt's name alone.
DWORD CHost::GetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin** ppbin) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_GetUserPrompt(GetContext(), user, prompt, ppbin));
}

DWORD CHost::SetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin* pbin) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_SetUserPrompt(GetContext(), user, prompt, pbin));
}

DWORD CHost::DeleteUserPrompt(const char* szUserName, const char* szPromptName) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(prompt, szPromptName);
    return NTXLINK_CALL(stubs::IHostLink_DeleteUserPrompt(GetContext(), user, prompt));
}

// The host answers the id of the new document. The later calls on that document take this id
// together with the user's name, so the caller has to keep both.
DWORD CHost::CreateUserDoc(const char* szUserName, char** pszDocId) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_CreateUserDoc(GetContext(), user, pszDocId));
}

DWORD CHost::GetUserDocs(const char* szUserName, tagSDataArray* pFilter, tagSStringArray** ppaszDocIds) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_GetUserDocs(GetContext(), user, pFilter, ppaszDocIds));
}

DWORD CHost::GetUserDocProps(const char* szUserName, const char* szDocID, tagSTagArray* pTags,
                             tagSDataArray** ppProps) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(doc, szDocID);
    return NTXLINK_CALL(stubs::IHostLink_GetUserDocProps(GetContext(), user, doc, pTags, ppProps));
}

DWORD CHost::SetUserDocProps(const char* szUserName, const char* szDocID, tagSDataArray* pProps) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(doc, szDocID);
    return NTXLINK_CALL(stubs::IHostLink_SetUserDocProps(GetContext(), user, doc, pProps));
}

DWORD CHost::DeleteUserDoc(const char* szUserName, const char* szDocID) {
    NTXLINK_NAME(user, szUserName);
    NTXLINK_NAME(doc, szDocID);
    return NTXLINK_CALL(stubs::IHostLink_DeleteUserDoc(GetContext(), user, doc));
}

// No user is named at this point. The id answered here is what SubmitMessage, the property calls
// and CreateJob take as szMsg.
DWORD CHost::CreateMessage(char** pszMsg) { return NTXLINK_CALL(stubs::IHostLink_CreateMessage(GetContext(), pszMsg)); }

DWORD CHost::SubmitMessage(const char* szMsg, const char* szUserName) {
    NTXLINK_NAME(msg, szMsg);
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_SubmitMessage(GetContext(), msg, user));
}

DWORD CHost::DeleteMessage(const char* szMsg, const char* szUserName) {
    NTXLINK_NAME(msg, szMsg);
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_DeleteMessage(GetContext(), msg, user));
}

// lStatus is an argument of its own and not part of the filter, so the status is passed on even
// when the filter holds no conditions.
DWORD CHost::GetMessages(const char* szUserName, LONG lStatus, tagSDataArray* pFilter, tagSStringArray** ppaszMsgs) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_GetMessages(GetContext(), user, lStatus, pFilter, ppaszMsgs));
}

DWORD CHost::GetMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppMsgProps) {
    NTXLINK_NAME(msg, szMsg);
    return NTXLINK_CALL(stubs::IHostLink_GetMessageProps(GetContext(), msg, pTags, ppMsgProps));
}

DWORD CHost::SetMessageProps(const char* szMsg, tagSDataArray* pMsgProps) {
    NTXLINK_NAME(msg, szMsg);
    return NTXLINK_CALL(stubs::IHostLink_SetMessageProps(GetContext(), msg, pMsgProps));
}

// The status is asked for by message and user together, whereas GetMessageProps takes the message
// alone. Code that handles several users of one message has to ask once for each.
DWORD CHost::GetMessageStatus(const char* szMsg, const char* szUserName, LONG* plStatus) {
    NTXLINK_NAME(msg, szMsg);
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_GetMessageStatus(GetContext(), msg, user, plStatus));
}

DWORD CHost::SetMessageStatus(const char* szMsg, const char* szUserName, LONG lStatus) {
    NTXLINK_NAME(msg, szMsg);
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_SetMessageStatus(GetContext(), msg, user, lStatus));
}

DWORD CHost::CreateJob(const char* szMsg, char** pszJob) {
    NTXLINK_NAME(msg, szMsg);
    return NTXLINK_CALL(stubs::IHostLink_CreateJob(GetContext(), msg, pszJob));
}

DWORD CHost::SpoolJob(const char* szJob) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_SpoolJob(GetContext(), job));
}

DWORD CHost::DeleteJob(const char* szJob) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_DeleteJob(GetContext(), job));
}

// The cast to LONG only changes the type the stub expects, not the 32 bits: a mask of 0x80000001
// arrives with the same two bits set, though it reads as a negative number.
DWORD CHost::QueryJob(const char* szAttnComputer, DWORD dwMediaTypes, char** pszJob) {
    NTXLINK_NAME(attn, szAttnComputer);
    return NTXLINK_CALL(stubs::IHostLink_QueryJob(GetContext(), attn, static_cast<LONG>(dwMediaTypes), pszJob));
}

DWORD CHost::GetJobProps(const char* szJob, tagSTagArray* pTags, tagSDataArray** ppJobProps) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_GetJobProps(GetContext(), job, pTags, ppJobProps));
}

DWORD CHost::SetJobProps(const char* szJob, tagSDataArray* pJobProps) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_SetJobProps(GetContext(), job, pJobProps));
}

DWORD CHost::GetJobMessage(const char* szJob, char** pszMsg) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_GetJobMessage(GetContext(), job, pszMsg));
}

// The send result goes over as a LONG with the same 32 bits, as the media types do in QueryJob.
DWORD CHost::ReleaseJob(const char* szJob, DWORD dwSendResult) {
    NTXLINK_NAME(job, szJob);
    return NTXLINK_CALL(stubs::IHostLink_ReleaseJob(GetContext(), job, static_cast<LONG>(dwSendResult)));
}

// Goes from a message and a recipient to the job; GetJobMessage goes the other way, from a job to
// its message.
DWORD CHost::FindJob(const char* szMsg, const char* szRecipient, char** pszJob) {
    NTXLINK_NAME(msg, szMsg);
    NTXLINK_NAME(recipient, szRecipient);
    return NTXLINK_CALL(stubs::IHostLink_FindJob(GetContext(), msg, recipient, pszJob));
}

DWORD CHost::GetJobsDelivery(tagSStringArray* paszJobs, tagSBin** ppbin) {
    return NTXLINK_CALL(stubs::IHostLink_GetJobsDelivery(GetContext(), paszJobs, ppbin));
}

DWORD CHost::AttnQuery(const char* szAttnComputer, char** pszProtocol, char** pszAddress) {
    NTXLINK_NAME(attn, szAttnComputer);
    return NTXLINK_CALL(stubs::IHostLink_AttnQuery(GetContext(), attn, pszProtocol, pszAddress));
}

// Three separate strings are answered, each through its own pointer, and none is released here.
// The convenient form copies all three before its pool closes.
DWORD CHost::UserQuery(const char* szUserName, char** pszComputerName, char** pszProtocol, char** pszAddress) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostLink_UserQuery(GetContext(), user, pszComputerName, pszProtocol, pszAddress));
}

// ---------------------------------------------------------------------------
// Convenient forms: build, call, take apart, inside one pool of the stub
// allocator; each failing step logged with its text and ending the method.

template <class F>
DWORD CHost::GetPropsVia(CPropGets pairs, const char* szCall, F call) {
    // The pairs serve twice: their tags form the request, and their targets receive the answer.
    // For {{RD_PASSWORD, &strPassword}} one tag is built, the host answers a list with that
    // property, and the extraction writes its value to strPassword. szCall is only the text logged
    // if the call fails.
    return InPool([&] {
        tagSTagArray* pTags = NULL;
        tagSDataArray* pProps = NULL;
        NTX_STEP(arglistBuildTags(pairs.GetCount(), pairs.GetData(), &pTags),
                 "arglistBuildTags( ulNum, arglist, & pTags )");
        NTX_STEP(call(pTags, &pProps), szCall);
        // Has to run inside the pool, since pProps is part of the answer held there. If an earlier
        // step failed it is not reached, and the variables behind the pairs keep their old values.
        NTX_STEP(arglistExtractProps(pairs.GetCount(), pairs.GetData(), pProps),
                 "arglistExtractProps( ulNum, arglist, pProps )");
    });
}

// The counterpart of GetPropsVia with one step less: the pairs are turned into a wire list, the
// list is sent, and nothing has to be copied back. If the list cannot be built, the host is not
// called.
template <class F>
DWORD CHost::SetPropsVia(CPropSets pairs, const char* szCall, F call) {
    return InPool([&] {
        tagSDataArray* pProps = NULL;
        NTX_STEP(arglistBuildProps(pairs.GetCount(), pairs.GetData(), &pProps),
                 "arglistBuildProps( ulNum, arglist, & pProps )");
        NTX_STEP(call(pProps), szCall);
    });
}

template <class F>
DWORD CHost::ListVia(CStringArray* pOut, const char* szCall, F call) {
    return InPool([&] {
        // A step with code 0 passes and any other code ends the method, so this line turns a plain
        // test into a step. It stands first so that a null target is refused without a call to the
        // host.
        NTX_STEP(pOut ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER), "pNames");
        tagSStringArray* pList = NULL;
        NTX_STEP(call(&pList), szCall);
        // Copies the names into the caller's array while the list still exists; the list goes with
        // the pool when the steps are done.
        NTX_STEP(StringArrayS2C(pList, *pOut), "StringArrayS2C( paszNames, *pNames )");
    });
}

// ListVia with a filter built in front of the call. The two texts, szFilter and szCall, are for
// the log and do not affect what is sent; the conditions come from `filter` alone.
template <class F>
DWORD CHost::FilteredListVia(CStringArray* pOut, CPropSets filter, const char* szFilter, const char* szCall,
                             F call) {
    return InPool([&] {
        NTX_STEP(pOut ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER), "pNames");
        tagSDataArray* pFilter = NULL;
        tagSStringArray* pList = NULL;
        // Built inside the pool like the answer, and built even for zero pairs, so `call` is given
        // whatever BuildFilter makes of an empty set and needs no case of its own.
        NTX_STEP(BuildFilter(&pFilter, filter), szFilter);
        NTX_STEP(call(pFilter, &pList), szCall);
        NTX_STEP(StringArrayS2C(pList, *pOut), "StringArrayS2C( paszNames, *pNames )");
    });
}

template <class F>
DWORD CHost::StringVia(CString* pOut, const char* szCall, F call) {
    return InPool([&] {
        // The target is checked before the call because the calls made through here can change the
        // host: with a null target, CreateMessage would otherwise make a message whose id nobody
        // receives. The target is assigned only after the call has succeeded, and a null string
        // from the host becomes an empty one.
        NTX_STEP(pOut ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER), "pstr");
        char* sz = NULL;
        NTX_STEP(call(&sz), szCall);
        *pOut = sz ? sz : "";
    });
}

// The lambda's argument types pick the direct overload of the same name. With a tag array and a
// data array pointer it cannot come back to this form, so there is no recursion. The other
// convenient forms rely on the same overload choice.
DWORD CHost::GetSystemProps(CPropGets pairs) {
    return GetPropsVia(pairs, "GetSystemProps( pTags, & pSystemProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetSystemProps(t, d); });
}

DWORD CHost::SetSystemProps(CPropSets pairs) {
    return SetPropsVia(pairs, "SetSystemProps( pSystemProps )", [&](tagSDataArray* d) { return SetSystemProps(d); });
}

DWORD CHost::GetSystemPrompts(CStringArray* pNames) {
    return ListVia(pNames, "GetSystemPrompts( & paszPromptNames )",
                   [&](tagSStringArray** s) { return GetSystemPrompts(s); });
}

// GetBinVia adds the pool and the copy to pBin; the direct form called in the lambda supplies the
// binary in wire form.
DWORD CHost::GetSystemPrompt(const char* szPromptName, IBin* pBin) {
    return GetBinVia(pBin, "GetSystemPrompt( szPromptName, & pbin )",
                     [&](tagSBin** p) { return GetSystemPrompt(szPromptName, p); });
}

DWORD CHost::SetSystemPrompt(const char* szPromptName, IBin* pBin) {
    return SetBinVia(pBin, "SetSystemPrompt( szPromptName, & bin )",
                     [&](tagSBin* p) { return SetSystemPrompt(szPromptName, p); });
}

DWORD CHost::GetAttns(CStringArray* pNames) {
    return ListVia(pNames, "GetAttns( & paszAddresses )", [&](tagSStringArray** s) { return GetAttns(s); });
}

DWORD CHost::GetAttnLines(const char* szAttnComputer, CStringArray* pLineIds) {
    return ListVia(pLineIds, "GetAttnLines( szAttnComputer, & paszLineIds )",
                   [&](tagSStringArray** s) { return GetAttnLines(szAttnComputer, s); });
}

DWORD CHost::GetAttnLineProps(const char* szAttnComputer, const char* szLineId, CPropGets pairs) {
    return GetPropsVia(pairs, "GetAttnLineProps( szAttnComputer, szLineId, pTags, & pAttnLineProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetAttnLineProps(szAttnComputer, szLineId, t, d); });
}

DWORD CHost::SetAttnLineProps(const char* szAttnComputer, const char* szLineId, CPropSets pairs) {
    return SetPropsVia(pairs, "SetAttnLineProps( szAttnComputer, szLineId, pAttnLineProps )",
                       [&](tagSDataArray* d) { return SetAttnLineProps(szAttnComputer, szLineId, d); });
}

// Zero pairs make a filter without conditions, so the null pointer beside the count is never read
// as a pair.
DWORD CHost::GetAllUsers(CStringArray* pNames) {
    return FilteredListVia(pNames, CPropSets(0, NULL), "BuildFilter( & pFilter, 0 )",
                           "GetUsers( pFilter, & paszUserNames )",
                           [&](tagSDataArray* f, tagSStringArray** s) { return GetUsers(f, s); });
}

// The single pair is a temporary of this call. That is enough, as the filter is built and sent
// before FilteredListVia returns.
DWORD CHost::GetUsersAtExtension(const char* szExt, CStringArray* pNames) {
    return FilteredListVia(pNames, {{RD_EXTENSION, szExt}}, "BuildFilter( & pFilter, 1, RD_EXTENSION, szExt )",
                           "GetUsers( pFilter, & paszUserNames )",
                           [&](tagSDataArray* f, tagSStringArray** s) { return GetUsers(f, s); });
}

BOOL CHost::IsUser(const char* szUserName, const char* szPassword) {
    // The host keeps the password's salted hash; the typed one is checked
    // against it, and a user without a password matches the empty string.
    CString strPassword;
    // The result must be tested before the password is. After a failed read strPassword would
    // still be empty, which is also how a user without a password looks. Unknown users and broken
    // links therefore both answer FALSE, and a caller cannot tell them from a wrong password.
    if (GetUserProps(szUserName, {{RD_PASSWORD, &strPassword}}) != 0) return FALSE;
    return MailboxVerifyPassword(strPassword, szPassword);
}

DWORD CHost::GetUserProps(const char* szUserName, CPropGets pairs) {
    return GetPropsVia(pairs, "GetUserProps( szUserName, pTags, & pUserProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetUserProps(szUserName, t, d); });
}

DWORD CHost::SetUserProps(const char* szUserName, CPropSets pairs) {
    return SetPropsVia(pairs, "SetUserProps( szUserName, pUserProps )",
                       [&](tagSDataArray* d) { return SetUserProps(szUserName, d); });
}

DWORD CHost::GetUserPrompts(const char* szUserName, CStringArray* pNames) {
    return ListVia(pNames, "GetUserPrompts( szUserName, & paszPromptNames )",
                   [&](tagSStringArray** s) { return GetUserPrompts(szUserName, s); });
}

DWORD CHost::GetUserPrompt(const char* szUserName, const char* szPromptName, IBin* pBin) {
    return GetBinVia(pBin, "GetUserPrompt( szUserName, szPromptName, & pbin )",
                     [&](tagSBin** p) { return GetUserPrompt(szUserName, szPromptName, p); });
}

DWORD CHost::SetUserPrompt(const char* szUserName, const char* szPromptName, IBin* pBin) {
    return SetBinVia(pBin, "SetUserPrompt( szUserName, szPromptName, & bin )",
                     [&](tagSBin* p) { return SetUserPrompt(szUserName, szPromptName, p); });
}

// On success the id is a copy in the caller's string and stays valid after the pool is gone,
// unlike the pointer that the direct form answers.
DWORD CHost::CreateUserDoc(const char* szUserName, CString* pstrDocId) {
    return StringVia(pstrDocId, "CreateUserDoc( szUserName, & szDocId )",
                     [&](char** p) { return CreateUserDoc(szUserName, p); });
}

DWORD CHost::GetAllUserDocs(const char* szUserName, CStringArray* pDocIds) {
    return FilteredListVia(pDocIds, CPropSets(0, NULL), "BuildFilter( & pFilter, 0 )",
                           "GetUserDocs( szUserName, pFilter, & paszDocIds )",
                           [&](tagSDataArray* f, tagSStringArray** s) { return GetUserDocs(szUserName, f, s); });
}

// Looks a document up by its code through a filter with one condition, then takes the first id of
// the answer. If the host lists two ids for the code, the second is ignored. It is written out
// because neither ListVia nor StringVia turns a list into one string.
DWORD CHost::GetUserDocByCode(const char* szUserName, LONG lCode, CString* pstrDocId) {
    return InPool([&] {
        NTX_STEP(pstrDocId ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER), "pstrDocId");
        tagSDataArray* pFilter = NULL;
        tagSStringArray* paszDocIds = NULL;
        NTX_STEP(BuildFilter(&pFilter, {{RD_DOC_CODE, lCode}}), "BuildFilter( & pFilter, 1, RD_DOC_CODE, lCode )");
        NTX_STEP(GetUserDocs(szUserName, pFilter, &paszDocIds), "GetUserDocs( szUserName, pFilter, & paszDocIds )");
        // An absent or empty list becomes the failure E_FAIL here, so a code without a document is
        // reported as an error and not as an empty id. The test also has to precede the use of
        // asz[0] below.
        NTX_STEP(paszDocIds && paszDocIds->cElements > 0 ? 0 : static_cast<DWORD>(E_FAIL), "paszDocIds->cElements");
        *pstrDocId = paszDocIds->asz[0] ? paszDocIds->asz[0] : "";
    });
}

DWORD CHost::GetUserDocProps(const char* szUserName, const char* szDocID, CPropGets pairs) {
    return GetPropsVia(pairs, "GetUserDocProps( szUserName, szDocID, pTags, & pProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetUserDocProps(szUserName, szDocID, t, d); });
}

DWORD CHost::SetUserDocProps(const char* szUserName, const char* szDocID, CPropSets pairs) {
    return SetPropsVia(pairs, "SetUserDocProps( szUserName, szDocID, pProps )",
                       [&](tagSDataArray* d) { return SetUserDocProps(szUserName, szDocID, d); });
}

DWORD CHost::CreateMessage(CString* pstrMsg) {
    return StringVia(pstrMsg, "CreateMessage( & szMsg )", [&](char** p) { return CreateMessage(p); });
}

DWORD CHost::GetMessageProps(const char* szMsg, CPropGets pairs) {
    return GetPropsVia(pairs, "GetMessageProps( szMsg, pTags, & pMsgProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetMessageProps(szMsg, t, d); });
}

DWORD CHost::SetMessageProps(const char* szMsg, CPropSets pairs) {
    return SetPropsVia(pairs, "SetMessageProps( szMsg, pMsgProps )",
                       [&](tagSDataArray* d) { return SetMessageProps(szMsg, d); });
}

// A media mode of 0 stands for no condition on the media type. The count is then 0 and `media` is
// not used; with a mode of 2 the count is 1 and the filter holds RD_MEDIA_TYPE = 2.
DWORD CHost::GetUserMsgs(const char* szUserName, LONG lStatus, LONG lMediaMode, CStringArray* pMsgs) {
    // A named local, because its address is passed on and has to stay valid until the filter has
    // been built.
    CPropSet media(RD_MEDIA_TYPE, lMediaMode);
    return FilteredListVia(pMsgs, CPropSets(lMediaMode ? 1 : 0, &media),
                           "BuildFilter( & pFilter, 1, RD_MEDIA_TYPE, lMediaMode )",
                           "GetMessages( szUserName, lStatus, pFilter, & paszMsgs )",
                           [&](tagSDataArray* f, tagSStringArray** s) { return GetMessages(szUserName, lStatus, f, s); });
}

// Counts by fetching: the host sends the complete list of matching messages and only its length is
// kept, so this costs about as much on the link as GetUserMsgs. The media mode is treated as it is
// there.
DWORD CHost::GetUserMsgsNb(const char* szUserName, LONG lStatus, LONG lMediaMode, LONG& lCount) {
    return InPool([&] {
        CPropSet media(RD_MEDIA_TYPE, lMediaMode);
        tagSDataArray* pFilter = NULL;
        tagSStringArray* paszMsgs = NULL;
        NTX_STEP(BuildFilter(&pFilter, CPropSets(lMediaMode ? 1 : 0, &media)),
                 "BuildFilter( & pFilter, 1, RD_MEDIA_TYPE, lMediaMode )");
        NTX_STEP(GetMessages(szUserName, lStatus, pFilter, &paszMsgs),
                 "GetMessages( szUserName, lStatus, pFilter, & paszMsgs )");
        // Reached only when the call succeeded, so after an error lCount still has the value the
        // caller gave it. A null list counts as 0.
        lCount = paszMsgs ? static_cast<LONG>(paszMsgs->cElements) : 0;
    });
}

DWORD CHost::CreateJob(const char* szMsg, CString* pstrJob) {
    return StringVia(pstrJob, "CreateJob( szMsg, & szJob )", [&](char** p) { return CreateJob(szMsg, p); });
}

// The result is the job's id as a copy. If the host succeeds without giving a string, StringVia
// makes it empty, so callers should look at the text as well as the code.
DWORD CHost::QueryJob(const char* szAttnComputer, DWORD dwMediaTypes, CString* pstrJob) {
    return StringVia(pstrJob, "QueryJob( szAttnComputer, dwMediaTypes, & szJob )",
                     [&](char** p) { return QueryJob(szAttnComputer, dwMediaTypes, p); });
}

DWORD CHost::GetJobProps(const char* szJob, CPropGets pairs) {
    return GetPropsVia(pairs, "GetJobProps( szJob, pTags, & pJobProps )",
                       [&](tagSTagArray* t, tagSDataArray** d) { return GetJobProps(szJob, t, d); });
}

DWORD CHost::SetJobProps(const char* szJob, CPropSets pairs) {
    return SetPropsVia(pairs, "SetJobProps( szJob, pJobProps )", [&](tagSDataArray* d) { return SetJobProps(szJob, d); });
}

DWORD CHost::GetJobMessage(const char* szJob, CString* pstrMsg) {
    return StringVia(pstrMsg, "GetJobMessage( szJob, & szMsg )", [&](char** p) { return GetJobMessage(szJob, p); });
}

// Sends a list and receives a binary, which fits none of the helpers above, so the method has its
// own pool and handlers. The job names are converted to the wire form, sent in the caller's order,
// and the answered bytes are copied to pDelivered.
DWORD CHost::GetJobsDelivery(CStringArray* pJobs, CByteArray* pDelivered) {
    DWORD dwResult = 0;
    // Stands outside the try block, so the pool is still open while a handler runs and closes only
    // when the method returns.
    CAllocScope pool;
    try {
        NTX_STEP(pJobs && pDelivered ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER), "pJobs && pDelivered");
        tagSStringArray* paszJobs = NULL;
        tagSBin* pbin = NULL;
        NTX_STEP(StringArrayC2S(*pJobs, &paszJobs), "StringArrayC2S( *pJobs, & paszJobs )");
        NTX_STEP(GetJobsDelivery(paszJobs, &pbin), "GetJobsDelivery( paszJobs, & pbin )");
        // Both the descriptor and its length are tested, since a null descriptor must not be read
        // and zero bytes need no copy.
        if (pbin && pbin->cb > 0) {
            // The array must have its full size before the copy, because memcpy writes straight
            // into its storage. Growing it can throw, which the handlers below turn into a code.
            pDelivered->SetSize(pbin->cb);
            std::memcpy(pDelivered->GetData(), pbin->lpb, pbin->cb);
        }
    } catch (DWORD dw) {
        // A failed step arrives here as its DWORD code and is returned unchanged,
        // ERROR_INVALID_PARAMETER for a null argument included.
        dwResult = dw;
    } catch (CException* e) {
        // These exceptions are thrown by pointer, so the handler owns the object and has to delete
        // it, or it would leak.
        e->Delete();
        dwResult = static_cast<DWORD>(E_OUTOFMEMORY);
    } catch (...) {
        // Any other C++ exception gets the same code, so callers have only the DWORD result to
        // look at.
        dwResult = static_cast<DWORD>(E_OUTOFMEMORY);
    }
    return dwResult;
}

DWORD CHost::FindJob(const char* szMsg, const char* szRecipient, CString* pstrJob) {
    // Null names are replaced by empty text because %s must not be given a null pointer. The call
    // below still receives the original pointers.
    DebugTrace("CHost::FindJob( '%s', '%s')", szMsg ? szMsg : "", szRecipient ? szRecipient : "");
    return StringVia(pstrJob, "FindJob( szMsg, szRecipient, & szJob )",
                     [&](char** p) { return FindJob(szMsg, szRecipient, p); });
}

// Written out because StringVia carries a single string. Both targets are required, and both are
// checked before the host is asked.
DWORD CHost::AttnQuery(const char* szAttnComputer, CString* pstrProtocol, CString* pstrAddress) {
    return InPool([&] {
        NTX_STEP(pstrProtocol && pstrAddress ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER),
                 "pstrProtocol && pstrAddress");
        char* szProtocol = NULL;
        char* szAddress = NULL;
        // The two strings are assigned only after this step has passed, so a failed query leaves
        // both targets as they were.
        NTX_STEP(AttnQuery(szAttnComputer, &szProtocol, &szAddress),
                 "AttnQuery( szAttnComputer, & szProtocol, & szAddress )");
        *pstrProtocol = szProtocol ? szProtocol : "";
        *pstrAddress = szAddress ? szAddress : "";
    });
}

// Works as AttnQuery does, with the computer's name as a third answer. A caller who wants only one
// of the three still has to supply all the targets.
DWORD CHost::UserQuery(const char* szUserName, CString* pstrComputer, CString* pstrProtocol, CString* pstrAddress) {
    return InPool([&] {
        NTX_STEP(pstrComputer && pstrProtocol && pstrAddress ? 0 : static_cast<DWORD>(ERROR_INVALID_PARAMETER),
                 "pstrComputer && pstrProtocol && pstrAddress");
        char* szComputer = NULL;
        char* szProtocol = NULL;
        char* szAddress = NULL;
        NTX_STEP(UserQuery(szUserName, &szComputer, &szProtocol, &szAddress),
                 "UserQuery( szUserName, & szComputer, & szProtocol, & szAddress )");
        *pstrComputer = szComputer ? szComputer : "";
        *pstrProtocol = szProtocol ? szProtocol : "";
        *pstrAddress = szAddress ? szAddress : "";
    });
}

// ---------------------------------------------------------------------------
// CHostReg.

IMPLEMENT_DYNCREATE(CHostReg, CRpcClient)

CHostReg::CHostReg() {}
CHostReg::~CHostReg() {}

// Connects to the registration interface and not to the one CHost uses, so a program that needs
// both keeps two client objects.
NTXLINK_IMPLEMENT_CONNECT(CHostReg, HostRegLinkClientIf())

DWORD CHostReg::ConstructContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    return MakeContext(stubs::IHostRegLink_IHostRegLink, hBind, phContext);
}

// Passes on a computer name with a protocol and an address, the latter two being what
// CHost::AttnQuery asks for by computer name. The three are plain strings in a fixed order, so the
// compiler will not notice if two are swapped.
DWORD CHostReg::RegisterAttn(const char* szAttnComputer, const char* szProtocol, const char* szAddress) {
    DebugTrace("CHostReg::RegisterAttn( szAttnComputer = %s )", szAttnComputer ? szAttnComputer : "");
    NTXLINK_NAME(attn, szAttnComputer);
    NTXLINK_NAME(protocol, szProtocol);
    NTXLINK_NAME(address, szAddress);
    return NTXLINK_CALL(stubs::IHostRegLink_RegisterAttn(GetContext(), attn, protocol, address));
}

// The first argument is a computer and not a user; no user name is sent with this call.
DWORD CHostReg::RegisterUser(const char* szComputer, const char* szProtocol, const char* szAddress) {
    DebugTrace("CHostReg::RegisterUser( szComputer = %s )", szComputer ? szComputer : "");
    NTXLINK_NAME(computer, szComputer);
    NTXLINK_NAME(protocol, szProtocol);
    NTXLINK_NAME(address, szAddress);
    return NTXLINK_CALL(stubs::IHostRegLink_RegisterUser(GetContext(), computer, protocol, address));
}

// One method serves for both directions, with fNotify telling the host which is meant. The request
// concerns no particular user, unlike the two below.
DWORD CHostReg::NotifyAdmin(BOOL fNotify) { return NTXLINK_CALL(stubs::IHostRegLink_NotifyAdmin(GetContext(), fNotify)); }

// Applies to the calls of the one user named, so a client interested in several users calls it
// once for each.
DWORD CHostReg::NotifyCalls(const char* szUserName, BOOL fNotify) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostRegLink_NotifyCalls(GetContext(), user, fNotify));
}

// Separate from NotifyCalls: each of the two has its own procedure on the host, so asking for one
// does not send a request for the other.
DWORD CHostReg::NotifyMail(const char* szUserName, BOOL fNotify) {
    NTXLINK_NAME(user, szUserName);
    return NTXLINK_CALL(stubs::IHostRegLink_NotifyMail(GetContext(), user, fNotify));
}
