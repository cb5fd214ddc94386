#include "diff/merge.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/debug.h"
#include "testutil.h"

namespace {

using difftest::Join;

struct Piece {
  int tag;
  std::string text;
  bool operator==(const Piece& o) const { return tag == o.tag && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{0x" << std::hex << p.tag << std::dec << ", \"" << p.text << "\"}";
}

// Every Read, in order (pieces split over several reads stay split).
std::vector<Piece> Reads(Merge& m, int bufSize = 4096) {
  std::vector<Piece> out;
  std::vector<char> buf(bufSize);
  int len, tag;
  while ((tag = m.Read(buf.data(), bufSize, &len)) != 0) out.push_back({tag, std::string(buf.data(), len)});
  return out;
}

std::vector<Piece> MergeTexts(const std::string& b, const std::string& t, const std::string& y,
                              const char* flags = "", int lineEndMode = 0) {
  Merge m;
  m.LoadTexts(StrRef(b), StrRef(t), StrRef(y), ParseDiffFlags(flags), lineEndMode);
  return Reads(m);
}

std::string WithBit(const std::vector<Piece>& ps, int bit) {
  std::string s;
  for (const Piece& p : ps)
    if (p.tag & bit) s += p.text;
  return s;
}

bool HasConflict(const std::vector<Piece>& ps) {
  for (const Piece& p : ps)
    if (p.tag & MergeBitConflict) return true;
  return false;
}

TEST(MergeRegions, Tags) {
  const std::string base = "a\nb\nc\n";
  struct Case {
    const char* name;
    std::string theirs, yours;
    std::vector<Piece> want;
  };
  const std::vector<Case> cases = {
      {"identical", base, base, {{0x0f, base}}},
      {"theirs edit", "a\nB\nc\n", base,
       {{0x0f, "a\n"}, {0x0f, ""}, {0x05, "b\n"}, {0x0a, "B\n"}, {0x0f, "c\n"}}},
      {"yours edit", base, "a\nY\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x03, "b\n"}, {0x0c, "Y\n"}, {0x0f, "c\n"}}},
      {"same edit", "a\nB\nc\n", "a\nB\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x01, "b\n"}, {0x0e, "B\n"}, {0x0f, "c\n"}}},
      {"conflict", "a\nT\nc\n", "a\nY\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x11, "b\n"}, {0x1a, "T\n"}, {0x1c, "Y\n"}, {0x0f, "c\n"}}},
      {"theirs delete", "a\nc\n", base,
       {{0x0f, "a\n"}, {0x0f, ""}, {0x05, "b\n"}, {0x0f, "c\n"}}},
      {"yours insert", base, "a\nb\nnew\nc\n",
       {{0x0f, "a\nb\n"}, {0x0f, ""}, {0x0c, "new\n"}, {0x0f, "c\n"}}},
      {"both delete", "a\nc\n", "a\nc\n", {{0x0f, "a\n"}, {0x0f, ""}, {0x01, "b\n"}, {0x0f, "c\n"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeTexts(base, c.theirs, c.yours), c.want) << c.name;
}

TEST(MergeRegions, ConflictsAndJoins) {
  struct Case {
    const char* name;
    const char *base, *theirs, *yours;
    std::vector<Piece> want;
  };
  const std::vector<Case> cases = {
      // The deletion next to the conflicting change joins the conflict.
      {"conflict joins deletion", "a\nb\nc\ne\n", "a\nB\ne\n", "a\nY\nc\ne\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x11, "b\nc\n"}, {0x1a, "B\n"}, {0x1c, "Y\nc\n"},
        {0x0f, "e\n"}}},
      {"different insertions", "a\nc\n", "a\nT\nc\n", "a\nY\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x1a, "T\n"}, {0x1c, "Y\n"}, {0x0f, "c\n"}}},
      {"delete against change", "a\nb\nc\n", "a\nc\n", "a\nB\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x11, "b\n"}, {0x1c, "B\n"}, {0x0f, "c\n"}}},
      {"insertions apart", "a\nb\nc\n", "a\nT\nb\nc\n", "a\nb\nY\nc\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x0a, "T\n"}, {0x0f, "b\n"}, {0x0f, ""}, {0x0c, "Y\n"},
        {0x0f, "c\n"}}},
      // The step after the conflict is INSC3 refined to INS1, itself a
      // state a conflict absorbs; so are the deletions that follow.
      {"conflict joins refined insertion", "3\n0\n", "1\n0\n3\n", "0\n2\n",
       {{0x0f, ""}, {0x11, "3\n0\n"}, {0x1a, "1\n0\n3\n"}, {0x1c, "0\n2\n"}}},
      {"two theirs edits", "a\nb\nc\nd\n", "a\nB\nc\nD\n", "a\nb\nc\nd\n",
       {{0x0f, "a\n"}, {0x0f, ""}, {0x05, "b\n"}, {0x0a, "B\n"}, {0x0f, "c\n"}, {0x0f, ""},
        {0x05, "d\n"}, {0x0a, "D\n"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeTexts(c.base, c.theirs, c.yours), c.want) << c.name;
}

TEST(MergeRegions, LongTextComesInSeveralReads) {
  std::string big;
  for (int i = 0; i < 500; i++) big += "line number " + std::to_string(i) + "\n";
  Merge m;
  m.LoadTexts(StrRef("x\n"), StrRef(big), StrRef("x\n"), DiffFlags(), 0);
  std::vector<Piece> ps = Reads(m);
  ASSERT_GE(ps.size(), 4u);
  EXPECT_EQ(ps[0], (Piece{0x0f, ""}));
  EXPECT_EQ(ps[1], (Piece{0x05, "x\n"}));
  std::string theirs;
  for (size_t i = 2; i < ps.size(); i++) {
    EXPECT_EQ(ps[i].tag, 0x0a);
    EXPECT_LE(ps[i].text.size(), 4096u);
    theirs += ps[i].text;
  }
  EXPECT_EQ(theirs, big);
  EXPECT_GT(ps.size(), 3u);
}

TEST(MergeRegions, FlagsAndLineEnds) {
  // With -dl, CR LF in yours matches LF in base; printed with CR LF -> LF.
  auto ps = MergeTexts("a\nb\n", "a\nB\n", "a\r\nb\r\n", "l", 2);
  EXPECT_FALSE(HasConflict(ps));
  EXPECT_EQ(WithBit(ps, MergeBitResult), "a\nB\n");
  // Without it every yours line differs: a conflict.
  EXPECT_TRUE(HasConflict(MergeTexts("a\nb\n", "a\nB\n", "a\r\nb\r\n")));
}

TEST(MergeRegions, FileErrorsStopTheMerge) {
  Merge m;
  Error e;
  m.Load(StrRef("/nonexistent/base"), StrRef("/dev/null"), StrRef("/dev/null"), DiffFlags(), 0,
         &e);
  EXPECT_TRUE(e.Test());
  EXPECT_NE(std::string(e.Text().Text()).find("open for read: /nonexistent/base"),
            std::string::npos);
  int len;
  char buf[16];
  EXPECT_EQ(m.Read(buf, sizeof buf, &len), 0);
}

// Whatever the inputs, the walk ends and each file's texts put together
// give the file back; the result is base-free outside conflicts.
TEST(MergeWalk, EveryFileReassembles) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 400; round++) {
    int vocab = 2 + rng() % 12;
    auto lb = difftest::RandomLines(rng, rng() % 40, vocab);
    auto lt = difftest::Mutate(rng, lb, rng() % 6, vocab);
    auto ly = difftest::Mutate(rng, round % 3 ? lb : lt, rng() % 6, vocab);
    std::string b = Join(lb), t = Join(lt), y = Join(ly);
    if (round % 9 == 4 && !y.empty()) y.pop_back();
    if (round % 11 == 5) {
      // Blanks and CR endings under every reader kind.
      const char* flags = (const char*[]){"l", "b", "w", "h"}[round % 4];
      for (std::string* s : {&b, &t, &y})
        for (size_t i = 0; i < s->size(); i += 7) (*s)[i] = " \t\r"[i % 3];
      // Text these readers call equal is sent once, as base's (or theirs'
      // for a change made on both sides), so only base comes back exactly.
      auto ps = MergeTexts(b, t, y, flags);
      ASSERT_EQ(WithBit(ps, MergeBitBase), b) << "round " << round;
      continue;
    }
    auto ps = MergeTexts(b, t, y);
    ASSERT_EQ(WithBit(ps, MergeBitBase), b) << "round " << round;
    ASSERT_EQ(WithBit(ps, MergeBitTheirs), t) << "round " << round;
    ASSERT_EQ(WithBit(ps, MergeBitYours), y) << "round " << round;
    if (t == y) {
      ASSERT_FALSE(HasConflict(ps)) << "round " << round;
      ASSERT_EQ(WithBit(ps, MergeBitResult), t) << "round " << round;
    }
    if (b == y) {
      ASSERT_EQ(WithBit(ps, MergeBitResult), t) << "round " << round;
    }
    if (b == t) {
      ASSERT_EQ(WithBit(ps, MergeBitResult), y) << "round " << round;
    }
  }
}

// Insertions on both sides at the same place are refined into one-sided
// or common steps by where the theirs x yours match lies.  Each fixture
// below (lines written as words: "3" is "line 3", "n2" "new 2", "c1"
// "changed 1") takes the named refinement, as the debug trace of the walk
// shows ("MMMM INSC5->DELB1 advancing ..."); every outcome of every rule
// is among them, and each walk still gives every file back exactly.
TEST(MergeWalk, RefinedInsertionStates) {
  struct Case {
    const char* step;
    const char *base, *theirs, *yours;
  };
  const Case cases[] = {
      {"INSC1->INS1", "0 2 0 2 1 1 0 0 0", "0 2 0 2 1 1 1 0 0 0", "0 2 0 2 1 0 1 1 c1 0 0"},
      {"INSC1->INSY2", "0 1 0 0 0 1 0 1", "0 1 0 1 0 0 0 1 0 1", "0 1 0 0 0 0 0 1 0 1"},
      {"INSC2->INS2", "1 2 1 1", "1 4 2 1 1", "1 3 n3 n2 n4 1 2 n2 n3 n4 n4 c1 1"},
      {"INSC2->INSY1", "3 3 3 3 1 3 2 0 2", "3 3 3 3 3 3 3 1 3 2 0 2", "0 0 3 3 3 3 3 1 3 2 0 2"},
      {"INSC3->DELB1", "0 1 0 0 0 1 0 1", "0 1 0 1 0 0 0 1 0 1", "0 1 0 0 0 0 0 1 0 1"},
      {"INSC3->INS1", "1 1 1 0 2 2 2", "1 1 2 c1 0 2 2 n1 n1 2 n0 n2 n0", "1 1 2 1 c1 2 2"},
      {"INSC4->DELB2", "3 3 3 3 1 3 2 0 2", "3 3 3 3 3 3 3 1 3 2 0 2", "0 0 3 3 3 3 3 1 3 2 0 2"},
      {"INSC4->INS2", "0 3 3 0 0", "n2 n1 3 3 0", "3 1 0 c2 3 n3 n1 0 0"},
      {"INSC5->DELB1", "3 2 2 3 3 0", "3 2 2 1 3 1 3 3 0", "3 2 2 c1 1 3 c0 0"},
      {"INSC5->INS1", "0 0 1 2", "0 0 2 0 1 2", "0 1 0 c0 2"},
      {"INSC5->INSX2", "0 1 0 1", "0 1 2 0 0 0 1", "0 1 0 0 2 n2 n2 n2 n0 n2 0"},
      {"INSC6->DELB2", "1 0 0 2 1 2 0 1", "1 0 0 2 0 c1 n1 2 1 0 n1 n0 n2 n1 1",
       "1 0 n0 n1 0 2 2 1 c0 0 1"},
      {"INSC6->INS2", "0 1 0", "2 1 0 c1 0 n2", "2 c0 n1 n1 0 0 1 0"},
      {"INSC6->INSX1", "0 3 3 0 0", "n2 n1 3 3 0", "3 1 0 c2 3 n3 n1 0 0"},
      {"INSX12->INSY1", "2 1 2 1 0 1 2 0", "0 1 2 1 2 1 0 1 2 0", "1 2 2 1 2 1 0 1 2 0"},
      {"INSY12->INSY2", "3", "0 3", "c1 0 3 3"},
  };
  auto lines = [](const char* words) {
    std::string s;
    std::istringstream in(words);
    for (std::string w; in >> w;)
      s += (w[0] == 'n'   ? "new " + w.substr(1)
            : w[0] == 'c' ? "changed " + w.substr(1)
                          : "line " + w) +
           "\n";
    return s;
  };
  DebugLevels::Set(DebugArea::diff, 3);
  for (const Case& c : cases) {
    std::string b = lines(c.base), t = lines(c.theirs), y = lines(c.yours);
    testing::internal::CaptureStderr();
    auto ps = MergeTexts(b, t, y);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find(std::string("MMMM ") + c.step + " advancing"), std::string::npos)
        << c.step << "\n" << trace;
    EXPECT_EQ(WithBit(ps, MergeBitBase), b) << c.step;
    EXPECT_EQ(WithBit(ps, MergeBitTheirs), t) << c.step;
    EXPECT_EQ(WithBit(ps, MergeBitYours), y) << c.step;
  }
  DebugLevels::Set(DebugArea::diff, -1);
}

// A conflict absorbs the insertion steps that follow it, whichever side
// the refinement of an INSC state gives the insertion to: each fixture's
// trace shows the refined step right after the conflict's first step, and
// everything after the common lines is one conflict region (a step that
// ended the region would start another, behind another separator).
TEST(MergeWalk, ConflictJoinsInsertionsRefinedToEitherSide) {
  struct Case {
    const char* steps;
    const char *base, *theirs, *yours;
  };
  const Case cases[] = {
      {"MMMM CONF advancing +0,+1,+0\nMMMM INSC3->INS1 advancing", "3\n0\n", "1\n0\n3\n",
       "0\n2\n"},
      {"MMMM CONF advancing +0,+1,+1\nMMMM INSC4->INS2 advancing", "0\n0\n1\n", "0\nn1\n1\n",
       "0\nn0\n1\n0\n"},
  };
  DebugLevels::Set(DebugArea::diff, 3);
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto ps = MergeTexts(c.base, c.theirs, c.yours);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find(c.steps), std::string::npos) << c.steps << "\n" << trace;
    int separators = 0;
    for (const Piece& p : ps) {
      if (p.tag == 0x0f && p.text.empty()) {
        separators++;
      } else if (separators) {
        EXPECT_TRUE(p.tag & MergeBitConflict) << c.steps << " " << p;
      }
    }
    EXPECT_EQ(separators, 1) << c.steps;
    EXPECT_EQ(WithBit(ps, MergeBitBase), c.base);
    EXPECT_EQ(WithBit(ps, MergeBitTheirs), c.theirs);
    EXPECT_EQ(WithBit(ps, MergeBitYours), c.yours);
  }
  DebugLevels::Set(DebugArea::diff, -1);
  // The second in full: the insertion yours makes ("1") after the
  // conflicting lines stays inside the conflict, with the deletions after it.
  EXPECT_EQ(MergeTexts("0\n0\n1\n", "0\nn1\n1\n", "0\nn0\n1\n0\n"),
            (std::vector<Piece>{{0x0f, "0\n"},
                                {0x0f, ""},
                                {0x11, "0\n1\n"},
                                {0x1a, "n1\n1\n"},
                                {0x1c, "n0\n1\n0\n"}}));
}

// Insertions on both sides drawn from a few repeated lines, so that the
// theirs x yours comparison matches inserted lines and the walk takes the
// refined insertion states (INSC to INS1/INS2, joined into conflicts or
// not).  Where git merge-file and this merge both find no conflict, the
// results are the same.  Left out are the walks that refine INSC1/INSC2 to
// INSY2/INSY1: that rule takes an insertion made on one side as the same
// one the other side made a line further on, where git keeps both, so the
// two merges differ there by design of the rule.
TEST(MergeOracle, InsertionsOnBothSidesAgreeWithGitMergeFile) {
  TestDir dir;
  std::mt19937 rng(31);
  const std::string fb = dir.File("base"), ft = dir.File("theirs"), fy = dir.File("yours");
  int compared = 0, refined = 0;
  DebugLevels::Set(DebugArea::diff, 3);
  for (int round = 0; round < 150; round++) {
    std::vector<std::string> lb;
    for (int i = 0, n = 5 + (int)(rng() % 20); i < n; i++)
      lb.push_back("base " + std::to_string(i) + "\n");
    auto insert = [&](std::vector<std::string> v) {
      for (int k = 0, edits = 1 + (int)(rng() % 3); k < edits; k++) {
        size_t at = rng() % (v.size() + 1);
        for (int q = 0, len = 1 + (int)(rng() % 3); q < len; q++)
          v.insert(v.begin() + (long)at, "new " + std::to_string(rng() % 3) + "\n");
      }
      return v;
    };
    std::string b = Join(lb), t = Join(insert(lb)), y = Join(insert(lb));
    testing::internal::CaptureStderr();
    auto ps = MergeTexts(b, t, y);
    std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(WithBit(ps, MergeBitTheirs), t) << "round " << round;
    ASSERT_EQ(WithBit(ps, MergeBitYours), y) << "round " << round;
    if (HasConflict(ps) || trace.find("->INSY") != std::string::npos) continue;
    WriteFile(fb, b);
    WriteFile(ft, t);
    WriteFile(fy, y);
    if (ShellStatus("git merge-file -q " + fy + " " + fb + " " + ft + " 2>/dev/null") != 0)
      continue;
    compared++;
    if (trace.find("->INS1 ") != std::string::npos || trace.find("->INS2 ") != std::string::npos)
      refined++;
    ASSERT_EQ(WithBit(ps, MergeBitResult), ReadFile(fy)) << "round " << round << "\n" << trace;
  }
  DebugLevels::Set(DebugArea::diff, -1);
  EXPECT_GT(compared, 60);
  EXPECT_GT(refined, 5);
}

// Edits on both sides, kept apart by unchanged lines, merge without
// conflict to the same text that diff3 -m -E gives (plain -m brackets
// identical changes made on both sides).
TEST(MergeOracle, AgreesWithDiff3WhenEditsAreApart) {
  TestDir dir;
  std::mt19937 rng(1212);
  const std::string fb = dir.File("base"), ft = dir.File("theirs"), fy = dir.File("yours"),
                    fo = dir.File("out");
  for (int round = 0; round < 40; round++) {
    int n = 20 + rng() % 200;
    std::vector<std::string> base;
    for (int i = 0; i < n; i++) base.push_back("base line " + std::to_string(i) + "\n");
    std::vector<std::string> theirs, yours;
    int i = 0, edit = 0;
    while (i < n) {
      int keep = 3 + rng() % 8;
      for (int k = 0; k < keep && i < n; k++, i++) {
        theirs.push_back(base[i]);
        yours.push_back(base[i]);
      }
      if (i >= n) break;
      // side: 0 theirs, 1 yours, 2 both alike; op: 0 replace, 1 delete, 2 insert
      int side = rng() % 3, op = rng() % 3, len = 1 + rng() % 3;
      std::vector<std::string> repl;
      for (int k = 0; k < len; k++)
        repl.push_back("edit " + std::to_string(edit) + "." + std::to_string(k) + "\n");
      edit++;
      int del = op == 2 ? 0 : std::min(len, n - i);
      for (int s = 0; s < 2; s++) {
        std::vector<std::string>& out = s == 0 ? theirs : yours;
        bool edits = side == 2 || side == s;
        if (!edits) {
          for (int k = 0; k < del; k++) out.push_back(base[i + k]);
          continue;
        }
        if (op != 1)
          for (auto& r : repl) out.push_back(r);
      }
      i += del;
    }
    std::string b = Join(base), t = Join(theirs), y = Join(yours);
    auto ps = MergeTexts(b, t, y);
    ASSERT_FALSE(HasConflict(ps)) << "round " << round;
    WriteFile(fb, b);
    WriteFile(ft, t);
    WriteFile(fy, y);
    ASSERT_EQ(ShellStatus("diff3 -m -E " + fy + " " + fb + " " + ft + " > " + fo), 0) << "round " << round << "\n" << ReadFile(fo);
    ASSERT_EQ(WithBit(ps, MergeBitResult), ReadFile(fo)) << "round " << round;
  }
}

// Random three-way merges that git merge-file completes without conflict:
// where ours finds no conflict either, the two results are the same.
TEST(MergeOracle, AgreesWithGitMergeFileOnCleanMerges) {
  TestDir dir;
  std::mt19937 rng(777);
  const std::string fb = dir.File("base"), ft = dir.File("theirs"), fy = dir.File("yours");
  int compared = 0;
  for (int round = 0; round < 80; round++) {
    auto lb = difftest::RandomLines(rng, 30 + rng() % 100, 1000);
    auto lt = difftest::Mutate(rng, lb, 1 + rng() % 4, 1000);
    auto ly = difftest::Mutate(rng, lb, 1 + rng() % 4, 1000);
    std::string b = Join(lb), t = Join(lt), y = Join(ly);
    WriteFile(fb, b);
    WriteFile(ft, t);
    WriteFile(fy, y);
    if (ShellStatus("git merge-file -q " + fy + " " + fb + " " + ft + " 2>/dev/null") != 0)
      continue;
    auto ps = MergeTexts(b, t, y);
    if (HasConflict(ps)) continue;
    compared++;
    ASSERT_EQ(WithBit(ps, MergeBitResult), ReadFile(fy)) << "round " << round;
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
