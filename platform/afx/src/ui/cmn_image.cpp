// Icons (from the icon groups of the resource layer, or drawn for the
// standard ones) and image lists over QImage, drawn with QPainter.
#include "cmn_internal.h"

#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#include <ntx_res_views.h>
#endif

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

namespace afxui {
namespace {

// Nothing changes a record once AddIcon has stored it, so whoever gets one from Icon may read the
// images without g_lock.
struct IconRec {
    std::vector<QImage> images;  // every size, ARGB32
};

// Size and flags are fixed by ImageList_Create and read without a lock; images may change at any
// time and is touched only under g_lock.
struct ListRec {
    int cx = 16, cy = 16;
    UINT flags = 0;
    COLORREF bk = CLR_NONE;
    std::vector<QImage> images;  // ARGB32; transparent where masked
};

// Guards both maps, the handle counters and the images of every list. It is not recursive: Icon,
// List, AddIcon and IconImage take it themselves, so they have to be called before a function
// locks it.
std::mutex g_lock;
// Shared pointers let a drawing call finish with its record even if the handle is destroyed
// meanwhile.
std::map<uintptr_t, std::shared_ptr<IconRec>> g_icons;
std::map<uintptr_t, std::shared_ptr<ListRec>> g_lists;
// Handles are plain numbers, not addresses: the first icon is 0x7104, the first list 0x7204. The
// two ranges may run into each other without harm, since each kind is looked up in its own map.
uintptr_t g_nextIcon = 0x7100;
uintptr_t g_nextList = 0x7200;

HICON AddIcon(std::shared_ptr<IconRec> r) {
    std::lock_guard<std::mutex> g(g_lock);
    uintptr_t h = g_nextIcon += 4;
    g_icons[h] = std::move(r);
    return reinterpret_cast<HICON>(h);
}

std::shared_ptr<IconRec> Icon(HICON h) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_icons.find(reinterpret_cast<uintptr_t>(h));
    return it == g_icons.end() ? nullptr : it->second;
}

std::shared_ptr<ListRec> List(HIMAGELIST h) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_lists.find(reinterpret_cast<uintptr_t>(h));
    return it == g_lists.end() ? nullptr : it->second;
}

// The image nearest in size (by area difference), scaled to cx x cy.
QImage Nearest(const IconRec& r, int cx, int cy) {
    if (r.images.empty()) return QImage();
    // Asked for 24 x 24 (576 pixels) with 16 and 32 on hand, the differences are 320 and 448, so
    // the 16 is taken and scaled up. On a tie the earlier image stays.
    const QImage* best = &r.images[0];
    for (const QImage& i : r.images)
        if (std::abs(i.width() * i.height() - cx * cy) < std::abs(best->width() * best->height() - cx * cy))
            best = &i;
    if (best->width() == cx && best->height() == cy) return *best;
    return best->scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The standard icons: a disc in the colour of the kind with its letter.
QImage StandardIcon(int id, int size) {
    QColor c;
    QString mark;
    switch (id) {
    case 32513: c = QColor(200, 30, 30), mark = "x"; break;
    case 32514: c = QColor(30, 90, 200), mark = "?"; break;
    case 32515: c = QColor(230, 170, 0), mark = "!"; break;
    case 32516: c = QColor(30, 90, 200), mark = "i"; break;
    // LoadGroup also lets 32512 and 32517 through; they end here as a grey disc without a letter.
    default: c = QColor(90, 90, 90), mark = ""; break;
    }
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setPen(Qt::white);
    QFont f("DejaVu Sans");
    // Integer arithmetic: a size of 16 gives a 10 pixel letter, 32 gives 21.
    f.setPixelSize(size * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, mark);
    return img;
}

std::shared_ptr<IconRec> LoadGroup(HINSTANCE inst, LPCSTR name) {
    auto r = std::make_shared<IconRec>();
    // Without a module only the standard icons can be meant, and those are named by number; a
    // string name fails.
    if (!inst) {
        if (!IS_INTRESOURCE(name)) return nullptr;
        int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
        if (id < 32512 || id > 32517) return nullptr;
        // The larger one goes last because DrawIconEx takes its default size from the last image.
        r->images = {StandardIcon(id, 16), StandardIcon(id, 32)};
        return r;
    }
#if NTX_AFX_HAVE_RES
    res::IconGroup grp;
    if (!res::GetIconGroup(inst, name, &grp)) return nullptr;
    for (const res::IconImage& i : grp.images) {
        QImage img;
        // The picture's own header decides; a picture that does not decode
        // or whose size is not the one recorded is left out.
        if (!img.loadFromData(i.png, static_cast<int>(i.size), "PNG")) continue;
        // A recorded width or height of zero means there is nothing to compare with, and the
        // picture is kept.
        if (i.width && i.height && (img.width() != static_cast<int>(i.width) || img.height() != static_cast<int>(i.height)))
            continue;
        r->images.push_back(img.convertToFormat(QImage::Format_ARGB32));
    }
    // A group in which no picture could be used counts as not found, so a loaded icon has at least
    // one image.
    if (r->images.empty()) return nullptr;
    return r;
#else
    return nullptr;
#endif
}

// The image with the mask applied: white mask pixels (or, with a colour
// key, pixels of that colour) become transparent.
QImage Masked(const QImage& img, const QImage* mask, COLORREF key) {
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            bool clear = false;
            // Pixels beyond the mask's edge stay opaque. The key is tried only when no mask
            // pointer is given at all; a mask that is a null image switches both tests off.
            if (mask && !mask->isNull() && x < mask->width() && y < mask->height())
                clear = (mask->pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
            else if (!mask && key != CLR_NONE)
                clear = (row[x] & 0xFFFFFF) == (qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0xFFFFFF);
            if (clear) row[x] = 0;
            else row[x] |= 0xFF000000u;
        }
    }
    return out;
}

