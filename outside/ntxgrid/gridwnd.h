// ntxgrid: a grid window drawn with the window layer's CDC. Row 0 and column
// 0 are headers; cells hold a value and a style, are drawn and handled by
// the cell control their style names, may be covered by a neighbour, and
// can be selected whole rows at a time. The window class "GXWND" exists once
// GridLibInit ran, so a dialog control of that class can be subclassed into
// a grid.
#pragma once

#include <afxwin.h>

#include <map>
#include <memory>
#include <vector>

typedef unsigned long ROWCOL;

// The built-in cell controls.
#define GRID_IDS_CTRL_STATIC 52513      // read-only text
#define GRID_IDS_CTRL_PUSHBUTTON 52514  // a push button face with the value as its text
#define GRID_IDS_CTRL_BITMAP 52515      // the bitmap resource named by the value's number

// Selection modes: whole rows, or none.
#define GRID_SELROW 249
#define GRID_SELNONE 0

// Mouse hit states given to OnLButtonHitRowCol and controls.
#define GRID_HITSTART 4
#define GRID_HITMOVE 8
#define GRID_HITEND 16

// The grid's drag cursor and its normal one.
#define GRID_IDC_DRAGCURSOR 23203
#define GRID_IDC_NORMAL 0

// Colour properties of SetColor.
enum GridColor {
    GridColorBackground = 0,   // the area right of and below the cells
    GridColorCell = 1,         // the cells' background
    GridColorText = 2,         // the cells' text
    GridColorGridLines = 3,    // the lines between cells
    GridColorSelection = 4,    // selected rows
};

// GridLibInit's flags are kept for the caller; any value is accepted.
extern "C" void GridLibInit(unsigned flags);
extern "C" void GridLibTerminate();

struct CGridRange {
    ROWCOL top = 0, left = 0, bottom = 0, right = 0;
    CGridRange() = default;
    CGridRange(ROWCOL row, ROWCOL col) : top(row), left(col), bottom(row), right(col) {}
    CGridRange(ROWCOL r0, ROWCOL c0, ROWCOL r1, ROWCOL c1) : top(r0), left(c0), bottom(r1), right(c1) {}
    bool Contains(ROWCOL r, ROWCOL c) const { return r >= top && r <= bottom && c >= left && c <= right; }
};

// The attributes a cell may set; what a cell leaves unset comes from the
// standard style.
class CGridStyle {
public:
    CGridStyle& SetValue(LPCSTR value);
    CGridStyle& SetFaceName(LPCSTR face);
    CGridStyle& SetSize(int points);
    CGridStyle& SetWeight(int weight);
    CGridStyle& SetHorizontalAlignment(UINT dt);  // DT_LEFT, DT_CENTER, DT_RIGHT
    CGridStyle& SetControl(WORD id);
    CGridStyle& SetReadOnly(BOOL readOnly);
    CGridStyle& SetWrapText(BOOL wrap);

    BOOL GetIncludeValue() const { return m_has & kValue; }
    const CString& GetValue() const { return m_value; }
    const CString& GetFaceName() const { return m_face; }
    int GetSize() const { return m_size; }
    int GetWeight() const { return m_weight; }
    UINT GetHorizontalAlignment() const { return m_align; }
    WORD GetControl() const { return m_control; }
    BOOL GetReadOnly() const { return m_readOnly; }
    BOOL GetWrapText() const { return m_wrap; }

    // The attributes set in other replace these.
    void ChangeStyle(const CGridStyle& other);

private:
    enum : unsigned {
        kValue = 1, kFace = 2, kSize = 4, kWeight = 8, kAlign = 16, kControl = 32, kReadOnly = 64, kWrap = 128
    };
    unsigned m_has = 0;
    CString m_value, m_face;
    int m_size = 0, m_weight = 0;
    UINT m_align = DT_LEFT;
    WORD m_control = 0;
    BOOL m_readOnly = FALSE, m_wrap = FALSE;
};

class CGridWnd;

// A cell control draws cells and takes the input that reaches them.
class CGridControl {
public:
    explicit CGridControl(CGridWnd* pGrid) : m_pGrid(pGrid) {}
    virtual ~CGridControl() = default;
    CGridWnd* Grid() const { return m_pGrid; }

    virtual void Draw(CDC* pDC, CRect rect, ROWCOL nRow, ROWCOL nCol, const CGridStyle& style);
    // The area the text takes inside the cell.
    virtual CRect GetTextRect(CDC* pDC, const CRect& rect, ROWCOL nRow, ROWCOL nCol, const CGridStyle& style);
    virtual BOOL LButtonDown(UINT nFlags, CPoint pt, UINT nHitState) { return FALSE; }
    virtual BOOL LButtonUp(UINT nFlags, CPoint pt, UINT nHitState) { return FALSE; }
    virtual BOOL MouseMove(UINT nFlags, CPoint pt, UINT nHitState) { return FALSE; }
    virtual BOOL KeyPressed(UINT nMessage, UINT nChar, UINT nRepCnt, UINT nFlags) { return FALSE; }
    virtual void OnClickedButton(void* pChild) {}

protected:
    CGridWnd* m_pGrid;
};

