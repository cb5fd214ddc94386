// Integration: the commands that schedule merges between files and list
// the integration history, and their call-backs.
//
//   user-integrate, user-integ             DmCmdIntegrate
//   dm-IntegFile                           DmCmdIntegFile
//
// The rows integrate leaves for resolve and submit: dmintegrecord.h.  The
// history listings (integrated, interchanges) are in dm/history.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "dm/dmcommand.h"
#include "support/strbuf.h"

void DmCmdIntegrate(DmCommand* cmd, Error* e);
void DmCmdIntegFile(DmCommand* cmd, Error* e);

// For interchanges: the source revisions integrate's branch map (the
// command's -b, -s, -r and arguments, as integrate reads them) would
// offer, by changelist; "[...] all revision(s) already integrated." and
// the other per-argument warnings are sent as integrate sends them.
typedef std::map<long long, std::vector<std::pair<StrBuf, int>>> DmUnmergedChanges;
void DmIntegUnmerged(DmCommand* cmd, DmUnmergedChanges* out, Error* e);
