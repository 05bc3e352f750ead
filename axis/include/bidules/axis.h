// Axes on round numbers: ticks 1, 2 or 5 times a power of ten apart, on the
// multiples of that interval, for the tool's figures and the window's curves.
#pragma once

// 1, 2 or 5 times a power of ten, the least at or above raw; 1 for a raw that
// is not above 0.
double NiceStep(double raw);

// An axis whose ends and ticks fall on round values, with at most about
// `ticks` intervals between lo and hi, and none shorter than `least` (itself
// round: 1 for an axis of whole numbers). A pinned end stays where it is;
// another is rounded outward to a multiple of the interval.
struct TAxisRange {
    double Lo, Hi, Interval;
};
TAxisRange RoundRange(double lo, double hi, int ticks, bool pinLo, bool pinHi, double least = 0);

// The interval between the ticks of an axis of steps from first to last, with
// at most `ticks` intervals: round, and never below one step, as steps are
// whole numbers.
double StepInterval(double first, double last, int ticks);

// The decimals a label needs to write every multiple of the interval, 0 to 6.
int DecimalsFor(double interval);
