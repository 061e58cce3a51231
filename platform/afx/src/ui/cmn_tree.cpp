// The tree view ("SysTreeView32") over a QTreeWidget: the items are nodes of
// the control (their addresses are the HTREEITEMs); the widget shows them.
// Presses and keys go through the control's procedure, so selection and
// expansion notifications have the platform's order for a person and a
// program alike.
#include "cmn_internal.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace afxui {
namespace {

// The control's own record of an item, and the authority on its text, order and state; qi is only
// its picture in the widget. The children vector and the child order of qi must stay in step,
// because insertions use one index for both.
struct Node {
    std::string text;
    int image = 0, selImage = 0;
    LPARAM param = 0;
    UINT state = 0;
    Node* parent = nullptr;  // nullptr: a top-level item
    std::vector<Node*> children;
    QTreeWidgetItem* qi = nullptr;
};

// Turns the widget's mouse and key events into posted window messages and swallows the originals,
// so the widget does not select or expand by itself. It is a QObject child of the control's widget
// and is deleted with it.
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
            // The filter sits on both the viewport and the tree, so positions are brought to the
            // tree's coordinates here. At maps them back to the viewport.
            QPoint p = w->mapTo(control_, m->position().toPoint());
            bool dbl = e->type() == QEvent::MouseButtonDblClick;
            bool right = m->button() == Qt::RightButton;
            // The right button is tested first, so a double click with it is posted as a plain
            // WM_RBUTTONDOWN.
            PostInputMessage(hwnd_, right ? WM_RBUTTONDOWN : dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN,
                             right ? MK_RBUTTON : MK_LBUTTON, MAKELPARAM(p.x(), p.y()));
            return true;
        }
        // These are swallowed too; otherwise the widget would see moves and releases for a press
        // it never received.
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: return true;
        case QEvent::KeyPress: {
            UINT vk = 0;
            switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Up: vk = VK_UP; break;
            case Qt::Key_Down: vk = VK_DOWN; break;
            case Qt::Key_Left: vk = VK_LEFT; break;
            case Qt::Key_Right: vk = VK_RIGHT; break;
            case Qt::Key_Home: vk = VK_HOME; break;
            case Qt::Key_End: vk = VK_END; break;
            case Qt::Key_Delete: vk = VK_DELETE; break;
            case Qt::Key_Space: vk = VK_SPACE; break;
            default: {
                // Letters and digits look for an item (the toolkit's own search would
                // move its current item behind the control's back).
                int k = static_cast<QKeyEvent*>(e)->key();
                // Qt's codes for these keys equal the ASCII capitals and digits, which are also
                // the virtual key codes, so the value passes unchanged. Other keys return false
                // and stay with the toolkit.
                if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) vk = static_cast<UINT>(k);
                else return false;
            }
            }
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

