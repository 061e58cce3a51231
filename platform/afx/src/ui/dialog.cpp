// Dialogs from templates (dialog units from the template's font), modal
// loops with owner disabling, dialog data exchange and validation, and the
// message boxes (layer dialogs built at run time).
#include "cmn_internal.h"

#include <ntx_res_views.h>
#if NTX_AFX_HAVE_RES
#include <ntx_res.h>
#endif

#include <QFontMetrics>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

using namespace afxui;

// ---------------------------------------------------------------------------
// Templates.

namespace {

// A template that owns its texts.
struct OwnedTemplate {
    // A deque keeps its elements in place as it grows, so the pointers handed out by Keep stay
    // valid. A vector would move the strings and leave earlier pointers dangling.
    std::deque<std::string> texts;
    res::Dialog dlg;
    // A null text is stored as an empty one, so the result can be used as a C string. It lives as
    // long as this OwnedTemplate does.
    const char* Keep(const char* s) {
        texts.emplace_back(s ? s : "");
        return texts.back().c_str();
    }
};

// Guards both g_templates and g_finder, which may be set and read from different threads.
std::mutex g_tmplLock;
std::map<UINT, std::unique_ptr<OwnedTemplate>> g_templates;
#if NTX_AFX_HAVE_RES
bool ResFinder(HINSTANCE h, LPCSTR name, res::Dialog* out) { return res::GetDialog(h, name, out); }
AFX_DIALOG_TEMPLATE_FINDER g_finder = &ResFinder;
#else
AFX_DIALOG_TEMPLATE_FINDER g_finder = nullptr;
#endif

std::unique_ptr<OwnedTemplate> Copy(const res::Dialog& t) {
    auto o = std::make_unique<OwnedTemplate>();
    // The assignment copies the text pointers as they are. The lines below then replace each one
    // with a pointer into o->texts, so the result no longer depends on the caller's strings. A
    // text added to res::Dialog later needs the same treatment here.
    o->dlg = t;
    o->dlg.caption = o->Keep(t.caption);
    o->dlg.face = o->Keep(t.face);
    o->dlg.className = o->Keep(t.className);
    // A null menu text stays null, unlike the caption, face and class name, which become empty.
    // The image text of a control is handled the same way.
    if (t.menu.text) o->dlg.menu.text = o->Keep(t.menu.text);
    for (auto& c : o->dlg.controls) {
        c.className = o->Keep(c.className);
        c.text = o->Keep(c.text);
        if (c.image.text) c.image.text = o->Keep(c.image.text);
        for (auto& i : c.items) i = o->Keep(i);
    }
    return o;
}

// Maps a template's control kind to the window class that implements it. A null result tells
// CreateFromTemplate to leave the control out; a custom control brings its own class name.
const char* ClassOf(const res::DialogControl& c) {
    switch (c.kind) {
    case res::fmt::kButton: return "Button";
    case res::fmt::kEdit: return "Edit";
    case res::fmt::kStatic: return "Static";
    case res::fmt::kListBox: return "ListBox";
    case res::fmt::kComboBox: return "ComboBox";
    case res::fmt::kTrackbar: return TRACKBAR_CLASS;
    case res::fmt::kProgress: return PROGRESS_CLASS;
    case res::fmt::kUpDown: return UPDOWN_CLASS;
    case res::fmt::kTab: return WC_TABCONTROL;
    case res::fmt::kTree: return "SysTreeView32";
    case res::fmt::kListView: return "SysListView32";
    case res::fmt::kRichEdit: return "RICHEDIT";
    case res::fmt::kScrollBar: return "ScrollBar";
    case res::fmt::kCustom: return c.className;
    default: return nullptr;
    }
}

// Base units of a font by the platform's rule: the average width of the 52
// letters (rounded) and the cell height.
void BaseUnits(HFONT f, int* bx, int* by) {
    QFontMetrics fm(QtFontOf(f));
    // Dividing by 26, adding one and halving rounds the width over 52 letters to the nearest
    // pixel. A width of 390 gives 15, then 16 / 2 = 8, where plain division by 52 would give 7.
    int w = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    *bx = (w / 26 + 1) / 2;
    *by = fm.height();
}

HFONT DialogFont(const res::Dialog& t) {
    if (!t.hasFont) return DefaultGuiFont();
    LOGFONT lf{};
    // Points become pixels at 96 dpi, and adding 36 before dividing by 72 rounds to nearest: 8
    // points give (768 + 36) / 72 = 11. The negative sign asks for a character height rather than
    // a cell height.
    lf.lfHeight = -static_cast<LONG>((t.pointSize * 96 + 36) / 72);
    lf.lfWeight = static_cast<LONG>(t.weight ? t.weight : FW_NORMAL);
    lf.lfItalic = t.italic;
    AfxCopyBounded(lf.lfFaceName, LF_FACESIZE, t.face);
    return CreateFontIndirect(&lf);
}

}  // namespace

// Returns the previous finder so that a caller can put it back. Passing null leaves just the
// registered templates to be found.
AFX_DIALOG_TEMPLATE_FINDER AFXAPI AfxSetDialogTemplateFinder(AFX_DIALOG_TEMPLATE_FINDER pfn) {
    std::lock_guard<std::mutex> g(g_tmplLock);
    AFX_DIALOG_TEMPLATE_FINDER old = g_finder;
    g_finder = pfn;
    return old;
}

void AFXAPI AfxRegisterDialogTemplate(UINT id, const res::Dialog& t) {
    // The copy is made before the lock is taken, which keeps the allocations out of the locked
    // section.
    auto o = Copy(t);
    std::lock_guard<std::mutex> g(g_tmplLock);
    // Registering an id again replaces the earlier template and frees it together with its texts.
    g_templates[id] = std::move(o);
}

