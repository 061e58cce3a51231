// Tool bars ("ToolbarWindow32") and status bars ("msctls_statusbar32") as
// custom-painted windows, and the control bar classes over them.
#include "ui_internal.h"

#include <afxcmn.h>
#include <afxext.h>

#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#endif

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>

#include <cstring>
#include <map>

namespace afxui {

QImage DibToImage(const void* dib, size_t size) {
    // The DIB as a BMP file for Qt's reader: a file header before it.
    if (!dib || size < 40 || size > (64u << 20)) return QImage();
    auto* p = static_cast<const uint8_t*>(dib);
    uint32_t hdrSize, compression, clrUsed;
    uint16_t bitCount;
    std::memcpy(&hdrSize, p, 4);
    std::memcpy(&bitCount, p + 14, 2);
    std::memcpy(&compression, p + 16, 4);
    std::memcpy(&clrUsed, p + 32, 4);
    if (hdrSize < 40 || hdrSize > size) return QImage();
    // A count of 0 stands for the full palette of the bit depth. For a 4-bit DIB with a 40-byte
    // header that is 16 colours, so the pixels start at 14 + 40 + 16 * 4 = 118. The sum is done in
    // 64 bits so that a huge clrUsed can't wrap around and pass the check below.
    uint64_t colors = clrUsed ? clrUsed : (bitCount <= 8 ? (1u << bitCount) : 0);
    // With compression 3 (bit fields), three 4-byte colour masks follow a 40-byte header; longer
    // headers hold the masks themselves.
    uint64_t masks = (compression == 3 && hdrSize == 40) ? 12 : 0;
    uint64_t offset = 14 + hdrSize + masks + colors * 4;
    if (offset - 14 > size) return QImage();
    QByteArray file;
    file.resize(static_cast<qsizetype>(14 + size));
    auto* f = reinterpret_cast<uint8_t*>(file.data());
    f[0] = 'B';
    f[1] = 'M';
    uint32_t total = static_cast<uint32_t>(14 + size), zero = 0, off = static_cast<uint32_t>(offset);
    std::memcpy(f + 2, &total, 4);
    std::memcpy(f + 6, &zero, 4);
    std::memcpy(f + 10, &off, 4);
    std::memcpy(f + 14, p, size);
    QImage img;
    if (!img.loadFromData(file, "BMP")) return QImage();
    return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace afxui

namespace {

QColor Sys(int index) {
    COLORREF c = ::GetSysColor(index);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// QRect's right() and bottom() are the last pixels inside, so the bevel stays within r. The second
// pair of lines is drawn over the first where they meet, at the top right and bottom left corners.
void Edge(QPainter& p, const QRect& r, bool sunken) {
    QColor light = Sys(COLOR_BTNHIGHLIGHT), dark = Sys(COLOR_BTNSHADOW);
    if (sunken) std::swap(light, dark);
    p.setPen(light);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.setPen(dark);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

// Paints a custom window's backing image in full with fn.
template <class F>
void PaintAll(HWND h, F fn) {
    // BeginPaint and EndPaint run even without a backing image, so the window's update region is
    // cleared and WM_PAINT doesn't keep coming back. The painter ends with the inner block, before
    // EndPaint.
    PAINTSTRUCT ps;
    ::BeginPaint(h, &ps);
    if (QImage* img = afxui::BackingOf(h); img && !img->isNull()) {
        QPainter p(img);
        fn(p, QRect(0, 0, img->width(), img->height()));
    }
    ::EndPaint(h, &ps);
}

// ---------------------------------------------------------------------------
// The tool bar control.

struct ToolState {
    // Separators and hidden buttons keep their place here, so an index means the same thing to the
    // messages, to pressed and hot, and to ButtonRect.
    std::vector<TBBUTTON> buttons;
    QSize bitmap{16, 15};
    QSize button{23, 22};
    // Limits on the button width, where 0 means no limit.
    int minWidth = 0, maxWidth = 0;  // TB_SETBUTTONWIDTH
    // A button's iBitmap indexes this list. AddStrip appends to it, so indexes given out earlier
    // stay valid.
    std::vector<QImage> images;  // one per image index (TB_ADDBITMAP)
    // The bar stores these handles and doesn't destroy the lists: setting a new one hands the old
    // one back to the sender, and erasing the state leaves them alone.
    HIMAGELIST list = nullptr, hotList = nullptr, disabledList = nullptr;
    // Indexes into buttons, or -1 for none.
    int pressed = -1, hot = -1;
    // The upper limit is applied last and so wins over the lower one: width 23 with a minimum of
    // 30 gives 30, and with a maximum of 25 as well it gives 25.
    int ButtonWidth() const {
        int w = button.width();
        if (minWidth > 0) w = std::max(w, minWidth);
        if (maxWidth > 0) w = std::min(w, maxWidth);
        return w;
    }
};

// Guards g_tools and g_status. The window procedures take it on entry and let it go before they
// send messages, paint or call DefWindowProc, since the mutex isn't recursive and such calls can
// come back to a bar on the same thread.
std::mutex g_barLock;
std::map<uintptr_t, ToolState> g_tools;

// The caller must hold g_barLock for as long as it uses the pointer. Map nodes don't move, so
// adding or removing other windows leaves the pointer good; WM_NCDESTROY of this window ends it.
ToolState* Tools(HWND h) {
    auto it = g_tools.find(reinterpret_cast<uintptr_t>(h));
    return it == g_tools.end() ? nullptr : &it->second;
}

constexpr int kSepWidth = 8;

// Adds up the widths of the buttons before index, in a single row. With default sizes and a
// separator second, button 2 starts at 23 + 8 + 2 = 33. For a separator, a positive iBitmap is its
// width in pixels. A hidden button gets width 0, so HitButton can't find it. The index must be
// within buttons.
QRect ButtonRect(const ToolState& t, size_t index) {
    int x = 0;
    for (size_t i = 0; i < index && i < t.buttons.size(); ++i) {
        const TBBUTTON& b = t.buttons[i];
        if (b.fsState & TBSTATE_HIDDEN) continue;
        x += (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : kSepWidth) : t.ButtonWidth();
    }
    const TBBUTTON& b = t.buttons[index];
    int w = (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : kSepWidth) : t.ButtonWidth();
    if (b.fsState & TBSTATE_HIDDEN) w = 0;
    return QRect(x + 2, 2, w, t.button.height());
}

int HitButton(const ToolState& t, QPoint pt) {
    for (size_t i = 0; i < t.buttons.size(); ++i) {
        if (t.buttons[i].fsStyle & TBSTYLE_SEP) continue;
        if (ButtonRect(t, i).contains(pt)) return static_cast<int>(i);
    }
    return -1;
}

// Separators are passed over because SetButtons leaves their idCommand at 0, which a search for id
// 0 would otherwise find. With duplicate ids the first button wins.
int IndexOf(const ToolState& t, UINT id) {
    for (size_t i = 0; i < t.buttons.size(); ++i)
        if (!(t.buttons[i].fsStyle & TBSTYLE_SEP) && static_cast<UINT>(t.buttons[i].idCommand) == id) return static_cast<int>(i);
    return -1;
}

// The images of a DIB strip, each bitmap-size wide.
int AddStrip(ToolState& t, const QImage& strip, int count) {
    // The strip is cut at the bitmap size in force now, so TB_SETBITMAPSIZE has to come before
    // TB_ADDBITMAP. Returns the index of the first new image.
    int first = static_cast<int>(t.images.size());
    int w = std::max(1, t.bitmap.width());
    // Without a count the strip's width decides: 160 pixels at 16 each give 10 images, and a
    // remainder narrower than one image is dropped.
    int n = count > 0 ? count : strip.width() / w;
    for (int i = 0; i < n; ++i) t.images.push_back(strip.copy(i * w, 0, w, std::min(strip.height(), t.bitmap.height())));
    return first;
}

QImage LoadDibImage(HINSTANCE inst, UINT id) {
#if NTX_AFX_HAVE_RES
    res::Dib dib;
    // A given module is the one place searched. With a null inst the search starts with the NULL
    // module and then goes along AfxResourceChain until one has the bitmap.
    if (inst || !res::GetDib(NULL, MAKEINTRESOURCE(id), &dib)) {
        bool found = inst && res::GetDib(inst, MAKEINTRESOURCE(id), &dib);
        if (!found && !inst) {
            for (HINSTANCE h : AfxResourceChain())
                if ((found = res::GetDib(h, MAKEINTRESOURCE(id), &dib))) break;
        }
        if (!found) return QImage();
    }
    return afxui::DibToImage(dib.data, dib.size);
#else
    (void)inst;
    (void)id;
    return QImage();
#endif
}

// A button image drawn from an image list, after the painter is done.
struct ListDraw {
    HIMAGELIST list;
    int index;
    QRect at;
    bool washOut;  // disabled without a disabled list
};

// Works on a copy of the state, without g_barLock. It paints in three passes: background, edges
// and strip images; then image list pictures; then a wash over the disabled ones among these.
void PaintToolbar(HWND h, const ToolState& t, DWORD style) {
    bool flat = (style & TBSTYLE_FLAT) != 0;
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(h, &ps);
    QImage* backing = afxui::BackingOf(h);
    std::vector<ListDraw> draws;
    if (backing && !backing->isNull()) {
        // This painter must end with the block, because a QImage takes one active painter at a
        // time and another is opened on it further down.
        QPainter p(backing);
        p.fillRect(QRect(0, 0, backing->width(), backing->height()), Sys(COLOR_BTNFACE));
        for (size_t i = 0; i < t.buttons.size(); ++i) {
            const TBBUTTON& b = t.buttons[i];
            if (b.fsState & TBSTATE_HIDDEN) continue;
            QRect r = ButtonRect(t, i);
            if (b.fsStyle & TBSTYLE_SEP) {
                // A separator with a width of its own is left blank, even on a flat bar. One of
                // default width gets a two-pixel groove there: shadow on the left, highlight on
                // the right.
                if (flat && b.iBitmap <= 0) {
                    int x = r.center().x();
                    p.setPen(Sys(COLOR_BTNSHADOW));
                    p.drawLine(x - 1, r.top(), x - 1, r.bottom());
                    p.setPen(Sys(COLOR_BTNHIGHLIGHT));
                    p.drawLine(x, r.top(), x, r.bottom());
                }
                continue;
            }
            bool enabled = (b.fsState & TBSTATE_ENABLED) != 0;
            bool checked = (b.fsState & TBSTATE_CHECKED) != 0;
            bool hot = t.hot == static_cast<int>(i) && enabled;
            // TBSTATE_PRESSED shows a button as down even when it is disabled, while a mouse press
            // counts just for an enabled one.
            bool down = (b.fsState & TBSTATE_PRESSED) || (t.pressed == static_cast<int>(i) && enabled);
            // The fill is inset by one pixel to leave room for the edge drawn next.
            if (checked && !down) p.fillRect(r.adjusted(1, 1, -1, -1), Sys(COLOR_BTNHIGHLIGHT).darker(105));
            if (down || checked) Edge(p, r, true);
            else if (!flat || hot) Edge(p, r, false);
            // A sunken button's image moves one pixel right and down along with the edge.
            int shift = down || checked ? 1 : 0;
            if (t.list) {
                // The disabled list comes first, then the hot list, then the normal one. A
                // disabled button without a disabled list ends up with the normal list, since hot
                // implies enabled, and is marked for the wash.
                HIMAGELIST list = !enabled && t.disabledList ? t.disabledList : hot && t.hotList ? t.hotList : t.list;
                int cx = 0, cy = 0;
                ImageList_GetIconSize(list, &cx, &cy);
                QRect at(r.left() + (r.width() - cx) / 2 + shift, r.top() + (r.height() - cy) / 2 + shift, cx, cy);
                draws.push_back(ListDraw{list, b.iBitmap, at, !enabled && !t.disabledList});
                continue;
            }
            // An iBitmap outside the list leaves the button with its edge and no image.
            if (b.iBitmap < 0 || static_cast<size_t>(b.iBitmap) >= t.images.size()) continue;
            const QImage& img = t.images[static_cast<size_t>(b.iBitmap)];
            QPoint at(r.left() + (r.width() - img.width()) / 2 + shift, r.top() + (r.height() - img.height()) / 2 + shift);
            if (enabled) {
                p.drawImage(at, img);
                continue;
            }
            // Disabled: the image's dark parts embossed in shadow colour.
            QImage mask(img.size(), QImage::Format_ARGB32);
            mask.fill(Qt::transparent);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qGray(img.pixel(x, y)) < 128) mask.setPixel(x, y, 0xFF000000);
            // Both copies keep the mask's shape: SourceIn replaces the colour where the mask is
            // opaque and leaves the rest transparent. The highlight copy goes down first, one
            // pixel right and down, and the shadow copy over it gives the engraved look.
            QImage hi = mask, lo = mask;
            QPainter hp(&hi), lp(&lo);
            hp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            hp.fillRect(hi.rect(), Sys(COLOR_BTNHIGHLIGHT));
            lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            lp.fillRect(lo.rect(), Sys(COLOR_BTNSHADOW));
            hp.end();
            lp.end();
            p.drawImage(at + QPoint(1, 1), hi);
            p.drawImage(at, lo);
        }
    }
    // Image lists draw through the DC, once the painter is done.
    for (const ListDraw& d : draws) ImageList_Draw(d.list, d.index, dc, d.at.left(), d.at.top(), ILD_TRANSPARENT);
    if (backing && !backing->isNull()) {
        QPainter p(backing);
        QColor face = Sys(COLOR_BTNFACE);
        // At alpha 170 of 255 about two thirds of the face colour covers the picture, so it looks
        // faded.
        face.setAlpha(170);
        for (const ListDraw& d : draws)
            if (d.washOut) p.fillRect(d.at, face);
    }
    ::EndPaint(h, &ps);
}

// Asks the parent for the tip. The send is synchronous, so the answer is in tt when it returns;
// without one, the zeroed fields make an empty text. Call it without g_barLock, because the
// parent's handler may send messages to the bar.
NMTTDISPINFO AskTip(HWND h, UINT id) {
    NMTTDISPINFO tt{};
    tt.hdr.hwndFrom = h;
    tt.hdr.idFrom = id;
    tt.hdr.code = TTN_NEEDTEXT;
    ::SendMessage(::GetParent(h), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&tt));
    return tt;
}

CString TipText(const NMTTDISPINFO& tt) {
    // A pointer value that fits in 16 bits is not an address but the id of a string resource.
    if (tt.lpszText && IS_INTRESOURCE(tt.lpszText)) {
        CString s;
        s.LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(tt.lpszText)));
        return s;
    }
    if (tt.lpszText && tt.lpszText != tt.szText) return CString(tt.lpszText);
    // szText holds 80 characters that may fill it without a terminator, so the copy has a byte
    // more for one.
    char buf[81];
    std::memcpy(buf, tt.szText, 80);
    buf[80] = 0;
    return CString(buf);
}

// A bar with CBRS_FLYBY shows the prompt of the button under the pointer
// in its frame's prompt pane, and the idle text once it is off them.
void FlyBy(HWND h, UINT id) {
    // A window without a permanent CControlBar object has no bar styles to look at, so nothing is
    // shown for it.
    auto* bar = dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(h));
    if (!bar || !(bar->m_dwStyle & CBRS_FLYBY)) return;
    CFrameWnd* frame = bar->GetDockingFrame();
    if (!frame) return;
    frame->m_nIDTracking = id;
    ::SendMessage(frame->m_hWnd, WM_SETMESSAGESTRING, id ? id : AFX_IDS_IDLEMESSAGE, 0);
}

