// Menus: the HMENU model, popup menus tracked in a Win32-style loop on a
// QMenu built from the model when it opens, CMenu, and command UI updates
// (CCmdUI) for menu items and dialog controls.
#include "ui_internal.h"

#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#endif

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <cstring>
#include <unordered_map>

namespace {

// One entry of a menu. A popup entry carries its child handle in sub and leaves id at 0; the other
// kinds carry a command id and leave sub at NULL. MF_POPUP in flags tells which of the two fields
// counts, so test it before reading either.
struct MenuItem {
    UINT id = 0;
    UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    std::string text;
    HMENU sub = NULL;
};

struct MenuRec {
    bool popup = false;
    std::vector<MenuItem> items;
};

// Guards the handle table and the handle counter. It is not recursive, so no function may call M
// or NewMenu while holding it.
std::mutex g_menuLock;
std::unordered_map<uintptr_t, std::shared_ptr<MenuRec>> g_menus;
// Handles are counter values, not pointers: 0x6000, 0x6004, 0x6008 and so on. The counter only
// goes up, so the handle of a destroyed menu is not given to a later one and simply fails its
// lookup.
uintptr_t g_nextMenu = 0x6000;
afx::MenuHook g_menuHook = nullptr;

// Turns a handle into its record, or null for an unknown or destroyed one. The lock covers only
// the table lookup; callers work on the items after it is released. The shared pointer they hold
// keeps the record alive even if the handle is erased meanwhile.
std::shared_ptr<MenuRec> M(HMENU h) {
    std::lock_guard<std::mutex> g(g_menuLock);
    auto it = g_menus.find(reinterpret_cast<uintptr_t>(h));
    return it == g_menus.end() ? nullptr : it->second;
}

HMENU NewMenu(bool popup) {
    auto m = std::make_shared<MenuRec>();
    m->popup = popup;
    std::lock_guard<std::mutex> g(g_menuLock);
    uintptr_t v = g_nextMenu;
    g_nextMenu += 4;
    g_menus.emplace(v, m);
    return reinterpret_cast<HMENU>(v);
}

// The item at a position, or the first item with a command id, searching
// popups too (the platform's MF_BYCOMMAND).
MenuItem* Locate(HMENU h, UINT pos, UINT flags, std::shared_ptr<MenuRec>* owner = nullptr, size_t* index = nullptr) {
    auto m = M(h);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (pos >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        if (index) *index = pos;
        return &m->items[pos];
    }
    // The search goes depth first: a popup's contents are tried before the items that follow it,
    // so with duplicate ids the earlier one in that order wins. Popup entries themselves never
    // match by id.
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        if (!(it.flags & MF_POPUP) && it.id == pos) {
            if (owner) *owner = m;
            if (index) *index = i;
            return &it;
        }
        if (it.flags & MF_POPUP)
            if (MenuItem* sub = Locate(it.sub, pos, flags, owner, index)) return sub;
    }
    return nullptr;
}

MenuItem MakeItem(UINT flags, UINT_PTR id, LPCSTR text) {
    MenuItem it;
    // Only state and kind bits are stored. Lookup bits such as MF_BYPOSITION are dropped, so
    // callers can pass their flags through unfiltered.
    it.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    // For a popup the id argument is really the child menu's handle, as in the Win32 calls.
    if (flags & MF_POPUP) it.sub = reinterpret_cast<HMENU>(id);
    else it.id = static_cast<UINT>(id);
    if (text && !(flags & MF_SEPARATOR)) it.text = text;
    return it;
}

#if NTX_AFX_HAVE_RES
void Fill(HMENU h, const std::vector<res::MenuEntry>& entries) {
    for (const res::MenuEntry& e : entries) {
        if (e.separator) {
            AppendMenu(h, MF_SEPARATOR, 0, nullptr);
        } else if (e.popup) {
            HMENU sub = CreatePopupMenu();
            // The child is filled before it is appended. From then on the parent's entry holds its
            // handle, and destroying the parent destroys the child too.
            Fill(sub, e.children);
            AppendMenu(h, MF_POPUP | (e.flags & (MF_GRAYED | MF_DISABLED)), reinterpret_cast<UINT_PTR>(sub), e.text);
        } else {
            AppendMenu(h, MF_STRING | (e.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED)), e.id, e.text);
        }
    }
}
#endif

