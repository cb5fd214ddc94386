// Job indexing and job views over real db.ixtext / db.ixdate tables.
#include "dm/jobs/jobview.h"

#include "dm/jobs/jobindex.h"
#include "dmtestutil.h"

namespace {

// Builds a fixed job template and writes four jobs straight into the index tables, with no job
// forms, so views are searched against known rows.
class JobViewTest : public DmTest {
 protected:
  void SetUp() override {
    DmTest::SetUp();
    Error e;
    // The template is decoded from packed text. Its field codes must match those AddJob writes, so
    // that field names in views reach the indexed rows.
    spec_.Decode(StrRef("Job;code:101;rq;;Status;code:102;type:select;val:open/closed;;"
                        "User;code:103;;Date;code:104;type:date;;Description;code:105;type:text;;"
                        "Type;code:106;type:select;val:bug/sir;;"),
                 &e);
    ASSERT_FALSE(e.Test());
    //        job   status    type   description                    date
    AddJob("job1", "open", "bug", "GUI redrawing bug in the editor", "2024/03/05:10:00:00");
    AddJob("job2", "closed", "bug", "redrawing is slow", "2024/03/05:23:59:59");
    AddJob("job3", "open", "sir", "Redrawing GUI faster", "2024/03/06:00:00:00");
    AddJob("job4", "open", "bug", "crash on a=b input", "2024/03/04:12:00:00");
  }

