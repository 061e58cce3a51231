// A static text in the colours of a window's client area (window background,
// window text), so that read-only values look like entry fields. One brush
// of COLOR_WINDOW is shared by every instance of the process.
#pragma once

#include <afxwin.h>

class CWindowStatic : public CStatic {
public:
    CWindowStatic();
    ~CWindowStatic() override = default;

    // The shared brush (NULL before the first instance).
    static HBRUSH SharedBrush();

protected:
    afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()
};
