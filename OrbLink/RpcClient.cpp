/*
 * Carries property lists between callers' variables and the wire structures, and manages both ends
 * of a local RPC link. On the client side, Connect opens a context handle, the arglist functions
 * build tag or value lists in RpcSm memory, and arglistExtractProps copies a reply back into the
 * variables the tags were paired with. On the server side, interfaces must be registered before
 * listening can start, be waited for or be stopped, because those three steps fail on an empty
 * interface list.
 */
#include "RpcClient.h"

#include "Bin.h"
#include "DebugTrace.h"
#include "LinkCall.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {

// A null pointer with a zero status is reported as ERROR_OUTOFMEMORY, so a failed allocation can't
// be taken for success by a caller that returns the status.
void* PoolAlloc(size_t cb, DWORD* pdwStatus) {
    RPC_STATUS status = 0;
    void* p = RpcSmAllocate(cb, &status);
    *pdwStatus = p ? 0 : (status ? static_cast<DWORD>(status) : static_cast<DWORD>(ERROR_OUTOFMEMORY));
    return p;
}

// Accepts types 2 to 7. Type 1 is refused because it marks an error in a reply and can't be asked
// for or set.
bool TypeValid(ULONG ulTag) {
    ULONG t = RD_PROP_TYPE(ulTag);
    return t >= RD_TYPE_LONG && t <= RD_TYPE_FILE;
}

