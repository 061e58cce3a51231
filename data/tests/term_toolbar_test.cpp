// The flat tool bar: what it paints for plain, checked, disabled and hot
// buttons and for separators, hot tracking and its end once the pointer is
// off the bar, and the custom-draw notices its owner gets.
#include "ToolBarEx.h"

#include <afxtest.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

enum { ID_ONE = 32782, ID_TWO = 32783, ID_THREE = 32859 };

// The bar's owner: records every custom-draw notice and answers each stage
// as told.
class COwner : public CWnd {
public:
    std::vector<DWORD> stages;
    std::vector<UINT> itemStates;
    LRESULT prePaintAnswer = 0;
    LRESULT itemAnswer = 0;

protected:
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (hdr->code != NM_CUSTOMDRAW) return CWnd::OnNotify(wp, lp, result);
        auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(lp);
        stages.push_back(cd->dwDrawStage);
        if (cd->dwDrawStage == CDDS_ITEMPREPAINT) itemStates.push_back(cd->uItemState);
        *result = cd->dwDrawStage == CDDS_PREPAINT ? prePaintAnswer : cd->dwDrawStage == CDDS_ITEMPREPAINT ? itemAnswer : 0;
        return TRUE;
    }
};

HBITMAP Solid(COLORREF c) {
    std::vector<uint8_t> dib(40 + 16 * 16 * 3);
    uint32_t hdr[10] = {40, 16, 16, 0, 0, 16 * 16 * 3, 0, 0, 0, 0};
    std::memcpy(dib.data(), hdr, sizeof hdr);
    uint16_t planes = 1, bits = 24;
    std::memcpy(dib.data() + 12, &planes, 2);
    std::memcpy(dib.data() + 14, &bits, 2);
    for (int i = 0; i < 256; ++i) {
        dib[40 + i * 3] = GetBValue(c);
        dib[40 + i * 3 + 1] = GetGValue(c);
        dib[40 + i * 3 + 2] = GetRValue(c);
    }
    return NtxCreateDIBitmapBounded(dib.data(), dib.size());
}

const QColor kRed(255, 0, 0);

class ToolBarExTest : public ::testing::Test {
protected:
    COwner owner;
    CToolBarEx bar;
    HIMAGELIST list = NULL;

    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(owner.CreateEx(0, NULL, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 60, NULL, NULL));
        ASSERT_TRUE(bar.Create(&owner, WS_CHILD | WS_VISIBLE | CBRS_TOP));
        bar.SetSizes(CSize(23, 22), CSize(16, 16));
        list = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR24, 0, 3);
        for (COLORREF c : {RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)}) {
            HBITMAP b = Solid(c);
            ImageList_Add(list, b, NULL);
            DeleteObject(b);
        }
        bar.SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
        const UINT ids[] = {ID_ONE, ID_SEPARATOR, ID_TWO, ID_THREE};
        ASSERT_TRUE(bar.SetButtons(ids, 4));
        bar.MoveWindow(0, 0, 300, 30);
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        bar.DestroyWindow();
        owner.DestroyWindow();
        ImageList_Destroy(list);
    }
    QImage Paint() {
        bar.Invalidate();
        afx::test::PumpUntilIdle();
        return afx::test::GrabImage(bar.m_hWnd);
    }
    CRect Item(int i) {
        CRect rc;
        bar.GetItemRect(i, &rc);
        return rc;
    }
    // The first pixel of the image's colour inside a button, row by row.
    static CPoint FirstRed(const QImage& img, const CRect& rc) {
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x)
                if (img.pixelColor(x, y) == kRed) return CPoint(x - rc.left, y - rc.top);
        return CPoint(-1, -1);
    }
    static QColor Sys(int index) {
        COLORREF c = ::GetSysColor(index);
        return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
    }
};