// Cases that just read or set state return with the lock held and the guard frees it. The others
// unlock first, and from then on t and references into it must not be used.
LRESULT CALLBACK ToolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::unique_lock<std::mutex> g(g_barLock);
    ToolState* t = Tools(h);
    if (msg == WM_NCCREATE) {
        // The state exists from here to WM_NCDESTROY. Messages outside that span find no state and
        // go to DefWindowProc.
        g_tools[reinterpret_cast<uintptr_t>(h)] = ToolState{};
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    }
    if (!t) {
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    }
    // Call this at most once per message, because unlocking a unique_lock that no longer owns its
    // mutex throws. Take what is still needed from the state beforehand.
    auto changed = [&] {
        g.unlock();
        ::InvalidateRect(h, NULL, FALSE);
    };
    auto byId = [&](WPARAM id) { return IndexOf(*t, static_cast<UINT>(id)); };
    switch (msg) {
    case WM_NCDESTROY:
        g_tools.erase(reinterpret_cast<uintptr_t>(h));
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    case WM_PAINT: {
        // The painting may send messages, so it works on a copy once the lock is free.
        ToolState copy = *t;
        DWORD style = static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE));
        g.unlock();
        PaintToolbar(h, copy, style);
        return 0;
    }
    // Painting fills the whole background itself, so the erase step is reported as done, which
    // avoids flicker.
    case WM_ERASEBKGND: return 1;
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_SETBITMAPSIZE:
        t->bitmap = QSize(std::max<int>(1, LOWORD(lp)), std::max<int>(1, HIWORD(lp)));
        changed();
        return TRUE;
    case TB_SETBUTTONSIZE:
        t->button = QSize(std::max<int>(1, LOWORD(lp)), std::max<int>(1, HIWORD(lp)));
        changed();
        return TRUE;
    // Reports the width after the TB_SETBUTTONWIDTH limits, which is the one used for layout.
    case TB_GETBUTTONSIZE: return MAKELONG(t->ButtonWidth(), t->button.height());
    case TB_SETBUTTONWIDTH:
        t->minWidth = LOWORD(lp);
        t->maxWidth = HIWORD(lp);
        changed();
        return TRUE;
    case TB_SETIMAGELIST:
    case TB_SETHOTIMAGELIST:
    case TB_SETDISABLEDIMAGELIST: {
        HIMAGELIST& slot = msg == TB_SETIMAGELIST ? t->list : msg == TB_SETHOTIMAGELIST ? t->hotList : t->disabledList;
        HIMAGELIST old = slot;
        slot = reinterpret_cast<HIMAGELIST>(lp);
        // The normal list alone sets the bitmap size; the hot and disabled lists leave it as it
        // is.
        if (msg == TB_SETIMAGELIST && slot) {
            int cx = 0, cy = 0;
            if (ImageList_GetIconSize(slot, &cx, &cy)) t->bitmap = QSize(cx, cy);
        }
        changed();
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST: return reinterpret_cast<LRESULT>(t->list);
    case TB_GETHOTIMAGELIST: return reinterpret_cast<LRESULT>(t->hotList);
    case TB_GETDISABLEDIMAGELIST: return reinterpret_cast<LRESULT>(t->disabledList);
    case TB_ADDBITMAP: {
        auto* ab = reinterpret_cast<const TBADDBITMAP*>(lp);
        if (!ab) return -1;
        // wp is the number of images, with 0 leaving it to the strip's width. The result is the
        // index of the first new image or -1, so 0 is a success.
        QImage strip = LoadDibImage(ab->hInst, static_cast<UINT>(ab->nID));
        if (strip.isNull()) return -1;
        int first = AddStrip(*t, strip, static_cast<int>(wp));
        changed();
        return first;
    }
    case TB_ADDBUTTONS:
    case TB_INSERTBUTTON: {
        auto* src = reinterpret_cast<const TBBUTTON*>(lp);
        if (!src) return FALSE;
        // wp is the number of buttons when adding but the position when inserting. A position past
        // the end appends.
        if (msg == TB_ADDBUTTONS) {
            for (WPARAM i = 0; i < wp; ++i) t->buttons.push_back(src[i]);
        } else {
            size_t at = std::min(static_cast<size_t>(wp), t->buttons.size());
            t->buttons.insert(t->buttons.begin() + static_cast<long>(at), *src);
        }
        changed();
        return TRUE;
    }
    case TB_DELETEBUTTON:
        if (wp >= t->buttons.size()) return FALSE;
        t->buttons.erase(t->buttons.begin() + static_cast<long>(wp));
        changed();
        return TRUE;
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(t->buttons.size());
    case TB_GETBUTTON:
        if (wp >= t->buttons.size() || !lp) return FALSE;
        *reinterpret_cast<TBBUTTON*>(lp) = t->buttons[wp];
        return TRUE;
    case TB_COMMANDTOINDEX: return byId(wp);
    case TB_GETITEMRECT: {
        if (wp >= t->buttons.size() || !lp) return FALSE;
        // QRect's right() is the last pixel inside, while RECT's right is one beyond it, so the
        // edges are built from left plus width and top plus height.
        QRect r = ButtonRect(*t, wp);
        *reinterpret_cast<RECT*>(lp) = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
    case TB_HIDEBUTTON: {
        // These messages name a button by its command id, unlike TB_GETBUTTON, TB_DELETEBUTTON and
        // TB_GETITEMRECT, which take an index.
        int i = byId(wp);
        if (i < 0) return FALSE;
        BYTE bit = msg == TB_ENABLEBUTTON ? TBSTATE_ENABLED
                   : msg == TB_CHECKBUTTON ? TBSTATE_CHECKED
                   : msg == TB_PRESSBUTTON ? TBSTATE_PRESSED
                                           : TBSTATE_HIDDEN;
        BYTE& s = t->buttons[static_cast<size_t>(i)].fsState;
        BYTE old = s;
        s = LOWORD(lp) ? static_cast<BYTE>(s | bit) : static_cast<BYTE>(s & ~bit);
        // A repaint is asked for just when the bit really changed.
        if (old != s) changed();
        return TRUE;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONHIDDEN: {
        int i = byId(wp);
        if (i < 0) return FALSE;
        BYTE bit = msg == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED : TBSTATE_HIDDEN;
        return (t->buttons[static_cast<size_t>(i)].fsState & bit) != 0;
    }
    case TB_SETSTATE: {
        int i = byId(wp);
        if (i < 0) return FALSE;
        t->buttons[static_cast<size_t>(i)].fsState = static_cast<BYTE>(LOWORD(lp));
        changed();
        return TRUE;
    }
    case TB_GETSTATE: {
        int i = byId(wp);
        // Returns -1 for an unknown id, because 0 is a valid state: disabled with no other bit
        // set.
        return i < 0 ? -1 : t->buttons[static_cast<size_t>(i)].fsState;
    }
    case TB_AUTOSIZE: return 0;
    case WM_LBUTTONDOWN: {
        // The casts to short keep the sign of the coordinates: 0xFFFF is -1, a point just outside
        // the window, and not 65535.
        int i = HitButton(*t, QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
        if (i < 0 || !(t->buttons[static_cast<size_t>(i)].fsState & TBSTATE_ENABLED)) return 0;
        t->pressed = i;
        changed();
        return 0;
    }
    case WM_LBUTTONUP: {
        int i = HitButton(*t, QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
        int was = t->pressed;
        t->pressed = -1;
        // A click counts when the button goes up over the same enabled button it went down on;
        // anywhere else it is dropped. pressed is cleared either way, so the button is redrawn as
        // released.
        if (i < 0 || i != was || !(t->buttons[static_cast<size_t>(i)].fsState & TBSTATE_ENABLED)) {
            changed();
            return 0;
        }
        TBBUTTON& b = t->buttons[static_cast<size_t>(i)];
        // TBSTYLE_CHECKGROUP joins the group and check bits, so the whole value is compared; a
        // test for any shared bit would take a plain check button for a group member.
        if ((b.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
            // One of the run of group buttons around it is checked.
            size_t lo = static_cast<size_t>(i), hi = static_cast<size_t>(i);
            while (lo > 0 && (t->buttons[lo - 1].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) --lo;
            while (hi + 1 < t->buttons.size() && (t->buttons[hi + 1].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) ++hi;
            // With A, B and C as group buttons between two separators, a click on B gives lo at A
            // and hi at C: the three are cleared, then B is checked. A neighbouring group beyond a
            // separator isn't touched.
            for (size_t k = lo; k <= hi; ++k) t->buttons[k].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
            b.fsState |= TBSTATE_CHECKED;
        } else if (b.fsStyle & TBSTYLE_CHECK) {
            b.fsState ^= TBSTATE_CHECKED;
        }
        // The id is copied while the lock is held, since b points into the state. The new check
        // state is in place before WM_COMMAND goes out, so the handler can already read it.
        int id = b.idCommand;
        changed();
        ::SendMessage(::GetParent(h), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(h));
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE: {
        int i = msg == WM_MOUSELEAVE ? -1 : HitButton(*t, QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
        // Moves within one button stop here, so the tip is asked for and the prompt changed just
        // when the pointer enters another button or leaves them.
        if (i == t->hot) return 0;
        t->hot = i;
        UINT id = i >= 0 ? static_cast<UINT>(t->buttons[static_cast<size_t>(i)].idCommand) : 0;
        bool tips = (::GetWindowLong(h, GWL_STYLE) & TBSTYLE_TOOLTIPS) != 0;
        changed();
        // A TME_LEAVE request is used up by one WM_MOUSELEAVE, so it is made again when the
        // pointer comes onto a button.
        if (i >= 0) {
            TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, h, 0};
            ::TrackMouseEvent(&tme);
        }
        if (QWidget* w = afxui::WidgetOf(h); w && tips)
            w->setToolTip(id ? QString::fromUtf8(TipText(AskTip(h, id)).GetString()) : QString());
        FlyBy(h, id);
        return 0;
    }
    default: g.unlock(); return ::DefWindowProc(h, msg, wp, lp);
    }
}

// ---------------------------------------------------------------------------
// The status bar control.

struct StatusState {
    // Right edges of the parts in client pixels, where -1 means the window's right edge. A new bar
    // is a single part over the full width.
    std::vector<int> rights{-1};
    // Text and SBT flags of each part. It has the same length as rights, as SB_SETPARTS resizes
    // both.
    std::vector<std::pair<std::string, UINT>> texts{{"", 0}};
};
std::map<uintptr_t, StatusState> g_status;

StatusState* Status(HWND h) {
    auto it = g_status.find(reinterpret_cast<uintptr_t>(h));
    return it == g_status.end() ? nullptr : &it->second;
}

// A part starts where the one before it ends. With rights {100, -1} in a window of 300 by 20, part
// 0 is 98 wide from x 2 and part 1 is 198 wide from x 102, both 17 high. Negative sizes in a tiny
// window become 0.
QRect PartRect(const StatusState& s, size_t i, int width, int height) {
    int left = i == 0 ? 0 : s.rights[i - 1];
    int right = s.rights[i] < 0 ? width : s.rights[i];
    return QRect(left + 2, 2, std::max(0, right - left - 2), std::max(0, height - 3));
}

LRESULT CALLBACK StatusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::unique_lock<std::mutex> g(g_barLock);
    if (msg == WM_NCCREATE) {
        g_status[reinterpret_cast<uintptr_t>(h)] = StatusState{};
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    }
    StatusState* s = Status(h);
    if (!s) {
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    }
    RECT cr;
    switch (msg) {
    case WM_NCDESTROY:
        g_status.erase(reinterpret_cast<uintptr_t>(h));
        g.unlock();
        return ::DefWindowProc(h, msg, wp, lp);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        StatusState copy = *s;
        g.unlock();
        ::GetClientRect(h, &cr);
        QFont font = afxui::QtFontOf(afxui::DefaultGuiFont());
        PaintAll(h, [&](QPainter& p, const QRect& all) {
            p.fillRect(all, Sys(COLOR_BTNFACE));
            p.setFont(font);
            for (size_t i = 0; i < copy.rights.size() && i < copy.texts.size(); ++i) {
                QRect r = PartRect(copy, i, cr.right, cr.bottom);
                // Parts are sunken by default, raised with SBT_POPOUT and without an edge with
                // SBT_NOBORDERS.
                if (!(copy.texts[i].second & SBT_NOBORDERS)) Edge(p, r, !(copy.texts[i].second & SBT_POPOUT));
                p.setPen(Sys(COLOR_BTNTEXT));
                p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                           QString::fromUtf8(copy.texts[i].first.c_str()));
            }
        });
        return 0;
    }
    case SB_SETPARTS: {
        // At most 256 parts, so that an index fits in the low byte of wParam, where SB_SETTEXT
        // looks for it.
        if (wp == 0 || wp > 256 || !lp) return FALSE;
        auto* rights = reinterpret_cast<const int*>(lp);
        s->rights.assign(rights, rights + wp);
        // Parts that remain keep their text and flags; added ones start empty.
        s->texts.resize(wp);
        g.unlock();
        ::InvalidateRect(h, NULL, FALSE);
        return TRUE;
    }
    case SB_GETPARTS: {
        // The result is the full count even when the caller's array takes fewer, so a call without
        // an array asks for the size.
        int n = static_cast<int>(s->rights.size());
        if (lp)
            for (int i = 0; i < n && i < static_cast<int>(wp); ++i) reinterpret_cast<int*>(lp)[i] = s->rights[static_cast<size_t>(i)];
        return n;
    }
    case WM_SETTEXT:
    case SB_SETTEXT: {
        // WM_SETTEXT writes to part 0 without flags. For SB_SETTEXT, a wp of 0x0102 means part 2
        // with flags 0x0100.
        size_t part = msg == WM_SETTEXT ? 0 : (wp & 0xFF);
        UINT flags = msg == WM_SETTEXT ? 0 : static_cast<UINT>(wp & 0xFF00);
        if (part >= s->texts.size()) return FALSE;
        s->texts[part] = {lp ? reinterpret_cast<LPCSTR>(lp) : "", flags};
        g.unlock();
        ::InvalidateRect(h, NULL, FALSE);
        return TRUE;
    }
    case SB_GETTEXT:
    case SB_GETTEXTLENGTH: {
        size_t part = wp & 0xFF;
        if (part >= s->texts.size()) return 0;
        const auto& [text, flags] = s->texts[part];
        // The caller's buffer holds the whole text (the platform's contract).
        if (msg == SB_GETTEXT && lp) std::memcpy(reinterpret_cast<char*>(lp), text.c_str(), text.size() + 1);
        // The length goes in the low word, without the terminator, and the flags in the high word.
        return MAKELONG(text.size(), flags);
    }
    case SB_GETRECT: {
        if (wp >= s->rights.size() || !lp) return FALSE;
        StatusState copy = *s;
        g.unlock();
        ::GetClientRect(h, &cr);
        QRect r = PartRect(copy, wp, cr.right, cr.bottom);
        *reinterpret_cast<RECT*>(lp) = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    default: g.unlock(); return ::DefWindowProc(h, msg, wp, lp);
    }
}

}  // namespace

// The two classes are registered once per process, however often this is called.
// RegisterRebarClass is outside the once block and runs on each call.
void afxui::RegisterBarClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = &ToolbarProc;
        wc.lpszClassName = "ToolbarWindow32";
        ::RegisterClass(&wc);
        wc.lpfnWndProc = &StatusProc;
        wc.lpszClassName = "msctls_statusbar32";
        ::RegisterClass(&wc);
    });
    RegisterRebarClass();
}

namespace {

// The bar styles kept by the object; the window gets the rest.
constexpr DWORD kBarStyleBits = 0x0040FFFF;

// Measures with the same font that StatusProc paints with, so pane widths fit the text as drawn.
int TextWidth(const CString& s) {
    QFontMetrics fm(afxui::QtFontOf(afxui::DefaultGuiFont()));
    return fm.horizontalAdvance(QString::fromUtf8(s.GetString()));
}

int TextHeight() {
    QFontMetrics fm(afxui::QtFontOf(afxui::DefaultGuiFont()));
    return fm.height();
}

}  // namespace

// Gives the same text as hovering over the button. A separator or an index out of range gives an
// empty string; a negative index turns into a huge WPARAM, which TB_GETBUTTON refuses.
CString afx::BarToolTipText(HWND bar, int index) {
    TBBUTTON b{};
    if (!::SendMessage(bar, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b))) return CString();
    if (b.fsStyle & TBSTYLE_SEP) return CString();
    return TipText(AskTip(bar, static_cast<UINT>(b.idCommand)));
}

