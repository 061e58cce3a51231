// The up-down control ("msctls_updown32"): two arrows with the platform's
// range and delta rules, a buddy window that shows the position, and no
// focus of its own.
#include "cmn_internal.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <cstdlib>

namespace afxui {
namespace {

// The arrows. A press goes to the control's procedure as input, where the
// program's own WM_LBUTTONDOWN lands too.
class Arrows : public QWidget {
public:
    Arrows(HWND h, bool horz) : hwnd_(h), horz_(horz) {}
    int pressed = 0;  // 1 up (right), -1 down (left)

protected:
    // Nothing is decided here. The widget coordinates travel in the message, and Proc works out
    // which arrow they hit, so a press made by a program follows the same path. Accepting the
    // event keeps it from reaching the parent widget.
    void mousePressEvent(QMouseEvent* e) override {
        PostInputMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON,
                         MAKELPARAM(e->position().toPoint().x(), e->position().toPoint().y()));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        PostInputMessage(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(e->position().toPoint().x(), e->position().toPoint().y()));
        e->accept();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect a = rect(), b = rect();
        if (horz_) {
            // QRect edges are inclusive, hence the -1. A width of 31 gives 0..14 to the first
            // arrow and 15..30 to the second. Proc splits its hit test at the same half, so change
            // the two together.
            a.setRight(width() / 2 - 1);
            b.setLeft(width() / 2);
        } else {
            a.setBottom(height() / 2 - 1);
            b.setTop(height() / 2);
        }
        // a: up (or left), b: down (or right).
        Part(p, a, horz_ ? QStyle::PE_IndicatorArrowLeft : QStyle::PE_IndicatorArrowUp, pressed == (horz_ ? -1 : 1));
        Part(p, b, horz_ ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowDown,
             pressed == (horz_ ? 1 : -1));
    }

private:
    // Paints the button panel first and the arrow over it, inset by 2 pixels on each side. Only
    // the panel gets the sunken or raised state.
    void Part(QPainter& p, const QRect& r, QStyle::PrimitiveElement arrow, bool down) {
        QStyleOptionButton b;
        b.initFrom(this);
        b.rect = r;
        b.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &b, &p, this);
        QStyleOption o;
        o.initFrom(this);
        o.rect = r.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(arrow, &o, &p, this);
    }
    HWND hwnd_;
    bool horz_;
};

// UDS_ARROWKEYS: Up and Down in the buddy step the control, as its own
// keys (through its procedure).
class BuddyKeys : public QObject {
public:
    // The parent is the buddy's widget, so the filter is destroyed along with the buddy.
    BuddyKeys(HWND spin, QObject* parent) : QObject(parent), spin_(spin) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        int k = static_cast<QKeyEvent*>(e)->key();
        if (k != Qt::Key_Up && k != Qt::Key_Down) return false;
        PostInputMessage(spin_, WM_KEYDOWN, k == Qt::Key_Up ? VK_UP : VK_DOWN, 1);
        // Returning true eats the key, so the buddy doesn't act on it as well. Other events and
        // keys pass through untouched.
        return true;
    }

private:
    HWND spin_;
};