// Proc answers the tree messages from the nodes, and the private methods change nodes and widget
// together. top_ and the children vectors hold the order, nodes_ the set of live handles, and sel_
// the selection. Changes that the owner must hear of go through Select, Expand and Delete, which
// send the notifications.
class TreeCtl : public Control {
public:
    TreeCtl(HWND h, const CREATESTRUCT& cs) : Control(h), style_(static_cast<DWORD>(cs.style)) {
        tree_ = new QTreeWidget;
        tree_->setHeaderHidden(true);
        tree_->setColumnCount(1);
        // This gives top-level items an expand button; without it their rows start at the left
        // edge and have no button area for At to report.
        tree_->setRootIsDecorated(style_ & TVS_LINESATROOT);
        tree_->setSelectionMode(QAbstractItemView::SingleSelection);
        tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Press toggles the item itself on a double click, after asking the owner.
        tree_->setExpandsOnDoubleClick(false);
        tree_->setItemsExpandable(true);
        auto* r = new Redirect(h, tree_);
        tree_->viewport()->installEventFilter(r);
        tree_->installEventFilter(r);
    }
    ~TreeCtl() override {
        // The widget goes with its items; the nodes are the control's.
        for (Node* n : top_) Free(n);
    }
    QWidget* widget() override { return tree_; }
    // Tells a dialog to leave arrow keys and characters to the tree; otherwise the arrows would
    // move the focus between the dialog's controls.
    UINT DlgCode() override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case TVM_INSERTITEM: return reinterpret_cast<LRESULT>(Insert(reinterpret_cast<const TVINSERTSTRUCT*>(lp)));
        case TVM_DELETEITEM: {
            auto* h = reinterpret_cast<HTREEITEM>(lp);
            // A null handle counts as the root, so it empties the whole tree.
            if (h == TVI_ROOT || !h) {
                // A copy is walked because Delete removes each node from top_.
                std::vector<Node*> all = top_;
                for (Node* n : all) Delete(n);
                return TRUE;
            }
            Node* n = Of(h);
            if (!n) return FALSE;
            Delete(n);
            return TRUE;
        }
        case TVM_GETITEM: return GetItem(reinterpret_cast<TVITEM*>(lp));
        case TVM_SETITEM: return SetItem(reinterpret_cast<const TVITEM*>(lp));
        case TVM_GETITEMSTATE: {
            Node* n = Of(reinterpret_cast<HTREEITEM>(wp));
            return n ? (n->state & static_cast<UINT>(lp)) : 0;
        }
        case TVM_EXPAND: {
            Node* n = Of(reinterpret_cast<HTREEITEM>(lp));
            if (!n) return FALSE;
            // The mask keeps only the basic action (collapse, expand or toggle) and drops the
            // modifier flags above it.
            return Expand(n, static_cast<UINT>(wp) & 3, TVC_UNKNOWN);
        }
        case TVM_SELECTITEM: {
            if (wp != TVGN_CARET && wp != TVGN_FIRSTVISIBLE && wp != TVGN_DROPHILITE) return FALSE;
            Node* n = lp ? Of(reinterpret_cast<HTREEITEM>(lp)) : nullptr;
            // A null handle is a valid request to select nothing, while a handle that is not a
            // live item fails.
            if (lp && !n) return FALSE;
            if (wp == TVGN_FIRSTVISIBLE) {
                if (n) tree_->scrollToItem(n->qi, QAbstractItemView::PositionAtTop);
                return n != nullptr;
            }
            if (wp == TVGN_DROPHILITE) return TRUE;
            return Select(n, TVC_UNKNOWN);
        }
        case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(Next(reinterpret_cast<HTREEITEM>(lp), static_cast<UINT>(wp)));
        case TVM_GETCOUNT: return static_cast<LRESULT>(nodes_.size());
        case TVM_GETVISIBLECOUNT: {
            // Without rows the size hint is negative, so a row height is estimated from the font.
            // Only whole rows count: a viewport of 205 pixels with rows of 20 gives 10. The result
            // is at least 1.
            int h = tree_->sizeHintForRow(0);
            if (h <= 0) h = tree_->fontMetrics().height() + 4;
            return std::max(1, tree_->viewport()->height() / h);
        }
        case TVM_HITTEST: {
            auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
            if (!ht) return 0;
            UINT flags = TVHT_NOWHERE;
            Node* n = At(QPoint(ht->pt.x, ht->pt.y), &flags);
            ht->flags = flags;
            ht->hItem = reinterpret_cast<HTREEITEM>(n);
            return reinterpret_cast<LRESULT>(n);
        }
        case TVM_SETIMAGELIST: {
            HIMAGELIST& slot = wp == TVSIL_STATE ? state_ : normal_;
            HIMAGELIST old = slot;
            slot = reinterpret_cast<HIMAGELIST>(lp);
            // The icon size comes from the normal list; clearing that list leaves the last size in
            // place.
            if (slot == normal_ && normal_) {
                int cx = 0, cy = 0;
                ImageList_GetIconSize(normal_, &cx, &cy);
                tree_->setIconSize(QSize(cx, cy));
            }
            // Icons are copied into the widget's items, so every node must be shown again after a
            // list changes.
            for (Node* n : nodes_) Show(n);
            return reinterpret_cast<LRESULT>(old);
        }
        case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(wp == TVSIL_STATE ? state_ : normal_);
        case TVM_ENSUREVISIBLE: {
            Node* n = Of(reinterpret_cast<HTREEITEM>(lp));
            if (!n) return FALSE;
            // Opening the parents goes through Expand, so the owner is notified and may refuse.
            for (Node* p = n->parent; p; p = p->parent)
                if (!(p->state & TVIS_EXPANDED)) Expand(p, TVE_EXPAND, TVC_UNKNOWN);
            tree_->scrollToItem(n->qi);
            return TRUE;
        }
        case TVM_SORTCHILDREN: {
            auto* h = reinterpret_cast<HTREEITEM>(lp);
            std::vector<Node*>* list = (!h || h == TVI_ROOT) ? &top_ : (Of(h) ? &Of(h)->children : nullptr);
            if (!list) return FALSE;
            // The sort is stable, so items whose texts differ only in case keep their present
            // order. It moves only the nodes; Relink then brings the widget into the same order.
            std::stable_sort(list->begin(), list->end(), [](const Node* a, const Node* b) {
                return QString::fromUtf8(a->text.c_str()).compare(QString::fromUtf8(b->text.c_str()), Qt::CaseInsensitive) < 0;
            });
            Relink(list == &top_ ? nullptr : Of(h));
            return TRUE;
        }
        case TVM_GETITEMRECT: {
            auto* rc = reinterpret_cast<RECT*>(lp);
            if (!rc) return FALSE;
            // On entry the first bytes of the rectangle hold the item's handle. It must be read
            // before the result overwrites it.
            Node* n = Of(*reinterpret_cast<HTREEITEM*>(rc));
            if (!n || !Visible(n)) return FALSE;
            QRect r = tree_->visualItemRect(n->qi);
            // A zero wp asks for the full row instead of the item's own area. QRect's right edge
            // is inclusive and RECT's is not, hence the later + 1: in a viewport 200 wide the row
            // ends at 199 here and at 200 in the result, before the viewport's offset is added.
            if (!wp) r.setLeft(0), r.setRight(tree_->viewport()->width() - 1);
            r.translate(tree_->viewport()->mapTo(tree_, QPoint(0, 0)));
            *rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            return TRUE;
        }
        case WM_DESTROY: {
            // The owner hears of every item as the tree goes (it may own their data).
            std::vector<Node*> all = top_;
            for (Node* n : all) Delete(n);
            // The items are gone, but the message still goes on to the default handling.
            handled = false;
            return 0;
        }
        case WM_SETREDRAW:
            tree_->setUpdatesEnabled(wp != 0);
            handled = false;
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        // The casts to short keep negative coordinates: an x of -3 is packed as 0xFFFD and would
        // otherwise be read back as 65533.
        case WM_RBUTTONDOWN: Press(msg, QPoint(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)))); return 0;
        case WM_KEYDOWN: Key(static_cast<UINT>(wp)); return 0;
        default: handled = false; return 0;
        }
    }

