// ChangeMgr: changelists.  A pending changelist is a db.change row
// (CHchange and CHkey its number, CHclient, CHuser, CHdate, CHstatus 0
// pending / 1 submitted, CHdesc the description's first 31 bytes) with
// its full description in db.desc.  Its files are the db.working rows of
// its client whose WOchange is its number (0 is the client's default
// changelist); its jobs are db.fix rows.  The form may only list files
// already opened on the client.
#pragma once

#include "dm/forms/dmspecmgr.h"

class ChangeMgr : public DmSpecMgr {
 public:
  explicit ChangeMgr(DmSpecContext* ctx) : DmSpecMgr(ctx, "change") {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;
};
