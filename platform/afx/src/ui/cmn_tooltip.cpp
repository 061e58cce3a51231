// The tool-tip control ("tooltips_class32"): a list of tools whose texts the
// toolkit shows over their windows while the control is active.
#include "cmn_internal.h"

#include <QLabel>

#include <algorithm>
#include <cstring>
#include <vector>

namespace afxui {

// Texts that tools name by id are loaded here. A failed load gives an empty string, so a caller
// cannot tell a missing resource from an empty one.
std::string ChainString(UINT id) {
    CString s;
    if (!s.LoadString(id)) return std::string();
    return std::string(static_cast<LPCSTR>(s));
}

namespace {

// One registered tool; hwnd and id together are its key. Its text has one of three sources: the
// owner's answer when callback is set, a string resource when textId is nonzero, otherwise the
// copy held in text.
struct Tool {
    HWND hwnd = NULL;  // the window that holds the tool
    UINT_PTR id = 0;   // TTF_IDISHWND: the tool's own window
    UINT flags = 0;
    RECT rect{};
    bool callback = false;
    HINSTANCE hinst = NULL;
    UINT textId = 0;  // a string id of hinst (or of the chain)
    std::string text;
};

// Proc keeps the list of tools, and Apply puts each tool's text on the widget of its target window
// as a Qt tool tip. label_ only gives the control a widget of its own; no tip text is put in it.
class ToolTipCtl : public Control {
public:
    ToolTipCtl(HWND h, const CREATESTRUCT&) : Control(h) {
        label_ = new QLabel;
        label_->setTextFormat(Qt::PlainText);
        label_->hide();
    }
    // active_ goes off first so that Apply clears the tips. Otherwise the target widgets would go
    // on showing texts after the control is gone.
    ~ToolTipCtl() override {
        active_ = false;
        for (const Tool& t : tools_) Apply(t);
    }
    QWidget* widget() override { return label_; }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        // Only the messages that carry a TOOLINFO read through this pointer, and each of them
        // tests it for null first.
        auto* ti = reinterpret_cast<TOOLINFO*>(lp);
        switch (msg) {
        case TTM_ACTIVATE:
            active_ = wp != 0;
            // Apply reads active_, so one pass either sets every text or clears it. Owners of
            // callback tools are asked again on activation.
            for (const Tool& t : tools_) Apply(t);
            return 0;
        case TTM_ADDTOOL: {
            if (!ti) return FALSE;
            Tool t;
            t.hwnd = ti->hwnd;
            t.id = ti->uId;
            t.flags = ti->uFlags;
            t.rect = ti->rect;
            SetText(t, *ti);
            // Adding a tool whose key is already listed replaces the old entry. Keys therefore
            // stay unique, which is why TTM_DELTOOL can stop at its first match.
            tools_.erase(std::remove_if(tools_.begin(), tools_.end(), [&](const Tool& o) { return Same(o, *ti); }),
                         tools_.end());
            tools_.push_back(t);
            Apply(tools_.back());
            return TRUE;
        }
        case TTM_DELTOOL:
            if (!ti) return 0;
            for (auto it = tools_.begin(); it != tools_.end(); ++it)
                if (Same(*it, *ti)) {
                    // The entry is copied because erase invalidates it. active_ is switched off
                    // just for the Apply call, so that this one tip is cleared while the other
                    // tools keep theirs.
                    Tool gone = *it;
                    tools_.erase(it);
                    bool was = active_;
                    active_ = false;
                    Apply(gone);
                    active_ = was;
                    break;
                }
            return 0;
        case TTM_UPDATETIPTEXT:
            if (!ti) return 0;
            for (Tool& t : tools_)
                if (Same(t, *ti)) {
                    SetText(t, *ti);
                    Apply(t);
                }
            return 0;
        case TTM_GETTEXT: {
            // The caller's buffer holds 80 bytes, as the platform assumes.
            if (!ti || !ti->lpszText) return 0;
            // The buffer is emptied first, so an unknown tool yields an empty string.
            ti->lpszText[0] = 0;
            for (const Tool& t : tools_)
                if (Same(t, *ti)) AfxCopyBounded(ti->lpszText, 80, TextOf(t).c_str());
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(tools_.size());
        case TTM_RELAYEVENT:
        case TTM_SETDELAYTIME:
            // The toolkit sees the mouse itself and times the tips.
            return 0;
        default: handled = false; return 0;
        }
    }

private:
    static bool Same(const Tool& t, const TOOLINFO& ti) { return t.hwnd == ti.hwnd && t.id == ti.uId; }

