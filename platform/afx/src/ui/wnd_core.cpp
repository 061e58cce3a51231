// The window manager: classes, the window table, creation and destruction,
// procedures, hierarchy, text, geometry, showing, focus and invalidation,
// and the join of the GUI thread's queue with Qt's event loop.
#include "ui_internal.h"

#include <ntx_kernel_ext.h>

#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QPainter>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace afxui {
namespace {

// Guards both tables below and the child lists in the records. It is a plain, non-recursive mutex,
// and Find, IsChild and IsWindowVisible take it themselves, so code holding it must not call them
// or send messages. The pattern throughout is to copy handles out under the lock, release it, then
// act.
std::mutex g_lock;
// The table holds one reference to a record. FreeRecord drops that one, but a caller that got the
// record from Find can go on reading it after the window is gone, so holding a record does not
// prove that the window still exists.
std::unordered_map<uintptr_t, std::shared_ptr<WndRec>> g_windows;
std::map<std::string, std::shared_ptr<ClassRec>> g_classes;  // lower-case names
std::atomic<DWORD> g_guiTid{0};
std::atomic<bool> g_guiReady{false};
// A message-only window owned by the GUI thread. RunOnGui sends kMsgInvoke to it, and CoreProc
// then runs the function on that thread.
HWND g_invoker = NULL;
// The layer's own idea of the focus, separate from Qt's. SetFocus moves it with the focus
// messages, while FreeRecord and DestroyWindow change it without sending any.
HWND g_focus = NULL;
// Counts nested CoreProc calls on this thread; zero means the code was entered from Qt or from
// plain program code, not from a message.
thread_local int t_depth = 0;

// Null gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative char values, which bytes above 127 can be.
std::string Lower(const char* s) {
    std::string r = s ? s : "";
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

uintptr_t Key(HWND h) { return reinterpret_cast<uintptr_t>(h); }

// The widget of a custom window: shows the backing image.
class CustomWidget : public QWidget {
public:
    // Without a parent the widget is a Qt top-level window. The opaque attribute stops Qt from
    // filling the background before paintEvent, and NoFocus keeps clicks and Tab from moving Qt's
    // focus on their own, so that SetFocus decides.
    CustomWidget(HWND h, QWidget* parent) : QWidget(parent, parent ? Qt::Widget : Qt::Window), hwnd_(h) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);  // WM_MOUSEMOVE without a button down, as the platform
    }

protected:
    // A person's mouse actions become input messages of the window's thread.
    void mousePressEvent(QMouseEvent* e) override {
        Post(e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        Post(e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP, e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        auto r = Find(hwnd_);
        // Qt reports the second press of a double click only as a double click. A class without
        // CS_DBLCLKS therefore gets a normal button-down here, or it would see one press but two
        // releases.
        bool dbl = r && (r->cls->style & CS_DBLCLKS);
        if (e->button() == Qt::RightButton) Post(dbl ? 0x0206 /* WM_RBUTTONDBLCLK */ : WM_RBUTTONDOWN, e);
        else Post(dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, e);
    }
    void mouseMoveEvent(QMouseEvent* e) override { Post(WM_MOUSEMOVE, e); }
    // The pointer left: WM_MOUSELEAVE when TrackMouseEvent asked for it.
    void leaveEvent(QEvent*) override {
        auto r = Find(hwnd_);
        if (!r) return;
        {
            std::lock_guard<std::mutex> g(TableLock());
            if (!r->trackLeave) return;
            // Cleared under the same lock as the test, so one request gives one WM_MOUSELEAVE. A
            // window that wants the next one has to call TrackMouseEvent again.
            r->trackLeave = false;
        }
        MSG m{};
        m.hwnd = hwnd_;
        m.message = WM_MOUSELEAVE;
        NtxQueuePostInput(r->tid, &m);
    }
    void Post(UINT msg, QMouseEvent* e) {
        auto r = Find(hwnd_);
        // A disabled window gets no mouse messages from here, and neither does one whose record is
        // already gone.
        if (!r || !r->enabled) return;
        // Qt's buttons() is the state after the event: on a release the released button is no
        // longer in it, so WM_LBUTTONUP arrives without MK_LBUTTON, as the platform does it.
        WPARAM keys = 0;
        if (e->buttons() & Qt::LeftButton) keys |= 0x0001;   // MK_LBUTTON
        if (e->buttons() & Qt::RightButton) keys |= 0x0002;  // MK_RBUTTON
        if (e->modifiers() & Qt::ShiftModifier) keys |= 0x0004;
        if (e->modifiers() & Qt::ControlModifier) keys |= 0x0008;
        // The widget includes the menu bar but client coordinates start below it. With a bar 20
        // high, a click at widget y 30 becomes client y 10, and a click above the client area
        // would be negative.
        QPoint p = e->position().toPoint() - QPoint(0, Inset());
        MSG m{};
        m.hwnd = hwnd_;
        m.message = msg;
        m.wParam = keys;
        m.lParam = MAKELPARAM(p.x(), p.y());
        m.pt = POINT{static_cast<LONG>(e->globalPosition().x()), static_cast<LONG>(e->globalPosition().y())};
        NoteCursorPos(m.pt);
        NtxQueuePostInput(r->tid, &m);
    }

    // Keys come to a custom window only when nothing with focus took them:
    // they go to the window's queue as the platform's key messages.
    void keyPressEvent(QKeyEvent* e) override {
        UINT vk = VirtualKey(e);
        // Zero means the key has no mapping. The base class then ignores the event, which lets Qt
        // offer it to the parent widget.
        if (!vk) {
            QWidget::keyPressEvent(e);
            return;
        }
        Qt::KeyboardModifiers m = e->modifiers();
        QueueKey(hwnd_, vk, m & Qt::ShiftModifier, m & Qt::ControlModifier, m & Qt::AltModifier);
    }
    static UINT VirtualKey(QKeyEvent* e) {
        int k = e->key();
        // Qt's codes for A to Z and 0 to 9 equal the platform's virtual keys, so they pass
        // unchanged. Function keys are shifted by their distance from F1: F5 is VK_F1 + 4.
        if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return static_cast<UINT>(k);
        if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<UINT>(VK_F1 + (k - Qt::Key_F1));
        switch (k) {
        // Qt turns Shift+Tab into a key of its own, Backtab. Both become VK_TAB, and the Shift
        // state travels separately through QueueKey.
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Insert: return VK_INSERT;
        case Qt::Key_Delete: return VK_DELETE;
        default: return 0;
        }
    }

    // Local files dropped on a window that accepts them (or on a child of
    // one) become WM_DROPFILES.
    void dragEnterEvent(QDragEnterEvent* e) override {
        // A drag with URLs is accepted before it is known whether a window wants it. The drop
        // decides: it keeps the local files and asks DropFiles for a window up the chain that
        // accepts them.
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        std::vector<std::string> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
        if (!paths.empty() && DropFiles(hwnd_, paths, e->position().toPoint() - QPoint(0, Inset())))
            e->acceptProposedAction();
    }

    void paintEvent(QPaintEvent*) override {
        // Painting on screen is a copy of the backing image; WM_PAINT handlers draw into that
        // image at another time. The caret goes onto the widget after the image, so it does not
        // end up in the backing and a repaint without it restores the pixels beneath.
        QImage* img = BackingOf(hwnd_);
        if (!img) return;
        QPainter p(this);
        p.drawImage(0, Inset(), *img);
        PaintCaret(hwnd_, p, Inset());
    }

private:
    // The menu bar's height above the client area.
    int Inset() const {
        // Looked up on each call because UpdateMenuBar can change the height at run time. That
        // function returns early for child windows and controls.
        auto r = Find(hwnd_);
        return r ? r->menuHeight : 0;
    }
    HWND hwnd_;
};

// Being a scope object, it lowers the count on every way out of CoreProc, exceptions included. A
// count left too high would make Control::Notify send at once when it should post.
struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
};

// The procedure the queue core knows for every window of the layer.
LRESULT CALLBACK CoreProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Raised before the invoke test too, so a function run through RunOnOwner or RunOnGui from
    // another thread counts as being inside a dispatch, and control notifications it causes are
    // sent directly.
    DepthGuard depth;
    // lParam points to a function object on the sender's stack, which is alive because SendMessage
    // blocks until this returns. For that reason kMsgInvoke must be sent and not posted.
    if (msg == kMsgInvoke) {
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
    }
    // The procedure is copied under the lock and called after its release, since it will look
    // windows up again. Replacing it through SetWindowLongPtr thus takes effect from the next
    // message. A handle without a record, as before it enters the table or after FreeRecord,
    // answers 0.
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_windows.find(Key(h));
        if (it == g_windows.end()) return 0;
        proc = it->second->proc;
    }
    return proc ? proc(h, msg, wp, lp) : DefWindowProc(h, msg, wp, lp);
}

