// The tables kept beside db.rev and db.change (db.revcx, db.revhx,
// db.revdx, db.changex) through every command that writes revisions or
// changelists, checked by "kxd -xx"; the repair of a database whose index
// rows an older server wrote wrongly; change numbers taken from a counter
// set back; and a job deleted while changelists fix it.
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

class DbIndexes : public WorkspaceTest {
 protected:
  // A changelist made with the change form, `files` moved into it from
  // the default changelist.  Its number.
  long NewChange(const std::string& desc, const std::vector<std::string>& files) {
    KxResult o = Kx({"change", "-o"});
    std::string form = o.out.substr(0, o.out.find("\nFiles:"));  // whole when none
    form += "\n";
    form = ReplaceFirst(form, "<enter description here>", desc);
    if (!files.empty()) form += "Files:\n";
    for (const std::string& f : files) form += "\t" + f + "\n";
    KxResult r = Kx({"change", "-i"}, form);
    EXPECT_EQ(r.status, 0) << r.out << r.err << form;
    return std::strtol(r.out.c_str() + 7, nullptr, 10);  // "Change N created..."
  }
};

void Ok(const KxResult& r) { ASSERT_EQ(r.status, 0) << r.out << r.err; }

// The records of `dump` for `table`, each whole (a text field may span
// lines): a record begins with an operation such as "@pv@ ".
std::vector<std::string> Rows(const std::string& dump, const std::string& table) {
  std::vector<std::string> records;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    bool starts = line.size() > 5 && line[0] == '@' && line[3] == '@' && line[4] == ' ';
    if (starts || records.empty())
      records.push_back(line);
    else
      records.back() += "\n" + line;
  }
  std::vector<std::string> out;
  for (const std::string& r : records)
    if (r.find(" @" + table + "@ ") != std::string::npos) out.push_back(r);
  return out;
}

