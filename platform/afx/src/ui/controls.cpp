// The predefined window classes: "Button", "Edit", "Static", "ListBox",
// "ComboBox" on Qt widgets, and the dialog class "#32770".
#include "cmn_internal.h"

#include <ntx_kernel_ext.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStyledItemDelegate>

#include <atomic>
#include <strings.h>
#include <cstring>

namespace afxui {
namespace {

// A null pointer gives an empty string, so callers pass window text and message parameters without
// a check of their own.
QString Q(LPCSTR s) { return QString::fromUtf8(s ? s : ""); }

// Text leaves as UTF-8, so the capacity n counts bytes and not characters. Without a buffer or
// with no capacity, nothing is written and the answer is 0.
LRESULT CopyOut(const QString& s, WPARAM n, LPARAM buf) {
    QByteArray b = s.toUtf8();
    if (!buf || n == 0) return 0;
    return static_cast<LRESULT>(AfxCopyBounded(reinterpret_cast<LPSTR>(buf), n, b.constData()));
}

// Find in a list of strings by the platform's rules: prefix (or whole text)
// without case, starting after `after` and wrapping round.
int FindIn(const QStringList& items, int after, LPCSTR what, bool exact) {
    QString w = Q(what);
    int n = static_cast<int>(items.size());
    if (n == 0) return -1;
    // An `after` outside the list counts as -1, which makes the search begin at item 0.
    int start = (after < -1 || after >= n) ? -1 : after;
    for (int k = 1; k <= n; ++k) {
        // With 3 items and after = 1 the order is 2, 0, 1: the item at `after` itself is tried
        // last, so a repeated search finds the next match first and can still come back to the
        // same one. With after = -1 it is 0, 1, 2.
        int i = (start + k) % n;
        const QString& s = items[i];
        bool hit = exact ? s.compare(w, Qt::CaseInsensitive) == 0 : s.startsWith(w, Qt::CaseInsensitive);
        if (hit) return i;
    }
    return -1;
}

// Sorted insertion position without case (LBS_SORT, CBS_SORT).
int SortedPos(const QStringList& items, const QString& s) {
    // Equal strings are passed over, so a new one lands behind them: "b" into {"a", "B", "c"}
    // gives 2. The scan stops at the first greater item and so relies on the list being in order
    // already.
    int i = 0;
    while (i < items.size() && items[i].compare(s, Qt::CaseInsensitive) <= 0) ++i;
    return i;
}

// ---------------------------------------------------------------------------
// Owner draw and colours.

// An owner-drawn push button: the parent draws it on every paint.
class OwnerButton : public QPushButton {
public:
    explicit OwnerButton(HWND h) : hwnd_(h) {}

protected:
    // The parent draws into an image by way of SendDrawItem, and the image is then put on the
    // widget. Qt's own button drawing is never called.
    void paintEvent(QPaintEvent*) override {
        QImage canvas(size(), QImage::Format_ARGB32);
        // SendDrawItem leaves the canvas as it is when there is no parent, and then this plain
        // button face is what shows.
        canvas.fill(QtColor(GetSysColor(COLOR_BTNFACE)));
        UINT state = (isDown() ? ODS_SELECTED : 0) | (hasFocus() ? ODS_FOCUS : 0) | (isEnabled() ? 0 : ODS_DISABLED) |
                     (isDefault() ? ODS_DEFAULT : 0);
        SendDrawItem(hwnd_, ODT_BUTTON, 0, state, 0, rect(), &canvas);
        QPainter p(this);
        p.drawImage(0, 0, canvas);
    }

private:
    HWND hwnd_;
};

// A static that asks its parent for colours, or lets it draw (SS_OWNERDRAW).
class ColourLabel : public QLabel {
public:
    ColourLabel(HWND h, bool ownerDraw) : hwnd_(h), ownerDraw_(ownerDraw) {}

protected:
    // Two separate ways to paint: an owner-drawn static shows just what the parent drew, while any
    // other asks the parent for colours, puts them in the palette and lets QLabel draw the text
    // with them.
    void paintEvent(QPaintEvent* e) override {
        if (ownerDraw_) {
            QImage canvas(size(), QImage::Format_ARGB32);
            canvas.fill(Qt::transparent);
            SendDrawItem(hwnd_, ODT_STATIC, 0, isEnabled() ? 0 : ODS_DISABLED, 0, rect(), &canvas);
            QPainter p(this);
            p.drawImage(0, 0, canvas);
            // QLabel's painting is skipped here, or the label's text would be drawn over the
            // parent's picture.
            return;
        }
        // Each paint starts from the label's own colours, so that a parent
        // that stops answering gets the defaults back.
        if (!haveBase_) {
            // Taken at the first paint, before the setPalette below has put any of the parent's
            // colours in. Taken later, it would hold an earlier answer instead of the defaults.
            base_ = palette();
            haveBase_ = true;
        }
        QPalette pal = base_;
        CtlColours c;
        const bool answered = AskColours(hwnd_, WM_CTLCOLORSTATIC, &c);
        if (answered) {
            pal.setColor(QPalette::WindowText, c.text);
            // The parent may answer with a text colour alone; the background then stays the
            // label's own.
            if (c.hasBackground) pal.setColor(QPalette::Window, c.background);
        }
        // The background behind this paint was filled with the colours of
        // the last one: a change is painted over it now.
        const bool changed = pal != palette();
        if (changed) setPalette(pal);
        // The fill is also needed when the parent has stopped answering: `changed` is then true
        // once, and the default background covers the old colour.
        if ((answered && c.hasBackground) || changed) {
            QPainter p(this);
            p.fillRect(rect(), pal.color(QPalette::Window));
        }
        QLabel::paintEvent(e);
    }

private:
    HWND hwnd_;
    bool ownerDraw_;
    QPalette base_;
    bool haveBase_ = false;
};

// A press on a scroll area's own widget goes to the child under it (the
// viewport), as a person's press lands there.
class ToViewport : public QObject {
public:
    // The scroll area is the QObject parent, so the filter lives as long as the area and nobody
    // else has to delete it.
    explicit ToViewport(QAbstractScrollArea* area) : QObject(area), area_(area) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != area_) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(e);
            QWidget* vp = area_->viewport();
            QPoint p = m->position().toPoint();
            // Presses on the frame or the scroll bars lie outside the viewport and go on to the
            // area as usual.
            if (!vp->geometry().contains(p)) return false;
            // Only the local position is translated; the global one stays. With the viewport at
            // (1, 1) in the area, a press at (10, 5) arrives as (9, 4).
            QMouseEvent moved(e->type(), QPointF(vp->mapFrom(area_, p)), m->globalPosition(), m->button(), m->buttons(),
                              m->modifiers());
            QCoreApplication::sendEvent(vp, &moved);
            // The original event ends here, otherwise the area would handle the same press as
            // well.
            return true;
        }
        default: return false;
        }
    }

private:
    QAbstractScrollArea* area_;
};

// Where a sorted owner-drawn list or combo box without strings puts a new
// item: before the first of the n items the parent (WM_COMPAREITEM) orders
// after it.
int ComparedPos(HWND h, UINT type, int n, const std::function<ULONG_PTR(int)>& dataAt, ULONG_PTR data) {
    // The parent is asked about one existing item after the other. A negative answer means that
    // the new item goes before that one, and a zero moves on, so equal items keep their order of
    // arrival. For data 5 against {3, 5, 8}, answers of 1, 0 and -1 give position 2. Without a
    // parent the item goes to the end.
    HWND parent = ::GetParent(h);
    if (!parent) return n;
    for (int k = 0; k < n; ++k) {
        COMPAREITEMSTRUCT c{};
        c.CtlType = type;
        c.CtlID = static_cast<UINT>(::GetDlgCtrlID(h));
        c.hwndItem = h;
        // The new item has no index yet, which -1 tells the parent; it has to compare by
        // itemData1.
        c.itemID1 = static_cast<UINT>(-1);
        c.itemData1 = data;
        c.itemID2 = static_cast<UINT>(k);
        c.itemData2 = dataAt(k);
        if (static_cast<int>(::SendMessage(parent, WM_COMPAREITEM, c.CtlID, reinterpret_cast<LPARAM>(&c))) < 0) return k;
    }
    return n;
}