private:
    // Validates a handle by looking its address up in nodes_, without reading through it. Handles
    // of deleted items and special values therefore give null instead of a bad access.
    Node* Of(HTREEITEM h) const {
        auto* n = reinterpret_cast<Node*>(h);
        return nodes_.count(n) ? n : nullptr;
    }
    std::vector<Node*>& SiblingsOf(Node* parent) { return parent ? parent->children : top_; }

    // Frees the subtree's memory without telling the owner or touching the widget; Delete is the
    // path that does both.
    static void Free(Node* n) {
        for (Node* c : n->children) Free(c);
        delete n;
    }

    // Copies a node's text, boldness and icon to its widget item. The icon depends on whether the
    // node is sel_, so a change of selection needs a call for both the old and the new item.
    void Show(Node* n) {
        n->qi->setText(0, QString::fromUtf8(n->text.c_str()));
        QFont f = tree_->font();
        f.setBold(n->state & TVIS_BOLD);
        n->qi->setFont(0, f);
        QImage img = ImageListImage(normal_, n == sel_ ? n->selImage : n->image);
        n->qi->setIcon(0, img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
    }

    // Adds a node and its widget item at the same index and returns the node as the new handle. It
    // returns null for a null request or a parent that is not a live item. No notification is
    // sent.
    Node* Insert(const TVINSERTSTRUCT* is) {
        if (!is) return nullptr;
        Node* parent = nullptr;
        if (is->hParent && is->hParent != TVI_ROOT) {
            parent = Of(is->hParent);
            if (!parent) return nullptr;
        }
        auto* n = new Node;
        const TVITEM& it = is->item;
        if ((it.mask & TVIF_TEXT) && it.pszText && it.pszText != LPSTR_TEXTCALLBACK) n->text = it.pszText;
        if (it.mask & TVIF_IMAGE) n->image = it.iImage;
        // Without an image of its own for the selected state, the item keeps its normal image when
        // selected.
        if (it.mask & TVIF_SELECTEDIMAGE) n->selImage = it.iSelectedImage;
        else if (it.mask & TVIF_IMAGE) n->selImage = it.iImage;
        if (it.mask & TVIF_PARAM) n->param = it.lParam;
        // TVIS_SELECTED is left out, so an insertion cannot change the selection behind sel_.
        if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask & (TVIS_BOLD | TVIS_EXPANDED | TVIS_CUT);
        n->parent = parent;
        std::vector<Node*>& sibs = SiblingsOf(parent);
        // The end is the default place. It also serves a null hInsertAfter and a handle that is
        // not among these siblings.
        size_t at = sibs.size();
        if (is->hInsertAfter == TVI_FIRST) {
            at = 0;
        } else if (is->hInsertAfter == TVI_SORT) {
            // Case-insensitive text order, after equal texts.
            QString t = QString::fromUtf8(n->text.c_str());
            // The scan stops at the first sibling with a greater text, so it relies on the
            // siblings being sorted already. With "apple" and "Pear" present, "pear" passes both
            // and lands at index 2.
            at = 0;
            while (at < sibs.size() && QString::fromUtf8(sibs[at]->text.c_str()).compare(t, Qt::CaseInsensitive) <= 0) ++at;
        } else if (is->hInsertAfter != TVI_LAST && is->hInsertAfter) {
            auto it2 = std::find(sibs.begin(), sibs.end(), reinterpret_cast<Node*>(is->hInsertAfter));
            // The new item goes right behind the one named: after the first of three siblings,
            // index 0 + 1 gives 1.
            if (it2 != sibs.end()) at = static_cast<size_t>(it2 - sibs.begin()) + 1;
        }
        sibs.insert(sibs.begin() + static_cast<long>(at), n);
        nodes_.insert(n);
        n->qi = new QTreeWidgetItem;
        if (parent) parent->qi->insertChild(static_cast<int>(at), n->qi);
        else tree_->insertTopLevelItem(static_cast<int>(at), n->qi);
        Show(n);
        // A childless parent can be marked expanded in its state alone, because Expand leaves the
        // widget untouched then. With a child present, the widget catches up here.
        if (parent && (parent->state & TVIS_EXPANDED)) parent->qi->setExpanded(true);
        if (n->state & TVIS_EXPANDED) n->qi->setExpanded(true);
        return n;
    }

    // Children first, each told to the owner before it goes.
    void Delete(Node* n) {
        // A copy again, since each call removes a child from n->children.
        std::vector<Node*> kids = n->children;
        for (Node* c : kids) Delete(c);
        NMTREEVIEW nm{};
        nm.action = 0;
        nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
        nm.itemOld.hItem = reinterpret_cast<HTREEITEM>(n);
        nm.itemOld.lParam = n->param;
        // Sent while the node is still in nodes_, so the owner can still use the handle and free
        // the data behind lParam.
        SendNotify(hwnd_, &nm.hdr, TVN_DELETEITEM);
        // Every pointer to the node is dropped before it is freed: the selection, the sibling list
        // and the handle set. Deleting the selected item leaves no selection and sends no
        // selection change.
        if (sel_ == n) sel_ = nullptr;
        std::vector<Node*>& sibs = SiblingsOf(n->parent);
        sibs.erase(std::remove(sibs.begin(), sibs.end(), n), sibs.end());
        nodes_.erase(n);
        // Deleting the widget item also takes it out of the tree. Its children are already gone,
        // because they were deleted first.
        delete n->qi;
        delete n;
    }

    // Brings the widget's child order into line with the node list by taking all the children out
    // and inserting them again by index. A null parent means the top level.
    void Relink(Node* parent) {
        std::vector<Node*>& sibs = SiblingsOf(parent);
        for (Node* c : sibs) {
            if (parent) parent->qi->removeChild(c->qi);
            else tree_->takeTopLevelItem(tree_->indexOfTopLevelItem(c->qi));
        }
        for (size_t i = 0; i < sibs.size(); ++i) {
            if (parent) parent->qi->insertChild(static_cast<int>(i), sibs[i]->qi);
            else tree_->insertTopLevelItem(static_cast<int>(i), sibs[i]->qi);
            // Expansion is kept by the view and is lost when an item is taken out, so it is set
            // again from the node's state.
            sibs[i]->qi->setExpanded(sibs[i]->state & TVIS_EXPANDED);
        }
        // Taking items out can move the widget's current item, so it is put back to sel_.
        if (sel_) tree_->setCurrentItem(sel_->qi);
    }

    // Fills one side of a notification. Without a node the result stays all zero, so a null hItem
    // tells the owner that there was, or will be, no selection.
    void Describe(TVITEM& out, Node* n) const {
        out = TVITEM{};
        if (!n) return;
        out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
        out.hItem = reinterpret_cast<HTREEITEM>(n);
        out.lParam = n->param;
        out.state = n->state;
    }

    // Fills only the fields named in the mask and leaves the others as the caller set them. The
    // text is cut to cchTextMax, and the state is limited to stateMask.
    BOOL GetItem(TVITEM* it) const {
        if (!it) return FALSE;
        Node* n = Of(it->hItem);
        if (!n) return FALSE;
        if ((it->mask & TVIF_TEXT) && it->pszText && it->cchTextMax > 0)
            AfxCopyBounded(it->pszText, static_cast<size_t>(it->cchTextMax), n->text.c_str());
        if (it->mask & TVIF_IMAGE) it->iImage = n->image;
        if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = n->selImage;
        if (it->mask & TVIF_PARAM) it->lParam = n->param;
        if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
        if (it->mask & TVIF_CHILDREN) it->cChildren = n->children.empty() ? 0 : 1;
        return TRUE;
    }

    BOOL SetItem(const TVITEM* it) {
        if (!it) return FALSE;
        Node* n = Of(it->hItem);
        if (!n) return FALSE;
        if ((it->mask & TVIF_TEXT) && it->pszText && it->pszText != LPSTR_TEXTCALLBACK) n->text = it->pszText;
        if (it->mask & TVIF_IMAGE) n->image = it->iImage;
        if (it->mask & TVIF_SELECTEDIMAGE) n->selImage = it->iSelectedImage;
        if (it->mask & TVIF_PARAM) n->param = it->lParam;
        if (it->mask & TVIF_STATE) {
            UINT m = it->stateMask & (TVIS_BOLD | TVIS_CUT | TVIS_EXPANDED | TVIS_SELECTED);
            // Bits outside the mask keep their value: a state of 0x20 with 0x10 set under mask
            // 0x10 becomes 0x30.
            UINT now = (n->state & ~m) | (it->state & m);
            // Expansion and selection through their own paths (no notifications
            // for a state set directly, as the platform does).
            if ((now ^ n->state) & TVIS_EXPANDED) n->qi->setExpanded(now & TVIS_EXPANDED);
            if ((now & TVIS_SELECTED) && sel_ != n) {
                // The old selection must lose its bit here, since Select is bypassed and at most
                // one node should carry it.
                if (sel_) sel_->state &= ~static_cast<UINT>(TVIS_SELECTED);
                sel_ = n;
                tree_->setCurrentItem(n->qi);
            }
            n->state = now;
        }
        Show(n);
        return TRUE;
    }

    // Opens or closes an item, with the owner asked before and told after. It returns TRUE if the
    // item already is as wanted, and FALSE for an unknown code, a refusal or an item without
    // children. The last argument has no effect.
    BOOL Expand(Node* n, UINT code, UINT) {
        bool open = n->state & TVIS_EXPANDED;
        bool want = code == TVE_TOGGLE ? !open : code == TVE_EXPAND;
        if (code != TVE_TOGGLE && code != TVE_EXPAND && code != TVE_COLLAPSE) return FALSE;
        if (want == open) return TRUE;
        if (n->children.empty()) {
            // Nothing to show; the state still follows.
            n->state = want ? (n->state | TVIS_EXPANDED) : (n->state & ~static_cast<UINT>(TVIS_EXPANDED));
            return FALSE;
        }
        NMTREEVIEW nm{};
        nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
        Describe(nm.itemNew, n);
        // A nonzero answer is a refusal, and nothing has been changed yet.
        if (SendNotify(hwnd_, &nm.hdr, TVN_ITEMEXPANDING)) return FALSE;
        if (want) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
        else n->state &= ~static_cast<UINT>(TVIS_EXPANDED);
        // The node's state is already updated, so a handler called from here on sees the new
        // state.
        n->qi->setExpanded(want);
        // Collapsing around the selection moves it to the collapsed item.
        if (!want && sel_ && sel_ != n) {
            // Climbs from the selection to see whether it lies under the collapsed item. Select
            // then runs its usual notifications, which arrive before TVN_ITEMEXPANDED, and the
            // owner may refuse the move.
            for (Node* p = sel_->parent; p; p = p->parent)
                if (p == n) {
                    Select(n, TVC_UNKNOWN);
                    break;
                }
        }
        NMTREEVIEW done{};
        done.action = nm.action;
        Describe(done.itemNew, n);
        SendNotify(hwnd_, &done.hdr, TVN_ITEMEXPANDED);
        return TRUE;
    }

    // The single path for selection changes that notify. n may be null to clear the selection.
    // Choosing the present selection again returns TRUE without any notification, and a nonzero
    // answer to TVN_SELCHANGING leaves everything as it was.
    BOOL Select(Node* n, UINT action) {
        if (n == sel_) return TRUE;
        NMTREEVIEW nm{};
        nm.action = action;
        Describe(nm.itemOld, sel_);
        Describe(nm.itemNew, n);
        if (SendNotify(hwnd_, &nm.hdr, TVN_SELCHANGING)) return FALSE;
        Node* old = sel_;
        if (old) old->state &= ~static_cast<UINT>(TVIS_SELECTED);
        sel_ = n;
        if (n) {
            n->state |= TVIS_SELECTED;
            // The selection is always shown: its parents open.
            for (Node* p = n->parent; p; p = p->parent)
                if (!(p->state & TVIS_EXPANDED)) Expand(p, TVE_EXPAND, action);
            tree_->setCurrentItem(n->qi);
            tree_->scrollToItem(n->qi);
        } else {
            tree_->setCurrentItem(nullptr);
        }
        // Both are redrawn only now, because Show compares against sel_ to pick the image.
        if (old) Show(old);
        if (n) Show(n);
        NMTREEVIEW done{};
        done.action = action;
        Describe(done.itemOld, old);
        Describe(done.itemNew, n);
        SendNotify(hwnd_, &done.hdr, TVN_SELCHANGED);
        return TRUE;
    }

    // Tells whether all parents are expanded. It says nothing about scrolling, so a visible item
    // may still lie outside the viewport.
    bool Visible(Node* n) const {
        for (Node* p = n->parent; p; p = p->parent)
            if (!(p->state & TVIS_EXPANDED)) return false;
        return true;
    }

    // Items in the order shown, descending into expanded ones.
    void Walk(const std::vector<Node*>& list, std::vector<Node*>* out) const {
        for (Node* n : list) {
            out->push_back(n);
            if (n->state & TVIS_EXPANDED) Walk(n->children, out);
        }
    }

    // Resolves the relations between items. A null handle or TVI_ROOT stands for the top level, so
    // TVGN_CHILD then gives the first top-level item. A null result means there is no such item.
    Node* Next(HTREEITEM h, UINT code) const {
        Node* n = (h && h != TVI_ROOT) ? Of(h) : nullptr;
        switch (code) {
        case TVGN_ROOT: return top_.empty() ? nullptr : top_.front();
        case TVGN_CARET: return sel_;
        case TVGN_CHILD: {
            const std::vector<Node*>& list = n ? n->children : top_;
            return list.empty() ? nullptr : list.front();
        }
        case TVGN_PARENT: return n ? n->parent : nullptr;
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            if (!n) return nullptr;
            const std::vector<Node*>& sibs = n->parent ? n->parent->children : top_;
            auto it = std::find(sibs.begin(), sibs.end(), n);
            if (code == TVGN_NEXT) return (it + 1) < sibs.end() ? *(it + 1) : nullptr;
            return it == sibs.begin() ? nullptr : *(it - 1);
        }
        case TVGN_FIRSTVISIBLE: {
            // Asks the widget for the item at the viewport's top left corner. If none is there,
            // the first top-level item is given.
            QTreeWidgetItem* q = tree_->itemAt(QPoint(1, 1));
            for (Node* x : nodes_)
                if (x->qi == q) return x;
            return top_.empty() ? nullptr : top_.front();
        }
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            if (!n) return nullptr;
            // The shown order is rebuilt on each call, so stepping through a large tree this way
            // costs a full walk per step. An item under a collapsed parent is not in the list and
            // gives null.
            std::vector<Node*> shown;
            Walk(top_, &shown);
            auto it = std::find(shown.begin(), shown.end(), n);
            if (it == shown.end()) return nullptr;
            if (code == TVGN_NEXTVISIBLE) return (it + 1) < shown.end() ? *(it + 1) : nullptr;
            return it == shown.begin() ? nullptr : *(it - 1);
        }
        default: return nullptr;
        }
    }

    // Finds the node at a point given in the control's coordinates and sets flags to the part that
    // was hit. flags must not be null.
    Node* At(const QPoint& controlPt, UINT* flags) const {
        QPoint vp = tree_->viewport()->mapFrom(tree_, controlPt);
        *flags = TVHT_NOWHERE;
        if (!tree_->viewport()->rect().contains(vp)) return nullptr;
        QTreeWidgetItem* q = tree_->itemAt(vp);
        if (!q) return nullptr;
        for (Node* n : nodes_)
            if (n->qi == q) {
                // The item's rectangle starts after its indentation, and the button takes the last
                // step of it. With an indentation of 20 and a left edge of 60, x from 40 to 59 is
                // the button, smaller x is indent, and 60 or more is the item.
                QRect r = tree_->visualItemRect(q);
                *flags = vp.x() < r.left() ? (vp.x() >= r.left() - tree_->indentation() ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT)
                                           : TVHT_ONITEM;
                return n;
            }
        return nullptr;
    }

    // Carries out a posted mouse press: focus first, then the button or the selection, then the
    // click notification. The right button does not move the selection.
    void Press(UINT msg, const QPoint& pt) {
        if (!::IsWindowEnabled(hwnd_)) return;
        if (::GetFocus() != hwnd_) ::SetFocus(hwnd_);
        UINT flags = 0;
        Node* n = At(pt, &flags);
        // A press on the button only toggles the item; it neither selects it nor sends NM_CLICK.
        if (msg == WM_LBUTTONDOWN && n && flags == TVHT_ONITEMBUTTON) {
            Expand(n, TVE_TOGGLE, TVC_BYMOUSE);
            return;
        }
        if (n && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)) Select(n, TVC_BYMOUSE);
        // The notification goes out even when no item was hit or the owner refused the selection.
        NMHDR h{};
        UINT code = msg == WM_LBUTTONDOWN ? NM_CLICK : msg == WM_RBUTTONDOWN ? NM_RCLICK : NM_DBLCLK;
        LRESULT r = SendNotify(hwnd_, &h, code);
        // A double click opens or closes the item unless the owner handled it.
        if (msg == WM_LBUTTONDBLCLK && n && !r) Expand(n, TVE_TOGGLE, TVC_BYMOUSE);
    }

    // Tells the owner of the key, then moves the selection or expands. Delete and Space are only
    // reported.
    void Key(UINT vk) {
        NMTVKEYDOWN kd{};
        kd.wVKey = static_cast<WORD>(vk);
        SendNotify(hwnd_, &kd.hdr, TVN_KEYDOWN);
        // Built after the notification, so any items the owner added or removed in its handler are
        // taken into account.
        std::vector<Node*> shown;
        Walk(top_, &shown);
        if (shown.empty()) return;
        auto it = sel_ ? std::find(shown.begin(), shown.end(), sel_) : shown.end();
        Node* to = nullptr;
        switch (vk) {
        // Without a shown selection, Down starts at the first item and Up does nothing. At either
        // end the selection stays.
        case VK_DOWN: to = it == shown.end() ? shown.front() : (it + 1 < shown.end() ? *(it + 1) : nullptr); break;
        case VK_UP: to = it == shown.end() || it == shown.begin() ? nullptr : *(it - 1); break;
        case VK_HOME: to = shown.front(); break;
        case VK_END: to = shown.back(); break;
        case VK_RIGHT:
            if (sel_ && !sel_->children.empty()) {
                // The first press opens the item and a second one moves to its first child.
                if (!(sel_->state & TVIS_EXPANDED)) Expand(sel_, TVE_EXPAND, TVC_BYKEYBOARD);
                else to = sel_->children.front();
            }
            break;
        case VK_LEFT:
            // An open item with children closes; otherwise the selection goes to the parent, and a
            // top-level item stays where it is.
            if (sel_ && (sel_->state & TVIS_EXPANDED) && !sel_->children.empty()) Expand(sel_, TVE_COLLAPSE, TVC_BYKEYBOARD);
            else if (sel_) to = sel_->parent;
            break;
        default:
            if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
                // The next shown item whose text starts with the key, from the selection on, round.
                size_t start = it == shown.end() ? 0 : static_cast<size_t>(it - shown.begin()) + 1;
                // The search wraps round and tries the selected item last. With Alpha, Beta and
                // Bravo shown and Beta selected, B starts at index 2 and finds Bravo; the next B
                // wraps past Alpha to Beta.
                for (size_t k = 0; k < shown.size() && !to; ++k) {
                    Node* cand = shown[(start + k) % shown.size()];
                    if (!cand->text.empty() && std::toupper(static_cast<unsigned char>(cand->text[0])) == static_cast<int>(vk))
                        to = cand;
                }
            }
            break;
        }
        if (to) Select(to, TVC_BYKEYBOARD);
    }

    DWORD style_;
    QTreeWidget* tree_;
    std::vector<Node*> top_;
    // Every live node at any depth; its size is the item count and its members are the valid
    // handles.
    std::set<Node*> nodes_;
    Node* sel_ = nullptr;
    // The handles are borrowed: the control neither copies nor destroys the lists, so they must
    // outlive their use here.
    HIMAGELIST normal_ = NULL, state_ = NULL;
};

}  // namespace

