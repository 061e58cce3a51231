// CTermView: the terminal's character and attribute buffers, their
// painting, the caret, typed keys and the "NO CARRIER" watch.
#include "TermView.h"

#include <algorithm>
#include <cstring>

// Indexed by the four-bit halves of an attribute byte, so it must keep 16 entries. In the lower
// half bit 0 adds blue, bit 1 green and bit 2 red: entry 6 is green plus red, RGB(128, 128, 0).
const COLORREF g_TermPalette[16] = {
    RGB(0, 0, 0),       RGB(0, 0, 128),     RGB(0, 128, 0),   RGB(0, 128, 128),
    RGB(128, 0, 0),     RGB(128, 0, 128),   RGB(128, 128, 0), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(0, 0, 255),     RGB(0, 255, 0),   RGB(0, 255, 255),
    RGB(255, 0, 0),     RGB(255, 0, 255),   RGB(255, 255, 0), RGB(255, 255, 255),
};

namespace {

// Shared by all terminal windows. While it is null, a function key only sets the controller's
// m_bQuickKey.
TermQuickKeyHandler g_quickKeyHandler = nullptr;

const char kNoCarrier[] = "NO CARRIER";
// The length without the closing null. CarrierWatch fills the controller's m_szCarrierWatch up to
// this count, so that array must hold at least as many characters.
constexpr int kNoCarrierLength = 10;

// Rows, columns and cell sizes the window accepts: whatever the settings
// hold, the live screen and one history row fit the buffers.
constexpr int kMaxScreenRows = TERM_BUFFER_ROWS - 1;
constexpr int kMaxCellPixels = 200;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Bytes from 0x80 up count as printable; only control codes and 0x7F do not.
bool Printable(int ch) { return ch >= 0x20 && ch != 0x7F; }

// Foreground 7 on background 1 gives 0x17. The masks also keep a negative char inside the palette.
unsigned char Attr(char foreground, char background) {
    return static_cast<unsigned char>(((background & 15) << 4) | (foreground & 15));
}

}  // namespace

// Hands back the previous handler so that a caller can put it back later.
TermQuickKeyHandler SetTermQuickKeyHandler(TermQuickKeyHandler handler) {
    TermQuickKeyHandler old = g_quickKeyHandler;
    g_quickKeyHandler = handler;
    return old;
}

IMPLEMENT_DYNAMIC(CTermView, CView)

BEGIN_MESSAGE_MAP(CTermView, CView)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_CHAR()
    ON_WM_KEYDOWN()
    ON_MESSAGE(WM_SYSKEYDOWN, OnSysKeyDown)
    ON_WM_RBUTTONDOWN()
    ON_MESSAGE(WM_TERM_REBUILD, OnRebuild)
    ON_MESSAGE(WM_TERM_PLACECARET, OnPlaceCaret)
END_MESSAGE_MAP()

CTermView::CTermView(CConnectionController& controller) : m_controller(controller) {
    // Comes first because the buffer fill needs the blank attribute and TakeFont needs the rows
    // and columns.
    TakeDisplaySettings();
    // The view opens one row above the live screen, so one history row shows; TakeFont makes the
    // window a row taller for it.
    m_nFirstRow = ScreenBase() - 1;
    m_nHistoryTop = ScreenBase() - 1;
    std::memset(m_szText, ' ', sizeof m_szText);
    std::memset(m_byAttr, m_chBlankAttr, sizeof m_byAttr);
    TakeFont();
}

CTermView::~CTermView() = default;

// The window is made and destroyed with its view, which owns the object.
void CTermView::PostNcDestroy() {}

void CTermView::TakeDisplaySettings() {
    m_nScreenRows = Clamp(m_controller.m_nRows, 1, kMaxScreenRows);
    m_nScreenCols = Clamp(m_controller.m_nColumns, 1, TERM_BUFFER_COLUMNS);
    m_chCurAttr = m_chBlankAttr = Attr(m_controller.m_chForeground, m_controller.m_chBackground);
    // A smaller screen pulls the cursor inside, since PutChar writes at the cursor without
    // checking it again: with 24 rows, row 30 becomes 23.
    m_nCursorRow = std::min(m_nCursorRow, m_nScreenRows - 1);
    m_nCursorCol = std::min(m_nCursorCol, m_nScreenCols - 1);
}

