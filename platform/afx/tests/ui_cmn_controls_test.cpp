// Common controls in a dialog: the up-down control's range, delta and buddy
// rules, the tab control's selection notifications, tool tips, icon and
// push-like buttons, and image lists drawn into memory DCs.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <QImage>

#include <string>
#include <utility>
#include <vector>

namespace {

enum {
    IDC_EDIT = 1001,
    IDC_SPIN = 1002,
    IDC_TAB = 1003,
    IDC_RADIO1 = 1004,
    IDC_RADIO2 = 1005,
    IDC_CHECK = 1006,
    IDC_ICONBTN = 1007,
    IDC_PLAIN = 1008,
};

class CPanel : public CDialog {
public:
    struct Seen {
        UINT code;
        int pos, delta;
    };
    std::vector<Seen> notes;            // UDN_DELTAPOS, TCN_SELCHANGING, TCN_SELCHANGE
    std::vector<std::pair<UINT, int>> scrolls;  // WM_VSCROLL (code, position)
    bool refuse = false;
    std::string tipAnswer;
    int tabAtChanging = -2;

protected:
    void OnOK() override {}
    void OnCancel() override {}
    afx_msg void OnDelta(NMHDR* n, LRESULT* r) {
        auto* ud = reinterpret_cast<NMUPDOWN*>(n);
        notes.push_back({n->code, ud->iPos, ud->iDelta});
        *r = refuse;
    }
    afx_msg void OnTabChanging(NMHDR* n, LRESULT* r) {
        tabAtChanging = static_cast<int>(::SendMessage(n->hwndFrom, TCM_GETCURSEL, 0, 0));
        notes.push_back({n->code, 0, 0});
        *r = refuse;
    }
    afx_msg void OnTabChange(NMHDR* n, LRESULT*) { notes.push_back({n->code, 0, 0}); }
    afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar*) { scrolls.emplace_back(code, static_cast<int>(pos)); }
    // A tool that is a window names itself by its handle in idFrom.
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* r) override {
        auto* n = reinterpret_cast<NMHDR*>(lp);
        if (n->code == TTN_NEEDTEXT) {
            auto* di = reinterpret_cast<NMTTDISPINFO*>(n);
            EXPECT_TRUE(di->uFlags & TTF_IDISHWND);
            EXPECT_EQ(::GetDlgItem(m_hWnd, IDC_CHECK), reinterpret_cast<HWND>(n->idFrom));
            AfxCopyBounded(di->szText, sizeof(di->szText), tipAnswer.c_str());
            return TRUE;
        }
        return CDialog::OnNotify(wp, lp, r);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanel, CDialog)
    ON_NOTIFY(UDN_DELTAPOS, IDC_SPIN, OnDelta)
    ON_NOTIFY(TCN_SELCHANGING, IDC_TAB, OnTabChanging)
    ON_NOTIFY(TCN_SELCHANGE, IDC_TAB, OnTabChange)
    ON_WM_VSCROLL()
END_MESSAGE_MAP()

class CommonControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        ASSERT_TRUE(panel.CreateIndirect(
            uitest::Template(WS_POPUP | WS_VISIBLE, 200, 120)
                .Font()
                .Control(res::fmt::kEdit, IDC_EDIT, WS_BORDER | WS_TABSTOP, 4, 4, 60, 12)
                .Control(res::fmt::kUpDown, IDC_SPIN, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 0, 0, 10, 12)
                .Control(res::fmt::kTab, IDC_TAB, WS_TABSTOP, 4, 20, 120, 12)
                .Control(res::fmt::kButton, IDC_RADIO1, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_GROUP, 4, 40, 30, 14)
                .Control(res::fmt::kButton, IDC_RADIO2, BS_AUTORADIOBUTTON | BS_PUSHLIKE, 36, 40, 30, 14)
                .Control(res::fmt::kButton, IDC_CHECK, BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_GROUP, 68, 40, 30, 14)
                .Control(res::fmt::kButton, IDC_ICONBTN, BS_PUSHBUTTON | BS_ICON, 100, 40, 20, 18)
                .Control(res::fmt::kButton, IDC_PLAIN, BS_PUSHBUTTON, 124, 40, 40, 14)));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    HWND Item(int id) const { return ::GetDlgItem(panel.m_hWnd, id); }
    std::string Text(int id) const {
        char buf[64] = {};
        ::GetWindowText(Item(id), buf, sizeof(buf));
        return buf;
    }
    // A press on the up (true) or down arrow, as a program sends it.
    void Arrow(bool up) {
        RECT rc;
        ::GetClientRect(Item(IDC_SPIN), &rc);
        ::SendMessage(Item(IDC_SPIN), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 2, up ? 1 : rc.bottom - 2));
        ::SendMessage(Item(IDC_SPIN), WM_LBUTTONUP, 0, 0);
    }
    CPanel panel;
};

