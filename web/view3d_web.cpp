// "Vue 3D" in the page: what view3d.js draws with WebGL 2, worked out by the
// desktop's own 3D core (the camera, its matrix, the box's edges, the
// bodies' instances and mesh), so that the page turns and shows the flock
// exactly as the window does. The camera is kept here, between the page's
// gestures, as the window keeps its own.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bidules/draw.h"
#include "bidules/view3d.h"
#include "page_flock.h"

namespace {

struct TPageView3D {
    TCamera Camera = FrontView();
    TMat4 Matrix{};
    std::array<TEdge, 12> Edges{};
    std::vector<TInstance> Bodies;
};
TPageView3D View;

} // namespace

extern "C" {

// The camera: back to the front view, turned by radians, or brought closer
// (factor < 1) or further, as the window's gestures do. bidules_view3d_camera
// gives its yaw, pitch and distance.
EMSCRIPTEN_KEEPALIVE void bidules_view3d_front() { View.Camera = FrontView(); }
EMSCRIPTEN_KEEPALIVE void bidules_view3d_turn(float yaw, float pitch) {
    View.Camera = Turned(View.Camera, yaw, pitch);
}
EMSCRIPTEN_KEEPALIVE void bidules_view3d_zoom(float factor) {
    View.Camera = Zoomed(View.Camera, factor);
}
EMSCRIPTEN_KEEPALIVE const float* bidules_view3d_camera() {
    static_assert(sizeof(TCamera) == 3 * sizeof(float));
    return &View.Camera.Yaw;
}

// Whether the page's flock has a box to show: none before it is seeded.
EMSCRIPTEN_KEEPALIVE int bidules_view3d_has_box() {
    const TBox3 box = FlockBox(PageFlock());
    return box.Width > 0 && box.Height > 0;
}

// The 16 numbers, column after column, of the camera's view-projection for a
// view of width x height pixels of the page's flock's box.
EMSCRIPTEN_KEEPALIVE const float* bidules_view3d_matrix(int width, int height) {
    View.Matrix = ViewProjection(View.Camera, FlockBox(PageFlock()), width, height);
    return View.Matrix.data();
}

// The box's twelve edges, two corners of three numbers each.
EMSCRIPTEN_KEEPALIVE const float* bidules_view3d_edges() {
    static_assert(sizeof(TEdge) == 6 * sizeof(float));
    View.Edges = BoxEdges(FlockBox(PageFlock()));
    return View.Edges[0].From;
}

// The page's bidules as the window draws them, 28 bytes each (position,
// direction, colour): gives how many; bidules_view3d_instance_data where.
EMSCRIPTEN_KEEPALIVE int bidules_view3d_instances() {
    FillInstances(PageFlock(), View.Bodies);
    return int(View.Bodies.size());
}
EMSCRIPTEN_KEEPALIVE const TInstance* bidules_view3d_instance_data() { return View.Bodies.data(); }

// The body's mesh: its corners, three numbers each, and its triangles, three
// corners' numbers (16 bits) each.
EMSCRIPTEN_KEEPALIVE int bidules_view3d_corner_count() { return int(BodyMesh().Corners.size()); }
EMSCRIPTEN_KEEPALIVE const float* bidules_view3d_corners() {
    return BodyMesh().Corners.front().data();
}
EMSCRIPTEN_KEEPALIVE int bidules_view3d_index_count() { return int(BodyMesh().Triangles.size()); }
EMSCRIPTEN_KEEPALIVE const uint16_t* bidules_view3d_indices() {
    return BodyMesh().Triangles.data();
}

// The background the window clears its view to, $00BBGGRR.
EMSCRIPTEN_KEEPALIVE uint32_t bidules_view3d_background() { return StepBackground; }

} // extern "C"
