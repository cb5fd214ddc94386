/*
 * Tests HandleTable, a table that maps names to LastChance objects: installing, lookup, a full
 * table, reuse of a freed slot, error flags kept for deleted objects, and the table destroying
 * whatever is still installed. Probe increments a shared counter in its destructor, which shows
 * how many objects were destroyed and that none is destroyed twice.
 */
#include "support/lastchance.h"

#include <gtest/gtest.h>

#include "support/error.h"
#include "support/msgsupport.h"

namespace {

// Counts its own destruction.
class Probe : public LastChance {
 public:
  // The counter belongs to the test and must outlive every Probe that points to it.
  explicit Probe(int* deaths) : deaths_(deaths) {}
  ~Probe() override { ++*deaths_; }

 private:
  int* deaths_;
};

TEST(HandleTable, InstallGetAndLimit) {
  int deaths = 0;
  HandleTable t;
  Error e;
  Probe* a = new Probe(&deaths);
  Probe* b = new Probe(&deaths);
  Probe* c = new Probe(&deaths);
  t.Install(StrRef("a"), a, &e);
  t.Install(StrRef("b"), b, &e);
  t.Install(StrRef("c"), c, &e);
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(t.Get(StrRef("b"), &e), b);

  // The table already holds three objects, so this fourth install fails. The stack Probe stays
  // uninstalled and is destroyed normally at the end of the scope.
  Probe d(&deaths);
  t.Install(StrRef("d"), &d, &e);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_STREQ(e.Text().Text(), "d: too many handles!");
  EXPECT_FALSE(d.Installed());

  // A freed slot is re-used under the new name.
  e.Clear();
  // Deleting b frees its slot, which lets the next install succeed even though the table was full.
  delete b;
  Probe* n = new Probe(&deaths);
  t.Install(StrRef("new"), n, &e);
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(t.Get(StrRef("new"), &e), n);
  EXPECT_EQ(t.Get(StrRef("b"), &e), nullptr);
  EXPECT_STREQ(e.Text().Text(), "b: no such handle!");
}

TEST(HandleTable, DeletedObjectsAndErrorFlags) {
  int deaths = 0;
  HandleTable t;
  Error e;
  Probe* ok = new Probe(&deaths);
  Probe* bad = new Probe(&deaths);
  t.Install(StrRef("ok"), ok, &e);
  t.Install(StrRef("bad"), bad, &e);
  // The failed flag set before the delete is still reported by name after the object is gone.
  bad->SetFailed();
  delete ok;
  delete bad;
  EXPECT_EQ(t.AnyError(StrRef("ok")), 0);
  EXPECT_EQ(t.AnyError(StrRef("bad")), 1);
  // AnyError clears the flag it reports, so a second read returns 0.
  EXPECT_EQ(t.AnyError(StrRef("bad")), 0);  // cleared by the read
  EXPECT_EQ(t.AnyError(StrRef("none")), 0);

  EXPECT_EQ(t.Get(StrRef("ok"), &e), nullptr);
  EXPECT_TRUE(e.IsFatal());
  EXPECT_STREQ(e.Text().Text(), "ok: deleted handled!");
  EXPECT_EQ(t.AnyError(StrRef("ok")), 1);  // the failed get counted

  // Installing again clears the slot's flag.
  bad = new Probe(&deaths);
  // This Get on a deleted object sets the slot's flag again, so the 0 below shows that installing
  // clears it.
  t.Get(StrRef("ok"), &e);
  t.Install(StrRef("again"), bad, &e);
  EXPECT_EQ(t.AnyError(StrRef("again")), 0);
}

TEST(HandleTable, DestroyingTheTableDestroysWhatIsInstalled) {
  int deaths = 0;
  {
    HandleTable t;
    Error e;
    t.Install(StrRef("x"), new Probe(&deaths), &e);
    t.Install(StrRef("y"), new Probe(&deaths), &e);
    // Deleting through Get counts one destruction, and the table then holds only x.
    delete t.Get(StrRef("y"), &e);
    EXPECT_EQ(deaths, 1);
    // Installing an object again moves it: it is destroyed once.
    LastChance* x = t.Get(StrRef("x"), &e);
    // After x moves to x2 the old name finds nothing, and the count of 2 after the scope shows
    // that the table destroyed x once.
    t.Install(StrRef("x2"), x, &e);
    EXPECT_EQ(t.Get(StrRef("x2"), &e), x);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(t.Get(StrRef("x"), &e), nullptr);
  }
  EXPECT_EQ(deaths, 2);
}

}  // namespace
