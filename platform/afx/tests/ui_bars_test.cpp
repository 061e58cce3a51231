// Raw tool bars with image lists and a rebar holding them, as a main frame
// builds them by messages: button states and sizes, clicks as commands to
// the parent, check buttons, bands in a row at their minimum heights, the
// bar's height told to the parent.
#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum { ID_REBAR = 0x8008, ID_TOOLS = 0x8009, ID_RUN = 34052, ID_VIEW = 34053, ID_DND = 33004, ID_AM = 33044 };

class CHost : public CWnd {
public:
    std::vector<UINT> commands;
    int heightChanges = 0;

protected:
    BOOL OnCommand(WPARAM wp, LPARAM lp) override {
        commands.push_back(LOWORD(wp));
        return CWnd::OnCommand(wp, lp);
    }
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* r) override {
        if (reinterpret_cast<NMHDR*>(lp)->code == RBN_HEIGHTCHANGE) ++heightChanges;
        return CWnd::OnNotify(wp, lp, r);
    }
};

// A 16 x 16 image of one colour, as a bitmap.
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

HIMAGELIST List(std::initializer_list<COLORREF> colours) {
    HIMAGELIST l = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR24, 0, 7);
    for (COLORREF c : colours) {
        HBITMAP b = Solid(c);
        ImageList_Add(l, b, NULL);
        DeleteObject(b);
    }
    return l;
}

class BarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(host.CreateEx(0, NULL, "phone", WS_POPUP | WS_VISIBLE, 0, 0, 400, 120, NULL, NULL));
        DWORD style = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE;
        ASSERT_TRUE(tools.Create(style, CRect(0, 0, 0, 0), &host, ID_TOOLS));
        tools.SetButtonStructSize(20);
        tools.SetBitmapSize(CSize(16, 16));
        normal = List({RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255)});
        hot = List({RGB(255, 128, 128), RGB(128, 255, 128), RGB(128, 128, 255)});
        tools.SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal));
        tools.SendMessage(TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hot));
        TBBUTTON b[4] = {};
        b[0] = TBBUTTON{0, ID_RUN, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0};
        b[1] = TBBUTTON{0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0};
        b[2] = TBBUTTON{1, ID_DND, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, 0};
        b[3] = TBBUTTON{2, ID_AM, 0, TBSTYLE_CHECK, {}, 0, 0};  // disabled
        ASSERT_TRUE(tools.AddButtons(4, b));
        tools.SendMessage(TB_SETBUTTONWIDTH, 0, MAKELONG(16, 16));
    }
    void TearDown() override {
        host.DestroyWindow();
        ImageList_Destroy(normal);
        ImageList_Destroy(hot);
        afx::test::PumpUntilIdle();
    }
    void ClickButton(int index) {
        RECT rc;
        ASSERT_TRUE(tools.GetItemRect(index, &rc));
        afx::test::ClickAt(tools.m_hWnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
        afx::test::PumpUntilIdle();
    }
    CHost host;
    CToolBarCtrl tools;
    HIMAGELIST normal = nullptr, hot = nullptr;
};

TEST_F(BarsTest, RawToolBarButtonsByMessages) {
    EXPECT_EQ(tools.GetButtonCount(), 4);
    // The width limit of 16..16 holds every button to 16 pixels.
    LRESULT size = tools.SendMessage(TB_GETBUTTONSIZE);
    EXPECT_EQ(LOWORD(size), 16);
    RECT first, third;
    tools.GetItemRect(0, &first);
    tools.GetItemRect(2, &third);
    EXPECT_EQ(first.right - first.left, 16);
    EXPECT_EQ(tools.CommandToIndex(ID_DND), 2);
    EXPECT_EQ(tools.CommandToIndex(0), -1);  // separators have no command
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(tools.SendMessage(TB_GETIMAGELIST)), normal);

    // A click is a command to the parent; a check button toggles itself.
    ClickButton(0);
    ClickButton(2);
    EXPECT_EQ(host.commands, (std::vector<UINT>{ID_RUN, ID_DND}));
    EXPECT_TRUE(tools.IsButtonChecked(ID_DND));
    ClickButton(2);
    EXPECT_FALSE(tools.IsButtonChecked(ID_DND));
    // A disabled button gives nothing until it is enabled.
    ClickButton(3);
    EXPECT_EQ(host.commands.size(), 3u);
    EXPECT_TRUE(tools.EnableButton(ID_AM));
    ClickButton(3);
    EXPECT_EQ(host.commands.back(), static_cast<UINT>(ID_AM));
    // State messages by command id; unknown ids fail.
    EXPECT_TRUE(tools.CheckButton(ID_DND, TRUE));
    EXPECT_EQ(tools.GetState(ID_DND) & (TBSTATE_CHECKED | TBSTATE_ENABLED), TBSTATE_CHECKED | TBSTATE_ENABLED);
    EXPECT_FALSE(tools.EnableButton(12345));
    EXPECT_EQ(tools.GetState(12345), -1);
    EXPECT_TRUE(tools.DeleteButton(1));
    EXPECT_EQ(tools.CommandToIndex(ID_DND), 1);
}

