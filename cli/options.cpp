#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <thread>

#include "bidules/flock.h"
#include "bidules/model_run.h"
#include "bidules/whole_file.h"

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

// A comma list of seeds and ranges A-B, read as the sweep reads it.
bool ParseSeeds(const std::string& text, TOptions& o, std::string& error) {
    TSweepDef d;
    error = AddSeedsText(d, text);
    if (!error.empty())
        return false;
    o.Seeds = std::move(d.Seeds);
    return true;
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
    // Checked as the flock's now, told only if no --model takes them instead.
    for (const std::string& v : values) {
        TSettings scratch = DefaultSettings();
        const std::string why = SetSetting(scratch, name, v);
        if (!why.empty() && o.SetRefusal.empty())
            o.SetRefusal = why;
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

// N or N/D frames a second, from 1/1000 to 1000 (a Matroska file counts its
// times in milliseconds).
bool ParseFps(const std::string& text, TVideoRate& rate) {
    const size_t slash = text.find('/');
    int32_t n, d = 1;
    if (!ParseWhole<int32_t>(text.substr(0, slash), 1, 1000000, n) ||
        (slash != std::string::npos && !ParseWhole<int32_t>(text.substr(slash + 1), 1, 1000000, d)))
        return false;
    if (int64_t(n) > int64_t(1000) * d || int64_t(n) * 1000 < d)
        return false;
    rate = TVideoRate{n, d};
    return true;
}

// A file name, which must not be empty.
template <std::string TOptions::*Field>
bool ParseFile(TOptions& o, const std::string& value, std::string& why) {
    if (value.empty()) {
        why = "the file name is empty";
        return false;
    }
    o.*Field = value;
    return true;
}

// An image's file: the format is the extension's, so a name must end in it
// (in any case), as --video's and --plot's must; "-" and what is written as a
// stream (a device, a FIFO) go as they are, refused or taken later.
template <std::string TOptions::*Field, const char* Extension>
bool ParseImage(TOptions& o, const std::string& value, std::string& why) {
    if (!ParseFile<Field>(o, value, why))
        return false;
    const std::string ext = Extension;
    std::string end = value.size() >= ext.size() ? value.substr(value.size() - ext.size()) : "";
    for (char& c : end)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (end == ext || value == "-" || WrittenAsStream(value))
        return true;
    why = Quote(value) + " is not a " + ext + " file";
    return false;
}
constexpr char PngExtension[] = ".png";
constexpr char GifExtension[] = ".gif";

template <bool TOptions::*Field> bool ParseFlag(TOptions& o, const std::string&, std::string&) {
    o.*Field = true;
    return true;
}

const std::vector<TOptionInfo<TOptions>>& OptionInfos() {
    static const std::vector<TOptionInfo<TOptions>> infos = {
        SeedOption<TOptions>("seed of the random generator, 0 to 4294967295\n"
                             "(default: from the clock, printed as 'seed: N')",
                             "The seed line goes to standard error."),
        {"--count", "N",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseWhole<int32_t>(v, 1, std::numeric_limits<int32_t>::max(), o.Count))
                 return true;
             why = Quote(v) + " is not a whole number from 1 to 2147483647";
             return false;
         },
         "number of bidules, 1 or more, as many as the box has\n"
         "cells and the memory can hold (default 400)",
         nullptr, nullptr, "Ten million run in a box of 4660x4660x4660."},
        {"--steps", "K",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseWhole<int64_t>(v, 0, std::numeric_limits<int64_t>::max(), o.Steps))
                 return true;
             why = Quote(v) + " is not a whole number of 0 or more";
             return false;
         },
         "number of steps (default 200)"},
        {"--size", "WxHxD",
         [](TOptions& o, const std::string& v, std::string&) {
             o.SizeText = v;
             o.SizeRefusal.clear();
             if (!ParseSize(v, o))
                 o.SizeRefusal = Quote(v) + " is not WIDTHxHEIGHTxDEPTH, each from 1 to " +
                                 std::to_string(MaxFieldSide);
             return true;
         },
         "the box in pixels (default 750x500x250)"},
        {"--dump", "FILE", ParseFile<&TOptions::Dump>,
         "every bidule after seeding and after each step, as CSV\n"
         "('-': standard output)",
         nullptr, nullptr,
         "Its columns are step,bidule,x,y,z,vx,vy,vz, step 0 being the state after seeding; each "
         "number is in the shortest form that reads back as the same 32-bit float."},
        {"--png", "FILE", ParseImage<&TOptions::Png, PngExtension>, "the surface after the last step, as PNG"},
        {"--gif", "FILE", ParseImage<&TOptions::Gif, GifExtension>, "every step as a frame of an animated GIF",
         nullptr, nullptr,
         "Each frame lasts 9 hundredths of a second and has the surface's exact colours."},
        {"--video", "FILE",
         [](TOptions& o, const std::string& v, std::string& why) {
             TVideoFormat format;
             if (!v.empty() && !VideoFormatOf(v, format)) {
                 why = Quote(v) + " is not a .mp4, .webm or .mkv file";
                 return false;
             }
             return ParseFile<&TOptions::Video>(o, v, why);
         },
         "every step as a frame of a video: H.264 in .mp4 (an even\n"
         "width and height), VP9 in .webm, or lossless FFV1 in .mkv",
         nullptr, nullptr,
         "The .mp4 and the .webm are in 4:2:0, the .mp4 with its index at the front, so that "
         "browsers, players and slide programs play it; each frame of the .mkv is its step's "
         "surface exactly."},
        {"--fps", "N[/D]",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseFps(v, o.Fps))
                 return true;
             why = Quote(v) + " is not a rate N or N/D from 1/1000 to 1000 frames a second";
             return false;
         },
         "the video's frames a second (default 100/9: a step every\n"
         "90 ms, as the window shows them)"},
        {"--view", "2d|3d",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (v == "2d" || v == "3d") {
                 o.View3d = v == "3d";
                 return true;
             }
             why = Quote(v) + " is not 2d or 3d";
             return false;
         },
         "what the video shows: the surface (2d, the default), or the\n"
         "flock in 3D, the camera going once around the box over the run",
         nullptr, nullptr, "The 3D view is rendered offscreen, with no display."},
        {"--threads", "N",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseWhole<int32_t>(v, 1, MaxThreads, o.Threads))
                 return true;
             why = Quote(v) + " is not a whole number from 1 to " + std::to_string(MaxThreads);
             return false;
         },
         "threads that update a flock of 20000 bidules or more, and make\n"
         "the dump, the GIF and the video's frames beside the updates,\n"
         "1 to 64 (default: one a core); the files do not depend on it",
         nullptr, nullptr, "A smaller flock is updated on one thread, which is faster there."},
        {"--measures", "FILE", ParseFile<&TOptions::Measures>,
         "the flock's measures after seeding and after each step, as\n"
         "CSV ('-': standard output; 'DIR/': one file a run in DIR)"},
        {"--plot", "FILE",
         [](TOptions& o, const std::string& v, std::string& why) {
             std::string ext = v.size() >= 4 ? v.substr(v.size() - 4) : "";
             for (char& c : ext)
                 c = char(std::tolower(static_cast<unsigned char>(c)));
             if (!v.empty() && ext != ".svg" && ext != ".png") {
                 why = Quote(v) + " is not a .svg or .png file";
                 return false;
             }
             return ParseFile<&TOptions::Plot>(o, v, why);
         },
         "a figure of the measures, as .svg or .png"},
        {"--set", "NAME=V",
         [](TOptions& o, const std::string& v, std::string& why) { return ParseSet(v, o, why); },
         "a setting of the rules (repeatable); NAME=V1,V2,... sweeps\n"
         "over the values"},
        {"--list-settings", nullptr, ParseFlag<&TOptions::ListSettings>,
         "list the settings with their units, defaults and ranges (a\n"
         "model's with --model NAME)"},
        {"--model", "NAME",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (FindModel(v) == nullptr) {
                 why = Quote(v) + " is no model (--list-models lists them)";
                 return false;
             }
             o.Model = v;
             return true;
         },
         "a published model instead of the program's flock: its\n"
         "settings by --set, its box by --size in its own lengths",
         nullptr, nullptr,
         "A model's run writes --dump and --measures, on --threads, the same bytes for any "
         "number; its pictures, checkpoints and sweeps are the flock's alone for now."},
        {"--list-models", nullptr, ParseFlag<&TOptions::ListModels>,
         "list the models with their papers"},
        // The options of every run stand before the first heading, whose group
        // would otherwise seem to hold them.
        {"--check", nullptr, ParseFlag<&TOptions::Check>,
         "check the flock's invariants after every update", nullptr, nullptr,
         "A broken invariant ends the run with exit status 3."},
        {"--quiet", nullptr, ParseFlag<&TOptions::Quiet>, "no progress bar and no seed line"},
        HelpOption<TOptions>(),
        VersionOption<TOptions>(),
        {"--checkpoint", "FILE", ParseFile<&TOptions::Checkpoint>,
         "the whole flock after the last step, to carry on from",
         "Checkpoints: the whole flock in a file, from which a run carries on.", nullptr,
         "It is written under a temporary name, flushed and renamed over FILE."},
        {"--checkpoint-every", "K",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseWhole<int64_t>(v, 1, std::numeric_limits<int64_t>::max(), o.CheckpointEvery))
                 return true;
             why = Quote(v) + " is not a whole number of 1 or more";
             return false;
         },
         "also rewrite it after every K-th step from the seeding", nullptr, nullptr,
         "A run killed at any moment leaves the last whole checkpoint."},
        {"--resume", "FILE", ParseFile<&TOptions::Resume>,
         "carry on for --steps more steps from the flock in FILE, with\n"
         "its seed, count, box and settings (--set changes settings)",
         nullptr, nullptr,
         "The dump, measures, PNG, GIF and checkpoint are the uninterrupted run's from the "
         "checkpoint's step on. Not with --seed, --count, --size or a sweep."},
        {"--seeds", "LIST",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (!ParseSeeds(v, o, why))
                 return false;
             o.SeedsText = v;
             return true;
         },
         "seeds as a comma list of N and A-B",
         "Sweeps: one run for every seed and every combination of the settings' values."},
        {"--summary", "FILE", ParseFile<&TOptions::Summary>,
         "one row a run: its seed, the settings that vary, and each\n"
         "measure's last value and mean over the run's steps"},
        {"--jobs", "N",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseWhole<int32_t>(v, 1, MaxJobs, o.Jobs))
                 return true;
             why = Quote(v) + " is not a whole number from 1 to " + std::to_string(MaxJobs);
             return false;
         },
         "runs at once, 1 to 256 (default: one a core); the files do\n"
         "not depend on it"},
        {"--shard", "K/N",
         [](TOptions& o, const std::string& v, std::string& why) {
             if (ParseShard(v, o))
                 return true;
             why = Quote(v) + " is not K/N with 1 <= K <= N";
             return false;
         },
         "only the K-th of N shares of the runs (for job arrays)"},
        {"--merge", nullptr, ParseFlag<&TOptions::Merge>,
         "joins the summaries of a sweep's shards into the whole one", nullptr,
         "--merge --summary FILE PART..."},
    };
    return infos;
}

