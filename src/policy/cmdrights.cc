#include "policy/cmdrights.h"

#include <cstring>

#include "policy/protections.h"
#include "policy/trigger.h"

namespace {

struct Fixed {
  const char* name;
  int bits;
};

const Fixed kFixed[] = {
    {"changes", PR_LIST},      {"changelists", PR_LIST}, {"counters", PR_LIST},
    {"depots", PR_LIST},       {"dirs", PR_LIST},        {"branches", PR_LIST},
    {"clients", PR_LIST},      {"labels", PR_LIST},      {"workspaces", PR_LIST},
    {"filelog", PR_LIST},      {"fixes", PR_LIST},       {"groups", PR_LIST},
    {"have", PR_LIST},         {"got", PR_LIST},         {"integrated", PR_LIST},
    {"integed", PR_LIST},      {"interchanges", PR_LIST}, {"ichanges", PR_LIST},
    {"logout", PR_LIST},       {"opened", PR_LIST},      {"resolved", PR_LIST},
    {"reviews", PR_LIST},      {"search", PR_LIST},      {"users", PR_LIST},
    {"files", PR_LIST},        {"sizes", PR_LIST},       {"du", PR_LIST},
    {"fstat", PR_LIST},
    {"print", PR_READ},        {"annotate", PR_READ},    {"diff", PR_READ},
    {"diff2", PR_READ},        {"resolve", PR_READ},     {"reresolve", PR_READ},
    {"sync", PR_READ},         {"get", PR_READ},         {"flush", PR_READ},
    {"refresh", PR_READ},
    {"add", PR_OPEN},          {"edit", PR_OPEN},        {"delete", PR_OPEN},
    {"open", PR_OPEN},         {"revert", PR_OPEN},      {"reopen", PR_OPEN},
    {"fix", PR_OPEN},          {"index", PR_OPEN},       {"labelsync", PR_OPEN},
    {"tag", PR_OPEN},          {"integrate", PR_OPEN},   {"integ", PR_OPEN},
    {"attribute", PR_OPEN},    {"attrib", PR_OPEN},      {"trait", PR_OPEN},
    {"lock", PR_WRITE},        {"submit", PR_WRITE},
    {"admin", PR_SUPER},       {"protect", PR_SUPER},    {"triggers", PR_SUPER},
    {"obliterate", PR_ADMIN},  {"snap", PR_ADMIN},       {"verify", PR_ADMIN},
    {"where", PR_WHERE},
};

// Forms of records that users make and own: showing one needs list,
// making, changing or deleting one needs open, and -f (forcing past the
// owner, a lock or a read-only field) needs admin.
const char* const kOwnedForms[] = {"client", "workspace", "label", "branch",
                                   "change", "changelist", "job"};
// Forms of server-wide settings: showing one needs list, changing or
// deleting one needs super.
const char* const kServerForms[] = {"depot", "group", "typemap", "spec", "jobspec"};

// The counters the server keeps for itself.
const char* const kServerCounters[] = {"change",   "job",     "journal", "monitor",
                                       "security", "traits",  "unicode", "upgrade"};

// Only shows the form (-o without -i or -d).
bool ShowsOnly(const FlagSet& f) { return f.Has('o') && !f.Has('i') && !f.Has('d'); }

bool ForOther(const FlagSet& f, const StrPtr& user) {
  return f.ArgCount() > 0 && !f.Arg(0).IsEmpty() && f.Arg(0) != user;
}

}  // namespace

int PolicyCommandRights(const StrPtr& func, const FlagSet& f, const StrPtr& user) {
  // Remote depot requests read tables and archives.
  if (std::strncmp(func.Text(), "rmt-", 4) == 0) return PR_READ;
  if (std::strncmp(func.Text(), "user-", 5) != 0) return 0;
  StrRef name(func.Text() + 5, func.Length() - 5);
  for (const Fixed& x : kFixed)
    if (name == x.name) {
      if (name == "unlock" || name == "labelsync" || name == "tag") break;
      return x.bits;
    }
  for (const char* n : kOwnedForms)
    if (name == n) return f.Has('f') ? PR_ADMIN : ShowsOnly(f) ? PR_LIST : PR_OPEN;
  // One's own user record is one's own to change; another's only by -f.
  if (name == "user") return f.Has('f') ? PR_SUPER : PR_LIST;
  for (const char* n : kServerForms)
    if (name == n) return ShowsOnly(f) ? PR_LIST : PR_SUPER;
  if (name == "jobs") return f.Has('R') ? PR_SUPER : PR_LIST;
  if (name == "unlock") return f.Has('f') ? PR_ADMIN : PR_OPEN;
  // Changing the revisions of another user's label is forcing past its
  // owner, as editing its form is.
  if (name == "labelsync" || name == "tag") return f.Has('f') ? PR_ADMIN : PR_OPEN;
  if (name == "describe") return f.Has('s') ? PR_LIST : PR_READ;
  if (name == "login" || name == "passwd" || name == "password")
    return ForOther(f, user) ? PR_SUPER : PR_LIST;
  if (name == "protects")
    return f.Has('a') || f.Has('g') || f.Has('u') ? PR_SUPER : PR_LIST;
  if (name == "logger" || name == "review") return f.Has('c') && f.Has('t') ? PR_REVIEW : PR_LIST;
  if (name == "counter") {
    if (f.Has('f')) return PR_SUPER;
    bool changes = f.Has('d') || f.ArgCount() > 1;
    // The bound on how long triggers may run is the administrator's.
    if (changes && f.ArgCount() > 0 && f.Arg(0).Compare(StrRef(kTriggerTimeoutCounter)) == 0)
      return PR_SUPER;
    // So are the server's own counters: deleting "security" would lower
    // the security level, deleting "monitor" turn the monitor off.
    if (f.Has('d') && f.ArgCount() > 0)
      for (const char* n : kServerCounters)
        if (f.Arg(0).Compare(StrRef(n)) == 0) return PR_SUPER;
    return changes ? PR_REVIEW : PR_LIST;
  }
  if (name == "monitor") {
    if (f.ArgCount() > 0 && (f.Arg(0) == "clear" || f.Arg(0) == "terminate")) return PR_SUPER;
    // Any flag of show (-a, -l, -e, alone or together as in -ale).
    for (int i = 1; i < f.ArgCount(); i++)
      if (f.Arg(i).Length() > 1 && f.Arg(i)[0] == '-') return PR_SUPER;
    return PR_LIST;
  }
  return 0;  // info, help, rename, tickets
}
