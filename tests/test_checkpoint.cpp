#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "bidules/checkpoint.h"
#include "bidules/crc32.h"
#include "bidules/flock.h"
#include "bidules/flock_internal.h"
#include "bidules/sim.h"
#include "bidules/rtl.h"

namespace {

namespace fs = std::filesystem;

// Where the file keeps what the bad files below change: the layout, stated
// here once more on its own, so that a change of it shows.
constexpr size_t VersionAt = 8, WidthAt = 12, HeightAt = 16, DepthAt = 20, CountAt = 24,
                 StepsAt = 28, SeedAt = 36, SettingsAt = 40, RoomAt = 140, StateAt = 144,
                 NextAt = 2640, SumsAt = 2652, CentreAt = 2664, FlagsAt = 2764, TableAt = 2766;
constexpr size_t RecordBytes = 24;
// The settings' offsets, ten bytes apart.
constexpr size_t CloseDistanceAt = SettingsAt, KickChanceAt = SettingsAt + 40,
                 StartSpeedAt = SettingsAt + 90;

void Step(TFlock& f, int steps, bool counting = false) {
    for (int k = 0; k < steps; ++k) {
        UpdateFlock(f, counting);
        FormCentre(f);
    }
}

TFlock Seeded(uint32_t seed, int32_t n, int32_t width, int32_t height, int32_t depth, int steps) {
    TFlock f;
    f.FieldDepth = depth;
    rtl::FixRandomSeed(f.Generator, seed);
    SeedFlock(f, n, width, height);
    Step(f, steps);
    return f;
}

template <typename T> bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameExt(ext a, ext b) {
    const ExtBits x = ExtToBits(a), y = ExtToBits(b);
    return x.SignExp == y.SignExp && x.Mantissa == y.Mantissa;
}

bool SameSettings(const TSettings& a, const TSettings& b) {
    for (ext TSettings::*field :
         {&TSettings::CloseDistance, &TSettings::ClosePull, &TSettings::AlignPull,
          &TSettings::CentrePull, &TSettings::KickChance, &TSettings::KickStretch,
          &TSettings::KickTurn, &TSettings::SpeedLimit, &TSettings::LimitedSpeed,
          &TSettings::StartSpeed})
        if (!SameExt(a.*field, b.*field))
            return false;
    return a.NeighbourRoom == b.NeighbourRoom;
}

// The parts of the state in which two flocks differ, "" when none: every
// byte of what the rules read and write. The speed notes are not state (a
// flock without them gives the same results), nor are the generator's fixed
// seed and test source, which belong to whoever holds the flock.
std::string Differences(const TFlock& a, const TFlock& b) {
    std::string parts;
    const auto part = [&](bool same, const char* what) {
        if (!same)
            parts += (parts.empty() ? "" : ", ") + std::string(what);
    };
    part(a.TableRoom == b.TableRoom && a.Bidules.size() == b.Bidules.size() &&
             std::memcmp(a.Bidules.data(), b.Bidules.data(), a.Bidules.size() * sizeof(TBidule)) ==
                 0,
         "table");
    part(a.BiduleCount == b.BiduleCount, "count");
    part(a.FieldWidth == b.FieldWidth && a.FieldHeight == b.FieldHeight &&
             a.FieldDepth == b.FieldDepth,
         "box");
    part(SameBytes(a.SumX, b.SumX) && SameBytes(a.SumY, b.SumY) && SameBytes(a.SumZ, b.SumZ),
         "sums");
    part(SameBytes(a.CentreX, b.CentreX) && SameBytes(a.CentreY, b.CentreY) &&
             SameBytes(a.CentreZ, b.CentreZ),
         "centre");
    const TCellGrid &g = a.CellGrid, &h = b.CellGrid;
    part(g.CellsX == h.CellsX && g.CellsY == h.CellsY && g.CellsZ == h.CellsZ &&
             g.StrideX == h.StrideX && g.StrideY == h.StrideY && g.Cells.size() == h.Cells.size() &&
             std::memcmp(g.Cells.data(), h.Cells.data(), g.Cells.size() * sizeof(int32_t)) == 0,
         "grid");
    part(SameSettings(a.Settings, b.Settings), "settings");
    part(SameBytes(a.Generator.State, b.Generator.State) && a.Generator.Next == b.Generator.Next &&
             a.Generator.Seed == b.Generator.Seed && a.Generator.Draws == b.Generator.Draws,
         "generator");
    part(a.Steps == b.Steps, "steps");
    part(SameBytes(a.Counters, b.Counters), "counters");
    part(a.StepCounted == b.StepCounted && SameBytes(a.StepCounts, b.StepCounts), "step counts");
    return parts;
}

uint32_t Crc(const std::string& bytes, size_t n) {
    return uint32_t(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(n)));
}

