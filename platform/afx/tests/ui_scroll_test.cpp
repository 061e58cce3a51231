// Window scroll bars and content scrolling, the scroll view, the caret, the
// device context origins and the drawing calls that use them, system colours
// and mapped bitmaps, and the window under a point.
#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <string>
#include <thread>
#include <vector>

namespace {

class CScrollTestApp : public CWinApp {
public:
    CScrollTestApp() : CWinApp("ScrollTest") {}
};
CScrollTestApp theApp;

class ScrollTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
    }
    void TearDown() override {
        for (HWND h : made_)
            if (::IsWindow(h)) ::DestroyWindow(h);
        afx::test::PumpUntilIdle();
    }

    // A plain window of the test class; its procedure records what it saw
    // and paints its client area white.
    HWND Make(DWORD style, int w, int h, HWND parent = NULL, int x = 0, int y = 0) {
        Register();
        HWND made = ::CreateWindowEx(0, "ScrollTestWnd", "scroll", style, x, y, w, h, parent,
                                     parent ? reinterpret_cast<HMENU>(100 + made_.size()) : NULL, NULL, NULL);
        made_.push_back(made);
        afx::test::PumpUntilIdle();
        return made;
    }
    static QRgb At(HWND h, int x, int y) { return afx::test::GrabImage(h).pixel(x, y) & 0xFFFFFF; }

    struct Seen {
        UINT msg;
        WPARAM wp;
    };
    static std::vector<Seen>& Log() {
        static std::vector<Seen> log;
        return log;
    }
    static SIZE& LastSize() {
        static SIZE s{0, 0};
        return s;
    }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        switch (m) {
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_SYSCOLORCHANGE: Log().push_back({m, w}); return 0;
        case WM_SIZE: LastSize() = SIZE{LOWORD(l), HIWORD(l)}; return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(h, &ps);
            ::FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
            ::EndPaint(h, &ps);
            return 0;
        }
        default: return ::DefWindowProc(h, m, w, l);
        }
    }
    static void Register() {
        static bool done = false;
        if (done) return;
        WNDCLASS wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "ScrollTestWnd";
        ::RegisterClass(&wc);
        done = true;
    }
    std::vector<HWND> made_;
};

// The shown window scroll bar of that orientation (each test has one window
// with bars).
QScrollBar* BarOf(Qt::Orientation o) {
    for (QWidget* cand : QApplication::allWidgets()) {
        auto* bar = qobject_cast<QScrollBar*>(cand);
        if (bar && bar->orientation() == o && bar->isVisible()) return bar;
    }
    return nullptr;
}

