// The rebar ("ReBarWindow32"): bands in one row, left to right, each
// holding a child window (tool bars, a display) at its minimum height; the
// bar is as high as its tallest band and its width is its parent's
// business. A height change is told to the parent with RBN_HEIGHTCHANGE.
#include "ui_internal.h"

#include <QPainter>

#include <cstddef>
#include <map>

namespace {

// A band holds just what Apply copies in. What a caller's mask leaves out keeps these zeros, so a
// band inserted without RBBIM_CHILD has no window and merely takes up width.
struct Band {
    UINT style = 0;
    HWND child = NULL;
    UINT cxMin = 0, cyMin = 0, cx = 0;
    UINT id = 0;
};

struct RebarState {
    // The order here is the order on screen, and the position is the band index that the RB_
    // messages use.
    std::vector<Band> bands;
    // As last computed by Layout, which compares against it to tell whether the height changed.
    int height = 0;
};

// Not recursive, and Layout takes it itself, so RebarProc has to release it before calling Layout,
// SetParent or anything else that may send the bar a message.
std::mutex g_rebarLock;
// Keyed by window handle; an entry lives from WM_NCCREATE to WM_NCDESTROY.
std::map<uintptr_t, RebarState> g_rebars;

constexpr int kGripper = 6;  // the space a band gives its gripper and edge

// The fields a caller's structure holds: the platform's 32-bit size of the
// structure (56) counts as the whole one.
bool SizeOk(const REBARBANDINFO* info) {
    // Anything shorter than the fields before hwndChild is refused, which lets Apply read fMask
    // and fStyle without a further check.
    return info && (info->cbSize >= offsetof(REBARBANDINFO, hwndChild) || info->cbSize == 56);
}
// The end passed in is the offset just behind the wanted field, so a field counts only when it
// lies wholly within cbSize.
bool Has(const REBARBANDINFO* info, size_t end) { return info->cbSize == 56 || info->cbSize >= end; }

void Apply(Band& b, const REBARBANDINFO* info) {
    // A field whose mask bit is clear keeps its value, so RB_SETBANDINFO can change one property
    // and leave the others.
    if ((info->fMask & RBBIM_STYLE)) b.style = info->fStyle;
    if ((info->fMask & RBBIM_CHILD) && Has(info, offsetof(REBARBANDINFO, cxMinChild))) b.child = info->hwndChild;
    if ((info->fMask & RBBIM_CHILDSIZE) && Has(info, offsetof(REBARBANDINFO, cx))) {
        b.cxMin = info->cxMinChild;
        b.cyMin = info->cyMinChild;
    }
    if ((info->fMask & RBBIM_SIZE) && Has(info, offsetof(REBARBANDINFO, hbmBack))) b.cx = info->cx;
    if ((info->fMask & RBBIM_ID) && Has(info, sizeof(REBARBANDINFO))) b.id = info->wID;
}

int BarHeight(const RebarState& r, DWORD style) {
    int h = 0;
    // The child edge counts before the maximum is taken: bands of 22 and of 20 with an edge give
    // max(22, 20 + 4) = 24, and a border makes that 26.
    for (const Band& b : r.bands)
        if (!(b.style & RBBS_HIDDEN)) h = std::max(h, static_cast<int>(b.cyMin) + ((b.style & RBBS_CHILDEDGE) ? 4 : 0));
    // With no visible band the height stays 0, border or not.
    if (h && (style & WS_BORDER)) h += 2;
    return h;
}

// Places the children and fits the bar's own height; the parent hears of a
// new height.
void Layout(HWND h) {
    // Collected under the lock and applied after it, because SetWindowPos may send messages that
    // come back to RebarProc.
    std::vector<std::pair<HWND, RECT>> places;
    int oldHeight, newHeight;
    {
        std::lock_guard<std::mutex> g(g_rebarLock);
        auto it = g_rebars.find(reinterpret_cast<uintptr_t>(h));
        if (it == g_rebars.end()) return;
        RebarState& r = it->second;
        DWORD style = static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE));
        oldHeight = r.height;
        // Stored before any window moves: a nested Layout, started by the WM_SIZE of the resize
        // below, then finds old and new height equal and sends no second notification.
        newHeight = r.height = BarHeight(r, style);
        int border = (style & WS_BORDER) ? 1 : 0;
        int x = border;
        for (const Band& b : r.bands) {
            if (b.style & RBBS_HIDDEN) continue;
            int edge = (b.style & RBBS_CHILDEDGE) ? 2 : 0;
            int gripper = (b.style & RBBS_NOGRIPPER) ? 2 : kGripper;
            // The minimum is the child's, so the gripper is added to it but not to cx. With cx 50,
            // cxMin 60 and a gripper of 6 the band is 66 wide, the child gets 60 and the next band
            // starts at x + 68.
            int width = std::max<int>(static_cast<int>(b.cx), static_cast<int>(b.cxMin) + gripper);
            if (b.child)
                places.push_back({b.child, RECT{x + gripper, border + edge, x + width, border + edge + static_cast<LONG>(b.cyMin)}});
            x += width + 2;
        }
    }
    for (auto& [child, rc] : places)
        ::SetWindowPos(child, NULL, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT wr;
    ::GetClientRect(h, &wr);
    // Resizing only on a mismatch keeps the WM_SIZE that follows from causing yet another resize.
    // The width is passed back as it was.
    if (wr.bottom != newHeight) ::SetWindowPos(h, NULL, 0, 0, wr.right, newHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(h, NULL, FALSE);
    // Sent with the lock released, so the parent may ask for RB_GETBARHEIGHT while handling it and
    // gets the new value.
    if (oldHeight != newHeight) {
        NMHDR n{h, static_cast<UINT_PTR>(::GetDlgCtrlID(h)), RBN_HEIGHTCHANGE};
        ::SendMessage(::GetParent(h), WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
    }
}

LRESULT CALLBACK RebarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto key = reinterpret_cast<uintptr_t>(h);
    switch (msg) {
    case WM_NCCREATE: {
        std::lock_guard<std::mutex> g(g_rebarLock);
        // The record has to exist before the first WM_SIZE or band message; without one those do
        // nothing.
        g_rebars[key] = RebarState{};
        break;
    }
    case WM_NCDESTROY: {
        std::lock_guard<std::mutex> g(g_rebarLock);
        g_rebars.erase(key);
        break;
    }
    // Reported as erased because WM_PAINT fills the whole image itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        ::BeginPaint(h, &ps);
        if (QImage* img = afxui::BackingOf(h); img && !img->isNull()) {
            QPainter p(img);
            COLORREF face = ::GetSysColor(COLOR_BTNFACE);
            p.fillRect(img->rect(), QColor(GetRValue(face), GetGValue(face), GetBValue(face)));
            COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
            p.setPen(QColor(GetRValue(shadow), GetGValue(shadow), GetBValue(shadow)));
            // A one pixel pen draws the right and bottom lines just outside the rectangle's size,
            // hence the -1.
            if (::GetWindowLong(h, GWL_STYLE) & WS_BORDER) p.drawRect(img->rect().adjusted(0, 0, -1, -1));
        }
        ::EndPaint(h, &ps);
        return 0;
    }
    case WM_SIZE: Layout(h); return 0;
    case RB_INSERTBAND:
    case RB_SETBANDINFO: {
        auto* info = reinterpret_cast<const REBARBANDINFO*>(lp);
        if (!SizeOk(info)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        HWND child = NULL;
        {
            std::lock_guard<std::mutex> g(g_rebarLock);
            auto it = g_rebars.find(key);
            if (it == g_rebars.end()) return FALSE;
            auto& bands = it->second.bands;
            if (msg == RB_INSERTBAND) {
                Band b;
                Apply(b, info);
                int at = static_cast<int>(wp);
                // An index of -1 or one past the end appends: with three bands, both -1 and 9
                // become 3.
                if (at < 0 || static_cast<size_t>(at) > bands.size()) at = static_cast<int>(bands.size());
                bands.insert(bands.begin() + at, b);
                child = b.child;
            } else {
                if (wp >= bands.size()) return FALSE;
                Apply(bands[wp], info);
                // Taken from the stored band, so a call that changes only the size still checks
                // the parent of the window set earlier.
                child = bands[wp].child;
            }
        }
        // The band's window becomes the bar's child.
        if (child && ::GetParent(child) != h) ::SetParent(child, h);
        Layout(h);
        return TRUE;
    }
    case RB_DELETEBAND: {
        {
            std::lock_guard<std::mutex> g(g_rebarLock);
            auto it = g_rebars.find(key);
            if (it == g_rebars.end() || wp >= it->second.bands.size()) return FALSE;
            it->second.bands.erase(it->second.bands.begin() + static_cast<long>(wp));
        }
        Layout(h);
        return TRUE;
    }
    case RB_GETBANDCOUNT:
    case RB_GETROWCOUNT:
    case RB_GETBARHEIGHT:
    case RB_GETROWHEIGHT: {
        std::lock_guard<std::mutex> g(g_rebarLock);
        auto it = g_rebars.find(key);
        if (it == g_rebars.end()) return 0;
        if (msg == RB_GETBANDCOUNT) return static_cast<LRESULT>(it->second.bands.size());
        if (msg == RB_GETROWCOUNT) return it->second.bands.empty() ? 0 : 1;
        // There is a single row, so its height and the bar's are the same number.
        return it->second.height;
    }
    default: break;
    }
    return ::DefWindowProc(h, msg, wp, lp);
}

}  // namespace

namespace afxui {
void RegisterRebarClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = &RebarProc;
        wc.lpszClassName = "ReBarWindow32";
        ::RegisterClass(&wc);
    });
}
}  // namespace afxui
