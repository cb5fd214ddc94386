// Field constants: each names a field of its table's current layout; every
// field name spelt in the sources exists in the catalogue; a wrong use
// stops the process with the table and field named.
#include "db/dbfield.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "db/dbrecord.h"

namespace {

const DbTableSchema& T(const char* name) {
  const DbSchema& s = DbSchema::Get();
  int i = s.Find(StrRef(name));
  EXPECT_GE(i, 0) << name;
  return s.Table(i >= 0 ? i : 0);
}

TEST(DbFieldTest, EveryConstantIsInItsTablesCurrentLayout) {
  struct Entry {
    const char* table;
    const DbFieldRef* field;
  };
#define DB_FIELD_ENTRY(table, field) {table, &field},
  const Entry all[] = {DB_FIELDS(DB_FIELD_ENTRY)};
#undef DB_FIELD_ENTRY
  std::set<std::string> names;
  for (const Entry& x : all) {
    EXPECT_STREQ(x.field->Table(), x.table);
    EXPECT_GE(T(x.table).Current().Find(x.field->Name()), 0) << x.table << " " << x.field->Name();
    EXPECT_TRUE(names.insert(x.field->Name()).second) << "declared twice: " << x.field->Name();
  }
}

// Field names written as text (form builders, upgrade steps, catalogue
// lists) must each exist in some version of some table: a misspelt name
// there is found here rather than at run time.
TEST(DbFieldTest, EveryFieldNameInTheSourcesIsInTheCatalogue) {
  std::set<std::string> known;
  const DbSchema& s = DbSchema::Get();
  for (int i = 0; i < s.Count(); i++)
    for (const DbRecordDesc& v : s.Table(i).versions)
      for (const DbField& f : v.fields) known.insert(f.name);
  const std::set<std::string> notFields = {"BTree"};
  const std::regex literal("\"([^\"\\\\\\n]|\\\\.)*\"");
  const std::regex name("\\b[A-Z]{2}[a-z][A-Za-z0-9]*\\b");
  int checked = 0;
  for (const char* dir : {"src", "client"}) {
    for (const auto& p : std::filesystem::recursive_directory_iterator(std::string(KX_SOURCE_DIR) + "/" + dir)) {
      std::string ext = p.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      std::ifstream in(p.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string src = text.str();
      for (std::sregex_iterator l(src.begin(), src.end(), literal), end; l != end; ++l) {
        std::string lit = l->str();
        for (std::sregex_iterator n(lit.begin(), lit.end(), name); n != end; ++n) {
          if (notFields.count(n->str())) continue;
          checked++;
          EXPECT_TRUE(known.count(n->str())) << p.path() << ": " << n->str();
        }
      }
    }
  }
  EXPECT_GT(checked, 100);  // the scan did find the catalogue's own lists
}

TEST(DbFieldTest, AccessThroughConstants) {
  DbRecord r(&T("db.rev").Current());
  r.SetStr(REdfile, "//depot/a");
  r.SetInt(RErev, 3);
  unsigned char digest[kDbOctetsSize] = {1, 2, 3};
  r.SetOctets(REdigest, digest);
  EXPECT_EQ(r.Str(REdfile), "//depot/a");
  EXPECT_EQ(r.Int(RErev), 3);
  EXPECT_EQ(r.Octets(REdigest)[2], 3);
  // A table sharing the layout's names but not its positions.
  DbRecord x(&T("db.revcx").Current());
  x.SetInt(RXrev, 4);
  EXPECT_EQ(x.Int(RXrev), 4);
  // The same constant on two layouts in turn (db.integ and db.integed).
  DbRecord a(&T("db.integ").Current()), b(&T("db.integed").Current());
  a.SetInt(INchange, 7);
  b.SetInt(INchange, 8);
  EXPECT_EQ(a.Int(INchange), 7);
  EXPECT_EQ(b.Int(INchange), 8);
  EXPECT_EQ(a.Int(a.Desc()->Find("INchange")), 7);
  EXPECT_EQ(b.Int(b.Desc()->Find("INchange")), 8);
}

TEST(DbFieldDeathTest, WrongUseStopsNamingTableAndField) {
  DbRecord user(&T("db.user").Current());
  EXPECT_DEATH(user.Str(REdfile), "REdfile of db.rev: not in the record");
  EXPECT_DEATH(user.Int(USemail), "USemail of db.user: not a number field");
  EXPECT_DEATH(user.SetStr(USupdate, "x"), "USupdate of db.user: not a string field");
  EXPECT_DEATH(user.Octets(USuser), "USuser of db.user: not an octets field");
}

}  // namespace
