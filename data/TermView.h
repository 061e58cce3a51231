// CTermView: the window the terminal emulation draws in. It holds every
// line received since start-up in two parallel buffers (characters and
// colour attributes) of TERM_BUFFER_ROWS by TERM_BUFFER_COLUMNS; the live
// screen is their last rows, everything above it is history. The screen
// driver (CTermScreenDriver) turns the emulation's calls into calls here.
//
// Threads: the buffers, the cursor and the attributes are changed by the
// comm reader thread (through the terminal and the driver) and by the
// user-interface thread; both hold the controller's link lock around it.
// Under that lock the window is only marked for repainting (InvalidateRect
// and UpdateWindow never wait for the user-interface thread); painting,
// focus and the caret belong to the user-interface thread.
#pragma once

#include "Controller.h"

#include <afxext.h>

enum { TERM_BUFFER_ROWS = 2000, TERM_BUFFER_COLUMNS = 132 };

// Messages between the terminal window, its view and the frame.
enum {
    WM_TERM_CONTEXTMENU = 0x464,  // to the frame: lParam = screen x * 65536 + screen y
    WM_TERM_REBUILD = 0x467,      // to the terminal window: display settings changed
    WM_TERM_SCROLLBARS = 0x4c8,   // to the view: wParam 0 both, 1 horizontal, 2 vertical, 3 none
    WM_TERM_SCROLLSIZES = 0x4c9,  // to the view: the terminal window's size changed
    WM_TERM_SENDKEY = 0x4ca,      // to the view: wParam = the typed key
    WM_TERM_PLACECARET = 0x4cb,   // to the terminal window itself: place the caret (from another thread)
};

// The 16-colour palette of the attributes (PC text-mode order).
extern const COLORREF g_TermPalette[16];

// What a function key runs: the frame keeps the index as its quick key and
// runs its quick-button command. Set by the frame; none: nothing runs.
typedef void (*TermQuickKeyHandler)(int nIndex);
TermQuickKeyHandler SetTermQuickKeyHandler(TermQuickKeyHandler handler);

class CTermView : public CView {
    DECLARE_DYNAMIC(CTermView)
public:
    // The buffers filled with blanks in the controller's colours, the live
    // screen of its rows and columns; the window is made by CreateTerm.
    explicit CTermView(CConnectionController& controller = g_Controller);
    ~CTermView() override;

    // The window: a visible child of pParent, (screen rows + 1) x screen
    // columns cells large.
    BOOL CreateTerm(CWnd* pParent);

    // --- Operations of the screen driver (live-screen coordinates) ---------
    void Clear();
    void SetCursor(int row, int col);
    void SetAttr(unsigned char attr) { m_chCurAttr = attr; }
    void PutChar(int ch);
    void PutText(const char* text);
    void ClearToEndOfLine(int row, int col);
    void ClearToEndOfScreen(int row, int col);
    void DeleteChar(int row, int col);
    void InsertChar(int row, int col, int ch);
    void ScrollUp(int n);
    void ScrollDown(int n);
    void ShowCaret();
    void HideCaret();
    // Places the caret at the cursor (shown only with the focus and the
    // cursor's cell in view). The caret belongs to the user-interface
    // thread: another thread only asks for it to be placed.
    void PlaceCaret();

    // Buffer rows of the live screen start here.
    int ScreenBase() const { return TERM_BUFFER_ROWS - m_nScreenRows; }
    // Marks whole buffer rows for repainting (first to last inclusive).
    void InvalidateRows(int first, int last);
    // Marks cells of one buffer row for repainting.
    void InvalidateCells(int row, int firstCol, int lastCol);
    // Lays the window out in its parent (WM_SIZE does it).
    void Layout();
    // Takes rows, columns, font and colours from the controller again.
    void Rebuild();

    CConnectionController& Controller() const { return m_controller; }

    // Members, in the order the window keeps them.
    char m_szText[TERM_BUFFER_ROWS][TERM_BUFFER_COLUMNS];
    unsigned char m_byAttr[TERM_BUFFER_ROWS][TERM_BUFFER_COLUMNS];
    int m_nScreenRows = 25, m_nScreenCols = 80;
    int m_nCursorRow = 0, m_nCursorCol = 0;
    int m_nCharWidth = 8, m_nCharHeight = 16;
    int m_nVisibleRows = 0, m_nVisibleCols = 0;
    int m_nClientWidth = 0, m_nClientHeight = 0;
    int m_nFirstCol = 0;
    int m_nFirstRow = 0;
    int m_nRowOffset = 0;
    int m_nHistoryTop = 0;
    unsigned char m_chCurAttr = 0;
    unsigned char m_chBlankAttr = 0;
    int m_bCaretShown = 0;
    int m_bHasFocus = 0;
    int m_bWrap = 1;
    CFont m_font;
    CWnd* m_pParent = nullptr;
    CRect m_rcWindow;

    // The caret as placed last (client coordinates, size) and whether it is
    // shown.
    CRect m_rcCaret;
    BOOL m_bCaretVisible = FALSE;
    BOOL m_bCaretCreated = FALSE;
    std::atomic<int> m_bCaretPending{0};  // a placement asked for from another thread

protected:
    DECLARE_MESSAGE_MAP()
    afx_msg int OnCreate(LPCREATESTRUCT lpcs);
    afx_msg void OnPaint();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnSetFocus(CWnd* pOldWnd);
    afx_msg void OnKillFocus(CWnd* pNewWnd);
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg LRESULT OnSysKeyDown(WPARAM wParam, LPARAM lParam);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg LRESULT OnRebuild(WPARAM, LPARAM);
    afx_msg LRESULT OnPlaceCaret(WPARAM, LPARAM);
    void PostNcDestroy() override;

    void TakeDisplaySettings();
    void TakeFont();
    void BlankCells(int row, int firstCol, int lastCol, unsigned char attr);
    void NewLine();
    void CarrierWatch(int ch);
    void RunQuickKey(int nIndex);
    void PaintCells(CDC* pDC, const CRect& update);
    void CreateTermCaret();
    void DestroyTermCaret();
    bool OnOwnThread() const;

    CConnectionController& m_controller;
};
