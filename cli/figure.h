// The figures of the tool: the curves of one run's measures, or a sweep's mean
// over its runs with a band from the lowest to the highest value at each step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bidules/flock.h"
#include "bidules/run_shape.h"

// The measures of a run kept for a figure: one row of MeasureValues a step.
using TSeries = std::vector<std::vector<double>>;

// Bytes a series of that many steps' rows holds.
int64_t SeriesBytes(int64_t rows);

// The mean, lowest and highest of every measure at every step, over the runs
// added. The runs are added in their order, so that the mean's sums, and the
// figure, are the same however many ran at once.
struct TBand {
    TSeries Sum, Low, High;
    int64_t Runs = 0;
    void Add(const TSeries& s);
};

// What the figure of one run is titled: its seed and the settings that differ.
std::string RunTitle(uint32_t seed, const TSettings& settings);

// The line under a run's title: where a resumed run came from and the
// settings changed there or since; empty for a seeded run without changes.
std::string RunNote(const TRunShape& shape);

// Writes the figure of one run's series, with `note` under its title (and as
// an SVG's description), or of a sweep's band (mean over its runs, lowest and
// highest). Empty when done, else why not. From the main thread only, as Qt wants.
std::string WriteRunFigure(const std::string& path, const std::string& title, const TSeries& series,
                           const std::string& note = "");
std::string WriteSweepFigure(const std::string& path, const std::string& title, const TBand& band);
// Why a figure could not be written to path, from a look before the run:
// "PATH: reason", or empty.
std::string FigureProblem(const std::string& path);