class UpDownCtl : public Control {
public:
    // The orientation goes to Arrows once, here, and can't change afterwards. Style() therefore
    // takes UDS_HORZ from the same creation bits.
    UpDownCtl(HWND h, const CREATESTRUCT& cs) : Control(h), createStyle_(static_cast<DWORD>(cs.style)) {
        arrows_ = new Arrows(h, createStyle_ & UDS_HORZ);
    }
    // keys_ belongs to the buddy's widget, which may outlive this control, so the filter is
    // removed here. If the buddy went first, the QPointer is already null and the delete does
    // nothing.
    ~UpDownCtl() override { delete keys_.data(); }
    QWidget* widget() override { return arrows_; }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case WM_CREATE:
            // The buddy of UDS_AUTOBUDDY: the window before this one in z-order.
            if (Style() & UDS_AUTOBUDDY) SetBuddy(::GetWindow(hwnd_, GW_HWNDPREV));
            handled = false;
            return 0;
        case WM_LBUTTONDOWN: {
            // A disabled control leaves `pressed` at 0, so the matching button-up sends no
            // SB_ENDSCROLL either.
            if (!::IsWindowEnabled(hwnd_)) return 0;
            // The casts through short keep the sign: a low word of 0xFFFF is -1, not 65535.
            int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
            RECT rc;
            ::GetClientRect(hwnd_, &rc);
            // Up (or right, for UDS_HORZ) moves towards the upper end of the range.
            bool towardsUpper = (Style() & UDS_HORZ) ? x >= rc.right / 2 : y < rc.bottom / 2;
            arrows_->pressed = (Style() & UDS_HORZ) ? (towardsUpper ? 1 : -1) : (towardsUpper ? 1 : -1);
            arrows_->update();
            // The step is taken on the press. The release only clears the sunken arrow and ends
            // the scroll.
            Step(towardsUpper);
            return 0;
        }
        case WM_KEYDOWN:
            // The style is tested again at this point because SetBuddy installs the key filter
            // according to the style at that moment, and the bit may have changed since.
            if ((Style() & UDS_ARROWKEYS) && (wp == VK_UP || wp == VK_DOWN)) {
                Step(wp == VK_UP);
                // A key has no release step here, so each key press ends its own scroll at once.
                Scroll(SB_ENDSCROLL);
                return 0;
            }
            handled = false;
            return 0;
        case WM_LBUTTONUP:
            if (arrows_->pressed) {
                arrows_->pressed = 0;
                arrows_->update();
                Scroll(SB_ENDSCROLL);
            }
            return 0;
        case UDM_SETRANGE:
            // The low word is the upper end and the high word the lower, each a signed 16-bit
            // value. Upper may be less than lower, which reverses the direction of the arrows.
            upper_ = static_cast<short>(LOWORD(lp));
            lower_ = static_cast<short>(HIWORD(lp));
            pos_ = Clamp(pos_);
            return 0;
        case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(upper_), static_cast<WORD>(lower_));
        case UDM_SETRANGE32:
            lower_ = static_cast<int>(wp);
            upper_ = static_cast<int>(lp);
            pos_ = Clamp(pos_);
            return 0;
        case UDM_GETRANGE32:
            // Either pointer may be null; that end is then left out.
            if (wp) *reinterpret_cast<int*>(wp) = lower_;
            if (lp) *reinterpret_cast<int*>(lp) = upper_;
            return 0;
        case UDM_SETPOS: {
            int old = pos_;
            SetPos(static_cast<short>(LOWORD(lp)));
            // The old position is cut to 16 bits here; UDM_SETPOS32 returns it whole.
            return static_cast<short>(old);
        }
        case UDM_SETPOS32: {
            int old = pos_;
            SetPos(static_cast<int>(lp));
            return old;
        }
        // The low word is the position and the high word is 1 when the buddy's text can't be used.
        // In that case the position is the last one kept.
        case UDM_GETPOS: {
            bool bad = false;
            int p = ReadBuddy(&bad);
            return MAKELONG(static_cast<WORD>(p), bad ? 1 : 0);
        }
        case UDM_GETPOS32: {
            bool bad = false;
            int p = ReadBuddy(&bad);
            if (lp) *reinterpret_cast<BOOL*>(lp) = bad;
            return p;
        }
        case UDM_SETBUDDY: {
            HWND old = buddy_;
            SetBuddy(reinterpret_cast<HWND>(wp));
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(buddy_);
        case UDM_SETBASE: {
            // Other bases are refused with 0, which can't be mistaken for an old base, since that
            // is 10 or 16.
            if (wp != 10 && wp != 16) return 0;
            int old = base_;
            base_ = static_cast<int>(wp);
            // The buddy is rewritten in the new notation: position 255 changes from "255" to
            // "0xFF".
            ShowInBuddy();
            return old;
        }
        case UDM_GETBASE: return base_;
        default: handled = false; return 0;
        }
    }
    UINT DlgCode() override { return DLGC_WANTARROWS; }