// ---------------------------------------------------------------------------
// CControlBar.

IMPLEMENT_DYNAMIC(CControlBar, CWnd)

BEGIN_MESSAGE_MAP(CControlBar, CWnd)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CSize CControlBar::CalcFixedLayout(BOOL, BOOL) { return CSize(0, 0); }

// Goes up the whole parent chain, as the bar may sit inside another window in the frame. The
// result is null when no ancestor is a CFrameWnd with a permanent object, so callers must check
// it.
CFrameWnd* CControlBar::GetDockingFrame() const {
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
        if (auto* f = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(h))) return f;
    return nullptr;
}

LRESULT CControlBar::OnIdleUpdateCmdUI(WPARAM wp, LPARAM) {
    // Tests the bar's own visible bit, so a bar that has been hidden skips its command updates.
    if (!(GetStyle() & WS_VISIBLE)) return 0;
    if (CFrameWnd* f = GetDockingFrame()) OnUpdateCmdUI(f, static_cast<BOOL>(wp));
    return 0;
}

// m_pOther is the bar under update and m_nIndex the button or pane in it, both set by the bar's
// OnUpdateCmdUI. Setting the same value again costs little, because SetButtonStyle and
// SetPaneStyle return early when nothing changes.
void CBarCmdUI::Enable(BOOL on) {
    m_bEnableChanged = TRUE;
    if (auto* tb = dynamic_cast<CToolBar*>(m_pOther)) {
        UINT style = tb->GetButtonStyle(static_cast<int>(m_nIndex));
        tb->SetButtonStyle(static_cast<int>(m_nIndex), on ? (style & ~TBBS_DISABLED) : (style | TBBS_DISABLED));
    } else if (auto* sb = dynamic_cast<CStatusBar*>(m_pOther)) {
        UINT style = sb->GetPaneStyle(static_cast<int>(m_nIndex));
        sb->SetPaneStyle(static_cast<int>(m_nIndex), on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED));
    }
}

