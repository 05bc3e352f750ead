// A checker of the flock's invariants, for tests and the tool's --check: after
// every update and every step it proves that each live bidule is inside the
// box with finite numbers, that its cell holds its number, that every occupied
// cell holds a live bidule lying in it (so exactly BiduleCount are occupied),
// that the margin is free, and that the centre is the sums over the count.
#pragma once

#include <cstdint>
#include <string>

// Starts checking the seeded flock: a full check, then a copy of the grid
// that every later check compares with. Returns "" or what is broken.
std::string StartFlockCheck();

// After the update of bidule i, in O(1): what changed in the grid must be
// exactly i's move from its old cell to its new one.
std::string CheckAfterUpdate(int32_t i);

// After a whole step: the grid equals the checker's copy cell for cell, every
// bidule's cell holds its number, and the centre is the sums over the count.
std::string CheckAfterStep();

// Runs the flock's part of one step (the updates and the centre) with every
// check in place; "" or "step S, bidule I: what". step is the number of the
// step being run, for the message. The drawing never changes the state, so the
// caller draws the frame afterwards if it wants one.
std::string CheckedStep(int64_t step);

// Bytes the checker keeps beside the state of n bidules in a grid of that many cells.
int64_t FlockCheckBytes(int64_t n, int64_t gridCells);
