// Frame windows: made from a resource id (menu, accelerators, title), bars
// laid out along the edges, command routing through the active view and
// its document to the application, update handlers of the menu bar, and
// the menu bar model of top-level windows.
#include "cmn_internal.h"

#include <afxext.h>

#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#endif

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Menu bars.

BOOL SetMenu(HWND h, HMENU menu) {
    auto r = afxui::Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A child window has no menu bar, and GetMenu answers NULL for one as well, so the call is
    // refused before anything is stored.
    if (r->style & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(afxui::TableLock());
        r->menu = menu;
    }
    // The lock's scope has ended by here, so the table is not held while the menu bar is updated.
    afxui::RunOnGui([h] { afxui::UpdateMenuBar(h); });
    return TRUE;
}

HMENU GetMenu(HWND h) {
    auto r = afxui::Find(h);
    if (!r) return NULL;
    std::lock_guard<std::mutex> g(afxui::TableLock());
    return (r->style & WS_CHILD) ? NULL : r->menu;
}

BOOL DrawMenuBar(HWND h) {
    if (!afxui::Find(h)) return FALSE;
    afxui::RunOnGui([h] { afxui::UpdateMenuBar(h); });
    return TRUE;
}

namespace {

// The string of id through the resource chain ("" when missing).
CString ResString(UINT id) {
    CString s;
    if (id) s.LoadString(id);
    return s;
}

// The part of a command string before its first '\n' (the prompt) or
// after it (the tool tip).
CString Part(const CString& s, bool after) {
    // For "Open a file\nOpen" the prompt is "Open a file" and the tip is "Open". A string without
    // a newline is all prompt and has no tip.
    int nl = s.Find('\n');
    if (nl < 0) return after ? CString() : s;
    return after ? s.Mid(nl + 1) : s.Left(nl);
}

// The first module in the chain that has the menu wins, and the NULL module is asked last. The
// result is NULL when none has it.
HMENU LoadMenuFromChain(UINT id) {
    for (HINSTANCE h : AfxResourceChain())
        if (HMENU m = ::LoadMenu(h, MAKEINTRESOURCE(id))) return m;
    return ::LoadMenu(NULL, MAKEINTRESOURCE(id));
}

HACCEL LoadAccelFromChain(UINT id) {
    for (HINSTANCE h : AfxResourceChain())
        if (HACCEL a = ::LoadAccelerators(h, MAKEINTRESOURCE(id))) return a;
    return ::LoadAccelerators(NULL, MAKEINTRESOURCE(id));
}

// The class of frames and views, under a fixed name so that a program can
// copy its attributes for a class of its own.
constexpr const char kFrameClass[] = "AfxFrameOrView";

LRESULT CALLBACK FrameClassProc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProc(h, m, w, l); }

void RegisterFrameClass() {
    static std::once_flag once;
    // call_once lets more than one thread ask for the class at the same time without registering
    // it twice.
    std::call_once(once, [] {
        WNDCLASS wc{};
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = &FrameClassProc;
        // A class brush may be a system colour index plus one; the added one keeps index 0 from
        // reading as no brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kFrameClass;
        ::RegisterClass(&wc);
    });
}

// Gives null for a child without a permanent CWnd and for one whose object is not a control bar,
// so callers can pass each child they walk over.
CControlBar* BarOf(HWND h) { return dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(h)); }

// Looks at the direct children before going down into them, so a direct child with the id wins
// over a deeper one. The descent lets GetMessageBar find a status bar that is nested below the
// frame.
HWND DescendantWithId(HWND parent, int id) {
    for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (::GetDlgCtrlID(c) == id) return c;
    for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (HWND d = DescendantWithId(c, id)) return d;
    return NULL;
}

}  // namespace

namespace afxui {
// Registers the class before giving out its name, so the name can go straight into window
// creation.
const char* FrameClassName() {
    RegisterFrameClass();
    return kFrameClass;
}
}  // namespace afxui

// ---------------------------------------------------------------------------
// CFrameWnd.

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

