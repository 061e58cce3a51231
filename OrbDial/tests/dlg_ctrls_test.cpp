// The dial dialog's owner-drawn controls, drawn offscreen from the resource
// library's pictures and read back pixel by pixel.
#include "DialCtrls.h"
#include "DialDlg.h"

#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <QColor>
#include <QImage>

#include <string>
#include <vector>

namespace {

// COLORREF keeps red in its lowest byte and QRgb keeps blue there, so comparing the raw values
// would swap the two. qRgb also sets full alpha.
QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Gives each test a visible frame as parent for its controls and the resource library as source of
// their pictures. The system colours are saved and put back because one test changes them, and
// they would otherwise stay changed for later tests.
class CtrlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        HMODULE lib = LoadLibrary("NTXRes.dll");
        ASSERT_NE(lib, nullptr) << "NTXRes is built beside the tests";
        // Must be set before a control loads a picture, because MFC looks up resource ids in this
        // module.
        AfxSetResourceHandle(lib);
        frame = new CFrameWnd;  // deletes itself when destroyed
        ASSERT_TRUE(frame->Create(NULL, "controls"));
        frame->SetWindowPos(NULL, 0, 0, 400, 200, SWP_NOMOVE | SWP_NOZORDER);
        frame->ShowWindow(SW_SHOW);
        // The order must match the index array in TearDown, which pairs the two by position.
        saved = {::GetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT),
                 ::GetSysColor(COLOR_BTNTEXT)};
    }
    void TearDown() override {
        INT which[] = {COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNTEXT};
        ::SetSysColors(4, which, saved.data());
        // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the frame may not
        // exist yet.
        if (frame) frame->DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    // Pending messages run first, so that a repaint requested by the last change is in the
    // picture.
    QImage Grab(CWnd& w) {
        afx::test::PumpUntilIdle();
        return afx::test::GrabImage(w.m_hWnd);
    }
    // Whether any pixel of the rectangle has the colour.
    static bool Any(const QImage& img, int x, int y, int cx, int cy, QRgb c) {
        // The right and bottom edges are excluded, and the match is exact: a blended shade of the
        // colour does not count. The rectangle must lie inside the image.
        for (int j = y; j < y + cy; ++j)
            for (int i = x; i < x + cx; ++i)
                if (img.pixel(i, j) == c) return true;
        return false;
    }
    CFrameWnd* frame = nullptr;
    std::vector<COLORREF> saved;
};

