// The window-coloured static.
#include "WindowStatic.h"

namespace {
// Made by the first instance, destroyed when the program ends; it is not
// made again when the system colours change.
CBrush* g_pBrush = nullptr;
struct BrushOwner {
    ~BrushOwner() {
        delete g_pBrush;
        g_pBrush = nullptr;
    }
} g_brushOwner;
}  // namespace

BEGIN_MESSAGE_MAP(CWindowStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CWindowStatic::CWindowStatic() {
    if (!g_pBrush) g_pBrush = new CBrush(::GetSysColor(COLOR_WINDOW));
}

HBRUSH CWindowStatic::SharedBrush() { return g_pBrush ? static_cast<HBRUSH>(g_pBrush->m_hObject) : NULL; }

HBRUSH CWindowStatic::CtlColor(CDC* pDC, UINT) {
    pDC->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
    pDC->SetBkColor(::GetSysColor(COLOR_WINDOW));
    return static_cast<HBRUSH>(g_pBrush->m_hObject);
}
