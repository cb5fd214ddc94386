// Protections benchmark.
//
//   protect_bench KXD KX WORKDIR [FILES]
//
// A protections table of 2,000 lines and 200 groups (the user in ten groups
// directly and ten more through subgroups; user, group, host-pattern and
// exclusion lines), and FILES (default 100,000) revisions.  Prints:
//   BENCH protect.maps.us     reading the table and the caller's groups and
//                             building the access and list maps for one
//                             command, microseconds (goal < 2,000)
//   BENCH protect.files.seconds        kx files //... under that table
//   BENCH protect.files.empty.seconds  the same with an empty table
//   BENCH protect.files.ratio          the two (goal <= 1.3)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db/dbenv.h"
#include "db/upgrade.h"
#include "policy/protections.h"

extern char** environ;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pid_t Spawn(const std::vector<std::string>& args, const char* out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Wait(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Transaction markers: a restore replays only what a transaction's end
// marker closes ("@ex@ pid time"); "@mx@" marks a flush in the middle of a
// long one.
const char kEndMarker[] = "@ex@ 1 1700000000 \n";
const char kMidMarker[] = "@mx@ 1 1700000000 \n";

std::string ProtectJournal() {
  std::string j;
  char line[512];
  int seq = 0;
  auto add = [&](const char* mode, bool group, const std::string& name, const char* host,
                 const std::string& path) {
    int perm = PolicyModeBits(StrRef(mode));
    bool ex = path[0] == '-';
    snprintf(line, sizeof line, "@pv@ 4 @db.protect@ %d %d @%s@ @%s@ %d %d @%s@ \n", seq++,
             group ? 1 : 0, name.c_str(), host, perm, ex ? 1 : 0, path.c_str() + (ex ? 1 : 0));
    j += line;
  };
  add("read", false, "*", "*", "//depot/...");
  for (int i = 1; i < 2000; i++) {
    char proj[64], g[16], other[16];
    snprintf(proj, sizeof proj, "//depot/proj%d", i % 500);
    snprintf(g, sizeof g, "g%d", i % 200);
    snprintf(other, sizeof other, "other%d", i % 50);
    std::string p(proj);
    switch (i % 4) {
      case 0: add("read", true, g, "*", p + "/..."); break;
      case 1: add("write", false, other, "*", p + "/..."); break;
      case 2: add("read", true, g, "10.0.*", std::string("-").append(p).append("/private/...")); break;
      case 3: add("open", true, g, "*", p + "/src/..."); break;
    }
  }
  j += kEndMarker;
  return j;
}

std::string GroupJournal() {
  std::string j;
  char line[256];
  for (int g = 0; g < 200; g++) {
    std::vector<std::pair<std::string, int>> members;
    if (g < 10) members.push_back({"bench", 0});
    if (g >= 10 && g < 20) members.push_back({"g" + std::to_string(g - 10), 1});
    for (int u = 0; u < 5; u++) members.push_back({"other" + std::to_string((g * 5 + u) % 50), 0});
    for (auto& [m, sub] : members) {
      snprintf(line, sizeof line, "@pv@ 5 @db.group@ @%s@ @g%d@ %d 0 0 0 0 \n", m.c_str(), g, sub);
      j += line;
    }
  }
  j += kEndMarker;
  return j;
}

std::string RevJournal(int files) {
  std::string j;
  j.reserve((size_t)files * 140);
  char line[512];
  const char* dirs[] = {"src", "doc", "private"};
  for (int n = 0; n < files; n++) {
    char path[128];
    snprintf(path, sizeof path, "//depot/proj%d/%s/f%d.c", n % 500, dirs[n % 3], n);
    snprintf(line, sizeof line,
             "@pv@ 7 @db.rev@ @%s@ 1 1 0 1 1700000000 1700000000 "
             "00000000000000000000000000000000 10 0 0 @%s@ @1.1@ 1 \n",
             path, path);
    j += line;
    // A long transaction is flushed part by part, as the server writes it.
    if (n % 10000 == 9999) j += kMidMarker;
  }
  j += "@pv@ 0 @db.change@ 1 1 @ws@ @bench@ 1700000000 1 @bench files@ \n";
  j += "@pv@ 0 @db.counters@ @change@ 1 \n";
  j += "@pv@ 0 @db.counters@ @upgrade@ " + std::to_string(kDbUpgradeLevel) + " \n";
  j += kEndMarker;
  return j;
}

// A port nothing listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, (sockaddr*)&sa, sizeof sa);
  getsockname(fd, (sockaddr*)&sa, &len);
  close(fd);
  return ntohs(sa.sin_port);
}

bool Restore(const std::string& kxd, const std::string& root, const std::string& jnl) {
  if (system(("mkdir -p '" + root + "'").c_str()) != 0) return false;
  return Wait(Spawn({kxd, "-r", root, "-J", "off", "-jr", jnl}, "/dev/null")) == 0;
}

// Seconds of the fastest of `runs` 'kx files //...' against a kxd on root.
double FilesSeconds(const std::string& kxd, const std::string& kx, const std::string& root,
                    int port, int runs, long* lines) {
  std::string addr = "127.0.0.1:" + std::to_string(port);
  pid_t server = Spawn({kxd, "-r", root, "-p", addr, "-L", root + "/log"}, "/dev/null");
  setenv("KXPORT", addr.c_str(), 1);
  setenv("KXUSER", "bench", 1);
  setenv("KXCLIENT", "ws", 1);
  unsetenv("KXPASSWD");
  // Wait until it answers.
  bool up = false;
  for (int i = 0; i < 200 && !up; i++) {
    up = Wait(Spawn({kx, "counters"}, "/dev/null")) == 0;
    if (!up) usleep(50000);
  }
  if (!up) {
    fprintf(stderr, "kxd on %s did not answer\n", root.c_str());
    kill(server, SIGTERM);
    Wait(server);
    return -1;
  }
  std::string out = root + "/../files.out";
  double best = 1e9;
  for (int r = 0; r < runs; r++) {
    double t0 = Now();
    Wait(Spawn({kx, "files", "//..."}, out.c_str()));
    best = std::min(best, Now() - t0);
  }
  std::ifstream in(out);
  std::string l;
  *lines = 0;
  while (std::getline(in, l)) ++*lines;
  kill(server, SIGTERM);
  Wait(server);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: protect_bench KXD KX WORKDIR [FILES]\n");
    return 2;
  }
  std::string kxd = argv[1], kx = argv[2], work = argv[3];
  int files = argc > 4 ? atoi(argv[4]) : 100000;
  std::string revs = RevJournal(files);
  std::string withTable = work + "/with.jnl", without = work + "/without.jnl";
  std::ofstream(withTable) << revs << GroupJournal() << ProtectJournal();
  std::ofstream(without) << revs << GroupJournal();
  std::string rootA = work + "/with", rootB = work + "/without";
  if (!Restore(kxd, rootA, withTable) || !Restore(kxd, rootB, without)) {
    fprintf(stderr, "restore failed\n");
    return 1;
  }

  // The maps of one command, read from the tables each time as a command
  // does.
  {
    DbEnv env;
    Error e;
    env.Open(StrRef(rootA.c_str()), nullptr, true, &e);
    if (e.Test()) {
      fprintf(stderr, "open failed\n");
      return 1;
    }
    const int kRounds = 300;
    size_t lines = 0;
    double t0 = Now();
    for (int i = 0; i < kRounds; i++) {
      PolicyProtections p;
      p.Load(&env, StrRef("bench"), StrRef("127.0.0.1"), &e);
      PolicyMaps maps;
      p.Rights(PR_READ, &maps, &e);
      maps.access.Check(0, StrRef("//depot/proj1/src/x.c"));  // builds its index
      lines += (size_t)maps.access.Count();
    }
    double us = (Now() - t0) / kRounds * 1e6;
    if (e.Test()) {
      fprintf(stderr, "maps failed\n");
      return 1;
    }
    printf("BENCH protect.maps.us %.0f us\n", us);
    printf("BENCH protect.maps.lines %zu lines\n", lines / kRounds);
    env.Close(&e);
  }

  long withLines = 0, withoutLines = 0;
  double a = FilesSeconds(kxd, kx, rootA, FreePort(), 3, &withLines);
  double b = FilesSeconds(kxd, kx, rootB, FreePort(), 3, &withoutLines);
  if (a < 0 || b < 0 || withLines != files || withoutLines != files) {
    fprintf(stderr, "files listed: %ld with the table, %ld without (of %d); no figures\n",
            withLines, withoutLines, files);
    return 1;
  }
  printf("BENCH protect.files.seconds %.3f s\n", a);
  printf("BENCH protect.files.empty.seconds %.3f s\n", b);
  printf("BENCH protect.files.ratio %.2f\n", a / b);
  return 0;
}
