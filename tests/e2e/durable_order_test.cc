// What survives a power loss depends on the order of kxd's syncs, renames,
// removals and truncations, observed here in the real kxd through a
// preloaded recorder of those calls:
//  - an archive file written for a submit is on disk under its temporary
//    name before a rename gives it the archive's name (an RCS file holds
//    every acknowledged revision of its depot file).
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

bool IsRename(const Call& c) { return c.op == "rename" || c.op == "rename-noreplace" || c.op == "link"; }
bool Syncs(const Call& c, const std::string& path) {
  return (c.op == "fsync" && c.path == path) || c.op == "syncfs";
}
bool Under(const std::string& path, const std::string& dir) { return path.rfind(dir + "/", 0) == 0; }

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
    EXPECT_TRUE(synced) << c.to << " took the content of " << c.path
                        << " before it was synced:\n" << trace.Text();
  }
  // Each file's new revision went into place: its RCS file was replaced,
  // or its revision's own file made.
  for (const char* archive : {"/k.txt,v", "/t.txt,v", "/b.bin,d/1.2", "/c.bin,d/1.2.gz"})
    EXPECT_EQ(named[depot + archive], 1) << archive << "\n" << trace.Text();
  EXPECT_EQ(server.Kx({"print", "-q", "//depot/k.txt#1"}).out, "first $Id: //depot/k.txt#1 $\n");
  EXPECT_EQ(server.Kx({"verify", "-q", "//..."}).status, 0);
}

}  // namespace
