#include "bidules/run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include "bidules/checkpoint.h"
#include "bidules/run_memory.h"

TOutcome Failure(TFailKind kind, std::string message) { return {kind, std::move(message)}; }

int32_t DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int32_t(cores < unsigned(MaxThreads) ? cores : unsigned(MaxThreads));
}

namespace {

// Bytes a checkpoint of n bidules takes in memory while it is written or read:
// a record a bidule, and a header of a few kilobytes.
int64_t CheckpointMemory(int64_t n) {
    return (n + 1) * int64_t(sizeof(TBidule)) + (int64_t(4) << 10);
}

// Why a run may not end beyond the last step a checkpoint holds: its own
// checkpoint, or one of the window's or the module's, could not be read back.
std::string PastTheLastStep() {
    return "the last step would be beyond " + std::to_string(MaxCheckpointSteps) +
           ", the last a checkpoint holds";
}

std::string SamePath(const std::string& a) {
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    return ec ? a : p.string();
}

} // namespace

std::string FigureProblem(const TRunMakers& makers, const std::string& path) {
    if (makers.FigureProblem == nullptr)
        return path + ": " + NoFigures;
    return makers.FigureProblem(path);
}

bool TRunDef::Measuring() const {
    return !Measures.empty() || !Plot.empty() || Summarize || KeepSeries;
}

std::string TRunDef::Describe() const {
    return std::to_string(Shape.Count) + " bidules in " + BoxText(Shape);
}

int64_t TRunDef::Bytes() const {
    const int64_t n = Shape.Count, w = Shape.Width, h = Shape.Height, d = Shape.Depth;
    int64_t need = FlockBytes(n, w, h, d);
    if (Drawing())
        need += w * h * int64_t(sizeof(TColor)) + w + FrameBytes(n);
    if (Check)
        need += FlockCheckBytes(n, GridCells(w, h, d));
    if (Measuring())
        need += MeasureBytes(n, w, h, d);
    if (KeepSeries)
        need += SeriesBytes(Steps + 1);
    if (!Checkpoint.empty() || !Resume.empty())
        need += CheckpointMemory(n);
    TVideoFormat format;
    if (!Video.empty() && VideoFormatOf(Video, format))
        need += VideoEncoderBytes(format, Shape.Width, Shape.Height);
    // Each step waiting to be written holds a copy of the table and its rows (at
    // most 136 characters each), or a copy of the surface and its frame (GIF's
    // codes take at most 12 bits a pixel).
    int64_t perStep = 0;
    if (!Dump.empty())
        perStep += (n + 1) * (int64_t(sizeof(TBidule)) + 136);
    if (!Gif.empty() || !Video.empty())
        perStep += w * h * int64_t(sizeof(TColor));
    // The 3D view's picture beside the surface's, and the one being rendered.
    if (View3d) {
        need += w * h * int64_t(sizeof(TColor));
        perStep += w * h * int64_t(sizeof(TColor));
    }
    if (!Gif.empty())
        perStep += w * h * 2;
    // A converted frame takes at most 4 bytes a pixel.
    if (!Video.empty())
        perStep += w * h * 4;
    need += StepWorkersBytes(n, GridCells(w, h, d), Threads);
    return need + perStep * TStepOutputs::Pending(Threads - 1);
}

TFlockDef FlockDefOf(const TRunShape& s) {
    TFlockDef def;
    def.Count = s.Count;
    def.Width = s.Width;
    def.Height = s.Height;
    def.Depth = s.Depth;
    def.Seed = s.Seed;
    def.Settings = s.Settings;
    return def;
}

namespace {

// A surface is made only for a run that draws: a box of any surface may be
// stepped, checked and measured.
TOutcome SurfaceFits(const TRunDef& p) {
    const TRunShape& s = p.Shape;
    if (p.Drawing() && int64_t(s.Width) * s.Height > MaxSurfacePixels)
        return Failure(TFailKind::BadValue, "cannot draw " + p.Describe() +
                                                ": its surface has more than " +
                                                std::to_string(MaxSurfacePixels) + " pixels");
    return {};
}

} // namespace

