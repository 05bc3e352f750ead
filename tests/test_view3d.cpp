#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <thread>

#include "bidules/draw.h"
#include "bidules/sim.h"
#include "bidules/view3d.h"

#ifdef BIDULES_VIEW3D_GL
#include <epoxy/gl.h>

#include "bidules/offscreen.h"
#endif

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
const TBox3 Box{750, 500, 250};

TViewPoint At(const TCamera& c, float x, float y, float z, int w = 750, int h = 500) {
    return Project(ViewProjection(c, Box, w, h), x, y, z, w, h);
}

// The surface's pixel for a coordinate: the nearest, halves to even, as Round.
int SurfacePixel(float v) { return int(std::nearbyint(v)); }

TEST(FrontView, PutsEachPositionOnItsSurfacePixel) {
    struct {
        float X, Y, Z;
    } const cases[] = {
        {0, 0, 0},
        {749.4f, 499.4f, 249.9f},
        {100, 200, 0},
        {100.25f, 200.75f, 125},
        {374.5f, 249.5f, 10},
        {100.5f, 200.5f, 0},
        {101.5f, 3.5f, 249},
        {0.49f, 499.49f, 60},
    };
    for (const auto& c : cases) {
        const TViewPoint p = At(FrontView(), c.X, c.Y, c.Z);
        // On the pixel's square, its border included: a half lies on the
        // border between the two pixels Round may choose from.
        EXPECT_NEAR(p.X, SurfacePixel(c.X) + 0.5f, 0.5f + 1e-3f) << c.X << "," << c.Y;
        EXPECT_NEAR(p.Y, SurfacePixel(c.Y) + 0.5f, 0.5f + 1e-3f) << c.X << "," << c.Y;
        EXPECT_GT(p.Depth, 0);
        EXPECT_LT(p.Depth, 1);
    }
    // Off the halves, the very pixel, wherever in the box.
    for (int k = 0; k < 2000; ++k) {
        const float x = float(k * 37 % 7490) / 10 + 0.03f, y = float(k * 53 % 4990) / 10 + 0.07f;
        const TViewPoint p = At(FrontView(), x, y, float(k % 250));
        ASSERT_EQ(int(std::floor(p.X)), SurfacePixel(x)) << x;
        ASSERT_EQ(int(std::floor(p.Y)), SurfacePixel(y)) << y;
    }
}

TEST(FrontView, SeesTheFrontFaceNearest) {
    const TViewPoint front = At(FrontView(), 300, 200, 0), back = At(FrontView(), 300, 200, 249);
    EXPECT_FLOAT_EQ(front.X, back.X);
    EXPECT_FLOAT_EQ(front.Y, back.Y);
    EXPECT_LT(front.Depth, back.Depth);
}

TEST(FrontView, FitsTheFaceInOtherSizes) {
    // Twice as wide: the face fills the height and stands in the middle.
    TViewPoint a = At(FrontView(), 0, 0, 0, 1500, 500), b = At(FrontView(), 749, 499, 0, 1500, 500);
    EXPECT_NEAR(a.X, 375.5f, 1e-3f);
    EXPECT_NEAR(b.X, 1124.5f, 1e-3f);
    EXPECT_NEAR(a.Y, 0.5f, 1e-3f);
    EXPECT_NEAR(b.Y, 499.5f, 1e-3f);
    // Half the size: half the scale.
    a = At(FrontView(), 0, 0, 0, 375, 250), b = At(FrontView(), 749, 499, 0, 375, 250);
    EXPECT_NEAR(b.X - a.X, 749.f / 2, 1e-3f);
    EXPECT_NEAR(b.Y - a.Y, 499.f / 2, 1e-3f);
}

TEST(Camera, TurnsAroundTheBoxsCentre) {
    for (const TCamera& c : {Turned(FrontView(), 0.7f, 0), Turned(FrontView(), -2.5f, 1.2f),
                             Zoomed(Turned(FrontView(), 3, -0.4f), 0.3f)}) {
        const TViewPoint p = At(c, 374.5f, 249.5f, 125);
        EXPECT_NEAR(p.X, 375, 1e-3f);
        EXPECT_NEAR(p.Y, 250, 1e-3f);
    }
}