// An item's text, with the shortcut text after a tab split off.
QString ItemText(const MenuItem& it, QString* shortcut) {
    QString text = QString::fromUtf8(it.text.c_str());
    if (int tab = static_cast<int>(text.indexOf('\t')); tab >= 0) {
        *shortcut = text.mid(tab + 1);
        text = text.left(tab);
    }
    return text;
}

// A command item's enabled and checked state from its flags.
void SetItemState(QAction* a, UINT flags) {
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    a->setCheckable(flags & MF_CHECKED);
    a->setChecked(flags & MF_CHECKED);
}

// Builds a one-time copy of the model for TrackPopupMenu, nested popups included. A click writes
// the item's id through chosen, so that variable must outlive the clicks. Submenus are children of
// q and go away with it. An unknown handle gives an empty menu, not null.
QMenu* BuildQMenu(HMENU h, QWidget* parent, UINT* chosen) {
    auto m = M(h);
    auto* q = new QMenu(parent);
    if (!m) return q;
    for (const MenuItem& it : m->items) {
        if (it.flags & MF_SEPARATOR) {
            q->addSeparator();
            continue;
        }
        QString shortcut;
        QString text = ItemText(it, &shortcut);
        if (it.flags & MF_POPUP) {
            QMenu* sub = BuildQMenu(it.sub, q, chosen);
            sub->setTitle(text);
            sub->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            q->addMenu(sub);
            continue;
        }
        QAction* a = q->addAction(text);
        if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
        SetItemState(a, it.flags);
        // The id is copied because the lambda runs after the loop's reference to the item is gone.
        UINT id = it.id;
        QObject::connect(a, &QAction::triggered, [chosen, id] { *chosen = id; });
    }
    return q;
}

// The items of sub into q; a chosen one is posted to owner as a command.
void FillQMenu(QMenu* q, HMENU sub, HWND owner) {
    auto m = M(sub);
    if (!m) return;
    for (const MenuItem& it : m->items) {
        if (it.flags & MF_SEPARATOR) {
            q->addSeparator();
            continue;
        }
        QString shortcut;
        QString text = ItemText(it, &shortcut);
        if (it.flags & MF_POPUP) {
            QMenu* inner = q->addMenu(text);
            inner->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            HMENU child = it.sub;
            // The child handle is captured, not its record, so each opening looks the menu up
            // again and shows its present items. The owner is told first, so its changes are in
            // the model before it is read.
            QObject::connect(inner, &QMenu::aboutToShow, [inner, child, owner] {
                ::SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(child), MAKELPARAM(0, FALSE));
                inner->clear();
                FillQMenu(inner, child, owner);
            });
            FillQMenu(inner, child, owner);
            continue;
        }
        // The shortcut text is shown only: keys go through the accelerators.
        QAction* a = q->addAction(shortcut.isEmpty() ? text : text + '\t' + shortcut);
        SetItemState(a, it.flags);
        UINT id = it.id;
        QObject::connect(a, &QAction::triggered, [owner, id] { ::PostMessage(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0); });
    }
}

}  // namespace

// Rebuilds the bar from the top level of the model. Does nothing if the widget is not a QMenuBar
// or the handle is unknown, and then leaves the old contents in place.
void afxui::FillMenuBar(QWidget* w, HMENU menu, HWND owner) {
    auto* bar = qobject_cast<QMenuBar*>(w);
    auto m = M(menu);
    if (!bar || !m) return;
    bar->clear();
    int index = 0;
    for (const MenuItem& it : m->items) {
        QString text = QString::fromUtf8(it.text.c_str());
        if (it.flags & MF_SEPARATOR) {
            // Separators are not drawn on the bar but still count, so that the position sent with
            // WM_INITMENUPOPUP matches the model. With File, a separator and Help, Help is sent as
            // 2.
            ++index;
            continue;
        }
        if (it.flags & MF_POPUP) {
            QMenu* q = bar->addMenu(text);
            q->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            HMENU sub = it.sub;
            int at = index;
            // Opened: the owner's update handlers first, then the items as they left them.
            QObject::connect(q, &QMenu::aboutToShow, [q, sub, owner, at] {
                ::SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(at, FALSE));
                // Cleared before refilling, or each opening would add the same items again.
                q->clear();
                FillQMenu(q, sub, owner);
            });
            // Filled once now as well, so the popup has contents before it is first opened.
            FillQMenu(q, sub, owner);
        } else {
            QAction* a = bar->addAction(text);
            UINT id = it.id;
            // Posted rather than sent, so the command runs from the message loop after Qt has
            // finished handling the click.
            QObject::connect(a, &QAction::triggered, [owner, id] { ::PostMessage(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0); });
        }
        ++index;
    }
}

