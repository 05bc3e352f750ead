// The flock's update spread over several threads, with the result of the
// updates made one after the other, bit for bit. The caller owns the workers
// and passes them to each step; they hold nothing of any flock between steps
// but scratch room, so one set of workers may serve several flocks in turn
// (one at a time).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bidules/flock.h"

// The room the parallel update keeps between steps; its parts are the
// flock's sources' own.
struct TParallelScratch;

// Threads that share the items of a task: the caller's and Threads() - 1
// more, which wait for work between tasks.
class TFlockWorkers {
  public:
    explicit TFlockWorkers(int32_t threads); // 1 or more
    ~TFlockWorkers();
    TFlockWorkers(const TFlockWorkers&) = delete;
    TFlockWorkers& operator=(const TFlockWorkers&) = delete;

    int32_t Threads() const { return int32_t(Others.size()) + 1; }

    // Runs task(context, begin, end) over the items from 0 to items - 1, in
    // runs of `chunk` (1 or more; at most 65535 runs) that each thread takes
    // as it comes free, the caller's among them; returns once every run is
    // done. A thread that is slow to come (the machine's cores busy with
    // other work) finds the runs taken and holds nothing up.
    using TTask = void (*)(void* context, int32_t begin, int32_t end);
    void Run(TTask task, void* context, int32_t items, int32_t chunk);

    TParallelScratch& Scratch() { return *Room; }

    // Bidules speculated at once; 0 lets the update choose from the count.
    int32_t Window = 0;
    // A fault for the tests alone: every speculated update is committed,
    // whether or not an earlier update of its window wrote a cell it read.
    bool CommitUnchecked = false;
    // Updates that met an earlier one of their window (or moved farther than
    // speculated) and were run again in order, since the workers were made.
    int64_t RunAgain = 0;

  private:
    void Work();
    // Takes and runs the task's runs while round `round` has some left.
    void Help(uint32_t round);

    std::vector<std::thread> Others;
    std::unique_ptr<TParallelScratch> Room;
    // The task, set before its round is published and kept until it is done.
    std::atomic<TTask> Task{nullptr};
    std::atomic<void*> Context{nullptr};
    std::atomic<int32_t> Items{0}, Chunk{1};
    std::atomic<uint32_t> Round{0}; // the task's number, which the waiting threads watch
    // The round (high 32 bits), its runs (next 16) and the next run to take
    // (low 16), in one word, so that a run is taken only in its own round.
    std::atomic<uint64_t> Claim{0};
    std::atomic<int32_t> Done{0}; // runs done in the round
    std::atomic<bool> Stopping{false};
};

// UpdateFlock on the workers' threads: the same state, to the bit, as
// UpdateFlock(f) gives (table, grid, sums, generator, counters, step counts,
// notes, step count). With an AfterUpdate hook set, it runs the updates in
// order on the caller's thread, as UpdateFlock does.
void UpdateFlock(TFlock& f, TFlockWorkers& workers);

// Below this many bidules a program updates the flock in order on one
// thread: there the commits in order and the threads' waits for each other
// take about what the threads save, or more.
constexpr int32_t ParallelUpdateFrom = 20000;

// Whether a flock of n bidules is better stepped on `threads` threads.
constexpr bool ParallelUpdatePays(int64_t n, int32_t threads) {
    return threads > 1 && n >= ParallelUpdateFrom;
}

// Bytes `threads` workers keep for a flock in a grid of that many cells,
// beside the flock's own (FlockBytes).
int64_t ParallelUpdateBytes(int64_t gridCells, int32_t threads);
