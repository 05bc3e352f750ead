// The run library as a front end meets it: definitions, failures as kinds,
// progress and cancellation as callbacks, the figure and video makers handed
// in, and nothing printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <algorithm>
#include <iterator>

#include "bidules/checkpoint.h"
#include "bidules/model_run.h"
#include "bidules/run.h"
#include "bidules/sweep.h"

namespace fs = std::filesystem;

namespace {

class RunLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("bidules_run_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }

    static TRunDef Small(int64_t steps) {
        TRunDef d;
        d.Shape.Seed = 5;
        d.Shape.Count = 30;
        d.Shape.Width = 120;
        d.Shape.Height = 90;
        d.Shape.Depth = 60;
        d.Steps = steps;
        return d;
    }

    // Settles, checks, opens and runs, as a front end does.
    static TOutcome Make(TRunDef d, const TRunHooks& hooks = {}) {
        TOutcome o = Settle(d);
        if (!o.Failed())
            o = CheckOutputs(d);
        if (o.Failed())
            return o;
        TRun run(std::move(d));
        o = run.Open();
        return o.Failed() ? o : run.Run(hooks);
    }

    fs::path Dir;
};

// What the process wrote on its standard error while `work` ran.
template <class TWork> std::string StandardErrorOf(TWork&& work) {
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::tmpfile();
    dup2(fileno(capture), 2);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text += char(c);
    std::fclose(capture);
    return text;
}

} // namespace

TEST_F(RunLibrary, EachFailureHasItsKind) {
    std::ofstream(Path("text.bidules")) << "not a checkpoint";
    struct TCase {
        const char* Name;
        TRunDef Def;
        TFailKind Kind;
        std::string Message;
    };
    TRunDef tooMany = Small(1);
    tooMany.Shape.Count = 20;
    tooMany.Shape.Width = tooMany.Shape.Height = tooMany.Shape.Depth = 10;
    TRunDef missing = Small(1);
    missing.Resume = Path("missing.bidules");
    TRunDef notOne = Small(1);
    notOne.Resume = Path("text.bidules");
    TRunDef noFolder = Small(1);
    noFolder.Measures = Path("no/such/m.csv");
    TRunDef huge = Small(1);
    huge.Shape.Count = 2000000000;
    huge.Shape.Width = 8000;
    huge.Shape.Height = 8000;
    huge.Shape.Depth = 5000000;
    const TCase cases[] = {
        {"seeding refused", tooMany, TFailKind::BadValue,
         "cannot seed 20 bidules in 10x10x10: the count 20 is above the 1 cells of the box"},
        {"no such checkpoint", missing, TFailKind::Unreadable,
         missing.Resume + ": cannot be read: No such file or directory"},
        {"not a checkpoint", notOne, TFailKind::BadValue,
         notOne.Resume + ": not a checkpoint (no magic)"},
        {"no folder", noFolder, TFailKind::WriteFailed,
         noFolder.Measures + ": No such file or directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome o = Make(c.Def);
        EXPECT_EQ(o.Kind, c.Kind);
        EXPECT_EQ(o.Message, c.Message);
    }
    TOutcome o = Settle(huge);
    ASSERT_FALSE(o.Failed());
    o = CheckMemory(huge);
    EXPECT_EQ(o.Kind, TFailKind::NoMemory);
    EXPECT_EQ(
        o.Message.rfind("cannot seed 2000000000 bidules in 8000x8000x5000000: the run needs ", 0),
        0u)
        << o.Message;
}

TEST_F(RunLibrary, ProgressIsToldAfterEveryStepAndCancellingWritesNothing) {
    std::vector<std::pair<int64_t, int64_t>> told;
    TRunDef d = Small(6);
    d.Measures = Path("m.csv");
    d.Checkpoint = Path("c.bidules");
    d.CheckpointEvery = 2;
    int asked = 0;
    const TOutcome o = Make(d, {[&] { return ++asked == 5; },
                                [&](int64_t done, int64_t total) {
                                    told.push_back({done, total});
                                }});
    EXPECT_EQ(o.Kind, TFailKind::Interrupted);
    EXPECT_EQ(o.Message,
              "interrupted at step 5; no output was written but the checkpoint of step 4 in " +
                  d.Checkpoint);
    EXPECT_EQ(told, (std::vector<std::pair<int64_t, int64_t>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}}));
    EXPECT_FALSE(fs::exists(d.Measures));
    TFlock f;
    EXPECT_EQ(ReadCheckpoint(d.Checkpoint, f), "");
    EXPECT_EQ(f.Steps, 4);
    // Nothing under a temporary name either.
    int files = 0;
    for (const auto& e : fs::directory_iterator(Dir))
        files += e.path().filename() != "c.bidules";
    EXPECT_EQ(files, 0);
}