LRESULT CALLBACK InvokerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProc(h, msg, wp, lp); }

// Joins Qt's event processing to the queue waits of the GUI thread: a wait
// runs Qt's events until the queue core says the thread was woken. Every
// wake-up of the thread also wakes Qt's event dispatcher (PumpWake, called
// by the waking thread), which is thread-safe and makes a processEvents
// that is waiting, or the next one, return; the thread's wake descriptor
// is only drained here. (Watching that descriptor with a socket notifier
// lost wake-ups under load: a cross-thread send into a GetMessage wait
// never woke it.)
QAbstractEventDispatcher* g_dispatcher = nullptr;

void PumpWake(void*) {
    if (QAbstractEventDispatcher* d = g_dispatcher) d->wakeUp();
}

void PumpWait(void*, DWORD timeoutMs, BOOL (*ready)(void*), void* readyCtx) {
    int fd = NtxThreadWakeFd();
    auto drain = [fd] {
        uint64_t v;
        // Reads until the descriptor no longer yields a full counter, so that wake-ups already
        // seen do not leave it signalled.
        while (::read(fd, &v, sizeof v) == sizeof v) {
        }
    };
    bool timedOut = false;
    QTimer timer;
    // The timer both records the timeout and, being a Qt event, ends the processEvents call that
    // waits for more events. An infinite wait gets no timer.
    if (timeoutMs != INFINITE) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
        // QTimer takes a signed int of milliseconds, so longer timeouts are cut to the largest
        // one, about 24 days.
        timer.start(static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF)));
    }
    // The condition is tested before each wait, so a thread that is already woken returns without
    // running Qt at all. A wake-up arriving between the test and processEvents is remembered by
    // Qt's dispatcher and ends that call.
    while (!ready(readyCtx) && !timedOut) {
        drain();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    drain();
}

NtxPumpHook g_pumpHook{&PumpWait, nullptr, &PumpWake};

// Accepts the filter window itself or a descendant, and a message range that includes WM_PAINT; 0
// to 0 means no range. A key-only range such as WM_KEYFIRST to WM_KEYLAST therefore holds painting
// back. It calls IsChild, so it must run without the table lock.
bool MatchesPaintFilter(HWND filter, UINT lo, UINT hi, HWND h) {
    if (filter && filter != h && !IsChild(filter, h)) return false;
    if (lo == 0 && hi == 0) return true;
    return lo <= WM_PAINT && WM_PAINT <= hi;
}

// WM_PAINT is not queued but made up here from a record with a non-empty update region. The region
// is left as it is, so the message keeps coming until a handler takes the region through
// TakeUpdate or validates it.
BOOL PaintHook(void*, HWND filter, UINT lo, UINT hi, BOOL, MSG* out) {
    DWORD me = GetCurrentThreadId();
    HWND found = NULL;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto& [k, r] : g_windows) {
            // While WM_SETREDRAW has switched drawing off, the region goes on collecting but
            // yields no paint message. A window being destroyed is passed over too.
            if (r->tid != me || r->update.isEmpty() || r->destroying || !r->redraw) continue;
            found = r->hwnd;
            break;
        }
    }
    if (!found || !IsWindowVisible(found) || !MatchesPaintFilter(filter, lo, hi, found)) return FALSE;
    *out = MSG{};
    out->hwnd = found;
    out->message = WM_PAINT;
    out->time = GetTickCount();
    return TRUE;
}

// The last step of destruction. The record is unlinked from its parent and the table first, so
// lookups by other code fail before the control and widget go. The class count dropped here is
// what lets UnregisterClass succeed later.
void FreeRecord(const std::shared_ptr<WndRec>& r) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (r->parent) {
            auto p = g_windows.find(Key(r->parent));
            if (p != g_windows.end()) {
                auto& c = p->second->children;
                c.erase(std::remove(c.begin(), c.end(), r->hwnd), c.end());
            }
        }
        g_windows.erase(Key(r->hwnd));
        if (r->cls) --r->cls->windows;
        if (g_focus == r->hwnd) g_focus = NULL;
    }
    // Done after the lock is released, because destroying a control can run code that looks
    // windows up.
    delete r->control;
    r->control = nullptr;
    if (r->widget) {
        r->widget->hide();
        // Deleted later because destruction can start inside one of the widget's own event
        // handlers, to which Qt still has to return. The QPointer is tested first in case deleting
        // the control already took the widget along.
        r->widget->deleteLater();
    }
    NtxWindowDestroy(r->hwnd);
}

bool IsOwnerThread(const WndRec& r) { return r.tid == GetCurrentThreadId(); }

// The headless platform has no window stacking to ask for.
bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

}  // namespace

std::mutex& TableLock() { return g_lock; }