// The toolbar and status bar ids serve as both command and child id: OnUpdateControlBarMenu and
// OnBarCheck look the bar up by the command's id, so a bar must be created with the id of its menu
// item.
BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_INITMENUPOPUP()
    ON_MESSAGE(WM_SETMESSAGESTRING, OnSetMessageString)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUIMsg)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXT, 0, 0xFFFF, OnToolTipText)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateControlBarMenu)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateControlBarMenu)
    ON_COMMAND_EX(ID_VIEW_TOOLBAR, OnBarCheck)
    ON_COMMAND_EX(ID_VIEW_STATUS_BAR, OnBarCheck)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_CAPS, OnUpdateKeyIndicator)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_NUM, OnUpdateKeyIndicator)
    ON_UPDATE_COMMAND_UI(ID_INDICATOR_SCRL, OnUpdateKeyIndicator)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() { m_nIDLastMessage = static_cast<UINT>(-1); }

// A table held in m_hAccelTable belongs to the frame and must not have a second owner.
CFrameWnd::~CFrameWnd() {
    if (m_hAccelTable) ::DestroyAcceleratorTable(m_hAccelTable);
}

// LoadFrame passes no class name and depends on this function to fill it in.
BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass) cs.lpszClass = afxui::FrameClassName();
    // A document's name comes first in the title.
    if (cs.style & FWS_ADDTOTITLE) cs.style |= FWS_PREFIXTITLE;
    return TRUE;
}

// Loads the named menu first and gives up before a window exists if it is missing. Until CreateEx
// succeeds, the menu is this function's to destroy.
BOOL CFrameWnd::Create(LPCSTR cls, LPCSTR name, DWORD style, const RECT& rc, CWnd* parent, LPCSTR menuName, DWORD exStyle,
                       CCreateContext* ctx) {
    HMENU menu = NULL;
    if (menuName) {
        for (HINSTANCE h : AfxResourceChain())
            if ((menu = ::LoadMenu(h, menuName)) != NULL) break;
        if (!menu) menu = ::LoadMenu(NULL, menuName);
        if (!menu) return FALSE;
    }
    m_strTitle = name ? name : "";
    int x = rc.left, y = rc.top, cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    // A left side of CW_USEDEFAULT, as in rectDefault, leaves both place and size to the system;
    // the other sides then do not count.
    if (rc.left == CW_USEDEFAULT) {
        x = y = CW_USEDEFAULT;
        cx = cy = CW_USEDEFAULT;
    }
    // On failure the frame object may already be deleted through PostNcDestroy, so only the local
    // menu handle is touched.
    if (!CreateEx(exStyle, cls, name, style, x, y, cx, cy, parent ? parent->m_hWnd : NULL, menu, ctx)) {
        if (menu) ::DestroyMenu(menu);
        return FALSE;
    }
    return TRUE;
}

// One id names the title string, menu, accelerators and icon. The members are set before CreateEx,
// so handlers that run during creation already find them.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* ctx) {
    m_nIDHelp = id;
    m_nIDResource = id;
    CString title = Part(ResString(id), false);
    HMENU menu = LoadMenuFromChain(id);
    m_hMenuDefault = menu;
    // A table that is already there is kept, so a second call does not lose the first handle.
    if (!m_hAccelTable) m_hAccelTable = LoadAccelFromChain(id);
    m_strTitle = title;
    if (!CreateEx(0, NULL, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  parent ? parent->m_hWnd : NULL, menu, ctx)) {
        // The frame object is gone when its window was made and destroyed.
        return FALSE;
    }
    // The icon of the same id is the window's.
    HICON icon = NULL;
    for (HINSTANCE h : AfxResourceChain())
        if ((icon = ::LoadIcon(h, MAKEINTRESOURCE(id))) != NULL) break;
    if (!icon) icon = ::LoadIcon(NULL, MAKEINTRESOURCE(id));
    if (icon && ::IsWindow(m_hWnd)) {
        // The lambda takes copies of the handles, not the frame, and looks up the widget only when
        // it runs.
        HWND self = m_hWnd;
        afxui::RunOnGui([self, icon] {
            if (QWidget* w = afxui::WidgetOf(self)) w->setWindowIcon(afxui::IconOf(icon));
        });
    }
    return TRUE;
}

// A result of -1 makes window creation fail, so a client view that cannot be made takes the frame
// down with it. The CCreateContext arrives through lpCreateParams, as handed to CreateEx.
int CFrameWnd::OnCreate(LPCREATESTRUCT cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    auto* ctx = static_cast<CCreateContext*>(cs ? cs->lpCreateParams : nullptr);
    if (!OnCreateClient(cs, ctx)) return -1;
    // The prompt pane shows the idle text from the first idle on.
    ::PostMessage(m_hWnd, WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE, 0);
    return 0;
}

