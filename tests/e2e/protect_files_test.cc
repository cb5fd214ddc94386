// Protections over depot files through kx: the read exclusion for bob over
// //depot/secret, =write without list, and a differential test -- random
// protection tables, groups and host patterns; for every user, files,
// print, fstat and sync never show or transfer a path the user's access
// map does not allow and show every path it does; changes shows exactly
// the changes of the files the user may list; filelog and opened never
// name one, describe names exactly the allowed ones, change -o of a
// pending change and dirs exactly the listable files and their
// directories (a subtree excluded for someone in every table); add and
// submit open and create exactly the files the open and write maps allow.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "revfixture.h"

namespace {

class ProtectFiles : public RevTest {
 protected:
  // cwd: where kx runs (kx writes only under the workspace it runs in).
  KxResult As(const std::string& user, std::vector<std::string> args, const std::string& client = "",
              const std::string& input = "", const std::string& cwd = "") {
    if (!client.empty()) args.insert(args.begin(), {"-c", client});
    return server.Kx(args, input, {{"KXUSER", user}}, cwd);
  }
  void Protect(const std::string& lines) {
    KxResult r = As("tester", {"protect", "-i"}, "", "Protections:\n" + lines);
    ASSERT_EQ(r.status, 0) << r.err << lines;
  }
  // The depot paths of lines beginning "//depot/" up to "#" (or the
  // "depotFile" tags of fstat).
  static std::set<std::string> Paths(const std::string& out) {
    std::set<std::string> s;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find("//depot/");
      if (at == std::string::npos) continue;
      s.insert(line.substr(at, line.find_first_of("# ", at) - at));
    }
    return s;
  }
};