std::string Put(std::string bytes, size_t at, uint64_t v, int size) {
    for (int k = 0; k < size; ++k)
        bytes[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
    return bytes;
}
std::string Put32(std::string bytes, size_t at, uint32_t v) {
    return Put(std::move(bytes), at, v, 4);
}
std::string PutFloat(std::string bytes, size_t at, float v) {
    return Put32(std::move(bytes), at, std::bit_cast<uint32_t>(v));
}
std::string PutExt(std::string bytes, size_t at, uint16_t signExp, uint64_t mantissa) {
    return Put(Put(std::move(bytes), at, mantissa, 8), at + 8, signExp, 2);
}

// The bytes with a checksum that matches them, so that what is refused is
// what they say, not that they were changed.
std::string Sealed(std::string bytes) {
    const size_t n = bytes.size() - 4;
    const uint32_t crc = Crc(bytes, n); // before the bytes are moved away
    return Put32(std::move(bytes), n, crc);
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v |= uint32_t(uint8_t(bytes[at + size_t(k)])) << (8 * k);
    return v;
}

std::string Hex(const std::string& bytes, size_t at, size_t n) {
    std::string s;
    char two[4];
    for (size_t k = 0; k < n; ++k) {
        std::snprintf(two, sizeof two, "%s%02X", k ? " " : "", unsigned(uint8_t(bytes[at + k])));
        s += two;
    }
    return s;
}

// A folder of its own for each test, removed after it.
class Files : public testing::Test {
  protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "checkpoint-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        Dir = name;
    }
    void TearDown() override {
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Dir);
    }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }
    std::vector<std::string> Entries(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    fs::path Dir;
};

// --- Round trips --------------------------------------------------------------

struct TRoundTrip {
    const char* What;
    int32_t Count, Width, Height, Depth;
    int StepsBefore;
    bool CountBefore, CountAfter; // counting the steps before the checkpoint, and after it
    std::vector<std::pair<const char*, const char*>> Settings; // set before seeding
};

// Each away from its default, and from the others: a setting read into
// another's place shows.
const std::vector<std::pair<const char*, const char*>> EverySettingChanged = {
    {"close-distance", "14"}, {"neighbour-room", "7"}, {"close-pull", "0.2"},
    {"align-pull", "0.15"},   {"centre-pull", "0.3"},  {"kick-chance", "0.35"},
    {"kick-stretch", "1.1"},  {"kick-turn", "0.6"},    {"speed-limit", "28"},
    {"limited-speed", "22"},  {"start-speed", "9"},
};

const TRoundTrip RoundTrips[] = {
    {"the window's flock", 400, 750, 500, 250, 20, false, false, {}},
    {"every setting changed", 400, 750, 500, 250, 20, false, false, EverySettingChanged},
    {"steps counted", 400, 750, 500, 250, 20, true, true, {}},
    {"counting turned on", 400, 750, 500, 250, 20, false, true, {}},
    {"counting turned off", 400, 750, 500, 250, 20, true, false, {}},
    {"a table beyond the window's room", 9000, 1000, 1000, 250, 3, false, false, {}},
    {"at step 0", 400, 750, 500, 250, 0, false, false, {}},
    {"a crowded box", 60, 40, 40, 40, 10, true, true, EverySettingChanged},
    {"a flock at rest", 100, 100, 100, 100, 3, false, false, {{"start-speed", "0"}}},
};

TFlock Original(const TRoundTrip& c) {
    TFlock f;
    f.FieldDepth = c.Depth;
    for (const auto& [name, value] : c.Settings)
        EXPECT_EQ(SetSetting(f.Settings, name, value), "");
    rtl::FixRandomSeed(f.Generator, 7);
    SeedFlock(f, c.Count, c.Width, c.Height);
    Step(f, c.StepsBefore, c.CountBefore);
    return f;
}