TEST(Camera, YawTurnsTheFrontFaceToTheRight) {
    const TCamera c = Turned(FrontView(), Pi / 2, 0);
    // A quarter turn: X runs along the line of sight, Z across the view, the
    // front face (Z = 0) on the right, the box's left side (X = 0) nearest.
    EXPECT_NEAR(At(c, 0, 200, 125).X, At(c, 749, 200, 125).X, 1e-2f);
    EXPECT_LT(At(c, 0, 200, 125).Depth, At(c, 749, 200, 125).Depth);
    EXPECT_NEAR(At(c, 374.5f, 200, 0).X - At(c, 374.5f, 200, 250).X, 250, 1e-2f);
    EXPECT_NEAR(At(c, 374.5f, 0, 125).Y, At(FrontView(), 374.5f, 0, 125).Y, 1e-2f);
}

TEST(Camera, PitchShowsTheBoxFromAbove) {
    const TCamera c = Turned(FrontView(), 0, Pi / 2);
    // From right above: Y along the line of sight, the top (Y = 0) nearest,
    // the front face at the bottom of the view.
    EXPECT_NEAR(At(c, 300, 0, 125).Y, At(c, 300, 499, 125).Y, 1e-2f);
    EXPECT_LT(At(c, 300, 0, 125).Depth, At(c, 300, 499, 125).Depth);
    EXPECT_NEAR(At(c, 300, 249.5f, 0).Y - At(c, 300, 249.5f, 250).Y, 250, 1e-2f);
    EXPECT_NEAR(At(c, 300, 249.5f, 125).X, At(FrontView(), 300, 249.5f, 125).X, 1e-2f);
}

TEST(Camera, ComingCloserEnlarges) {
    const TCamera c = Turned(FrontView(), 0.3f, 0.2f);
    const TCamera closer = Zoomed(c, 0.5f);
    EXPECT_FLOAT_EQ(closer.Distance, c.Distance / 2);
    const TViewPoint a = At(c, 100, 100, 50), b = At(closer, 100, 100, 50);
    EXPECT_NEAR(b.X - 375, 2 * (a.X - 375), 1e-2f);
    EXPECT_NEAR(b.Y - 250, 2 * (a.Y - 250), 1e-2f);
    // The box's far corners stay between the near and far planes.
    for (float d : {MinDistance, MaxDistance})
        for (float yaw : {0.f, 0.8f, 2.4f}) {
            TCamera t = Turned(FrontView(), yaw, 0.5f);
            t.Distance = d;
            for (float x : {-7.f, 756.f})
                for (float z : {-7.f, 257.f}) {
                    const float depth = At(t, x, -7, z).Depth;
                    EXPECT_GT(depth, 0);
                    EXPECT_LT(depth, 1);
                }
        }
}

TEST(Camera, KeepsToItsLimits) {
    struct {
        float Yaw, Pitch, Factor;
        float WantYaw, WantPitch, WantDistance;
    } const cases[] = {
        {Pi / 2, Pi / 4, 1, Pi / 2, Pi / 4, 1000},
        {3 * Pi / 2, 0, 1, -Pi / 2, 0, 1000}, // past a half turn, from the other side
        {-3 * Pi / 2, 0, 1, Pi / 2, 0, 1000},
        {Pi, 0, 1, -Pi, 0, 1000},   // a half turn is -pi
        {0, 2, 1, 0, Pi / 2, 1000}, // no further than right above
        {0, -7, 1, 0, -Pi / 2, 1000},
        {0, 0, 0.01f, 0, 0, MinDistance},
        {0, 0, 100, 0, 0, MaxDistance},
    };
    for (const auto& c : cases) {
        const TCamera t = Zoomed(Turned(FrontView(), c.Yaw, c.Pitch), c.Factor);
        EXPECT_NEAR(t.Yaw, c.WantYaw, 1e-5f) << c.Yaw;
        EXPECT_FLOAT_EQ(t.Pitch, c.WantPitch) << c.Pitch;
        EXPECT_FLOAT_EQ(t.Distance, c.WantDistance) << c.Factor;
    }
    // A thousand small turns add up to their sum, wrapped.
    TCamera t = FrontView();
    for (int k = 0; k < 1000; ++k)
        t = Turned(t, 0.01f, 0);
    EXPECT_NEAR(t.Yaw, 10 - 4 * Pi, 1e-4f);
    EXPECT_GE(t.Yaw, -Pi);
    EXPECT_LT(t.Yaw, Pi);
}

