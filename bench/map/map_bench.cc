// Prints BENCH lines for view-map translation and joining.
//   map.translate.per_path  ns per path through the indexed table
//   map.translate.ratio     indexed time / plain-scan time per path
//   map.join.ms             Join of a 1,000-line view with a 1,000-line map
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "map/maptable.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The plain rule: every line from the latest down; the first whose left
// half matches decides.
const MapItem* PlainTranslate(const MapTable& m, const StrPtr& path, StrBuf* out) {
  MapParams params;
  for (int i = m.Count() - 1; i >= 0; i--) {
    const MapItem* it = m.Get(i);
    if (!it->Left().Match(path, &params)) continue;
    if (it->flag == MapExclude) return nullptr;
    it->Right().Expand(path, params, out);
    return it;
  }
  return nullptr;
}

std::string Num(int i) { return std::to_string(i); }

}  // namespace

int main() {
  // A 2,000-line client view: 1,600 project lines, 300 exclusions of their
  // build output, 100 overlays bringing shared libraries in.
  MapTable view;
  for (int i = 0; i < 1600; i++)
    view.Insert(StrRef(("//depot/proj" + Num(i) + "/...").c_str()),
                StrRef(("//ws/proj" + Num(i) + "/...").c_str()));
  for (int i = 0; i < 300; i++)
    view.Insert(StrRef(("//depot/proj" + Num(i * 5) + "/obj/...").c_str()),
                StrRef(("//ws/proj" + Num(i * 5) + "/obj/...").c_str()), MapExclude);
  for (int i = 0; i < 100; i++)
    view.Insert(StrRef(("//depot/lib" + Num(i) + "/*.h").c_str()),
                StrRef(("//ws/proj" + Num(i * 16) + "/include/*.h").c_str()), MapOverlay);

  std::mt19937 rng(42);
  const char* dirs[] = {"src", "obj", "doc", "src/net", "test/unit"};
  const char* files[] = {"main.c", "util.h", "README", "x.o", "a.txt"};
  const int kPaths = 1000000;
  std::vector<std::string> paths;
  paths.reserve(kPaths);
  for (int i = 0; i < kPaths; i++) {
    if (rng() % 10 == 0)
      paths.push_back("//depot/lib" + Num(rng() % 120) + "/" + files[rng() % 5]);
    else
      paths.push_back("//depot/proj" + Num(rng() % 1700) + "/" + dirs[rng() % 5] + "/" +
                      files[rng() % 5]);
  }

  StrBuf out;
  long mapped = 0;
  view.Check(0, StrRef("//warm/up"));  // builds the index
  double t0 = Now();
  for (const std::string& p : paths) mapped += view.Translate(0, StrRef(p.data(), (int)p.size()), &out) != nullptr;
  double indexed = (Now() - t0) / kPaths;

  const int kPlain = 20000;
  long mappedPlain = 0, agree = 0;
  double t1 = Now();
  for (int i = 0; i < kPlain; i++) {
    const std::string& p = paths[i];
    mappedPlain += PlainTranslate(view, StrRef(p.data(), (int)p.size()), &out) != nullptr;
  }
  double plain = (Now() - t1) / kPlain;
  StrBuf a, b;
  for (int i = 0; i < kPlain; i++) {
    StrRef p(paths[i].data(), (int)paths[i].size());
    bool x = view.Translate(0, p, &a) != nullptr, y = PlainTranslate(view, p, &b) != nullptr;
    agree += x == y && (!x || a == b);
  }
  if (agree != kPlain) {
    std::fprintf(stderr, "indexed and plain translations differ on %ld paths\n", kPlain - agree);
    return 1;
  }

  std::printf("BENCH map.translate.per_path %.1f ns\n", indexed * 1e9);
  std::printf("BENCH map.translate.plain_per_path %.1f ns\n", plain * 1e9);
  std::printf("BENCH map.translate.ratio %.4f\n", indexed / plain);
  std::fprintf(stderr, "mapped %ld of %d paths\n", mapped, kPaths);

  // Join: the first 1,000 view lines narrowed by a 1,000-line protections
  // style map (900 grants, 100 exclusions of private areas).
  MapTable v1000, prot, joined;
  for (int i = 0; i < 1000; i++) {
    const MapItem* it = view.Get(i * 2);
    v1000.Insert(it->Left().Text(), it->Right().Text(), it->flag);
  }
  for (int i = 0; i < 900; i++) prot.Insert(StrRef(("//depot/proj" + Num(i * 2) + "/...").c_str()));
  for (int i = 0; i < 100; i++)
    prot.Insert(StrRef(("//depot/proj" + Num(i * 4) + "/.../private/...").c_str()), MapExclude);
  double t2 = Now();
  joined.Join(v1000, 0, prot, 0);
  double joinMs = (Now() - t2) * 1e3;
  std::printf("BENCH map.join.ms %.1f ms\n", joinMs);
  std::fprintf(stderr, "join produced %d lines\n", joined.Count());
  return 0;
}