// Takes the table lock for the lookup, so callers must not hold it. A null or unknown handle gives
// a null pointer and leaves the last error alone, which callers set themselves.
std::shared_ptr<WndRec> Find(HWND h) {
    if (!h) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_windows.find(Key(h));
    return it == g_windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WndRec>> AllWindows() {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::shared_ptr<WndRec>> v;
    for (auto& [k, r] : g_windows) v.push_back(r);
    // The hash map has no useful order, so the copy is sorted by handle value. FindWindowEx
    // depends on this to continue after a given window. Being a copy, it also lets DestroyWindow
    // remove windows while walking it.
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return Key(a->hwnd) < Key(b->hwnd); });
    return v;
}

bool OnGuiThread() { return g_guiReady && g_guiTid == GetCurrentThreadId(); }
DWORD GuiThreadId() { return g_guiTid; }
int DispatchDepth() { return t_depth; }

// Sets the layer up once, on the process's main thread, which on Linux is the one whose thread id
// equals the process id. Elsewhere it returns with g_guiReady still false, so callers have to test
// that flag afterwards.
void EnsureGui() {
    if (g_guiReady) return;
    // Qt wants its widgets on the process's main thread.
    if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) return;
    if (!QCoreApplication::instance()) {
        // Static because QApplication keeps a reference to argc and the argv pointers for its
        // whole life.
        static int argc = 1;
        static char name[] = "ntx";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        // Otherwise Qt would quit when its last window closes, although the message loop decides
        // here when the program ends.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    g_guiTid = GetCurrentThreadId();
    RegisterBuiltInClasses();
    RegisterBarClasses();
    // Fetched after the QApplication exists, since that is what gives this thread a dispatcher,
    // and before the pump hook is installed, since PumpWake uses it.
    g_dispatcher = QAbstractEventDispatcher::instance();
    NtxSetThreadPumpHook(&g_pumpHook);
    NtxSetThreadPaintHook(&PaintHook, nullptr);
    WNDCLASS wc{};
    wc.lpfnWndProc = InvokerProc;
    wc.lpszClassName = "NtxLayerInvoker";
    RegisterClass(&wc);
    // Must be set before the invoker is made: CreateWindowEx calls EnsureGui while the flag is
    // false, even for message-only windows, and would enter this function again. The thread id is
    // stored earlier, so a reader who sees the flag also sees the right thread.
    g_guiReady = true;
    StartSessionServer();
    g_invoker = CreateWindowEx(0, "NtxLayerInvoker", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
}

bool RunOnOwner(HWND hwnd, const std::function<void()>& fn) {
    auto r = Find(hwnd);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (IsOwnerThread(*r)) {
        fn();
        return true;
    }
    std::function<void()> copy = fn;
    // CoreProc returns 0 for a finished call and for a missing window alike, so the last error is
    // the only sign that the target vanished between Find and the send. It is cleared first so
    // that an old value is not mistaken for that.
    SetLastError(0);
    ::SendMessage(hwnd, kMsgInvoke, 0, reinterpret_cast<LPARAM>(&copy));
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return false;
    return true;
}

void RunOnGui(const std::function<void()>& fn) {
    if (!g_guiReady) EnsureGui();
    // If the GUI could not be started, as when the first call comes from a thread other than the
    // main one, the function runs on the caller's thread. CreateWindowEx tests g_guiReady before
    // relying on this.
    if (OnGuiThread() || !g_guiReady) {
        fn();
        return;
    }
    std::function<void()> copy = fn;
    ::SendMessage(g_invoker, kMsgInvoke, 0, reinterpret_cast<LPARAM>(&copy));
}

QWidget* WidgetOf(HWND h) {
    auto r = Find(h);
    return r ? r->widget.data() : nullptr;
}

QRect ClientRect(const WndRec& r) {
    // Scroll bars and the menu bar take their room out of the window's rectangle; controls keep it
    // whatever scroll styles they have. A 300 by 200 window with both bars and a menu 20 high has
    // a client area of 284 by 164. Small windows stop at 0 instead of going negative.
    int w = r.rect.width() - ((r.style & WS_VSCROLL) && !r.control ? kScrollBarSize : 0);
    int h = r.rect.height() - r.menuHeight - ((r.style & WS_HSCROLL) && !r.control ? kScrollBarSize : 0);
    return QRect(0, 0, std::max(0, w), std::max(0, h));
}

// Records hold positions relative to the parent's client area, while Qt counts from the corner of
// the parent widget, which includes the menu bar. A child at (10, 5) under a bar 20 high is placed
// at (10, 25).
QRect WidgetGeometry(const WndRec& r) {
    if (!r.parent) return r.rect;
    auto p = Find(r.parent);
    return p ? r.rect.translated(0, p->menuHeight) : r.rect;
}

void UpdateMenuBar(HWND h) {
    auto r = Find(h);
    if (!r || r->parent || !r->widget || r->control) return;
    HMENU menu = r->menu;
    int oldHeight = r->menuHeight;
    if (menu) {
        if (!r->menuBar) {
            auto* bar = new QMenuBar(r->widget);
            bar->setNativeMenuBar(false);
            r->menuBar = bar;
        }
        FillMenuBar(r->menuBar, menu, h);
        // At least 1, so that a menu bar without items still differs from no menu bar, whose
        // height is 0.
        r->menuHeight = std::max(1, r->menuBar->sizeHint().height());
        r->menuBar->setGeometry(0, 0, r->rect.width(), r->menuHeight);
        r->menuBar->show();
    } else if (r->menuBar) {
        delete r->menuBar.data();
        r->menuHeight = 0;
    }
    // With the same height only the entries were rebuilt, and nothing below the bar needs to move
    // or hear of a new size.
    if (r->menuHeight == oldHeight) return;
    // The client area moved: the children with it, and its size is new.
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Copied because Find and WidgetGeometry, used in the loop below, take the lock
        // themselves.
        kids = r->children;
    }
    for (HWND c : kids)
        if (auto k = Find(c); k && k->widget) k->widget->setGeometry(WidgetGeometry(*k));
    LayoutScrollBars(h);
    QRect client = ClientRect(*r);
    ::SendMessage(h, WM_SIZE, 0, MAKELPARAM(client.width(), client.height()));
    InvalidateRect(h, NULL, TRUE);
}