// History of every kind: adds, an edit, a delete, a branch, a changelist
// renumbered at its submit, one deleted and one left pending.  The index
// tables follow each write; then the rows an older server wrote (db.revcx
// without revision and action, no head or pending-change rows, stale rows
// for heads and changes that moved on) are repaired by -xx's repair file
// with nothing lost.
TEST_F(DbIndexes, EveryWriterKeepsThemAndOldRowsAreRepaired) {
  Write("a.txt", "a\n");
  Write("b.txt", "b\n");
  Ok(Kx({"add", "a.txt", "b.txt"}));
  Ok(Kx({"submit", "-d", "first"}));  // 1
  // The rebuild below replays the rest from the journal.
  ASSERT_EQ(Kxd({"-r", server.Root(), "-jc"}).status, 0);
  Ok(Kx({"edit", "a.txt"}));
  Write("a.txt", "a2\n");
  Ok(Kx({"delete", "b.txt"}));
  Ok(Kx({"submit", "-d", "second"}));  // 2
  Ok(Kx({"integ", "//depot/a.txt", "//depot/br/a.txt"}));
  Ok(Kx({"submit", "-d", "branch"}));  // 3
  Ok(Kx({"edit", "a.txt"}));
  long early = NewChange("renumbered", {"//depot/a.txt"});  // 4
  Write("c.txt", "c\n");
  Ok(Kx({"add", "c.txt"}));
  Ok(Kx({"submit", "-d", "between"}));  // 5
  KxResult renumbered = Kx({"submit", "-c", std::to_string(early)});
  EXPECT_EQ(SubmittedChange(renumbered.out), 6) << renumbered.out << renumbered.err;
  long gone = NewChange("deleted", {});
  Ok(Kx({"change", "-d", std::to_string(gone)}));
  Ok(Kx({"edit", "c.txt"}));
  long pending = NewChange("pending", {"//depot/c.txt"});
  server.Stop();

  std::string live = ExpectVerifiedAndRebuilt(server);  // -xx included
  EXPECT_EQ(Rows(live, "db.revcx").size(), 7u) << live;
  EXPECT_NE(live.find("@db.revcx@ 2 @//depot/b.txt@ 2 2 \n"), std::string::npos) << live;
  EXPECT_NE(live.find("@db.revcx@ 6 @//depot/a.txt@ 3 1 \n"), std::string::npos) << live;
  EXPECT_NE(live.find("@db.revcx@ 3 @//depot/br/a.txt@ 1 3 \n"), std::string::npos) << live;
  // Heads: live ones in db.revhx, the deleted one in db.revdx.
  std::vector<std::string> hx = Rows(live, "db.revhx"), dx = Rows(live, "db.revdx");
  ASSERT_EQ(hx.size(), 3u) << live;
  EXPECT_NE(hx[0].find("@//depot/a.txt@ 3 "), std::string::npos) << hx[0];
  ASSERT_EQ(dx.size(), 1u) << live;
  EXPECT_NE(dx[0].find("@//depot/b.txt@ 2 "), std::string::npos) << dx[0];
  // db.changex: only the pending changelist.
  std::vector<std::string> cx = Rows(live, "db.changex");
  ASSERT_EQ(cx.size(), 1u) << live;
  EXPECT_NE(cx[0].find("@db.changex@ " + std::to_string(pending) + " "), std::string::npos) << cx[0];

  // The rows as an older server left them.
  std::string damage;
  for (const std::string& row : Rows(live, "db.revcx")) {
    std::string r = row.substr(0, row.rfind(' ', row.size() - 2));  // drop the action
    damage += r.substr(0, r.rfind(' ')) + " 0 0 \n";                 // and the revision
  }
  for (const char* t : {"db.revhx", "db.revdx", "db.changex"})
    for (const std::string& row : Rows(live, t)) damage += "@dv@" + row.substr(4) + "\n";
  // Rows for a head and a change that moved on.
  damage += "@pv@ 7 @db.revhx@ @//depot/b.txt@ 1 0 0 1 0 0 00000000000000000000000000000000 0 0 0 @@ @@ 0 \n";
  damage += "@pv@ 0 @db.changex@ 1 1 @tester-ws@ @tester@ 0 0 @first@ \n";
  ASSERT_TRUE(server.LoadJournal(damage + "@ex@ 1 1 \n"));
  ASSERT_NE(DumpOf(server.Root()), live);

  KxResult xx = Kxd({"-r", server.Root(), "-xx"});
  ASSERT_EQ(xx.status, 0) << xx.err;
  for (const char* pair : {"db.rev/db.revcx", "db.change/db.changex", "db.rev/db.revhx", "db.rev/db.revdx"})
    EXPECT_NE(xx.out.find(std::string(pair) + " inconsistencies found."), std::string::npos) << pair << xx.out;
  std::string fix = KxdServer::ReadFile(server.Root() + "/jnl.fix");
  EXPECT_EQ(fix.find("@dv@ 0 @db.revcx@"), std::string::npos) << fix;
  KxResult replay = Kxd({"-r", server.Root(), "-jr", server.Root() + "/jnl.fix"});
  ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
  ExpectConsistent(server.Root());
  EXPECT_EQ(WithoutMarkers(DumpOf(server.Root())), WithoutMarkers(live));

  ASSERT_TRUE(server.Start()) << server.StartError();
  KxResult d = Kx({"describe", "-s", "2"});
  EXPECT_NE(d.out.find("... //depot/a.txt#2 edit\n... //depot/b.txt#2 delete\n"), std::string::npos)
      << d.out << d.err;
}

