// The page's one flock, as web.cpp keeps it, for the page's other views.
#pragma once

#include "bidules/flock.h"

const TFlock& PageFlock();