// WM_DELETEITEM for item k, about to go, when it has data.
void TellDeleted(HWND h, UINT type, int k, ULONG_PTR data) {
    // Callers must send this before they take the item out, while index k still names it in the
    // list. Items whose data is 0 go without a message.
    HWND parent = ::GetParent(h);
    if (!data || !parent) return;
    DELETEITEMSTRUCT d{};
    d.CtlType = type;
    d.CtlID = static_cast<UINT>(::GetDlgCtrlID(h));
    d.itemID = static_cast<UINT>(k);
    d.hwndItem = h;
    d.itemData = data;
    ::SendMessage(parent, WM_DELETEITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
}

// The items of an owner-drawn list box or combo box: measured and drawn by
// the parent.
class OwnerItems : public QStyledItemDelegate {
public:
    // The delegate gets the list or combo box as its QObject parent and is deleted with it.
    OwnerItems(HWND h, UINT type, bool variable, QObject* parent)
        : QStyledItemDelegate(parent), hwnd_(h), type_(type), variable_(variable) {}

    // A fixed-height list asks its parent once and remembers the height in fixed_; a variable one
    // asks for the row in question each time. Sending a message from a const method is why fixed_
    // is mutable.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!variable_ && fixed_ > 0) return QSize(option.rect.width(), fixed_);
        MEASUREITEMSTRUCT mi{};
        mi.CtlType = type_;
        mi.CtlID = static_cast<UINT>(::GetDlgCtrlID(hwnd_));
        mi.itemID = variable_ ? static_cast<UINT>(index.row()) : 0;
        mi.itemWidth = static_cast<UINT>(std::max(0, option.rect.width()));
        // The height is filled in before the message goes out, so it stands if there is no parent
        // or the parent leaves the structure alone.
        mi.itemHeight = static_cast<UINT>(option.fontMetrics.height() + 2);
        mi.itemData = static_cast<ULONG_PTR>(index.data(Qt::UserRole).toULongLong());
        if (HWND parent = ::GetParent(hwnd_)) ::SendMessage(parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        // The minimum of 1 also serves the test at the top: a stored 0 would look like "not
        // measured yet" and ask the parent again at each call.
        if (!variable_) fixed_ = static_cast<int>(std::max<UINT>(1, mi.itemHeight));
        return QSize(static_cast<int>(mi.itemWidth), static_cast<int>(std::max<UINT>(1, mi.itemHeight)));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The DC covers the list's client area; the item's rectangle is in
        // its coordinates, as the platform gives it.
        QImage canvas(QSize(option.rect.right() + 1, option.rect.bottom() + 1), QImage::Format_ARGB32);
        // For an item at (0, 40) that is 100 wide and 20 high, right() is 99 and bottom() is 59.
        // The canvas is therefore 100 by 60, and the parent draws into its last 20 rows.
        canvas.fill(Qt::transparent);
        UINT state = ((option.state & QStyle::State_Selected) ? ODS_SELECTED : 0) |
                     ((option.state & QStyle::State_HasFocus) ? ODS_FOCUS : 0) |
                     ((option.state & QStyle::State_Enabled) ? 0 : ODS_DISABLED);
        SendDrawItem(hwnd_, type_, static_cast<UINT>(index.row()), state,
                     static_cast<ULONG_PTR>(index.data(Qt::UserRole).toULongLong()), option.rect, &canvas);
        // Source and target are the same rectangle, so whatever the parent draws outside its item
        // never reaches the list.
        painter->drawImage(option.rect, canvas, option.rect);
    }

private:
    HWND hwnd_;
    UINT type_;
    bool variable_;
    mutable int fixed_ = 0;
};

// ---------------------------------------------------------------------------

class ManualCheckBox : public QCheckBox {
public:
    // Set for the types that are not "auto": a click is reported, but the box changes only when
    // the program sends BM_SETCHECK.
    bool manual = false;

protected:
    // Qt calls this during a click, before it emits clicked(). For an auto box the new state is
    // therefore in place when the parent gets BN_CLICKED.
    void nextCheckState() override {
        if (!manual) QCheckBox::nextCheckState();
    }
};

// BS_PUSHLIKE check boxes and radio buttons: a push button that stays down
// while checked. A radio button pressed again stays checked.
class ManualPush : public QPushButton {
public:
    bool manual = false;
    // The button can only be switched on by a click. Switching off the others of the group is the
    // work of ButtonCtl::UncheckGroup.
    bool radio = false;

protected:
    void nextCheckState() override {
        // `manual` is tested first, so a radio button that is not "auto" does not check itself
        // either.
        if (manual) return;
        if (radio) setChecked(true);
        else QPushButton::nextCheckState();
    }
};

// A radio button that, when `manual` is set, leaves its state to the program as ManualCheckBox
// does.
class ManualRadio : public QRadioButton {
public:
    bool manual = false;

protected:
    void nextCheckState() override {
        if (!manual) QRadioButton::nextCheckState();
    }
};

// One control class for every button style. The style's type picks the Qt widget at creation;
// afterwards exactly one of btn_ and group_ is set, and Proc tells the kinds apart by casting
// btn_. Clicks come back from Qt through Clicked(), which sends BN_CLICKED.
class ButtonCtl : public Control {
public:
    ButtonCtl(HWND h, const CREATESTRUCT& cs) : Control(h), type_(static_cast<UINT>(cs.style) & BS_TYPEMASK) {
        QString text = Q(cs.lpszName);
        // BS_PUSHLIKE has a meaning only for types with a check state; group boxes, push buttons
        // and owner-drawn buttons ignore it here.
        bool pushLike = (cs.style & BS_PUSHLIKE) && type_ != BS_GROUPBOX && type_ != BS_PUSHBUTTON &&
                        type_ != BS_DEFPUSHBUTTON && type_ != BS_OWNERDRAW;
        if (pushLike) {
            auto* p = new ManualPush;
            // isCheckable() is also how BM_GETCHECK and BM_SETCHECK recognise these buttons, which
            // are neither QCheckBox nor QRadioButton.
            p->setCheckable(true);
            // Left on, Qt would choose a default button of its own inside a dialog. Here the
            // default is set by style, by BM_SETSTYLE and so by DM_SETDEFID.
            p->setAutoDefault(false);
            p->manual = type_ == BS_CHECKBOX || type_ == BS_3STATE || type_ == BS_RADIOBUTTON;
            p->radio = type_ == BS_RADIOBUTTON || type_ == BS_AUTORADIOBUTTON;
            btn_ = p;
            // A push button is either up or down and can't show a third state, so the three-state
            // types go on as their two-state counterparts.
            type_ = type_ == BS_3STATE ? BS_CHECKBOX : type_ == BS_AUTO3STATE ? BS_AUTOCHECKBOX : type_;
        }
        // The push-like widget exists already. No type taken through BS_TYPEMASK equals UINT(-1),
        // so this value just steps over the other cases.
        switch (pushLike ? UINT(-1) : type_) {
        case UINT(-1): break;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
            auto* c = new ManualCheckBox;
            c->manual = type_ == BS_CHECKBOX || type_ == BS_3STATE;
            c->setTristate(type_ == BS_3STATE || type_ == BS_AUTO3STATE);
            btn_ = c;
            break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: {
            auto* r = new ManualRadio;
            r->manual = type_ == BS_RADIOBUTTON;
            // Qt's own exclusion would group all radio buttons of one parent widget and refuse to
            // uncheck the checked one. Groups here follow WS_GROUP, and BM_SETCHECK must be able
            // to clear a button.
            r->setAutoExclusive(false);
            btn_ = r;
            break;
        }
        case BS_GROUPBOX:
            group_ = new QGroupBox(text);
            break;
        case BS_OWNERDRAW: {
            auto* p = new OwnerButton(h);
            p->setAutoDefault(false);
            btn_ = p;
            break;
        }
        default: {
            auto* p = new QPushButton;
            p->setAutoDefault(false);
            p->setDefault(type_ == BS_DEFPUSHBUTTON);
            btn_ = p;
            break;
        }
        }
        if (btn_) {
            btn_->setText(text);
            // The handler keeps the window handle and not `this`, and looks the control up at each
            // click. If the window or its control is gone by then, the click is dropped.
            HWND self = h;
            QObject::connect(btn_, &QAbstractButton::clicked, [self] {
                auto r = Find(self);
                if (!r || !r->control) return;
                static_cast<ButtonCtl*>(r->control)->Clicked();
            });
        }
    }
    QWidget* widget() override { return btn_ ? static_cast<QWidget*>(btn_) : group_; }

    void Clicked() {
        // The rest of the group is cleared before the parent hears of the click, so a handler that
        // reads the buttons finds just the new one checked.
        if (type_ == BS_AUTORADIOBUTTON) UncheckGroup();
        Notify(BN_CLICKED);
    }

    // An auto radio button clears the others of its group: the siblings from
    // the last WS_GROUP at or before it to the next WS_GROUP.
    void UncheckGroup() {
        HWND parent = ::GetParent(hwnd_);
        if (!parent) return;
        std::vector<HWND> sib;
        // The siblings are taken in window order, which is the order WS_GROUP ranges are defined
        // in.
        for (HWND c = ::GetWindow(parent, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) sib.push_back(c);
        auto me = std::find(sib.begin(), sib.end(), hwnd_);
        if (me == sib.end()) return;
        // The walk stops at once if this button carries WS_GROUP itself. With children A
        // (WS_GROUP), B, C, D (WS_GROUP) and a click on C, it goes back to A; the loop below then
        // visits A and B, skips C and ends at D.
        auto first = me;
        while (first != sib.begin() && !(GetWindowLong(*first, GWL_STYLE) & WS_GROUP)) --first;
        for (auto it = first; it != sib.end(); ++it) {
            // The WS_GROUP of the first window opens this group and must not end it.
            if (it != first && (GetWindowLong(*it, GWL_STYLE) & WS_GROUP)) break;
            if (*it == hwnd_) continue;
            auto r = Find(*it);
            // Other kinds of control may stand inside the group and are left alone. Unchecking by
            // message emits no clicked(), so the siblings send no BN_CLICKED.
            if (r && r->control && (GetWindowLong(*it, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                ::SendMessage(*it, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }

    // `handled` starts as true, and a case that clears it lets BuiltInProc pass the message on to
    // DefWindowProc.
    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case WM_SETTEXT:
            if (btn_) btn_->setText(Q(reinterpret_cast<LPCSTR>(lp)));
            if (group_) group_->setTitle(Q(reinterpret_cast<LPCSTR>(lp)));
            // Only the widget's caption is updated here; the message goes on so that DefWindowProc
            // gets the new text too.
            handled = false;
            return 0;
        case BM_CLICK:
            // click() takes the same path as a press by hand: the state advances if the type is
            // "auto", then BN_CLICKED is sent. A disabled button ignores it.
            if (btn_ && btn_->isEnabled()) btn_->click();
            return 0;
        case BM_GETCHECK:
            if (auto* c = qobject_cast<QCheckBox*>(btn_)) {
                return c->checkState() == Qt::Checked ? BST_CHECKED
                       : c->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
            }
            // Covers radio buttons and the push-like kinds; a plain push button falls through to
            // 0.
            if (qobject_cast<QRadioButton*>(btn_) || (btn_ && btn_->isCheckable()))
                return btn_->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            return 0;
        case BM_SETCHECK:
            if (auto* c = qobject_cast<QCheckBox*>(btn_)) {
                // BST_INDETERMINATE on a box with only two states unchecks it.
                c->setCheckState(wp == BST_CHECKED ? Qt::Checked
                                 : (wp == BST_INDETERMINATE && c->isTristate()) ? Qt::PartiallyChecked : Qt::Unchecked);
            } else if (qobject_cast<QRadioButton*>(btn_) || (btn_ && btn_->isCheckable())) {
                btn_->setChecked(wp == BST_CHECKED);
            }
            return 0;
        case BM_SETIMAGE: {
            // An icon or a bitmap in place of the text (BS_ICON, BS_BITMAP).
            LPARAM old = wp == IMAGE_ICON ? icon_ : wp == IMAGE_BITMAP ? bitmap_ : 0;
            // A group box has no place for an image and answers 0, with nothing stored.
            if (!btn_) return 0;
            if (wp == IMAGE_ICON) {
                icon_ = lp;
                btn_->setIcon(IconOf(reinterpret_cast<HICON>(lp)));
            } else if (wp == IMAGE_BITMAP) {
                bitmap_ = lp;
                btn_->setIcon(QIcon(QPixmap::fromImage(BitmapImage(reinterpret_cast<HBITMAP>(lp)))));
            } else {
                return 0;
            }
            // Three pixels on each side stay free for the button's frame. An icon is shown at 32
            // only if both remaining sides reach 32, so a 40 by 30 button leaves 34 by 24 and gets
            // 16.
            QSize area = btn_->size() - QSize(6, 6);
            QSize want = wp == IMAGE_ICON ? QSize(area.height() >= 32 && area.width() >= 32 ? 32 : 16,
                                                  area.height() >= 32 && area.width() >= 32 ? 32 : 16)
                                          : BitmapImage(reinterpret_cast<HBITMAP>(lp)).size();
            btn_->setIconSize(want);
            // Only the Qt button loses its text; the window text is not touched. Without BS_ICON
            // or BS_BITMAP the image stands beside the text.
            if (GetWindowLong(hwnd_, GWL_STYLE) & (BS_ICON | BS_BITMAP)) btn_->setText(QString());
            // The caller gets the handle set before, or 0 the first time. Neither the old nor the
            // new handle is deleted here.
            return old;
        }
        case BM_GETIMAGE: return wp == IMAGE_ICON ? icon_ : wp == IMAGE_BITMAP ? bitmap_ : 0;
        case BM_SETSTATE:
            // The pushed look (an owner-drawn button is drawn again, selected).
            if (btn_) {
                // This changes the look alone; no click is made and no notification goes out.
                btn_->setDown(wp != 0);
                btn_->update();
            }
            return 0;
        case BM_GETSTATE: {
            if (!btn_) return 0;
            // The check state is the base value, and the pushed and focus bits are added to it, so
            // callers have to mask before they compare.
            LRESULT st = btn_->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            if (btn_->isDown()) st |= BST_PUSHED;
            if (btn_->hasFocus()) st |= BST_FOCUS;
            return st;
        }
        case BM_SETSTYLE:
            if (auto* p = qobject_cast<QPushButton*>(btn_)) {
                UINT t = static_cast<UINT>(wp) & BS_TYPEMASK;
                // Only the change between a plain and a default push button is carried out; any
                // other type leaves the control as it is.
                if (t == BS_DEFPUSHBUTTON || t == BS_PUSHBUTTON) {
                    type_ = t;
                    p->setDefault(t == BS_DEFPUSHBUTTON);
                    // The type is held in three places, which must agree: type_ for DlgCode, the
                    // widget's default flag for its frame, and the window style for whoever reads
                    // GWL_STYLE.
                    DWORD st = static_cast<DWORD>(GetWindowLong(hwnd_, GWL_STYLE));
                    SetWindowLong(hwnd_, GWL_STYLE, static_cast<LONG>((st & ~BS_TYPEMASK) | t));
                }
            }
            return 0;
        default:
            handled = false;
            return 0;
        }
    }

    // DM_SETDEFID reads these codes to find out which buttons can gain or lose the default frame,
    // so the two push button codes must follow type_.
    UINT DlgCode() override {
        switch (type_) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
        }
    }

private:
    UINT type_;
    QAbstractButton* btn_ = nullptr;
    QGroupBox* group_ = nullptr;
    LPARAM icon_ = 0, bitmap_ = 0;
};

// ---------------------------------------------------------------------------

class EditCtl : public Control {
public:
    // ES_MULTILINE decides between two Qt widgets, and just one of le_ and pte_ is set for the
    // life of the control. The first text is set before the signals are connected, so creation
    // sends no EN_CHANGE.
    EditCtl(HWND h, const CREATESTRUCT& cs) : Control(h), multi_(cs.style & ES_MULTILINE) {
        HWND self = h;
        // Shared by both widgets. It looks the control up by handle, so a signal that arrives
        // without a control does nothing.
        auto changed = [self] {
            auto r = Find(self);
            if (r && r->control) r->control->Notify(EN_CHANGE);
        };
        if (multi_) {
            pte_ = new QPlainTextEdit;
            pte_->setPlainText(Q(cs.lpszName));
            pte_->setReadOnly(cs.style & ES_READONLY);
            QObject::connect(pte_, &QPlainTextEdit::textChanged, changed);
        } else {
            le_ = new QLineEdit;
            le_->setText(Q(cs.lpszName));
            le_->setReadOnly(cs.style & ES_READONLY);
            le_->setMaxLength(32767);
            if (cs.style & ES_PASSWORD) le_->setEchoMode(QLineEdit::Password);
            QObject::connect(le_, &QLineEdit::textChanged, changed);
            // The limit holds for typing only, as EM_LIMITTEXT's does.
            QObject::connect(le_, &QLineEdit::textEdited, [self](const QString& t) {
                auto r = Find(self);
                if (!r || !r->control) return;
                auto* me = static_cast<EditCtl*>(r->control);
                // The limit counts UTF-8 bytes while the text is cut one character at a time. With
                // a limit of 4, "abcé" takes 5 bytes and becomes "abc".
                QString cut = t;
                while (cut.toUtf8().size() > me->limit_) cut.chop(1);
                // Without a cut the text is not set again, which would move the cursor to the end
                // at each key.
                if (cut.size() != t.size()) me->le_->setText(cut);
            });
        }
    }
    QWidget* widget() override { return le_ ? static_cast<QWidget*>(le_) : pte_; }
    QString Text() const { return le_ ? le_->text() : pte_->toPlainText(); }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case WM_SETTEXT: {
            QString t = Q(reinterpret_cast<LPCSTR>(lp));
            // A set always notifies, also when the text stays the same.
            bool same = t == Text();
            if (le_) le_->setText(t);
            else pte_->setPlainText(t);
            // A text that differs has sent EN_CHANGE already, through the widget's signal.
            if (same) Notify(EN_CHANGE);
            return TRUE;
        }
        // Text is read from the widget, since that is where typing changes it.
        case WM_GETTEXT: return CopyOut(Text(), wp, lp);
        // The length is in UTF-8 bytes, to match what WM_GETTEXT copies: "é" counts as 2.
        case WM_GETTEXTLENGTH: return Text().toUtf8().size();
        case EM_LIMITTEXT:
            // Zero lifts the limit. A text that is already longer is not shortened here.
            limit_ = wp ? static_cast<int>(wp) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT: return limit_;
        case EM_SETREADONLY:
            if (le_) le_->setReadOnly(wp != 0);
            else pte_->setReadOnly(wp != 0);
            return TRUE;
        case EM_SETSEL:
            if (le_) {
                int a = static_cast<int>(wp), b = static_cast<int>(lp);
                // A negative start removes the selection, whatever the end is.
                if (a < 0) le_->deselect();
                else {
                    // A negative end, or one past the text, means the end of the text. On "hello",
                    // (1, -1) becomes 1 to 5 and selects 4 characters; (4, 1) is accepted as well
                    // and selects 3 from position 1.
                    if (b < 0 || b > le_->text().size()) b = static_cast<int>(le_->text().size());
                    le_->setSelection(std::min(a, b), std::abs(b - a));
                }
            }
            return 0;
        case EM_GETSEL: {
            int a = 0, b = 0;
            if (le_) {
                // Without a selection, start and end are both the cursor position.
                a = le_->hasSelectedText() ? le_->selectionStart() : le_->cursorPosition();
                b = le_->hasSelectedText() ? le_->selectionEnd() : a;
            }
            // Either pointer may be null. The return value has only 16 bits for each end, so long
            // texts need the pointers.
            if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
            if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
            return MAKELONG(a, b);
        }
        default:
            handled = false;
            return 0;
        }
    }
    UINT DlgCode() override {
        // DLGC_WANTALLKEYS is what InputFilter looks for before it takes Enter away. A multi-line
        // edit sets it and gets its line breaks; in a single-line one Enter goes to the dialog.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (multi_ ? DLGC_WANTALLKEYS : 0);
    }

    // In UTF-8 bytes; applied to what is typed in the single-line field, not to text set by the
    // program.
    int limit_ = 0x7FFFFFFE;
    QLineEdit* le_ = nullptr;

private:
    bool multi_;
    QPlainTextEdit* pte_ = nullptr;
};

// ---------------------------------------------------------------------------

class StaticCtl : public Control {
public:
    StaticCtl(HWND h, const CREATESTRUCT& cs) : Control(h) {
        // The low five bits of the style hold one kind of static, not separate flags, so they are
        // compared as a whole.
        label_ = new ColourLabel(h, (static_cast<UINT>(cs.style) & 0x1F) == SS_OWNERDRAW);
        label_->setText(Q(cs.lpszName));
        // Otherwise Qt would guess the format, and a text that looks like markup would be shown as
        // rich text.
        label_->setTextFormat(Qt::PlainText);
        UINT a = static_cast<UINT>(cs.style) & 0x1F;
        label_->setAlignment((a == SS_CENTER ? Qt::AlignHCenter : a == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                             Qt::AlignTop);
        // Only the three plain text kinds wrap. All others are aligned left, on a single line.
        label_->setWordWrap(a == SS_LEFT || a == SS_CENTER || a == SS_RIGHT);
    }
    QWidget* widget() override { return label_; }
    LRESULT Proc(UINT msg, WPARAM, LPARAM lp, bool& handled) override {
        // Stays false even for WM_SETTEXT: the label is updated here and DefWindowProc still gets
        // the message.
        handled = false;
        if (msg == WM_SETTEXT) {
            // The platform shows "&x" as an underlined x; a label shows the text as it is.
            QString t = Q(reinterpret_cast<LPCSTR>(lp));
            // The first step drops each "&" that has no "&" after it, the second joins the pairs
            // that are left. "Save &As" gives "Save As"; "R && D" loses the second of its pair at
            // once and gives "R & D"; "&&&x" becomes "&&x" and then "&x".
            t.replace(QRegularExpression("&(?!&)"), "").replace("&&", "&");
            label_->setText(t);
        }
        return 0;
    }
    UINT DlgCode() override { return DLGC_STATIC; }

private:
    QLabel* label_;
};

// ---------------------------------------------------------------------------

class ListCtl : public Control {
public:
    ListCtl(HWND h, const CREATESTRUCT& cs)
        : Control(h), sorted_(cs.style & LBS_SORT), notify_(cs.style & LBS_NOTIFY),
          ownerDraw_(cs.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)), hasStrings_(cs.style & LBS_HASSTRINGS) {
        list_ = new QListWidget;
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        // The filter belongs to list_ and goes with it.
        list_->installEventFilter(new ToViewport(list_));
        multi_ = cs.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL);
        if (cs.style & LBS_EXTENDEDSEL) list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        else if (cs.style & LBS_MULTIPLESEL) list_->setSelectionMode(QAbstractItemView::MultiSelection);
        if (multi_) {
            // Lists with several selections report through this signal, the others through
            // currentRowChanged below. The test of multi_ there keeps one action from being
            // reported twice.
            QObject::connect(list_, &QListWidget::itemSelectionChanged, [h] {
                auto r = Find(h);
                if (!r || !r->control) return;
                auto* me = static_cast<ListCtl*>(r->control);
                if (!me->quiet_ && me->notify_) me->Notify(LBN_SELCHANGE);
            });
        }
        // A person's toggle of an item's box (a check list).
        QObject::connect(list_, &QListWidget::itemChanged, [h](QListWidgetItem*) {
            auto r = Find(h);
            if (!r || !r->control) return;
            auto* me = static_cast<ListCtl*>(r->control);
            // Boxes set by NTX_LBM_SETCHECK change under quiet_ and so stay silent.
            if (!me->quiet_ && me->checkStyle_) me->Notify(CLBN_CHKCHANGE);
        });
        if (ownerDraw_) {
            bool variable = cs.style & LBS_OWNERDRAWVARIABLE;
            list_->setItemDelegate(new OwnerItems(h, ODT_LISTBOX, variable, list_));
            // With equal heights Qt can measure one item for all. A variable list must have each
            // row measured, so the shortcut is off there.
            list_->setUniformItemSizes(!variable);
        }
        HWND self = h;
        QObject::connect(list_, &QListWidget::currentRowChanged, [self](int) {
            auto r = Find(self);
            if (!r || !r->control) return;
            auto* me = static_cast<ListCtl*>(r->control);
            // Select(), insertions and deletions move the current row as well; quiet_ keeps those
            // from reaching the parent as a choice by the person.
            if (!me->quiet_ && me->notify_ && !me->multi_) me->Notify(LBN_SELCHANGE);
        });
        QObject::connect(list_, &QListWidget::itemDoubleClicked, [self](QListWidgetItem*) {
            auto r = Find(self);
            if (r && r->control && static_cast<ListCtl*>(r->control)->notify_) r->control->Notify(LBN_DBLCLK);
        });
    }
    QWidget* widget() override { return list_; }
    // Builds a new list of all texts, at a cost that grows with the item count, for each search
    // and each sorted insertion.
    QStringList Items() const {
        QStringList l;
        for (int i = 0; i < list_->count(); ++i) l << list_->item(i)->text();
        return l;
    }
    std::function<ULONG_PTR(int)> ListData() const {
        // The function reads the live list and needs a k that names an existing item. An item
        // without data gives 0.
        return [this](int k) { return static_cast<ULONG_PTR>(list_->item(k)->data(Qt::UserRole).toULongLong()); };
    }
    // Selection by the program, so no LBN_SELCHANGE is sent. A negative index clears the
    // selection. Callers check the upper end.
    void Select(int i) {
        quiet_ = true;
        if (i < 0) {
            list_->setCurrentRow(-1);
            list_->clearSelection();
        } else {
            list_->setCurrentRow(i);
        }
        quiet_ = false;
    }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        // Counted before the message acts, so the cases below have to allow for their own
        // insertion or removal, as LB_DELETESTRING does with n - 1.
        int n = list_->count();
        int i = static_cast<int>(wp);
        switch (msg) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            // An owner-drawn list without strings keeps the value as item data.
            bool noText = ownerDraw_ && !hasStrings_;
            // Without strings lp is a plain value and not a pointer, and must not be read as text.
            QString s = noText ? QString() : Q(reinterpret_cast<LPCSTR>(lp));
            // Only LB_ADDSTRING sorts; LB_INSERTSTRING takes the index it is given. An index below
            // 0 or above the count appends.
            int pos = msg == LB_ADDSTRING ? (sorted_ ? (noText ? ComparedPos(hwnd_, ODT_LISTBOX, n, ListData(), static_cast<ULONG_PTR>(lp)) : SortedPos(Items(), s)) : n)
                                          : (i < 0 || i > n ? n : i);
            quiet_ = true;
            list_->insertItem(pos, s);
            if (noText) list_->item(pos)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(static_cast<qulonglong>(lp)));
            // A height set by LB_SETITEMHEIGHT lives in each item's size hint, so new items need
            // it as well.
            if (itemHeight_ > 0) list_->item(pos)->setSizeHint(QSize(ItemWidth(), itemHeight_));
            Checkable(list_->item(pos));
            quiet_ = false;
            return pos;
        }
        case LB_DELETESTRING:
            if (i < 0 || i >= n) return LB_ERR;
            // The parent is told first, while the item is still at index i and its data can be
            // read.
            TellDeleted(hwnd_, ODT_LISTBOX, i, ListData()(i));
            quiet_ = true;
            // takeItem hands ownership to the caller; without the delete the item would leak.
            delete list_->takeItem(i);
            quiet_ = false;
            return n - 1;
        case LB_RESETCONTENT:
            for (int k = 0; k < n; ++k) TellDeleted(hwnd_, ODT_LISTBOX, k, ListData()(k));
            quiet_ = true;
            list_->clear();
            quiet_ = false;
            return 0;
        case WM_DESTROY:
            // The items still in the list go with it.
            for (int k = 0; k < n; ++k) TellDeleted(hwnd_, ODT_LISTBOX, k, ListData()(k));
            // Telling the parent about the items is all that is done here; the destruction itself
            // goes on to DefWindowProc.
            handled = false;
            return 0;
        case LB_GETCOUNT: return n;
        case LB_GETCURSEL:
            // Several-selection lists answer the caret item.
            if (multi_) return list_->currentRow() >= 0 ? list_->currentRow() : (n ? 0 : LB_ERR);
            // The current row alone is not enough: LB_SETCARETINDEX can make a row current without
            // selecting it, and that is not a selection.
            return list_->currentRow() >= 0 && list_->currentItem()->isSelected() ? list_->currentRow() : LB_ERR;
        case LB_SETSEL: {
            if (!multi_) return LB_ERR;
            int at = static_cast<int>(static_cast<LONG_PTR>(lp));
            if (at >= n || at < -1) return LB_ERR;
            quiet_ = true;
            // An index of -1 means all items, so the loop runs over 0 to n - 1; any other index
            // runs it just once.
            for (int k = (at < 0 ? 0 : at); k < (at < 0 ? n : at + 1); ++k) list_->item(k)->setSelected(wp != 0);
            quiet_ = false;
            return 0;
        }
        case LB_GETSEL:
            if (i < 0 || i >= n) return LB_ERR;
            return list_->item(i)->isSelected() ? 1 : 0;
        case LB_GETSELCOUNT: {
            if (!multi_) return LB_ERR;
            int c = 0;
            for (int k = 0; k < n; ++k) c += list_->item(k)->isSelected();
            return c;
        }
        case LB_GETSELITEMS: {
            if (!multi_ || !lp) return LB_ERR;
            auto* out = reinterpret_cast<int*>(lp);
            int c = 0;
            // wp is the number of entries the caller has room for; writing stops there and the
            // answer is the number written.
            for (int k = 0; k < n && c < static_cast<int>(wp); ++k)
                if (list_->item(k)->isSelected()) out[c++] = k;
            return c;
        }
        case LB_GETCARETINDEX: return list_->currentRow() >= 0 ? list_->currentRow() : (n ? 0 : LB_ERR);
        case LB_SETCARETINDEX:
            if (i < 0 || i >= n) return LB_ERR;
            quiet_ = true;
            // NoUpdate moves the caret and leaves the selection alone.
            list_->setCurrentRow(i, QItemSelectionModel::NoUpdate);
            quiet_ = false;
            return 0;
        case LB_GETTOPINDEX: {
            // Two pixels into the viewport is a point on the first visible row. An empty list has
            // nothing there and gives 0.
            QListWidgetItem* top = list_->itemAt(QPoint(2, 2));
            return top ? list_->row(top) : 0;
        }
        case LB_SETTOPINDEX:
            if (i < 0 || i >= n) return LB_ERR;
            list_->scrollToItem(list_->item(i), QAbstractItemView::PositionAtTop);
            return 0;
        case LB_GETITEMHEIGHT: {
            // Measured on the first item. An empty list, or one with no height yet, falls back to
            // the font's height plus 2, the same proposal OwnerItems makes.
            int hgt = n ? list_->visualItemRect(list_->item(0)).height() : 0;
            return hgt > 0 ? hgt : list_->fontMetrics().height() + 2;
        }
        case LB_SETITEMHEIGHT: {
            int hgt = LOWORD(lp);
            if (hgt <= 0 || hgt > 255) return LB_ERR;
            // Kept for items added later; those already there get it in the loop below.
            itemHeight_ = hgt;
            for (int k = 0; k < n; ++k) list_->item(k)->setSizeHint(QSize(ItemWidth(), hgt));
            list_->doItemsLayout();
            return 0;
        }
        case LB_ITEMFROMPOINT: {
            // The nearest item, and in the high word whether the point lies outside the items.
            QPoint p(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
            // The caller's point counts from the list's corner, and itemAt counts from the
            // viewport's. The casts to short in the line above keep negative coordinates negative.
            QPoint vp = list_->viewport()->mapFrom(list_, p);
            QListWidgetItem* it = list_->itemAt(vp);
            if (it) return MAKELONG(list_->row(it), 0);
            // Off the items, the answer is the last row with 1 in the high word: 5 items give
            // MAKELONG(4, 1), an empty list MAKELONG(0, 1).
            return MAKELONG(n ? n - 1 : 0, 1);
        }
        case LB_SETHORIZONTALEXTENT: return 0;  // the list scrolls as wide as its items
        case LB_SETTABSTOPS: return TRUE;       // tabs keep the toolkit's stops
        case LB_SETCURSEL:
            if (multi_) return LB_ERR;
            if (i >= n) return LB_ERR;
            Select(i);
            // Clearing the selection with a negative index answers LB_ERR too, though it has been
            // done.
            return i < 0 ? LB_ERR : i;
        case LB_GETTEXT: {
            if (i < 0 || i >= n || !lp) return LB_ERR;
            QByteArray b = list_->item(i)->text().toUtf8();
            // The message carries no buffer size. The caller must provide the LB_GETTEXTLEN bytes
            // and one more for the closing zero, which is copied along.
            std::memcpy(reinterpret_cast<char*>(lp), b.constData(), static_cast<size_t>(b.size()) + 1);
            return b.size();
        }
        case LB_GETTEXTLEN:
            if (i < 0 || i >= n) return LB_ERR;
            return list_->item(i)->text().toUtf8().size();
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT: {
            // wp is the item to start behind, and FindIn wraps round, so -1 searches from the top.
            int k = FindIn(Items(), i, reinterpret_cast<LPCSTR>(lp), msg == LB_FINDSTRINGEXACT);
            return k < 0 ? LB_ERR : k;
        }
        case LB_SELECTSTRING: {
            int k = FindIn(Items(), i, reinterpret_cast<LPCSTR>(lp), false);
            if (k < 0) return LB_ERR;
            Select(k);
            return k;
        }
        case LB_GETITEMRECT: {
            auto* rc = reinterpret_cast<RECT*>(lp);
            if (!rc || i < 0 || i >= n) return LB_ERR;
            // Qt gives the rectangle in the viewport's coordinates; it is moved into those of the
            // list window, the reverse of LB_ITEMFROMPOINT.
            QRect r = list_->visualItemRect(list_->item(i)).translated(list_->viewport()->mapTo(list_, QPoint(0, 0)));
            *rc = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
            return 0;
        }
        case NTX_LBM_SETCHECKSTYLE:
            checkStyle_ = static_cast<UINT>(wp);
            // A check list draws its items itself: boxes and texts.
            if (checkStyle_ && ownerDraw_) {
                // From here on the parent is no longer asked to draw or measure, and lp in
                // LB_ADDSTRING is taken as text whatever LBS_HASSTRINGS says.
                ownerDraw_ = false;
                list_->setItemDelegate(new QStyledItemDelegate(list_));
            }
            quiet_ = true;
            // Items that were added before the style was set get their boxes now.
            for (int k = 0; k < n; ++k) Checkable(list_->item(k));
            quiet_ = false;
            return 0;
        case NTX_LBM_SETCHECK:
            if (!checkStyle_ || i < 0 || i >= n) return LB_ERR;
            quiet_ = true;
            // State 2 needs a three-state box style; on a two-state list it unchecks.
            list_->item(i)->setCheckState(lp == 1 ? Qt::Checked : (lp == 2 && Tristate()) ? Qt::PartiallyChecked : Qt::Unchecked);
            quiet_ = false;
            return 0;
        case NTX_LBM_GETCHECK:
            if (!checkStyle_ || i < 0 || i >= n) return 0;
            return list_->item(i)->checkState() == Qt::Checked ? 1 : list_->item(i)->checkState() == Qt::PartiallyChecked ? 2 : 0;
        case NTX_LBM_ENABLEITEM:
            if (i < 0 || i >= n) return LB_ERR;
            // A change of flags raises itemChanged as well, which would otherwise reach the parent
            // as a toggled box.
            quiet_ = true;
            list_->item(i)->setFlags(lp ? (list_->item(i)->flags() | Qt::ItemIsEnabled) : (list_->item(i)->flags() & ~Qt::ItemIsEnabled));
            quiet_ = false;
            return 0;
        case NTX_LBM_ISITEMENABLED:
            if (i < 0 || i >= n) return FALSE;
            return (list_->item(i)->flags() & Qt::ItemIsEnabled) ? TRUE : FALSE;
        case LB_GETITEMDATA:
            if (i < 0 || i >= n) return LB_ERR;
            // An item that never had data answers 0.
            return static_cast<LRESULT>(list_->item(i)->data(Qt::UserRole).toULongLong());
        case LB_SETITEMDATA:
            if (i < 0 || i >= n) return LB_ERR;
            list_->item(i)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(static_cast<qulonglong>(lp)));
            return 0;
        default:
            handled = false;
            return 0;
        }
    }
    UINT DlgCode() override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

    // True while the program itself changes the list; the signal handlers test it before they
    // notify. It is a plain flag and no counter, so a nested use would end the silence early.
    bool quiet_ = false;