// Ties WC_TREEVIEW, the class that CTreeCtrl::Create names, to TreeCtl.
void RegisterTreeViews() {
    AddControlClass(WC_TREEVIEW, true, [](HWND h, const CREATESTRUCT& cs) { return new TreeCtl(h, cs); });
}

}  // namespace afxui

// ---------------------------------------------------------------------------
// CTreeCtrl.

IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

BOOL CTreeCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(WC_TREEVIEW, NULL, dwStyle, rect, pParentWnd, nID);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    // Only the text is marked as valid, so both images of the new item stay 0.
    return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0, 0, hParent,
                      hInsertAfter);
}

// The other overloads end here. Only the fields named in nMask are used, so the zeros they pass
// for the rest have no effect.
HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCT is{};
    is.hParent = hParent;
    is.hInsertAfter = hInsertAfter;
    is.item.mask = nMask;
    is.item.pszText = const_cast<LPSTR>(lpszItem);
    is.item.iImage = nImage;
    is.item.iSelectedImage = nSelectedImage;
    is.item.state = nState;
    is.item.stateMask = nStateMask;
    is.item.lParam = lParam;
    return InsertItem(&is);
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    // The buffer starts zeroed, so an item that cannot be found gives an empty string. Texts
    // longer than the buffer are cut.
    char buf[1024] = {};
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = hItem;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    GetItem(&it);
    return CString(buf);
}