// Cuts a strip into images of the list's size (a last partial image is
// dropped, as the platform does).
std::vector<QImage> Cut(const ListRec& l, const QImage& strip) {
    std::vector<QImage> out;
    if (strip.isNull() || l.cx <= 0) return out;
    // A strip 50 wide with cx 16 yields images at 0, 16 and 32; the next would need 64 columns, so
    // the last two are dropped. A strip narrower than cx yields none, which AddImages reports as
    // failure.
    for (int x = 0; x + l.cx <= strip.width(); x += l.cx) {
        QImage part(l.cx, l.cy, QImage::Format_ARGB32);
        part.fill(Qt::transparent);
        QPainter p(&part);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // A strip lower than cy leaves transparent rows at the bottom of the part, a higher one is
        // cut off.
        p.drawImage(QPoint(0, 0), strip, QRect(x, 0, l.cx, std::min(l.cy, strip.height())));
        // The painter has to let go of the image before it is copied into the vector.
        p.end();
        out.push_back(part);
    }
    return out;
}

}  // namespace

QIcon IconOf(HICON h) {
    QIcon icon;
    if (auto r = Icon(h))
        for (const QImage& i : r->images) icon.addPixmap(QPixmap::fromImage(i));
    return icon;
}

QImage ImageListImage(HIMAGELIST himl, int i) {
    auto l = List(himl);
    if (!l) return QImage();
    // List has already released the lock, so it is taken again here; the range check and the copy
    // must happen under one hold, or a removal could come between them.
    std::lock_guard<std::mutex> g(g_lock);
    if (i < 0 || i >= static_cast<int>(l->images.size())) return QImage();
    return l->images[static_cast<size_t>(i)];
}

void RegisterCommonControls() {
    RegisterToolTips();
    RegisterUpDown();
    RegisterTabs();
    RegisterListViews();
    RegisterTreeViews();
}

QImage IconImage(HICON h, int cx, int cy) {
    auto r = Icon(h);
    return r ? Nearest(*r, cx, cy) : QImage();
}

}  // namespace afxui

using namespace afxui;

// ---------------------------------------------------------------------------
// Icons.

HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) {
    auto r = LoadGroup(hInstance, lpIconName);
    if (!r) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return NULL;
    }
    // The icon keeps every size of the group, and each call makes a new handle, to be given up
    // with DestroyIcon.
    return AddIcon(r);
}

