// Shell services of the layer: the clipboard with registered formats,
// dropped files, the tray icon, app bars (reserved screen edges) and
// starting programs and documents.
#include "cmn_internal.h"

#include <afxext.h>

#include <ntx_process_ext.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSystemTrayIcon>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

// ---------------------------------------------------------------------------
// The clipboard.

namespace {

// Gives programs the shell side of the Windows API on top of Qt and POSIX. Clipboard blocks live
// in a process-wide map that is filled from the system clipboard when another program changes it
// and published again on CloseClipboard. File drops are stored under made-up handles until
// DragFinish, while tray icons and app bars are kept in lists searched by window. Each of these
// areas has its own lock, and the tray and app bar code lets go of it before calling into the GUI
// thread or other windows. ShellExecute starts a program directly and passes other existing files
// to the desktop's opener, in both cases through a hook if one is set.
constexpr size_t kClipCap = 16u << 20;  // a block read from outside

// Recursive because the functions nest: OpenClipboard holds it while ImportExternal calls
// RegisterClipboardFormat, which takes it again.
std::recursive_mutex g_clipLock;
HWND g_clipOwner = NULL;
DWORD g_clipOpener = 0;  // thread that has it open, 0: closed
bool g_clipOpen = false;
// Set by EmptyClipboard and SetClipboardData. An open and close that only reads leaves it false,
// so the system clipboard is not rewritten.
bool g_clipChanged = false;
bool g_clipExternal = false;  // another program set the system clipboard
bool g_clipWatching = false;
// True while our own data is being published, so that the change signal it causes is not taken for
// another program's.
bool g_clipSetting = false;
// Ordered by format id, which EnumClipboardFormats relies on to walk from one format to the next.
std::map<UINT, HGLOBAL> g_clipData;  // the blocks the clipboard owns
// An id is a position in this list, so entries may be added at the end but not removed or moved.
std::vector<std::string> g_formatNames;  // id 0xC000 + index

std::string LowerName(LPCSTR s) {
    std::string r = s ? s : "";
    // The cast matters: tolower is undefined for negative values, which plain char gives for bytes
    // above 127 where it is signed.
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// With nul set the block gets one extra byte holding a zero, which text readers need as
// terminator. The caller owns the block.
HGLOBAL BlockOf(const void* data, size_t n, bool nul) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n + (nul ? 1 : 0));
    if (!h) return NULL;
    auto* p = static_cast<char*>(GlobalLock(h));
    if (n) std::memcpy(p, data, n);
    if (nul) p[n] = 0;
    GlobalUnlock(h);
    return h;
}

void ClearData() {
    for (auto& [f, h] : g_clipData) GlobalFree(h);
    g_clipData.clear();
}

// Qt's clipboard needs a GUI application and the GUI thread. Elsewhere import and export return at
// once, and the functions work on the process's own blocks.
bool QtClipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && afxui::OnGuiThread(); }

// Registered formats carry their name in the MIME type, because the numeric ids are handed out per
// process. Other ids apart from CF_TEXT give an empty string and so stay inside this process.
QString MimeOf(UINT format) {
    if (format == CF_TEXT) return QStringLiteral("text/plain");
    if (format >= 0xC000 && format - 0xC000 < g_formatNames.size())
        return QStringLiteral("application/x-ntx-") + QString::fromUtf8(g_formatNames[format - 0xC000].c_str());
    return QString();
}

