// Window scroll bars, scrolling a window's content, the caret and the
// pointer position.
//
// A window whose style has WS_HSCROLL or WS_VSCROLL shows a Qt scroll bar at
// the bottom or right edge, outside its client area. The bar's range, page
// and position are the window's own values; a person's use of the bar is
// posted to the window as WM_HSCROLL / WM_VSCROLL and the window's code moves
// the bar, as on the platform. A range that no longer needs a bar hides it
// (its style bit goes) unless SIF_DISABLENOSCROLL keeps it, disabled.
#include "ui_internal.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace afxui {
namespace {

DWORD StyleBit(int which) { return which == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// The last position a scroll bar may take: max - (page - 1).
int Limit(const WndRec::ScrollBar& b) {
    // A page of 0 means that no page was set, so the whole range can be reached. With min 0, max
    // 99 and page 20 the span is 19 and the last position 80; a page larger than the range gives
    // min, not a value below it.
    int span = b.page > 0 ? static_cast<int>(b.page) - 1 : 0;
    return std::max(b.min, b.max - span);
}

// A bar is needed while the page is smaller than the range, which holds max - min + 1 positions.
// For 0 to 99 a page of 99 still needs one and a page of 100 does not. The difference is taken in
// 64 bits because a wide range would overflow int.
bool Needed(const WndRec::ScrollBar& b) {
    if (b.max <= b.min) return false;
    return b.page == 0 || static_cast<long long>(b.page) <= static_cast<long long>(b.max) - b.min;
}

// Turns Qt's slider signals into the scroll codes a window expects. The values that count are
// those in the WndRec; LayoutScrollBars() copies them into this widget.
class WindowScrollBar : public QScrollBar {
public:
    WindowScrollBar(HWND h, int which, QWidget* parent)
        : QScrollBar(which == SB_VERT ? Qt::Vertical : Qt::Horizontal, parent), hwnd_(h), which_(which) {
        // A click on the bar must leave the keyboard focus where it is.
        setFocusPolicy(Qt::NoFocus);
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { OnAction(action); });
        // The end of a drag gives two messages in this order: the final position, then
        // SB_ENDSCROLL.
        connect(this, &QAbstractSlider::sliderReleased, this, [this] {
            Send(SB_THUMBPOSITION, sliderPosition());
            Send(SB_ENDSCROLL, 0);
        });
    }

private:
    void OnAction(int action) {
        int code = -1;
        switch (action) {
        case SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case SliderSingleStepSub: code = SB_LINEUP; break;
        case SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case SliderPageStepSub: code = SB_PAGEUP; break;
        case SliderToMinimum: code = SB_TOP; break;
        case SliderToMaximum: code = SB_BOTTOM; break;
        // A drag leaves the slider under the pointer instead of putting it back like a step, and
        // its SB_ENDSCROLL comes from sliderReleased.
        case SliderMove: {
            // The message has room for only 16 bits of the position (70000 arrives as 4464), so
            // the whole value is kept here and GetScrollInfo() hands it out as nTrackPos.
            if (auto r = Find(hwnd_)) r->scroll[which_].track = sliderPosition();
            Send(SB_THUMBTRACK, sliderPosition());
            return;
        }
        default: return;
        }
        // The window decides where the bar goes: Qt's own step is undone.
        if (auto r = Find(hwnd_)) setSliderPosition(r->scroll[which_].pos);
        Send(code, 0);
        if (!isSliderDown()) Send(SB_ENDSCROLL, 0);
    }
    // Posting lets the window's code run from its own message loop and not inside a Qt signal. The
    // lParam of 0 marks a standard bar; a scroll bar control would put its handle there.
    void Send(int code, int pos) {
        ::PostMessage(hwnd_, which_ == SB_VERT ? WM_VSCROLL : WM_HSCROLL,
                      MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(pos)), 0);
    }
    HWND hwnd_;
    int which_;
};

