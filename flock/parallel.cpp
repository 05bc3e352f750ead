// The parallel update: a speculative window checked in order.
//
// A window's draws are taken first, in the updates' order; the threads then
// speculate every update of the window from the state as they find it, each
// writing only its own outcome; the caller's thread commits the outcomes in
// the bidules' order as their runs come done, while the later runs are still
// speculated, and runs again in order any update whose cells (the 27 around
// its own and those its move probed) an earlier commit of the window wrote.
// The sums are added at the commit, in that order: a float sum depends on
// its order. Why this is the update in order to the bit: docs/parallel.md;
// anything that changes what an update reads or writes must keep that
// argument true.

#include "bidules/parallel.h"

#include <algorithm>
#include <chrono>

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
    // The draws of the window being committed and of the next, by the window's parity.
    std::vector<TDrawn> Drawn[2];
    // Each thread's outcomes of the window's updates: thread t's from t * window.
    std::vector<TOutcome> Outcomes;
    // One bit a grid cell: written by an update of the window committed so far.
    std::vector<uint64_t> Written;
    std::vector<uint64_t> Marked; // the bits set, to clear them at the window's end
    std::vector<const TOutcome*> Source; // each run's outcomes, once it is known done
};

namespace {

// Rounds a waiting thread spins, pausing, before it sleeps in the kernel:
// some tens of microseconds, more than the caller takes between two windows,
// far less than the machine's time slices.
constexpr int32_t SpinRounds = 1 << 11;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

uint64_t Microseconds() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Whether round a comes before round b, the numbers wrapping round.
inline bool Before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

} // namespace

TFlockWorkers::TFlockWorkers(int32_t threads)
    : Room(std::make_unique<TParallelScratch>()), KnobRoom(std::make_unique<TParallelKnobs>()),
      Owners(std::make_unique<std::atomic<uint64_t>[]>(size_t(MaxRuns))) {
    for (int32_t k = 0; k < MaxRuns; ++k)
        Owners[size_t(k)].store(0, std::memory_order_relaxed);
    for (int32_t part = 1; part < threads; ++part)
        Others.emplace_back([this, part] { Work(part); });
}

TFlockWorkers::~TFlockWorkers() {
    Stopping.store(true, std::memory_order_relaxed);
    Round.fetch_add(1, std::memory_order_release);
    Round.notify_all();
    for (std::thread& t : Others)
        t.join();
}

void TFlockWorkers::Work(int32_t thread) {
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = Round.load(std::memory_order_acquire);
        for (int32_t k = 0; now == seen && k < SpinRounds; ++k) {
            Pause();
            now = Round.load(std::memory_order_acquire);
        }
        while (now == seen) {
            Round.wait(seen, std::memory_order_acquire);
            now = Round.load(std::memory_order_acquire);
        }
        seen = now;
        if (Stopping.load(std::memory_order_relaxed))
            return;
        // Counted inside before it looks at the round, so that Quiesce, which
        // closes the round first, cannot miss a thread that would take a run.
        Busy.fetch_add(1, std::memory_order_seq_cst);
        Help(now, thread);
        if (Busy.fetch_sub(1, std::memory_order_seq_cst) == 1)
            Busy.notify_all();
    }
}

void TFlockWorkers::Finish(uint32_t round, int32_t run, int32_t thread) {
    std::atomic<uint64_t>& owner = Owners[size_t(run)];
    const uint64_t mine = uint64_t(round) << 32 | uint64_t(thread + 1);
    uint64_t seen = owner.load(std::memory_order_relaxed);
    // Only over an earlier round's stamp: in this round, the first done stands.
    while (Before(uint32_t(seen >> 32), round))
        if (owner.compare_exchange_weak(seen, mine, std::memory_order_release,
                                        std::memory_order_relaxed))
            return;
}

