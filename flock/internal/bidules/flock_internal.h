// The flock's own pieces beneath SeedFlock(def) and StepFlock: the phases of
// a step, the seeding from what the flock holds, the parallel update's
// decision and its settings for the tests. Only the flock's sources and the
// tests see this header; programs seed and step through bidules/flock.h.
#pragma once

#include <cstdint>
#include <string>

#include "bidules/flock.h"

// Seeds n bidules (1 or more, and no more than the box has cells) in a box of
// width x height x FieldDepth pixels, with the flock's settings, from
// rtl::Randomize of its generator, and forms the centre. The table grows to n
// when it has less room. Refuses as SeedFlock(def) does, leaving the flock as
// it was.
void SeedFlock(TFlock& f, int32_t n, int32_t width, int32_t height);

// The phases of a step. UpdateFlock resets the sums, then runs UpdateBidule
// for 1..BiduleCount, counting what they did when asked; FormCentre forms the
// centre from the sums, keeping it as it is when there is no bidule.
void UpdateFlock(TFlock& f, bool counting = false);
void FormCentre(TFlock& f);

// UpdateFlock on the workers' threads: the same state, to the bit, as
// UpdateFlock(f) gives (table, grid, sums, generator, counters, step counts,
// notes, step count). With an AfterUpdate hook set, it runs the updates in
// order on the caller's thread, as UpdateFlock does.
void UpdateFlock(TFlock& f, TFlockWorkers& workers, bool counting = false);

// The updates and the centre with every check in place; "" or "step S,
// bidule I: what", S being `step`.
std::string CheckedStep(TFlockCheck& c, TFlock& f, int64_t step, bool counting = false);

// Below this many bidules a flock is updated in order on one thread: there
// the commits in order and the threads' waits for each other take about what
// the threads save, or more.
constexpr int32_t ParallelUpdateFrom = 20000;

// Whether a flock of n bidules is better stepped on `threads` threads.
constexpr bool ParallelUpdatePays(int64_t n, int32_t threads) {
    return threads > 1 && n >= ParallelUpdateFrom;
}

// Bytes `threads` workers keep for a flock in a grid of that many cells.
int64_t ParallelUpdateBytes(int64_t gridCells, int32_t threads);

// The parallel update's settings and tallies, for the tests.
struct TParallelKnobs {
    // Bidules speculated at once; 0 lets the update choose from the count.
    int32_t Window = 0;
    // A fault for the tests alone: every speculated update is committed,
    // whether or not an earlier update of its window wrote a cell it read.
    bool CommitUnchecked = false;
    // Updates that met an earlier one of their window (or moved farther than
    // speculated) and were run again in order, since the workers were made.
    int64_t RunAgain = 0;
    // Microseconds the caller waits on a run another thread took before it
    // runs it itself; 0 (for the tests): at once, rather than take another.
    int32_t StealAfter = 100;
    // For the tests: thread 1 sleeps this many microseconds before each run
    // it takes, as a thread the machine does not run.
    int32_t Stall = 0;
    // A fault for the tests alone: a run is taken as done when any round did
    // it, so that the caller may commit another round's outcomes.
    bool AnyRoundDone = false;
    // Runs the caller ran itself after another thread took them.
    int64_t Stolen = 0;
};
