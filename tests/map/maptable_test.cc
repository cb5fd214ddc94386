// View-map lines: matching, precedence, translation in both directions, the
// wildcard checks, prefixes for scans, and a seeded comparison of the
// indexed lookup with a plain reading of the precedence rule.
#include "map/maptable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "map/msgmap.h"
#include "maptest.h"
#include "support/error.h"

namespace {

// Sets the global case mode for one scope and puts back the mode that was in force before when the
// scope ends, so one case cannot leak its mode into the next.
struct CaseModeGuard {
  explicit CaseModeGuard(int m) : old(StrPtr::CaseMode()) { StrPtr::SetCaseMode(m); }
  ~CaseModeGuard() { StrPtr::SetCaseMode(old); }
  int old;
};

// Direction 0 translates left to right and 1 right to left. Worked case: "//depot/a/b.c" matches
// the third line with %%1="a" and %%2="b", giving "//ws/src/b/a.c". "//depot/a/b/c.c" cannot fit
// the third line because each positional part stops at '/', so the first line maps it unchanged.
TEST(MapTable, TranslateExamples) {
  MapTable v = View({"//depot/... //ws/...", "-//depot/secret/... //ws/secret/...",
                     "//depot/%%1/%%2.c //ws/src/%%2/%%1.c"});
  struct { int dir; const char* in; const char* out; } cases[] = {
      {0, "//depot/a/x", "//ws/a/x"},
      {0, "//depot/secret/x", "<none>"},
      {1, "//ws/secret/x", "<none>"},
      {0, "//depot/", "//ws/"},          // ... matches the empty string
      {0, "//depot/a/b.c", "//ws/src/b/a.c"},
      {1, "//ws/src/b/a.c", "//depot/a/b.c"},
      {0, "//depot/a/b/c.c", "//ws/a/b/c.c"},  // %%1 and %%2 never span a /
      {0, "//other/a", "<none>"},
      {1, "//ws/q/r", "//depot/q/r"},
  };
  for (auto& c : cases) EXPECT_EQ(Tr(v, c.dir, c.in), c.out) << c.in;

  // Positional wildcards reorder whole path parts, both ways.
  MapTable swap = View({"//depot/%%1/%%2 //ws/%%2/%%1"});
  // %%1 captures "main" and %%2 captures "a.c", and they are written back in swapped order.
  EXPECT_EQ(Tr(swap, 0, "//depot/main/a.c"), "//ws/a.c/main");
  EXPECT_EQ(Tr(swap, 1, "//ws/a.c/main"), "//depot/main/a.c");
  // Three path parts cannot fit two slash-free captures, and no other line exists, so the name
  // stays unmapped.
  EXPECT_EQ(Tr(swap, 0, "//depot/main/sub/a.c"), "<none>");
}

// Both lines map onto //ws/a/..., so the right-to-left direction is decided by the later line. In
// the overlay map, "+" lets the earlier line keep mapping //depot/a/x even though a later line
// claims the same right half.
TEST(MapTable, LaterLinesOverrideAndOverlaysKeepEarlierNames) {
  MapTable v = View({"//depot/a/... //ws/a/...", "//depot/b/... //ws/a/..."});
  EXPECT_EQ(Tr(v, 0, "//depot/a/x"), "//ws/a/x");
  EXPECT_EQ(Tr(v, 1, "//ws/a/x"), "//depot/b/x");  // the later line wins
  MapTable o = View({"//depot/a/... //ws/...", "+//depot/b/... //ws/..."});
  EXPECT_EQ(Tr(o, 0, "//depot/a/x"), "//ws/x");  // earlier line still maps
  EXPECT_EQ(Tr(o, 0, "//depot/b/x"), "//ws/x");
  EXPECT_EQ(Tr(o, 1, "//ws/x"), "//depot/b/x");
  EXPECT_TRUE(o.HasOverlays());
  EXPECT_TRUE(o.HasIncludes());
  // A map holding only an exclusion has no includes.
  MapTable e = View({"-//depot/..."});
  EXPECT_FALSE(e.HasIncludes());
}

// "*" never crosses '/', while "..." may be empty or span several parts. "%" not followed by "%"
// and a digit, and a pair of dots, are literal text. "...." is a "..." plus a literal dot, so
// "//d/x" fails. "%%1-%%2" can split "a-b-c" at either dash.
TEST(MapTable, MatchSingle) {
  struct { const char* pat; const char* path; bool ok; } cases[] = {
      {"//depot/*", "//depot/a", true},   {"//depot/*", "//depot/a/b", false},
      {"//depot/...", "//depot/", true},  {"//depot/.../x.c", "//depot/a/b/x.c", true},
      {"//depot/.../x.c", "//depot/x.c", false}, {"//d/*.c", "//d/.c", true},
      {"//d/%%1-%%2", "//d/a-b-c", true}, {"//d/a%b", "//d/a%b", true},
      {"//d/a..b", "//d/a..b", true},     {"//d/a..b", "//d/axxb", false},
      {"//d/....", "//d/x.", true},        {"//d/....", "//d/x", false},
  };
  for (auto& c : cases) EXPECT_EQ(MapTable::Match(StrRef(c.pat), StrRef(c.path)), c.ok) << c.pat << " " << c.path;
}

// Mode 0 compares exactly and mode 1 folds case. Mode 2 orders by folded text but still matches
// exactly, so only the exact spelling maps. Each block copies the table while its mode is set.
TEST(MapTable, CaseModes) {
  MapTable v = View({"//Depot/Main/... //ws/..."});
  {
    CaseModeGuard g(0);
    MapTable c = v;
    EXPECT_EQ(Tr(c, 0, "//depot/main/x"), "<none>");
  }
  {
    CaseModeGuard g(1);
    MapTable c = v;
    EXPECT_EQ(Tr(c, 0, "//depot/MAIN/X"), "//ws/X");
  }
  {
    CaseModeGuard g(2);  // ordered folded, matched exactly
    MapTable c = v;
    EXPECT_EQ(Tr(c, 0, "//depot/main/x"), "<none>");
    EXPECT_EQ(Tr(c, 0, "//Depot/Main/x"), "//ws/x");
  }
}

// The pairs next to each limit show where it falls. Ten "*" pass and eleven fail; three "..." pass
// and four fail. Swapped positional wildcards are allowed, but "..." on one side against "*" on
// the other is a mismatch.
TEST(MapTable, ValidateMessages) {
  struct { const char* l; const char* r; const ErrorId* id; } cases[] = {
      {"//d/*/*/*/*/*/*/*/*/*/*/*", "//w/*/*/*/*/*/*/*/*/*/*/*", &MsgMap::TooManyStars},
      {"//d/.../.../.../...", "//w/.../.../.../...", &MsgMap::TooManyDots},
      {"//d/%%1/%%1", "//w/%%1/%%1", &MsgMap::DuplicateWild},
      {"//d/*...", "//w/*...", &MsgMap::Juxtaposed},
      {"//d/...", "//w/*", &MsgMap::WildMismatch},
      {"//d/%%1/%%2", "//w/%%2/%%1", nullptr},
      {"//d/*/*/*/*/*/*/*/*/*/*", "//w/*/*/*/*/*/*/*/*/*/*", nullptr},
      {"//d/.../.../...", "//w/.../.../...", nullptr},
  };
  for (auto& c : cases) {
    Error e;
    bool ok = MapTable::Validate(StrRef(c.l), StrRef(c.r), &e);
    EXPECT_EQ(ok, c.id == nullptr) << c.l;
    if (c.id) {
      EXPECT_TRUE(e.CheckId(*c.id)) << c.l << ": " << e.Text().Text();
    }
  }
  Error e;
  MapTable::Validate(StrRef("//depot/..."), StrRef("//ws/*"), &e);
  // The mismatch message quotes both halves in order, joined by "<->".
  EXPECT_STREQ(e.Text().Text(), "Incompatible wildcards '//depot/...' <-> '//ws/*'.");

  // ValidateSide checks only the half named by its side, so the juxtaposed "**" in the right half
  // fails only for side 1.
  MapTable side = View({"//d/... //w/...", "//d/x/* //w/x**"});
  Error e0, e1;
  EXPECT_TRUE(side.ValidateSide(0, &e0));
  EXPECT_FALSE(side.ValidateSide(1, &e1));
  EXPECT_TRUE(e1.CheckId(MsgMap::Juxtaposed));
}

// True only when the single wildcard is a "..." directly after the last separator; a backslash
// also counts as that separator.
TEST(MapTable, TrailingDotsOnly) {
  struct { const char* half; bool ok; } cases[] = {
      {"//depot/...", true}, {"//depot\\...", true}, {"//depot/a...", false},
      {"//depot/.../x", false}, {"//depot/*/...", false}, {"//depot/x", false},
  };
  for (auto& c : cases) EXPECT_EQ(MapTable::IsTrailingDotsOnly(StrRef(c.half)), c.ok) << c.half;
}

// Exclusion lines give no prefix. A prefix that extends an earlier one on the same side is folded
// into it: //depot/a/x/ into //depot/a/, and //depot/b/q into the //depot/b/ of the "*.c" line.
// "below" is set only where "..." reaches into lower directories. "//depot/bz/" does not start
// with "//depot/b/", so it stays separate.
TEST(MapTable, MapStringsMergesExtendedPrefixes) {
  MapTable v = View({"//depot/b/*.c //ws/b/*.c", "//depot/a/... //ws/a/...",
                     "//depot/a/x/... //ws/ax/...", "-//depot/c/... //ws/c/...",
                     "//depot/b/q //ws/q", "//depot/bz/* //ws/bz/*"});
  std::vector<MapString> s;
  v.MapStrings(0, &s);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_STREQ(s[0].prefix.Text(), "//depot/a/");  // //depot/a/x/ merged in
  EXPECT_TRUE(s[0].below);
  EXPECT_STREQ(s[1].prefix.Text(), "//depot/b/");  // //depot/b/q merged in
  EXPECT_FALSE(s[1].below);
  EXPECT_STREQ(s[2].prefix.Text(), "//depot/bz/");
  v.MapStrings(1, &s);
  // The right side yields //ws/a/, //ws/ax/, //ws/b/, //ws/bz/ and //ws/q in sorted order. The
  // wildcard-free //ws/q is kept whole and does not reach below.
  ASSERT_EQ(s.size(), 5u);  // //ws/ax/ does not extend //ws/a/
  EXPECT_STREQ(s[0].prefix.Text(), "//ws/a/");
  EXPECT_STREQ(s[1].prefix.Text(), "//ws/ax/");
  EXPECT_STREQ(s[4].prefix.Text(), "//ws/q");
  EXPECT_FALSE(s[4].below);
}

TEST(MapTable, InsertNoDupsKeepsLinesThatChangeTheResult) {
  MapTable m;
  m.InsertNoDups(StrRef("//d/..."), StrRef("//w/..."), MapInclude);
  m.InsertNoDups(StrRef("//d/..."), StrRef("//w/..."), MapInclude);       // identical
  m.InsertNoDups(StrRef("//d/a/*"), StrRef("//w/a/*"), MapInclude);       // narrowed copy
  EXPECT_EQ(m.Count(), 1);
  m.InsertNoDups(StrRef("//d/b/%%1"), StrRef("//w/%%1"), MapInclude);     // other translation
  EXPECT_EQ(m.Count(), 2);
  m.InsertNoDups(StrRef("//d/c/..."), StrRef("//w/c/..."), MapInclude);  // line 2 sits between
  EXPECT_EQ(m.Count(), 3);
  m.InsertNoDups(StrRef("//d/x/..."), StrRef("//w/x/..."), MapExclude);  // exclusion after includes
  // //d/x/y is already excluded by the line before it, so the count stays at four.
  m.InsertNoDups(StrRef("//d/x/y"), StrRef("//w/x/y"), MapExclude);      // covered exclusion
  EXPECT_EQ(m.Count(), 4);
  EXPECT_EQ(Tr(m, 0, "//d/x/z"), "<none>");
  EXPECT_EQ(Tr(m, 0, "//d/b/z"), "//w/z");
}

// CopyReversed swaps the halves and keeps each flag, so the exclusion still unmaps //w/x/q.
// CopyWithout drops the lines with the given flag, leaving two lines under which //d/x/q maps
// again. Dump writes one line per map line: a tab, then a flag mark (space, '-' or '+'), then both
// halves.
TEST(MapTable, CopiesAndDump) {
  MapTable v = View({"//d/... //w/...", "-//d/x/... //w/x/...", "+//d/y/... //w/z/..."});
  MapTable r;
  r.CopyReversed(v);
  EXPECT_EQ(Tr(r, 0, "//w/q"), "//d/q");
  EXPECT_EQ(Tr(r, 0, "//w/x/q"), "<none>");
  MapTable w;
  w.CopyWithout(v, MapExclude);
  EXPECT_EQ(w.Count(), 2);
  EXPECT_EQ(Tr(w, 0, "//d/x/q"), "//w/x/q");
  StrBuf d;
  v.Dump("client", &d);
  EXPECT_STREQ(d.Text(), "map client:\n\t  //d/... -> //w/...\n\t- //d/x/... -> //w/x/...\n"
                         "\t+ //d/y/... -> //w/z/...\n");
}

// ---------------------------------------------------------------------------
// The plain rule, written independently of the table code: scan from the
// latest line down; the first line whose half matches decides; an
// exclusion unmaps.  The matcher works on the pattern text directly with
// longest-first recursion, the same capture order the table promises.

struct Plain {
  struct Line { std::string l, r; int flag; };
  std::vector<Line> lines;