void CBarCmdUI::SetCheck(int check) {
    if (auto* tb = dynamic_cast<CToolBar*>(m_pOther)) {
        // Both check bits are cleared first: 1 then sets checked, 2 sets indeterminate, and
        // another value leaves neither.
        UINT style = tb->GetButtonStyle(static_cast<int>(m_nIndex)) & ~(TBBS_CHECKED | TBBS_INDETERMINATE);
        if (check == 1) style |= TBBS_CHECKED;
        else if (check == 2) style |= TBBS_INDETERMINATE;
        // TBBS_CHECKBOX is added even for 0, so a button whose handler calls SetCheck becomes a
        // check button and toggles on a click.
        tb->SetButtonStyle(static_cast<int>(m_nIndex), style | TBBS_CHECKBOX);
    } else if (auto* sb = dynamic_cast<CStatusBar*>(m_pOther)) {
        // A pane shows its check as a raised edge, and no check as the normal sunken one.
        UINT style = sb->GetPaneStyle(static_cast<int>(m_nIndex)) & ~SBPS_POPOUT;
        sb->SetPaneStyle(static_cast<int>(m_nIndex), check ? (style | SBPS_POPOUT) : style);
    }
}

void CBarCmdUI::SetText(LPCSTR text) {
    if (auto* sb = dynamic_cast<CStatusBar*>(m_pOther)) sb->SetPaneText(static_cast<int>(m_nIndex), text);
}