TEST_F(ProtectFiles, ExclusionForBobAndEqualsWrite) {
  Commit({{"main/a", "a\n", 0}, {"secret/s", "s\n", 0}});
  MakeDirs(ws + "/bob");
  Client("bob-ws", ws + "/bob", {"//depot/... //bob-ws/..."});
  ASSERT_NO_FATAL_FAILURE(Protect("\twrite user * * //...\n"
                                  "\tread user bob * -//depot/secret/...\n"
                                  "\t=write group dev * //depot/main/...\n"
                                  "\tsuper user tester * //...\n"));
  EXPECT_EQ(As("bob", {"files", "//..."}).out, "//depot/main/a#1 - add change 1 (ltext)\n");
  EXPECT_EQ(As("ann", {"files", "//..."}).out,
            "//depot/main/a#1 - add change 1 (ltext)\n//depot/secret/s#1 - add change 1 (ltext)\n");
  KxResult r = As("bob", {"print", "//depot/secret/s"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "//depot/secret/s - no permission for operation on file(s).\n");
  r = As("bob", {"sync", "//depot/secret/..."}, "bob-ws", "", ws + "/bob");
  EXPECT_EQ(r.err, "//depot/secret/... - no permission for operation on file(s).\n");
  EXPECT_FALSE(Exists(ws + "/bob/secret/s"));
  r = As("bob", {"sync"}, "bob-ws", "", ws + "/bob");
  EXPECT_TRUE(Exists(ws + "/bob/main/a")) << r.err;
  EXPECT_FALSE(Exists(ws + "/bob/secret/s"));
  EXPECT_EQ(Paths(As("bob", {"fstat", "//..."}).out), std::set<std::string>{"//depot/main/a"});
  // describe names (and diffs) only what bob may see; a change of hidden
  // files keeps its line and description but lists nothing.
  Commit({{"secret/s", "s2\n", 1}});
  for (std::vector<std::string> args : {std::vector<std::string>{"describe", "1"},
                                        {"describe", "-s", "1"},
                                        {"-Z", "tag", "describe", "-s", "1"}}) {
    EXPECT_EQ(Paths(As("bob", args).out), std::set<std::string>{"//depot/main/a"}) << args.back();
    EXPECT_EQ(Paths(As("ann", args).out), (std::set<std::string>{"//depot/main/a", "//depot/secret/s"}))
        << args.back();
  }
  r = As("ann", {"describe", "2"});
  EXPECT_NE(r.out.find("\n> s2\n"), std::string::npos) << r.out;
  r = As("bob", {"describe", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Change 2 by tester@tester-ws"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s2"), std::string::npos) << r.out;
  // The history commands, the form of another user's pending change and
  // the directory listings do not name the excluded file either.
  Open("secret/s", 1, 1);
  Open("main/a", 1, 1);
  r = As("tester", {"change", "-i"}, "tester-ws",
         "Change: new\nDescription:\n\tpending\nFiles:\n\t//depot/main/a\n\t//depot/secret/s\n");
  ASSERT_EQ(r.out, "Change 3 created with 2 open file(s).\n") << r.err;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"filelog", "//..."}, {"describe", "1"}, {"describe", "-s", "1"},
        {"changes", "//depot/secret/..."}, {"opened", "-a"}, {"files", "//depot/secret/s"},
        {"change", "-o", "3"}, {"-Z", "tag", "change", "-o", "3"}, {"dirs", "//depot/*"},
        {"dirs", "//depot/secret/*"}, {"dirs", "//depot/*@2"}, {"dirs", "-D", "//depot/*"}}) {
    r = As("bob", args, "bob-ws");
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << args[0] << ": " << r.out;
  }
  EXPECT_EQ(As("bob", {"dirs", "//depot/*"}).out, "//depot/main\n");
  EXPECT_EQ(As("ann", {"dirs", "//depot/*"}).out, "//depot/main\n//depot/secret\n");
  EXPECT_EQ(Paths(As("bob", {"change", "-o", "3"}).out), std::set<std::string>{"//depot/main/a"});
  EXPECT_EQ(Paths(As("ann", {"change", "-o", "3"}).out),
            (std::set<std::string>{"//depot/main/a", "//depot/secret/s"}));
  // A later line gives it back.
  ASSERT_NO_FATAL_FAILURE(Protect("\twrite user * * //...\n"
                                  "\tread user bob * -//depot/secret/...\n"
                                  "\tread user bob * //depot/secret/s\n"
                                  "\tsuper user tester * //...\n"));
  EXPECT_EQ(As("bob", {"print", "-q", "//depot/secret/s"}).out, "s2\n");

  // =write alone grants no listing or reading.
  ASSERT_EQ(As("tester", {"group", "-i"}, "", "Group: dev\nUsers:\n\tdan\n").status, 0);
  ASSERT_NO_FATAL_FAILURE(Protect("\t=write group dev * //depot/main/...\n"
                                  "\tsuper user tester * //...\n"));
  r = As("dan", {"files", "//depot/main/..."});
  EXPECT_EQ(r.err, "You don't have permission for this operation.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(As("dan", {"where"}).status, 0);  // where needs only an including line
  r = As("eve", {"files", "//..."});
  EXPECT_EQ(r.err, "Access for user 'eve' has not been enabled by 'kx protect'.\n");
}

// A change form leaves out the files the caller may not list, and what he
// sends back keeps them where they were: an admin forcing an edit of
// another's change neither drops the files he cannot see nor can name one
// of them to find out that it is there.
TEST_F(ProtectFiles, ChangeFormKeepsWhatItHides) {
  Commit({{"main/a", "a\n", 0}, {"secret/s", "s\n", 0}});
  Open("main/a", 1, 1);
  Open("secret/s", 1, 1);
  KxResult r = As("tester", {"change", "-i"}, "tester-ws",
                  "Change: new\nDescription:\n\tpending\nFiles:\n\t//depot/main/a\n\t//depot/secret/s\n");
  ASSERT_EQ(r.out, "Change 2 created with 2 open file(s).\n") << r.err;
  ASSERT_NO_FATAL_FAILURE(Protect("\twrite user * * //...\n"
                                  "\tadmin user adam * //...\n"
                                  "\tlist user adam * -//depot/secret/...\n"
                                  "\tsuper user tester * //...\n"));
  const std::string form = As("adam", {"change", "-o", "2"}).out;
  ASSERT_EQ(Paths(form), std::set<std::string>{"//depot/main/a"}) << form;
  auto change2 = [&] { return Paths(As("tester", {"opened", "-c", "2"}, "tester-ws").out); };
  struct Case {
    std::string form, out, err;
    std::set<std::string> after;  // the files of change 2 then
  } cases[] = {
      {ReplaceFirst(form, "\n\tpending\n", "\n\tedited\n"), "Change 2 updated.\n", "",
       {"//depot/main/a", "//depot/secret/s"}},
      {ReplaceFirst(form, "\t//depot/main/a\n", "\t//depot/main/a\n\t//depot/secret/s\n"), "",
       "Can't include file(s) not already opened.\nOpen new files with kx add, kx edit, etc.\n",
       {"//depot/main/a", "//depot/secret/s"}},
      {ReplaceFirst(form, "\t//depot/main/a\n", ""), "Change 2 updated, removing 1 file(s).\n", "",
       {"//depot/secret/s"}},
  };
  for (const Case& c : cases) {
    r = As("adam", {"change", "-f", "-i"}, "", c.form);
    EXPECT_EQ(r.out, c.out) << c.form;
    EXPECT_EQ(r.err.empty(), c.err.empty()) << c.form << r.err;
    EXPECT_TRUE(Contains(r.err, c.err)) << c.form << r.err;
    EXPECT_EQ(change2(), c.after) << c.form;
  }
  // The same through the editor: the form comes back in a call-back of
  // the command, which keeps what the form shown left out.
  r = server.Kx({"change", "-f", "2"}, "",
                {{"KXUSER", "adam"}, {"KXEDITOR", "sed -i 's/^\tpending$/\tagain/'"}});
  EXPECT_EQ(r.out, "Change 2 updated.\n") << r.err;
  EXPECT_EQ(change2(), std::set<std::string>{"//depot/secret/s"});
  EXPECT_TRUE(Contains(As("tester", {"describe", "-s", "2"}).out, "again")) << r.err;
}

