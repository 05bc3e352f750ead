/*
 * Holds the non-template parts of the shared command-line parser. They check whether an option was
 * given, quote text for messages, read a seed, and lay out one option's usage lines.
 */
#include "bidules/command_line.h"

#include <algorithm>
#include <charconv>

// A linear search of the option names as they were given.
bool TCommonOptions::Has(const std::string& option) const {
    return std::find(Given.begin(), Given.end(), option) != Given.end();
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool ParseSeedOption(TCommonOptions& o, const std::string& value, std::string& why) {
    // Digits alone: from_chars reads no sign and no space into an unsigned
    // number, and says so when the number is too large for it.
    uint32_t seed = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, seed);
    if (ec != std::errc() || ptr != end) {
        why = Quote(value) + " is not a whole number from 0 to 4294967295";
        return false;
    }
    o.Seed = seed;
    return true;
}

std::string UsageLines(const std::string& shown, const std::string& help) {
    // Two spaces of indent plus a 16-wide name column.
    constexpr size_t Column = 18;
    std::string s, line = "  " + shown;
    // At least one space must separate name from help: shown text of 16 characters makes a line of
    // 18, which stands alone, and its help begins on a padded line.
    if (line.size() + 1 > Column) {
        s += line + "\n";
        line.clear();
    }
    line.resize(Column, ' ');
    for (size_t start = 0;;) {
        const size_t end = help.find('\n', start);
        // Each help line after the first is indented by the full column.
        s += line + help.substr(start, end == std::string::npos ? end : end - start) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
        line.assign(Column, ' ');
    }
    return s;
}
