#include "options.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <thread>

#include "settings.h"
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

// A comma list of seeds and ranges A-B, in the order given.
bool ParseSeeds(const std::string& text, std::vector<uint32_t>& seeds, std::string& error) {
    seeds.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        uint32_t a, b;
        const uint32_t top = std::numeric_limits<uint32_t>::max();
        if (dash == std::string::npos) {
            if (!ParseWhole<uint32_t>(item, 0, top, a)) {
                error = Quote(item) + " is not a seed from 0 to 4294967295 or a range A-B";
                return false;
            }
            b = a;
        } else if (!ParseWhole<uint32_t>(item.substr(0, dash), 0, top, a) ||
                   !ParseWhole<uint32_t>(item.substr(dash + 1), 0, top, b) || b < a) {
            error = Quote(item) + " is not a range A-B of seeds with A <= B";
            return false;
        }
        if (int64_t(seeds.size()) + (int64_t(b) - a + 1) > MaxRuns) {
            error = "more than " + std::to_string(MaxRuns) + " seeds";
            return false;
        }
        for (uint64_t s = a; s <= b; ++s)
            seeds.push_back(uint32_t(s));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// NAME=V1,V2,...: every value checked against the setting's range.
bool ParseSet(const std::string& text, TOptions& o, std::string& error) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = Quote(text) + " is not NAME=VALUE";
        return false;
    }
    const std::string name = text.substr(0, eq);
    for (const auto& s : o.Sets)
        if (s.first == name) {
            error = "setting " + name + " is given twice (give its values as one list: " + name +
                    "=V1,V2)";
            return false;
        }
    std::vector<std::string> values;
    size_t start = eq + 1;
    for (;;) {
        const size_t comma = text.find(',', start);
        values.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (const std::string& v : values) {
        TSettings scratch = DefaultSettings();
        error = SetSetting(scratch, name, v);
        if (!error.empty())
            return false;
    }
    o.Sets.emplace_back(name, values);
    return true;
}

bool ParseShard(const std::string& text, TOptions& o) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    int32_t k, n;
    if (!ParseWhole<int32_t>(text.substr(0, slash), 1, std::numeric_limits<int32_t>::max(), k) ||
        !ParseWhole<int32_t>(text.substr(slash + 1), 1, std::numeric_limits<int32_t>::max(), n) ||
        k > n)
        return false;
    o.ShardIndex = k;
    o.ShardCount = n;
    return true;
}

} // namespace

bool IsSweep(const TOptions& o) {
    if (!o.Seeds.empty() || !o.Summary.empty() || o.ShardCount > 1)
        return true;
    for (const auto& s : o.Sets)
        if (s.second.size() > 1)
            return true;
    return false;
}

std::string SettingsText() {
    std::string s =
        "Settings of the rules (--set NAME=VALUE), with their unit, default and range:\n";
    for (const TSettingInfo& i : SettingInfos()) {
        std::string line = "  " + std::string(i.Name);
        line.resize(18, ' ');
        line += std::string(i.Unit);
        line.resize(33, ' ');
        line += "default " + std::string(i.Default) + ", " + i.Low + " to " + i.High;
        line.resize(60, ' ');
        s += line + i.Meaning + "\n";
    }
    return s;
}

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
           "  --measures FILE the flock's measures after seeding and after each step, as\n"
           "                  CSV ('-': standard output; 'DIR/': one file a run in DIR)\n"
           "  --plot FILE     a figure of the measures, as .svg or .png\n"
           "  --set NAME=V    a setting of the rules (repeatable); NAME=V1,V2,... sweeps\n"
           "                  over the values\n"
           "  --list-settings list the settings with their units, defaults and ranges\n"
           "\n"
           "Sweeps: one run for every seed and every combination of the settings' values.\n"
           "  --seeds LIST    seeds as a comma list of N and A-B\n"
           "  --summary FILE  one row a run: its seed, the settings that vary, and each\n"
           "                  measure's last value and mean over the run's steps\n"
           "  --jobs N        runs at once, 1 to 256 (default: one a core); the files do\n"
           "                  not depend on it\n"
           "  --shard K/N     only the K-th of N shares of the runs (for job arrays)\n"
           "  --merge --summary FILE PART...\n"
           "                  joins the summaries of a sweep's shards into the whole one\n"
           "  --check         check the flock's invariants after every update\n"
           "  --quiet         no progress bar and no seed line\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be written, 2 for a bad\n"
           "option or value, 3 when --check finds a broken invariant, 130 when\n"
           "interrupted.\n";
}