// A resumed flock is the uninterrupted one: at once and after further steps,
// whether it went through bytes or through a file, and whatever the flock it
// was read into held before (a larger table, a smaller one).
TEST_F(Files, ResumingCarriesOnAsTheUninterruptedFlock) {
    TFlockCounters reached; // over the cases, so that each counter is seen to travel
    for (const TRoundTrip& c : RoundTrips) {
        SCOPED_TRACE(c.What);
        TFlock original = Original(c);
        TFlock fromBytes = Seeded(3, 9000, 1000, 1000, 250, 0);
        TFlock fromFile = Seeded(3, 50, 300, 200, 100, 1);
        ASSERT_EQ(ReadCheckpointBytes(CheckpointBytes(original), "run.bidules", fromBytes), "");
        const std::string path = Path("run.bidules");
        ASSERT_EQ(WriteCheckpoint(original, path), "");
        ASSERT_EQ(ReadCheckpoint(path, fromFile), "");
        EXPECT_EQ(fromBytes.TableRoom, std::max(c.Count, MaxBidules));
        TFlockCheck check;
        EXPECT_EQ(StartFlockCheck(check, fromBytes), "");
        reached.PushesLeftOut += original.Counters.PushesLeftOut;
        reached.NeighbourListFull += original.Counters.NeighbourListFull;
        reached.MoveBoundReached += original.Counters.MoveBoundReached;
        reached.ExtraMovePasses += original.Counters.ExtraMovePasses;
        for (int more = 0; more <= 30; more += 15) {
            SCOPED_TRACE(more);
            EXPECT_EQ(Differences(original, fromBytes), "");
            EXPECT_EQ(Differences(original, fromFile), "");
            Step(original, 15, c.CountAfter);
            Step(fromBytes, 15, c.CountAfter);
            Step(fromFile, 15, c.CountAfter);
        }
    }
    EXPECT_GT(reached.PushesLeftOut, 0u);
    EXPECT_GT(reached.NeighbourListFull, 0u);
    EXPECT_GT(reached.MoveBoundReached, 0u);
    EXPECT_GT(reached.ExtraMovePasses, 0u);
}

// How a program steps stays its own when it opens a checkpoint, as the
// window puts the file's flock in place of its own: one that counts its steps
// (to measure them) counts those of a flock saved uncounted, and one that
// does not leaves uncounted those of a flock saved counted.
TEST_F(Files, AnOpenedFlockStepsAsTheProgramAsks) {
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        TFlock saved = Seeded(11, 400, 750, 500, 250, 0);
        Step(saved, 20, !counting);
        const std::string path = Path("other.bidules");
        ASSERT_EQ(WriteCheckpoint(saved, path), "");
        TSimulation sim;
        sim.Step.Counting = counting;
        TFlock opened;
        ASSERT_EQ(ReadCheckpoint(path, opened), "");
        sim.Flock = std::move(opened);
        for (int s = 1; s <= 10; ++s) {
            SCOPED_TRACE(s);
            ASSERT_EQ(SimulationStep(sim), "");
            Step(saved, 1, counting);
            EXPECT_EQ(sim.Flock.StepCounted, counting);
            EXPECT_EQ(Differences(sim.Flock, saved), "");
        }
    }
}

// The header alone, for the caller's memory check before the flock is read.
TEST_F(Files, TheHeaderSaysWhatTheFlockNeeds) {
    const TFlock f = Seeded(7, 400, 750, 500, 250, 20);
    ASSERT_EQ(WriteCheckpoint(f, Path("run.bidules")), "");
    TCheckpointInfo info;
    ASSERT_EQ(ReadCheckpointInfo(Path("run.bidules"), info), "");
    EXPECT_EQ(info.Version, 1u);
    EXPECT_EQ(info.Count, 400);
    EXPECT_EQ(info.Width, 750);
    EXPECT_EQ(info.Height, 500);
    EXPECT_EQ(info.Depth, 250);
    EXPECT_EQ(info.Steps, 20);
    EXPECT_EQ(info.Seed, 7u);
}

// Like ResetFlock: the fixed seed and the test's source are the holder's, the
// update hook (a checker of the old state) goes.
TEST(Reading, KeepsTheHoldersFixedSeedAndSourceAndDropsTheHook) {
    const TFlock original = Seeded(7, 3, 40, 40, 40, 2);
    TFlock target = Seeded(3, 5, 40, 40, 40, 0);
    rtl::FixRandomSeed(target.Generator, 11);
    int context = 0;
    target.Generator.Source = [](void*) { return 0u; };
    target.Generator.SourceContext = &context;
    target.AfterUpdate = {[](void*, const TFlock&, int32_t) {}, &context};
    const auto source = target.Generator.Source;
    ASSERT_EQ(ReadCheckpointBytes(CheckpointBytes(original), "run.bidules", target), "");
    EXPECT_EQ(Differences(original, target), "");
    EXPECT_TRUE(target.Generator.HasFixedSeed);
    EXPECT_EQ(target.Generator.FixedSeed, 11u);
    EXPECT_EQ(target.Generator.Source, source);
    EXPECT_EQ(target.Generator.SourceContext, &context);
    EXPECT_EQ(target.AfterUpdate.Call, nullptr);
}

