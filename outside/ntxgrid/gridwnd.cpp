// ntxgrid: the grid window, its styles and the built-in cell controls.
#include "gridwnd.h"

#include <afxcmn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// Holds the flags of the latest GridLibInit call; a later call overwrites them even when the class
// is already registered.
std::atomic<unsigned> g_initFlags{0};
// Counts GridLibInit calls not yet matched by GridLibTerminate; the window class exists while it
// is above zero.
std::atomic<int> g_initCount{0};

LRESULT CALLBACK PlainGridProc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProc(h, m, w, l); }

// A font of the style's face, size (points at 96 pixels an inch) and weight.
HFONT FontOf(const CGridStyle& s) {
    // The caller owns the returned font and must delete it once it is out of the DC.
    LOGFONT lf{};
    // A negative height asks for character height rather than cell height. Size 9 gives -9 * 96 /
    // 72 = -12, and size 10 gives -13 because the division truncates. Zero or negative sizes fall
    // back to 9.
    lf.lfHeight = -(s.GetSize() > 0 ? s.GetSize() : 9) * 96 / 72;
    lf.lfWeight = s.GetWeight() > 0 ? s.GetWeight() : FW_NORMAL;
    CString face = s.GetFaceName().IsEmpty() ? CString("MS Sans Serif") : s.GetFaceName();
    AfxCopyBounded(lf.lfFaceName, sizeof lf.lfFaceName, face);
    return ::CreateFontIndirect(&lf);
}

// A push button face with the value as its text.
class CGridPushButton : public CGridControl {
public:
    using CGridControl::CGridControl;
    // Centres the text on one line whatever alignment or wrapping the style holds, and shows no
    // selection colour.
    void Draw(CDC* dc, CRect rc, ROWCOL r, ROWCOL c, const CGridStyle& s) override {
        dc->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
        dc->Draw3dRect(&rc, ::GetSysColor(COLOR_BTNHIGHLIGHT), ::GetSysColor(COLOR_BTNSHADOW));
        HFONT f = FontOf(s);
        // The old font goes back into the DC before f is deleted, because GDI does not free an
        // object that is still selected.
        HGDIOBJ old = ::SelectObject(*dc, f);
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(::GetSysColor(COLOR_BTNTEXT));
        CRect text = GetTextRect(dc, rc, r, c, s);
        dc->DrawText(s.GetValue(), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(*dc, old);
        ::DeleteObject(f);
    }
};

// The bitmap resource whose id is the value's number, at the cell's top left.
class CGridBitmap : public CGridControl {
public:
    using CGridControl::CGridControl;
    // The base control paints the background from a copy of the style with its value blanked, so
    // the id itself is not written as text.
    void Draw(CDC* dc, CRect rc, ROWCOL r, ROWCOL c, const CGridStyle& s) override {
        CGridControl::Draw(dc, rc, r, c, CGridStyle(s).SetValue(""));
        // Text that does not start with a number converts to 0 and leaves the cell blank; "12abc"
        // counts as 12.
        UINT id = static_cast<UINT>(std::strtoul(s.GetValue(), nullptr, 10));
        // Resource ids are 16 bits wide, so larger numbers cannot name a bitmap.
        if (id == 0 || id > 0xFFFF) return;
        CBitmap bmp;
        if (!bmp.LoadMappedBitmap(id)) return;
        BITMAP info{};
        bmp.GetBitmap(&info);
        CDC mem;
        mem.CreateCompatibleDC(dc);
        CBitmap* was = mem.SelectObject(&bmp);
        // The bitmap is centred, not scaled. A 16-pixel bitmap in a 100-pixel cell starts at (100
        // - 16) / 2 = 42; one larger than the cell starts at offset 0 and loses its right and
        // bottom parts.
        int w = std::min<int>(info.bmWidth, rc.Width()), h = std::min<int>(info.bmHeight, rc.Height());
        dc->BitBlt(rc.left + (rc.Width() - w) / 2, rc.top + (rc.Height() - h) / 2, w, h, &mem, 0, 0, SRCCOPY);
        mem.SelectObject(was);
    }
};

}  // namespace

