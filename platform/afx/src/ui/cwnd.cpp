// CWnd: the handle map, AfxWndProc and message-map dispatch, commands and
// notifications with reflection, modal loops, and the controls' wrappers.
#include "cmn_internal.h"
#include "ui_internal.h"

#include <QApplication>

#include <cstring>
#include <unordered_map>

namespace {

// Turns the untyped member pointer kept in a message-map entry back into the handler's real type
// by writing one union member and reading the other. The assertion guards only the size, so the
// caller must choose F from the entry's signature code; a wrong choice calls the handler with the
// wrong arguments.
template <class F>
F As(AFX_PMSG pfn) {
    static_assert(sizeof(F) == sizeof(AFX_PMSG));
    union {
        AFX_PMSG generic;
        F typed;
    } u;
    u.generic = pfn;
    return u.typed;
}

// The process-wide map of permanent objects.
std::mutex g_mapLock;
// Keyed by the handle's value; the pointers are not owned. Access goes through g_mapLock, and
// MapAdd and MapRemove keep the pWnd field of the window's record in step with it.
std::unordered_map<uintptr_t, CWnd*> g_permanent;

// Temporary objects of FromHandle, per thread, freed at idle.
struct TempWnds {
    // The handles are cleared before the unique_ptrs run ~CWnd, whose first test then fails, so
    // dropping a temporary object leaves the real window alone.
    std::unordered_map<uintptr_t, std::unique_ptr<CWnd>> map;
    ~TempWnds() {
        for (auto& [k, w] : map) w->m_hWnd = NULL;
    }
};
thread_local TempWnds t_temp;

// The window being created by CWnd::CreateEx on this thread.
thread_local CWnd* t_pWndInit = nullptr;

// The message being handled, for Default().
struct CurrentMsg {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
// One message per thread. AfxWndProc saves and restores it around each dispatch, so a message sent
// from inside a handler does not disturb what Default() sees afterwards.
thread_local CurrentMsg t_cur{};

// Replaces an earlier entry for the same handle. The mutex is not recursive, so nothing called
// while it is held may go through FromHandlePermanent.
void MapAdd(HWND h, CWnd* p) {
    std::lock_guard<std::mutex> g(g_mapLock);
    g_permanent[reinterpret_cast<uintptr_t>(h)] = p;
    if (auto r = afxui::Find(h)) r->pWnd = p;
}

// Harmless when the handle has no entry: erasing an absent key does nothing, and the record is
// touched only if it is found.
void MapRemove(HWND h) {
    std::lock_guard<std::mutex> g(g_mapLock);
    g_permanent.erase(reinterpret_cast<uintptr_t>(h));
    if (auto r = afxui::Find(h)) r->pWnd = nullptr;
}

// Handler dispatch of the window-layer signatures found through OnCmdMsg.
BOOL WndCmdDispatch(CCmdTarget* pTarget, UINT nID, int, AFX_PMSG pfn, void* pExtra, UINT_PTR nSig) {
    auto* n = static_cast<AFX_NOTIFY*>(pExtra);
    // Commands carry no AFX_NOTIFY; refusing them here leaves only notifications for the
    // signatures below.
    if (!n) return FALSE;
    switch (nSig) {
    case AfxSig_vNMHDRpl:
        (pTarget->*As<void (CCmdTarget::*)(NMHDR*, LRESULT*)>(pfn))(n->pNMHDR, n->pResult);
        return TRUE;
    case AfxSig_vNMHDRplR:
        (pTarget->*As<void (CCmdTarget::*)(UINT, NMHDR*, LRESULT*)>(pfn))(nID, n->pNMHDR, n->pResult);
        return TRUE;
    case AfxSig_bNMHDRpl:
        // The two void forms above count as handled as soon as they return. This form passes on
        // the handler's own answer, so a handler can return FALSE to decline the notification.
        return (pTarget->*As<BOOL (CCmdTarget::*)(UINT, NMHDR*, LRESULT*)>(pfn))(nID, n->pNMHDR, n->pResult);
    default:
        return FALSE;
    }
}

// WM_IDLEUPDATECMDUI to a window and everything under it.
void IdleUpdateTree(HWND h) {
    ::SendMessage(h, WM_IDLEUPDATECMDUI, TRUE, 0);
    // The sibling is looked up after the child's whole subtree has been visited, so the walk is
    // depth first, with a parent told before its children.
    for (HWND c = ::GetWindow(h, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) IdleUpdateTree(c);
}

// Idle hook. The result is TRUE when some hosted thread asks for another idle pass. The test for a
// hosted thread stops such a thread from driving the idle work of its peers when it enters here
// itself.
BOOL UiIdle(CWinThread* thread, LONG lCount) {
    bool more = false;
    // After the application's idle work, each GUI-hosted thread's, in its
    // own context.
    if (thread && !afxui::IsHostedContext(thread)) {
        for (CWinThread* c : afxui::HostedContexts()) {
            CWinThread* saved = AfxGetThread();
            // OnIdle and whatever it calls find their thread through AfxGetThread, so the hosted
            // thread is made current for the call and the former one put back before the next
            // turn.
            AfxSetCurrentThread(c);
            if (c->OnIdle(lCount)) more = true;
            AfxSetCurrentThread(saved);
        }
    }
    // Done on the first pass of an idle period only. Since the temporary objects die here, a
    // pointer obtained from FromHandle must not be kept across a return to the message loop.
    if (lCount == 0) {
        // The main window's bars and panes follow their update handlers.
        if (thread && thread->m_pMainWnd && ::IsWindow(thread->m_pMainWnd->m_hWnd) &&
            ::IsWindowVisible(thread->m_pMainWnd->m_hWnd))
            IdleUpdateTree(thread->m_pMainWnd->m_hWnd);
        CWnd::DeleteTempMap();
        afxui::DeleteGdiTemps();
    }
    return more ? TRUE : FALSE;
}

// Null for a null handle, for a window with no record, and for a window whose record names no
// context.
CWinThread* ContextOfWindow(HWND h) {
    auto r = h ? afxui::Find(h) : nullptr;
    return r ? r->context : nullptr;
}

// Returns TRUE when the message has been consumed and must not be dispatched.
BOOL UiPreTranslate(CWinThread* thread, MSG* pMsg) {
    // A GUI-hosted thread's window: that thread's pre-translation, in its context.
    if (CWinThread* ctx = ContextOfWindow(pMsg->hwnd); ctx && ctx != thread && afxui::IsHostedContext(ctx)) {
        CWinThread* saved = AfxGetThread();
        AfxSetCurrentThread(ctx);
        BOOL taken = ctx->PreTranslateMessage(pMsg);
        AfxSetCurrentThread(saved);
        return taken;
    }
    // Each window up the parent chain may take the message.
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        CWnd* w = CWnd::FromHandlePermanent(h);
        if (w && w->PreTranslateMessage(pMsg)) return TRUE;
        // GetParent gives the owner for a popup, so the walk stops at the first window without
        // WS_CHILD. A key for a button in a dialog is offered to the button and then the dialog,
        // but not to the dialog's owner.
        if (!(::GetWindowLong(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return FALSE;
}

}  // namespace

// With a null thread, a window of any hosted context counts as foreign and is sent to that
// context's pre-translation.
BOOL afxui::PreTranslateWindows(MSG* pMsg) { return UiPreTranslate(nullptr, pMsg); }

namespace {

// Constructing the global object plugs the window layer into the command dispatcher, the idle loop
// and pre-translation during static initialization, without an explicit call.
struct Installer {
    Installer() {
        AfxSetCmdMsgDispatcher(&WndCmdDispatch);
        AfxSetIdleHook(&UiIdle);
        AfxSetPreTranslateHook(&UiPreTranslate);
    }
} g_installer;

}  // namespace

// Called by CreateWindowEx before the first message of a new window.
void AfxHookWindowCreate(HWND h) {
    CWnd* p = t_pWndInit;
    if (!p) return;
    // Cleared before anything else is done, so that windows created while this one handles its
    // first messages are not bound to the same object.
    t_pWndInit = nullptr;
    p->m_hWnd = h;
    MapAdd(h, p);
    // The previous procedure is kept because CWnd::DefWindowProc passes unhandled messages to it;
    // without it a "Button" or "Edit" would lose its built-in behaviour.
    p->m_pfnSuper = reinterpret_cast<WNDPROC>(::SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

// Entry point for windows created or subclassed through CWnd. It finds the object, makes the
// message and the owning thread current, calls WindowProc, and takes the object off its handle
// after WM_NCDESTROY. A window whose object has been detached gets the system's default
// processing.
LRESULT CALLBACK AfxWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    CWnd* p = CWnd::FromHandlePermanent(h);
    if (!p) return ::DefWindowProc(h, msg, wp, lp);
    CurrentMsg saved = t_cur;
    t_cur = CurrentMsg{h, msg, wp, lp};
    // A GUI-hosted thread's window runs in that thread's context.
    CWinThread* ctx = ContextOfWindow(h);
    if (ctx && !afxui::IsHostedContext(ctx)) ctx = nullptr;  // that thread has ended
    CWinThread* savedThread = nullptr;
    if (ctx) {
        savedThread = AfxGetThread();
        AfxSetCurrentThread(ctx);
    }
    // This is also the result when a handler throws a CException, since the catch block leaves it
    // unchanged.
    LRESULT r = 0;
    try {
        r = p->WindowProc(msg, wp, lp);
    } catch (CException* e) {
        // A handler's exception stops at the message: the platform's loop
        // would report it the same way.
        e->Delete();
    }
    t_cur = saved;
    // Comes after WindowProc, so handlers of this last message still see a valid m_hWnd and a map
    // entry.
    if (msg == WM_NCDESTROY) {
        // The object outlives its window: detach it and let it go.
        if (CWnd::FromHandlePermanent(h) == p) {
            MapRemove(h);
            // The end of a thread's main window ends the thread's loop.
            CWinThread* thread = AfxGetThread();
            if (thread && thread->m_pMainWnd == p) {
                thread->m_pMainWnd = nullptr;
                // A GUI-hosted thread ends alone, after this dispatch.
                if (afxui::IsHostedContext(thread)) afxui::EndHostedContextLater(thread);
                else ::PostQuitMessage(0);
            }
            if (thread && thread->m_pActiveWnd == p) thread->m_pActiveWnd = nullptr;
            // The handle is cleared first and PostNcDestroy comes last, because an override may
            // delete the object. Nothing after it may use p.
            p->m_hWnd = NULL;
            p->PostNcDestroy();
        }
    }
    // Restored only now because the destruction steps above ask AfxGetThread for the window's own
    // thread, not the one that was current on entry.
    if (ctx) AfxSetCurrentThread(savedThread);
    return r;
}

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Applies only to an object that still owns its map entry. Inside this destructor virtual
    // calls stop at CWnd's level, so a derived class that needs its own overrides to run during
    // destruction must destroy the window earlier.
    if (m_hWnd && !m_bTemporary && FromHandlePermanent(m_hWnd) == this) {
        HWND h = m_hWnd;
        ::DestroyWindow(h);
        // A window that was only attached does not run AfxWndProc, so its destruction has not
        // removed the entry; without this the map would keep a pointer to a dead object.
        if (FromHandlePermanent(h) == this) MapRemove(h);
    }
}

// Null when no permanent object is registered. The lock covers the lookup only, not the lifetime
// of the object returned.
CWnd* PASCAL CWnd::FromHandlePermanent(HWND h) {
    if (!h) return nullptr;
    std::lock_guard<std::mutex> g(g_mapLock);
    auto it = g_permanent.find(reinterpret_cast<uintptr_t>(h));
    return it == g_permanent.end() ? nullptr : it->second;
}

// Returns an object for every non-null handle: the permanent one if it exists, otherwise a plain
// CWnd from this thread's temporary map. The same temporary is returned until DeleteTempMap runs.
CWnd* PASCAL CWnd::FromHandle(HWND h) {
    if (!h) return nullptr;
    if (CWnd* p = FromHandlePermanent(h)) return p;
    auto& slot = t_temp.map[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = h;
        // Keeps ~CWnd from treating the window as its own and destroying it.
        slot->m_bTemporary = true;
    }
    return slot.get();
}

void PASCAL CWnd::DeleteTempMap() {
    for (auto& [k, w] : t_temp.map) w->m_hWnd = NULL;
    t_temp.map.clear();
}

// Refuses a null handle, a handle without a window record, and one that already has a permanent
// object. It does not change the window procedure, so messages reach the object only after
// SubclassWindow.
BOOL CWnd::Attach(HWND h) {
    if (!h || !afxui::Find(h) || FromHandlePermanent(h)) return FALSE;
    m_hWnd = h;
    MapAdd(h, this);
    return TRUE;
}

// The window lives on without its object. If AfxWndProc is still its procedure, later messages get
// only ::DefWindowProc; UnsubclassWindow is the call that also puts the old procedure back.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) MapRemove(h);
    m_hWnd = NULL;
    return h;
}

BOOL CWnd::SubclassWindow(HWND h) {
    if (!Attach(h)) return FALSE;
    // Runs with m_hWnd already valid but before the procedure is swapped, so messages sent to the
    // window from an override still go to its former procedure.
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(::SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    return TRUE;
}

// FALSE when there is no parent, when the parent has no control with this ID, or when the control
// already has a permanent object.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : NULL;
    return h ? SubclassWindow(h) : FALSE;
}

// The old procedure goes back before Detach. In the other order, a message arriving in between
// would find no object and skip the control's own procedure.
HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return NULL;
    ::SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

// An override may edit the structure, which CreateEx then uses for the real call, or return FALSE
// to cancel the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                    HMENU menu, LPVOID param) {
    // Filled by position, and the structure lists its geometry backwards: cy, cx, y, x.
    CREATESTRUCT cs{param, AfxGetInstanceHandle(), menu, parent, cy, cx, y, x, static_cast<LONG>(style), name, cls, exStyle};
    if (!PreCreateWindow(cs)) {
        // Lets a class that deletes itself in PostNcDestroy be freed although no window ever
        // existed. After a FALSE result the caller must not assume that such an object is still
        // there.
        PostNcDestroy();
        return FALSE;
    }
    if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(0);
    // Picked up by AfxHookWindowCreate, so the object is already bound when the window's first
    // message arrives and its creation handlers run.
    t_pWndInit = this;
    HWND h = ::CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                              cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Normally cleared by the hook already. If the creation failed before reaching it, a leftover
    // pointer would be bound to the next window made on this thread.
    t_pWndInit = nullptr;
    if (!h) return FALSE;
    return TRUE;
}

// The creation context (views) reaches WM_CREATE as lpCreateParams.
BOOL CWnd::Create(LPCSTR cls, LPCSTR name, DWORD style, const RECT& rc, CWnd* parent, UINT id, void* context) {
    // WS_CHILD is always added, and the control's ID travels in the menu argument, as Win32
    // expects for child windows. The rectangle becomes position and size: {10, 20, 110, 50} gives
    // x 10, y 20, width 100, height 30.
    return CreateEx(0, cls, name, style | WS_CHILD, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                    parent ? parent->m_hWnd : NULL, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), context);
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

namespace afxui {
// The message and lParam that a control's wrapper was offered and did not take, as noted by
// OnWndMsg for the WindowProc call now running.
thread_local ReflectDeclined t_reflectDeclined;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    // Each message starts with an empty note, and the outer one is put back afterwards, so a
    // nested message cannot leave its own note behind.
    const afxui::ReflectDeclined outer = afxui::t_reflectDeclined;
    afxui::t_reflectDeclined = {};
    if (!OnWndMsg(msg, wp, lp, &r)) r = DefWindowProc(msg, wp, lp);
    afxui::t_reflectDeclined = outer;
    return r;
}

// Continues with the procedure that was in place before AfxWndProc, or with the system's default
// when none was recorded.
LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    if (m_pfnSuper) return ::CallWindowProc(m_pfnSuper, m_hWnd, msg, wp, lp);
    return ::DefWindowProc(m_hWnd, msg, wp, lp);
}

// Replays the message as it arrived, not the arguments a handler was given. An override that calls
// CWnd::OnSize with changed numbers still has the original wParam and lParam processed. Meaningful
// only while a message of this window is being handled.
LRESULT CWnd::Default() { return DefWindowProc(t_cur.msg, t_cur.wp, t_cur.lp); }

// Returns FALSE when nothing took the message, which makes WindowProc go on to DefWindowProc.
// WM_COMMAND and WM_NOTIFY leave for their own routing before the message map is searched.
BOOL CWnd::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    LRESULT lr = 0;
    if (msg == WM_COMMAND) {
        if (!OnCommand(wp, lp)) return FALSE;
        if (pResult) *pResult = 1;
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        NMHDR* n = reinterpret_cast<NMHDR*>(lp);
        if (!n || !OnNotify(wp, lp, &lr)) return FALSE;
        if (pResult) *pResult = lr;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* e = nullptr;
    // The search goes from the most derived class to its bases and stops at the first match, so a
    // derived entry hides a base entry for the same message.
    for (const AFX_MSGMAP* map = AfxMessageMapAccess::Get(this); map && !e;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        if (msg < 0xC000) {
            e = AfxFindMessageEntry(map->lpEntries, msg, 0, 0);
        } else {
            // Registered messages get their number at run time, so an entry cannot hold it as a
            // constant. It stores 0xC000 as its message and, in nSig, the address of the variable
            // with the real number. If that variable holds 0xC123, the entry matches message
            // 0xC123.
            for (const AFX_MSGMAP_ENTRY* p = map->lpEntries; p->nSig != AfxSig_end; ++p) {
                if (p->nMessage == 0xC000 && *reinterpret_cast<const UINT*>(p->nSig) == msg) {
                    e = p;
                    break;
                }
            }
        }
    }
    if (!e) {
        // Owner draw and colours the window does not handle itself: the
        // control's wrapper may (reflection).
        if (HWND ctl = afxui::ControlOfMessage(m_hWnd, msg, wp, lp); ctl && ::IsChild(m_hWnd, ctl)) {
            // A control without a permanent object has no wrapper to ask, and the test against
            // this keeps the window from reflecting a message to itself.
            if (CWnd* c = FromHandlePermanent(ctl); c && c != this) {
                LRESULT res = 0;
                if (c->OnChildNotify(msg, wp, lp, &res)) {
                    if (pResult) *pResult = res;
                    return TRUE;
                }
                afxui::t_reflectDeclined = {msg, lp};
            }
        }
        return FALSE;
    }
    using W = CWnd;
    // In such an entry nSig is an address and not a signature code, so the signature is fixed
    // here.
    UINT_PTR sig = e->nMessage == 0xC000 ? AfxSig_lwlW : e->nSig;
    // The signature code decides how wParam and lParam are unpacked and which type the pointer is
    // cast to. Void handlers leave the result at 0; an unknown code counts as not handled.
    switch (sig) {
    case AfxSig_is: lr = (this->*As<int (W::*)(LPCREATESTRUCT)>(e->pfn))(reinterpret_cast<LPCREATESTRUCT>(lp)); break;
    case AfxSig_vv: (this->*As<void (W::*)()>(e->pfn))(); break;
    case AfxSig_vwii:
        (this->*As<void (W::*)(UINT, int, int)>(e->pfn))(static_cast<UINT>(wp), static_cast<short>(LOWORD(lp)),
                                                         static_cast<short>(HIWORD(lp)));
        break;
    // The halves are cast to short because coordinates can be negative. With the mouse captured
    // and 10 pixels left of the client area, the low word is 0xFFF6, which must become -10 and not
    // 65526.
    case AfxSig_vwp:
        (this->*As<void (W::*)(UINT, CPoint)>(e->pfn))(static_cast<UINT>(wp),
                                                       CPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
        break;
    case AfxSig_vwt: (this->*As<void (W::*)(UINT_PTR)>(e->pfn))(static_cast<UINT_PTR>(wp)); break;
    case AfxSig_vW: (this->*As<void (W::*)(CWnd*)>(e->pfn))(FromHandle(reinterpret_cast<HWND>(wp))); break;
    case AfxSig_bD: lr = (this->*As<BOOL (W::*)(CDC*)>(e->pfn))(CDC::FromHandle(reinterpret_cast<HDC>(wp))); break;
    case AfxSig_vbw: (this->*As<void (W::*)(BOOL, UINT)>(e->pfn))(static_cast<BOOL>(wp), static_cast<UINT>(lp)); break;
    case AfxSig_vb: (this->*As<void (W::*)(BOOL)>(e->pfn))(static_cast<BOOL>(wp)); break;
    case AfxSig_vwww:
        (this->*As<void (W::*)(UINT, UINT, UINT)>(e->pfn))(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));
        break;
    // A scroll message from the window's own bars has a null lParam, and FromHandle then yields a
    // null CScrollBar pointer; handlers must allow for it.
    case AfxSig_vwwS:
        (this->*As<void (W::*)(UINT, UINT, CScrollBar*)>(e->pfn))(
            LOWORD(wp), HIWORD(wp), reinterpret_cast<CScrollBar*>(FromHandle(reinterpret_cast<HWND>(lp))));
        break;
    case AfxSig_wv: lr = (this->*As<UINT (W::*)()>(e->pfn))(); break;
    case AfxSig_vh: (this->*As<void (W::*)(HDROP)>(e->pfn))(reinterpret_cast<HDROP>(wp)); break;
    case AfxSig_vMwb:
        (this->*As<void (W::*)(CMenu*, UINT, BOOL)>(e->pfn))(CMenu::FromHandle(reinterpret_cast<HMENU>(wp)), LOWORD(lp),
                                                            HIWORD(lp));
        break;
    case AfxSig_bv: lr = (this->*As<BOOL (W::*)()>(e->pfn))(); break;
    case AfxSig_lwlW:
    case AfxSig_lwl: lr = (this->*As<LRESULT (W::*)(WPARAM, LPARAM)>(e->pfn))(wp, lp); break;
    default: return FALSE;
    }
    if (pResult) *pResult = lr;
    return TRUE;
}

// The low word of wParam is the ID and the high word the notification code; a non-null lParam is
// the control that sent it. TRUE means that the command needs no further processing.
BOOL CWnd::OnCommand(WPARAM wp, LPARAM lp) {
    UINT id = LOWORD(wp);
    int code = HIWORD(wp);
    HWND ctl = reinterpret_cast<HWND>(lp);
    if (ctl) {
        // A control's notification is first offered to the control itself.
        CWnd* child = FromHandlePermanent(ctl);
        if (child && child->OnChildNotify(WM_COMMAND, wp, lp, nullptr)) return TRUE;
        // The control's own handler may have destroyed it. Routing then stops, and the command
        // counts as handled.
        if (!::IsWindow(ctl)) return TRUE;
    }
    if (!ctl) {
        // A menu item or accelerator (code 0 or 1) is refused while its
        // update handler disables it.
        if (code == 0 || code == 1) {
            // Only records whether the update handler enables the command. It starts as enabled,
            // so a command without an update handler goes through, and the empty setters leave the
            // visible menu untouched.
            struct TestCmdUI : CCmdUI {
                BOOL enabled = TRUE;
                void Enable(BOOL on) override {
                    enabled = on;
                    m_bEnableChanged = TRUE;
                }
                void SetCheck(int) override {}
                void SetRadio(BOOL) override {}
                void SetText(LPCSTR) override {}
            } state;
            state.m_nID = id;
            OnCmdMsg(id, static_cast<int>(CN_UPDATE_COMMAND_UI), &state, nullptr);
            // A disabled command is reported as handled, so it is swallowed and does not reach
            // default processing.
            if (!state.enabled) return TRUE;
        }
        // Menu and accelerator commands share one code from here on. For example, wParam
        // 0x00010065 is ID 101 with accelerator code 1, and it is routed as 101 with CN_COMMAND.
        code = CN_COMMAND;
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lp, LRESULT* pResult) {
    NMHDR* n = reinterpret_cast<NMHDR*>(lp);
    CWnd* child = FromHandlePermanent(n->hwndFrom);
    // The child sees the notification before this window's own command routing does; if it takes
    // it, the parent's handlers are not called.
    if (child && child->OnChildNotify(WM_NOTIFY, 0, lp, pResult)) return TRUE;
    // Lives on the stack for this call only. WndCmdDispatch unpacks it into the handler's NMHDR
    // and result arguments.
    AFX_NOTIFY notify{pResult, n};
    // The code and WM_NOTIFY are packed into one number, which keeps these apart from WM_COMMAND
    // codes. NM_CLICK is -2, so its low word is 0xFFFE, and with WM_NOTIFY, 0x004E, the routed
    // code is 0x004EFFFE.
    return OnCmdMsg(static_cast<UINT>(n->idFrom), static_cast<int>(MAKELONG(n->code, WM_NOTIFY)), &notify, nullptr);
}

// Default reflection, which passes the message to AfxReflectChildNotify for this object. The
// control classes below override it to catch owner-draw messages first.
BOOL CWnd::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    return AfxReflectChildNotify(this, msg, wp, lp, pResult);
}
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::DoDataExchange(CDataExchange*) {}

void CWnd::GetWindowText(CString& s) const {
    int n = ::GetWindowTextLength(m_hWnd);
    // One extra byte for the terminator; a window without text still gives a valid one-byte
    // buffer.
    std::vector<char> buf(static_cast<size_t>(std::max(n, 0)) + 1);
    ::GetWindowText(m_hWnd, buf.data(), static_cast<int>(buf.size()));
    s = buf.data();
}

int CWnd::GetDlgItemText(int id, CString& s) const {
    HWND h = ::GetDlgItem(m_hWnd, id);
    // Emptied before the lookup, so a missing control gives an empty string and length 0, not the
    // caller's old text.
    s.Empty();
    if (!h) return 0;
    FromHandle(h)->GetWindowText(s);
    return s.GetLength();
}

void CWnd::ClientToScreen(LPRECT r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ::ClientToScreen(m_hWnd, &a);
    ::ClientToScreen(m_hWnd, &b);
    *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(LPRECT r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    *r = RECT{a.x, a.y, b.x, b.y};
}

// Centres on the given window, else on the owner, else on the screen. A child window ignores the
// argument and is centred on its parent.
void CWnd::CenterWindow(CWnd* alt) {
    RECT me, area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    GetWindowRect(&me);
    HWND around = alt ? alt->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (GetStyle() & WS_CHILD) around = ::GetParent(m_hWnd);
    if (around) {
        ::GetWindowRect(around, &area);
    }
    int w = me.right - me.left, h = me.bottom - me.top;
    // Worked out in screen coordinates. A 400 by 300 window on a 1920 by 1080 area lands at ((0 +
    // 1920 - 400) / 2, (0 + 1080 - 300) / 2), that is (760, 390).
    POINT p{(area.left + area.right - w) / 2, (area.top + area.bottom - h) / 2};
    // A child's position is set relative to its parent's client area, so the screen point must be
    // converted first.
    if (GetStyle() & WS_CHILD) ::ScreenToClient(::GetParent(m_hWnd), &p);
    SetWindowPos(nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }

int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC) return 0;
    HDC h = pDC->m_hDC;
    // The handle is taken out of the wrapper before it is released, so the CDC does not go on
    // referring to a DC that has been given back.
    pDC->Detach();
    return ::ReleaseDC(m_hWnd, h);
}

void CWnd::SetFont(CFont* f, BOOL redraw) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(f ? f->m_hObject : NULL), redraw); }
CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }

// Bits are removed before others are added, so a bit named in both ends up set: style 3 with
// remove 2 and add 6 gives 7. FALSE means that the style was already as requested, and the flags
// are then not applied.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    DWORD s = GetStyle();
    DWORD n = (s & ~remove) | add;
    if (n == s) return FALSE;
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(n));
    // Position, size, order and activation stay as they are; the call exists for the extra flags,
    // such as SWP_FRAMECHANGED.
    if (flags) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return ::MessageBox(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

void CWnd::DragAcceptFiles(BOOL accept) { ::DragAcceptFiles(m_hWnd, accept); }

// Default handlers: what the previous procedure does.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnPaletteChanged(CWnd*) { Default(); }
BOOL CWnd::OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
void CWnd::OnDropFiles(HDROP) { Default(); }
// Windows other than frames leave a popup's items as they are.
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }

// ---------------------------------------------------------------------------
// Modal loops.

namespace {
afx::ModalIdleHook g_modalIdle = nullptr;
}

// Returns the former hook so that the caller can put it back.
afx::ModalIdleHook afx::SetModalIdleHook(afx::ModalIdleHook hook) {
    afx::ModalIdleHook old = g_modalIdle;
    g_modalIdle = hook;
    return old;
}

namespace afxui {
// The innermost running loop is at the back. RunModalLoop pushes its frame on entry and pops it on
// exit, so nested dialogs must end in reverse order.
std::vector<ModalFrame>& ModalStack() {
    static std::vector<ModalFrame> s;
    return s;
}
}  // namespace afxui

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