private:
    // The range may be stored reversed, and std::clamp needs its low bound first, so bounds checks
    // go through Min and Max rather than lower_ and upper_.
    int Min() const { return std::min(lower_, upper_); }
    int Max() const { return std::max(lower_, upper_); }
    int Clamp(int p) const { return std::clamp(p, Min(), Max()); }

    void SetPos(int p) {
        pos_ = Clamp(p);
        ShowInBuddy();
    }

    // Takes one step: reads the buddy, asks the parent with UDN_DELTAPOS, moves, then reports. The
    // buddy is updated before the scroll message, so a handler that reads its text finds the new
    // number.
    void Step(bool towardsUpper) {
        // Read back what a person may have typed into the buddy first.
        bool bad = false;
        int cur = ReadBuddy(&bad);
        if (!bad) pos_ = cur;
        // Up means towards upper_, whichever end is larger. With the default range, lower 100 and
        // upper 0, the up arrow gives false == true, so delta is -1 and the position falls.
        int delta = (upper_ >= lower_) == towardsUpper ? 1 : -1;
        NMUPDOWN nm{};
        nm.iPos = pos_;
        nm.iDelta = delta;
        if (SendNotify(hwnd_, &nm.hdr, UDN_DELTAPOS)) return;  // refused
        // The delta is read back from the structure because the parent's handler may have changed
        // it, for example to step by 5.
        int next = pos_ + nm.iDelta;
        // Wrapping jumps to the opposite end and drops the excess. In a range of 0..10, position 9
        // with a delta of 5 gives 14 and lands on 0, not 3. Without UDS_WRAP it stops at 10.
        if (next > Max()) next = (Style() & UDS_WRAP) ? Min() : Max();
        if (next < Min()) next = (Style() & UDS_WRAP) ? Max() : Min();
        pos_ = next;
        ShowInBuddy();
        Scroll(SB_THUMBPOSITION);
    }

    // Tells the parent in the manner of a scroll bar. The position in the message has only 16
    // bits, so 70000 arrives as 4464; UDM_GETPOS32 gives the full value.
    void Scroll(UINT code) {
        HWND parent = ::GetParent(hwnd_);
        if (!parent) return;
        UINT msg = (Style() & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
        ::SendMessage(parent, msg, MAKEWPARAM(code, static_cast<WORD>(pos_)), reinterpret_cast<LPARAM>(hwnd_));
    }

    std::string Format(int p) const {
        char buf[32];
        if (base_ == 16) {
            std::snprintf(buf, sizeof(buf), "0x%X", static_cast<unsigned>(p));
            return buf;
        }
        // The sign is taken off before grouping and put back at the end; otherwise it would count
        // as a digit and -100 would come out as "-,100".
        std::snprintf(buf, sizeof(buf), "%d", std::abs(p));
        std::string digits = buf, out;
        // Thousands separated with commas unless UDS_NOTHOUSANDS.
        for (size_t i = 0; i < digits.size(); ++i) {
            // A comma goes in wherever the digits left are a multiple of three. 1234567 has 6 left
            // at index 1 and 3 left at index 4, giving "1,234,567".
            if (i && !(Style() & UDS_NOTHOUSANDS) && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return p < 0 ? "-" + out : out;
    }

    void ShowInBuddy() {
        if (!(Style() & UDS_SETBUDDYINT) || !buddy_ || !::IsWindow(buddy_)) return;
        ::SetWindowText(buddy_, Format(pos_).c_str());
    }

    // The buddy's number (with UDS_SETBUDDYINT), else the kept position;
    // `bad` when the text is no number in range.
    int ReadBuddy(bool* bad) const {
        *bad = false;
        if (!(Style() & UDS_SETBUDDYINT) || !buddy_ || !::IsWindow(buddy_)) return pos_;
        char buf[64] = {};
        ::GetWindowText(buddy_, buf, sizeof(buf));
        std::string t;
        for (const char* c = buf; *c; ++c)
            if (*c != ',' && *c != ' ') t += *c;
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, base_ == 16 ? 16 : 10);
        // `*end` catches trailing characters, as in "12a". The range is checked while the value is
        // still a long, before it is narrowed to int.
        if (t.empty() || !end || *end || v < Min() || v > Max()) {
            *bad = true;
            return pos_;
        }
        return static_cast<int>(v);
    }

    void SetBuddy(HWND b) {
        // The old filter goes first, so a former buddy stops stepping this control. Deleting a
        // QObject also takes it off the object it filters.
        delete keys_.data();
        buddy_ = (b && ::IsWindow(b)) ? b : NULL;
        if (buddy_ && (Style() & UDS_ARROWKEYS)) {
            if (QWidget* w = WidgetOf(buddy_)) {
                keys_ = new BuddyKeys(hwnd_, w);
                w->installEventFilter(keys_.data());
            }
        }
        if (!buddy_ || !(Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
        // Sits inside the buddy's edge; the buddy gives up that width.
        RECT br, me;
        ::GetWindowRect(buddy_, &br);
        ::GetWindowRect(hwnd_, &me);
        HWND parent = ::GetParent(hwnd_);
        // GetWindowRect gives screen coordinates, while SetWindowPos places a child in its
        // parent's client area, so the corner is converted.
        POINT tl{br.left, br.top};
        ::ScreenToClient(parent, &tl);
        int w = me.right - me.left, bw = br.right - br.left, bh = br.bottom - br.top;
        // Needs a control narrower than its buddy. With widths of 16 and 100 the buddy keeps 84,
        // and a right-aligned control starts 84 pixels from the buddy's old left edge.
        if (w <= 0 || w >= bw) return;
        if (Style() & UDS_ALIGNRIGHT) {
            ::SetWindowPos(hwnd_, NULL, tl.x + bw - w, tl.y, w, bh, SWP_NOZORDER | SWP_NOACTIVATE);
            ::SetWindowPos(buddy_, NULL, tl.x, tl.y, bw - w, bh, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            ::SetWindowPos(hwnd_, NULL, tl.x, tl.y, w, bh, SWP_NOZORDER | SWP_NOACTIVATE);
            ::SetWindowPos(buddy_, NULL, tl.x + w, tl.y, bw - w, bh, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ShowInBuddy();
    }

    // The style bits as they are now (UDS_WRAP, UDS_SETBUDDYINT and
    // UDS_NOTHOUSANDS may change at run time); the orientation is fixed.
    DWORD Style() const { return (static_cast<DWORD>(::GetWindowLong(hwnd_, GWL_STYLE)) & ~UDS_HORZ) | (createStyle_ & UDS_HORZ); }

    // Only the UDS_HORZ bit of this is used; the other bits are read live in Style().
    DWORD createStyle_;
    Arrows* arrows_;
    HWND buddy_ = NULL;
    // A QPointer because the buddy's widget owns the filter and may delete it; the pointer then
    // turns null by itself.
    QPointer<QObject> keys_;  // the buddy's key filter (UDS_ARROWKEYS)
    int lower_ = 100, upper_ = 0, pos_ = 0, base_ = 10;
};

}  // namespace

// CSpinButtonCtrl::Create asks for its window by this same class name, and the factory here
// supplies the control behind it.
void RegisterUpDown() {
    AddControlClass(UPDOWN_CLASS, false, [](HWND h, const CREATESTRUCT& cs) { return new UpDownCtl(h, cs); });
}

}  // namespace afxui

IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)

BOOL CSpinButtonCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(UPDOWN_CLASS, NULL, dwStyle, rect, pParentWnd, nID);
}