// Calls nest: the first one registers the class and later ones just raise the count. After two
// calls, one GridLibTerminate leaves the class registered.
extern "C" void GridLibInit(unsigned flags) {
    g_initFlags = flags;
    if (g_initCount++ > 0) return;
    WNDCLASS wc{};
    // Without this style Windows sends a second plain button-down instead of WM_LBUTTONDBLCLK, and
    // OnLButtonDblClk would not run.
    wc.style = CS_DBLCLKS;
    // A window of this class behaves as a plain default window until a CGridWnd subclasses it.
    wc.lpfnWndProc = PlainGridProc;
    wc.lpszClassName = "GXWND";
    ::RegisterClass(&wc);
}

extern "C" void GridLibTerminate() {
    // The test against zero lets a surplus call pass without driving the count negative.
    if (g_initCount > 0 && --g_initCount == 0) ::UnregisterClass("GXWND", NULL);
}

// The library's entries by ordinal, as the data program looks them up.
extern "C" void ntx_ordinal_5(unsigned flags) { GridLibInit(flags); }
extern "C" void ntx_ordinal_13() { GridLibTerminate(); }

// ---------------------------------------------------------------------------
// Styles.

CGridStyle& CGridStyle::SetValue(LPCSTR v) {
    // NULL is stored as an empty string but still counts as set, so it overrides the standard
    // style's value in ComposeStyle.
    m_value = v ? v : "";
    m_has |= kValue;
    return *this;
}
CGridStyle& CGridStyle::SetFaceName(LPCSTR f) {
    m_face = f ? f : "";
    m_has |= kFace;
    return *this;
}
CGridStyle& CGridStyle::SetSize(int points) {
    m_size = points;
    m_has |= kSize;
    return *this;
}
CGridStyle& CGridStyle::SetWeight(int weight) {
    m_weight = weight;
    m_has |= kWeight;
    return *this;
}
CGridStyle& CGridStyle::SetHorizontalAlignment(UINT dt) {
    // DT_LEFT is 0, so left alignment is the absence of the two other bits. Masking keeps
    // unrelated DrawText flags out of the format built in Draw.
    m_align = dt & (DT_CENTER | DT_RIGHT);
    m_has |= kAlign;
    return *this;
}
CGridStyle& CGridStyle::SetControl(WORD id) {
    m_control = id;
    m_has |= kControl;
    return *this;
}
CGridStyle& CGridStyle::SetReadOnly(BOOL ro) {
    m_readOnly = ro;
    m_has |= kReadOnly;
    return *this;
}
CGridStyle& CGridStyle::SetWrapText(BOOL wrap) {
    m_wrap = wrap;
    m_has |= kWrap;
    return *this;
}

// Copies the attributes flagged in o and merges the flags; those o leaves unset keep their present
// value. A style with just a value set changes the text and leaves the font and control alone. No
// flag is ever cleared here.
void CGridStyle::ChangeStyle(const CGridStyle& o) {
    if (o.m_has & kValue) m_value = o.m_value;
    if (o.m_has & kFace) m_face = o.m_face;
    if (o.m_has & kSize) m_size = o.m_size;
    if (o.m_has & kWeight) m_weight = o.m_weight;
    if (o.m_has & kAlign) m_align = o.m_align;
    if (o.m_has & kControl) m_control = o.m_control;
    if (o.m_has & kReadOnly) m_readOnly = o.m_readOnly;
    if (o.m_has & kWrap) m_wrap = o.m_wrap;
    m_has |= o.m_has;
}

// ---------------------------------------------------------------------------
// The read-only text control (the base).

CRect CGridControl::GetTextRect(CDC*, const CRect& rc, ROWCOL, ROWCOL, const CGridStyle&) {
    // Takes 2 pixels off the left and right and 1 off the top and bottom: a 64 by 18 cell leaves
    // 60 by 16 for text. Derived controls can override this to make room for their own drawing.
    CRect r = rc;
    r.DeflateRect(2, 1);
    return r;
}

