// Command logic reads and writes record fields by name (the field
// constants of db/dbfield.h), never by position: a position is unchecked
// and outlives the layout it was counted in.  The one kind of position
// allowed is one the table's own key hands out (the field a key lists),
// for code that walks any table by its key.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/testfile.h"

namespace {

namespace fs = std::filesystem;

// The record accessors that take a field (by constant, or by position).
const char kAccess[] = R"((?:\.|->)(Str|Int|SetStr|SetInt|StrSlot|Octets|SetOctets)\(\s*([A-Za-z_][A-Za-z0-9_]*|[0-9]+)\s*[,)])";

// Whether `name` is declared in `text` as a whole number, and if so whether
// its value comes from a table's key list ("int first =
// schema.key.keys[0].field;").
struct IntDecl {
  bool found = false;
  bool fromKey = false;
};
IntDecl FindIntDecl(const std::string& text, const std::string& name) {
  IntDecl d;
  bool mentioned = false;  // a cheap look first: most names are never declared so
  for (const char* type : {"int ", "unsigned ", "long ", "short ", "size_t ", "auto "})
    mentioned = mentioned || text.find(type + name) != std::string::npos;
  if (!mentioned) return d;
  const std::regex decl("\\b(?:int|unsigned|long|short|size_t|auto)\\s+" + name +
                        "\\b\\s*(=[^;]*)?[;,)]");
  for (std::sregex_iterator m(text.begin(), text.end(), decl), end; m != end; ++m) {
    d.found = true;
    if ((*m)[1].matched && (*m)[1].str().find("key.keys[") != std::string::npos) d.fromKey = true;
  }
  return d;
}

// The positional record accesses in one file's text: a literal number, or
// a variable declared as a number whose value does not come from a key.
std::vector<std::string> PositionalAccesses(const std::string& text) {
  std::vector<std::string> out;
  const std::regex access(kAccess);
  for (std::sregex_iterator m(text.begin(), text.end(), access), end; m != end; ++m) {
    const std::string arg = (*m)[2].str();
    bool positional = std::isdigit((unsigned char)arg[0]) != 0;
    if (!positional) {
      IntDecl d = FindIntDecl(text, arg);
      positional = d.found && !d.fromKey;
    }
    if (positional) out.push_back((*m)[0].str());
  }
  return out;
}

TEST(RecordsTest, FindsPositionsAndAllowsNamesAndKeyFields) {
  const std::string text =
      "void F(DbRecord& r, DmRow* row, int col) {\n"
      "  r.Str(REdfile); row->SetInt(CHchange, 3);\n"         // by name
      "  r.Str(1);\n"                                          // a literal position
      "  for (int i = 0; i < r.Count(); i++) r.SetStr(i, \"\");\n"  // a counted one
      "  row->Int(col);\n"                                     // a parameter
      "  int first = schema.key.keys[0].field;\n"
      "  r.Str(first);\n"                                      // the key's field
      "  const DbFieldRef key = LeadingKey(t); r.Str(key);\n"  // a named field
      "}\n";
  EXPECT_EQ(PositionalAccesses(text),
            (std::vector<std::string>{".Str(1)", ".SetStr(i,", "->Int(col)"}));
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
