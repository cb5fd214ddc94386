#include "db/dbfield.h"

#include <cstdio>
#include <cstdlib>

void DbFieldRef::Fault(const char* what) const {
  fprintf(stderr, "kxd: record field %s of %s: %s\n", name_, table_, what);
  fflush(stderr);
  std::abort();
}

int DbFieldRef::Resolve(const DbRecordDesc* d) const {
  int i = d ? d->Find(name_) : -1;
  if (i < 0) Fault("not in the record's layout");
  desc_ = d;
  index_ = i;
  return i;
}
