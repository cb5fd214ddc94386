// DmIntegHistory: what the permanent integration history (db.integed)
// says about a source and a target -- which source revisions the target
// already holds (credit) and which revision is the closest common ancestor
// of two file revisions (the merge base).
//
// Every integration is stored twice (db.integed, see dmintegrecord.h): the
// row keyed by a file X names another file F, F's revisions (INsfrev,
// INefrev] and X's revisions (INstrev, INetrev].  Walking only the rows
// keyed by the file at hand therefore sees both directions of every
// integration that touched it.
//
// Credit of a source S towards a target T: starting from T (every revision
// of T counts as held), each row keyed by a held file X whose X revision
// INetrev is held gives F revisions by its how:
//
//   merge from, edit from, merge into, ignored, delete from/into
//                                      F's range (INsfrev, INefrev]
//   branch from/into, copy from/into, add from
//                                      F's revisions 1 .. INefrev
//   add into                           F's revisions 1 .. INsfrev
//   edit into, ignored by              nothing (X's changes went into F
//                                      with edits of F's own, or F kept
//                                      its own content: F's revision has
//                                      something X lacks)
//
// "merge into" and "copy into" are the integration-only results: F's
// revision holds only what came from X, so it is never offered back.
// The walk goes on through every file reached (intermediate branches)
// unless directOnly (-1); it stops collecting after 100000 entries.
//
// Base: the ancestors of a file revision are its earlier revisions and,
// through every row keyed by it whose how carried content into it (merge,
// copy, branch, edit, add from) at a revision not after it, the source
// revisions of that row, and so on.  The common ancestors of theirs and
// yours are the files both reach; each is scored by the sum of the two
// path lengths (the number of integrations followed), the lowest score
// wins and the first found wins a tie; its revision is the lower of the
// two reached.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "db/dbtable.h"
#include "dm/files/dmfields.h"
#include "support/strbuf.h"

// A set of revisions as inclusive ranges.
class DmRevSet {
 public:
  // Adds lo..hi; true when something new was added.
  bool Add(int lo, int hi);
  bool Has(int rev) const;
  bool IsEmpty() const { return ranges_.empty(); }

 private:
  std::vector<std::pair<int, int>> ranges_;
};

struct DmIntegRow {
  StrBuf other;  // INffile
  int sf = 0, ef = 0, st = 0, et = 0;
  int how = 0;
  long long change = 0;
};

struct DmIntegBase {
  bool found = false;
  StrBuf file;
  int rev = 0;
  int score = 0;
};

class DmIntegHistory {
 public:
  // integed: db.integed, held locked for read by the caller.
  explicit DmIntegHistory(DbTable* integed) : integed_(integed) {}

  // The rows keyed by file (cached).
  const std::vector<DmIntegRow>& RowsOf(const StrPtr& file, Error* e);

  // The revisions of source already held by target.
  DmRevSet Credit(const StrPtr& source, const StrPtr& target, bool directOnly, Error* e);
  // Every file's revisions held by target's revisions lo..hi (changes -i);
  // target itself is among them.
  void Held(const StrPtr& target, int lo, int hi, std::map<StrBuf, DmRevSet, DmNameLess>* out,
            Error* e);

  // The closest common ancestor of theirs (file#rev) and yours (file#rev).
  DmIntegBase Base(const StrPtr& theirsFile, int theirsRev, const StrPtr& yoursFile, int yoursRev,
                   Error* e);

  // Whether the two files have any integration history between them.
  bool Related(const StrPtr& a, const StrPtr& b, Error* e);

 private:
  struct Reach {
    int rev = 0;
    int dist = 0;
  };
  void Ancestors(const StrPtr& file, int rev, std::vector<std::pair<StrBuf, Reach>>* out,
                 Error* e);

  DbTable* integed_;
  std::map<StrBuf, std::vector<DmIntegRow>, DmNameLess> cache_;
};
