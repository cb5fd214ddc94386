/*
 * Filters or rewrites records by a view map applied to one string field, which is located by name
 * at construction. DbPipeMapScan visits the map's regions in order, positions the input at each
 * prefix and reads until a path falls outside it. DbPipeMapCheck keeps mapped paths and can stop
 * with a rejection error. DbPipeMapTrans and DbPipeSwitch rewrite a path through Translate.
 * DbPipeMapSets collects runs of group records that share an owner, makes a map from each run,
 * installs it in the scan and the check with SetMap, and then drains its chain for that group.
 */
#include "db/pipemap.h"

#include "db/msgpipe.h"

namespace {

// On failure the index is still returned, possibly -1, and BadSpec names the field; constructors
// store it regardless, so e must be checked after construction.
int FindField(const DbRecordDesc* d, const char* name, Error* e) {
  int f = d->Find(name);
  if (f < 0 || !DbTypeIsString(d->fields[f].type)) e->Set(MsgPipe::BadSpec) << name;
  return f;
}

// Region membership follows the table's order: in case modes 1 and 2 names
// are ordered without regard to case, so a region holds every case variant
// of its prefix (exact matching is the map check's business).
bool HasPrefix(const StrPtr& s, const StrPtr& prefix) {
  // Only the first prefix.Length() bytes are compared, ignoring case when the case mode is
  // nonzero: prefix "a/" matches "A/x" in that mode.
  return s.Length() >= prefix.Length() &&
         StrCompare(s.Text(), prefix.Length(), prefix.Text(), prefix.Length(),
                    StrPtr::CaseMode() ? 1 : 0) == 0;
}

}  // namespace

DbPipeMapScan::DbPipeMapScan(DbPipe* in, DbViewMap* map, const char* pathField, Error* e)
    : DbPipeThru(in), map_(map), field_(FindField(in->Desc(), pathField, e)) {}

void DbPipeMapScan::SetMap(DbViewMap* map) {
  map_ = map;
  started_ = false;
}

bool DbPipeMapScan::Enter(Error* e) {
  // Past the last region, false is returned without an error, which ends the scan.
  if (region_ >= regions_.size()) return false;
  DbRecord key(desc_);
  DbClearToLowest(&key, in_->Key());
  key.SetStrAt(field_, regions_[region_].prefix);
  in_->Position(key, e);
  inRegion_ = true;
  return !e->Test();
}

bool DbPipeMapScan::Get(DbRecord* r, Error* e) {
  // Regions are loaded on the first Get after construction, SetMap or Position, so a new map takes
  // effect on the next read.
  if (!started_) {
    started_ = true;
    regions_.clear();
    if (map_) map_->Regions(&regions_);
    region_ = 0;
    inRegion_ = false;
  }
  for (;;) {
    if (!inRegion_ && !Enter(e)) return false;
    if (!in_->Get(r, e)) {
      if (e->Test()) return false;
      // The end of the input leaves no later region with records, so every region is marked done.
      region_ = regions_.size();  // the table has nothing further
      return false;
    }
    const DbMapRegion& reg = regions_[region_];
    const StrPtr& path = r->StrAt(field_);
    if (HasPrefix(path, reg.prefix)) {
      // Without below, only paths with no '/' after the prefix pass: with prefix "a/", "a/b"
      // passes, while "a/b/c" passes only when below is set.
      if (reg.below || !memchr(path.Text() + reg.prefix.Length(), '/', path.Length() - reg.prefix.Length())) {
        count_++;
        return true;
      }
      // A deeper path is skipped, but reading continues because later paths may still pass.
      continue;
    }
    // Past this region: go to the next one.
    region_++;
    inRegion_ = false;
  }
}

void DbPipeMapScan::Position(const DbRecord& r, Error* e) {
  (void)r;
  (void)e;
  // The record is ignored; the next Get restarts from the first region.
  started_ = false;
}

DbPipeMapCheck::DbPipeMapCheck(DbPipe* in, DbViewMap* map, const char* pathField, Error* e,
                               long long maxReturned, long long budget)
    : DbPipeThru(in),
      map_(map),
      field_(FindField(in->Desc(), pathField, e)),
      max_(maxReturned),
      budget_(budget) {}