TEST_F(RunLibrary, WithoutMakersAFigureOrAVideoIsRefusedBeforeTheRun) {
    TRunDef plot = Small(3);
    plot.Plot = Path("p.svg");
    plot.Measures = Path("m.csv");
    TOutcome o = Make(plot);
    EXPECT_EQ(o.Kind, TFailKind::WriteFailed);
    EXPECT_EQ(o.Message, plot.Plot + ": " + NoFigures);
    TRunDef video = Small(3);
    video.Video = Path("v.mp4");
    o = Make(video);
    EXPECT_EQ(o.Kind, TFailKind::WriteFailed);
    EXPECT_EQ(o.Message, video.Video + ": " + NoVideo);
    EXPECT_TRUE(fs::is_empty(Dir));
}

namespace {

// Makers that keep what they are given, as a front end's own would draw it.
struct TKept {
    int64_t Frames = 0;
    bool Finished = false;
    size_t SeriesRows = 0;
    std::string Title;
};
TKept Kept;

class TCountingVideo final : public TVideoOutput {
  public:
    void Convert(const TColor*, int32_t, int32_t, TVideoFrame&) const override {}
    bool Put(const TVideoFrame&, std::string&) override { return ++Kept.Frames, true; }
    bool Finish(std::string&) override { return Kept.Finished = true; }
};

} // namespace

TEST_F(RunLibrary, TheMakersHandedInDrawTheFiguresAndTheVideo) {
    Kept = {};
    TRunDef d = Small(4);
    d.Plot = Path("p.svg");
    d.KeepSeries = true;
    d.Video = Path("v.mkv");
    d.Makers.FigureProblem = [](const std::string&) { return std::string(); };
    d.Makers.WriteRunFigure = [](const std::string&, const std::string& title, const TSeries& s,
                                 const std::string&) {
        Kept.SeriesRows = s.size();
        Kept.Title = title;
        return std::string();
    };
    d.Makers.OpenVideo = [](const std::string&, TVideoFormat, int32_t, int32_t, TVideoRate,
                            std::string&) -> std::unique_ptr<TVideoOutput> {
        return std::make_unique<TCountingVideo>();
    };
    const TOutcome o = Make(d);
    ASSERT_FALSE(o.Failed()) << o.Message;
    EXPECT_EQ(Kept.Frames, 4);
    EXPECT_TRUE(Kept.Finished);
    EXPECT_EQ(Kept.SeriesRows, 5u); // the seeding's row and one a step
    EXPECT_EQ(Kept.Title, "seed 5");
}

// A sweep of small flocks over the seeds given.
TSweepDef SmallSweep(int64_t steps, const std::string& seeds) {
    TSweepDef d;
    d.Count = 20;
    d.Width = 100;
    d.Height = 80;
    d.Depth = 40;
    d.Steps = steps;
    EXPECT_EQ(AddSeedsText(d, seeds), "");
    return d;
}

