#include "bidules/run_figure.h"

#include <algorithm>

#include "bidules/measures.h"

int64_t SeriesBytes(int64_t rows) {
    // Each row a vector of its own: its values and the vector's three words.
    return rows * int64_t(MeasureNames().size() * sizeof(double) + 3 * sizeof(void*));
}

void TBand::Add(const TSeries& s) {
    if (Runs == 0) {
        Sum = Low = High = s;
    } else {
        for (size_t t = 0; t < s.size() && t < Sum.size(); ++t)
            for (size_t k = 0; k < s[t].size(); ++k) {
                Sum[t][k] += s[t][k];
                Low[t][k] = std::min(Low[t][k], s[t][k]);
                High[t][k] = std::max(High[t][k], s[t][k]);
            }
    }
    ++Runs;
}

std::string RunTitle(uint32_t seed, const TSettings& settings) {
    std::string title = "seed " + std::to_string(seed);
    for (const TSettingInfo& i : SettingInfos())
        if (!SameSetting(settings, DefaultSettings(), i.Name))
            title += std::string(", ") + i.Name + " " + SettingText(settings, i.Name);
    return title;
}

std::string RunNote(const TRunShape& shape) {
    // The '#' lines' own words, one after the other.
    std::string note;
    const std::string lines = ProvenanceComments(shape);
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        note += (note.empty() ? "" : "; ") + lines.substr(at + 2, end - at - 2);
        at = end + 1;
    }
    return note;
}
