// The manager routines of the phone program's callback links. The IUserLink
// routines only hand the notice to the application (which posts and sets
// events); the ICallScreenLink routines drive the context's status object
// on the RPC thread; only its deletion goes to the user-interface thread.
#include "DialServer.h"

#include "DialApp.h"
#include "DialStatus.h"
#include "MainFrm.h"
#include "RealTimeSound.h"

#include "DebugTrace.h"

#include <LinkIfaces.h>

#include <ntx_rpc_ext.h>

#include <afxwin.h>

#include <cstdint>

// Each list of procedures named here is handed again to NTX_RPC_SERVER_IFSPEC at the end of the
// file, so the declarations and the registered table must stay on the same list.
NTXLINK_DECLARE_MANAGERS(IUSERLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(ICALLSCREENLINK_PROCS)
NTXLINK_DECLARE_MANAGERS(IADMINLINK_PROCS)

namespace {

// Turns a null string into an empty one, so the traces' %s and the methods called below get a real
// pointer even when a link passes none.
const char* Sz(const char* sz) { return sz ? sz : ""; }

// Keeps the low 32 bits of a pointer to suit the traces' %x. It serves to match log lines of one
// context and must not be turned back into a pointer.
unsigned Hex(const void* p) { return (unsigned)(uintptr_t)p; }

// The RPC layer admits only callers of the suite (same user, root, the suite
// group); the contexts are made for such callers only, checked here again
// from the call's own credentials.
bool CallerAllowed(RPC_BINDING_HANDLE hBinding, const char* szIface) {
    // Fails closed: when the caller's identity cannot be read, the call is refused without
    // PeerAllowed looking at the still zeroed peer.
    NtxRpcPeer peer{};
    if (NtxRpcInqCaller(hBinding, &peer) != RPC_S_OK || !ntx::rpc::PeerAllowed(peer)) {
        DebugTrace("%s: caller refused", szIface);
        return false;
    }
    return true;
}

// Valid only for contexts made by ICallScreenLink_ICallScreenLink, where the handle is the status
// object's own address. It must not be used on kPlainContext, which points at nothing.
CDialStatus* Status(HCallScreenLink hcsl) { return static_cast<CDialStatus*>(hcsl); }

// A fixed, non-null value for the contexts that carry nothing.
void* const kPlainContext = reinterpret_cast<void*>(1);

}  // namespace

// Runs on the thread that reports the rundown. SendMessage rather than PostMessage makes that
// thread wait until the main window has handled the message, so the status is dealt with before
// the rundown returns.
void DialDeleteStatusDefault(CDialStatus* pStatus) {
    if (pStatus == NULL) return;
    CWinApp* pApp = AfxGetApp();
    HWND hMain = pApp && pApp->m_pMainWnd ? pApp->m_pMainWnd->GetSafeHwnd() : NULL;
    // IsWindow also catches a handle whose window is already destroyed; sending to it would fail
    // and leave the status undeleted. The direct path below deletes only when UnregisterStatus
    // reports success, so a status that is no longer registered is not deleted here.
    if (hMain && ::IsWindow(hMain)) {
        ::SendMessage(hMain, WM_DIAL_DELETE_STATUS, 0, reinterpret_cast<LPARAM>(pStatus));
        return;
    }
    // No user interface is left that could reach it.
    if (CMainFrame::UnregisterStatus(pStatus)) delete pStatus;
}

// The screening rundown deletes through this pointer, so whatever replaces it takes over the duty
// of freeing the status.
void (*g_pfnDialDeleteStatus)(CDialStatus* pStatus) = &DialDeleteStatusDefault;

// ---------------------------------------------------------------------------
// IUserLink

void IUserLink_IUserLink(RPC_BINDING_HANDLE hBinding, HUserLink* phLink) {
    // The plain context only marks the link as open; nothing may dereference or free it. A refused
    // caller gets NULL instead.
    DebugTrace("IUserLink_IUserLink");
    *phLink = CallerAllowed(hBinding, "IUserLink_IUserLink") ? kPlainContext : NULL;
}

// Nothing to free, since the context is the constant kPlainContext and owns no object.
void HUserLink_rundown(HUserLink) { DebugTrace("HUserLink_rundown"); }

ULONG IUserLink_OnChangeProperties(HUserLink) {
    DebugTrace("IUserLink_OnChangeProperties()");
    return 0;
}

ULONG IUserLink_OnNewMail(HUserLink) {
    DebugTrace("IUserLink_OnNewMail");
    // Without an application object the notice is dropped, and the caller still gets 0. The other
    // notices to the application below work the same way.
    if (CDialApp* pApp = DialGetApp()) pApp->OnNewMail();
    return 0;
}

ULONG IUserLink_OnChangeMessages(HUserLink) {
    DebugTrace("IUserLink_OnChangeMessages");
    if (CDialApp* pApp = DialGetApp()) pApp->OnChangeMessages();
    return 0;
}

ULONG IUserLink_OnJobsDelivered(HUserLink) {
    DebugTrace("IUserLink_OnJobsDelivered");
    if (CDialApp* pApp = DialGetApp()) pApp->OnJobsDelivered();
    return 0;
}

ULONG IUserLink_NotifyMail(HUserLink, const char* szUserName, LONG fNotify) {
    DebugTrace("IUserLink_NotifyMail");
    // The wire's LONG is reduced to TRUE or FALSE, so a value such as 5 arrives as TRUE.
    if (CDialApp* pApp = DialGetApp()) pApp->NotifyMail(Sz(szUserName), fNotify ? TRUE : FALSE);
    return 0;
}

ULONG IUserLink_FaxMessages(HUserLink, const char* szUserName, const char* szFaxNumber) {
    DebugTrace("IUserLink_FaxMessages( szUserName = '%s',szFaxNumber = '%s' )", Sz(szUserName), Sz(szFaxNumber));
    return 0;
}

ULONG IUserLink_Logoff(HUserLink, const char*, const char*, LONG) {
    DebugTrace("IUserLink_Logoff()");
    return 0;
}

// ---------------------------------------------------------------------------
// IAdminLink (compiled in, never registered)

void IAdminLink_IAdminLink(RPC_BINDING_HANDLE hBinding, HAdminLink* phLink) {
    DebugTrace("IAdminLink_IAdminLink");
    *phLink = CallerAllowed(hBinding, "IAdminLink_IAdminLink") ? kPlainContext : NULL;
}

void HAdminLink_rundown(HAdminLink) { DebugTrace("HAdminLink_rundown"); }

ULONG IAdminLink_OnAttn(HAdminLink, const char* szAttnComputer) {
    DebugTrace("IAdminLink_OnAttn( szAttnComputer = '%s')", Sz(szAttnComputer));
    return 0;
}

ULONG IAdminLink_OnChangeLineProperties(HAdminLink, const char*, const char*) { return 0; }

ULONG IAdminLink_OnUser(HAdminLink, const char* szUserName) {
    DebugTrace("IAdminLink_OnUser( szUserName = '%s')", Sz(szUserName));
    return 0;
}

// ---------------------------------------------------------------------------
// ICallScreenLink

void ICallScreenLink_ICallScreenLink(RPC_BINDING_HANDLE hBinding, HCallScreenLink* phLink) {
    DebugTrace("ICallScreenLink_ICallScreenLink");
    *phLink = NULL;
    // The context is already NULL at this point, so a refused caller creates no status object, and
    // the notification routines below do nothing when given a null context.
    if (!CallerAllowed(hBinding, "ICallScreenLink_ICallScreenLink")) return;
    // The status made here becomes the context itself and lives until the rundown; with no
    // application object, DialCreateStatus makes it directly.
    CDialApp* pApp = DialGetApp();
    *phLink = pApp ? pApp->CreateDialStatus() : DialCreateStatus();
}

void HCallScreenLink_rundown(HCallScreenLink hcsl) {
    DebugTrace("HCallScreenLink_rundown");
    // This is the only place in these routines where the status is given up for deletion, so it
    // must not be used through this context afterwards.
    if (hcsl) g_pfnDialDeleteStatus(Status(hcsl));
}

ULONG ICallScreenLink_BeginNotification(HCallScreenLink hcsl, const char* szAttnAddr, const char* szLineId,
                                        LONG fTransferAvailable) {
    DebugTrace("ICallScreenLink_BeginNotification: szAttnAddr=%s, szLineId=%s, fTransferAvailable=%d, hcsl=%x",
               Sz(szAttnAddr), Sz(szLineId), (int)fTransferAvailable, Hex(hcsl));
    // A null context means that no status was made for this link, so there is nothing to attach.
    if (hcsl == NULL) return 0;
    Status(hcsl)->AttachToLine(Sz(szAttnAddr), Sz(szLineId), fTransferAvailable ? TRUE : FALSE);
    DebugTrace("\tExit from ICallScreenLink_BeginNotification");
    return 0;
}

ULONG ICallScreenLink_EndNotification(HCallScreenLink hcsl) {
    DebugTrace("ICallScreenLink_EndNotification - %x", Hex(hcsl));
    // Only detaches. The status object stays alive for the context until HCallScreenLink_rundown.
    if (hcsl) Status(hcsl)->DetachFromLine();
    return 0;
}

ULONG ICallScreenLink_SetUserName(HCallScreenLink hcsl, const char* szUserName) {
    DebugTrace("ICallScreenLink_SetUserName( szUserName= '%s' )", Sz(szUserName));
    if (hcsl) Status(hcsl)->SetUserName(Sz(szUserName));
    return 0;
}

ULONG ICallScreenLink_SetCallerID(HCallScreenLink hcsl, const char* szCallerID, const char* szCallerName) {
    DebugTrace("ICallScreenLink_SetCallerID( szCallerID = '%s', szCallerName = '%s' )", Sz(szCallerID),
               Sz(szCallerName));
    if (hcsl) Status(hcsl)->SetCallerID(Sz(szCallerID), Sz(szCallerName));
    return 0;
}

ULONG ICallScreenLink_SetCallerWaveName(HCallScreenLink hcsl, ULONG cb, const BYTE* pb) {
    DebugTrace("ICallScreenLink_SetCallerWaveName");
    // The link passes the size before the bytes, while the status method takes the bytes first.
    // The name-recorded action is raised only after the status has accepted the wave.
    if (hcsl == NULL) return 0;
    // A name that is no wave image (or too large) is not offered for playing.
    if (Status(hcsl)->SetCallerWaveName(pb, cb)) Status(hcsl)->HandleCallAction(CDialStatus::ACTION_NAME_RECORDED, 0);
    return 0;
}

ULONG ICallScreenLink_WaveData(HCallScreenLink hcsl, ULONG cb, const BYTE* pb) {
    DebugTrace("ICallScreenLink_WaveData( cb = %d )", (int)cb);
    if (hcsl == NULL) return 0;
    // The player belongs to the site and not to this context, so hcsl serves here only as proof of
    // an open link. Data that arrives while the player is closed is dropped, and the caller still
    // gets 0.
    CRealTimeSound& player = CDialStatusSite::Get()->Player();
    if (player.IsOpen()) player.Write(CDialStatus::LIVE_CHANNEL, pb, cb);
    return 0;
}

ULONG ICallScreenLink_SetCallState(HCallScreenLink hcsl, LONG lState, LONG lParam) {
    DebugTrace("ICallScreenLink_SetCallState( lState = %d, lParam = %d) - %x", (int)lState, (int)lParam, Hex(hcsl));
    if (hcsl) Status(hcsl)->SetCallState(lState, lParam);
    return 0;
}

// ---------------------------------------------------------------------------

RPC_IF_HANDLE DialUserLinkServerIf() {
    // The static is built on the first call and the same handle is returned from then on, so
    // registering and unregistering can both name it. The extra parentheses keep the comma in the
    // template arguments from splitting the macro argument.
    static RPC_IF_HANDLE h =
        NTX_RPC_SERVER_IFSPEC(IUserLinkIf, IUSERLINK_PROCS, (&ntx::rpc::RundownThunk<HUserLink, HUserLink_rundown>));
    return h;
}

RPC_IF_HANDLE DialCallScreenLinkServerIf() {
    // The thunk binds HCallScreenLink_rundown to this interface; without it, a lost link would
    // leave its status object behind.
    static RPC_IF_HANDLE h = NTX_RPC_SERVER_IFSPEC(
        ICallScreenLinkIf, ICALLSCREENLINK_PROCS, (&ntx::rpc::RundownThunk<HCallScreenLink, HCallScreenLink_rundown>));
    return h;
}

RPC_IF_HANDLE DialAdminLinkServerIf() {
    static RPC_IF_HANDLE h = NTX_RPC_SERVER_IFSPEC(IAdminLinkIf, IADMINLINK_PROCS,
                                                   (&ntx::rpc::RundownThunk<HAdminLink, HAdminLink_rundown>));
    return h;
}