// Without a view class the frame succeeds with an empty client area. Otherwise the view gets
// AFX_IDW_PANE_FIRST, the id by which RecalcLayout and InitialUpdateFrame find it again.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* ctx) {
    if (ctx && ctx->m_pNewViewClass) return CreateView(ctx, AFX_IDW_PANE_FIRST) != nullptr;
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* ctx, UINT id) {
    if (!ctx || !ctx->m_pNewViewClass) return nullptr;
    CObject* obj = ctx->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CWnd*>(obj);
    if (!view) {
        // Frees an object whose class turned out not to be a window; when CreateObject gave null,
        // the delete does nothing.
        delete obj;
        return nullptr;
    }
    // The empty rectangle is only a start: the next RecalcLayout gives the pane what the bars
    // leave.
    RECT rc{0, 0, 0, 0};
    if (!view->Create(NULL, NULL, WS_CHILD | WS_VISIBLE | WS_BORDER, rc, this, id, ctx)) {
        // A view that was made and destroyed deleted itself.
        return nullptr;
    }
    return view;
}

// Works out the area the visible bars leave, without moving anything. A bar with no alignment
// counts as a top bar. A client area 300 high with a 30 high top bar and a 20 high bottom bar
// gives top 30 and bottom 280.
void CFrameWnd::GetClientRectLeft(LPRECT out) const {
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        CControlBar* bar = BarOf(c);
        if (!bar || !::IsWindowVisible(c) || (::GetWindowLong(c, GWL_STYLE) & WS_VISIBLE) == 0) continue;
        DWORD align = bar->m_dwStyle & CBRS_ALIGN_ANY;
        bool horz = (align & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0 || align == 0;
        CSize sz = bar->CalcFixedLayout(TRUE, horz);
        if (align & CBRS_ALIGN_BOTTOM) {
            rc.bottom -= sz.cy;
        } else if (align & CBRS_ALIGN_LEFT) {
            rc.left += sz.cx;
        } else if (align & CBRS_ALIGN_RIGHT) {
            rc.right -= sz.cx;
        } else {
            rc.top += sz.cy;
        }
    }
    // Bars deeper than the frame would turn the rectangle inside out; it collapses to zero height
    // or width instead.
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    if (rc.right < rc.left) rc.right = rc.left;
    *out = rc;
}

namespace {
// Reduces the alignment to a single edge: the first of top, bottom, left and right whose bit is
// set, or top when none is. Docking and layout both use it, so they agree on where a bar belongs.
DWORD EdgeOf(const CControlBar* bar) {
    DWORD a = bar->m_dwStyle & CBRS_ALIGN_ANY;
    if (a & CBRS_ALIGN_TOP) return CBRS_ALIGN_TOP;
    if (a & CBRS_ALIGN_BOTTOM) return CBRS_ALIGN_BOTTOM;
    if (a & CBRS_ALIGN_LEFT) return CBRS_ALIGN_LEFT;
    if (a & CBRS_ALIGN_RIGHT) return CBRS_ALIGN_RIGHT;
    return CBRS_ALIGN_TOP;
}
}  // namespace

