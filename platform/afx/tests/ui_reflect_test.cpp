// Owner draw, colours and notifications a parent leaves to its controls'
// wrappers: an owner-drawn button and a sorted owner-drawn list box in a
// frame window drawing, measuring, ordering and letting go of their items
// through their own virtuals, a static coloured by ON_WM_CTLCOLOR_REFLECT
// under a frame and under a dialog, and the list box's selection wrappers.
#include <afxcmn.h>
#include <afxext.h>
#include <afxtest.h>

#include <ntx_res_views.h>

#include <gtest/gtest.h>

#include "ui_templates.h"

#include <QImage>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The list and combo box test also gives its combo box IDC_PLAIN + 1, which is 1404, so a new id
// here must not take that number.
enum { IDC_DIAL = 1400, IDC_LINES = 1401, IDC_STATE = 1402, IDC_PLAIN = 1403 };

// The match is exact, each comparison adding 0 or 1. Blended pixels, such as the edges of text, do
// not count, so callers compare with a share of the area and not with the whole of it.
int Count(const QImage& img, QColor c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += QColor(img.pixel(x, y)) == c;
    return n;
}

// A COLORREF keeps red in its low byte, where Qt's packed colour keeps blue, so the parts are
// passed one by one. RGB(40, 80, 230) is 0x00E65028; taken as a packed Qt colour it would swap red
// and blue.
QColor Qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

