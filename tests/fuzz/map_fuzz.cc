// The view-map parser with its checks and joins: the input's lines are
// view lines ("[-+]left right"); the lines that pass Validate go into one
// table, the first half of them also into a second; both sides are
// checked, and the tables are joined and composed each way and
// disambiguated.  Lines and tables are kept small: the joins are
// polynomial in the number of wildcards by design.
#include <cstddef>
#include <cstdint>

#include "map/maptable.h"
#include "support/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  MapTable a, b;
  const char* p = (const char*)data;
  const char* end = p + size;
  int lines = 0;
  while (p < end && lines < 24) {
    const char* q = p;
    while (q < end && *q != '\n') q++;
    StrRef line(p, (int)(q - p));
    MapTable one;
    one.InsertLine(line);
    if (one.Count() == 1) {
      const MapItem* it = one.Get(0);
      Error e;
      if (MapTable::Validate(it->Left().Text(), it->Right().Text(), &e)) {
        a.InsertLine(line);
        if (lines % 2 == 0) b.InsertLine(line);
        lines++;
      }
    }
    p = q < end ? q + 1 : end;
  }
  Error e;
  a.ValidateSide(0, &e);
  a.ValidateSide(1, &e);
  for (int da = 0; da < 2; da++)
    for (int db = 0; db < 2; db++) {
      MapTable j, j2;
      j.Join(a, da, b, db);
      j2.Join2(a, da, b, db);
    }
  MapTable d = a;
  d.Disambiguate();
  return 0;
}