class CGridWnd : public CWnd {
    DECLARE_DYNAMIC(CGridWnd)
public:
    CGridWnd();
    ~CGridWnd() override;

    // After Create or SubclassDlgItem: the built-in controls and the
    // standard style (the default GUI font, read-only text).
    void Initialize();

    void SetRowCount(ROWCOL nRows);
    void SetColCount(ROWCOL nCols);
    ROWCOL GetRowCount() const { return m_rows; }
    ROWCOL GetColCount() const { return m_cols; }
    void SetColWidth(ROWCOL nCol, int nWidth);
    int GetColWidth(ROWCOL nCol) const;
    int GetRowHeight() const { return m_rowHeight; }
    // One cell spread over the range; the others in it are not drawn.
    void SetCoveredCellsRowCol(ROWCOL r0, ROWCOL c0, ROWCOL r1, ROWCOL c1);

    void SetValueRange(const CGridRange& range, LPCSTR value);
    CString GetValueRowCol(ROWCOL nRow, ROWCOL nCol) const;
    void SetStyleRange(const CGridRange& range, const CGridStyle& style);
    // The cell's own style over the standard one.
    CGridStyle ComposeStyle(ROWCOL nRow, ROWCOL nCol) const;
    void ChangeStandardStyle(const CGridStyle& style);
    const CGridStyle& StandardStyle() const { return m_standard; }
    void SetColor(int nProperty, COLORREF color);
    COLORREF GetColor(int nProperty) const;

    // The grid owns the control from now on.
    void RegisterControl(WORD nID, CGridControl* pControl);
    CGridControl* GetRegisteredControl(WORD nID) const;

    BOOL SetCurrentCell(ROWCOL nRow, ROWCOL nCol);
    BOOL GetCurrentCell(ROWCOL* pRow, ROWCOL* pCol) const;
    void ScrollCellInView(ROWCOL nRow, ROWCOL nCol);
    ROWCOL GetTopRow() const { return m_topRow; }
    void SelectRange(const CGridRange& range, BOOL bSelect = TRUE);
    BOOL IsRowSelected(ROWCOL nRow) const;
    void SetSelectionMode(UINT nFlags) { m_selMode = nFlags; }
    UINT GetSelectionMode() const { return m_selMode; }

    // The cell at a client point; FALSE outside the cells.
    BOOL HitTest(CPoint pt, ROWCOL* pRow, ROWCOL* pCol) const;
    // The cell's rectangle in the client area (covered ranges whole); empty
    // when it is scrolled away.
    CRect CalcCellRect(ROWCOL nRow, ROWCOL nCol) const;

    virtual void SetGridCursor(UINT nID) { m_cursor = nID; }
    UINT GetGridCursor() const { return m_cursor; }

    // Hooks.
    // Every key that reaches the grid; TRUE when handled (no navigation).
    virtual BOOL ProcessKeys(CWnd* pSender, UINT nMessage, UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual BOOL OnLButtonDblClkRowCol(ROWCOL nRow, ROWCOL nCol, UINT nFlags, CPoint pt) { return FALSE; }
    // A click released on the cell it started on.
    virtual BOOL OnLButtonClickedRowCol(ROWCOL nRow, ROWCOL nCol, UINT nFlags, CPoint pt) { return FALSE; }
    virtual BOOL OnLButtonHitRowCol(ROWCOL nHitRow, ROWCOL nHitCol, ROWCOL nDragRow, ROWCOL nDragCol, CPoint pt,
                                    UINT nFlags, WORD nHitState) {
        return FALSE;
    }

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg UINT OnGetDlgCode();
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);

private:
    struct Cell {
        CGridStyle style;
    };
    const Cell* FindCell(ROWCOL r, ROWCOL c) const;
    // The covering range of (r, c), or the cell alone.
    CGridRange CoverOf(ROWCOL r, ROWCOL c) const;
    bool IsCovered(ROWCOL r, ROWCOL c) const;  // inside a range, not its first cell
    int ColLeft(ROWCOL c) const;
    int VisibleDataRows() const;
    void UpdateScrollBar();
    void DrawCell(CDC* dc, ROWCOL r, ROWCOL c);
    CGridControl* ControlOf(ROWCOL r, ROWCOL c) const;
    void MoveCurrent(long delta);

    ROWCOL m_rows = 0, m_cols = 0;
    std::map<ROWCOL, int> m_widths;
    int m_defaultWidth = 64, m_rowHeight = 18;
    std::map<std::pair<ROWCOL, ROWCOL>, Cell> m_cells;
    std::vector<CGridRange> m_covered;
    CGridStyle m_standard;
    COLORREF m_colors[5];
    std::map<WORD, std::unique_ptr<CGridControl>> m_controls;
    ROWCOL m_curRow = 0, m_curCol = 0, m_topRow = 1;
    std::vector<CGridRange> m_selected;
    UINT m_selMode = GRID_SELROW;
    UINT m_cursor = GRID_IDC_NORMAL;
    // The press under way: where it started and the control that took it.
    bool m_pressed = false;
    ROWCOL m_pressRow = 0, m_pressCol = 0;
    CGridControl* m_pressControl = nullptr;
    CFont m_font;
};
