// The published models beside the program's flock (models/), as a run steps,
// measures and dumps them: each model by its name, with its settings, its own
// seeding and its box in its own units. A run of a model writes the same
// files for any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bidules/model_settings.h"
#include "bidules/model_workers.h"
#include "bidules/run.h"

// What a run of a model starts from.
struct TModelDef {
    std::string Model;        // its name: "vicsek"
    int32_t Count = 0;        // agents; 0: the model's default
    std::vector<double> Size; // the box's sides in the model's units; empty: its default
    uint64_t Seed = 1;
    std::vector<std::pair<std::string, std::string>> Sets; // its settings by name, as text
};

// A seeded model as a run sees it.
class TModelState {
  public:
    virtual ~TModelState() = default;
    // One step, on the workers when given: the same bits either way.
    virtual void Step(models::TWorkers* workers) = 0;
    virtual int64_t Steps() const = 0;
    // The values of the model's measures (MeasureNames), now.
    virtual std::vector<double> Measures() const = 0;
    // Every agent's row, in the order of their numbers: step,agent,x,y,z,vx,vy,vz
    // (z and vz 0 in a plane), each number its shortest text.
    virtual void AppendDump(std::string& out) const = 0;
    // "300 particles in the periodic square of side 7"
    virtual std::string Describe() const = 0;
};

struct TModelInfo {
    const char* Name;
    const char* Paper; // who described it, and where
    const char* Size;  // how --size gives its box: "LxL (the periodic square) or LxLxL (the cube)"
    const std::vector<models::TSettingInfo>& (*Settings)();
    // Why the setting `name` cannot take `value`: empty when it can.
    std::string (*SettingProblem)(const std::string& name, const std::string& value);
    std::vector<std::string> MeasureNames; // the measures' columns, after the step's
    // Makes the state `def` defines, with its settings set: empty, or why not.
    std::string (*Make)(const TModelDef& def, std::unique_ptr<TModelState>& state);
    // Bytes the state of `def` holds, for the check against the memory.
    int64_t (*Bytes)(const TModelDef& def);
    // The settings' values of `def` as '#' lines, every one, after its sets.
    std::string (*SettingsComments)(const TModelDef& def);
};

// The models, in the order --list-models gives; null when there is none of that name.
const std::vector<TModelInfo>& ModelInfos();
const TModelInfo* FindModel(const std::string& name);

// A run of a model: its definition, its steps, its threads and its files.
struct TModelRunDef {
    TModelDef Model;
    int64_t Steps = 200;
    int32_t Threads = 1;
    std::string Dump, Measures; // empty: not written; "-": standard output
};

// Makes the run, writing its files whole or not at all: refused before any
// step when the model, its box or a setting is refused, or the memory cannot
// hold it; interrupted when hooks.Cancelled says so.
TOutcome RunModel(const TModelRunDef& def, const TRunHooks& hooks = {});