TEST(DigitDisplayCells, LeadingZerosAreBlankButTheUnitsAlwaysShow) {
    // Cell value 10 stands for a blank. Only the last three digits are shown, but blanking goes by
    // the whole value: 40 gives blank, 4, 0, while 1005 gives 0, 0, 5 because its zeros are not
    // leading ones.
    struct {
        int value;
        int cells[3];
    } cases[] = {
        {0, {10, 10, 0}}, {7, {10, 10, 7}},  {40, {10, 4, 0}},  {100, {1, 0, 0}},
        {999, {9, 9, 9}}, {1005, {0, 0, 5}}, {2040, {0, 4, 0}}, {12345, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        int got[3];
        CDigitDisplay::CellsOf(c.value, got);
        EXPECT_EQ(got[0], c.cells[0]) << c.value;
        EXPECT_EQ(got[1], c.cells[1]) << c.value;
        EXPECT_EQ(got[2], c.cells[2]) << c.value;
    }
}

TEST_F(CtrlsTest, DigitDisplaySizesItselfAndDrawsOnlyTheCountsGiven) {
    CDigitDisplay d;
    ASSERT_TRUE(d.Create(frame, 100, 5, 5));
    CRect rc;
    d.GetClientRect(&rc);
    EXPECT_EQ(rc.Width(), CDigitDisplay::WIDTH);
    EXPECT_EQ(rc.Height(), CDigitDisplay::HEIGHT);

    d.SetValues(3, 8, 1, TRUE);
    // A count of -1 leaves the old one alone: 3, 8, 1 followed by -1, 5, -1 gives 3, 5, 1.
    d.SetValues(-1, 5, -1, TRUE);
    EXPECT_EQ(d.GetFax(), 3);
    EXPECT_EQ(d.GetVoice(), 5);
    EXPECT_EQ(d.GetThird(), 1);

    // The cell pictures' digits are orange on black: a blank cell has none.
    const QRgb digit = qRgb(0xFF, 0xC0, 0x00);
    d.SetValues(0, 40, -1, TRUE);
    QImage img = Grab(d);
    ASSERT_FALSE(img.isNull());
    const int y = CDigitDisplay::COUNT_Y, cy = CDigitDisplay::CELL_CY, cx = CDigitDisplay::CELL_CX;
    // The cells of a count are 10 pixels apart: hundreds at +0, tens at +10, units at +20.
    EXPECT_FALSE(Any(img, CDigitDisplay::FAX_X, y, cx, cy, digit)) << "0: hundreds blank";
    EXPECT_FALSE(Any(img, CDigitDisplay::FAX_X + 10, y, cx, cy, digit)) << "0: tens blank";
    EXPECT_TRUE(Any(img, CDigitDisplay::FAX_X + 20, y, cx, cy, digit)) << "0: units drawn";
    EXPECT_FALSE(Any(img, CDigitDisplay::VOICE_X, y, cx, cy, digit)) << "40: hundreds blank";
    EXPECT_TRUE(Any(img, CDigitDisplay::VOICE_X + 10, y, cx, cy, digit)) << "40: tens drawn";
    // The control is a local and ends before TearDown destroys the frame, so its window has to go
    // here.
    d.DestroyWindow();
}

// Each call of Show adds a display of its own, so pictures of different texts can be compared. The
// displays stay in the vector until TearDown, and a test can go on working with the last one.
class NumberDisplayTest : public CtrlsTest {
protected:
    // A display of n cells' width with the text.
    QImage Show(const char* text, int cells) {
        CNumberDisplay* d = new CNumberDisplay;
        displays.push_back(d);
        // Each display gets its own row, 25 pixels below the last: y is 10, 35, 60 and so on.
        const int x = 10, y = 10 + 25 * (int)(displays.size() - 1);
        // EXPECT is used because ASSERT needs a function returning void, and this one returns the
        // picture.
        EXPECT_TRUE(d->Create("", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW,
                              CRect(x, y, x + cells * CNumberDisplay::CELL_CX, y + CNumberDisplay::CELL_CY), frame,
                              200 + (UINT)displays.size()));
        EXPECT_TRUE(d->GetCells().LoadBitmap(682));
        d->Append(text);
        return Grab(*d);
    }
    void TearDown() override {
        // The displays go before the base TearDown, which destroys the frame and with it any child
        // windows still left.
        for (CNumberDisplay* d : displays) {
            d->DestroyWindow();
            delete d;
        }
        CtrlsTest::TearDown();
    }
    std::vector<CNumberDisplay*> displays;
};

TEST_F(NumberDisplayTest, OtherCharactersTakeNoRoomAndTheOldestAreCutOff) {
    EXPECT_EQ(Show("1a2b3", 6), Show("123", 6));
    // The star, hash and comma are shown like digits, while the dash and underscore are dropped,
    // so both texts come down to "*#,0".
    EXPECT_EQ(Show("*#,0", 6), Show("*-#,_0", 6));
    EXPECT_EQ(Show("98765432101234", 5), Show("01234", 5));
    // Guards the comparisons above: they would also hold if nothing were ever drawn.
    EXPECT_NE(Show("12", 5), Show("21", 5));
    const QImage empty = Show("", 4);
    EXPECT_EQ(Show("xyz", 4), empty) << "nothing shown: all black";
    EXPECT_EQ(empty.pixel(5, 5), qRgb(0, 0, 0));
    // The newest character is in the rightmost cell.
    const QImage one = Show("8", 4);
    // Four cells of 10 pixels put the single digit at x 30 to 39, so the 30 pixels before it must
    // hold no green.
    EXPECT_TRUE(Any(one, 30, 0, 10, 19, qRgb(0, 0xFF, 0)));
    EXPECT_FALSE(Any(one, 0, 0, 30, 19, qRgb(0, 0xFF, 0)));
}

TEST_F(NumberDisplayTest, BackspaceRemovesFromTheEnd) {
    Show("12345", 6);
    CNumberDisplay& d = *displays.back();
    // The steps build on each other: 12345 loses one, then two. A count of 0 removes nothing, and
    // one larger than the text just empties it.
    struct {
        int n;
        const char* left;
    } steps[] = {{1, "1234"}, {2, "12"}, {0, "12"}, {5, ""}, {1, ""}};
    for (const auto& s : steps) {
        d.Backspace(s.n);
        EXPECT_STREQ(d.GetText(), s.left) << s.n;
    }
    d.Append('7');
    d.Append("#9");
    // The text is "7#9" here, and a count of -1 clears all of it.
    d.Backspace(-1);
    EXPECT_TRUE(d.GetText().IsEmpty());
}

TEST_F(CtrlsTest, LedButtonLampIsRedWhenLitAndDarkRedOtherwise) {
    CLedButton b;
    ASSERT_TRUE(b.Create("Mute", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 110, 40), frame, 300));
    QImage off = Grab(b);
    ASSERT_FALSE(off.isNull());
    EXPECT_EQ(off.pixel(7, 10), qRgb(0x80, 0, 0));
    b.SetLight(TRUE, TRUE);
    EXPECT_TRUE(b.GetLight());
    QImage on = Grab(b);
    EXPECT_EQ(on.pixel(7, 10), qRgb(0xFF, 0, 0));
    // The lamp fills the left fifth inside its frame: beyond it the face.
    EXPECT_EQ(on.pixel(4 + 100 / 5 + 3, 15), Rgb(::GetSysColor(COLOR_BTNFACE)));
    b.DestroyWindow();
}

