#include "bidules/model_run.h"

#include <cstdio>

#include "bidules/measures.h"
#include "bidules/run_memory.h"
#include "bidules/whole_file.h"
#include "model_list.h"

const std::vector<TModelInfo>& ModelInfos() {
    static const std::vector<TModelInfo> models = {VicsekInfo(), CouzinInfo()};
    return models;
}

const TModelInfo* FindModel(const std::string& name) {
    for (const TModelInfo& m : ModelInfos())
        if (name == m.Name)
            return &m;
    return nullptr;
}

namespace {

// The '#' lines that make the run again: the model, its paper, the seed, the
// count, the box and every setting.
std::string Head(const TModelInfo& info, const TModelRunDef& d, const TModelState& state) {
    std::string h = std::string("# model: ") + info.Name + " (" + info.Paper + ")\n";
    h += "# run: " + state.Describe() + ", seed " + std::to_string(d.Model.Seed) + ", " +
         std::to_string(d.Steps) + " steps\n";
    return h + info.SettingsComments(d.Model);
}

} // namespace

TOutcome RunModel(const TModelRunDef& d, const TRunHooks& hooks) {
    const TModelInfo* info = FindModel(d.Model.Model);
    if (info == nullptr)
        return Failure(TFailKind::BadValue,
                       "no model is named '" + d.Model.Model + "' (--list-models lists them)");
    if (d.Steps < 0)
        return Failure(TFailKind::BadValue,
                       "steps: " + std::to_string(d.Steps) + " is not a whole number of 0 or more");
    if (d.Threads < 1 || d.Threads > MaxThreads)
        return Failure(TFailKind::BadValue, "threads: " + std::to_string(d.Threads) +
                                                " is not a whole number from 1 to " +
                                                std::to_string(MaxThreads));
    if (!d.Dump.empty() && d.Dump == d.Measures)
        return Failure(TFailKind::BadValue, "the dump and the measures name the same file '" +
                                                d.Dump + "'");
    const std::string shortfall = MemoryShortfall(ProgramBytes + info->Bytes(d.Model));
    if (!shortfall.empty())
        return Failure(TFailKind::NoMemory, "cannot seed the model " + d.Model.Model +
                                                ": the run needs " + shortfall);
    std::unique_ptr<TModelState> state;
    std::string why;
    try {
        why = info->Make(d.Model, state);
    } catch (const std::bad_alloc&) {
        return Failure(TFailKind::NoMemory,
                       "cannot seed the model " + d.Model.Model + ": the memory cannot hold it");
    }
    if (!why.empty())
        return Failure(TFailKind::BadValue, "cannot seed the model " + d.Model.Model + ": " + why);

    TWholeFile dump, measures;
    std::string error;
    if (!d.Dump.empty() && !dump.Open(d.Dump, error, true))
        return Failure(TFailKind::WriteFailed, error);
    if (!d.Measures.empty() && !measures.Open(d.Measures, error, true))
        return Failure(TFailKind::WriteFailed, error);
    const std::string head = Head(*info, d, *state);
    std::string rows;
    const auto writeDump = [&] {
        rows.clear();
        state->AppendDump(rows);
        std::fwrite(rows.data(), 1, rows.size(), dump.Stream());
    };
    const auto writeMeasures = [&] {
        std::string row = std::to_string(state->Steps());
        for (const double v : state->Measures())
            row += "," + ShortestText(v);
        std::fprintf(measures.Stream(), "%s\n", row.c_str());
    };
    if (dump.IsOpen()) {
        std::fputs(head.c_str(), dump.Stream());
        std::fputs("step,agent,x,y,z,vx,vy,vz\n", dump.Stream());
        writeDump();
    }
    if (measures.IsOpen()) {
        std::string columns = "step";
        for (const std::string& name : info->MeasureNames)
            columns += "," + name;
        std::fprintf(measures.Stream(), "%s%s\n", head.c_str(), columns.c_str());
        writeMeasures();
    }
    const std::unique_ptr<models::TWorkers> workers =
        d.Threads > 1 ? std::make_unique<models::TWorkers>(d.Threads) : nullptr;
    for (int64_t k = 1; k <= d.Steps; ++k) {
        if (hooks.Cancelled && hooks.Cancelled())
            return Failure(TFailKind::Interrupted, "interrupted at step " + std::to_string(k) +
                                                       "; no output was written");
        state->Step(workers.get());
        if (dump.IsOpen())
            writeDump();
        if (measures.IsOpen())
            writeMeasures();
        if (hooks.Progress)
            hooks.Progress(k, d.Steps);
    }
    for (TWholeFile* file : {&dump, &measures})
        if (file->IsOpen() && !file->Commit(error))
            return Failure(TFailKind::WriteFailed, error);
    return {};
}
