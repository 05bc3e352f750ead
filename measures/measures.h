// What the flock does, as numbers: order parameters of the state after a step
// and what the rules did during it. Everything is worked out in double from
// the stored floats; nothing here changes the flock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flock.h"

struct TMeasures {
    int64_t Step = 0;
    double Polarization = 0; // |sum of v/|v|| over the moving bidules, over their number; 0..1
    double Speed = 0;        // pixels per step: mean |v| over every bidule
    double Milling = 0;      // |sum of (r-c) x v / (|r-c||v|)| over their number; 0..1
    double Gyration = 0;     // pixels: root of the mean |r-c|^2, c the mean position
    double Nearest = 0;      // pixels: mean distance to the nearest other bidule; NaN for one
    int64_t Groups = 0;      // groups linked by neighbouring cells
    int64_t Largest = 0;     // bidules in the largest group
    TStepCounts Counts;      // what the rules did in the step; zero at step 0
};

// The measures of the flock as it stands, after step `step` whose updates did
// `counts`. Linear in the flock's size but for the nearest distances of
// bidules with no neighbour within two cells, which a k-d tree finds.
TMeasures MeasureFlock(int64_t step, const TStepCounts& counts);

// Bytes MeasureFlock takes beside the flock, for n bidules in a box of width x
// height x depth pixels.
int64_t MeasureBytes(int64_t n, int64_t width, int64_t height, int64_t depth);

// The names of the columns, in order, and one step's row, each value in the
// shortest form that reads back as the same double (NaN: empty).
const std::vector<std::string>& MeasureNames();
std::string MeasuresHeader(); // the names joined by commas
std::string FormatMeasures(const TMeasures& m);
// The values of a row, in the order of MeasureNames (step first).
std::vector<double> MeasureValues(const TMeasures& m);
// The shortest text of a double that reads back to it; empty for NaN.
std::string ShortestText(double v);