std::string GrabDir() {
    const char* bin = getenv("NTX_BIN_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/../grabs";
    // The result is not looked at, since the directory is normally there from an earlier run. Only
    // the last level is made.
    mkdir(dir.c_str(), 0755);
    return dir;
}

void Fill(const DRAWITEMSTRUCT* d, COLORREF c) {
    CDC dc;
    dc.Attach(d->hDC);
    // The item's rectangle holds edges while this overload takes a width and a height: a row from
    // top 18 to bottom 36 is filled with height 18.
    dc.FillSolidRect(d->rcItem.left, d->rcItem.top, d->rcItem.right - d->rcItem.left, d->rcItem.bottom - d->rcItem.top,
                     c);
    // The device context belongs to the sender of the draw message. Without the detach, the
    // destructor of dc would delete it while the control is still painting.
    dc.Detach();
}

// A dial button: green, red while pressed; its click reflected to itself.
class CDialButton : public CButton {
public:
    // Copies, because the structure passed in is only good during the call. The hDC in a copy must
    // not be drawn on later.
    std::vector<DRAWITEMSTRUCT> draws;
    int clicks = 0;
    void DrawItem(LPDRAWITEMSTRUCT d) override {
        draws.push_back(*d);
        Fill(d, (d->itemState & ODS_SELECTED) ? RGB(200, 0, 0) : RGB(0, 160, 0));
    }

protected:
    afx_msg void OnClicked() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};
// The parent window is the one notified of a click. The reflect entry lets the button handle that
// notification in its own class, with no entry in the frame's map.
BEGIN_MESSAGE_MAP(CDialButton, CButton)
    ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
END_MESSAGE_MAP()

// Lines kept by number (the item data is the line's colour, its number the
// blue part): ordered, measured and drawn by the list's own wrapper.
class CLineList : public CListBox {
public:
    std::vector<DRAWITEMSTRUCT> draws;
    std::vector<COMPAREITEMSTRUCT> compares;
    std::vector<DELETEITEMSTRUCT> deletes;
    int measures = 0;
    void DrawItem(LPDRAWITEMSTRUCT d) override {
        draws.push_back(*d);
        Fill(d, static_cast<COLORREF>(d->itemData));
    }
    // A fixed-height owner-drawn list uses one height for its rows, so the test asks for at least
    // one call, not one per item. The drawing check relies on this 18.
    void MeasureItem(LPMEASUREITEMSTRUCT m) override {
        ++measures;
        m->itemHeight = 18;
    }
    // Only the blue byte decides the order. For item data RGB(40, 80, 230) against RGB(0, 170, 10)
    // it compares 230 with 10 and returns 1, which puts the first one later.
    int CompareItem(LPCOMPAREITEMSTRUCT c) override {
        compares.push_back(*c);
        int a = GetBValue(static_cast<COLORREF>(c->itemData1)), b = GetBValue(static_cast<COLORREF>(c->itemData2));
        return a < b ? -1 : a > b ? 1 : 0;
    }
    void DeleteItem(LPDELETEITEMSTRUCT d) override { deletes.push_back(*d); }
};

// A state label that picks its own colours; with `own` off it leaves them
// to its parent.
class CStateLabel : public CStatic {
public:
    bool own = true;
    // Starts at a value that is no CTLCOLOR_ code, so finding CTLCOLOR_STATIC here proves that the
    // handler ran.
    UINT kind = 0xFFFF;
    int asks = 0;
    // Kept for the label's lifetime: the control paints with the brush after CtlColor has returned
    // it, so it cannot be a local of the handler.
    HBRUSH brush = ::CreateSolidBrush(RGB(255, 230, 0));
    ~CStateLabel() override { ::DeleteObject(brush); }

protected:
    afx_msg HBRUSH CtlColor(CDC* dc, UINT nCtlColor) {
        kind = nCtlColor;
        // Counted before the test of own, so a request the label declines is counted too.
        ++asks;
        if (!own) return NULL;
        dc->SetTextColor(RGB(0, 0, 200));
        return brush;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CStateLabel, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class ReflectTest : public ::testing::Test {
protected:
    void SetUp() override {
        afx::test::Init();
        afx::test::Reset();
        // On the heap because a CFrameWnd deletes itself once its window is destroyed. That is why
        // TearDown destroys the window and has no delete.
        frame = new CFrameWnd;
        ASSERT_TRUE(frame->Create(NULL, "Lines", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 320, 240)));
        hFrame = frame->m_hWnd;
        ASSERT_TRUE(dial.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(8, 8, 88, 36), frame, IDC_DIAL));
        // Without LBS_HASSTRINGS the list stores the pointer given to AddString as the item's
        // data. Together with LBS_SORT this makes it ask CompareItem where a new item goes.
        ASSERT_TRUE(lines.Create("ListBox", NULL,
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_OWNERDRAWFIXED | LBS_SORT | LBS_EXTENDEDSEL,
                                 CRect(8, 44, 148, 200), frame, IDC_LINES));
        ASSERT_TRUE(state.Create("Ringing", WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(160, 8, 300, 30), frame, IDC_STATE));
        afx::test::PumpUntilIdle();
    }
    void TearDown() override {
        // Asks through the saved handle, because the frame pointer dangles once the window is
        // gone. The wrappers are members of the fixture and so outlive their windows.
        if (::IsWindow(hFrame)) frame->DestroyWindow();
        afx::test::PumpUntilIdle();
    }
    CFrameWnd* frame = nullptr;
    HWND hFrame = NULL;
    CDialButton dial;
    CLineList lines;
    CStateLabel state;
};

TEST_F(ReflectTest, AnOwnerDrawnButtonInAFrameDrawsItselfAndTakesItsClick) {
    QImage up = afx::test::GrabImage(dial.m_hWnd);
    ASSERT_FALSE(dial.draws.empty());
    // Refers into the vector, so it is used only before the next grab: another draw may move the
    // storage. The later check calls back() afresh.
    const DRAWITEMSTRUCT& d = dial.draws.back();
    EXPECT_EQ(static_cast<UINT>(ODT_BUTTON), d.CtlType);
    EXPECT_EQ(static_cast<UINT>(IDC_DIAL), d.CtlID);
    EXPECT_EQ(dial.m_hWnd, d.hwndItem);
    RECT rc;
    dial.GetClientRect(&rc);
    EXPECT_EQ(rc.right, d.rcItem.right);
    EXPECT_EQ(rc.bottom, d.rcItem.bottom);
    // Nine tenths leaves room for a few pixels of another colour. With a client area of 80 by 28
    // the count must exceed 2016 of 2240.
    EXPECT_GT(Count(up, QColor(0, 160, 0)), rc.right * rc.bottom * 9 / 10);

    // Shows the button pressed without clicking it, so the click count is still 0 when the real
    // click comes.
    dial.SendMessage(BM_SETSTATE, TRUE);
    QImage down = afx::test::GrabImage(dial.m_hWnd);
    EXPECT_TRUE(dial.draws.back().itemState & ODS_SELECTED);
    EXPECT_GT(Count(down, QColor(200, 0, 0)), rc.right * rc.bottom * 9 / 10);
    dial.SendMessage(BM_SETSTATE, FALSE);

    // The frame has no handler for the click: the button's own map takes it.
    afx::test::Click(dial.m_hWnd);
    afx::test::PumpUntilIdle();
    EXPECT_EQ(1, dial.clicks);
}

TEST_F(ReflectTest, ASortedOwnerDrawnListOrdersMeasuresDrawsAndLetsGoThroughItsWrapper) {
    // Added out of order: the wrapper's CompareItem places each new item.
    const COLORREF l30 = RGB(40, 80, 230), l10 = RGB(0, 170, 10), l20 = RGB(230, 120, 20);
    // The colours travel as pointers but are never read as strings; they become the item data.
    for (COLORREF c : {l30, l10, l20}) lines.AddString(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(c)));
    ASSERT_EQ(3, lines.GetCount());
    EXPECT_EQ((std::vector<DWORD_PTR>{l10, l20, l30}),
              (std::vector<DWORD_PTR>{lines.GetItemData(0), lines.GetItemData(1), lines.GetItemData(2)}));
    // Without this, a list that asked for no comparison would pass the loop below unnoticed.
    ASSERT_FALSE(lines.compares.empty());
    for (const COMPAREITEMSTRUCT& c : lines.compares) {
        EXPECT_EQ(static_cast<UINT>(ODT_LISTBOX), c.CtlType);
        EXPECT_EQ(lines.m_hWnd, c.hwndItem);
        EXPECT_EQ(static_cast<UINT>(-1), c.itemID1);  // the new item
        EXPECT_NE(c.itemData1, c.itemData2);           // against one already in
    }

    // Selected before the first grab, because the loop below checks the whole draw log. A paint
    // between adding and selecting would leave an unselected draw of item 2 in it and fail the
    // test.
    lines.SetSel(2);
    QImage img = afx::test::GrabImage(lines.m_hWnd);
    EXPECT_GE(lines.measures, 1);
    std::vector<bool> seen(3, false);
    for (const DRAWITEMSTRUCT& d : lines.draws) {
        // An assert, not an expect, since the id indexes the three entries of seen on the next
        // line.
        ASSERT_LT(d.itemID, 3u);
        seen[d.itemID] = true;
        EXPECT_EQ(lines.GetItemData(static_cast<int>(d.itemID)), d.itemData);
        EXPECT_EQ(18, d.rcItem.bottom - d.rcItem.top);
        EXPECT_EQ(d.itemID == 2, (d.itemState & ODS_SELECTED) != 0);
    }
    EXPECT_EQ((std::vector<bool>{true, true, true}), seen);
    // A row is 18 pixels high, so 200 pixels is a little over 11 columns of it: enough to show the
    // row was filled, whatever else is drawn over it.
    for (COLORREF c : {l10, l20, l30}) EXPECT_GT(Count(img, Qc(c)), 200);

    QImage whole = afx::test::GrabImage(hFrame);
    whole.save(QString::fromStdString(GrabDir() + "/reflect_frame.png"));

    // Items with data are let go one by one; an item without data is not.
    lines.DeleteString(1);
    ASSERT_EQ(1u, lines.deletes.size());
    EXPECT_EQ(1u, lines.deletes[0].itemID);
    EXPECT_EQ(static_cast<ULONG_PTR>(l20), lines.deletes[0].itemData);
    EXPECT_EQ(static_cast<UINT>(ODT_LISTBOX), lines.deletes[0].CtlType);
    // Its data is 0, so it has blue part 0 and sorts first, leaving 0, l10, l30. The log is
    // cleared after this so that the earlier record of l20 does not count; the reset then reports
    // just l10 and l30.
    lines.AddString(nullptr);
    lines.deletes.clear();
    lines.ResetContent();
    std::vector<ULONG_PTR> gone;
    for (const DELETEITEMSTRUCT& d : lines.deletes) gone.push_back(d.itemData);
    EXPECT_EQ((std::vector<ULONG_PTR>{l10, l30}), gone);
    EXPECT_EQ(0, lines.GetCount());
}

