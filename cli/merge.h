// The joining of a sweep's shards: the summaries that `--shard K/N` runs
// wrote, put back together into the summary the whole sweep would have
// written, byte for byte.
#pragma once

#include "bidules/run.h"
#include "options.h"

// Joins the summaries o.Operands into o.Summary, refusing parts of another
// sweep, a shard twice or missing, and a run in the wrong shard (BadValue).
TOutcome MergeSummaries(const TOptions& o);
