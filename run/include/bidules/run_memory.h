// What a run needs of the memory, and what the machine can give it, so that a
// run too large for it is refused before it starts rather than killed halfway.
#pragma once

#include <cstdint>
#include <string>

// Bytes this process can still take: the least of the memory the system calls
// available, the room left under its control group's limit, and the room left
// under its address-space and data limits. -1 when none of them can be read.
int64_t AvailableMemory();

// "1.5 GiB", "12.0 MiB": a size in bytes for a message.
std::string Bytes(int64_t bytes);

// The one check of a run's (or a sweep's) needs against the memory: empty
// when `need` bytes fit in AvailableMemory(), or when that cannot be told;
// else "X of memory and Y is available", for the refusal to say.
std::string MemoryShortfall(int64_t need);
