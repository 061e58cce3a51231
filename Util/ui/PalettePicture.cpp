// A 256-colour picture from a module's bitmap resource.
#include "PalettePicture.h"

#include <ntx_res.h>

#include <cstring>
#include <vector>

namespace {
// An 8-bit header with a full colour table, and pixel bits that fit the
// block.
bool CheckPicture(const BYTE* p, DWORD size, BITMAPINFOHEADER* hdr) {
    if (!p || size < sizeof(BITMAPINFOHEADER)) return false;
    std::memcpy(hdr, p, sizeof *hdr);
    // biSize is also the offset of the colour table, so longer header variants are accepted as
    // long as they lie inside the block.
    if (hdr->biSize < sizeof(BITMAPINFOHEADER) || hdr->biSize > size) return false;
    if (hdr->biBitCount != 8) return false;
    // For 8-bit pictures a count of 0 stands for all 256 colours.
    if (hdr->biClrUsed != 0 && hdr->biClrUsed != 256) return false;
    // A negative height marks a picture stored from the top row down and is allowed. The limits
    // also keep the negation and the size sums below from overflowing.
    if (hdr->biWidth <= 0 || hdr->biHeight == 0 || hdr->biWidth > 16384 || hdr->biHeight > 16384 ||
        hdr->biHeight < -16384)
        return false;
    size_t rows = static_cast<size_t>(hdr->biHeight < 0 ? -hdr->biHeight : hdr->biHeight);
    // Rows are padded to four bytes: a width of 101 gives a stride of 104.
    size_t stride = ((static_cast<size_t>(hdr->biWidth) * 8 + 31) / 32) * 4;
    return static_cast<size_t>(hdr->biSize) + 256 * sizeof(RGBQUAD) + stride * rows <= size;
}
}  // namespace

BOOL LoadPalettePicture(HINSTANCE hInst, UINT nID, CPalette* pPalette, CBitmap* pBitmap, CSize* pSize) {
    if (!pPalette || !pBitmap) return FALSE;
    HRSRC hRes = ::FindResource(hInst, MAKEINTRESOURCE(nID), RT_BITMAP);
    if (!hRes) return FALSE;
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    const BYTE* pDib = static_cast<const BYTE*>(::LockResource(hData));
    BITMAPINFOHEADER hdr;
    if (!CheckPicture(pDib, ::SizeofResource(hInst, hRes), &hdr)) return FALSE;

    // LOGPALETTE already contains one entry, so 255 more make 256.
    std::vector<BYTE> buf(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE* pPal = reinterpret_cast<LOGPALETTE*>(buf.data());
    pPal->palVersion = 0x300;
    pPal->palNumEntries = 256;
    const RGBQUAD* pColors = reinterpret_cast<const RGBQUAD*>(pDib + hdr.biSize);
    // Copied field by field because RGBQUAD starts with blue and PALETTEENTRY with red.
    for (int i = 0; i < 256; ++i) {
        pPal->palPalEntry[i].peRed = pColors[i].rgbRed;
        pPal->palPalEntry[i].peGreen = pColors[i].rgbGreen;
        pPal->palPalEntry[i].peBlue = pColors[i].rgbBlue;
        pPal->palPalEntry[i].peFlags = 0;
    }
    CPalette palette;
    if (!palette.CreatePalette(pPal)) return FALSE;

    HDC hdc = ::GetDC(NULL);
    // CreateDIBitmap converts the pixels for this device context, so the palette must be selected
    // and realized first.
    HPALETTE hOldPal = ::SelectPalette(hdc, static_cast<HPALETTE>(palette.m_hObject), FALSE);
    ::RealizePalette(hdc);
    HBITMAP hBitmap = ::CreateDIBitmap(hdc, reinterpret_cast<const BITMAPINFOHEADER*>(pDib), CBM_INIT,
                                       pDib + hdr.biSize + 256 * sizeof(RGBQUAD),
                                       reinterpret_cast<const BITMAPINFO*>(pDib), DIB_RGB_COLORS);
    ::SelectPalette(hdc, hOldPal, FALSE);
    ::ReleaseDC(NULL, hdc);
    if (!hBitmap) return FALSE;
    // The caller's objects are replaced only now that both new ones exist, so a failure leaves
    // them untouched. Detach keeps the local palette's destructor from deleting the handle.
    pPalette->DeleteObject();
    pPalette->Attach(palette.Detach());
    pBitmap->DeleteObject();
    pBitmap->Attach(hBitmap);
    if (pSize) *pSize = CSize(hdr.biWidth, hdr.biHeight < 0 ? -hdr.biHeight : hdr.biHeight);
    return TRUE;
}
