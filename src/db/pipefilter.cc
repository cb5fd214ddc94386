/*
 * Implements the filtering and reshaping pipes over one owned input. Each Get pulls input records
 * until one passes the stage's test (restriction match, selector, distinctness) or has been
 * reshaped (projection), and counts only what it returns. Stages that position their input build a
 * key in the input layout: it starts at its lowest values and is filled from the restriction, the
 * caller's record or a probe. DbPipeProbe keeps its probe and an ended flag between calls, so Get
 * stops at the first record past the key. DbPipeDebug changes nothing and traces each call.
 */
#include "db/pipefilter.h"
#include "support/debug.h"

#include <cstdio>

DbPipeRestrict::DbPipeRestrict(DbPipe* in, const DbRecord& restriction, const char* match,
                               Error* e)
    : DbPipeThru(in), restriction_(restriction) {
  // The input layout is the match's left side and the restriction's layout is the right; any parse
  // error is left in e for the caller.
  match_.Parse(*in->Desc(), *restriction.Desc(), match, e);
}

bool DbPipeRestrict::Get(DbRecord* r, Error* e) {
  while (in_->Get(r, e)) {
    if (match_.Compare(*r, restriction_) == 0) {
      count_++;
      return true;
    }
  }
  return false;
}

void DbPipeRestrictPos::Position(const DbRecord& r, Error* e) {
  (void)r;
  DbRecord key(desc_);
  DbClearToLowest(&key, in_->Key());
  // Only plain equality items fix a key value; fields under a relation such as >= stay at their
  // lowest, so the scan starts early enough for every record the relation allows. The caller's
  // record is ignored.
  for (const DbMatchSpec::Item& it : match_.Items())
    if (!it.rel) DbCopyField(restriction_, it.right, &key, it.left);
  in_->Position(key, e);
}

bool DbPipeSelect::Get(DbRecord* r, Error* e) {
  while (in_->Get(r, e)) {
    if (sel_->Test(*r)) {
      count_++;
      return true;
    }
  }
  return false;
}

bool DbPipeProject::Get(DbRecord* r, Error* e) {
  if (!in_->Get(&in_rec_, e)) return false;
  if (r->Desc() != desc_) r->Reset(desc_);
  // Clearing first keeps values from an earlier call out of target fields that the input layout
  // lacks.
  r->Clear();
  r->CopyByName(in_rec_);
  count_++;
  return true;
}

void DbPipeProject::Position(const DbRecord& r, Error* e) {
  // The key is built in the input's layout even though this stage reports no key; fields missing
  // from r stay at their lowest.
  DbRecord k(in_->Desc());
  DbClearToLowest(&k, in_->Key());
  k.CopyByName(r);
  in_->Position(k, e);
}

void DbPipeProject::Probe(const DbRecord& r, Error* e) {
  DbRecord k(in_->Desc());
  DbClearToLowest(&k, in_->Key());
  k.CopyByName(r);
  in_->Probe(k, e);
}

DbPipeUniq::DbPipeUniq(DbPipe* in, const char* order, Error* e) : DbPipeThru(in), last_(in->Desc()) {
  order_.Parse(*in->Desc(), order, e);
}

bool DbPipeUniq::Get(DbRecord* r, Error* e) {
  while (in_->Get(r, e)) {
    // have_ is false after construction and after Position, so the first record always passes.
    // Only adjacent duplicates are dropped: input A,A,B,A yields A,B,A.
    if (have_ && order_.Compare(*r, last_) == 0) continue;
    // A copy is kept because r belongs to the caller and may be overwritten before the next Get.
    last_ = *r;
    have_ = true;
    count_++;
    return true;
  }
  return false;
}

DbPipeProbe::DbPipeProbe(DbPipe* in, const DbRecordDesc* probeDesc, const char* match, Error* e)
    : DbPipeThru(in), probe_(probeDesc), key_(in->Desc()) {
  match_.Parse(*probeDesc, *in->Desc(), match, e);
}

void DbPipeProbe::Probe(const DbRecord& r, Error* e) {
  probe_ = r;
  // The key is reset on each probe so that fields not set by the match do not carry values from
  // the previous probe.
  DbClearToLowest(&key_, in_->Key());
  match_.LeftToRight(probe_, &key_);
  probed_ = true;
  ended_ = false;
  in_->Position(key_, e);
}

bool DbPipeProbe::Get(DbRecord* r, Error* e) {
  // Before any probe, records pass through unfiltered.
  if (!probed_) return DbPipeThru::Get(r, e);
  while (!ended_ && in_->Get(r, e)) {
    int c = match_.Compare(probe_, *r);
    if (c > 0) continue;  // input record sorts before the key
    if (c < 0) break;     // past the key
    count_++;
    return true;
  }
  // Once past the key, later Gets return false without reading the input until the next Probe.
  ended_ = true;
  return false;
}

DbPipeDebug::DbPipeDebug(DbPipe* in, const char* name) : DbPipeThru(in) {
  SetName(name);
  DebugTrace("%s new\n", Name());
}

bool DbPipeDebug::Get(DbRecord* r, Error* e) {
  bool got = in_->Get(r, e);
  if (got) {
    StrBuf t;
    DbFormatRecord(*r, &t);
    DebugTrace("%s get:\t%s\n", Name(), t.Text());
    count_++;
  } else if (e->Test()) {
    DebugTrace("%s get:\terror\n", Name());
  } else {
    DebugTrace("%s end\n", Name());
  }
  return got;
}

void DbPipeDebug::Position(const DbRecord& r, Error* e) {
  StrBuf t;
  DbFormatRecord(r, &t);
  DebugTrace("%s pos:\t%s\n", Name(), t.Text());
  in_->Position(r, e);
}

void DbPipeDebug::Probe(const DbRecord& r, Error* e) {
  DebugTrace("%s probe:\n", Name());
  in_->Probe(r, e);
}

void DbPipeDebug::Release(Error* e) {
  DebugTrace("%s thru %d/%d: %s\n", Name(), (int)count_, (int)in_->Count(), "release");
  in_->Release(e);
  DebugTrace("%s thru ret: %s\n", Name(), e->Test() ? "error" : "ok");
}

void DbPipeDebug::Prepare(Error* e) {
  DebugTrace("%s thru %d/%d: %s\n", Name(), (int)count_, (int)in_->Count(), "prepare");
  in_->Prepare(e);
  DebugTrace("%s thru ret: %s\n", Name(), e->Test() ? "error" : "ok");
}