// Replaces the on-screen menu in TrackPopupMenu with a function that picks the id. The former hook
// is returned so that the caller can put it back; null restores the real menu.
afx::MenuHook afx::SetMenuHook(afx::MenuHook hook) {
    afx::MenuHook old = g_menuHook;
    g_menuHook = hook;
    return old;
}

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU h) {
    auto m = M(h);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Children are destroyed before the lock is taken, since each recursive call takes the same
    // lock itself.
    for (const MenuItem& it : m->items)
        if (it.flags & MF_POPUP) DestroyMenu(it.sub);
    std::lock_guard<std::mutex> g(g_menuLock);
    g_menus.erase(reinterpret_cast<uintptr_t>(h));
    return TRUE;
}

HMENU LoadMenu(HINSTANCE inst, LPCSTR name) {
#if NTX_AFX_HAVE_RES
    res::Menu menu;
    if (!res::GetMenu(inst, name, &menu)) return NULL;
    HMENU h = CreateMenu();
    Fill(h, menu.items);
    return h;
#else
    (void)inst;
    (void)name;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return NULL;
#endif
}

BOOL AppendMenu(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
    auto m = M(h);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    m->items.push_back(MakeItem(flags, id, text));
    return TRUE;
}

BOOL InsertMenu(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCSTR text) {
    auto m = M(h);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (flags & MF_BYPOSITION) {
        // A position past the end appends, so passing -1, which becomes the largest UINT, adds the
        // item last.
        size_t at = pos >= m->items.size() ? m->items.size() : pos;
        m->items.insert(m->items.begin() + static_cast<long>(at), MakeItem(flags, id, text));
        return TRUE;
    }
    std::shared_ptr<MenuRec> owner;
    size_t index = 0;
    if (!Locate(h, pos, flags, &owner, &index)) return FALSE;
    // Inserts before the matched item, in whichever popup holds it. MakeItem drops the lookup bits
    // from flags.
    owner->items.insert(owner->items.begin() + static_cast<long>(index), MakeItem(flags, id, text));
    return TRUE;
}

// Replaces the whole entry, so checked or grayed state is lost unless the caller passes it in
// again, as CCmdUI::SetText does.
BOOL ModifyMenu(HMENU h, UINT pos, UINT flags, UINT_PTR id, LPCSTR text) {
    MenuItem* it = Locate(h, pos, flags);
    if (!it) return FALSE;
    *it = MakeItem(flags, id, text);
    return TRUE;
}

BOOL DeleteMenu(HMENU h, UINT pos, UINT flags) {
    std::shared_ptr<MenuRec> owner;
    size_t index = 0;
    MenuItem* it = Locate(h, pos, flags, &owner, &index);
    if (!it) return FALSE;
    // The child goes first, because the pointer it is read through dies with the erase below.
    if (it->flags & MF_POPUP) DestroyMenu(it->sub);
    owner->items.erase(owner->items.begin() + static_cast<long>(index));
    return TRUE;
}

// Unlike DeleteMenu, leaves a popup's child menu alive, so its handle can still be used or
// appended elsewhere.
BOOL RemoveMenu(HMENU h, UINT pos, UINT flags) {
    std::shared_ptr<MenuRec> owner;
    size_t index = 0;
    if (!Locate(h, pos, flags, &owner, &index)) return FALSE;
    owner->items.erase(owner->items.begin() + static_cast<long>(index));
    return TRUE;
}

int GetMenuItemCount(HMENU h) {
    auto m = M(h);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

// Returns -1 for a popup as well as for a bad position. UpdateMenuPopup relies on this to skip
// popups.
UINT GetMenuItemID(HMENU h, int pos) {
    auto m = M(h);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
    const MenuItem& it = m->items[static_cast<size_t>(pos)];
    return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU h, int pos) {
    auto m = M(h);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return NULL;
    const MenuItem& it = m->items[static_cast<size_t>(pos)];
    return (it.flags & MF_POPUP) ? it.sub : NULL;
}

UINT GetMenuState(HMENU h, UINT id, UINT flags) {
    MenuItem* it = Locate(h, id, flags);
    if (!it) return static_cast<UINT>(-1);
    UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    // A popup's item count goes above the low eight bits: a plain popup with 3 items gives
    // MF_POPUP | 0x300.
    if (it->flags & MF_POPUP) state |= static_cast<UINT>(GetMenuItemCount(it->sub)) << 8;
    return state;
}

int GetMenuString(HMENU h, UINT id, LPSTR buf, int n, UINT flags) {
    MenuItem* it = Locate(h, id, flags);
    if (!it) return 0;
    // Without a buffer, returns the length in bytes, not counting the terminator, so that a caller
    // can size one.
    if (!buf || n <= 0) return static_cast<int>(it->text.size());
    return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(n), it->text.c_str()));
}

