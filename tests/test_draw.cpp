#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <math.h>
#include <random>
#include <vector>

#include "bidules/draw.h"
#include "bidules/sim.h"
#include "bidules/canvas.h"
#include "bidules/rtl.h"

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
        {100,
         200,
         0,
         10,
         0,
         0,
         RGB(0, 0, 255),
         {{{98, 201}, {101, 201}}, {{93, 200}, {103, 200}}, {{98, 199}, {101, 199}}}},
        {100.5f,
         200,
         0,
         10,
         0,
         0,
         RGB(0, 0, 255),
         {{{98, 201}, {102, 201}}, {{94, 200}, {104, 200}}, {{98, 199}, {102, 199}}}},
        {100,
         100,
         0,
         0,
         -5,
         0,
         RGB(0, 0, 255),
         {{{101, 102}, {101, 99}}, {{100, 107}, {100, 97}}, {{99, 102}, {99, 99}}}},
        {100,
         100,
         100,
         3,
         4,
         0,
         RGB(100, 100, 255),
         {{{98, 99}, {100, 101}}, {{96, 94}, {102, 102}}, {{100, 98}, {101, 100}}}},
        {100,
         100,
         249.5f,
         6,
         0,
         8,
         RGB(250, 250, 255),
         {{{99, 101}, {101, 101}}, {{96, 100}, {102, 100}}, {{99, 99}, {101, 99}}}},
        {50,
         60,
         1.5f,
         0,
         0,
         5,
         RGB(2, 2, 255),
         {{{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}}},
        {50,
         60,
         0,
         0,
         0,
         0,
         RGB(0, 0, 255), // at rest: heading (0, 0)
         {{{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}, {{50, 60}, {50, 60}}}},
    };
    for (const auto& gc : cases) {
        SCOPED_TRACE(testing::Message() << "at " << gc.x << "," << gc.y << " v " << gc.vx << ","
                                        << gc.vy << "," << gc.vz);
        EXPECT_EQ(DepthColour(gc.z), gc.colour);
        TStroke got[3];
        GlyphStrokes(gc.x, gc.y, gc.vx, gc.vy, gc.vz, got);
        for (int s = 0; s < 3; ++s) {
            EXPECT_TRUE(got[s].From == gc.strokes[s].From)
                << "stroke " << s + 1 << " start " << got[s].From.X << "," << got[s].From.Y;
            EXPECT_TRUE(got[s].To == gc.strokes[s].To)
                << "stroke " << s + 1 << " end " << got[s].To.X << "," << got[s].To.Y;
        }
    }
}

TEST(Glyph, DepthColourRoundsHalvesToEven) {
    const std::pair<float, int> cases[] = {{0, 0},     {0.5f, 0},     {1.5f, 2},
                                           {2.5f, 2},  {100, 100},    {248.5f, 248},
                                           {249, 249}, {249.5f, 250}, {249.99f, 250}};
    for (auto [z, level] : cases)
        EXPECT_EQ(DepthColour(z), RGB(level, level, 255)) << "Z = " << z;
}

class DrawOnSurface : public testing::Test {
  protected:
    void SetUp() override {
        S.Surface = &surface;
        F.BiduleCount = 1;
    }
    TSurface surface{30, 20};
    TSimulation S;
    TFlock& F = S.Flock;
};

TEST_F(DrawOnSurface, PaintsTheThreeStrokesInTheDepthColour) {
    F.Bidules[1] = TBidule{10, 10, 100, 10, 0, 0};
    DrawBidule(F, surface.Canvas, 1);
    const TColor c = RGB(100, 100, 255);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            painted += surface.Canvas.Pixel(x, y) == c;
    EXPECT_EQ(painted, 3 + 10 + 3);
    EXPECT_EQ(surface.Canvas.Pixel(3, 10), c);          // tail of the spine
    EXPECT_EQ(surface.Canvas.Pixel(13, 10), clUndrawn); // its end pixel is not painted
    EXPECT_EQ(surface.Canvas.Pen.Color, c);
    EXPECT_EQ(surface.Canvas.PenPos.X, 11);
    EXPECT_EQ(surface.Canvas.PenPos.Y, 9);
}