// Paints the background first, then the text. Header cells take the system button colours and
// ignore both the selection and the grid's own colours.
void CGridControl::Draw(CDC* dc, CRect rc, ROWCOL r, ROWCOL c, const CGridStyle& s) {
    bool header = r == 0 || c == 0;
    bool selected = !header && m_pGrid->IsRowSelected(r);
    if (header) {
        dc->FillSolidRect(&rc, ::GetSysColor(COLOR_BTNFACE));
        dc->Draw3dRect(&rc, ::GetSysColor(COLOR_BTNHIGHLIGHT), ::GetSysColor(COLOR_BTNSHADOW));
    } else {
        dc->FillSolidRect(&rc, selected ? m_pGrid->GetColor(GridColorSelection) : m_pGrid->GetColor(GridColorCell));
    }
    // An empty value stops after the background, which CGridBitmap relies on to draw its picture
    // over a plain cell.
    if (s.GetValue().IsEmpty()) return;
    HFONT f = FontOf(s);
    HGDIOBJ old = ::SelectObject(*dc, f);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(header ? ::GetSysColor(COLOR_BTNTEXT)
                            : selected ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : m_pGrid->GetColor(GridColorText));
    CRect text = GetTextRect(dc, rc, r, c, s);
    // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text starts at the top of the
    // cell.
    UINT fmt = s.GetHorizontalAlignment() | DT_NOPREFIX | (s.GetWrapText() ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
    dc->DrawText(s.GetValue(), &text, fmt);
    ::SelectObject(*dc, old);
    ::DeleteObject(f);
}

// ---------------------------------------------------------------------------
// The grid window.

IMPLEMENT_DYNAMIC(CGridWnd, CWnd)

BEGIN_MESSAGE_MAP(CGridWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_MOUSEMOVE()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_GETDLGCODE()
    ON_WM_SIZE()
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

CGridWnd::CGridWnd() {
    m_colors[GridColorBackground] = ::GetSysColor(COLOR_WINDOW);
    m_colors[GridColorCell] = ::GetSysColor(COLOR_WINDOW);
    m_colors[GridColorText] = ::GetSysColor(COLOR_WINDOWTEXT);
    m_colors[GridColorGridLines] = ::GetSysColor(COLOR_BTNSHADOW);
    m_colors[GridColorSelection] = ::GetSysColor(COLOR_HIGHLIGHT);
    // Naming the static control here gives cells that set no control of their own one that
    // ControlOf can find once Initialize has run.
    m_standard.SetFaceName("MS Sans Serif").SetSize(9).SetWeight(FW_NORMAL).SetControl(GRID_IDS_CTRL_STATIC);
    m_widths[0] = 0;  // the row-header column is hidden until given a width
}

CGridWnd::~CGridWnd() = default;

// May run more than once: it fills in missing built-in controls, so one registered earlier under a
// built-in id is kept. ChangeStandardStyle calls it again to measure the row height anew.
void CGridWnd::Initialize() {
    if (!m_controls.count(GRID_IDS_CTRL_STATIC)) m_controls[GRID_IDS_CTRL_STATIC].reset(new CGridControl(this));
    if (!m_controls.count(GRID_IDS_CTRL_PUSHBUTTON))
        m_controls[GRID_IDS_CTRL_PUSHBUTTON].reset(new CGridPushButton(this));
    if (!m_controls.count(GRID_IDS_CTRL_BITMAP)) m_controls[GRID_IDS_CTRL_BITMAP].reset(new CGridBitmap(this));
    // Measuring needs a window DC; before the window exists the default row height stays in force.
    if (m_hWnd) {
        CClientDC dc(this);
        HFONT f = FontOf(m_standard);
        HGDIOBJ old = ::SelectObject(dc, f);
        TEXTMETRIC tm{};
        ::GetTextMetrics(dc, &tm);
        ::SelectObject(dc, old);
        ::DeleteObject(f);
        // Four pixels leave room around the text: a font 16 high gives rows of 20. This comes
        // before UpdateScrollBar, whose page size depends on the row height.
        m_rowHeight = std::max<int>(tm.tmHeight + 4, 12);
        UpdateScrollBar();
        Invalidate();
    }
}

// Pulls the current and top rows back within the new count; with n = 0 the current row becomes 0
// and the top row 1. Stored cells beyond the count are not erased and show again if the count
// grows.
void CGridWnd::SetRowCount(ROWCOL n) {
    m_rows = n;
    if (m_curRow > n) m_curRow = n;
    if (m_topRow > std::max<ROWCOL>(n, 1)) m_topRow = std::max<ROWCOL>(n, 1);
    UpdateScrollBar();
    if (m_hWnd) Invalidate();
}

void CGridWnd::SetColCount(ROWCOL n) {
    m_cols = n;
    if (m_curCol > n) m_curCol = n;
    if (m_hWnd) Invalidate();
}

void CGridWnd::SetColWidth(ROWCOL c, int w) {
    // A negative width becomes 0, which hides the column: DrawCell skips its empty rectangle and
    // HitTest passes over it.
    m_widths[c] = std::max(w, 0);
    if (m_hWnd) Invalidate();
}

int CGridWnd::GetColWidth(ROWCOL c) const {
    auto it = m_widths.find(c);
    return it == m_widths.end() ? m_defaultWidth : it->second;
}

// The corners may come in any order.
void CGridWnd::SetCoveredCellsRowCol(ROWCOL r0, ROWCOL c0, ROWCOL r1, ROWCOL c1) {
    CGridRange range(std::min(r0, r1), std::min(c0, c1), std::max(r0, r1), std::max(c0, c1));
    // A new range replaces the ranges it overlaps.
    m_covered.erase(std::remove_if(m_covered.begin(), m_covered.end(),
                                   [&](const CGridRange& g) {
                                       // Two ranges overlap unless one lies wholly to a side of
                                       // the other. In the same rows, columns 1-3 and 3-5 overlap,
                                       // while 1-2 and 3-5 do not.
                                       return !(g.right < range.left || g.left > range.right ||
                                                g.bottom < range.top || g.top > range.bottom);
                                   }),
                    m_covered.end());
    // A single-cell range is not stored, so passing one just removes the cover that contained that
    // cell.
    if (range.top != range.bottom || range.left != range.right) m_covered.push_back(range);
    if (m_hWnd) Invalidate();
}

// At most one stored range can hold a cell, since SetCoveredCellsRowCol erases overlapping ones,
// so the first match is the answer.
CGridRange CGridWnd::CoverOf(ROWCOL r, ROWCOL c) const {
    for (const CGridRange& g : m_covered)
        if (g.Contains(r, c)) return g;
    return CGridRange(r, c);
}

bool CGridWnd::IsCovered(ROWCOL r, ROWCOL c) const {
    CGridRange g = CoverOf(r, c);
    return g.top != r || g.left != c;
}

const CGridWnd::Cell* CGridWnd::FindCell(ROWCOL r, ROWCOL c) const {
    auto it = m_cells.find({r, c});
    return it == m_cells.end() ? nullptr : &it->second;
}

// The temporary style has just its value flagged, so the cells keep their other attributes.
void CGridWnd::SetValueRange(const CGridRange& range, LPCSTR value) {
    SetStyleRange(range, CGridStyle().SetValue(value));
}

// Reads the cell's own style alone; a value set in the standard style shows up through
// ComposeStyle but not here.
CString CGridWnd::GetValueRowCol(ROWCOL r, ROWCOL c) const {
    const Cell* cell = FindCell(r, c);
    return cell ? cell->style.GetValue() : CString();
}

// The range is cut to the present row and column counts, so set those first. With 10 rows, a range
// of rows 8-20 touches 8 to 10. Missing cells are created on the way.
void CGridWnd::SetStyleRange(const CGridRange& range, const CGridStyle& style) {
    for (ROWCOL r = range.top; r <= range.bottom && r <= m_rows; ++r)
        for (ROWCOL c = range.left; c <= range.right && c <= m_cols; ++c) m_cells[{r, c}].style.ChangeStyle(style);
    if (m_hWnd) Invalidate(FALSE);
}

CGridStyle CGridWnd::ComposeStyle(ROWCOL r, ROWCOL c) const {
    // Starts from a copy of the standard style, so the cell's own settings win and the shared
    // style stays unchanged.
    CGridStyle s = m_standard;
    if (const Cell* cell = FindCell(r, c)) s.ChangeStyle(cell->style);
    return s;
}

void CGridWnd::ChangeStandardStyle(const CGridStyle& style) {
    m_standard.ChangeStyle(style);
    if (m_hWnd) Initialize();  // the row height follows the font
}

void CGridWnd::SetColor(int p, COLORREF c) {
    if (p < 0 || p > GridColorSelection) return;
    m_colors[p] = c;
    if (m_hWnd) Invalidate();
}

COLORREF CGridWnd::GetColor(int p) const { return p >= 0 && p <= GridColorSelection ? m_colors[p] : 0; }

void CGridWnd::RegisterControl(WORD id, CGridControl* control) {
    // Replacing an id deletes the control held there before, so pointers to it must not be kept.
    // NULL is ignored.
    if (control) m_controls[id].reset(control);
}

CGridControl* CGridWnd::GetRegisteredControl(WORD id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.get();
}

// An unknown control id falls back to the static control. The result is null while that one is not
// registered either, as before Initialize, so callers test it.
CGridControl* CGridWnd::ControlOf(ROWCOL r, ROWCOL c) const {
    CGridControl* ctl = GetRegisteredControl(ComposeStyle(r, c).GetControl());
    return ctl ? ctl : GetRegisteredControl(GRID_IDS_CTRL_STATIC);
}

// Accepts header cells and refuses positions past the counts. Unlike MoveCurrent it neither
// scrolls nor changes the selection.
BOOL CGridWnd::SetCurrentCell(ROWCOL r, ROWCOL c) {
    if (r > m_rows || c > m_cols) return FALSE;
    m_curRow = r;
    m_curCol = c;
    if (m_hWnd) Invalidate(FALSE);
    return TRUE;
}

BOOL CGridWnd::GetCurrentCell(ROWCOL* r, ROWCOL* c) const {
    if (r) *r = m_curRow;
    if (c) *c = m_curCol;
    // Position (0, 0) stands for no current cell, though both outputs are still written.
    return m_curRow > 0 || m_curCol > 0;
}

int CGridWnd::VisibleDataRows() const {
    if (!m_hWnd) return 1;
    CRect rc;
    GetClientRect(&rc);
    // One row is taken off for the header and partly visible rows are dropped: 200 / 18 = 11, less
    // 1, is 10. The minimum of 1 keeps paging and scrolling moving in a tiny window.
    return std::max(1, rc.Height() / std::max(m_rowHeight, 1) - 1);
}

// Moves the top row as little as needed; the column plays no part. With 10 visible rows and top
// row 1, asking for row 12 gives 12 - 10 + 1 = 3, which shows rows 3 to 12.
void CGridWnd::ScrollCellInView(ROWCOL r, ROWCOL) {
    if (r == 0 || r > m_rows) return;
    ROWCOL visible = static_cast<ROWCOL>(VisibleDataRows());
    ROWCOL top = m_topRow;
    if (r < top) top = r;
    else if (r >= top + visible) top = r - visible + 1;
    if (top != m_topRow) {
        m_topRow = top;
        UpdateScrollBar();
        if (m_hWnd) Invalidate(FALSE);
    }
}

void CGridWnd::SelectRange(const CGridRange& range, BOOL select) {
    // In row mode the selection is widened from column 0 to the last column.
    CGridRange rows(range.top, 0, range.bottom, m_cols);
    if (select) {
        if (m_selMode == GRID_SELNONE) return;
        m_selected.push_back(m_selMode == GRID_SELROW ? rows : range);
    } else {
        // Deselecting drops whole stored ranges that share a row with the given one; columns are
        // not compared.
        m_selected.erase(std::remove_if(m_selected.begin(), m_selected.end(),
                                        [&](const CGridRange& g) {
                                            return !(g.bottom < range.top || g.top > range.bottom);
                                        }),
                         m_selected.end());
    }
    if (m_hWnd) Invalidate(FALSE);
}

BOOL CGridWnd::IsRowSelected(ROWCOL r) const {
    for (const CGridRange& g : m_selected)
        if (r >= g.top && r <= g.bottom) return TRUE;
    return FALSE;
}

int CGridWnd::ColLeft(ROWCOL c) const {
    int x = 0;
    // The grid has no horizontal scrolling, so a column's left edge is the sum of the widths
    // before it.
    for (ROWCOL i = 0; i < c; ++i) x += GetColWidth(i);
    return x;
}

// Row 0 stays at the top, and data rows follow from m_topRow. With top row 5 and height 18, row 7
// spans (7 - 5 + 1) * 18 = 54 to 72. A range whose first row is above the top row yields an empty
// rectangle.
CRect CGridWnd::CalcCellRect(ROWCOL r, ROWCOL c) const {
    CGridRange g = CoverOf(r, c);
    auto rowTop = [&](ROWCOL row) -> int {
        if (row == 0) return 0;
        if (row < m_topRow) return -1;
        return static_cast<int>(row - m_topRow + 1) * m_rowHeight;
    };
    int top = rowTop(g.top);
    if (top < 0) return CRect(0, 0, 0, 0);
    int bottom = rowTop(g.bottom) + m_rowHeight;
    return CRect(ColLeft(g.left), top, ColLeft(g.right + 1), bottom);
}

// The reverse of CalcCellRect. The outputs are written only on success, and OnMouseMove and
// OnLButtonUp rely on that to keep their starting values.
BOOL CGridWnd::HitTest(CPoint pt, ROWCOL* pr, ROWCOL* pc) const {
    if (pt.x < 0 || pt.y < 0 || m_rowHeight <= 0) return FALSE;
    int band = pt.y / m_rowHeight;
    // Band 0 is the header. With height 18 and top row 5, y = 60 falls in band 3, which is row 5 +
    // 2 = 7.
    ROWCOL r = band == 0 ? 0 : m_topRow + static_cast<ROWCOL>(band - 1);
    if (r > m_rows) return FALSE;
    ROWCOL c = 0;
    int x = 0;
    for (;; ++c) {
        if (c > m_cols) return FALSE;
        int w = GetColWidth(c);
        if (pt.x < x + w) break;
        x += w;
    }
    // A point anywhere in a covered range reports the range's first cell, the one that is drawn
    // there.
    CGridRange g = CoverOf(r, c);
    if (pr) *pr = g.top;
    if (pc) *pc = g.left;
    return TRUE;
}

// Publishes row count, page and top row to Windows. With 100 rows and a page of 10 the thumb stops
// at 91, the same limit OnVScroll computes.
void CGridWnd::UpdateScrollBar() {
    if (!m_hWnd) return;
    ROWCOL visible = static_cast<ROWCOL>(VisibleDataRows());
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 1, static_cast<int>(std::max<ROWCOL>(m_rows, 1)),
                  static_cast<UINT>(visible), static_cast<int>(m_topRow), 0};
    ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
}

void CGridWnd::DrawCell(CDC* dc, ROWCOL r, ROWCOL c) {
    // The first cell of a covered range draws the whole range, so the others must not paint over
    // it.
    if (IsCovered(r, c)) return;
    CRect rc = CalcCellRect(r, c);
    if (rc.IsRectEmpty()) return;
    CGridStyle s = ComposeStyle(r, c);
    if (CGridControl* ctl = ControlOf(r, c)) ctl->Draw(dc, rc, r, c, s);
    // Data cells draw only their right and bottom lines; the other two sides come from the
    // neighbours. Headers already have a raised edge.
    if (r > 0 && c > 0) {
        CPen pen;
        pen.Attach(::CreatePen(PS_SOLID, 1, m_colors[GridColorGridLines]));
        CGdiObject* old = dc->SelectObject(&pen);
        dc->MoveTo(rc.right - 1, rc.top);
        dc->LineTo(rc.right - 1, rc.bottom - 1);
        dc->LineTo(rc.left - 1, rc.bottom - 1);
        // The pen must leave the DC before its destructor deletes it.
        dc->SelectObject(old);
    }
}

void CGridWnd::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_colors[GridColorBackground]);
    for (ROWCOL c = 0; c <= m_cols; ++c) DrawCell(&dc, 0, c);
    // Goes one row past the full ones so that a partly visible last row is painted too: top row 1
    // with 10 visible draws up to row 11.
    ROWCOL last = std::min<ROWCOL>(m_rows, m_topRow + static_cast<ROWCOL>(VisibleDataRows()));
    for (ROWCOL r = m_topRow; r <= last && r >= 1; ++r)
        for (ROWCOL c = 0; c <= m_cols; ++c) DrawCell(&dc, r, c);
}

