// The window manager: classes, creation and destruction order, procedures
// and subclassing, message maps, painting, and calls from other threads.
#include <afxtest.h>

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks window classes, creation, destruction, subclassing, message maps, painting and
// cross-thread calls against live windows. The trace tests create windows whose procedure appends
// "text:message" to a shared vector and compare it with the whole expected sequence; the map and
// thread tests drive a CWnd subclass that records its handler calls. Both tests that compare
// sequences clear the vector first, since it outlives a test. The teardown pumps until idle before
// it counts pending modal handlers, so work still queued gets its chance to finish.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
    }
    void TearDown() override {
        afx::test::PumpUntilIdle();
        EXPECT_EQ(afx::test::PendingModalHandlers(), 0u);
    }
};

// A trace of the messages a window procedure saw.
std::vector<std::string> g_trace;
// When not zero, this is what TraceProc returns for WM_CREATE. It must go back to zero after use,
// or later windows of the class would get the same answer.
LRESULT g_createAnswer = 0;

// Null marks a message that is not traced. Adding a case here changes the expected sequences of
// the creation and destruction tests.
const char* Name(UINT m) {
    switch (m) {
    case WM_NCCREATE: return "NCCREATE";
    case WM_CREATE: return "CREATE";
    case WM_SIZE: return "SIZE";
    case WM_MOVE: return "MOVE";
    case WM_SHOWWINDOW: return "SHOWWINDOW";
    case WM_DESTROY: return "DESTROY";
    case WM_NCDESTROY: return "NCDESTROY";
    default: return nullptr;
    }
}

LRESULT CALLBACK TraceProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (const char* n = Name(m)) {
        char text[64] = "";
        // On Windows it is the default handling of WM_NCCREATE that stores the window text, so
        // here the name comes from the CREATESTRUCT the message carries.
        if (m == WM_NCCREATE) AfxCopyBounded(text, sizeof text, reinterpret_cast<CREATESTRUCT*>(l)->lpszName);
        else GetWindowText(h, text, sizeof text);
        g_trace.push_back(std::string(text) + ":" + n);
    }
    // The entry is pushed before this return, so a window that is refused still shows its CREATE
    // in the trace.
    if (m == WM_CREATE && g_createAnswer) return g_createAnswer;
    return DefWindowProc(h, m, w, l);
}

// The class outlives a single test, so the flag keeps a second call from failing as already
// registered. A failed ASSERT leaves this helper, not the calling test, and the flag then stays
// false.
void RegisterTraceClass() {
    static bool done = false;
    if (done) return;
    WNDCLASS wc{};
    wc.lpfnWndProc = TraceProc;
    wc.lpszClassName = "TraceClass";
    // A class background may be a system colour index plus one instead of a brush: COLOR_WINDOW is
    // 5, so 6 is stored. The added one keeps index 0 apart from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    ASSERT_NE(RegisterClass(&wc), 0);
    done = true;
}