TOutcome Settle(TRunDef& p) {
    TRunShape& s = p.Shape;
    if (p.Resume.empty()) {
        try {
            CheckSeeding(s.Count, s.Width, s.Height, s.Depth);
        } catch (const std::invalid_argument& e) {
            return Failure(TFailKind::BadValue, "cannot seed " + p.Describe() + ": " + e.what());
        }
        p.FirstStep = 0;
        if (p.Steps > MaxCheckpointSteps)
            return Failure(TFailKind::BadValue, "cannot seed " + p.Describe() + " for " +
                                                    std::to_string(p.Steps) +
                                                    " steps: " + PastTheLastStep());
        s.Steps = p.Steps;
        return SurfaceFits(p);
    }
    TCheckpointInfo info;
    bool readable = false;
    const std::string why = ReadCheckpointInfo(p.Resume, info, readable);
    if (!why.empty())
        return Failure(readable ? TFailKind::BadValue : TFailKind::Unreadable, why);
    s.Seed = info.Seed;
    s.Count = info.Count;
    s.Width = info.Width;
    s.Height = info.Height;
    s.Depth = info.Depth;
    p.FirstStep = info.Steps;
    // The header's step is at most the bound: the difference cannot overflow.
    if (p.Steps > MaxCheckpointSteps - info.Steps)
        return Failure(TFailKind::BadValue,
                       "cannot resume " + p.Describe() + " at step " + std::to_string(info.Steps) +
                           " for " + std::to_string(p.Steps) + " steps: " + PastTheLastStep());
    s.Steps = info.Steps + p.Steps;
    return SurfaceFits(p);
}

TOutcome CheckOutputs(const TRunDef& p) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--dump", &p.Dump},         {"--png", &p.Png},   {"--gif", &p.Gif},
        {"--measures", &p.Measures}, {"--plot", &p.Plot}, {"--checkpoint", &p.Checkpoint},
        {"--video", &p.Video}};
    for (size_t a = 0; a < std::size(outputs); ++a)
        for (size_t b = a + 1; b < std::size(outputs); ++b) {
            const std::string &x = *outputs[a].second, &y = *outputs[b].second;
            if (!x.empty() && !y.empty() && (x == "-" ? y == "-" : SamePath(x) == SamePath(y)))
                return Failure(TFailKind::BadValue,
                               std::string("options ") + outputs[a].first + " and " +
                                   outputs[b].first +
                                   (x == "-" ? " both write to standard output"
                                             : " name the same file '" + x + "'"));
        }
    if (p.Png == "-" || p.Gif == "-")
        return Failure(TFailKind::BadValue, std::string("option ") +
                                                (p.Png == "-" ? "--png" : "--gif") +
                                                ": an image is not written to standard output");
    TVideoFormat format;
    if (!p.Video.empty() && VideoFormatOf(p.Video, format)) {
        const std::string problem = VideoSizeProblem(format, p.Shape.Width, p.Shape.Height);
        if (!problem.empty())
            return Failure(TFailKind::BadValue, "option --video: " + problem);
    }
    if (p.Checkpoint == "-")
        return Failure(TFailKind::BadValue,
                       "option --checkpoint: a checkpoint is not written to standard output");
    // Found now, not after the run: a picture too large for its format.
    const std::string png = p.Png.empty() ? "" : PngSizeProblem(p.Shape.Width, p.Shape.Height);
    if (!png.empty())
        return Failure(TFailKind::BadValue, "option --png: " + png);
    const std::string gif = p.Gif.empty() ? "" : GifSizeProblem(p.Shape.Width, p.Shape.Height);
    if (!gif.empty())
        return Failure(TFailKind::BadValue, "option --gif: " + gif);
    if (!p.Video.empty() && WrittenAsStream(p.Video))
        return Failure(TFailKind::BadValue,
                       "option --video: '" + p.Video +
                           "' is not a regular file, and a video's writer goes back over what "
                           "it wrote");
    return {};
}

