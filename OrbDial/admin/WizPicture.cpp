// The wizard's side picture.
#include "WizPicture.h"

#include <PalettePicture.h>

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

}  // namespace

CWizPicture::CWizPicture() {
    // A failed load leaves the flag unset, so the next picture constructed tries again.
    if (!g_fLoaded) LoadPicture();
}

BOOL CWizPicture::IsLoaded() { return g_fLoaded; }
HBITMAP CWizPicture::SharedBitmap() { return g_fLoaded ? static_cast<HBITMAP>(g_bitmap.m_hObject) : NULL; }
CSize CWizPicture::PictureSize() { return g_size; }

void CWizPicture::LoadPicture() {
    if (!LoadPalettePicture(AfxGetResourceHandle(), IDB_WIZ_PICTURE, &g_palette, &g_bitmap, &g_size)) {
        DebugTrace("CWizPicture::LoadPicture()\tbitmap %d is missing or no 256-colour picture", IDB_WIZ_PICTURE);
        return;
    }
    g_fLoaded = TRUE;
}

void CWizPicture::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    if (!g_fLoaded) return;  // blank, as an empty static
    CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
    // Selected and realized before the copy, so a 256-colour display maps the picture's colours
    // properly.
    CPalette* pOldPal = pDC->SelectPalette(&g_palette, FALSE);
    pDC->RealizePalette();
    CDC dcMem;
    dcMem.CreateCompatibleDC(pDC);
    CBitmap* pOldBitmap = dcMem.SelectObject(&g_bitmap);
    // Drawn from the top left corner at the picture's own size, without stretching to the control.
    pDC->BitBlt(lpDrawItemStruct->rcItem.left, lpDrawItemStruct->rcItem.top, g_size.cx, g_size.cy, &dcMem, 0, 0,
                SRCCOPY);
    // The shared bitmap can be selected into only one device context at a time, so it is released
    // before dcMem goes; the caller's context likewise gets its old palette back.
    dcMem.SelectObject(pOldBitmap);
    pDC->SelectPalette(pOldPal, FALSE);
}