// ---------------------------------------------------------------------------
// CToolBarCtrl and CToolBar.

IMPLEMENT_DYNAMIC(CToolBarCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

BOOL CToolBarCtrl::Create(DWORD style, const RECT& rc, CWnd* parent, UINT id) {
    return CWnd::Create("ToolbarWindow32", NULL, style, rc, parent, id);
}

int CToolBarCtrl::AddBitmap(int n, UINT id) {
    TBADDBITMAP ab{AfxFindResourceHandle(MAKEINTRESOURCE(id), MAKEINTRESOURCE(2)), id};
    return static_cast<int>(SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&ab)));
}

BOOL CToolBar::Create(CWnd* parent, DWORD style, UINT id) { return CreateEx(parent, 0, style, CRect(0, 0, 0, 0), id); }

BOOL CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, CRect, UINT id) {
    // The style is split in two: the bar bits stay in m_dwStyle and the others go to the window.
    // The tips option is among the kept bits, so it is passed on as TBSTYLE_TOOLTIPS, which
    // ToolbarProc tests on hover.
    m_dwStyle = style & kBarStyleBits;
    DWORD ws = (style & ~kBarStyleBits) | ctrlStyle | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
    if (m_dwStyle & CBRS_TOOLTIPS) ws |= TBSTYLE_TOOLTIPS;
    if (!CWnd::CreateEx(0, "ToolbarWindow32", NULL, ws | WS_CHILD, 0, 0, 0, 0, parent ? parent->m_hWnd : NULL,
                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(id))))
        return FALSE;
    SetSizes(CSize(23, 22), CSize(16, 15));
    return TRUE;
}