// The cell is the font record's width and height; a record without them
// (a negative height is a character height) still gives a usable cell.
void CTermView::TakeFont() {
    // The old font must be gone before the CFont object can take a new handle.
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_controller.m_lfFont);
    int h = m_controller.m_lfFont.lfHeight;
    if (h < 0) h = -h;
    int w = m_controller.m_lfFont.lfWidth;
    if (w < 0) w = -w;
    // A height of -12 without a width gives a cell of 12 by 6, and a record with neither gives 16
    // by 8. Both sides stay at least 1, because Layout and PaintCells divide by them.
    m_nCharHeight = h > 0 ? std::min(h, kMaxCellPixels) : 16;
    m_nCharWidth = w > 0 ? std::min(w, kMaxCellPixels) : std::max(1, m_nCharHeight / 2);
    // The rectangle goes back to the origin here; Layout then finds its place in the parent.
    m_rcWindow = CRect(0, 0, m_nScreenCols * m_nCharWidth, (m_nScreenRows + 1) * m_nCharHeight);
}

BOOL CTermView::CreateTerm(CWnd* pParent) {
    // Set before the window exists, because sizing messages can run Layout, which returns at once
    // without a parent.
    m_pParent = pParent;
    LPCSTR cls = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW);
    return CWnd::Create(cls, "", WS_CHILD | WS_VISIBLE, m_rcWindow, pParent, AFX_IDW_PANE_FIRST + 1);
}

int CTermView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CView::OnCreate(lpcs) == -1) return -1;
    m_pParent = CWnd::FromHandle(lpcs->hwndParent);
    m_bCaretShown = 1;
    return 0;
}

// PaintCells fills the background of each cell it covers, so erasing first would only cause
// flicker.
BOOL CTermView::OnEraseBkgnd(CDC*) { return TRUE; }

// ---------------------------------------------------------------------------
// Repainting.

void CTermView::InvalidateRows(int first, int last) {
    // The buffers can be written before the window exists; there is nothing to repaint then.
    if (!m_hWnd) return;
    first = std::max(first, m_nFirstRow);
    if (last < first) return;
    // Buffer rows become pixels relative to the first row shown. With first row 100, 16-pixel
    // cells and no offset, rows 101 to 102 cover y 16 to 48.
    CRect rc(0, (first - m_nFirstRow) * m_nCharHeight + m_nRowOffset, m_rcWindow.Width(),
             (last + 1 - m_nFirstRow) * m_nCharHeight + m_nRowOffset);
    ::InvalidateRect(m_hWnd, &rc, FALSE);
}

void CTermView::InvalidateCells(int row, int firstCol, int lastCol) {
    if (!m_hWnd || row < m_nFirstRow || lastCol < firstCol) return;
    CRect rc((firstCol - m_nFirstCol) * m_nCharWidth, (row - m_nFirstRow) * m_nCharHeight + m_nRowOffset,
             (lastCol + 1 - m_nFirstCol) * m_nCharWidth, (row + 1 - m_nFirstRow) * m_nCharHeight + m_nRowOffset);
    ::InvalidateRect(m_hWnd, &rc, FALSE);
}

void CTermView::OnPaint() {
    // The update region is taken before waiting for the lock, so cells invalidated during the wait
    // bring another WM_PAINT.
    CPaintDC dc(this);
    // Keeps others who write the buffers under this lock from changing them while the cells are
    // read.
    CLinkLock lock(m_controller);
    PaintCells(&dc, CRect(dc.m_ps.rcPaint));
}