// --- The checksum -----------------------------------------------------------

// Our CRC-32 is zlib's, bit for bit: lengths around the eight-byte rounds,
// every start in a word, bytes of every value, and a CRC carried on in pieces.
TEST(Checksum, IsZlibsCrc32) {
    const unsigned char check[] = "123456789";
    EXPECT_EQ(Crc32(0, check, 9), 0xCBF43926u); // the CRC-32's published check value
    EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
    std::vector<unsigned char> bytes(4099);
    uint32_t x = 2463534242u;
    for (unsigned char& b : bytes) { // xorshift: every byte value, no pattern
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (unsigned char)(x);
    }
    for (size_t start : {0, 1, 3, 7})
        for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 1000, 4091}) {
            const unsigned char* at = bytes.data() + start;
            const uint32_t zlib = uint32_t(crc32(crc32(0L, Z_NULL, 0), at, uInt(n)));
            EXPECT_EQ(Crc32(0, at, n), zlib) << n << " bytes from " << start;
            const size_t half = std::min(n, n / 2 + start % 2);
            EXPECT_EQ(Crc32(Crc32(0, at, half), at + half, n - half), zlib)
                << n << " bytes from " << start << " in two pieces";
        }
}

// --- The layout -------------------------------------------------------------

// A flock made by hand, its bytes at known offsets: an accidental change of
// the layout or of the byte order fails here.
TEST(Layout, TheBytesOfAKnownFlock) {
    TFlock f;
    f.FieldWidth = 40;
    f.FieldHeight = 30;
    f.FieldDepth = 20;
    f.BiduleCount = 2;
    rtl::RandSeed(f.Generator, 1);
    f.Steps = 0x0102030405060708;
    f.StepCounted = true;
    f.Bidules[1] = {1.5f, 2, 3, -0.5f, 0.25f, 1};
    f.Bidules[2] = {15, 2, 3, 0, 0, 0};
    f.SumX = 16.5f, f.SumY = 4, f.SumZ = 6;
    f.CentreX = 8.25f, f.CentreY = 2, f.CentreZ = 3;
    const std::string bytes = CheckpointBytes(f);
    ASSERT_EQ(bytes.size(), TableAt + 2 * RecordBytes + 4);
    const struct {
        size_t At, Size;
        const char* Hex;
    } fields[] = {
        {0, 8, "89 42 49 44 0D 0A 1A 0A"}, // magic
        {VersionAt, 4, "01 00 00 00"},
        {WidthAt, 12, "28 00 00 00 1E 00 00 00 14 00 00 00"},
        {CountAt, 4, "02 00 00 00"},
        {StepsAt, 8, "08 07 06 05 04 03 02 01"},
        {SeedAt, 4, "01 00 00 00"},
        {CloseDistanceAt, 10, "00 00 00 00 00 00 00 C0 02 40"}, // 12 = 1.5 * 2^3
        {KickChanceAt, 10, "CD CC CC CC CC CC CC CC FB 3F"},    // 0.1, rounded up
        {StartSpeedAt, 10, "00 00 00 00 00 00 00 A0 02 40"},    // 10 = 1.25 * 2^3
        {RoomAt, 4, "14 00 00 00"},                             // 20
        {StateAt, 8, "01 00 00 00 66 89 07 6C"},                // the seed, then 1812433254
        {NextAt, 4, "70 02 00 00"},                             // 624: refill first
        {SumsAt, 4, "00 00 84 41"},                             // 16.5
        {FlagsAt, 2, "01 01"},                                  // the last step counted, said twice
        {TableAt, 24, "00 00 C0 3F 00 00 00 40 00 00 40 40 00 00 00 BF 00 00 80 3E 00 00 80 3F"},
    };
    for (const auto& field : fields)
        EXPECT_EQ(Hex(bytes, field.At, field.Size), field.Hex) << "at " << field.At;
    EXPECT_EQ(Le32(bytes, bytes.size() - 4), Crc(bytes, bytes.size() - 4));
    TFlock back;
    EXPECT_EQ(ReadCheckpointBytes(bytes, "known.bidules", back), "");
}