void TFlockWorkers::Help(uint32_t round, int32_t thread) {
    uint64_t claim = Claim.load(std::memory_order_seq_cst);
    if (uint32_t(claim >> 32) != round)
        return;
    // Read before the first run is taken: Start closes the round before it
    // changes them, so a run taken in this round proves that these were its own.
    const TTask task = Task.load(std::memory_order_acquire);
    void* const context = Context.load(std::memory_order_acquire);
    const int64_t arg = Arg.load(std::memory_order_acquire);
    const int32_t items = Items.load(std::memory_order_acquire);
    const int32_t chunk = Chunk.load(std::memory_order_acquire);
    const int32_t stall = KnobRoom->Stall;
    for (;;) {
        const uint32_t runs = uint32_t(claim >> 16) & 0xFFFFu, next = uint32_t(claim) & 0xFFFFu;
        if (uint32_t(claim >> 32) != round || next >= runs)
            return;
        if (!Claim.compare_exchange_weak(claim, claim + 1, std::memory_order_seq_cst,
                                         std::memory_order_seq_cst))
            continue;
        if (stall > 0 && thread == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(stall));
        const int32_t begin = int32_t(next) * chunk;
        task(context, arg, thread, begin, std::min(items, begin + chunk));
        Finish(round, int32_t(next), thread);
        claim = Claim.load(std::memory_order_seq_cst);
    }
}

void TFlockWorkers::Start(TTask task, void* context, int64_t arg, int32_t items, int32_t chunk) {
    // The claim's word counts the runs in 16 bits, and there is a stamp for MaxRuns.
    chunk = std::max(chunk, (items + MaxRuns - 1) / MaxRuns);
    const int32_t runs = (items + chunk - 1) / chunk;
    const uint32_t round = CurrentRound + 1;
    // The last round closed before its task changes (see Help).
    Claim.store(uint64_t(CurrentRound) << 32, std::memory_order_seq_cst);
    CurrentTask = task;
    CurrentContext = context;
    CurrentArg = arg;
    CurrentItems = items;
    CurrentChunk = chunk;
    CurrentRuns = runs;
    CurrentRound = round;
    if (Others.empty())
        return;
    Task.store(task, std::memory_order_release);
    Context.store(context, std::memory_order_release);
    Arg.store(arg, std::memory_order_release);
    Items.store(items, std::memory_order_release);
    Chunk.store(chunk, std::memory_order_release);
    Claim.store(uint64_t(round) << 32 | uint64_t(runs) << 16, std::memory_order_seq_cst);
    Round.store(round, std::memory_order_release);
    Round.notify_all();
}

void TFlockWorkers::RunOnCaller(int32_t run) {
    const int32_t begin = run * CurrentChunk;
    CurrentTask(CurrentContext, CurrentArg, 0, begin, std::min(CurrentItems, begin + CurrentChunk));
    Finish(CurrentRound, run, 0);
}

int32_t TFlockWorkers::DoneBy(int32_t run) const {
    const uint64_t v = Owners[size_t(run)].load(std::memory_order_acquire);
    if (uint32_t(v >> 32) != CurrentRound && !(KnobRoom->AnyRoundDone && v != 0))
        return -1;
    return int32_t(v & 0xFFFFFFFFu) - 1;
}

int32_t TFlockWorkers::Await(int32_t run) {
    uint64_t since = 0;
    for (int32_t k = 0;; ++k) {
        const int32_t by = DoneBy(run);
        if (by >= 0)
            return by;
        if (Others.empty()) {
            RunOnCaller(run);
            continue;
        }
        uint64_t claim = Claim.load(std::memory_order_seq_cst);
        const int32_t next = int32_t(claim & 0xFFFFu);
        if (next <= run) {
            // Nobody took it: the caller does, with those before it, which
            // are done (it ran them itself).
            const uint64_t taken = (claim & ~uint64_t(0xFFFF)) | uint64_t(run + 1);
            if (Claim.compare_exchange_strong(claim, taken, std::memory_order_seq_cst))
                RunOnCaller(run);
            continue;
        }
        if (KnobRoom->StealAfter == 0) {
            // Taken over at once (for the tests: two threads then run it).
            ++KnobRoom->Stolen;
            RunOnCaller(run);
            continue;
        }
        if (next < CurrentRuns) {
            // Another thread is on it: rather than wait, the next run nobody took.
            if (Claim.compare_exchange_strong(claim, claim + 1, std::memory_order_seq_cst))
                RunOnCaller(next);
            continue;
        }
        Pause();
        if (k % 64 != 63)
            continue;
        const uint64_t now = Microseconds();
        if (since == 0) {
            since = now;
        } else if (now - since >= uint64_t(KnobRoom->StealAfter)) {
            // The thread that took it is slow or not running: the run only
            // reads, so it is run here again, and the first done stands.
            ++KnobRoom->Stolen;
            RunOnCaller(run);
            since = 0;
        }
    }
}

