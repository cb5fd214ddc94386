#include "db/dbfield.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The catalogue table whose layout (of any version) `d` is, or null for a
// layout of the query pipes' own.  Only a fault asks, so a search serves.
const char* TableOf(const DbRecordDesc* d) {
  const DbSchema& s = DbSchema::Get();
  for (int i = 0; i < s.Count(); i++)
    for (const DbRecordDesc& v : s.Table(i).versions)
      if (&v == d) return s.Table(i).name.c_str();
  return nullptr;
}

}  // namespace

void DbFieldRef::Fault(const DbRecordDesc* d, const char* what) const {
  const char* table = d ? TableOf(d) : nullptr;
  if (!d)
    fprintf(stderr, "kxd: record field %s of %s: %s\n", name_, table_, what);
  else
    fprintf(stderr, "kxd: record field %s of %s, on a record of %s: %s\n", name_, table_,
            table ? table : "a query pipe's own layout", what);
  fflush(stderr);
  std::abort();
}

int DbFieldRef::Resolve(const DbRecordDesc* d) const {
  if (!d) Fault(d, "the record has no layout");
  int i = d->Find(name_);
  if (i < 0) Fault(d, "not in the record's layout");
  desc_ = d;
  index_ = i;
  return i;
}
