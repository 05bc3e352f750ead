// The parallel update against the update in order, bit for bit: the whole
// state after every step (table, grid, sums, centre, generator, counters,
// step counts, notes), for flocks large and crowded, settings that make
// kicks, long moves and boxed-in moves frequent, and one to four threads. A
// parallel update that commits without checking must be caught. Last, the
// step and the seeding as programs make them, against their pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bidules/flock_internal.h"
#include "bidules/parallel.h"
#include "bidules/rtl.h"

namespace {

// Under ThreadSanitizer every step is some ten times slower, and with the
// software extended type (natively some eight times, and more under an
// emulator): there the large flocks are left out, the others take a quarter
// of the steps, on 2 and 4 threads.
#if defined(BIDULES_TSAN) || defined(BIDULES_EXT_IS_SOFT)
constexpr bool Lean = true;
#else
constexpr bool Lean = false;
#endif

struct TCase {
    const char* Name;
    uint32_t Seed;
    int32_t Count, Width, Height, Depth, Steps;
    std::vector<std::pair<const char*, const char*>> Settings = {};
    int32_t Window = 0; // 0: the update's choice
};

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// "" when both flocks hold the same state to the bit, else the first difference.
std::string Difference(const TFlock& p, const TFlock& s) {
    if (p.BiduleCount != s.BiduleCount || p.TableRoom != s.TableRoom)
        return "the count or the table's room differs";
    for (int32_t i = 0; i <= s.TableRoom; ++i)
        if (std::memcmp(&p.Bidules[size_t(i)], &s.Bidules[size_t(i)], sizeof(TBidule)) != 0)
            return "bidule " + std::to_string(i) + "'s record differs";
    if (p.CellGrid.Cells.size() != s.CellGrid.Cells.size())
        return "the grid's size differs";
    for (size_t k = 0; k < s.CellGrid.Cells.size(); ++k)
        if (p.CellGrid.Cells[k] != s.CellGrid.Cells[k])
            return "grid cell " + std::to_string(k) + " holds " +
                   std::to_string(p.CellGrid.Cells[k]) + ", not " +
                   std::to_string(s.CellGrid.Cells[k]);
    const float got[6] = {p.SumX, p.SumY, p.SumZ, p.CentreX, p.CentreY, p.CentreZ};
    const float want[6] = {s.SumX, s.SumY, s.SumZ, s.CentreX, s.CentreY, s.CentreZ};
    for (int k = 0; k < 6; ++k)
        if (Bits(got[k]) != Bits(want[k]))
            return std::string(k < 3 ? "sum " : "centre ") + "XYZ"[k % 3] + " differs";
    if (std::memcmp(p.Generator.State, s.Generator.State, sizeof s.Generator.State) != 0 ||
        p.Generator.Next != s.Generator.Next || p.Generator.Draws != s.Generator.Draws)
        return "the generator differs";
    const TFlockCounters &a = p.Counters, &b = s.Counters;
    if (a.PushesLeftOut != b.PushesLeftOut || a.NeighbourListFull != b.NeighbourListFull ||
        a.MoveBoundReached != b.MoveBoundReached || a.ExtraMovePasses != b.ExtraMovePasses)
        return "the safeguard counters differ";
    const TStepCounts &c = p.StepCounts, &d = s.StepCounts;
    if (p.StepCounted != s.StepCounted || c.Close != d.Close || c.Align != d.Align ||
        c.Centre != d.Centre || c.Kicks != d.Kicks || c.Limited != d.Limited ||
        c.Bounces != d.Bounces || c.ExtraPasses != d.ExtraPasses)
        return "the step counts differ";
    if (p.Steps != s.Steps)
        return "the step count differs";
    if (p.SpeedNotes.size() != s.SpeedNotes.size())
        return "the notes' room differs";
    for (size_t i = 0; i < s.SpeedNotes.size(); ++i)
        if (std::memcmp(&p.SpeedNotes[i], &s.SpeedNotes[i], sizeof(TSpeedNote)) != 0)
            return "bidule " + std::to_string(i) + "'s note differs";
    return "";
}

TFlock Seeded(const TCase& c) {
    TFlock f;
    for (const auto& [name, value] : c.Settings)
        EXPECT_EQ(SetSetting(f.Settings, name, value), "");
    f.FieldDepth = c.Depth;
    rtl::FixRandomSeed(f.Generator, c.Seed);
    SeedFlock(f, c.Count, c.Width, c.Height);
    return f;
}

struct TRun {
    std::string Fault;       // "" or the first difference, with its step
    TFlockCounters Counters; // the update in order's, at the end
    int64_t RunAgain = 0;    // updates the parallel one ran again in order
    int64_t Stolen = 0;      // runs the caller ran after another thread took them
};

// The knobs a comparison sets beside the case's window.
struct TKnobs {
    bool Unchecked = false;   // the fault: commits without the check
    bool AnyRoundDone = false; // the fault: another round's runs taken as done
    int32_t Stall = 0;        // microseconds thread 1 sleeps before each run it takes
    int32_t StealAfter = -1;  // -1: the update's own
};

// Steps a flock in order and its copy on `threads` workers side by side.
TRun Compare(const TCase& c, int32_t threads, bool counting, const TKnobs& knobs = {}) {
    TFlock s = Seeded(c);
    TFlock p = s;
    TFlockWorkers workers(threads);
    workers.Knobs().Window = c.Window;
    workers.Knobs().CommitUnchecked = knobs.Unchecked;
    workers.Knobs().AnyRoundDone = knobs.AnyRoundDone;
    workers.Knobs().Stall = knobs.Stall;
    if (knobs.StealAfter >= 0)
        workers.Knobs().StealAfter = knobs.StealAfter;
    TRun run;
    const int32_t steps = Lean ? (c.Steps + 3) / 4 : c.Steps;
    for (int32_t step = 1; step <= steps && run.Fault.empty(); ++step) {
        UpdateFlock(s, counting);
        FormCentre(s);
        UpdateFlock(p, workers, counting);
        FormCentre(p);
        const std::string d = Difference(p, s);
        if (!d.empty())
            run.Fault = "step " + std::to_string(step) + ": " + d;
    }
    run.Counters = s.Counters;
    run.RunAgain = workers.Knobs().RunAgain;
    run.Stolen = workers.Knobs().Stolen;
    return run;
}

std::string Describe(const TCase& c, int32_t threads, bool counting) {
    std::ostringstream s;
    s << c.Name << ", seed " << c.Seed << ", " << c.Count << " bidules in " << c.Width << "x"
      << c.Height << "x" << c.Depth << ", " << threads << " threads, counting "
      << (counting ? "on" : "off");
    return s.str();
}

// Runs every case on 1 to 4 threads (lean, on 2 and 4), counting on half of
// them: on even threads for one case, odd for the next. Gives back each case's
// last run, its updates run again summed over its runs.
std::vector<TRun> CompareAll(const std::vector<TCase>& cases) {
    std::vector<TRun> last(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        int64_t again = 0;
        for (int32_t threads = Lean ? 2 : 1; threads <= 4; threads += Lean ? 2 : 1) {
            const bool counting = (size_t(threads / (Lean ? 2 : 1)) + k) % 2 == 0;
            SCOPED_TRACE(Describe(cases[k], threads, counting));
            last[k] = Compare(cases[k], threads, counting);
            EXPECT_EQ(last[k].Fault, "");
            again += last[k].RunAgain;
        }
        last[k].RunAgain = again;
    }
    return last;
}

TEST(ParallelUpdate, LargeFlocksOverSeveralSeeds) {
    if (Lean) {
        CompareAll({{"scattered", 1, 20000, 1000, 1000, 1000, 3},
                    {"scattered", 2, 20000, 600, 600, 600, 3}});
        return;
    }
    CompareAll({{"scattered", 1, 100000, 1000, 1000, 1000, 3},
                {"scattered", 2, 100000, 600, 600, 600, 3}});
    // A million, two steps on two threads.
    const TCase million{"a million", 4, 1000000, 2160, 2160, 2160, 2};
    SCOPED_TRACE(Describe(million, 2, true));
    EXPECT_EQ(Compare(million, 2, true).Fault, "");
}

// The fetch-ahead of a grid and table beyond the caches, reached by the grid
// of a large box alone: a few bidules, in the threads' shortest windows and a
// last window of one bidule (2305 is 1 past a multiple of 64, 128, 192 and
// 256), and in windows of three, shorter than the commit looks ahead.
TEST(ParallelUpdate, AFewBidulesInALargeBox) {
    const std::vector<TCase> cases = {
        {"a few in a large box", 71, 2305, 1000, 1000, 1000, 6},
        {"a few in a large box, windows of three", 72, 2305, 1000, 1000, 1000, 4, {}, 3},
    };
    for (const TCase& c : cases) {
        const TFlock f = Seeded(c);
        EXPECT_GT(f.CellGrid.Cells.size() * sizeof(int32_t), size_t(2) << 20) << c.Name;
    }
    CompareAll(cases);
}

// Boxes where neighbourhoods meet all the time, so that many updates of a
// window meet an earlier one and run again: the update must then see the
// earlier one's result.
TEST(ParallelUpdate, CrowdedBoxes) {
    const std::vector<TCase> cases = {
        {"the soak's box", 11, 6750, 300, 300, 100, 12},
        {"nine tenths taken", 12, 8000, 300, 300, 100, 12},
        {"one cell thick", 13, 3000, 600, 600, 10, 12},
        {"one cell thick, short windows", 14, 600, 300, 300, 7, 12, {}, 5},
        {"the window's flock", 15, 400, 750, 500, 250, 40},
    };
    const std::vector<TRun> runs = CompareAll(cases);
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_GT(runs[k].RunAgain, 0)
            << cases[k].Name << ": no update met an earlier one of its window";
}

// Moves that need more passes than the speculation makes, and boxed-in
// moves that reach the bound: both run again in order.
TEST(ParallelUpdate, MovesThatPassAgain) {
    const TCase crowded{"crowded", 21, 8000, 300, 300, 100, 6};
    const TCase full{"every cell taken", 22, 1000, 100, 100, 100, 2};
    const TCase thin{"a long thin box", 23, 1000, 2000, 30, 15, 8};
    const std::vector<TRun> runs = CompareAll({crowded, full, thin});
    EXPECT_GT(runs[0].Counters.ExtraMovePasses, 0u);
    EXPECT_GT(runs[1].Counters.MoveBoundReached, 0u);
}

// Settings that make kicks frequent, moves long and the limit rare or
// frequent: the draws taken beforehand and the longer moves must still hold.
TEST(ParallelUpdate, ChangedSettings) {
    CompareAll({
        {"kicks always", 31, 6000, 300, 300, 100, 8, {{"kick-chance", "1"}}},
        {"kicks half the time",
         32,
         8000,
         750,
         500,
         250,
         8,
         {{"kick-chance", "0.5"}, {"kick-turn", "2.5"}}},
        {"a raised limit",
         33,
         8000,
         750,
         500,
         250,
         8,
         {{"speed-limit", "1000"}, {"limited-speed", "1000"}, {"kick-stretch", "4"}}},
        {"a lower limit",
         34,
         6000,
         300,
         300,
         100,
         8,
         {{"speed-limit", "12.5"}, {"limited-speed", "7.25"}}},
        {"a full list",
         35,
         6750,
         300,
         300,
         100,
         8,
         {{"neighbour-room", "3"}, {"close-distance", "20"}}},
    });
}

// The fault put in on purpose: commits without the check must give another
// state in a crowded box, where updates of a window meet. Else the
// comparisons above could not tell a check from none.
TEST(ParallelUpdate, CommittingWithoutTheCheckIsCaught) {
    for (const TCase& c : {TCase{"the soak's box", 41, 6750, 300, 300, 100, 4},
                           TCase{"one cell thick", 42, 3000, 600, 600, 10, 4}}) {
        SCOPED_TRACE(c.Name);
        TKnobs fault;
        fault.Unchecked = true;
        const TRun run = Compare(c, 2, true, fault);
        EXPECT_NE(run.Fault, "");
    }
}

// A thread the machine does not run holds no window up: the caller runs the
// runs it took, and the first outcome done of a run stands. Thread 1 sleeps
// before each run it takes; or every run another thread is on is run again
// by the caller at once, so that two threads finish the same run.
TEST(ParallelUpdate, AThreadThatDoesNotRunHoldsNothingUp) {
    const TCase scattered{"scattered", 91, 20000, 1000, 1000, 1000, Lean ? 4 : 6};
    const TCase crowded{"the soak's box", 92, 6750, 300, 300, 100, Lean ? 8 : 12};
    const struct {
        const char* What;
        const TCase& Case;
        int32_t Threads;
        int32_t Stall, StealAfter;
    } cases[] = {
        {"thread 1 asleep 5 ms a run", scattered, 2, 5000, 50},
        {"thread 1 asleep 5 ms a run", crowded, 3, 5000, 50},
        {"every run taken over at once", scattered, 3, 0, 0},
        {"every run taken over at once", crowded, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.What) + ", " + Describe(c.Case, c.Threads, true));
        TKnobs knobs;
        knobs.Stall = c.Stall;
        knobs.StealAfter = c.StealAfter;
        const TRun run = Compare(c.Case, c.Threads, true, knobs);
        EXPECT_EQ(run.Fault, "");
        // A thread asleep 5 ms a run is always overtaken. Taken over at once,
        // a run is taken over only if another thread took it first, which
        // on fewer cores than threads the caller may beat it to every time.
        if (c.Stall > 0) {
            EXPECT_GT(run.Stolen, 0) << "the caller ran no run another thread had taken";
        }
    }
}

