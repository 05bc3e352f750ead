// The flock seen in 3D: the camera that turns around the box, its projection,
// the box's edges and what each bidule's body is drawn from. No GL here: the
// renderers read these, and the tests check them without a context.
//
// Coordinates are the flock's: pixels, X to the right, Y downwards, Z into the
// depth (0 at the front face). A bidule "lies" at its position (X, Y, Z), a
// point on its body's axis 3 pixels behind the nose and 7 ahead of the tail,
// as the glyph on the surface lies around it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bidules/flock.h"

// The box the flock moves in, in pixels.
struct TBox3 {
    float Width = 750, Height = 500, Depth = DefaultFieldDepth;
};
TBox3 FlockBox(const TFlock& f);

// A camera looking at the box's centre from outside. The projection is
// parallel (orthographic): the distance sets the scale only, as a camera that
// comes closer sees the box larger.
struct TCamera {
    // Radians in [-pi, pi): the box turned about its vertical axis, > 0 its
    // front face to the right.
    float Yaw = 0;
    float Pitch = 0;       // radians in [-pi/2, pi/2]: > 0 seen from above
    float Distance = 1000; // pixels from the box's centre
};

// Pixels: the front view's distance, at which a pixel of the box is one of the view.
constexpr float FrontDistance = 1000;
constexpr float MinDistance = FrontDistance / 8;
constexpr float MaxDistance = FrontDistance * 8;

// The view along the depth axis that shows the box as the surface does: a
// bidule's position on the pixel (Round(X), Round(Y)) of a Width x Height view.
TCamera FrontView();
// Turned by the angles given (radians): the yaw wrapped into [-pi, pi), the
// pitch held to [-pi/2, pi/2].
TCamera Turned(const TCamera& c, float yaw, float pitch);
// The distance multiplied by `factor` (< 1 closer), held to [MinDistance, MaxDistance].
TCamera Zoomed(const TCamera& c, float factor);
// Once around the box over a run: at `fraction` 0..1 of it, the front view
// turned by that fraction of a whole turn, seen a little from above (20
// degrees), from one distance all the way round so that the box does not
// swell and shrink as it turns. That distance is half as far again as the
// front view's, or further where the box's proportions need it (a flat box
// turned shows its long side across a short view): every edge of `box` then
// stays inside a width x height view whichever way it is turned, clear of
// the view's border rows and columns by OrbitMargin pixels. Further than
// MaxDistance if need be: that limit is the window's zoom, not the orbit's.
constexpr float OrbitMargin = 2; // pixels
TCamera OrbitCamera(float fraction, const TBox3& box, int width, int height);

// A 4 x 4 matrix, column after column, as GL takes it.
using TMat4 = std::array<float, 16>;

// From the flock's coordinates to GL's clip coordinates, for a view of
// width x height pixels. The box's Width x Height face fills the view (the
// view's larger side to spare) at FrontDistance.
TMat4 ViewProjection(const TCamera& c, const TBox3& box, int width, int height);

// Where a point falls in the view: pixels from the view's top left corner, x
// to the right and y downwards, pixel (i, j) covering [i, i + 1) x [j, j + 1);
// depth 0 at the near plane, 1 at the far one.
struct TViewPoint {
    float X, Y, Depth;
};
TViewPoint Project(const TMat4& m, float x, float y, float z, int width, int height);

// The twelve edges of the box, through the centres of the surface's outermost
// pixels (0 and Width - 1, 0 and Height - 1) so that at the front view they
// lie on the view's border pixels, and from depth 0 to Depth.
struct TEdge {
    float From[3], To[3];
};
std::array<TEdge, 12> BoxEdges(const TBox3& box);

// What one bidule's body is drawn from: its position, the direction of its
// velocity (a unit vector; zero for a bidule at rest, whose body is then
// drawn as nothing) and its depth colour.
struct TInstance {
    float X, Y, Z;    // pixels
    float DX, DY, DZ; // unit vector
    uint8_t Rgba[4];  // DepthColour(Z), opaque
};
static_assert(sizeof(TInstance) == 28);

// Bidules 1..BiduleCount, in order, in place of what `out` held.
void FillInstances(const TFlock& f, std::vector<TInstance>& out);

// The body in its own frame: a closed spindle along the direction of
// travel, its corners as (forward, side, up) in pixels, and its triangles as
// three corners' numbers each. Triangular sections, their corners 0.75
// pixels from the axis at the nose, 3 ahead of the position; 1.5 at 2
// behind; 0.75 at the tail, 7 behind. The glyph's spine and its thick front,
// in the round.
struct TBodyMesh {
    std::vector<std::array<float, 3>> Corners;
    std::vector<uint16_t> Triangles;
};
const TBodyMesh& BodyMesh();
