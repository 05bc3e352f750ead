#include <charconv>
#include <cstring>

#include "bidules/vicsek.h"

namespace models {

namespace {

enum class EPlace { Radius, Speed, Noise, NoiseKind, Neighbours, Move };

struct TEntry {
    TSettingInfo Info;
    EPlace Place;
};

const std::vector<TEntry>& Entries() {
    static const std::vector<TEntry> entries = {
        {{"radius", "length", "1", "0", "1000000",
          "the interaction radius r: a particle takes the mean direction of those within it "
          "(minimum-image distance, itself included)"},
         EPlace::Radius},
        {{"speed", "length/step", "0.03", "0", "1000000",
          "v0, every particle's constant speed (below the box's side)"},
         EPlace::Speed},
        {{"noise", "rad", "2", "0", "6.283185307179586",
          "eta: angular, the turn added is uniform in [-eta/2, eta/2]; vectorial, the weight "
          "of the random unit vector, times the neighbours' count"},
         EPlace::Noise},
        {{"noise-kind", "choice", "angular", "angular", "vectorial",
          "angular: a random turn of the mean direction (Vicsek et al. 1995); vectorial: a "
          "random vector added to the neighbours' sum (Gregoire and Chate 2004)",
          "angular, vectorial"},
         EPlace::NoiseKind},
        {{"neighbours", "particles", "0", "0", "1000",
          "0: every particle within the radius; k: the k nearest others instead, whatever "
          "their distance (topological, Ballerini et al. 2008)"},
         EPlace::Neighbours},
        {{"move", "choice", "paper", "paper", "new",
          "paper: x(t+1) = x(t) + v(t), as the paper writes it; new: x(t+1) = x(t) + v(t+1)",
          "paper, new"},
         EPlace::Move},
    };
    return entries;
}

const TEntry* Find(const std::string& name) {
    for (const TEntry& e : Entries())
        if (name == e.Info.Name)
            return &e;
    return nullptr;
}

double Number(const char* text) {
    double v = 0;
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

std::string Range(const TSettingInfo& i) { return std::string(i.Low) + " to " + i.High; }

// The shortest text that reads back to v: without an exponent when that is
// no longer than 20 characters (1000000 rather than 1e+06).
std::string ShortestText(double v) {
    char buffer[400];
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    if (fixed.ec == std::errc() && fixed.ptr - buffer <= 20)
        return std::string(buffer, fixed.ptr);
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, shortest.ec == std::errc() ? shortest.ptr : buffer);
}

} // namespace

const std::vector<TSettingInfo>& VicsekSettingInfos() {
    static const std::vector<TSettingInfo> infos = InfosOf(Entries());
    return infos;
}

std::string SetVicsekSetting(TVicsekSettings& s, const std::string& name,
                             const std::string& value) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return "unknown setting '" + name + "' (--list-settings lists them)";
    const TSettingInfo& i = e->Info;
    switch (e->Place) {
    case EPlace::NoiseKind:
        if (value == "angular")
            s.NoiseKind = ENoiseKind::Angular;
        else if (value == "vectorial")
            s.NoiseKind = ENoiseKind::Vectorial;
        else
            return "setting " + name + ": '" + value + "' is none of " + i.Choices;
        return "";
    case EPlace::Move:
        if (value == "paper")
            s.Move = EMove::Paper;
        else if (value == "new")
            s.Move = EMove::New;
        else
            return "setting " + name + ": '" + value + "' is none of " + i.Choices;
        return "";
    case EPlace::Neighbours: {
        int32_t v = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, v);
        if (value.empty() || ec != std::errc() || ptr != end)
            return "setting " + name + ": '" + value + "' is not a whole number from " + Range(i);
        if (v < int32_t(Number(i.Low)) || v > int32_t(Number(i.High)))
            return "setting " + name + ": " + value + " is outside " + Range(i);
        s.Neighbours = v;
        return "";
    }
    default:
        break;
    }
    double v = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, v);
    if (value.empty() || ec != std::errc() || ptr != end || !(v - v == 0))
        return "setting " + name + ": '" + value + "' is not a finite number from " + Range(i);
    if (!(v >= Number(i.Low) && v <= Number(i.High)))
        return "setting " + name + ": " + value + " is outside " + Range(i);
    v = v + 0; // -0 is 0: the same run, and one spelling of it
    if (e->Place == EPlace::Radius)
        s.Radius = v;
    else if (e->Place == EPlace::Speed)
        s.Speed = v;
    else
        s.Noise = v;
    return "";
}

std::string VicsekSettingText(const TVicsekSettings& s, const std::string& name) {
    const TEntry* e = Find(name);
    if (e == nullptr)
        return "";
    switch (e->Place) {
    case EPlace::Radius:
        return ShortestText(s.Radius);
    case EPlace::Speed:
        return ShortestText(s.Speed);
    case EPlace::Noise:
        return ShortestText(s.Noise);
    case EPlace::NoiseKind:
        return s.NoiseKind == ENoiseKind::Angular ? "angular" : "vectorial";
    case EPlace::Neighbours:
        return std::to_string(s.Neighbours);
    case EPlace::Move:
        return s.Move == EMove::Paper ? "paper" : "new";
    }
    return "";
}

std::string CheckVicsekSettings(const TVicsekSettings& s) {
    for (const TEntry& e : Entries()) {
        const TSettingInfo& i = e.Info;
        double v = 0;
        switch (e.Place) {
        case EPlace::Radius:
            v = s.Radius;
            break;
        case EPlace::Speed:
            v = s.Speed;
            break;
        case EPlace::Noise:
            v = s.Noise;
            break;
        case EPlace::Neighbours:
            v = s.Neighbours;
            break;
        case EPlace::NoiseKind:
            if (s.NoiseKind != ENoiseKind::Angular && s.NoiseKind != ENoiseKind::Vectorial)
                return "setting " + std::string(i.Name) + " is none of " + i.Choices;
            continue;
        case EPlace::Move:
            if (s.Move != EMove::Paper && s.Move != EMove::New)
                return "setting " + std::string(i.Name) + " is none of " + i.Choices;
            continue;
        }
        if (!(v >= Number(i.Low) && v <= Number(i.High)))
            return "setting " + std::string(i.Name) + " is outside " + Range(i);
    }
    return "";
}

} // namespace models