// The kind of variable or value a tag's type takes.
PropKind KindOf(ULONG ulTag) {
    // Numbers and switches share the Long kind. The default arm also catches unknown types, which
    // is why the list builders test TypeValid first.
    switch (RD_PROP_TYPE(ulTag)) {
    case RD_TYPE_STRING:
    case RD_TYPE_FILE: return PropKind::String;
    case RD_TYPE_FILETIME: return PropKind::Filetime;
    case RD_TYPE_BINARY: return PropKind::Bin;
    default: return PropKind::Long;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions.

DWORD BinI2S(IBin* pSrc, tagSBin* pDst) {
    if (!pSrc || !pDst) return ERROR_INVALID_PARAMETER;
    ULONG cb = pSrc->GetSize();
    // The target becomes an empty blob before anything can fail, and it gets its count and pointer
    // together only after the bytes have been read. A failed copy therefore never leaves a count
    // without data behind it.
    pDst->cb = 0;
    pDst->lpb = NULL;
    if (cb == 0) return 0;
    DWORD dw = 0;
    BYTE* p = static_cast<BYTE*>(PoolAlloc(cb, &dw));
    if (!p) return dw;
    dw = pSrc->GetData(p, cb);
    if (dw != 0) return dw;
    pDst->cb = cb;
    pDst->lpb = p;
    return 0;
}

DWORD BinS2I(const tagSBin* pSrc, IBin* pDst) {
    if (!pDst) return ERROR_INVALID_PARAMETER;
    // A blob the server left out reads as an empty one.
    if (!pSrc) return pDst->SetData(NULL, 0);
    return pDst->SetData(pSrc->lpb, pSrc->cb);
}

DWORD StringArrayC2S(const CStringArray& src, tagSStringArray** ppDst) {
    ULONG n = static_cast<ULONG>(src.GetSize());
    DWORD dw = 0;
    tagSStringArray* p = static_cast<tagSStringArray*>(PoolAlloc(SizeOfStringArray(n), &dw));
    if (!p) return dw;
    p->cElements = n;
    // With no strings there is still room for one slot, so this write stays inside the block.
    p->asz[0] = NULL;
    // The pointers are borrowed from the CStrings, not copied. The source array must stay alive
    // and unchanged for as long as the wire array is in use.
    for (ULONG i = 0; i < n; ++i) p->asz[i] = const_cast<char*>(static_cast<LPCSTR>(src.ElementAt(i)));
    *ppDst = p;
    return 0;
}

DWORD StringArrayS2C(const tagSStringArray* pSrc, CStringArray& dst) {
    dst.RemoveAll();
    if (!pSrc) return 0;
    for (ULONG i = 0; i < pSrc->cElements; ++i) dst.Add(pSrc->asz[i] ? pSrc->asz[i] : "");
    return 0;
}

CLinkName::CLinkName(const char* sz) : m_fValid(TRUE) {
    std::memset(m_sz, 0, sizeof m_sz);
    if (!sz) return;
    // Looking one character past the limit is enough to tell a name that fits from one that is too
    // long. A name that is too long is marked invalid and left empty instead of being cut short,
    // while a null name gives an empty, valid one.
    size_t n = ::strnlen(sz, kMax + 1);
    if (n > kMax) {
        m_fValid = FALSE;
        return;
    }
    std::memcpy(m_sz, sz, n);
}

// ---------------------------------------------------------------------------
// CRpcClient.

IMPLEMENT_DYNAMIC(CRpcClient, CObject)

CRpcClient::CRpcClient() : m_hContext(NULL), m_cRef(1) {}

CRpcClient::~CRpcClient() {
    // This releases the client's side of the context without calling the server, so it works even
    // when the server has gone.
    if (m_hContext) RpcSmDestroyClientContext(&m_hContext);
}

LONG CRpcClient::AddRef() { return InterlockedIncrement(&m_cRef); }

LONG CRpcClient::Release() {
    // The count starts at 1 for the creator, so the object must live on the heap and be given up
    // through Release. The new count is held in a local because the member is gone after the
    // delete.
    LONG n = InterlockedDecrement(&m_cRef);
    if (n <= 0) delete this;
    return n;
}

BOOL CRpcClient::Connect(RPC_IF_HANDLE ifspec) { return Connect(ifspec, 0); }

BOOL CRpcClient::Connect(RPC_IF_HANDLE ifspec, DWORD dwCallTimeoutMs) {
    RPC_CSTR szStringBinding = NULL;
    RPC_BINDING_HANDLE hBind = NULL;
    BOOL fOk = TRUE;
    try {
        NTX_STEP(RpcStringBindingCompose(NULL, (RPC_CSTR) "ncalrpc", NULL, NULL, NULL, &szStringBinding),
                 "RpcStringBindingCompose( NULL, \"ncalrpc\", NULL, NULL, NULL, & szStringBinding )");
        NTX_STEP(RpcBindingFromStringBinding(szStringBinding, &hBind),
                 "RpcBindingFromStringBinding( szStringBinding, & hBind )");
        // The timeout is set before the binding is used to reach the server; 0 keeps the run
        // time's default.
        if (dwCallTimeoutMs)
            NTX_STEP(RpcBindingSetOption(hBind, RPC_C_OPT_CALL_TIMEOUT, dwCallTimeoutMs),
                     "RpcBindingSetOption( hBind, RPC_C_OPT_CALL_TIMEOUT, dwCallTimeoutMs )");
        NTX_STEP(RpcEpResolveBinding(hBind, ifspec), "RpcEpResolveBinding( hBind, ifspec )");
        NTX_STEP(RpcMgmtIsServerListening(hBind), "RpcMgmtIsServerListening( hBind )");
        NTX_STEP(ConstructContext(hBind, &m_hContext), "ConstructContext( hBind, & m_hContext )");
        // A call that succeeds but hands back no context still counts as a failed connection.
        NTX_STEP(m_hContext ? 0 : static_cast<DWORD>(E_FAIL), "m_hContext");
    } catch (DWORD) {
        fOk = FALSE;
    }
    // Reached on success and failure alike. The context handle keeps its own connection
    // information, so the binding isn't needed after this.
    if (hBind) RpcBindingFree(&hBind);
    if (szStringBinding) RpcStringFree(&szStringBinding);
    return fOk;
}

void CRpcClient::EnableAllocate() { RpcSmEnableAllocate(); }

// Ends the RpcSm memory environment and frees what was allocated in it, so lists built here must
// not be used afterwards.
void CRpcClient::DisableAllocate() { RpcSmDisableAllocate(); }

DWORD CRpcClient::LogResult(const char* szFile, int nLine, DWORD dwResult) {
    if (dwResult != 0) ReportError(szFile, nLine, "dwResult", dwResult);
    return dwResult;
}

DWORD CRpcClient::arglistBuildTags(ULONG ulNum, const CPropGet* arglist, tagSTagArray** ppTags) {
    if (ulNum == 0 || !arglist || !ppTags) return ERROR_INVALID_PARAMETER;
    DWORD dw = 0;
    tagSTagArray* p = static_cast<tagSTagArray*>(PoolAlloc(SizeOfTagArray(ulNum), &dw));
    if (!p) return dw;
    p->cElements = ulNum;
    for (ULONG i = 0; i < ulNum; ++i) {
        const CPropGet& pair = arglist[i];
        // The tag's type must agree with the kind of variable supplied, since the reply is later
        // written through this untyped pointer.
        if (!TypeValid(pair.ulTag) || KindOf(pair.ulTag) != pair.kind || !pair.pv) {
            RpcSmFree(p);
            return ERROR_INVALID_PARAMETER;
        }
        p->aulTags[i] = pair.ulTag;
    }
    *ppTags = p;
    return 0;
}

DWORD CRpcClient::arglistBuildProps(ULONG ulNum, const CPropSet* arglist, tagSDataArray** ppProps) {
    // Unlike a tag list, a property list may be empty: zero pairs give a valid list with no
    // elements.
    if ((ulNum > 0 && !arglist) || !ppProps) return ERROR_INVALID_PARAMETER;
    DWORD dw = 0;
    size_t cb = SizeOfDataArray(ulNum);
    tagSDataArray* p = static_cast<tagSDataArray*>(PoolAlloc(cb, &dw));
    if (!p) return dw;
    std::memset(static_cast<void*>(p), 0, cb);
    p->cElements = ulNum;
    for (ULONG i = 0; i < ulNum; ++i) {
        const CPropSet& pair = arglist[i];
        tagSData& el = p->adata[i];
        el.ulTag = pair.ulTag;
        dw = 0;
        if (!TypeValid(pair.ulTag) || KindOf(pair.ulTag) != pair.kind) {
            dw = ERROR_INVALID_PARAMETER;
        } else {
            switch (pair.kind) {
            // Switches travel this way too: the long and BOOL arms of the union have the same size
            // and place.
            case PropKind::Long: el.value.l = pair.l; break;
            case PropKind::String: {
                const char* sz = pair.pv ? static_cast<const char*>(pair.pv) : "";
                size_t n = std::strlen(sz);
                // The extra byte holds the terminator, so "abc" takes 4 bytes. The list owns this
                // copy, and a null string is sent as "".
                char* copy = static_cast<char*>(PoolAlloc(n + 1, &dw));
                if (copy) {
                    std::memcpy(copy, sz, n + 1);
                    if (RD_PROP_TYPE(pair.ulTag) == RD_TYPE_FILE)
                        el.value.szFileName = copy;
                    else
                        el.value.sz = copy;
                }
                break;
            }
            case PropKind::Filetime:
                // A time has no empty form, so a null pointer is an error here, unlike for a
                // string.
                if (pair.pv)
                    std::memcpy(&el.value.ft, pair.pv, sizeof(FILETIME));
                else
                    dw = ERROR_INVALID_PARAMETER;
                break;
            case PropKind::Bin:
                dw = BinI2S(static_cast<IBin*>(const_cast<void*>(pair.pv)), &el.value.bin);
                break;
            }
        }
        if (dw != 0) {
            RpcSmFree(p);
            return dw;
        }
    }
    *ppProps = p;
    return 0;
}

DWORD CRpcClient::arglistExtractProps(ULONG ulNum, const CPropGet* arglist, const tagSDataArray* pProps) {
    // Values are matched to variables by position, so a reply of another length is refused before
    // anything is written.
    if (!pProps || pProps->cElements != ulNum || (ulNum > 0 && !arglist)) return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < ulNum; ++i) {
        const CPropGet& pair = arglist[i];
        const tagSData& el = pProps->adata[i];
        // An element whose tag differs from the one asked for is skipped and its variable keeps
        // its old value. If 0x00030002 was asked for and the host answers 0x00000001, the LONG is
        // untouched and the result is still 0, so callers should preset their defaults.
        if (el.ulTag != pair.ulTag || KindOf(pair.ulTag) != pair.kind || !pair.pv) continue;
        switch (RD_PROP_TYPE(pair.ulTag)) {
        case RD_TYPE_LONG:
        case RD_TYPE_BOOL: *static_cast<LONG*>(pair.pv) = el.value.l; break;
        case RD_TYPE_STRING: *static_cast<CString*>(pair.pv) = el.value.sz ? el.value.sz : ""; break;
        case RD_TYPE_FILE:
            *static_cast<CString*>(pair.pv) = el.value.szFileName ? el.value.szFileName : "";
            break;
        case RD_TYPE_FILETIME: *static_cast<FILETIME*>(pair.pv) = el.value.ft; break;
        case RD_TYPE_BINARY: {
            DWORD dw = BinS2I(&el.value.bin, static_cast<IBin*>(pair.pv));
            if (dw != 0) return dw;
            break;
        }
        default: break;
        }
    }
    return 0;
}

DWORD CRpcClient::BuildFilter(tagSDataArray** ppFilter, CPropSets pairs) {
    return arglistBuildProps(pairs.GetCount(), pairs.GetData(), ppFilter);
}

// ---------------------------------------------------------------------------
// CRpcServer.

IMPLEMENT_DYNAMIC(CRpcServer, CObject)

CRpcServer::CRpcServer() {}

CRpcServer::~CRpcServer() {
    // TRUE makes each unregistration wait for calls in progress on that interface, so destruction
    // can block.
    for (INT_PTR i = 0; i < m_aIfs.GetSize(); ++i) RpcServerUnregisterIf(m_aIfs.GetAt(i), NULL, TRUE);
}

DWORD CRpcServer::Register(RPC_IF_HANDLE hIf, BOOL /*fSolvo*/) {
    return ntxlink::LinkSteps([&] {
        // Who may call is decided by the run time from the caller's peer
        // credentials; no security descriptor is handed to it.
        NTX_STEP(RpcServerUseProtseqIf((RPC_CSTR) "ncalrpc", RPC_C_PROTSEQ_MAX_REQS_DEFAULT, hIf, NULL),
                 "RpcServerUseProtseqIf( \"ncalrpc\", RPC_C_PROTSEQ_MAX_REQS_DEFAULT, hIf, NULL )");
        NTX_STEP(RpcServerRegisterIf(hIf, NULL, NULL), "RpcServerRegisterIf( hIf, NULL, NULL )");
        try {
            m_aIfs.Add(hIf);
        } catch (CException* e) {
            e->Delete();
            // Not remembered, so it would never be unregistered: take it back.
            RpcServerUnregisterIf(hIf, NULL, FALSE);
            NTX_STEP(ERROR_OUTOFMEMORY, "m_aIfs.Add( hIf )");
        }
    });
}

BOOL CRpcServer::CanRegister() { return RpcNetworkIsProtseqValid((RPC_CSTR) "ncalrpc") == 0; }

DWORD CRpcServer::StartListen() {
    return ntxlink::LinkSteps([&] {
        NTX_STEP(m_aIfs.GetSize() ? 0 : static_cast<DWORD>(RPC_S_NO_INTERFACES), "RPC_S_NO_INTERFACES");
        // TRUE returns at once instead of blocking; Wait is the call that blocks.
        NTX_STEP(RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE),
                 "RpcServerListen( 1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE )");
    });
}

DWORD CRpcServer::Wait() {
    return ntxlink::LinkSteps([&] {
        NTX_STEP(m_aIfs.GetSize() ? 0 : static_cast<DWORD>(RPC_S_NO_INTERFACES), "RPC_S_NO_INTERFACES");
        // Blocks until listening has been stopped and the calls in progress have finished, so
        // StopListen has to come from another thread or from a call being served.
        NTX_STEP(RpcMgmtWaitServerListen(), "RpcMgmtWaitServerListen()");
    });
}

DWORD CRpcServer::StopListen() {
    return ntxlink::LinkSteps([&] {
        NTX_STEP(m_aIfs.GetSize() ? 0 : static_cast<DWORD>(RPC_S_NO_INTERFACES), "RPC_S_NO_INTERFACES");
        // NULL means this process's own server. This only asks for the stop; Wait tells when it is
        // complete.
        NTX_STEP(RpcMgmtStopServerListening(NULL), "RpcMgmtStopServerListening( NULL )");
    });
}

BOOL CRpcServer::IsListening() { return RpcMgmtIsServerListening(NULL) == 0; }