// The flags say what the flock is, whether its last step was counted: the
// second repeats the first. Whatever an earlier writer put in the second (0 or
// 1), the file reads as the same flock, which writes back to both the same.
TEST(Layout, TheFlagsSayWhetherTheLastStepWasCounted) {
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "counted" : "not counted");
        TFlock f = Seeded(7, 3, 40, 40, 40, 1);
        Step(f, 1, counted);
        const std::string bytes = CheckpointBytes(f);
        EXPECT_EQ(Hex(bytes, FlagsAt, 2), counted ? "01 01" : "00 00");
        for (const uint64_t second : {0, 1}) {
            SCOPED_TRACE(second);
            TFlock back;
            ASSERT_EQ(ReadCheckpointBytes(Sealed(Put(bytes, FlagsAt + 1, second, 1)), "old.bidules",
                                          back),
                      "");
            EXPECT_EQ(Differences(back, f), "");
            EXPECT_EQ(CheckpointBytes(back), bytes);
        }
    }
}

// --- Bad files ----------------------------------------------------------------

// Three bidules in a small box, two steps on: 2842 bytes.
std::string Small() {
    static const std::string bytes = CheckpointBytes(Seeded(7, 3, 40, 40, 40, 2));
    return bytes;
}

struct TBadFile {
    const char* What;
    std::function<std::string()> Bytes;
    std::string Reason; // the message after "name: "
    bool HeaderRefuses; // whether reading the header alone refuses it too
};

