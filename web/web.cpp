// The program's side of the page: what the window's creation handler and its
// steps do, on a surface and a picture that the page shows as RGBA pixels. The
// page keeps the window's own logic (its texts, the run of 200 steps, the
// pause); this layer only reaches the flock, the frame and the bitmap reader,
// and the tool's settings, measures and checkpoints, so that the page's
// messages and files are the tool's own.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bidules/checkpoint.h"
#include "bidules/measures.h"
#include "bidules/run_shape.h"
#include "bidules/sim.h"
#include "bidules/bitmap.h"
#include "page_flock.h"

namespace {

// What the page keeps between its calls: its one flock, the surface it is
// drawn on, and the pixels the page takes from them.
struct TPageSimulation {
    TSurface Surface;
    TSimulation Sim; // drawn on Surface
    // The surface as the page's canvas takes it: R, G, B, A bytes, an undrawn
    // pixel transparent so that the window colour shows through, as in the window.
    std::vector<uint32_t> SurfaceRgba;
    // The changed parts of the surface since the page last took them: left,
    // top, right, bottom, four numbers a part.
    std::vector<int32_t> Changes;

    TBitmapImage Picture;
    std::vector<uint32_t> PictureRgba;
    std::string Message;

    // What the next seeding starts from, as --set gives it before the tool seeds.
    TSettings Settings = DefaultSettings();
    std::string Text; // a setting's text or a setting's name, as last asked for

    // The measures since the flock was seeded or opened: the settings they
    // began with, every step's (written out only when the file is asked for:
    // the shortest texts of doubles are slow to make here), the last row's values.
    // The settings are those of the measures' first step, taken when it is
    // made; a change after it is kept with its step, and the checkpoint the
    // flock was opened from is named, so that the CSV's '#' lines tell this
    // run and no other.
    TMeasurer Measurer;
    TSettings MeasuredSettings = DefaultSettings();
    TSettings StepSettings = DefaultSettings(); // those of the last step made
    int64_t FirstStep = 0;                      // the step the measures start from
    std::optional<TResumedFrom> Resumed;
    std::vector<TSettingChange> SettingChanges;
    std::vector<TMeasures> Rows;
    std::vector<double> Last;
    std::string Csv;

    std::string Checkpoint; // the last checkpoint's bytes the page took
};
TPageSimulation Page;

// A TColor is $00BBGGRR: in memory R, G, B and a 0 that becomes an opaque alpha.
inline uint32_t RgbaOf(TColor c) { return c == clUndrawn ? 0 : (c | 0xFF000000u); }

void Convert(const TRect& r) {
    const TCanvas& c = Page.Surface.Canvas;
    const TColor* pixels = c.Pixels().data();
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const size_t row = size_t(y) * size_t(c.Width());
        for (int32_t x = r.Left; x < r.Right; ++x)
            Page.SurfaceRgba[row + size_t(x)] = RgbaOf(pixels[row + size_t(x)]);
    }
}

// The flock's measures as it stands, as the tool takes them after a step.
void Measure() {
    const TFlock& f = Page.Sim.Flock;
    const TMeasures m = MeasureFlock(Page.Measurer, f, f.Steps, LastStepCounts(f));
    Page.Rows.push_back(m);
    Page.Last = MeasureValues(m);
}

// The measures start over from the flock as it stands.
void StartMeasures() {
    Page.Sim.Step.Counting = true; // the counts change no move
    Page.MeasuredSettings = Page.Sim.Flock.Settings;
    Page.FirstStep = Page.Sim.Flock.Steps;
    Page.SettingChanges.clear();
    Page.Rows.clear();
    Measure();
}

// Before a step: the settings it is made with, as the measures' own when it
// is their first, else each one that differs from the last step's as a change.
void TakeSettings() {
    const TSettings& now = Page.Sim.Flock.Settings;
    if (Page.Sim.Flock.Steps == Page.FirstStep)
        Page.MeasuredSettings = now;
    else
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(Page.StepSettings, now, i.Name))
                Page.SettingChanges.push_back(TSettingChange{Page.Sim.Flock.Steps, i.Name,
                                                             SettingText(Page.StepSettings, i.Name),
                                                             SettingText(now, i.Name)});
    Page.StepSettings = now;
}

const TSettingInfo* Info(int k) {
    const std::vector<TSettingInfo>& infos = SettingInfos();
    return k >= 0 && size_t(k) < infos.size() ? &infos[size_t(k)] : nullptr;
}

} // namespace

const TFlock& PageFlock() { return Page.Sim.Flock; }

