// The window program's command line, read with the tool's parser before any
// window or display is needed: a bad one is refused even where none could open.
#pragma once

#include <string>
#include <vector>

#include "bidules/command_line.h"

struct TWindowOptions : TCommonOptions {
    bool Measures = false; // "Mesures" open from the start
    bool View3D = false;   // "Vue 3D" open from the start
    int Pause = 90;        // ms after each step of a run, 0 to 1000
};

// Parses argv[1..]; on a bad option or value, or an argument that names none,
// returns false with one line in error.
bool ParseWindowOptions(const std::vector<std::string>& args, TWindowOptions& o,
                        std::string& error);

std::string WindowUsageText();
