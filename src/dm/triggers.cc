// triggers [-i -o]: the whole triggers table as one form.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserTriggers(DmCommand* cmd, Error* e) { DmRunFormCommand(cmd, "triggers", StrRef(""), e); }