TOutcome CheckMemory(const TRunDef& p) {
    const std::string shortfall = MemoryShortfall(ProgramBytes + p.Bytes());
    if (shortfall.empty())
        return {};
    return Failure(TFailKind::NoMemory,
                   std::string(p.Resume.empty() ? "cannot seed " : "cannot resume ") +
                       p.Describe() + ": the run needs " + shortfall);
}

TRun::TRun(TRunDef def) : P(std::move(def)) {}

TOutcome TRun::Open() {
    std::string error;
    for (const auto& [path, file] :
         {std::pair{&P.Dump, &DumpFile}, std::pair{&P.Png, &PngFile}, std::pair{&P.Gif, &GifFile},
          std::pair{&P.Measures, &MeasuresFile}})
        if (!path->empty() && !file->Open(*path, error, true))
            return Failure(TFailKind::WriteFailed, error);
    // Written after the last step: a name that cannot take them is refused
    // now, rather than after the run, throwing its other files away.
    if (!P.Plot.empty() && !(error = FigureProblem(P.Makers, P.Plot)).empty())
        return Failure(TFailKind::WriteFailed, error);
    std::string why;
    if (!P.Checkpoint.empty() && !WholeFileProblem(P.Checkpoint, false, &why).empty())
        return Failure(TFailKind::WriteFailed, P.Checkpoint + ": cannot be written: " + why);
    if (!P.Video.empty()) {
        TVideoFormat format = TVideoFormat::Mkv;
        VideoFormatOf(P.Video, format); // checked when parsed
        if (!VideoFile.Open(P.Video, error))
            return Failure(TFailKind::WriteFailed, error);
        // The writer opens the temporary file by name: an .mp4's index is
        // moved to its front by reading the file back once it is written.
        if (P.Makers.OpenVideo == nullptr)
            return Failure(TFailKind::WriteFailed, P.Video + ": " + NoVideo);
        Video = P.Makers.OpenVideo(VideoFile.TemporaryPath(), format, P.Shape.Width, P.Shape.Height,
                                   P.VideoRate, error);
        if (!Video)
            return Failure(TFailKind::WriteFailed, P.Video + ": " + error);
        if (P.View3d && P.Makers.OpenView == nullptr)
            return Failure(TFailKind::WriteFailed, P.Video + ": --view 3d: " + NoView);
        if (P.View3d && !(View = P.Makers.OpenView(error)))
            return Failure(TFailKind::WriteFailed, P.Video + ": --view 3d: " + error);
    }
    return {};
}

