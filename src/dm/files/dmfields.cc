#include "dm/files/dmfields.h"

#include "dm/dmrow.h"

namespace {

// The field a table's records compare on first (the head of its key list),
// named: a layout where it is not a string stops the process naming table
// and field, as every named field access does.
DbFieldRef LeadingKey(const DbTable* t) {
  const DbTableSchema& s = t->Schema();
  if (s.key.Count() == 0) DbFieldRef(s.name.c_str(), "(key)").Fault(nullptr, "the table has no key");
  return DbFieldRef(s.name.c_str(), s.Current().fields[s.key.keys[0].field].name.c_str());
}

}  // namespace

void DmScanPrefix(DbTable* t, const StrPtr& prefix,
                  const std::function<bool(DbRecord&)>& visit, Error* e) {
  const DbFieldRef key = LeadingKey(t);
  DbRecord start(&t->Desc());
  DmLowest(t, &start);
  start.SetStr(key, prefix);
  DmScan(t, &start,
         [&](DmRow& row) {
           DbRecord& r = row.r;
           if (!DmHasPrefix(r.Str(key), prefix)) return false;
           return visit(r);
         },
         e);
}
