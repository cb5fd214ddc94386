// RcsMetaDump: describes the revisions of RCS archives as journal records
// that import them, one change per revision (kxd -m).
//
// For each archive the trunk (named "main") is walked from the head along
// "next" and numbered oldest first.  The depot file is "//import/main/"
// followed by the archive path with ",v" and every "Attic/" component
// removed; the revisions' archive is the RCS file itself (its path without
// ",v", kind 0, the RCS revision name), so their content stays where it
// is.  Changes are numbered on from the previous archive's, across one
// dump.  Records
// (journal line format, operation put, current record versions):
//
//   db.depot   once per dump: depot "import", local, map "import/..."
//   db.change  per revision: number, key, client "IMPORT", the author,
//              the date in seconds, status submitted, the log as
//              description
//   db.desc    per revision: number and the log
//   db.rev     per revision: depot file, revision number (1 = oldest),
//              type text, action (add, edit, or delete for a revision in
//              state "dead" or "deleted"), change, date, modification
//              time, MD5 and size of the content (zero and -1 for a
//              delete), archive file, RCS revision name, archive kind 0
//   db.label   per symbol naming a trunk revision: the symbol as label,
//              the depot file and the revision number
//
// Branch revisions are not imported.  An archive that cannot be read or
// checked out adds nothing to the output and fails with its cause.
#pragma once

#include "support/error.h"
#include "support/strbuf.h"

class RcsMetaDump {
 public:
  // Appends the records for one archive file (the path of the ",v" file).
  void Dump(const StrPtr& archivePath, StrBuf* out, Error* e);

 private:
  int change_ = 0;
  bool depotDone_ = false;
};
