// The tab control ("SysTabControl32"): a row of tabs over a framed display
// area. Clicks, a person's or a program's WM_LBUTTONDOWN, ask the parent
// with TCN_SELCHANGING first and tell it with TCN_SELCHANGE after.
#include "cmn_internal.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QWidget>

#include <vector>

namespace afxui {
namespace {

// Arrows move the selection through the control's procedure.
void ForwardKey(HWND h, QKeyEvent* e) {
    // Any other key gives 0 and posts nothing, but the event is still accepted and goes no further
    // up the widgets.
    UINT vk = e->key() == Qt::Key_Left ? VK_LEFT : e->key() == Qt::Key_Right ? VK_RIGHT
              : e->key() == Qt::Key_Home ? VK_HOME : e->key() == Qt::Key_End ? VK_END : 0;
    if (vk) PostInputMessage(h, WM_KEYDOWN, vk, 1);
    e->accept();
}

class TabRow : public QTabBar {
public:
    explicit TabRow(HWND h) : hwnd_(h) {
        setDrawBase(false);
        // Tabs keep their natural width instead of stretching to fill the row, and scroll buttons
        // appear when they don't fit.
        setExpanding(false);
        setUsesScrollButtons(true);
    }

protected:
    // The row never changes the tab by itself: the press goes to the
    // control's procedure, in the tab control's coordinates.
    void mousePressEvent(QMouseEvent* e) override {
        // Proc passes these coordinates straight to tabAt, which expects the row's own. The two
        // agree because Pane keeps the row at 0,0; moving it would call for a translation there.
        QPoint p = mapToParent(e->position().toPoint());
        if (e->button() == Qt::LeftButton) PostInputMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x(), p.y()));
        e->accept();
    }
    // Release and wheel are swallowed so that QTabBar's own handling can't change the tab without
    // the parent being asked.
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
    void keyPressEvent(QKeyEvent* e) override { ForwardKey(hwnd_, e); }

private:
    HWND hwnd_;
};

class Pane : public QWidget {
public:
    explicit Pane(HWND h) : hwnd_(h) {
        row = new TabRow(h);
        row->setParent(this);
        frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        // The frame overlaps the row by one pixel, so it has to lie beneath it.
        frame->lower();
    }
    HWND hwnd_;
    TabRow* row;
    QFrame* frame;
    // With no tabs there is no useful size hint, so the height comes from the font. The layout and
    // TCM_ADJUSTRECT share this value and have to agree.
    int RowHeight() const { return row->count() ? row->sizeHint().height() : row->fontMetrics().height() + 8; }

protected:
    void keyPressEvent(QKeyEvent* e) override { ForwardKey(hwnd_, e); }
    // A press beside the row (the control's own area) goes the same way.
    void mousePressEvent(QMouseEvent* e) override {
        QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton) PostInputMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x(), p.y()));
        e->accept();
    }
    void resizeEvent(QResizeEvent*) override {
        int h = RowHeight();
        row->setGeometry(0, 0, width(), h);
        // Starts on the row's last pixel line so the two join. With a row of 30 in a height of
        // 200, the frame starts at 29 and is 171 high. The lower limit of 0 covers a control
        // shorter than its row.
        frame->setGeometry(0, h - 1, width(), std::max(0, height() - h + 1));
    }
};

// The control's own record of a tab. Its index in items_ is also the tab's index in the row, so
// inserts and removals must be made in both.
struct Item {
    std::string text;
    int image = -1;
    LPARAM param = 0;
};