UINT EnableMenuItem(HMENU h, UINT id, UINT enable) {
    MenuItem* it = Locate(h, id, enable & MF_BYPOSITION);
    if (!it) return static_cast<UINT>(-1);
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are cleared before the new ones are set. MF_ENABLED is zero, so passing it just
    // clears them; the return value is the state before the change.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

DWORD CheckMenuItem(HMENU h, UINT id, UINT check) {
    MenuItem* it = Locate(h, id, check & MF_BYPOSITION);
    if (!it) return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

// Shows the menu and does not return until it is closed or an item is picked. The owner gets
// WM_INITMENUPOPUP before the QMenu is built, so what its handlers enable, check or rename is what
// appears.
BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    if (!M(h)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!afxui::Find(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    afxui::EnsureGui();
    if (!afxui::OnGuiThread()) {
        BOOL r = FALSE;
        // Runs the same call again on the GUI thread, where it takes the direct path. The lambda
        // writes to the local r, so RunOnGui has to finish it before returning.
        afxui::RunOnGui([&] { r = TrackPopupMenu(h, flags, x, y, 0, owner, nullptr); });
        return r;
    }
    ::SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), MAKELPARAM(0, FALSE));
    // Zero means nothing was chosen, so an item with id 0 counts as a dismissal.
    UINT chosen = 0;
    if (g_menuHook) {
        chosen = g_menuHook(h, owner);
    } else {
        // The menu as a person sees it, run in the layer's own loop.
        QMenu* q = BuildQMenu(h, nullptr, &chosen);
        bool open = true;
        QObject::connect(q, &QMenu::aboutToHide, [&open] { open = false; });
        q->popup(QPoint(x, y));
        // Both conditions are tested again after each message, so once the menu closes, the
        // messages still queued are left for the outer loop.
        while (open && chosen == 0) {
            MSG msg;
            while (open && chosen == 0 && ::PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
            // Tested once more before waiting: the last message may have closed the menu, and
            // waiting then would block until some unrelated message came.
            if (open && chosen == 0) ::WaitMessage();
        }
        q->hide();
        // Deletion is left to the event loop, so the menu is not destroyed while its own events
        // may still be pending.
        q->deleteLater();
    }
    // A disabled item cannot be chosen.
    if (chosen && (GetMenuState(h, chosen, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED))) chosen = 0;
    // An id that is not in the menu has also become 0 by now: GetMenuState returns -1 for it,
    // which has every bit set, so the disabled test matches. With TPM_RETURNCMD the caller gets
    // the id, or 0, and nothing is posted.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (chosen) ::PostMessage(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

// ---------------------------------------------------------------------------
// CMenu.

IMPLEMENT_DYNAMIC(CMenu, CObject)

namespace {
// Temporary wrappers of FromHandle; they never own their menus.
struct TempMenus {
    std::unordered_map<uintptr_t, std::unique_ptr<CMenu>> map;
    ~TempMenus() {
        // Clears the handles before the map destroys the wrappers, so no CMenu destructor runs
        // with a menu it does not own.
        for (auto& [k, m] : map) m->m_hMenu = NULL;
    }
};
// One map per thread. A wrapper stays until its thread ends, and repeated FromHandle calls on that
// thread return the same object.
thread_local TempMenus t_temp;
}

CMenu* PASCAL CMenu::FromHandle(HMENU h) {
    if (!h) return nullptr;
    auto& slot = t_temp.map[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = h;
    }
    return slot.get();
}

// Fails on NULL, which lets LoadMenu pass a failed load straight through as FALSE. A handle
// already held is overwritten, not destroyed.
BOOL CMenu::Attach(HMENU h) {
    if (!h) return FALSE;
    m_hMenu = h;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = NULL;
    return h;
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu) return FALSE;
    // A temporary wrapper never owns its menu.
    auto it = t_temp.map.find(reinterpret_cast<uintptr_t>(m_hMenu));
    // The map is searched by handle and then compared by address, so another CMenu attached to the
    // same handle can still destroy it.
    if (it != t_temp.map.end() && it->second.get() == this) return FALSE;
    BOOL ok = ::DestroyMenu(m_hMenu);
    m_hMenu = NULL;
    return ok;
}

BOOL CMenu::LoadMenu(UINT id) {
    // The modules are tried in chain order and the first that has the menu wins; the NULL instance
    // is the last resort.
    for (HINSTANCE h : AfxResourceChain())
        if (HMENU m = ::LoadMenu(h, MAKEINTRESOURCE(id))) return Attach(m);
    return Attach(::LoadMenu(NULL, MAKEINTRESOURCE(id)));
}

int CMenu::GetMenuString(UINT id, CString& s, UINT flags) const {
    int n = ::GetMenuString(m_hMenu, id, nullptr, 0, flags);
    // One byte more than the length, for the terminator: "Open" measures 4 and gets 5. A missing
    // item measures 0, and the zeroed single byte then yields an empty string.
    std::vector<char> buf(static_cast<size_t>(std::max(n, 0)) + 1);
    ::GetMenuString(m_hMenu, id, buf.data(), static_cast<int>(buf.size()), flags);
    s = buf.data();
    return s.GetLength();
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* w, LPCRECT rc) {
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, w ? w->m_hWnd : NULL, rc);
}

// ---------------------------------------------------------------------------
// Command UI.

void CCmdUI::Enable(BOOL on) {
    if (m_pMenu) {
        ::EnableMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    } else if (m_pOther) {
        ::EnableWindow(m_pOther->m_hWnd, on);
    }
    // Tells DoUpdate that the handler has settled the state itself, whether on or off, so the
    // automatic disabling is skipped.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
    if (m_pMenu) {
        ::CheckMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_pOther) {
        // Only controls that report themselves as buttons are sent the check. They get the value
        // as it is, while a menu item treats every nonzero value as checked.
        if (::SendMessage(m_pOther->m_hWnd, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)
            ::SendMessage(m_pOther->m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0);
    }
}

void CCmdUI::SetRadio(BOOL on) { SetCheck(on ? 1 : 0); }

void CCmdUI::SetText(LPCSTR text) {
    if (m_pMenu) {
        // The state is read first because ModifyMenu replaces the whole entry; otherwise a new
        // text would enable and uncheck the item.
        UINT state = ::GetMenuState(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION);
        ::ModifyMenu(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)),
                     m_nID, text);
    } else if (m_pOther) {
        AfxSetWindowText(m_pOther->m_hWnd, text);
    }
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
    if (!target) return FALSE;
    // Reset for each command, since callers reuse one CCmdUI for many items and an earlier
    // handler's Enable would otherwise still count.
    m_bEnableChanged = FALSE;
    BOOL handled = target->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr);
    if (!handled && disableIfNoHandler && !m_bEnableChanged) {
        // With a handler info passed in, OnCmdMsg by MFC convention only reports whether a command
        // handler exists and does not run it. An item with neither an update handler nor a command
        // handler is disabled.
        AFX_CMDHANDLERINFO info{};
        if (!target->OnCmdMsg(m_nID, CN_COMMAND, this, &info)) Enable(FALSE);
    }
    return handled;
}