TOutcome TRun::Start() {
    TFlock& f = Sim.Flock;
    const TRunShape& s = P.Shape;
    const bool resumed = !P.Resume.empty();
    try {
        if (P.Drawing()) {
            Surface = std::make_unique<TSurface>(s.Width, s.Height);
            Sim.Surface = Surface.get();
        }
        if (resumed) {
            TCheckpointSeal seal;
            const std::string why = ReadCheckpoint(P.Resume, f, seal);
            if (!why.empty())
                return Failure(TFailKind::BadValue, why);
            // What was planned for is what was read, unless the file changed in between.
            if (f.BiduleCount != s.Count || f.FieldWidth != s.Width || f.FieldHeight != s.Height ||
                f.FieldDepth != s.Depth || f.Steps != P.FirstStep)
                return Failure(TFailKind::BadValue, P.Resume + ": changed while it was being read");
            // The files say where the run came from and what changed there,
            // so that their '#' lines never tell the run seeded with these settings.
            P.Shape.Resumed = TResumedFrom{P.Resume, seal.Bytes, seal.Crc, f.Steps, f.Settings};
            for (const auto& [name, value] : P.Sets)
                SetSetting(f.Settings, name, value); // checked when parsed
            P.Shape.Settings = f.Settings;
            // At the seeding, the uninterrupted run's surface shows the glyphs
            // drawn over nothing; past it, the next frame clears it anyway.
            if (Surface && f.Steps == 0) {
                for (int32_t i = 1; i <= f.BiduleCount; ++i)
                    DrawBidule(f, Surface->Canvas, i);
                SurfaceCurrent = true;
            }
        } else {
            InitBidules(Sim, FlockDefOf(s));
            SurfaceCurrent = Surface != nullptr;
        }
    } catch (const std::invalid_argument& e) {
        return Failure(TFailKind::BadValue, "cannot seed " + P.Describe() + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return Failure(TFailKind::NoMemory,
                       std::string(resumed ? "cannot resume " : "cannot seed ") + P.Describe() +
                           ": the memory cannot hold it");
    }
    if (P.Check) {
        const std::string fault = StartFlockCheck(Checker, f);
        if (!fault.empty())
            return Failure(TFailKind::BrokenInvariant,
                           std::string(resumed ? "check failed on the checkpoint's flock: "
                                               : "check failed after seeding: ") +
                               fault);
    }
    if (FILE* dump = DumpFile.Stream()) {
        WriteDumpHeader(dump);
        WriteDumpStep(dump, f, P.FirstStep);
    }
    if (FILE* measures = MeasuresFile.Stream())
        std::fputs(MeasuresFileHead(P.Shape).c_str(), measures);
    if (P.Summarize)
        R.Sums.assign(MeasureNames().size(), 0);
    if (P.Measuring())
        Measure(P.FirstStep);
    std::string error;
    if (GifFile.IsOpen() && !Gif.Start(GifFile.Stream(), s.Width, s.Height, error))
        return Failure(TFailKind::WriteFailed, P.Gif + ": " + error);
    // The threads offered to the steps, taken when they pay; a checked step,
    // which looks between updates, takes none.
    if (!P.Check)
        Workers = StepWorkers(f.BiduleCount, P.Threads);
    // The dump's rows and the GIF's and video's frames are made beside the updates.
    if (DumpFile.IsOpen() || GifFile.IsOpen() || Video)
        StepOutputs = std::make_unique<TStepOutputs>(
            P.Threads - 1, DumpFile.Stream(), DumpFile.Path(), GifFile.IsOpen() ? &Gif : nullptr,
            P.Gif, 9, Video.get(), P.Video);
    return {};
}

void TRun::Measure(int64_t step) {
    const TFlock& f = Sim.Flock;
    const TMeasures m = MeasureFlock(Measurer, f, step, LastStepCounts(f));
    if (FILE* measures = MeasuresFile.Stream())
        std::fprintf(measures, "%s\n", FormatMeasures(m).c_str());
    if (!P.Summarize && !P.KeepSeries)
        return;
    std::vector<double> values = MeasureValues(m);
    if (P.Summarize) {
        // The mean is over the steps the run made (the first row's alone for none).
        if (step > P.FirstStep || P.Steps == 0)
            for (size_t k = 0; k < values.size(); ++k)
                R.Sums[k] += values[k];
        R.Last = values;
    }
    if (P.KeepSeries)
        R.Series.push_back(std::move(values));
}

bool CheckpointDue(const TRunDef& p, int64_t step) {
    return !p.Checkpoint.empty() &&
           (step == p.Shape.Steps || (p.CheckpointEvery > 0 && step % p.CheckpointEvery == 0));
}

bool TRun::CheckpointDue(int64_t step) const { return ::CheckpointDue(P, step); }

TOutcome TRun::WriteCheckpointAt(int64_t step) {
    const std::string why = WriteCheckpoint(Sim.Flock, P.Checkpoint);
    if (!why.empty())
        return Failure(TFailKind::WriteFailed, why);
    CheckpointStep = step;
    return {};
}

TOutcome TRun::Step(int64_t step) {
    TFlock& f = Sim.Flock;
    TStepDef def;
    def.Workers = Workers.get();
    def.Check = P.Check ? &Checker : nullptr;
    // A checkpoint carries its step's counts, which the first row of a run
    // resumed from it gives: counting costs next to nothing and changes no move.
    def.Counting = P.Measuring() || CheckpointDue(step);
    const std::string fault = StepFlock(f, def);
    if (!fault.empty())
        return Failure(TFailKind::BrokenInvariant, "check failed: " + fault);
    if (P.Measuring())
        Measure(step);
    // The drawing never changes the flock, so only an image asked for is drawn:
    // every frame for the GIF and the video, the last one alone for the PNG.
    SurfaceCurrent = GifFile.IsOpen() || (Video && !View);
    if (SurfaceCurrent)
        DrawFlock(f, *Surface, Sim.Frame);
    std::string error;
    if (View) {
        // Once around over the steps of this run: the last frame is seen from
        // where the first was, a step before it.
        const double fraction = double(step - P.FirstStep) / double(P.Steps);
        error = View->Render(f, fraction, P.Shape.Width, P.Shape.Height, ViewPixels);
        if (!error.empty())
            return Failure(TFailKind::WriteFailed, P.Video + ": --view 3d: " + error);
    }
    if (StepOutputs && !StepOutputs->Add(step, f, SurfaceCurrent ? &Surface->Canvas : nullptr,
                                         View ? &ViewPixels : nullptr, error))
        return Failure(TFailKind::WriteFailed, error);
    if (CheckpointDue(step))
        return WriteCheckpointAt(step);
    return {};
}

TOutcome TRun::Finish() {
    std::string error;
    if (StepOutputs && !StepOutputs->Finish(error))
        return Failure(TFailKind::WriteFailed, error);
    if (PngFile.IsOpen() && !SurfaceCurrent)
        DrawFlock(Sim.Flock, *Surface, Sim.Frame);
    if (GifFile.IsOpen() && !Gif.Finish(error))
        return Failure(TFailKind::WriteFailed, P.Gif + ": " + error);
    if (Video && !Video->Finish(error))
        return Failure(TFailKind::WriteFailed, P.Video + ": " + error);
    if (PngFile.IsOpen() && !WritePng(PngFile.Stream(), Surface->Canvas, error))
        return Failure(TFailKind::WriteFailed, P.Png + ": " + error);
    if (!P.Plot.empty()) {
        error = P.Makers.WriteRunFigure(P.Plot, RunTitle(P.Shape.Seed, P.Shape.Settings), R.Series,
                                        RunNote(P.Shape));
        if (!error.empty())
            return Failure(TFailKind::WriteFailed, error);
    }
    if (P.Steps == 0 && !P.Checkpoint.empty()) {
        const TOutcome written = WriteCheckpointAt(P.FirstStep);
        if (written.Failed())
            return written;
    }
    for (TWholeFile* file : {&DumpFile, &PngFile, &GifFile, &MeasuresFile, &VideoFile})
        if (file->IsOpen() && !file->Commit(error))
            return Failure(TFailKind::WriteFailed, error);
    return {};
}

TOutcome TRun::Run(const TRunHooks& hooks) {
    TOutcome outcome = Start();
    for (int64_t k = 1; !outcome.Failed() && k <= P.Steps; ++k) {
        const int64_t step = P.FirstStep + k;
        if (hooks.Cancelled && hooks.Cancelled()) {
            std::string message =
                "interrupted at step " + std::to_string(step) + "; no output was written";
            if (CheckpointStep >= 0)
                message += " but the checkpoint of step " + std::to_string(CheckpointStep) +
                           " in " + P.Checkpoint;
            outcome = Failure(TFailKind::Interrupted, message);
            break;
        }
        outcome = Step(step);
        if (hooks.Progress)
            hooks.Progress(k, P.Steps);
    }
    if (!outcome.Failed())
        outcome = Finish();
    return outcome;
}
