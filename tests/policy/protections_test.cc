// Protections: the caller's groups and limits, the selection of lines and
// the maps built for a command's rights, and the rights commands ask for.
#include "policy/protections.h"

#include <gtest/gtest.h>

#include "policy/cmdrights.h"
#include "policy/msgpolicy.h"

namespace {

// Builds one protections line. A kind of "group" sets the group flag and any other kind names a
// user. The mode is parsed by PolicyModeBits, and a negative result fails the test. A leading '-'
// on the path makes the line an exclusion and is stripped, so "-//depot/secret/..." becomes
// MapExclude on "//depot/secret/...".
PolicyLine L(const char* mode, const char* kind, const char* name, const char* host,
             const char* path) {
  PolicyLine l;
  l.group = std::string(kind) == "group";
  l.user.Set(name);
  l.host.Set(host);
  l.perm = PolicyModeBits(StrRef(mode));
  EXPECT_GE(l.perm, 0) << mode;
  l.flag = path[0] == '-' ? MapExclude : MapInclude;
  l.path.Set(path[0] == '-' ? path + 1 : path);
  return l;
}

// limits[0] is read back as maxResults and limits[3] as the ticket timeout, as the Groups test
// shows; sub marks the member as a group nested inside group.
PolicyGroupRow G(const char* member, const char* group, bool sub = false, int maxr = 0,
                 int timeout = 0) {
  PolicyGroupRow r;
  r.member.Set(member);
  r.group.Set(group);
  r.sub = sub;
  r.limits[0] = maxr;
  r.limits[3] = timeout;
  return r;
}

// Builds protections for one user at one address, using only the group rows that PolicyGroupsFrom
// resolves for that user.
struct Caller {
  PolicyProtections p;
  Caller(std::vector<PolicyLine> lines, const std::vector<PolicyGroupRow>& groups,
         const char* user, const char* addr = "10.0.0.5") {
    p.Set(std::move(lines), PolicyGroupsFrom(groups, StrRef(user)), StrRef(user), StrRef(addr));
  }
  // "" when granted, else the refusal text.
  std::string Refusal(int bits, PolicyMaps* maps) {
    Error e;
    if (p.Rights(bits, maps, &e)) return "";
    StrBuf t;
    e.Fmt(&t, 0);
    return t.Text();
  }
};

// The first text is given when no line matches the user and host; the second when lines match but
// none grants the asked right.
const char kNotEnabled[] = "Access for user 'eve' has not been enabled by 'kx protect'.";
const char kNoPermission[] = "You don't have permission for this operation.";

// With no lines at all, everything is granted, including super.
TEST(Protections, EmptyTableGrantsEverythingIncludingSuper) {
  Caller c({}, {}, "eve");
  PolicyMaps m;
  EXPECT_EQ(c.Refusal(PR_SUPER, &m), "");
  EXPECT_TRUE(m.Allows(StrRef("//depot/any/file")));
  EXPECT_TRUE(c.p.Has(PR_SUPER | PR_ADMIN));
}

// The exclusion names only bob, so for list, read and write alike it removes the secret tree from
// his maps and leaves ann's untouched.
TEST(Protections, ExclusionForBobOverSecret) {
  std::vector<PolicyLine> lines = {L("write", "user", "*", "*", "//..."),
                                   L("read", "user", "bob", "*", "-//depot/secret/...")};
  for (int bits : {PR_LIST, PR_READ, PR_WRITE}) {
    Caller bob(lines, {}, "bob");
    PolicyMaps m;
    ASSERT_EQ(bob.Refusal(bits, &m), "") << bits;
    EXPECT_TRUE(m.Allows(StrRef("//depot/main/a.c")));
    EXPECT_FALSE(m.Allows(StrRef("//depot/secret/a.c"))) << bits;
    EXPECT_FALSE(m.Lists(StrRef("//depot/secret/a.c")));
    EXPECT_EQ(m.access.EmptyReason(), &MsgPolicy::NoPermissionFiles);
    Caller ann(lines, {}, "ann");
    ASSERT_EQ(ann.Refusal(bits, &m), "");
    EXPECT_TRUE(m.Allows(StrRef("//depot/secret/a.c")));
  }
  // A later line gives back what the exclusion took.
  lines.push_back(L("read", "user", "bob", "*", "//depot/secret/open/..."));
  // An include that comes after the exclusion grants back only open/..., and the rest of secret
  // stays excluded.
  Caller bob(lines, {}, "bob");
  PolicyMaps m;
  ASSERT_EQ(bob.Refusal(PR_READ, &m), "");
  EXPECT_TRUE(m.Allows(StrRef("//depot/secret/open/x")));
  EXPECT_FALSE(m.Allows(StrRef("//depot/secret/x")));
}

// A leading '=' grants exactly that right: write passes, but read and list are refused and the map
// does not list the file.
TEST(Protections, EqualsWriteGrantsOnlyWrite) {
  std::vector<PolicyLine> lines = {L("=write", "group", "dev", "*", "//depot/main/...")};
  Caller dev(lines, {G("dan", "dev")}, "dan");
  PolicyMaps m;
  EXPECT_EQ(dev.Refusal(PR_WRITE, &m), "");
  EXPECT_TRUE(m.Allows(StrRef("//depot/main/x")));
  EXPECT_FALSE(m.Lists(StrRef("//depot/main/x")));  // no list from =write
  EXPECT_EQ(dev.Refusal(PR_READ, &m), kNoPermission);
  EXPECT_EQ(dev.Refusal(PR_LIST, &m), kNoPermission);
}

TEST(Protections, UserMatchingNoLineAndHosts) {
  std::vector<PolicyLine> lines = {L("write", "user", "bob", "*", "//..."),
                                   L("super", "user", "eve", "10.0.0.*", "//...")};
  Caller eve(lines, {}, "eve", "10.1.0.5");
  PolicyMaps m;
  EXPECT_EQ(eve.Refusal(PR_LIST, &m), kNotEnabled);
  Caller near(lines, {}, "eve", "10.0.0.9");
  EXPECT_EQ(near.Refusal(PR_SUPER, &m), "");
  Caller bob(lines, {}, "bob");
  EXPECT_EQ(bob.Refusal(PR_SUPER, &m), kNoPermission);
  EXPECT_FALSE(bob.p.Has(PR_SUPER));
  EXPECT_TRUE(bob.p.Has(PR_WRITE | PR_READ));
}

// ivy is in inner, and inner is a sub-group of outer, so she gets outer's write line and resolves
// to those two groups.
TEST(Protections, NestedGroupsReceiveTheOuterGroupsLines) {
  std::vector<PolicyLine> lines = {L("write", "group", "outer", "*", "//depot/...")};
  std::vector<PolicyGroupRow> rows = {G("inner", "outer", true), G("ivy", "inner"),
                                      G("outer", "inner", true)};  // a loop ends too
  Caller ivy(lines, rows, "ivy");
  PolicyMaps m;
  EXPECT_EQ(ivy.Refusal(PR_WRITE, &m), "");
  EXPECT_EQ(ivy.p.Groups().groups.size(), 2u);
  Caller eve(lines, rows, "eve");
  EXPECT_EQ(eve.Refusal(PR_LIST, &m), kNotEnabled);
}

// For where, any line that includes a path is enough, even =write, and the maps then cover all. A
// line that only excludes is refused.
TEST(Protections, WhereNeedsOnlyAnIncludingLine) {
  PolicyMaps m;
  Caller w({L("=write", "user", "eve", "*", "//depot/x/...")}, {}, "eve");
  EXPECT_EQ(w.Refusal(PR_WHERE, &m), "");
  EXPECT_TRUE(m.all);
  Caller x({L("read", "user", "eve", "*", "-//depot/x/...")}, {}, "eve");
  EXPECT_EQ(x.Refusal(PR_WHERE, &m), kNoPermission);
}

// Across the user's groups the larger set maxResults wins: 1000 and 5000 give 5000, while 0 or -1
// next to 1000 give 1000. With no group at all the timeout is 43200. Row x belongs to another
// member and is ignored, which leaves 600.
TEST(Groups, LimitsAndTicketLifetime) {
  struct Case {
    std::vector<PolicyGroupRow> rows;
    int maxResults, timeout;
  } cases[] = {
      {{G("u", "a", false, 1000), G("u", "b", false, 5000)}, 5000, 0},
      {{G("u", "a", false, 0), G("u", "b", false, 1000)}, 1000, 0},   // "unlimited" is 0
      {{G("u", "a", false, -1), G("u", "b", false, 1000)}, 1000, 0},  // older rows: -1
      {{}, 0, 43200},                                                   // no group
      {{G("u", "a", false, 0, 0), G("u", "b", false, 0, 0)}, 0, 0},     // Timeout 0: no expiry
      {{G("u", "a", false, 0, 600), G("x", "b", false, 0, 9000)}, 0, 600},
  };
  for (const Case& c : cases) {
    PolicyLimits l = PolicyGroupsFrom(c.rows, StrRef("u")).limits;
    EXPECT_EQ(l.maxResults, c.maxResults);
    EXPECT_EQ(l.timeout, c.timeout);
  }
}

// Each row parses argv against the option string and count word, then asks for the rights. The
// same command can need different rights by flag or argument: user-counter on security with -f
// needs super, while review needs only review.
TEST(CommandRights, FromNameFlagsAndArguments) {
  struct Case {
    const char* func;
    std::vector<const char*> argv;
    const char* opts;
    int counts;
    int bits;
  } cases[] = {
      {"user-counter", {"-f", "security", "0"}, "df", 3, PR_SUPER},
      {"user-counter", {"review", "5"}, "df", 3, PR_REVIEW},
      {"user-counter", {"-d", "review"}, "df", 3, PR_REVIEW},
      {"user-counter", {"review"}, "df", 3, PR_LIST},
      {"user-user", {"-f", "-d", "bob"}, "diof", 31, PR_SUPER},
      {"user-user", {"-d", "bob"}, "diof", 31, PR_LIST},
      {"user-counter", {"-d", "monitor"}, "df", 3, PR_SUPER},  // the server's own
      {"user-client", {"-o"}, "dfiot:", 31, PR_LIST},
      {"user-client", {}, "dfiot:", 31, PR_OPEN},  // the edit saves
      {"user-client", {"-d", "ws"}, "dfiot:", 31, PR_OPEN},
      {"user-client", {"-o", "-d", "ws"}, "dfiot:", 31, PR_OPEN},
      {"user-client", {"-f", "-d", "ws"}, "dfiot:", 31, PR_ADMIN},
      {"user-label", {"-i"}, "dfiot:", 31, PR_OPEN},
      {"user-change", {"-o"}, "diofs", 31, PR_LIST},
      {"user-job", {"-f", "-i"}, "diof", 31, PR_ADMIN},
      {"user-jobs", {}, "e:ilm:rRs:", 47, PR_LIST},
      {"user-jobs", {"-R"}, "e:ilm:rRs:", 47, PR_SUPER},
      {"user-typemap", {"-i"}, "io", 16, PR_SUPER},
      {"user-typemap", {"-o"}, "io", 16, PR_LIST},
      {"user-depot", {"-o", "d"}, "dio", 31, PR_LIST},
      {"user-depot", {"-i"}, "dio", 31, PR_SUPER},
      {"user-protect", {"-o"}, "io", 16, PR_SUPER},
      {"user-protects", {}, "ag:h:mT:u:", 47, PR_LIST},
      {"user-protects", {"-u", "bob"}, "ag:h:mT:u:", 47, PR_SUPER},
      {"user-passwd", {"bob"}, "O:P:", 17, PR_SUPER},
      {"user-passwd", {"me"}, "O:P:", 17, PR_LIST},
      {"user-describe", {"-s", "1"}, "sd:", 15, PR_LIST},
      {"user-describe", {"1"}, "sd:", 15, PR_READ},
      {"user-where", {}, "T:", 47, PR_WHERE},
      {"user-unlock", {"-f"}, "fc:", 47, PR_ADMIN},
      {"user-labelsync", {"-l", "rel"}, "adfl:ns", 31, PR_OPEN},
      {"user-labelsync", {"-f", "-l", "rel"}, "adfl:ns", 31, PR_ADMIN},  // another's label
      {"user-tag", {"-f", "-d", "-l", "rel", "f"}, "adfl:ns", 31, PR_ADMIN},
      {"user-monitor", {"show", "-a"}, "", 15, PR_SUPER},
      {"user-monitor", {"show"}, "", 15, PR_LIST},
      {"user-monitor", {"show", "-le"}, "", 15, PR_SUPER},  // flags run together
      {"user-monitor", {"terminate", "12"}, "", 15, PR_SUPER},
      {"user-monitor", {"clear", "all"}, "", 15, PR_SUPER},
      {"user-info", {}, "", 16, 0},
  };
  for (const Case& c : cases) {
    FlagSet f;
    Error e;
    // The parse must succeed; otherwise the row stops here before its rights are compared.
    f.Parse((int)c.argv.size(), c.argv.data(), c.opts, c.counts, MsgOptions::WrongArgCount, &e);
    ASSERT_FALSE(e.Test()) << c.func;
    // The caller's name is passed so that commands aimed at oneself differ from those aimed at
    // others: passwd for "me" needs list, for "bob" super.
    EXPECT_EQ(PolicyCommandRights(StrRef(c.func), f, StrRef("me")), c.bits) << c.func;
  }
}

}  // namespace