HANDLE LoadImage(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT) {
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        auto r = LoadGroup(hInst, name);
        if (!r) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return NULL;
        }
        // A missing height follows the width: 0 x 0 becomes 32 x 32, and 16 x 0 becomes 16 x 16.
        if (cx <= 0) cx = 32;
        if (cy <= 0) cy = cx;
        // Unlike LoadIcon, the result holds just the one size asked for; drawing it at another
        // size scales this image again.
        auto one = std::make_shared<IconRec>();
        one->images = {Nearest(*r, cx, cy)};
        return AddIcon(one);
    }
    if (type == IMAGE_BITMAP) {
#if NTX_AFX_HAVE_RES
        res::Dib dib;
        if (!res::GetDib(hInst, name, &dib)) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return NULL;
        }
        return NtxCreateDIBitmapBounded(dib.data, dib.size);
#endif
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
}

BOOL DestroyIcon(HICON hIcon) {
    std::lock_guard<std::mutex> g(g_lock);
    // The erase count tells a known handle from an unknown one, so destroying an icon twice fails
    // the second time.
    if (!g_icons.erase(reinterpret_cast<uintptr_t>(hIcon))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HICON CopyIcon(HICON hIcon) {
    auto r = Icon(hIcon);
    if (!r) return NULL;
    // The copy has a record and handle of its own and outlives the original; QImage shares the
    // pixels until one side writes.
    return AddIcon(std::make_shared<IconRec>(*r));
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON hIcon, int cx, int cy, UINT, HBRUSH, UINT flags) {
    auto r = Icon(hIcon);
    if (!r || r->images.empty()) return FALSE;
    // Each dimension falls back by itself to that of the last image, which for a standard icon is
    // 32.
    if (cx <= 0) cx = r->images.back().width();
    if (cy <= 0) cy = r->images.back().height();
    QImage img = Nearest(*r, cx, cy);
    return PaintOnDc(hdc, QRect(x, y, cx, cy), [&](QPainter& p) {
        // DI_NORMAL is DI_MASK and DI_IMAGE together, so this holds only for the mask without the
        // image; flags of 0 draw the icon normally.
        if ((flags & DI_NORMAL) == DI_MASK) {
            // The mask alone: black where the icon is, white elsewhere.
            QImage m(img.size(), QImage::Format_RGB32);
            for (int j = 0; j < img.height(); ++j)
                for (int i = 0; i < img.width(); ++i) m.setPixel(i, j, qAlpha(img.pixel(i, j)) ? 0xFF000000u : 0xFFFFFFFFu);
            p.drawImage(QPoint(x, y), m);
        } else {
            p.drawImage(QPoint(x, y), img);
        }
    });
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon) { return DrawIconEx(hDC, x, y, hIcon, 32, 32, 0, NULL, DI_NORMAL); }

HICON afx::CreateIconFromImage(const void* qimage) {
    // The pointer has to be to a QImage, as its type is lost on the way in. The caller keeps its
    // image, and the icon gets its own.
    const QImage* img = static_cast<const QImage*>(qimage);
    if (!img || img->isNull()) return NULL;
    auto r = std::make_shared<IconRec>();
    r->images = {img->convertToFormat(QImage::Format_ARGB32)};
    return AddIcon(r);
}

// ---------------------------------------------------------------------------
// Image lists.

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    // Cut relies on a positive cx to move along the strip. The initial count and growth step have
    // no effect, as the vector grows by itself.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto l = std::make_shared<ListRec>();
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    // The record is complete before it enters the map, where other threads can find it.
    std::lock_guard<std::mutex> g(g_lock);
    uintptr_t h = g_nextList += 4;
    g_lists[h] = l;
    return reinterpret_cast<HIMAGELIST>(h);
}

BOOL ImageList_Destroy(HIMAGELIST himl) {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lists.erase(reinterpret_cast<uintptr_t>(himl)) ? TRUE : FALSE;
}

int ImageList_GetImageCount(HIMAGELIST himl) {
    auto l = List(himl);
    if (!l) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    return static_cast<int>(l->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
    auto l = List(himl);
    if (!l || !cx || !cy) return FALSE;
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

namespace {
int AddImages(HIMAGELIST himl, HBITMAP image, HBITMAP mask, COLORREF key, int replace) {
    // Shared by adding and replacing: a negative replace appends, otherwise it is the index to
    // overwrite. The result is the index of the first image written, or -1.
    auto l = List(himl);
    QImage img = BitmapImage(image);
    if (!l || img.isNull()) return -1;
    QImage m = BitmapImage(mask);
    bool masked = l->flags & ILC_MASK;
    // In a list created without ILC_MASK neither mask nor key has an effect and the images become
    // opaque. Where a mask is given it wins, and the key is dropped.
    QImage prepared = masked ? Masked(img, mask ? &m : nullptr, mask ? CLR_NONE : key) : Masked(img, nullptr, CLR_NONE);
    // Masking and cutting are done before the lock is taken, so other users of icons and lists do
    // not wait for them.
    std::vector<QImage> parts = Cut(*l, prepared);
    if (parts.empty()) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    if (replace >= 0) {
        if (replace >= static_cast<int>(l->images.size())) return -1;
        // Only the first image of a wider strip is used when replacing.
        l->images[static_cast<size_t>(replace)] = parts[0];
        return replace;
    }
    // With three images in the list, a strip that cuts into four fills indexes 3 to 6 and 3 is
    // returned.
    int first = static_cast<int>(l->images.size());
    l->images.insert(l->images.end(), parts.begin(), parts.end());
    return first;
}
}  // namespace

int ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask) {
    return AddImages(himl, hbmImage, hbmMask, CLR_NONE, -1);
}

int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask) {
    return AddImages(himl, hbmImage, NULL, crMask, -1);
}

BOOL ImageList_Replace(HIMAGELIST himl, int i, HBITMAP hbmImage, HBITMAP hbmMask) {
    // Index 0 is a success too, so the result is compared with -1's side of zero and not just
    // tested for being nonzero.
    return AddImages(himl, hbmImage, hbmMask, CLR_NONE, i) >= 0;
}

int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon) {
    auto l = List(himl);
    if (!l) return -1;
    // Scaled to the list's size, and with the icon's own transparency, which is kept whether or
    // not the list has ILC_MASK.
    QImage img = IconImage(hicon, l->cx, l->cy);
    if (img.isNull()) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    // A negative index appends, which is how an icon is added to a list.
    if (i < 0) {
        l->images.push_back(img);
        return static_cast<int>(l->images.size()) - 1;
    }
    if (i >= static_cast<int>(l->images.size())) return -1;
    l->images[static_cast<size_t>(i)] = img;
    return i;
}