void TFlockWorkers::Quiesce() {
    if (Others.empty())
        return;
    const uint64_t claim = Claim.load(std::memory_order_seq_cst);
    Claim.store((claim & ~uint64_t(0xFFFF)) | ((claim >> 16) & 0xFFFF), std::memory_order_seq_cst);
    int32_t busy = Busy.load(std::memory_order_seq_cst);
    for (int32_t k = 0; busy != 0 && k < SpinRounds; ++k) {
        Pause();
        busy = Busy.load(std::memory_order_seq_cst);
    }
    while (busy != 0) {
        Busy.wait(busy, std::memory_order_seq_cst);
        busy = Busy.load(std::memory_order_seq_cst);
    }
}

namespace {

// The draws of bidule i's update, from the generator, as Steer would take
// them. A thread still speculating an earlier window (one the machine kept
// waiting, whose outcome is no longer wanted) may read the slot meanwhile:
// each word is written at once.
BIDULES_INLINE void Draw(TFlock& f, TDrawn& slot) {
    TLiveDraws live = LiveDraws(f);
    TDrawn d;
    d.Kicked = live.Kick(f.Settings.KickChance, d.X, d.Y, d.Z);
    __atomic_store_n(&slot.Kicked, d.Kicked, __ATOMIC_RELAXED);
    StoreShared(slot.X, d.X);
    StoreShared(slot.Y, d.Y);
    StoreShared(slot.Z, d.Z);
}

BIDULES_INLINE TDrawn Drawn(const TDrawn& slot) {
    TDrawn d;
    d.Kicked = __atomic_load_n(&slot.Kicked, __ATOMIC_RELAXED);
    d.X = TReadShared::Value(slot.X);
    d.Y = TReadShared::Value(slot.Y);
    d.Z = TReadShared::Value(slot.Z);
    return d;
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
        if (to == From || TReadShared::Cell(Cells[to]) <= 0) {
            Outcome.Passes = uint8_t(pass + 1);
            return true;
        }
        return false;
    }
};