// After a change of the style's bars: the new client size goes to the window.
void ScrollStyleChanged(HWND h, const std::shared_ptr<WndRec>& r) {
    // The layout runs first, so a WM_SIZE handler meets bars that already stand at the new edges.
    // That handler may set scroll values again and come back here, which CScrollView stops with
    // m_bInsideUpdate.
    RunOnOwner(h, [&] {
        LayoutScrollBars(h);
        QRect client = ClientRect(*r);
        ::SendMessage(h, WM_SIZE, 0, MAKELPARAM(client.width(), client.height()));
        ::InvalidateRect(h, NULL, TRUE);
    });
}

// Shows or hides one standard bar by its style bit; true when it changed.
bool SetBarShown(const std::shared_ptr<WndRec>& r, int which, bool show) {
    // The style is read and written under one hold of the lock, so changes to the two bars from
    // different threads cannot undo each other. The caller must not hold the lock already: a
    // std::mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> g(TableLock());
    DWORD bit = StyleBit(which);
    DWORD style = show ? (r->style | bit) : (r->style & ~bit);
    // Reporting no change keeps callers from sending WM_SIZE again; without it a size handler that
    // sets the same bars each time would never come to rest.
    if (style == r->style) return false;
    r->style = style;
    return true;
}

// For changes of value or enabled state, which leave the client size alone and need no WM_SIZE.
// The lambda copies h and the record is looked up again when it runs, so a window that is gone by
// then is skipped.
void RefreshBar(HWND h) {
    RunOnGui([h] { LayoutScrollBars(h); });
}

// The common check of the calls that take one standard bar. The index must be verified here
// because callers subscript scroll[] with it directly.
std::shared_ptr<WndRec> ScrollTarget(HWND h, int which) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (which != SB_HORZ && which != SB_VERT) {
        // Scroll bar controls keep their own values (SB_CTL); not here.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return r;
}

}  // namespace

// Brings the Qt bars in line with the style bits and stored values and changes neither. It touches
// widgets, so callers reach it through RunOnGui() or RunOnOwner(). A bar is created when first
// wanted, as a child of the window's widget, and after that only hidden and shown.
void LayoutScrollBars(HWND h) {
    auto r = Find(h);
    if (!r || !r->widget || r->control || r->messageOnly) return;
    QRect client = ClientRect(*r);
    for (int which : {SB_HORZ, SB_VERT}) {
        WndRec::ScrollBar& b = r->scroll[which];
        bool want = (r->style & StyleBit(which)) != 0;
        if (!want) {
            if (b.bar) b.bar->hide();
            continue;
        }
        if (!b.bar) b.bar = new WindowScrollBar(h, which, r->widget);
        auto* bar = static_cast<QScrollBar*>(b.bar.data());
        // Values that come from the window must not go out again as signals, as if a person had
        // moved the bar.
        bar->blockSignals(true);
        // Qt's maximum is the last value the slider may take, while b.max is the end of the
        // content. For 0 to 99 with page 20 Qt gets 0 to 80 and a page step of 20, which also
        // gives a thumb of one fifth of the groove.
        bar->setRange(b.min, Limit(b));
        bar->setPageStep(std::max<int>(1, static_cast<int>(b.page)));
        bar->setValue(b.pos);
        bar->blockSignals(false);
        // A bar that is kept although nothing can scroll, by SIF_DISABLENOSCROLL or
        // ShowScrollBar(), is shown disabled.
        bar->setEnabled(b.enabled && Needed(b));
        // The client area starts below the menu, so both bars are shifted by menuHeight. Each is
        // only as long as the client's side, which leaves the corner between them free.
        if (which == SB_VERT)
            bar->setGeometry(client.width(), r->menuHeight, kScrollBarSize, client.height());
        else
            bar->setGeometry(0, r->menuHeight + client.height(), client.width(), kScrollBarSize);
        bar->show();
        bar->raise();
    }
}

}  // namespace afxui

using namespace afxui;

// ---------------------------------------------------------------------------
// Scroll bars.

