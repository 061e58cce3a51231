// Dialog templates built by the window layer's tests, as a resource compiler
// would give them: the template, then its control rows, chained.
//
//   ASSERT_TRUE(panel.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 150, 80)
//                                        .Font()
//                                        .Control(res::fmt::kListBox, IDC_LIST, WS_BORDER | LBS_NOTIFY,
//                                                 4, 4, 140, 70)));
//
// Every control is visible (WS_VISIBLE is added to its style). Texts are
// copied for the life of the process, so a template may be registered
// (AfxRegisterDialogTemplate keeps it) whatever the lifetime of the texts.
#pragma once

#include <afxwin.h>

#include <ntx_res_views.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace uitest {

// A copy of the text that lives as long as the process.
inline const char* Keep(const char* text) {
    if (!text || !*text) return "";
    static std::mutex lock;
    static std::deque<std::string> texts;
    std::lock_guard<std::mutex> hold(lock);
    texts.emplace_back(text);
    return texts.back().c_str();
}

class Template {
public:
    Template(uint32_t style, int cx, int cy) {
        dlg_.style = style;
        dlg_.cx = cx;
        dlg_.cy = cy;
    }
    Template& Caption(const char* caption) {
        dlg_.caption = Keep(caption);
        return *this;
    }
    // The tests' usual font is 8-point Sans; a template without one has the
    // system font.
    Template& Font(uint32_t pointSize = 8, const char* face = "Sans") {
        dlg_.hasFont = true;
        dlg_.pointSize = pointSize;
        dlg_.face = Keep(face);
        return *this;
    }
    // A control row, in dialog units; items go into a list or combo box when
    // the dialog starts.
    Template& Control(uint32_t kind, int id, const char* text, uint32_t style, int x, int y, int cx, int cy,
                      const std::vector<const char*>& items = {}) {
        res::DialogControl c;
        c.kind = kind;
        c.id = static_cast<uint16_t>(id);
        c.text = Keep(text);
        c.style = style | WS_VISIBLE;
        c.x = x, c.y = y, c.cx = cx, c.cy = cy;
        for (const char* i : items) c.items.push_back(Keep(i));
        dlg_.controls.push_back(c);
        return *this;
    }
    // A control without a text.
    Template& Control(uint32_t kind, int id, uint32_t style, int x, int y, int cx, int cy) {
        return Control(kind, id, "", style, x, y, cx, cy);
    }

    operator const res::Dialog&() const { return dlg_; }

private:
    res::Dialog dlg_;
};

}  // namespace uitest