  // Indexes one job. Each text field is passed with an empty old value, so every word is inserted,
  // and the parsed date is stored under code 104.
  void AddJob(const char* job, const char* status, const char* type, const char* desc,
              const char* date) {
    Error e;
    // Both tables are requested before Acquire, which takes the locks together.
    DbLockSet ls(&env_);
    DbTable* text = ls.Request("db.ixtext", DB_WRITE, &e);
    DbTable* dates = ls.Request("db.ixdate", DB_WRITE, &e);
    ASSERT_TRUE(ls.Acquire(&e));
    // The job name itself is indexed under code 101.
    DmxIndex::UpdateText(text, StrRef(job), 101, StrRef(""), StrRef(job), &e);
    DmxIndex::UpdateText(text, StrRef(job), 102, StrRef(""), StrRef(status), &e);
    DmxIndex::UpdateText(text, StrRef(job), 106, StrRef(""), StrRef(type), &e);
    DmxIndex::UpdateText(text, StrRef(job), 105, StrRef(""), StrRef(desc), &e);
    long long t;
    bool hasTime;
    // DmxParseDate also reports whether a time was given; every date here has one.
    ASSERT_TRUE(DmxParseDate(StrRef(date), &t, &hasTime));
    DmxIndex::UpdateDate(dates, StrRef(job), 104, false, 0, true, t, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }

  // The jobs a view selects, joined by blanks, or "ERROR: ...".
  std::string Search(const char* view) {
    Error e;
    // A view that fails to parse returns its message before any lock is taken.
    auto tree = DmxParse(StrRef(view), &e);
    if (!tree) return "ERROR: " + std::string(e.Text().Text());
    DbLockSet ls(&env_);
    DbTable* text = ls.Request("db.ixtext", DB_READ, &e);
    DbTable* dates = ls.Request("db.ixdate", DB_READ, &e);
    if (!ls.Acquire(&e)) return "lock";
    // The search reads both index tables and uses spec_ to map field names in the view to codes.
    DmxSearch s(text, dates, &spec_);
    DmxJobSet jobs = s.Run(*tree, &e);
    if (e.Test()) return "ERROR: " + std::string(e.Text().Text());
    std::string out;
    // Job names are joined by single blanks in the set's own order; no match gives an empty
    // string.
    for (const std::string& j : jobs) out += (out.empty() ? "" : " ") + j;
    return out;
  }

  // Template used by every search; it is set once in SetUp.
  Spec spec_;
};

// Words splits on blanks and lowercases. It adds the parts of a punctuated word as well as the
// whole word, then returns them sorted without duplicates. For example, "Sub-par fix" gives fix,
// par, sub, sub-par.
TEST(JobIndexWords, BothKindsSortedWithoutDuplicates) {
  auto w = DmxIndex::Words(StrRef("Sub-par fix"));
  EXPECT_EQ(w, (std::vector<std::string>{"fix", "par", "sub", "sub-par"}));
  w = DmxIndex::Words(StrRef("  FIX fix\tA.b \n"));
  EXPECT_EQ(w, (std::vector<std::string>{"a", "a.b", "b", "fix"}));
}

// UpdateText returns how many index rows it changed, and an edit touches only the words that
// differ.
TEST_F(JobViewTest, IndexUpdateTouchesOnlyChangedWords) {
  Error e;
  DbLockSet ls(&env_);
  DbTable* text = ls.Request("db.ixtext", DB_WRITE, &e);
  ASSERT_TRUE(ls.Acquire(&e));
  int before = 0;
  // The callback returns true for each row, so the scan runs to the end.
  DmScan(text, nullptr, [&](DmRow&) { return ++before > 0; }, &e);
  // From an empty old value both words of "old text" are inserted: 2.
  EXPECT_EQ(DmxIndex::UpdateText(text, StrRef("job9"), 105, StrRef(""), StrRef("old text"), &e), 2);
  // Going to "new text", the shared word text stays, so only old is deleted and new inserted:
  // again 2.
  EXPECT_EQ(DmxIndex::UpdateText(text, StrRef("job9"), 105, StrRef("old text"), StrRef("new text"), &e),
            2);  // one row deleted, one inserted
  std::vector<std::string> rows;
  DmScan(text, nullptr,
         [&](DmRow& r) {
           // Only job9's rows are kept, since the four setup jobs share the table.
           if (std::string(r.Str(ITvalue).Text()) == "job9") rows.push_back(r.Str(ITword).Text());
           return true;
         },
         &e);
  EXPECT_EQ(rows, (std::vector<std::string>{"new", "text"}));
}

// Views and the jobs they must select from the four setup jobs. The cases cover words that must
// all match, field=value, prefix wildcards, case-insensitive values, escaped operators, ordering
// on select values and dates, and negation in any position once a positive term is present.
TEST_F(JobViewTest, Views) {
  struct Case {
    const char* view;
    const char* jobs;
  } cases[] = {
      {"GUI redrawing bug", "job1"},
      {"redrawing", "job1 job2 job3"},
      {"redrawing (type=bug|type=sir) status=open", "job1 job3"},
      {"type=bug & ^status=closed", "job1 job4"},
      {"^status=closed type=bug", "job1 job4"},
      // a|b&c is a or (b and c); a b|c is a and (b or c).
      {"crash|slow&closed", "job2 job4"},
      {"crash slow|input", "job4"},
      {"description=redraw*", "job1 job2 job3"},
      {"status=OPEN", "job1 job3 job4"},
      {"a\\=b", "job4"},
      {"type>bug", "job3"},
      {"type<=bug", "job1 job2 job4"},
      // Dates: a day without a time covers the whole day.
      {"date=2024/03/05", "job1 job2"},
      {"date<=2024/03/05", "job1 job2 job4"},
      {"date>2024/03/05", "job3"},
      {"date>=2024/03/05", "job1 job2 job3"},
      {"date<2024/03/05", "job4"},
      {"date>2024/03/05:10:00:00", "job2 job3"},
      {"date=2024/03/05:10:00:00", "job1"},
      {"nothing", ""},
      // Several negations, joined by & or side by side, in any order.
      {"redrawing ^status=closed ^type=sir", "job1"},
      {"^status=closed ^type=sir redrawing", "job1"},
      {"^status=closed & redrawing & ^type=sir", "job1"},
      {"(^type=sir redrawing) ^status=closed", "job1"},
  };
  // The view is streamed on failure so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(Search(c.view), c.jobs) << c.view;
}

// Views that must be refused, with the exact message Search returns. They include a negation with
// no positive term to narrow, unbalanced parentheses, dangling operators, a field the template
// lacks and a malformed date.
TEST_F(JobViewTest, Errors) {
  struct Case {
    const char* view;
    const char* error;
  } cases[] = {
      {"^status=closed", "ERROR: Can't handle ^ (not) operator there."},
      {"bug | ^status=closed", "ERROR: Can't handle ^ (not) operator there."},
      {"^status=closed ^type=sir", "ERROR: Can't handle ^ (not) operator there."},
      {"(bug", "ERROR: Expression parse error at ''."},
      {"bug | & slow", "ERROR: Expression parse error at '& slow'."},
      {"bug) slow", "ERROR: Expression parse error at ') slow'."},
      {"status= ", "ERROR: Expression parse error at ''."},
      {"colour=red", "ERROR: Unknown field name 'colour'."},
      {"date=yesterday", "ERROR: Invalid date 'yesterday'; use yyyy/mm/dd[:hh:mm:ss]."},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.view), c.error) << c.view;
}

}  // namespace
