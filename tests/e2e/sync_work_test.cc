// sync of revisions made by real work: one workspace adds, edits, deletes
// and submits, a second one syncs to head, revisions, changes, labels,
// #none and subsets of its files, and always holds exactly what its have
// list names.  The sync cases around opened files, view changes and flush
// are checked on the same kind of history.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class SyncWork : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    a = server.Workspace();
    ASSERT_TRUE(MakeWorkspace());
    b = server.Dir() + "/other";
    MakeDirs(b);
    OtherView({"//depot/... //other-ws/..."});
  }
  void OtherView(const std::vector<std::string>& view) {
    ASSERT_TRUE(server.MakeWorkspace({{"KXCLIENT", "other-ws"}}, b, {.view = view}));
  }
  // kx in the second workspace, from its root.
  KxResult B(const std::vector<std::string>& args, const std::string& input = "") {
    return server.Kx(args, input, {{"KXCLIENT", "other-ws"}}, b);
  }
  // Submits the first workspace's default change; its number.
  int Submit(const std::string& desc) {
    KxResult r = Kx({"submit", "-d", desc});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return (int)SubmittedChange(r.out);
  }
  // The second workspace's have list: depot file (below //depot/) -> rev.
  std::map<std::string, int> HaveOfB() {
    std::map<std::string, int> out;
    std::string have = B({"have"}).out;
    for (size_t at = 0; (at = have.find("//depot/", at)) != std::string::npos;) {
      size_t hash = have.find('#', at), end = have.find('\n', at);
      out[have.substr(at + 8, hash - at - 8)] = atoi(have.c_str() + hash + 1);
      at = end;
    }
    return out;
  }
  // Every regular file under the second workspace's root, relative.
  std::set<std::string> FilesOfB() {
    std::set<std::string> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(b))
      if (f.is_regular_file()) out.insert(std::filesystem::relative(f.path(), b).string());
    return out;
  }

  std::string a, b;
};

// What the depot holds, as the test made it: each file's revisions.
struct Model {
  struct Rev {
    int change;
    bool deleted;
    std::string content;
  };
  std::map<std::string, std::vector<Rev>> files;
  std::map<std::string, std::map<std::string, int>> labels;  // label -> file -> rev

  bool Alive(const std::string& f) const {
    auto it = files.find(f);
    return it != files.end() && !it->second.empty() && !it->second.back().deleted;
  }
  int Head(const std::string& f) const {
    auto it = files.find(f);
    return it == files.end() ? 0 : (int)it->second.size();
  }
  int AtChange(const std::string& f, int change) const {
    int rev = 0;
    auto it = files.find(f);
    if (it == files.end()) return 0;
    for (size_t i = 0; i < it->second.size(); i++)
      if (it->second[i].change <= change) rev = (int)i + 1;
    return rev;
  }
  int InChange(const std::string& f, int change) const {
    auto it = files.find(f);
    if (it == files.end()) return -1;
    for (size_t i = 0; i < it->second.size(); i++)
      if (it->second[i].change == change) return (int)i + 1;
    return -1;  // not in the change: left alone
  }
  // A selected revision as the workspace holds it: 0 when none or deleted.
  int Held(const std::string& f, int rev) const {
    if (rev <= 0) return 0;
    return files.at(f)[rev - 1].deleted ? 0 : rev;
  }
};

