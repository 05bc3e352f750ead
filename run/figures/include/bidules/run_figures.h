// The figures drawn with Qt Charts (plot/), for the front ends that want them:
// the run library itself links no Qt.
#pragma once

#include "bidules/run_makers.h"

// Sets the figures' makers; leaves them null where this build has no Qt Charts.
void AddFigureMakers(TRunMakers& makers);
