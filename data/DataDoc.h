// The data program's document and view: an empty document and the view that
// hosts the terminal window, owns the screen driver, draws a sunken border
// round the terminal, relays the terminal's scroll requests and typed keys,
// and opens the connection when it is first shown.
#pragma once

#include "Controller.h"

#include <afxext.h>

#ifndef SIZE_RESTORED
#define SIZE_RESTORED 0
#endif

class CTermView;
class CTermScreenDriver;

// Messages the frame sends the view.
enum {
    WM_VIEW_CLEAR = 0x590,      // the driver's Clear
    WM_VIEW_SETCURSOR = 0x591,  // the driver's SetCursor(wParam row, lParam column)
};

class CModaraDoc : public CDocument {
    DECLARE_DYNCREATE(CModaraDoc)
public:
    BOOL OnNewDocument() override;
};

class CModaraView;
// Tells the frame which view is its terminal view (the frame's m_pView).
typedef void (*ModaraViewHook)(CModaraView* pView);
ModaraViewHook SetModaraViewHook(ModaraViewHook hook);

class CModaraView : public CScrollView {
    DECLARE_DYNCREATE(CModaraView)
public:
    CModaraView();
    ~CModaraView() override;

    void OnInitialUpdate() override;
    void OnDraw(CDC* pDC) override;

    // The program's first opening of the connection: TAPI mode on the last
    // data line when TAPI starts and lists one; else the COM port, its
    // modem and the reader.
    void FirstOpen();

    CTermScreenDriver* m_pDriver = nullptr;
    CTermView* m_pTermWnd = nullptr;
    CRect m_rcClient;

    // The bars the terminal asked for last (WM_TERM_SCROLLBARS): 0 both,
    // 1 horizontal only, 2 vertical only, 3 none.
    int m_nScrollBars = 3;

    // The controller this view works on (the program's one by default).
    static CConnectionController* s_pController;

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg void OnDestroy();
    afx_msg LRESULT OnScrollBars(WPARAM, LPARAM);
    afx_msg LRESULT OnScrollSizes(WPARAM, LPARAM);
    afx_msg LRESULT OnSendKey(WPARAM, LPARAM);
    afx_msg LRESULT OnClearScreen(WPARAM, LPARAM);
    afx_msg LRESULT OnSetCursor(WPARAM, LPARAM);

    CConnectionController& Ctl() const { return *s_pController; }
};
