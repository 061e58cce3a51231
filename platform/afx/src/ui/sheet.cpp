// Property sheets and wizards.
#include <afxdlgs.h>

#include "cmn_internal.h"

#include <ntx_res_views.h>

#include <algorithm>

using namespace afxui;

// Runs tabbed property sheets and step-by-step wizards, both as modal windows built by DoModal.
// The sheet holds an ordered list of page pointers and one current index, m_nCurrent, which is -1
// while no page is shown. Activate makes each page's window on its first visit and is where the
// index moves from page to page; its callers first ask the page being left through OnKillActive.
// Button clicks and PSM_PRESSBUTTON both go through Press to Travel, Finish, Ok or Cancel, and the
// last three close the sheet through End once the pages agree.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

// ---------------------------------------------------------------------------
// Pages.

CPropertyPage::CPropertyPage(UINT id, UINT caption) : CDialog(id), m_nIDTemplate(id), m_nIDCaption(caption) {}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return UpdateData(TRUE); }
// A page never ends itself: the sheet's buttons decide.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

// Reshapes the page's dialog template so that it can live inside the sheet. Popup, caption and
// system menu styles go, and WS_CHILD and DS_CONTROL come in. WS_VISIBLE is removed too, so the
// page stays hidden until Activate has heard its OnSetActive.
BOOL CPropertyPage::CreatePageWindow(HWND sheet) {
    res::Dialog t;
    if (!AfxFindDialogTemplate(MAKEINTRESOURCE(m_nIDTemplate), &t)) return FALSE;
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_VISIBLE | WS_SYSMENU | DS_MODALFRAME)) | WS_CHILD | DS_CONTROL;
    t.x = t.y = 0;
    return CreateFromTemplate(t, sheet, false);
}

void CPropertyPage::SetModified(BOOL changed) {
    m_bModified = changed;
    if (m_pSheet && m_pSheet->m_hWnd) m_pSheet->SendMessage(PSM_CHANGED, reinterpret_cast<WPARAM>(m_hWnd));
}

// ---------------------------------------------------------------------------
// The sheet.

namespace {
constexpr int kMargin = 7;
constexpr int kButtonW = 75, kButtonH = 23, kGap = 6;
// The tab row of a sheet (not of a wizard).
constexpr int kTabId = 0x3020;

// Gives back store itself or null, so store has to outlive every use of the result.
const res::Dialog* PageTemplate(UINT id, res::Dialog* store) {
    return AfxFindDialogTemplate(MAKEINTRESOURCE(id), store) ? store : nullptr;
}
}  // namespace

CPropertySheet::CPropertySheet(UINT caption, CWnd* parent, UINT start) : m_pParentWnd(parent), m_nStart(static_cast<int>(start)) {
    m_strCaption.LoadString(caption);
}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT start)
    : m_strCaption(caption ? caption : ""), m_pParentWnd(parent), m_nStart(static_cast<int>(start)) {}

// Only the pointer is kept and nothing here deletes it, so a page must outlive the sheet's use of
// it. The same page may be added twice; Ok and Cancel allow for that.
void CPropertySheet::AddPage(CPropertyPage* p) {
    if (!p) return;
    p->m_pSheet = this;
    m_pages.push_back(p);
}

void CPropertySheet::SetTitle(LPCSTR text) {
    m_strCaption = text ? text : "";
    if (m_hWnd) SetWindowText(m_strCaption);
}

// Before the window exists this just records the starting page, which DoModal later clamps to the
// list. With a window up, the current page can refuse to be left, and choosing the page already
// shown succeeds without asking it.
BOOL CPropertySheet::SetActivePage(int i) {
    if (i < 0 || i >= GetPageCount()) return FALSE;
    if (!m_hWnd) {
        m_nStart = i;
        return TRUE;
    }
    if (i == m_nCurrent) return TRUE;
    if (m_nCurrent >= 0 && !m_pages[m_nCurrent]->OnKillActive()) return FALSE;
    return Activate(i);
}

