#include <charconv>

#include "bidules/couzin.h"

namespace models {

namespace {

struct TEntry {
    TSettingInfo Info;
    double TCouzinSettings::*Real;
    int32_t TCouzinSettings::*Whole;
};

const std::vector<TEntry>& Entries() {
    // The bounds keep every rule meaningful: a repulsion zone that holds
    // something, a step that moves, a noise up to a full turn either way.
    static const std::vector<TEntry> entries = {
        {{"individuals", "count", "100", "1", "1000000", "individuals in the group, N"},
         nullptr,
         &TCouzinSettings::Individuals},
        {{"repulsion-radius", "length", "1", "0.001", "1000",
          "r_r: a neighbour seen nearer than this is moved away from, whatever else is seen"},
         &TCouzinSettings::RepulsionRadius,
         nullptr},
        {{"orientation-width", "length", "2", "0", "1000",
          "Δr_o: width of the zone beyond r_r whose neighbours' headings are followed"},
         &TCouzinSettings::OrientationWidth,
         nullptr},
        {{"attraction-width", "length", "14", "0", "1000",
          "Δr_a: width of the zone beyond the orientation zone whose neighbours are moved toward"},
         &TCouzinSettings::AttractionWidth,
         nullptr},
        {{"field-of-view", "degrees", "270", "0", "360",
          "α: the angle seen around the heading; a cone of 360 - α behind is blind"},
         &TCouzinSettings::FieldOfView,
         nullptr},
        {{"turning-rate", "degrees/s", "40", "0", "36000",
          "θ: the largest turn in a second, θτ in a step"},
         &TCouzinSettings::TurningRate,
         nullptr},
        {{"speed", "lengths/s", "3", "0", "1000", "s: the constant speed of every individual"},
         &TCouzinSettings::Speed,
         nullptr},
        {{"time-step", "s", "0.1", "0.001", "10", "τ: the time a step stands for"},
         &TCouzinSettings::TimeStep,
         nullptr},
        {{"noise", "radians", "0.05", "0", "6.283",
          "σ: standard deviation of the random rotation of each desired heading"},
         &TCouzinSettings::Noise,
         nullptr},
        {{"start-radius", "length", "10", "0", "100000",
          "the seeded positions are uniform in a ball of this radius"},
         &TCouzinSettings::StartRadius,
         nullptr},
    };
    return entries;
}

const TEntry* Find(const std::string& name) {
    for (const TEntry& e : Entries())
        if (name == e.Info.Name)
            return &e;
    return nullptr;
}

// The whole text as a finite number, or false.
bool Parse(const std::string& text, double& v) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    return !text.empty() && ec == std::errc() && ptr == end && v - v == 0;
}

double Value(const char* text) {
    double v = 0;
    Parse(text, v);
    return v;
}

bool Inside(const TEntry& e, double v) { return v >= Value(e.Info.Low) && v <= Value(e.Info.High); }

} // namespace

TCouzinSettings DefaultCouzinSettings() {
    TCouzinSettings s{};
    for (const TEntry& e : Entries()) {
        if (e.Real != nullptr)
            s.*e.Real = Value(e.Info.Default);
        else
            s.*e.Whole = int32_t(Value(e.Info.Default));
    }
    return s;
}

const std::vector<TSettingInfo>& CouzinSettingInfos() {
    static const std::vector<TSettingInfo> infos = InfosOf(Entries());
    return infos;
}

std::string SetCouzinSetting(TCouzinSettings& s, const std::string& name,
                             const std::string& value) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return "unknown setting '" + name + "' (--list-settings lists them)";
    const std::string range = std::string(e->Info.Low) + " to " + e->Info.High;
    if (e->Whole != nullptr) {
        int32_t v = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, v);
        if (value.empty() || ec != std::errc() || ptr != end)
            return "setting " + name + ": '" + value + "' is not a whole number from " + range;
        if (!Inside(*e, v))
            return "setting " + name + ": " + value + " is outside " + range;
        s.*e->Whole = v;
        return "";
    }
    double v = 0;
    if (!Parse(value, v))
        return "setting " + name + ": '" + value + "' is not a finite number from " + range;
    if (!Inside(*e, v))
        return "setting " + name + ": " + value + " is outside " + range;
    s.*e->Real = v + 0; // -0 is 0: the same run, one spelling of it
    return "";
}

std::string CheckCouzinSettings(const TCouzinSettings& s) {
    for (const TEntry& e : Entries()) {
        const double v = e.Real != nullptr ? s.*e.Real : double(s.*e.Whole);
        if (!Inside(e, v)) // NaN too
            return "setting " + std::string(e.Info.Name) + " is outside " + e.Info.Low + " to " +
                   e.Info.High;
    }
    return "";
}

} // namespace models
