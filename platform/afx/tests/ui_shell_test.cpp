// Shell services: the clipboard with registered formats, files dropped on
// a window, the tray without a desktop tray, app bars holding screen edges,
// and ShellExecute with an argument vector.
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each test starts from reset state and ends with a pump, so messages still queued are handled
// before the next test begins.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
    }
    void TearDown() override { afx::test::PumpUntilIdle(); }
};

// Returns a movable global block holding exactly n bytes, so for text n must count the terminating
// NUL. Once SetClipboardData accepts the block, it belongs to the clipboard and must not be freed
// here.
HGLOBAL Block(const void* p, size_t n) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(GlobalLock(h), p, n);
    GlobalUnlock(h);
    return h;
}

// Takes the length from GlobalSize rather than from a NUL, so embedded zero bytes survive. The
// string is a copy and stays valid after the unlock.
std::string Read(HANDLE h) {
    auto* p = static_cast<const char*>(GlobalLock(h));
    std::string s(p, GlobalSize(h));
    GlobalUnlock(h);
    return s;
}

TEST_F(ShellTest, ClipboardKeepsRegisteredFormatsByteForByte) {
    UINT node = RegisterClipboardFormat("ORB ADDRESS NODE");
    // Registered formats get numbers from 0xC000 up, apart from the predefined ones such as
    // CF_TEXT.
    EXPECT_GE(node, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("orb address node"), node);  // names compare without case
    EXPECT_NE(RegisterClipboardFormat("Other"), node);
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);

    // Without opening it first the calls fail with the platform's code.
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
    EXPECT_EQ(SetClipboardData(CF_TEXT, Block("x", 2)), nullptr);

    // A copy made by string length would stop after the first of these six bytes.
    const char record[] = {'\x01', '\0', 'A', '\xff', '\0', 'z'};  // embedded NULs and high bytes
    ASSERT_TRUE(OpenClipboard(NULL));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_NE(SetClipboardData(node, Block(record, sizeof record)), nullptr);
    // The text has 15 characters; the 16th byte is its NUL.
    EXPECT_NE(SetClipboardData(CF_TEXT, Block("caller 555-0100", 16)), nullptr);
    EXPECT_TRUE(CloseClipboard());

    EXPECT_TRUE(IsClipboardFormatAvailable(node));
    // Just the two formats that were set count; a text format derived from CF_TEXT would raise the
    // number.
    EXPECT_EQ(CountClipboardFormats(), 2);
    ASSERT_TRUE(OpenClipboard(NULL));
    HANDLE got = GetClipboardData(node);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Read(got), std::string(record, sizeof record));  // exact size: GlobalSize
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "caller 555-0100");
    GlobalUnlock(GetClipboardData(CF_TEXT));
    // Enumeration starts from 0, takes the previous format each time and ends with 0. CF_TEXT
    // comes first although node was set before it, so callers can't rely on the order of setting.
    UINT first = EnumClipboardFormats(0);
    EXPECT_EQ(first, static_cast<UINT>(CF_TEXT));
    EXPECT_EQ(EnumClipboardFormats(first), node);
    EXPECT_EQ(EnumClipboardFormats(node), 0u);
    EXPECT_TRUE(CloseClipboard());

    // The system clipboard carries both for other programs of the desktop.
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->text(), "caller 555-0100");
    // The MIME type carries the name in the spelling of its first registration, and the data keeps
    // its NULs.
    EXPECT_EQ(md->data("application/x-ntx-ORB ADDRESS NODE"), QByteArray(record, sizeof record));

    // What another program puts there is read back; ours is gone.
    QGuiApplication::clipboard()->setText("from elsewhere");
    ASSERT_TRUE(OpenClipboard(NULL));
    EXPECT_EQ(GetClipboardData(node), nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT))), "from elsewhere");
    GlobalUnlock(GetClipboardData(CF_TEXT));
    EXPECT_TRUE(CloseClipboard());
}

