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

void TWorkers::Help(int32_t thread) {
    for (;;) {
        const int64_t begin = Next.fetch_add(Chunk, std::memory_order_relaxed);
        if (begin >= Items)
            return;
        const int64_t end = begin + Chunk < Items ? begin + Chunk : Items;
        Task(Context, thread, begin, end);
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
        Help(thread);
        if (Busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Busy.notify_one();
    }
}

void TWorkers::Run(TTask task, void* context, int64_t items, int64_t chunk) {
    Task = task;
    Context = context;
    Items = items;
    Chunk = chunk < 1 ? 1 : chunk;
    Next.store(0, std::memory_order_relaxed);
    Busy.store(int32_t(Others.size()) + 1, std::memory_order_relaxed);
    // The release publishes the task's fields to every thread that sees the new round.
    Round.fetch_add(1, std::memory_order_release);
    Round.notify_all();
    Help(0);
    // The caller leaves the round last: the task's fields stay valid until
    // every other thread is out of it.
    if (Busy.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        for (int32_t i = 0; i < SpinRounds; ++i) {
            if (Busy.load(std::memory_order_acquire) == 0)
                return;
            Pause();
        }
        for (int32_t b = Busy.load(std::memory_order_acquire); b != 0;
             b = Busy.load(std::memory_order_acquire))
            Busy.wait(b, std::memory_order_acquire);
    }
}

} // namespace models
