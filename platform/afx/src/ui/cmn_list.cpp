// The list view ("SysListView32") over a model of the control's own: the
// items, their texts, images, data and states live here; the Qt view only
// shows them. Presses and keys go through the control's procedure (a
// person's and a program's alike), so the notifications have the
// platform's order.
#include "cmn_internal.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace afxui {
namespace {

struct Item {
    std::vector<std::string> texts;  // per column
    int image = -1;
    LPARAM param = 0;
    UINT state = 0;
};

struct Column {
    std::string text;
    int fmt = LVCFMT_LEFT;
    int cx = 100;
    int subItem = 0;
};

class ListCtl;

class Model : public QAbstractTableModel {
public:
    explicit Model(ListCtl* c) : ctl_(c) {}
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void BeginInsert(int at) { beginInsertRows(QModelIndex(), at, at); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int at) { beginRemoveRows(QModelIndex(), at, at); }
    void EndRemove() { endRemoveRows(); }
    void Changed(int first, int last) {
        if (first > last) return;
        emit dataChanged(index(first, 0), index(last, std::max(0, columnCount(QModelIndex()) - 1)));
    }

private:
    ListCtl* ctl_;
};

// Presses, double clicks and keys of the view go to the control's procedure
// as input messages in the control's coordinates.
class Redirect : public QObject {
public:
    Redirect(HWND h, QWidget* control) : QObject(control), hwnd_(h), control_(control) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(e);
            QPoint p = w->mapTo(control_, m->position().toPoint());
            bool dbl = e->type() == QEvent::MouseButtonDblClick;
            UINT msg = m->button() == Qt::RightButton ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN)
                                                      : (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
            WPARAM keys = (m->button() == Qt::RightButton ? MK_RBUTTON : MK_LBUTTON) |
                          ((m->modifiers() & Qt::ShiftModifier) ? MK_SHIFT : 0) |
                          ((m->modifiers() & Qt::ControlModifier) ? MK_CONTROL : 0);
            PostInputMessage(hwnd_, msg, keys, MAKELPARAM(p.x(), p.y()));
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: return true;
        case QEvent::KeyPress: {
            auto* k = static_cast<QKeyEvent*>(e);
            UINT vk = 0;
            switch (k->key()) {
            case Qt::Key_Up: vk = VK_UP; break;
            case Qt::Key_Down: vk = VK_DOWN; break;
            case Qt::Key_Home: vk = VK_HOME; break;
            case Qt::Key_End: vk = VK_END; break;
            case Qt::Key_PageUp: vk = VK_PRIOR; break;
            case Qt::Key_PageDown: vk = VK_NEXT; break;
            case Qt::Key_Space: vk = VK_SPACE; break;
            case Qt::Key_Delete: vk = VK_DELETE; break;
            default:
                if (k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z) vk = static_cast<UINT>(k->key());
                else if (k->key() >= Qt::Key_F1 && k->key() <= Qt::Key_F12) vk = VK_F1 + static_cast<UINT>(k->key() - Qt::Key_F1);
                break;
            }
            if (!vk) return false;
            PostInputMessage(hwnd_, WM_KEYDOWN, vk, 1);
            return true;
        }
        default: return false;
        }
    }

private:
    HWND hwnd_;
    QWidget* control_;
};

// The view of the report style; it tells the control which rows it is about
// to draw (virtual lists ask their owner for those first).
class ReportView : public QTreeView {
public:
    std::function<void()> beforePaint;

protected:
    void paintEvent(QPaintEvent* e) override {
        if (beforePaint) beforePaint();
        QTreeView::paintEvent(e);
    }
};
class IconView : public QListView {
public:
    std::function<void()> beforePaint;

protected:
    void paintEvent(QPaintEvent* e) override {
        if (beforePaint) beforePaint();
        QListView::paintEvent(e);
    }
};

class ListCtl : public Control {
public:
    ListCtl(HWND h, const CREATESTRUCT& cs) : Control(h), style_(static_cast<DWORD>(cs.style)), model_(this) {
        const DWORD type = style_ & LVS_TYPEMASK;
        if (type == LVS_REPORT) {
            auto* v = new ReportView;
            v->setRootIsDecorated(false);
            v->setItemsExpandable(false);
            v->setUniformRowHeights(true);
            v->header()->setSectionsMovable(false);
            v->header()->setStretchLastSection(false);
            v->setHeaderHidden(style_ & LVS_NOCOLUMNHEADER);
            v->beforePaint = [this] { HintVisible(); };
            view_ = v;
        } else {
            auto* v = new IconView;
            v->setViewMode(type == LVS_ICON ? QListView::IconMode : QListView::ListMode);
            if (type == LVS_LIST) v->setFlow(QListView::TopToBottom), v->setWrapping(true);
            v->setResizeMode(QListView::Adjust);
            v->setMovement(QListView::Static);
            v->beforePaint = [this] { HintVisible(); };
            view_ = v;
        }
        view_->setModel(&model_);
        view_->setSelectionMode(QAbstractItemView::MultiSelection);
        view_->setSelectionBehavior(QAbstractItemView::SelectRows);
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view_->setTextElideMode(Qt::ElideRight);
        auto* r = new Redirect(h, view_);
        view_->viewport()->installEventFilter(r);
        view_->installEventFilter(r);
        if (auto* tv = dynamic_cast<QTreeView*>(view_)) tv->header()->viewport()->installEventFilter(r);
    }
    QWidget* widget() override { return view_; }
    UINT DlgCode() override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