bool DbPipeMapCheck::Get(DbRecord* r, Error* e) {
  while (in_->Get(r, e)) {
    if (map_ && map_->Maps(r->StrAt(field_))) {
      count_++;
      return true;
    }
    // Rejections count only while budget_ is non-negative and fewer than max_ records have been
    // returned. With budget 2, the third counted rejection sets the error that DbPipeJoin switches
    // on.
    if (budget_ >= 0 && count_ < max_ && ++rejected_ > budget_) {
      e->Set(MsgPipe::MapCheckRejected);
      return false;
    }
  }
  return false;
}

DbPipeMapTrans::DbPipeMapTrans(DbPipe* in, DbViewMap* map, const char* fromField,
                               const char* toField, Error* e)
    : DbPipeThru(in),
      map_(map),
      from_(FindField(in->Desc(), fromField, e)),
      to_(FindField(in->Desc(), toField, e)) {}

bool DbPipeMapTrans::Get(DbRecord* r, Error* e) {
  while (in_->Get(r, e)) {
    // Records whose path does not translate are dropped; a translated path replaces the to_ field.
    if (map_->Translate(r->StrAt(from_), &buf_)) {
      r->SetStrAt(to_, buf_);
      count_++;
      return true;
    }
  }
  return false;
}

DbPipeSwitch::DbPipeSwitch(DbPipe* in, DbViewMap* map, const char* pathField, Error* e)
    : DbPipeThru(in), map_(map), field_(FindField(in->Desc(), pathField, e)) {}

bool DbPipeSwitch::Get(DbRecord* r, Error* e) {
  if (!in_->Get(r, e)) return false;
  // Unlike DbPipeMapTrans, records without a translation are kept unchanged.
  if (map_->Translate(r->StrAt(field_), &buf_)) r->SetStrAt(field_, buf_);
  count_++;
  return true;
}

// ---------------------------------------------------------------------------

DbPipeMapSets::DbPipeMapSets(DbPipe* groups, const char* ownerField, const char* pathField,
                             const char* flagField, DbPipe* chain, DbPipeMapScan* scan,
                             DbPipeMapCheck* check, DbViewMapMaker* maker, Error* e)
    : DbPipe(chain->Desc()),
      groups_(groups),
      chain_(chain),
      scan_(scan),
      check_(check),
      maker_(maker),
      rec_(groups->Desc()) {
  owner_f_ = FindField(groups->Desc(), ownerField, e);
  path_f_ = FindField(groups->Desc(), pathField, e);
  // The flag field must be numeric; the owner and path fields must be strings.
  flag_f_ = groups->Desc()->Find(flagField);
  if (flag_f_ < 0 || !DbTypeIsNumber(groups->Desc()->fields[flag_f_].type))
    e->Set(MsgPipe::BadSpec) << flagField;
}

void DbPipeMapSets::Prepare(Error* e) {
  groups_->Prepare(e);
  if (!e->Test()) chain_->Prepare(e);
}

bool DbPipeMapSets::NextGroup(Error* e) {
  // pending_ means rec_ already holds the first record of this group, left there by the previous
  // call's loop.
  if (!pending_ && !ended_) {
    pending_ = groups_->Get(&rec_, e);
    ended_ = !pending_;
  }
  if (!pending_ || e->Test()) return false;
  owner_.Set(rec_.StrAt(owner_f_));
  std::vector<DbMapLine> lines;
  // A group ends at the first record with another owner, which stays pending: owners A,A,B give
  // one map from two lines, with B held for the next call.
  while (pending_ && rec_.StrAt(owner_f_).Compare(owner_) == 0) {
    DbMapLine l;
    l.left.Set(rec_.StrAt(path_f_));
    l.flag = (int)rec_.IntAt(flag_f_);
    lines.push_back(std::move(l));
    pending_ = groups_->Get(&rec_, e);
    if (e->Test()) return false;
    ended_ = !pending_;
  }
  // The new map replaces the previous one, and the scan and the check receive it before the chain
  // is read again.
  map_ = maker_->Make(lines);
  scan_->SetMap(map_.get());
  check_->SetMap(map_.get());
  return true;
}

bool DbPipeMapSets::Get(DbRecord* r, Error* e) {
  for (;;) {
    // map_ is null before the first group, so the first Get goes straight to NextGroup. An ended
    // chain moves on to the next group, while an error stops.
    if (map_ && chain_->Get(r, e)) {
      count_++;
      return true;
    }
    if (e->Test() || !NextGroup(e)) return false;
  }
}

void DbPipeMapSets::Release(Error* e) {
  // Both inputs are released with the same e.
  groups_->Release(e);
  chain_->Release(e);
}
