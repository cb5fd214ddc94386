// Submits survive a server killed at any point: several workspaces submit
// while the whole server process group is SIGKILLed at random moments;
// after each restart every submitted changelist holds all of its files
// with the content that was sent, every acknowledged submit is there, the
// database checks clean, and a checkpoint plus the journal rebuild the
// same tables.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

constexpr int kClients = 3;
constexpr int kFiles = 3;
constexpr int kRounds = 3;

class SubmitDurability : public KxdTest {
 protected:
  std::string Dir(int k) { return server.Dir() + "/ws" + std::to_string(k); }
  std::map<std::string, std::string> Env(int k) {
    return {{"KXCLIENT", "ws" + std::to_string(k)}, {"KXUSER", "u" + std::to_string(k)}};
  }
  KxResult As(int k, const std::vector<std::string>& args, const std::string& in = "") {
    return server.Kx(args, in, Env(k), Dir(k));
  }
  std::string File(int, int j) { return "f" + std::to_string(j) + ".txt"; }
  std::string Depot(int k, int j) { return "//depot/ws" + std::to_string(k) + "/" + File(k, j); }
  void Write(int k, int j, const std::string& text) {
    KxdServer::WriteWorkFile(Dir(k) + "/" + File(k, j), text);
  }
};

TEST_F(SubmitDurability, KilledServerKeepsEverySubmitWholeOrAbsent) {
  for (int k = 0; k < kClients; k++) {
    MakeDirs(Dir(k));
    // Each workspace maps only its own directory of the depot.
    std::string n = std::to_string(k);
    ASSERT_TRUE(server.MakeWorkspace(Env(k), Dir(k), {.view = {"//depot/ws" + n + "/... //ws" + n + "/..."}}));
    for (int j = 0; j < kFiles; j++) Write(k, j, "base\n");
    // File 0 keeps only its head revision: each submit writes its new
    // archive file and drops the old one, which must never leave the
    // committed head unreadable.
    ASSERT_EQ(As(k, {"add", "-t", "text+S", File(k, 0)}).status, 0);
    std::vector<std::string> add = {"add"};
    for (int j = 1; j < kFiles; j++) add.push_back(File(k, j));
    ASSERT_EQ(As(k, add).status, 0);
    ASSERT_EQ(As(k, {"submit", "-d", "base"}).status, 0);
  }
  ASSERT_EQ(Kxd({"-r", server.Root(), "-jc"}).status, 0);

  // What each acknowledged change wrote: change -> (depot file -> content).
  std::map<long, std::map<std::string, std::string>> acked;
  std::mutex ackedLock;
  std::mt19937 rng(12345);
  for (int round = 0; round < kRounds; round++) {
    std::atomic<bool> stop{false};
    std::atomic<int> submits{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; k++) {
      threads.emplace_back([&, k] {
        // Whatever a killed submit left open goes first.
        As(k, {"revert", "//..."});
        for (int i = 0; !stop && i < 50; i++) {
          std::vector<std::string> edit = {"edit"};
          for (int j = 0; j < kFiles; j++) edit.push_back(File(k, j));
          if (As(k, edit).status != 0) return;
          std::map<std::string, std::string> content;
          for (int j = 0; j < kFiles; j++) {
            std::string text = "ws" + std::to_string(k) + " round " + std::to_string(round) +
                               " try " + std::to_string(i) + " file " + std::to_string(j) + "\n";
            Write(k, j, text);
            content[Depot(k, j)] = text;
          }
          KxResult r = As(k, {"submit", "-d", "r" + std::to_string(round)});
          long n = SubmittedChange(r.out);
          if (n > 0) {
            std::lock_guard<std::mutex> g(ackedLock);
            acked[n] = content;
            submits++;
          }
          if (r.status != 0) return;
        }
      });
    }
    // Let a few submits through, then kill at a random moment.
    for (int waited = 0; waited < 500 && submits < 2; waited++) usleep(10000);
    usleep(std::uniform_int_distribution<int>(0, 150000)(rng));
    kill(-server.Pid(), SIGKILL);
    stop = true;
    for (auto& t : threads) t.join();
    ASSERT_TRUE(server.Start()) << server.StartError();

    // Every submitted change is whole, with the content sent.
    KxResult changes = As(0, {"changes", "-s", "submitted"});
    ASSERT_EQ(changes.status, 0) << changes.err;
    std::set<long> seen;
    std::istringstream lines(changes.out);
    std::string line;
    while (std::getline(lines, line)) {
      long n = std::strtol(line.c_str() + 7, nullptr, 10);
      seen.insert(n);
      KxResult d = As(0, {"describe", "-s", std::to_string(n)});
      int files = 0;
      for (size_t at = 0; (at = d.out.find("\n... //depot/", at)) != std::string::npos; at++) files++;
      EXPECT_EQ(files, kFiles) << d.out;
    }
    std::lock_guard<std::mutex> g(ackedLock);
    for (auto& [n, content] : acked) {
      EXPECT_TRUE(seen.count(n)) << "acknowledged change " << n << " is missing";
      for (auto& [file, text] : content) {
        // Only the head of a head-only file keeps content (checked by
        // verify below).
        if (file.find("/" + File(0, 0)) != std::string::npos) continue;
        // The revision of that change has exactly the content sent.
        KxResult p = As(0, {"print", "-q", file + "@=" + std::to_string(n)});
        EXPECT_EQ(p.out, text) << file << "@=" << n << " " << p.err;
      }
    }
    KxResult verify = As(0, {"verify", "-q", "//..."});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }
  // Submits went through in every round, so the checks above had work.
  EXPECT_GE(acked.size(), (size_t)kRounds);
  server.Stop();
  // The tables are whole, and the checkpoint and the journal after it
  // rebuild the same ones.
  ExpectVerifiedAndRebuilt(server);
}

}  // namespace