int32_t DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : int32_t(cores < unsigned(MaxThreads) ? cores : unsigned(MaxThreads));
}

bool ParseOptions(const std::vector<std::string>& args, TOptions& o, std::string& error) {
    o.Threads = DefaultThreads();
    o.Jobs = DefaultThreads();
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
        const bool flag = name == "--quiet" || name == "--check" || name == "--help" ||
                          name == "--version" || name == "--list-settings" || name == "--merge";
        const bool takes_value = name == "--seed" || name == "--count" || name == "--steps" ||
                                 name == "--size" || name == "--dump" || name == "--png" ||
                                 name == "--gif" || name == "--threads" || name == "--measures" ||
                                 name == "--plot" || name == "--set" || name == "--seeds" ||
                                 name == "--summary" || name == "--jobs" || name == "--shard";
        if (!flag && !takes_value && !(name.rfind("-", 0) == 0 && name.size() > 1)) {
            o.Parts.push_back(args[k]); // only --merge takes these
            continue;
        }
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
            else if (name == "--list-settings")
                o.ListSettings = true;
            else if (name == "--merge")
                o.Merge = true;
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
        } else if (name == "--jobs") {
            if (!ParseWhole<int32_t>(value, 1, 256, o.Jobs)) {
                error = bad + Quote(value) + " is not a whole number from 1 to 256";
                return false;
            }
        } else if (name == "--seeds") {
            std::string why;
            if (!ParseSeeds(value, o.Seeds, why)) {
                error = bad + why;
                return false;
            }
            o.SeedsText = value;
        } else if (name == "--set") {
            std::string why;
            if (!ParseSet(value, o, why)) {
                error = bad + why;
                return false;
            }
        } else if (name == "--shard") {
            if (!ParseShard(value, o)) {
                error = bad + Quote(value) + " is not K/N with 1 <= K <= N";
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
        } else if (name == "--gif") {
            o.Gif = value;
        } else if (name == "--measures") {
            o.Measures = value;
        } else if (name == "--summary") {
            o.Summary = value;
        } else {
            std::string ext = value.size() >= 4 ? value.substr(value.size() - 4) : "";
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".svg" && ext != ".png") {
                error = bad + Quote(value) + " is not a .svg or .png file";
                return false;
            }
            o.Plot = value;
        }
    }
    if (!o.Merge && !o.Parts.empty()) {
        error = "unexpected argument " + Quote(o.Parts[0]);
        return false;
    }
    if (o.Merge) {
        if (o.Summary.empty() || o.Parts.empty()) {
            error = "option --merge needs --summary FILE and the summaries to join";
            return false;
        }
        return true;
    }
    if (o.Seed && !o.Seeds.empty()) {
        error = "options --seed and --seeds cannot be given together";
        return false;
    }
    if (IsSweep(o)) {
        for (const auto& [given, option] :
             {std::pair{&o.Dump, "--dump"}, std::pair{&o.Png, "--png"}, std::pair{&o.Gif, "--gif"}})
            if (!given->empty()) {
                error = std::string("option ") + option +
                        " is for a single run, not a sweep (use --measures DIR/)";
                return false;
            }
        if (!o.Measures.empty() && o.Measures.back() != '/') {
            error = "option --measures: a sweep writes one file a run: give a folder, 'DIR/'";
            return false;
        }
    }
    return true;
}