class TabCtl : public Control {
public:
    TabCtl(HWND h, const CREATESTRUCT&) : Control(h) { pane_ = new Pane(h); }
    QWidget* widget() override { return pane_; }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        const int n = static_cast<int>(items_.size());
        switch (msg) {
        case TCM_GETITEMCOUNT: return n;
        case TCM_INSERTITEM: {
            auto* ti = reinterpret_cast<const TCITEM*>(lp);
            if (!ti) return -1;
            // An index out of range is moved to the nearest end instead of failing: with 3 tabs,
            // 99 appends at 3.
            int at = std::clamp(static_cast<int>(wp), 0, n);
            Item it;
            Fill(it, *ti);
            // The record and the tab both have to exist before ShowImage, which reads one and sets
            // the icon on the other.
            items_.insert(items_.begin() + at, it);
            Block b(pane_->row);
            pane_->row->insertTab(at, QString::fromUtf8(it.text.c_str()));
            ShowImage(at);
            // Keeps the same tab selected when one is put in before it: with tab 1 selected, an
            // insert at 0 makes it tab 2.
            if (cur_ >= at) ++cur_;
            // This also applies when the selected tab was deleted earlier: the next insert selects
            // tab 0, wherever the new one went. No notification is sent.
            if (cur_ < 0) cur_ = 0;  // the first tab is the selected one
            Sync();
            return at;
        }
        case TCM_SETITEM: {
            auto* ti = reinterpret_cast<const TCITEM*>(lp);
            int i = static_cast<int>(wp);
            if (!ti || i < 0 || i >= n) return FALSE;
            // Only the fields named in the mask change; the others keep their values. The text set
            // on the row below may therefore be the old one.
            Fill(items_[static_cast<size_t>(i)], *ti);
            Block b(pane_->row);
            pane_->row->setTabText(i, QString::fromUtf8(items_[static_cast<size_t>(i)].text.c_str()));
            ShowImage(i);
            return TRUE;
        }
        case TCM_GETITEM: {
            auto* ti = reinterpret_cast<TCITEM*>(lp);
            int i = static_cast<int>(wp);
            if (!ti || i < 0 || i >= n) return FALSE;
            const Item& it = items_[static_cast<size_t>(i)];
            // The text is written only when the caller gives both a buffer and its size, and is
            // bounded by that size.
            if ((ti->mask & TCIF_TEXT) && ti->pszText && ti->cchTextMax > 0)
                AfxCopyBounded(ti->pszText, static_cast<size_t>(ti->cchTextMax), it.text.c_str());
            if (ti->mask & TCIF_IMAGE) ti->iImage = it.image;
            if (ti->mask & TCIF_PARAM) ti->lParam = it.param;
            return TRUE;
        }
        case TCM_DELETEITEM: {
            int i = static_cast<int>(wp);
            if (i < 0 || i >= n) return FALSE;
            items_.erase(items_.begin() + i);
            Block b(pane_->row);
            pane_->row->removeTab(i);
            // Removing the selected tab leaves none selected.
            if (cur_ == i) cur_ = -1;
            else if (cur_ > i) --cur_;
            Sync();
            return TRUE;
        }
        case TCM_DELETEALLITEMS: {
            items_.clear();
            Block b(pane_->row);
            while (pane_->row->count()) pane_->row->removeTab(0);
            cur_ = -1;
            return TRUE;
        }
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS: return cur_;
        case TCM_SETCURSEL:
        case TCM_SETCURFOCUS: {
            int i = static_cast<int>(wp);
            // A bad index leaves the selection alone. The -1 returned is also the answer when no
            // tab was selected before.
            if (i < 0 || i >= n) return -1;
            int old = cur_;
            // A program's own selection sends neither TCN_SELCHANGING nor TCN_SELCHANGE; those
            // come only from Choose.
            cur_ = i;
            Sync();
            return old;
        }
        case TCM_GETITEMRECT: {
            int i = static_cast<int>(wp);
            auto* rc = reinterpret_cast<RECT*>(lp);
            if (!rc || i < 0 || i >= n) return FALSE;
            // QRect's right and bottom are inclusive, while a RECT's are one past the end. A tab
            // 50 wide at 0 has right() 49 and is reported as 50.
            QRect r = pane_->row->tabRect(i);
            *rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            return TRUE;
        }
        case TCM_HITTEST: {
            // Laid over the caller's memory, so the order and types of these fields must match the
            // structure the caller passes.
            struct HitTest {
                POINT pt;
                UINT flags;
            };
            auto* ht = reinterpret_cast<HitTest*>(lp);
            if (!ht) return -1;
            int i = pane_->row->tabAt(QPoint(ht->pt.x, ht->pt.y));
            ht->flags = i < 0 ? 1 : 6;  // TCHT_NOWHERE, TCHT_ONITEM
            return i;
        }
        case TCM_ADJUSTRECT: {
            auto* rc = reinterpret_cast<RECT*>(lp);
            if (!rc) return 0;
            const int h = pane_->RowHeight(), m = 4;
            // Nonzero wp turns a display area into the window rectangle around it, and zero does
            // the reverse. With a row height of 24, the window (0,0,200,100) gives the display
            // area (4,28,196,96), and the other direction restores it.
            if (wp) {
                rc->left -= m, rc->right += m, rc->bottom += m, rc->top -= h + m;
            } else {
                rc->left += m, rc->right -= m, rc->bottom -= m, rc->top += h + m;
            }
            return 0;
        }
        case TCM_SETIMAGELIST: {
            HIMAGELIST old = images_;
            // Set before the loop because ShowImage reads images_. The old list is handed back to
            // the caller and not destroyed here.
            images_ = reinterpret_cast<HIMAGELIST>(lp);
            for (int i = 0; i < n; ++i) ShowImage(i);
            return reinterpret_cast<LRESULT>(old);
        }
        case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(images_);
        case WM_LBUTTONDOWN: {
            if (!::IsWindowEnabled(hwnd_)) return 0;
            int i = pane_->row->tabAt(QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
            if (i < 0) return 0;
            // Focus moves before the parent is asked, so it stays here even if the change is then
            // refused or the tab was already selected.
            if (::GetFocus() != hwnd_) ::SetFocus(hwnd_);
            Choose(i);
            return 0;
        }
        case WM_KEYDOWN: {
            NMTCKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wp);
            // The parent hears of each key that arrives here, not only those that move the
            // selection, and its answer isn't used.
            SendNotify(hwnd_, &kd.hdr, TCN_KEYDOWN);
            // There is no wrapping: Left on tab 0 gives -1 and Right on the last tab gives n, and
            // the range check drops both. With nothing selected, Right goes to tab 0.
            int to = wp == VK_LEFT ? cur_ - 1 : wp == VK_RIGHT ? cur_ + 1 : wp == VK_HOME ? 0 : wp == VK_END ? n - 1 : -1;
            if (to >= 0 && to < n) Choose(to);
            return 0;
        }
        default: handled = false; return 0;
        }
    }
    UINT DlgCode() override { return DLGC_WANTARROWS; }