// Reports the background as erased because OnPaint fills the whole client area itself; erasing
// first would add flicker.
BOOL CGridWnd::OnEraseBkgnd(CDC*) { return TRUE; }

void CGridWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    // The number of visible rows, and so the scroll page, depends on the window height.
    UpdateScrollBar();
}

void CGridWnd::OnVScroll(UINT code, UINT, CScrollBar* bar) {
    // A non-null bar means a separate scroll bar control sent the message, not the window's own
    // bar.
    if (bar) return;
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ::GetScrollInfo(m_hWnd, SB_VERT, &si);
    long top = static_cast<long>(m_topRow), page = VisibleDataRows();
    switch (code) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= page; break;
    case SB_PAGEDOWN: top += page; break;
    case SB_TOP: top = 1; break;
    case SB_BOTTOM: top = static_cast<long>(m_rows); break;
    case SB_THUMBTRACK:
    // The position comes from GetScrollInfo because the one carried in the message is limited to
    // 16 bits.
    case SB_THUMBPOSITION: top = si.nTrackPos; break;
    default: return;
    }
    // The last page stays full: 100 rows with a page of 10 stop at top row 91. The signed
    // arithmetic lets a page up from row 3 reach -7 and clamp to 1 instead of wrapping.
    long maxTop = std::max<long>(1, static_cast<long>(m_rows) - page + 1);
    m_topRow = static_cast<ROWCOL>(std::clamp<long>(top, 1, maxTop));
    UpdateScrollBar();
    Invalidate(FALSE);
}

