// The integration history listings:
//
//   user-integrated, user-integed       DmCmdIntegrated    the db.integed rows
//                                                          of the named files
//   user-interchanges, user-ichanges    DmCmdInterchanges  the changelists of
//                                                          source revisions not
//                                                          yet integrated
#pragma once

#include "dm/dmcommand.h"

void DmCmdIntegrated(DmCommand* cmd, Error* e);
void DmCmdInterchanges(DmCommand* cmd, Error* e);
