// GDI on QPainter: device contexts over images (a window's backing image or
// a memory DC's bitmap), pens, brushes, fonts, bitmaps and DIBs, palettes
// (accepted without effect), text and the MFC wrappers.
#include "cmn_internal.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace afxui {
QRegion TakeUpdate(HWND h, bool* erase);

namespace {

// Tags which fields of a GdiObj count. SelectObject picks the DC slot from it, and callers that
// expect one kind compare it before they use the object.
enum class GdiKind { Pen, Brush, Font, Bitmap, Palette };

// One record serves all five kinds: pens use color, penStyle and width; brushes use color and
// nullBrush; fonts use lf; bitmaps use image and bitsPixel; palettes use palette. Whoever makes
// one must set kind, which has no default. The stock flag makes DeleteObject leave the object
// alone.
struct GdiObj {
    GdiKind kind;
    QColor color;
    int penStyle = PS_SOLID, width = 1;
    bool nullBrush = false;
    LOGFONT lf{};
    QImage image;
    int bitsPixel = 32;
    std::vector<PALETTEENTRY> palette;
    bool stock = false;
};

// A snapshot of the DC state that SaveDC pushes and RestoreDC copies back. SaveDC fills it by
// position, so a field added or moved here must be added or moved there and in RestoreDC too. The
// clip is not part of it.
struct Saved {
    HGDIOBJ font, pen, brush, bitmap, palette;
    COLORREF text, bk;
    int bkMode;
    QPoint cur;
    QPoint viewportOrg, windowOrg;
};

}  // namespace

// State behind an HDC. A window DC has hwnd set and draws on that window's backing image, a memory
// DC has memory set and draws on its selected bitmap, and with neither set there is nothing to
// draw on. The object slots hold bare handles that are looked up again at each use, so they do not
// keep the objects alive.
struct DcRec {
    HWND hwnd = NULL;  // window DCs
    bool memory = false;
    bool hasClip = false;
    // Kept in device coordinates and read only when hasClip is true, so an empty region with
    // hasClip set clips everything away.
    QRegion clip;
    HGDIOBJ font = NULL, pen = NULL, brush = NULL, bitmap = NULL, palette = NULL;
    COLORREF text = RGB(0, 0, 0), bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    QPoint cur;
    // Logical (x, y) is drawn at (x, y) - windowOrg + viewportOrg.
    QPoint viewportOrg, windowOrg;
    std::vector<Saved> saves;
    // Added to a logical point it gives the pixel in the target image. With windowOrg (0, 100) and
    // viewportOrg (0, 0) the offset is (0, -100), so logical (5, 120) lands on pixel (5, 20).
    QPoint Offset() const { return viewportOrg - windowOrg; }
};

namespace {

// Guards the two handle maps and the two counters, not the contents of the records. It is not
// recursive, so Obj, Dc, AddObj, AddDc, FreeDc and a first call of Stock must not run while it is
// held.
std::mutex g_gdiLock;
std::unordered_map<uintptr_t, std::shared_ptr<GdiObj>> g_objects;
std::unordered_map<uintptr_t, std::unique_ptr<DcRec>> g_dcs;
uintptr_t g_nextObj = 0x4000;
uintptr_t g_nextDc = 0x2000;

// Hands out the next number as the handle and stores the map's reference to the object. Numbers
// only go up, by 4, so the handle of a deleted object is not given to a new one: a stale handle
// finds nothing instead of a stranger.
HGDIOBJ AddObj(std::shared_ptr<GdiObj> o) {
    std::lock_guard<std::mutex> g(g_gdiLock);
    uintptr_t v = g_nextObj;
    g_nextObj += 4;
    g_objects.emplace(v, std::move(o));
    return reinterpret_cast<HGDIOBJ>(v);
}

// Returns a shared reference, so a caller can go on using the object even if its handle is deleted
// meanwhile. An unknown or NULL handle gives null, which callers have to check.
std::shared_ptr<GdiObj> Obj(HGDIOBJ h) {
    std::lock_guard<std::mutex> g(g_gdiLock);
    auto it = g_objects.find(reinterpret_cast<uintptr_t>(h));
    return it == g_objects.end() ? nullptr : it->second;
}

// Returns a bare pointer into the map, unlike Obj: it is good only until FreeDc erases the record,
// so do not keep it across code that may release the DC.
DcRec* Dc(HDC h) {
    std::lock_guard<std::mutex> g(g_gdiLock);
    auto it = g_dcs.find(reinterpret_cast<uintptr_t>(h));
    return it == g_dcs.end() ? nullptr : it->second.get();
}

HDC AddDc(std::unique_ptr<DcRec> d) {
    std::lock_guard<std::mutex> g(g_gdiLock);
    uintptr_t v = g_nextDc;
    g_nextDc += 4;
    g_dcs.emplace(v, std::move(d));
    return reinterpret_cast<HDC>(v);
}

QColor Qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
// COLORREF holds red in its low byte while QRgb holds blue there, so a colour must pass through Qc
// or Cr and not be copied as a number.
COLORREF Cr(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

// The colour table of the layer; SetSysColors changes it for this process.
constexpr int kSysColors = 32;
std::mutex g_sysColorLock;
COLORREF g_sysColors[kSysColors];
// False until SysColor first fills the table; after that the entries change only through
// SetSysColors.
bool g_sysColorsSet = false;

// Starting value of each colour. Indexes without a case, including those outside the table, give
// the light grey of the default branch.
COLORREF DefaultSysColor(int i) {
    switch (i) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
    case COLOR_3DLIGHT: return RGB(212, 208, 200);
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    default: return RGB(192, 192, 192);
    }
}

// Fills the table from the defaults on the first call, under the lock so that two threads cannot
// both do it. An index outside 0 to 31 skips the table and gets the default grey.
COLORREF SysColor(int i) {
    std::lock_guard<std::mutex> g(g_sysColorLock);
    if (!g_sysColorsSet) {
        for (int k = 0; k < kSysColors; ++k) g_sysColors[k] = DefaultSysColor(k);
        g_sysColorsSet = true;
    }
    return i >= 0 && i < kSysColors ? g_sysColors[i] : DefaultSysColor(i);
}

// Makes a stock object on first request and returns the same handle from then on. Besides the
// platform's indexes it takes two private ones: 1000 for the initial bitmap of memory DCs and 2000
// to 2031 for the system colour brushes. An unknown index gives NULL and is not remembered. While
// its own lock is held it takes g_sysColorLock (in SysColor) and g_gdiLock (in AddObj), so neither
// may be held by the caller.
HGDIOBJ Stock(int i) {
    static std::map<int, HGDIOBJ> stock;
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    auto it = stock.find(i);
    if (it != stock.end()) return it->second;
    auto o = std::make_shared<GdiObj>();
    o->stock = true;
    switch (i) {
    case WHITE_BRUSH: o->kind = GdiKind::Brush; o->color = Qt::white; break;
    case LTGRAY_BRUSH: o->kind = GdiKind::Brush; o->color = QColor(192, 192, 192); break;
    case GRAY_BRUSH: o->kind = GdiKind::Brush; o->color = QColor(128, 128, 128); break;
    case BLACK_BRUSH: o->kind = GdiKind::Brush; o->color = Qt::black; break;
    case NULL_BRUSH: o->kind = GdiKind::Brush; o->nullBrush = true; break;
    case WHITE_PEN: o->kind = GdiKind::Pen; o->color = Qt::white; break;
    case BLACK_PEN: o->kind = GdiKind::Pen; o->color = Qt::black; break;
    case NULL_PEN: o->kind = GdiKind::Pen; o->penStyle = PS_NULL; break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
        o->kind = GdiKind::Font;
        o->lf.lfHeight = -11;
        o->lf.lfWeight = i == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
        std::strcpy(o->lf.lfFaceName, "MS Shell Dlg");
        break;
    case 1000:  // the 1x1 bitmap of a new memory DC
        o->kind = GdiKind::Bitmap;
        o->image = QImage(1, 1, QImage::Format_RGB32);
        o->image.fill(Qt::black);
        o->bitsPixel = 1;
        break;
    default:
        if (i >= 2000 && i < 2032) {  // system colour brushes
            o->kind = GdiKind::Brush;
            // The colour is read once, when the brush is made; SetSysColors has to recolour the
            // brush itself because later calls return the cached handle.
            o->color = Qc(SysColor(i - 2000));
            break;
        }
        return NULL;
    }
    HGDIOBJ h = AddObj(o);
    stock[i] = h;
    return h;
}

// The image a DC draws on, or null (the screen DC draws nowhere).
QImage* Target(DcRec* d) {
    if (d->memory) {
        // The image belongs to the bitmap object, and the local reference ends on return. The
        // pointer therefore holds only while the bitmap's handle remains in g_objects.
        auto b = Obj(d->bitmap);
        return b ? &b->image : nullptr;
    }
    return d->hwnd ? BackingOf(d->hwnd) : nullptr;
}

// r is in the DC's logical coordinates.
void Touched(DcRec* d, const QRect& r) {
    // Only window DCs used on the GUI thread report an update, since it concerns a widget. The
    // rectangle is moved by the offset because the widget side works in device coordinates, as the
    // clip does.
    if (!d->memory && d->hwnd && OnGuiThread()) WidgetUpdated(d->hwnd, r.translated(d->Offset()));
}

// A painter on the DC's target with its clip; inactive when there is none.
struct Paint {
    QImage* img = nullptr;
    QPainter p;
    explicit Paint(DcRec* d) {
        img = Target(d);
        if (!img || img->isNull()) return;
        p.begin(img);
        // The clip must be set before the translation: QPainter reads a clip region in its current
        // coordinates, so after translate the stored device region would be shifted by the offset.
        if (d->hasClip) p.setClipRegion(d->clip);  // device coordinates
        p.translate(d->Offset());
    }
    bool ok() const { return p.isActive(); }
};

// n counts bytes, not characters, and a negative n means the string ends at its terminator. The
// bytes are read as UTF-8, so cutting inside a multi-byte character spoils that character.
QString Text(LPCSTR s, int n) {
    if (!s) return QString();
    if (n < 0) n = static_cast<int>(std::strlen(s));
    return QString::fromUtf8(s, n);
}

}  // namespace