    bool Virtual() const { return style_ & LVS_OWNERDATA; }
    int Count() const { return Virtual() ? count_ : static_cast<int>(items_.size()); }
    int Columns() const { return std::max<int>(1, static_cast<int>(cols_.size())); }
    bool Report() const { return (style_ & LVS_TYPEMASK) == LVS_REPORT; }

    // The text of a cell (virtual lists ask their owner).
    std::string TextOf(int row, int col) const {
        if (row < 0 || row >= Count()) return std::string();
        int sub = col < static_cast<int>(cols_.size()) ? cols_[static_cast<size_t>(col)].subItem : col;
        if (Virtual()) {
            NMLVDISPINFO di{};
            char buf[260] = {};
            di.item.mask = LVIF_TEXT;
            di.item.iItem = row;
            di.item.iSubItem = sub;
            di.item.pszText = buf;
            di.item.cchTextMax = sizeof(buf);
            SendNotify(hwnd_, &di.hdr, LVN_GETDISPINFO);
            ++const_cast<ListCtl*>(this)->dispInfoAsked_;
            if (!di.item.pszText) return std::string();
            const char* t = di.item.pszText == LPSTR_TEXTCALLBACK ? "" : di.item.pszText;
            return std::string(t, strnlen(t, di.item.pszText == buf ? sizeof(buf) : 4096));
        }
        const Item& it = items_[static_cast<size_t>(row)];
        return static_cast<size_t>(sub) < it.texts.size() ? it.texts[static_cast<size_t>(sub)] : std::string();
    }
    int ImageOf(int row) const {
        if (row < 0 || row >= Count()) return -1;
        if (Virtual()) {
            NMLVDISPINFO di{};
            di.item.mask = LVIF_IMAGE;
            di.item.iItem = row;
            di.item.iImage = -1;
            SendNotify(hwnd_, &di.hdr, LVN_GETDISPINFO);
            return di.item.iImage;
        }
        return items_[static_cast<size_t>(row)].image;
    }
    QImage Picture(int row) const {
        HIMAGELIST l = (style_ & LVS_TYPEMASK) == LVS_ICON ? normal_ : small_;
        return l ? ImageListImage(l, ImageOf(row)) : QImage();
    }
    UINT StateOf(int row) const {
        if (row < 0 || row >= Count()) return 0;
        if (Virtual()) return (selected_.count(row) ? LVIS_SELECTED : 0) | (row == focus_ ? LVIS_FOCUSED : 0);
        return items_[static_cast<size_t>(row)].state;
    }
    const std::vector<Column>& Cols() const { return cols_; }
    int DispInfoAsked() const { return dispInfoAsked_; }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case LVM_GETITEMCOUNT: return Count();
        case LVM_SETITEMCOUNT:
            if (Virtual()) {
                int n = std::max(0, static_cast<int>(wp));
                for (auto it = selected_.begin(); it != selected_.end();)
                    it = *it >= n ? selected_.erase(it) : std::next(it);
                if (focus_ >= n) focus_ = -1;
                count_ = n;
                hintFrom_ = hintTo_ = -1;
                model_.Reset();
                SyncSelection();
            }
            return TRUE;
        case LVM_INSERTCOLUMN: return InsertColumn(static_cast<int>(wp), reinterpret_cast<const LVCOLUMN*>(lp));
        case LVM_DELETECOLUMN: {
            int c = static_cast<int>(wp);
            if (c < 0 || c >= static_cast<int>(cols_.size())) return FALSE;
            cols_.erase(cols_.begin() + c);
            model_.Reset();
            ApplyWidths();
            return TRUE;
        }
        case LVM_SETCOLUMN:
        case LVM_GETCOLUMN: return ColumnInfo(static_cast<int>(wp), reinterpret_cast<LVCOLUMN*>(lp), msg == LVM_SETCOLUMN);
        case LVM_GETCOLUMNWIDTH: {
            int c = static_cast<int>(wp);
            if (c < 0 || c >= static_cast<int>(cols_.size())) return 0;
            return cols_[static_cast<size_t>(c)].cx;
        }
        case LVM_SETCOLUMNWIDTH: {
            int c = static_cast<int>(wp);
            if (c < 0 || c >= static_cast<int>(cols_.size())) return FALSE;
            int cx = static_cast<short>(LOWORD(lp));
            if (cx < 0) cx = FitWidth(c, cx == -2);  // LVSCW_AUTOSIZE (-1), _USEHEADER (-2)
            cols_[static_cast<size_t>(c)].cx = cx;
            ApplyWidths();
            return TRUE;
        }
        case LVM_GETSTRINGWIDTH:
            return lp ? view_->fontMetrics().horizontalAdvance(QString::fromUtf8(reinterpret_cast<LPCSTR>(lp))) : 0;
        case LVM_INSERTITEM: return InsertItem(reinterpret_cast<const LVITEM*>(lp));
        case LVM_SETITEM: return SetItem(reinterpret_cast<const LVITEM*>(lp));
        case LVM_GETITEM: return GetItem(reinterpret_cast<LVITEM*>(lp));
        case LVM_SETITEMTEXT: {
            auto* it = reinterpret_cast<LVITEM*>(lp);
            if (!it) return FALSE;
            LVITEM one = *it;
            one.mask = LVIF_TEXT;
            one.iItem = static_cast<int>(wp);
            return SetItem(&one);
        }
        case LVM_GETITEMTEXT: {
            auto* it = reinterpret_cast<LVITEM*>(lp);
            if (!it || !it->pszText || it->cchTextMax <= 0) return 0;
            int col = ColumnOfSub(it->iSubItem);
            std::string t = TextOf(static_cast<int>(wp), col >= 0 ? col : it->iSubItem);
            return static_cast<LRESULT>(AfxCopyBounded(it->pszText, static_cast<size_t>(it->cchTextMax), t.c_str()));
        }
        case LVM_SETITEMSTATE: {
            auto* it = reinterpret_cast<const LVITEM*>(lp);
            if (!it) return FALSE;
            int i = static_cast<int>(static_cast<LONG_PTR>(wp));
            if (i == -1) {
                for (int k = 0; k < Count(); ++k) SetState(k, it->state, it->stateMask, nullptr);
                return TRUE;
            }
            if (i < 0 || i >= Count()) return FALSE;
            return SetState(i, it->state, it->stateMask, nullptr);
        }
        case LVM_GETITEMSTATE: return StateOf(static_cast<int>(wp)) & static_cast<UINT>(lp);
        case LVM_GETNEXTITEM: return NextItem(static_cast<int>(static_cast<LONG_PTR>(wp)), LOWORD(lp));
        case LVM_GETSELECTEDCOUNT: {
            int n = 0;
            for (int k = 0; k < Count(); ++k) n += (StateOf(k) & LVIS_SELECTED) != 0;
            return n;
        }
        case LVM_DELETEITEM: return DeleteItem(static_cast<int>(wp));
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            // A nonzero answer asks for no LVN_DELETEITEM per item.
            bool quiet = SendNotify(hwnd_, &nm.hdr, LVN_DELETEALLITEMS) != 0;
            if (!Virtual() && !quiet)
                for (int k = 0; k < Count(); ++k) {
                    NMLISTVIEW d{};
                    d.iItem = k;
                    d.lParam = items_[static_cast<size_t>(k)].param;
                    SendNotify(hwnd_, &d.hdr, LVN_DELETEITEM);
                }
            items_.clear();
            count_ = 0;
            selected_.clear();
            focus_ = -1;
            model_.Reset();
            return TRUE;
        }
        case WM_DESTROY:
            // The owner hears of every row as the list goes (it may own their data).
            if (!Virtual() && Count()) {
                bool ignored = false;
                Proc(LVM_DELETEALLITEMS, 0, 0, ignored);
            }
            handled = false;
            return 0;
        case LVM_SORTITEMS: {
            auto cmp = reinterpret_cast<PFNLVCOMPARE>(lp);
            if (!cmp || Virtual()) return FALSE;
            std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
                return cmp(a.param, b.param, static_cast<LPARAM>(wp)) < 0;
            });
            model_.Changed(0, Count() - 1);
            SyncSelection();
            return TRUE;
        }
        case LVM_FINDITEM: return Find(static_cast<int>(static_cast<LONG_PTR>(wp)), reinterpret_cast<const LVFINDINFO*>(lp));
        case LVM_SETIMAGELIST: {
            HIMAGELIST& slot = wp == LVSIL_NORMAL ? normal_ : wp == LVSIL_SMALL ? small_ : state_;
            HIMAGELIST old = slot;
            slot = reinterpret_cast<HIMAGELIST>(lp);
            if (slot) {
                int cx = 0, cy = 0;
                ImageList_GetIconSize(slot, &cx, &cy);
                if (slot == ((style_ & LVS_TYPEMASK) == LVS_ICON ? normal_ : small_)) view_->setIconSize(QSize(cx, cy));
            }
            model_.Changed(0, Count() - 1);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wp == LVSIL_NORMAL ? normal_ : wp == LVSIL_SMALL ? small_ : state_);
        case LVM_GETITEMRECT: {
            auto* rc = reinterpret_cast<RECT*>(lp);
            int i = static_cast<int>(wp);
            if (!rc || i < 0 || i >= Count()) return FALSE;
            QRect r = RowRect(i, rc->left);
            *rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            return TRUE;
        }
        case LVM_HITTEST: {
            auto* ht = reinterpret_cast<LVHITTESTINFO*>(lp);
            if (!ht) return -1;
            QModelIndex ix = IndexAt(QPoint(ht->pt.x, ht->pt.y));
            ht->iItem = ix.isValid() ? ix.row() : -1;
            ht->iSubItem = ix.isValid() ? ix.column() : 0;
            ht->flags = ix.isValid() ? LVHT_ONITEM : LVHT_NOWHERE;
            return ht->iItem;
        }
        case LVM_ENSUREVISIBLE: {
            int i = static_cast<int>(wp);
            if (i < 0 || i >= Count()) return FALSE;
            view_->scrollTo(model_.index(i, 0));
            return TRUE;
        }
        case LVM_GETTOPINDEX: {
            QModelIndex ix = view_->indexAt(QPoint(2, 2));
            return ix.isValid() ? ix.row() : 0;
        }
        case LVM_GETCOUNTPERPAGE: {
            int h = view_->sizeHintForRow(0);
            if (h <= 0) h = view_->fontMetrics().height() + 4;
            return std::max(1, view_->viewport()->height() / h);
        }
        case LVM_REDRAWITEMS:
            model_.Changed(std::max(0, static_cast<int>(wp)), std::min(Count() - 1, static_cast<int>(lp)));
            return TRUE;
        case LVM_UPDATE:
            model_.Changed(static_cast<int>(wp), static_cast<int>(wp));
            return TRUE;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            DWORD old = exStyle_;
            DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
            exStyle_ = (exStyle_ & ~mask) | (static_cast<DWORD>(lp) & mask);
            if (auto* tv = dynamic_cast<QTreeView*>(view_)) tv->setAllColumnsShowFocus(exStyle_ & LVS_EX_FULLROWSELECT);
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return exStyle_;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            Press(msg, static_cast<UINT>(wp), QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
            return 0;
        case WM_KEYDOWN: Key(static_cast<UINT>(wp)); return 0;
        default: handled = false; return 0;
        }
    }

