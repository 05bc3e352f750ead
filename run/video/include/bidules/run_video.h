// The video written with FFmpeg's libraries (video/), and its 3D pictures made
// by the offscreen renderer (view3d/), for the front ends that want them: the
// run library itself links neither.
#pragma once

#include "bidules/run_makers.h"

// Sets the video's maker, and the 3D view's; leaves null what this build lacks.
void AddVideoMakers(TRunMakers& makers);

// The 3D view's maker alone (part of AddVideoMakers).
void AddViewMaker(TRunMakers& makers);
