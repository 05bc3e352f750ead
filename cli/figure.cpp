#include "figure.h"

#include <algorithm>
#include <limits>

#include "bidules/measures.h"
#include "bidules/whole_file.h"

#ifdef BIDULES_PLOT
#include "plot.h"
#endif

namespace {

constexpr const char* NoFigures =
    ": this build of bidules-cli draws no figures (built without Qt Charts)";

// The figure of the series `mean`, with the band between `low` and `high` when given.
std::string WriteFigure(const std::string& path, const std::string& title, const std::string& note,
                        const TSeries& mean, const TSeries* low, const TSeries* high) {
#ifndef BIDULES_PLOT
    (void)title, (void)note, (void)mean, (void)low, (void)high;
    return path + NoFigures;
#else
    const std::vector<std::string>& names = MeasureNames();
    const auto column = [&](const TSeries& s, const std::string& name, bool fromFirstStep) {
        const size_t k = size_t(std::find(names.begin(), names.end(), name) - names.begin());
        std::vector<double> v;
        v.reserve(s.size());
        for (const std::vector<double>& row : s)
            v.push_back(row[k]);
        // The rules are counted in steps: the seeding took none, so it shows no value.
        if (fromFirstStep && !v.empty())
            v[0] = std::numeric_limits<double>::quiet_NaN();
        return v;
    };
    const auto curve = [&](const std::string& name, const std::string& label,
                           bool fromFirstStep = false) {
        TPlotCurve c{label, column(mean, name, fromFirstStep), {}, {}};
        if (low != nullptr && high != nullptr) {
            c.Low = column(*low, name, fromFirstStep);
            c.High = column(*high, name, fromFirstStep);
        }
        return c;
    };
    TPlotFigure f;
    f.Title = "bidules: " + title;
    f.Subtitle = note;
    f.Steps = column(mean, "step", false);
    TPlotPanel order{"Polarization and milling",
                     "order parameter (no unit)",
                     {curve("polarization", "polarization"), curve("milling", "milling")}};
    order.Min = 0;
    order.Max = 1;
    f.Panels = {
        order,
        {"Groups and the largest group",
         "bidules",
         {curve("groups", "groups"), curve("largest", "largest group")}},
        {"Nearest distance and gyration",
         "pixels",
         {curve("nearest", "nearest distance"), curve("gyration", "radius of gyration")}},
        {"Rules taken in the step",
         "bidules",
         {curve("close", "close", true), curve("align", "align", true),
          curve("centre", "centre", true)}},
    };
    return WritePlot(f, path);
#endif
}

} // namespace

int64_t SeriesBytes(int64_t rows) {
    // Each row a vector of its own: its values and the vector's three words.
    return rows * int64_t(MeasureNames().size() * sizeof(double) + 3 * sizeof(void*));
}

void TBand::Add(const TSeries& s) {
    if (Runs == 0) {
        Sum = Low = High = s;
    } else {
        for (size_t t = 0; t < s.size() && t < Sum.size(); ++t)
            for (size_t k = 0; k < s[t].size(); ++k) {
                Sum[t][k] += s[t][k];
                Low[t][k] = std::min(Low[t][k], s[t][k]);
                High[t][k] = std::max(High[t][k], s[t][k]);
            }
    }
    ++Runs;
}

std::string RunTitle(uint32_t seed, const TSettings& settings) {
    std::string title = "seed " + std::to_string(seed);
    for (const TSettingInfo& i : SettingInfos())
        if (!SameSetting(settings, DefaultSettings(), i.Name))
            title += std::string(", ") + i.Name + " " + SettingText(settings, i.Name);
    return title;
}

std::string RunNote(const TRunShape& shape) {
    // The '#' lines' own words, one after the other.
    std::string note;
    const std::string lines = ProvenanceComments(shape);
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        note += (note.empty() ? "" : "; ") + lines.substr(at + 2, end - at - 2);
        at = end + 1;
    }
    return note;
}

std::string WriteRunFigure(const std::string& path, const std::string& title, const TSeries& series,
                           const std::string& note) {
    return WriteFigure(path, title, note, series, nullptr, nullptr);
}

std::string WriteSweepFigure(const std::string& path, const std::string& title, const TBand& band) {
    TSeries mean = band.Sum;
    for (auto& row : mean)
        for (double& v : row)
            v /= double(band.Runs);
    return WriteFigure(path, title, "", mean, &band.Low, &band.High);
}

std::string FigureProblem(const std::string& path) {
#ifndef BIDULES_PLOT
    return path + NoFigures;
#else
    return WholeFileProblem(path);
#endif
}
