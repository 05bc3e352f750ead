// The tool without its figures and its video, as the Python module runs: no
// Qt and no FFmpeg, so that valgrind looks at the run library alone.
#include "definitions.h"

TRunMakers ToolMakers() { return {}; }