TEST(Camera, OrbitGoesOnceAround) {
    const auto orbit = [](float fraction) { return OrbitCamera(fraction, Box, 750, 500); };
    EXPECT_NEAR(orbit(0).Yaw, 0, 1e-6f);
    EXPECT_NEAR(orbit(0.25f).Yaw, Pi / 2, 1e-5f);
    EXPECT_NEAR(orbit(0.75f).Yaw, -Pi / 2, 1e-5f);
    EXPECT_NEAR(orbit(1).Yaw, 0, 1e-5f);
    EXPECT_GT(orbit(0.5f).Pitch, 0);
    // The window's box at its size is seen from half as far again as the
    // front view, as it always was: its videos keep their frames.
    for (float fraction : {0.f, 0.1f, 0.6f, 1.f})
        EXPECT_EQ(orbit(fraction).Distance, 1.5f * FrontDistance) << fraction;
}

// Boxes of various proportions, each in a view of its own width and height
// (as the tool renders them) or in a view of another shape, and whether the
// camera must stand further than half as far again as the front view: only
// where the box is flat for its view, seen from above showing its depth.
struct TOrbitCase {
    TBox3 Box;
    int Width, Height;
    bool Further;
};
const TOrbitCase OrbitCases[] = {
    {{750, 500, 250}, 750, 500, false},   {{2000, 100, 50}, 2000, 100, true},
    {{100, 1000, 100}, 100, 1000, false}, {{500, 500, 500}, 500, 500, false},
    {{1000, 50, 1000}, 1000, 50, true},   {{750, 500, 250}, 200, 100, true},
    {{2000, 100, 50}, 300, 400, false},   {{100, 1000, 100}, 640, 360, false},
};

std::string NameOf(const TOrbitCase& c) {
    return std::to_string(int(c.Box.Width)) + "x" + std::to_string(int(c.Box.Height)) + "x" +
           std::to_string(int(c.Box.Depth)) + " in " + std::to_string(c.Width) + "x" +
           std::to_string(c.Height);
}

// Where the box's corners fall in the view: the least and most x and y.
struct TExtent {
    float X0 = 1e9f, X1 = -1e9f, Y0 = 1e9f, Y1 = -1e9f;
};
TExtent CornersIn(const TCamera& camera, const TOrbitCase& c) {
    const TMat4 m = ViewProjection(camera, c.Box, c.Width, c.Height);
    TExtent e;
    for (const TEdge& edge : BoxEdges(c.Box))
        for (const float* p : {edge.From, edge.To}) {
            const TViewPoint v = Project(m, p[0], p[1], p[2], c.Width, c.Height);
            e.X0 = std::min(e.X0, v.X), e.X1 = std::max(e.X1, v.X);
            e.Y0 = std::min(e.Y0, v.Y), e.Y1 = std::max(e.Y1, v.Y);
        }
    return e;
}

