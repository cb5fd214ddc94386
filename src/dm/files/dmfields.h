// What the file commands share about records: the names of revision and
// open actions, the order of names, and prefix scans.  Fields are read
// through the constants of db/dbfield.h (r.Str(REdfile), r.Int(RErev)).
//
// Revision and open actions (REaction, WOaction): 0 add, 1 edit, 2 delete,
// 3 branch, 4 integrate, 5 import, 6 purge.
#pragma once

#include "db/dbrecord.h"
#include <functional>

#include "db/dbfield.h"
#include "db/dbtable.h"

enum DmFileAction {
  DM_ACT_ADD = 0,
  DM_ACT_EDIT = 1,
  DM_ACT_DELETE = 2,
  DM_ACT_BRANCH = 3,
  DM_ACT_INTEGRATE = 4,
  DM_ACT_IMPORT = 5,
  DM_ACT_PURGE = 6,
};

// "add", "edit", ... ("unknown" outside 0..6).
inline const char* DmActionName(int a) {
  static const char* const names[] = {"add", "edit", "delete", "branch", "integrate", "import",
                                      "purge"};
  return a >= 0 && a <= 6 ? names[a] : "unknown";
}
// A revision whose action leaves no file (delete, purge).
inline bool DmActionIsDeleted(int a) { return a == DM_ACT_DELETE || a == DM_ACT_PURGE; }

// Orders names as the tables do (the server's case mode).
struct DmNameLess {
  bool operator()(const StrBuf& a, const StrBuf& b) const { return a.Compare(b) < 0; }
};

// Visits the records of t whose leading key field (a name: the head of the
// table's key list, found by name) starts with `prefix`, in key order, until
// visit returns false.
void DmScanPrefix(DbTable* t, const StrPtr& prefix,
                  const std::function<bool(DbRecord&)>& visit, Error* e);