TEST_F(ScrollTest, BarsTakeTheirRoomFromTheClientAreaAndGoWhenTheRangeNeedsNone) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 200, 150);
    RECT rc;
    ::GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 200 - ::GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(rc.bottom, 150 - ::GetSystemMetrics(SM_CYHSCROLL));

    // A range with room to move keeps the bar; the position stays within
    // max - (page - 1).
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 500, 0};
    EXPECT_EQ(::SetScrollInfo(h, SB_VERT, &si, TRUE), 80);
    EXPECT_EQ(::GetScrollPos(h, SB_VERT), 80);
    EXPECT_TRUE(::GetWindowLongPtr(h, GWL_STYLE) & WS_VSCROLL);

    // A page as large as the range: the horizontal bar goes, the client area
    // grows and the window is told.
    SCROLLINFO none{sizeof none, SIF_RANGE | SIF_PAGE, 0, 99, 100, 0, 0};
    ::SetScrollInfo(h, SB_HORZ, &none, TRUE);
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(::GetWindowLongPtr(h, GWL_STYLE) & WS_HSCROLL);
    ::GetClientRect(h, &rc);
    EXPECT_EQ(rc.bottom, 150);
    EXPECT_EQ(LastSize().cy, 150);

    // SIF_DISABLENOSCROLL keeps a bar that is not needed.
    SCROLLINFO keep{sizeof keep, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 10, 0, 0};
    ::SetScrollInfo(h, SB_VERT, &keep, TRUE);
    EXPECT_TRUE(::GetWindowLongPtr(h, GWL_STYLE) & WS_VSCROLL);

    // A valid range shows the bar again.
    ::SetScrollRange(h, SB_HORZ, 0, 300, TRUE);
    EXPECT_TRUE(::GetWindowLongPtr(h, GWL_STYLE) & WS_HSCROLL);
    int lo = -1, hi = -1;
    EXPECT_TRUE(::GetScrollRange(h, SB_HORZ, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 300);

    EXPECT_FALSE(::SetScrollPos(reinterpret_cast<HWND>(0x7FFF0000), SB_VERT, 1, TRUE));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(ScrollTest, APersonsUseOfABarComesAsMessagesAndTheWindowMovesIt) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL, 200, 150);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
    ::SetScrollInfo(h, SB_VERT, &si, TRUE);
    afx::test::PumpUntilIdle();
    QScrollBar* bar = BarOf(Qt::Vertical);
    ASSERT_NE(bar, nullptr);
    Log().clear();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    afx::test::PumpUntilIdle();
    std::vector<int> codes;
    for (const Seen& s : Log())
        if (s.msg == WM_VSCROLL) codes.push_back(LOWORD(s.wp));
    EXPECT_EQ(codes, (std::vector<int>{SB_PAGEDOWN, SB_ENDSCROLL, SB_LINEUP, SB_ENDSCROLL}));
    // Nothing moved by itself: the window's code did not move the bar.
    EXPECT_EQ(::GetScrollPos(h, SB_VERT), 0);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ScrollTest, ScrollingMovesThePixelsAndChildrenAndInvalidatesWhatTheyLeft) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE, 100, 100);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 10, h, 20, 30);
    // A red band at rows 10..19, drawn outside any paint.
    HDC dc = ::GetDC(h);
    CDC::FromHandle(dc)->FillSolidRect(0, 10, 100, 10, RGB(255, 0, 0));
    ::ReleaseDC(h, dc);
    afx::test::PumpUntilIdle();

    RECT exposed{};
    ::ScrollWindowEx(h, 0, -5, NULL, NULL, NULL, &exposed, SW_INVALIDATE | SW_SCROLLCHILDREN);
    EXPECT_EQ(exposed.top, 95);
    EXPECT_EQ(exposed.bottom, 100);
    RECT cr;
    ::GetWindowRect(child, &cr);
    POINT at{cr.left, cr.top};
    ::ScreenToClient(h, &at);
    EXPECT_EQ(at.x, 20);
    EXPECT_EQ(at.y, 25);
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(h);
    EXPECT_EQ(img.pixel(50, 5) & 0xFFFFFF, 0xFF0000u);   // the band moved up
    EXPECT_EQ(img.pixel(50, 15) & 0xFFFFFF, 0xFFFFFFu);  // where its end was
    EXPECT_EQ(img.pixel(50, 97) & 0xFFFFFF, 0xFFFFFFu);  // the exposed strip, repainted

    // A scroll rectangle: only what is in it moves, children stay.
    ::ScrollWindow(h, 0, 10, nullptr, nullptr);  // children move with a whole-window scroll
    ::GetWindowRect(child, &cr);
    at = POINT{cr.left, cr.top};
    ::ScreenToClient(h, &at);
    EXPECT_EQ(at.y, 35);
    RECT part{0, 0, 50, 100};
    ::ScrollWindow(h, 0, 10, &part, nullptr);
    ::GetWindowRect(child, &cr);
    at = POINT{cr.left, cr.top};
    ::ScreenToClient(h, &at);
    EXPECT_EQ(at.y, 35);
}

// A view over 400 x 300 with a child window at its top left.
class CBigView : public CScrollView {
public:
    using CScrollView::UpdateBars;
    HWND child = NULL;
    CPoint drawnAt{-1, -1};
    void OnDraw(CDC* pDC) override {
        pDC->FillSolidRect(0, 60, 10, 10, RGB(0, 0, 255));  // logical (0, 60)
        drawnAt = pDC->GetViewportOrg();
    }
    void PostNcDestroy() override {}
};