void afxui::UpdateMenuPopup(CCmdTarget* target, CMenu* popup, BOOL sysMenu, BOOL autoEnable) {
    if (sysMenu || !popup || !target) return;
    CCmdUI state;
    state.m_pMenu = popup;
    state.m_nIndexMax = static_cast<UINT>(popup->GetMenuItemCount());
    // The loop counter is the field m_nIndex itself, because Enable, SetCheck and SetText find the
    // menu item by that position.
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        UINT id = popup->GetMenuItemID(static_cast<int>(state.m_nIndex));
        if (id == 0 || id == static_cast<UINT>(-1)) continue;  // separators and popups
        state.m_nID = id;
        // System command ids are left as they are.
        state.DoUpdate(target, autoEnable && id < 0xF000);
    }
}

// Goes through the direct children only, not the controls nested inside them. Here m_pOther is set
// instead of m_pMenu, which sends the CCmdUI calls to the control's window.
void CWnd::UpdateDialogControls(CCmdTarget* target, BOOL disableIfNoHandler) {
    CCmdUI state;
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        state.m_nID = static_cast<UINT>(::GetDlgCtrlID(c));
        state.m_pOther = CWnd::FromHandle(c);
        // Only buttons are disabled for want of a handler.
        bool button = (::SendMessage(c, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) != 0;
        state.DoUpdate(target, disableIfNoHandler && button);
    }
}
