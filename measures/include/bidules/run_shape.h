// What a run's files say of it in their '#' lines: enough to make it again.
// The tool writes them, and the page writes the same at the head of the
// measures it lets one download.
#pragma once

#include <cstdint>
#include <string>

#include "bidules/flock.h"

// The run as the '#' lines of its files tell it.
struct TRunShape {
    uint32_t Seed = 0;
    int32_t Count = 0, Width = 0, Height = 0, Depth = 0;
    int64_t Steps = 0; // of the whole run, from the seeding: a resumed run's last step
    TSettings Settings = DefaultSettings();
};

std::string BoxText(const TRunShape& s); // "750x500x250"

// The lines a file opens with: the program's version, the seed (when
// withSeed), the count, the steps, the box and every setting that differs
// from its default.
std::string ShapeComments(const TRunShape& s, bool withSeed);

// The head of a measures file: the lines above, seed included, then the
// columns' names, each line ended; the rows of FormatMeasures follow.
std::string MeasuresFileHead(const TRunShape& s);