private:
    // At least 1, so that the size hint stays valid while the viewport has no width yet.
    int ItemWidth() const { return std::max(1, list_->viewport()->width()); }
    bool Tristate() const { return checkStyle_ == BS_3STATE || checkStyle_ == BS_AUTO3STATE; }
    // Does nothing until a check style is set, so each insertion may call it. Calling it again
    // does no harm, because a box that has a state keeps it.
    void Checkable(QListWidgetItem* it) {
        if (!checkStyle_ || !it) return;
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable | (Tristate() ? Qt::ItemIsUserTristate : Qt::NoItemFlags));
        // Qt draws a box only for items that hold a check state, so a new item needs one even when
        // it is unchecked.
        if (it->data(Qt::CheckStateRole).isNull()) it->setCheckState(Qt::Unchecked);
    }

    bool sorted_, notify_, ownerDraw_, hasStrings_;
    bool multi_ = false;  // LBS_EXTENDEDSEL or LBS_MULTIPLESEL
    int itemHeight_ = 0;  // LB_SETITEMHEIGHT
    // Zero means an ordinary list without boxes.
    UINT checkStyle_ = 0;  // a check list: the style of its boxes
    QListWidget* list_;
};

// ---------------------------------------------------------------------------

// A combo box whose list tells the parent it opens (first, so that the
// parent can fill it) and closed.
class DropCombo : public QComboBox {
public:
    explicit DropCombo(HWND h) : hwnd_(h) {}
    // True from just before the list opens until it has closed; CB_GETDROPPEDSTATE answers with
    // it.
    bool dropped = false;
    // The message is sent and not queued: the parent has finished filling the list before Qt
    // measures and opens it.
    void showPopup() override {
        if (HWND parent = ::GetParent(hwnd_))
            ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(hwnd_), CBN_DROPDOWN), reinterpret_cast<LPARAM>(hwnd_));
        dropped = true;
        QComboBox::showPopup();
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        // Qt may call hidePopup for a list that is not open. The flag limits CBN_CLOSEUP to one
        // for each opening.
        if (!dropped) return;
        dropped = false;
        auto r = Find(hwnd_);
        if (r && r->control) r->control->Notify(CBN_CLOSEUP);
    }

