// DmNewSpecMgr: the form managers by type name.

#include <cstring>

#include "dm/forms/dmchange.h"
#include "dm/forms/dmdepot.h"
#include "dm/forms/dmeditspec.h"
#include "dm/forms/dmjob.h"
#include "dm/forms/dmlistforms.h"
#include "dm/forms/dmdomain.h"
#include "dm/forms/dmgroup.h"
#include "dm/forms/dmuser.h"
#include "dm/forms/dmspecmgr.h"
#include "dm/msgdm.h"

// Returns a new manager for a form type name, owned by the caller. The names are matched exactly
// and case-sensitively with strcmp. An unknown name sets UnknownSpecType and returns null, so
// callers test the pointer.
std::unique_ptr<DmSpecMgr> DmNewSpecMgr(const char* type, DmSpecContext* ctx, Error* e) {
  auto is = [&](const char* t) { return std::strcmp(type, t) == 0; };
  // Client, label and branch share one manager class and differ only by the one-letter argument.
  if (is("client")) return std::make_unique<DmDomainMgr>(ctx, 'c');
  if (is("label")) return std::make_unique<DmDomainMgr>(ctx, 'l');
  if (is("branch")) return std::make_unique<DmDomainMgr>(ctx, 'b');
  if (is("depot")) return std::make_unique<DepotMgr>(ctx);
  if (is("user")) return std::make_unique<DmUserMgr>(ctx);
  if (is("group")) return std::make_unique<GroupMgr>(ctx);
  if (is("change")) return std::make_unique<ChangeMgr>(ctx);
  // "changex" reuses ChangeMgr and passes its own type name.
  if (is("changex")) return std::make_unique<ChangeMgr>(ctx, "changex");
  if (is("protect")) return std::make_unique<ProtectMgr>(ctx);
  if (is("triggers")) return std::make_unique<TriggerMgr>(ctx);
  if (is("typemap")) return std::make_unique<DmTypeMapMgr>(ctx);
  if (is("job")) return std::make_unique<JobMgr>(ctx);
  // The "spec:" prefix is stripped, so "spec:job" gives an EditSpecMgr for "job". A suffix that
  // DmFindSpecType does not know, such as "spec:foo", falls through to the error.
  if (std::strncmp(type, "spec:", 5) == 0 && DmFindSpecType(type + 5))
    return std::make_unique<EditSpecMgr>(ctx, type + 5);
  e->Set(MsgDm::UnknownSpecType) << type;
  return nullptr;
}
