// RCS archive figures (bench/diff/run): a 20,000-line file with 999
// revisions, each changing 10 scattered lines of the one before, stored as
// an RCS archive; then, best of 5 runs each (wall clock, the archive
// restored before every run):
//   rcs.checkin.ms   check-in of revision 1.1000 through LbrRcs (read and
//                    parse the archive, delta against the head, write the
//                    new file, fsync, rename)
//   rcs.checkout.ms  check-out of revision 1.1 of the 1,000-revision
//                    archive (999 edit scripts applied to the piece table,
//                    content read in 4096-byte blocks)
//   rcs.checkin.cpu.ms, rcs.checkout.cpu.ms  the same in processor time
// Usage: rcs_bench WORKDIR
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lbr/lbrrcs.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

constexpr int kLines = 20000;
constexpr int kRevs = 999;
constexpr int kChanged = 10;

std::string Line(int rev, int line) {
  return "line " + std::to_string(line) + " of revision " + std::to_string(rev) +
         " -- some ordinary text @ here\n";
}

std::string Quote(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '@') out += '@';
  }
  return out;
}

// Writes the archive directly: the head whole, older revisions as the
// reverse scripts that restore the lines each newer one changed.
void MakeArchive(const std::string& path, std::vector<std::string>* finalLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; i++) lines.push_back(Line(1, i));
  std::vector<std::string> scripts(kRevs + 1);  // scripts[r]: from r+1 back to r
  unsigned seed = 12345;
  for (int r = 1; r < kRevs; r++) {
    std::vector<int> at;
    for (int k = 0; k < kChanged; k++) {
      seed = seed * 1103515245u + 12345u;
      at.push_back((int)((seed >> 8) % (kLines / kChanged)) + k * (kLines / kChanged));
    }
    std::string s;
    for (int p : at) {
      const std::string at1 = std::to_string(p + 1);
      s += "d";
      s += at1;
      s += " 1\na";
      s += at1;
      s += " 1\n";
      s += lines[(size_t)p];
      lines[(size_t)p] = Line(r + 1, p);
    }
    scripts[(size_t)r] = s;
  }
  std::string f = "head     1." + std::to_string(kRevs) +
                  ";\naccess   ;\nsymbols  ;\nlocks    ;comment  @@;\n\n";
  for (int r = kRevs; r >= 1; r--) {
    f += "\n1." + std::to_string(r) + "\ndate     2020.01.01.00.00.00;  author kx;  state Exp;\n";
    f += "branches ;\nnext     " + (r > 1 ? "1." + std::to_string(r - 1) : std::string()) + ";\n";
  }
  f += "\n\ndesc\n@@\n";
  for (int r = kRevs; r >= 1; r--) {
    f += "\n\n1." + std::to_string(r) + "\nlog\n@@\ntext\n@";
    if (r == kRevs) {
      std::string all;
      for (const std::string& l : lines) all += l;
      f += Quote(all);
    } else {
      f += Quote(scripts[(size_t)r]);
    }
    f += "@\n";
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (!out || fwrite(f.data(), 1, f.size(), out) != f.size() || fclose(out) != 0) {
    perror(path.c_str());
    exit(1);
  }
  *finalLines = lines;
}

void Copy(const std::string& from, const std::string& to) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  if (system(cmd.c_str()) != 0) exit(1);
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Processor time (user + system) of this process so far, in milliseconds;
// other work on the machine disturbs it far less than wall time.
double CpuMs() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rcs_bench WORKDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string seed = dir + "/seed,v", file = dir + "/f";
  std::vector<std::string> lines;
  MakeArchive(seed, &lines);

  // The 1,000th revision changes 10 more lines.
  std::string content;
  for (int i = 0; i < kLines; i++) content += (i % 2000 == 7) ? Line(1000, i) : lines[(size_t)i];

  double bestIn = 1e18, bestOut = 1e18, cpuIn = 1e18, cpuOut = 1e18;
  std::string first;
  for (int run = 0; run < 5; run++) {
    Copy(seed, file + ",v");
    Error e;
    double c0 = CpuMs();
    auto t0 = std::chrono::steady_clock::now();
    LbrRcs in(StrRef(file.c_str()), StrRef("1.1000"));
    in.Open(true, &e);
    for (size_t i = 0; i < content.size(); i += kFileBlock)
      in.Write(content.data() + i, (int)std::min((size_t)kFileBlock, content.size() - i), &e);
    in.Close(&e);
    in.Commit(&e);
    auto t1 = std::chrono::steady_clock::now();
    double c1 = CpuMs();
    if (e.Test()) {
      fprintf(stderr, "checkin: %s\n", e.Text().Text());
      return 1;
    }
    bestIn = std::min(bestIn, Ms(t0, t1));
    cpuIn = std::min(cpuIn, c1 - c0);

    double c2 = CpuMs();
    auto t2 = std::chrono::steady_clock::now();
    LbrRcs out(StrRef(file.c_str()), StrRef("1.1"));
    out.Open(false, &e);
    std::string got;
    char buf[kFileBlock];
    int n;
    while ((n = out.Read(buf, sizeof buf, &e)) > 0) got.append(buf, (size_t)n);
    out.Close(&e);
    auto t3 = std::chrono::steady_clock::now();
    double c3 = CpuMs();
    if (e.Test()) {
      fprintf(stderr, "checkout: %s\n", e.Text().Text());
      return 1;
    }
    bestOut = std::min(bestOut, Ms(t2, t3));
    cpuOut = std::min(cpuOut, c3 - c2);
    first = got;
  }
  // The content must be revision 1's, or the figure means nothing.
  std::string want;
  for (int i = 0; i < kLines; i++) want += Line(1, i);
  if (first != want) {
    fprintf(stderr, "checkout of 1.1 returned the wrong content\n");
    return 1;
  }
  printf("BENCH rcs.checkin.ms %.1f ms\n", bestIn);
  printf("BENCH rcs.checkout.ms %.1f ms\n", bestOut);
  printf("BENCH rcs.checkin.cpu.ms %.1f ms\n", cpuIn);
  printf("BENCH rcs.checkout.cpu.ms %.1f ms\n", cpuOut);
  return 0;
}
