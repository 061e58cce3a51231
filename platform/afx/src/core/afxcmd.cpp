// Command targets: message map lookup and command dispatch.
#include <afx.h>

#include <atomic>
#include <cstring>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
// Installed once at start-up; read from any thread.
std::atomic<AFX_CMDMSG_DISPATCHER> g_dispatcher{nullptr};

// Handlers go into the map as AFX_PMSG and come back to their own type
// (the compiler documents reading a union through another member).
template <class F>
F As(AFX_PMSG pfn) {
    // The union hands back just the bytes that were stored, so a handler type whose member pointer
    // has another size must stop the build.
    static_assert(sizeof(F) == sizeof(AFX_PMSG));
    union {
        AFX_PMSG generic;
        F typed;
    } u;
    u.generic = pfn;
    return u.typed;
}
}  // namespace

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
    // The root map holds just an end marker, and its NULL base getter is what ends the walk in
    // OnCmdMsg.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, (AFX_PMSG)0}};
    static const AFX_MSGMAP map = {NULL, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* AFXAPI AfxFindMessageEntry(const AFX_MSGMAP_ENTRY* lpEntry, UINT nMsg, UINT nCode, UINT nID) {
    // A NULL table finds nothing. Both ends of the ID range match: an entry for 100 to 105 accepts
    // 100 and 105 but not 106. The first match wins, so an earlier entry hides a later one that
    // overlaps it.
    for (; lpEntry && lpEntry->nSig != AfxSig_end; ++lpEntry) {
        if (lpEntry->nMessage == nMsg && lpEntry->nCode == nCode && nID >= lpEntry->nID && nID <= lpEntry->nLastID)
            return lpEntry;
    }
    return NULL;
}

AFX_CMDMSG_DISPATCHER AFXAPI AfxSetCmdMsgDispatcher(AFX_CMDMSG_DISPATCHER pfn) {
    // Swapping and fetching the old value are one atomic step, so a caller can put back exactly
    // what it replaced. NULL uninstalls.
    AFX_CMDMSG_DISPATCHER old = g_dispatcher.exchange(pfn);
    return old;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // The high word carries the message and the low word the notification code: 0x004E0005 splits
    // into message 0x4E and code 5. A zero high word means WM_COMMAND.
    UINT nMsg = HIWORD(static_cast<UINT>(nCode));
    UINT code = static_cast<UINT>(nCode);
    // This marker fills the whole value, so it must be caught before the split below and is looked
    // up undivided.
    if (nCode == static_cast<int>(CN_UPDATE_COMMAND_UI)) {
        nMsg = WM_COMMAND;
    } else if (nMsg == 0) {
        nMsg = WM_COMMAND;
    } else {
        code = LOWORD(static_cast<UINT>(nCode));
    }
    // The walk runs from the most derived class to the root, which lets a derived entry override a
    // base one for the same command.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : NULL) {
        const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(map->lpEntries, nMsg, code, nID);
        if (!e) continue;
        // With pHandlerInfo the call is a query: it reports who would handle the command and runs
        // nothing.
        if (pHandlerInfo) {
            pHandlerInfo->pTarget = this;
            pHandlerInfo->pmf = e->pfn;
            return TRUE;
        }
        switch (e->nSig) {
        case AfxSigCmd_v:
            (this->*As<void (CCmdTarget::*)()>(e->pfn))();
            return TRUE;
        case AfxSigCmd_b:
            return (this->*As<BOOL (CCmdTarget::*)()>(e->pfn))();
        case AfxSigCmd_RANGE:
            (this->*As<void (CCmdTarget::*)(UINT)>(e->pfn))(nID);
            return TRUE;
        case AfxSigCmd_EX:
            // FALSE lets the caller route the command on to the next target.
            return (this->*As<BOOL (CCmdTarget::*)(UINT)>(e->pfn))(nID);
        case AfxSigCmdUI:
            (this->*As<void (CCmdTarget::*)(CCmdUI*)>(e->pfn))(static_cast<CCmdUI*>(pExtra));
            return TRUE;
        case AfxSigCmdUI_RANGE:
            (this->*As<void (CCmdTarget::*)(CCmdUI*, UINT)>(e->pfn))(static_cast<CCmdUI*>(pExtra), nID);
            return TRUE;
        default:
        {
            // Load once, so the test and the call use the same pointer even if another thread
            // replaces it in between.
            AFX_CMDMSG_DISPATCHER dispatcher = g_dispatcher.load();
            return dispatcher ? dispatcher(this, nID, nCode, e->pfn, pExtra, e->nSig) : FALSE;
        }
        }
    }
    return FALSE;
}

void CCmdTarget::BeginWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
}
void CCmdTarget::EndWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
}
void CCmdTarget::RestoreWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
}

// ---------------------------------------------------------------------------
// Interface maps.

namespace {
// {00000000-0000-0000-C000-000000000046}
const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool SameIid(const void* a, const void* b) { return a && b && std::memcmp(a, b, sizeof(IID)) == 0; }
}  // namespace

const AFX_INTERFACEMAP* PASCAL CCmdTarget::GetThisInterfaceMap() {
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{NULL, static_cast<size_t>(-1)}};
    static const AFX_INTERFACEMAP map = {NULL, &entries[0]};
    return &map;
}

const AFX_INTERFACEMAP* CCmdTarget::GetInterfaceMap() const { return GetThisInterfaceMap(); }

DWORD CCmdTarget::InternalAddRef() { return static_cast<DWORD>(InterlockedIncrement(&m_dwRef)); }

DWORD CCmdTarget::InternalRelease() {
    // Keep the count in a local: OnFinalRelease may destroy this object, so no member can be read
    // after it.
    LONG n = InterlockedDecrement(&m_dwRef);
    if (n == 0) OnFinalRelease();
    return static_cast<DWORD>(n < 0 ? 0 : n);
}

// Objects that reach a zero count through this version must have been created with new.
void CCmdTarget::OnFinalRelease() { delete this; }

LPVOID CCmdTarget::GetInterface(const void* iid) {
    if (!iid) return NULL;
    bool unknown = SameIid(iid, &kIidUnknown);
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : NULL) {
        for (const AFX_INTERFACEMAP_ENTRY* e = map->pEntry; e->piid; ++e) {
            // A request for IUnknown takes the first entry met, so repeated requests yield the
            // same pointer. Offsets count from the CCmdTarget part of the object.
            if (unknown || SameIid(e->piid, iid)) return reinterpret_cast<BYTE*>(this) + e->nOffset;
        }
    }
    return NULL;
}

DWORD CCmdTarget::InternalQueryInterface(const void* iid, LPVOID* ppvObj) {
    if (!ppvObj) return static_cast<DWORD>(E_POINTER);
    *ppvObj = GetInterface(iid);
    if (!*ppvObj) return static_cast<DWORD>(E_NOINTERFACE);
    // The reference is taken only on success; on failure the caller gets NULL and owes no release.
    InternalAddRef();
    return static_cast<DWORD>(S_OK);
}
