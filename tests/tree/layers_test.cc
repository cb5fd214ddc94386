// The layers of the source tree: every #include from one directory of src/
// (or client/) into another goes down, never sideways or up, and every
// library declares the libraries whose headers it includes.  Tests share
// helpers only through tests/common.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/testfile.h"

namespace {

namespace fs = std::filesystem;

// Layer of each directory: a directory may include headers of directories
// on lower layers only.  dm/ is the command logic's core; its forms sit
// above it, and the command families above the forms.  The reading
// commands (dm/history) sit above the file commands (dm/files), whose
// file arguments, revision specifications, working map and archive
// selection they share.  The file commands read remote depots through
// dm/remote, which sits below them.
const std::map<std::string, int> kLayers = {
    {"support", 0},  {"sys", 1},                                                 //
    {"net", 2},      {"btree", 2},      {"map", 2},       {"spec", 2},    {"diff", 2},  //
    {"rpc", 3},      {"db", 3},                                                  //
    {"lbr", 4},      {"policy", 4},     {"dm/jobs", 4},                          //
    {"dm", 5},                                                                   //
    {"dm/forms", 6}, {"dm/remote", 6},                                           //
    {"dm/files", 7}, {"dm/admin", 7},                                            //
    {"dm/history", 8},                                                           //
    {"server", 9},
};

// The client speaks the protocol and handles local files; it has no
// database, archives or command logic of its own.
const std::set<std::string> kClientMay = {"support", "sys", "net", "rpc", "diff", "spec", "map"};

// "dm/forms/dmuser.h" -> "dm/forms"; "db/dbtable.h" -> "db".
std::string DirOf(const std::string& rel) {
  size_t a = rel.find('/');
  if (a == std::string::npos) return "";
  std::string top = rel.substr(0, a);
  size_t b = rel.find('/', a + 1);
  if (top == "dm" && b != std::string::npos) return rel.substr(0, b);
  return top;
}

struct Include {
  std::string file, from, to;
};

// The project headers that `text` includes, quoted or in angle brackets.
// An angle include is the project's only when the file exists under
// `src` (<db/dbtable.h>); otherwise it is a system header (<sys/stat.h>,
// although src/sys exists too).
std::vector<std::string> ProjectIncludes(const std::string& text, const std::string& src) {
  std::vector<std::string> out;
  const std::regex inc("#[ \t]*include[ \t]*([<\"])([^\">]+)[\">]");
  for (std::sregex_iterator m(text.begin(), text.end(), inc), end; m != end; ++m) {
    std::string path = (*m)[2].str();
    if ((*m)[1].str() == "<" && !fs::is_regular_file(fs::path(src) / path)) continue;
    out.push_back(path);
  }
  return out;
}

std::vector<Include> Includes(const std::string& root, const std::string& sub) {
  std::vector<Include> out;
  for (const auto& p : fs::recursive_directory_iterator(root + "/" + sub)) {
    std::string ext = p.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    std::string rel = fs::relative(p.path(), root + "/src").string();
    std::string from = sub == "client" ? "client" : DirOf(rel);
    for (const std::string& inc : ProjectIncludes(ReadFile(p.path()), root + "/src")) {
      std::string to = DirOf(inc);
      if (!to.empty() && to != from) out.push_back({p.path().string(), from, to});
    }
  }
  return out;
}

// Both spellings of a project include count; a system header does not,
// even under a directory name the project also has.
TEST(LayersTest, FindsQuotedAndAngleProjectIncludes) {
  const std::string src = std::string(KX_SOURCE_DIR) + "/src";
  const std::string text =
      "#include \"db/dbtable.h\"\n"
      "#include <server/rh.h>\n"
      "#  include <dm/dmcommand.h>\n"
      "#include <sys/stat.h>\n"
      "#include <vector>\n"
      "#include <db/no-such-header.h>\n";
  EXPECT_EQ(ProjectIncludes(text, src),
            (std::vector<std::string>{"db/dbtable.h", "server/rh.h", "dm/dmcommand.h"}));
}

TEST(LayersTest, IncludesGoDown) {
  int checked = 0;
  for (const Include& i : Includes(KX_SOURCE_DIR, "src")) {
    auto f = kLayers.find(i.from), t = kLayers.find(i.to);
    ASSERT_NE(f, kLayers.end()) << "directory without a layer: " << i.from << " (" << i.file << ")";
    ASSERT_NE(t, kLayers.end()) << "directory without a layer: " << i.to << " (" << i.file << ")";
    EXPECT_LT(t->second, f->second) << i.file << ": " << i.from << " includes " << i.to;
    checked++;
  }
  EXPECT_GT(checked, 100);
  for (const Include& i : Includes(KX_SOURCE_DIR, "client"))
    EXPECT_TRUE(kClientMay.count(i.to)) << i.file << ": the client includes " << i.to;
}

// kx_library(NAME DEPS ...) in each directory's CMakeLists.txt names the
// library of every directory its sources include.
TEST(LayersTest, LibrariesDeclareWhatTheyInclude) {
  std::map<std::string, std::set<std::string>> deps;
  const std::regex lib("kx_library\\(([a-z_]+)(?:\\s+HEADER_ONLY)?\\s+DEPS([^)]*)\\)");
  for (const auto& [dir, layer] : kLayers) {
    // Every layer is a library: a directory or CMakeLists.txt that is
    // gone fails here instead of leaving its includes unchecked.
    fs::path cm = fs::path(KX_SOURCE_DIR) / "src" / dir / "CMakeLists.txt";
    ASSERT_TRUE(fs::is_directory(cm.parent_path())) << "layer directory missing: " << cm.parent_path();
    ASSERT_TRUE(fs::is_regular_file(cm)) << "layer without its CMakeLists.txt: " << cm;
    std::string text = ReadFile(cm);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, lib)) << cm;
    std::istringstream words(m[2].str());
    for (std::string w; words >> w;) deps[dir].insert(w);
  }
  for (const Include& i : Includes(KX_SOURCE_DIR, "src")) {
    std::string want = "kx_" + std::regex_replace(i.to, std::regex("/"), "_");
    EXPECT_TRUE(deps[i.from].count(want)) << i.from << " includes " << i.to << " (" << i.file
                                          << ") but does not declare " << want;
  }
}

