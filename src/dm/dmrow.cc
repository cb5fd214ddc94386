#include "dm/dmrow.h"

void DmLowest(DbTable* t, DbRecord* r) { r->ClearToLowest(t->Schema().key); }

void DmScan(DbTable* t, const DbRecord* start, const std::function<bool(DmRow&)>& visit,
            Error* e) {
  DbCursor c(t);
  if (start) c.Position(start, e);
  if (e->Test()) return;
  DmRow row(t);
  while (c.Next(&row.r, e))
    if (!visit(row)) break;
}