TEST_F(CommonControlsTest, UpDownMovesByItsRangeAndShowsItInTheBuddy) {
    HWND spin = Item(IDC_SPIN), edit = Item(IDC_EDIT);
    // The buddy is the window before it; the arrows sit in its right edge.
    EXPECT_EQ(reinterpret_cast<HWND>(::SendMessage(spin, UDM_GETBUDDY, 0, 0)), edit);
    RECT rs, re;
    ::GetWindowRect(spin, &rs);
    ::GetWindowRect(edit, &re);
    EXPECT_EQ(rs.left, re.right);
    EXPECT_EQ(rs.top, re.top);
    EXPECT_EQ(rs.bottom, re.bottom);
    // The default range is 100 down to 0.
    EXPECT_EQ(::SendMessage(spin, UDM_GETRANGE, 0, 0), MAKELONG(0, 100));

    struct Case {
        const char* name;
        int lower, upper;  // -1, -1: the default range
        DWORD wrap;
        int start;
        bool up, refuse;
        int delta, pos;
        const char* text;
    } cases[] = {
        {"default range: up goes towards 0", -1, -1, 0, 50, true, false, -1, 49, "49"},
        {"default range: down towards 100", -1, -1, 0, 50, false, false, 1, 51, "51"},
        {"minutes of a day", 0, 1439, 0, 5, true, false, 1, 6, "6"},
        {"stops at the lower end", 0, 1439, 0, 0, false, false, -1, 0, "0"},
        {"stops at the upper end", 0, 1439, 0, 1439, true, false, 1, 1439, "1,439"},
        {"wraps to the other end", 0, 10, UDS_WRAP, 10, true, false, 1, 0, "0"},
        {"thousands separated", 0, 5000, 0, 999, true, false, 1, 1000, "1,000"},
        {"refused by the parent", 0, 10, 0, 3, true, true, 1, 3, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD style = static_cast<DWORD>(GetWindowLong(spin, GWL_STYLE));
        SetWindowLong(spin, GWL_STYLE, static_cast<LONG>((style & ~UDS_WRAP) | c.wrap));
        if (c.lower >= 0) ::SendMessage(spin, UDM_SETRANGE32, static_cast<WPARAM>(c.lower), c.upper);
        else ::SendMessage(spin, UDM_SETRANGE, 0, MAKELPARAM(0, 100));
        ::SendMessage(spin, UDM_SETPOS32, 0, c.start);
        panel.notes.clear();
        panel.scrolls.clear();
        panel.refuse = c.refuse;
        Arrow(c.up);
        ASSERT_EQ(1u, panel.notes.size());
        EXPECT_EQ(UDN_DELTAPOS, panel.notes[0].code);
        EXPECT_EQ(c.start, panel.notes[0].pos);
        EXPECT_EQ(c.delta, panel.notes[0].delta);
        EXPECT_EQ(c.pos, ::SendMessage(spin, UDM_GETPOS32, 0, 0));
        EXPECT_EQ(c.text, Text(IDC_EDIT));
        if (c.refuse) {
            // Only the release.
            std::vector<std::pair<UINT, int>> want{{SB_ENDSCROLL, c.pos}};
            EXPECT_EQ(want, panel.scrolls);
        } else {
            std::vector<std::pair<UINT, int>> want{{SB_THUMBPOSITION, c.pos}, {SB_ENDSCROLL, c.pos}};
            EXPECT_EQ(want, panel.scrolls);
        }
    }
    panel.refuse = false;
    // Wrap off again.
    SetWindowLong(spin, GWL_STYLE, GetWindowLong(spin, GWL_STYLE) & ~UDS_WRAP);

    // What a person typed into the buddy counts; text that is no number in
    // range is reported with the kept position.
    ::SendMessage(spin, UDM_SETRANGE32, 0, 100);
    ::SetWindowText(edit, "7");
    Arrow(true);
    EXPECT_EQ(8, ::SendMessage(spin, UDM_GETPOS32, 0, 0));
    ::SetWindowText(edit, "lots");
    BOOL bad = FALSE;
    EXPECT_EQ(8, ::SendMessage(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&bad)));
    EXPECT_TRUE(bad);
    EXPECT_NE(0, HIWORD(::SendMessage(spin, UDM_GETPOS, 0, 0)));

    // UDS_ARROWKEYS: Up and Down in the buddy step it.
    SetWindowLong(spin, GWL_STYLE, GetWindowLong(spin, GWL_STYLE) | UDS_ARROWKEYS);
    ::SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    ::SendMessage(spin, UDM_SETPOS32, 0, 20);
    panel.notes.clear();
    afx::test::Key(edit, VK_UP);
    afx::test::Key(edit, VK_UP);
    afx::test::Key(edit, VK_DOWN);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(21, ::SendMessage(spin, UDM_GETPOS32, 0, 0));
    EXPECT_EQ("21", Text(IDC_EDIT));
    EXPECT_EQ(3u, panel.notes.size());

    // The arrows never take the focus.
    ::SetFocus(edit);
    afx::test::Click(spin);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(::GetFocus(), edit);
}