void CToolBar::SetSizes(SIZE button, SIZE image) {
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELONG(image.cx, image.cy));
    SendMessage(TB_SETBUTTONSIZE, 0, MAKELONG(button.cx, button.cy));
}

BOOL CToolBar::LoadToolBar(UINT id) {
#if NTX_AFX_HAVE_RES
    res::Toolbar tb;
    bool found = false;
    for (HINSTANCE h : AfxResourceChain())
        if ((found = res::GetToolbar(h, MAKEINTRESOURCE(id), &tb))) break;
    if (!found) found = res::GetToolbar(NULL, MAKEINTRESOURCE(id), &tb);
    // Sizes of 0 or above 256 are refused before anything on the bar is changed.
    if (!found || tb.width == 0 || tb.height == 0 || tb.width > 256 || tb.height > 256) return FALSE;
    // The sizes must be set before LoadBitmap, which cuts the strip by them. A button is 7 pixels
    // larger than its image both ways: 16 by 15 gives 23 by 22.
    SetSizes(CSize(static_cast<int>(tb.width) + 7, static_cast<int>(tb.height) + 7),
             CSize(static_cast<int>(tb.width), static_cast<int>(tb.height)));
    std::vector<UINT> ids(tb.ids.begin(), tb.ids.end());
    // The bitmap has the same id as the tool bar resource.
    if (!LoadBitmap(id)) return FALSE;
    return SetButtons(ids.data(), static_cast<int>(ids.size()));
#else
    (void)id;
    return FALSE;
#endif
}