// The fault put in on purpose in the commit's wait: a run taken as done when
// an earlier round did it, so that the caller commits another window's
// outcomes. On one thread, where nothing else writes them meanwhile.
TEST(ParallelUpdate, CommittingAnotherWindowsRunsIsCaught) {
    for (const TCase& c : {TCase{"scattered", 93, 20000, 1000, 1000, 1000, 2},
                           TCase{"the soak's box", 94, 6750, 300, 300, 100, 2}}) {
        SCOPED_TRACE(c.Name);
        TKnobs fault;
        fault.AnyRoundDone = true;
        EXPECT_EQ(Compare(c, 1, true).Fault, "");
        EXPECT_NE(Compare(c, 1, true, fault).Fault, "");
    }
}

// With a hook after each update, the updates run in order, the hook sees each.
TEST(ParallelUpdate, AHookRunsTheUpdatesInOrder) {
    const TCase c{"the soak's box", 51, 6750, 300, 300, 100, 3};
    TFlock s = Seeded(c);
    TFlock p = s;
    TFlockCheck check;
    ASSERT_EQ(StartFlockCheck(check, p), "");
    struct TSeen {
        TFlockCheck* Check;
        std::vector<int32_t> Order;
    } seen{&check, {}};
    p.AfterUpdate = {[](void* context, const TFlock& f, int32_t i) {
                         auto& t = *static_cast<TSeen*>(context);
                         t.Order.push_back(i);
                         EXPECT_EQ(CheckAfterUpdate(*t.Check, f, i), "");
                     },
                     &seen};
    TFlockWorkers workers(2);
    UpdateFlock(s, true);
    UpdateFlock(p, workers, true);
    ASSERT_EQ(seen.Order.size(), size_t(c.Count));
    for (int32_t i = 1; i <= c.Count; ++i)
        ASSERT_EQ(seen.Order[size_t(i - 1)], i);
    p.AfterUpdate = {};
    EXPECT_EQ(Difference(p, s), "");
}

