// protects [-a | -g group | -u user] [-h host] [-m] [files...]: the
// protection lines that apply to the caller (or to a user or group, or all
// of them with -a), optionally only those touching the files; -m prints
// instead the highest level those lines really grant on the files
// (anywhere without files), exclusions applied in order.
#include "dm/admin/protects.h"
#include "dm/dmmapsome.h"
#include "dm/msgdm.h"
#include "policy/msgpolicy.h"
#include "policy/protections.h"
#include "rpc/rpc.h"

namespace {

// True when a line's path and a file argument can name a common path.
bool Touches(const PolicyLine& l, const StrPtr& arg) {
  return MapTable::Match(l.path, arg) || MapTable::Match(arg, l.path);
}

// The levels -m names, lowest first.
const int kLevels[] = {0x00, 0x01, 0x07, 0x0F, 0x1F, 0xBF, 0xFF};

// The highest level whose every right the lines (in table order) grant on
// some path of the arguments (none: anywhere).  Each right is decided as
// the access map for it decides it: the lines granting it and the
// exclusions that include list or the right itself, the latest matching
// line winning -- so a later exclusion takes away what an earlier line
// granted.
int MaxLevel(const std::vector<const PolicyLine*>& lines, const FlagSet& f) {
  MapTable args;
  if (f.ArgCount() > 0 && !f.Arg(0).IsEmpty()) {
    for (int i = 0; i < f.ArgCount(); i++) args.Insert(f.Arg(i));
  } else {
    args.Insert(StrRef("//..."));
  }
  int held = 0;
  for (int bit = 0x01; bit <= 0x80; bit <<= 1) {
    MapTable access;
    bool any = false;
    for (const PolicyLine* l : lines) {
      bool ex = l->flag == MapExclude;
      if ((l->perm & bit) || (ex && (l->perm & 0x01))) {
        access.Insert(l->path, l->flag);
        any = any || !ex;
      }
    }
    if (!any) continue;
    MapTable joined;
    joined.Join(access, 0, args, 0);
    if (DmMapsSomething(joined)) held |= bit;
  }
  int best = 0;
  for (int level : kLevels)
    if ((held & level) == level) best = level;
  return best;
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

  auto applies = [&](const PolicyLine& l) {
    if (f.Has('a')) return !f.Get('h') || MapTable::Match(l.host, address);
    if (group) return l.group && PolicyProtections::Applies(l, StrRef("\001none"), groups, address);
    return PolicyProtections::Applies(l, user, groups, address);
  };
  std::vector<const PolicyLine*> shown;
  for (const PolicyLine& l : lines) {
    if (!applies(l)) continue;
    // (No file argument reads as one empty argument.)
    if (f.ArgCount() > 0 && !f.Arg(0).IsEmpty()) {
      bool any = false;
      for (int i = 0; i < f.ArgCount() && !any; i++) any = Touches(l, f.Arg(i));
      if (!any) continue;
    }
    shown.push_back(&l);
  }
  if (f.Has('m')) {
    // What the applying lines really grant on the arguments (the map
    // join decides which lines reach them).
    std::vector<const PolicyLine*> applying;
    for (const PolicyLine& l : lines)
      if (applies(l)) applying.push_back(&l);
    Error msg;
    msg.Set(MsgPolicy::ProtectsMax) << PolicyModeName(lines.empty() ? 0xFF : MaxLevel(applying, f));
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