// What another program put on the system clipboard, as our blocks.
void ImportExternal() {
    if (!QtClipboard()) return;
    // The watcher is connected once, on the first call that can reach Qt's clipboard, and then
    // lasts for the life of the process.
    if (!g_clipWatching) {
        g_clipWatching = true;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] {
            std::lock_guard<std::recursive_mutex> g(g_clipLock);
            if (!g_clipSetting) g_clipExternal = true;
        });
    }
    if (!g_clipExternal) return;
    g_clipExternal = false;
    // The new contents replace the old ones entirely, and handles handed out earlier by
    // GetClipboardData die here.
    ClearData();
    g_clipOwner = NULL;
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!md) return;
    for (const QString& f : md->formats()) {
        QByteArray bytes = md->data(f);
        // One oversized format is left out; the others offered with it are still taken.
        if (static_cast<size_t>(bytes.size()) > kClipCap) continue;
        if (f == QLatin1String("text/plain") || f == QLatin1String("text/plain;charset=utf-8")) {
            // Text may be offered under both names, and the first one met is kept. The block is
            // made one byte longer for its terminator.
            if (!g_clipData.count(CF_TEXT)) g_clipData[CF_TEXT] = BlockOf(bytes.constData(), static_cast<size_t>(bytes.size()), true);
        } else if (f.startsWith(QLatin1String("application/x-ntx-"))) {
            // 18 is the length of the prefix "application/x-ntx-", leaving the bare format name.
            // Registering it finds the existing id or makes a new one; a name that is refused
            // gives 0 and is skipped.
            std::string name = f.mid(18).toStdString();
            UINT id = RegisterClipboardFormat(name.c_str());
            if (id && !g_clipData.count(id)) g_clipData[id] = BlockOf(bytes.constData(), static_cast<size_t>(bytes.size()), false);
        }
    }
}

void ExportToSystem() {
    if (!QtClipboard()) return;
    auto* md = new QMimeData;
    for (auto& [f, h] : g_clipData) {
        QString mime = MimeOf(f);
        if (mime.isEmpty()) continue;
        const char* p = static_cast<const char*>(GlobalLock(h));
        size_t n = GlobalSize(h);
        // A block can be larger than its text, so the copy stops at the first zero. "abc" in a 16
        // byte block is published as 3 bytes, and n bounds the search if there is no zero.
        if (f == CF_TEXT) n = strnlen(p, n);
        md->setData(mime, QByteArray(p, static_cast<qsizetype>(n)));
        GlobalUnlock(h);
    }
    g_clipSetting = true;
    // Takes ownership of md and replaces the whole system clipboard, which is why md is built from
    // every block that has a MIME type.
    QGuiApplication::clipboard()->setMimeData(md);
    g_clipSetting = false;
}

// Opening belongs to a thread, not a window: another thread fails here even while the clipboard is
// open. Call it with g_clipLock held.
bool RequireOpen() {
    if (!g_clipOpen || g_clipOpener != GetCurrentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    return true;
}

}  // namespace

UINT RegisterClipboardFormat(LPCSTR name) {
    if (!name || !*name || std::strlen(name) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    std::string key = LowerName(name);
    // Names match without regard to case, and the first spelling is the one kept. The first name
    // registered gets 0xC000, the second 0xC001, and asking again returns the same id.
    for (size_t i = 0; i < g_formatNames.size(); ++i)
        if (LowerName(g_formatNames[i].c_str()) == key) return static_cast<UINT>(0xC000 + i);
    // Stops after 0x3FFF names, which makes 0xFFFE the highest id.
    if (g_formatNames.size() >= 0x3FFF) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    }
    g_formatNames.push_back(name);
    return static_cast<UINT>(0xC000 + g_formatNames.size() - 1);
}

int GetClipboardFormatName(UINT format, LPSTR buf, int n) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (format < 0xC000 || format - 0xC000 >= g_formatNames.size() || !buf || n <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(n), g_formatNames[format - 0xC000].c_str()));
}

// Fails only while another thread has it open. The same thread may open it again, but there is no
// count, so a single CloseClipboard ends it.
BOOL OpenClipboard(HWND owner) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (g_clipOpen && g_clipOpener != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    g_clipOpen = true;
    g_clipOpener = GetCurrentThreadId();
    g_clipChanged = false;
    g_clipOwner = owner ? owner : g_clipOwner;
    ImportExternal();
    return TRUE;
}

