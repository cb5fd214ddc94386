// DmScanFiles: every depot file one argument names, with its revisions and
// the revisions the argument's specification selects.  The scan is bounded
// by the fixed prefixes of the narrowed map's depot side; the caller holds
// db.rev (and the tables of DmRevTables) locked for read.
#pragma once

#include <functional>
#include <vector>

#include "db/dbtable.h"
#include "dm/files/dmrevspec.h"
#include "dm/files/dmworkmap.h"

struct DmFileRevs {
  StrBuf dfile;
  StrBuf cfile;                // its client file when the map has client halves
  std::vector<DbRecord> revs;  // every revision, highest first
  int lo = 1, hi = 0;          // selected: lo..hi (hi 0: none)
  // The record of revision n, or null.
  const DbRecord* Rev(int n) const;
};

// The db.rev rows whose depot file begins with prefix, in depot order,
// until visit returns false; rows of remote depots come from their servers
// (remote null: only this server's rows).
void DmScanRevPrefix(DbTable* rev, DmRemoteDepots* remote, const StrPtr& prefix,
                     const std::function<bool(DbRecord&)>& visit, Error* e);

// Visits the files in depot order until visit returns false.
void DmScanFiles(DbTable* rev, const DmArgMap& am, const DmFileArg& a, const DmRevTables& t,
                 const std::function<bool(DmFileRevs&)>& visit, Error* e);

// "//depot/f#3 - edit change 12 (text)" fields of a revision: the action
// name and the type's text.
StrBuf DmTypeText(unsigned type);
