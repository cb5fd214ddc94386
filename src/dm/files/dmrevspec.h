// File arguments and revision specifications, shared by every command that
// takes files.
//
// A file argument is a path (depot syntax //depot/..., client syntax
// //client-name/..., or a local path) optionally followed by one revision
// specification or a range of two:
//
//   #N  #0  #none  #head  #have         revision number / none / head / have
//   @N                                  as of changelist N
//   @=N                                 the contents of changelist N itself
//   @label  @client                     the label's / workspace's revision
//   @yyyy/mm/dd[:hh:mm:ss]              as of that time (bare date: 00:00:00)
//
// A spec text may begin with a comparison prefix <=, >=, <, > or =.  A range
// is two specs separated by a comma; the second may omit its # or @ and
// takes the first's.  The path ends at the first # or @.
//
// Contract for callers:
//   1. DmParseFileArgs(args, allowed, ...) splits every argument (the
//      four-state parser below), enforces what the command accepts
//      (DM_REV_NONE / DM_REV_SINGLE / DM_REV_RANGE) and the six-spec limit.
//      Nothing is read from the tables.
//   2. DmResolveRevSpecs(env, ...) tells labels, workspaces, changes and
//      dates apart (read locks of its own on db.domain, db.view, db.change)
//      and checks them: unknown names, pending changes, relative operations,
//      automatic-label loops.  Call it before taking the locks for the scan.
//   3. Per depot file, DmRevBounds gives the revisions the argument selects:
//      lo..hi (hi 0: none).  It reads db.have / db.label through the tables
//      in DmRevTables, which the caller holds locked for read.
//
// Where a single revision is expected, no spec means #head and the
// selected revision is hi; where a range is expected, a single spec is the
// end of a range beginning at #1, and no spec means every revision.
#pragma once

#include <memory>
#include <vector>

#include "db/dbrecord.h"
#include "map/maptable.h"
#include "support/error.h"
#include "support/strbuf.h"

class DbEnv;
class DbTable;
class DmRemoteDepots;

enum DmRevAllowed { DM_REV_NONE = 0, DM_REV_SINGLE = 1, DM_REV_RANGE = 2 };

// Comparison prefix of a spec.
enum DmRevOp { DM_OP_NONE = 0, DM_OP_LT, DM_OP_LE, DM_OP_GT, DM_OP_GE, DM_OP_EQ };

struct DmRevSpec {
  enum Kind {
    kUnset = 0,
    kNumber,       // #N (#0 and #none give kNone)
    kNone,
    kHead,
    kHave,
    kChange,       // @N
    kChangeExact,  // @=N
    kLabel,        // @name (after resolution)
    kClient,       // @name (after resolution)
    kName,         // @name before resolution
    kDate,         // @date
  };
  char mark = 0;      // '#' or '@'
  DmRevOp op = DM_OP_NONE;
  Kind kind = kUnset;
  long long value = 0;  // number, change or date (seconds)
  StrBuf name;        // label or workspace name
  StrBuf text;        // the spec as written, mark included ("#3", "@>=12")

  // Resolved detail of @label (an automatic label follows its Revision
  // field through `labelRev`, limited by its view) and @client (its view).
  bool automatic = false;
  std::shared_ptr<DmRevSpec> labelRev;
  std::shared_ptr<MapTable> view;  // label view (automatic) or workspace view
};

struct DmFileArg {
  StrBuf arg;    // as given
  StrBuf path;   // up to the first # or @
  int specs = 0; // 0, 1 or 2
  DmRevSpec lo;  // with two specs: the start of the range
  DmRevSpec hi;  // the only spec, or the end of the range
  bool HasRev() const { return specs > 0; }
  bool IsRange() const { return specs == 2; }
};

// At most this many specifications in one command.
constexpr int kDmMaxRevSpecs = 6;

// Splits one argument (no table access).  "Unintelligible revision
// specification '%arg%'." for a # or @ right after another, a comma at the
// start of a spec, an empty spec, or a spec text that is not a revision.
bool DmParseFileArg(const StrPtr& arg, DmFileArg* out, Error* e);
// Every argument, with the command's rule and the six-spec limit.
bool DmParseFileArgs(int argc, const StrPtr* argv, DmRevAllowed allowed,
                     std::vector<DmFileArg>* out, Error* e);

// Resolves @name specs and checks changes against db.change, with read
// locks of its own (db.domain, db.view, db.change); `client` is the caller's
// workspace (for #have).
bool DmResolveRevSpecs(DbEnv* env, std::vector<DmFileArg>* args, Error* e);

// Tables the per-file selection reads, locked for read by the caller (any
// may be null when the arguments need none of it: see DmRevNeeds).
struct DmRevTables {
  DbTable* have = nullptr;
  DbTable* label = nullptr;
  // The caller's workspace: its name and view (for #have).
  StrBuf client;
  const MapTable* clientView = nullptr;
  // The remote depots, whose revisions come from their servers (null:
  // remote depots are not read).
  DmRemoteDepots* remote = nullptr;
};
struct DmRevNeeds {
  bool have = false;   // #have or @client
  bool label = false;  // @label
};
DmRevNeeds DmRevNeedsOf(const std::vector<DmFileArg>& args);

// One revision of a depot file as the selection sees it (from db.rev).
struct DmRevInfo {
  int rev = 0;
  int change = 0;
  long long date = 0;
};

// The revisions `a` selects for one depot file whose revisions are `revs`
// (any order).  *hi: the highest selected revision (0 none); *lo: the
// lowest revision of the range (1 for a single spec or none).
void DmRevBounds(const DmFileArg& a, const std::vector<DmRevInfo>& revs, const StrPtr& depotFile,
                 const DmRevTables& t, int* lo, int* hi, Error* e);

// "#N" for N > 0, "#none" for 0.
StrBuf DmRevText(int rev);