// Every covered cell: its background, then its character. Cells are drawn
// one by one at their grid place, so that a font a little wider or
// narrower than the cell keeps the columns straight.
void CTermView::PaintCells(CDC* pDC, const CRect& update) {
    if (update.IsRectEmpty()) return;
    CFont* oldFont = pDC->SelectObject(&m_font);
    pDC->SetBkMode(TRANSPARENT);
    // m_nRowOffset is zero or negative, so subtracting it counts from the true top of the first
    // row. With offset -10 and 16-pixel cells, y 20 gives 30 / 16, the second row shown. The
    // bottom edge is exclusive, hence the -1 in the next step.
    int firstRow = m_nFirstRow + std::max(0, (update.top - m_nRowOffset) / m_nCharHeight);
    int lastRow = std::min(TERM_BUFFER_ROWS - 1, m_nFirstRow + (update.bottom - 1 - m_nRowOffset) / m_nCharHeight);
    int firstCol = m_nFirstCol + std::max(0, update.left / m_nCharWidth);
    int lastCol = std::min(TERM_BUFFER_COLUMNS - 1, m_nFirstCol + (update.right - 1) / m_nCharWidth);
    for (int row = std::max(0, firstRow); row <= lastRow; ++row) {
        int y = (row - m_nFirstRow) * m_nCharHeight + m_nRowOffset;
        int col = firstCol;
        while (col <= lastCol) {
            // A run of one attribute.
            unsigned char attr = m_byAttr[row][col];
            int end = col;
            while (end + 1 <= lastCol && m_byAttr[row][end + 1] == attr) ++end;
            int x = (col - m_nFirstCol) * m_nCharWidth;
            // The whole run's background is laid before its characters, so a glyph wider than its
            // cell is not cut off by the fill of the next cell in the run.
            pDC->FillSolidRect(x, y, (end - col + 1) * m_nCharWidth, m_nCharHeight, g_TermPalette[attr >> 4]);
            pDC->SetTextColor(g_TermPalette[attr & 15]);
            // Spaces and nulls are skipped, as their background is already in place.
            for (int c = col; c <= end; ++c)
                if (m_szText[row][c] != ' ' && m_szText[row][c] != '\0')
                    pDC->TextOut((c - m_nFirstCol) * m_nCharWidth, y, &m_szText[row][c], 1);
            col = end + 1;
        }
    }
    // The font must not stay selected in the DC, or a later DeleteObject in TakeFont could not
    // free it.
    pDC->SelectObject(oldFont);
}

// Windows ties a caret to the thread that owns the window, so the caret calls have to be made
// there. False as well when there is no window.
bool CTermView::OnOwnThread() const {
    return m_hWnd && ::GetWindowThreadProcessId(m_hWnd, NULL) == ::GetCurrentThreadId();
}

// The caret: two pixels wide for the beam shape, else the cell's width.
void CTermView::CreateTermCaret() {
    DestroyTermCaret();
    int width = m_controller.m_nCursorShape == 1 ? 2 : m_nCharWidth;
    m_bCaretCreated = ::CreateCaret(m_hWnd, NULL, width, m_nCharHeight);
    // Windows creates a caret hidden. The empty rectangle tells PlaceCaret that no width is
    // recorded yet, so it does not take this caret for one of the wrong shape.
    m_bCaretVisible = FALSE;
    m_rcCaret.SetRectEmpty();
}

void CTermView::DestroyTermCaret() {
    if (!m_bCaretCreated) return;
    if (m_bCaretVisible) ::HideCaret(m_hWnd);
    ::DestroyCaret();
    m_bCaretCreated = FALSE;
    m_bCaretVisible = FALSE;
}