// The cross-checks once every option is read.
// A model's run: what it makes of the options, refused where it makes none.
bool CheckModelRun(const TOptions& o, std::string& error) {
    for (const char* option :
         {"--png", "--gif", "--video", "--plot", "--checkpoint", "--checkpoint-every", "--resume",
          "--seeds", "--summary", "--shard", "--check", "--jobs", "--merge"})
        if (o.Has(option)) {
            error = std::string("option ") + option + " is not made for a model yet: a model's " +
                    "run writes --dump and --measures";
            return false;
        }
    const TModelInfo& info = *FindModel(o.Model);
    for (const auto& [name, values] : o.Sets) {
        if (values.size() > 1) {
            error = "option --set: a model's setting takes one value: " + name +
                    " has " + std::to_string(values.size());
            return false;
        }
        const std::string why = info.SettingProblem(name, values[0]);
        if (!why.empty()) {
            error = "option --set: " + why;
            return false;
        }
    }
    if (o.Has("--size") && ModelSize(o.SizeText).empty()) {
        error = "option --size: " + Quote(o.SizeText) + " is not " + info.Size;
        return false;
    }
    return true;
}

} // namespace

std::vector<double> ModelSize(const std::string& text) {
    std::vector<double> sides;
    for (size_t start = 0;;) {
        const size_t x = text.find('x', start);
        const std::string side = text.substr(start, x == std::string::npos ? x : x - start);
        double v = 0;
        const auto [end, ec] = std::from_chars(side.data(), side.data() + side.size(), v);
        if (side.empty() || ec != std::errc() || end != side.data() + side.size() ||
            !(v > 0 && v < 1e300))
            return {};
        sides.push_back(v);
        if (x == std::string::npos)
            return sides;
        start = x + 1;
    }
}

