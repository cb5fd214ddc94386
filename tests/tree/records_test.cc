// Command logic reads and writes record fields by name (the field
// constants of db/dbfield.h), never by position: a position is unchecked
// and outlives the layout it was counted in.  A bare number does not
// compile (the accessors by name take a field constant); the accessors by
// position are spelt ...At (StrAt, SetIntAt) and command logic may use
// them only with a position the table's own key hands out (the field a
// key lists), for code that walks any table by its key.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/testfile.h"

namespace {

namespace fs = std::filesystem;

// The record accessors by position, with their first argument.
const char kAccess[] = R"((?:\.|->)(StrAt|IntAt|SetStrAt|SetIntAt|StrSlotAt|OctetsAt|SetOctetsAt)\(\s*([^,)]*)[,)])";

// Whether `name` is declared in `text` as a whole number whose value comes
// from a table's key list ("int first = schema.key.keys[0].field;").
bool FromKey(const std::string& text, const std::string& name) {
  const std::regex decl("\\b(?:const\\s+)?(?:int|auto)\\s+" + name +
                        "\\s*=\\s*[A-Za-z_][A-Za-z0-9_.>-]*key\\.keys\\[[^;]*;");
  return std::regex_search(text, decl);
}

// The accesses by position in one file's text whose position does not come
// from a key.
std::vector<std::string> PositionalAccesses(const std::string& text) {
  std::vector<std::string> out;
  const std::regex access(kAccess);
  const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator m(text.begin(), text.end(), access), end; m != end; ++m) {
    const std::string arg = (*m)[2].str();
    if (!std::regex_match(arg, name) || !FromKey(text, arg)) out.push_back((*m)[0].str());
  }
  return out;
}

TEST(RecordsTest, FindsPositionsAndAllowsKeyFields) {
  const std::string text =
      "void F(DbRecord& r, DmRow* row, int col) {\n"
      "  r.Str(REdfile); row->SetInt(CHchange, 3);\n"            // by name: not matched
      "  r.StrAt(1);\n"                                          // a literal position
      "  for (int i = 0; i < r.Count(); i++) r.SetStrAt(i, \"\");\n"  // a counted one
      "  row->r.IntAt(col);\n"                                   // a parameter
      "  r.OctetsAt(k.field);\n"                                 // an expression
      "  r.StrAt(f.In(r.Desc()));\n"                             // a resolved name
      "  int first = schema.key.keys[0].field;\n"
      "  r.StrAt(first); r.SetIntAt(first, 2);\n"                // the key's field
      "}\n";
  EXPECT_EQ(PositionalAccesses(text),
            (std::vector<std::string>{".StrAt(1)", ".SetStrAt(i,", ".IntAt(col)", ".OctetsAt(k.field)",
                                      ".StrAt(f.In(r.Desc()"}));
}

TEST(RecordsTest, CommandLogicNamesEveryField) {
  int files = 0;
  for (const char* dir : {"src/dm", "src/server"}) {
    for (const auto& p : fs::recursive_directory_iterator(fs::path(KX_SOURCE_DIR) / dir)) {
      std::string ext = p.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      files++;
      for (const std::string& a : PositionalAccesses(ReadFile(p.path())))
        ADD_FAILURE() << p.path().string() << ": a field by position: " << a;
    }
  }
  EXPECT_GT(files, 50);
}

}  // namespace
