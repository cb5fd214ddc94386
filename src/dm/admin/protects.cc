// protects [-a | -g group | -u user] [-h host] [-m] [files...]: the
// protection lines that apply to the caller (or to a user or group, or all
// of them with -a), optionally only those touching the files; -m prints
// the highest mode they grant instead.
#include "dm/admin/protects.h"
#include "dm/msgdm.h"
#include "policy/msgpolicy.h"
#include "policy/protections.h"
#include "rpc/rpc.h"

namespace {

// True when a line's path and a file argument can name a common path.
bool Touches(const PolicyLine& l, const StrPtr& arg) {
  return MapTable::Match(l.path, arg) || MapTable::Match(arg, l.path);
}

// The rank of a bit set among the levels, for -m.
int Rank(int perm) {
  static const int order[] = {0x00, 0x01, 0x07, 0x0F, 0x1F, 0xBF, 0xFF};
  int r = 0;
  for (int i = 0; i < 7; i++)
    if ((perm & order[i]) == order[i]) r = i;
  return r;
}

}  // namespace

void DmCmdProtects(DmCommand* cmd, Error* e) {
  const FlagSet& f = cmd->Flags();
  DbEnv* env = DbProcessEnv();
  if (!env) {
    e->Set(MsgDm::NoDatabase);
    return;
  }
  std::vector<PolicyLine> lines = PolicyProtections::ReadLines(env, e);
  if (e->Test()) return;
  StrBuf user(cmd->Caller().user);
  StrBuf address = cmd->CallerAddress();
  if (const StrPtr* h = f.Get('h')) address.Set(*h);
  PolicyGroupSet groups;
  const StrPtr* group = f.Get('g');
  if (const StrPtr* u = f.Get('u')) user.Set(*u);
  if (group) {
    // A group's lines: those naming it or one of the groups it is in.
    std::vector<PolicyGroupRow> rows = PolicyReadGroups(env, e);
    PolicyGroupRow self;
    self.member.Set("\001member");
    self.group.Set(*group);
    rows.push_back(self);
    groups = PolicyGroupsFrom(rows, StrRef("\001member"));
  } else {
    groups = PolicyGroupsOf(env, user, e);
  }
  if (e->Test()) return;

  std::vector<const PolicyLine*> shown;
  for (const PolicyLine& l : lines) {
    bool applies;
    if (f.Has('a'))
      applies = !f.Get('h') || MapTable::Match(l.host, address);
    else if (group)
      applies = l.group && PolicyProtections::Applies(l, StrRef("\001none"), groups, address);
    else
      applies = PolicyProtections::Applies(l, user, groups, address);
    if (!applies) continue;
    // (No file argument reads as one empty argument.)
    if (f.ArgCount() > 0 && !f.Arg(0).IsEmpty()) {
      bool any = false;
      for (int i = 0; i < f.ArgCount() && !any; i++) any = Touches(l, f.Arg(i));
      if (!any) continue;
    }
    shown.push_back(&l);
  }
  if (f.Has('m')) {
    int best = lines.empty() ? 0xFF : 0;
    for (const PolicyLine* l : shown)
      if (l->flag != MapExclude && Rank(l->perm) > Rank(best)) best = l->perm;
    static const int order[] = {0x00, 0x01, 0x07, 0x0F, 0x1F, 0xBF, 0xFF};
    Error msg;
    msg.Set(MsgPolicy::ProtectsMax) << PolicyModeName(order[Rank(best)]);
    cmd->Send(&msg);
    return;
  }
  for (const PolicyLine* l : shown) {
    const char* mode = PolicyModeName(l->perm);
    StrBuf path;
    if (l->flag == MapExclude) path.Append("-");
    path.Append(l->path);
    Error msg;
    if (cmd->Tagged() && cmd->ClientProtocol() >= 58) {
      Rpc* rpc = cmd->GetRpc();
      rpc->SetVar("perm", mode ? mode : "none");
      rpc->SetVar("host", l->host);
      rpc->SetVar("user", l->user);
      if (l->group) rpc->SetVar("isgroup", "");
      if (l->flag == MapExclude) rpc->SetVar("unmap", "");
      rpc->SetVar("depotFile", l->path);
      rpc->Invoke("client-FstatInfo");
      continue;
    }
    msg.Set(MsgPolicy::ProtectsLine) << (mode ? mode : "none") << (l->group ? "group" : "user")
                                     << l->user << l->host << path;
    cmd->Send(&msg);
  }
}