// Looks first among the registered templates, which are keyed by number, then asks the finder for
// each module of the resource chain. A registered template therefore overrides a resource with the
// same id, while a template named by text goes straight to the finder.
BOOL AFXAPI AfxFindDialogTemplate(LPCSTR name, res::Dialog* out) {
    if (!out) return FALSE;
    AFX_DIALOG_TEMPLATE_FINDER finder;
    {
        // The lock ends with this block, before the finder is called. The mutex is not recursive,
        // so a finder that registers a template would otherwise deadlock.
        std::lock_guard<std::mutex> g(g_tmplLock);
        if (IS_INTRESOURCE(name)) {
            auto it = g_templates.find(static_cast<UINT>(reinterpret_cast<uintptr_t>(name)));
            if (it != g_templates.end()) {
                *out = it->second->dlg;
                return TRUE;
            }
        }
        finder = g_finder;
    }
    if (!finder) return FALSE;
    for (HINSTANCE h : AfxResourceChain())
        if (finder(h, name, out)) return TRUE;
    // The executable's own, also for a program without an application object.
    return finder(NULL, name, out) ? TRUE : FALSE;
}

// Zero is the answer for an unknown window and also for a dialog whose template was named by text.
UINT afx::DialogTemplateId(HWND h) {
    auto r = Find(h);
    return r ? r->templateId : 0;
}

// Converts dialog units to pixels in place: four horizontal units make one base width and eight
// vertical units one base height. With baseX 7, a left of 50 becomes 50 * 7 / 4 = 87. Without
// recorded base units the rectangle is left untouched and the result is FALSE.
BOOL MapDialogRect(HWND h, LPRECT rc) {
    auto r = Find(h);
    if (!r || !rc || !r->baseX) return FALSE;
    rc->left = rc->left * r->baseX / 4;
    rc->right = rc->right * r->baseX / 4;
    rc->top = rc->top * r->baseY / 8;
    rc->bottom = rc->bottom * r->baseY / 8;
    return TRUE;
}

// The low word carries the horizontal unit and the high word the vertical one, both for the
// default font. A dialog with a font of its own can have other units, which MapDialogRect takes
// into account.
LONG GetDialogBaseUnits() {
    EnsureGui();
    int bx = 0, by = 0;
    BaseUnits(DefaultGuiFont(), &bx, &by);
    return MAKELONG(bx, by);
}

// ---------------------------------------------------------------------------
// Dialog helpers of the platform.

BOOL SetDlgItemText(HWND dlg, int id, LPCSTR s) {
    HWND h = GetDlgItem(dlg, id);
    return h ? SetWindowText(h, s) : FALSE;
}

UINT GetDlgItemText(HWND dlg, int id, LPSTR buf, int n) {
    // Terminating the buffer first means a missing control yields an empty string instead of
    // whatever the buffer held.
    if (buf && n > 0) buf[0] = 0;
    HWND h = GetDlgItem(dlg, id);
    return h ? static_cast<UINT>(GetWindowText(h, buf, n)) : 0;
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT v, BOOL sign) {
    char buf[32];
    // The same bits print differently by sign: 0xFFFFFFFF becomes "-1" when sign is set and
    // "4294967295" otherwise.
    if (sign) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    else std::snprintf(buf, sizeof buf, "%u", v);
    return SetDlgItemText(dlg, id, buf);
}

