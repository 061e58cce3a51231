// Inside the window layer: the window table, classes, the GUI thread and
// the control implementations. Not installed for the suite.
#pragma once

#include <afxwin.h>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>

class QPainter;

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace afxui {

// Private messages of the layer (inside the range the platform reserves).
inline constexpr UINT kMsgInvoke = 0x03F0;   // lParam: std::function<void()>*, run on the owner
inline constexpr UINT kMsgRefire = 0x03F1;   // a control's notification raised outside a dispatch
inline constexpr UINT kMsgRefireScroll = 0x03F2;  // the same for WM_HSCROLL/WM_VSCROLL (lParam: vertical)

class Control;

struct ClassRec {
    std::string name;  // as registered
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cbWndExtra = 0;
    HINSTANCE inst = NULL;
    HICON icon = NULL;
    HCURSOR cursor = NULL;
    HBRUSH background = NULL;
    std::string menuName;
    bool builtIn = false;
    // Built-in controls: makes the Qt side of a new window.
    std::function<Control*(HWND, const CREATESTRUCT&)> factory;
    int windows = 0;
};

struct WndRec {
    HWND hwnd = NULL;
    DWORD tid = 0;
    std::shared_ptr<ClassRec> cls;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;  // DWLP_MSGRESULT
    int id = 0;
    DWORD style = 0, exStyle = 0;
    HWND parent = NULL, owner = NULL;
    std::vector<HWND> children;  // z-order: first is top
    std::string text;
    QRect rect;  // relative to the parent's client area (screen for top-level windows)
    bool visible = false, enabled = true, messageOnly = false, destroying = false;
    HINSTANCE inst = NULL;
    QRegion update;
    bool erase = false;
    bool redraw = true;
    bool trackLeave = false;  // TrackMouseEvent(TME_LEAVE) asked
    HFONT font = NULL;
    HMENU menu = NULL;  // top-level windows: the menu bar
    UINT defId = IDOK;  // dialogs: DM_SETDEFID
    UINT templateId = 0;  // dialogs: the template they were made from
    int modalKind = 0;    // afx::ModalKind of a modal window
    int baseX = 0, baseY = 0;  // dialogs: the base units of their font
    CWnd* pWnd = nullptr;  // the permanent CWnd, if any
    CWinThread* context = nullptr;  // the GUI-hosted thread that made it
    std::vector<char> extra;
    // GUI thread only.
    QPointer<QWidget> widget;
    QPointer<QWidget> menuBar;  // top-level windows with a menu: above the client area
    int menuHeight = 0;         // its height: the client area starts below it
    Control* control = nullptr;
    QImage backing;  // custom windows
    // Window scroll bars, SB_HORZ and SB_VERT; shown while the style has
    // WS_HSCROLL / WS_VSCROLL.
    struct ScrollBar {
        int min = 0, max = 100, pos = 0, track = 0;
        UINT page = 0;
        bool enabled = true;
        QPointer<QWidget> bar;  // GUI thread only
    } scroll[2];
};

// The thickness of a window scroll bar.
inline constexpr int kScrollBarSize = 16;

// The table. Records are reached by handle under the lock; a record stays
// alive while a shared pointer to it is held.
std::mutex& TableLock();
std::shared_ptr<WndRec> Find(HWND h);
std::vector<std::shared_ptr<WndRec>> AllWindows();

// The GUI thread: the first that made a widget window (normally main).
bool OnGuiThread();
DWORD GuiThreadId();
// Creates the QApplication and joins the GUI thread's queue to Qt.
void EnsureGui();
// Runs fn on the owner thread of hwnd (the GUI thread for widget windows)
// as a sent message: the caller blocks and keeps serving its own sends.
// FALSE with 1400 when the window is gone.
bool RunOnOwner(HWND hwnd, const std::function<void()>& fn);
// Runs fn on the GUI thread (directly when already there).
void RunOnGui(const std::function<void()>& fn);

// Depth of window procedure calls on this thread (notifications raised at
// depth 0 are deferred, see Control::Notify).
int DispatchDepth();

// Widget helpers.
QWidget* WidgetOf(HWND h);
QRect ClientRect(const WndRec& r);
// Places (and makes, hides) the window's scroll bar widgets; GUI thread.
void LayoutScrollBars(HWND h);
// Paints the caret of the window's thread when it belongs to h.
void PaintCaret(HWND h, QPainter& p, int inset);
// The pointer's last screen position, from input or SetCursorPos.
void NoteCursorPos(POINT pt);
// Where a window's widget sits in its parent's widget (below the parent's
// menu bar).
QRect WidgetGeometry(const WndRec& r);
// The menu bar of a top-level window shown, rebuilt or removed after
// SetMenu/DrawMenuBar; the client area and the children follow.
void UpdateMenuBar(HWND h);
// Fills a Qt menu bar from the menu model: a popup asks its owner
// (WM_INITMENUPOPUP) each time it opens, an item chosen is WM_COMMAND.
void FillMenuBar(QWidget* menuBar, HMENU hMenu, HWND hOwner);
// Font of a window as Qt sees it (WM_SETFONT, else the dialog default).
QFont QtFontOf(HFONT f);
HFONT DefaultGuiFont();

// The built-in controls: a Qt widget behind a predefined class.
class Control {
public:
    explicit Control(HWND h) : hwnd_(h) {}
    virtual ~Control() = default;
    virtual QWidget* widget() = 0;
    // Handles the class messages; `handled` FALSE passes on to DefWindowProc.
    virtual LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp, bool& handled) = 0;
    virtual UINT DlgCode() { return 0; }
    HWND hwnd() const { return hwnd_; }
    // WM_COMMAND to the parent: at once inside a dispatch, else posted.
    void Notify(UINT code);
    // WM_HSCROLL (or WM_VSCROLL) to the parent, at once or posted as Notify.
    void NotifyScroll(UINT code, int pos, bool vertical);

protected:
    HWND hwnd_;
};