QImage* BackingOf(HWND h) {
    auto r = Find(h);
    if (!r || r->control || r->messageOnly) return nullptr;
    // At least one pixel each way, since a QImage of size zero is null and cannot be painted on.
    QSize want = ClientRect(*r).size().expandedTo(QSize(1, 1));
    // The image follows the client size lazily, on the next use after a change. The old picture is
    // kept at the top left and new space is white, so a resized window shows something until
    // WM_PAINT. A resize replaces the pixels, so the returned pointer should not be kept across
    // calls.
    if (r->backing.size() != want) {
        QImage img(want, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        if (!r->backing.isNull()) p.drawImage(0, 0, r->backing);
        // The painter has to let go of the image before the image is assigned to the record.
        p.end();
        r->backing = img;
    }
    return &r->backing;
}

void WidgetUpdated(HWND h, const QRect& rc) {
    if (QWidget* w = WidgetOf(h)) w->update(rc);
}

void Control::Notify(UINT code) {
    HWND parent = ::GetParent(hwnd_);
    if (!parent) return;
    // Depth 0 means that a person's action came straight from Qt. The notification is then posted
    // to the control, so it passes through the thread's message loop. When the control handles
    // that message CoreProc has raised the depth, and a Notify from there is sent to the parent at
    // once.
    if (DispatchDepth() > 0) {
        ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd_), code), reinterpret_cast<LPARAM>(hwnd_));
    } else {
        ::PostMessage(hwnd_, kMsgRefire, code, 0);
    }
}

void Control::NotifyScroll(UINT code, int pos, bool vertical) {
    HWND parent = ::GetParent(hwnd_);
    if (!parent) return;
    // The position shares wParam with the code and keeps only its low 16 bits: 70000 arrives as
    // 4464.
    WPARAM wp = MAKEWPARAM(code, static_cast<WORD>(pos));
    if (DispatchDepth() > 0) ::SendMessage(parent, vertical ? WM_VSCROLL : WM_HSCROLL, wp, reinterpret_cast<LPARAM>(hwnd_));
    else ::PostMessage(hwnd_, kMsgRefireScroll, wp, vertical);
}

}  // namespace afxui

using namespace afxui;

// ---------------------------------------------------------------------------
// Classes.

namespace {
std::shared_ptr<ClassRec> FindClass(LPCSTR name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_classes.find(Lower(name));
    return it == g_classes.end() ? nullptr : it->second;
}
}  // namespace

namespace afxui {
void AddBuiltInClass(std::shared_ptr<ClassRec> c) {
    std::lock_guard<std::mutex> g(g_lock);
    c->builtIn = true;
    // emplace leaves an existing entry alone, so a class the program registered under the same
    // name before the GUI started stays in place.
    g_classes.emplace(Lower(c->name.c_str()), c);
}
}  // namespace afxui

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 ||
        wc->cbWndExtra > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto c = std::make_shared<ClassRec>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->cbWndExtra = wc->cbWndExtra;
    c->inst = wc->hInstance;
    c->icon = wc->hIcon;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // A menu given by resource id is a small number and not a string pointer, so it must not be
    // read as text; the name then stays empty.
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menuName = wc->lpszMenuName;
    std::lock_guard<std::mutex> g(g_lock);
    // Names are compared in lower case, so "MyWnd" and "MYWND" collide. The existing class is left
    // unchanged.
    if (!g_classes.emplace(Lower(c->name.c_str()), c).second) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Protected by the table lock held above. The atom mainly tells success from 0: CreateWindowEx
    // refuses a class given as an atom and finds classes by name.
    static ATOM next = 0xC000;
    return next++;
}

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEX ex{sizeof(WNDCLASSEX), wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,   wc->cbWndExtra, wc->hInstance,
                  wc->hIcon,          wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, NULL};
    return RegisterClassEx(&ex);
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_classes.find(Lower(name));
    if (it == g_classes.end() || it->second->builtIn) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The count is kept by CreateWindowEx and FreeRecord, so a class cannot go while a window
    // still uses it.
    if (it->second->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    g_classes.erase(it);
    return TRUE;
}

BOOL GetClassInfoEx(HINSTANCE, LPCSTR name, LPWNDCLASSEX out) {
    // Starts the GUI first so that the built-in classes are already registered when a program asks
    // about one before making a window.
    if (!g_guiReady) EnsureGui();
    auto c = FindClass(name);
    if (!c || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = 0;
    out->cbWndExtra = c->cbWndExtra;
    out->hInstance = c->inst;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    // The name pointers handed out point into the class record, so they are good only as long as
    // that record lives. A caller that may unregister the class must copy them.
    out->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
    out->lpszClassName = c->name.c_str();
    out->hIconSm = NULL;
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE inst, LPCSTR name, LPWNDCLASS out) {
    WNDCLASSEX ex{};
    if (!out || !GetClassInfoEx(inst, name, &ex)) return FALSE;
    *out = WNDCLASS{ex.style,   ex.lpfnWndProc,   ex.cbClsExtra,   ex.cbWndExtra,   ex.hInstance,
                    ex.hIcon,   ex.hCursor,       ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

int GetClassName(HWND h, LPSTR buf, int n) {
    auto r = Find(h);
    if (!r) {
        std::vector<std::string> info;
        bool proxy = false;
        // A handle without a record may belong to another process of the session. In its
        // information, entry 2 is the class name; IsWindowVisible reads entry 1 and GetWindowText
        // entry 3.
        if (RemoteInfo(h, &info, &proxy) && buf && n > 0)
            return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(n), info[2].c_str()));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buf || n <= 0) return 0;
    return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(n), r->cls->name.c_str()));
}

// ---------------------------------------------------------------------------
// Creation and destruction.

