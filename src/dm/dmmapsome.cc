#include "dm/dmmapsome.h"

#include "map/mapcover.h"

bool DmMapsSomething(const MapTable& m) {
  for (int i = 0; i < m.Count(); i++) {
    const MapItem* it = m.Get(i);
    if (it->flag == MapExclude) continue;
    if (!it->Left().HasWild()) {
      if (m.Check(0, it->Left().Text())) return true;
      continue;
    }
    // A pattern a later exclusion covers whole (a protection excluding
    // the argument's directory) maps nothing.
    bool covered = false;
    for (int j = i + 1; j < m.Count() && !covered; j++)
      covered = m.Get(j)->flag == MapExclude && MapCovers(m.Get(j)->Left(), it->Left());
    if (!covered) return true;
  }
  return false;
}