// A user who may open and submit files he may not list (=open and =write
// alone) submits them: his change forms leave them out, but a submit
// takes every file he opened.
TEST_F(ProtectFiles, SubmitTakesOpenedFilesHiddenFromListing) {
  MakeDirs(ws + "/carl/x");
  Client("carl-ws", ws + "/carl", {"//depot/... //carl-ws/..."});
  ASSERT_NO_FATAL_FAILURE(Protect("\t=open user carl * //depot/x/...\n"
                                  "\t=write user carl * //depot/x/...\n"
                                  "\tlist user carl * //depot/y/...\n"
                                  "\tsuper user tester * //...\n"));
  KxdServer::WriteWorkFile(ws + "/carl/x/f", "f\n");
  KxResult r = As("carl", {"add", ws + "/carl/x/f"}, "carl-ws", "", ws + "/carl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Paths(As("carl", {"change", "-o"}, "carl-ws").out), std::set<std::string>{});
  r = As("carl", {"submit", "-d", "hidden"}, "carl-ws", "", ws + "/carl");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Paths(As("tester", {"files", "//depot/x/..."}).out), std::set<std::string>{"//depot/x/f"});
}

// A small independent model of the rules: a line applies by user or
// group and host; the access map for bits B holds the applicable lines
// whose rights share a bit with B (and exclusions that include list); the
// latest matching line of it decides.
struct ModelLine {
  std::string mode;
  bool group;
  std::string name, host, path;
  bool exclude;
};

int ModeBits(const std::string& m) {
  static const std::map<std::string, int> bits = {
      {"list", 0x01}, {"read", 0x07}, {"write", 0x1F}, {"open", 0x0F},
      {"super", 0xFF}, {"=read", 0x02}, {"=write", 0x10}, {"=open", 0x08}};
  return bits.at(m);
}

// "..." any text; "*" any text without "/".
bool Glob(const char* p, const char* s) {
  if (!*p) return !*s;
  if (p[0] == '.' && p[1] == '.' && p[2] == '.') {
    for (const char* t = s;; t++) {
      if (Glob(p + 3, t)) return true;
      if (!*t) return false;
    }
  }
  if (*p == '*') {
    for (const char* t = s;; t++) {
      if (Glob(p + 1, t)) return true;
      if (!*t || *t == '/') return false;
    }
  }
  return *s == *p && Glob(p + 1, s + 1);
}

// 1 allowed, 0 denied, -1 command refused (not enabled / no permission).
struct Verdict {
  int refused = 0;  // 0 none, 1 not enabled, 2 no permission
  std::set<std::string> allowed;
};

