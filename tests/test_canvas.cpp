#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "bidules/canvas.h"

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

// The line as the canvas has always drawn it, pixel by pixel with a test of
// each against the image and the clip: the walk that LineTo must reproduce.
Pixels StraightLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, TRect clip) {
    Pixels p;
    const int64_t dx = std::llabs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int64_t dy = -std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        if (x0 >= clip.Left && y0 >= clip.Top && x0 < clip.Right && y0 < clip.Bottom)
            p.insert({int(x0), int(y0)});
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return p;
}

// Lines from anywhere around a small image, under clips that cut into it: the
// same pixels as the straightforward walk, and the tiles they fall on marked.
TEST(Canvas, LinesMatchTheStraightWalkUnderAnyClip) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> coord(-30, 70), edge(0, 40);
    int painted = 0;
    for (int k = 0; k < 3000; ++k) {
        TCanvas c(40, 40);
        TRect clip = Rect(edge(gen) - 5, edge(gen) - 5, edge(gen) + 5, edge(gen) + 5);
        if (k % 3 == 0)
            clip = Rect(-100, -100, 100, 100); // the whole image
        c.SetClipRect(clip);
        c.TakeChanges();
        const int x0 = coord(gen), y0 = coord(gen), x1 = coord(gen), y1 = coord(gen);
        c.Pen.Color = 9;
        c.MoveTo(x0, y0);
        c.LineTo(x1, y1);
        const Pixels got = Painted(c, 9);
        ASSERT_EQ(got, StraightLine(x0, y0, x1, y1, Intersection(clip, Rect(0, 0, 40, 40))))
            << x0 << "," << y0 << " -> " << x1 << "," << y1 << " clip " << clip.Left << ","
            << clip.Top << "," << clip.Right << "," << clip.Bottom;
        for (const auto& [x, y] : got)
            ASSERT_TRUE(c.TileChanged(x / TCanvas::TileSide, y / TCanvas::TileSide));
        painted += int(got.size());
    }
    EXPECT_GT(painted, 10000); // most lines cross the image
}

TEST(Canvas, ClipKeepsWritesInside) {
    TCanvas c(10, 8);
    c.SetClipRect(Rect(2, 1, 20, 5)); // cut to the image: x 2..9, y 1..4
    EXPECT_TRUE(c.ClipRect() == Rect(2, 1, 10, 5));
    c.Brush.Color = 3;
    c.FillRect(Rect(0, 0, 10, 8));
    Pixels expected;
    for (int y = 1; y < 5; ++y)
        for (int x = 2; x < 10; ++x)
            expected.insert({x, y});
    EXPECT_EQ(Painted(c, 3), expected);
    c.Pen.Color = 4;
    c.MoveTo(0, 6);
    c.LineTo(10, 0); // crosses the clip's corner
    for (const auto& [x, y] : Painted(c, 4))
        EXPECT_TRUE(x >= 2 && y >= 1 && y < 5) << x << "," << y;
    EXPECT_FALSE(Painted(c, 4).empty());
    c.SetSize(10, 8); // the whole image again
    EXPECT_TRUE(c.ClipRect() == Rect(0, 0, 10, 8));
}