private:
    int ColumnOfSub(int sub) const {
        for (size_t c = 0; c < cols_.size(); ++c)
            if (cols_[c].subItem == sub) return static_cast<int>(c);
        return -1;
    }

    int InsertColumn(int at, const LVCOLUMN* c) {
        if (!c) return -1;
        Column col;
        if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
        if (c->mask & LVCF_FMT) col.fmt = c->fmt;
        if (c->mask & LVCF_WIDTH) col.cx = c->cx;
        at = std::clamp(at, 0, static_cast<int>(cols_.size()));
        col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
        cols_.insert(cols_.begin() + at, col);
        model_.Reset();
        ApplyWidths();
        return at;
    }

    LRESULT ColumnInfo(int c, LVCOLUMN* info, bool set) {
        if (!info || c < 0 || c >= static_cast<int>(cols_.size())) return FALSE;
        Column& col = cols_[static_cast<size_t>(c)];
        if (set) {
            if ((info->mask & LVCF_TEXT) && info->pszText) col.text = info->pszText;
            if (info->mask & LVCF_FMT) col.fmt = info->fmt;
            if (info->mask & LVCF_WIDTH) col.cx = info->cx;
            if (info->mask & LVCF_SUBITEM) col.subItem = info->iSubItem;
            model_.Reset();
            ApplyWidths();
            return TRUE;
        }
        if ((info->mask & LVCF_TEXT) && info->pszText && info->cchTextMax > 0)
            AfxCopyBounded(info->pszText, static_cast<size_t>(info->cchTextMax), col.text.c_str());
        if (info->mask & LVCF_FMT) info->fmt = col.fmt;
        if (info->mask & LVCF_WIDTH) info->cx = col.cx;
        if (info->mask & LVCF_SUBITEM) info->iSubItem = col.subItem;
        return TRUE;
    }

    int FitWidth(int c, bool header) const {
        QFontMetrics fm = view_->fontMetrics();
        int w = header ? fm.horizontalAdvance(QString::fromUtf8(cols_[static_cast<size_t>(c)].text.c_str())) + 12 : 0;
        for (int r = 0; r < Count() && r < 1000; ++r)
            w = std::max(w, fm.horizontalAdvance(QString::fromUtf8(TextOf(r, c).c_str())) + 12);
        return w;
    }

    void ApplyWidths() {
        auto* tv = dynamic_cast<QTreeView*>(view_);
        if (!tv) return;
        for (size_t c = 0; c < cols_.size(); ++c) tv->header()->resizeSection(static_cast<int>(c), cols_[c].cx);
    }

    int InsertItem(const LVITEM* it) {
        if (!it || Virtual()) return -1;
        Item item;
        item.texts.resize(1);
        if ((it->mask & LVIF_TEXT) && it->pszText && it->pszText != LPSTR_TEXTCALLBACK) item.texts[0] = it->pszText;
        if (it->mask & LVIF_IMAGE) item.image = it->iImage;
        if (it->mask & LVIF_PARAM) item.param = it->lParam;
        int at = std::clamp(it->iItem, 0, Count());
        if (style_ & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            bool desc = style_ & LVS_SORTDESCENDING;
            at = 0;
            while (at < Count()) {
                int c = QString::fromUtf8(items_[static_cast<size_t>(at)].texts[0].c_str())
                            .compare(QString::fromUtf8(item.texts[0].c_str()), Qt::CaseInsensitive);
                if (desc ? c < 0 : c > 0) break;
                ++at;
            }
        }
        model_.BeginInsert(at);
        items_.insert(items_.begin() + at, item);
        model_.EndInsert();
        if (focus_ >= at) ++focus_;
        NMLISTVIEW nm{};
        nm.iItem = at;
        nm.lParam = item.param;
        SendNotify(hwnd_, &nm.hdr, LVN_INSERTITEM);
        if ((it->mask & LVIF_STATE) && it->stateMask) SetState(at, it->state, it->stateMask, nullptr);
        SyncSelection();
        return at;
    }

    BOOL SetItem(const LVITEM* it) {
        if (!it || it->iItem < 0 || it->iItem >= Count()) return FALSE;
        if (!Virtual()) {
            Item& item = items_[static_cast<size_t>(it->iItem)];
            if ((it->mask & LVIF_TEXT) && it->iSubItem >= 0 && it->iSubItem < 256) {
                if (item.texts.size() <= static_cast<size_t>(it->iSubItem)) item.texts.resize(static_cast<size_t>(it->iSubItem) + 1);
                item.texts[static_cast<size_t>(it->iSubItem)] =
                    it->pszText && it->pszText != LPSTR_TEXTCALLBACK ? it->pszText : "";
            }
            if (it->iSubItem == 0) {
                if (it->mask & LVIF_IMAGE) item.image = it->iImage;
                if (it->mask & LVIF_PARAM) item.param = it->lParam;
            }
            model_.Changed(it->iItem, it->iItem);
        }
        if ((it->mask & LVIF_STATE) && it->iSubItem == 0 && it->stateMask)
            return SetState(it->iItem, it->state, it->stateMask, nullptr);
        return TRUE;
    }

    BOOL GetItem(LVITEM* it) const {
        if (!it || it->iItem < 0 || it->iItem >= Count()) return FALSE;
        if ((it->mask & LVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
            int col = ColumnOfSub(it->iSubItem);
            AfxCopyBounded(it->pszText, static_cast<size_t>(it->cchTextMax),
                           TextOf(it->iItem, col >= 0 ? col : it->iSubItem).c_str());
        }
        if (it->mask & LVIF_IMAGE) it->iImage = ImageOf(it->iItem);
        if ((it->mask & LVIF_PARAM) && !Virtual()) it->lParam = items_[static_cast<size_t>(it->iItem)].param;
        if (it->mask & LVIF_STATE) it->state = StateOf(it->iItem) & it->stateMask;
        return TRUE;
    }

    // Changes the state bits of one row with the notifications; the single
    // selection and the one focus move away from other rows first.
    BOOL SetState(int row, UINT state, UINT mask, const POINT* at) {
        UINT old = StateOf(row);
        UINT now = (old & ~mask) | (state & mask);
        if (now == old) return TRUE;
        if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (style_ & LVS_SINGLESEL))
            for (int k = 0; k < Count(); ++k)
                if (k != row && (StateOf(k) & LVIS_SELECTED)) SetState(k, 0, LVIS_SELECTED, at);
        if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
            for (int k = 0; k < Count(); ++k)
                if (k != row && (StateOf(k) & LVIS_FOCUSED)) SetState(k, 0, LVIS_FOCUSED, at);
        NMLISTVIEW nm{};
        nm.iItem = row;
        nm.uChanged = LVIF_STATE;
        nm.uOldState = old;
        nm.uNewState = now;
        nm.lParam = Virtual() ? 0 : items_[static_cast<size_t>(row)].param;
        if (at) nm.ptAction = *at;
        if (!Virtual() && SendNotify(hwnd_, &nm.hdr, LVN_ITEMCHANGING)) return FALSE;
        if (Virtual()) {
            if (now & LVIS_SELECTED) selected_.insert(row);
            else selected_.erase(row);
            if (now & LVIS_FOCUSED) focus_ = row;
            else if (focus_ == row) focus_ = -1;
        } else {
            items_[static_cast<size_t>(row)].state = now;
            if (now & LVIS_FOCUSED) focus_ = row;
            else if (focus_ == row) focus_ = -1;
        }
        SyncSelection();
        NMLISTVIEW done{};
        done.iItem = row;
        done.uChanged = LVIF_STATE;
        done.uOldState = old;
        done.uNewState = now;
        done.lParam = nm.lParam;
        if (at) done.ptAction = *at;
        SendNotify(hwnd_, &done.hdr, LVN_ITEMCHANGED);
        return TRUE;
    }

    LRESULT NextItem(int start, UINT flags) const {
        for (int k = start + 1; k < Count(); ++k) {
            UINT s = StateOf(k);
            if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
            if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
            return k;
        }
        return -1;
    }

    LRESULT DeleteItem(int row) {
        if (row < 0 || row >= Count()) return FALSE;
        NMLISTVIEW nm{};
        nm.iItem = row;
        nm.lParam = Virtual() ? 0 : items_[static_cast<size_t>(row)].param;
        SendNotify(hwnd_, &nm.hdr, LVN_DELETEITEM);
        model_.BeginRemove(row);
        if (Virtual()) {
            --count_;
            std::set<int> moved;
            for (int s : selected_)
                if (s != row) moved.insert(s > row ? s - 1 : s);
            selected_ = moved;
        } else {
            items_.erase(items_.begin() + row);
        }
        model_.EndRemove();
        if (focus_ == row) focus_ = -1;
        else if (focus_ > row) --focus_;
        SyncSelection();
        return TRUE;
    }

    LRESULT Find(int start, const LVFINDINFO* fi) const {
        if (!fi) return -1;
        const int n = Count();
        for (int k = 1; k <= n; ++k) {
            int i = start + k;
            if (i >= n) {
                if (!(fi->flags & LVFI_WRAP)) break;
                i -= n;
            }
            if (fi->flags & LVFI_PARAM) {
                if (!Virtual() && items_[static_cast<size_t>(i)].param == fi->lParam) return i;
                continue;
            }
            if (!fi->psz) return -1;
            QString t = QString::fromUtf8(TextOf(i, 0).c_str()), w = QString::fromUtf8(fi->psz);
            bool hit = (fi->flags & LVFI_PARTIAL) ? t.startsWith(w, Qt::CaseInsensitive) : t.compare(w, Qt::CaseInsensitive) == 0;
            if (hit) return i;
        }
        return -1;
    }

    // The row's rectangle in the control's coordinates.
    QRect RowRect(int row, LONG code) const {
        QRect r = view_->visualRect(model_.index(row, 0));
        if (code == LVIR_BOUNDS && Report()) {
            QRect last = view_->visualRect(model_.index(row, Columns() - 1));
            r = r.united(last);
        }
        return r.translated(view_->viewport()->mapTo(view_, QPoint(0, 0)));
    }

    QModelIndex IndexAt(const QPoint& controlPt) const {
        QPoint vp = view_->viewport()->mapFrom(view_, controlPt);
        if (!view_->viewport()->rect().contains(vp)) return QModelIndex();
        return view_->indexAt(vp);
    }

    int HeaderColumnAt(const QPoint& controlPt) const {
        auto* tv = dynamic_cast<QTreeView*>(view_);
        if (!tv || tv->isHeaderHidden()) return -1;
        QHeaderView* h = tv->header();
        QPoint hp = h->mapFrom(view_, controlPt);
        if (!h->rect().contains(hp)) return -1;
        return h->logicalIndexAt(hp);
    }

    void Press(UINT msg, UINT keys, const QPoint& pt) {
        if (!::IsWindowEnabled(hwnd_)) return;
        if (::GetFocus() != hwnd_) ::SetFocus(hwnd_);
        int col = HeaderColumnAt(pt);
        if (col >= 0) {
            if (msg == WM_LBUTTONDOWN && !(style_ & LVS_NOSORTHEADER)) {
                NMLISTVIEW nm{};
                nm.iItem = -1;
                nm.iSubItem = col;
                SendNotify(hwnd_, &nm.hdr, LVN_COLUMNCLICK);
            }
            return;
        }
        QModelIndex ix = IndexAt(pt);
        int row = ix.isValid() ? ix.row() : -1;
        POINT p{pt.x(), pt.y()};
        const bool multi = !(style_ & LVS_SINGLESEL);
        if (msg == WM_LBUTTONDOWN && multi && row >= 0 && (keys & (MK_CONTROL | MK_SHIFT))) {
            // Control toggles the row; Shift selects from the focused row to it.
            if (keys & MK_SHIFT) {
                int from = anchor_ >= 0 && anchor_ < Count() ? anchor_ : row;
                int lo = std::min(from, row), hi = std::max(from, row);
                for (int k = 0; k < Count(); ++k) {
                    bool want = k >= lo && k <= hi;
                    if (((StateOf(k) & LVIS_SELECTED) != 0) != want) SetState(k, want ? LVIS_SELECTED : 0, LVIS_SELECTED, &p);
                }
                if (!(keys & MK_CONTROL)) {
                    // The anchor stays; only the focus mark moves.
                    UINT keepSel = StateOf(row) & LVIS_SELECTED;
                    SetState(row, keepSel | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, &p);
                }
            } else {
                UINT sel = (StateOf(row) & LVIS_SELECTED) ? 0 : LVIS_SELECTED;
                SetState(row, sel | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, &p);
                anchor_ = row;
            }
        } else if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) {
            // A press selects its row alone (nowhere: clears the selection
            // of a multiple-selection list).
            if (row >= 0) {
                if (!(style_ & LVS_SINGLESEL))
                    for (int k = 0; k < Count(); ++k)
                        if (k != row && (StateOf(k) & LVIS_SELECTED)) SetState(k, 0, LVIS_SELECTED, &p);
                SetState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, &p);
                anchor_ = row;
            } else if (!(style_ & LVS_SINGLESEL)) {
                for (int k = 0; k < Count(); ++k)
                    if (StateOf(k) & LVIS_SELECTED) SetState(k, 0, LVIS_SELECTED, &p);
            }
        }
        NMITEMACTIVATE na{};
        na.iItem = row;
        na.iSubItem = ix.isValid() ? ix.column() : 0;
        na.ptAction = p;
        UINT code = msg == WM_LBUTTONDOWN ? NM_CLICK : msg == WM_RBUTTONDOWN ? NM_RCLICK
                    : msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK;
        SendNotify(hwnd_, &na.hdr, code);
    }

    void Key(UINT vk) {
        NMLVKEYDOWN kd{};
        kd.wVKey = static_cast<WORD>(vk);
        SendNotify(hwnd_, &kd.hdr, LVN_KEYDOWN);
        int n = Count();
        if (!n) return;
        int cur = focus_ >= 0 ? focus_ : -1;
        int next = cur;
        bool ignored = false;
        int page = static_cast<int>(Proc(LVM_GETCOUNTPERPAGE, 0, 0, ignored));
        switch (vk) {
        case VK_UP: next = std::max(0, cur - 1); break;
        case VK_DOWN: next = std::min(n - 1, cur + 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        case VK_PRIOR: next = std::max(0, cur - page); break;
        case VK_NEXT: next = std::min(n - 1, cur + page); break;
        default: return;
        }
        if (next < 0 || next == cur) return;
        if (!(style_ & LVS_SINGLESEL))
            for (int k = 0; k < n; ++k)
                if (k != next && (StateOf(k) & LVIS_SELECTED)) SetState(k, 0, LVIS_SELECTED, nullptr);
        SetState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, nullptr);
        anchor_ = next;
        view_->scrollTo(model_.index(next, 0));
    }

    // The view's selection follows the rows' states.
    void SyncSelection() {
        QItemSelectionModel* sm = view_->selectionModel();
        if (!sm) return;
        QSignalBlocker b(sm);
        QItemSelection sel;
        for (int k = 0; k < Count(); ++k)
            if (StateOf(k) & LVIS_SELECTED) sel.select(model_.index(k, 0), model_.index(k, Columns() - 1));
        sm->select(sel, QItemSelectionModel::ClearAndSelect);
        if (focus_ >= 0) sm->setCurrentIndex(model_.index(focus_, 0), QItemSelectionModel::NoUpdate);
        view_->viewport()->update();
    }

    // Virtual lists: the rows about to be drawn, once per new range.
    void HintVisible() {
        if (!Virtual() || Count() == 0) return;
        QModelIndex top = view_->indexAt(QPoint(1, 1));
        QModelIndex bottom = view_->indexAt(QPoint(1, view_->viewport()->height() - 2));
        int from = top.isValid() ? top.row() : 0;
        int to = bottom.isValid() ? bottom.row() : Count() - 1;
        if (from == hintFrom_ && to == hintTo_) return;
        hintFrom_ = from;
        hintTo_ = to;
        NMLVCACHEHINT h{};
        h.iFrom = from;
        h.iTo = to;
        SendNotify(hwnd_, &h.hdr, LVN_ODCACHEHINT);
    }

    friend class Model;
    DWORD style_;
    DWORD exStyle_ = 0;
    Model model_;
    QAbstractItemView* view_ = nullptr;
    std::vector<Item> items_;
    std::vector<Column> cols_;
    int count_ = 0;            // virtual lists
    std::set<int> selected_;   // virtual lists
    int focus_ = -1;
    int anchor_ = -1;  // where a Shift+click range starts
    HIMAGELIST normal_ = NULL, small_ = NULL, state_ = NULL;
    int hintFrom_ = -1, hintTo_ = -1;
    int dispInfoAsked_ = 0;
};