void RegisterBuiltInClasses();
// The tool bar and status bar classes (bars.cpp).
void RegisterBarClasses();
void RegisterRebarClass();  // bars_rebar.cpp
// The session-wide lookup (session.cpp).
void StartSessionServer();
HWND FindRemoteWindow(LPCSTR cls, LPCSTR title);
bool RemoteInfo(HWND h, std::vector<std::string>* info, bool* isProxy);
bool RemoteAction(HWND h, const std::vector<std::string>& req, std::vector<std::string>* reply, bool* isProxy);
void AddBuiltInClass(std::shared_ptr<ClassRec> c);
HDC NewWindowDC(HWND h, const QRegion* clip);
void FreeDc(HDC h);
void DeleteGdiTemps();
LRESULT CALLBACK DefDlgProcImpl(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// The DC behind an HDC.
struct DcRec;
// The image a window draws into (custom windows), or null.
QImage* BackingOf(HWND h);
void WidgetUpdated(HWND h, const QRect& r);

// Modal loops in progress (innermost last); the test driver reads them.
struct ModalFrame {
    HWND hwnd;
    int kind;  // afx::ModalKind
    int idle = 0;
};
std::vector<ModalFrame>& ModalStack();

// GUI-hosted threads (frame_thread.cpp): whether t is a running context,
// its end after the current dispatch, and the running contexts.
bool IsHostedContext(CWinThread* t);
void EndHostedContextLater(CWinThread* t);
std::vector<CWinThread*> HostedContexts();

// The windows' own pre-translation of a message (up the parent chain to
// the top-level window), as a thread's loop runs it.
BOOL PreTranslateWindows(MSG* pMsg);

// A frame's walk over a popup at WM_INITMENUPOPUP: every item asks the
// routing of target for its state; with autoEnable an item without any
// handler is grayed (system command ids excepted).
void UpdateMenuPopup(CCmdTarget* target, CMenu* popup, BOOL sysMenu, BOOL autoEnable);

// Modifier state of the last key queued for a custom window: what
// accelerators compare with.
void SetKeyModifiers(bool shift, bool ctrl, bool alt);
bool ShiftDown();
bool CtrlDown();
bool AltDown();
// A key of a person (or a test) on a custom window: WM_KEYDOWN or, with
// Alt, WM_SYSKEYDOWN queued for the window.
void QueueKey(HWND h, UINT vk, bool shift, bool ctrl, bool alt);

// Files dropped on a window: WM_DROPFILES posted to the nearest window up
// the parent chain that accepts files; false when none does.
bool DropFiles(HWND h, const std::vector<std::string>& paths, QPoint clientPt);
// A DIB resource (header onwards) as an image; null when it cannot be read.
QImage DibToImage(const void* dib, size_t size);

// The owner-draw or colour message (by message and lParam) that a CWnd's
// OnWndMsg already offered to the control, which declined it: the dialog
// default does not offer it again. Set for the WindowProc call only.
struct ReflectDeclined {
    UINT msg = 0;
    LPARAM lp = 0;
};
extern thread_local ReflectDeclined t_reflectDeclined;

}  // namespace afxui
