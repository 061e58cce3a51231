// Property sheets and wizards.
#include <afxdlgs.h>

#include "ui_internal.h"

#include <ntx_res_views.h>

#include <algorithm>

using namespace afxui;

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

const res::Dialog* PageTemplate(UINT id, res::Dialog* store) {
    return AfxFindDialogTemplate(MAKEINTRESOURCE(id), store) ? store : nullptr;
}
}  // namespace

CPropertySheet::CPropertySheet(UINT caption, CWnd* parent, UINT start) : m_pParentWnd(parent), m_nStart(static_cast<int>(start)) {
    m_strCaption.LoadString(caption);
}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT start)
    : m_strCaption(caption ? caption : ""), m_pParentWnd(parent), m_nStart(static_cast<int>(start)) {}

void CPropertySheet::AddPage(CPropertyPage* p) {
    if (!p) return;
    p->m_pSheet = this;
    m_pages.push_back(p);
}

void CPropertySheet::SetTitle(LPCSTR text) {
    m_strCaption = text ? text : "";
    if (m_hWnd) SetWindowText(m_strCaption);
}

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

BOOL CPropertySheet::Activate(int i) {
    CPropertyPage* p = m_pages[static_cast<size_t>(i)];
    if (!p->m_hWnd) {
        if (!p->CreatePageWindow(m_hWnd)) {
            TRACE("CPropertySheet: page template %u cannot be made\n", p->m_nIDTemplate);
            return FALSE;
        }
        ::SetWindowPos(p->m_hWnd, NULL, kMargin, kMargin, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!p->OnSetActive()) {
        if (m_nCurrent < 0 || m_pages[static_cast<size_t>(m_nCurrent)] != p) p->ShowWindow(SW_HIDE);
        return FALSE;
    }
    CPropertyPage* old = m_nCurrent >= 0 ? m_pages[static_cast<size_t>(m_nCurrent)] : nullptr;
    if (old && old != p && old->m_hWnd) old->ShowWindow(SW_HIDE);
    m_nCurrent = i;
    p->ShowWindow(SW_SHOW);
    return TRUE;
}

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
    Activate(m_nCurrent);
}

void CPropertySheet::Finish() {
    if (m_nCurrent < 0) return;
    if (!m_pages[static_cast<size_t>(m_nCurrent)]->OnWizardFinish()) return;
    End(ID_WIZFINISH);
}

void CPropertySheet::Ok() {
    if (m_nCurrent >= 0 && !m_pages[static_cast<size_t>(m_nCurrent)]->OnKillActive()) return;
    std::vector<CPropertyPage*> done;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* p = m_pages[static_cast<size_t>(i)];
        if (!p->m_hWnd || std::find(done.begin(), done.end(), p) != done.end()) continue;
        done.push_back(p);
        if (!p->OnApply()) {
            Activate(i);
            return;
        }
    }
    End(IDOK);
}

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

LRESULT CPropertySheet::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case PSM_PRESSBUTTON: Press(static_cast<int>(wp)); return 0;
    case PSM_SETWIZBUTTONS: SetWizardButtons(static_cast<DWORD>(lp)); return 0;
    case PSM_SETCURSEL: return SetActivePage(static_cast<int>(wp));
    case PSM_GETCURRENTPAGEHWND: return reinterpret_cast<LRESULT>(GetActivePage() ? GetActivePage()->m_hWnd : NULL);
    case PSM_CHANGED:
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
    bool fin = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    ::ShowWindow(next, fin ? SW_HIDE : SW_SHOW);
    ::EnableWindow(next, (flags & PSWIZB_NEXT) != 0);
    ::ShowWindow(finish, fin ? SW_SHOW : SW_HIDE);
    ::EnableWindow(finish, (flags & PSWIZB_FINISH) != 0);
}

void CPropertySheet::Layout() {
    // The sheet takes the size of its largest page template.
    LONG units = GetDialogBaseUnits();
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

INT_PTR CPropertySheet::DoModal() {
    EnsureGui();
    if (!OnGuiThread()) {
        INT_PTR r = -1;
        RunOnGui([&] { r = DoModal(); });
        return r;
    }
    if (m_pages.empty()) return -1;
    Layout();
    int w = m_pageSize.cx + 2 * kMargin;
    int h = m_pageSize.cy + 2 * kMargin + kButtonH + kGap;
    HWND owner = m_pParentWnd ? ::GetAncestor(m_pParentWnd->m_hWnd, GA_ROOT) : ::GetActiveWindow();
    bool disabled = false;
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
        int x = w - kMargin - static_cast<int>(buttons.size()) * (kButtonW + kGap) + kGap;
        for (const B& b : buttons) {
            HWND bh = ::CreateWindowEx(0, "Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, h - kMargin - kButtonH,
                                       kButtonW, kButtonH, m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(b.id)),
                                       NULL, NULL);
            ::SendMessage(bh, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultGuiFont()), FALSE);
            x += kButtonW + kGap;
        }
        if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW)) ::EnableWindow(apply, FALSE);
        if (IsWizard()) SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        int start = std::clamp(m_nStart, 0, GetPageCount() - 1);
        bool shown = false;
        for (int i = start; i < GetPageCount() && !shown; ++i) shown = Activate(i) != FALSE;
        CenterWindow();
        if (shown) result = RunModalLoop(MLF_SHOWONIDLE);
    }
    if (disabled) ::EnableWindow(owner, TRUE);
    if (m_hWnd) DestroyWindow();
    m_nCurrent = -1;
    return result;
}
