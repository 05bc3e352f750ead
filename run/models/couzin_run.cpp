// The Couzin model as a run makes it.
#include <stdexcept>

#include "bidules/couzin.h"
#include "bidules/measures.h"
#include "model_list.h"

namespace {

// Reads the count and the settings into the model's settings: empty, or why not.
std::string CouzinSettingsOf(const TModelDef& d, models::TCouzinSettings& s) {
    s = models::DefaultCouzinSettings();
    if (!d.Size.empty())
        return "its space is unbounded: it takes no --size";
    for (const auto& [name, value] : d.Sets) {
        const std::string why = models::SetCouzinSetting(s, name, value);
        if (!why.empty())
            return why;
    }
    if (d.Count != 0)
        s.Individuals = d.Count;
    return models::CheckCouzinSettings(s);
}

class TCouzinRun final : public TModelState {
  public:
    TCouzinRun(const models::TCouzinSettings& s, uint64_t seed) : Model(s, seed) {}
    void Step(models::TWorkers* workers) override {
        Model.Step(workers);
        ++Made;
    }
    int64_t Steps() const override { return Made; }
    std::vector<double> Measures() const override {
        const models::TCouzinMeasures m = models::MeasureCouzin(Model.State());
        return {m.Polarization, m.AngularMomentum, m.Gyration};
    }
    void AppendDump(std::string& out) const override {
        const std::string step = std::to_string(Made);
        const models::TCouzinState& s = Model.State();
        const double speed = Model.Settings().Speed;
        for (int32_t i = 0; i < s.Size(); ++i) {
            out += step + "," + std::to_string(i);
            const size_t k = size_t(i);
            for (const double v : {s.X[k], s.Y[k], s.Z[k], speed * s.VX[k], speed * s.VY[k],
                                   speed * s.VZ[k]})
                out += "," + ShortestText(v);
            out += "\n";
        }
    }
    std::string Describe() const override {
        return std::to_string(Model.State().Size()) + " individuals in unbounded space";
    }

    models::TCouzin Model;
    int64_t Made = 0;
};

std::string MakeCouzin(const TModelDef& d, std::unique_ptr<TModelState>& state) {
    models::TCouzinSettings s;
    const std::string why = CouzinSettingsOf(d, s);
    if (!why.empty())
        return why;
    try {
        state = std::make_unique<TCouzinRun>(s, d.Seed);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

int64_t CouzinRunBytes(const TModelDef& d) {
    models::TCouzinSettings s;
    if (!CouzinSettingsOf(d, s).empty())
        return 0;
    // Two states, the sorted copy with its fixed-point headings, and the grid's runs.
    return int64_t(s.Individuals) * (12 * 8 + 6 * 8 + 3 * 8 + 16);
}

std::string CouzinComments(const TModelDef& d) {
    models::TCouzinSettings s;
    CouzinSettingsOf(d, s);
    const std::pair<const char*, double> values[] = {
        {"individuals", s.Individuals},
        {"repulsion-radius", s.RepulsionRadius},
        {"orientation-width", s.OrientationWidth},
        {"attraction-width", s.AttractionWidth},
        {"field-of-view", s.FieldOfView},
        {"turning-rate", s.TurningRate},
        {"speed", s.Speed},
        {"time-step", s.TimeStep},
        {"noise", s.Noise},
        {"start-radius", s.StartRadius},
    };
    std::string c;
    for (const auto& [name, value] : values)
        c += std::string("# ") + name + ": " + ShortestText(value) + "\n";
    return c;
}

std::string CouzinSettingProblem(const std::string& name, const std::string& value) {
    bool known = false;
    for (const models::TSettingInfo& i : models::CouzinSettingInfos())
        known = known || name == i.Name;
    if (!known)
        return "unknown setting '" + name +
               "' of the model couzin (--list-settings --model couzin lists them)";
    models::TCouzinSettings scratch = models::DefaultCouzinSettings();
    return models::SetCouzinSetting(scratch, name, value);
}

} // namespace

TModelInfo CouzinInfo() {
    return {"couzin",
            "Couzin, Krause, James, Ruxton and Franks, J. theor. Biol. 218, 1, 2002",
            "nothing: its space is unbounded",
            models::CouzinSettingInfos,
            CouzinSettingProblem,
            {"polarization", "milling", "gyration"},
            MakeCouzin,
            CouzinRunBytes,
            CouzinComments};
}