// One set of workers steps several flocks in turn; copies stay twins.
TEST(ParallelUpdate, OneSetOfWorkersForSeveralFlocks) {
    const TCase a{"the window's flock", 61, 400, 750, 500, 250, 0};
    const TCase b{"the soak's box", 62, 6750, 300, 300, 100, 0};
    TFlock sa = Seeded(a), sb = Seeded(b);
    TFlock pa = sa, pb = sb;
    TFlockWorkers workers(3);
    // The second counted, the first not.
    for (int step = 1; step <= 5; ++step) {
        for (const auto& [f, counting] : {std::pair{&sa, false}, std::pair{&sb, true}}) {
            UpdateFlock(*f, counting);
            FormCentre(*f);
        }
        for (const auto& [f, counting] : {std::pair{&pa, false}, std::pair{&pb, true}}) {
            UpdateFlock(*f, workers, counting);
            FormCentre(*f);
        }
        ASSERT_EQ(Difference(pa, sa), "") << "step " << step;
        ASSERT_EQ(Difference(pb, sb), "") << "step " << step;
    }
}

TEST(ParallelUpdate, SmallFlocksStaySequential) {
    EXPECT_FALSE(ParallelUpdatePays(400, 2));
    EXPECT_FALSE(ParallelUpdatePays(1000000, 1));
    EXPECT_TRUE(ParallelUpdatePays(1000000, 2));
}