  // Only mode 1 folds case. Modes 0 and 2 compare exactly, matching what the table does in the
  // CaseModes cases.
  static bool Eq(char a, char b, int mode) {
    if (mode == 1) return StrPtr::FoldChar((unsigned char)a) == StrPtr::FoldChar((unsigned char)b);
    return a == b;
  }
  // caps: slot -> captured text
  static bool M(const std::string& p, size_t pi, const std::string& s, size_t si, int mode,
                int stars, int dots, std::vector<std::string>& caps) {
    // An exhausted pattern matches only an exhausted path.
    if (pi == p.size()) return si == s.size();
    int slot = -1;
    bool dotsKind = false;
    size_t plen = 1;
    // "..." is tested before "*", and "%%" counts only when a digit follows it.
    if (p.compare(pi, 3, "...") == 0) {
      slot = 20 + dots++;
      dotsKind = true;
      plen = 3;
    } else if (p[pi] == '*') {
      slot = 10 + stars++;
    } else if (p.compare(pi, 2, "%%") == 0 && pi + 2 < p.size() && isdigit((unsigned char)p[pi + 2])) {
      slot = p[pi + 2] - '0';
      plen = 3;
    }
    if (slot < 0) return si < s.size() && Eq(p[pi], s[si], mode) && M(p, pi + 1, s, si + 1, mode, stars, dots, caps);
    size_t end = si;
    while (end < s.size() && (dotsKind || s[end] != '/')) end++;
    // Tries the longest capture first, down to the empty one. With "%%1-%%2" on "a-b-c", %%1 first
    // tries "a-b-c" and then "a-b-" before "a-b" leaves "-c", so %%1="a-b" and %%2="c".
    for (size_t e = end + 1; e-- > si;) {
      if (M(p, pi + plen, s, e, mode, stars, dots, caps)) {
        caps[slot] = s.substr(si, e - si);
        return true;
      }
    }
    return false;
  }
  // Walks the other half in the same order, so the k-th "*" there receives the k-th "*" capture of
  // the matched half.
  static std::string Expand(const std::string& p, const std::vector<std::string>& caps) {
    std::string out;
    int stars = 0, dots = 0;
    for (size_t i = 0; i < p.size();) {
      if (p.compare(i, 3, "...") == 0) { out += caps[20 + dots++]; i += 3; }
      else if (p[i] == '*') { out += caps[10 + stars++]; i++; }
      else if (p.compare(i, 2, "%%") == 0 && i + 2 < p.size() && isdigit((unsigned char)p[i + 2])) { out += caps[p[i + 2] - '0']; i += 3; }
      else out += p[i++];
    }
    return out;
  }
  // Scans from the last line back. The first line whose half matches decides, and an exclusion
  // unmaps. Overlays are treated like includes here.
  std::string Translate(int dir, const std::string& path, int mode) const {
    for (size_t k = lines.size(); k-- > 0;) {
      std::vector<std::string> caps(30);
      const Line& ln = lines[k];
      if (!M(dir ? ln.r : ln.l, 0, path, 0, mode, 0, 0, caps)) continue;
      if (ln.flag == MapExclude) return "<none>";
      return Expand(dir ? ln.l : ln.r, caps);
    }
    return "<none>";
  }
};

// Mixed case and embedded dots make the case modes and "%%1.%%2" matter.
std::string RandPart(std::mt19937& rng) {
  static const char* parts[] = {"a", "b", "ab", "A", "Ba", "x.c", "a.C"};
  return parts[rng() % 7];
}

// A random line pair with the same wildcards on both sides (positional
// wildcards sometimes swapped), literals drawn from a small alphabet so that
// lines overlap often.
void RandLine(std::mt19937& rng, std::string* l, std::string* r) {
  *l = "//d";
  *r = "//w";
  int depth = 1 + rng() % 3;
  // Only one positional pair is allowed per line, because a second "%%1" would fail as a duplicate
  // wildcard.
  bool usedPerc = false;
  std::vector<std::string> rparts;
  for (int i = 0; i < depth; i++) {
    std::string seg, rseg;
    switch (rng() % 6) {
      case 0: seg = rseg = "/*"; break;
      case 1: seg = rseg = "/..."; break;
      // The right half uses a different literal before the star, so translation really rewrites
      // the text.
      case 2: seg = "/" + RandPart(rng) + "*"; rseg = "/q*"; break;
      case 3:
        if (!usedPerc) { seg = "/%%1.%%2"; rseg = (rng() % 2) ? "/%%2.%%1" : "/%%1_%%2"; usedPerc = true; break; }
        [[fallthrough]];
      default: seg = "/" + RandPart(rng); rseg = "/" + RandPart(rng); break;
    }
    *l += seg;
    *r += rseg;
  }
  // With up to three "..." parts plus this one, some lines exceed the dots limit; the Validate
  // check skips those lines.
  if (rng() % 4 == 0) { *l += "/..."; *r += "/..."; }
}

std::string RandPath(std::mt19937& rng, const char* root) {
  std::string p = root;
  int depth = 1 + rng() % 4;
  for (int i = 0; i < depth; i++) {
    p += "/";
    // Joining two parts with a dot gives "%%1.%%2" something to match.
    if (rng() % 3 == 0) p += RandPart(rng) + "." + RandPart(rng);
    else p += RandPart(rng);
  }
  return p;
}

TEST(MapTable, IndexedLookupAgreesWithPlainRule) {
  // The fixed seed makes any failure repeat with the same lines and paths.
  std::mt19937 rng(20261212);
  int mapped = 0, total = 0;
  for (int mode = 0; mode < 3; mode++) {
    CaseModeGuard g(mode);
    for (int round = 0; round < 60; round++) {
      Plain plain;
      MapTable m;
      int n = 1 + rng() % 40;
      for (int i = 0; i < n; i++) {
        std::string l, r;
        RandLine(rng, &l, &r);
        Error e;
        // Rejected lines go into neither table, so both stay in step.
        if (!MapTable::Validate(StrRef(l.c_str()), StrRef(r.c_str()), &e)) continue;
        // About one line in five is an exclusion, and about one in six of the rest is an overlay.
        int f = rng() % 5 == 0 ? MapExclude : (rng() % 6 == 0 ? MapOverlay : MapInclude);
        m.Insert(StrRef(l.c_str()), StrRef(r.c_str()), (MapFlag)f);
        plain.lines.push_back({l, r, f});
      }
      for (int i = 0; i < 200; i++) {
        int dir = rng() % 2;
        std::string path = RandPath(rng, dir ? "//w" : "//d");
        ASSERT_EQ(Tr(m, dir, path.c_str()), plain.Translate(dir, path, mode))
            << "mode " << mode << " dir " << dir << " path " << path;
        bool hit = plain.Translate(dir, path, mode) != "<none>";
        // Check must find a line exactly when the plain rule maps the name.
        ASSERT_EQ(m.Check(dir, StrRef(path.c_str())) != nullptr, hit);
        mapped += hit;
        total++;
      }
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(mapped, total / 10);
  EXPECT_LT(mapped, total * 9 / 10);
}

}  // namespace
