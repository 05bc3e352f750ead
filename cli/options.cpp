#include "options.h"

#include <charconv>
#include <limits>
#include <thread>

#include "state.h"

namespace {

template <typename T> bool ParseWhole(const std::string& text, T low, T high, T& value) {
    if (text.empty() || text[0] == '+')
        return false;
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return false;
    value = v;
    return true;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool ParseSize(const std::string& text, TOptions& o) {
    const size_t x1 = text.find('x');
    const size_t x2 = x1 == std::string::npos ? x1 : text.find('x', x1 + 1);
    if (x2 == std::string::npos || text.find('x', x2 + 1) != std::string::npos)
        return false;
    int32_t w, h, d;
    if (!ParseWhole(text.substr(0, x1), 1, MaxFieldSide, w) ||
        !ParseWhole(text.substr(x1 + 1, x2 - x1 - 1), 1, MaxFieldSide, h) ||
        !ParseWhole(text.substr(x2 + 1), 1, MaxFieldSide, d))
        return false;
    o.Width = w;
    o.Height = h;
    o.Depth = d;
    return true;
}

} // namespace

std::string UsageText() {
    return "Usage: bidules-cli [OPTION]...\n"
           "Runs the flock without a window and writes what it did.\n"
           "\n"
           "  --seed N        seed of the random generator, 0 to 4294967295\n"
           "                  (default: from the clock, printed as 'seed: N')\n"
           "  --count N       number of bidules, 1 or more, as many as the box has\n"
           "                  cells and the memory can hold (default 400)\n"
           "  --steps K       number of steps (default 200)\n"
           "  --size WxHxD    the box in pixels (default 750x500x250)\n"
           "  --dump FILE     every bidule after seeding and after each step, as CSV\n"
           "                  ('-': standard output)\n"
           "  --png FILE      the surface after the last step, as PNG\n"
           "  --gif FILE      every step as a frame of an animated GIF\n"
           "  --threads N     threads that make the dump and the GIF beside the updates,\n"
           "                  1 to 64 (default: one a core); the files do not depend on it\n"
           "  --check         check the flock's invariants after every update\n"
           "  --quiet         no progress bar and no seed line\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be written, 2 for a bad\n"
           "option or value, 3 when --check finds a broken invariant.\n";
}

int32_t DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int32_t(cores < unsigned(MaxThreads) ? cores : unsigned(MaxThreads));
}

bool ParseOptions(const std::vector<std::string>& args, TOptions& o, std::string& error) {
    o.Threads = DefaultThreads();
    for (size_t k = 0; k < args.size(); ++k) {
        std::string name = args[k], value;
        bool inline_value = false;
        if (name.rfind("--", 0) == 0) {
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inline_value = true;
            }
        }
        const bool flag =
            name == "--quiet" || name == "--check" || name == "--help" || name == "--version";
        const bool takes_value = name == "--seed" || name == "--count" || name == "--steps" ||
                                 name == "--size" || name == "--dump" || name == "--png" ||
                                 name == "--gif" || name == "--threads";
        if (!flag && !takes_value) {
            error = name.rfind("-", 0) == 0 && name.size() > 1
                        ? "unknown option " + Quote(name)
                        : "unexpected argument " + Quote(args[k]);
            return false;
        }
        if (flag) {
            if (inline_value) {
                error = "option " + name + " takes no value";
                return false;
            }
            if (name == "--quiet")
                o.Quiet = true;
            else if (name == "--check")
                o.Check = true;
            else if (name == "--help")
                o.Help = true;
            else
                o.Version = true;
            continue;
        }
        if (!inline_value) {
            if (k + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++k];
        }
        const std::string bad = "option " + name + ": ";
        if (name == "--seed") {
            uint32_t seed;
            if (!ParseWhole<uint32_t>(value, 0, std::numeric_limits<uint32_t>::max(), seed)) {
                error = bad + Quote(value) + " is not a whole number from 0 to 4294967295";
                return false;
            }
            o.Seed = seed;
        } else if (name == "--count") {
            if (!ParseWhole<int32_t>(value, 1, std::numeric_limits<int32_t>::max(), o.Count)) {
                error = bad + Quote(value) + " is not a whole number from 1 to 2147483647";
                return false;
            }
        } else if (name == "--steps") {
            if (!ParseWhole<int64_t>(value, 0, std::numeric_limits<int64_t>::max(), o.Steps)) {
                error = bad + Quote(value) + " is not a whole number of 0 or more";
                return false;
            }
        } else if (name == "--threads") {
            if (!ParseWhole<int32_t>(value, 1, MaxThreads, o.Threads)) {
                error = bad + Quote(value) + " is not a whole number from 1 to " +
                        std::to_string(MaxThreads);
                return false;
            }
        } else if (name == "--size") {
            if (!ParseSize(value, o)) {
                error = bad + Quote(value) + " is not WIDTHxHEIGHTxDEPTH, each from 1 to " +
                        std::to_string(MaxFieldSide);
                return false;
            }
            if (int64_t(o.Width) * o.Height > MaxSurfacePixels) {
                error = bad + Quote(value) + " has a surface of more than " +
                        std::to_string(MaxSurfacePixels) + " pixels";
                return false;
            }
        } else if (value.empty()) {
            error = bad + "the file name is empty";
            return false;
        } else if (name == "--dump") {
            o.Dump = value;
        } else if (name == "--png") {
            o.Png = value;
        } else {
            o.Gif = value;
        }
    }
    return true;
}
