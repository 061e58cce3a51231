// The host's link contexts and the manager routines of IHostLink and
// IHostRegLink: each checks its context, takes the host lock, records the
// link being served and calls the operation of the same name.
#include "HostLink.h"
#include "HostStep.h"
#include "OrbHostApp.h"

#include <LinkIfaces.h>

#include <cstring>
#include <map>
#include <string>

// Serves two RPC interfaces whose context handles are heap objects: a CHostLink for calls on the
// host, and a CAccessObject for a program that registers as an attendant or as a user's computer.
// HostServe and RegServe check the handle's class, then run one operation under m_csHost, which
// guards the host's maps and the objects' lists. Registrations and subscriptions put a
// CAccessObject into maps under upper-case names, and AttnQuery and UserQuery look there to tell a
// caller which address to use. A program must register before it subscribes, and its rundown
// removes the entries it still holds.
NTXLINK_DECLARE_MANAGERS(IHOSTLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IHOSTREGLINK_PROCS)

IMPLEMENT_DYNAMIC(CBindObject, CObject)
IMPLEMENT_DYNAMIC(CHostLink, CBindObject)
IMPLEMENT_DYNAMIC(CAccessObject, CBindObject)

namespace {
// Protocol and network address of a binding; both empty when it can't be read.
void ParseBinding(RPC_BINDING_HANDLE hBind, CString& strProtocol, CString& strAddr) {
    // The RPC runtime allocates all three strings, so they are freed here once the CStrings have
    // copied them. If the first call fails there is nothing to free. Neither failure touches the
    // output strings: they come back empty only when the caller passed them in empty.
    RPC_CSTR szStringBinding = NULL;
    RPC_STATUS rs = RpcBindingToStringBinding(hBind, &szStringBinding);
    if (rs) {
        ReportError(__FILE_NAME__, __LINE__, "RpcBindingToStringBinding( hBind, & pszStringBinding )", (DWORD)rs);
        return;
    }
    RPC_CSTR szProtSeq = NULL, szNetworkAddr = NULL;
    rs = RpcStringBindingParse(szStringBinding, NULL, &szProtSeq, &szNetworkAddr, NULL, NULL);
    if (rs) {
        ReportError(__FILE_NAME__, __LINE__,
                    "RpcStringBindingParse( pszStringBinding, NULL, & pszProtSeq, & pszNetworkAddr, NULL, NULL )",
                    (DWORD)rs);
    } else {
        strProtocol = szProtSeq ? reinterpret_cast<const char*>(szProtSeq) : "";
        strAddr = szNetworkAddr ? reinterpret_cast<const char*>(szNetworkAddr) : "";
    }
    if (szProtSeq) RpcStringFree(&szProtSeq);
    if (szNetworkAddr) RpcStringFree(&szNetworkAddr);
    RpcStringFree(&szStringBinding);
}
}  // namespace

// Reads two addresses from one binding. The binding itself gives the protocol and the address the
// call came in at; the server binding derived from it gives the calling machine's address. With a
// null binding, or when the conversion fails, m_strClientAddr stays empty.
CBindObject::CBindObject(RPC_BINDING_HANDLE hBind) {
    if (hBind) ParseBinding(hBind, m_strProtocol, m_strServerAddr);
    RPC_BINDING_HANDLE hClient = NULL;
    if (hBind && RpcBindingServerFromClient(hBind, &hClient) == 0 && hClient) {
        CString strProtocol;
        ParseBinding(hClient, strProtocol, m_strClientAddr);
        // Only one protocol is stored for both addresses, so a client address read under a
        // different protocol is dropped rather than paired with the wrong one.
        if (strProtocol != m_strProtocol) {
            DebugTrace("CBindObject::CBindObject() \t ERROR - protocols are different %s vs %s",
                       (const char*)strProtocol, (const char*)m_strProtocol);
            m_strClientAddr.Empty();
        }
        // RpcBindingServerFromClient hands out a new handle that must be freed here, while hBind
        // remains the caller's.
        RpcBindingFree(&hClient);
    }
    DebugTrace("CBindObject::CBindObject() \t m_strProtocol = %s,  m_strServerAddr = %s, m_strClientAddr = %s",
               (const char*)m_strProtocol, (const char*)m_strServerAddr, (const char*)m_strClientAddr);
}

