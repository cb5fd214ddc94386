// labels [-m max -u owner]: one line per label.

#include "dm/dmforms.h"
#include "dm/dmlists.h"

void DmUserLabels(DmCommand* cmd, Error* e) { DmListDomains(cmd, 'l', e); }
