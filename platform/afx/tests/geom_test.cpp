// CPoint, CSize and CRect: edges, empty rectangles and the packing helpers.
#include <afx.h>

#include <gtest/gtest.h>

namespace {

// Checks the rectangle, point and size classes against small literal coordinates, then the macros
// that pack two or three values into one integer. Table-driven cases cover the edges and empty
// operands, and the single checks after them reuse the same rectangles. The tests share no state,
// so they can run in any order.
TEST(Rect, PtInRectExcludesRightAndBottom) {
    CRect r(10, 20, 30, 40);
    struct Case {
        CPoint pt;
        BOOL inside;
    } cases[] = {{{10, 20}, TRUE}, {{29, 39}, TRUE}, {{30, 25}, FALSE},
                 {{15, 40}, FALSE}, {{9, 25}, FALSE}, {{20, 30}, TRUE}};
    for (const auto& c : cases) EXPECT_EQ(r.PtInRect(c.pt), c.inside) << c.pt.x << "," << c.pt.y;
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(r.Height(), 20);
    EXPECT_EQ(r.CenterPoint(), CPoint(20, 30));
    EXPECT_EQ(r.Size(), CSize(20, 20));
    EXPECT_EQ(r.TopLeft(), CPoint(10, 20));
    // BottomRight answers a reference into the rectangle, so assigning to it moves right and
    // bottom and leaves 10, 20 alone.
    r.BottomRight() = CPoint(50, 60);
    EXPECT_EQ(r, CRect(10, 20, 50, 60));
}

TEST(Rect, IntersectUnionAndNormalize) {
    CRect a(0, 0, 10, 10), b(5, 5, 15, 15), far(20, 20, 30, 30), empty;
    struct Case {
        CRect x, y;
        BOOL meets;
        CRect overlap;
        CRect both;
    } cases[] = {
        {a, b, TRUE, CRect(5, 5, 10, 10), CRect(0, 0, 15, 15)},
        {a, far, FALSE, CRect(), CRect(0, 0, 30, 30)},
        {a, CRect(10, 0, 20, 10), FALSE, CRect(), CRect(0, 0, 20, 10)},  // touching edges do not overlap
        {a, empty, FALSE, CRect(), a},                                   // an empty one adds nothing
    };
    for (const auto& c : cases) {
        // Starts non-empty so that a miss has to overwrite it with zeros; an untouched 1, 2, 3, 4
        // would fail the comparison.
        CRect r(1, 2, 3, 4);
        EXPECT_EQ(r.IntersectRect(&c.x, &c.y), c.meets);
        EXPECT_EQ(r, c.overlap);
        CRect u;
        u.UnionRect(&c.x, &c.y);
        EXPECT_EQ(u, c.both);
    }
    // With right below left the rectangle counts as empty until NormalizeRect swaps the sides into
    // 0, 0, 10, 10.
    CRect inverted(10, 10, 0, 0);
    EXPECT_TRUE(inverted.IsRectEmpty());
    inverted.NormalizeRect();
    EXPECT_EQ(inverted, a);

    CRect g(a);
    g.InflateRect(2, 3);
    EXPECT_EQ(g, CRect(-2, -3, 12, 13));
    g.DeflateRect(2, 3);
    g.OffsetRect(CPoint(1, 1));
    EXPECT_EQ(g, CRect(1, 1, 11, 11));
    EXPECT_EQ(a & b, CRect(5, 5, 10, 10));
    EXPECT_EQ(a | far, CRect(0, 0, 30, 30));
}

TEST(Packing, SignedCoordinatesAndColours) {
    // The low word holds -5 as 0xFFFB, so GET_X_LPARAM must sign-extend it; read unsigned it would
    // be 65531.
    LPARAM lp = MAKELPARAM(-5, 300);
    EXPECT_EQ(GET_X_LPARAM(lp), -5);
    EXPECT_EQ(GET_Y_LPARAM(lp), 300);
    EXPECT_EQ(CPoint(lp), CPoint(-5, 300));
    EXPECT_EQ(LOWORD(MAKEWPARAM(1, 2)), 1);
    EXPECT_EQ(HIWORD(MAKEWPARAM(1, 2)), 2);
    // Red takes the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201.
    COLORREF c = RGB(1, 2, 3);
    EXPECT_EQ(c, 0x030201u);
    EXPECT_EQ(GetRValue(c), 1);
    EXPECT_EQ(GetGValue(c), 2);
    EXPECT_EQ(GetBValue(c), 3);
    EXPECT_EQ(CPoint(3, 4) - CPoint(1, 1), CSize(2, 3));
}

}  // namespace
