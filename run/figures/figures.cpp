#include "bidules/run_figures.h"

#ifdef BIDULES_PLOT

#include <algorithm>
#include <limits>

#include "bidules/measures.h"
#include "bidules/whole_file.h"
#include "plot.h"

namespace {

// The figure of the series `mean`, with the band between `low` and `high` when given.
std::string WriteFigure(const std::string& path, const std::string& title, const std::string& note,
                        const TSeries& mean, const TSeries* low, const TSeries* high) {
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

std::string FigureProblem(const std::string& path) { return WholeFileProblem(path); }

} // namespace

void AddFigureMakers(TRunMakers& makers) {
    makers.WriteRunFigure = WriteRunFigure;
    makers.WriteSweepFigure = WriteSweepFigure;
    makers.FigureProblem = FigureProblem;
}

#else

// Built without Qt Charts: the runs' own refusal says so.
void AddFigureMakers(TRunMakers&) {}

#endif
