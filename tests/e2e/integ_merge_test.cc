// Merging between branches through kx: integrate, resolve and submit in
// both directions, never offering a revision twice; the history that
// records it (integrated, filelog, changes -i, interchanges); and a
// criss-cross history whose shortest-path base lets an automatic resolve
// merge what the branch point would make a conflict.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class IntegMerge : public WorkspaceTest {
 protected:
  void Add(const std::string& name, const std::string& text) {
    Write(name, text);
    ASSERT_EQ(Kx({"add", name}).status, 0);
    Ok(Kx({"submit", "-d", "add " + name}));
  }
  void Edit(const std::string& name, const std::string& text) {
    ASSERT_EQ(Kx({"edit", name}).status, 0);
    Write(name, text);
    Ok(Kx({"submit", "-d", "edit " + name}));
  }
  static void Ok(const KxResult& r) { ASSERT_EQ(r.status, 0) << r.out << r.err; }
  // integrate, resolve -am, submit.
  void Merge(const std::string& from, const std::string& to) {
    Ok(Kx({"integ", from, to}));
    Ok(Kx({"resolve", "-am"}));
    Ok(Kx({"submit", "-d", "merge " + from}));
  }
};

const char kBase[] = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";

TEST_F(IntegMerge, BranchEditBothSidesMergeAndMergeBack) {
  Add("main/f", kBase);
  Ok(Kx({"integ", "//depot/main/...", "//depot/rel/..."}));
  Ok(Kx({"submit", "-d", "branch"}));
  Edit("main/f", "1\nmain2\n3\n4\n5\n6\n7\n8\n9\n");
  Edit("rel/f", "1\n2\n3\n4\n5\n6\n7\nrel8\n9\n");
  // Before: the main change is still to be integrated into rel.
  KxResult ic = Kx({"interchanges", "//depot/main/...", "//depot/rel/..."});
  EXPECT_EQ(ic.out.substr(0, 9), "Change 3 ") << ic.out << ic.err;
  EXPECT_NE(ic.out.find("'edit main/f'"), std::string::npos) << ic.out;
  KxResult icf = Kx({"ichanges", "-f", "//depot/main/...", "//depot/rel/..."});
  EXPECT_NE(icf.out.find("... //depot/main/f#2 edit\n"), std::string::npos) << icf.out;
  // -n: the same changes without their descriptions, plain and tagged.
  KxResult icn = Kx({"ichanges", "-n", "//depot/main/...", "//depot/rel/..."});
  EXPECT_EQ(icn.out, ic.out.substr(0, ic.out.find(" 'edit main/f'")) + "\n") << icn.out << ic.out;
  KxResult ict = Kx({"-Z", "tag", "ichanges", "//depot/main/...", "//depot/rel/..."});
  KxResult ictn = Kx({"-Z", "tag", "ichanges", "-n", "//depot/main/...", "//depot/rel/..."});
  EXPECT_NE(ict.out.find("desc edit main/f\n"), std::string::npos) << ict.out;
  EXPECT_NE(ictn.out.find("change 3\n"), std::string::npos) << ictn.out;
  EXPECT_EQ(ictn.out.find("desc"), std::string::npos) << ictn.out;

  Merge("//depot/main/...", "//depot/rel/...");
  const char merged[] = "1\nmain2\n3\n4\n5\n6\n7\nrel8\n9\n";
  EXPECT_EQ(Read("rel/f"), merged);
  EXPECT_EQ(Kx({"print", "-q", "//depot/rel/f"}).out, merged);
  EXPECT_NE(Kx({"interchanges", "//depot/main/...", "//depot/rel/..."})
                .err.find("all revision(s) already integrated."),
            std::string::npos);
  // Back to main: only rel's own change (rel#2) is offered; rel#3 holds
  // nothing main lacks.
  KxResult back = Kx({"integ", "-n", "//depot/rel/...", "//depot/main/..."});
  EXPECT_EQ(back.out, "//depot/main/f#2 - integrate from //depot/rel/f#2 using base //depot/main/f#1\n")
      << back.err;
  Merge("//depot/rel/...", "//depot/main/...");
  EXPECT_EQ(Read("main/f"), merged);
  // Nothing either way now.
  for (auto [a, b] : {std::pair{"//depot/rel/...", "//depot/main/..."},
                      std::pair{"//depot/main/...", "//depot/rel/..."}}) {
    KxResult r = Kx({"integ", a, b});
    EXPECT_NE(r.err.find("all revision(s) already integrated."), std::string::npos)
        << a << " " << b << ": " << r.out << r.err;
  }
  EXPECT_EQ(Kx({"integrated", "//depot/main/f"}).out,
            "//depot/main/f#1 - branch into //depot/rel/f#1\n"
            "//depot/main/f#3 - merge from //depot/rel/f#2\n"
            "//depot/main/f#2 - merge into //depot/rel/f#3\n");
  EXPECT_EQ(Kx({"integrated", "//depot/rel/f"}).out,
            "//depot/rel/f#1 - branch from //depot/main/f#1\n"
            "//depot/rel/f#3 - merge from //depot/main/f#2\n"
            "//depot/rel/f#2 - merge into //depot/main/f#3\n");
  // filelog shows what each revision integrated; -i follows rel back to
  // main up to the revision branched.
  KxResult fl = Kx({"filelog", "//depot/rel/f"});
  EXPECT_NE(fl.out.find("... ... merge from //depot/main/f#2\n"), std::string::npos) << fl.out;
  EXPECT_NE(fl.out.find("... ... branch from //depot/main/f#1\n"), std::string::npos) << fl.out;
  EXPECT_EQ(fl.out.find("//depot/main/f\n"), std::string::npos) << fl.out;
  // Tagged: each revision's record numbers its integrations (the other
  // file, the range after srev up to erev, how).
  KxResult ft = Kx({"-Z", "tag", "filelog", "//depot/rel/f"});
  for (const char* rec : {"rev 3\n", "rev 2\n", "rev 1\n"})
    EXPECT_NE(ft.out.find(rec), std::string::npos) << rec << ft.out;
  struct {
    const char* rev;
    const char* integ;
  } integs[] = {
      {"rev 3\n", "how0 merge from\nfile0 //depot/main/f\nsrev0 #1\nerev0 #2\n"},
      {"rev 2\n", "how0 merge into\nfile0 //depot/main/f\nsrev0 #2\nerev0 #3\n"},
      {"rev 1\n", "how0 branch from\nfile0 //depot/main/f\nsrev0 #none\nerev0 #1\n"},
  };
  for (auto& c : integs) {
    size_t from = ft.out.find(c.rev), end = ft.out.find("\n\n", from);
    ASSERT_NE(from, std::string::npos) << ft.out;
    std::string rec = ft.out.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
    EXPECT_NE(rec.find(c.integ), std::string::npos) << rec;
    EXPECT_EQ(rec.find("how1"), std::string::npos) << rec;
  }
  KxResult fi = Kx({"filelog", "-i", "//depot/rel/f"});
  size_t at = fi.out.find("//depot/main/f\n... #1 change 1 add");
  EXPECT_NE(at, std::string::npos) << fi.out;
  EXPECT_EQ(fi.out.find("... #2", at), std::string::npos) << fi.out;  // main#2 came later
  // changes -i: rel's changes and the main changes merged into it.
  KxResult ch = Kx({"changes", "-i", "//depot/rel/f"});
  for (const char* c : {"Change 1 ", "Change 2 ", "Change 3 ", "Change 4 ", "Change 5 "})
    EXPECT_NE(ch.out.find(c), std::string::npos) << c << ch.out;
  KxResult plain = Kx({"changes", "//depot/rel/f"});
  EXPECT_EQ(plain.out.find("Change 1 "), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("Change 3 "), std::string::npos) << plain.out;
}

