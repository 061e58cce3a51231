// The data program's main tool bar.
#include "MainToolBar.h"

BEGIN_MESSAGE_MAP(CMainToolBar, CToolBarEx)
END_MESSAGE_MAP()

// Phone Book; Dial, Answer Now, Hang Up; Send File, Receive File; Screen
// Buffer View; Host Mode, Chat Mode, View File, Quick button settings.
const UINT CMainToolBar::kButtons[15] = {32782, ID_SEPARATOR, 32783, 32859, 32790, ID_SEPARATOR, 32784, 32785,
                                         ID_SEPARATOR, 32791, ID_SEPARATOR, 32786, 32789, 32787, 32788};

BOOL CMainToolBar::Create(CWnd* pParentWnd) {
    const DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC;
    if (!CToolBar::Create(pParentWnd, style, AFX_IDW_TOOLBAR)) return FALSE;
    if (!LoadBitmap(IDB_MAINTOOLBAR)) return FALSE;
    return SetButtons(kButtons, 15);
}