TEST_F(DrawOnSurface, GlyphAtTheEdgeIsCutOff) {
    F.Bidules[1] = TBidule{0, 0, 0, -10, 0, 0}; // nose off the left edge
    DrawBidule(F, surface.Canvas, 1);
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            painted += surface.Canvas.Pixel(x, y) == RGB(0, 0, 255);
    // The right side runs at y = -1, off the surface; of the spine (x = 7 down to -2)
    // and the left side (x = 2 down to 0, at y = 1) only what lies on it is painted.
    EXPECT_EQ(painted, 8 + 3);
}

// --- Rounding -------------------------------------------------------------------

// Called through pointers that the compiler cannot see through, so that each
// runs as compiled, in the rounding mode of the moment: the library's lrint, as
// Round was before, and Round.
#ifndef BIDULES_EXT_IS_SOFT
long (*volatile LibraryLrint)(long double) = ::lrintl;
int32_t (*volatile InlineRound)(long double) = [](long double x) { return rtl::Round(x); };

// Halves and their neighbours, the edges of int32 and of long, values too
// large for either, tiny ones, infinities and NaN, and random values of every
// magnitude from 2^-20 to 2^70.
std::vector<long double> RoundingCases() {
    std::vector<long double> v;
    auto around = [&](long double x) {
        v.push_back(x);
        v.push_back(std::nextafter(x, -INFINITY));
        v.push_back(std::nextafter(x, INFINITY));
    };
    for (int k = -3000; k <= 3000; ++k)
        for (long double frac : {0.0L, 0.5L, -0.5L, 0.25L, 0.75L})
            around(k + frac);
    for (int e = 20; e <= 70; ++e)
        for (long double sign : {1.0L, -1.0L})
            for (long double off : {0.0L, 0.5L, 1.0L, 1.5L, -0.5L, -1.0L, -1.5L})
                around(sign * std::ldexp(1.0L, e) + off);
    for (long double x : {0.0L, -0.0L, LDBL_TRUE_MIN, -LDBL_TRUE_MIN, LDBL_MIN, -LDBL_MIN, LDBL_MAX,
                          -LDBL_MAX, (long double)INT32_MAX, (long double)INT32_MIN,
                          (long double)LONG_MAX, (long double)LONG_MIN})
        around(x);
    v.push_back(INFINITY);
    v.push_back(-INFINITY);
    v.push_back(NAN);
    std::mt19937_64 gen(3);
    std::uniform_int_distribution<int> exponent(-20, 70);
    for (int k = 0; k < 200000; ++k) {
        // 64 random bits of significand, the top one set: every bit an x87 value has.
        const long double m = (long double)(gen() | (uint64_t(1) << 63)) * 0x1p-64L;
        v.push_back(std::ldexp(k % 2 ? -m : m, exponent(gen)));
    }
    return v;
}
#endif

TEST(Round, EqualsTheLibrarysLrintInEveryMode) {
#ifdef BIDULES_EXT_IS_SOFT
    GTEST_SKIP() << "the software extended type rounds to the nearest in every mode (the program "
                    "never changes it); test_ext compares its Round with the x87's";
#else
    const std::vector<long double> cases = RoundingCases();
    const struct {
        int mode;
        const char* name;
    } modes[] = {{FE_TONEAREST, "to nearest"},
                 {FE_DOWNWARD, "downward"},
                 {FE_UPWARD, "upward"},
                 {FE_TOWARDZERO, "toward zero"}};
    for (const auto& m : modes) {
        ASSERT_EQ(std::fesetround(m.mode), 0);
        size_t differ = 0;
        long double first = 0;
        int32_t got = 0, want = 0;
        for (long double x : cases) {
            const int32_t r = InlineRound(x), l = static_cast<int32_t>(LibraryLrint(x));
            if (r != l && differ++ == 0)
                first = x, got = r, want = l;
        }
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(differ, 0u) << m.name << ": first at " << double(first) << " (" << std::hexfloat
                              << double(first) << "): " << got << " against " << want;
    }
#endif
}

