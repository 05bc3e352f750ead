// Checkpoints: the whole of a flock in a file, so that a run can be stopped
// and carried on, or carried on twice in two ways from one moment. Resuming
// from a checkpoint gives, step for step and bit for bit, what the flock would
// have done had it never stopped, on any machine: the numbers are written in
// one byte order (little-endian) whatever the processor. The layout is the
// README's, "Checkpoints".
#pragma once

#include <cstdint>
#include <string>

#include "bidules/flock.h"

// The highest step number a checkpoint may carry: far beyond any run, and far
// enough from the end of the 64-bit numbers that counting on cannot overflow.
// The reader refuses more, so whatever makes steps (a run, a module's step)
// refuses to go past it: a flock that went on would be saved unreadable.
constexpr int64_t MaxCheckpointSteps = int64_t(1) << 62;

// What a checkpoint's header says, read without reading the table.
struct TCheckpointInfo {
    uint32_t Version = 0;
    int32_t Count = 0;                        // bidules
    int32_t Width = 0, Height = 0, Depth = 0; // pixels
    int64_t Steps = 0;                        // steps made since the seeding
    uint32_t Seed = 0;                        // the seed the flock was seeded with
};

// The checkpoint of a seeded flock as bytes: what WriteCheckpoint puts in a file.
std::string CheckpointBytes(const TFlock& f);

// Writes the flock to `path`, whole or not at all: under a temporary name
// beside it, flushed to the disk, then renamed over `path`, so that a program
// killed at any moment leaves the previous file or the new one (see
// bidules/whole_file.h: a device or a FIFO is written as a stream, a link to a
// file is written through). "" when done, else why not, naming the file. A
// flock that was never seeded is refused: no reader would take it back.
std::string WriteCheckpoint(const TFlock& f, const std::string& path);

// Reads the header of the checkpoint in `path` and checks it (magic, format
// version, box and count within what a flock can hold, the file's length
// what the count needs) without allocating the flock. "" when it is sound,
// else why not, naming the file, with `info` unchanged.
std::string ReadCheckpointInfo(const std::string& path, TCheckpointInfo& info);
// The same, telling whether the file could be opened and its head read, so
// that a refusal of what it holds is told from a file that cannot be read.
std::string ReadCheckpointInfo(const std::string& path, TCheckpointInfo& info, bool& readable);

// The same from bytes in memory; `name` stands for the file in the messages.
std::string ReadCheckpointInfoBytes(const std::string& bytes, const std::string& name,
                                    TCheckpointInfo& info);

// Reads the checkpoint in `path` into `f`: every byte checked (the checksum
// over the whole, the header, the settings within their ranges, every bidule
// in the box and in its cell, the grid as the table says) before `f` is
// touched. "" when done; else why not, naming the file, with `f` unchanged.
// Like ResetFlock, it keeps `f`'s fixed seed and test source of its generator
// and drops its update hook. Throws std::bad_alloc when the memory cannot hold
// the flock: callers check FlockBytes of the header's count and box first.
std::string ReadCheckpoint(const std::string& path, TFlock& f);

// What tells a checkpoint from another: the length of its bytes and the CRC-32
// they end with (the checksum over all before it, which a sound file holds).
struct TCheckpointSeal {
    int64_t Bytes = 0;
    uint32_t Crc = 0;
};
// The seal of a checkpoint's bytes; a zero seal for fewer than four bytes.
TCheckpointSeal CheckpointSeal(const std::string& bytes);

// ReadCheckpoint, and the seal of the bytes that were read (unchanged when not read).
std::string ReadCheckpoint(const std::string& path, TFlock& f, TCheckpointSeal& seal);

// The same from bytes in memory; `name` stands for the file in the messages.
std::string ReadCheckpointBytes(const std::string& bytes, const std::string& name, TFlock& f);
