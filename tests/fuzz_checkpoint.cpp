// libFuzzer harness for the checkpoint reader: any input is either refused
// with a message naming the file, or read as a flock that writes back to the
// very same bytes, passes the invariant checker and steps under it. Each input
// is tried as it is and with its checksum made right, so that the fuzzer
// reaches the checks behind the checksum, which it could not forge.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "bidules/checkpoint.h"
#include "bidules/flock.h"
#include "bidules/flock_internal.h"

namespace {

// What a caller lets a flock take, as it checks FlockBytes before reading.
constexpr int64_t MemoryBudget = int64_t(16) << 20;

void Try(const std::string& bytes) {
    const std::string name = "fuzz.bidules";
    TCheckpointInfo info;
    const std::string header = ReadCheckpointInfoBytes(bytes, name, info);
    if (header.empty()) {
        const int64_t cells = GridCells(info.Width, info.Height, info.Depth);
        const int64_t needs = FlockBytes(info.Count, info.Width, info.Height, info.Depth) +
                              FlockCheckBytes(info.Count, cells);
        if (needs > MemoryBudget)
            return;
    }
    TFlock f;
    const std::string why = ReadCheckpointBytes(bytes, name, f);
    if (!why.empty()) {
        if (why.rfind(name + ": ", 0) != 0 || why.size() == name.size() + 2)
            std::abort();
        return;
    }
    // Whatever the whole reader takes, the header's reader took.
    if (!header.empty())
        std::abort();
    if (CheckpointBytes(f) != bytes)
        std::abort();
    TFlockCheck check;
    if (!StartFlockCheck(check, f).empty() || !CheckedStep(check, f, f.Steps + 1).empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Try(bytes);
    if (size >= 4) {
        const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), data, uInt(size - 4)));
        for (int k = 0; k < 4; ++k)
            bytes[size - 4 + size_t(k)] = char(uint8_t(crc >> (8 * k)));
        Try(bytes);
    }
    return 0;
}