TEST(Camera, OrbitKeepsTheWholeBoxInsideTheView) {
    for (const TOrbitCase& c : OrbitCases) {
        SCOPED_TRACE(NameOf(c));
        // The distance is the same all the way round.
        const float distance = OrbitCamera(0, c.Box, c.Width, c.Height).Distance;
        float widest = 0, highest = 0;
        for (int k = 0; k <= 1000; ++k) {
            const TCamera camera = OrbitCamera(float(k) / 1000, c.Box, c.Width, c.Height);
            ASSERT_EQ(camera.Distance, distance) << k;
            const auto [x0, x1, y0, y1] = CornersIn(camera, c);
            // A line's pixels lie within half a pixel of it: 1.5 pixels in
            // from the view's sides leaves the border rows and columns clear.
            ASSERT_TRUE(x0 >= 1.5f && x1 <= float(c.Width) - 1.5f && y0 >= 1.5f &&
                        y1 <= float(c.Height) - 1.5f)
                << k << ": x " << x0 << ".." << x1 << ", y " << y0 << ".." << y1;
            widest = std::max(widest, x1 - x0);
            highest = std::max(highest, y1 - y0);
        }
        if (!c.Further) {
            EXPECT_EQ(distance, 1.5f * FrontDistance);
            continue;
        }
        // No further than it needs: at its widest or its highest over the
        // turn, the box nearly fills the view.
        EXPECT_GT(distance, 1.5f * FrontDistance);
        EXPECT_GT(std::max(widest / float(c.Width), highest / float(c.Height)), 0.9f)
            << widest << " x " << highest;
    }
}

TEST(Box, HasTwelveEdgesAlongTheAxes) {
    const auto edges = BoxEdges(Box);
    std::set<std::array<float, 3>> corners;
    std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> distinct;
    int along[3] = {0, 0, 0};
    for (const TEdge& e : edges) {
        const std::array<float, 3> a{e.From[0], e.From[1], e.From[2]}, b{e.To[0], e.To[1], e.To[2]};
        corners.insert(a);
        corners.insert(b);
        distinct.insert({a, b});
        int differ = 0;
        for (int k = 0; k < 3; ++k)
            if (a[size_t(k)] != b[size_t(k)])
                ++along[k], ++differ;
        EXPECT_EQ(differ, 1);
    }
    EXPECT_EQ(distinct.size(), 12u);
    EXPECT_EQ((std::vector<int>(along, along + 3)), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(corners.size(), 8u);
    for (const auto& c : corners) {
        EXPECT_TRUE(c[0] == 0 || c[0] == 749) << c[0];
        EXPECT_TRUE(c[1] == 0 || c[1] == 499) << c[1];
        EXPECT_TRUE(c[2] == 0 || c[2] == 250) << c[2];
    }
}

// A flock of these bidules in the surface's box.
TFlock FlockOf(const std::vector<TBidule>& bidules) {
    TSimulation s;
    TSurface surface(750, 500);
    s.Surface = &surface;
    InitBidules(s, int32_t(bidules.size()));
    for (size_t i = 0; i < bidules.size(); ++i)
        s.Flock.Bidules[i + 1] = bidules[i];
    return s.Flock;
}

TEST(Instances, CarryPositionDirectionAndDepthColour) {
    const TFlock f = FlockOf({{100, 200, 0, 10, 0, 0},
                              {5, 6, 100, 3, 4, 0},
                              {7, 8, 249.5f, 6, 0, 8},
                              {9, 10, 1.5f, 0, 0, -5},
                              {1, 2, 0.5f, 0, 0, 0}});
    std::vector<TInstance> out(17); // replaced, not added to
    FillInstances(f, out);
    ASSERT_EQ(out.size(), 5u);
    struct {
        float DX, DY, DZ;
        uint8_t R, B;
    } const want[] = {{1, 0, 0, 0, 255},
                      {0.6f, 0.8f, 0, 100, 255},
                      {0.6f, 0, 0.8f, 250, 255},
                      {0, 0, -1, 2, 255},
                      {0, 0, 0, 0, 255}};
    for (size_t i = 0; i < out.size(); ++i) {
        const TBidule& b = f.Bidules[i + 1];
        EXPECT_EQ(out[i].X, b.X);
        EXPECT_EQ(out[i].Y, b.Y);
        EXPECT_EQ(out[i].Z, b.Z);
        EXPECT_NEAR(out[i].DX, want[i].DX, 1e-6f) << i;
        EXPECT_NEAR(out[i].DY, want[i].DY, 1e-6f) << i;
        EXPECT_NEAR(out[i].DZ, want[i].DZ, 1e-6f) << i;
        const TColor c = DepthColour(b.Z);
        EXPECT_EQ(out[i].Rgba[0], want[i].R) << i;
        EXPECT_EQ(out[i].Rgba[1], want[i].R) << i;
        EXPECT_EQ(out[i].Rgba[2], want[i].B) << i;
        EXPECT_EQ(out[i].Rgba[3], 255) << i;
        EXPECT_EQ(TColor(out[i].Rgba[0] | out[i].Rgba[1] << 8 | out[i].Rgba[2] << 16), c) << i;
    }
}

TEST(Body, LiesAroundThePositionAsTheGlyph) {
    const TBodyMesh& body = BodyMesh();
    float most = -100, least = 100, widest = 0;
    for (const auto& c : body.Corners) {
        most = std::max(most, c[0]);
        least = std::min(least, c[0]);
        widest = std::max(widest, std::hypot(c[1], c[2]));
    }
    // The nose 3 ahead of the position, the tail 7 behind, as the spine of the glyph.
    EXPECT_EQ(most, 3);
    EXPECT_EQ(least, -7);
    EXPECT_FLOAT_EQ(widest, 1.5f);
    // Closed: every edge of a triangle is shared by exactly two, once each way.
    ASSERT_EQ(body.Triangles.size() % 3, 0u);
    std::map<std::pair<uint16_t, uint16_t>, int> edges;
    for (size_t t = 0; t < body.Triangles.size(); t += 3)
        for (size_t k = 0; k < 3; ++k) {
            const uint16_t a = body.Triangles[t + k], b = body.Triangles[t + (k + 1) % 3];
            ASSERT_LT(a, body.Corners.size());
            ++edges[{a, b}];
        }
    for (const auto& [edge, count] : edges) {
        EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
}

#ifdef BIDULES_VIEW3D_GL

class Offscreen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        Renderer = TOffscreenRenderer::Open(error).release();
        if (!Renderer)
            Why = error;
    }
    static void TearDownTestSuite() {
        delete Renderer;
        Renderer = nullptr;
    }
    void SetUp() override {
        if (!Renderer)
            GTEST_SKIP() << "no offscreen OpenGL here: " << Why;
    }
    static TOffscreenRenderer* Renderer;
    static std::string Why;
};
TOffscreenRenderer* Offscreen::Renderer = nullptr;
std::string Offscreen::Why;

