#include "bidules/checkpoint.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bidules/crc32.h"
#include "bidules/whole_file.h"

// Every number is put together and taken apart byte by byte, least significant
// first: the file is the same whatever the processor's byte order and whatever
// padding its compiler puts in the records.

namespace {

// Like PNG's: the high bit catches a copy that keeps seven bits, the CR LF a
// conversion of line ends either way, the 0x1A an old `type` that stops there.
constexpr unsigned char Magic[8] = {0x89, 'B', 'I', 'D', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t FormatVersion = 1;

constexpr size_t VersionAt = 8;
constexpr size_t HeaderBytes = 40; // magic, version, box, count, steps, seed
constexpr size_t RecordBytes = 24; // six floats
constexpr size_t ChecksumBytes = 4;

// The settings in the order of the file, which is the file's own and not the
// order the settings are listed in: a setting added later goes at the end,
// with a new version.
struct TRealSetting {
    char Name[16]; // in place: a table without pointers is read-only from the start
    ext TSettings::*Field;
};
constexpr TRealSetting RealSettings[] = {
    {"close-distance", &TSettings::CloseDistance}, {"close-pull", &TSettings::ClosePull},
    {"align-pull", &TSettings::AlignPull},         {"centre-pull", &TSettings::CentrePull},
    {"kick-chance", &TSettings::KickChance},       {"kick-stretch", &TSettings::KickStretch},
    {"kick-turn", &TSettings::KickTurn},           {"speed-limit", &TSettings::SpeedLimit},
    {"limited-speed", &TSettings::LimitedSpeed},   {"start-speed", &TSettings::StartSpeed},
};
constexpr size_t SettingCount = sizeof RealSettings / sizeof RealSettings[0];

constexpr size_t SettingsBytes = SettingCount * 10 + 4; // the reals, then NeighbourRoom
constexpr size_t GeneratorBytes = rtl::TGenerator::Words * 4 + 4 + 8; // words, Next, Draws
constexpr size_t CentreBytes = 6 * 4;                                 // sums, centre
constexpr size_t CountersBytes = 4 * 8;
constexpr size_t StepCountsBytes = 7 * 8;
// StepCounted, then a byte once the counting of the steps to come, which is now
// the stepping program's to choose: written as StepCounted (what a program that
// counted its steps wrote there) and read only to be checked.
constexpr size_t FlagsBytes = 2;
constexpr size_t TableAt = HeaderBytes + SettingsBytes + GeneratorBytes + CentreBytes +
                           CountersBytes + StepCountsBytes + FlagsBytes;
static_assert(TableAt == 2766, "docs/checkpoints.md's table gives the offsets");

// The length of the checkpoint of n bidules: at most about 2^35, whatever n.
constexpr uint64_t CheckpointLength(int32_t n) {
    return TableAt + uint64_t(n) * RecordBytes + ChecksumBytes;
}

class TWriter {
  public:
    explicit TWriter(std::string& out) : Out(out) {}
    void U8(uint8_t v) { Out.push_back(char(v)); }
    void U16(uint16_t v) {
        for (int k = 0; k < 2; ++k)
            U8(uint8_t(v >> (8 * k)));
    }
    void U32(uint32_t v) {
        for (int k = 0; k < 4; ++k)
            U8(uint8_t(v >> (8 * k)));
    }
    void U64(uint64_t v) {
        for (int k = 0; k < 8; ++k)
            U8(uint8_t(v >> (8 * k)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void I64(int64_t v) { U64(uint64_t(v)); }
    // The builtin, as the page's library has no std::bit_cast.
    void Float(float v) { U32(__builtin_bit_cast(uint32_t, v)); }
    // The ten bytes of the x87's own image of the number: significand, then
    // sign and exponent.
    void Ext(ext v) {
        const ExtBits bits = ExtToBits(v);
        U64(bits.Mantissa);
        U16(bits.SignExp);
    }

  private:
    std::string& Out;
};

// Reads from bytes whose length was checked beforehand: it never runs past them.
class TReader {
  public:
    explicit TReader(const unsigned char* at) : At(at) {}
    uint8_t U8() { return *At++; }
    uint16_t U16() {
        uint16_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = uint16_t(v | uint16_t(U8()) << (8 * k));
        return v;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(U8()) << (8 * k);
        return v;
    }
    uint64_t U64() {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v |= uint64_t(U8()) << (8 * k);
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    int64_t I64() { return int64_t(U64()); }
    float Float() { return __builtin_bit_cast(float, U32()); }
    ExtBits Ext() {
        const uint64_t mantissa = U64();
        return {U16(), mantissa};
    }

  private:
    const unsigned char* At;
};

std::string Number(int64_t v) { return std::to_string(v); }

std::string CountNeeds(int32_t n) {
    return n == 1 ? "1 bidule needs" : Number(n) + " bidules need";
}

uint32_t Checksum(const unsigned char* data, size_t n) { return Crc32(0, data, n); }

// What the first bytes of a file and its length say: the magic, the version,
// the header, and that the file is as long as its count needs. `head` holds
// the first min(length, HeaderBytes) bytes. "" or why not.
std::string CheckFrame(const unsigned char* head, uint64_t length, TCheckpointInfo& info) {
    if (length == 0)
        return "empty file";
    const size_t got = length < HeaderBytes ? size_t(length) : HeaderBytes;
    if (std::memcmp(head, Magic, got < sizeof Magic ? got : sizeof Magic) != 0)
        return "not a checkpoint (no magic)";
    const std::string shortHeader = "truncated: " + Number(int64_t(length)) +
                                    " bytes, a checkpoint's header alone takes " +
                                    Number(HeaderBytes);
    if (got < VersionAt + 4)
        return shortHeader;
    TReader r(head + VersionAt);
    TCheckpointInfo read;
    read.Version = r.U32();
    // Another version may be laid out in any other way: nothing more is read.
    if (read.Version != FormatVersion)
        return "checkpoint format version " + Number(read.Version) +
               ", this program reads version " + Number(FormatVersion);
    if (got < HeaderBytes)
        return shortHeader;
    read.Width = r.I32();
    read.Height = r.I32();
    read.Depth = r.I32();
    read.Count = r.I32();
    read.Steps = r.I64();
    read.Seed = r.U32();
    // A count below 1 has no length; the header's check refuses it.
    if (read.Count >= 1 && length != CheckpointLength(read.Count))
        return std::string(length < CheckpointLength(read.Count) ? "truncated: " : "too long: ") +
               Number(int64_t(length)) + " bytes, the header's " + CountNeeds(read.Count) + " " +
               Number(int64_t(CheckpointLength(read.Count)));
    info = read;
    return "";
}

// The header's numbers against what a flock can hold.
std::string CheckHeader(const TCheckpointInfo& info) {
    const std::string refused = SeedingRefusal(info.Count, info.Width, info.Height, info.Depth);
    if (!refused.empty())
        return refused;
    if (info.Steps < 0)
        return "the step number " + Number(info.Steps) + " is below 0";
    if (info.Steps > MaxCheckpointSteps)
        return "the step number " + Number(info.Steps) + " is beyond " + Number(MaxCheckpointSteps);
    return "";
}

// The fastest a velocity's component can be. Every update leaves a speed of at
// most the speed limit or the limited speed, and a seeding draws components
// below the start speed: the highest each setting allows caps them all, bar a
// rounding, whatever the settings were when the velocity was made. Twice that
// leaves room for the roundings. A velocity near the float's overflow, which
// no run makes, would overflow in the steering's pushes and end as a position
// that is not a number.
ext FastestComponent() {
    ext highest = 0;
    for (const TSettingInfo& s : SettingInfos()) {
        const std::string name = s.Name;
        ext high = 0;
        if ((name == "speed-limit" || name == "limited-speed" || name == "start-speed") &&
            ParseExt(s.High, high) && high > highest)
            highest = high;
    }
    return highest * 2;
}

// The encodings the x87 makes of finite numbers and infinities: the integer
// bit set exactly when the exponent is not zero. Others (unnormals,
// pseudo-denormals) no arithmetic of the program yields, and the software type
// need not treat them as the x87 does.
bool WellFormed(const ExtBits& b) {
    return ((b.Mantissa >> 63) != 0) == ((b.SignExp & 0x7FFF) != 0);
}

std::string Flag(uint8_t byte, const char* name, bool& value) {
    if (byte > 1)
        return std::string("the ") + name + " flag is " + Number(byte) + ", not 0 or 1";
    value = byte == 1;
    return "";
}

bool Finite(const TBidule& b) {
    return std::isfinite(b.X) && std::isfinite(b.Y) && std::isfinite(b.Z) && std::isfinite(b.VX) &&
           std::isfinite(b.VY) && std::isfinite(b.VZ);
}

bool Within(float v, ext bound) { return ext(v) <= bound && ext(v) >= -bound; }

std::string Bidule(int32_t i, const std::string& what) {
    return "bidule " + Number(i) + ": " + what;
}

// The whole checkpoint of a sound frame into g, a program-start flock. "" or why not.
std::string Parse(const unsigned char* data, const TCheckpointInfo& info, TFlock& g) {
    TReader r(data + HeaderBytes);

    TSettings s = DefaultSettings();
    for (const TRealSetting& setting : RealSettings) {
        const ExtBits bits = r.Ext();
        if (!WellFormed(bits))
            return std::string("setting ") + setting.Name + " is not a well-formed extended number";
        s.*setting.Field = ExtFromBits(bits.SignExp, bits.Mantissa);
    }
    s.NeighbourRoom = r.I32();
    // The room is also the reach of the steering's neighbour list: out of its
    // range, it would write past it.
    std::string fault = CheckSettings(s);
    if (!fault.empty())
        return fault;

    rtl::TGenerator& gen = g.Generator;
    for (uint32_t& word : gen.State)
        word = r.U32();
    gen.Next = r.I32();
    // Next indexes the words: Words itself means "refill first".
    if (gen.Next < 0 || gen.Next > rtl::TGenerator::Words)
        return "the generator's next word " + Number(gen.Next) + " is outside 0 to " +
               Number(rtl::TGenerator::Words);
    gen.Draws = r.U64();
    gen.Seed = info.Seed;

    g.SumX = r.Float();
    g.SumY = r.Float();
    g.SumZ = r.Float();
    g.CentreX = r.Float();
    g.CentreY = r.Float();
    g.CentreZ = r.Float();
    if (!std::isfinite(g.SumX) || !std::isfinite(g.SumY) || !std::isfinite(g.SumZ))
        return "the sums of the positions are not finite numbers";
    // As every step and the seeding leave it, and as the checker demands.
    const int32_t n = info.Count;
    if (g.CentreX != float(ext(g.SumX) / n) || g.CentreY != float(ext(g.SumY) / n) ||
        g.CentreZ != float(ext(g.SumZ) / n))
        return "the centre is not the sums divided by the count";

    g.Counters.PushesLeftOut = r.U64();
    g.Counters.NeighbourListFull = r.U64();
    g.Counters.MoveBoundReached = r.U64();
    g.Counters.ExtraMovePasses = r.U64();
    g.StepCounts.Close = r.I64();
    g.StepCounts.Align = r.I64();
    g.StepCounts.Centre = r.I64();
    g.StepCounts.Kicks = r.I64();
    g.StepCounts.Limited = r.I64();
    g.StepCounts.Bounces = r.I64();
    g.StepCounts.ExtraPasses = r.I64();
    fault = Flag(r.U8(), "step-counted", g.StepCounted);
    bool counting = false;
    if (fault.empty())
        fault = Flag(r.U8(), "counting-steps", counting);
    if (!fault.empty())
        return fault;

    // The table and the grid as seeding this count in this box makes them: a
    // resumed flock is the uninterrupted one, down to the room of its table.
    g.Settings = s;
    g.FieldDepth = info.Depth;
    g.Steps = info.Steps;
    SizeFlock(g, n, info.Width, info.Height); // the header was checked as CheckSeeding checks it
    TCellGrid& grid = g.CellGrid;

    // The box's sides are whole numbers within 2^24: exact as extended numbers.
    const ext width = info.Width, height = info.Height, depth = info.Depth;
    const ext fastest = FastestComponent();
    for (int32_t i = 1; i <= n; ++i) {
        TBidule& b = g.Bidules[size_t(i)];
        b.X = r.Float();
        b.Y = r.Float();
        b.Z = r.Float();
        b.VX = r.Float();
        b.VY = r.Float();
        b.VZ = r.Float();
        if (!Finite(b))
            return Bidule(i, "a position or velocity is not a finite number");
        if (!(b.X >= 0 && ext(b.X) < width && b.Y >= 0 && ext(b.Y) < height && b.Z >= 0 &&
              ext(b.Z) < depth))
            return Bidule(i, "outside the box");
        if (!Within(b.VX, fastest) || !Within(b.VY, fastest) || !Within(b.VZ, fastest))
            return Bidule(i,
                          "a velocity component beyond " + ExtText(fastest) + " pixels per step");
        const TCell c = CellOf(b.X, b.Y, b.Z);
        int32_t& cell = grid(c.X, c.Y, c.Z);
        if (cell != 0)
            return "bidules " + Number(cell) + " and " + Number(i) + " share a cell";
        cell = i;
    }
    return "";
}

// The file at `path` opened for reading, its length, and its first bytes (up
// to a header's); "" or why not.
class TInput {
  public:
    ~TInput() {
        if (Fd >= 0)
            close(Fd);
    }
    std::string Open(const std::string& path) {
        Fd = open(path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a pipe does not wait for a writer
        if (Fd < 0)
            return Failed();
        struct stat st;
        if (fstat(Fd, &st) != 0)
            return Failed();
        if (S_ISDIR(st.st_mode))
            return "is a folder";
        if (!S_ISREG(st.st_mode))
            return "is not a regular file";
        Length = uint64_t(st.st_size);
        Head.resize(Length < HeaderBytes ? size_t(Length) : HeaderBytes);
        return Read(Head.data(), Head.size());
    }
    // The whole file, whose first bytes were read already.
    std::string ReadAll(std::string& bytes) {
        bytes.resize(size_t(Length));
        std::memcpy(bytes.data(), Head.data(), Head.size());
        return Read(reinterpret_cast<unsigned char*>(bytes.data()) + Head.size(),
                    bytes.size() - Head.size());
    }
    const unsigned char* HeadBytes() const { return Head.data(); }
    uint64_t FileLength() const { return Length; }

  private:
    static std::string Failed() { return std::string("cannot be read: ") + std::strerror(errno); }
    std::string Read(unsigned char* to, size_t n) {
        while (n > 0) {
            const ssize_t got = read(Fd, to, n);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return Failed();
            if (got == 0)
                return "cannot be read: it grew shorter while being read";
            to += got;
            n -= size_t(got);
        }
        return "";
    }

    int Fd = -1;
    uint64_t Length = 0;
    std::basic_string<unsigned char> Head;
};

std::string Named(const std::string& name, const std::string& why) {
    return why.empty() ? why : name + ": " + why;
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

std::string CheckpointBytes(const TFlock& f) {
    std::string out;
    out.reserve(size_t(CheckpointLength(f.BiduleCount > 0 ? f.BiduleCount : 0)));
    TWriter w(out);
    for (unsigned char c : Magic)
        w.U8(c);
    w.U32(FormatVersion);
    w.I32(f.FieldWidth);
    w.I32(f.FieldHeight);
    w.I32(f.FieldDepth);
    w.I32(f.BiduleCount);
    w.I64(f.Steps);
    w.U32(f.Generator.Seed);

    for (const TRealSetting& setting : RealSettings)
        w.Ext(f.Settings.*setting.Field);
    w.I32(f.Settings.NeighbourRoom);

    for (uint32_t word : f.Generator.State)
        w.U32(word);
    w.I32(f.Generator.Next);
    w.U64(f.Generator.Draws);

    for (float v : {f.SumX, f.SumY, f.SumZ, f.CentreX, f.CentreY, f.CentreZ})
        w.Float(v);
    for (uint64_t v : {f.Counters.PushesLeftOut, f.Counters.NeighbourListFull,
                       f.Counters.MoveBoundReached, f.Counters.ExtraMovePasses})
        w.U64(v);
    const TStepCounts& c = f.StepCounts;
    for (int64_t v : {c.Close, c.Align, c.Centre, c.Kicks, c.Limited, c.Bounces, c.ExtraPasses})
        w.I64(v);
    w.U8(f.StepCounted ? 1 : 0);
    w.U8(f.StepCounted ? 1 : 0);

    for (int32_t i = 1; i <= f.BiduleCount; ++i) {
        const TBidule& b = f.Bidules[size_t(i)];
        for (float v : {b.X, b.Y, b.Z, b.VX, b.VY, b.VZ})
            w.Float(v);
    }
    w.U32(Checksum(Bytes(out), out.size()));
    return out;
}

std::string ReadCheckpointInfoBytes(const std::string& bytes, const std::string& name,
                                    TCheckpointInfo& info) {
    TCheckpointInfo read;
    std::string why = CheckFrame(Bytes(bytes), bytes.size(), read);
    if (why.empty())
        why = CheckHeader(read);
    if (why.empty())
        info = read;
    return Named(name, why);
}

std::string ReadCheckpointInfo(const std::string& path, TCheckpointInfo& info) {
    bool readable = false;
    return ReadCheckpointInfo(path, info, readable);
}

std::string ReadCheckpointInfo(const std::string& path, TCheckpointInfo& info, bool& readable) {
    TInput in;
    TCheckpointInfo read;
    std::string why = in.Open(path);
    readable = why.empty();
    if (why.empty())
        why = CheckFrame(in.HeadBytes(), in.FileLength(), read);
    if (why.empty())
        why = CheckHeader(read);
    if (why.empty())
        info = read;
    return Named(path, why);
}

std::string ReadCheckpointBytes(const std::string& bytes, const std::string& name, TFlock& f) {
    const unsigned char* data = Bytes(bytes);
    const uint64_t length = bytes.size();
    TCheckpointInfo info;
    std::string why = CheckFrame(data, length, info);
    if (!why.empty())
        return Named(name, why);
    // The frame is sound, so the file holds at least a header, and more than
    // the checksum's four bytes.
    TReader end(data + length - ChecksumBytes);
    if (Checksum(data, size_t(length) - ChecksumBytes) != end.U32())
        return Named(name, "checksum mismatch: the file is damaged");
    why = CheckHeader(info);
    if (!why.empty())
        return Named(name, why);

    TFlock g;
    g.Generator.HasFixedSeed = f.Generator.HasFixedSeed;
    g.Generator.FixedSeed = f.Generator.FixedSeed;
    g.Generator.Source = f.Generator.Source;
    g.Generator.SourceContext = f.Generator.SourceContext;
    why = Parse(data, info, g);
    if (!why.empty())
        return Named(name, why);
    f = std::move(g);
    return "";
}

std::string ReadCheckpoint(const std::string& path, TFlock& f) {
    TCheckpointSeal seal;
    return ReadCheckpoint(path, f, seal);
}

TCheckpointSeal CheckpointSeal(const std::string& bytes) {
    if (bytes.size() < ChecksumBytes)
        return {};
    TReader end(Bytes(bytes) + bytes.size() - ChecksumBytes);
    return {int64_t(bytes.size()), end.U32()};
}

std::string ReadCheckpoint(const std::string& path, TFlock& f, TCheckpointSeal& seal) {
    TInput in;
    TCheckpointInfo info;
    // The frame first, so that nothing is read beyond a header before the
    // length is known to be what the header's count needs.
    std::string why = in.Open(path);
    if (why.empty())
        why = CheckFrame(in.HeadBytes(), in.FileLength(), info);
    std::string bytes;
    if (why.empty())
        why = in.ReadAll(bytes);
    if (!why.empty())
        return Named(path, why);
    why = ReadCheckpointBytes(bytes, path, f);
    if (why.empty())
        seal = CheckpointSeal(bytes);
    return why;
}

std::string WriteCheckpoint(const TFlock& f, const std::string& path) {
    const auto failed = [&](const std::string& why) {
        return path + ": cannot be written: " + why;
    };
    const std::string refused =
        SeedingRefusal(f.BiduleCount, f.FieldWidth, f.FieldHeight, f.FieldDepth);
    if (!refused.empty())
        return failed(refused);
    const std::string bytes = CheckpointBytes(f);
    std::string why;
    if (!WriteWholeFile(path, bytes.data(), bytes.size(), &why).empty())
        return failed(why);
    return "";
}
