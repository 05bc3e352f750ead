// Threads that share the items of a task: the caller's and Threads() - 1
// more, which wait for work between tasks. They hold nothing of any model:
// a model's step hands them its items and takes its results back whole.
// Which thread does which item never changes a result, as every item writes
// only its own outputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace models {

class TWorkers {
  public:
    explicit TWorkers(int32_t threads); // 1 or more
    ~TWorkers();
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    int32_t Threads() const { return int32_t(Others.size()) + 1; }

    // Runs task(context, thread, begin, end) over the items 0 to items - 1 in
    // runs of `chunk` (1 or more; fewer than 2^32 runs), which each thread
    // takes as it comes free, the last first, the caller's among them
    // (thread 0; the others 1 to Threads() - 1, so that a task may keep
    // scratch room for each); returns once every run is done.
    using TTask = void (*)(void* context, int32_t thread, int64_t begin, int64_t end);
    void Run(TTask task, void* context, int64_t items, int64_t chunk);

  private:
    void Work(int32_t thread);
    // Takes and runs the runs of round `round` while it has some left.
    void Help(int32_t thread, uint32_t round);

    std::vector<std::thread> Others;
    // The task, set before its round is published and kept until its runs
    // are done: a thread reads them only once it holds a run of the round.
    TTask Task = nullptr;
    void* Context = nullptr;
    int64_t Items = 0, Chunk = 1, Runs = 0;
    std::atomic<uint32_t> Round{0}; // the task's number, which the waiting threads watch
    // The round (high 32 bits) and the runs left to take (low 32), in one
    // word, so that a run is taken only in its own round: a thread slow to
    // come finds the runs taken and holds nothing up.
    std::atomic<uint64_t> Claim{0};
    std::atomic<int64_t> Done{0}; // runs done in the round
    std::atomic<bool> Stopping{false};
};

// Runs f(thread, begin, end) over [0, items) in runs of `chunk` on the
// workers, or run after run on the caller's thread alone when there are none.
template <class F> void ForThreadRuns(TWorkers* workers, int64_t items, int64_t chunk, F&& f) {
    if (items <= 0)
        return;
    chunk = chunk < 1 ? 1 : chunk;
    if (workers == nullptr || workers->Threads() == 1 || items <= chunk) {
        for (int64_t b = 0; b < items; b += chunk)
            f(int32_t(0), b, b + chunk < items ? b + chunk : items);
        return;
    }
    workers->Run([](void* c, int32_t t, int64_t b, int64_t e) { (*static_cast<F*>(c))(t, b, e); },
                 &f, items, chunk);
}

// The same for an f(begin, end) that needs no room of its own.
template <class F> void ForRuns(TWorkers* workers, int64_t items, int64_t chunk, F&& f) {
    ForThreadRuns(workers, items, chunk, [&f](int32_t, int64_t b, int64_t e) { f(b, e); });
}

} // namespace models
