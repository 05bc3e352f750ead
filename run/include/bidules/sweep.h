// Sweeps: one run for every seed and every combination of the settings'
// values, several at once on threads of this process, each writing its own
// measures; the summary's rows and the figure's band are taken in the runs'
// order as they come, so that every file is the same whatever the number of
// jobs, and a sweep holds only the runs in flight and those that wait for an
// earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bidules/run.h"

// A run of seeds First to Last; Before: the seeds of the ranges before it.
struct TSeedRange {
    uint32_t First = 0, Last = 0;
    int64_t Before = 0;
};

// A sweep: one run for every seed and every combination of the settings'
// values. Checked by the sweep itself, before any run, with messages that
// name what is wrong (BadValue).
struct TSweepDef {
    int32_t Count = 400;
    int32_t Width = 750, Height = 500, Depth = 250; // pixels
    int64_t Steps = 200;
    // Each setting once, with its values as text (read as --set reads them);
    // one value: the same in every run.
    std::vector<std::pair<std::string, std::vector<std::string>>> Sets;
    // The seeds in the order given (AddSeeds); none: the one seed Seed.
    std::vector<TSeedRange> Seeds;
    std::string SeedsText; // the seeds as the summary's '#' line gives them; empty: made from Seeds
    uint32_t Seed = 1;
    int32_t Jobs = 1;    // runs at once, 1 to MaxJobs
    int32_t Threads = 1; // in all, shared by the runs in flight, 1 to MaxThreads
    int32_t ShardIndex = 1,
            ShardCount = 1; // this share of the runs: every ShardCount-th from ShardIndex
    bool Check = false;
    // Where the sweep writes; empty: not written. Measures: a folder, ending
    // in '/', that takes one file a run.
    std::string Measures, Summary, Plot;
    TRunMakers Makers; // the figure's
};

// Most runs at once a sweep takes.
constexpr int32_t MaxJobs = 256;

// Adds the seeds first to last (first <= last) after those given; a seed that
// follows the last range joins it. False, adding nothing, past MaxRuns seeds.
bool AddSeeds(TSweepDef& d, uint32_t first, uint32_t last);

// Adds the seeds of a comma list of seeds and ranges A-B ("1-10,20"), all or
// none: empty, or why not.
std::string AddSeedsText(TSweepDef& d, const std::string& text);

// The number of seeds given, and the k-th of them (from 0).
int64_t SeedCount(const std::vector<TSeedRange>& seeds);
uint32_t SeedAt(const std::vector<TSeedRange>& seeds, int64_t k);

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

// The summary's columns for the sweep, in order.
std::vector<std::string> SweepColumns(const TSweepDef& d);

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

// The runs of the sweep (its shard's share), in the summary's order; refused
// as RunSweep refuses the sweep, before any run.
TOutcome SweepTasks(const TSweepDef& d, std::vector<TSweepTask>& tasks);

// Makes one run of a sweep, alone on the calling thread: its row as RunSweep
// gives it, or why it failed. cancelled, when set, is asked between its steps.
TOutcome RunSweepTask(const TSweepTask& task, const std::function<bool()>& cancelled,
                      TSweepRow& row);

// "run 3 (seed 7, kick-chance=0.2)": a run of a sweep as its failure names it.
std::string RunLabel(const TSweepTask& task);

// How a sweep of `runs` runs ends when its runs `failed` (numbers from 1,
// increasing) failed: RunsFailed, "2 of 5 runs failed: 1, 4".
TOutcome FailedRuns(const std::vector<int64_t>& failed, int64_t runs);

// What a sweep tells as it goes, on the calling thread, each may be unset.
struct TSweepHooks {
    // Asked by the runs between their steps, from every thread of the sweep at once.
    std::function<bool()> Cancelled;
    // Runs taken so far of the shard's, after each.
    std::function<void(int64_t done, int64_t total)> Progress;
    // Each row of the summary, in the summary's order.
    TSweepRows Row;
    // Each run that failed, when it is taken, in the runs' order.
    std::function<void(const TSweepTask& task, const TOutcome& outcome)> RunFailed;
};

// Runs the sweep (its shard's share), writing its measures, summary and figure.
TOutcome RunSweep(const TSweepDef& d, const TSweepHooks& hooks = {});