TEST_F(ScrollTest, AScrollViewShowsTheBarsItsTotalNeedsAndDrawsAtTheScrollPosition) {
    HWND frame = Make(WS_OVERLAPPED | WS_VISIBLE, 220, 170);
    CBigView view;
    ASSERT_TRUE(view.Create(NULL, "view", WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 150), CWnd::FromHandle(frame), 1));
    view.SetScrollSizes(MM_TEXT, CSize(400, 300), CSize(100, 50), CSize(10, 5));
    afx::test::PumpUntilIdle();
    DWORD style = static_cast<DWORD>(::GetWindowLongPtr(view.m_hWnd, GWL_STYLE));
    EXPECT_TRUE(style & WS_HSCROLL);
    EXPECT_TRUE(style & WS_VSCROLL);

    view.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
    view.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    view.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    EXPECT_EQ(view.GetScrollPosition(), CPoint(10, 55));
    // Past the end stops at the end: 300 less the client height.
    view.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    RECT rc;
    view.GetClientRect(&rc);
    EXPECT_EQ(view.GetScrollPosition().y, 300 - rc.bottom);

    view.ScrollToPosition(CPoint(0, 55));
    view.Invalidate(TRUE);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(view.drawnAt, CPoint(0, -55));
    // Logical (0, 60) is at device (0, 5).
    EXPECT_EQ(At(view.m_hWnd, 2, 7), 0x0000FFu);

    // A total that fits: the bars go and the position returns to 0.
    view.SetScrollSizes(MM_TEXT, CSize(50, 50));
    afx::test::PumpUntilIdle();
    style = static_cast<DWORD>(::GetWindowLongPtr(view.m_hWnd, GWL_STYLE));
    EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL));
    EXPECT_EQ(view.GetScrollPosition(), CPoint(0, 0));
    view.DestroyWindow();
}

TEST_F(ScrollTest, TheCaretIsDrawnOnlyWhileShownAndBelongsToItsThread) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE, 100, 60);
    ASSERT_TRUE(::CreateCaret(h, NULL, 2, 12));
    ASSERT_TRUE(::SetCaretPos(30, 20));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 30, 25), 0xFFFFFFu);  // created hidden

    ::ShowCaret(h);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 30, 25), 0x000000u);  // white inverted
    EXPECT_EQ(At(h, 32, 25), 0xFFFFFFu);  // two pixels wide

    // Hiding nests: two hides need two shows.
    ::HideCaret(h);
    ::HideCaret(h);
    ::ShowCaret(h);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 30, 25), 0xFFFFFFu);
    ::ShowCaret(h);
    ::SetCaretPos(60, 10);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 30, 25), 0xFFFFFFu);
    EXPECT_EQ(At(h, 60, 15), 0x000000u);
    POINT p{};
    EXPECT_TRUE(::GetCaretPos(&p));
    EXPECT_EQ(p.x, 60);

    // Another thread has no caret of its own to move, and cannot make one
    // in a window of this thread.
    BOOL otherMove = TRUE, otherCreate = TRUE;
    std::thread([&] {
        otherMove = ::SetCaretPos(1, 1);
        otherCreate = ::CreateCaret(h, NULL, 1, 1);
    }).join();
    EXPECT_FALSE(otherMove);
    EXPECT_FALSE(otherCreate);

    EXPECT_TRUE(::DestroyCaret());
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 60, 15), 0xFFFFFFu);
    EXPECT_FALSE(::ShowCaret(h));
}

TEST_F(ScrollTest, OriginsMoveEveryDrawingCall) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE, 100, 100);
    afx::test::PumpUntilIdle();
    HDC hdc = ::GetDC(h);
    CDC* dc = CDC::FromHandle(hdc);
    dc->SetViewportOrg(10, 20);
    dc->SetWindowOrg(5, 5);  // logical (x, y) lands at (x + 5, y + 15)
    dc->FillSolidRect(0, 0, 2, 2, RGB(255, 0, 0));
    dc->SetPixel(10, 10, RGB(0, 255, 0));
    EXPECT_EQ(dc->GetPixel(10, 10), RGB(0, 255, 0));
    dc->Draw3dRect(CRect(20, 20, 30, 30), RGB(0, 0, 255), RGB(0, 128, 0));
    CBrush red;
    red.Attach(::CreateSolidBrush(RGB(255, 0, 0)));
    CGdiObject* old = dc->SelectObject(&red);
    dc->Ellipse(40, 40, 60, 60);
    dc->SelectObject(old);
    int saved = dc->SaveDC();
    dc->SetViewportOrg(0, 0);
    dc->RestoreDC(saved);
    EXPECT_EQ(dc->GetViewportOrg(), CPoint(10, 20));
    ::ReleaseDC(h, hdc);
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(h);
    auto px = [&](int x, int y) { return img.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(px(5, 15), 0xFF0000u);
    EXPECT_EQ(px(4, 15), 0xFFFFFFu);
    EXPECT_EQ(px(15, 25), 0x00FF00u);
    EXPECT_EQ(px(25, 35), 0x0000FFu);  // top left edge
    EXPECT_EQ(px(34, 44), 0x008000u);  // bottom right corner
    EXPECT_EQ(px(30, 40), 0xFFFFFFu);  // inside
    EXPECT_EQ(px(55, 65), 0xFF0000u);  // the ellipse's middle
    EXPECT_EQ(px(46, 56), 0xFFFFFFu);  // outside its curve, inside its box
}

