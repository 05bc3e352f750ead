// The tool's manual page and the documentation's option table, both made
// from the table --help lists, so that neither can say what the tool does not.
#pragma once

#include <string>
#include <vector>

#include "bidules/command_line.h"

// The lines between which the documentation holds the option table.
extern const char* const OptionsTableBegin;
extern const char* const OptionsTableEnd;

// The options in Markdown: a table a group, each group after the first
// opened by its heading as a paragraph. Ends with a newline.
std::string OptionsMarkdown(const std::vector<TOptionText>& options);

// The options as a manual page's OPTIONS section lists them (man macros),
// each group after the first as a subsection.
std::string OptionsRoff(const std::vector<TOptionText>& options);

// The manual page: the template with its line "@OPTIONS@" replaced by the
// section; false with why when the template holds no such line.
bool ManualPage(const std::string& page, const std::vector<TOptionText>& options,
                std::string& manual, std::string& error);

// Empty when the document's table (between the two marker lines) is `table`,
// line for line; else one line naming the document (as `name`) and its first
// line that differs from the table's.
std::string TableDifference(const std::string& name, const std::string& document,
                            const std::string& table);

// The document with its table replaced by `table`; false with why when the
// document lacks the markers.
bool WithTable(const std::string& name, const std::string& document, const std::string& table,
               std::string& rewritten, std::string& error);