BOOL ImageList_Remove(HIMAGELIST himl, int i) {
    auto l = List(himl);
    if (!l) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    // An index of -1 empties the list but leaves the handle valid.
    if (i == -1) {
        l->images.clear();
        return TRUE;
    }
    if (i < 0 || i >= static_cast<int>(l->images.size())) return FALSE;
    // The images behind it move down by one, so indexes above i that callers have stored now name
    // a different image.
    l->images.erase(l->images.begin() + i);
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk) {
    auto l = List(himl);
    if (!l) return CLR_NONE;
    COLORREF old = l->bk;
    l->bk = clrBk;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST himl) {
    auto l = List(himl);
    // CLR_NONE stands both for no background and for an unknown handle.
    return l ? l->bk : CLR_NONE;
}

BOOL ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle) {
    auto l = List(himl);
    if (!l) return FALSE;
    QImage img;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (i < 0 || i >= static_cast<int>(l->images.size())) return FALSE;
        // The copy lets the painting below run without the lock, and a later change to the list
        // does not reach it.
        img = l->images[static_cast<size_t>(i)];
    }
    QRect r(x, y, l->cx, l->cy);
    return PaintOnDc(hdcDst, r, [&](QPainter& p) {
        // Drawn pixel by pixel as black for image and white for empty, and finished here:
        // background and selection tint do not apply to the mask.
        if (fStyle & ILD_MASK) {
            for (int j = 0; j < img.height(); ++j)
                for (int k = 0; k < img.width(); ++k)
                    p.fillRect(x + k, y + j, 1, 1, qAlpha(img.pixel(k, j)) ? Qt::black : Qt::white);
            return;
        }
        // A list with a background colour fills it behind the image unless
        // asked to draw transparently.
        if (l->bk != CLR_NONE && !(fStyle & ILD_TRANSPARENT)) p.fillRect(r, QtColor(l->bk));
        p.drawImage(QPoint(x, y), img);
        if (fStyle & ILD_SELECTED) {
            // Selected or focused: half the highlight colour over the image.
            QImage tint = img;
            QPainter t(&tint);
            // SourceAtop keeps the image's own alpha, so the tint falls on the icon's shape and
            // not on the transparent area around it.
            t.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            QColor hl = QtColor(GetSysColor(13));  // COLOR_HIGHLIGHT
            // 128 of 255, about half.
            hl.setAlpha(128);
            t.fillRect(tint.rect(), hl);
            t.end();
            p.drawImage(QPoint(x, y), tint);
        }
    });
}