TEST_F(ScrollTest, SystemColoursChangeForTheProcessAndWindowsAreTold) {
    HWND h = Make(WS_OVERLAPPED | WS_VISIBLE, 50, 50);
    COLORREF before = ::GetSysColor(COLOR_BTNFACE);
    HBRUSH brush = ::GetSysColorBrush(COLOR_BTNFACE);
    Log().clear();
    INT which[] = {COLOR_BTNFACE, 999};
    COLORREF values[] = {RGB(1, 2, 3), RGB(9, 9, 9)};
    ASSERT_TRUE(::SetSysColors(2, which, values));  // an unknown index is passed over
    EXPECT_EQ(::GetSysColor(COLOR_BTNFACE), RGB(1, 2, 3));
    bool told = false;
    for (const Seen& s : Log()) told |= s.msg == WM_SYSCOLORCHANGE;
    EXPECT_TRUE(told);
    // The system brush follows (after the repaint the change asked for).
    afx::test::PumpUntilIdle();
    HDC hdc = ::GetDC(h);
    RECT rc{0, 0, 5, 5};
    ::FillRect(hdc, &rc, brush);
    ::ReleaseDC(h, hdc);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(At(h, 1, 1), 0x010203u);

    // A button picture's greys become the colours of the moment.
    CBitmap bmp;
    ASSERT_TRUE(bmp.LoadMappedBitmap(300));
    CDC mem;
    mem.CreateCompatibleDC(nullptr);
    CBitmap* was = mem.SelectObject(&bmp);
    EXPECT_EQ(mem.GetPixel(0, 0), ::GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(mem.GetPixel(1, 0), ::GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(mem.GetPixel(2, 0), RGB(1, 2, 3));
    EXPECT_EQ(mem.GetPixel(3, 0), ::GetSysColor(COLOR_BTNHIGHLIGHT));
    mem.SelectObject(was);
    CBitmap plain;
    ASSERT_TRUE(plain.LoadBitmap(300));
    was = mem.SelectObject(&plain);
    EXPECT_EQ(mem.GetPixel(2, 0), RGB(192, 192, 192));
    mem.SelectObject(was);

    INT face[] = {COLOR_BTNFACE};
    ::SetSysColors(1, face, &before);
    EXPECT_FALSE(::SetSysColors(1, nullptr, values));
}

TEST_F(ScrollTest, TheWindowUnderAPointIsTheDeepestVisibleChild) {
    HWND top = Make(WS_OVERLAPPED | WS_VISIBLE, 120, 120);
    ::SetWindowPos(top, NULL, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 40, 40, top, 10, 10);
    HWND hidden = Make(WS_CHILD, 40, 40, top, 60, 60);
    POINT in{15, 15};
    ::ClientToScreen(top, &in);
    EXPECT_EQ(::WindowFromPoint(in), child);
    POINT besides{70, 70};
    ::ClientToScreen(top, &besides);
    EXPECT_EQ(::WindowFromPoint(besides), top);  // the hidden child is passed over
    (void)hidden;
    EXPECT_EQ(::WindowFromPoint(POINT{5000, 5000}), static_cast<HWND>(NULL));

    ::SetCursorPos(12, 34);
    POINT p{};
    EXPECT_TRUE(::GetCursorPos(&p));
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 34);
}

}  // namespace
