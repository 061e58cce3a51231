// User-interface threads that own windows run as contexts on the GUI
// thread and keep their start contract; the end of one (its frame gone, or
// its own quit) ends only it. A thread class without windows keeps an OS
// thread of its own.
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

enum { ID_SEND = 33001 };

class CTestApp : public CWinApp {
public:
    CTestApp() : CWinApp("ThreadTest") {}
};
CTestApp theApp;

struct Seen {
    bool initRan = false, exitRan = false, deleted = false;
    CWinThread* threadInInit = nullptr;
    CWinThread* threadInHandler = nullptr;
    CWinThread* threadInIdle = nullptr;
    DWORD tidInInit = 0;
    int idles = 0;
};
Seen g_seen;
BOOL g_initAnswer = TRUE;
int g_quitCode = -1;  // >= 0: the frame's OnDestroy asks the loop to quit with it

class CComposeFrame : public CFrameWnd {
protected:
    afx_msg void OnSend() { g_seen.threadInHandler = AfxGetThread(); }
    afx_msg void OnDestroy() {
        CFrameWnd::OnDestroy();
        if (g_quitCode >= 0) ::PostQuitMessage(g_quitCode);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CComposeFrame, CFrameWnd)
    ON_COMMAND(ID_SEND, OnSend)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class CComposeThread : public CWinThread {
    DECLARE_DYNCREATE(CComposeThread)
public:
    ~CComposeThread() override { g_seen.deleted = true; }
    BOOL InitInstance() override {
        g_seen.initRan = true;
        g_seen.threadInInit = AfxGetThread();
        g_seen.tidInInit = GetCurrentThreadId();
        if (!g_initAnswer) return FALSE;
        auto* f = new CComposeFrame;
        if (!f->Create(NULL, "Compose", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 200, 100))) return FALSE;
        m_pMainWnd = f;
        return TRUE;
    }
    BOOL OnIdle(LONG lCount) override {
        g_seen.threadInIdle = AfxGetThread();
        ++g_seen.idles;
        CWinThread::OnIdle(lCount);
        return FALSE;
    }
    int ExitInstance() override {
        g_seen.exitRan = true;
        return g_initAnswer ? CWinThread::ExitInstance() : 9;
    }
};
IMPLEMENT_DYNCREATE(CComposeThread, CWinThread)
AFX_GUI_HOSTED_THREAD(CComposeThread)

// A thread class without the trait: a thread of its own.
std::atomic<DWORD> g_plainTid{0};
class CPlainThread : public CWinThread {
    DECLARE_DYNCREATE(CPlainThread)
public:
    BOOL InitInstance() override {
        g_plainTid = GetCurrentThreadId();
        return FALSE;
    }
};
IMPLEMENT_DYNCREATE(CPlainThread, CWinThread)

class UiThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        g_seen = Seen{};
        g_initAnswer = TRUE;
        g_quitCode = -1;
    }
    // Starts a compose thread suspended and resumes it; the handle is a copy
    // that outlives the auto-deleted object.
    HANDLE StartCompose() {
        CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CComposeThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        EXPECT_NE(t, nullptr);
        if (!t) return NULL;
        thread = t;
        HANDLE copy = NULL;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), t->m_hThread, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        EXPECT_FALSE(g_seen.initRan);  // nothing runs before the resume
        t->ResumeThread();
        return copy;
    }
    // Pumps (as the GUI thread must, the thread runs on it) until h is signalled.
    bool WaitPumping(HANDLE h) {
        for (int i = 0; i < 2000; ++i) {
            afx::test::PumpUntilIdle();
            if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return true;
            MsgWaitForMultipleObjects(1, &h, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }
    // The resume is served by the GUI thread: pump until InitInstance ran.
    static bool WaitInit() {
        for (int i = 0; i < 2000 && !g_seen.initRan; ++i) {
            afx::test::PumpUntilIdle();
            if (!g_seen.initRan) MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        return g_seen.initRan;
    }
    static bool AppQuitPending() {
        MSG m;
        bool quit = PeekMessage(&m, NULL, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
        return quit;
    }
    CWinThread* thread = nullptr;
};

TEST_F(UiThreadTest, RunsInItsOwnContextOnTheGuiThreadAndEndsAloneWithItsFrame) {
    HANDLE h = StartCompose();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitInit());
    EXPECT_EQ(g_seen.threadInInit, thread);
    EXPECT_EQ(g_seen.tidInInit, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CWnd* frame = thread->m_pMainWnd;
    ASSERT_NE(frame, nullptr);
    HWND hFrame = frame->m_hWnd;

    // Its window's handlers, its idle work and pre-translation run in it.
    ::SendMessage(hFrame, WM_COMMAND, MAKEWPARAM(ID_SEND, 0), 0);
    EXPECT_EQ(g_seen.threadInHandler, thread);
    EXPECT_NE(AfxGetThread(), thread);  // and the GUI thread is itself again
    theApp.OnIdle(0);
    EXPECT_EQ(g_seen.idles, 1);
    EXPECT_EQ(g_seen.threadInIdle, thread);

    // The frame's end ends the context after the dispatch: ExitInstance,
    // object deleted, the handle signalled with the exit code; the
    // application's loop goes on.
    ::SendMessage(hFrame, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hFrame));
    ASSERT_TRUE(WaitPumping(h));
    EXPECT_TRUE(g_seen.exitRan);
    EXPECT_TRUE(g_seen.deleted);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(AppQuitPending());
    CloseHandle(h);
}

TEST_F(UiThreadTest, ItsOwnQuitGivesTheExitCodeAndEndsOnlyIt) {
    g_quitCode = 5;
    HANDLE h = StartCompose();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitInit());
    ASSERT_NE(thread->m_pMainWnd, nullptr);
    thread->m_pMainWnd->DestroyWindow();
    ASSERT_TRUE(WaitPumping(h));
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_FALSE(AppQuitPending());
    CloseHandle(h);
}

TEST_F(UiThreadTest, FailedInitInstanceStillRunsExitInstance) {
    g_initAnswer = FALSE;
    HANDLE h = StartCompose();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitPumping(h));
    EXPECT_TRUE(g_seen.initRan);
    EXPECT_TRUE(g_seen.exitRan);
    EXPECT_TRUE(g_seen.deleted);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(h);
}

TEST_F(UiThreadTest, AThreadClassWithoutWindowsHasItsOwnThread) {
    CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CPlainThread));
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 2000 && !g_plainTid; ++i) Sleep(1);
    EXPECT_NE(g_plainTid.load(), 0u);
    EXPECT_NE(g_plainTid.load(), GetCurrentThreadId());
}

// Many threads sending into the GUI thread while it waits in GetMessage
// (Qt's events joined to the wait): every send is answered. A lost wake-up
// would leave a send waiting; the generous bound turns that into a failure.
LRESULT CALLBACK Answer(HWND h, UINT m, WPARAM w, LPARAM l) {
    return m == WM_APP ? static_cast<LRESULT>(w + 1) : DefWindowProc(h, m, w, l);
}

TEST(GuiThreadWake, CrossThreadSendsIntoGetMessageAreAllAnswered) {
    afx::test::Init();
    WNDCLASS wc{};
    wc.lpfnWndProc = &Answer;
    wc.lpszClassName = "WakeTestWnd";
    RegisterClass(&wc);
    HWND h = CreateWindowEx(0, "WakeTestWnd", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(h, nullptr);
    const DWORD gui = GetCurrentThreadId();
    constexpr int kSenders = 8, kSends = 500;
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < kSends; ++i) {
                DWORD_PTR r = 0;
                if (!SendMessageTimeout(h, WM_APP, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 20000, &r) ||
                    r != static_cast<DWORD_PTR>(i + 1))
                    ++wrong;
            }
            if (++finished == kSenders) PostThreadMessage(gui, WM_QUIT, 0, 0);
        });
    }
    MSG m;
    while (GetMessage(&m, NULL, 0, 0) > 0) DispatchMessage(&m);
    for (auto& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0);
    DestroyWindow(h);
}

}  // namespace
