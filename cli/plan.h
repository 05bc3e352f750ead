// A run as the tool makes it, alone or as one of a sweep's: what it starts
// from (a seeding or a checkpoint), what it writes, what it holds in memory,
// and its step loop. A single run is one plan; a sweep is many.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bidules/measures.h"
#include "bidules/parallel.h"
#include "bidules/run_shape.h"
#include "bidules/sim.h"
#include "figure.h"
#include "output.h"
#include "pipeline.h"
#include "view_frames.h"

// How a run, a sweep or a merge ended: done (status 0), or the exit status it
// calls for and the message that says why.
struct TOutcome {
    int Status = 0;
    std::string Message;
    bool Failed() const { return Status != 0; }
};
TOutcome Failure(int status, std::string message);

// Room for the program itself beside its tables: code, libraries, buffers.
constexpr int64_t ProgramBytes = int64_t(32) << 20;

// A bar on standard error, shown only on a terminal and only once the work
// has lasted a second, redrawn at most ten times a second: the steps of a run,
// or the runs of a sweep with the time left.
class TProgress {
  public:
    enum class TUnit { Steps, Runs };
    TProgress(bool enabled, TUnit unit);
    void Show(int64_t done, int64_t total);
    // Takes the bar off the line, so that a message can be printed there.
    void Clear();

  private:
    bool Enabled;
    TUnit Unit;
    size_t Shown = 0; // characters of the bar on the line
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point Last{};
};

struct TPlan {
    TRunShape Shape;
    // The checkpoint the run carries on from, instead of seeding; its count,
    // box and seed then come from it (see Settle), and its settings with Sets
    // over them.
    std::string Resume;
    std::vector<std::pair<std::string, std::string>> Sets;
    int64_t FirstStep = 0; // the step the run starts from: 0, or the checkpoint's
    int64_t Steps = 0;     // steps to make

    // What it writes; empty: not written. Measures may be "-", standard output.
    std::string Dump, Png, Gif, Measures, Plot, Checkpoint, Video;
    TVideoRate VideoRate;
    bool View3d = false;         // the video shows the 3D view turning once around the box
    int64_t CheckpointEvery = 0; // 0: the checkpoint only after the last step
    bool Check = false;
    bool Summarize = false;  // for a sweep's summary: the last step's values and their sums
    bool KeepSeries = false; // every step's values, for a figure
    int32_t Threads = 1;     // of the updates (when they pay), the dump, the GIF and the video

    bool Measuring() const;
    bool Drawing() const { return !Png.empty() || !Gif.empty() || !Video.empty(); }
    bool DrawingEveryStep() const { return !Gif.empty() || !Video.empty(); }
    // Everything the run holds at once, the program aside: what the memory is asked for.
    int64_t Bytes() const;
    // "400 bidules in 750x500x250"
    std::string Describe() const;
};

// The flock a run of this shape seeds: its count, box, seed and settings.
TFlockDef FlockDefOf(const TRunShape& shape);

// Settles what the plan starts from, before anything is allocated: the
// seeding's count and box checked, or the checkpoint's header read and its
// count, box, seed and step taken. Status 2 when the run cannot be made.
TOutcome Settle(TPlan& plan);

// Whether a settled plan's run writes its checkpoint after step `step`: after
// its last step, and after every CheckpointEvery-th step counted from the
// seeding, so that a resumed run rewrites it where the uninterrupted one did.
bool CheckpointDue(const TPlan& plan, int64_t step);

// A single run's needs, and the program's, checked against the memory.
TOutcome CheckMemory(const TPlan& plan);

// What a run gives back beside its files.
struct TRunResult {
    std::vector<double> Last, Sums; // the last row's values, and their sums over the run's steps
    TSeries Series;                 // every row, when kept
};

// One run of a settled plan: the simulation, its measurer, its checker and
// its files, all its own, so that runs on separate threads share nothing.
class TRun {
  public:
    explicit TRun(TPlan plan);
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // The outputs opened under their temporary names (or as streams), and those
    // written after the last step looked at. Status 1 when one cannot be.
    TOutcome Open();
    // Seeds or reads the flock, makes the steps and writes every output, or
    // none: a run that fails or is stopped leaves its targets as they were.
    // stop is looked at before each step; progress may be null.
    TOutcome Run(const std::atomic<int>& stop, TProgress* progress);

    const TPlan& Plan() const { return P; }
    const TFlock& Flock() const { return Sim.Flock; }
    TRunResult& Result() { return R; }

  private:
    TOutcome Start();
    TOutcome Step(int64_t step);
    TOutcome Finish();
    void Measure(int64_t step);
    bool CheckpointDue(int64_t step) const;
    TOutcome WriteCheckpointAt(int64_t step);

    TPlan P;
    TSimulation Sim;
    std::unique_ptr<TSurface> Surface;
    TMeasurer Measurer;
    TFlockCheck Checker;
    TWholeFile DumpFile, PngFile, GifFile, MeasuresFile, VideoFile;
    TGifWriter Gif;
    std::unique_ptr<TVideoOutput> Video;
    std::unique_ptr<TViewFrames> View;
    std::vector<TColor> ViewPixels;
    std::unique_ptr<TStepOutputs> StepOutputs;
    std::unique_ptr<TFlockWorkers> Workers; // of the updates, when they pay
    TRunResult R;
    int64_t CheckpointStep = -1; // of the last checkpoint written; -1: none
    bool SurfaceCurrent = false; // the surface shows the flock as it stands
};
