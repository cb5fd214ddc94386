/*
 * Keeps the sixteen debug area names, parses "-v" words into the shared level table, and writes
 * trace lines to standard error.
 */
#include "support/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char* const kNames[DebugLevels::kCount] = {
    "db", "diff", "dm", "dmc", "ftp", "handle", "lbr", "map",
    "net", "options", "rcs", "records", "rpc", "server", "spec", "track"};
}

const char* DebugLevels::Name(int i) {
  return (i >= 0 && i < kCount) ? kNames[i] : "";
}

bool DebugLevels::Apply(const char* word) {
  const char* eq = std::strchr(word, '=');
  if (!eq) {
    int v = std::atoi(word);
    for (int i = 0; i < kCount; i++) levels_[i] = v;
    return true;
  }
  size_t n = (size_t)(eq - word);
  int v = std::atoi(eq + 1);
  bool any = false;
  for (int i = 0; i < kCount; i++) {
    // A word matches every name starting with the text before '=', so "d=2" sets db, diff, dm and
    // dmc, and "=3" sets all of them.
    if (std::strncmp(kNames[i], word, n) == 0) {
      levels_[i] = v;
      any = true;
    }
  }
  return any;
}

void DebugLevels::Reset() {
  for (int i = 0; i < kCount; i++) levels_[i] = -1;
}

void DebugTrace(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