// --- The flock's definition and its step ---------------------------------
// SeedFlock(def) and StepFlock(def), the way in for every program, against
// the pieces they are made of, put together by hand as programs did.

// Difference, and what it leaves to the seeding: the box, the settings and the
// generator's fixed seed.
std::string SeedingDifference(const TFlock& p, const TFlock& s) {
    if (p.FieldWidth != s.FieldWidth || p.FieldHeight != s.FieldHeight ||
        p.FieldDepth != s.FieldDepth)
        return "the box differs";
    for (const TSettingInfo& info : SettingInfos())
        if (!SameSetting(p.Settings, s.Settings, info.Name))
            return std::string("the setting ") + info.Name + " differs";
    if (p.Generator.HasFixedSeed != s.Generator.HasFixedSeed ||
        p.Generator.FixedSeed != s.Generator.FixedSeed || p.Generator.Seed != s.Generator.Seed)
        return "the generator's seed differs";
    return Difference(p, s);
}

TEST(FlockDef, SeedsWhatTheFlocksPiecesSeed) {
    const struct {
        TCase Case;
        bool Seeded; // the definition gives the seed; else the holder has fixed it
    } cases[] = {
        {{"the window's flock", 7, 400, 750, 500, 250, 0}, true},
        {{"every setting changed",
          8,
          400,
          750,
          500,
          250,
          0,
          {{"close-distance", "14"},
           {"neighbour-room", "7"},
           {"kick-chance", "0.35"},
           {"start-speed", "9"}}},
         true},
        {{"a crowded box", 9, 6750, 300, 300, 100, 0}, true},
        {{"a table beyond the window's room", 10, 9000, 1000, 1000, 40, 0}, true},
        {{"the holder's fixed seed", 11, 400, 750, 500, 250, 0}, false},
    };
    for (const auto& [c, seeded] : cases) {
        SCOPED_TRACE(c.Name);
        // As the tool, the module and the page seeded: the depth and the
        // settings set in the flock, the seed fixed, then the count in the box.
        TFlock by_hand;
        for (const auto& [name, value] : c.Settings)
            ASSERT_EQ(SetSetting(by_hand.Settings, name, value), "");
        by_hand.FieldDepth = c.Depth;
        rtl::FixRandomSeed(by_hand.Generator, c.Seed);
        SeedFlock(by_hand, c.Count, c.Width, c.Height);

        TFlockDef def;
        def.Count = c.Count;
        def.Width = c.Width;
        def.Height = c.Height;
        def.Depth = c.Depth;
        for (const auto& [name, value] : c.Settings)
            ASSERT_EQ(SetSetting(def.Settings, name, value), "");
        TFlock defined;
        if (seeded)
            def.Seed = c.Seed;
        else
            rtl::FixRandomSeed(defined.Generator, c.Seed);
        SeedFlock(defined, def);
        EXPECT_EQ(SeedingDifference(defined, by_hand), "");
        EXPECT_EQ(defined.Steps, 0);
    }
}

