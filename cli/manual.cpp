#include "manual.h"

#include <cctype>

const char* const OptionsTableBegin =
    "<!-- The options, made from the tool's own table: make docs-options rewrites them. -->";
const char* const OptionsTableEnd = "<!-- The end of the options. -->";

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The help's lines as one sentence, capitalised and closed, the more after it.
std::string Sentences(const TOptionText& o) {
    std::string s = o.Help;
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    if (!s.empty())
        s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    if (!s.empty() && s.back() != '.')
        s += '.';
    if (!o.More.empty())
        s += " " + o.More;
    return s;
}

// Where the quoted text that opens at `at` closes: a quote not followed by a
// letter or digit, so that "the flock's" holds none; npos when `at` opens none.
size_t QuoteEnd(const std::string& s, size_t at) {
    if (s[at] != '\'' || (at > 0 && IsWordChar(s[at - 1])))
        return std::string::npos;
    for (size_t k = at + 1; k < s.size(); ++k)
        if (s[k] == '\'' && (k + 1 == s.size() || !IsWordChar(s[k + 1])))
            return k == at + 1 ? std::string::npos : k;
    return std::string::npos;
}

// The length of the option's name that starts at `at` ("--name"), or 0.
size_t OptionNameAt(const std::string& s, size_t at) {
    if (s.compare(at, 2, "--") != 0 || (at > 0 && (IsWordChar(s[at - 1]) || s[at - 1] == '-')))
        return 0;
    size_t k = at + 2;
    if (k >= s.size() || !std::islower(static_cast<unsigned char>(s[k])))
        return 0;
    while (k < s.size() && (IsWordChar(s[k]) || s[k] == '-'))
        ++k;
    return k - at;
}

// Markdown's text: quotes and option names as code, pipes escaped (they
// would end the cell).
std::string MarkdownText(const std::string& s) {
    std::string out;
    for (size_t k = 0; k < s.size();) {
        if (const size_t end = QuoteEnd(s, k); end != std::string::npos) {
            out += "`" + s.substr(k + 1, end - k - 1) + "`";
            k = end + 1;
        } else if (const size_t n = OptionNameAt(s, k); n > 0) {
            out += "`" + s.substr(k, n) + "`";
            k += n;
        } else {
            out += s[k] == '|' ? std::string("\\|") : std::string(1, s[k]);
            ++k;
        }
    }
    return out;
}