TEST_F(ReflectTest, TheListsSelectionWrappersCoverSeveralItems) {
    // Added in rising order, so data i sits at index i - 1 and the indexes below are 0 to 3.
    for (int i = 1; i <= 4; ++i) lines.AddString(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(RGB(0, 0, i))));
    EXPECT_EQ(0, lines.GetSelCount());
    lines.SetSel(0);
    lines.SetSel(3);
    EXPECT_EQ(2, lines.GetSelCount());
    int got[4] = {-1, -1, -1, -1};
    EXPECT_EQ(2, lines.GetSelItems(4, got));
    EXPECT_EQ(0, got[0]);
    EXPECT_EQ(3, got[1]);
    EXPECT_EQ(1, lines.GetSelItems(1, got));  // no more than asked for
    EXPECT_GT(lines.GetSel(3), 0);
    EXPECT_EQ(0, lines.GetSel(1));
    EXPECT_EQ(LB_ERR, lines.GetSel(9));
    // Index -1 addresses the whole list: four selected, then three once item 3 is dropped, then
    // none.
    lines.SetSel(-1, TRUE);
    EXPECT_EQ(4, lines.GetSelCount());
    lines.SetSel(3, FALSE);
    EXPECT_EQ(3, lines.GetSelCount());
    lines.SetSel(-1, FALSE);
    EXPECT_EQ(0, lines.GetSelCount());

    // A list of one selection has no such selection.
    CListBox single;
    ASSERT_TRUE(single.Create("ListBox", NULL, WS_CHILD | WS_VISIBLE | LBS_HASSTRINGS, CRect(160, 40, 300, 120), frame,
                              IDC_PLAIN));
    single.AddString("one");
    EXPECT_EQ(LB_ERR, single.GetSelCount());
    EXPECT_EQ(LB_ERR, single.SetSel(0));
    // The wrapper is a local while the frame lives until TearDown, so its window has to go first.
    single.DestroyWindow();
}

