// Sweeps: one run for every seed and every combination of the settings'
// values, several at once on threads of this process, each writing its own
// measures; the summary's rows and the figure's band are taken in the runs'
// order as they come, so that every file is the same whatever the number of
// jobs, and a sweep holds only the runs in flight and those that wait for an
// earlier one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "plan.h"

// A row of the summary as numbers: the run (from 1), its seed, the value of
// each varying setting as the summary writes it, and each measure's last value
// and mean over the run's steps, in the order of MeasureNames from the second.
struct TSweepRow {
    int64_t Run = 0;
    uint32_t Seed = 0;
    std::vector<std::pair<std::string, std::string>> Varying;
    std::vector<double> Last, Mean;
};
using TSweepRows = std::function<void(const TSweepRow&)>;

// The summary's columns for the options' sweep, in order.
std::vector<std::string> SweepColumns(const TOptions& o);

// A run of a sweep in plain values, which another process can make to the
// same row: its number (from 1), its seed, the flock's count and box, its
// steps, the text of every setting off its default (which reads back to the
// same bits) and the varying settings' values as the row has them.
struct TSweepTask {
    int64_t Run = 0;
    uint32_t Seed = 0;
    int32_t Count = 0, Width = 0, Height = 0, Depth = 0;
    int64_t Steps = 0;
    std::vector<std::pair<std::string, std::string>> Settings, Varying;
};

// The runs of the options' sweep (the share --shard gives), in the summary's
// order; refused as RunSweep refuses the sweep, before any run.
TOutcome SweepTasks(const TOptions& o, std::vector<TSweepTask>& tasks);

// Makes one run of a sweep, alone on the calling thread: its row as RunSweep
// gives it, or why it failed. stop is looked at between its steps.
TOutcome RunSweepTask(const TSweepTask& task, const std::atomic<int>& stop, TSweepRow& row);

// What RunSweep says on standard error of a run that failed, and how it ends a
// sweep of `runs` runs whose runs `failed` (numbers from 1, increasing) failed.
void ReportFailedRun(const TSweepTask& task, const TOutcome& outcome);
TOutcome FailedRuns(const std::vector<int64_t>& failed, int64_t runs);

// Runs the sweep the options describe (the share of it --shard gives); stop
// is looked at between the steps of every run. rows, when set, is given each
// row of the summary in the summary's order, on the calling thread.
TOutcome RunSweep(const TOptions& o, const std::atomic<int>& stop, const TSweepRows& rows = {});