TEST_F(CommonControlsTest, TabSelectionAsksThenTells) {
    CTabCtrl tab;
    tab.Attach(Item(IDC_TAB));
    EXPECT_EQ(-1, tab.GetCurSel());
    EXPECT_EQ(0, tab.InsertItem(0, "General"));
    EXPECT_EQ(0, tab.GetCurSel());  // the first tab is selected
    EXPECT_EQ(1, tab.InsertItem(1, "Pager"));
    EXPECT_EQ(2, tab.InsertItem(2, "Fax"));
    EXPECT_EQ(3, tab.GetItemCount());
    TCITEM ti{};
    ti.mask = TCIF_PARAM;
    ti.lParam = 0x5150;
    EXPECT_TRUE(tab.SetItem(1, &ti));
    char text[16] = {};
    ti = TCITEM{};
    ti.mask = TCIF_TEXT | TCIF_PARAM;
    ti.pszText = text;
    ti.cchTextMax = 4;  // cut, never past the buffer
    EXPECT_TRUE(tab.GetItem(1, &ti));
    EXPECT_STREQ("Pag", text);
    EXPECT_EQ(0x5150, ti.lParam);

    // The program's selection tells nobody.
    EXPECT_EQ(0, tab.SetCurSel(2));
    EXPECT_EQ(-1, tab.SetCurSel(7));
    afx::test::PumpUntilIdle();
    EXPECT_TRUE(panel.notes.empty());

    // A click sent by a program: asked while the old tab is still current,
    // then told; a refusal keeps the tab.
    RECT r;
    ASSERT_TRUE(tab.GetItemRect(0, &r));
    LPARAM onFirst = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    panel.refuse = true;
    tab.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, onFirst);
    ASSERT_EQ(1u, panel.notes.size());
    EXPECT_EQ(TCN_SELCHANGING, panel.notes[0].code);
    EXPECT_EQ(2, tab.GetCurSel());
    panel.refuse = false;
    panel.notes.clear();
    tab.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, onFirst);
    ASSERT_EQ(2u, panel.notes.size());
    EXPECT_EQ(TCN_SELCHANGING, panel.notes[0].code);
    EXPECT_EQ(2, panel.tabAtChanging);
    EXPECT_EQ(TCN_SELCHANGE, panel.notes[1].code);
    EXPECT_EQ(0, tab.GetCurSel());
    // A click on the current tab changes nothing.
    panel.notes.clear();
    tab.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, onFirst);
    EXPECT_TRUE(panel.notes.empty());

    // A person's click (the middle of the control lies on the second tab).
    RECT all;
    ::GetClientRect(tab.m_hWnd, &all);
    ASSERT_TRUE(tab.GetItemRect(1, &r));
    POINT mid{all.right / 2, all.bottom / 2};
    if (mid.x >= r.left && mid.x < r.right && mid.y >= r.top && mid.y < r.bottom) {
        afx::test::Click(tab.m_hWnd);
        afx::test::PumpUntilIdle();
        ASSERT_EQ(2u, panel.notes.size());
        EXPECT_EQ(TCN_SELCHANGE, panel.notes[1].code);
        EXPECT_EQ(1, tab.GetCurSel());
        EXPECT_EQ(::GetFocus(), tab.m_hWnd);
    } else {
        ADD_FAILURE() << "the middle of the tab control is not on its second tab";
    }

    // Arrow keys on the focused tab control move the tab the same way.
    panel.notes.clear();
    afx::test::Key(tab.m_hWnd, VK_RIGHT);
    afx::test::PumpUntilIdle();
    ASSERT_EQ(2u, panel.notes.size());
    EXPECT_EQ(TCN_SELCHANGE, panel.notes[1].code);
    EXPECT_EQ(2, tab.GetCurSel());
    afx::test::Key(tab.m_hWnd, VK_RIGHT);  // at the end: nothing
    afx::test::PumpUntilIdle();
    EXPECT_EQ(2, tab.GetCurSel());

    // The display area and the window rectangle convert both ways.
    RECT disp = all;
    tab.AdjustRect(FALSE, &disp);
    EXPECT_GT(disp.top, all.top);
    tab.AdjustRect(TRUE, &disp);
    EXPECT_EQ(disp.left, all.left);
    EXPECT_EQ(disp.top, all.top);
    EXPECT_EQ(disp.right, all.right);
    EXPECT_EQ(disp.bottom, all.bottom);

    // Deleting before the selection moves it; deleting it leaves none.
    EXPECT_TRUE(tab.DeleteItem(0));
    EXPECT_EQ(1, tab.GetCurSel());
    EXPECT_TRUE(tab.DeleteItem(1));
    EXPECT_EQ(-1, tab.GetCurSel());
    EXPECT_FALSE(tab.DeleteItem(5));
    tab.Detach();
}