BOOL CloseClipboard() {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!RequireOpen()) return FALSE;
    // Publishing happens here and not in SetClipboardData, so other programs get all the formats
    // of one session together.
    if (g_clipChanged) ExportToSystem();
    g_clipOpen = false;
    g_clipOpener = 0;
    return TRUE;
}

// Frees the blocks, so handles read earlier are no longer valid. The change flag makes
// CloseClipboard publish even when nothing is put in afterwards.
BOOL EmptyClipboard() {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!RequireOpen()) return FALSE;
    ClearData();
    g_clipChanged = true;
    return TRUE;
}

// On success the clipboard owns the block and the caller must not free it. When NULL is returned
// the block still belongs to the caller.
HANDLE SetClipboardData(UINT format, HANDLE mem) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!RequireOpen()) return NULL;
    if (!mem || format == 0 || (format >= 0xC000 && format - 0xC000 >= g_formatNames.size())) {
        // Rendering on request is not offered: a block must be given.
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (GlobalSize(mem) > kClipCap) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return NULL;
    }
    auto it = g_clipData.find(format);
    // Setting the same handle again for a format must not free it, as it is the block about to be
    // stored.
    if (it != g_clipData.end() && it->second != mem) GlobalFree(it->second);
    g_clipData[format] = mem;
    g_clipChanged = true;
    return mem;
}

// The block stays the clipboard's. Copy what you need, since emptying, replacing the format or a
// later import frees it.
HANDLE GetClipboardData(UINT format) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!RequireOpen()) return NULL;
    auto it = g_clipData.find(format);
    return it == g_clipData.end() ? NULL : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    // Refreshes only while closed. During an open session the blocks stay as they are, so the
    // opener's handles are not freed under it.
    if (!g_clipOpen) ImportExternal();
    return g_clipData.count(format) ? TRUE : FALSE;
}

int CountClipboardFormats() {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!g_clipOpen) ImportExternal();
    return static_cast<int>(g_clipData.size());
}

UINT EnumClipboardFormats(UINT format) {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    if (!RequireOpen()) return 0;
    // 0 starts the walk, then each call passes the id it got last. With blocks under 1 and 0xC000
    // the answers are 1, 0xC000 and 0. upper_bound also works if the format passed in is no longer
    // there.
    auto it = format == 0 ? g_clipData.begin() : g_clipData.upper_bound(format);
    // A last error of 0 tells the end of the list from a failure, which also returns 0 but leaves
    // an error set.
    SetLastError(0);
    return it == g_clipData.end() ? 0 : it->first;
}

HWND GetClipboardOwner() {
    std::lock_guard<std::recursive_mutex> g(g_clipLock);
    return g_clipOwner;
}

// ---------------------------------------------------------------------------
// Dropped files.

namespace {
struct DropRec {
    std::vector<std::string> paths;
    POINT pt{};
    bool client = true;
};
std::mutex g_dropLock;
std::unordered_map<uintptr_t, DropRec> g_drops;
// A drop handle is just a number used as key, not an address, so a stale one is merely not found.
uintptr_t g_nextDrop = 0x9000;

// Copies the record out under the lock, so callers can read the paths without it even if
// DragFinish removes the entry meanwhile.
bool Drop(HDROP h, DropRec* out) {
    std::lock_guard<std::mutex> g(g_dropLock);
    auto it = g_drops.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_drops.end()) return false;
    *out = it->second;
    return true;
}
}  // namespace

void DragAcceptFiles(HWND h, BOOL accept) {
    auto r = afxui::Find(h);
    if (!r) return;
    {
        std::lock_guard<std::mutex> g(afxui::TableLock());
        // DropFiles reads this style bit to find its target; the widget's own setting below is
        // what lets Qt deliver drops at all. The table lock is released before the move to the GUI
        // thread.
        r->exStyle = accept ? (r->exStyle | WS_EX_ACCEPTFILES) : (r->exStyle & ~WS_EX_ACCEPTFILES);
    }
    afxui::RunOnGui([h, accept] {
        if (QWidget* w = afxui::WidgetOf(h)) w->setAcceptDrops(accept);
    });
}