TEST_F(UiTest, ClassRegistrationFollowsThePlatformRules) {
    RegisterTraceClass();
    WNDCLASS wc{};
    wc.lpfnWndProc = TraceProc;
    wc.lpszClassName = "traceclass";  // names compare without case
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    WNDCLASS info{};
    ASSERT_TRUE(GetClassInfo(NULL, "TRACECLASS", &info));
    EXPECT_EQ(info.lpfnWndProc, &TraceProc);
    EXPECT_FALSE(GetClassInfo(NULL, "NoSuchClass", &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    HWND h = CreateWindowEx(0, "TraceClass", "w", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(h);
    // The window just made holds the class, so unregistering is refused while it lives.
    EXPECT_FALSE(UnregisterClass("TraceClass", NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(h);

    EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // WS_CHILD with a null parent is refused, and the class name being good does not help.
    EXPECT_EQ(CreateWindowEx(0, "TraceClass", "", WS_CHILD, 0, 0, 1, 1, NULL, NULL, NULL, NULL), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    char name[32];
    HWND b = CreateWindowEx(0, "button", "x", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(b);
    GetClassName(b, name, sizeof name);
    // The answer is the spelling the class was registered with, not the "button" passed to
    // CreateWindowEx.
    EXPECT_STREQ(name, "Button");
    DestroyWindow(b);
}

TEST_F(UiTest, CreationAndDestructionSendTheirMessagesInOrder) {
    RegisterTraceClass();
    g_trace.clear();
    HWND top = CreateWindowEx(0, "TraceClass", "top", WS_POPUP | WS_VISIBLE, 5, 6, 100, 80, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(top);
    // For a child window the menu argument carries the control id, here 1 and 2. The children lack
    // WS_VISIBLE, which is why the expected trace has no SHOWWINDOW for them.
    HWND a = CreateWindowEx(0, "TraceClass", "a", WS_CHILD, 0, 0, 10, 10, top, (HMENU)1, NULL, NULL);
    HWND b = CreateWindowEx(0, "TraceClass", "b", WS_CHILD, 0, 0, 10, 10, top, (HMENU)2, NULL, NULL);
    ASSERT_TRUE(a && b);
    // Children keep creation order as z-order.
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetDlgItem(top, 2), b);
    EXPECT_EQ(GetDlgCtrlID(b), 2);

    std::vector<std::string> created{"top:NCCREATE", "top:CREATE", "top:SIZE", "top:MOVE", "top:SHOWWINDOW",
                                     "a:NCCREATE", "a:CREATE", "a:SIZE", "a:MOVE",
                                     "b:NCCREATE", "b:CREATE", "b:SIZE", "b:MOVE"};
    EXPECT_EQ(g_trace, created);

    g_trace.clear();
    ASSERT_TRUE(DestroyWindow(top));
    // WM_DESTROY parent first, WM_NCDESTROY children first.
    std::vector<std::string> destroyed{"top:DESTROY", "a:DESTROY", "b:DESTROY", "a:NCDESTROY", "b:NCDESTROY",
                                       "top:NCDESTROY"};
    EXPECT_EQ(g_trace, destroyed);
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UiTest, CreateAnsweringMinusOneDestroysTheWindow) {
    RegisterTraceClass();
    g_trace.clear();
    g_createAnswer = -1;
    HWND h = CreateWindowEx(0, "TraceClass", "bad", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    // Creation sends its messages before it returns, so the forced answer can be taken back at
    // once.
    g_createAnswer = 0;
    EXPECT_EQ(h, nullptr);
    // There is no SIZE or MOVE, because those follow a successful WM_CREATE, yet the window still
    // gets both destruction messages.
    std::vector<std::string> want{"bad:NCCREATE", "bad:CREATE", "bad:DESTROY", "bad:NCDESTROY"};
    EXPECT_EQ(g_trace, want);
}

// Subclassing: the new procedure sees the messages first and reaches the
// class procedure through CallWindowProc.
WNDPROC g_old = nullptr;
int g_subSeen = 0;
LRESULT CALLBACK SubProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SETTEXT) {
        ++g_subSeen;
        // Only the text pointer is replaced. Calling the saved procedure, rather than sending the
        // message again, keeps SubProc from entering itself.
        return CallWindowProc(g_old, h, m, w, reinterpret_cast<LPARAM>("changed"));
    }
    return CallWindowProc(g_old, h, m, w, l);
}

TEST_F(UiTest, SubclassedControlReachesItsClassProcedure) {
    HWND top = CreateWindowEx(0, "#32770", "dlg", WS_POPUP, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    HWND edit = CreateWindowEx(0, "Edit", "one", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, top, (HMENU)10, NULL, NULL);
    ASSERT_TRUE(edit);
    // The call answers the previous procedure, which SubProc needs for each message it passes on.
    g_old = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubProc)));
    ASSERT_NE(g_old, nullptr);
    EXPECT_EQ(GetWindowLongPtr(edit, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&SubProc));
    SetWindowText(edit, "two");
    char buf[16];
    GetWindowText(edit, buf, sizeof buf);
    EXPECT_STREQ(buf, "changed");
    EXPECT_EQ(g_subSeen, 1);
    // A short buffer is cut without splitting a character and terminated.
    SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_old));
    SetWindowText(edit, "ab\xC3\xA9");
    char small[4];
    // The text is four bytes, the last two forming one UTF-8 character. Three bytes and a
    // terminator would fit, but the third byte is half of that character, so the copy stops at 2.
    EXPECT_EQ(GetWindowText(edit, small, sizeof small), 2);
    EXPECT_STREQ(small, "ab");
    DestroyWindow(top);
}

// A CWnd with a message map.
class CPainted : public CWnd {
public:
    int created = 0, timers = 0, clicks = 0, commands = 0, notifies = 0;
    CPoint lastClick;
    bool destroyed = false;
    bool ncDestroyed = false;
    COLORREF fill = RGB(0, 128, 255);

protected:
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        ++created;
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnPaint() {
        // Constructing the paint DC validates the update region; without it WM_PAINT would keep
        // coming back.
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, fill);
    }
    afx_msg void OnTimer(UINT_PTR id) {
        if (id == 7) ++timers;
        KillTimer(7);
    }
    afx_msg void OnLButtonDown(UINT, CPoint pt) {
        ++clicks;
        lastClick = pt;
    }
    afx_msg void OnDestroy() { destroyed = true; }
    // This runs after WM_NCDESTROY. The objects live on the test's stack, so an override here must
    // not delete this.
    void PostNcDestroy() override { ncDestroyed = true; }
    afx_msg void OnGo() { ++commands; }
    afx_msg void OnItem(NMHDR* n, LRESULT* r) {
        ++notifies;
        *r = static_cast<LRESULT>(n->idFrom) * 10;
    }
    afx_msg LRESULT OnApp(WPARAM w, LPARAM l) { return static_cast<LRESULT>(w + static_cast<WPARAM>(l)); }
    DECLARE_MESSAGE_MAP()
};

// The notification entry needs both numbers to match: code -12 and control id 55.
BEGIN_MESSAGE_MAP(CPainted, CWnd)
    ON_WM_CREATE()
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_WM_LBUTTONDOWN()
    ON_WM_DESTROY()
    ON_COMMAND(40001, OnGo)
    ON_NOTIFY(-12, 55, OnItem)
    ON_MESSAGE(WM_APP + 1, OnApp)
END_MESSAGE_MAP()

TEST_F(UiTest, MessageMapDispatchesWindowMessagesCommandsAndNotifications) {
    CPainted w;
    ASSERT_TRUE(w.CreateEx(0, NULL, "painted", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, NULL, NULL));
    EXPECT_EQ(w.created, 1);
    EXPECT_EQ(w.SendMessage(WM_APP + 1, 2, 3), 5);
    w.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(7, 9));
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(w.lastClick, CPoint(7, 9));
    w.SendMessage(WM_COMMAND, MAKEWPARAM(40001, 0), 0);
    EXPECT_EQ(w.commands, 1);
    NMHDR n{NULL, 55, static_cast<UINT>(-12)};
    // The value OnItem stores through its result pointer becomes the answer of the send: 55 * 10 =
    // 550.
    EXPECT_EQ(w.SendMessage(WM_NOTIFY, 55, reinterpret_cast<LPARAM>(&n)), 550);
    EXPECT_EQ(w.notifies, 1);

    // Painting runs from the loop and lands in the grabbed image.
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(w);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(40, 30));
    EXPECT_EQ(QColor(img.pixel(20, 15)), QColor(0, 128, 255));
    w.fill = RGB(255, 0, 0);
    // Changing the fill colour draws nothing by itself; the window has to be invalidated and the
    // loop run before the new colour shows.
    w.Invalidate();
    afx::test::PumpUntilIdle();
    EXPECT_EQ(QColor(afx::test::GrabImage(w).pixel(1, 1)), QColor(255, 0, 0));

    // A person's click arrives through the thread's input queue.
    afx::test::Click(w);
    // The count is still the 1 from the direct send above, since the click waits in the queue
    // until the pump.
    EXPECT_EQ(w.clicks, 1);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(w.clicks, 2);
    EXPECT_EQ(w.lastClick, CPoint(19, 14));  // the centre QTest clicks

    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_TRUE(w.destroyed);
    EXPECT_TRUE(w.ncDestroyed);
    EXPECT_EQ(w.m_hWnd, nullptr);
}