TEST_F(CommonControlsTest, ToolTipsTextsByStringIdAndByAskingTheOwner) {
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(&panel));
    CWnd* plain = panel.GetDlgItem(IDC_PLAIN);
    CWnd* check = panel.GetDlgItem(IDC_CHECK);
    EXPECT_TRUE(tips.AddTool(plain, "Dial the number"));
    EXPECT_TRUE(tips.AddTool(check));  // asks the owner each time
    EXPECT_EQ(2, tips.GetToolCount());
    CString s;
    tips.GetText(s, plain);
    EXPECT_EQ(s, "Dial the number");
    panel.tipAnswer = "Forward calls";
    tips.GetText(s, check);
    EXPECT_EQ(s, "Forward calls");
    tips.UpdateTipText("Dial", plain);
    tips.GetText(s, plain);
    EXPECT_EQ(s, "Dial");
    // A tool added again replaces the old one.
    EXPECT_TRUE(tips.AddTool(plain, "Call"));
    EXPECT_EQ(2, tips.GetToolCount());
    tips.DelTool(plain);
    EXPECT_EQ(1, tips.GetToolCount());
    tips.GetText(s, plain);
    EXPECT_TRUE(s.IsEmpty());
    MSG m{};
    m.hwnd = plain->m_hWnd;
    m.message = WM_MOUSEMOVE;
    tips.RelayEvent(&m);  // accepted; the toolkit times the tips itself
    tips.DestroyWindow();
}

