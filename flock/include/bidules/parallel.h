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

// The room the parallel update keeps between steps, and its settings and
// tallies for the tests: the flock's sources' own.
struct TParallelScratch;
struct TParallelKnobs;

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

    TParallelKnobs& Knobs() { return *KnobRoom; }

  private:
    void Work();
    // Takes and runs the task's runs while round `round` has some left.
    void Help(uint32_t round);

    std::vector<std::thread> Others;
    std::unique_ptr<TParallelScratch> Room;
    std::unique_ptr<TParallelKnobs> KnobRoom;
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

// The workers a program offers its steps (TStepDef::Workers) for a flock of
// n bidules, given that it may take `threads` threads: none when the flock is
// better stepped on the caller's thread alone, as a small one is.
std::unique_ptr<TFlockWorkers> StepWorkers(int64_t n, int32_t threads);

// Bytes the workers StepWorkers makes keep for a flock of n bidules in a
// grid of that many cells, beside the flock's own (FlockBytes): 0 when it
// makes none.
int64_t StepWorkersBytes(int64_t n, int64_t gridCells, int32_t threads);
