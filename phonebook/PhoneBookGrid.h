// The phone book's grid of entries with its sorting header buttons, and the
// small tool bar with the container combo box.
#pragma once

#include <afxext.h>
#include <afxwin.h>

#include "PhoneBookData.h"
#include "gridwnd.h"

#include <vector>

// Notifications to the dialog.
#define WM_PHBK_SORT (WM_USER + 5)
#define WM_PHBK_CONTAINER (WM_USER + 6)
#define WM_PHBK_CHOOSE (WM_USER + 7)
#define WM_PHBK_SHORTCUT (WM_USER + 8)
#define WM_PHBK_DROPPED (WM_USER + 9)

enum {
    IDC_PHBK_GRID = 1009,
    IDC_PHBK_SEARCH = 1011,
    IDC_PHBK_CONTAINERS = 1111,
    IDC_PHBK_TOOLBAR = 141,
    IDD_PHONEBOOK = 131,
    IDB_PHBK_DISTLIST = 138,
    IDB_PHBK_SORTUP = 139,
    IDB_PHBK_SORTDOWN = 140,
    IDB_PHBK_TOOLS = 141,
    ID_PHBK_NEW = 40003,
    ID_PHBK_PROPERTY = 40004,
    ID_PHBK_DELETE = 40005,
    ID_PHBK_DELETE2 = 40006,
    IDS_PHBK_ASKDELETE = 40007,
    PHBK_CTRL_HEADER = 52520,
    PHBK_CTRL_KIND = 40001,
    PHBK_MIN_GRID_ROWS = 13,
};

class CHeaderButton : public CGridControl {
public:
    explicit CHeaderButton(CGridWnd* pGrid);
    void Draw(CDC* pDC, CRect rect, ROWCOL nRow, ROWCOL nCol, const CGridStyle& style) override;
    CRect GetTextRect(CDC* pDC, const CRect& rect, ROWCOL nRow, ROWCOL nCol, const CGridStyle& style) override;
    BOOL LButtonDown(UINT nFlags, CPoint pt, UINT nHitState) override;
    BOOL LButtonUp(UINT nFlags, CPoint pt, UINT nHitState) override;
    BOOL MouseMove(UINT nFlags, CPoint pt, UINT nHitState) override;
    BOOL KeyPressed(UINT nMessage, UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnClickedButton(void* pChild) override;

    // The click of a column's button: its new sort state, the notification
    // to the grid's parent, the previous column's arrow dropped.
    void Press(ROWCOL nCol);
    int SortState(ROWCOL nCol) const { return nCol < 5 ? m_nSortState[nCol] : PHBK_SORT_NONE; }
    ROWCOL LastSorted() const { return m_nLastSorted; }

private:
    ROWCOL m_nPressedCol = 0;
    BOOL m_bPressed = FALSE;
    BOOL m_bTracking = FALSE;
    int m_nSortState[5] = {PHBK_SORT_NONE, PHBK_SORT_ASCENDING, PHBK_SORT_NONE, PHBK_SORT_NONE, PHBK_SORT_NONE};
    ROWCOL m_nLastSorted = 1;
    CSize m_sizeArrow{14, 14};
};

class CPhoneBookGrid : public CGridWnd {
public:
    // Lays the grid out once, after the dialog control was subclassed.
    void SetUp();
    // Writes rows first..count-1 of the cache into the grid.
    void FillRows(int nFirst, int nCount, const std::vector<PhoneBookRow>* pRows);
    // The header texts of the columns ("Name" for column 1 and 2).
    void SetHeaderText(ROWCOL nCol);
    void LayOutColumns();

    CHeaderButton* Header() const { return m_pHeader; }
    int GridRows() const { return m_nGridRows; }
    int FilledRows() const { return m_nFilled; }
    HWND DesktopItems() const { return m_hDesktopItems; }
    // Where a drop is tested (the window under the pointer); tests replace it.
    HWND (*m_pfnWindowUnderPointer)() = &PointerWindow;

    BOOL ProcessKeys(CWnd* pSender, UINT nMessage, UINT nChar, UINT nRepCnt, UINT nFlags) override;
    BOOL OnLButtonDblClkRowCol(ROWCOL nRow, ROWCOL nCol, UINT nFlags, CPoint pt) override;
    BOOL OnLButtonClickedRowCol(ROWCOL nRow, ROWCOL nCol, UINT nFlags, CPoint pt) override;
    BOOL OnLButtonHitRowCol(ROWCOL nHitRow, ROWCOL nHitCol, ROWCOL nDragRow, ROWCOL nDragCol, CPoint pt, UINT nFlags,
                            WORD nHitState) override;

private:
    static HWND PointerWindow();
    void PostToDialog(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    void BlankRow(ROWCOL nRow);

    int m_nGridRows = PHBK_MIN_GRID_ROWS;
    int m_nFilled = 0;
    HWND m_hDesktopItems = NULL;
    CHeaderButton* m_pHeader = nullptr;
};

class CPhoneBookToolBar : public CToolBarCtrl {
public:
    // The tool bar as control nID of the dialog, its buttons and combo box.
    BOOL Create(CWnd* pDialog, UINT nID);
    CComboBox& Containers() { return m_combo; }
    // The tip of a button (the tool bar asks its owner, which passes the
    // note on here): TRUE when it was one of ours.
    BOOL TipText(NMHDR* pHdr);

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

private:
    TBBUTTON m_buttons[3] = {};
    CComboBox m_combo;
    CWnd* m_pOwnerDlg = nullptr;
};