TEST_F(CommonControlsTest, PushLikeButtonsAndButtonImages) {
    // Push-like radio buttons keep their group's one choice; a second press
    // keeps it; a push-like check box toggles.
    afx::test::Click(Item(IDC_RADIO2));
    afx::test::PumpUntilIdle();
    EXPECT_EQ(BST_CHECKED, ::SendMessage(Item(IDC_RADIO2), BM_GETCHECK, 0, 0));
    ::SendMessage(Item(IDC_RADIO1), BM_CLICK, 0, 0);
    EXPECT_EQ(BST_CHECKED, ::SendMessage(Item(IDC_RADIO1), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, ::SendMessage(Item(IDC_RADIO2), BM_GETCHECK, 0, 0));
    ::SendMessage(Item(IDC_RADIO1), BM_CLICK, 0, 0);
    EXPECT_EQ(BST_CHECKED, ::SendMessage(Item(IDC_RADIO1), BM_GETCHECK, 0, 0));
    ::SendMessage(Item(IDC_CHECK), BM_CLICK, 0, 0);
    EXPECT_EQ(BST_CHECKED, ::SendMessage(Item(IDC_CHECK), BM_GETCHECK, 0, 0));
    ::SendMessage(Item(IDC_CHECK), BM_CLICK, 0, 0);
    EXPECT_EQ(BST_UNCHECKED, ::SendMessage(Item(IDC_CHECK), BM_GETCHECK, 0, 0));
    int checks = 0;
    ::CheckRadioButton(panel.m_hWnd, IDC_RADIO1, IDC_RADIO2, IDC_RADIO2);
    for (int id : {IDC_RADIO1, IDC_RADIO2}) checks += ::SendMessage(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
    EXPECT_EQ(1, checks);

    // An icon on a button: handed back, the previous one returned; the
    // button shows it.
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(220, 0, 0));
    HICON icon = afx::CreateIconFromImage(&red);
    ASSERT_NE(icon, nullptr);
    HICON standard = ::LoadIcon(NULL, IDI_ERROR);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(0, ::SendMessage(Item(IDC_ICONBTN), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(standard)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(standard),
              ::SendMessage(Item(IDC_ICONBTN), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), ::SendMessage(Item(IDC_ICONBTN), BM_GETIMAGE, IMAGE_ICON, 0));
    afx::test::PumpUntilIdle();
    QImage shot = afx::test::GrabImage(Item(IDC_ICONBTN));
    int reds = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) reds += QColor(shot.pixel(x, y)) == QColor(220, 0, 0);
    EXPECT_GT(reds, 100);
    EXPECT_TRUE(::DestroyIcon(icon));
    EXPECT_FALSE(::DestroyIcon(icon));
    EXPECT_TRUE(::DestroyIcon(standard));

    // An icon the module does not have.
    SetLastError(0);
    EXPECT_EQ(nullptr, ::LoadIcon(NULL, MAKEINTRESOURCE(4711)));
    EXPECT_EQ(1813u, GetLastError());
}

// A strip of solid colours, cx pixels each, as a bitmap.
HBITMAP Strip(std::vector<COLORREF> colours, int cx, int cy) {
    HDC dc = ::CreateCompatibleDC(NULL);
    HBITMAP bmp = ::CreateCompatibleBitmap(NULL, cx * static_cast<int>(colours.size()), cy);
    HGDIOBJ old = ::SelectObject(dc, bmp);
    CDC cdc;
    cdc.Attach(dc);
    for (size_t i = 0; i < colours.size(); ++i) cdc.FillSolidRect(static_cast<int>(i) * cx, 0, cx, cy, colours[i]);
    cdc.Detach();
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return bmp;
}

TEST(ImageListTest, StripsMasksRemovalAndDrawing) {
    afx::test::Init();
    CImageList list;
    ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2));  // room grows as needed
    const COLORREF red = RGB(200, 0, 0), green = RGB(0, 160, 0), blue = RGB(0, 0, 220), magenta = RGB(255, 0, 255);
    HBITMAP three = Strip({red, green, blue}, 16, 16);
    CBitmap strip;
    strip.Attach(three);
    EXPECT_EQ(0, list.Add(&strip, CLR_NONE));
    EXPECT_EQ(3, list.GetImageCount());
    // A strip whose key colour is transparent: the half of magenta shows
    // what lay below.
    CBitmap keyed;
    keyed.Attach(Strip({magenta, green}, 8, 16));  // one image: left half magenta
    EXPECT_EQ(3, list.Add(&keyed, magenta));
    EXPECT_EQ(4, list.GetImageCount());
    int cx = 0, cy = 0;
    EXPECT_TRUE(list.GetIconSize(&cx, &cy));
    EXPECT_EQ(16, cx);

    // Drawn into a memory DC: the image's colour, or the ground where it is
    // transparent.
    HDC dc = ::CreateCompatibleDC(NULL);
    HBITMAP target = ::CreateCompatibleBitmap(NULL, 64, 16);
    HGDIOBJ old = ::SelectObject(dc, target);
    CDC cdc;
    cdc.Attach(dc);
    auto drawAt = [&](int image, int x) {
        cdc.FillSolidRect(x, 0, 16, 16, RGB(255, 255, 255));
        return list.Draw(&cdc, image, CPoint(x, 0), ILD_TRANSPARENT);
    };
    EXPECT_TRUE(drawAt(1, 0));
    EXPECT_EQ(green, ::GetPixel(dc, 8, 8));
    EXPECT_TRUE(drawAt(3, 16));
    EXPECT_EQ(RGB(255, 255, 255), ::GetPixel(dc, 16 + 2, 8));  // keyed out
    EXPECT_EQ(green, ::GetPixel(dc, 16 + 12, 8));
    EXPECT_FALSE(drawAt(9, 32));

    // Removing shifts the later images down.
    EXPECT_TRUE(list.Remove(0));
    EXPECT_EQ(3, list.GetImageCount());
    EXPECT_TRUE(drawAt(1, 32));
    EXPECT_EQ(blue, ::GetPixel(dc, 40, 8));
    EXPECT_FALSE(list.Remove(7));

    // An icon in, an icon out; all removed at once.
    QImage yellow(32, 32, QImage::Format_ARGB32);
    yellow.fill(QColor(230, 220, 0));
    HICON icon = afx::CreateIconFromImage(&yellow);
    EXPECT_EQ(3, list.Add(icon));
    HICON back = list.ExtractIcon(3);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(::DrawIconEx(dc, 48, 0, back, 16, 16, 0, NULL, DI_NORMAL));
    EXPECT_EQ(RGB(230, 220, 0), ::GetPixel(dc, 56, 8));
    ::DestroyIcon(back);
    ::DestroyIcon(icon);
    EXPECT_TRUE(list.Remove(-1));
    EXPECT_EQ(0, list.GetImageCount());

    cdc.Detach();
    ::SelectObject(dc, old);
    ::DeleteObject(target);
    ::DeleteDC(dc);
    // A handle's temporary wrapper names the list without owning it.
    EXPECT_EQ(list.m_hImageList, CImageList::FromHandle(list.m_hImageList)->m_hImageList);
    EXPECT_TRUE(list.DeleteImageList());
    EXPECT_EQ(0, ImageList_GetImageCount(CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(1))->m_hImageList));
}

}  // namespace