TEST_F(RunLibrary, ASweepTellsItsRowsAndFailuresAndPrintsNothing) {
    TSweepDef d = SmallSweep(3, "1-2");
    // Every run is sound but the last, whose measures file is a folder.
    d.Sets = {{"kick-chance", {"0", "0.5"}}};
    d.Measures = Path("runs/");
    d.Jobs = 2;
    fs::create_directories(Dir / "runs" / "seed2_kick-chance=0.5.csv");
    std::vector<int64_t> rows, failed;
    std::vector<std::string> why;
    int64_t progressed = 0;
    TSweepHooks hooks;
    hooks.Row = [&](const TSweepRow& r) { rows.push_back(r.Run); };
    hooks.RunFailed = [&](const TSweepTask& t, const TOutcome& o) {
        failed.push_back(t.Run);
        why.push_back(RunLabel(t) + ": " + o.Message);
    };
    hooks.Progress = [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, 4);
        progressed = done;
    };
    TOutcome o;
    const std::string printed = StandardErrorOf([&] { o = RunSweep(d, hooks); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(o.Kind, TFailKind::RunsFailed);
    EXPECT_EQ(o.Message, "1 of 4 runs failed: 4");
    EXPECT_EQ(rows, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(failed, (std::vector<int64_t>{4}));
    ASSERT_EQ(why.size(), 1u);
    EXPECT_EQ(why[0].rfind("run 4 (seed 2, kick-chance=0.5): ", 0), 0u) << why[0];
    EXPECT_EQ(progressed, 4);
}

TEST_F(RunLibrary, ACancelledSweepEndsInterrupted) {
    TSweepDef d = SmallSweep(1000000, "1-8");
    d.Jobs = 2;
    TSweepHooks hooks;
    hooks.Cancelled = [] { return true; };
    const TOutcome o = RunSweep(d, hooks);
    EXPECT_EQ(o.Kind, TFailKind::Interrupted);
    EXPECT_EQ(o.Message, "interrupted; runs done: none; no summary or figure was written");
}

TEST_F(RunLibrary, ASweepDefinitionIsCheckedBeforeAnyRun) {
    struct TCase {
        const char* Name;
        void (*Spoil)(TSweepDef&);
        std::string Message;
    };
    const TCase cases[] = {
        {"steps", [](TSweepDef& d) { d.Steps = -1; },
         "steps: -1 is not a whole number of 0 or more"},
        {"jobs", [](TSweepDef& d) { d.Jobs = 0; }, "jobs: 0 is not a whole number from 1 to 256"},
        {"threads", [](TSweepDef& d) { d.Threads = 65; },
         "threads: 65 is not a whole number from 1 to 64"},
        {"shard", [](TSweepDef& d) { d.ShardIndex = 3, d.ShardCount = 2; },
         "shard: 3/2 is not K/N with 1 <= K <= N"},
        {"a setting twice",
         [](TSweepDef& d) {
             d.Sets = {{"kick-chance", {"0"}}, {"kick-chance", {"1"}}};
         },
         "setting kick-chance is given twice"},
        {"no value",
         [](TSweepDef& d) {
             d.Sets = {{"kick-chance", {}}};
         },
         "setting kick-chance has no value"},
        {"a value out of range",
         [](TSweepDef& d) {
             d.Sets = {{"close-distance", {"10", "99"}}};
         },
         "setting close-distance: 99 is outside 0 to 35"},
        {"ranges by hand",
         [](TSweepDef& d) {
             d.Seeds = {{5, 3, 0}};
         },
         "seeds: the ranges are not as AddSeeds makes them"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSweepDef d;
        d.Count = 10;
        d.Steps = 1;
        c.Spoil(d);
        std::vector<TSweepTask> tasks;
        TOutcome o = SweepTasks(d, tasks);
        EXPECT_EQ(o.Kind, TFailKind::BadValue);
        EXPECT_EQ(o.Message, c.Message);
        EXPECT_TRUE(tasks.empty());
        o = RunSweep(d);
        EXPECT_EQ(o.Message, c.Message);
    }
}

TEST(SeedLists, ReadAsTheSummaryWritesThem) {
    TSweepDef d;
    EXPECT_EQ(AddSeedsText(d, "3,4-6,10,0-1"), "");
    ASSERT_EQ(d.Seeds.size(), 3u); // 3 and 4-6 join
    EXPECT_EQ(SeedCount(d.Seeds), 7);
    std::vector<uint32_t> seeds;
    for (int64_t k = 0; k < SeedCount(d.Seeds); ++k)
        seeds.push_back(SeedAt(d.Seeds, k));
    EXPECT_EQ(seeds, (std::vector<uint32_t>{3, 4, 5, 6, 10, 0, 1}));
    const std::pair<const char*, const char*> refused[] = {
        {"1,x", "'x' is not a seed from 0 to 4294967295 or a range A-B"},
        {"4294967296", "'4294967296' is not a seed from 0 to 4294967295 or a range A-B"},
        {"5-3", "'5-3' is not a range A-B of seeds with A <= B"},
        {"+1", "'+1' is not a seed from 0 to 4294967295 or a range A-B"},
        {"0-16777216", "more than 16777216 seeds"},
    };
    for (const auto& [text, message] : refused) {
        TSweepDef e;
        EXPECT_EQ(AddSeedsText(e, text), message) << text;
        EXPECT_TRUE(e.Seeds.empty()) << text; // all or none
    }
}

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TModelRunDef VicsekRun(int64_t steps) {
    TModelRunDef d;
    d.Model.Model = "vicsek";
    d.Model.Count = 200;
    d.Model.Size = {5, 5};
    d.Model.Seed = 9;
    d.Model.Sets = {{"noise", "1.5"}};
    d.Steps = steps;
    return d;
}

} // namespace

TEST_F(RunLibrary, TheCouzinModelsRunIsTheSameBytesOnAnyNumberOfThreads) {
    std::string first;
    for (const int32_t threads : {1, 3}) {
        TModelRunDef d;
        d.Model.Model = "couzin";
        d.Model.Count = 60;
        d.Model.Seed = 4;
        d.Model.Sets = {{"orientation-width", "2"}};
        d.Steps = 20;
        d.Threads = threads;
        d.Dump = Path("c" + std::to_string(threads) + ".csv");
        const TOutcome o = RunModel(d);
        ASSERT_FALSE(o.Failed()) << o.Message;
        if (threads == 1)
            first = FileText(d.Dump);
        else
            EXPECT_EQ(FileText(d.Dump), first);
    }
    EXPECT_EQ(first.rfind("# model: couzin (Couzin, Krause, James, Ruxton and Franks, J. theor. "
                          "Biol. 218, 1, 2002)\n# run: 60 individuals in unbounded space, seed 4, "
                          "20 steps\n# individuals: 60\n",
                          0),
              0u)
        << first.substr(0, 300);
    TModelRunDef boxed;
    boxed.Model.Model = "couzin";
    boxed.Model.Size = {10, 10, 10};
    EXPECT_EQ(RunModel(boxed).Message,
              "cannot seed the model couzin: its space is unbounded: it takes no --size");
}

TEST_F(RunLibrary, AModelsRunIsTheSameBytesOnAnyNumberOfThreads) {
    std::string dump, measures;
    for (const int32_t threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        TModelRunDef d = VicsekRun(12);
        d.Threads = threads;
        d.Dump = Path("d" + std::to_string(threads) + ".csv");
        d.Measures = Path("m" + std::to_string(threads) + ".csv");
        const TOutcome o = RunModel(d);
        ASSERT_FALSE(o.Failed()) << o.Message;
        if (threads == 1) {
            dump = FileText(d.Dump);
            measures = FileText(d.Measures);
            continue;
        }
        EXPECT_EQ(FileText(d.Dump), dump);
        EXPECT_EQ(FileText(d.Measures), measures);
    }
    // The '#' lines make the run again, then a row a step, the seeding's first.
    EXPECT_EQ(measures.rfind("# model: vicsek (Vicsek, Czirok, Ben-Jacob, Cohen and Shochet, "
                             "Phys. Rev. Lett. 75, 1226, 1995)\n"
                             "# run: 200 particles in the periodic square of side 5, seed 9, 12 "
                             "steps\n# radius: 1\n# speed: 0.03\n# noise: 1.5\n",
                             0),
              0u)
        << measures;
    EXPECT_NE(measures.find("\nstep,polarization,speed\n0,"), std::string::npos);
    EXPECT_NE(measures.find("\n12,"), std::string::npos);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 8 + 1 + 13 * 200);
}

TEST_F(RunLibrary, AModelsRunIsRefusedBeforeAnyFileWithItsReason) {
    struct TCase {
        const char* Name;
        void (*Spoil)(TModelRunDef&);
        TFailKind Kind;
        std::string Message;
    };
    const TCase cases[] = {
        {"no such model", [](TModelRunDef& d) { d.Model.Model = "boids"; }, TFailKind::BadValue,
         "no model is named 'boids' (--list-models lists them)"},
        {"a setting of the flock", [](TModelRunDef& d) { d.Model.Sets = {{"kick-chance", "0.1"}}; },
         TFailKind::BadValue,
         "cannot seed the model vicsek: unknown setting 'kick-chance' (--list-settings lists them)"},
        {"a value out of range", [](TModelRunDef& d) { d.Model.Sets = {{"noise", "7"}}; },
         TFailKind::BadValue, "cannot seed the model vicsek: setting noise: 7 is outside 0 to "
                              "6.283185307179586"},
        {"a box not square", [](TModelRunDef& d) { d.Model.Size = {5, 6}; }, TFailKind::BadValue,
         "cannot seed the model vicsek: its box is a square or a cube: its sides are one length L"},
        {"a count of none", [](TModelRunDef& d) { d.Model.Count = -3; }, TFailKind::BadValue,
         "cannot seed the model vicsek: the count -3 is outside 1 to 33554432"},
        {"no threads", [](TModelRunDef& d) { d.Threads = 0; }, TFailKind::BadValue,
         "threads: 0 is not a whole number from 1 to 64"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelRunDef d = VicsekRun(3);
        d.Measures = Path("m.csv");
        c.Spoil(d);
        const TOutcome o = RunModel(d);
        EXPECT_EQ(o.Kind, c.Kind);
        EXPECT_EQ(o.Message, c.Message);
        EXPECT_TRUE(fs::is_empty(Dir));
    }
    TModelRunDef d = VicsekRun(50);
    d.Measures = Path("m.csv");
    int asked = 0;
    const TOutcome o = RunModel(d, {[&] { return ++asked == 4; }, nullptr});
    EXPECT_EQ(o.Kind, TFailKind::Interrupted);
    EXPECT_EQ(o.Message, "interrupted at step 4; no output was written");
    EXPECT_TRUE(fs::is_empty(Dir));
}