// A return of zero can mean the number 0 or a failure, so callers who care must look at ok. It is
// cleared on entry and set just before the successful return. A negative result comes back as its
// unsigned bit pattern, to be cast to int.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL sign) {
    if (ok) *ok = FALSE;
    char buf[64];
    if (!GetDlgItemText(dlg, id, buf, sizeof buf)) return 0;
    const char* p = buf;
    while (*p == ' ') ++p;
    errno = 0;
    char* end = nullptr;
    // Parsing into a wider type lets the range check below see values that would not fit in 32
    // bits, instead of having them wrap around.
    long long v = std::strtoll(p, &end, 10);
    while (end && *end == ' ') ++end;
    // Rejects text without digits, anything but blanks after the number, and overflow. "12 " is
    // accepted and "12a" is not.
    if (end == p || (end && *end) || errno == ERANGE) return 0;
    if (sign ? (v < INT_MIN || v > INT_MAX) : (v < 0 || v > UINT_MAX)) return 0;
    if (ok) *ok = TRUE;
    return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND h = GetDlgItem(dlg, id);
    return h ? ::SendMessage(h, msg, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
    HWND h = GetDlgItem(dlg, id);
    if (!h) return FALSE;
    ::SendMessage(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
    HWND h = GetDlgItem(dlg, id);
    return h ? static_cast<UINT>(::SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

// Treats first to last as consecutive ids and clears each button other than check. Ids without a
// control are skipped, and the result does not tell whether check was found.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        if (HWND h = GetDlgItem(dlg, id)) ::SendMessage(h, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// ---------------------------------------------------------------------------
// CDialog.

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT id, CWnd* parent) : m_nIDHelp(id), m_lpszTemplateName(MAKEINTRESOURCE(id)), m_pParentWnd(parent) {}
CDialog::CDialog(LPCSTR name, CWnd* parent) : m_lpszTemplateName(name), m_pParentWnd(parent) {}

BOOL CDialog::InitModalIndirect(const res::Dialog* t, CWnd* parent) {
    // Just the pointer is kept. The template must still exist when DoModal copies it, and its
    // texts must last until the controls have been created.
    m_lpDialogTemplate = t;
    m_pParentWnd = parent;
    return t != nullptr;
}

// Builds the window hidden, adds the controls in template order, sends WM_INITDIALOG, and then
// sets the focus, centres and shows. DoModal and both modeless Create functions end up here. When
// a control's window cannot be created, the half-built dialog is destroyed and FALSE returned.
BOOL CDialog::CreateFromTemplate(const res::Dialog& t, HWND parent, bool modal) {
    EnsureGui();
    HFONT font = DialogFont(t);
    int bx = 0, by = 0;
    BaseUnits(font, &bx, &by);
    DWORD style = t.style;
    bool child = (style & WS_CHILD) || (style & DS_CONTROL);
    // A modal dialog is an owned top-level window, so the child style is dropped whatever the
    // template says. It also stays hidden here, because RunModalLoop is asked to show it through
    // MLF_SHOWONIDLE.
    if (modal) style &= ~(WS_VISIBLE | WS_CHILD);
    if (child && !modal) style |= WS_CHILD;
    int x = t.x * bx / 4, y = t.y * by / 8, cx = t.cx * bx / 4, cy = t.cy * by / 8;
    const char* cls = (t.className && *t.className) ? t.className : "#32770";
    // Remembered now because the window is created without WS_VISIBLE. The controls and
    // OnInitDialog can then do their work before a modeless dialog appears.
    bool visible = (style & WS_VISIBLE) != 0;
    // Cleared for each creation so that one CDialog object can be run again after an earlier
    // EndDialog.
    m_bEnded = false;
    m_initLists.clear();
    if (!CreateEx(t.exStyle, cls, t.caption, style & ~WS_VISIBLE, x, y, cx, cy, parent, NULL, NULL)) return FALSE;
    HWND h = m_hWnd;
    if (auto r = Find(h)) {
        // Recorded before the controls exist and before WM_INITDIALOG, so handlers can already
        // call MapDialogRect and DialogTemplateId.
        r->baseX = bx;
        r->baseY = by;
        r->templateId = IS_INTRESOURCE(m_lpszTemplateName) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(m_lpszTemplateName)) : 0;
        r->modalKind = modal ? m_nModalKind : 0;
    }
    ::SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HWND firstTab = NULL;
    for (const res::DialogControl& c : t.controls) {
        const char* ccls = ClassOf(c);
        if (!ccls) {
            TRACE("CDialog: control %u of an unsupported kind %u is left out\n", c.id, c.kind);
            // An unsupported kind costs the dialog just that one control, whereas a failed
            // CreateWindowEx further down gives up the whole dialog.
            continue;
        }
        DWORD cs = c.style | WS_CHILD;
        HWND ch = ::CreateWindowEx(c.exStyle, ccls, c.text, cs, c.x * bx / 4, c.y * by / 8, c.cx * bx / 4,
                                   c.cy * by / 8, h, reinterpret_cast<HMENU>(static_cast<uintptr_t>(c.id)), NULL, NULL);
        if (!ch) {
            TRACE("CDialog: control %u (class %s) cannot be made\n", c.id, ccls);
            ::DestroyWindow(h);
            return FALSE;
        }
        ::SendMessage(ch, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The first enabled tab stop in template order is offered to WM_INITDIALOG and gets the
        // initial focus below.
        if (!firstTab && (cs & WS_TABSTOP) && !(cs & WS_DISABLED)) firstTab = ch;
        // IsDialogMessage asks for this id when Return is pressed. If a template marks several
        // default buttons, the last one wins.
        if ((c.kind == res::fmt::kButton) && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            if (auto r = Find(h)) r->defId = c.id;
        if (!c.items.empty()) {
            // The items are copied as strings and held back until OnInitDialog adds them to the
            // control.
            std::vector<std::string> items(c.items.begin(), c.items.end());
            m_initLists.emplace_back(static_cast<int>(c.id), std::move(items));
        }
    }
    // A nonzero answer leaves the initial focus to this function; zero means the handler has set
    // it and it must not be moved.
    BOOL focus = static_cast<BOOL>(::SendMessage(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), 0));
    // The handler may have destroyed the dialog, so the handle has to be checked before anything
    // else touches the window.
    if (!::IsWindow(h)) return FALSE;
    if (focus && firstTab && ::IsWindow(firstTab)) ::SetFocus(firstTab);
    // Runs after initialisation, so a size changed in OnInitDialog counts. A modal dialog is
    // centred even without DS_CENTER, which overrides the position in its template.
    if ((t.style & DS_CENTER) || modal) CenterWindow();
    if (visible && !modal) ShowWindow(SW_SHOW);
    return TRUE;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::Create(UINT id, CWnd* parent) {
    // The name is kept in the member because CreateFromTemplate derives the window's templateId
    // from it.
    m_lpszTemplateName = MAKEINTRESOURCE(id);
    m_pParentWnd = parent;
    res::Dialog t;
    if (!AfxFindDialogTemplate(m_lpszTemplateName, &t)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    return CreateFromTemplate(t, parent ? parent->m_hWnd : NULL, false);
}

BOOL CDialog::CreateIndirect(const res::Dialog& t, CWnd* parent) {
    m_pParentWnd = parent;
    return CreateFromTemplate(t, parent ? parent->m_hWnd : NULL, false);
}

// Finds the template, disables the owner, creates the dialog, runs the loop, and then undoes this
// in an order that matters. The result is the value given to EndDialog, or -1 when there was no
// template, the creation failed or the loop ended without EndDialog.
INT_PTR CDialog::DoModal() {
    EnsureGui();
    if (!OnGuiThread()) {
        // Run by the GUI thread, which owns every window, while this thread waits.
        INT_PTR r = -1;
        // The second call runs on the GUI thread, passes the thread test above and does the real
        // work.
        RunOnGui([&] { r = DoModal(); });
        return r;
    }
    res::Dialog t;
    // A template set by InitModalIndirect takes precedence over a template name.
    if (m_lpDialogTemplate) t = *m_lpDialogTemplate;
    else if (!m_lpszTemplateName || !AfxFindDialogTemplate(m_lpszTemplateName, &t)) {
        TRACE("CDialog::DoModal: no dialog template\n");
        return -1;
    }
    // The owner: the given parent's top-level window, else the active one.
    HWND owner = m_pParentWnd ? ::GetAncestor(m_pParentWnd->m_hWnd, GA_ROOT) : ::GetActiveWindow();
    if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->m_hWnd;
    // Records that this call disabled the owner. An owner that was already disabled, for instance
    // by an outer modal dialog, must not be enabled when this one ends.
    bool disabled = false;
    if (owner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        disabled = true;
    }
    // Must be set before the window is created: OnInitDialog may call EndDialog, which uses this
    // flag to choose between ending a loop and hiding a modeless window.
    m_bModal = true;
    m_nModalResult = -1;
    BOOL made = CreateFromTemplate(t, owner, true);
    // If EndDialog was already called during initialisation, the loop is skipped and the dialog
    // never shown.
    if (made && !m_bEnded) RunModalLoop(MLF_SHOWONIDLE);
    m_bModal = false;
    // The owner is enabled before the dialog is hidden and destroyed. While disabled it could not
    // take the activation back, which might then go to some other window.
    if (disabled) ::EnableWindow(owner, TRUE);
    // The handle is null when creation failed or a handler has already destroyed the window.
    if (m_hWnd) {
        ::SetWindowPos(m_hWnd, NULL, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        DestroyWindow();
    }
    return made ? m_nModalResult : -1;
}

// Stores the result and lets the modal loop finish; DoModal destroys the window afterwards. A
// modeless dialog is just hidden, so its owner must destroy it.
void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    m_bEnded = true;
    if (m_bModal) EndModalLoop(result);
    else if (m_hWnd) ShowWindow(SW_HIDE);
}

BOOL CDialog::ContinueModal() { return !m_bEnded && CWnd::ContinueModal(); }

// An override must call this base version, or the lists from the template stay empty and the
// members are not loaded into the controls.
BOOL CDialog::OnInitDialog() {
    for (auto& [id, items] : m_initLists) {
        HWND c = ::GetDlgItem(m_hWnd, id);
        if (!c) continue;
        char cls[32] = "";
        ::GetClassName(c, cls, sizeof cls);
        // Anything that is not a combo box is treated as a list box.
        UINT add = strcasecmp(cls, "ComboBox") == 0 ? CB_ADDSTRING : LB_ADDSTRING;
        for (auto& s : items) ::SendMessage(c, add, 0, reinterpret_cast<LPARAM>(s.c_str()));
    }
    m_initLists.clear();
    // Has to follow the filling of the lists, because the exchange functions for list and combo
    // boxes select among items that must already be there.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When validation fails the dialog stays open, with the prompt shown and the focus on the
    // offending control.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { Default(); }

// Gives the dialog's own handlers the first chance, then its parent, then the thread, so that
// application commands work from inside a dialog.
BOOL CDialog::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) {
    if (CWnd::OnCmdMsg(id, code, extra, info)) return TRUE;
    bool command = code == CN_COMMAND || code == static_cast<int>(CN_UPDATE_COMMAND_UI);
    // Just ids from 0x8000 to 0xEFFF travel further. Control ids below that, such as IDOK, are
    // private to the dialog, and a parent that is a dialog too must not react to them.
    if (!command || id < 0x8000 || id > 0xEFFF) return FALSE;
    HWND parent = ::GetParent(m_hWnd);
    if (CWnd* p = CWnd::FromHandlePermanent(parent); p && p != this && p->OnCmdMsg(id, code, extra, info)) return TRUE;
    CWinThread* t = AfxGetThread();
    return t && t->OnCmdMsg(id, code, extra, info);
}

void CDialog::GotoDlgCtrl(CWnd* c) {
    if (!c) return;
    ::SetFocus(c->m_hWnd);
    if (::SendMessage(c->m_hWnd, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessage(c->m_hWnd, EM_SETSEL, 0, -1);
}

namespace {
// The visible, enabled tab stops of a dialog in z-order.
std::vector<HWND> TabStops(HWND dlg) {
    // Walks the direct children, so a tab stop nested inside another child window is not found.
    std::vector<HWND> v;
    for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        LONG s = ::GetWindowLong(c, GWL_STYLE);
        if ((s & WS_TABSTOP) && ::IsWindowVisible(c) && ::IsWindowEnabled(c)) v.push_back(c);
    }
    return v;
}

void StepFocus(HWND dlg, int dir) {
    auto v = TabStops(dlg);
    if (v.empty()) return;
    HWND f = ::GetFocus();
    auto it = std::find(v.begin(), v.end(), f);
    // With the focus outside the list, the start is chosen so that one step lands on an end. Of
    // four stops, going forward starts at 3 and reaches (3 + 1) % 4 = 0; going back starts at 0
    // and reaches (0 + 3) % 4 = 3.
    size_t i = it == v.end() ? (dir > 0 ? v.size() - 1 : 0) : static_cast<size_t>(it - v.begin());
    // Adding size - 1 steps back by one modulo the size without letting the unsigned index go
    // below zero.
    size_t n = (i + (dir > 0 ? 1 : v.size() - 1)) % v.size();
    ::SetFocus(v[n]);
    if (::SendMessage(v[n], WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessage(v[n], EM_SETSEL, 0, -1);
}
}  // namespace

// Handles Tab, Return and Escape for the dialog and its descendants. TRUE means the key is used up
// and must not be dispatched; any other message or key returns FALSE and goes its normal way.
BOOL IsDialogMessage(HWND dlg, LPMSG msg) {
    if (!msg || msg->message != WM_KEYDOWN || !dlg) return FALSE;
    if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
    // The focused control says which keys it wants for itself, and the cases below respect that
    // before acting for the dialog.
    UINT code = static_cast<UINT>(::SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)));
    switch (msg->wParam) {
    case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) return FALSE;
        StepFocus(dlg, (GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1);
        return TRUE;
    case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) return FALSE;
        // A focused push button clicks itself; otherwise the default button.
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            ::SendMessage(msg->hwnd, BM_CLICK, 0, 0);
            return TRUE;
        }
        // The low word holds the id; the high word of the answer is a flag and must not get into
        // it.
        UINT id = LOWORD(::SendMessage(dlg, DM_GETDEFID, 0, 0));
        HWND def = ::GetDlgItem(dlg, static_cast<int>(id));
        // A disabled default button still uses up the key, but its command must not be sent.
        if (def && !::IsWindowEnabled(def)) return TRUE;
        ::SendMessage(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(def));
        return TRUE;
    }
    case VK_ESCAPE: {
        // The command is sent even when there is no Cancel button. CMessageBoxDlg relies on this
        // to decide what Escape means in a box without one.
        HWND cancel = ::GetDlgItem(dlg, IDCANCEL);
        if (cancel && !::IsWindowEnabled(cancel)) return TRUE;
        ::SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) { return ::IsDialogMessage(m_hWnd, msg); }

void CDialog::NextDlgCtrl() const { StepFocus(m_hWnd, 1); }
void CDialog::PrevDlgCtrl() const { StepFocus(m_hWnd, -1); }

// ---------------------------------------------------------------------------
// UpdateData and DDX/DDV.

BOOL CWnd::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    ++m_nDataExchange;
    BOOL ok = TRUE;
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        e->Delete();
        ok = FALSE;
    }
    --m_nDataExchange;
    return ok;
}

CDataExchange::CDataExchange(CWnd* dlg, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dlg) {}

// Each DDX function begins here or in PrepareEditCtrl. The window found is remembered in
// m_idLastControl, a handle despite its name, for DDV_MaxChars and Fail. A DDV call must therefore
// come right after the DDX call for the same control.
HWND CDataExchange::PrepareCtrl(int id) {
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!h) {
        TRACE("DDX: no control with id %d\n", id);
        m_idLastControl = NULL;
        AfxThrowUserException();
    }
    m_idLastControl = h;
    m_bEditLastControl = FALSE;
    return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND h = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return h;
}

// Returns the user to the last prepared control, with its text selected if it is an edit, then
// aborts the exchange by throwing. It does not return.
void CDataExchange::Fail() {
    if (m_idLastControl && ::IsWindow(m_idLastControl)) {
        ::SetFocus(m_idLastControl);
        if (m_bEditLastControl) ::SendMessage(m_idLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

namespace {
// Declared ahead because FailWith needs it, while its definition belongs with the message boxes
// below.
void ShowPrompt(const CString& text, UINT id);

// The layer's prompt for id: from the resource chain when it holds one.
CString Prompt(UINT id) {
    CString s;
    // A string in the resources replaces the built-in English text, which allows translation. Such
    // a string should keep the %1 and %2 places for the limits.
    if (s.LoadString(id)) return s;
    switch (id) {
    case AFX_IDP_PARSE_INT: return "Please enter a whole number.";
    case AFX_IDP_PARSE_UINT: return "Please enter a whole number that is not negative.";
    case AFX_IDP_PARSE_REAL: return "Please enter a number.";
    case AFX_IDP_PARSE_INT_RANGE: return "Please enter a whole number from %1 to %2.";
    case AFX_IDP_PARSE_REAL_RANGE: return "Please enter a number from %1 to %2.";
    case AFX_IDP_PARSE_STRING_SIZE: return "Please enter at most %1 characters.";
    default: return "";
    }
}

[[noreturn]] void FailWith(CDataExchange* dx, UINT id, LPCSTR a1 = nullptr, LPCSTR a2 = nullptr) {
    CString text;
    LPCSTR args[2] = {a1 ? a1 : "", a2 ? a2 : ""};
    AfxFormatStrings(text, Prompt(id), args, 2);
    // The prompt comes first, so that Fail sets the focus after the box has closed.
    ShowPrompt(text, id);
    dx->Fail();
}

CString TextOf(HWND h) {
    CString s;
    CWnd::FromHandle(h)->GetWindowText(s);
    return s;
}

// Whole-text number parsing: blanks around are allowed, nothing else.
bool ParseSigned(const CString& s, long long lo, long long hi, long long* out) {
    const char* p = s;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // The errno test is needed besides the limits: strtoll clamps an overflowing number to the
    // largest value, which passes when hi is that same value. On failure out is not written.
    if (end == p || *end || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseUnsigned(const CString& s, unsigned long long hi, unsigned long long* out) {
    const char* p = s;
    while (*p == ' ' || *p == '\t') ++p;
    // A minus sign must be caught here because strtoull accepts it and wraps around:
    // "-18446744073709551615" would come out as 1.
    if (!*p || *p == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (end == p || *end || errno == ERANGE || v > hi) return false;
    *out = v;
    return true;
}

template <class T>
void DdxSigned(CDataExchange* dx, int id, T& v, long long lo, long long hi) {
    HWND h = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        CString s;
        s.Format("%lld", static_cast<long long>(v));
        AfxSetWindowText(h, s);
        return;
    }
    long long r;
    // FailWith never returns, so r is set whenever the next line is reached, and v keeps its old
    // value after bad input. A number outside the range of T gets the same prompt as text that is
    // no number.
    if (!ParseSigned(TextOf(h), lo, hi, &r)) FailWith(dx, AFX_IDP_PARSE_INT);
    v = static_cast<T>(r);
}

template <class T>
void DdxUnsigned(CDataExchange* dx, int id, T& v, unsigned long long hi) {
    HWND h = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        CString s;
        s.Format("%llu", static_cast<unsigned long long>(v));
        AfxSetWindowText(h, s);
        return;
    }
    unsigned long long r;
    if (!ParseUnsigned(TextOf(h), hi, &r)) FailWith(dx, AFX_IDP_PARSE_UINT);
    v = static_cast<T>(r);
}

// The low two bits of a combo box style hold its type as a value from 1 to 3, so they are compared
// as a whole and not tested as flags.
bool IsDropList(HWND h) { return (::GetWindowLong(h, GWL_STYLE) & 3) == CBS_DROPDOWNLIST; }

}  // namespace

// The first exchange, normally the one in OnInitDialog, attaches the object to its window. Later
// calls return before PrepareCtrl and so leave the last control as it was.
void AFXAPI DDX_Control(CDataExchange* dx, int id, CWnd& c) {
    if (c.m_hWnd) return;  // subclassed once
    HWND h = dx->PrepareCtrl(id);
    if (!c.SubclassWindow(h)) {
        TRACE("DDX_Control: control %d is already attached\n", id);
        // This is not a CUserException, so UpdateData does not turn it into FALSE but lets it pass
        // to the caller.
        AfxThrowNotSupportedException();
    }
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, CString& v) {
    HWND h = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) v = TextOf(h);
    else AfxSetWindowText(h, v);
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, int& v) { DdxSigned(dx, id, v, INT_MIN, INT_MAX); }
void AFXAPI DDX_Text(CDataExchange* dx, int id, long& v) { DdxSigned(dx, id, v, LONG_MIN, LONG_MAX); }
void AFXAPI DDX_Text(CDataExchange* dx, int id, UINT& v) { DdxUnsigned(dx, id, v, UINT_MAX); }

void AFXAPI DDX_Text(CDataExchange* dx, int id, double& v) {
    HWND h = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        CString s;
        // Fifteen significant digits show 0.1 as "0.1"; seventeen would give
        // "0.10000000000000001".
        s.Format("%.15g", v);
        AfxSetWindowText(h, s);
        return;
    }
    CString s = TextOf(h);
    const char* p = s;
    while (*p == ' ') ++p;
    char* end = nullptr;
    errno = 0;
    double r = std::strtod(p, &end);
    while (end && *end == ' ') ++end;
    // The isfinite test is there because strtod also reads "inf" and "nan" as numbers.
    if (!*p || end == p || *end || errno == ERANGE || !std::isfinite(r)) FailWith(dx, AFX_IDP_PARSE_REAL);
    v = r;
}

void AFXAPI DDX_Check(CDataExchange* dx, int id, int& v) {
    HWND h = dx->PrepareCtrl(id);
    // The value is 0 for unchecked, 1 for checked and 2 for the undetermined state. When loading,
    // anything else is shown as unchecked.
    if (dx->m_bSaveAndValidate) v = static_cast<int>(::SendMessage(h, BM_GETCHECK, 0, 0));
    else ::SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(v < 0 || v > 2 ? 0 : v), 0);
}

// The id names the first button of a group, and v is the index of the checked one, counting radio
// buttons and no other controls. With a radio button, a label and a checked radio button in
// z-order, v becomes 1. A value of -1 means none is checked, and loading it clears the group.
void AFXAPI DDX_Radio(CDataExchange* dx, int id, int& v) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) v = -1;
    int i = 0;
    for (HWND c = h; c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        LONG st = ::GetWindowLong(c, GWL_STYLE);
        // A sibling with WS_GROUP begins the next group. The first button normally has that style
        // itself, hence the exception for h.
        if (c != h && (st & WS_GROUP)) break;
        char cls[16] = "";
        ::GetClassName(c, cls, sizeof cls);
        UINT t = static_cast<UINT>(st) & BS_TYPEMASK;
        if (strcasecmp(cls, "Button") != 0 || (t != BS_RADIOBUTTON && t != BS_AUTORADIOBUTTON)) continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessage(c, BM_GETCHECK, 0, 0) == BST_CHECKED) v = i;
        } else {
            ::SendMessage(c, BM_SETCHECK, i == v ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++i;
    }
}

