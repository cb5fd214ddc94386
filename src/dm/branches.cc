// branches [-m max -u owner]: one line per branch.

#include "dm/dmforms.h"
#include "dm/dmlists.h"

void DmUserBranches(DmCommand* cmd, Error* e) { DmListDomains(cmd, 'b', e); }