bool IsBidule(TColor c) {
    // The depth colours: red = green, blue 255; the background and the
    // edges are neither.
    return (c >> 16 & 0xFF) == 0xFF && (c & 0xFF) == (c >> 8 & 0xFF);
}

// The pixels of `a` that are bidules' (of colour `colour` only, when given)
// with none of `b`'s of the same colour within `reach` pixels.
int Unmatched(const std::vector<TColor>& a, const std::vector<TColor>& b, int reach,
              bool sameColour = false) {
    constexpr int w = 750, h = 500;
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TColor c = a[size_t(y * w + x)];
            if (!IsBidule(c))
                continue;
            bool near = false;
            for (int dy = -reach; dy <= reach && !near; ++dy)
                for (int dx = -reach; dx <= reach && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= w || v >= h)
                        continue;
                    const TColor d = b[size_t(v * w + u)];
                    near = sameColour ? d == c : IsBidule(d);
                }
            count += !near;
        }
    return count;
}

TEST_F(Offscreen, FrontViewDrawsEachBiduleOnItsSurfacePixel) {
    // Far apart, in every direction and depth: the body's pixel where the
    // surface puts the bidule, in its depth colour, and by every pixel of the
    // glyph one of the body's of its colour.
    const std::vector<TBidule> bidules = {
        {100, 200, 0, 10, 0, 0},         {300.5f, 100.5f, 100, 0, -5, 0},
        {500.25f, 300.75f, 60, 3, 4, 0}, {650, 420, 249.4f, -6, 2, 8},
        {50.7f, 450.2f, 180, 1, 1, 1},   {700, 40, 30, -2, 9, -3},
        {200, 350, 120, 0, 0, 5},        {420, 250, 5, -10, -10, 0},
    };
    const TFlock f = FlockOf(bidules);
    TPixels p;
    ASSERT_EQ(Renderer->Render(f, FrontView(), 750, 500, p), "");
    ASSERT_EQ(p.Width, 750);
    ASSERT_EQ(p.Height, 500);
    TSurface surface(750, 500);
    TFrame frame;
    DrawFlock(f, surface, frame);
    for (const TBidule& b : bidules) {
        const int x = SurfacePixel(b.X), y = SurfacePixel(b.Y);
        bool found = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                found |= p.At(x + dx, y + dy) == DepthColour(b.Z);
        EXPECT_TRUE(found) << "no body pixel of its colour beside " << x << "," << y;
    }
    EXPECT_EQ(Unmatched(surface.Canvas.Pixels(), p.Pixels, 1, true), 0);
}