// The version names the pixels: whatever may change one gives a number never
// seen before, on any canvas; what changes none keeps it.
TEST(Canvas, VersionNamesThePixels) {
    struct Case {
        const char* what;
        void (*act)(TCanvas&);
        bool changes;
    } cases[] = {
        {"a line", [](TCanvas& c) { c.MoveTo(1, 1), c.LineTo(4, 3); }, true},
        {"a rectangle", [](TCanvas& c) { c.FillRect(Rect(2, 2, 3, 3)); }, true},
        {"a resize to the same size", [](TCanvas& c) { c.SetSize(8, 6); }, true},
        {"a line of no length", [](TCanvas& c) { c.MoveTo(3, 3), c.LineTo(3, 3); }, false},
        {"a line off the image", [](TCanvas& c) { c.MoveTo(-9, -1), c.LineTo(20, -1); }, false},
        {"a line outside the clip",
         [](TCanvas& c) { c.SetClipRect(Rect(0, 0, 2, 2)), c.MoveTo(4, 4), c.LineTo(7, 4); },
         false},
        {"an empty rectangle", [](TCanvas& c) { c.FillRect(Rect(3, 3, 3, 6)); }, false},
        {"moving the pen and changing colours",
         [](TCanvas& c) { c.MoveTo(5, 5), c.Pen.Color = 1, c.Brush.Color = 2; }, false},
    };
    std::set<uint64_t> seen;
    for (const Case& k : cases) {
        TCanvas c(8, 6);
        const uint64_t before = c.Version();
        EXPECT_TRUE(seen.insert(before).second) << "two canvases had the same number";
        k.act(c);
        const uint64_t after = c.Version();
        EXPECT_EQ(after != before, k.changes) << k.what;
        EXPECT_EQ(c.Version(), after) << k.what << ": asking again gives the same number";
        if (after != before) {
            EXPECT_TRUE(seen.insert(after).second) << k.what << ": a number seen before";
        }
    }
    // A copy has the same pixels and keeps the number read before it was made,
    // until either is written.
    TCanvas a(8, 6);
    a.FillRect(Rect(0, 0, 4, 4));
    const uint64_t read = a.Version();
    TCanvas b = a;
    EXPECT_EQ(b.Version(), read);
    EXPECT_EQ(b.Version(), a.Version());
    b.FillRect(Rect(0, 0, 1, 1));
    a.FillRect(Rect(0, 0, 1, 1));
    EXPECT_NE(b.Version(), a.Version()) << "the same writes on two canvases give two numbers";
}

std::vector<std::pair<int, int>> ChangedTiles(const TCanvas& c) {
    std::vector<std::pair<int, int>> t;
    for (int ty = 0; ty < c.TilesDown(); ++ty)
        for (int tx = 0; tx < c.TilesAcross(); ++tx)
            if (c.TileChanged(tx, ty))
                t.push_back({tx, ty});
    return t;
}

// Writes mark the tiles of their box (cut to the clip); taking the changes gives
// them as runs along each row of tiles, cut to the image, and clears them.
TEST(Canvas, ChangesAreKeptByTile) {
    constexpr int T = TCanvas::TileSide;
    TCanvas c(5 * T + 3, 3 * T + 1); // the last column and row of tiles cut short
    EXPECT_EQ(c.TilesAcross(), 6);
    EXPECT_EQ(c.TilesDown(), 4);
    EXPECT_EQ(ChangedTiles(c).size(), 24u); // a new image is all changed
    const auto all = c.TakeChanges();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[3] == Rect(0, 3 * T, 5 * T + 3, 3 * T + 1));
    EXPECT_TRUE(ChangedTiles(c).empty());
    EXPECT_TRUE(c.TakeChanges().empty());

    c.MoveTo(T - 1, 2 * T + 5); // a shallow line over tiles 0..2 of row 2
    c.LineTo(2 * T + 4, 2 * T + 6);
    c.FillRect(Rect(4 * T + 2, 1, 9 * T, 3)); // tiles 4 and 5 of row 0, cut to the image
    c.FillRect(Rect(-5, T, 1, T + 1));        // tile 0 of row 1
    c.SetClipRect(Rect(0, 0, T, T));
    c.FillRect(Rect(3 * T, 0, 4 * T, T)); // outside the clip: nothing
    EXPECT_EQ(ChangedTiles(c),
              (std::vector<std::pair<int, int>>{{4, 0}, {5, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}));
    const auto runs = c.TakeChanges();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[0] == Rect(4 * T, 0, 5 * T + 3, T));
    EXPECT_TRUE(runs[1] == Rect(0, T, T, 2 * T));
    EXPECT_TRUE(runs[2] == Rect(0, 2 * T, 3 * T, 3 * T));
    EXPECT_TRUE(ChangedTiles(c).empty());
}

TEST(Canvas, ColourLayout) {
    constexpr TColor c = RGB(240, 250, 255);
    EXPECT_EQ(c, 0xFFFAF0u);
    EXPECT_EQ(GetRValue(c), 240);
    EXPECT_EQ(GetGValue(c), 250);
    EXPECT_EQ(GetBValue(c), 255);
}

} // namespace