// What the program relies on, in the mode it runs in.
// The glyph's formulas as written: every sum in extended precision, rounded to
// the nearest pixel.
void StrokesInExtended(float x0, float y0, float vx, float vy, float vz, TStroke strokes[3]) {
    const float speed = float(Sqrt(ext(vx) * vx + ext(vy) * vy + ext(vz) * vz));
    float hx = 0, hy = 0;
    if (speed > 0) {
        hx = float(ext(vx) / speed);
        hy = float(ext(vy) / speed);
    }
    const ext x = x0, y = y0;
    auto r = [](ext v) { return Round32(v); };
    strokes[0] = {{r((x - 2 * ext(hx)) - hy), r((y - 2 * ext(hy)) + hx)},
                  {r((x + hx) - hy), r((y + hy) + hx)}};
    strokes[1] = {{r(x - 7 * ext(hx)), r(y - 7 * ext(hy))},
                  {r(x + 3 * ext(hx)), r(y + 3 * ext(hy))}};
    strokes[2] = {{r((x - 2 * ext(hx)) + hy), r((y - 2 * ext(hy)) - hx)},
                  {r((x + hx) + hy), r((y + hy) - hx)}};
}

// The glyph takes its sums in double where they are exact: the same pixels as
// the sums in extended precision, on random glyphs of every scale, on headings
// and positions about the bound below which it keeps to extended precision, and
// on sums that fall on halves.
TEST(Glyph, StrokesEqualTheSumsInExtendedPrecision) {
    std::mt19937 gen(77);
    auto real = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(gen);
    };
    auto scale = [&](int lo, int hi) {
        return std::ldexp(1.0f, std::uniform_int_distribution<int>(lo, hi)(gen));
    };
    uint64_t cases = 0, wrong = 0;
    auto check = [&](float x, float y, float vx, float vy, float vz) {
        TStroke got[3], want[3];
        GlyphStrokes(x, y, vx, vy, vz, got);
        StrokesInExtended(x, y, vx, vy, vz, want);
        ++cases;
        for (int k = 0; k < 3; ++k)
            if (got[k].From.X != want[k].From.X || got[k].From.Y != want[k].From.Y ||
                got[k].To.X != want[k].To.X || got[k].To.Y != want[k].To.Y) {
                if (wrong++ == 0)
                    ADD_FAILURE() << "first at " << x << ", " << y << " heading " << vx << ", "
                                  << vy << ", " << vz;
                return;
            }
    };
    for (int k = 0; k < 1000000; ++k) {
        // Positions from the box's pixels down to tiny fractions, velocities of every size.
        check(real(0, 1) * scale(-30, 24), real(0, 1) * scale(-30, 24), real(-1, 1) * scale(-20, 5),
              real(-1, 1) * scale(-20, 5), real(-1, 1) * scale(-20, 5));
        // Headings about 2^-5 on either axis.
        const float speed = real(1, 30), edge = 0x1p-5f * speed * real(0.97f, 1.03f);
        check(real(0, 750), real(0, 500), edge, speed, real(-1, 1));
        check(real(0, 750), real(0, 500), speed, -edge, real(-1, 1));
        // Positions about 2^-5.
        check(0x1p-5f * real(0.9f, 1.1f), real(0, 2), real(-30, 30), real(-30, 30), real(-30, 30));
        // Half pixels with headings of halves and quarters: sums that fall on a half.
        check(std::floor(real(0, 750)) + 0.5f, std::floor(real(0, 500)) + 0.25f, 3, 4, 0);
        check(std::floor(real(0, 750)) + 0.5f, std::floor(real(0, 500)) + 0.5f, 1, 1, 0);
        check(std::floor(real(0, 750)) + 0.5f, std::floor(real(0, 500)) + 0.5f, 5, 0, 0);
    }
    EXPECT_EQ(wrong, 0u) << "of " << cases;
}

