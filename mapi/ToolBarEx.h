// CToolBarEx: a tool bar in the flat style. Buttons lie flat on the face
// until the pointer rests on one (hot tracking); checked buttons are sunk,
// disabled ones embossed in the shadow colour, separators etched lines. The
// bar paints itself and gives its owner the custom-draw notices on the way.
// Every program that shows one compiles its own copy of this source.
#pragma once

#include <afxcmn.h>
#include <afxext.h>

// Custom-draw notices (common-control values).
#ifndef CDDS_PREPAINT
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDRF_DODEFAULT 0x00000000
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
typedef struct tagNMCUSTOMDRAWINFO {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
} NMCUSTOMDRAW, *LPNMCUSTOMDRAW;
#endif
#ifndef WM_SYSCOLORCHANGE
#define WM_SYSCOLORCHANGE 0x0015
#endif

class CToolBarEx;

// One paint pass's custom-draw record: the notice and the owner's answers.
class CToolBarCustomDraw {
public:
    CToolBarCustomDraw(CToolBarEx* pBar, CDC* pDC);
    // Sends the notice of a stage to the owner; 0 without an owner.
    LRESULT Notify(DWORD dwStage, const RECT* pItem = NULL, UINT nItemID = 0, UINT nItemState = 0);

    NMCUSTOMDRAW m_nmcd{};
    LRESULT m_lPrePaint = 0;   // answer to the pre-paint notice
    LRESULT m_lItemPaint = 0;  // answer to the last item pre-paint notice
    CToolBarEx* m_pBar;
    CWnd* m_pOwner;
};

class CToolBarEx : public CToolBar {
    DECLARE_DYNAMIC(CToolBarEx)
public:
    CToolBarEx();
    ~CToolBarEx() override;

    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) override;
    // The bitmap strip of the bar; kept so that a paint without an image
    // list of the bar's own builds one from it.
    BOOL LoadBitmap(UINT nIDResource);

    BOOL m_bFlat = TRUE;
    int m_nImageOffsetX = 0;
    int m_nImageOffsetY = 0;
    COLORREF m_clrFace;
    COLORREF m_clrHighlight;
    COLORREF m_clrShadow;
    int m_nHotButton = -1;
    UINT_PTR m_nTimer = 0;
    CUIntArray m_arrStyles;
    HWND m_hWndOwner = NULL;
    BOOL m_bTempImageList = FALSE;

    enum { HOT_TIMER = 1, HOT_TIMER_MS = 250, MAX_SEPARATOR_WIDTH = 8 };

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnPaint();
    afx_msg LRESULT OnSysColorChange(WPARAM, LPARAM);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg LRESULT OnMouseLeave(WPARAM, LPARAM);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg LRESULT OnSetButtonSize(WPARAM, LPARAM);
    afx_msg LRESULT OnSetBitmapSize(WPARAM, LPARAM);
    afx_msg LRESULT OnSetImageList(WPARAM, LPARAM);

    void ReadColors();
    void ComputeImageOffsets();
    // The bar's image list, or one built for this paint from its bitmap
    // (m_bTempImageList then set); NULL when there is neither.
    HIMAGELIST GetImageList();
    void ReleaseImageList(HIMAGELIST hList);
    void DrawSeparator(CDC* pDC, const CRect& rc);
    void DrawDisabled(CDC* pDC, const CRect& rc);
    void Draw3dRect(CDC* pDC, int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight);
    void InvalidateButton(int nIndex);

    CSize m_sizeButton{23, 22};
    CSize m_sizeImage{16, 15};
    UINT m_nBitmapID = 0;
    // The pointer rests on the bar: set by its moves, cleared when it
    // leaves (WM_MOUSELEAVE), beside the pointer position itself.
    BOOL m_bPointerInside = FALSE;
    friend class CToolBarCustomDraw;
};
