// The headless tool's command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bidules/command_line.h"
#include "bidules/sweep.h"
#include "bidules/video.h"

// The tool's options; --seed, --help and --version, and the operands (the
// summaries --merge joins), are those the window shares.
struct TOptions : TCommonOptions {
    int32_t Count = 400;
    int64_t Steps = 200;
    int32_t Width = 750, Height = 500, Depth = 250; // pixels
    std::string Dump, Png, Gif;                     // empty: not written; Dump "-": standard output
    std::string Video;                              // .mp4, .webm or .mkv; empty: not written
    TVideoRate Fps;                                 // the video's frames a second
    bool View3d = false;                            // the video shows the 3D view, not the surface
    // Empty: none; "-": standard output; ending in '/': a folder, a file a run.
    std::string Measures;
    std::string Summary, Plot; // empty: not written
    // --set NAME=V1,V2,...: each setting named once, its values as given, checked.
    std::vector<std::pair<std::string, std::vector<std::string>>> Sets;
    // --seeds as ranges in the order given, so that a sweep of millions of
    // seeds holds a few numbers; empty: not given.
    std::vector<TSeedRange> Seeds;
    std::string SeedsText;                  // --seeds as given
    int32_t Jobs = 1;                       // runs at once in a sweep
    int32_t ShardIndex = 1, ShardCount = 1; // --shard K/N
    bool Merge = false;
    std::string Checkpoint;      // empty: none written
    int64_t CheckpointEvery = 0; // 0: only after the last step
    std::string Resume;          // the checkpoint a run carries on from; empty: seeded
    bool ListSettings = false;
    // --model: a published model instead of the program's flock; empty: the flock.
    std::string Model;
    bool ListModels = false;
    // --size as given, and --set's and --size's refusals as the flock's: the
    // flock's are told once no --model was given; a model reads its own.
    std::string SizeText;
    std::string SizeRefusal, SetRefusal;
    int32_t Threads = 1; // 1 and more: the caller's thread and Threads - 1 workers
    bool Quiet = false;
    bool Check = false;
};

// Parses argv[1..]; on a bad option or value returns false with one line in error.
bool ParseOptions(const std::vector<std::string>& args, TOptions& options, std::string& error);

std::string UsageText();

// The options as --help lists them, for the manual page and the documentation.
std::vector<TOptionText> ToolOptionTexts();

// The settings, one a line with unit, default, range and meaning; a model's,
// and the models with their papers.
std::string SettingsText();
std::string ModelSettingsText(const std::string& model);
std::string ModelsText();

// A model's box as --size gives it: its sides ("10x10"), or none when the
// text is not positive numbers joined by 'x'.
std::vector<double> ModelSize(const std::string& text);

// True when the options ask for a sweep: several runs, or a summary of them.
bool IsSweep(const TOptions& o);