BOOL CToolBar::LoadBitmap(UINT id) {
    // A null module makes LoadDibImage search the resource chain, and a count of 0 lets the
    // strip's width decide the number of images.
    TBADDBITMAP ab{NULL, id};
    return SendMessage(TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&ab)) >= 0;
}

BOOL CToolBar::SetButtons(const UINT* ids, int n) {
    while (SendMessage(TB_BUTTONCOUNT) > 0) SendMessage(TB_DELETEBUTTON, 0);
    // Separators use up no image: for the ids new, separator, open, the buttons get images 0 and
    // 1.
    int image = 0;
    for (int i = 0; i < n; ++i) {
        TBBUTTON b{};
        b.fsState = TBSTATE_ENABLED;
        // Without ids the bar gets n separators, as places that SetButtonInfo can fill in later.
        if (!ids || ids[i] == ID_SEPARATOR) {
            b.fsStyle = TBSTYLE_SEP;
            b.iBitmap = 0;
        } else {
            b.idCommand = static_cast<int>(ids[i]);
            b.iBitmap = image++;
        }
        if (!SendMessage(TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&b))) return FALSE;
    }
    // The bar's length follows from its buttons, so the frame has to lay out again.
    if (CFrameWnd* f = GetDockingFrame()) f->RecalcLayout();
    return TRUE;
}

int CToolBar::CommandToIndex(UINT id) const { return static_cast<int>(SendMessage(TB_COMMANDTOINDEX, id)); }

UINT CToolBar::GetItemID(int i) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) return 0;
    return (b.fsStyle & TBSTYLE_SEP) ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
}

// rc must not be null. A bad index gives an empty rectangle.
void CToolBar::GetItemRect(int i, LPRECT rc) const {
    if (!SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(rc))) *rc = RECT{0, 0, 0, 0};
}

// An enabled, checked button has state 5, which becomes 1 in the high word; a disabled, unchecked
// one has 0, which becomes 4. A plain enabled button thus has a high word of 0. A bad index also
// gives 0.
UINT CToolBar::GetButtonStyle(int i) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) return 0;
    // The state in the high word, with "enabled" turned into "disabled".
    return MAKELONG(b.fsStyle, b.fsState ^ TBSTATE_ENABLED);
}

void CToolBar::SetButtonStyle(int i, UINT style) {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) return;
    BYTE fsStyle = static_cast<BYTE>(LOWORD(style));
    BYTE fsState = static_cast<BYTE>(HIWORD(style) ^ TBSTATE_ENABLED);
    // Idle updates set styles over and over, so an unchanged one must end here or the bar would be
    // repainted each time.
    if (b.fsStyle == fsStyle && b.fsState == fsState) return;
    b.fsStyle = fsStyle;
    b.fsState = fsState;
    // Style and state are replaced together by taking the button out and putting it back at the
    // same index, so the indexes of its neighbours, and pressed and hot, still hold.
    SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(i));
    SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
}

void CToolBar::GetButtonInfo(int i, UINT& id, UINT& style, int& image) const {
    TBBUTTON b{};
    // With a bad index b stays zeroed, and so id, style and image come out as 0.
    SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
    id = (b.fsStyle & TBSTYLE_SEP) ? ID_SEPARATOR : static_cast<UINT>(b.idCommand);
    style = GetButtonStyle(i);
    image = b.iBitmap;
}

void CToolBar::SetButtonInfo(int i, UINT id, UINT style, int image) {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b))) return;
    b.idCommand = static_cast<int>(id);
    b.fsStyle = static_cast<BYTE>(LOWORD(style));
    b.fsState = static_cast<BYTE>(HIWORD(style) ^ TBSTATE_ENABLED);
    // For a separator, image is its width in pixels. That can move the buttons after it, hence the
    // new layout at the end.
    b.iBitmap = image;
    SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(i));
    SendMessage(TB_INSERTBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
    if (CFrameWnd* f = GetDockingFrame()) f->RecalcLayout();
}

CToolBarCtrl& CToolBar::GetToolBarCtrl() const {
    // A wrapper of the same window outside the handle map: its functions
    // only send messages, and it never destroys the window.
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}

// Horizontally the width is the last button's right edge plus 2: three default buttons end at 71,
// giving 73. The height is 22 + 4, plus 2 with a top or bottom border. Vertically the width is
// that of one button plus 4.
CSize CToolBar::CalcFixedLayout(BOOL, BOOL horz) {
    LRESULT size = SendMessage(TB_GETBUTTONSIZE);
    int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    RECT last{0, 0, 0, 0};
    if (n > 0) GetItemRect(n - 1, &last);
    int h = HIWORD(size) + 4 + ((m_dwStyle & (CBRS_BORDER_TOP | CBRS_BORDER_BOTTOM)) ? 2 : 0);
    return horz ? CSize(last.right + 2, h) : CSize(LOWORD(size) + 4, h);
}

// DoUpdate sends each command to the target, whose handler calls back into CBarCmdUI, which
// changes the button at m_nIndex. The index and id must therefore be set before each call.
void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
    CBarCmdUI state;
    state.m_pOther = this;
    int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
    state.m_nIndexMax = static_cast<UINT>(n);
    for (int i = 0; i < n; ++i) {
        TBBUTTON b{};
        SendMessage(TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & TBSTYLE_SEP) continue;
        state.m_nIndex = static_cast<UINT>(i);
        state.m_nID = static_cast<UINT>(b.idCommand);
        state.DoUpdate(target, disableIfNoHandler);
    }
}

// ---------------------------------------------------------------------------
// CStatusBar.

IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

BEGIN_MESSAGE_MAP(CStatusBar, CControlBar)
    ON_WM_SIZE()
END_MESSAGE_MAP()