    static void SetText(Tool& t, const TOOLINFO& ti) {
        // The callback marker is not a readable address, so it must be ruled out before the
        // pointer is used as text.
        t.callback = ti.lpszText == LPSTR_TEXTCALLBACK;
        t.textId = 0;
        t.text.clear();
        t.hinst = ti.hinst;
        if (t.callback) return;
        // A pointer value below 65536 is a string id: MAKEINTRESOURCE(130) arrives as address 130
        // and becomes textId 130. Null fails both tests and leaves the tool with an empty text.
        if (ti.lpszText && IS_INTRESOURCE(ti.lpszText))
            t.textId = static_cast<UINT>(reinterpret_cast<uintptr_t>(ti.lpszText));
        else if (ti.lpszText)
            t.text = ti.lpszText;
    }

    // The text now: the string, the string id's text, or the owner's answer.
    std::string TextOf(const Tool& t) const {
        // Texts by id come from the resource chain.
        if (t.textId) return ChainString(t.textId);
        if (!t.callback) return t.text;
        // The owner may answer by filling szText, by pointing lpszText at a string, or by putting
        // a string id in lpszText; the tests after the call take these in turn.
        NMTTDISPINFO di{};
        di.hdr.hwndFrom = hwnd_;
        di.hdr.idFrom = t.id;
        di.hdr.code = TTN_NEEDTEXT;
        di.uFlags = t.flags;
        HWND to = t.hwnd ? t.hwnd : ::GetParent(hwnd_);
        ::SendMessage(to, WM_NOTIFY, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(&di));
        // The owner fills this buffer, so the last byte is forced to zero before it is read as a
        // string.
        di.szText[sizeof(di.szText) - 1] = 0;
        if (!di.lpszText) return di.szText;
        if (IS_INTRESOURCE(di.lpszText)) return ChainString(static_cast<UINT>(reinterpret_cast<uintptr_t>(di.lpszText)));
        if (di.lpszText == LPSTR_TEXTCALLBACK) return std::string();
        return di.lpszText;
    }

    // The text is fixed at this moment: the owner of a callback tool is asked when the tool is
    // added, updated or activated, not when the mouse rests on the window. An inactive control
    // asks nobody and sets an empty tip.
    void Apply(const Tool& t) const {
        HWND target = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
        QWidget* w = WidgetOf(target);
        if (!w) return;
        w->setToolTip(active_ ? QString::fromUtf8(TextOf(t).c_str()) : QString());
    }

    QLabel* label_;
    std::vector<Tool> tools_;
    bool active_ = true;
};

}  // namespace

void RegisterToolTips() {
    AddControlClass(TOOLTIPS_CLASS, false, [](HWND h, const CREATESTRUCT& cs) { return new ToolTipCtl(h, cs); });
}

}  // namespace afxui

// ---------------------------------------------------------------------------
// CToolTipCtrl.

IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
    return CreateEx(0, TOOLTIPS_CLASS, NULL, WS_POPUP | dwStyle, 0, 0, 0, 0, pParentWnd ? pParentWnd->m_hWnd : NULL,
                    NULL);
}

// With nIDTool 0 the tool is the whole window, keyed by its parent and its own handle; otherwise
// it is keyed by pWnd and the number. Later calls must pass the same pair as AddTool to find the
// tool. pWnd must not be null; the callers test it.
void CToolTipCtrl::FillInToolInfo(TOOLINFO& ti, CWnd* pWnd, UINT_PTR nIDTool) const {
    std::memset(&ti, 0, sizeof(ti));
    ti.cbSize = sizeof(ti);
    if (nIDTool == 0) {
        ti.hwnd = ::GetParent(pWnd->m_hWnd);
        ti.uFlags = TTF_IDISHWND;
        ti.uId = reinterpret_cast<UINT_PTR>(pWnd->m_hWnd);
    } else {
        ti.hwnd = pWnd->m_hWnd;
        ti.uId = nIDTool;
    }
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    if (!pWnd) return FALSE;
    TOOLINFO ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    if (lpRectTool) ti.rect = *lpRectTool;
    ti.lpszText = const_cast<LPSTR>(lpszText);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    if (!pWnd) return FALSE;
    TOOLINFO ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    if (lpRectTool) ti.rect = *lpRectTool;
    // The id travels in the pointer itself, and SetText unpacks it on the other side.
    ti.lpszText = MAKEINTRESOURCE(nIDText);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
    if (!pWnd) return;
    TOOLINFO ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::UpdateTipText(LPCSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
    if (!pWnd) return;
    TOOLINFO ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    ti.lpszText = const_cast<LPSTR>(lpszText);
    SendMessage(TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::UpdateTipText(UINT nIDText, CWnd* pWnd, UINT_PTR nIDTool) {
    UpdateTipText(MAKEINTRESOURCE(nIDText), pWnd, nIDTool);
}

void CToolTipCtrl::GetText(CString& str, CWnd* pWnd, UINT_PTR nIDTool) const {
    str.Empty();
    if (!pWnd) return;
    TOOLINFO ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    // The size matches the 80 bytes that the TTM_GETTEXT handler may write.
    char buf[80] = {};
    ti.lpszText = buf;
    SendMessage(TTM_GETTEXT, 0, reinterpret_cast<LPARAM>(&ti));
    str = buf;
}
