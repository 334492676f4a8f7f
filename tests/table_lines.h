// SPDX-License-Identifier: MIT
// The lines of a table of known answers compiled into a suite
// (tests/keyed_values.txt, tests/keyed_samples.txt): blank lines and '#'
// comments skipped, every other line split at '|' into trimmed fields and
// kept with its line number, for the suite's messages.
#ifndef QUARVEL_TESTS_TABLE_LINES_H
#define QUARVEL_TESTS_TABLE_LINES_H

#include <sstream>
#include <string>
#include <vector>

namespace quarvel_tests {

inline std::string Trim(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

struct TableLine {
  int number = 0;
  std::string text;
  std::vector<std::string> fields;
};

inline std::vector<TableLine> TableLines(const char *table) {
  std::vector<TableLine> lines;
  std::istringstream text(table);
  std::string raw;
  for (int number = 1; std::getline(text, raw); ++number) {
    raw = Trim(raw);
    if (raw.empty() || raw[0] == '#') continue;
    TableLine line{number, raw, {}};
    std::istringstream split(raw);
    for (std::string field; std::getline(split, field, '|');) line.fields.push_back(Trim(field));
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quarvel_tests

#endif  // QUARVEL_TESTS_TABLE_LINES_H
