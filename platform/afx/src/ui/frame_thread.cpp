// User-interface threads that own windows (their frames) run as contexts
// on the GUI thread, since every widget belongs to it. The thread object
// keeps its start contract: a waitable handle signalled at its end with the
// exit code, InitInstance on start, ExitInstance at the end, the context's
// own AfxGetThread, idle and pre-translation for its windows.
#include "ui_internal.h"

#include <afxext.h>

#include <algorithm>
#include <set>

namespace {

struct Context {
    CWinThread* thread = nullptr;
    HANDLE done = NULL;  // the helper's: signalled when the context ends
    DWORD exitCode = 0;
    bool started = false, ended = false, ending = false;
};

std::mutex g_ctxLock;
std::set<const CRuntimeClass*>& Hosted() {
    static std::set<const CRuntimeClass*> s;
    return s;
}
// Contexts live until their helper thread has seen the end.
std::vector<std::shared_ptr<Context>> g_contexts;
HWND g_ender = NULL;
constexpr UINT kMsgEndContext = WM_APP + 0x3F0;  // posted to the layer's own window

std::shared_ptr<Context> ContextOf(CWinThread* t) {
    std::lock_guard<std::mutex> g(g_ctxLock);
    for (auto& c : g_contexts)
        if (c->thread == t && !c->ended) return c;
    return nullptr;
}

// Runs fn with t as the calling thread's CWinThread.
template <class F>
auto InContext(CWinThread* t, F fn) {
    CWinThread* saved = AfxGetThread();
    AfxSetCurrentThread(t);
    struct Restore {
        CWinThread* s;
        ~Restore() { AfxSetCurrentThread(s); }
    } restore{saved};
    return fn();
}

void EndNow(const std::shared_ptr<Context>& c) {
    if (c->ended) return;
    c->ended = true;
    CWinThread* t = c->thread;
    // A quit the context's own code asked for ends only the context: its
    // code is the exit code.
    MSG quit;
    if (::PeekMessage(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) t->m_msgCur.wParam = quit.wParam;
    int code = InContext(t, [&] { return t->ExitInstance(); });
    c->exitCode = static_cast<DWORD>(code);
    HANDLE done = c->done;
    {
        std::lock_guard<std::mutex> g(g_ctxLock);
        c->thread = nullptr;
    }
    t->Delete();
    ::SetEvent(done);
}

LRESULT CALLBACK EnderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kMsgEndContext) {
        std::shared_ptr<Context> c;
        {
            std::lock_guard<std::mutex> g(g_ctxLock);
            for (auto& x : g_contexts)
                if (reinterpret_cast<WPARAM>(x.get()) == wp) c = x;
        }
        if (c) EndNow(c);
        return 0;
    }
    return ::DefWindowProc(h, msg, wp, lp);
}

HWND Ender() {
    if (!g_ender) {
        WNDCLASS wc{};
        wc.lpfnWndProc = &EnderProc;
        wc.lpszClassName = "AfxHostedThreads";
        ::RegisterClass(&wc);
        g_ender = ::CreateWindowEx(0, "AfxHostedThreads", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    }
    return g_ender;
}

// On the GUI thread: InitInstance in the new context; FALSE ends it.
void Start(const std::shared_ptr<Context>& c) {
    if (c->started) return;
    c->started = true;
    CWinThread* t = c->thread;
    BOOL ok = InContext(t, [&] { return t->InitInstance(); });
    if (!ok) EndNow(c);
}

// The helper OS thread behind the handle: it starts the context on the GUI
// thread when resumed and ends with the context's exit code.
DWORD WINAPI Helper(LPVOID p) {
    auto c = *static_cast<std::shared_ptr<Context>*>(p);
    delete static_cast<std::shared_ptr<Context>*>(p);
    if (!c->started) afxui::RunOnGui([c] { Start(c); });
    ::WaitForSingleObject(c->done, INFINITE);
    DWORD code = c->exitCode;
    {
        std::lock_guard<std::mutex> g(g_ctxLock);
        g_contexts.erase(std::remove(g_contexts.begin(), g_contexts.end(), c), g_contexts.end());
    }
    ::CloseHandle(c->done);
    return code;
}

BOOL HostedStart(CWinThread* t, int, UINT, DWORD flags) {
    {
        std::lock_guard<std::mutex> g(g_ctxLock);
        if (!Hosted().count(t->GetRuntimeClass())) return FALSE;
    }
    afxui::EnsureGui();
    auto c = std::make_shared<Context>();
    c->thread = t;
    c->done = ::CreateEvent(NULL, TRUE, FALSE, NULL);
    auto* arg = new std::shared_ptr<Context>(c);
    DWORD tid = 0;
    HANDLE h = ::CreateThread(NULL, 0, &Helper, arg, CREATE_SUSPENDED, &tid);
    if (!h) {
        delete arg;
        ::CloseHandle(c->done);
        t->Delete();
        return TRUE;  // taken, and failed: the caller gets the object's end
    }
    t->m_hThread = h;
    t->m_nThreadID = tid;
    {
        std::lock_guard<std::mutex> g(g_ctxLock);
        g_contexts.push_back(c);
    }
    if (!(flags & CREATE_SUSPENDED)) {
        // Started at once on the GUI thread; the helper only waits for the end.
        if (afxui::OnGuiThread()) Start(c);
        ::ResumeThread(h);
    }
    return TRUE;
}

struct HookInstaller {
    HookInstaller() { AfxSetThreadStartHook(&HostedStart); }
} g_hook;

}  // namespace

BOOL AFXAPI AfxRegisterGuiHostedThread(CRuntimeClass* pClass) {
    if (!pClass) return FALSE;
    std::lock_guard<std::mutex> g(g_ctxLock);
    Hosted().insert(pClass);
    return TRUE;
}

namespace afxui {

bool IsHostedContext(CWinThread* t) { return t && ContextOf(t) != nullptr; }

void EndHostedContextLater(CWinThread* t) {
    auto c = ContextOf(t);
    if (!c || c->ending) return;
    c->ending = true;
    ::PostMessage(Ender(), kMsgEndContext, reinterpret_cast<WPARAM>(c.get()), 0);
}

std::vector<CWinThread*> HostedContexts() {
    std::lock_guard<std::mutex> g(g_ctxLock);
    std::vector<CWinThread*> out;
    for (auto& c : g_contexts)
        if (c->thread && c->started && !c->ended) out.push_back(c->thread);
    return out;
}

}  // namespace afxui