TEST_F(CtrlsTest, BitmapControlsCentreTheirPictureAndFollowTheSystemColours) {
    CBitmapStatic s;
    ASSERT_TRUE(s.Create("", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(10, 10, 50, 50), frame, 400));
    ASSERT_TRUE(s.SetBitmap(637));
    CBitmapPushButton b;
    ASSERT_TRUE(b.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(60, 10, 100, 42), frame, 401));
    ASSERT_TRUE(b.SetBitmap(645));  // '7'
    // The microphone picture (24 x 24) sits at (8, 8) in the 40 x 40
    // static; its body is dark grey, shown in the shadow colour.
    QImage img = Grab(s);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(8 + 11, 8 + 8), Rgb(::GetSysColor(COLOR_BTNSHADOW)));
    EXPECT_EQ(img.pixel(8 + 1, 8 + 1), Rgb(::GetSysColor(COLOR_BTNFACE)));
    // The key's glyph is black: the button-text colour.
    QImage key = Grab(b);
    // The 16 x 16 glyph is centred in the 40 x 32 button, so its corner is at (12, 8).
    const int kx = (40 - 16) / 2, ky = (32 - 16) / 2;
    EXPECT_EQ(key.pixel(kx + 5, ky + 3), Rgb(::GetSysColor(COLOR_BTNTEXT)));

    INT which[] = {COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNTEXT};
    COLORREF now[] = {RGB(10, 200, 30), RGB(90, 0, 90), RGB(0, 0, 250)};
    ASSERT_TRUE(::SetSysColors(3, which, now));
    // Windows sends this message to top-level windows only. Sending it to the controls directly
    // keeps the test independent of the frame passing it on.
    s.SendMessage(WM_SYSCOLORCHANGE);
    b.SendMessage(WM_SYSCOLORCHANGE);
    img = Grab(s);
    EXPECT_EQ(img.pixel(8 + 11, 8 + 8), qRgb(90, 0, 90));
    EXPECT_EQ(img.pixel(8 + 1, 8 + 1), qRgb(10, 200, 30));
    key = Grab(b);
    EXPECT_EQ(key.pixel(kx + 5, ky + 3), qRgb(0, 0, 250));
    EXPECT_EQ(key.pixel(kx + 1, ky + 1), qRgb(10, 200, 30)) << "the key's face";
    s.DestroyWindow();
    b.DestroyWindow();
}

