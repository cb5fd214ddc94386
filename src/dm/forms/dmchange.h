// ChangeMgr: changelists.  A pending changelist is a db.change row
// (CHchange and CHkey its number, CHclient, CHuser, CHdate, CHstatus 0
// pending / 1 submitted, CHdesc the description's first 31 bytes) with
// its full description in db.desc.  Its files are the db.working rows of
// its client whose WOchange is its number (0 is the client's default
// changelist); its jobs are db.fix rows.  The form may only list files
// already opened on the client.
//
// Two layouts: "change", whose JobStatus field gives every job listed the
// same fix status ("closed" when left out), and "changex" (submit -s),
// whose Jobs lines are "job status", each job with its own.
#pragma once

#include "dm/forms/dmspecmgr.h"

class ChangeMgr : public DmSpecMgr {
 public:
  // type: "change" or "changex".
  explicit ChangeMgr(DmSpecContext* ctx, const char* type = "change") : DmSpecMgr(ctx, type) {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;

 private:
  // The "changex" layout: each Jobs line carries its job's fix status.
  bool PerJobStatus() const;
};