CBindObject::~CBindObject() {}

CHostLink::CHostLink(RPC_BINDING_HANDLE hBind) : CBindObject(hBind) { DebugTrace("CHostLink::CHostLink()"); }

CHostLink::~CHostLink() { DebugTrace("CHostLink::~CHostLink()"); }

CAccessObject::CAccessObject(RPC_BINDING_HANDLE hBind) : CBindObject(hBind) {
    DebugTrace("CAccessObject::CAccessObject()");
}

CAccessObject::~CAccessObject() {}

namespace {
const char* FlagText(BOOL f) { return f ? "TRUE" : "FALSE"; }

// Removes `key` from the map when it names `pao`: a newer holder of the name
// keeps its entry.
void EraseIfHeld(std::map<std::string, CAccessObject*>& map, const char* szKey, CAccessObject* pao) {
    auto it = map.find(szKey);
    if (it != map.end() && it->second == pao) map.erase(it);
}

// Matches case exactly. The lists hold names as SubscribedName made them, so sz must be in upper
// case too: "anna" does not find "ANNA".
INT_PTR IndexOf(const CStringArray& a, const char* sz) {
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        if (a[i] == sz) return i;
    return -1;
}

// Drops a user of an access object's list and of the host's map for that
// list; FALSE when the list does not hold the user.
BOOL DropUser(CStringArray& a, std::map<std::string, CAccessObject*>& map, const char* szUserName,
              CAccessObject* pao) {
    INT_PTR i = IndexOf(a, szUserName);
    if (i < 0) return FALSE;
    // The entry is copied before it is removed because the map key is needed afterwards, and
    // szUserName itself may point into the entry that goes.
    CString strUser = a[i];
    a.RemoveAt(i);
    EraseIfHeld(map, strUser, pao);
    return TRUE;
}
}  // namespace