// Maps a LOGFONT to one of two families, fixed or proportional, and keeps size, weight and styles.
// The face name only helps to choose between the two. A handle that is missing or not a font falls
// back to the stock GUI font, which DeleteObject cannot remove, so the lookup after it succeeds.
QFont QtFontOf(HFONT f) {
    auto o = Obj(f);
    if (!o || o->kind != GdiKind::Font) o = Obj(Stock(DEFAULT_GUI_FONT));
    const LOGFONT& lf = o->lf;
    QString face = QString::fromUtf8(lf.lfFaceName).toLower();
    // The low two bits of lfPitchAndFamily are the pitch and the high four the family. The face
    // was lowered above, so these names must be written in lower case.
    bool mono = (lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN ||
                face.contains("courier") || face == "terminal" || face == "fixedsys" || lf.lfCharSet == OEM_CHARSET;
    QFont q(mono ? "DejaVu Sans Mono" : "DejaVu Sans");
    q.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    int h = lf.lfHeight;
    // A negative height is the character height and is used as it is: -11 gives 11 pixels. A
    // positive one is the whole cell, so 20 gives 16 pixels, and max keeps a height of 1 from
    // becoming 0, which Qt does not accept as a pixel size.
    if (h < 0) q.setPixelSize(-h);
    else if (h > 0) q.setPixelSize(std::max(1, h * 4 / 5));  // a cell height: less the internal leading
    else q.setPixelSize(11);
    // A weight of 0 means no preference and leaves Qt's normal weight; others are limited to 100
    // through 900.
    if (lf.lfWeight > 0) q.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 100, 900)));
    q.setItalic(lf.lfItalic);
    q.setUnderline(lf.lfUnderline);
    q.setStrikeOut(lf.lfStrikeOut);
    q.setFixedPitch(mono);
    q.setHintingPreference(QFont::PreferFullHinting);
    return q;
}

HFONT DefaultGuiFont() { return Stock(DEFAULT_GUI_FONT); }

// Makes the DC behind both BeginPaint, which passes the update region as clip, and GetDC, which
// passes none. The region is copied, so the caller's may go away. The caller must give the handle
// back through FreeDc.
HDC NewWindowDC(HWND h, const QRegion* clip) {
    auto d = std::make_unique<DcRec>();
    d->hwnd = h;
    if (clip) {
        d->hasClip = true;
        d->clip = *clip;
    }
    // The DC starts with the window's own font, as the window reports it, and not with the system
    // font. This runs the window's message code, so no lock may be held here.
    d->font = reinterpret_cast<HFONT>(::SendMessage(h, WM_GETFONT, 0, 0));
    if (!d->font) d->font = DefaultGuiFont();
    d->pen = Stock(BLACK_PEN);
    d->brush = Stock(WHITE_BRUSH);
    return AddDc(std::move(d));
}

// Destroys the record, and any DcRec pointer still held for it dangles. The objects selected into
// it are not deleted, because the DC never owned them; an unknown handle is ignored.
void FreeDc(HDC h) {
    std::lock_guard<std::mutex> g(g_gdiLock);
    g_dcs.erase(reinterpret_cast<uintptr_t>(h));
}

}  // namespace afxui

using namespace afxui;

// ---------------------------------------------------------------------------
// Painting.

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
    if (!ps) return NULL;
    *ps = PAINTSTRUCT{};
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    bool erase = false;
    // Takes the pending update region and learns through erase whether the background must be
    // erased too. The region then becomes the clip, so painting outside it has no effect.
    QRegion rgn = TakeUpdate(h, &erase);
    HDC dc = NewWindowDC(h, &rgn);
    ps->hdc = dc;
    QRect b = rgn.boundingRect();
    // QRect::right() and bottom() name the last pixel inside, while a RECT ends one past it: left
    // 10 and width 5 give right() 14 and rcPaint.right 15. An empty region gives an all-zero
    // rectangle.
    ps->rcPaint = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    ps->fErase = FALSE;
    // The handler draws through the same clipped DC before the caller does. fErase stays TRUE only
    // when the handler returned 0, which tells the caller that the background is still its job.
    if (erase) ps->fErase = ::SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

