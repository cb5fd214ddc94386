#include "dm/files/dmfields.h"

#include "dm/dmrow.h"

void DmScanPrefix(DbTable* t, const StrPtr& prefix,
                  const std::function<bool(DbRecord&)>& visit, Error* e) {
  DbRecord start(&t->Desc());
  DmLowest(t, &start);
  start.SetStr(0, prefix);
  DmScan(t, &start,
         [&](DmRow& row) {
           DbRecord& r = row.r;
           const StrPtr& k = r.Str(0);
           if (k.Length() < prefix.Length() || k.ComparePrefix(prefix, prefix.Length()) != 0)
             return false;
           return visit(r);
         },
         e);
}
