// DepotMgr: depots.  db.depot holds what the rest of the server reads
// (DPname, DPtype 0 local / 1 remote / 2 spec, DPextra the remote Address
// or the spec Suffix, DPmap); the owner, date and description sit in a
// db.domain row of DOtype 'd' under the same name.
#pragma once

#include "dm/forms/dmspecmgr.h"

class DepotMgr : public DmSpecMgr {
 public:
  explicit DepotMgr(DmSpecContext* ctx) : DmSpecMgr(ctx, "depot") {}
  void Output(const StrPtr& name, bool forEdit, StrDict* form, Error* e) override;
  void Input(StrDict* form, Error* msg, Error* e) override;
  void Delete(const StrPtr& name, Error* msg, Error* e) override;
  void List(const std::function<void(Error&)>& out, Error* e);

  enum { kLocal = 0, kRemote = 1, kSpec = 2 };
  static const char* TypeName(int t);

  // A depot's Map is where its archives live, under the server root: a
  // Map with a ".." component is refused, and so is an absolute one unless
  // the administrator allows absolute archive locations (kxd's
  // absolutemaps limit, set once at start-up).
  static void AllowAbsoluteMaps(bool allow);
  static bool MapLocationAllowed(const StrPtr& map);
  // A remote depot's Map: a depot path ("//x/...") with no '..' segment.
  static bool RemoteMapAllowed(const StrPtr& map);
};
