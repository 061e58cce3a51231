// Owner draw and control colours at the message level: an owner-drawn
// button drawn by its parent pressed and released, statics coloured by
// WM_CTLCOLORSTATIC at every paint or drawn by the parent, an owner-drawn
// list box whose items the parent measures and draws, and controls that
// draw and colour themselves when their dialog leaves it to them.
#include <afxcmn.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <QImage>

#include <vector>

namespace {

enum { IDC_OWNER = 1300, IDC_LABEL = 1301, IDC_DRAWN = 1302, IDC_LIST = 1303, IDC_COMBO = 1304 };

// Keeps what a test needs from a DRAWITEMSTRUCT, which is good only while its message is handled.
// The device context is left out for that reason.
struct Drawn {
    UINT type, id, item, state;
    ULONG_PTR data;
    RECT rc;
};

class CPanel : public CDialog {
public:
    std::vector<Drawn> drawn;
    std::vector<UINT> measured;  // item ids
    COLORREF labelText = RGB(0, 0, 200), labelBack = RGB(255, 230, 0);
    int colourAsks = 0;
    // Held as a member because the control paints with it after WindowProc has returned. The panel
    // owns it: the next colour request replaces it, and the destructor deletes the last one.
    HBRUSH brush = NULL;
    ~CPanel() override {
        if (brush) ::DeleteObject(brush);
    }

protected:
    void OnOK() override {}
    void OnCancel() override {}
    // Answers the drawing, measuring and colour messages before CDialog sees them, and records
    // each for the tests. Other messages, and colour requests from other statics, go on to
    // CDialog.
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
        switch (msg) {
        case WM_DRAWITEM: {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            drawn.push_back({d->CtlType, d->CtlID, d->itemID, d->itemState, d->itemData, d->rcItem});
            CDC dc;
            // The device context belongs to the sender. Detach must come before dc goes out of
            // scope, or the destructor of CDC would delete it.
            dc.Attach(d->hDC);
            // A list box item is painted in the colour stored as its data; the button and the
            // static are red when selected and green otherwise. The tests recognise the state by
            // counting these pixels.
            COLORREF c = d->CtlType == ODT_LISTBOX ? static_cast<COLORREF>(d->itemData)
                         : (d->itemState & ODS_SELECTED) ? RGB(200, 0, 0)
                                                        : RGB(0, 160, 0);
            // FillSolidRect takes a width and a height here, so the item's right and bottom are
            // turned into sizes. List items below the first do not start at 0.
            dc.FillSolidRect(d->rcItem.left, d->rcItem.top, d->rcItem.right - d->rcItem.left,
                             d->rcItem.bottom - d->rcItem.top, c);
            dc.Detach();
            return TRUE;
        }
        case WM_MEASUREITEM: {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
            measured.push_back(m->itemID);
            // The list box test expects this height back in each item's rectangle.
            m->itemHeight = 20;
            return TRUE;
        }
        case WM_CTLCOLORSTATIC:
            // LPARAM is the window of the static and WPARAM its device context.
            if (::GetDlgCtrlID(reinterpret_cast<HWND>(lp)) == IDC_LABEL) {
                ++colourAsks;
                ::SetTextColor(reinterpret_cast<HDC>(wp), labelText);
                // The old brush goes before a new one is made, so repeated paints do not pile up
                // brushes and a changed labelBack takes effect at once.
                if (brush) ::DeleteObject(brush);
                brush = ::CreateSolidBrush(labelBack);
                return reinterpret_cast<LRESULT>(brush);
            }
            break;
        default: break;
        }
        return CDialog::WindowProc(msg, wp, lp);
    }
};

// Counts exact matches only; pixels blended at the edge of a glyph are left out.
int Count(const QImage& img, QColor c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += QColor(img.pixel(x, y)) == c;
    return n;
}

class OwnerDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // The list box and the combo box are owner-drawn without a strings style, so what is added
        // to them is kept as item data and not as text.
        ASSERT_TRUE(panel.CreateIndirect(
            uitest::Template(WS_POPUP | WS_VISIBLE, 200, 120)
                .Font()
                .Control(res::fmt::kButton, IDC_OWNER, BS_OWNERDRAW | WS_TABSTOP, 4, 4, 40, 14)
                .Control(res::fmt::kStatic, IDC_LABEL, "Caller id", SS_LEFT, 50, 4, 60, 10)
                .Control(res::fmt::kStatic, IDC_DRAWN, SS_OWNERDRAW, 120, 4, 30, 10)
                .Control(res::fmt::kListBox, IDC_LIST, LBS_OWNERDRAWFIXED | LBS_NOTIFY | WS_BORDER, 4, 24, 80, 80)
                .Control(res::fmt::kComboBox, IDC_COMBO, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | WS_VSCROLL, 90, 24, 60,
                         60)));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        panel.DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    HWND Item(int id) const { return ::GetDlgItem(panel.m_hWnd, id); }
    CPanel panel;
};

