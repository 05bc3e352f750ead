#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string Clock(double seconds) {
    const int64_t t = int64_t(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(t / 3600),
                  (long long)(t / 60 % 60), (long long)(t % 60));
    return text;
}

} // namespace

TProgress::TProgress(bool enabled, TUnit unit)
    : Enabled(enabled && isatty(STDERR_FILENO)), Unit(unit) {}

void TProgress::Show(int64_t done, int64_t total) {
    if (!Enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - Start < std::chrono::seconds(1) || now - Last < std::chrono::milliseconds(100))
        return;
    Last = now;
    const int width = 30;
    const int filled = total > 0 ? int(double(done) / double(total) * width) : width;
    char line[160];
    if (Unit == TUnit::Steps) {
        std::snprintf(line, sizeof line, "[%.*s%*s] %3d%% step %lld/%lld", filled,
                      "##############################", width - filled, "",
                      total > 0 ? int(double(done) / double(total) * 100) : 100, (long long)done,
                      (long long)total);
    } else {
        const double spent = std::chrono::duration<double>(now - Start).count();
        const std::string left =
            done > 0 ? Clock(spent / double(done) * double(total - done)) : "--:--:--";
        std::snprintf(line, sizeof line, "[%.*s%*s] %lld/%lld runs, %s left ", filled,
                      "##############################", width - filled, "", (long long)done,
                      (long long)total, left.c_str());
    }
    const std::string text = line;
    // Spaces over what a longer line before left.
    std::fprintf(stderr, "\r%s%*s", text.c_str(),
                 Shown > text.size() ? int(Shown - text.size()) : 0, "");
    Shown = std::max(Shown, text.size());
}

void TProgress::Clear() {
    if (Shown > 0)
        std::fprintf(stderr, "\r%*s\r", int(Shown), "");
    Shown = 0;
}
