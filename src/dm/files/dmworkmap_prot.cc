// The protection map of the command working map.
#include "dm/files/dmworkmap.h"

#include "policy/protections.h"

namespace {

int RightBits(const char* right) {
  struct Name {
    const char* name;
    int bits;
  };
  static const Name names[] = {{"list", PR_LIST},   {"read", PR_READ},   {"branch", PR_BRANCH},
                               {"open", PR_OPEN},   {"write", PR_WRITE}, {"review", PR_REVIEW},
                               {"super", PR_SUPER}, {"admin", PR_ADMIN}};
  if (!right) return 0;
  for (const Name& n : names)
    if (StrRef(right) == n.name) return n.bits;
  return 0;
}

}  // namespace

// The depot paths the caller may use with `right` (null: the rights the
// command asked for at its set-up), as a one-sided map: the access map of
// the caller's protections.  Protections are joined in here and nowhere
// else.  A caller that went through no set-up (no protections loaded) is
// not restricted.
void DmWorkMap::LoadProtections(DbEnv*, const DmCaller& caller, const char* right, Error* e) {
  prot_.Clear();
  int bits = RightBits(right);
  if (!caller.protections) {
    prot_.Insert(StrRef("//..."));
    return;
  }
  if (caller.maps && (bits == 0 || bits == caller.rights)) {
    prot_ = caller.maps->access;
    return;
  }
  PolicyMaps maps;
  if (caller.protections->Rights(bits ? bits : PR_READ, &maps, e)) prot_ = maps.access;
}