TEST_F(BarsTest, RebarHoldsBandsInARowAndToldItsParentOfItsHeight) {
    CWnd rebar;
    ASSERT_TRUE(rebar.CreateEx(WS_EX_TOOLWINDOW, "ReBarWindow32", NULL,
                               WS_CHILD | WS_VISIBLE | WS_BORDER | RBS_BANDBORDERS | RBS_VARHEIGHT | CCS_NODIVIDER | CCS_NOPARENTALIGN,
                               0, 0, 400, 0, host.m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(ID_REBAR))));
    CWnd display;
    ASSERT_TRUE(display.Create(NULL, NULL, WS_CHILD | WS_VISIBLE, CRect(0, 0, 129, 21), &host, 0x800B));
    LRESULT size = tools.SendMessage(TB_GETBUTTONSIZE);
    struct BandSpec {
        HWND child;
        UINT cyMin, cx;
    };
    const BandSpec specs[] = {
        {tools.m_hWnd, HIWORD(size), 7u * LOWORD(size)},
        {display.m_hWnd, 21, 4u * LOWORD(size)},
    };
    for (const BandSpec& b : specs) {
        REBARBANDINFO info{};
        info.cbSize = 56;  // the size programs of the platform give
        info.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE;
        info.fStyle = RBBS_CHILDEDGE;
        info.hwndChild = b.child;
        info.cxMinChild = 0;
        info.cyMinChild = b.cyMin;
        info.cx = b.cx;
        ASSERT_TRUE(rebar.SendMessage(RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info)));
    }
    EXPECT_EQ(rebar.SendMessage(RB_GETBANDCOUNT), 2);
    EXPECT_EQ(rebar.SendMessage(RB_GETROWCOUNT), 1);
    // The bands' windows are the bar's children now, side by side.
    EXPECT_EQ(GetParent(tools.m_hWnd), rebar.m_hWnd);
    RECT rt, rd, bar;
    GetWindowRect(tools.m_hWnd, &rt);
    GetWindowRect(display.m_hWnd, &rd);
    GetWindowRect(rebar.m_hWnd, &bar);
    EXPECT_LE(rt.right, rd.left);
    EXPECT_EQ(rt.bottom - rt.top, static_cast<LONG>(HIWORD(size)));
    EXPECT_EQ(rd.bottom - rd.top, 21);
    // As high as its tallest band (with the band edges and its border), and
    // the parent was told each time the height changed.
    int height = static_cast<int>(rebar.SendMessage(RB_GETBARHEIGHT));
    EXPECT_EQ(bar.bottom - bar.top, height);
    const int tallest = std::max<int>(HIWORD(size), 21);
    EXPECT_EQ(height, tallest + 4 + 2);
    // Once for the first band; again only when the second is taller.
    EXPECT_EQ(host.heightChanges, HIWORD(size) >= 21 ? 1 : 2);
    REBARBANDINFO tooSmall{};
    tooSmall.cbSize = 8;
    EXPECT_FALSE(rebar.SendMessage(RB_INSERTBAND, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&tooSmall)));

    afx::test::PumpUntilIdle();
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    mkdir(dir.c_str(), 0755);
    QImage img = afx::test::GrabImage(host.m_hWnd);
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(QString::fromStdString(dir + "/rebar_toolbar.png"), "PNG"));
    // The first button shows its red image from the list; the disabled one
    // is washed towards the button face.
    RECT b0, b3;
    tools.GetItemRect(0, &b0);
    tools.GetItemRect(3, &b3);
    auto at = [&](const RECT& r) {
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(tools.m_hWnd, &p);
        ScreenToClient(host.m_hWnd, &p);
        return img.pixelColor(p.x, p.y);
    };
    EXPECT_EQ(at(b0), QColor(255, 0, 0));
    QColor washed = at(b3);
    EXPECT_GT(washed.red(), 100);  // the blue image under the face colour
    EXPECT_GT(washed.green(), 100);
}

}  // namespace