// Copies all it needs out of the drop inside the handler, because the HDROP is no longer valid
// once the handler has finished it.
class CDropWnd : public CWnd {
public:
    std::vector<std::string> files;
    POINT pt{};
    BOOL inside = FALSE;
    // Return values of three DragQueryFile calls: the number of files, the length of the first
    // path, and the characters copied into the short buffer.
    UINT counted = 0, needed = 0, truncated = 0;
    char small[8] = "";

protected:
    afx_msg void OnDropFiles(HDROP h) {
        // The index 0xFFFFFFFF asks for the number of files instead of a path.
        counted = DragQueryFile(h, 0xFFFFFFFF, NULL, 0);
        for (UINT i = 0; i < counted; ++i) {
            char buf[512];
            DragQueryFile(h, i, buf, sizeof buf);
            files.push_back(buf);
        }
        // With no buffer the call returns the length needed, without the NUL; a caller has to add
        // one when allocating.
        needed = DragQueryFile(h, 0, NULL, 0);
        truncated = DragQueryFile(h, 0, small, sizeof small);
        inside = DragQueryPoint(h, &pt);
        // Releases the drop's memory, so it has to follow the last query.
        DragFinish(h);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDropWnd, CWnd)
    ON_WM_DROPFILES()
END_MESSAGE_MAP()

TEST_F(ShellTest, DroppedFilesArriveWithFullPathsOnTheWindowThatAcceptsThem) {
    CDropWnd top;
    ASSERT_TRUE(top.CreateEx(0, NULL, "drop", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, NULL, NULL));
    CWnd child;
    ASSERT_TRUE(child.Create(NULL, NULL, WS_CHILD | WS_VISIBLE, CRect(50, 20, 150, 80), &top, 7));
    const std::vector<std::string> paths{"/tmp/with blanks/ring in.wav", "/tmp/b.wav"};

    // Not accepting: the drop is refused and nothing arrives.
    afx::test::Drop(child.m_hWnd, paths, 5, 5);
    // Pumping first gives a queued WM_DROPFILES the chance to arrive; without it the empty list
    // would prove nothing.
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(top.files.empty());

    // Dropped on the child: the nearest window that accepts files gets them,
    // the point in its own client coordinates.
    top.DragAcceptFiles(TRUE);
    EXPECT_NE(top.GetExStyle() & WS_EX_ACCEPTFILES, 0u);
    // The child itself never accepts files, so the drop has to climb to its parent.
    afx::test::Drop(child.m_hWnd, paths, 5, 6);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(top.counted, 2u);
    EXPECT_EQ(top.files, paths);
    EXPECT_EQ(top.needed, paths[0].size());
    EXPECT_EQ(top.truncated, 7u);  // bounded and terminated
    EXPECT_STREQ(top.small, "/tmp/wi");
    EXPECT_TRUE(top.inside);
    // The child's origin in the parent is (50, 20) and the drop is at (5, 6) inside it, which
    // gives (55, 26) for the parent.
    EXPECT_EQ(top.pt.x, 55);
    EXPECT_EQ(top.pt.y, 26);
    // A finished handle answers nothing.
    EXPECT_EQ(DragQueryFile(reinterpret_cast<HDROP>(0x1234), 0xFFFFFFFF, NULL, 0), 0u);
}

class CTrayWnd : public CWnd {
public:
    // One pair for each callback: the icon's id in wParam, the mouse message in lParam.
    std::vector<std::pair<WPARAM, LPARAM>> calls;

protected:
    afx_msg LRESULT OnTray(WPARAM wp, LPARAM lp) {
        calls.emplace_back(wp, lp);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTrayWnd, CWnd)
    ON_MESSAGE(WM_APP + 4, OnTray)
END_MESSAGE_MAP()

TEST_F(ShellTest, TrayIconWithoutADesktopTray) {
    CTrayWnd w;
    ASSERT_TRUE(w.CreateEx(0, NULL, "tray owner", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    NOTIFYICONDATA d{};
    d.cbSize = sizeof d;
    d.hWnd = w.m_hWnd;
    d.uID = 1;
    d.uFlags = NIF_MESSAGE | NIF_TIP;
    d.uCallbackMessage = WM_APP + 4;
    std::string tip(70, 'x');  // longer than the tip field
    // Fills the whole field and leaves no NUL in it, so adding the icon must bound the tip itself;
    // 63 characters come back.
    std::memcpy(d.szTip, tip.data(), sizeof d.szTip);
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
    // An icon is identified by its window and uID together, so a second add of the same pair
    // fails.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d));  // the same icon twice
    auto icons = afx::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, std::string(63, 'x'));

    // A person's right click on it: the callback with the icon's id.
    EXPECT_TRUE(afx::TrayInject(w.m_hWnd, 1, WM_RBUTTONUP));
    EXPECT_FALSE(afx::TrayInject(w.m_hWnd, 2, WM_RBUTTONUP));
    afx::test::PumpUntilIdle();
    ASSERT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0], (std::pair<WPARAM, LPARAM>(1, WM_RBUTTONUP)));