namespace afxui {
bool DropFiles(HWND h, const std::vector<std::string>& paths, QPoint pt) {
    // The window under the drop, or the nearest parent, that accepts files.
    HWND target = h;
    QPoint at = pt;
    // Climbs until a window accepts files and gives up at the first one that is not a child. Each
    // step adds the child's position, so (5, 6) in a child at (10, 20) becomes (15, 26) in its
    // parent.
    while (target && !(::GetWindowLong(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
        if (!(::GetWindowLong(target, GWL_STYLE) & WS_CHILD)) return false;
        auto r = Find(target);
        if (r) at += r->rect.topLeft();
        target = ::GetParent(target);
    }
    if (!target || paths.empty()) return false;
    DropRec d;
    d.paths = paths;
    d.pt = POINT{at.x(), at.y()};
    RECT cr;
    ::GetClientRect(target, &cr);
    // False when the point lies outside the target's client area; DragQueryPoint reports this as
    // its return value.
    d.client = at.x() >= 0 && at.y() >= 0 && at.x() < cr.right && at.y() < cr.bottom;
    uintptr_t key;
    {
        // The record goes in before the message is posted, because the receiver may ask for it at
        // once.
        std::lock_guard<std::mutex> g(g_dropLock);
        key = g_nextDrop;
        g_nextDrop += 4;
        g_drops.emplace(key, std::move(d));
    }
    // If posting fails no one will call DragFinish, so the record is taken back here. Otherwise it
    // stays until the receiver finishes it.
    if (!::PostMessage(target, WM_DROPFILES, static_cast<WPARAM>(key), 0)) {
        std::lock_guard<std::mutex> g(g_dropLock);
        g_drops.erase(key);
        return false;
    }
    return true;
}
}  // namespace afxui

UINT DragQueryFile(HDROP h, UINT index, LPSTR buf, UINT cch) {
    DropRec d;
    if (!Drop(h, &d)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // This index asks for the number of files. With a valid index and no buffer the answer is the
    // path's length without the terminator, so a buffer needs one byte more.
    if (index == 0xFFFFFFFF) return static_cast<UINT>(d.paths.size());
    if (index >= d.paths.size()) return 0;
    const std::string& p = d.paths[index];
    if (!buf || cch == 0) return static_cast<UINT>(p.size());
    return static_cast<UINT>(AfxCopyBounded(buf, cch, p.c_str()));
}

BOOL DragQueryPoint(HDROP h, LPPOINT pt) {
    DropRec d;
    // A point outside the client area is still written to pt although the result is FALSE.
    if (!Drop(h, &d) || !pt) return FALSE;
    *pt = d.pt;
    return d.client ? TRUE : FALSE;
}

void DragFinish(HDROP h) {
    std::lock_guard<std::mutex> g(g_dropLock);
    g_drops.erase(reinterpret_cast<uintptr_t>(h));
}

// ---------------------------------------------------------------------------
// The tray.

namespace {
struct TrayRec {
    afx::TrayIcon icon;
    QSystemTrayIcon* qt = nullptr;  // with a system tray only
};
std::mutex g_trayLock;
std::vector<TrayRec> g_tray;

void PostTray(HWND h, UINT id, UINT callback, UINT mouse) {
    // A callback of 0 means the icon asked for no messages. The window gets the icon's id in
    // wParam and the mouse message in lParam.
    if (callback) ::PostMessage(h, callback, id, static_cast<LPARAM>(mouse));
}
}  // namespace

// An icon is known by its window and id together. Adding a pair that exists fails, as does
// changing or deleting one that does not.
BOOL Shell_NotifyIcon(DWORD what, PNOTIFYICONDATA d) {
    if (!d || !d->hWnd || !::IsWindow(d->hWnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Not a lock_guard, because it must be released before RunOnGui: the work done there takes
    // g_trayLock again, and this mutex is not recursive.
    std::unique_lock<std::mutex> g(g_trayLock);
    auto it = std::find_if(g_tray.begin(), g_tray.end(),
                           [&](const TrayRec& t) { return t.icon.hwnd == d->hWnd && t.icon.id == d->uID; });
    // Changes only the fields that uFlags names, so NIM_MODIFY can replace the tip and keep the
    // icon and callback.
    auto apply = [&](afx::TrayIcon& t) {
        if (d->uFlags & NIF_MESSAGE) t.callback = d->uCallbackMessage;
        if (d->uFlags & NIF_ICON) t.icon = d->hIcon;
        if (d->uFlags & NIF_TIP) {
            char tip[64];
            std::memcpy(tip, d->szTip, sizeof tip);
            // The tip handed in may fill its array with no terminator, so the last byte is forced
            // to zero before it is read as a string.
            tip[63] = 0;
            char bounded[64];
            AfxCopyBounded(bounded, sizeof bounded, tip);
            t.tip = bounded;
        }
    };
    switch (what) {
    case NIM_ADD: {
        if (it != g_tray.end()) return FALSE;
        TrayRec rec;
        rec.icon.hwnd = d->hWnd;
        rec.icon.id = d->uID;
        apply(rec.icon);
        g_tray.push_back(rec);
        g.unlock();
        // A desktop with a tray shows it; without one the simulated tray
        // holds it all the same.
        afxui::RunOnGui([hwnd = d->hWnd, id = d->uID] {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            std::lock_guard<std::mutex> g2(g_trayLock);
            // The entry is searched again because the lock was free in between: it may have moved,
            // been deleted or already have its Qt icon.
            for (TrayRec& t : g_tray) {
                if (t.icon.hwnd != hwnd || t.icon.id != id || t.qt) continue;
                t.qt = new QSystemTrayIcon(t.icon.icon ? afxui::IconOf(t.icon.icon) : QApplication::windowIcon());
                t.qt->setToolTip(QString::fromUtf8(t.icon.tip.c_str()));
                // Captures the window and id, not the entry, since the vector moves its elements
                // as it grows. The callback is looked up on each event, so one changed by
                // NIM_MODIFY takes effect.
                QObject::connect(t.qt, &QSystemTrayIcon::activated, [hwnd, id](QSystemTrayIcon::ActivationReason why) {
                    UINT cb = 0;
                    {
                        std::lock_guard<std::mutex> g3(g_trayLock);
                        for (TrayRec& r : g_tray)
                            if (r.icon.hwnd == hwnd && r.icon.id == id) cb = r.icon.callback;
                    }
                    if (why == QSystemTrayIcon::Context) {
                        // Qt reports one activation, while a window expects a press and a release,
                        // so both are posted.
                        PostTray(hwnd, id, cb, WM_RBUTTONDOWN);
                        PostTray(hwnd, id, cb, WM_RBUTTONUP);
                    } else if (why == QSystemTrayIcon::DoubleClick) {
                        PostTray(hwnd, id, cb, WM_LBUTTONDBLCLK);
                    } else {
                        PostTray(hwnd, id, cb, WM_LBUTTONDOWN);
                        PostTray(hwnd, id, cb, WM_LBUTTONUP);
                    }
                });
                t.qt->show();
            }
        });
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == g_tray.end()) return FALSE;
        apply(it->icon);
        if (it->qt) {
            QSystemTrayIcon* q = it->qt;
            QString tip = QString::fromUtf8(it->icon.tip.c_str());
            // NULL unless this call brought an icon, so that a change of tip alone does not set
            // the picture again.
            HICON icon = (d->uFlags & NIF_ICON) ? it->icon.icon : NULL;
            g.unlock();
            afxui::RunOnGui([q, tip, icon] {
                q->setToolTip(tip);
                if (icon) q->setIcon(afxui::IconOf(icon));
            });
        }
        return TRUE;
    case NIM_DELETE: {
        if (it == g_tray.end()) return FALSE;
        QSystemTrayIcon* q = it->qt;
        g_tray.erase(it);
        g.unlock();
        // The Qt object is deleted on the GUI thread, after the entry has left the list and the
        // lock is free.
        if (q) afxui::RunOnGui([q] { delete q; });
        return TRUE;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

std::vector<afx::TrayIcon> afx::TrayIcons() {
    std::lock_guard<std::mutex> g(g_trayLock);
    std::vector<TrayIcon> out;
    for (const TrayRec& t : g_tray) out.push_back(t.icon);
    return out;
}

// Posts a mouse message just as a click on the real icon would, so it also works without a system
// tray. TRUE means the icon exists, even if its callback is 0 and nothing was posted.
BOOL afx::TrayInject(HWND h, UINT id, UINT mouseMsg) {
    UINT cb = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(g_trayLock);
        for (const TrayRec& t : g_tray)
            if (t.icon.hwnd == h && t.icon.id == id) {
                cb = t.icon.callback;
                found = true;
            }
    }
    if (!found) return FALSE;
    PostTray(h, id, cb, mouseMsg);
    return TRUE;
}

// ---------------------------------------------------------------------------
// App bars: rectangles reserved along the screen's edges.

namespace {
struct AppBar {
    HWND hwnd;
    UINT callback;
    UINT edge = ABE_TOP;
    RECT rc{0, 0, 0, 0};
    // False until ABM_SETPOS. Till then the bar takes no space from other bars or from the work
    // area.
    bool placed = false;
};
std::mutex g_barsLock;
std::vector<AppBar> g_appBars;
HWND g_autoHide[4] = {NULL, NULL, NULL, NULL};

RECT Screen() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// rc moved off the edges the other bars hold.
void QueryPos(HWND self, UINT edge, RECT& rc) {
    RECT s = Screen();
    for (const AppBar& b : g_appBars) {
        // Only placed bars on the same edge push rc along, and its thickness is kept while they
        // do. With a top bar at 0 to 30, a request for 0 to 40 becomes 30 to 70. The caller must
        // hold g_barsLock.
        if (b.hwnd == self || !b.placed || b.edge != edge) continue;
        switch (edge) {
        case ABE_TOP: {
            int h = rc.bottom - rc.top;
            rc.top = std::max(rc.top, b.rc.bottom);
            rc.bottom = rc.top + h;
            break;
        }
        case ABE_BOTTOM: {
            int h = rc.bottom - rc.top;
            rc.bottom = std::min(rc.bottom, b.rc.top);
            rc.top = rc.bottom - h;
            break;
        }
        case ABE_LEFT: {
            int w = rc.right - rc.left;
            rc.left = std::max(rc.left, b.rc.right);
            rc.right = rc.left + w;
            break;
        }
        default: {
            int w = rc.right - rc.left;
            rc.right = std::min(rc.right, b.rc.left);
            rc.left = rc.right - w;
            break;
        }
        }
    }
    // The final cut to the screen can make the bar thinner, as it trims sides without moving the
    // rest.
    rc.left = std::max(rc.left, s.left);
    rc.top = std::max(rc.top, s.top);
    rc.right = std::min(rc.right, s.right);
    rc.bottom = std::min(rc.bottom, s.bottom);
}
}  // namespace

UINT_PTR SHAppBarMessage(DWORD msg, PAPPBARDATA d) {
    if (!d) return FALSE;
    std::unique_lock<std::mutex> g(g_barsLock);
    auto it = std::find_if(g_appBars.begin(), g_appBars.end(), [&](const AppBar& b) { return b.hwnd == d->hWnd; });
    switch (msg) {
    case ABM_NEW:
        if (it != g_appBars.end() || !::IsWindow(d->hWnd)) return FALSE;
        g_appBars.push_back(AppBar{d->hWnd, d->uCallbackMessage});
        return TRUE;
    case ABM_REMOVE: {
        if (it == g_appBars.end()) return FALSE;
        bool placed = it->placed;
        g_appBars.erase(it);
        for (HWND& a : g_autoHide)
            if (a == d->hWnd) a = NULL;
        // Notices go out from a copy with the lock released. SendMessage waits for the receiver,
        // which may well call SHAppBarMessage again from its handler and would block on this
        // mutex.
        std::vector<AppBar> others = g_appBars;
        g.unlock();
        if (placed)
            for (const AppBar& b : others)
                if (b.callback) ::SendMessage(b.hwnd, b.callback, ABN_POSCHANGED, 0);
        return TRUE;
    }
    case ABM_QUERYPOS:
        if (it == g_appBars.end() || d->uEdge > ABE_BOTTOM) return FALSE;
        // Only adjusts the caller's rectangle. Nothing is reserved until ABM_SETPOS, which runs
        // the same adjustment again in case other bars have moved.
        QueryPos(d->hWnd, d->uEdge, d->rc);
        return TRUE;
    case ABM_SETPOS: {
        if (it == g_appBars.end() || d->uEdge > ABE_BOTTOM) return FALSE;
        QueryPos(d->hWnd, d->uEdge, d->rc);
        // Setting the same edge and rectangle again sends no notice. Without this, bars that
        // answer ABN_POSCHANGED by setting their position would keep waking each other.
        bool moved = !it->placed || it->edge != d->uEdge || std::memcmp(&it->rc, &d->rc, sizeof(RECT)) != 0;
        it->edge = d->uEdge;
        it->rc = d->rc;
        it->placed = true;
        std::vector<AppBar> others;
        for (const AppBar& b : g_appBars)
            if (b.hwnd != d->hWnd) others.push_back(b);
        g.unlock();
        if (moved)
            for (const AppBar& b : others)
                if (b.callback) ::SendMessage(b.hwnd, b.callback, ABN_POSCHANGED, 0);
        return TRUE;
    }
    case ABM_GETSTATE: return ABS_ALWAYSONTOP;
    case ABM_GETTASKBARPOS: return FALSE;  // no task bar here
    case ABM_ACTIVATE:
    case ABM_WINDOWPOSCHANGED: return it != g_appBars.end();
    case ABM_GETAUTOHIDEBAR:
        return d->uEdge <= ABE_BOTTOM ? reinterpret_cast<UINT_PTR>(g_autoHide[d->uEdge]) : 0;
    case ABM_SETAUTOHIDEBAR: {
        if (d->uEdge > ABE_BOTTOM) return FALSE;
        HWND& holder = g_autoHide[d->uEdge];
        // A non-zero lParam claims the edge, which fails if another window holds it. Zero gives it
        // up, and does nothing if the caller is not the holder.
        if (d->lParam) {
            if (holder && holder != d->hWnd) return FALSE;
            holder = d->hWnd;
        } else if (holder == d->hWnd) {
            holder = NULL;
        }
        return TRUE;
    }
    default: return FALSE;
    }
}

BOOL SystemParametersInfo(UINT action, UINT, PVOID pv, UINT) {
    // The work area is the one query answered. On a 1920 by 1080 screen, a top bar down to 30 and
    // a left bar out to 60 leave 60, 30, 1920, 1080.
    if (action != SPI_GETWORKAREA || !pv) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The screen less the edges the app bars hold.
    RECT w = Screen();
    std::lock_guard<std::mutex> g(g_barsLock);
    for (const AppBar& b : g_appBars) {
        if (!b.placed) continue;
        switch (b.edge) {
        case ABE_TOP: w.top = std::max(w.top, b.rc.bottom); break;
        case ABE_BOTTOM: w.bottom = std::min(w.bottom, b.rc.top); break;
        case ABE_LEFT: w.left = std::max(w.left, b.rc.right); break;
        default: w.right = std::min(w.right, b.rc.left); break;
        }
    }
    *static_cast<RECT*>(pv) = w;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Starting programs and documents.

namespace {
// When set, it receives the argument list and directory in place of a process being started, and
// its result decides success.
afx::ShellExecuteHook g_execHook = nullptr;

bool IsExecutable(const std::string& p) {
    struct stat st{};
    // The regular file test is needed because directories usually carry the execute bit too.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool OnPath(const std::string& name, std::string* found) {
    // A name with a slash is a path already and is not searched for.
    if (name.find('/') != std::string::npos) return false;
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Each pass takes one entry up to the next colon. For "/usr/bin:/bin" start goes 0, 9, 14 and
    // the loop ends past length 13. Empty entries are skipped.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && IsExecutable(dir + "/" + name)) {
            *found = dir + "/" + name;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// ShellExecute's HINSTANCE is only a number: above 32 means success, so 42 serves for that, and
// the SE_ERR_ codes lie below.
HINSTANCE Code(uintptr_t v) { return reinterpret_cast<HINSTANCE>(v); }

bool Launch(const std::vector<std::string>& argv, const std::string& dir, int show) {
    if (g_execHook) return g_execHook(argv, dir.c_str()) != FALSE;
    PROCESS_INFORMATION pi{};
    if (!NtxCreateProcessArgv(argv[0], argv, 0, dir, static_cast<WORD>(show), &pi)) return false;
    // Both handles are closed at once, since the started program is neither waited for nor
    // controlled from here.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}
}  // namespace

// Returns the hook it replaces so that the caller can put it back; null restores real process
// starts.
afx::ShellExecuteHook afx::SetShellExecuteHook(afx::ShellExecuteHook hook) {
    afx::ShellExecuteHook old = g_execHook;
    g_execHook = hook;
    return old;
}

HINSTANCE ShellExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir, INT show) {
    if (!file || !*file) return Code(SE_ERR_FNF);
    if (verb && *verb && LowerName(verb) != "open") return Code(SE_ERR_NOASSOC);
    std::string path = file;
    std::string cwd = dir ? dir : "";
    if (!cwd.empty() && path[0] != '/') {
        struct stat st{};
        // The directory is put in front only if the file is there. Otherwise the name stays bare,
        // so that OnPath can still find it.
        if (::stat((cwd + "/" + path).c_str(), &st) == 0) path = cwd + "/" + path;
    }
    std::string program;
    // If path itself is executable OnPath does not run and program stays empty, which is why the
    // next line falls back to path.
    if (IsExecutable(path) || OnPath(path, &program)) {
        std::vector<std::string> argv{program.empty() ? path : program};
        if (params && *params) {
            // The parameters split as a command line's arguments would be.
            std::vector<std::string> rest = NtxSplitCommandLine((std::string("x ") + params).c_str());
            // The "x " in front fills the program's place in the command line and is dropped here,
            // so "a b" splits into x, a, b and adds a and b.
            argv.insert(argv.end(), rest.begin() + (rest.empty() ? 0 : 1), rest.end());
        }
        return Launch(argv, cwd, show) ? Code(42) : Code(SE_ERR_ACCESSDENIED);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        size_t slash = path.rfind('/');
        // Tells a missing file from a missing directory. For "/no/such/a.txt" the part "/no/such"
        // is tested, while names with no slash or directly under the root count as having a
        // directory.
        bool dirExists = slash == std::string::npos || slash == 0 || ::stat(path.substr(0, slash).c_str(), &st) == 0;
        return Code(dirExists ? SE_ERR_FNF : SE_ERR_PNF);
    }
    // A document: the desktop's opener.
    std::string opener;
    // With a hook set the opener need not be installed; the hook then gets the plain name
    // "xdg-open" as first argument.
    if (!g_execHook && !OnPath("xdg-open", &opener)) return Code(SE_ERR_NOASSOC);
    return Launch({opener.empty() ? "xdg-open" : opener, path}, cwd, show) ? Code(42) : Code(SE_ERR_NOASSOC);
}