// A change counter set back (by hand, or by replaying an older journal)
// never hands out the number of an existing changelist: neither for a new
// one nor for one renumbered at its submit.
TEST_F(DbIndexes, LoweredChangeCounterSkipsNumbersInUse) {
  Write("a.txt", "a\n");
  Ok(Kx({"add", "a.txt"}));
  Ok(Kx({"submit", "-d", "first"}));
  Ok(Kx({"edit", "a.txt"}));
  Ok(Kx({"submit", "-d", "second"}));
  Ok(Kx({"counter", "-f", "change", "1"}));
  Write("c.txt", "c\n");
  Ok(Kx({"add", "c.txt"}));
  KxResult third = Kx({"submit", "-d", "third"});
  EXPECT_EQ(third.out, "Submitting change 3.\nChange 3 submitted.\n") << third.err;
  KxResult second = Kx({"describe", "-s", "2"});
  EXPECT_NE(second.out.find("\tsecond\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("Affected files ...\n\n... //depot/a.txt#2 edit\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("c.txt"), std::string::npos) << second.out;

  // Pending 4; submitted 5 and 6; the counter back at 5: change 4 is
  // renumbered past 6, not onto it.
  Ok(Kx({"edit", "a.txt"}));
  EXPECT_EQ(NewChange("late", {"//depot/a.txt"}), 4);
  for (const char* n : {"five", "six"}) {
    Write(std::string(n) + ".txt", n);
    Ok(Kx({"add", std::string(n) + ".txt"}));
    Ok(Kx({"submit", "-d", n}));
  }
  Ok(Kx({"counter", "-f", "change", "5"}));
  KxResult late = Kx({"submit", "-c", "4"});
  EXPECT_EQ(late.out, "Submitting change 4.\nChange 4 renamed change 7 and submitted.\n") << late.err;
  KxResult six = Kx({"describe", "-s", "6"});
  EXPECT_NE(six.out.find("\tsix\n\nAffected files ...\n\n... //depot/six.txt#1 add\n"), std::string::npos)
      << six.out;
  EXPECT_EQ(six.out.find("a.txt"), std::string::npos) << six.out;
  // A new changelist made with the counter back at 4 skips 5 to 7.
  Ok(Kx({"counter", "-f", "change", "4"}));
  EXPECT_EQ(NewChange("new", {}), 8);
  EXPECT_EQ(Kx({"counter", "change"}).out, "8\n");
  server.Stop();
  ExpectConsistent(server.Root());
}

// A job that changelists fix is not deleted (its fixes would name a job
// that is gone) unless -f deletes the fixes with it; a fix left by an older
// server naming a job that is gone can still be removed.
TEST_F(DbIndexes, JobWithFixesIsDeletedOnlyWithThem) {
  for (const char* desc : {"one", "two"}) {
    std::string job = Kx({"job", "-o"}).out;
    Ok(Kx({"job", "-i"}, ReplaceFirst(job, "<enter description here>", desc)));
  }
  Write("a.txt", "a\n");
  Ok(Kx({"add", "a.txt"}));
  Ok(Kx({"submit", "-d", "first"}));
  long pending = NewChange("pending", {});
  Ok(Kx({"fix", "-c", "1", "job000001"}));
  Ok(Kx({"fix", "-c", std::to_string(pending), "job000001"}));

  KxResult refused = Kx({"job", "-d", "job000001"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("Job job000001 has 2 fix(es) (changelist(s) 2, 1) and can't be deleted.  "
                             "Remove them first with 'kx fix -d -c N job000001' for each changelist N, "
                             "or delete them with the job with 'kx job -f -d job000001'."),
            std::string::npos)
      << refused.err;
  EXPECT_NE(Kx({"jobs"}).out.find("job000001 on "), std::string::npos);
  EXPECT_NE(Kx({"fixes", "-j", "job000001"}).out.find("job000001 fixed by change 1 "), std::string::npos);

  KxResult forced = Kx({"job", "-f", "-d", "job000001"});
  EXPECT_EQ(forced.out, "Job job000001 deleted, with its 2 fix(es) (changelist(s) 2, 1).\n")
      << forced.err;
  EXPECT_NE(Kx({"fixes"}).err.find("No fixes."), std::string::npos);
  EXPECT_NE(Kx({"fixes", "-c", "1"}).err.find("No fixes."), std::string::npos);
  // A job without fixes goes as before.
  EXPECT_EQ(Kx({"job", "-d", "job000002"}).out, "Job job000002 deleted.\n");
  server.Stop();
  ExpectConsistent(server.Root());

  // An orphan fix (and its copy by change) as an older server left it.
  ASSERT_TRUE(server.LoadJournal(
      "@pv@ 1 @db.fix@ @ghost@ 1 0 @closed@ @tester-ws@ @tester@ \n"
      "@pv@ 1 @db.fixrev@ @ghost@ 1 0 @closed@ @tester-ws@ @tester@ \n@ex@ 1 1 \n"));
  ASSERT_TRUE(server.Start()) << server.StartError();
  EXPECT_EQ(Kx({"fix", "-d", "-c", "1", "ghost"}).out, "Deleted fix ghost by change 1.\n");
  EXPECT_NE(Kx({"fix", "-d", "-c", "1", "ghost"}).err.find("Job 'ghost' doesn't exist."),
            std::string::npos);
  server.Stop();
  ExpectConsistent(server.Root());
}

}  // namespace
