// The phone book's grid, header buttons and tool bar.
#include "PhoneBookGrid.h"

#include <afxcmn.h>

namespace {

// Shows the cached phone-book entries in a grid and reports what the user does with them. FillRows
// brings cached rows in, with cache index i landing in grid row i + 1, because row 0 holds the
// sort buttons. Clicks, drops and combo box choices go out as messages posted to the parent
// dialog; sorting, loading and deleting are not done here. SetUp must run before the first fill,
// since it creates the columns and registers the two custom cell controls.
const char* const kHeaderTexts[5] = {"", "Name", "Name", "Company", "Data PhoneNum"};

// Column 1 of a distribution list: the entry-kind picture.
class CEntryKindControl : public CGridControl {
public:
    using CGridControl::CGridControl;
    void Draw(CDC* pDC, CRect rect, ROWCOL, ROWCOL, const CGridStyle&) override {
        pDC->FillSolidRect(&rect, ::GetSysColor(COLOR_WINDOW));
        CBitmap bmp;
        if (!bmp.LoadMappedBitmap(IDB_PHBK_DISTLIST)) return;
        CDC mem;
        if (!mem.CreateCompatibleDC(pDC)) return;
        CBitmap* old = mem.SelectObject(&bmp);
        pDC->BitBlt(rect.left + 2, rect.top + 1, 16, 16, &mem, 0, 0, SRCCOPY);
        // The old bitmap goes back before mem and bmp are destroyed, because GDI does not delete a
        // bitmap that is still selected into a device context.
        mem.SelectObject(old);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// CHeaderButton

CHeaderButton::CHeaderButton(CGridWnd* pGrid) : CGridControl(pGrid) {}

// Paints a button from the shared press and sort state. The sunken look comes from swapping the
// light and shadow edge colours, for the pressed column alone.
void CHeaderButton::Draw(CDC* pDC, CRect rect, ROWCOL nRow, ROWCOL nCol, const CGridStyle& style) {
    pDC->FillSolidRect(&rect, ::GetSysColor(COLOR_BTNFACE));
    bool down = m_bPressed && nCol == m_nPressedCol;
    pDC->Draw3dRect(&rect, down ? ::GetSysColor(COLOR_BTNSHADOW) : RGB(255, 255, 255),
                    down ? RGB(255, 255, 255) : ::GetSysColor(COLOR_BTNSHADOW));
    int state = SortState(nCol);
    if (state == PHBK_SORT_ASCENDING || state == PHBK_SORT_DESCENDING) {
        CBitmap arrow;
        if (arrow.LoadMappedBitmap(state == PHBK_SORT_ASCENDING ? IDB_PHBK_SORTUP : IDB_PHBK_SORTDOWN)) {
            CDC mem;
            if (mem.CreateCompatibleDC(pDC)) {
                CBitmap* old = mem.SelectObject(&arrow);
                pDC->BitBlt(rect.left + 1, rect.top + 3, m_sizeArrow.cx, m_sizeArrow.cy, &mem, 0, 0, SRCCOPY);
                mem.SelectObject(old);
            }
        }
    }
    CRect text = GetTextRect(pDC, rect, nRow, nCol, style);
    pDC->SetBkMode(TRANSPARENT);
    UINT fmt = style.GetHorizontalAlignment() | DT_NOPREFIX | DT_VCENTER;
    fmt |= style.GetWrapText() ? DT_WORDBREAK : DT_SINGLELINE;
    pDC->DrawText(style.GetValue(), &text, fmt);
}

// Leaves the arrow's 14 pixels plus 2 free whether or not an arrow is shown, so the caption does
// not move when the sort column changes: a cell starting at 100 has its text at 116.
CRect CHeaderButton::GetTextRect(CDC*, const CRect& rect, ROWCOL, ROWCOL, const CGridStyle&) {
    CRect r = rect;
    r.left += m_sizeArrow.cx + 2;
    return r;
}

// Ascending turns into descending, and either other state into ascending. Column 1 starts out
// ascending, so its first press gives descending, while a first press on column 3 gives ascending.
void CHeaderButton::Press(ROWCOL nCol) {
    if (nCol == 0 || nCol >= 5) return;
    int& state = m_nSortState[nCol];
    state = state == PHBK_SORT_ASCENDING ? PHBK_SORT_DESCENDING : PHBK_SORT_ASCENDING;
    CWnd* parent = m_pGrid->GetParent();
    // This must come before m_nLastSorted changes: the low word carries the previous column, the
    // high word the new state. A first press on column 3 reports column 3 with previous column 1.
    if (parent)
        parent->PostMessage(WM_PHBK_SORT, nCol, MAKELPARAM(static_cast<WORD>(m_nLastSorted), static_cast<WORD>(state)));
    if (nCol != m_nLastSorted) {
        // Dropping the old column to none removes its arrow and makes its next press start with
        // ascending again.
        if (m_nLastSorted < 5) m_nSortState[m_nLastSorted] = PHBK_SORT_NONE;
        m_nLastSorted = nCol;
    }
    m_pGrid->Invalidate();
}

BOOL CHeaderButton::LButtonDown(UINT, CPoint pt, UINT) {
    ROWCOL r = 0, c = 0;
    if (!m_pGrid->HitTest(pt, &r, &c) || r != 0) return FALSE;
    if (c == 2) c = 1;  // column 2's header is covered by column 1's
    m_nPressedCol = c;
    m_bPressed = m_bTracking = TRUE;
    Press(c);
    return TRUE;
}

BOOL CHeaderButton::LButtonUp(UINT, CPoint, UINT) {
    m_bPressed = m_bTracking = FALSE;
    m_pGrid->Invalidate();
    return TRUE;
}

// While the mouse button is held, the pressed look follows the pointer in and out of the header.
// Column 2 counts as inside for column 1, because both lie under one covered header cell.
BOOL CHeaderButton::MouseMove(UINT, CPoint pt, UINT) {
    if (!m_bTracking) return FALSE;
    ROWCOL r = 0, c = 0;
    BOOL inside = m_pGrid->HitTest(pt, &r, &c) && r == 0 && (c == m_nPressedCol || (m_nPressedCol == 1 && c == 2));
    if (inside != m_bPressed) {
        m_bPressed = inside;
        m_pGrid->Invalidate();
    }
    return TRUE;
}

// Space works in two halves: key down shows the press, key up performs it. A key up without an
// earlier press sorts nothing.
BOOL CHeaderButton::KeyPressed(UINT nMessage, UINT nChar, UINT, UINT) {
    if (nChar != VK_SPACE) return FALSE;
    if (nMessage == WM_KEYDOWN) {
        m_bPressed = TRUE;
    } else if (nMessage == WM_KEYUP && m_bPressed) {
        OnClickedButton(NULL);
        m_bPressed = FALSE;
    }
    m_pGrid->Invalidate();
    return TRUE;
}

void CHeaderButton::OnClickedButton(void*) {
    ROWCOL r = 0, c = 0;
    if (m_pGrid->GetCurrentCell(&r, &c) && r == 0) Press(c == 2 ? 1 : c);
}

// ---------------------------------------------------------------------------
// CPhoneBookGrid

HWND CPhoneBookGrid::PointerWindow() {
    POINT pt{};
    if (!::GetCursorPos(&pt)) return NULL;
    return ::WindowFromPoint(pt);
}

void CPhoneBookGrid::PostToDialog(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (CWnd* parent = GetParent()) parent->PostMessage(msg, wParam, lParam);
}

void CPhoneBookGrid::SetUp() {
    Initialize();
    m_pHeader = new CHeaderButton(this);
    RegisterControl(PHBK_CTRL_HEADER, m_pHeader);
    RegisterControl(PHBK_CTRL_KIND, new CEntryKindControl(this));
    CGridStyle standard;
    standard.SetSize(9).SetControl(GRID_IDS_CTRL_STATIC).SetReadOnly(TRUE);
    ChangeStandardStyle(standard);
    for (int i = 0; i < 5; ++i) SetColor(i, ::GetSysColor(COLOR_WINDOW));
    SetRowCount(m_nGridRows);
    SetColCount(4);
    LayOutColumns();
    // Header cell 1 spans column 2, so picture and name share one button. The loop below skips
    // column 2 for that reason.
    SetCoveredCellsRowCol(0, 1, 0, 2);
    for (ROWCOL c = 1; c <= 4; ++c) {
        if (c == 2) continue;
        SetStyleRange(CGridRange(0, c), CGridStyle().SetControl(PHBK_CTRL_HEADER));
        SetHeaderText(c);
    }
    SetSelectionMode(GRID_SELROW);
    // Goes from Program Manager to the first child of its first child, the window that holds the
    // desktop icons. If a step finds nothing the handle stays NULL, and no drop is recognised.
    HWND progman = ::FindWindow(NULL, "Program Manager");
    HWND first = progman ? ::GetWindow(progman, GW_CHILD) : NULL;
    m_hDesktopItems = first ? ::GetWindow(first, GW_CHILD) : NULL;
}

void CPhoneBookGrid::LayOutColumns() {
    CRect rc;
    GetClientRect(&rc);
    // Picture and name share the first third: 300 pixels give widths of 22, 78, 100 and 100. The
    // division can leave up to two pixels unused.
    int w = rc.Width() / 3;
    SetColWidth(1, 22);
    SetColWidth(2, w - 22);
    SetColWidth(3, w);
    SetColWidth(4, w);
}

void CPhoneBookGrid::SetHeaderText(ROWCOL nCol) {
    if (nCol == 2) nCol = 1;
    if (nCol == 0 || nCol > 4) return;
    SetValueRange(CGridRange(0, nCol), kHeaderTexts[nCol]);
}

void CPhoneBookGrid::BlankRow(ROWCOL nRow) {
    // Column 1 also returns to the static control; otherwise a former distribution list would keep
    // its picture.
    SetStyleRange(CGridRange(nRow, 1), CGridStyle().SetControl(GRID_IDS_CTRL_STATIC).SetValue(""));
    for (ROWCOL c = 2; c <= 4; ++c) SetStyleRange(CGridRange(nRow, c), CGridStyle().SetValue("").SetWeight(400));
}

void CPhoneBookGrid::FillRows(int nFirst, int nCount, const std::vector<PhoneBookRow>* pRows) {
    if (nCount <= 0) {
        nCount = 0;
        if (GetRowCount() >= 1)
            for (ROWCOL c = 2; c <= 4; ++c) SetValueRange(CGridRange(1, c), "");
    } else {
        if (GetRowCount() < static_cast<ROWCOL>(nCount)) {
            SetRowCount(nCount);
            SetColCount(4);
            LayOutColumns();
        }
        // A count without rows just makes room: the fill count and the selection stay as they
        // were.
        if (!pRows) return;
        int last = std::min<int>(nCount, static_cast<int>(pRows->size()));
        for (int i = std::max(nFirst, 0); i < last; ++i) {
            const PhoneBookRow& row = (*pRows)[i];
            ROWCOL r = static_cast<ROWCOL>(i) + 1;
            if (GetValueRowCol(r, 2) == row.strName) continue;
            // MAPIPDL is MAPI's address type for a personal distribution list. Such rows get the
            // picture and bold text.
            bool list = row.strAddrType == "MAPIPDL";
            SetStyleRange(CGridRange(r, 1),
                          CGridStyle().SetControl(list ? PHBK_CTRL_KIND : GRID_IDS_CTRL_STATIC).SetValue(""));
            SetStyleRange(CGridRange(r, 2), CGridStyle()
                                                .SetValue(row.strName)
                                                .SetWeight(list ? 700 : 400)
                                                .SetHorizontalAlignment(DT_LEFT));
            SetStyleRange(CGridRange(r, 3), CGridStyle().SetValue(row.strCompany).SetHorizontalAlignment(DT_LEFT));
            SetStyleRange(CGridRange(r, 4), CGridStyle().SetValue(row.strPhone).SetHorizontalAlignment(DT_LEFT));
        }
    }
    // Blanks what a longer earlier list left behind: going from 4 entries to 3 clears row 4. It
    // needs the old m_nFilled, so the new count is stored afterwards.
    for (int i = nCount + 1; i <= m_nFilled && static_cast<ROWCOL>(i) <= GetRowCount(); ++i) BlankRow(i);
    m_nFilled = nCount;
    if (nCount < m_nGridRows) m_nGridRows = nCount < 14 ? PHBK_MIN_GRID_ROWS : nCount;
    if (GetRowCount() >= 1) {
        // The selection returns to the first entry here, so a caller that wants another row must
        // select it after the fill.
        SelectRange(CGridRange(1, 1, 1, 4));
        SetCurrentCell(1, 1);
        ScrollCellInView(1, 1);
    }
}

BOOL CPhoneBookGrid::ProcessKeys(CWnd*, UINT nMessage, UINT nChar, UINT, UINT) {
    if (nMessage == WM_KEYDOWN && nChar == VK_DELETE) PostToDialog(WM_KEYDOWN, 0, 0);
    return TRUE;
}

BOOL CPhoneBookGrid::OnLButtonDblClkRowCol(ROWCOL nRow, ROWCOL, UINT, CPoint) {
    if (nRow != 0) PostToDialog(WM_PHBK_CHOOSE);
    return TRUE;
}

BOOL CPhoneBookGrid::OnLButtonClickedRowCol(ROWCOL nRow, ROWCOL, UINT nFlags, CPoint) {
    // Ctrl+click on an entry asks for its desktop shortcut.
    if (nRow != 0 && (nFlags & MK_CONTROL)) PostToDialog(WM_PHBK_SHORTCUT);
    return FALSE;
}

BOOL CPhoneBookGrid::OnLButtonHitRowCol(ROWCOL nHitRow, ROWCOL nHitCol, ROWCOL, ROWCOL, CPoint, UINT, WORD nHitState) {
    SetSelectionMode(GRID_SELNONE);
    if (nHitRow == 0 || nHitCol == 0 || nHitState == GRID_HITSTART) return TRUE;
    HWND under = m_pfnWindowUnderPointer ? m_pfnWindowUnderPointer() : NULL;
    // The first test matters: with no window under the pointer and no desktop handle, two NULLs
    // would compare equal.
    bool overDesktop = under && under == m_hDesktopItems;
    if (nHitState == GRID_HITMOVE) {
        SetGridCursor(overDesktop ? GRID_IDC_DRAGCURSOR : GRID_IDC_NORMAL);
    } else if (nHitState == GRID_HITEND) {
        ROWCOL r = 0, c = 0;
        // The message carries a cache index, so grid row 3 is sent as 2. Row 0 has no entry.
        if (overDesktop && GetCurrentCell(&r, &c) && r > 0) PostToDialog(WM_PHBK_DROPPED, r - 1);
        SetSelectionMode(GRID_SELROW);
        SetGridCursor(GRID_IDC_NORMAL);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// CPhoneBookToolBar

BOOL CPhoneBookToolBar::Create(CWnd* pDialog, UINT nID) {
    // The combo box is a child of the tool bar, so its notifications arrive there and need this
    // pointer to reach the dialog.
    m_pOwnerDlg = pDialog;
    CRect rc(0, 0, 100, 26);
    if (!CToolBarCtrl::Create(WS_CHILD | WS_VISIBLE | WS_BORDER | TBSTYLE_TOOLTIPS | CCS_TOP, rc, pDialog, nID))
        return FALSE;
    SetButtonStructSize(sizeof(TBBUTTON));
    SetBitmapSize(CSize(16, 16));
    AddBitmap(3, IDB_PHBK_TOOLS);
    TBBUTTON sep{};
    sep.fsStyle = TBSTYLE_SEP;
    for (int i = 0; i < 3; ++i) {
        m_buttons[i].iBitmap = i;
        // Relies on the New, Property and Delete ids being consecutive and in the order of the
        // pictures in the bitmap.
        m_buttons[i].idCommand = ID_PHBK_NEW + i;
        m_buttons[i].fsState = TBSTATE_ENABLED;
        m_buttons[i].fsStyle = TBSTYLE_BUTTON;
        AddButtons(1, &sep);
        AddButtons(1, &m_buttons[i]);
    }
    AddButtons(1, &sep);

    CRect client;
    pDialog->GetClientRect(&client);
    int width = client.Width();
    // Takes roughly the right half: a client width of 400 gives 192 to 396. The height of 90
    // includes the dropped-down list.
    CRect combo(width / 2 - 8, 1, width - 4, 1 + 90);
    if (!m_combo.Create("COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | CBS_DROPDOWN, combo, this,
                        IDC_PHBK_CONTAINERS)) {
        CString text;
        text.Format("Failed to create combo-box %ld\n", static_cast<long>(::GetLastError()));
        ::OutputDebugString(text);
        return FALSE;
    }
    HGDIOBJ font = ::GetStockObject(DEFAULT_GUI_FONT);
#ifdef ANSI_VAR_FONT
    if (!font) font = ::GetStockObject(ANSI_VAR_FONT);
#endif
    if (font) m_combo.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return TRUE;
}

BOOL CPhoneBookToolBar::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == IDC_PHBK_CONTAINERS && HIWORD(wParam) == CBN_SELCHANGE) {
        if (m_pOwnerDlg) m_pOwnerDlg->PostMessage(WM_PHBK_CONTAINER, static_cast<WPARAM>(m_combo.GetCurSel()));
        return TRUE;
    }
    return CToolBarCtrl::OnCommand(wParam, lParam);
}

BOOL CPhoneBookToolBar::TipText(NMHDR* hdr) {
    if (!hdr || hdr->code != TTN_NEEDTEXT || hdr->idFrom < ID_PHBK_NEW || hdr->idFrom > ID_PHBK_DELETE2) return FALSE;
    auto* tip = reinterpret_cast<NMTTDISPINFO*>(hdr);
    CString text;
    text.LoadString(static_cast<UINT>(hdr->idFrom));
    // 79 characters and the terminator fill the 80 of szText. The text is copied into the
    // notification because the local string is gone by the time the tip is shown.
    lstrcpyn(tip->szText, text.Left(79), sizeof tip->szText);
    tip->lpszText = tip->szText;
    return TRUE;
}

BOOL CPhoneBookToolBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (TipText(reinterpret_cast<NMHDR*>(lParam))) return TRUE;
    return CToolBarCtrl::OnNotify(wParam, lParam, pResult);
}
