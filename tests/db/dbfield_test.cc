// Field constants: each names a field of its table's current layout; a
// field name written as text is checked against the table it is used
// with; a wrong use of a constant stops the process with the table and
// field named.
#include "db/dbfield.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <vector>

#include "common/testfile.h"
#include "db/dbrecord.h"
#include "db/pipe.h"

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

// Field names written as text outside the catalogue itself.  Code names
// fields through the constants (checked above against the table each is
// declared for; a constant applied to a record of a table without that
// field stops the process at its first use).  The one place names stay
// text is the consistency check's rows, written with designated
// initializers (.first table, .match, .second table, .reverse match, .uniq
// fields, .rekey match): each name there is parsed as the check parses it,
// against the table its side of the row names, in that table's current
// layout.  A field name in any other literal fails: it would be checked by
// nothing.
struct CheckRow {
  std::string file, first, match, second, reverse, uniq, rekey;
};

// The rows and the stray names of one source text.
void ScanSource(const std::string& file, const std::string& src, std::vector<CheckRow>* rows,
                std::vector<std::string>* stray) {
  const std::regex row("\\{\\s*\\.first\\s*=\\s*\"(db\\.[a-z]+)\"[^{}]*\\}");
  const std::regex member("\\.([a-z]+)\\s*=\\s*\"([^\"]*)\"");
  const std::regex literal("\"([^\"\\\\\\n]|\\\\.)*\"");
  const std::regex name("\\b[A-Z]{2}[a-z][A-Za-z0-9]*\\b");
  const std::set<std::string> notFields = {"BTree"};
  std::vector<std::pair<size_t, size_t>> spans;
  for (std::sregex_iterator m(src.begin(), src.end(), row), end; m != end; ++m) {
    CheckRow r;
    r.file = file;
    std::string block = m->str();
    for (std::sregex_iterator f(block.begin(), block.end(), member); f != end; ++f) {
      std::string key = (*f)[1], value = (*f)[2];
      if (key == "first") r.first = value;
      if (key == "match") r.match = value;
      if (key == "second") r.second = value;
      if (key == "reverse") r.reverse = value;
      if (key == "uniq") r.uniq = value;
      if (key == "rekey") r.rekey = value;
    }
    rows->push_back(r);
    spans.emplace_back(m->position(), m->position() + m->length());
  }
  for (std::sregex_iterator l(src.begin(), src.end(), literal), end; l != end; ++l) {
    size_t at = l->position();
    bool inRow = false;
    for (const auto& [a, b] : spans) inRow |= at >= a && at < b;
    if (inRow) continue;
    std::string lit = l->str();
    for (std::sregex_iterator n(lit.begin(), lit.end(), name); n != end; ++n)
      if (!notFields.count(n->str())) stray->push_back(file + ": " + n->str() + " in " + lit);
  }
}

// Errors of one row: each side's names in its own table.
std::string CheckRowFields(const CheckRow& r) {
  const DbRecordDesc& first = T(r.first.c_str()).Current();
  const DbRecordDesc& second = T(r.second.c_str()).Current();
  Error e;
  DbMatchSpec forward;
  forward.Parse(first, second, r.match.c_str(), &e);
  for (const std::string& back : {r.reverse, r.rekey}) {
    if (back.empty()) continue;
    DbMatchSpec spec;
    spec.Parse(second, first, back.c_str(), &e);
  }
  if (!r.uniq.empty()) {
    DbOrderSpec once;
    once.Parse(first, r.uniq.c_str(), &e);
  }
  return e.Test() ? e.Text().Text() : "";
}

TEST(DbFieldTest, FieldNamesWrittenAsTextMatchTheirRowsTables) {
  std::vector<CheckRow> rows;
  std::vector<std::string> stray;
  const std::filesystem::path catalogue = std::filesystem::path(KX_SOURCE_DIR) / "src/db/dbcatalog.cc";
  for (const char* dir : {"src", "client"}) {
    for (const auto& p : std::filesystem::recursive_directory_iterator(std::string(KX_SOURCE_DIR) + "/" + dir)) {
      std::string ext = p.path().extension().string();
      if ((ext != ".cc" && ext != ".h") || p.path() == catalogue) continue;
      ScanSource(p.path().string(), ReadFile(p.path()), &rows, &stray);
    }
  }
  for (const std::string& s : stray) ADD_FAILURE() << "a field name written as text: " << s;
  for (const CheckRow& r : rows)
    EXPECT_EQ(CheckRowFields(r), "") << r.file << ": " << r.first << " " << r.match << " " << r.second;
  EXPECT_GE(rows.size(), 10u);  // the scan did find the consistency check's rows
}

// The scan itself: a name valid in one table but written against another
// is refused, on either side of a row; a stray name is found.
TEST(DbFieldTest, TheScanFindsAWrongTable) {
  struct Case {
    const char* source;
    bool rowOk;  // the row's names are each in their side's table
    int strays;
  } cases[] = {
      {R"({.first = "db.have", .match = "HAdfile/REdfile,HArev/RErev", .second = "db.rev",
           .repair = k, .localFile = &HAdfile},)", true, 0},
      {R"({.first = "db.have", .match = "REdfile/HAdfile", .second = "db.rev", .repair = k},)", false, 0},
      {R"({.first = "db.rev", .match = "REdfile/REdfile", .second = "db.revhx",
           .reverse = "REdfile/HAdfile", .repair = k},)", false, 0},
      {R"({.first = "db.rev", .match = "REdfile/REdfile", .second = "db.revhx", .uniq = "HAdfile"},)",
       false, 0},
      {R"({.first = "db.rev", .match = "REdfile/RXdfile", .second = "db.revcx",
           .rekey = "RXdfile/HAdfile"},)", false, 0},
      {R"(x.Str(F(have, "REdfile"));)", true, 1},
      {R"(Message("BTree is corrupt!");)", true, 0},
  };
  for (const Case& c : cases) {
    std::vector<CheckRow> rows;
    std::vector<std::string> stray;
    ScanSource("case", c.source, &rows, &stray);
    EXPECT_EQ((int)stray.size(), c.strays) << c.source;
    for (const CheckRow& r : rows) EXPECT_EQ(CheckRowFields(r).empty(), c.rowOk) << c.source;
  }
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
  EXPECT_EQ(a.IntAt(a.Desc()->Find("INchange")), 7);
  EXPECT_EQ(b.IntAt(b.Desc()->Find("INchange")), 8);
}

TEST(DbFieldDeathTest, WrongUseStopsNamingTableAndField) {
  DbRecord user(&T("db.user").Current());
  EXPECT_DEATH(user.Str(REdfile), "REdfile of db.rev, on a record of db.user: not in the record");
  EXPECT_DEATH(user.Int(USemail), "USemail of db.user, on a record of db.user: not a number field");
  EXPECT_DEATH(user.SetStr(USupdate, "x"), "USupdate of db.user, on a record of db.user: not a string field");
  EXPECT_DEATH(user.Octets(USuser), "USuser of db.user, on a record of db.user: not an octets field");
  // A field used first with no layout at all (the cache starts empty) is
  // the same named fault, not an index of -1.
  EXPECT_DEATH(DbFieldRef("db.user", "USuser").In(nullptr), "USuser of db.user: the record has no layout");
}

}  // namespace