TEST(Round, HalvesGoToTheEvenNeighbour) {
    // Halves, and 0.5 plus or minus a unit of its last place, 2^-64 above it and
    // 2^-65 below, exact in every build.
    const ext up = ExtFromBits(0x3FFE - 63, 0x8000000000000000);
    const ext down = ExtFromBits(0x3FFE - 64, 0x8000000000000000);
    const std::pair<ext, int32_t> cases[] = {
        {ext(1) / 2, 0},
        {ext(3) / 2, 2},
        {ext(5) / 2, 2},
        {ext(-1) / 2, 0},
        {ext(-3) / 2, -2},
        {ext(-5) / 2, -2},
        {ext(1) / 2 + up, 1},
        {ext(1) / 2 - down, 0},
        {ext(-1) / 2 - up, -1},
        {ext(1499) / 2, 750},
        {ext(2097151) / 2, 1048576},
        {ext(-33554433) / 2, -16777216},
    };
    for (auto [x, r] : cases)
        EXPECT_EQ(rtl::Round(x), r) << float(x);
}

// --- The frame ---------------------------------------------------------------------

// What every frame must show: the box cleared (the whole surface before seeding),
// then every glyph in number order.
void FullFrame(const TFlock& F, TSurface& s) {
    s.Canvas.Brush.Color = StepBackground;
    if (F.BiduleCount > 0)
        s.Canvas.FillRect(Rect(0, 0, F.FieldWidth, F.FieldHeight));
    else
        s.Canvas.FillRect(Rect(0, 0, s.Width, s.Height));
    for (int32_t i = 1; i <= F.BiduleCount; ++i)
        DrawBidule(F, s.Canvas, i);
}

bool HasInk(const TCanvas& c, TRect r) {
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) {
            const TColor p = c.Pixel(x, y);
            if (p != StepBackground && p != clUndrawn)
                return true;
        }
    return false;
}

// Hand-made flocks: bidules scattered over a box and a little past its edges,
// at every heading and depth, some at rest, moved between frames as a flock
// moves (a few pixels a step) or jumping anywhere.
class Frame : public testing::Test {
  protected:
    TBidule Anywhere() {
        std::uniform_real_distribution<float> x(-8.0f, float(F.FieldWidth) + 8),
            y(-8.0f, float(F.FieldHeight) + 8), z(0, 249), v(-10, 10);
        TBidule b{x(Gen), y(Gen), z(Gen), v(Gen), v(Gen), v(Gen)};
        if (Gen() % 16 == 0)
            b.VX = b.VY = b.VZ = 0; // at rest
        return b;
    }
    void Scatter(int32_t count, int32_t width, int32_t height) {
        F.FieldWidth = width;
        F.FieldHeight = height;
        F.BiduleCount = count;
        for (int32_t i = 1; i <= count; ++i)
            F.Bidules[i] = Anywhere();
    }
    void Move() {
        std::uniform_real_distribution<float> kick(-1.5f, 1.5f);
        for (int32_t i = 1; i <= F.BiduleCount; ++i) {
            TBidule& b = F.Bidules[i];
            if (Gen() % 50 == 0) {
                b = Anywhere();
                continue;
            }
            b.VX += kick(Gen), b.VY += kick(Gen), b.VZ += kick(Gen);
            b.X += b.VX, b.Y += b.VY, b.Z = std::fmin(std::fmax(b.Z + b.VZ, 0.0f), 249.0f);
        }
    }
    // The frame on S.Surface, against a full clear and redraw of a copy of the
    // surface as it stood before.
    void DrawAndCompare(const std::string& what) {
        TSurface expected = *S.Surface;
        FullFrame(F, expected);
        DrawFlock(F, *S.Surface, S.Frame);
        ASSERT_TRUE(S.Surface->Canvas.Pixels() == expected.Canvas.Pixels()) << what;
    }
    std::mt19937 Gen{1};
    TSimulation S;
    TFlock& F = S.Flock;
};

