#include <gtest/gtest.h>

#include <cmath>

#include "canvas.h"
#include "glyph.h"
#include "frame.h"
#include "state.h"

namespace {

struct GlyphCase {
    float x, y, z, vx, vy, vz;
    TColor colour;
    TStroke strokes[3];
};

bool operator==(const TPoint& a, const TPoint& b) { return a.X == b.X && a.Y == b.Y; }

// The worked examples of the glyph: heading, halves to even, a turn to the side
// of travel, a heading shortened by depth motion, and a bidule at rest.
TEST(Glyph, StrokesAndColour) {
    const GlyphCase cases[] = {
        {100, 200, 0, 10, 0, 0, RGB(0, 0, 255),
         {{{98, 201}, {101, 201}}, {{93, 200}, {103, 200}}, {{98, 199}, {101, 199}}}},
        {100.5f, 200, 0, 10, 0, 0, RGB(0, 0, 255),
         {{{98, 201}, {102, 201}}, {{94, 200}, {104, 200}}, {{98, 199}, {102, 199}}}},
        {100, 100, 0, 0, -5, 0, RGB(0, 0, 255),
         {{{101, 102}, {101, 99}}, {{100, 107}, {100, 97}}, {{99, 102}, {99, 99}}}},
        {100, 100, 100, 3, 4, 0, RGB(100, 100, 255),
         {{{98, 99}, {100, 101}}, {{96, 94}, {102, 102}}, {{100, 98}, {101, 100}}}},
        {100, 100, 249.5f, 6, 0, 8, RGB(250, 250, 255),
         {{{99, 101}, {101, 101}}, {{96, 100}, {102, 100}}, {{99, 99}, {101, 99}}}},
        {50, 60, 1.5f, 0, 0, 5, RGB(2, 2, 255),
         {{{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}}},
        {50, 60, 0, 0, 0, 0, RGB(0, 0, 255), // at rest: heading (0, 0)
         {{{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}}},
    };
    for (const auto& gc : cases) {
        SCOPED_TRACE(testing::Message() << "at " << gc.x << "," << gc.y << " v " << gc.vx << ","
                                        << gc.vy << "," << gc.vz);
        EXPECT_EQ(DepthColour(gc.z), gc.colour);
        TStroke got[3];
        GlyphStrokes(gc.x, gc.y, gc.vx, gc.vy, gc.vz, got);
        for (int s = 0; s < 3; ++s) {
            EXPECT_TRUE(got[s].From == gc.strokes[s].From) << "stroke " << s + 1 << " start "
                                                           << got[s].From.X << "," << got[s].From.Y;
            EXPECT_TRUE(got[s].To == gc.strokes[s].To) << "stroke " << s + 1 << " end "
                                                       << got[s].To.X << "," << got[s].To.Y;
        }
    }
}

TEST(Glyph, DepthColourRoundsHalvesToEven) {
    const std::pair<float, int> cases[] = {{0, 0},     {0.5f, 0},   {1.5f, 2},  {2.5f, 2},
                                           {100, 100}, {248.5f, 248}, {249, 249}, {249.5f, 250},
                                           {249.99f, 250}};
    for (auto [z, level] : cases)
        EXPECT_EQ(DepthColour(z), RGB(level, level, 255)) << "Z = " << z;
}

class DrawOnSurface : public testing::Test {
  protected:
    void SetUp() override {
        ResetFlock();
        Surface = &surface;
        BiduleCount = 1;
    }
    void TearDown() override {
        Surface = nullptr;
        ResetFlock();
    }
    TSurface surface{30, 20};
};

TEST_F(DrawOnSurface, PaintsTheThreeStrokesInTheDepthColour) {
    Bidules[1] = TBidule{10, 10, 100, 10, 0, 0};
    DrawBidule(1);
    const TColor c = RGB(100, 100, 255);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            painted += surface.Canvas.Pixel(x, y) == c;
    EXPECT_EQ(painted, 3 + 10 + 3);
    EXPECT_EQ(surface.Canvas.Pixel(3, 10), c);  // tail of the spine
    EXPECT_EQ(surface.Canvas.Pixel(13, 10), clUndrawn); // its end pixel is not painted
    EXPECT_EQ(surface.Canvas.Pen.Color, c);
    EXPECT_EQ(surface.Canvas.PenPos.X, 11);
    EXPECT_EQ(surface.Canvas.PenPos.Y, 9);
}

TEST_F(DrawOnSurface, GlyphAtTheEdgeIsCutOff) {
    Bidules[1] = TBidule{0, 0, 0, -10, 0, 0}; // nose off the left edge
    DrawBidule(1);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            painted += surface.Canvas.Pixel(x, y) == RGB(0, 0, 255);
    // The right side runs at y = -1, off the surface; of the spine (x = 7 down to -2)
    // and the left side (x = 2 down to 0, at y = 1) only what lies on it is painted.
    EXPECT_EQ(painted, 8 + 3);
}

} // namespace
