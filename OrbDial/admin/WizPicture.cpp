// The wizard's side picture.
#include "WizPicture.h"

#include "AdminIds.h"

#include <DebugTrace.h>
#include <ntx_res.h>

#include <cstring>
#include <vector>

namespace {
// Shared by every picture of the process; they live until the program ends.
CBitmap g_bitmap;
CPalette g_palette;
BOOL g_fLoaded = FALSE;
CSize g_size(0, 0);

// An 8-bit header with its whole colour table and the pixel rows inside the
// resource block.
bool CheckPicture(const BYTE* p, DWORD size, BITMAPINFOHEADER* hdr) {
    if (!p || size < sizeof(BITMAPINFOHEADER)) return false;
    std::memcpy(hdr, p, sizeof *hdr);
    if (hdr->biSize < sizeof(BITMAPINFOHEADER) || hdr->biSize > size) return false;
    if (hdr->biBitCount != 8) return false;
    if (hdr->biClrUsed != 0 && hdr->biClrUsed != 256) return false;
    if (hdr->biWidth <= 0 || hdr->biWidth > 4096 || hdr->biHeight == 0 || hdr->biHeight > 4096 ||
        hdr->biHeight < -4096)
        return false;
    size_t rows = static_cast<size_t>(hdr->biHeight < 0 ? -hdr->biHeight : hdr->biHeight);
    size_t stride = ((static_cast<size_t>(hdr->biWidth) * 8 + 31) / 32) * 4;
    return static_cast<size_t>(hdr->biSize) + 256 * sizeof(RGBQUAD) + stride * rows <= size;
}
}  // namespace

CWizPicture::CWizPicture() {
    if (!g_fLoaded) LoadPicture();
}

BOOL CWizPicture::IsLoaded() { return g_fLoaded; }
HBITMAP CWizPicture::SharedBitmap() { return g_fLoaded ? static_cast<HBITMAP>(g_bitmap.m_hObject) : NULL; }
CSize CWizPicture::PictureSize() { return g_size; }

void CWizPicture::LoadPicture() {
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResource(hInst, MAKEINTRESOURCE(IDB_WIZ_PICTURE), RT_BITMAP);
    if (!hRes) return;
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    const BYTE* pDib = static_cast<const BYTE*>(::LockResource(hData));
    BITMAPINFOHEADER hdr;
    if (!CheckPicture(pDib, ::SizeofResource(hInst, hRes), &hdr)) {
        DebugTrace("CWizPicture::LoadPicture()\tbitmap %d is no 256-colour picture", IDB_WIZ_PICTURE);
        return;
    }

    std::vector<BYTE> buf(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE* pPal = reinterpret_cast<LOGPALETTE*>(buf.data());
    pPal->palVersion = 0x300;
    pPal->palNumEntries = 256;
    const RGBQUAD* pColors = reinterpret_cast<const RGBQUAD*>(pDib + hdr.biSize);
    for (int i = 0; i < 256; ++i) {
        pPal->palPalEntry[i].peRed = pColors[i].rgbRed;
        pPal->palPalEntry[i].peGreen = pColors[i].rgbGreen;
        pPal->palPalEntry[i].peBlue = pColors[i].rgbBlue;
        pPal->palPalEntry[i].peFlags = 0;
    }
    g_palette.DeleteObject();
    if (!g_palette.CreatePalette(pPal)) return;

    HDC hdc = ::GetDC(NULL);
    HPALETTE hOldPal = ::SelectPalette(hdc, static_cast<HPALETTE>(g_palette.m_hObject), FALSE);
    ::RealizePalette(hdc);
    HBITMAP hBitmap = ::CreateDIBitmap(hdc, reinterpret_cast<const BITMAPINFOHEADER*>(pDib), CBM_INIT,
                                       pDib + hdr.biSize + 256 * sizeof(RGBQUAD),
                                       reinterpret_cast<const BITMAPINFO*>(pDib), DIB_RGB_COLORS);
    ::SelectPalette(hdc, hOldPal, FALSE);
    ::ReleaseDC(NULL, hdc);
    if (!hBitmap) return;
    g_bitmap.DeleteObject();
    g_bitmap.Attach(hBitmap);
    g_size = CSize(hdr.biWidth, hdr.biHeight < 0 ? -hdr.biHeight : hdr.biHeight);
    g_fLoaded = TRUE;
}

void CWizPicture::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    if (!g_fLoaded) return;  // blank, as an empty static
    CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
    CPalette* pOldPal = pDC->SelectPalette(&g_palette, FALSE);
    pDC->RealizePalette();
    CDC dcMem;
    dcMem.CreateCompatibleDC(pDC);
    CBitmap* pOldBitmap = dcMem.SelectObject(&g_bitmap);
    pDC->BitBlt(lpDrawItemStruct->rcItem.left, lpDrawItemStruct->rcItem.top, g_size.cx, g_size.cy, &dcMem, 0, 0,
                SRCCOPY);
    dcMem.SelectObject(pOldBitmap);
    pDC->SelectPalette(pOldPal, FALSE);
}