void CFrameWnd::RecalcLayout(BOOL) {
    if (!m_hWnd) return;
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    // Visible bars in z-order (creation order). Each takes its strip of
    // what is left; docked bars of one row share one strip, the row taken
    // where its first bar comes.
    std::vector<CControlBar*> bars;
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (CControlBar* bar = BarOf(c); bar && (::GetWindowLong(c, GWL_STYLE) & WS_VISIBLE)) bars.push_back(bar);
    // A bar can be placed early, as part of an earlier bar's row; the flag keeps the outer loop
    // from giving it a second strip.
    std::vector<bool> placed(bars.size(), false);
    for (size_t i = 0; i < bars.size(); ++i) {
        if (placed[i]) continue;
        DWORD edge = EdgeOf(bars[i]);
        bool horz = edge == CBRS_ALIGN_TOP || edge == CBRS_ALIGN_BOTTOM;
        std::vector<size_t> row{i};
        // Only top and bottom bars with a row number share a strip. A negative m_nDockRow means
        // the bar is in no row and gets a strip of its own.
        if (bars[i]->m_nDockRow >= 0 && horz)
            for (size_t j = i + 1; j < bars.size(); ++j)
                if (!placed[j] && EdgeOf(bars[j]) == edge && bars[j]->m_nDockRow == bars[i]->m_nDockRow) row.push_back(j);
        // The sort is stable, so bars with equal m_nDockX keep their z-order.
        if (row.size() > 1)
            std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return bars[a]->m_nDockX < bars[b]->m_nDockX; });
        // The strip is as deep as the deepest bar in the row: heights of 26 and 30 give 30, and
        // both bars are stretched to it.
        int thick = 0;
        std::vector<CSize> sizes;
        for (size_t k : row) {
            CSize sz = bars[k]->CalcFixedLayout(TRUE, horz);
            sizes.push_back(sz);
            thick = std::max(thick, static_cast<int>(horz ? sz.cy : sz.cx));
        }
        // Each cut stops at the opposite side of rc. With 20 left between top and bottom, a 30
        // deep top bar gets 20 and rc ends up empty, not negative.
        RECT strip = rc;
        if (edge == CBRS_ALIGN_BOTTOM) {
            strip.top = std::max(rc.top, rc.bottom - thick);
            rc.bottom = strip.top;
        } else if (edge == CBRS_ALIGN_LEFT) {
            strip.right = std::min(rc.right, rc.left + thick);
            rc.left = strip.right;
        } else if (edge == CBRS_ALIGN_RIGHT) {
            strip.left = std::max(rc.left, rc.right - thick);
            rc.right = strip.left;
        } else {
            strip.bottom = std::min(rc.bottom, rc.top + thick);
            rc.top = strip.bottom;
        }
        // A bar in no row fills its whole strip. A docked one goes on to the code below and keeps
        // its own length, even when it is alone in its row.
        if (row.size() == 1 && bars[i]->m_nDockRow < 0) {
            ::SetWindowPos(bars[i]->m_hWnd, NULL, strip.left, strip.top, strip.right - strip.left, strip.bottom - strip.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            placed[i] = true;
            continue;
        }
        // A row: each bar at its own length from its place, after the one
        // before it, pulled back to end inside the frame.
        int x = strip.left;
        for (size_t n = 0; n < row.size(); ++n) {
            CControlBar* bar = bars[row[n]];
            int len = static_cast<int>(horz ? sizes[n].cx : sizes[n].cy);
            int limit = horz ? strip.right : strip.bottom;
            // With the length held to the strip's, limit - len below cannot fall before the
            // strip's start.
            len = std::min(len, limit - (horz ? strip.left : strip.top));
            int at = std::max(x, (horz ? strip.left : strip.top) + bar->m_nDockX);
            // Take a top strip from 0 to 400 whose first bar ended at 150. A bar 200 long with
            // m_nDockX 300 would end at 500, so it is pulled back to 200. With m_nDockX 100 it
            // would start at 150, right after the first bar.
            if (at + len > limit) at = std::max(x, limit - len);
            if (horz)
                ::SetWindowPos(bar->m_hWnd, NULL, at, strip.top, len, strip.bottom - strip.top, SWP_NOZORDER | SWP_NOACTIVATE);
            else
                ::SetWindowPos(bar->m_hWnd, NULL, strip.left, at, strip.right - strip.left, len, SWP_NOZORDER | SWP_NOACTIVATE);
            x = at + len;
            placed[row[n]] = true;
        }
    }
    // The pane goes last because rc is its final size only after the bars have taken their strips.
    // A frame without a pane just has its bars placed.
    if (HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::SetWindowPos(pane, NULL, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A minimized frame has no useful client area, and a layout for it would squeeze the bars and the
// pane to nothing.
void CFrameWnd::OnSize(UINT type, int, int) {
    if (type != 1 /* SIZE_MINIMIZED */) RecalcLayout();
}

// The member changes before either view is told, so a handler that asks the frame already gets the
// new view. The old view hears first. A null view leaves the frame with none active.
void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
    CView* old = m_pViewActive;
    if (old == view) return;
    m_pViewActive = view;
    if (notify) {
        if (old) old->OnActivateView(FALSE, view, old);
        if (view) view->OnActivateView(TRUE, view, old);
    }
}

CDocument* CFrameWnd::GetActiveDocument() {
    CView* v = GetActiveView();
    return v ? v->GetDocument() : nullptr;
}

void CFrameWnd::ActivateFrame(int show) {
    // With -1 the main frame, on the application's own thread, uses the start-up show command
    // once. m_nCmdShow is then set to -1, so later calls fall back to SW_SHOW.
    if (show == -1) {
        show = SW_SHOW;
        CWinThread* thread = AfxGetThread();
        if (CWinApp* app = AfxGetApp(); app && thread == app && app->m_pMainWnd == this && app->m_nCmdShow != -1) {
            show = app->m_nCmdShow;
            app->m_nCmdShow = -1;
        }
    }
    ::ShowWindow(m_hWnd, show);
    if (show != SW_HIDE) ::BringWindowToTop(m_hWnd);
}

// Gets a new frame ready in order: active view, initial updates, title, layout, show. Showing
// comes last so that the window appears with its content in place.
void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL visible) {
    if (!GetActiveView()) {
        if (auto* view = dynamic_cast<CView*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))))
            SetActiveView(view, FALSE);
    }
    if (visible) {
        // Every view of the frame (the active one included) starts now.
        std::vector<CView*> views;
        // The views are collected first because OnInitialUpdate may change the frame's children
        // and upset a walk along the siblings.
        for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            if (auto* v = dynamic_cast<CView*>(CWnd::FromHandlePermanent(c))) views.push_back(v);
        for (CView* v : views)
            if (!doc || v->GetDocument() == doc) v->OnInitialUpdate();
    }
    OnUpdateFrameTitle(TRUE);
    RecalcLayout();
    if (visible) ActivateFrame(-1);
}