void AfxHookWindowCreate(HWND h);  // cwnd.cpp: attaches the CWnd being created

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    bool messageOnly = parent == HWND_MESSAGE;
    if (!messageOnly) {
        EnsureGui();
        if (!g_guiReady) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return NULL;
        }
        if (!OnGuiThread()) {
            // Widgets must be made on the GUI thread, so the whole call is repeated there while
            // the caller waits. The new window belongs to the GUI thread and not to the caller.
            // The last error is per thread and is carried back by hand.
            HWND made = NULL;
            DWORD err = 0;
            std::string cls = IS_INTRESOURCE(className) ? std::string() : std::string(className ? className : "");
            std::string text = name ? name : "";
            RunOnGui([&] {
                made = CreateWindowEx(exStyle, cls.c_str(), name ? text.c_str() : nullptr, style, x, y, cx, cy, parent,
                                      menu, inst, param);
                err = GetLastError();
            });
            SetLastError(err);
            return made;
        }
    } else if (!g_guiReady) {
        // A message-only window has no widget and stays with the calling thread, so it goes on
        // even when the GUI cannot be started from here.
        EnsureGui();
    }
    if (IS_INTRESOURCE(className)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return NULL;
    }
    auto cls = FindClass(className);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return NULL;
    }
    std::shared_ptr<WndRec> parentRec;
    if (!messageOnly && parent) {
        parentRec = Find(parent);
        if (!parentRec) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return NULL;
        }
    }
    if ((style & WS_CHILD) && !parentRec) {
        SetLastError(messageOnly ? ERROR_INVALID_PARAMETER : ERROR_TLW_WITH_WSCHILD);
        if (!messageOnly) return NULL;
    }
    // Only x and cx are tested for the default value: a default x also sets y to 0, and a default
    // cx replaces the height too, giving 320 by 240.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) {
        cx = 320;
        cy = 240;
    }
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);

    auto r = std::make_shared<WndRec>();
    r->tid = GetCurrentThreadId();
    r->cls = cls;
    r->proc = cls->proc;
    // Visibility and enabling live in their own fields; GetWindowLongPtr puts the two bits back.
    // The window starts hidden even with WS_VISIBLE, and is shown at the very end, after its
    // creation messages.
    r->style = style & ~(WS_VISIBLE | WS_DISABLED);
    r->exStyle = exStyle;
    r->enabled = !(style & WS_DISABLED);
    r->messageOnly = messageOnly;
    r->inst = inst;
    r->rect = QRect(x, y, cx, cy);
    r->extra.resize(static_cast<size_t>(cls->cbWndExtra));
    // A window made by a GUI-hosted thread's code belongs to that context.
    if (CWinThread* t = AfxGetThread(); OnGuiThread() && IsHostedContext(t)) r->context = t;
    HWND h = NtxWindowCreate(r->tid, &CoreProc, nullptr);
    if (!h) return NULL;
    r->hwnd = h;
    if (parentRec && (style & WS_CHILD)) {
        r->parent = parent;
        // For a child window the menu argument carries the control id, which GetDlgItem and
        // WM_COMMAND use.
        r->id = static_cast<int>(reinterpret_cast<intptr_t>(menu));
    } else {
        // The owner is the top-level window above the given parent, so a popup made from a control
        // belongs to the whole dialog and is destroyed with it.
        if (parentRec) r->owner = GetAncestor(parent, GA_ROOT);
        r->menu = menu;  // a top-level window's menu bar
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_windows.emplace(Key(h), r);
        ++cls->windows;
        // Appended, so a new child starts at the bottom of the z-order, and GetWindow lists
        // children in creation order until SetWindowPos moves one.
        if (r->parent) parentRec->children.push_back(h);
    }
    CREATESTRUCT cs{param, inst, menu, parent, cy, cx, y, x, static_cast<LONG>(style), name, className, exStyle};
    if (!messageOnly) {
        QWidget* pw = r->parent ? parentRec->widget.data() : nullptr;
        if (cls->factory) {
            r->control = cls->factory(h, cs);
            r->widget = r->control->widget();
            if (pw) r->widget->setParent(pw);
            else r->widget->setWindowFlags(Qt::Window);
        } else {
            r->widget = new CustomWidget(h, pw);
        }
        r->widget->setFocusPolicy(Qt::NoFocus);
        r->widget->setGeometry(WidgetGeometry(*r));
        r->widget->setEnabled(r->enabled);
        r->widget->hide();
        if (!r->parent) r->widget->setWindowTitle(QString::fromUtf8(name ? name : ""));
    }
    // A top-level window's menu bar is there before WM_CREATE (its client
    // area is smaller by it).
    if (!messageOnly && !r->parent && r->menu) UpdateMenuBar(h);
    if (!messageOnly && (style & (WS_HSCROLL | WS_VSCROLL))) LayoutScrollBars(h);
    // Must come before WM_NCCREATE, so that the CWnd is already attached when the first creation
    // messages arrive.
    AfxHookWindowCreate(h);
    if (!::SendMessage(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        // A refused creation goes through the normal destruction, so the window still receives
        // WM_DESTROY and WM_NCDESTROY. The error is set afterwards because those handlers may
        // change it.
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (::SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // A WM_CREATE handler may have destroyed the window. The record is still held here, but the
    // handle must not be returned.
    if (!IsWindow(h)) return NULL;
    {
        QRect client = ClientRect(*r);
        ::SendMessage(h, WM_SIZE, 0, MAKELPARAM(client.width(), client.height()));
    }
    ::SendMessage(h, WM_MOVE, 0, MAKELPARAM(x, y));
    if (!messageOnly) InvalidateRect(h, NULL, TRUE);
    if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    SetLastError(0);
    return h;
}

namespace {
// WM_DESTROY goes from the top down, while all children still exist. The child list is read after
// the handler has run, since it may have destroyed some of them. The record is looked up again for
// the same reason.
void SendDestroy(HWND h) {
    ::SendMessage(h, WM_DESTROY, 0, 0);
    auto r = Find(h);
    if (!r) return;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_lock);
        kids = r->children;
    }
    for (HWND c : kids) SendDestroy(c);
}

// The second pass goes from the bottom up. For a dialog with one button the order is WM_DESTROY to
// the dialog, WM_DESTROY to the button, WM_NCDESTROY to the button, then to the dialog, each
// record being freed right after its WM_NCDESTROY.
void NcDestroy(HWND h) {
    auto r = Find(h);
    if (!r) return;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_lock);
        kids = r->children;
    }
    for (HWND c : kids) NcDestroy(c);
    ::SendMessage(h, WM_NCDESTROY, 0, 0);
    FreeRecord(r);
}
}  // namespace

BOOL DestroyWindow(HWND h) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsOwnerThread(*r)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A handler that calls DestroyWindow again on its own window gets TRUE at once instead of
    // starting a second destruction. The flag also keeps the window out of PaintHook and
    // FindWindowEx.
    if (r->destroying) return TRUE;
    r->destroying = true;
    // Owned popups go first.
    for (auto& o : AllWindows())
        if (o->owner == h && !o->destroying) DestroyWindow(o->hwnd);
    // Worked out before the destruction, because FreeRecord clears g_focus and the parent links
    // that IsChild follows disappear.
    bool hadFocus = g_focus && (g_focus == h || IsChild(h, g_focus));
    if (r->visible) {
        r->visible = false;
        if (r->widget) r->widget->hide();
    }
    HWND parent = r->parent;
    SendDestroy(h);
    NcDestroy(h);
    if (hadFocus) {
        std::lock_guard<std::mutex> g(g_lock);
        g_focus = NULL;
        if (parent && g_windows.count(Key(parent))) g_focus = parent;
    }
    return TRUE;
}

LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(h, msg, wp, lp) : DefWindowProc(h, msg, wp, lp);
}

// ---------------------------------------------------------------------------
// The default procedure.

namespace {
int CopyText(const std::string& s, LPSTR buf, size_t n) {
    if (!buf || n == 0) return 0;
    return static_cast<int>(AfxCopyBounded(buf, n, s.c_str()));
}
}  // namespace

