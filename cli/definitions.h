// The tool's options as the run library's definitions.
#pragma once

#include <cstdint>

#include "bidules/run.h"
#include "bidules/sweep.h"
#include "options.h"

// The figure and video makers this build of the tool has: those of
// bidules_cli_makers, or none in the tool built without Qt and FFmpeg.
TRunMakers ToolMakers();

// The sweep the options describe, and a single run's definition.
TSweepDef SweepDefOf(const TOptions& o, const TRunMakers& makers);
TRunDef SingleRunDef(const TOptions& o, uint32_t seed, const TRunMakers& makers);