// With the title "Editor" and a document "Notes", the prefix style gives "Notes - Editor", and
// without it the result is "Editor - Notes". m_strTitle is only read, so repeated calls do not
// pile up names.
void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
    CString title = m_strTitle;
    CDocument* doc = GetActiveDocument();
    if (addToTitle && (GetStyle() & FWS_ADDTOTITLE) && doc) {
        if (GetStyle() & FWS_PREFIXTITLE) title = doc->GetTitle() + " - " + m_strTitle;
        else title = m_strTitle + " - " + doc->GetTitle();
    }
    AfxSetWindowText(m_hWnd, title);
}

// Records the bar's edge, row and offset and leaves the moving to RecalcLayout. lpRect is in
// screen coordinates, since it is compared with GetWindowRect; without it the bar opens a new row.
void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId, LPCRECT lpRect) {
    if (!bar || !bar->m_hWnd) return;
    // The edge: the dock bar's, else the first the bar and the frame allow.
    DWORD edge = 0;
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_TOP: edge = CBRS_ALIGN_TOP; break;
    case AFX_IDW_DOCKBAR_BOTTOM: edge = CBRS_ALIGN_BOTTOM; break;
    case AFX_IDW_DOCKBAR_LEFT: edge = CBRS_ALIGN_LEFT; break;
    case AFX_IDW_DOCKBAR_RIGHT: edge = CBRS_ALIGN_RIGHT; break;
    default: {
        // A frame with no dock style of its own puts no limit on the bar. If bar and frame allow
        // no edge in common, the bar keeps its present one.
        DWORD allowed = bar->m_dwDockStyle & (m_dwDockStyle ? m_dwDockStyle : CBRS_ALIGN_ANY);
        for (DWORD e : {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT})
            if (allowed & e) {
                edge = e;
                break;
            }
        if (!edge) edge = EdgeOf(bar);
    }
    }
    bar->m_dwStyle = (bar->m_dwStyle & ~CBRS_ALIGN_ANY) | edge;
    // The row: the one of a docked bar at that edge across whose height the
    // rectangle's top lies, else a new one.
    int row = -1, last = -1;
    RECT frame;
    ::GetClientRect(m_hWnd, &frame);
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        CControlBar* other = BarOf(c);
        if (!other || other == bar || other->m_nDockRow < 0 || EdgeOf(other) != edge) continue;
        last = std::max(last, other->m_nDockRow);
        RECT r;
        ::GetWindowRect(c, &r);
        if (lpRect && lpRect->top >= r.top && lpRect->top < r.bottom) row = other->m_nDockRow;
    }
    // A new row is numbered after the highest in use at this edge: rows 0 and 2 give 3, and the
    // first docked bar gets 0.
    bar->m_nDockRow = row >= 0 ? row : last + 1;
    // The offset is kept only when the bar joins a row, turned from screen to client position: a
    // left of 350 with the client area starting at 300 gives 50.
    bar->m_nDockX = (lpRect && row >= 0) ? std::max(0, static_cast<int>(lpRect->left - origin.x)) : 0;
    RecalcLayout();
}

