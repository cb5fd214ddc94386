// Joining maps: narrowing a view by another map, composing two views, the
// combination limit, and disambiguation.
#include "map/mapjoin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "map/mapcover.h"
#include "map/maptable.h"
#include "map/msgmap.h"
#include "maptest.h"

namespace {

std::set<std::string> Lefts(const MapTable& m) {
  std::set<std::string> s;
  for (int i = 0; i < m.Count(); i++) s.insert(m.Get(i)->Left().Text().Text());
  return s;
}

TEST(MapJoin, Examples) {
  MapTable out;
  out.Join(View({"//depot/a/..."}), 0, View({"//depot/.../b.c"}), 0);
  // Both are needed: "..." cannot stand for "a/b.c"'s missing directory.
  EXPECT_EQ(Lefts(out), (std::set<std::string>{"//depot/a/b.c", "//depot/a/.../b.c"}));
  for (const char* p : {"//depot/a/b.c", "//depot/a/x/b.c", "//depot/a/x/y/b.c"})
    EXPECT_TRUE(out.Check(0, StrRef(p))) << p;
  for (const char* p : {"//depot/a/x/c.c", "//depot/b/b.c", "//depot/a/xb.c"})
    EXPECT_FALSE(out.Check(0, StrRef(p))) << p;

  out.Join(View({"//depot/*"}), 0, View({"//depot/*"}), 0);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_STREQ(out.Get(0)->Left().Text().Text(), "//depot/%%1");

  // Narrowing a client view by an argument keeps the view's translation.
  out.Join(View({"//depot/%%1/%%2.c //ws/%%2/%%1.c"}), 1, View({"//ws/main/..."}), 0);
  EXPECT_EQ(Tr(out, 0, "//depot/x/main.c"), "//ws/main/x.c");
  EXPECT_EQ(Tr(out, 0, "//depot/x/other.c"), "<none>");
}

TEST(MapJoin, FlagsCombine) {
  struct { const char* a; const char* b; MapFlag f; } cases[] = {
      {"//d/... //w/...", "//w/...", MapInclude},
      {"-//d/... //w/...", "//w/...", MapExclude},
      {"+//d/... //w/...", "-//w/...", MapExclude},
      {"+//d/... //w/...", "//w/...", MapOverlay},
  };
  for (auto& c : cases) {
    MapTable out;
    out.Join(View({c.a}), 1, View({c.b}), 0);
    ASSERT_EQ(out.Count(), 1) << c.a;
    EXPECT_EQ(out.Get(0)->flag, c.f) << c.a << " with " << c.b;
  }
}

TEST(MapJoin, Join2ComposesThroughSharedSide) {
  MapTable branch = View({"//d/src/... //d/dst/...", "//d/src/doc/*.txt //d/dst/notes/*.txt"});
  MapTable client = View({"//d/dst/... //ws/...", "-//d/dst/notes/old/... //ws/notes/old/..."});
  MapTable out;
  out.Join2(branch, 1, client, 0);
  EXPECT_EQ(Tr(out, 0, "//d/src/a/b.c"), "//ws/a/b.c");
  EXPECT_EQ(Tr(out, 0, "//d/src/doc/x.txt"), "//ws/notes/x.txt");
  EXPECT_EQ(Tr(out, 0, "//d/src/old/x"), "//ws/old/x");
  EXPECT_EQ(Tr(out, 1, "//ws/notes/old/y"), "<none>");
}

TEST(MapJoin, CombinationLimitAndEmptyReason) {
  MapTable a, b, out;
  for (int i = 0; i < 150; i++) {
    std::string l = "//d/a" + std::to_string(i) + "/...";
    std::string r = "//d/.../b" + std::to_string(i);
    a.Insert(StrRef(l.c_str()));
    b.Insert(StrRef(r.c_str()));
  }
  out.Join(a, 0, b, 0);  // 22500 pairs, each with a result, over a limit of 10300
  EXPECT_EQ(out.Count(), 0);
  ASSERT_NE(out.EmptyReason(), nullptr);
  EXPECT_EQ(out.EmptyReason()->code, MsgMap::JoinOverflow.code);

  MapTable empty;
  empty.SetEmptyReason(&MsgMap::ProtectedNamespace);
  out.Join(View({"//d/..."}), 0, empty, 0);
  EXPECT_EQ(out.Count(), 0);
  EXPECT_EQ(out.EmptyReason(), &MsgMap::ProtectedNamespace);
}

// A result whose walk needs ten wildcard meetings is kept (the tenth is
// named %%0); one pair meeting in thousands of ways that all come out as
// the same line counts once against the combination limit.
TEST(MapJoin, TenMeetingsAndManyWaysToOneLine) {
  std::string stars, path;
  for (int i = 1; i <= 10; i++) {
    stars += "/*";
    path += "/" + std::to_string(i);
  }
  MapTable out;
  out.Join(View({("//d" + stars + "/f //w" + stars + "/f").c_str()}), 0,
           View({("//d" + stars + "/...").c_str()}), 0);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_STREQ(out.Get(0)->Left().Text().Text(), "//d/%%1/%%2/%%3/%%4/%%5/%%6/%%7/%%8/%%9/%%0/f");
  EXPECT_EQ(Tr(out, 0, "//d" + path + "/f"), "//w" + path + "/f");

  std::string deep = "//d";
  for (int i = 0; i < 150; i++) deep += "/s" + std::to_string(i);
  out.Join(View({"//d/.../.../... //w/.../.../..."}), 0, View({deep.c_str()}), 0);
  ASSERT_EQ(out.Count(), 1) << (out.EmptyReason() ? out.EmptyReason()->fmt : "");
  EXPECT_EQ(Tr(out, 0, deep), "//w" + deep.substr(3));
}

// Past ten meetings the rest are written "*", which pair by position: they
// are taken from the meetings standing in the same order on both sides.
// A result no line can write (too many meetings out of order) fails the
// join with its own reason instead of vanishing from it.
TEST(MapJoin, MeetingsPastTenAndOnesNoLineCanWrite) {
  std::string stars, percs, path, swapped;
  for (int i = 1; i <= 10; i++) {
    stars += "/*";
    percs += "/%%" + std::to_string(i % 10);
    path += "/" + std::to_string(i);
  }
  MapTable out;
  out.Join(View({("//d" + stars + "/%%1/%%2 //w" + stars + "/%%2/%%1").c_str()}), 0,
           View({("//d" + percs + "/*/*").c_str()}), 0);
  ASSERT_EQ(out.Count(), 1) << (out.EmptyReason() ? out.EmptyReason()->fmt : "");
  EXPECT_EQ(Tr(out, 0, "//d" + path + "/11/12"), "//w" + path + "/12/11");
  EXPECT_EQ(Tr(out, 1, "//w" + path + "/12/11"), "//d" + path + "/11/12");

  // Twenty meetings, pairs of them in reverse order on the other side.
  std::string a = "//d", b = "//d", rev = "//w", name = "//d", want = "//w";
  for (int i = 1; i <= 10; i++) {
    a += "/%%" + std::to_string(i % 10);
    rev += "/%%" + std::to_string((11 - i) % 10);
    b += "/%%" + std::to_string(i % 10) + "x*";
    name += "/" + std::to_string(i) + "x" + std::to_string(i);
    want += "/" + std::to_string(11 - i) + "x" + std::to_string(11 - i);
  }
  MapTable view = View({(a + " " + rev).c_str()}), arg = View({b.c_str()});
  EXPECT_EQ(Tr(view, 0, name), want);
  EXPECT_TRUE(arg.Check(0, StrRef(name.c_str())));
  out.Join(view, 0, arg, 0);
  EXPECT_EQ(out.Count(), 0);
  ASSERT_NE(out.EmptyReason(), nullptr);
  EXPECT_EQ(out.EmptyReason()->code, MsgMap::JoinInexpressible.code);
}

// Views and arguments with many wildcards (up to ten meetings per line)
// against deep paths: the join translates exactly as the view does, for
// exactly the names the argument admits.
TEST(MapJoin, ManyWildcardJoinAgreesWithTranslate) {
  std::mt19937 rng(4242);
  auto randHalf = [&](int segs, bool dotsOk) {
    std::string s;
    bool dots = false;
    for (int i = 0; i < segs; i++) {
      int k = (int)(rng() % 6);
      std::string p = k < 3 ? "*" : k == 3 ? "a" : k == 4 ? "b*" : "...";
      if (p == "..." && (dots || !dotsOk)) p = "*";
      dots |= p == "...";
      s += "/" + p;
    }
    return s;
  };
  int hits = 0;
  for (int round = 0; round < 120; round++) {
    MapTable view, arg, out;
    for (int i = 0, n = 1 + (int)(rng() % 2); i < n; i++) {
      std::string h = randHalf(6 + (int)(rng() % 6), true);
      int stars = 0;
      for (char c : h) stars += c == '*';
      if (stars > 10) continue;
      view.Insert(StrRef(("//d" + h).c_str()), StrRef(("//w" + h).c_str()));
    }
    for (int i = 0, n = 1 + (int)(rng() % 2); i < n; i++) {
      std::string h = randHalf(4 + (int)(rng() % 8), true);
      int stars = 0;
      for (char c : h) stars += c == '*';
      if (stars > 10) continue;
      arg.Insert(StrRef(("//d" + h).c_str()), rng() % 5 ? MapInclude : MapExclude);
    }
    out.Join(view, 0, arg, 0);
    for (int k = 0; k < 60; k++) {
      std::string p = "//d";
      for (int i = 0, depth = 5 + (int)(rng() % 9); i < depth; i++)
        p += rng() % 3 == 0 ? "/a" : rng() % 2 ? "/b" + std::to_string(i) : "/x";
      std::string want = arg.Check(0, StrRef(p.c_str())) ? Tr(view, 0, p) : "<none>";
      if (Tr(out, 0, p) != want) {
        StrBuf dump;
        view.Dump("view", &dump);
        arg.Dump("arg", &dump);
        out.Dump("join", &dump);
        FAIL() << "path " << p << " round " << round << " want " << want << "\n" << dump.Text();
      }
      hits += want != "<none>";
    }
  }
  EXPECT_GT(hits, 100);
}

// Views that reorder their wildcards (%%d) with many wildcards on both
// sides, narrowed by arguments with many: the join translates exactly as
// the view does for the names the argument admits, or fails with a reason;
// it never drops names silently.
TEST(MapJoin, ReorderingJoinAgreesWithTranslateOrSaysWhy) {
  std::mt19937 rng(9090);
  auto segment = [&](int* stars, int* percs, bool* dots, bool arg) {
    int k = (int)(rng() % 10);
    if (k == 0 && !*dots) {
      *dots = true;
      return std::string("...");
    }
    if (k <= 4 && *percs < 10) return "%%" + std::to_string((*percs)++);
    if (k <= 8 && *stars < 10) {
      (*stars)++;
      return std::string(arg && k == 8 ? "a*" : "*");
    }
    return std::string(k % 2 ? "a" : "b");
  };
  int exact = 0, refused = 0;
  for (int round = 0; round < 200; round++) {
    int stars = 0, percs = 0;
    bool dots = false;
    std::vector<std::string> segs;
    for (int i = 0, n = 10 + (int)(rng() % 9); i < n; i++)
      segs.push_back(segment(&stars, &percs, &dots, false));
    std::string left = "//d", right = "//w";
    for (auto& g : segs) left += "/" + g;
    std::vector<std::string> moved = segs;
    std::shuffle(moved.begin(), moved.end(), rng);
    for (auto& g : moved) right += "/" + g;
    MapTable view = View({(left + " " + right).c_str()});
    stars = percs = 0;
    dots = false;
    std::string argText = "//d";
    for (int i = 0, n = 10 + (int)(rng() % 9); i < n; i++)
      argText += "/" + segment(&stars, &percs, &dots, true);
    MapTable arg = View({argText.c_str()});
    MapTable out;
    out.Join(view, 0, arg, 0);
    if (out.EmptyReason()) {
      ASSERT_EQ(out.EmptyReason()->code, MsgMap::JoinInexpressible.code) << left << " " << argText;
      refused++;
      continue;
    }
    for (int k = 0; k < 80; k++) {
      // A name one of the two patterns matches, its wildcards filled at
      // random (the other pattern decides whether it matches too).
      std::string p;
      for (char c : k % 2 ? left : argText) {
        bool perc = c >= '0' && c <= '9' && p.size() > 1 && p.compare(p.size() - 2, 2, "%%") == 0;
        if (c == '*' || perc) {
          if (perc) p.resize(p.size() - 2);
          const char* fill[] = {"a", "b", "a1", "x", ""};
          p += fill[rng() % 5];
        } else {
          p += c;
        }
      }
      for (size_t at; (at = p.find("...")) != std::string::npos;)
        p.replace(at, 3, rng() % 2 ? "a" : "b/a");
      std::string want = arg.Check(0, StrRef(p.c_str())) ? Tr(view, 0, p) : "<none>";
      if (Tr(out, 0, p) != want) {
        StrBuf dump;
        view.Dump("view", &dump);
        arg.Dump("arg", &dump);
        out.Dump("join", &dump);
        FAIL() << "path " << p << " round " << round << " want " << want << "\n" << dump.Text();
      }
      exact += want != "<none>";
    }
  }
  EXPECT_GT(exact, 500);
  EXPECT_LT(refused, 50) << "most joins must come out as lines to compare";
}

// Random views narrowed by random one-sided maps: the join must map exactly
// the names both maps admit, translated as the view translates them.
TEST(MapJoin, JoinAgreesWithBothMaps) {
  std::mt19937 rng(77);
  const char* parts[] = {"a", "b", "ab", "*", "...", "x*", "*.c"};
  auto randHalf = [&](const char* root) {
    std::string s = root;
    int n = 1 + rng() % 3;
    bool dots = false, star = false;
    for (int i = 0; i < n; i++) {
      std::string p = parts[rng() % 7];
      if (p == "..." && dots) p = "a";
      if (p.find('*') != std::string::npos && star) p = "b";
      dots |= p == "...";
      star |= p.find('*') != std::string::npos;
      s += '/';
      s += p;
    }
    return s;
  };
  int hits = 0;
  for (int round = 0; round < 150; round++) {
    MapTable view, arg, out;
    int nv = 1 + rng() % 4, na = 1 + rng() % 3;
    for (int i = 0; i < nv; i++) {
      std::string l = randHalf("//d");
      std::string r = "//w" + l.substr(3);
      view.Insert(StrRef(l.c_str()), StrRef(r.c_str()), rng() % 4 ? MapInclude : MapExclude);
    }
    for (int i = 0; i < na; i++) {
      std::string l = randHalf("//d");
      arg.Insert(StrRef(l.c_str()), rng() % 4 ? MapInclude : MapExclude);
    }
    out.Join(view, 0, arg, 0);
    for (int k = 0; k < 100; k++) {
      std::string p = "//d";
      int depth = 1 + rng() % 4;
      for (int i = 0; i < depth; i++) {
        p += '/';
        p += parts[rng() % 3];
        if (rng() % 3 == 0) p += ".c";
      }
      std::string want = arg.Check(0, StrRef(p.c_str())) ? Tr(view, 0, p) : "<none>";
      ASSERT_EQ(Tr(out, 0, p), want) << "path " << p << " round " << round;
      hits += want != "<none>";
    }
  }
  EXPECT_GT(hits, 300);  // the comparison must see real translations
}

TEST(MapJoin, DisambiguateRemovesOverlaps) {
  MapTable v = View({"//d/... //w/...", "-//d/x/... //w/x/...", "//d/x/y //w/y", "+//d/o/... //w/o/..."});
  MapTable d = v;
  d.Disambiguate();
  // Exclusions are not copied; the includes and overlays are, each followed
  // by the pieces later lines claim, as exclusions.
  std::set<std::string> kept;
  for (int i = 0; i < d.Count(); i++)
    if (d.Get(i)->flag != MapExclude) kept.insert(d.Get(i)->Left().Text().Text());
  EXPECT_EQ(kept, (std::set<std::string>{"//d/...", "//d/x/y", "//d/o/..."}));
  struct { const char* p; const char* want; } cases[] = {
      {"//d/a", "//w/a"}, {"//d/x/q", "<none>"}, {"//d/x/y", "//w/y"},
      {"//d/y", "<none>"},  // its workspace name belongs to the later line
      {"//d/o/q", "//w/o/q"},
  };
  for (auto& c : cases) EXPECT_EQ(Tr(d, 0, c.p), c.want) << c.p;
  // What remains maps one to one.
  for (const char* p : {"//d/a", "//d/x/y", "//d/o/q", "//d/b/c"}) {
    std::string w = Tr(d, 0, p);
    if (w != "<none>") {
      EXPECT_EQ(Tr(d, 1, w), p);
    }
  }
}

// One pair of lines whose wildcards meet in hundreds of ways, coming out as
// scores of distinct lines (thousands in the last, past the combination
// limit): each is pruned to the few lines no other one narrows to, the
// limit counts those, and the join still translates exactly as the view
// does for the names the argument admits.
TEST(MapJoin, ManyResultsOfOnePairArePrunedBeforeTheyCount) {
  struct Case {
    const char* viewLine;
    const char* argLine;
    bool pastLimit;  // the walk's raw results alone pass the combination limit
  } pairs[] = {
      {"//d/*/.../*/... //w/*/.../*/...", "//d/.../*/.../*", false},
      {"//d/*/*/.../*/*/.../*/*/... //w/*/*/.../*/*/.../*/*/...",
       "//d/.../*/*/.../*/*/.../*/*/*/*", false},
      {"//d/*/*/*/.../*/*/*/.../*/*/... //w/*/*/*/.../*/*/*/.../*/*/...",
       "//d/.../*/*/*/.../*/*/*/.../*/*/*/*", true},
  };
  std::mt19937 rng(606);
  // A name the pattern matches, its wildcards filled at random.
  auto nameFor = [&](const std::string& pattern) {
    std::string p;
    for (size_t i = 0; i < pattern.size(); i++) {
      if (pattern.compare(i, 3, "...") == 0) {
        const char* fill[] = {"", "a", "b/a", "x/y/z"};
        p += fill[rng() % 4];
        i += 2;
      } else if (pattern[i] == '*') {
        const char* fill[] = {"a", "b", "a1", "x"};
        p += fill[rng() % 4];
      } else {
        p += pattern[i];
      }
    }
    return p;
  };
  for (auto& [viewLine, argLine, pastLimit] : pairs) {
    MapTable view = View({viewLine}), arg = View({argLine}), out;
    out.Join(view, 0, arg, 0);
    ASSERT_EQ(out.EmptyReason(), nullptr) << viewLine << " " << out.EmptyReason()->fmt;
    ASSERT_GT(out.Count(), 0);
    // The ways the walk finds, every one before pruning, against the limit
    // a join of two one-line maps has (its lines plus 10000).
    long long raw = 0;
    MapJoinWalk walk;
    ASSERT_TRUE(walk.Run(view.Get(0)->half[0], arg.Get(0)->half[0],
                         [&](const StrBuf*, const StrBuf*) { return ++raw > 0; }));
    const long long limit = view.Count() + arg.Count() + 10000;
    if (pastLimit)
      EXPECT_GT(raw, limit) << viewLine;
    else
      EXPECT_LE(raw, limit) << viewLine;
    EXPECT_GT(raw, out.Count()) << viewLine;
    // No line of the result is another one narrowed.
    for (int i = 0; i < out.Count(); i++) {
      for (int j = 0; j < out.Count(); j++) {
        if (i == j) continue;
        EXPECT_FALSE(MapNarrows(out.Get(i)->half[0], out.Get(i)->half[1], out.Get(j)->half[0],
                                out.Get(j)->half[1]))
            << viewLine << ": line " << i << " covers line " << j;
      }
    }
    std::string viewLeft = std::string(viewLine).substr(0, std::string(viewLine).find(' '));
    int hits = 0;
    for (int k = 0; k < 200; k++) {
      std::string p = nameFor(k % 2 ? viewLeft : argLine);
      std::string want = arg.Check(0, StrRef(p.c_str())) ? Tr(view, 0, p) : "<none>";
      ASSERT_EQ(Tr(out, 0, p), want) << "path " << p << " joining " << viewLine;
      hits += want != "<none>";
    }
    EXPECT_GT(hits, 50) << viewLine;
  }
}

// Patterns whose walk takes exponentially many steps without ever meeting
// (ten "*a" against a long run of "a" that ends otherwise): the join and
// the disambiguation stop at their step limit with the combinations
// message instead of running for ever.
TEST(MapJoin, ExponentialWalksStopWithAReason) {
  std::string stars = "//d/", run = "//d/" + std::string(80, 'a');
  for (int i = 0; i < 10; i++) stars += "*a";
  MapTable view = View({(stars + "/b //w/x" + stars.substr(3) + "/b").c_str()});
  MapTable out;
  out.Join(view, 0, View({(run + "/c").c_str()}), 0);
  EXPECT_EQ(out.Count(), 0);
  ASSERT_NE(out.EmptyReason(), nullptr);
  EXPECT_EQ(out.EmptyReason()->code, MsgMap::JoinOverflow.code);

  view.Insert(StrRef((run + "/c").c_str()), StrRef("//w/c"));
  view.Disambiguate();
  EXPECT_EQ(view.Count(), 0);
  ASSERT_NE(view.EmptyReason(), nullptr);
  EXPECT_EQ(view.EmptyReason()->code, MsgMap::JoinOverflow.code);
}

// Random views of includes and exclusions: after disambiguation a path
// maps only where the view mapped it, to the same name, and what is mapped
// maps back (no two lines claim one name on either side).
TEST(MapJoin, DisambiguatedViewsMapOneToOne) {
  std::mt19937 rng(4242);
  const char* parts[] = {"a", "b", "*", "...", "a*"};
  int mapped = 0;
  for (int round = 0; round < 200; round++) {
    MapTable v;
    int n = 1 + rng() % 5;
    for (int i = 0; i < n; i++) {
      std::string l = "//d", r = "//w";
      int depth = 1 + rng() % 3;
      bool dots = false, star = false;
      for (int k = 0; k < depth; k++) {
        const char* p = parts[rng() % 5];
        bool isDots = !strcmp(p, "..."), isStar = strchr(p, '*') != nullptr;
        if ((isDots && dots) || (isStar && star)) {
          p = "b";
          isDots = isStar = false;
        }
        dots |= isDots;
        star |= isStar;
        l += '/';
        l += p;
        r += rng() % 3 ? "/" : "/x";
        r += p;
      }
      v.Insert(StrRef(l.c_str()), StrRef(r.c_str()), rng() % 4 ? MapInclude : MapExclude);
    }
    MapTable d = v;
    d.Disambiguate();
    for (int k = 0; k < 60; k++) {
      std::string p = "//d";
      int depth = 1 + rng() % 3;
      for (int i = 0; i < depth; i++) {
        p += '/';
        p += parts[rng() % 2];
      }
      std::string got = Tr(d, 0, p);
      if (got == "<none>") continue;
      mapped++;
      EXPECT_EQ(got, Tr(v, 0, p)) << p << " round " << round;
      EXPECT_EQ(Tr(d, 1, got), p) << p << " -> " << got << " round " << round;
    }
  }
  EXPECT_GT(mapped, 500);
}

}  // namespace