Verdict Model(const std::vector<ModelLine>& lines, const std::string& user,
              const std::set<std::string>& groups, const std::string& addr, int bits,
              const std::vector<std::string>& files) {
  Verdict v;
  std::vector<const ModelLine*> app;
  for (const ModelLine& l : lines) {
    if (!Glob(l.host.c_str(), addr.c_str())) continue;
    bool who = false;
    if (!l.group) who = Glob(l.name.c_str(), user.c_str());
    for (const std::string& g : groups)
      if (l.group && Glob(l.name.c_str(), g.c_str())) who = true;
    if (who) app.push_back(&l);
  }
  if (app.empty()) {
    v.refused = 1;
    return v;
  }
  bool grant = false;
  std::vector<const ModelLine*> access;
  for (const ModelLine* l : app) {
    int p = ModeBits(l->mode);
    if ((p & bits) || (l->exclude && (p & 1))) {
      access.push_back(l);
      if (!l->exclude) grant = true;
    }
  }
  if (!grant) {
    v.refused = 2;
    return v;
  }
  for (const std::string& f : files) {
    bool ok = false;
    for (const ModelLine* l : access)
      if (Glob(l->path.c_str(), f.c_str())) ok = !l->exclude;
    if (ok) v.allowed.insert(f);
  }
  return v;
}

// A view line whose wildcards meet a protections line in too many ways:
// the join with the protections gives up, and the user is told so, not
// that the files are protected.
TEST_F(ProtectFiles, JoinWithProtectionsThatOverflowsSaysSo) {
  std::string stars;
  for (int i = 0; i < 10; i++) stars += "*a";
  Client("tester-ws", ws, {"//depot/" + stars + "/b //tester-ws/" + stars + "/b"});
  ASSERT_NO_FATAL_FAILURE(Protect("\tsuper user tester * //...\n"
                                  "\twrite user tester * //depot/" + std::string(80, 'a') +
                                  "/c\n"));
  KxResult r = As("tester", {"sync"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Excessive combinations of wildcard ... in path and maps."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Protected namespace"), std::string::npos) << r.err;
}