// Guards each state change of the object: registering needs EAT_NONE, subscribing needs EAT_USER.
// A mismatch is logged and the caller gives up without changing anything. The logged text knows
// only these two cases, so a check for another type needs its own text.
BOOL CAccessObject::IsOfType(EAccessType eat) {
    if (m_eat == eat) return TRUE;
    ReportError(__FILE_NAME__, __LINE__, eat == EAT_NONE ? "EAT_NONE == m_eat" : "EAT_USER == m_eat",
                ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Turns a fresh access object into the attendant of a computer. A second registration on the same
// object is refused, since m_eat is no longer EAT_NONE. A different object already holding the
// computer name is displaced, so there is one attendant for each name.
void CAccessObject::RegisterAttn(const char* szAttnComputer, const char* szProtocol, const char* szAddress) {
    DebugTrace("CAccessObject::RegisterAttn( szComputer = %s )", HOST_SZ(szAttnComputer));
    COrbHostApp* pApp = GetHostApp();
    if (!pApp || !IsOfType(EAT_NONE)) return;
    m_eat = EAT_ATTN;
    m_strComputer = szAttnComputer ? szAttnComputer : "";
    // The reported address replaces the one read from the binding only when protocol and address
    // are both given. A lone half would leave a pair that doesn't belong together.
    if (szProtocol && *szProtocol && szAddress && *szAddress) {
        m_strProtocol = szProtocol;
        m_strClientAddr = szAddress;
    }
    // The upper-case name is the map key, and FindAttnAccess folds its argument the same way, so
    // "pc1" registered here is found as "PC1" or "Pc1".
    m_strComputer.MakeUpper();
    std::string key = (const char*)m_strComputer;
    auto it = pApp->m_mapAttns.find(key);
    if (it != pApp->m_mapAttns.end() && it->second != this) {
        DebugTrace("CAccessObject::RegisterAttn( szComputer = %s ) \t unregister old copy, Rundown will follow",
                   (const char*)m_strComputer);
        // Its jobs are freed here, once: its own release later finds nothing.
        pApp->m_JobQueue.OnRundown(it->second);
        // The old object lives on until its own rundown. With EAT_NONE its Release takes the plain
        // branch, so it neither frees jobs a second time nor reports the computer as changed while
        // the new attendant is serving it.
        it->second->m_eat = EAT_NONE;
    }
    pApp->m_mapAttns[key] = this;
    pApp->AdviseAdmin(EAE_Attn, m_strComputer);
}

// Only marks the object as a user's computer and stores its name and address. It enters no map, so
// the object can't be found by others until NotifyAdmin, NotifyCalls or NotifyMail records it.
void CAccessObject::RegisterUser(const char* szComputer, const char* szProtocol, const char* szAddress) {
    if (szProtocol && *szProtocol)
        DebugTrace("CAccessObject::RegisterUser( szComputer = %s, szUserProtocol = %s, szUserAddress = %s)",
                   HOST_SZ(szComputer), szProtocol, HOST_SZ(szAddress));
    else
        DebugTrace("CAccessObject::RegisterUser( szComputer = %s )", HOST_SZ(szComputer));
    if (!IsOfType(EAT_NONE)) return;
    m_eat = EAT_USER;
    m_strComputer = szComputer ? szComputer : "";
    if (szProtocol && *szProtocol && szAddress && *szAddress) {
        m_strProtocol = szProtocol;
        m_strClientAddr = szAddress;
    }
    m_strComputer.MakeUpper();
}

// Gives the form of a user name used both in the lists and as the map key. A null or empty name is
// logged and comes back empty, so callers must test for that before they use the result.
CString CAccessObject::SubscribedName(const char* szUserName) {
    CString str = szUserName ? szUserName : "";
    if (str.IsEmpty()) ReportError(__FILE_NAME__, __LINE__, "*szUserName", ERROR_INVALID_PARAMETER);
    str.MakeUpper();
    return str;
}

// Switches admin notices for this computer on or off by entering the object in m_mapAdmins or
// taking it out. Repeating either call changes nothing more.
void CAccessObject::NotifyAdmin(BOOL fNotify) {
    DebugTrace("CAccessObject::NotifyAdmin( fNotify = %s )", FlagText(fNotify));
    COrbHostApp* pApp = GetHostApp();
    if (!pApp || !IsOfType(EAT_USER)) return;
    // The key is the computer, so a second link from PC1 takes over the entry of the first. When
    // the first one later switches off or is released, EraseIfHeld sees another object under PC1
    // and leaves the entry in place.
    if (fNotify)
        pApp->m_mapAdmins[(const char*)m_strComputer] = this;
    else
        EraseIfHeld(pApp->m_mapAdmins, m_strComputer, this);
}

// Makes this computer the one that takes the user's calls, or ends that. A user has at most one
// such computer, so m_asCallUsers of this object and the host's m_mapCallUsers must change
// together.
void CAccessObject::NotifyCalls(const char* szUserName, BOOL fNotify) {
    DebugTrace("CAccessObject::NotifyCalls( szUserName = %s, fNotify = %s )", HOST_SZ(szUserName), FlagText(fNotify));
    COrbHostApp* pApp = GetHostApp();
    if (!pApp || !IsOfType(EAT_USER)) return;
    CString strUser = SubscribedName(szUserName);
    if (strUser.IsEmpty()) return;
    if (!fNotify) {
        RemoveCallUser(strUser);
        return;
    }
    CAccessObject* pHolder = pApp->FindCallUser(strUser);
    // A repeated subscription stops here; going on would put the name in m_asCallUsers twice, and
    // one later removal would leave a stale copy behind.
    if (pHolder == this) return;
    if (pHolder) {
        // The user moves here: the other computer loses its calls and mail,
        // and the phone program hears who took them.
        pHolder->RemoveCallUser(strUser);
        pHolder->RemoveMailUser(strUser);
        pApp->AdviseLogoff(strUser, m_strComputer, FALSE);
    }
    // On a move the admins are advised twice for the user: once by the old holder's RemoveCallUser
    // and once below, after the map names the new holder.
    m_asCallUsers.Add(strUser);
    pApp->m_mapCallUsers[(const char*)strUser] = this;
    pApp->AdviseAdmin(EAE_User, strUser);
}

// Works like NotifyCalls for mail, but moves the mail alone and advises nobody. Calls and mail can
// therefore sit on different computers: with both on A, a mail subscription from B leaves the
// calls on A. If C then takes the calls, only A is asked to give up mail, so B keeps it.
void CAccessObject::NotifyMail(const char* szUserName, BOOL fNotify) {
    DebugTrace("CAccessObject::NotifyMail( szUserName = %s, fNotify = %s )", HOST_SZ(szUserName), FlagText(fNotify));
    COrbHostApp* pApp = GetHostApp();
    if (!pApp || !IsOfType(EAT_USER)) return;
    CString strUser = SubscribedName(szUserName);
    if (strUser.IsEmpty()) return;
    if (!fNotify) {
        RemoveMailUser(strUser);
        return;
    }
    auto it = pApp->m_mapMailUsers.find((const char*)strUser);
    CAccessObject* pHolder = it == pApp->m_mapMailUsers.end() ? NULL : it->second;
    if (pHolder == this) return;
    if (pHolder) pHolder->RemoveMailUser(strUser);
    m_asMailUsers.Add(strUser);
    pApp->m_mapMailUsers[(const char*)strUser] = this;
}

// Ends this object's hold on a user's calls, in its list and in the host's map. The admins are
// advised only when the user was in the list, so a needless removal returns FALSE and stays
// silent.
BOOL CAccessObject::RemoveCallUser(const char* szUserName) {
    COrbHostApp* pApp = GetHostApp();
    CString strUser = szUserName;  // the caller's name may be the entry that goes
    if (!pApp || !DropUser(m_asCallUsers, pApp->m_mapCallUsers, szUserName, this)) return FALSE;
    pApp->AdviseAdmin(EAE_User, strUser);
    return TRUE;
}

BOOL CAccessObject::RemoveMailUser(const char* szUserName) {
    COrbHostApp* pApp = GetHostApp();
    return pApp && DropUser(m_asMailUsers, pApp->m_mapMailUsers, szUserName, this);
}

// Undoes what the object entered in the host and then deletes it. The caller must hold m_csHost,
// because maps and job queue change here, and must not use the pointer afterwards.
void CAccessObject::Release() {
    COrbHostApp* pApp = GetHostApp();
    if (m_eat == EAT_ATTN && pApp) {
        DebugTrace("CAccessObject::Release() done with ATTN at %s", (const char*)m_strComputer);
        // The entry goes before the admins are advised and the jobs are freed, so a lookup made
        // from then on no longer finds this attendant.
        EraseIfHeld(pApp->m_mapAttns, m_strComputer, this);
        pApp->AdviseAdmin(EAE_Attn, m_strComputer);
        pApp->m_JobQueue.OnRundown(this);
    } else if (m_eat == EAT_USER && pApp) {
        DebugTrace("CAccessObject::Release() done with USER at %s", (const char*)m_strComputer);
        EraseIfHeld(pApp->m_mapAdmins, m_strComputer, this);
        // The loop erases the map entries directly instead of calling RemoveCallUser, which would
        // shrink the array being walked and make the index skip names. The lists themselves go
        // with the object.
        for (INT_PTR i = 0; i < m_asCallUsers.GetSize(); ++i) {
            EraseIfHeld(pApp->m_mapCallUsers, m_asCallUsers[i], this);
            pApp->AdviseAdmin(EAE_User, m_asCallUsers[i]);
        }
        for (INT_PTR i = 0; i < m_asMailUsers.GetSize(); ++i) EraseIfHeld(pApp->m_mapMailUsers, m_asMailUsers[i], this);
    } else {
        DebugTrace("CAccessObject::Release()");
    }
    // This requires an object made with new, as NewContext does.
    delete this;
}

namespace {

// The host that serves a context of the given class; NULL (logged with
// szContextCheck when the context is not of the class) when there is none.
COrbHostApp* ServingApp(void* hContext, CRuntimeClass* pClass, const char* szContextCheck) {
    CObject* p = static_cast<CObject*>(hContext);
    // CHostLink and CAccessObject are siblings under CBindObject, so a context of one interface
    // fails the check of the other instead of being cast to the wrong class.
    if (!p || !p->IsKindOf(pClass)) {
        ReportError(__FILE_NAME__, __LINE__, szContextCheck, ERROR_INVALID_PARAMETER);
        return NULL;
    }
    COrbHostApp* pApp = GetHostApp();
    if (!pApp || !pApp->IsKindOf(RUNTIME_CLASS(COrbHostApp))) {
        ReportError(__FILE_NAME__, __LINE__, "pApp->IsKindOf( RUNTIME_CLASS( COrbHostApp ) )", ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return pApp;
}

// Runs one IHostLink operation and passes its result back as the RPC status. When the context is
// refused, op isn't run, so its output arguments stay as they came in. The operations capture
// their arguments by reference, which works because op finishes before this returns.
template <class F>
ULONG HostServe(HHostLink hLink, F&& op) {
    COrbHostApp* pApp = ServingApp(hLink, RUNTIME_CLASS(CHostLink), "pLink->IsKindOf( RUNTIME_CLASS( CHostLink ) )");
    if (!pApp) return ERROR_INVALID_PARAMETER;
    CObject* pLink = static_cast<CObject*>(hLink);
    CSingleLock lock(&pApp->m_csHost, TRUE);
    pApp->m_pCurrentLink = static_cast<CHostLink*>(pLink);
    DWORD dw = ERROR_OUTOFMEMORY;
    try {
        dw = op(pApp);
    } catch (...) {
        // A failed allocation inside an operation; nothing else throws here.
        dw = ERROR_OUTOFMEMORY;
    }
    // Cleared while the lock is still held, since the lock is released only when this scope ends.
    // The pointer thus names a link only during that link's own call, and AnswerAddress can rely
    // on it meaning the present caller.
    pApp->m_pCurrentLink = NULL;
    return dw;
}

// Runs one registration call under the host lock. The methods return nothing, so a refusal inside
// them, such as subscribing before registering, still answers 0; only a context that ServingApp
// turns down gives ERROR_INVALID_PARAMETER.
template <class F>
ULONG RegServe(HHostRegLink hLink, F&& op) {
    COrbHostApp* pApp =
        ServingApp(hLink, RUNTIME_CLASS(CAccessObject), "pao->IsKindOf( RUNTIME_CLASS( CAccessObject ) )");
    if (!pApp) return ERROR_INVALID_PARAMETER;
    CObject* pao = static_cast<CObject*>(hLink);
    CSingleLock lock(&pApp->m_csHost, TRUE);
    // A registration call has no CHostLink behind it, so no link may appear as the current one
    // while op runs.
    pApp->m_pCurrentLink = NULL;
    try {
        op(static_cast<CAccessObject*>(pao));
    } catch (...) {
    }
    pApp->m_pCurrentLink = NULL;
    return 0;
}

// A new context of a link; NULL when there is no room for it.
template <class T>
void NewContext(RPC_BINDING_HANDLE hBind, void** phContext) {
    *phContext = NULL;
    // The handle must hold the CObject address, because ServingApp and the rundown routines read
    // the void pointer back as a CObject. The cast before storing keeps both directions the same
    // type.
    try {
        *phContext = static_cast<CObject*>(new T(hBind));
    } catch (...) {
        *phContext = NULL;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// IHostLink.

void IHostLink_IHostLink(RPC_BINDING_HANDLE hBind, HHostLink* phLink) { NewContext<CHostLink>(hBind, phLink); }

// Called by the RPC runtime when a client is gone without closing its context. HostServe leaves
// m_pCurrentLink NULL after each call, so that pointer doesn't outlast the link deleted here.
void HHostLink_rundown(HHostLink hLink) {
    CObject* p = static_cast<CObject*>(hLink);
    if (!p || !p->IsKindOf(RUNTIME_CLASS(CHostLink))) {
        ReportError(__FILE_NAME__, __LINE__, "pLink->IsKindOf( RUNTIME_CLASS( CHostLink ) )", ERROR_INVALID_PARAMETER);
        return;
    }
    delete static_cast<CHostLink*>(p);
}

// Does no work of its own, but 0 comes back only after the context has passed its check and the
// host lock has been obtained. An operation that keeps the lock for long therefore delays the
// answer.
ULONG IHostLink_Ping(HHostLink hLink) {
    return HostServe(hLink, [](COrbHostApp* p) -> DWORD {
        p->m_pCurrentLink = NULL;
        return 0;
    });
}

ULONG IHostLink_GetSystemProps(HHostLink hLink, tagSTagArray* a0, tagSDataArray** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetSystemProps(a0, a1); });
}

ULONG IHostLink_SetSystemProps(HHostLink hLink, tagSDataArray* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetSystemProps(a0); });
}

ULONG IHostLink_GetSystemPrompts(HHostLink hLink, tagSStringArray** a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetSystemPrompts(a0); });
}

ULONG IHostLink_GetSystemPrompt(HHostLink hLink, const char* a0, tagSBin** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetSystemPrompt(a0, a1); });
}