private:
    HWND hwnd_;
};

// Works like ListCtl but on QComboBox, with an edit field for CBS_SIMPLE and CBS_DROPDOWN. It
// needs no quiet flag, since the signals it listens to, activated and textEdited, come from the
// person's actions and not from the program's calls.
class ComboCtl : public Control {
public:
    ComboCtl(HWND h, const CREATESTRUCT& cs)
        : Control(h), sorted_(cs.style & CBS_SORT), ownerDraw_(cs.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)),
          hasStrings_(cs.style & CBS_HASSTRINGS) {
        combo_ = new DropCombo(h);
        if (ownerDraw_)
            combo_->setItemDelegate(new OwnerItems(h, ODT_COMBOBOX, cs.style & CBS_OWNERDRAWVARIABLE, combo_));
        UINT kind = static_cast<UINT>(cs.style) & 3;
        combo_->setEditable(kind == CBS_SIMPLE || kind == CBS_DROPDOWN);
        // By default Qt would add the typed text to the list as a new item on Enter.
        combo_->setInsertPolicy(QComboBox::NoInsert);
        combo_->setCurrentIndex(-1);
        HWND self = h;
        QObject::connect(combo_, &QComboBox::activated, [self](int) {
            auto r = Find(self);
            if (r && r->control) r->control->Notify(CBN_SELCHANGE);
        });
        if (combo_->isEditable()) {
            combo_->lineEdit()->setMaxLength(32767);
            combo_->lineEdit()->clear();
            QObject::connect(combo_->lineEdit(), &QLineEdit::textEdited, [self](const QString&) {
                auto r = Find(self);
                if (r && r->control) r->control->Notify(CBN_EDITCHANGE);
            });
        }
    }
    QWidget* widget() override { return combo_; }
    QStringList Items() const {
        QStringList l;
        for (int i = 0; i < combo_->count(); ++i) l << combo_->itemText(i);
        return l;
    }
    std::function<ULONG_PTR(int)> ComboData() const {
        // Reads Qt::UserRole, the default role of itemData and the same one OwnerItems hands to
        // the parent for drawing.
        return [this](int k) { return static_cast<ULONG_PTR>(combo_->itemData(k).toULongLong()); };
    }
    QString Text() const {
        // In an editable box the field may hold text that matches no item, so the field counts and
        // not the current index.
        if (combo_->isEditable()) return combo_->lineEdit()->text();
        return combo_->currentIndex() >= 0 ? combo_->currentText() : QString();
    }
    void Select(int i) {
        combo_->setCurrentIndex(i);
        // The field is emptied explicitly, so that no text remains when nothing is selected.
        if (i < 0 && combo_->isEditable()) combo_->lineEdit()->clear();
    }

    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        int n = combo_->count();
        int i = static_cast<int>(wp);
        switch (msg) {
        case WM_SETTEXT:
            if (combo_->isEditable()) combo_->lineEdit()->setText(Q(reinterpret_cast<LPCSTR>(lp)));
            else {
                // Without an edit field, setting the text means choosing the item with that whole
                // text, in any case. If there is none, the selection stays and CB_ERR is the
                // answer.
                int k = FindIn(Items(), -1, reinterpret_cast<LPCSTR>(lp), true);
                if (k < 0) return CB_ERR;
                Select(k);
            }
            return TRUE;
        case WM_GETTEXT: return CopyOut(Text(), wp, lp);
        case WM_GETTEXTLENGTH: return Text().toUtf8().size();
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            // An owner-drawn combo without strings keeps the value as item data.
            bool noText = ownerDraw_ && !hasStrings_;
            QString s = noText ? QString() : Q(reinterpret_cast<LPCSTR>(lp));
            int pos = msg == CB_ADDSTRING
                          ? (sorted_ ? (noText ? ComparedPos(hwnd_, ODT_COMBOBOX, n, ComboData(), static_cast<ULONG_PTR>(lp))
                                               : SortedPos(Items(), s))
                                     : n)
                          : (i < 0 || i > n ? n : i);
            // Both are saved because Qt selects the first item put into an empty box and may
            // change the field with it.
            int cur = combo_->currentIndex();
            QString keep = combo_->isEditable() ? combo_->lineEdit()->text() : QString();
            combo_->insertItem(pos, s, noText ? QVariant::fromValue<qulonglong>(static_cast<qulonglong>(lp)) : QVariant());
            // An insertion never changes the selection or the edit text.
            combo_->setCurrentIndex(cur < 0 ? -1 : (cur >= pos ? cur + 1 : cur));
            if (combo_->isEditable()) combo_->lineEdit()->setText(keep);
            return pos;
        }
        case CB_DELETESTRING:
            if (i < 0 || i >= n) return CB_ERR;
            // As in the list box, the parent hears of the item before it is removed.
            TellDeleted(hwnd_, ODT_COMBOBOX, i, ComboData()(i));
            combo_->removeItem(i);
            return n - 1;
        case CB_RESETCONTENT:
            for (int k = 0; k < n; ++k) TellDeleted(hwnd_, ODT_COMBOBOX, k, ComboData()(k));
            combo_->clear();
            if (combo_->isEditable()) combo_->lineEdit()->clear();
            return 0;
        case WM_DESTROY:
            for (int k = 0; k < n; ++k) TellDeleted(hwnd_, ODT_COMBOBOX, k, ComboData()(k));
            handled = false;
            return 0;
        case CB_GETCOUNT: return n;
        case CB_GETCURSEL: return combo_->currentIndex() >= 0 ? combo_->currentIndex() : CB_ERR;
        case CB_SETCURSEL:
            if (i >= n) return CB_ERR;
            Select(i);
            return i < 0 ? CB_ERR : i;
        case CB_GETLBTEXT: {
            if (i < 0 || i >= n || !lp) return CB_ERR;
            QByteArray b = combo_->itemText(i).toUtf8();
            // As with LB_GETTEXT, the caller's buffer must hold the CB_GETLBTEXTLEN bytes and the
            // closing zero.
            std::memcpy(reinterpret_cast<char*>(lp), b.constData(), static_cast<size_t>(b.size()) + 1);
            return b.size();
        }
        case CB_GETLBTEXTLEN:
            if (i < 0 || i >= n) return CB_ERR;
            return combo_->itemText(i).toUtf8().size();
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT: {
            int k = FindIn(Items(), i, reinterpret_cast<LPCSTR>(lp), msg == CB_FINDSTRINGEXACT);
            return k < 0 ? CB_ERR : k;
        }
        case CB_SELECTSTRING: {
            int k = FindIn(Items(), i, reinterpret_cast<LPCSTR>(lp), false);
            if (k < 0) return CB_ERR;
            Select(k);
            return k;
        }
        case CB_GETITEMDATA:
            if (i < 0 || i >= n) return CB_ERR;
            return static_cast<LRESULT>(combo_->itemData(i).toULongLong());
        case CB_SETITEMDATA:
            if (i < 0 || i >= n) return CB_ERR;
            combo_->setItemData(i, QVariant::fromValue<qulonglong>(static_cast<qulonglong>(lp)));
            return 0;
        case CB_SHOWDROPDOWN:
            // Takes the same path as opening by hand, so the parent gets CBN_DROPDOWN and can fill
            // the list.
            if (wp) combo_->showPopup();
            else combo_->hidePopup();
            return TRUE;
        case CB_GETDROPPEDSTATE: return combo_->dropped ? TRUE : FALSE;
        case CB_SETDROPPEDWIDTH:
            if (static_cast<int>(wp) <= 0) return CB_ERR;
            combo_->view()->setMinimumWidth(static_cast<int>(wp));
            return static_cast<LRESULT>(wp);
        case CB_GETDROPPEDWIDTH: return std::max(combo_->width(), combo_->view()->minimumWidth());
        case CB_GETEDITSEL: {
            // Byte offsets of the selection in the edit field.
            if (!combo_->isEditable()) return CB_ERR;
            QLineEdit* e = combo_->lineEdit();
            QString t = e->text();
            int a = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
            int b = e->hasSelectedText() ? a + static_cast<int>(e->selectedText().size()) : a;
            // Qt counts characters, the caller counts bytes. With the first two characters of
            // "été" selected, a = 0 and b = 2, and the answer is 0 and 3, since "ét" takes 3
            // bytes.
            DWORD ba = static_cast<DWORD>(t.left(a).toUtf8().size()), bb = static_cast<DWORD>(t.left(b).toUtf8().size());
            if (wp) *reinterpret_cast<DWORD*>(wp) = ba;
            if (lp) *reinterpret_cast<DWORD*>(lp) = bb;
            return MAKELONG(ba, bb);
        }
        case CB_SETEDITSEL: {
            if (!combo_->isEditable()) return CB_ERR;
            QLineEdit* e = combo_->lineEdit();
            QByteArray u = e->text().toUtf8();
            // Read as signed 16-bit values, so 0xFFFF arrives as -1: as a start it removes the
            // selection, as an end it means the end of the text.
            int start = static_cast<short>(LOWORD(lp)), end = static_cast<short>(HIWORD(lp));
            if (start < 0) {
                e->deselect();
                return TRUE;
            }
            if (end < 0 || end > u.size()) end = static_cast<int>(u.size());
            start = std::min<int>(start, static_cast<int>(u.size()));
            // The way back from bytes to characters: in "été", bytes 2 to 5 become characters 1 to
            // 3, and setSelection gets start 1 and length 2.
            int cs = static_cast<int>(QString::fromUtf8(u.left(start)).size());
            int ce = static_cast<int>(QString::fromUtf8(u.left(end)).size());
            e->setSelection(cs, ce - cs);
            return TRUE;
        }
        case CB_LIMITTEXT:
            // Zero restores the widest limit, and larger values are held to it. This limit counts
            // characters, as QLineEdit does.
            if (combo_->isEditable()) combo_->lineEdit()->setMaxLength(wp ? std::min<int>(static_cast<int>(wp), 32767) : 32767);
            return TRUE;
        default:
            handled = false;
            return 0;
        }
    }
    UINT DlgCode() override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