int Model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ctl_->Count(); }
int Model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : (ctl_->Report() ? ctl_->Columns() : 1); }

QVariant Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return QString::fromUtf8(ctl_->TextOf(index.row(), index.column()).c_str());
    case Qt::DecorationRole:
        if (index.column() == 0) {
            QImage img = ctl_->Picture(index.row());
            if (!img.isNull()) return QPixmap::fromImage(img);
        }
        return QVariant();
    case Qt::TextAlignmentRole: {
        const auto& cols = ctl_->Cols();
        if (index.column() < static_cast<int>(cols.size())) {
            int f = cols[static_cast<size_t>(index.column())].fmt & 3;
            return QVariant::fromValue(static_cast<int>((f == LVCFMT_RIGHT ? Qt::AlignRight : f == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
        }
        return QVariant();
    }
    default: return QVariant();
    }
}

QVariant Model::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    const auto& cols = ctl_->Cols();
    if (section < 0 || section >= static_cast<int>(cols.size())) return QVariant();
    return QString::fromUtf8(cols[static_cast<size_t>(section)].text.c_str());
}

}  // namespace

void RegisterListViews() {
    AddControlClass(WC_LISTVIEW, true, [](HWND h, const CREATESTRUCT& cs) { return new ListCtl(h, cs); });
}

}  // namespace afxui