TEST_F(Offscreen, FrontViewOfASeededFlockMatchesTheSurface) {
    TSimulation s;
    TSurface surface(750, 500);
    s.Surface = &surface;
    rtl::FixRandomSeed(s.Flock.Generator, 7);
    InitBidules(s, 400);
    for (int k = 0; k < 20; ++k)
        SimulationStep(s);
    TPixels p;
    ASSERT_EQ(Renderer->Render(s.Flock, FrontView(), 750, 500, p), "");
    const auto& drawn = surface.Canvas.Pixels();
    int bidulePixels = 0;
    for (TColor c : p.Pixels)
        bidulePixels += IsBidule(c);
    EXPECT_GT(bidulePixels, 400 * 5);
    // By every pixel of a glyph a pixel of a body; and every body's pixel
    // near a glyph's but for its round flanks, which the glyph flattens: a
    // body seen end on is a small triangle where the glyph has shrunk to a
    // point.
    EXPECT_EQ(Unmatched(drawn, p.Pixels, 1), 0);
    EXPECT_EQ(Unmatched(p.Pixels, drawn, 2), 0);
    // The edges on the border pixels, the background inside them.
    for (const auto& [x, y] : {std::pair{0, 0}, {0, 250}, {749, 250}, {375, 0}, {375, 499}}) {
        EXPECT_FALSE(IsBidule(p.At(x, y))) << x << "," << y;
        EXPECT_NE(p.At(x, y), StepBackground) << x << "," << y;
    }
    EXPECT_EQ(p.At(1, 1), StepBackground);
}

TEST_F(Offscreen, ATurnedCameraGivesAnotherPicture) {
    TSimulation s;
    TSurface surface(750, 500);
    s.Surface = &surface;
    rtl::FixRandomSeed(s.Flock.Generator, 3);
    InitBidules(s, 400);
    TPixels front, turned, again;
    ASSERT_EQ(Renderer->Render(s.Flock, FrontView(), 750, 500, front), "");
    ASSERT_EQ(Renderer->Render(s.Flock, Turned(FrontView(), 0.6f, 0.3f), 750, 500, turned), "");
    ASSERT_EQ(Renderer->Render(s.Flock, FrontView(), 750, 500, again), "");
    EXPECT_EQ(front.Pixels, again.Pixels);
    int differ = 0;
    for (size_t k = 0; k < front.Pixels.size(); ++k)
        differ += front.Pixels[k] != turned.Pixels[k];
    EXPECT_GT(differ, 2000);
    // The turned box shows its depth: its edges leave the border.
    EXPECT_EQ(turned.At(0, 0), StepBackground);
}