TEST_F(OwnerDrawTest, AnOwnerDrawnButtonIsDrawnByItsParentPressedAndNot) {
    panel.drawn.clear();
    QImage up = afx::test::GrabImage(Item(IDC_OWNER));
    ASSERT_FALSE(panel.drawn.empty());
    // Refers into the vector, so it is read only before the next grab, whose paint appends to
    // drawn and may move the elements.
    const Drawn& d = panel.drawn.back();
    EXPECT_EQ(static_cast<UINT>(ODT_BUTTON), d.type);
    EXPECT_EQ(static_cast<UINT>(IDC_OWNER), d.id);
    RECT rc;
    ::GetClientRect(Item(IDC_OWNER), &rc);
    // The item's rectangle starts at the client origin, so its right and bottom equal the client
    // size.
    EXPECT_EQ(rc.right, d.rc.right);
    EXPECT_EQ(rc.bottom, d.rc.bottom);
    EXPECT_FALSE(d.state & ODS_SELECTED);
    // Nine tenths and not all of it, so that a few pixels of another colour do not fail the test.
    EXPECT_GT(Count(up, QColor(0, 160, 0)), (rc.right * rc.bottom) * 9 / 10);

    // Pressed: drawn selected.
    ::SendMessage(Item(IDC_OWNER), BM_SETSTATE, TRUE, 0);
    EXPECT_TRUE(::SendMessage(Item(IDC_OWNER), BM_GETSTATE, 0, 0) & BST_PUSHED);
    QImage down = afx::test::GrabImage(Item(IDC_OWNER));
    EXPECT_TRUE(panel.drawn.back().state & ODS_SELECTED);
    EXPECT_GT(Count(down, QColor(200, 0, 0)), (rc.right * rc.bottom) * 9 / 10);
    ::SendMessage(Item(IDC_OWNER), BM_SETSTATE, FALSE, 0);

    // Disabled and focused states reach the parent.
    ::SetFocus(Item(IDC_OWNER));
    // Each grab adds a drawing, so back() is the one made in the state just set.
    afx::test::GrabImage(Item(IDC_OWNER));
    EXPECT_TRUE(panel.drawn.back().state & ODS_FOCUS);
    ::EnableWindow(Item(IDC_OWNER), FALSE);
    afx::test::GrabImage(Item(IDC_OWNER));
    EXPECT_TRUE(panel.drawn.back().state & ODS_DISABLED);
}

TEST_F(OwnerDrawTest, StaticsTakeTheirParentsColoursAtEveryPaint) {
    QImage first = afx::test::GrabImage(Item(IDC_LABEL));
    EXPECT_GT(panel.colourAsks, 0);
    EXPECT_GT(Count(first, QColor(255, 230, 0)), 100);  // the brush behind the text
    int blueish = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            QColor c(first.pixel(x, y));
            // The text is RGB(0, 0, 200) on a yellow without any blue. The loose limits also
            // accept blended pixels near the text colour, while the background can never pass
            // them.
            blueish += c.blue() > 120 && c.red() < 120 && c.green() < 120;
        }
    EXPECT_GT(blueish, 5);  // the text colour

    // A new answer shows at the next paint.
    panel.labelBack = RGB(255, 0, 255);
    // Remembered before the repaint, so the check shows that the parent was asked again and no
    // earlier answer was reused.
    int asked = panel.colourAsks;
    ::InvalidateRect(Item(IDC_LABEL), NULL, TRUE);
    QImage second = afx::test::GrabImage(Item(IDC_LABEL));
    EXPECT_GT(panel.colourAsks, asked);
    EXPECT_GT(Count(second, QColor(255, 0, 255)), 100);
    // No yellow pixel may remain: the new brush has to cover the whole background.
    EXPECT_EQ(0, Count(second, QColor(255, 230, 0)));

    // SS_OWNERDRAW: the parent draws it.
    panel.drawn.clear();
    QImage drawn = afx::test::GrabImage(Item(IDC_DRAWN));
    ASSERT_FALSE(panel.drawn.empty());
    EXPECT_EQ(static_cast<UINT>(ODT_STATIC), panel.drawn.back().type);
    // Green is the colour WindowProc uses for an item that is not selected.
    EXPECT_GT(Count(drawn, QColor(0, 160, 0)), 100);
}