// Brings the caret in line with the cursor, the focus and the visible area. Writers call it after
// each cursor change, from whichever thread they run on.
void CTermView::PlaceCaret() {
    if (!m_hWnd) return;
    if (!OnOwnThread()) {
        // One request at a time, however many characters the reader writes.
        if (!m_bCaretPending.exchange(1)) ::PostMessage(m_hWnd, WM_TERM_PLACECARET, 0, 0);
        return;
    }
    // The caret exists only while the window has the focus; OnSetFocus makes it and calls here
    // again.
    if (!m_bCaretCreated) return;
    int width = m_controller.m_nCursorShape == 1 ? 2 : m_nCharWidth;
    int x = (m_nCursorCol - m_nFirstCol) * m_nCharWidth;
    // The cursor row counts from the live screen, so ScreenBase() turns it into a buffer row
    // first. With base 100, cursor row 3, first row 99, 16-pixel cells and no offset, y is 64.
    int y = (ScreenBase() + m_nCursorRow - m_nFirstRow) * m_nCharHeight + m_nRowOffset;
    if (width != m_rcCaret.Width() && !m_rcCaret.IsRectEmpty()) {
        // The shape changed: a caret of the new width.
        CreateTermCaret();
    }
    m_rcCaret = CRect(x, y, x + width, y + m_nCharHeight);
    ::SetCaretPos(x, y);
    int visibleRow = ScreenBase() + m_nCursorRow - m_nFirstRow;
    int visibleCol = m_nCursorCol - m_nFirstCol;
    BOOL visible = m_bCaretShown && m_bHasFocus && visibleRow >= 0 && visibleRow < m_nVisibleRows && visibleCol >= 0 &&
                   visibleCol < m_nVisibleCols;
    // Windows counts hide calls, so show and hide are called only when the state changes. A caret
    // just recreated above is hidden and gets shown here.
    if (visible && !m_bCaretVisible) ::ShowCaret(m_hWnd);
    if (!visible && m_bCaretVisible) ::HideCaret(m_hWnd);
    m_bCaretVisible = visible;
}

LRESULT CTermView::OnPlaceCaret(WPARAM, LPARAM) {
    // Cleared before the cursor is read: a move that comes after this posts a new request instead
    // of being lost.
    m_bCaretPending = 0;
    CLinkLock lock(m_controller);
    PlaceCaret();
    return 0;
}

void CTermView::ShowCaret() {
    m_bCaretShown = 1;
    PlaceCaret();
}

void CTermView::HideCaret() {
    m_bCaretShown = 0;
    PlaceCaret();
}

void CTermView::OnSetFocus(CWnd*) {
    m_bHasFocus = 1;
    // Windows has one caret per message queue, so it is made on gaining the focus and given up in
    // OnKillFocus.
    CreateTermCaret();
    PlaceCaret();
}

void CTermView::OnKillFocus(CWnd*) {
    m_bHasFocus = 0;
    DestroyTermCaret();
}

// ---------------------------------------------------------------------------
// Layout.

void CTermView::OnSize(UINT, int, int) { Layout(); }

// Centres the window in the parent along a side where it fits and puts it at zero where it does
// not, then works out which part of the buffer shows.
void CTermView::Layout() {
    if (!m_hWnd || !m_pParent || !m_pParent->m_hWnd) return;
    CRect parent;
    m_pParent->GetClientRect(&parent);
    int w = parent.Width(), h = parent.Height();
    int W = m_rcWindow.Width(), H = m_rcWindow.Height();
    bool told = true;
    if (w >= W && h >= H) {
        // The offset is the wanted place minus the present one, so repeated calls do not drift. A
        // 640 by 400 window in an 800 by 600 parent goes to 80, 100.
        m_rcWindow.OffsetRect((w - W) / 2 - m_rcWindow.left, (h - H) / 2 - m_rcWindow.top);
    } else if (w < W && h < H) {
        m_pParent->SendMessage(WM_TERM_SCROLLBARS, 0);
        m_rcWindow.OffsetRect(-m_rcWindow.left, -m_rcWindow.top);
    } else if (w > W && h < H) {
        m_rcWindow.OffsetRect((w - W) / 2 - m_rcWindow.left, -m_rcWindow.top);
    } else if (w < W && h > H) {
        m_rcWindow.OffsetRect(-m_rcWindow.left, (h - H) / 2 - m_rcWindow.top);
    } else {
        told = false;
    }
    if (told) m_pParent->SendMessage(WM_TERM_SCROLLSIZES);
    CRect now;
    GetWindowRect(&now);
    // MoveWindow takes a child's place in the parent's client coordinates, so the screen rectangle
    // is converted before comparing.
    m_pParent->ScreenToClient(&now);
    // Moving can bring OnSize and with it Layout again; the comparison ends that once the window
    // is in place.
    if (now != m_rcWindow) MoveWindow(&m_rcWindow, TRUE);

    CRect client;
    GetClientRect(&client);
    m_nClientWidth = client.Width();
    m_nClientHeight = client.Height();
    m_nVisibleCols = m_nClientWidth / m_nCharWidth;
    m_nVisibleRows = m_nClientHeight / m_nCharHeight;
    int partial = m_nClientHeight % m_nCharHeight;
    m_nRowOffset = 0;
    // A part row left over is shown at the top, so the last row ends at the bottom edge. For 250
    // pixels and 16-pixel cells, 10 remain: 16 rows are visible, the first shifted up by 6.
    if (partial) {
        ++m_nVisibleRows;
        m_nRowOffset = partial - m_nCharHeight;
    }
    // Pulls the view back when more rows fit than the buffer has below the first one, so that
    // nothing past its end is shown.
    m_nFirstRow = std::min(m_nFirstRow, std::max(0, TERM_BUFFER_ROWS - m_nVisibleRows));
    m_nFirstCol = std::min(m_nFirstCol, std::max(0, TERM_BUFFER_COLUMNS - m_nVisibleCols));
    PlaceCaret();
}

