// The constants of the rules as settings a run may change. Their defaults are
// the values the rules were made with: with every setting at its default, the
// trajectories are the stored ones, bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ext.h"

struct TSettings {
    ext CloseDistance;     // pixels: a nearest neighbour nearer than this is too close
    int32_t NeighbourRoom; // bidules: how many neighbours the alignment averages
    ext ClosePull;         // of the speed: the push away from a too close neighbour
    ext AlignPull;         // of the speed: the push away from the nearest after aligning
    ext CentrePull;        // of the speed: the push toward the centre of a lone bidule
    ext KickChance;        // per bidule and step
    ext KickStretch;       // factor on the velocity of a kicked bidule
    ext KickTurn;          // of the speed: the push toward the kick's random point
    ext SpeedLimit;        // pixels per step: above it the speed is brought back
    ext LimitedSpeed;      // pixels per step: the speed it is brought back to
    ext StartSpeed;        // pixels per step: each seeded component is drawn in [-it, it)
};

// Read by every update and seeding.
extern TSettings Settings;

// Every setting at its default.
TSettings DefaultSettings();

// A setting as the user names it, with its unit and bounds (both allowed).
struct TSettingInfo {
    const char* Name;
    const char* Unit;
    const char* Default; // the default, as written
    const char* Low;
    const char* High;
    const char* Meaning;
};
const std::vector<TSettingInfo>& SettingInfos();

// Sets the setting named `name` in `s` from its text. Empty when done; else why
// not, naming the setting and its range, with `s` unchanged.
std::string SetSetting(TSettings& s, const std::string& name, const std::string& value);

// The value of a setting of `s` as text that SetSetting reads back to the same
// bits: its default's text when it has the default's bits.
std::string SettingText(const TSettings& s, const std::string& name);

// Whether the setting named `name` has the same bits in both.
bool SameSetting(const TSettings& a, const TSettings& b, const std::string& name);
