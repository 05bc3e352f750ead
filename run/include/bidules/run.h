// A run, alone or as one of a sweep's: what it starts from (a seeding or a
// checkpoint), what it writes, what it holds in memory, and its step loop. A
// single run is one definition; a sweep is many. Nothing here prints: a run
// tells its progress and asks whether it is cancelled through callbacks, and
// ends with an outcome, a kind of failure and a message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bidules/measures.h"
#include "bidules/parallel.h"
#include "bidules/run_figure.h"
#include "bidules/run_files.h"
#include "bidules/run_makers.h"
#include "bidules/run_shape.h"
#include "bidules/sim.h"
#include "bidules/step_outputs.h"

// What went wrong, when something did.
enum class TFailKind {
    None,
    BadValue,        // a definition, a value or a file's content refused
    NoMemory,        // the memory cannot hold what was asked
    Unreadable,      // a file to read cannot be opened or read
    WriteFailed,     // an output cannot be made or written
    Interrupted,     // cancelled
    BrokenInvariant, // the checker found a broken invariant
    RunsFailed,      // some runs of a sweep failed, each told as it was taken
};

// How a run, a sweep or a merge ended: done, or the kind of failure and the
// message that says why.
struct TOutcome {
    TFailKind Kind = TFailKind::None;
    std::string Message;
    bool Failed() const { return Kind != TFailKind::None; }
};
TOutcome Failure(TFailKind kind, std::string message);

// Room for the program itself beside its tables: code, libraries, buffers.
constexpr int64_t ProgramBytes = int64_t(32) << 20;

// Most runs a sweep may hold.
constexpr int64_t MaxRuns = int64_t(1) << 24;

// Largest surface a run draws on, in pixels (256 MiB of image).
constexpr int64_t MaxSurfacePixels = int64_t(1) << 26;

// Most threads a run or a sweep takes; by default one a core, up to that.
constexpr int32_t MaxThreads = 64;
int32_t DefaultThreads();

// What a run or a sweep says of a maker this build lacks.
inline constexpr char NoFigures[] = "this build draws no figures (built without Qt Charts)";
inline constexpr char NoVideo[] = "this build writes no video (built without FFmpeg's libraries)";
inline constexpr char NoView[] = "this build has no 3D view (built without libepoxy and EGL)";

// Why a figure cannot be written to path, from a look before the run: "PATH:
// reason", or empty.
std::string FigureProblem(const TRunMakers& makers, const std::string& path);

// What a run tells as it goes; each may be unset.
struct TRunHooks {
    // Asked before each step, on the run's thread: true stops the run, which
    // then writes nothing (Interrupted).
    std::function<bool()> Cancelled;
    // The steps made of the run's, after each.
    std::function<void(int64_t done, int64_t total)> Progress;
};

struct TRunDef {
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
    TRunMakers Makers;       // the figure's and the video's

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

// Settles what the run starts from, before anything is allocated: the
// seeding's count and box checked, or the checkpoint's header read and its
// count, box, seed and step taken; refused when the run cannot be made.
TOutcome Settle(TRunDef& def);

// Whether a settled run writes its checkpoint after step `step`: after
// its last step, and after every CheckpointEvery-th step counted from the
// seeding, so that a resumed run rewrites it where the uninterrupted one did.
bool CheckpointDue(const TRunDef& def, int64_t step);

// Its outputs looked at before the run, so that no run's work is thrown away
// at its end: no file twice, no image or checkpoint on standard output, each
// picture's size within its format's, a video on a regular file, and the
// figure and video makers at hand.
TOutcome CheckOutputs(const TRunDef& def);

// A single run's needs, and the program's, checked against the memory.
TOutcome CheckMemory(const TRunDef& def);

// What a run gives back beside its files.
struct TRunResult {
    std::vector<double> Last, Sums; // the last row's values, and their sums over the run's steps
    TSeries Series;                 // every row, when kept
};

// One run of a settled definition: the simulation, its measurer, its checker and
// its files, all its own, so that runs on separate threads share nothing.
class TRun {
  public:
    explicit TRun(TRunDef def);
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // The outputs opened under their temporary names (or as streams), and those
    // written after the last step looked at (WriteFailed when one cannot be).
    TOutcome Open();
    // Seeds or reads the flock, makes the steps and writes every output, or
    // none: a run that fails or is stopped leaves its targets as they were.
    TOutcome Run(const TRunHooks& hooks = {});

    const TRunDef& Def() const { return P; }
    const TFlock& Flock() const { return Sim.Flock; }
    TRunResult& Result() { return R; }

  private:
    TOutcome Start();
    TOutcome Step(int64_t step);
    TOutcome Finish();
    void Measure(int64_t step);
    bool CheckpointDue(int64_t step) const;
    TOutcome WriteCheckpointAt(int64_t step);

    TRunDef P;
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