// The result is stored even if no loop is running, and a second call replaces it. The wake-up
// message is posted only on the call that ends the loop, which could otherwise stay blocked in
// WaitMessage.
void CWnd::EndModalLoop(int result) {
    m_nModalResult = result;
    if (m_nFlags & WF_CONTINUEMODAL) {
        m_nFlags &= ~WF_CONTINUEMODAL;
        ::PostMessage(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
    }
}

// Dispatches messages until EndModalLoop clears the flag, the window is destroyed or a quit
// message arrives, and returns the last stored result. Each time the queue runs empty it does idle
// work before it waits.
int CWnd::RunModalLoop(DWORD flags) {
    m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
    // Kept in a local because m_hWnd is cleared when the window is destroyed, and the loop must
    // still be able to test and report the original handle.
    HWND self = m_hWnd;
    auto rec = afxui::Find(self);
    int kind = rec ? rec->modalKind : 0;
    rec.reset();
    afxui::ModalStack().push_back(afxui::ModalFrame{self, kind, 0});
    // With MLF_SHOWONIDLE the window stays hidden until the queue has first run empty, so it
    // appears after its set-up messages have been handled.
    bool shown = (flags & MLF_SHOWONIDLE) == 0;
    int idle = 0;
    CWinThread* thread = AfxGetThread();
    while (ContinueModal() && ::IsWindow(self)) {
        MSG msg;
        bool any = false;
        // The flag is tested before each message is taken, so once a handler ends the loop the
        // remaining messages are left for the outer one.
        while (ContinueModal() && ::PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
            any = true;
            if (msg.message == WM_QUIT) {
                // The application is ending: leave the quit for the outer loop.
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                // Quitting ends this loop without setting a result; RunModalLoop returns whatever
                // m_nModalResult already held.
                m_nFlags &= ~WF_CONTINUEMODAL;
                break;
            }
            // Without a thread object of the layer's, the windows' own
            // pre-translation still runs.
            bool taken = thread ? thread->PreTranslateMessage(&msg) != FALSE : UiPreTranslate(nullptr, &msg) != FALSE;
            if (!taken) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
        // The last message may have ended the loop or destroyed the window. Without this test the
        // idle steps would go to a dead handle.
        if (!ContinueModal() || !::IsWindow(self)) break;
        if (!shown) {
            ::ShowWindow(self, SW_SHOWNORMAL);
            shown = true;
            // Showing the window queues new messages; they are handled before the first idle pass.
            continue;
        }
        // Idle: the owner's kick, then the test driver.
        if (!(flags & MLF_NOIDLEMSG)) {
            HWND owner = ::GetParent(self);
            if (owner) ::SendMessage(owner, 0x0121 /* WM_ENTERIDLE */, 0, reinterpret_cast<LPARAM>(self));
        }
        ::SendMessage(self, WM_KICKIDLE, 0, idle);
        // WM_KICKIDLE has just been sent with the old value, so the first pass sends 0 while the
        // frame and the hook see 1. The count keeps growing for the life of the loop.
        afxui::ModalStack().back().idle = ++idle;
        // A TRUE answer means that the hook may have caused more work, so the queue is polled
        // again instead of waiting.
        if (g_modalIdle && g_modalIdle(self, kind, idle)) continue;
        // The idle message or the hook may have called EndModalLoop.
        if (!ContinueModal()) break;
        (void)any;
        ::WaitMessage();
    }
    afxui::ModalStack().pop_back();
    // The object is used after its window may be gone, so a class run through this loop must not
    // delete itself in PostNcDestroy.
    m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
    return m_nModalResult;
}

// ---------------------------------------------------------------------------
// Classes and text.

namespace {
LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProc(h, m, w, l); }
}  // namespace

// Returns one class name for each combination of arguments and registers the class on first use.
// Style 3 with no cursor, brush or icon gives "Afx:3:0:0:0". The names are never erased and map
// nodes do not move, so the returned pointer stays valid.
LPCSTR AFXAPI AfxRegisterWndClass(UINT style, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::mutex m;
    static std::unordered_map<std::string, std::string> names;
    char key[128];
    std::snprintf(key, sizeof key, "Afx:%x:%lx:%lx:%lx", style, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cursor)),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(background)),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(icon)));
    std::lock_guard<std::mutex> g(m);
    auto it = names.find(key);
    if (it != names.end()) return it->second.c_str();
    WNDCLASS wc{};
    wc.style = style;
    wc.lpfnWndProc = &PlainProc;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = key;
    RegisterClass(&wc);
    return names.emplace(key, key).first->second.c_str();
}