// Bidule i's update speculated from the state as it is, written to o alone;
// the caller's thread may be committing other updates meanwhile. The move
// sees i's own cell free, as the update in order has freed it.
template <bool Counting>
BIDULES_INLINE void Speculate(const TFlock& f, int32_t i, const TDrawn& slot, TOutcome& o) {
    TBidule b = Record<TReadShared>(f.Bidules[size_t(i)]);
    TFlockCounters counters;
    TStepCounts counts;
    const TDrawn d = Drawn(slot);
    TDrawnDraws draws{d};
    const TCell old = Steer<Counting, TDrawnDraws, TReadShared>(
        f, i, b, counters, counts, draws, i <= MaxBidules ? &o.Note : nullptr);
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

// What the commits add up during a step, kept apart from the flock until
// the step's end: the flock's own words lie beside those the speculations
// read (its table's and grid's places, its box, its centre), and a write
// there at each commit would take their cache lines away from the other
// cores at each update. The sums are added in the same order all the same.
struct TTally {
    float SumX, SumY, SumZ;
    TFlockCounters Counters;
    TStepCounts StepCounts;
    int64_t RunAgain = 0;
};

// Puts a speculated update into the state, as the update in order would have left it.
// The threads still speculating read what it writes, one word at a time.
template <bool Counting>
BIDULES_INLINE void Commit(TFlock& f, TTally& t, int32_t i, const TOutcome& o) {
    int32_t* cells = f.CellGrid.Cells.data();
    const uint64_t to = o.Probes[o.Passes - 1];
    StoreShared(cells[o.From], 0);
    StoreShared(cells[to], i);
    StoreShared(f.Bidules[size_t(i)], o.Record);
    t.SumX += o.Record.X;
    t.SumY += o.Record.Y;
    t.SumZ += o.Record.Z;
    t.Counters.PushesLeftOut += o.LeftOut;
    t.Counters.NeighbourListFull += o.ListFull;
    t.Counters.ExtraMovePasses += uint64_t(o.Passes - 1);
    if constexpr (Counting) {
        TStepCounts& c = t.StepCounts;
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

// The move in order while other threads speculate: as TTakeInOrder, the cell
// taken written at once.
template <bool Counting> struct TTakeShared {
    TTally& Tally;
    int32_t* Cells;
    int32_t I;
    BIDULES_INLINE void Another() {
        ++Tally.Counters.ExtraMovePasses;
        Counted<Counting>(Tally.StepCounts.ExtraPasses);
    }
    BIDULES_INLINE bool Takes(int32_t, size_t to) {
        if (Cells[to] <= 0) {
            StoreShared(Cells[to], I);
            return true;
        }
        return false;
    }
};

// Update<Counting>(f, i, draws), run again in order on the caller's thread
// while other threads speculate: the same reads and the same state left, the
// cells and the record written one word at a time. The steering works on a
// copy of the record, which it alone reads (no bidule is its own neighbour).
template <bool Counting>
BIDULES_INLINE void UpdateAgain(TFlock& f, TTally& t, int32_t i, const TDrawn& d) {
    TDrawnDraws draws{d};
    TBidule b = f.Bidules[size_t(i)];
    const TCell old = Steer<Counting>(f, i, b, t.Counters, t.StepCounts, draws, NoteOf(f, i));
    int32_t* cells = f.CellGrid.Cells.data();
    const size_t from = f.CellGrid.Index(old.X, old.Y, old.Z);
    StoreShared(cells[from], 0);
    const TBidule before = b;
    TTakeShared<Counting> take{t, cells, i};
    if (!Move<Counting>(f, b, t.StepCounts, MaxMovePasses, take)) {
        // Boxed in: stay where it was, in its old cell, which it alone can take.
        b = before;
        StoreShared(cells[from], i);
        ++t.Counters.MoveBoundReached;
    }
    StoreShared(f.Bidules[size_t(i)], b);
    t.SumX += b.X;
    t.SumY += b.Y;
    t.SumZ += b.Z;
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
    const TDrawn* Drawn[2]; // the draws of the even windows and of the odd ones
    TOutcome* Outcomes;     // thread t's from t * Window
    int32_t Window; // the step's window: the parity of a window's draws comes from its first bidule
    bool FetchAhead;
};

// Runs of this many updates are what the threads take in turn.
constexpr int32_t RunLength = 32;

// The updates begin to end - 1 of the window from bidule `first`, speculated
// into thread `thread`'s outcomes.
template <bool Counting>
void SpeculateRun(void* context, int64_t arg, int32_t thread, int32_t begin, int32_t end) {
    // A copy: the task lies on the caller's stack, among words it writes.
    const TWindowTask t = *static_cast<const TWindowTask*>(context);
    const TFlock& f = *t.Flock;
    const int32_t start = int32_t(arg);
    const TDrawn* drawn = t.Drawn[((start - 1) / t.Window) & 1];
    TOutcome* outcomes = t.Outcomes + size_t(thread) * size_t(t.Window);
    if (t.FetchAhead && end - begin > 2) {
        const int32_t first = start + begin, last = start + end - 1;
        FetchBlock<TReadShared>(f, first);
        FetchBlock<TReadShared>(f, first + 1);
        FetchNeighbours<TReadShared>(f, first);
        for (int32_t i = first; i <= last - 2; ++i) {
            FetchBlock<TReadShared>(f, i + 2);
            FetchNeighbours<TReadShared>(f, i + 1);
            Speculate<Counting>(f, i, drawn[i - start], outcomes[i - start]);
        }
        Speculate<Counting>(f, last - 1, drawn[last - 1 - start], outcomes[last - 1 - start]);
        Speculate<Counting>(f, last, drawn[last - start], outcomes[last - start]);
        return;
    }
    for (int32_t k = begin; k < end; ++k)
        Speculate<Counting>(f, start + k, drawn[k], outcomes[k]);
}

template <bool Counting> void UpdateAllParallel(TFlock& f, TFlockWorkers& workers) {
    TParallelScratch& s = workers.Scratch();
    TParallelKnobs& knobs = workers.Knobs();
    const int32_t n = f.BiduleCount;
    const int32_t window = knobs.Window > 0 ? knobs.Window : WindowFor(n, workers.Threads());
    for (std::vector<TDrawn>& d : s.Drawn)
        d.resize(size_t(window));
    s.Outcomes.resize(size_t(window) * size_t(workers.Threads()));
    s.Source.resize(size_t(TFlockWorkers::MaxRuns));
    const size_t words = f.CellGrid.Cells.size() / 64 + 2;
    if (s.Written.size() != words)
        s.Written.assign(words, 0);
    s.Marked.clear();
    s.Marked.reserve(2 * size_t(window));
    const size_t bytes = f.CellGrid.Cells.size() * sizeof(int32_t) + size_t(n) * sizeof(TBidule);
    TWindowTask task{
        &f, {s.Drawn[0].data(), s.Drawn[1].data()}, s.Outcomes.data(), window, bytes > FetchAheadBytes};
    TTally tally{f.SumX, f.SumY, f.SumZ, f.Counters, f.StepCounts};
    for (int32_t k = 0; k < std::min(window, n); ++k)
        Draw(f, s.Drawn[0][size_t(k)]);
    for (int32_t first = 1, w = 0; first <= n; first += window, ++w) {
        const int32_t count = std::min(window, n - first + 1);
        workers.Start(SpeculateRun<Counting>, &task, first, count, RunLength);
        // The next window's draws, while the other threads speculate this
        // one: they depend on the generator alone, which nothing else reads.
        if (first + window <= n) {
            TDrawn* next = s.Drawn[(w + 1) & 1].data();
            const int32_t more = std::min(window, n - (first + window) + 1);
            for (int32_t k = 0; k < more; ++k)
                Draw(f, next[k]);
        }
        const TDrawn* drawn = s.Drawn[w & 1].data();
        const int32_t runs = workers.Runs(), length = workers.RunLength();
        std::fill(s.Source.begin(), s.Source.begin() + runs, nullptr);
        // Where update m's outcome is, if its run is known done; else null.
        const auto outcome = [&](int32_t m) -> const TOutcome* {
            const TOutcome* run = s.Source[size_t(m / length)];
            return run == nullptr ? nullptr : run + m;
        };
        for (int32_t r = 0; r < runs; ++r) {
            s.Source[size_t(r)] = s.Outcomes.data() + size_t(workers.Await(r)) * size_t(window);
            if (r + 1 < runs && s.Source[size_t(r + 1)] == nullptr) {
                const int32_t by = workers.DoneBy(r + 1);
                if (by >= 0)
                    s.Source[size_t(r + 1)] = s.Outcomes.data() + size_t(by) * size_t(window);
            }
            for (int32_t k = r * length; k < std::min(count, (r + 1) * length); ++k) {
                const int32_t i = first + k;
                const TOutcome& o = *outcome(k);
                if (task.FetchAhead) {
                    // The outcome first (another core may have written it),
                    // then what it names; only where its run is done.
                    if (k + 2 * CommitAhead < count) {
                        if (const TOutcome* ahead = outcome(k + 2 * CommitAhead)) {
                            const char* next = reinterpret_cast<const char*>(ahead);
                            __builtin_prefetch(next);
                            __builtin_prefetch(next + sizeof(TOutcome) - 1);
                        }
                    }
                    if (k + CommitAhead < count)
                        if (const TOutcome* ahead = outcome(k + CommitAhead))
                            FetchCommit(s, f, i + CommitAhead, *ahead);
                }
                if (o.Passes > 0 && (knobs.CommitUnchecked || !Meets(s, f.CellGrid, o))) {
                    Commit<Counting>(f, tally, i, o);
                    Mark(s, o.From);
                    Mark(s, o.Probes[o.Passes - 1]);
                } else {
                    ++tally.RunAgain;
                    UpdateAgain<Counting>(f, tally, i, Drawn(drawn[k]));
                    Mark(s, o.From);
                    Mark(s, CellIndexOf(f, i));
                }
            }
        }
        for (uint64_t k : s.Marked)
            s.Written[k >> 6] = 0;
        s.Marked.clear();
    }
    // Before the flock changes (its sums, then its centre, between steps its
    // settings) or goes: a thread the machine kept waiting may still read it.
    workers.Quiesce();
    f.SumX = tally.SumX;
    f.SumY = tally.SumY;
    f.SumZ = tally.SumZ;
    f.Counters = tally.Counters;
    f.StepCounts = tally.StepCounts;
    knobs.RunAgain += tally.RunAgain;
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
    return (gridCells / 64 + 2) * 8 +
           window * int64_t(2 * sizeof(TDrawn) + threads * sizeof(TOutcome) + 2 * 8) +
           TFlockWorkers::MaxRuns * int64_t(sizeof(void*) + 8);
}

std::unique_ptr<TFlockWorkers> StepWorkers(int64_t n, int32_t threads) {
    if (!ParallelUpdatePays(n, threads))
        return nullptr;
    return std::make_unique<TFlockWorkers>(threads);
}

int64_t StepWorkersBytes(int64_t n, int64_t gridCells, int32_t threads) {
    return ParallelUpdatePays(n, threads) ? ParallelUpdateBytes(gridCells, threads) : 0;
}
