// The protection map of the command working map.
#include "dm/files/dmworkmap.h"

// The depot paths the caller may use with `right`, as a one-sided map.
// Protections are joined in here and nowhere else; until the protection
// table is consulted, every depot path is granted.
void DmWorkMap::LoadProtections(DbEnv*, const DmCaller&, const char*, Error*) {
  prot_.Clear();
  prot_.Insert(StrRef("//..."));
}