// Criss-cross: main and rel both change line 2 apart from each other's
// merges.  main#2 ("main2") went into rel#3; rel then changed line 2
// again (rel#4, "rel2").  Merging rel back into main#2: the branch point
// (main#1) as base would make line 2 a conflict (main2 vs rel2, both
// changed); the closest common ancestor, main#2, reached through the
// merge, sees line 2 changed only by rel.  -am merges it without
// conflict.
TEST_F(IntegMerge, CrissCrossUsesTheClosestBase) {
  Add("main/f", kBase);
  Ok(Kx({"integ", "//depot/main/f", "//depot/rel/f"}));
  Ok(Kx({"submit", "-d", "branch"}));
  Edit("main/f", "1\nmain2\n3\n4\n5\n6\n7\n8\n9\n");
  Edit("rel/f", "1\n2\n3\n4\n5\n6\n7\nrel8\n9\n");
  Merge("//depot/main/f", "//depot/rel/f");
  Edit("rel/f", "1\nrel2\n3\n4\n5\n6\n7\nrel8\n9\n");
  KxResult r = Kx({"integ", "-o", "//depot/rel/f", "//depot/main/f"});
  EXPECT_EQ(r.out,
            "//depot/main/f#2 - integrate from //depot/rel/f#2,#4 using base //depot/main/f#2\n")
      << r.err;
  KxResult res = Kx({"resolve", "-am"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err.find("skipped"), std::string::npos) << res.out << res.err;
  EXPECT_EQ(Read("main/f"), "1\nrel2\n3\n4\n5\n6\n7\nrel8\n9\n");
  Ok(Kx({"submit", "-d", "merge back"}));
}


// A base never skips a revision still to be merged: after a later revision
// was taken alone (a cherry-pick), merging the rest uses the revision just
// before the earliest one left; with -i and no history, the source's first
// revision, whatever range was asked for.
TEST_F(IntegMerge, BaseNeverSkipsARevisionLeftToMerge) {
  const char* const x[] = {kBase, "1\nx2\n3\n4\n5\n6\n7\n8\n9\n",
                           "1\nx2\n3\n4\nx5\n6\n7\n8\n9\n",
                           "1\nx2\n3\n4\nx5\n6\n7\nx8\n9\n"};
  Add("x/a", x[0]);
  Ok(Kx({"integ", "//depot/x/a", "//depot/z/a"}));
  Ok(Kx({"submit", "-d", "branch"}));
  Add("y/a", kBase);
  for (int i = 1; i < 4; i++) Edit("x/a", x[i]);
  // #3 alone, then everything left (#2 and #4).
  Merge("//depot/x/a#3,#3", "//depot/z/a");
  EXPECT_EQ(Read("z/a"), "1\n2\n3\n4\nx5\n6\n7\n8\n9\n");
  KxResult rest = Kx({"integ", "-o", "//depot/x/a", "//depot/z/a"});
  EXPECT_NE(rest.out.find("integrate from //depot/x/a#2,#4 using base //depot/x/a#1"), std::string::npos)
      << rest.out << rest.err;
  Ok(Kx({"resolve", "-am"}));
  Ok(Kx({"submit", "-d", "the rest"}));
  EXPECT_EQ(Read("z/a"), x[3]);
  // Unrelated, a range: the base is x's first revision.
  KxResult ir = Kx({"integ", "-i", "//depot/x/a#3,#4", "//depot/y/a"});
  EXPECT_NE(ir.out.find("using base //depot/x/a#1"), std::string::npos) << ir.out << ir.err;
  Ok(Kx({"resolve", "-am"}));
  EXPECT_EQ(Read("y/a"), x[3]);
}

// A keyword file: yours holds its keywords expanded, base and theirs as
// stored; the merge compares them contracted, so an expanded $Id$ is no
// change of yours and a change of theirs beside it merges cleanly.
TEST_F(IntegMerge, ExpandedKeywordsAreNoChangeOfYours) {
  Write("main/k.txt", "$Id$\none\ntwo\nthree\n");
  Ok(Kx({"add", "-t", "ktext", "main/k.txt"}));
  Ok(Kx({"submit", "-d", "add"}));
  Ok(Kx({"integ", "//depot/main/k.txt", "//depot/rel/k.txt"}));
  Ok(Kx({"submit", "-d", "branch"}));
  Edit("rel/k.txt", "$Id$\nONE\ntwo\nthree\n");
  ASSERT_EQ(Read("main/k.txt"), "$Id: //depot/main/k.txt#1 $\none\ntwo\nthree\n");
  ASSERT_EQ(Kx({"edit", "main/k.txt"}).status, 0);
  Write("main/k.txt", "$Id: //depot/main/k.txt#1 $\none\ntwo\nTHREE\n");
  Ok(Kx({"integ", "//depot/rel/k.txt", "//depot/main/k.txt"}));
  KxResult r = Kx({"resolve", "-am"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("k.txt - 1 theirs, 1 yours, 0 both, 0 conflicting"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("- merge from //depot/rel/k.txt"), std::string::npos) << r.out;
  Ok(Kx({"submit", "-d", "merge"}));
  EXPECT_EQ(Read("main/k.txt"), "$Id: //depot/main/k.txt#2 $\nONE\ntwo\nTHREE\n");
}

}  // namespace