namespace {

bool CheckTogether(const TOptions& o, std::string& error) {
    if (!o.Merge && !o.Operands.empty()) {
        error = "unexpected argument " + Quote(o.Operands[0]);
        return false;
    }
    if (o.Merge) {
        if (o.Summary.empty() || o.Operands.empty()) {
            error = "option --merge needs --summary FILE and the summaries to join";
            return false;
        }
        return true;
    }
    if (!o.Model.empty())
        return CheckModelRun(o, error);
    if (!o.SetRefusal.empty()) {
        error = "option --set: " + o.SetRefusal;
        return false;
    }
    if (!o.SizeRefusal.empty()) {
        error = "option --size: " + o.SizeRefusal;
        return false;
    }
    if (o.Seed && !o.Seeds.empty()) {
        error = "options --seed and --seeds cannot be given together";
        return false;
    }
    if (!o.Resume.empty()) {
        if (IsSweep(o)) {
            error = "option --resume carries one run on, not a sweep";
            return false;
        }
        for (const auto& [option, what] :
             {std::pair{"--seed", "seed"}, std::pair{"--count", "count"},
              std::pair{"--size", "box"}})
            if (o.Has(option)) {
                error = std::string("option ") + option +
                        " cannot be given with --resume: the flock in the checkpoint carries "
                        "its " +
                        what;
                return false;
            }
    }
    for (const char* option : {"--fps", "--view"})
        if (o.Has(option) && o.Video.empty()) {
            error = std::string("option ") + option + " needs --video FILE";
            return false;
        }
    if (o.CheckpointEvery > 0 && o.Checkpoint.empty()) {
        error = "option --checkpoint-every needs --checkpoint FILE";
        return false;
    }
    if (IsSweep(o)) {
        for (const auto& [given, option] :
             {std::pair{&o.Dump, "--dump"}, std::pair{&o.Png, "--png"}, std::pair{&o.Gif, "--gif"},
              std::pair{&o.Video, "--video"}})
            if (!given->empty()) {
                error = std::string("option ") + option +
                        " is for a single run, not a sweep (use --measures DIR/)";
                return false;
            }
        if (!o.Checkpoint.empty()) {
            error = "option --checkpoint is for a single run, not a sweep";
            return false;
        }
        if (!o.Measures.empty() && o.Measures.back() != '/') {
            error = "option --measures: a sweep writes one file a run: give a folder, 'DIR/'";
            return false;
        }
    }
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

std::string ModelSettingsText(const std::string& model) {
    const TModelInfo& info = *FindModel(model);
    std::string s = std::string("Settings of the model ") + info.Name + " (--model " + info.Name +
                    " --set NAME=VALUE), with their unit, default and range:\n";
    for (const models::TSettingInfo& i : info.Settings()) {
        std::string line = "  " + std::string(i.Name);
        line.resize(18, ' ');
        line += std::string(i.Unit);
        line.resize(33, ' ');
        line += "default " + std::string(i.Default) + ", " +
                (i.Choices != nullptr ? std::string("one of ") + i.Choices
                                      : std::string(i.Low) + " to " + i.High);
        // A long range pushes the meaning on, a blank after it.
        line.resize(std::max<size_t>(60, line.size() + 1), ' ');
        s += line + i.Meaning + "\n";
    }
    return s + "Its box (--size): " + info.Size + ".\n";
}

std::string ModelsText() {
    std::string s = "Models (--model NAME) beside the program's flock:\n";
    for (const TModelInfo& m : ModelInfos())
        s += std::string("  ") + m.Name + ": " + m.Paper + "\n";
    return s;
}

std::vector<TOptionText> ToolOptionTexts() { return OptionTexts(OptionInfos()); }

std::string UsageText() {
    return "Usage: bidules-cli [OPTION]...\n"
           "Runs the flock without a window and writes what it did.\n"
           "\n" +
           OptionsUsage(OptionInfos()) +
           "\n"
           "Exit status: 0 on success, 1 when a file cannot be written, 2 for a bad\n"
           "option or value or a file that cannot be read, 3 when --check finds a\n"
           "broken invariant, 130 when interrupted.\n";
}

bool ParseOptions(const std::vector<std::string>& args, TOptions& o, std::string& error) {
    o.Threads = DefaultThreads();
    o.Jobs = DefaultThreads();
    return ParseCommandLine(OptionInfos(), args, o, error) && CheckTogether(o, error);
}
