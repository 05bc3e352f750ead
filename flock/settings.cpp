#include "bidules/flock.h"

#include <charconv>

namespace {

// Where each setting lives in the record: an ext, or a whole number.
struct TPlace {
    ext TSettings::*Real;
    int32_t TSettings::*Whole;
};

struct TEntry {
    TSettingInfo Info;
    TPlace Place;
};

const std::vector<TEntry>& Entries() {
    // The bounds keep every rule meaningful: the close distance stays below the
    // 1000 that marks "no neighbour" and within the 27 cells a bidule sees, the
    // list within the 26 neighbours a bidule can have.
    static const std::vector<TEntry> entries = {
        {{"close-distance", "px", "12", "0", "35",
          "nearer than this, the nearest neighbour is too close and the bidule turns toward it"},
         {&TSettings::CloseDistance, nullptr}},
        {{"neighbour-room", "bidules", "20", "1", "26",
          "neighbours the alignment averages, the first met"},
         {nullptr, &TSettings::NeighbourRoom}},
        {{"close-pull", "of the speed", "0.125", "0", "4",
          "push toward the nearest neighbour when it is too close"},
         {&TSettings::ClosePull, nullptr}},
        {{"align-pull", "of the speed", "0.125", "0", "4",
          "push away from the nearest neighbour after aligning with the neighbours"},
         {&TSettings::AlignPull, nullptr}},
        {{"centre-pull", "of the speed", "0.25", "0", "4",
          "push toward the group's centre when no neighbour is in the 27 cells around"},
         {&TSettings::CentrePull, nullptr}},
        {{"kick-chance", "per step", "0.1", "0", "1",
          "chance of a random kick, per bidule and step"},
         {&TSettings::KickChance, nullptr}},
        {{"kick-stretch", "factor", "1.2", "0", "4", "factor a kick stretches the velocity by"},
         {&TSettings::KickStretch, nullptr}},
        {{"kick-turn", "of the speed", "0.5", "0", "4",
          "push of a kick toward a random point of the box"},
         {&TSettings::KickTurn, nullptr}},
        {{"speed-limit", "px/step", "30", "1", "1000",
          "above this speed, the speed is brought back to limited-speed"},
         {&TSettings::SpeedLimit, nullptr}},
        {{"limited-speed", "px/step", "25", "0", "1000",
          "the speed a bidule above speed-limit is brought back to"},
         {&TSettings::LimitedSpeed, nullptr}},
        {{"start-speed", "px/step", "10", "0", "100",
          "each component of a seeded velocity is drawn in [-it, it)"},
         {&TSettings::StartSpeed, nullptr}},
    };
    return entries;
}

const TEntry* Find(const std::string& name) {
    for (const TEntry& e : Entries())
        if (name == e.Info.Name)
            return &e;
    return nullptr;
}

ext Value(const char* text) {
    ext v = 0;
    ParseExt(text, v);
    return v;
}

TSettings MakeDefaults() {
    TSettings s{};
    for (const TEntry& e : Entries()) {
        if (e.Place.Real != nullptr)
            s.*e.Place.Real = Value(e.Info.Default);
        else
            s.*e.Place.Whole = int32_t(Value(e.Info.Default));
    }
    return s;
}

} // namespace

TSettings DefaultSettings() {
    static const TSettings defaults = MakeDefaults();
    return defaults;
}

const std::vector<TSettingInfo>& SettingInfos() {
    static const std::vector<TSettingInfo> infos = [] {
        std::vector<TSettingInfo> v;
        for (const TEntry& e : Entries())
            v.push_back(e.Info);
        return v;
    }();
    return infos;
}

std::string SetSetting(TSettings& s, const std::string& name, const std::string& value) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return "unknown setting '" + name + "' (--list-settings lists them)";
    const TSettingInfo& i = e->Info;
    const std::string range = std::string(i.Low) + " to " + std::string(i.High);
    if (e->Place.Whole != nullptr) {
        int32_t v = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, v);
        if (value.empty() || value[0] == '+' || ec != std::errc() || ptr != end)
            return "setting " + name + ": '" + value + "' is not a whole number from " + range;
        if (v < int32_t(Value(i.Low)) || v > int32_t(Value(i.High)))
            return "setting " + name + ": " + value + " is outside " + range;
        s.*e->Place.Whole = v;
        return "";
    }
    ext v = 0;
    if (!ParseExt(value, v))
        return "setting " + name + ": '" + value + "' is not a finite number from " + range;
    if (!(v >= Value(i.Low) && v <= Value(i.High)))
        return "setting " + name + ": " + value + " is outside " + range;
    s.*e->Place.Real = v + 0; // -0 is 0: the same run, and one spelling of it
    return "";
}

std::string SettingText(const TSettings& s, const std::string& name) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return "";
    if (SameSetting(s, DefaultSettings(), name))
        return e->Info.Default;
    if (e->Place.Whole != nullptr)
        return std::to_string(s.*e->Place.Whole);
    return ExtText(s.*e->Place.Real);
}

bool SameSetting(const TSettings& a, const TSettings& b, const std::string& name) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return false;
    if (e->Place.Whole != nullptr)
        return a.*e->Place.Whole == b.*e->Place.Whole;
    return a.*e->Place.Real == b.*e->Place.Real; // no NaN is ever set
}

std::string CheckSettings(const TSettings& s) {
    for (const TEntry& e : Entries()) {
        const TSettingInfo& i = e.Info;
        const bool inside = e.Place.Whole != nullptr
                                ? s.*e.Place.Whole >= int32_t(Value(i.Low)) &&
                                      s.*e.Place.Whole <= int32_t(Value(i.High))
                                : s.*e.Place.Real >= Value(i.Low) && s.*e.Place.Real <= Value(i.High);
        if (!inside)
            return "setting " + std::string(i.Name) + " is outside " + i.Low + " to " + i.High;
        if (e.Place.Real == nullptr)
            continue;
        // Within the range, yet no text sets them: SetSetting makes -0 into 0,
        // and ParseExt takes nothing below the least normal number. A run with
        // them is no run the tool, the window or the page could be asked for.
        const ExtBits bits = ExtToBits(s.*e.Place.Real);
        if ((bits.SignExp & 0x7FFF) == 0 && bits.Mantissa == 0 && bits.SignExp != 0)
            return "setting " + std::string(i.Name) + " is -0, which is set as 0";
        if ((bits.SignExp & 0x7FFF) == 0 && bits.Mantissa != 0)
            return "setting " + std::string(i.Name) + " is below the least normal number";
    }
    return "";
}