private:
    bool sorted_, ownerDraw_, hasStrings_;
    DropCombo* combo_;
};

// One state for the whole process, set by InputFilter and read by GetKeyState. Those may run in
// different threads, hence the atomic.
std::atomic<bool> g_shift{false};
void SetKeyShift(bool down) { g_shift = down; }

// The keys the dialog manager owns, and clicks that give focus, pass
// through the thread's queue instead of going straight to Qt.
class InputFilter : public QObject {
public:
    InputFilter(HWND h, bool takesFocus, QObject* parent) : QObject(parent), hwnd_(h), focus_(takesFocus) {}

protected:
    // Takes just Tab, Enter and Escape away from the widget and turns them into WM_KEYDOWN in the
    // queue of the window's thread, where a message loop can treat them as dialog keys. All other
    // events go on to Qt.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            UINT vk = 0;
            switch (k->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab: vk = VK_TAB; break;
            case Qt::Key_Return:
            case Qt::Key_Enter: vk = VK_RETURN; break;
            case Qt::Key_Escape: vk = VK_ESCAPE; break;
            default: return false;
            }
            auto r = Find(hwnd_);
            if (!r) return false;
            // A multi-line edit keeps Enter for itself.
            if (vk == VK_RETURN && (::SendMessage(hwnd_, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS)) return false;
            MSG m{};
            m.hwnd = hwnd_;
            m.message = WM_KEYDOWN;
            m.wParam = vk;
            m.lParam = 1;  // repeat count
            // Qt reports Shift+Tab as a key of its own, Backtab, which becomes VK_TAB plus the
            // shift state. It is set before the post, so it is in place when the message is read.
            SetKeyShift(k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier));
            NtxQueuePostInput(r->tid, &m);
            // Qt must not see the key as well, or it would move the focus by its own rules.
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress && focus_) {
            // The press itself still reaches the widget, because the filter returns false below.
            if (::GetFocus() != hwnd_) ::SetFocus(hwnd_);
        }
        return false;
    }

