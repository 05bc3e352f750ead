// The extended type every formula of the flock and the glyph is worked out in:
// the x87 80-bit format (64-bit significand, 15-bit exponent, round to nearest
// even), whose results the stored trajectories are made of.
#pragma once

using ext = long double;
