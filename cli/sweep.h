// Sweeps: one run for every seed and every combination of the settings'
// values, several at once on threads of this process, each writing its own
// measures; the summary's rows and the figure's band are taken in the runs'
// order as they come, so that every file is the same whatever the number of
// jobs, and a sweep holds only the runs in flight and those that wait for an
// earlier one.
#pragma once

#include <atomic>

#include "options.h"
#include "plan.h"

// Runs the sweep the options describe (the share of it --shard gives); stop
// is looked at between the steps of every run.
TOutcome RunSweep(const TOptions& o, const std::atomic<int>& stop);