void AFXAPI DDX_CBIndex(CDataExchange* dx, int id, int& v) {
    HWND h = dx->PrepareCtrl(id);
    // An index of -1 stands for no selection in both directions, as it does for list boxes below.
    if (dx->m_bSaveAndValidate) v = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
    else ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(v), 0);
}

void AFXAPI DDX_LBIndex(CDataExchange* dx, int id, int& v) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) v = static_cast<int>(::SendMessage(h, LB_GETCURSEL, 0, 0));
    else ::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(v), 0);
}

namespace {
CString ItemText(HWND h, UINT lenMsg, UINT textMsg, int i) {
    // The length is asked for first so that the buffer fits, with one more byte for the
    // terminator. A negative length means there is no such item, and the result is an empty
    // string.
    LRESULT n = ::SendMessage(h, lenMsg, static_cast<WPARAM>(i), 0);
    if (n < 0) return CString();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    ::SendMessage(h, textMsg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    return CString(buf.data());
}

void CbString(CDataExchange* dx, int id, CString& v, bool exact) {
    HWND h = dx->PrepareCtrl(id);
    bool dropList = IsDropList(h);
    if (dx->m_bSaveAndValidate) {
        // A combo box with an edit part gives its text, which may be something typed that is not
        // in the list. A drop list has no such text, so its selected item is read instead.
        if (!dropList) {
            v = TextOf(h);
            return;
        }
        int i = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
        v.Empty();
        if (i >= 0) v = ItemText(h, CB_GETLBTEXTLEN, CB_GETLBTEXT, i);
        return;
    }
    LRESULT r;
    if (exact) {
        // Starting from -1 searches the whole list. This message needs the entire item to match,
        // while CB_SELECTSTRING in the other branch accepts an item that merely begins with the
        // text.
        r = ::SendMessage(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
        if (r != CB_ERR) ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(r), 0);
    } else {
        r = ::SendMessage(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
    }
    // A text missing from the list can still be shown in the edit part. A drop list cannot show it
    // and keeps its selection.
    if (r == CB_ERR && !dropList) AfxSetWindowText(h, v);
}

// Works like CbString but has no edit part to fall back on: without a match the selection is left
// alone, and without a selection v becomes empty.
void LbString(CDataExchange* dx, int id, CString& v, bool exact) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        int i = static_cast<int>(::SendMessage(h, LB_GETCURSEL, 0, 0));
        v.Empty();
        if (i >= 0) v = ItemText(h, LB_GETTEXTLEN, LB_GETTEXT, i);
        return;
    }
    if (exact) {
        LRESULT r = ::SendMessage(h, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
        if (r != LB_ERR) ::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(r), 0);
    } else {
        ::SendMessage(h, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
    }
}
}  // namespace

void AFXAPI DDX_CBString(CDataExchange* dx, int id, CString& v) { CbString(dx, id, v, false); }
void AFXAPI DDX_CBStringExact(CDataExchange* dx, int id, CString& v) { CbString(dx, id, v, true); }
void AFXAPI DDX_LBString(CDataExchange* dx, int id, CString& v) { LbString(dx, id, v, false); }
void AFXAPI DDX_LBStringExact(CDataExchange* dx, int id, CString& v) { LbString(dx, id, v, true); }

// When loading, the limit is set on the last prepared control, so this must directly follow its
// DDX call. When saving, the length is checked again; by then the DDX function has already stored
// the long text in v.
void AFXAPI DDV_MaxChars(CDataExchange* dx, const CString& v, int n) {
    HWND h = dx->m_idLastControl;
    if (!dx->m_bSaveAndValidate) {
        if (h) {
            char cls[16] = "";
            ::GetClassName(h, cls, sizeof cls);
            ::SendMessage(h, strcasecmp(cls, "ComboBox") == 0 ? CB_LIMITTEXT : EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
        }
        return;
    }
    if (v.GetLength() > n) {
        CString num;
        num.Format("%d", n);
        FailWith(dx, AFX_IDP_PARSE_STRING_SIZE, num);
    }
}

namespace {
template <class T>
void MinMax(CDataExchange* dx, T v, T lo, T hi, const char* fmt, UINT id) {
    // Both limits are allowed values. Nothing is checked while loading, so a member outside the
    // range is shown without a prompt.
    if (!dx->m_bSaveAndValidate || (v >= lo && v <= hi)) return;
    CString a, b;
    a.Format(fmt, lo);
    b.Format(fmt, hi);
    FailWith(dx, id, a, b);
}
}  // namespace

void AFXAPI DDV_MinMaxInt(CDataExchange* dx, int v, int lo, int hi) { MinMax(dx, v, lo, hi, "%d", AFX_IDP_PARSE_INT_RANGE); }
void AFXAPI DDV_MinMaxUInt(CDataExchange* dx, UINT v, UINT lo, UINT hi) {
    MinMax(dx, v, lo, hi, "%u", AFX_IDP_PARSE_INT_RANGE);
}
void AFXAPI DDV_MinMaxLong(CDataExchange* dx, long v, long lo, long hi) {
    MinMax(dx, v, lo, hi, "%ld", AFX_IDP_PARSE_INT_RANGE);
}
void AFXAPI DDV_MinMaxDWord(CDataExchange* dx, DWORD v, DWORD lo, DWORD hi) {
    MinMax(dx, v, lo, hi, "%u", AFX_IDP_PARSE_INT_RANGE);
}
void AFXAPI DDV_MinMaxDouble(CDataExchange* dx, const double& v, double lo, double hi) {
    MinMax(dx, v, lo, hi, "%g", AFX_IDP_PARSE_REAL_RANGE);
}

// ---------------------------------------------------------------------------
// Message boxes.

namespace {

afx::MessageBoxHook g_boxHook = nullptr;
// The string id behind the box being shown, or 0 for plain text. It reaches the hook through
// MessageBoxCall, which lets the hook recognise a box without comparing its text.
thread_local UINT t_boxStringId = 0;
thread_local DWORD t_boxCaller = 0;  // the thread that asked, when the GUI thread shows it

struct BoxButton {
    int id;
    const char* text;
};

// The order here is the order on screen and also what the MB_DEFBUTTON flags count.
std::vector<BoxButton> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

// The box: a layer dialog whose buttons end it with their ids.
class CMessageBoxDlg : public CDialog {
public:
    // The kind is set in the constructor because CreateFromTemplate copies it to the window's
    // record during DoModal.
    explicit CMessageBoxDlg(UINT type) : m_type(type) { m_nModalKind = afx::kModalMessageBox; }
    // Answers the buttons without passing them to CDialog, so OnOK with its data exchange is not
    // involved.
    BOOL OnCommand(WPARAM wp, LPARAM) override {
        int id = LOWORD(wp);
        if (HIWORD(wp) != BN_CLICKED) return FALSE;
        if (id == IDCANCEL && !HasButton(IDCANCEL)) {
            // Escape and closing answer OK in a box with only OK, and do
            // nothing in a box without Cancel.
            if ((m_type & MB_TYPEMASK) == MB_OK) EndDialog(IDOK);
            return TRUE;
        }
        if (HasButton(id)) EndDialog(id);
        return TRUE;
    }
    bool HasButton(int id) const {
        for (auto& b : ButtonsOf(m_type))
            if (b.id == id) return true;
        return false;
    }
    UINT m_type;
};

// Offers the call to the hook first, then lays out a template around the measured text and runs it
// as a modal dialog. It must run on the GUI thread, which MessageBox sees to.
int ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    afx::MessageBoxCall call;
    call.text = text ? text : "";
    call.caption = caption ? caption : "Error";
    call.type = type;
    call.stringId = t_boxStringId;
    call.owner = owner;
    call.threadId = t_boxCaller ? t_boxCaller : GetCurrentThreadId();
    // A nonzero answer from the hook is returned as the pressed button and no box appears; zero
    // lets the box be shown.
    if (g_boxHook)
        if (int answer = g_boxHook(call)) return answer;

    // The layout, in dialog units of the default font.
    int bx = 0, by = 0;
    BaseUnits(DefaultGuiFont(), &bx, &by);
    QFontMetrics fm(QtFontOf(DefaultGuiFont()));
    // The text is wrapped at 360 pixels and measured in pixels, so the sizes are turned back into
    // dialog units below.
    QRect tr = fm.boundingRect(QRect(0, 0, 360, 2000), Qt::TextWordWrap, QString::fromUtf8(call.text.GetString()));
    auto buttons = ButtonsOf(type);
    // The few extra units make up for the integer division here and in CreateFromTemplate, which
    // could otherwise leave the label too narrow. A width of 200 with bx 7 gives 114 + 4 = 118.
    int textW = std::max(tr.width() * 4 / bx + 4, 40);
    int textH = std::max(tr.height() * 8 / by + 2, 10);
    int iconW = (type & MB_ICONMASK) ? 30 : 0;
    // Buttons are 50 units wide with gaps of 5, so three need 3 * 55 - 5 = 160.
    int rowW = static_cast<int>(buttons.size()) * 55 - 5;
    int cx = std::max(iconW + textW, rowW) + 20;
    // From top to bottom: margin, text, gap, button height and bottom margin. The last two add up
    // to the 21 used for the buttons' y below.
    int cy = 10 + textH + 10 + 14 + 7;
    // Owns the caption and the label text, so it has to outlive DoModal. The button texts are
    // literals and need no copy.
    OwnedTemplate t;
    t.dlg.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.dlg.cx = cx;
    t.dlg.cy = cy;
    t.dlg.caption = t.Keep(call.caption);
    res::DialogControl label;
    label.kind = res::fmt::kStatic;
    label.id = 0xFFFF;
    label.text = t.Keep(call.text);
    // Without SS_NOPREFIX an ampersand in the message would be taken as a mnemonic mark and not
    // shown.
    label.style = SS_LEFT | WS_VISIBLE | 0x80 /* SS_NOPREFIX */;
    label.x = 10 + iconW;
    label.y = 10;
    label.cx = textW;
    label.cy = textH;
    t.dlg.controls.push_back(label);
    // The default button flags hold the index from bit 8 up. Asking for the third button in a box
    // with two gives min(2, 1) = 1, the last one.
    int def = std::min<int>(static_cast<int>((type & MB_DEFMASK) >> 8), static_cast<int>(buttons.size()) - 1);
    int x = (cx - rowW) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        res::DialogControl b;
        b.kind = res::fmt::kButton;
        b.id = static_cast<uint16_t>(buttons[i].id);
        b.text = buttons[i].text;
        b.style = WS_VISIBLE | WS_TABSTOP | (static_cast<int>(i) == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                  (i == 0 ? WS_GROUP : 0);
        b.x = x + static_cast<int>(i) * 55;
        b.y = cy - 21;
        b.cx = 50;
        b.cy = 14;
        t.dlg.controls.push_back(b);
    }
    CMessageBoxDlg dlg(type);
    dlg.InitModalIndirect(&t.dlg, CWnd::FromHandle(owner));
    int r = static_cast<int>(dlg.DoModal());
    // A negative result means the box could not be run, which callers see as a cancelled one.
    return r < 0 ? IDCANCEL : r;
}

}  // namespace

afx::MessageBoxHook afx::SetMessageBoxHook(afx::MessageBoxHook hook) {
    afx::MessageBoxHook old = g_boxHook;
    g_boxHook = hook;
    return old;
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    EnsureGui();
    if (OnGuiThread()) return ShowBox(owner, text, caption, type);
    // Shown by the GUI thread while this thread waits.
    int r = 0;
    std::string t = text ? text : "", c = caption ? caption : "Error";
    // The variable is thread-local, so the GUI thread would not see this thread's value. It is
    // passed along and set there for the time of the call.
    UINT sid = t_boxStringId;
    DWORD caller = GetCurrentThreadId();
    RunOnGui([&] {
        // The GUI thread may be in the middle of showing a box of its own, so its value is put
        // back afterwards.
        UINT saved = t_boxStringId;
        t_boxStringId = sid;
        t_boxCaller = caller;
        r = ShowBox(owner, t.c_str(), c.c_str(), type);
        t_boxStringId = saved;
        t_boxCaller = 0;
    });
    return r;
}

int AFXAPI AfxMessageBox(LPCSTR text, UINT type, UINT) {
    HWND owner = NULL;
    // The active window is asked for on the GUI thread alone; another thread falls back to the
    // main window as owner.
    if (OnGuiThread()) owner = ::GetActiveWindow();
    if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->m_hWnd;
    LPCSTR caption = AfxGetAppName();
    // An empty caption is passed rather than null, because MessageBox would replace null with
    // "Error".
    return ::MessageBox(owner, text, caption && *caption ? caption : "", type);
}

namespace {
// A validation prompt, recorded under its id.
void ShowPrompt(const CString& text, UINT id) {
    UINT saved = t_boxStringId;
    t_boxStringId = id;
    AfxMessageBox(text, MB_ICONEXCLAMATION, id);
    t_boxStringId = saved;
}
}  // namespace

int AFXAPI AfxMessageBox(UINT id, UINT type, UINT) {
    CString s;
    // A missing string is traced, but the box still appears with an empty text and returns an
    // answer.
    if (!s.LoadString(id)) TRACE("AfxMessageBox: no string %u\n", id);
    // Saved and restored because boxes can nest: a handler running while this one is open may show
    // another.
    UINT saved = t_boxStringId;
    t_boxStringId = id;
    int r = AfxMessageBox(s, type, id);
    t_boxStringId = saved;
    return r;
}