LRESULT DefWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto r = Find(h);
    if (!r) return 0;
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
        // The title is stored here and not in CreateWindowEx, so a procedure that answers
        // WM_NCCREATE without passing it on leaves the text empty.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) r->text = cs->lpszName;
        return TRUE;
    }
    case WM_SETTEXT: {
        r->text = lp ? reinterpret_cast<LPCSTR>(lp) : "";
        if (!r->parent && r->widget) r->widget->setWindowTitle(QString::fromUtf8(r->text.c_str()));
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyText(r->text, reinterpret_cast<LPSTR>(lp), wp);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(r->text.size());
    // Painting nothing still has to take the update region. Without this pair PaintHook would
    // offer WM_PAINT for the window again and again.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH b = r->cls->background;
        if (!b) return 0;
        // A class may give a system colour index plus one in place of a brush. COLOR_WINDOW is 5,
        // so a background of 6 gives GetSysColorBrush(5); the added one keeps index 0 apart from
        // no brush.
        if (reinterpret_cast<uintptr_t>(b) <= 31) b = GetSysColorBrush(static_cast<int>(reinterpret_cast<uintptr_t>(b)) - 1);
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, b);
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_SETFONT:
        r->font = reinterpret_cast<HFONT>(wp);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(r->font);
    case WM_SETREDRAW:
        r->redraw = wp != 0;
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Window words.

LONG_PTR GetWindowLongPtr(HWND h, int index) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_lock);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(r->proc);
    case GWLP_USERDATA: return r->userData;
    case GWLP_ID: return r->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(r->inst);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(r->parent ? r->parent : r->owner);
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<DWORD>(r->style | (r->visible ? WS_VISIBLE : 0) |
                                                                      (r->enabled ? 0 : WS_DISABLED)));
    case GWL_EXSTYLE: return r->exStyle;
    default: break;
    }
    // Tested before the extra bytes, because the same index is a plain offset into them for other
    // classes.
    if (index == DWLP_MSGRESULT && r->cls->name == "#32770") return r->msgResult;
    // The whole value must fit: with 16 extra bytes and 8-byte values, offsets 0 to 8 are good and
    // 9 fails. Since a stored 0 is also returned as 0, only the last error tells the two apart.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > r->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR v;
    std::memcpy(&v, r->extra.data() + index, sizeof v);
    return v;
}

LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> g(g_lock);
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(r->proc);
        r->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_USERDATA: old = r->userData; r->userData = value; return old;
    case GWLP_ID: old = r->id; r->id = static_cast<int>(value); return old;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(static_cast<DWORD>(r->style | (r->visible ? WS_VISIBLE : 0) | (r->enabled ? 0 : WS_DISABLED)));
        // The visible and disabled bits in the new value are dropped, so writing the style neither
        // shows nor enables a window; ShowWindow and EnableWindow do that. The old value returned
        // does contain both bits.
        r->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
        return old;
    case GWL_EXSTYLE: old = r->exStyle; r->exStyle = static_cast<DWORD>(value); return old;
    default: break;
    }
    if (index == DWLP_MSGRESULT && r->cls->name == "#32770") {
        old = r->msgResult;
        r->msgResult = value;
        return old;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > r->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&old, r->extra.data() + index, sizeof old);
    std::memcpy(r->extra.data() + index, &value, sizeof value);
    return old;
}

// ---------------------------------------------------------------------------
// Hierarchy.

HWND GetParent(HWND h) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    return r->parent ? r->parent : r->owner;
}

HWND SetParent(HWND child, HWND newParent) {
    auto r = Find(child);
    auto p = Find(newParent);
    if (!r || (newParent && !p)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    HWND old = r->parent;
    // Runs on the window's own thread because its widget has to be moved along with the record.
    RunOnOwner(child, [&] {
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (old) {
                auto o = g_windows.find(Key(old));
                if (o != g_windows.end()) {
                    auto& c = o->second->children;
                    c.erase(std::remove(c.begin(), c.end(), child), c.end());
                }
            }
            r->parent = newParent;
            if (p) p->children.push_back(child);
        }
        if (r->widget) {
            bool vis = r->visible;
            // Qt hides a widget when its parent changes, so the visibility is restored below. With
            // no new parent the widget becomes a top-level window.
            r->widget->setParent(p ? p->widget.data() : nullptr, p ? Qt::Widget : Qt::Window);
            r->widget->setGeometry(WidgetGeometry(*r));
            r->widget->setVisible(vis);
        }
    });
    return old;
}

HWND GetWindow(HWND h, UINT cmd) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    std::lock_guard<std::mutex> g(g_lock);
    if (cmd == GW_CHILD) return r->children.empty() ? NULL : r->children.front();
    if (cmd == GW_OWNER) return r->owner;
    // Only child windows have a sibling list, kept in their parent, so sibling queries on a
    // top-level window give NULL.
    if (!r->parent) return NULL;
    auto it = g_windows.find(Key(r->parent));
    if (it == g_windows.end()) return NULL;
    auto& sib = it->second->children;
    auto pos = std::find(sib.begin(), sib.end(), h);
    switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return (pos == sib.end() || pos + 1 == sib.end()) ? NULL : *(pos + 1);
    case GW_HWNDPREV: return (pos == sib.end() || pos == sib.begin()) ? NULL : *(pos - 1);
    default: return NULL;
    }
}

HWND GetAncestor(HWND h, UINT flags) {
    auto r = Find(h);
    if (!r) return NULL;
    if (flags == GA_PARENT) return r->parent;
    // Follows parents and not owners, so an owned popup is its own root. Flags other than
    // GA_PARENT all lead here.
    while (r->parent) {
        auto p = Find(r->parent);
        if (!p) break;
        r = p;
    }
    return r->hwnd;
}

// True at any depth below parent, but not for the window itself. A null parent gives FALSE, since
// the walk ends at a window without one.
BOOL IsChild(HWND parent, HWND h) {
    auto r = Find(h);
    while (r && r->parent) {
        if (r->parent == parent) return TRUE;
        r = Find(r->parent);
    }
    return FALSE;
}

HWND GetDlgItem(HWND dlg, int id) {
    auto r = Find(dlg);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    std::lock_guard<std::mutex> g(g_lock);
    for (HWND c : r->children) {
        auto it = g_windows.find(Key(c));
        // Ids are compared as 16-bit words, so a control made with id -1 is also found as 65535.
        // With duplicate ids the child highest in the z-order wins. Grandchildren are not
        // searched.
        if (it != g_windows.end() && static_cast<WORD>(it->second->id) == static_cast<WORD>(id)) return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return NULL;
}

int GetDlgCtrlID(HWND h) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return r->parent ? r->id : 0;
}

HWND GetDesktopWindow() { return NULL; }

BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
    auto r = Find(parent);
    if (!r || !fn) return FALSE;
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> g(g_lock);
        kids = r->children;
    }
    for (HWND c : kids) {
        // The list is a copy, so a child destroyed by an earlier callback can still be in it and
        // is skipped.
        if (!IsWindow(c)) continue;
        if (!fn(c, lp)) return TRUE;
        EnumChildWindows(c, fn, lp);
    }
    return TRUE;
}

