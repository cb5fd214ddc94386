// Field positions of the tables the file commands read most (db.rev and
// its copies, db.have, db.working), looked up once per command, and the
// names of revision and open actions.
//
//   DmRevFields f(revTable->Desc());
//   r.Str(f.dfile); r.Int(f.rev);
//
// Revision and open actions (REaction, WOaction): 0 add, 1 edit, 2 delete,
// 3 branch, 4 integrate, 5 import, 6 purge.
#pragma once

#include "db/dbrecord.h"
#include <functional>

#include "db/dbtable.h"

struct DmRevFields {
  int dfile, rev, type, action, change, date, modtime, digest, size, afile, arev, atype;
  explicit DmRevFields(const DbRecordDesc& d)
      : dfile(d.Find("REdfile")), rev(d.Find("RErev")), type(d.Find("REtype")),
        action(d.Find("REaction")), change(d.Find("REchange")), date(d.Find("REdate")),
        modtime(d.Find("REmodtime")), digest(d.Find("REdigest")), size(d.Find("REsize")),
        afile(d.Find("REafile")), arev(d.Find("REarev")), atype(d.Find("REatype")) {}
};

struct DmHaveFields {
  int cfile, dfile, rev, type;
  explicit DmHaveFields(const DbRecordDesc& d)
      : cfile(d.Find("HAcfile")), dfile(d.Find("HAdfile")), rev(d.Find("HArev")),
        type(d.Find("HAtype")) {}
};

struct DmWorkingFields {
  int cfile, dfile, client, user, hrev, wrev, type, action, change, islocked, digest, size;
  explicit DmWorkingFields(const DbRecordDesc& d)
      : cfile(d.Find("WOcfile")), dfile(d.Find("WOdfile")), client(d.Find("WOclient")),
        user(d.Find("WOuser")), hrev(d.Find("WOhrev")), wrev(d.Find("WOwrev")),
        type(d.Find("WOtype")), action(d.Find("WOaction")), change(d.Find("WOchange")),
        islocked(d.Find("WOislocked")), digest(d.Find("WOdigest")), size(d.Find("WOsize")) {}
};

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

// Visits the records of t whose first key field (a name) starts with
// prefix, in key order, until visit returns false.
void DmScanPrefix(DbTable* t, const StrPtr& prefix,
                  const std::function<bool(DbRecord&)>& visit, Error* e);