private:
    HWND hwnd_;
    bool focus_;
};

// ---------------------------------------------------------------------------

// Page Up moves a trackbar towards its minimum, Page Down towards its
// maximum, as the platform's does (Qt's slider goes the other way).
class TrackbarSlider : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // triggerAction moves the slider and emits actionTriggered, so these keys notify the parent
    // like any other move.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_PageUp) triggerAction(SliderPageStepSub);
        else if (e->key() == Qt::Key_PageDown) triggerAction(SliderPageStepAdd);
        else QSlider::keyPressEvent(e);
    }
};

// A trackbar on QSlider. Moves by the person come in through Qt's signals and leave as scroll
// notifications, horizontal or vertical by style. Messages from the program run under quiet_, so
// that they do not come back as notifications.
class TrackbarCtl : public Control {
public:
    TrackbarCtl(HWND h, const CREATESTRUCT& cs) : Control(h), vertical_(cs.style & TBS_VERT) {
        slider_ = new TrackbarSlider(vertical_ ? Qt::Vertical : Qt::Horizontal);
        slider_->setRange(0, 100);
        slider_->setPageStep(20);
        slider_->setSingleStep(1);
        slider_->setTickPosition((cs.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
        HWND self = h;
        // The control is looked up at each signal and may be null; the handlers check for that.
        auto me = [self]() -> TrackbarCtl* {
            auto r = Find(self);
            return r && r->control ? static_cast<TrackbarCtl*>(r->control) : nullptr;
        };
        // A person's moves notify the parent; the program's do not.
        QObject::connect(slider_, &QAbstractSlider::actionTriggered, [me](int action) {
            TrackbarCtl* t = me();
            if (!t || t->quiet_) return;
            UINT code;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
            case QAbstractSlider::SliderMove: code = TB_THUMBTRACK; break;
            // Actions without a scroll code of their own send nothing.
            default: return;
            }
            // The position after the action, as the platform reports it.
            int pos = t->slider_->sliderPosition();
            t->NotifyScroll(code, pos, t->vertical_);
            // A drag is still going on at TB_THUMBTRACK; its end is reported when the slider is
            // released.
            if (code != TB_THUMBTRACK) t->NotifyScroll(TB_ENDTRACK, 0, t->vertical_);
        });
        QObject::connect(slider_, &QAbstractSlider::sliderReleased, [me] {
            TrackbarCtl* t = me();
            if (!t) return;
            t->NotifyScroll(TB_THUMBPOSITION, t->slider_->value(), t->vertical_);
            t->NotifyScroll(TB_ENDTRACK, 0, t->vertical_);
        });
    }
    QWidget* widget() override { return slider_; }
    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        // Covers every message and must be cleared before the return, which is why the cases break
        // and do not return by themselves.
        quiet_ = true;
        LRESULT r = 0;
        switch (msg) {
        case TBM_GETPOS: r = slider_->sliderPosition(); break;
        case TBM_GETRANGEMIN: r = slider_->minimum(); break;
        case TBM_GETRANGEMAX: r = slider_->maximum(); break;
        case TBM_SETPOS: slider_->setValue(static_cast<int>(lp)); break;
        case TBM_SETRANGE:
            // Both ends come as signed 16-bit halves of one value. TBM_SETRANGEMIN and
            // TBM_SETRANGEMAX take a full integer each.
            slider_->setRange(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
            break;
        case TBM_SETRANGEMIN: slider_->setMinimum(static_cast<int>(lp)); break;
        case TBM_SETRANGEMAX: slider_->setMaximum(static_cast<int>(lp)); break;
        // The old size is read first, since it is the answer.
        case TBM_SETPAGESIZE: r = slider_->pageStep(); slider_->setPageStep(static_cast<int>(lp)); break;
        case TBM_GETPAGESIZE: r = slider_->pageStep(); break;
        case TBM_SETLINESIZE: r = slider_->singleStep(); slider_->setSingleStep(static_cast<int>(lp)); break;
        case TBM_GETLINESIZE: r = slider_->singleStep(); break;
        default: handled = false; break;
        }
        quiet_ = false;
        return r;
    }
    UINT DlgCode() override { return DLGC_WANTARROWS; }

    bool quiet_ = false;

private:
    bool vertical_;
    QSlider* slider_;
};

// A progress bar that keeps range, position and step itself and copies them to QProgressBar, as
// the range may be given high end first, which Qt does not take.
class ProgressCtl : public Control {
public:
    ProgressCtl(HWND h, const CREATESTRUCT&) : Control(h) {
        bar_ = new QProgressBar;
        bar_->setTextVisible(false);
        Apply();
    }
    QWidget* widget() override { return bar_; }
    LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) override {
        handled = true;
        switch (msg) {
        case PBM_SETRANGE: {
            // The old range is packed into two 16-bit halves, so ends beyond 16 bits come back cut
            // off.
            LRESULT old = MAKELONG(lo_, hi_);
            lo_ = static_cast<short>(LOWORD(lp));
            hi_ = static_cast<short>(HIWORD(lp));
            Apply();
            return old;
        }
        case PBM_SETRANGE32: {
            LRESULT old = MAKELONG(lo_, hi_);
            lo_ = static_cast<int>(wp);
            hi_ = static_cast<int>(lp);
            Apply();
            return old;
        }
        // A nonzero wp asks for the low end, zero for the high one.
        case PBM_GETRANGE: return wp ? lo_ : hi_;
        case PBM_SETPOS: return Set(static_cast<int>(wp));
        // The cast makes a negative step in wp negative again; Set holds the result within the
        // range.
        case PBM_DELTAPOS: return Set(pos_ + static_cast<int>(wp));
        case PBM_SETSTEP: {
            int old = step_;
            step_ = static_cast<int>(wp);
            return old;
        }
        case PBM_STEPIT: {
            // Stepping past the end starts again from the beginning.
            int next = pos_ + step_;
            int lo = std::min(lo_, hi_), hi = std::max(lo_, hi_);
            // The overshoot counts from the other end. In 0 to 100, a step of 10 from 95 gives 105
            // and so 5; a step of -10 from 5 gives -5 and so 95.
            if (next > hi) next = lo + (next - hi);
            if (next < lo) next = hi - (lo - next);
            return Set(next);
        }
        case PBM_GETPOS: return pos_;
        default: handled = false; return 0;
        }
    }

private:
    // An inverted range (low above high) fills from the other end.
    void Apply() {
        // A range of 100 to 0 reaches Qt as 0 to 100 with the appearance inverted.
        bar_->setRange(std::min(lo_, hi_), std::max(lo_, hi_));
        bar_->setInvertedAppearance(lo_ > hi_);
        bar_->setValue(pos_);
    }
    int Set(int p) {
        int old = pos_;
        // std::clamp needs its limits in order, which lo_ and hi_ need not be.
        pos_ = std::clamp(p, std::min(lo_, hi_), std::max(lo_, hi_));
        bar_->setValue(pos_);
        return old;
    }
    int lo_ = 0, hi_ = 100, pos_ = 0, step_ = 10;
    QProgressBar* bar_;
};