int SetScrollInfo(HWND h, int which, LPCSCROLLINFO si, BOOL redraw) {
    auto r = ScrollTarget(h, which);
    if (!r || !si) return 0;
    bool changed = false;
    int pos;
    {
        // The lock ends with this block because SetBarShown() below takes it again.
        std::lock_guard<std::mutex> g(TableLock());
        WndRec::ScrollBar& b = r->scroll[which];
        // Range, page and position are applied in this order, as each is bounded by the one
        // before. A max below min collapses the range to the single position min, which keeps the
        // bounds of the clamp in order.
        if (si->fMask & SIF_RANGE) {
            b.min = si->nMin;
            b.max = std::max(si->nMin, si->nMax);
        }
        if (si->fMask & SIF_PAGE) {
            // A range of 0 to 99 holds 100 positions, so a page of 150 is stored as 100. The count
            // is made in 64 bits because it can exceed int.
            long long span = static_cast<long long>(b.max) - b.min + 1;
            b.page = static_cast<UINT>(std::min<long long>(si->nPage, span));
        }
        if (si->fMask & SIF_POS) b.pos = si->nPos;
        // Done even when no position was given, since a new range or page can put the old one out
        // of reach: at 75 of 0 to 99, raising the page from 20 to 40 moves the position to 60.
        b.pos = std::clamp(b.pos, b.min, Limit(b));
        pos = b.pos;
    }
    // Only a new range or page may show or hide the bar; setting the position alone leaves the
    // style as it is.
    if (si->fMask & (SIF_RANGE | SIF_PAGE)) {
        bool need = Needed(r->scroll[which]);
        if (need) changed = SetBarShown(r, which, true);
        else if (!(si->fMask & SIF_DISABLENOSCROLL)) changed = SetBarShown(r, which, false);
    }
    if (changed) ScrollStyleChanged(h, r);
    else RefreshBar(h);
    return pos;
}

// Fills in only the fields named in fMask. It succeeds for a hidden bar too, because the values
// outlive the bar, so a caller who cares must test the style bit.
BOOL GetScrollInfo(HWND h, int which, LPSCROLLINFO si) {
    auto r = ScrollTarget(h, which);
    if (!r || !si) return FALSE;
    std::lock_guard<std::mutex> g(TableLock());
    const WndRec::ScrollBar& b = r->scroll[which];
    if (si->fMask & SIF_RANGE) {
        si->nMin = b.min;
        si->nMax = b.max;
    }
    if (si->fMask & SIF_PAGE) si->nPage = b.page;
    if (si->fMask & SIF_POS) si->nPos = b.pos;
    if (si->fMask & SIF_TRACKPOS) si->nTrackPos = b.track;
    return TRUE;
}

// Returns the position before the call, whereas SetScrollInfo() returns the one after it.
int SetScrollPos(HWND h, int which, int pos, BOOL redraw) {
    auto r = ScrollTarget(h, which);
    if (!r) return 0;
    int old;
    {
        std::lock_guard<std::mutex> g(TableLock());
        WndRec::ScrollBar& b = r->scroll[which];
        old = b.pos;
        b.pos = std::clamp(pos, b.min, Limit(b));
        // Outside a drag the track position follows the real one, so nTrackPos does not keep the
        // place of an earlier drag.
        b.track = b.pos;
    }
    RefreshBar(h);
    return old;
}

int GetScrollPos(HWND h, int which) {
    auto r = ScrollTarget(h, which);
    if (!r) return 0;
    std::lock_guard<std::mutex> g(TableLock());
    return r->scroll[which].pos;
}

BOOL SetScrollRange(HWND h, int which, int lo, int hi, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
    // Checked separately because SetScrollInfo() returns a position, and its 0 for failure is also
    // a valid one. The page stays as it was, and a range with lo equal to hi hides the bar.
    if (!ScrollTarget(h, which)) return FALSE;
    SetScrollInfo(h, which, &si, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND h, int which, LPINT lo, LPINT hi) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!lo || !hi || !GetScrollInfo(h, which, &si)) return FALSE;
    *lo = si.nMin;
    *hi = si.nMax;
    return TRUE;
}

// Changes only the visibility; range, page and position are kept. ScrollTarget() is not used
// because it refuses SB_BOTH.
BOOL ShowScrollBar(HWND h, int which, BOOL show) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool changed = false;
    if (which == SB_HORZ || which == SB_BOTH) changed |= SetBarShown(r, SB_HORZ, show);
    if (which == SB_VERT || which == SB_BOTH) changed |= SetBarShown(r, SB_VERT, show);
    if (which != SB_HORZ && which != SB_VERT && which != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Two bars changed by SB_BOTH still cause one WM_SIZE, not two.
    if (changed) ScrollStyleChanged(h, r);
    return TRUE;
}

