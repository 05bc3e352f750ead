// What the flock's sources share beside the public header.
#pragma once

#include <cstdint>

#include "bidules/flock.h"

// Sizes the grid for a box of width x height x depth pixels, every cell free.
// The caller has checked the box against MaxFieldSide and MaxGridCells.
// Throws std::bad_alloc when the memory cannot hold it.
void SizeCellGrid(TCellGrid& grid, int32_t width, int32_t height, int32_t depth);

// Makes the table room for n bidules (every new record zero) when it has less.
// Throws std::bad_alloc when the memory cannot hold it.
void SizeTable(TFlock& f, int32_t n);
