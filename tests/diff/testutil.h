// Helpers shared by the diff and merge tests (beside tests/common):
// running peer tools, and a seeded generator of related texts.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testdir.h"
#include "common/testfile.h"
#include "common/run_program.h"

namespace difftest {

inline std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

// A text of n lines drawn from a small vocabulary, so that repeated lines
// (and ambiguous alignments) are common.
inline std::vector<std::string> RandomLines(std::mt19937& rng, int n, int vocab) {
  std::vector<std::string> v;
  for (int i = 0; i < n; i++) v.push_back("line " + std::to_string(rng() % vocab) + "\n");
  return v;
}

// Applies random edits (replace, insert, delete runs) to a copy of lines.
inline std::vector<std::string> Mutate(std::mt19937& rng, std::vector<std::string> lines,
                                       int edits, int vocab) {
  for (int k = 0; k < edits; k++) {
    int op = rng() % 3;
    int at = lines.empty() ? 0 : rng() % (lines.size() + 1);
    int len = 1 + rng() % 4;
    if (op == 0 || lines.empty()) {
      for (int i = 0; i < len; i++)
        lines.insert(lines.begin() + at, "new " + std::to_string(rng() % vocab) + "\n");
    } else if (op == 1) {
      if (at >= (int)lines.size()) at = lines.size() - 1;
      int n = std::min<int>(len, lines.size() - at);
      lines.erase(lines.begin() + at, lines.begin() + at + n);
    } else {
      if (at >= (int)lines.size()) at = lines.size() - 1;
      lines[at] = "changed " + std::to_string(rng() % vocab) + "\n";
    }
  }
  return lines;
}

}  // namespace difftest