// Releases the DC that BeginPaint stored in ps. After a failed BeginPaint the handle in ps is NULL
// and FreeDc finds nothing to erase. The widget is touched only on the GUI thread.
BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    FreeDc(ps->hdc);
    if (OnGuiThread()) WidgetUpdated(h, QRect());
    if (QWidget* w = WidgetOf(h); w && OnGuiThread()) w->update();
    return TRUE;
}

// NULL asks for the screen: the DC is made with no window, so Target finds no image and drawing
// calls succeed without effect while text can still be measured.
HDC GetDC(HWND h) {
    if (h && !Find(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    return NewWindowDC(h, nullptr);
}

// Returns 0 for a DC that is unknown or was already released. Otherwise it schedules a repaint of
// the widget so that what was drawn on the backing image reaches the screen.
int ReleaseDC(HWND h, HDC dc) {
    if (!Dc(dc)) return 0;
    FreeDc(dc);
    if (h && OnGuiThread())
        if (QWidget* w = WidgetOf(h)) w->update();
    return 1;
}

// The DC passed in does not matter, since there is a single pixel format to be compatible with.
// The stock 1x1 bitmap gives Target an image from the start, and gives the first SelectObject of a
// bitmap an old handle to return.
HDC CreateCompatibleDC(HDC) {
    auto d = std::make_unique<DcRec>();
    d->memory = true;
    d->bitmap = Stock(1000);
    d->font = DefaultGuiFont();
    d->pen = Stock(BLACK_PEN);
    d->brush = Stock(WHITE_BRUSH);
    return AddDc(std::move(d));
}

BOOL DeleteDC(HDC h) {
    if (!Dc(h)) return FALSE;
    FreeDc(h);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Objects.

HGDIOBJ GetStockObject(int i) { return Stock(i); }

// Finds the slot by the object's kind and returns what was in it, so that callers can put it back.
// Both handles must be known, so selecting NULL fails and leaves the DC as it was. Nothing is
// freed: the caller still owns the old and the new object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    DcRec* d = Dc(hdc);
    auto o = Obj(h);
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
    case GdiKind::Pen: slot = &d->pen; break;
    case GdiKind::Brush: slot = &d->brush; break;
    case GdiKind::Font: slot = &d->font; break;
    case GdiKind::Bitmap:
        // Only a memory DC draws on its bitmap slot; a window DC has its backing image and
        // refuses.
        if (!d->memory) return NULL;
        slot = &d->bitmap;
        break;
    case GdiKind::Palette: slot = &d->palette; break;
    }
    HGDIOBJ old = *slot;
    *slot = h;
    return old;
}

// Removes the handle; the object itself goes when its last user lets go of it. A DC may still have
// the handle selected, and then each lookup gives null: a pen or brush draws nothing, a font falls
// back to the GUI font and a memory DC loses its target. Stock objects report success and stay.
BOOL DeleteObject(HGDIOBJ h) {
    auto o = Obj(h);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    std::lock_guard<std::mutex> g(g_gdiLock);
    g_objects.erase(reinterpret_cast<uintptr_t>(h));
    return TRUE;
}

// With a null buffer a font or bitmap returns the size it needs, and a buffer that is too small
// gives 0 with nothing written. Pens and brushes are not described and give 0.
int GetObject(HGDIOBJ h, int c, LPVOID pv) {
    auto o = Obj(h);
    if (!o) return 0;
    if (o->kind == GdiKind::Font) {
        if (!pv) return sizeof(LOGFONT);
        if (c < static_cast<int>(sizeof(LOGFONT))) return 0;
        std::memcpy(pv, &o->lf, sizeof(LOGFONT));
        return sizeof(LOGFONT);
    }
    if (o->kind == GdiKind::Bitmap) {
        if (!pv) return sizeof(BITMAP);
        if (c < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP bm{};
        bm.bmWidth = o->image.width();
        bm.bmHeight = o->image.height();
        bm.bmBitsPixel = static_cast<WORD>(o->bitsPixel);
        bm.bmPlanes = 1;
        // Rows are rounded up to whole 16-bit words: 3 pixels of 32 bits are 96 bits, or 6 words
        // and 12 bytes, and the 1x1 stock bitmap of 1 bit takes 2 bytes.
        bm.bmWidthBytes = ((bm.bmWidth * bm.bmBitsPixel + 15) / 16) * 2;
        std::memcpy(pv, &bm, sizeof bm);
        return sizeof bm;
    }
    if (o->kind == GdiKind::Palette) {
        // A palette answers with its number of entries as a 16-bit value, not with a structure.
        if (!pv || c < 2) return 2;
        WORD n = static_cast<WORD>(o->palette.size());
        std::memcpy(pv, &n, 2);
        return 2;
    }
    return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Pen;
    o->penStyle = style;
    // Width 0 asks for the thinnest line, which is one pixel here, and negative widths are treated
    // the same way.
    o->width = std::max(width, 1);
    o->color = Qc(color);
    return AddObj(o);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Brush;
    o->color = Qc(color);
    return AddObj(o);
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Font;
    o->lf = *lf;
    // Cuts off a face name that fills the whole array, because QtFontOf reads it as a terminated
    // string.
    o->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return AddObj(o);
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
    // Sides must be from 1 to 16384, the same limits that DecodeDib applies, so a huge size fails
    // before any image is allocated.
    if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Bitmap;
    o->image = QImage(cx, cy, QImage::Format_RGB32);
    o->image.fill(Qt::black);
    return AddObj(o);
}

namespace {
// Decodes a DIB whose parts are given with their sizes; NULL when any part
// does not fit or the format is not one the layer reads.
HBITMAP DecodeDib(const BITMAPINFOHEADER* hdr, size_t headerAndTable, const uint8_t* bits, size_t bitsSize) {
    // hdr must have at least a full BITMAPINFOHEADER readable behind it, as both callers arrange.
    // headerAndTable counts the bytes from hdr to the end of the masks and colour table, and
    // bitsSize those at bits; each read below is checked against one of the two first.
    if (!hdr || hdr->biSize < sizeof(BITMAPINFOHEADER) || hdr->biSize > headerAndTable) return NULL;
    int w = hdr->biWidth;
    int h = hdr->biHeight;
    bool topDown = h < 0;
    // A negative height marks rows stored from the top down; otherwise the first stored row is the
    // bottom one.
    if (topDown) h = -h;
    int bpp = hdr->biBitCount;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return NULL;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return NULL;
    if (hdr->biCompression != BI_RGB && !(hdr->biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return NULL;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(hdr);
    size_t tableOff = hdr->biSize;
    // Masks for uncompressed pixels: five bits per channel at 16 bits, eight per channel at 32.
    // BI_BITFIELDS replaces them with three masks read after the header, which moves the colour
    // table 12 bytes further.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (hdr->biCompression == BI_BITFIELDS) {
        if (tableOff + 12 > headerAndTable) return NULL;
        std::memcpy(masks, base + tableOff, 12);
        tableOff += 12;
    }
    // biClrUsed of 0 means a full table, so 8 bits give 256 entries and 4 bits give 16. Above 8
    // bits no table is read.
    size_t colors = bpp <= 8 ? (hdr->biClrUsed ? hdr->biClrUsed : (1u << bpp)) : 0;
    if (colors > 256 || tableOff + colors * 4 > headerAndTable) return NULL;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 128, so a
    // row takes 16 bytes of which 15 hold pixels.
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    if (stride * static_cast<size_t>(h) > bitsSize) return NULL;
    std::vector<QRgb> table(colors);
    for (size_t i = 0; i < colors; ++i) {
        const uint8_t* q = base + tableOff + i * 4;
        // Table entries are stored blue, green, red and one unused byte.
        table[i] = qRgb(q[2], q[1], q[0]);
    }
    // Takes one channel out of a pixel and stretches it to 0 through 255. For mask 0x7C00 the
    // shift is 10 and max is 31, so a field of 31 gives 255 and a field of 16 gives 131. An empty
    // mask gives 0, since __builtin_ctz is undefined for 0.
    auto channel = [](uint32_t v, uint32_t mask) -> int {
        if (!mask) return 0;
        int shift = __builtin_ctz(mask);
        uint32_t max = mask >> shift;
        return static_cast<int>(((v & mask) >> shift) * 255 / max);
    };
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // Row y of the image comes from stored row h - 1 - y in a bottom-up DIB: with 3 rows, y =
        // 0 reads row 2.
        const uint8_t* row = bits + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb c = 0;
            switch (bpp) {
            case 1: {
                // The leftmost pixel is in the highest bit, and with 4 bits in the upper half of
                // the byte. An index past a shortened colour table gives black instead of reading
                // beyond it.
                size_t i = (row[x / 8] >> (7 - x % 8)) & 1;
                c = i < colors ? table[i] : 0;
                break;
            }
            case 4: {
                size_t i = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                c = i < colors ? table[i] : 0;
                break;
            }
            case 8: {
                size_t i = row[x];
                c = i < colors ? table[i] : 0;
                break;
            }
            case 16: {
                uint32_t v = row[x * 2] | row[x * 2 + 1] << 8;
                c = qRgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
                break;
            }
            case 24: c = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
            case 32: {
                uint32_t v;
                // Copied with memcpy because bits need not be aligned for a 32-bit read.
                std::memcpy(&v, row + x * 4, 4);
                c = qRgb(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]));
                break;
            }
            }
            // Format_RGB32 expects the top byte to be 0xFF, and the colours of short tables and
            // BI_BITFIELDS pixels pass here too.
            out[x] = c | 0xFF000000u;
        }
    }
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Bitmap;
    o->image = img;
    o->bitsPixel = 32;  // a device-dependent bitmap of the 32-bit screen
    return AddObj(o);
}
}  // namespace

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* hdr, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT) {
    if (!hdr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // Without CBM_INIT or without bits only the size of the header is used, and the result is a
    // black bitmap. The sign of the height gives only the row order, so it is dropped.
    if (!(init & CBM_INIT) || !bits) {
        int h = hdr->biHeight < 0 ? -hdr->biHeight : hdr->biHeight;
        return CreateCompatibleBitmap(NULL, hdr->biWidth, h);
    }
    // The caller vouches for the sizes: they are taken from the header.
    const BITMAPINFOHEADER* ih = info ? &info->bmiHeader : hdr;
    // Repeats the size arithmetic of DecodeDib, so the two must change together. For 8 bits with
    // biClrUsed 0 and a 40-byte header the table ends at 40 + 256 * 4 = 1064. Because the sizes
    // come from the header, the checks in DecodeDib cannot notice a buffer that is shorter; it
    // must really hold that much.
    size_t colors = ih->biBitCount <= 8 ? (ih->biClrUsed ? ih->biClrUsed : (1u << ih->biBitCount)) : 0;
    size_t table = ih->biSize + colors * 4 + (ih->biCompression == BI_BITFIELDS ? 12 : 0);
    int h = ih->biHeight < 0 ? -ih->biHeight : ih->biHeight;
    size_t stride = ((static_cast<size_t>(std::max(ih->biWidth, 0)) * ih->biBitCount + 31) / 32) * 4;
    HBITMAP r = DecodeDib(ih, table, static_cast<const uint8_t*>(bits), stride * static_cast<size_t>(h));
    if (!r) SetLastError(ERROR_INVALID_DATA);
    return r;
}

// For a packed DIB, with header, masks, colour table and pixels in one block of known size. Here
// the sizes are checked against the block, so a header that claims more than is present fails with
// ERROR_INVALID_DATA.
HBITMAP NtxCreateDIBitmapBounded(const void* dib, size_t size) {
    if (!dib || size < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_DATA);
        return NULL;
    }
    BITMAPINFOHEADER hdr;
    std::memcpy(&hdr, dib, sizeof hdr);
    if (hdr.biSize < sizeof hdr || hdr.biSize > size) {
        SetLastError(ERROR_INVALID_DATA);
        return NULL;
    }
    size_t colors = hdr.biBitCount <= 8 ? (hdr.biClrUsed ? hdr.biClrUsed : (1u << hdr.biBitCount)) : 0;
    // The count is capped so that a huge biClrUsed cannot overflow the product, and capped at 257
    // rather than 256 so that DecodeDib, which allows 256, still rejects it.
    size_t table = hdr.biSize + std::min<size_t>(colors, 257) * 4 + (hdr.biCompression == BI_BITFIELDS ? 12 : 0);
    if (table > size) {
        SetLastError(ERROR_INVALID_DATA);
        return NULL;
    }
    const uint8_t* p = static_cast<const uint8_t*>(dib);
    // What remains after the table is passed as the size of the pixels, which DecodeDib compares
    // with stride times height.
    HBITMAP r = DecodeDib(reinterpret_cast<const BITMAPINFOHEADER*>(p), table, p + table, size - table);
    if (!r) SetLastError(ERROR_INVALID_DATA);
    return r;
}

HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palNumEntries == 0 || lp->palNumEntries > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Palette;
    o->palette.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return AddObj(o);
}

// Stores the handle without looking it up, so unlike SelectObject it accepts NULL. That lets a
// caller put back the NULL which the first selection returned.
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL) {
    DcRec* d = Dc(hdc);
    if (!d) return NULL;
    HPALETTE old = d->palette;
    d->palette = pal;
    return old;
}

// A 32-bit device has no palette to realise.
UINT RealizePalette(HDC) { return 0; }

DWORD GetSysColor(int i) { return SysColor(i); }
// Out-of-range indexes are clamped to the nearest valid one. The brush is a shared stock object,
// so deleting it does nothing and SetSysColors recolours it for all holders.
HBRUSH GetSysColorBrush(int i) { return Stock(2000 + std::clamp(i, 0, 31)); }

// ---------------------------------------------------------------------------
// Attributes and drawing.

COLORREF SetTextColor(HDC hdc, COLORREF c) {
    DcRec* d = Dc(hdc);
    // 0xFFFFFFFF cannot be mistaken for an earlier colour built with RGB, whose top byte is 0.
    if (!d) return 0xFFFFFFFF;
    COLORREF old = d->text;
    d->text = c;
    return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF c) {
    DcRec* d = Dc(hdc);
    if (!d) return 0xFFFFFFFF;
    COLORREF old = d->bk;
    d->bk = c;
    return old;
}