// ---------------------------------------------------------------------------
// CListCtrl.

IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

BOOL CListCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(WC_LISTVIEW, NULL, dwStyle, rect, pParentWnd, nID);
}

int CListCtrl::InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
    LVCOLUMN c{};
    c.mask = LVCF_TEXT | LVCF_FMT;
    c.pszText = const_cast<LPSTR>(lpszColumnHeading);
    c.fmt = nFormat;
    if (nWidth != -1) {
        c.mask |= LVCF_WIDTH;
        c.cx = nWidth;
    }
    if (nSubItem != -1) {
        c.mask |= LVCF_SUBITEM;
        c.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &c);
}

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.iItem = nItem;
    it.pszText = const_cast<LPSTR>(lpszItem);
    return InsertItem(&it);
}

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage) {
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = nItem;
    it.pszText = const_cast<LPSTR>(lpszItem);
    it.iImage = nImage;
    return InsertItem(&it);
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR lpszText) {
    LVITEM it{};
    it.iSubItem = nSubItem;
    it.pszText = const_cast<LPSTR>(lpszText);
    return (BOOL)SendMessage(LVM_SETITEMTEXT, (WPARAM)nItem, (LPARAM)&it);
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    char buf[1024] = {};
    GetItemText(nItem, nSubItem, buf, sizeof(buf));
    return CString(buf);
}