// Many steps of flocks of every size, on surfaces as large as the box and
// larger (glyphs then leave trails past the box's right and bottom edges,
// which a clearing of the box does not erase): every frame after the first
// works from the last one, and every frame is exact.
TEST_F(Frame, EveryStepEqualsAFullRedraw) {
    const struct Case {
        int32_t count, width, height; // the box
        int32_t surfaceWidth, surfaceHeight;
        int steps;
    } cases[] = {
        {400, 750, 500, 750, 500, 60},  {1, 40, 30, 40, 30, 100},
        {3, 20, 20, 60, 50, 100},       {400, 300, 200, 400, 300, 60},
        {60, 50, 40, 50, 80, 80},       {8000, 750, 500, 750, 500, 8},
        {2000, 200, 150, 230, 170, 20}, {500, 750, 500, 740, 490, 30},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.count) + " in " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " on " +
                                 std::to_string(c.surfaceWidth) + "x" +
                                 std::to_string(c.surfaceHeight);
        SCOPED_TRACE(name);
        TSurface surface(c.surfaceWidth, c.surfaceHeight);
        S.Surface = &surface;
        Scatter(c.count, c.width, c.height);
        for (int32_t i = 1; i <= c.count; ++i)
            DrawBidule(F, S.Surface->Canvas, i); // as the seeding draws
        S.Frame.Counters = {};
        for (int s = 1; s <= c.steps; ++s) {
            DrawAndCompare("step " + std::to_string(s));
            Move();
        }
        EXPECT_EQ(S.Frame.Counters.Full, 1u);
        EXPECT_EQ(S.Frame.Counters.Incremental, uint64_t(c.steps - 1));
        if (c.surfaceWidth > c.width) {
            EXPECT_TRUE(HasInk(surface.Canvas, Rect(c.width, 0, c.surfaceWidth, c.height)))
                << "no glyph reached past the box: the case tests nothing there";
        }
    }
}