// Rounds of random adds, edits and deletes submitted in one workspace,
// each followed by random syncs of the other; after every sync the other
// workspace's have list is what the revision selection gives, each file
// in it holds print of its have revision, and no other file is there.
TEST_F(SyncWork, SecondWorkspaceHoldsItsHaveListAfterRandomWorkAndSyncs) {
  std::mt19937 rng(4417);
  const std::vector<std::string> names = {"d1/a", "d1/b", "d2/c", "d2/e/f", "g", "h.bin"};
  Model m;
  std::map<std::string, int> have;  // expected have list of the other workspace
  int lastChange = 0;
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> add, addBin, edit, del;
    for (const std::string& n : names) {
      if (round > 0 && rng() % 2) continue;
      if (!m.Alive(n)) (n.ends_with(".bin") ? addBin : add).push_back(n);
      else (rng() % 3 ? edit : del).push_back(n);
    }
    auto content = [&](const std::string& n) {
      std::string s = "round " + std::to_string(round) + " of " + n + "\n";
      if (n.ends_with(".bin")) s += std::string("\0\r\n\xff", 4) + std::to_string(rng());
      else
        for (unsigned i = rng() % 4; i > 0; i--) s += "line " + std::to_string(rng() % 100) + "\n";
      return s;
    };
    std::map<std::string, std::string> wrote;
    for (auto* list : {&add, &addBin})
      for (const std::string& n : *list) Write(n, wrote[n] = content(n));
    auto run = [&](std::vector<std::string> args, const std::vector<std::string>& files) {
      if (files.empty()) return;
      args.insert(args.end(), files.begin(), files.end());
      KxResult r = Kx(args);
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    };
    run({"add"}, add);
    run({"add", "-t", "binary"}, addBin);
    run({"edit"}, edit);
    for (const std::string& n : edit) Write(n, wrote[n] = content(n));
    run({"delete"}, del);
    int change = Submit("round " + std::to_string(round));
    ASSERT_GT(change, lastChange);
    lastChange = change;
    for (const auto& [n, text] : wrote) m.files[n].push_back({change, false, text});
    for (const std::string& n : del) m.files[n].push_back({change, true, ""});
    std::string label = "l" + std::to_string(round);
    ASSERT_EQ(Kx({"tag", "-l", label, "//depot/..."}).status, 0);
    for (const auto& [n, revs] : m.files) m.labels[label][n] = m.Held(n, (int)revs.size());

    for (int s = 0; s < 2; s++) {
      // One or two arguments, each a set of files and how to select.
      struct Arg {
        std::string text;
        std::function<bool(const std::string&)> covers;
        std::function<int(const std::string&)> rev;  // -1: leave alone
      };
      std::vector<Arg> args;
      auto all = [](const std::string&) { return true; };
      auto under = [](std::string dir) {
        return [dir](const std::string& f) { return f.starts_with(dir); };
      };
      int n = 1 + (int)(rng() % 2);
      for (int k = 0; k < n; k++) {
        int c = 1 + (int)(rng() % lastChange);
        std::string lab = "l" + std::to_string(rng() % (round + 1));
        std::string one = names[rng() % names.size()];
        switch (rng() % 8) {
          case 0: args.push_back({n == 1 ? "" : "//depot/...#head", all, [&](auto& f) { return m.Head(f); }}); break;
          case 1: args.push_back({"@" + std::to_string(c), all,
                                  [&, c](auto& f) { return m.AtChange(f, c); }}); break;
          case 2: args.push_back({"@" + lab, all, [&, lab](auto& f) {
                                    auto it = m.labels[lab].find(f);
                                    return it == m.labels[lab].end() ? 0 : it->second;
                                  }}); break;
          case 3: args.push_back({"#none", all, [](auto&) { return 0; }}); break;
          case 4: args.push_back({"d2/...@" + std::to_string(c), under("d2/"),
                                  [&, c](auto& f) { return m.AtChange(f, c); }}); break;
          case 5: args.push_back({"//other-ws/d1/...#head", under("d1/"),
                                  [&](auto& f) { return m.Head(f); }}); break;
          case 6: {
            int r = m.Head(one) ? 1 + (int)(rng() % m.Head(one)) : 1;
            args.push_back({"//depot/" + one + "#" + std::to_string(r),
                            [one](auto& f) { return f == one; }, [r](auto&) { return r; }});
            break;
          }
          default: args.push_back({"@=" + std::to_string(c), all,
                                   [&, c](auto& f) { return m.InChange(f, c); }}); break;
        }
      }
      std::vector<std::string> argv = {"sync"};
      std::string shown;
      for (const Arg& g : args) {
        if (!g.text.empty()) argv.push_back(g.text);
        shown += " " + g.text;
      }
      SCOPED_TRACE("sync" + shown);
      KxResult r = B(argv);
      bool benign = r.err.empty() || r.err.find("up-to-date") != std::string::npos ||
                    r.err.find("no such file(s)") != std::string::npos ||
                    r.err.find("no file(s) at that revision") != std::string::npos;
      EXPECT_TRUE(benign) << r.err;
      // Each file takes the revision of the last argument that names it.
      for (const auto& [f, revs] : m.files) {
        for (const Arg& g : args) {
          if (!g.covers(f)) continue;
          int rev = g.rev(f);
          if (rev < 0) continue;
          if (m.Held(f, rev)) have[f] = rev;
          else have.erase(f);
        }
      }
      EXPECT_EQ(HaveOfB(), have) << r.out << r.err;
      std::set<std::string> want;
      for (const auto& [f, rev] : have) {
        want.insert(f);
        std::string local = KxdServer::ReadFile(b + "/" + f);
        EXPECT_EQ(local, m.files[f][rev - 1].content) << f << "#" << rev;
        KxResult p = B({"print", "-q", "//depot/" + f + "#" + std::to_string(rev)});
        EXPECT_EQ(local, p.out) << f << "#" << rev;
      }
      EXPECT_EQ(FilesOfB(), want);
    }
  }
}