const std::vector<TBadFile>& BadFiles() {
    const auto at = [](size_t i, size_t field) {
        return TableAt + (i - 1) * RecordBytes + 4 * field;
    };
    const auto first = [](size_t n) { return Small().substr(0, n); };
    static const std::vector<TBadFile> cases = {
        {"empty", [] { return std::string(); }, "empty file", true},
        {"text", [] { return std::string("x,y,z\n1,2,3\n"); }, "not a checkpoint (no magic)", true},
        {"line ends converted",
         [] {
             std::string b = Small();
             return b.erase(4, 1);
         },
         "not a checkpoint (no magic)", true},
        {"cut in the magic", [=] { return first(5); },
         "truncated: 5 bytes, a checkpoint's header alone takes 40", true},
        {"cut in the header", [=] { return first(30); },
         "truncated: 30 bytes, a checkpoint's header alone takes 40", true},
        {"cut after the header", [=] { return first(100); },
         "truncated: 100 bytes, the header's 3 bidules need 2842", true},
        {"cut in the table", [=] { return first(2800); },
         "truncated: 2800 bytes, the header's 3 bidules need 2842", true},
        {"one byte short", [=] { return first(2841); },
         "truncated: 2841 bytes, the header's 3 bidules need 2842", true},
        {"one byte more", [] { return Small() + '\0'; },
         "too long: 2843 bytes, the header's 3 bidules need 2842", true},
        {"one bidule, cut", [] { return Put32(Small(), CountAt, 1).substr(0, 2000); },
         "truncated: 2000 bytes, the header's 1 bidule needs 2794", true},
        {"another version", [] { return Sealed(Put32(Small(), VersionAt, 7)); },
         "checkpoint format version 7, this program reads version 1", true},
        {"a damaged table",
         [=] {
             std::string b = Small();
             b[at(2, 1)] ^= 0x10;
             return b;
         },
         "checksum mismatch: the file is damaged", false},
        {"a damaged checksum",
         [] {
             std::string b = Small();
             b.back() ^= 1;
             return b;
         },
         "checksum mismatch: the file is damaged", false},
        {"count above the cells",
         [] {
             return Sealed(Put32(Put32(Put32(Small(), WidthAt, 10), HeightAt, 10), DepthAt, 10));
         },
         "the count 3 is above the 1 cells of the box", true},
        {"count 0", [] { return Sealed(Put32(Small(), CountAt, 0)); }, "the count 0 is below 1",
         true},
        {"a side too long", [] { return Sealed(Put32(Small(), WidthAt, (1 << 24) + 1)); },
         "the box 16777217x40x40 has a side longer than 16777216 pixels", true},
        {"a grid too large",
         [] { return Sealed(Put32(Put32(Small(), WidthAt, 1 << 24), HeightAt, 1 << 24)); },
         "the box 16777216x16777216x40 needs more than 1099511627776 grid cells", true},
        {"an empty box", [] { return Sealed(Put32(Small(), DepthAt, 0)); },
         "the box 40x40x0 is empty", true},
        {"steps below 0", [] { return Sealed(Put(Small(), StepsAt, uint64_t(-1), 8)); },
         "the step number -1 is below 0", true},
        {"steps about to overflow",
         [] { return Sealed(Put(Small(), StepsAt, std::numeric_limits<int64_t>::max(), 8)); },
         "the step number 9223372036854775807 is beyond 4611686018427387904", true},
        {"steps one beyond the last",
         [] { return Sealed(Put(Small(), StepsAt, uint64_t(MaxCheckpointSteps) + 1, 8)); },
         "the step number 4611686018427387905 is beyond 4611686018427387904", true},
        {"a setting out of range",
         [] { return Sealed(PutExt(Small(), CloseDistanceAt, 0x4004, 0x9000000000000000)); }, // 36
         "setting close-distance is outside 0 to 35", false},
        {"a setting not a number",
         [] { return Sealed(PutExt(Small(), KickChanceAt, 0x7FFF, 0xC000000000000000)); },
         "setting kick-chance is outside 0 to 1", false},
        {"an unnormal setting",
         [] { return Sealed(PutExt(Small(), CloseDistanceAt, 0x4002, 0x4000000000000000)); },
         "setting close-distance is not a well-formed extended number", false},
        {"a pseudo-denormal setting",
         [] { return Sealed(PutExt(Small(), KickChanceAt, 0, 0x8000000000000000)); },
         "setting kick-chance is not a well-formed extended number", false},
        {"a setting of -0", [] { return Sealed(PutExt(Small(), KickChanceAt, 0x8000, 0)); },
         "setting kick-chance is -0, which is set as 0", false},
        {"the least subnormal setting", [] { return Sealed(PutExt(Small(), KickChanceAt, 0, 1)); },
         "setting kick-chance is below the least normal number", false},
        {"the largest subnormal setting",
         [] { return Sealed(PutExt(Small(), StartSpeedAt, 0, 0x7FFFFFFFFFFFFFFF)); },
         "setting start-speed is below the least normal number", false},
        {"a neighbour room past the list", [] { return Sealed(Put32(Small(), RoomAt, 27)); },
         "setting neighbour-room is outside 1 to 26", false},
        {"the generator's next word past its words",
         [] { return Sealed(Put32(Small(), NextAt, 625)); },
         "the generator's next word 625 is outside 0 to 624", false},
        {"the generator's next word below 0",
         [] { return Sealed(Put32(Small(), NextAt, uint32_t(-1))); },
         "the generator's next word -1 is outside 0 to 624", false},
        {"an infinite sum",
         [] {
             return Sealed(PutFloat(Small(), SumsAt + 4, std::numeric_limits<float>::infinity()));
         },
         "the sums of the positions are not finite numbers", false},
        {"an infinite sum upward",
         [] {
             return Sealed(PutFloat(Small(), SumsAt + 8, -std::numeric_limits<float>::infinity()));
         },
         "the sums of the positions are not finite numbers", false},
        {"a centre off the sums upward",
         [] {
             std::string b = Small();
             return Sealed(Put32(b, CentreAt + 8, Le32(b, CentreAt + 8) + 1));
         },
         "the centre is not the sums divided by the count", false},
        {"a centre off the sums",
         [] {
             std::string b = Small();
             return Sealed(Put32(b, CentreAt, Le32(b, CentreAt) + 1));
         },
         "the centre is not the sums divided by the count", false},
        {"a flag of 2", [] { return Sealed(Put(Small(), FlagsAt, 2, 1)); },
         "the step-counted flag is 2, not 0 or 1", false},
        {"another flag of 255", [] { return Sealed(Put(Small(), FlagsAt + 1, 255, 1)); },
         "the counting-steps flag is 255, not 0 or 1", false},
        {"two bidules in one cell",
         [=] { return Sealed(Small().replace(at(2, 0), 12, Small().substr(at(1, 0), 12))); },
         "bidules 1 and 2 share a cell", false},
        {"a bidule on the box's far face", [=] { return Sealed(PutFloat(Small(), at(3, 0), 40)); },
         "bidule 3: outside the box", false},
        {"a bidule on the box's far side", [=] { return Sealed(PutFloat(Small(), at(3, 1), 40)); },
         "bidule 3: outside the box", false},
        {"a bidule on the box's top", [=] { return Sealed(PutFloat(Small(), at(3, 2), 40)); },
         "bidule 3: outside the box", false},
        {"a bidule before the box's side",
         [=] { return Sealed(PutFloat(Small(), at(1, 1), -0.5f)); }, "bidule 1: outside the box",
         false},
        {"a bidule before the box", [=] { return Sealed(PutFloat(Small(), at(3, 2), -0.5f)); },
         "bidule 3: outside the box", false},
        {"a position not a number",
         [=] { return Sealed(PutFloat(Small(), at(2, 1), std::nanf(""))); },
         "bidule 2: a position or velocity is not a finite number", false},
        {"a velocity no run makes",
         [=] { return Sealed(PutFloat(Small(), at(2, 4), std::nextafter(-2000.0f, -3000.0f))); },
         "bidule 2: a velocity component beyond 2000 pixels per step", false},
        {"a velocity across no run makes",
         [=] { return Sealed(PutFloat(Small(), at(3, 3), std::nextafter(2000.0f, 3000.0f))); },
         "bidule 3: a velocity component beyond 2000 pixels per step", false},
        {"a velocity upward no run makes",
         [=] { return Sealed(PutFloat(Small(), at(1, 5), std::nextafter(-2000.0f, -3000.0f))); },
         "bidule 1: a velocity component beyond 2000 pixels per step", false},
        {"an infinite velocity",
         [=] {
             return Sealed(PutFloat(Small(), at(1, 5), -std::numeric_limits<float>::infinity()));
         },
         "bidule 1: a position or velocity is not a finite number", false},
    };
    return cases;
}

