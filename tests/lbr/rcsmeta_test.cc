/*
 * Tests the RCS metadata dump. Each test writes a ",v" file into a temporary directory, runs
 * RcsMetaDump::Dump on it, and searches the text rows it produced, which are tagged by table name.
 * The first test covers revision order, the dead head, change rows and labels. The second checks
 * that a broken trunk gives an error and no output.
 */
#include "lbr/rcsmeta.h"

#include "lbr/msglbr.h"
#include "lbrtest.h"

namespace {

// Shared admin header and the 1.3 and 1.2 deltas. 1.3 is dead, and br names a branch revision.
const char* const kHead =
    "head 1.3; access; symbols gone:1.3 first:1.1 br:1.1.1.1; locks; comment @@;\n"
    "1.3 date 2006.05.01.12.00.00; author ann; state dead; branches; next 1.2;\n"
    "1.2 date 2006.05.01.12.00.00; author bob; state Exp; branches; next 1.1;\n";

TEST(RcsMetaTest, DeletedRevisionsAndSymbols) {
  // TZ is pinned so the dates convert the same on any host; 2006.05.01.12.00.00 UTC is 1146484800.
  setenv("TZ", "UTC", 1);
  tzset();
  TestDir dir;
  WriteFile(dir / "f,v", std::string(kHead) +
                           "1.1 date 2006.05.01.12.00.00; author bob; state Exp; branches; next;\n"
                           "desc @@\n1.3 log @gone@ text @@\n1.2 log @two@ text @a0 2\na\nb\n@\n"
                           "1.1 log @one@ text @d2 1\n@\n");
  RcsMetaDump d;
  StrBuf out;
  Error e;
  d.Dump(StrRef((dir / "f,v").c_str()), &out, &e);
  ASSERT_FALSE(e.Test()) << Text(e);
  std::string s(out.Text());
  std::string file = "@//import/main" + dir.path() + "/f@";
  // Oldest first: add, edit, then the dead head as a delete without content.
  EXPECT_NE(s.find("@db.rev@ " + file + " 1 0 0 1 1146484800 1146484800 "), std::string::npos) << s;
  EXPECT_NE(s.find("@db.rev@ " + file + " 2 0 1 2 "), std::string::npos) << s;
  EXPECT_NE(s.find("@db.rev@ " + file + " 3 0 2 3 1146484800 1146484800 "
                   "00000000000000000000000000000000 -1 0 0 @" + dir.path() + "/f@ @1.3@ 0 \n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("@pv@ 0 @db.change@ 3 3 @IMPORT@ @ann@ 1146484800 1 @gone@ \n"), std::string::npos);
  // Each revision's db.revcx row; the dead head is the file's db.revdx row.
  EXPECT_NE(s.find("@db.revcx@ 3 " + file + " 3 2 \n"), std::string::npos) << s;
  EXPECT_NE(s.find("@db.revcx@ 1 " + file + " 1 0 \n"), std::string::npos) << s;
  EXPECT_NE(s.find("@db.revdx@ " + file + " 3 0 2 3 "), std::string::npos) << s;
  // A dead head gets a db.revdx row instead of a db.revhx row.
  EXPECT_EQ(s.find("@db.revhx@"), std::string::npos) << s;
  // Symbols on the trunk become labels; a branch symbol does not.
  EXPECT_NE(s.find("@db.label@ @gone@ " + file + " 3 \n"), std::string::npos) << s;
  EXPECT_NE(s.find("@db.label@ @first@ " + file + " 1 \n"), std::string::npos) << s;
  EXPECT_EQ(s.find("@br@"), std::string::npos);
}

TEST(RcsMetaTest, BrokenTrunkAddsNothing) {
  TestDir dir;
  // 1.2 names 1.1 as next, but this text has no 1.1 delta, so the trunk chain breaks.
  WriteFile(dir / "f,v", std::string(kHead) + "desc @@\n1.3 log @@ text @@\n1.2 log @@ text @a\n@\n");
  RcsMetaDump d;
  StrBuf out;
  Error e;
  d.Dump(StrRef((dir / "f,v").c_str()), &out, &e);
  EXPECT_EQ(Text(e), "RCS expected revision 1.1 missing!");
  // The failure leaves the output empty, with no partial rows.
  EXPECT_EQ(out.Length(), 0);
}

}  // namespace
