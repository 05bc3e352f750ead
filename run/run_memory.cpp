#include "bidules/run_memory.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

// A field of a "Name: value kB" file such as /proc/meminfo, in bytes; -1 when absent.
int64_t KiloField(const char* path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream fields(line.substr(name.size() + 1));
            int64_t kib = -1;
            if (fields >> kib)
                return kib * 1024;
        }
    return -1;
}

// A file holding one number ("max" for none); -1 when absent or without limit.
int64_t Number(const char* path) {
    std::ifstream in(path);
    int64_t v = -1;
    if (!(in >> v))
        return -1;
    return v;
}

void Least(int64_t& best, int64_t candidate) {
    if (candidate >= 0 && (best < 0 || candidate < best))
        best = candidate;
}

} // namespace

int64_t AvailableMemory() {
    int64_t best = -1;
    Least(best, KiloField("/proc/meminfo", "MemAvailable"));
    const int64_t limit = Number("/sys/fs/cgroup/memory.max");
    const int64_t used = Number("/sys/fs/cgroup/memory.current");
    if (limit >= 0 && used >= 0)
        Least(best, limit > used ? limit - used : 0);
    const int64_t mapped = KiloField("/proc/self/status", "VmSize");
    const int64_t data = KiloField("/proc/self/status", "VmData");
    for (const auto& [resource, now] :
         {std::pair{RLIMIT_AS, mapped}, std::pair{RLIMIT_DATA, data}}) {
        rlimit r{};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && now >= 0)
            Least(best, int64_t(r.rlim_cur) > now ? int64_t(r.rlim_cur) - now : 0);
    }
    return best;
}

std::string Bytes(int64_t bytes) {
    char text[32];
    const double b = double(bytes);
    if (b >= 1024.0 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f GiB", b / (1024.0 * 1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", b / (1024.0 * 1024));
    return text;
}

std::string MemoryShortfall(int64_t need) {
    const int64_t available = AvailableMemory();
    if (available < 0 || need <= available)
        return "";
    return Bytes(need) + " of memory and " + Bytes(available) + " is available";
}
