// Protections: which users and groups, connecting from which hosts, may do
// what to which depot paths, and the maps a command gets from them.
//
// Rights are bits (PolicyRight); a protection line's mode names a set of
// them (PolicyModeBits).  For a command that needs the bits B, the caller's
// applicable lines (in table order: a host pattern matching the caller's
// address, and a user pattern matching the user or a group pattern
// matching one of the user's groups) give two maps:
//   list map    every line whose rights include list, with its flag
//   access map  every line whose rights share a bit with B, and every
//               exclusion whose rights include list
// A later line overrides earlier ones (map precedence), so a later
// exclusion takes away what an earlier line granted.
//
// Refusals: a table with rows none of which applies gives "Access for user
// '%user%' has not been enabled by 'kx protect'."; lines none of which
// grants B (as an inclusion) give "You don't have permission for this
// operation.".  An empty table grants everything.  B = PR_WHERE succeeds
// (with everything allowed) for a caller with any applicable inclusion.
//
// Use: load the table once per command (PolicyProtections::Load reads
// db.protect and db.group), then ask Rights for each bit set the command
// needs.  Reading takes read locks; nothing is held afterwards.
#pragma once

#include <memory>
#include <vector>

#include "db/dbenv.h"
#include "map/maptable.h"
#include "policy/groups.h"

enum PolicyRight {
  PR_LIST = 0x01,
  PR_READ = 0x02,
  PR_BRANCH = 0x04,
  PR_OPEN = 0x08,
  PR_WRITE = 0x10,
  PR_REVIEW = 0x20,
  PR_SUPER = 0x40,
  PR_ADMIN = 0x80,
  PR_WHERE = 0x1000,  // where: any applicable inclusion
};

// The mode names and their bits, in the order used to name a bit set.
struct PolicyMode {
  const char* name;
  int bits;
};
const std::vector<PolicyMode>& PolicyModes();
// Bits of a mode name; -1 when it is none of them.
int PolicyModeBits(const StrPtr& name);
// The first mode name with exactly these bits (null when none).
const char* PolicyModeName(int bits);

struct PolicyLine {
  bool group = false;
  StrBuf user;  // user or group pattern
  StrBuf host;  // address pattern
  int perm = 0;
  MapFlag flag = MapInclude;
  StrBuf path;
};

// The maps of one command: access and list maps, each with its empty-map
// message.  An unrestricted result (empty table, where) holds "//...".
struct PolicyMaps {
  MapTable access;
  MapTable list;
  bool all = false;  // everything allowed
  // True when path may be used with the rights asked for (access map), or
  // merely seen (list map).
  bool Allows(const StrPtr& path) const { return all || access.Check(0, path); }
  bool Lists(const StrPtr& path) const { return all || list.Check(0, path); }
};

class PolicyProtections {
 public:
  // Reads db.protect and the caller's groups.
  void Load(DbEnv* env, const StrPtr& user, const StrPtr& address, Error* e);
  // The same from lines and groups given directly (tests, benchmarks).
  void Set(std::vector<PolicyLine> lines, PolicyGroupSet groups, const StrPtr& user,
           const StrPtr& address);

  bool Loaded() const { return loaded_; }
  bool TableEmpty() const { return lines_.empty(); }
  // The caller's applicable lines, in table order.
  const std::vector<const PolicyLine*>& Applicable() const { return applicable_; }
  const std::vector<PolicyLine>& Lines() const { return lines_; }
  const PolicyGroupSet& Groups() const { return groups_; }

  // Maps for the bits; false (and the refusal in e) when refused.
  bool Rights(int bits, PolicyMaps* maps, Error* e) const;
  // True when the caller has every one of bits somewhere (no message).
  bool Has(int bits) const;

  // Lines that apply to user (with groups) from address, for protects.
  static bool Applies(const PolicyLine& l, const StrPtr& user, const PolicyGroupSet& groups,
                      const StrPtr& address);
  static std::vector<PolicyLine> ReadLines(DbEnv* env, Error* e);

 private:
  void Select();

  bool loaded_ = false;
  std::vector<PolicyLine> lines_;
  PolicyGroupSet groups_;
  StrBuf user_, address_;
  std::vector<const PolicyLine*> applicable_;
};
