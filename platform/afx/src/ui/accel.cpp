// Accelerator tables and the keyboard state they compare with.
#include "ui_internal.h"

#include <ntx_kernel_ext.h>

#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#endif

#include <atomic>
#include <unordered_map>

namespace {

// Guards the table map and the handle counter. The modifier flags below are atomics and are read
// and written without it.
std::mutex g_accelLock;
std::unordered_map<uintptr_t, std::vector<ACCEL>> g_tables;
// Handles are counter values and not pointers: the first table gets 0x7000, the next 0x7004.
// Destroying a table doesn't move the counter back.
uintptr_t g_nextAccel = 0x7000;

std::atomic<bool> g_shift{false}, g_ctrl{false}, g_alt{false};

HACCEL AddTable(std::vector<ACCEL> entries) {
    std::lock_guard<std::mutex> g(g_accelLock);
    uintptr_t v = g_nextAccel;
    g_nextAccel += 4;
    g_tables.emplace(v, std::move(entries));
    return reinterpret_cast<HACCEL>(v);
}

// Copies the table out under the lock, so a caller can walk its own entries and send messages with
// g_accelLock free. On an unknown handle, out is left as it was.
bool Table(HACCEL h, std::vector<ACCEL>* out) {
    std::lock_guard<std::mutex> g(g_accelLock);
    auto it = g_tables.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_tables.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace

namespace afxui {
void SetKeyModifiers(bool shift, bool ctrl, bool alt) {
    g_shift = shift;
    g_ctrl = ctrl;
    g_alt = alt;
}
bool ShiftDown() { return g_shift; }
bool CtrlDown() { return g_ctrl; }
bool AltDown() { return g_alt; }

// The message carries Alt alone, so Shift and Ctrl reach TranslateAccelerator through the globals,
// set here before the post. An unknown window leaves them unchanged.
void QueueKey(HWND h, UINT vk, bool shift, bool ctrl, bool alt) {
    auto r = Find(h);
    if (!r) return;
    SetKeyModifiers(shift, ctrl, alt);
    MSG m{};
    m.hwnd = h;
    m.message = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    m.wParam = vk;
    m.lParam = 1 | (alt ? (1 << 29) : 0);  // repeat count, context code
    NtxQueuePostInput(r->tid, &m);
}
}  // namespace afxui

HACCEL CreateAcceleratorTable(LPACCEL entries, int n) {
    if (!entries || n <= 0 || n > 0x7FFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return AddTable(std::vector<ACCEL>(entries, entries + n));
}

HACCEL LoadAccelerators(HINSTANCE inst, LPCSTR name) {
#if NTX_AFX_HAVE_RES
    res::Accelerators a;
    if (!res::GetAccelerators(inst, name, &a)) return NULL;
    std::vector<ACCEL> entries;
    for (const res::Accelerator& e : a.entries)
        entries.push_back(ACCEL{static_cast<BYTE>(e.flags), static_cast<WORD>(e.key), static_cast<WORD>(e.id)});
    if (entries.empty()) return NULL;
    return AddTable(std::move(entries));
#else
    (void)inst;
    (void)name;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return NULL;
#endif
}

BOOL DestroyAcceleratorTable(HACCEL h) {
    std::lock_guard<std::mutex> g(g_accelLock);
    return g_tables.erase(reinterpret_cast<uintptr_t>(h)) ? TRUE : FALSE;
}

int CopyAcceleratorTable(HACCEL h, LPACCEL out, int n) {
    std::vector<ACCEL> t;
    if (!Table(h, &t)) {
        SetLastError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    // Without a buffer this is a size query, and n is ignored.
    if (!out) return static_cast<int>(t.size());
    int k = std::min(n, static_cast<int>(t.size()));
    for (int i = 0; i < k; ++i) out[i] = t[static_cast<size_t>(i)];
    return k;
}

// The first matching entry decides. The result is 1 once a key is used up, even if a disabled menu
// item kept the command from being sent.
int TranslateAccelerator(HWND h, HACCEL accel, LPMSG msg) {
    if (!msg) return 0;
    std::vector<ACCEL> t;
    if (!Table(accel, &t)) {
        SetLastError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    if (!::IsWindow(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    UINT m = msg->message;
    bool keyDown = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    bool chars = m == WM_CHAR || m == WM_SYSCHAR;
    if (!keyDown && !chars) return 0;
    BYTE mods = 0;
    if (afxui::ShiftDown()) mods |= FSHIFT;
    if (afxui::CtrlDown()) mods |= FCONTROL;
    // A WM_SYS message counts as Alt being down even when g_alt is false.
    if (afxui::AltDown() || m == WM_SYSKEYDOWN || m == WM_SYSCHAR) mods |= FALT;
    for (const ACCEL& a : t) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // The modifiers must match exactly: an entry for Ctrl+C doesn't fire on Ctrl+Shift+C,
            // because mods then holds FSHIFT as well.
            match = keyDown && a.key == msg->wParam && (a.fVirt & (FSHIFT | FCONTROL | FALT)) == mods;
        } else {
            // A character entry: the character itself, Alt as asked.
            match = chars && a.key == msg->wParam && ((a.fVirt & FALT) != 0) == ((mods & FALT) != 0);
        }
        if (!match) continue;
        // Ids from 0xF000 up go out as system commands and skip the menu check below.
        if (a.cmd >= 0xF000) {
            ::SendMessage(h, 0x0112 /* WM_SYSCOMMAND */, a.cmd, 0);
            return 1;
        }
        // An item of the window's menu that is disabled takes the key
        // without a command.
        if (HMENU menu = ::GetMenu(h)) {
            // A result of -1 means the menu has no such item. It is tested first because its set
            // bits would otherwise read as grayed, and the command must still go out.
            UINT state = ::GetMenuState(menu, a.cmd, MF_BYCOMMAND);
            if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED))) return 1;
        }
        ::SendMessage(h, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}
