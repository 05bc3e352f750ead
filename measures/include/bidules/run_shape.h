// What a run's files say of it in their '#' lines: enough to make it again.
// The tool writes them, and the page writes the same at the head of the
// measures it lets one download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bidules/flock.h"

// The checkpoint a run carried on from: its name as the run was given it, its
// length and the CRC-32 it is sealed with (which tell it from another file of
// the same name), the step it holds and the settings its flock had.
struct TResumedFrom {
    std::string Name;
    int64_t Bytes = 0;
    uint32_t Crc = 0;
    int64_t Step = 0;
    TSettings Settings = DefaultSettings();
};

// A setting changed during a run: from the step after `Step` on, it is `To`.
struct TSettingChange {
    int64_t Step = 0;
    std::string Name, From, To; // the setting's name, its texts before and after
};

// The run as the '#' lines of its files tell it.
struct TRunShape {
    uint32_t Seed = 0;
    int32_t Count = 0, Width = 0, Height = 0, Depth = 0;
    int64_t Steps = 0; // of the whole run, from the seeding: a resumed run's last step
    // Those its first step (the seeding's, or the resumed run's first) was made with.
    TSettings Settings = DefaultSettings();
    std::optional<TResumedFrom> Resumed; // none: seeded
    std::vector<TSettingChange> Changes; // past its first step, in order
};

std::string BoxText(const TRunShape& s); // "750x500x250"

// The lines a file opens with: the program's version, the seed (when
// withSeed), the count, the steps, the box and every setting that differs
// from its default; then, for a resumed run, the checkpoint it came from and
// every setting that differs from the checkpoint's, and each change made
// since. A seeded run without changes has none of these last lines, so that
// its header is the one it has always been:
//
//   # resumed from: run.bidules (step 100, 12370 bytes, crc32 71580916)
//   # changed at step 100: kick-chance 0.02 -> 0.3
std::string ShapeComments(const TRunShape& s, bool withSeed);

// The lines of a resumed run and of its changes alone (empty for a seeded run
// without changes): those ShapeComments ends with.
std::string ProvenanceComments(const TRunShape& s);

// The head of a measures file: the lines above, seed included, then the
// columns' names, each line ended; the rows of FormatMeasures follow.
std::string MeasuresFileHead(const TRunShape& s);
