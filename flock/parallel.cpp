// The parallel update: a speculative window checked in order.
//
// A window's draws are taken first, in the updates' order; the threads then
// speculate every update of the window from the state at its start, each
// writing only its own outcome; last, the caller's thread commits the
// outcomes in the bidules' order, and runs again in order any update whose
// cells (the 27 around its own and those its move probed) an earlier commit
// of the window wrote. The sums are added at the commit, in that order: a
// float sum depends on its order. Why this is the update in order to the bit:
// docs/parallel.md; anything that changes what an update reads or writes must
// keep that argument true.

#include "bidules/parallel.h"

#include <algorithm>

#include "bidules/flock_internal.h"
#include "update.h"

using namespace bidules_update;

namespace {

// Move passes an update may take in its speculation; one that needs more
// gives up and is run again in order.
constexpr int32_t SpeculatedPasses = 4;

// An update as speculated from the window's start.
struct TOutcome {
    TBidule Record;
    uint64_t From = 0;                      // the grid index of the cell it leaves
    uint64_t Probes[SpeculatedPasses] = {}; // the cells its move probed; the last it takes
    TSpeedNote Note;
    uint8_t Passes = 0;   // move passes made; 0: gave up, run it again in order
    uint8_t Rules = 0;    // counting: the rule, the kick and the limit it took, as bits
    uint8_t Bounces = 0;  // counting
    uint8_t LeftOut = 0;  // pushes left out
    uint8_t ListFull = 0; // neighbours found past the list's room
};

enum : uint8_t { CloseBit = 1, AlignBit = 2, CentreBit = 4, KickBit = 8, LimitedBit = 16 };

} // namespace

struct TParallelScratch {
    std::vector<TDrawn> Drawn;      // the window's draws
    std::vector<TOutcome> Outcomes; // the window's speculations
    // One bit a grid cell: written by an update of the window committed so far.
    std::vector<uint64_t> Written;
    std::vector<uint64_t> Marked; // the bits set, to clear them at the window's end
};

