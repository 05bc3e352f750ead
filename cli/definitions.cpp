#include "definitions.h"

TSweepDef SweepDefOf(const TOptions& o, const TRunMakers& makers) {
    TSweepDef d;
    d.Count = o.Count;
    d.Width = o.Width;
    d.Height = o.Height;
    d.Depth = o.Depth;
    d.Steps = o.Steps;
    d.Sets = o.Sets;
    d.Seeds = o.Seeds;
    d.SeedsText = o.SeedsText;
    d.Seed = o.Seed ? *o.Seed : 1;
    d.Jobs = o.Jobs;
    d.Threads = o.Threads;
    d.ShardIndex = o.ShardIndex;
    d.ShardCount = o.ShardCount;
    d.Check = o.Check;
    d.Measures = o.Measures;
    d.Summary = o.Summary;
    d.Plot = o.Plot;
    d.Makers = makers;
    return d;
}

TRunDef SingleRunDef(const TOptions& o, uint32_t seed, const TRunMakers& makers) {
    TRunDef p;
    p.Shape.Seed = seed;
    p.Shape.Count = o.Count;
    p.Shape.Width = o.Width;
    p.Shape.Height = o.Height;
    p.Shape.Depth = o.Depth;
    for (const auto& [name, values] : o.Sets) {
        SetSetting(p.Shape.Settings, name, values.front()); // checked when parsed
        p.Sets.emplace_back(name, values.front());
    }
    p.Resume = o.Resume;
    p.Steps = o.Steps;
    p.Dump = o.Dump;
    p.Png = o.Png;
    p.Gif = o.Gif;
    p.Video = o.Video;
    p.VideoRate = o.Fps;
    p.View3d = o.View3d;
    p.Measures = o.Measures;
    p.Plot = o.Plot;
    p.KeepSeries = !o.Plot.empty();
    p.Checkpoint = o.Checkpoint;
    p.CheckpointEvery = o.CheckpointEvery;
    p.Check = o.Check;
    p.Threads = o.Threads;
    p.Makers = makers;
    return p;
}
