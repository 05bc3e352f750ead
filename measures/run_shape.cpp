#include "bidules/run_shape.h"

#include <cstdio>

#include "bidules/measures.h"

std::string BoxText(const TRunShape& s) {
    return std::to_string(s.Width) + "x" + std::to_string(s.Height) + "x" + std::to_string(s.Depth);
}

std::string ShapeComments(const TRunShape& s, bool withSeed) {
    std::string c = "# bidules-cli " BIDULES_VERSION "\n";
    if (withSeed)
        c += "# seed: " + std::to_string(s.Seed) + "\n";
    c += "# count: " + std::to_string(s.Count) + "\n";
    c += "# steps: " + std::to_string(s.Steps) + "\n";
    c += "# box: " + BoxText(s) + "\n";
    for (const TSettingInfo& i : SettingInfos())
        if (!SameSetting(s.Settings, DefaultSettings(), i.Name))
            c += std::string("# setting ") + i.Name + ": " + SettingText(s.Settings, i.Name) + "\n";
    return c + ProvenanceComments(s);
}

std::string ProvenanceComments(const TRunShape& s) {
    std::string c;
    const auto changed = [&c](int64_t step, const std::string& name, const std::string& from,
                              const std::string& to) {
        c += "# changed at step " + std::to_string(step) + ": " + name + " " + from + " -> " + to +
             "\n";
    };
    if (const TResumedFrom* r = s.Resumed ? &*s.Resumed : nullptr) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", unsigned(r->Crc));
        c += "# resumed from: " + r->Name + " (step " + std::to_string(r->Step) + ", " +
             std::to_string(r->Bytes) + " bytes, crc32 " + crc + ")\n";
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(r->Settings, s.Settings, i.Name))
                changed(r->Step, i.Name, SettingText(r->Settings, i.Name),
                        SettingText(s.Settings, i.Name));
    }
    for (const TSettingChange& k : s.Changes)
        changed(k.Step, k.Name, k.From, k.To);
    return c;
}

std::string MeasuresFileHead(const TRunShape& s) {
    return ShapeComments(s, true) + MeasuresHeader() + "\n";
}