HWND FindWindowEx(HWND parent, HWND after, LPCSTR cls, LPCSTR title) {
    std::string wantCls = (cls && !IS_INTRESOURCE(cls)) ? Lower(cls) : std::string();
    std::string wantTitle = title ? Lower(title) : std::string();
    // With a window to start after, matches are ignored until it has been passed in handle order,
    // which is not the z-order. If it is not among this parent's windows, nothing is found.
    bool seen = after == NULL;
    for (auto& r : AllWindows()) {
        if (r->parent != parent || r->messageOnly || r->destroying) continue;
        if (!seen) {
            seen = r->hwnd == after;
            continue;
        }
        if (cls && Lower(r->cls->name.c_str()) != wantCls) continue;
        if (title && Lower(r->text.c_str()) != wantTitle) continue;
        return r->hwnd;
    }
    return NULL;
}

HWND FindWindow(LPCSTR cls, LPCSTR title) {
    if (cls && !IS_INTRESOURCE(cls) && Lower(cls) == "progman") return NULL;
    // This process's windows come first; the rest of the session is asked only when none matches.
    if (HWND h = FindWindowEx(NULL, NULL, cls, title)) return h;
    return FindRemoteWindow(IS_INTRESOURCE(cls) ? nullptr : cls, title);
}

// ---------------------------------------------------------------------------
// Text.

BOOL SetWindowText(HWND h, LPCSTR s) {
    if (!Find(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return static_cast<BOOL>(::SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s ? s : "")));
}