ULONG IHostLink_SetSystemPrompt(HHostLink hLink, const char* a0, tagSBin* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetSystemPrompt(a0, a1); });
}

ULONG IHostLink_DeleteSystemPrompt(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteSystemPrompt(a0); });
}

ULONG IHostLink_GetAttns(HHostLink hLink, tagSStringArray** a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetAttns(a0); });
}

ULONG IHostLink_GetAttnLines(HHostLink hLink, const char* a0, tagSStringArray** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetAttnLines(a0, a1); });
}

// This procedure and the setter after it reach the host as GetAttnProps and SetAttnProps, without
// "Line" in the name; a0 and a1 are passed on in the same order.
ULONG IHostLink_GetAttnLineProps(HHostLink hLink, const char* a0, const char* a1, tagSTagArray* a2, tagSDataArray** a3) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetAttnProps(a0, a1, a2, a3); });
}

ULONG IHostLink_SetAttnLineProps(HHostLink hLink, const char* a0, const char* a1, tagSDataArray* a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetAttnProps(a0, a1, a2); });
}

ULONG IHostLink_AttnUninstall(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->AttnUninstall(a0); });
}

ULONG IHostLink_GetUsers(HHostLink hLink, tagSDataArray* a0, tagSStringArray** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUsers(a0, a1); });
}