int SetBkMode(HDC hdc, int mode) {
    DcRec* d = Dc(hdc);
    if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

int GetBkMode(HDC hdc) {
    DcRec* d = Dc(hdc);
    return d ? d->bkMode : 0;
}

// Measures with the same QtFontOf font and the same byte count rules as TextOut, so the size
// matches what is drawn. No target is needed, so it works on a screen DC.
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR s, int n, LPSIZE out) {
    DcRec* d = Dc(hdc);
    if (!d || !out) return FALSE;
    QFontMetrics fm(QtFontOf(d->font));
    out->cx = fm.horizontalAdvance(Text(s, n));
    out->cy = fm.height();
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, LPTEXTMETRIC tm) {
    DcRec* d = Dc(hdc);
    if (!d || !tm) return FALSE;
    QFont f = QtFontOf(d->font);
    QFontMetrics fm(f);
    *tm = TEXTMETRIC{};
    tm->tmHeight = fm.height();
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    // Relies on QtFontOf setting its size in pixels; pixelSize() would be -1 for a font sized in
    // points.
    tm->tmInternalLeading = std::max(0, fm.height() - f.pixelSize());
    tm->tmExternalLeading = fm.leading();
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = f.weight();
    tm->tmPitchAndFamily = f.fixedPitch() ? 0 : 1;  // the platform's bit: set for variable pitch
    return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR s, int n) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    Paint pt(d);
    // A valid DC without an image counts as success, and so it does in the shape calls below.
    if (!pt.ok()) return TRUE;
    QFont f = QtFontOf(d->font);
    QFontMetrics fm(f);
    QString t = Text(s, n);
    QRect cell(x, y, fm.horizontalAdvance(t), fm.height());
    if (d->bkMode == OPAQUE) pt.p.fillRect(cell, Qc(d->bk));
    pt.p.setFont(f);
    pt.p.setPen(Qc(d->text));
    // The caller's y is the top of the cell but QPainter places text by its baseline, hence the
    // ascent.
    pt.p.drawText(x, y + fm.ascent(), t);
    // The painter is ended before Touched, so none is active on the image when the window side
    // hears of the change.
    pt.p.end();
    Touched(d, cell);
    return TRUE;
}

