// The test controls of the window layer.
#include <afxtest.h>

#include "../ui/ui_internal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <sstream>

// Qt keeps caches for the life of the process (fonts, the platform
// plugin's objects); the leak checker is told so here, which every test
// program linking afxtest picks up.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // LeakSanitizer takes one pattern per line, so each entry needs its own newline.
    return "leak:libQt6Core.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

namespace afx::test {
namespace {

// A handler waiting for its window. ModalIdle moves it from g_modals to g_active once a window
// matches.
struct PendingModal {
    ModalMatch match;
    ModalHandler handler;
};

// The answer for one coming message box; id 0 accepts whichever box comes next.
struct Expect {
    UINT id;
    int answer;
};

std::deque<PendingModal> g_modals;
// Loops whose handler is running (by window), and loops without one.
std::map<uintptr_t, ModalHandler> g_active;
bool g_strict = true;
int g_maxIdle = 50;
std::vector<afx::MessageBoxCall> g_boxes;
std::deque<Expect> g_expect;
int g_defaultAnswer = 0;
std::deque<MenuHandler> g_menus;

UINT MenuHook(HMENU menu, HWND) {
    if (g_menus.empty()) {
        ADD_FAILURE() << "a popup menu came up with no handler for it";
        return 0;
    }
    // The handler leaves the queue before it runs, so it can queue handlers for further menus
    // itself. Menus are not matched: the first handler queued gets the first menu.
    MenuHandler h = std::move(g_menus.front());
    g_menus.pop_front();
    return h(menu);
}

// Criteria left at zero or empty are not compared, so a match with none set takes the first modal
// window that comes up.
bool Matches(const ModalMatch& m, HWND h, int kind) {
    if (m.kind && m.kind != kind) return false;
    if (m.templateId && m.templateId != afx::DialogTemplateId(h)) return false;
    if (!m.caption.empty()) {
        char buf[256] = "";
        ::GetWindowText(h, buf, sizeof buf);
        if (m.caption != buf) return false;
    }
    return true;
}

// A CDialog is closed through EndDialog and another window through EndModalLoop. A handle without
// a permanent CWnd is left alone.
void EndLoop(HWND h, int result) {
    CWnd* w = CWnd::FromHandlePermanent(h);
    if (auto* d = dynamic_cast<CDialog*>(w)) d->EndDialog(result);
    else if (w) w->EndModalLoop(result);
}

// Runs on the idle passes of a modal loop and drives the handler that belongs to its window. The
// handler is claimed once and then called pass after pass until it returns true, so it can press
// something, let the loop work and look again. TRUE asks for another pass.
BOOL ModalIdle(HWND h, int kind, int idle) {
    auto key = reinterpret_cast<uintptr_t>(h);
    auto it = g_active.find(key);
    // A handler is claimed only on the pass with idle count 1, and the earliest queued match wins.
    // One queued while the window is already at a later count has to wait until the count is 1
    // again.
    if (it == g_active.end() && idle == 1) {
        for (auto m = g_modals.begin(); m != g_modals.end(); ++m) {
            if (Matches(m->match, h, kind)) {
                it = g_active.emplace(key, m->handler).first;
                g_modals.erase(m);
                break;
            }
        }
    }
    if (it == g_active.end()) {
        // In strict mode an unclaimed window fails the test and is closed with -1, so that the
        // test does not hang.
        if (g_strict && idle >= 3) {
            ADD_FAILURE() << "a modal window came up with no handler for it:\n" << DumpWindowTree(h);
            EndLoop(h, -1);
        }
        return FALSE;
    }
    ModalContext ctx;
    ctx.hwnd = h;
    ctx.kind = kind;
    ctx.idle = idle;
    ctx.templateId = afx::DialogTemplateId(h);
    // A copy is called because the handler may run nested loops or Reset, which change g_active.
    // Since each pass starts from the stored handler, state that must last between passes belongs
    // outside its by-value captures.
    ModalHandler handler = it->second;
    bool done = handler(ctx);
    // True drops the handler even if the window is still open; it does not end the loop by itself.
    if (done) {
        g_active.erase(key);
        return FALSE;
    }
    // With the default limit of 50, a handler still unfinished at idle count 50 fails the test and
    // its window is closed with -1.
    if (g_strict && idle >= g_maxIdle) {
        ADD_FAILURE() << "a modal handler did not finish:\n" << DumpWindowTree(h);
        g_active.erase(key);
        EndLoop(h, -1);
        return FALSE;
    }
    return TRUE;  // run again on the next pass
}

int BoxHook(const afx::MessageBoxCall& call) {
    // The call is recorded before it is checked, so Boxes also shows the unexpected ones. A wrong
    // id uses up the expectation and still returns its answer: with 5 expected and 7 shown, the
    // test fails but the code under test goes on as scripted.
    g_boxes.push_back(call);
    if (!g_expect.empty()) {
        Expect e = g_expect.front();
        g_expect.pop_front();
        if (e.id && e.id != call.stringId)
            ADD_FAILURE() << "message box " << call.stringId << " (\"" << call.text.GetString() << "\") where "
                          << e.id << " was expected";
        return e.answer;
    }
    return g_defaultAnswer;
}

}  // namespace

void Init() {
    // Overwrite is off here, so a platform chosen in the environment wins. Qt reads the variable
    // when its application object is created, hence before EnsureGui.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("NTX_AFX_TEST", "1", 1);
    afxui::EnsureGui();
    afx::SetModalIdleHook(&ModalIdle);
    afx::SetMessageBoxHook(&BoxHook);
    afx::SetMenuHook(&MenuHook);
}

void OnMenu(MenuHandler handler) { g_menus.push_back(std::move(handler)); }

// Puts the scripted state back to its starting values and leaves the hooks installed. Unused
// handlers and expectations vanish without a failure, so check PendingModalHandlers and
// PendingBoxes first.
void Reset() {
    g_modals.clear();
    g_active.clear();
    g_boxes.clear();
    g_expect.clear();
    g_defaultAnswer = 0;
    g_menus.clear();
    g_strict = true;
    g_maxIdle = 50;
}

CString ModalContext::Text(int id) const {
    CString s;
    if (HWND h = Item(id)) CWnd::FromHandle(h)->GetWindowText(s);
    return s;
}

CString ModalContext::Caption() const {
    CString s;
    CWnd::FromHandle(hwnd)->GetWindowText(s);
    return s;
}

void ModalContext::Press(int id) const {
    HWND b = Item(id);
    if (!b) {
        ADD_FAILURE() << "no button " << id << " in\n" << DumpWindowTree(hwnd);
        return;
    }
    ::SendMessage(b, BM_CLICK, 0, 0);
}

void ModalContext::End(int result) const { EndLoop(hwnd, result); }

void OnModal(const ModalMatch& match, ModalHandler handler) { g_modals.push_back({match, std::move(handler)}); }

// maxIdle counts only in strict mode; without it, unclaimed windows stay open and handlers are
// called without a limit.
void SetStrict(bool strict, int maxIdle) {
    g_strict = strict;
    g_maxIdle = maxIdle;
}

size_t PendingModalHandlers() { return g_modals.size(); }

const std::vector<afx::MessageBoxCall>& Boxes() { return g_boxes; }
void ExpectBox(UINT id, int answer) { g_expect.push_back({id, answer}); }
void AnswerBoxes(int answer) { g_defaultAnswer = answer; }
size_t PendingBoxes() { return g_expect.size(); }

// Alternates between Qt's events and the thread's message queue, since work in either can cause
// work in the other, for at most 1000 rounds.
void PumpUntilIdle() {
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        MSG msg;
        bool any = false;
        while (::PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
            any = true;
            // PM_REMOVE has taken the quit message off the queue, so it is posted again with its
            // exit code for the loop outside.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            // As a thread's loop: the thread's and the windows' pre-translation
            // (accelerators, dialog keys) first.
            CWinThread* thread = AfxGetThread();
            // Without a thread object only the windows get to pre-translate. A message consumed
            // here must not be dispatched as well.
            if (thread ? thread->PreTranslateMessage(&msg) : afxui::PreTranslateWindows(&msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
        // A round without messages lets Qt run once more, as that may post new ones; only a queue
        // still empty afterwards counts as idle.
        if (!any) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!::PeekMessage(&msg, NULL, 0, 0, PM_NOREMOVE)) return;
        }
    }
}

void Click(HWND h) {
    QWidget* w = afxui::WidgetOf(h);
    if (!w) {
        ADD_FAILURE() << "no widget behind window " << reinterpret_cast<uintptr_t>(h);
        return;
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void Type(HWND h, const char* text) {
    QWidget* w = afxui::WidgetOf(h);
    if (!w) {
        ADD_FAILURE() << "no widget behind window " << reinterpret_cast<uintptr_t>(h);
        return;
    }
    QTest::keyClicks(w, QString::fromUtf8(text));
}

void Key(HWND h, int vk, bool shift) {
    QWidget* w = afxui::WidgetOf(h);
    if (!w) {
        ADD_FAILURE() << "no widget behind window " << reinterpret_cast<uintptr_t>(h);
        return;
    }
    Qt::Key key;
    switch (vk) {
    case VK_TAB: key = shift ? Qt::Key_Backtab : Qt::Key_Tab; break;
    case VK_RETURN: key = Qt::Key_Return; break;
    case VK_ESCAPE: key = Qt::Key_Escape; break;
    case VK_LEFT: key = Qt::Key_Left; break;
    case VK_RIGHT: key = Qt::Key_Right; break;
    case VK_UP: key = Qt::Key_Up; break;
    case VK_DOWN: key = Qt::Key_Down; break;
    case VK_PRIOR: key = Qt::Key_PageUp; break;
    case VK_NEXT: key = Qt::Key_PageDown; break;
    case VK_HOME: key = Qt::Key_Home; break;
    case VK_END: key = Qt::Key_End; break;
    // Letters and digits have the same numbers as virtual keys and as Qt keys, so they pass
    // through unchanged.
    default: key = static_cast<Qt::Key>(vk); break;
    }
    QTest::keyClick(w, key, shift ? Qt::ShiftModifier : Qt::NoModifier);
}

namespace {
// Fails the test itself when there is no widget, so callers just return on null.
QWidget* WidgetFor(HWND h) {
    QWidget* w = afxui::WidgetOf(h);
    if (!w) ADD_FAILURE() << "no widget behind window " << reinterpret_cast<uintptr_t>(h);
    return w;
}
}  // namespace

void Chord(HWND h, int vk, bool shift, bool ctrl, bool alt) {
    QWidget* w = WidgetFor(h);
    if (!w) return;
    Qt::Key key = static_cast<Qt::Key>(vk);
    // Both sides number the function keys consecutively: VK_F5 is VK_F1 + 4 and becomes Qt::Key_F1
    // + 4, which is Key_F5.
    if (vk >= VK_F1 && vk <= VK_F12) key = static_cast<Qt::Key>(Qt::Key_F1 + (vk - VK_F1));
    else if (vk == VK_DELETE) key = Qt::Key_Delete;
    else if (vk == VK_INSERT) key = Qt::Key_Insert;
    Qt::KeyboardModifiers m;
    if (shift) m |= Qt::ShiftModifier;
    if (ctrl) m |= Qt::ControlModifier;
    if (alt) m |= Qt::AltModifier;
    QTest::keyClick(w, key, m);
}

void ClickAt(HWND h, int x, int y) {
    if (QWidget* w = WidgetFor(h)) QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
}

void MoveTo(HWND h, int x, int y) {
    QWidget* w = WidgetFor(h);
    if (!w) return;
    QPointF local(x, y);
    // The event goes straight to the widget with no button down; the real cursor does not move.
    QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void Leave(HWND h) {
    QWidget* w = WidgetFor(h);
    if (!w) return;
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

bool HasWindowIcon(HWND h) {
    QWidget* w = WidgetFor(h);
    return w && !w->windowIcon().isNull();
}

CString ToolTipOf(HWND h) {
    QWidget* w = WidgetFor(h);
    return w ? CString(w->toolTip().toUtf8().constData()) : CString();
}

void Drop(HWND h, const std::vector<std::string>& paths, int x, int y) {
    QWidget* w = WidgetFor(h);
    if (!w) return;
    QMimeData md;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    md.setUrls(urls);
    // The drop goes where the desktop's drag would end: the widget under the
    // point, else the nearest parent that accepts drops.
    QPoint at(x, y);
    while (w && !w->acceptDrops()) {
        // When not even the top-level window accepts drops, nothing is sent and no failure is
        // recorded.
        if (w->isWindow()) return;
        // The point is carried into the parent's coordinates: (5,5) in a child placed at (10,20)
        // becomes (15,25).
        at = w->mapToParent(at);
        w = w->parentWidget();
    }
    if (!w) return;
    QDragEnterEvent enter(at, Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    // As in a real drag, a widget that refuses the enter event never sees the drop.
    if (!enter.isAccepted()) return;
    QDropEvent e(QPointF(at), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

namespace {
// Updates the window before its children, then walks the siblings, so the whole tree below h is
// covered.
void IdleTree(HWND h) {
    ::SendMessage(h, 0x0363 /* WM_IDLEUPDATECMDUI */, TRUE, 0);
    for (HWND c = ::GetWindow(h, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) IdleTree(c);
}
}  // namespace

void IdleUpdate(HWND h) {
    if (h) IdleTree(h);
}

namespace {
// Writes one line per window, indented by two spaces per level, with screen coordinates, and
// children follow their parent. Texts are cut to 127 characters; the buffers start empty, so a
// failed query prints nothing.
void Dump(std::ostringstream& o, HWND h, int depth) {
    char cls[64] = "", text[128] = "";
    ::GetClassName(h, cls, sizeof cls);
    ::GetWindowText(h, text, sizeof text);
    RECT r{};
    ::GetWindowRect(h, &r);
    o << std::string(static_cast<size_t>(depth) * 2, ' ') << cls << " id=" << ::GetDlgCtrlID(h) << " \"" << text << "\" ("
      << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")" << (::IsWindowVisible(h) ? "" : " hidden")
      << (::IsWindowEnabled(h) ? "" : " disabled") << (::GetFocus() == h ? " focus" : "") << "\n";
    for (HWND c = ::GetWindow(h, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) Dump(o, c, depth + 1);
}
}  // namespace

std::string DumpWindowTree(HWND h) {
    std::ostringstream o;
    if (h) Dump(o, h, 0);
    return o.str();
}

// Unlike the input helpers, a missing widget gives a null image without failing the test; Grab
// turns that into false.
QImage GrabImage(HWND h) {
    QWidget* w = afxui::WidgetOf(h);
    if (!w) return QImage();
    return w->grab().toImage();
}

bool Grab(HWND h, const std::string& path) {
    QImage img = GrabImage(h);
    return !img.isNull() && img.save(QString::fromStdString(path), "PNG");
}

}  // namespace afx::test