// The bar is shown without activation, so the focus stays where it is. The layout must run again
// because it counts only bars with WS_VISIBLE.
void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
    if (!bar || !bar->m_hWnd) return;
    ::ShowWindow(bar->m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
    RecalcLayout();
}

CControlBar* CFrameWnd::GetControlBar(UINT id) {
    HWND c = ::GetDlgItem(m_hWnd, static_cast<int>(id));
    return c ? BarOf(c) : nullptr;
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* ui) {
    CControlBar* bar = GetControlBar(ui->m_nID);
    if (!bar) {
        // With no such bar in this frame, another handler may answer for the item.
        ui->ContinueRouting();
        return;
    }
    // The style bit tells the bar's own state even while the frame is hidden, when IsWindowVisible
    // would say no.
    ui->SetCheck((bar->GetStyle() & WS_VISIBLE) != 0);
}

BOOL CFrameWnd::OnBarCheck(UINT id) {
    CControlBar* bar = GetControlBar(id);
    // FALSE lets the command go on to other handlers when the frame has no bar with this id.
    if (!bar) return FALSE;
    ShowControlBar(bar, (bar->GetStyle() & WS_VISIBLE) == 0, FALSE);
    return TRUE;
}

// The keyboard's lock states are not known here: their panes stay empty.
void CFrameWnd::OnUpdateKeyIndicator(CCmdUI* ui) { ui->Enable(FALSE); }

void CFrameWnd::GetMessageString(UINT id, CString& out) const { out = Part(ResString(id), false); }

CString CFrameWnd::GetToolTipString(UINT id) { return Part(ResString(id), true); }

CWnd* CFrameWnd::GetMessageBar() { return CWnd::FromHandlePermanent(DescendantWithId(m_hWnd, AFX_IDW_STATUS_BAR)); }

// Frames must be made with new, and nothing may touch one once its window has been destroyed.
void CFrameWnd::PostNcDestroy() { delete this; }

void CFrameWnd::SetMessageText(LPCSTR text) {
    if (auto* bar = dynamic_cast<CStatusBar*>(GetMessageBar())) bar->SetPaneText(0, text);
}

// Id 0 and AFX_IDS_IDLEMESSAGE both mean the idle text and are recorded as 0. The recorded id is
// what OnIdleUpdateCmdUI compares, so it must change together with the pane.
void CFrameWnd::SetMessageText(UINT id) {
    CString text;
    if (id == 0 || id == AFX_IDS_IDLEMESSAGE) {
        text = ResString(AFX_IDS_IDLEMESSAGE);
        if (text.IsEmpty()) text = "Ready";
        id = 0;
    } else {
        GetMessageString(id, text);
    }
    SetMessageText(text);
    m_nIDLastMessage = id;
}

// A non-null lp is a string that must stay alive until the message is handled. It is recorded as
// -1, so OnIdleUpdateCmdUI finds it different from a tracked id and writes that id's text over it.
LRESULT CFrameWnd::OnSetMessageString(WPARAM wp, LPARAM lp) {
    if (lp) {
        SetMessageText(reinterpret_cast<LPCSTR>(lp));
        m_nIDLastMessage = static_cast<UINT>(-1);
    } else {
        SetMessageText(static_cast<UINT>(wp));
    }
    return 0;
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    OnUpdateFrameTitle(TRUE);
    // The test keeps the pane from being written again on each idle pass while the message stays
    // the same.
    if (m_nIDLastMessage != m_nIDTracking) SetMessageText(m_nIDTracking);
}

LRESULT CFrameWnd::OnIdleUpdateCmdUIMsg(WPARAM, LPARAM) {
    OnIdleUpdateCmdUI();
    return 0;
}