// A frame that draws its owner-drawn controls itself (a map entry): the
// controls' own DrawItem is not asked.
class CDrawingFrame : public CFrameWnd {
public:
    int draws = 0;

protected:
    // Returns without passing the message on to the base class, which is what keeps it from
    // reaching the button's DrawItem.
    afx_msg LRESULT OnDrawItem(WPARAM, LPARAM lp) {
        ++draws;
        Fill(reinterpret_cast<DRAWITEMSTRUCT*>(lp), RGB(0, 0, 180));
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDrawingFrame, CFrameWnd)
    ON_MESSAGE(WM_DRAWITEM, OnDrawItem)
END_MESSAGE_MAP()

TEST(ReflectOrderTest, AParentsOwnHandlerComesBeforeTheControls) {
    // This test stands outside the fixture because it needs a frame with its own WM_DRAWITEM
    // entry, so it does its own setup and teardown.
    afx::test::Init();
    auto* f = new CDrawingFrame;
    ASSERT_TRUE(f->Create(NULL, "Drawn", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 200, 100)));
    HWND hf = f->m_hWnd;
    CDialButton dial;
    ASSERT_TRUE(dial.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(8, 8, 88, 36), f, IDC_DIAL));
    QImage img = afx::test::GrabImage(dial.m_hWnd);
    EXPECT_GT(f->draws, 0);
    EXPECT_TRUE(dial.draws.empty());
    EXPECT_GT(Count(img, QColor(0, 0, 180)), img.width() * img.height() * 9 / 10);
    f->DestroyWindow();
    afx::test::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(hf));
}

// A box of lines by number (the item data), for the list and combo alike.
template <class Base>
class CNumberBox : public Base {
public:
    std::vector<ULONG_PTR> gone;
    // Written by both callbacks, the last one winning. 0 is neither ODT_LISTBOX nor ODT_COMBOBOX,
    // so a box that never called back fails the check.
    UINT type = 0;
    int CompareItem(LPCOMPAREITEMSTRUCT c) override {
        type = c->CtlType;
        return c->itemData1 < c->itemData2 ? -1 : c->itemData1 > c->itemData2 ? 1 : 0;
    }
    void DeleteItem(LPDELETEITEMSTRUCT d) override {
        type = d->CtlType;
        gone.push_back(d->itemData);
    }
};