int DrawText(HDC hdc, LPCSTR s, int n, LPRECT rc, UINT format) {
    DcRec* d = Dc(hdc);
    if (!d || !rc) return 0;
    QFont f = QtFontOf(d->font);
    QFontMetrics fm(f);
    QString t = Text(s, n);
    // A single & marks a mnemonic and is dropped, and a doubled one stands for a literal &. The
    // first pass removes each & not followed by another, so "&File" becomes "File" and "A&&B"
    // becomes "A&B"; the second pass reduces the pairs left over from longer runs.
    if (!(format & DT_NOPREFIX)) t.replace(QRegularExpression("&(?!&)"), "").replace("&&", "&");
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    // The QRect constructor takes the last pixel inside as its corner, so the exclusive right and
    // bottom of a RECT are lowered by one.
    QRect r(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    QRect br = fm.boundingRect(r, flags, t);
    // Only measures: the top left corner stays, right and bottom are set to fit the text, and
    // nothing is drawn. With word wrap the incoming width decides where lines break, so it must be
    // set beforehand.
    if (format & DT_CALCRECT) {
        rc->right = rc->left + br.width();
        rc->bottom = rc->top + br.height();
        return br.height();
    }
    Paint pt(d);
    if (pt.ok()) {
        if (d->bkMode == OPAQUE) pt.p.fillRect(br, Qc(d->bk));
        pt.p.setFont(f);
        pt.p.setPen(Qc(d->text));
        pt.p.drawText(r, flags, t);
        pt.p.end();
        Touched(d, r);
    }
    return br.height();
}

int FillRect(HDC hdc, const RECT* rc, HBRUSH b) {
    DcRec* d = Dc(hdc);
    auto o = Obj(b);
    if (!d || !rc || !o || o->kind != GdiKind::Brush) return 0;
    // A null brush is a valid choice that paints nothing, so it reports success.
    if (o->nullBrush) return 1;
    Paint pt(d);
    QRect r(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    if (pt.ok()) {
        pt.p.fillRect(r, o->color);
        pt.p.end();
        Touched(d, r);
    }
    return 1;
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    auto pen = Obj(d->pen);
    auto brush = Obj(d->brush);
    Paint pt(d);
    if (!pt.ok()) return TRUE;
    QRect rc(QPoint(l, t), QPoint(r - 1, b - 1));
    if (brush && !brush->nullBrush) pt.p.fillRect(rc, brush->color);
    if (pen && pen->penStyle != PS_NULL) {
        pt.p.setPen(QPen(pen->color, 1));
        // QPainter::drawRect with a one-pixel pen covers one pixel more than the rectangle's width
        // and height, so both are reduced to keep the border inside the area filled above.
        pt.p.drawRect(rc.adjusted(0, 0, -1, -1));
    }
    pt.p.end();
    Touched(d, rc);
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    if (old) *old = POINT{d->cur.x(), d->cur.y()};
    d->cur = QPoint(x, y);
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    auto pen = Obj(d->pen);
    Paint pt(d);
    if (pt.ok() && pen && pen->penStyle != PS_NULL) {
        // Only PS_DOT is drawn broken; the other visible styles come out solid.
        pt.p.setPen(QPen(pen->color, pen->width, pen->penStyle == PS_DOT ? Qt::DotLine : Qt::SolidLine));
        pt.p.drawLine(d->cur, QPoint(x, y));
        pt.p.end();
        // A line can run in any direction, so the rectangle is normalized, then widened by the pen
        // width to cover strokes on both sides of the line.
        Touched(d, QRect(d->cur, QPoint(x, y)).normalized().adjusted(-pen->width, -pen->width, pen->width, pen->width));
    }
    // The position moves even when nothing was drawn, so a chain of LineTo calls keeps its shape
    // with a null pen or without a target.
    d->cur = QPoint(x, y);
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
    DcRec* d = Dc(hdc);
    if (!d) return 0xFFFFFFFF;
    QImage* img = Target(d);
    // Writes to the image without a painter, so the offset and the clip that Paint would apply are
    // applied by hand.
    QPoint at = QPoint(x, y) + d->Offset();
    if (!img || !img->rect().contains(at) || (d->hasClip && !d->clip.contains(at))) return 0xFFFFFFFF;
    img->setPixel(at, Qc(c).rgb());
    Touched(d, QRect(x, y, 1, 1));
    return c;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DcRec* d = Dc(hdc);
    if (!d) return 0xFFFFFFFF;
    QImage* img = Target(d);
    QPoint at = QPoint(x, y) + d->Offset();
    if (!img || !img->rect().contains(at)) return 0xFFFFFFFF;
    return Cr(img->pixel(at));
}

// Combines source, destination and brush pattern by a ternary raster operation. A plain copy goes
// through QPainter and everything else bit by bit. Without a source, or outside its image, the
// source bits count as 0.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    DcRec* s = src ? Dc(src) : nullptr;
    QImage* dst = Target(d);
    if (!dst) return TRUE;
    QImage* from = s ? Target(s) : nullptr;
    // Bits 16 to 23 of rop are the truth table of the operation: one result bit for each of the
    // eight combinations of pattern, source and destination.
    BYTE code = static_cast<BYTE>(rop >> 16);
    if (s) {
        // The source image is read directly, so its DC's origins are added here. The destination
        // is shifted by Paint in the copy branch and by hand in the loop.
        x1 += s->Offset().x();
        y1 += s->Offset().y();
    }
    if (code == 0xCC && from) {
        Paint pt(d);
        pt.p.drawImage(QPoint(x, y), *from, QRect(x1, y1, cx, cy));
        pt.p.end();
        Touched(d, QRect(x, y, cx, cy));
        return TRUE;
    }
    // Any other ternary operation, per pixel (pattern: the selected brush).
    auto brush = Obj(d->brush);
    QRgb pat = brush && !brush->nullBrush ? brush->color.rgb() : 0;
    for (int j = 0; j < cy; ++j) {
        for (int i = 0; i < cx; ++i) {
            int dx = x + i + d->Offset().x(), dy = y + j + d->Offset().y();
            if (!dst->rect().contains(dx, dy) || (d->hasClip && !d->clip.contains(QPoint(dx, dy)))) continue;
            uint32_t D = dst->pixel(dx, dy) & 0xFFFFFF;
            uint32_t S = (from && from->rect().contains(x1 + i, y1 + j)) ? from->pixel(x1 + i, y1 + j) & 0xFFFFFF : 0;
            uint32_t P = pat & 0xFFFFFF;
            uint32_t out = 0;
            for (int bit = 0; bit < 24; ++bit) {
                // Pattern weighs 4, source 2 and destination 1. For SRCAND the code is 0x88, with
                // bits 3 and 7 set: source 1 and destination 1 give index 3 or 7 and a result of
                // 1, and the other indexes give 0.
                int idx = (((P >> bit) & 1) << 2) | (((S >> bit) & 1) << 1) | ((D >> bit) & 1);
                out |= static_cast<uint32_t>((code >> idx) & 1) << bit;
            }
            dst->setPixel(dx, dy, out | 0xFF000000u);
        }
    }
    Touched(d, QRect(x, y, cx, cy));
    return TRUE;
}

// Fixed answers for a 32-bit screen of 1024 by 768 at 96 dots per inch, whatever DC is passed.
// Indexes without a case give 0.
int GetDeviceCaps(HDC, int index) {
    switch (index) {
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case SIZEPALETTE: return 0;
    case RASTERCAPS: return 0;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return 1024;
    case VERTRES: return 768;
    default: return 0;
    }
}

int SaveDC(HDC hdc) {
    DcRec* d = Dc(hdc);
    if (!d) return 0;
    d->saves.push_back(Saved{d->font, d->pen, d->brush, d->bitmap, d->palette, d->text, d->bk, d->bkMode, d->cur,
                             d->viewportOrg, d->windowOrg});
    // The depth after the push doubles as the identifier to pass to RestoreDC, so the first save
    // returns 1 and 0 is left for failure.
    return static_cast<int>(d->saves.size());
}

BOOL RestoreDC(HDC hdc, int n) {
    DcRec* d = Dc(hdc);
    if (!d || d->saves.empty()) return FALSE;
    // A negative n counts back from the newest save and a positive one is a value returned by
    // SaveDC. With three saves, -1 gives index 2 and 1 gives index 0. For n = 0 the index wraps to
    // a huge value and is refused below.
    size_t idx = n < 0 ? d->saves.size() - std::min<size_t>(d->saves.size(), static_cast<size_t>(-n))
                       : static_cast<size_t>(n - 1);
    if (idx >= d->saves.size()) return FALSE;
    const Saved& s = d->saves[idx];
    d->font = s.font, d->pen = s.pen, d->brush = s.brush, d->bitmap = s.bitmap, d->palette = s.palette;
    d->text = s.text, d->bk = s.bk, d->bkMode = s.bkMode, d->cur = s.cur;
    d->viewportOrg = s.viewportOrg, d->windowOrg = s.windowOrg;
    // Drops the restored save and the newer ones. It must come after the copying, since s refers
    // into this vector.
    d->saves.resize(idx);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Origins and the mapping mode (the text mode only).

int SetMapMode(HDC hdc, int mode) {
    DcRec* d = Dc(hdc);
    if (!d) return 0;
    if (mode != MM_TEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return MM_TEXT;
}

int GetMapMode(HDC hdc) { return Dc(hdc) ? MM_TEXT : 0; }

namespace {
// Shared by the origin setters, with the member pointer choosing which origin changes. The old
// value is written before the change, and old may be null.
BOOL SetOrigin(HDC hdc, QPoint DcRec::*which, int x, int y, LPPOINT old, bool relative) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    QPoint& o = d->*which;
    if (old) *old = POINT{o.x(), o.y()};
    o = relative ? o + QPoint(x, y) : QPoint(x, y);
    return TRUE;
}
BOOL GetOrigin(HDC hdc, QPoint DcRec::*which, LPPOINT out) {
    DcRec* d = Dc(hdc);
    if (!d || !out) return FALSE;
    *out = POINT{(d->*which).x(), (d->*which).y()};
    return TRUE;
}
}  // namespace

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetOrigin(hdc, &DcRec::viewportOrg, x, y, old, false); }
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetOrigin(hdc, &DcRec::viewportOrg, x, y, old, true); }
BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) { return GetOrigin(hdc, &DcRec::viewportOrg, out); }
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) { return SetOrigin(hdc, &DcRec::windowOrg, x, y, old, false); }
BOOL GetWindowOrgEx(HDC hdc, LPPOINT out) { return GetOrigin(hdc, &DcRec::windowOrg, out); }

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
    DcRec* d = Dc(hdc);
    if (!d) return FALSE;
    auto pen = Obj(d->pen);
    auto brush = Obj(d->brush);
    Paint pt(d);
    if (!pt.ok()) return TRUE;
    QRect rc(QPoint(l, t), QPoint(r - 1, b - 1));
    pt.p.setRenderHint(QPainter::Antialiasing, false);
    pt.p.setBrush(brush && !brush->nullBrush ? QBrush(brush->color) : QBrush(Qt::NoBrush));
    if (pen && pen->penStyle != PS_NULL) pt.p.setPen(QPen(pen->color, pen->width));
    else pt.p.setPen(Qt::NoPen);
    // Reduced by one pixel for the same reason as the border in Rectangle.
    pt.p.drawEllipse(rc.adjusted(0, 0, -1, -1));
    pt.p.end();
    Touched(d, rc);
    return TRUE;
}

// ---------------------------------------------------------------------------
// System colours.

