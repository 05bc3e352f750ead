// bidules-cli-manual: writes the tool's manual page from its template, and
// checks or rewrites the option table of the tool's documentation, both from
// the table --help lists.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "manual.h"
#include "options.h"

namespace {

bool Read(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return bool(in);
}

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "bidules-cli-manual: %s\n", message.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: bidules-cli-manual man TEMPLATE PAGE | table | "
                              "check-table DOCUMENT | write-table DOCUMENT";
    if (argc < 2)
        return Fail(usage, 2);
    const std::string what = argv[1];
    const std::string table = OptionsMarkdown(ToolOptionTexts());
    std::string text, out, error;
    if (what == "table" && argc == 2) {
        std::fputs(table.c_str(), stdout);
        return 0;
    }
    if (what == "man" && argc == 4) {
        if (!Read(argv[2], text))
            return Fail(std::string("cannot read ") + argv[2], 1);
        if (!ManualPage(text, ToolOptionTexts(), out, error))
            return Fail(error, 1);
        return Write(argv[3], out) ? 0 : Fail(std::string("cannot write ") + argv[3], 1);
    }
    if ((what == "check-table" || what == "write-table") && argc == 3) {
        if (!Read(argv[2], text))
            return Fail(std::string("cannot read ") + argv[2], 1);
        if (what == "check-table") {
            const std::string difference = TableDifference(argv[2], text, table);
            return difference.empty()
                       ? 0
                       : Fail(difference + " (make docs-options rewrites the table)", 1);
        }
        if (!WithTable(argv[2], text, table, out, error))
            return Fail(error, 1);
        return out == text || Write(argv[2], out) ? 0
                                                  : Fail(std::string("cannot write ") + argv[2], 1);
    }
    return Fail(usage, 2);
}