HICON ImageList_GetIcon(HIMAGELIST himl, int i, UINT) {
    auto l = List(himl);
    if (!l) return NULL;
    QImage img;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (i < 0 || i >= static_cast<int>(l->images.size())) return NULL;
        img = l->images[static_cast<size_t>(i)];
    }
    // The new icon has its own record and stays valid after the list is destroyed.
    return afx::CreateIconFromImage(&img);
}

// ---------------------------------------------------------------------------
// CImageList.

IMPLEMENT_DYNAMIC(CImageList, CObject)

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
    // A failed create gives NULL, which Attach turns down, so the failure comes back as FALSE and
    // m_hImageList is not overwritten.
    return Attach(ImageList_Create(cx, cy, nFlags, nInitial, nGrow));
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
    LPCSTR name = MAKEINTRESOURCE(nBitmapID);
    HBITMAP bmp = static_cast<HBITMAP>(LoadImage(AfxFindResourceHandle(name, MAKEINTRESOURCE(2)), name, IMAGE_BITMAP, 0, 0, 0));
    if (!bmp) return FALSE;
    QImage img = BitmapImage(bmp);
    // The bitmap's height is the image height and its width decides the count: 64 x 16 with cx 16
    // gives four images. ILC_MASK has to be set when there is a key, or AddImages would ignore it.
    BOOL ok = Create(cx, img.height(), crMask == CLR_NONE ? ILC_COLOR32 : (ILC_COLOR32 | ILC_MASK), 0, nGrow);
    // The list holds its own copies of the pixels, so the bitmap can be deleted whether or not
    // this worked.
    if (ok) ok = ImageList_AddMasked(m_hImageList, bmp, crMask) >= 0;
    ::DeleteObject(bmp);
    if (!ok) DeleteImageList();
    return ok;
}

BOOL CImageList::Attach(HIMAGELIST h) {
    if (!h) return FALSE;
    m_hImageList = h;
    return TRUE;
}

HIMAGELIST CImageList::Detach() {
    HIMAGELIST h = m_hImageList;
    m_hImageList = NULL;
    return h;
}

BOOL CImageList::DeleteImageList() {
    if (!m_hImageList) return FALSE;
    // Detach clears the member first, so the object does not go on naming a destroyed list.
    return ImageList_Destroy(Detach());
}

int CImageList::Add(CBitmap* pbmImage, CBitmap* pbmMask) {
    return ImageList_Add(m_hImageList, pbmImage ? (HBITMAP)pbmImage->m_hObject : NULL,
                         pbmMask ? (HBITMAP)pbmMask->m_hObject : NULL);
}

int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    return ImageList_AddMasked(m_hImageList, pbmImage ? (HBITMAP)pbmImage->m_hObject : NULL, crMask);
}

BOOL CImageList::Replace(int nImage, CBitmap* pbmImage, CBitmap* pbmMask) {
    return ImageList_Replace(m_hImageList, nImage, pbmImage ? (HBITMAP)pbmImage->m_hObject : NULL,
                             pbmMask ? (HBITMAP)pbmMask->m_hObject : NULL);
}

BOOL CImageList::Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle) {
    return ImageList_Draw(m_hImageList, nImage, pDC ? pDC->m_hDC : NULL, pt.x, pt.y, nStyle);
}

CImageList* PASCAL CImageList::FromHandle(HIMAGELIST h) {
    if (!h) return nullptr;
    // Wrappers that never own the list they name, one per handle.
    struct Temp : CImageList {
        // Clearing the handle here leaves the base class nothing to destroy.
        ~Temp() override { Detach(); }
    };
    static std::mutex lock;
    // Wrappers stay in the map, so asking again for a handle returns the same pointer. List
    // handles only count upwards and are not reused, so an old wrapper does not come to name a new
    // list.
    static std::map<HIMAGELIST, std::unique_ptr<Temp>> temps;
    std::lock_guard<std::mutex> g(lock);
    auto& t = temps[h];
    if (!t) {
        t = std::make_unique<Temp>();
        t->m_hImageList = h;
    }
    return t.get();
}