BOOL SetSysColors(int n, const INT* which, const COLORREF* values) {
    if (n < 0 || (n > 0 && (!which || !values))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Must come before the writes: if the table were still unfilled, the next SysColor call would
    // fill it with defaults and lose the new values.
    SysColor(0);  // the table is filled
    for (int k = 0; k < n; ++k) {
        int i = which[k];
        if (i < 0 || i >= kSysColors) continue;
        {
            // Held only for the write. Stock, just below, may take this lock again through
            // SysColor, and the messages sent later may run handlers that ask for colours.
            std::lock_guard<std::mutex> g(g_sysColorLock);
            g_sysColors[i] = values[k] & 0xFFFFFF;
        }
        // Recolours the brush in place, so code that already holds its handle paints with the new
        // colour.
        if (auto brush = Obj(Stock(2000 + i))) brush->color = Qc(values[k]);
    }
    // Every window of the process shows the new colours; top-level windows
    // are told, as the platform tells them.
    for (const auto& w : AllWindows()) {
        if (w->messageOnly || w->destroying) continue;
        if (!w->parent) ::SendMessage(w->hwnd, WM_SYSCOLORCHANGE, 0, 0);
        ::InvalidateRect(w->hwnd, NULL, TRUE);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Bitmaps from resources.

HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name) {
    return static_cast<HBITMAP>(::LoadImage(inst, name, IMAGE_BITMAP, 0, 0, 0));
}

// Loads a bitmap and swaps listed colours, so that toolbar pictures drawn in standard greys follow
// the system colours. The pixels are changed in the bitmap's own image, so the handle stays the
// same. A failed load returns its NULL unchanged.
HBITMAP NtxLoadMappedBitmap(HINSTANCE inst, LPCSTR name, const COLORMAP* map, int mapSize) {
    HBITMAP h = LoadBitmap(inst, name);
    auto o = Obj(h);
    if (!o || o->kind != GdiKind::Bitmap) return h;
    std::vector<COLORMAP> pairs;
    if (map && mapSize > 0) {
        pairs.assign(map, map + mapSize);
    } else {
        // The default pairs use the current system colours: with the initial table, (192, 192,
        // 192) becomes (212, 208, 200).
        pairs = {{RGB(0, 0, 0), SysColor(COLOR_BTNTEXT)},
                 {RGB(128, 128, 128), SysColor(COLOR_BTNSHADOW)},
                 {RGB(192, 192, 192), SysColor(COLOR_BTNFACE)},
                 {RGB(255, 255, 255), SysColor(COLOR_BTNHIGHLIGHT)}};
    }
    QImage& img = o->image;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            COLORREF c = Cr(img.pixel(x, y));
            for (const COLORMAP& m : pairs) {
                if ((m.from & 0xFFFFFF) == c) {
                    img.setPixel(x, y, Qc(m.to).rgb());
                    // Stops at the first match, so a pixel is replaced once and its new colour is
                    // not mapped again by a later pair.
                    break;
                }
            }
        }
    }
    return h;
}

// ---------------------------------------------------------------------------
// The MFC wrappers.

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CDC, CObject)

BOOL CGdiObject::Attach(HGDIOBJ h) {
    // Takes ownership: the object held before is deleted and replaced. A NULL handle, as from a
    // failed create call, returns FALSE and leaves the old object in place, which lets the Create
    // methods pass their result straight in.
    if (!h) return FALSE;
    DeleteObject();
    m_hObject = h;
    return TRUE;
}

// Gives up ownership without deleting, so the caller must now free the handle.
HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = NULL;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = NULL;
    return ok;
}

BOOL CGdiObject::CreateStockObject(int i) { return Attach(::GetStockObject(i)); }

BOOL CFont::CreatePointFont(int tenths, LPCSTR face, CDC*) {
    LOGFONT lf{};
    // The size is in tenths of a point, 720 to the inch, at 96 pixels per inch: 90 gives 8640 /
    // 720 = 12, stored as -12 to mean character height.
    lf.lfHeight = -(tenths * 96 / 720);
    AfxCopyBounded(lf.lfFaceName, LF_FACESIZE, face ? face : "");
    return CreateFontIndirect(&lf);
}

namespace {
// Temporary wrappers handed out by FromHandle, freed when their thread next
// goes idle (or ends).
struct Temps {
    std::unordered_map<uintptr_t, std::unique_ptr<CFont>> fonts;
    std::unordered_map<uintptr_t, std::unique_ptr<CDC>> dcs;
    std::unordered_map<uintptr_t, std::unique_ptr<CGdiObject>> objs;
    ~Temps() {
        // The wrappers only borrow their handles. Each is detached before it is destroyed so that
        // its destructor cannot free something that belongs to others; for a CDC, that would be
        // the DeleteDC in ~CDC.
        for (auto& [k, f] : fonts) f->Detach();
        for (auto& [k, d] : dcs) d->Detach();
        for (auto& [k, o] : objs) o->Detach();
    }
};
// One set per thread, so no lock is needed, and a wrapper must not be passed to another thread.
thread_local Temps t_temps;
}  // namespace

namespace afxui {
// Ends the life of each pointer that CFont::FromHandle, CDC::FromHandle and TempGdi gave out on
// this thread, so callers must not store them. Detaching first keeps the handles alive.
void DeleteGdiTemps() {
    for (auto& [k, f] : t_temps.fonts) f->Detach();
    for (auto& [k, d] : t_temps.dcs) d->Detach();
    for (auto& [k, o] : t_temps.objs) o->Detach();
    t_temps.fonts.clear();
    t_temps.dcs.clear();
    t_temps.objs.clear();
}
// Repeated calls with one handle return the same wrapper until DeleteGdiTemps clears the map.
CGdiObject* TempGdi(HGDIOBJ h) {
    if (!h) return nullptr;
    auto& slot = t_temps.objs[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<CGdiObject>();
        slot->m_hObject = h;
    }
    return slot.get();
}

// A temporary wrapper of the type the caller asked for.
template <class T>
T* TempOf(HGDIOBJ h) {
    if (!h) return nullptr;
    struct Map {
        std::unordered_map<uintptr_t, std::unique_ptr<T>> m;
        ~Map() {
            for (auto& [k, o] : m) o->Detach();
        }
    };
    // Each type T has its own map in each thread, so one handle can have wrappers of several
    // types. DeleteGdiTemps does not reach these maps; their wrappers last until the thread ends.
    thread_local Map map;
    auto& slot = map.m[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<T>();
        slot->m_hObject = h;
    }
    return slot.get();
}
}  // namespace afxui

CFont* PASCAL CFont::FromHandle(HFONT h) {
    if (!h) return nullptr;
    auto& slot = t_temps.fonts[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<CFont>();
        slot->m_hObject = h;
    }
    return slot.get();
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int w, int h) {
    return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : NULL, w, h));
}

CDC::~CDC() {
    if (m_hDC) ::DeleteDC(m_hDC);
}

BOOL CDC::Attach(HDC h) {
    if (!h) return FALSE;
    m_hDC = m_hAttribDC = h;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = m_hAttribDC = NULL;
    return h;
}

CDC* PASCAL CDC::FromHandle(HDC h) {
    if (!h) return nullptr;
    auto& slot = t_temps.dcs[reinterpret_cast<uintptr_t>(h)];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->Attach(h);
    }
    return slot.get();
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : NULL)); }

