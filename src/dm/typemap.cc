// typemap [-i -o]: the whole typemap table as one form.

#include "dm/dmformcmd.h"
#include "dm/dmforms.h"

void DmUserTypeMap(DmCommand* cmd, Error* e) { DmRunFormCommand(cmd, "typemap", StrRef(""), e); }