TEST_F(Offscreen, TheOrbitKeepsTheBoxsEdgesInsideTheFrame) {
    const std::vector<TInstance> none; // the edges alone: every other pixel is the background
    for (const TOrbitCase& c : OrbitCases) {
        // The first frames, every sixteenth of the way round, and where the
        // box is widest across the view (its diagonal seen side on).
        std::vector<float> fractions = {0, 0.005f, 0.01f, 0.02f, 0.05f};
        for (int k = 1; k <= 16; ++k)
            fractions.push_back(float(k) / 16);
        const float widest = std::atan2(c.Box.Depth, c.Box.Width - 1) / (2 * Pi);
        for (float f : {widest, 0.5f - widest, 0.5f + widest, 1 - widest})
            fractions.push_back(f);
        for (float fraction : fractions) {
            SCOPED_TRACE(NameOf(c) + " at " + std::to_string(fraction));
            const TCamera camera = OrbitCamera(fraction, c.Box, c.Width, c.Height);
            TPixels p;
            ASSERT_EQ(Renderer->Render(none, c.Box, camera, c.Width, c.Height, p), "");
            int border = 0, inside = 0;
            int x0 = c.Width, x1 = -1, y0 = c.Height, y1 = -1;
            for (int y = 0; y < c.Height; ++y)
                for (int x = 0; x < c.Width; ++x) {
                    if (p.At(x, y) == StepBackground)
                        continue;
                    ++(x == 0 || y == 0 || x == c.Width - 1 || y == c.Height - 1 ? border : inside);
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            EXPECT_EQ(border, 0);
            EXPECT_GT(inside, 0);
            // And the whole box is drawn: its pixels reach the pixels of its
            // outermost corners.
            const TExtent want = CornersIn(camera, c);
            EXPECT_NEAR(x0, std::floor(want.X0), 1);
            EXPECT_NEAR(x1, std::floor(want.X1), 1);
            EXPECT_NEAR(y0, std::floor(want.Y0), 1);
            EXPECT_NEAR(y1, std::floor(want.Y1), 1);
        }
    }
}

// The renderer's draw calls, counted in the context's own entry points.
struct TDraws {
    int Arrays = 0, Instanced = 0, Other = 0;
    GLsizei Instances = 0, Vertices = 0;
} Draws;
PFNGLDRAWARRAYSPROC RealDrawArrays;
PFNGLDRAWARRAYSINSTANCEDPROC RealDrawArraysInstanced;
PFNGLDRAWELEMENTSPROC RealDrawElements;
PFNGLDRAWELEMENTSINSTANCEDPROC RealDrawElementsInstanced;

void APIENTRY CountDrawArrays(GLenum mode, GLint first, GLsizei count) {
    ++Draws.Arrays;
    RealDrawArrays(mode, first, count);
}
void APIENTRY CountDrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei n) {
    ++Draws.Other;
    RealDrawArraysInstanced(mode, first, count, n);
}
void APIENTRY CountDrawElements(GLenum mode, GLsizei count, GLenum type, const void* at) {
    ++Draws.Other;
    RealDrawElements(mode, count, type, at);
}
void APIENTRY CountDrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* at,
                                         GLsizei n) {
    ++Draws.Instanced;
    Draws.Instances += n;
    Draws.Vertices += count;
    RealDrawElementsInstanced(mode, count, type, at, n);
}