TEST_F(UiTest, ThreadCallsAreMarshalledOrRefused) {
    CPainted w;
    ASSERT_TRUE(w.CreateEx(0, NULL, "target", WS_POPUP, 0, 0, 40, 30, NULL, NULL));
    HWND h = w;
    std::atomic<int> phase{0};
    LRESULT sent = 0;
    // The results start with the opposite of what is expected, so a call that wrote nothing would
    // fail the checks.
    BOOL destroyed = TRUE;
    HWND focus = reinterpret_cast<HWND>(1);
    BOOL shown = TRUE;
    char text[32] = "";
    std::thread worker([&] {
        sent = SendMessage(h, WM_APP + 1, 40, 2);           // served by the GUI thread
        SetWindowText(h, "from worker");                    // synchronous, marshalled
        GetWindowText(h, text, sizeof text);
        shown = ShowWindow(h, SW_SHOW);                     // marshalled: answers the old state
        destroyed = DestroyWindow(h);                       // refused for a non-owner
        focus = SetFocus(h);                                // refused
        phase = 1;
    });
    // The GUI thread waits in a serving loop until the worker is done.
    while (phase.load() == 0) {
        MSG m;
        while (PeekMessage(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        // The wait has a 50 ms limit, so the flag is looked at again even if no message wakes the
        // thread. Joining without this loop would deadlock, as the worker's sends wait for this
        // thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    worker.join();
    EXPECT_EQ(sent, 42);
    EXPECT_STREQ(text, "from worker");
    // ShowWindow answers the earlier visibility, and the window was created without WS_VISIBLE.
    EXPECT_FALSE(shown);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(focus, nullptr);
    EXPECT_TRUE(IsWindow(h));
}

}  // namespace
