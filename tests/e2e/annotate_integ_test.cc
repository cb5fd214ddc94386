// annotate -i through real integrations: a branch's lines that came from
// its source are credited to the source's changes, through a branch and
// through a later merge; without -i they belong to the branch's own
// revisions.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class AnnotateInteg : public KxdTest {
 protected:
  void Run(const std::vector<std::string>& args) {
    KxResult r = Kx(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  void Edit(const std::string& name, const std::string& text, const std::string& desc) {
    Run({"edit", name});
    Write(name, text);
    Run({"submit", "-d", desc});
  }
};

TEST_F(AnnotateInteg, FollowsTheBranchSourceAndMerges) {
  ASSERT_TRUE(MakeWorkspace());
  Write("main/f", "a\nb\nc\n");
  Run({"add", "main/f"});
  Run({"submit", "-d", "one"});                 // change 1
  Edit("main/f", "a\nB\nc\n", "two");            // change 2
  Run({"integrate", "//depot/main/f", "//depot/rel/f"});
  Run({"submit", "-d", "branch"});              // change 3: rel/f#1
  Edit("rel/f", "a\nB\nc\nd\n", "rel edit");     // change 4: rel/f#2
  Edit("main/f", "A\nB\nc\n", "main edit");      // change 5: main/f#3

  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"annotate", "-q", "//depot/rel/f"}, "1: a\n1: B\n1: c\n2: d\n"},
      {{"annotate", "-q", "-c", "//depot/rel/f"}, "3: a\n3: B\n3: c\n4: d\n"},
      {{"annotate", "-q", "-i", "//depot/rel/f"}, "1: a\n2: B\n1: c\n4: d\n"},
      {{"annotate", "-q", "-i", "//depot/rel/f#1"}, "1: a\n2: B\n1: c\n"},
      {{"annotate", "-q", "-i", "//depot/main/f"}, "5: A\n2: B\n1: c\n"},
  };
  for (auto& c : cases) {
    KxResult r = Kx(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back() << " " << c.args[2];
  }

  // Merge main's new line into the branch: it is credited to change 5.
  Run({"integrate", "//depot/main/f", "//depot/rel/f"});
  Run({"resolve", "-am"});
  Run({"submit", "-d", "merge"});               // change 6: rel/f#3
  EXPECT_EQ(Kx({"annotate", "-q", "//depot/rel/f"}).out, "3: A\n1: B\n1: c\n2: d\n");
  EXPECT_EQ(Kx({"annotate", "-q", "-i", "//depot/rel/f"}).out, "5: A\n2: B\n1: c\n4: d\n");
  // -a: every line the branch had, first and last change holding it.
  EXPECT_EQ(Kx({"annotate", "-q", "-a", "-i", "//depot/rel/f"}).out,
            "1-4: a\n5-6: A\n2-6: B\n1-6: c\n4-6: d\n");
  // The header names the branch's own revision.
  EXPECT_EQ(Kx({"annotate", "-i", "//depot/rel/f"}).out.substr(0, 40),
            "//depot/rel/f#3 - integrate change 6 (te");
}

}  // namespace