void AFXAPI AfxSetWindowText(HWND h, LPCSTR s) {
    int n = ::GetWindowTextLength(h);
    std::vector<char> buf(static_cast<size_t>(std::max(n, 0)) + 2);
    ::GetWindowText(h, buf.data(), static_cast<int>(buf.size()));
    // Text is set only when it differs, which spares the window a needless repaint; a null string
    // is compared as an empty one.
    if (std::strcmp(buf.data(), s ? s : "") != 0) ::SetWindowText(h, s);
}

// ---------------------------------------------------------------------------
// Controls.

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rc, CWnd* parent, UINT id) {
    return CWnd::Create("Button", caption, style, rc, parent, id);
}
BOOL CEdit::Create(DWORD style, const RECT& rc, CWnd* parent, UINT id) {
    return CWnd::Create("Edit", "", style, rc, parent, id);
}
BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rc, CWnd* parent, UINT id) {
    return CWnd::Create("Static", text, style, rc, parent, id);
}

// Owner draw reflected to the wrappers: the message a parent left to the
// control goes to the wrapper's virtual, and counts as handled.
namespace {
// A template because CListBox and CComboBox have these virtuals in common but no shared base that
// declares them. FALSE is returned for other messages, which the callers then pass to
// CWnd::OnChildNotify.
template <class T>
BOOL OwnerItemNotify(T* ctl, UINT msg, LPARAM lp, LRESULT* pResult) {
    LRESULT r = TRUE;
    switch (msg) {
    case WM_DRAWITEM: ctl->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lp)); break;
    case WM_MEASUREITEM: ctl->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lp)); break;
    // The only case with a result of its own, the sort order of two items; the others report TRUE.
    case WM_COMPAREITEM: r = ctl->CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lp)); break;
    case WM_DELETEITEM: ctl->DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lp)); break;
    default: return FALSE;
    }
    if (pResult) *pResult = r;
    return TRUE;
}
}  // namespace

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}
BOOL CButton::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    if (msg != WM_DRAWITEM || !lp) return CWnd::OnChildNotify(msg, wp, lp, pResult);
    // The message counts as handled even if DrawItem is the empty base version, so a wrapped
    // owner-draw button without an override stays undrawn.
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lp));
    if (pResult) *pResult = TRUE;
    return TRUE;
}

