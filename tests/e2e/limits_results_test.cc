// The result limit (MaxResults) in the commands that gather result rows:
// every command below yields exactly three rows on the fixture, so under a
// group limit of 2 each is refused with the limit's message, and with the
// client's own limit of 3 (a count equal to the limit passes) it works.
// The commands that would change something are refused before they do.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "harness.h"

namespace {

const char kTooLarge[] = "Request too large (over 2); see 'kx help maxresults'.";

class ResultLimit : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    // Three view lines (for where).
    ASSERT_TRUE(server.MakeWorkspace({}, "",
                                     {.view = {"//depot/... //tester-ws/...",
                                               "-//depot/main/x/... //tester-ws/main/x/...",
                                               "//depot/main/x/k/... //tester-ws/main/x/k/..."}}));
    // Three files in three directories: change 1.
    for (const char* f : kFiles) Write(std::string("main/") + f, "one\n");
    for (const char* f : kFiles)
      ASSERT_EQ(Kx({"add", std::string("main/") + f}).status, 0) << f;
    ASSERT_EQ(Kx({"submit", "-d", "three"}).status, 0);
    // Branched (change 2), edited (change 3), merged again: three pending
    // resolves on three opened files.
    ASSERT_EQ(Kx({"integrate", "//depot/main/...", "//depot/rel/..."}).status, 0);
    ASSERT_EQ(Kx({"submit", "-d", "branch"}).status, 0);
    for (const char* f : kFiles) {
      std::string name = std::string("main/") + f;
      ASSERT_EQ(Kx({"edit", name}).status, 0);
      Write(name, "two\n");
    }
    ASSERT_EQ(Kx({"submit", "-d", "edit"}).status, 0);
    KxResult r = Kx({"integrate", "//depot/main/...", "//depot/rel/..."});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three jobs fixed by change 1, and a label.
    for (int i = 0; i < 3; i++) {
      std::string job = Kx({"job", "-o"}).out;
      job = ReplaceFirst(job, "<enter description here>", "bug");
      ASSERT_EQ(Kx({"job", "-i"}, job).status, 0);
    }
    r = Kx({"fix", "-c", "1", "job000001", "job000002", "job000003"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Kx({"label", "-i"}, "Label: lab\nOwner: tester\nView:\n\t//depot/...\n").status, 0);
    ASSERT_EQ(Kx({"group", "-i"}, "Group: small\nMaxResults: 2\nUsers:\n\ttester\n").status, 0);
  }
  static constexpr const char* kFiles[] = {"d1/a.txt", "d2/b.txt", "d3/c.txt"};
};

TEST_F(ResultLimit, EachCommandCountsItsResults) {
  const std::vector<std::vector<std::string>> commands = {
      {"sync", "-f", "//depot/main/..."},
      {"print", "//depot/main/..."},
      {"have", "//depot/main/..."},
      {"where"},
      {"opened"},
      {"describe", "-s", "1"},
      {"annotate", "//depot/rel/..."},
      {"sizes", "//depot/main/..."},
      {"sizes", "-s", "//depot/main/..."},
      {"dirs", "//depot/main/*"},
      {"integrate", "//depot/main/...", "//depot/rel2/..."},
      {"integrated", "//depot/rel/..."},
      {"labelsync", "-l", "lab", "//depot/main/..."},
      {"resolve", "-am"},
      {"fixes"},
  };
  for (const auto& args : commands) {
    std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    SCOPED_TRACE(what);
    KxResult over = Kx(args);
    EXPECT_NE(over.status, 0) << over.out;
    EXPECT_NE(over.err.find(kTooLarge), std::string::npos) << over.out << over.err;
    KxResult within = Kx(args, "", {{"KXMAXRESULTS", "3"}});
    EXPECT_EQ(within.status, 0) << within.out << within.err;
    EXPECT_EQ(within.err.find("Request too large"), std::string::npos) << within.err;
  }
  // The refused commands changed nothing; the permitted ones did their work.
  std::string opened = Kx({"opened"}, "", {{"KXMAXRESULTS", "10"}}).out;
  EXPECT_NE(opened.find("//depot/rel2/d3/c.txt#1 - branch"), std::string::npos) << opened;
  EXPECT_NE(Kx({"files", "//depot/...@lab"}, "", {{"KXMAXRESULTS", "10"}}).out.find("c.txt#2"),
            std::string::npos);
  EXPECT_EQ(Kx({"resolve", "-am"}, "", {{"KXMAXRESULTS", "10"}}).err, "No file(s) to resolve.\n");
}

// A command refused by the limit is refused before it changes anything:
// no file is opened by integrate, none resolved, none synced.
TEST_F(ResultLimit, RefusedBeforeAnyChange) {
  const std::map<std::string, std::string> wide = {{"KXMAXRESULTS", "10"}};
  KxResult r = Kx({"integrate", "//depot/main/...", "//depot/rel2/..."});
  EXPECT_NE(r.err.find(kTooLarge), std::string::npos) << r.err;
  EXPECT_EQ(Kx({"opened"}, "", wide).out.find("rel2"), std::string::npos);
  r = Kx({"resolve", "-am"});
  EXPECT_NE(r.err.find(kTooLarge), std::string::npos) << r.err;
  EXPECT_NE(Kx({"resolve", "-n"}, "", wide).out.find(" - merging //depot/main/d3/c.txt"),
            std::string::npos);
  r = Kx({"sync", "//depot/main/...#1"});
  EXPECT_NE(r.err.find(kTooLarge), std::string::npos) << r.err;
  EXPECT_EQ(Kx({"have", "//depot/main/d1/a.txt"}, "", wide).out.find("//depot/main/d1/a.txt#2 - "), 0u);
  std::string path = server.Workspace() + "/main/d1/a.txt";
  EXPECT_EQ(KxdServer::ReadFile(path), "two\n");
  // A refused labelsync or tag leaves the label as it was.
  for (std::vector<std::string> args : {std::vector<std::string>{"labelsync", "-l", "lab", "//depot/main/..."},
                                        std::vector<std::string>{"tag", "-l", "lab", "//depot/main/..."}}) {
    r = Kx(args);
    EXPECT_NE(r.err.find(kTooLarge), std::string::npos) << args[0] << r.err;
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(Kx({"files", "//depot/...@lab"}, "", wide).out, "") << args[0];
  }
}

// A user without super rights may tighten his groups' limit with his own,
// never loosen it: the administrator's limit bounds what his commands cost.
TEST_F(ResultLimit, OnlySuperLoosensTheGroupsLimit) {
  ASSERT_EQ(Kx({"group", "-i"}, "Group: small\nMaxResults: 2\nUsers:\n\ttester\n\tbob\n").status, 0);
  ASSERT_EQ(Kx({"protect", "-i"},
               "Protections:\n\tsuper user tester * //...\n\twrite user bob * //...\n")
                .status,
            0);
  struct {
    std::string user, limit, err;
  } cases[] = {
      {"bob", "10", kTooLarge},
      {"bob", "1", "Request too large (over 1); see 'kx help maxresults'."},
      {"tester", "10", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.limit);
    KxResult r = Kx({"files", "//depot/main/..."}, "", {{"KXUSER", c.user}, {"KXMAXRESULTS", c.limit}});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

}  // namespace
