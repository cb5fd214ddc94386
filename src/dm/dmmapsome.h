// DmMapsSomething: whether a narrowed one-sided map (a join of an argument
// with a view or protections) still maps any name.  A line naming one file
// counts when the map admits that file (a later exclusion may undo it); a
// pattern counts unless one later exclusion covers it whole.
#pragma once

#include "map/maptable.h"

bool DmMapsSomething(const MapTable& m);
