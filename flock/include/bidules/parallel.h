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
// more, which wait for work between tasks (spinning a few tens of
// microseconds, then asleep in the kernel).
//
// A task is a round of runs of items. The caller publishes it (Start), then
// asks for its runs in their order (Await), each as soon as it is done, so
// that it may use the first runs while the others are still worked on. A
// run's outcome is written by the thread that ran it, in room of its own:
// Await says whose. The other threads take the runs as they come free; one
// that the machine does not run holds nothing up, as the caller then runs
// the runs it took itself (the task must only read what others may write
// meanwhile, and give the same outcome run twice).
class TFlockWorkers {
  public:
    explicit TFlockWorkers(int32_t threads); // 1 or more
    ~TFlockWorkers();
    TFlockWorkers(const TFlockWorkers&) = delete;
    TFlockWorkers& operator=(const TFlockWorkers&) = delete;

    int32_t Threads() const { return int32_t(Others.size()) + 1; }

    // task(context, arg, thread, begin, end) runs the items from begin to
    // end - 1 on thread `thread` (0 for the caller's), writing its outcome
    // where that thread alone writes.
    using TTask = void (*)(void* context, int64_t arg, int32_t thread, int32_t begin,
                           int32_t end);
    // Publishes the round of items 0 to items - 1 (1 or more), in runs of
    // `chunk` (1 or more; raised so that there are at most MaxRuns), and
    // returns at once; Runs() tells how many.
    void Start(TTask task, void* context, int64_t arg, int32_t items, int32_t chunk);
    int32_t Runs() const { return CurrentRuns; }
    int32_t RunLength() const { return CurrentChunk; }
    // Returns once run `run` of the round is done: the thread whose outcome
    // it is. The caller runs it itself when nobody took it yet, or when the
    // thread that took it has not finished it after StealAfter.
    int32_t Await(int32_t run);
    // The thread whose outcome run `run` is, if it is done already; else -1.
    int32_t DoneBy(int32_t run) const;
    // Returns once no other thread is in any round: after it, what the
    // rounds read may be changed and freed.
    void Quiesce();
    static constexpr int32_t MaxRuns = 4096;

    TParallelScratch& Scratch() { return *Room; }

    TParallelKnobs& Knobs() { return *KnobRoom; }

  private:
    void Work(int32_t thread);
    // Takes and runs the task's runs while round `round` has some left.
    void Help(uint32_t round, int32_t thread);
    // Notes run `run` of round `round` done by `thread`, unless another thread did first.
    void Finish(uint32_t round, int32_t run, int32_t thread);
    void RunOnCaller(int32_t run);

    std::vector<std::thread> Others;
    std::unique_ptr<TParallelScratch> Room;
    std::unique_ptr<TParallelKnobs> KnobRoom;
    // The task, set before its round is published and kept until the next.
    std::atomic<TTask> Task{nullptr};
    std::atomic<void*> Context{nullptr};
    std::atomic<int64_t> Arg{0};
    std::atomic<int32_t> Items{0}, Chunk{1};
    std::atomic<uint32_t> Round{0}; // the round's number, which the waiting threads watch
    // The round (high 32 bits), its runs (next 16) and the next run to take
    // (low 16), in one word, so that a run is taken only in its own round.
    std::atomic<uint64_t> Claim{0};
    // Each run's round (high 32 bits) and the thread that did it, plus one:
    // the stamp of the last round that did the run.
    std::unique_ptr<std::atomic<uint64_t>[]> Owners;
    std::atomic<int32_t> Busy{0}; // other threads inside a round
    std::atomic<bool> Stopping{false};
    // The caller's own copy of the round.
    TTask CurrentTask = nullptr;
    void* CurrentContext = nullptr;
    int64_t CurrentArg = 0;
    int32_t CurrentItems = 0, CurrentChunk = 1, CurrentRuns = 0;
    uint32_t CurrentRound = 0;
};

// The workers a program offers its steps (TStepDef::Workers) for a flock of
// n bidules, given that it may take `threads` threads: none when the flock is
// better stepped on the caller's thread alone, as a small one is.
std::unique_ptr<TFlockWorkers> StepWorkers(int64_t n, int32_t threads);

// Bytes the workers StepWorkers makes keep for a flock of n bidules in a
// grid of that many cells, beside the flock's own (FlockBytes): 0 when it
// makes none.
int64_t StepWorkersBytes(int64_t n, int64_t gridCells, int32_t threads);