ULONG IHostLink_AddUser(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->AddUser(a0); });
}

ULONG IHostLink_DeleteUser(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteUser(a0); });
}

ULONG IHostLink_GetUserProps(HHostLink hLink, const char* a0, tagSTagArray* a1, tagSDataArray** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUserProps(a0, a1, a2); });
}

ULONG IHostLink_SetUserProps(HHostLink hLink, const char* a0, tagSDataArray* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetUserProps(a0, a1); });
}

ULONG IHostLink_GetUserPrompts(HHostLink hLink, const char* a0, tagSStringArray** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUserPrompts(a0, a1); });
}

ULONG IHostLink_GetUserPrompt(HHostLink hLink, const char* a0, const char* a1, tagSBin** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUserPrompt(a0, a1, a2); });
}

ULONG IHostLink_SetUserPrompt(HHostLink hLink, const char* a0, const char* a1, tagSBin* a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetUserPrompt(a0, a1, a2); });
}

ULONG IHostLink_DeleteUserPrompt(HHostLink hLink, const char* a0, const char* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteUserPrompt(a0, a1); });
}

ULONG IHostLink_CreateUserDoc(HHostLink hLink, const char* a0, char** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->CreateUserDoc(a0, a1); });
}

ULONG IHostLink_GetUserDocs(HHostLink hLink, const char* a0, tagSDataArray* a1, tagSStringArray** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUserDocs(a0, a1, a2); });
}

