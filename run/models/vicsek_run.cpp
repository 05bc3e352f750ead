// The Vicsek model as a run makes it.
#include <stdexcept>

#include "bidules/measures.h"
#include "bidules/vicsek.h"
#include "model_list.h"

namespace {

// Reads the box and the settings into a definition: empty, or why not.
std::string VicsekDefOf(const TModelDef& d, models::TVicsekDef& def) {
    if (d.Count != 0)
        def.Count = d.Count;
    def.Seed = d.Seed;
    if (!d.Size.empty()) {
        if (d.Size.size() < 2 || d.Size.size() > 3)
            return "its box is LxL (the periodic square) or LxLxL (the periodic cube)";
        for (const double side : d.Size)
            if (side != d.Size[0])
                return "its box is a square or a cube: its sides are one length L";
        def.Side = d.Size[0];
        def.Dims = int32_t(d.Size.size());
    }
    for (const auto& [name, value] : d.Sets) {
        const std::string why = models::SetVicsekSetting(def.Settings, name, value);
        if (!why.empty())
            return why;
    }
    return models::VicsekRefusal(def);
}

class TVicsekRun final : public TModelState {
  public:
    void Step(models::TWorkers* workers) override {
        models::TVicsekStepDef step;
        step.Workers = workers;
        models::StepVicsek(State, step);
    }
    int64_t Steps() const override { return State.Steps; }
    std::vector<double> Measures() const override {
        return {models::VicsekPolarization(State), models::VicsekMeanSpeed(State)};
    }
    void AppendDump(std::string& out) const override {
        const std::string step = std::to_string(State.Steps);
        const double v0 = State.Def.Settings.Speed;
        int64_t agent = 0;
        for (const models::TVicsekParticle& p : models::VicsekParticles(State)) {
            out += step + "," + std::to_string(agent++);
            for (const double v : {p.X, p.Y, p.Z, v0 * p.CX, v0 * p.CY, v0 * p.CZ})
                out += "," + ShortestText(v);
            out += "\n";
        }
    }
    std::string Describe() const override {
        return std::to_string(State.Def.Count) + " particles in the periodic " +
               (State.Def.Dims == 3 ? "cube" : "square") + " of side " +
               ShortestText(State.Def.Side);
    }

    models::TVicsekState State;
};

std::string MakeVicsek(const TModelDef& d, std::unique_ptr<TModelState>& state) {
    models::TVicsekDef def;
    const std::string why = VicsekDefOf(d, def);
    if (!why.empty())
        return why;
    auto run = std::make_unique<TVicsekRun>();
    try {
        models::SeedVicsek(run->State, def);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    state = std::move(run);
    return "";
}

int64_t VicsekRunBytes(const TModelDef& d) {
    models::TVicsekDef def;
    // A refused definition is refused by its making, which needs no memory.
    return VicsekDefOf(d, def).empty() ? models::VicsekBytes(def) : 0;
}

std::string VicsekComments(const TModelDef& d) {
    models::TVicsekDef def;
    VicsekDefOf(d, def);
    std::string c;
    for (const models::TSettingInfo& i : models::VicsekSettingInfos())
        c += std::string("# ") + i.Name + ": " + models::VicsekSettingText(def.Settings, i.Name) +
             "\n";
    return c;
}

std::string VicsekSettingProblem(const std::string& name, const std::string& value) {
    bool known = false;
    for (const models::TSettingInfo& i : models::VicsekSettingInfos())
        known = known || name == i.Name;
    if (!known)
        return "unknown setting '" + name +
               "' of the model vicsek (--list-settings --model vicsek lists them)";
    models::TVicsekSettings scratch;
    return models::SetVicsekSetting(scratch, name, value);
}

} // namespace

TModelInfo VicsekInfo() {
    return {"vicsek",
            "Vicsek, Czirok, Ben-Jacob, Cohen and Shochet, Phys. Rev. Lett. 75, 1226, 1995",
            "LxL (the periodic square) or LxLxL (the periodic cube), in the model's lengths",
            models::VicsekSettingInfos,
            VicsekSettingProblem,
            {"polarization", "speed"},
            MakeVicsek,
            VicsekRunBytes,
            VicsekComments};
}
