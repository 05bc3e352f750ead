// The command lines of both programs, the window and the tool: one parser
// over a table of options, and the options they share (--seed, --help,
// --version), so that both take and refuse them in the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// What every program's options hold; each program's own derive from it.
struct TCommonOptions {
    std::optional<uint32_t> Seed; // none: from the clock
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Given;    // the options named on the command line, in order
    std::vector<std::string> Operands; // the arguments that name no option, in order

    bool Has(const std::string& option) const;
};

// One option as the parser takes it and the usage shows it.
template <typename TOptions> struct TOptionInfo {
    const char* Name;
    const char* Value; // the value's name in the usage; null: a flag, which takes none
    // Takes the value into the options; false with why not (after "option NAME: ").
    bool (*Parse)(TOptions& o, const std::string& value, std::string& why);
    const char* Help;              // its lines in the usage, the first beside the name
    const char* Heading = nullptr; // a paragraph the usage opens before it
    const char* Shown = nullptr;   // how the usage names it, when not as NAME VALUE
    // Sentences the manual page and the documentation's table add after the
    // help, which the usage leaves out to stay short; null: none.
    const char* More = nullptr;
};

// An option as the documents show it, the table's texts without its parser.
struct TOptionText {
    std::string Shown;   // its name and value, as the usage shows them
    std::string Help;    // its lines in the usage, '\n' between them
    std::string More;    // empty: none
    std::string Heading; // empty: none; else "Title: sentence." opening a group
};

template <typename TOptions> std::string ShownOf(const TOptionInfo<TOptions>& i) {
    return i.Shown != nullptr ? std::string(i.Shown)
                              : std::string(i.Name) + (i.Value ? std::string(" ") + i.Value : "");
}

template <typename TOptions>
std::vector<TOptionText> OptionTexts(const std::vector<TOptionInfo<TOptions>>& table) {
    std::vector<TOptionText> texts;
    for (const TOptionInfo<TOptions>& i : table)
        texts.push_back({ShownOf(i), i.Help, i.More ? i.More : "", i.Heading ? i.Heading : ""});
    return texts;
}

// "'text'": how a message names what it was given.
std::string Quote(const std::string& text);

// --seed's value into o.Seed: a whole number from 0 to 4294967295.
bool ParseSeedOption(TCommonOptions& o, const std::string& value, std::string& why);

// The shared options, for a program's table; help is the seed's lines in its
// usage, which say where a seed comes from without it.
template <typename TOptions>
TOptionInfo<TOptions> SeedOption(const char* help, const char* more = nullptr) {
    return {"--seed",
            "N",
            [](TOptions& o, const std::string& v, std::string& why) {
                return ParseSeedOption(o, v, why);
            },
            help,
            nullptr,
            nullptr,
            more};
}
template <typename TOptions> TOptionInfo<TOptions> HelpOption() {
    return {"--help", nullptr,
            [](TOptions& o, const std::string&, std::string&) { return o.Help = true; },
            "show this help and exit (also -h)"};
}
template <typename TOptions> TOptionInfo<TOptions> VersionOption() {
    return {"--version", nullptr,
            [](TOptions& o, const std::string&, std::string&) { return o.Version = true; },
            "show the version and exit"};
}

// Reads args (argv[1..]) against the table: "--name value" or "--name=value"
// for an option with a value, "--name" for a flag, and "-h" for "--help"; the last of an option given
// twice counts. An argument that does not start with '-' (or is "-" alone)
// goes to Operands, for the program to take or refuse. On an unknown option or
// a bad value returns false with one line in error, which the program prefixes
// with its name.
template <typename TOptions>
bool ParseCommandLine(const std::vector<TOptionInfo<TOptions>>& table,
                      const std::vector<std::string>& args, TOptions& o, std::string& error) {
    static_assert(std::is_base_of_v<TCommonOptions, TOptions>);
    for (size_t k = 0; k < args.size(); ++k) {
        std::string name = args[k], value;
        bool inlineValue = false;
        if (name.rfind("--", 0) == 0) {
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        // -h, the short name every program takes for its help.
        if (name == "-h")
            name = "--help";
        const TOptionInfo<TOptions>* info = nullptr;
        for (const TOptionInfo<TOptions>& i : table)
            if (name == i.Name) {
                info = &i;
                break;
            }
        if (info == nullptr) {
            if (name.rfind("-", 0) == 0 && name.size() > 1) {
                error = "unknown option " + Quote(name);
                return false;
            }
            o.Operands.push_back(args[k]);
            continue;
        }
        if (info->Value == nullptr && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (info->Value != nullptr && !inlineValue) {
            if (k + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++k];
        }
        std::string why;
        if (!info->Parse(o, value, why)) {
            error = "option " + name + ": " + why;
            return false;
        }
        o.Given.push_back(name);
    }
    return true;
}

// An option's lines in a usage: shown (its name and value) in a column of 16
// after two spaces, its help's lines beside it; a name too long for the
// column stands on a line of its own.
std::string UsageLines(const std::string& shown, const std::string& help);

// The table's options as a usage lists them, each heading as a paragraph before its option.
template <typename TOptions>
std::string OptionsUsage(const std::vector<TOptionInfo<TOptions>>& table) {
    std::string s;
    for (const TOptionInfo<TOptions>& i : table) {
        if (i.Heading != nullptr)
            s += "\n" + std::string(i.Heading) + "\n";
        s += UsageLines(ShownOf(i), i.Help);
    }
    return s;
}