ULONG IHostLink_GetUserDocProps(HHostLink hLink, const char* a0, const char* a1, tagSTagArray* a2, tagSDataArray** a3) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetUserDocProps(a0, a1, a2, a3); });
}

ULONG IHostLink_SetUserDocProps(HHostLink hLink, const char* a0, const char* a1, tagSDataArray* a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetUserDocProps(a0, a1, a2); });
}

ULONG IHostLink_DeleteUserDoc(HHostLink hLink, const char* a0, const char* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteUserDoc(a0, a1); });
}

ULONG IHostLink_CreateMessage(HHostLink hLink, char** a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->CreateMessage(a0); });
}

ULONG IHostLink_SubmitMessage(HHostLink hLink, const char* a0, const char* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SubmitMessage(a0, a1); });
}

ULONG IHostLink_DeleteMessage(HHostLink hLink, const char* a0, const char* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteMessage(a0, a1); });
}

ULONG IHostLink_GetMessages(HHostLink hLink, const char* a0, LONG a1, tagSDataArray* a2, tagSStringArray** a3) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetMessages(a0, a1, a2, a3); });
}

ULONG IHostLink_GetMessageProps(HHostLink hLink, const char* a0, tagSTagArray* a1, tagSDataArray** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetMessageProps(a0, a1, a2); });
}

ULONG IHostLink_SetMessageProps(HHostLink hLink, const char* a0, tagSDataArray* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetMessageProps(a0, a1); });
}

