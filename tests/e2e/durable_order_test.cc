// What survives a power loss depends on the order of kxd's syncs, renames,
// removals and truncations, observed here in the real kxd through a
// preloaded recorder of those calls:
//  - an archive file written for a submit is on disk under its temporary
//    name before a rename gives it the archive's name (an RCS file holds
//    every acknowledged revision of its depot file);
//  - a journal rotation makes every table's rollback file durable before it
//    cuts the live journal (a rollback header a commit cleared unsynced is
//    judged by the journal after a crash), and the rollback files it
//    removes after stay removed (their directory is synced);
//  - a checkpoint or saved journal never replaces a file of that name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "harness.h"
#include "common/server_user.h"

namespace {

struct Call {
  std::string pid, op, path, to;
};

// A recording in the making: the file the recorder appends to, and the
// environment that loads it into kxd.
class Trace {
 public:
  explicit Trace(const std::string& path) : path_(path) {
    KxdServer::WriteFile(path_, "");
    chmod(path_.c_str(), 0666);  // the server's user appends to it
  }
  std::map<std::string, std::string> Env() const {
    return {{"LD_PRELOAD", ServerUserProgram(KX_CALL_TRACE_SHIM)},
            {"KX_CALL_TRACE", path_},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }
  void Clear() { KxdServer::WriteFile(path_, ""); }
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::istringstream in(KxdServer::ReadFile(path_));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      Call c;
      words >> c.pid >> c.op >> c.path >> c.to;
      calls.push_back(c);
    }
    return calls;
  }
  std::string Text() const { return KxdServer::ReadFile(path_); }

 private:
  std::string path_;
};

bool IsRename(const Call& c) {
  return c.op == "rename" || c.op == "rename-noreplace" || c.op == "link";
}
bool Syncs(const Call& c, const std::string& path) {
  return (c.op == "fsync" && c.path == path) || c.op == "syncfs";
}
bool Under(const std::string& path, const std::string& dir) {
  return path.rfind(dir + "/", 0) == 0;
}

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Every archive file a submit gives its name was synced under its
// temporary name first, whether it replaces an archive (RCS, keywords or
// not) or is a revision's own file (a full copy).
TEST(DurableOrder, ArchivesAreSyncedBeforeTheyTakeTheirNames) {
  KxdServer server;
  Trace trace(server.Dir() + "/calls");
  ASSERT_TRUE(server.Start({}, trace.Env())) << server.StartError();
  ASSERT_TRUE(server.MakeWorkspace());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"k.txt", "ktext"}, {"t.txt", "text"}, {"b.bin", "binary+F"}, {"c.bin", "binary"}};
  for (const auto& [name, type] : files) {
    server.Write(name, "first $Id$\n");
    ASSERT_EQ(server.Kx({"add", "-t", type, name}).status, 0);
  }
  ASSERT_EQ(server.Kx({"submit", "-d", "first"}).status, 0);
  std::vector<std::string> edit = {"edit"};
  for (const auto& f : files) edit.push_back(f.first);
  ASSERT_EQ(server.Kx(edit).status, 0);
  for (const auto& f : files) server.Write(f.first, "second $Id$\n");
  trace.Clear();
  KxResult r = server.Kx({"submit", "-d", "second"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::string depot = Canonical(server.Root()) + "/depot";
  std::vector<Call> calls = trace.Calls();
  std::map<std::string, int> named;  // archive file -> renames into it
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    if (!IsRename(c) || !Under(c.to, depot)) continue;
    named[c.to]++;
    bool synced = false;
    for (size_t k = 0; k < i && !synced; k++) synced = Syncs(calls[k], c.path);
    EXPECT_TRUE(synced) << c.to << " took the content of " << c.path << " before it was synced:\n"
                        << trace.Text();
  }
  // Each file's new revision went into place: its RCS file was replaced,
  // or its revision's own file made.
  for (const char* archive : {"/k.txt,v", "/t.txt,v", "/b.bin,d/1.2", "/c.bin,d/1.2.gz"})
    EXPECT_EQ(named[depot + archive], 1) << archive << "\n" << trace.Text();
  EXPECT_EQ(server.Kx({"print", "-q", "//depot/k.txt#1"}).out, "first $Id: //depot/k.txt#1 $\n");
  EXPECT_EQ(server.Kx({"verify", "-q", "//..."}).status, 0);
}

