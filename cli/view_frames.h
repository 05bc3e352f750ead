// The 3D view's pictures for a video: the flock as it stands, seen by a
// camera that goes once around the box over the run. Built in the tool's
// version of the video only, where the offscreen renderer is; the other
// version refuses, as it refuses the video itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bidules/flock.h"
#include "bidules/canvas.h"

class TViewFrames {
  public:
    virtual ~TViewFrames() = default;
    // The picture at `fraction` (0..1) of the run, width x height pixels, the
    // top row first, into pixels. Empty, or why no picture was made.
    virtual std::string Render(const TFlock& f, double fraction, int32_t width, int32_t height,
                               std::vector<TColor>& pixels) = 0;
};

// Null, with the reason in error, where no offscreen context can be had.
std::unique_ptr<TViewFrames> OpenViewFrames(std::string& error);
