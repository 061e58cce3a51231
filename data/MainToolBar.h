// The data program's main tool bar: a flat tool bar with the program's
// fifteen buttons and its bitmap 202.
#pragma once

#include "ToolBarEx.h"

class CMainToolBar : public CToolBarEx {
public:
    enum { IDB_MAINTOOLBAR = 202 };
    // The bar on pParentWnd with the button ids of kButtons; TRUE only when
    // the bar, its bitmap and its buttons were all made.
    BOOL Create(CWnd* pParentWnd);

    static const UINT kButtons[15];

protected:
    DECLARE_MESSAGE_MAP()
};
