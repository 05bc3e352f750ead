#include "bidules/model_workers.h"

namespace models {

namespace {

// A waiting thread spins this many rounds before it sleeps: the phases of a
// step follow each other within microseconds, far less than a wake-up takes.
constexpr int32_t SpinRounds = 1 << 14;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

TWorkers::TWorkers(int32_t threads) {
    for (int32_t i = 1; i < threads; ++i)
        Others.emplace_back([this, i] { Work(i); });
}

TWorkers::~TWorkers() {
    Stopping.store(true);
    Round.fetch_add(1);
    Round.notify_all();
    for (std::thread& t : Others)
        t.join();
}

void TWorkers::Help(int32_t thread, uint32_t round) {
    // The claim counts down the runs left: a thread reads nothing of the task
    // but the claim until it holds a run of its round, which keeps the round
    // (and so the task's fields) alive until that run is done.
    uint64_t claim = Claim.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(claim >> 32) != round || (claim & 0xffffffffu) == 0)
            return;
        if (!Claim.compare_exchange_weak(claim, claim - 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            continue;
        const int64_t begin = int64_t((claim & 0xffffffffu) - 1) * Chunk;
        const int64_t end = begin + Chunk < Items ? begin + Chunk : Items;
        Task(Context, thread, begin, end);
        Done.fetch_add(1, std::memory_order_acq_rel);
        Done.notify_one();
        claim = Claim.load(std::memory_order_acquire);
    }
}

void TWorkers::Work(int32_t thread) {
    uint32_t seen = 0;
    for (;;) {
        uint32_t round = Round.load(std::memory_order_acquire);
        for (int32_t i = 0; round == seen && i < SpinRounds; ++i) {
            Pause();
            round = Round.load(std::memory_order_acquire);
        }
        if (round == seen) {
            Round.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = round;
        if (Stopping.load())
            return;
        Help(thread, round);
    }
}

void TWorkers::Run(TTask task, void* context, int64_t items, int64_t chunk) {
    Task = task;
    Context = context;
    Items = items;
    Chunk = chunk < 1 ? 1 : chunk;
    Runs = (items + Chunk - 1) / Chunk;
    Done.store(0, std::memory_order_relaxed);
    const uint32_t round = Round.load(std::memory_order_relaxed) + 1;
    // The release publishes the task's fields to every thread that claims a run.
    Claim.store((uint64_t(round) << 32) | uint64_t(Runs), std::memory_order_release);
    Round.store(round, std::memory_order_release);
    Round.notify_all();
    Help(0, round);
    for (int32_t i = 0; i < SpinRounds; ++i) {
        if (Done.load(std::memory_order_acquire) == Runs)
            return;
        Pause();
    }
    for (int64_t d = Done.load(std::memory_order_acquire); d != Runs;
         d = Done.load(std::memory_order_acquire))
        Done.wait(d, std::memory_order_acquire);
}

} // namespace models