// The parent hears of a control's focus: EN_, CBN_, LBN_ (LBS_NOTIFY) and
// BN_ (BS_NOTIFY) codes, NM_SETFOCUS/NM_KILLFOCUS for the common controls.
void FocusNote(HWND h, const WndRec& r, bool set) {
    // The class name decides which code is sent. List boxes and buttons notify only if their style
    // asks for it, and a code of 0 means that nothing is sent.
    const std::string& c = r.cls->name;
    auto is = [&](const char* n) { return strcasecmp(c.c_str(), n) == 0; };
    UINT code = 0;
    if (is("Edit")) code = set ? EN_SETFOCUS : EN_KILLFOCUS;
    else if (is("ComboBox")) code = set ? CBN_SETFOCUS : CBN_KILLFOCUS;
    else if (is("ListBox")) code = (r.style & LBS_NOTIFY) ? (set ? LBN_SETFOCUS : LBN_KILLFOCUS) : 0;
    else if (is("Button")) code = (r.style & BS_NOTIFY) ? (set ? BN_SETFOCUS : BN_KILLFOCUS) : 0;
    else if (is(WC_LISTVIEW) || is(WC_TREEVIEW) || is(WC_TABCONTROL)) {
        // The common controls report by WM_NOTIFY instead of WM_COMMAND, so they leave before the
        // shared end.
        NMHDR nm{};
        SendNotify(h, &nm, set ? NM_SETFOCUS : NM_KILLFOCUS);
        return;
    }
    if (!code) return;
    HWND parent = ::GetParent(h);
    if (parent) ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(r.id, code), reinterpret_cast<LPARAM>(h));
}

// The class procedure of every built-in control.
LRESULT CALLBACK BuiltInProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // A message passes these stages in order: resent notifications, the dialog code, the focus
    // note to the parent, the control's own Proc, and last DefWindowProc for whatever the control
    // did not claim.
    auto r = Find(h);
    if (!r) return 0;
    // wp carries the notification code, which goes to the parent as an ordinary WM_COMMAND.
    if (msg == kMsgRefire) {
        ::SendMessage(::GetParent(h), WM_COMMAND, MAKEWPARAM(r->id, wp), reinterpret_cast<LPARAM>(h));
        return 0;
    }
    // Here wp is the finished scroll parameter, and lp only tells vertical from horizontal.
    if (msg == kMsgRefireScroll) {
        ::SendMessage(::GetParent(h), lp ? WM_VSCROLL : WM_HSCROLL, wp, reinterpret_cast<LPARAM>(h));
        return 0;
    }
    if (msg == WM_GETDLGCODE && r->control) return r->control->DlgCode();
    // No return here: the control and DefWindowProc still have to see the focus change.
    if ((msg == WM_SETFOCUS || msg == WM_KILLFOCUS) && r->cls) FocusNote(h, *r, msg == WM_SETFOCUS);
    // The window can exist without a control object; its messages then go straight on.
    if (r->control) {
        bool handled = false;
        LRESULT res = r->control->Proc(msg, wp, lp, handled);
        if (handled) return res;
    }
    // The font is put on the widget for display, and the message still goes on to DefWindowProc.
    if (msg == WM_SETFONT && r->widget) r->widget->setFont(QtFontOf(reinterpret_cast<HFONT>(wp)));
    return DefWindowProc(h, msg, wp, lp);
}

// Registers a window class whose windows each get a T. T needs a constructor from HWND and
// CREATESTRUCT and must have its widget ready when that returns.
template <class T>
void Add(const char* name, bool focus) {
    auto c = std::make_shared<ClassRec>();
    c->name = name;
    c->proc = &BuiltInProc;
    c->style = CS_DBLCLKS;
    c->factory = [focus](HWND h, const CREATESTRUCT& cs) -> Control* {
        Control* ctl = new T(h, cs);
        QWidget* w = ctl->widget();
        // The widget owns the filter, so both end together.
        auto* f = new InputFilter(h, focus, w);
        w->installEventFilter(f);
        // Keys and clicks often land on an inner widget, such as a list's viewport or a combo
        // box's edit field. Those that exist now get the filter; later ones do not.
        for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(f);
        return ctl;
    };
    AddBuiltInClass(c);
}

}  // namespace

