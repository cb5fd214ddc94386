// depots: one line per depot.

#include "dm/dmdepot.h"
#include "dm/dmformcmd.h"
#include "dm/dmrow.h"
#include "dm/dmforms.h"

// Sends one output row per depot, taken from DepotMgr::List, after building the command's spec
// context.
void DmUserDepots(DmCommand* cmd, Error* e) {
  DmSpecContext ctx = DmContextOf(cmd, e);
  if (e->Test()) return;
  DepotMgr(&ctx).List([&](Error& line) { DmSendRow(cmd, &line); }, e);
}