private:
    // A person's choice: asked, then told.
    void Choose(int i) {
        // Choosing the current tab again sends no notifications.
        if (i == cur_) return;
        NMHDR nm{};
        if (SendNotify(hwnd_, &nm, TCN_SELCHANGING)) return;  // refused
        // Changed between the two notifications, so TCM_GETCURSEL answers with the old tab during
        // TCN_SELCHANGING and with the new one during TCN_SELCHANGE.
        cur_ = i;
        Sync();
        NMHDR done{};
        SendNotify(hwnd_, &done, TCN_SELCHANGE);
    }
    // Silences an object's signals for a scope. It restores the earlier state rather than simply
    // unblocking, so the nested use in ShowImage and Sync doesn't end the caller's block early.
    struct Block {
        explicit Block(QObject* o) : o_(o), was_(o->blockSignals(true)) {}
        ~Block() { o_->blockSignals(was_); }
        QObject* o_;
        bool was_;
    };
    static void Fill(Item& it, const TCITEM& ti) {
        if ((ti.mask & TCIF_TEXT) && ti.pszText) it.text = ti.pszText;
        if (ti.mask & TCIF_IMAGE) it.image = ti.iImage;
        if (ti.mask & TCIF_PARAM) it.param = ti.lParam;
    }
    // Needs a valid index in both items_ and the row. When there is no image to show, an empty
    // icon clears the one set before.
    void ShowImage(int i) {
        QImage img = ImageListImage(images_, items_[static_cast<size_t>(i)].image);
        Block b(pane_->row);
        pane_->row->setTabIcon(i, img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
    }
    void Sync() {
        Block b(pane_->row);
        if (cur_ >= 0) pane_->row->setCurrentIndex(cur_);
        // The row's height can change with its tabs while the pane's size does not, so Qt would
        // send no resize. This event runs Pane's layout at once.
        QResizeEvent e(pane_->size(), pane_->size());
        QCoreApplication::sendEvent(pane_, &e);
    }

    Pane* pane_;
    std::vector<Item> items_;
    // Index of the selected tab, or -1 for none. This is the value the messages report; the row is
    // only made to follow it.
    int cur_ = -1;
    HIMAGELIST images_ = NULL;
};

}  // namespace

void RegisterTabs() {
    AddControlClass(WC_TABCONTROL, true, [](HWND h, const CREATESTRUCT& cs) { return new TabCtl(h, cs); });
}

}  // namespace afxui

IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)

BOOL CTabCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(WC_TABCONTROL, NULL, dwStyle, rect, pParentWnd, nID);
}

LONG CTabCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage) {
    TCITEM ti{};
    // A negative nImage leaves the image out of the mask, so the tab keeps the default of -1.
    ti.mask = TCIF_TEXT | (nImage >= 0 ? TCIF_IMAGE : 0);
    // The cast is needed because TCITEM also serves for reading text back. An insert only reads
    // from the pointer.
    ti.pszText = const_cast<LPSTR>(lpszItem);
    ti.iImage = nImage;
    return InsertItem(nItem, &ti);
}

// Returns the list that was set before, as the message does. A null pointer takes the images off
// the tabs.
CImageList* CTabCtrl::SetImageList(CImageList* pImageList) {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        SendMessage(TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(pImageList ? pImageList->m_hImageList : NULL))));
}

CImageList* CTabCtrl::GetImageList() const {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(TCM_GETIMAGELIST)));
}

// The slider and progress wrappers.
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

BOOL CSliderCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(TRACKBAR_CLASS, NULL, dwStyle, rect, pParentWnd, nID);
}

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(PROGRESS_CLASS, NULL, dwStyle, rect, pParentWnd, nID);
}