// Lets the parent draw with GDI calls into a Qt image. The canvas goes in with its background, is
// wrapped in a bitmap on a memory DC for the length of WM_DRAWITEM, and comes back with the
// drawing. The call is synchronous, so the DC is valid only inside the parent's handler.
void SendDrawItem(HWND h, UINT ctlType, UINT itemID, UINT state, ULONG_PTR itemData, const QRect& rc, QImage* canvas) {
    HWND parent = ::GetParent(h);
    // The canvas stays as the caller filled it if there is nobody to draw or nothing to draw on.
    if (!parent || !canvas || canvas->isNull()) return;
    HDC dc = ::CreateCompatibleDC(NULL);
    HBITMAP bmp = NewBitmap(*canvas);
    HGDIOBJ oldBmp = ::SelectObject(dc, bmp);
    HGDIOBJ oldFont = NULL;
    // The parent expects the control's font in the DC. A control without one leaves the DC's
    // default.
    if (auto f = reinterpret_cast<HFONT>(::SendMessage(h, WM_GETFONT, 0, 0))) oldFont = ::SelectObject(dc, f);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ctlType;
    dis.CtlID = static_cast<UINT>(::GetDlgCtrlID(h));
    dis.itemID = itemID;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = h;
    dis.hDC = dc;
    // QRect's right and bottom are the last pixels inside, RECT's lie one past them, hence the 1.
    dis.rcItem = RECT{rc.left(), rc.top(), rc.right() + 1, rc.bottom() + 1};
    dis.itemData = itemData;
    ::SendMessage(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    // The old objects go back before the DC is deleted, and the bitmap must be out of the DC
    // before it can be deleted. Its pixels are read in between.
    if (oldFont) ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldBmp);
    *canvas = BitmapImage(bmp);
    ::DeleteDC(dc);
    ::DeleteObject(bmp);
}

// Sends one of the colour messages on a scratch DC and reads the answer back: the text colour from
// the DC, the background from the returned brush. Returns false if the parent changed nothing, so
// that the control keeps its own colours.
bool AskColours(HWND h, UINT msg, CtlColours* out) {
    HWND parent = ::GetParent(h);
    if (!parent || !out) return false;
    // Edits and list boxes start from the window colours, all others from the button colours.
    const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    HDC dc = ::CreateCompatibleDC(NULL);
    const COLORREF text0 = GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT);
    ::SetTextColor(dc, text0);
    ::SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    auto brush = reinterpret_cast<HBRUSH>(::SendMessage(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
    COLORREF text = text0;
    DcColours(dc, &text, nullptr, nullptr);
    ::DeleteDC(dc);
    // An answer shows only as a difference from the starting colour. A parent that sets just that
    // colour counts as silent, unless it also returns a brush.
    bool any = text != text0;
    out->text = QtColor(text);
    QColor bg;
    // The brush is only read here; by the platform's rule it stays the parent's and must not be
    // deleted.
    if (brush && BrushColour(brush, &bg)) {
        out->background = bg;
        out->hasBackground = true;
        any = true;
    }
    return any;
}

// Does what Add does, but takes a function that makes the control, so callers elsewhere can
// register classes without the template. The control returned must have its widget already, as the
// filter goes on it and its children at once.
void AddControlClass(const char* name, bool takesFocus, std::function<Control*(HWND, const CREATESTRUCT&)> make) {
    auto c = std::make_shared<ClassRec>();
    c->name = name;
    c->proc = &BuiltInProc;
    c->style = CS_DBLCLKS;
    c->factory = [takesFocus, make](HWND h, const CREATESTRUCT& cs) -> Control* {
        Control* ctl = make(h, cs);
        QWidget* w = ctl->widget();
        auto* f = new InputFilter(h, takesFocus, w);
        w->installEventFilter(f);
        for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(f);
        return ctl;
    };
    AddBuiltInClass(c);
}

// Fills the header in place and sends it, so hdr may be the first member of a larger structure
// that the parent reads and changes. The caller keeps it and can read it after the return.
LRESULT SendNotify(HWND hCtl, NMHDR* hdr, UINT code) {
    auto r = Find(hCtl);
    if (!r) return 0;
    hdr->hwndFrom = hCtl;
    hdr->idFrom = static_cast<UINT_PTR>(r->id);
    hdr->code = code;
    HWND parent = r->parent ? r->parent : r->owner;
    if (!parent) return 0;
    // A dialog procedure answers through DWLP_MSGRESULT, a CWnd through its
    // result; other windows' extra bytes are theirs.
    auto p = Find(parent);
    const bool dialog = p && p->cls && p->cls->name == "#32770";
    // Cleared first, because a value left from an earlier notification would be taken for the
    // answer to this one.
    if (dialog) ::SetWindowLongPtr(parent, DWLP_MSGRESULT, 0);
    LRESULT res = ::SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(r->id), reinterpret_cast<LPARAM>(hdr));
    if (dialog) {
        // Zero in the slot can't be told from "not set", and the plain result of the message
        // counts then.
        if (LONG_PTR viaDialog = ::GetWindowLongPtr(parent, DWLP_MSGRESULT)) res = viaDialog;
    }
    return res;
}

// Goes through the same queue as the keys from InputFilter, so the message is handled by the
// window's own thread. It is dropped if the window no longer exists.
void PostInputMessage(HWND hCtl, UINT msg, WPARAM wp, LPARAM lp) {
    auto r = Find(hCtl);
    if (!r) return;
    MSG m{};
    m.hwnd = hCtl;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    NtxQueuePostInput(r->tid, &m);
}

}  // namespace afxui

// The shift state of the last key the layer queued (what a dialog's Tab
// handling asks).
SHORT GetKeyState(int vk) {
    // The high bit means "down" and makes the SHORT negative, so tests for < 0 work. Other keys
    // report as up.
    if (vk == VK_SHIFT) return afxui::g_shift ? static_cast<SHORT>(0x8000) : 0;
    return 0;
}

namespace afxui {

// Finds the control that a drawing or colour message is about, or NULL if it is some other message
// or comes from a menu.
HWND ControlOfMessage(HWND parent, UINT msg, WPARAM wp, LPARAM lp) {
    if (!lp) return NULL;
    switch (msg) {
    case WM_DRAWITEM: {
        auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // For menu items hwndItem holds a menu and not a window.
        return d->CtlType != ODT_MENU ? d->hwndItem : NULL;
    }
    case WM_MEASUREITEM: {
        auto* m = reinterpret_cast<const MEASUREITEMSTRUCT*>(lp);
        // This structure has no window handle, so the control is found by its id among the
        // parent's children.
        return m->CtlType != ODT_MENU ? ::GetDlgItem(parent, static_cast<int>(m->CtlID)) : NULL;
    }
    case WM_COMPAREITEM: return reinterpret_cast<const COMPAREITEMSTRUCT*>(lp)->hwndItem;
    case WM_DELETEITEM: return reinterpret_cast<const DELETEITEMSTRUCT*>(lp)->hwndItem;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR: return reinterpret_cast<HWND>(lp);
    default: (void)wp; return NULL;
    }
}

// The default procedure of dialogs, reached for whatever the dialog's own code left open. It
// offers owner-draw and colour messages to the control's CWnd first, then handles closing, the
// default button and the background.
LRESULT CALLBACK DefDlgProcImpl(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto r = Find(h);
    if (!r) return 0;
    // A dialog that does not handle a control's drawing or colours itself
    // offers the message to the control (OnChildNotify), as the platform's
    // class library does.
    const bool offered = t_reflectDeclined.msg == msg && t_reflectDeclined.lp == lp;
    if (HWND ctl = offered ? NULL : ControlOfMessage(h, msg, wp, lp)) {
        // Only a control with a lasting CWnd can answer; no temporary object is made for it.
        if (CWnd* c = CWnd::FromHandlePermanent(ctl)) {
            LRESULT res = 0;
            if (c->OnChildNotify(msg, wp, lp, &res)) return res;
        }
    }
    switch (msg) {
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(h, IDCANCEL);
        // A disabled Cancel button also blocks closing. If there is no such button, the command is
        // still sent, with a null handle.
        if (cancel && !IsWindowEnabled(cancel)) return 0;
        ::SendMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: return MAKELONG(r->defId, DC_HASDEFID);
    case DM_SETDEFID: {
        // The old default push button loses its frame, the new one gets it.
        HWND old = GetDlgItem(h, static_cast<int>(r->defId));
        // The code is asked for because the id may belong to something that is no push button,
        // which must not get a button style.
        if (old && (::SendMessage(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
            ::SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        // The id is stored whether or not a control has it. The order matters: the old button is
        // reset while defId still names it.
        r->defId = static_cast<UINT>(wp);
        HWND now = GetDlgItem(h, static_cast<int>(wp));
        if (now && (::SendMessage(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
            ::SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(h, &rc);
        // The DC comes in wp. The answer 1 says that the background is done.
        FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    default:
        return DefWindowProc(h, msg, wp, lp);
    }
}

void RegisterRichEdit();  // cmn_rich.cpp

// Must run before windows of these classes are created. Later calls return at once, so each class
// is registered a single time.
void RegisterBuiltInClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    Add<ButtonCtl>("Button", true);
    Add<EditCtl>("Edit", true);
    // The second argument is false for classes that do not take the focus on a click: this one and
    // the progress bar.
    Add<StaticCtl>("Static", false);
    Add<ListCtl>("ListBox", true);
    Add<ComboCtl>("ComboBox", true);
    Add<TrackbarCtl>(TRACKBAR_CLASS, true);
    Add<ProgressCtl>(PROGRESS_CLASS, false);
    RegisterCommonControls();
    RegisterRichEdit();
    auto d = std::make_shared<ClassRec>();
    d->name = "#32770";
    d->proc = &DefDlgProcImpl;
    // The platform keeps a dialog's own values in its extra bytes, among them DWLP_MSGRESULT,
    // which SendNotify clears and reads.
    d->cbWndExtra = 30;
    AddBuiltInClass(d);
}

}  // namespace afxui

// ---------------------------------------------------------------------------
// CCheckListBox.

IMPLEMENT_DYNAMIC(CCheckListBox, CListBox)

BOOL CCheckListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // The list is created as owner-drawn with strings, so items carry text. The check style sent
    // next then replaces the owner drawing with the list's own boxes and texts.
    if (!CWnd::Create("ListBox", NULL, dwStyle | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, rect, pParentWnd, nID)) return FALSE;
    SetCheckStyle(m_nStyle);
    return TRUE;
}

void CCheckListBox::SetCheckStyle(UINT nStyle) {
    // May be called before there is a window; the style is then kept and sent when one is
    // attached.
    m_nStyle = nStyle;
    if (m_hWnd) SendMessage(NTX_LBM_SETCHECKSTYLE, nStyle);
}

void CCheckListBox::PreSubclassWindow() {
    CListBox::PreSubclassWindow();
    // A list that comes from a dialog template never passes through Create, so the style has to be
    // sent here. Getting it twice is harmless, since items keep the box state they have.
    SendMessage(NTX_LBM_SETCHECKSTYLE, m_nStyle);
}
