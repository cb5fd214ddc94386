// A workspace "tester-ws" rooted in the harness's workspace directory and
// revisions made without submit: full-copy archives written under the
// server root and their db.rev / db.revcx / db.change rows loaded by a journal
// replay (kxd -jr).  Used by the sync and reading-command tests.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

class RevTest : public KxdTest {
 protected:
  void SetUp() override {
    KxdTest::SetUp();
    ws = server.Workspace();
    Client("tester-ws", ws, {"//depot/... //tester-ws/..."});
  }

  // Creates or replaces a workspace: the form kx proposes (or the stored
  // one) with this root, view and, when given, options.
  void Client(const std::string& name, const std::string& root,
              const std::vector<std::string>& view, const std::string& options = "") {
    WorkspaceSpec spec{.view = view, .root = root};
    if (!options.empty()) spec.fields["Options"] = options;
    ASSERT_TRUE(server.MakeWorkspace({{"KXCLIENT", name}}, "", spec));
  }

  struct Rev {
    std::string file;  // below //depot/
    std::string content;
    int action = 1;    // 0 add, 1 edit, 2 delete
  };
  // One change of revisions: each file's next revision.  Returns the
  // change number.
  int Commit(const std::vector<Rev>& revs, long long date = 0) {
    int change = ++changes_;
    if (!date) date = 1700000000 + change * 100;
    std::string jnl;
    for (const Rev& r : revs) {
      int rev = ++heads_[r.file];
      std::string dir = server.Root() + "/depot/" + r.file + ",d";
      MakeDirs(dir);
      if (r.action != 2) KxdServer::WriteFile(dir + "/1." + std::to_string(rev), r.content);
      contents_[r.file + "#" + std::to_string(rev)] = r.action == 2 ? "" : r.content;
      actions_[r.file + "#" + std::to_string(rev)] = r.action;
      char line[4096];
      snprintf(line, sizeof line,
               "@pv@ 7 @db.rev@ @//depot/%s@ %d 1 %d %d %lld %lld %s %zu 0 0 @//depot/%s@ @1.%d@ 1 \n",
               r.file.c_str(), rev, r.action, change, date, date,
               Md5Digest(r.action == 2 ? "" : r.content).c_str(),
               r.action == 2 ? (size_t)0 : r.content.size(), r.file.c_str(), rev);
      jnl += line;
      // The change's index of its revisions (what describe lists).
      snprintf(line, sizeof line, "@pv@ 0 @db.revcx@ %d @//depot/%s@ %d %d \n", change,
               r.file.c_str(), rev, r.action);
      jnl += line;
    }
    char line[512];
    snprintf(line, sizeof line,
             "@pv@ 0 @db.change@ %d %d @tester-ws@ @tester@ %lld 1 @change %d@ \n", change,
             change, date, change);
    jnl += line;
    snprintf(line, sizeof line, "@pv@ 0 @db.counters@ @change@ %d \n", change);
    jnl += line;
    jnl += "@ex@ 1 1 \n";  // a restore applies a transaction once it has ended
    server.LoadJournal(jnl, "revs.jnl");
    return change;
  }
  // Opens a file in the workspace's default change (a db.working row).
  void Open(const std::string& f, int action, int haveRev) {
    char line[1024];
    snprintf(line, sizeof line,
             "@pv@ 7 @db.working@ @//tester-ws/%s@ @//depot/%s@ @tester-ws@ @tester@ %d %d 0 1 %d 0 0 "
             "0 00000000000000000000000000000000 0 0 0 \n",
             f.c_str(), f.c_str(), haveRev, haveRev, action);
    server.LoadJournal(std::string(line) + "@ex@ 1 1 \n", "open.jnl");
  }
  int Head(const std::string& f) { return heads_[f]; }
  std::string Content(const std::string& f, int rev) {
    return contents_[f + "#" + std::to_string(rev)];
  }

  KxResult Sync(std::vector<std::string> args, const std::string& client = "") {
    args.insert(args.begin(), "sync");
    if (!client.empty()) args.insert(args.begin(), {"-c", client});
    return server.Kx(args);
  }
  // db.have of the workspace as "file#rev" lines (through the have command).
  std::string Have(const std::string& client = "tester-ws") {
    return server.Kx({"-c", client, "have"}).out;
  }
  std::string Local(const std::string& f) { return KxdServer::ReadFile(ws + "/" + f); }

  std::string ws;
  int changes_ = 0;
  std::map<std::string, int> heads_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, int> actions_;
};