TEST_F(ToolBarExTest, ImagesSitAtTheOffsetsAndOnePixelLowerWhenChecked) {
    EXPECT_EQ(bar.m_nImageOffsetX, 3);
    EXPECT_EQ(bar.m_nImageOffsetY, 3);
    bar.SetButtonStyle(3, bar.GetButtonStyle(3) | TBBS_CHECKED);
    QImage img = Paint();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(FirstRed(img, Item(2)), CPoint(3, 3));
    EXPECT_EQ(FirstRed(img, Item(3)), CPoint(4, 4));
    // The checked button is sunk: shadow at its top and left edge,
    // highlight at its bottom and right; the plain one lies flat.
    CRect c = Item(3), p = Item(2);
    EXPECT_EQ(img.pixelColor(c.left, c.top + 5), Sys(COLOR_BTNSHADOW));
    EXPECT_EQ(img.pixelColor(c.right - 1, c.top + 5), Sys(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(img.pixelColor(p.left, p.top + 5), Sys(COLOR_BTNFACE));
}

TEST_F(ToolBarExTest, DisabledButtonShowsItsImageInTheShadowColourOnly) {
    bar.SetButtonStyle(2, bar.GetButtonStyle(2) | TBBS_DISABLED);
    QImage img = Paint();
    CRect rc = Item(2);
    int shadow = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
            QColor c = img.pixelColor(x, y);
            ASSERT_TRUE(c == Sys(COLOR_BTNSHADOW) || c == Sys(COLOR_BTNFACE)) << x << "," << y;
            shadow += c == Sys(COLOR_BTNSHADOW);
        }
    EXPECT_EQ(shadow, 16 * 16);
    EXPECT_EQ(FirstRed(img, Item(0)), CPoint(3, 3));
}

TEST_F(ToolBarExTest, SeparatorIsAnEtchedLineUnlessWiderThanEightPixels) {
    CRect sep = Item(1);
    int mid = (sep.left + sep.right) / 2;
    QImage img = Paint();
    EXPECT_EQ(img.pixelColor(mid - 1, sep.top + 5), Sys(COLOR_BTNSHADOW));
    EXPECT_EQ(img.pixelColor(mid, sep.top + 5), Sys(COLOR_BTNHIGHLIGHT));

    bar.SetButtonInfo(1, ID_SEPARATOR, TBBS_SEPARATOR, 12);
    sep = Item(1);
    ASSERT_EQ(sep.Width(), 12);
    img = Paint();
    for (int x = sep.left; x < sep.right; ++x) EXPECT_EQ(img.pixelColor(x, sep.top + 5), Sys(COLOR_BTNFACE)) << x;
}

TEST_F(ToolBarExTest, HotTrackingRaisesEnabledButtonsAndEndsOffTheBar) {
    bar.SetButtonStyle(3, bar.GetButtonStyle(3) | TBBS_DISABLED);
    CRect one = Item(0), three = Item(3);

    afx::test::MoveTo(bar.m_hWnd, three.CenterPoint().x, three.CenterPoint().y);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(bar.m_nHotButton, -1) << "a disabled button is not raised";

    afx::test::MoveTo(bar.m_hWnd, one.CenterPoint().x, one.CenterPoint().y);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(bar.m_nHotButton, 0);
    EXPECT_NE(bar.m_nTimer, 0u);
    QImage img = afx::test::GrabImage(bar.m_hWnd);
    EXPECT_EQ(img.pixelColor(one.left, one.top + 5), Sys(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(img.pixelColor(one.right - 1, one.top + 5), Sys(COLOR_BTNSHADOW));

    // A tick while the pointer is still over the bar keeps the button hot.
    bar.SendMessage(WM_TIMER, CToolBarEx::HOT_TIMER);
    EXPECT_EQ(bar.m_nHotButton, 0);
    // The pointer elsewhere on the screen ends it at the next tick too.
    ::SetCursorPos(900, 700);
    bar.SendMessage(WM_TIMER, CToolBarEx::HOT_TIMER);
    EXPECT_EQ(bar.m_nHotButton, -1);
    afx::test::MoveTo(bar.m_hWnd, one.CenterPoint().x, one.CenterPoint().y);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(bar.m_nHotButton, 0);

    afx::test::Leave(bar.m_hWnd);
    afx::test::PumpUntilIdle();
    bar.SendMessage(WM_TIMER, CToolBarEx::HOT_TIMER);
    EXPECT_EQ(bar.m_nHotButton, -1);
    EXPECT_EQ(bar.m_nTimer, 0u);
    afx::test::PumpUntilIdle();
    img = afx::test::GrabImage(bar.m_hWnd);
    EXPECT_EQ(img.pixelColor(one.left, one.top + 5), Sys(COLOR_BTNFACE)) << "no button stays raised";
}

TEST_F(ToolBarExTest, ChangedSystemColoursAreUsedAtTheNextPaint) {
    const INT which[1] = {COLOR_BTNFACE};
    const COLORREF before = ::GetSysColor(COLOR_BTNFACE);
    const COLORREF teal = RGB(0, 100, 100);
    ASSERT_TRUE(::SetSysColors(1, which, &teal));
    // Top-level windows get the notice; the frame passes it on to its bars.
    bar.SendMessage(WM_SYSCOLORCHANGE);
    EXPECT_EQ(bar.m_clrFace, teal);
    QImage img = Paint();
    CRect rc = Item(2);
    EXPECT_EQ(img.pixelColor(rc.left + 1, rc.top + 1), QColor(0, 100, 100));
    ::SetSysColors(1, which, &before);
    bar.SendMessage(WM_SYSCOLORCHANGE);
    EXPECT_EQ(bar.m_clrFace, before);
}

TEST_F(ToolBarExTest, OwnerGetsItemNoticesOnlyWhenItAsksForThem) {
    struct Case {
        LRESULT prePaint, item;
        std::vector<DWORD> stages;
    } cases[] = {
        {CDRF_DODEFAULT, 0, {CDDS_PREPAINT}},
        {CDRF_NOTIFYPOSTPAINT, 0, {CDDS_PREPAINT, CDDS_POSTPAINT}},
        {CDRF_NOTIFYITEMDRAW, 0, {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}},
        {CDRF_NOTIFYITEMDRAW, CDRF_NOTIFYPOSTPAINT,
         {CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPOSTPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPOSTPAINT,
          CDDS_ITEMPREPAINT, CDDS_ITEMPOSTPAINT}},
    };
    for (const Case& c : cases) {
        owner.prePaintAnswer = c.prePaint;
        owner.itemAnswer = c.item;
        owner.stages.clear();
        Paint();
        EXPECT_EQ(owner.stages, c.stages) << c.prePaint << "/" << c.item;
    }
}

TEST_F(ToolBarExTest, ItemStatesAndSkippingTheDefaultDrawing) {
    bar.SetButtonStyle(2, bar.GetButtonStyle(2) | TBBS_DISABLED);
    bar.SetButtonStyle(3, bar.GetButtonStyle(3) | TBBS_CHECKED);
    owner.prePaintAnswer = CDRF_NOTIFYITEMDRAW;
    owner.itemAnswer = CDRF_SKIPDEFAULT;
    QImage img = Paint();
    EXPECT_EQ(owner.itemStates, (std::vector<UINT>{0, CDIS_DISABLED, CDIS_CHECKED}));
    EXPECT_EQ(FirstRed(img, Item(0)), CPoint(-1, -1)) << "the owner drew the items itself";
}

}  // namespace

// The data program's main tool bar from its resource library.
#include "MainToolBar.h"

namespace {

TEST(MainToolBar, MadeWithItsBitmapAndFifteenButtons) {
    afx::test::Init();
    afx::test::Reset();
    static HINSTANCE res = LoadLibrary("NTXDRes.dll");
    ASSERT_NE(res, (HINSTANCE)NULL);
    AfxSetResourceHandle(res);
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, NULL, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 500, 60, NULL, NULL));
    CMainToolBar bar;
    ASSERT_TRUE(bar.Create(&frame));
    EXPECT_EQ(bar.GetDlgCtrlID(), AFX_IDW_TOOLBAR);
    ASSERT_EQ(bar.SendMessage(TB_BUTTONCOUNT), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(bar.GetItemID(i), CMainToolBar::kButtons[i]) << i;
    EXPECT_TRUE(bar.GetBarStyle() & CBRS_FLYBY);
    // No image list of its own: the paint builds one from the bitmap.
    bar.MoveWindow(0, 0, 500, 30);
    bar.Invalidate();
    afx::test::PumpUntilIdle();
    QImage img = afx::test::GrabImage(bar.m_hWnd);
    CRect first;
    bar.GetItemRect(0, &first);
    bool drawn = false;
    for (int y = first.top; y < first.bottom; ++y)
        for (int x = first.left; x < first.right; ++x) drawn |= img.pixelColor(x, y) == QColor(0, 0, 128);
    EXPECT_TRUE(drawn) << "the first image of bitmap 202";
    bar.DestroyWindow();
    frame.DestroyWindow();

}

}  // namespace