// A Markdown cell's text as it stands, pipes escaped.
std::string MarkdownCell(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// Roff's text, in the given font: backslashes and hyphens escaped.
std::string RoffPlain(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Roff's text: quotes as typographic quotes, option names in bold.
std::string RoffText(const std::string& s) {
    std::string out;
    for (size_t k = 0; k < s.size();) {
        if (const size_t end = QuoteEnd(s, k); end != std::string::npos) {
            out += "\\(lq" + RoffPlain(s.substr(k + 1, end - k - 1)) + "\\(rq";
            k = end + 1;
        } else if (const size_t n = OptionNameAt(s, k); n > 0) {
            out += "\\fB" + RoffPlain(s.substr(k, n)) + "\\fR";
            k += n;
        } else {
            out += RoffPlain(std::string(1, s[k]));
            ++k;
        }
    }
    // A line that starts with a dot or a quote would be read as a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// An option as a manual names it: names in bold, values in italics.
std::string RoffShown(const std::string& shown) {
    std::string out;
    for (size_t start = 0; start < shown.size();) {
        size_t end = shown.find(' ', start);
        if (end == std::string::npos)
            end = shown.size();
        const std::string word = shown.substr(start, end - start);
        if (!out.empty())
            out += ' ';
        out += (word.rfind("--", 0) == 0 ? "\\fB" : "\\fI") + RoffPlain(word) + "\\fR";
        start = end + 1;
    }
    return out;
}

// "Title: sentence." as its title and its sentence, capitalised.
void SplitHeading(const std::string& heading, std::string& title, std::string& sentence) {
    const size_t colon = heading.find(": ");
    title = heading.substr(0, colon);
    sentence = colon == std::string::npos ? "" : heading.substr(colon + 2);
    if (!sentence.empty())
        sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Where the table lies in the document: the offsets after the begin marker's
// line and at the start of the end marker's line.
bool FindTable(const std::string& name, const std::string& document, size_t& from, size_t& to,
               std::string& error) {
    const size_t begin = document.find(std::string(OptionsTableBegin) + "\n");
    if (begin == std::string::npos || (begin > 0 && document[begin - 1] != '\n')) {
        error = name + " has no line " + OptionsTableBegin;
        return false;
    }
    from = begin + std::string(OptionsTableBegin).size() + 1;
    to = document.find(std::string(OptionsTableEnd), from);
    if (to == std::string::npos || document[to - 1] != '\n') {
        error = name + " has no line " + OptionsTableEnd + " after " + OptionsTableBegin;
        return false;
    }
    return true;
}

} // namespace

std::string OptionsMarkdown(const std::vector<TOptionText>& options) {
    std::string s;
    for (size_t k = 0; k < options.size(); ++k) {
        const TOptionText& o = options[k];
        if (k == 0 || !o.Heading.empty()) {
            if (!o.Heading.empty()) {
                std::string title, sentence;
                SplitHeading(o.Heading, title, sentence);
                s += (k == 0 ? "" : "\n") + std::string("**") + title + ".** " +
                     MarkdownText(sentence) + "\n\n";
            }
            s += "| option | meaning |\n|---|---|\n";
        }
        s += "| `" + MarkdownCell(o.Shown) + "` | " + MarkdownText(Sentences(o)) + " |\n";
    }
    return s;
}

std::string OptionsRoff(const std::vector<TOptionText>& options) {
    std::string s = ".SH OPTIONS\n";
    for (const TOptionText& o : options) {
        if (!o.Heading.empty()) {
            std::string title, sentence;
            SplitHeading(o.Heading, title, sentence);
            s += ".SS " + RoffPlain(title) + "\n";
            if (!sentence.empty())
                s += RoffText(sentence) + "\n";
        }
        s += ".TP\n" + RoffShown(o.Shown) + "\n" + RoffText(Sentences(o)) + "\n";
    }
    return s;
}

bool ManualPage(const std::string& page, const std::vector<TOptionText>& options,
                std::string& manual, std::string& error) {
    const std::string mark = "@OPTIONS@\n";
    const size_t at = page.find(mark);
    if (at == std::string::npos || (at > 0 && page[at - 1] != '\n')) {
        error = "the manual page's template has no line @OPTIONS@";
        return false;
    }
    manual = page.substr(0, at) + OptionsRoff(options) + page.substr(at + mark.size());
    return true;
}

std::string TableDifference(const std::string& name, const std::string& document,
                            const std::string& table) {
    size_t from, to;
    std::string error;
    if (!FindTable(name, document, from, to, error))
        return error;
    const std::vector<std::string> have = Lines(document.substr(from, to - from)),
                                   want = Lines(table);
    for (size_t k = 0; k < have.size() || k < want.size(); ++k) {
        const std::string where = name + ", line " + std::to_string(k + 1) + " of the options: ";
        if (k >= have.size())
            return where + "missing, where the tool's table has \"" + want[k] + "\"";
        if (k >= want.size())
            return where + "\"" + have[k] + "\", past the end of the tool's table";
        if (have[k] != want[k])
            return where + "\"" + have[k] + "\", where the tool's table has \"" + want[k] + "\"";
    }
    return "";
}

bool WithTable(const std::string& name, const std::string& document, const std::string& table,
               std::string& rewritten, std::string& error) {
    size_t from, to;
    if (!FindTable(name, document, from, to, error))
        return false;
    rewritten = document.substr(0, from) + table + document.substr(to);
    return true;
}