LRESULT CTermView::OnRebuild(WPARAM, LPARAM) {
    Rebuild();
    return 0;
}

// Takes over changed settings while the text stays. The lock covers all of it, because sizes, cell
// and buffers do not agree with each other until the end.
void CTermView::Rebuild() {
    CLinkLock lock(m_controller);
    TakeDisplaySettings();
    m_nFirstRow = ScreenBase() - 1;
    // A taller screen takes rows from the history, so the history top must not be left inside the
    // live screen.
    m_nHistoryTop = std::min(m_nHistoryTop, ScreenBase() - 1);
    TakeFont();
    // Old colours are dropped everywhere, the history included, so that the new background applies
    // to the whole window.
    std::memset(m_byAttr, m_chBlankAttr, sizeof m_byAttr);
    m_bCaretShown = 1;
    // The cell may have a new size, and a caret cannot be resized, only made anew.
    if (m_bHasFocus && OnOwnThread()) CreateTermCaret();
    Layout();
    if (m_hWnd) Invalidate(FALSE);
}

// ---------------------------------------------------------------------------
// Buffer operations. Rows and columns are the live screen's, kept inside it.

void CTermView::BlankCells(int row, int firstCol, int lastCol, unsigned char attr) {
    // Columns are cut to the buffer and a row outside it is ignored. Nothing is invalidated here;
    // that is up to the caller.
    firstCol = std::max(firstCol, 0);
    lastCol = std::min(lastCol, TERM_BUFFER_COLUMNS - 1);
    if (row < 0 || row >= TERM_BUFFER_ROWS || lastCol < firstCol) return;
    std::memset(&m_szText[row][firstCol], ' ', static_cast<size_t>(lastCol - firstCol + 1));
    std::memset(&m_byAttr[row][firstCol], attr, static_cast<size_t>(lastCol - firstCol + 1));
}

void CTermView::Clear() {
    m_chCurAttr = m_chBlankAttr = Attr(m_controller.m_chForeground, m_controller.m_chBackground);
    // Blanks the full buffer width, not just the screen's columns, so no old text turns up if the
    // screen is widened later. The history is kept.
    for (int r = ScreenBase(); r < TERM_BUFFER_ROWS; ++r) BlankCells(r, 0, TERM_BUFFER_COLUMNS - 1, m_chBlankAttr);
    InvalidateRows(ScreenBase(), TERM_BUFFER_ROWS - 1);
    if (m_hWnd) ::UpdateWindow(m_hWnd);
}

void CTermView::SetCursor(int row, int col) {
    m_nCursorRow = Clamp(row, 0, m_nScreenRows - 1);
    m_nCursorCol = Clamp(col, 0, m_nScreenCols - 1);
    // From another thread the layer refuses the focus change, as it should.
    if (m_hWnd) ::SetFocus(m_hWnd);
    PlaceCaret();
}