// A refused definition leaves the flock as it was, its depth and settings too.
TEST(FlockDef, ARefusalLeavesTheFlockAsItWas) {
    TFlockDef good;
    good.Seed = 3;
    TFlock seeded;
    SeedFlock(seeded, good);
    const struct {
        const char* What;
        int32_t Count, Width, Height, Depth;
        const char* Message;
    } cases[] = {
        {"no bidule", 0, 750, 500, 40, "the count 0 is below 1"},
        {"no depth", 400, 750, 500, 0, "the box 750x500x0 is empty"},
        {"more than the cells", 61, 20, 30, 10, "the count 61 is above the 6 cells of the box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TFlockDef bad;
        bad.Count = c.Count;
        bad.Width = c.Width;
        bad.Height = c.Height;
        bad.Depth = c.Depth;
        bad.Seed = 9;
        ASSERT_EQ(SetSetting(bad.Settings, "kick-chance", "0.5"), "");
        TFlock f = seeded;
        try {
            SeedFlock(f, bad);
            ADD_FAILURE() << "seeded";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        EXPECT_EQ(SeedingDifference(f, seeded), "");
    }
}

// StepFlock against the phases put together by hand, as the tool's step was:
// checked, counted, on threads or in order. The threads are seen taken by the
// updates they ran again, which the update in order never runs.
TEST(StepDef, StepsAsThePhasesPutTogether) {
    const TCase window{"the window's flock", 71, 400, 750, 500, 250, 6};
    const TCase crowded{"the soak's box", 72, 6750, 300, 300, 100, 4};
    const TCase large{"enough for the threads", 73, ParallelUpdateFrom, 1000, 500, 100, 2};
    const struct {
        const TCase& Case;
        int32_t Threads; // offered; 0: none
        bool Checked, Counting;
        bool ThreadsTaken;
    } cases[] = {
        {window, 0, false, false, false}, {window, 0, false, true, false},
        {window, 0, true, false, false},  {window, 0, true, true, false},
        {crowded, 2, false, true, false}, {large, 2, false, false, true},
        {large, 3, false, true, true},    {large, 2, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Case.Name) + ", " + std::to_string(c.Threads) + " threads" +
                     (c.Checked ? ", checked" : "") + (c.Counting ? ", counted" : ""));
        TFlock by_hand = Seeded(c.Case);
        TFlock stepped = by_hand;
        TFlockCheck hand_check, step_check;
        if (c.Checked) {
            ASSERT_EQ(StartFlockCheck(hand_check, by_hand), "");
            ASSERT_EQ(StartFlockCheck(step_check, stepped), "");
        }
        std::unique_ptr<TFlockWorkers> workers;
        if (c.Threads > 0)
            workers = std::make_unique<TFlockWorkers>(c.Threads);
        TStepDef def;
        def.Workers = workers.get();
        def.Check = c.Checked ? &step_check : nullptr;
        def.Counting = c.Counting;
        for (int32_t step = 1; step <= c.Case.Steps; ++step) {
            if (c.Checked) {
                ASSERT_EQ(CheckedStep(hand_check, by_hand, step, c.Counting), "");
            } else {
                UpdateFlock(by_hand, c.Counting);
                FormCentre(by_hand);
            }
            ASSERT_EQ(StepFlock(stepped, def), "");
            ASSERT_EQ(Difference(stepped, by_hand), "") << "step " << step;
            EXPECT_EQ(stepped.StepCounted, c.Counting);
        }
        if (workers) {
            EXPECT_EQ(workers->Knobs().RunAgain > 0, c.ThreadsTaken);
        }
    }
}

// A checked step's fault is the checker's message, with the number of the
// step made.
TEST(StepDef, ACheckedStepGivesTheFault) {
    const TCase c{"the window's flock", 81, 400, 750, 500, 250, 0};
    TFlock f = Seeded(c);
    TFlockCheck check;
    ASSERT_EQ(StartFlockCheck(check, f), "");
    TStepDef def;
    def.Check = &check;
    for (int step = 1; step <= 3; ++step)
        ASSERT_EQ(StepFlock(f, def), "");
    // A number in a cell of the margin, which no update writes.
    f.CellGrid(-1, -1, -1) = 7;
    EXPECT_EQ(StepFlock(f, def), "step 4, a cell changed that no update moved into or out of");
}

// The workers a program offers are made only where they pay.
TEST(StepDef, WorkersAreMadeWhereTheyPay) {
    const struct {
        int64_t Count;
        int32_t Threads;
        bool Made;
    } cases[] = {
        {400, 4, false},
        {ParallelUpdateFrom - 1, 4, false},
        {ParallelUpdateFrom, 1, false},
        {ParallelUpdateFrom, 2, true},
        {1000000, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Count) + " bidules, " + std::to_string(c.Threads));
        const std::unique_ptr<TFlockWorkers> w = StepWorkers(c.Count, c.Threads);
        EXPECT_EQ(w != nullptr, c.Made);
        if (w) {
            EXPECT_EQ(w->Threads(), c.Threads);
        }
        const int64_t cells = GridCells(1000, 1000, 1000);
        EXPECT_EQ(StepWorkersBytes(c.Count, cells, c.Threads),
                  c.Made ? ParallelUpdateBytes(cells, c.Threads) : 0);
    }
}

} // namespace