TEST_F(ReflectTest, ListAndComboBoxesOrderByTheirWrapperAndLetGoOfEveryItemWithData) {
    CNumberBox<CListBox> list;
    CNumberBox<CComboBox> combo;
    ASSERT_TRUE(list.Create("ListBox", NULL, WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_SORT,
                            CRect(160, 40, 300, 120), frame, IDC_PLAIN));
    ASSERT_TRUE(combo.Create("ComboBox", NULL, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_SORT,
                             CRect(160, 130, 300, 220), frame, IDC_PLAIN + 1));
    // List and combo box run the same steps with their own message numbers. The pointers to gone
    // and type are needed because box is a plain CWnd, which has neither.
    struct Case {
        const char* name;
        CWnd* box;
        UINT add, del, data, count, type;
        std::vector<ULONG_PTR>* gone;
        UINT* seenType;
    } cases[] = {
        {"list", &list, LB_ADDSTRING, LB_DELETESTRING, LB_GETITEMDATA, LB_GETCOUNT, ODT_LISTBOX, &list.gone, &list.type},
        {"combo", &combo, CB_ADDSTRING, CB_DELETESTRING, CB_GETITEMDATA, CB_GETCOUNT, ODT_COMBOBOX, &combo.gone,
         &combo.type},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (LPARAM v : {40, 7, 0, 25, 90}) c.box->SendMessage(c.add, 0, v);
        ASSERT_EQ(5, c.box->SendMessage(c.count));
        std::vector<LRESULT> order;
        for (int k = 0; k < 5; ++k) order.push_back(c.box->SendMessage(c.data, static_cast<WPARAM>(k)));
        EXPECT_EQ((std::vector<LRESULT>{0, 7, 25, 40, 90}), order);
        EXPECT_EQ(c.type, *c.seenType);
        // Index 2 of 0, 7, 25, 40, 90 is 25, the one value expected in gone.
        c.box->SendMessage(c.del, 2);
        EXPECT_EQ((std::vector<ULONG_PTR>{25}), *c.gone);
        // The rest go with the box; the item without data is not told.
        c.gone->clear();
        // Of the remaining 0, 7, 40, 90 the box reports those with data, from the top down, while
        // the wrapper is still there to receive them.
        c.box->DestroyWindow();
        EXPECT_EQ((std::vector<ULONG_PTR>{7, 40, 90}), *c.gone);
    }
}

TEST_F(ReflectTest, AReflectedColourIsUsedUnderAFrameAndUnderADialog) {
    CDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(uitest::Template(WS_POPUP | WS_VISIBLE, 120, 40)
                                       .Control(res::fmt::kStatic, IDC_PLAIN, "Ringing", SS_LEFT, 4, 4, 80, 12)));
    CStateLabel inDialog;
    ASSERT_TRUE(inDialog.SubclassDlgItem(IDC_PLAIN, &dlg));
    struct Case {
        const char* parent;
        CStateLabel* label;
    } cases[] = {{"frame", &state}, {"dialog", &inDialog}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        c.label->own = true;
        c.label->Invalidate();
        QImage own = afx::test::GrabImage(c.label->m_hWnd);
        EXPECT_EQ(static_cast<UINT>(CTLCOLOR_STATIC), c.label->kind);
        EXPECT_GT(Count(own, QColor(255, 230, 0)), own.width() * own.height() / 2);
        int blue = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                QColor p(own.pixel(x, y));
                // A range instead of an exact match, since smoothed text blends with the
                // background. The set colour (0, 0, 200) passes; the yellow brush fails on red and
                // green.
                blue += p.blue() > 120 && p.red() < 120 && p.green() < 120;
            }
        EXPECT_GT(blue, 5);  // the text colour it set

        // No brush: the parent's colours again.
        c.label->own = false;
        c.label->Invalidate();
        // Reset just before the grab, so that only the paint it causes is counted and not those of
        // the first half.
        c.label->asks = 0;
        QImage left = afx::test::GrabImage(c.label->m_hWnd);
        EXPECT_EQ(1, c.label->asks);  // once for the paint, however the parent routes it
        EXPECT_EQ(0, Count(left, QColor(255, 230, 0)));
    }
    // The wrapper lets go of the control before the dialog destroys it, and the dialog's window
    // goes before dlg leaves scope.
    inDialog.UnsubclassWindow();
    dlg.DestroyWindow();
}

}  // namespace