BOOL CDC::DeleteDC() {
    if (!m_hDC) return FALSE;
    BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = m_hAttribDC = NULL;
    return ok;
}

// The overloads differ only in the type of wrapper returned for the previous object. The pointer
// is temporary, meant for selecting the old object back. A null argument selects nothing and
// returns null.
CGdiObject* CDC::SelectObject(CGdiObject* p) { return TempGdi(::SelectObject(m_hDC, p ? p->m_hObject : NULL)); }
CFont* CDC::SelectObject(CFont* p) { return CFont::FromHandle(::SelectObject(m_hDC, p ? p->m_hObject : NULL)); }
CBitmap* CDC::SelectObject(CBitmap* p) { return TempOf<CBitmap>(::SelectObject(m_hDC, p ? p->m_hObject : NULL)); }
CPen* CDC::SelectObject(CPen* p) { return TempOf<CPen>(::SelectObject(m_hDC, p ? p->m_hObject : NULL)); }
CBrush* CDC::SelectObject(CBrush* p) { return TempOf<CBrush>(::SelectObject(m_hDC, p ? p->m_hObject : NULL)); }
CGdiObject* CDC::SelectStockObject(int i) { return TempGdi(::SelectObject(m_hDC, ::GetStockObject(i))); }
CPalette* CDC::SelectPalette(CPalette* p, BOOL force) {
    return TempOf<CPalette>(::SelectPalette(m_hDC, p ? p->m_hObject : NULL, force));
}

CFont* CDC::GetCurrentFont() const {
    DcRec* d = Dc(m_hDC);
    return d ? CFont::FromHandle(d->font) : nullptr;
}

CSize CDC::GetTextExtent(LPCSTR s, int n) const {
    SIZE sz{0, 0};
    ::GetTextExtentPoint32(m_hDC, s, n, &sz);
    return CSize(sz);
}

void CDC::FillSolidRect(LPCRECT rc, COLORREF c) {
    if (rc) FillSolidRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, c);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
    DcRec* d = Dc(m_hDC);
    if (!d) return;
    Paint pt(d);
    if (!pt.ok()) return;
    pt.p.fillRect(QRect(x, y, cx, cy), Qc(c));
    pt.p.end();
    d->bk = c;  // as the platform's version does through SetBkColor
    Touched(d, QRect(x, y, cx, cy));
}

CPoint CDC::MoveTo(int x, int y) {
    POINT old{0, 0};
    ::MoveToEx(m_hDC, x, y, &old);
    return CPoint(old);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : NULL) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already freed the DC, so the handle is dropped before ~CDC would try to delete
    // it.
    Detach();
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : NULL) { Attach(::GetDC(m_hWnd)); }

CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, m_hDC);
    // Detached for the same reason as in ~CPaintDC: ReleaseDC has freed the handle.
    Detach();
}

// ---------------------------------------------------------------------------
// What the image lists, icons and owner-drawn controls need of GDI.

namespace afxui {

// Returns a QImage that shares its pixels until one side is written to, so a caller's later
// changes do not reach the bitmap. A handle that is not a bitmap gives a null image.
QImage BitmapImage(HBITMAP h) {
    auto o = Obj(h);
    return o && o->kind == GdiKind::Bitmap ? o->image : QImage();
}

HBITMAP NewBitmap(const QImage& img) {
    if (img.isNull()) return NULL;
    auto o = std::make_shared<GdiObj>();
    o->kind = GdiKind::Bitmap;
    // Keeps the alpha channel, unlike the RGB32 images made by CreateCompatibleBitmap and
    // DecodeDib.
    o->image = img.convertToFormat(QImage::Format_ARGB32);
    return AddObj(o);
}

// Lets other code draw with QPainter on an HDC. fn gets a painter with the DC's clip and origins
// already set, so it draws in logical coordinates, and touched must be in the same ones. False
// means only that the DC is unknown; fn is not called when there is no image.
bool PaintOnDc(HDC hdc, const QRect& touched, const std::function<void(QPainter&)>& fn) {
    DcRec* d = Dc(hdc);
    if (!d) return false;
    Paint pt(d);
    if (!pt.ok()) return true;  // the screen DC: nothing to draw on
    fn(pt.p);
    pt.p.end();
    Touched(d, touched);
    return true;
}

QColor QtColor(COLORREF c) { return Qc(c); }

// Reads the colours that a control's parent may have set on the DC. Each output may be null if it
// is not wanted.
bool DcColours(HDC hdc, COLORREF* text, COLORREF* bk, int* bkMode) {
    DcRec* d = Dc(hdc);
    if (!d) return false;
    if (text) *text = d->text;
    if (bk) *bk = d->bk;
    if (bkMode) *bkMode = d->bkMode;
    return true;
}

// Gives false for a null brush as well as for a wrong handle, leaving out unchanged, so the caller
// knows there is nothing to fill with.
bool BrushColour(HBRUSH h, QColor* out) {
    auto o = Obj(h);
    if (!o || o->kind != GdiKind::Brush || o->nullBrush) return false;
    *out = o->color;
    return true;
}

}  // namespace afxui

void CDC::Draw3dRect(LPCRECT rc, COLORREF topLeft, COLORREF bottomRight) {
    // rc must not be null here, unlike in FillSolidRect.
    Draw3dRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, topLeft, bottomRight);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
    // The top and left edges stop one pixel short, so the top right and bottom left corners get
    // the bottomRight colour. With x = 0 and cx = 10 the top edge covers 0 to 8 and the right edge
    // is column 9.
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

CPoint CDC::SetViewportOrg(int x, int y) {
    POINT old{0, 0};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}

CPoint CDC::GetViewportOrg() const {
    POINT p{0, 0};
    ::GetViewportOrgEx(m_hDC, &p);
    return CPoint(p);
}

CPoint CDC::OffsetViewportOrg(int cx, int cy) {
    POINT old{0, 0};
    ::OffsetViewportOrgEx(m_hDC, cx, cy, &old);
    return CPoint(old.x + cx, old.y + cy);
}

CPoint CDC::SetWindowOrg(int x, int y) {
    POINT old{0, 0};
    ::SetWindowOrgEx(m_hDC, x, y, &old);
    return CPoint(old);
}

CPoint CDC::GetWindowOrg() const {
    POINT p{0, 0};
    ::GetWindowOrgEx(m_hDC, &p);
    return CPoint(p);
}

BOOL CBitmap::LoadBitmap(LPCSTR name) {
    // Looks for the module that holds the resource first, then loads from it. Attach turns a
    // failed load into FALSE and keeps the bitmap held before.
    return Attach(::LoadBitmap(AfxFindResourceHandle(name, MAKEINTRESOURCE(2)), name));
}

BOOL CBitmap::LoadMappedBitmap(UINT id, UINT, LPCOLORMAP map, int mapSize) {
    LPCSTR name = MAKEINTRESOURCE(id);
    return Attach(::NtxLoadMappedBitmap(AfxFindResourceHandle(name, MAKEINTRESOURCE(2)), name, map, mapSize));
}