BOOL CGridWnd::ProcessKeys(CWnd*, UINT, UINT, UINT, UINT) { return FALSE; }

// Clamping lets callers pass oversized steps: in 100 rows, Home from row 7 computes -93 and lands
// on 1, and End computes 107 and lands on 100. With no current row, either direction lands on or
// after row 1.
void CGridWnd::MoveCurrent(long delta) {
    if (m_rows == 0) return;
    long r = std::clamp<long>(static_cast<long>(m_curRow) + delta, 1, static_cast<long>(m_rows));
    m_curRow = static_cast<ROWCOL>(r);
    if (m_curCol == 0) m_curCol = 1;
    // In row mode the selection follows the current row and replaces what was selected before.
    if (m_selMode == GRID_SELROW) {
        m_selected.clear();
        SelectRange(CGridRange(m_curRow, 0, m_curRow, m_cols));
    }
    ScrollCellInView(m_curRow, m_curCol);
    Invalidate(FALSE);
}

// A key goes first to the current cell's control, then to the ProcessKeys hook, and moves the
// current row only if neither handled it.
void CGridWnd::OnKeyDown(UINT ch, UINT rep, UINT flags) {
    CGridControl* ctl = m_curRow || m_curCol ? ControlOf(m_curRow, m_curCol) : nullptr;
    if (ctl && ctl->KeyPressed(WM_KEYDOWN, ch, rep, flags)) return;
    if (ProcessKeys(this, WM_KEYDOWN, ch, rep, flags)) return;
    long page = VisibleDataRows();
    switch (ch) {
    case VK_UP: MoveCurrent(-1); break;
    case VK_DOWN: MoveCurrent(1); break;
    case VK_PRIOR: MoveCurrent(-page); break;
    case VK_NEXT: MoveCurrent(page); break;
    case VK_HOME: MoveCurrent(-static_cast<long>(m_rows)); break;
    case VK_END: MoveCurrent(static_cast<long>(m_rows)); break;
    default: CWnd::OnKeyDown(ch, rep, flags); break;
    }
}

