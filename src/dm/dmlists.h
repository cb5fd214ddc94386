// The listing shared by clients, labels and branches.
#pragma once

#include "dm/dmcommand.h"

void DmListDomains(DmCommand* cmd, char kind, Error* e);
