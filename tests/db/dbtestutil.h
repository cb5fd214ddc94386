// Shared fixture pieces for the table-layer tests (the temporary root is a
// TestDir): record builders and file checks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/testdir.h"
#include "common/testfile.h"
#include "db/dbenv.h"

// Index of the field `name` in the layout `d`.  A layout without it fails
// the test and ends it at once (an exception GoogleTest reports), so no -1
// index is ever used.
inline int FieldIndex(const DbRecordDesc* d, const char* name) {
  int i = d ? d->Find(name) : -1;
  if (i < 0) {
    ADD_FAILURE() << "no field " << name << " in the record layout";
    throw std::logic_error(std::string("no field ") + name);
  }
  return i;
}

// Whether the layout `d` has the field (for a pipe whose output layout
// depends on its kind).
inline bool HasField(const DbRecordDesc* d, const char* name) { return d->Find(name) >= 0; }

inline int TableIndex(const char* name) { return DbSchema::Get().Find(StrRef(name)); }
