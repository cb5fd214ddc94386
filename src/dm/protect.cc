// protect [-i -o]: the whole protect table as one form.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserProtect(DmCommand* cmd, Error* e) { DmRunFormCommand(cmd, "protect", StrRef(""), e); }