// Whatever may have put other pixels on the surface since the last frame sends
// the next one back to a full clear, and the picture is exact either way.
TEST_F(Frame, AnythingElseOnTheSurfaceBringsAFullClear) {
    static TSurface other(400, 300);
    const struct Case {
        const char* what;
        void (*act)(TSurface& s, TSimulation& S);
        bool full;
        bool nextFull = false; // the frame after that too
    } cases[] = {
        {"nothing", [](TSurface&, TSimulation&) {}, false},
        {"the pen moved and its colour changed",
         [](TSurface& s, TSimulation&) { s.Canvas.MoveTo(3, 3), s.Canvas.Pen.Color = 5; }, false},
        {"a line wholly off the canvas",
         [](TSurface& s, TSimulation&) { s.Canvas.MoveTo(-50, -5), s.Canvas.LineTo(500, -5); }, false},
        {"the canvas replaced by a copy of itself",
         [](TSurface& s, TSimulation&) { s.Canvas = TCanvas(s.Canvas); }, false},
        {"a pixel written in the box",
         [](TSurface& s, TSimulation&) {
             s.Canvas.Pen.Color = 0x00FF00;
             s.Canvas.MoveTo(150, 100), s.Canvas.LineTo(151, 100);
         },
         true},
        {"a pixel written past the box",
         [](TSurface& s, TSimulation&) {
             s.Canvas.Pen.Color = 0x00FF00;
             s.Canvas.MoveTo(350, 250), s.Canvas.LineTo(351, 250);
         },
         true},
        {"the box filled", [](TSurface& s, TSimulation&) { s.Canvas.FillRect(Rect(0, 0, 300, 200)); }, true},
        {"the canvas resized to its own size", [](TSurface& s, TSimulation&) { s.Canvas.SetSize(400, 300); },
         true},
        {"the canvas resized", [](TSurface& s, TSimulation&) { s.Canvas.SetSize(420, 310); }, true},
        {"a new surface in the same place", [](TSurface& s, TSimulation&) { s = TSurface(400, 300); }, true},
        {"another surface",
         [](TSurface&, TSimulation& S) {
             other.Canvas.Brush.Color = 0x0000FF;
             other.Canvas.FillRect(Rect(0, 0, 400, 300));
             S.Surface = &other;
         },
         true},
        {"the flock reseeded", // as the seeding does: new bidules drawn, nothing cleared
         [](TSurface&, TSimulation& S) {
             for (int32_t i = 1; i <= S.Flock.BiduleCount; ++i) {
                 S.Flock.Bidules[i].X = 299 - S.Flock.Bidules[i].X, S.Flock.Bidules[i].VY = -S.Flock.Bidules[i].VY;
                 DrawBidule(S.Flock, S.Surface->Canvas, i);
             }
         },
         true},
        {"a wider box", [](TSurface&, TSimulation& S) { S.Flock.FieldWidth = 340; }, true},
        {"a lower box", [](TSurface&, TSimulation& S) { S.Flock.FieldHeight = 150; }, true},
        {"one bidule fewer", [](TSurface&, TSimulation& S) { --S.Flock.BiduleCount; }, true},
        {"one bidule more",
         [](TSurface&, TSimulation& S) { S.Flock.Bidules[++S.Flock.BiduleCount] = TBidule{100, 100, 10, 3, 4, 0}; }, true},
        {"no flock", [](TSurface&, TSimulation& S) { S.Flock.BiduleCount = 0; }, true, true},
        {"a clip set on the canvas",
         [](TSurface& s, TSimulation&) { s.Canvas.SetClipRect(Rect(10, 10, 200, 150)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFlock(F);
        TSurface surface(400, 300);
        S.Surface = &surface;
        Scatter(300, 300, 200);
        DrawFlock(F, *S.Surface, S.Frame);
        Move();
        DrawFlock(F, *S.Surface, S.Frame);
        Move();
        c.act(surface, S);
        const TFrameCounters before = S.Frame.Counters;
        DrawAndCompare("the frame after");
        EXPECT_EQ(S.Frame.Counters.Full - before.Full, c.full ? 1u : 0u);
        EXPECT_EQ(S.Frame.Counters.Incremental - before.Incremental, c.full ? 0u : 1u);
        // And the frame after that works from this one again.
        Move();
        DrawAndCompare("the next frame");
        EXPECT_EQ(S.Frame.Counters.Full - before.Full, (c.full ? 1u : 0u) + (c.nextFull ? 1u : 0u));
    }
}

// A glyph that crossed the box's right edge leaves its part past the edge
// behind when it moves on, as a clearing of the box would; inside the box it is
// erased.
TEST_F(Frame, TrailsPastTheBoxStay) {
    TSurface surface(60, 40);
    S.Surface = &surface;
    F.FieldWidth = 50, F.FieldHeight = 30, F.BiduleCount = 1;
    F.Bidules[1] = TBidule{48, 10, 0, 10, 0, 0}; // spine x 41..50, nose past the edge
    DrawFlock(F, *S.Surface, S.Frame);
    const TColor blue = RGB(0, 0, 255);
    EXPECT_EQ(surface.Canvas.Pixel(50, 10), blue);
    EXPECT_EQ(surface.Canvas.Pixel(45, 10), blue);
    F.Bidules[1] = TBidule{20, 20, 0, 10, 0, 0};
    DrawFlock(F, *S.Surface, S.Frame);
    EXPECT_EQ(S.Frame.Counters.Incremental, 1u);
    EXPECT_EQ(surface.Canvas.Pixel(50, 10), blue) << "a clearing of the box does not reach x = 50";
    EXPECT_EQ(surface.Canvas.Pixel(45, 10), StepBackground);
    EXPECT_EQ(surface.Canvas.Pixel(55, 10), clUndrawn);
    EXPECT_EQ(surface.Canvas.Pixel(15, 20), blue);
}

// Pen, brush and clip as a full redraw leaves them, not only the pixels.
TEST_F(Frame, LeavesTheCanvasAsAFullRedrawWould) {
    TSurface surface(100, 80);
    S.Surface = &surface;
    Scatter(40, 90, 70);
    DrawFlock(F, *S.Surface, S.Frame);
    Move();
    TSurface expected = surface;
    FullFrame(F, expected);
    DrawFlock(F, *S.Surface, S.Frame);
    ASSERT_EQ(S.Frame.Counters.Incremental, 1u);
    const TCanvas &a = surface.Canvas, &b = expected.Canvas;
    EXPECT_TRUE(a.ClipRect() == Rect(0, 0, 100, 80));
    EXPECT_EQ(a.Pen.Color, b.Pen.Color);
    EXPECT_EQ(a.Brush.Color, b.Brush.Color);
    EXPECT_EQ(a.PenPos.X, b.PenPos.X);
    EXPECT_EQ(a.PenPos.Y, b.PenPos.Y);
    EXPECT_TRUE(a.Pixels() == b.Pixels());
}

} // namespace