ULONG IHostLink_GetMessageStatus(HHostLink hLink, const char* a0, const char* a1, LONG* a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetMessageStatus(a0, a1, a2); });
}

ULONG IHostLink_SetMessageStatus(HHostLink hLink, const char* a0, const char* a1, LONG a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetMessageStatus(a0, a1, a2); });
}

ULONG IHostLink_CreateJob(HHostLink hLink, const char* a0, char** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->CreateJob(a0, a1); });
}

ULONG IHostLink_SpoolJob(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SpoolJob(a0); });
}

ULONG IHostLink_DeleteJob(HHostLink hLink, const char* a0) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->DeleteJob(a0); });
}

ULONG IHostLink_QueryJob(HHostLink hLink, const char* a0, LONG a1, char** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->QueryJob(a0, a1, a2); });
}

ULONG IHostLink_GetJobProps(HHostLink hLink, const char* a0, tagSTagArray* a1, tagSDataArray** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetJobProps(a0, a1, a2); });
}

ULONG IHostLink_SetJobProps(HHostLink hLink, const char* a0, tagSDataArray* a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->SetJobProps(a0, a1); });
}

ULONG IHostLink_GetJobMessage(HHostLink hLink, const char* a0, char** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetJobMessage(a0, a1); });
}

ULONG IHostLink_ReleaseJob(HHostLink hLink, const char* a0, LONG a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->ReleaseJob(a0, a1); });
}

ULONG IHostLink_FindJob(HHostLink hLink, const char* a0, const char* a1, char** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->FindJob(a0, a1, a2); });
}

ULONG IHostLink_GetJobsDelivery(HHostLink hLink, tagSStringArray* a0, tagSBin** a1) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->GetJobsDelivery(a0, a1); });
}

ULONG IHostLink_AttnQuery(HHostLink hLink, const char* a0, char** a1, char** a2) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->AttnQuery(a0, a1, a2); });
}

ULONG IHostLink_UserQuery(HHostLink hLink, const char* a0, char** a1, char** a2, char** a3) {
    return HostServe(hLink, [&](COrbHostApp* p) { return p->UserQuery(a0, a1, a2, a3); });
}

// ---------------------------------------------------------------------------
// IHostRegLink: every procedure answers 0; refusals are logged only.

void IHostRegLink_IHostRegLink(RPC_BINDING_HANDLE hBind, HHostRegLink* phLink) {
    NewContext<CAccessObject>(hBind, phLink);
}

void HHostRegLink_rundown(HHostRegLink hLink) {
    CObject* p = static_cast<CObject*>(hLink);
    if (!p || !p->IsKindOf(RUNTIME_CLASS(CAccessObject))) return;
    COrbHostApp* pApp = GetHostApp();
    if (!pApp) return;
    // Release edits the maps and the job queue that other calls use, so it runs under the host
    // lock. The lock belongs to the host, not to the object, and so can still be released after
    // the object has deleted itself.
    CSingleLock lock(&pApp->m_csHost, TRUE);
    static_cast<CAccessObject*>(p)->Release();
}

ULONG IHostRegLink_RegisterAttn(HHostRegLink hLink, const char* szAttnComputer, const char* szProtocol,
                                const char* szAddress) {
    return RegServe(hLink, [&](CAccessObject* pao) { pao->RegisterAttn(szAttnComputer, szProtocol, szAddress); });
}

ULONG IHostRegLink_RegisterUser(HHostRegLink hLink, const char* szComputer, const char* szProtocol,
                                const char* szAddress) {
    return RegServe(hLink, [&](CAccessObject* pao) { pao->RegisterUser(szComputer, szProtocol, szAddress); });
}

// The LONG from the wire is used as a BOOL: any value other than 0 switches the notices on. The
// same holds for the calls and mail procedures that follow.
ULONG IHostRegLink_NotifyAdmin(HHostRegLink hLink, LONG fNotify) {
    return RegServe(hLink, [&](CAccessObject* pao) { pao->NotifyAdmin(fNotify); });
}

ULONG IHostRegLink_NotifyCalls(HHostRegLink hLink, const char* szUserName, LONG fNotify) {
    return RegServe(hLink, [&](CAccessObject* pao) { pao->NotifyCalls(szUserName, fNotify); });
}