extern "C" {

// The window's creation handler on a surface of width x height: "exemple.bmp"
// read from the current folder (the page puts there what it fetched), then 400
// bidules seeded from `seed`, or from the clock when has_seed is 0. False when
// the picture could not be read: the flock then stays empty, and
// bidules_message says why, as the window's message box does.
EMSCRIPTEN_KEEPALIVE int bidules_form_create(int width, int height, int has_seed, uint32_t seed) {
    Page.Surface = TSurface(width, height);
    Page.SurfaceRgba.assign(size_t(width) * size_t(height), 0);
    Page.Sim = TSimulation();
    Page.Sim.Surface = &Page.Surface;
    Page.Sim.Flock.Settings = Page.Settings;
    Page.Rows.clear();
    Page.Last.clear();
    Page.Resumed.reset();
    Page.Message.clear();
    TBitmapImage bitmap;
    if (!ReadBitmapFile("exemple.bmp", bitmap, Page.Message))
        return 0;
    Page.Picture = std::move(bitmap);
    // 0xAARRGGBB to R, G, B, A bytes.
    const std::vector<uint32_t>& from = Page.Picture.Pixels;
    Page.PictureRgba.resize(from.size());
    for (size_t k = 0; k < from.size(); ++k) {
        const uint32_t p = from[k];
        Page.PictureRgba[k] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
    TFlockDef def;
    def.Count = 400;
    def.Width = width;
    def.Height = height;
    if (has_seed)
        def.Seed = seed;
    def.Settings = Page.Settings;
    InitBidules(Page.Sim, def);
    StartMeasures();
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* bidules_message() { return Page.Message.c_str(); }

EMSCRIPTEN_KEEPALIVE int bidules_seeded() { return Page.Sim.Flock.BiduleCount > 0; }
EMSCRIPTEN_KEEPALIVE uint32_t bidules_seed() {
    return rtl::LastRandomSeed(Page.Sim.Flock.Generator);
}

EMSCRIPTEN_KEEPALIVE int bidules_picture_width() { return Page.Picture.Width; }
EMSCRIPTEN_KEEPALIVE int bidules_picture_height() { return Page.Picture.Height; }
EMSCRIPTEN_KEEPALIVE const uint32_t* bidules_picture() { return Page.PictureRgba.data(); }

// A step, and its measures.
EMSCRIPTEN_KEEPALIVE void bidules_step() {
    if (bidules_seeded())
        TakeSettings();
    SimulationStep(Page.Sim);
    if (bidules_seeded())
        Measure();
}
EMSCRIPTEN_KEEPALIVE double bidules_steps() { return double(Page.Sim.Flock.Steps); }

// Brings the RGBA copy of the surface up to date with what was drawn since the
// last call and gives the number of changed parts; bidules_changes lists them.
EMSCRIPTEN_KEEPALIVE int bidules_take_changes() {
    Page.Changes.clear();
    for (const TRect& r : Page.Surface.Canvas.TakeChanges()) {
        Convert(r);
        Page.Changes.insert(Page.Changes.end(), {r.Left, r.Top, r.Right, r.Bottom});
    }
    return int(Page.Changes.size() / 4);
}

EMSCRIPTEN_KEEPALIVE const int32_t* bidules_changes() { return Page.Changes.data(); }
EMSCRIPTEN_KEEPALIVE const uint32_t* bidules_surface() { return Page.SurfaceRgba.data(); }

// --- The settings -------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int bidules_setting_count() { return int(SettingInfos().size()); }

// Setting k's name, unit, default, low and high bounds and meaning (field 0
// to 5), as the tool lists them.
EMSCRIPTEN_KEEPALIVE const char* bidules_setting_info(int k, int field) {
    const TSettingInfo* i = Info(k);
    if (i == nullptr)
        return "";
    const char* fields[] = {i->Name, i->Unit, i->Default, i->Low, i->High, i->Meaning};
    return field >= 0 && field < 6 ? fields[field] : "";
}

// Sets a setting from its text as --set does, for the next seeding and for the
// flock from its next step. 1 when done; else 0, bidules_message says why and
// nothing changed.
EMSCRIPTEN_KEEPALIVE int bidules_set_setting(const char* name, const char* value) {
    Page.Message = SetSetting(Page.Settings, name, value);
    if (!Page.Message.empty())
        return 0;
    SetSetting(Page.Sim.Flock.Settings, name, value);
    return 1;
}

// Every setting back to its default, for the next seeding and the next step.
EMSCRIPTEN_KEEPALIVE void bidules_default_settings() {
    Page.Settings = DefaultSettings();
    Page.Sim.Flock.Settings = Page.Settings;
}

// The setting's value as the flock has it, in the text --set reads back to
// the same bits; and whether that is its default.
EMSCRIPTEN_KEEPALIVE const char* bidules_setting_text(const char* name) {
    Page.Text = SettingText(Page.Sim.Flock.Settings, name);
    return Page.Text.c_str();
}
EMSCRIPTEN_KEEPALIVE int bidules_setting_is_default(const char* name) {
    return SameSetting(Page.Sim.Flock.Settings, DefaultSettings(), name);
}

// --- The measures -------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int bidules_measure_count() { return int(MeasureNames().size()); }
EMSCRIPTEN_KEEPALIVE const char* bidules_measure_name(int k) {
    const std::vector<std::string>& names = MeasureNames();
    return k >= 0 && size_t(k) < names.size() ? names[size_t(k)].c_str() : "";
}
// The last row's values, in the order of the names; none before a seeding.
EMSCRIPTEN_KEEPALIVE const double* bidules_measures() {
    return Page.Last.empty() ? nullptr : Page.Last.data();
}

// The measures as the tool's --measures writes them for the run that made
// this flock: its '#' lines, the columns, then a row a step from the seeding
// (or from the checkpoint the flock was opened from) to the last step.
EMSCRIPTEN_KEEPALIVE const char* bidules_measures_csv() {
    const TFlock& f = Page.Sim.Flock;
    TRunShape shape;
    shape.Seed = rtl::LastRandomSeed(f.Generator);
    shape.Count = f.BiduleCount;
    shape.Width = f.FieldWidth;
    shape.Height = f.FieldHeight;
    shape.Depth = f.FieldDepth;
    shape.Steps = f.Steps;
    // No step made yet since the measures started: the first will be made
    // with the settings in force.
    const bool started = !Page.Rows.empty() && f.Steps > Page.FirstStep;
    shape.Settings = started ? Page.MeasuredSettings : f.Settings;
    shape.Resumed = Page.Resumed;
    shape.Changes = Page.SettingChanges;
    Page.Csv = MeasuresFileHead(shape);
    for (const TMeasures& m : Page.Rows)
        Page.Csv += FormatMeasures(m) + "\n";
    return Page.Csv.c_str();
}

// --- Checkpoints --------------------------------------------------------------

// The flock as the tool's --checkpoint writes it; bidules_checkpoint_size
// gives its length. Only for a seeded flock.
EMSCRIPTEN_KEEPALIVE const char* bidules_checkpoint() {
    Page.Checkpoint = CheckpointBytes(Page.Sim.Flock);
    return Page.Checkpoint.data();
}
EMSCRIPTEN_KEEPALIVE int bidules_checkpoint_size() { return int(Page.Checkpoint.size()); }

// Carries on from the checkpoint in the `n` bytes at `bytes`, read as the
// tool reads a file named `name`: the flock, its settings and its measures
// from then on, the surface showing it. 1 when done; else 0, bidules_message
// says why (the tool's words) and the flock is as it was.
EMSCRIPTEN_KEEPALIVE int bidules_open_checkpoint(const char* bytes, int n, const char* name) {
    const std::string data(bytes, size_t(n));
    TCheckpointInfo info;
    Page.Message = ReadCheckpointInfoBytes(data, name, info);
    if (!Page.Message.empty())
        return 0;
    // The page draws on its one surface: a box of another width or height
    // has no place on it.
    if (info.Width != Page.Surface.Width || info.Height != Page.Surface.Height) {
        Page.Message = std::string(name) + ": a box of " + std::to_string(info.Width) + "x" +
                       std::to_string(info.Height) + "x" + std::to_string(info.Depth) +
                       " pixels: the page draws a box of " + std::to_string(Page.Surface.Width) +
                       "x" + std::to_string(Page.Surface.Height);
        return 0;
    }
    // The page's memory ends at 2 GiB, and a flock that does not fit would
    // stop the program instead of failing.
    if (FlockBytes(info.Count, info.Width, info.Height, info.Depth) > (int64_t(1) << 30)) {
        Page.Message = std::string(name) + ": " + std::to_string(info.Count) +
                       " bidules: the page's memory cannot hold them";
        return 0;
    }
    TFlock f;
    Page.Message = ReadCheckpointBytes(data, name, f);
    if (!Page.Message.empty())
        return 0;
    const TCheckpointSeal seal = CheckpointSeal(data);
    Page.Resumed = TResumedFrom{name, seal.Bytes, seal.Crc, f.Steps, f.Settings};
    Page.Sim.Flock = std::move(f);
    Page.Sim.Frame = TFrame();
    Page.Settings = Page.Sim.Flock.Settings;
    // The flock as it stands, drawn as a step would draw it.
    DrawFlock(Page.Sim.Flock, Page.Surface, Page.Sim.Frame);
    StartMeasures();
    return 1;
}

} // extern "C"
