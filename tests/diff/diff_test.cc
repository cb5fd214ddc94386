#include "diff/diff.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

#include <unistd.h>

#include "diff/editscript.h"
#include "diff/msgdiff.h"
#include "testutil.h"

namespace {

using difftest::Join;

std::string DiffText(const std::string& a, const std::string& b, const char* flags,
                     int lineEndMode = 0) {
  DiffFlags f = ParseDiffFlags(flags);
  StrBuf out;
  DiffBufferOutput sink(&out);
  Diff d;
  d.SetLineEndMode(lineEndMode);
  d.SetOutput(&sink);
  d.DiffTexts(StrRef(a), StrRef(b), f);
  Error e;
  d.Print(f, &e);
  d.Close(&e);
  EXPECT_FALSE(e.Test()) << e.Text().Text();
  return std::string(out.Text(), out.Length());
}

TEST(DiffForms, EmptyFilesPrintNothing) {
  for (const char* flags : {"", "c", "u", "n", "h"})
    EXPECT_EQ(DiffText("", "", flags), "") << flags;
  EXPECT_EQ(DiffText("", "", "s"),
            "add 0 chunks 0 lines\ndeleted 0 chunks 0 lines\nchanged 0 chunks 0 / 0 lines\n");
  EXPECT_EQ(DiffText("same\n", "same\n", "u"), "");
}

TEST(DiffForms, SmallExamples) {
  const std::string a = "a\nb\nc\nd\ne\nf\ng\nh\n";
  const std::string b = "a\nB\nc\nd\ne\nf\ng\nh\nnew\n";
  EXPECT_EQ(DiffText(a, b, ""), "2c2\n< b\n---\n> B\n8a9\n> new\n");
  EXPECT_EQ(DiffText(a, "a\nc\n", ""), "2d1\n< b\n4,8d2\n< d\n< e\n< f\n< g\n< h\n");
  EXPECT_EQ(DiffText(a, b, "n"), "d2 1\na2 1\nB\na8 1\nnew\n");
  EXPECT_EQ(DiffText(a, b, "s"),
            "add 1 chunks 1 lines\ndeleted 0 chunks 0 lines\nchanged 1 chunks 1 / 1 lines\n");
  // Gaps 6 lines apart share one hunk with 3 lines of context...
  EXPECT_EQ(DiffText(a, b, "u"),
            "@@ -1,8 +1,9 @@\n a\n-b\n+B\n c\n d\n e\n f\n g\n h\n+new\n");
  // ...and split into two with 2.
  EXPECT_EQ(DiffText(a, b, "u2"),
            "@@ -1,4 +1,4 @@\n a\n-b\n+B\n c\n d\n@@ -7,2 +7,3 @@\n g\n h\n+new\n");
  EXPECT_EQ(DiffText(a, b, "c1"),
            "***************\n*** 1,3 ****\n  a\n! b\n  c\n--- 1,3 ----\n  a\n! B\n  c\n"
            "***************\n*** 8,8 ****\n  h\n--- 8,9 ----\n  h\n+ new\n");
  EXPECT_EQ(DiffText("the cat sat", "the dog sat", "h"),
            "the <font color=red>cat </font><font color=blue>dog </font>sat");
}

TEST(DiffForms, MissingFinalNewlineIsAChangedLine) {
  EXPECT_EQ(DiffText("a\nb", "a\nb\n", ""),
            "2c2\n< b\n\\ No newline at end of file\n---\n> b\n");
  EXPECT_EQ(DiffText("a\nb", "a\nb\n", "n"), "d2 1\na2 1\nb\n");
  // With -dl a lone CR ends a line: no marker.
  EXPECT_EQ(DiffText("a\rb\r", "a\rc\r", "l"), "2c2\n< b\r---\n> c\r");
}

TEST(DiffForms, InsertionSlidesPastEqualRun) {
  EXPECT_EQ(DiffText("a\nb\nc\n", "a\nb\nb\nc\n", ""), "2a3\n> b\n");
  EXPECT_EQ(DiffText("x\nx\nx\ny\n", "x\ny\n", ""), "2,3d1\n< x\n< x\n");
  EXPECT_EQ(DiffText("", "a\nb\n", ""), "0a1,2\n> a\n> b\n");
}

TEST(DiffReaders, IgnoredDifferences) {
  struct Case {
    const char* a;
    const char* b;
    const char* flags;
    bool same;
  };
  const Case cases[] = {
      {"a\r\nb\n", "a\nb\n", "", false},
      {"a\r\nb\n", "a\nb\n", "l", true},
      {"a\rb\n", "a\nb\n", "l", true},
      {"one  two\n", "one two\n", "b", true},
      {"one two  \n", "one two\n", "b", true},
      {"\tone two\n", " one two\n", "b", true},
      {"one two\n", "onetwo\n", "b", false},
      {"one two\n", "onetwo\n", "w", true},
      {"one  two \r\n", "onetwo\n", "w", true},
      {"one two\n", "one tw0\n", "w", false},
      {"a\r\n", "a\n", "b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiffText(c.a, c.b, c.flags).empty(), c.same)
        << c.a << " / " << c.b << " -d" << c.flags;
}

TEST(DiffReaders, LineEndModeTranslatesPrintedText) {
  EXPECT_EQ(DiffText("a\r\n", "b\r\n", "", 2), "1c1\n< a\n---\n> b\n");
  EXPECT_EQ(DiffText("a\r", "b\r", "", 1), "1c1\n< a\n---\n> b\n");
  EXPECT_EQ(DiffText("a\r\n", "b\r\n", "", 0), "1c1\n< a\r\n---\n> b\r\n");
}

// Two different lines with equal hashes, found by a seeded search through
// the line reader's own hash.
std::pair<std::string, std::string> HashTwins() {
  std::mt19937 rng(7);
  std::unordered_map<uint32_t, std::string> seen;
  for (;;) {
    std::string s;
    for (int i = 0; i < 8; i++) s += (char)('a' + rng() % 26);
    Sequence seq;
    seq.LoadText(StrRef(s + "\n"));
    uint32_t h = seq.Hash(0);
    auto [it, fresh] = seen.emplace(h, s);
    if (!fresh && it->second != s) return {it->second, s};
  }
}

TEST(DiffReaders, HashCollisionIsStillAChange) {
  auto [x, y] = HashTwins();
  Sequence sa, sb;
  sa.LoadText(StrRef(x + "\n"));
  sb.LoadText(StrRef(y + "\n"));
  ASSERT_EQ(sa.Hash(0), sb.Hash(0));
  EXPECT_EQ(DiffText("top\n" + x + "\nend\n", "top\n" + y + "\nend\n", ""),
            "2c2\n< " + x + "\n---\n> " + y + "\n");
}

TEST(DiffOutputFile, ErrorsNamePathOrDiff) {
  TestDir dir;
  Diff d;
  Error e;
  d.SetOutput(StrRef(dir.File("no/such/dir/out").c_str()), &e);
  ASSERT_TRUE(e.Test());
  EXPECT_NE(std::string(e.Text().Text()).find("write: " + dir.File("no/such/dir/out")),
            std::string::npos)
      << e.Text().Text();

  Error e2;
  d.DiffFiles(StrRef(dir.File("missing").c_str()), StrRef("/dev/null"), DiffFlags(), &e2);
  ASSERT_TRUE(e2.Test());
  EXPECT_NE(std::string(e2.Text().Text()).find("open for read: " + dir.File("missing")),
            std::string::npos);
  EXPECT_EQ(d.Analysis(), nullptr);

  // Printing with no output to print to.
  Diff none;
  Error e4;
  none.DiffTexts(StrRef("a\n"), StrRef("b\n"), DiffFlags());
  none.Print(DiffFlags(), &e4);
  EXPECT_TRUE(e4.CheckId(MsgDiff::NoOutput));

  // /dev/full accepts the open and fails the write: reported at close.
  Diff full;
  Error e3;
  full.SetOutput(StrRef("/dev/full"), &e3);
  ASSERT_FALSE(e3.Test());
  DiffFlags f;
  full.DiffTexts(StrRef("a\n"), StrRef("b\n"), f);
  full.Print(f, &e3);
  full.Close(&e3);
  EXPECT_STREQ(e3.Text().Text(), "write: diff: No space left on device");
}

TEST(DiffOutputFile, WritesNamedFile) {
  TestDir dir;
  WriteFile(dir.File("a"), "1\n2\n3\n");
  WriteFile(dir.File("b"), "1\n3\n");
  Diff d;
  Error e;
  DiffFlags f = ParseDiffFlags("n");
  d.SetOutput(StrRef(dir.File("out").c_str()), &e);
  d.DiffFiles(StrRef(dir.File("a").c_str()), StrRef(dir.File("b").c_str()), f, &e);
  d.Print(f, &e);
  d.Close(&e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(ReadFile(dir.File("out")), "d2 1\n");
}

// Lines marked deleted or added in a normal-form diff.
int ChangedLines(const std::string& normal) {
  int n = 0;
  for (size_t i = 0; i < normal.size(); i = normal.find('\n', i) + 1) {
    if (normal.compare(i, 2, "< ") == 0 || normal.compare(i, 2, "> ") == 0) n++;
    if (normal.find('\n', i) == std::string::npos) break;
  }
  return n;
}

// Our normal, context and unified outputs applied by patch, and our RCS
// output applied by ApplyEditScript, turn A into B, for many related pairs
// (some without a final newline, some very different).
TEST(DiffOracle, OutputsReproduceSecondFile) {
  TestDir dir;
  std::mt19937 rng(20261212);
  const std::string fa = dir.File("a"), fb = dir.File("b"), fd = dir.File("d"),
                    fo = dir.File("o");
  for (int round = 0; round < 60; round++) {
    int n = rng() % 120;
    int vocab = 3 + rng() % 40;
    auto la = difftest::RandomLines(rng, n, vocab);
    auto lb = difftest::Mutate(rng, la, rng() % 12, vocab);
    if (round % 10 == 9) lb = difftest::RandomLines(rng, rng() % 120, vocab);
    if (round == 0) la.clear();
    if (round == 1) lb.clear();
    std::string a = Join(la), b = Join(lb);
    if (round % 7 == 3 && !a.empty()) a.pop_back();
    if (round % 5 == 2 && !b.empty()) b.pop_back();
    WriteFile(fa, a);
    WriteFile(fb, b);
    for (const char* flags : {"", "c", "u", "c1", "u7"}) {
      WriteFile(fd, DiffText(a, b, flags));
      int rc = ShellStatus("patch -s -f -o " + fo + " " + fa + " < " + fd + " > /dev/null 2>&1");
      ASSERT_EQ(rc, 0) << "round " << round << " -d" << flags << "\n" << ReadFile(fd);
      ASSERT_EQ(ReadFile(fo), b) << "round " << round << " -d" << flags;
    }
    // Within budget the script is a shortest one: as many changed lines
    // as GNU diff finds with --minimal.
    std::string ours = DiffText(a, b, "");
    ASSERT_EQ(ShellStatus("diff --minimal " + fa + " " + fb + " > " + fd), a == b ? 0 : 1);
    ASSERT_EQ(ChangedLines(ours), ChangedLines(ReadFile(fd))) << "round " << round;
    StrBuf out;
    Error e;
    ApplyEditScript(StrRef(a), StrRef(DiffText(a, b, "n")), &out, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    ASSERT_EQ(std::string(out.Text(), out.Length()), b) << "round " << round;
    // GNU diff's RCS script for the same pair, through our applier.
    ASSERT_EQ(ShellStatus("diff -n " + fa + " " + fb + " > " + fd), a == b ? 0 : 1);
    StrBuf peer;
    ApplyEditScript(StrRef(a), StrRef(ReadFile(fd)), &peer, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    ASSERT_EQ(std::string(peer.Text(), peer.Length()), b) << "round " << round << " (diff -n)";
  }
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// Real texts rather than generated ones: successive versions of this
// project's own diff and archive sources from its history, neighbouring
// source files, and the different versions of the licence texts the
// system ships.  For each pair every patchable form, applied by patch, and
// the RCS script, applied by ApplyEditScript, turn the first file into the
// second, the RCS script GNU diff writes for the pair does the same through
// ApplyEditScript, and the normal form changes as few lines as diff
// --minimal.
TEST(DiffOracle, RealFilePairs) {
  TestDir dir;
  std::vector<std::pair<std::string, std::string>> pairs;  // file paths
  const std::string src = KX_SOURCE_DIR;
  int stored = 0;
  auto keep = [&](const std::string& text) {
    std::string f = dir.File("v" + std::to_string(stored++));
    WriteFile(f, text);
    return f;
  };
  if (ShellStatus("git -C '" + src + "' rev-parse --git-dir > /dev/null 2>&1") == 0) {
    for (const std::string& path :
         Words(ShellOutput("cd '" + src + "' && git ls-files src/diff src/lbr | grep '\\.cc$'"))) {
      // Up to four successive versions of the file, oldest first.
      auto revs = Words(ShellOutput("git -C '" + src + "' log --format=%H -n 4 -- '" + path + "'"));
      std::string prev;
      for (auto it = revs.rbegin(); it != revs.rend(); ++it) {
        std::string f = keep(ShellOutput("git -C '" + src + "' show '" + *it + ":" + path +
                                     "' 2>/dev/null"));
        if (!prev.empty()) pairs.emplace_back(prev, f);
        prev = f;
      }
    }
  }
  auto sources = Words(ShellOutput("ls '" + src + "'/src/diff/*.cc '" + src + "'/src/lbr/*.cc"));
  for (size_t i = 0; i + 1 < sources.size(); i++) pairs.emplace_back(sources[i], sources[i + 1]);
  const std::string lic = "/usr/share/common-licenses/";
  for (auto [a, b] : {std::pair{"GPL-1", "GPL-2"}, {"GPL-2", "GPL-3"}, {"LGPL-2", "LGPL-2.1"},
                      {"LGPL-2.1", "LGPL-3"}, {"GFDL-1.2", "GFDL-1.3"}, {"MPL-1.1", "MPL-2.0"},
                      {"Apache-2.0", "Artistic"}})
    if (access((lic + a).c_str(), R_OK) == 0 && access((lic + b).c_str(), R_OK) == 0)
      pairs.emplace_back(lic + a, lic + b);
  ASSERT_GE(pairs.size(), 20u);

  const std::string fd = dir.File("d"), fo = dir.File("o");
  int changed = 0;
  for (const auto& [fa, fb] : pairs) {
    std::string a = ReadFile(fa), b = ReadFile(fb);
    if (a != b) changed++;
    for (const char* flags : {"", "c", "u", "c1", "u2"}) {
      WriteFile(fd, DiffText(a, b, flags));
      int rc = ShellStatus("patch -s -f -o " + fo + " " + fa + " < " + fd + " > /dev/null 2>&1");
      ASSERT_EQ(rc, 0) << fa << " " << fb << " -d" << flags;
      ASSERT_EQ(ReadFile(fo), b) << fa << " " << fb << " -d" << flags;
    }
    StrBuf out;
    Error e;
    ApplyEditScript(StrRef(a), StrRef(DiffText(a, b, "n")), &out, &e);
    ASSERT_FALSE(e.Test()) << fa << " " << fb << ": " << e.Text().Text();
    ASSERT_EQ(std::string(out.Text(), out.Length()), b) << fa << " " << fb;
    // The applier also takes the RCS scripts GNU diff writes.
    ASSERT_EQ(ShellStatus("diff -n '" + fa + "' '" + fb + "' > " + fd), a == b ? 0 : 1);
    StrBuf peer;
    ApplyEditScript(StrRef(a), StrRef(ReadFile(fd)), &peer, &e);
    ASSERT_FALSE(e.Test()) << fa << " " << fb << ": " << e.Text().Text();
    ASSERT_EQ(std::string(peer.Text(), peer.Length()), b) << fa << " " << fb << " (diff -n)";
    ASSERT_EQ(ShellStatus("diff --minimal '" + fa + "' '" + fb + "' > " + fd), a == b ? 0 : 1);
    EXPECT_EQ(ChangedLines(DiffText(a, b, "")), ChangedLines(ReadFile(fd))) << fa << " " << fb;
  }
  EXPECT_GE(changed, 20);
}

// Random bytes heavy in line ends and blanks, through every reader and
// every form: no crash, and with the plain line reader the RCS script
// still rebuilds the second input.
TEST(DiffOracle, RandomBytesAllReadersAndForms) {
  std::mt19937 rng(31);
  const char alphabet[] = "ab \t\r\n\n";
  for (int round = 0; round < 300; round++) {
    std::string a, b;
    for (int k = rng() % 80; k > 0; k--) a += alphabet[rng() % (sizeof alphabet - 1)];
    for (int k = rng() % 80; k > 0; k--) b += alphabet[rng() % (sizeof alphabet - 1)];
    if (round % 4 == 0) b = a.substr(0, a.size() / 2) + "x\n" + a.substr(a.size() / 2);
    for (const char* kind : {"", "l", "b", "w", "h"})
      for (const char* form : {"", "c", "u", "n", "s"}) {
        std::string flags = std::string(kind) + form;
        for (int lem = 0; lem < 3; lem++) DiffText(a, b, flags.c_str(), lem);
      }
    StrBuf out;
    Error e;
    ApplyEditScript(StrRef(a), StrRef(DiffText(a, b, "n")), &out, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    ASSERT_EQ(std::string(out.Text(), out.Length()), b) << "round " << round;
  }
}

// A tiny search budget forces the midpoint fallback on large, very
// different inputs; the result must still be a correct script.
TEST(DiffOracle, OverBudgetStillCorrect) {
  std::mt19937 rng(99);
  auto la = difftest::RandomLines(rng, 60000, 50);
  auto lb = difftest::RandomLines(rng, 60000, 50);
  std::string a = Join(la), b = Join(lb);
  Diff d;
  d.SetFast(true);
  DiffFlags f = ParseDiffFlags("n");
  StrBuf script;
  DiffBufferOutput sink(&script);
  d.SetOutput(&sink);
  d.DiffTexts(StrRef(a), StrRef(b), f);
  EXPECT_EQ(d.Analysis()->MaxD(), 166);
  Error e;
  d.Print(f, &e);
  d.Close(&e);
  StrBuf out;
  ApplyEditScript(StrRef(a), script, &out, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_TRUE(std::string(out.Text(), out.Length()) == b);
}

}  // namespace
