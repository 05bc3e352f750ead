// What the flock does, as numbers: order parameters of the state after a step
// and what the rules did during it. Everything is worked out in double from
// the stored floats; nothing here changes the flock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bidules/flock.h"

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

// The measurer's scratch space, kept between measures so that a run measures
// every step without allocating. One a thread: a measurer serves one flock at
// a time.
struct TMeasurer {
    std::vector<int32_t> Parent, Size, Far; // the groups' union-find; bidules alone
    std::vector<double> Near;               // square distances to the nearest
    std::vector<uint8_t> Axis;              // the k-d tree's split axes
    struct TTreePoint {
        float P[3];
        int32_t Id;
    };
    std::vector<TTreePoint> Points; // the k-d tree's points
    // Which cells are taken, a bit a cell, in words of 4 x 4 x 4 cells.
    std::vector<uint64_t> Taken;
    int64_t BlocksY = 0, BlocksZ = 0;
    int64_t BitOffset[64] = {}; // from a word's first cell to the cell of each bit
    std::vector<TCell> Cells;   // each bidule's cell
};

// The measures of the flock as it stands, after step `step` whose updates did
// `counts`. Linear in the flock's size but for the nearest distances of
// bidules with no neighbour within two cells, which a k-d tree finds.
TMeasures MeasureFlock(TMeasurer& m, const TFlock& f, int64_t step, const TStepCounts& counts);

// The counts of the flock's last step as a row takes them: none at step 0 (the
// seeding) or when the step was not counted.
inline TStepCounts LastStepCounts(const TFlock& f) {
    return f.Steps > 0 && f.StepCounted ? f.StepCounts : TStepCounts{};
}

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
// Whether column k of MeasureNames is a whole number (the step, the groups,
// the largest and the rules' counts), and its value as the integer it is: a
// double of MeasureValues is off beyond 2^53.
bool WholeMeasure(size_t k);
int64_t WholeMeasureValue(const TMeasures& m, size_t k); // 0 for another column
// The shortest text of a double that reads back to it; empty for NaN.
std::string ShortestText(double v);
// The same worked out with printf and strtod alone, for a library without a
// floating-point std::to_chars (the page's); ShortestText where it has one.
std::string ShortestTextByPrintf(double v);
