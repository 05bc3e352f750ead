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

// Threads that run the parts of a task: the caller's and Threads() - 1 more,
// which wait for work between tasks.
class TFlockWorkers {
  public:
    explicit TFlockWorkers(int32_t threads); // 1 or more
    ~TFlockWorkers();
    TFlockWorkers(const TFlockWorkers&) = delete;
    TFlockWorkers& operator=(const TFlockWorkers&) = delete;

    int32_t Threads() const { return int32_t(Others.size()) + 1; }

    // Runs task(context, part) for every part from 0 to Threads() - 1, part 0
    // on the caller's thread, and returns once all have returned.
    void Run(void (*task)(void* context, int32_t part), void* context);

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
    void Work(int32_t part);

    std::vector<std::thread> Others;
    std::unique_ptr<TParallelScratch> Room;
    void (*Task)(void*, int32_t) = nullptr;
    void* Context = nullptr;
    std::atomic<uint32_t> Round{0};  // a new task's number
    std::atomic<int32_t> Running{0}; // parts of the task not done yet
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