    std::strcpy(d.szTip, "Phone: 2 calls");
    // With NIF_TIP alone, the change takes just the tip from the structure.
    d.uFlags = NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &d));
    EXPECT_EQ(afx::TrayIcons()[0].tip, "Phone: 2 calls");
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &d));
    EXPECT_TRUE(afx::TrayIcons().empty());
}

class CBarWnd : public CWnd {
public:
    // The ABN_ codes received, in order of arrival.
    std::vector<WPARAM> notes;

protected:
    afx_msg LRESULT OnBar(WPARAM wp, LPARAM) {
        notes.push_back(wp);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBarWnd, CWnd)
    ON_MESSAGE(WM_APP + 7, OnBar)
END_MESSAGE_MAP()

TEST_F(ShellTest, AppBarsHoldScreenEdges) {
    CBarWnd a, b;
    ASSERT_TRUE(a.CreateEx(0, NULL, "bar a", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    ASSERT_TRUE(b.CreateEx(0, NULL, "bar b", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    // Both bars ask for the full width of the top edge, 40 and 30 pixels high, so their rectangles
    // collide on purpose.
    APPBARDATA da{sizeof da, a.m_hWnd, WM_APP + 7, ABE_TOP, RECT{0, 0, cx, 40}, 0};
    APPBARDATA db{sizeof db, b.m_hWnd, WM_APP + 7, ABE_TOP, RECT{0, 0, cx, 30}, 0};
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &da));
    EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &da));
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &db));

    EXPECT_TRUE(SHAppBarMessage(ABM_SETPOS, &da));
    EXPECT_EQ(da.rc.top, 0);
    EXPECT_EQ(da.rc.bottom, 40);
    // Nothing is pumped between the move and this check, so the note must be delivered before
    // SHAppBarMessage returns.
    ASSERT_EQ(b.notes.size(), 1u);  // told that another bar moved
    EXPECT_EQ(b.notes[0], static_cast<WPARAM>(ABN_POSCHANGED));

    // The second bar on the same edge goes below the first.
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &db));
    EXPECT_EQ(db.rc.top, 40);
    EXPECT_EQ(db.rc.bottom, 70);
    EXPECT_TRUE(SHAppBarMessage(ABM_SETPOS, &db));
    RECT work{};
    EXPECT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    // The two bars take 40 + 30 = 70 pixels from the top; the bottom edge is untouched.
    EXPECT_EQ(work.top, 70);
    EXPECT_EQ(work.bottom, cy);

    // One auto-hide holder per edge.
    da.lParam = TRUE;
    EXPECT_TRUE(SHAppBarMessage(ABM_SETAUTOHIDEBAR, &da));
    db.lParam = TRUE;
    EXPECT_FALSE(SHAppBarMessage(ABM_SETAUTOHIDEBAR, &db));
    // The lookup goes by the edge in db, not by its window, so it returns the other bar.
    EXPECT_EQ(reinterpret_cast<HWND>(SHAppBarMessage(ABM_GETAUTOHIDEBAR, &db)), a.m_hWnd);

    // Removing the first frees its edge for the work area and tells b.
    b.notes.clear();
    EXPECT_TRUE(SHAppBarMessage(ABM_REMOVE, &da));
    EXPECT_EQ(b.notes.size(), 1u);
    // Removing a bar also gives up its auto-hide place.
    EXPECT_EQ(SHAppBarMessage(ABM_GETAUTOHIDEBAR, &db), 0u);
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(work.top, 70);  // b keeps its place until it asks again
    EXPECT_TRUE(SHAppBarMessage(ABM_REMOVE, &db));
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(work.top, 0);
}

std::vector<std::string> g_started;
std::string g_dir;
// Takes the place of the real start: it keeps the argument vector for the test to compare, and its
// TRUE reports a successful start.
BOOL Record(const std::vector<std::string>& argv, LPCSTR dir) {
    g_started = argv;
    g_dir = dir ? dir : "";
    return TRUE;
}