// Same order as OnKeyDown, but without navigation; an unhandled key goes to the default window
// procedure.
void CGridWnd::OnKeyUp(UINT ch, UINT rep, UINT flags) {
    CGridControl* ctl = m_curRow || m_curCol ? ControlOf(m_curRow, m_curCol) : nullptr;
    if (ctl && ctl->KeyPressed(WM_KEYUP, ch, rep, flags)) return;
    if (ProcessKeys(this, WM_KEYUP, ch, rep, flags)) return;
    Default();
}

// Without these codes a dialog would use the arrow keys to move between its controls and the grid
// would not see them.
UINT CGridWnd::OnGetDlgCode() { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

void CGridWnd::OnLButtonDown(UINT flags, CPoint pt) {
    // Focus is taken before the hit test, so a click beside the cells also directs keys to the
    // grid.
    SetFocus();
    ROWCOL r = 0, c = 0;
    if (!HitTest(pt, &r, &c)) return;
    m_pressed = true;
    m_pressRow = r;
    m_pressCol = c;
    m_pressControl = nullptr;
    // A press in the header row leaves the current cell and selection alone; one in the row-header
    // column makes column 1 current.
    if (r > 0) {
        m_curRow = r;
        m_curCol = c > 0 ? c : 1;
        if (m_selMode == GRID_SELROW) {
            m_selected.clear();
            SelectRange(CGridRange(r, 0, r, m_cols));
        }
    }
    // A control that returns TRUE here receives the moves and the release that follow, even when
    // the pointer leaves its cell.
    if (CGridControl* ctl = ControlOf(r, c); ctl && ctl->LButtonDown(flags, pt, GRID_HITSTART)) m_pressControl = ctl;
    OnLButtonHitRowCol(r, c, r, c, pt, flags, GRID_HITSTART);
    Invalidate(FALSE);
}

void CGridWnd::OnMouseMove(UINT flags, CPoint pt) {
    if (!m_pressed) return;
    ROWCOL r = m_pressRow, c = m_pressCol;
    // When the pointer is outside the cells, r and c keep the pressed cell, so the hook sees that
    // cell as the drag position.
    HitTest(pt, &r, &c);
    if (m_pressControl) m_pressControl->MouseMove(flags, pt, GRID_HITMOVE);
    OnLButtonHitRowCol(m_pressRow, m_pressCol, r, c, pt, flags, GRID_HITMOVE);
}

void CGridWnd::OnLButtonUp(UINT flags, CPoint pt) {
    if (!m_pressed) return;
    // The press ends before the control and hooks run, so a mouse move handled during those calls
    // is not taken as part of the drag.
    m_pressed = false;
    ROWCOL r = m_pressRow, c = m_pressCol;
    bool inside = HitTest(pt, &r, &c);
    if (m_pressControl) m_pressControl->LButtonUp(flags, pt, GRID_HITEND);
    m_pressControl = nullptr;
    OnLButtonHitRowCol(m_pressRow, m_pressCol, r, c, pt, flags, GRID_HITEND);
    // The inside test is needed because a failed HitTest leaves r and c equal to the pressed cell,
    // which would look like a click. The click hook runs after the control and the hit hook have
    // seen the release.
    if (inside && r == m_pressRow && c == m_pressCol) OnLButtonClickedRowCol(r, c, flags, pt);
    Invalidate(FALSE);
}

// Windows sends this in place of the second button-down, so no new press starts and the release
// after it is ignored by OnLButtonUp.
void CGridWnd::OnLButtonDblClk(UINT flags, CPoint pt) {
    ROWCOL r = 0, c = 0;
    if (HitTest(pt, &r, &c)) OnLButtonDblClkRowCol(r, c, flags, pt);
}
