// Pipes that test record paths against a view map.  The map itself lives
// in a higher layer; these pipes see it through DbViewMap (the map code
// provides an adapter over its tables).
//
//   DbPipeMapScan   positions its table input at the start of each region
//                   the map can map (the fixed leading part of a mapping's
//                   path, merged and sorted) and returns the records whose
//                   path lies in the region
//   DbPipeMapCheck  the input records whose path the map maps; optionally
//                   with a rejection limit: each unmapped record read while
//                   fewer than M records have been returned uses up one unit
//                   of a budget B, and when more than B have been rejected
//                   the pipe fails with "MapCheck rejected too many rows."
//   DbPipeMapTrans  input records with a field set to the translation of
//                   another; records the map does not translate are dropped
//   DbPipeMapSets   for input grouped by an owner field (one mapping line per
//                   record, the flag field giving its kind), builds one map
//                   per group, installs it in a MapScan and a MapCheck pipe,
//                   and returns the results of the chain built on them
//   DbPipeSwitch    records whose path the map translates get that path
//                   field replaced by the translation; others pass unchanged
#pragma once

#include <memory>

#include "db/pipe.h"

struct DbMapRegion {
  StrBuf prefix;
  bool below = false;  // names below a further "/" can match
};

class DbViewMap {
 public:
  virtual ~DbViewMap() = default;
  virtual bool Maps(const StrPtr& path) = 0;
  virtual bool Translate(const StrPtr& from, StrBuf* to) = 0;
  virtual void Regions(std::vector<DbMapRegion>* out) = 0;
};

// Builds a view map from mapping lines (for DbPipeMapSets).
struct DbMapLine {
  StrBuf left, right;
  int flag = 0;  // 0 include, 1 exclude, 2 overlay
};
class DbViewMapMaker {
 public:
  virtual ~DbViewMapMaker() = default;
  virtual std::unique_ptr<DbViewMap> Make(const std::vector<DbMapLine>& lines) = 0;
};

class DbPipeMapScan : public DbPipeThru {
 public:
  DbPipeMapScan(DbPipe* in, DbViewMap* map, const char* pathField, Error* e);
  bool Get(DbRecord* r, Error* e) override;
  void Position(const DbRecord& r, Error* e) override;
  // Installs another map (null: no regions) and restarts.
  void SetMap(DbViewMap* map);

 private:
  bool Enter(Error* e);
  DbViewMap* map_;
  int field_;
  std::vector<DbMapRegion> regions_;
  size_t region_ = 0;
  bool started_ = false, inRegion_ = false;
};

class DbPipeMapCheck : public DbPipeThru {
 public:
  // maxReturned/budget: the rejection limit (budget < 0: none).
  DbPipeMapCheck(DbPipe* in, DbViewMap* map, const char* pathField, Error* e,
                 long long maxReturned = 0, long long budget = -1);
  bool Get(DbRecord* r, Error* e) override;
  void SetMap(DbViewMap* map) { map_ = map; }
  long long Rejected() const { return rejected_; }

 private:
  DbViewMap* map_;
  int field_;
  long long max_, budget_, rejected_ = 0;
};

class DbPipeMapTrans : public DbPipeThru {
 public:
  DbPipeMapTrans(DbPipe* in, DbViewMap* map, const char* fromField, const char* toField, Error* e);
  bool Get(DbRecord* r, Error* e) override;

 private:
  DbViewMap* map_;
  int from_, to_;
  StrBuf buf_;
};

class DbPipeMapSets : public DbPipe {
 public:
  // groups: the mapping-line records (owned); chain: the pipes built on
  // scan and check (owned; scan and check are inside it).
  DbPipeMapSets(DbPipe* groups, const char* ownerField, const char* pathField,
                const char* flagField, DbPipe* chain, DbPipeMapScan* scan, DbPipeMapCheck* check,
                DbViewMapMaker* maker, Error* e);
  bool Get(DbRecord* r, Error* e) override;
  void Release(Error* e) override;
  void Prepare(Error* e) override;
  // The owner of the group whose results Get is returning.
  const StrBuf& Owner() const { return owner_; }

 private:
  bool NextGroup(Error* e);
  std::unique_ptr<DbPipe> groups_, chain_;
  DbPipeMapScan* scan_;
  DbPipeMapCheck* check_;
  DbViewMapMaker* maker_;
  int owner_f_, path_f_, flag_f_;
  DbRecord rec_;
  bool pending_ = false, ended_ = false;
  StrBuf owner_;
  std::unique_ptr<DbViewMap> map_;
};

class DbPipeSwitch : public DbPipeThru {
 public:
  DbPipeSwitch(DbPipe* in, DbViewMap* map, const char* pathField, Error* e);
  bool Get(DbRecord* r, Error* e) override;

 private:
  DbViewMap* map_;
  int field_;
  StrBuf buf_;
};