// A rotation (-jj) while the server runs: every rollback file is synced
// after the rotation's own commit (the last journal sync before the cut)
// and before the journal is cut; every rollback file removed afterwards
// is followed by a sync of its directory.
TEST(DurableOrder, RotationMakesCommitsDurableBeforeItCutsTheJournal) {
  KxdServer server;
  ASSERT_TRUE(server.Start()) << server.StartError();
  // Commands that write several tables, so that several rollback files
  // exist, each with a header its commit cleared.
  ASSERT_TRUE(server.MakeWorkspace());
  server.Write("a.txt", "a\n");
  ASSERT_EQ(server.Kx({"add", "a.txt"}).status, 0);
  ASSERT_EQ(server.Kx({"submit", "-d", "a"}).status, 0);
  ASSERT_EQ(server.Kx({"counter", "c", "1"}).status, 0);
  std::string root = Canonical(server.Root());
  std::vector<std::string> rollbacks;
  for (const auto& ent : std::filesystem::directory_iterator(root)) {
    std::string p = ent.path().string();
    if (p.size() > 9 && p.compare(p.size() - 9, 9, ".rollback") == 0) rollbacks.push_back(p);
  }
  ASSERT_GE(rollbacks.size(), 4u);

  Trace trace(server.Dir() + "/calls");
  KxResult jj =
      KxdServer::Run({KxdServer::KxdPath(), "-r", server.Root(), "-jj"}, "", trace.Env(), "");
  ASSERT_EQ(jj.status, 0) << jj.out << jj.err;
  std::vector<Call> calls = trace.Calls();
  size_t cut = calls.size(), committed = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i].op == "truncate" && calls[i].path == root + "/journal") {
      cut = i;
      break;
    }
    if (calls[i].op == "fsync" && calls[i].path == root + "/journal") committed = i;
  }
  ASSERT_LT(cut, calls.size()) << trace.Text();
  ASSERT_GT(committed, 0u) << trace.Text();
  for (const std::string& rb : rollbacks) {
    bool synced = false;
    for (size_t k = committed + 1; k < cut && !synced; k++) synced = Syncs(calls[k], rb);
    EXPECT_TRUE(synced) << rb << " was not synced before the journal was cut:\n" << trace.Text();
  }
  int removed = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    if (c.op != "unlink" || c.path.find(".rollback") == std::string::npos) continue;
    removed++;
    bool dirSynced = false;
    for (size_t k = i + 1; k < calls.size() && !dirSynced; k++)
      dirSynced = Syncs(calls[k], root + "/");
    EXPECT_TRUE(dirSynced) << "removal of " << c.path << " never made durable:\n" << trace.Text();
  }
  EXPECT_GT(removed, 0) << trace.Text();
}

// A saved journal or checkpoint whose name is taken (after a power loss
// set the journal counter back, the file under the next number may be the
// only copy of the changes it holds) is never replaced: the rotation fails
// and leaves the file, the live journal and the numbering as they were;
// with the file moved away the same number is used.
TEST(DurableOrder, RotationNeverReplacesASavedJournalOrCheckpoint) {
  struct Case {
    const char* flag;
    const char* taken;
  } cases[] = {{"-jj", "journal.0"}, {"-jc", "checkpoint.1"}, {"-jc", "journal.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " with " + c.taken + " there");
    KxdServer server;
    ASSERT_TRUE(server.Start()) << server.StartError();
    ASSERT_EQ(server.Kx({"counter", "c", "1"}).status, 0);
    server.Stop();
    std::string root = server.Root();
    std::string taken = root + "/" + c.taken;
    KxdServer::WriteFile(taken, "the only copy\n");
    std::string journal = KxdServer::ReadFile(root + "/journal");

    KxResult r = Kxd({"-r", root, c.flag});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find(std::string("'") + c.taken +
                         "' already exists and is never replaced: it may be the only copy of "
                         "what it holds."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(KxdServer::ReadFile(taken), "the only copy\n");
    // The live journal still holds everything (and the counter's return).
    EXPECT_EQ(KxdServer::ReadFile(root + "/journal").find(journal), 0u);
    for (const char* made : {"checkpoint.1", "journal.0"}) {
      if (std::string(made) != c.taken) {
        EXPECT_FALSE(Exists(root + "/" + made)) << made;
      }
    }
    for (const auto& ent : std::filesystem::directory_iterator(root)) {
      EXPECT_NE(ent.path().filename().string().rfind("tmp.", 0), 0u) << ent.path();
    }

    ASSERT_EQ(rename(taken.c_str(), (taken + ".moved").c_str()), 0);
    KxResult again = Kxd({"-r", root, c.flag});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("Saving journal to journal.0..."), std::string::npos) << again.out;
    // The saved journal holds what the live one held.
    EXPECT_EQ(KxdServer::ReadFile(root + "/journal.0").find(journal), 0u);
  }
}

}  // namespace
