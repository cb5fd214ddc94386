// JobMgr: jobs, whose fields the job template (the "job" form type, which
// an administrator may redefine with jobspec) describes.
//
// Storage: each field of a job is a row keyed by (job name, field code):
// date fields in db.boddate (seconds), all others in db.bodtext (list
// fields as their lines joined by newlines).  db.job keeps the summary the
// job listing reads: name, User (code 103), Date (104), Status (102, the
// index of its value among the allowed ones) and Description (105).
// Every save updates the word and date indexes of the changed fields.
//
// The edited job template itself is kept in db.bodtext under the key
// "#spec:job" (attribute 0 the definition string, 1 the header comment);
// "#" cannot begin a job name, so the rows never meet a job's.
#pragma once

#include "dm/forms/dmspecmgr.h"

class JobMgr : public DmSpecMgr {
 public:
  explicit JobMgr(DmSpecContext* ctx) : DmSpecMgr(ctx, "job") {}
  const Spec& GetSpec(Error* e) override;
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;
  // Jobs selected by a job view (every job when view is empty), newest
  // name last unless reverse; at most max when max > 0.
  void List(const StrPtr& view, int max, bool reverse, bool longForm,
            const std::function<void(Error&)>& out, Error* e);

  // The next free job name from the "job" counter (db.counters and db.job
  // write-locked by the caller).
  static StrBuf NewJobName(DbEnv* env, DbTable* job, Error* e);

  // The tables a job's save writes, for a caller that writes a job inside
  // its own lock set and transaction (each locked for writing).
  struct Tables {
    DbTable* job;
    DbTable* bodtext;
    DbTable* boddate;
    DbTable* ixtext;
    DbTable* ixdate;
  };
  // Sets an existing job's Status and stamps its modification dates, as a
  // saved form with only that field changed would, in the caller's
  // transaction.  GetSpec must have succeeded before the caller took its
  // locks (it reads db.bodtext itself).  False, writing nothing, when the
  // job does not exist.
  bool SetStatus(const Tables& t, const StrPtr& name, const StrPtr& status, long long now,
                 Error* e);
};

// The stored definition of a form type, by type name (false when none is
// stored); db.bodtext must be locked.
bool DmLoadStoredSpec(DbTable* bodtext, const char* type, StrBuf* def, StrBuf* comment, Error* e);
