// Depots: defaults, the Map rule, the one-spec-depot rule, deletion.
#include "dm/forms/dmdepot.h"

#include "dmtestutil.h"

namespace {

using DepotTest = DmTest;

// A new depot form takes its defaults from the name and the user; once stored, it gains a Date,
// and saving that text again reports no change.
TEST_F(DepotTest, NewDepotSaveAndRoundTrip) {
  std::string f = Out("depot", "proj");
  EXPECT_NE(f.find("# A Vandrell Depot Specification.\n"), std::string::npos);
  EXPECT_NE(f.find("\nDepot:\tproj\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nType:\tlocal\n"), std::string::npos);
  EXPECT_NE(f.find("\nMap:\tproj/...\n"), std::string::npos);
  EXPECT_NE(f.find("\nDescription:\n\tCreated by alice.\n"), std::string::npos);
  EXPECT_EQ(In("depot", f), "Depot proj saved.");
  std::string stored = Out("depot", "proj");
  EXPECT_NE(stored.find("\nDate:\t"), std::string::npos);
  EXPECT_EQ(In("depot", stored), "Depot proj not changed.");
  // The new depot now shapes a new client's default view.
  std::string c = Out("client", "ws");
  // With this one depot row, a new client's default view maps the depot onto the whole client.
  EXPECT_NE(c.find("\nView:\n\t//proj/... //ws/...\n"), std::string::npos) << c;
}

TEST_F(DepotTest, Rules) {
  std::string f = Out("depot", "specs");
  // Only a single trailing "/..." wildcard is accepted in Map.
  EXPECT_EQ(In("depot", ReplaceFirst(f, "Map:\tspecs/...", "Map:\tspecs/*/...")),
            "ERROR: Error detected at line 23.\nMap entry 'specs/*/...' must have only 1 wildcard which must be a trailing "
            "'/...' or '\\...'.");
  EXPECT_EQ(In("depot", ReplaceFirst(f, "Type:\tlocal", "Type:\tarchive")),
            "ERROR: Error detected at line 21.\nDepot type 'archive' unknown; use local, remote or spec.");
  EXPECT_EQ(In("depot", ReplaceFirst(f, "Type:\tlocal", "Type:\tspec")), "Depot specs saved.");
  // A spec depot's output adds a Suffix field that the local form didn't have.
  EXPECT_NE(Out("depot", "specs").find("\nSuffix:\t.kxs\n"), std::string::npos);
  std::string g = ReplaceFirst(Out("depot", "more"), "Type:\tlocal", "Type:\tspec");
  // A second spec depot is refused, and the error names the existing one.
  EXPECT_EQ(In("depot", g), "ERROR: Error detected at line 21.\nThere is already a spec depot called 'specs'.");
  // Address goes after Type, separated by a blank line; the Map left as "far/..." is refused for a
  // remote depot.
  std::string r = ReplaceFirst(Out("depot", "far"), "Type:\tlocal", "Type:\tremote\n\nAddress:\tother:1666");
  // A remote depot's Map names a path of the other server.
  EXPECT_EQ(In("depot", r), "ERROR: Error detected at line 25.\nMap 'far/...' of a remote depot must be a depot "
                            "path of the other server ('//depot/...'), without '..'.");
  r = ReplaceFirst(r, "Map:\tfar/...", "Map:\t//depot/pub/...");
  EXPECT_EQ(In("depot", r), "Depot far saved.");
  EXPECT_NE(Out("depot", "far").find("\nAddress:\tother:1666\n"), std::string::npos);
}

TEST_F(DepotTest, DeleteOnlyWhenEmpty) {
  ASSERT_EQ(In("depot", Out("depot", "proj")), "Depot proj saved.");
  // A revision row under //proj makes the depot non-empty without any form being involved.
  PutRow("db.rev", {{"REdfile", "//proj/a"}, {"RErev", "1"}});
  EXPECT_EQ(Del("depot", "proj"),
            "ERROR: Depot proj isn't empty: it holds file revisions, which can't be removed from a "
            "depot, so it can't be deleted.");
  EXPECT_EQ(Rows("db.depot"), 1);
  ASSERT_EQ(In("depot", Out("depot", "p2")), "Depot p2 saved.");
  // A db.locks row under //p2 counts as files opened in workspaces.
  PutRow("db.locks", {{"LOdfile", "//p2/a"}, {"LOclient", "c"}});
  EXPECT_EQ(Del("depot", "p2"),
            "ERROR: Depot p2 has files opened in workspaces; submit or revert them before deleting it.");
  ASSERT_EQ(In("depot", Out("depot", "p3")), "Depot p3 saved.");
  EXPECT_EQ(Del("depot", "p3"), "Depot p3 deleted.");
  EXPECT_EQ(Del("depot", "p3"), "ERROR: Depot p3 missing from depot table!");
  // proj and p2 remain after their refused deletes; p3 is gone.
  EXPECT_EQ(Rows("db.depot"), 2);
}

}  // namespace