// The least and the highest of what --set takes, and a step number at the
// bound: read back, and written again to the same bytes.
TEST(Reading, TheEdgesOfWhatARunMakesAreRead) {
    struct TEdge {
        const char* What;
        std::function<std::string()> Bytes;
    };
    const TEdge edges[] = {
        {"the step number at the bound",
         [] { return Sealed(Put(Small(), StepsAt, uint64_t(MaxCheckpointSteps), 8)); }},
        {"a setting of 0", [] { return Sealed(PutExt(Small(), KickChanceAt, 0, 0)); }},
        {"the least normal setting",
         [] { return Sealed(PutExt(Small(), KickChanceAt, 1, 0x8000000000000000)); }},
        {"a velocity at the bound",
         [] { return Sealed(PutFloat(Small(), TableAt + 4 * 5, -2000.0f)); }},
    };
    for (const TEdge& e : edges) {
        SCOPED_TRACE(e.What);
        const std::string bytes = e.Bytes();
        TFlock f;
        ASSERT_EQ(ReadCheckpointBytes(bytes, "run.bidules", f), "");
        EXPECT_TRUE(CheckpointBytes(f) == bytes);
    }
    TSettings s = DefaultSettings();
    EXPECT_EQ(SetSetting(s, "kick-chance", "3.3621031431120935063e-4932"), "");
    EXPECT_EQ(ExtToBits(s.KickChance).SignExp, 1);
    EXPECT_EQ(ExtToBits(s.KickChance).Mantissa, 0x8000000000000000u);
}

// Each bad file refused with its message, from memory and from a file, and
// the flock it was read into left as it was; reading its header alone
// refuses it with the same message when the header is what is wrong.
TEST_F(Files, BadFilesAreRefusedWithWhatIsWrong) {
    ASSERT_EQ(Small().size(), TableAt + 3 * RecordBytes + 4);
    const TFlock before = Seeded(3, 50, 300, 200, 100, 1);
    const std::string path = Path("run.bidules");
    for (const TBadFile& c : BadFiles()) {
        SCOPED_TRACE(c.What);
        const std::string bytes = c.Bytes();
        TFlock target = before;
        EXPECT_EQ(ReadCheckpointBytes(bytes, "run.bidules", target), "run.bidules: " + c.Reason);
        Write(path, bytes);
        EXPECT_EQ(ReadCheckpoint(path, target), path + ": " + c.Reason);
        EXPECT_EQ(Differences(before, target), "");

        TCheckpointInfo info;
        info.Count = -7;
        const std::string header = ReadCheckpointInfo(path, info);
        EXPECT_EQ(ReadCheckpointInfoBytes(bytes, "run.bidules", info),
                  c.HeaderRefuses ? "run.bidules: " + c.Reason : "");
        if (c.HeaderRefuses) {
            EXPECT_EQ(header, path + ": " + c.Reason);
            EXPECT_EQ(info.Count, -7); // left as it was
        } else {
            EXPECT_EQ(header, "");
        }
    }
}

// Any one bit or byte changed anywhere is refused: nothing reads a changed
// file as a flock, and nothing crashes on one.
TEST(Reading, EveryChangedByteIsRefused) {
    const std::string good = Small();
    TFlock target = Seeded(3, 5, 40, 40, 40, 0);
    const TFlock before = target;
    size_t accepted = 0, unnamed = 0;
    for (size_t at = 0; at < good.size(); ++at)
        for (unsigned mask : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u, 0x80u, 0xFFu}) {
            std::string bad = good;
            bad[at] = char(uint8_t(bad[at]) ^ mask);
            const std::string why = ReadCheckpointBytes(bad, "run.bidules", target);
            accepted += why.empty();
            unnamed += why.rfind("run.bidules: ", 0) != 0;
        }
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(unnamed, 0u);
    EXPECT_EQ(Differences(before, target), "");
}