// The cases around the workspace's own state, each on files of its own:
// every file is submitted at #1, synced by the second workspace, then
// submitted again at #2, before the case's preparation and sync.
TEST_F(SyncWork, OpenedFilesViewChangesAndFlush) {
  struct Case {
    const char* file;
    std::function<void()> prepare;  // in the second workspace
    std::vector<std::string> cmd;
    std::string out;      // with @ for the second workspace's root
    std::string content;  // what the file holds after ("" for absent)
    int have;             // its have revision after (0 none)
  } cases[] = {
      // Opened for edit at #1 while head is #2: the content is left alone,
      // #2 is scheduled to be merged into it, and the file stands at #2.
      {"open/f", [this] { ASSERT_EQ(B({"edit", "open/f"}).status, 0); },
       {"sync", "open/f"},
       "//depot/open/f#1 - is opened for edit - not changed\n//depot/open/f - must resolve #2\n",
       "1 open/f\n", 2},
      // Opened for delete: the file is left alone and the delete now
      // follows #2.
      {"odel/f", [this] { ASSERT_EQ(B({"delete", "odel/f"}).status, 0); },
       {"sync", "odel/f"},
       "//depot/odel/f#1 - is opened for delete - not changed\n"
       "//depot/odel/f - now opened for delete at #2 (was #1)\n",
       "1 odel/f\n", 2},
      // A view line removed: the file leaves the workspace.
      {"gone/f",
       [this] {
         OtherView({"//depot/... //other-ws/...", "-//depot/gone/... //other-ws/gone/..."});
       },
       // (the argument names what is left of //depot/g... in the view)
       {"sync", "//depot/g..."}, "//depot/gone/f#1 - deleted as @/gone/f\n", "", 0},
      // The view maps the file elsewhere: it is replaced.
      {"mv/f",
       [this] {
         OtherView({"//depot/... //other-ws/...", "//depot/mv/... //other-ws/moved/..."});
       },
       {"sync", "//depot/mv/..."}, "//depot/mv/f#2 - replacing @/moved/f\n", "2 mv/f\n", 2},
      // flush records head without moving the file.
      {"fl/f", nullptr, {"flush", "fl/f"}, "//depot/fl/f#2 - updating @/fl/f\n", "1 fl/f\n", 2},
      // -n shows what would happen and does nothing.
      {"pre/f", nullptr, {"sync", "-n", "pre/f"}, "//depot/pre/f#2 - updating @/pre/f\n",
       "1 pre/f\n", 1},
      {"none/f", nullptr, {"sync", "none/f#none"}, "//depot/none/f#1 - deleted as @/none/f\n", "",
       0},
      {"head/f", nullptr, {"sync", "head/f"}, "//depot/head/f#2 - updating @/head/f\n",
       "2 head/f\n", 2},
      // A file named twice is decided by the last argument naming it.
      {"twice/f", nullptr, {"sync", "twice/f#1", "//other-ws/twice/...#head"},
       "//depot/twice/f#2 - updating @/twice/f\n", "2 twice/f\n", 2},
      {"back/f", nullptr, {"sync", "back/...#head", "back/f#1"}, "//depot/back/f#1 - is up-to-date\n",
       "1 back/f\n", 1},
  };
  std::vector<std::string> add = {"add"}, edit = {"edit"};
  for (const Case& c : cases) {
    Write(c.file, std::string("1 ") + c.file + "\n");
    add.push_back(c.file);
    edit.push_back(c.file);
  }
  ASSERT_EQ(Kx(add).status, 0);
  ASSERT_GT(Submit("first"), 0);
  ASSERT_EQ(B({"sync"}).status, 0);
  ASSERT_EQ(Kx(edit).status, 0);
  for (const Case& c : cases) Write(c.file, std::string("2 ") + c.file + "\n");
  ASSERT_GT(Submit("second"), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.prepare) c.prepare();
    KxResult r = B(c.cmd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = c.out;
    for (size_t at; (at = out.find('@')) != std::string::npos;) out.replace(at, 1, b);
    EXPECT_EQ(r.out, out);
    std::string local = std::string(c.file) == "mv/f" ? "moved/f" : c.file;
    if (c.content.empty()) {
      EXPECT_FALSE(Exists(b + "/" + local));
    } else {
      EXPECT_EQ(KxdServer::ReadFile(b + "/" + local), c.content);
    }
    std::map<std::string, int> have = HaveOfB();
    auto it = have.find(c.file);
    EXPECT_EQ(it == have.end() ? 0 : it->second, c.have);
    if (std::string(c.file) == "mv/f") {
      EXPECT_FALSE(Exists(b + "/mv/f"));
    }
    // Put the view back for the next case.
    OtherView({"//depot/... //other-ws/..."});
  }
  // What flush recorded is what a forced sync delivers.
  KxResult r = B({"sync", "-f", "fl/f"});
  EXPECT_EQ(r.out, "//depot/fl/f#2 - refreshing " + b + "/fl/f\n");
  EXPECT_EQ(KxdServer::ReadFile(b + "/fl/f"), "2 fl/f\n");
}

}  // namespace