namespace {

// Rounds a waiting thread spins before it sleeps: a window's parts follow
// each other within microseconds, far less than a sleep and a wake-up take.
// Past the first rounds it spins by yielding, so that with more threads than
// free cores the threads it waits for get the core.
constexpr int32_t SpinRounds = 1 << 12, PauseRounds = 1 << 8;

inline void Pause(int32_t round) {
    if (round >= PauseRounds) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

TFlockWorkers::TFlockWorkers(int32_t threads)
    : Room(std::make_unique<TParallelScratch>()), KnobRoom(std::make_unique<TParallelKnobs>()) {
    for (int32_t part = 1; part < threads; ++part)
        Others.emplace_back([this] { Work(); });
}

TFlockWorkers::~TFlockWorkers() {
    Stopping.store(true, std::memory_order_relaxed);
    Round.fetch_add(1, std::memory_order_release);
    Round.notify_all();
    for (std::thread& t : Others)
        t.join();
}

void TFlockWorkers::Work() {
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = Round.load(std::memory_order_acquire);
        for (int32_t k = 0; now == seen && k < SpinRounds; ++k) {
            Pause(k);
            now = Round.load(std::memory_order_acquire);
        }
        while (now == seen) {
            Round.wait(seen, std::memory_order_acquire);
            now = Round.load(std::memory_order_acquire);
        }
        seen = now;
        if (Stopping.load(std::memory_order_relaxed))
            return;
        Help(now);
    }
}

void TFlockWorkers::Help(uint32_t round) {
    // Read before the first run is taken: a run taken in this round proves
    // that the round was not over, so that these were still its own.
    const TTask task = Task.load(std::memory_order_relaxed);
    void* const context = Context.load(std::memory_order_relaxed);
    const int32_t items = Items.load(std::memory_order_relaxed);
    const int32_t chunk = Chunk.load(std::memory_order_relaxed);
    uint64_t claim = Claim.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t runs = uint32_t(claim >> 16) & 0xFFFFu, next = uint32_t(claim) & 0xFFFFu;
        if (uint32_t(claim >> 32) != round || next >= runs)
            return;
        if (!Claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            continue;
        const int32_t begin = int32_t(next) * chunk;
        task(context, begin, std::min(items, begin + chunk));
        if (Done.fetch_add(1, std::memory_order_acq_rel) + 1 == int32_t(runs))
            Done.notify_one();
        claim = Claim.load(std::memory_order_acquire);
    }
}

void TFlockWorkers::Run(TTask task, void* context, int32_t items, int32_t chunk) {
    if (items <= 0)
        return;
    if (Others.empty()) {
        task(context, 0, items);
        return;
    }
    // The claim's word counts the runs in 16 bits.
    chunk = std::max(chunk, (items + 0xFFFE) / 0xFFFF);
    const int32_t runs = (items + chunk - 1) / chunk;
    Task.store(task, std::memory_order_relaxed);
    Context.store(context, std::memory_order_relaxed);
    Items.store(items, std::memory_order_relaxed);
    Chunk.store(chunk, std::memory_order_relaxed);
    Done.store(0, std::memory_order_relaxed);
    const uint32_t round = Round.load(std::memory_order_relaxed) + 1;
    Claim.store(uint64_t(round) << 32 | uint64_t(runs) << 16, std::memory_order_release);
    Round.store(round, std::memory_order_release);
    Round.notify_all();
    Help(round);
    int32_t done = Done.load(std::memory_order_acquire);
    for (int32_t k = 0; done != runs && k < SpinRounds; ++k) {
        Pause(k);
        done = Done.load(std::memory_order_acquire);
    }
    while (done != runs) {
        Done.wait(done, std::memory_order_acquire);
        done = Done.load(std::memory_order_acquire);
    }
}

namespace {

// The draws of bidule i's update, from the generator, as Steer would take them.
BIDULES_INLINE void Draw(TFlock& f, TDrawn& d) {
    TLiveDraws live = LiveDraws(f);
    d.Kicked = live.Kick(f.Settings.KickChance, d.X, d.Y, d.Z);
}

// The move speculated: each cell it comes to is noted as a probe, and it is
// taken when free, or when it is the cell the bidule leaves.
struct TTakeSpeculated {
    const int32_t* Cells;
    size_t From;
    TOutcome& Outcome;
    BIDULES_INLINE void Another() {}
    BIDULES_INLINE bool Takes(int32_t pass, size_t to) {
        Outcome.Probes[pass] = to;
        if (to == From || Cells[to] <= 0) {
            Outcome.Passes = uint8_t(pass + 1);
            return true;
        }
        return false;
    }
};

// Bidule i's update speculated from the state as it is, written to o alone.
// The move sees i's own cell free, as the update in order has freed it.
template <bool Counting>
BIDULES_INLINE void Speculate(const TFlock& f, int32_t i, const TDrawn& d, TOutcome& o) {
    TBidule b = f.Bidules[size_t(i)];
    TFlockCounters counters;
    TStepCounts counts;
    TDrawnDraws draws{d};
    const TCell old =
        Steer<Counting>(f, i, b, counters, counts, draws, i <= MaxBidules ? &o.Note : nullptr);
    const size_t from = f.CellGrid.Index(old.X, old.Y, old.Z);
    o.From = from;
    o.Passes = 0;
    TTakeSpeculated take{f.CellGrid.Cells.data(), from, o};
    Move<Counting>(f, b, counts, SpeculatedPasses, take);
    o.Record = b;
    o.LeftOut = uint8_t(counters.PushesLeftOut);
    o.ListFull = uint8_t(counters.NeighbourListFull);
    if constexpr (Counting) {
        o.Rules = uint8_t((counts.Close ? CloseBit : 0) | (counts.Align ? AlignBit : 0) |
                          (counts.Centre ? CentreBit : 0) | (counts.Kicks ? KickBit : 0) |
                          (counts.Limited ? LimitedBit : 0));
        o.Bounces = uint8_t(counts.Bounces);
    }
}

BIDULES_INLINE bool Bit(const std::vector<uint64_t>& bits, uint64_t k) {
    return (bits[k >> 6] >> (k & 63)) & 1;
}

// Whether any of the three bits from k is set.
BIDULES_INLINE bool AnyOfThree(const std::vector<uint64_t>& bits, uint64_t k) {
    const uint64_t word = k >> 6, at = k & 63;
    uint64_t run = bits[word] >> at;
    if (at > 61)
        run |= bits[word + 1] << (64 - at);
    return (run & 7) != 0;
}

BIDULES_INLINE void Mark(TParallelScratch& s, uint64_t k) {
    uint64_t& word = s.Written[k >> 6];
    const uint64_t bit = uint64_t(1) << (k & 63);
    if ((word & bit) == 0) {
        word |= bit;
        s.Marked.push_back(k);
    }
}

// Whether an update committed earlier in the window wrote a cell o read.
BIDULES_INLINE bool Meets(const TParallelScratch& s, const TCellGrid& g, const TOutcome& o) {
    const uint64_t first = o.From - uint64_t(g.StrideX) - uint64_t(g.StrideY) - 1;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b)
            if (AnyOfThree(s.Written, first + uint64_t(a * g.StrideX + b * g.StrideY)))
                return true;
    for (int32_t p = 0; p < o.Passes; ++p)
        if (Bit(s.Written, o.Probes[p]))
            return true;
    return false;
}

// Puts a speculated update into the state, as the update in order would have left it.
template <bool Counting> BIDULES_INLINE void Commit(TFlock& f, int32_t i, const TOutcome& o) {
    int32_t* cells = f.CellGrid.Cells.data();
    const uint64_t to = o.Probes[o.Passes - 1];
    cells[o.From] = 0;
    cells[to] = i;
    f.Bidules[size_t(i)] = o.Record;
    f.SumX += o.Record.X;
    f.SumY += o.Record.Y;
    f.SumZ += o.Record.Z;
    f.Counters.PushesLeftOut += o.LeftOut;
    f.Counters.NeighbourListFull += o.ListFull;
    f.Counters.ExtraMovePasses += uint64_t(o.Passes - 1);
    if constexpr (Counting) {
        TStepCounts& c = f.StepCounts;
        c.Close += (o.Rules & CloseBit) != 0;
        c.Align += (o.Rules & AlignBit) != 0;
        c.Centre += (o.Rules & CentreBit) != 0;
        c.Kicks += (o.Rules & KickBit) != 0;
        c.Limited += (o.Rules & LimitedBit) != 0;
        c.Bounces += o.Bounces;
        c.ExtraPasses += o.Passes - 1;
    }
    if (i <= MaxBidules)
        f.SpeedNotes[size_t(i)] = o.Note;
}

// Asks for what the commit of o will read and write: the bits of its cells,
// its cells and its record. Another thread may have speculated it: none of it
// need be in this core's caches.
BIDULES_INLINE void FetchCommit(const TParallelScratch& s, const TFlock& f, int32_t i,
                                const TOutcome& o) {
    const uint64_t first = o.From - uint64_t(f.CellGrid.StrideX) - uint64_t(f.CellGrid.StrideY) - 1;
    for (int32_t a = 0; a < 3; ++a) {
        const uint64_t row = first + uint64_t(a * f.CellGrid.StrideX);
        __builtin_prefetch(&s.Written[row >> 6]);
        __builtin_prefetch(&s.Written[(row + uint64_t(2 * f.CellGrid.StrideY) + 2) >> 6]);
    }
    __builtin_prefetch(&f.CellGrid.Cells[o.From], 1);
    __builtin_prefetch(&f.CellGrid.Cells[o.Probes[0]], 1);
    __builtin_prefetch(&f.Bidules[size_t(i)], 1);
}
// How many updates ahead the commit asks for what it will need.
constexpr int32_t CommitAhead = 8;

BIDULES_INLINE uint64_t CellIndexOf(const TFlock& f, int32_t i) {
    const TBidule& b = f.Bidules[size_t(i)];
    return f.CellGrid.Index(CellIndex(b.X), CellIndex(b.Y), CellIndex(b.Z));
}

// The window of a step of n bidules on `threads` threads: long enough that
// the threads' waits for each other cost little beside it, short enough that
// two of its updates rarely meet (in a window of w bidules among n, an update
// meets an earlier one about w / 2 times its neighbours over n).
constexpr int32_t MinWindowPerThread = 64, MaxWindowPerThread = 1024;
int32_t WindowFor(int32_t n, int32_t threads) {
    return std::clamp(n / 32, MinWindowPerThread * threads, MaxWindowPerThread * threads);
}

struct TWindowTask {
    const TFlock* Flock;
    TParallelScratch* Scratch;
    int32_t First; // the window's first bidule
    bool FetchAhead;
};

// Runs of this many updates are what the threads take in turn.
constexpr int32_t RunLength = 32;

template <bool Counting> void SpeculateRun(void* context, int32_t begin, int32_t end) {
    const TWindowTask& t = *static_cast<const TWindowTask*>(context);
    const TFlock& f = *t.Flock;
    const TDrawn* drawn = t.Scratch->Drawn.data();
    TOutcome* outcomes = t.Scratch->Outcomes.data();
    if (t.FetchAhead && end - begin > 2) {
        const int32_t first = t.First + begin, last = t.First + end - 1;
        FetchBlock(f, first);
        FetchBlock(f, first + 1);
        FetchNeighbours(f, first);
        for (int32_t i = first; i <= last - 2; ++i) {
            FetchBlock(f, i + 2);
            FetchNeighbours(f, i + 1);
            Speculate<Counting>(f, i, drawn[i - t.First], outcomes[i - t.First]);
        }
        Speculate<Counting>(f, last - 1, drawn[last - 1 - t.First], outcomes[last - 1 - t.First]);
        Speculate<Counting>(f, last, drawn[last - t.First], outcomes[last - t.First]);
        return;
    }
    for (int32_t k = begin; k < end; ++k)
        Speculate<Counting>(f, t.First + k, drawn[k], outcomes[k]);
}

template <bool Counting> void UpdateAllParallel(TFlock& f, TFlockWorkers& workers) {
    TParallelScratch& s = workers.Scratch();
    const int32_t n = f.BiduleCount;
    const int32_t window =
        workers.Knobs().Window > 0 ? workers.Knobs().Window : WindowFor(n, workers.Threads());
    s.Drawn.resize(size_t(window));
    s.Outcomes.resize(size_t(window));
    const size_t words = f.CellGrid.Cells.size() / 64 + 2;
    if (s.Written.size() != words)
        s.Written.assign(words, 0);
    s.Marked.clear();
    s.Marked.reserve(2 * size_t(window));
    const size_t bytes = f.CellGrid.Cells.size() * sizeof(int32_t) + size_t(n) * sizeof(TBidule);
    TWindowTask task{&f, &s, 0, bytes > FetchAheadBytes};
    for (int32_t first = 1; first <= n; first += window) {
        const int32_t count = std::min(window, n - first + 1);
        for (int32_t k = 0; k < count; ++k)
            Draw(f, s.Drawn[size_t(k)]);
        task.First = first;
        workers.Run(SpeculateRun<Counting>, &task, count, RunLength);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = first + k;
            const TOutcome& o = s.Outcomes[size_t(k)];
            if (task.FetchAhead) {
                // The outcome first (another core may have written it), then what it names.
                if (k + 2 * CommitAhead < count) {
                    const char* next =
                        reinterpret_cast<const char*>(&s.Outcomes[size_t(k + 2 * CommitAhead)]);
                    __builtin_prefetch(next);
                    __builtin_prefetch(next + sizeof(TOutcome) - 1);
                }
                if (k + CommitAhead < count)
                    FetchCommit(s, f, i + CommitAhead, s.Outcomes[size_t(k + CommitAhead)]);
            }
            if (o.Passes > 0 && (workers.Knobs().CommitUnchecked || !Meets(s, f.CellGrid, o))) {
                Commit<Counting>(f, i, o);
                Mark(s, o.From);
                Mark(s, o.Probes[o.Passes - 1]);
            } else {
                ++workers.Knobs().RunAgain;
                TDrawnDraws draws{s.Drawn[size_t(k)]};
                Update<Counting>(f, i, draws);
                Mark(s, o.From);
                Mark(s, CellIndexOf(f, i));
            }
        }
        for (uint64_t k : s.Marked)
            s.Written[k >> 6] = 0;
        s.Marked.clear();
    }
}

} // namespace

void UpdateFlock(TFlock& f, TFlockWorkers& workers, bool counting) {
    if (f.AfterUpdate.Call != nullptr) {
        UpdateFlock(f, counting);
        return;
    }
    f.SumX = f.SumY = f.SumZ = 0;
    if (counting) {
        f.StepCounts = TStepCounts{};
        UpdateAllParallel<true>(f, workers);
    } else {
        UpdateAllParallel<false>(f, workers);
    }
    f.StepCounted = counting;
    ++f.Steps;
}

int64_t ParallelUpdateBytes(int64_t gridCells, int32_t threads) {
    const int64_t window = int64_t(MaxWindowPerThread) * threads;
    return (gridCells / 64 + 2) * 8 + window * int64_t(sizeof(TDrawn) + sizeof(TOutcome) + 2 * 8);
}

std::unique_ptr<TFlockWorkers> StepWorkers(int64_t n, int32_t threads) {
    if (!ParallelUpdatePays(n, threads))
        return nullptr;
    return std::make_unique<TFlockWorkers>(threads);
}

int64_t StepWorkersBytes(int64_t n, int64_t gridCells, int32_t threads) {
    return ParallelUpdatePays(n, threads) ? ParallelUpdateBytes(gridCells, threads) : 0;
}