int CListCtrl::GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const {
    LVITEM it{};
    it.iSubItem = nSubItem;
    it.pszText = lpszText;
    it.cchTextMax = nLen;
    return (int)SendMessage(LVM_GETITEMTEXT, (WPARAM)nItem, (LPARAM)&it);
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    LVITEM it{};
    it.mask = LVIF_PARAM;
    it.iItem = nItem;
    it.lParam = (LPARAM)dwData;
    return SetItem(&it);
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    LVITEM it{};
    it.mask = LVIF_PARAM;
    it.iItem = nItem;
    return GetItem(&it) ? (DWORD_PTR)it.lParam : 0;
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    LVITEM it{};
    it.state = nState;
    it.stateMask = nMask;
    return (BOOL)SendMessage(LVM_SETITEMSTATE, (WPARAM)nItem, (LPARAM)&it);
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    int i = GetNextItem(-1, LVNI_SELECTED);
    return reinterpret_cast<POSITION>(static_cast<intptr_t>(i + 1));
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(pos)) - 1;
    int next = GetNextItem(i, LVNI_SELECTED);
    pos = reinterpret_cast<POSITION>(static_cast<intptr_t>(next + 1));
    return i;
}

CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(
        LVM_SETIMAGELIST, (WPARAM)nImageListType, (LPARAM)(pImageList ? pImageList->m_hImageList : NULL))));
}

CImageList* CListCtrl::GetImageList(int nImageListType) const {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, (WPARAM)nImageListType)));
}

BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
    if (!lpRect) return FALSE;
    lpRect->left = (LONG)nCode;
    return (BOOL)SendMessage(LVM_GETITEMRECT, (WPARAM)nItem, (LPARAM)lpRect);
}

int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    LVHITTESTINFO ht{};
    ht.pt = pt;
    int i = HitTest(&ht);
    if (pFlags) *pFlags = ht.flags;
    return i;
}