TEST_F(OwnerDrawTest, AnOwnerDrawnListIsMeasuredOnceAndDrawnByItem) {
    HWND list = Item(IDC_LIST);
    // Without LBS_HASSTRINGS the value added is the item's data.
    const COLORREF colours[] = {RGB(250, 0, 0), RGB(0, 0, 250), RGB(0, 200, 0)};
    for (COLORREF c : colours) ::SendMessage(list, LB_ADDSTRING, 0, static_cast<LPARAM>(c));
    EXPECT_EQ(static_cast<LRESULT>(colours[1]), ::SendMessage(list, LB_GETITEMDATA, 1, 0));
    ::SendMessage(list, LB_SETCURSEL, 2, 0);
    // Cleared after the items are added, so only what this drawing asks for is counted. The height
    // may have been asked for earlier, which is why none is accepted below as well as one.
    panel.drawn.clear();
    panel.measured.clear();
    QImage img = afx::test::GrabImage(list);

    // A fixed height is asked once, for item 0.
    EXPECT_LE(panel.measured.size(), 1u);
    for (UINT m : panel.measured) EXPECT_EQ(0u, m);
    // Each item drawn with its data, the selected one marked, 20 pixels high.
    std::vector<bool> seen(3, false);
    for (const Drawn& d : panel.drawn) {
        ASSERT_EQ(static_cast<UINT>(ODT_LISTBOX), d.type);
        // Must stop the test here, because the item is used as an index into seen and colours,
        // which hold three entries.
        ASSERT_LT(d.item, 3u);
        seen[d.item] = true;
        EXPECT_EQ(static_cast<ULONG_PTR>(colours[d.item]), d.data);
        EXPECT_EQ(20, d.rc.bottom - d.rc.top);
        // LB_SETCURSEL chose item 2, so it alone may carry ODS_SELECTED.
        EXPECT_EQ(d.item == 2, (d.state & ODS_SELECTED) != 0);
    }
    EXPECT_EQ((std::vector<bool>{true, true, true}), seen);
    // Items are 20 pixels high, so more than 200 pixels means over ten full columns of each
    // colour.
    for (COLORREF c : colours) EXPECT_GT(Count(img, QColor(GetRValue(c), GetGValue(c), GetBValue(c))), 200);

    // The same rule for an owner-drawn combo box (the colour combo).
    HWND combo = Item(IDC_COMBO);
    for (COLORREF c : colours) ::SendMessage(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(c));
    EXPECT_EQ(3, ::SendMessage(combo, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(static_cast<LRESULT>(colours[2]), ::SendMessage(combo, CB_GETITEMDATA, 2, 0));
}

// Controls that take their own drawing and colours (OnChildNotify), in a
// dialog that handles neither.
class CSelfDrawn : public CButton {
public:
    int draws = 0;
    // Receives the messages the parent passes back to the control that sent them. TRUE says the
    // control has dealt with it and *r is the answer; anything but WM_DRAWITEM goes to the base
    // class.
    BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* r) override {
        if (msg != WM_DRAWITEM) return CButton::OnChildNotify(msg, wp, lp, r);
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        ++draws;
        CDC dc;
        dc.Attach(d->hDC);
        // The right and bottom can serve as width and height because a button's rectangle starts
        // at 0, 0.
        dc.FillSolidRect(0, 0, d->rcItem.right, d->rcItem.bottom, RGB(0, 0, 180));
        dc.Detach();
        *r = TRUE;
        return TRUE;
    }
};

class CSelfColoured : public CStatic {
public:
    // Made once and kept for the object's life, since the static paints with it after
    // OnChildNotify has returned. It must not be deleted before the window is gone, which the
    // order at the end of the test below ensures.
    HBRUSH brush = ::CreateSolidBrush(RGB(0, 0, 0));
    ~CSelfColoured() override { ::DeleteObject(brush); }
    BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* r) override {
        if (msg != WM_CTLCOLORSTATIC) return CStatic::OnChildNotify(msg, wp, lp, r);
        ::SetTextColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        *r = reinterpret_cast<LRESULT>(brush);
        return TRUE;
    }
};

TEST(SelfDrawnControlsTest, ADialogLeavesDrawingAndColoursToItsControls) {
    afx::test::Init();
    // A plain CDialog, with no handler for drawing or colours, so both messages have to reach the
    // controls.
    CDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 120, 40)
                                       .Control(res::fmt::kButton, IDC_OWNER, BS_OWNERDRAW, 4, 4, 40, 14)
                                       .Control(res::fmt::kStatic, IDC_LABEL, "Number", SS_LEFT, 50, 4, 60, 10)));
    CSelfDrawn button;
    CSelfColoured label;
    // Only after subclassing do the messages find button and label; a paint before this does not
    // reach their overrides.
    ASSERT_TRUE(button.SubclassDlgItem(IDC_OWNER, &dlg));
    ASSERT_TRUE(label.SubclassDlgItem(IDC_LABEL, &dlg));
    QImage b = afx::test::GrabImage(button.m_hWnd);
    EXPECT_GT(button.draws, 0);
    EXPECT_GT(Count(b, QColor(0, 0, 180)), b.width() * b.height() * 9 / 10);
    QImage l = afx::test::GrabImage(label.m_hWnd);
    EXPECT_GT(Count(l, QColor(0, 0, 0)), l.width() * l.height() / 2);  // the control's own brush
    int light = 0;
    for (int y = 0; y < l.height(); ++y)
        for (int x = 0; x < l.width(); ++x) light += QColor(l.pixel(x, y)).value() > 200;
    EXPECT_GT(light, 5);  // its white text
    // The wrappers give the windows back while these still exist; the dialog then destroys them,
    // and the brush in label outlives its window.
    button.UnsubclassWindow();
    label.UnsubclassWindow();
    dlg.DestroyWindow();
    afx::test::PumpUntilIdle();
}

}  // namespace