TEST_F(Offscreen, DrawsEveryBodyInOneCall) {
    TSimulation s;
    TSurface surface(750, 500);
    s.Surface = &surface;
    rtl::FixRandomSeed(s.Flock.Generator, 5);
    InitBidules(s, 8000);
    TPixels p;
    // A first frame resolves the entry points, which are then replaced.
    ASSERT_EQ(Renderer->Render(s.Flock, FrontView(), 64, 64, p), "");
    RealDrawArrays = epoxy_glDrawArrays;
    RealDrawArraysInstanced = epoxy_glDrawArraysInstanced;
    RealDrawElements = epoxy_glDrawElements;
    RealDrawElementsInstanced = epoxy_glDrawElementsInstanced;
    epoxy_glDrawArrays = CountDrawArrays;
    epoxy_glDrawArraysInstanced = CountDrawArraysInstanced;
    epoxy_glDrawElements = CountDrawElements;
    epoxy_glDrawElementsInstanced = CountDrawElementsInstanced;
    const std::string error =
        Renderer->Render(s.Flock, OrbitCamera(0.3f, Box, 750, 500), 750, 500, p);
    epoxy_glDrawArrays = RealDrawArrays;
    epoxy_glDrawArraysInstanced = RealDrawArraysInstanced;
    epoxy_glDrawElements = RealDrawElements;
    epoxy_glDrawElementsInstanced = RealDrawElementsInstanced;
    ASSERT_EQ(error, "");
    EXPECT_EQ(Draws.Instanced, 1);
    EXPECT_EQ(Draws.Instances, 8000);
    EXPECT_EQ(size_t(Draws.Vertices), BodyMesh().Triangles.size());
    EXPECT_EQ(Draws.Arrays, 1); // the edges
    EXPECT_EQ(Draws.Other, 0);
}

TEST_F(Offscreen, RefusesSizesOutOfRange) {
    const TFlock f = FlockOf({{100, 200, 0, 10, 0, 0}});
    const std::string range = " is out of 1.." + std::to_string(Renderer->MaxSize());
    struct {
        int W, H;
    } const cases[] = {{0, 10}, {10, 0}, {-3, 5}, {Renderer->MaxSize() + 1, 1}};
    for (const auto& c : cases) {
        TPixels p{3, 3, std::vector<TColor>(9)};
        EXPECT_EQ(Renderer->Render(f, FrontView(), c.W, c.H, p),
                  "the picture's size " + std::to_string(c.W) + "x" + std::to_string(c.H) + range);
        EXPECT_EQ(p.Width, 0);
        EXPECT_TRUE(p.Pixels.empty());
    }
    // And the smallest and oddest sizes render.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{333, 77}}) {
        TPixels p;
        ASSERT_EQ(Renderer->Render(f, FrontView(), w, h, p), "");
        EXPECT_EQ(p.Pixels.size(), size_t(w * h));
    }
}

TEST_F(Offscreen, TwoRenderersLiveSideBySide) {
    std::string error;
    auto other = TOffscreenRenderer::Open(error);
    ASSERT_NE(other, nullptr) << error;
    const TFlock f = FlockOf({{100, 200, 0, 10, 0, 0}, {600, 50, 200, -1, 3, 2}});
    TPixels a, b;
    ASSERT_EQ(other->Render(f, OrbitCamera(0.1f, Box, 200, 100), 200, 100, a), "");
    other.reset();
    // The first still draws once the other has gone.
    ASSERT_EQ(Renderer->Render(f, OrbitCamera(0.1f, Box, 200, 100), 200, 100, b), "");
    EXPECT_EQ(a.Pixels, b.Pixels);
}

TEST_F(Offscreen, DrawsFromOneThreadThenAnother) {
    const TFlock f =
        FlockOf({{100, 200, 0, 10, 0, 0}, {600, 50, 200, -1, 3, 2}, {300, 300, 90, 2, 2, 2}});
    TPixels here, there, other;
    ASSERT_EQ(Renderer->Render(f, OrbitCamera(0.2f, Box, 300, 200), 300, 200, here), "");
    std::string error, otherError;
    std::thread([&] {
        error = Renderer->Render(f, OrbitCamera(0.2f, Box, 300, 200), 300, 200, there);
    }).join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(here.Pixels, there.Pixels);
    // And two renderers on two threads at once.
    std::thread second([&] {
        std::string why;
        auto own = TOffscreenRenderer::Open(why);
        otherError = own ? own->Render(f, OrbitCamera(0.2f, Box, 300, 200), 300, 200, other) : why;
    });
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(Renderer->Render(f, OrbitCamera(0.2f, Box, 300, 200), 300, 200, there), "");
    second.join();
    EXPECT_EQ(otherError, "");
    EXPECT_EQ(here.Pixels, other.Pixels);
    EXPECT_EQ(here.Pixels, there.Pixels);
}

#endif

} // namespace
