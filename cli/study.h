// Studies of the flock: the settings of a run, its measures written as CSV,
// sweeps of many runs over seeds and settings, and the joining of a sweep's
// shards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "measures.h"
#include "options.h"
#include "settings.h"

// The settings a single run's --set options give (each with one value).
TSettings SingleRunSettings(const TOptions& o);

// The '#' lines that open a run's measures: what reproduces it.
std::string RunComments(const TOptions& o, uint32_t seed, const TSettings& s);

// The measures of a run kept for a figure: one row of MeasureValues a step.
using TSeries = std::vector<std::vector<double>>;

// Writes the figure of one run's series, or of a sweep's mean, lowest and
// highest at each step. Empty when done, else why not.
std::string WriteFigure(const std::string& path, const std::string& title, const TSeries& mean,
                        const TSeries* low, const TSeries* high);

// Runs the sweep the options describe; gives the exit status.
int RunSweep(const TOptions& o);

// Joins the shards' summaries; gives the exit status.
int MergeSummaries(const TOptions& o);