// Turns a page's answer into an index: -1 stays, 0 goes to the neighbour, and another value names
// a page by its template id. With templates {101, 102, 103}, current 0 and dir +1, answer 0 gives
// 1, 103 gives 2, and 999 gives 0 because no page matches. A step past either end also stays put.
int CPropertySheet::WizardTarget(LRESULT answer, int current, int dir, const std::vector<UINT>& templates) {
    int n = static_cast<int>(templates.size());
    if (answer == -1) return current;
    if (answer == 0) {
        int t = current + dir;
        return (t < 0 || t >= n) ? current : t;
    }
    for (int i = 0; i < n; ++i)
        if (templates[i] == static_cast<UINT>(answer)) return i;
    return current;
}

// The index must already be in range. OnKillActive is not called here, so a caller that leaves a
// page has to ask it first. On failure m_nCurrent is untouched and the old page is still showing.
BOOL CPropertySheet::Activate(int i) {
    CPropertyPage* p = m_pages[static_cast<size_t>(i)];
    if (!p->m_hWnd) {
        if (!p->CreatePageWindow(m_hWnd)) {
            TRACE("CPropertySheet: page template %u cannot be made\n", p->m_nIDTemplate);
            return FALSE;
        }
        POINT at = PageOrigin();
        ::SetWindowPos(p->m_hWnd, NULL, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The new page is asked before the old one is hidden, so a refusal leaves no gap on screen.
    if (!p->OnSetActive()) {
        // The refusing page is hidden unless it is the one now showing, which happens when the
        // current page is activated again.
        if (m_nCurrent < 0 || m_pages[static_cast<size_t>(m_nCurrent)] != p) p->ShowWindow(SW_HIDE);
        return FALSE;
    }
    CPropertyPage* old = m_nCurrent >= 0 ? m_pages[static_cast<size_t>(m_nCurrent)] : nullptr;
    if (old && old != p && old->m_hWnd) old->ShowWindow(SW_HIDE);
    m_nCurrent = i;
    // Keeps the tab row in step when the change came from code and not from a click. A wizard has
    // no control with this id, so the lookup gives NULL.
    if (HWND tab = ::GetDlgItem(m_hWnd, kTabId)) ::SendMessage(tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
    p->ShowWindow(SW_SHOW);
    return TRUE;
}

// Where pages go: inside the tab row's display area, or at the margin.
POINT CPropertySheet::PageOrigin() const {
    HWND tab = m_hWnd ? ::GetDlgItem(m_hWnd, kTabId) : NULL;
    if (!tab) return POINT{kMargin, kMargin};
    RECT r;
    ::GetClientRect(tab, &r);
    ::SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    RECT w;
    ::GetWindowRect(tab, &w);
    // The display area's corner is relative to the tab control. Adding the control's window corner
    // makes it a screen point, which is then turned into sheet coordinates, the ones a child
    // window is placed by.
    POINT o{w.left + r.left, w.top + r.top};
    ::ScreenToClient(m_hWnd, &o);
    return o;
}

// The tab's title of a page: its caption string, else its template's caption.
CString CPropertySheet::PageTitle(CPropertyPage* p) const {
    CString title;
    // A caption id of 0, or a string that fails to load, falls through to the template's caption.
    // If the template is missing as well, the tab gets an empty title.
    if (p->m_nIDCaption && title.LoadString(p->m_nIDCaption)) return title;
    res::Dialog store;
    if (const res::Dialog* t = PageTemplate(p->m_nIDTemplate, &store)) title = t->caption ? t->caption : "";
    return title;
}

// Moves a wizard one step, with dir -1 for Back and +1 for Next. The page's own answer comes first
// and OnKillActive second, so a page that chooses to stay is not asked to validate for leaving.
void CPropertySheet::Travel(int dir) {
    if (m_nCurrent < 0) return;
    CPropertyPage* cur = m_pages[static_cast<size_t>(m_nCurrent)];
    std::vector<UINT> templates;
    for (auto* p : m_pages) templates.push_back(p->m_nIDTemplate);
    LRESULT answer = dir > 0 ? cur->OnWizardNext() : cur->OnWizardBack();
    int target = WizardTarget(answer, m_nCurrent, dir, templates);
    if (target == m_nCurrent) return;
    if (!cur->OnKillActive()) return;
    // A page that refuses is passed over in the direction of travel.
    for (int i = target; i >= 0 && i < GetPageCount(); i += dir)
        if (Activate(i)) return;
    // Every candidate refused. The old page has already been through OnKillActive, so it is
    // activated again to get its OnSetActive before the user goes on.
    Activate(m_nCurrent);
}

// Only the current page is asked, through OnWizardFinish; the OnApply round belongs to Ok.
void CPropertySheet::Finish() {
    if (m_nCurrent < 0) return;
    if (!m_pages[static_cast<size_t>(m_nCurrent)]->OnWizardFinish()) return;
    End(ID_WIZFINISH);
}

// The current page validates first, then each page with a window applies in list order. Pages
// never visited have no window and nothing to apply. A refusal stops the round and keeps the sheet
// open, but the pages before it have already applied.
void CPropertySheet::Ok() {
    if (m_nCurrent >= 0 && !m_pages[static_cast<size_t>(m_nCurrent)]->OnKillActive()) return;
    std::vector<CPropertyPage*> done;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* p = m_pages[static_cast<size_t>(i)];
        // A page listed twice is applied once, on its first place in the list.
        if (!p->m_hWnd || std::find(done.begin(), done.end(), p) != done.end()) continue;
        done.push_back(p);
        if (!p->OnApply()) {
            // Brings the refusing page to the front so that the user sees what needs correcting.
            Activate(i);
            return;
        }
    }
    End(IDOK);
}

// The current page alone can veto through OnQueryCancel. After that each page with a window gets
// OnReset once, with no way to refuse.
void CPropertySheet::Cancel() {
    if (m_nCurrent >= 0 && !m_pages[static_cast<size_t>(m_nCurrent)]->OnQueryCancel()) return;
    std::vector<CPropertyPage*> done;
    for (CPropertyPage* p : m_pages) {
        if (!p->m_hWnd || std::find(done.begin(), done.end(), p) != done.end()) continue;
        done.push_back(p);
        p->OnReset();
    }
    End(IDCANCEL);
}

// The result passes through the modal loop: DoModal returns what RunModalLoop hands back, here
// IDOK, IDCANCEL or ID_WIZFINISH.
void CPropertySheet::End(int result) {
    m_nModalResult = result;
    EndModalLoop(result);
}

void CPropertySheet::Press(int b) {
    switch (b) {
    case PSBTN_BACK: Travel(-1); break;
    case PSBTN_NEXT: Travel(+1); break;
    case PSBTN_FINISH: Finish(); break;
    case PSBTN_OK: Ok(); break;
    case PSBTN_CANCEL: Cancel(); break;
    default: break;
    }
}

BOOL CPropertySheet::OnCommand(WPARAM wp, LPARAM lp) {
    // BN_CLICKED is 0, so commands that carry no notification code, such as Esc arriving as
    // IDCANCEL, take this path as well as real clicks.
    if (HIWORD(wp) == BN_CLICKED) {
        switch (LOWORD(wp)) {
        case ID_WIZBACK: Press(PSBTN_BACK); return TRUE;
        case ID_WIZNEXT: Press(PSBTN_NEXT); return TRUE;
        case ID_WIZFINISH: Press(PSBTN_FINISH); return TRUE;
        case IDOK: Press(PSBTN_OK); return TRUE;
        case IDCANCEL: Press(PSBTN_CANCEL); return TRUE;
        default: break;
        }
    }
    return CWnd::OnCommand(wp, lp);
}

// Answers the PSM_ messages that pages and callers send, and follows the tab row's notifications.
// The button flags of PSM_SETWIZBUTTONS travel in lParam, while the index of PSM_SETCURSEL is in
// wParam.
LRESULT CPropertySheet::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case PSM_PRESSBUTTON: Press(static_cast<int>(wp)); return 0;
    case PSM_SETWIZBUTTONS: SetWizardButtons(static_cast<DWORD>(lp)); return 0;
    case PSM_SETCURSEL: return SetActivePage(static_cast<int>(wp));
    case PSM_GETCURRENTPAGEHWND: return reinterpret_cast<LRESULT>(GetActivePage() ? GetActivePage()->m_hWnd : NULL);
    case WM_NOTIFY: {
        auto* n = reinterpret_cast<NMHDR*>(lp);
        // A tab change comes in two halves. TCN_SELCHANGING asks the old page and TRUE blocks the
        // move; TCN_SELCHANGE then calls Activate directly, because going through SetActivePage
        // would ask the old page twice.
        if (n && n->idFrom == static_cast<UINT_PTR>(kTabId)) {
            if (n->code == TCN_SELCHANGING) {
                // Leaving the page asks it first; FALSE keeps the tab.
                if (m_nCurrent >= 0 && !m_pages[static_cast<size_t>(m_nCurrent)]->OnKillActive()) return TRUE;
                return FALSE;
            }
            if (n->code == TCN_SELCHANGE) {
                int i = static_cast<int>(::SendMessage(n->hwndFrom, TCM_GETCURSEL, 0, 0));
                // The control has already moved its selection by now, so when the new page cannot
                // be shown the mark is put back on the page still showing.
                if (i < 0 || i >= GetPageCount() || !Activate(i))
                    ::SendMessage(n->hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(m_nCurrent), 0);
                return 0;
            }
        }
        return CWnd::WindowProc(msg, wp, lp);
    }
    case PSM_CHANGED:
        // Wizards, and sheets with PSH_NOAPPLYNOW, have no such button, so the lookup gives NULL
        // and the message has no effect.
        if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW)) ::EnableWindow(apply, TRUE);
        return 0;
    default: return CWnd::WindowProc(msg, wp, lp);
    }
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
    if (!IsWizard() || !m_hWnd) return;  // harmless on a sheet
    HWND back = ::GetDlgItem(m_hWnd, ID_WIZBACK), next = ::GetDlgItem(m_hWnd, ID_WIZNEXT),
         finish = ::GetDlgItem(m_hWnd, ID_WIZFINISH);
    ::EnableWindow(back, (flags & PSWIZB_BACK) != 0);
    // Next and Finish are never visible together. PSWIZB_BACK | PSWIZB_FINISH hides Next and shows
    // Finish enabled; PSWIZB_DISABLEDFINISH alone also swaps them but leaves Finish grey.
    bool fin = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    ::ShowWindow(next, fin ? SW_HIDE : SW_SHOW);
    ::EnableWindow(next, (flags & PSWIZB_NEXT) != 0);
    ::ShowWindow(finish, fin ? SW_SHOW : SW_HIDE);
    ::EnableWindow(finish, (flags & PSWIZB_FINISH) != 0);
}

