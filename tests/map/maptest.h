// Helpers of the map tests: a map from view lines, and one name
// translated through it.
#pragma once

#include <initializer_list>
#include <string>

#include "map/maptable.h"

inline MapTable View(std::initializer_list<const char*> lines) {
  MapTable m;
  for (const char* l : lines) m.InsertLine(StrRef(l));
  return m;
}

// `path` translated from side `dir` to the other, or "<none>".
inline std::string Tr(const MapTable& m, int dir, const std::string& path) {
  StrBuf out;
  if (!m.Translate(dir, StrRef(path.c_str()), &out)) return "<none>";
  return out.Text();
}