void CTermView::NewLine() {
    // A line feed also returns to the first column, so a bare one from the line starts a fresh
    // row.
    m_nCursorCol = 0;
    if (++m_nCursorRow >= m_nScreenRows) {
        m_nCursorRow = m_nScreenRows - 1;
        // On the last row the text moves instead of the cursor, and the history gains a row until
        // its top reaches the start of the buffer.
        ScrollUp(1);
        if (m_nHistoryTop > 0) --m_nHistoryTop;
    }
}

// Watches the received characters for a line that starts with the text in kNoCarrier. It collects
// ten characters from a leading N and compares once: "NO DIALTONE" is collected up to "NO DIALTON"
// and dropped.
void CTermView::CarrierWatch(int ch) {
    CConnectionController& c = m_controller;
    if (!Printable(ch)) return;
    // PutChar sets the mark at a carriage return, and the first printable character uses it up. A
    // line feed in between is not printable and leaves it set.
    if (c.m_bLineStart) {
        c.m_bLineStart = 0;
        if (ch == 'N') {
            c.m_bCollecting = 1;
            c.m_nCarrierWatchLen = 0;
        }
    }
    if (!c.m_bCollecting) return;
    // The count lives in the controller, so it is brought into range before it serves as an index.
    if (c.m_nCarrierWatchLen < 0 || c.m_nCarrierWatchLen >= kNoCarrierLength) c.m_nCarrierWatchLen = 0;
    c.m_szCarrierWatch[c.m_nCarrierWatchLen++] = static_cast<char>(ch);
    if (c.m_nCarrierWatchLen < kNoCarrierLength) return;
    if (std::memcmp(c.m_szCarrierWatch, kNoCarrier, kNoCarrierLength) == 0) {
        // Only flags are set here, so the writer of the character is not held up by a hang-up.
        if (c.m_bHostMode) {
            c.m_bCarrierLost1 = 1;
            c.m_bCarrierLost2 = 1;
        } else {
            c.m_bHangUpRequest = 1;
        }
    }
    c.m_bCollecting = 0;
    c.m_nCarrierWatchLen = 0;
    std::memset(c.m_szCarrierWatch, 0, sizeof c.m_szCarrierWatch);
}

void CTermView::PutChar(int ch) {
    // A char passed with its sign extended becomes 0 to 255 again.
    ch &= 0xFF;
    m_controller.m_nLamp[LAMP_RXQUEUE] = LAMP_LIT;
    int row = ScreenBase() + m_nCursorRow;
    int oldRow = m_nCursorRow, oldCol = m_nCursorCol;
    switch (ch) {
    case 8:
        if (m_nCursorCol > 0) --m_nCursorCol;
        // Backspace removes the character it steps onto and pulls the rest of the row left; at
        // column 0 it removes the one under the cursor.
        DeleteChar(m_nCursorRow, m_nCursorCol);
        break;
    case 13:
        m_nCursorCol = 0;
        // Arms CarrierWatch for the next line; PutChar is the only place in these methods that
        // does so.
        m_controller.m_bLineStart = 1;
        PlaceCaret();
        InvalidateCells(row, oldCol, oldCol);
        return;
    case 10: NewLine(); break;
    default:
        CarrierWatch(ch);
        m_szText[row][m_nCursorCol] = static_cast<char>(ch);
        m_byAttr[row][m_nCursorCol] = m_chCurAttr;
        InvalidateCells(row, m_nCursorCol, m_nCursorCol);
        // The wrap comes right after the last column is filled: on 80 columns, a character at
        // column 79 leaves the cursor at column 0 of the next row.
        if (++m_nCursorCol >= m_nScreenCols) NewLine();
        break;
    }
    PlaceCaret();
    // Within one row, the cells the cursor left and reached are repainted. A row change by
    // scrolling has already invalidated the window.
    if (oldRow == m_nCursorRow) InvalidateCells(row, std::min(oldCol, m_nCursorCol), std::max(oldCol, m_nCursorCol));
}

