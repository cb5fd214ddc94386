// fsbench: the FileSys operations the ./run script times.
//
//   fsbench copy SRC DST       Copy() in 4096-byte blocks (binary files)
//   fsbench digest FILE        Digest(): MD5, printed like md5sum's hash
//   fsbench gzip SRC DST       read SRC, write DST through FileIOGzip
//   fsbench text FILE MB       make a text file of MB megabytes
//   fsbench time CMD...        run CMD, print its wall time and its CPU
//                              time (user + system, children included)
//
// Exit status 1 and the error text on failure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/error.h"
#include "sys/filesys.h"

namespace {

int Fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.Text(EF_NEWLINE).Text());
  return 1;
}

std::unique_ptr<FileSys> File(LocalFileType t, const char* path) {
  std::unique_ptr<FileSys> f(CreateFile(t));
  f->Set(path);
  f->SetPerms(FPM_RW);
  return f;
}

int Copy(const char* src, const char* dst) {
  Error e;
  auto s = File(LFT_BINARY, src);
  auto d = File(LFT_BINARY, dst);
  s->Copy(d.get(), FPM_RW, &e);
  return e.Test() ? Fail(e) : 0;
}

int Digest(const char* path) {
  Error e;
  StrBuf md;
  File(LFT_BINARY, path)->Digest(&md, &e);
  if (e.Test()) return Fail(e);
  std::printf("%s\n", md.Text());
  return 0;
}

int Gzip(const char* src, const char* dst) {
  Error e;
  auto s = File(LFT_BINARY, src);
  auto d = File(LFT_GZIP, dst);
  s->Open(FOM_READ, &e);
  if (!e.Test()) d->Open(FOM_WRITE, &e);
  char buf[kFileBlock];
  while (!e.Test()) {
    int n = s->Read(buf, sizeof buf, &e);
    if (n <= 0) break;
    d->Write(buf, n, &e);
  }
  d->Close(&e);
  s->Close(&e);
  return e.Test() ? Fail(e) : 0;
}

// Words drawn from a small vocabulary with numbers mixed in: compresses
// about as well as source code or prose.
int Text(const char* path, long mb) {
  static const char* kWords[] = {"the", "file", "revision", "change", "client", "depot",
                                 "server", "integrate", "of", "and", "to", "a", "branch",
                                 "label", "submit", "workspace", "return", "if", "else",
                                 "int", "for", "while", "error", "buffer", "length"};
  FILE* f = std::fopen(path, "w");
  if (!f) return 1;
  unsigned state = 12345;
  long size = 0, limit = mb << 20;
  std::string line;
  while (size < limit) {
    line.clear();
    int words = 4 + (int)((state >> 16) % 10);
    for (int i = 0; i < words; i++) {
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 7 == 0)
        line += std::to_string((state >> 8) % 100000);
      else
        line += kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
      line += ' ';
    }
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), f);
    size += (long)line.size();
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int Time(char** argv) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru = {};
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%.4f %.4f\n", (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9,
              cpu);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "copy" && argc == 4) return Copy(argv[2], argv[3]);
  if (cmd == "digest" && argc == 3) return Digest(argv[2]);
  if (cmd == "gzip" && argc == 4) return Gzip(argv[2], argv[3]);
  if (cmd == "text" && argc == 4) return Text(argv[2], std::atol(argv[3]));
  if (cmd == "time" && argc >= 3) return Time(argv + 2);
  std::fprintf(stderr, "usage: fsbench copy|digest|gzip|text|time ...\n");
  return 2;
}
