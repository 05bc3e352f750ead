// The manual page and the documentation's option table, made from the
// tool's option table: what they say of each option, and the check that the
// documentation's copy of the table is the tool's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manual.h"
#include "options.h"

namespace {

// Reads the whole file in binary mode, so line endings stay as written. A file that cannot be
// opened gives an empty string, which the callers stop on with ASSERT_FALSE(doc.empty()).
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// BIDULES_SOURCE_DIR comes from the build. The tests read the documentation in the source tree, so
// they compare the file that is actually kept there.
const std::string ToolDoc = std::string(BIDULES_SOURCE_DIR) + "/docs/tool.md";

// Replaces the first `from` in text by `to`; fails the test when absent.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // EXPECT_NE marks the test failed but lets it go on. The guard below keeps replace from being
    // called with npos as the position, which would throw std::out_of_range.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// How one option's texts read in each document: quotes, option names,
// pipes, hyphens, the help's lines joined, capitalised and closed.
TEST(OptionTexts, EachDocumentWritesAnOptionInItsOwnMarkup) {
    // Each case pairs one option text with the exact markdown row and roff entry that a table
    // holding that option alone must produce.
    struct Case {
        TOptionText option;
        const char* markdown; // its row
        const char* roff;     // its entry
    };
    // The first case turns single quotes into backticks in markdown and into \(lq \(rq in roff. It
    // also joins the help's lines with a space, capitalises the help and adds a period. The second
    // escapes a pipe as \| in markdown and sets option names inside the text in bold in roff. The
    // third sets every word after the option names in italics. The fourth shows that a help
    // beginning with a period gets \& in roff and is neither capitalised nor given a second
    // period, and that a backslash becomes \e.
    const Case cases[] = {
        {{"--seed N", "seed, 0 to 9\n(default: printed as 'seed: N')", "", ""},
         "| `--seed N` | Seed, 0 to 9 (default: printed as `seed: N`). |\n",
         ".TP\n\\fB\\-\\-seed\\fR \\fIN\\fR\nSeed, 0 to 9 (default: printed as "
         "\\(lqseed: N\\(rq).\n"},
        {{"--view 2d|3d", "the flock's view", "Not with --seed or --count-x.", ""},
         "| `--view 2d\\|3d` | The flock's view. Not with `--seed` or `--count-x`. |\n",
         ".TP\n\\fB\\-\\-view\\fR \\fI2d|3d\\fR\nThe flock's view. Not with \\fB\\-\\-seed\\fR or "
         "\\fB\\-\\-count\\-x\\fR.\n"},
        {{"--merge --summary FILE PART...", "joins the K-th ('-': all)", "", ""},
         "| `--merge --summary FILE PART...` | Joins the K-th (`-`: all). |\n",
         ".TP\n\\fB\\-\\-merge\\fR \\fB\\-\\-summary\\fR \\fIFILE\\fR \\fIPART...\\fR\nJoins the "
         "K\\-th (\\(lq\\-\\(rq: all).\n"},
        {{"--x", ".dot first \\ and a period.", "", ""},
         "| `--x` | .dot first \\ and a period. |\n",
         ".TP\n\\fB\\-\\-x\\fR\n\\&.dot first \\e and a period.\n"},
    };
    for (const Case& c : cases) {
        // The whole output is compared, so a one-option table must be exactly the header plus one
        // row, with nothing after it.
        EXPECT_EQ(OptionsMarkdown({c.option}),
                  std::string("| option | meaning |\n|---|---|\n") + c.markdown)
            << c.option.Shown;
        EXPECT_EQ(OptionsRoff({c.option}), std::string(".SH OPTIONS\n") + c.roff) << c.option.Shown;
    }
}

TEST(OptionTexts, AHeadingOpensAGroupInBoth) {
    const std::vector<TOptionText> options = {
        {"--a", "first", "", ""},
        {"--b", "second", "", "Sweeps: one run for every seed."},
        {"--c", "third", "", ""},
    };
    // A non-empty fourth field opens a group that runs to the next heading. Markdown closes the
    // table, writes the heading's part before the colon in bold with a period, puts the rest after
    // it, and starts a new table. Roff writes .SS with the part before the colon and the rest as
    // its body.
    EXPECT_EQ(OptionsMarkdown(options), "| option | meaning |\n|---|---|\n"
                                        "| `--a` | First. |\n"
                                        "\n**Sweeps.** One run for every seed.\n\n"
                                        "| option | meaning |\n|---|---|\n"
                                        "| `--b` | Second. |\n"
                                        "| `--c` | Third. |\n");
    EXPECT_EQ(OptionsRoff(options), ".SH OPTIONS\n"
                                    ".TP\n\\fB\\-\\-a\\fR\nFirst.\n"
                                    ".SS Sweeps\nOne run for every seed.\n"
                                    ".TP\n\\fB\\-\\-b\\fR\nSecond.\n"
                                    ".TP\n\\fB\\-\\-c\\fR\nThird.\n");
}

// The options that every run takes stand before the first group's heading,
// so that --help does not show them as the sweeps' or the checkpoints'.
TEST(ToolOptions, TheOptionsOfEveryRunComeBeforeTheFirstGroup) {
    const std::vector<TOptionText> options = ToolOptionTexts();
    std::vector<std::string> before;
    // The loop collects the shown names up to the first option that carries a heading. Those are
    // the options listed before any group.
    for (const TOptionText& o : options) {
        if (!o.Heading.empty())
            break;
        before.push_back(o.Shown);
    }
    for (const char* shown :
         {"--seed N", "--steps K", "--threads N", "--check", "--quiet", "--help", "--version"})
        EXPECT_NE(std::find(before.begin(), before.end(), shown), before.end())
            << shown << " is listed under a group's heading";
    // The usage writes each heading at the start of a line and indents options by two spaces, so
    // the searches below compare the positions of a heading and of an option.
    const std::string usage = UsageText();
    EXPECT_LT(usage.find("  --version"), usage.find("\nCheckpoints:"));
    EXPECT_LT(usage.find("\nCheckpoints:"), usage.find("  --checkpoint FILE"));
    EXPECT_LT(usage.find("\nSweeps:"), usage.find("  --seeds LIST"));
}

// Every option --help lists has its entry in the manual page, in the order
// of the usage, its subsections where the usage has its headings.
TEST(ManualPage, ListsEveryOptionOfTheUsageInItsOrder) {
    // The @OPTIONS@ line is replaced by the whole options section. The lines before and after it
    // are kept as they are.
    const std::string templ = ".TH X 1\n.SH NAME\nx\n@OPTIONS@\n.SH EXIT STATUS\n";
    std::string page, error;
    ASSERT_TRUE(ManualPage(templ, ToolOptionTexts(), page, error)) << error;
    // rfind with position 0 matches only at the start, so this checks that the page begins with
    // the given text.
    EXPECT_EQ(page.rfind(".TH X 1\n.SH NAME\nx\n.SH OPTIONS\n.TP\n", 0), 0u);
    const std::string tail = "\n.SH EXIT STATUS\n";
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    // Each search starts where the previous match was found, so finding every entry also proves
    // the order.
    size_t at = 0;
    for (const TOptionText& o : ToolOptionTexts()) {
        if (!o.Heading.empty()) {
            // Only the heading's text before the colon becomes the subsection. For example,
            // "Sweeps: one run for every seed." gives ".SS Sweeps\n".
            const std::string section = ".SS " + o.Heading.substr(0, o.Heading.find(':')) + "\n";
            at = page.find(section, at);
            ASSERT_NE(at, std::string::npos) << section;
        }
        // The name runs from after "--" to the first space. If there is no space, find gives npos,
        // and substr then takes the rest of the string.
        std::string name = o.Shown.substr(2, o.Shown.find(' ') - 2);
        // Every hyphen gets a backslash, and k += 2 steps past the inserted backslash and the
        // hyphen. For example, "count-x" becomes "count\-x".
        for (size_t k = 0; (k = name.find('-', k)) != std::string::npos; k += 2)
            name.insert(k, "\\");
        const std::string entry = ".TP\n\\fB\\-\\-" + name + "\\fR";
        at = page.find(entry, at);
        ASSERT_NE(at, std::string::npos) << entry << " missing or out of order";
    }
}

TEST(ManualPage, ATemplateWithoutTheOptionsLineIsRefused) {
    // The second template is refused because @OPTIONS@ must stand alone on its line.
    for (const char* templ : {".TH X 1\n.SH NAME\n", ".TH X 1\n x @OPTIONS@\n"}) {
        std::string page, error;
        EXPECT_FALSE(ManualPage(templ, ToolOptionTexts(), page, error)) << templ;
        EXPECT_EQ(error, "the manual page's template has no line @OPTIONS@");
    }
}

TEST(DocumentTable, TheToolsDocumentationHoldsTheToolsTable) {
    const std::string doc = Slurp(ToolDoc);
    ASSERT_FALSE(doc.empty()) << ToolDoc;
    // An empty string means the document's copy of the table matches. The name given is the one
    // used in any message.
    EXPECT_EQ(TableDifference("docs/tool.md", doc, OptionsMarkdown(ToolOptionTexts())), "");
}

// A table that differs from the tool's by one row, by a row too few or too
// many, or that the markers do not enclose, is told apart, at its first
// difference.
TEST(DocumentTable, EachDifferenceIsFoundAtItsFirstLine) {
    const std::string table = "| option | meaning |\n|---|---|\n| `--a` | First. |\n"
                              "| `--b` | Second. |\n";
    const std::string begin = std::string(OptionsTableBegin) + "\n",
                      end = std::string(OptionsTableEnd) + "\n";
    const std::string doc = "# Tool\n\n" + begin + table + end + "\nMore.\n";
    struct Case {
        std::string document;
        std::string difference;
    };
    // The cases are, in order: a match, a changed row, a missing row, an extra row, and a missing
    // begin marker. Last is a missing end marker, which is only looked for after the begin marker.
    const Case cases[] = {
        {doc, ""},
        {Replaced(doc, "Second.", "Second"),
         "tool.md, line 4 of the options: \"| `--b` | Second |\", where the tool's table has "
         "\"| `--b` | Second. |\""},
        {Replaced(doc, "| `--b` | Second. |\n", ""),
         "tool.md, line 4 of the options: missing, where the tool's table has \"| `--b` | "
         "Second. |\""},
        {Replaced(doc, "| `--b` | Second. |\n", "| `--b` | Second. |\n| `--c` | Third. |\n"),
         "tool.md, line 5 of the options: \"| `--c` | Third. |\", past the end of the tool's "
         "table"},
        {Replaced(doc, begin, ""), "tool.md has no line " + std::string(OptionsTableBegin)},
        {Replaced(doc, end, ""),
         "tool.md has no line " + std::string(OptionsTableEnd) + " after " + OptionsTableBegin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableDifference("tool.md", c.document, table), c.difference) << c.document;
}

TEST(DocumentTable, TheRealTableWithOneRowChangedIsFound) {
    const std::string doc = Slurp(ToolDoc);
    const std::string table = OptionsMarkdown(ToolOptionTexts());
    const std::string stale = Replaced(doc, "| `--steps K` | Number of steps (default 200). |",
                                       "| `--steps K` | Number of steps (default 100). |");
    const std::string difference = TableDifference("docs/tool.md", stale, table);
    EXPECT_EQ(difference.rfind("docs/tool.md, line 5 of the options: ", 0), 0u) << difference;
    EXPECT_NE(difference.find("(default 100)"), std::string::npos) << difference;
}

TEST(DocumentTable, RewritingPutsTheToolsTableBetweenTheMarkersAndLeavesTheRest) {
    const std::string begin = std::string(OptionsTableBegin) + "\n",
                      end = std::string(OptionsTableEnd) + "\n";
    const std::string stale = "# Tool\n\n" + begin + "| old |\n" + end + "\nMore.\n";
    const std::string table = OptionsMarkdown(ToolOptionTexts());
    std::string rewritten, error;
    // WithTable replaces only the lines between the markers. The text before and after them comes
    // back byte for byte.
    ASSERT_TRUE(WithTable("tool.md", stale, table, rewritten, error)) << error;
    EXPECT_EQ(rewritten, "# Tool\n\n" + begin + table + end + "\nMore.\n");
    EXPECT_EQ(TableDifference("tool.md", rewritten, table), "");
    // Without the begin marker, WithTable returns false and says so in its error.
    EXPECT_FALSE(WithTable("tool.md", "# Tool\n", table, rewritten, error));
    EXPECT_EQ(error, "tool.md has no line " + std::string(OptionsTableBegin));
}
