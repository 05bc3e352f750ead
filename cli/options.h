// The headless tool's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TOptions {
    std::optional<uint32_t> Seed; // none: from the clock
    int32_t Count = 400;
    int64_t Steps = 200;
    int32_t Width = 750, Height = 500, Depth = 250; // pixels
    std::string Dump, Png, Gif;                     // empty: not written; Dump "-": standard output
    int32_t Threads = 1; // 1 and more: the caller's thread and Threads - 1 workers
    bool Quiet = false;
    bool Check = false;
    bool Help = false;
    bool Version = false;
};

// Largest surface the tool draws on, in pixels (256 MiB of image).
constexpr int64_t MaxSurfacePixels = int64_t(1) << 26;

// Threads when --threads is not given: one a core, up to MaxThreads.
constexpr int32_t MaxThreads = 64;
int32_t DefaultThreads();

// Parses argv[1..]; on a bad option or value returns false with one line in error.
bool ParseOptions(const std::vector<std::string>& args, TOptions& options, std::string& error);

std::string UsageText();