// Writes a whole text with one repaint request per row and one caret move at the end. Unlike
// PutChar it does not feed CarrierWatch or light the lamp, and a backspace only moves the cursor.
void CTermView::PutText(const char* text) {
    if (!text) return;
    // first and last span the columns touched in lineRow since the last flush.
    int lineRow = ScreenBase() + m_nCursorRow, first = m_nCursorCol, last = m_nCursorCol;
    auto flush = [&] { InvalidateCells(lineRow, first, last); };
    for (const char* p = text; *p; ++p) {
        int ch = static_cast<unsigned char>(*p);
        int before = m_nCursorRow;
        switch (ch) {
        case 8:
            if (m_nCursorCol > 0) --m_nCursorCol;
            break;
        case 13: m_nCursorCol = 0; break;
        case 10: NewLine(); break;
        default: {
            int row = ScreenBase() + m_nCursorRow;
            m_szText[row][m_nCursorCol] = static_cast<char>(ch);
            m_byAttr[row][m_nCursorCol] = m_chCurAttr;
            last = std::max(last, m_nCursorCol);
            if (++m_nCursorCol >= m_nScreenCols) NewLine();
            break;
        }
        }
        // A line feed on the last row scrolls and leaves the row number as it was, so the
        // character is tested too.
        if (m_nCursorRow != before || ch == 10) {
            flush();
            lineRow = ScreenBase() + m_nCursorRow;
            first = last = m_nCursorCol;
        } else {
            first = std::min(first, m_nCursorCol);
            last = std::max(last, m_nCursorCol);
        }
    }
    flush();
    PlaceCaret();
}

void CTermView::ClearToEndOfLine(int row, int col) {
    row = Clamp(row, 0, m_nScreenRows - 1);
    col = Clamp(col, 0, m_nScreenCols - 1);
    BlankCells(ScreenBase() + row, col, m_nScreenCols - 1, m_chBlankAttr);
    InvalidateCells(ScreenBase() + row, col, m_nScreenCols - 1);
}

void CTermView::ClearToEndOfScreen(int row, int col) {
    // The cursor's row is erased from the column on; the rows below it are erased whole.
    ClearToEndOfLine(row, col);
    row = Clamp(row, 0, m_nScreenRows - 1);
    for (int r = row + 1; r < m_nScreenRows; ++r) BlankCells(ScreenBase() + r, 0, m_nScreenCols - 1, m_chCurAttr);
    InvalidateRows(ScreenBase() + row + 1, TERM_BUFFER_ROWS - 1);
}

void CTermView::DeleteChar(int row, int col) {
    row = Clamp(row, 0, m_nScreenRows - 1);
    col = Clamp(col, 0, m_nScreenCols - 1);
    // n counts the cells to the right of the column. On 80 columns at column 77, two cells move
    // left and column 79 becomes blank; at the last column nothing moves.
    int r = ScreenBase() + row, n = m_nScreenCols - 1 - col;
    if (n > 0) {
        std::memmove(&m_szText[r][col], &m_szText[r][col + 1], static_cast<size_t>(n));
        std::memmove(&m_byAttr[r][col], &m_byAttr[r][col + 1], static_cast<size_t>(n));
    }
    BlankCells(r, m_nScreenCols - 1, m_nScreenCols - 1, m_chBlankAttr);
    InvalidateCells(r, col, m_nScreenCols - 1);
}

// The mirror of DeleteChar: the cells from the column on move right by one, and the row's last
// character is lost.
void CTermView::InsertChar(int row, int col, int ch) {
    row = Clamp(row, 0, m_nScreenRows - 1);
    col = Clamp(col, 0, m_nScreenCols - 1);
    int r = ScreenBase() + row, n = m_nScreenCols - 1 - col;
    if (n > 0) {
        std::memmove(&m_szText[r][col + 1], &m_szText[r][col], static_cast<size_t>(n));
        std::memmove(&m_byAttr[r][col + 1], &m_byAttr[r][col], static_cast<size_t>(n));
    }
    m_szText[r][col] = static_cast<char>(ch);
    m_byAttr[r][col] = m_chBlankAttr;
    InvalidateCells(r, col, m_nScreenCols - 1);
}