ULONG IHostRegLink_NotifyMail(HHostRegLink hLink, const char* szUserName, LONG fNotify) {
    return RegServe(hLink, [&](CAccessObject* pao) { pao->NotifyMail(szUserName, fNotify); });
}

// The interface specification is built on the first call and kept in a static, so each later call
// returns the same handle. It carries the rundown routine that deletes links of vanished clients.
RPC_IF_HANDLE HostLinkServerIf() {
    static RPC_IF_HANDLE h =
        NTX_RPC_SERVER_IFSPEC(IHostLinkIf, IHOSTLINK_PROCS, (&ntx::rpc::RundownThunk<HHostLink, HHostLink_rundown>));
    return h;
}

RPC_IF_HANDLE HostRegLinkServerIf() {
    static RPC_IF_HANDLE h = NTX_RPC_SERVER_IFSPEC(IHostRegLinkIf, IHOSTREGLINK_PROCS,
                                                   (&ntx::rpc::RundownThunk<HHostRegLink, HHostRegLink_rundown>));
    return h;
}

// Treats a null name as an empty one and folds case as RegisterAttn does. The result is not owned
// and stays valid only while the host lock is held, since a rundown may delete the object after
// that.
CAccessObject* COrbHostApp::FindAttnAccess(const char* szAttnComputer) {
    CString str = szAttnComputer ? szAttnComputer : "";
    str.MakeUpper();
    auto it = m_mapAttns.find((const char*)str);
    return it == m_mapAttns.end() ? NULL : it->second;
}

// The address of a registered program: its own when it registered one that
// is not local, else the address the caller reached the host at.
DWORD COrbHostApp::AnswerAddress(CAccessObject* pao, char** pszProtocol, char** pszAddress) {
    CBindObject* pAddr = pao;
    // A program registered over ncalrpc, the local RPC protocol, has no address that another
    // machine could use, but it runs on the host's own machine. The caller is then given the
    // protocol and server address of its own link: if it came in over ncacn_ip_tcp, it gets that
    // protocol and the address it used to reach the host. Without a current link the program's own
    // values are returned.
    if (pao->m_strProtocol.CompareNoCase("ncalrpc") == 0 && m_pCurrentLink) pAddr = m_pCurrentLink;
    const CString& strAddr = pAddr == pao ? pao->m_strClientAddr : pAddr->m_strServerAddr;
    DWORD dw = AllocRpcString(pAddr->m_strProtocol, pszProtocol);
    if (dw == 0) dw = AllocRpcString(strAddr, pszAddress);
    return dw;
}

DWORD COrbHostApp::AttnQuery(const char* szAttnComputer, char** pszProtocol, char** pszAddress) {
    DebugTrace("COrbHostApp::AttnQuery( szAttnComputer = %s )", HOST_SZ(szAttnComputer));
    *pszProtocol = *pszAddress = NULL;
    // The outputs were set to NULL first, so a computer with no attendant yields
    // TYPE_E_ELEMENTNOTFOUND and no strings.
    CAccessObject* pao = FindAttnAccess(szAttnComputer);
    if (!pao) return (DWORD)TYPE_E_ELEMENTNOTFOUND;
    return AnswerAddress(pao, pszProtocol, pszAddress);
}

CAccessObject* COrbHostApp::FindCallUser(const char* szUserName) {
    auto it = m_mapCallUsers.find(UserKey(szUserName));
    return it == m_mapCallUsers.end() ? NULL : it->second;
}

// The computer that takes the user's calls and the address to reach it at.
DWORD COrbHostApp::UserQuery(const char* szUserName, char** pszComputer, char** pszProtocol, char** pszAddress) {
    DebugTrace("COrbHostApp::UserQuery( szUserName = %s )", HOST_SZ(szUserName));
    *pszComputer = *pszProtocol = *pszAddress = NULL;
    CAccessObject* pao = FindCallUser(szUserName);
    if (!pao) return (DWORD)TYPE_E_ELEMENTNOTFOUND;
    // The computer is always the one that registered, even when AnswerAddress replaces the address
    // with that of the caller's link. The address is filled in only once this string has been
    // allocated.
    DWORD dw = AllocRpcString(pao->m_strComputer, pszComputer);
    if (dw == 0) dw = AnswerAddress(pao, pszProtocol, pszAddress);
    return dw;
}
