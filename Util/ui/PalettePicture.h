// A 256-colour picture from a module's bitmap resource: its palette, and a
// bitmap made through that palette.
#pragma once

#include <afxwin.h>

// FALSE when the resource is missing or is no 8-bit picture with its whole
// colour table and its pixel rows inside the resource (at most 16384 pixels
// each way); the palette and bitmap are then left as they were.
BOOL LoadPalettePicture(HINSTANCE hInst, UINT nIDBitmap, CPalette* pPalette, CBitmap* pBitmap, CSize* pSize);
