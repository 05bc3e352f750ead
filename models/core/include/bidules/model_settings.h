// A model's setting as the user names it: what --list-settings prints, in
// the flock's manner (bidules/flock.h, SettingInfos), for any model.
#pragma once

#include <vector>

namespace models {

struct TSettingInfo {
    const char* Name;
    const char* Unit;
    const char* Default; // the default, as written
    const char* Low;     // bounds, both allowed; for a choice, its first and last
    const char* High;
    const char* Meaning;
    const char* Choices = nullptr; // a choice's words, separated by ", "; null for a number
};

// The descriptions of a model's table of entries, each of which holds its
// TSettingInfo as Info, in the table's order.
template <class TEntries> std::vector<TSettingInfo> InfosOf(const TEntries& entries) {
    std::vector<TSettingInfo> infos;
    for (const auto& e : entries)
        infos.push_back(e.Info);
    return infos;
}

} // namespace models
