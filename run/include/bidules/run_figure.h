// What a run's figures are made of, beside their drawing (run/figures/): the
// rows kept, their bytes, the title and the note under it.
#pragma once

#include <cstdint>
#include <string>

#include "bidules/flock.h"
#include "bidules/run_makers.h"
#include "bidules/run_shape.h"

// Bytes a series of that many steps' rows holds.
int64_t SeriesBytes(int64_t rows);

// What the figure of one run is titled: its seed and the settings that differ.
std::string RunTitle(uint32_t seed, const TSettings& settings);

// The line under a run's title: where a resumed run came from and the
// settings changed there or since; empty for a seeded run without changes.
std::string RunNote(const TRunShape& shape);