// A test directory includes its own headers and those of tests/common,
// never another test directory's: a helper two directories need belongs
// in the shared test-support library.
//
// What a quoted include may name, from a file in tests/<dir>/: a file of
// its own directory ("harness.h") or of the client's sources (kx's
// headers, "kxclient.h", are on the client tests' path), one of tests/common
// ("common/testdir.h"), or a header of src/ ("db/dbtable.h").  The tests/
// directory is on the include path as well, so a name whose first part is
// a src/ directory could reach tests/db/... instead: it must name a file
// that exists under src/.  An include in angle brackets is a system or
// library header: it may not name a file of the project at all (the search
// path would find <lbr/lbrtest.h> in tests/ as readily as a quoted one).
bool TestIncludeAllowed(const fs::path& src, const fs::path& tests, const fs::path& from,
                        const std::string& path, bool angled = false) {
  if (path.find("..") != std::string::npos) return false;
  if (angled)
    return !fs::is_regular_file(tests / path) && !fs::is_regular_file(src / path) &&
           !fs::is_regular_file(src.parent_path() / "client" / path);
  if (path.find('/') == std::string::npos)
    return fs::is_regular_file(from.parent_path() / path) ||
           fs::is_regular_file(src.parent_path() / "client" / path);
  if (path.rfind("common/", 0) == 0) return fs::is_regular_file(tests / path);
  return fs::is_regular_file(src / path);
}

TEST(LayersTest, TestIncludesResolveToTheirOwnDirectoryCommonOrSrc) {
  const fs::path src = fs::path(KX_SOURCE_DIR) / "src", tests = fs::path(KX_SOURCE_DIR) / "tests";
  const fs::path from = tests / "server" / "x_test.cc";
  struct Case {
    const char* include;
    bool allowed;
  } cases[] = {
      {"db/dbtable.h", true},        // the code under test
      {"common/testdir.h", true},    // the shared helpers
      {"db/dbtestutil.h", false},    // names src/db but is no file there
      {"lbr/lbrtest.h", false},      // another test directory's helper
      {"../db/x.h", false},
      {"no_such_own_header.h", false},
      {"<gtest/gtest.h>", true},     // a library's header
      {"<map>", true},               // beside the src/map directory
      {"<lbr/lbrtest.h>", false},    // a test helper, angled
      {"<db/dbtable.h>", false},     // a project header, angled
  };
  for (const Case& c : cases) {
    std::string inc = c.include;
    bool angled = inc[0] == '<';
    if (angled) inc = inc.substr(1, inc.size() - 2);
    EXPECT_EQ(TestIncludeAllowed(src, tests, from, inc, angled), c.allowed) << c.include;
  }
}

TEST(LayersTest, TestsShareHelpersOnlyThroughCommon) {
  const fs::path src = fs::path(KX_SOURCE_DIR) / "src", tests = fs::path(KX_SOURCE_DIR) / "tests";
  // A directive begins its line (an include inside a string literal, as
  // in the cases above, is not one).
  const std::regex inc("^[ \t]*#[ \t]*include[ \t]*([<\"])([^\">]+)[\">]");
  int checked = 0;
  for (const auto& p : fs::recursive_directory_iterator(tests)) {
    std::string ext = p.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    std::istringstream text(ReadFile(p.path()));
    std::smatch m;
    for (std::string line; std::getline(text, line);) {
      if (!std::regex_search(line, m, inc)) continue;
      const bool angled = m[1].str() == "<";
      checked++;
      EXPECT_TRUE(TestIncludeAllowed(src, tests, p.path(), m[2].str(), angled))
          << p.path() << ": " << line;
    }
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