TEST_F(ShellTest, ShellExecuteStartsProgramsWithAnArgumentVector) {
    // A program: its parameters split by the command-line rules, never by
    // a shell; a document goes to the desktop's opener.
    std::string root = getenv("NTX_USER_ROOT") ? getenv("NTX_USER_ROOT") : "/tmp";
    std::string prog = root + "/viewer.sh";
    {
        std::ofstream f(prog);
        f << "#!/bin/sh\nexit 0\n";
    }
    chmod(prog.c_str(), 0755);
    std::string doc = root + "/fax 1.dcx";
    // The temporary stream closes at the end of this statement, so the document is on disk before
    // it is opened.
    std::ofstream(doc) << "x";

    auto old = afx::SetShellExecuteHook(&Record);
    struct Case {
        std::string file;
        const char* params;
        // ShellExecute reports success as any value above 32, so 42 merely marks such a case;
        // error codes are compared exactly.
        uintptr_t result;  // > 32: started
        std::vector<std::string> argv;
    };
    // In the first case the quotes keep the path with its blank as one argument, and the semicolon
    // is an ordinary character, giving "/p;rm", "-rf" and "x". A missing file and a missing
    // directory have different error codes.
    const Case cases[] = {
        {prog, "\"" "/data/fax 1.dcx" "\" /p;rm -rf x", 42, {prog, "/data/fax 1.dcx", "/p;rm", "-rf", "x"}},
        {prog, nullptr, 42, {prog}},
        {"sh", "-c true", 42, {"/usr/bin/sh", "-c", "true"}},
        {doc, nullptr, 42, {"xdg-open", doc}},
        {root + "/missing.dcx", nullptr, SE_ERR_FNF, {}},
        {root + "/nowhere/missing.dcx", nullptr, SE_ERR_PNF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // An empty vector after a failing case then shows that the hook was not called.
        g_started.clear();
        auto r = reinterpret_cast<uintptr_t>(ShellExecute(NULL, "open", c.file.c_str(), c.params, NULL, SW_SHOWNORMAL));
        if (c.result > 32) {
            EXPECT_GT(r, 32u);
            ASSERT_EQ(g_started.size(), c.argv.size());
            // Starts at 1 because the program may be found in another directory; the check below
            // compares just the last part of its name. For "xdg-open", which has no slash, rfind
            // gives npos and adding 1 wraps to 0, so the whole name is used.
            for (size_t i = 1; i < c.argv.size(); ++i) EXPECT_EQ(g_started[i], c.argv[i]);
            // The program as found (a shell may live in /bin or /usr/bin).
            EXPECT_NE(g_started[0].find(c.argv[0].substr(c.argv[0].rfind('/') + 1)), std::string::npos);
        } else {
            EXPECT_EQ(r, c.result);
            EXPECT_TRUE(g_started.empty());
        }
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecute(NULL, "print", prog.c_str(), NULL, NULL, SW_SHOW)),
              static_cast<uintptr_t>(SE_ERR_NOASSOC));
    // The recording hook has to go before the real start below, or the script would not run.
    afx::SetShellExecuteHook(old);

    // Started for real: the program runs with those arguments.
    std::string out = root + "/args.txt";
    std::string echo = root + "/echo.sh";
    {
        std::ofstream f(echo);
        // Writes each argument on a line of its own, so a wrong split shows up as a different
        // number of lines.
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << out << "\"\n";
    }
    chmod(echo.c_str(), 0755);
    // $HOME must arrive as typed; an expanded path in the output would mean a shell had handled
    // the parameters.
    ASSERT_GT(reinterpret_cast<uintptr_t>(ShellExecute(NULL, NULL, echo.c_str(), "\"a b\" $HOME", root.c_str(), SW_HIDE)), 32u);
    std::string text;
    // The program runs on its own after ShellExecute returns, so the file is polled for up to 500
    // waits of 10 ms. The full output is 4 + 6 = 10 bytes, so a shorter read means it is still
    // being written.
    for (int i = 0; i < 500 && text.size() < 10; ++i) {
        std::ifstream f(out);
        text.assign(std::istreambuf_iterator<char>(f), {});
        if (text.size() < 10) usleep(10000);
    }
    EXPECT_EQ(text, "a b\n$HOME\n");
}

}  // namespace
