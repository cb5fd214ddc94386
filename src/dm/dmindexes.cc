/*
 * Writes db.rev and db.change together with the tables derived from them. DmRevPut writes the
 * revision, then its db.revcx row, then re-derives the file's head index, stopping at the first
 * error. DmChangePut and DmChangeDelete keep db.changex matched to pending changes.
 * DmNextChangeNumber advances the change counter past numbers in use.
 */
#include "dm/dmindexes.h"

#include "db/dbfield.h"
#include "dm/dmrow.h"

namespace {

// Revision actions whose head leaves the file deleted (db.rev REaction).
constexpr int kActionDelete = 2;
constexpr int kActionPurge = 6;
// db.change CHstatus of a pending changelist.
constexpr int kChangePending = 0;

// A delete or purge head goes to db.revdx, any other action to db.revhx.
bool IsDeletedHead(const DbRecord& r) {
  long long a = r.Int(REaction);
  return a == kActionDelete || a == kActionPurge;
}

// Puts `from` into t (copied by field name) unless t holds it already.
void PutCopy(DbTable* t, const DbRecord& from, Error* e) {
  // have starts as a copy of want so Get looks up want's key; an equal row already stored means no
  // write.
  DbRecord want(&t->Desc());
  want.CopyByName(from);
  DbRecord have(&t->Desc());
  have.CopyFrom(want);
  if (t->Get(&have, e) == 1 && have.Equals(want)) return;
  if (!e->Test()) t->Put(want, e);
}

void DeleteFile(DbTable* t, const StrPtr& depotFile, Error* e) {
  DbRecord r(&t->Desc());
  r.SetStr(REdfile, depotFile);
  t->Delete(r, e);
}

}  // namespace

void DmRevWrite::Request(DbLockSet* ls, Error* e) {
  rev = ls->Request("db.rev", DB_WRITE, e);
  revcx = ls->Request("db.revcx", DB_WRITE, e);
  revhx = ls->Request("db.revhx", DB_WRITE, e);
  revdx = ls->Request("db.revdx", DB_WRITE, e);
}

void DmRevcxOf(const DbRecord& r, DbRecord* x) {
  x->SetInt(RXchange, r.Int(REchange));
  x->SetStr(RXdfile, r.Str(REdfile));
  x->SetInt(RXrev, r.Int(RErev));
  x->SetInt(RXaction, r.Int(REaction));
}

void DmRevPut(const DmRevWrite& t, const DbRecord& r, Error* e) {
  t.rev->Put(r, e);
  if (e->Test()) return;
  DbRecord x(&t.revcx->Desc());
  DmRevcxOf(r, &x);
  t.revcx->Put(x, e);
  if (!e->Test()) DmRevIndexHead(t, r.Str(REdfile), e);
}

void DmRevIndexHead(const DmRevWrite& t, const StrPtr& depotFile, Error* e) {
  // Revisions sort newest first within a file: the first row is the head.
  DbRecord start(&t.rev->Desc());
  // The scan examines one row only: if that row belongs to another file, depotFile has no
  // revisions left and both indexes drop it.
  DmLowest(t.rev, &start);
  start.SetStr(REdfile, depotFile);
  DbRecord head(&t.rev->Desc());
  bool found = false;
  DmScan(t.rev, &start,
         [&](DmRow& row) {
           found = row.Str(REdfile).Compare(depotFile) == 0;
           if (found) head.CopyFrom(row.r);
           return false;
         },
         e);
  if (e->Test()) return;
  if (!found) {
    DeleteFile(t.revhx, depotFile, e);
    if (!e->Test()) DeleteFile(t.revdx, depotFile, e);
    return;
  }
  bool deleted = IsDeletedHead(head);
  // Writing into the table of the head's kind and then deleting from the other moves a file whose
  // head turns from an edit to a delete from db.revhx to db.revdx.
  PutCopy(deleted ? t.revdx : t.revhx, head, e);
  if (!e->Test()) DeleteFile(deleted ? t.revhx : t.revdx, depotFile, e);
}

void DmChangePut(DbTable* change, DbTable* changex, const DbRecord& r, Error* e) {
  change->Put(r, e);
  if (e->Test()) return;
  DbRecord x(&changex->Desc());
  x.CopyByName(r);
  // Only a pending change keeps its copy; any other status removes it.
  if (r.Int(CHstatus) == kChangePending)
    changex->Put(x, e);
  else
    changex->Delete(x, e);
}

int DmChangeDelete(DbTable* change, DbTable* changex, const DbRecord& r, Error* e) {
  int n = change->Delete(r, e);
  if (e->Test()) return 0;
  DbRecord x(&changex->Desc());
  x.CopyByName(r);
  changex->Delete(x, e);
  return n;
}

// With the counter at 41 and changes 42 and 43 taken, the loop tries 42 and 43, stops at 44,
// stores 44 and returns it.
long long DmNextChangeNumber(DbEnv* env, DbTable* change, Error* e) {
  long long n = DbCounters::Get(env, StrRef("change"), e);
  DbRecord c(&change->Desc());
  while (!e->Test()) {
    n++;
    c.Clear();
    c.SetInt(CHchange, n);
    if (change->Get(&c, e) != 1) break;
  }
  if (e->Test()) return 0;
  DbCounters::Set(env, StrRef("change"), (int)n, e);
  return e->Test() ? 0 : n;
}