BOOL EnableScrollBar(HWND h, UINT which, UINT arrows) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(TableLock());
        // The bar is enabled or disabled as a whole: a request to disable a single arrow disables
        // all of it. An enabled bar with nothing to scroll is still drawn disabled by
        // LayoutScrollBars().
        bool enable = arrows == ESB_ENABLE_BOTH;
        if (which == SB_HORZ || which == SB_BOTH) r->scroll[SB_HORZ].enabled = enable;
        if (which == SB_VERT || which == SB_BOTH) r->scroll[SB_VERT].enabled = enable;
    }
    RefreshBar(h);
    return TRUE;
}

// The same sum as Limit(), made from the public values: 0 to 499 with page 200 gives 300.
int CWnd::GetScrollLimit(int nBar) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    if (!::GetScrollInfo(m_hWnd, nBar, &si)) return 0;
    return std::max(si.nMin, si.nMax - std::max(static_cast<int>(si.nPage) - 1, 0));
}

// ---------------------------------------------------------------------------
// Scrolling the content.

int ScrollWindowEx(HWND h, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN, LPRECT prcUpdate,
                   UINT flags) {
    // Moves the pixels already painted in the backing image and the pending update region with
    // them, so that only the uncovered strip needs painting. All rectangles are in client
    // coordinates and cut to the client area.
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;  // ERROR
    }
    // A RECT excludes its right and bottom edges, while a QRect made from two points includes the
    // second, hence the - 1.
    auto toQ = [](const RECT& rc) { return QRect(QPoint(rc.left, rc.top), QPoint(rc.right - 1, rc.bottom - 1)); };
    QRect client = ClientRect(*r);
    QRect area = prcScroll ? toQ(*prcScroll) & client : client;
    QRect clip = prcClip ? toQ(*prcClip) & client : client;
    // In a client of 100 by 100 with dy = -10, moved is rows 0 to 89 and exposed is rows 90 to 99.
    // A scroll by the full height or more leaves moved empty and exposes everything.
    QRect moved = area.translated(dx, dy) & area & clip;
    QRegion exposed = QRegion(area & clip) - QRegion(moved);
    if (!r->control && !r->messageOnly) {
        RunOnOwner(h, [&] {
            if (QImage* img = BackingOf(h); img && !area.isEmpty()) {
                // Source and target overlap, so the pixels are copied out before they are drawn at
                // the new place.
                QImage copy = img->copy(area);
                QPainter p(img);
                p.setClipRect(moved);
                p.drawImage(area.topLeft() + QPoint(dx, dy), copy);
            }
        });
        // Taken only now, so that the call to the owner above does not run under the lock.
        std::lock_guard<std::mutex> g(TableLock());
        // What was waiting to be painted in the area moves with the pixels.
        QRegion inside = r->update & area;
        r->update = (r->update - inside) + (inside.translated(dx, dy) & area & clip);
        if (flags & SW_INVALIDATE) {
            r->update += exposed;
            if (flags & SW_ERASE) r->erase = true;
        }
    }
    if (flags & SW_SCROLLCHILDREN) {
        // The list is copied under the lock and walked without it, because SetWindowPos() can run
        // window code that takes the same lock.
        std::vector<HWND> kids;
        {
            std::lock_guard<std::mutex> g(TableLock());
            kids = r->children;
        }
        for (HWND c : kids) {
            auto k = Find(c);
            // With a scroll rectangle only the children that touch it move; without one all do.
            if (!k || (prcScroll && !k->rect.intersects(area))) continue;
            ::SetWindowPos(c, NULL, k->rect.x() + dx, k->rect.y() + dy, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (prcUpdate) {
        // A diagonal scroll exposes an L shape, and this box then covers more than the exposed
        // part. The + 1 goes back to the exclusive edges of a RECT.
        QRect b = exposed.boundingRect();
        *prcUpdate = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    }
    if (!r->control && !r->messageOnly) {
        RunOnGui([&] { WidgetUpdated(h, area); });
        if ((flags & SW_INVALIDATE) && !exposed.isEmpty()) ::PostMessage(h, WM_NULL, 0, 0);  // wakes the painter
    }
    // 0 is kept for errors, which ScrollWindow() tests for. A region of one plain rectangle is
    // reported as complex too.
    return exposed.isEmpty() ? 1 /* NULLREGION */ : 3 /* COMPLEXREGION */;
}

BOOL ScrollWindow(HWND h, int dx, int dy, const RECT* rect, const RECT* clip) {
    // Children move only when the whole client area scrolls; a call with a rectangle leaves them
    // in place.
    UINT flags = SW_INVALIDATE | SW_ERASE | (rect ? 0 : SW_SCROLLCHILDREN);
    return ScrollWindowEx(h, dx, dy, rect, clip, NULL, NULL, flags) != 0;
}

// ---------------------------------------------------------------------------
// The caret.

namespace {

// Each thread has at most one caret, whichever of its windows owns it. hidden is a count, visible
// at 0. An entry whose owner is NULL stands for no caret but still remembers pos.
struct Caret {
    HWND owner = NULL;
    int width = 1, height = 1;
    QPoint pos;
    int hidden = 1;  // created hidden
    bool gray = false;
};

// Held only to read or change the table. Repainting is asked for after its release, since
// PaintCaret() takes it as well.
std::mutex g_caretLock;
std::unordered_map<DWORD, Caret> g_carets;  // by thread
std::atomic<UINT> g_blinkTime{530};

void RepaintCaret(const Caret& c) {
    if (!c.owner) return;
    QRect rc(c.pos, QSize(c.width, c.height));
    HWND h = c.owner;
    RunOnGui([h, rc] { WidgetUpdated(h, rc); });
}

}  // namespace

namespace afxui {
void PaintCaret(HWND h, QPainter& p, int inset) {
    auto r = Find(h);
    if (!r) return;
    Caret c;
    {
        std::lock_guard<std::mutex> g(g_caretLock);
        // The caret is found by the window's own thread, as the painting may run on another one.
        auto it = g_carets.find(r->tid);
        if (it == g_carets.end() || it->second.owner != h || it->second.hidden > 0) return;
        c = it->second;
    }
    p.save();
    // XOR with white inverts what is below, 200 becoming 55, so the caret shows on dark and light
    // alike; with the gray only the top bit flips and 200 becomes 72. A second pass over the same
    // pixels would remove the caret again.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(c.pos + QPoint(0, inset), QSize(c.width, c.height)),
               c.gray ? QColor(128, 128, 128) : QColor(255, 255, 255));
    p.restore();
}
}  // namespace afxui

BOOL CreateCaret(HWND h, HBITMAP bitmap, int width, int height) {
    auto r = Find(h);
    // The caret belongs to the calling thread, so it can only be put in a window of that thread.
    if (!r || r->tid != GetCurrentThreadId()) {
        SetLastError(r ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Caret old, made;
    made.owner = h;
    made.width = width > 0 ? width : 1;
    made.height = height > 0 ? height : 1;
    made.gray = bitmap == reinterpret_cast<HBITMAP>(1);
    {
        std::lock_guard<std::mutex> g(g_caretLock);
        // The first use makes an entry at 0, 0. A later caret takes over the old position but
        // starts hidden, so ShowCaret() is needed again.
        Caret& c = g_carets[GetCurrentThreadId()];
        old = c;
        made.pos = c.pos;
        c = made;
    }
    // The old caret's window is repainted to clear it from the screen.
    if (old.hidden == 0) RepaintCaret(old);
    return TRUE;
}

BOOL DestroyCaret() {
    Caret old;
    {
        std::lock_guard<std::mutex> g(g_caretLock);
        auto it = g_carets.find(GetCurrentThreadId());
        if (it == g_carets.end() || !it->second.owner) return FALSE;
        old = it->second;
        // The entry itself stays, so GetCaretPos() and the next CreateCaret() still find the last
        // position.
        it->second.owner = NULL;
        it->second.hidden = 1;
    }
    if (old.hidden == 0) RepaintCaret(old);
    return TRUE;
}

namespace {
// Runs change on this thread's caret when h is its window (or NULL); the
// caret is repainted when it was or is visible.
template <class F>
BOOL ChangeCaret(HWND h, F change) {
    Caret before, after;
    {
        std::lock_guard<std::mutex> g(g_caretLock);
        auto it = g_carets.find(GetCurrentThreadId());
        if (it == g_carets.end() || !it->second.owner || (h && it->second.owner != h)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        before = it->second;
        // Runs under g_caretLock, so change must not call any caret function. The copies before
        // and after let a move repaint both the old place and the new one once the lock is free.
        change(it->second);
        after = it->second;
    }
    if (before.hidden == 0) RepaintCaret(before);
    if (after.hidden == 0) RepaintCaret(after);
    return TRUE;
}
}  // namespace

BOOL ShowCaret(HWND h) {
    return ChangeCaret(h, [](Caret& c) {
        // The count stops at 0, so extra calls are not saved up. After two HideCaret() calls on a
        // visible caret, two ShowCaret() calls are needed.
        if (c.hidden > 0) --c.hidden;
    });
}

BOOL HideCaret(HWND h) {
    return ChangeCaret(h, [](Caret& c) { ++c.hidden; });
}

BOOL SetCaretPos(int x, int y) {
    return ChangeCaret(NULL, [x, y](Caret& c) { c.pos = QPoint(x, y); });
}

BOOL GetCaretPos(LPPOINT out) {
    if (!out) return FALSE;
    std::lock_guard<std::mutex> g(g_caretLock);
    auto it = g_carets.find(GetCurrentThreadId());
    // A thread that never had a caret gets 0, 0 and success.
    QPoint p = it == g_carets.end() ? QPoint() : it->second.pos;
    *out = POINT{p.x(), p.y()};
    return TRUE;
}

UINT GetCaretBlinkTime() { return g_blinkTime.load(); }

BOOL SetCaretBlinkTime(UINT ms) {
    g_blinkTime = ms;
    return TRUE;
}

CPoint PASCAL CWnd::GetCaretPos() {
    POINT p{0, 0};
    ::GetCaretPos(&p);
    return CPoint(p);
}

// ---------------------------------------------------------------------------
// The pointer.

namespace {
std::mutex g_cursorLock;
// The last point given to NoteCursorPos() or SetCursorPos(), 0, 0 before the first. The lock keeps
// x and y of one point together.
POINT g_cursor{0, 0};
}  // namespace

namespace afxui {
void NoteCursorPos(POINT pt) {
    std::lock_guard<std::mutex> g(g_cursorLock);
    g_cursor = pt;
}
}  // namespace afxui

BOOL GetCursorPos(LPPOINT out) {
    if (!out) return FALSE;
    std::lock_guard<std::mutex> g(g_cursorLock);
    *out = g_cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    NoteCursorPos(POINT{x, y});
    return TRUE;
}

// Looks at direct children only, with pt in the parent's client coordinates. The parent itself
// comes back when no visible child is there, and NULL when the point is outside its client area.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    auto p = Find(parent);
    if (!p) return NULL;
    QRect client = ClientRect(*p);
    if (!client.contains(pt.x, pt.y)) return NULL;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(TableLock());
        kids = p->children;
    }
    for (HWND c : kids) {  // the first is on top
        auto k = Find(c);
        if (k && k->visible && k->rect.contains(pt.x, pt.y)) return c;
    }
    return parent;
}

HWND WindowFromPoint(POINT pt) {
    // The newest visible top-level window under the point, then its deepest
    // visible child there.
    auto all = AllWindows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto& w = *it;
        if (w->parent || w->messageOnly || !w->visible || w->destroying) continue;
        RECT wr;
        if (!::GetWindowRect(w->hwnd, &wr) || pt.x < wr.left || pt.x >= wr.right || pt.y < wr.top ||
            pt.y >= wr.bottom)
            continue;
        HWND h = w->hwnd;
        // Each level converts the screen point afresh for its own window. The search ends when no
        // child is hit, when the point is outside the client area, such as on a scroll bar, or
        // after 64 levels.
        for (int depth = 0; depth < 64; ++depth) {
            POINT local = pt;
            ::ScreenToClient(h, &local);
            HWND c = ChildWindowFromPoint(h, local);
            if (!c || c == h) break;
            h = c;
        }
        return h;
    }
    return NULL;
}
