#include "window_options.h"

#include <charconv>

namespace {

bool ParsePause(TWindowOptions& o, const std::string& value, std::string& why) {
    int pause = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, pause);
    if (ec != std::errc() || ptr != end || pause < 0 || pause > 1000) {
        why = Quote(value) + " is not a whole number of milliseconds from 0 to 1000";
        return false;
    }
    o.Pause = pause;
    return true;
}

const std::vector<TOptionInfo<TWindowOptions>>& OptionInfos() {
    static const std::vector<TOptionInfo<TWindowOptions>> infos = {
        SeedOption<TWindowOptions>("seed of the random generator, 0 to 4294967295, for a\n"
                                   "flock that is the same at every start (default: from\n"
                                   "the clock)"),
        {"--measures", nullptr,
         [](TWindowOptions& o, const std::string&, std::string&) { return o.Measures = true; },
         "open \"Mesures\" from the start"},
        {"--3d", nullptr,
         [](TWindowOptions& o, const std::string&, std::string&) { return o.View3D = true; },
         "open \"Vue 3D\", the flock in 3D, from the start"},
        {"--pause", "MS", ParsePause,
         "milliseconds between two steps of a run, 0 to 1000\n(default: 90)"},
        HelpOption<TWindowOptions>(),
        VersionOption<TWindowOptions>(),
    };
    return infos;
}

} // namespace

bool ParseWindowOptions(const std::vector<std::string>& args, TWindowOptions& o,
                        std::string& error) {
    if (!ParseCommandLine(OptionInfos(), args, o, error))
        return false;
    // The window opens no file: an operand is a mistake, not something to ignore.
    if (!o.Operands.empty()) {
        error = "unexpected argument " + Quote(o.Operands[0]);
        return false;
    }
    return true;
}

std::string WindowUsageText() {
    return "Usage: bidules [OPTION]...\n"
           "Opens the window that simulates a flock of bidules and draws it.\n"
           "\n" +
           OptionsUsage(OptionInfos()) +
           "\n"
           "Keys in the main window (F1, or a right click on the surface, shows them as\n"
           "a menu):\n"
           "  Ctrl+M          open \"Mesures\", the measures and the settings of the rules\n"
           "  Ctrl+3          open \"Vue 3D\", the flock in 3D\n"
           "  Ctrl+S          save the flock to a file (during a run, once it has ended)\n"
           "  Ctrl+O          carry on from a saved flock (during a run, once it has ended)\n"
           "In \"Vue 3D\": a drag turns the box, the wheel comes closer or goes back,\n"
           "a double click or 0 shows it from the front again.\n"
           "\n"
           "Exit status: 0 when the window was closed, 2 for a bad option or value.\n";
}