// A null text leaves the item's text as it is, and the control still reports success.
BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCSTR lpszItem) {
    TVITEM it{};
    it.mask = TVIF_TEXT;
    it.hItem = hItem;
    it.pszText = const_cast<LPSTR>(lpszItem);
    return SetItem(&it);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    TVITEM it{};
    it.mask = TVIF_PARAM;
    it.hItem = hItem;
    // A result of 0 can mean either an unknown item or an item whose data is 0.
    return GetItem(&it) ? (DWORD_PTR)it.lParam : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    TVITEM it{};
    it.mask = TVIF_PARAM;
    it.hItem = hItem;
    it.lParam = (LPARAM)dwData;
    return SetItem(&it);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
    TVITEM it{};
    it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = hItem;
    // On failure the caller's two values are left untouched.
    if (!GetItem(&it)) return FALSE;
    nImage = it.iImage;
    nSelectedImage = it.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
    TVITEM it{};
    it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = hItem;
    it.iImage = nImage;
    it.iSelectedImage = nSelectedImage;
    return SetItem(&it);
}

// Changes only the bits in nStateMask. Selecting or expanding this way sends no notifications,
// unlike the select and expand messages.
BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
    TVITEM it{};
    it.mask = TVIF_STATE;
    it.hItem = hItem;
    it.state = nState;
    it.stateMask = nStateMask;
    return SetItem(&it);
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    TVHITTESTINFO ht{};
    ht.pt = pt;
    HTREEITEM h = HitTest(&ht);
    if (pFlags) *pFlags = ht.flags;
    return h;
}

// Returns the list that was set before. A null pImageList removes the present one.
CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nImageListType) {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(
        TVM_SETIMAGELIST, (WPARAM)nImageListType, (LPARAM)(pImageList ? pImageList->m_hImageList : NULL))));
}

CImageList* CTreeCtrl::GetImageList(UINT nImageList) const {
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, (WPARAM)nImageList)));
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
    if (!lpRect) return FALSE;
    *reinterpret_cast<HTREEITEM*>(lpRect) = hItem;
    return (BOOL)SendMessage(TVM_GETITEMRECT, (WPARAM)bTextOnly, (LPARAM)lpRect);
}