// The fuzzer's seeds and what it found: what the reader takes is a flock that
// writes back to the same bytes and steps under the checker.
TEST(Reading, KeptFuzzCasesAreRefusedOrReadWhole) {
    size_t read = 0;
    for (const fs::directory_entry& e :
         fs::directory_iterator(BIDULES_SOURCE_DIR "/tests/checkpoint-regressions")) {
        if (e.path().extension() != ".bidules")
            continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        TFlock f;
        const std::string why = ReadCheckpointBytes(bytes, name, f);
        if (!why.empty()) {
            EXPECT_EQ(why.rfind(name + ": ", 0), 0u) << why;
            continue;
        }
        ++read;
        EXPECT_EQ(CheckpointBytes(f), bytes);
        TFlockCheck check;
        EXPECT_EQ(StartFlockCheck(check, f), "");
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(CheckedStep(check, f, f.Steps + 1), "");
    }
    EXPECT_GE(read, 5u); // the seeds at least
}

// What is not a checkpoint file at all.
TEST_F(Files, WhatIsNoFileIsRefused) {
    ASSERT_TRUE(fs::create_directory(Path("folder.bidules")));
    ASSERT_EQ(mkfifo(Path("pipe.bidules").c_str(), 0600), 0);
    const struct {
        const char* Name;
        const char* Reason;
    } cases[] = {
        {"missing.bidules", "cannot be read: No such file or directory"},
        {"folder.bidules", "is a folder"},
        {"pipe.bidules", "is not a regular file"},
    };
    const TFlock before = Seeded(3, 5, 40, 40, 40, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path(c.Name);
        TFlock target = before;
        EXPECT_EQ(ReadCheckpoint(path, target), path + ": " + c.Reason);
        EXPECT_EQ(Differences(before, target), "");
        TCheckpointInfo info;
        EXPECT_EQ(ReadCheckpointInfo(path, info), path + ": " + c.Reason);
    }
}

// --- Writing --------------------------------------------------------------------

TEST_F(Files, TheFileAppearsWholeWithNothingBesideIt) {
    const TFlock f = Seeded(7, 400, 750, 500, 250, 5);
    const std::string path = Path("run.bidules");
    ASSERT_EQ(WriteCheckpoint(f, path), "");
    EXPECT_EQ(Entries(Dir), std::vector<std::string>{"run.bidules"});
    EXPECT_EQ(Contents(path), CheckpointBytes(f));
}

TEST_F(Files, AnExistingCheckpointIsReplacedWhole) {
    const TFlock large = Seeded(7, 400, 750, 500, 250, 5), small = Seeded(7, 3, 40, 40, 40, 2);
    const std::string path = Path("run.bidules");
    ASSERT_EQ(WriteCheckpoint(large, path), "");
    ASSERT_EQ(WriteCheckpoint(small, path), "");
    EXPECT_EQ(Entries(Dir), std::vector<std::string>{"run.bidules"});
    EXPECT_EQ(Contents(path), Small());
}

// A write that cannot be done says why, naming the file, and leaves no file:
// neither the checkpoint nor a temporary one.
TEST_F(Files, AFailedWriteNamesThePathAndLeavesNoFile) {
    ASSERT_TRUE(fs::create_directory(Path("taken.bidules")));
    Write(Path("plain"), "x");
    ASSERT_TRUE(fs::create_directory(Path("locked")));
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    struct TCase {
        std::string Path;
        bool Seeded;
        std::string Reason;
    };
    std::vector<TCase> cases = {
        {Path("missing/run.bidules"), true, "No such file or directory"},
        {Path("plain/run.bidules"), true, "Not a directory"},
        {Path("taken.bidules"), true, "Is a directory"}, // the rename fails, after the write
        {Path("run.bidules"), false, "the box 0x0x250 is empty"},
    };
    // The superuser writes in a locked folder all the same.
    if (geteuid() != 0)
        cases.push_back({Path("locked/run.bidules"), true, "Permission denied"});
    const TFlock seeded = Seeded(7, 3, 40, 40, 40, 0), unseeded;
    const std::vector<std::string> everything = {"locked", "plain", "taken.bidules"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(WriteCheckpoint(c.Seeded ? seeded : unseeded, c.Path),
                  c.Path + ": cannot be written: " + c.Reason);
        EXPECT_EQ(Entries(Dir), everything);
        EXPECT_TRUE(Entries(Path("locked")).empty());
        EXPECT_TRUE(Entries(Path("taken.bidules")).empty());
    }
}

} // namespace