// ---------------------------------------------------------------------------
// Reflected notifications of the common controls' wrappers.

namespace {
// Gives a message map's generic handler pointer its real signature back. The assertion checks only
// the size, so the caller must pick F by the entry's nSig; a wrong choice would call the handler
// with the wrong arguments.
template <class F>
F AsHandler(AFX_PMSG p) {
    static_assert(sizeof(F) == sizeof(AFX_PMSG));
    union {
        AFX_PMSG generic;
        F typed;
    } u;
    u.generic = p;
    return u.typed;
}
}  // namespace

BOOL AFXAPI AfxReflectChildNotify(CWnd* ctl, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (!ctl) return FALSE;
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        // ON_WM_CTLCOLOR_REFLECT: the brush the control chose; NULL leaves
        // the colours to its parent.
        for (const AFX_MSGMAP* map = AfxMessageMapAccess::Get(ctl); map;
             map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
            // The search starts with the map of the control's own class and goes on through its
            // bases, so a derived class's handler is found first.
            const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(map->lpEntries, WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
            // An entry with another signature is passed over here and the search goes on in the
            // base class, whereas the notification loop below gives up on an unknown one.
            if (!e || e->nSig != AfxSigReflect_hDw) continue;
            CCmdTarget* t = ctl;
            // The messages are consecutive, so the difference is the CTLCOLOR_ type:
            // WM_CTLCOLOREDIT, one above the message box's, gives 1, CTLCOLOR_EDIT.
            HBRUSH brush = (t->*AsHandler<HBRUSH (CCmdTarget::*)(CDC*, UINT)>(e->pfn))(
                CDC::FromHandle(reinterpret_cast<HDC>(wParam)), message - WM_CTLCOLORMSGBOX);
            if (!brush) return FALSE;
            if (pResult) *pResult = reinterpret_cast<LRESULT>(brush);
            return TRUE;
        }
        return FALSE;
    }
    if (message != WM_NOTIFY && message != WM_COMMAND) return FALSE;
    UINT code;
    if (message == WM_NOTIFY) {
        auto* n = reinterpret_cast<NMHDR*>(lParam);
        if (!n) return FALSE;
        // Notification codes are small negative numbers held unsigned; only the low 16 bits are
        // looked up, so NM_CLICK, 0xFFFFFFFE, is searched as 0xFFFE.
        code = static_cast<UINT>(static_cast<WORD>(n->code));
    } else {
        code = HIWORD(wParam);
    }
    for (const AFX_MSGMAP* map = AfxMessageMapAccess::Get(ctl); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        const AFX_MSGMAP_ENTRY* e = AfxFindMessageEntry(map->lpEntries, WM_REFLECT_BASE + message, code, 0);
        if (!e) continue;
        // Handlers write through the result pointer, so they need a place to write even when the
        // caller wants no result.
        LRESULT ignored = 0;
        LRESULT* r = pResult ? pResult : &ignored;
        CCmdTarget* t = ctl;
        // The v kinds count as handled once called. The b kinds decide by their return value, and
        // a FALSE goes straight back to the caller without trying a base class's handler.
        switch (e->nSig) {
        case AfxSigReflect_vNMHDRpl:
            (t->*AsHandler<void (CCmdTarget::*)(NMHDR*, LRESULT*)>(e->pfn))(reinterpret_cast<NMHDR*>(lParam), r);
            return TRUE;
        case AfxSigReflect_bNMHDRpl:
            return (t->*AsHandler<BOOL (CCmdTarget::*)(NMHDR*, LRESULT*)>(e->pfn))(reinterpret_cast<NMHDR*>(lParam), r);
        case AfxSigReflect_v:
            (t->*AsHandler<void (CCmdTarget::*)()>(e->pfn))();
            return TRUE;
        case AfxSigReflect_b: return (t->*AsHandler<BOOL (CCmdTarget::*)()>(e->pfn))();
        default: return FALSE;
        }
    }
    return FALSE;
}