void CStatusBar::OnSize(UINT, int, int) { Layout(); }

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
    m_dwStyle = style & kBarStyleBits;
    DWORD ws = (style & ~kBarStyleBits) | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
    return CWnd::CreateEx(0, "msctls_statusbar32", NULL, ws | WS_CHILD, 0, 0, 0, 0, parent ? parent->m_hWnd : NULL,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)));
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int n) {
    // The limit keeps pane indexes within the low byte of SB_SETTEXT's wParam, below the flags.
    if (n <= 0 || n > 255) return FALSE;
    std::vector<Pane> panes;
    for (int i = 0; i < n; ++i) {
        Pane p;
        p.id = ids ? ids[i] : ID_SEPARATOR;
        if (p.id != ID_SEPARATOR) {
            // The new panes are built aside, so a string that doesn't load leaves the bar with its
            // old ones.
            if (!p.text.LoadString(p.id)) return FALSE;
            // The width comes from the indicator's own string and stays the same when SetPaneText
            // changes the text later.
            p.width = TextWidth(p.text);
        }
        panes.push_back(p);
    }
    // A separator first is the prompt pane: it stretches and has no border.
    if (panes[0].id == ID_SEPARATOR) panes[0].style = SBPS_NOBORDERS | SBPS_STRETCH;
    m_panes = std::move(panes);
    // The parts must exist before text is set, since SB_SETTEXT refuses an index without a part.
    Layout();
    for (size_t i = 0; i < m_panes.size(); ++i) SetPaneText(static_cast<int>(i), m_panes[i].text, FALSE);
    if (CFrameWnd* f = GetDockingFrame()) f->RecalcLayout();
    return TRUE;
}

// Turns the panes into part edges, then sends flags and texts again. In a window 400 wide, a
// stretching pane and two of width 30 give fixed 76 and share 324, so the rights are 324, 362 and
// -1.
void CStatusBar::Layout() {
    if (!m_hWnd || m_panes.empty()) return;
    RECT cr;
    GetClientRect(&cr);
    int fixed = 0, stretch = 0;
    for (const Pane& p : m_panes) {
        if (p.style & SBPS_STRETCH) ++stretch;
        else fixed += p.width + 8;
    }
    int share = stretch ? std::max(0, (cr.right - fixed) / stretch) : 0;
    std::vector<int> rights;
    int x = 0;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        x += (m_panes[i].style & SBPS_STRETCH) ? share : m_panes[i].width + 8;
        // The last part runs to the window's edge and takes up what rounding left over.
        rights.push_back(i + 1 == m_panes.size() ? -1 : x);
    }
    SendMessage(SB_SETPARTS, rights.size(), reinterpret_cast<LPARAM>(rights.data()));
    for (size_t i = 0; i < m_panes.size(); ++i) {
        const Pane& p = m_panes[i];
        WPARAM flags = (p.style & SBPS_NOBORDERS) ? SBT_NOBORDERS : (p.style & SBPS_POPOUT) ? SBT_POPOUT : 0;
        // The text stays in the pane while it is disabled, so enabling it shows the text again.
        SendMessage(SB_SETTEXT, i | flags, reinterpret_cast<LPARAM>((p.style & SBPS_DISABLED) ? "" : p.text.GetString()));
    }
}

int CStatusBar::CommandToIndex(UINT id) const {
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].id == id) return static_cast<int>(i);
    return -1;
}

UINT CStatusBar::GetItemID(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_panes.size() ? m_panes[static_cast<size_t>(i)].id : 0;
}

void CStatusBar::GetItemRect(int i, LPRECT rc) const {
    if (!SendMessage(SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(rc))) *rc = RECT{0, 0, 0, 0};
}

// A bad index leaves id, style and width untouched, so callers should set them beforehand.
void CStatusBar::GetPaneInfo(int i, UINT& id, UINT& style, int& width) const {
    if (i < 0 || static_cast<size_t>(i) >= m_panes.size()) return;
    const Pane& p = m_panes[static_cast<size_t>(i)];
    id = p.id;
    style = p.style;
    width = p.width;
}

void CStatusBar::SetPaneInfo(int i, UINT id, UINT style, int width) {
    if (i < 0 || static_cast<size_t>(i) >= m_panes.size()) return;
    Pane& p = m_panes[static_cast<size_t>(i)];
    p.id = id;
    p.style = style;
    p.width = width;
    // A new width or stretch style moves the other panes too, so the whole bar is laid out again.
    Layout();
}

UINT CStatusBar::GetPaneStyle(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_panes.size() ? m_panes[static_cast<size_t>(i)].style : 0;
}

void CStatusBar::SetPaneStyle(int i, UINT style) {
    // Returns early on an unchanged style, because command updates come here often and Layout
    // sends parts and texts anew.
    if (i < 0 || static_cast<size_t>(i) >= m_panes.size() || m_panes[static_cast<size_t>(i)].style == style) return;
    m_panes[static_cast<size_t>(i)].style = style;
    Layout();
}

BOOL CStatusBar::SetPaneText(int i, LPCSTR text, BOOL) {
    if (i < 0 || static_cast<size_t>(i) >= m_panes.size()) return FALSE;
    Pane& p = m_panes[static_cast<size_t>(i)];
    // The text is stored even for a disabled pane, and a null pointer clears it.
    p.text = text ? text : "";
    // SB_SETTEXT replaces the part's flags along with its text, so they are worked out again as in
    // Layout; without them the pane would go back to a sunken edge.
    WPARAM flags = (p.style & SBPS_NOBORDERS) ? SBT_NOBORDERS : (p.style & SBPS_POPOUT) ? SBT_POPOUT : 0;
    // A disabled pane shows no text.
    return static_cast<BOOL>(SendMessage(SB_SETTEXT, static_cast<WPARAM>(i) | flags,
                                         reinterpret_cast<LPARAM>((p.style & SBPS_DISABLED) ? "" : p.text.GetString())));
}

// Returns the stored text, which a disabled pane has even though it shows none.
CString CStatusBar::GetPaneText(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_panes.size() ? m_panes[static_cast<size_t>(i)].text : CString();
}

// The width is not a measured one but a huge value, to take whatever room there is. The height is
// one line of text plus 8.
CSize CStatusBar::CalcFixedLayout(BOOL, BOOL) {
    Layout();
    return CSize(32767, TextHeight() + 8);
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
    CBarCmdUI state;
    state.m_pOther = this;
    state.m_nIndexMax = static_cast<UINT>(m_panes.size());
    for (size_t i = 0; i < m_panes.size(); ++i) {
        // Separator panes have no command to ask about, so the prompt pane keeps the text it was
        // given.
        if (m_panes[i].id == ID_SEPARATOR) continue;
        state.m_nIndex = static_cast<UINT>(i);
        state.m_nID = m_panes[i].id;
        state.DoUpdate(target, disableIfNoHandler);
    }
}
