// What draws a run's figures and encodes its video: libraries of their own
// (Qt Charts, FFmpeg, the offscreen 3D renderer), which the run library does
// not link. A front end that wants them fills a TRunMakers from those
// libraries and hands it to its runs; a null maker means this build makes
// none, and a run that asks for one is refused before it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bidules/canvas.h"
#include "bidules/flock.h"
#include "bidules/video.h"

// The measures of a run kept for a figure: one row of MeasureValues a step.
using TSeries = std::vector<std::vector<double>>;

// The mean, lowest and highest of every measure at every step, over the runs
// added. The runs are added in their order, so that the mean's sums, and the
// figure, are the same however many ran at once.
struct TBand {
    TSeries Sum, Low, High;
    int64_t Runs = 0;
    void Add(const TSeries& s);
};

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

// The 3D view's pictures for a video: the flock as it stands, seen by a camera
// that goes once around the box over the run.
class TViewFrames {
  public:
    virtual ~TViewFrames() = default;
    // The picture at `fraction` (0..1) of the run, width x height pixels, the
    // top row first, into pixels. Empty, or why no picture was made.
    virtual std::string Render(const TFlock& f, double fraction, int32_t width, int32_t height,
                               std::vector<TColor>& pixels) = 0;
};

struct TRunMakers {
    // The figure of one run's series, with `note` under its title (and as an
    // SVG's description), or of a sweep's band. Empty when written, else why
    // not. From the main thread only, as Qt wants.
    std::string (*WriteRunFigure)(const std::string& path, const std::string& title,
                                  const TSeries& series, const std::string& note) = nullptr;
    std::string (*WriteSweepFigure)(const std::string& path, const std::string& title,
                                    const TBand& band) = nullptr;
    // Why a figure could not be written to path, from a look before the run:
    // "PATH: reason", or empty.
    std::string (*FigureProblem)(const std::string& path) = nullptr;
    // A video of width x height frames at rate written at path, whose format
    // is given. Null with the reason in error when it cannot be opened.
    std::unique_ptr<TVideoOutput> (*OpenVideo)(const std::string& path, TVideoFormat format,
                                               int32_t width, int32_t height, TVideoRate rate,
                                               std::string& error) = nullptr;
    // Null, with the reason in error, where no offscreen context can be had.
    std::unique_ptr<TViewFrames> (*OpenView)(std::string& error) = nullptr;
};
