// The flock drawn in 3D with OpenGL 3.3 core, in whatever context is current:
// the window's, or the offscreen renderer's. The box as its twelve edges, each
// bidule as its body along its velocity in its depth colour, all the bodies in
// one instanced draw call.
#pragma once

#include <string>
#include <vector>

#include "bidules/view3d.h"

class TGlRenderer {
  public:
    TGlRenderer() = default;
    TGlRenderer(const TGlRenderer&) = delete;
    TGlRenderer& operator=(const TGlRenderer&) = delete;
    // The GL objects must go in their own context: Release does it there,
    // before the context goes.
    ~TGlRenderer() = default;

    // Compiles the programs and makes the buffers in the current context, which
    // must then be current at every later call. False, with the reason in
    // `error`, where the context cannot (not 3.3 core, a shader refused).
    bool Create(std::string& error);
    void Release();
    bool Created() const { return BodyProgram != 0; }

    // Draws into the framebuffer bound now, over width x height pixels:
    // cleared to the surface's background, the edges, then the bodies, the
    // nearer in front. A box of no size (a flock not seeded yet) is left out.
    void Draw(const std::vector<TInstance>& bodies, const TBox3& box, const TCamera& camera,
              int width, int height);

  private:
    unsigned BodyProgram = 0, EdgeProgram = 0;
    int BodyMatrix = -1, EdgeMatrix = -1;
    unsigned BodyArray = 0, EdgeArray = 0;
    unsigned CornerBuffer = 0, TriangleBuffer = 0, InstanceBuffer = 0, EdgeBuffer = 0;
    TBox3 EdgesOf{-1, -1, -1}; // the box the edge buffer holds
};