TEST_F(CtrlsTest, ColorStaticGivesItsColoursToTheStaticsPaint) {
    CColorStatic s;
    EXPECT_EQ(s.GetTextColor(), RGB(0, 255, 0));
    EXPECT_EQ(s.GetBkColor(), RGB(0, 0, 0));
    ASSERT_TRUE(s.Create("88888888", WS_CHILD | WS_VISIBLE, CRect(10, 10, 150, 40), frame, 500));
    // The colours the parent's WM_CTLCOLORSTATIC hands to the static.
    HDC hdc = ::GetDC(s.m_hWnd);
    LRESULT brush = 0;
    // Calls the handler that MFC reaches when the parent reflects the message, so the colours can
    // be checked on a device context of the test's own.
    ASSERT_TRUE(s.OnChildNotify(WM_CTLCOLORSTATIC, (WPARAM)hdc, (LPARAM)s.m_hWnd, &brush));
    EXPECT_NE(brush, 0);
    // SetTextColor and SetBkColor return the previous colour, so these calls read what the handler
    // has set.
    EXPECT_EQ(::SetTextColor(hdc, RGB(1, 1, 1)), RGB(0, 255, 0));
    EXPECT_EQ(::SetBkColor(hdc, RGB(1, 1, 1)), RGB(0, 0, 0));
    ::ReleaseDC(s.m_hWnd, hdc);
    QImage img = Grab(s);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(1, 1), qRgb(0, 0, 0)) << "black background";
    EXPECT_TRUE(Any(img, 0, 0, img.width(), img.height(), qRgb(0, 255, 0)));
    EXPECT_TRUE(s.SetTextColor(RGB(255, 255, 0), TRUE));
    img = Grab(s);
    EXPECT_TRUE(Any(img, 0, 0, img.width(), img.height(), qRgb(255, 255, 0)));
    // Green must be gone entirely: the new colour replaces the old text instead of being drawn
    // beside it.
    EXPECT_FALSE(Any(img, 0, 0, img.width(), img.height(), qRgb(0, 255, 0)));
    s.DestroyWindow();
}

TEST_F(CtrlsTest, SplashShowsThePictureOnceUntilItIsDestroyed) {
    ASSERT_EQ(nullptr, CDialSplash::Get());
    CDialSplash::ShowSplash();
    CDialSplash* splash = CDialSplash::Get();
    ASSERT_NE(nullptr, splash);
    CRect rc;
    splash->GetWindowRect(&rc);
    EXPECT_EQ(CSize(200, 80), rc.Size()) << "the picture's size";
    EXPECT_FALSE(splash->GetStyle() & (WS_CAPTION | WS_BORDER | WS_THICKFRAME));
    CDialSplash::ShowSplash();
    EXPECT_EQ(splash, CDialSplash::Get()) << "a second request while it exists does nothing";
    QImage img = Grab(*splash);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(100, 10), Rgb(::GetSysColor(COLOR_BTNFACE))) << "light grey in the face colour";
    CDialSplash::HideSplash();
    // Messages still pending from the hide are run before the test asks whether the splash is
    // gone.
    afx::test::PumpUntilIdle();
    EXPECT_EQ(nullptr, CDialSplash::Get());
    // Hiding when no splash exists must simply return.
    CDialSplash::HideSplash();
}

}  // namespace