BOOL CFrameWnd::OnToolTipText(UINT, NMHDR* n, LRESULT* result) {
    auto* tt = reinterpret_cast<NMTTDISPINFO*>(n);
    UINT id = static_cast<UINT>(n->idFrom);
    // With TTF_IDISHWND set, idFrom holds a window handle instead of an id, and the control's id
    // names the string.
    if (tt->uFlags & TTF_IDISHWND) id = static_cast<UINT>(::GetDlgCtrlID(reinterpret_cast<HWND>(n->idFrom)));
    if (id == 0) return FALSE;
    CString tip = GetToolTipString(id);
    // The text is copied into the notification's own buffer because tip is gone when this function
    // returns.
    AfxCopyBounded(tt->szText, sizeof tt->szText, tip);
    tt->lpszText = tt->szText;
    if (result) *result = 0;
    return TRUE;
}

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT, BOOL sysMenu) {
    afxui::UpdateMenuPopup(this, popup, sysMenu, m_bAutoMenuEnable);
}

void CFrameWnd::OnClose() {
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->CanCloseFrame(this)) return;
    CWinApp* app = AfxGetApp();
    CWinThread* thread = AfxGetThread();
    if (app && thread == app && app->m_pMainWnd == this) {
        // The main frame ends every document with it.
        if (!doc && !app->SaveAllModified()) return;
        HWND self = m_hWnd;  // the object goes with its window
        if (app->m_pDocManager) app->m_pDocManager->CloseAllDocuments(FALSE);
        // Closing the documents can take this frame with it. No member may be read in that case,
        // so the test uses the local copy of the handle.
        if (!::IsWindow(self)) return;
        // Asked again because the document found above may be gone by now.
        doc = GetActiveDocument();
    }
    if (doc && doc->m_bAutoDelete) {
        // The document's last frame closes the document (and so itself).
        bool otherFrame = false;
        POSITION pos = doc->GetFirstViewPosition();
        while (pos)
            if (CView* v = doc->GetNextView(pos); v && v->GetParentFrame() != this) otherFrame = true;
        // A view in another frame keeps the document open, and only this window goes. Otherwise
        // OnCloseDocument takes the frame along, so the function returns without touching a
        // member.
        if (!otherFrame) {
            doc->OnCloseDocument();
            return;
        }
    }
    DestroyWindow();
}

// Forgets the active view so that no command is routed to it while the child windows go down with
// the frame.
void CFrameWnd::OnDestroy() {
    m_pViewActive = nullptr;
    Default();
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
    // Only messages from WM_KEYDOWN to WM_KEYLAST are tried against the table. A match becomes a
    // command to the frame, and TRUE keeps the key from being dispatched as well.
    if (msg->message >= WM_KEYDOWN && msg->message <= 0x0109 /* WM_KEYLAST */ && m_hAccelTable)
        if (::TranslateAccelerator(m_hWnd, m_hAccelTable, msg)) return TRUE;
    return FALSE;
}

BOOL CFrameWnd::OnCommand(WPARAM wp, LPARAM lp) { return CWnd::OnCommand(wp, lp); }

// The first to handle the command ends the search, so a view can override the frame, and the frame
// the application. The app != thread test keeps an application object that is also the current
// thread from being asked twice.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
    if (CView* view = GetActiveView(); view && view->OnCmdMsg(id, code, extra, info)) return TRUE;
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    CWinThread* thread = AfxGetThread();
    if (thread && thread->OnCmdMsg(id, code, extra, info)) return TRUE;
    CWinApp* app = AfxGetApp();
    if (app && app != thread && app->OnCmdMsg(id, code, extra, info)) return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------
// Test support.

BOOL afx::ChooseFromMenuBar(HWND frame, int popupIndex, UINT id, UINT* pState) {
    // Follows the steps of a user's choice. WM_INITMENUPOPUP must come before the state is read,
    // because it leads to OnInitMenuPopup, which updates the items.
    HMENU bar = ::GetMenu(frame);
    HMENU popup = bar ? ::GetSubMenu(bar, popupIndex) : NULL;
    if (!popup) return FALSE;
    ::SendMessage(frame, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    ::SendMessage(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(popupIndex, FALSE));
    UINT state = ::GetMenuState(popup, id, MF_BYCOMMAND);
    if (pState) *pState = state;
    // GetMenuState gives -1 for an item the popup does not have. pState is filled before this
    // test, so a caller can see why the choice was refused. An accepted command is posted and has
    // not yet run when this returns TRUE.
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED))) return FALSE;
    ::PostMessage(frame, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return TRUE;
}
