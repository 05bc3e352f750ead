#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "canvas.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels Painted(const TCanvas& c, TColor colour) {
    Pixels p;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x)
            if (c.Pixel(x, y) == colour)
                p.insert({x, y});
    return p;
}

TEST(Canvas, NewPixelsAreUndrawn) {
    TCanvas c(4, 3);
    EXPECT_EQ(Painted(c, clUndrawn).size(), 12u);
    EXPECT_EQ(c.Pixel(-1, 0), clUndrawn);
    EXPECT_EQ(c.Pixel(4, 0), clUndrawn);
}

struct LineCase {
    int x0, y0, x1, y1;
    Pixels expected;
};

TEST(Canvas, LinePaintsStartNotEnd) {
    const LineCase cases[] = {
        {2, 2, 5, 2, {{2, 2}, {3, 2}, {4, 2}}},         // to the right
        {5, 2, 2, 2, {{5, 2}, {4, 2}, {3, 2}}},         // to the left
        {3, 5, 3, 2, {{3, 5}, {3, 4}, {3, 3}}},         // upward
        {1, 1, 4, 4, {{1, 1}, {2, 2}, {3, 3}}},         // diagonal
        {4, 4, 4, 4, {}},                               // zero length: nothing
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}}, // shallow: one pixel per column
    };
    for (const auto& lc : cases) {
        TCanvas c(8, 8);
        c.Pen.Color = 0x123456;
        c.MoveTo(lc.x0, lc.y0);
        c.LineTo(lc.x1, lc.y1);
        EXPECT_EQ(Painted(c, 0x123456), lc.expected)
            << lc.x0 << "," << lc.y0 << " -> " << lc.x1 << "," << lc.y1;
        EXPECT_EQ(c.PenPos.X, lc.x1);
        EXPECT_EQ(c.PenPos.Y, lc.y1);
    }
}

TEST(Canvas, LinesAreClippedAtTheEdges) {
    TCanvas c(4, 4);
    c.Pen.Color = 7;
    c.MoveTo(-3, -3);
    c.LineTo(6, 6);
    EXPECT_EQ(Painted(c, 7), (Pixels{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // Far off the surface in every direction: nothing is written, nothing breaks.
    c.MoveTo(-2000000000, 5);
    c.LineTo(-1999999000, 5);
    c.MoveTo(2147483647, -2147483647 - 1);
    c.LineTo(2147483600, -2147483600);
    c.MoveTo(-100000, -100000);
    c.LineTo(-100000, 100000);
    EXPECT_EQ(Painted(c, 7).size(), 4u);
}

TEST(Canvas, FillRectPaintsLeftAndTopEdgesOnly) {
    TCanvas c(6, 5);
    c.Brush.Color = 0xFFFAF0;
    c.FillRect(Rect(1, 1, 4, 3));
    Pixels expected;
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 4; ++x)
            expected.insert({x, y});
    EXPECT_EQ(Painted(c, 0xFFFAF0), expected);

    c.FillRect(Rect(-10, -10, 100, 100)); // clipped to the whole surface
    EXPECT_EQ(Painted(c, 0xFFFAF0).size(), 30u);
    c.Brush.Color = 1;
    c.FillRect(Rect(4, 4, 2, 2)); // inverted: empty
    c.FillRect(Rect(3, 3, 3, 9)); // zero width: empty
    EXPECT_EQ(Painted(c, 1).size(), 0u);
}

TEST(Canvas, ColourLayout) {
    constexpr TColor c = RGB(240, 250, 255);
    EXPECT_EQ(c, 0xFFFAF0u);
    EXPECT_EQ(GetRValue(c), 240);
    EXPECT_EQ(GetGValue(c), 250);
    EXPECT_EQ(GetBValue(c), 255);
}

} // namespace