void CStatic::DrawItem(LPDRAWITEMSTRUCT) {}
// Works like the button's version: only WM_DRAWITEM with a structure is taken, and the rest goes
// to the default reflection.
BOOL CStatic::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    if (msg != WM_DRAWITEM || !lp) return CWnd::OnChildNotify(msg, wp, lp, pResult);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lp));
    if (pResult) *pResult = TRUE;
    return TRUE;
}

void CListBox::DrawItem(LPDRAWITEMSTRUCT) {}
void CListBox::MeasureItem(LPMEASUREITEMSTRUCT) {}
// Zero means that the items sort as equal; an override returns -1 or 1 to put the first item
// before or after the second.
int CListBox::CompareItem(LPCOMPAREITEMSTRUCT) { return 0; }
void CListBox::DeleteItem(LPDELETEITEMSTRUCT) {}
BOOL CListBox::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    // The structure pointer is checked first because the virtuals receive it unchecked.
    if (lp && OwnerItemNotify(this, msg, lp, pResult)) return TRUE;
    return CWnd::OnChildNotify(msg, wp, lp, pResult);
}

void CComboBox::DrawItem(LPDRAWITEMSTRUCT) {}
void CComboBox::MeasureItem(LPMEASUREITEMSTRUCT) {}
int CComboBox::CompareItem(LPCOMPAREITEMSTRUCT) { return 0; }
void CComboBox::DeleteItem(LPDELETEITEMSTRUCT) {}
BOOL CComboBox::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* pResult) {
    if (lp && OwnerItemNotify(this, msg, lp, pResult)) return TRUE;
    return CWnd::OnChildNotify(msg, wp, lp, pResult);
}

void CListBox::GetText(int i, CString& s) const {
    int n = static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i)));
    // LB_GETTEXTLEN answers LB_ERR, which is -1, for an invalid index; the caller then gets an
    // empty string.
    if (n < 0) {
        s.Empty();
        return;
    }
    // The length reported excludes the terminator, hence the extra byte.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    SendMessage(LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    s = buf.data();
}

void CComboBox::GetLBText(int i, CString& s) const {
    int n = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i)));
    // As in the list box, an invalid index gives CB_ERR, -1, and an empty string.
    if (n < 0) {
        s.Empty();
        return;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    s = buf.data();
}