void CPropertySheet::Layout() {
    // The sheet takes the size of its largest page template.
    LONG units = GetDialogBaseUnits();
    // Templates are measured in dialog units, a quarter of the base width and an eighth of the
    // base height. With a base of 8 by 16, a 200 by 100 template becomes 400 by 200 pixels. Width
    // and height are maximised separately, so they may come from different pages.
    int bx = LOWORD(units), by = HIWORD(units);
    m_pageSize = CSize(0, 0);
    for (CPropertyPage* p : m_pages) {
        res::Dialog store;
        if (const res::Dialog* t = PageTemplate(p->m_nIDTemplate, &store)) {
            m_pageSize.cx = std::max<LONG>(m_pageSize.cx, t->cx * bx / 4);
            m_pageSize.cy = std::max<LONG>(m_pageSize.cy, t->cy * by / 8);
        }
    }
}

// Returns -1 when there are no pages, the window cannot be made, or no page from the starting one
// onward agrees to be shown.
INT_PTR CPropertySheet::DoModal() {
    EnsureGui();
    if (!OnGuiThread()) {
        INT_PTR r = -1;
        // The lambda writes r by reference, so this depends on RunOnGui returning only after it
        // has run.
        RunOnGui([&] { r = DoModal(); });
        return r;
    }
    if (m_pages.empty()) return -1;
    Layout();
    // A sheet's pages sit in a tab row; its height and frame come from the
    // row itself once it exists.
    const int tabH = IsWizard() ? 0 : TabRowHeight();
    const int pad = IsWizard() ? 0 : 4;
    // For a 400 by 200 page and a 24 pixel tab row, a sheet is 400 + 14 + 8 = 422 wide and 200 +
    // 14 + 23 + 6 + 24 + 8 = 275 high. A wizard with the same page is 414 by 243.
    int w = m_pageSize.cx + 2 * kMargin + 2 * pad;
    int h = m_pageSize.cy + 2 * kMargin + kButtonH + kGap + tabH + 2 * pad;
    HWND owner = m_pParentWnd ? ::GetAncestor(m_pParentWnd->m_hWnd, GA_ROOT) : ::GetActiveWindow();
    bool disabled = false;
    // An owner that was already disabled is left alone, so that closing this sheet does not enable
    // a window something else had blocked.
    if (owner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        disabled = true;
    }
    m_nCurrent = -1;
    m_nModalResult = -1;
    INT_PTR result = -1;
    if (CreateEx(WS_EX_CONTROLPARENT, "#32770", m_strCaption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, w, h, owner,
                 NULL)) {
        if (auto r = Find(m_hWnd)) r->modalKind = afx::kModalDialog;
        struct B {
            int id;
            const char* text;
        };
        std::vector<B> buttons;
        if (IsWizard()) buttons = {{ID_WIZBACK, "< &Back"}, {ID_WIZNEXT, "&Next >"}, {ID_WIZFINISH, "Finish"}, {IDCANCEL, "Cancel"}};
        else if (m_dwFlags & PSH_NOAPPLYNOW) buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        else buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {ID_APPLY_NOW, "&Apply"}};
        // Right-aligns the row. At width 422 with three buttons x starts at 422 - 7 - 243 + 6 =
        // 178, and the last button runs from 340 to 415, one margin short of the edge.
        int x = w - kMargin - static_cast<int>(buttons.size()) * (kButtonW + kGap) + kGap;
        for (const B& b : buttons) {
            HWND bh = ::CreateWindowEx(0, "Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, h - kMargin - kButtonH,
                                       kButtonW, kButtonH, m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(b.id)),
                                       NULL, NULL);
            ::SendMessage(bh, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultGuiFont()), FALSE);
            x += kButtonW + kGap;
        }
        if (!IsWizard()) {
            HWND tab = ::CreateWindowEx(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin,
                                        w - 2 * kMargin, h - 2 * kMargin - kButtonH - kGap, m_hWnd,
                                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(kTabId)), NULL, NULL);
            ::SendMessage(tab, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultGuiFont()), FALSE);
            // Tabs go in by page order, so a tab's index is also its page's index; TCN_SELCHANGE
            // and Activate both depend on that.
            for (int i = 0; i < GetPageCount(); ++i) {
                CString title = PageTitle(m_pages[static_cast<size_t>(i)]);
                TCITEM ti{};
                ti.mask = TCIF_TEXT;
                ti.pszText = const_cast<LPSTR>(static_cast<LPCSTR>(title));
                ::SendMessage(tab, TCM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&ti));
            }
        }
        if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW)) ::EnableWindow(apply, FALSE);
        // Set before the first Activate, so that a page's OnSetActive can choose other buttons and
        // have them stay.
        if (IsWizard()) SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        int start = std::clamp(m_nStart, 0, GetPageCount() - 1);
        bool shown = false;
        // Looks forward from the starting page for one that accepts; pages before it are not
        // tried.
        for (int i = start; i < GetPageCount() && !shown; ++i) shown = Activate(i) != FALSE;
        CenterWindow();
        if (shown) result = RunModalLoop(MLF_SHOWONIDLE);
    }
    // The owner is enabled before the sheet goes, since a disabled window cannot take the
    // activation and it would pass to some other window.
    if (disabled) ::EnableWindow(owner, TRUE);
    if (m_hWnd) DestroyWindow();
    m_nCurrent = -1;
    return result;
}

// The height of a tab row in the layer's font: what TCM_ADJUSTRECT takes
// off the top of a tab control.
int CPropertySheet::TabRowHeight() {
    // The rectangle starts at 0, so its top after TCM_ADJUSTRECT is the height taken by the row.
    // The probe is a hidden window that lives for this one measurement; 24 stands in when it
    // cannot be made.
    RECT r{0, 0, 200, 200};
    HWND probe = ::CreateWindowEx(0, WC_TABCONTROL, "", WS_POPUP, 0, 0, 200, 200, NULL, NULL, NULL, NULL);
    if (!probe) return 24;
    ::SendMessage(probe, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultGuiFont()), FALSE);
    TCITEM ti{};
    ti.mask = TCIF_TEXT;
    ti.pszText = const_cast<LPSTR>("Page");
    ::SendMessage(probe, TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ti));
    ::SendMessage(probe, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    ::DestroyWindow(probe);
    return r.top;
}