TEST_F(ProtectFiles, DifferentialRandomTables) {
  // secret/...: the protected subtree; every table drawn excludes it for
  // someone (a line at a random place), so later lines may give it back.
  const std::vector<std::string> files = {"//depot/a/x", "//depot/a/y", "//depot/b/x",
                                          "//depot/b/z", "//depot/c/x", "//depot/secret/d/s"};
  // One change per file (change i+1 holds files[i]), so changes tells
  // the files apart.
  for (const std::string& f : files) Commit({{f.substr(8), f + "\n", 0}});
  for (const std::string& f : files) Open(f.substr(8), 1, 1);  // for opened -a
  // ...and all of them in one pending change of tester's (change -o).
  std::string pending = "Change: new\nDescription:\n\tpending\nFiles:\n";
  for (const std::string& f : files) pending += "\t" + f + "\n";
  const std::string pendingNo = std::to_string(files.size() + 1);
  ASSERT_EQ(As("tester", {"change", "-i"}, "tester-ws", pending).out,
            "Change " + pendingNo + " created with " + std::to_string(files.size()) +
                " open file(s).\n");
  std::vector<std::string> describeArgs = {"describe"};
  for (size_t i = 1; i <= files.size(); i++) describeArgs.push_back(std::to_string(i));
  const std::vector<std::string> users = {"u0", "u1", "u2", "u3"};
  const std::vector<std::string> modes = {"list", "read", "write", "open", "super", "=read", "=write"};
  const std::vector<std::string> paths = {"//...", "//depot/a/...", "//depot/b/...", "//depot/*/x",
                                          "//depot/a/y", "//depot/c/..."};
  const std::vector<std::string> hosts = {"*", "*", "127.0.0.1", "127.*", "10.0.0.*"};
  const std::vector<std::string> names = {"u0", "u1", "u2", "u*", "*"};
  // Groups: g0 has u0 and the subgroup g1; g1 has u1 (so u1 is in g0 too).
  ASSERT_EQ(As("tester", {"group", "-i"}, "", "Group: g1\nUsers:\n\tu1\n").status, 0);
  ASSERT_EQ(As("tester", {"group", "-i"}, "", "Group: g0\nUsers:\n\tu0\nSubgroups:\n\tg1\n").status, 0);
  std::map<std::string, std::set<std::string>> groupsOf = {
      {"u0", {"g0"}}, {"u1", {"g0", "g1"}}, {"u2", {}}, {"u3", {}}};

  std::mt19937 rng(20261213), secretRng(32);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Every depot file so far: the originals and those users submitted.
  std::vector<std::string> universe = files;
  // ...and every file ever named, opened or not (what opened -a may show).
  std::vector<std::string> named = files;
  int submitted = 0, keptBack = 0;  // submits that went through / were refused with files opened
  const int rounds = 6;
  for (int round = 0; round < rounds; round++) {
    std::vector<ModelLine> lines;
    int n = 2 + (int)(rng() % 5);
    // The exclusion of the protected subtree, drawn apart so that the
    // other lines stay as they were.
    int secretAt = (int)(secretRng() % (n + 1));
    ModelLine secret = {secretRng() % 2 ? "list" : "read", false,
                        names[secretRng() % names.size()], "*", "//depot/secret/...", true};
    std::string form;
    for (int i = 0; i <= n; i++) {
      ModelLine l;
      if (i == secretAt) {
        l = secret;
      } else {
        l.mode = pick(modes);
        l.group = rng() % 3 == 0;
        l.name = l.group ? (rng() % 2 ? "g0" : "g1") : pick(names);
        l.host = pick(hosts);
        l.path = pick(paths);
        l.exclude = rng() % 4 == 0;
      }
      lines.push_back(l);
      form += "\t" + l.mode + (l.group ? " group " : " user ") + l.name + " " + l.host + " " +
              (l.exclude ? "-" : "") + l.path + "\n";
    }
    lines.push_back({"super", false, "tester", "*", "//...", false});
    form += "\tsuper user tester * //...\n";
    ASSERT_NO_FATAL_FAILURE(Protect(form));

    for (const std::string& u : users) {
      std::string what = "round " + std::to_string(round) + " user " + u + "\n" + form;
      struct Cmd {
        std::vector<std::string> args;
        int bits;
      } cmds[] = {{{"files", "//..."}, 0x01}, {{"fstat", "//..."}, 0x01}, {{"print", "//..."}, 0x02}};
      for (const Cmd& c : cmds) {
        Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", c.bits, universe);
        KxResult r = As(u, c.args);
        std::set<std::string> shown = Paths(r.out);
        for (const std::string& p : shown)
          EXPECT_TRUE(v.allowed.count(p)) << c.args[0] << " showed " << p << " " << what;
        if (v.refused == 0) {
          EXPECT_EQ(shown, v.allowed) << c.args[0] << " " << what << r.err;
        } else {
          EXPECT_EQ(r.status, 1) << c.args[0] << " " << what;
          EXPECT_NE(r.err.find(v.refused == 1 ? "has not been enabled" : "don't have permission"),
                    std::string::npos) << c.args[0] << " " << what << r.err;
        }
      }
      // The history commands never name a file the user may not list
      // (describe: read).
      struct Seen {
        std::vector<std::string> args;
        int bits;
      } seen[] = {{{"filelog", "//..."}, 0x01},
                  {{"opened", "-a"}, 0x01},
                  {{"change", "-o", pendingNo}, 0x01},
                  {{"-Z", "tag", "change", "-o", pendingNo}, 0x01}};
      for (const Seen& c : seen) {
        Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", c.bits, named);
        for (const std::string& p : Paths(As(u, c.args).out))
          EXPECT_TRUE(v.allowed.count(p)) << c.args[0] << " showed " << p << " " << what;
      }
      // describe of the first changes (one file each) names and diffs
      // exactly the files of the command's access map: read, or list
      // with -s.
      std::vector<std::string> describeShort = {"-Z", "tag", "describe", "-s"};
      describeShort.insert(describeShort.end(), describeArgs.begin() + 1, describeArgs.end());
      Seen described[] = {{describeArgs, 0x02}, {describeShort, 0x01}};
      for (const Seen& c : described) {
        Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", c.bits, files);
        KxResult r = As(u, c.args);
        if (v.refused) {
          EXPECT_EQ(r.status, 1) << "describe " << what;
          continue;
        }
        EXPECT_EQ(Paths(r.out), v.allowed) << "describe bits " << c.bits << " " << what << r.err;
      }
      // changes: the changes of exactly the listable files.
      {
        Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", 0x01, files);
        std::set<std::string> want, got;
        for (size_t i = 0; i < files.size(); i++)
          if (v.refused == 0 && v.allowed.count(files[i])) want.insert(std::to_string(i + 1));
        std::istringstream out(As(u, {"changes", "//depot/..."}).out);
        std::string line;
        while (std::getline(out, line)) {
          std::string n = line.substr(7, line.find(' ', 7) - 7);  // "Change N on ..."
          if (std::stoi(n) <= (int)files.size()) got.insert(n);
        }
        EXPECT_EQ(got, want) << "changes " << what;
      }
      // change -o of tester's pending change lists exactly the listable
      // files of it; dirs lists exactly the directories holding a
      // listable file.
      {
        Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", 0x01, files);
        KxResult r = As(u, {"change", "-o", pendingNo});
        if (v.refused == 0) {
          EXPECT_EQ(Paths(r.out), v.allowed) << "change -o " << what << r.err;
        }
        Verdict live = Model(lines, u, groupsOf[u], "127.0.0.1", 0x01, universe);
        for (const std::string parent : {"//depot/", "//depot/secret/"}) {
          std::set<std::string> want;
          for (const std::string& f : live.allowed) {
            if (f.compare(0, parent.size(), parent) != 0) continue;
            size_t slash = f.find('/', parent.size());
            if (slash != std::string::npos) want.insert(f.substr(0, slash));
          }
          r = As(u, {"dirs", parent + "*"});
          if (live.refused == 0) {
            EXPECT_EQ(Paths(r.out), want) << "dirs " << parent << " " << what;
          } else {
            EXPECT_EQ(r.out, "") << "dirs " << what;
          }
        }
      }
      // sync into a fresh workspace: only allowed files arrive.
      std::string wsName = "w-" + u + "-" + std::to_string(round);
      std::string root = ws + "/" + wsName;
      MakeDirs(root);
      ASSERT_NO_FATAL_FAILURE(Client(wsName, root, {"//depot/... //" + wsName + "/..."}));
      Verdict v = Model(lines, u, groupsOf[u], "127.0.0.1", 0x02, universe);
      As(u, {"sync"}, wsName, "", root);
      for (const std::string& f : universe) {
        bool there = Exists(root + "/" + f.substr(8));
        EXPECT_EQ(there, v.refused == 0 && v.allowed.count(f) > 0) << "sync " << f << " " << what;
      }
      // add and submit new files: opened where the open map allows, and
      // submitted only when every opened file may be written.
      std::vector<std::string> fresh;
      std::vector<std::string> addArgs = {"add"};
      for (const char* d : {"a", "b", "c"}) {
        std::string name = std::string(d) + "/n-" + u + "-" + std::to_string(round);
        fresh.push_back("//depot/" + name);
        KxdServer::WriteWorkFile(root + "/" + name, name + "\n");
        addArgs.push_back(root + "/" + name);
      }
      Verdict open = Model(lines, u, groupsOf[u], "127.0.0.1", 0x08, fresh);
      Verdict write = Model(lines, u, groupsOf[u], "127.0.0.1", 0x10, fresh);
      std::set<std::string> opened = open.refused ? std::set<std::string>() : open.allowed;
      As(u, addArgs, wsName, "", root);
      EXPECT_EQ(Paths(As("tester", {"opened", "-C", wsName}).out), opened) << "add " << what;
      bool submits = !opened.empty() && write.refused == 0;
      for (const std::string& f : opened) submits = submits && write.allowed.count(f) > 0;
      KxResult sub = As(u, {"submit", "-d", "differential"}, wsName, "", root);
      std::set<std::string> inDepot =
          Paths(As("tester", {"files", "//depot/.../n-" + u + "-" + std::to_string(round)}).out);
      EXPECT_EQ(inDepot, submits ? opened : std::set<std::string>()) << "submit " << what << sub.err;
      universe.insert(universe.end(), inDepot.begin(), inDepot.end());
      named.insert(named.end(), fresh.begin(), fresh.end());
      (submits ? submitted : keptBack) += opened.empty() ? 0 : 1;
    }
  }
  // The tables drawn exercise both outcomes.
  EXPECT_GT(submitted, 0);
  EXPECT_GT(keptBack, 0);
}

}  // namespace