int GetWindowText(HWND h, LPSTR buf, int n) {
    if (!buf || n <= 0) return 0;
    // Emptied first, so the caller has a terminated string even when the call fails.
    buf[0] = 0;
    if (!Find(h)) {
        std::vector<std::string> info;
        bool proxy = false;
        if (RemoteInfo(h, &info, &proxy)) return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(n), info[3].c_str()));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(::SendMessage(h, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLength(HWND h) { return static_cast<int>(::SendMessage(h, WM_GETTEXTLENGTH, 0, 0)); }

// ---------------------------------------------------------------------------
// Geometry.

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Everything that touches the widget runs on the owner thread. The rectangle is stored before
    // any message goes out, so handlers already see the new position and size.
    return RunOnOwner(h, [&] {
        QRect old = r->rect;
        QRect now = old;
        if (!(flags & SWP_NOMOVE)) now.moveTo(x, y);
        if (!(flags & SWP_NOSIZE)) now.setSize(QSize(std::max(cx, 0), std::max(cy, 0)));
        r->rect = now;
        if (r->widget) r->widget->setGeometry(WidgetGeometry(*r));
        if (r->menuBar) r->menuBar->setGeometry(0, 0, now.width(), r->menuHeight);
        LayoutScrollBars(h);
        if (!(flags & SWP_NOZORDER) && r->parent) {
            auto p = Find(r->parent);
            if (p) {
                std::lock_guard<std::mutex> g(g_lock);
                auto& c = p->children;
                // Taken out before the new place is looked up, so the position found is right.
                // With children A, B, C, placing A after C gives B, C, A. An unknown window in
                // after sends it to the bottom.
                c.erase(std::remove(c.begin(), c.end(), h), c.end());
                if (after == HWND_BOTTOM) c.push_back(h);
                else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) c.insert(c.begin(), h);
                else {
                    auto pos = std::find(c.begin(), c.end(), after);
                    c.insert(pos == c.end() ? c.end() : pos + 1, h);
                }
            }
        }
        WINDOWPOS wp{h, after, now.x(), now.y(), now.width(), now.height(), flags};
        ::SendMessage(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
        // WM_WINDOWPOSCHANGED is sent on every call, but WM_SIZE and WM_MOVE only for a real
        // change. Showing or hiding comes last, when the geometry is settled.
        if (now.size() != old.size()) {
            QRect client = ClientRect(*r);
            ::SendMessage(h, WM_SIZE, 0, MAKELPARAM(client.width(), client.height()));
            if (!(flags & SWP_NOREDRAW)) InvalidateRect(h, NULL, TRUE);
        }
        if (now.topLeft() != old.topLeft()) ::SendMessage(h, WM_MOVE, 0, MAKELPARAM(now.x(), now.y()));
        if (flags & SWP_SHOWWINDOW) ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
        if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
    }) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) {
    return SetWindowPos(h, NULL, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {
// The screen position of a window's client area (each level's menu bar
// above its client area counted).
QPoint ScreenOrigin(HWND h) {
    QPoint o;
    auto r = Find(h);
    while (r) {
        // Adds up positions to the top. A child at (10, 5) in a window at (100, 50) with a menu
        // bar 20 high has its origin at (110, 75).
        o += r->rect.topLeft() + QPoint(0, r->menuHeight);
        r = r->parent ? Find(r->parent) : nullptr;
    }
    return o;
}
}  // namespace

BOOL GetWindowRect(HWND h, LPRECT rc) {
    auto r = Find(h);
    if (!r || !rc) {
        SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The window's rectangle starts above its own menu bar, so that height, which ScreenOrigin
    // added, is taken off again.
    QPoint o = ScreenOrigin(h) - QPoint(0, r->menuHeight);
    *rc = RECT{o.x(), o.y(), o.x() + r->rect.width(), o.y() + r->rect.height()};
    return TRUE;
}

BOOL GetClientRect(HWND h, LPRECT rc) {
    auto r = Find(h);
    if (!r || !rc) {
        SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QRect client = ClientRect(*r);
    *rc = RECT{0, 0, client.width(), client.height()};
    return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT p) {
    if (!Find(h) || !p) return FALSE;
    QPoint o = ScreenOrigin(h);
    p->x += o.x();
    p->y += o.y();
    return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT p) {
    if (!Find(h) || !p) return FALSE;
    QPoint o = ScreenOrigin(h);
    p->x -= o.x();
    p->y -= o.y();
    return TRUE;
}

// Windows have no non-client area of their own: the window manager draws
// the frames of top-level windows outside the rectangle.
BOOL AdjustWindowRectEx(LPRECT, DWORD, BOOL, DWORD) { return TRUE; }

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON: return 16;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return kScrollBarSize;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Showing, enabling, focus.

BOOL ShowWindow(HWND h, int cmd) {
    auto r = Find(h);
    if (!r) {
        std::vector<std::string> reply;
        bool proxy = false;
        if (RemoteAction(h, {"show", std::to_string(cmd)}, &reply, &proxy)) return reply.size() > 1 && reply[1] == "1";
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Read before the change, because the result is the earlier visibility and not whether the
    // call worked.
    bool was = r->visible;
    RunOnOwner(h, [&] {
        bool show = cmd != SW_HIDE;
        // No message and no repaint when the state stays the same.
        if (show == r->visible) return;
        ::SendMessage(h, WM_SHOWWINDOW, show, 0);
        r->visible = show;
        if (r->widget) {
            r->widget->setVisible(show);
            if (show && !r->parent && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && !Offscreen()) r->widget->raise();
        }
        if (show) InvalidateRect(h, NULL, TRUE);
    });
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
    auto r = Find(h);
    if (!r) {
        std::vector<std::string> info;
        bool proxy = false;
        if (RemoteInfo(h, &info, &proxy)) return info[1] == "1";
    }
    // A window counts as visible only if each of its parents is too. A parent missing from the
    // table ends the walk with FALSE.
    while (r) {
        if (!r->visible) return FALSE;
        if (!r->parent) return TRUE;
        r = Find(r->parent);
    }
    return FALSE;
}

BOOL EnableWindow(HWND h, BOOL enable) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled = !r->enabled;
    RunOnOwner(h, [&] {
        bool on = enable != FALSE;
        if (on == r->enabled) return;
        r->enabled = on;
        if (r->widget) r->widget->setEnabled(on);
        // A disabled window must not keep the focus, nor may a window inside it. This runs on the
        // owner thread, as SetFocus requires for dropping the focus.
        if (!on && (g_focus == h || IsChild(h, g_focus))) SetFocus(NULL);
        ::SendMessage(h, WM_ENABLE, on, 0);
    });
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND h) {
    auto r = Find(h);
    return r && r->enabled ? TRUE : FALSE;
}

HWND SetFocus(HWND h) {
    std::shared_ptr<WndRec> r;
    if (h) {
        r = Find(h);
        if (!r) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return NULL;
        }
        // A window takes the focus only from its own thread, and clearing it needs the GUI thread;
        // other callers get NULL without a last error.
        if (!IsOwnerThread(*r)) return NULL;
    } else if (!OnGuiThread()) {
        return NULL;
    }
    HWND old = g_focus;
    if (old == h) return old;
    // WM_KILLFOCUS goes out while g_focus still names the old window, WM_SETFOCUS after it names
    // the new one. GetFocus in a handler follows that order.
    if (old && IsWindow(old)) ::SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
    g_focus = h;
    if (r && r->widget) r->widget->setFocus(Qt::OtherFocusReason);
    if (h) ::SendMessage(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return OnGuiThread() ? g_focus : NULL; }

HWND GetActiveWindow() {
    if (!OnGuiThread()) return NULL;
    HWND f = g_focus;
    // There is no separate active window: it is the root of the focused one. Without a focus, the
    // first visible and enabled top-level window in handle order stands in.
    if (f) return GetAncestor(f, GA_ROOT);
    for (auto& r : AllWindows())
        if (!r->parent && r->visible && r->enabled && !r->messageOnly && !r->destroying) return r->hwnd;
    return NULL;
}

BOOL SetForegroundWindow(HWND h) {
    if (!Find(h)) {
        std::vector<std::string> reply;
        bool proxy = false;
        return RemoteAction(h, {"raise"}, &reply, &proxy) ? TRUE : FALSE;
    }
    return RunOnOwner(h, [&] {
        if (QWidget* w = WidgetOf(h); w && !Offscreen()) {
            w->raise();
            w->activateWindow();
        }
    }) ? TRUE : FALSE;
}

BOOL BringWindowToTop(HWND h) { return SetForegroundWindow(h); }

// ---------------------------------------------------------------------------
// Invalidation.

BOOL InvalidateRect(HWND h, const RECT* rc, BOOL erase) {
    auto r = Find(h);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (r->messageOnly) return TRUE;
    // RECT excludes its right and bottom edges while a QRect built from two points includes them,
    // hence the -1: {0, 0, 10, 10} becomes 10 by 10 pixels.
    QRect area = rc ? QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1)) : ClientRect(*r);
    if (r->control) {
        // Qt paints its own controls.
        if (OnGuiThread()) WidgetUpdated(h, area);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        r->update += area & ClientRect(*r);
        // A call without erase does not withdraw an earlier request; the flag stays until the
        // region is painted or fully validated.
        if (erase) r->erase = true;
    }
    if (!IsOwnerThread(*r)) PostMessage(h, WM_NULL, 0, 0);  // wakes the owner to paint
    return TRUE;
}

BOOL ValidateRect(HWND h, const RECT* rc) {
    auto r = Find(h);
    if (!r) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    if (rc) r->update -= QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    else r->update = QRegion();
    if (r->update.isEmpty()) r->erase = false;
    return TRUE;
}

BOOL GetUpdateRect(HWND h, LPRECT rc, BOOL) {
    auto r = Find(h);
    if (!r) return FALSE;
    std::lock_guard<std::mutex> g(g_lock);
    QRect b = r->update.boundingRect();
    // The +1 turns Qt's inclusive edges back into those of a RECT. The region itself is only read,
    // so the paint stays due.
    if (rc) *rc = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    return !b.isEmpty();
}

BOOL UpdateWindow(HWND h) {
    auto r = Find(h);
    if (!r) return FALSE;
    // From another thread this only wakes the owner, which paints in its own time; the caller
    // cannot count on the painting being done on return.
    if (!IsOwnerThread(*r)) {
        PostMessage(h, WM_NULL, 0, 0);
        return TRUE;
    }
    bool pending;
    {
        std::lock_guard<std::mutex> g(g_lock);
        pending = !r->update.isEmpty();
    }
    // Sent straight to the procedure without waiting for the queue, and after the lock is
    // released, because the handler takes it again.
    if (pending && IsWindowVisible(h)) ::SendMessage(h, WM_PAINT, 0, 0);
    return TRUE;
}

namespace afxui {
// BeginPaint's half: the region to paint, cleared; the erase flag taken.
QRegion TakeUpdate(HWND h, bool* erase) {
    // For a missing window *erase is not written, so the caller has to set it beforehand. The
    // region is cleared before painting starts, so an InvalidateRect made while painting is kept
    // for the next WM_PAINT.
    auto r = Find(h);
    if (!r) return QRegion();
    std::lock_guard<std::mutex> g(g_lock);
    QRegion u = r->update;
    *erase = r->erase;
    r->update = QRegion();
    r->erase = false;
    return u;
}
}  // namespace afxui

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT t) {
    if (!t || t->cbSize < sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto r = afxui::Find(t->hwndTrack);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (t->dwFlags & TME_LEAVE) {
        std::lock_guard<std::mutex> g(afxui::TableLock());
        // Together with TME_CANCEL the request is withdrawn, otherwise it is set. Calls without
        // TME_LEAVE succeed and change nothing.
        r->trackLeave = !(t->dwFlags & TME_CANCEL);
    }
    return TRUE;
}