// Moves the whole buffer, history and live screen together; the oldest n rows drop out at the top.
// The cursor and m_nHistoryTop are not touched, so callers adjust them.
void CTermView::ScrollUp(int n) {
    // With n equal to the buffer's rows nothing is kept and every row becomes blank.
    n = Clamp(n, 0, TERM_BUFFER_ROWS);
    if (n == 0) return;
    size_t keep = static_cast<size_t>(TERM_BUFFER_ROWS - n) * TERM_BUFFER_COLUMNS;
    std::memmove(m_szText[0], m_szText[n], keep);
    std::memmove(m_byAttr[0], m_byAttr[n], keep);
    for (int r = TERM_BUFFER_ROWS - n; r < TERM_BUFFER_ROWS; ++r) BlankCells(r, 0, TERM_BUFFER_COLUMNS - 1, m_chBlankAttr);
    if (m_hWnd) ::InvalidateRect(m_hWnd, NULL, FALSE);
}

// The mirror of ScrollUp: rows at the buffer's end are lost, the newest history rows come into the
// live screen and blank rows enter at the top of the buffer.
void CTermView::ScrollDown(int n) {
    n = Clamp(n, 0, TERM_BUFFER_ROWS);
    if (n == 0) return;
    size_t keep = static_cast<size_t>(TERM_BUFFER_ROWS - n) * TERM_BUFFER_COLUMNS;
    std::memmove(m_szText[n], m_szText[0], keep);
    std::memmove(m_byAttr[n], m_byAttr[0], keep);
    for (int r = 0; r < n; ++r) BlankCells(r, 0, TERM_BUFFER_COLUMNS - 1, m_chBlankAttr);
    if (m_hWnd) ::InvalidateRect(m_hWnd, NULL, FALSE);
}

// ---------------------------------------------------------------------------
// Keys and the mouse.

void CTermView::OnChar(UINT nChar, UINT, UINT) {
    CConnectionController& c = m_controller;
    // With no port open the key is dropped before any lamp or echo.
    if (!c.m_bPortOpen) return;
    c.m_nLamp[LAMP_TXQUEUE] = LAMP_LIT;
    // Posted rather than sent, so typing does not wait for the parent to handle the key.
    if (m_pParent && m_pParent->m_hWnd) m_pParent->PostMessage(WM_TERM_SENDKEY, nChar);
    if (c.m_bHostMode && c.m_bOnline) {
        if (c.m_pScreenDriver) {
            // Held just for the echo and released before the key goes to the mailbox.
            CLinkLock lock(c);
            c.m_pScreenDriver->PutChar(static_cast<int>(nChar & 0xFF));
        }
        // A key typed while the script has not taken the last one is
        // dropped: the window never waits for the script.
        c.PutMailboxKey(static_cast<int>(nChar & 0xFF));
    }
}

// nIndex counts from 0 for F1 to 11 for F12.
void CTermView::RunQuickKey(int nIndex) {
    m_controller.m_bQuickKey = 1;
    if (g_quickKeyHandler) g_quickKeyHandler(nIndex);
}

void CTermView::OnKeyDown(UINT nChar, UINT, UINT) {
    if (nChar >= VK_F1 && nChar <= VK_F12) RunQuickKey(static_cast<int>(nChar - VK_F1));
    Default();
}

LRESULT CTermView::OnSysKeyDown(WPARAM wParam, LPARAM) {
    m_controller.m_bQuickKey = 1;
    // Windows delivers F10 as a system key, so it does not reach OnKeyDown; 9 is the same index
    // VK_F10 - VK_F1 would give there.
    if (wParam == VK_F10) RunQuickKey(9);
    return Default();
}

void CTermView::OnRButtonDown(UINT, CPoint point) {
    // The frame gets screen coordinates, which do not depend on where this window lies.
    ClientToScreen(&point);
    CWnd* frame = GetParentFrame();
    if (!frame) frame = GetTopLevelParent();
    // The message carries x times 65536 plus y, so x is in the high half, the reverse of the usual
    // mouse messages: 300, 200 becomes 19661000.
    if (frame && frame->m_hWnd)
        frame->SendMessage(WM_TERM_CONTEXTMENU, 0, static_cast<LPARAM>(point.x) * 65536 + point.y);
}
