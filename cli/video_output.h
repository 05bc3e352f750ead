// The video of a run's steps. Built in two versions, like the figures: with
// FFmpeg's libraries for the tool, without them for the Python module, whose
// package then depends on none of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bidules/video.h"
#include "bidules/canvas.h"

class TVideoOutput {
  public:
    virtual ~TVideoOutput() = default;
    // The surface's pixels as the encoder takes them; from any thread at once.
    virtual void Convert(const TColor* pixels, int32_t width, int32_t height,
                         TVideoFrame& frame) const = 0;
    // The frames in step order, then the end of the file.
    virtual bool Put(const TVideoFrame& frame, std::string& error) = 0;
    virtual bool Finish(std::string& error) = 0;
};

// A video of width x height frames at rate written at path, whose extension
// gives the format. Null with the reason in error when it cannot be opened.
std::unique_ptr<TVideoOutput> OpenVideoOutput(const std::string& path, TVideoFormat format,
                                              int32_t width, int32_t height, TVideoRate rate,
                                              std::string& error);
