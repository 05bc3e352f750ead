// The tool's progress bar on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// A bar on standard error, shown only on a terminal and only once the work
// has lasted a second, redrawn at most ten times a second: the steps of a run,
// or the runs of a sweep with the time left.
class TProgress {
  public:
    enum class TUnit { Steps, Runs };
    TProgress(bool enabled, TUnit unit);
    void Show(int64_t done, int64_t total);
    // Takes the bar off the line, so that a message can be printed there.
    void Clear();

  private:
    bool Enabled;
    TUnit Unit;
    size_t Shown = 0; // characters of the bar on the line
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point Last{};
};
