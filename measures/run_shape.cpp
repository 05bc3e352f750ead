#include "bidules/run_shape.h"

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
    return c;
}

std::string MeasuresFileHead(const TRunShape& s) {
    return ShapeComments(s, true) + MeasuresHeader() + "\n";
}
