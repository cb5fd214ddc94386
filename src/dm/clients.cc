// clients [-m max -u owner]: one line per client.

#include "dm/dmforms.h"
#include "dm/dmlists.h"

void DmUserClients(DmCommand* cmd, Error* e) { DmListDomains(cmd, 'c', e); }
